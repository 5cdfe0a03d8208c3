// SPDX-License-Identifier: MIT
#include "archive/entry_rules.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace {

using hfm::archive::EntryKind;
using hfm::archive::EntryRules;
using hfm::archive::Rule;

// Runs short lists of archive entries through EntryRules::Check and compares the verdict on the
// last one with what its row expects. Each row gets its own EntryRules, and the entries in
// `before` go through that same object first, because verdicts such as kDuplicate and kThroughLink
// depend on what came earlier. The table at the end holds the cases; the test body is the same for
// all of them.
struct Entry {
  // Not explicit, and with defaults, so that a row can write a plain file as {"a/f"}.
  Entry(const char* entry_name, EntryKind entry_kind = EntryKind::kFile, const char* target = "")
      : name(entry_name), kind(entry_kind), link(target) {}
  std::string name;
  EntryKind kind;
  std::string link;
};

// Filled by position from the table, so the order of the fields matters. Rows that expect a
// refusal leave `path` out.
struct Row {
  const char* name;
  std::vector<Entry> before;  // each passes
  Entry entry;
  Rule rule;
  std::string path = {};  // the cleaned name, when it passes
};

// GoogleTest finds this through the namespace of Row, and prints the row's name in place of its
// raw bytes.
void PrintTo(const Row& row, std::ostream* out) { *out << row.name; }

class EntryRulesTest : public ::testing::TestWithParam<Row> {};

TEST_P(EntryRulesTest, JudgesTheLastEntryAfterThoseBefore) {
  const Row& row = GetParam();
  EntryRules rules;
  for (const Entry& entry : row.before) {
    SCOPED_TRACE(entry.name);
    // Stops the row here: if an earlier entry were refused, the last verdict would no longer test
    // what the row describes. The trace names the entry at fault.
    ASSERT_EQ(rules.Check(entry.name, entry.kind, entry.link).rule, Rule::kNone);
  }
  const auto verdict = rules.Check(row.entry.name, row.entry.kind, row.entry.link);
  EXPECT_EQ(verdict.rule, row.rule);
  // The path is compared only for entries that pass; a refused one promises none here.
  if (row.rule == Rule::kNone) {
    EXPECT_EQ(verdict.path, row.path);
  }
}

constexpr EntryKind kFile = EntryKind::kFile;
constexpr EntryKind kFolder = EntryKind::kFolder;
constexpr EntryKind kLink = EntryKind::kSymbolicLink;
constexpr EntryKind kHard = EntryKind::kHardLink;
constexpr EntryKind kSpecial = EntryKind::kSpecial;

// Names are expected cleaned: "./a//b/./c/" gives "a/b/c". Climbing is counted by whole
// components: "a/b/../../../x" goes two down and three up, so it is refused, while "..b" and "c.."
// are ordinary names. "a/b/c" alone also makes the folder "a/b", which a later folder entry may
// repeat but a link may not replace. A hard link needs a file or hard link that came before it.
// Row names become test names, so they must be unique and hold only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(
    Rows, EntryRulesTest,
    ::testing::Values(
        Row{"plain_file", {}, {"a/b.txt"}, Rule::kNone, "a/b.txt"},
        Row{"cleaned", {}, {"./a//b/./c/", kFolder}, Rule::kNone, "a/b/c"},
        Row{"top_folder_itself", {}, {"./", kFolder}, Rule::kNone, ""},
        Row{"top_as_a_file", {}, {"./", kFile}, Rule::kEmptyName},
        Row{"absolute", {}, {"/etc/passwd"}, Rule::kAbsolutePath},
        Row{"parent", {}, {"../x"}, Rule::kParentFolder},
        Row{"parent_deeper", {}, {"a/b/../../../x"}, Rule::kParentFolder},
        Row{"dots_in_a_name", {}, {"a/..b/c..", kFile}, Rule::kNone, "a/..b/c.."},
        Row{"control_byte", {}, {"a/x\ny"}, Rule::kControlByte},
        Row{"escape_byte", {}, {"a/\x1b[2J"}, Rule::kControlByte},
        Row{"delete_byte", {}, {"a/\x7f"}, Rule::kControlByte},
        Row{"control_in_link", {}, {"a/l", kLink, "x\ty"}, Rule::kControlByte},
        Row{"accents_pass", {}, {"été/Ça va.txt"}, Rule::kNone, "été/Ça va.txt"},
        Row{"device", {}, {"a/null", kSpecial}, Rule::kSpecialFile},
        Row{"link_anywhere", {}, {"a/l", kLink, "/etc"}, Rule::kNone, "a/l"},
        Row{"beneath_a_link", {{"a/l", kLink, "/etc"}}, {"a/l/passwd"}, Rule::kThroughLink},
        Row{"beneath_a_link_cleaned", {{"a/l", kLink, "/etc"}}, {"a/./l//x"}, Rule::kThroughLink},
        Row{"beneath_a_file", {{"a/f"}}, {"a/f/x"}, Rule::kThroughLink},
        Row{"link_over_a_link", {{"a/l", kLink, "/etc"}}, {"a/l"}, Rule::kDuplicate},
        Row{"file_over_a_link", {{"a/l", kLink, "/etc"}}, {"a/l", kFile}, Rule::kDuplicate},
        Row{"link_over_a_made_folder", {{"a/b/c"}}, {"a/b", kLink, "/etc"}, Rule::kDuplicate},
        Row{"folder_twice", {{"a", kFolder}}, {"a/", kFolder}, Rule::kNone, "a"},
        Row{"folder_after_its_file", {{"a/b/c"}}, {"a/b", kFolder}, Rule::kNone, "a/b"},
        Row{"hard_link_to_a_file", {{"a/f"}}, {"a/g", kHard, "a/f"}, Rule::kNone, "a/g"},
        Row{"hard_link_to_a_hard_link",
            {{"a/f"}, {"a/g", kHard, "a/f"}},
            {"a/h", kHard, "a/g"},
            Rule::kNone,
            "a/h"},
        Row{"hard_link_outside", {}, {"a/g", kHard, "/etc/passwd"}, Rule::kLinkOutside},
        Row{"hard_link_up", {{"a/f"}}, {"a/g", kHard, "a/../../f"}, Rule::kLinkOutside},
        Row{"hard_link_to_a_link",
            {{"a/l", kLink, "/etc/passwd"}},
            {"a/g", kHard, "a/l"},
            Rule::kLinkOutside},
        Row{"hard_link_to_a_folder", {{"a/d", kFolder}}, {"a/g", kHard, "a/d"}, Rule::kLinkOutside},
        Row{"hard_link_forward", {}, {"a/g", kHard, "a/later"}, Rule::kLinkOutside}),
    [](const ::testing::TestParamInfo<Row>& row) { return std::string(row.param.name); });

}  // namespace

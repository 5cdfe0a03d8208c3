// SPDX-License-Identifier: MIT
#include "cli/naming.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "cli/texts.h"
#include "codec/format/names.h"

namespace hfm::cli {
namespace {

// Checks, on strings alone and without creating a file, how names are restored, recognised, vetted
// and placed. In each row, `refusal` is what RestoreRefusal must return, and `restored` what
// WithoutSuffix must then give.
struct RestoreCase {
  const char* name;
  std::string file;
  std::string suffix;
  // Empty when the name is accepted.
  std::optional<std::string_view> refusal;
  std::string restored;  // when not refused
};

// The window's two tests for ".hfm" (on the absolute path), a plain ending
// for any other suffix, and something left once it is taken off.
TEST(NamingTest, RestoredNames) {
  const RestoreCase rows[] = {
      {"Default", "dir/a.txt.hfm", ".hfm", std::nullopt, "dir/a.txt"},
      {"DefaultCapitals", "a.HFM", ".hfm", hfm::text::kBadExtensionRefusal, ""},
      {"DefaultDotInAFolder", "v1.2/data", ".hfm", hfm::text::kBadExtensionRefusal, ""},
      {"DefaultDotTooEarly", "/a.hfm", ".hfm", hfm::text::kBadNameRefusal, ""},
      {"DefaultNothingLeft", "sub/.hfm", ".hfm", text::kNothingLeft, ""},
      {"OtherSuffix", "notes.zz", ".zz", std::nullopt, "notes"},
      {"SuffixWithoutADot", "Fz", "z", std::nullopt, "F"},
      {"SuffixInAFolderOnly", "x.zz/file", ".zz", hfm::text::kBadExtensionRefusal, ""},
      // The window's position test is for ".hfm" alone.
      {"OtherSuffixAtTheRoot", "/a.zz", ".zz", std::nullopt, "/a"},
      {"OtherSuffixNothingLeft", "dir/.zz", ".zz", text::kNothingLeft, ""},
      {"SuffixIsTheWholeName", "T", "T", text::kNothingLeft, ""},
  };
  for (const RestoreCase& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(RestoreRefusal(row.file, row.suffix), row.refusal);
    // A refused row leaves `restored` as "", which is not an expected result, so WithoutSuffix
    // runs on accepted names only.
    if (!row.refusal) {
      EXPECT_EQ(WithoutSuffix(row.file, row.suffix), row.restored);
    }
  }
}

// A true answer does not mean the name can be restored: "dir/.hfm" has the suffix, yet
// RestoreRefusal turns away such a name because nothing would be left. Case counts, so "a.HFM"
// fails.
TEST(NamingTest, SuffixesAreLookedForInTheLastPart) {
  EXPECT_TRUE(HasSuffix("a.hfm", ".hfm"));
  EXPECT_TRUE(HasSuffix("dir/.hfm", ".hfm"));
  EXPECT_FALSE(HasSuffix("x.hfm/a", ".hfm"));
  EXPECT_FALSE(HasSuffix("a.hfm.txt", ".hfm"));
  EXPECT_FALSE(HasSuffix("a.HFM", ".hfm"));
}

// The name with a NUL is built with its length, 3, since a bare literal would end at "a" and pass
// as plain. Accented UTF-8 stays plain, while 0x7f counts as a control.
TEST(NamingTest, StoredNames) {
  const struct {
    std::string name;
    StoredName check;
  } rows[] = {
      {"notes.txt", StoredName::kPlain}, {".hidden", StoredName::kPlain},
      {"a b", StoredName::kPlain},       {"\xc3\xa9t\xc3\xa9", StoredName::kPlain},
      {"", StoredName::kEmpty},          {"a/b", StoredName::kFolders},
      {"/", StoredName::kFolders},       {"..", StoredName::kDotDot},
      {".", StoredName::kDotDot},        {"x..", StoredName::kDotDot},
      {"a\tb", StoredName::kControl},    {std::string("a\0b", 3), StoredName::kControl},
      {"\x7f", StoredName::kControl},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(CheckStoredName(row.name), row.check);
  }
}

// The folder is kept up to and including its last slash: "/x.hfm" must give "/a", as a bare "a"
// would land in the current folder.
TEST(NamingTest, BesideTheCompressedFile) {
  EXPECT_EQ(BesideFile("x.hfm", "a"), "a");
  EXPECT_EQ(BesideFile("dir/sub/x.hfm", "a"), "dir/sub/a");
  EXPECT_EQ(BesideFile("/x.hfm", "a"), "/a");
}

}  // namespace
}  // namespace hfm::cli

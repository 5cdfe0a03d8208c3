// SPDX-License-Identifier: MIT
#include "cli/codec_settings.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "cli/args.h"
#include "codec/huffman.h"
#include "codec/io/workers.h"
#include "test_support/forced_threads.h"

namespace hfm::cli {
namespace {

// -T reaches the count the codec's operations take: a number as given, 0
// as every core this process may run on, at most 64; without -T the count
// stays what it was.
TEST(CodecSettingsTest, ThreadsReachTheCodec) {
  const struct {
    const char* name;
    std::vector<std::string> args;
    unsigned count;
  } rows[] = {
      {"Three", {"-T3", "a"}, 3},
      {"One", {"--threads=1", "a"}, 1},
      {"EveryUsableCore", {"-T", "0", "a"}, std::min(UsableCores(), 64u)},
      {"AtMost64", {"-T", "1000", "a"}, 64},
      {"Unset", {"a"}, 7},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const hfm::testing::ForcedThreads forced("7");
    const Options options = ParseArgs(row.args);
    ASSERT_EQ(options.action, Action::kRun) << options.error;
    THuffman codec;
    ApplyOptions(options, codec);
    EXPECT_EQ(hfm::WorkerCount(), row.count);
  }
}

}  // namespace
}  // namespace hfm::cli

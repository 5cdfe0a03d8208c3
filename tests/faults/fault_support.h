// SPDX-License-Identifier: MIT
// Shared by the fault tests: one operation in either direction, and sample
// inputs with their compressed forms.
#ifndef ZEP_TESTS_FAULTS_FAULT_SUPPORT_H_
#define ZEP_TESTS_FAULTS_FAULT_SUPPORT_H_

#include <cstddef>
#include <string>

#include "test_support/temp_dir.h"

namespace hfm::testing {

enum class Direction { kCompress, kDecompress };
inline constexpr Direction kBothDirections[] = {Direction::kCompress, Direction::kDecompress};

const char* Name(Direction direction);

struct Outcome {
  bool ok;
  std::string message;
};

// One THuffman, one Compress or Decompress, its result and message; a
// compression `checked` ends with the integrity trailer.
Outcome Run(Direction direction, const std::string& input, const std::string& output,
            bool checked = false);

// Text-like bytes from a fixed seed, about half as long once compressed.
Bytes SampleBytes(std::size_t size);
// Counts 1, 1, 2, 3, 5, ... for 18 values: a tree 17 levels deep, so the
// codes go through the length limiter.
Bytes DeepTreeBytes();

// `bytes` stored in `dir` as `name`, and compressed beside it as name.hfm.
struct SampleFiles {
  std::string plain;
  std::string packed;
  Bytes plain_bytes;
  Bytes packed_bytes;

  // The file that `direction` reads, and what it then writes.
  const std::string& InputFor(Direction direction) const;
  const Bytes& OutputFor(Direction direction) const;
};
SampleFiles MakeSampleFiles(const TempDir& dir, const std::string& name, const Bytes& bytes);

}  // namespace hfm::testing

#endif  // ZEP_TESTS_FAULTS_FAULT_SUPPORT_H_

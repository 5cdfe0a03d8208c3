// SPDX-License-Identifier: MIT
// Generated inputs for the benchmark, each with a distinct byte statistic.
#ifndef ZEP_BENCH_SAMPLE_INPUTS_H_
#define ZEP_BENCH_SAMPLE_INPUTS_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace hfm::bench {

enum class SampleKind {
  kText,    // the machine's license texts, repeated
  kBinary,  // ELF files from /usr/bin, one after another
  kSkewed,  // geometric byte values: a few frequent, a long tail of rare ones
  kRandom,  // uniform random bytes
  kSingle,  // one repeated value
};

inline constexpr SampleKind kAllSampleKinds[] = {SampleKind::kText, SampleKind::kBinary,
                                                 SampleKind::kSkewed, SampleKind::kRandom,
                                                 SampleKind::kSingle};

std::string SampleName(SampleKind kind);

// `size` bytes of the kind; the same bytes on every call on one machine.
std::vector<std::uint8_t> MakeSample(SampleKind kind, std::size_t size);

}  // namespace hfm::bench

#endif  // ZEP_BENCH_SAMPLE_INPUTS_H_

// SPDX-License-Identifier: MIT
#include "bench/sample_inputs.h"

#include <algorithm>
#include <array>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <numeric>
#include <random>
#include <string_view>

namespace hfm::bench {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// Regular files of `dir` in name order, so that every run sees the same bytes.
std::vector<fs::path> SortedFiles(const fs::path& dir) {
  std::vector<fs::path> files;
  std::error_code error;
  // With an error code passed in, a directory that cannot be opened gives an empty range instead
  // of an exception, so the list stays empty and RepeatTo falls back on its own seed.
  for (const auto& entry : fs::directory_iterator(dir, error)) {
    // is_regular_file follows links, so a link to a file would pass it; the second test drops
    // links, which would add their target's bytes again.
    if (entry.is_regular_file(error) && !entry.is_symlink(error)) {
      files.push_back(entry.path());
    }
  }
  std::sort(files.begin(), files.end());
  return files;
}

// A file that cannot be opened gives no bytes, so it adds nothing to the seed and the others still
// count.
Bytes ReadWhole(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

// Repeats `seed` until `size` bytes; a fallback keeps the row alive on a
// machine without the expected files.
Bytes RepeatTo(Bytes seed, std::size_t size) {
  // Needed for the loop too: with an empty seed each pass would add nothing and it would never
  // end.
  if (seed.empty()) seed = {'Z', 'E', 'P', ' '};
  Bytes out;
  out.reserve(size);
  while (out.size() < size) {
    // The last copy is cut to fit: a seed of 4 bytes and a size of 10 give pieces of 4, 4 and 2.
    const std::size_t take = std::min(seed.size(), size - out.size());
    out.insert(out.end(), seed.begin(), seed.begin() + take);
  }
  return out;
}

Bytes Text(std::size_t size) {
  Bytes seed;
  for (const fs::path& file : SortedFiles("/usr/share/common-licenses")) {
    const Bytes text = ReadWhole(file);
    seed.insert(seed.end(), text.begin(), text.end());
  }
  return RepeatTo(std::move(seed), size);
}

Bytes Binary(std::size_t size) {
  Bytes seed;
  for (const fs::path& file : SortedFiles("/usr/bin")) {
    // Files are added whole, so the seed may pass `size`; RepeatTo cuts the surplus.
    if (seed.size() >= size) break;
    std::ifstream in(file, std::ios::binary);
    char magic[4] = {};
    // Scripts and files under 4 bytes are skipped. The literal is in two parts because E is a hex
    // digit and would otherwise be read as part of the \x7f escape.
    if (!in.read(magic, 4) || std::string_view(magic, 4) !=
                                  "\x7f"
                                  "ELF")
      continue;
    const Bytes elf = ReadWhole(file);
    seed.insert(seed.end(), elf.begin(), elf.end());
  }
  return RepeatTo(std::move(seed), size);
}

// P(k) = 0.4 x 0.6^k: below the golden ratio, the Huffman tree of such
// counts is a chain, so 64 KiB already give codes longer than 16 bits.
Bytes Skewed(std::size_t size) {
  std::mt19937_64 random(7);
  std::array<std::uint8_t, 256> value{};
  std::iota(value.begin(), value.end(), 0);
  // Spreads the frequent values over the byte range; unshuffled, the most frequent would be 0,
  // then 1, then 2.
  std::shuffle(value.begin(), value.end(), random);
  std::geometric_distribution<int> geometric(0.4);
  Bytes out(size);
  // The distribution has no upper bound, so draws above 255 share the last entry rather than index
  // past the table.
  for (std::uint8_t& byte : out) byte = value[std::min(geometric(random), 255)];
  return out;
}

Bytes Random(std::size_t size) {
  std::mt19937_64 random(11);
  Bytes out(size);
  std::size_t i = 0;
  // Whole words first, then one draw per leftover byte: for 20 bytes, two words fill 0 to 15 and
  // the loop below fills 16 to 19.
  for (; i + 8 <= size; i += 8) {
    const std::uint64_t word = random();
    std::copy_n(reinterpret_cast<const std::uint8_t*>(&word), 8, &out[i]);
  }
  for (; i < size; ++i) out[i] = static_cast<std::uint8_t>(random());
  return out;
}

}  // namespace

std::string SampleName(SampleKind kind) {
  switch (kind) {
    case SampleKind::kText:
      return "text";
    case SampleKind::kBinary:
      return "binary";
    case SampleKind::kSkewed:
      return "skewed";
    case SampleKind::kRandom:
      return "random";
    case SampleKind::kSingle:
      return "single";
  }
  return "?";
}

// Each kind gives exactly `size` bytes, which the benchmark relies on when it cuts a sample into
// equal pieces.
std::vector<std::uint8_t> MakeSample(SampleKind kind, std::size_t size) {
  switch (kind) {
    case SampleKind::kText:
      return Text(size);
    case SampleKind::kBinary:
      return Binary(size);
    case SampleKind::kSkewed:
      return Skewed(size);
    case SampleKind::kRandom:
      return Random(size);
    case SampleKind::kSingle:
      return Bytes(size, 'a');
  }
  return {};
}

}  // namespace hfm::bench

// SPDX-License-Identifier: MIT
#include "tests/faults/fault_support.h"

#include <random>
#include <stdexcept>
#include <utility>

#include "codec/huffman.h"

namespace hfm::testing {

// Runs single codec operations and builds the sample inputs that the fault tests compare against.
// MakeSampleFiles compresses through Run itself, so the expected archive is the codec's own
// output, and comparing with it relies on equal input giving equal bytes on each run.
const char* Name(Direction direction) {
  return direction == Direction::kCompress ? "compress" : "decompress";
}

Outcome Run(Direction direction, const std::string& input, const std::string& output,
            bool checked) {
  THuffman huffman;
  huffman.SetIntegrityTrailer(checked);
  const bool ok = direction == Direction::kCompress ? huffman.Compress(input, output)
                                                    : huffman.Decompress(input, output);
  return {ok, huffman.GetResultMessage()};
}

Bytes SampleBytes(std::size_t size) {
  static constexpr char kLetters[] = "eeeeeeaaaassssiiinnnttrrullodcpmvqfbghjxyzkw  \n,.";
  std::mt19937 random(20240607);
  // Both bounds are inclusive: less 1 for the terminating NUL and 1 for the last index, so '.' can
  // be drawn but NUL cannot.
  std::uniform_int_distribution<std::size_t> pick(0, sizeof kLetters - 2);
  Bytes bytes(size);
  for (auto& byte : bytes) byte = static_cast<std::uint8_t>(kLetters[pick(random)]);
  return bytes;
}

Bytes DeepTreeBytes() {
  Bytes bytes;
  std::size_t a = 1, b = 1;
  for (int v = 0; v < 18; ++v) {
    bytes.insert(bytes.end(), a, static_cast<std::uint8_t>('A' + v));
    // The sum is taken before either variable changes: (1, 1) becomes (1, 2), then (2, 3). 'A'
    // thus occurs once and 'R', the last value, 2584 times.
    a = std::exchange(b, a + b);
  }
  return bytes;
}

const std::string& SampleFiles::InputFor(Direction direction) const {
  return direction == Direction::kCompress ? plain : packed;
}

const Bytes& SampleFiles::OutputFor(Direction direction) const {
  return direction == Direction::kCompress ? packed_bytes : plain_bytes;
}

SampleFiles MakeSampleFiles(const TempDir& dir, const std::string& name, const Bytes& bytes) {
  SampleFiles files{dir.File(name), dir.File(name + ".hfm"), bytes, {}};
  WriteFile(files.plain, bytes);
  const Outcome outcome = Run(Direction::kCompress, files.plain, files.packed);
  // Thrown rather than returned, since fixtures call this from member initializers.
  if (!outcome.ok) throw std::runtime_error("cannot compress " + name);
  files.packed_bytes = ReadFile(files.packed);
  return files;
}

}  // namespace hfm::testing

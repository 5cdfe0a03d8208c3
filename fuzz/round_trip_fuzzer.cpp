// SPDX-License-Identifier: MIT
// Arbitrary bytes compressed, then restored. The compressed file must be a
// well-formed header (a prefix code of at most 16 bits per value, as short as
// the best such code) followed by exactly floor(B / 8) + 1 stream bytes for B
// code bits, the messages must be the codec's, and the round trip exact; so
// must it be for the same bytes split into checked parts.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <queue>
#include <string>
#include <utility>
#include <vector>

#include "codec/format/split.h"
#include "codec/huffman.h"
#include "codec/status.h"
#include "fuzz/fuzz_support.h"
#include "tests/codec/huffman_test_peer.h"

namespace {

using hfm::fuzz::Bytes;
using hfm::fuzz::LoadU16;
using hfm::fuzz::LoadU32;
namespace text = hfm::text;

struct Code {
  std::uint16_t bits = 0;  // left-aligned
  int length = 0;
};

// Total bits and depth of a Huffman code for `counts`, built here with its own
// tie-breaks: any optimal code has the same total.
std::pair<std::uint64_t, int> OptimalCode(const std::array<std::uint64_t, 256>& counts) {
  using Node = std::pair<std::uint64_t, int>;  // weight, depth
  std::priority_queue<Node, std::vector<Node>, std::greater<>> queue;
  for (std::uint64_t count : counts) {
    if (count != 0) queue.push({count, 0});
  }
  if (queue.size() == 1) return {queue.top().first, 1};
  std::uint64_t bits = 0;
  while (queue.size() > 1) {
    const Node a = queue.top();
    queue.pop();
    const Node b = queue.top();
    queue.pop();
    bits += a.first + b.first;
    queue.push({a.first + b.first, std::max(a.second, b.second) + 1});
  }
  return {bits, queue.top().second};
}

std::string RatioMessage(const std::string& output_path, std::uint64_t packed,
                         std::uint64_t original) {
  const std::uint64_t percent = 100 * packed / original;
  if (packed > original) {
    return output_path + std::string(text::kGrownBy) + std::to_string(percent - 100) +
           std::string(text::kPercentOfOriginal);
  }
  return output_path + std::string(text::kCompressedBy) + std::to_string(100 - percent) +
         std::string(text::kPercentOfOriginal);
}

// Checks the header against the input and returns the number of code bits
// the input takes under the codes it lists.
std::uint64_t CheckHeader(const Bytes& packed, const std::string& input_path,
                          const std::uint8_t* data, std::size_t size,
                          const std::array<std::uint64_t, 256>& counts) {
  ZEP_FUZZ_CHECK(packed.size() >= 11);
  ZEP_FUZZ_CHECK(LoadU16(packed.data() + 2) == 16);
  ZEP_FUZZ_CHECK(LoadU32(packed.data() + 4) == size);
  const std::string name = input_path.substr(input_path.rfind('/') + 1);
  const std::size_t name_length = packed[8];
  ZEP_FUZZ_CHECK(name_length == name.size());
  ZEP_FUZZ_CHECK(std::equal(name.begin(), name.end(), packed.begin() + 9));

  std::size_t at = 9 + name_length;
  const int values =
      static_cast<int>(std::count_if(counts.begin(), counts.end(), [](auto c) { return c != 0; }));
  ZEP_FUZZ_CHECK(LoadU16(packed.data() + at) == values);
  at += 2;
  std::array<Code, 256> codes{};
  int previous = -1;
  for (int i = 0; i < values; ++i) {
    ZEP_FUZZ_CHECK(at + 3 <= packed.size());
    const int symbol = packed[at];
    const int length = packed[at + 1];
    ZEP_FUZZ_CHECK(symbol > previous && counts[symbol] != 0);
    ZEP_FUZZ_CHECK(length >= 1 && length <= 16);
    std::uint16_t bits = static_cast<std::uint16_t>(packed[at + 2] << 8);
    at += 3;
    if (length >= 9) bits |= packed[at++];
    ZEP_FUZZ_CHECK((bits & (0xFFFFu >> length)) == 0);
    codes[symbol] = {bits, length};
    previous = symbol;
  }
  ZEP_FUZZ_CHECK(LoadU16(packed.data()) == at);

  // No listed code is a prefix of another: each could then be decoded.
  for (int a = 0; a < 256; ++a) {
    for (int b = 0; b < 256; ++b) {
      if (a == b || codes[a].length == 0 || codes[b].length == 0) continue;
      if (codes[a].length > codes[b].length) continue;
      const auto mask = static_cast<std::uint16_t>(0xFFFF0000u >> codes[a].length);
      ZEP_FUZZ_CHECK((codes[b].bits & mask) != codes[a].bits);
    }
  }
  if (values == 1) ZEP_FUZZ_CHECK(codes[data[0]].length == 1 && codes[data[0]].bits == 0);

  std::uint64_t bits = 0;
  for (int v = 0; v < 256; ++v) bits += counts[v] * static_cast<std::uint64_t>(codes[v].length);
  // When some optimal code fits in 16 bits, the length limit costs nothing.
  const auto [optimal_bits, optimal_depth] = OptimalCode(counts);
  ZEP_FUZZ_CHECK(bits >= optimal_bits);
  if (optimal_depth <= 16) ZEP_FUZZ_CHECK(bits == optimal_bits);
  return bits;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static hfm::fuzz::MemoryFile input("zep-fuzz-input");
  static hfm::fuzz::MemoryFile compressed("zep-fuzz-compressed");
  static hfm::fuzz::MemoryFile restored("zep-fuzz-restored");
  input.Assign(data, size);

  bool ok;
  std::string message;
  {
    THuffman huffman;
    ok = huffman.Compress(input.path(), compressed.path());
    message = huffman.GetResultMessage();
  }
  const Bytes packed = compressed.Contents();
  if (size == 0) {
    ZEP_FUZZ_CHECK(!ok && message == text::kEmptyInput && packed.empty());
    return 0;
  }
  ZEP_FUZZ_CHECK(ok);
  ZEP_FUZZ_CHECK(message == RatioMessage(compressed.path(), packed.size(), size));

  std::array<std::uint64_t, 256> counts{};
  for (std::size_t i = 0; i < size; ++i) ++counts[data[i]];
  const std::uint64_t bits = CheckHeader(packed, input.path(), data, size, counts);
  const std::size_t header_size = LoadU16(packed.data());
  ZEP_FUZZ_CHECK(packed.size() == header_size + bits / 8 + 1);
  // The bits after the last code are zero.
  ZEP_FUZZ_CHECK((packed.back() & (0xFFu >> (bits % 8))) == 0);

  {
    THuffman huffman;
    ok = huffman.Decompress(compressed.path(), restored.path());
    message = huffman.GetResultMessage();
  }
  ZEP_FUZZ_CHECK(ok);
  ZEP_FUZZ_CHECK(message == std::string(text::kDecompressedIn) + std::to_string(size) +
                                std::string(text::kBytes));
  const Bytes back = restored.Contents();
  ZEP_FUZZ_CHECK(back.size() == size && std::equal(back.begin(), back.end(), data));

  // Checked, and split into parts of a third or so: each part a checked
  // member, restored whole.
  const std::uint32_t part = static_cast<std::uint32_t>(1 + size / 3);
  {
    THuffman huffman;
    huffman.SetIntegrityTrailer(true);
    HuffmanTestPeer::SetPartSize(huffman, part);
    ZEP_FUZZ_CHECK(huffman.Compress(input.path(), compressed.path()));
  }
  const Bytes split = compressed.Contents();
  ZEP_FUZZ_CHECK(hfm::ReadBlock(split).has_value() == (size > part));
  {
    THuffman huffman;
    ok = huffman.Decompress(compressed.path(), restored.path());
    ZEP_FUZZ_CHECK(ok);
    const std::size_t parts = (size + part - 1) / part;
    ZEP_FUZZ_CHECK(huffman.GetMembers().size() == parts);
    for (const THuffman::Member& member : huffman.GetMembers()) {
      ZEP_FUZZ_CHECK(member.checked && member.part.has_value() == (parts > 1));
    }
  }
  const Bytes again = restored.Contents();
  ZEP_FUZZ_CHECK(again.size() == size && std::equal(again.begin(), again.end(), data));
  return 0;
}

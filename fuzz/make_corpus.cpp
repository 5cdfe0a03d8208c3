// SPDX-License-Identifier: MIT
// Writes the fuzzers' seed corpus: inputs for the round trip, and for
// decompression their compressed forms plus damaged and hand-made ".hfm"
// files (truncations, flipped bits, absurd counts and lengths).
// Usage: make_corpus DIR   (fills DIR/round_trip and DIR/decompress)
#include <stdlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "codec/format/trailer.h"
#include "codec/huffman.h"
#include "tests/codec/huffman_test_peer.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// Replaces what stands at the path. The one check after the write also covers a failed open, since
// writing to a stream that did not open leaves it failed.
void Save(const fs::path& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

// Reads through stream buffer iterators, which skip no whitespace, so binary contents come back
// unchanged; the empty braces make the end-of-stream iterator.
Bytes Load(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

// Takes the view's own length, so a literal's closing zero is left out: "abb" gives 3 bytes.
Bytes Text(std::string_view text) { return Bytes(text.begin(), text.end()); }

// Counts 1, 1, 2, 3, 5, ... for 18 values: a code tree 17 levels deep, so the
// codes must be limited to 16 bits.
Bytes DeepTree() {
  Bytes bytes;
  std::uint32_t a = 1, b = 1;
  for (int v = 0; v < 18; ++v) {
    bytes.insert(bytes.end(), a, static_cast<std::uint8_t>('A' + v));
    // The sum is computed before b is overwritten: from a = 2, b = 3 this gives a = 3, b = 5. The
    // last value, 'R', is inserted 2584 times, and the whole input is 6764 bytes.
    a = std::exchange(b, a + b);
  }
  return bytes;
}

// 7 is odd, so v * 7 modulo 256 reaches each byte value once a round, and adding the round only
// shifts the order. The result is 768 bytes with equal counts of 3.
Bytes AllValues() {
  Bytes bytes;
  for (int round = 0; round < 3; ++round) {
    for (int v = 0; v < 256; ++v) bytes.push_back(static_cast<std::uint8_t>(v * 7 + round));
  }
  return bytes;
}

// Plain ASCII without accents, so one byte a character: 196 bytes, enough for several parts when
// the part size is 64.
Bytes Prose() {
  return Text(
      "Le codage de Huffman attribue aux octets frequents des codes courts et "
      "aux octets rares des codes longs ; l'entete garde la table des codes, "
      "puis viennent les bits, du poids fort au poids faible.\n");
}

// A ".hfm" file laid by hand. Each record is {symbol, length, high[, low]}.
Bytes Craft(std::uint32_t original_size, std::string_view name, const std::vector<Bytes>& records,
            const Bytes& stream, std::uint16_t symbol_count) {
  // The first two bytes hold the place of the header size, known only once the records are in; the
  // next two are version 16, low byte first.
  Bytes file = {0, 0, 16, 0};
  for (int i = 0; i < 4; ++i) file.push_back(static_cast<std::uint8_t>(original_size >> 8 * i));
  file.push_back(static_cast<std::uint8_t>(name.size()));
  file.insert(file.end(), name.begin(), name.end());
  // The count is the caller's, not records.size(), so a file can announce another number of
  // records than it holds.
  file.push_back(static_cast<std::uint8_t>(symbol_count));
  file.push_back(static_cast<std::uint8_t>(symbol_count >> 8));
  for (const Bytes& record : records) file.insert(file.end(), record.begin(), record.end());
  // Must come after the records and before the stream: at this point the file's size is the
  // header's size, stored low byte first.
  file[0] = static_cast<std::uint8_t>(file.size());
  file[1] = static_cast<std::uint8_t>(file.size() >> 8);
  file.insert(file.end(), stream.begin(), stream.end());
  return file;
}

// Works on its own copy, so one sample serves many variants. at() throws when a value would land
// past the end: a patch never lengthens the file.
Bytes With(Bytes bytes, std::size_t at, std::initializer_list<std::uint8_t> values) {
  for (std::uint8_t value : values) bytes.at(at++) = value;
  return bytes;
}

// Keeps the first `size` bytes; `size` must not exceed bytes.size(), as nothing checks it here.
Bytes Cut(const Bytes& bytes, std::size_t size) {
  return Bytes(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(size));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s DIR\n", argv[0]);
    return 2;
  }
  const fs::path out = argv[1];
  const fs::path round_trip = out / "round_trip";
  const fs::path decompress = out / "decompress";
  fs::create_directories(round_trip);
  fs::create_directories(decompress);

  // mkdtemp writes the chosen name over the X's in place, so the pattern has to be a modifiable
  // string.
  std::string scratch_pattern = (fs::temp_directory_path() / "zep-corpus-XXXXXX").string();
  if (mkdtemp(scratch_pattern.data()) == nullptr) return 1;
  const fs::path scratch = scratch_pattern;

  // The two example files keep their names: the name is part of the header.
  const std::vector<std::pair<std::string, Bytes>> inputs = {
      {"abb.txt", Text("abb")},        {"a.txt", Text("aaaaaaaa")}, {"deep.bin", DeepTree()},
      {"all-values.bin", AllValues()}, {"prose.txt", Prose()},
  };
  std::vector<std::pair<std::string, Bytes>> compressed;
  for (const auto& [name, bytes] : inputs) {
    Save(round_trip / name, bytes);
    Save(scratch / name, bytes);
    THuffman huffman;
    const std::string target = (scratch / name).string() + ".hfm";
    if (!huffman.Compress((scratch / name).string(), target)) {
      std::fprintf(stderr, "%s: %s\n", name.c_str(), huffman.GetResultMessage().c_str());
      return 1;
    }
    // Kept in the order of `inputs`, because the damaged variants below pick their samples by
    // position.
    compressed.emplace_back(name + ".hfm", Load(target));
    Save(decompress / (name + ".hfm"), compressed.back().second);
  }
  fs::remove_all(scratch);

  const Bytes& abb = compressed[0].second;  // 25 bytes, header 24
  const Bytes& deep = compressed[2].second;
  // The first two bytes give the header size, low byte first, which is where the stream starts.
  const Bytes stream_of_deep(deep.begin() + (deep[0] | deep[1] << 8), deep.end());
  Bytes deep_flipped = deep;
  // The middle lies in the stream: the header takes at most 19 + 18 * 4 = 91 bytes, while 6764
  // codes of at least one bit fill 846 bytes or more. The header therefore still parses and the
  // flip reaches the decoder.
  deep_flipped[deep.size() / 2] ^= 0x10;

  // Offsets into abb.txt.hfm, whose name has 7 letters: version at 2, original size at 4, name
  // length at 8, name at 9 to 15, record count at 16, two records of 3 bytes from 18, stream at
  // 24. A longer or shorter input name would move everything from 16 on.
  const std::vector<std::pair<std::string, Bytes>> damaged = {
      {"cut-in-version", Cut(abb, 3)},
      {"cut-in-name", Cut(abb, 12)},
      {"cut-in-records", Cut(abb, 22)},
      {"no-stream", Cut(abb, 24)},
      {"deep-cut-in-stream", Cut(deep, deep.size() / 2)},
      {"deep-flipped-bit", deep_flipped},
      {"version-15", With(abb, 2, {15, 0})},
      {"version-17", With(abb, 2, {17, 0})},
      {"size-4-gib", With(abb, 4, {0xFF, 0xFF, 0xFF, 0xFF})},
      {"size-zero", With(abb, 4, {0, 0, 0, 0})},
      {"name-past-end", With(abb, 8, {0xFF})},
      {"symbol-count-65535", With(abb, 16, {0xFF, 0xFF})},
      {"header-size-past-end", With(abb, 0, {0xFF, 0xFF})},
      {"header-size-zero", With(abb, 0, {0, 0})},
      {"length-zero-single", Craft(40, "z", {{'z', 0, 0}}, {0xA5, 0x5A}, 1)},
      {"length-200", Craft(40, "l", {{'a', 200, 0x80}, {'b', 1, 0x00}}, {0x7F, 0xFF}, 2)},
      {"duplicate-records",
       Craft(16, "d", {{'a', 1, 0x00}, {'a', 1, 0x80}, {'b', 2, 0x00}}, {0x35, 0xC3}, 3)},
      {"prefix-of-another",
       Craft(16, "p", {{'a', 1, 0x00}, {'b', 3, 0x00}, {'c', 2, 0xC0}}, {0x0F, 0xF0}, 3)},
      {"long-codes-crossing",
       Craft(12, "x", {{'a', 12, 0x80, 0x10}, {'b', 1, 0x00}, {'c', 9, 0xFF, 0x80}},
             {0x80, 0x1F, 0xF8, 0x00, 0x40, 0x00}, 3)},
      {"no-records", Craft(5, "n", {}, {0xFF}, 0)},
      {"deep-stream-alone", Craft(static_cast<std::uint32_t>(DeepTree().size()), "s",
                                  {{'A', 16, 0xFF, 0xFF}}, stream_of_deep, 1)},
  };
  for (const auto& [name, bytes] : damaged) Save(decompress / (name + ".hfm"), bytes);

  // Checked members, and a split file in parts of 64 bytes, whole and not.
  const auto checked = [&](const std::string& name, const Bytes& bytes, std::uint32_t part) {
    // Made anew on each call, since the directory was removed after the first batch and is removed
    // again below.
    fs::create_directories(scratch);
    Save(scratch / name, bytes);
    THuffman huffman;
    huffman.SetIntegrityTrailer(true);
    // Set before Compress so that it governs this run: UINT32_MAX keeps "abb" in one part, 64
    // splits the prose.
    HuffmanTestPeer::SetPartSize(huffman, part);
    const std::string target = (scratch / name).string() + ".hfm";
    if (!huffman.Compress((scratch / name).string(), target)) {
      throw std::runtime_error(name + ": " + huffman.GetResultMessage());
    }
    Bytes packed = Load(target);
    fs::remove_all(scratch);
    return packed;
  };
  const Bytes abb_checked = checked("abb.txt", Text("abb"), UINT32_MAX);
  // The prose must stay longer than one part: the search below needs a part trailer's marker to
  // find, and its position plus the trailer's size becomes a cut length.
  const Bytes split = checked("prose.txt", Prose(), 64);
  // The split file's first part ends with its part trailer.
  const std::size_t first_part =
      static_cast<std::size_t>(std::search(split.begin(), split.end(),
                                           std::begin(hfm::kPartTrailerMarker),
                                           std::end(hfm::kPartTrailerMarker)) -
                               split.begin()) +
      hfm::kPartTrailerSize;
  const std::vector<std::pair<std::string, Bytes>> checked_files = {
      {"abb-checked", abb_checked},
      {"abb-checked-trailer-cut", Cut(abb_checked, abb_checked.size() - 1)},
      {"abb-checked-trailer-gone", Cut(abb_checked, abb_checked.size() - 40)},
      {"prose-split", split},
      {"prose-split-cut-after-a-part", Cut(split, first_part)},
      {"prose-split-block-alone", Cut(split, 24)},
  };
  for (const auto& [name, bytes] : checked_files) Save(decompress / (name + ".hfm"), bytes);
  return 0;
}

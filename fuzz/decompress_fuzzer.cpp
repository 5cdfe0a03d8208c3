// SPDX-License-Identifier: MIT
// Arbitrary bytes as a ".hfm" file into THuffman::Decompress. Whatever the
// header claims, the outcome is one of the codec's French messages, the
// restored file holds no more than one byte per stream bit, a success at
// least the first member's bytes, a refused header leaves the restored file
// empty, and the header parser alone judges the bytes as decompression did.
#include <cstddef>
#include <cstdint>
#include <string>

#include "codec/format/header.h"
#include "codec/format/split.h"
#include "codec/huffman.h"
#include "codec/status.h"
#include "fuzz/fuzz_support.h"

namespace {

using hfm::fuzz::LoadU16;
using hfm::fuzz::LoadU32;
namespace text = hfm::text;

// Whether every header field and code record lies inside the file, walked in
// the order they are stored.
bool HeaderFits(const std::uint8_t* data, std::size_t size) {
  std::size_t at = 9;
  if (size < at) return false;
  at += data[8];
  if (size < at + 2) return false;
  const std::uint16_t records = LoadU16(data + at);
  at += 2;
  for (int i = 0; i < records; ++i) {
    if (size < at + 3) return false;
    at += data[at + 1] >= 9 ? 4 : 3;
    if (size < at) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static hfm::fuzz::MemoryFile input("zep-fuzz-compressed");
  static hfm::fuzz::MemoryFile output("zep-fuzz-restored");
  input.Assign(data, size);

  bool ok;
  std::string message;
  {
    THuffman huffman;
    ok = huffman.Decompress(input.path(), output.path());
    message = huffman.GetResultMessage();
  }
  const hfm::fuzz::Bytes restored = output.Contents();
  // The parser alone, on the same bytes, judges the header as the file did.
  const hfm::ParsedHeader parsed = hfm::ParseHeader({data, size});

  // A split file's leading block: its parts are judged by the reader alone.
  if (size >= 4 && hfm::StartsLikeBlock({data, 4})) {
    ZEP_FUZZ_CHECK(restored.size() <= 8 * std::uint64_t{size});
    ZEP_FUZZ_CHECK(ok || message == text::kTreeReadFailed || message == text::kDamaged ||
                   hfm::fuzz::StartsWith(message, text::kTruncated));
    return 0;
  }
  // The version is judged as soon as its two bytes exist.
  if (size >= 4 && LoadU16(data + 2) < 16) {
    ZEP_FUZZ_CHECK(!ok && message == text::kBadVersion);
    ZEP_FUZZ_CHECK(restored.empty());
    ZEP_FUZZ_CHECK(parsed.status == hfm::Status::kBadVersion);
    return 0;
  }
  if (size < 4 || !HeaderFits(data, size)) {
    ZEP_FUZZ_CHECK(!ok && message == text::kBadHeader);
    ZEP_FUZZ_CHECK(restored.empty());
    ZEP_FUZZ_CHECK(parsed.status == hfm::Status::kBadHeader);
    ZEP_FUZZ_CHECK(parsed.needed > size && parsed.needed <= hfm::kMaxParsedHeaderSize);
    return 0;
  }
  ZEP_FUZZ_CHECK(parsed.status == hfm::Status::kOk && parsed.needed <= size);
  ZEP_FUZZ_CHECK(parsed.header.original_size == LoadU32(data + 4));

  // The first member's size, and at most one byte a stream bit over all
  // the members that follow it.
  const std::uint32_t announced = LoadU32(data + 4);
  ZEP_FUZZ_CHECK(restored.size() <= 8 * std::uint64_t{size});

  const std::string restored_count = std::to_string(restored.size());
  if (ok) {
    ZEP_FUZZ_CHECK(restored.size() >= announced);
    ZEP_FUZZ_CHECK(message ==
                   std::string(text::kDecompressedIn) + restored_count + std::string(text::kBytes));
  } else {
    ZEP_FUZZ_CHECK(message == text::kTreeReadFailed || message == text::kDamaged ||
                   hfm::fuzz::StartsWith(message, text::kTruncated));
  }
  return 0;
}

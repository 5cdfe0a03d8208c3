// SPDX-License-Identifier: MIT
// The header of a ".hfm" file: the only code that knows its offsets
// (codec/FORMAT.md).
#include <algorithm>
#include <cerrno>
#include <cstring>

#include "codec/format.h"
#include "codec/header.h"
#include "codec/huffman.h"
#include "codec/kernels/huge_pages.h"
#include "codec/pieces.h"
#include "platform/file.h"

namespace platform = hfm::platform;
using hfm::kCarryRoom;
using hfm::kLoadPiece;
using hfm::Status;

namespace {

// Reads header fields in order and refuses to step past the loaded bytes.
class FieldReader {
 public:
  FieldReader(const std::uint8_t* data, std::uint64_t size) : data_(data), size_(size) {}

  bool Has(std::uint64_t count) const { return size_ - at_ >= count; }
  std::uint8_t U8() { return data_[at_++]; }
  std::uint16_t U16() {
    const auto value = static_cast<std::uint16_t>(data_[at_] | data_[at_ + 1] << 8);
    at_ += 2;
    return value;
  }
  std::uint32_t U32() {
    const std::uint32_t low = U16();
    return low | static_cast<std::uint32_t>(U16()) << 16;
  }
  void Skip(std::uint64_t count) { at_ += count; }
  const std::uint8_t* here() const { return data_ + at_; }
  std::uint64_t at() const { return at_; }

 private:
  const std::uint8_t* data_;
  std::uint64_t size_;
  std::uint64_t at_ = 0;
};

void PutU16(std::uint8_t* at, std::uint16_t value) {
  at[0] = static_cast<std::uint8_t>(value);
  at[1] = static_cast<std::uint8_t>(value >> 8);
}

// Every field is checked against the bytes in reading order; the version
// keeps its place among them. `needed` grows as the fields tell more of the
// header's size: 11 bytes with an empty name and no records, then the name,
// 3 bytes a record, 1 more for each record of a long code.
Status ParseFields(FieldReader& in, hfm::HeaderInfo& header, std::size_t& needed) {
  needed = 11;
  if (!in.Has(2)) return Status::kBadHeader;
  header.header_size = in.U16();
  if (!in.Has(2)) return Status::kBadHeader;
  header.version = in.U16();
  if (header.version < hfm::format::kVersion) {
    needed = 4;
    return Status::kBadVersion;
  }
  if (!in.Has(4)) return Status::kBadHeader;
  header.original_size = in.U32();
  if (!in.Has(1)) return Status::kBadHeader;
  const std::uint8_t name_length = in.U8();
  needed += name_length;
  if (!in.Has(name_length)) return Status::kBadHeader;
  header.name = std::string_view(reinterpret_cast<const char*>(in.here()), name_length);
  in.Skip(name_length);
  if (!in.Has(2)) return Status::kBadHeader;
  header.symbol_count = in.U16();
  needed += 3 * std::size_t{header.symbol_count};
  for (int record = 0; record < header.symbol_count; ++record) {
    if (!in.Has(3)) return Status::kBadHeader;
    const std::uint8_t symbol = in.U8();
    const std::uint8_t length = in.U8();
    std::uint16_t code = static_cast<std::uint16_t>(in.U8() << 8);
    if (length >= 9) {
      ++needed;
      if (!in.Has(1)) return Status::kBadHeader;
      code |= in.U8();
    }
    // A later record for the same value replaces an earlier one.
    header.code_table[symbol].Code = code;
    header.code_table[symbol].Length = length;
  }
  return Status::kOk;
}

}  // namespace

namespace hfm {

ParsedHeader ParseHeader(std::span<const std::uint8_t> bytes) {
  ParsedHeader parsed;
  FieldReader in(bytes.data(), bytes.size());
  parsed.status = ParseFields(in, parsed.header, parsed.needed);
  return parsed;
}

}  // namespace hfm

bool THuffman::WriteHeader() {
  // No zeroing: the header below and the packer write every byte that goes
  // to the file.
  FOutputBuffer = std::make_unique_for_overwrite<std::uint8_t[]>(hfm::ImageSize(FOriginalSize));
  std::uint8_t* image = FOutputBuffer.get();

  PutU16(image + 2, hfm::format::kVersion);
  for (int i = 0; i < 4; ++i) {
    image[4 + i] = static_cast<std::uint8_t>(FOriginalSize >> (8 * i));
  }
  const std::string name = FStoredName ? FStoredName->substr(0, hfm::format::kMaxNameLength)
                                       : hfm::format::StoredName(FInputName);
  image[8] = static_cast<std::uint8_t>(name.size());
  std::memcpy(image + 9, name.data(), name.size());
  std::size_t at = 9 + name.size();

  PutU16(image + at, FSymbolCount);
  at += 2;
  for (int v = 0; v < 256; ++v) {
    const TCodeEntry& entry = FCodeTable[v];
    if (entry.Count == 0) continue;
    image[at++] = static_cast<std::uint8_t>(v);
    image[at++] = entry.Length;
    image[at++] = static_cast<std::uint8_t>(entry.Code >> 8);
    if (entry.Length >= 9) image[at++] = static_cast<std::uint8_t>(entry.Code);
  }
  FHeaderSize = static_cast<std::uint16_t>(at);
  PutU16(image, FHeaderSize);
  FStatus = 0;
  return true;
}

bool THuffman::ReadHeader() {
  errno = 0;
  const std::int64_t size = platform::Seek(FInputHandle, 0, platform::SeekOrigin::kEnd);
  // A pipe has no size to ask: it is read to its end (DecodeStream).
  const bool pipe = size < 0 && errno == ESPIPE;
  if (!pipe && (size < 0 || platform::Seek(FInputHandle, 0, platform::SeekOrigin::kStart) != 0)) {
    return Fail(Status::kReadCompressedFailed, errno);
  }
  FPackedSize = pipe ? 0 : static_cast<std::uint64_t>(size);
  // The whole file when it is small; else a first piece, which holds any
  // header.
  static_assert(hfm::kMaxParsedHeaderSize <= kLoadPiece);
  const bool whole = !pipe && FPackedSize <= kLoadPiece;
  const std::uint64_t first = whole ? FPackedSize : kLoadPiece;
  FInputBuffer = std::make_unique_for_overwrite<std::uint8_t[]>(whole ? FPackedSize + 1
                                                                      : kLoadPiece + kCarryRoom);
  hfm::PrefaultPages(FInputBuffer.get(), static_cast<std::size_t>(first));
  errno = 0;
  const std::int64_t got = platform::Read(FInputHandle, FInputBuffer.get(), first);
  const bool full = got == static_cast<std::int64_t>(first);
  // A pipe that ends within the first piece is, from here on, a file of
  // that size: the same bytes give the same outcome as from a file.
  const bool pipe_ended = pipe && got >= 0 && !full && errno == 0;
  if (!full && !pipe_ended) return Fail(Status::kReadCompressedFailed, errno);
  if (pipe) FPackedSize = static_cast<std::uint64_t>(got);
  FPackedSizeKnown = !pipe || pipe_ended;
  const hfm::ParsedHeader parsed =
      hfm::ParseHeader({FInputBuffer.get(), static_cast<std::size_t>(got)});
  if (parsed.status != Status::kOk) return Fail(parsed.status);
  FHeaderSize = parsed.header.header_size;
  FOriginalSize = parsed.header.original_size;
  FSymbolCount = parsed.header.symbol_count;
  FCodeTable = std::make_unique_for_overwrite<TCodeEntry[]>(256);
  std::copy(parsed.header.code_table.begin(), parsed.header.code_table.end(), FCodeTable.get());
  FStatus = 0;
  FMessage.clear();
  return true;
}

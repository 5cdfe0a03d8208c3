// SPDX-License-Identifier: MIT
// The header of a ".hfm" file: the only code that knows its offsets
// (codec/FORMAT.md).
#include <algorithm>
#include <cstring>

#include "codec/format.h"
#include "codec/huffman.h"
#include "codec/pack.h"
#include "platform/file.h"

namespace platform = hfm::platform;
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

 private:
  const std::uint8_t* data_;
  std::uint64_t size_;
  std::uint64_t at_ = 0;
};

void PutU16(std::uint8_t* at, std::uint16_t value) {
  at[0] = static_cast<std::uint8_t>(value);
  at[1] = static_cast<std::uint8_t>(value >> 8);
}

}  // namespace

bool THuffman::WriteHeader() {
  // No zeroing: the header below and the packer write every byte that goes
  // to the file.
  FOutputBuffer = std::make_unique_for_overwrite<std::uint8_t[]>(hfm::ImageSize(FOriginalSize));
  std::uint8_t* image = FOutputBuffer.get();

  PutU16(image + 2, hfm::format::kVersion);
  for (int i = 0; i < 4; ++i) {
    image[4 + i] = static_cast<std::uint8_t>(FOriginalSize >> (8 * i));
  }
  const std::string name = hfm::format::StoredName(FInputName);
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
  const std::int64_t size = platform::Seek(FInputHandle, 0, platform::SeekOrigin::kEnd);
  if (size < 0 || platform::Seek(FInputHandle, 0, platform::SeekOrigin::kStart) != 0) {
    return Fail(Status::kReadCompressedFailed);
  }
  FPackedSize = static_cast<std::uint64_t>(size);
  // The whole file when it is small; else a first piece, which holds any
  // header: 2 + 2 + 4 + 1 + 255 + 2 bytes, then at most 65,535 records of
  // 4 bytes.
  static_assert(266 + 65535 * 4 <= kLoadPiece);
  const bool whole = FPackedSize <= kLoadPiece;
  const std::uint64_t first = whole ? FPackedSize : kLoadPiece;
  FInputBuffer = std::make_unique_for_overwrite<std::uint8_t[]>(whole ? FPackedSize + 1
                                                                      : kLoadPiece + kCarryRoom);
  if (platform::Read(FInputHandle, FInputBuffer.get(), first) != static_cast<std::int64_t>(first)) {
    return Fail(Status::kReadCompressedFailed);
  }
  FCodeTable = std::make_unique<TCodeEntry[]>(256);

  // Every field is checked against the loaded bytes in reading order; the
  // version keeps its place among them.
  FieldReader in(FInputBuffer.get(), first);
  if (!in.Has(2)) return Fail(Status::kBadHeader);
  FHeaderSize = in.U16();
  if (!in.Has(2)) return Fail(Status::kBadHeader);
  if (in.U16() < hfm::format::kVersion) return Fail(Status::kBadVersion);
  if (!in.Has(4)) return Fail(Status::kBadHeader);
  FOriginalSize = in.U32();
  if (!in.Has(1)) return Fail(Status::kBadHeader);
  const std::uint8_t name_length = in.U8();
  if (!in.Has(name_length)) return Fail(Status::kBadHeader);
  in.Skip(name_length);
  if (!in.Has(2)) return Fail(Status::kBadHeader);
  FSymbolCount = in.U16();
  for (int record = 0; record < FSymbolCount; ++record) {
    if (!in.Has(3)) return Fail(Status::kBadHeader);
    const std::uint8_t symbol = in.U8();
    const std::uint8_t length = in.U8();
    std::uint16_t code = static_cast<std::uint16_t>(in.U8() << 8);
    if (length >= 9) {
      if (!in.Has(1)) return Fail(Status::kBadHeader);
      code |= in.U8();
    }
    // A later record for the same value replaces an earlier one.
    FCodeTable[symbol].Code = code;
    FCodeTable[symbol].Length = length;
  }
  FStatus = 0;
  FMessage.clear();
  return true;
}

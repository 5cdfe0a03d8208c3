// SPDX-License-Identifier: MIT
#include "codec/format/header.h"

#include <cstring>

using hfm::Status;

namespace {

// Reads header fields in order and refuses to step past the loaded bytes.
class FieldReader {
 public:
  FieldReader(const std::uint8_t* data, std::uint64_t size) : data_(data), size_(size) {}

  // Compared by subtraction, so that a large `count` cannot wrap a sum. This holds only while at_
  // stays within size_, so every read or Skip needs a Has for its bytes first.
  bool Has(std::uint64_t count) const { return size_ - at_ >= count; }
  std::uint8_t U8() { return data_[at_++]; }
  std::uint16_t U16() {
    const auto value = static_cast<std::uint16_t>(data_[at_] | data_[at_ + 1] << 8);
    at_ += 2;
    return value;
  }
  std::uint32_t U32() {
    // A statement of its own, so that the low half is read before the second U16 moves on.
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
    // These four bytes settle the refusal; more input would not change it.
    needed = 4;
    return Status::kBadVersion;
  }
  if (!in.Has(4)) return Status::kBadHeader;
  header.original_size = in.U32();
  if (!in.Has(1)) return Status::kBadHeader;
  const std::uint8_t name_length = in.U8();
  // Added before the check, so that a failure already asks for the name too: 16 bytes for a name
  // of 5.
  needed += name_length;
  if (!in.Has(name_length)) return Status::kBadHeader;
  header.name = std::string_view(reinterpret_cast<const char*>(in.here()), name_length);
  in.Skip(name_length);
  if (!in.Has(2)) return Status::kBadHeader;
  header.symbol_count = in.U16();
  // With a name of 5 bytes and two records this gives 11 + 5 + 6 = 22, or 23 once one of them
  // turns out to have a code of 9 bits or more.
  needed += 3 * std::size_t{header.symbol_count};
  for (int record = 0; record < header.symbol_count; ++record) {
    if (!in.Has(3)) return Status::kBadHeader;
    const std::uint8_t symbol = in.U8();
    const std::uint8_t length = in.U8();
    // The code is left-aligned, so up to 8 bits fit in its high byte and the record leaves out the
    // low one, which stays zero here.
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

// Collects the values that have a code, then compares the codes in pairs. A table without codes
// passes, so IsCanonicalHeader tests the symbol count itself.
bool IsPrefixCode(const std::array<TCodeEntry, 256>& table) {
  int values[256];
  int count = 0;
  for (int v = 0; v < 256; ++v) {
    const TCodeEntry& entry = table[v];
    if (entry.Length == 0) continue;
    const unsigned length = entry.Length;
    if (length > 16) return false;
    // A code of 3 bits may use only the top three: 0xFFFF >> 3 is 0x1FFF, and a bit set in that
    // range is a stray one.
    if (length < 16 && (entry.Code & (0xFFFFu >> length)) != 0) return false;
    values[count++] = v;
  }
  // The pair test below has nothing to compare for a lone code and would let through any, so its
  // one accepted form is tested here.
  if (count == 1) {
    const TCodeEntry& lone = table[values[0]];
    return lone.Length == 1 && lone.Code == 0;
  }
  for (int i = 0; i < count; ++i) {
    for (int j = 0; j < count; ++j) {
      const TCodeEntry& shorter = table[values[i]];
      const TCodeEntry& longer = table[values[j]];
      // Equal lengths are not skipped, so two values that share the same code are caught as well.
      if (i == j || shorter.Length > longer.Length) continue;
      // Leaves just the shorter code's bits of both. For 10 (0x8000) and 101 (0xA000), `drop` is
      // 14 and both shift to 2: the first is a prefix of the second, and the table is refused.
      const unsigned drop = 16u - shorter.Length;
      if ((shorter.Code >> drop) == (longer.Code >> drop)) return false;
    }
  }
  return true;
}

bool RecordsAscend(std::span<const std::uint8_t> bytes, std::size_t records_begin,
                   std::uint16_t symbol_count) {
  // Below every byte value, so that a first record for value 0 passes.
  int previous = -1;
  std::size_t at = records_begin;
  for (int record = 0; record < symbol_count; ++record) {
    if (bytes[at] <= previous) return false;
    previous = bytes[at];
    // The stride follows the record's own length field: value, length and one code byte, plus a
    // second code byte from 9 bits on.
    at += bytes[at + 1] >= 9 ? 4 : 3;
  }
  return true;
}

// Tests the fields in the order they are stored. Each early `true` means that the bytes end before
// the next field, with nothing against the header so far.
bool MayStartCanonicalHeader(std::span<const std::uint8_t> bytes) {
  const auto u16 = [&bytes](std::size_t at) {
    return static_cast<std::size_t>(bytes[at] | bytes[at + 1] << 8);
  };
  const std::size_t size = bytes.size();
  // One record at least: 11 bytes and 3.
  if (size < 2) return true;
  const std::size_t header_size = u16(0);
  if (header_size < 14 || header_size > format::kMaxHeaderSize) return false;
  if (size < 4) return true;
  if (u16(2) < format::kVersion) return false;
  if (size < 8) return true;
  if ((bytes[4] | bytes[5] | bytes[6] | bytes[7]) == 0) return false;
  if (size < 9) return true;
  const std::size_t records_begin = 9 + std::size_t{bytes[8]} + 2;
  if (records_begin + 3 > header_size) return false;
  if (size < records_begin) return true;
  const std::size_t count = u16(records_begin - 2);
  // Records take 3 or 4 bytes each, which bounds HeaderSize from both sides: with an empty name
  // and two records it must lie between 11 + 6 = 17 and 11 + 8 = 19.
  if (count == 0 || count > 256 || records_begin + 3 * count > header_size ||
      records_begin + 4 * count < header_size) {
    return false;
  }
  int previous = -1;
  // A record is judged as soon as its value and length are there, even if its code bytes are not.
  // The walk stops at `header_size`, because the bytes after it belong to the stream.
  for (std::size_t at = records_begin; at + 2 <= size && at < header_size;) {
    const unsigned length = bytes[at + 1];
    if (bytes[at] <= previous || length == 0 || length > 16) return false;
    previous = bytes[at];
    at += length >= 9 ? 4 : 3;
  }
  return true;
}

bool IsCanonicalHeader(std::span<const std::uint8_t> bytes, const ParsedHeader& parsed) {
  const HeaderInfo& header = parsed.header;
  // The status comes first: only a complete parse ensures that the records RecordsAscend walks lie
  // within `bytes`. That walk also rules out repeated values, which the table cannot show since it
  // keeps the last record alone.
  return parsed.status == Status::kOk && parsed.needed == header.header_size &&
         header.symbol_count != 0 && header.original_size != 0 &&
         RecordsAscend(bytes, 9 + header.name.size() + 2, header.symbol_count) &&
         IsPrefixCode(header.code_table);
}

std::uint16_t WriteHeader(std::uint8_t* image, std::uint32_t original_size, std::string_view name,
                          const TCodeEntry* table, std::uint16_t symbol_count,
                          std::uint16_t version) {
  PutU16(image + 2, version);
  for (int i = 0; i < 4; ++i) image[4 + i] = static_cast<std::uint8_t>(original_size >> (8 * i));
  // Cut before the length is stored, as that field is a single byte.
  name = name.substr(0, format::kMaxNameLength);
  image[8] = static_cast<std::uint8_t>(name.size());
  std::memcpy(image + 9, name.data(), name.size());
  std::size_t at = 9 + name.size();

  PutU16(image + at, symbol_count);
  at += 2;
  for (int v = 0; v < 256; ++v) {
    const TCodeEntry& entry = table[v];
    if (entry.Count == 0) continue;
    image[at++] = static_cast<std::uint8_t>(v);
    image[at++] = entry.Length;
    image[at++] = static_cast<std::uint8_t>(entry.Code >> 8);
    // The same limit of 9 as in ParseFields; the two must agree, or each later record would be
    // read from the wrong place.
    if (entry.Length >= 9) image[at++] = static_cast<std::uint8_t>(entry.Code);
  }
  const auto size = static_cast<std::uint16_t>(at);
  // The size is the first field but is known only once the records are laid. Its maximum, 1290,
  // fits the 16 bits.
  PutU16(image, size);
  return size;
}

std::string format::StoredName(const std::string& path) {
  // This platform's separator; a Windows build would look for '\\'.
  const std::size_t slash = path.rfind('/');
  // For a path that ends in '/', `start` equals the path's size, and substr then gives an empty
  // name instead of throwing.
  const std::size_t start = slash == std::string::npos ? 0 : slash + 1;
  return path.substr(start, kMaxNameLength);
}

}  // namespace hfm

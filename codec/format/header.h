// SPDX-License-Identifier: MIT
// The header of a ".hfm" file (codec/FORMAT.md): its constants, and how it
// is laid into memory and parsed out of it. No file, no allocation: the only
// code that knows the header's offsets.
#ifndef ZEP_CODEC_FORMAT_HEADER_H_
#define ZEP_CODEC_FORMAT_HEADER_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "codec/format/code_table.h"
#include "codec/status.h"

namespace hfm {
namespace format {

inline constexpr std::uint16_t kVersion = 16;
// The version of a checked member: one that ends with its integrity trailer
// (format/trailer.h), which a reader then requires. Classic readers read
// every version from 16 up alike.
inline constexpr std::uint16_t kCheckedVersion = 17;
// 2 + 2 + 4 + 1 + 255 name bytes + 2 + 256 records of 4 bytes.
inline constexpr std::size_t kMaxHeaderSize = 1290;
inline constexpr std::size_t kMaxNameLength = 255;

// The name stored in the header: the part of `path` after its last '/', cut
// to 255 bytes.
std::string StoredName(const std::string& path);

}  // namespace format

// The fields of a header, as stored: nothing is checked against the rest of
// the file (`header_size` may point anywhere).
struct HeaderInfo {
  std::uint16_t header_size = 0;  // where the stream starts
  std::uint16_t version = 0;
  std::uint32_t original_size = 0;
  std::string_view name;  // points into the parsed bytes
  std::uint16_t symbol_count = 0;
  // Code and Length from the records, 0 for a value without one (a later
  // record for a value replaces an earlier one); Count is 0.
  std::array<TCodeEntry, 256> code_table{};
};

// The most bytes a header can take: its fixed fields, a name of 255 bytes
// and 65,535 records of 4 bytes.
inline constexpr std::size_t kMaxParsedHeaderSize = 266 + 65535 * 4;

struct ParsedHeader {
  // kOk, kBadVersion (a version below 16, judged once its bytes are there) or
  // kBadHeader (the bytes end before the last record does).
  Status status = Status::kOk;
  // kOk: the bytes the fields and records take. kBadHeader: a lower bound
  // on the bytes needed, above those given and at most kMaxParsedHeaderSize;
  // parse again with at least as many. kBadVersion: 4.
  std::size_t needed = 0;
  HeaderInfo header;  // complete only when status is kOk
};

// Parses the header at the start of `bytes`, which may hold more (the
// stream) or fewer (a first read) bytes than the header.
ParsedHeader ParseHeader(std::span<const std::uint8_t> bytes);

// Whether the parsed header is one this program writes: records in
// strictly ascending byte values, ending at HeaderSize, whose codes form a
// prefix code of lengths 1 to 16 without stray bits (a lone value: the
// 1-bit code 0), and data to restore. `bytes` are those parsed.
bool IsCanonicalHeader(std::span<const std::uint8_t> bytes, const ParsedHeader& parsed);

// Whether `bytes`, the start of a header perhaps cut short, may yet be one
// that this program writes: false once the fields they hold already rule
// it out (a HeaderSize out of range, a version below 16, no data, too few
// or too many records for HeaderSize, records out of order or of lengths
// outside 1-16).
bool MayStartCanonicalHeader(std::span<const std::uint8_t> bytes);

// Whether the records of `table` with a Length form such a prefix code.
bool IsPrefixCode(const std::array<TCodeEntry, 256>& table);

// Whether the `symbol_count` records from `records_begin` on name strictly
// ascending byte values. REQUIRES: they lie within `bytes`.
bool RecordsAscend(std::span<const std::uint8_t> bytes, std::size_t records_begin,
                   std::uint16_t symbol_count);

// Lays the header of a file restoring `original_size` bytes at `image`: the
// version, the name (cut to kMaxNameLength bytes), then a record for each
// value with a nonzero Count in `table`, in ascending order. Returns its
// size. REQUIRES: `image` holds kMaxHeaderSize bytes; `symbol_count` is the
// number of values with a nonzero Count.
std::uint16_t WriteHeader(std::uint8_t* image, std::uint32_t original_size, std::string_view name,
                          const TCodeEntry* table, std::uint16_t symbol_count,
                          std::uint16_t version = format::kVersion);

}  // namespace hfm

#endif  // ZEP_CODEC_FORMAT_HEADER_H_

// SPDX-License-Identifier: MIT
// Parsing of a ".hfm" header from bytes in memory (codec/FORMAT.md): no file,
// no allocation. THuffman::ReadHeader runs it on the file's first piece.
#ifndef ZEP_CODEC_HEADER_H_
#define ZEP_CODEC_HEADER_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "codec/huffman_types.h"
#include "codec/status.h"

namespace hfm {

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

}  // namespace hfm

#endif  // ZEP_CODEC_HEADER_H_

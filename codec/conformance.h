// SPDX-License-Identifier: MIT
// The strict check of `hfm -t`: what a ".hfm" file's header says, and
// whether a file that decompressed is exactly as this program writes it
// (codec/FORMAT.md), from what the decompression read: no second decoding.
#ifndef ZEP_CODEC_CONFORMANCE_H_
#define ZEP_CODEC_CONFORMANCE_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "codec/format/code_table.h"
#include "codec/huffman.h"
#include "codec/status.h"

namespace hfm {

struct HeaderFacts {
  // kOk, or the status Decompress would give the header: kBadHeader for a
  // field or record past the bytes given, kBadVersion below version 16.
  // The fields below are filled only with kOk.
  Status status = Status::kOk;
  std::uint16_t header_size = 0;
  std::uint32_t original_size = 0;
  std::string name;
  std::uint16_t symbol_count = 0;
  std::uint64_t records_begin = 0;
  std::uint64_t records_end = 0;        // just after the symbol_count records
  bool ascending = true;                // each record's value above the one before
  std::array<TCodeEntry, 256> table{};  // Count 0; a later record replaces
};

// Reads the header from the first `size` bytes of a file with ParseHeader,
// the parser Decompress uses, and adds what the strict checks need.
HeaderFacts ReadHeaderFacts(const std::uint8_t* data, std::size_t size);

enum class StrictCheck {
  kOk,
  kSymbolCount,  // the records up to HeaderSize are not SymbolCount of them
  kHeaderSize,   // the records do not end at HeaderSize
  kRecordOrder,  // values not ascending, or one value twice
  kCodeTable,    // a length out of 1-16, bits past it, one code a prefix of
                 // another, or a lone value without the 1-bit code 0
  kStream,       // a member's header does not read
  kFileSize,     // the last member (HeaderSize + floor(B / 8) + 1 bytes, and
                 // a trailer) does not end the file
  kPadding,      // a bit after the last code is 1
  kStrayBits,    // a lone value's stream holds a 1 bit
};

struct StrictResult {
  StrictCheck check = StrictCheck::kOk;
  std::uint64_t expected = 0;  // for kSymbolCount, kHeaderSize, kFileSize
  std::uint64_t found = 0;
};

// A compressed file as `hfm -l` lists it: a member, or a split file whole.
struct ListedFile {
  std::uint64_t size = 0;  // its bytes: trailers, and a split file's block
  std::uint64_t original_size = 0;
  bool checked = false;  // a trailer matched each of its members
  std::string name;      // stored in its (first) header
};

// The files that the members a decompression read make up, in order.
std::vector<ListedFile> ListFiles(const std::vector<THuffman::Member>& members);

// Checks the members that a decompression read whole from a file of
// `file_size` bytes: each header against itself and each stream's padding,
// and, for a lone value, its stream's bits, then that the last member ends
// the file.
StrictResult CheckStrictly(const std::vector<THuffman::Member>& members, std::uint64_t file_size);

}  // namespace hfm

#endif  // ZEP_CODEC_CONFORMANCE_H_

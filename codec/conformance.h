// SPDX-License-Identifier: MIT
// The strict check of `hfm -t`: what a ".hfm" file's header says, read
// without decoding, and whether a file is exactly as this program writes it
// (codec/FORMAT.md). Pure functions over bytes in memory; Decompress does
// not use them.
#ifndef ZEP_CODEC_CONFORMANCE_H_
#define ZEP_CODEC_CONFORMANCE_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "codec/format/code_table.h"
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
  kStream,       // the stream does not restore OriginalSize bytes
  kFileSize,     // not HeaderSize + floor(B / 8) + 1 bytes
  kPadding,      // a bit after the last code is 1
};

struct StrictResult {
  StrictCheck check = StrictCheck::kOk;
  std::uint64_t expected = 0;  // for kSymbolCount, kHeaderSize, kFileSize
  std::uint64_t found = 0;
};

// Checks the whole `size` bytes of a file whose header reads (status kOk):
// the header against itself, then the stream's end against the file's end.
// Decodes the stream once, in place.
StrictResult CheckStrictly(const std::uint8_t* file, std::size_t size);

}  // namespace hfm

#endif  // ZEP_CODEC_CONFORMANCE_H_

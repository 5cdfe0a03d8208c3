// SPDX-License-Identifier: MIT
// Compression's two passes over an input held whole (under kPiecesFrom
// bytes): the first reads and counts it, the second packs its codes behind
// the header and writes the image. Larger inputs: passes_in_pieces.h.
#ifndef ZEP_CODEC_COMPRESS_PASSES_H_
#define ZEP_CODEC_COMPRESS_PASSES_H_

#include <cstdint>

#include "codec/format/code_table.h"
#include "codec/status.h"
#include "platform/file.h"

namespace hfm {

// What the second pass reads, packs and writes.
struct PackJob {
  platform::Handle input;   // read from its start, or from input_base
  platform::Handle output;  // written from its current position
  std::uint32_t original_size;
  std::uint16_t header_size;
  const TCodeEntry* table;   // the codes, and the counts of the first pass
  std::uint8_t* image;       // ImageSize(original_size) bytes, header laid
  const Observer& observer;  // told (original_size + bytes packed, 2 x size)
  // Receives the data hash of the bytes packed (format/trailer.h); null
  // when none is wanted.
  std::uint64_t* data_hash = nullptr;
  // A part of a larger input (passes_in_pieces.h only): the input offset
  // of its first byte, and the whole input's size, which must not change
  // (0: the part ends the input). Its member follows what the output holds.
  std::uint64_t input_base = 0;
  std::uint64_t input_size = 0;
};

// The sum of counts[v].Count x table[v].Length: the code bits that bytes so
// counted take.
std::uint64_t CodeBits(const TCodeEntry* counts, const TCodeEntry* table);

// Reads the `size` bytes of `input` from its current position into `held`
// (size + 1 bytes) and adds each value's occurrences to table[v].Count,
// telling `observer` (bytes read, 2 x size) after each kReadPiece.
Outcome CountWhole(platform::Handle input, std::uint32_t size, std::uint8_t* held,
                   TCodeEntry* table, const Observer& observer);

// Reads the input again and packs it behind the header, checking it against
// `held`, what the first pass read. A byte value without a code, an input
// that ends sooner or later, or packs into another number of bits ends with
// kInputChanged; reading nothing at all with kReadInputFailed. `packed_size`
// is the file's size, also after a failed write (the size it would have had).
Outcome PackWhole(const PackJob& job, std::uint8_t* held, std::uint64_t& packed_size);

}  // namespace hfm

#endif  // ZEP_CODEC_COMPRESS_PASSES_H_

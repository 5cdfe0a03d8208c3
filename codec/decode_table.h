// SPDX-License-Identifier: MIT
// Decompression's decoding loop, table-driven.
#ifndef ZEP_CODEC_DECODE_TABLE_H_
#define ZEP_CODEC_DECODE_TABLE_H_

#include <cstddef>
#include <cstdint>
#include <memory>

#include "codec/bitstream.h"
#include "codec/huffman.h"

namespace hfm {

// Same contract and same results as DecodeBitwise (restored bytes, count,
// left_tree) for every tree, stream and limit, from lookup tables built out
// of the tree; several bytes per lookup where codes are short. Reads no byte
// outside `stream`, stores none outside min(limit, 8 * stream_size) bytes.
// REQUIRES: `out` holds min(limit, 8 * stream_size) bytes.
DecodeResult DecodeByTable(const THuffNode* root, bool single_value,
                           const std::uint8_t* stream, std::size_t stream_size,
                           std::uint8_t* out, std::uint64_t limit);

// The same decoding, piece by piece: each Next restores the bytes that come
// next, into a buffer of the caller's choice. Together they restore exactly
// what DecodeByTable restores in one piece.
class TableDecoder {
 public:
  // The tree must outlive the decoder; so must `stream`, which is read in
  // place.
  TableDecoder(const THuffNode* root, bool single_value,
               const std::uint8_t* stream, std::size_t stream_size,
               std::uint64_t limit);
  ~TableDecoder();
  TableDecoder(const TableDecoder&) = delete;
  TableDecoder& operator=(const TableDecoder&) = delete;

  // Restores up to `room` bytes into `out` and returns their count; fewer
  // than `room` only once decoding has ended. Nothing after that.
  // REQUIRES: `out` holds `room` bytes.
  std::size_t Next(std::uint8_t* out, std::size_t room);

  // The stream or the limit is used up, or a bit led out of the tree.
  bool finished() const { return finished_; }
  bool left_tree() const { return left_tree_; }
  std::uint64_t restored() const { return restored_; }
  // No bit can lead out of the tree: decoding cannot fail part-way.
  bool cannot_fail() const;

 private:
  struct Tables;

  const std::uint8_t* stream_;
  std::size_t stream_size_;
  std::uint64_t capacity_;     // min(limit, 8 * stream_size)
  std::unique_ptr<Tables> tables_;
  std::uint64_t pos_ = 0;      // bit of the next code
  std::uint64_t restored_ = 0;
  bool finished_ = false;
  bool left_tree_ = false;
};

}  // namespace hfm

#endif  // ZEP_CODEC_DECODE_TABLE_H_

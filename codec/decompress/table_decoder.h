// SPDX-License-Identifier: MIT
// Decompression's decoding loop, table-driven.
// Internal to the codec (codec/README.md).
#ifndef ZEP_CODEC_DECOMPRESS_TABLE_DECODER_H_
#define ZEP_CODEC_DECOMPRESS_TABLE_DECODER_H_

#include <cstddef>
#include <cstdint>
#include <memory>

#include "codec/format/code_table.h"

namespace hfm {

// What a decoding in one piece yields: DecodeByTable, and DecodeBitwise
// (codec/reference/bitwise.h) that it must match.
struct DecodeResult {
  std::uint64_t restored;  // bytes stored in `out`
  bool left_tree;          // a bit led to a missing child (kTreeReadFailed)
};

// How decoding splits a stream into lanes decoded at once: the least lane,
// in stream bits (lanes from six of them on, so from 384 bytes of stream),
// and the bytes each lane but the first restores at most per round, in a
// room of the decoder's. Tests make both small to reach every case with
// short streams.
struct LaneShape {
  std::uint64_t least_span = 512;
  std::size_t lane_room = std::size_t{64} << 10;
};

// Same contract and same results as DecodeBitwise (restored bytes, count,
// left_tree) for every tree, stream and limit, from lookup tables built out
// of the tree; several bytes per lookup where codes are short. Reads no byte
// outside `stream`, stores none outside min(limit, 8 * stream_size) bytes.
// REQUIRES: `out` holds min(limit, 8 * stream_size) bytes.
DecodeResult DecodeByTable(const THuffNode* root, bool single_value, const std::uint8_t* stream,
                           std::size_t stream_size, std::uint8_t* out, std::uint64_t limit);
DecodeResult DecodeByTable(const THuffNode* root, bool single_value, const std::uint8_t* stream,
                           std::size_t stream_size, std::uint8_t* out, std::uint64_t limit,
                           const LaneShape& lanes);

// The same decoding, piece by piece: each Next restores the bytes that come
// next, into a buffer of the caller's choice. The stream itself may come in
// pieces too (Feed). Together they restore exactly what DecodeByTable
// restores in one piece.
class TableDecoder {
 public:
  // The whole stream at once. The tree must outlive the decoder; so must
  // `stream`, which is read in place.
  TableDecoder(const THuffNode* root, bool single_value, const std::uint8_t* stream,
               std::size_t stream_size, std::uint64_t limit, const LaneShape& lanes = {});
  // A stream of `stream_size` bytes that Feed gives in pieces.
  TableDecoder(const THuffNode* root, bool single_value, std::size_t stream_size,
               std::uint64_t limit, const LaneShape& lanes = {});
  // A stream of `stream_size` bytes under the tree of `model`, whose tables
  // it shares rather than build them again: for many streams under one
  // tree, each of about the size that `model` was made for. Only `model`'s
  // tables need to outlive it.
  TableDecoder(const TableDecoder& model, std::size_t stream_size, std::uint64_t limit,
               const LaneShape& lanes = {});
  ~TableDecoder();
  TableDecoder(const TableDecoder&) = delete;
  TableDecoder& operator=(const TableDecoder&) = delete;

  // The next piece of the stream: the unused() bytes of the piece before,
  // then the bytes that follow them; `last` when it reaches the stream's
  // end. Read in place until the next Feed.
  // REQUIRES: nothing fed yet, or starved().
  void Feed(const std::uint8_t* piece, std::size_t size, bool last);

  // Restores up to `room` bytes into `out` and returns their count; fewer
  // than `room` only once decoding has ended or the piece is used up.
  // Nothing after that, until the next Feed.
  // REQUIRES: `out` holds `room` bytes.
  std::size_t Next(std::uint8_t* out, std::size_t room);

  // The stream or the limit is used up, or a bit led out of the tree.
  bool finished() const { return finished_; }
  // Decoding goes on only with the next piece of the stream.
  bool starved() const { return starved_; }
  // The bytes at the end of the current piece from the first code not yet
  // decoded on: the next piece begins with them.
  std::size_t unused() const { return stream_size_ - static_cast<std::size_t>(pos_ >> 3); }
  // The bit of the current piece where the next code starts.
  std::uint64_t position() const { return pos_; }
  bool left_tree() const { return left_tree_; }
  std::uint64_t restored() const { return restored_; }

 private:
  struct Built;
  struct Tables;

  // With `built` the tables to share, or null to build them.
  TableDecoder(std::shared_ptr<const Built> built, const THuffNode* root, bool single_value,
               std::size_t stream_size, std::uint64_t limit, const LaneShape& lanes);

  const THuffNode* root_;
  bool single_value_;
  const std::uint8_t* stream_ = nullptr;  // the current piece
  std::size_t stream_size_ = 0;
  bool last_ = false;       // the piece reaches the stream's end
  std::uint64_t capacity_;  // min(limit, 8 * the whole stream's size)
  std::unique_ptr<Tables> tables_;
  std::uint64_t pos_ = 0;  // bit of the next code, in the piece
  std::uint64_t restored_ = 0;
  bool finished_ = false;
  bool starved_ = true;  // until the first Feed
  bool left_tree_ = false;
};

}  // namespace hfm

#endif  // ZEP_CODEC_DECOMPRESS_TABLE_DECODER_H_

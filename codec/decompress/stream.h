// SPDX-License-Identifier: MIT
// Decompression's file work: the compressed input read a piece at a time
// from member to member, each member's stream decoded and written as it
// comes, its trailer checked, never a file held whole. A long stream whose
// tree no bit can leave is decoded on every core (on_threads.h); any other
// by one TableDecoder.
#ifndef ZEP_CODEC_DECOMPRESS_STREAM_H_
#define ZEP_CODEC_DECOMPRESS_STREAM_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "codec/decompress/sizes.h"
#include "codec/format/code_table.h"
#include "codec/format/split.h"
#include "codec/status.h"
#include "platform/file.h"

namespace hfm {

// The compressed file or pipe, read from its start. A file is read where
// asked; a pipe once, as it comes: what was read past a member stays for
// the next.
class CompressedInput {
 public:
  explicit CompressedInput(platform::Handle input) : input_(input) {}
  CompressedInput(const CompressedInput&) = delete;
  CompressedInput& operator=(const CompressedInput&) = delete;

  // Loads the bytes from `at` on into data(): the file's rest when it is
  // small, else kLoadPiece bytes. A pipe gives what it holds once `want`
  // bytes (at most kLoadPiece) are there or it ended, so that a few bad
  // bytes are judged without waiting for more; it is never read again
  // before `at`. kReadCompressedFailed when a read fails.
  Outcome Load(std::uint64_t at, std::size_t want = kLoadPiece);

  std::uint8_t* data() { return buffer_.get(); }  // byte at() first
  std::size_t size() const { return filled_; }    // bytes loaded from at()
  std::uint64_t at() const { return base_; }
  // Whether the input's end is known: a file, or a pipe read to its end.
  bool size_known() const { return !pipe_ || exhausted(); }
  // The input's bytes from at() on, when size_known().
  std::uint64_t rest() const {
    return pipe_ ? filled_ : base_ < file_size_ ? file_size_ - base_ : 0;
  }
  // The input's size: a file's, or what a pipe gave.
  std::uint64_t total() const { return pipe_ ? read_ : file_size_; }

  // Reads on after the bytes loaded, `count` at `to` (inside data()'s room
  // of kLoadPiece + kCarryRoom bytes); false after a failure, errno set.
  // Only a pipe may end before `count`: `got` then falls short.
  bool ReadOn(std::uint8_t* to, std::size_t count, std::size_t& got);
  // Reads `count` bytes of a file from byte `at` on, wherever the reading
  // stands and leaving it there: for several threads at once. False after a
  // failure or a short read, errno set; a pipe is never read so.
  bool ReadAt(std::uint8_t* to, std::size_t count, std::uint64_t at) const;
  // Tells where data() stands after the caller moved bytes in it: byte
  // `at` first, `size` bytes.
  void Keep(std::uint64_t at, std::size_t size) {
    base_ = at;
    filled_ = size;
  }
  // A pipe's bytes from `at` on that the caller read elsewhere: the next
  // reads give them first. data() is then empty.
  void Hold(std::uint64_t at, std::vector<std::uint8_t> bytes) {
    base_ = at;
    filled_ = 0;
    held_ = std::move(bytes);
    held_at_ = 0;
  }

 private:
  Outcome Start();
  // Reads what the pipe gives at once, the held bytes first, into `to`;
  // `got` 0 at its end.
  bool ReadAvailable(std::uint8_t* to, std::size_t count, std::size_t& got);

  platform::Handle input_;
  bool started_ = false;
  bool pipe_ = false;
  bool ended_ = false;  // a pipe's end was read
  // A pipe's end was read, and the bytes held were given.
  bool exhausted() const { return ended_ && held_at_ == held_.size(); }
  std::uint64_t file_size_ = 0;
  std::uint64_t read_ = 0;  // a pipe's bytes read so far
  std::unique_ptr<std::uint8_t[]> buffer_;
  std::size_t room_ = 0;
  std::uint64_t base_ = 0;
  std::size_t filled_ = 0;
  std::vector<std::uint8_t> held_;  // read before, given before the pipe's next
  std::size_t held_at_ = 0;
};

// What DecodeStream decodes, from where to where.
struct StreamJob {
  platform::Handle output;  // receives the restored bytes in order
  const THuffNode* root;    // the decoding tree (decode_tree.h)
  bool single_value;
  std::uint16_t header_size;
  std::uint32_t original_size;
  const Observer& observer;  // told (bytes restored, original_size)
  unsigned threads = 0;      // asked for, as WorkerCount takes it
  // A descriptor the caller gave (THuffman::SetOutputDescriptor), never cut:
  // what was written before a failure stays, as on a pipe.
  bool given_output = false;
  bool sparse = false;  // zero blocks left as holes (platform::WriteSparse)
};

// How a member's stream ended.
struct StreamEnd {
  std::uint64_t restored = 0;
  // With original_size bytes restored: the stream bits their codes took,
  // and the data hash of those bytes (format/trailer.h).
  std::uint64_t end_bit = 0;
  std::uint64_t data_hash = 0;
};

// Decodes the stream of the member whose header `input` holds at data()
// and writes the restored bytes, up to original_size; the input is then
// read past the stream. A bit that leaves the tree (kTreeReadFailed) or an
// input that cannot be read (kReadCompressedFailed) fails. kOk also when the
// stream ran out: `end.restored` then falls short.
Outcome DecodeStream(const StreamJob& job, CompressedInput& input, StreamEnd& end);

// What a member's header said, for its trailer.
struct MemberFacts {
  std::uint64_t start = 0;  // its first byte in the input
  std::uint16_t header_size = 0;
  std::uint32_t original_size = 0;
  std::uint64_t header_hash = 0;
  bool checked = false;  // its version, 17, says that its trailer ends it
  // A part of a split file: where it stands, moved past it once it closed.
  SplitPosition* split = nullptr;
};

// How a member ended, and what follows it.
struct MemberEnd {
  std::uint64_t end = 0;       // its last byte's successor, past its trailer
  bool checked = false;        // its trailer matched
  bool last_part = false;      // the last part of its split file
  std::uint8_t last_byte = 0;  // its stream's last byte
  std::uint64_t next = 0;      // the next member's first byte, or a leading block's; 0 for none
};

// After a member decoded whole: checks its trailer, if it has one, and
// looks for the next member. kDamaged when the trailer does not match, is
// cut short, or lies elsewhere than where the stream ends; when a checked
// member or a part has none; when a part is not the next of its split file
// or its file ends before its last part. After a checked member or a last
// part, what follows is a header this program writes, a leading block or
// nothing, else kDamaged; after another, other bytes are read to the
// input's end and ignored.
Outcome CloseMember(CompressedInput& input, const MemberFacts& member, const StreamEnd& end,
                    MemberEnd& closed);

}  // namespace hfm

#endif  // ZEP_CODEC_DECOMPRESS_STREAM_H_

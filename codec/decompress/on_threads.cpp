// SPDX-License-Identifier: MIT
// The caller's thread stitches the segments in order and writes their bytes.
// From a pipe, the decoding threads read the stream a segment at a time and
// take the segments in order as they are read, and the caller decodes or
// reads too rather than wait; from a file, each thread takes the next
// segment and reads it where it lies, then decodes it. A ring of a few
// segments bounds memory: a segment is read again only once the true
// decoding has left it.
#include "codec/decompress/on_threads.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

#include "codec/decompress/decode_tree.h"
#include "codec/decompress/sizes.h"
#include "codec/decompress/table_decoder.h"
#include "codec/io/page_advice.h"
#include "codec/io/workers.h"

namespace hfm {
namespace {

// Below this much stream, or this many restored bytes, the threads' start
// and the segments' head starts cost more than the second core saves.
constexpr std::uint64_t kSegmentsFrom = std::uint64_t{4} << 20;
// What a segment restores, about: a write's worth. The ring's segments, stream
// and bytes, then stay within a few MiB that the caches keep: segments twice
// as long took up to 60% longer (random bytes; text 6-14%, skewed data no
// longer), and half as long cost more in starts than they saved.
constexpr std::uint64_t kSegmentOutput = std::uint64_t{512} << 10;
constexpr std::size_t kMinPiece = std::size_t{64} << 10;
constexpr std::size_t kMaxPiece = std::size_t{1} << 20;
// Code ends noted at the start of each segment; codes of a Huffman tree
// usually fall in step within a few dozen.
constexpr std::size_t kSegmentMarks = 256;
// The true decoding's bytes from a segment's start to where it meets the segment:
// they go just before the segment's own, so that one write takes both.
constexpr std::size_t kMeetRoom = 4096;

constexpr std::size_t kHugePage = std::size_t{2} << 20;
constexpr std::align_val_t kHugePageAlignment{kHugePage};

struct AlignedDelete {
  void operator()(std::uint8_t* block) const { ::operator delete(block, kHugePageAlignment); }
};

struct Segment {
  enum class State { kFree, kLoaded, kTaken, kDone };

  std::uint64_t index = 0;
  std::uint64_t offset = 0;  // the stream byte of in[0]
  // The segment's stream bytes, with room before them for the bytes of a code
  // that the segment before cut.
  std::uint8_t* input = nullptr;
  const std::uint8_t* in = nullptr;
  std::size_t size = 0;
  bool last = false;
  // Its restored bytes, behind room for the true decoding's.
  std::uint8_t* output = nullptr;
  std::size_t restored = 0;
  std::unique_ptr<TableDecoder> decoder;
  // Where its first codes end, in bits from in[0].
  std::array<std::uint64_t, kSegmentMarks> marks;
  std::size_t mark_count = 0;
  State state = State::kFree;
  std::exception_ptr error;

  std::uint8_t* out() { return output + kMeetRoom; }
};

class SegmentDecoding {
 public:
  SegmentDecoding(const THuffNode* root, std::uint64_t stream_size, std::uint64_t limit,
                  const std::uint8_t* first, std::size_t first_size, const SegmentIo& io,
                  const SegmentLayout& layout)
      : root_(root),
        stream_size_(stream_size),
        size_known_(layout.size_known),
        // A decoder told at least `limit` bytes of stream is bounded by the
        // limit alone.
        decoder_bound_(layout.size_known ? stream_size : std::max(stream_size, limit)),
        limit_(limit),
        first_(first),
        first_size_(first_size),
        io_(io),
        parallel_reads_(layout.size_known && static_cast<bool>(io.read_at)),
        threads_wanted_(layout.threads) {
    // Segments of about kSegmentOutput restored bytes at the stream's rate (the
    // header's size, which may lie: the segments' room bounds what it costs).
    const double rate =
        stream_size == 0 ? 1.0 : static_cast<double>(limit) / static_cast<double>(stream_size);
    piece_ = layout.piece != 0
                 ? layout.piece
                 : static_cast<std::size_t>(std::clamp<double>(
                       static_cast<double>(kSegmentOutput) / std::max(rate, 1e-9),
                       static_cast<double>(kMinPiece), static_cast<double>(kMaxPiece)));
    const std::uint64_t most = std::uint64_t{8} * piece_;
    capacity_ =
        layout.capacity != 0
            ? layout.capacity
            : static_cast<std::size_t>(std::min<double>(
                  static_cast<double>(most), static_cast<double>(piece_) * rate * 1.125 + 65536.0));
    const std::uint64_t after_first = stream_size - first_size;
    const std::uint64_t segments = 1 + (after_first + piece_ - 1) / piece_;
    segment_count_ = size_known_ ? segments : kNone;
    // No more threads than segments for them (a pipe's as estimated): the
    // caller decodes the first.
    threads_wanted_ = static_cast<unsigned>(std::min<std::uint64_t>(threads_wanted_, segments - 1));
    // The segment the true decoding is in, one for each thread and one for the
    // caller to decode, and one read ahead of them. A second one read ahead
    // gained nothing measurable and cost a segment's memory (about 1 MB).
    segments_.resize(threads_wanted_ + 3);
  }

  ~SegmentDecoding() { StopThreads(); }

  SegmentDecoding(const SegmentDecoding&) = delete;
  SegmentDecoding& operator=(const SegmentDecoding&) = delete;

  SegmentResult Run() {
    scratch_ = std::make_unique_for_overwrite<std::uint8_t[]>(kWriteChunk);
    // The segments' buffers in one block on huge pages: thousands of page
    // faults fewer, which cost as much as a few segments' decoding.
    const std::size_t input_size = kCarryRoom + piece_;
    const std::size_t segment_size = input_size + kMeetRoom + capacity_;
    const std::size_t size =
        (segments_.size() * segment_size + kHugePage - 1) / kHugePage * kHugePage;
    buffers_.reset(static_cast<std::uint8_t*>(::operator new(size, kHugePageAlignment)));
    AdviseHugePages(buffers_.get(), size);
    for (std::size_t l = 0; l < segments_.size(); ++l) {
      segments_[l].input = buffers_.get() + l * segment_size;
      segments_[l].output = segments_[l].input + input_size;
    }
    // Tables built once for every segment, rather than a segment's worth of
    // memory touched anew for each.
    model_ =
        std::make_unique<TableDecoder>(root_, false, decoder_bound_, limit_ + kSegmentMarks + 1);
    LoadFirst();
    StartThreads();
    if (parallel_reads_) DecodeFirst();
    for (std::uint64_t i = 0; i < segment_count_.load(); ++i) {
      Segment* const segment_read = Wait(i);
      if (segment_read == nullptr) {
        if (read_exception_) std::rethrow_exception(read_exception_);
        return {SegmentOutcome::kReadFailed, total_};
      }
      Segment& segment = *segment_read;
      if (segment.error) std::rethrow_exception(segment.error);
      const Step step = i == 0 ? Begin(segment) : Join(segment);
      if (step == Step::kStopped) return {SegmentOutcome::kStopped, total_};
      if (step == Step::kEnded) break;
    }
    // The last segment may have held only the start of its bytes.
    if (!Drain()) return {SegmentOutcome::kStopped, total_};
    StopThreads();
    GiveRest();
    return {SegmentOutcome::kDecoded, total_, truth_offset_ * 8 + truth_->position(),
            truth_offset_};
  }

 private:
  enum class Step { kOn, kEnded, kStopped };

  // The true decoding's piece, then the segments read after it, up to a
  // read that failed. REQUIRES: the threads stopped.
  void GiveRest() {
    if (!io_.rest) return;
    io_.rest(truth_piece_, static_cast<std::size_t>(truth_end_ - truth_piece_));
    const std::uint64_t end = std::min(loaded_, failed_read_);
    for (std::uint64_t index = truth_segment_ + 1; index < end; ++index) {
      const Segment& segment = At(index);
      io_.rest(segment.in, segment.size);
    }
  }
  static constexpr std::uint64_t kNone = UINT64_MAX;

  Segment& At(std::uint64_t index) { return segments_[index % segments_.size()]; }

  void LoadFirst() {
    Segment& segment = At(0);
    segment.index = 0;
    segment.offset = 0;
    segment.in = first_;
    segment.size = first_size_;
    segment.last = size_known_ && first_size_ == stream_size_;
    if (!parallel_reads_) {
      Publish(segment);
      return;
    }
    // Taken by the caller, which decodes it once the threads run: they
    // read and decode the next ones meanwhile.
    segment.error = nullptr;
    segment.decoder.reset();
    segment.state = Segment::State::kTaken;
    loaded_ = 1;
    taken_ = 1;
  }

  void DecodeFirst() {
    Decode(At(0));
    const std::lock_guard<std::mutex> lock(mutex_);
    At(0).state = Segment::State::kDone;
  }

  // Where segment `index` (from 1) lies in the stream, its room ready.
  void Place(Segment& segment, std::uint64_t index) {
    segment.index = index;
    segment.offset = first_size_ + (index - 1) * piece_;
    segment.in = segment.input + kCarryRoom;
    segment.size = size_known_ ? static_cast<std::size_t>(
                                     std::min<std::uint64_t>(piece_, stream_size_ - segment.offset))
                               : piece_;
    segment.error = nullptr;
    segment.decoder.reset();
  }

  // Takes the next segment, if the ring has room for it, then reads it
  // where it lies in the file and decodes it: several threads at once.
  // False when it did not. None is taken after a read that failed.
  // Pre and post: `lock` holds mutex_; it is released meanwhile.
  bool ReadAndDecodeNext(std::unique_lock<std::mutex>& lock) {
    if (taken_ == segment_count_.load() || failed_read_ != kNone ||
        At(taken_).state != Segment::State::kFree) {
      return false;
    }
    const std::uint64_t index = taken_++;
    Segment& segment = At(index);
    segment.state = Segment::State::kTaken;
    lock.unlock();
    Place(segment, index);
    segment.last = segment.offset + segment.size == stream_size_;
    bool read = false;
    std::exception_ptr error;
    try {
      read = io_.read_at(segment.input + kCarryRoom, segment.size, segment.offset);
    } catch (...) {
      error = std::current_exception();
    }
    if (read) Decode(segment);
    lock.lock();
    if (read) {
      segment.state = Segment::State::kDone;
    } else if (index < failed_read_) {
      failed_read_ = index;
      read_exception_ = error;
    }
    done_.notify_all();
    return true;
  }

  // Reads the next segment, if the ring has room for it and no other thread is
  // reading: the reads stay in order, one at a time, and none follows a
  // failed one. Whichever thread has nothing better to do reads, so that
  // the caller's writes and the reads go on at once. False when it did not.
  // Pre and post: `lock` holds mutex_; it is released during the read.
  bool LoadNext(std::unique_lock<std::mutex>& lock) {
    if (reading_ || loaded_ == segment_count_.load() || failed_read_ != kNone ||
        At(loaded_).state != Segment::State::kFree) {
      return false;
    }
    reading_ = true;
    const std::uint64_t index = loaded_;
    Segment& segment = At(index);
    lock.unlock();
    Place(segment, index);
    bool read = false;
    std::exception_ptr error;
    try {
      std::size_t got = segment.size;
      read = io_.read(segment.input + kCarryRoom, got);
      segment.last =
          size_known_ ? segment.offset + segment.size == stream_size_ : got < segment.size;
      segment.size = got;
    } catch (...) {
      error = std::current_exception();
    }
    lock.lock();
    reading_ = false;
    // A stream of unknown size ends with the segment that came short.
    if (read && segment.last) segment_count_.store(index + 1);
    if (read) {
      segment.state = Segment::State::kLoaded;
      ++loaded_;
      work_.notify_one();
    } else {
      failed_read_ = index;
      read_exception_ = error;
    }
    done_.notify_all();
    return true;
  }

  void Publish(Segment& segment) {
    segment.error = nullptr;
    segment.decoder.reset();
    const std::lock_guard<std::mutex> lock(mutex_);
    segment.state = Segment::State::kLoaded;
    ++loaded_;
    work_.notify_one();
  }

  // Segment `index` decoded; null when its read failed. The caller decodes it
  // itself when no thread took it yet; while a thread decodes it, the
  // caller decodes a segment read ahead rather than wait, if another one is
  // left for the thread that ends first, or else reads one. So the caller's
  // core decodes between its writes, and the threads' cores are not left
  // idle by its taking their next segment.
  Segment* Wait(std::uint64_t index) {
    Segment& segment = At(index);
    std::unique_lock<std::mutex> lock(mutex_);
    while (segment.state != Segment::State::kDone) {
      if (failed_read_ <= index) return nullptr;
      if (parallel_reads_) {
        // The segment waited for when no thread took it yet; another only
        // while no thread is idle to take it, as decoding it delays the
        // writes of those before it.
        if ((taken_ == index || idle_ == 0) && ReadAndDecodeNext(lock)) continue;
        done_.wait(lock);
        continue;
      }
      if ((taken_ == index && loaded_ > index) || loaded_ - taken_ >= 2) {
        DecodeNext(lock);
        continue;
      }
      if (LoadNext(lock)) continue;
      done_.wait(lock);
    }
    return &segment;
  }

  void Release(std::uint64_t index) {
    Segment& segment = At(index);
    segment.decoder.reset();
    const std::lock_guard<std::mutex> lock(mutex_);
    segment.state = Segment::State::kFree;
    work_.notify_one();  // room to read into
  }

  // Fewer threads when the system will not start more: the caller's
  // decodes what none takes.
  void StartThreads() {
    crew_.Start(threads_wanted_, [this](unsigned) { Work(); });
  }

  void StopThreads() {
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
    }
    work_.notify_all();
    crew_.Join();
  }

  // Reads the next segment whenever the ring has room for it, which leaves the
  // caller its writes; else decodes the segments read, in order. From a
  // file, takes, reads and decodes the next segment.
  void Work() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      if (stopping_) return;
      if (parallel_reads_) {
        if (ReadAndDecodeNext(lock)) continue;
        ++idle_;
        work_.wait(lock);
        --idle_;
        continue;
      }
      if (LoadNext(lock)) continue;
      if (taken_ == loaded_) {
        work_.wait(lock);
        continue;
      }
      DecodeNext(lock);
    }
  }

  // Decodes the next segment read that no thread took yet.
  // Pre and post: `lock` holds mutex_; it is released while decoding.
  void DecodeNext(std::unique_lock<std::mutex>& lock) {
    Segment& segment = At(taken_++);
    segment.state = Segment::State::kTaken;
    lock.unlock();
    Decode(segment);
    lock.lock();
    segment.state = Segment::State::kDone;
    done_.notify_all();
  }

  // The segment from its first bit, its first codes one at a time for the
  // marks (the first segment starts on a code: it needs none).
  void Decode(Segment& segment) noexcept {
    try {
      // Told the whole stream, which bounds what is left of it, and its
      // whole rate. Past the limit by the marks: the true decoding, which
      // stops at the limit, never finds a segment's decoder stopped before it.
      const std::uint64_t segment_limit = segment.index == 0 ? limit_ : limit_ + kSegmentMarks + 1;
      segment.decoder = std::make_unique<TableDecoder>(*model_, decoder_bound_, segment_limit);
      TableDecoder& decoder = *segment.decoder;
      decoder.Feed(segment.in, segment.size, segment.last);
      std::uint8_t* out = segment.out();
      std::size_t n = 0;
      segment.mark_count = 0;
      if (segment.index != 0) {
        while (segment.mark_count < kSegmentMarks && n < capacity_ &&
               decoder.Next(out + n, 1) == 1) {
          ++n;
          segment.marks[segment.mark_count++] = decoder.position();
        }
      }
      while (n < capacity_ && !decoder.finished() && !decoder.starved()) {
        n += decoder.Next(out + n, capacity_ - n);
      }
      segment.restored = n;
    } catch (...) {
      segment.error = std::current_exception();
    }
  }

  // Writes up to the limit; false when told to stop.
  bool Emit(const std::uint8_t* at, std::uint64_t count) {
    count = std::min(count, limit_ - total_);
    while (count != 0) {
      const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(count, kWriteChunk));
      if (!io_.write(at, n)) return false;
      total_ += n;
      at += n;
      count -= n;
      if (!io_.observe(total_)) return false;
    }
    return true;
  }

  bool Ended() const { return total_ == limit_ || truth_->finished(); }

  // The first segment is the true decoding.
  Step Begin(Segment& segment) {
    truth_ = std::move(segment.decoder);
    truth_segment_ = 0;
    truth_offset_ = 0;
    truth_piece_ = segment.in;
    truth_end_ = segment.in + segment.size;
    if (!Emit(segment.out(), segment.restored)) return Step::kStopped;
    return Ended() ? Step::kEnded : Step::kOn;
  }

  // The true decoding to the end of its piece; false when told to stop.
  bool Drain() {
    while (!truth_->finished() && !truth_->starved() && total_ < limit_) {
      const std::size_t room =
          static_cast<std::size_t>(std::min<std::uint64_t>(kWriteChunk, limit_ - total_));
      const std::size_t n = truth_->Next(scratch_.get(), room);
      if (!Emit(scratch_.get(), n)) return false;
    }
    return true;
  }

  // The true decoding to the end of its piece, the segment before `segment`, then
  // on into `segment` until it meets one of its marks.
  Step Join(Segment& segment) {
    if (!Drain()) return Step::kStopped;
    if (Ended()) return Step::kEnded;

    // The bytes of the code that the piece before cut, then the segment's.
    const std::size_t carry = truth_->unused();
    std::uint8_t* const piece = const_cast<std::uint8_t*>(segment.in) - carry;
    if (carry != 0) std::memcpy(piece, truth_end_ - carry, carry);
    truth_->Feed(piece, carry + segment.size, segment.last);
    truth_offset_ = segment.offset - carry;
    truth_piece_ = piece;
    truth_end_ = segment.in + segment.size;
    Release(truth_segment_);
    truth_segment_ = segment.index;

    // Code by code until a code of the true decoding ends where one of the
    // segment's ends, or past the marks.
    const std::uint64_t base = std::uint64_t{8} * carry;
    std::uint8_t* const met_bytes = scratch_.get();
    std::size_t m = 0;
    std::size_t k = 0;
    bool met = truth_->position() == base;  // the segment starts on a code
    std::size_t skip = 0;
    while (!met && k < segment.mark_count && m < kMeetRoom && total_ + m < limit_) {
      if (truth_->Next(met_bytes + m, 1) != 1) break;
      ++m;
      const std::uint64_t at = truth_->position();
      if (at <= base) continue;
      while (k < segment.mark_count && segment.marks[k] < at - base) ++k;
      if (k < segment.mark_count && segment.marks[k] == at - base) {
        met = true;
        skip = k + 1;
      }
    }
    // A segment that goes past the limit is left to the true decoding,
    // which stops at it: its place then tells where the last code ends.
    if (met && total_ + m + segment.restored - skip > limit_) met = false;
    if (!met) {
      // Never in step: the true decoding goes on through the segment.
      if (!Emit(met_bytes, m)) return Step::kStopped;
      return Ended() ? Step::kEnded : Step::kOn;
    }
    // From here on, the segment's codes are the true ones.
    std::uint8_t* const from =
        segment.out() + static_cast<std::ptrdiff_t>(skip) - static_cast<std::ptrdiff_t>(m);
    if (m != 0) std::memcpy(from, met_bytes, m);
    truth_ = std::move(segment.decoder);
    truth_offset_ = segment.offset;
    truth_piece_ = segment.in;
    if (!Emit(from, m + segment.restored - skip)) return Step::kStopped;
    return Ended() ? Step::kEnded : Step::kOn;
  }

  const THuffNode* root_;
  std::uint64_t stream_size_;
  bool size_known_;
  std::uint64_t decoder_bound_;
  std::uint64_t limit_;
  const std::uint8_t* first_;
  std::size_t first_size_;
  const SegmentIo& io_;
  const bool parallel_reads_;  // a file, each thread reading its own segments
  unsigned threads_wanted_;
  std::size_t piece_ = 0;
  std::size_t capacity_ = 0;
  std::atomic<std::uint64_t> segment_count_ = 0;  // kNone until a pipe ends

  std::vector<Segment> segments_;
  std::unique_ptr<std::uint8_t, AlignedDelete> buffers_;
  std::unique_ptr<std::uint8_t[]> scratch_;
  std::unique_ptr<TableDecoder> model_;  // whose tables the segments' decoders share
  std::uint64_t failed_read_ = kNone;    // the segment whose read failed
  std::exception_ptr read_exception_;    // what that read threw
  bool reading_ = false;
  std::uint64_t total_ = 0;  // bytes written
  // The true decoding, and the segment whose bytes it reads.
  std::unique_ptr<TableDecoder> truth_;
  std::uint64_t truth_segment_ = 0;
  std::uint64_t truth_offset_ = 0;             // the stream byte where its piece starts
  const std::uint8_t* truth_piece_ = nullptr;  // where its current piece starts
  const std::uint8_t* truth_end_ = nullptr;

  std::mutex mutex_;
  std::condition_variable work_;
  std::condition_variable done_;
  std::uint64_t loaded_ = 0;  // segments read, in order
  std::uint64_t taken_ = 0;   // segments a thread took, in order
  unsigned idle_ = 0;         // threads waiting for a segment to take
  bool stopping_ = false;
  Crew crew_;
};

}  // namespace

bool ThreadsPay(const THuffNode* root, bool single_value, std::uint64_t stream_size,
                std::uint64_t limit) {
  return !single_value && stream_size >= kSegmentsFrom && limit >= kSegmentsFrom &&
         NoBitLeaves(root);
}

SegmentResult DecodeOnThreads(const THuffNode* root, std::uint64_t stream_size, std::uint64_t limit,
                              const std::uint8_t* first, std::size_t first_size,
                              const SegmentIo& io, const SegmentLayout& layout) {
  SegmentDecoding decoding(root, stream_size, limit, first, first_size, io, layout);
  return decoding.Run();
}

}  // namespace hfm

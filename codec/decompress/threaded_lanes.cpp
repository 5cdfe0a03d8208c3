// SPDX-License-Identifier: MIT
// The caller's thread stitches the lanes in order and writes their bytes;
// the decoding threads read the stream a lane at a time and take the lanes
// in order as they are read, and the caller decodes or reads too rather
// than wait. A ring of a few lanes bounds memory: a lane is read again only
// once the true decoding has left it.
#include "codec/decompress/threaded_lanes.h"

#include <algorithm>
#include <array>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

#include "codec/decompress/sizes.h"
#include "codec/decompress/table_decoder.h"
#include "codec/io/page_advice.h"

namespace hfm {
namespace {

// Below this much stream, or this many restored bytes, the threads' start
// and the lanes' head starts cost more than the second core saves.
constexpr std::uint64_t kLanesFrom = std::uint64_t{4} << 20;
// What a lane restores, about: a write's worth. The ring's lanes, stream
// and bytes, then stay within a few MiB that the caches keep: lanes twice
// as long took up to 60% longer (random bytes; text 6-14%, skewed data no
// longer), and half as long cost more in starts than they saved.
constexpr std::uint64_t kLaneOutput = std::uint64_t{512} << 10;
constexpr std::size_t kMinPiece = std::size_t{64} << 10;
constexpr std::size_t kMaxPiece = std::size_t{1} << 20;
// Code ends noted at the start of each lane; codes of a Huffman tree
// usually fall in step within a few dozen.
constexpr std::size_t kMarks = 256;
// The true decoding's bytes from a lane's start to where it meets the lane:
// they go just before the lane's own, so that one write takes both.
constexpr std::size_t kMeetRoom = 4096;

bool Complete(const THuffNode* root) {
  if (root->Left == nullptr || root->Right == nullptr) return false;
  std::vector<const THuffNode*> pending = {root};
  while (!pending.empty()) {
    const THuffNode* node = pending.back();
    pending.pop_back();
    if (node->Left == nullptr && node->Right == nullptr) continue;
    if (node->Left == nullptr || node->Right == nullptr) return false;
    pending.push_back(node->Left);
    pending.push_back(node->Right);
  }
  return true;
}

constexpr std::size_t kHugePage = std::size_t{2} << 20;
constexpr std::align_val_t kHugePageAlignment{kHugePage};

struct AlignedDelete {
  void operator()(std::uint8_t* block) const { ::operator delete(block, kHugePageAlignment); }
};

struct Lane {
  enum class State { kFree, kLoaded, kTaken, kDone };

  std::uint64_t index = 0;
  std::uint64_t offset = 0;  // the stream byte of in[0]
  // The lane's stream bytes, with room before them for the bytes of a code
  // that the lane before cut.
  std::uint8_t* input = nullptr;
  const std::uint8_t* in = nullptr;
  std::size_t size = 0;
  bool last = false;
  // Its restored bytes, behind room for the true decoding's.
  std::uint8_t* output = nullptr;
  std::size_t restored = 0;
  std::unique_ptr<TableDecoder> decoder;
  // Where its first codes end, in bits from in[0].
  std::array<std::uint64_t, kMarks> marks;
  std::size_t mark_count = 0;
  State state = State::kFree;
  std::exception_ptr error;

  std::uint8_t* out() { return output + kMeetRoom; }
};

class LaneDecoding {
 public:
  LaneDecoding(const THuffNode* root, std::uint64_t stream_size, std::uint64_t limit,
               const std::uint8_t* first, std::size_t first_size, const LaneIo& io,
               const LaneLayout& layout)
      : root_(root),
        stream_size_(stream_size),
        limit_(limit),
        first_(first),
        first_size_(first_size),
        io_(io),
        threads_wanted_(layout.threads) {
    // Lanes of about kLaneOutput restored bytes at the stream's rate (the
    // header's size, which may lie: the lanes' room bounds what it costs).
    const double rate =
        stream_size == 0 ? 1.0 : static_cast<double>(limit) / static_cast<double>(stream_size);
    piece_ = layout.piece != 0
                 ? layout.piece
                 : static_cast<std::size_t>(std::clamp<double>(
                       static_cast<double>(kLaneOutput) / std::max(rate, 1e-9),
                       static_cast<double>(kMinPiece), static_cast<double>(kMaxPiece)));
    const std::uint64_t most = std::uint64_t{8} * piece_;
    capacity_ =
        layout.capacity != 0
            ? layout.capacity
            : static_cast<std::size_t>(std::min<double>(
                  static_cast<double>(most), static_cast<double>(piece_) * rate * 1.125 + 65536.0));
    const std::uint64_t after_first = stream_size - first_size;
    lane_count_ = 1 + (after_first + piece_ - 1) / piece_;
    // The lane the true decoding is in, one for each thread and one for the
    // caller to decode, and one read ahead of them. A second one read ahead
    // gained nothing measurable and cost a lane's memory (about 1 MB).
    lanes_.resize(layout.threads + 3);
  }

  ~LaneDecoding() { StopThreads(); }

  LaneDecoding(const LaneDecoding&) = delete;
  LaneDecoding& operator=(const LaneDecoding&) = delete;

  LaneResult Run() {
    scratch_ = std::make_unique_for_overwrite<std::uint8_t[]>(kWriteChunk);
    // The lanes' buffers in one block on huge pages: thousands of page
    // faults fewer, which cost as much as a few lanes' decoding.
    const std::size_t input_size = kCarryRoom + piece_;
    const std::size_t lane_size = input_size + kMeetRoom + capacity_;
    const std::size_t size = (lanes_.size() * lane_size + kHugePage - 1) / kHugePage * kHugePage;
    buffers_.reset(static_cast<std::uint8_t*>(::operator new(size, kHugePageAlignment)));
    AdviseHugePages(buffers_.get(), size);
    for (std::size_t l = 0; l < lanes_.size(); ++l) {
      lanes_[l].input = buffers_.get() + l * lane_size;
      lanes_[l].output = lanes_[l].input + input_size;
    }
    // Tables built once for every lane, rather than a lane's worth of
    // memory touched anew for each.
    model_ = std::make_unique<TableDecoder>(root_, false, stream_size_, limit_ + kMarks + 1);
    LoadFirst();
    StartThreads();
    for (std::uint64_t i = 0; i < lane_count_; ++i) {
      Lane* const lane_read = Wait(i);
      if (lane_read == nullptr) {
        if (read_exception_) std::rethrow_exception(read_exception_);
        return {LaneOutcome::kReadFailed, total_};
      }
      Lane& lane = *lane_read;
      if (lane.error) std::rethrow_exception(lane.error);
      const Step step = i == 0 ? Begin(lane) : Join(lane);
      if (step == Step::kStopped) return {LaneOutcome::kStopped, total_};
      if (step == Step::kEnded) break;
    }
    // The last lane may have held only the start of its bytes.
    if (!Drain()) return {LaneOutcome::kStopped, total_};
    StopThreads();
    return {LaneOutcome::kDecoded, total_};
  }

 private:
  enum class Step { kOn, kEnded, kStopped };
  static constexpr std::uint64_t kNone = UINT64_MAX;

  Lane& At(std::uint64_t index) { return lanes_[index % lanes_.size()]; }

  void LoadFirst() {
    Lane& lane = At(0);
    lane.index = 0;
    lane.offset = 0;
    lane.in = first_;
    lane.size = first_size_;
    lane.last = first_size_ == stream_size_;
    Publish(lane);
  }

  // Reads the next lane, if the ring has room for it and no other thread is
  // reading: the reads stay in order, one at a time, and none follows a
  // failed one. Whichever thread has nothing better to do reads, so that
  // the caller's writes and the reads go on at once. False when it did not.
  // Pre and post: `lock` holds mutex_; it is released during the read.
  bool LoadNext(std::unique_lock<std::mutex>& lock) {
    if (reading_ || loaded_ == lane_count_ || failed_read_ != kNone ||
        At(loaded_).state != Lane::State::kFree) {
      return false;
    }
    reading_ = true;
    const std::uint64_t index = loaded_;
    Lane& lane = At(index);
    lock.unlock();
    lane.index = index;
    lane.offset = first_size_ + (index - 1) * piece_;
    lane.in = lane.input + kCarryRoom;
    lane.size =
        static_cast<std::size_t>(std::min<std::uint64_t>(piece_, stream_size_ - lane.offset));
    lane.last = lane.offset + lane.size == stream_size_;
    lane.error = nullptr;
    lane.decoder.reset();
    bool read = false;
    std::exception_ptr error;
    try {
      read = io_.read(lane.input + kCarryRoom, lane.size);
    } catch (...) {
      error = std::current_exception();
    }
    lock.lock();
    reading_ = false;
    if (read) {
      lane.state = Lane::State::kLoaded;
      ++loaded_;
      work_.notify_one();
    } else {
      failed_read_ = index;
      read_exception_ = error;
    }
    done_.notify_all();
    return true;
  }

  void Publish(Lane& lane) {
    lane.error = nullptr;
    lane.decoder.reset();
    const std::lock_guard<std::mutex> lock(mutex_);
    lane.state = Lane::State::kLoaded;
    ++loaded_;
    work_.notify_one();
  }

  // Lane `index` decoded; null when its read failed. The caller decodes it
  // itself when no thread took it yet; while a thread decodes it, the
  // caller decodes a lane read ahead rather than wait, if another one is
  // left for the thread that ends first, or else reads one. So the caller's
  // core decodes between its writes, and the threads' cores are not left
  // idle by its taking their next lane.
  Lane* Wait(std::uint64_t index) {
    Lane& lane = At(index);
    std::unique_lock<std::mutex> lock(mutex_);
    while (lane.state != Lane::State::kDone) {
      if (failed_read_ <= index) return nullptr;
      if ((taken_ == index && loaded_ > index) || loaded_ - taken_ >= 2) {
        DecodeNext(lock);
        continue;
      }
      if (LoadNext(lock)) continue;
      done_.wait(lock);
    }
    return &lane;
  }

  void Release(std::uint64_t index) {
    Lane& lane = At(index);
    lane.decoder.reset();
    const std::lock_guard<std::mutex> lock(mutex_);
    lane.state = Lane::State::kFree;
    work_.notify_one();  // room to read into
  }

  void StartThreads() {
    for (unsigned t = 0; t < threads_wanted_; ++t) {
      try {
        threads_.emplace_back([this] { Work(); });
      } catch (const std::system_error&) {
        break;  // fewer threads; the caller's decodes what none takes
      }
    }
  }

  void StopThreads() {
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
    }
    work_.notify_all();
    for (std::thread& thread : threads_) thread.join();
    threads_.clear();
  }

  // Reads the next lane whenever the ring has room for it, which leaves the
  // caller its writes; else decodes the lanes read, in order.
  void Work() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      if (stopping_) return;
      if (LoadNext(lock)) continue;
      if (taken_ == loaded_) {
        work_.wait(lock);
        continue;
      }
      DecodeNext(lock);
    }
  }

  // Decodes the next lane read that no thread took yet.
  // Pre and post: `lock` holds mutex_; it is released while decoding.
  void DecodeNext(std::unique_lock<std::mutex>& lock) {
    Lane& lane = At(taken_++);
    lane.state = Lane::State::kTaken;
    lock.unlock();
    Decode(lane);
    lock.lock();
    lane.state = Lane::State::kDone;
    done_.notify_all();
  }

  // The lane from its first bit, its first codes one at a time for the
  // marks (the first lane starts on a code: it needs none).
  void Decode(Lane& lane) noexcept {
    try {
      // Told the whole stream, which bounds what is left of it, and its
      // whole rate. Past the limit by the marks: the true decoding, which
      // stops at the limit, never finds a lane's decoder stopped before it.
      const std::uint64_t lane_limit = lane.index == 0 ? limit_ : limit_ + kMarks + 1;
      lane.decoder = std::make_unique<TableDecoder>(*model_, stream_size_, lane_limit);
      TableDecoder& decoder = *lane.decoder;
      decoder.Feed(lane.in, lane.size, lane.last);
      std::uint8_t* out = lane.out();
      std::size_t n = 0;
      lane.mark_count = 0;
      if (lane.index != 0) {
        while (lane.mark_count < kMarks && n < capacity_ && decoder.Next(out + n, 1) == 1) {
          ++n;
          lane.marks[lane.mark_count++] = decoder.position();
        }
      }
      while (n < capacity_ && !decoder.finished() && !decoder.starved()) {
        n += decoder.Next(out + n, capacity_ - n);
      }
      lane.restored = n;
    } catch (...) {
      lane.error = std::current_exception();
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
      if (!io_.report(total_)) return false;
    }
    return true;
  }

  bool Ended() const { return total_ == limit_ || truth_->finished(); }

  // The first lane is the true decoding.
  Step Begin(Lane& lane) {
    truth_ = std::move(lane.decoder);
    truth_lane_ = 0;
    truth_end_ = lane.in + lane.size;
    if (!Emit(lane.out(), lane.restored)) return Step::kStopped;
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

  // The true decoding to the end of its piece, the lane before `lane`, then
  // on into `lane` until it meets one of its marks.
  Step Join(Lane& lane) {
    if (!Drain()) return Step::kStopped;
    if (Ended()) return Step::kEnded;

    // The bytes of the code that the piece before cut, then the lane's.
    const std::size_t carry = truth_->unused();
    std::uint8_t* const piece = const_cast<std::uint8_t*>(lane.in) - carry;
    if (carry != 0) std::memcpy(piece, truth_end_ - carry, carry);
    truth_->Feed(piece, carry + lane.size, lane.last);
    truth_end_ = lane.in + lane.size;
    Release(truth_lane_);
    truth_lane_ = lane.index;

    // Code by code until a code of the true decoding ends where one of the
    // lane's ends, or past the marks.
    const std::uint64_t base = std::uint64_t{8} * carry;
    std::uint8_t* const met_bytes = scratch_.get();
    std::size_t m = 0;
    std::size_t k = 0;
    bool met = truth_->position() == base;  // the lane starts on a code
    std::size_t skip = 0;
    while (!met && k < lane.mark_count && m < kMeetRoom && total_ + m < limit_) {
      if (truth_->Next(met_bytes + m, 1) != 1) break;
      ++m;
      const std::uint64_t at = truth_->position();
      if (at <= base) continue;
      while (k < lane.mark_count && lane.marks[k] < at - base) ++k;
      if (k < lane.mark_count && lane.marks[k] == at - base) {
        met = true;
        skip = k + 1;
      }
    }
    if (!met) {
      // Never in step: the true decoding goes on through the lane.
      if (!Emit(met_bytes, m)) return Step::kStopped;
      return Ended() ? Step::kEnded : Step::kOn;
    }
    // From here on, the lane's codes are the true ones.
    std::uint8_t* const from =
        lane.out() + static_cast<std::ptrdiff_t>(skip) - static_cast<std::ptrdiff_t>(m);
    if (m != 0) std::memcpy(from, met_bytes, m);
    truth_ = std::move(lane.decoder);
    if (!Emit(from, m + lane.restored - skip)) return Step::kStopped;
    return Ended() ? Step::kEnded : Step::kOn;
  }

  const THuffNode* root_;
  std::uint64_t stream_size_;
  std::uint64_t limit_;
  const std::uint8_t* first_;
  std::size_t first_size_;
  const LaneIo& io_;
  unsigned threads_wanted_;
  std::size_t piece_ = 0;
  std::size_t capacity_ = 0;
  std::uint64_t lane_count_ = 0;

  std::vector<Lane> lanes_;
  std::unique_ptr<std::uint8_t, AlignedDelete> buffers_;
  std::unique_ptr<std::uint8_t[]> scratch_;
  std::unique_ptr<TableDecoder> model_;  // whose tables the lanes' decoders share
  std::uint64_t failed_read_ = kNone;    // the lane whose read failed
  std::exception_ptr read_exception_;    // what that read threw
  bool reading_ = false;
  std::uint64_t total_ = 0;  // bytes written
  // The true decoding, and the lane whose bytes it reads.
  std::unique_ptr<TableDecoder> truth_;
  std::uint64_t truth_lane_ = 0;
  const std::uint8_t* truth_end_ = nullptr;

  std::mutex mutex_;
  std::condition_variable work_;
  std::condition_variable done_;
  std::uint64_t loaded_ = 0;  // lanes read, in order
  std::uint64_t taken_ = 0;   // lanes a thread took, in order
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace

bool LanesPay(const THuffNode* root, bool single_value, std::uint64_t stream_size,
              std::uint64_t limit) {
  return !single_value && stream_size >= kLanesFrom && limit >= kLanesFrom && Complete(root);
}

LaneResult DecodeInLanes(const THuffNode* root, std::uint64_t stream_size, std::uint64_t limit,
                         const std::uint8_t* first, std::size_t first_size, const LaneIo& io,
                         const LaneLayout& layout) {
  LaneDecoding decoding(root, stream_size, limit, first, first_size, io, layout);
  return decoding.Run();
}

}  // namespace hfm

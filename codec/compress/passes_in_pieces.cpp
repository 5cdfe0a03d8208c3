// SPDX-License-Identifier: MIT
// Compression of large files: each pass reads the input a piece at a time
// into a small buffer that stays in cache, so that memory does not grow
// with the input, and with several workers spreads ranges of it over them,
// each reading its own pieces. The second pass checks what it packs as the
// whole-buffer path does (passes.cpp).
//
// The archive is written in order from the output's current position, by
// one thread at a time, in large writes: the kernel serialises writes into
// one file anyway, and threads writing at once into one only spin on its
// lock. So standard output, pipes and file systems that refuse writes past
// a file's end take the same archive as a file does.
//
// Reading, not mapping: on the machines measured, the first touch of each
// mapped page costs more than copying it out of the page cache.
#include "codec/compress/passes_in_pieces.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <new>
#include <optional>
#include <vector>

#include "codec/compress/histogram.h"
#include "codec/compress/pack.h"
#include "codec/compress/sizes.h"
#include "codec/format/trailer.h"
#include "codec/io/page_advice.h"
#include "codec/io/workers.h"

namespace hfm {
namespace {

constexpr std::size_t kMiB = std::size_t{1} << 20;
// The ranges the workers share: a MiB, so that they finish close together
// even when another process takes a core for a while, and so that a
// range's packed bytes stay a MiB or two. The format's sizes stay below
// 4 GiB: 4096 ranges at most, whose counts take 2 KiB each.
constexpr std::size_t kRange = kMiB;
// Room for a piece packed at 16 bits a byte, the most a code takes (even
// should the input have changed since it was counted), its last byte and
// the packer's slack.
constexpr std::size_t kPackRoom = 2 * kPackPiece + 1 + kPackSlack;
static_assert(kPackRoom <= ImageSize(kPiecesFrom), "the image buffer packs a piece");
static_assert(kCountPairsFrom % 16 == 0 && kCountPiece % 16 == 0, "pairs stay aligned");
static_assert(kRange % kHashBlock == 0, "ranges start on hash blocks: each hashes its own");

// Calls tell(value) with values from `told` up to `target`, a MiB apart at
// most, as the observer is promised; false once it asks to stop.
template <class T>
bool StepTo(std::uint64_t& told, std::uint64_t target, T& tell) {
  while (told < target) {
    told = std::min(target, told + kMiB);
    if (!tell(told)) return false;
  }
  return true;
}

// The archive's bytes, written in order from the output's current
// position. Code bits come in buffers, each going on from the partial last
// byte of the one before, which waits here until the next one joins it.
class OrderedOutput {
 public:
  explicit OrderedOutput(platform::Handle output) : output_(output) {}

  bool Write(const std::uint8_t* bytes, std::size_t count) {
    errno = 0;
    const std::int64_t written = platform::Write(output_, bytes, count);
    if (written == static_cast<std::int64_t>(count)) return true;
    error_ = errno != 0 ? errno : EIO;
    return false;
  }

  // Writes the whole bytes of the `bits` bits at `buffer`, whose first
  // pending_bits() bits are zeros or the pending ones, and keeps the partial
  // last byte. The bits of buffer[bits / 8] past `bits` must be zeros.
  bool Append(std::uint8_t* buffer, std::uint64_t bits) {
    buffer[0] |= pending_;
    const std::size_t whole = static_cast<std::size_t>(bits / 8);
    if (whole != 0 && !Write(buffer, whole)) return false;
    pending_bits_ = static_cast<unsigned>(bits % 8);
    pending_ = pending_bits_ != 0 ? buffer[whole] : 0;
    return true;
  }

  // The byte holding the last code bits, or a whole zero byte when they end
  // on a byte boundary.
  bool Finish() { return Write(&pending_, 1); }

  std::uint8_t pending_byte() const { return pending_; }
  unsigned pending_bits() const { return pending_bits_; }
  bool failed() const { return error_ != 0; }
  int error() const { return error_; }

 private:
  platform::Handle output_;
  std::uint8_t pending_ = 0;
  unsigned pending_bits_ = 0;
  int error_ = 0;
};

// How packing a span of the input ended.
enum class SpanEnd {
  kPacked,
  kShortRead,  // the input gave fewer bytes than counted
  kUncoded,    // a byte without a code
  kFull,       // the buffer cannot hold more: more bits than counted
  kStopped,    // told to stop, or a write failed
};

struct SpanResult {
  SpanEnd end = SpanEnd::kPacked;
  std::uint64_t bits = 0;     // code bits packed
  std::uint64_t left = 0;     // bits still in the buffer, from its first
  std::uint64_t read_at = 0;  // a short read: where in the input,
  std::int64_t got = 0;       // what it gave,
  int read_error = 0;         // and its errno
};

// Where a span's code bits go: `room` bytes at `out`, whose first byte
// holds the `first_bit` bits before them. When the next piece may not fit,
// flush(out, bits) takes the whole bytes of the `bits` bits there and the
// partial last one moves to the front; a flush that says false ends the
// span (kFull, unless it stopped).
template <class F>
struct SpanTarget {
  std::uint8_t* out;
  std::size_t room;
  unsigned first_bit;
  F& flush;
};

// Reads bytes [begin, end) of `input` a piece at a time into `in`
// (kPackPiece bytes) and packs them into `target`, hashing each piece with
// `hasher` unless null. Calls after_piece(input bytes) after each piece and
// stops when it says false. Packed from the buffer: the bytes checked are
// the bytes packed, and hashed while they are in cache.
template <class F, class A>
SpanResult PackSpan(const Packer& packer, platform::Handle input, std::uint64_t begin,
                    std::uint64_t end, std::uint8_t* in, const SpanTarget<F>& target,
                    BlockHasher* hasher, A& after_piece) {
  SpanResult result;
  std::uint64_t bits = target.first_bit;  // in target.out
  for (std::uint64_t at = begin; at < end;) {
    const std::size_t piece =
        static_cast<std::size_t>(std::min<std::uint64_t>(end - at, kPackPiece));
    if (bits / 8 + 2 * piece + 1 + kPackSlack > target.room) {
      if (!target.flush(target.out, bits)) {
        result.end = SpanEnd::kFull;
        break;
      }
      target.out[0] = target.out[bits / 8];
      bits %= 8;
    }
    errno = 0;
    const std::int64_t got = platform::ReadAt(input, in, piece, static_cast<std::int64_t>(at));
    if (got != static_cast<std::int64_t>(piece)) {
      result.end = SpanEnd::kShortRead;
      result.read_error = errno;
      result.read_at = at;
      result.got = got;
      break;
    }
    if (hasher != nullptr) hasher->Update(in, piece);
    bool uncoded = false;
    const std::uint64_t packed =
        packer.PackChecked(in, piece, target.out + bits / 8, bits % 8, uncoded);
    result.bits += packed - bits % 8;
    bits = bits / 8 * 8 + packed;
    at += piece;
    if (uncoded) {
      result.end = SpanEnd::kUncoded;
      break;
    }
    if (!after_piece(piece)) {
      result.end = SpanEnd::kStopped;
      break;
    }
  }
  result.left = bits;
  return result;
}

// The outcome of a span that did not end packed whole; kOk for kFull,
// which the caller handles. `base`: the input offset the pass starts at.
Outcome SpanOutcome(const SpanResult& result, const OrderedOutput& output, std::uint64_t base) {
  switch (result.end) {
    case SpanEnd::kPacked:
    case SpanEnd::kFull:
      return {};
    case SpanEnd::kShortRead:
      // A read error has no buffer of the first pass to fall back on here.
      if (result.read_error != 0) return {Status::kReadInputFailed, result.read_error};
      if (result.read_at == base && result.got <= 0) return {Status::kReadInputFailed};
      return {Status::kInputChanged};
    case SpanEnd::kUncoded:
      return {Status::kInputChanged};
    case SpanEnd::kStopped:
      if (output.failed()) return {Status::kWriteFailed, output.error()};
      return {Status::kCancelled};
  }
  return {};
}

// Where each range's codes start in the archive, and how many bits they
// take, from the first pass's counts.
struct RangePlaces {
  std::vector<std::uint64_t> first;
  std::vector<std::uint64_t> bits;
  std::size_t most_bytes = 0;  // the most bytes a range's bits span
};

RangePlaces PlaceRanges(const PiecePlan& plan, const TCodeEntry* table, std::uint64_t start) {
  RangePlaces places;
  places.first.resize(plan.ranges);
  places.bits.resize(plan.ranges);
  std::uint64_t at = start;
  for (std::size_t k = 0; k < plan.ranges; ++k) {
    places.first[k] = at;
    places.bits[k] = CodeBits(plan.counts.get() + 256 * k, table);
    const std::uint64_t bytes = (at % 8 + places.bits[k]) / 8 + 1;
    places.most_bytes = std::max(places.most_bytes, static_cast<std::size_t>(bytes));
    at += places.bits[k];
  }
  return places;
}

// The second pass over the ranges, on the workers: each takes the next
// range and packs it into a buffer of its own from the bit that its counts
// give, and whoever finds the next range to write packed writes it, and
// those packed after it, while the others go on packing. One writer at a
// time, and no thread waits on another's write: a packer only waits for a
// buffer while every buffer holds a range not written yet.
class RangeWriting {
 public:
  // Why the ranges stopped being written.
  struct End {
    std::size_t written = 0;  // ranges written, in order
    std::uint64_t bits = 0;   // their code bits
    SpanResult fault;         // of range `written`, when it is not the last
    bool cancelled = false;
  };

  RangeWriting(const PackJob& job, const PiecePlan& plan, const RangePlaces& places,
               const Packer& packer, OrderedOutput& output, std::uint64_t* digests,
               unsigned workers)
      : job_(job),
        plan_(plan),
        places_(places),
        packer_(packer),
        output_(output),
        digests_(digests),
        workers_(workers),
        slot_room_(places.most_bytes + kPackRoom),
        slots_(std::min<std::size_t>(plan.ranges, workers + 2)) {
    // In one block on huge pages, not touched here: the packers fault its
    // pages in, at once, rather than this thread one after the other
    // before they start.
    block_ = std::make_unique_for_overwrite<std::uint8_t[]>(slots_.size() * slot_room_);
    AdviseHugePages(block_.get(), slots_.size() * slot_room_);
    for (std::size_t i = 0; i < slots_.size(); ++i) slots_[i].out = block_.get() + i * slot_room_;
  }

  // `relay(bytes packed)` tells the observer, on this thread; false cancels.
  template <class R>
  End Run(R& relay) {
    Crew crew;
    try {
      crew.Start(workers_ - 1, [this](unsigned) { Work(nullptr); });
    } catch (...) {
      StopAll();
      throw;
    }
    const std::function<bool()> tell = [&] {
      if (!end_.cancelled && !relay(packed_.load())) {
        end_.cancelled = true;
        StopAll();
      }
      return !end_.cancelled;
    };
    Work(&tell);
    {
      // The last ranges, packed and written by the others meanwhile.
      std::unique_lock<std::mutex> lock(mutex_);
      while (end_.written < plan_.ranges && (!stopped() || busy_ != 0)) {
        progressed_.wait(lock);
        lock.unlock();
        tell();
        lock.lock();
      }
    }
    crew.Join();
    if (out_of_memory_) throw std::bad_alloc();
    return end_;
  }

 private:
  enum class State { kFree, kPacking, kPacked };

  struct Slot {
    std::uint8_t* out = nullptr;
    State state = State::kFree;
    SpanResult result;
  };

  Slot& At(std::size_t range) { return slots_[range % slots_.size()]; }

  void Stop() { stop_.store(true, std::memory_order_relaxed); }
  void StopAll() {
    const std::lock_guard<std::mutex> lock(mutex_);
    Stop();
    room_.notify_all();
  }
  bool stopped() const { return stop_.load(std::memory_order_relaxed); }

  // Takes ranges in order until none is left; `tell`, on the caller's
  // thread, tells the observer after each piece and each wait.
  void Work(const std::function<bool()>* tell) {
    // Its piece of input, made on its own thread.
    std::unique_ptr<std::uint8_t[]> piece_buffer;
    try {
      piece_buffer = std::make_unique_for_overwrite<std::uint8_t[]>(kPackPiece);
    } catch (const std::bad_alloc&) {
      out_of_memory_ = true;
      StopAll();
      return;
    }
    PrefaultPages(piece_buffer.get(), kPackPiece);
    std::uint8_t* const in = piece_buffer.get();
    const auto flush_never = [](const std::uint8_t*, std::uint64_t) { return false; };
    auto after_piece = [&](std::size_t piece) {
      packed_.fetch_add(piece, std::memory_order_relaxed);
      if (tell != nullptr) (*tell)();
      return !stopped();
    };
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      while (!stopped() && next_ < plan_.ranges && At(next_).state != State::kFree) {
        room_.wait(lock);
        if (tell != nullptr) {
          lock.unlock();
          (*tell)();
          lock.lock();
        }
      }
      if (stopped() || next_ == plan_.ranges) return;
      const std::size_t k = next_++;
      Slot& slot = At(k);
      slot.state = State::kPacking;
      ++busy_;
      // One waiter at a time goes on, the next when its buffer is free:
      // waking them all for one buffer cost more than the writes. After
      // the last range, they all leave.
      if (next_ == plan_.ranges) {
        room_.notify_all();
      } else if (At(next_).state == State::kFree) {
        room_.notify_one();
      }
      lock.unlock();
      const std::size_t begin = k * kRange;
      const std::size_t end = std::min<std::size_t>(job_.original_size, begin + kRange);
      BlockHasher hasher(digests_ + begin / kHashBlock);
      const std::uint64_t base = job_.input_base;
      const SpanTarget<decltype(flush_never)> target = {
          slot.out, slot_room_, static_cast<unsigned>(places_.first[k] % 8), flush_never};
      slot.out[0] = 0;
      slot.result = PackSpan(packer_, job_.input, base + begin, base + end, in, target,
                             job_.data_hash != nullptr ? &hasher : nullptr, after_piece);
      hasher.Finish();
      lock.lock();
      slot.state = State::kPacked;
      if (!writing_) WriteReady(lock);
      if (--busy_ == 0) progressed_.notify_all();
    }
  }

  // Writes the ranges packed from the next one to write on, until one is
  // not; stops everything at one that is not as counted.
  // Pre and post: `lock` holds mutex_; it is released while writing.
  void WriteReady(std::unique_lock<std::mutex>& lock) {
    writing_ = true;
    while (!stopped() && end_.written < plan_.ranges && At(end_.written).state == State::kPacked) {
      const std::size_t k = end_.written;
      Slot& slot = At(k);
      lock.unlock();
      const SpanResult& result = slot.result;
      const bool as_counted = result.end == SpanEnd::kPacked && result.bits == places_.bits[k];
      const bool written = as_counted && output_.Append(slot.out, result.left);
      lock.lock();
      if (!written) {
        end_.fault = as_counted ? SpanResult{SpanEnd::kStopped} : result;
        Stop();
        room_.notify_all();
        break;
      }
      end_.bits += result.bits;
      ++end_.written;
      slot.state = State::kFree;
      if (k + slots_.size() == next_) room_.notify_one();
      progressed_.notify_all();
    }
    writing_ = false;
  }

  const PackJob& job_;
  const PiecePlan& plan_;
  const RangePlaces& places_;
  const Packer& packer_;
  OrderedOutput& output_;
  std::uint64_t* const digests_;
  const unsigned workers_;
  const std::size_t slot_room_;  // bytes in each slot's buffer
  // A buffer for each range being packed, and two for ranges packed while
  // the one before them is: enough that the packers seldom wait.
  std::vector<Slot> slots_;
  std::unique_ptr<std::uint8_t[]> block_;  // the slots' buffers
  std::atomic<std::uint64_t> packed_{0};   // input bytes packed
  std::atomic<bool> stop_{false};
  std::atomic<bool> out_of_memory_{false};  // a worker could not make its buffer

  std::mutex mutex_;
  std::condition_variable room_;        // the next range's buffer is free, or a stop
  std::condition_variable progressed_;  // a range written, the last worker done, a stop
  std::size_t next_ = 0;                // the next range to take
  unsigned busy_ = 0;                   // workers packing or writing
  bool writing_ = false;                // a worker writes ranges
  End end_;
};

}  // namespace

std::unique_ptr<PiecePlan> PlanPieces(std::uint32_t size_in, bool may_hold, unsigned threads) {
  const std::size_t size = size_in;
  if (size < kPiecesFrom && may_hold) return nullptr;
  auto plan = std::make_unique<PiecePlan>();
  unsigned workers = size < kThreadsFrom ? 1 : WorkerCount(threads);
  if (workers > 1) {
    plan->range = kRange;
    plan->ranges = (size + kRange - 1) / kRange;
    workers = static_cast<unsigned>(std::min<std::size_t>(workers, plan->ranges));
    plan->counts = std::make_unique<TCodeEntry[]>(256 * plan->ranges);
  }
  plan->workers = workers;
  return plan;
}

Outcome CountInPieces(platform::Handle input, std::uint64_t base, std::uint32_t size_in,
                      PiecePlan& large, TCodeEntry* table, const Observer& observer) {
  const std::size_t size = size_in;
  const std::uint64_t total = 2 * std::uint64_t{size};
  if (large.workers == 1) {
    PairHistogram pairs;
    const auto buffer = std::make_unique_for_overwrite<std::uint8_t[]>(kCountPiece);
    PrefaultPages(buffer.get(), kCountPiece);
    for (std::size_t done = 0; done < size;) {
      const std::size_t piece = std::min(size - done, kCountPiece);
      errno = 0;
      if (platform::ReadAt(input, buffer.get(), piece, static_cast<std::int64_t>(base + done)) !=
          static_cast<std::int64_t>(piece)) {
        return {Status::kReadInputFailed, errno};
      }
      pairs.Add(buffer.get(), piece, table);
      done += piece;
      if (!observer(done, total)) return {Status::kCancelled};
    }
    pairs.Fold(table);
    return {};
  }

  // Each range's counts are kept apart: the second pass needs them.
  std::atomic<bool> failed{false};
  int read_error = 0;  // set by the worker that failed first
  std::atomic<bool> out_of_memory{false};
  bool cancelled = false;
  std::uint64_t told = 0;
  const auto tell = [&](std::uint64_t done) { return observer(done, total); };
  // Tells the observer of the bytes counted; of the total only at the end.
  const auto relay = [&](std::uint64_t done) {
    return StepTo(told, std::min<std::uint64_t>(done, size - 1), tell);
  };
  Crew crew;
  const auto work = [&](unsigned worker) {
    // A buffer and a pair table of its own, which lasts from piece to piece,
    // made on its own thread: made by the caller, one after the other, they
    // cost a tenth of a 64 MiB pass on 8 threads.
    std::optional<PairHistogram> mine;
    std::unique_ptr<std::uint8_t[]> buffer;
    try {
      mine.emplace();
      buffer = std::make_unique_for_overwrite<std::uint8_t[]>(kCountPiece);
    } catch (const std::bad_alloc&) {
      out_of_memory = true;
      crew.Stop();
      return;
    }
    PrefaultPages(buffer.get(), kCountPiece);
    for (std::size_t k = crew.Take(); k < large.ranges && !crew.stopped(); k = crew.Take()) {
      const std::size_t end = std::min(size, (k + 1) * large.range);
      TCodeEntry* const counts = large.counts.get() + 256 * k;
      for (std::size_t at = k * large.range; at < end;) {
        const std::size_t piece = std::min(end - at, kCountPiece);
        errno = 0;
        if (platform::ReadAt(input, buffer.get(), piece, static_cast<std::int64_t>(base + at)) !=
            static_cast<std::int64_t>(piece)) {
          const int error = errno;
          if (!failed.exchange(true)) read_error = error;
          crew.Stop();
          return;
        }
        mine->Add(buffer.get(), piece, counts);
        at += piece;
        crew.Tick(piece);
        // The caller's thread tells the observer.
        if (worker == 0 && !cancelled && !relay(crew.done())) {
          cancelled = true;
          crew.Stop();
        }
        if (crew.stopped()) return;
      }
      mine->Fold(counts);
      mine->Clear();
    }
  };
  crew.Run(large.workers - 1, work, cancelled, relay);
  if (out_of_memory) throw std::bad_alloc();
  if (cancelled) return {Status::kCancelled};
  if (failed) return {Status::kReadInputFailed, read_error};
  for (std::size_t k = 0; k < large.ranges; ++k) {
    const TCodeEntry* const counts = large.counts.get() + 256 * k;
    for (int v = 0; v < 256; ++v) table[v].Count += counts[v].Count;
  }
  if (!StepTo(told, size, tell)) return {Status::kCancelled};
  return {};
}

// The second pass, checking what it packs as the whole-buffer path does.
//
// With several workers, each range is packed from the bit where the first
// pass's counts place it, and written once those before it are. Should the
// input have changed so that a range takes other bits, though perhaps in
// all the same number, the pass goes on from that range in order on this
// thread, so that the file is still what this pass read.
Outcome PackInPieces(const PackJob& job, const PiecePlan& large, std::uint64_t& packed_size) {
  const std::size_t size = job.original_size;
  const std::uint64_t total = 2 * std::uint64_t{size};
  const Packer packer(job.table);
  const std::uint64_t expected_bits = CodeBits(job.table, job.table);
  packed_size = job.header_size + expected_bits / 8 + 1;
  OrderedOutput output(job.output);
  if (!output.Write(job.image, job.header_size)) return {Status::kWriteFailed, output.error()};

  std::uint64_t told = 0;
  const auto tell = [&](std::uint64_t done) { return job.observer(size + done, total); };
  // Tells the observer of the bytes packed; of the total only at the end.
  const auto relay = [&](std::uint64_t done) {
    return StepTo(told, std::min<std::uint64_t>(done, size - 1), tell);
  };

  std::uint64_t packed_bits = 0;
  std::size_t from = 0;  // where the pass goes on in order
  std::vector<std::uint64_t> digests;
  if (large.workers > 1) {
    const RangePlaces places = PlaceRanges(large, job.table, 8 * std::uint64_t{job.header_size});
    digests.resize((size + kHashBlock - 1) / kHashBlock);
    RangeWriting ranges(job, large, places, packer, output, digests.data(), large.workers);
    const RangeWriting::End end = ranges.Run(relay);
    if (end.cancelled) return {Status::kCancelled};
    packed_bits = end.bits;
    from = end.written * kRange;
    if (const Outcome failed = SpanOutcome(end.fault, output, job.input_base); !failed.ok()) {
      return failed;
    }
  }

  if (from < size) {
    // One span over the rest, on this thread, packed into the image and
    // written whenever the next piece might not fit. After ranges, the
    // progress holds where it stood until it passes it, still heeding a
    // cancel.
    std::uint64_t done = from;
    auto after_piece = [&](std::size_t piece) {
      done += piece;
      return done > told ? relay(done) : tell(told);
    };
    const auto flush = [&](std::uint8_t* out, std::uint64_t bits) {
      return output.Append(out, bits);
    };
    job.image[0] = output.pending_byte();
    // A part packed in pieces may be smaller than a piece: its image too.
    const std::size_t room = ImageSize(job.original_size);
    const SpanTarget<decltype(flush)> target = {job.image, room, output.pending_bits(), flush};
    BlockHasher hasher(digests.empty() ? nullptr : digests.data() + from / kHashBlock);
    const auto piece_buffer = std::make_unique_for_overwrite<std::uint8_t[]>(kPackPiece);
    PrefaultPages(piece_buffer.get(), kPackPiece);
    PrefaultPages(job.image, std::min(room, kPackRoom));
    const SpanResult rest = PackSpan(packer, job.input, job.input_base + from,
                                     job.input_base + size, piece_buffer.get(), target,
                                     job.data_hash != nullptr ? &hasher : nullptr, after_piece);
    const std::uint64_t hash = hasher.Finish();
    if (digests.empty() && job.data_hash != nullptr) *job.data_hash = hash;
    if (rest.end == SpanEnd::kFull) return {Status::kWriteFailed, output.error()};
    if (const Outcome failed = SpanOutcome(rest, output, job.input_base); !failed.ok()) {
      return failed;
    }
    packed_bits += rest.bits;
    if (!output.Append(job.image, rest.left)) return {Status::kWriteFailed, output.error()};
  }
  if (!digests.empty() && job.data_hash != nullptr) {
    *job.data_hash = CombineDigests(digests.data(), digests.size());
  }

  if (!StepTo(told, size, tell)) return {Status::kCancelled};
  // The file was cut or grew since the first pass, or its bytes now take
  // other codes.
  const std::uint64_t input_size = job.input_size != 0 ? job.input_size : job.input_base + size;
  if (packed_bits != expected_bits || platform::Seek(job.input, 0, platform::SeekOrigin::kEnd) !=
                                          static_cast<std::int64_t>(input_size)) {
    return {Status::kInputChanged};
  }
  if (!output.Finish()) return {Status::kWriteFailed, output.error()};
  return {};
}

}  // namespace hfm

// SPDX-License-Identifier: MIT
// Compression of large files: each pass reads the input a piece at a time
// into a small buffer that stays in cache, so that memory no longer grows
// with the input, and with several workers spreads ranges of it over them,
// each reading its own pieces. The second pass checks what it packs as the
// whole-buffer path does (huffman_compress.cpp).
//
// Reading, not mapping: on the machines measured, the first touch of each
// mapped page costs more than copying it out of the page cache.
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#include "codec/huffman.h"
#include "codec/kernels/histogram.h"
#include "codec/kernels/huge_pages.h"
#include "codec/kernels/pack.h"
#include "codec/large_input.h"
#include "codec/messages.h"
#include "codec/pieces.h"
#include "codec/threads.h"
#include "platform/file.h"

namespace platform = hfm::platform;
using hfm::Status;

namespace {

constexpr std::size_t kMiB = std::size_t{1} << 20;
// Below this, the whole input is read into memory once (huffman_code.cpp).
constexpr std::size_t kPiecesFrom = std::size_t{1} << 20;
// Below this, starting threads costs more than they save.
constexpr std::size_t kThreadsFrom = 4 * kMiB;
constexpr std::size_t kMaxRanges = 1024;
// The first pass reads and counts 256 KiB at a time, which stay in cache
// between the read and the count: pieces of a MiB took 2-7% longer. The
// second packs and writes as much at a time, so that the codes are still
// in cache when written; a piece takes at most 16 bits per byte, should
// the input have changed since it was counted.
constexpr std::size_t kCountPiece = std::size_t{256} << 10;
constexpr std::size_t kPackPiece = std::size_t{256} << 10;
constexpr std::size_t kPackRoom = 2 * kPackPiece + 1 + hfm::kPackSlack;
static_assert(kPackRoom <= hfm::ImageSize(kPiecesFrom), "the image buffer packs a piece");
static_assert(hfm::kCountPairsFrom % 16 == 0 && kCountPiece % 16 == 0, "pairs stay aligned");

// The threads of one pass besides the caller's, and what they share: the
// next range to take, the bytes done (which the caller reports), and the
// order to stop. Helpers never wait, so joining takes at most a piece.
class Crew {
 public:
  Crew() = default;
  Crew(const Crew&) = delete;
  Crew& operator=(const Crew&) = delete;
  ~Crew() {
    Stop();
    for (std::thread& thread : threads_) thread.join();
  }

  // Runs work(1) to work(helpers) on threads of their own; fewer when the
  // system will not start more (the caller's share then grows).
  template <class F>
  void Start(unsigned helpers, const F& work) {
    threads_.reserve(helpers);
    for (unsigned i = 1; i <= helpers; ++i) {
      {
        const std::lock_guard<std::mutex> lock(mutex_);
        ++running_;
      }
      try {
        threads_.emplace_back([this, work, i] {
          work(i);
          const std::lock_guard<std::mutex> lock(mutex_);
          --running_;
          changed_.notify_all();
        });
      } catch (const std::system_error&) {
        const std::lock_guard<std::mutex> lock(mutex_);
        --running_;
        break;
      }
    }
  }

  std::size_t Take() { return next_.fetch_add(1); }
  bool stopped() const { return stop_.load(std::memory_order_relaxed); }
  void Stop() { stop_.store(true, std::memory_order_relaxed); }
  std::uint64_t done() const { return done_.load(); }

  void Tick(std::uint64_t bytes) {
    done_.fetch_add(bytes);
    const std::lock_guard<std::mutex> lock(mutex_);
    changed_.notify_all();
  }

  // Waits until the bytes done differ from `seen`, then updates it; false
  // once every helper has finished and nothing more is to be seen.
  bool Wait(std::uint64_t& seen) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return running_ == 0 || done_.load() != seen; });
    const std::uint64_t now = done_.load();
    if (now == seen) return false;
    seen = now;
    return true;
  }

  void Join() {
    for (std::thread& thread : threads_) thread.join();
    threads_.clear();
  }

  // Runs work(0) on this thread and work(1) to work(helpers) on threads of
  // their own, then tells relay(bytes done) each change until every helper
  // has finished. Once `cancelled` is set, by the work or because relay
  // said false, the crew stops.
  template <class F, class R>
  void Run(unsigned helpers, const F& work, bool& cancelled, const R& relay) {
    Start(helpers, work);
    work(0);
    for (std::uint64_t seen = done(); Wait(seen);) {
      if (!cancelled && !relay(seen)) {
        cancelled = true;
        Stop();
      }
    }
    Join();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  unsigned running_ = 0;
  std::atomic<std::size_t> next_{0};
  std::atomic<std::uint64_t> done_{0};
  std::atomic<bool> stop_{false};
  std::vector<std::thread> threads_;
};

// Calls report(value) with values from `reported` up to `target`, a MiB
// apart at most, as the observer is promised; false once it asks to stop.
template <class R>
bool StepTo(std::uint64_t& reported, std::uint64_t target, R& report) {
  while (reported < target) {
    reported = std::min(target, reported + kMiB);
    if (!report(reported)) return false;
  }
  return true;
}

// What packing one range of the input gave.
struct RangeResult {
  std::uint64_t bits = 0;   // code bits packed
  bool uncoded = false;     // a byte without a code was met
  bool short_read = false;  // the input gave fewer bytes than counted
  std::size_t read_at = 0;  // where
  std::int64_t got = 0;     // what that read gave
  int read_error = 0;       // its errno
  bool stopped = false;
  int write_error = -1;  // the errno of a failed write; -1: none
  // The range's first byte, when the range starts inside it (shared with
  // the range before), and its partial last byte (shared with the next).
  std::optional<std::uint8_t> head;
  std::uint64_t head_at = 0;
  std::uint64_t tail_at = 0;
  std::uint8_t tail = 0;
  unsigned tail_bits = 0;
};

// Reads bytes [begin, end) of `input` a piece at a time into `in`
// (kPackPiece bytes), packs them from bit `first` of the file into `out`
// (kPackRoom bytes), and writes the whole bytes that belong to the range
// alone with write(bytes, count, file offset). Calls after_piece(input
// bytes) after each piece and stops when it says false.
// Pre: the top first % 8 bits of the first byte are the previous range's.
template <class W, class A>
void PackRange(const hfm::Packer& packer, platform::Handle input, std::size_t begin,
               std::size_t end, std::uint64_t first, std::uint8_t* in, std::uint8_t* buffer,
               W& write, A& after_piece, RangeResult& result) {
  unsigned bit = static_cast<unsigned>(first % 8);
  std::uint64_t byte = first / 8;  // where buffer[0] goes
  bool head_open = bit != 0;
  buffer[0] = 0;
  for (std::size_t at = begin; at < end;) {
    const std::size_t piece = std::min(end - at, kPackPiece);
    errno = 0;
    const std::int64_t got = platform::ReadAt(input, in, piece, static_cast<std::int64_t>(at));
    if (got != static_cast<std::int64_t>(piece)) {
      result.short_read = true;
      result.read_at = at;
      result.got = got;
      result.read_error = errno;
      return;
    }
    // Packed from the buffer: the bytes checked are the bytes packed.
    const std::uint64_t bits = packer.PackChecked(in, piece, buffer, bit, result.uncoded);
    result.bits += bits - bit;
    const std::size_t whole = static_cast<std::size_t>(bits / 8);
    std::size_t from = 0;
    if (head_open && whole > 0) {
      result.head = buffer[0];
      result.head_at = byte;
      head_open = false;
      from = 1;
    }
    if (whole > from) {
      errno = 0;
      if (!write(buffer + from, whole - from, byte + from)) {
        result.write_error = errno;
        return;
      }
    }
    byte += whole;
    buffer[0] = buffer[whole];
    bit = static_cast<unsigned>(bits % 8);
    at += piece;
    if (!after_piece(piece)) {
      result.stopped = true;
      return;
    }
  }
  // A range that never completed its first byte ends in it: the tail
  // holds it all.
  result.tail_at = byte;
  result.tail = buffer[0];
  result.tail_bits = bit;
}

}  // namespace

bool THuffman::ReadInPieces() {
  if (FOriginalSize < kPiecesFrom) return false;
  auto large = std::make_unique<LargeInput>();
  const std::size_t size = FOriginalSize;
  unsigned workers = size < kThreadsFrom ? 1 : hfm::WorkerCount();
  if (workers > 1) {
    // Ranges of a MiB, so that the workers finish close together even when
    // another process takes a core for a while; larger for huge inputs, so
    // that their counts (2 KiB a range) stay small.
    large->range = kMiB * std::max<std::size_t>(1, size / (kMaxRanges * kMiB));
    large->ranges = (size + large->range - 1) / large->range;
    workers = static_cast<unsigned>(std::min<std::size_t>(workers, large->ranges));
    large->counts = std::make_unique<TCodeEntry[]>(256 * large->ranges);
  }
  large->workers = workers;
  FLarge = std::move(large);
  return true;
}

// The first pass, a MiB at a time. A read that gives less than asked (the
// file cut short meanwhile, or an error) fails, as over a whole buffer.
bool THuffman::AnalyzeInPieces() {
  LargeInput& large = *FLarge;
  const std::size_t size = FOriginalSize;
  const std::uint64_t total = 2 * std::uint64_t{size};
  TCodeEntry* const table = FCodeTable.get();
  // Each worker reads into a buffer of its own and counts into a pair
  // table of its own, which lasts from piece to piece.
  std::vector<hfm::PairHistogram> pairs(large.workers);
  std::vector<std::unique_ptr<std::uint8_t[]>> buffers(large.workers);
  for (auto& buffer : buffers) {
    buffer = std::make_unique_for_overwrite<std::uint8_t[]>(kCountPiece);
    hfm::PrefaultPages(buffer.get(), kCountPiece);
  }

  if (large.workers == 1) {
    for (std::size_t done = 0; done < size;) {
      const std::size_t piece = std::min(size - done, kCountPiece);
      errno = 0;
      if (platform::ReadAt(FInputHandle, buffers[0].get(), piece,
                           static_cast<std::int64_t>(done)) != static_cast<std::int64_t>(piece)) {
        return Fail(Status::kReadInputFailed, errno);
      }
      pairs[0].Add(buffers[0].get(), piece, table);
      done += piece;
      if (!Report(done, total)) return false;
    }
    pairs[0].Fold(table);
    FStatus = 0;
    return true;
  }

  // Each range's counts are kept apart: the second pass needs them.
  std::atomic<bool> failed{false};
  int read_error = 0;  // set by the worker that failed first
  bool cancelled = false;
  std::uint64_t reported = 0;
  const auto report = [&](std::uint64_t done) { return Report(done, total); };
  // Tells the observer of the bytes counted; of the total only at the end.
  const auto relay = [&](std::uint64_t done) {
    return StepTo(reported, std::min<std::uint64_t>(done, size - 1), report);
  };
  Crew crew;
  const auto work = [&](unsigned worker) {
    hfm::PairHistogram& mine = pairs[worker];
    std::uint8_t* const buffer = buffers[worker].get();
    for (std::size_t k = crew.Take(); k < large.ranges && !crew.stopped(); k = crew.Take()) {
      const std::size_t end = std::min(size, (k + 1) * large.range);
      TCodeEntry* const counts = large.counts.get() + 256 * k;
      for (std::size_t at = k * large.range; at < end;) {
        const std::size_t piece = std::min(end - at, kCountPiece);
        errno = 0;
        if (platform::ReadAt(FInputHandle, buffer, piece, static_cast<std::int64_t>(at)) !=
            static_cast<std::int64_t>(piece)) {
          const int error = errno;
          if (!failed.exchange(true)) read_error = error;
          crew.Stop();
          return;
        }
        mine.Add(buffer, piece, counts);
        at += piece;
        crew.Tick(piece);
        // The caller's thread tells the observer.
        if (worker == 0 && !cancelled && !relay(crew.done())) {
          cancelled = true;
          crew.Stop();
        }
        if (crew.stopped()) return;
      }
      mine.Fold(counts);
      mine.Clear();
    }
  };
  crew.Run(large.workers - 1, work, cancelled, relay);
  if (cancelled) return false;
  if (failed) return Fail(Status::kReadInputFailed, read_error);
  for (std::size_t k = 0; k < large.ranges; ++k) {
    const TCodeEntry* const counts = large.counts.get() + 256 * k;
    for (int v = 0; v < 256; ++v) table[v].Count += counts[v].Count;
  }
  if (!StepTo(reported, size, report)) return false;
  FStatus = 0;
  return true;
}

// The second pass, checking what it packs as the whole-buffer path does: a
// byte value without a code, another number of bytes (the file cut or
// grown) or of code bits ends with status 16; a file emptied since the
// first pass, or a read error, with status 6.
//
// With several workers, each range is packed from the bit where the first
// pass's counts place it and written there; the bytes that two ranges share
// are joined at the end. Should the input have changed so that a range
// takes other bits, though in all the same number, the pass is done again
// in order, so that the file is still what this pass read.
bool THuffman::SecondPassInPieces() {
  LargeInput& large = *FLarge;
  const std::size_t size = FOriginalSize;
  const std::uint64_t total = 2 * std::uint64_t{size};
  const TCodeEntry* const table = FCodeTable.get();
  const hfm::Packer packer(table);
  std::uint64_t expected_bits = 0;
  for (int v = 0; v < 256; ++v) expected_bits += std::uint64_t{table[v].Count} * table[v].Length;
  const std::uint64_t start = 8 * std::uint64_t{FHeaderSize};
  std::uint8_t* const image = FOutputBuffer.get();
  const bool regular = platform::IsRegularFile(FOutputHandle);
  const unsigned workers = regular ? large.workers : 1;
  std::vector<std::unique_ptr<std::uint8_t[]>> ins(workers);
  std::vector<std::unique_ptr<std::uint8_t[]>> outs(workers);
  for (unsigned i = 0; i < workers; ++i) {
    ins[i] = std::make_unique_for_overwrite<std::uint8_t[]>(kPackPiece);
    hfm::PrefaultPages(ins[i].get(), kPackPiece);
    if (i > 0) outs[i] = std::make_unique_for_overwrite<std::uint8_t[]>(kPackRoom);
    // A piece packs to less than its size but for rare inputs.
    hfm::PrefaultPages(i > 0 ? outs[i].get() : image, kPackPiece);
  }
  const auto write_at = [&](const std::uint8_t* bytes, std::size_t count, std::uint64_t offset) {
    const std::int64_t written =
        regular ? platform::WriteAt(FOutputHandle, bytes, count, static_cast<std::int64_t>(offset))
                : platform::Write(FOutputHandle, bytes, count);
    return written == static_cast<std::int64_t>(count);
  };
  const auto write_failed = [&](int error) {
    FPackedSize = FHeaderSize + expected_bits / 8 + 1;
    return Fail(Status::kWriteFailed, error);
  };
  // A read error has no buffer of the first pass to fall back on here.
  const auto read_failed = [&](const RangeResult& result) {
    if (result.read_error != 0) return Fail(Status::kReadInputFailed, result.read_error);
    if (result.read_at == 0 && result.got <= 0) return Fail(Status::kReadInputFailed, 0);
    return Fail(Status::kInputChanged);
  };

  errno = 0;
  if (!write_at(image, FHeaderSize, 0)) return write_failed(errno);

  bool cancelled = false;
  std::uint64_t reported = 0;
  const auto report = [&](std::uint64_t done) { return Report(size + done, total); };
  // Tells the observer of the bytes packed; of the total only at the end.
  const auto relay = [&](std::uint64_t done) {
    return StepTo(reported, std::min<std::uint64_t>(done, size - 1), report);
  };
  // One range over the whole input, on this thread. Done again, it holds
  // the progress where it stood, still heeding a cancel.
  const auto in_order = [&](bool again) {
    RangeResult result;
    std::uint64_t done = 0;
    auto after_piece = [&](std::size_t piece) {
      done += piece;
      const bool go_on = again ? report(reported) : relay(done);
      cancelled = !go_on;
      return go_on;
    };
    PackRange(packer, FInputHandle, 0, size, start, ins[0].get(), image, write_at, after_piece,
              result);
    return result;
  };

  std::vector<RangeResult> results;
  std::vector<std::uint64_t> expected;
  if (workers == 1) {
    results.push_back(in_order(false));
  } else {
    const std::size_t ranges = large.ranges;
    std::vector<std::uint64_t> first(ranges);
    expected.resize(ranges);
    std::uint64_t at = start;
    for (std::size_t k = 0; k < ranges; ++k) {
      const TCodeEntry* const counts = large.counts.get() + 256 * k;
      std::uint64_t bits = 0;
      for (int v = 0; v < 256; ++v) bits += std::uint64_t{counts[v].Count} * table[v].Length;
      first[k] = at;
      expected[k] = bits;
      at += bits;
    }
    results.resize(ranges);
    Crew crew;
    const auto work = [&](unsigned worker) {
      std::uint8_t* const in = ins[worker].get();
      std::uint8_t* const out = worker == 0 ? image : outs[worker].get();
      auto after_piece = [&](std::size_t piece) {
        crew.Tick(piece);
        if (worker == 0 && !cancelled && !relay(crew.done())) {
          cancelled = true;
          crew.Stop();
        }
        return !crew.stopped();
      };
      for (std::size_t k = crew.Take(); k < ranges && !crew.stopped(); k = crew.Take()) {
        RangeResult& result = results[k];
        PackRange(packer, FInputHandle, k * large.range, std::min(size, (k + 1) * large.range),
                  first[k], in, out, write_at, after_piece, result);
        if (result.short_read || result.write_error >= 0) crew.Stop();
      }
    };
    crew.Run(workers - 1, work, cancelled, relay);
  }
  if (cancelled) return false;

  std::uint64_t packed_bits = 0;
  bool uncoded = false;
  bool moved = false;  // some range took other bits than counted
  for (std::size_t k = 0; k < results.size(); ++k) {
    const RangeResult& result = results[k];
    if (result.short_read) return read_failed(result);
    if (result.write_error >= 0) return write_failed(result.write_error);
    packed_bits += result.bits;
    uncoded = uncoded || result.uncoded;
    moved = moved || (!expected.empty() && result.bits != expected[k]);
  }
  if (moved && !uncoded && packed_bits == expected_bits) {
    results.assign(1, in_order(true));
    if (cancelled) return false;
    const RangeResult& again = results.front();
    if (again.short_read) return read_failed(again);
    if (again.write_error >= 0) return write_failed(again.write_error);
    packed_bits = again.bits;
    uncoded = again.uncoded;
    // A range that took more bits than counted wrote past the archive's end.
    if (regular && !platform::Truncate(FOutputHandle, static_cast<std::int64_t>(
                                                          FHeaderSize + expected_bits / 8 + 1))) {
      return write_failed(errno);
    }
  }
  if (!StepTo(reported, size, report)) return false;
  // The file was cut or grew since the first pass, or its bytes now take
  // other codes.
  if (uncoded || packed_bits != expected_bits ||
      platform::Seek(FInputHandle, 0, platform::SeekOrigin::kEnd) !=
          static_cast<std::int64_t>(size)) {
    return Fail(Status::kInputChanged);
  }

  // The bytes that ranges share, and the last one: the byte holding the
  // last code bits, or a whole zero byte when they end on a byte boundary.
  std::vector<std::pair<std::uint64_t, std::uint8_t>> shared;
  for (std::size_t k = 0; k < results.size(); ++k) {
    const RangeResult& result = results[k];
    if (result.head) shared.emplace_back(result.head_at, *result.head);
    if (result.tail_bits != 0 || k + 1 == results.size()) {
      shared.emplace_back(result.tail_at, result.tail);
    }
  }
  std::sort(shared.begin(), shared.end());
  for (std::size_t i = 0; i < shared.size();) {
    std::uint8_t byte = 0;
    const std::uint64_t at = shared[i].first;
    for (; i < shared.size() && shared[i].first == at; ++i) byte |= shared[i].second;
    errno = 0;
    if (!write_at(&byte, 1, at)) return write_failed(errno);
  }
  FPackedSize = FHeaderSize + expected_bits / 8 + 1;
  return true;
}

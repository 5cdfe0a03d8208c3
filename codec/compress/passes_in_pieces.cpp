// SPDX-License-Identifier: MIT
// Compression of large files: each pass reads the input a piece at a time
// into a small buffer that stays in cache, so that memory does not grow
// with the input, and with several workers spreads ranges of it over them,
// each reading its own pieces. The second pass checks what it packs as the
// whole-buffer path does (passes.cpp).
//
// Reading, not mapping: on the machines measured, the first touch of each
// mapped page costs more than copying it out of the page cache.
#include "codec/compress/passes_in_pieces.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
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
constexpr std::size_t kMaxRanges = 1024;
constexpr std::size_t kPackRoom = 2 * kPackPiece + 1 + kPackSlack;
static_assert(kPackRoom <= ImageSize(kPiecesFrom), "the image buffer packs a piece");
static_assert(kCountPairsFrom % 16 == 0 && kCountPiece % 16 == 0, "pairs stay aligned");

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
// alone with write(bytes, count, file offset). Hashes each piece read
// with `hasher`, unless null. Calls after_piece(input bytes) after each
// piece and stops when it says false.
// Pre: the top first % 8 bits of the first byte are the previous range's.
template <class W, class A>
void PackRange(const Packer& packer, platform::Handle input, std::size_t begin, std::size_t end,
               std::uint64_t first, std::uint8_t* in, std::uint8_t* buffer, W& write,
               A& after_piece, BlockHasher* hasher, RangeResult& result) {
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
    // Packed from the buffer: the bytes checked are the bytes packed, and
    // hashed while they are in cache.
    if (hasher != nullptr) hasher->Update(in, piece);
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

// Where each range's codes start in the file, and how many bits they take,
// from the first pass's counts.
void PlaceRanges(const PiecePlan& plan, const TCodeEntry* table, std::uint64_t start,
                 std::vector<std::uint64_t>& first, std::vector<std::uint64_t>& expected) {
  first.resize(plan.ranges);
  expected.resize(plan.ranges);
  std::uint64_t at = start;
  for (std::size_t k = 0; k < plan.ranges; ++k) {
    first[k] = at;
    expected[k] = CodeBits(plan.counts.get() + 256 * k, table);
    at += expected[k];
  }
}

// Writes the bytes that ranges share, and the last one: the byte holding the
// last code bits, or a whole zero byte when they end on a byte boundary.
template <class W>
bool WriteSharedBytes(const std::vector<RangeResult>& results, W& write_at) {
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
    if (!write_at(&byte, 1, at)) return false;
  }
  return true;
}

}  // namespace

std::unique_ptr<PiecePlan> PlanPieces(std::uint32_t size_in, bool may_hold) {
  const std::size_t size = size_in;
  if (size < kPiecesFrom && may_hold) return nullptr;
  auto plan = std::make_unique<PiecePlan>();
  unsigned workers = size < kThreadsFrom ? 1 : WorkerCount();
  if (workers > 1) {
    // Ranges of a MiB, so that the workers finish close together even when
    // another process takes a core for a while; larger for huge inputs, so
    // that their counts (2 KiB a range) stay small.
    plan->range = kMiB * std::max<std::size_t>(1, size / (kMaxRanges * kMiB));
    plan->ranges = (size + plan->range - 1) / plan->range;
    workers = static_cast<unsigned>(std::min<std::size_t>(workers, plan->ranges));
    plan->counts = std::make_unique<TCodeEntry[]>(256 * plan->ranges);
  }
  plan->workers = workers;
  return plan;
}

Outcome CountInPieces(platform::Handle input, std::uint64_t base, std::uint32_t size_in,
                      PiecePlan& large, TCodeEntry* table, const Observer& report_to) {
  const std::size_t size = size_in;
  const std::uint64_t total = 2 * std::uint64_t{size};
  // Each worker reads into a buffer of its own and counts into a pair
  // table of its own, which lasts from piece to piece.
  std::vector<PairHistogram> pairs(large.workers);
  std::vector<std::unique_ptr<std::uint8_t[]>> buffers(large.workers);
  for (auto& buffer : buffers) {
    buffer = std::make_unique_for_overwrite<std::uint8_t[]>(kCountPiece);
    PrefaultPages(buffer.get(), kCountPiece);
  }

  if (large.workers == 1) {
    for (std::size_t done = 0; done < size;) {
      const std::size_t piece = std::min(size - done, kCountPiece);
      errno = 0;
      if (platform::ReadAt(input, buffers[0].get(), piece,
                           static_cast<std::int64_t>(base + done)) !=
          static_cast<std::int64_t>(piece)) {
        return {Status::kReadInputFailed, errno};
      }
      pairs[0].Add(buffers[0].get(), piece, table);
      done += piece;
      if (!report_to(done, total)) return {Status::kCancelled};
    }
    pairs[0].Fold(table);
    return {};
  }

  // Each range's counts are kept apart: the second pass needs them.
  std::atomic<bool> failed{false};
  int read_error = 0;  // set by the worker that failed first
  bool cancelled = false;
  std::uint64_t reported = 0;
  const auto report = [&](std::uint64_t done) { return report_to(done, total); };
  // Tells the observer of the bytes counted; of the total only at the end.
  const auto relay = [&](std::uint64_t done) {
    return StepTo(reported, std::min<std::uint64_t>(done, size - 1), report);
  };
  Crew crew;
  const auto work = [&](unsigned worker) {
    PairHistogram& mine = pairs[worker];
    std::uint8_t* const buffer = buffers[worker].get();
    for (std::size_t k = crew.Take(); k < large.ranges && !crew.stopped(); k = crew.Take()) {
      const std::size_t end = std::min(size, (k + 1) * large.range);
      TCodeEntry* const counts = large.counts.get() + 256 * k;
      for (std::size_t at = k * large.range; at < end;) {
        const std::size_t piece = std::min(end - at, kCountPiece);
        errno = 0;
        if (platform::ReadAt(input, buffer, piece, static_cast<std::int64_t>(base + at)) !=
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
  if (cancelled) return {Status::kCancelled};
  if (failed) return {Status::kReadInputFailed, read_error};
  for (std::size_t k = 0; k < large.ranges; ++k) {
    const TCodeEntry* const counts = large.counts.get() + 256 * k;
    for (int v = 0; v < 256; ++v) table[v].Count += counts[v].Count;
  }
  if (!StepTo(reported, size, report)) return {Status::kCancelled};
  return {};
}

// The second pass, checking what it packs as the whole-buffer path does.
//
// With several workers, each range is packed from the bit where the first
// pass's counts place it and written there; the bytes that two ranges share
// are joined at the end. Should the input have changed so that a range
// takes other bits, though in all the same number, the pass is done again
// in order, so that the file is still what this pass read.
Outcome PackInPieces(const PackJob& job, const PiecePlan& large, std::uint64_t& packed_size) {
  const std::size_t size = job.original_size;
  const std::uint64_t total = 2 * std::uint64_t{size};
  const TCodeEntry* const table = job.table;
  const Packer packer(table);
  const std::uint64_t expected_bits = CodeBits(table, table);
  const std::uint64_t start = 8 * std::uint64_t{job.header_size};
  std::uint8_t* const image = job.image;
  const bool regular = platform::IsRegularFile(job.output);
  const unsigned workers = regular ? large.workers : 1;
  std::vector<std::unique_ptr<std::uint8_t[]>> ins(workers);
  std::vector<std::unique_ptr<std::uint8_t[]>> outs(workers);
  for (unsigned i = 0; i < workers; ++i) {
    ins[i] = std::make_unique_for_overwrite<std::uint8_t[]>(kPackPiece);
    PrefaultPages(ins[i].get(), kPackPiece);
    if (i > 0) outs[i] = std::make_unique_for_overwrite<std::uint8_t[]>(kPackRoom);
    // A piece packs to less than its size but for rare inputs.
    PrefaultPages(i > 0 ? outs[i].get() : image, kPackPiece);
  }
  const auto write_at = [&](const std::uint8_t* bytes, std::size_t count, std::uint64_t offset) {
    const std::int64_t written =
        regular ? platform::WriteAt(job.output, bytes, count,
                                    static_cast<std::int64_t>(job.output_base + offset))
                : platform::Write(job.output, bytes, count);
    return written == static_cast<std::int64_t>(count);
  };
  packed_size = job.header_size + expected_bits / 8 + 1;
  const auto write_failed = [](int error) { return Outcome{Status::kWriteFailed, error}; };
  // A read error has no buffer of the first pass to fall back on here.
  const std::size_t base = job.input_base;
  const auto read_failed = [base](const RangeResult& result) {
    if (result.read_error != 0) return Outcome{Status::kReadInputFailed, result.read_error};
    if (result.read_at == base && result.got <= 0) return Outcome{Status::kReadInputFailed};
    return Outcome{Status::kInputChanged};
  };

  errno = 0;
  if (!write_at(image, job.header_size, 0)) return write_failed(errno);

  bool cancelled = false;
  std::uint64_t reported = 0;
  const auto report = [&](std::uint64_t done) { return job.report(size + done, total); };
  // Tells the observer of the bytes packed; of the total only at the end.
  const auto relay = [&](std::uint64_t done) {
    return StepTo(reported, std::min<std::uint64_t>(done, size - 1), report);
  };
  // One range over the whole input, on this thread. Done again, it holds
  // the progress where it stood, still heeding a cancel.
  std::uint64_t data_hash = 0;
  const auto in_order = [&](bool again) {
    RangeResult result;
    std::uint64_t done = 0;
    auto after_piece = [&](std::size_t piece) {
      done += piece;
      const bool go_on = again ? report(reported) : relay(done);
      cancelled = !go_on;
      return go_on;
    };
    BlockHasher hasher;
    PackRange(packer, job.input, base, base + size, start, ins[0].get(), image, write_at,
              after_piece, job.data_hash != nullptr ? &hasher : nullptr, result);
    data_hash = hasher.Finish();
    return result;
  };
  // Every range on the workers, each from the bit its counts give.
  std::vector<std::uint64_t> expected;
  const auto in_ranges = [&] {
    std::vector<std::uint64_t> first;
    PlaceRanges(large, table, start, first, expected);
    std::vector<RangeResult> results(large.ranges);
    // Ranges start on hash blocks: each hashes its own.
    static_assert(kMiB % kHashBlock == 0);
    std::vector<std::uint64_t> digests((size + kHashBlock - 1) / kHashBlock);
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
      for (std::size_t k = crew.Take(); k < large.ranges && !crew.stopped(); k = crew.Take()) {
        RangeResult& result = results[k];
        BlockHasher hasher(digests.data() + k * large.range / kHashBlock);
        PackRange(packer, job.input, base + k * large.range,
                  base + std::min(size, (k + 1) * large.range), first[k], in, out, write_at,
                  after_piece, job.data_hash != nullptr ? &hasher : nullptr, result);
        hasher.Finish();
        if (result.short_read || result.write_error >= 0) crew.Stop();
      }
    };
    crew.Run(workers - 1, work, cancelled, relay);
    data_hash = CombineDigests(digests.data(), digests.size());
    return results;
  };

  std::vector<RangeResult> results = workers == 1 ? std::vector{in_order(false)} : in_ranges();
  if (cancelled) return {Status::kCancelled};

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
    if (cancelled) return {Status::kCancelled};
    const RangeResult& again = results.front();
    if (again.short_read) return read_failed(again);
    if (again.write_error >= 0) return write_failed(again.write_error);
    packed_bits = again.bits;
    uncoded = again.uncoded;
    // A range that took more bits than counted wrote past the archive's end.
    if (regular &&
        !platform::Truncate(job.output, static_cast<std::int64_t>(job.output_base + packed_size))) {
      return write_failed(errno);
    }
  }
  if (!StepTo(reported, size, report)) return {Status::kCancelled};
  // The file was cut or grew since the first pass, or its bytes now take
  // other codes.
  const std::uint64_t input_size = job.input_size != 0 ? job.input_size : base + size;
  if (uncoded || packed_bits != expected_bits ||
      platform::Seek(job.input, 0, platform::SeekOrigin::kEnd) !=
          static_cast<std::int64_t>(input_size)) {
    return {Status::kInputChanged};
  }
  if (!WriteSharedBytes(results, write_at)) return write_failed(errno);
  if (job.data_hash != nullptr) *job.data_hash = data_hash;
  return {};
}

}  // namespace hfm

// SPDX-License-Identifier: MIT
// Speed of the codec, in MB/s of the original size: its inner loops in
// memory, and whole operations through THuffman with real files.
//
//   codec_benchmark [--benchmark_...] [FILE...]
//
// Rows are <what>/<input>/<size>:
//   count, compress, decompress   the loops in memory: histogram; histogram
//                                 and packing; table building and decoding
//   *_reference                   the same with the bit-at-a-time loops
//   file_compress, file_decompress  THuffman on files, wall-clock time
//   threads_compress, threads_decompress  THuffman on 1, 2, 4 ... and all
//                                 the threads allowed, into a new file
//                                 (file), /dev/null (null) or a pipe (pipe),
//                                 64 MiB and each FILE; CPU time of every thread
//   memcpy                        for scale
// Inputs are generated (bench/sample_inputs.h) at 1 KiB, 64 KiB and 64 MiB,
// and for `decompress` at 1 MiB and 16 MiB too; each FILE adds rows over
// its whole contents. Files go to a temporary directory under TMPDIR (a
// tmpfs such as /dev/shm keeps the disk out).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "bench/sample_inputs.h"
#include "codec/compress/histogram.h"
#include "codec/compress/pack.h"
#include "codec/decompress/decode_tree.h"
#include "codec/decompress/table_decoder.h"
#include "codec/format/header.h"
#include "codec/huffman.h"
#include "codec/io/workers.h"
#include "codec/reference/bitwise.h"
#include "test_support/temp_dir.h"

namespace {

using hfm::testing::Bytes;

// One input, compressed once by THuffman, with the code table and decoding
// tree that the codec's reading steps derive from the compressed file.
class Prepared {
 public:
  Prepared(const std::string& name, Bytes original)
      : original_(std::move(original)),
        input_path_(Scratch().File(FileName(name))),
        hfm_path_(input_path_ + ".hfm"),
        restored_path_(input_path_ + ".out") {
    hfm::testing::WriteFile(input_path_, original_);
    THuffman compressor;
    if (!compressor.Compress(input_path_, hfm_path_)) {
      throw std::runtime_error(compressor.GetResultMessage());
    }
    compressed_ = hfm::testing::ReadFile(hfm_path_);
    const hfm::ParsedHeader parsed = hfm::ParseHeader(compressed_);
    if (parsed.status != hfm::Status::kOk) throw std::runtime_error("unreadable header");
    table_ = parsed.header.code_table;
    header_size_ = parsed.header.header_size;
    single_value_ = parsed.header.symbol_count == 1;
    root_ = hfm::BuildDecodeTree(table_, single_value_);
  }

  const Bytes& original() const { return original_; }
  const TCodeEntry* table() const { return table_.data(); }
  const std::uint8_t* stream() const { return compressed_.data() + header_size_; }
  std::size_t stream_size() const { return compressed_.size() - header_size_; }
  const THuffNode* root() const { return root_.get(); }
  bool single_value() const { return single_value_; }
  const std::string& input_path() const { return input_path_; }
  const std::string& hfm_path() const { return hfm_path_; }
  const std::string& restored_path() const { return restored_path_; }
  std::size_t compressed_size() const { return compressed_.size(); }

 private:
  // Row names hold '/' and whole paths; files get a flat name.
  static std::string FileName(std::string name) {
    for (char& c : name) {
      if (c == '/' || c == ':') c = '_';
    }
    return name;
  }
  static hfm::testing::TempDir& Scratch() {
    static hfm::testing::TempDir dir;
    return dir;
  }

  Bytes original_;
  std::string input_path_;
  std::string hfm_path_;
  std::string restored_path_;
  Bytes compressed_;
  std::array<TCodeEntry, 256> table_{};
  std::uint16_t header_size_ = 0;
  bool single_value_ = false;
  hfm::Tree root_;
};

// The inputs of a row: one, or for the smallest size several of one kind
// taken in turn, as a program meets each file once: repeating one 1 KiB input
// would let the branch predictor learn it by heart, which flatters the
// bit-at-a-time loops. Made on first use and kept: the 64 MiB ones are slow
// to make.
using Samples = std::vector<std::unique_ptr<Prepared>>;
using Source = std::function<std::vector<Bytes>()>;

const Samples& Inputs(const std::string& name, const Source& source) {
  static std::map<std::string, Samples> cache;
  Samples& samples = cache[name];
  if (samples.empty()) {
    std::vector<Bytes> inputs = source();
    for (std::size_t i = 0; i < inputs.size(); ++i) {
      samples.push_back(
          std::make_unique<Prepared>(name + "#" + std::to_string(i), std::move(inputs[i])));
    }
  }
  return samples;
}

// Takes the samples in turn.
class Turns {
 public:
  explicit Turns(const Samples& samples) : samples_(samples) {}
  const Prepared& Next() {
    const Prepared& input = *samples_[next_];
    next_ = next_ + 1 == samples_.size() ? 0 : next_ + 1;
    return input;
  }

 private:
  const Samples& samples_;
  std::size_t next_ = 0;
};

void Finish(benchmark::State& state, const Samples& samples) {
  std::uint64_t original = 0;
  std::uint64_t compressed = 0;
  for (const auto& input : samples) {
    original += input->original().size();
    compressed += input->compressed_size();
  }
  state.SetBytesProcessed(
      static_cast<std::int64_t>(state.iterations() * samples.front()->original().size()));
  const double percent = 100.0 * static_cast<double>(compressed) / static_cast<double>(original);
  std::string label = std::to_string(static_cast<int>(percent + 0.5)) + "% of original";
  if (samples.size() > 1) label += ", " + std::to_string(samples.size()) + " inputs";
  state.SetLabel(label);
}

std::size_t LargestStream(const Samples& samples) {
  std::size_t largest = 0;
  for (const auto& input : samples) largest = std::max(largest, input->stream_size());
  return largest;
}

void Memcpy(benchmark::State& state, const std::string& name, const Source& source) {
  const Samples& samples = Inputs(name, source);
  Turns turns(samples);
  Bytes copy(samples.front()->original().size());
  for (auto _ : state) {
    std::memcpy(copy.data(), turns.Next().original().data(), copy.size());
    benchmark::DoNotOptimize(copy.data());
    benchmark::ClobberMemory();
  }
  Finish(state, samples);
}

template <void (*kCount)(const std::uint8_t*, std::size_t, TCodeEntry*)>
void Count(benchmark::State& state, const std::string& name, const Source& source) {
  const Samples& samples = Inputs(name, source);
  Turns turns(samples);
  for (auto _ : state) {
    const Bytes& in = turns.Next().original();
    std::array<TCodeEntry, 256> counts{};
    kCount(in.data(), in.size(), counts.data());
    benchmark::DoNotOptimize(counts.data());
  }
  Finish(state, samples);
}

// Both passes of compression over memory: the histogram, then the packing
// with the file's codes (building them takes microseconds at any size).
void Compress(benchmark::State& state, const std::string& name, const Source& source) {
  const Samples& samples = Inputs(name, source);
  Turns turns(samples);
  Bytes out(LargestStream(samples) + hfm::kPackSlack);
  for (auto _ : state) {
    const Prepared& input = turns.Next();
    const Bytes& in = input.original();
    std::array<TCodeEntry, 256> counts{};
    hfm::CountBytesFast(in.data(), in.size(), counts.data());
    benchmark::DoNotOptimize(hfm::PackCodes(in.data(), in.size(), input.table(), out.data()));
    benchmark::DoNotOptimize(counts.data());
  }
  for (const auto& input : samples) {
    const Bytes& in = input->original();
    hfm::PackCodes(in.data(), in.size(), input->table(), out.data());
    if (std::memcmp(out.data(), input->stream(), input->stream_size()) != 0) {
      state.SkipWithError("packed stream differs from the compressed file");
    }
  }
  Finish(state, samples);
}

// The straightforward compression: count, zero the image, pack bit by bit.
void CompressReference(benchmark::State& state, const std::string& name, const Source& source) {
  const Samples& samples = Inputs(name, source);
  Turns turns(samples);
  Bytes out(LargestStream(samples) + hfm::kPackSlack);
  for (auto _ : state) {
    const Prepared& input = turns.Next();
    const Bytes& in = input.original();
    std::array<TCodeEntry, 256> counts{};
    hfm::CountBytes(in.data(), in.size(), counts.data());
    std::memset(out.data(), 0, input.stream_size());
    benchmark::DoNotOptimize(hfm::PackBitwise(in.data(), in.size(), input.table(), out.data()));
    benchmark::DoNotOptimize(counts.data());
  }
  Finish(state, samples);
}

using Decoder = hfm::DecodeResult (*)(const THuffNode*, bool, const std::uint8_t*, std::size_t,
                                      std::uint8_t*, std::uint64_t);

// Decompression over memory; for the tables, building them is included.
template <Decoder kDecode>
void Decompress(benchmark::State& state, const std::string& name, const Source& source) {
  const Samples& samples = Inputs(name, source);
  Turns turns(samples);
  Bytes out(samples.front()->original().size() + 1);
  for (auto _ : state) {
    const Prepared& input = turns.Next();
    benchmark::DoNotOptimize(kDecode(input.root(), input.single_value(), input.stream(),
                                     input.stream_size(), out.data(), input.original().size()));
    benchmark::DoNotOptimize(out.data());
  }
  for (const auto& input : samples) {
    const Bytes& original = input->original();
    const hfm::DecodeResult result = kDecode(input->root(), input->single_value(), input->stream(),
                                             input->stream_size(), out.data(), original.size());
    if (result.left_tree || result.restored != original.size() ||
        !std::equal(original.begin(), original.end(), out.begin())) {
      state.SkipWithError("restored bytes differ from the input");
    }
  }
  Finish(state, samples);
}

void FileCompress(benchmark::State& state, const std::string& name, const Source& source) {
  const Samples& samples = Inputs(name, source);
  Turns turns(samples);
  for (auto _ : state) {
    const Prepared& input = turns.Next();
    THuffman codec;
    if (!codec.Compress(input.input_path(), input.hfm_path() + ".again")) {
      state.SkipWithError(codec.GetResultMessage().c_str());
      break;
    }
  }
  Finish(state, samples);
}

void FileDecompress(benchmark::State& state, const std::string& name, const Source& source) {
  const Samples& samples = Inputs(name, source);
  Turns turns(samples);
  for (auto _ : state) {
    const Prepared& input = turns.Next();
    THuffman codec;
    if (!codec.Decompress(input.hfm_path(), input.restored_path())) {
      state.SkipWithError(codec.GetResultMessage().c_str());
      break;
    }
  }
  Finish(state, samples);
}

// Where a whole run's output goes: a file made anew, /dev/null, or a pipe
// that a thread of its own drains as fast as it can.
enum class Sink { kFile, kNull, kPipe };

class PipeSink {
 public:
  PipeSink() {
    if (pipe2(ends_, O_CLOEXEC) != 0) throw std::runtime_error("no pipe");
    // As hfm widens standard output.
    fcntl(ends_[1], F_SETPIPE_SZ, 1 << 20);
    reader_ = std::thread([fd = ends_[0]] {
      const auto buffer = std::make_unique_for_overwrite<char[]>(std::size_t{1} << 20);
      while (read(fd, buffer.get(), std::size_t{1} << 20) > 0) {
      }
    });
  }
  ~PipeSink() {
    close(ends_[1]);
    reader_.join();
    close(ends_[0]);
  }
  PipeSink(const PipeSink&) = delete;
  PipeSink& operator=(const PipeSink&) = delete;

  std::string path() const { return "/proc/self/fd/" + std::to_string(ends_[1]); }

 private:
  int ends_[2] = {-1, -1};
  std::thread reader_;
};

// A whole compression or decompression through THuffman on state.range(0)
// threads, into `kSink`.
template <bool kCompress, Sink kSink>
void WholeRun(benchmark::State& state, const std::string& name, const Source& source) {
  const Samples& samples = Inputs(name, source);
  Turns turns(samples);
  std::optional<PipeSink> pipe;
  if (kSink == Sink::kPipe) pipe.emplace();
  for (auto _ : state) {
    const Prepared& input = turns.Next();
    std::string output = kSink == Sink::kNull ? "/dev/null"
                         : kSink == Sink::kPipe
                             ? pipe->path()
                             : (kCompress ? input.hfm_path() + ".again" : input.restored_path());
    if (kSink == Sink::kFile) {
      // A new file each time: replacing an older one is another row's cost.
      state.PauseTiming();
      std::remove(output.c_str());
      state.ResumeTiming();
    }
    THuffman codec;
    codec.SetThreads(static_cast<unsigned>(state.range(0)));
    const bool ok = kCompress ? codec.Compress(input.input_path(), output)
                              : codec.Decompress(input.hfm_path(), output);
    if (!ok) {
      state.SkipWithError(codec.GetResultMessage().c_str());
      break;
    }
  }
  Finish(state, samples);
}

using Row = void (*)(benchmark::State&, const std::string&, const Source&);

struct RowKind {
  const char* name;
  Row row;
  bool wall_clock;  // whole operations: waits on the system count too
  bool by_cache;    // also at sizes between the caches' (the decoding loop)
};

constexpr RowKind kRows[] = {
    {"count", Count<hfm::CountBytesFast>, false, false},
    {"count_reference", Count<hfm::CountBytes>, false, false},
    {"compress", Compress, false, false},
    {"compress_reference", CompressReference, false, false},
    {"decompress", Decompress<hfm::DecodeByTable>, false, true},
    {"decompress_reference", Decompress<hfm::DecodeBitwise>, false, false},
    {"file_compress", FileCompress, true, false},
    {"file_decompress", FileDecompress, true, false},
};

// Whole runs on 1, 2, 4, ... and all the threads allowed; their CPU time
// is the process's, every thread's.
constexpr RowKind kThreadRows[] = {
    {"threads_compress/file", WholeRun<true, Sink::kFile>, true, false},
    {"threads_compress/null", WholeRun<true, Sink::kNull>, true, false},
    {"threads_compress/pipe", WholeRun<true, Sink::kPipe>, true, false},
    {"threads_decompress/file", WholeRun<false, Sink::kFile>, true, false},
    {"threads_decompress/null", WholeRun<false, Sink::kNull>, true, false},
    {"threads_decompress/pipe", WholeRun<false, Sink::kPipe>, true, false},
};

struct Size {
  const char* name;
  std::size_t bytes;
  std::size_t samples;
  bool by_cache;  // only for rows that ask for it
};

// 1 MiB restores within the core's own cache, 16 MiB within the shared
// one, 64 MiB from memory.
constexpr Size kSizes[] = {
    {"1KiB", std::size_t{1} << 10, 64, false}, {"64KiB", std::size_t{1} << 16, 1, false},
    {"1MiB", std::size_t{1} << 20, 1, true},   {"16MiB", std::size_t{1} << 24, 1, true},
    {"64MiB", std::size_t{1} << 26, 1, false},
};

benchmark::internal::Benchmark* Register(const char* what, Row row, bool wall_clock,
                                         const std::string& input, Source source) {
  benchmark::internal::Benchmark* bench = benchmark::RegisterBenchmark(
      (std::string(what) + "/" + input).c_str(), [row, input, source](benchmark::State& state) {
        // An input that cannot be compressed (an empty file) skips its rows.
        try {
          row(state, input, source);
        } catch (const std::exception& error) {
          state.SkipWithError(error.what());
        }
      });
  bench->Unit(benchmark::kMicrosecond);
  if (wall_clock) bench->UseRealTime();
  return bench;
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  std::vector<std::string> files(argv + 1, argv + argc);

  // Samples of `size` bytes of one kind: consecutive pieces of a larger one.
  const auto samples = [](hfm::bench::SampleKind kind, const Size& size) {
    return [kind, size] {
      const Bytes whole = hfm::bench::MakeSample(kind, size.bytes * size.samples);
      std::vector<Bytes> pieces;
      for (std::size_t i = 0; i < size.samples; ++i) {
        const auto at = whole.begin() + static_cast<std::ptrdiff_t>(i * size.bytes);
        pieces.emplace_back(at, at + static_cast<std::ptrdiff_t>(size.bytes));
      }
      return pieces;
    };
  };
  for (const Size& size : kSizes) {
    if (size.by_cache) continue;
    Register("memcpy", Memcpy, false, std::string("text/") + size.name,
             samples(hfm::bench::SampleKind::kText, size));
  }
  for (const RowKind& kind : kRows) {
    for (hfm::bench::SampleKind sample : hfm::bench::kAllSampleKinds) {
      for (const Size& size : kSizes) {
        if (size.by_cache && !kind.by_cache) continue;
        Register(kind.name, kind.row, kind.wall_clock,
                 hfm::bench::SampleName(sample) + "/" + size.name, samples(sample, size));
      }
    }
    for (const std::string& file : files) {
      Register(kind.name, kind.row, kind.wall_clock, "file:" + file,
               [file] { return std::vector<Bytes>{hfm::testing::ReadFile(file)}; });
    }
  }
  std::vector<std::int64_t> thread_counts;
  const unsigned cores = hfm::AllowedCores();
  for (unsigned n = 1; n < cores; n *= 2) thread_counts.push_back(n);
  thread_counts.push_back(cores);
  constexpr Size kLarge = {"64MiB", std::size_t{1} << 26, 1, false};
  for (const RowKind& kind : kThreadRows) {
    const auto threads = [&](benchmark::internal::Benchmark* bench) {
      bench->ArgName("threads")->ArgsProduct({thread_counts})->MeasureProcessCPUTime();
    };
    for (hfm::bench::SampleKind sample :
         {hfm::bench::SampleKind::kText, hfm::bench::SampleKind::kBinary}) {
      threads(Register(kind.name, kind.row, kind.wall_clock,
                       hfm::bench::SampleName(sample) + "/" + kLarge.name,
                       samples(sample, kLarge)));
    }
    for (const std::string& file : files) {
      threads(Register(kind.name, kind.row, kind.wall_clock, "file:" + file,
                       [file] { return std::vector<Bytes>{hfm::testing::ReadFile(file)}; }));
    }
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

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
//   memcpy                        for scale
// Inputs are generated (bench/sample_inputs.h) at 1 KiB, 64 KiB and 64 MiB;
// each FILE adds rows over its whole contents. Files go to a temporary
// directory under TMPDIR (a tmpfs such as /dev/shm keeps the disk out).
#include <benchmark/benchmark.h>

#include <array>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/sample_inputs.h"
#include "codec/bitstream.h"
#include "codec/decode_table.h"
#include "codec/histogram.h"
#include "codec/huffman.h"
#include "codec/pack.h"
#include "tests/codec/huffman_test_peer.h"
#include "tests/support/temp_dir.h"

namespace {

using hfm::testing::Bytes;

// One input, compressed once by THuffman, with the code table and decoding
// tree that THuffman's own reading steps derive from the compressed file.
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
    // The reader keeps its files open (and locked) while the tree lives, so
    // it reads a copy of its own.
    const std::string copy = hfm_path_ + ".tree";
    hfm::testing::WriteFile(copy, compressed_);
    if (!HuffmanTestPeer::OpenFiles(reader_, copy, copy + ".out") ||
        !HuffmanTestPeer::ReadHeader(reader_) ||
        !HuffmanTestPeer::BuildDecodeTree(reader_)) {
      throw std::runtime_error(reader_.GetResultMessage());
    }
    table_ = HuffmanTestPeer::CodeTable(reader_);
    header_size_ = HuffmanTestPeer::HeaderSize(reader_);
  }
  ~Prepared() { HuffmanTestPeer::ReleaseResources(reader_); }
  Prepared(const Prepared&) = delete;
  Prepared& operator=(const Prepared&) = delete;

  const Bytes& original() const { return original_; }
  const TCodeEntry* table() const { return table_.data(); }
  const std::uint8_t* stream() const { return compressed_.data() + header_size_; }
  std::size_t stream_size() const { return compressed_.size() - header_size_; }
  const THuffNode* root() const { return HuffmanTestPeer::Root(reader_); }
  bool single_value() const { return HuffmanTestPeer::SymbolCount(reader_) == 1; }
  const std::string& input_path() const { return input_path_; }
  const std::string& hfm_path() const { return hfm_path_; }
  const std::string& restored_path() const { return restored_path_; }
  std::string Ratio() const {
    const double percent = 100.0 * static_cast<double>(compressed_.size()) /
                           static_cast<double>(original_.size());
    return std::to_string(static_cast<int>(percent + 0.5)) + "% of original";
  }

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
  THuffman reader_;
  std::array<TCodeEntry, 256> table_{};
  std::uint16_t header_size_ = 0;
};

// Inputs are made on first use and kept: the 64 MiB ones are slow to make.
using Source = std::function<Bytes()>;

const Prepared& Input(const std::string& name, const Source& source) {
  static std::map<std::string, std::unique_ptr<Prepared>> cache;
  std::unique_ptr<Prepared>& slot = cache[name];
  if (!slot) slot = std::make_unique<Prepared>(name, source());
  return *slot;
}

void Finish(benchmark::State& state, const Prepared& input) {
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(input.original().size()));
  state.SetLabel(input.Ratio());
}

void Memcpy(benchmark::State& state, const std::string& name, const Source& source) {
  const Prepared& input = Input(name, source);
  Bytes copy(input.original().size());
  for (auto _ : state) {
    std::memcpy(copy.data(), input.original().data(), copy.size());
    benchmark::DoNotOptimize(copy.data());
    benchmark::ClobberMemory();
  }
  Finish(state, input);
}

void Count(benchmark::State& state, const std::string& name, const Source& source) {
  const Prepared& input = Input(name, source);
  for (auto _ : state) {
    std::array<TCodeEntry, 256> counts{};
    hfm::CountBytesInterleaved(input.original().data(), input.original().size(),
                               counts.data());
    benchmark::DoNotOptimize(counts.data());
  }
  Finish(state, input);
}

// Both passes of compression over memory: the histogram, then the packing
// with the file's codes (building them takes microseconds at any size).
void Compress(benchmark::State& state, const std::string& name, const Source& source) {
  const Prepared& input = Input(name, source);
  const Bytes& in = input.original();
  Bytes out(input.stream_size() + hfm::kPackSlack);
  for (auto _ : state) {
    std::array<TCodeEntry, 256> counts{};
    hfm::CountBytesInterleaved(in.data(), in.size(), counts.data());
    benchmark::DoNotOptimize(
        hfm::PackCodes(in.data(), in.size(), input.table(), out.data()));
    benchmark::DoNotOptimize(counts.data());
  }
  if (std::memcmp(out.data(), input.stream(), input.stream_size()) != 0) {
    state.SkipWithError("packed stream differs from the compressed file");
  }
  Finish(state, input);
}

// Table building included: it is part of every decompression.
void Decompress(benchmark::State& state, const std::string& name,
                const Source& source) {
  const Prepared& input = Input(name, source);
  Bytes out(input.original().size() + 1);
  hfm::DecodeResult result{};
  for (auto _ : state) {
    result = hfm::DecodeByTable(input.root(), input.single_value(), input.stream(),
                                input.stream_size(), out.data(),
                                input.original().size());
    benchmark::DoNotOptimize(out.data());
  }
  out.resize(input.original().size());
  if (result.left_tree || out != input.original()) {
    state.SkipWithError("restored bytes differ from the input");
  }
  Finish(state, input);
}

void CountReference(benchmark::State& state, const std::string& name,
                    const Source& source) {
  const Prepared& input = Input(name, source);
  for (auto _ : state) {
    std::array<TCodeEntry, 256> counts{};
    hfm::CountBytes(input.original().data(), input.original().size(), counts.data());
    benchmark::DoNotOptimize(counts.data());
  }
  Finish(state, input);
}

// The straightforward compression: count, zero the image, pack bit by bit.
void CompressReference(benchmark::State& state, const std::string& name,
                       const Source& source) {
  const Prepared& input = Input(name, source);
  const Bytes& in = input.original();
  Bytes out(input.stream_size() + 8);
  for (auto _ : state) {
    std::array<TCodeEntry, 256> counts{};
    hfm::CountBytes(in.data(), in.size(), counts.data());
    std::memset(out.data(), 0, out.size());
    benchmark::DoNotOptimize(
        hfm::PackBitwise(in.data(), in.size(), input.table(), out.data()));
    benchmark::DoNotOptimize(counts.data());
  }
  if (std::memcmp(out.data(), input.stream(), input.stream_size()) != 0) {
    state.SkipWithError("packed stream differs from the compressed file");
  }
  Finish(state, input);
}

void DecompressReference(benchmark::State& state, const std::string& name,
                         const Source& source) {
  const Prepared& input = Input(name, source);
  Bytes out(input.original().size() + 1);
  hfm::DecodeResult result{};
  for (auto _ : state) {
    result = hfm::DecodeBitwise(input.root(), input.single_value(), input.stream(),
                                input.stream_size(), out.data(),
                                input.original().size());
    benchmark::DoNotOptimize(out.data());
  }
  out.resize(input.original().size());
  if (result.left_tree || out != input.original()) {
    state.SkipWithError("restored bytes differ from the input");
  }
  Finish(state, input);
}

void FileCompress(benchmark::State& state, const std::string& name,
                  const Source& source) {
  const Prepared& input = Input(name, source);
  const std::string out = input.hfm_path() + ".again";
  for (auto _ : state) {
    THuffman codec;
    if (!codec.Compress(input.input_path(), out)) {
      state.SkipWithError(codec.GetResultMessage().c_str());
      break;
    }
  }
  Finish(state, input);
}

void FileDecompress(benchmark::State& state, const std::string& name,
                    const Source& source) {
  const Prepared& input = Input(name, source);
  for (auto _ : state) {
    THuffman codec;
    if (!codec.Decompress(input.hfm_path(), input.restored_path())) {
      state.SkipWithError(codec.GetResultMessage().c_str());
      break;
    }
  }
  Finish(state, input);
}

using Row = void (*)(benchmark::State&, const std::string&, const Source&);

struct RowKind {
  const char* name;
  Row row;
  bool wall_clock;  // whole operations: waits on the system count too
};

constexpr RowKind kRows[] = {
    {"count", Count, false},
    {"count_reference", CountReference, false},
    {"compress", Compress, false},
    {"compress_reference", CompressReference, false},
    {"decompress", Decompress, false},
    {"decompress_reference", DecompressReference, false},
    {"file_compress", FileCompress, true},
    {"file_decompress", FileDecompress, true},
};

struct Size {
  const char* name;
  std::size_t bytes;
};

constexpr Size kSizes[] = {
    {"1KiB", std::size_t{1} << 10},
    {"64KiB", std::size_t{1} << 16},
    {"64MiB", std::size_t{1} << 26},
};

void Register(const char* what, Row row, bool wall_clock,
              const std::string& input, Source source) {
  benchmark::internal::Benchmark* bench = benchmark::RegisterBenchmark(
      (std::string(what) + "/" + input).c_str(),
      [row, input, source](benchmark::State& state) {
        // An input that cannot be compressed (an empty file) skips its rows.
        try {
          row(state, input, source);
        } catch (const std::exception& error) {
          state.SkipWithError(error.what());
        }
      });
  bench->Unit(benchmark::kMicrosecond);
  if (wall_clock) bench->UseRealTime();
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  std::vector<std::string> files(argv + 1, argv + argc);

  for (const Size& size : kSizes) {
    const std::string input = std::string("text/") + size.name;
    Register("memcpy", Memcpy, false, input, [size] {
      return hfm::bench::MakeSample(hfm::bench::SampleKind::kText, size.bytes);
    });
  }
  for (const RowKind& kind : kRows) {
    for (hfm::bench::SampleKind sample : hfm::bench::kAllSampleKinds) {
      for (const Size& size : kSizes) {
        const std::string input =
            hfm::bench::SampleName(sample) + "/" + size.name;
        Register(kind.name, kind.row, kind.wall_clock, input, [sample, size] {
          return hfm::bench::MakeSample(sample, size.bytes);
        });
      }
    }
    for (const std::string& file : files) {
      Register(kind.name, kind.row, kind.wall_clock, "file:" + file,
               [file] { return hfm::testing::ReadFile(file); });
    }
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

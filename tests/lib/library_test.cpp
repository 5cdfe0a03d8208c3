// SPDX-License-Identifier: MIT
// libzep through its C interface, as a program links it: files round-trip
// and match what THuffman writes, each failure has its code, errno and text,
// the options do what they say, and nothing is left behind a failure.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <zep.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <ostream>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "codec/huffman.h"
#include "test_support/temp_dir.h"
#include "test_support/text_like.h"

namespace {

using hfm::testing::Bytes;
using hfm::testing::ReadFile;
using hfm::testing::TempDir;
using hfm::testing::WriteFile;

// The standard fixes the sequence of mt19937_64, so the same size and seed give the same bytes on
// every run. Each byte is the low eight bits of one draw.
Bytes RandomBytes(std::size_t size, std::uint64_t seed) {
  std::mt19937_64 random(seed);
  Bytes bytes(size);
  for (std::uint8_t& byte : bytes) byte = static_cast<std::uint8_t>(random());
  return bytes;
}

// Options made and freed around a test.
struct Options {
  Options() : get(zep_options_create()) {}
  ~Options() { zep_options_free(get); }
  // A copy would hold the same pointer and both destructors would free it, so copying is ruled
  // out.
  Options(const Options&) = delete;
  Options& operator=(const Options&) = delete;
  zep_options* get;
};

bool Exists(const std::string& path) { return std::filesystem::exists(path); }

// The files of the folder, sorted.
std::vector<std::string> Listing(const TempDir& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    names.push_back(entry.path().filename().string());
  }
  // A directory iterator gives its entries in no set order. Sorting lets two listings be compared
  // with ==, which is how the tests find a file left behind.
  std::sort(names.begin(), names.end());
  return names;
}

struct RoundTripRow {
  const char* name;
  Bytes bytes;
  // Passed to zep_options_set_threads; 0 asks for the default.
  unsigned threads;
};

// Rows are shown by name: their padding bytes, which gtest would print
// otherwise, hold nothing defined.
void PrintTo(const RoundTripRow& row, std::ostream* out) { *out << row.name; }

class RoundTripTest : public ::testing::TestWithParam<RoundTripRow> {};

// One options object serves both directions. The restored bytes are compared with the input first,
// then the compressed file with the one that THuffman makes from the same input, so a pair of
// errors that cancel out in the round trip still shows.
TEST_P(RoundTripTest, RestoresTheBytesAndWritesWhatTheProgramsWrite) {
  const RoundTripRow& row = GetParam();
  TempDir dir;
  const std::string plain = dir.File("plain");
  WriteFile(plain, row.bytes);
  Options options;
  ASSERT_EQ(zep_options_set_threads(options.get, row.threads), ZEP_OK);

  ASSERT_EQ(zep_compress_file(plain.c_str(), dir.File("plain.hfm").c_str(), options.get), ZEP_OK);
  ASSERT_EQ(
      zep_decompress_file(dir.File("plain.hfm").c_str(), dir.File("back").c_str(), options.get),
      ZEP_OK);
  EXPECT_EQ(ReadFile(dir.File("back")), row.bytes);

  // hfm and the window write the trailer through THuffman: the same bytes.
  THuffman codec;
  // The codec writes the classic file unless told otherwise, while these options leave the
  // library's trailer setting untouched. Without this line the two files would differ.
  codec.SetIntegrityTrailer(true);
  ASSERT_TRUE(codec.Compress(plain, dir.File("codec.hfm"))) << codec.GetResultMessage();
  EXPECT_EQ(ReadFile(dir.File("plain.hfm")), ReadFile(dir.File("codec.hfm")));
}

// The 9 << 20 rows hold 9437184 bytes and run with 1 and 3 threads. Both are compared with a codec
// whose thread count is not set here, so the compressed bytes may not depend on the count.
INSTANTIATE_TEST_SUITE_P(
    Files, RoundTripTest,
    ::testing::Values(RoundTripRow{"one_byte", {0x41}, 0},
                      RoundTripRow{"one_value_repeated", Bytes(5000, 0x7f), 0},
                      RoundTripRow{"all_values", RandomBytes(4096, 1), 0},
                      RoundTripRow{"text_64k", hfm::testing::TextLike(64 << 10, 2), 0},
                      RoundTripRow{"text_9m_one_thread", hfm::testing::TextLike(9 << 20, 3), 1},
                      RoundTripRow{"text_9m_three_threads", hfm::testing::TextLike(9 << 20, 4), 3}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(LibraryTest, ReadsTheClassicFileAndWritesItWhenAsked) {
  TempDir dir;
  const Bytes bytes = hfm::testing::TextLike(10000, 5);
  WriteFile(dir.File("plain"), bytes);
  Options options;
  ASSERT_EQ(zep_options_set_trailer(options.get, 0), ZEP_OK);
  ASSERT_EQ(
      zep_compress_file(dir.File("plain").c_str(), dir.File("classic.hfm").c_str(), options.get),
      ZEP_OK);
  THuffman codec;  // the classic file by default
  ASSERT_TRUE(codec.Compress(dir.File("plain"), dir.File("codec.hfm")));
  EXPECT_EQ(ReadFile(dir.File("classic.hfm")), ReadFile(dir.File("codec.hfm")));

  // Null options: the reader has to recognise a file without trailer from its bytes, with no
  // setting to tell it.
  ASSERT_EQ(zep_decompress_file(dir.File("classic.hfm").c_str(), dir.File("back").c_str(), nullptr),
            ZEP_OK);
  EXPECT_EQ(ReadFile(dir.File("back")), bytes);
}

// One failure of either direction: what it returns, errno, and that the
// output path is left as it was.
struct FailureRow {
  const char* name;
  bool compress;
  // Prepares the folder; returns the input path.
  std::string (*prepare)(const TempDir& dir);
  int expected;
  // 0 means that the failure has no system reason. As the test puts another value in errno
  // beforehand, the library itself must clear it.
  int expected_errno;
};

std::string Missing(const TempDir& dir) { return dir.File("missing"); }
std::string Empty(const TempDir& dir) {
  WriteFile(dir.File("empty"), {});
  return dir.File("empty");
}
// A compressed file with a trailer, changed by `change`.
template <void (*change)(Bytes&)>
std::string Packed(const TempDir& dir) {
  WriteFile(dir.File("plain"), hfm::testing::TextLike(20000, 6));
  // EXPECT and not ASSERT: the fatal form returns without a value and does not compile in a
  // function that returns a string.
  EXPECT_EQ(zep_compress_file(dir.File("plain").c_str(), dir.File("x.hfm").c_str(), nullptr),
            ZEP_OK);
  Bytes bytes = ReadFile(dir.File("x.hfm"));
  change(bytes);
  WriteFile(dir.File("x.hfm"), bytes);
  return dir.File("x.hfm");
}
// Changes one bit of the middle byte and keeps the length, so the row expects damage and not
// truncation.
void FlipInStream(Bytes& bytes) { bytes[bytes.size() / 2] ^= 0x10; }
// Half the file goes, but far more than the start remains, so the failure is ZEP_ERROR_TRUNCATED;
// the 12 bytes that CutHeader keeps give ZEP_ERROR_BAD_HEADER instead.
void CutStream(Bytes& bytes) { bytes.resize(bytes.size() / 2); }
void OldVersion(Bytes& bytes) { bytes[2] = 15; }
void CutHeader(Bytes& bytes) { bytes.resize(12); }

void PrintTo(const FailureRow& row, std::ostream* out) { *out << row.name; }

class FailureTest : public ::testing::TestWithParam<FailureRow> {};

TEST_P(FailureTest, ReturnsItsCodeAndLeavesNoOutput) {
  const FailureRow& row = GetParam();
  TempDir dir;
  const std::string input = row.prepare(dir);
  const std::string output = dir.File("out");
  // Taken after prepare, so the input files are already in it. The second listing must be equal,
  // which catches a partial output and also a temporary file under another name.
  const std::vector<std::string> before = Listing(dir);
  // Neither 0 nor ENOENT, the two values that the rows expect. A library that left errno alone
  // would fail every row.
  errno = 12345;
  const int code = row.compress ? zep_compress_file(input.c_str(), output.c_str(), nullptr)
                                : zep_decompress_file(input.c_str(), output.c_str(), nullptr);
  EXPECT_EQ(code, row.expected) << zep_error_text(code);
  EXPECT_EQ(errno, row.expected_errno);
  EXPECT_EQ(Listing(dir), before);
}

// The same empty file gives two codes: compressing it is ZEP_ERROR_EMPTY_INPUT, while
// decompressing it is ZEP_ERROR_BAD_HEADER, the code of a file cut within its header.
INSTANTIATE_TEST_SUITE_P(
    Files, FailureTest,
    ::testing::Values(
        FailureRow{"compress_missing", true, Missing, ZEP_ERROR_OPEN_INPUT, ENOENT},
        FailureRow{"decompress_missing", false, Missing, ZEP_ERROR_OPEN_INPUT, ENOENT},
        FailureRow{"compress_empty", true, Empty, ZEP_ERROR_EMPTY_INPUT, 0},
        FailureRow{"decompress_empty", false, Empty, ZEP_ERROR_BAD_HEADER, 0},
        FailureRow{"damaged", false, Packed<FlipInStream>, ZEP_ERROR_DAMAGED, 0},
        FailureRow{"truncated", false, Packed<CutStream>, ZEP_ERROR_TRUNCATED, 0},
        FailureRow{"old_version", false, Packed<OldVersion>, ZEP_ERROR_BAD_VERSION, 0},
        FailureRow{"cut_header", false, Packed<CutHeader>, ZEP_ERROR_BAD_HEADER, 0}),
    [](const auto& row) { return std::string(row.param.name); });

// Past the process's file size limit (ulimit -f), every entry point that
// writes a file, the caller's or its own memory file, fails with EFBIG and
// leaves nothing, rather than letting SIGXFSZ kill the caller.
struct FileSizeLimitRow {
  const char* name;
  // Runs the entry point over `plain` (incompressible, in dir/plain) and
  // `packed` (its compressed bytes, in dir/plain.hfm) into dir/out.
  int (*run)(const TempDir& dir, const Bytes& plain, const Bytes& packed);
  // The file functions fail on the caller's output and return ZEP_ERROR_WRITE. The buffer
  // functions fail on their own memory file and return ZEP_ERROR_SYSTEM.
  int expected;
};

void PrintTo(const FileSizeLimitRow& row, std::ostream* out) { *out << row.name; }

int CompressFileRow(const TempDir& dir, const Bytes&, const Bytes&) {
  return zep_compress_file(dir.File("plain").c_str(), dir.File("out").c_str(), nullptr);
}
int DecompressFileRow(const TempDir& dir, const Bytes&, const Bytes&) {
  return zep_decompress_file(dir.File("plain.hfm").c_str(), dir.File("out").c_str(), nullptr);
}
int CompressBufferRow(const TempDir&, const Bytes& plain, const Bytes&) {
  // The bound for this size, so the output buffer is not what makes the call fail.
  Bytes out(zep_compress_bound(plain.size()));
  std::size_t size = 0;
  return zep_compress_buffer(plain.data(), plain.size(), out.data(), out.size(), &size, nullptr);
}
int DecompressBufferRow(const TempDir&, const Bytes& plain, const Bytes& packed) {
  // Exactly the size of the restored bytes, again so that only the file size limit stands in the
  // way.
  Bytes out(plain.size());
  std::size_t size = 0;
  return zep_decompress_buffer(packed.data(), packed.size(), out.data(), out.size(), &size,
                               nullptr);
}

// The limit belongs to the whole process. SetUp saves it and TearDown puts it back, also after a
// failed assertion, so the tests that follow can write their files.
class FileSizeLimitTest : public ::testing::TestWithParam<FileSizeLimitRow> {
 protected:
  void SetUp() override { ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old_), 0); }
  void TearDown() override { EXPECT_EQ(setrlimit(RLIMIT_FSIZE, &old_), 0); }
  void Limit(rlim_t bytes) {
    rlimit tight = old_;
    // Only the soft limit is lowered. It can be raised again up to the hard one, whereas a process
    // without privileges could not undo a lowered hard limit.
    tight.rlim_cur = bytes;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &tight), 0);
  }

 private:
  rlimit old_ = {};
};

TEST_P(FileSizeLimitTest, FailsWithItsReasonAndRaisesNoSignal) {
  const FileSizeLimitRow& row = GetParam();
  TempDir dir;
  // Random bytes do not shrink, so the compressed file is about as long as the 300000 bytes of
  // input and both directions run into the limit.
  const Bytes plain = RandomBytes(300000, 5);
  WriteFile(dir.File("plain"), plain);
  // The compressed input has to be made before Limit is called, as this very call would fail
  // afterwards.
  ASSERT_EQ(zep_compress_file(dir.File("plain").c_str(), dir.File("plain.hfm").c_str(), nullptr),
            ZEP_OK);
  const Bytes packed = ReadFile(dir.File("plain.hfm"));
  const std::vector<std::string> before = Listing(dir);
  // 64 << 10 is 65536 bytes, well under the 300000 that each entry point has to write.
  Limit(64 << 10);
  errno = 0;
  const int code = row.run(dir, plain, packed);
  // Saved at once, because the checks and the calls below may change errno.
  const int error = errno;
  EXPECT_EQ(code, row.expected) << zep_error_text(code);
  EXPECT_EQ(error, EFBIG);
  // A SIGXFSZ that was blocked during the write and never taken would still be pending here, and
  // would strike once the caller unblocks it.
  sigset_t pending;
  sigpending(&pending);
  EXPECT_FALSE(sigismember(&pending, SIGXFSZ));
  EXPECT_EQ(Listing(dir), before);
}

INSTANTIATE_TEST_SUITE_P(
    EntryPoints, FileSizeLimitTest,
    ::testing::Values(FileSizeLimitRow{"compress_file", CompressFileRow, ZEP_ERROR_WRITE},
                      FileSizeLimitRow{"decompress_file", DecompressFileRow, ZEP_ERROR_WRITE},
                      FileSizeLimitRow{"compress_buffer", CompressBufferRow, ZEP_ERROR_SYSTEM},
                      FileSizeLimitRow{"decompress_buffer", DecompressBufferRow, ZEP_ERROR_SYSTEM}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(LibraryTest, RefusesNullArguments) {
  TempDir dir;
  WriteFile(dir.File("plain"), {1, 2, 3});
  const std::string plain = dir.File("plain");
  const std::string out = dir.File("out");
  EXPECT_EQ(zep_compress_file(nullptr, out.c_str(), nullptr), ZEP_ERROR_INVALID_ARGUMENT);
  EXPECT_EQ(zep_compress_file(plain.c_str(), nullptr, nullptr), ZEP_ERROR_INVALID_ARGUMENT);
  EXPECT_EQ(zep_decompress_file(nullptr, out.c_str(), nullptr), ZEP_ERROR_INVALID_ARGUMENT);
  EXPECT_EQ(zep_decompress_file(plain.c_str(), nullptr, nullptr), ZEP_ERROR_INVALID_ARGUMENT);
  // Checked after the four refusals: an argument error must come before the output is created.
  EXPECT_FALSE(Exists(out));
  EXPECT_EQ(zep_compress_file("", out.c_str(), nullptr), ZEP_ERROR_BAD_NAME);

  EXPECT_EQ(zep_options_set_trailer(nullptr, 1), ZEP_ERROR_INVALID_ARGUMENT);
  EXPECT_EQ(zep_options_set_threads(nullptr, 1), ZEP_ERROR_INVALID_ARGUMENT);
  EXPECT_EQ(zep_options_set_replace(nullptr, 1), ZEP_ERROR_INVALID_ARGUMENT);
  // Refused for the null options, not for the null callback, which is a valid way to turn reports
  // off.
  EXPECT_EQ(zep_options_set_progress(nullptr, nullptr, nullptr), ZEP_ERROR_INVALID_ARGUMENT);
  // There is no result to compare; the call only has to return.
  zep_options_free(nullptr);
}

TEST(LibraryTest, KeepsAnExistingOutputUnlessAllowedToReplaceIt) {
  TempDir dir;
  const Bytes bytes = hfm::testing::TextLike(3000, 7);
  WriteFile(dir.File("plain"), bytes);
  // Two bytes that no compression would leave, so the later comparison shows that the refused call
  // did not touch the file.
  WriteFile(dir.File("plain.hfm"), {9, 9});
  errno = 0;
  EXPECT_EQ(zep_compress_file(dir.File("plain").c_str(), dir.File("plain.hfm").c_str(), nullptr),
            ZEP_ERROR_CREATE_OUTPUT);
  EXPECT_EQ(errno, EEXIST);
  EXPECT_EQ(ReadFile(dir.File("plain.hfm")), (Bytes{9, 9}));

  Options options;
  ASSERT_EQ(zep_options_set_replace(options.get, 1), ZEP_OK);
  EXPECT_EQ(
      zep_compress_file(dir.File("plain").c_str(), dir.File("plain.hfm").c_str(), options.get),
      ZEP_OK);
  // The file plain still exists, so this direction has to replace its output too.
  EXPECT_EQ(
      zep_decompress_file(dir.File("plain.hfm").c_str(), dir.File("plain").c_str(), options.get),
      ZEP_OK);
  EXPECT_EQ(ReadFile(dir.File("plain")), bytes);
}

// Tries both sides of the limit: ZEP_THREADS_MAX itself is accepted and one more is refused. The
// options stay usable after the refusal, as the last call shows.
TEST(LibraryTest, ThreadCountsAboveTheLimitAreRefused) {
  Options options;
  EXPECT_EQ(zep_options_set_threads(options.get, ZEP_THREADS_MAX), ZEP_OK);
  EXPECT_EQ(zep_options_set_threads(options.get, ZEP_THREADS_MAX + 1), ZEP_ERROR_INVALID_ARGUMENT);
  EXPECT_EQ(zep_options_set_threads(options.get, 0), ZEP_OK);
}

// The threads of this process, counted while an operation reports.
unsigned ThreadsNow() {
  unsigned count = 0;
  // Linux keeps one entry here for each thread of the process, so the count includes the caller
  // and threads that have nothing to do with the library.
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
    (void)entry;
    ++count;
  }
  return count;
}

// Handed to the library as a bare pointer through zep_options_set_progress, so it must outlive
// every operation run with those options.
struct Watch {
  unsigned most_threads = 0;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> calls;
  // The default is larger than any count reported in these tests, so Watcher does not cancel
  // unless a test lowers it.
  std::uint64_t cancel_after = UINT64_MAX;
};

// Records each report, then returns 1 to cancel or 0 to go on. With cancel_after at 1, a report of
// 0 done goes on and the first one with at least 1 done cancels.
int Watcher(void* context, std::uint64_t done, std::uint64_t total) {
  Watch& watch = *static_cast<Watch*>(context);
  watch.most_threads = std::max(watch.most_threads, ThreadsNow());
  watch.calls.emplace_back(done, total);
  return done >= watch.cancel_after ? 1 : 0;
}

TEST(LibraryTest, TheThreadSettingHoldsForItsOperationsOnly) {
  // On a single core the default may use one thread, and the last check of this test could not
  // hold.
  if (std::thread::hardware_concurrency() < 2) GTEST_SKIP() << "one core";
  TempDir dir;
  WriteFile(dir.File("plain"), hfm::testing::TextLike(16 << 20, 8));
  // The most threads seen while the operation runs, by a sampler that
  // counts all the time rather than at progress reports, which may come
  // only once the workers have ended; less the threads that it finds when
  // it starts, the operation's but for the test's own (a sanitizer starts
  // one beside the first thread made).
  const auto compress = [&](unsigned threads) {
    Options options;
    EXPECT_EQ(zep_options_set_threads(options.get, threads), ZEP_OK);
    // The lambda runs three times onto the same plain.hfm, and without this the second run would
    // be refused.
    EXPECT_EQ(zep_options_set_replace(options.get, 1), ZEP_OK);
    std::atomic<bool> running{true};
    // Set once the sampler has its starting count. The operation waits for it; otherwise its
    // workers could be counted as threads that were there before.
    std::atomic<bool> counting{false};
    // Not atomic: the sampler alone writes it while it runs, and it is read only after join.
    unsigned most = 0;
    std::thread sampler([&] {
      // The 1 taken off leaves the test's own thread in the result. With the test and the sampler,
      // ThreadsNow is 2 and before is 1, so an idle sample gives 1; one extra worker makes it 3 -
      // 1 = 2.
      const unsigned before = ThreadsNow() - 1;
      counting.store(true);
      while (running.load()) most = std::max(most, ThreadsNow() - before);
    });
    while (!counting.load()) std::this_thread::yield();
    // A failed EXPECT goes on to the lines below. The sampler must be stopped and joined on every
    // path, since destroying a joinable std::thread ends the process.
    EXPECT_EQ(
        zep_compress_file(dir.File("plain").c_str(), dir.File("plain.hfm").c_str(), options.get),
        ZEP_OK);
    running.store(false);
    sampler.join();
    return most;
  };
  EXPECT_EQ(compress(1), 1u);
  // An upper bound only, as the sampler can miss a worker that ends between two counts.
  EXPECT_LE(compress(2), 2u);
  // Lifted once its operation ended: the default uses every core again.
  EXPECT_GT(compress(0), 1u);
}

TEST(LibraryTest, ReportsProgressAndCancels) {
  TempDir dir;
  const std::size_t size = 5 << 20;
  WriteFile(dir.File("plain"), hfm::testing::TextLike(size, 9));
  Options options;
  Watch watch;
  ASSERT_EQ(zep_options_set_progress(options.get, Watcher, &watch), ZEP_OK);
  ASSERT_EQ(
      zep_compress_file(dir.File("plain").c_str(), dir.File("plain.hfm").c_str(), options.get),
      ZEP_OK);
  // With fewer than two reports the loop below would compare nothing and pass.
  ASSERT_GE(watch.calls.size(), 2u);
  for (std::size_t i = 1; i < watch.calls.size(); ++i) {
    EXPECT_GE(watch.calls[i].first, watch.calls[i - 1].first);
  }
  EXPECT_EQ(watch.calls.back().first, watch.calls.back().second);

  // Taken once plain.hfm exists, so only what the cancelled call leaves can make a difference.
  const std::vector<std::string> before = Listing(dir);
  Watch cancel;
  cancel.cancel_after = 1;
  // Replaces the earlier callback and context in the same options; watch gets no more reports.
  ASSERT_EQ(zep_options_set_progress(options.get, Watcher, &cancel), ZEP_OK);
  EXPECT_EQ(
      zep_decompress_file(dir.File("plain.hfm").c_str(), dir.File("back").c_str(), options.get),
      ZEP_ERROR_CANCELLED);
  EXPECT_EQ(Listing(dir), before);
  // The last report stands below the full size, so the cancel stopped the work part-way and not at
  // its end.
  EXPECT_LT(cancel.calls.back().first, size);

  // A null callback calls nothing again.
  ASSERT_EQ(zep_options_set_progress(options.get, nullptr, &cancel), ZEP_OK);
  EXPECT_EQ(
      zep_decompress_file(dir.File("plain.hfm").c_str(), dir.File("back").c_str(), options.get),
      ZEP_OK);
}

TEST(LibraryTest, EveryCodeHasItsFrenchText) {
  struct Row {
    int code;
    const char* text;
  };
  const Row rows[] = {
      {ZEP_OK, ""},
      {ZEP_ERROR_OPEN_INPUT, "Ouverture du fichier d'entrée en lecture impossible"},
      {ZEP_ERROR_WRITE, "Problème d'écriture du fichier de sortie "},
      {ZEP_ERROR_READ_COMPRESSED, "Problème de lecture du fichier d'entrée"},
      {ZEP_ERROR_TRUNCATED, "Fichier compressé tronqué"},
      {ZEP_ERROR_DAMAGED,
       "Fichier compressé endommagé : les données restaurées ne correspondent pas"},
      {ZEP_ERROR_INVALID_ARGUMENT, "Argument incorrect"},
      {ZEP_ERROR_NO_MEMORY, "Mémoire insuffisante"},
      {ZEP_ERROR_OUTPUT_TOO_SMALL, "Tampon de sortie trop petit"},
      {ZEP_ERROR_INTERNAL, "Erreur interne de la bibliothèque"},
      {ZEP_ERROR_HOLD_FAILED, "Le flux d'entrée n'a pu être conservé dans le dossier temporaire"},
      {ZEP_ERROR_SYSTEM,
       "Le système a refusé un fichier en mémoire, un tube ou un fil d'exécution"},
      {-1, "Erreur inconnue"},
      {99, "Erreur inconnue"},
      {105, "Erreur inconnue"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.code);
    EXPECT_STREQ(zep_error_text(row.code), row.text);
  }
  // The table above holds only some of the codes. This loop goes through the whole range from 1,
  // so a code added there without a text is caught by the fallback text.
  for (int code = 1; code <= ZEP_ERROR_HOLD_FAILED; ++code) {
    SCOPED_TRACE(code);
    EXPECT_STRNE(zep_error_text(code), "Erreur inconnue");
  }
}

TEST(LibraryTest, TheVersionIsTheHeadersAndTheProjects) {
  // The macros are fixed when this test is compiled and the functions answer from the library it
  // is linked with, so a header and a library of different versions fail here.
  EXPECT_EQ(zep_version_number(), static_cast<unsigned>(ZEP_VERSION_NUMBER));
  EXPECT_STREQ(zep_version_string(), ZEP_VERSION_STRING);
  EXPECT_STREQ(zep_version_string(), ZEP_PROJECT_VERSION);
}

}  // namespace

// SPDX-License-Identifier: MIT
// libzep's encoder and decoder as objects: calls out of order, errors that
// stay, bad bytes that fail without waiting for the end, a free at any
// moment that leaves no thread, descriptor or signal behind, the callback
// on the caller's thread and its cancel, the thread setting.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <zep.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "test_support/temp_dir.h"
#include "test_support/text_like.h"
#include "tests/lib/driving.h"

namespace {

using hfm::testing::Bytes;
using hfm::testing::kDecoder;
using hfm::testing::kEncoder;
using hfm::testing::Result;

// The descriptor that the next open takes: with a limit of this plus N, at
// most N more can open.
int LowestFreeDescriptor() {
  const int fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
  close(fd);
  return fd;
}

unsigned ThreadCount() {
  unsigned count = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
    (void)entry;
    ++count;
  }
  return count;
}

// What the process holds before a test, compared after it.
struct Held {
  Held() : threads(ThreadCount()), descriptors(hfm::testing::OpenDescriptorCount()) {}
  void ExpectSame() const {
    EXPECT_EQ(ThreadCount(), threads);
    EXPECT_EQ(hfm::testing::OpenDescriptorCount(), descriptors);
    sigset_t pending;
    sigpending(&pending);
    EXPECT_FALSE(sigismember(&pending, SIGPIPE));
  }
  unsigned threads;
  int descriptors;
};

TEST(StreamTest, CallsOutOfOrderAndBadBuffersAreRefused) {
  zep_encoder* encoder = nullptr;
  ASSERT_EQ(zep_encoder_create(&encoder, nullptr), ZEP_OK);
  const Bytes plain = hfm::testing::TextLike(1000, 1);
  Bytes room(4096);
  zep_in_buffer in = {plain.data(), plain.size(), 0};
  zep_out_buffer out = {room.data(), room.size(), 0};
  int done = 0;

  zep_in_buffer past = {plain.data(), 1, 2};
  zep_in_buffer no_bytes = {nullptr, 5, 0};
  zep_out_buffer no_room = {nullptr, 5, 0};
  EXPECT_EQ(zep_encoder_compress(nullptr, &in, &out), ZEP_ERROR_INVALID_ARGUMENT);
  EXPECT_EQ(zep_encoder_compress(encoder, nullptr, &out), ZEP_ERROR_INVALID_ARGUMENT);
  EXPECT_EQ(zep_encoder_compress(encoder, &in, nullptr), ZEP_ERROR_INVALID_ARGUMENT);
  EXPECT_EQ(zep_encoder_compress(encoder, &past, &out), ZEP_ERROR_INVALID_ARGUMENT);
  EXPECT_EQ(zep_encoder_compress(encoder, &no_bytes, &out), ZEP_ERROR_INVALID_ARGUMENT);
  EXPECT_EQ(zep_encoder_compress(encoder, &in, &no_room), ZEP_ERROR_INVALID_ARGUMENT);
  EXPECT_EQ(zep_encoder_end(encoder, &out, nullptr), ZEP_ERROR_INVALID_ARGUMENT);
  EXPECT_EQ(zep_encoder_create(nullptr, nullptr), ZEP_ERROR_INVALID_ARGUMENT);
  EXPECT_EQ(in.pos, 0u);

  // None of those hurt the stream: it compresses, then is spent.
  EXPECT_EQ(zep_encoder_compress(encoder, &in, &out), ZEP_OK);
  EXPECT_EQ(in.pos, in.size);
  while (!done) ASSERT_EQ(zep_encoder_end(encoder, &out, &done), ZEP_OK);
  const std::size_t written = out.pos;
  EXPECT_GT(written, 0u);
  in.pos = 0;
  EXPECT_EQ(zep_encoder_compress(encoder, &in, &out), ZEP_ERROR_INVALID_ARGUMENT);
  done = 0;
  EXPECT_EQ(zep_encoder_end(encoder, &out, &done), ZEP_OK);
  EXPECT_EQ(done, 1);
  EXPECT_EQ(out.pos, written);
  zep_encoder_free(encoder);
  zep_encoder_free(nullptr);
  zep_decoder_free(nullptr);
}

// A stream that ends without a byte fails, and so does every later call.
TEST(StreamTest, NothingGivenFailsAndTheErrorStays) {
  const Result encoded = hfm::testing::RunStream(kEncoder, {}, 1, 100);
  EXPECT_EQ(encoded.code, ZEP_ERROR_EMPTY_INPUT);
  EXPECT_TRUE(encoded.bytes.empty());
  EXPECT_EQ(hfm::testing::RunStream(kDecoder, {}, 1, 100).code, ZEP_ERROR_BAD_HEADER);

  zep_decoder* decoder = nullptr;
  ASSERT_EQ(zep_decoder_create(&decoder, nullptr), ZEP_OK);
  Bytes room(100);
  zep_out_buffer out = {room.data(), room.size(), 0};
  int done = 0;
  EXPECT_EQ(zep_decoder_end(decoder, &out, &done), ZEP_ERROR_BAD_HEADER);
  EXPECT_EQ(zep_decoder_end(decoder, &out, &done), ZEP_ERROR_BAD_HEADER);
  const Bytes some = {1, 2, 3};
  zep_in_buffer in = {some.data(), some.size(), 0};
  EXPECT_EQ(zep_decoder_decompress(decoder, &in, &out), ZEP_ERROR_BAD_HEADER);
  EXPECT_EQ(in.pos, 0u);
  EXPECT_EQ(done, 0);
  zep_decoder_free(decoder);
}

// Bytes that cannot start a compressed file fail while more are given,
// not only at the end: a decoder never takes a pipe's worth more.
TEST(StreamTest, BadBytesFailBeforeTheEnd) {
  zep_decoder* decoder = nullptr;
  ASSERT_EQ(zep_decoder_create(&decoder, nullptr), ZEP_OK);
  const Bytes garbage(8 << 20, 0);
  Bytes room(4096);
  zep_in_buffer in = {garbage.data(), garbage.size(), 0};
  zep_out_buffer out = {room.data(), room.size(), 0};
  EXPECT_EQ(zep_decoder_decompress(decoder, &in, &out), ZEP_ERROR_BAD_VERSION);
  EXPECT_LT(in.pos, in.size);
  EXPECT_EQ(out.pos, 0u);
  zep_decoder_free(decoder);
}

// Frees each kind of stream at each moment: then no thread, descriptor or
// signal of it is left.
TEST(StreamTest, FreeAtAnyMomentLeavesNothing) {
  const Bytes plain = hfm::testing::TextLike(12 << 20, 2);
  const Bytes packed = hfm::testing::CompressBuffer(plain).bytes;
  ASSERT_FALSE(packed.empty());
  struct Row {
    const char* name;
    bool encoder;
    std::size_t feed;  // bytes given before the free
    std::size_t room;  // output taken meanwhile, at most
    bool end;          // zep_*_end called once before the free
  };
  const Row rows[] = {
      {"encoder_new", true, 0, 0, false},
      {"encoder_holding", true, 3 << 20, 0, false},
      {"encoder_compressing", true, plain.size(), 0, true},
      {"encoder_half_taken", true, plain.size(), 100 << 10, true},
      {"decoder_new", false, 0, 0, false},
      {"decoder_within_a_header", false, 5, 0, false},
      {"decoder_writing", false, packed.size() / 2, 0, false},
      {"decoder_ending", false, packed.size(), 1 << 20, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const Held before;
    const Bytes& input = row.encoder ? plain : packed;
    Bytes room(row.room);
    zep_in_buffer in = {input.data(), row.feed, 0};
    zep_out_buffer out = {room.data(), room.size(), 0};
    int done = 0;
    zep_encoder* encoder = nullptr;
    zep_decoder* decoder = nullptr;
    if (row.encoder) {
      ASSERT_EQ(zep_encoder_create(&encoder, nullptr), ZEP_OK);
      // A full output returns at once: no call here waits for the codec.
      while (in.pos < in.size) ASSERT_EQ(zep_encoder_compress(encoder, &in, &out), ZEP_OK);
      if (row.end) {
        EXPECT_EQ(zep_encoder_end(encoder, &out, &done), ZEP_OK);
      }
      zep_encoder_free(encoder);
    } else {
      ASSERT_EQ(zep_decoder_create(&decoder, nullptr), ZEP_OK);
      if (row.feed > 0) {
        EXPECT_EQ(zep_decoder_decompress(decoder, &in, &out), ZEP_OK);
      }
      if (row.end) {
        EXPECT_EQ(zep_decoder_end(decoder, &out, &done), ZEP_OK);
      }
      zep_decoder_free(decoder);
    }
    EXPECT_EQ(done, 0);
    before.ExpectSame();
  }
}

struct Watch {
  std::thread::id caller = std::this_thread::get_id();
  bool elsewhere = false;
  unsigned calls = 0;
  std::uint64_t last_done = 0;
  bool went_back = false;
  unsigned cancel_at = 0;  // the call that cancels; 0 for none
};

int Watcher(void* context, std::uint64_t done, std::uint64_t) {
  Watch& watch = *static_cast<Watch*>(context);
  if (std::this_thread::get_id() != watch.caller) watch.elsewhere = true;
  if (done < watch.last_done) watch.went_back = true;
  watch.last_done = done;
  ++watch.calls;
  return watch.calls == watch.cancel_at ? 1 : 0;
}

TEST(StreamTest, TheCallbackRunsOnTheCallersThreadAndCancels) {
  const Bytes plain = hfm::testing::TextLike(6 << 20, 3);
  const Bytes packed = hfm::testing::CompressBuffer(plain).bytes;
  for (const bool encoder : {true, false}) {
    SCOPED_TRACE(encoder ? "encoder" : "decoder");
    const Bytes& input = encoder ? plain : packed;
    zep_options* options = zep_options_create();
    Watch watch;
    ASSERT_EQ(zep_options_set_progress(options, Watcher, &watch), ZEP_OK);
    const Result whole = encoder
                             ? hfm::testing::RunStream(kEncoder, input, 1 << 20, 1 << 20, options)
                             : hfm::testing::RunStream(kDecoder, input, 1 << 20, 1 << 20, options);
    EXPECT_EQ(whole.code, ZEP_OK);
    EXPECT_GE(watch.calls, 3u);
    EXPECT_FALSE(watch.elsewhere);
    EXPECT_FALSE(watch.went_back);

    const Held before;
    Watch cancel;
    cancel.cancel_at = 2;
    ASSERT_EQ(zep_options_set_progress(options, Watcher, &cancel), ZEP_OK);
    const Result cancelled =
        encoder ? hfm::testing::RunStream(kEncoder, input, 1 << 20, 1 << 20, options)
                : hfm::testing::RunStream(kDecoder, input, 1 << 20, 1 << 20, options);
    EXPECT_EQ(cancelled.code, ZEP_ERROR_CANCELLED);
    EXPECT_EQ(cancel.calls, 2u);
    before.ExpectSame();
    zep_options_free(options);
  }
}

TEST(StreamTest, TheThreadSettingHoldsForTheEncoder) {
  if (std::thread::hardware_concurrency() < 2) GTEST_SKIP() << "one core";
  const Bytes plain = hfm::testing::TextLike(16 << 20, 4);
  const unsigned base = ThreadCount();
  // The callback runs on this thread, after the codec's workers may have
  // ended: the threads are counted beside, all along.
  const auto most = [&](unsigned threads) {
    zep_options* options = zep_options_create();
    EXPECT_EQ(zep_options_set_threads(options, threads), ZEP_OK);
    std::atomic<bool> stop{false};
    std::atomic<unsigned> seen{0};
    std::thread counter([&] {
      while (!stop.load()) {
        seen.store(std::max(seen.load(), ThreadCount()));
        std::this_thread::sleep_for(std::chrono::microseconds(100));
      }
    });
    EXPECT_EQ(hfm::testing::RunStream(kEncoder, plain, plain.size(), 1 << 20, options).code,
              ZEP_OK);
    stop.store(true);
    counter.join();
    zep_options_free(options);
    return seen.load() - 1;
  };
  // The stream's own thread runs the codec; with one thread, nothing more.
  EXPECT_EQ(most(1), base + 1);
  EXPECT_GT(most(0), base + 1);
}

// Past what memory holds, the input goes to $TMPDIR: a folder that is not
// there fails with its reason.
TEST(StreamTest, AnInputThatCannotBeHeldFailsWithItsReason) {
  const char* const old = std::getenv("TMPDIR");
  const std::string kept = old != nullptr ? old : "";
  ASSERT_EQ(setenv("TMPDIR", "/nonexistent/zep", 1), 0);
  const Bytes plain(65 << 20, 'z');
  errno = 0;
  const Result encoded = hfm::testing::RunStream(kEncoder, plain, 1 << 20, 1 << 20);
  const int error = errno;
  if (old != nullptr) {
    setenv("TMPDIR", kept.c_str(), 1);
  } else {
    unsetenv("TMPDIR");
  }
  EXPECT_EQ(encoded.code, ZEP_ERROR_HOLD_FAILED);
  EXPECT_EQ(error, ENOENT);
  EXPECT_TRUE(encoded.bytes.empty());
}

// A signal sent to the process never lands on a stream's threads: blocked
// here, it waits until this thread takes it.
pid_t g_handled_on = 0;
extern "C" void Handle(int) { g_handled_on = static_cast<pid_t>(syscall(SYS_gettid)); }

TEST(StreamTest, NoSignalReachesTheStreamsThreads) {
  struct sigaction action = {};
  struct sigaction old_action = {};
  action.sa_handler = Handle;
  sigemptyset(&action.sa_mask);
  ASSERT_EQ(sigaction(SIGUSR1, &action, &old_action), 0);
  sigset_t usr1;
  sigset_t old_mask;
  sigemptyset(&usr1);
  sigaddset(&usr1, SIGUSR1);
  ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &usr1, &old_mask), 0);

  const Bytes plain = hfm::testing::TextLike(8 << 20, 5);
  zep_options* options = zep_options_create();
  ASSERT_EQ(zep_options_set_threads(options, 4), ZEP_OK);
  zep_encoder* encoder = nullptr;
  ASSERT_EQ(zep_encoder_create(&encoder, options), ZEP_OK);
  zep_in_buffer in = {plain.data(), plain.size(), 0};
  Bytes room(1 << 20);
  zep_out_buffer out = {room.data(), room.size(), 0};
  ASSERT_EQ(zep_encoder_compress(encoder, &in, &out), ZEP_OK);
  // Sent while the codec and its workers run.
  kill(getpid(), SIGUSR1);
  int done = 0;
  while (!done) {
    ASSERT_EQ(zep_encoder_end(encoder, &out, &done), ZEP_OK);
    out.pos = 0;
  }
  zep_encoder_free(encoder);
  zep_options_free(options);

  sigset_t pending;
  sigpending(&pending);
  EXPECT_TRUE(sigismember(&pending, SIGUSR1));
  EXPECT_EQ(g_handled_on, 0);
  pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
  EXPECT_EQ(g_handled_on, static_cast<pid_t>(syscall(SYS_gettid)));
  sigaction(SIGUSR1, &old_action, nullptr);
}

// Past the descriptors that a stream needs: the system's refusal with its
// reason, nothing left open; errno is left alone after a success.
TEST(StreamTest, WithoutDescriptorsTheSystemsReasonIsGiven) {
  const Held before;
  rlimit old = {};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &old), 0);
  // Two pipes and an eventfd.
  for (int room = 0; room < 5; ++room) {
    SCOPED_TRACE(room);
    rlimit tight = old;
    tight.rlim_cur = static_cast<rlim_t>(LowestFreeDescriptor() + room);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &tight), 0);
    zep_decoder* decoder = reinterpret_cast<zep_decoder*>(&tight);
    errno = 0;
    const int code = zep_decoder_create(&decoder, nullptr);
    const int error = errno;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &old), 0);
    EXPECT_EQ(code, ZEP_ERROR_SYSTEM);
    EXPECT_EQ(error, EMFILE);
    EXPECT_EQ(decoder, nullptr);
  }
  before.ExpectSame();

  errno = 12345;
  EXPECT_EQ(hfm::testing::RunStream(kEncoder, {1, 2, 3}, 1, 1).code, ZEP_OK);
  EXPECT_EQ(errno, 12345);
}

}  // namespace

// SPDX-License-Identifier: MIT
#include "lib/layer.h"

#include <signal.h>

#include <atomic>
#include <cerrno>
#include <ctime>

#include "codec/huffman.h"
#include "codec/status.h"

namespace hfm::lib {
namespace {

// Atomic because PipedCodec::Run calls Configure on the codec's own thread, while the hook is
// stored from another.
std::atomic<void (*)(THuffman&)> g_setup{nullptr};

sigset_t FileSizeSignal() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGXFSZ);
  return set;
}

// Covers signals pending for the thread or the whole process; a failed sigpending counts as none.
bool FileSizeSignalPending() {
  sigset_t pending;
  return sigpending(&pending) == 0 && sigismember(&pending, SIGXFSZ) == 1;
}

// Statuses of opening, reading and writing: with the library's own ends,
// a memory file or a pipe refused, which the caller did not name.
bool IsFileStatus(Status status) {
  switch (status) {
    case Status::kOpenInputFailed:
    case Status::kCreateOutputFailed:
    case Status::kWriteFailed:
    case Status::kReadInputFailed:
    case Status::kReadCompressedFailed:
      return true;
    default:
      return false;
  }
}

}  // namespace

const zep_options& Chosen(const zep_options* options) {
  static const zep_options kDefaults;
  return options != nullptr ? *options : kDefaults;
}

void Configure(THuffman& codec, const zep_options& options) {
  codec.SetIntegrityTrailer(options.trailer);
  codec.SetThreads(options.threads);
  // Loaded once, so a concurrent store of null cannot fall between the test and the call.
  if (void (*const setup)(THuffman&) = g_setup.load()) setup(codec);
}

int ResultOf(const THuffman& codec, bool ok, Ends ends, int& error) {
  const int status = codec.GetStatus();
  error = 0;
  if (ok && status == 0) return ZEP_OK;
  error = codec.GetSystemError();
  if (status == 0) return ZEP_ERROR_INTERNAL;
  // A kWriteFailed on the library's own pipe becomes ZEP_ERROR_SYSTEM; with kCallersFiles it goes
  // out as its own number.
  if (ends == Ends::kOwn && IsFileStatus(static_cast<Status>(status))) return ZEP_ERROR_SYSTEM;
  return status;
}

FileSizeSignalBlock::FileSizeSignalBlock() {
  const sigset_t signal = FileSizeSignal();
  pthread_sigmask(SIG_BLOCK, &signal, &old_mask_);
  // Looked up once the block is in place; a signal already pending then is the caller's, and the
  // destructor leaves it.
  was_pending_ = FileSizeSignalPending();
}

FileSizeSignalBlock::~FileSizeSignalBlock() {
  const int saved = errno;
  if (!was_pending_ && FileSizeSignalPending()) {
    const sigset_t signal = FileSizeSignal();
    const timespec now = {0, 0};
    // Must come before the mask is restored, which would deliver the signal. The zero timeout
    // keeps this from waiting if the signal is already gone.
    sigtimedwait(&signal, nullptr, &now);
  }
  pthread_sigmask(SIG_SETMASK, &old_mask_, nullptr);
  // Run in lib/buffers.cpp reads errno for a failed WriteAt after this destructor.
  errno = saved;
}

void SetCodecSetupForTesting(void (*setup)(THuffman& codec)) { g_setup.store(setup); }

}  // namespace hfm::lib

// SPDX-License-Identifier: MIT
// What every entry point of the C interface shares: the options object, how
// it sets up the codec, and how the codec's outcome becomes a zep_error.
// Private to the library.
#ifndef ZEP_LIB_LAYER_H_
#define ZEP_LIB_LAYER_H_

#include <signal.h>
#include <zep.h>

#include <cerrno>
#include <cstdint>

class THuffman;

struct zep_options_s {
  bool trailer = true;
  bool replace = false;
  unsigned threads = 0;
  zep_progress_fn progress = nullptr;
  void* context = nullptr;
};

namespace hfm::lib {

// `options`, or the defaults for NULL.
const zep_options& Chosen(const zep_options* options);

// Gives `codec` the trailer and threads settings of `options`. Progress,
// replacing and names are each entry point's own.
void Configure(THuffman& codec, const zep_options& options);

// Where an operation's input and output are: files the caller named, or the
// library's own memory files and pipes, whose failures are the system's
// (ZEP_ERROR_SYSTEM) rather than a file's.
enum class Ends { kCallersFiles, kOwn };

// The code of a finished operation of `codec` that returned `ok`, and the
// errno behind it in `error` (0 without one).
int ResultOf(const THuffman& codec, bool ok, Ends ends, int& error);

// Whether `code` comes with a system reason in errno.
inline bool HasSystemReason(int code) {
  return code == ZEP_ERROR_SYSTEM || code == ZEP_ERROR_HOLD_FAILED;
}

// Keeps the caller's errno through a call, unless the call ends with a
// system reason to give instead.
class ErrnoKeeper {
 public:
  ErrnoKeeper() : saved_(errno) {}
  ~ErrnoKeeper() { errno = reason_ != 0 ? reason_ : saved_; }
  ErrnoKeeper(const ErrnoKeeper&) = delete;
  ErrnoKeeper& operator=(const ErrnoKeeper&) = delete;

  // Returns `code`, with `error` in errno when the code has a reason.
  int Give(int code, int error) {
    if (HasSystemReason(code)) reason_ = error != 0 ? error : EIO;
    return code;
  }

 private:
  int saved_;
  int reason_ = 0;
};

// Blocks SIGXFSZ on the calling thread, and so on the codec's workers that
// it starts meanwhile: a write past the process's RLIMIT_FSIZE then fails
// with EFBIG, which the operation reports, instead of killing the caller.
// A SIGXFSZ that the block held back is taken away at the end; errno is
// kept through that.
class FileSizeSignalBlock {
 public:
  FileSizeSignalBlock();
  ~FileSizeSignalBlock();
  FileSizeSignalBlock(const FileSizeSignalBlock&) = delete;
  FileSizeSignalBlock& operator=(const FileSizeSignalBlock&) = delete;

 private:
  sigset_t old_mask_;
  bool was_pending_ = false;
};

// Tests reach THuffman's knobs (small parts) through this: called on every
// codec that an entry point sets up, after Configure. Null by default.
void SetCodecSetupForTesting(void (*setup)(THuffman& codec));

}  // namespace hfm::lib

#endif  // ZEP_LIB_LAYER_H_

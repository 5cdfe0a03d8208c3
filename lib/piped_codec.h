// SPDX-License-Identifier: MIT
// One operation of THuffman on a thread of its own, fed through a pipe (or
// from a file the caller filled) and drained through another: the codec
// reads the one by its /proc/self/fd name and writes the other by its
// descriptor, as it reads and writes hfm's standard input and output, so
// that the streams and buffers of the C interface run the codec's own
// reader and writer. The caller's
// ends never block and never lose their reader or writer: no call waits
// forever and no SIGPIPE arises. Private to the library.
#ifndef ZEP_LIB_PIPED_CODEC_H_
#define ZEP_LIB_PIPED_CODEC_H_

#include <zep.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "lib/layer.h"

namespace hfm::lib {

class PipedCodec {
 public:
  enum class Direction { kCompress, kDecompress };

  // What the codec reads: the input pipe that Step fills, or a regular file
  // that the caller filled (`file`, which the object then owns and closes);
  // and the most bytes that a restore may announce (ZEP_ERROR_OUTPUT_TOO_SMALL
  // past them).
  struct Input {
    int file = -1;
    std::uint64_t most_restored = UINT64_MAX;
  };

  // Starts the codec's thread with `options` as they are now: ZEP_OK with
  // the object in `started`, or ZEP_ERROR_NO_MEMORY, or ZEP_ERROR_SYSTEM
  // with the errno in `error`. `input.file` is closed on failure too.
  static int Start(Direction direction, const zep_options& options, Input input,
                   std::unique_ptr<PipedCodec>& started, int& error);

  // Stops the codec within about a MiB of work, taking whatever it still
  // writes, waits for its thread and closes every descriptor.
  ~PipedCodec();
  PipedCodec(const PipedCodec&) = delete;
  PipedCodec& operator=(const PipedCodec&) = delete;

  // Moves bytes from `in` into the codec and from the codec into `out`
  // until `in` is taken or `out` is full. ZEP_OK or the operation's error;
  // ZEP_ERROR_INVALID_ARGUMENT once the input has ended.
  int Step(zep_in_buffer& in, zep_out_buffer& out, int& error);
  // Ends the input, then fills `out` with what the codec gives; `done` once
  // the codec succeeded and everything went out. With `last`, `out` is the
  // only room there is: ZEP_ERROR_OUTPUT_TOO_SMALL once more than it holds
  // comes, rather than a return with `out` full.
  int End(zep_out_buffer& out, bool last, bool& done, int& error);

 private:
  PipedCodec(Direction direction, const zep_options& options);

  void Run() noexcept;                                 // the codec's thread
  void Tell(std::uint64_t done, std::uint64_t total);  // its observer
  void Wake();

  // Out of `out_`'s pipe into `out`; `emptied` when the pipe had no more.
  int Drain(zep_out_buffer& out, bool& emptied, int& error);
  // Out of `in` into the input pipe.
  int Feed(zep_in_buffer& in, int& error);
  // Hands the codec's progress to the caller's callback, if it moved.
  int TellCaller();
  // Waits until the pipes or the codec can move on.
  int Wait(bool feeding, int& error);
  // Remembers `code` as the object's end; returns it.
  int Fail(int code, int error, int& given);

  const Direction direction_;
  const zep_options options_;
  // The caller's ends, non-blocking, and the codec's, which it opens anew;
  // all of them stay open while the codec runs. in_read_ is the caller's
  // file when it gave one; there is then no in_write_.
  int in_write_ = -1;
  int in_read_ = -1;
  int out_read_ = -1;
  int out_write_ = -1;
  int wake_ = -1;  // an eventfd that the codec's thread rings
  std::thread thread_;

  bool from_pipe_ = true;
  std::uint64_t most_restored_ = UINT64_MAX;
  std::atomic<bool> cancel_{false};
  bool too_small_ = false;  // the codec's thread stopped at most_restored_
  std::atomic<bool> finished_{false};
  int result_ = ZEP_OK;  // the codec's, once finished_
  int result_error_ = 0;

  // The codec's last progress, and how many times it told one; then what
  // the caller's callback was last told.
  std::mutex progress_mutex_;
  std::uint64_t progress_done_ = 0;
  std::uint64_t progress_total_ = 0;
  std::uint64_t progress_count_ = 0;
  std::uint64_t told_count_ = 0;
  bool told_ = false;
  std::uint64_t told_done_ = 0;
  std::uint64_t told_total_ = 0;

  bool input_ended_ = false;
  bool complete_ = false;
  int failure_ = ZEP_OK;  // the first error given, which every later call gives
  int failure_error_ = 0;
};

}  // namespace hfm::lib

#endif  // ZEP_LIB_PIPED_CODEC_H_

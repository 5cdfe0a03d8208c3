// SPDX-License-Identifier: MIT
#include "lib/piped_codec.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <new>
#include <system_error>

#include "codec/huffman.h"

namespace hfm::lib {
namespace {

// Pipes of a MiB (the most an unprivileged process may ask for): as much
// as the codec reads or writes at once, so that the caller and the codec's
// thread trade places about once a MiB rather than every 64 KiB.
constexpr int kPipeSize = 1 << 20;

std::string DescriptorPath(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

bool SetNonBlocking(int fd) {
  const int flags = fcntl(fd, F_GETFL);
  return flags >= 0 && fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

void CloseIfOpen(int& fd) {
  if (fd >= 0) close(fd);
  fd = -1;
}

}  // namespace

PipedCodec::PipedCodec(Direction direction, const zep_options& options)
    : direction_(direction), options_(options) {}

int PipedCodec::Start(Direction direction, const zep_options& options, Input input,
                      std::unique_ptr<PipedCodec>& started, int& error) {
  std::unique_ptr<PipedCodec> codec;
  try {
    codec.reset(new PipedCodec(direction, options));
  } catch (...) {
    CloseIfOpen(input.file);
    throw;
  }
  codec->most_restored_ = input.most_restored;
  codec->from_pipe_ = input.file < 0;
  if (input.file >= 0) {
    codec->in_read_ = input.file;
    codec->input_ended_ = true;
  } else {
    int in[2];
    if (pipe2(in, O_CLOEXEC) != 0) {
      error = errno;
      return ZEP_ERROR_SYSTEM;
    }
    codec->in_read_ = in[0];
    codec->in_write_ = in[1];
  }
  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) {
    error = errno;
    return ZEP_ERROR_SYSTEM;
  }
  codec->out_read_ = out[0];
  codec->out_write_ = out[1];
  codec->wake_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (codec->wake_ < 0 || (codec->from_pipe_ && !SetNonBlocking(codec->in_write_)) ||
      !SetNonBlocking(codec->out_read_)) {
    error = errno;
    return ZEP_ERROR_SYSTEM;
  }
  // Best effort: a smaller pipe only costs more rounds.
  if (codec->from_pipe_) fcntl(codec->in_write_, F_SETPIPE_SZ, kPipeSize);
  fcntl(codec->out_read_, F_SETPIPE_SZ, kPipeSize);

  // The thread, and the codec's workers that it starts, take no signal of
  // the caller's process: none interrupts them, none is delivered there.
  sigset_t all;
  sigset_t old;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &old);
  int code = ZEP_OK;
  try {
    codec->thread_ = std::thread([raw = codec.get()] { raw->Run(); });
  } catch (const std::system_error& failure) {
    error = failure.code().value();
    code = ZEP_ERROR_SYSTEM;
  } catch (...) {
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    throw;
  }
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  if (code == ZEP_OK) started = std::move(codec);
  return code;
}

PipedCodec::~PipedCodec() {
  if (thread_.joinable()) {
    cancel_.store(true);
    // A codec waiting for input reads the input's end; one that writes has
    // its bytes taken until it ends, which the cancel brings soon.
    CloseIfOpen(in_write_);
    unsigned char sink[1 << 16];
    while (!finished_.load(std::memory_order_acquire)) {
      while (read(out_read_, sink, sizeof sink) > 0) {
      }
      pollfd fds[2] = {{out_read_, POLLIN, 0}, {wake_, POLLIN, 0}};
      // The timeout only guards against a poll that keeps failing.
      if (poll(fds, 2, 100) > 0 && (fds[1].revents & POLLIN) != 0) {
        std::uint64_t count;
        [[maybe_unused]] const ssize_t ignored = read(wake_, &count, sizeof count);
      }
    }
    thread_.join();
  }
  CloseIfOpen(in_write_);
  CloseIfOpen(in_read_);
  CloseIfOpen(out_read_);
  CloseIfOpen(out_write_);
  CloseIfOpen(wake_);
}

void PipedCodec::Run() noexcept {
  int code = ZEP_ERROR_INTERNAL;
  int error = 0;
  try {
    THuffman codec;
    Configure(codec, options_);
    codec.SetPipeInput(from_pipe_);
    // Above 0: the read end took the lower descriptor of its pipe.
    codec.SetOutputDescriptor(out_write_);
    codec.SetStoredName("");
    codec.SetObserver([this](std::uint64_t done, std::uint64_t total) {
      // A restore's total grows with each header read.
      if (direction_ == Direction::kDecompress && total > most_restored_) {
        too_small_ = true;
        return false;
      }
      Tell(done, total);
      return !cancel_.load(std::memory_order_relaxed);
    });
    const std::string input = DescriptorPath(in_read_);
    // Only named in messages: the codec writes to the descriptor.
    const std::string output = DescriptorPath(out_write_);
    const bool ok = direction_ == Direction::kCompress ? codec.Compress(input, output)
                                                       : codec.Decompress(input, output);
    code = too_small_ ? ZEP_ERROR_OUTPUT_TOO_SMALL : ResultOf(codec, ok, Ends::kOwn, error);
  } catch (const std::bad_alloc&) {
    code = ZEP_ERROR_NO_MEMORY;
  } catch (...) {
    code = ZEP_ERROR_INTERNAL;
  }
  result_ = code;
  result_error_ = error;
  finished_.store(true, std::memory_order_release);
  Wake();
}

void PipedCodec::Tell(std::uint64_t done, std::uint64_t total) {
  if (options_.progress == nullptr) return;
  {
    const std::lock_guard<std::mutex> lock(progress_mutex_);
    progress_done_ = done;
    progress_total_ = total;
    ++progress_count_;
  }
  Wake();
}

void PipedCodec::Wake() {
  const std::uint64_t one = 1;
  [[maybe_unused]] const ssize_t ignored = write(wake_, &one, sizeof one);
}

int PipedCodec::Drain(zep_out_buffer& out, bool& emptied, int& error) {
  emptied = false;
  auto* const dst = static_cast<unsigned char*>(out.dst);
  while (out.pos < out.size) {
    const ssize_t got = read(out_read_, dst + out.pos, out.size - out.pos);
    if (got > 0) {
      out.pos += static_cast<std::size_t>(got);
    } else if (got < 0 && errno == EINTR) {
      continue;
    } else if (got == 0 || errno == EAGAIN) {
      emptied = true;
      return ZEP_OK;
    } else {
      error = errno;
      return ZEP_ERROR_SYSTEM;
    }
  }
  // Full: the pipe may still be empty, which ends a stream that fits.
  int pending = 0;
  emptied = ioctl(out_read_, FIONREAD, &pending) == 0 && pending == 0;
  return ZEP_OK;
}

int PipedCodec::Feed(zep_in_buffer& in, int& error) {
  const auto* const src = static_cast<const unsigned char*>(in.src);
  while (in.pos < in.size) {
    const ssize_t put = write(in_write_, src + in.pos, in.size - in.pos);
    if (put > 0) {
      in.pos += static_cast<std::size_t>(put);
    } else if (put < 0 && errno == EINTR) {
      continue;
    } else if (put < 0 && errno == EAGAIN) {
      return ZEP_OK;
    } else {
      error = put < 0 ? errno : EIO;
      return ZEP_ERROR_SYSTEM;
    }
  }
  return ZEP_OK;
}

int PipedCodec::TellCaller() {
  if (options_.progress == nullptr) return ZEP_OK;
  std::uint64_t done;
  std::uint64_t total;
  {
    const std::lock_guard<std::mutex> lock(progress_mutex_);
    if (progress_count_ == told_count_) return ZEP_OK;
    told_count_ = progress_count_;
    done = progress_done_;
    total = progress_total_;
  }
  if (told_ && done == told_done_ && total == told_total_) return ZEP_OK;
  told_ = true;
  told_done_ = done;
  told_total_ = total;
  return options_.progress(options_.context, done, total) == 0 ? ZEP_OK : ZEP_ERROR_CANCELLED;
}

int PipedCodec::Wait(bool feeding, int& error) {
  pollfd fds[3] = {
      {out_read_, POLLIN, 0}, {wake_, POLLIN, 0}, {feeding ? in_write_ : -1, POLLOUT, 0}};
  // A signal that the caller's thread handles ends the wait early: the
  // loop around looks again.
  if (poll(fds, 3, -1) < 0 && errno != EINTR) {
    error = errno;
    return ZEP_ERROR_SYSTEM;
  }
  if ((fds[1].revents & POLLIN) != 0) {
    std::uint64_t count;
    [[maybe_unused]] const ssize_t ignored = read(wake_, &count, sizeof count);
  }
  return ZEP_OK;
}

int PipedCodec::Fail(int code, int error, int& given) {
  failure_ = code;
  failure_error_ = error;
  given = error;
  cancel_.store(true);
  return code;
}

int PipedCodec::Step(zep_in_buffer& in, zep_out_buffer& out, int& error) {
  if (failure_ != ZEP_OK) {
    error = failure_error_;
    return failure_;
  }
  if (input_ended_) return ZEP_ERROR_INVALID_ARGUMENT;
  for (;;) {
    // Read before draining: once finished, the pipe holds all it will.
    const bool finished = finished_.load(std::memory_order_acquire);
    bool emptied = false;
    int code = Drain(out, emptied, error);
    if (code == ZEP_OK) code = Feed(in, error);
    if (code == ZEP_OK) code = TellCaller();
    if (code == ZEP_OK && finished && result_ != ZEP_OK) {
      code = result_;
      error = result_error_;
    }
    if (code != ZEP_OK) return Fail(code, error, error);
    if (in.pos == in.size || out.pos == out.size) return ZEP_OK;
    // The codec reads its input to the end before it succeeds.
    if (finished) return Fail(ZEP_ERROR_INTERNAL, 0, error);
    code = Wait(true, error);
    if (code != ZEP_OK) return Fail(code, error, error);
  }
}

int PipedCodec::End(zep_out_buffer& out, bool last, bool& done, int& error) {
  done = false;
  if (failure_ != ZEP_OK) {
    error = failure_error_;
    return failure_;
  }
  if (complete_) {
    done = true;
    return ZEP_OK;
  }
  if (!input_ended_) {
    CloseIfOpen(in_write_);
    input_ended_ = true;
  }
  for (;;) {
    const bool finished = finished_.load(std::memory_order_acquire);
    bool emptied = false;
    int code = Drain(out, emptied, error);
    if (code == ZEP_OK) code = TellCaller();
    if (code == ZEP_OK && finished && result_ != ZEP_OK) {
      code = result_;
      error = result_error_;
    }
    if (code != ZEP_OK) return Fail(code, error, error);
    if (finished && emptied) {
      complete_ = true;
      done = true;
      return ZEP_OK;
    }
    if (out.pos == out.size) {
      if (!last) return ZEP_OK;
      // Full, and more has come: it cannot fit.
      if (!emptied) return Fail(ZEP_ERROR_OUTPUT_TOO_SMALL, 0, error);
    }
    code = Wait(false, error);
    if (code != ZEP_OK) return Fail(code, error, error);
  }
}

}  // namespace hfm::lib

// SPDX-License-Identifier: MIT
#include "cli/file_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <new>
#include <optional>
#include <string>
#include <string_view>

#include "cli/progress.h"
#include "cli/streams.h"
#include "cli/texts.h"
#include "codec/conformance.h"
#include "codec/format/header.h"
#include "codec/format/names.h"
#include "codec/huffman.h"
#include "codec/messages.h"
#include "codec/status.h"
#include "platform/file.h"

namespace hfm::cli {
namespace {

namespace fs = std::filesystem;

// The codec only writes to a path. Decoding into /dev/null runs the whole
// decompression, with the codec's own message and status, and keeps nothing:
// the file layer accepts character devices as outputs.
constexpr const char* kDiscard = "/dev/null";

// Standard input is held in memory up to this size, then on disk.
constexpr std::uint64_t kMemoryBound = std::uint64_t{64} << 20;
// What a pipe into hfm may hold: the system's default limit for a user.
constexpr int kPipeSize = 1 << 20;
// The format's sizes are 32-bit: the codec refuses files from 4 GiB on.
constexpr std::uint64_t kTooLarge = std::uint64_t{1} << 32;

// "hfm: FILE: message (reason)" on stderr; `who` is shown escaped. Some
// codec texts end in a blank, which is not doubled before the reason.
void Complain(std::string_view who, std::string_view message, int error = 0) {
  std::cerr << kProgram << ": " << Escaped(who) << ": ";
  if (error == 0) {
    std::cerr << message << '\n';
    return;
  }
  while (message.ends_with(' ')) message.remove_suffix(1);
  std::cerr << message << " (" << hfm::SystemReason(error) << ")\n";
}

// Writes `what` on standard output at once. Data (a listing, the help) that
// cannot be written is a failure, a line that tells of a success is not: the
// operation is done. A reader that left ends the run like SIGPIPE. After a
// failed write (`failed`), nothing more is tried.
int WriteStandardOutput(std::string_view what, bool data, bool& failed) {
  if (failed) return data ? kFailed : kSuccess;
  errno = 0;
  std::cout << what << std::flush;
  if (std::cout) return kSuccess;
  const int error = errno != 0 ? errno : EIO;
  failed = true;
  if (error == EPIPE) return kBrokenPipe;
  if (!data) return kSuccess;
  std::cerr << kProgram << ": " << text::kStdoutFailed << " (" << hfm::SystemReason(error) << ")\n";
  return kFailed;
}

// The two tests of the window, on the path that the window would have handed
// over. Its dialog always gives an absolute path and the name test counts
// positions in it, so a short relative name (a.hfm) is judged in absolute
// form. Lexically: a link is judged by its own name, not its target's.
std::optional<std::string_view> NameRefusal(const std::string& file) {
  std::error_code error;
  const fs::path absolute = fs::absolute(file, error);
  switch (hfm::CheckCompressedName(error ? file : absolute.string())) {
    case hfm::NameCheck::kOk:
      return std::nullopt;
    case hfm::NameCheck::kBadExtension:
      return hfm::text::kBadExtensionRefusal;
    case hfm::NameCheck::kBadName:
      return hfm::text::kBadNameRefusal;
  }
  return hfm::text::kBadExtensionRefusal;
}

bool IsStandardOutput(const std::string& path) {
  return path == kStandardStream || platform::IsSameFile(STDOUT_FILENO, path);
}

// Files and links, which only -f replaces. The codec refuses the rest by
// itself: a folder always, and a FIFO, socket or device without -f, as an
// existing output (EEXIST).
bool IsReplaceable(const std::string& path) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return false;
  if (stat(path.c_str(), &st) != 0) return true;  // a dangling link
  return S_ISREG(st.st_mode);
}

int RefuseExistingOutput(std::string_view who, const std::string& output) {
  Complain(who, std::string(text::kOutputExists) + Escaped(output) +
                    std::string(text::kOutputExistsEnd));
  return kRefused;
}

std::uint64_t SizeOf(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
}

// What -t's strict checks found, in French; empty when the file is sound.
std::string StrictFinding(const hfm::StrictResult& result) {
  using hfm::StrictCheck;
  const std::string expected = std::to_string(result.expected);
  const std::string found = std::to_string(result.found);
  switch (result.check) {
    case StrictCheck::kOk:
      return {};
    case StrictCheck::kSymbolCount:
      return std::string(text::kCodesAnnounced) + expected + std::string(text::kCodesFound) + found;
    case StrictCheck::kHeaderSize:
      return std::string(text::kHeaderSizeAnnounced) + expected +
             std::string(text::kHeaderSizeFound) + found;
    case StrictCheck::kRecordOrder:
      return std::string(text::kRecordOrder);
    case StrictCheck::kCodeTable:
      return std::string(text::kCodeTable);
    case StrictCheck::kStream:
      return std::string(text::kStreamShort);
    case StrictCheck::kFileSize:
      return std::string(text::kFileSizeIs) + found + std::string(text::kFileSizeStream) + expected;
    case StrictCheck::kPadding:
      return std::string(text::kPadding);
  }
  return std::string(text::kStreamShort);
}

// The codec's compression message begins with the output path; users read
// the name they know instead.
std::string SuccessLine(const std::string& message, const std::string& codec_output,
                        const std::string& shown_output) {
  if (message.rfind(codec_output, 0) == 0) {
    return shown_output + message.substr(codec_output.size());
  }
  return message;
}

// Whether the file carries its integrity trailer, for -v: written by this
// compression, or found after how many of the members restored.
std::string CheckNote(const Options& options, const THuffman& codec) {
  if (options.mode == Mode::kCompress) {
    return std::string(options.check ? text::kWritten : text::kUnchecked);
  }
  const auto& members = codec.GetMembers();
  const auto checked = static_cast<std::size_t>(
      std::count_if(members.begin(), members.end(), [](const auto& m) { return m.checked; }));
  if (checked == members.size()) return std::string(text::kChecked);
  if (checked == 0) return std::string(text::kUnchecked);
  return std::string(text::kSomeChecked) + std::to_string(checked) +
         std::string(text::kMembersOutOf) + std::to_string(members.size()) +
         std::string(text::kSizesClose);
}

}  // namespace

// Where the codec reads one FILE.
struct FileRun::Source {
  std::string path;   // handed to the codec
  std::string shown;  // in messages
  bool standard = false;
  bool pipe = false;  // read once, as it comes
  Descriptor spool;   // standard input, held for the codec
};

// Where an operation's data goes: a file, nowhere (-t), or standard output,
// written as it is made.
struct FileRun::Destination {
  std::string output;        // the path the codec writes
  std::string shown_output;  // how the user knows it
  bool to_stdout = false;
  // Standard output that the codec writes by its descriptor, from where it
  // stands: a file (opened anew by its path, it would be emptied and
  // written from its start, not where the shell left it) or a socket (which
  // cannot be opened by path).
  bool by_descriptor = false;
  bool existed = false;  // something replaceable stood at `output`
};

int PrintData(std::string_view data) {
  bool failed = false;
  return WriteStandardOutput(data, true, failed);
}

int FileRun::Print(std::string_view what, bool data) {
  return WriteStandardOutput(what, data, stdout_failed_);
}

// Standard input as a path for the codec, or the exit status of a failure.
std::optional<int> FileRun::OpenStandardInput(Source& source) {
  source.standard = true;
  source.shown = text::kStdinName;
  if (closed_.input) {
    Complain(source.shown, text::kStdinFailed, EBADF);
    return kFailed;
  }
  if (options_.mode != Mode::kCompress && isatty(STDIN_FILENO)) {
    Complain(source.shown, text::kTerminalInput);
    return kRefused;
  }
  // A regular file given whole is read in place.
  struct stat st;
  if (fstat(STDIN_FILENO, &st) == 0 && S_ISREG(st.st_mode) &&
      lseek(STDIN_FILENO, 0, SEEK_CUR) == 0 &&
      access(DescriptorPath(STDIN_FILENO).c_str(), R_OK) == 0) {
    source.path = DescriptorPath(STDIN_FILENO);
    return std::nullopt;
  }
  // Decompression reads a pipe once, as it comes; compression reads twice
  // and -t and -l want the file whole, so they hold it first.
  if (options_.mode == Mode::kDecompress && fstat(STDIN_FILENO, &st) == 0 && S_ISFIFO(st.st_mode)) {
    source.path = DescriptorPath(STDIN_FILENO);
    source.pipe = true;
    // A larger pipe lets the writer run ahead in larger pieces: fewer
    // switches between it and the decoding. A hint, the system may refuse.
    fcntl(STDIN_FILENO, F_SETPIPE_SZ, kPipeSize);
    return std::nullopt;
  }
  const std::uint64_t limit = options_.mode == Mode::kCompress ? kTooLarge : UINT64_MAX;
  SpoolResult spooled = SpoolStandardInput(kMemoryBound, limit);
  if (spooled.interrupted) return 128 + g_signal;
  if (spooled.too_large) {
    Complain(source.shown, hfm::StatusText(hfm::Status::kInputTooLarge));
    return kFailed;
  }
  if (spooled.file.get() < 0) {
    if (spooled.in_temporary) {
      const bool full = spooled.error == ENOSPC || spooled.error == EDQUOT;
      Complain(source.shown,
               std::string(text::kTemporaryFolder) + Escaped(TemporaryFolder()) +
                   std::string(full ? text::kTemporaryFull : text::kTemporaryFailed) +
                   std::string(text::kStdinNotHeld),
               spooled.error);
    } else {
      Complain(source.shown, text::kStdinFailed, spooled.error);
    }
    return kFailed;
  }
  source.spool = std::move(spooled.file);
  source.path = DescriptorPath(source.spool.get());
  return std::nullopt;
}

// One line per member: its sizes, ratio, whether a trailer checks it, and
// its stored name. The members' ends are known only once decoded: the file
// is restored into nothing first.
int FileRun::List(const Source& source) {
  // Without waiting for a FIFO's writer: only a regular file is listed.
  const Descriptor fd(open(source.path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  struct stat st;
  if (fd.get() < 0 || fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
    Complain(source.shown, hfm::StatusText(hfm::Status::kOpenInputFailed),
             fd.get() < 0 ? errno : EINVAL);
    return kFailed;
  }
  THuffman codec;
  codec.SetReplaceExisting(true);
  codec.SetObserver([](std::uint64_t, std::uint64_t) { return g_signal == 0; });
  try {
    if (!codec.Decompress(source.path, kDiscard)) {
      if (g_signal != 0) return 128 + g_signal;
      Complain(source.shown, codec.GetResultMessage(), codec.GetSystemError());
      return kFailed;
    }
  } catch (const std::bad_alloc&) {
    Complain(source.shown, hfm::text::kOutOfMemory);
    return kFailed;
  }
  std::string lines;
  if (!heading_shown_) lines = text::kListHeading;
  heading_shown_ = true;
  for (const THuffman::Member& member : codec.GetMembers()) {
    // The codec's own ratio: what is saved, Q being floor(100 x packed /
    // original); negative when the file grew.
    std::string ratio = "-";
    if (member.original_size != 0) {
      const auto quotient = static_cast<long long>(member.size * 100 / member.original_size);
      ratio = std::to_string(100 - quotient) + " %";
    }
    char figures[80];
    std::snprintf(figures, sizeof figures, "%12llu %12llu %6s  %-8s  ",
                  static_cast<unsigned long long>(member.size),
                  static_cast<unsigned long long>(member.original_size), ratio.c_str(),
                  std::string(member.checked ? text::kListChecked : text::kListUnchecked).c_str());
    const hfm::ParsedHeader parsed = hfm::ParseHeader(member.header);
    lines += figures + Escaped(parsed.header.name) + '\n';
  }
  return Print(lines, true);
}

// Chooses the destination of `file`'s data; an exit status when refused or
// failed, nothing to go on.
std::optional<int> FileRun::ChooseOutput(const std::string& file, const Source& source,
                                         Destination& to) {
  to.to_stdout = options_.mode != Mode::kTest &&
                 (options_.to_stdout ||
                  (options_.output ? IsStandardOutput(*options_.output) : source.standard));
  if (options_.mode == Mode::kTest) {
    to.output = kDiscard;
  } else if (to.to_stdout) {
    // -o naming standard output asks for a file by name: never the input
    // (-c into the input is the user's own act, as with gzip).
    if (options_.output && platform::IsSameFile(source.path, DescriptorPath(STDOUT_FILENO))) {
      Complain(source.shown, text::kOutputIsInput);
      return kRefused;
    }
    if (isatty(STDOUT_FILENO) && !options_.force) {
      Complain(source.shown, text::kTerminalOutput);
      return kRefused;
    }
    to.shown_output = text::kStdoutName;
    if (closed_.output) {
      Complain(source.shown, text::kStdoutFailed, EBADF);
      return kFailed;
    }
    // Pipes and devices (/dev/null) are opened anew by the codec, with
    // flags of their own.
    struct stat st;
    to.by_descriptor =
        fstat(STDOUT_FILENO, &st) != 0 || !(S_ISCHR(st.st_mode) || S_ISFIFO(st.st_mode));
    to.output = DescriptorPath(STDOUT_FILENO);
    // A larger pipe takes the codec's writes (a MiB or so) in one go: fewer
    // switches between it and the reader. A hint, the system may refuse.
    if (!to.by_descriptor && S_ISFIFO(st.st_mode)) fcntl(STDOUT_FILENO, F_SETPIPE_SZ, kPipeSize);
  } else {
    if (options_.output) {
      to.output = *options_.output;  // nothing derived, so no name to protect
      if (platform::IsSameFile(file, to.output)) {
        Complain(source.shown, text::kOutputIsInput);
        return kRefused;
      }
    } else if (options_.mode == Mode::kCompress) {
      to.output = hfm::CompressedName(file);
    } else {
      if (const auto refusal = NameRefusal(file)) {
        Complain(source.shown, *refusal);
        return kRefused;
      }
      to.output = hfm::RestoredName(file);
      if (to.output.empty() || to.output.ends_with('/')) {
        Complain(source.shown, text::kNothingLeft);
        return kRefused;
      }
    }
    to.shown_output = Escaped(to.output);
    if (!options_.force && IsReplaceable(to.output)) {
      return RefuseExistingOutput(source.shown, to.output);
    }
  }
  to.existed = IsReplaceable(to.output);
  return std::nullopt;
}

// Runs the codec on `source` into `to`, with a progress line and the
// signals as cancel; an exit status when it did not succeed.
std::optional<int> FileRun::RunCodec(const Source& source, Destination& to, THuffman& codec) {
  if (source.standard) codec.SetStoredName("");
  codec.SetPipeInput(source.pipe);
  // Standard output and -t's sink are asked for, not found at a path.
  codec.SetReplaceExisting(options_.force || to.to_stdout || options_.mode == Mode::kTest);
  codec.SetIntegrityTrailer(options_.check);
  codec.SetSparseOutput(options_.sparse);
  codec.SetSynchronous(options_.synchronous);
  codec.SetOutputDescriptor(to.by_descriptor ? STDOUT_FILENO : -1);
  Progress progress(!options_.quiet && isatty(STDERR_FILENO), source.shown, SizeOf(source.path));
  codec.SetObserver([&progress](std::uint64_t done, std::uint64_t total) {
    if (g_signal != 0) return false;
    progress.Update(done, total);
    return true;
  });
  bool succeeded = false;
  try {
    succeeded = options_.mode == Mode::kCompress ? codec.Compress(source.path, to.output)
                                                 : codec.Decompress(source.path, to.output);
  } catch (const std::bad_alloc&) {
    // The codec has released everything; the other FILEs may still fit.
    progress.Clear();
    Complain(source.shown, hfm::text::kOutOfMemory);
    return kFailed;
  }
  progress.Clear();
  // A signal that came once an older file was replaced finds the operation
  // done: it ends the run, as what happened, a success.
  const bool replaced = succeeded && to.existed && !to.to_stdout && options_.mode != Mode::kTest;
  if (g_signal != 0 && !replaced) {
    // The codec's cancel leaves nothing; a signal that came after its last
    // look at the observer finds a whole new file in place, which goes too.
    // Never a device or a pipe, which the codec wrote where it stood.
    if (succeeded && !to.existed && !to.to_stdout && options_.mode != Mode::kTest &&
        IsReplaceable(to.output)) {
      unlink(to.output.c_str());
    }
    return 128 + g_signal;
  }
  if (!succeeded) {
    // A reader that stopped reading needs no message.
    if (to.to_stdout && codec.GetSystemError() == EPIPE) return kBrokenPipe;
    if (to.by_descriptor &&
        codec.GetStatus() == static_cast<std::int32_t>(hfm::Status::kWriteFailed)) {
      Complain(source.shown, text::kStdoutFailed, codec.GetSystemError());
      return kFailed;
    }
    // Refused by the codec, nothing written: at the start, or something
    // appeared at the output path during the run and was kept.
    switch (codec.GetRefusal()) {
      case hfm::Refusal::kNone:
        break;
      case hfm::Refusal::kExists:
        return RefuseExistingOutput(source.shown, to.output);
      case hfm::Refusal::kIsInput:
        Complain(source.shown, text::kOutputIsInput);
        return kRefused;
      case hfm::Refusal::kForeignFifo:
      case hfm::Refusal::kMoved: {
        std::string message = codec.GetResultMessage();
        while (message.ends_with(' ')) message.pop_back();
        Complain(to.output,
                 message + " (" +
                     std::string(codec.GetRefusal() == hfm::Refusal::kMoved ? text::kOutputMoved
                                                                            : text::kForeignFifo) +
                     ")");
        return kRefused;
      }
      case hfm::Refusal::kFolder:
        Complain(to.output, codec.GetResultMessage(), codec.GetSystemError());
        return kRefused;
    }
    // A file that could not be made or written is named, not the input.
    const auto status = static_cast<hfm::Status>(codec.GetStatus());
    const bool output_failed =
        status == hfm::Status::kCreateOutputFailed || status == hfm::Status::kWriteFailed;
    const std::string who = !output_failed ? source.shown
                            : to.to_stdout ? std::string(text::kStdoutName)
                                           : to.output;
    Complain(who, codec.GetResultMessage(), codec.GetSystemError());
    return kFailed;
  }
  return std::nullopt;
}

// After a success: -t's strict checks and the success line.
int FileRun::Conclude(const Source& source, Destination& to, const THuffman& codec) {
  if (options_.mode == Mode::kTest) {
    // From what the one decoding read.
    const std::string finding =
        StrictFinding(hfm::CheckStrictly(codec.GetMembers(), codec.GetPackedSize()));
    if (!finding.empty()) {
      Complain(source.shown, std::string(text::kDamaged) + finding);
      return kFailed;
    }
  }
  // Data on standard output goes quietly, as through gzip or tar -I.
  if (options_.quiet || (to.to_stdout && !options_.verbose)) return kSuccess;
  std::string line = SuccessLine(codec.GetResultMessage(), to.output, to.shown_output);
  if (options_.verbose) {
    const bool compressed = options_.mode == Mode::kCompress;
    const std::uint64_t packed = codec.GetPackedSize();
    const std::uint64_t original = codec.GetOriginalSize();
    const std::uint64_t size_in = compressed ? original : packed;
    const std::uint64_t size_out = options_.mode == Mode::kTest ? 0
                                   : compressed                 ? packed
                                                                : original;
    line += std::string(text::kSizesOpen) + std::to_string(size_in) +
            std::string(size_in < 2 ? text::kSizeRead : text::kSizesRead) +
            std::to_string(size_out) +
            std::string(size_out < 2 ? text::kSizeWritten : text::kSizesWritten) +
            CheckNote(options_, codec);
  }
  // Success lines never land among the data.
  if (to.to_stdout) {
    std::cerr << line << '\n';
    return kSuccess;
  }
  return Print(line + '\n', false);
}

int FileRun::Process(const std::string& file) {
  Source source;
  if (file == kStandardStream) {
    if (const auto status = OpenStandardInput(source)) return *status;
  } else {
    source.path = file;
    source.shown = file;
    if (platform::IsFolder(file)) {
      Complain(source.shown, text::kFolder);
      return kRefused;
    }
  }
  if (options_.mode == Mode::kList) return List(source);
  Destination to;
  if (const auto status = ChooseOutput(file, source, to)) return *status;
  THuffman codec;
  if (const auto status = RunCodec(source, to, codec)) return *status;
  return Conclude(source, to, codec);
}

}  // namespace hfm::cli

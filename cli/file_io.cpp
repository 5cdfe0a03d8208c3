// SPDX-License-Identifier: MIT
#include "cli/file_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/codec_settings.h"
#include "cli/listing.h"
#include "cli/naming.h"
#include "cli/progress.h"
#include "cli/shared_output.h"
#include "cli/sources.h"
#include "cli/streams.h"
#include "cli/texts.h"
#include "codec/conformance.h"
#include "codec/format/header.h"
#include "codec/huffman.h"
#include "codec/messages.h"
#include "codec/status.h"
#include "platform/file.h"

namespace hfm::cli {
namespace {

// The codec only writes to a path. Decoding into /dev/null runs the whole
// decompression, with the codec's own message and status, and keeps nothing:
// the file layer accepts character devices as outputs.
constexpr const char* kDiscard = "/dev/null";
// What a pipe out of hfm may hold: the system's default limit for a user.
constexpr int kPipeSize = 1 << 20;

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

// An output refused before anything was written to it, said with its
// reason: `file` is the FILE whose output it is, `message` the codec's
// text. The status of a refusal.
int RefuseOutput(Refusal refusal, std::string_view file, const std::string& output,
                 std::string message, int error) {
  switch (refusal) {
    case Refusal::kExists:
      return RefuseExistingOutput(file, output);
    case Refusal::kIsInput:
      Complain(file, text::kOutputIsInput);
      break;
    case Refusal::kForeignFifo:
    case Refusal::kMoved:
      while (message.ends_with(' ')) message.pop_back();
      Complain(output, message + " (" +
                           std::string(refusal == Refusal::kMoved ? text::kOutputMoved
                                                                  : text::kForeignFifo) +
                           ")");
      break;
    case Refusal::kFolder:
    case Refusal::kNone:
      Complain(output, message, error);
      break;
  }
  return kRefused;
}

std::uint64_t SizeOf(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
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

// Why a stored name cannot name the restored file, in French.
std::string StoredNameRefusal(StoredName check, std::string_view name) {
  if (check == StoredName::kEmpty) return std::string(text::kNoStoredName);
  const std::string_view why = check == StoredName::kFolders  ? text::kHasSlash
                               : check == StoredName::kDotDot ? text::kHasDotDot
                                                              : text::kHasControl;
  return std::string(text::kStoredNameIs) + Escaped(name) + std::string(text::kStoredNameNotPlain) +
         std::string(why) + std::string(text::kStoredNameEnd);
}

}  // namespace

// Where an operation's data goes: a file, nowhere (-t), standard output,
// written as it is made, or the output that several FILEs fill.
struct FileRun::Destination {
  std::string output;        // the path the codec writes
  std::string shown_output;  // how the user knows it
  bool to_stdout = false;
  bool shared = false;
  bool existed = false;  // something replaceable stood at `output`
  // What the codec writes by its descriptor, from where it stands, or -1:
  // standard output when it is a file (opened anew by its path, it would
  // be emptied and written from its start, not where the shell left it)
  // or a socket (which cannot be opened by path), or the output that
  // several FILEs fill.
  int descriptor = -1;
};

int PrintData(std::string_view data, const StartState& start) {
  bool failed = false;
  return WriteStandardOutput(data, true, failed, start);
}

FileRun::FileRun(const Options& options, StartState start)
    : options_(options), start_(start), several_(options.files.size() > 1 || options.recursive) {
  const bool writes_data = options.mode == Mode::kCompress || options.mode == Mode::kDecompress;
  const bool reads_stdin =
      std::find(options.files.begin(), options.files.end(), kStandardStream) != options.files.end();
  data_on_stdout_ =
      writes_data &&
      (options.to_stdout || (options.output ? IsStandardOutput(*options.output) : reads_stdin));
}

FileRun::~FileRun() = default;

int FileRun::Print(std::string_view what, bool data) {
  return WriteStandardOutput(what, data, stdout_failed_, start_);
}

// Success lines go to standard output, unless this run's data goes there.
int FileRun::Say(std::string_view line) {
  if (data_on_stdout_) {
    WriteError(line);
    return kSuccess;
  }
  return Print(line, false);
}

int FileRun::Process(const std::string& file) {
  int status = options_.recursive && file != kStandardStream && platform::IsFolder(file)
                   ? Walk(file)
                   : ProcessOne(file);
  if (StandardOutputBroken()) stopped_ = true;
  return status;
}

int FileRun::ProcessOne(const std::string& file) {
  Source source;
  if (file == kStandardStream) {
    // -dcf looks at the first bytes before the codec reads them.
    const bool peeked = options_.mode == Mode::kDecompress && options_.force;
    if (const auto status = OpenStandardInput(options_.mode, peeked, start_, source)) {
      return *status;
    }
  } else {
    std::string name = file;
    if (platform::IsFolder(name)) {
      Complain(name, text::kFolder);
      return kRefused;
    }
    // gzip's habit: hfm -d FILE restores FILE.hfm when only that exists.
    if (options_.mode != Mode::kCompress && !HasSuffix(name, options_.suffix) &&
        !platform::Exists(name) && platform::Exists(name + options_.suffix)) {
      name += options_.suffix;
    }
    struct stat st;
    if (stat(name.c_str(), &st) == 0 && S_ISFIFO(st.st_mode)) {
      if (const auto status = OpenNamedStream(name, start_, source)) return *status;
    } else {
      source.file = source.path = source.shown = name;
    }
  }
  if (options_.mode == Mode::kList) return List(source);

  Destination to;
  if (const auto status = ChooseOutput(source, to)) return *status;
  if (options_.mode == Mode::kDecompress && options_.force && to.to_stdout) {
    bool copied = false;
    if (const auto status = PassThrough(source, copied)) return *status;
    if (copied) return kSuccess;
  }
  struct stat identity = {};
  if (source.IsNamedFile() && stat(source.path.c_str(), &identity) != 0) identity = {};
  THuffman codec;
  const auto failed = RunCodec(source, to, codec);
  if (to.shared && failed) shared_incomplete_ = true;
  if (failed) return *failed;
  int status = Conclude(source, to, codec);
  if (to.shared) {
    if (status != kSuccess) shared_incomplete_ = true;
    // The input's bits as a single output would take them: a file's, also
    // when redirected; data from a pipe has none of its own.
    struct stat st;
    if (!source.pipe && source.held.get() < 0 && stat(source.path.c_str(), &st) == 0 &&
        S_ISREG(st.st_mode)) {
      shared_->Include(static_cast<int>(st.st_mode & 0777), st.st_gid);
    } else {
      shared_->Include(start_.new_file_bits, getegid());
    }
  }
  if (status == kSuccess && options_.remove_input && source.IsNamedFile() && !to.to_stdout &&
      !to.shared) {
    return RemoveInput(source, identity);
  }
  return status;
}

// --rm, once the output is whole and closed: the input goes, unless the
// name now leads to another file than the one read.
int FileRun::RemoveInput(const Source& source, const struct stat& read) {
  struct stat now;
  if (stat(source.path.c_str(), &now) != 0 || now.st_dev != read.st_dev ||
      now.st_ino != read.st_ino) {
    Complain(source.shown, text::kInputChangedKept);
    return kFailed;
  }
  if (g_signal != 0) return 128 + g_signal;
  if (unlink(source.path.c_str()) != 0) {
    Complain(source.shown, text::kInputNotRemoved, errno);
    return kFailed;
  }
  return kSuccess;
}

// -dcf: data that is not compressed goes to standard output as it is, as
// zcat -f gives it; `copied` tells whether it did.
std::optional<int> FileRun::PassThrough(const Source& source, bool& copied) {
  const HeaderPeek peek = PeekHeader(source);
  if (peek.status) return peek.status;
  if (peek.compressed) return std::nullopt;
  if (const auto status = CopyToStandardOutput(source, 0, start_)) return status;
  copied = true;
  return std::nullopt;
}

// Chooses the destination of `source`'s data; an exit status when refused or
// failed, nothing to go on.
std::optional<int> FileRun::ChooseOutput(const Source& source, Destination& to) {
  to.to_stdout = options_.mode != Mode::kTest &&
                 (options_.to_stdout ||
                  (options_.output ? IsStandardOutput(*options_.output) : source.standard));
  if (options_.mode == Mode::kTest) {
    to.output = kDiscard;
    return std::nullopt;
  }
  if (to.to_stdout) {
    // -o naming standard output asks for a file by name: never the input
    // (-c into the input is the user's own act, as with gzip).
    if (options_.output && platform::IsSameFile(source.path, DescriptorPath(STDOUT_FILENO))) {
      Complain(source.shown, text::kOutputIsInput);
      return kRefused;
    }
    // Compressed data would only garble a terminal; restored data is what
    // hfmcat shows there, as zcat does.
    if (options_.mode == Mode::kCompress && isatty(STDOUT_FILENO) && !options_.force) {
      Complain(source.shown, text::kTerminalOutput);
      return kRefused;
    }
    to.shown_output = text::kStdoutName;
    if (start_.output_closed) {
      Complain(source.shown, text::kStdoutFailed, EBADF);
      return kFailed;
    }
    // Pipes and devices (/dev/null) are opened anew by the codec, with
    // flags of their own.
    struct stat st;
    const bool in_place =
        fstat(STDOUT_FILENO, &st) == 0 && (S_ISCHR(st.st_mode) || S_ISFIFO(st.st_mode));
    if (!in_place) to.descriptor = STDOUT_FILENO;
    to.output = DescriptorPath(STDOUT_FILENO);
    // A larger pipe takes the codec's writes (a MiB or so) in one go: fewer
    // switches between it and the reader. A hint, the system may refuse.
    if (in_place && S_ISFIFO(st.st_mode)) fcntl(STDOUT_FILENO, F_SETPIPE_SZ, kPipeSize);
    return std::nullopt;
  }
  if (options_.output && several_) {
    // Nothing derived, so no name to protect; the output is opened once.
    const std::string& output = *options_.output;
    if (!shared_) {
      auto shared = std::make_unique<SharedOutput>();
      if (const Outcome opened = shared->Open(output, options_.force, options_.synchronous);
          !opened.ok()) {
        stopped_ = true;
        if (opened.refusal != Refusal::kNone) {
          return RefuseOutput(opened.refusal, source.shown, output,
                              std::string(hfm::StatusText(opened.status)), opened.error);
        }
        Complain(output, hfm::StatusText(opened.status), opened.error);
        return kFailed;
      }
      shared_ = std::move(shared);
    }
    if (source.IsNamedFile() && platform::IsSameFile(source.path, output)) {
      shared_incomplete_ = true;
      Complain(source.shown, text::kOutputIsInput);
      return kRefused;
    }
    to.shared = true;
    to.shown_output = Escaped(output);
    to.descriptor = shared_->handle();
    to.output = DescriptorPath(to.descriptor);
    return std::nullopt;
  }
  if (options_.output) {
    to.output = *options_.output;  // nothing derived, so no name to protect
    if (source.IsNamedFile() && platform::IsSameFile(source.path, to.output)) {
      Complain(source.shown, text::kOutputIsInput);
      return kRefused;
    }
  } else if (options_.mode == Mode::kCompress) {
    if (!options_.force && HasSuffix(source.file, options_.suffix)) {
      Complain(source.shown, std::string(text::kAlreadySuffixed) + Escaped(options_.suffix) +
                                 std::string(text::kAlreadySuffixedEnd));
      return kRefused;
    }
    to.output = source.file + options_.suffix;
  } else if (const auto status = RestoredOutput(source, to)) {
    return status;
  }
  to.shown_output = Escaped(to.output);
  if (!options_.force && IsReplaceable(to.output)) {
    return RefuseExistingOutput(source.shown, to.output);
  }
  to.existed = IsReplaceable(to.output);
  return std::nullopt;
}

// The name a FILE restores to: its own less the suffix, or with -N the name
// stored in it, in its folder.
std::optional<int> FileRun::RestoredOutput(const Source& source, Destination& to) {
  if (const auto refusal = RestoreRefusal(source.file, options_.suffix)) {
    Complain(source.shown, *refusal);
    return kRefused;
  }
  to.output = WithoutSuffix(source.file, options_.suffix);
  if (!options_.RestoresName()) return std::nullopt;
  const HeaderPeek peek = PeekHeader(source);
  if (peek.status) return peek.status;
  // No header to read: the codec says why.
  if (!peek.compressed) return std::nullopt;
  const StoredName check = CheckStoredName(peek.name);
  if (check != StoredName::kPlain) {
    Complain(source.shown, StoredNameRefusal(check, peek.name));
    return kRefused;
  }
  to.output = BesideFile(source.file, peek.name);
  return std::nullopt;
}

// Runs the codec on `source` into `to`, with a progress line and the
// signals as cancel; an exit status when it did not succeed.
std::optional<int> FileRun::RunCodec(const Source& source, Destination& to, THuffman& codec) {
  ApplyOptions(options_, codec);
  if (source.standard || !options_.StoresName()) {
    codec.SetStoredName("");
  } else if (source.stream) {
    codec.SetStoredName(format::StoredName(source.file));
  }
  codec.SetPipeInput(source.pipe);
  codec.SetOutputDescriptor(to.descriptor);
  // Standard output, the shared output and -t's sink are asked for, not
  // found at a path.
  codec.SetReplaceExisting(options_.force || to.to_stdout || to.shared ||
                           options_.mode == Mode::kTest);
  const bool shown =
      options_.progress == ProgressDisplay::kAlways ||
      (options_.progress == ProgressDisplay::kAuto && !options_.quiet && isatty(STDERR_FILENO));
  Progress progress(shown, source.shown, SizeOf(source.path));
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
    if (succeeded && !to.existed && !to.to_stdout && !to.shared && options_.mode != Mode::kTest &&
        IsReplaceable(to.output)) {
      unlink(to.output.c_str());
    }
    return 128 + g_signal;
  }
  if (!succeeded) {
    // A write into a descriptor fails as writing there; a reader that
    // stopped reading needs no message.
    if (to.descriptor >= 0 &&
        codec.GetStatus() == static_cast<std::int32_t>(Status::kWriteFailed)) {
      if (to.shared) {
        Complain(*options_.output, hfm::StatusText(Status::kWriteFailed), codec.GetSystemError());
        return kFailed;
      }
      return StdoutFailure(codec.GetSystemError(), start_);
    }
    if (to.to_stdout && codec.GetSystemError() == EPIPE) return StdoutFailure(EPIPE, start_);
    // Refused by the codec, nothing written: at the start, or something
    // appeared at the output path during the run and was kept.
    if (codec.GetRefusal() != Refusal::kNone) {
      return RefuseOutput(codec.GetRefusal(), source.shown, to.output, codec.GetResultMessage(),
                          codec.GetSystemError());
    }
    const auto status = static_cast<Status>(codec.GetStatus());
    // A stream held for compression: its folder, or its reading.
    if (source.pipe && status == Status::kHoldFailed) {
      ComplainOfTemporaryFolder(source, codec.GetSystemError());
      return kFailed;
    }
    if (source.pipe && source.standard && status == Status::kReadInputFailed) {
      Complain(source.shown, text::kStdinFailed, codec.GetSystemError());
      return kFailed;
    }
    // A file that could not be made or written is named, not the input.
    const bool output_failed =
        status == Status::kCreateOutputFailed || status == Status::kWriteFailed;
    const std::string who = !output_failed ? source.shown
                            : to.to_stdout ? std::string(text::kStdoutName)
                            : to.shared    ? *options_.output
                                           : to.output;
    Complain(who, codec.GetResultMessage(), codec.GetSystemError());
    return kFailed;
  }
  return std::nullopt;
}

// After a success: -t's strict checks, the last of the data, and the
// success line.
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
  // -dcf: what follows the last member, which decompression ignores, goes
  // out as it came.
  if (options_.mode == Mode::kDecompress && options_.force && to.to_stdout && !source.pipe &&
      !codec.GetMembers().empty()) {
    const THuffman::Member& last = codec.GetMembers().back();
    const std::uint64_t end = last.offset + last.size;
    if (end < SizeOf(source.path)) {
      if (const auto status = CopyToStandardOutput(source, end, start_)) return *status;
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
    // Among several FILEs, a line that does not name its own.
    if (several_ && (!compressed || to.to_stdout || to.shared)) {
      line = Escaped(source.shown) + ": " + line;
    }
  }
  // Success lines never land among the data.
  if (to.to_stdout) {
    WriteError(line + '\n');
    return kSuccess;
  }
  return Say(line + '\n');
}

int FileRun::Finish() {
  if (!shared_) return kSuccess;
  const std::unique_ptr<SharedOutput> shared = std::move(shared_);
  if (g_signal != 0) return 128 + g_signal;
  const std::string& output = *options_.output;
  if (shared_incomplete_) {
    Complain(output, text::kSharedOutputDropped);
    return kFailed;
  }
  if (const Outcome published = shared->Publish(); !published.ok()) {
    if (published.refusal == Refusal::kExists) return RefuseExistingOutput(output, output);
    Complain(output, hfm::StatusText(published.status), published.error);
    return kFailed;
  }
  return kSuccess;
}

}  // namespace hfm::cli

// SPDX-License-Identifier: MIT
#include "archive/folder_archive.h"

#include <fcntl.h>
#include <limits.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <exception>
#include <memory>

#include "archive/extract.h"
#include "archive/folder_tar.h"
#include "archive/folders.h"
#include "archive/messages.h"
#include "archive/worker.h"
#include "codec/huffman.h"
#include "platform/file.h"

namespace hfm::archive {
namespace {

namespace platform = hfm::platform;

// The pipe between the codec and the extraction holds a piece of the
// codec's output, so that neither waits on the other at every write.
constexpr int kPipeBytes = 1 << 20;

std::string_view WithoutTrailingSlashes(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  return path;
}

std::string_view LastPart(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// The name the folder's entries take: its last part, or the real folder's
// for "." and "..". Empty for the root.
std::string EntriesName(const std::string& folder) {
  const std::string_view last = LastPart(WithoutTrailingSlashes(folder));
  if (!last.empty() && last != "." && last != ".." && last != "/") return std::string(last);
  const std::unique_ptr<char, decltype(&std::free)> real(realpath(folder.c_str(), nullptr),
                                                         &std::free);
  if (!real) return {};
  const std::string_view whole = real.get();
  return std::string(whole == "/" ? std::string_view() : LastPart(whole));
}

std::string SelfPath(platform::Handle handle) { return "/proc/self/fd/" + std::to_string(handle); }

class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() { Close(); }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }
  void Close() {
    if (fd_ > 0) close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

// `result` with its message, once its failure is set.
Result Described(Result& result) {
  result.ok = false;
  if (result.failure == Failure::kCancelled) result.codec_status = Status::kCancelled;
  result.message = FailureMessage(result, std::string(StatusText(result.codec_status)));
  return std::move(result);
}

Result Failed(Result& result, Failure failure, int error) {
  result.failure = failure;
  result.system_error = error;
  return Described(result);
}

// The codec's end, in a Result.
void TakeCodec(const THuffman& codec, bool ok, Result& result) {
  result.ok = ok;
  result.codec_status = static_cast<Status>(codec.GetStatus());
  result.system_error = codec.GetSystemError();
  result.failure = ok                                          ? Failure::kNone
                   : result.codec_status == Status::kCancelled ? Failure::kCancelled
                                                               : Failure::kCodec;
  result.message = codec.GetResultMessage();
}

// One progress over a compression's two phases: reading the folder counts
// for its bytes, the codec's two passes over the tar for twice as many.
class Progress {
 public:
  Progress(const Observer& observer, std::uint64_t folder_bytes)
      : observer_(observer),
        folder_(std::max<std::uint64_t>(folder_bytes, 1)),
        total_(3 * folder_) {}

  bool Read(std::uint64_t bytes) { return Tell(std::min(bytes, folder_)); }
  bool Coded(std::uint64_t done, std::uint64_t total) {
    const long double share = total == 0 ? 1.0L : static_cast<long double>(done) / total;
    return Tell(folder_ +
                static_cast<std::uint64_t>(share * static_cast<long double>(2 * folder_)));
  }

 private:
  bool Tell(std::uint64_t done) {
    last_ = std::clamp(done, last_, total_);
    return !observer_ || observer_(last_, total_);
  }

  const Observer& observer_;
  const std::uint64_t folder_;
  const std::uint64_t total_;
  std::uint64_t last_ = 0;
};

// The scratch file for a folder's tar, empty: beside the output, whose
// file system has room for the archive; in $TMPDIR (or /tmp) where that one
// cannot open a file again once it has no name. errno on failure, the
// first folder's.
platform::Handle Scratch(const std::string& output) {
  const std::string beside = FolderOf(output);
  const char* const temporary = std::getenv("TMPDIR");
  const std::string folders[] = {beside.empty() ? "." : beside,
                                 temporary != nullptr && *temporary != '\0' ? temporary : "/tmp"};
  int first_error = 0;
  for (const std::string& folder : folders) {
    // FUSE keeps the data of an unlinked file under a name of its own
    // (FAT through fusefat), or not at all; the temporary folder is taken
    // as it is.
    struct statfs fs;
    if (&folder == &folders[0] && statfs(folder.c_str(), &fs) == 0 &&
        static_cast<unsigned long>(fs.f_type) == FUSE_SUPER_MAGIC) {
      continue;
    }
    errno = 0;
    const platform::Handle scratch = platform::CreateUnnamed(folder);
    int error = errno;
    if (scratch > 0) {
      // Tried with a byte in it: FUSE FAT opens an empty file again, not
      // one that holds data.
      const bool probed = platform::Write(scratch, "", 1) == 1;
      const platform::Handle again =
          probed ? platform::OpenRead(SelfPath(scratch)) : platform::kInvalidHandle;
      if (again > 0) {
        platform::Close(again);
        if (platform::Truncate(scratch, 0) &&
            platform::Seek(scratch, 0, platform::SeekOrigin::kStart) == 0) {
          return scratch;
        }
      }
      error = errno;
      platform::Close(scratch);
    }
    if (first_error == 0) first_error = error != 0 ? error : EIO;
  }
  errno = first_error;
  return platform::kInvalidHandle;
}

// A tar that breaks off or breaks a rule may be damaged data, which only
// the codec's end can tell: the codec then goes on to its trailer, and a
// damaged archive is reported as damaged, not as what its bytes seemed.
bool DamageMayCause(Failure failure) {
  return failure == Failure::kBadTar || failure == Failure::kRefused;
}

// Reads what is left in the pipe, so that its writer never waits.
void Drain(int fd) {
  char sink[1 << 16];
  while (platform::ReadSome(fd, sink, sizeof sink) > 0) {
  }
}

}  // namespace

std::string ArchiveName(std::string_view folder) {
  return std::string(WithoutTrailingSlashes(folder)) + std::string(kArchiveExtension);
}

bool IsFolderArchive(std::string_view path) {
  const std::string_view last = LastPart(path);
  if (!last.ends_with(kArchiveExtension)) return false;
  // "." and ".." name folders that are there already, never restored ones.
  const std::string_view folder = last.substr(0, last.size() - kArchiveExtension.size());
  return !folder.empty() && folder != "." && folder != "..";
}

std::string FolderName(std::string_view path) {
  return std::string(path.substr(0, path.size() - kArchiveExtension.size()));
}

Result CompressFolder(const std::string& folder, const std::string& output,
                      const Options& options) {
  Result result;
  const std::string name = EntriesName(folder);
  struct stat st;
  if (name.empty()) return Failed(result, Failure::kBadFolder, EINVAL);
  if (stat(folder.c_str(), &st) != 0) return Failed(result, Failure::kBadFolder, errno);
  if (!S_ISDIR(st.st_mode)) return Failed(result, Failure::kBadFolder, ENOTDIR);
  // Refused before any work, as the codec refuses a file.
  if (!options.replace_existing && platform::Exists(output)) {
    result.codec_status = Status::kCreateOutputFailed;
    return Failed(result, Failure::kCodec, EEXIST);
  }
  const Descriptor scratch(Scratch(output));
  if (scratch.get() <= 0) return Failed(result, Failure::kScratch, errno);

  std::unique_ptr<Progress> progress;
  bool written = false;
  // A thread of its own for UTF-8 names; the walk opens by descriptor, so
  // it needs no working folder.
  Worker worker([&](int) {
    progress = std::make_unique<Progress>(options.observer, FolderBytes(folder));
    written = WriteFolderTar(
        folder, name, scratch.get(), [&](std::uint64_t read) { return progress->Read(read); },
        result);
  });
  worker.Join();
  if (!written) return Described(result);

  // The archive is as private as the folder.
  fchmod(scratch.get(), st.st_mode & 0666);
  THuffman codec;
  codec.SetIntegrityTrailer(options.trailer);
  codec.SetReplaceExisting(options.replace_existing);
  codec.SetStoredName(name + ".tar");
  codec.SetObserver(
      [&](std::uint64_t done, std::uint64_t total) { return progress->Coded(done, total); });
  const bool ok = codec.Compress(SelfPath(scratch.get()), output);
  TakeCodec(codec, ok, result);
  return result;
}

Result RestoreFolder(const std::string& archive, const std::string& folder,
                     const Options& options) {
  Result result;
  if (!options.replace_existing && platform::Exists(folder)) {
    return Failed(result, Failure::kOutputFailed, EEXIST);
  }
  OutputFolder output;
  if (const int error = output.Create(std::string(WithoutTrailingSlashes(folder)))) {
    return Failed(result, Failure::kOutputFailed, error);
  }
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) return Failed(result, Failure::kOutputFailed, errno);
  const Descriptor reader(ends[0]);
  Descriptor writer(ends[1]);
  fcntl(writer.get(), F_SETPIPE_SZ, kPipeBytes);

  // Set when the extraction failed in a way that damage cannot explain:
  // the codec is then stopped.
  std::atomic<bool> extraction_failed{false};
  Result extracted;
  TopFolder top;
  mode_t umask_seen = 022;
  Worker worker([&](int isolation_error) {
    // However the extraction ends, by an exception too, the codec is
    // never left waiting on a full pipe, and is stopped unless its end
    // may tell damage.
    struct Drained {
      const Descriptor& reader;
      const Result& extracted;
      std::atomic<bool>& failed;
      ~Drained() {
        if ((extracted.failure != Failure::kNone && !DamageMayCause(extracted.failure)) ||
            std::uncaught_exceptions() > 0) {
          failed.store(true);
        }
        Drain(reader.get());
      }
    } const drained{reader, extracted, extraction_failed};
    if (isolation_error != 0) {
      extracted.failure = Failure::kOutputFailed;
      extracted.system_error = isolation_error;
    } else if (chdir(output.hidden().c_str()) != 0) {
      extracted.failure = Failure::kOutputFailed;
      extracted.system_error = errno;
    } else {
      // The thread's umask is its own to read.
      umask_seen = umask(022);
      umask(umask_seen);
      ExtractTar(reader.get(), extracted, top);
    }
  });

  bool stopped_for_extraction = false;
  THuffman codec;
  codec.SetObserver([&](std::uint64_t done, std::uint64_t total) {
    if (extraction_failed.load()) {
      stopped_for_extraction = true;
      return false;
    }
    return !options.observer || options.observer(done, total);
  });
  bool decoded = false;
  std::exception_ptr escaped;
  try {
    decoded = codec.Decompress(archive, SelfPath(writer.get()));
  } catch (...) {
    escaped = std::current_exception();
  }
  // The end of the stream for the extraction, which then ends too.
  writer.Close();
  worker.Join();
  if (escaped) std::rethrow_exception(escaped);

  // A codec that failed on its own speaks first: a damaged archive.
  if (extracted.failure != Failure::kNone && (decoded || stopped_for_extraction)) {
    return Described(extracted);
  }
  if (!decoded) {
    TakeCodec(codec, false, result);
    return result;
  }
  if (const int error = output.Place(options.replace_existing, umask_seen, top)) {
    return Failed(result, Failure::kOutputFailed, error);
  }
  result.ok = true;
  result.entries = extracted.entries;
  result.bytes = extracted.bytes;
  result.message = RestoredMessage(result.entries, result.bytes);
  return result;
}

}  // namespace hfm::archive

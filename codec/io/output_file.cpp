// SPDX-License-Identifier: MIT
#include "codec/io/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace hfm {
namespace {

// The bits that a file created with mode 0666 gets: 0666 less the umask.
// Read from /proc, which leaves the umask alone: setting it to read it back
// would change, for that moment, the files that other threads create.
int NewFileBits() noexcept {
  int mask = -1;
  const int fd = open("/proc/self/status", O_RDONLY | O_CLOEXEC);
  if (fd >= 0) {
    char status[4096];
    const ssize_t size = read(fd, status, sizeof status - 1);
    close(fd);
    if (size > 0) {
      status[size] = '\0';
      if (const char* line = std::strstr(status, "\nUmask:")) {
        mask = static_cast<int>(std::strtol(line + 7, nullptr, 8));
      }
    }
  }
  if (mask < 0) {
    mask = static_cast<int>(umask(077));
    umask(static_cast<mode_t>(mask));
  }
  return 0666 & ~mask;
}

Outcome Refused(Refusal refusal, int error = 0) {
  return {Status::kCreateOutputFailed, error, refusal};
}

// A failed open of the output: a refusal when the checks stopped it. Only
// HoldExisting's EACCES is always one: an open's may be the system's own.
Outcome OpenFailed(int error, bool held) {
  switch (error) {
    case EISDIR:
      return Refused(Refusal::kFolder, error);
    case EACCES:
      if (!held) return {Status::kCreateOutputFailed, error};
      return Refused(Refusal::kForeignFifo, error);
    case ELOOP:
    case ESTALE:
      return Refused(Refusal::kMoved, error);
    default:
      return {Status::kCreateOutputFailed, error};
  }
}

}  // namespace

OutputFile::~OutputFile() { Release(); }

Outcome OutputFile::Open(platform::Handle input, const std::string& path,
                         const OutputSettings& settings) {
  path_ = path;
  temp_path_.clear();
  older_ = 0;
  in_place_ = false;
  settings_ = settings;
  // Replacing the input would lose it if the operation failed.
  if (platform::IsSameFile(input, path)) return Refused(Refusal::kIsInput);
  if (path.back() == '/' || (!settings.replace && platform::IsFolder(path))) {
    return Refused(Refusal::kFolder, EISDIR);
  }
  // Refused before any work: the end would refuse it anyway.
  if (!settings.replace && platform::Exists(path)) return Refused(Refusal::kExists, EEXIST);
  platform::InPlaceTarget target;
  if (platform::FindInPlaceOutput(path, target)) {
    in_place_ = true;
    if (target.foreign) return Refused(Refusal::kForeignFifo, EACCES);
    handle_ = platform::OpenInPlace(target);
    if (handle_ <= 0) {
      handle_ = 0;
      return OpenFailed(errno, false);
    }
    // The same file under another name, such as /proc/self/fd/N: checked
    // before it is emptied, whatever the locks say.
    if (platform::IsSameOpenFile(handle_, input)) {
      Release();
      return Refused(Refusal::kIsInput);
    }
    if (platform::IsRegularFile(handle_) &&
        (!platform::Lock(handle_) || !platform::Truncate(handle_, 0))) {
      const int error = errno;
      Release();
      return {Status::kCreateOutputFailed, error};
    }
    return {};
  }
  // Read now: reading the input may move its access time.
  times_known_ = platform::IsRegularFile(input) && platform::GetTimes(input, times_);
  const platform::Handle older = platform::HoldExisting(path);
  if (older < 0) return OpenFailed(errno, true);
  older_ = older;
  handle_ = platform::CreateTemporary(path, temp_path_);
  if (handle_ > 0) {
    settings_.sparse = settings_.sparse && platform::KeepsHoles(handle_);
    return {};
  }
  const int error = errno;
  handle_ = 0;
  Release();
  return {Status::kCreateOutputFailed, error};
}

Outcome OutputFile::Settle(platform::Handle input, bool commit) noexcept {
  Outcome outcome;
  if (commit && handle_ != 0) {
    if (in_place_) {
      if (settings_.synchronous && !platform::FlushData(handle_)) {
        outcome = {Status::kWriteFailed, errno};
      }
    } else {
      KeepAttributes(input);
      outcome = Publish();
    }
  }
  Release();
  return outcome;
}

Outcome OutputFile::Publish() noexcept {
  if (sparse() && !platform::EndSparse(handle_)) return {Status::kWriteFailed, errno};
  // Replacing, the data goes to the disk before the name: a crash then
  // leaves the older file or the whole new one, never one whose blocks were
  // not written yet, and ext4 has nothing left to write during the rename,
  // while a hidden name stands beside the older file.
  const bool replacing = settings_.replace && platform::Exists(path_);
  if ((replacing || settings_.synchronous) && !platform::FlushData(handle_)) {
    return {Status::kWriteFailed, errno};
  }
  if (!platform::Publish(handle_, temp_path_, path_, settings_.replace)) {
    const int error = errno;
    if (error == EEXIST) return Refused(Refusal::kExists, error);
    return {Status::kCreateOutputFailed, error};
  }
  temp_path_.clear();
  // The new name itself: best effort, the file being in place already.
  if (settings_.synchronous) platform::FlushFolder(path_);
  return {};
}

// Set while the file has no name yet (or a private one), so that nobody
// sees it with other attributes.
void OutputFile::KeepAttributes(platform::Handle input) noexcept {
  // Data from a pipe, a socket or a device has no bits of its own: a pipe's
  // 0600 says who may use the pipe. The output gets a new file's, never
  // executable. A regular file gives its own, one without a name too: a
  // copy (of standard input, of a folder's tar) whose maker gave it the
  // bits that its output is to have.
  int bits = platform::IsRegularFile(input) ? platform::PermissionBits(input) : NewFileBits();
  if (times_known_) {
    platform::SetTimes(handle_, times_);
    // The new file's group (ours, or a set-group-ID folder's) may let in
    // people who could not read the input.
    if (!platform::CopyOwnership(input, handle_)) bits &= ~070;
  }
  if (bits >= 0) platform::SetPermissionBits(handle_, bits);
}

void OutputFile::Release() noexcept {
  if (handle_ != 0) platform::Close(handle_);
  if (!temp_path_.empty()) platform::Remove(temp_path_);
  if (older_ != 0) platform::Close(older_);
  handle_ = 0;
  older_ = 0;
  temp_path_.clear();
}

}  // namespace hfm

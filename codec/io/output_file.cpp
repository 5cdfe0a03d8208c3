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

}  // namespace

OutputFile::~OutputFile() { Release(); }

Outcome OutputFile::Open(platform::Handle input, const std::string& path, bool replace) {
  path_ = path;
  temp_path_.clear();
  older_ = 0;
  in_place_ = false;
  replace_ = replace;
  // Replacing the input would lose it if the operation failed.
  if (platform::IsSameFile(input, path)) return {Status::kCreateOutputFailed};
  if (path.back() == '/' || (!replace && platform::IsFolder(path))) {
    return {Status::kCreateOutputFailed, EISDIR};
  }
  // Refused before any work: the end would refuse it anyway.
  if (!replace && platform::Exists(path)) return {Status::kCreateOutputFailed, EEXIST};
  if (platform::IsInPlaceOutput(path)) {
    in_place_ = true;
    handle_ = platform::OpenInPlace(path);
    if (handle_ > 0) return {};
    const int error = errno;
    handle_ = 0;
    return {Status::kCreateOutputFailed, error};
  }
  // Read now: reading the input may move its access time.
  times_known_ = platform::IsRegularFile(input) && platform::GetTimes(input, times_);
  const platform::Handle older = platform::HoldExisting(path);
  if (older < 0) return {Status::kCreateOutputFailed, errno};
  older_ = older;
  handle_ = platform::CreateTemporary(path, temp_path_);
  if (handle_ > 0) return {};
  const int error = errno;
  handle_ = 0;
  platform::Close(older_);
  older_ = 0;
  return {Status::kCreateOutputFailed, error};
}

Outcome OutputFile::Settle(platform::Handle input, bool commit) noexcept {
  Outcome outcome;
  if (commit && handle_ != 0 && !in_place_) {
    KeepAttributes(input);
    if (platform::Publish(handle_, temp_path_, path_, replace_)) {
      temp_path_.clear();
    } else {
      outcome = {Status::kCreateOutputFailed, errno};
    }
  }
  Release();
  return outcome;
}

// Set while the file has no name yet (or a private one), so that nobody
// sees it with other attributes.
void OutputFile::KeepAttributes(platform::Handle input) noexcept {
  // Data from a pipe, a socket, a device or a file without a name (a copy of
  // standard input) has no bits of its own: a pipe's 0600 says who may use
  // the pipe. The output gets a new file's, never executable.
  struct stat st;
  const bool named_file = fstat(input, &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink > 0;
  int bits = named_file ? platform::PermissionBits(input) : NewFileBits();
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

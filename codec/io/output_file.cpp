// SPDX-License-Identifier: MIT
#include "codec/io/output_file.h"

#include <cerrno>

namespace hfm {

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
  int bits = platform::PermissionBits(input);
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

// SPDX-License-Identifier: MIT
#include "codec/io/output_file.h"

#include <cerrno>

namespace hfm {

OutputFile::~OutputFile() { Release(); }

Outcome OutputFile::Open(platform::Handle input, const std::string& path) {
  path_ = path;
  temp_path_.clear();
  older_ = 0;
  older_file_ = false;
  // Replacing the input would lose it if the operation failed.
  if (platform::IsSameFile(input, path)) return {Status::kCreateOutputFailed};
  if (platform::IsInPlaceOutput(path)) {
    handle_ = platform::OpenInPlace(path);
    if (handle_ > 0) return {};
    const int error = errno;
    handle_ = 0;
    return {Status::kCreateOutputFailed, error};
  }
  if (path.back() == '/') return {Status::kCreateOutputFailed, EISDIR};
  older_file_ = platform::Exists(path);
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

Outcome OutputFile::Settle(platform::Handle input, bool replace, bool keep) noexcept {
  Outcome outcome;
  if (handle_ != 0 && !temp_path_.empty()) {
    keep = keep && !older_file_;
    if (replace || keep) {
      // No more readable than the source; never set-id or sticky.
      const int bits = platform::PermissionBits(input);
      if (bits >= 0) platform::SetPermissionBits(handle_, bits);
    }
    platform::Close(handle_);
    handle_ = 0;
    if (replace) {
      if (!platform::Rename(temp_path_, path_, true)) {
        outcome = {Status::kCreateOutputFailed, errno};
        platform::Remove(temp_path_);
      }
    } else if (!keep || !platform::Rename(temp_path_, path_, false)) {
      platform::Remove(temp_path_);
    }
    temp_path_.clear();
  }
  Release();
  return outcome;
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

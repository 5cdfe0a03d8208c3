// SPDX-License-Identifier: MIT
#include "cli/shared_output.h"

#include <sys/stat.h>

#include <cerrno>

namespace hfm::cli {

SharedOutput::~SharedOutput() {
  if (handle_ > 0) platform::Close(handle_);
  if (!temp_path_.empty()) platform::Remove(temp_path_);
}

int SharedOutput::Open(const std::string& path, bool replace) {
  path_ = path;
  replace_ = replace;
  if (!replace && platform::Exists(path)) return EEXIST;
  if (platform::IsFolder(path)) return EISDIR;
  in_place_ = platform::IsInPlaceOutput(path);
  handle_ = in_place_ ? platform::OpenInPlace(path) : platform::CreateTemporary(path, temp_path_);
  if (handle_ > 0) return 0;
  const int error = errno;
  handle_ = 0;
  return error;
}

void SharedOutput::Include(int bits, unsigned group) {
  bits_ &= bits;
  // Else the new file's group could read what the input's could not.
  struct stat st;
  if (fstat(handle_, &st) != 0 || st.st_gid != group) bits_ &= ~070;
}

int SharedOutput::Publish() {
  if (in_place_) return 0;
  // Set while the file has no name yet, or a private one.
  platform::SetPermissionBits(handle_, bits_);
  if (!platform::Publish(handle_, temp_path_, path_, replace_)) return errno;
  temp_path_.clear();
  platform::Close(handle_);
  handle_ = 0;
  return 0;
}

}  // namespace hfm::cli

// SPDX-License-Identifier: MIT
#include "cli/shared_output.h"

#include <sys/stat.h>

#include <cerrno>

namespace hfm::cli {
namespace {

Outcome Refused(Refusal refusal, int error) {
  return {Status::kCreateOutputFailed, error, refusal};
}

Outcome Failed(Status status, int error) { return {status, error}; }

}  // namespace

SharedOutput::~SharedOutput() {
  if (handle_ > 0) platform::Close(handle_);
  if (!temp_path_.empty()) platform::Remove(temp_path_);
}

Outcome SharedOutput::Open(const std::string& path, bool replace, bool synchronous) {
  path_ = path;
  replace_ = replace;
  synchronous_ = synchronous;
  if (!replace && platform::Exists(path)) return Refused(Refusal::kExists, EEXIST);
  if (path.ends_with('/') || platform::IsFolder(path)) return Refused(Refusal::kFolder, EISDIR);
  platform::InPlaceTarget target;
  in_place_ = platform::FindInPlaceOutput(path, target);
  if (!in_place_) {
    handle_ = platform::CreateTemporary(path, temp_path_);
    if (handle_ > 0) return {};
    const int error = errno;
    handle_ = 0;
    return Failed(Status::kCreateOutputFailed, error);
  }
  // What is opened is what the checks found, or nothing.
  if (target.foreign) return Refused(Refusal::kForeignFifo, EACCES);
  handle_ = platform::OpenInPlace(target);
  if (handle_ <= 0) {
    const int error = errno;
    handle_ = 0;
    if (error == ELOOP || error == ESTALE) return Refused(Refusal::kMoved, error);
    return Failed(Status::kCreateOutputFailed, error);
  }
  // A file named through /proc: held and emptied as the codec's outputs are.
  if (platform::IsRegularFile(handle_) &&
      (!platform::Lock(handle_) || !platform::Truncate(handle_, 0))) {
    const int error = errno;
    platform::Close(handle_);
    handle_ = 0;
    return Failed(Status::kCreateOutputFailed, error);
  }
  return {};
}

void SharedOutput::Include(int bits, unsigned group) {
  bits_ &= bits;
  // Else the new file's group could read what the input's could not.
  struct stat st;
  if (fstat(handle_, &st) != 0 || st.st_gid != group) bits_ &= ~070;
}

Outcome SharedOutput::Publish() {
  if (in_place_) {
    if (synchronous_ && !platform::FlushData(handle_)) {
      return Failed(Status::kWriteFailed, errno);
    }
    return {};
  }
  // Set while the file has no name yet, or a private one.
  platform::SetPermissionBits(handle_, bits_);
  // Replacing, the data goes to the disk before the name, as the codec's
  // outputs do: a crash leaves the older file or the whole new one.
  const bool replacing = replace_ && platform::Exists(path_);
  if ((replacing || synchronous_) && !platform::FlushData(handle_)) {
    return Failed(Status::kWriteFailed, errno);
  }
  if (!platform::Publish(handle_, temp_path_, path_, replace_)) {
    const int error = errno;
    if (error == EEXIST) return Refused(Refusal::kExists, error);
    return Failed(Status::kCreateOutputFailed, error);
  }
  temp_path_.clear();
  if (synchronous_) platform::FlushFolder(path_);
  platform::Close(handle_);
  handle_ = 0;
  return {};
}

}  // namespace hfm::cli

// SPDX-License-Identifier: MIT
// The output of an operation: written into a new private file beside its
// path, unnamed where the file system allows, and put under that path only
// once the operation succeeded, so that a failed, cancelled or killed
// operation never destroys a file nor leaves a new one. Devices, FIFOs and
// /proc entries (/dev/null, /dev/stdout) cannot be renamed over: they are
// written where they stand.
#ifndef ZEP_CODEC_IO_OUTPUT_FILE_H_
#define ZEP_CODEC_IO_OUTPUT_FILE_H_

#include <string>

#include "codec/status.h"
#include "platform/file.h"

namespace hfm {

class OutputFile {
 public:
  OutputFile() = default;
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  // Closes and removes what Settle did not.
  ~OutputFile();

  // Opens the output for `path`, the input being `input`. A path naming the
  // input is refused (kCreateOutputFailed, no errno), so that a failure
  // cannot lose it; so is a path ending in '/' (EISDIR) or a file that
  // another open holds. Without `replace`, anything standing at the path (a
  // file, a link, a FIFO, a device) is refused (EEXIST), and so is one that
  // appears before Settle. REQUIRES: nothing open.
  Outcome Open(platform::Handle input, const std::string& path, bool replace);

  // The handle to write to; 0 when nothing is open.
  platform::Handle handle() const { return handle_; }

  // Ends the output: with `commit`, the new file gets the permission bits of
  // `input` (never set-id or sticky; 0666 less the umask when `input` is no
  // regular file with a name, such as a pipe), its times and group (owner
  // too as root) when `input` is a regular file, then the path; without, it
  // goes.
  // A group that cannot be kept takes the group's bits away. Closes
  // everything. kCreateOutputFailed when the file cannot take the path (it
  // is then removed). Never throws.
  Outcome Settle(platform::Handle input, bool commit) noexcept;

 private:
  void KeepAttributes(platform::Handle input) noexcept;
  void Release() noexcept;

  std::string path_;
  std::string temp_path_;  // empty when unnamed or written in place
  platform::Handle handle_ = 0;
  platform::Handle older_ = 0;  // the file at the path, held
  bool in_place_ = false;
  bool replace_ = true;
  bool times_known_ = false;  // the input is a regular file: its times
  platform::FileTimes times_;
};

}  // namespace hfm

#endif  // ZEP_CODEC_IO_OUTPUT_FILE_H_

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

struct OutputSettings {
  // Off, anything standing at the path is refused, and so is one that
  // appears before Settle.
  bool replace = true;
  // Restored bytes may leave holes (platform::WriteSparse) in a new file,
  // on a file system that keeps them.
  bool sparse = false;
  // Settle puts every output on the disk before the success.
  bool synchronous = false;
};

class OutputFile {
 public:
  OutputFile() = default;
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  // Closes and removes what Settle did not.
  ~OutputFile();

  // Opens the output for `path`, the input being `input`. Refused
  // (kCreateOutputFailed with a Refusal, nothing written): a path naming
  // the input by any name, link or descriptor; a folder or a path ending in
  // '/' (EISDIR); without settings.replace, anything standing at the path
  // (EEXIST); another user's FIFO in a sticky folder (EACCES); a path whose
  // file changed while it was checked and opened. A file that another open
  // holds fails (EWOULDBLOCK). REQUIRES: nothing open.
  Outcome Open(platform::Handle input, const std::string& path, const OutputSettings& settings);

  // The handle to write to; 0 when nothing is open.
  platform::Handle handle() const { return handle_; }
  // Whether the restored bytes go through platform::WriteSparse.
  bool sparse() const { return settings_.sparse && !in_place_; }

  // Ends the output: with `commit`, the new file gets the permission bits of
  // `input` (never set-id or sticky; 0666 less the umask when `input` is no
  // regular file, such as a pipe), its times and group (owner
  // too as root) when `input` is a regular file, then the path, its data
  // flushed first when it replaces something; without, it goes. A group
  // that cannot be kept takes the group's bits away. Closes everything.
  // kCreateOutputFailed when the file cannot take the path, kWriteFailed
  // when its data cannot be flushed (it is then removed). Never throws.
  Outcome Settle(platform::Handle input, bool commit) noexcept;

 private:
  Outcome Publish() noexcept;
  void KeepAttributes(platform::Handle input) noexcept;
  void Release() noexcept;

  std::string path_;
  std::string temp_path_;  // empty when unnamed or written in place
  platform::Handle handle_ = 0;
  platform::Handle older_ = 0;  // the file at the path, held
  bool in_place_ = false;
  OutputSettings settings_;
  bool times_known_ = false;  // the input is a regular file: its times
  platform::FileTimes times_;
};

}  // namespace hfm

#endif  // ZEP_CODEC_IO_OUTPUT_FILE_H_

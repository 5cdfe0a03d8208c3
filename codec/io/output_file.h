// SPDX-License-Identifier: MIT
// The output of an operation: written into a new private file beside its
// path and put under that path only once the operation succeeded, so that a
// failed, cancelled or killed operation never destroys a file. Devices,
// FIFOs and /proc entries (/dev/null, /dev/stdout) cannot be renamed over:
// they are written where they stand.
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
  // another open holds. REQUIRES: nothing open.
  Outcome Open(platform::Handle input, const std::string& path);

  // The handle to write to; 0 when nothing is open.
  platform::Handle handle() const { return handle_; }
  // Whether something stood at the path when it was opened.
  bool older_file() const { return older_file_; }

  // Ends the output: with `replace`, the new file, with the permission bits
  // of `input` (never set-id or sticky), replaces what stands at the path;
  // with `keep` and nothing there before, it takes the path all the same;
  // else it is removed. Closes everything. kCreateOutputFailed when the
  // final rename fails (the new file is then removed). Never throws.
  Outcome Settle(platform::Handle input, bool replace, bool keep) noexcept;

 private:
  void Release() noexcept;

  std::string path_;
  std::string temp_path_;  // empty when written in place
  platform::Handle handle_ = 0;
  platform::Handle older_ = 0;  // the file at the path, held
  bool older_file_ = false;     // something stood at the path
};

}  // namespace hfm

#endif  // ZEP_CODEC_IO_OUTPUT_FILE_H_

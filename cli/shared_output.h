// SPDX-License-Identifier: MIT
// One output that several FILEs fill in turn (hfm -o OUT a b): the members
// of a and b, or their restored bytes, one after the other, as -c writes
// them to standard output. A file is written into a new private file beside
// OUT that takes its name only once every FILE succeeded; a device or a FIFO
// is written where it stands.
#ifndef ZEP_CLI_SHARED_OUTPUT_H_
#define ZEP_CLI_SHARED_OUTPUT_H_

#include <string>

#include "codec/status.h"
#include "platform/file.h"

namespace hfm::cli {

class SharedOutput {
 public:
  SharedOutput() = default;
  // Drops what Publish did not put in place.
  ~SharedOutput();
  SharedOutput(const SharedOutput&) = delete;
  SharedOutput& operator=(const SharedOutput&) = delete;

  // Opens the output for `path`, as the codec opens its own: `replace` lets
  // it take the place of what stands there; `synchronous` puts it on the
  // disk before Publish succeeds. Refused (kCreateOutputFailed with a
  // Refusal, nothing written): without `replace`, anything at the path; a
  // folder; another user's FIFO in a sticky folder; a path whose file
  // changed while it was checked and opened. Else kCreateOutputFailed and
  // the errno of a failure, or success.
  Outcome Open(const std::string& path, bool replace, bool synchronous);

  // Where each FILE's data is written, in turn (the codec writes it there).
  platform::Handle handle() const { return handle_; }

  // Narrows the new file's permission bits to those of one more input: its
  // `bits` (0 to 0777), and none for the group unless the input's group
  // `group` is the new file's.
  void Include(int bits, unsigned group);

  // Gives the new file its name and the bits of every input included, its
  // data flushed first when it replaces something. kExists refused when a
  // file appeared at the path (it stays), kCreateOutputFailed or
  // kWriteFailed with the errno of a failure.
  Outcome Publish();

 private:
  std::string path_;
  std::string temp_path_;
  platform::Handle handle_ = 0;
  bool in_place_ = false;
  bool replace_ = false;
  bool synchronous_ = false;
  int bits_ = 0777;
};

}  // namespace hfm::cli

#endif  // ZEP_CLI_SHARED_OUTPUT_H_

// SPDX-License-Identifier: MIT
// Where hfm reads one FILE: a file by its name, or a stream (standard input,
// a FIFO, a process substitution such as <(cmd)) read in place as it comes
// or held whole first. Streams of either kind go through PrepareStream, the
// one place that decides how a stream is held.
#ifndef ZEP_CLI_SOURCES_H_
#define ZEP_CLI_SOURCES_H_

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "cli/args.h"
#include "cli/lines.h"
#include "cli/streams.h"

namespace hfm::cli {

struct Source {
  std::string file;   // as given: "-" for standard input
  std::string path;   // handed to the codec
  std::string shown;  // in messages
  bool standard = false;
  bool stream = false;  // standard input or a named FIFO, not a file read by its name
  bool pipe = false;    // a pipe the codec reads once, as it comes
  Descriptor opened;    // a named FIFO, opened
  Descriptor held;      // a stream held whole, for the codec
  // A device read into a pipe that took its place: the errno of a read of
  // it that failed, set before the pipe ends.
  std::shared_ptr<std::atomic<int>> feed_error;

  // A file that the input's name leads to, which --rm may remove.
  bool IsNamedFile() const { return !stream; }
};

// Standard input as the source of an operation in `mode`; an exit status
// when refused (a terminal, for data to restore) or failed. `peeked`: its
// first bytes are to be looked at before the codec reads it (-dcf).
std::optional<int> OpenStandardInput(Mode mode, bool peeked, const StartState& start,
                                     Source& source);

// The FIFO `file` opened as a stream, once a writer has opened it too (a
// signal ends the wait); an exit status on failure.
std::optional<int> OpenNamedStream(const std::string& file, const StartState& start,
                                   Source& source);

// How the stream `fd` reaches the codec: a regular file from its start is
// read in place; a pipe or a device is read once as it comes (the codec
// holds it a part at a time to compress it), and so is a socket, or a
// device whose first bytes are `peeked`, through a pipe that takes its
// descriptor and that a thread fills from it. Anything else is held whole
// first, with a new file's bits for the output to take. An exit status on
// failure.
std::optional<int> PrepareStream(int fd, bool peeked, const StartState& start, Source& source);

// The device behind `source` could not be read to its end: said, and the
// exit status; nothing when it was, or when it is no device.
std::optional<int> FeedFailure(const Source& source);

// The temporary folder that holds the stream `source` failed with `error`.
void ComplainOfTemporaryFolder(const Source& source, int error);

// The first bytes of a source, read without taking them from a pipe.
struct HeaderPeek {
  // A header whose records end where it says, after a split file's leading
  // block when there is one; and the name stored in it.
  bool compressed = false;
  std::string name;
  bool split = false;         // the marker of a split file's block, whole or not
  std::optional<int> status;  // set when reading failed (said) or a signal came
};
HeaderPeek PeekHeader(const Source& source);

// Copies `source` to standard output, unchanged: data that is not
// compressed, with -dcf. An exit status when it cannot; nothing when done.
std::optional<int> CopyToStandardOutput(const Source& source, const StartState& start);

}  // namespace hfm::cli

#endif  // ZEP_CLI_SOURCES_H_

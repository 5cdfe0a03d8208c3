// SPDX-License-Identifier: MIT
// What hfm says and how it ends: the exit statuses, failures and refusals
// on stderr, and what goes to standard output (data, or the lines that
// report successes).
#ifndef ZEP_CLI_LINES_H_
#define ZEP_CLI_LINES_H_

#include <csignal>
#include <string_view>

namespace hfm::cli {

inline constexpr std::string_view kProgram = "hfm";

// Exit statuses; the worst one met over all FILEs is returned, or 128 + the
// number of a signal that stopped the run.
inline constexpr int kSuccess = 0;
inline constexpr int kFailed = 1;   // a codec operation failed
inline constexpr int kRefused = 2;  // usage error, or a name or output refused before the codec
// Standard output's reader left: the status a shell shows for a writer that
// SIGPIPE ended, without its leftovers (SIGPIPE itself is ignored). When the
// caller had SIGPIPE ignored, it sees a write error instead: kFailed.
inline constexpr int kBrokenPipe = 128 + SIGPIPE;

// How standard output stood when hfm started.
struct StartState {
  bool input_closed = false;  // /dev/null now stands for them
  bool output_closed = false;
  bool sigpipe_ignored = false;  // by the caller: a closed reader is a write error
  int new_file_bits = 0644;      // 0666 less the umask
};

// Writes `text` on stderr whole, at once, as one line should go; a failure
// changes nothing (nowhere is left to tell of it). Plain writes: the
// iostreams' start-up cost a run on a small file a sixteenth.
void WriteError(std::string_view text);

// "hfm: WHO: message (reason)" on stderr; `who` is shown escaped, and the
// reason is the system's for `error`, in French, when it is not 0. Some
// codec texts end in a blank, which is not doubled before the reason.
void Complain(std::string_view who, std::string_view message, int error = 0);

// The status of a write to standard output that failed with `error`, said
// on stderr where it must be: a reader that left ends the run as SIGPIPE
// would (kBrokenPipe, silently) unless the caller ignored SIGPIPE (then a
// write error, kFailed).
int StdoutFailure(int error, const StartState& start);

// Whether standard output's reader left (EPIPE): nothing more can be
// delivered, and no further FILE is opened.
bool StandardOutputBroken();

// Writes `what` on standard output at once. Data (a listing, the help) that
// cannot be written, standard output closed included, is a failure; a line
// that reports a success is not: the operation is done. After a failed
// write (`failed`), nothing more is tried.
int WriteStandardOutput(std::string_view what, bool data, bool& failed, const StartState& start);

}  // namespace hfm::cli

#endif  // ZEP_CLI_LINES_H_

// SPDX-License-Identifier: MIT
// What the options ask of every THuffman of a run, set in one place.
#ifndef ZEP_CLI_CODEC_SETTINGS_H_
#define ZEP_CLI_CODEC_SETTINGS_H_

#include "cli/args.h"

class THuffman;

namespace hfm::cli {

// Applies the run's settings to `codec`: the integrity trailer (--no-check),
// holes in restored files (--no-sparse), --synchronous, and the thread count
// of -T (0: every core this process may run on). The codec takes its count
// from ZEP_THREADS, 1 to 64, which -T sets here for the process; a larger
// count is 64.
void ApplyOptions(const Options& options, THuffman& codec);

// The cores this process may run on (its CPU affinity), at least 1.
unsigned UsableCores();

}  // namespace hfm::cli

#endif  // ZEP_CLI_CODEC_SETTINGS_H_

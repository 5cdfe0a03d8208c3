// SPDX-License-Identifier: MIT
// What -t and -l find in a compressed file, in French.
#ifndef ZEP_CLI_LISTING_H_
#define ZEP_CLI_LISTING_H_

#include <string>

#include "codec/conformance.h"

namespace hfm::cli {

// What -t's strict checks found; empty when the file is sound.
std::string StrictFinding(const hfm::StrictResult& result);

}  // namespace hfm::cli

#endif  // ZEP_CLI_LISTING_H_

// SPDX-License-Identifier: MIT
// Code lengths limited to what a code record carries.
#ifndef ZEP_CODEC_COMPRESS_CODE_LENGTHS_H_
#define ZEP_CODEC_COMPRESS_CODE_LENGTHS_H_

#include <cstdint>

#include "codec/format/code_table.h"

namespace hfm {

// Replaces the Code and Length of every entry with a nonzero Count by the
// optimal prefix code whose lengths are at most kMaxCodeLength (package-merge),
// with canonical codes: shorter codes first, equal lengths by ascending byte
// value. REQUIRES: at least two entries with a nonzero Count.
void LimitCodeLengths(TCodeEntry* table);

}  // namespace hfm

#endif  // ZEP_CODEC_COMPRESS_CODE_LENGTHS_H_

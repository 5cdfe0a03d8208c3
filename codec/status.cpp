// SPDX-License-Identifier: MIT
#include "codec/status.h"

namespace hfm {

// Turns a Status into its fixed text through a single switch that keeps no state; success gives an
// empty view, as does a value that no case names.
std::string_view StatusText(Status status) {
  switch (status) {
    case Status::kOk:
      return {};
    case Status::kOpenInputFailed:
      return text::kOpenInputFailed;
    case Status::kCreateOutputFailed:
      return text::kCreateOutputFailed;
    case Status::kNotAnalyzed:
      return text::kNotAnalyzed;
    case Status::kEmptyInput:
      return text::kEmptyInput;
    case Status::kWriteFailed:
      return text::kWriteFailed;
    case Status::kReadInputFailed:
      return text::kReadFailed;
    case Status::kTreeReadFailed:
      return text::kTreeReadFailed;
    case Status::kTreeWriteFailed:
      return text::kTreeWriteFailed;
    case Status::kBadVersion:
      return text::kBadVersion;
    // Same text as kReadInputFailed, so only the Status tells which of the two reads failed.
    case Status::kReadCompressedFailed:
      return text::kReadFailed;
    case Status::kBadName:
      return text::kBadName;
    case Status::kBadHeader:
      return text::kBadHeader;
    case Status::kInputTooLarge:
      return text::kInputTooLarge;
    // TruncatedMessage begins with this same text and appends the byte counts, so new wording must
    // suit both uses.
    case Status::kTruncatedStream:
      return text::kTruncated;
    case Status::kCancelled:
      return text::kCancelled;
    case Status::kInputChanged:
      return text::kInputChanged;
    case Status::kDamaged:
      return text::kDamaged;
    case Status::kHoldFailed:
      return text::kHoldFailed;
  }
  // With no default above, compilers that check enum switches can report an enumerator without a
  // case.
  return {};
}

}  // namespace hfm

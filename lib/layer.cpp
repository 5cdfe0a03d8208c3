// SPDX-License-Identifier: MIT
#include "lib/layer.h"

#include <atomic>

#include "codec/huffman.h"
#include "codec/status.h"

namespace hfm::lib {
namespace {

std::atomic<void (*)(THuffman&)> g_setup{nullptr};

// Statuses of opening, reading and writing: with the library's own ends,
// a memory file or a pipe refused, which the caller did not name.
bool IsFileStatus(Status status) {
  switch (status) {
    case Status::kOpenInputFailed:
    case Status::kCreateOutputFailed:
    case Status::kWriteFailed:
    case Status::kReadInputFailed:
    case Status::kReadCompressedFailed:
      return true;
    default:
      return false;
  }
}

}  // namespace

const zep_options& Chosen(const zep_options* options) {
  static const zep_options kDefaults;
  return options != nullptr ? *options : kDefaults;
}

void Configure(THuffman& codec, const zep_options& options) {
  codec.SetIntegrityTrailer(options.trailer);
  codec.SetThreads(options.threads);
  if (void (*const setup)(THuffman&) = g_setup.load()) setup(codec);
}

int ResultOf(const THuffman& codec, bool ok, Ends ends, int& error) {
  const int status = codec.GetStatus();
  error = 0;
  if (ok && status == 0) return ZEP_OK;
  error = codec.GetSystemError();
  if (status == 0) return ZEP_ERROR_INTERNAL;
  if (ends == Ends::kOwn && IsFileStatus(static_cast<Status>(status))) return ZEP_ERROR_SYSTEM;
  return status;
}

void SetCodecSetupForTesting(void (*setup)(THuffman& codec)) { g_setup.store(setup); }

}  // namespace hfm::lib

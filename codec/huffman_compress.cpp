// SPDX-License-Identifier: MIT
// The compression driver.
#include "codec/format.h"
#include "codec/huffman.h"
#include "codec/messages.h"
#include "codec/pack.h"
#include "codec/scope_exit.h"
#include "platform/file.h"

namespace platform = hfm::platform;
using hfm::Status;

// The packer stores whole words: past the largest header and stream, the
// image keeps room for its last one.
static_assert(hfm::format::ImageSize(0) >=
              hfm::format::kMaxHeaderSize + 1 + hfm::kPackSlack);

bool THuffman::Compress(std::string input_path, std::string output_path) {
  if (!OpenFiles(input_path, output_path)) return false;
  const hfm::ScopeExit release([this] { ReleaseResources(); });
  if (!Analyze() || !BuildCodes() || !WriteHeader()) return false;

  // Second pass. Only a read of nothing fails: the buffer still holds what
  // the first pass read.
  platform::Seek(FInputHandle, 0, platform::SeekOrigin::kStart);
  if (platform::Read(FInputHandle, FInputBuffer.get(), FOriginalSize) == 0) {
    return Fail(Status::kReadInputFailed);
  }
  const std::uint64_t bits =
      hfm::PackCodes(FInputBuffer.get(), FOriginalSize, FCodeTable.get(),
                     FOutputBuffer.get() + FHeaderSize);
  // The byte holding the last code bits, or a whole zero byte when they
  // end on a byte boundary.
  const std::uint64_t n = FHeaderSize + bits / 8 + 1;

  platform::Seek(FOutputHandle, 0, platform::SeekOrigin::kEnd);
  const std::int64_t written =
      platform::Write(FOutputHandle, FOutputBuffer.get(), n);
  FPackedSize = n;
  if (written < 0 || static_cast<std::uint64_t>(written) != n) {
    return Fail(Status::kWriteFailed);
  }

  FStatus = 0;
  FMessage = hfm::RatioMessage(FOutputName, FPackedSize, FOriginalSize);
  return true;
}

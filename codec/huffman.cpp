// SPDX-License-Identifier: MIT
// Object life and the steps both directions share.
#include "codec/huffman.h"

#include <cerrno>
#include <new>

#include "codec/decode_tree.h"
#include "codec/large_input.h"
#include "platform/file.h"

namespace platform = hfm::platform;

THuffman::THuffman() = default;

// Every operation releases what it holds before returning, so there is
// nothing left to release here.
THuffman::~THuffman() = default;

std::string THuffman::GetResultMessage() const { return FMessage; }

bool THuffman::Fail(hfm::Status status) {
  FStatus = static_cast<std::int32_t>(status);
  FSystemError = 0;
  FMessage = hfm::StatusText(status);
  return false;
}

bool THuffman::Fail(hfm::Status status, int error) {
  Fail(status);
  FSystemError = error;
  return false;
}

bool THuffman::Report(std::uint64_t done, std::uint64_t total) {
  if (!FObserver || FObserver(done, total)) return true;
  return Fail(hfm::Status::kCancelled);
}

bool THuffman::OpenFiles(const std::string& input_path, const std::string& output_path,
                         bool pipe_input) {
  if (input_path.empty() || output_path.empty()) {
    return Fail(hfm::Status::kBadName);
  }
  FInputName = input_path;
  FOutputName = output_path;

  FInputHandle = pipe_input ? platform::OpenReadStream(FInputName) : platform::OpenRead(FInputName);
  if (FInputHandle <= 0) {
    const int error = errno;
    FInputHandle = 0;
    return Fail(hfm::Status::kOpenInputFailed, error);
  }
  bool opened = false;
  try {
    opened = OpenOutput();
  } catch (...) {
    platform::Close(FOlderHandle);
    FOlderHandle = 0;
    platform::Close(FInputHandle);
    FInputHandle = 0;
    throw;
  }
  if (!opened) {
    platform::Close(FInputHandle);
    FInputHandle = 0;
    return false;
  }

  FInputBuffer.reset();
  FOutputBuffer.reset();
  FLarge.reset();
  FRoot = nullptr;
  FCodeTable.reset();
  FPackedSize = 0;
  FPackedSizeKnown = true;
  FOriginalSize = 0;
  FSymbolCount = 0;
  FHeaderSize = 0;
  FStatus = 0;
  FSystemError = 0;
  FMessage.clear();
  return true;
}

// Outputs are written beside and renamed over their path at the end, so
// that a failed, cancelled or killed operation never destroys a file.
// Devices, FIFOs and /proc entries (/dev/null, /dev/stdout) cannot be
// renamed over: they are written where they stand.
bool THuffman::OpenOutput() {
  FTempName.clear();
  FOlderHandle = 0;
  FOlderFile = false;
  FCompleted = false;
  FAborted = false;
  // Replacing the input would lose it if the operation failed: refused.
  if (platform::IsSameFile(FInputHandle, FOutputName)) {
    return Fail(hfm::Status::kCreateOutputFailed);
  }
  if (platform::IsInPlaceOutput(FOutputName)) {
    FOutputHandle = platform::OpenInPlace(FOutputName);
    if (FOutputHandle > 0) return true;
    const int error = errno;
    FOutputHandle = 0;
    return Fail(hfm::Status::kCreateOutputFailed, error);
  }
  if (FOutputName.back() == '/') return Fail(hfm::Status::kCreateOutputFailed, EISDIR);
  FOlderFile = platform::Exists(FOutputName);
  const platform::Handle older = platform::HoldExisting(FOutputName);
  if (older < 0) return Fail(hfm::Status::kCreateOutputFailed, errno);
  FOlderHandle = older;
  FOutputHandle = platform::CreateTemporary(FOutputName, FTempName);
  if (FOutputHandle > 0) return true;
  const int error = errno;
  FOutputHandle = 0;
  platform::Close(FOlderHandle);
  FOlderHandle = 0;
  return Fail(hfm::Status::kCreateOutputFailed, error);
}

// Success: the new file replaces whatever stood at the output path. A
// failure with nothing there leaves what the operation wrote, as outputs
// always did, unless the operation was refused before any work (status
// 13), cancelled or its input changed; otherwise nothing new stays.
void THuffman::SettleOutput() {
  const auto status = static_cast<hfm::Status>(FStatus);
  const bool replace = FCompleted && !FAborted;
  const bool keep_failure = !FCompleted && !FAborted && !FOlderFile && status != hfm::Status::kOk &&
                            status != hfm::Status::kInputTooLarge &&
                            status != hfm::Status::kCancelled &&
                            status != hfm::Status::kInputChanged;
  if (replace || keep_failure) {
    // No more readable than the source; never set-id or sticky.
    const int bits = platform::PermissionBits(FInputHandle);
    if (bits >= 0) platform::SetPermissionBits(FOutputHandle, bits);
  }
  platform::Close(FOutputHandle);
  FOutputHandle = 0;
  if (replace) {
    if (!platform::Rename(FTempName, FOutputName, true)) {
      const int error = errno;
      platform::Remove(FTempName);
      FCompleted = false;
      // This runs from a scope guard, perhaps while unwinding: no throw.
      try {
        Fail(hfm::Status::kCreateOutputFailed, error);
      } catch (const std::bad_alloc&) {
        FMessage.clear();
      }
    }
  } else if (!keep_failure || !platform::Rename(FTempName, FOutputName, false)) {
    platform::Remove(FTempName);
  }
  FTempName.clear();
}

void THuffman::ReleaseResources() {
  FCodeTable.reset();
  FreeTree(FRoot);
  FRoot = nullptr;
  if (FOutputHandle != 0 && !FTempName.empty()) SettleOutput();
  if (FInputHandle != 0) platform::Close(FInputHandle);
  if (FOutputHandle != 0) platform::Close(FOutputHandle);
  if (FOlderHandle != 0) platform::Close(FOlderHandle);
  FInputHandle = 0;
  FOutputHandle = 0;
  FOlderHandle = 0;
  FInputBuffer.reset();
  FOutputBuffer.reset();
  FLarge.reset();
}

void THuffman::FreeTree(THuffNode* node) { hfm::FreeTree(node); }

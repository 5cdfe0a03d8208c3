// SPDX-License-Identifier: MIT
// Object life and the steps both directions share.
#include "codec/huffman.h"

#include "codec/decode_tree.h"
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

bool THuffman::Report(std::uint64_t done, std::uint64_t total) {
  if (!FObserver || FObserver(done, total)) return true;
  return Fail(hfm::Status::kCancelled);
}

bool THuffman::OpenFiles(const std::string& input_path, const std::string& output_path) {
  if (input_path.empty() || output_path.empty()) {
    return Fail(hfm::Status::kBadName);
  }
  FInputName = input_path;
  FOutputName = output_path;

  FInputHandle = platform::OpenRead(FInputName);
  if (FInputHandle <= 0) {
    FInputHandle = 0;
    return Fail(hfm::Status::kOpenInputFailed);
  }
  FOutputHandle = platform::Create(FOutputName);
  if (FOutputHandle <= 0) {
    FOutputHandle = 0;
    platform::Close(FInputHandle);
    FInputHandle = 0;
    return Fail(hfm::Status::kCreateOutputFailed);
  }

  FInputBuffer.reset();
  FOutputBuffer.reset();
  FRoot = nullptr;
  FCodeTable.reset();
  FPackedSize = 0;
  FOriginalSize = 0;
  FSymbolCount = 0;
  FHeaderSize = 0;
  FStatus = 0;
  FMessage.clear();
  return true;
}

void THuffman::ReleaseResources() {
  FCodeTable.reset();
  FreeTree(FRoot);
  FRoot = nullptr;
  if (FInputHandle != 0) platform::Close(FInputHandle);
  if (FOutputHandle != 0) platform::Close(FOutputHandle);
  FInputHandle = 0;
  FOutputHandle = 0;
  FInputBuffer.reset();
  FOutputBuffer.reset();
}

void THuffman::FreeTree(THuffNode* node) { hfm::FreeTree(node); }

// SPDX-License-Identifier: MIT
// THuffman's two pipelines and their steps. Each step hands its work to the
// function of its folder, over the fields it names, and turns the outcome
// into FStatus and FMessage.
#include "codec/huffman.h"

#include <cerrno>
#include <exception>
#include <new>
#include <utility>

#include "codec/compress/code_tree.h"
#include "codec/compress/passes.h"
#include "codec/compress/passes_in_pieces.h"
#include "codec/compress/sizes.h"
#include "codec/decompress/decode_tree.h"
#include "codec/decompress/sizes.h"
#include "codec/decompress/stream.h"
#include "codec/format/header.h"
#include "codec/format/trailer.h"
#include "codec/io/output_file.h"
#include "codec/messages.h"
#include "platform/file.h"

namespace platform = hfm::platform;
using hfm::Status;

namespace {

// Runs a callable when the scope ends, by return or by exception.
template <class F>
class ScopeExit {
 public:
  explicit ScopeExit(F f) : f_(std::move(f)) {}
  ~ScopeExit() { f_(); }
  ScopeExit(const ScopeExit&) = delete;
  ScopeExit& operator=(const ScopeExit&) = delete;

 private:
  F f_;
};

}  // namespace

THuffman::THuffman() = default;

// Every operation releases what it holds before returning, so there is
// nothing left to release here.
THuffman::~THuffman() = default;

std::string THuffman::GetResultMessage() const { return FMessage; }

bool THuffman::Compress(std::string input_path, std::string output_path) {
  if (!OpenFiles(input_path, output_path)) return false;
  {
    const ScopeExit release([this, unwinding = std::uncaught_exceptions()] {
      FAborted = std::uncaught_exceptions() > unwinding;
      ReleaseResources();
    });
    FCompleted = Analyze() && BuildCodes() && WriteHeader() && SecondPass();
    if (FCompleted) FMessage = hfm::RatioMessage(FOutputName, FPackedSize, FOriginalSize);
  }
  // Putting the file in place may still fail.
  return FCompleted;
}

// Restored bytes go to the file a piece at a time, and the compressed file
// is read a piece at a time as well: no memory the size of either file,
// whatever the header claims.
bool THuffman::Decompress(std::string input_path, std::string output_path) {
  if (!OpenFiles(input_path, output_path, FPipeInput)) return false;
  {
    const ScopeExit release([this, unwinding = std::uncaught_exceptions()] {
      FAborted = std::uncaught_exceptions() > unwinding;
      ReleaseResources();
    });
    FCompleted = [this] {
      // Member after member, as long as one follows.
      do {
        if (!ReadHeader()) return false;
        BuildDecodeTree();
        if (!DecodeStream()) return false;
      } while (FMemberStart != 0);
      FMessage = hfm::DecompressedMessage(FRestoredSize);
      return true;
    }();
  }
  // Putting the file in place may still fail.
  return FCompleted;
}

bool THuffman::Fail(Status status, int error) {
  FStatus = static_cast<std::int32_t>(status);
  FSystemError = error;
  FRefusal = hfm::Refusal::kNone;
  FMessage = hfm::StatusText(status);
  return false;
}

bool THuffman::Check(hfm::Outcome outcome) {
  if (outcome.ok()) return true;
  Fail(outcome.status, outcome.error);
  FRefusal = outcome.refusal;
  return false;
}

bool THuffman::TellObserver(std::uint64_t done, std::uint64_t total) {
  return !FObserver || FObserver(done, total);
}

hfm::Observer THuffman::ObserverFeed() {
  return [this](std::uint64_t done, std::uint64_t total) { return TellObserver(done, total); };
}

bool THuffman::OpenFiles(const std::string& input_path, const std::string& output_path,
                         bool pipe_input) {
  if (input_path.empty() || output_path.empty()) return Fail(Status::kBadName);
  FInputName = input_path;
  FOutputName = output_path;
  FCompleted = false;
  FAborted = false;

  FInputHandle = pipe_input ? platform::OpenReadStream(FInputName) : platform::OpenRead(FInputName);
  if (FInputHandle <= 0) {
    const int error = errno;
    FInputHandle = 0;
    return Fail(Status::kOpenInputFailed, error);
  }
  hfm::Outcome opened;
  try {
    if (FOutputDescriptor > 0) {
      // Written where it stands: nothing to open, nothing to put in place.
      FOutput.reset();
      FOutputHandle = FOutputDescriptor;
    } else {
      FOutput = std::make_unique<hfm::OutputFile>();
      opened = FOutput->Open(
          FInputHandle, FOutputName,
          {.replace = FReplaceExisting, .sparse = FSparse, .synchronous = FSynchronous});
      FOutputHandle = FOutput->handle();
    }
  } catch (...) {
    FOutput.reset();
    platform::Close(FInputHandle);
    FInputHandle = 0;
    throw;
  }
  if (!opened.ok()) {
    FOutput.reset();
    platform::Close(FInputHandle);
    FInputHandle = 0;
    return Check(opened);
  }

  FInputBuffer.reset();
  FOutputBuffer.reset();
  FLarge.reset();
  FInput.reset();
  FMemberStart = 0;
  FRestoredSize = 0;
  FMembers.clear();
  FRoot = nullptr;
  FCodeTable.reset();
  FPackedSize = 0;
  FPackedSizeKnown = true;
  FOriginalSize = 0;
  FSymbolCount = 0;
  FHeaderSize = 0;
  FStatus = 0;
  FSystemError = 0;
  FRefusal = hfm::Refusal::kNone;
  FMessage.clear();
  return true;
}

bool THuffman::Analyze() {
  FCodeTable = std::make_unique<TCodeEntry[]>(256);
  errno = 0;
  const std::int64_t size = platform::Seek(FInputHandle, 0, platform::SeekOrigin::kEnd);
  if (size < 0 || platform::Seek(FInputHandle, 0, platform::SeekOrigin::kStart) != 0) {
    return Fail(Status::kReadInputFailed, errno);
  }
  if (size == 0) return Fail(Status::kEmptyInput);
  // The format stores the original size in 32 bits; refuse before reading.
  if (size > static_cast<std::int64_t>(UINT32_MAX)) return Fail(Status::kInputTooLarge);
  FOriginalSize = static_cast<std::uint32_t>(size);
  FLarge = hfm::PlanPieces(FOriginalSize, FThreads);
  if (FLarge) {
    return Check(
        hfm::CountInPieces(FInputHandle, FOriginalSize, *FLarge, FCodeTable.get(), ObserverFeed()));
  }
  FInputBuffer = std::make_unique_for_overwrite<std::uint8_t[]>(std::size_t{FOriginalSize} + 1);
  return Check(hfm::CountWhole(FInputHandle, FOriginalSize, FInputBuffer.get(), FCodeTable.get(),
                               ObserverFeed()));
}

bool THuffman::BuildCodes() {
  if (!FCodeTable) return Fail(Status::kNotAnalyzed);
  hfm::Tree root;
  const Status status = hfm::BuildCodes(FCodeTable.get(), root, FSymbolCount);
  FRoot = root.release();
  if (status != Status::kOk) return Fail(status);
  FMessage.clear();
  return true;
}

THuffNode* THuffman::InsertByWeight(THuffNode* head, THuffNode* leaf) {
  return hfm::InsertByWeight(head, leaf);
}

THuffNode* THuffman::BuildTree(THuffNode* head, int count) { return hfm::BuildTree(head, count); }

bool THuffman::AssignCodes(THuffNode* node, std::uint16_t path, std::uint8_t depth) {
  return hfm::AssignCodes(FCodeTable.get(), node, path, depth);
}

void THuffman::FreeTree(THuffNode* node) { hfm::FreeTree(node); }

bool THuffman::WriteHeader() {
  // No zeroing: the header and the packer write every byte that goes to the
  // file.
  FOutputBuffer = std::make_unique_for_overwrite<std::uint8_t[]>(hfm::ImageSize(FOriginalSize));
  const std::string name = FStoredName ? *FStoredName : hfm::format::StoredName(FInputName);
  FHeaderSize =
      hfm::WriteHeader(FOutputBuffer.get(), FOriginalSize, name, FCodeTable.get(), FSymbolCount);
  FHeaderHash = hfm::HeaderHash({FOutputBuffer.get(), FHeaderSize});
  return true;
}

bool THuffman::SecondPass() {
  const hfm::Observer observer = ObserverFeed();
  std::uint64_t data_hash = 0;
  const hfm::PackJob job = {
      FInputHandle,     FOutputHandle,       FOriginalSize, FHeaderSize,
      FCodeTable.get(), FOutputBuffer.get(), observer,      FTrailer ? &data_hash : nullptr};
  std::uint64_t packed_size = FPackedSize;
  hfm::Outcome outcome;
  if (FLarge) {
    outcome = hfm::PackInPieces(job, *FLarge, packed_size);
  } else {
    platform::Seek(FInputHandle, 0, platform::SeekOrigin::kStart);
    outcome = hfm::PackWhole(job, FInputBuffer.get(), packed_size);
  }
  // A failed write still tells the size the file would have had.
  if (outcome.ok() || outcome.status == Status::kWriteFailed) FPackedSize = packed_size;
  if (!Check(outcome)) return false;
  if (!FTrailer) return true;
  std::uint8_t trailer[hfm::kTrailerSize];
  hfm::WriteTrailer(trailer, {FOriginalSize, FPackedSize, FHeaderHash, data_hash});
  // After the stream, as every byte of the file: in order.
  errno = 0;
  const std::int64_t written = platform::Write(FOutputHandle, trailer, sizeof trailer);
  FPackedSize += sizeof trailer;
  if (written != static_cast<std::int64_t>(sizeof trailer)) {
    return Fail(Status::kWriteFailed, errno);
  }
  return true;
}

bool THuffman::ReadHeader() {
  if (!FInput) FInput = std::make_unique<hfm::CompressedInput>(FInputHandle);
  if (!Check(FInput->Load(FMemberStart))) return false;
  FPackedSize = FInput->total();
  const std::span<const std::uint8_t> bytes(FInput->data(), FInput->size());
  const hfm::ParsedHeader parsed = hfm::ParseHeader(bytes);
  if (parsed.status != Status::kOk) return Fail(parsed.status);
  FHeaderSize = parsed.header.header_size;
  // The records too where they run past HeaderSize, for the strict check.
  FHeaderBytes.assign(
      bytes.begin(),
      bytes.begin() + static_cast<std::ptrdiff_t>(std::min(
                          std::max<std::size_t>(FHeaderSize, parsed.needed), bytes.size())));
  FOriginalSize = parsed.header.original_size;
  FSymbolCount = parsed.header.symbol_count;
  FHeaderHash = hfm::HeaderHash(bytes.first(std::min<std::size_t>(FHeaderSize, bytes.size())));
  FCodeTable = std::make_unique_for_overwrite<TCodeEntry[]>(256);
  std::copy(parsed.header.code_table.begin(), parsed.header.code_table.end(), FCodeTable.get());
  FMessage.clear();
  return true;
}

void THuffman::BuildDecodeTree() {
  FRoot = hfm::BuildDecodeTree(std::span<const TCodeEntry, 256>(FCodeTable.get(), 256),
                               FSymbolCount == 1)
              .release();
}

// A stream that runs out is no success: its message counts what was
// restored. Progress counts the members before this one.
bool THuffman::DecodeStream() {
  const std::uint64_t before = FRestoredSize;
  const std::uint64_t announced = before + FOriginalSize;
  const hfm::Observer observer = [this, before, announced](std::uint64_t done, std::uint64_t) {
    return TellObserver(before + done, announced);
  };
  const hfm::StreamJob job = {FOutputHandle,
                              FRoot,
                              FSymbolCount == 1,
                              FHeaderSize,
                              FOriginalSize,
                              observer,
                              FThreads,
                              FOutputDescriptor > 0,
                              FOutput && FOutput->sparse()};
  hfm::StreamEnd end;
  const bool decoded = Check(hfm::DecodeStream(job, *FInput, end));
  FreeTree(FRoot);
  FRoot = nullptr;
  if (!decoded) return false;
  FRestoredSize += end.restored;
  FPackedSize = FInput->total();
  if (end.restored != FOriginalSize) {
    FStatus = static_cast<std::int32_t>(Status::kTruncatedStream);
    FMessage = hfm::TruncatedMessage(FRestoredSize, announced);
    return false;
  }
  Member member = {FMemberStart, 0, FOriginalSize, false, {}, end.end_bit, 0};
  member.header = std::move(FHeaderBytes);
  const hfm::MemberFacts facts = {FMemberStart, FHeaderSize, FOriginalSize, FHeaderHash};
  hfm::MemberEnd closed;
  if (!Check(hfm::CloseMember(*FInput, facts, end, closed))) return false;
  member.size = closed.end - FMemberStart;
  member.checked = closed.checked;
  member.last_byte = closed.last_byte;
  FMembers.push_back(std::move(member));
  FMemberStart = closed.next;
  FPackedSize = FInput->total();
  return true;
}

// Only a whole success puts a file at the output path.
void THuffman::ReleaseResources() {
  FCodeTable.reset();
  FreeTree(FRoot);
  FRoot = nullptr;
  if (FOutput) {
    const hfm::Outcome settled = FOutput->Settle(FInputHandle, FCompleted && !FAborted);
    if (!settled.ok()) {
      FCompleted = false;
      // This runs from a scope guard, perhaps while unwinding: no throw.
      try {
        Check(settled);
      } catch (const std::bad_alloc&) {
        FMessage.clear();
      }
    }
    FOutput.reset();
  }
  if (FInputHandle != 0) platform::Close(FInputHandle);
  FInputHandle = 0;
  FOutputHandle = 0;
  FInputBuffer.reset();
  FOutputBuffer.reset();
  FLarge.reset();
  FInput.reset();
}

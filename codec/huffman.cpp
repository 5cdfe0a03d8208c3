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
#include "codec/compress/held_input.h"
#include "codec/compress/passes.h"
#include "codec/compress/passes_in_pieces.h"
#include "codec/compress/sizes.h"
#include "codec/decompress/decode_tree.h"
#include "codec/decompress/sizes.h"
#include "codec/decompress/stream.h"
#include "codec/format/header.h"
#include "codec/format/split.h"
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
  if (!OpenFiles(input_path, output_path, FPipeInput)) return false;
  {
    const ScopeExit release([this, unwinding = std::uncaught_exceptions()] {
      FAborted = std::uncaught_exceptions() > unwinding;
      ReleaseResources();
    });
    FCompleted = [this] {
      if (!MeasureInput()) return false;
      // Part after part, each a member of its own.
      for (bool more = true; more;) {
        if (!Analyze() || !BuildCodes() || !WriteHeader() || !SecondPass() || !NextPart(more)) {
          return false;
        }
      }
      return true;
    }();
    if (FCompleted) FMessage = hfm::RatioMessage(FOutputName, FPackedSize, FInputSize);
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

// The passes count a part's two readings; the whole counts every part's.
hfm::Observer THuffman::ObserverFeed() {
  return [this](std::uint64_t done, std::uint64_t) {
    return TellObserver(2 * FPartBase + done, 2 * FInputSize);
  };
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
  FSplit.reset();
  FRoot = nullptr;
  FCodeTable.reset();
  FPackedSize = 0;
  FOriginalSize = 0;
  FInputSize = 0;
  FSplitting = false;
  FLastPart = true;
  FHeld.reset();
  FSymbolCount = 0;
  FHeaderSize = 0;
  FStatus = 0;
  FSystemError = 0;
  FRefusal = hfm::Refusal::kNone;
  FMessage.clear();
  return true;
}

// An input of more than a part is a split file (format/split.h): its
// leading block goes first, then each part as a checked member.
bool THuffman::MeasureInput() {
  FReadHandle = FInputHandle;
  FPartBase = 0;
  FReadBase = 0;
  FPartIndex = 0;
  if (!platform::IsRegularFile(FInputHandle)) {
    // A stream: held a part at a time, its size known only at its end.
    FHeld = std::make_unique<hfm::HeldInput>(FInputHandle);
    if (!HoldPart()) return false;
    if (FOriginalSize == 0) return Fail(Status::kEmptyInput);
    FSplitting = !FLastPart;
  } else {
    errno = 0;
    const std::int64_t size = platform::Seek(FInputHandle, 0, platform::SeekOrigin::kEnd);
    if (size < 0 || platform::Seek(FInputHandle, 0, platform::SeekOrigin::kStart) != 0) {
      return Fail(Status::kReadInputFailed, errno);
    }
    if (size == 0) return Fail(Status::kEmptyInput);
    FInputSize = static_cast<std::uint64_t>(size);
    FSplitting = FInputSize > FPartSize;
    FOriginalSize = static_cast<std::uint32_t>(std::min<std::uint64_t>(FInputSize, FPartSize));
    FLastPart = !FSplitting;
  }
  if (!FSplitting) return true;
  std::uint8_t block[hfm::kBlockSize];
  FChain = hfm::WriteBlock(block, {FPartSize, FHeld ? hfm::kUnknownTotal : FInputSize});
  return WriteOut(block, sizeof block);
}

// The stream's next part, in place of the one before; its bytes count in
// the total as soon as they are held.
bool THuffman::HoldPart() {
  const std::uint64_t before = 2 * FPartBase;
  const auto observer = [this, before](std::uint64_t held) {
    return TellObserver(before, before + 2 * held);
  };
  if (!Check(FHeld->HoldNext(FPartSize, observer))) return false;
  FReadHandle = FHeld->handle();
  FOriginalSize = static_cast<std::uint32_t>(FHeld->size());
  FLastPart = FHeld->ended();
  FInputSize = FPartBase + FOriginalSize;
  return true;
}

bool THuffman::WriteOut(const std::uint8_t* bytes, std::size_t count) {
  errno = 0;
  const std::int64_t written = platform::Write(FOutputHandle, bytes, count);
  FPackedSize += count;
  return written == static_cast<std::int64_t>(count) || Fail(Status::kWriteFailed, errno);
}

bool THuffman::Analyze() {
  FCodeTable = std::make_unique<TCodeEntry[]>(256);
  // A part starts anywhere in its input: read in pieces, where it lies.
  FLarge = hfm::PlanPieces(FOriginalSize, !FSplitting, FThreads);
  if (FLarge) {
    return Check(hfm::CountInPieces(FReadHandle, FReadBase, FOriginalSize, *FLarge,
                                    FCodeTable.get(), ObserverFeed()));
  }
  errno = 0;
  if (platform::Seek(FReadHandle, 0, platform::SeekOrigin::kStart) != 0) {
    return Fail(Status::kReadInputFailed, errno);
  }
  FInputBuffer = std::make_unique_for_overwrite<std::uint8_t[]>(std::size_t{FOriginalSize} + 1);
  return Check(hfm::CountWhole(FReadHandle, FOriginalSize, FInputBuffer.get(), FCodeTable.get(),
                               ObserverFeed()));
}

// The next part, if any: its place in the input, what the part before
// held released. Its member follows in the output.
bool THuffman::NextPart(bool& more) {
  more = FSplitting && !FLastPart;
  if (!more) return true;
  hfm::FreeTree(FRoot);
  FRoot = nullptr;
  FCodeTable.reset();
  FOutputBuffer.reset();
  FInputBuffer.reset();
  FLarge.reset();
  FPartBase += FOriginalSize;
  ++FPartIndex;
  if (FHeld) return HoldPart();
  FReadBase = FPartBase;
  FOriginalSize =
      static_cast<std::uint32_t>(std::min<std::uint64_t>(FInputSize - FPartBase, FPartSize));
  FLastPart = FPartBase + FOriginalSize == FInputSize;
  return true;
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

bool THuffman::WriteHeader() {
  // No zeroing: the header and the packer write every byte that goes to the
  // file.
  FOutputBuffer = std::make_unique_for_overwrite<std::uint8_t[]>(hfm::ImageSize(FOriginalSize));
  const std::string name = FStoredName ? *FStoredName : hfm::format::StoredName(FInputName);
  // A member that ends with its trailer says so.
  const bool checked = FTrailer || FSplitting;
  FHeaderSize =
      hfm::WriteHeader(FOutputBuffer.get(), FOriginalSize, name, FCodeTable.get(), FSymbolCount,
                       checked ? hfm::format::kCheckedVersion : hfm::format::kVersion);
  FHeaderHash = hfm::HeaderHash({FOutputBuffer.get(), FHeaderSize});
  return true;
}

bool THuffman::SecondPass() {
  const hfm::Observer observer = ObserverFeed();
  std::uint64_t data_hash = 0;
  const bool checked = FTrailer || FSplitting;
  hfm::PackJob job = {
      FReadHandle,      FOutputHandle,       FOriginalSize, FHeaderSize,
      FCodeTable.get(), FOutputBuffer.get(), observer,      checked ? &data_hash : nullptr};
  job.input_base = FReadBase;
  job.input_size = FHeld ? 0 : FInputSize;
  // Written in order: the member follows the bytes before it.
  const std::uint64_t member_start = FPackedSize;
  std::uint64_t packed_size = 0;
  hfm::Outcome outcome;
  if (FLarge) {
    outcome = hfm::PackInPieces(job, *FLarge, packed_size);
  } else {
    platform::Seek(FReadHandle, 0, platform::SeekOrigin::kStart);
    outcome = hfm::PackWhole(job, FInputBuffer.get(), packed_size);
  }
  // A failed write still tells the size the file would have had.
  if (outcome.ok() || outcome.status == Status::kWriteFailed) {
    FPackedSize = member_start + packed_size;
  }
  if (!Check(outcome)) return false;
  const hfm::Trailer member = {FOriginalSize, packed_size, FHeaderHash, data_hash};
  if (FSplitting) {
    std::uint8_t trailer[hfm::kPartTrailerSize];
    FChain = hfm::WritePartTrailer(trailer, {member, FPartIndex, FLastPart, FPartBase, FChain});
    return WriteOut(trailer, sizeof trailer);
  }
  if (!FTrailer) return true;
  std::uint8_t trailer[hfm::kTrailerSize];
  hfm::WriteTrailer(trailer, member);
  return WriteOut(trailer, sizeof trailer);
}

bool THuffman::ReadHeader() {
  if (!FInput) FInput = std::make_unique<hfm::CompressedInput>(FInputHandle);
  // A pipe is read only as far as the header needs: bytes that cannot
  // start one fail as soon as they are there. Four tell a leading block or
  // the version.
  std::size_t want = sizeof hfm::kBlockMarker;
  hfm::ParsedHeader parsed;
  std::span<const std::uint8_t> bytes;
  for (;;) {
    if (!Check(FInput->Load(FMemberStart, want))) return false;
    FPackedSize = FInput->total();
    bytes = {FInput->data(), FInput->size()};
    const bool more = !FInput->size_known() || FInput->size() < FInput->rest();
    if (!FSplit && bytes.size() >= sizeof hfm::kBlockMarker && hfm::StartsLikeBlock(bytes)) {
      if (bytes.size() < hfm::kBlockSize && more) {
        want = hfm::kBlockSize;
        continue;
      }
      // A split file: its parts follow its leading block.
      const std::optional<hfm::LeadingBlock> block = hfm::ReadBlock(bytes);
      if (!block) return Fail(Status::kDamaged);
      FSplit = std::make_unique<hfm::SplitPosition>(*block);
      FSplitStart = FMemberStart;
      FMemberStart += hfm::kBlockSize;
      want = sizeof hfm::kBlockMarker;
      continue;
    }
    parsed = hfm::ParseHeader(bytes);
    // A stream starts at HeaderSize, which may lie past the records.
    const std::size_t needed = parsed.status == Status::kOk
                                   ? std::max<std::size_t>(parsed.needed, parsed.header.header_size)
                                   : parsed.needed;
    if (parsed.status == Status::kBadVersion || needed <= bytes.size() || !more) break;
    want = needed;
  }
  // The parts of a split file are checked members, as this program writes them.
  if (FSplit && (!hfm::IsCanonicalHeader(bytes, parsed) ||
                 parsed.header.version != hfm::format::kCheckedVersion)) {
    return Fail(Status::kDamaged);
  }
  if (parsed.status != Status::kOk) return Fail(parsed.status);
  FHeaderSize = parsed.header.header_size;
  FHeaderVersion = parsed.header.version;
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
  hfm::FreeTree(FRoot);
  FRoot = nullptr;
  if (!decoded) return false;
  FRestoredSize += end.restored;
  FPackedSize = FInput->total();
  if (end.restored != FOriginalSize) {
    FStatus = static_cast<std::int32_t>(Status::kTruncatedStream);
    FMessage = hfm::TruncatedMessage(FRestoredSize, announced);
    return false;
  }
  Member member;
  member.offset = FMemberStart;
  member.original_size = FOriginalSize;
  member.stream_bits = end.end_bit;
  member.stray_bits = end.stray_bits;
  member.header = std::move(FHeaderBytes);
  if (FSplit) {
    member.part = {FSplitStart, FSplit->index(), false};
  }
  const hfm::MemberFacts facts = {FMemberStart,
                                  FHeaderSize,
                                  FOriginalSize,
                                  FHeaderHash,
                                  FHeaderVersion == hfm::format::kCheckedVersion,
                                  FSplit.get()};
  hfm::MemberEnd closed;
  hfm::TrailingBytes trailing;
  if (FPassTrailing) {
    trailing = [this](std::span<const std::uint8_t> bytes) {
      errno = 0;
      return platform::Write(FOutputHandle, bytes.data(), bytes.size()) ==
             static_cast<std::int64_t>(bytes.size());
    };
  }
  if (!Check(hfm::CloseMember(*FInput, facts, end, closed, trailing))) return false;
  member.size = closed.end - FMemberStart;
  member.checked = closed.checked;
  member.last_byte = closed.last_byte;
  if (member.part) member.part->last = closed.last_part;
  if (closed.last_part) FSplit.reset();
  FMembers.push_back(std::move(member));
  FMemberStart = closed.next;
  FPackedSize = FInput->total();
  return true;
}

// Only a whole success puts a file at the output path.
void THuffman::ReleaseResources() {
  FCodeTable.reset();
  hfm::FreeTree(FRoot);
  FRoot = nullptr;
  if (FOutput) {
    // A stream held for compression gives the bits a file would.
    const hfm::Outcome settled =
        FOutput->Settle(FHeld ? FHeld->handle() : FInputHandle, FCompleted && !FAborted);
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
  FSplit.reset();
  FHeld.reset();
}

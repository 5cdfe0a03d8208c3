// SPDX-License-Identifier: MIT
// -l and -t: FileRun::List, and the words of the strict checks.
#include "cli/listing.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <new>
#include <string>

#include "cli/file_io.h"
#include "cli/sources.h"
#include "cli/streams.h"
#include "cli/texts.h"
#include "codec/format/header.h"
#include "codec/huffman.h"
#include "codec/messages.h"
#include "codec/status.h"

namespace hfm::cli {
namespace {

// The codec only writes to a path: decoding into /dev/null finds the
// members' ends and keeps nothing.
constexpr const char* kDiscard = "/dev/null";

}  // namespace

std::string StrictFinding(const hfm::StrictResult& result) {
  using hfm::StrictCheck;
  const std::string expected = std::to_string(result.expected);
  const std::string found = std::to_string(result.found);
  switch (result.check) {
    case StrictCheck::kOk:
      return {};
    case StrictCheck::kSymbolCount:
      return std::string(text::kCodesAnnounced) + expected + std::string(text::kCodesFound) + found;
    case StrictCheck::kHeaderSize:
      return std::string(text::kHeaderSizeAnnounced) + expected +
             std::string(text::kHeaderSizeFound) + found;
    case StrictCheck::kRecordOrder:
      return std::string(text::kRecordOrder);
    case StrictCheck::kCodeTable:
      return std::string(text::kCodeTable);
    case StrictCheck::kStream:
      return std::string(text::kStreamShort);
    case StrictCheck::kFileSize:
      return std::string(text::kFileSizeIs) + found + std::string(text::kFileSizeStream) + expected;
    case StrictCheck::kPadding:
      return std::string(text::kPadding);
    case StrictCheck::kStrayBits:
      return std::string(text::kStrayBits);
  }
  return std::string(text::kStreamShort);
}

// One line per compressed file (a member, or a split file whole): its
// sizes, ratio, whether trailers check it, and its stored name. The members'
// ends are known only once decoded: the file is restored into nothing first.
int FileRun::List(const Source& source) {
  // Without waiting for a FIFO's writer: a regular file is listed, or a
  // stream as it comes.
  if (!source.pipe) {
    const Descriptor fd(open(source.path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    struct stat st;
    if (fd.get() < 0 || fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
      Complain(source.shown, hfm::StatusText(hfm::Status::kOpenInputFailed),
               fd.get() < 0 ? errno : EINVAL);
      return kFailed;
    }
  }
  THuffman codec;
  codec.SetPipeInput(source.pipe);
  codec.SetReplaceExisting(true);
  codec.SetObserver([](std::uint64_t, std::uint64_t) { return g_signal == 0; });
  try {
    if (!codec.Decompress(source.path, kDiscard)) {
      if (g_signal != 0) return 128 + g_signal;
      Complain(source.shown, codec.GetResultMessage(), codec.GetSystemError());
      return kFailed;
    }
  } catch (const std::bad_alloc&) {
    Complain(source.shown, hfm::text::kOutOfMemory);
    return kFailed;
  }
  std::string lines;
  if (!heading_shown_) lines = text::kListHeading;
  heading_shown_ = true;
  for (const hfm::ListedFile& file : hfm::ListFiles(codec.GetMembers())) {
    // The codec's own ratio: what is saved, Q being floor(100 x packed /
    // original); negative when the file grew.
    std::string ratio = "-";
    if (file.original_size != 0) {
      const auto quotient = static_cast<long long>(file.size * 100 / file.original_size);
      ratio = std::to_string(100 - quotient) + " %";
    }
    char figures[80];
    std::snprintf(figures, sizeof figures, "%12llu %12llu %6s  %-8s  ",
                  static_cast<unsigned long long>(file.size),
                  static_cast<unsigned long long>(file.original_size), ratio.c_str(),
                  std::string(file.checked ? text::kListChecked : text::kListUnchecked).c_str());
    lines += figures + Escaped(file.name) + '\n';
  }
  return Print(lines, true);
}

}  // namespace hfm::cli

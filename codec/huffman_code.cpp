// SPDX-License-Identifier: MIT
// Byte statistics and code construction.
#include <algorithm>
#include <array>
#include <cerrno>
#include <optional>
#include <vector>

#include "codec/code_lengths.h"
#include "codec/huffman.h"
#include "codec/kernels/histogram.h"
#include "codec/kernels/huge_pages.h"
#include "platform/file.h"

namespace platform = hfm::platform;
using hfm::Status;

// The input is read and counted a piece at a time, so that the observer
// hears of each; the pair table lasts across pieces, so counting keeps the
// pace it has over a whole file.
constexpr std::size_t kReadPiece = std::size_t{1} << 20;
static_assert(kReadPiece % 16 == 0, "pieces keep the pairs at even offsets");

bool THuffman::Analyze() {
  FCodeTable = std::make_unique<TCodeEntry[]>(256);

  errno = 0;
  const std::int64_t size = platform::Seek(FInputHandle, 0, platform::SeekOrigin::kEnd);
  if (size < 0 || platform::Seek(FInputHandle, 0, platform::SeekOrigin::kStart) != 0) {
    return Fail(Status::kReadInputFailed, errno);
  }
  if (size == 0) return Fail(Status::kEmptyInput);
  // The format stores the original size in 32 bits; refuse before reading.
  if (size > static_cast<std::int64_t>(UINT32_MAX)) {
    return Fail(Status::kInputTooLarge);
  }
  FOriginalSize = static_cast<std::uint32_t>(size);
  if (ReadInPieces()) return AnalyzeInPieces();

  FInputBuffer = std::make_unique_for_overwrite<std::uint8_t[]>(std::size_t{FOriginalSize} + 1);
  hfm::AdviseHugePages(FInputBuffer.get(), std::size_t{FOriginalSize} + 1);
  const std::uint64_t total = 2 * std::uint64_t{FOriginalSize};
  std::optional<hfm::PairHistogram> pairs;
  if (FOriginalSize >= hfm::kCountPairsFrom) pairs.emplace();
  for (std::size_t done = 0; done < FOriginalSize;) {
    const std::size_t piece = std::min<std::size_t>(FOriginalSize - done, kReadPiece);
    errno = 0;
    if (platform::Read(FInputHandle, FInputBuffer.get() + done, piece) !=
        static_cast<std::int64_t>(piece)) {
      return Fail(Status::kReadInputFailed, errno);
    }
    if (pairs) {
      pairs->Add(FInputBuffer.get() + done, piece, FCodeTable.get());
    } else {
      hfm::CountBytesFast(FInputBuffer.get() + done, piece, FCodeTable.get());
    }
    done += piece;
    if (!Report(done, total)) return false;
  }
  if (pairs) pairs->Fold(FCodeTable.get());
  FStatus = 0;
  return true;
}

bool THuffman::BuildCodes() {
  if (!FCodeTable) return Fail(Status::kNotAnalyzed);

  FSymbolCount = 0;
  THuffNode* list = nullptr;
  try {
    for (int v = 0; v < 256; ++v) {
      if (FCodeTable[v].Count == 0) continue;
      ++FSymbolCount;
      auto* leaf =
          new THuffNode{static_cast<std::uint8_t>(v), FCodeTable[v].Count, nullptr, nullptr};
      list = InsertByWeight(list, leaf);
    }
  } catch (...) {
    FreeTree(list);  // the list is linked through Right, so this frees it all
    throw;
  }
  if (FSymbolCount == 0) return Fail(Status::kEmptyInput);

  FRoot = BuildTree(list, FSymbolCount);
  if (FRoot == nullptr) return Fail(Status::kTreeReadFailed);
  if (!AssignCodes(FRoot, 0, 0)) return Fail(Status::kTreeWriteFailed);
  if (FSymbolCount == 1) {
    FCodeTable[FRoot->Symbol].Code = 0;
    FCodeTable[FRoot->Symbol].Length = 1;
  }
  // A record holds at most 16 code bits: a deeper tree is replaced by the
  // optimal code whose lengths stay within 16.
  const bool too_deep =
      std::any_of(FCodeTable.get(), FCodeTable.get() + 256,
                  [](const TCodeEntry& e) { return e.Length > hfm::kMaxCodeLength; });
  if (too_deep) hfm::LimitCodeLengths(FCodeTable.get());

  FStatus = 0;
  FMessage.clear();
  return true;
}

// Keeps the list sorted by weight; a leaf goes before nodes of equal weight,
// so with leaves inserted by ascending byte value, equal weights end up from
// the highest byte value to the lowest.
THuffNode* THuffman::InsertByWeight(THuffNode* head, THuffNode* leaf) {
  if (head == nullptr) return leaf;
  if (head->Weight >= leaf->Weight) {
    leaf->Right = head;
    return leaf;
  }
  head->Right = InsertByWeight(head->Right, leaf);
  return head;
}

// Pre: `head` lists `count` leaves in ascending weight.
// Post: the root of the merge tree. Each merge takes the two first nodes, and
// the new node goes before every remaining node of equal weight; these ties
// decide every byte of a compressed file.
THuffNode* THuffman::BuildTree(THuffNode* head, int count) {
  if (head == nullptr || count < 1 || count > 256) return nullptr;
  if (count == 1) return head;

  std::vector<THuffNode*> nodes;
  // One spare slot: each merge inserts before it erases, and must not
  // reallocate (a throw there would lose the new node).
  try {
    nodes.reserve(static_cast<std::size_t>(count) + 1);
  } catch (...) {
    FreeTree(head);  // the leaves are still linked through Right
    throw;
  }
  for (THuffNode* at = head; at != nullptr && nodes.size() < static_cast<std::size_t>(count);) {
    THuffNode* next = at->Right;
    at->Left = nullptr;
    at->Right = nullptr;
    nodes.push_back(at);
    at = next;
  }
  try {
    while (nodes.size() > 2) {
      auto* merged = new THuffNode{0, nodes[0]->Weight + nodes[1]->Weight, nodes[0], nodes[1]};
      auto k = std::find_if(nodes.begin() + 2, nodes.end(), [merged](const THuffNode* node) {
        return node->Weight >= merged->Weight;
      });
      nodes.insert(k, merged);
      nodes.erase(nodes.begin(), nodes.begin() + 2);
    }
    return new THuffNode{0, 0, nodes[0], nodes[1]};
  } catch (...) {
    for (THuffNode* node : nodes) FreeTree(node);
    throw;
  }
}

bool THuffman::AssignCodes(THuffNode* node, std::uint16_t path, std::uint8_t depth) {
  if (node == nullptr) return false;
  if (node->Left == nullptr && node->Right == nullptr) {
    TCodeEntry& entry = FCodeTable[node->Symbol];
    entry.Length = depth;
    // A leaf deeper than 16 levels keeps its length only as a mark for the
    // length limiter, which then assigns every code anew.
    entry.Code =
        depth <= hfm::kMaxCodeLength ? static_cast<std::uint16_t>(path << (16 - depth)) : 0;
    return true;
  }
  AssignCodes(node->Left, static_cast<std::uint16_t>(path << 1),
              static_cast<std::uint8_t>(depth + 1));
  AssignCodes(node->Right, static_cast<std::uint16_t>((path << 1) | 1),
              static_cast<std::uint8_t>(depth + 1));
  return true;
}

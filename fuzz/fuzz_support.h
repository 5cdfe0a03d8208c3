// SPDX-License-Identifier: MIT
// What the fuzzers share: checks that abort in every build, files in memory
// that the codec opens by path, readers for the ".hfm" header fields, and
// decoding trees read from the input.
#ifndef ZEP_FUZZ_FUZZ_SUPPORT_H_
#define ZEP_FUZZ_FUZZ_SUPPORT_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "codec/format/code_table.h"

// Aborts with the failed condition, whatever NDEBUG says: a fuzzer that only
// checks in debug builds finds nothing in the builds that run long.
#define ZEP_FUZZ_CHECK(condition)                               \
  do {                                                          \
    if (!(condition)) {                                         \
      ::hfm::fuzz::CheckFailed(#condition, __FILE__, __LINE__); \
    }                                                           \
  } while (false)

namespace hfm::fuzz {

using Bytes = std::vector<std::uint8_t>;

[[noreturn]] void CheckFailed(const char* condition, const char* file, int line);

// An anonymous in-memory file (memfd) reached through /proc/self/fd, so each
// run goes through the codec's real open, lock, read and write without
// leaving anything on disk.
class MemoryFile {
 public:
  explicit MemoryFile(const char* name);
  ~MemoryFile();
  MemoryFile(const MemoryFile&) = delete;
  MemoryFile& operator=(const MemoryFile&) = delete;

  // Replaces the contents with `size` bytes of `data`.
  void Assign(const std::uint8_t* data, std::size_t size);
  Bytes Contents() const;
  const std::string& path() const { return path_; }

 private:
  int fd_;
  std::string path_;
};

inline std::uint16_t LoadU16(const std::uint8_t* at) {
  return static_cast<std::uint16_t>(at[0] | at[1] << 8);
}
inline std::uint32_t LoadU32(const std::uint8_t* at) {
  return LoadU16(at) | static_cast<std::uint32_t>(LoadU16(at + 2)) << 16;
}

bool StartsWith(const std::string& text, std::string_view prefix);

// Reads fuzzer bytes in order, 0 past their end, and decoding trees in
// preorder out of them; owns the nodes. A node deeper than `max_depth`, or
// past `max_nodes`, is a leaf.
class TreeReader {
 public:
  TreeReader(const std::uint8_t* data, std::size_t size, int max_depth, std::size_t max_nodes)
      : data_(data), size_(size), max_depth_(max_depth), max_nodes_(max_nodes) {}

  // Any tree: a byte per node, its low two bits 0 for a leaf whose Symbol
  // is the next byte, 1 only a 0 child, 2 only a 1 child, 3 both.
  THuffNode* AnyTree() { return AnyNode(0); }
  // A tree that no bit leaves, of more than one code: the root inner, then
  // a byte per node, odd an inner node with both children, even a leaf
  // whose Symbol is the next byte.
  THuffNode* FullTree() { return FullNode(0); }

  std::uint8_t Next() { return at_ < size_ ? data_[at_++] : 0; }
  std::size_t at() const { return at_; }

 private:
  THuffNode* AnyNode(int depth);
  THuffNode* FullNode(int depth);
  THuffNode* Add() {
    nodes_.push_back(std::make_unique<THuffNode>());
    return nodes_.back().get();
  }

  const std::uint8_t* data_;
  std::size_t size_;
  int max_depth_;
  std::size_t max_nodes_;
  std::size_t at_ = 0;
  std::vector<std::unique_ptr<THuffNode>> nodes_;
};

}  // namespace hfm::fuzz

#endif  // ZEP_FUZZ_FUZZ_SUPPORT_H_

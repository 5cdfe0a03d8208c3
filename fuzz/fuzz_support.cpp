// SPDX-License-Identifier: MIT
#include "fuzz/fuzz_support.h"

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace hfm::fuzz {

// Backs the fuzzers with a check that aborts, memory files the codec reopens by path, and trees
// built from input bytes. System calls on the memory files go through the same check, so a short
// or failed transfer stops the run. Both tree builders recurse over one shared byte cursor, so the
// order of their reads fixes the tree.
void CheckFailed(const char* condition, const char* file, int line) {
  std::fprintf(stderr, "%s:%d: check failed: %s\n", file, line, condition);
  std::abort();
}

MemoryFile::MemoryFile(const char* name) : fd_(memfd_create(name, MFD_CLOEXEC)) {
  ZEP_FUZZ_CHECK(fd_ > 0);
  path_ = "/proc/self/fd/" + std::to_string(fd_);
}

MemoryFile::~MemoryFile() { close(fd_); }

void MemoryFile::Assign(const std::uint8_t* data, std::size_t size) {
  // Emptied first, so that a shorter input keeps no tail of the previous one.
  ZEP_FUZZ_CHECK(ftruncate(fd_, 0) == 0);
  std::size_t done = 0;
  while (done < size) {
    const ssize_t put = pwrite(fd_, data + done, size - done, static_cast<off_t>(done));
    ZEP_FUZZ_CHECK(put > 0);
    done += static_cast<std::size_t>(put);
  }
}

Bytes MemoryFile::Contents() const {
  struct stat st;
  ZEP_FUZZ_CHECK(fstat(fd_, &st) == 0);
  Bytes bytes(static_cast<std::size_t>(st.st_size));
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t got =
        pread(fd_, bytes.data() + done, bytes.size() - done, static_cast<off_t>(done));
    // A read of 0 would otherwise loop forever.
    ZEP_FUZZ_CHECK(got > 0);
    done += static_cast<std::size_t>(got);
  }
  return bytes;
}

bool StartsWith(const std::string& text, std::string_view prefix) {
  return text.compare(0, prefix.size(), prefix) == 0;
}

THuffNode* TreeReader::AnyNode(int depth) {
  THuffNode* node = Add();
  const std::uint8_t kind = Next();
  // Past the input's end Next() gives 0, a leaf, so the recursion ends. A leaf forced by a limit
  // still takes a Symbol byte.
  if ((kind & 3) == 0 || depth == max_depth_ || nodes_.size() >= max_nodes_) {
    node->Symbol = Next();
    return node;
  }
  if (kind & 1) node->Left = AnyNode(depth + 1);
  if (kind & 2) node->Right = AnyNode(depth + 1);
  return node;
}

THuffNode* TreeReader::FullNode(int depth) {
  // The root reads no kind byte; any other node consumes one even where a limit then makes it a
  // leaf.
  THuffNode* node = Add();
  // An inner node adds two at once: it needs room for both.
  const bool inner =
      depth == 0 || ((Next() & 1) != 0 && depth < max_depth_ && nodes_.size() + 2 <= max_nodes_);
  if (!inner) {
    node->Symbol = Next();
    return node;
  }
  node->Left = FullNode(depth + 1);
  node->Right = FullNode(depth + 1);
  return node;
}

}  // namespace hfm::fuzz

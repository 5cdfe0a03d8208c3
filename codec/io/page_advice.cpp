// SPDX-License-Identifier: MIT
#include "codec/io/page_advice.h"

#include <sys/mman.h>

#include <cstdint>

namespace hfm {
namespace {

// Gives `advice` for the whole pages of `page` bytes inside the `size` bytes
// at `data`, if the buffer holds at least `least` of them: advice must not
// reach memory that belongs to anything else. A refusal changes nothing
// but the count of page faults.
void AdviseWholePages(void* data, std::size_t size, std::uintptr_t page, std::size_t least,
                      int advice) {
  if (size < least * page) return;
  const auto start = reinterpret_cast<std::uintptr_t>(data);
  const std::uintptr_t begin = (start + page - 1) & ~(page - 1);
  const std::uintptr_t end = (start + size) & ~(page - 1);
  if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, advice);
}

}  // namespace

void AdviseHugePages(void* data, std::size_t size) {
#ifdef MADV_HUGEPAGE
  AdviseWholePages(data, size, std::uintptr_t{2} << 20, 2, MADV_HUGEPAGE);
#else
  static_cast<void>(data);
  static_cast<void>(size);
#endif
}

void PrefaultPages(void* data, std::size_t size) {
  // Linux 5.14 on; older kernels refuse it, and the pages fault one by one.
#ifdef MADV_POPULATE_WRITE
  AdviseWholePages(data, size, 4096, 16, MADV_POPULATE_WRITE);
#else
  static_cast<void>(data);
  static_cast<void>(size);
#endif
}

}  // namespace hfm

// SPDX-License-Identifier: MIT
// Large buffers on huge pages, where the system offers them, and mapped in
// at once.
// Internal to the codec (codec/README.md).
#ifndef ZEP_CODEC_IO_PAGE_ADVICE_H_
#define ZEP_CODEC_IO_PAGE_ADVICE_H_

#include <cstddef>

namespace hfm {

// Asks that the `size` bytes at `data`, not touched yet, be backed by huge
// pages. A hint only: nothing changes but the count of page faults, which
// otherwise costs a 64 MiB file more than the codec's loops. Buffers under
// a few MiB are left alone.
void AdviseHugePages(void* data, std::size_t size);

// Maps in at once the pages of the `size` bytes at `data`, which are about
// to be written whole: one system call instead of a page fault per page,
// which on some virtual machines costs a MiB of buffer more than reading
// it. A hint only: ignored where the system cannot, and for buffers of a
// few pages.
void PrefaultPages(void* data, std::size_t size);

}  // namespace hfm

#endif  // ZEP_CODEC_IO_PAGE_ADVICE_H_

// SPDX-License-Identifier: MIT
// How many threads an operation on a large file may use.
#ifndef ZEP_CODEC_THREADS_H_
#define ZEP_CODEC_THREADS_H_

namespace hfm {

// The machine's cores, or ZEP_THREADS when it holds a count from 1 to 64 (to
// measure one thread against several). Never below 1.
unsigned WorkerCount();

}  // namespace hfm

#endif  // ZEP_CODEC_THREADS_H_

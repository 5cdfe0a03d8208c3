// SPDX-License-Identifier: MIT
// What the processor offers, as the C library found it at start-up: asking
// the processor again (__builtin_cpu_supports, whose start-up code runs its
// cpuid each time) cost a run on a small file a tenth of its time on
// virtual machines, where each cpuid traps.
// Internal to the codec (codec/README.md).
#ifndef ZEP_CODEC_IO_PROCESSOR_H_
#define ZEP_CODEC_IO_PROCESSOR_H_

#if defined(__x86_64__)
// The header is C's: clang's C++ has no _Bool.
#if defined(__clang__)
#define _Bool bool
#endif
#include <sys/platform/x86.h>
#if defined(__clang__)
#undef _Bool
#endif

namespace hfm {

// AVX-512 F, BW, VBMI and VBMI2, and POPCNT, usable (the system saves the
// vector state).
inline bool CanPackWide() {
  return CPU_FEATURE_ACTIVE(AVX512F) && CPU_FEATURE_ACTIVE(AVX512BW) &&
         CPU_FEATURE_ACTIVE(AVX512_VBMI) && CPU_FEATURE_ACTIVE(AVX512_VBMI2) &&
         CPU_FEATURE_ACTIVE(POPCNT);
}

// BMI1 and BMI2.
inline bool CanShiftBits() { return CPU_FEATURE_ACTIVE(BMI1) && CPU_FEATURE_ACTIVE(BMI2); }

}  // namespace hfm

#endif  // __x86_64__

#endif  // ZEP_CODEC_IO_PROCESSOR_H_

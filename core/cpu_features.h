// SPDX-License-Identifier: GPL-2.0-or-later
// Which instruction sets this processor runs, for the kernels chosen at run
// time. The C library's record of them is read where it has one: asking the
// processor again costs a trip to the hypervisor on a virtual machine, at
// every start.
#pragma once

#if defined(__x86_64__) && defined(__GNUC__)
// The C library's header is C (its _Bool is a GCC extension in C++).
#if __has_include(<sys/platform/x86.h>) && !defined(__clang__)
#include <sys/platform/x86.h>

inline bool ProcessorRunsSsse3() { return CPU_FEATURE_ACTIVE(SSSE3); }
inline bool ProcessorRunsAvx2() { return CPU_FEATURE_ACTIVE(AVX2); }
#else
inline bool ProcessorRunsSsse3() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("ssse3") != 0;
}
inline bool ProcessorRunsAvx2() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") != 0;
}
#endif
#endif

// SPDX-License-Identifier: GPL-2.0-or-later
// The vectors the fine look's kernels work in: four floats (or 32-bit
// masks) on any processor, eight on those with the wide vector unit, which
// is asked for once.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

#if defined(__SSE__)
#include <xmmintrin.h>
#endif
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

#include "cpu_features.h"

namespace fine {

// Four floats (or 32-bit masks) at once, on any x86-64 and elsewhere.
using V4 = float __attribute__((vector_size(16)));
using I4 = std::int32_t __attribute__((vector_size(16)));
#if defined(__x86_64__) && defined(__GNUC__)
// Eight, for the kernels chosen at run time on processors with the wide unit.
using V8 = float __attribute__((vector_size(32)));
using I8 = std::int32_t __attribute__((vector_size(32)));
#endif

#if defined(__x86_64__) && defined(__GNUC__)
// Whether this processor has the wide vector unit, for the kernels chosen
// at run time: asked once.
inline bool WideUnit() {
  static const bool wide = ProcessorRunsAvx2();
  return wide;
}
#endif

// A comparison's lanes as bits: bit q for lane q.
inline unsigned LaneBits(const I4& m) {
#if defined(__SSE__)
  return unsigned(_mm_movemask_ps(std::bit_cast<__m128>(m)));
#else
  return unsigned((m[0] & 1) | (m[1] & 2) | (m[2] & 4) | (m[3] & 8));
#endif
}

#if defined(__x86_64__) && defined(__GNUC__)
[[gnu::target("avx2")]] inline unsigned LaneBits(const I8& m) {
  __m256 v;
  std::memcpy(&v, &m, sizeof v);
  return unsigned(_mm256_movemask_ps(v));
}
#endif

}  // namespace fine

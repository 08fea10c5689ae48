// Finding the next of a few byte values in a text, sixteen bytes at a time
// where SSE2 is there (always, on x86-64), byte by byte otherwise and for
// the last few bytes.
#pragma once

#include <cstddef>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace base {

// The first index from `i` on whose byte is one of `Stops`, or `n`.
template <char... Stops>
inline size_t findAnyOf(const char* bytes, size_t i, size_t n) {
#ifdef __SSE2__
  for (; i + 16 <= n; i += 16) {
    const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + i));
    __m128i hits = _mm_setzero_si128();
    ((hits = _mm_or_si128(hits, _mm_cmpeq_epi8(block, _mm_set1_epi8(Stops)))), ...);
    const int mask = _mm_movemask_epi8(hits);
    if (mask != 0) return i + static_cast<size_t>(__builtin_ctz(static_cast<unsigned>(mask)));
  }
#endif
  while (i < n && !((bytes[i] == Stops) || ...)) ++i;
  return i;
}

}  // namespace base

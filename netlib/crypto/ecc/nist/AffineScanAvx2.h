#pragma once
// Constant-time read of one entry from a table of 64-byte entries (a P-256
// point's two coordinates) in 256-bit registers: every entry is loaded and
// masked whatever the index, with half the instructions of the 128-bit scan.
// Only called after a run-time check for AVX2.
#include <cstdint>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace tornell {
namespace nistcurve {

#if defined(__x86_64__)
// out = entry index - first of the count entries, all zero when no entry has
// that number.
[[gnu::target("avx,avx2")]] inline void ScanEntries64Avx2(void* out, const void* entries, unsigned count,
                                                          unsigned first, unsigned index) {
  const __m256i want = _mm256_set1_epi64x((long long)index);
  __m256i lo = _mm256_setzero_si256(), hi = _mm256_setzero_si256();
  const char* e = static_cast<const char*>(entries);
  for (unsigned j = 0; j < count; ++j, e += 64) {
    const __m256i mask = _mm256_cmpeq_epi64(_mm256_set1_epi64x((long long)(j + first)), want);
    lo = _mm256_or_si256(lo, _mm256_and_si256(mask, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(e))));
    hi = _mm256_or_si256(hi, _mm256_and_si256(mask, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(e + 32))));
  }
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), lo);
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(static_cast<char*>(out) + 32), hi);
}
#endif

}  // namespace nistcurve
}  // namespace tornell

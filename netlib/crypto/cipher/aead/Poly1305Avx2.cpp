#include <tornell/crypto/cipher/aead/Poly1305Avx2.h>

#include <immintrin.h>

#include <tornell/core/secure/SecureWipe.h>

#define AVX2_TARGET __attribute__((target("avx2")))

namespace tornell::poly1305avx2 {

namespace {

constexpr uint64_t kMask26 = (uint64_t(1) << 26) - 1;

// A value modulo 2^130 - 5 as limbs at 2^0, 2^26, .. 2^104.
struct Limbs {
  uint64_t l[5];
};

Limbs From64(uint64_t h0, uint64_t h1, uint64_t h2) {
  return {{h0 & kMask26, (h0 >> 26) & kMask26, ((h0 >> 52) | (h1 << 12)) & kMask26, (h1 >> 14) & kMask26,
           (h1 >> 40) | (h2 << 24)}};
}

// Carries every limb below 2^26 but the top one, which may exceed it by one.
Limbs Carry(Limbs a) {
  for (int pass = 0; pass < 2; ++pass) {
    for (int i = 0; i < 4; ++i) {
      a.l[i + 1] += a.l[i] >> 26;
      a.l[i] &= kMask26;
    }
    if (pass == 0) {
      a.l[0] += (a.l[4] >> 26) * 5;
      a.l[4] &= kMask26;
    }
  }
  return a;
}

// a * b with 2^130 = 5, carried as the vector code carries (limbs a little
// above 2^26 at most).
Limbs MultiplyScalar(const Limbs& a, const Limbs& b) {
  const uint64_t* x = a.l;
  const uint64_t* y = b.l;
  const uint64_t y1 = y[1] * 5, y2 = y[2] * 5, y3 = y[3] * 5, y4 = y[4] * 5;
  uint64_t d0 = x[0] * y[0] + x[1] * y4 + x[2] * y3 + x[3] * y2 + x[4] * y1;
  uint64_t d1 = x[0] * y[1] + x[1] * y[0] + x[2] * y4 + x[3] * y3 + x[4] * y2;
  uint64_t d2 = x[0] * y[2] + x[1] * y[1] + x[2] * y[0] + x[3] * y4 + x[4] * y3;
  uint64_t d3 = x[0] * y[3] + x[1] * y[2] + x[2] * y[1] + x[3] * y[0] + x[4] * y4;
  uint64_t d4 = x[0] * y[4] + x[1] * y[3] + x[2] * y[2] + x[3] * y[1] + x[4] * y[0];
  d1 += d0 >> 26;
  d2 += d1 >> 26;
  d3 += d2 >> 26;
  d4 += d3 >> 26;
  d0 = (d0 & kMask26) + (d4 >> 26) * 5;
  Limbs c{{d0 & kMask26, (d1 & kMask26) + (d0 >> 26), d2 & kMask26, d3 & kMask26, d4 & kMask26}};
  return c;
}

struct Vec {
  __m256i l[5];
};

// The multiplier's limbs and their multiples by 5 (for the products that wrap past 2^130).
struct Factor {
  __m256i r[5], s[5];
};

AVX2_TARGET inline __m256i Times5(__m256i v) { return _mm256_add_epi64(_mm256_slli_epi64(v, 2), v); }

AVX2_TARGET inline Factor MakeFactor(const __m256i (&r)[5]) {
  Factor f;
  for (int i = 0; i < 5; ++i) {
    f.r[i] = r[i];
    f.s[i] = Times5(r[i]);
  }
  return f;
}

// Moves the bits of limb `from` above 26 into limb `to`; out of the top limb
// they wrap to the bottom times 5 (2^130 = 5).
AVX2_TARGET inline void Carry(__m256i (&d)[5], int from, int to, __m256i mask) {
  const __m256i c = _mm256_srli_epi64(d[from], 26);
  d[from] = _mm256_and_si256(d[from], mask);
  d[to] = _mm256_add_epi64(d[to], from == 4 ? Times5(c) : c);
}

// Lane-wise a * k + m, carried lazily: limbs end at most a little above 2^26,
// well inside the 32 bits the next multiply reads.
AVX2_TARGET inline Vec MultiplyAdd(const Vec& a, const Factor& k, const Vec& m) {
  __m256i d[5];
  for (int n = 0; n < 5; ++n) {
    __m256i p[5];
    for (int i = 0; i < 5; ++i) p[i] = _mm256_mul_epu32(a.l[i], i <= n ? k.r[n - i] : k.s[n + 5 - i]);
    // A tree of adds keeps the chain short.
    d[n] = _mm256_add_epi64(_mm256_add_epi64(_mm256_add_epi64(p[0], p[1]), _mm256_add_epi64(p[2], p[3])),
                            _mm256_add_epi64(p[4], m.l[n]));
  }
  const __m256i mask = _mm256_set1_epi64x(int64_t(kMask26));
  // Two carry chains side by side: 0 -> 1 -> 2 -> 3 and 3 -> 4 -> 0 -> 1.
  Carry(d, 3, 4, mask);
  Carry(d, 0, 1, mask);
  Carry(d, 4, 0, mask);
  Carry(d, 1, 2, mask);
  Carry(d, 2, 3, mask);
  Carry(d, 0, 1, mask);
  Carry(d, 3, 4, mask);
  return {{d[0], d[1], d[2], d[3], d[4]}};
}

// Four blocks into lanes: the unpacks pair the 128-bit halves of the two
// loads, so lane q holds block kOrder[q] of the group.
AVX2_TARGET inline Vec LoadGroup(const uint8_t* p) {
  const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
  const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32));
  const __m256i lo = _mm256_unpacklo_epi64(a, b), hi = _mm256_unpackhi_epi64(a, b);
  const __m256i mask = _mm256_set1_epi64x(int64_t(kMask26));
  return {{_mm256_and_si256(lo, mask), _mm256_and_si256(_mm256_srli_epi64(lo, 26), mask),
           _mm256_and_si256(_mm256_or_si256(_mm256_srli_epi64(lo, 52), _mm256_slli_epi64(hi, 12)), mask),
           _mm256_and_si256(_mm256_srli_epi64(hi, 14), mask),
           _mm256_or_si256(_mm256_srli_epi64(hi, 40), _mm256_set1_epi64x(int64_t(1) << 24))}};
}

constexpr int kOrder[4] = {0, 2, 1, 3};

// Both accumulators' MultiplyAdd by r^8, three pairs of groups at a time, in
// assembly: the compiler's own allocation spilled a third of the loop.
// Three sets of five registers take turns as a's limbs, b's limbs and the
// products of the group in hand (ymm15 carries one product or carry at a
// time): a group's limbs, once multiplied, take the next message and then
// the carries' scratch, and the products become the limbs. So b's multiply
// never waits on a's carries, and after three pairs every set is back where
// it began. The multiplier and its fives are read from memory by the
// multiplies themselves (f: r at 0..128, 5r at 160..288); c holds the 26-bit
// mask and the 2^128 bit in limb 4.
#define P1305_SET(k, x, d) "vpmuludq " #k "(%[f]), %%ymm" #x ", %%ymm" #d "\n\t"
#define P1305_MAC(k, x, d) "vpmuludq " #k "(%[f]), %%ymm" #x ", %%ymm15\n\tvpaddq %%ymm15, %%ymm" #d ", %%ymm" #d "\n\t"
#define P1305_CARRY(from, to, t)                                                                                \
  "vpsrlq $26, %%ymm" #from ", %%ymm" #t "\n\tvpand (%[c]), %%ymm" #from ", %%ymm" #from "\n\t"                  \
  "vpaddq %%ymm" #t ", %%ymm" #to ", %%ymm" #to "\n\t"
// Out of the top limb the carry wraps to the bottom times 5 (2^130 = 5).
#define P1305_CARRY5(from, to, t, u)                                                                            \
  "vpsrlq $26, %%ymm" #from ", %%ymm" #t "\n\tvpand (%[c]), %%ymm" #from ", %%ymm" #from "\n\t"                  \
  "vpsllq $2, %%ymm" #t ", %%ymm" #u "\n\tvpaddq %%ymm" #t ", %%ymm" #to ", %%ymm" #to "\n\t"                     \
  "vpaddq %%ymm" #u ", %%ymm" #to ", %%ymm" #to "\n\t"
// The four blocks at p + at into limbs m0..m4 in x0, x1, x3, x2, x4 (as LoadGroup).
#define P1305_LOAD(x0, x1, x2, x3, x4, at, next)                                                                \
  "vmovdqu " #at "(%[p]), %%ymm" #x0 "\n\tvmovdqu " #next "(%[p]), %%ymm" #x1 "\n\t"                             \
  "vpunpckhqdq %%ymm" #x1 ", %%ymm" #x0 ", %%ymm" #x2 "\n\tvpunpcklqdq %%ymm" #x1 ", %%ymm" #x0 ", %%ymm" #x0 "\n\t" \
  "vpsrlq $26, %%ymm" #x0 ", %%ymm" #x1 "\n\tvpsrlq $52, %%ymm" #x0 ", %%ymm" #x3 "\n\t"                         \
  "vpsllq $12, %%ymm" #x2 ", %%ymm15\n\tvpor %%ymm15, %%ymm" #x3 ", %%ymm" #x3 "\n\t"                            \
  "vpsrlq $40, %%ymm" #x2 ", %%ymm" #x4 "\n\tvpsrlq $14, %%ymm" #x2 ", %%ymm" #x2 "\n\t"                         \
  "vpor 32(%[c]), %%ymm" #x4 ", %%ymm" #x4 "\n\tvpand (%[c]), %%ymm" #x0 ", %%ymm" #x0 "\n\t"                     \
  "vpand (%[c]), %%ymm" #x1 ", %%ymm" #x1 "\n\tvpand (%[c]), %%ymm" #x2 ", %%ymm" #x2 "\n\t"                      \
  "vpand (%[c]), %%ymm" #x3 ", %%ymm" #x3 "\n\t"
// d = x * r^8 + the group at p + at, carried as MultiplyAdd carries.
#define P1305_GROUP(x0, x1, x2, x3, x4, d0, d1, d2, d3, d4, at, next)                                             \
  P1305_SET(0, x0, d0) P1305_SET(32, x0, d1) P1305_SET(64, x0, d2) P1305_SET(96, x0, d3) P1305_SET(128, x0, d4)  \
  P1305_MAC(0, x1, d1) P1305_MAC(32, x1, d2) P1305_MAC(64, x1, d3) P1305_MAC(96, x1, d4) P1305_MAC(288, x1, d0) \
  P1305_MAC(0, x2, d2) P1305_MAC(32, x2, d3) P1305_MAC(64, x2, d4) P1305_MAC(256, x2, d0)                        \
  P1305_MAC(288, x2, d1) P1305_MAC(0, x3, d3) P1305_MAC(32, x3, d4) P1305_MAC(224, x3, d0)                       \
  P1305_MAC(256, x3, d1) P1305_MAC(288, x3, d2) P1305_MAC(0, x4, d4) P1305_MAC(192, x4, d0)                      \
  P1305_MAC(224, x4, d1) P1305_MAC(256, x4, d2) P1305_MAC(288, x4, d3) P1305_LOAD(x0, x1, x2, x3, x4, at, next) \
  "vpaddq %%ymm" #x0 ", %%ymm" #d0 ", %%ymm" #d0 "\n\tvpaddq %%ymm" #x1 ", %%ymm" #d1 ", %%ymm" #d1 "\n\t"         \
  "vpaddq %%ymm" #x3 ", %%ymm" #d2 ", %%ymm" #d2 "\n\tvpaddq %%ymm" #x2 ", %%ymm" #d3 ", %%ymm" #d3 "\n\t"         \
  "vpaddq %%ymm" #x4 ", %%ymm" #d4 ", %%ymm" #d4 "\n\t"                                                           \
  P1305_CARRY(d3, d4, x0) P1305_CARRY(d0, d1, x1) P1305_CARRY5(d4, d0, x2, x3) P1305_CARRY(d1, d2, x4)           \
  P1305_CARRY(d2, d3, x0) P1305_CARRY(d0, d1, x1) P1305_CARRY(d3, d4, x2)

// a = a * r^8 + group and b = b * r^8 + the group after it, for 3 * triples
// pairs of groups from data.
AVX2_TARGET void MultiplyAddTriples(Vec& a, Vec& b, const Factor& byR8, const uint8_t* data, size_t triples) {
  alignas(32) static constexpr uint64_t kConstants[8] = {kMask26, kMask26, kMask26, kMask26,
                                                          uint64_t(1) << 24, uint64_t(1) << 24,
                                                          uint64_t(1) << 24, uint64_t(1) << 24};
  __asm__ volatile(
      "vmovdqu (%[a]), %%ymm0\n\tvmovdqu 32(%[a]), %%ymm1\n\tvmovdqu 64(%[a]), %%ymm2\n\t"
      "vmovdqu 96(%[a]), %%ymm3\n\tvmovdqu 128(%[a]), %%ymm4\n\t"
      "vmovdqu (%[b]), %%ymm5\n\tvmovdqu 32(%[b]), %%ymm6\n\tvmovdqu 64(%[b]), %%ymm7\n\t"
      "vmovdqu 96(%[b]), %%ymm8\n\tvmovdqu 128(%[b]), %%ymm9\n\t"
      "1:\n\t"
      P1305_GROUP(0, 1, 2, 3, 4, 10, 11, 12, 13, 14, 0, 32) P1305_GROUP(5, 6, 7, 8, 9, 0, 1, 2, 3, 4, 64, 96)
      P1305_GROUP(10, 11, 12, 13, 14, 5, 6, 7, 8, 9, 128, 160) P1305_GROUP(0, 1, 2, 3, 4, 10, 11, 12, 13, 14, 192, 224)
      P1305_GROUP(5, 6, 7, 8, 9, 0, 1, 2, 3, 4, 256, 288) P1305_GROUP(10, 11, 12, 13, 14, 5, 6, 7, 8, 9, 320, 352)
      "add $384, %[p]\n\tdec %[n]\n\tjnz 1b\n\t"
      "vmovdqu %%ymm0, (%[a])\n\tvmovdqu %%ymm1, 32(%[a])\n\tvmovdqu %%ymm2, 64(%[a])\n\t"
      "vmovdqu %%ymm3, 96(%[a])\n\tvmovdqu %%ymm4, 128(%[a])\n\t"
      "vmovdqu %%ymm5, (%[b])\n\tvmovdqu %%ymm6, 32(%[b])\n\tvmovdqu %%ymm7, 64(%[b])\n\t"
      "vmovdqu %%ymm8, 96(%[b])\n\tvmovdqu %%ymm9, 128(%[b])\n\t"
      : [p] "+r"(data), [n] "+r"(triples)
      : [a] "r"(a.l), [b] "r"(b.l), [f] "r"(&byR8), [c] "r"(kConstants)
      : "memory", "cc", "xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5", "xmm6", "xmm7", "xmm8", "xmm9", "xmm10",
        "xmm11", "xmm12", "xmm13", "xmm14", "xmm15");
}

#undef P1305_SET
#undef P1305_MAC
#undef P1305_CARRY
#undef P1305_CARRY5
#undef P1305_LOAD
#undef P1305_GROUP

}  // namespace

AVX2_TARGET void Blocks(uint64_t* h, const uint64_t* r, const uint8_t* data, size_t blocks) {
  // r^1 .. r^4 and r^8: a is brought up by r^4 and joins b before the lanes'
  // own powers, so r^5 .. r^7 are not needed.
  Limbs pw[9];
  pw[1] = From64(r[0], r[1], 0);
  pw[2] = MultiplyScalar(pw[1], pw[1]);
  pw[3] = MultiplyScalar(pw[2], pw[1]);
  pw[4] = MultiplyScalar(pw[2], pw[2]);
  pw[8] = MultiplyScalar(pw[4], pw[4]);
  // Two accumulators side by side, so that one's multiply overlaps the
  // other's carries: a takes blocks 0..3 of every eight, b blocks 4..7.
  __m256i r8[5], r4[5], last[5];
  for (int n = 0; n < 5; ++n) {
    r8[n] = _mm256_set1_epi64x(int64_t(pw[8].l[n]));
    r4[n] = _mm256_set1_epi64x(int64_t(pw[4].l[n]));
    last[n] = _mm256_setr_epi64x(int64_t(pw[4 - kOrder[0]].l[n]), int64_t(pw[4 - kOrder[1]].l[n]),
                                 int64_t(pw[4 - kOrder[2]].l[n]), int64_t(pw[4 - kOrder[3]].l[n]));
  }
  alignas(32) Factor byR8 = MakeFactor(r8);

  // The running h joins block 0 of the first group (lane 0 of a).
  const Limbs h26 = From64(h[0], h[1], h[2]);
  alignas(32) Vec a = LoadGroup(data), b = LoadGroup(data + 64);
  for (int n = 0; n < 5; ++n) a.l[n] = _mm256_add_epi64(a.l[n], _mm256_setr_epi64x(int64_t(h26.l[n]), 0, 0, 0));
  // The pairs left over from whole triples first, then the triples.
  size_t g = 1;
  for (; (blocks / 8 - g) % 3 != 0; ++g) {
    a = MultiplyAdd(a, byR8, LoadGroup(data + 128 * g));
    b = MultiplyAdd(b, byR8, LoadGroup(data + 128 * g + 64));
  }
  if (g < blocks / 8) MultiplyAddTriples(a, b, byR8, data + 128 * g, (blocks / 8 - g) / 3);
  a = MultiplyAdd(MultiplyAdd(a, MakeFactor(r4), b), MakeFactor(last), Vec{});

  Limbs sum{};
  alignas(32) uint64_t lanes[4];
  for (int n = 0; n < 5; ++n) {
    _mm256_store_si256(reinterpret_cast<__m256i*>(lanes), a.l[n]);
    sum.l[n] = lanes[0] + lanes[1] + lanes[2] + lanes[3];
  }
  sum = Carry(sum);
  h[0] = sum.l[0] | (sum.l[1] << 26) | (sum.l[2] << 52);
  h[1] = (sum.l[2] >> 12) | (sum.l[3] << 14) | (sum.l[4] << 40);
  h[2] = sum.l[4] >> 24;
  SecureWipeObject(pw);
  SecureWipeObject(lanes);
  SecureWipeObject(sum);
  // The multiplier and both accumulators went through memory for the loop.
  SecureWipeObject(byR8);
  SecureWipeObject(a);
  SecureWipeObject(b);
}

}  // namespace tornell::poly1305avx2

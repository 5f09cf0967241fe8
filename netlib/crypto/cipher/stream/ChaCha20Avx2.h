#pragma once
// The eight-block AVX2 ChaCha20 kernel of the stream cipher. Callers check
// cpu::Has(cpu::path::kChaCha20Avx2) first.
#include <immintrin.h>

#include <cstddef>
#include <cstdint>

#include <tornell/core/secure/SecureWipe.h>

namespace tornell::chacha20avx2 {

// The twenty rounds in assembly, so that the sixteen state words stay in
// the sixteen registers but for two: a0-a3 in ymm0-3, b0-b3 in ymm4-7,
// d0-d3 in ymm12-15, two of the c words in ymm8-9 while the other two wait
// in the state array. ymm10-11 take turns as a rotation's scratch and as a
// byte-shuffle mask, reloaded once free: a mask in a register keeps its load
// off the chain. Quarter-rounds go two at a time, each step of one followed
// by the same step of the other, so each one's chain overlaps the other's and
// the port-5 shuffles of Intel cores are spread out. The compiler's own
// allocation spilled a dozen words every double round.
#define CHACHA_ADD(a, b) "vpaddd %%ymm" #b ", %%ymm" #a ", %%ymm" #a "\n\t"
#define CHACHA_XOR(d, a) "vpxor %%ymm" #a ", %%ymm" #d ", %%ymm" #d "\n\t"
#define CHACHA_SHUFFLE(d, mask) "vpshufb %%ymm" #mask ", %%ymm" #d ", %%ymm" #d "\n\t"
#define CHACHA_ROTL(b, left, right, t)                      \
  "vpslld $" #left ", %%ymm" #b ", %%ymm" #t "\n\t"         \
  "vpsrld $" #right ", %%ymm" #b ", %%ymm" #b "\n\t"        \
  "vpor %%ymm" #t ", %%ymm" #b ", %%ymm" #b "\n\t"
#define CHACHA_MASK(at, r) "vmovdqa " #at "(%[masks]), %%ymm" #r "\n\t"
// Enters and leaves with the rotate-16 mask in ymm11.
#define CHACHA_QR2(a0, b0, c0, d0, a1, b1, c1, d1)                                                          \
  CHACHA_ADD(a0, b0) CHACHA_XOR(d0, a0) CHACHA_SHUFFLE(d0, 11)                                              \
  CHACHA_ADD(a1, b1) CHACHA_XOR(d1, a1) CHACHA_SHUFFLE(d1, 11)                                              \
  CHACHA_ADD(c0, d0) CHACHA_XOR(b0, c0) CHACHA_ROTL(b0, 12, 20, 10) CHACHA_MASK(32, 10)                     \
  CHACHA_ADD(c1, d1) CHACHA_XOR(b1, c1) CHACHA_ROTL(b1, 12, 20, 11)                                         \
  CHACHA_ADD(a0, b0) CHACHA_XOR(d0, a0) CHACHA_SHUFFLE(d0, 10)                                              \
  CHACHA_ADD(a1, b1) CHACHA_XOR(d1, a1) CHACHA_SHUFFLE(d1, 10)                                              \
  CHACHA_ADD(c0, d0) CHACHA_XOR(b0, c0) CHACHA_ROTL(b0, 7, 25, 11) CHACHA_MASK(0, 11)                       \
  CHACHA_ADD(c1, d1) CHACHA_XOR(b1, c1) CHACHA_ROTL(b1, 7, 25, 10)
// Parks the c words in hand at the first two offsets, takes up the other two.
#define CHACHA_SWAP_C(out0, out1, in0, in1)                                                                 \
  "vmovdqa %%ymm8, " #out0 "(%[x])\n\t" "vmovdqa %%ymm9, " #out1 "(%[x])\n\t"                               \
  "vmovdqa " #in0 "(%[x]), %%ymm8\n\t" "vmovdqa " #in1 "(%[x]), %%ymm9\n\t"
// Columns (c0, c1 in hand, then c2, c3), then diagonals (c2, c3, then c0, c1).
#define CHACHA_DOUBLE_ROUND                                                                                 \
  CHACHA_QR2(0, 4, 8, 12, 1, 5, 9, 13) CHACHA_SWAP_C(256, 288, 320, 352)                                    \
  CHACHA_QR2(2, 6, 8, 14, 3, 7, 9, 15) CHACHA_QR2(0, 5, 8, 15, 1, 6, 9, 12)                                 \
  CHACHA_SWAP_C(320, 352, 256, 288) CHACHA_QR2(2, 7, 8, 13, 3, 4, 9, 14)
#define CHACHA_MOVE_ALL(Move)                                                                               \
  Move(0, 0) Move(32, 1) Move(64, 2) Move(96, 3) Move(128, 4) Move(160, 5) Move(192, 6) Move(224, 7)        \
  Move(256, 8) Move(288, 9) Move(384, 12) Move(416, 13) Move(448, 14) Move(480, 15)

// The rounds over the sixteen words of eight blocks in s (vector lane k
// works on block counter + k), with the words added back in: x gets the
// keystream words. s stays as it is; x also parks two c words in turn.
#define CHACHA_LOAD(at, r) "vmovdqa " #at "(%[s]), %%ymm" #r "\n\t"
#define CHACHA_ADD_STORE(at, r) \
  "vpaddd " #at "(%[s]), %%ymm" #r ", %%ymm" #r "\n\tvmovdqa %%ymm" #r ", " #at "(%[x])\n\t"
__attribute__((target("avx2"))) inline void Rounds(const __m256i* s, __m256i* x, const __m256i* masks) {
  int doubleRounds = 10;
  __asm__ volatile(CHACHA_MOVE_ALL(CHACHA_LOAD)
                   "vmovdqa 320(%[s]), %%ymm10\n\tvmovdqa %%ymm10, 320(%[x])\n\t"
                   "vmovdqa 352(%[s]), %%ymm11\n\tvmovdqa %%ymm11, 352(%[x])\n\t"
                   CHACHA_MASK(0, 11) "1:\n\t" CHACHA_DOUBLE_ROUND "dec %[n]\n\tjnz 1b\n\t"
                   CHACHA_MOVE_ALL(CHACHA_ADD_STORE)
                   "vmovdqa 320(%[x]), %%ymm10\n\t" CHACHA_ADD_STORE(320, 10)
                   "vmovdqa 352(%[x]), %%ymm11\n\t" CHACHA_ADD_STORE(352, 11)
                   : [n] "+r"(doubleRounds)
                   : [s] "r"(s), [x] "r"(x), [masks] "r"(masks)
                   : "memory", "cc", "xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5", "xmm6", "xmm7", "xmm8", "xmm9",
                     "xmm10", "xmm11", "xmm12", "xmm13", "xmm14", "xmm15");
}

#undef CHACHA_ADD
#undef CHACHA_XOR
#undef CHACHA_SHUFFLE
#undef CHACHA_MASK
#undef CHACHA_ROTL
#undef CHACHA_QR2
#undef CHACHA_SWAP_C
#undef CHACHA_DOUBLE_ROUND
#undef CHACHA_MOVE_ALL
#undef CHACHA_LOAD
#undef CHACHA_ADD_STORE

// Processes blocks * 64 bytes (blocks a multiple of 8) and advances word 12.
__attribute__((target("avx2"))) inline void EightBlocks(uint32_t* in, const uint8_t* src, uint8_t* dst,
                                                      size_t blocks) {
  const __m256i lanes = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
  // Byte shuffles that rotate each 32-bit word left by 16 and by 8.
  alignas(32) const __m256i masks[2] = {
      _mm256_setr_epi8(2, 3, 0, 1, 6, 7, 4, 5, 10, 11, 8, 9, 14, 15, 12, 13, 2, 3, 0, 1, 6, 7, 4, 5, 10, 11, 8, 9,
                       14, 15, 12, 13),
      _mm256_setr_epi8(3, 0, 1, 2, 7, 4, 5, 6, 11, 8, 9, 10, 15, 12, 13, 14, 3, 0, 1, 2, 7, 4, 5, 6, 11, 8, 9, 10,
                       15, 12, 13, 14)};
  // The state stays in memory across groups: only the counter word moves.
  alignas(32) __m256i s[16], x[16];
  for (int i = 0; i < 16; ++i) s[i] = _mm256_set1_epi32(int(in[i]));
  s[12] = _mm256_add_epi32(s[12], lanes);
  for (; blocks >= 8; blocks -= 8, src += 512, dst += 512) {
    Rounds(s, x, masks);
    s[12] = _mm256_add_epi32(s[12], _mm256_set1_epi32(8));
    // Transpose 16 words x 8 blocks into 8 blocks of 64 bytes.
    for (int half = 0; half < 2; ++half) {
      __m256i* v = x + 8 * half;
      __m256i t0 = _mm256_unpacklo_epi32(v[0], v[1]), t1 = _mm256_unpackhi_epi32(v[0], v[1]);
      __m256i t2 = _mm256_unpacklo_epi32(v[2], v[3]), t3 = _mm256_unpackhi_epi32(v[2], v[3]);
      __m256i t4 = _mm256_unpacklo_epi32(v[4], v[5]), t5 = _mm256_unpackhi_epi32(v[4], v[5]);
      __m256i t6 = _mm256_unpacklo_epi32(v[6], v[7]), t7 = _mm256_unpackhi_epi32(v[6], v[7]);
      __m256i u0 = _mm256_unpacklo_epi64(t0, t2), u1 = _mm256_unpackhi_epi64(t0, t2);
      __m256i u2 = _mm256_unpacklo_epi64(t1, t3), u3 = _mm256_unpackhi_epi64(t1, t3);
      __m256i u4 = _mm256_unpacklo_epi64(t4, t6), u5 = _mm256_unpackhi_epi64(t4, t6);
      __m256i u6 = _mm256_unpacklo_epi64(t5, t7), u7 = _mm256_unpackhi_epi64(t5, t7);
      // u0: words 0-3 of blocks 0 (low lane) and 4 (high lane), with words 4-7 in u4.
      __m256i out[8] = {
          _mm256_permute2x128_si256(u0, u4, 0x20), _mm256_permute2x128_si256(u1, u5, 0x20),
          _mm256_permute2x128_si256(u2, u6, 0x20), _mm256_permute2x128_si256(u3, u7, 0x20),
          _mm256_permute2x128_si256(u0, u4, 0x31), _mm256_permute2x128_si256(u1, u5, 0x31),
          _mm256_permute2x128_si256(u2, u6, 0x31), _mm256_permute2x128_si256(u3, u7, 0x31)};
      for (int b = 0; b < 8; ++b) {
        size_t off = size_t(b) * 64 + size_t(half) * 32;
        __m256i m = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + off));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + off), _mm256_xor_si256(m, out[b]));
      }
    }
    in[12] += 8;
  }
  SecureWipeObject(s);
  SecureWipeObject(x);
}

}  // namespace tornell::chacha20avx2

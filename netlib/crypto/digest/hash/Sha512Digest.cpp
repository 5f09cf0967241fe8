#include <tornell/crypto/digest/hash/Sha512Digest.h>

#include <tornell/core/base/Status.h>

#include <algorithm>
#include <bit>
#include <cstring>

#include <immintrin.h>

#include <tornell/crypto/digest/hash/DigestBytes.h>
#include <tornell/core/cpu/CpuFeatures.h>
#include <tornell/crypto/digest/hash/Sha2Steps.h>

namespace tornell {

using namespace digestbytes;

namespace {

constexpr uint64_t kK[80] = {
    0x428a2f98d728ae22, 0x7137449123ef65cd, 0xb5c0fbcfec4d3b2f, 0xe9b5dba58189dbbc, 0x3956c25bf348b538,
    0x59f111f1b605d019, 0x923f82a4af194f9b, 0xab1c5ed5da6d8118, 0xd807aa98a3030242, 0x12835b0145706fbe,
    0x243185be4ee4b28c, 0x550c7dc3d5ffb4e2, 0x72be5d74f27b896f, 0x80deb1fe3b1696b1, 0x9bdc06a725c71235,
    0xc19bf174cf692694, 0xe49b69c19ef14ad2, 0xefbe4786384f25e3, 0x0fc19dc68b8cd5b5, 0x240ca1cc77ac9c65,
    0x2de92c6f592b0275, 0x4a7484aa6ea6e483, 0x5cb0a9dcbd41fbd4, 0x76f988da831153b5, 0x983e5152ee66dfab,
    0xa831c66d2db43210, 0xb00327c898fb213f, 0xbf597fc7beef0ee4, 0xc6e00bf33da88fc2, 0xd5a79147930aa725,
    0x06ca6351e003826f, 0x142929670a0e6e70, 0x27b70a8546d22ffc, 0x2e1b21385c26c926, 0x4d2c6dfc5ac42aed,
    0x53380d139d95b3df, 0x650a73548baf63de, 0x766a0abb3c77b2a8, 0x81c2c92e47edaee6, 0x92722c851482353b,
    0xa2bfe8a14cf10364, 0xa81a664bbc423001, 0xc24b8b70d0f89791, 0xc76c51a30654be30, 0xd192e819d6ef5218,
    0xd69906245565a910, 0xf40e35855771202a, 0x106aa07032bbd1b8, 0x19a4c116b8d2d0c8, 0x1e376c085141ab53,
    0x2748774cdf8eeb99, 0x34b0bcb5e19b48a8, 0x391c0cb3c5c95a63, 0x4ed8aa4ae3418acb, 0x5b9cca4f7763e373,
    0x682e6ff3d6b2b8a3, 0x748f82ee5defb2fc, 0x78a5636f43172f60, 0x84c87814a1f0ab72, 0x8cc702081a6439ec,
    0x90befffa23631e28, 0xa4506cebde82bde9, 0xbef9a3f7b2c67915, 0xc67178f2e372532b, 0xca273eceea26619c,
    0xd186b8c721c0c207, 0xeada7dd6cde0eb1e, 0xf57d4f7fee6ed178, 0x06f067aa72176fba, 0x0a637dc5a2c898a6,
    0x113f9804bef90dae, 0x1b710b35131c471b, 0x28db77f523047d84, 0x32caab7b40c72493, 0x3c9ebe0a15c9bebc,
    0x431d67c49c100d4c, 0x4cc5d4becb3e42b6, 0x597f299cfc657e2a, 0x5fcb6fab3ad6faec, 0x6c44198c4a475817};

inline uint64_t BigSigma0(uint64_t x) { return std::rotr(x, 28) ^ std::rotr(x, 34) ^ std::rotr(x, 39); }
inline uint64_t BigSigma1(uint64_t x) { return std::rotr(x, 14) ^ std::rotr(x, 18) ^ std::rotr(x, 41); }
inline uint64_t SmallSigma0(uint64_t x) { return std::rotr(x, 1) ^ std::rotr(x, 8) ^ (x >> 7); }
inline uint64_t SmallSigma1(uint64_t x) { return std::rotr(x, 19) ^ std::rotr(x, 61) ^ (x >> 6); }

// One round, the roles of a..h passed in rotated order. Maj(a, b, c) is
// ((a ^ b) & (b ^ c)) ^ b, and this round's a ^ b is the next round's b ^ c.
inline void Round(uint64_t a, uint64_t b, uint64_t& d, uint64_t e, uint64_t f, uint64_t g,
                  uint64_t& h, uint64_t wk, uint64_t bc, uint64_t& ab) {
  uint64_t t1 = h + wk + BigSigma1(e) + (e & f) + (~e & g);
  ab = a ^ b;
  uint64_t t2 = BigSigma0(a) + ((ab & bc) ^ b);
  d += t1;
  h = t1 + t2;
}

// The eighty rounds over precomputed schedule-plus-constant words.
inline __attribute__((always_inline)) void Rounds(uint64_t st[8], const uint64_t* wk) {
  uint64_t a = st[0], b = st[1], c = st[2], d = st[3], e = st[4], f = st[5], g = st[6], h = st[7];
  uint64_t x = b ^ c, y = 0;
#pragma GCC unroll 10
  for (int t = 0; t < 80; t += 8) {
    Round(a, b, d, e, f, g, h, wk[t], x, y);
    Round(h, a, c, d, e, f, g, wk[t + 1], y, x);
    Round(g, h, b, c, d, e, f, wk[t + 2], x, y);
    Round(f, g, a, b, c, d, e, wk[t + 3], y, x);
    Round(e, f, h, a, b, c, d, wk[t + 4], x, y);
    Round(d, e, g, h, a, b, c, wk[t + 5], y, x);
    Round(c, d, f, g, h, a, b, wk[t + 6], x, y);
    Round(b, c, e, f, g, h, a, wk[t + 7], y, x);
  }
  st[0] += a;
  st[1] += b;
  st[2] += c;
  st[3] += d;
  st[4] += e;
  st[5] += f;
  st[6] += g;
  st[7] += h;
}

// Word t plus its round constant into wk[t * stride]. Each word stays in an
// integer register: paired in vector registers by the compiler, a pair would
// read word t - 15 half from each of two recent stores, which the store
// buffer cannot forward, and wait for both to reach the cache.
inline __attribute__((always_inline)) void Schedule(const unsigned char* p, uint64_t* wk, size_t stride) {
  uint64_t w[80];
  for (int t = 0; t < 16; ++t) {
    w[t] = LoadBe64(p + 8 * t);
    wk[t * stride] = w[t] + kK[t];
  }
  for (int t = 16; t < 80; ++t) {
    uint64_t v = w[t - 16] + SmallSigma0(w[t - 15]) + w[t - 7] + SmallSigma1(w[t - 2]);
    __asm__("" : "+r"(v));
    w[t] = v;
    wk[t * stride] = v + kK[t];
  }
}

void CompressPortable(uint64_t st[8], const unsigned char* p, size_t blocks) {
  for (; blocks > 0; --blocks, p += Sha512Digest::kBlockBytes) {
    uint64_t wk[80];
    Schedule(p, wk, 1);
    Rounds(st, wk);
  }
}

#define AVX2_INLINE inline __attribute__((always_inline, target("avx2,bmi,bmi2")))

// The vector path keeps four blocks' schedules side by side, lane j holding
// block j. Each word's entry holds wk (word plus round constant), the word
// itself and the round constant repeated, so that one pointer reaches all
// three.
struct ScheduleEntry {
  uint64_t wk[4];
  uint64_t w[4];
  uint64_t k[4];
};

AVX2_INLINE __m256i Load4(const uint64_t* q) { return _mm256_load_si256(reinterpret_cast<const __m256i*>(q)); }
AVX2_INLINE void Store4(uint64_t* q, __m256i v) { _mm256_store_si256(reinterpret_cast<__m256i*>(q), v); }

// Each 64-bit lane rotated right by eight bits, as one byte shuffle.
AVX2_INLINE __m256i RotateBytes8() {
  return _mm256_set_epi8(8, 15, 14, 13, 12, 11, 10, 9, 0, 7, 6, 5, 4, 3, 2, 1, 8, 15, 14, 13, 12, 11, 10, 9, 0, 7, 6,
                         5, 4, 3, 2, 1);
}

// Words t..t+3 of one block.
AVX2_INLINE __m256i LoadBe4(const unsigned char* block, int t) {
  const __m256i swap = _mm256_set_epi8(8, 9, 10, 11, 12, 13, 14, 15, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12,
                                       13, 14, 15, 0, 1, 2, 3, 4, 5, 6, 7);
  return _mm256_shuffle_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(block + 8 * t)), swap);
}

// The first sixteen words of four consecutive blocks, turned into lanes.
AVX2_INLINE void LoadWords(const unsigned char* p, ScheduleEntry* s) {
  for (int t = 0; t < 16; t += 4) {
    __m256i b0 = LoadBe4(p, t), b1 = LoadBe4(p + 128, t), b2 = LoadBe4(p + 256, t), b3 = LoadBe4(p + 384, t);
    __m256i even01 = _mm256_unpacklo_epi64(b0, b1), odd01 = _mm256_unpackhi_epi64(b0, b1);
    __m256i even23 = _mm256_unpacklo_epi64(b2, b3), odd23 = _mm256_unpackhi_epi64(b2, b3);
    __m256i v[4] = {_mm256_permute2x128_si256(even01, even23, 0x20), _mm256_permute2x128_si256(odd01, odd23, 0x20),
                    _mm256_permute2x128_si256(even01, even23, 0x31), _mm256_permute2x128_si256(odd01, odd23, 0x31)};
    for (int i = 0; i < 4; ++i) {
      Store4(s[t + i].w, v[i]);
      Store4(s[t + i].wk, _mm256_add_epi64(v[i], Load4(s[t + i].k)));
    }
  }
}

// Words 16 to 79 of four blocks. The shifted halves of each rotation share
// no bits, so xor joins them. The two latest words stay in registers: each
// word waits on the one two before it, and a round trip through memory
// would lengthen that chain.
AVX2_INLINE void ComputeWords(ScheduleEntry* s) {
  __m256i w2 = Load4(s[14].w), w1 = Load4(s[15].w);
  for (int t = 16; t < 80; ++t) {
    __m256i x1 = Load4(s[t - 15].w);
    __m256i sigma0 =
        _mm256_xor_si256(_mm256_xor_si256(_mm256_srli_epi64(x1, 1), _mm256_slli_epi64(x1, 63)),
                         _mm256_xor_si256(_mm256_shuffle_epi8(x1, RotateBytes8()), _mm256_srli_epi64(x1, 7)));
    __m256i sigma1 = _mm256_xor_si256(
        _mm256_xor_si256(_mm256_xor_si256(_mm256_srli_epi64(w2, 19), _mm256_slli_epi64(w2, 45)),
                         _mm256_xor_si256(_mm256_srli_epi64(w2, 61), _mm256_slli_epi64(w2, 3))),
        _mm256_srli_epi64(w2, 6));
    __m256i v = _mm256_add_epi64(_mm256_add_epi64(Load4(s[t - 16].w), sigma0),
                                 _mm256_add_epi64(Load4(s[t - 7].w), sigma1));
    Store4(s[t].w, v);
    Store4(s[t].wk, _mm256_add_epi64(v, Load4(s[t].k)));
    w2 = w1;
    w1 = v;
  }
}

// One round on BMI rotates, the roles of a..h and of the a ^ b and b ^ c
// registers named in rotated order; t comes in holding f and leaves holding
// the next round's f. Every term of T1 is summed into h, then h into d: the
// fewest integer operations, which bound the round more than the chain
// through e does. The new a is left short of Sigma0 of the old one, which
// waits in s0 and is added early in the next round, off that chain. Ch(e, f,
// g) is (e & f) + (~e & g), the two sharing no bits; Maj(a, b, c) is
// ((a ^ b) & (b ^ c)) ^ b, and this round's a ^ b is the next round's b ^ c.
#define SHA512_ROUND(A, B, D, E, F, G, H, AB, BC, OFFSET) \
  "add " #OFFSET "(%[wk]), %[" #H "]\n\t" \
  "and %[" #E "], %[t]\n\t" \
  "rorx $41, %[" #E "], %[s]\n\t" \
  "rorx $18, %[" #E "], %[" #AB "]\n\t" \
  "lea (%[" #A "],%[s0]), %[" #A "]\n\t" \
  "lea (%[" #H "],%[t]), %[" #H "]\n\t" \
  "andn %[" #G "], %[" #E "], %[t]\n\t" \
  "xor %[" #AB "], %[s]\n\t" \
  "rorx $14, %[" #E "], %[s0]\n\t" \
  "lea (%[" #H "],%[t]), %[" #H "]\n\t" \
  "xor %[s0], %[s]\n\t" \
  "mov %[" #A "], %[" #AB "]\n\t" \
  "rorx $39, %[" #A "], %[t]\n\t" \
  "lea (%[" #H "],%[s]), %[" #H "]\n\t" \
  "xor %[" #B "], %[" #AB "]\n\t" \
  "rorx $34, %[" #A "], %[s0]\n\t" \
  "rorx $28, %[" #A "], %[s]\n\t" \
  "lea (%[" #D "],%[" #H "]), %[" #D "]\n\t" \
  "and %[" #AB "], %[" #BC "]\n\t" \
  "xor %[t], %[s0]\n\t" \
  "xor %[" #B "], %[" #BC "]\n\t" \
  "xor %[s], %[s0]\n\t" \
  "lea (%[" #H "],%[" #BC "]), %[" #H "]\n\t" \
  "mov %[" #E "], %[t]\n\t"

// Word q + I of a schedule into register W, which comes in holding word
// q + I - 2, q loaded into s (offsets in bytes from entry q: wk 0, w 32, k
// 64, one entry 96). The shifted halves of each rotation share no bits, so
// xor joins them.
#define SHA512_STEP(I, W)                                \
  "mov %[q], %[s]\n\t"                                   \
  "vmovdqa 96*" #I "-1408(%[s]), %%ymm12\n\t"            \
  "vpsrlq $1, %%ymm12, %%ymm14\n\t"                      \
  "vpsllq $63, %%ymm12, %%ymm15\n\t"                     \
  "vpxor %%ymm15, %%ymm14, %%ymm14\n\t"                  \
  "vpsrlq $7, %%ymm12, %%ymm15\n\t"                      \
  "vpxor %%ymm15, %%ymm14, %%ymm14\n\t"                  \
  "vpshufb %[rotate8], %%ymm12, %%ymm15\n\t"             \
  "vpxor %%ymm15, %%ymm14, %%ymm14\n\t"                  \
  "vpsrlq $19, " W ", %%ymm15\n\t"                       \
  "vpsllq $45, " W ", %%ymm12\n\t"                       \
  "vpxor %%ymm12, %%ymm15, %%ymm15\n\t"                  \
  "vpsrlq $61, " W ", %%ymm12\n\t"                       \
  "vpxor %%ymm12, %%ymm15, %%ymm15\n\t"                  \
  "vpsllq $3, " W ", %%ymm12\n\t"                        \
  "vpxor %%ymm12, %%ymm15, %%ymm15\n\t"                  \
  "vpsrlq $6, " W ", %%ymm12\n\t"                        \
  "vpxor %%ymm12, %%ymm15, %%ymm15\n\t"                  \
  "vpaddq %%ymm15, %%ymm14, %%ymm14\n\t"                 \
  "vpaddq 96*" #I "-1504(%[s]), %%ymm14, %%ymm14\n\t"    \
  "vpaddq 96*" #I "-640(%[s]), %%ymm14, " W "\n\t"       \
  "vmovdqa " W ", 96*" #I "+32(%[s])\n\t"                \
  "vpaddq 96*" #I "+64(%[s]), " W ", %%ymm14\n\t"        \
  "vmovdqa %%ymm14, 96*" #I "(%[s])\n\t"

// Rounds 8*N to 8*N+7, round 8*N+i reading entry 8*N+i, with STEP0 after
// the third round and STEP1 after the seventh.
#define SHA512_ROUNDS8_WITH(N, STEP0, STEP1)                    \
  SHA512_ROUND(ra, rb, rd, re, rf, rg, rh, ab, bc, 768*N+96*0)  \
  SHA512_ROUND(rh, ra, rc, rd, re, rf, rg, bc, ab, 768*N+96*1)  \
  SHA512_ROUND(rg, rh, rb, rc, rd, re, rf, ab, bc, 768*N+96*2)  \
  STEP0                                                         \
  SHA512_ROUND(rf, rg, ra, rb, rc, rd, re, bc, ab, 768*N+96*3)  \
  SHA512_ROUND(re, rf, rh, ra, rb, rc, rd, ab, bc, 768*N+96*4)  \
  SHA512_ROUND(rd, re, rg, rh, ra, rb, rc, bc, ab, 768*N+96*5)  \
  SHA512_ROUND(rc, rd, rf, rg, rh, ra, rb, ab, bc, 768*N+96*6)  \
  STEP1                                                         \
  SHA512_ROUND(rb, rc, re, rf, rg, rh, ra, bc, ab, 768*N+96*7)

#define SHA512_ROUNDS8 SHA512_ROUNDS8_WITH(0, "", "")

// Rounds 0 to 15 with schedule words q to q + 3 one after every fourth
// round, from the third on; the even words pass through ymm10, the odd ones
// through ymm11.
#define SHA512_ROUNDS16_STEPS                                                    \
  SHA512_ROUNDS8_WITH(0, SHA512_STEP(0, "%%ymm10"), SHA512_STEP(1, "%%ymm11")) \
  SHA512_ROUNDS8_WITH(1, SHA512_STEP(2, "%%ymm10"), SHA512_STEP(3, "%%ymm11"))

// The eighty rounds as loops: unrolled, a block's rounds outgrow the
// decoded-instruction cache of many processors, whose decoders then bound
// the rounds. Passes of sixteen rounds, each computing four words of another
// group's schedule at q, run until wk reaches wkSteps; passes of eight
// rounds finish the block. The steps' first two words come in ymm10 and
// ymm11; t holds f as each round expects.
#define SHA512_ROUNDS                \
  "mov %[rf], %[t]\n\t"              \
  "cmp %[wkSteps], %[wk]\n\t"        \
  "je 2f\n\t"                        \
  "mov %[q], %[s]\n\t"               \
  "vmovdqa -160(%[s]), %%ymm10\n\t"  \
  "vmovdqa -64(%[s]), %%ymm11\n"     \
  "1:\n\t" SHA512_ROUNDS16_STEPS     \
  "addq $384, %[q]\n\t"              \
  "add $1536, %[wk]\n\t"             \
  "cmp %[wkSteps], %[wk]\n\t"        \
  "jne 1b\n"                         \
  "2:\n\t" SHA512_ROUNDS8            \
  "add $768, %[wk]\n\t"              \
  "cmp %[wkEnd], %[wk]\n\t"          \
  "jne 2b"

// The eighty rounds of one block (wk points at its lane of the group's first
// entry), computing on the way sixteen words of a schedule from q on unless
// q is null.
// Unchecked like its one caller: address-taken locals here would otherwise be
// marked out of scope on exit, in a frame that nothing clears.
__attribute__((no_sanitize("address"))) AVX2_INLINE void BlockRounds(uint64_t st[8], const uint64_t* wk,
                                                                     const ScheduleEntry* q) {
  uint64_t a = st[0], b = st[1], c = st[2], d = st[3], e = st[4], f = st[5], g = st[6], h = st[7];
  uint64_t bc = b ^ c, ab, s, t, s0 = 0;
  constexpr size_t kEntryWords = sizeof(ScheduleEntry) / sizeof(uint64_t);
  // q and the loops' ends on the stack, not in registers: the rounds take
  // every register there is.
  const uint64_t* wkSteps = q != nullptr ? wk + 64 * kEntryWords : wk;
  const uint64_t* wkEnd = wk + 80 * kEntryWords;
  asm(SHA512_ROUNDS
      : [ra] "+r"(a), [rb] "+r"(b), [rc] "+r"(c), [rd] "+r"(d), [re] "+r"(e), [rf] "+r"(f), [rg] "+r"(g),
        [rh] "+r"(h), [ab] "=&r"(ab), [bc] "+r"(bc), [s] "=&r"(s), [t] "=&r"(t), [s0] "+r"(s0), [wk] "+r"(wk),
        [q] "+m"(q)
      : [wkSteps] "m"(wkSteps), [wkEnd] "m"(wkEnd), [rotate8] "x"(RotateBytes8())
      : "cc", "memory", "xmm10", "xmm11", "xmm12", "xmm13", "xmm14", "xmm15");
  st[0] += a + s0;
  st[1] += b;
  st[2] += c;
  st[3] += d;
  st[4] += e;
  st[5] += f;
  st[6] += g;
  st[7] += h;
}
#undef SHA512_ROUND
#undef SHA512_STEP
#undef SHA512_ROUNDS8_WITH
#undef SHA512_ROUNDS8
#undef SHA512_ROUNDS16_STEPS
#undef SHA512_ROUNDS

// The blocks of one group, lanes 0..lanes-1, each computing sixteen words of
// the following group's schedule from next + 16 on (next null: there is
// none).
// Kept out of line, where the address checks stay out: the rounds take
// every register, and the checks would take one more.
__attribute__((noinline, target("avx2,bmi,bmi2"), no_sanitize("address"))) void GroupRounds(
    uint64_t st[8], const ScheduleEntry* current, size_t lanes, const ScheduleEntry* next) {
  for (size_t j = 0; j < lanes; ++j)
    BlockRounds(st, &current[0].wk[j], next != nullptr ? next + 16 + 16 * j : nullptr);
}

// The first sixteen words of a group of up to four blocks; a short group is
// read from a zero-filled copy, so that no read passes the caller's data.
AVX2_INLINE void LoadGroup(const unsigned char* p, size_t blocks, ScheduleEntry* s) {
  if (blocks >= 4) {
    LoadWords(p, s);
    return;
  }
  alignas(32) unsigned char copy[4 * Sha512Digest::kBlockBytes] = {};
  std::memcpy(copy, p, blocks * Sha512Digest::kBlockBytes);
  LoadWords(copy, s);
}

AVX2_INLINE void SetConstants(ScheduleEntry* s) {
  for (int t = 0; t < 80; ++t) Store4(s[t].k, _mm256_set1_epi64x(static_cast<long long>(kK[t])));
}

// Groups of four blocks side by side in the vector unit. Each group's
// schedule is computed between the scalar rounds of the group before, where
// the vector unit would idle; a short last group is read from a copy.
__attribute__((target("avx2,bmi,bmi2"))) void CompressAvx2(uint64_t st[8], const unsigned char* p,
                                                          size_t blocks) {
  if (blocks < 4) {
    // Too few for the vector schedule to pay: each block's schedule comes
    // from the integer unit, into the first lane of the entries the rounds
    // read.
    alignas(32) ScheduleEntry schedule[80];
    for (; blocks > 0; --blocks, p += Sha512Digest::kBlockBytes) {
      Schedule(p, &schedule[0].wk[0], sizeof(ScheduleEntry) / sizeof(uint64_t));
      GroupRounds(st, schedule, 1, nullptr);
    }
    return;
  }
  alignas(32) ScheduleEntry schedule[2][80];
  SetConstants(schedule[0]);
  if (blocks > 4) SetConstants(schedule[1]);
  LoadGroup(p, blocks, schedule[0]);
  ComputeWords(schedule[0]);
  for (int current = 0; blocks > 0; current ^= 1) {
    const size_t lanes = std::min<size_t>(blocks, 4);
    blocks -= lanes;
    p += lanes * Sha512Digest::kBlockBytes;
    ScheduleEntry* next = nullptr;
    if (blocks > 0) {
      next = schedule[current ^ 1];
      LoadGroup(p, blocks, next);
    }
    GroupRounds(st, schedule[current], lanes, next);
  }
}

}  // namespace

void Sha512Digest::Compress(uint64_t st[8], const unsigned char* data, size_t blocks) {
  if (cpu::Has(cpu::path::kSha512Avx2)) {
    CompressAvx2(st, data, blocks);
  } else {
    CompressPortable(st, data, blocks);
  }
}

void Sha512Digest::SetInitialValues(const uint64_t init[8]) {
  std::memcpy(state, init, sizeof state);
}

void Sha512Digest::Reset() {
  countHigh = countLow = 0;
  std::memset(buffer, 0, sizeof buffer);
  SetInitialValues(kInitialValues);
}

void Sha384Digest::Reset() {
  Sha512Digest::Reset();
  SetInitialValues(kInitialValues);
}

void Sha512_224Digest::Reset() {
  Sha512Digest::Reset();
  SetInitialValues(kInitialValues);
}

void Sha512_256Digest::Reset() {
  Sha512Digest::Reset();
  SetInitialValues(kInitialValues);
}

void Sha512Digest::Update(const char* data, int length) { UpdateSha2(*this, data, length); }

unsigned char* Sha512Digest::Final() { return FinishSha2(*this); }

unsigned char* Sha512_224Digest::Final() {
  unsigned char* out = Sha512Digest::Final();
  out[kDigestBytes] = 0;
  return out;
}

unsigned char* Sha512_256Digest::Final() {
  unsigned char* out = Sha512Digest::Final();
  out[kDigestBytes] = 0;
  return out;
}

int Sha512Digest::CopyFrom(const Sha512Digest& other) {
  Sha512Digest::operator=(other);
  return kStatusOk;
}

}  // namespace tornell

/*
 * Runs AES on x86 AES-NI, with VAES for wide CBC decryption. Schedules come in two layouts: native
 * 32-bit words, which are byte-swapped per word as they load, and a byte-ordered form, which loads
 * directly. SwapSchedule converts the first layout into the second, and the Expand routines write
 * the second straight from the key. Bulk paths keep all round keys in registers and run eight
 * independent blocks per loop to overlap instruction latency, then finish leftovers one block at a
 * time.
 */
#include <tornell/crypto/cipher/aes/AesHardware.h>

#include <tornell/crypto/cipher/block/BlockBytes.h>

#include <immintrin.h>

namespace tornell::aeshw {
namespace {

#define AESHW_TARGET __attribute__((target("aes,ssse3")))

AESHW_TARGET inline __m128i LoadKey(const uint32_t* w) {
  // _mm_set_epi8 lists bytes from high to low, so this mask reverses the four bytes within each
  // 32-bit word.
  const __m128i swap = _mm_set_epi8(12, 13, 14, 15, 8, 9, 10, 11, 4, 5, 6, 7, 0, 1, 2, 3);
  return _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(w)), swap);
}

AESHW_TARGET inline void LoadKeys(const uint32_t* rk, int rounds, __m128i* k) {
  // rounds + 1 round keys are loaded; with at most 14 rounds they fit the 15-entry arrays.
  for (int r = 0; r <= rounds; ++r) k[r] = LoadKey(rk + 4 * r);
}

AESHW_TARGET inline __m128i Load(const unsigned char* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

AESHW_TARGET inline void Store(unsigned char* p, __m128i v) {
  _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
}

// The pipelined loop, over round keys already in registers.
template <bool Decrypt>
AESHW_TARGET inline __m128i Round(__m128i b, __m128i k) {
  return Decrypt ? _mm_aesdec_si128(b, k) : _mm_aesenc_si128(b, k);
}

template <bool Decrypt>
AESHW_TARGET inline __m128i LastRound(__m128i b, __m128i k) {
  return Decrypt ? _mm_aesdeclast_si128(b, k) : _mm_aesenclast_si128(b, k);
}

template <bool Decrypt>
AESHW_TARGET inline void RunWithKeys(const __m128i* k, int rounds, const unsigned char* in,
                                     unsigned char* out, int blocks) {
  int i = 0;
  for (; i + 8 <= blocks; i += 8) {
    __m128i b[8];
    // All eight blocks are loaded before any store, so in and out may be the same buffer.
    for (int j = 0; j < 8; ++j) b[j] = _mm_xor_si128(Load(in + 16 * (i + j)), k[0]);
    for (int r = 1; r < rounds; ++r)
      for (int j = 0; j < 8; ++j) b[j] = Round<Decrypt>(b[j], k[r]);
    for (int j = 0; j < 8; ++j) Store(out + 16 * (i + j), LastRound<Decrypt>(b[j], k[rounds]));
  }
  for (; i < blocks; ++i) {
    __m128i b = _mm_xor_si128(Load(in + 16 * i), k[0]);
    for (int r = 1; r < rounds; ++r) b = Round<Decrypt>(b, k[r]);
    Store(out + 16 * i, LastRound<Decrypt>(b, k[rounds]));
  }
}

template <bool Decrypt>
AESHW_TARGET inline void RunSwapped(const unsigned char* rk, int rounds, const unsigned char* in,
                                    unsigned char* out, int blocks) {
  // A single block reads each round key straight from memory and skips filling the register array.
  if (blocks == 1) {
    __m128i b = _mm_xor_si128(Load(in), Load(rk));
    for (int r = 1; r < rounds; ++r) b = Round<Decrypt>(b, Load(rk + 16 * r));
    Store(out, LastRound<Decrypt>(b, Load(rk + 16 * rounds)));
    return;
  }
  __m128i k[15];
  for (int r = 0; r <= rounds; ++r) k[r] = Load(rk + 16 * r);
  RunWithKeys<Decrypt>(k, rounds, in, out, blocks);
}

}  // namespace

AESHW_TARGET uint32_t SubWord(uint32_t word) {
  // With four equal columns ShiftRows is the identity, so the last round
  // with a zero key is SubBytes alone.
  __m128i v = _mm_set1_epi32(static_cast<int>(word));
  // The result is read from lane 0 only.
  v = _mm_aesenclast_si128(v, _mm_setzero_si128());
  return static_cast<uint32_t>(_mm_cvtsi128_si32(v));
}

AESHW_TARGET void EncryptBlocks(const uint32_t* rk, int rounds, const unsigned char* in,
                                unsigned char* out, int blocks) {
  __m128i k[15];
  LoadKeys(rk, rounds, k);
  RunWithKeys<false>(k, rounds, in, out, blocks);
}

AESHW_TARGET void DecryptBlocks(const uint32_t* rk, int rounds, const unsigned char* in,
                                unsigned char* out, int blocks) {
  __m128i k[15];
  LoadKeys(rk, rounds, k);
  RunWithKeys<true>(k, rounds, in, out, blocks);
}

// For example, rounds 10 writes 44 words, 176 bytes, each word most significant byte first.
void SwapSchedule(const uint32_t* rk, int rounds, unsigned char* out) {
  for (int w = 0; w < 4 * (rounds + 1); ++w) blockbytes::StoreBe32(out + 4 * w, rk[w]);
}

namespace {

// w ^= w << 32 ^ w << 64 ^ w << 96: each word of a round key is the XOR of
// the words before it in the previous one.
AESHW_TARGET inline __m128i PrefixXor(__m128i w) {
  // After this step word i holds w[i] ^ w[i-1]. The 8-byte shift then adds w[i-2] ^ w[i-3],
  // completing the prefix.
  w = _mm_xor_si128(w, _mm_slli_si128(w, 4));
  return _mm_xor_si128(w, _mm_slli_si128(w, 8));
}

// The next four words from the previous four and the assist word broadcast
// from lane `Lane` of `assist`.
template <int Lane>
AESHW_TARGET inline __m128i NextWords(__m128i previous, __m128i assist) {
  // Lane * 0x55 repeats the lane index in all four selector fields: 3 gives 0xFF, 2 gives 0xAA and
  // 1 gives 0x55.
  return _mm_xor_si128(PrefixXor(previous), _mm_shuffle_epi32(assist, Lane * 0x55));
}

// The schedules below are written round key by round key to `out`; the
// words in flight stay in registers, so no copy of the schedule is left on
// the stack to wipe.
AESHW_TARGET void Expand128(const unsigned char* key, unsigned char* out) {
  // Eleven round keys, 176 bytes, are written for a 128-bit key.
  __m128i w = Load(key);
  Store(out, w);
#define AESHW_STEP128(i, rcon)                             \
  w = NextWords<3>(w, _mm_aeskeygenassist_si128(w, rcon)); \
  Store(out + 16 * (i), w)
  // The constants are the AES round constants, one per round key. NextWords<3> takes the rotated,
  // substituted and constant-XORed last word from lane 3.
  AESHW_STEP128(1, 0x01);
  AESHW_STEP128(2, 0x02);
  AESHW_STEP128(3, 0x04);
  AESHW_STEP128(4, 0x08);
  AESHW_STEP128(5, 0x10);
  AESHW_STEP128(6, 0x20);
  AESHW_STEP128(7, 0x40);
  AESHW_STEP128(8, 0x80);
  AESHW_STEP128(9, 0x1B);
  AESHW_STEP128(10, 0x36);
#undef AESHW_STEP128
}

// Six words per step: `a` holds words 0-3 of the step, `b` words 4-5 in its
// low half. The round keys straddle steps, so they are put together from
// the halves.
AESHW_TARGET inline void Step192(__m128i& a, __m128i& b, __m128i assist) {
  // Lane 1 of the assist comes from word 5 of the step, which is the low half of b.
  a = NextWords<1>(a, assist);
  const __m128i last = _mm_shuffle_epi32(a, 0xFF);
  // Lane 0 becomes w4 ^ w3' and lane 1 becomes w5 ^ w4 ^ w3', where w3' is the new word 3
  // broadcast from a. Only b's low half is used later.
  b = _mm_xor_si128(_mm_xor_si128(b, _mm_slli_si128(b, 4)), last);
}

// The low 64 bits of each input: words 4-5 of one step followed by words 0-1 of the next.
AESHW_TARGET inline __m128i LowHigh(__m128i low, __m128i high) { return _mm_unpacklo_epi64(low, high); }
// The high half of `high` followed by the low half of `low`: words 2-3 and 4-5 of the same step.
AESHW_TARGET inline __m128i HighLow(__m128i high, __m128i low) {
  return _mm_castpd_si128(_mm_shuffle_pd(_mm_castsi128_pd(high), _mm_castsi128_pd(low), 1));
}

AESHW_TARGET void Expand192(const unsigned char* key, unsigned char* out) {
  __m128i a = Load(key);
  // Only 8 bytes are loaded, so the upper half of b starts at zero.
  __m128i b = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(key + 16));
  Store(out, a);
  __m128i previousB = b;
#define AESHW_STEP192(rcon) Step192(a, b, _mm_aeskeygenassist_si128(b, rcon))
  // Two steps give twelve words: three round keys.
  AESHW_STEP192(0x01);
  // Round key 1 is words 4-5 of the key followed by words 0-1 of the first step.
  Store(out + 16 * 1, LowHigh(previousB, a));
  Store(out + 16 * 2, HighLow(a, b));
  AESHW_STEP192(0x02);
  Store(out + 16 * 3, a);
  previousB = b;
  AESHW_STEP192(0x04);
  Store(out + 16 * 4, LowHigh(previousB, a));
  Store(out + 16 * 5, HighLow(a, b));
  AESHW_STEP192(0x08);
  Store(out + 16 * 6, a);
  previousB = b;
  AESHW_STEP192(0x10);
  Store(out + 16 * 7, LowHigh(previousB, a));
  Store(out + 16 * 8, HighLow(a, b));
  AESHW_STEP192(0x20);
  Store(out + 16 * 9, a);
  previousB = b;
  AESHW_STEP192(0x40);
  Store(out + 16 * 10, LowHigh(previousB, a));
  Store(out + 16 * 11, HighLow(a, b));
  // The last step stores only `a`, bringing the total to 52 words, 13 round keys.
  AESHW_STEP192(0x80);
  Store(out + 16 * 12, a);
#undef AESHW_STEP192
}

// Fifteen round keys, 240 bytes, are written for a 256-bit key.
AESHW_TARGET void Expand256(const unsigned char* key, unsigned char* out) {
  __m128i even = Load(key);
  __m128i odd = Load(key + 16);
  Store(out, even);
  Store(out + 16, odd);
  // The second key of each pair takes SubWord alone: no rotation, no constant.
#define AESHW_STEP256(i, rcon)                                     \
  even = NextWords<3>(even, _mm_aeskeygenassist_si128(odd, rcon)); \
  Store(out + 16 * (i), even);                                     \
  odd = NextWords<2>(odd, _mm_aeskeygenassist_si128(even, 0));     \
  Store(out + 16 * ((i) + 1), odd)
  AESHW_STEP256(2, 0x01);
  AESHW_STEP256(4, 0x02);
  AESHW_STEP256(6, 0x04);
  AESHW_STEP256(8, 0x08);
  AESHW_STEP256(10, 0x10);
  AESHW_STEP256(12, 0x20);
  // Round key 14 ends the schedule, so no odd key follows it.
  even = NextWords<3>(even, _mm_aeskeygenassist_si128(odd, 0x40));
  Store(out + 16 * 14, even);
#undef AESHW_STEP256
}

}  // namespace

// The return value is the round count. For an unsupported size the result is 0 and nothing is
// written.
AESHW_TARGET int ExpandEncryptKeySwapped(const unsigned char* key, int keyBits, unsigned char* out) {
  switch (keyBits) {
    case 128: Expand128(key, out); return 10;
    case 192: Expand192(key, out); return 12;
    case 256: Expand256(key, out); return 14;
    default: return 0;
  }
}

AESHW_TARGET void EncryptBlocksSwapped(const unsigned char* rk, int rounds, const unsigned char* in,
                                       unsigned char* out, int blocks) {
  RunSwapped<false>(rk, rounds, in, out, blocks);
}

AESHW_TARGET void DecryptBlocksSwapped(const unsigned char* rk, int rounds, const unsigned char* in,
                                       unsigned char* out, int blocks) {
  RunSwapped<true>(rk, rounds, in, out, blocks);
}

AESHW_TARGET void DecryptCbcSwapped(const unsigned char* rk, int rounds, unsigned char* chain,
                                    const unsigned char* in, unsigned char* out, int blocks) {
  __m128i k[15];
  for (int r = 0; r <= rounds; ++r) k[r] = Load(rk + 16 * r);
  // previous always holds the ciphertext block before the one being decrypted.
  __m128i previous = Load(chain);
  int i = 0;
  for (; i + 8 <= blocks; i += 8) {
    // Every ciphertext block is read before any output is written.
    __m128i c[8], b[8];
    for (int j = 0; j < 8; ++j) c[j] = Load(in + 16 * (i + j));
    for (int j = 0; j < 8; ++j) b[j] = _mm_xor_si128(c[j], k[0]);
    for (int r = 1; r < rounds; ++r)
      for (int j = 0; j < 8; ++j) b[j] = _mm_aesdec_si128(b[j], k[r]);
    for (int j = 0; j < 8; ++j) b[j] = _mm_aesdeclast_si128(b[j], k[rounds]);
    // The first block of a group uses the carried chain value and each later one uses the
    // ciphertext before it.
    Store(out + 16 * i, _mm_xor_si128(b[0], previous));
    for (int j = 1; j < 8; ++j) Store(out + 16 * (i + j), _mm_xor_si128(b[j], c[j - 1]));
    previous = c[7];
  }
  for (; i < blocks; ++i) {
    __m128i c = Load(in + 16 * i);
    __m128i b = _mm_xor_si128(c, k[0]);
    for (int r = 1; r < rounds; ++r) b = _mm_aesdec_si128(b, k[r]);
    Store(out + 16 * i, _mm_xor_si128(_mm_aesdeclast_si128(b, k[rounds]), previous));
    previous = c;
  }
  // chain leaves as the last ciphertext block read, or unchanged when blocks is 0.
  Store(chain, previous);
}

__attribute__((target("aes,ssse3,avx,avx2,vaes"))) void DecryptCbcVaes256(const unsigned char* rk, int rounds,
                                                                          unsigned char* chain,
                                                                          const unsigned char* in,
                                                                          unsigned char* out, int blocks) {
  __m256i k[15];
  // Each round key is copied into both 128-bit halves so one instruction decrypts two blocks.
  for (int r = 0; r <= rounds; ++r) k[r] = _mm256_broadcastsi128_si256(Load(rk + 16 * r));
  __m128i previous = Load(chain);
  int i = 0;
  for (; i + 16 <= blocks; i += 16) {
    const unsigned char* c = in + 16 * i;
    // Register j holds blocks 2j and 2j+1; each is XORed with the block
    // before it, all read before any output is written.
    __m256i b[8], before[8];
    for (int j = 0; j < 8; ++j) b[j] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(c + 32 * j));
    // _mm256_set_m128i puts its first argument high. The low lane pairs block 0 with the chain
    // value and the high lane pairs block 1 with block 0.
    before[0] = _mm256_set_m128i(Load(c), previous);
    // This load starts 16 bytes before register j's pair, so it holds blocks 2j-1 and 2j.
    for (int j = 1; j < 8; ++j) before[j] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(c + 32 * j - 16));
    // Block 15 is read before any store, so it survives in-place decryption as the next chain
    // value.
    previous = Load(c + 16 * 15);
    for (int j = 0; j < 8; ++j) b[j] = _mm256_xor_si256(b[j], k[0]);
    for (int r = 1; r < rounds; ++r)
      for (int j = 0; j < 8; ++j) b[j] = _mm256_aesdec_epi128(b[j], k[r]);
    for (int j = 0; j < 8; ++j) {
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 16 * i + 32 * j),
                          _mm256_xor_si256(_mm256_aesdeclast_epi128(b[j], k[rounds]), before[j]));
    }
  }
  Store(chain, previous);
  // chain is stored first because the routine for the fewer than 16 leftover blocks reads it and
  // leaves it as the final ciphertext block.
  DecryptCbcSwapped(rk, rounds, chain, in + 16 * i, out + 16 * i, blocks - i);
}

}  // namespace tornell::aeshw

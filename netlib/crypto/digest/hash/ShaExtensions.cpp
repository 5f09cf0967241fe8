// The SHA-1 and SHA-256 compression functions on the SHA instructions.
#include <tornell/crypto/digest/hash/ShaExtensions.h>

#include <immintrin.h>

#include <tornell/crypto/digest/hash/Sha256Digest.h>

namespace tornell::digestcpu {

namespace {

// Enables the SHA and SSE4.1/SSSE3 intrinsics for these functions only; every caller must first
// check that the processor supports them.
#define SHA_TARGET __attribute__((target("sha,sse4.1,ssse3")))
// Helpers get the same target and are forced inline into the compression loops.
#define SHA_INLINE inline __attribute__((always_inline, target("sha,sse4.1,ssse3")))

// Four SHA-1 rounds: `prevAbcd` is the state before the previous four, from
// which the fifth working variable of these rounds is derived.
template <int Func>
SHA_INLINE void Sha1Quad(__m128i& abcd, __m128i& prevAbcd, __m128i msg) {
  // sha1nexte rotates A from four rounds back and adds it to the message words, giving the E this
  // quad starts from.
  __m128i e = _mm_sha1nexte_epu32(prevAbcd, msg);
  prevAbcd = abcd;
  // Func picks the round function and constant: 0 for rounds 0–19, 1 for 20–39, 2 for 40–59, 3 for
  // 60–79.
  abcd = _mm_sha1rnds4_epu32(abcd, e, Func);
}

// Next four schedule words from the previous sixteen (w0 oldest).
SHA_INLINE __m128i Sha1Schedule(__m128i w0, __m128i w1, __m128i w2, __m128i w3) {
  // msg1 and the xor combine W[t-16], W[t-14] and W[t-8]; msg2 then adds W[t-3] and applies the
  // one-bit rotate.
  return _mm_sha1msg2_epu32(_mm_xor_si128(_mm_sha1msg1_epu32(w0, w1), w2), w3);
}

// Gives W[t..t+3] = σ1(W[t-2]) + W[t-7] + σ0(W[t-15]) + W[t-16] from the last sixteen words, w0
// oldest.
SHA_INLINE __m128i Sha256Schedule(__m128i w0, __m128i w1, __m128i w2, __m128i w3) {
  // alignr supplies the W[t-7] words, which straddle w2 and w3.
  __m128i t = _mm_add_epi32(_mm_sha256msg1_epu32(w0, w1), _mm_alignr_epi8(w3, w2, 4));
  return _mm_sha256msg2_epu32(t, w3);
}

// Two SHA-256 rounds per instruction; `wk` holds four words plus constants.
SHA_INLINE void Sha256Quad(__m128i& abef, __m128i& cdgh, __m128i wk) {
  // Two rounds from the low words of wk; the new ABEF lands in cdgh because the old ABEF words
  // become the new C, D, G and H.
  cdgh = _mm_sha256rnds2_epu32(cdgh, abef, wk);
  // The high words of wk give two more rounds and put each half back under its own name, so one
  // call is four rounds.
  abef = _mm_sha256rnds2_epu32(abef, cdgh, _mm_shuffle_epi32(wk, 0x0E));
}

// Adds the round constants K[4q..4q+3] to this quad's schedule words.
SHA_INLINE __m128i Sha256Wk(__m128i w, int quad) {
  return _mm_add_epi32(w, _mm_loadu_si128(reinterpret_cast<const __m128i*>(Sha256Digest::kRoundConstants + 4 * quad)));
}

}  // namespace

SHA_TARGET void Sha1CompressShaNi(uint32_t state[5], const unsigned char* data, size_t blocks) {
  // SHA-1 message words are big-endian; this mask reorders the block's bytes into the form the
  // instructions take.
  const __m128i reverse = _mm_set_epi64x(0x0001020304050607LL, 0x08090a0b0c0d0e0fLL);
  __m128i abcd = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(state)), 0x1B);
  // E lives in the top lane, where the round instructions read it.
  __m128i e0 = _mm_set_epi32(static_cast<int>(state[4]), 0, 0, 0);

  for (; blocks > 0; --blocks, data += 64) {
    const __m128i* in = reinterpret_cast<const __m128i*>(data);
    __m128i w0 = _mm_shuffle_epi8(_mm_loadu_si128(in + 0), reverse);
    __m128i w1 = _mm_shuffle_epi8(_mm_loadu_si128(in + 1), reverse);
    __m128i w2 = _mm_shuffle_epi8(_mm_loadu_si128(in + 2), reverse);
    __m128i w3 = _mm_shuffle_epi8(_mm_loadu_si128(in + 3), reverse);
    // Kept for the feed-forward add after the 80 rounds.
    const __m128i savedAbcd = abcd;
    const __m128i savedE = e0;

    __m128i prev = abcd;
    // The first quad has no earlier state to derive E from, so the saved E is added to the message
    // words directly.
    abcd = _mm_sha1rnds4_epu32(abcd, _mm_add_epi32(e0, w0), 0);
    Sha1Quad<0>(abcd, prev, w1);
    Sha1Quad<0>(abcd, prev, w2);
    Sha1Quad<0>(abcd, prev, w3);
    // Each later quad first extends the schedule into its oldest slot; twenty quads of four rounds
    // make the 80 rounds.
    w0 = Sha1Schedule(w0, w1, w2, w3); Sha1Quad<0>(abcd, prev, w0);
    w1 = Sha1Schedule(w1, w2, w3, w0); Sha1Quad<1>(abcd, prev, w1);
    w2 = Sha1Schedule(w2, w3, w0, w1); Sha1Quad<1>(abcd, prev, w2);
    w3 = Sha1Schedule(w3, w0, w1, w2); Sha1Quad<1>(abcd, prev, w3);
    w0 = Sha1Schedule(w0, w1, w2, w3); Sha1Quad<1>(abcd, prev, w0);
    w1 = Sha1Schedule(w1, w2, w3, w0); Sha1Quad<1>(abcd, prev, w1);
    w2 = Sha1Schedule(w2, w3, w0, w1); Sha1Quad<2>(abcd, prev, w2);
    w3 = Sha1Schedule(w3, w0, w1, w2); Sha1Quad<2>(abcd, prev, w3);
    w0 = Sha1Schedule(w0, w1, w2, w3); Sha1Quad<2>(abcd, prev, w0);
    w1 = Sha1Schedule(w1, w2, w3, w0); Sha1Quad<2>(abcd, prev, w1);
    w2 = Sha1Schedule(w2, w3, w0, w1); Sha1Quad<2>(abcd, prev, w2);
    w3 = Sha1Schedule(w3, w0, w1, w2); Sha1Quad<3>(abcd, prev, w3);
    w0 = Sha1Schedule(w0, w1, w2, w3); Sha1Quad<3>(abcd, prev, w0);
    w1 = Sha1Schedule(w1, w2, w3, w0); Sha1Quad<3>(abcd, prev, w1);
    w2 = Sha1Schedule(w2, w3, w0, w1); Sha1Quad<3>(abcd, prev, w2);
    w3 = Sha1Schedule(w3, w0, w1, w2); Sha1Quad<3>(abcd, prev, w3);

    // One sha1nexte derives the final E from the last saved state and adds the block's starting E.
    e0 = _mm_sha1nexte_epu32(prev, savedE);
    abcd = _mm_add_epi32(abcd, savedAbcd);
  }

  _mm_storeu_si128(reinterpret_cast<__m128i*>(state), _mm_shuffle_epi32(abcd, 0x1B));
  state[4] = static_cast<uint32_t>(_mm_extract_epi32(e0, 3));
}

SHA_TARGET void Sha256CompressShaNi(uint32_t state[8], const unsigned char* data, size_t blocks) {
  const __m128i swapWords = _mm_set_epi64x(0x0c0d0e0f08090a0bLL, 0x0405060700010203LL);
  // The shuffles put the state words in the lane order that the alignr and blend below split into
  // the two pairs.
  __m128i dcba = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(state)), 0xB1);
  __m128i hgfe = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(state + 4)), 0x1B);
  // The instructions keep the state as the pairs ABEF and CDGH.
  __m128i abef = _mm_alignr_epi8(dcba, hgfe, 8);
  __m128i cdgh = _mm_blend_epi16(hgfe, dcba, 0xF0);

  for (; blocks > 0; --blocks, data += 64) {
    const __m128i* in = reinterpret_cast<const __m128i*>(data);
    __m128i w0 = _mm_shuffle_epi8(_mm_loadu_si128(in + 0), swapWords);
    __m128i w1 = _mm_shuffle_epi8(_mm_loadu_si128(in + 1), swapWords);
    __m128i w2 = _mm_shuffle_epi8(_mm_loadu_si128(in + 2), swapWords);
    __m128i w3 = _mm_shuffle_epi8(_mm_loadu_si128(in + 3), swapWords);
    const __m128i savedAbef = abef;
    const __m128i savedCdgh = cdgh;

    Sha256Quad(abef, cdgh, Sha256Wk(w0, 0));
    Sha256Quad(abef, cdgh, Sha256Wk(w1, 1));
    Sha256Quad(abef, cdgh, Sha256Wk(w2, 2));
    Sha256Quad(abef, cdgh, Sha256Wk(w3, 3));
    // Quads 4 to 15 extend the schedule first; sixteen quads of four rounds give the 64 rounds.
    for (int quad = 4; quad < 16; quad += 4) {
      w0 = Sha256Schedule(w0, w1, w2, w3); Sha256Quad(abef, cdgh, Sha256Wk(w0, quad));
      w1 = Sha256Schedule(w1, w2, w3, w0); Sha256Quad(abef, cdgh, Sha256Wk(w1, quad + 1));
      w2 = Sha256Schedule(w2, w3, w0, w1); Sha256Quad(abef, cdgh, Sha256Wk(w2, quad + 2));
      w3 = Sha256Schedule(w3, w0, w1, w2); Sha256Quad(abef, cdgh, Sha256Wk(w3, quad + 3));
    }

    // Feed-forward: the block's starting state is added back.
    abef = _mm_add_epi32(abef, savedAbef);
    cdgh = _mm_add_epi32(cdgh, savedCdgh);
  }

  // Undoes the ABEF/CDGH split, so state holds A to H in order again.
  __m128i feba = _mm_shuffle_epi32(abef, 0x1B);
  __m128i dchg = _mm_shuffle_epi32(cdgh, 0xB1);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(state), _mm_blend_epi16(feba, dchg, 0xF0));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(state + 4), _mm_alignr_epi8(dchg, feba, 8));
}

// One block into each of two states, the rounds of the two interleaved: a
// single block waits on the latency of each round instruction, two fill
// the gaps. HMAC keys its inner and outer states so.
SHA_TARGET void Sha256CompressPairShaNi(uint32_t first[8], const unsigned char* firstBlock, uint32_t second[8],
                                        const unsigned char* secondBlock) {
  const __m128i swapWords = _mm_set_epi64x(0x0c0d0e0f08090a0bLL, 0x0405060700010203LL);
  uint32_t* const states[2] = {first, second};
  const unsigned char* const blocks[2] = {firstBlock, secondBlock};
  __m128i abef[2], cdgh[2], w[2][4];
#pragma GCC unroll 2
  for (int l = 0; l < 2; ++l) {
    const __m128i dcba = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(states[l])), 0xB1);
    const __m128i hgfe = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(states[l] + 4)), 0x1B);
    abef[l] = _mm_alignr_epi8(dcba, hgfe, 8);
    cdgh[l] = _mm_blend_epi16(hgfe, dcba, 0xF0);
    const __m128i* in = reinterpret_cast<const __m128i*>(blocks[l]);
#pragma GCC unroll 4
    for (int i = 0; i < 4; ++i) w[l][i] = _mm_shuffle_epi8(_mm_loadu_si128(in + i), swapWords);
  }
  const __m128i savedAbef[2] = {abef[0], abef[1]};
  const __m128i savedCdgh[2] = {cdgh[0], cdgh[1]};
#pragma GCC unroll 16
  // Quad-major order: both states take each quad before either takes the next, so the two
  // independent chains overlap; i cycles through the four schedule slots.
  for (int quad = 0; quad < 16; ++quad) {
    const int i = quad & 3;
#pragma GCC unroll 2
    for (int l = 0; l < 2; ++l) {
      // From quad 4 on, slot i, the oldest, is replaced by the next four words.
      if (quad >= 4) w[l][i] = Sha256Schedule(w[l][i], w[l][(i + 1) & 3], w[l][(i + 2) & 3], w[l][(i + 3) & 3]);
      Sha256Quad(abef[l], cdgh[l], Sha256Wk(w[l][i], quad));
    }
  }
#pragma GCC unroll 2
  for (int l = 0; l < 2; ++l) {
    const __m128i feba = _mm_shuffle_epi32(_mm_add_epi32(abef[l], savedAbef[l]), 0x1B);
    const __m128i dchg = _mm_shuffle_epi32(_mm_add_epi32(cdgh[l], savedCdgh[l]), 0xB1);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(states[l]), _mm_blend_epi16(feba, dchg, 0xF0));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(states[l] + 4), _mm_alignr_epi8(dchg, feba, 8));
  }
}

}  // namespace tornell::digestcpu

/*
 * Computes SHA-1 over data given in pieces. Update adds the length to a 64-bit bit count held as
 * two 32-bit words, then passes the bytes to FeedBlocks with the buffer, the offset into it and a
 * callback that compresses whole 64-byte blocks. Compress runs the SHA extension code when
 * cpu::Has reports it, and otherwise runs CompressOne block by block. Final pads the buffered
 * tail, appends the bit count big-endian, compresses, and writes the five state words out as the
 * digest. The computed flag lets a repeated Final reuse the state, and failed makes Update and
 * Final refuse until Reset.
 */
#include <tornell/crypto/digest/hash/Sha1Digest.h>

#include <tornell/core/base/Status.h>

#include <bit>
#include <cstring>

#include <tornell/crypto/digest/hash/BlockFeeder.h>
#include <tornell/crypto/digest/hash/DigestBytes.h>
#include <tornell/core/cpu/CpuFeatures.h>
#include <tornell/crypto/digest/hash/ShaExtensions.h>

namespace tornell {

using namespace digestbytes;

namespace {

// The schedule lives in a ring of sixteen words, expanded as the rounds go.
inline uint32_t Expand(uint32_t w[16], int t) {
  // Word t is rotl1(w[t-3] ^ w[t-8] ^ w[t-14] ^ w[t-16]), and modulo 16 those indices are t+13,
  // t+8, t+2 and t. Word t therefore overwrites word t-16, which no later word reads. For example,
  // t=20 reads slots 1, 12, 6 and 4 and writes slot 4.
  uint32_t v = std::rotl(w[(t + 13) & 15] ^ w[(t + 8) & 15] ^ w[(t + 2) & 15] ^ w[t & 15], 1);
  w[t & 15] = v;
  return v;
}

// Only e and b are written: e becomes the next round's a by adding rotl(a,5)+f+k+w to the old e,
// and b is rotated by 30. The other roles move only through the caller's argument order.
inline void Round(uint32_t a, uint32_t& b, uint32_t& e, uint32_t f, uint32_t k, uint32_t w) {
  e += std::rotl(a, 5) + f + k + w;
  b = std::rotl(b, 30);
}

void CompressOne(uint32_t st[5], const unsigned char* p) {
  uint32_t w[16];
  for (int i = 0; i < 16; ++i) w[i] = LoadBe32(p + 4 * i);
  uint32_t a = st[0], b = st[1], c = st[2], d = st[3], e = st[4];

  // Five rounds per pass rotate the roles of a..e back into place.
#pragma GCC unroll 4
  for (int t = 0; t < 20; t += 5) {
    // Rounds 0 to 15 read the loaded words unchanged, and later rounds expand the ring in place.
    // In this loop the switch happens in the pass at t=15, where word(t+1) is word 16.
    auto word = [&](int i) { return i < 16 ? w[i] : Expand(w, i); };
    // For rounds 0 to 19, Ch(b,c,d) is written as d ^ (b & (c ^ d)), which gives the same bits
    // without a NOT.
    Round(a, b, e, d ^ (b & (c ^ d)), 0x5a827999, word(t));
    Round(e, a, d, c ^ (a & (b ^ c)), 0x5a827999, word(t + 1));
    Round(d, e, c, b ^ (e & (a ^ b)), 0x5a827999, word(t + 2));
    Round(c, d, b, a ^ (d & (e ^ a)), 0x5a827999, word(t + 3));
    Round(b, c, a, e ^ (c & (d ^ e)), 0x5a827999, word(t + 4));
  }
#pragma GCC unroll 4
  for (int t = 20; t < 40; t += 5) {
    Round(a, b, e, b ^ c ^ d, 0x6ed9eba1, Expand(w, t));
    Round(e, a, d, a ^ b ^ c, 0x6ed9eba1, Expand(w, t + 1));
    Round(d, e, c, e ^ a ^ b, 0x6ed9eba1, Expand(w, t + 2));
    Round(c, d, b, d ^ e ^ a, 0x6ed9eba1, Expand(w, t + 3));
    Round(b, c, a, c ^ d ^ e, 0x6ed9eba1, Expand(w, t + 4));
  }
#pragma GCC unroll 4
  for (int t = 40; t < 60; t += 5) {
    // Maj(b,c,d) is written as (b & c) | (d & (b | c)).
    Round(a, b, e, (b & c) | (d & (b | c)), 0x8f1bbcdc, Expand(w, t));
    Round(e, a, d, (a & b) | (c & (a | b)), 0x8f1bbcdc, Expand(w, t + 1));
    Round(d, e, c, (e & a) | (b & (e | a)), 0x8f1bbcdc, Expand(w, t + 2));
    Round(c, d, b, (d & e) | (a & (d | e)), 0x8f1bbcdc, Expand(w, t + 3));
    Round(b, c, a, (c & d) | (e & (c | d)), 0x8f1bbcdc, Expand(w, t + 4));
  }
#pragma GCC unroll 4
  for (int t = 60; t < 80; t += 5) {
    Round(a, b, e, b ^ c ^ d, 0xca62c1d6, Expand(w, t));
    Round(e, a, d, a ^ b ^ c, 0xca62c1d6, Expand(w, t + 1));
    Round(d, e, c, e ^ a ^ b, 0xca62c1d6, Expand(w, t + 2));
    Round(c, d, b, d ^ e ^ a, 0xca62c1d6, Expand(w, t + 3));
    Round(b, c, a, c ^ d ^ e, 0xca62c1d6, Expand(w, t + 4));
  }

  // The working values are added to the state rather than replacing it, and the sum is the
  // chaining value for the next block.
  st[0] += a;
  st[1] += b;
  st[2] += c;
  st[3] += d;
  st[4] += e;
}

}  // namespace

void Sha1Digest::CompressPortable(uint32_t st[5], const unsigned char* data, size_t blocks) {
  for (; blocks > 0; --blocks, data += kBlockBytes) CompressOne(st, data);
}

void Sha1Digest::Compress(uint32_t st[5], const unsigned char* data, size_t blocks) {
  if (cpu::Has(cpu::path::kShaNi)) {
    digestcpu::Sha1CompressShaNi(st, data, blocks);
  } else {
    CompressPortable(st, data, blocks);
  }
}

int Sha1Digest::Reset() {
  countLow = countHigh = 0;
  std::memcpy(state, kInitialValues, sizeof state);
  computed = 0;
  failed = 0;
  return kStatusOk;
}

int Sha1Digest::Update(const char* data, int length) {
  if (length == 0) return kStatusOk;
  // A zero length has already returned success above, before failed is checked.
  if (failed || length < 0 || data == nullptr) return kNothingAbsorbed;
  uint32_t n = static_cast<uint32_t>(length);
  // This is the byte offset into the buffer, the byte count modulo 64, taken before the count
  // grows.
  size_t index = (countLow >> 3) & 63;
  // The shift drops the top three bits of n, and n >> 29 adds them to the high word. For example,
  // n = 2^29 gives bits = 0, and countHigh grows by 1.
  uint32_t bits = n << 3;
  countLow += bits;
  // A wrapped low word carries into the high word, and a high word that wraps to 0 means more than
  // 2^64 - 1 bits.
  if (countLow < bits && ++countHigh == 0) failed = 1;
  uint32_t high = countHigh + (n >> 29);
  if (high < countHigh) failed = 1;
  countHigh = high;
  if (failed) return kNothingAbsorbed;
  FeedBlocks(buffer, index, kBlockBytes, Bytes(data), n,
             [this](const unsigned char* p, size_t k) { Compress(state, p, k); });
  return kStatusOk;
}

unsigned char* Sha1Digest::Final() {
  if (failed) return nullptr;
  if (!computed) {
    size_t index = (countLow >> 3) & 63;
    // The 0x80 byte always fits, because index is at most 63.
    buffer[index++] = 0x80;
    // Past 56 there is no room for the 8-byte length, so the padding takes another block. With 55
    // bytes buffered, index becomes 56 and one block suffices; with 56 bytes, index becomes 57 and
    // two blocks are needed.
    if (index > 56) {
      std::memset(buffer + index, 0, kBlockBytes - index);
      Compress(state, buffer, 1);
      index = 0;
    }
    std::memset(buffer + index, 0, 56 - index);
    StoreBe32(buffer + 56, countHigh);
    StoreBe32(buffer + 60, countLow);
    Compress(state, buffer, 1);
    // The buffer and the counts are wiped, but the state is kept so that the next Final can write
    // the same digest again.
    std::memset(buffer, 0, sizeof buffer);
    countLow = countHigh = 0;
    computed = 1;
  }
  for (int i = 0; i < 5; ++i) StoreBe32(digest + 4 * i, state[i]);
  digest[kDigestBytes] = 0;
  return digest;
}

int Sha1Digest::CopyFrom(const Sha1Digest& other) {
  *this = other;
  return kStatusOk;
}

}  // namespace tornell

/*
 * Computes SHA-256 and SHA-224. CompressOne runs 64 rounds over a 16-word ring schedule, and
 * Compress and CompressPair switch to SHA extension code when cpu::Has reports it. Update and
 * Final delegate to UpdateSha2 and FinishSha2, which count bits, feed blocks to Compress and pad.
 * Sha224Digest differs only in the initial values its Reset loads after the base Reset.
 */
#include <tornell/crypto/digest/hash/Sha256Digest.h>

#include <tornell/core/base/Status.h>

#include <bit>
#include <cstring>

#include <tornell/crypto/digest/hash/DigestBytes.h>
#include <tornell/core/cpu/CpuFeatures.h>
#include <tornell/crypto/digest/hash/ShaExtensions.h>
#include <tornell/crypto/digest/hash/Sha2Steps.h>

namespace tornell {

using namespace digestbytes;

namespace {

inline uint32_t BigSigma0(uint32_t x) { return std::rotr(x, 2) ^ std::rotr(x, 13) ^ std::rotr(x, 22); }
inline uint32_t BigSigma1(uint32_t x) { return std::rotr(x, 6) ^ std::rotr(x, 11) ^ std::rotr(x, 25); }
inline uint32_t SmallSigma0(uint32_t x) { return std::rotr(x, 7) ^ std::rotr(x, 18) ^ (x >> 3); }
inline uint32_t SmallSigma1(uint32_t x) { return std::rotr(x, 17) ^ std::rotr(x, 19) ^ (x >> 10); }

inline uint32_t Expand(uint32_t w[16], int t) {
  // Word t is w[t-16] + s0(w[t-15]) + w[t-7] + s1(w[t-2]); modulo 16 those indices are t, t+1, t+9
  // and t+14. For example, t=16 reads slots 0, 1, 9 and 14, and the result replaces slot 0.
  uint32_t v = w[t & 15] + SmallSigma0(w[(t + 1) & 15]) + w[(t + 9) & 15] + SmallSigma1(w[(t + 14) & 15]);
  w[t & 15] = v;
  return v;
}

// One round with the roles of a..h passed in rotated order.
inline void Round(uint32_t a, uint32_t b, uint32_t c, uint32_t& d, uint32_t e, uint32_t f,
                  uint32_t g, uint32_t& h, uint32_t kw) {
  // Only d and h are written: h becomes the next round's a and d the next round's e. Ch is written
  // as g ^ (e & (f ^ g)) and Maj as (a & b) | (c & (a | b)).
  uint32_t t1 = h + BigSigma1(e) + (g ^ (e & (f ^ g))) + kw;
  uint32_t t2 = BigSigma0(a) + ((a & b) | (c & (a | b)));
  d += t1;
  h = t1 + t2;
}

void CompressOne(uint32_t st[8], const unsigned char* p) {
  uint32_t w[16];
  for (int i = 0; i < 16; ++i) w[i] = LoadBe32(p + 4 * i);
  uint32_t a = st[0], b = st[1], c = st[2], d = st[3], e = st[4], f = st[5], g = st[6], h = st[7];

#pragma GCC unroll 8
  for (int t = 0; t < 64; t += 8) {
    auto word = [&](int i) { return i < 16 ? w[i] : Expand(w, i); };
    // Each call shifts the role list one place, so after eight calls every variable is back in its
    // role. The round constant and the word are summed before the call.
    Round(a, b, c, d, e, f, g, h, Sha256Digest::kRoundConstants[t] + word(t));
    Round(h, a, b, c, d, e, f, g, Sha256Digest::kRoundConstants[t + 1] + word(t + 1));
    Round(g, h, a, b, c, d, e, f, Sha256Digest::kRoundConstants[t + 2] + word(t + 2));
    Round(f, g, h, a, b, c, d, e, Sha256Digest::kRoundConstants[t + 3] + word(t + 3));
    Round(e, f, g, h, a, b, c, d, Sha256Digest::kRoundConstants[t + 4] + word(t + 4));
    Round(d, e, f, g, h, a, b, c, Sha256Digest::kRoundConstants[t + 5] + word(t + 5));
    Round(c, d, e, f, g, h, a, b, Sha256Digest::kRoundConstants[t + 6] + word(t + 6));
    Round(b, c, d, e, f, g, h, a, Sha256Digest::kRoundConstants[t + 7] + word(t + 7));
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

}  // namespace

void Sha256Digest::CompressPortable(uint32_t st[8], const unsigned char* data, size_t blocks) {
  for (; blocks > 0; --blocks, data += kBlockBytes) CompressOne(st, data);
}

void Sha256Digest::Compress(uint32_t st[8], const unsigned char* data, size_t blocks) {
  if (cpu::Has(cpu::path::kShaNi)) {
    digestcpu::Sha256CompressShaNi(st, data, blocks);
  } else {
    CompressPortable(st, data, blocks);
  }
}

void Sha256Digest::CompressPair(uint32_t first[8], const unsigned char* firstBlock, uint32_t second[8],
                                const unsigned char* secondBlock) {
  if (cpu::Has(cpu::path::kShaNi)) {
    digestcpu::Sha256CompressPairShaNi(first, firstBlock, second, secondBlock);
  } else {
    // Without the extensions, the two blocks are compressed one after the other, which gives the
    // same two states.
    CompressOne(first, firstBlock);
    CompressOne(second, secondBlock);
  }
}

void Sha256Digest::Reset() {
  countHigh = countLow = 0;
  // Reset also zeroes the buffer, which Final wipes as well.
  std::memset(buffer, 0, sizeof buffer);
  std::memcpy(state, kInitialValues, sizeof state);
}

void Sha224Digest::Reset() {
  Sha256Digest::Reset();
  // Inside Sha256Digest::Reset, kInitialValues names the SHA-256 table. Here it names
  // Sha224Digest's table, which overwrites the SHA-256 values just loaded.
  std::memcpy(state, kInitialValues, sizeof state);
}

void Sha256Digest::Update(const char* data, int length) { UpdateSha2(*this, data, length); }

unsigned char* Sha256Digest::Final() { return FinishSha2(*this); }

int Sha256Digest::CopyFrom(const Sha256Digest& other) {
  // The qualified assignment copies only the Sha256Digest members and leaves this object's dynamic
  // type, and so its Reset, as it was.
  Sha256Digest::operator=(other);
  return kStatusOk;
}

}  // namespace tornell

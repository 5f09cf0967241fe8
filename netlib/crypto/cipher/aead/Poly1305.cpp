#include <tornell/crypto/cipher/aead/Poly1305.h>

#include <cstring>

#include <tornell/core/base/Status.h>
#include <tornell/core/cpu/CpuFeatures.h>
#include <tornell/core/secure/ConstantTime.h>
#include <tornell/core/secure/SecureWipe.h>
#include <tornell/crypto/cipher/aead/Poly1305Avx2.h>
#include <tornell/crypto/cipher/aead/Poly1305Ifma.h>

namespace tornell {

namespace {

using u128 = unsigned __int128;

inline uint64_t Load64(const uint8_t* p) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

inline void Store64(uint8_t* p, uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = uint8_t(v >> (8 * i));
}

// The accumulator and key in registers while blocks are absorbed.
struct Limbs {
  uint64_t h0, h1, h2, r0, r1, s1;
};

// h = (h + m + pad * 2^128) * r, partially reduced modulo 2^130 - 5.
void Step(Limbs& p, const uint8_t* m, uint64_t pad) {
  uint64_t m0, m1;
  __builtin_memcpy(&m0, m, 8);  // little-endian host
  __builtin_memcpy(&m1, m + 8, 8);
  u128 t = u128(p.h0) + m0;
  uint64_t h0 = uint64_t(t);
  t = u128(p.h1) + m1 + uint64_t(t >> 64);
  uint64_t h1 = uint64_t(t);
  uint64_t h2 = p.h2 + uint64_t(t >> 64) + pad;

  // r1 is a multiple of 4, so r1 * 2^128 = (r1 / 4) * 2^130 = 5 * r1 / 4 modulo the prime (s1).
  u128 d0 = u128(h0) * p.r0 + u128(h1) * p.s1;
  u128 d1 = u128(h0) * p.r1 + u128(h1) * p.r0 + u128(h2) * p.s1;
  h2 = h2 * p.r0;
  h0 = uint64_t(d0);
  d1 += uint64_t(d0 >> 64);
  h1 = uint64_t(d1);
  h2 += uint64_t(d1 >> 64);

  // Fold the bits above 2^130 back in (times 5).
  uint64_t c = (h2 >> 2) + (h2 & ~uint64_t(3));
  h2 &= 3;
  h0 += c;
  c = uint64_t(h0 < c);
  h1 += c;
  c = uint64_t(h1 < c);
  p.h0 = h0;
  p.h1 = h1;
  p.h2 = h2 + c;
}

}  // namespace

void Poly1305::Reset() {
  buffered = 0;
  SecureWipeObject(partial);
  SecureWipeObject(s);
  SecureWipeObject(r);
  SecureWipeObject(h);
}

int Poly1305::SetKey(const uint8_t* key) {
  r[0] = Load64(key) & 0x0FFFFFFC0FFFFFFFull;
  r[1] = Load64(key + 8) & 0x0FFFFFFC0FFFFFFCull;
  s[0] = Load64(key + 16);
  s[1] = Load64(key + 24);
  return kStatusOk;
}

void Poly1305::Blocks(const uint8_t* data, size_t blocks, uint64_t padBit) {
  // The vector paths take whole groups of eight; the scalar steps the rest.
  size_t wide = blocks & ~size_t(7);
  if (blocks >= 16 && padBit == 1 && cpu::Has(cpu::path::kPoly1305Ifma)) {
    poly1305ifma::Blocks(h, r, data, wide);
  } else if (blocks >= 32 && padBit == 1 && cpu::Has(cpu::path::kPoly1305Avx2)) {
    // Below 32 blocks the scalar steps cost less than raising r to its powers.
    poly1305avx2::Blocks(h, r, data, wide);
  } else {
    wide = 0;
  }
  data += wide * 16;
  blocks -= wide;
  Limbs p{h[0], h[1], h[2], r[0], r[1], r[1] + (r[1] >> 2)};
  for (; blocks > 0; --blocks, data += 16) Step(p, data, padBit);
  h[0] = p.h0;
  h[1] = p.h1;
  h[2] = p.h2;
}

int Poly1305::Update(const uint8_t* data, size_t length) {
  if (length == 0) return kStatusOk;
  if (buffered > 0) {
    size_t take = 16 - buffered;
    if (take > length) take = length;
    std::memcpy(partial + buffered, data, take);
    buffered += uint32_t(take);
    data += take;
    length -= take;
    if (buffered < 16) return kStatusOk;
    Blocks(partial, 1, 1);
    buffered = 0;
  }
  size_t blocks = length / 16;
  if (blocks > 0) Blocks(data, blocks, 1);
  data += blocks * 16;
  length -= blocks * 16;
  if (length > 0) {
    std::memcpy(partial, data, length);
    buffered = uint32_t(length);
  }
  return kStatusOk;
}

const uint8_t* Poly1305::Finish() {
  if (buffered > 0) {
    partial[buffered] = 1;
    std::memset(partial + buffered + 1, 0, 15 - buffered);
    Blocks(partial, 1, 0);
  }
  // h mod (2^130 - 5): take h + 5 - 2^130 when it does not go negative, chosen by mask.
  uint64_t h0 = h[0], h1 = h[1], h2 = h[2];
  u128 t = u128(h0) + 5;
  uint64_t g0 = uint64_t(t);
  t = u128(h1) + (t >> 64);
  uint64_t g1 = uint64_t(t);
  uint64_t g2 = h2 + uint64_t(t >> 64);
  const uint64_t mask = ct::IsNonZero<uint64_t>(g2 >> 2);  // all ones when h + 5 >= 2^130
  h0 = ct::Select(mask, g0, h0);
  h1 = ct::Select(mask, g1, h1);

  t = u128(h0) + s[0];
  h0 = uint64_t(t);
  h1 = h1 + s[1] + uint64_t(t >> 64);
  Store64(tag, h0);
  Store64(tag + 8, h1);
  Reset();
  return tag;
}

}  // namespace tornell

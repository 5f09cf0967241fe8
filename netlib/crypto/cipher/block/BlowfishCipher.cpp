/*
 * Implements Blowfish on 64-bit blocks, plus a bcrypt-style hash built on the same state. The
 * object owns four heap S-boxes and an 18-word P array. SetKey and BcryptHash both reset these
 * from the initial tables, then mix them through ExpandState. That pass encrypts a running pair of
 * words and writes each result back into P and then into the S-boxes. EncryptBlock, DecryptBlock
 * and Encipher all share the unrolled Rounds template, which reads P in reverse order to decrypt.
 */
#include <tornell/crypto/cipher/block/BlowfishCipher.h>

#include <tornell/core/secure/SecureWipe.h>

#include <tornell/core/base/Status.h>

#include <tornell/core/text/ByteString.h>
#include <tornell/crypto/cipher/block/BlockBytes.h>
#include <tornell/crypto/cipher/block/BlowfishTables.h>

#include <cstring>
#include <new>

namespace tornell {
namespace {

using blockbytes::LoadBe32;


// Bytes consumed as a cyclic stream of big-endian words.
struct WordStream {
  const unsigned char* data;
  int length;
  int cursor = 0;
  // Each call packs the next four bytes high-first and wraps to the start at the end. With a
  // 3-byte input a b c, the calls give abca, bcab, cabc. A length of zero never wraps.
  uint32_t Next() {
    uint32_t w = 0;
    for (int i = 0; i < 4; ++i) {
      w = (w << 8) | data[cursor];
      cursor = cursor + 1 == length ? 0 : cursor + 1;
    }
    return w;
  }
};

constexpr char kBcryptText[] = "OxychromaticBlowfishSwatDynamite";

struct Boxes {
  const uint32_t* s0;
  const uint32_t* s1;
  const uint32_t* s2;
  const uint32_t* s3;
};

// Takes the four bytes of x from the top down, indexes one S-box with each, and combines them by
// add, xor, add, all modulo 2^32.
inline uint32_t F(const Boxes& b, uint32_t x) {
  return ((b.s0[x >> 24] + b.s1[(x >> 16) & 0xFF]) ^ b.s2[(x >> 8) & 0xFF]) + b.s3[x & 0xFF];
}

// The sixteen rounds, fully unrolled, with the P words taken as at(0) ..
// at(17): forward to encrypt, backward to decrypt. Each half takes its P
// word before F of the other half is ready, so a single XOR follows the
// table lookups on the dependency chain.
template <bool kDecrypt>
inline void Rounds(const uint32_t* p, const Boxes& b, uint32_t& left, uint32_t& right) {
  // Maps round step k to a P index: with kDecrypt, k = 0 reads P[17] and k = 17 reads P[0]. This
  // reverses the key order with no second copy of P.
  constexpr auto at = [](int k) { return kDecrypt ? 17 - k : k; };
  uint32_t l = left ^ p[at(0)], r = right;
#pragma GCC unroll 8
  for (int k = 1; k < 17; k += 2) {
    r = (r ^ p[at(k)]) ^ F(b, l);
    l = (l ^ p[at(k + 1)]) ^ F(b, r);
  }
  left = r ^ p[at(17)];
  right = l;
}

// A block's two big-endian words as one load and one store.
inline uint64_t LoadBlock(const unsigned char* in) {
  uint64_t v;
  std::memcpy(&v, in, 8);
  // After the memcpy, the byte swap puts input byte 0 in the top byte on a little-endian host. The
  // left word is then the high 32 bits.
  return __builtin_bswap64(v);
}

inline void StoreBlock(unsigned char* out, uint32_t left, uint32_t right) {
  const uint64_t v = __builtin_bswap64(uint64_t(left) << 32 | right);
  std::memcpy(out, &v, 8);
}

}  // namespace

BlowfishCipher::BlowfishCipher() : p_{} {
  // Each box is allocated with nothrow and zeroed. A failed allocation leaves a null box, which
  // HasTables detects.
  for (auto& box : s_) box = new (std::nothrow) uint32_t[256]();
}

BlowfishCipher::~BlowfishCipher() {
  for (auto& box : s_) {
    if (box == nullptr) continue;
    SecureWipe(box, 256 * sizeof(uint32_t));
    delete[] box;
    box = nullptr;
  }
}

inline bool BlowfishCipher::HasTables() const {
  // The bitwise & tests all four pointers without short-circuit branches.
  return (s_[0] != nullptr) & (s_[1] != nullptr) & (s_[2] != nullptr) & (s_[3] != nullptr);
}

void BlowfishCipher::LoadInitialState() {
  std::memcpy(p_, kBlowfishInitP, sizeof p_);
  for (int i = 0; i < 4; ++i) std::memcpy(s_[i], kBlowfishInitS[i], 256 * sizeof(uint32_t));
}

void BlowfishCipher::Encipher(uint32_t& left, uint32_t& right) const {
  Rounds<false>(p_, Boxes{s_[0], s_[1], s_[2], s_[3]}, left, right);
}

void BlowfishCipher::ExpandState(const unsigned char* key, int keyLength,
                                 const unsigned char* salt, int saltLength) {
  WordStream k{key, keyLength};
  // All 18 P words are xored with the key bytes read as a cyclic stream, so a short key repeats.
  for (auto& p : p_) p ^= k.Next();
  const bool salted = salt != nullptr && saltLength > 0;
  WordStream s{salt, saltLength};
  uint32_t l = 0, r = 0;
  // l and r carry over from one call to the next, so each entry depends on every earlier one. Each
  // encryption also uses the P and S words already rewritten.
  auto fill = [&](uint32_t* pair) {
    if (salted) {
      l ^= s.Next();
      r ^= s.Next();
    }
    Encipher(l, r);
    pair[0] = l;
    pair[1] = r;
  };
  // There are 9 pairs for P and then 128 pairs for each of the four boxes, 521 encryptions in all.
  for (int i = 0; i < 18; i += 2) fill(p_ + i);
  for (auto* box : s_)
    for (int i = 0; i < 256; i += 2) fill(box + i);
}

int BlowfishCipher::SetKey(const unsigned char* key, int keyLength) {
  if (!HasTables()) return kStatusNoMemory;
  // A length of zero or less is rejected, because WordStream needs a positive length to cycle.
  if (keyLength <= 0) return kBadKeyLength;
  LoadInitialState();
  ExpandState(key, keyLength, nullptr, 0);
  return kStatusOk;
}

int BlowfishCipher::EncryptBlock(const unsigned char* input, unsigned char* output) const {
  if (!HasTables()) return kStatusNoMemory;
  const uint64_t block = LoadBlock(input);
  uint32_t l = uint32_t(block >> 32), r = uint32_t(block);
  Rounds<false>(p_, Boxes{s_[0], s_[1], s_[2], s_[3]}, l, r);
  StoreBlock(output, l, r);
  return kStatusOk;
}

int BlowfishCipher::DecryptBlock(const unsigned char* input, unsigned char* output) const {
  if (!HasTables()) return kStatusNoMemory;
  const uint64_t block = LoadBlock(input);
  uint32_t l = uint32_t(block >> 32), r = uint32_t(block);
  Rounds<true>(p_, Boxes{s_[0], s_[1], s_[2], s_[3]}, l, r);
  StoreBlock(output, l, r);
  return kStatusOk;
}

int BlowfishCipher::CopyFrom(const BlowfishCipher& other) {
  if (!HasTables()) return kStatusNoMemory;
  if (&other == this) return kStatusOk;
  std::memcpy(p_, other.p_, sizeof p_);
  for (int i = 0; i < 4; ++i)
    if (other.s_[i] != nullptr) std::memcpy(s_[i], other.s_[i], 256 * sizeof(uint32_t));
  return kStatusOk;
}

int BlowfishCipher::BcryptHash(const unsigned char* password, int passwordLength,
                               const unsigned char* salt, int saltLength, ByteString& output) {
  if (!HasTables()) return kStatusNoMemory;
  if (passwordLength <= 0 || saltLength <= 0) return kBadKeyLength;
  LoadInitialState();
  ExpandState(password, passwordLength, salt, saltLength);
  // There is a fixed 64 iterations of salt-keyed and then password-keyed expansion, each with no
  // salt mixing.
  for (int i = 0; i < 64; ++i) {
    ExpandState(salt, saltLength, nullptr, 0);
    ExpandState(password, passwordLength, nullptr, 0);
  }
  uint32_t words[8];
  for (int i = 0; i < 8; ++i)
    words[i] = LoadBe32(reinterpret_cast<const unsigned char*>(kBcryptText) + 4 * i);
  for (int round = 0; round < 64; ++round)
    for (int i = 0; i < 8; i += 2) Encipher(words[i], words[i + 1]);
  unsigned char result[32];
  // Each word is written lowest byte first, so the words come out in little-endian byte order.
  for (int i = 0; i < 8; ++i)
    for (int b = 0; b < 4; ++b) result[4 * i + b] = static_cast<unsigned char>(words[i] >> (8 * b));
  const int status = output.Resize(32, result);
  return status != 0 ? 200 : 0;
}

}  // namespace tornell

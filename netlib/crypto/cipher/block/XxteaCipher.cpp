/*
 * Encrypts and decrypts one variable-length block of 32-bit words in place under a 128-bit key
 * held in key_. SetKey loads the key schedule once. Each EncryptBlock or DecryptBlock call goes
 * through Run, which loads the input bytes into words with Load, hands them to the file-local
 * Encrypt or Decrypt, and writes them back with Store. Blocks of up to 64 words use a stack array,
 * and longer ones use a heap array that is freed before Run returns.
 */
#include <tornell/crypto/cipher/block/XxteaCipher.h>

#include <tornell/core/base/Status.h>

#include <tornell/crypto/cipher/block/TeaWords.h>

#include <cstddef>
#include <new>

namespace tornell {

using namespace teawords;

namespace {

constexpr int kStackWords = 64;

inline uint32_t Mx(uint32_t y, uint32_t z, uint32_t sum, uint32_t p, uint32_t e,
                   const uint32_t* k) {
  return (((z >> 5) ^ (y << 2)) + ((y >> 3) ^ (z << 4))) ^ ((sum ^ y) + (k[(p & 3) ^ e] ^ z));
}

void Encrypt(uint32_t* v, uint32_t n, const uint32_t* k) {
  // The round count falls as the block grows: n=2 words gives 6+26=32 rounds, and n=14 gives
  // 6+3=9. Run rejects fewer than 8 bytes, so n is at least 2 and v[n - 1] is never v[-1].
  uint32_t rounds = 6 + 52 / n, sum = 0, z = v[n - 1];
  while (rounds-- > 0) {
    sum += kDelta;
    const uint32_t e = (sum >> 2) & 3;
    for (uint32_t p = 0; p < n; ++p) {
      // Each word is mixed with its right neighbour y and its just-updated left neighbour z,
      // wrapping at both ends, so every word feeds the next.
      const uint32_t y = v[(p + 1) % n];
      z = v[p] += Mx(y, z, sum, p, e, k);
    }
  }
}

void Decrypt(uint32_t* v, uint32_t n, const uint32_t* k) {
  // Decrypt starts sum where Encrypt ended after the same round count. It walks the words from
  // last to first, so each addition is undone in reverse order.
  uint32_t rounds = 6 + 52 / n, sum = rounds * kDelta, y = v[0];
  while (rounds-- > 0) {
    const uint32_t e = (sum >> 2) & 3;
    for (uint32_t p = n; p-- > 0;) {
      const uint32_t z = v[(p + n - 1) % n];
      y = v[p] -= Mx(y, z, sum, p, e, k);
    }
    sum -= kDelta;
  }
}

}  // namespace

XxteaCipher::XxteaCipher() : key_{} {}

int XxteaCipher::SetKey(const unsigned char* key, int keyLength, int, int) {
  if (keyLength < 16) return kBadKeyLength;  // would read past the key
  LoadKey(key, key_);
  return kStatusOk;
}

int XxteaCipher::Run(const unsigned char* input, int length, unsigned char* output,
                     bool encrypt) const {
  if (length < 8) return kBadBlock;
  // Bytes past a multiple of 4 are neither read nor written. For example, a length of 10 runs as
  // n=2 words and leaves output[8] and output[9] untouched.
  const int n = length / 4;
  // Engine blocks fit on the stack; only long blocks take a heap buffer.
  uint32_t local[kStackWords];
  uint32_t* v = n <= kStackWords ? local : new (std::nothrow) uint32_t[static_cast<size_t>(n)];
  // The nothrow new yields null when allocation fails, and that failure is reported as a bad
  // block.
  if (v == nullptr) return kBadBlock;
  for (int i = 0; i < n; ++i) v[i] = Load(input + 4 * i);
  if (encrypt)
    Encrypt(v, static_cast<uint32_t>(n), key_);
  else
    Decrypt(v, static_cast<uint32_t>(n), key_);
  for (int i = 0; i < n; ++i) Store(output + 4 * i, v[i]);
  if (v != local) delete[] v;
  return kStatusOk;
}

int XxteaCipher::EncryptBlock(const unsigned char* input, int length, unsigned char* output) const {
  return Run(input, length, output, true);
}

int XxteaCipher::DecryptBlock(const unsigned char* input, int length, unsigned char* output) const {
  return Run(input, length, output, false);
}

int XxteaCipher::CopyFrom(const XxteaCipher& other) {
  for (int i = 0; i < 4; ++i) key_[i] = other.key_[i];
  return kStatusOk;
}

}  // namespace tornell

/*
 * TEA on two big-endian 32-bit words with a 128-bit key; the constructor sets cycles_ to 64 and
 * both directions use that count.
 */
#include <tornell/crypto/cipher/block/TeaCipher.h>

#include <tornell/core/base/Status.h>

#include <tornell/crypto/cipher/block/TeaWords.h>

namespace tornell {

using namespace teawords;

TeaCipher::TeaCipher() : key_{}, cycles_(64) {}

// Direction and mode are ignored: one key layout serves both block calls.
int TeaCipher::SetKey(const unsigned char* key, int keyLength, int, int) {
  if (keyLength < 16) return kBadKeyLength;  // would read past the key
  LoadKey(key, key_);
  return kStatusOk;
}

int TeaCipher::EncryptBlock(const unsigned char* input, unsigned char* output) const {
  uint32_t y = Load(input), z = Load(input + 4), sum = 0;
  const uint32_t* k = key_;
  // Each cycle adds kDelta to sum and updates y from z, then z from the new y.
  for (int n = 0; n < cycles_; ++n) {
    sum += kDelta;
    y += ((z << 4) + k[0]) ^ (z + sum) ^ ((z >> 5) + k[1]);
    z += ((y << 4) + k[2]) ^ (y + sum) ^ ((y >> 5) + k[3]);
  }
  Store(output, y);
  Store(output + 4, z);
  return kStatusOk;
}

int TeaCipher::DecryptBlock(const unsigned char* input, unsigned char* output) const {
  uint32_t y = Load(input), z = Load(input + 4);
  // Starts at the sum the last encryption cycle used, wrapping modulo 2^32, and undoes the updates
  // in reverse: z before y, then sum drops.
  uint32_t sum = kDelta * static_cast<uint32_t>(cycles_);
  const uint32_t* k = key_;
  for (int n = 0; n < cycles_; ++n) {
    z -= ((y << 4) + k[2]) ^ (y + sum) ^ ((y >> 5) + k[3]);
    y -= ((z << 4) + k[0]) ^ (z + sum) ^ ((z >> 5) + k[1]);
    sum -= kDelta;
  }
  Store(output, y);
  Store(output + 4, z);
  return kStatusOk;
}

int TeaCipher::CopyFrom(const TeaCipher& other) {
  for (int i = 0; i < 4; ++i) key_[i] = other.key_[i];
  cycles_ = other.cycles_;
  return kStatusOk;
}

}  // namespace tornell

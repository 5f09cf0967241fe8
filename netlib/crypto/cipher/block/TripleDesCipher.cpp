/*
 * Triple-DES object: SetKey expands the key to 24 bytes and builds a three-stage schedule for the
 * direction, and both block calls run it.
 */
#include <tornell/crypto/cipher/block/TripleDesCipher.h>

#include <tornell/core/secure/SecureWipe.h>

#include <tornell/core/base/Status.h>

#include <tornell/crypto/cipher/block/BlockBytes.h>
#include <tornell/crypto/cipher/engine/CipherDirection.h>

#include <cstring>

namespace tornell {

TripleDesCipher::TripleDesCipher() : schedule_{} {}

int TripleDesCipher::SetKey(const unsigned char* key, int keyLength, int encrypt, int mode) {
  if (keyLength < 16) return kBadKeyLength;  // would read past the key
  // Reset only after the length check, so a refused key leaves the old schedule.
  schedule_ = TripleDesSchedule{};
  unsigned char full[24];
  if (keyLength == 24) {
    std::memcpy(full, key, 24);
  } else {
    // The local buffer lets a 16-byte key gain K3 without touching the caller's key; it is wiped
    // after use.
    std::memcpy(full, key, 16);
    std::memcpy(full + 16, key, 8);
  }
  TripleDesKeySchedule(schedule_, full,
                       cipherdirection::WantsDecryptSchedule(encrypt, mode) ? 1 : 0);
  SecureWipe(full, sizeof full);
  return kStatusOk;
}

int TripleDesCipher::EncryptBlock(const unsigned char* input, unsigned char* output) const {
  TripleDesCryptBlock(schedule_, input, output);
  return kStatusOk;
}

int TripleDesCipher::DecryptBlock(const unsigned char* input, unsigned char* output) const {
  // Same as EncryptBlock: the schedule's stage order and key directions hold the direction.
  TripleDesCryptBlock(schedule_, input, output);
  return kStatusOk;
}

int TripleDesCipher::CopyFrom(const TripleDesCipher& other) {
  schedule_ = other.schedule_;
  return kStatusOk;
}

}  // namespace tornell

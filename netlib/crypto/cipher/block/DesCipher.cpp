/*
 * Wraps one DES schedule behind a key-then-block interface; SetKey fixes the direction when it
 * builds the schedule.
 */
#include <tornell/crypto/cipher/block/DesCipher.h>

#include <tornell/core/base/Status.h>

#include <tornell/crypto/cipher/engine/CipherDirection.h>

namespace tornell {

DesCipher::DesCipher() : schedule_{} {}

int DesCipher::SetKey(const unsigned char* key, int keyLength, int encrypt, int mode) {
  // Checked before the schedule is reset, so a refused key leaves the old one in place.
  if (keyLength < 8) return kBadKeyLength;  // would read past the key
  schedule_ = DesSchedule{};
  DesKeySchedule(schedule_, key, cipherdirection::WantsDecryptSchedule(encrypt, mode) ? 1 : 0);
  return kStatusOk;
}

int DesCipher::EncryptBlock(const unsigned char* input, unsigned char* output) const {
  DesCryptBlock(schedule_, input, output);
  return kStatusOk;
}

int DesCipher::DecryptBlock(const unsigned char* input, unsigned char* output) const {
  // Same call as EncryptBlock: the schedule SetKey built holds the direction.
  DesCryptBlock(schedule_, input, output);
  return kStatusOk;
}

int DesCipher::CopyFrom(const DesCipher& other) {
  schedule_ = other.schedule_;
  return kStatusOk;
}

}  // namespace tornell

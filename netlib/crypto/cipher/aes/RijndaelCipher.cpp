/*
 * Wraps the Rijndael key schedule and block functions in an object that owns a heap buffer of
 * round keys. It keeps the round count and block length that the last SetKey produced. Each call
 * first checks that the buffer was allocated and returns kStatusNoMemory if it was not. SetKey
 * must run before the block methods give keyed output.
 */
#include <tornell/crypto/cipher/aes/RijndaelCipher.h>

#include <tornell/core/secure/SecureWipe.h>

#include <tornell/core/base/Status.h>

#include <tornell/crypto/cipher/block/BlockBytes.h>
#include <tornell/crypto/cipher/engine/CipherDirection.h>
#include <tornell/crypto/cipher/aes/Rijndael.h>

#include <cstring>
#include <new>

namespace tornell {

// The allocation uses nothrow, so a failure leaves roundKeys_ null rather than throwing. Every
// method checks for that null.
RijndaelCipher::RijndaelCipher()
    : roundKeys_(new (std::nothrow) uint32_t[kArrayWords]()), rounds_(14), blockLength_(16) {}

RijndaelCipher::~RijndaelCipher() {
  if (roundKeys_ != nullptr) {
    // The round keys are overwritten before the memory is released, so key material does not stay
    // in freed heap.
    SecureWipe(roundKeys_, sizeof(uint32_t) * kArrayWords);
    delete[] roundKeys_;
    roundKeys_ = nullptr;
  }
}

int RijndaelCipher::SetKey(const unsigned char* key, int keyLength, int blockLength, int encrypt,
                           int mode) {
  if (roundKeys_ == nullptr) return kStatusNoMemory;
  // The encrypt flag and the mode decide whether the inverse-cipher schedule is built. The
  // returned round count is stored even when a length is rejected.
  rounds_ = RijndaelKeySetup(roundKeys_, key, keyLength, blockLength,
                             cipherdirection::WantsDecryptSchedule(encrypt, mode) ? 1 : 0);
  blockLength_ = blockLength;
  return kStatusOk;
}

int RijndaelCipher::EncryptBlock(const unsigned char* input, unsigned char* output) const {
  if (roundKeys_ == nullptr) return kStatusNoMemory;
  RijndaelEncryptBlock(roundKeys_, blockLength_, rounds_, input, output);
  return kStatusOk;
}

int RijndaelCipher::DecryptBlock(const unsigned char* input, unsigned char* output) const {
  if (roundKeys_ == nullptr) return kStatusNoMemory;
  RijndaelDecryptBlock(roundKeys_, blockLength_, rounds_, input, output);
  return kStatusOk;
}

int RijndaelCipher::CopyFrom(const RijndaelCipher& other) {
  if (roundKeys_ == nullptr) return kStatusNoMemory;
  if (&other == this) return kStatusOk;
  // If the other object has no buffer, this object keeps its own round keys but still takes the
  // other's round count and block length.
  if (other.roundKeys_ != nullptr)
    std::memcpy(roundKeys_, other.roundKeys_, sizeof(uint32_t) * kArrayWords);
  rounds_ = other.rounds_;
  blockLength_ = other.blockLength_;
  return kStatusOk;
}

}  // namespace tornell

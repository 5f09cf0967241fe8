/*
 * Holds an AES key schedule for repeated block, ECB-style and CBC calls, choosing VAES, AES-NI or
 * the portable code at each call. One heap array holds both the word schedule and, from
 * kSwappedOffset, a byte-ordered copy that the hardware routines load directly. SetKey fills both
 * halves, so it must run before keyed use. Until the first key, reads go to a shared all-zero
 * array with 14 rounds. Forget and the destructor wipe the array before freeing it.
 */
#include <tornell/crypto/cipher/aes/AesCipher.h>

#include <tornell/core/secure/SecureWipe.h>

#include <tornell/core/base/Status.h>

#include <tornell/crypto/cipher/aes/Aes.h>
#include <tornell/crypto/cipher/aes/AesHardware.h>
#include <tornell/crypto/cipher/aes/AesNiCbc.h>
#include <tornell/core/cpu/CpuFeatures.h>
#include <tornell/crypto/cipher/block/BlockBytes.h>
#include <tornell/crypto/cipher/engine/CipherDirection.h>

#include <cstring>
#include <new>

namespace tornell {

namespace {

// The schedule of a cipher never keyed: all zero, as a fresh array was. Most
// ciphers inside larger objects are never keyed, so the array is made at the
// first key instead of with the object.
alignas(16) const uint32_t kUnkeyedSchedule[512] = {};

}  // namespace

// 14 rounds over the all-zero schedule is what an unkeyed cipher runs.
AesCipher::AesCipher() : roundKeys_(nullptr), rounds_(14) {}

AesCipher::~AesCipher() { Forget(); }

void AesCipher::Forget() {
  if (roundKeys_ != nullptr) {
    // The wipe comes before delete[] so that freed memory never holds key words.
    SecureWipe(roundKeys_, sizeof(uint32_t) * kArrayWords);
    delete[] roundKeys_;
    roundKeys_ = nullptr;
  }
  // Back to the unkeyed state, matching the constructor.
  rounds_ = 14;
}

const uint32_t* AesCipher::Keys() const {
  // The fallback has to be as large as a real array because Swapped() reads kSwappedOffset bytes
  // into it.
  static_assert(sizeof kUnkeyedSchedule == sizeof(uint32_t) * kArrayWords);
  return roundKeys_ != nullptr ? roundKeys_ : kUnkeyedSchedule;
}

int AesCipher::Allocate() {
  // The array is made once, zero-initialised, and reused by later keys. Because of nothrow,
  // failure shows as a null pointer.
  if (roundKeys_ == nullptr) roundKeys_ = new (std::nothrow) uint32_t[kArrayWords]();
  return roundKeys_ != nullptr ? kStatusOk : kStatusNoMemory;
}

int AesCipher::SetKey(const unsigned char* key, int keyLength, int encrypt, int mode) {
  if (Allocate() != kStatusOk) return kStatusNoMemory;
  // keyLength is in bytes, so 16, 24 or 32 become 128, 192 or 256 bits. The direction and mode
  // decide whether the inverse schedule is built.
  rounds_ = cipherdirection::WantsDecryptSchedule(encrypt, mode)
                ? AesKeySetupDecrypt(roundKeys_, key, keyLength * 8)
                : AesKeySetupEncrypt(roundKeys_, key, keyLength * 8);
  // The byte-ordered copy must follow each new schedule, or the hardware paths would run with the
  // previous key.
  aeshw::SwapSchedule(roundKeys_, rounds_, reinterpret_cast<unsigned char*>(roundKeys_ + kSwappedOffset));
  return kStatusOk;
}

int AesCipher::EncryptBlock(const unsigned char* input, unsigned char* output) const {
  return EncryptBlocks(input, output, 1);
}

int AesCipher::DecryptBlock(const unsigned char* input, unsigned char* output) const {
  return DecryptBlocks(input, output, 1);
}

int AesCipher::EncryptBlocks(const unsigned char* input, unsigned char* output,
                             int blockCount) const {
  // The hardware path reads the byte-ordered copy and the portable path reads the word schedule,
  // so both must hold the same key.
  if (cpu::Has(cpu::path::kAesNi))
    aeshw::EncryptBlocksSwapped(Swapped(), rounds_, input, output, blockCount);
  else
    AesEncryptBlocks(Keys(), rounds_, input, output, blockCount);
  return kStatusOk;
}

int AesCipher::DecryptBlocks(const unsigned char* input, unsigned char* output,
                             int blockCount) const {
  if (cpu::Has(cpu::path::kAesNi))
    aeshw::DecryptBlocksSwapped(Swapped(), rounds_, input, output, blockCount);
  else
    AesDecryptBlocks(Keys(), rounds_, input, output, blockCount);
  return kStatusOk;
}

int AesCipher::EncryptCbc(unsigned char* chain, const unsigned char* input, unsigned char* output,
                          int blockCount) const {
  // This hardware path takes the word schedule, not the byte-ordered copy.
  if (cpu::Has(cpu::path::kAesNi)) {
    // The chain is serial: the round keys stay in registers across blocks.
    aesnicbc::Encrypt(Keys(), rounds_, chain, input, output, size_t(blockCount));
    return kStatusOk;
  }
  for (int i = 0; i < blockCount; ++i) {
    unsigned char block[16];
    // The XOR goes into a local block, so input and output may be the same buffer.
    for (int k = 0; k < 16; ++k) block[k] = static_cast<unsigned char>(input[16 * i + k] ^ chain[k]);
    AesEncryptBlocks(Keys(), rounds_, block, output + 16 * i, 1);
    // On return, chain holds the last ciphertext block, ready for the next call.
    std::memcpy(chain, output + 16 * i, 16);
  }
  return kStatusOk;
}

int AesCipher::DecryptCbc(unsigned char* chain, const unsigned char* input, unsigned char* output,
                          int blockCount) const {
  // VAES is tried before plain AES-NI. Either way chain ends as the last ciphertext block.
  if (cpu::Has(cpu::path::kAesVaes256)) {
    aeshw::DecryptCbcVaes256(Swapped(), rounds_, chain, input, output, blockCount);
    return kStatusOk;
  }
  if (cpu::Has(cpu::path::kAesNi)) {
    aeshw::DecryptCbcSwapped(Swapped(), rounds_, chain, input, output, blockCount);
    return kStatusOk;
  }
  for (int i = 0; i < blockCount; ++i) {
    unsigned char block[16], saved[16];
    std::memcpy(saved, input + 16 * i, 16);  // output may overwrite it
    AesDecryptBlocks(Keys(), rounds_, saved, block, 1);
    for (int k = 0; k < 16; ++k) output[16 * i + k] = static_cast<unsigned char>(block[k] ^ chain[k]);
    // The saved ciphertext, not the output, becomes the next chain value, which keeps in-place
    // decryption correct.
    std::memcpy(chain, saved, 16);
  }
  return kStatusOk;
}

const unsigned char* AesCipher::Swapped() const {
  return reinterpret_cast<const unsigned char*>(Keys() + kSwappedOffset);
}

int AesCipher::CopyFrom(const AesCipher& other) {
  if (&other == this) return kStatusOk;
  // If allocation fails, this object is left as it was, rounds_ included.
  if (other.roundKeys_ != nullptr) {
    if (Allocate() != kStatusOk) return kStatusNoMemory;
    // The whole array is copied, so both the word schedule and the byte-ordered copy come along.
    std::memcpy(roundKeys_, other.roundKeys_, sizeof(uint32_t) * kArrayWords);
  } else if (roundKeys_ != nullptr) {
    // The other was never keyed: back to the all-zero schedule.
    SecureWipe(roundKeys_, sizeof(uint32_t) * kArrayWords);
  }
  rounds_ = other.rounds_;
  return kStatusOk;
}

}  // namespace tornell

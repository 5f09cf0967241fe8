/*
 * Runs ChaCha20-Poly1305 as one stateful object. Init keys the stream cipher and turns its first
 * keystream block into the Poly1305 key. SetAad absorbs the associated data, Process ciphers and
 * authenticates the ciphertext, and Final pads, appends both lengths and writes or checks the tag.
 * cipherLength and the kept aad carry the lengths across calls, so AAD has to come before any
 * Process call.
 */
#include <tornell/crypto/cipher/aead/ChaCha20Poly1305.h>

#include <cstring>

#include <tornell/core/base/Status.h>
#include <tornell/core/secure/ConstantTime.h>
#include <tornell/core/secure/SecureWipe.h>

namespace tornell {

namespace {

// Zero bytes: a whole keystream block for Init, and at most 15 for padding.
const uint8_t kZeros[64] = {};

// Length 20 adds 12 zero bytes; a multiple of 16 adds none.
int PadTo16(Poly1305& mac, uint64_t length) {
  return length % 16 != 0 ? mac.Update(kZeros, size_t(16 - length % 16)) : kStatusOk;
}

// Eight bytes, little-endian: 300 gives 2C 01 00 00 00 00 00 00.
int AppendLength(Poly1305& mac, uint64_t length) {
  uint8_t le[8];
  for (int i = 0; i < 8; ++i) le[i] = uint8_t(length >> (8 * i));
  return mac.Update(le, 8);
}

}  // namespace

int ChaCha20Poly1305::Init(const uint8_t* key, int keyLength, const uint8_t* nonce, int nonceLength,
                           int64_t counter, int /*direction*/) {
  cipherLength = 0;
  TORNELL_TRY(aad.Clear());
  TORNELL_TRY(stream.SetKey(key, keyLength, nonce, nonceLength, counter));
  uint8_t block[64];
  // Encrypting zeros yields raw keystream block 0, whose start keys Poly1305, and leaves the
  // stream at block 1 for the data.
  TORNELL_TRY(stream.Encrypt(kZeros, sizeof block, block));
  authenticator.Reset();
  const int st = authenticator.SetKey(block);
  SecureWipeObject(block);
  return st;
}

int ChaCha20Poly1305::SetAad(const uint8_t* data, int length) {
  int st = aad.Append(reinterpret_cast<const char*>(data), length);
  if (st != 0) return st;
  // A negative length is treated as empty for the authenticator.
  TORNELL_TRY(authenticator.Update(data, size_t(length > 0 ? length : 0)));
  TORNELL_TRY(PadTo16(authenticator, uint64_t(length > 0 ? length : 0)));
  return kStatusOk;
}

int ChaCha20Poly1305::Process(uint8_t* plainSide, size_t length, uint8_t* cipherSide, bool encrypt) {
  // The total across calls feeds Final's padding and length field.
  cipherLength += length;
  const uint8_t* src = encrypt ? plainSide : cipherSide;
  uint8_t* dst = encrypt ? cipherSide : plainSide;
  // The cipher and the authenticator each run as a pass of their own: both
  // vector paths beat scalar Poly1305 steps stitched into the cipher's rounds.
  if (encrypt) {
    TORNELL_TRY(stream.Encrypt(src, length, dst));
    return authenticator.Update(dst, length);
  }
  // Authenticate the ciphertext before an in-place decrypt overwrites it.
  TORNELL_TRY(authenticator.Update(src, length));
  return stream.Decrypt(src, length, dst);
}

int ChaCha20Poly1305::Final(uint8_t* tag, int* tagLength, bool encrypt) {
  TORNELL_TRY(PadTo16(authenticator, cipherLength));
  TORNELL_TRY(AppendLength(authenticator, uint64_t(aad.Length())));
  TORNELL_TRY(AppendLength(authenticator, cipherLength));
  const uint8_t* computed = authenticator.Finish();
  if (encrypt) {
    // Requests are clamped to 0..16: asking for 20 writes 16 bytes, and -3 writes none.
    int n = *tagLength < 0 ? 0 : (*tagLength > 16 ? 16 : *tagLength);
    std::memcpy(tag, computed, size_t(n));
    *tagLength = n;
    return kStatusOk;
  }
  if (tag == nullptr) return kNoTag;
  if (*tagLength != 16) return kTagMismatch;
  // Compared in constant time.
  return ct::BytesEqual(tag, computed, 16) ? 0 : kTagMismatch;
}

int ChaCha20Poly1305::CopyFrom(const ChaCha20Poly1305& other) {
  TORNELL_TRY(stream.CopyFrom(other.stream));
  // A member-wise copy that includes the key and any buffered bytes.
  authenticator = other.authenticator;
  cipherLength = other.cipherLength;
  return aad.Assign(other.aad);
}

}  // namespace tornell

/*
 * Implements the Kerberos key derivation, encryption and checksums for des-cbc-md5, rc4-hmac and
 * the two AES encryption types. The four dispatchers on KerberosClient switch on the etype and
 * hand off to per-type routines. Those routines build confounder, checksum and padding around the
 * plaintext and then call the shared cipher helpers RunCipher, DesCbcTransform, Rc4Transform and
 * AesTransform, which set up a fresh SymmetricCipher on every call. The AES paths first turn the
 * base key into per-usage keys through DeriveUsageKey and DeriveKey. Decryption checks the
 * checksum or MAC in constant time before Tail strips the confounder.
 */
#include <cstring>

#include <tornell/core/base/Status.h>
#include <tornell/core/secure/ConstantTime.h>
#include <tornell/core/secure/SecureWipe.h>
#include <tornell/core/text/SecretBytes.h>
#include <tornell/crypto/cipher/engine/SymmetricCipher.h>
#include <tornell/net/kerberos/KerberosClient.h>
#include <tornell/net/kerberos/KerberosPrimitives.h>
#include <tornell/net/kerberos/KerberosTables.h>
#include <tornell/pki/der/DerWriter.h>

namespace tornell {

using net::KerberosDigest;
using net::KerberosHmac;
using net::KerberosPutU32;
using net::KerberosRandomBytes;

namespace {

constexpr int kDesBlock = 8;
constexpr int kAesBlock = 16;
constexpr int kMd5Bytes = 16;
constexpr int kDesHeader = kDesBlock + kMd5Bytes;  // confounder and checksum
constexpr int kRc4Confounder = 8;
constexpr int kAesMacBytes = 12;
// Kind bytes appended after the usage number to derive the encryption, integrity and checksum keys
// of one usage.
constexpr uint8_t kUsageKe = 0xAA;
constexpr uint8_t kUsageKi = 0x55;
constexpr uint8_t kUsageKc = 0x99;
// AesChecksum uses this usage number when the caller passes one below 1.
constexpr int kDefaultChecksumUsage = 6;

// IsDesWeakKey compares a folded key against every row of this table.
constexpr uint8_t kDesWeakKeys[16][8] = {
    {0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01}, {0xFE, 0xFE, 0xFE, 0xFE, 0xFE, 0xFE, 0xFE, 0xFE},
    {0x1F, 0x1F, 0x1F, 0x1F, 0x0E, 0x0E, 0x0E, 0x0E}, {0xE0, 0xE0, 0xE0, 0xE0, 0xF1, 0xF1, 0xF1, 0xF1},
    {0x01, 0xFE, 0x01, 0xFE, 0x01, 0xFE, 0x01, 0xFE}, {0xFE, 0x01, 0xFE, 0x01, 0xFE, 0x01, 0xFE, 0x01},
    {0x1F, 0xE0, 0x1F, 0xE0, 0x0E, 0xF1, 0x0E, 0xF1}, {0xE0, 0x1F, 0xE0, 0x1F, 0xF1, 0x0E, 0xF1, 0x0E},
    {0x01, 0xE0, 0x01, 0xE0, 0x01, 0xF1, 0x01, 0xF1}, {0xE0, 0x01, 0xE0, 0x01, 0xF1, 0x01, 0xF1, 0x01},
    {0x1F, 0xFE, 0x1F, 0xFE, 0x0E, 0xFE, 0x0E, 0xFE}, {0xFE, 0x1F, 0xFE, 0x1F, 0xFE, 0x0E, 0xFE, 0x0E},
    {0x01, 0x1F, 0x01, 0x1F, 0x01, 0x0E, 0x01, 0x0E}, {0x1F, 0x01, 0x1F, 0x01, 0x0E, 0x01, 0x0E, 0x01},
    {0xE0, 0xFE, 0xE0, 0xFE, 0xF1, 0xFE, 0xF1, 0xFE}, {0xFE, 0xE0, 0xFE, 0xE0, 0xFE, 0xF1, 0xFE, 0xF1},
};

// Mirrors the bit order of a byte in three swap steps: nibbles, then bit pairs, then single bits.
// For example, 0x01 becomes 0x80 and 0x0F becomes 0xF0.
uint8_t ReverseBits(uint8_t b) {
  b = static_cast<uint8_t>((b & 0xF0) >> 4 | (b & 0x0F) << 4);
  b = static_cast<uint8_t>((b & 0xCC) >> 2 | (b & 0x33) << 2);
  return static_cast<uint8_t>((b & 0xAA) >> 1 | (b & 0x55) << 1);
}

// Runs the whole input through one Final call with padding off, so the input length must suit the
// mode by itself. A mode of 0 leaves the cipher's own default mode in place.
int RunCipher(int algorithm, int mode, const ByteString& data, const ByteString& key, const ByteString& iv,
              bool encrypt, ByteString& out) {
  SymmetricCipher cipher;
  TORNELL_TRY(cipher.SetAlgorithm(algorithm));
  if (mode != 0) TORNELL_TRY(cipher.SetMode(mode));
  TORNELL_TRY(cipher.SetPadding(CipherPadding::None));
  // An empty IV reaches the cipher as a null pointer with length 0.
  const char* ivData = iv.Length() != 0 ? iv.Data() : nullptr;
  if (encrypt) {
    TORNELL_TRY(cipher.InitEncrypt(key.Data(), key.Length(), ivData, iv.Length()));
  } else {
    TORNELL_TRY(cipher.InitDecrypt(key.Data(), key.Length(), ivData, iv.Length()));
  }
  out.Clear();
  return cipher.Final(data.Data(), 0, data.Length(), out);
}

int Tail(const ByteString& in, int from, ByteString& out) {
  if (from > in.Length()) return kStatusKerberosShortCiphertext;
  return out.Set(in.Data() + from, in.Length() - from);
}

// Gives 16 for 128 bits and 32 for 256, the key length the AES routines demand before deriving
// anything.
int KeyBytes(int bits) { return bits / 8; }

}  // namespace

int KerberosClient::Unsupported() {
  return ReturnError(kStatusKerberosUnsupportedEtype, "Unsupported encryption type.");
}

int KerberosClient::IntegrityError() { return ReturnError(kStatusKerberosIntegrity, "Integrity check error."); }

// ---- dispatch ----------------------------------------------------------------

int KerberosClient::StringToKey(int etype, const ByteString& password, const ByteString& salt,
                                const ByteString& s2kparams, ByteString& key) {
  // The salt and s2kparams matter only to the types that use them: RC4 ignores both, and DES
  // ignores s2kparams.
  switch (etype) {
    case kKerberosEtypeDesCbcMd5: return DesStringToKey(password, salt, key);
    case kKerberosEtypeRc4Hmac: return Rc4StringToKey(password, key);
    case kKerberosEtypeAes128: return AesStringToKey(password, salt, s2kparams, 128, key);
    case kKerberosEtypeAes256: return AesStringToKey(password, salt, s2kparams, 256, key);
    default: return Unsupported();
  }
}

int KerberosClient::EncryptData(int etype, const ByteString& plaintext, const ByteString& key, int usage,
                                ByteString& out) {
  switch (etype) {
    case kKerberosEtypeDesCbcMd5: return DesCbcMd5Encrypt(plaintext, key, out);
    case kKerberosEtypeRc4Hmac: return Rc4HmacEncrypt(plaintext, key, usage, out);
    case kKerberosEtypeAes128: return AesCtsEncrypt(plaintext, key, usage, 128, out);
    case kKerberosEtypeAes256: return AesCtsEncrypt(plaintext, key, usage, 256, out);
    default: return Unsupported();
  }
}

int KerberosClient::DecryptData(int etype, const ByteString& ciphertext, const ByteString& key, int usage,
                                ByteString& out) {
  switch (etype) {
    case kKerberosEtypeDesCbcMd5: return DesCbcMd5Decrypt(ciphertext, key, out);
    case kKerberosEtypeRc4Hmac: return Rc4HmacDecrypt(ciphertext, key, usage, out);
    case kKerberosEtypeAes128: return AesCtsDecrypt(ciphertext, key, usage, 128, out);
    case kKerberosEtypeAes256: return AesCtsDecrypt(ciphertext, key, usage, 256, out);
    default: return Unsupported();
  }
}

int KerberosClient::ComputeChecksum(int etype, int usage, const ByteString& key, const ByteString& data,
                                    ByteString& out, int& type) {
  type = 0;
  out.Clear();
  switch (etype) {
    case kKerberosEtypeDesCbcMd5: type = kKerberosChecksumCrc32; return Crc32Checksum(data, out);
    case kKerberosEtypeRc4Hmac: type = kKerberosChecksumMd5; return Md5Checksum(data, out);
    case kKerberosEtypeAes128: type = kKerberosChecksumAes128; return AesChecksum(key, usage, data, 128, out);
    case kKerberosEtypeAes256: type = kKerberosChecksumAes256; return AesChecksum(key, usage, data, 256, out);
    // An unknown etype leaves type at 0 and out empty and returns kStatusOk, where the other
    // dispatchers return Unsupported.
    default: return kStatusOk;
  }
}

// The key gets 8, 16 or 32 random bytes by etype. Keyvalue gets the same bytes as an OCTET STRING
// (0x04) inside a [1] element (0xA1).
int KerberosClient::MakeRandomKey(int etype, ByteString& key, ByteString& keyvalue) {
  int length = 0;
  switch (etype) {
    case kKerberosEtypeDesCbcMd5: length = 8; break;
    case kKerberosEtypeRc4Hmac:
    case kKerberosEtypeAes128: length = 16; break;
    case kKerberosEtypeAes256: length = 32; break;
    default: return Unsupported();
  }
  TORNELL_TRY(KerberosRandomBytes(length, key));
  pki::DerWriter octets;
  TORNELL_TRY(octets.AppendTagged(key.Data(), key.Length(), 0x04));
  pki::DerWriter element;
  TORNELL_TRY(element.AppendTagged(octets.output.Data(), octets.output.Length(), 0xA1));
  // The encoders' buffers held the key in the clear, so each one is wiped once its bytes have been
  // copied on.
  SecureWipe(octets.output.Data(), static_cast<size_t>(octets.output.Length()));
  TORNELL_TRY(keyvalue.Set(element.output.Data(), element.output.Length()));
  SecureWipe(element.output.Data(), static_cast<size_t>(element.output.Length()));
  return kStatusOk;
}

// ---- cipher pieces --------------------------------------------------------------

int KerberosClient::DesCbcTransform(const ByteString& data, const ByteString& key, const ByteString& iv, bool encrypt,
                                    ByteString& out) {
  return RunCipher(1, CipherMode::CBC, data, key, iv, encrypt, out);
}

int KerberosClient::Rc4Transform(const ByteString& data, const ByteString& key, bool encrypt, ByteString& out) {
  return RunCipher(7, 0, data, key, ByteString(), encrypt, out);
}

int KerberosClient::AesTransform(const ByteString& data, const ByteString& key, const ByteString& iv, int mode,
                                 bool encrypt, ByteString& out) {
  // An empty IV is replaced by 16 zero bytes, so every AES call starts from a known all-zero
  // chaining value.
  if (iv.Length() != 0) return RunCipher(0, mode, data, key, iv, encrypt, out);
  ByteString zero;
  TORNELL_TRY(zero.Resize(kAesBlock));
  std::memset(zero.Data(), 0, kAesBlock);
  return RunCipher(0, mode, data, key, zero, encrypt, out);
}

int KerberosClient::NFold(const ByteString& in, int bytes, ByteString& out) { return net::KerberosNFold(in, bytes, out); }

// Stretches the constant to one 16-byte block with NFold, then encrypts the block again and again
// under key. Each ciphertext becomes the next input, and blocks are collected until the output is
// as long as key. A 32-byte key takes two rounds of 16 bytes, and a 16-byte key takes one.
int KerberosClient::DeriveKey(const ByteString& key, const ByteString& constant, ByteString& out) {
  ByteString block;
  TORNELL_TRY(NFold(constant, kAesBlock, block));
  SecretBytes derived;
  SecretBytes next;
  while (derived.Length() < key.Length()) {
    TORNELL_TRY(AesTransform(block, key, ByteString(), CipherMode::CBC, true, next));
    // Takes a full block, or only what is still missing when fewer than 16 bytes are needed.
    const int take = key.Length() - derived.Length() < kAesBlock ? key.Length() - derived.Length() : kAesBlock;
    TORNELL_TRY(derived.Append(next.Data(), take));
    TORNELL_TRY(block.Set(next.Data(), next.Length()));
  }
  SecureWipe(block.Data(), static_cast<size_t>(block.Length()));
  return out.Set(derived.Data(), derived.Length());
}

// The constant is the usage number written by KerberosPutU32, followed by the kind byte, e.g.
// usage 2 with kUsageKi.
int KerberosClient::DeriveUsageKey(const ByteString& key, int usage, uint8_t kind, ByteString& out) {
  ByteString constant;
  TORNELL_TRY(KerberosPutU32(static_cast<uint32_t>(usage), 1, constant));
  TORNELL_TRY(constant.AppendByte(kind));
  return DeriveKey(key, constant, out);
}

// ---- des-cbc-md5 -------------------------------------------------------------------

int KerberosClient::DesZeroPad(ByteString& data) {
  // Pads with zero bytes up to the next multiple of 8: 13 bytes grow to 16, and 16 stays 16.
  const int rest = data.Length() % kDesBlock;
  if (rest == 0) return kStatusOk;
  const int old = data.Length();
  TORNELL_TRY(data.Resize(old + kDesBlock - rest));
  std::memset(data.Data() + old, 0, static_cast<size_t>(kDesBlock - rest));
  return kStatusOk;
}

// XORs every 8-byte block into the accumulator. Even blocks are shifted left one bit. Odd blocks
// are read back to front, each byte bit-reversed with its low bit cleared. The data must already
// be a whole number of blocks, as DesStringToKey makes it with DesZeroPad.
void KerberosClient::DesFanFold(const ByteString& data, uint8_t accumulator[8]) {
  std::memset(accumulator, 0, kDesBlock);
  const uint8_t* in = data.Bytes();
  for (int block = 0; block * kDesBlock < data.Length(); ++block) {
    const uint8_t* b = in + block * kDesBlock;
    for (int i = 0; i < kDesBlock; ++i) {
      const uint8_t folded = (block % 2 == 0) ? static_cast<uint8_t>(b[i] << 1)
                                              : static_cast<uint8_t>(ReverseBits(b[kDesBlock - 1 - i]) & 0xFE);
      accumulator[i] ^= folded;
    }
  }
}

// Bit 7 of each byte is set so that the byte's eight bits hold an odd number of ones. Three ones
// among bits 0 to 6 leave bit 7 at 0, and four set it to 1.
void KerberosClient::DesAddParity(uint8_t key[8]) {
  for (int i = 0; i < kDesBlock; ++i) {
    int ones = 0;
    for (int bit = 0; bit < 7; ++bit) ones += net::KerberosGetBit(key[i], bit);
    key[i] = net::KerberosSetBit(key[i], 7, (ones & 1) == 0 ? 1 : 0);
  }
}

// Every row is compared, with no early exit, and the masks are ORed, so the time taken does not
// depend on which row matched.
uint8_t KerberosClient::IsDesWeakKey(const uint8_t key[8]) {
  uint8_t weak = 0;
  for (const auto& row : kDesWeakKeys) weak |= ct::BytesEqualMask(key, row, kDesBlock);
  return weak;
}

// A zero mask, meaning no row matched, leaves the key unchanged.
void KerberosClient::DesKeyCorrection(uint8_t key[8]) { key[7] ^= static_cast<uint8_t>(IsDesWeakKey(key) & 0xF0); }

// Password and salt are joined, zero-padded and fan-folded into a first key, which gets parity and
// correction. That key then CBC-encrypts the padded input, serving as both key and IV. The last
// ciphertext block, given parity and correction again, is the result.
int KerberosClient::DesStringToKey(const ByteString& password, const ByteString& salt, ByteString& key) {
  SecretBytes s;
  TORNELL_TRY(s.Set(password.Data(), password.Length()));
  TORNELL_TRY(s.Append(salt.Data(), salt.Length()));
  TORNELL_TRY(DesZeroPad(s));
  uint8_t folded[kDesBlock];
  DesFanFold(s, folded);
  DesAddParity(folded);
  DesKeyCorrection(folded);
  SecretBytes tempKey;
  const int set = tempKey.Set(folded, kDesBlock);
  // The folded bytes are wiped before the status of Set is checked, so a failed Set still leaves
  // no copy on the stack.
  SecureWipeObject(folded);
  TORNELL_TRY(set);
  SecretBytes encrypted;
  TORNELL_TRY(DesCbcTransform(s, tempKey, tempKey, true, encrypted));
  uint8_t last[kDesBlock];
  std::memcpy(last, encrypted.Bytes() + encrypted.Length() - kDesBlock, kDesBlock);
  DesAddParity(last);
  DesKeyCorrection(last);
  const int result = key.Set(last, kDesBlock);
  SecureWipeObject(last);
  return result;
}

// The message is laid out as an 8-byte random confounder, a 16-byte checksum field, the plaintext
// and then padding to a multiple of 8. The MD5 runs over all of it while the checksum field is
// still zero. The digest is written into that field, and the whole message is CBC-encrypted under
// a zero IV.
int KerberosClient::DesCbcMd5Encrypt(const ByteString& plaintext, const ByteString& key, ByteString& out) {
  SecretBytes m;
  TORNELL_TRY(KerberosRandomBytes(kDesBlock, m));
  TORNELL_TRY(m.Resize(kDesHeader));
  std::memset(m.Data() + kDesBlock, 0, kMd5Bytes);
  TORNELL_TRY(m.Append(plaintext.Data(), plaintext.Length()));
  // Eight zero bytes when already aligned, as the peers of this client expect.
  const int rest = m.Length() % kDesBlock;
  const int fill = rest == 0 ? kDesBlock : kDesBlock - rest;
  const int value = rest == 0 ? 0 : fill;
  for (int i = 0; i < fill; ++i) TORNELL_TRY(m.AppendByte(value));
  ByteString digest;
  TORNELL_TRY(Md5Checksum(m, digest));
  std::memcpy(m.Data() + kDesBlock, digest.Data(), kMd5Bytes);
  ByteString iv;
  TORNELL_TRY(iv.Resize(kDesBlock));
  std::memset(iv.Data(), 0, kDesBlock);
  return DesCbcTransform(m, key, iv, true, out);
}

int KerberosClient::DesCbcMd5Decrypt(const ByteString& ciphertext, const ByteString& key, ByteString& out) {
  // Shorter than confounder and checksum, or not whole blocks: nothing to check.
  if (ciphertext.Length() < kDesHeader || ciphertext.Length() % kDesBlock != 0) return IntegrityError();
  ByteString iv;
  TORNELL_TRY(iv.Resize(kDesBlock));
  std::memset(iv.Data(), 0, kDesBlock);
  SecretBytes m;
  TORNELL_TRY(DesCbcTransform(ciphertext, key, iv, false, m));
  uint8_t received[kMd5Bytes];
  std::memcpy(received, m.Data() + kDesBlock, kMd5Bytes);
  // The checksum field is zeroed again so that the digest is taken over the same bytes the sender
  // hashed.
  std::memset(m.Data() + kDesBlock, 0, kMd5Bytes);
  ByteString digest;
  TORNELL_TRY(Md5Checksum(m, digest));
  if (!ct::BytesEqual(received, digest.Data(), kMd5Bytes)) return IntegrityError();
  // The result keeps any padding that follows the plaintext; only the confounder and checksum are
  // removed.
  return Tail(m, kDesHeader, out);
}

// ---- rc4-hmac ------------------------------------------------------------------------

int KerberosClient::Rc4UsageNumber(int usage) {
  // Usages 3 and 9 become 8 and usage 23 becomes 13; every other usage passes through unchanged.
  switch (usage) {
    case 3: return 8;
    case 9: return 8;
    case 23: return 13;
    default: return usage;
  }
}

int KerberosClient::Rc4StringToKey(const ByteString& password, ByteString& key) {
  return KerberosDigest("MD4", password, key);
}

// K1 is HMAC-MD5 over the usage number. The checksum is an HMAC under K1 over the confounder plus
// plaintext, and K3 is an HMAC under K1 over that checksum. The output is the checksum followed by
// the RC4 encryption of confounder plus plaintext, so 5 bytes of plaintext give 16 + 8 + 5 = 29
// bytes.
int KerberosClient::Rc4HmacEncrypt(const ByteString& plaintext, const ByteString& key, int usage, ByteString& out) {
  ByteString t;
  TORNELL_TRY(KerberosPutU32(static_cast<uint32_t>(Rc4UsageNumber(usage)), 0, t));
  SecretBytes k1;
  TORNELL_TRY(KerberosHmac("hmacmd5", key, t, k1));
  SecretBytes data;
  TORNELL_TRY(KerberosRandomBytes(kRc4Confounder, data));
  TORNELL_TRY(data.Append(plaintext.Data(), plaintext.Length()));
  ByteString checksum;
  TORNELL_TRY(KerberosHmac("hmacmd5", k1, data, checksum));
  SecretBytes k3;
  TORNELL_TRY(KerberosHmac("hmacmd5", k1, checksum, k3));
  ByteString sealed;
  TORNELL_TRY(Rc4Transform(data, k3, true, sealed));
  TORNELL_TRY(out.Set(checksum.Data(), checksum.Length()));
  return out.Append(sealed.Data(), sealed.Length());
}

int KerberosClient::Rc4HmacDecrypt(const ByteString& ciphertext, const ByteString& key, int usage, ByteString& out) {
  // The checksum and the whole confounder must be there.
  if (ciphertext.Length() < kMd5Bytes + kRc4Confounder) return kStatusKerberosShortCiphertext;
  ByteString t;
  TORNELL_TRY(KerberosPutU32(static_cast<uint32_t>(Rc4UsageNumber(usage)), 0, t));
  SecretBytes k1;
  TORNELL_TRY(KerberosHmac("hmacmd5", key, t, k1));
  ByteString checksum;
  TORNELL_TRY(checksum.Set(ciphertext.Data(), kMd5Bytes));
  SecretBytes k3;
  TORNELL_TRY(KerberosHmac("hmacmd5", k1, checksum, k3));
  ByteString sealed;
  TORNELL_TRY(Tail(ciphertext, kMd5Bytes, sealed));
  SecretBytes data;
  // K3 can only be rebuilt from the received checksum, so decryption comes before the HMAC check,
  // and the check then confirms both the key and the data.
  TORNELL_TRY(Rc4Transform(sealed, k3, false, data));
  ByteString expected;
  TORNELL_TRY(KerberosHmac("hmacmd5", k1, data, expected));
  if (!ct::BytesEqual(expected.Data(), checksum.Data(), kMd5Bytes)) return IntegrityError();
  // Removes the 8-byte confounder that sits in front of the plaintext.
  return Tail(data, kRc4Confounder, out);
}

// ---- aes-cts-hmac-sha1-96 -----------------------------------------------------------------

int KerberosClient::AesIterationCount(const ByteString& s2kparams, int bits, uint32_t& iterations) {
  // An empty s2kparams uses the default count. Exactly 4 bytes are read as a big-endian count,
  // which is accepted only from 1 up to kKerberosMaxIterations - 1.
  iterations = kKerberosDefaultIterations;
  if (s2kparams.IsEmpty()) return kStatusOk;
  if (s2kparams.Length() == 4) {
    iterations = net::KerberosReadU32BigEndian(s2kparams);
    if (iterations != 0 && iterations < kKerberosMaxIterations) return kStatusOk;
  }
  // The count comes from the KDC: 0 would derive nothing, a huge one would
  // hang the caller, and a count read from other than four bytes is a guess
  // that the KDC takes for a wrong password.
  constexpr int kShownBytes = 16;
  ByteString text;
  TORNELL_TRY(text.AppendFormat("String-to-key parameters refused for %s (s2kparams",
                                net::kerberosEtypeName(bits == 128 ? kKerberosEtypeAes128 : kKerberosEtypeAes256)));
  // The error text shows at most the first 16 bytes in hex, and " ..." marks any that are cut off.
  for (int i = 0; i < s2kparams.Length() && i < kShownBytes; ++i) {
    TORNELL_TRY(text.AppendFormat(" %02x", s2kparams.ByteAt(i)));
  }
  if (s2kparams.Length() > kShownBytes) TORNELL_TRY(text.Append(" ..."));
  if (s2kparams.Length() != 4) {
    TORNELL_TRY(text.AppendFormat("): %d bytes, where the iteration count takes 4.", s2kparams.Length()));
  } else if (iterations == 0) {
    TORNELL_TRY(text.AppendFormat("): an iteration count of 0 stands for 2^32, beyond the limit of %u.",
                                  kKerberosMaxIterations - 1));
  } else {
    TORNELL_TRY(text.AppendFormat("): an iteration count of %u is beyond the limit of %u.", iterations,
                                  kKerberosMaxIterations - 1));
  }
  // On refusal, iterations may still hold the rejected value that was read, so callers must stop
  // at the error status.
  return ReturnError(kStatusKerberosBadIterations, text.CStr());
}

int KerberosClient::AesStringToKey(const ByteString& password, const ByteString& salt, const ByteString& s2kparams,
                                   int bits, ByteString& key) {
  uint32_t iterations = 0;
  TORNELL_TRY(AesIterationCount(s2kparams, bits, iterations));
  SecretBytes tkey;
  // PBKDF2 produces bits / 8 bytes, and DeriveKey then folds in the constant "kerberos" to give
  // the final key.
  TORNELL_TRY(net::KerberosPbkdf2(password, salt, static_cast<int>(iterations), bits, tkey));
  return DeriveKey(tkey, ByteString("kerberos"), key);
}

int KerberosClient::AesCtsEncrypt(const ByteString& plaintext, const ByteString& key, int usage, int bits,
                                  ByteString& out) {
  // Only a key of exactly 16 bytes for 128 bits or 32 bytes for 256 bits is accepted.
  if (key.Length() != KeyBytes(bits)) return SymmetricCipher::kBadKeySize;
  SecretBytes ke;
  SecretBytes ki;
  TORNELL_TRY(DeriveUsageKey(key, usage, kUsageKe, ke));
  TORNELL_TRY(DeriveUsageKey(key, usage, kUsageKi, ki));
  SecretBytes data;
  // The 16-byte random confounder also ensures the CTS input is at least one whole block, even for
  // empty plaintext.
  TORNELL_TRY(KerberosRandomBytes(kAesBlock, data));
  TORNELL_TRY(data.Append(plaintext.Data(), plaintext.Length()));
  ByteString sealed;
  TORNELL_TRY(AesTransform(data, ke, ByteString(), CipherMode::CTS, true, sealed));
  ByteString mac;
  // The MAC covers the confounder and plaintext before encryption, not the ciphertext. Only its
  // first 12 bytes are sent, so the output is 16 + plaintext + 12 bytes long.
  TORNELL_TRY(KerberosHmac("hmacsha1", ki, data, mac));
  TORNELL_TRY(out.Set(sealed.Data(), sealed.Length()));
  return out.Append(mac.Data(), kAesMacBytes);
}

int KerberosClient::AesCtsDecrypt(const ByteString& ciphertext, const ByteString& key, int usage, int bits,
                                  ByteString& out) {
  if (ciphertext.Length() < kAesMacBytes) return kStatusKerberosShortCiphertext;
  if (key.Length() != KeyBytes(bits)) return SymmetricCipher::kBadKeySize;
  SecretBytes ke;
  SecretBytes ki;
  TORNELL_TRY(DeriveUsageKey(key, usage, kUsageKe, ke));
  TORNELL_TRY(DeriveUsageKey(key, usage, kUsageKi, ki));
  // The last 12 bytes are the MAC, and everything before them is the CTS ciphertext.
  const int sealedLength = ciphertext.Length() - kAesMacBytes;
  ByteString sealed;
  TORNELL_TRY(sealed.Set(ciphertext.Data(), sealedLength));
  SecretBytes data;
  TORNELL_TRY(AesTransform(sealed, ke, ByteString(), CipherMode::CTS, false, data));
  ByteString mac;
  TORNELL_TRY(KerberosHmac("hmacsha1", ki, data, mac));
  // The MAC is recomputed over the decrypted confounder and plaintext and compared in constant
  // time with the received 12 bytes.
  if (!ct::BytesEqual(mac.Data(), ciphertext.Data() + sealedLength, kAesMacBytes)) return IntegrityError();
  return Tail(data, kAesBlock, out);
}

int KerberosClient::AesChecksum(const ByteString& key, int usage, const ByteString& data, int bits, ByteString& out) {
  if (key.Length() != KeyBytes(bits)) return SymmetricCipher::kBadKeySize;
  SecretBytes kc;
  // A usage below 1, such as 0, falls back to usage 6 for the checksum key.
  TORNELL_TRY(DeriveUsageKey(key, usage < 1 ? kDefaultChecksumUsage : usage, kUsageKc, kc));
  ByteString mac;
  TORNELL_TRY(KerberosHmac("hmacsha1", kc, data, mac));
  return out.Set(mac.Data(), kAesMacBytes);
}

// ---- unkeyed checksums -------------------------------------------------------------------

// RFC 3961 CRC-32: initial value 0 and no final complement.
int KerberosClient::Crc32Checksum(const ByteString& data, ByteString& out) {
  // The lookup table is rebuilt on every call, processing each byte bit by bit with a right shift.
  uint32_t table[256];
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t c = i;
    for (int k = 0; k < 8; ++k) c = (c & 1) != 0 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    table[i] = c;
  }
  uint32_t crc = 0;
  for (int i = 0; i < data.Length(); ++i) crc = table[(crc ^ data.Bytes()[i]) & 0xFF] ^ (crc >> 8);
  // The 32-bit value goes out through KerberosPutU32 as 4 bytes.
  return KerberosPutU32(crc, 0, out);
}

int KerberosClient::Md5Checksum(const ByteString& data, ByteString& out) { return KerberosDigest("MD5", data, out); }

}  // namespace tornell

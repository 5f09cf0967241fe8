// OpenSSH private keys ("openssh-key-v1"): header, public key, and the
// private section, encrypted under a key from bcrypt_pbkdf.
#include <cstring>

#include <tornell/core/base/Status.h>
#include <tornell/crypto/cipher/engine/CipherMode.h>
#include <tornell/crypto/cipher/engine/SymmetricCipher.h>
#include <tornell/crypto/ecc/engine/EccEngine.h>
#include <tornell/pki/keys/KeyCodec.h>
#include <tornell/pki/keys/SecretWire.h>
#include <tornell/pki/keys/SshKeyFields.h>

namespace tornell::pki {

namespace {

constexpr int kMagicLength = 15;  // "openssh-key-v1" and its NUL
// Index given to SymmetricCipher::SetAlgorithm; with BcryptPbkdf's 32-byte key this is AES-256.
constexpr int kAlgorithmAes = 0;
// CBC takes whole blocks only, so a section of 808 bytes is refused where 800 passes.
constexpr int kAesBlock = 16;

// The number of string fields after the type in a public key blob.
int PublicFieldCount(const ByteString& type) {
  // RSA carries e and n, DSA p, q, g and y, ECDSA the curve and point, and Edwards keys the point.
  // An unknown type gets 0: only its name is read here, and ReadPrivateFields refuses it later.
  if (type.EqualsIgnoreCase("ssh-rsa")) return 2;
  if (type.EqualsIgnoreCase("ssh-dss")) return 4;
  if (type.StartsWith("ecdsa-sha2-")) return 2;
  if (type.EqualsIgnoreCase("ssh-ed25519") || type.EqualsIgnoreCase("ssh-ed448")) return 1;
  return 0;
}

// The public key is only checked for form: the private section repeats it.
int SkipPublicKey(WireBuffer& in) {
  ByteString blob;
  // The outer reader moves past the whole blob; a second reader over it checks that each counted
  // field fits inside.
  TORNELL_TRY(in.GetLengthPrefixed(blob));
  WireBuffer fields;
  TORNELL_TRY(fields.Assign(blob.Data(), 0, blob.Length()));
  ByteString type, field;
  TORNELL_TRY(fields.GetLengthPrefixed(type));
  for (int i = PublicFieldCount(type); i > 0; --i) TORNELL_TRY(fields.GetLengthPrefixed(field));
  return kStatusOk;
}

// Replaces the rest of the reader (at most sectionLength bytes) by its
// AES-256-CBC decryption; reading goes on at its start.
int DecryptSection(SecretWire& in, int sectionLength, const SecretBytes& key, const SecretBytes& iv) {
  // A section length beyond the input is clipped, not refused: 1000 with 800 bytes left decrypts
  // 800.
  const int count = sectionLength < in.Remaining() ? sectionLength : in.Remaining();
  if (count % kAesBlock != 0) return kKeyFormatNotFound;
  SymmetricCipher cipher;
  TORNELL_TRY(cipher.SetAlgorithm(kAlgorithmAes));
  TORNELL_TRY(cipher.SetMode(CipherMode::CBC));
  TORNELL_TRY(cipher.InitDecrypt(key.Data(), key.Length(), iv.Data(), iv.Length()));
  SecretBytes plain;
  TORNELL_TRY(cipher.Final(in.Data(), in.Position(), count, plain));
  // The reader now holds only the plaintext, from position 0, so bytes after the section are
  // dropped and the check values come next.
  return in.Assign(plain.Data(), 0, plain.Length());
}

int ReadRsa(WireBuffer& in, KeyHolder& holder) {
  RsaKey& key = holder.rsaKey;
  // Read in the file's order n, e, d, iqmp, p, q, with iqmp going to qInv; the file holds no dP or
  // dQ, so they are derived last.
  for (ByteString* field : {static_cast<ByteString*>(&key.n), static_cast<ByteString*>(&key.e),
                            static_cast<ByteString*>(&key.d), static_cast<ByteString*>(&key.qInv),
                            static_cast<ByteString*>(&key.p), static_cast<ByteString*>(&key.q)}) {
    TORNELL_TRY(in.GetLengthPrefixed(*field));
  }
  return DeriveRsaCrtExponents(key);
}

int ReadDsa(WireBuffer& in, KeyHolder& holder) {
  DsaKey& key = holder.dsaKey;
  for (ByteString* field : {static_cast<ByteString*>(&key.p), static_cast<ByteString*>(&key.q),
                            static_cast<ByteString*>(&key.g), static_cast<ByteString*>(&key.y),
                            static_cast<ByteString*>(&key.x)}) {
    TORNELL_TRY(in.GetLengthPrefixed(*field));
  }
  return kStatusOk;
}

int ReadEcdsa(WireBuffer& in, KeyHolder& holder) {
  ByteString curve, point;
  TORNELL_TRY(in.GetLengthPrefixed(curve));
  TORNELL_TRY(in.GetLengthPrefixed(point));
  TORNELL_TRY(in.GetLengthPrefixed(holder.ecKey.D));
  holder.ecKey.curveIndex = SshCurveIndex(curve);
  if (holder.ecKey.curveIndex < 0) return kKeyFormatNotFound;
  // X and Y come from the public point; D is the private scalar read above.
  return EccEngine::DecodeUncompressedPoint(point, holder.ecKey.X, holder.ecKey.Y);
}

// The private field is the seed followed by the public key; the key keeps the seed.
int ReadEdwards(WireBuffer& in, int curveIndex, int seedLength, KeyHolder& holder) {
  EcKey& key = holder.edDsaKey;
  key.curveIndex = curveIndex;
  ByteString comment;
  TORNELL_TRY(in.GetLengthPrefixed(key.edPublic));
  TORNELL_TRY(in.GetLengthPrefixed(key.edPrivate));
  TORNELL_TRY(in.GetLengthPrefixed(comment));
  // An Ed25519 field of 64 bytes, seed then public key, is cut to its 32-byte seed; one shorter
  // than the seed is refused.
  if (key.edPrivate.Length() < seedLength) return kKeyFormatNotFound;
  TORNELL_TRY(key.edPrivate.SetLength(seedLength));
  // Only Edwards keys keep the comment, as the Comment attribute.
  return holder.AddAttribute("Comment", comment.CStr());
}

int ReadPrivateFields(WireBuffer& in, KeyHolder& holder) {
  ByteString type;
  TORNELL_TRY(in.GetLengthPrefixed(type));
  // holder.type is set before its fields are read, so a failure can leave it set with the fields
  // partly filled.
  if (type.EqualsIgnoreCase("ssh-rsa")) {
    holder.type = kKeyTypeRsa;
    return ReadRsa(in, holder);
  }
  if (type.EqualsIgnoreCase("ssh-dss")) {
    holder.type = kKeyTypeDsa;
    return ReadDsa(in, holder);
  }
  if (type.StartsWith("ecdsa-sha2-")) {
    holder.type = kKeyTypeEc;
    return ReadEcdsa(in, holder);
  }
  if (type.EqualsIgnoreCase("ssh-ed25519")) {
    holder.type = kKeyTypeEdDsa;
    return ReadEdwards(in, eckeycurve::kEd25519, 32, holder);
  }
  if (type.EqualsIgnoreCase("ssh-ed448")) {
    holder.type = kKeyTypeEdDsa;
    return ReadEdwards(in, eckeycurve::kEd448, 57, holder);
  }
  return kKeyFormatNotFound;
}

int ReadOpenSsh(const char* data, int length, const SecretBytes& password, KeyHolder& holder) {
  TextArmor body;
  TORNELL_TRY(KeyFileFormats::ExtractArmorBody(body, "OPENSSH PRIVATE KEY", data, length));
  TORNELL_TRY(body.Base64Decode());
  SecretWire in;
  // A SecretWire, so decoded and decrypted bytes are wiped when the reader goes.
  TORNELL_TRY(in.Assign(body.Data(), 0, body.Length()));
  if (in.Remaining() < kMagicLength) return kKeyFormatNotFound;
  in.Skip(kMagicLength);
  ByteString cipherName, kdfName, options, salt;
  TORNELL_TRY(in.GetLengthPrefixed(cipherName));
  TORNELL_TRY(in.GetLengthPrefixed(kdfName));
  TORNELL_TRY(in.GetLengthPrefixed(options));
  const bool bcrypt = kdfName.EqualsIgnoreCase("bcrypt");
  // Only bcrypt and none, in any case, are taken.
  if (!bcrypt && !kdfName.EqualsIgnoreCase("none")) return kKeyFormatNotFound;
  int rounds = 0, keyCount = 0, sectionLength = 0;
  if (bcrypt) {
    WireBuffer kdf;
    // The options string is a record of its own: the salt, then a 32-bit round count.
    TORNELL_TRY(kdf.Assign(options.Data(), 0, options.Length()));
    TORNELL_TRY(kdf.GetLengthPrefixed(salt));
    TORNELL_TRY(kdf.GetU32(rounds));
    // bcrypt_pbkdf is defined for one round and more.
    if (rounds < 1) return kKeyFormatNotFound;
  }
  TORNELL_TRY(in.GetU32(keyCount));
  TORNELL_TRY(SkipPublicKey(in));
  TORNELL_TRY(in.GetU32(sectionLength));
  if (sectionLength < 0) return kKeyFormatNotFound;
  // With KDF none the section is read as is and the password goes unused.
  if (bcrypt) {
    SecretBytes key, iv;
    // The name is passed as written here because the file's may differ in case, e.g. BCRYPT.
    TORNELL_TRY(KeyFileFormats::BcryptPbkdf(password, "bcrypt", salt.Bytes(), salt.Length(), rounds, key, iv));
    TORNELL_TRY(DecryptSection(in, sectionLength, key, iv));
  }
  // Two equal check values open the section: a wrong password shows here.
  int check1 = 0, check2 = 0;
  TORNELL_TRY(in.GetU32(check1));
  TORNELL_TRY(in.GetU32(check2));
  if (check1 != check2) return kKeyFormatNotFound;
  return ReadPrivateFields(in, holder);
}

}  // namespace

int KeyCodec::ReadOpenSshKey(const char* data, int length, const SecretBytes& password, KeyHolder& holder) {
  // Every failure, a wrong password included, comes back as kKeyFormatNotFound.
  return ReadOpenSsh(data, length, password, holder) == kStatusOk ? kStatusOk : kKeyFormatNotFound;
}

}  // namespace tornell::pki

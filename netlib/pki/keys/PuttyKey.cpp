// PuTTY user key files: header lines around a public and a private Base64
// blob, the private one under AES-256-CBC keyed by SHA-1 of the password, and
// a MAC over both blobs and the header values. The MAC is always checked:
// version 2 (HMAC-SHA-1) and unencrypted version 3 (HMAC-SHA-256, empty key);
// encrypted version 3 keys (Argon2) and other versions are refused.
#include <initializer_list>

#include <tornell/core/base/Status.h>
#include <tornell/core/secure/ConstantTime.h>
#include <tornell/crypto/cipher/engine/CipherMode.h>
#include <tornell/crypto/cipher/engine/SymmetricCipher.h>
#include <tornell/crypto/digest/hash/HashAlgorithm.h>
#include <tornell/crypto/digest/hash/Sha1Digest.h>
#include <tornell/crypto/digest/mac/Hmac.h>
#include <tornell/crypto/ecc/engine/EccEngine.h>
#include <tornell/pki/keys/KeyCodec.h>
#include <tornell/pki/keys/SecretWire.h>
#include <tornell/pki/keys/SshKeyFields.h>

namespace tornell::pki {

namespace {

constexpr const char kPuttyPrefix[] = "PuTTY-User-Key-File-";
constexpr int kAlgorithmAes = 0;
constexpr int kAesBlock = 16;

struct PuttyParts {
  int version = 0;
  ByteString algorithm;
  ByteString comment;
  ByteString mac;  // the Private-MAC line's hex text
  ByteString encryption;
  ByteString publicBlob;
  SecretBytes privateBlob;
  bool haveEncryption = false;
  bool havePublic = false;
  bool havePrivate = false;
};

// The Base64 text from `from` up to the next occurrence of `until`; `next`
// gets that occurrence, where the line scan goes on.
int TakeBlock(const ByteString& text, int from, const char* until, ByteString& out, int& next) {
  const int end = text.Find(until, from);
  if (end < 0) return kKeyFileUnreadable;
  TORNELL_TRY(out.Set(text.Data() + from, end - from));
  next = end;
  return out.Base64Decode();
}

// The value after "Name: " as written, only the line end taken off: the
// MAC covers the comment byte for byte.
int RawValue(const ByteString& text, int at, int end, ByteString& out) {
  const int colon = text.Find(':', at);
  int from = colon < 0 || colon > end ? end : colon + 1;
  if (from < end && text.Data()[from] == ' ') ++from;
  int to = end;
  if (to > from && text.Data()[to - 1] == '\r') --to;
  return out.Set(text.Data() + from, to - from);
}

// "PuTTY-User-Key-File-<version>: <algorithm>"; an unreadable version is 0.
int ReadFirstLine(const ByteString& text, PuttyParts& parts) {
  int end = text.Find('\n');
  if (end < 0) end = text.Length();
  int at = static_cast<int>(sizeof(kPuttyPrefix)) - 1;
  int version = 0;
  for (; at < end && text.Data()[at] >= '0' && text.Data()[at] <= '9' && version < 1000; ++at) {
    version = version * 10 + (text.Data()[at] - '0');
  }
  parts.version = at < end && text.Data()[at] == ':' ? version : 0;
  TORNELL_TRY(RawValue(text, at, end, parts.algorithm));
  return parts.algorithm.Trim();
}

int ReadLines(const ByteString& text, PuttyParts& parts) {
  TORNELL_TRY(ReadFirstLine(text, parts));
  int at = 0;
  bool haveMac = false;
  while (at < text.Length() && !(parts.haveEncryption && parts.havePublic && parts.havePrivate && haveMac)) {
    int end = text.Find('\n', at);
    if (end < 0) end = text.Length();
    ByteString line;
    TORNELL_TRY(line.Set(text.Data() + at, end - at));
    TORNELL_TRY(line.Trim());
    int next = end + 1;
    const int colon = line.Find(':');
    ByteString name;
    TORNELL_TRY(name.Set(line.Data(), colon < 0 ? line.Length() : colon));
    TORNELL_TRY(name.Trim());
    if (colon >= 0 && name.Equals("Encryption")) {
      TORNELL_TRY(parts.encryption.Set(line.Data() + colon + 1, line.Length() - colon - 1));
      TORNELL_TRY(parts.encryption.Trim());
      parts.haveEncryption = true;
    } else if (colon >= 0 && name.Equals("Comment")) {
      TORNELL_TRY(RawValue(text, at, end, parts.comment));
    } else if (colon >= 0 && name.Equals("Private-MAC")) {
      TORNELL_TRY(parts.mac.Set(line.Data() + colon + 1, line.Length() - colon - 1));
      TORNELL_TRY(parts.mac.Trim());
      haveMac = true;
    } else if (name.Equals("Public-Lines")) {
      TORNELL_TRY(TakeBlock(text, next, "Private-Lines", parts.publicBlob, next));
      parts.havePublic = true;
    } else if (name.Equals("Private-Lines")) {
      TORNELL_TRY(TakeBlock(text, next, "Private-MAC", parts.privateBlob, next));
      parts.havePrivate = true;
    }
    at = next;
  }
  return parts.haveEncryption && parts.havePublic && parts.havePrivate && haveMac ? kStatusOk : kKeyFileUnreadable;
}

int AppendString(ByteString& out, const ByteString& field) {
  const auto n = static_cast<unsigned>(field.Length());
  const char length[4] = {static_cast<char>(n >> 24), static_cast<char>(n >> 16), static_cast<char>(n >> 8),
                          static_cast<char>(n)};
  TORNELL_TRY(out.Append(length, 4));
  return out.Append(field.Data(), field.Length());
}

// Version 2: HMAC-SHA-1 keyed with SHA-1("putty-private-key-file-mac-key" +
// passphrase), the passphrase only for an encrypted file. Version 3 without
// encryption: HMAC-SHA-256 with an empty key. Over the algorithm, encryption,
// comment, public and (decrypted) private blob, each length-prefixed.
int CheckMac(const PuttyParts& parts, const SecretBytes& password, bool encrypted) {
  SecretBytes key;
  int digest = HashAlgorithm::kSha256;
  if (parts.version == 2) {
    static const char kMacKeyText[] = "putty-private-key-file-mac-key";
    Sha1Digest sha;
    TORNELL_TRY(sha.Update(kMacKeyText, static_cast<int>(sizeof(kMacKeyText)) - 1));
    if (encrypted) TORNELL_TRY(sha.Update(password.Data(), password.Length()));
    TORNELL_TRY(key.Set(sha.Final(), Sha1Digest::kDigestBytes));
    digest = HashAlgorithm::kSha1;
  } else if (parts.version != 3 || encrypted) {
    // Version 3 keys its encryption and MAC with Argon2, which is not done here.
    return kKeyFileUnreadable;
  }
  SecretBytes data;
  TORNELL_TRY(AppendString(data, parts.algorithm));
  TORNELL_TRY(AppendString(data, parts.encryption));
  TORNELL_TRY(AppendString(data, parts.comment));
  TORNELL_TRY(AppendString(data, parts.publicBlob));
  TORNELL_TRY(AppendString(data, parts.privateBlob));
  Hmac hmac;
  ByteString mac, expected;
  TORNELL_TRY(hmac.Init(digest, key.Data(), key.Length()));
  TORNELL_TRY(hmac.Mac(data.Data(), data.Length(), mac));
  TORNELL_TRY(expected.AppendFromHex(parts.mac.CStr()));
  const bool same = expected.Length() == mac.Length() &&
                    ct::BytesEqual(expected.Data(), mac.Data(), static_cast<size_t>(mac.Length()));
  return same ? kStatusOk : kKeyFileUnreadable;
}

// Key: SHA-1(00000000 || password) || SHA-1(00000001 || password), first 32 bytes.
int DecryptPrivateBlob(const SecretBytes& password, SecretBytes& blob) {
  if (blob.Length() % kAesBlock != 0) return kKeyFileUnreadable;
  SecretBytes key;
  for (unsigned char counter = 0; counter < 2; ++counter) {
    const char prefix[4] = {0, 0, 0, static_cast<char>(counter)};
    Sha1Digest sha;
    TORNELL_TRY(sha.Update(prefix, 4));
    TORNELL_TRY(sha.Update(password.Data(), password.Length()));
    TORNELL_TRY(key.Append(sha.Final(), Sha1Digest::kDigestBytes));
    TORNELL_TRY(sha.Reset());
  }
  static const char kZeroIv[kAesBlock] = {};
  SymmetricCipher cipher;
  TORNELL_TRY(cipher.SetAlgorithm(kAlgorithmAes));
  TORNELL_TRY(cipher.SetMode(CipherMode::CBC));
  TORNELL_TRY(cipher.InitDecrypt(key.Data(), 32, kZeroIv, kAesBlock));
  SecretBytes plain;
  TORNELL_TRY(cipher.Final(blob.Data(), 0, blob.Length(), plain));
  return blob.Set(plain.Data(), plain.Length());
}

int ReadStrings(WireBuffer& in, std::initializer_list<ByteString*> fields) {
  for (ByteString* field : fields) TORNELL_TRY(in.GetLengthPrefixed(*field));
  return kStatusOk;
}

int ReadRsa(WireBuffer& pub, WireBuffer& priv, RsaKey& key) {
  TORNELL_TRY(ReadStrings(pub, {&key.e, &key.n}));
  TORNELL_TRY(ReadStrings(priv, {&key.d, &key.p, &key.q, &key.qInv}));
  return DeriveRsaCrtExponents(key);
}

int ReadEcdsa(WireBuffer& pub, WireBuffer& priv, EcKey& key) {
  ByteString curve, point;
  TORNELL_TRY(ReadStrings(pub, {&curve, &point}));
  key.curveIndex = SshCurveIndex(curve);
  if (key.curveIndex < 0) return kKeyFileUnreadable;
  TORNELL_TRY(EccEngine::DecodeUncompressedPoint(point, key.X, key.Y));
  return priv.GetLengthPrefixed(key.D);
}

int ReadEdwards(WireBuffer& pub, WireBuffer& priv, int curveIndex, EcKey& key) {
  key.curveIndex = curveIndex;
  TORNELL_TRY(pub.GetLengthPrefixed(key.edPublic));
  return priv.GetLengthPrefixed(key.edPrivate);
}

int ReadFields(WireBuffer& pub, WireBuffer& priv, KeyHolder& holder) {
  ByteString type;
  TORNELL_TRY(pub.GetLengthPrefixed(type));
  if (type.Equals("ssh-rsa")) {
    holder.type = kKeyTypeRsa;
    return ReadRsa(pub, priv, holder.rsaKey);
  }
  if (type.Equals("ssh-dss")) {
    holder.type = kKeyTypeDsa;
    DsaKey& key = holder.dsaKey;
    TORNELL_TRY(ReadStrings(pub, {&key.p, &key.q, &key.g, &key.y}));
    return priv.GetLengthPrefixed(key.x);
  }
  if (type.Equals("ssh-ed25519") || type.Equals("ssh-ed448")) {
    holder.type = kKeyTypeEdDsa;
    return ReadEdwards(pub, priv, type.Equals("ssh-ed25519") ? eckeycurve::kEd25519 : eckeycurve::kEd448,
                       holder.edDsaKey);
  }
  if (type.Equals("ecdsa-sha2-nistp256") || type.Equals("ecdsa-sha2-nistp384") || type.Equals("ecdsa-sha2-nistp521")) {
    holder.type = kKeyTypeEc;
    return ReadEcdsa(pub, priv, holder.ecKey);
  }
  return kKeyFileUnreadable;
}

int ReadPutty(const ByteString& text, const SecretBytes& password, KeyHolder& holder) {
  PuttyParts parts;
  TORNELL_TRY(ReadLines(text, parts));
  const bool encrypted = !parts.encryption.EqualsIgnoreCase("none");
  if (parts.encryption.EqualsIgnoreCase("aes256-cbc") && parts.version == 2) {
    TORNELL_TRY(DecryptPrivateBlob(password, parts.privateBlob));
  } else if (encrypted) {
    return kKeyFileUnreadable;
  }
  // A wrong passphrase or a damaged file: nothing is read from it.
  TORNELL_TRY(CheckMac(parts, password, encrypted));
  WireBuffer pub;
  SecretWire priv;
  TORNELL_TRY(pub.Assign(parts.publicBlob.Data(), 0, parts.publicBlob.Length()));
  TORNELL_TRY(priv.Assign(parts.privateBlob.Data(), 0, parts.privateBlob.Length()));
  TORNELL_TRY(ReadFields(pub, priv, holder));
  // The fields of a decrypted blob end within its last block of padding.
  return priv.Remaining() < kAesBlock ? kStatusOk : kKeyFileUnreadable;
}

}  // namespace

int KeyCodec::ReadPuttyKey(const char* data, int length, const SecretBytes& password, KeyHolder& holder) {
  SecretBytes text;
  TORNELL_TRY(text.Set(data, length));
  TORNELL_TRY(text.Trim());
  if (!text.StartsWith(kPuttyPrefix)) return kKeyFormatNotFound;
  return ReadPutty(text, password, holder) == kStatusOk ? kStatusOk : kKeyFileUnreadable;
}

}  // namespace tornell::pki

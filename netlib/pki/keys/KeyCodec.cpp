/*
 * Converts RSA, DSA, EC and Edwards keys between in-memory key structures and DER or PEM
 * encodings, and reads private-key files into a key holder plus a serialized blob. Writers build
 * DER through a DerWriter, mostly the wiping ScratchDer, and Finish either armors the result as
 * PEM or copies the raw bytes. Password protection runs through one PasswordCipher routine that
 * derives a key with PasswordKeyDeriver and drives SymmetricCipher. That routine backs both the
 * PBES2 PKCS#8 envelope and the Proc-Type/DEK-Info PEM headers. ReadPrivateKeyFile tries each
 * known file format in a fixed order and moves on only when a format reports kKeyFormatNotFound.
 */
#include <tornell/pki/keys/KeyCodec.h>

#include <initializer_list>

#include <cstring>

#include <tornell/core/base/Status.h>
#include <tornell/core/secure/SecureWipe.h>
#include <tornell/crypto/cipher/engine/SymmetricCipher.h>
#include <tornell/crypto/digest/kdf/PasswordKeyDeriver.h>
#include <tornell/crypto/ecc/edwards/EdDsa.h>
#include <tornell/crypto/random/RandomSource.h>
#include <tornell/pki/der/DerWriter.h>
#include <tornell/pki/x509/DsaPublicValue.h>
#include <tornell/pki/x509/KeyInfo.h>
#include <tornell/pki/x509/X509Codec.h>

namespace tornell::pki {

namespace {

// Dotted OID strings passed to DerWriter::AppendOid. The three key-type OIDs name the
// AlgorithmIdentifier of PKCS#8 and public-key output, and the other three describe the PBES2
// envelope built by WriteEncryptedPkcs8.
constexpr const char* kOidRsa = "1.2.840.113549.1.1.1";
constexpr const char* kOidDsa = "1.2.840.10040.4.1";
constexpr const char* kOidEcPublicKey = "1.2.840.10045.2.1";
constexpr const char* kOidPbes2 = "1.2.840.113549.1.5.13";
constexpr const char* kOidPbkdf2 = "1.2.840.113549.1.5.12";
constexpr const char* kOidDesEde3Cbc = "1.2.840.113549.3.7";
// DER tag bytes for a constructed SEQUENCE and for an OCTET STRING.
constexpr int kTagSequence = 0x30;
constexpr int kTagOctetString = 0x04;
// The same iteration count is fed to the key derivation and written into the PBKDF2 parameters, so
// a reader re-derives the same key; both uses must stay on this one constant.
constexpr int kPbkdf2Iterations = 2048;

// Curve table indexed by EcKey::curveIndex; width is the byte length of one point coordinate. Only
// indexes 0 to 2 count as named curves, and WriteEcKey and ReadEcPrivateKey fall back to width 32
// otherwise.
struct Curve {
  const char* oid;
  int width;
};
constexpr Curve kCurves[] = {{"1.2.840.10045.3.1.7", 32}, {"1.3.132.0.34", 48}, {"1.3.132.0.35", 66}};

// y = g^x mod p comes at p's width; the key holds it without leading zeros.
int ComputeDsaY(const ByteString& p, const ByteString& g, const ByteString& x, ByteString& y) {
  TORNELL_TRY(DsaPublicValue(p, g, x, y));
  // Counts leading zero bytes but stops one short of the end, so at least one byte remains: 00 00
  // 5A becomes 5A, and 00 00 becomes a single 00.
  int zeros = 0;
  while (zeros + 1 < y.Length() && y.ByteAt(zeros) == 0) ++zeros;
  return y.EraseFront(zeros);
}

// A DER buffer that may hold key material: wiped when done.
class ScratchDer : public DerWriter {
 public:
  // Overwrites the buffer before DerWriter's own teardown, so private exponents or scalars written
  // through it do not linger in freed memory.
  ~ScratchDer() { SecureWipe(output.Data(), static_cast<size_t>(output.Length())); }
};

// Copies caller DER into the writer for reading. A negative length, or a null pointer with a
// positive length, is rejected before any copy, while null with length 0 loads an empty buffer.
int Load(ScratchDer& w, const void* der, int length) {
  if (length < 0 || (der == nullptr && length > 0)) return kDerMissing;
  return w.output.Set(der, length);
}

// A nonzero pem wraps the DER as PEM under label; zero copies the raw DER to out.
int Finish(const DerWriter& w, int pem, const char* label, ByteString& out) {
  if (pem != 0) return KeyCodec::PemEncode(w.output.Data(), w.output.Length(), label, out);
  return out.Set(w.output.Data(), w.output.Length());
}

// Empty fields are skipped entirely, which lets one RSA or DSA writer emit both the public and the
// private layout.
int AppendIfAny(DerWriter& w, const ByteString& value) {
  if (value.IsEmpty()) return kStatusOk;
  return w.AppendIntegerBytes(value.Data(), value.Length());
}

// Unlike AppendIfAny, this always writes an INTEGER, even for an empty value, so element positions
// in the DSA parameters stay fixed.
int AppendField(DerWriter& w, const ByteString& value) { return w.AppendIntegerBytes(value.Data(), value.Length()); }

// algorithm is passed straight to SymmetricCipher::SetAlgorithm, and keyLength is in bytes.
struct CipherChoice {
  int algorithm;
  int mode;
  int keyLength;
};

// Starts from the DES-EDE3-CBC choice (algorithm 2, 24-byte key), so null, empty and both
// triple-DES CBC spellings succeed with no further change. CFB keeps that algorithm and key
// length, and the AES names switch to algorithm 0 with a 16- or 32-byte key. Any other name
// returns kKeyUnknownName and leaves c holding the default.
int ChooseCipher(const char* name, CipherChoice& c) {
  c = {2, CipherMode::CBC, 24};
  if (name == nullptr || *name == '\0' || std::strcmp(name, "DES-EDE3-CBC") == 0 || std::strcmp(name, "3des-cbc") == 0)
    return kStatusOk;
  if (std::strcmp(name, "DES-EDE3-CFB") == 0) {
    c.mode = CipherMode::CFB;
    return kStatusOk;
  }
  if (std::strcmp(name, "AES-128-CBC") == 0) {
    c = {0, CipherMode::CBC, 16};
    return kStatusOk;
  }
  if (std::strcmp(name, "AES-256-CBC") == 0) {
    c = {0, CipherMode::CBC, 32};
    return kStatusOk;
  }
  return kKeyUnknownName;
}

// Shared by encrypt and decrypt. It derives keyLength + 8 bytes from password and salt but keys
// the cipher with only the first keyLength bytes; for AES-256-CBC that is 40 derived and 32 used.
// Encryption adds PKCS7 padding inside the cipher. Decryption strips nothing there and instead
// runs CheckBlockPadding for CBC, using a 16-byte block for algorithm 0 and 8 otherwise. CFB
// output is returned as is.
int PasswordCipher(bool encrypt, const void* data, int length, const SecretBytes& password, const char* cipherName,
                   const void* salt, int saltLength, const char* hashName, int iterations, const void* iv,
                   int ivLength, ByteString& out) {
  CipherChoice choice{};
  // The cipher name is checked first, so an unknown name fails before any argument check.
  TORNELL_TRY(ChooseCipher(cipherName, choice));
  if (length < 0 || saltLength < 0 || (data == nullptr && length > 0) || (salt == nullptr && saltLength > 0))
    return kDerMissing;
  // A null or empty hash name falls back to MD5; the lowercased copy exists only to test for
  // "hmac".
  const char* hash = hashName != nullptr && *hashName != '\0' ? hashName : "MD5";
  ByteString lower;
  TORNELL_TRY(lower.Set(hash));
  lower.ToLower();
  // PBKDF2 takes the whole salt; only bytes-to-key is cut to 8 bytes.
  const int useSalt = lower.Find("hmac") >= 0 ? saltLength : (saltLength < 8 ? saltLength : 8);
  SecretBytes derived;
  PasswordKeyDeriver deriver;
  TORNELL_TRY(deriver.DeriveBytes(iterations, hash, password.CStr(), static_cast<const char*>(salt), useSalt,
                                  choice.keyLength + 8, 0, derived));
  SymmetricCipher cipher;
  TORNELL_TRY(cipher.SetAlgorithm(choice.algorithm));
  TORNELL_TRY(cipher.SetMode(choice.mode));
  TORNELL_TRY(cipher.SetPadding(encrypt ? CipherPadding::PKCS7 : CipherPadding::None));
  // An IV of at least one byte is used as given. Otherwise the salt doubles as the IV, which is
  // how the short PasswordEncrypt overload and the DEK-Info header make do with one random value.
  const bool ownIv = iv != nullptr && ivLength >= 1;
  const char* useIv = static_cast<const char*>(ownIv ? iv : salt);
  const int useIvLength = ownIv ? ivLength : saltLength;
  if (encrypt) {
    TORNELL_TRY(cipher.InitEncrypt(derived.Data(), choice.keyLength, useIv, useIvLength));
  } else {
    TORNELL_TRY(cipher.InitDecrypt(derived.Data(), choice.keyLength, useIv, useIvLength));
  }
  SecretBytes result;
  TORNELL_TRY(cipher.Final(static_cast<const char*>(data), 0, length, result));
  if (!encrypt && choice.mode == CipherMode::CBC) {
    TORNELL_TRY(CheckBlockPadding(result.Bytes(), result.Length(), choice.algorithm == 0 ? 16 : 8));
  }
  return out.Set(result.Data(), result.Length());
}

// Element n of a DER content with its tag; kDerMissing when absent.
int Element(const ByteString& content, int n, ByteString& out, int& tag) {
  // Works on a copy in a scratch writer, so callers can index into a nested element without
  // disturbing their own writer.
  ScratchDer w;
  TORNELL_TRY(w.output.Set(content.Data(), content.Length()));
  return w.ReadElement(n, out, &tag);
}

int PrivateKeyInfoOf(const ByteString& der, KeyInfo& info) {
  return X509Codec::ParsePrivateKeyInfo(der.Data(), der.Length(), info);
}

// RSA, DSA or PKCS#8 private-key PEM to DER, without a password.
int DecodeAnyPrivateKey(const char* text, SecretBytes& der) {
  // Tries the labels in order and stops at the first success. If all fail, the status from the
  // last label, PRIVATE KEY, is returned. No password is passed.
  int status = kKeyFormatNotFound;
  for (const char* label : {"RSA PRIVATE KEY", "DSA PRIVATE KEY", "PRIVATE KEY"}) {
    status = KeyCodec::PemDecode(text, label, der, nullptr);
    if (status == kStatusOk) break;
  }
  return status;
}

}  // namespace

// Appends two hex digits per byte, high nibble first: 0xAB gives "AB" or "ab" depending on
// upperCase. Existing content of out is kept, and a failed append stops partway through.
int KeyCodec::AppendHex(const void* bytes, int length, int upperCase, ByteString& out) {
  const char* digits = upperCase != 0 ? "0123456789ABCDEF" : "0123456789abcdef";
  const auto* b = static_cast<const unsigned char*>(bytes);
  for (int i = 0; i < length; ++i) {
    TORNELL_TRY(out.AppendByte(digits[b[i] >> 4]));
    TORNELL_TRY(out.AppendByte(digits[b[i] & 15]));
  }
  return kStatusOk;
}

// A negative count yields an empty buffer; otherwise out is resized to count and every byte is
// filled from RandomSource.
int KeyCodec::RandomBytes(int count, ByteString& out) {
  TORNELL_TRY(out.Resize(count < 0 ? 0 : count));
  RandomSource random;
  random.Fill(out.Bytes(), 0, out.Length());
  return kStatusOk;
}

int KeyCodec::PemEncode(const void* data, int length, const char* label, ByteString& out) {
  TextArmor t;
  TORNELL_TRY(t.EncodePem(label, data, length));
  return out.Set(t.Data(), t.Length());
}

// Variant with an explicit dash count, line length and header text placed before the base64 body,
// as WriteEncryptedPem needs for Proc-Type and DEK-Info.
int KeyCodec::PemEncode(const void* data, int length, const char* label, int dashCount, int lineLength,
                        const char* headers, ByteString& out) {
  TextArmor t;
  TORNELL_TRY(t.EncodeArmor(label, data, length, dashCount, lineLength, headers));
  return out.Set(t.Data(), t.Length());
}

// A null text is decoded as length 0, and a null password as an empty SecretBytes, so callers
// without a password still go through KeyFileFormats::DecodePem. On failure its status is returned
// and out is not set.
int KeyCodec::PemDecode(const char* text, const char* label, SecretBytes& out, const SecretBytes* password) {
  SecretBytes none;
  TextArmor t;
  const int length = text != nullptr ? static_cast<int>(std::strlen(text)) : 0;
  TORNELL_TRY(KeyFileFormats::DecodePem(t, label, text, length, password != nullptr ? *password : none, 1));
  return out.Set(t.Data(), t.Length());
}

int KeyCodec::PasswordEncrypt(const void* data, int length, const SecretBytes& password, const char* cipherName,
                              const void* salt, int saltLength, const char* hashName, int iterations, const void* iv,
                              int ivLength, ByteString& out) {
  return PasswordCipher(true, data, length, password, cipherName, salt, saltLength, hashName, iterations, iv, ivLength,
                        out);
}

// Short form: an empty cipher name selects DES-EDE3-CBC, a null hash selects MD5, the iteration
// count is 0, and there is no IV, so the salt also serves as the IV.
int KeyCodec::PasswordEncrypt(const void* data, int length, const SecretBytes& password, const void* salt,
                              int saltLength, ByteString& out) {
  return PasswordEncrypt(data, length, password, "", salt, saltLength, nullptr, 0, nullptr, 0, out);
}

// Decrypt counterpart; out is SecretBytes because it receives plaintext key material.
int KeyCodec::PasswordDecrypt(const void* data, int length, const SecretBytes& password, const char* cipherName,
                              const void* salt, int saltLength, const char* hashName, int iterations, const void* iv,
                              int ivLength, SecretBytes& out) {
  return PasswordCipher(false, data, length, password, cipherName, salt, saltLength, hashName, iterations, iv, ivLength,
                        out);
}

// Emits the PKCS#1 layout. A private key (d present, or both p and q) gets a leading version 0,
// then n, e, d, p, q, dP, dQ and qInv in that order with empty ones dropped. A key with only n and
// e becomes the two-integer public form. WrapAllMinimal then wraps everything written into one
// SEQUENCE.
int KeyCodec::WriteRsaPkcs1(const RsaKey& key, int pem, ByteString& out) {
  const bool isPrivate = !key.d.IsEmpty() || (!key.p.IsEmpty() && !key.q.IsEmpty());
  ScratchDer w;
  if (isPrivate) TORNELL_TRY(w.AppendInteger(0));
  for (const ByteString* field : std::initializer_list<const ByteString*>{&key.n, &key.e, &key.d, &key.p, &key.q, &key.dP, &key.dQ, &key.qInv}) {
    TORNELL_TRY(AppendIfAny(w, *field));
  }
  TORNELL_TRY(w.WrapAllMinimal(kTagSequence));
  return Finish(w, pem, isPrivate ? "RSA PRIVATE KEY" : "RSA PUBLIC KEY", out);
}

// Traditional DSA layout: version 0 for a private key, then p, q, g, y and x with empty fields
// dropped. When x is given but y is not, y is computed and stored back into key, which is why key
// is non-const here.
int KeyCodec::WriteDsaTraditional(DsaKey& key, int pem, ByteString& out) {
  const bool isPrivate = !key.x.IsEmpty();
  ScratchDer w;
  if (isPrivate) TORNELL_TRY(w.AppendInteger(0));
  TORNELL_TRY(AppendIfAny(w, key.p));
  TORNELL_TRY(AppendIfAny(w, key.q));
  TORNELL_TRY(AppendIfAny(w, key.g));
  if (key.y.IsEmpty() && isPrivate) TORNELL_TRY(ComputeDsaY(key.p, key.g, key.x, key.y));
  TORNELL_TRY(AppendIfAny(w, key.y));
  TORNELL_TRY(AppendIfAny(w, key.x));
  TORNELL_TRY(w.WrapAllMinimal(kTagSequence));
  return Finish(w, pem, isPrivate ? "DSA PRIVATE KEY" : "DSA PUBLIC KEY", out);
}

// The PKCS#1 DER is built first and then nested. Private keys become version 0, an
// AlgorithmIdentifier of the RSA OID with NULL, and an OCTET STRING holding it. Public keys drop
// the version and carry it in a BIT STRING, giving the SubjectPublicKeyInfo shape labelled PUBLIC
// KEY.
int KeyCodec::WriteRsaPkcs8(const RsaKey& key, int pem, ByteString& out) {
  const bool isPrivate = !key.d.IsEmpty() || (!key.p.IsEmpty() && !key.q.IsEmpty());
  SecretBytes inner;
  TORNELL_TRY(WriteRsaPkcs1(key, 0, inner));
  ScratchDer w;
  if (isPrivate) TORNELL_TRY(w.AppendInteger(0));
  TORNELL_TRY(w.OpenSequence());
  TORNELL_TRY(w.AppendOid(kOidRsa));
  TORNELL_TRY(w.AppendNull());
  TORNELL_TRY(w.Close());
  if (isPrivate) {
    TORNELL_TRY(w.AppendPrimitive(inner.Data(), inner.Length(), kTagOctetString));
  } else {
    TORNELL_TRY(w.AppendBitString(inner.Data(), inner.Length()));
  }
  TORNELL_TRY(w.WrapAllMinimal(kTagSequence));
  return Finish(w, pem, isPrivate ? "PRIVATE KEY" : "PUBLIC KEY", out);
}

// Same outer shape as WriteRsaPkcs8, but the AlgorithmIdentifier carries p, q and g as parameters
// and the key body is a lone INTEGER: x in an OCTET STRING when private, y in a BIT STRING
// otherwise.
int KeyCodec::WriteDsaPkcs8(const DsaKey& key, int pem, ByteString& out) {
  const bool isPrivate = !key.x.IsEmpty();
  ScratchDer w;
  if (isPrivate) TORNELL_TRY(w.AppendInteger(0));
  TORNELL_TRY(w.OpenSequence());
  TORNELL_TRY(w.AppendOid(kOidDsa));
  TORNELL_TRY(w.OpenSequence());
  TORNELL_TRY(AppendField(w, key.p));
  TORNELL_TRY(AppendField(w, key.q));
  TORNELL_TRY(AppendField(w, key.g));
  TORNELL_TRY(w.Close());
  TORNELL_TRY(w.Close());
  // Encoded in its own writer so that the complete INTEGER, tag and length included, ends up
  // inside the string wrapper.
  ScratchDer value;
  TORNELL_TRY(AppendField(value, isPrivate ? key.x : key.y));
  if (isPrivate) {
    TORNELL_TRY(w.AppendPrimitive(value.output.Data(), value.output.Length(), kTagOctetString));
  } else {
    TORNELL_TRY(w.AppendBitString(value.output.Data(), value.output.Length()));
  }
  TORNELL_TRY(w.WrapAllMinimal(kTagSequence));
  return Finish(w, pem, isPrivate ? "PRIVATE KEY" : "PUBLIC KEY", out);
}

// Builds the uncompressed point 0x04 || X || Y with each coordinate fitted to the curve width; at
// width 32 that is 65 bytes. Private output is version 0, an AlgorithmIdentifier of the EC
// public-key OID and curve OID, then an OCTET STRING holding SEQUENCE { 1, OCTET STRING D, [1]
// point }. Public output puts the point in a BIT STRING. An unnamed curve index omits the curve
// OID and uses width 32. A nonzero publicOnly forces the public form even when D is present.
int KeyCodec::WriteEcKey(const EcKey& key, int pem, ByteString& out, int publicOnly) {
  const bool isPrivate = publicOnly == 0 && key.HasPrivateKey();
  const bool named = key.curveIndex >= 0 && key.curveIndex <= 2;
  const int width = named ? kCurves[key.curveIndex].width : 32;
  ByteString point, x, y;
  TORNELL_TRY(point.AppendByte(0x04));
  TORNELL_TRY(EcKey::FitToWidth(key.X.Data(), key.X.Length(), width, x));
  TORNELL_TRY(EcKey::FitToWidth(key.Y.Data(), key.Y.Length(), width, y));
  TORNELL_TRY(point.Append(x));
  TORNELL_TRY(point.Append(y));
  ScratchDer w;
  TORNELL_TRY(w.OpenSequence());
  if (isPrivate) TORNELL_TRY(w.AppendInteger(0));
  TORNELL_TRY(w.OpenSequence());
  TORNELL_TRY(w.AppendOid(kOidEcPublicKey));
  if (named) TORNELL_TRY(w.AppendOid(kCurves[key.curveIndex].oid));
  TORNELL_TRY(w.Close());
  if (isPrivate) {
    TORNELL_TRY(w.Open(kTagOctetString));
    TORNELL_TRY(w.OpenSequence());
    TORNELL_TRY(w.AppendInteger(1));
    TORNELL_TRY(w.AppendPrimitive(key.D.Data(), key.D.Length(), kTagOctetString));
    // The [1] public key is written only when both coordinates exist.
    if (!key.X.IsEmpty() && !key.Y.IsEmpty()) {
      TORNELL_TRY(w.Open(0xA1));
      TORNELL_TRY(w.AppendBitString(point.Data(), point.Length()));
      TORNELL_TRY(w.Close());
    }
    // These two Closes end the inner SEQUENCE and then the OCTET STRING opened around it.
    TORNELL_TRY(w.Close());
    TORNELL_TRY(w.Close());
  } else {
    TORNELL_TRY(w.AppendBitString(point.Data(), point.Length()));
  }
  // Closes the outermost SEQUENCE; every Open or OpenSequence above needs its matching Close for
  // the lengths to come out right.
  TORNELL_TRY(w.Close());
  return Finish(w, pem, isPrivate ? "EC PRIVATE KEY" : "EC PUBLIC KEY", out);
}

// Non-Edwards keys are refused with kKeyOtherType. kEd25519 selects the first of the two Edwards
// OIDs, and any other curve index selects the second. The public form places edPublic in a BIT
// STRING after the AlgorithmIdentifier.
int KeyCodec::WriteEdwardsKey(const EcKey& key, int pem, ByteString& out, int publicOnly) {
  if (!key.IsEdwardsKey()) return kKeyOtherType;
  const bool isPrivate = publicOnly == 0 && key.HasPrivateKey();
  ScratchDer w;
  TORNELL_TRY(w.OpenSequence());
  // RFC 8410: version 0 and the private key as an OCTET STRING inside the
  // OCTET STRING; no public key, which every reader derives.
  if (isPrivate) TORNELL_TRY(w.AppendInteger(0));
  TORNELL_TRY(w.OpenSequence());
  TORNELL_TRY(w.AppendOid(key.curveIndex == eckeycurve::kEd25519 ? "1.3.101.112" : "1.3.101.113"));
  TORNELL_TRY(w.Close());
  if (isPrivate) {
    TORNELL_TRY(w.Open(kTagOctetString));
    TORNELL_TRY(w.AppendPrimitive(key.edPrivate.Data(), key.edPrivate.Length(), kTagOctetString));
    TORNELL_TRY(w.Close());
  } else {
    TORNELL_TRY(w.AppendBitString(key.edPublic.Data(), key.edPublic.Length()));
  }
  TORNELL_TRY(w.Close());
  return Finish(w, pem, isPrivate ? "PRIVATE KEY" : "PUBLIC KEY", out);
}

// Fetches the store's key by type and writes it in PKCS#8 or public-key form. For RSA with
// publicOnly set, a fresh key holding only n and e is built, so WriteRsaPkcs8 sees no private
// fields and picks the public layout; DSA does the same by clearing x. EC and Edwards keys pass
// publicOnly through instead. Any other type gives kKeyOtherType.
int KeyCodec::WriteStoreKey(CertificateStore& store, int pem, ByteString& out, int publicOnly) {
  switch (store.GetKeyType()) {
    case kKeyTypeRsa: {
      RsaKey key;
      TORNELL_TRY(store.GetRsaKey(key, publicOnly));
      if (publicOnly == 0) return WriteRsaPkcs8(key, pem, out);
      RsaKey pub;
      TORNELL_TRY(pub.n.Set(key.n.Data(), key.n.Length()));
      TORNELL_TRY(pub.e.Set(key.e.Data(), key.e.Length()));
      return WriteRsaPkcs8(pub, pem, out);
    }
    case kKeyTypeDsa: {
      DsaKey key;
      TORNELL_TRY(store.GetDsaKey(key, publicOnly));
      if (publicOnly != 0) key.x.Clear();
      return WriteDsaPkcs8(key, pem, out);
    }
    case kKeyTypeEc: {
      EcKey key;
      TORNELL_TRY(store.GetEcKey(key, publicOnly));
      return WriteEcKey(key, pem, out, publicOnly);
    }
    case kKeyTypeEdDsa: {
      EcKey key;
      TORNELL_TRY(store.GetEcKey(key, publicOnly));
      return WriteEdwardsKey(key, pem, out, publicOnly);
    }
    default:
      return kKeyOtherType;
  }
}

// Encrypts der with a random 8-byte salt and 8-byte IV, using PBKDF2 with hmacsha1 and
// kPbkdf2Iterations and then DES-EDE3-CBC. It then writes the matching encrypted-key structure and
// armors it as ENCRYPTED PRIVATE KEY. The parameters must describe exactly the salt, count, cipher
// and IV used for the encryption, or readers derive a different key.
int KeyCodec::WriteEncryptedPkcs8(const void* der, int length, const SecretBytes& password, ByteString& out) {
  ByteString salt, iv, encrypted;
  TORNELL_TRY(RandomBytes(8, salt));
  TORNELL_TRY(RandomBytes(8, iv));
  TORNELL_TRY(PasswordEncrypt(der, length, password, "DES-EDE3-CBC", salt.Data(), salt.Length(), "hmacsha1",
                              kPbkdf2Iterations, iv.Data(), iv.Length(), encrypted));
  // Built inside out, with each level in its own writer that is wrapped whole. SEQUENCE { salt,
  // count } goes under the PBKDF2 OID, and SEQUENCE { cipher OID, IV } forms the scheme. Both go
  // under the PBES2 OID, and the top SEQUENCE pairs that AlgorithmIdentifier with the ciphertext
  // OCTET STRING.
  DerWriter params;
  TORNELL_TRY(params.AppendPrimitive(salt.Data(), salt.Length(), kTagOctetString));
  TORNELL_TRY(params.AppendInteger(kPbkdf2Iterations));
  TORNELL_TRY(params.WrapAll(kTagSequence));
  DerWriter kdf;
  TORNELL_TRY(kdf.AppendOid(kOidPbkdf2));
  TORNELL_TRY(kdf.output.Append(params.output));
  TORNELL_TRY(kdf.WrapAll(kTagSequence));
  DerWriter scheme;
  TORNELL_TRY(scheme.AppendOid(kOidDesEde3Cbc));
  TORNELL_TRY(scheme.AppendPrimitive(iv.Data(), iv.Length(), kTagOctetString));
  TORNELL_TRY(scheme.WrapAll(kTagSequence));
  DerWriter pbes2;
  TORNELL_TRY(pbes2.output.Append(kdf.output));
  TORNELL_TRY(pbes2.output.Append(scheme.output));
  TORNELL_TRY(pbes2.WrapAll(kTagSequence));
  DerWriter algorithm;
  TORNELL_TRY(algorithm.AppendOid(kOidPbes2));
  TORNELL_TRY(algorithm.output.Append(pbes2.output));
  TORNELL_TRY(algorithm.WrapAll(kTagSequence));
  DerWriter top;
  TORNELL_TRY(top.output.Append(algorithm.output));
  TORNELL_TRY(top.AppendPrimitive(encrypted.Data(), encrypted.Length(), kTagOctetString));
  TORNELL_TRY(top.WrapAll(kTagSequence));
  return PemEncode(top.output.Data(), top.output.Length(), "ENCRYPTED PRIVATE KEY", out);
}

// One random 8-byte value serves as both salt and IV, because the short PasswordEncrypt overload
// reuses the salt as the IV. The DEK-Info header records it in uppercase hex, 16 characters for 8
// bytes, so a reader can recover both. Output uses five-dash armor lines and 64-character base64
// lines.
int KeyCodec::WriteEncryptedPem(const void* der, int length, const char* label, const SecretBytes& password,
                                ByteString& out) {
  ByteString iv, encrypted, headers;
  TORNELL_TRY(RandomBytes(8, iv));
  TORNELL_TRY(PasswordEncrypt(der, length, password, iv.Data(), iv.Length(), encrypted));
  TORNELL_TRY(headers.Append("Proc-Type: 4,ENCRYPTED\r\nDEK-Info: DES-EDE3-CBC,"));
  TORNELL_TRY(AppendHex(iv.Data(), iv.Length(), 1, headers));
  TORNELL_TRY(headers.Append("\r\n\r\n"));
  return PemEncode(encrypted.Data(), encrypted.Length(), label, 5, 64, headers.CStr(), out);
}

// Re-exports an RSA, DSA or PKCS#8 private-key PEM read without a password in the traditional
// per-algorithm form. A null or empty password gives plain PEM straight from the writer. Otherwise
// the writer emits raw DER, which WriteEncryptedPem then encrypts and armors under the same label.
int KeyCodec::ExportTraditionalPem(const char* text, const SecretBytes* password, ByteString& out) {
  SecretBytes der;
  TORNELL_TRY(DecodeAnyPrivateKey(text, der));
  KeyInfo info;
  TORNELL_TRY(PrivateKeyInfoOf(der, info));
  const bool encrypt = password != nullptr && !password->IsEmpty();
  SecretBytes inner;
  const char* label = nullptr;
  if (info.IsRsa()) {
    label = "RSA PRIVATE KEY";
    TORNELL_TRY(WriteRsaPkcs1(info.rsaKey, encrypt ? 0 : 1, inner));
  } else if (info.IsDsa()) {
    label = "DSA PRIVATE KEY";
    TORNELL_TRY(WriteDsaTraditional(info.dsaKey, encrypt ? 0 : 1, inner));
  } else {
    // EC and Edwards keys have no traditional form here.
    return kKeyOtherType;
  }
  if (!encrypt) return out.Set(inner.Data(), inner.Length());
  return WriteEncryptedPem(inner.Data(), inner.Length(), label, *password, out);
}

// The decoded DER bytes themselves are what get armored or encrypted; parsing them only decides
// whether to continue. A nonempty password selects the PBES2 envelope.
int KeyCodec::ExportPkcs8Pem(const char* text, const SecretBytes* password, ByteString& out) {
  SecretBytes der;
  TORNELL_TRY(DecodeAnyPrivateKey(text, der));
  KeyInfo info;
  // Any parse failure is reported as kKeyFormatNotFound rather than as the parser's own status.
  if (PrivateKeyInfoOf(der, info) != kStatusOk) return kKeyFormatNotFound;
  if (password != nullptr && !password->IsEmpty()) return WriteEncryptedPkcs8(der.Data(), der.Length(), *password, out);
  return PemEncode(der.Data(), der.Length(), "PRIVATE KEY", out);
}

// Reads a traditional RSA private key, SEQUENCE { version, n, e, d, p, q, dP, dQ, qInv }, into key
// and into the blob built by WriteRsaBlob. Element 0, the version, is read and discarded. n and e
// are taken with ReadElement, while the remaining fields go through ReadIntegerBytes.
int KeyCodec::ReadRsaPrivateKey(const void* der, int length, TextArmor& blob, RsaKey& key) {
  ScratchDer w;
  TORNELL_TRY(Load(w, der, length));
  TORNELL_TRY(w.Unwrap(nullptr));
  SecretBytes version;
  TORNELL_TRY(w.ReadElement(0, version));
  TORNELL_TRY(w.ReadElement(1, key.n));
  TORNELL_TRY(w.ReadElement(2, key.e));
  TORNELL_TRY(w.ReadIntegerBytes(3, key.d));
  TORNELL_TRY(w.ReadIntegerBytes(4, key.p));
  TORNELL_TRY(w.ReadIntegerBytes(5, key.q));
  TORNELL_TRY(w.ReadIntegerBytes(6, key.dP));
  TORNELL_TRY(w.ReadIntegerBytes(7, key.dQ));
  TORNELL_TRY(w.ReadIntegerBytes(8, key.qInv));
  // The public exponent is read again as a number and packed into four big-endian bytes for the
  // blob: 65537 becomes 00 01 00 01.
  uint64_t e = 0;
  TORNELL_TRY(w.ReadUnsigned(2, e));
  const unsigned char e32[4] = {static_cast<unsigned char>(e >> 24), static_cast<unsigned char>(e >> 16),
                                static_cast<unsigned char>(e >> 8), static_cast<unsigned char>(e)};
  ByteString exponent;
  TORNELL_TRY(exponent.Set(e32, 4));
  return KeyFileFormats::WriteRsaBlob(blob, key.n, exponent, key.p, key.q, key.dP, key.dQ, key.qInv, key.d);
}

// Accepts both the traditional SEQUENCE { version, p, q, g, y, x } and PKCS#8 SEQUENCE { version,
// AlgorithmIdentifier, OCTET STRING { INTEGER x } }. The tag of element 1 tells them apart: a
// SEQUENCE (0x30) has the 0x10 bit set and an INTEGER (0x02) does not. at then points to the first
// key element: index 4 (y) for traditional, index 2 (the OCTET STRING) for PKCS#8.
int KeyCodec::ReadDsaPrivateKey(const void* der, int length, TextArmor& blob, DsaKey& key) {
  ScratchDer w;
  TORNELL_TRY(Load(w, der, length));
  TORNELL_TRY(w.Unwrap(nullptr));
  ByteString ignored, first, p, q, g, y, oid;
  SecretBytes x, next;
  int tag = 0;
  TORNELL_TRY(w.ReadElement(0, ignored));
  TORNELL_TRY(w.ReadElement(1, first, &tag));
  int at = 4;
  if ((tag & 0x10) != 0) {
    // PKCS#8: AlgorithmIdentifier { OID, Dss-Parms { p, q, g } }.
    ScratchDer alg;
    TORNELL_TRY(alg.output.Set(first.Data(), first.Length()));
    TORNELL_TRY(alg.ReadOid(0, oid));
    ByteString params;
    TORNELL_TRY(alg.ReadElement(1, params));
    int t = 0;
    TORNELL_TRY(Element(params, 0, p, t));
    TORNELL_TRY(Element(params, 1, q, t));
    TORNELL_TRY(Element(params, 2, g, t));
    at = 2;
  } else {
    TORNELL_TRY(p.Set(first.Data(), first.Length()));
    TORNELL_TRY(w.ReadElement(2, q));
    TORNELL_TRY(w.ReadElement(3, g));
  }
  TORNELL_TRY(w.ReadElement(at, next, &tag));
  // An OCTET STRING (0x04) holds only x, so y is computed from p, g and x. An INTEGER (0x02) lacks
  // that bit and is y, followed by x.
  if ((tag & 0x04) != 0) {
    int t = 0;
    TORNELL_TRY(Element(next, 0, x, t));
    TORNELL_TRY(ComputeDsaY(p, g, x, y));
  } else {
    TORNELL_TRY(y.Set(next.Data(), next.Length()));
    TORNELL_TRY(w.ReadElement(at + 1, x));
  }
  // Copied into key only after every element has been read, so a read failure leaves key
  // untouched.
  TORNELL_TRY(key.p.Set(p.Data(), p.Length()));
  TORNELL_TRY(key.q.Set(q.Data(), q.Length()));
  TORNELL_TRY(key.g.Set(g.Data(), g.Length()));
  TORNELL_TRY(key.y.Set(y.Data(), y.Length()));
  TORNELL_TRY(key.x.Set(x.Data(), x.Length()));
  return KeyFileFormats::WriteDssBlob(blob, key.p, key.q, key.g, key.y, key.x);
}

// Reads SEC1 EC private-key DER, or PKCS#8 wrapping it, into key and a blob. The blob is "EC",
// then a curve index byte only when a curve OID was found, then the length and bytes of D, then
// either two zero bytes or width, X, width, Y. An unknown curve OID or a malformed public key sets
// errorText and returns kKeyUnusable.
int KeyCodec::ReadEcPrivateKey(const void* der, int length, TextArmor& blob, EcKey& key, ByteString& errorText) {
  ScratchDer w;
  TORNELL_TRY(Load(w, der, length));
  TORNELL_TRY(w.Unwrap(nullptr));
  ByteString ignored, curveOid, publicKey;
  SecretBytes first, d;
  int tag = 0;
  TORNELL_TRY(w.ReadElement(0, ignored));
  TORNELL_TRY(w.ReadElement(1, first, &tag));
  bool haveCurve = false;
  if ((tag & 0x10) != 0) {
    // PKCS#8: the curve from the AlgorithmIdentifier, then the SEC1 key inside the OCTET STRING.
    ScratchDer alg;
    TORNELL_TRY(alg.output.Set(first.Data(), first.Length()));
    TORNELL_TRY(alg.ReadOid(1, curveOid));
    haveCurve = true;
    SecretBytes inner;
    TORNELL_TRY(w.ReadElement(2, inner));
    // The outer writer is reloaded with the inner bytes and unwrapped again, so the indexes that
    // follow refer to the SEC1 SEQUENCE in both cases.
    TORNELL_TRY(w.output.Set(inner.Data(), inner.Length()));
    TORNELL_TRY(w.Unwrap(nullptr));
    TORNELL_TRY(w.ReadElement(0, ignored));
    TORNELL_TRY(w.ReadElement(1, first, &tag));
  }
  TORNELL_TRY(d.Set(first.Data(), first.Length()));
  // [0] parameters and [1] public key are both optional (RFC 5915).
  int at = 2;
  ByteString element;
  // [0] is consumed only when present, and at then advances so [1] is looked for in the next slot.
  // Its content is taken as a curve OID only when its first element is not a SEQUENCE, so explicit
  // curve parameters leave the curve unset.
  if (w.ReadElement(at, element, &tag) == kStatusOk && tag == 0xA0) {
    ByteString inner;
    int innerTag = 0;
    if (Element(element, 0, inner, innerTag) == kStatusOk && innerTag != kTagSequence) {
      ScratchDer params;
      TORNELL_TRY(params.output.Set(element.Data(), element.Length()));
      TORNELL_TRY(params.ReadOid(0, curveOid));
      haveCurve = true;
    }
    ++at;
  }
  // A missing or differently tagged element leaves publicKey empty rather than failing.
  if (w.ReadElement(at, element, &tag) == kStatusOk && tag == 0xA1) {
    int innerTag = 0;
    TORNELL_TRY(Element(element, 0, publicKey, innerTag));
  }
  blob.Clear();
  TORNELL_TRY(blob.Append("EC"));
  int width = 32;
  if (haveCurve) {
    int index = -1;
    // Case-insensitive match against the table; index stays -1 when nothing matches.
    for (int i = 0; i < 3; ++i) {
      if (curveOid.EqualsIgnoreCase(kCurves[i].oid)) index = i;
    }
    if (index < 0) {
      TORNELL_TRY(errorText.Set("Error decoding key: unknown curve information."));
      return kKeyUnusable;
    }
    key.curveIndex = index;
    width = kCurves[index].width;
    TORNELL_TRY(blob.AppendByte(index));
  }
  TORNELL_TRY(blob.AppendByte(d.Length()));
  TORNELL_TRY(blob.Append(d.Data(), d.Length()));
  TORNELL_TRY(key.D.Set(d.Data(), d.Length()));
  if (publicKey.IsEmpty()) {
    TORNELL_TRY(blob.AppendByte(0));
    return blob.AppendByte(0);
  }
  // Leading zero bytes are skipped, which drops the BIT STRING's unused-bits byte before the 0x04
  // prefix. What remains must be 0x04 plus two coordinates of width bytes each, 65 bytes when
  // width is 32.
  int skip = 0;
  while (skip < publicKey.Length() && publicKey.ByteAt(skip) == 0) ++skip;
  if (publicKey.Length() - skip != 2 * width + 1 || publicKey.ByteAt(skip) != 0x04) {
    TORNELL_TRY(errorText.Set("Error decoding key: invalid EC public key."));
    return kKeyUnusable;
  }
  TORNELL_TRY(key.X.Set(publicKey.Data() + skip + 1, width));
  TORNELL_TRY(key.Y.Set(publicKey.Data() + skip + 1 + width, width));
  TORNELL_TRY(blob.AppendByte(width));
  TORNELL_TRY(blob.Append(key.X.Data(), width));
  TORNELL_TRY(blob.AppendByte(width));
  return blob.Append(key.Y.Data(), width);
}

// Tries formats in a fixed order: RSA, DSA and EC traditional PEM, then PKCS#8, OpenSSH, SSH2
// encrypted PEM and PuTTY. Each step moves on only when the previous one returned
// kKeyFormatNotFound, and any other status is returned at once. On success holder.type names the
// key kind, the matching holder key is filled and blob holds the serialized key.
int KeyCodec::ReadPrivateKeyFile(const char* data, int length, const SecretBytes& password, TextArmor& blob,
                                 KeyHolder& holder, ByteString& errorText) {
  blob.Clear();
  TextArmor der;
  int status = KeyFileFormats::DecodePem(der, "RSA PRIVATE KEY", data, length, password, 1);
  if (status == kStatusOk) {
    RsaKey key;
    TORNELL_TRY(ReadRsaPrivateKey(der.Data(), der.Length(), blob, key));
    holder.type = kKeyTypeRsa;
    return holder.rsaKey.CopyFrom(key);
  }
  if (status != kKeyFormatNotFound) return status;
  status = KeyFileFormats::DecodePem(der, "DSA PRIVATE KEY", data, length, password, 1);
  if (status == kStatusOk) {
    DsaKey key;
    TORNELL_TRY(ReadDsaPrivateKey(der.Data(), der.Length(), blob, key));
    holder.type = kKeyTypeDsa;
    return holder.dsaKey.CopyFrom(key);
  }
  if (status != kKeyFormatNotFound) return status;
  status = KeyFileFormats::DecodePem(der, "EC PRIVATE KEY", data, length, password, 1);
  if (status == kStatusOk) {
    EcKey key;
    TORNELL_TRY(ReadEcPrivateKey(der.Data(), der.Length(), blob, key, errorText));
    holder.type = kKeyTypeEc;
    return holder.ecKey.CopyFrom(key);
  }
  if (status != kKeyFormatNotFound) return status;
  int isDsa = 0, isEc = 0;
  status = KeyFileFormats::DecodePkcs8(der, data, length, password, isDsa, isEc);
  if (status == kStatusOk) {
    // The flags from DecodePkcs8 route the inner DER. DSA uses the same reader as traditional DSA,
    // EC goes through the PKCS#8 parser, which may yield an EC or an Edwards key, and anything
    // else is read as RSA.
    if (isDsa != 0) {
      DsaKey key;
      TORNELL_TRY(ReadDsaPrivateKey(der.Data(), der.Length(), blob, key));
      holder.type = kKeyTypeDsa;
      return holder.dsaKey.CopyFrom(key);
    }
    if (isEc != 0) {
      KeyInfo info;
      TORNELL_TRY(X509Codec::ParsePrivateKeyInfo(der.Data(), der.Length(), info));
      if (info.IsEc()) {
        TORNELL_TRY(KeyFileFormats::WriteEcBlob(blob, info.ecKey.curveIndex, info.ecKey.X, info.ecKey.Y, info.ecKey.D));
        holder.type = kKeyTypeEc;
        return holder.ecKey.CopyFrom(info.ecKey);
      }
      if (info.IsEdDsa()) {
        // RFC 8410 files carry no public key; signing needs it.
        if (info.ecKey.edPublic.IsEmpty()) {
          TORNELL_TRY(EdDsa::PublicFromSeed(info.ecKey.edPrivate.Bytes(), info.ecKey.edPrivate.Length(),
                                            info.ecKey.edPublic));
        }
        TORNELL_TRY(KeyFileFormats::WriteEdBlob(blob, info.ecKey.curveIndex, info.ecKey.edPublic,
                                                info.ecKey.edPrivate, ByteString()));
        holder.type = kKeyTypeEdDsa;
        return holder.edDsaKey.CopyFrom(info.ecKey);
      }
      // An EC flag with neither an EC nor an Edwards key is treated as an unrecognized format.
      return kKeyFormatNotFound;
    }
    RsaKey key;
    TORNELL_TRY(ReadRsaPrivateKey(der.Data(), der.Length(), blob, key));
    holder.type = kKeyTypeRsa;
    return holder.rsaKey.CopyFrom(key);
  }
  if (status != kKeyFormatNotFound) return status;
  // These readers fill holder themselves, and WriteHolderBlob then produces the blob from it.
  status = ReadOpenSshKey(data, length, password, holder);
  if (status == kStatusOk) return WriteHolderBlob(holder, blob);
  if (status != kKeyFormatNotFound) return status;
  status = KeyFileFormats::DecodePem(der, "SSH2 ENCRYPTED PRIVATE KEY", data, length, password, 1);
  if (status == kStatusOk) return ReadSsh2EncryptedKey(der.Data(), der.Length(), password, blob, holder, errorText);
  if (status != kKeyFormatNotFound) return status;
  status = ReadPuttyKey(data, length, password, holder);
  if (status == kStatusOk) return WriteHolderBlob(holder, blob);
  return status;
}

}  // namespace tornell::pki

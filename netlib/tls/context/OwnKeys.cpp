// The own certificate's private key at work: the server's side of RSA key
// transport, and signatures over key-exchange parameters and transcripts
// (a server's, or a client's CertificateVerify) with RSA, ECDSA or DSA.
#include <cstring>

#include <tornell/core/base/Status.h>
#include <tornell/core/secure/ConstantTime.h>
#include <tornell/core/secure/SecureWipe.h>
#include <tornell/core/text/SecretBytes.h>
#include <tornell/crypto/dsa/DsaEngine.h>
#include <tornell/crypto/ecc/engine/EccEngine.h>
#include <tornell/crypto/random/RandomSource.h>
#include <tornell/crypto/rsa/RsaEngine.h>
#include <tornell/pki/store/SelectedCertificate.h>
#include <tornell/tls/context/PremasterCheck.h>
#include <tornell/tls/context/TlsSecurityContext.h>
#include <tornell/tls/engine/TlsSettingLists.h>

namespace tornell {

namespace tls {

// Picks the premaster from a decrypted PKCS#1 v1.5 block em of k bytes, or takes fallback when the
// block is malformed. The checks are 00 02 at the front, no zero byte in the padding, a 00 just
// before the message, and a message that starts with version's high then low byte. All checks fold
// into one mask, so the same bytes are read whatever the outcome.
void SelectPremaster(const uint8_t* em, size_t k, int version, const uint8_t* fallback, uint8_t* out) {
  // The message has a fixed length, so it sits at a fixed place: no index
  // depends on the block's bytes.
  const size_t least = 2 + 8 + 1 + kPremasterLength;
  uint32_t good = 0;
  size_t at = 0;
  if (k >= least) {
    // For example, k = 256 puts the message at 256 - kPremasterLength, with the separator one byte
    // before it.
    at = k - kPremasterLength;
    good = ct::Equal<uint32_t>(em[0], 0) & ct::Equal<uint32_t>(em[1], 2) & ct::Equal<uint32_t>(em[at - 1], 0);
    uint32_t zeroInPadding = 0;
    // Padding is bytes 2 through at-2. Any zero there clears good, including one that would mark
    // an earlier end of the padding.
    for (size_t i = 2; i + 1 < at; ++i) zeroInPadding |= ct::IsZero<uint32_t>(em[i]);
    good &= ~zeroInPadding;
    good &= ct::Equal<uint32_t>(em[at], uint32_t(version >> 8) & 0xFF);
    good &= ct::Equal<uint32_t>(em[at + 1], uint32_t(version) & 0xFF);
  }
  // good is all ones only when every check passed. Its low byte, 0xFF or 0, then selects em or
  // fallback for each byte.
  const uint8_t mask = uint8_t(good);
  for (int i = 0; i < kPremasterLength; ++i) {
    // With k below least nothing is read from em, so em may be null, as DecryptPremaster passes it
    // when decryption fails.
    out[i] = ct::Select<uint8_t>(mask, k >= least ? em[at + size_t(i)] : 0, fallback[i]);
  }
}

}  // namespace tls

namespace {

// NeedsEphemeralRsa compares the own modulus against this bit count, and GetEphemeralRsaKey
// generates keys of this size.
constexpr int kExportRsaBits = 512;

// Case-insensitive. It accepts both "RSA" and "RSA_RSA", the name kOidNames gives
// 1.2.840.113549.1.1.1.
bool IsRsaName(const char* name) {
  ByteString text(name);
  return text.EqualsIgnoreCase("RSA") || text.EqualsIgnoreCase("RSA_RSA");
}

// Null when there is no selected certificate, so callers test for an own key with one check.
pki::CertificateManager* OwnManager(const SelectedCertificate* certificate) {
  return certificate != nullptr ? certificate->GetManager() : nullptr;
}

int SignRsa(pki::CertificateManager& manager, const ByteString& digest, const char* hashName, int pss,
            ByteString& out) {
  RsaKey key;
  TORNELL_TRY(manager.GetRsaKey(key, 0));
  RsaEngine engine;
  TORNELL_TRY(engine.SetKey(key));
  return engine.SignHash(digest.Data(), digest.Length(), hashName, out, pss, -1);
}

int SignEcdsa(pki::CertificateManager& manager, const ByteString& digest, ByteString& out) {
  EcKey key;
  TORNELL_TRY(manager.GetEcKey(key, 0));
  EccEngine engine;
  TORNELL_TRY(engine.SetKey(key));
  TORNELL_TRY(engine.SetRawSignature(0));  // TLS carries ECDSA-Sig-Value
  return engine.SignHash(digest.Data(), digest.Length(), out);
}

int SignDsa(pki::CertificateManager& manager, const ByteString& digest, ByteString& out) {
  DsaKey key;
  TORNELL_TRY(manager.GetDsaKey(key, 0));
  DsaEngine engine;
  TORNELL_TRY(engine.SetKey(key));
  (void)engine.SetSignatureFormat(1);  // DER
  return engine.SignHash(digest.Data(), digest.Length(), out);
}

}  // namespace


int TlsSecurityContext::DecryptPremaster(const ByteString& encrypted, ByteString& out, ByteString& errorText) const {
  if (!IsRsaName(OwnKeyAlgorithm())) {
    TORNELL_TRY(errorText.Set("Public Key Encryption only supported with RSA certificates"));
    return kStatusNotRsa;
  }
  // The stand-in is drawn before anything is decrypted, whatever follows.
  uint8_t fallback[tls::kPremasterLength];
  RandomSource random;
  random.Fill(fallback, 0, tls::kPremasterLength);
  RsaKey key;
  // A held ephemeral RSA key takes precedence over the certificate's key.
  if (HasEphemeralRsaKey() != 0) {
    TORNELL_TRY(key.CopyFrom(*ephemeralRsaKey));
  } else {
    TORNELL_TRY(ownCertificate->GetManager()->GetRsaKey(key, 1));
  }
  RsaEngine engine;
  TORNELL_TRY(engine.SetKey(key));
  SecretBytes block;
  // k is the modulus length in bytes without leading zero bytes. For example, a 128-byte modulus
  // stored with one extra 00 in front gives k = 128.
  int k = key.n.Length();
  while (k > 0 && key.n.ByteAt(key.n.Length() - k) == 0) --k;
  // A ciphertext of the wrong size is public: it gets the stand-in too.
  int decrypted = kStatusHandshakeFailed;
  // Only a ciphertext exactly k bytes long is decrypted; otherwise decrypted stays
  // kStatusHandshakeFailed.
  if (encrypted.Length() == k) decrypted = engine.PrivateFixed(encrypted.Data(), encrypted.Length(), block);
  SecretBytes premaster;
  TORNELL_TRY(premaster.Resize(tls::kPremasterLength));
  // A failed decryption or a wrong-length block is not returned as an error. SelectPremaster gets
  // null and 0 and yields the random fallback, so a successful return leaves kPremasterLength
  // bytes in out.
  const bool usable = decrypted == kStatusOk && block.Length() == k;
  tls::SelectPremaster(usable ? reinterpret_cast<const uint8_t*>(block.Data()) : nullptr, usable ? size_t(k) : 0,
                       offeredVersion, fallback, premaster.Bytes());
  // The fallback is wiped whichever way the premaster was chosen; the premaster itself is held in
  // SecretBytes.
  SecureWipe(fallback, sizeof fallback);
  return out.Assign(premaster);
}

int TlsSecurityContext::NeedsEphemeralRsa() const {
  // Only export suites can need an ephemeral key. Beyond that, 1 is returned whenever no RSA
  // certificate key can be read.
  if (readState.Suite().IsExport() == 0) return 0;
  pki::CertificateManager* manager = OwnManager(ownCertificate);
  if (manager == nullptr) return 1;
  RsaKey key;
  if (!IsRsaName(OwnKeyAlgorithm()) || manager->GetRsaKey(key, 1) != kStatusOk) return 1;
  int i = 0;
  while (i < key.n.Length() && key.n.ByteAt(i) == 0) ++i;
  // The bit length is 8 bits per byte after the leading zero bytes, less the leading zero bits of
  // the top byte. For example, 64 bytes with top byte 0x5A give 512 - 1 = 511. An all-zero modulus
  // gives 0.
  int bits = 8 * (key.n.Length() - i);
  for (int top = i < key.n.Length() ? key.n.ByteAt(i) : 0x80; top < 0x80; top <<= 1) --bits;
  // The test is strictly above 512, so a 512-bit certificate key is used as it is.
  return bits > kExportRsaBits ? 1 : 0;
}

int TlsSecurityContext::GetEphemeralRsaKey(RsaKey& out) const {
  // Without a held key, a fresh 512-bit key is generated on each call and only written to out.
  if (HasEphemeralRsaKey() != 0) return out.CopyFrom(*ephemeralRsaKey);
  RsaEngine engine;
  TORNELL_TRY(engine.SetKeySize(kExportRsaBits));
  return engine.GenerateKey(1, out, 0);
}

int TlsSecurityContext::SignWithOwnKey(const ByteString& digest, const char* hashName, ByteString& out) const {
  pki::CertificateManager* manager = OwnManager(ownCertificate);
  if (manager == nullptr) return kStatusNoCertificate;
  // Cleared before dispatch, so an unsupported key algorithm returns with out empty.
  out.Clear();
  const ByteString algorithm(manager->GetKeyAlgorithm());
  // Dispatch goes by the key algorithm name: RSA names first, then "IdEcPublicKey" for ECDSA, then
  // "DSA". hashName and the PSS choice reach only the RSA path.
  if (IsRsaName(algorithm.CStr())) return SignRsa(*manager, digest, hashName, UsesRsaPss(ownSignatureScheme), out);
  if (algorithm.EqualsIgnoreCase("IdEcPublicKey")) return SignEcdsa(*manager, digest, out);
  if (algorithm.EqualsIgnoreCase("DSA")) return SignDsa(*manager, digest, out);
  return kStatusNoPeerKey;
}

const char* TlsSecurityContext::OwnKeyAlgorithm() const {
  pki::CertificateManager* manager = OwnManager(ownCertificate);
  const char* name = manager != nullptr ? manager->GetKeyAlgorithm() : nullptr;
  // Never null, so IsRsaName and ByteString can take the result directly.
  return name != nullptr ? name : "";
}

int TlsSecurityContext::HasOwnKey() const {
  pki::CertificateManager* manager = OwnManager(ownCertificate);
  if (manager == nullptr) return 0;
  char* encoded = nullptr;
  int length = 0;
  // A key counts only when the certificate has a non-empty encoding and the stored key of its type
  // holds the private part.
  if (manager->GetEncoded(&encoded, &length) != kStatusOk || length <= 0) return 0;
  const pki::KeyHolder& key = *manager->Store().GetKeyHolder();
  switch (key.type) {
    case pki::kKeyTypeRsa: return key.rsaKey.d.IsEmpty() ? 0 : 1;
    case pki::kKeyTypeDsa: return key.dsaKey.x.IsEmpty() ? 0 : 1;
    case pki::kKeyTypeEc: return key.ecKey.D.IsEmpty() ? 0 : 1;
    default: return 0;  // EdDSA certificates are not signed for here
  }
}

const char* TlsSecurityContext::OwnRsaHashName() const {
  // In TLS 1.3 the scheme alone names the hash. A null result here makes Sign return
  // kStatusUnknownDigest.
  if (version == 0x0304) return tls::SignatureSchemeHash(ownSignatureScheme);
  if (version == 0x0303 && ownSignatureScheme != 0) {
    // In TLS 1.2 the hash comes from the scheme's high byte; for example, 0x0401 gives 0x04. A
    // byte with no name falls through to the PRF-based choice.
    if (const char* name = tls::Tls12HashName(ownSignatureScheme >> 8); name != nullptr) return name;
  }
  // Without a scheme the PRF hash decides; any other PRF setting gives "MD5SHA1".
  if (prfHash == kPrfSha256) return "SHA256";
  if (prfHash == kPrfSha384) return "SHA384";
  return "MD5SHA1";
}

int TlsSecurityContext::Sign(const ByteString& digest, ByteString& out) const {
  if (OwnManager(ownCertificate) == nullptr) return kStatusNoCertificate;
  // Only RSA needs a hash name. ECDSA and DSA sign the digest with hashName left null.
  const char* hashName = nullptr;
  if (IsRsaName(OwnKeyAlgorithm())) {
    hashName = OwnRsaHashName();
    if (hashName == nullptr) return kStatusUnknownDigest;
  }
  return SignWithOwnKey(digest, hashName, out);
}

}  // namespace tornell

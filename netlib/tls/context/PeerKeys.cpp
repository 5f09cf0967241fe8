// The peer's public key at work: verifying its signatures, encrypting the
// RSA pre-master secret to it, and the strength the summary reports.
#include <new>

#include <tornell/core/base/Status.h>
#include <tornell/crypto/dsa/DsaEngine.h>
#include <tornell/crypto/ecc/engine/EccEngine.h>
#include <tornell/crypto/rsa/RsaEngine.h>
#include <tornell/pki/x509/CertificateRecords.h>
#include <tornell/tls/context/TlsSecurityContext.h>

namespace tornell {
namespace {

bool IsRsaName(const char* name) {
  ByteString text(name);
  return text.EqualsIgnoreCase("RSA") || text.EqualsIgnoreCase("RSA_RSA");
}

// Counts the significant bits of a big-endian number. Leading zero bytes are skipped and the rest
// count 8 bits each, less one per leading zero bit of the first nonzero byte. For 00 01 FF, i is 1
// and bits starts at 16; 0x01 shifts 7 times before reaching 0x80, giving 9. An empty or all-zero
// value gives 0.
int ModulusBits(const ByteString& n) {
  int i = 0;
  while (i < n.Length() && n.ByteAt(i) == 0) ++i;
  if (i == n.Length()) return 0;
  int bits = 8 * (n.Length() - i);
  for (int top = n.ByteAt(i); top < 0x80; top <<= 1) --bits;
  return bits;
}

}  // namespace

// Returns kStatusNoPeerKey without touching out when no leaf was received; otherwise out holds the
// DER and the result is whatever Decode reports.
int TlsSecurityContext::DecodePeerCertificate(pki::X509Certificate& out) const {
  if (peerCertificateDer.IsEmpty()) return kStatusNoPeerKey;
  TORNELL_TRY(out.encoded.Assign(peerCertificateDer));
  return out.Decode();
}

const char* TlsSecurityContext::PeerKeyAlgorithm() const { return peerKeyAlgorithm.CStr(); }

// Creates the holder on first use; peerKey is mutable, so a const context can fill it. The key is
// copied before the DER, so in PeerPublicKey's use a failed key copy leaves a DER that does not
// match, and the next call decodes again.
int TlsSecurityContext::RememberPeerKey(const pki::X509Certificate& leaf) const {
  if (peerKey == nullptr) {
    peerKey.reset(new (std::nothrow) RememberedPeerKey());
    if (peerKey == nullptr) return kStatusNoMemory;
  }
  TORNELL_TRY(peerKey->key.CopyFrom(leaf.tbs.subjectPublicKeyInfo));
  return peerKey->der.Assign(leaf.encoded);
}

// Decodes only when nothing is remembered or the remembered DER differs from peerCertificateDer;
// otherwise the cached key is handed out. The pointer aims into peerKey and sees whatever is
// remembered next.
int TlsSecurityContext::PeerPublicKey(const pki::SubjectPublicKeyInfo*& out) const {
  if (peerCertificateDer.IsEmpty()) return kStatusNoPeerKey;
  if (peerKey == nullptr || !peerKey->der.Equals(peerCertificateDer)) {
    pki::X509Certificate certificate;
    TORNELL_TRY(DecodePeerCertificate(certificate));
    TORNELL_TRY(RememberPeerKey(certificate));
  }
  out = &peerKey->key;
  return kStatusOk;
}

int TlsSecurityContext::GetRsaKey(RsaKey& out) const {
  const pki::SubjectPublicKeyInfo* key = nullptr;
  TORNELL_TRY(PeerPublicKey(key));
  // The kind is checked on the certificate's own key, not on peerKeyAlgorithm, so a disagreement
  // between the two ends here with kStatusNoPeerKey.
  if (!IsRsaName(key->KeyAlgorithmName())) return kStatusNoPeerKey;
  return out.CopyFrom(key->Rsa());
}

int TlsSecurityContext::GetDsaKey(DsaKey& out) const {
  const pki::SubjectPublicKeyInfo* key = nullptr;
  TORNELL_TRY(PeerPublicKey(key));
  if (!ByteString(key->KeyAlgorithmName()).EqualsIgnoreCase("DSA")) return kStatusNoPeerKey;
  return out.CopyFrom(key->Dsa());
}

int TlsSecurityContext::GetEcKey(EcKey& out) const {
  const pki::SubjectPublicKeyInfo* key = nullptr;
  TORNELL_TRY(PeerPublicKey(key));
  if (!ByteString(key->KeyAlgorithmName()).EqualsIgnoreCase("IdEcPublicKey")) return kStatusNoPeerKey;
  return out.CopyFrom(key->Ec());
}

// The allocation is reused across calls; a copy that fails drops the key, so HasEphemeralRsaKey
// then reports none.
int TlsSecurityContext::SetEphemeralRsaKey(const RsaKey& key) {
  if (ephemeralRsaKey == nullptr) {
    ephemeralRsaKey.reset(new (std::nothrow) RsaKey());
    if (ephemeralRsaKey == nullptr) return kStatusNoMemory;
  }
  const int status = ephemeralRsaKey->CopyFrom(key);
  if (status != kStatusOk) ephemeralRsaKey.reset();
  return status;
}

int TlsSecurityContext::VerifyWithPeer(const ByteString& digest, const ByteString& signature,
                                       const char* hashName) const {
  // The branch follows peerKeyAlgorithm, and each Get*Key call then checks the certificate's key
  // against it.
  const char* algorithm = peerKeyAlgorithm.CStr();
  int valid = 0;
  if (IsRsaName(algorithm)) {
    RsaKey key;
    TORNELL_TRY(GetRsaKey(key));
    RsaEngine engine;
    TORNELL_TRY(engine.SetKey(key));
    // A TLS 1.2 peer may sign with any scheme the hello offered, PSS included.
    const bool pssScheme = peerSignatureScheme >= 0x0804 && peerSignatureScheme <= 0x0806;
    // Schemes 0x0804 to 0x0806 at TLS 1.2 or later select PSS; any other scheme, or an earlier
    // version, gives pss 0.
    const int pss = UsesRsaPss(peerSignatureScheme) != 0 || (version == 0x0303 && pssScheme) ? 1 : 0;
    const int status = engine.VerifyHash(digest.Data(), digest.Length(), hashName, signature.Data(),
                                         signature.Length(), valid, pss, -1, 1);
    // A PSS mismatch comes back as a status of its own.
    if (status != kStatusOk) return pss != 0 ? kSignatureInvalid : status;
  } else if (ByteString(algorithm).EqualsIgnoreCase("IdEcPublicKey")) {
    EcKey key;
    TORNELL_TRY(GetEcKey(key));
    EccEngine engine;
    TORNELL_TRY(engine.SetKey(key));
    TORNELL_TRY(engine.VerifyHash(digest.Data(), digest.Length(), signature.Data(), signature.Length(), valid));
  } else if (ByteString(algorithm).EqualsIgnoreCase("DSA")) {
    DsaKey key;
    TORNELL_TRY(GetDsaKey(key));
    DsaEngine engine;
    TORNELL_TRY(engine.SetKey(key));
    TORNELL_TRY(engine.VerifyHash(digest.Data(), digest.Length(), signature.Data(), signature.Length(), valid));
  } else {
    return kStatusNoPeerKey;
  }
  // Reached only when every engine call succeeded; valid alone then decides between success and
  // kSignatureInvalid.
  return valid == 1 ? kStatusOk : kSignatureInvalid;
}

int TlsSecurityContext::EncryptPremaster(const ByteString& premaster, WireBuffer& out, ByteString& errorText) const {
  if (!IsRsaName(peerKeyAlgorithm.CStr())) {
    TORNELL_TRY(errorText.Set("Public Key Encryption only supported with RSA certificates"));
    return kStatusNotRsa;
  }
  RsaKey key;
  if (HasEphemeralRsaKey() != 0) {
    TORNELL_TRY(key.CopyFrom(*ephemeralRsaKey));
  } else {
    TORNELL_TRY(GetRsaKey(key));
  }
  RsaEngine engine;
  ByteString encrypted;
  int status = engine.SetKey(key);
  if (status == kStatusOk) status = engine.EncryptPkcs1(premaster.Data(), premaster.Length(), encrypted);
  if (status != kStatusOk) {
    TORNELL_TRY(errorText.Set("Could not encrypt the pre-master secret"));
    return status;
  }
  // Above SSL 3.0 the ciphertext gets a two-byte length prefix: a 2048-bit key gives 256 bytes,
  // written as 0x0100 and then the bytes. SSL 3.0 writes the bytes bare.
  if (version > 0x0300) TORNELL_TRY(out.PutU16(encrypted.Length()));
  return out.PutBytes(encrypted);
}

// Tries the key-exchange parameters, then the ephemeral RSA modulus, then, on a client only, the
// peer certificate's RSA modulus. A server without the first two, or any failure, reports 0.
int TlsSecurityContext::KeyExchangeBits() const {
  if (keyExchange.IsEmpty() == 0) return keyExchange.GetBits();
  if (HasEphemeralRsaKey() != 0) return ModulusBits(ephemeralRsaKey->n);
  if (isClient == 0) return 0;  // the own key's width needs the certificate manager
  RsaKey key;
  if (GetRsaKey(key) != kStatusOk) return 0;
  return ModulusBits(key.n);
}

}  // namespace tornell

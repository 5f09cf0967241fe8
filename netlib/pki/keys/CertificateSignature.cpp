// The signature check of one certificate against its issuer's key.
#include <cstring>

#include <tornell/core/base/Status.h>
#include <tornell/crypto/digest/hash/HashContext.h>
#include <tornell/crypto/dsa/DsaEngine.h>
#include <tornell/crypto/ecc/engine/EccEngine.h>
#include <tornell/crypto/rsa/RsaEngine.h>
#include <tornell/pki/der/DerRun.h>
#include <tornell/pki/keys/KeyCodec.h>
#include <tornell/pki/x509/X509Codec.h>

namespace tornell::pki {

namespace {

constexpr int kStatusIssuerKeyUnsupported = 508;

// DSA signatures name their hash in the algorithm OID; null for one this
// check does not know.
const char* DsaSignatureHash(const ByteString& oid) {
  if (oid.Equals("1.2.840.10040.4.3")) return "SHA1";
  if (oid.Equals("2.16.840.1.101.3.4.3.1")) return "SHA224";
  if (oid.Equals("2.16.840.1.101.3.4.3.2")) return "SHA256";
  return nullptr;
}

constexpr const char* kRsaPssOid = "1.2.840.113549.1.1.10";

// The hash of a hash algorithm identifier's OID, null for one not taken.
const char* PssHashName(DerRun oid) {
  ByteString text;
  if (DerOidTextAt(oid, text) != kStatusOk) return nullptr;
  if (text.Equals("1.3.14.3.2.26")) return "SHA1";
  if (text.Equals("2.16.840.1.101.3.4.2.4")) return "SHA224";
  if (text.Equals("2.16.840.1.101.3.4.2.1")) return "SHA256";
  if (text.Equals("2.16.840.1.101.3.4.2.2")) return "SHA384";
  if (text.Equals("2.16.840.1.101.3.4.2.3")) return "SHA512";
  return nullptr;
}

// The hash named by an AlgorithmIdentifier element, whose parameters are
// absent or NULL.
const char* PssAlgorithmHash(DerRun element) {
  DerPiece seq, oid, parameters;
  // The identifier must be a SEQUENCE (0x30) whose first field is an OID (0x06).
  if (NextElement(element, seq) != kStatusOk || seq.tag != 0x30) return nullptr;
  DerRun fields = seq.content;
  if (fields.Empty() || NextElement(fields, oid) != kStatusOk || oid.tag != 0x06) return nullptr;
  if (!fields.Empty()) {
    if (NextElement(fields, parameters) != kStatusOk || parameters.tag != 0x05 || !parameters.content.Empty()) {
      return nullptr;
    }
  }
  return fields.Empty() ? PssHashName(oid.whole) : nullptr;
}

// A small non-negative INTEGER inside an explicit tag.
bool PssInteger(DerRun tagged, int& out) {
  DerPiece value;
  // The explicit tag must wrap exactly one INTEGER and nothing else.
  if (NextElement(tagged, value) != kStatusOk || value.tag != 0x02 || !tagged.Empty()) return false;
  const size_t n = value.content.Size();
  // Only one or two bytes with the top bit clear are taken, so values run from 0 to 32767. Bytes
  // 01 00 give 256.
  if (n == 0 || n > 2 || (value.content.at[0] & 0x80) != 0) return false;
  out = 0;
  for (size_t i = 0; i < n; ++i) out = out * 256 + value.content.at[i];
  return true;
}

// RSASSA-PSS parameters: the hash, an MGF1 over the same hash, the salt
// length and trailer field 1; RFC 4055 defaults for the fields left out.
// False for anything else, which no signature then passes.
bool ReadPssParameters(const ByteString& element, const char*& hashName, int& saltLength) {
  hashName = "SHA1";
  const char* mgfHash = "SHA1";
  saltLength = 20;
  int trailer = 1;
  DerRun run = DerRunOf(element);
  DerPiece seq, field, mgfSeq, mgfOid;
  // The parameters must be exactly one SEQUENCE with nothing after it.
  if (NextElement(run, seq) != kStatusOk || seq.tag != 0x30 || !run.Empty()) return false;
  int lastTag = 0;
  for (DerRun fields = seq.content; !fields.Empty();) {
    // Tags must rise strictly, so each of [0] to [3] appears at most once and in order. A repeated
    // or reordered field is refused.
    if (NextElement(fields, field) != kStatusOk || field.tag <= lastTag) return false;
    lastTag = field.tag;
    switch (field.tag) {
      case 0xA0:
        hashName = PssAlgorithmHash(field.content);
        if (hashName == nullptr) return false;
        break;
      case 0xA1: {
        DerRun inner = field.content;
        if (NextElement(inner, mgfSeq) != kStatusOk || mgfSeq.tag != 0x30 || !inner.Empty()) return false;
        DerRun mgf = mgfSeq.content;
        ByteString oid;
        // The mask generation function must be MGF1. The rest of its sequence is read as the
        // hash's AlgorithmIdentifier.
        if (mgf.Empty() || NextElement(mgf, mgfOid) != kStatusOk || DerOidTextAt(mgfOid.whole, oid) != kStatusOk ||
            !oid.Equals("1.2.840.113549.1.1.8")) {
          return false;
        }
        mgfHash = PssAlgorithmHash(mgf);
        if (mgfHash == nullptr) return false;
        break;
      }
      case 0xA2:
        if (!PssInteger(field.content, saltLength)) return false;
        break;
      case 0xA3:
        if (!PssInteger(field.content, trailer)) return false;
        break;
      default:
        return false;
    }
  }
  // With no fields, SHA1 matches SHA1 and the check passes. A lone [0] naming SHA256 leaves the
  // MGF hash at SHA1, and the parameters are refused.
  return trailer == 1 && std::strcmp(hashName, mgfHash) == 0;
}

int VerifyPssCertificate(const X509Certificate& certificate, const X509Certificate& issuer,
                         const ByteString& signature) {
  const char* hashName = nullptr;
  int saltLength = 0;
  // The PSS parameters come from the outer signatureAlgorithm, which VerifyCertificateSignature
  // has already matched against the OID signed inside the certificate.
  if (!ReadPssParameters(certificate.signatureAlgorithm.parameters, hashName, saltLength)) return kStatusFailed;
  RsaKey key;
  TORNELL_TRY(issuer.GetRsaKey(key));
  ByteString digest;
  // The digest covers tbsEncoded, the encoded signed part of the certificate, under the hash the
  // parameters named.
  TORNELL_TRY(KeyCodec::HashByName(certificate.tbsEncoded.Data(), certificate.tbsEncoded.Length(), hashName, digest));
  RsaEngine engine;
  TORNELL_TRY(engine.SetKey(key));
  int valid = 0;
  // Every mismatch is one verdict: the signature does not verify.
  const int status = engine.VerifyHash(digest.Data(), digest.Length(), hashName, signature.Data(), signature.Length(),
                                       valid, 1, saltLength, 0);
  return status == kStatusOk && valid == 1 ? kStatusOk : kStatusFailed;
}

int DecodeCertificate(const char* text, int length, X509Certificate& out) {
  // The input is copied into encoded first, so the PEM check and DER decoding both read from it.
  TORNELL_TRY(out.encoded.Set(text, length));
  // DER passes unchanged (the PEM decoder reads up to a NUL, which DER holds).
  if (out.encoded.Contains("-----BEGIN ")) {
    SecretBytes der;
    TORNELL_TRY(KeyCodec::PemDecode(out.encoded.CStr(), "CERTIFICATE", der, nullptr));
    // After a PEM text is decoded, encoded holds the DER, and Decode parses that.
    TORNELL_TRY(out.encoded.Set(der.Data(), der.Length()));
  }
  return out.Decode();
}

// Takes the first key given, checking RSA, then DSA, then EC. The EC key is dereferenced whenever
// the other two are null, so callers must pass at least one key.
int VerifyWithKey(const ByteString& data, const ByteString& signature, const char* hashName, RsaKey* rsaKey,
                  DsaKey* dsaKey, EcKey* ecKey, int& valid) {
  valid = 0;
  if (rsaKey != nullptr) {
    RsaEngine engine;
    TORNELL_TRY(engine.SetKey(*rsaKey));
    return engine.VerifyHash(data.Data(), data.Length(), hashName, signature.Data(), signature.Length(), valid, 0,
                             0, 1);
  }
  if (dsaKey != nullptr) {
    DsaEngine engine;
    TORNELL_TRY(engine.SetKey(*dsaKey));
    return engine.VerifyHash(data.Data(), data.Length(), signature.Data(), signature.Length(), valid);
  }
  EccEngine engine;
  TORNELL_TRY(engine.SetKey(*ecKey));
  return engine.VerifyHash(data.Data(), data.Length(), signature.Data(), signature.Length(), valid);
}

}  // namespace

int KeyCodec::HashByName(const void* data, int length, const char* hashName, ByteString& out) {
  HashContext hash;
  TORNELL_TRY(hash.SetAlgorithm(hashName));
  return hash.Digest(static_cast<const char*>(data), length, out);
}

int KeyCodec::VerifySignature(const ByteString& data, const ByteString& signature, const char* hashName,
                              RsaKey* rsaKey, DsaKey* dsaKey, EcKey* ecKey) {
  // Refusing the case with no key keeps VerifyWithKey from dereferencing a null EC key.
  if (rsaKey == nullptr && dsaKey == nullptr && ecKey == nullptr) return kStatusFailed;
  ByteString digest;
  // A null or empty hash name means data is already the value to verify, and it is passed on
  // unhashed.
  const bool hashed = hashName != nullptr && *hashName != '\0';
  if (hashed) TORNELL_TRY(HashByName(data.Data(), data.Length(), hashName, digest));
  int valid = 0;
  // The engines get "" rather than null when no hash is named.
  TORNELL_TRY(VerifyWithKey(hashed ? digest : data, signature, hashName != nullptr ? hashName : "", rsaKey, dsaKey,
                            ecKey, valid));
  return valid == 1 ? kStatusOk : kStatusFailed;
}

const char* KeyCodec::CertificateSignatureHash(const X509Certificate& certificate) {
  const ByteString& oid = certificate.signatureAlgorithm.oid;
  // The hash comes from the PSS parameters, from the local DSA table or from the X509Codec lookup,
  // tried in that order. Null means the hash is not known.
  if (oid.Equals(kRsaPssOid)) {
    const char* hashName = nullptr;
    int saltLength = 0;
    return ReadPssParameters(certificate.signatureAlgorithm.parameters, hashName, saltLength) ? hashName : nullptr;
  }
  const char* dsaHash = DsaSignatureHash(oid);
  if (dsaHash != nullptr) return dsaHash;
  const char* hashName = X509Codec::SignatureOidToHash(oid.CStr());
  // The lookup answers an unknown OID with the OID itself.
  return hashName != nullptr && *hashName != '\0' && std::strcmp(hashName, oid.CStr()) != 0 ? hashName : nullptr;
}

int KeyCodec::VerifyCertificateSignature(const X509Certificate& certificate, const X509Certificate& issuer) {
  // The issuer's key algorithm picks the engine. An unsupported key gives
  // kStatusIssuerKeyUnsupported rather than kStatusFailed, so callers can tell "cannot check" from
  // "does not verify".
  const char* algorithm = issuer.GetKeyAlgorithm();
  const bool rsa = std::strcmp(algorithm, "RSA") == 0;
  const bool dsa = std::strcmp(algorithm, "DSA") == 0;
  const bool ec = std::strcmp(algorithm, "IdEcPublicKey") == 0;
  if (!rsa && !dsa && !ec) return kStatusIssuerKeyUnsupported;
  // The BIT STRING keeps its unused-bits count, which a signature must have
  // as 0.
  const ByteString& bits = certificate.signatureValue;
  if (bits.Length() < 1 || bits.ByteAt(0) != 0) return kStatusFailed;
  ByteString signature;
  // The leading unused-bits byte is dropped, leaving the raw signature bytes.
  TORNELL_TRY(signature.Set(bits.Data() + 1, bits.Length() - 1));
  const ByteString& oid = certificate.signatureAlgorithm.oid;
  // The algorithm signed inside the certificate is the one the signature uses.
  if (!certificate.tbs.signature.oid.Equals(oid)) return kStatusFailed;
  // PSS is taken only with an RSA issuer key. Any other key fails it outright.
  if (oid.Equals(kRsaPssOid)) return rsa ? VerifyPssCertificate(certificate, issuer, signature) : kStatusFailed;
  // DSA signature OIDs resolve through the local table. RSA and EC ones resolve through X509Codec.
  const char* hashName = dsa ? DsaSignatureHash(oid) : X509Codec::SignatureOidToHash(oid.CStr());
  if (hashName == nullptr) return kStatusFailed;
  if (rsa) {
    RsaKey key;
    TORNELL_TRY(issuer.GetRsaKey(key));
    return VerifySignature(certificate.tbsEncoded, signature, hashName, &key, nullptr, nullptr);
  }
  if (dsa) {
    DsaKey key;
    TORNELL_TRY(issuer.GetDsaKey(key));
    return VerifySignature(certificate.tbsEncoded, signature, hashName, nullptr, &key, nullptr);
  }
  EcKey key;
  TORNELL_TRY(issuer.GetEcKey(key));
  return VerifySignature(certificate.tbsEncoded, signature, hashName, nullptr, nullptr, &key);
}

int KeyCodec::VerifyCertificateSignature(const char* certificate, int certificateLength, const char* issuer,
                                         int issuerLength) {
  X509Certificate subjectRecord, issuerRecord;
  // Each side may be given as PEM or DER. A decoding failure of either is returned before any
  // signature check.
  TORNELL_TRY(DecodeCertificate(certificate, certificateLength, subjectRecord));
  TORNELL_TRY(DecodeCertificate(issuer, issuerLength, issuerRecord));
  return VerifyCertificateSignature(subjectRecord, issuerRecord);
}

}  // namespace tornell::pki

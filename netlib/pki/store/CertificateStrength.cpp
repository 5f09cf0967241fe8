#include <tornell/pki/store/CertificateStrength.h>

#include <cstring>

#include <tornell/core/buffer/BigEndian.h>
#include <tornell/pki/keys/KeyCodec.h>

namespace tornell::pki {

namespace {

constexpr int kMinRsaBits = 2048;
constexpr int kMinDsaSubgroupBits = 224;
constexpr int kMinEcBits = 224;

int BitLength(const ByteString& bytes) { return BigEndian::BitLength(bytes.Data(), bytes.Length()); }

}  // namespace

KeyStrength MeasurePublicKey(const X509Certificate& cert) {
  const SubjectPublicKeyInfo& info = cert.tbs.subjectPublicKeyInfo;
  const char* algorithm = info.KeyAlgorithmName();
  KeyStrength out;
  if (std::strcmp(algorithm, "RSA") == 0) {
    out.kind = "RSA";
    out.bits = BitLength(info.Rsa().n);
    out.weak = out.bits < kMinRsaBits;
  } else if (std::strcmp(algorithm, "DSA") == 0) {
    out.kind = "DSA";
    out.bits = BitLength(info.Dsa().p);
    out.weak = out.bits < kMinRsaBits;
    // A large p over a short subgroup is as weak as its subgroup: that is
    // the size the reason names.
    const int subgroup = BitLength(info.Dsa().q);
    if (!out.weak && subgroup < kMinDsaSubgroupBits) {
      out.kind = "DSA subgroup";
      out.bits = subgroup;
      out.weak = true;
    }
  } else if (std::strcmp(algorithm, "IdEcPublicKey") == 0) {
    // The point's coordinates are as wide as the field.
    out.kind = "EC";
    out.bits = info.Ec().X.Length() * 8;
    out.weak = out.bits < kMinEcBits;
  }
  // A key that did not read is measured by no size: its signatures fail on their own.
  if (out.bits == 0) out = KeyStrength();
  return out;
}

const char* WeakSignatureHash(const X509Certificate& cert) {
  const char* hash = KeyCodec::CertificateSignatureHash(cert);
  if (hash == nullptr) return nullptr;
  if (std::strcmp(hash, "SHA1") == 0) return "SHA-1";
  for (const char* weak : {"MD5", "MD4", "MD2"}) {
    if (std::strcmp(hash, weak) == 0) return weak;
  }
  return nullptr;
}

}  // namespace tornell::pki

#pragma once
// The certificate reader as it was before certificates were read in place:
// every level split into a tree of DerElement nodes. Kept as the reference
// the in-place reader must agree with, field by field and status by status.
#include <tornell/pki/der/DerElement.h>
#include <tornell/pki/x509/CertificateRecords.h>

namespace treereader {

// As X509Codec::ParseCertificate (fullAlgorithm false) and
// X509Certificate::Decode (true) read `data` into `cert`.
[[nodiscard]] int DecodeCertificate(const void* data, int length, tornell::pki::X509Certificate& cert,
                                    bool fullAlgorithm);

// One certificate read in both forms: the TBS part, the same in both and
// most of the work, is read once. Read gives a form's status and leaves its
// record in cert(), as DecodeCertificate would; the full form first, as the
// other splits the algorithm's element in place.
class TreeForms {
 public:
  TreeForms(const void* data, int length);
  TreeForms(const TreeForms&) = delete;
  TreeForms& operator=(const TreeForms&) = delete;
  [[nodiscard]] int Read(bool fullAlgorithm);
  const tornell::pki::X509Certificate& cert() const { return cert_; }

 private:
  tornell::pki::DerElement node_;
  tornell::pki::X509Certificate cert_;
  int tbsStatus_;
};

[[nodiscard]] int DecodeName(const tornell::ByteString& name, tornell::ByteString& text);

// Empty when the two records hold the same fields, else the first that differs.
const char* FirstDifference(const tornell::pki::X509Certificate& a, const tornell::pki::X509Certificate& b);

}  // namespace treereader

#pragma once
// Name constraints of a CA applied to a certificate below it: the subject,
// its e-mail attributes, every subject alternative name and, without DNS
// alternative names, a host-like common name.
#include <tornell/pki/x509/CertificateProfile.h>

namespace tornell::pki {

// Whether every name of the certificate (read into `profile`) lies inside
// the permitted subtrees of `constraints` kind by kind, and none inside an
// excluded one; 446 when the subject cannot be read.
[[nodiscard]] int CheckNameConstraints(const X509Certificate& cert, const CertificateProfile& profile,
                                       const CertificateProfile& constraints, bool& within);

}  // namespace tornell::pki

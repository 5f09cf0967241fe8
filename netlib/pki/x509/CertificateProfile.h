#pragma once
// What path validation reads from a certificate's extensions: the CA flag and
// path length, key usage, extended key usage, subject alternative names and
// name constraints. Names are views into the record's own bytes, which must
// outlive the profile.
#include <vector>

#include <tornell/pki/der/DerRun.h>
#include <tornell/pki/x509/CertificateRecords.h>

namespace tornell::pki {

// GeneralName choices by their context tag number.
constexpr int kGeneralNameEmail = 1;
constexpr int kGeneralNameDns = 2;
constexpr int kGeneralNameDirectory = 4;
constexpr int kGeneralNameIp = 7;

constexpr int kMaxAltNames = 1024;
constexpr int kKeyUsageCertSign = 0x04;  // keyCertSign, bit 5 of the first byte

// One GeneralName: its choice tag and content (a directory name: the whole
// Name element inside the explicit tag).
struct GeneralNameView {
  int kind = 0;
  DerRun value;
};

struct CertificateProfile {
  bool hasBasicConstraints = false;
  bool basicConstraintsCritical = false;
  bool ca = false;
  bool hasPathLength = false;  // pathLenConstraint present, however large
  int pathLength = -1;         // -1: no limit
  bool hasKeyUsage = false;
  int keyUsage = 0;  // first byte of the bit string
  bool hasExtendedKeyUsage = false;
  bool serverAuth = false;
  bool clientAuth = false;
  bool anyExtendedKeyUsage = false;
  bool hasAltNames = false;  // the extension, however many names it holds
  bool altNamesCritical = false;
  std::vector<GeneralNameView> altNames;
  bool hasNameConstraints = false;
  std::vector<GeneralNameView> permitted;
  std::vector<GeneralNameView> excluded;
  bool hasSubjectKeyId = false;
  bool hasAuthorityKeyId = false;  // with its keyIdentifier
  DerRun subjectKeyId;             // the identifiers' bytes
  DerRun authorityKeyId;
  bool explicitCurve = false;      // an EC key with its curve's parameters written out
  // An extension marked critical that this check does not read, or one that
  // must never be critical (the key identifiers, authorityInfoAccess, freshestCRL).
  bool unknownCritical = false;
  bool duplicateExtension = false;
};

// Reads the profile from a decoded certificate: 446 for an extension that
// cannot be read (a keyUsage with padding bits set among them) or more than
// kMaxAltNames alternative names, 200 when memory runs out.
[[nodiscard]] int ReadCertificateProfile(const X509Certificate& cert, CertificateProfile& out);

}  // namespace tornell::pki

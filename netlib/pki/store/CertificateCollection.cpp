/*
 * Gathers certificates into four parallel lists, so one index names the same certificate in
 * encoded, subjects, issuers and serials, and keeps a trust status for the latest one.
 * CollectSelected takes in the manager's loaded certificate, and FireCertificate takes in each
 * certificate the manager reports instead of passing it to an event sink. Names are normalised
 * before they are stored.
 */
#include <tornell/pki/store/CertificateCollection.h>

#include <cstring>

#include <tornell/core/base/Status.h>
#include <tornell/pki/keys/KeyCodec.h>

namespace tornell::pki {

int CertificateCollection::CollectSelected(StringList&) {
  // The status stays untrusted unless the certificate is self-issued by its normalised names and
  // the flags accept a self-signed root.
  status = kStatusUntrustedRoot;
  ByteString subject, issuer;
  TORNELL_TRY(KeyCodec::NormalizeName(GetSubject(), subject));
  TORNELL_TRY(KeyCodec::NormalizeName(GetIssuer(), issuer));
  char* data = nullptr;
  int length = 0;
  TORNELL_TRY(GetEncoded(&data, &length));
  TORNELL_TRY(subjects.Add(subject.Data(), subject.Length()));
  TORNELL_TRY(issuers.Add(issuer.Data(), issuer.Length()));
  TORNELL_TRY(serials.Add(GetSerialNumber()));
  TORNELL_TRY(encoded.Add(data, length));
  if (issuer.Equals(subject) && (GetSslSecurityFlags() & kAcceptSelfSignedRoot) != 0) status = kStatusOk;
  return kStatusOk;
}

int CertificateCollection::FireCertificate(const char* bytes, int length, const char* subject, const char* issuer,
                                           const char* extra, int reportedStatus, int) {
  ByteString normalSubject, normalIssuer;
  TORNELL_TRY(KeyCodec::NormalizeName(subject, normalSubject));
  TORNELL_TRY(KeyCodec::NormalizeName(issuer, normalIssuer));
  TORNELL_TRY(encoded.Add(bytes, length));
  TORNELL_TRY(subjects.Add(normalSubject.Data(), normalSubject.Length()));
  TORNELL_TRY(issuers.Add(normalIssuer.Data(), normalIssuer.Length()));
  // A missing serial is stored as empty text, so the four lists keep one entry each.
  TORNELL_TRY(serials.Add(extra != nullptr ? extra : ""));
  status = reportedStatus;
  // Here self-issued is judged on the names as given, with null read as empty, not on the
  // normalised copies stored.
  const bool sameNames = std::strcmp(subject != nullptr ? subject : "", issuer != nullptr ? issuer : "") == 0;
  // The flag overrides only a reported status of 32; any other status is kept as reported.
  if ((GetSslSecurityFlags() & kAcceptSelfSignedRoot) != 0 && sameNames && reportedStatus == 32) status = kStatusOk;
  return kStatusOk;
}

}  // namespace tornell::pki

/*
 * Reads a decoded certificate's extensions into a CertificateProfile for path validation.
 * ReadCertificateProfile resets the profile, and ReadProfile first checks the key's curve form. It
 * then hands each extension to ReadExtensionValue, which dispatches by OID to a reader. Each
 * reader parses the DER value with NextElement and records flags, key usage bits and GeneralName
 * views that point into the certificate's own bytes. Unread critical extensions and repeated OIDs
 * are flagged, not rejected; a malformed value stops the walk with a DER status.
 */
#include <tornell/pki/x509/CertificateProfile.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <string_view>

#include <tornell/core/base/Status.h>
#include <tornell/pki/der/DerStatus.h>

namespace tornell::pki {

namespace {

constexpr int kTagBoolean = 0x01;
constexpr int kTagInteger = 0x02;
constexpr int kTagBitString = 0x03;
constexpr int kTagOctetString = 0x04;
constexpr int kTagOid = 0x06;
constexpr int kTagSequence = 0x30;

// Extensions this check reads, or may see critical without changing its
// verdict. The key identifiers, authorityInfoAccess and freshestCRL are never
// to be critical, so a critical one counts as unknown.
constexpr const char* kKnownExtensions[] = {
    "2.5.29.19",  // basicConstraints
    "2.5.29.15",  // keyUsage
    "2.5.29.37",  // extKeyUsage
    "2.5.29.17",  // subjectAltName
    "2.5.29.30",  // nameConstraints
    "2.5.29.32",  // certificatePolicies
    "2.5.29.18",  // issuerAltName
    "2.5.29.31",  // cRLDistributionPoints
};

bool IsKnown(const ByteString& oid) {
  for (const char* known : kKnownExtensions) {
    if (oid.Equals(known)) return true;
  }
  return false;
}

// The single element that makes up `bytes`, of the tag expected.
int WholeElement(DerRun bytes, int tag, DerPiece& piece) {
  // An empty run, or bytes left after the first element, are both malformed: a value must be
  // exactly one element of the given tag.
  if (bytes.Empty()) return kDerMalformed;
  TORNELL_TRY(NextElement(bytes, piece));
  return bytes.Empty() && piece.tag == tag ? kStatusOk : kDerMalformed;
}

// pathLenConstraint's value; one beyond any chain this walk takes is no limit.
int ReadPathLength(const DerPiece& field, int& out) {
  const size_t n = field.content.Size();
  // An empty or negative (top bit set) INTEGER is rejected. Bytes accumulate big-endian: content
  // 01 00 gives 256. The loop stops once the value passes 65535, so 01 00 00 reaches 65536 and is
  // stored as -1, meaning no limit.
  if (field.tag != kTagInteger || n == 0 || (field.content.at[0] & 0x80) != 0) return kDerMalformed;
  int length = 0;
  for (size_t i = 0; i < n && length <= 0xFFFF; ++i) length = length * 256 + field.content.at[i];
  out = length > 0xFFFF ? -1 : length;
  return kStatusOk;
}

int ReadBasicConstraints(DerRun value, CertificateProfile& out) {
  DerPiece seq, field;
  TORNELL_TRY(WholeElement(value, kTagSequence, seq));
  out.hasBasicConstraints = true;
  DerRun run = seq.content;
  // An empty SEQUENCE leaves ca false and no path length, since cA defaults to false.
  if (run.Empty()) return kStatusOk;
  TORNELL_TRY(NextElement(run, field));
  // cA is optional, so a first field that is not BOOLEAN is read as pathLenConstraint. Anything
  // after that field makes the value malformed.
  if (field.tag == kTagBoolean) {
    if (field.content.Size() != 1) return kDerMalformed;
    out.ca = field.content.at[0] != 0;
    if (run.Empty()) return kStatusOk;
    TORNELL_TRY(NextElement(run, field));
  }
  TORNELL_TRY(ReadPathLength(field, out.pathLength));
  out.hasPathLength = true;
  return run.Empty() ? kStatusOk : kDerMalformed;
}

int ReadKeyUsage(DerRun value, CertificateProfile& out) {
  DerPiece bits;
  TORNELL_TRY(WholeElement(value, kTagBitString, bits));
  const size_t n = bits.content.Size();
  if (n < 1) return kDerMalformed;
  // The padding bits must be zero (DER): read past the count, they could
  // assert keyCertSign where the certificate asserts nothing.
  const int unused = bits.content.at[0];
  // Example: content 05 04 gives 5 unused bits and a mask of (1<<5)-1 = 0x1F. Since 0x04 lies
  // inside the mask, the value is rejected. A one-byte string with a nonzero count is rejected
  // too.
  if (unused > 7 || (n == 1 && unused != 0)) return kDerMalformed;
  if (n > 1 && (bits.content.at[n - 1] & ((1 << unused) - 1)) != 0) return kDerMalformed;
  out.hasKeyUsage = true;
  // Only the first byte of the named bits is kept; a bit string with no bytes after the count
  // reads as 0.
  out.keyUsage = bits.content.Size() > 1 ? bits.content.at[1] : 0;
  return kStatusOk;
}

bool OidIs(DerRun content, std::string_view encoded) {
  return content.Size() == encoded.size() && std::memcmp(content.at, encoded.data(), encoded.size()) == 0;
}

int ReadExtendedKeyUsage(DerRun value, CertificateProfile& out) {
  DerPiece seq, oid;
  TORNELL_TRY(WholeElement(value, kTagSequence, seq));
  out.hasExtendedKeyUsage = true;
  // 1.3.6.1.5.5.7.3.1, 1.3.6.1.5.5.7.3.2 and 2.5.29.37.0 as encoded.
  constexpr std::string_view kServerAuth("\x2b\x06\x01\x05\x05\x07\x03\x01", 8);
  constexpr std::string_view kClientAuth("\x2b\x06\x01\x05\x05\x07\x03\x02", 8);
  constexpr std::string_view kAny("\x55\x1d\x25\x00", 4);
  for (DerRun run = seq.content; !run.Empty();) {
    TORNELL_TRY(NextElement(run, oid));
    if (oid.tag != kTagOid) return kDerMalformed;
    // Each flag is ORed, so one occurrence anywhere in the list sets it. Unmatched OIDs are
    // accepted and ignored, while a non-OID element is malformed.
    out.serverAuth = out.serverAuth || OidIs(oid.content, kServerAuth);
    out.clientAuth = out.clientAuth || OidIs(oid.content, kClientAuth);
    out.anyExtendedKeyUsage = out.anyExtendedKeyUsage || OidIs(oid.content, kAny);
  }
  return kStatusOk;
}

// One GeneralName; the kinds path validation does not constrain keep their tag only.
int ReadGeneralName(const DerPiece& piece, GeneralNameView& name) {
  // The tag must be of context-specific class. Its low five bits are the choice number, which is
  // compared with the kGeneralName constants.
  if ((piece.tag & 0xC0) != 0x80) return kDerMalformed;
  name.kind = piece.tag & 0x1F;
  name.value = piece.content;
  if (name.kind == kGeneralNameDirectory) {
    DerPiece inner;
    TORNELL_TRY(WholeElement(piece.content, kTagSequence, inner));
    // A directoryName is explicitly tagged, so the view is the inner Name SEQUENCE with its own
    // tag and length, not the [4] wrapper's content.
    name.value = inner.whole;
  }
  return kStatusOk;
}

int ReadAltNames(DerRun value, CertificateProfile& out) {
  DerPiece seq, piece;
  TORNELL_TRY(WholeElement(value, kTagSequence, seq));
  out.hasAltNames = true;
  for (DerRun run = seq.content; !run.Empty();) {
    TORNELL_TRY(NextElement(run, piece));
    // The limit is checked before each add, so the 1025th name fails the whole profile.
    // ReadSubtrees keeps the same limit per list.
    if (int(out.altNames.size()) >= kMaxAltNames) return kDerMalformed;
    GeneralNameView name;
    TORNELL_TRY(ReadGeneralName(piece, name));
    out.altNames.push_back(name);
  }
  return kStatusOk;
}

int ReadSubtrees(DerRun content, std::vector<GeneralNameView>& into) {
  DerPiece subtree, base;
  for (DerRun run = content; !run.Empty();) {
    TORNELL_TRY(NextElement(run, subtree));
    if (subtree.tag != kTagSequence || subtree.content.Empty()) return kDerMalformed;
    DerRun fields = subtree.content;
    TORNELL_TRY(NextElement(fields, base));
    // minimum and maximum are to be absent (0 and none) in this profile.
    if (!fields.Empty()) return kDerMalformed;
    if (int(into.size()) >= kMaxAltNames) return kDerMalformed;
    GeneralNameView name;
    TORNELL_TRY(ReadGeneralName(base, name));
    into.push_back(name);
  }
  return kStatusOk;
}

int ReadNameConstraints(DerRun value, CertificateProfile& out) {
  DerPiece seq, part;
  TORNELL_TRY(WholeElement(value, kTagSequence, seq));
  out.hasNameConstraints = true;
  for (DerRun run = seq.content; !run.Empty();) {
    TORNELL_TRY(NextElement(run, part));
    // 0xA0 and 0xA1 are the constructed [0] permittedSubtrees and [1] excludedSubtrees. Both lists
    // append, and any other part is malformed.
    if (part.tag == 0xA0) {
      TORNELL_TRY(ReadSubtrees(part.content, out.permitted));
    } else if (part.tag == 0xA1) {
      TORNELL_TRY(ReadSubtrees(part.content, out.excluded));
    } else {
      return kDerMalformed;
    }
  }
  return kStatusOk;
}

// authorityKeyIdentifier: present for the chain checks only with its keyIdentifier [0].
int ReadAuthorityKeyId(DerRun value, CertificateProfile& out) {
  DerPiece seq, keyId;
  TORNELL_TRY(WholeElement(value, kTagSequence, seq));
  DerRun fields = seq.content;
  // An authorityKeyIdentifier with no leading [0] keyIdentifier is accepted but leaves
  // hasAuthorityKeyId false. Its issuer and serial fields are not read.
  if (fields.Empty() || fields.at[0] != 0x80) return kStatusOk;
  TORNELL_TRY(NextElement(fields, keyId));
  out.hasAuthorityKeyId = true;
  out.authorityKeyId = keyId.content;
  return kStatusOk;
}

int ReadSubjectKeyId(DerRun value, CertificateProfile& out) {
  DerPiece keyId;
  TORNELL_TRY(WholeElement(value, kTagOctetString, keyId));
  out.hasSubjectKeyId = true;
  out.subjectKeyId = keyId.content;
  return kStatusOk;
}

int ReadExtensionValue(const CertificateExtension& ext, CertificateProfile& out) {
  DerRun value;
  // extnValue holds the whole OCTET STRING element; its content is the extension's own DER.
  TORNELL_TRY(DerContentAt(DerRunOf(ext.extnValue), value));
  const bool critical = ext.critical != 0;
  if (ext.extnId.Equals("2.5.29.19")) {
    out.basicConstraintsCritical = critical;
    return ReadBasicConstraints(value, out);
  }
  if (ext.extnId.Equals("2.5.29.15")) return ReadKeyUsage(value, out);
  if (ext.extnId.Equals("2.5.29.37")) return ReadExtendedKeyUsage(value, out);
  if (ext.extnId.Equals("2.5.29.17")) {
    out.altNamesCritical = critical;
    return ReadAltNames(value, out);
  }
  if (ext.extnId.Equals("2.5.29.30")) return ReadNameConstraints(value, out);
  // The key identifier readers do not return here, so the check below still runs for them. Because
  // they are absent from kKnownExtensions, a critical one sets unknownCritical.
  if (ext.extnId.Equals("2.5.29.14")) TORNELL_TRY(ReadSubjectKeyId(value, out));
  if (ext.extnId.Equals("2.5.29.35")) TORNELL_TRY(ReadAuthorityKeyId(value, out));
  if (critical && !IsKnown(ext.extnId)) out.unknownCritical = true;
  return kStatusOk;
}

// Whether the key is an EC key whose parameters are not a named curve's OID.
int ReadCurveForm(const TbsCertificate& tbs, CertificateProfile& out) {
  DerPiece algorithm, oid;
  DerRun info = DerRunOf(tbs.subjectPublicKeyInfoContent);
  if (info.Empty()) return kStatusOk;
  TORNELL_TRY(NextElement(info, algorithm));
  DerRun fields = algorithm.content;
  if (fields.Empty()) return kDerMalformed;
  TORNELL_TRY(NextElement(fields, oid));
  // 1.2.840.10045.2.1, id-ecPublicKey, as encoded.
  constexpr std::string_view kEcPublicKey("\x2a\x86\x48\xce\x3d\x02\x01", 7);
  if (oid.tag != kTagOid || !OidIs(oid.content, kEcPublicKey)) return kStatusOk;
  // Parameters that are absent, or whose first element is not an OID, set explicitCurve. Non-EC
  // keys and an empty key info leave it false.
  out.explicitCurve = fields.Empty() || fields.at[0] != kTagOid;
  return kStatusOk;
}

bool IdLess(const CertificateExtension* a, const CertificateExtension* b) {
  return std::strcmp(a->extnId.CStr(), b->extnId.CStr()) < 0;
}

int ReadProfile(const X509Certificate& cert, CertificateProfile& out) {
  TORNELL_TRY(ReadCurveForm(cert.tbs, out));
  // The list's elements exist already; reading them makes none.
  auto& extensions = const_cast<PtrList<CertificateExtension>&>(cert.tbs.extensions);
  std::vector<const CertificateExtension*> sorted;
  sorted.reserve(size_t(extensions.Count()));
  for (int i = 0; i < extensions.Count(); ++i) {
    const CertificateExtension* ext = extensions.Get(i);
    // A null entry from the list is treated as a failed allocation.
    if (ext == nullptr) return kStatusNoMemory;
    sorted.push_back(ext);
    TORNELL_TRY(ReadExtensionValue(*ext, out));
  }
  // Sorted, so a certificate of many extensions costs no pairwise comparison.
  std::sort(sorted.begin(), sorted.end(), IdLess);
  // After sorting by OID text, equal IDs sit next to each other, so one pass finds any repeat. The
  // extensions are read regardless.
  for (size_t i = 1; i < sorted.size(); ++i) {
    if (sorted[i - 1]->extnId.Equals(sorted[i]->extnId)) out.duplicateExtension = true;
  }
  return kStatusOk;
}

}  // namespace

int ReadCertificateProfile(const X509Certificate& cert, CertificateProfile& out) {
  // Resetting first ensures no field from an earlier profile survives. A std::bad_alloc from the
  // vectors becomes kStatusNoMemory. On any failure, `out` keeps whatever was read up to that
  // point.
  out = CertificateProfile();
  try {
    return ReadProfile(cert, out);
  } catch (const std::bad_alloc&) {
    return kStatusNoMemory;
  }
}

}  // namespace tornell::pki

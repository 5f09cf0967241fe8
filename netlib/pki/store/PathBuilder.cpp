#include <tornell/pki/store/PathBuilder.h>

#include <cstring>
#include <new>

#include <tornell/core/base/Status.h>
#include <tornell/pki/der/DerStatus.h>
#include <tornell/pki/keys/KeyCodec.h>
#include <tornell/pki/store/CertificateManager.h>
#include <tornell/pki/store/CertificateStrength.h>
#include <tornell/pki/x509/NameConstraints.h>

namespace tornell::pki {

namespace {

// keyUsage bits of the first byte that a TLS peer's own key may be used under.
constexpr int kKeyUsageDigitalSignature = 0x80;
constexpr int kKeyUsageKeyEncipherment = 0x20;
constexpr int kKeyUsageKeyAgreement = 0x08;
constexpr int kKeyUsageCrlSign = 0x02;

bool SelfIssued(const ChainCandidate& c) { return c.issuer.Equals(c.subject); }

// The candidate's profile, read once; 446 for one that cannot be read.
int ProfileOf(ChainCandidate& c, const CertificateProfile*& profile) {
  if (c.profile == nullptr) {
    c.profile.reset(new (std::nothrow) CertificateProfile());
    if (c.profile == nullptr) return kStatusNoMemory;
    c.profileStatus = ReadCertificateProfile(*c.record, *c.profile);
  }
  profile = c.profile.get();
  return c.profileStatus;
}

// Whether the certificate may issue others: basicConstraints with cA, and
// keyCertSign when keyUsage is present. A trust anchor without
// basicConstraints is still taken as a CA when it is of version 1 (it cannot
// say) or its keyUsage asserts keyCertSign, as OpenSSL's verifier takes it;
// a later version with neither says it is none.
bool MayIssue(const ChainCandidate& c, const CertificateProfile& p, bool anchor) {
  if (p.hasKeyUsage && (p.keyUsage & kKeyUsageCertSign) == 0) return false;
  if (p.hasBasicConstraints) return p.ca;
  return anchor && (c.record->tbs.version == 0 || p.hasKeyUsage);
}

bool ForPurpose(const CertificateProfile& p, ChainPurpose purpose, bool leaf) {
  const bool wanted = purpose == ChainPurpose::kServer ? p.serverAuth : p.clientAuth;
  if (p.hasExtendedKeyUsage && !wanted && !p.anyExtendedKeyUsage) return false;
  const int keyUses = purpose == ChainPurpose::kServer
                          ? kKeyUsageDigitalSignature | kKeyUsageKeyEncipherment | kKeyUsageKeyAgreement
                          : kKeyUsageDigitalSignature | kKeyUsageKeyAgreement;
  return !leaf || !p.hasKeyUsage || (p.keyUsage & keyUses) != 0;
}

bool EmptyName(const ByteString& encoded) { return encoded.Length() == 2; }

bool IsCa(const CertificateProfile& p) { return p.hasBasicConstraints && p.ca; }

// Shapes no real issuer writes, refused below the trust anchor: keyCertSign
// outside a CA, an empty issuer, an empty subject in a CA, in a certificate
// that may sign CRLs (which name their issuer by subject) or beside a
// subjectAltName that is not critical, an empty subjectAltName, extensions
// before version 3, and an EC key whose curve is written out instead of
// named (a crafted curve could pass for a named one). What RFC 5280's
// profile asks only of issuers (basicConstraints critical, keyUsage and key
// identifiers present) path validation does not need, and is not checked.
bool OutsideProfile(const X509Certificate& r, const CertificateProfile& p) {
  const bool ca = IsCa(p);
  if (p.explicitCurve) return true;
  const bool certSign = p.hasKeyUsage && (p.keyUsage & kKeyUsageCertSign) != 0;
  if (certSign && !ca) return true;
  if (EmptyName(r.tbs.issuerEncoded)) return true;
  const bool crlSign = p.hasKeyUsage && (p.keyUsage & kKeyUsageCrlSign) != 0;
  if (EmptyName(r.tbs.subjectEncoded) && (ca || crlSign || !p.hasAltNames || !p.altNamesCritical)) return true;
  if (p.hasAltNames && p.altNames.empty()) return true;
  return r.tbs.version < 2 && r.tbs.extensions.Count() > 0;
}

// Notes the first weak key and signature hash of the path for the verdict's text.
void NoteStrength(const X509Certificate& r, bool anchor, bool checkSignature, unsigned& failures,
                  ChainVerdict& verdict) {
  const KeyStrength key = MeasurePublicKey(r);
  const char*& kind = anchor ? verdict.rootKeyKind : verdict.weakKeyKind;
  if (key.weak) {
    failures |= kChainWeakKey;
    if (kind == nullptr) {
      kind = key.kind;
      (anchor ? verdict.rootKeyBits : verdict.weakKeyBits) = key.bits;
    }
  }
  const char* hash = checkSignature ? WeakSignatureHash(r) : nullptr;
  if (hash != nullptr) {
    failures |= kChainWeakSignature;
    if (verdict.weakHash == nullptr) verdict.weakHash = hash;
  }
}

// The non-self-issued intermediates between the leaf and position `at`.
int IntermediatesBelow(ChainCandidate* const* path, int at) {
  int count = 0;
  for (int j = 1; j < at; ++j) count += SelfIssued(*path[j]) ? 0 : 1;
  return count;
}

int NameFailures(ChainCandidate* const* path, int issuerAt, const CertificateProfile& constraints, bool& within) {
  within = true;
  for (int j = 0; j < issuerAt && within; ++j) {
    // Self-issued intermediates are outside the constraints, the leaf never.
    if (j > 0 && SelfIssued(*path[j])) continue;
    const CertificateProfile* profile = nullptr;
    if (ProfileOf(*path[j], profile) != kStatusOk) continue;
    TORNELL_TRY(CheckNameConstraints(*path[j]->record, *profile, constraints, within));
  }
  return kStatusOk;
}

int StatusOf(const ChainVerdict& verdict) {
  const unsigned f = verdict.failures;
  if (f == 0) return kStatusOk;
  if ((f & kChainUnreadable) != 0) return kDerMalformed;
  if ((f & kChainOutsideValidity) != 0) return verdict.validity;
  if ((f & kChainIncomplete) != 0) return kStatusFailed;
  if ((f & kChainUntrustedRoot) != 0) return kStatusUntrustedRoot;
  return kStatusCertificateRefused;
}

struct Search {
  const PathRequest* request = nullptr;
  ChainCandidate* path[kMaxPathCertificates] = {};
  int count = 0;
  int pathsTried = 0;
  int signatureChecks = 0;
  int longestPath = 0;
  int keyStatus = 0;  // the first issuer key that could not verify at all
  bool found = false;
  bool haveComplete = false;
  bool havePartial = false;
  ChainVerdict complete;  // the passing path's, else the first complete path's
  ChainVerdict partial;   // the first path that found no issuer
};

bool Done(const Search& s) { return s.found || s.pathsTried >= kMaxPathsTried; }

bool HasAnchors(const Search& s) { return s.request->anchors != nullptr && s.request->anchors->LiveCount() > 0; }

// Whether `issuer`'s key verifies `child`'s signature, within the bound on
// signatures verified. A key that cannot verify at all (an algorithm not
// supported, a key that does not read) signs nothing, so one such candidate
// cannot hide another; its status is kept for a walk that finds no path.
int Signs(Search& s, const ChainCandidate& issuer, const ChainCandidate& child, bool& signs) {
  signs = false;
  if (s.signatureChecks >= kMaxSignatureChecks) return kStatusOk;
  ++s.signatureChecks;
  const int verdict = KeyCodec::VerifyCertificateSignature(*child.record, *issuer.record);
  signs = verdict == kStatusOk;
  if (verdict == kStatusNoMemory) return verdict;
  if (verdict != kStatusOk && verdict != kStatusFailed && s.keyStatus == kStatusOk) s.keyStatus = verdict;
  return kStatusOk;
}

// Whether the child names its issuer's key by an identifier that the
// candidate's own differs from: openssl takes such a candidate for no issuer,
// and no signature need be verified to pass it over.
bool KeyIdsDiffer(ChainCandidate& issuer, ChainCandidate& child) {
  const CertificateProfile* i = nullptr;
  const CertificateProfile* c = nullptr;
  if (ProfileOf(issuer, i) != kStatusOk || ProfileOf(child, c) != kStatusOk) return false;
  if (!c->hasAuthorityKeyId || !i->hasSubjectKeyId) return false;
  const DerRun a = c->authorityKeyId, b = i->subjectKeyId;
  return a.Size() != b.Size() || (a.Size() > 0 && std::memcmp(a.at, b.at, a.Size()) != 0);
}

bool OnPath(const Search& s, const ChainCandidate* c) {
  for (int i = 0; i < s.count; ++i) {
    if (s.path[i] == c) return true;
  }
  return false;
}

// The path as it stands, ended: trusted or not, or with no issuer found.
int Finish(Search& s, bool trusted, bool incomplete) {
  ++s.pathsTried;
  if (s.count > s.longestPath) s.longestPath = s.count;
  ChainVerdict verdict;
  TORNELL_TRY(CheckPath(s.path, s.count, trusted, s.request->purpose, verdict));
  if (incomplete) {
    verdict.failures = (verdict.failures & ~unsigned(kChainUntrustedRoot)) | kChainIncomplete;
    verdict.status = StatusOf(verdict);
    if (!s.havePartial) s.partial = verdict;
    s.havePartial = true;
    return kStatusOk;
  }
  if (verdict.status == kStatusOk) s.found = true;
  if (verdict.status == kStatusOk || !s.haveComplete) s.complete = verdict;
  s.haveComplete = true;
  return kStatusOk;
}

// Ends the path at a trusted root: the top itself, or one that signs it. A
// trusted certificate that is no root anchors nothing, as openssl verify has
// it without -partial_chain; the walk may pass through it to a root.
int TryAnchors(Search& s, ChainCandidate& top, bool& ended) {
  ChainCandidates& anchors = *s.request->anchors;
  for (int k = 0; k < anchors.LiveCount(); ++k) {
    if (SelfIssued(*anchors.Live(k)) && anchors.Live(k)->record->encoded.Equals(top.record->encoded)) {
      ended = true;
      return Finish(s, true, false);
    }
  }
  for (int k = 0; k < anchors.LiveCount() && !Done(s); ++k) {
    ChainCandidate* anchor = anchors.Live(k);
    if (!SelfIssued(*anchor) || !anchor->subject.Equals(top.issuer) || s.count >= kMaxPathCertificates ||
        KeyIdsDiffer(*anchor, top)) {
      continue;
    }
    bool signs = false;
    TORNELL_TRY(Signs(s, *anchor, top, signs));
    if (!signs) continue;
    ended = true;
    s.path[s.count++] = anchor;
    const int status = Finish(s, true, false);
    --s.count;
    TORNELL_TRY(status);
  }
  return kStatusOk;
}

// Without trusted certificates a self-issued top ends the path; the leaf
// must be signed with its own key for that, a higher certificate's own
// signature is not looked at (its key verified the one below). A leaf
// received alone and not to be taken as its own root is untrusted whatever
// its signature, as openssl verify reports it, so that check is spared.
int TrySelfIssuedTop(Search& s, ChainCandidate& top, bool& ended) {
  if (!SelfIssued(top)) return kStatusOk;
  const bool alone = s.request->received == nullptr || s.request->received->LiveCount() == 0;
  bool signs = s.count > 1 || (alone && !s.request->acceptSelfSigned);
  if (!signs) TORNELL_TRY(Signs(s, top, top, signs));
  if (!signs) return kStatusOk;
  ended = true;
  return Finish(s, s.request->acceptSelfSigned, false);
}

int ExtendOver(Search& s, ChainCandidates& candidates, ChainCandidate& top, bool intermediatesOnly, bool& extended);

int Extend(Search& s) {
  ChainCandidate& top = *s.path[s.count - 1];
  bool ended = false;
  TORNELL_TRY(HasAnchors(s) ? TryAnchors(s, top, ended) : TrySelfIssuedTop(s, top, ended));
  if (ended && (!HasAnchors(s) || Done(s))) return kStatusOk;
  bool extended = false;
  TORNELL_TRY(ExtendOver(s, *s.request->received, top, false, extended));
  // Trusted certificates that are no roots serve as intermediates.
  if (HasAnchors(s)) TORNELL_TRY(ExtendOver(s, *s.request->anchors, top, true, extended));
  if (!ended && !extended && !Done(s)) return Finish(s, false, true);
  return kStatusOk;
}

int ExtendOver(Search& s, ChainCandidates& candidates, ChainCandidate& top, bool intermediatesOnly, bool& extended) {
  for (int k = 0; k < candidates.LiveCount() && !Done(s); ++k) {
    ChainCandidate* c = candidates.Live(k);
    if (intermediatesOnly && SelfIssued(*c)) continue;
    if (!c->subject.Equals(top.issuer) || OnPath(s, c) || s.count >= kMaxPathCertificates || KeyIdsDiffer(*c, top)) {
      continue;
    }
    bool signs = false;
    TORNELL_TRY(Signs(s, *c, top, signs));
    if (!signs) continue;
    extended = true;
    s.path[s.count++] = c;
    const int status = Extend(s);
    --s.count;
    TORNELL_TRY(status);
  }
  return kStatusOk;
}

}  // namespace

int CheckPath(ChainCandidate* const* path, int count, bool anchored, ChainPurpose purpose, ChainVerdict& verdict) {
  verdict = ChainVerdict();
  unsigned failures = anchored ? 0u : unsigned(kChainUntrustedRoot);
  for (int i = 0; i < count; ++i) {
    ChainCandidate& c = *path[i];
    // The trust anchor is a trusted name and key: not how it was issued (its
    // own signature, its profile) is checked of it, only whether it may act
    // as a CA, its validity, its key and its critical extensions. A trusted
    // certificate alone is the leaf, checked as one.
    const bool anchor = anchored && i > 0 && i == count - 1;
    unsigned own = 0;
    const int validity = KeyCodec::CheckValidityPeriod(c.record->tbs.notBefore.CStr(), c.record->tbs.notAfter.CStr());
    if (validity != 0) {
      failures |= kChainOutsideValidity;
      if (verdict.validity == 0) verdict.validity = validity;
    }
    const CertificateProfile* p = nullptr;
    const int read = ProfileOf(c, p);
    if (read == kStatusNoMemory) return read;
    if (read != kStatusOk) {
      failures |= kChainUnreadable;
      if (anchor) verdict.rootFailures |= kChainUnreadable;
      continue;
    }
    NoteStrength(*c.record, anchor, i < count - 1, own, verdict);
    if (p->unknownCritical) own |= kChainCriticalExtension;
    // A certificate alone (a self-signed leaf) is held to no CA's profile.
    if (count > 1 && !anchor && OutsideProfile(*c.record, *p)) own |= kChainProfile;
    // Of the anchor's key too: a crafted curve could pass for a named one.
    if (anchor && p->explicitCurve) own |= kChainProfile;
    if (p->duplicateExtension) own |= kChainDuplicateExtension;
    if (!ForPurpose(*p, purpose, i == 0)) own |= kChainPurpose;
    if (i > 0 && !MayIssue(c, *p, anchor)) own |= kChainNotCa;
    failures |= own;
    if (anchor && own != 0) verdict.rootFailures |= own;
    if (i == 0) continue;
    if (p->pathLength >= 0 && IntermediatesBelow(path, i) > p->pathLength) failures |= kChainPathLength;
    if (p->hasNameConstraints) {
      bool within = true;
      const int names = NameFailures(path, i, *p, within);
      if (names == kStatusNoMemory) return names;
      if (names != kStatusOk) failures |= kChainUnreadable;
      if (!within) failures |= kChainNameConstraints;
    }
  }
  if (verdict.rootFailures != 0) failures |= kChainRootRefused;
  verdict.failures = failures;
  verdict.status = StatusOf(verdict);
  return kStatusOk;
}

int BuildPath(const PathRequest& request, ChainVerdict& verdict) {
  Search s;
  s.request = &request;
  s.path[s.count++] = request.leaf;
  TORNELL_TRY(Extend(s));
  if (s.haveComplete) {
    verdict = s.complete;
  } else if (s.havePartial) {
    verdict = s.partial;
    if (s.keyStatus != kStatusOk && verdict.status == kStatusFailed) verdict.status = s.keyStatus;
  } else {
    // The bounds ran out before any path ended.
    verdict = ChainVerdict();
    verdict.failures = kChainIncomplete;
    verdict.status = kStatusFailed;
  }
  verdict.pathsTried = s.pathsTried;
  verdict.signatureChecks = s.signatureChecks;
  verdict.longestPath = s.longestPath;
  return kStatusOk;
}

}  // namespace tornell::pki

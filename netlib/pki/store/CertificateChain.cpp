// Verification of a received certificate chain for a selected leaf, and the
// path walk it is built on. Every certificate is decoded once per call.
#include <cstring>
#include <new>
#include <utility>

#include <tornell/core/base/Status.h>
#include <tornell/pki/keys/KeyCodec.h>
#include <tornell/pki/der/DerStatus.h>
#include <tornell/pki/store/ChainCandidates.h>
#include <tornell/pki/store/PathBuilder.h>
#include <tornell/pki/store/CertificateCollection.h>
#include <tornell/pki/store/SelectedCertificate.h>

namespace tornell::pki {

namespace {

const char kNoCertificateText[] = "No certificate selected.  Please select a certificate first.";

// Whether two certificate texts are the same, carriage returns aside (the
// manager keeps its PEM text with LF line ends).
bool SameTextWithoutCr(const char* a, int aLength, const char* b, int bLength) {
  const char* aEnd = a + aLength;
  const char* bEnd = b + bLength;
  // Runs between carriage returns (the PEM lines) compared whole.
  for (;;) {
    while (a < aEnd && *a == '\r') ++a;
    while (b < bEnd && *b == '\r') ++b;
    if (a == aEnd || b == bEnd) return a == aEnd && b == bEnd;
    const void* aCr = std::memchr(a, '\r', static_cast<size_t>(aEnd - a));
    const void* bCr = std::memchr(b, '\r', static_cast<size_t>(bEnd - b));
    const size_t aRun = static_cast<size_t>((aCr != nullptr ? static_cast<const char*>(aCr) : aEnd) - a);
    const size_t bRun = static_cast<size_t>((bCr != nullptr ? static_cast<const char*>(bCr) : bEnd) - b);
    const size_t run = aRun < bRun ? aRun : bRun;
    if (std::memcmp(a, b, run) != 0) return false;
    a += run;
    b += run;
  }
}

// Whether a received certificate is the leaf's own: its text (`leafText`)
// carriage returns aside, or for DER the bytes `leafRecord` was decoded from.
bool IsLeafItself(const char* text, int length, bool der, const char* leafText, int leafLength,
                  const X509Certificate& leafRecord) {
  if (der) return leafRecord.encoded.Equals(text, length);
  return SameTextWithoutCr(text, length, leafText, leafLength);
}

// The received certificates decoded in order and merged into one set. A
// received certificate that is the leaf's own (decoded as `leafRecord`) takes
// that record instead of being decoded again. Validity is the path checks'
// business: a certificate the path does not use plays no part.
int CollectReceived(const StringList& chain, bool der, ChainCandidates& received, const char* leafText,
                    int leafLength, const X509Certificate* leafRecord) {
  TORNELL_TRY(received.Reserve(chain.Count()));
  for (int i = 0; i < chain.Count(); ++i) {
    ChainCandidate* c = nullptr;
    if (leafRecord != nullptr &&
        IsLeafItself(chain.Get(i), chain.EntryLength(i), der, leafText, leafLength, *leafRecord)) {
      TORNELL_TRY(received.Adopt(chain.Get(i), chain.EntryLength(i), i, *leafRecord, c));
      c->der = der;
    } else {
      TORNELL_TRY(received.Decode(chain.Get(i), chain.EntryLength(i), i, c, der));
    }
    received.MergeLast();
  }
  return kStatusOk;
}

// The trusted certificates (PEM or DER texts) as anchors; one that cannot be
// read anchors nothing.
int CollectAnchors(const StringList* trusted, ChainCandidates& anchors) {
  if (trusted == nullptr || trusted->Count() == 0) return kStatusOk;
  TORNELL_TRY(anchors.Reserve(trusted->Count()));
  for (int i = 0; i < trusted->Count(); ++i) {
    ChainCandidate* c = nullptr;
    const int status = anchors.Decode(trusted->Get(i), trusted->EntryLength(i), i, c);
    if (status == kStatusNoMemory) return status;
    if (status == kStatusOk) anchors.MergeLast();
  }
  return kStatusOk;
}

void Refuse(ChainVerdict& verdict, unsigned failure, int status) {
  verdict = ChainVerdict();
  verdict.failures = failure;
  verdict.status = status;
}

// The received chain (texts, or DER when der is set) verified for the leaf.
// With `orUntrusted`, a path the trusted list does not anchor gets the verdict
// it would have without one.
int VerifyReceived(SelectedCertificate& leaf, const StringList& chain, bool der, long flags,
                   const StringList* trusted, ChainPurpose purpose, ChainVerdict& verdict, bool orUntrusted) {
  verdict = ChainVerdict();
  CertificateManager* manager = leaf.GetManager();
  if (manager == nullptr) return leaf.ReturnError(kStatusNoCertificateSelected, kNoCertificateText);
  // Bounds on the walk, checked before any certificate is read.
  if (chain.Count() == 0) {
    Refuse(verdict, kChainIncomplete, kStatusFailed);
    return verdict.status;
  }
  if (chain.Count() > kMaxReceivedCertificates) {
    Refuse(verdict, kChainUnreadable, kStatusChainTooLong);
    return verdict.status;
  }
  CertStoreEntry* stored = manager->Store().Current();
  const bool storedLeaf = stored != nullptr && stored->certificate != nullptr && manager->GetKeyFormat() != 1;
  char* leafText = nullptr;
  int leafLength = 0;
  // The peer's chain starts with the leaf itself, decoded already in the
  // store; DER is compared with the bytes it was decoded from, and needs no text.
  const bool leafDer = der && storedLeaf;
  if (leafDer) {
    leafText = const_cast<char*>(stored->certificate->encoded.Data());
    leafLength = stored->certificate->encoded.Length();
  }
  int leafStatus = storedLeaf && !leafDer ? manager->GetEncoded(&leafText, &leafLength) : kStatusOk;
  const X509Certificate* leafRecord = storedLeaf && leafStatus == kStatusOk ? stored->certificate : nullptr;
  ChainCandidates received;
  const int collected = CollectReceived(chain, der, received, leafText, leafLength, leafRecord);
  if (collected == kDerMalformed) Refuse(verdict, kChainUnreadable, collected);
  TORNELL_TRY(collected);

  ChainCandidate leafEntry;
  if (!storedLeaf) leafStatus = manager->GetEncoded(&leafText, &leafLength);
  TORNELL_TRY(leafStatus);
  leafEntry.text = leafText;
  leafEntry.textLength = leafLength;
  leafEntry.der = leafDer;
  if (storedLeaf) {
    leafEntry.record = stored->certificate;
  } else {
    ChainCandidates decoded;
    ChainCandidate* c = nullptr;
    TORNELL_TRY(decoded.Reserve(1));
    TORNELL_TRY(decoded.Decode(leafText, leafLength, 0, c));
    leafEntry.own = std::move(c->own);
    leafEntry.record = leafEntry.own.get();
  }
  // The leaf adopted from the received chain has its names already.
  ChainCandidate* first = received.Live(0);
  if (first->record == leafEntry.record) {
    TORNELL_TRY(leafEntry.subject.Assign(first->subject));
    TORNELL_TRY(leafEntry.issuer.Assign(first->issuer));
    TORNELL_TRY(leafEntry.serial.Assign(first->serial));
  } else {
    TORNELL_TRY(DescribeCandidate(leafEntry));
  }
  received.RemoveLive(0);

  ChainCandidates anchors;
  TORNELL_TRY(CollectAnchors(trusted, anchors));
  PathRequest request;
  request.leaf = &leafEntry;
  request.received = &received;
  request.anchors = &anchors;
  request.acceptSelfSigned = (flags & kAcceptSelfSignedRoot) != 0;
  request.purpose = purpose;
  TORNELL_TRY(BuildPath(request, verdict));
  if (orUntrusted && anchors.LiveCount() > 0 && (verdict.failures & kChainIncomplete) != 0) {
    request.anchors = nullptr;
    TORNELL_TRY(BuildPath(request, verdict));
  }
  return verdict.status;
}

}  // namespace

int SelectedCertificate::VerifyChain(SelectedCertificate& leaf, const StringList& chain, const char*, long flags,
                                     StringList* trusted) {
  ChainVerdict verdict;
  return VerifyReceived(leaf, chain, false, flags, trusted, ChainPurpose::kServer, verdict, false);
}

int SelectedCertificate::VerifyDerChain(SelectedCertificate& leaf, const StringList& chain, long flags,
                                        StringList* trusted) {
  ChainVerdict verdict;
  return VerifyReceived(leaf, chain, true, flags, trusted, ChainPurpose::kServer, verdict, true);
}

int SelectedCertificate::VerifyChainFor(SelectedCertificate& leaf, const StringList& chain, bool der, long flags,
                                        const StringList* trusted, ChainPurpose purpose, ChainVerdict& verdict) {
  return VerifyReceived(leaf, chain, der, flags, trusted, purpose, verdict, true);
}

int SelectedCertificate::ExtendPath(ByteString& issuer, ByteString& subject, StringList& encoded,
                                    StringList& subjects, StringList& issuers, StringList& path) {
  if (encoded.Count() == 0) return issuer.Equals(subject) ? kStatusOk : kStatusFailed;
  if (encoded.Count() > kMaxReceivedCertificates) return kStatusFailed;
  ChainCandidates candidates;
  TORNELL_TRY(candidates.Reserve(encoded.Count() + 1));
  for (int i = 0; i < encoded.Count(); ++i) {
    ChainCandidate* c = nullptr;
    TORNELL_TRY(candidates.Decode(encoded.Get(i), encoded.EntryLength(i), i, c));
    // The lists' own names count, as given.
    TORNELL_TRY(c->subject.Set(subjects.Get(i), subjects.EntryLength(i)));
    TORNELL_TRY(c->issuer.Set(issuers.Get(i), issuers.EntryLength(i)));
    // Every entry is a candidate: duplicates are the caller's to merge.
    candidates.AddLast();
  }
  const X509Certificate* last = nullptr;
  ChainCandidate* lastEntry = nullptr;
  if (path.Count() > 0) {
    TORNELL_TRY(candidates.Decode(path.Get(path.Count() - 1), path.EntryLength(path.Count() - 1), -1, lastEntry));
    last = lastEntry->record;
  }
  ChainCandidate* walked[kMaxReceivedCertificates + 1] = {};
  int count = 0;
  const int result = WalkPath(issuer, subject, candidates, last, walked, count, kMaxReceivedCertificates + 1);
  // Through a copy: the texts point into the caller's lists, which may be the path itself.
  StringList found;
  for (int i = 0; i < count; ++i) TORNELL_TRY(found.Add(walked[i]->text, walked[i]->textLength));
  for (int i = 0; i < count; ++i) TORNELL_TRY(path.Add(found.Get(i), found.EntryLength(i)));
  // Matched candidates leave the lists, except a self-issued one that ended the walk.
  int removed = result == kStatusOk && count > 0 && walked[count - 1]->issuer.Equals(walked[count - 1]->subject)
                    ? count - 1
                    : count;
  // Highest list position first, so the others stay where they are.
  while (removed > 0) {
    int highest = 0;
    for (int i = 1; i < removed; ++i) {
      if (walked[i]->index > walked[highest]->index) highest = i;
    }
    TORNELL_TRY(RemoveCertificateAt(walked[highest]->index, encoded, subjects, issuers));
    walked[highest] = walked[--removed];
  }
  return result;
}

}  // namespace tornell::pki

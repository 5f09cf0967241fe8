/*
 * Holds the certificates a chain walk may pick from, in fixed storage. Reserve sizes that storage;
 * two or fewer entries fit in inline arrays, more are allocated on the heap. Decode or Adopt fills
 * the next free slot and computes its canonical names and serial. MergeLast or AddLast then puts
 * that slot into the live list, which WalkPath reads and shrinks as it extends a path. The live
 * list points into the slots, so calling Reserve again ends all earlier candidates and pointers;
 * the order is Reserve, then Decode or Adopt each followed by MergeLast or AddLast, then WalkPath.
 */
#include <tornell/pki/store/ChainCandidates.h>

#include <cstring>
#include <new>
#include <string_view>

#include <tornell/core/base/Status.h>
#include <tornell/pki/keys/KeyCodec.h>
#include <tornell/pki/keys/KeyFileFormats.h>
#include <tornell/pki/x509/NameMatch.h>

namespace tornell::pki {

// Only arrays that were allocated are deleted; the inline arrays are members of the object.
void ChainCandidates::ReleaseHeap() {
  if (items_ != inlineItems_) delete[] items_;
  if (live_ != inlineLive_) delete[] live_;
  items_ = nullptr;
  live_ = nullptr;
}

int ChainCandidates::Reserve(int capacity) {
  // Inline candidates used before start afresh.
  for (int i = 0; items_ == inlineItems_ && i < used_; ++i) inlineItems_[i] = ChainCandidate();
  ReleaseHeap();
  capacity_ = used_ = liveCount_ = 0;
  // Reserve(5) allocates two arrays of 5. A capacity of 2 or less, including zero or a negative
  // number, uses the inline arrays, and a capacity below 1 leaves no room, so every Decode and
  // Adopt returns kStatusIndexRange.
  if (capacity <= kInline) {
    items_ = inlineItems_;
    live_ = inlineLive_;
  } else {
    items_ = new (std::nothrow) ChainCandidate[capacity];
    live_ = new (std::nothrow) ChainCandidate*[capacity];
    // If either allocation fails, both arrays are freed and capacity stays 0, so later adds fail
    // with kStatusIndexRange instead of writing through null.
    if (items_ == nullptr || live_ == nullptr) {
      ReleaseHeap();
      return kStatusNoMemory;
    }
  }
  capacity_ = capacity;
  return kStatusOk;
}

int ChainCandidates::Decode(const char* text, int length, int index, ChainCandidate*& out, bool der) {
  if (used_ >= capacity_) return kStatusIndexRange;
  ChainCandidate& c = items_[used_];
  c.index = index;
  c.der = der;
  c.text = text;
  c.textLength = length;
  // used_ advances only on success, so a slot from a failed decode is reused, and reset frees
  // whatever that earlier attempt left in it.
  c.own.reset(new (std::nothrow) X509Certificate());
  if (c.own == nullptr) return kStatusNoMemory;
  c.record = c.own.get();
  // A negative length is searched as empty text and is then passed on unchanged to the DER branch.
  if (!der && std::string_view(text, size_t(length > 0 ? length : 0)).find("-----BEGIN CERTIFICATE-----") !=
                   std::string_view::npos) {
    TextArmor der;
    SecretBytes none;
    TORNELL_TRY(KeyFileFormats::DecodePem(der, "CERTIFICATE", text, length, none, 1));
    TORNELL_TRY(c.own->encoded.Set(der.Data(), der.Length()));
  } else {
    TORNELL_TRY(c.own->encoded.Set(text, length));
  }
  // The slot counts as used only after both the decode and DescribeCandidate succeed.
  TORNELL_TRY(c.own->Decode());
  TORNELL_TRY(DescribeCandidate(c));
  ++used_;
  out = &c;
  return kStatusOk;
}

int ChainCandidates::Adopt(const char* text, int length, int index, const X509Certificate& record,
                           ChainCandidate*& out) {
  if (used_ >= capacity_) return kStatusIndexRange;
  ChainCandidate& c = items_[used_];
  c.index = index;
  c.text = text;
  c.textLength = length;
  // Nothing is copied: the candidate points at the caller's record, which must outlive it.
  c.record = &record;
  TORNELL_TRY(DescribeCandidate(c));
  ++used_;
  out = &c;
  return kStatusOk;
}

void ChainCandidates::MergeLast() {
  if (used_ == 0) return;
  ChainCandidate* c = &items_[used_ - 1];
  for (int k = 0; k < liveCount_; ++k) {
    const ChainCandidate* held = live_[k];
    // Only the same certificate twice: one that merely shares its names and
    // serial could otherwise hide the genuine one from the walk.
    if (held->subject.Equals(c->subject) && held->issuer.Equals(c->issuer) && held->serial.Equals(c->serial) &&
        held->record->encoded.Equals(c->record->encoded)) {
      return;
    }
  }
  live_[liveCount_++] = c;
}

void ChainCandidates::AddLast() {
  if (used_ > 0) live_[liveCount_++] = &items_[used_ - 1];
}

void ChainCandidates::RemoveLive(int position) {
  if (position < 0 || position >= liveCount_) return;
  // Shifting the remaining entries left keeps their order, which matters because WalkPath takes
  // the first match by position.
  for (int k = position + 1; k < liveCount_; ++k) live_[k - 1] = live_[k];
  --liveCount_;
}

int DescribeCandidate(ChainCandidate& candidate) {
  const ByteString& subject = candidate.record->tbs.subjectEncoded;
  const ByteString& issuer = candidate.record->tbs.issuerEncoded;
  TORNELL_TRY(CanonicalName(DerRunOf(subject), candidate.subject));
  // A self-issued certificate (every root) names itself twice.
  if (issuer.Equals(subject)) {
    TORNELL_TRY(candidate.issuer.Assign(candidate.subject));
  } else {
    TORNELL_TRY(CanonicalName(DerRunOf(issuer), candidate.issuer));
  }
  const ByteString& hex = candidate.record->tbs.serialNumber;
  // The manager's serial text: an odd number of digits gets a leading "0".
  TORNELL_TRY(candidate.serial.Set(hex.Length() % 2 == 1 ? "0" : ""));
  return candidate.serial.Append(hex);
}

int WalkPath(ByteString& issuer, ByteString& subject, ChainCandidates& candidates, const X509Certificate* last,
             ChainCandidate** path, int& pathCount, int room) {
  // A loop, not recursion: each step appends one candidate or stops.
  for (;;) {
    // With nothing left to try, the walk succeeds only if the current names are equal, that is,
    // the last certificate was self-issued.
    if (candidates.LiveCount() == 0) return issuer.Equals(subject) ? kStatusOk : kStatusFailed;
    int match = -1;
    for (int k = 0; k < candidates.LiveCount() && match < 0; ++k) {
      ChainCandidate* c = candidates.Live(k);
      // With no last certificate there is no signature to verify, so no candidate matches and the
      // walk ends with kStatusFailed.
      if (!c->subject.Equals(issuer) || last == nullptr) continue;
      const int verdict = KeyCodec::VerifyCertificateSignature(*last, *c->record);
      if (verdict == kStatusOk) {
        match = k;
      } else if (verdict != kStatusFailed) {
        return verdict;
      }
    }
    // Reaching `room` entries stops the walk the same way as finding no issuer.
    if (match < 0 || pathCount >= room) return kStatusFailed;
    ChainCandidate* found = candidates.Live(match);
    path[pathCount++] = found;
    // A self-issued certificate completes the path and is not removed from the live list.
    if (found->issuer.Equals(found->subject)) return kStatusOk;
    TORNELL_TRY(issuer.Assign(found->issuer));
    TORNELL_TRY(subject.Assign(found->subject));
    // Removing the chosen candidate stops it from being picked again, so each step shrinks the
    // list and the loop runs at most LiveCount() times.
    candidates.RemoveLive(match);
    last = found->record;
  }
}

}  // namespace tornell::pki

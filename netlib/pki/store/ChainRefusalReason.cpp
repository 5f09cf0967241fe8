/*
 * Builds the human-readable refusal text in a caller's buffer through Joined, which appends text,
 * truncates it to fit and keeps it NUL-terminated. The text starts with the trusted root's own
 * failures, listed in the order of the kRootChecks table, followed by the root's weak key. A weak
 * signature hash and then a weak key below the root come next, each after "; ". Each part appears
 * only when its failure bit and its detail field are both set.
 */
#include <cstdio>
#include <cstring>

#include <tornell/pki/store/ChainVerdict.h>

namespace tornell::pki {

namespace {

// The checks a trusted root can fail of its own, in the words of the text.
constexpr struct {
  // A single ChainFailure bit, tested against the verdict's rootFailures.
  unsigned failure;
  const char* text;
} kRootChecks[] = {
    {kChainNotCa, "not a CA"},
    {kChainCriticalExtension, "unknown critical extension"},
    {kChainDuplicateExtension, "duplicate extension"},
    {kChainPurpose, "extended key usage not for this use"},
    {kChainUnreadable, "unreadable"},
    {kChainProfile, "EC curve parameters written out"},
};

class Joined {
 public:
  Joined(char* out, size_t size) : out_(out), size_(size) {
    if (size_ > 0) out_[0] = '\0';
  }
  // Starts a new reason after "; " unless it is the first.
  Joined& Next() {
    // at_ counts the bytes written so far, so the first reason gets no separator.
    if (at_ > 0) Add("; ");
    return *this;
  }
  Joined& Add(const char* text) {
    if (size_ == 0) return *this;
    // One byte is kept for the NUL: with size 16 and at_ 10, room is 5. at_ never goes past size -
    // 1, so this subtraction cannot wrap.
    const size_t room = size_ - 1 - at_;
    // Text longer than the room left is cut short; later calls then have no room and add nothing.
    const size_t n = std::strlen(text) < room ? std::strlen(text) : room;
    std::memcpy(out_ + at_, text, n);
    at_ += n;
    out_[at_] = '\0';
    return *this;
  }
  Joined& Key(const char* kind, int bits) {
    char text[48];
    // A missing kind prints as " key of 1024 bits", with nothing before "key".
    std::snprintf(text, sizeof text, "%s key of %d bits", kind != nullptr ? kind : "", bits);
    return Add(text);
  }

 private:
  char* out_;
  size_t size_;
  size_t at_ = 0;
};

}  // namespace

void ChainRefusalReason(const ChainVerdict& verdict, char* out, size_t size) {
  Joined text(out, size);
  const unsigned root = verdict.rootFailures;
  // The root part needs both the refusal bit and at least one recorded root failure.
  if ((verdict.failures & kChainRootRefused) != 0 && root != 0) {
    text.Add("trusted root refused: ");
    bool first = true;
    for (const auto& check : kRootChecks) {
      if ((root & check.failure) == 0) continue;
      text.Add(first ? "" : ", ").Add(check.text);
      first = false;
    }
    // The root's weak key goes last in the root part: "trusted root refused: not a CA, RSA key of
    // 1024 bits".
    if ((root & kChainWeakKey) != 0) text.Add(first ? "" : ", ").Key(verdict.rootKeyKind, verdict.rootKeyBits);
  }
  if ((verdict.failures & kChainWeakSignature) != 0 && verdict.weakHash != nullptr) {
    // After a root part this reads "...not a CA; certificate signed with SHA-1"; with no root part
    // there is no separator in front.
    text.Next().Add("certificate signed with ").Add(verdict.weakHash);
  }
  // A weak key below the root; the root's own is named above.
  if ((verdict.failures & kChainWeakKey) != 0 && verdict.weakKeyKind != nullptr) {
    text.Next().Key(verdict.weakKeyKind, verdict.weakKeyBits);
  }
}

}  // namespace tornell::pki

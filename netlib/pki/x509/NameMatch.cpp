/*
 * Turns an encoded Name into bytes that are equal for names the header calls equal. Canonical
 * walks the outer SEQUENCE and each relative-name SET. For each set it has Attribute render every
 * type-and-value pair as a length-prefixed OID, a one-byte value class and a length-prefixed
 * value, sorts those strings, and writes them behind an 'R' and their count. CanonicalName builds
 * this in a std::string and copies it out, turning allocation failure into a status.
 */
#include <tornell/pki/x509/NameMatch.h>

#include <algorithm>
#include <new>
#include <string>
#include <vector>

#include <tornell/core/base/Status.h>
#include <tornell/pki/der/DerStatus.h>

namespace tornell::pki {

namespace {

constexpr int kTagOid = 0x06;
constexpr int kTagSequence = 0x30;
constexpr int kTagSet = 0x31;

// What a value is compared as: DirectoryString text, text of another string
// type, wide characters, or no string at all.
char ValueClass(int tag) {
  // UTF8String and PrintableString share class 'D', so they can match each other. The other
  // single-byte types use their own tag as the class, so such a value matches only a value of the
  // same type.
  switch (tag) {
    case 0x0C:  // UTF8String
    case 0x13:  // PrintableString
      return 'D';
    case 0x12:  // NumericString
    case 0x14:  // TeletexString
    case 0x16:  // IA5String
    case 0x1A:  // VisibleString
      return char(tag);
    case 0x1C:  // UniversalString
    case 0x1E:  // BMPString
      return 'W';
    default:
      return 'X';
  }
}

// Four bytes, big-endian: 5 gives 00 00 00 05. The fixed-width prefix keeps concatenated fields
// from running into each other.
void AppendLength(std::string& out, size_t n) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(char((n >> shift) & 0xFF));
}

// Insignificant spaces dropped and ASCII letters folded; other bytes as they are.
std::string Prepared(DerRun value) {
  // A space is written only before a later non-space byte, and only when text is not empty. So "
  // Ab  C " traces to "ab c": leading spaces are dropped, the inner run becomes one space, and the
  // trailing space is never written.
  std::string text;
  bool space = false;
  for (const uint8_t* at = value.at; at < value.end; ++at) {
    const uint8_t c = *at;
    if (c == ' ') {
      space = !text.empty();
      continue;
    }
    if (space) text.push_back(' ');
    space = false;
    text.push_back(char(c >= 'A' && c <= 'Z' ? c + 32 : c));
  }
  return text;
}

int Attribute(const DerPiece& atv, std::string& out) {
  DerRun pair = atv.content;
  DerPiece type, value;
  if (pair.Empty()) return kDerMalformed;
  TORNELL_TRY(NextElement(pair, type));
  if (type.tag != kTagOid || pair.Empty()) return kDerMalformed;
  TORNELL_TRY(NextElement(pair, value));
  if (!pair.Empty()) return kDerMalformed;
  AppendLength(out, type.content.Size());
  out.append(reinterpret_cast<const char*>(type.content.at), type.content.Size());
  const char kind = ValueClass(value.tag);
  out.push_back(kind);
  // Wide strings keep their raw content. A non-string value keeps its whole encoding, tag and
  // length included, so values of different types never compare equal.
  const std::string text =
      kind == 'W' ? std::string(reinterpret_cast<const char*>(value.content.at), value.content.Size())
      : kind == 'X' ? std::string(reinterpret_cast<const char*>(value.whole.at), value.whole.Size())
                    : Prepared(value.content);
  AppendLength(out, text.size());
  out.append(text);
  return kStatusOk;
}

int Canonical(DerRun name, std::string& out) {
  DerPiece seq, rdn, atv;
  if (name.Empty()) return kDerMalformed;
  TORNELL_TRY(NextElement(name, seq));
  if (seq.tag != kTagSequence) return kDerMalformed;
  std::vector<std::string> attributes;
  for (DerRun rdns = seq.content; !rdns.Empty();) {
    TORNELL_TRY(NextElement(rdns, rdn));
    if (rdn.tag != kTagSet) return kDerMalformed;
    attributes.clear();
    for (DerRun atvs = rdn.content; !atvs.Empty();) {
      TORNELL_TRY(NextElement(atvs, atv));
      if (atv.tag != kTagSequence) return kDerMalformed;
      attributes.emplace_back();
      TORNELL_TRY(Attribute(atv, attributes.back()));
    }
    // A relative name's attributes form a set: their order carries nothing.
    std::sort(attributes.begin(), attributes.end());
    // The 'R' marker and the count keep one set {a, b} distinct from two sets {a} and {b}.
    out.push_back('R');
    AppendLength(out, attributes.size());
    for (const std::string& a : attributes) out.append(a);
  }
  return kStatusOk;
}

}  // namespace

int CanonicalName(DerRun name, ByteString& out) {
  std::string canonical;
  // Growing the std::string and vector can throw; this is the only exception path turned into a
  // status.
  try {
    TORNELL_TRY(Canonical(name, canonical));
  } catch (const std::bad_alloc&) {
    return kStatusNoMemory;
  }
  return out.Set(canonical.data(), int(canonical.size()));
}

}  // namespace tornell::pki

/*
 * Parses a Set-Cookie value using spans, each a pointer and a length into the input, so nothing is
 * copied until a field is stored. The text before the first ';' gives the name and value. Each
 * later ';'-separated piece goes through ApplyAttribute, which keeps only the attributes it knows.
 * IsStorableCookie screens the parsed name and value for control bytes.
 */
#include <tornell/http/cookies/SetCookie.h>

#include <cstring>

#include <tornell/core/base/Status.h>
#include <tornell/core/text/TextUtils.h>

namespace tornell::http {

namespace {

struct Span {
  const char* at;
  int length;
};

int Find(Span s, char c) {
  // memchr is bounded by the length, so the input need not end in NUL; an empty span gives -1.
  const void* hit = s.length > 0 ? std::memchr(s.at, c, static_cast<size_t>(s.length)) : nullptr;
  return hit == nullptr ? -1 : static_cast<int>(static_cast<const char*>(hit) - s.at);
}

Span TrimBlanks(Span s) {
  // Only spaces and tabs are trimmed.
  while (s.length > 0 && (s.at[0] == ' ' || s.at[0] == '\t')) {
    ++s.at;
    --s.length;
  }
  while (s.length > 0 && (s.at[s.length - 1] == ' ' || s.at[s.length - 1] == '\t')) --s.length;
  return s;
}

bool NameIs(Span name, const char* expected) {
  const int n = static_cast<int>(std::strlen(expected));
  // The length must match first, so "paths" never matches "path" by prefix.
  return name.length == n && CompareNoCaseN(name.at, expected, static_cast<unsigned long>(n)) == 0;
}

int ApplyAttribute(Span attribute, SetCookieFields& out) {
  const int eq = Find(attribute, '=');
  // Without '=' the whole piece is the name and the value is empty, e.g. " Secure ".
  const Span name = TrimBlanks({attribute.at, eq >= 0 ? eq : attribute.length});
  const Span value = eq >= 0 ? TrimBlanks({attribute.at + eq + 1, attribute.length - eq - 1}) : Span{"", 0};
  // An empty value still overwrites, so "expires=" clears an earlier Expires.
  if (NameIs(name, "expires")) return out.expiry.Set(value.at, value.length);
  if (NameIs(name, "domain")) return out.domain.Set(value.at, value.length);
  if (NameIs(name, "path")) return out.path.Set(value.at, value.length);
  // Any value sets the flag: "Secure=no" still gives 1.
  if (NameIs(name, "secure")) out.secure = 1;
  // Unknown attributes such as Max-Age or HttpOnly succeed and change nothing.
  return kStatusOk;
}

bool HasControlByte(const ByteString& text) {
  for (int i = 0; i < text.Length(); ++i) {
    const int c = text.ByteAt(i);
    // Tab is 0x09, so it also counts as a control byte here.
    if (c < 0x20 || c == 0x7F) return true;
  }
  return false;
}

}  // namespace

bool IsStorableCookie(const SetCookieFields& fields) {
  return !HasControlByte(fields.name) && !HasControlByte(fields.value);
}

int ParseSetCookie(const char* text, int length, SetCookieFields& out) {
  // Attribute fields are reset, because a Set-Cookie value may leave them out; name and value are
  // always set below.
  out.secure = 0;
  TORNELL_TRY(out.expiry.Set(""));
  TORNELL_TRY(out.domain.Set(""));
  TORNELL_TRY(out.path.Set(""));
  if (text == nullptr) length = 0;
  // A negative length means the text ends in NUL.
  if (length < 0) length = static_cast<int>(std::strlen(text));
  Span rest{text != nullptr ? text : "", length};

  // The pair ends at the first ';', so an attribute's '=' never splits it.
  const int semicolon = Find(rest, ';');
  const Span pair{rest.at, semicolon >= 0 ? semicolon : rest.length};
  const int eq = Find(pair, '=');
  // Name and value are not trimmed; "a=b=c" gives name "a" and value "b=c".
  TORNELL_TRY(out.name.Set(pair.at, eq >= 0 ? eq : pair.length));
  TORNELL_TRY(eq >= 0 ? out.value.Set(pair.at + eq + 1, pair.length - eq - 1) : out.value.Set(""));
  if (semicolon < 0) return kStatusOk;

  rest = {rest.at + semicolon + 1, rest.length - semicolon - 1};
  // "a=1;" leaves nothing and skips the loop; "a=1;;path=/" passes an empty piece that changes
  // nothing.
  while (rest.length > 0) {
    const int end = Find(rest, ';');
    const Span attribute{rest.at, end >= 0 ? end : rest.length};
    TORNELL_TRY(ApplyAttribute(attribute, out));
    if (end < 0) break;
    rest = {rest.at + end + 1, rest.length - end - 1};
  }
  return kStatusOk;
}

}  // namespace tornell::http

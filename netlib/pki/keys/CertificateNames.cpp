// Distinguished-name text in the canonical form that subject and issuer
// names are compared in.
#include <algorithm>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include <tornell/core/base/Status.h>
#include <tornell/core/text/StringList.h>
#include <tornell/pki/keys/KeyCodec.h>

namespace tornell::pki {

namespace {

// More parts than a certificate name may hold: refused before any sorting.
constexpr int kMaxNameParts = 1024;
constexpr int kStatusNameTooLong = 446;

// The separator "=" or "," at or after p that no backslash escapes, or the end.
const char* FindSeparator(const char* p) {
  for (; *p != '\0'; ++p) {
    if (*p == '\\') {
      if (p[1] == '\0') return p + 1;
      ++p;
      continue;
    }
    if (*p == '=' || *p == ',') return p;
  }
  return p;
}

// The closing quote after the opening one at p, or null.
const char* FindClosingQuote(const char* p) {
  for (++p; *p != '\0'; ++p) {
    if (*p == '\\') {
      if (p[1] == '\0') return nullptr;
      ++p;
      continue;
    }
    if (*p == '"') return p;
  }
  return nullptr;
}

const char* CanonicalAttributeName(const ByteString& name) {
  if (name.Equals("S")) return "ST";
  if (name.Equals("EMAIL") || name.Equals("EMAILADDRESS")) return "E";
  if (name.Equals("TITLE")) return "T";
  return name.CStr();
}

// One pair as read, its name upper-cased and canonical.
struct NamePart {
  std::string name;
  std::string value;
};

bool PartLess(const NamePart& a, const NamePart& b) {
  const int byName = a.name.compare(b.name);
  return byName != 0 ? byName < 0 : a.value.compare(b.value) < 0;
}

// Splits the text into pairs; kStatusFailed when it is not a list of pairs.
int ParsePairs(const char* text, std::vector<NamePart>& parts) {
  const char* cursor = text;
  ByteString name, token, value;
  while (*cursor != '\0') {
    if (int(parts.size()) >= kMaxNameParts) return kStatusNameTooLong;
    TORNELL_TRY(KeyCodec::NextNameToken(cursor, name));
    TORNELL_TRY(name.ToUpper());
    TORNELL_TRY(KeyCodec::NextNameToken(cursor, token));
    if (!token.Equals("=")) return kStatusFailed;
    TORNELL_TRY(KeyCodec::NextNameToken(cursor, value));
    parts.push_back({CanonicalAttributeName(name), std::string(value.Data(), size_t(value.Length()))});
    TORNELL_TRY(KeyCodec::NextNameToken(cursor, token));
    if (token.Length() == 0 && *cursor == '\0') break;
    if (!token.Equals(",")) return kStatusFailed;
  }
  return kStatusOk;
}

int BuildCanonical(const char* text, ByteString& out) {
  std::vector<NamePart> parts;
  try {
    TORNELL_TRY(ParsePairs(text, parts));
  } catch (const std::bad_alloc&) {
    return kStatusNoMemory;
  }
  // Stable, so equal pairs keep their order.
  std::stable_sort(parts.begin(), parts.end(), PartLess);
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) TORNELL_TRY(out.AppendByte(','));
    TORNELL_TRY(out.Append(parts[i].name.data(), int(parts[i].name.size())));
    TORNELL_TRY(out.AppendByte('='));
    TORNELL_TRY(out.Append(parts[i].value.data(), int(parts[i].value.size())));
  }
  return kStatusOk;
}

}  // namespace

int KeyCodec::NextNameToken(const char*& cursor, ByteString& token) {
  TORNELL_TRY(token.Clear());
  const char* p = cursor;
  if (*p == '\0') return kStatusOk;
  if (*p == '=' || *p == ',') {
    cursor = p + 1;
    return token.Set(p, 1);
  }
  if (*p == '"') {
    const char* close = FindClosingQuote(p);
    if (close == nullptr) return kStatusOk;
    TORNELL_TRY(token.Set(p, static_cast<int>(close - p + 1)));
    cursor = close + 1;
    return token.TrimChar(' ');
  }
  const char* stop = FindSeparator(p);
  TORNELL_TRY(token.Set(p, static_cast<int>(stop - p)));
  cursor = stop;
  return token.TrimChar(' ');
}

int KeyCodec::NormalizeName(const char* name, ByteString& out) {
  TORNELL_TRY(out.Clear());
  if (name == nullptr) return kStatusOk;
  // A text that is not a list of pairs compares as itself, so two different
  // malformed names never compare equal.
  const int built = BuildCanonical(name, out);
  if (built == kStatusNameTooLong) return built;
  if (built != kStatusOk) return out.Set(name);
  return kStatusOk;
}

}  // namespace tornell::pki

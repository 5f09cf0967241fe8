#include <tornell/http/url/UrlSplit.h>

#include <cstring>

#include <tornell/core/base/Status.h>
#include <tornell/core/text/TextUtils.h>
#include <tornell/http/base/HttpStatus.h>

namespace tornell::http {

namespace {

constexpr int kMaxPort = 65535;

bool IsAlnum(unsigned char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool IsPathSafe(unsigned char c) {
  return IsAlnum(c) || std::strchr("-./_@*&", c) != nullptr;
}

bool IsQuerySafe(unsigned char c) {
  return IsAlnum(c) || std::strchr("-._@*&=", c) != nullptr;
}

// Bytes that would break the request line whatever the settings, and bytes
// outside ASCII, which a request target may not carry (RFC 9112 3.2).
bool MustEncode(unsigned char c) { return c <= 0x20 || c >= 0x7F; }

int AppendEscaped(ByteString& out, unsigned char c) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  const char escaped[3] = {'%', kHex[c >> 4], kHex[c & 15]};
  return out.Append(escaped, 3);
}

// mode 0: only what must be encoded; 1: path set; 2: query set.
int AppendWithSet(ByteString& out, const char* text, int length, int mode) {
  for (int i = 0; i < length; ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    bool keep = !MustEncode(c);
    if (mode == 1) keep = c != 0 && IsPathSafe(c);
    if (mode == 2) keep = c != 0 && IsQuerySafe(c);
    TORNELL_TRY(keep ? out.AppendByte(c) : AppendEscaped(out, c));
  }
  return kStatusOk;
}

int FindIn(const char* text, int length, char c) {
  const void* hit = length > 0 ? std::memchr(text, c, static_cast<size_t>(length)) : nullptr;
  return hit == nullptr ? -1 : static_cast<int>(static_cast<const char*>(hit) - text);
}

int FindLast(const char* text, int length, char c) {
  for (int i = length - 1; i >= 0; --i) {
    if (text[i] == c) return i;
  }
  return -1;
}

// The scheme ends at the first ':' that comes before any '/' or '?'.
int SchemeEnd(const char* text, int length) {
  if (length == 0 || text[0] == '/') return -1;
  for (int i = 0; i < length; ++i) {
    if (text[i] == ':') return i;
    if (text[i] == '/' || text[i] == '?') return -1;
  }
  return -1;
}

int ParsePort(const char* text, int length, int& port) {
  if (length == 0) return kStatusOk;  // "host:" names no port
  int value = 0;
  for (int i = 0; i < length; ++i) {
    if (!IsDecimalDigit(text[i])) return kHttpStatusInvalidValue;
    value = value * 10 + (text[i] - '0');
    if (value > kMaxPort) return kHttpStatusInvalidValue;
  }
  port = value;
  return kStatusOk;
}

// RFC 3986 3.2.1: the user information is percent-encoded; the credentials
// are the decoded bytes. An escape that is not one, or one of a NUL, which no
// credential text can hold, stays as written.
template <typename Text>
int SetDecoded(Text& out, const char* text, int length) {
  SecretBytes decoded;  // a password passes through it
  for (int i = 0; i < length; ++i) {
    const int high = i + 2 < length && text[i] == '%' ? HexDigitValue(static_cast<unsigned char>(text[i + 1])) : -1;
    const int low = high >= 0 ? HexDigitValue(static_cast<unsigned char>(text[i + 2])) : -1;
    if (low >= 0 && (high | low) != 0) {
      TORNELL_TRY(decoded.AppendByte(static_cast<unsigned char>(high * 16 + low)));
      i += 2;
    } else {
      TORNELL_TRY(decoded.AppendByte(static_cast<unsigned char>(text[i])));
    }
  }
  return out.Set(decoded.Data(), decoded.Length());
}

int ParseWrittenPort(const char* text, int length, UrlParts& parts) {
  parts.portWritten = length > 0;
  return ParsePort(text, length, parts.port);
}

int SplitAuthority(const char* text, int length, UrlParts& parts) {
  parts.userInfo.Clear();
  parts.portWritten = false;
  parts.ipv6Literal = false;
  const int at = FindLast(text, length, '@');
  if (at >= 0) {
    const int colon = FindIn(text, at, ':');
    parts.hasCredentials = true;
    TORNELL_TRY(parts.userInfo.Set(text, at));
    TORNELL_TRY(SetDecoded(parts.user, text, colon >= 0 ? colon : at));
    TORNELL_TRY(colon >= 0 ? SetDecoded(parts.password, text + colon + 1, at - colon - 1)
                           : parts.password.Set(""));
    text += at + 1;
    length -= at + 1;
  }
  // No host before the port, or nothing at all.
  parts.emptyHost = length == 0 || text[0] == ':' || (length >= 2 && text[0] == '[' && text[1] == ']');
  if (length == 0) return kStatusOk;
  if (text[0] == '[') {
    int close = FindIn(text, length, ']');
    parts.ipv6Literal = true;
    if (close < 0) return parts.host.Set(text + 1, length - 1);
    TORNELL_TRY(parts.host.Set(text + 1, close - 1));
    const int rest = close + 1;
    if (rest < length && text[rest] == ':') return ParseWrittenPort(text + rest + 1, length - rest - 1, parts);
    return kStatusOk;
  }
  const int colon = FindIn(text, length, ':');
  if (colon < 0) return parts.host.Set(text, length);
  TORNELL_TRY(parts.host.Set(text, colon));
  return ParseWrittenPort(text + colon + 1, length - colon - 1, parts);
}

// RFC 3986 5.2.4 on a path without its query: "." and ".." segments go, a
// ".." taking the segment before it along.
int RemoveDotSegments(const char* in, int length, ByteString& out) {
  TORNELL_TRY(out.Set(""));
  int at = 0;
  while (at < length) {
    const char* rest = in + at;
    const int left = length - at;
    auto starts = [&](const char* prefix, int n) { return left >= n && std::memcmp(rest, prefix, n) == 0; };
    auto whole = [&](const char* segment, int n) { return left == n && std::memcmp(rest, segment, n) == 0; };
    if (starts("../", 3)) {
      at += 3;
    } else if (starts("./", 2)) {
      at += 2;
    } else if (starts("/./", 3)) {
      at += 2;
    } else if (whole("/.", 2)) {
      at += 2;
      TORNELL_TRY(out.AppendByte('/'));
    } else if (starts("/../", 4) || whole("/..", 3)) {
      const bool last = left == 3;
      at += 3;
      const int slash = FindLast(out.Data(), out.Length(), '/');
      TORNELL_TRY(out.Resize(slash > 0 ? slash : 0));
      if (last) TORNELL_TRY(out.AppendByte('/'));
    } else if (whole(".", 1) || whole("..", 2)) {
      at = length;
    } else {
      // The first segment, with its leading '/'.
      int end = at + (rest[0] == '/' ? 1 : 0);
      while (end < length && in[end] != '/') ++end;
      TORNELL_TRY(out.Append(rest, end - at));
      at = end;
    }
  }
  return kStatusOk;
}

// The path without its dot segments, always beginning with '/'.
int RootedWithoutDots(const char* path, int length, ByteString& out) {
  TORNELL_TRY(RemoveDotSegments(path, length, out));
  if (!out.IsEmpty() && out.Data()[0] == '/') return kStatusOk;
  ByteString rooted;
  TORNELL_TRY(rooted.Set("/"));
  TORNELL_TRY(rooted.Append(out.Data(), out.Length()));
  return out.Assign(rooted);
}

// Dot segments out of the path of a whole target, its query untouched.
int RemovePathDots(ByteString& target) {
  const int query = target.Find('?');
  const int pathLength = query >= 0 ? query : target.Length();
  if (FindIn(target.Data(), pathLength, '.') < 0) return kStatusOk;
  ByteString resolved;
  TORNELL_TRY(RootedWithoutDots(target.Data(), pathLength, resolved));
  if (query >= 0) TORNELL_TRY(resolved.Append(target.Data() + query, target.Length() - query));
  return target.Assign(resolved);
}

// A reference without scheme or authority, resolved against the current
// target as RFC 3986 5.2.2 does (what curl and browsers request): a path
// merges with the current one up to its last '/', dot segments are removed,
// and a reference of a query alone keeps the current path.
int ResolveRelative(const char* rest, int length, ByteString& path, bool full, bool encodeQuery) {
  ByteString reference;
  TORNELL_TRY(AppendEncodedTarget(reference, rest, length, full, encodeQuery));
  // An empty query that the encoding dropped still replaces the current one.
  const bool hadQuery = FindIn(rest, length, '?') >= 0;
  const int refQuery = reference.Find('?');
  const int refPathLength = refQuery >= 0 ? refQuery : reference.Length();
  const int baseQuery = path.Find('?');
  const int basePathLength = baseQuery >= 0 ? baseQuery : path.Length();

  ByteString merged;
  if (refPathLength == 0) {
    TORNELL_TRY(merged.Set(path.Data(), basePathLength));
  } else if (reference.Data()[0] == '/') {
    TORNELL_TRY(merged.Set(reference.Data(), refPathLength));
  } else {
    const int slash = FindLast(path.Data(), basePathLength, '/');
    TORNELL_TRY(slash >= 0 ? merged.Set(path.Data(), slash + 1) : merged.Set("/"));
    TORNELL_TRY(merged.Append(reference.Data(), refPathLength));
  }
  ByteString resolved;
  TORNELL_TRY(RootedWithoutDots(merged.Data(), merged.Length(), resolved));
  if (refQuery >= 0) {
    TORNELL_TRY(resolved.Append(reference.Data() + refQuery, reference.Length() - refQuery));
  } else if (!hadQuery && refPathLength == 0 && baseQuery >= 0) {
    TORNELL_TRY(resolved.Append(path.Data() + baseQuery, path.Length() - baseQuery));
  }
  return path.Assign(resolved);
}

}  // namespace

int AppendEncodedTarget(ByteString& out, const char* target, int length, bool full,
                        bool encodeQuery) {
  if (target == nullptr || length <= 0) return kStatusOk;
  const int query = FindIn(target, length, '?');
  const int pathLength = query >= 0 ? query : length;
  TORNELL_TRY(AppendWithSet(out, target, pathLength, full ? 1 : 0));
  if (query < 0) return kStatusOk;
  if (query + 1 >= length) return full ? kStatusOk : out.AppendByte('?');  // an empty query
  TORNELL_TRY(out.AppendByte('?'));
  return AppendWithSet(out, target + query + 1, length - query - 1, full && encodeQuery ? 2 : 0);
}

int SplitUrl(const char* url, int length, UrlParts& parts, const UrlEncoding& encoding,
             int redirect) {
  if (url == nullptr) length = 0;
  if (length < 0) length = static_cast<int>(std::strlen(url));
  // The fragment belongs to the client; a server would take it as a name.
  const int fragment = FindIn(url, length, '#');
  parts.fragment.Clear();
  if (fragment >= 0) {
    TORNELL_TRY(AppendWithSet(parts.fragment, url + fragment, length - fragment, 0));
    length = fragment;
  }
  const bool full = redirect ? encoding.encodeRedirectLocation != 0 : encoding.encodeUrl != 0;
  const bool encodeQuery = encoding.encodeQueryString != 0;

  const char* rest = url;
  const int schemeEnd = SchemeEnd(url, length);
  if (schemeEnd >= 0) {
    TORNELL_TRY(parts.scheme.Set(url, schemeEnd));
    if (parts.scheme.EqualsIgnoreCase("http")) {
      parts.port = 80;
      parts.schemeDefaultPort = 80;
    } else if (parts.scheme.EqualsIgnoreCase("https")) {
      parts.port = 443;
      parts.schemeDefaultPort = 443;
    }
    TORNELL_TRY(parts.path.Set(""));
    rest += schemeEnd + 1;
    length -= schemeEnd + 1;
  }

  const bool authority = length >= 2 && rest[0] == '/' && rest[1] == '/';
  if (redirect && !authority) {
    TORNELL_TRY(ResolveRelative(rest, length, parts.path, full, encodeQuery));
  } else {
    if (authority) {
      rest += 2;
      length -= 2;
      // A new authority brings its own path and port; nothing of the old
      // ones stays.
      TORNELL_TRY(parts.path.Set(""));
      if (schemeEnd < 0) parts.port = parts.scheme.EqualsIgnoreCase("https") ? 443 : 80;
    }
    const int slash = FindIn(rest, length, '/');
    const int query = FindIn(rest, length, '?');
    int pathStart = length;
    if (slash >= 0 && (query < 0 || slash < query)) {
      pathStart = slash;
    } else {
      TORNELL_TRY(parts.path.AppendByte('/'));
      if (query >= 0) pathStart = query;
    }
    TORNELL_TRY(AppendEncodedTarget(parts.path, rest + pathStart, length - pathStart, full, encodeQuery));
    // The same removal a relative reference gets (RFC 3986 5.2.4; curl
    // does it too): a server would not resolve "/a/../b" as "/b" for us.
    TORNELL_TRY(RemovePathDots(parts.path));
    TORNELL_TRY(SplitAuthority(rest, pathStart, parts));
    // Only a written authority can be an empty one: a bare path keeps the host.
    parts.emptyHost = parts.emptyHost && authority;
  }
  if (parts.path.IsEmpty()) TORNELL_TRY(parts.path.Set("/"));
  return kStatusOk;
}

}  // namespace tornell::http

/*
 * Stores cookies in one flat StringList, seven entries a row, so cookie i, column c sits at entry
 * i*7+c. Every accessor works out that index. AddOrUpdate keeps rows whole and the jar bounded.
 * DropServerCookies rebuilds the table from the caller's rows. HeaderValue turns the rows into a
 * Cookie field value and checks it.
 */
#include <tornell/http/cookies/HttpCookieList.h>

#include <climits>
#include <cstring>

#include <tornell/core/base/Status.h>
#include <tornell/core/text/TextUtils.h>
#include <tornell/http/base/HttpStatus.h>
#include <tornell/http/headers/HeaderText.h>

namespace tornell {

namespace {

bool SameNoCase(const char* a, const char* b) {
  return CompareNoCase(a != nullptr ? a : "", b != nullptr ? b : "") == 0;
}

}  // namespace

int HttpCookieList::CheckIndex(int i) const {
  // Count is the entry count divided by 7, so a partial row could never be indexed.
  return (i >= 0 && i < Count()) ? kStatusOk : kHttpStatusCookieIndex;
}

int HttpCookieList::SetCount(int n) {
  // A negative count is ignored and still reports success.
  if (n < 0) return kStatusOk;
  // Guards n*7 against int overflow: any n above INT_MAX/7 fails before the multiply.
  if (n > INT_MAX / kColumns) return kStatusNoMemory;
  return entries_.SetCount(n * kColumns);
}

const char* HttpCookieList::Text(int i, int column) const {
  // Only the row is checked; column is trusted to be a Column value.
  return CheckIndex(i) == kStatusOk ? entries_.Get(i * kColumns + column) : nullptr;
}

long HttpCookieList::Number(int i, int column) const {
  return CheckIndex(i) == kStatusOk ? static_cast<long>(entries_.GetLong(i * kColumns + column)) : 0;
}

int HttpCookieList::SetText(int i, int column, const char* text) {
  TORNELL_TRY(CheckIndex(i));
  return entries_.Set(i * kColumns + column, text);
}

int HttpCookieList::SetSecure(int i, long secure) {
  TORNELL_TRY(CheckIndex(i));
  // Any nonzero flag is stored as 1.
  return entries_.SetInt(i * kColumns + kSecure, secure != 0 ? 1 : 0);
}

// One walk over the packed entries, a row at a time: the jar is searched for
// every cookie a response sets, so this stays lean.
int HttpCookieList::Find(const char* name, const char* domain, const char* path) const {
  if (name == nullptr) name = "";
  const int nameLength = static_cast<int>(std::strlen(name));
  const char* at = entries_.RawData().Data();
  const int rows = Count();
  for (int i = 0; i < rows; ++i) {
    const char* row[kColumns];
    int lengths[kColumns];
    for (int c = 0; c < kColumns; ++c) {
      // Each packed entry is a three-byte length, then the text, then one byte more, so it spans
      // length+4 bytes; a name "sid" takes 7.
      lengths[c] = StringList::ReadLength24(at);
      row[c] = at + 3;
      at += lengths[c] + 4;
    }
    // Case folding keeps the length, and no entry holds a NUL.
    if (lengths[kName] != nameLength) continue;
    // Null domain or path compares as "", so it matches an empty stored entry.
    if (SameNoCase(row[kName], name) && SameNoCase(row[kDomain], domain) && SameNoCase(row[kPath], path)) return i;
  }
  return -1;
}

int HttpCookieList::AddOrUpdate(const char* name, const char* value, const char* expiry,
                                const char* domain, const char* path, long secure, long origin) {
  const long secureFlag = secure != 0 ? 1 : 0;
  // An existing row keeps its place and its origin; only expiry, value and secure change.
  const int i = Find(name, domain, path);
  if (i >= 0) {
    TORNELL_TRY(entries_.Set(i * kColumns + kExpiry, expiry != nullptr ? expiry : ""));
    TORNELL_TRY(entries_.Set(i * kColumns + kValue, value != nullptr ? value : ""));
    return entries_.SetInt(i * kColumns + kSecure, secureFlag);
  }
  // The oldest cookie is row 0; removing its seven entries moves every later cookie down one
  // index.
  if (Count() >= kMaxCookies) TORNELL_TRY(entries_.RemoveRange(0, kColumns));
  // All seven or none: a half-added cookie would shift every later one.
  const int before = entries_.Count();
  // Adds follow the Column order, domain through origin, so the new row lines up with the
  // accessors.
  int status = entries_.Add(domain);
  if (status == kStatusOk) status = entries_.Add(expiry);
  if (status == kStatusOk) status = entries_.Add(name);
  if (status == kStatusOk) status = entries_.Add(path);
  if (status == kStatusOk) status = entries_.AddInt(secureFlag);
  if (status == kStatusOk) status = entries_.Add(value);
  if (status == kStatusOk) status = entries_.AddInt(origin);
  if (status != kStatusOk) {
    // Cuts back to the count before the add, removing any partial row.
    const int cut = entries_.SetCount(before);
    (void)cut;  // shrinking does not allocate
  }
  return status;
}

int HttpCookieList::DropServerCookies(int dontClearCookiesOnUrlChange) {
  // A nonzero flag or an empty jar leaves everything as it is.
  if (dontClearCookiesOnUrlChange != 0 || Count() == 0) return kStatusOk;
  // The kept rows are gathered in a separate list, so the rows being read keep their indices
  // during the loop.
  HttpCookieList kept;
  for (int i = 0; i < Count(); ++i) {
    if (Origin(i) != kCallerCookie) continue;
    // Caller rows that share name, domain and path merge here, and the later one's value wins.
    TORNELL_TRY(kept.AddOrUpdate(Name(i), Value(i), Expiry(i), Domain(i), Path(i), Secure(i),
                                 Origin(i)));
  }
  // Only the entries are replaced; rawText is left alone.
  return entries_.Assign(kept.entries_);
}

int HttpCookieList::HeaderValue(bool secureTransport, ByteString& out, ByteString* errorText) const {
  // The output is emptied first, so a failure part-way leaves only what was built so far.
  TORNELL_TRY(out.Set(""));
  if (!rawText.IsEmpty()) {
    // The raw text stands in for every cookie, secure ones included.
    TORNELL_TRY(out.Assign(rawText));
  } else {
    for (int i = 0; i < Count(); ++i) {
      // Over plain transport, secure a=1 and plain b=2 give "b=2".
      if (Secure(i) != 0 && !secureTransport) continue;
      if (!out.IsEmpty()) TORNELL_TRY(out.Append("; "));
      TORNELL_TRY(out.Append(Name(i)));
      TORNELL_TRY(out.AppendByte('='));
      TORNELL_TRY(out.Append(Value(i)));
    }
  }
  // Both the raw text and the built text pass the same header check.
  return http::CheckHeaderValue(out.Data(), out.Length(), errorText);
}

int CheckCookieIndex(const HttpCookieList& cookies, int i, ByteString& errorText) {
  TORNELL_TRY(errorText.Set(""));
  if (cookies.CheckIndex(i) == kStatusOk) return kStatusOk;
  TORNELL_TRY(errorText.Set("Invalid cookie index (out of range)."));
  return kHttpStatusCookieIndex;
}

}  // namespace tornell

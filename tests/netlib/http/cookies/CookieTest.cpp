// Set-Cookie reading and the cookie table; Set-Cookie lines written and read
// back by Python's http.cookies as the reference.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "TestSupport.h"
#include "TestText.h"
#include <tornell/http/base/HttpStatus.h>
#include <tornell/http/cookies/HttpCookieList.h>
#include <tornell/http/cookies/SetCookie.h>

using namespace tornell;

namespace {

// Builds the string from Data() and Length(), so embedded NUL bytes are kept and comparisons are
// byte for byte.
std::string Text(const ByteString& s) { return std::string(s.Data(), s.Length()); }

// Each line is parsed with a length of -1, while the other tests pass a byte count. The rows show
// several rules. Attribute names match in any case and any order. Only the last Path counts. The
// value is everything after the first '=', so "x=y" stays whole. A bare word is a name with an
// empty value. Spaces and tabs around attributes are dropped. HttpOnly and Max-Age fill no column.
TEST(SetCookie, AttributeTable) {
  // Expected columns for one line. An empty string means the line sets no such attribute, and
  // secure is 1 wherever the flag appears at all.
  const struct {
    const char* line;
    const char* name;
    const char* value;
    const char* path;
    const char* domain;
    const char* expiry;
    int secure;
  } cases[] = {
      {"a=1; Path=/x; Secure; HttpOnly", "a", "1", "/x", "", "", 1},
      {"a=1; Secure; Path=/x; HttpOnly", "a", "1", "/x", "", "", 1},
      {"a=1; HttpOnly; Path=/x; SECURE", "a", "1", "/x", "", "", 1},
      {"a=1;Path=/x;Path=/y", "a", "1", "/y", "", "", 0},  // the later one wins
      {"b=; domain=.ex.org; expires=Wed, 09 Jun 2021 10:18:14 GMT", "b", "", "", ".ex.org",
       "Wed, 09 Jun 2021 10:18:14 GMT", 0},
      {"c=x=y; Max-Age=3", "c", "x=y", "", "", "", 0},
      {"lonely", "lonely", "", "", "", "", 0},
      {"lonely; Path=/p", "lonely", "", "/p", "", "", 0},  // the attribute's '=' splits nothing
      {"d=\"q v\"; Path=/", "d", "\"q v\"", "/", "", "", 0},  // kept as received
      {"", "", "", "", "", "", 0},
      {"e=1;  \t Path=/t ", "e", "1", "/t", "", "", 0},
  };
  for (const auto& c : cases) {
    http::SetCookieFields f;
    // Every row must parse with status 0, including the empty line, which leaves every field
    // empty.
    ASSERT_EQ(http::ParseSetCookie(c.line, -1, f), 0);
    EXPECT_EQ(Text(f.name), c.name) << c.line;
    EXPECT_EQ(Text(f.value), c.value) << c.line;
    EXPECT_EQ(Text(f.path), c.path) << c.line;
    EXPECT_EQ(Text(f.domain), c.domain) << c.line;
    EXPECT_EQ(Text(f.expiry), c.expiry) << c.line;
    EXPECT_EQ(f.secure, c.secure) << c.line;
  }
}

// Python writes each line with http.cookies.Morsel, shuffles the attributes
// and reads it back with SimpleCookie. The value compared is the coded one:
// the cookie store keeps a value as received, quotes included, where Python
// also hands out the unquoted form.
TEST(SetCookie, AgreesWithPythonHttpCookies) {
  // The fixed seed makes the same 200 lines every run. Each line is printed as hex, so its tabs,
  // quotes and separators cannot break the tab-separated row. The row's columns are the hex line,
  // name, coded value, path, domain, expires and secure as 0 or 1.
  const std::string script = R"PY(
import random, http.cookies as hc
random.seed(7)
names = ['a', 'sid', 'Tok_1', 'x-y', 'LANG']
values = ['1', 'abc', 'a b', 'x=y', '', 'v,w', 'quote"d', 'slash/v']
for n in range(200):
    c = hc.SimpleCookie()
    name = random.choice(names)
    c[name] = random.choice(values)
    m = c[name]
    if random.random() < 0.6: m['path'] = random.choice(['/', '/x', '/a/b'])
    if random.random() < 0.5: m['domain'] = random.choice(['example.com', '.ex.org'])
    if random.random() < 0.5: m['secure'] = True
    if random.random() < 0.4: m['httponly'] = True
    if random.random() < 0.4: m['expires'] = 'Wed, 09 Jun 2021 10:18:14 GMT'
    if random.random() < 0.3: m['max-age'] = 60
    if random.random() < 0.3: m['samesite'] = 'Lax'
    parts = m.OutputString().split('; ')
    attrs = parts[1:]
    random.shuffle(attrs)
    line = '; '.join([parts[0]] + attrs)
    back = hc.SimpleCookie()
    back.load(line)
    r = back[name]
    print('\t'.join([line.encode().hex(), name, r.coded_value, r['path'], r['domain'],
                     r['expires'], '1' if r['secure'] else '0']))
)PY";
  bool ok = true;
  const std::string out = testsupport::RunPython(script, ok);
  const std::vector<std::string> lines = testsupport::Lines(out);
  // RunPython clears ok when Python or the module is missing. A short output also skips the test,
  // instead of failing it row by row.
  REQUIRE_OR_SKIP(ok && lines.size() == 200, "/usr/bin/python3 with http.cookies");
  for (const std::string& line : lines) {
    std::vector<std::string> f;
    size_t from = 0;
    // Splits on every tab. Two tabs in a row give an empty field, which matters because path,
    // domain and expires are often empty. The text after the last tab is pushed below.
    for (size_t tab; (tab = line.find('\t', from)) != std::string::npos; from = tab + 1) {
      f.push_back(line.substr(from, tab - from));
    }
    f.push_back(line.substr(from));
    ASSERT_EQ(f.size(), 7u);
    // Back to the raw header bytes, passed with their exact size.
    const std::string header = testsupport::Unhex(f[0]);
    http::SetCookieFields got;
    ASSERT_EQ(http::ParseSetCookie(header.data(), static_cast<int>(header.size()), got), 0);
    EXPECT_EQ(Text(got.name), f[1]) << header;
    EXPECT_EQ(Text(got.value), f[2]) << header;
    EXPECT_EQ(Text(got.path), f[3]) << header;
    EXPECT_EQ(Text(got.domain), f[4]) << header;
    EXPECT_EQ(Text(got.expiry), f[5]) << header;
    EXPECT_EQ(got.secure, std::stoi(f[6])) << header;
  }
}

// Returns the parse status if parsing fails. Otherwise it stores the parsed fields through
// AddOrUpdate, marked as a server cookie.
int AddServer(HttpCookieList& list, const char* line) {
  http::SetCookieFields f;
  const int status = http::ParseSetCookie(line, -1, f);
  if (status != 0) return status;
  return list.AddOrUpdate(f.name.CStr(), f.value.CStr(), f.expiry.CStr(), f.domain.CStr(), f.path.CStr(),
                          f.secure, HttpCookieList::kServerCookie);
}

// The second line differs from the first only in case, in name, path and domain, yet it updates
// entry 0 instead of adding one. Entry 0 keeps its name "a" but takes value 2, expiry "later" and
// Secure. The third line differs in path and becomes entry 1, so the count is 2.
TEST(HttpCookieList, FindOrUpdateAndColumns) {
  HttpCookieList list;
  ASSERT_EQ(AddServer(list, "a=1; Path=/x; Domain=h"), 0);
  ASSERT_EQ(AddServer(list, "A=2; Path=/X; Domain=H; Secure; Expires=later"), 0);  // same cookie
  ASSERT_EQ(AddServer(list, "a=3; Path=/y; Domain=h"), 0);                        // another path
  ASSERT_EQ(list.Count(), 2);
  EXPECT_STREQ(list.Name(0), "a");
  EXPECT_STREQ(list.Value(0), "2");
  EXPECT_STREQ(list.Expiry(0), "later");
  EXPECT_EQ(list.Secure(0), 1);
  // A server cookie reports origin 0, and a caller cookie reports 1 in the next test.
  EXPECT_EQ(list.Origin(0), 0);
  EXPECT_STREQ(list.Path(1), "/y");
  // Reading out of range gives nullptr for a name and 0 for Secure, while writing out of range
  // returns kHttpStatusCookieIndex.
  EXPECT_EQ(list.Name(2), nullptr);
  EXPECT_EQ(list.Secure(-1), 0);
  EXPECT_EQ(list.SetValue(2, "v"), kHttpStatusCookieIndex);
  ASSERT_EQ(list.SetValue(1, "v"), 0);
  // Any nonzero Secure is stored as 1.
  ASSERT_EQ(list.SetSecure(1, 5), 0);
  EXPECT_EQ(list.Secure(1), 1);

  // Preset so the test can show that a passing check clears the error text.
  ByteString error("stale");
  EXPECT_EQ(CheckCookieIndex(list, 1, error), 0);
  EXPECT_EQ(Text(error), "");
  EXPECT_EQ(CheckCookieIndex(list, 2, error), kHttpStatusCookieIndex);
  EXPECT_EQ(Text(error), "Invalid cookie index (out of range).");
  EXPECT_EQ(CheckCookieIndex(list, -1, error), kHttpStatusCookieIndex);

  // Growing the list adds entries with empty names. A negative count is accepted with status 0 but
  // changes nothing, and 0 empties the list.
  ASSERT_EQ(list.SetCount(4), 0);
  EXPECT_EQ(list.Count(), 4);
  EXPECT_STREQ(list.Name(3), "");
  ASSERT_EQ(list.SetCount(-1), 0);
  EXPECT_EQ(list.Count(), 4);
  ASSERT_EQ(list.SetCount(0), 0);
  EXPECT_EQ(list.Count(), 0);
}

// Server and caller cookies are interleaved. Dropping with dontClear set keeps all four. Without
// it, only the caller cookies remain, in the order they were added.
TEST(HttpCookieList, CallerCookiesSurviveAServerChange) {
  for (int dontClear : {0, 1}) {
    HttpCookieList list;
    ASSERT_EQ(AddServer(list, "s1=1"), 0);
    ASSERT_EQ(list.AddCallerCookie("mine", "m"), 0);
    ASSERT_EQ(AddServer(list, "s2=2; Path=/"), 0);
    ASSERT_EQ(list.AddCallerCookie("also", "n"), 0);
    ASSERT_EQ(list.DropServerCookies(dontClear), 0);
    if (dontClear) {
      EXPECT_EQ(list.Count(), 4);
      continue;
    }
    ASSERT_EQ(list.Count(), 2);
    EXPECT_STREQ(list.Name(0), "mine");
    EXPECT_STREQ(list.Name(1), "also");
    EXPECT_EQ(list.Origin(1), 1);
  }
}

TEST(HttpCookieList, CookieHeaderValue) {
  HttpCookieList list;
  ByteString value;
  // An empty list gives an empty value with status 0.
  ASSERT_EQ(list.HeaderValue(false, value, nullptr), 0);
  EXPECT_EQ(Text(value), "");
  ASSERT_EQ(AddServer(list, "a=1"), 0);
  ASSERT_EQ(AddServer(list, "s=secret; Secure"), 0);
  ASSERT_EQ(list.AddCallerCookie("c", "3"), 0);
  ASSERT_EQ(list.HeaderValue(false, value, nullptr), 0);
  // Pairs are joined with "; " in list order. The Secure cookie is left out unless the first
  // argument is true.
  EXPECT_EQ(Text(value), "a=1; c=3");  // no secure cookie over http
  ASSERT_EQ(list.HeaderValue(true, value, nullptr), 0);
  EXPECT_EQ(Text(value), "a=1; s=secret; c=3");
  // A non-empty raw text replaces the whole value built from the list. It is cleared again so the
  // next check builds from the list.
  ASSERT_EQ(list.rawText.Set("raw=1"), 0);
  ASSERT_EQ(list.HeaderValue(false, value, nullptr), 0);
  EXPECT_EQ(Text(value), "raw=1");
  ASSERT_EQ(list.rawText.Set(""), 0);

  // AddCallerCookie accepts CR LF in the value. The header build is what rejects it, with
  // kHttpStatusInvalidValue and an error text.
  ASSERT_EQ(list.AddCallerCookie("x", "1\r\nX-Injected: 1"), 0);
  ByteString error;
  EXPECT_EQ(list.HeaderValue(false, value, &error), kHttpStatusInvalidValue);
  EXPECT_EQ(Text(error), "Invalid character in header value.");
}

// Name or value with a control byte (RFC 6265's CTLs: 0x00-0x1F and 0x7F)
// is not storable; attributes do not matter.
TEST(SetCookie, ControlBytesMakeACookieUnstorable) {
  // Parsing still succeeds for every row, and only IsStorableCookie rejects. The rows show that a
  // control byte in Path does not matter, a space in the value is allowed, and tab counts as a
  // control byte. Bytes 0x80 and above are allowed. The NUL rows are built with explicit sizes so
  // the NUL stays inside the line, and failures print hex because the lines are unprintable.
  const struct {
    std::string line;
    bool storable;
  } cases[] = {
      {"a=1; Path=/", true},
      {"a=b c; Path=/\x01", true},
      {"a=1\r\nX-Injected: yes", false},
      {std::string("a=1\0b", 5), false},
      {std::string("a\0=1", 4), false},
      {"a=\x1f", false},
      {"a=\x7f", false},
      {"a=1\tb", false},
      {"\x02=1", false},
      {"a=\x80\xff", true},
  };
  for (const auto& c : cases) {
    http::SetCookieFields f;
    ASSERT_EQ(http::ParseSetCookie(c.line.data(), static_cast<int>(c.line.size()), f), 0);
    EXPECT_EQ(http::IsStorableCookie(f), c.storable) << testsupport::Hex(c.line);
  }
}

// The jar holds at most kMaxCookies: a new cookie beyond it pushes out the
// oldest, an update of a kept one does not.
TEST(HttpCookieList, JarDropsTheOldestBeyondItsBound) {
  // The jar is filled with kMaxCookies entries with empty names. The step 1 + i/8 names indexes 0
  // to 8 one by one, then 10, 12, 14, 16, 19 and so on, so n4 and n5 sit at their own indexes.
  HttpCookieList jar;
  const int max = HttpCookieList::kMaxCookies;
  ASSERT_EQ(jar.SetCount(max), 0);
  for (int i = 0; i < max; i += 1 + i / 8) ASSERT_EQ(jar.SetName(i, ("n" + std::to_string(i)).c_str()), 0);
  // n5 matches its entry, which has an empty domain and path. Only its value changes, so the count
  // stays at the bound and n0 stays first.
  ASSERT_EQ(jar.AddOrUpdate("n5", "new", "", "", "", 0, HttpCookieList::kServerCookie), 0);
  EXPECT_EQ(jar.Count(), max);
  EXPECT_STREQ(jar.Name(0), "n0");
  EXPECT_STREQ(jar.Value(5), "new");
  EXPECT_STREQ(jar.Value(4), "");
  // A new cookie at the bound removes index 0 (n0) and shifts every entry down by one. The updated
  // n5 moves from 5 to 4, so the update did not move it to the end, and x is appended at max - 1.
  ASSERT_EQ(jar.AddOrUpdate("x", "1", "exp", "d", "/p", 1, HttpCookieList::kServerCookie), 0);
  EXPECT_EQ(jar.Count(), max);
  EXPECT_STREQ(jar.Name(0), "n1");
  EXPECT_STREQ(jar.Value(4), "new");
  EXPECT_STREQ(jar.Name(4), "n5");
  EXPECT_STREQ(jar.Name(max - 1), "x");
  EXPECT_STREQ(jar.Domain(max - 1), "d");
  EXPECT_STREQ(jar.Path(max - 1), "/p");
  EXPECT_EQ(jar.Secure(max - 1), 1);
}

}  // namespace

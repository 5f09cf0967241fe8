// URL splitting, redirect resolution and the state a new target leaves; the
// percent-encoding checked against Python's urllib.parse.quote.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "TestSupport.h"
#include "TestText.h"
#include <tornell/http/base/HttpStatus.h>
#include <tornell/http/url/UrlSplit.h>
#include <tornell/http/url/UrlTarget.h>

using namespace tornell;

namespace {

// Builds the std::string from the data and its length, so bytes after a NUL are kept and no
// terminator is needed.
template <int N>
std::string Text(const InlineString<N>& s) {
  return std::string(s.Data(), s.Length());
}

// One row of the split table: `redirect` is the second argument of SetURL, and scheme, host, port
// and path are compared only when `status` is 0.
struct Case {
  const char* base;  // caller's URL set first; nullptr for none
  const char* url;
  int redirect;
  int encodeUrl, encodeQuery;
  int status;
  const char* scheme;
  const char* host;
  int port;
  const char* path;
};

TEST(UrlTarget, SplitAndRedirectTable) {
  const Case cases[] = {
      {nullptr, "http://user:pw@host:8080/a", 0, 0, 1, 0, "http", "host", 8080, "/a"},
      {nullptr, "https://[::1]:8443/x", 0, 0, 1, 0, "https", "::1", 8443, "/x"},
      {nullptr, "https://h", 0, 0, 1, 0, "https", "h", 443, "/"},
      {nullptr, "http://host?q=1", 0, 0, 1, 0, "http", "host", 80, "/?q=1"},
      {nullptr, "host.example/p", 0, 0, 1, 0, "http", "host.example", 80, "/p"},
      {"http://h/x/y", "b", 1, 0, 1, 0, "http", "h", 80, "/x/b"},
      {"http://h/x/y", "./b", 1, 0, 1, 0, "http", "h", 80, "/x/b"},
      {"http://h/x/y", "/z", 1, 0, 1, 0, "http", "h", 80, "/z"},
      {"http://h/x/y", "https://other:8443/p?q", 1, 0, 1, 0, "https", "other", 8443, "/p?q"},
      {"http://h:81/x/y", "http://other/p", 1, 0, 1, 0, "http", "other", 80, "/p"},
      {nullptr, "http://h/a b", 0, 1, 1, 0, "http", "h", 80, "/a%20b"},
      {nullptr, "http://h/p?a/b=c", 0, 1, 1, 0, "http", "h", 80, "/p?a%2Fb=c"},
      {nullptr, "http://h/p?a/b=c", 0, 1, 0, 0, "http", "h", 80, "/p?a/b=c"},
      {nullptr, "http://h/p?a/b=c", 0, 0, 1, 0, "http", "h", 80, "/p?a/b=c"},
      {nullptr, "http://h/p?", 0, 0, 1, 0, "http", "h", 80, "/p?"},
      {nullptr, "http://h/p?", 0, 1, 1, 0, "http", "h", 80, "/p"},
      // Blanks and line ends never reach the request line.
      {nullptr, "http://h/a b", 0, 0, 1, 0, "http", "h", 80, "/a%20b"},
      {"http://h/x", "/a\r\nX: 1", 1, 0, 1, 0, "http", "h", 80, "/a%0D%0AX:%201"},
      {nullptr, "http://h/q?a=\x7f\x01", 0, 0, 1, 0, "http", "h", 80, "/q?a=%7F%01"},
      // The fragment stays with the client.
      {"http://h/x", "/page#top", 1, 0, 1, 0, "http", "h", 80, "/page"},
      {nullptr, "http://h/p?q=1#frag", 0, 0, 1, 0, "http", "h", 80, "/p?q=1"},
      // A colon behind '/' or '?' starts no scheme; the base query is dropped.
      {"http://h/x/y", "next?u=a:b", 1, 0, 1, 0, "http", "h", 80, "/x/next?u=a:b"},
      {"http://h/x/y?q=1/2", "b", 1, 0, 1, 0, "http", "h", 80, "/x/b"},
      {"http://h/x/y", "//other/p", 1, 0, 1, 0, "http", "other", 80, "/p"},
      // A host or port that would corrupt the request is refused.
      {nullptr, "http://ho st/", 0, 0, 1, kHttpStatusInvalidValue, "http", "", 80, ""},
      {nullptr, "http://h\x7f/", 0, 0, 1, kHttpStatusInvalidValue, "http", "", 80, ""},
      {nullptr, "http://h:99999/", 0, 0, 1, kHttpStatusInvalidValue, "http", "", 80, ""},
      {nullptr, "http://h:8x/", 0, 0, 1, kHttpStatusInvalidValue, "http", "", 80, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.base ? c.base : "-") + " -> " + c.url);
    UrlTarget target;
    target.encoding.encodeUrl = c.encodeUrl;
    // The redirect setting follows encodeUrl, so a Location row is encoded the same way a caller's
    // URL row is.
    target.encoding.encodeRedirectLocation = c.encodeUrl;
    target.encoding.encodeQueryString = c.encodeQuery;
    UrlChange change;
    if (c.base != nullptr) {
      // The base must be accepted as the caller's URL, or the row stops here.
      ASSERT_EQ(target.SetURL(c.base, 0, change), 0);
    }
    ASSERT_EQ(target.SetURL(c.url, c.redirect, change), c.status);
    // For a refused URL only the close flag and a nonempty error text are checked; the parts are
    // not compared.
    if (c.status != 0) {
      EXPECT_TRUE(change.closeConnection);
      EXPECT_FALSE(target.ErrorText().IsEmpty());
      continue;
    }
    EXPECT_EQ(Text(target.Scheme()), c.scheme);
    EXPECT_EQ(Text(target.Server()), c.host);
    EXPECT_EQ(target.Port(), c.port);
    EXPECT_EQ(Text(target.Path()), c.path);
  }
}

// RFC 3986 5.4: every example reference against its base, the request
// target each must give. "g:h" and "http:g" name a scheme and are left out.
TEST(UrlTarget, RelativeLocationsResolveAsRfc3986) {
  const std::pair<const char*, const char*> cases[] = {
      // 5.4.1 normal examples
      {"g", "/b/c/g"}, {"./g", "/b/c/g"}, {"g/", "/b/c/g/"}, {"/g", "/g"}, {"?y", "/b/c/d;p?y"},
      {"g?y", "/b/c/g?y"}, {"#s", "/b/c/d;p?q"}, {"g#s", "/b/c/g"}, {"g?y#s", "/b/c/g?y"}, {";x", "/b/c/;x"},
      {"g;x", "/b/c/g;x"}, {"g;x?y#s", "/b/c/g;x?y"}, {".", "/b/c/"}, {"./", "/b/c/"}, {"..", "/b/"},
      {"../", "/b/"}, {"../g", "/b/g"}, {"../..", "/"}, {"../../", "/"}, {"../../g", "/g"},
      // 5.4.2 abnormal examples
      {"../../../g", "/g"}, {"../../../../g", "/g"}, {"/./g", "/g"}, {"/../g", "/g"}, {"g.", "/b/c/g."},
      {".g", "/b/c/.g"}, {"g..", "/b/c/g.."}, {"..g", "/b/c/..g"}, {"./../g", "/b/g"}, {"./g/.", "/b/c/g/"},
      {"g/./h", "/b/c/g/h"}, {"g/../h", "/b/c/h"}, {"g;x=1/./y", "/b/c/g;x=1/y"}, {"g;x=1/../y", "/b/c/y"},
      {"g?y/./x", "/b/c/g?y/./x"}, {"g?y/../x", "/b/c/g?y/../x"}, {"g#s/./x", "/b/c/g"}, {"g#s/../x", "/b/c/g"},
      // Bytes outside ASCII are percent-encoded, in the path and the query.
      {"/caf\xc3\xa9?q=\xc3\xa9", "/caf%C3%A9?q=%C3%A9"},
  };
  // Each reference gets a new target, so it resolves against the same base and not against the
  // previous result.
  for (const auto& [reference, path] : cases) {
    SCOPED_TRACE(reference);
    UrlTarget target;
    // "#s" resolves to the base's own URL, which is refused as an identical redirect unless this
    // is set.
    target.allowIdenticalRedirectUrl = 1;  // "#s" leads back to the base
    UrlChange change;
    ASSERT_EQ(target.SetURL("http://a/b/c/d;p?q", 0, change), 0);
    ASSERT_EQ(target.SetURL(reference, 1, change), 0);
    EXPECT_EQ(Text(target.Server()), "a");
    EXPECT_EQ(Text(target.Path()), path);
  }
  // A network-path reference takes the host and its own path.
  UrlTarget target;
  UrlChange change;
  ASSERT_EQ(target.SetURL("http://a/b/c/d;p?q", 0, change), 0);
  // A network-path reference replaces the host, and with no path of its own it gets "/".
  ASSERT_EQ(target.SetURL("//g", 1, change), 0);
  EXPECT_EQ(Text(target.Server()), "g");
  EXPECT_EQ(Text(target.Path()), "/");
}

// A new URL without credentials keeps the earlier user. An empty caller's URL clears the URL and
// the user, but the scheme still reads "http".
TEST(UrlTarget, CredentialsAndIpv6Flag) {
  UrlTarget target;
  UrlChange change;
  ASSERT_EQ(target.SetURL("http://user:pw@host:8080/a", 0, change), 0);
  EXPECT_EQ(Text(target.User()), "user");
  EXPECT_EQ(Text(target.Password()), "pw");
  EXPECT_FALSE(target.Ipv6Literal());
  ASSERT_EQ(target.SetURL("http://[fe80::1]:81/", 0, change), 0);
  EXPECT_TRUE(target.Ipv6Literal());
  EXPECT_EQ(Text(target.User()), "user");  // a URL without credentials keeps them
  ASSERT_EQ(target.SetURL("", 0, change), 0);
  EXPECT_EQ(Text(target.User()), "");
  EXPECT_EQ(Text(target.Scheme()), "http");
  EXPECT_EQ(Text(target.Url()), "");
}

// After one caller's URL, 20 redirects are accepted and the 21st is refused and closes the
// connection. A new caller's URL resets the count to 20. A Location equal to the current URL is
// refused unless identical redirects are allowed.
TEST(UrlTarget, RedirectBudgetAndIdenticalLocation) {
  UrlTarget target;
  UrlChange change;
  ASSERT_EQ(target.SetURL("http://h/0", 0, change), 0);
  for (int i = 1; i <= 20; ++i) {
    // Each step has its own path, so the identical-URL refusal cannot stop the count early.
    ASSERT_EQ(target.SetURL(("/" + std::to_string(i)).c_str(), 1, change), 0) << i;
  }
  EXPECT_EQ(target.SetURL("/21", 1, change), kHttpStatusTooManyRedirects);
  EXPECT_EQ(Text(target.ErrorText()), "There were too many redirects.");
  EXPECT_TRUE(change.closeConnection);

  ASSERT_EQ(target.SetURL("http://h/a", 0, change), 0);  // the caller's URL renews the budget
  EXPECT_EQ(target.RedirectsLeft(), 20);
  EXPECT_EQ(target.SetURL("http://h/a", 1, change), kHttpStatusProtocolError);
  EXPECT_EQ(Text(target.ErrorText()), "Attempting to redirect to identical URL.  Aborting connection.");
  target.allowIdenticalRedirectUrl = 1;
  EXPECT_EQ(target.SetURL("http://h/a", 1, change), 0);
}

// After a followed Location the URL reads where the leg went, absolute, as
// curl's effective URL does; a Location is identical to the last leg when it
// leads to the same place, whatever its text.
TEST(UrlTarget, AFollowedLocationReadsAsTheAbsoluteUrl) {
  // Each row has a base, the chain of Locations followed in order, the status expected of the last
  // one, and the URL it must read as afterwards.
  const struct {
    const char* base;
    std::vector<const char*> locations;
    int status;  // of the last one
    const char* url;
  } cases[] = {
      {"http://h:8080/a/b/c", {"../../p/1023"}, 0, "http://h:8080/p/1023"},
      {"http://h:8080/a/b/c", {"//127.0.0.2:8080/q/3"}, 0, "http://127.0.0.2:8080/q/3"},
      // A network-path reference names its own port, or the scheme's.
      {"http://h:8080/a", {"//other/x"}, 0, "http://other/x"},
      {"h/a/b", {"./c?x=1"}, 0, "http://h/a/c?x=1"},
      {"http://h/a/b?y", {"?x"}, 0, "http://h/a/b?x"},
      {"http://h/a", {"b#top"}, 0, "http://h/b#top"},
      {"http://h/a#top", {"b"}, 0, "http://h/b"},
      {"http://h/a", {"/x#a b"}, 0, "http://h/x#a%20b"},
      {"http://h/a", {"/with space/x"}, 0, "http://h/with%20space/x"},
      {"HTTP://LocalHost:81/a", {"HTTPS://Other:443/b"}, 0, "https://Other:443/b"},
      {"https://h/a", {"http://h:80/x/../b"}, 0, "http://h:80/b"},
      {"http://u:p%40@h/a", {"b"}, 0, "http://u:p%40@h/b"},
      {"http://u:p@h/a", {"//h/b"}, 0, "http://h/b"},
      {"http://[::1]:81/a", {"b"}, 0, "http://[::1]:81/b"},
      // Equal texts, two places; two texts, one place.
      {"http://h/a/b/c", {"../x", "../x"}, 0, "http://h/x"},
      {"http://h/a/b/c", {"../x", "/a/x"}, kHttpStatusProtocolError, "http://h/a/x"},
      {"http://h/a", {"./a"}, kHttpStatusProtocolError, "http://h/a"},
      {"http://h/a", {"a#top"}, kHttpStatusProtocolError, "http://h/a"},
  };
  // Worked row: from "/a/b/c", "../x" gives "/a/x", and "/a/x" then names the same place, so it is
  // refused with kHttpStatusProtocolError. A second "../x" would instead go from "/a/x" to "/x"
  // and be accepted.
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.base) + " -> " + c.locations.back());
    UrlTarget target;
    target.followRedirects = 1;
    UrlChange change;
    ASSERT_EQ(target.SetURL(c.base, 0, change), 0);
    EXPECT_EQ(Text(target.Url()), c.base);  // the caller's reads as given
    // Every Location but the last must be accepted; only the last is checked against the row's
    // status.
    for (size_t i = 0; i + 1 < c.locations.size(); ++i) ASSERT_EQ(target.SetURL(c.locations[i], 1, change), 0);
    EXPECT_EQ(target.SetURL(c.locations.back(), 1, change), c.status);
    if (c.status == 0) {
      // The URL is compared only after an accepted last Location; a refused one is not read.
      EXPECT_EQ(Text(target.Url()), c.url);
    }
  }
}

// Origin here is scheme, host and port, with host case ignored. With follow mode 1, a Location on
// another origin drops the credentials unless it carries its own. With follow mode 2, even a
// same-origin Location without credentials leaves the user empty.
TEST(UrlTarget, RedirectToAnotherOriginLeavesCredentialsBehind) {
  const struct {
    int follow;
    const char* location;
    bool otherOrigin;
    const char* user;
  } cases[] = {
      {1, "/same", false, "u"},                 // same origin: all stays
      {1, "http://h:81/p", true, ""},           // another port
      {1, "https://h/p", true, ""},             // another scheme
      {1, "http://H/p", false, "u"},            // host case does not matter
      {1, "http://v:w@other/p", true, "v"},     // the Location's own credentials
      {2, "/same", false, ""},                  // not "always": empty credentials clear them
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.location);
    UrlTarget target;
    target.followRedirects = c.follow;
    UrlChange change;
    ASSERT_EQ(target.SetURL("http://u:p@h/start", 0, change), 0);
    // The first URL moves from no server to h, so the connection must close even before any
    // redirect.
    EXPECT_TRUE(change.closeConnection);  // from no server to h
    EXPECT_FALSE(target.IsOtherOrigin());
    ASSERT_EQ(target.SetURL(c.location, 1, change), 0);
    EXPECT_EQ(Text(target.User()), c.user);
    EXPECT_EQ(change.closeConnection, c.otherOrigin);
    // The authorization is cleared only when the origin changed and no user is left to send.
    EXPECT_EQ(change.clearAuthorization, c.otherOrigin && std::string(c.user).empty());
    // Every row expects the authentication state to be reset on a followed Location, whether the
    // origin changed or not.
    EXPECT_TRUE(change.resetAuthentication);
    EXPECT_EQ(target.IsOtherOrigin(), c.otherOrigin);
  }
}

// Server cookies are dropped when the host, port or scheme changes, and kept for a path-only
// change. SetServer and SetPort follow the same rule, each compared with the state left by the
// call before.
TEST(UrlTarget, ServerChangesDropServerCookies) {
  const struct {
    const char* url;
    int redirect;
    bool drop;
  } cases[] = {
      {"http://h/other", 0, false}, {"http://h:81/", 0, true}, {"http://x/", 0, true},
      {"/p", 1, false},             {"http://x/", 1, true},    {"https://h/", 1, true},
  };
  for (const auto& c : cases) {
    UrlTarget target;
    UrlChange change;
    ASSERT_EQ(target.SetURL("http://h/", 0, change), 0);
    ASSERT_EQ(target.SetURL(c.url, c.redirect, change), 0);
    EXPECT_EQ(change.dropServerCookies, c.drop) << c.url;
  }
  UrlTarget target;
  UrlChange change;
  ASSERT_EQ(target.SetURL("http://h/", 0, change), 0);
  // "H" is the same host as "h" with case ignored, so no drop.
  ASSERT_EQ(target.SetServer("H", change), 0);
  EXPECT_FALSE(change.dropServerCookies);
  ASSERT_EQ(target.SetServer("k", change), 0);
  EXPECT_TRUE(change.dropServerCookies);
  // A host holding CR LF is refused, so the next SetPort still compares against host k.
  EXPECT_EQ(target.SetServer("k\r\nX: 1", change), kHttpStatusInvalidValue);
  target.SetPort(80, change);
  // Port 80 is already http's port, so nothing changes.
  EXPECT_FALSE(change.dropServerCookies);
  target.SetPort(8080, change);
  EXPECT_TRUE(change.dropServerCookies);
}

// Python's quote keeps '~' whatever the safe set; the encoding here does not.
TEST(UrlEncoding, AgreesWithPythonQuote) {
  // 300 inputs of lengths 0..39 from a fixed linear congruential seed, so every run uses the same
  // bytes. Every third input is kept within 0x20..0x7F.
  std::vector<std::string> inputs;
  uint32_t seed = 12345;
  for (int n = 0; n < 300; ++n) {
    std::string s;
    const int length = n % 40;
    for (int i = 0; i < length; ++i) {
      seed = seed * 1103515245u + 12345u;
      char c = static_cast<char>((seed >> 16) & 0xFF);
      if (n % 3 == 0) c = static_cast<char>(0x20 + (seed >> 16) % 0x60);  // mostly printable
      // A '?' inside the input would begin a query in the path run, so it is turned into '='.
      if (c == '?') c = '=';
      s += c;
    }
    inputs.push_back(s);
  }
  std::string stdinText;
  // The inputs go to Python as hex, one per line, so any byte, newlines included, survives the
  // pipe.
  for (const std::string& s : inputs) stdinText += testsupport::Hex(s) + "\n";
  // Prints two columns per input: the path form, which keeps '/', and the query form, which keeps
  // '=' and encodes '/'. Both turn '~' into %7E so they match this encoding.
  const std::string script =
      "import sys, urllib.parse as u\n"
      "for line in sys.stdin.read().split('\\n')[:-1]:\n"
      "  b = bytes.fromhex(line)\n"
      "  p = u.quote(b, safe='-./_@*&').replace('~', '%7E')\n"
      "  q = u.quote(b, safe='-._@*&=').replace('~', '%7E')\n"
      "  print(p + ' ' + q)\n";
  testsupport::TempFile program(script);
  bool ok = true;
  const std::string out = testsupport::RunCommand("/usr/bin/python3 '" + program.Path() + "'", stdinText, ok);
  const std::vector<std::string> lines = testsupport::Lines(out);
  // Skips unless Python ran and gave one output line for each input.
  REQUIRE_OR_SKIP(ok && lines.size() == inputs.size(), "/usr/bin/python3 with urllib.parse");
  for (size_t i = 0; i < inputs.size(); ++i) {
    const std::string& s = inputs[i];
    ByteString path;
    ByteString query;
    ASSERT_EQ(http::AppendEncodedTarget(path, s.data(), static_cast<int>(s.size()), true, true), 0);
    const std::string withQuery = "?" + s;
    // The same bytes behind a '?' go through the query rules of the same call.
    ASSERT_EQ(http::AppendEncodedTarget(query, withQuery.data(), static_cast<int>(withQuery.size()), true, true), 0);
    // An empty input expects an empty query and not a lone "?".
    const std::string expectQuery = s.empty() ? "" : "?" + lines[i].substr(lines[i].find(' ') + 1);
    EXPECT_EQ(Text(path), lines[i].substr(0, lines[i].find(' '))) << i;
    EXPECT_EQ(Text(query), expectQuery) << i;
  }
}

}  // namespace

// What a URL's parts become beyond the split itself: credentials decoded
// from their escapes, dot segments out of every path, and an empty host
// refused wherever an authority was written.
#include <gtest/gtest.h>

#include <string>

#include <tornell/http/base/HttpStatus.h>
#include <tornell/http/url/UrlTarget.h>

using namespace tornell;

namespace {

template <typename T>
std::string Text(const T& s) {
  return std::string(reinterpret_cast<const char*>(s.Data()), static_cast<size_t>(s.Length()));
}

TEST(UrlRules, CredentialsDotsAndEmptyHosts) {
  struct Case {
    const char* base;  // caller's URL set first; nullptr for none
    const char* url;
    int redirect;
    int status;
    const char* host;
    const char* path;
    const char* user;
    const char* password;
  };
  const Case cases[] = {
      {nullptr, "http://user%0aname:pass%40word@h/", 0, 0, "h", "/", "user\nname", "pass@word"},
      {nullptr, "http://us%65r:p%3As@h/", 0, 0, "h", "/", "user", "p:s"},
      // An escape that ends the part.
      {nullptr, "http://user:p%40@h/", 0, 0, "h", "/", "user", "p@"},
      {nullptr, "http://us%41@h/", 0, 0, "h", "/", "usA", ""},
      // No escape, or one of a NUL: kept as written.
      {nullptr, "http://u%zz:p%4@h/", 0, 0, "h", "/", "u%zz", "p%4"},
      {nullptr, "http://u%00:p@h/", 0, 0, "h", "/", "u%00", "p"},
      {nullptr, "http://h/please/../gimme/./x?a=/../b", 0, 0, "h", "/gimme/x?a=/../b", "", ""},
      {nullptr, "http://h/a/..", 0, 0, "h", "/", "", ""},
      {"http://h/x", "http://other/a/./b/../c", 1, 0, "other", "/a/c", "", ""},
      {"http://h/x", "http:////foo.example/x", 1, kHttpStatusInvalidValue, "", "", "", ""},
      {"http://h/x", "http:///foo.example/x", 1, kHttpStatusInvalidValue, "", "", "", ""},
      {"http://h/x", "https://:443/x", 1, kHttpStatusInvalidValue, "", "", "", ""},
      {"http://h/x", "//user@/x", 1, kHttpStatusInvalidValue, "", "", "", ""},
      {nullptr, "http:///x", 0, kHttpStatusInvalidValue, "", "", "", ""},
      // Without "//" a path names no authority: the host stays.
      {"http://h/x", "/y", 0, 0, "h", "/y", "", ""},
      {"http://h/x", "http:/y", 1, 0, "h", "/y", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.base ? c.base : "-") + " -> " + c.url);
    UrlTarget target;
    UrlChange change;
    if (c.base != nullptr) {
      ASSERT_EQ(target.SetURL(c.base, 0, change), 0);
    }
    ASSERT_EQ(target.SetURL(c.url, c.redirect, change), c.status);
    if (c.status != 0) {
      // The URL is named, and nothing of it was taken.
      EXPECT_EQ(Text(target.ErrorText()), std::string("Invalid URL, the host is empty: ") + c.url);
      EXPECT_TRUE(change.closeConnection);
      EXPECT_EQ(Text(target.Url()), c.base != nullptr ? c.base : "");
      continue;
    }
    EXPECT_EQ(Text(target.Server()), c.host);
    EXPECT_EQ(Text(target.Path()), c.path);
    EXPECT_EQ(Text(target.User()), c.user);
    EXPECT_EQ(Text(target.Password()), c.password);
  }
}

}  // namespace

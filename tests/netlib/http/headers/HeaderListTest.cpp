// Response header list, the caller's header text, chunk framing and what the
// log shows of the traffic.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <tornell/http/base/HttpStatus.h>
#include <tornell/http/headers/HeaderText.h>
#include <tornell/http/headers/HttpHeaderList.h>
#include <tornell/http/headers/HttpLog.h>

using namespace tornell;

namespace {

// Copies exactly Length() bytes from Data(), so embedded NULs take part in the comparison and no
// terminator is needed.
std::string Text(const ByteString& s) { return std::string(s.Data(), s.Length()); }

// An empty name continues the last entry: its value joins the last value with one blank ("1" and
// "2" give "1 2"), or with none when that value is empty. With no entry yet, the piece is dropped
// although Add returns 0. A second "x-a" becomes a third entry and is not merged, so Count is 3.
TEST(HttpHeaderList, PairsContinuationAndLookup) {
  HttpHeaderList list;
  EXPECT_EQ(list.Add("", "lost"), 0);  // a continuation with nothing to continue
  EXPECT_EQ(list.Count(), 0);
  ASSERT_EQ(list.Add("X-A", "1"), 0);
  ASSERT_EQ(list.Add("", "2"), 0);
  ASSERT_EQ(list.Add("Set-Cookie", ""), 0);
  ASSERT_EQ(list.Add("", "b=2"), 0);  // no blank after an empty value
  ASSERT_EQ(list.Add("x-a", "second"), 0);
  ASSERT_EQ(list.Count(), 3);
  EXPECT_STREQ(list.Name(0), "X-A");
  EXPECT_STREQ(list.Value(0), "1 2");
  EXPECT_STREQ(list.Value(1), "b=2");
  EXPECT_STREQ(list.Find("x-A"), "1 2");  // first match, case ignored
  EXPECT_STREQ(list.Find("Missing"), "");
  // Out-of-range indexes read as empty strings; only CheckIndex reports them, with
  // kStatusIndexRange for anything outside 0..Count()-1, here 0..2.
  EXPECT_STREQ(list.Name(5), "");
  EXPECT_STREQ(list.Value(-1), "");
  EXPECT_EQ(list.CheckIndex(2), 0);
  EXPECT_EQ(list.CheckIndex(3), kStatusIndexRange);
  EXPECT_EQ(list.CheckIndex(-1), kStatusIndexRange);
  ASSERT_EQ(list.Clear(), 0);
  EXPECT_EQ(list.Count(), 0);
}

// The table fixes where the single closing CR LF lands: a trailing blank line goes ("A: 1\r\n\r\n"
// gives "A: 1\r\n"), a lone CR stays as text ("A\r" gives "A\r\r\n"), and empty text becomes a
// bare CR LF.
TEST(HeaderText, EnsureCrLf) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"A: 1\r\n\r\n", "A: 1\r\n"}, {"A: 1", "A: 1\r\n"},     {"A: 1\n\n", "A: 1\n\r\n"},
      {"", "\r\n"},                 {"A: 1\r\n", "A: 1\r\n"}, {"A\r\n\n", "A\r\n\r\n"},
      {"A\r", "A\r\r\n"},
  };
  for (const auto& c : cases) {
    ByteString text(c.in);
    ASSERT_EQ(http::EnsureCrLf(text), 0);
    EXPECT_EQ(Text(text), c.out) << c.in;
  }
}

// The size line is lowercase hex without leading zeros plus CR LF: 26 gives "1a" and 16384 gives
// "4000". The last case needs more than 32 bits, so the length is taken as 64-bit.
TEST(HeaderText, ChunkFraming) {
  const struct {
    long long length;
    const char* line;
  } cases[] = {{26, "1a\r\n"}, {0, "0\r\n"}, {16384, "4000\r\n"}, {0x7fffffffffLL, "7fffffffff\r\n"}};
  for (const auto& c : cases) {
    ByteString out;
    ASSERT_EQ(http::AppendChunkHeader(out, c.length), 0);
    EXPECT_EQ(Text(out), c.line);
  }
  EXPECT_STREQ(http::kChunkTrailer, "\r\n");
  EXPECT_STREQ(http::kLastChunk, "0\r\n\r\n");
}

// The value goes in with an explicit length, so the NUL in "a\0b" lies inside the checked range.
// CR, LF and NUL are refused alone or together, while tab and bytes above 0x7f pass. The error
// text is set only on failure.
TEST(HeaderText, HeaderValueCheck) {
  const struct {
    std::string value;
    int status;
  } cases[] = {{"text/plain", 0},
               {"a\r\nX-Injected: 1", kHttpStatusInvalidValue},
               {"a\nb", kHttpStatusInvalidValue},
               {"a\rb", kHttpStatusInvalidValue},
               {std::string("a\0b", 3), kHttpStatusInvalidValue},
               {"tab\tand 8bit \xe9", 0}};
  for (const auto& c : cases) {
    ByteString error;
    EXPECT_EQ(http::CheckHeaderValue(c.value.data(), static_cast<int>(c.value.size()), &error), c.status);
    EXPECT_EQ(Text(error), c.status ? "Invalid character in header value." : "");
  }
}

// The caller's OtherHeaders block: a NUL inside a line is refused as CR and
// LF are (the component's tests reach the rest through the entry points,
// which take the block as a C string and so cannot pass a NUL).
TEST(HeaderText, HeaderLinesCheck) {
  const struct {
    std::string lines;
    int status;
  } cases[] = {{"a: 1\r\nb: 2\r\n", 0},
               {std::string("a: a\0b", 6), kHttpStatusInvalidValue}};
  for (const auto& c : cases) {
    ByteString error;
    EXPECT_EQ(http::CheckHeaderLines(c.lines.data(), static_cast<int>(c.lines.size()), &error), c.status);
    // Failure here reports the shared kInvalidHeaderLinesText, not the message used for a single
    // value.
    EXPECT_EQ(Text(error), c.status ? http::kInvalidHeaderLinesText : "");
  }
}

// Authorization and Cookie lines go whatever their case, even with a blank before the colon, and
// folded lines that start with blanks go with them. Names that only contain those words
// ("X-Authorization", "Cookies") stay, and a last line without CR LF is kept as it was.
TEST(HeaderText, CredentialHeadersStayWithTheirOrigin) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"X-A: 1\r\nAuthorization: Bearer t\r\nCookie: a=1\r\nX-B: 2\r\n", "X-A: 1\r\nX-B: 2\r\n"},
      {"authorization : x\r\n  folded\r\nX-C: 3", "X-C: 3"},
      {"X-Authorization: kept\r\nCookies: kept\r\n", "X-Authorization: kept\r\nCookies: kept\r\n"},
      {"COOKIE: b=2", ""},
      {"", ""},
  };
  for (const auto& c : cases) {
    ByteString out;
    ASSERT_EQ(http::StripCredentialHeaders(c.in, static_cast<int>(std::string(c.in).size()), out), 0);
    EXPECT_EQ(Text(out), c.out) << c.in;
  }
}

// NUL, tab and bytes 0x80 and above become "0x" plus lowercase hex without a leading zero (NUL
// gives "0x0"), while DEL and CR LF pass unchanged. The literal is split so that "\x7f" does not
// swallow the digits after it.
TEST(HeaderText, EscapeControl) {
  const struct {
    std::string in;
    const char* out;
  } cases[] = {{std::string("a\0b", 3), "a0x0b"},
               {"CONNECT h:443 HTTP/1.1\r\n", "CONNECT h:443 HTTP/1.1\r\n"},
               {"\x7f\x80\xff\t", "\x7f" "0x800xff0x9"},
               {"", ""}};
  for (const auto& c : cases) {
    ByteString out;
    ASSERT_EQ(http::EscapeControl(c.in.data(), static_cast<int>(c.in.size()), out), 0);
    EXPECT_EQ(Text(out), c.out);
  }
}

// The Basic token keeps its length, one 'x' for each character ("YQ==" gives "xxxx"), and the
// scheme word matches in any case. The third case's words and the Digest scheme are left as they
// are.
TEST(HeaderText, BasicCredentialsMasked) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"Proxy-Authorization: Basic dXNlcjpwYXNz\r\nHost: h\r\n",
       "Proxy-Authorization: Basic xxxxxxxxxxxx\r\nHost: h\r\n"},
      {"Authorization: basic YQ==", "Authorization: basic xxxx"},
      {"X-Basic stays: NotBasic token", "X-Basic stays: NotBasic token"},
      {"Authorization: Digest a=1", "Authorization: Digest a=1"},
  };
  for (const auto& c : cases) {
    ByteString text(c.in);
    ASSERT_EQ(http::MaskBasicCredentials(text), 0);
    EXPECT_EQ(Text(text), c.out);
  }
}

struct Line {
  int level;
  std::string message, type;
};

// Keeps every FireLog call in order and returns 0, so the tests see both what reached the sink and
// its level.
class RecordingSink : public HttpLogSink {
 public:
  int FireLog(int level, const char* message, const char* type) override {
    lines.push_back({level, message, type});
    return 0;
  }
  std::vector<Line> lines;
};

TEST(HttpLog, LevelsTypesAndMasking) {
  RecordingSink sink;
  HttpLog log(&sink);
  // The default level is 1, which lets through only the proxy traffic below.
  EXPECT_EQ(log.Level(), 1);
  ASSERT_EQ(log.Log2("URL: ", "http://h/", "Info"), 0);  // above the default level
  ASSERT_EQ(log.LogBody("body", 4, "ResponseBody"), 0);
  // sizeof - 1 drops the literal's implicit terminator but keeps its explicit trailing NUL, which
  // shows up escaped as "0x0" after the masked "dTpw".
  static const char request[] = "CONNECT h:443 HTTP/1.1\r\nProxy-Authorization: Basic dTpw\r\n\0";
  ASSERT_EQ(log.LogProxyRequest(request, sizeof request - 1), 0);
  ASSERT_EQ(log.LogProxyResponse("HTTP/1.1 200 OK\r\n\r\n", 19), 0);
  ASSERT_EQ(sink.lines.size(), 2u);
  EXPECT_EQ(sink.lines[0].level, 1);
  EXPECT_EQ(sink.lines[0].type, "FirewallRequest");
  EXPECT_EQ(sink.lines[0].message,
            "CONNECT h:443 HTTP/1.1\r\nProxy-Authorization: Basic xxxx\r\n0x0");
  EXPECT_EQ(sink.lines[1].type, "FirewallResponse");

  sink.lines.clear();
  // At level 2 the URL line appears, and the body appears too but carries level 3 to the sink;
  // Log3 stays hidden.
  log.SetLevel(2);
  ASSERT_EQ(log.Log2("URL: ", "http://h/", "Info"), 0);
  ASSERT_EQ(log.LogBody("body", 4, "ResponseBody"), 0);
  ASSERT_EQ(log.Log3("Authorization: Basic YQ==", "RequestHeaders"), 0);  // level 3: not shown
  ASSERT_EQ(sink.lines.size(), 2u);
  EXPECT_EQ(sink.lines[0].message, "URL: http://h/");
  EXPECT_EQ(sink.lines[1].level, 3);
  EXPECT_EQ(sink.lines[1].message, "body");

  sink.lines.clear();
  log.SetLevel(3);
  // Level 3 shows Log3, with the Basic token masked before it reaches the sink.
  ASSERT_EQ(log.Log3("Authorization: Basic YQ==", "RequestHeaders"), 0);
  ASSERT_EQ(log.Log1("Response: ", "HTTP/1.1 200 OK", "Info"), 0);
  ASSERT_EQ(sink.lines.size(), 2u);
  EXPECT_EQ(sink.lines[0].message, "Authorization: Basic xxxx");
  EXPECT_EQ(sink.lines[1].message, "Response: HTTP/1.1 200 OK");

  sink.lines.clear();
  // Level 0 silences even the proxy traffic that level 1 showed.
  log.SetLevel(0);
  ASSERT_EQ(log.LogProxyRequest("x", 1), 0);
  EXPECT_TRUE(sink.lines.empty());
}

}  // namespace

// Where an HTTP/1 response ends, what of it reaches the caller and whether
// its connection may carry the next request: response bytes fed to the
// parser as the transport feeds them, in one read and in reads of a few
// bytes and of one; and a 204 with field lines behind it from a scripted
// server, beside curl.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Compressed.h"
#include "Http1Client.h"
#include <tornell/core/buffer/ByteQueue.h>
#include <tornell/http/base/HttpStatus.h>
#include <tornell/http/protocol/HttpProtocol.h>
#include "PeerProcess.h"
#include "TestProcess.h"
#include "TestSupport.h"

using namespace tornell;

namespace {

constexpr char kPython[] = "/usr/bin/python3";

// The parser on a kept connection; a close it asks for ends the reading,
// as it does on a socket.
class Parser : public HttpProtocol {
 public:
  Parser(const char* method, bool decode) {
    SetHttpKeepAlive(1);
    SetAllowHTTPCompression(decode ? 1 : 0);
    static_cast<void>(call_.requestMethod.Set(method));
    static_cast<void>(SetEol("\n", 1));
  }
  int Close() override {
    ++closes;
    return HttpProtocol::Close();
  }
  int Failed() const { return answer_.error; }
  int closes = 0;
};

struct Outcome {
  int error = 0;
  std::string text;
  int status = 0;
  std::string fields;
  std::string body;
  bool done = false;
  bool kept = false;
};

// `step` bytes a read (0: all at once) into a receive queue of the
// transport's size, split by the terminator the parser asks for.
Outcome Feed(const std::string& bytes, const char* method, bool decode, size_t step) {
  Parser parser(method, decode);
  ByteQueue queue;
  EXPECT_NE(queue.Allocate(HttpProtocol::kDefaultMaxLineLength), 0);
  size_t at = 0;
  for (int rounds = 0; rounds < 1000000 && parser.closes == 0 && (at < bytes.size() || queue.Length() > 0); ++rounds) {
    size_t n = step == 0 ? bytes.size() - at : std::min(step, bytes.size() - at);
    n = std::min<size_t>(n, queue.FreeSpace());
    if (n > 0) {
      EXPECT_NE(queue.Append(bytes.data() + at, static_cast<unsigned>(n)), 0);
    }
    at += n;
    bool delivered = false;
    while (parser.closes == 0) {
      char* eol = nullptr;
      int eolLength = 0;
      parser.GetEol(&eol, &eolLength);
      EXPECT_NE(queue.SetTerminator(eol, static_cast<unsigned>(eolLength)), 0);
      char* record = nullptr;
      int length = 0;
      if (queue.ReadRecord(record, length) == 0) break;
      delivered = true;
      static_cast<void>(parser.FireDataIn(record, length, 1));
    }
    if (parser.closes == 0 && (queue.FreeSpace() == 0 || (at >= bytes.size() && !delivered))) {
      char* rest = nullptr;
      unsigned restLength = 0;
      if (queue.ReadAvailable(&rest, &restLength) != 0) {
        static_cast<void>(parser.FireDataIn(rest, static_cast<int>(restLength), 0));
      }
    }
  }
  Outcome out;
  out.error = parser.Failed();
  out.text = parser.GetLastErrorText();
  out.status = parser.GetStatusCode();
  out.fields.assign(parser.TransferredHeaders().Data(), static_cast<size_t>(parser.TransferredHeaders().Length()));
  out.body.assign(parser.TransferredData().Data(), static_cast<size_t>(parser.TransferredData().Length()));
  out.done = parser.GetResponseDone() != 0;
  out.kept = out.done && parser.closes == 0;
  // Nothing from outside the response became a cookie.
  EXPECT_EQ(parser.Cookies().Count(), 0);
  return out;
}

struct Case {
  const char* name;
  std::string bytes;
  Outcome expected;
  const char* method = "GET";
  bool decode = false;
};

const char* const kStatusLine = "HTTP protocol error. Invalid status line.";
const char* const kNoColon = "HTTP protocol error. Field line without a colon.";
const char* const kFieldName = "HTTP protocol error. Invalid field name.";
const char* const kFieldValue = "HTTP protocol error. CR, LF or NUL in a field value.";

// A complete response on a connection fit for the next request.
Outcome Kept(int status, std::string fields, std::string body) {
  return {0, "", status, std::move(fields), std::move(body), true, true};
}
// A complete response whose connection is closed.
Outcome Closed(int status, std::string fields, std::string body) {
  return {0, "", status, std::move(fields), std::move(body), true, false};
}
// A refused response: 151 with the text, nothing of the body, no connection.
Outcome Refused(const char* text, int status = 0, std::string fields = "") {
  return {kHttpStatusProtocolError, text, status, std::move(fields), "", false, false};
}

std::vector<Case> Cases() {
  const std::string ok = "HTTP/1.1 200 OK\r\n";
  const std::string hello = "Content-Length: 5\r\n\r\nhello";
  const std::string injected = "Set-Cookie: injected=1\r\nX-Injected: yes\r\n\r\n";
  const std::string chunkedHead = ok + "Transfer-Encoding: chunked\r\n\r\n4\r\nbody\r\n0\r\n";
  std::string trailers;
  for (int i = 0; i < 3000; ++i) trailers += "X-Trailer: " + std::string(100, 't') + "\r\n";
  const std::string payload = "decoded twice, identity between";
  const std::string stacked = testsupport::Compressed(testsupport::Compressed(payload, 15), 31);  // deflate, then gzip
  return {
      // Answers without a body end at their empty line; bytes after one
      // belong to no response and cost the connection.
      {"204", "HTTP/1.1 204 No Content\r\n\r\n", Kept(204, "", "")},
      {"204 then field lines", "HTTP/1.1 204 No Content\r\n\r\n" + injected, Closed(204, "", "")},
      {"204 then a chunked body", "HTTP/1.1 204 No Content\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n",
       Closed(204, "Transfer-Encoding: chunked\r\n", "")},
      {"304 with a length", "HTTP/1.1 304 Not Modified\r\nContent-Length: 123\r\n\r\n",
       Kept(304, "Content-Length: 123\r\n", "")},
      {"304 then field lines", "HTTP/1.1 304 Not Modified\r\nContent-Length: 123\r\n\r\n" + injected,
       Closed(304, "Content-Length: 123\r\n", "")},
      {"HEAD", ok + "Content-Length: 123\r\n\r\n", Kept(200, "Content-Length: 123\r\n", ""), "HEAD"},
      {"HEAD then bytes", ok + "Content-Length: 123\r\n\r\n" + injected, Closed(200, "Content-Length: 123\r\n", ""),
       "HEAD"},
      {"HEAD then a second length", ok + "Content-Length: 123\r\n\r\nContent-Length: 7\r\n\r\n",
       Closed(200, "Content-Length: 123\r\n", ""), "HEAD"},
      // Interim answers end at their empty line, whatever their fields.
      {"103 with a field beginning with H",
       "HTTP/1.1 103 Early Hints\r\nHint: x\r\n\r\n" + ok + hello, Kept(200, "Content-Length: 5\r\n", "hello")},
      {"100, 102 and 103 in a row",
       "HTTP/1.1 100 Continue\r\nHTTP-Ish: 1\r\n\r\nHTTP/1.1 102 Processing\r\nHost: h\r\n\r\n"
       "HTTP/1.1 103 Early Hints\r\nLink: </s.css>; rel=preload\r\nH: 2\r\n\r\n" + ok + hello,
       Kept(200, "Content-Length: 5\r\n", "hello")},
      {"103 with a malformed field", "HTTP/1.1 103 Early Hints\r\nHTTP/1.1 200 OK\r\n\r\n" + ok + hello,
       Refused(kNoColon, 103)},
      // Status lines: "HTTP/1." DIGIT SP 3DIGIT.
      {"HTP", "HTP/1.1 200 OK\r\n" + hello, Refused(kStatusLine)},
      {"HTTPER", "HTTPER/1.1 200 OK\r\n" + hello, Refused(kStatusLine)},
      {"two-digit major", "HTTP/01.1 200 OK\r\n" + hello, Refused(kStatusLine)},
      {"two-digit minor", "HTTP/1.01 200 OK\r\n" + hello, Refused(kStatusLine)},
      {"HTTP/5.6", "HTTP/5.6 200 OK\r\n" + hello, Refused(kStatusLine)},
      {"NUL in the status line", std::string("HTTP/1.1 200 O\0K\r\n", 18) + hello, Refused(kStatusLine)},
      {"four-digit status", "HTTP/1.1 2000 OK\r\n" + hello, Refused(kStatusLine)},
      {"two-digit status", "HTTP/1.1 20 OK\r\n" + hello, Refused(kStatusLine)},
      {"status beginning with 0", "HTTP/1.1 099 X\r\n" + hello, Refused(kStatusLine)},
      {"no reason", "HTTP/1.1 200\r\n" + hello, Kept(200, "Content-Length: 5\r\n", "hello")},
      {"head without end", ok + [] {
         std::string lines;
         for (int i = 0; i < 3000; ++i) lines += "X-Filler: " + std::string(100, 'f') + "\r\n";
         return lines;
       }(), [] {
         // The status line and 2,742 field lines fit in 300 KB, line ends counted.
         std::string kept;
         for (int i = 0; i < 2742; ++i) kept += "X-Filler: " + std::string(100, 'f') + "\r\n";
         return Refused("HTTP protocol error. Header section too long.", 200, kept);
       }()},
      {"interim answers without end", [] {
         std::string answers;
         for (int i = 0; i < 13000; ++i) answers += "HTTP/1.1 100 Continue\r\n\r\n";
         return answers;
       }(), Refused("HTTP protocol error. Header section too long.", 100)},
      {"line ends in LF alone", "HTTP/1.1 200 OK\nContent-Length: 5\n\nhello",
       Kept(200, "Content-Length: 5\r\n", "hello")},
      // Field lines.
      {"line without a colon", ok + "NoColon\r\n" + hello, Refused(kNoColon, 200)},
      {"CR in a name", ok + "Content\rLength: 3\r\n" + hello, Refused(kFieldName, 200)},
      {"NUL in a value", ok + std::string("X-A: a\0b\r\n", 10) + hello, Refused(kFieldValue, 200)},
      {"CR in a value", ok + "X-A: a\rb\r\n" + hello, Refused(kFieldValue, 200)},
      // curl takes names that are no token; the parser corpus does not.
      {"blank in a name", ok + "X A: b\r\n" + hello, Kept(200, "X A: b\r\nContent-Length: 5\r\n", "hello")},
      {"blank before the colon", ok + "X-A : b\r\n" + hello, Kept(200, "X-A : b\r\nContent-Length: 5\r\n", "hello")},
      {"non-token byte in a name", ok + "X(A): b\r\n" + hello, Kept(200, "X(A): b\r\nContent-Length: 5\r\n", "hello")},
      {"empty name", ok + ": b\r\n" + hello, Kept(200, ": b\r\nContent-Length: 5\r\n", "hello")},
      {"vertical tab before chunked", ok + "Transfer-Encoding: \vchunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n",
       Refused("HTTP protocol error. Invalid Transfer-Encoding header.", 200, "Transfer-Encoding: \vchunked\r\n")},
      {"other controls and DEL in a value are kept", ok + "X-A: a\x01\x7f" "b\r\n" + hello,
       Kept(200, "X-A: a\x01\x7f" "b\r\nContent-Length: 5\r\n", "hello")},
      // Transfer codings: chunked last, identity anywhere; a coding
      // nobody here undoes refuses the response (curl refuses these too).
      {"unknown transfer coding", ok + "Transfer-Encoding: identityx\r\nContent-Length: 6\r\n\r\nabcdefXYZ",
       Refused("HTTP protocol error. Unsupported Transfer-Encoding: identityx.", 200,
               "Transfer-Encoding: identityx\r\n")},
      {"coding after chunked", ok + "Transfer-Encoding: chunked, another\r\n\r\n5\r\nhello\r\n0\r\n\r\n",
       Refused("HTTP protocol error. Unsupported Transfer-Encoding: another.", 200,
               "Transfer-Encoding: chunked, another\r\n")},
      {"gzip before chunked", ok + "Transfer-Encoding: gzip, chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n",
       Refused("HTTP protocol error. Unsupported Transfer-Encoding: gzip.", 200,
               "Transfer-Encoding: gzip, chunked\r\n")},
      // A repeated chunked is read once, as llhttp's strict mode and curl read it.
      {"chunked in two fields", ok + "Transfer-Encoding: chunked\r\nTransfer-Encoding: Chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n",
       Kept(200, "Transfer-Encoding: chunked\r\nTransfer-Encoding: Chunked\r\n", "hello")},
      {"chunked twice in one field", ok + "Transfer-Encoding: chunked, chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n",
       Kept(200, "Transfer-Encoding: chunked, chunked\r\n", "hello")},
      {"a coding between two chunked", ok + "Transfer-Encoding: chunked, gzip, chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n",
       Refused("HTTP protocol error. Unsupported Transfer-Encoding: gzip.", 200,
               "Transfer-Encoding: chunked, gzip, chunked\r\n")},
      {"identity beside chunked", ok + "Transfer-Encoding: identity, chunked , none\r\n\r\n5\r\nhello\r\n0\r\n\r\n",
       Kept(200, "Transfer-Encoding: identity, chunked , none\r\n", "hello")},
      // Where the parser corpus and curl differ, as before.
      {"length and chunked", ok + "Content-Length: 5\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n",
       Closed(200, "Content-Length: 5\r\nTransfer-Encoding: chunked\r\n", "hello")},
      {"equal length list", ok + "Content-Length: 5, 5\r\n\r\nhello", Kept(200, "Content-Length: 5, 5\r\n", "hello")},
      // Trailers: read to their empty line, the section bounded as one head line is.
      {"trailers", chunkedHead + "X-Sum: 1\r\n\r\n", Kept(200, "Transfer-Encoding: chunked\r\n", "body")},
      {"trailer line without a colon", chunkedHead + "Bad trailer\r\n\r\n",
       {kHttpStatusProtocolError, kNoColon, 200, "Transfer-Encoding: chunked\r\n", "body", false, false}},
      {"trailers without end", chunkedHead + trailers,
       {kHttpStatusProtocolError, "HTTP protocol error. Trailer section too long.", 200,
        "Transfer-Encoding: chunked\r\n", "body", false, false}},
      // Content codings: every one undone, or the response refused.
      {"stacked codings", ok + "Content-Encoding: deflate, identity, gzip\r\nContent-Length: " +
                              std::to_string(stacked.size()) + "\r\n\r\n" + stacked,
       Kept(200, "Content-Encoding: deflate, identity, gzip\r\nContent-Length: " + std::to_string(stacked.size()) +
                     "\r\n", payload), "GET", true},
      {"coding none", ok + "Content-Encoding: none\r\n" + hello,
       Kept(200, "Content-Encoding: none\r\nContent-Length: 5\r\n", "hello"), "GET", true},
      {"unknown coding", ok + "Content-Encoding: br\r\n" + hello,
       Refused("HTTP protocol error. Unsupported Content-Encoding.", 200, "Content-Encoding: br\r\n"), "GET", true},
  };
}

TEST(ResponseFraming, EveryCaseInEverySplit) {
  for (const Case& c : Cases()) {
    for (const size_t step : {size_t{0}, size_t{3}, size_t{1}}) {
      SCOPED_TRACE(std::string(c.name) + ", step " + std::to_string(step));
      const Outcome got = Feed(c.bytes, c.method, c.decode, step);
      const Outcome& want = c.expected;
      EXPECT_EQ(got.error, want.error);
      EXPECT_EQ(got.text, want.text);
      EXPECT_EQ(got.status, want.status);
      EXPECT_EQ(got.fields, want.fields);
      if (want.error == 0 || !want.body.empty()) {
        EXPECT_EQ(got.body, want.body);
      }
      EXPECT_EQ(got.done, want.done);
      EXPECT_EQ(got.kept, want.kept);
    }
  }
}

class AfterBodyless : public ::testing::Test {
 protected:
  void SetUp() override {
    REQUIRE_OR_SKIP(!testsupport::FindProgram(kPython).empty(), "python3 is not installed");
    bool started = false;
    for (int i = 0; i < 3 && !started; ++i) {
      started = peer_.Start({kPython, std::string(HTTP1_TEST_DIR) + "/http1_peer.py", "{port}"});
    }
    ASSERT_TRUE(started);
  }
  std::string Url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(peer_.port()) + path;
  }
  testsupport::PeerProcess peer_;
};

// Field lines behind an answer that ends at its empty line reach neither the
// answer nor the cookie jar, and the next request goes on a new connection.
// curl, asked the same on one kept connection, sends no such cookie either.
TEST_F(AfterBodyless, FieldLinesLeaveNoCookieAndNoConnection) {
  struct Path {
    const char* path;
    int action;
    int status;
  };
  for (const Path& p : {Path{"/after/204", kHttpGet, 204}, Path{"/after/304", kHttpGet, 304},
                        Path{"/after/head", kHttpHead, 200}}) {
    SCOPED_TRACE(p.path);
    http1test::Client client;
    client.SetHttpKeepAlive(1);
    ASSERT_EQ(client.Run(kHttpGet, Url("/echo")), 0) << client.GetLastErrorText();
    const std::string port = client.ResponseHeaders().Find("X-Client-Port");
    const int result = client.Run(p.action, Url(p.path));
    EXPECT_TRUE(result == 0 || p.status == 304) << result << " " << client.GetLastErrorText();
    EXPECT_EQ(client.GetStatusCode(), p.status);
    EXPECT_STREQ(client.ResponseHeaders().Find("X-Injected"), "");
    EXPECT_EQ(client.Cookies().Count(), 0);
    ASSERT_EQ(client.Run(kHttpGet, Url("/echo")), 0) << client.GetLastErrorText();
    EXPECT_EQ(client.Body().find("Cookie"), std::string::npos) << client.Body();
    EXPECT_NE(client.ResponseHeaders().Find("X-Client-Port"), port);
  }
  const std::string curl = testsupport::FindProgram("curl");
  REQUIRE_OR_SKIP(!curl.empty(), "curl is not installed");
  bool ok = false;
  const std::string seen =
      testsupport::RunCommand(curl + " -s --max-time 10 -b '' '" + Url("/after/204") + "' '" + Url("/echo") + "'", ok);
  EXPECT_TRUE(ok);
  EXPECT_NE(seen.find("GET /echo HTTP/1.1\r\n"), std::string::npos) << seen;
  EXPECT_EQ(seen.find("Cookie"), std::string::npos) << seen;
}

}  // namespace

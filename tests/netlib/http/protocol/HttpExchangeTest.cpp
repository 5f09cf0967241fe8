// Requests and responses against a scripted server that answers exact bytes,
// malformed ones included: what the server received, how each framing ends,
// content decoding, redirects and the failures the exchange reports.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <strings.h>
#include <sys/socket.h>
#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>

#include "Http1Client.h"
#include <tornell/core/buffer/AllocationFault.h>
#include <tornell/http/base/HttpStatus.h>
#include "PeerProcess.h"
#include "TestProcess.h"
#include "TestText.h"
#include "TestSupport.h"

using namespace tornell;
using http1test::Client;
using http1test::LoggingClient;

namespace {

constexpr char kPython[] = "/usr/bin/python3";

std::string Script() { return std::string(HTTP1_TEST_DIR) + "/http1_peer.py"; }

// The payload the scripted server compresses.
std::string Payload() {
  std::string out(50000, '\0');
  for (int i = 0; i < 50000; ++i) out[i] = static_cast<char>((i * 7 + 3) % 251);
  return out;
}

// The two servers serve the whole suite: what they keep of a request lives
// on its connection, and the counters a case reads ("/drops") it resets
// itself. One started for each case cost more than the case.
class Exchange : public ::testing::Test {
 protected:
  static void TearDownTestSuite() {
    peer_.reset();
    other_.reset();
  }
  void SetUp() override {
    REQUIRE_OR_SKIP(!testsupport::FindProgram(kPython).empty(), "python3 is not installed");
    // Started again when an earlier case left one gone.
    if (other_ == nullptr || !testsupport::IsListeningBy(other_->port(), other_->pid())) {
      peer_.reset();
      other_ = StartServer({});
      ASSERT_NE(other_, nullptr);
    }
    if (peer_ == nullptr || !testsupport::IsListeningBy(peer_->port(), peer_->pid())) {
      peer_ = StartServer({std::to_string(other_->port())});
      ASSERT_NE(peer_, nullptr);
    }
  }
  std::string Url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(peer_->port()) + path;
  }
  // A free port may be taken by another program before the server binds it:
  // a few tries.
  static std::unique_ptr<testsupport::PeerProcess> StartServer(const std::vector<std::string>& more) {
    std::vector<std::string> argv = {kPython, Script(), "{port}"};
    argv.insert(argv.end(), more.begin(), more.end());
    auto server = std::make_unique<testsupport::PeerProcess>();
    for (int i = 0; i < 3; ++i) {
      if (server->Start(argv)) return server;
    }
    return nullptr;
  }

  static std::unique_ptr<testsupport::PeerProcess> peer_;
  static std::unique_ptr<testsupport::PeerProcess> other_;
};
std::unique_ptr<testsupport::PeerProcess> Exchange::peer_;
std::unique_ptr<testsupport::PeerProcess> Exchange::other_;

TEST_F(Exchange, RequestHeadAsTheServerReceivesIt) {
  const std::string host = "Host: 127.0.0.1:" + std::to_string(peer_->port()) + "\r\n";
  struct Case {
    const char* name;
    std::function<void(Client&)> setup;
    int action;
    std::vector<std::string> present;
    std::vector<std::string> absent;
  };
  const std::vector<Case> cases = {
      {"plain GET", [](Client&) {}, kHttpGet,
       {"GET /echo HTTP/1.1\r\n" + host + "User-Agent: Tornell HTTP Client\r\nConnection: close\r\n\r\n"},
       {"Content-Length"}},
      {"HTTP/1.0 keep-alive", [](Client& c) { static_cast<void>(c.settings_.httpVersion.Set("1.0")); c.SetHttpKeepAlive(1); },
       kHttpGet, {"GET /echo HTTP/1.0\r\n", "\r\nConnection: Keep-Alive\r\n"}, {"close"}},
      {"HTTP/1.1 keep-alive", [](Client& c) { c.SetHttpKeepAlive(1); }, kHttpGet, {"GET /echo HTTP/1.1\r\n"},
       {"Connection:"}},
      {"two cookies", [](Client& c) {
         static_cast<void>(c.AddCookie("a", "1"));
         static_cast<void>(c.AddCookie("b", "2"));
       }, kHttpGet, {"\r\nCookie: a=1; b=2\r\n"}, {}},
      {"caller's Host", [](Client& c) { static_cast<void>(c.OtherHeaders().Set("Host: elsewhere\r\nX-One: 1")); },
       kHttpGet, {"\r\nHost: elsewhere\r\nX-One: 1\r\n\r\n"}, {host}},
      {"Host elsewhere in the extra lines", [](Client& c) { static_cast<void>(c.OtherHeaders().Set("X-One: 1\r\nHost: x\r\n\r\n")); },
       kHttpGet, {"X-One: 1\r\nHost: x\r\n\r\n"}, {host}},
      {"Basic", [](Client& c) {
         static_cast<void>(c.SetUser("user"));
         static_cast<void>(c.SetPassword("pass"));
         static_cast<void>(c.BuildAuthorization(0));
       }, kHttpGet, {"\r\nAuthorization: Basic dXNlcjpwYXNz\r\n"}, {}},
      {"no Accept-Encoding unless decoding is on", [](Client&) {}, kHttpGet, {}, {"Accept-Encoding"}},
      {"Accept-Encoding", [](Client& c) { c.settings_.allowHttpCompression = 1; }, kHttpGet,
       {"\r\nAccept-Encoding: gzip, deflate\r\n"}, {}},
      {"POST PostData and file", [](Client& c) {
         static_cast<void>(c.PostData().Set("abc"));
         std::ofstream("attached.bin") << "0123456789";
         static_cast<void>(c.settings_.attachedFile.Set("attached.bin"));
         static_cast<void>(c.headers_.contentType.Set("text/plain"));
       }, kHttpPost, {"POST /echo HTTP/1.1\r\n", "Connection: close\r\nContent-Type: text/plain\r\nContent-Length: 13\r\n\r\nabc0123456789"}, {}},
      // The echo is no challenge: the held-back body goes in a second
      // request, without the token nobody took up.
      {"NTLM POST answered without a challenge", [](Client& c) {
         static_cast<void>(c.SetAuthScheme(kAuthNtlm));
         static_cast<void>(c.PostData().Set("secret body"));
       }, kHttpPost, {"Content-Length: 11\r\n\r\nsecret body"}, {"Authorization"}},
      {"chunked PUT", [](Client& c) {
         c.settings_.useChunkedEncoding = 1;
         c.settings_.chunkSize = 0;
         static_cast<void>(c.PostData().Set(std::string(40000, 'p').c_str()));
       }, kHttpPut, {"PUT /echo HTTP/1.1\r\n", "Transfer-Encoding: chunked\r\n\r\n" + std::string(40000, 'p')},
       {"Content-Length: 4"}},
      {"chunked POST without a body", [](Client& c) { c.settings_.useChunkedEncoding = 1; }, kHttpPost,
       {"Transfer-Encoding: chunked\r\n\r\n"}, {}},
      {"DELETE", [](Client&) {}, kHttpDelete, {"DELETE /echo HTTP/1.1\r\n"}, {}},
  };
  for (const Case& c : cases) {
    Client client;
    c.setup(client);
    EXPECT_EQ(client.Run(c.action, Url("/echo")), 0) << c.name << ": " << client.GetLastErrorText();
    const std::string seen = client.Body();
    for (const std::string& text : c.present) EXPECT_NE(seen.find(text), std::string::npos) << c.name << "\n" << seen;
    for (const std::string& text : c.absent) EXPECT_EQ(seen.find(text), std::string::npos) << c.name << "\n" << seen;
  }
  std::remove("attached.bin");
}

// The raw cookie text goes once, in place of the table, whether or not the
// table has cookies; the next request sends the table again.
TEST_F(Exchange, RawCookieTextIsSentOnce) {
  for (const bool withTable : {false, true}) {
    SCOPED_TRACE(withTable);
    http1test::LoggingClient client;
    if (withTable) {
      ASSERT_EQ(client.AddCookie("t", "1"), 0);
    }
    ASSERT_EQ(client.Config("HttpCookies=raw=1; r=2"), "");
    ASSERT_EQ(client.Run(kHttpGet, Url("/echo")), 0) << client.GetLastErrorText();
    EXPECT_NE(client.Body().find("\r\nCookie: raw=1; r=2\r\n"), std::string::npos) << client.Body();
    EXPECT_EQ(client.Body().find("t=1"), std::string::npos);
    EXPECT_EQ(client.Config("HttpCookies"), "");
    ASSERT_EQ(client.Run(kHttpGet, Url("/echo")), 0) << client.GetLastErrorText();
    EXPECT_EQ(client.Body().find("raw=1"), std::string::npos) << client.Body();
    EXPECT_EQ(client.Body().find("\r\nCookie: t=1\r\n") != std::string::npos, withTable) << client.Body();
  }
}

TEST_F(Exchange, LineBreaksInValuesNeverReachTheWire) {
  Client client;
  static_cast<void>(client.UserAgent().Set("agent\r\nX-Injected: 1"));
  EXPECT_EQ(client.Run(kHttpGet, Url("/echo")), kHttpStatusInvalidValue);
  EXPECT_TRUE(client.Body().empty());
}

TEST_F(Exchange, ProxyFormsAndCredentials) {
  // The scripted server stands in for the proxy: it answers the absolute form.
  Client client;
  static_cast<void>(client.settings_.proxyServer.Set("127.0.0.1"));
  client.settings_.proxyPort = peer_->port();
  static_cast<void>(client.SetProxyUser("pu"));
  static_cast<void>(client.SetProxyPassword("secret"));
  static_cast<void>(client.BuildProxyAuthorization(0));
  ASSERT_EQ(client.Run(kHttpGet, "http://origin.invalid:8080/echo"), 0) << client.GetLastErrorText();
  EXPECT_NE(client.Body().find("GET http://origin.invalid:8080/echo HTTP/1.1\r\nHost: origin.invalid:8080\r\n"),
            std::string::npos) << client.Body();
  EXPECT_NE(client.Body().find("Proxy-Authorization: Basic cHU6c2VjcmV0\r\n"), std::string::npos);
  ASSERT_EQ(client.Run(kHttpGet, "http://origin.invalid/echo"), 0);
  EXPECT_NE(client.Body().find("GET http://origin.invalid/echo HTTP/1.1\r\nHost: origin.invalid\r\n"),
            std::string::npos) << client.Body();

  // A host the exception list excludes is reached directly and never sees
  // the proxy's credentials.
  ASSERT_EQ(client.SetProxyExceptionsList("127.0.0.1"), 0);
  client.settings_.proxyPort = 1;
  ASSERT_EQ(client.Run(kHttpGet, Url("/echo")), 0) << client.GetLastErrorText();
  EXPECT_NE(client.Body().find("GET /echo HTTP/1.1\r\n"), std::string::npos);
  EXPECT_EQ(client.Body().find("Proxy-Authorization"), std::string::npos);
}

// The Host line of an IPv6 literal: bracketed on an IPv6 connection, and
// through a forwarding proxy, whose own connection says nothing of the
// origin's family; a name goes as it is.
TEST(RequestHead, HostOfAnIpv6Literal) {
  const struct {
    const char* url;
    bool ipv6;
    bool proxy;
    const char* host;
  } cases[] = {
      {"http://[::1]:8080/x", true, false, "\r\nHost: [::1]:8080\r\n"},
      {"http://[2001:db8::7]/x", true, false, "\r\nHost: [2001:db8::7]\r\n"},
      {"http://host.example:8080/x", true, false, "\r\nHost: host.example:8080\r\n"},
      {"http://[::1]:8080/x", false, true, "\r\nHost: [::1]:8080\r\n"},
      // An IPv4 connection never reaches such a host; the family decides.
      {"http://[::1]:8080/x", false, false, "\r\nHost: ::1:8080\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.url) + (c.ipv6 ? " ipv6" : "") + (c.proxy ? " proxy" : ""));
    http1test::LoggingClient client;
    ASSERT_EQ(client.Config(c.ipv6 ? "UseIPv6=1" : "UseIPv6=0"), "");
    if (c.proxy) {
      ASSERT_EQ(client.settings_.proxyServer.Set("127.0.0.1"), 0);
      client.settings_.proxyPort = 3128;
    }
    ASSERT_EQ(client.SetURL(c.url, 0), 0);
    ByteString head;
    ASSERT_EQ(client.WriteRequestLine("GET", false, true, head), 0);
    const std::string text(head.Data(), static_cast<size_t>(head.Length()));
    EXPECT_NE(text.find(c.host), std::string::npos) << text;
  }
}

struct Framing {
  const char* path;
  int result;
  std::string body;
  const char* error;
};

TEST_F(Exchange, ResponseFramings) {
  const std::string crlf = std::string(3999, 'x') + "\r\n" + std::string(3000, 'y') + "\r\nend\r\n" + "tail\r\n";
  const std::vector<Framing> cases = {
      {"/continue", 0, "ok", ""},
      {"/chunkext", 0, "abcdefghijklmnopqrstuvwxyz", ""},
      {"/chunkcrlf", 0, crlf, ""},
      {"/trailers", 0, "part one, part two", ""},
      {"/beyond", 0, "hello", ""},
      {"/GZIPCHUNKED", 0, "upper", ""},
      {"/http10", 0, [] { std::string s; for (int i = 0; i < 1000; ++i) s += "until the close"; return s; }(), ""},
      {"/short", kStatusNotConnected, std::string(50, 's'), "Connection closed."},
      {"/shortchunk", kStatusNotConnected, "only", "Connection closed."},
      {"/chunksize/minus", kHttpStatusProtocolError, "", "HTTP protocol error. Invalid chunk size."},
      {"/chunksize/nothex", kHttpStatusProtocolError, "", "HTTP protocol error. Invalid chunk size."},
      {"/chunksize/huge", kHttpStatusProtocolError, "", "HTTP protocol error. Invalid chunk size."},
      {"/chunksize/junk-g", kHttpStatusProtocolError, "", "HTTP protocol error. Invalid chunk size."},
      {"/chunksize/junk-x", kHttpStatusProtocolError, "", "HTTP protocol error. Invalid chunk size."},
      {"/chunksize/extension", 0, "hello", ""},
      {"/hugeheader", kHttpStatusProtocolError, "", "HTTP protocol error. Header line too long."},
      // curl takes header lines of up to 100 KB.
      {"/bigheader", 0, "ok", ""},
      {"/nostatus", kStatusNotConnected, "just a body\nwithout status\n", "Connection closed."},
      {"/missing", kHttpStatusProtocolError, "", "HTTP protocol error. 404 Not Found."},
      {"/noreason", kHttpStatusProtocolError, "", "HTTP protocol error. 404."},
      {"/emptyreason", kHttpStatusProtocolError, "", "HTTP protocol error. 404."},
      {"/lfchunks", 0, "hello world", ""},
      {"/chunknoend", kHttpStatusProtocolError, "hello", "HTTP protocol error. Chunk data not followed by a line end."},
  };
  for (const Framing& c : cases) {
    Client client;
    EXPECT_EQ(client.Run(kHttpGet, Url(c.path)), c.result) << c.path << ": " << client.GetLastErrorText();
    EXPECT_EQ(client.Body(), c.body) << c.path;
    EXPECT_STREQ(client.GetLastErrorText(), c.error) << c.path;
  }
}

// A LocalFile that cannot take the body ends the exchange with the write's
// code after the error event, so a body that lost data never reads as
// complete.
TEST_F(Exchange, LocalFileWriteFailureEndsTheExchange) {
  REQUIRE_OR_SKIP(std::ifstream("/dev/full").good(), "/dev/full is missing");
  Client client;
  ASSERT_EQ(client.settings_.localFile.Set("/dev/full"), 0);
  const int result = client.Run(kHttpGet, Url("/http10"));
  EXPECT_EQ(result, 7);
  EXPECT_STREQ(client.GetLastErrorText(), "Error writing to LocalFile.");
  ASSERT_FALSE(client.events.errors.empty());
  EXPECT_EQ(client.events.errors.front(), "7 Error writing to LocalFile.");
  EXPECT_EQ(client.events.ends, 0);
}

// A transfer coding this client does not undo is never delivered as the
// body: the answer ends with 151 naming it, and its connection is closed.
TEST_F(Exchange, TransferCodingsNotUndoneAreRefused) {
  for (const char* path : {"/gzipchunked", "/te/gzip-length"}) {
    SCOPED_TRACE(path);
    Client client;
    client.SetHttpKeepAlive(1);
    EXPECT_EQ(client.Run(kHttpGet, Url(path)), kHttpStatusProtocolError);
    EXPECT_STREQ(client.GetLastErrorText(), "HTTP protocol error. Unsupported Transfer-Encoding: gzip.");
    EXPECT_EQ(client.Body(), "");
    EXPECT_EQ(client.IsConnected(), 0);
  }
}

TEST_F(Exchange, KeepAliveCarriesOnAfterTrailersAndInterimResponses) {
  Client client;
  client.SetHttpKeepAlive(1);
  ASSERT_EQ(client.Run(kHttpGet, Url("/echo")), 0);
  const std::string port = client.ResponseHeaders().Find("X-Client-Port");
  for (const char* path : {"/trailers", "/continue", "/chunkext", "/echo"}) {
    ASSERT_EQ(client.Run(kHttpGet, Url(path)), 0) << path << ": " << client.GetLastErrorText();
  }
  EXPECT_EQ(client.ResponseHeaders().Find("X-Client-Port"), port);
  EXPECT_EQ(client.events.statuses, (std::vector<int>{200, 200, 200, 200, 200}));  // none for the 100
}

// Each chunked framing fetched twice on one kept connection: a trailer
// section that arrives in reads of its own, and lines that end in LF alone,
// leave nothing behind for the next response.
TEST_F(Exchange, ChunkedResponsesLeaveTheKeptConnectionClean) {
  const std::pair<const char*, const char*> cases[] = {
      {"/trailersplit", "body"}, {"/lfchunks", "hello world"}, {"/trailers", "part one, part two"},
      {"/chunkcrlf", nullptr}};
  for (const auto& [path, body] : cases) {
    SCOPED_TRACE(path);
    Client client;
    client.SetHttpKeepAlive(1);
    ASSERT_EQ(client.Run(kHttpGet, Url("/echo")), 0) << client.GetLastErrorText();
    const std::string port = client.ResponseHeaders().Find("X-Client-Port");
    std::string first;
    for (int i = 0; i < 2; ++i) {
      ASSERT_EQ(client.Run(kHttpGet, Url(path)), 0) << i << ": " << client.GetLastErrorText();
      if (body != nullptr) {
        EXPECT_EQ(client.Body(), body) << i;
      }
      if (i == 0) first = client.Body();
      EXPECT_EQ(client.Body(), first) << i;
    }
    ASSERT_EQ(client.Run(kHttpGet, Url("/echo")), 0) << client.GetLastErrorText();
    EXPECT_EQ(client.Body().rfind("GET /echo HTTP/1.1\r\n", 0), 0u) << client.Body();
    EXPECT_EQ(client.ResponseHeaders().Find("X-Client-Port"), port);
  }
}

// The server closed the kept connection while it was idle: the next
// request, a POST too, goes on a new connection instead of failing with
// "Connection closed.".
TEST_F(Exchange, KeptConnectionClosedWhileIdleIsNotReused) {
  for (const int action : {kHttpGet, kHttpPost}) {
    SCOPED_TRACE(action);
    Client client;
    client.SetHttpKeepAlive(1);
    ASSERT_EQ(client.Run(kHttpGet, Url("/closeafter")), 0) << client.GetLastErrorText();
    const std::string port = client.ResponseHeaders().Find("X-Client-Port");
    // Until the close has reached this side.
    for (int i = 0; i < 500 && client.IdleConnectionUsable(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_FALSE(client.IdleConnectionUsable());
    static_cast<void>(client.PostData().Set("posted"));
    ASSERT_EQ(client.Run(action, Url("/echo")), 0) << client.GetLastErrorText();
    EXPECT_NE(client.ResponseHeaders().Find("X-Client-Port"), port);
    EXPECT_EQ(client.events.ends, 2);
  }
}

// The server read the request on the kept connection and closed it without
// an answer: an idempotent request goes once more on a new connection, body
// and all; a POST is never sent again.
TEST_F(Exchange, RequestUnansweredOnAKeptConnectionIsSentAgainUnlessPost) {
  struct Case {
    const char* first;  // "/resetnext" ends with a reset, "/dropnext" with a close
    int action;
    const char* line;
    int result;
  };
  std::vector<Case> cases;
  for (const char* first : {"/dropnext", "/resetnext"}) {
    for (const Case c : {Case{first, kHttpGet, "GET /echo", 0}, Case{first, kHttpPut, "PUT /echo", 0},
                         Case{first, kHttpDelete, "DELETE /echo", 0}, Case{first, kHttpHead, nullptr, 0},
                         Case{first, kHttpPost, nullptr, kStatusNotConnected}}) {
      cases.push_back(c);
    }
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.first) + " " + std::to_string(c.action));
    Client client;
    client.SetHttpKeepAlive(1);
    ASSERT_EQ(client.Run(kHttpGet, Url(c.first)), 0) << client.GetLastErrorText();
    const std::string port = client.ResponseHeaders().Find("X-Client-Port");
    static_cast<void>(client.PostData().Set("the body"));
    ASSERT_EQ(client.Run(c.action, Url("/echo")), c.result) << client.GetLastErrorText();
    if (c.result != 0) {
      EXPECT_STREQ(client.GetLastErrorText(), "Connection closed.");
      EXPECT_EQ(client.events.ends, 1);  // none for the answer that never came
      continue;
    }
    EXPECT_NE(client.ResponseHeaders().Find("X-Client-Port"), port);
    if (c.line != nullptr) {
      EXPECT_EQ(client.Body().rfind(c.line, 0), 0u) << client.Body();
    }
    if (c.action == kHttpPut) {
      EXPECT_NE(client.Body().find("\r\n\r\nthe body"), std::string::npos) << client.Body();
    }
  }
}

// A new connection that closes (or resets) without an answer to a GET ends
// the call with the close: only a kept connection the server may have timed
// out earns the second try. The server reads the request once. KeepAlive
// off and on (the first request then opens the connection), blocking and
// asynchronous.
TEST_F(Exchange, AGetUnansweredOnANewConnectionGoesOnce) {
  struct Row {
    const char* path;
    const char* end;  // "code text"; null for any failure (how a reset reads is the system's)
  };
  const Row rows[] = {{"/drop", "107 Connection closed."}, {"/dropreset", nullptr}};
  const auto drops = [&] {
    Client counter;
    return counter.Run(kHttpGet, Url("/drops")) == 0 ? counter.Body() : "<failed>";
  };
  for (const Row& row : rows) {
    for (const int keepAlive : {0, 1}) {
      for (const bool asynchronous : {false, true}) {
        SCOPED_TRACE(std::string(row.path) + (keepAlive != 0 ? ", kept alive" : "") +
                     (asynchronous ? ", asynchronous" : ", blocking"));
        ASSERT_EQ(drops(), "0");
        Client client;
        client.SetHttpKeepAlive(keepAlive);
        if (asynchronous) {
          ASSERT_EQ(client.SetTimeout(static_cast<unsigned>(-10), 1), 0);
        }
        int result = client.Run(kHttpGet, Url(row.path));
        std::string text = client.GetLastErrorText();
        if (asynchronous) {
          ASSERT_EQ(result, 0) << text;
          for (int i = 0; i < 2000 && client.events.errors.empty() && client.events.ends == 0; ++i) {
            static_cast<void>(client.DoEvents(10));
          }
          ASSERT_EQ(client.events.errors.size(), 1u);
          text = client.events.errors[0];
          result = std::stoi(text);
          text = text.substr(text.find(' ') + 1);
        } else {
          EXPECT_EQ(client.events.errors, std::vector<std::string>{});
        }
        if (row.end != nullptr) {
          EXPECT_EQ(std::to_string(result) + " " + text, row.end);
        } else {
          EXPECT_NE(result, 0) << text;
        }
        EXPECT_EQ(client.events.ends, 0);
        EXPECT_EQ(drops(), "1");
      }
    }
  }
}

}  // namespace

namespace {

// The writes of the test program to its sockets while `on`.
struct SendWatch {
  bool on = false;
  std::vector<std::string> writes;
};
SendWatch sendWatch;

}  // namespace

// Every send of the test program, the library's included, passes here.
extern "C" ssize_t send(int socket, const void* data, size_t length, int flags) {
  using Send = ssize_t (*)(int, const void*, size_t, int);
  static const Send next = reinterpret_cast<Send>(dlsym(RTLD_NEXT, "send"));
  const ssize_t sent = next(socket, data, length, flags);
  if (sendWatch.on && sent > 0) sendWatch.writes.emplace_back(static_cast<const char*>(data), static_cast<size_t>(sent));
  return sent;
}

namespace {

// A POST of ten bytes goes in the write of its head (below LogLevel 2, which
// logs the body apart) or right after it: either way the upload ends once,
// with one EndTransfer(0) and, from LogLevel 2, one "Request Sent", and
// TransferredRequest keeps the body. Blocking and asynchronous.
TEST_F(Exchange, ASmallBodyEndsItsUploadOnce) {
  class Events : public http1test::EventLog {
   public:
    int FireStartTransfer(int& direction) override {
      uploadStarts += direction == 0 ? 1 : 0;
      return EventLog::FireStartTransfer(direction);
    }
    int FireEndTransfer(int& direction) override {
      uploadEnds += direction == 0 ? 1 : 0;
      return EventLog::FireEndTransfer(direction);
    }
    int uploadStarts = 0;
    int uploadEnds = 0;
  };
  const std::string body = "0123456789";
  for (const int level : {0, 1, 2, 3}) {
    for (const bool asynchronous : {false, true}) {
      SCOPED_TRACE("LogLevel " + std::to_string(level) + (asynchronous ? ", asynchronous" : ", blocking"));
      LoggingClient client;
      Events events;
      client.SetEventSink(static_cast<ComponentHandle*>(&events));
      client.SetLogLevel(level);
      ASSERT_EQ(client.Config("TransferredRequest=on"), "");
      ASSERT_EQ(client.PostData().Set(body.c_str()), 0);
      if (asynchronous) {
        ASSERT_EQ(client.SetTimeout(static_cast<unsigned>(-10), 1), 0);
      }
      sendWatch = SendWatch{true, {}};
      const int result = client.Run(kHttpPost, Url("/echo"));
      for (int i = 0; i < 2000 && result == 0 && asynchronous && events.ends == 0 && events.errors.empty(); ++i) {
        static_cast<void>(client.DoEvents(10));
      }
      const std::vector<std::string> writes = sendWatch.writes;
      sendWatch = SendWatch{};
      ASSERT_EQ(result, 0) << client.GetLastErrorText();
      EXPECT_EQ(events.errors, std::vector<std::string>{});
      EXPECT_EQ(events.ends, 1);
      ASSERT_GE(client.Body().size(), body.size());
      EXPECT_EQ(client.Body().substr(client.Body().size() - body.size() - 4), "\r\n\r\n" + body) << client.Body();
      EXPECT_EQ(events.uploadStarts, 1);
      EXPECT_EQ(events.uploadEnds, 1);
      EXPECT_EQ(std::count(client.lines.begin(), client.lines.end(), "2 Info Request Sent"), level >= 2 ? 1 : 0);
      const std::string kept = client.Config("TransferredRequest");
      ASSERT_GE(kept.size(), body.size());
      EXPECT_EQ(kept.substr(kept.size() - body.size()), body);
      if (level < 2) {
        // The head and its body in one write.
        ASSERT_EQ(writes.size(), 1u);
        EXPECT_EQ(writes[0].rfind("POST /echo HTTP/1.1\r\n", 0), 0u) << writes[0];
        EXPECT_EQ(writes[0].substr(writes[0].size() - body.size() - 4), "\r\n\r\n" + body);
      }
    }
  }
}

TEST_F(Exchange, LongSetCookieIsJoinedAndParsed) {
  Client client;
  ASSERT_EQ(client.Run(kHttpGet, Url("/bigcookie")), 0) << client.GetLastErrorText();
  EXPECT_EQ(client.events.cookieLength, 60004);
  ASSERT_EQ(client.Cookies().Count(), 1);
  EXPECT_EQ(std::string(client.Cookies().Value(0)), std::string(60000, 'c'));
}

TEST_F(Exchange, ContentDecoding) {
  const std::string payload = Payload();
  for (const char* path : {"/gzip/plain", "/gzip/name-extra-hcrc-comment-slow", "/gzip/name-slow", "/deflate/zlib",
                           "/deflate/raw", "/xgzip"}) {
    Client client;
    client.settings_.allowHttpCompression = 1;
    ASSERT_EQ(client.Run(kHttpGet, Url(path)), 0) << path << ": " << client.GetLastErrorText();
    EXPECT_TRUE(client.Body() == payload) << path << " " << client.Body().size();
    EXPECT_EQ(client.events.received, static_cast<int64_t>(payload.size())) << path;
  }
  for (const char* path : {"/gzip/badcrc", "/gzip/cut"}) {
    Client client;
    client.settings_.allowHttpCompression = 1;
    EXPECT_EQ(client.Run(kHttpGet, Url(path)), kHttpStatusProtocolError) << path;
    EXPECT_STREQ(client.GetLastErrorText(), "Could not decompress content.") << path;
  }
  // A body that is no gzip member, or ends inside the member's header.
  for (const char* path : {"/gzip/notgzip", "/gzip/shorthead"}) {
    Client client;
    client.settings_.allowHttpCompression = 1;
    EXPECT_EQ(client.Run(kHttpGet, Url(path)), kHttpStatusBadGzipHeader) << path;
    EXPECT_STREQ(client.GetLastErrorText(), "The GZIP header is invalid.") << path;
  }
  // Decoding off: the body stays as sent.
  Client raw;
  ASSERT_EQ(raw.Run(kHttpGet, Url("/gzip/plain")), 0);
  ASSERT_GE(raw.Body().size(), 2u);
  EXPECT_EQ(static_cast<unsigned char>(raw.Body()[0]), 0x1F);
}

// The decoder is built by the first compressed answer: when the answer's
// Content-Encoding is raised, the next allocation is made to fail, which is
// that build.
class DecoderFaultClient : public Client {
 public:
  int FireHeader(const char* name, const char* value) override {
    if (failDecoder && strcasecmp(name, "Content-Encoding") == 0) g_allocationFaultCountdown = 1;
    return Client::FireHeader(name, value);
  }
  bool failDecoder = false;
};

TEST_F(Exchange, ContentDecoderBuiltOnFirstUseIsKeptAndOutOfMemoryIsReported) {
  const std::string payload = Payload();
  DecoderFaultClient client;
  client.settings_.allowHttpCompression = 1;
  client.failDecoder = true;
  EXPECT_EQ(client.Run(kHttpGet, Url("/gzip/plain")), 200);
  EXPECT_EQ(g_allocationFaultCountdown, 0);
  g_allocationFaultCountdown = 0;
  EXPECT_STREQ(client.GetLastErrorText(), "Out of memory.");
  client.failDecoder = false;
  // Built now, and kept: two answers in a row, then a plain one after them.
  for (const char* path : {"/gzip/plain", "/deflate/zlib"}) {
    ASSERT_EQ(client.Run(kHttpGet, Url(path)), 0) << path << ": " << client.GetLastErrorText();
    EXPECT_TRUE(client.Body() == payload) << path << " " << client.Body().size();
  }
  client.settings_.allowHttpCompression = 0;
  ASSERT_EQ(client.Run(kHttpGet, Url("/gzip/plain")), 0) << client.GetLastErrorText();
  ASSERT_GE(client.Body().size(), 2u);
  EXPECT_EQ(static_cast<unsigned char>(client.Body()[0]), 0x1F);
  // A reset leaves it ready for the next compressed answer.
  ASSERT_NE(client.Init(), 0);
  ASSERT_EQ(client.SetTimeout(10, 1), 0);
  EXPECT_EQ(client.GetAllowHTTPCompression(), 0);
  client.settings_.allowHttpCompression = 1;
  ASSERT_EQ(client.Run(kHttpGet, Url("/gzip/name-slow")), 0) << client.GetLastErrorText();
  EXPECT_TRUE(client.Body() == payload) << client.Body().size();
}

TEST_F(Exchange, Redirects) {
  {
    Client client;
    client.SetFollowRedirects(1);
    EXPECT_EQ(client.Run(kHttpGet, Url("/hop/0")), kHttpStatusTooManyRedirects) << client.GetLastErrorText();
    EXPECT_EQ(client.events.redirects.size(), 20u);
    EXPECT_EQ(client.events.ends, 0);
  }
  {
    Client client;
    client.SetFollowRedirects(1);
    EXPECT_NE(client.Run(kHttpGet, Url("/same")), 0);
  }
  {
    Client client;  // not followed: the 302 is the result
    EXPECT_EQ(client.Run(kHttpGet, Url("/home")), kHttpStatusProtocolError);
    EXPECT_STREQ(client.GetLastErrorText(), "HTTP protocol error. 302 Found.");
  }
  {
    // Credentials the caller wrote for its own URL stay with that origin.
    Client client;
    client.SetFollowRedirects(1);
    static_cast<void>(client.OtherHeaders().Set("Authorization: Bearer t\r\nX-Keep: 1\r\nCookie: c=1\r\n"));
    ASSERT_EQ(client.Run(kHttpGet, Url("/home")), 0) << client.GetLastErrorText();
    EXPECT_NE(client.Body().find("Authorization: Bearer t"), std::string::npos);
    ASSERT_EQ(client.Run(kHttpGet, Url("/away")), 0) << client.GetLastErrorText();
    EXPECT_EQ(client.Body().find("Authorization"), std::string::npos) << client.Body();
    EXPECT_EQ(client.Body().find("Cookie"), std::string::npos) << client.Body();
    EXPECT_NE(client.Body().find("X-Keep: 1"), std::string::npos) << client.Body();
  }
}

// Relative Locations followed twice on one kept connection: the request
// line each leads to, and the one curl sends for the same Location.
TEST_F(Exchange, RelativeLocationsRequestWhatCurlRequests) {
  const std::pair<const char*, const char*> cases[] = {
      {"/d1/d2/page", "GET /d1/x HTTP/1.1"},
      {"/d1/page?q=1", "GET /d1/page?q=2 HTTP/1.1"},
      {"/d1/d2/dots", "GET /d1/z HTTP/1.1"},
      {"/d1/utf8", "GET /caf%C3%A9?q=%C3%A9 HTTP/1.1"},
  };
  const std::string curl = testsupport::FindProgram("curl");
  for (const auto& [path, line] : cases) {
    SCOPED_TRACE(path);
    Client client;
    client.SetHttpKeepAlive(1);
    client.SetFollowRedirects(1);
    for (int i = 0; i < 2; ++i) {
      ASSERT_EQ(client.Run(kHttpGet, Url(path)), 0) << client.GetLastErrorText();
      EXPECT_EQ(client.Body(), line) << i;
    }
    if (!curl.empty()) {
      bool ok = false;
      std::string seen = testsupport::RunCommand(curl + " -sfL --max-time 10 '" + Url(path) + "'", ok);
      EXPECT_TRUE(ok);
      // curl writes its escapes in lower case; RFC 3986 2.1 takes both.
      for (size_t at = seen.find('%'); at != std::string::npos && at + 2 < seen.size(); at = seen.find('%', at + 1)) {
        seen[at + 1] = static_cast<char>(std::toupper(static_cast<unsigned char>(seen[at + 1])));
        seen[at + 2] = static_cast<char>(std::toupper(static_cast<unsigned char>(seen[at + 2])));
      }
      EXPECT_EQ(seen, line) << "curl";
    }
  }
  REQUIRE_OR_SKIP(!curl.empty(), "curl is not installed");
}

// Credentials follow a redirect only within their origin: a caller-set
// Authorization and one made from User and Password reach another port or
// another host name (of the very same server) not at all, and the first
// origin again in full.
TEST_F(Exchange, CredentialsStayWithTheirOrigin) {
  struct Credentials {
    const char* name;
    const char* header;  // as the first origin receives it
  };
  for (const Credentials& c : {Credentials{"caller", "Authorization: Bearer t0ken-of-a"},
                               Credentials{"user", "Authorization: Basic dXNlcjpwYXNz"}}) {
    struct Hop {
      const char* path;
      bool keeps;
    };
    for (const Hop& hop : {Hop{"/away", false}, Hop{"/awayname", false}, Hop{"/homeabsolute", true}}) {
      SCOPED_TRACE(std::string(c.name) + " " + hop.path);
      LoggingClient client;
      client.SetFollowRedirects(1);
      if (std::string(c.name) == "caller") {
        ASSERT_EQ(client.Config("Authorization=Bearer t0ken-of-a"), "");
      } else {
        ASSERT_EQ(client.SetUser("user"), 0);
        ASSERT_EQ(client.SetPassword("pass"), 0);
      }
      ASSERT_EQ(client.Run(kHttpGet, Url(hop.path)), 0) << client.GetLastErrorText();
      ASSERT_EQ(client.events.redirects.size(), 1u);
      EXPECT_EQ(client.Body().rfind("GET /echo HTTP/1.1\r\n", 0), 0u) << client.Body();
      if (hop.keeps) {
        EXPECT_NE(client.Body().find(std::string("\r\n") + c.header + "\r\n"), std::string::npos) << client.Body();
      } else {
        EXPECT_EQ(client.Body().find("Authorization"), std::string::npos) << client.Body();
      }
    }
  }
}

TEST_F(Exchange, BasicRefusalIsNotRetried) {
  Client client;
  EXPECT_EQ(client.Run(kHttpGet, Url("/basic")), kHttpStatusProtocolError);
  EXPECT_STREQ(client.GetLastErrorText(), "HTTP protocol error. 401 Unauthorized.");
  static_cast<void>(client.SetUser("user"));
  static_cast<void>(client.SetPassword("pass"));
  ASSERT_EQ(client.BuildAuthorization(0), 0);
  EXPECT_EQ(client.Run(kHttpGet, Url("/basic")), 0);
  EXPECT_EQ(client.Body(), "welcome");
}

TEST_F(Exchange, TransferredDataLimitKeepsTheFirstBytes) {
  Client client;
  client.SetTransferredDataLimit(10);
  ASSERT_EQ(client.Run(kHttpGet, Url("/chunkext")), 0);
  EXPECT_EQ(client.Body(), "abcdefghij");
  EXPECT_EQ(client.events.received, 26);
}

TEST_F(Exchange, AsynchronousRequestCompletesInTheHostsEventLoop) {
  Client client;
  static_cast<void>(client.SetTimeout(static_cast<unsigned>(-1), 1));
  static_cast<void>(client.PostData().Set("posted"));
  ASSERT_EQ(client.Run(kHttpPost, Url("/echo")), 0) << client.GetLastErrorText();
  EXPECT_EQ(client.GetResponseDone(), 0);  // returned before the connection was up
  for (int i = 0; i < 400 && client.GetResponseDone() == 0; ++i) static_cast<void>(client.DoEvents(10));
  ASSERT_EQ(client.GetResponseDone(), 1);
  EXPECT_EQ(client.GetStatusCode(), 200);
  EXPECT_NE(client.Body().find("POST /echo HTTP/1.1\r\n"), std::string::npos);
  EXPECT_NE(client.Body().find("\r\n\r\nposted"), std::string::npos);
  EXPECT_LT(client.GetTimeout(), 0);
}

TEST_F(Exchange, AnAnswerDuringTheUploadEndsIt) {
  Client client;
  ASSERT_EQ(client.PostData().Set(std::string(8 << 20, 'u').c_str()), 0);
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(client.Run(kHttpPost, Url("/early")), kHttpStatusProtocolError);
  EXPECT_STREQ(client.GetLastErrorText(), "HTTP protocol error. 413 Payload Too Large.");
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
  EXPECT_EQ(client.IsUploading(), 0);
}

TEST_F(Exchange, MissingServerAndBadScheme) {
  Client client;
  EXPECT_EQ(client.DoAction(kHttpGet), 152);
  EXPECT_STREQ(client.GetLastErrorText(), "No server specified in URL");
  static_cast<void>(client.settings_.httpVersion.Set("3.0"));
  EXPECT_EQ(client.Run(kHttpGet, Url("/echo")), kHttpStatusInvalidValue);
}

}  // namespace

// Content-Length is 1*DIGIT: anything else, or two different values, fails
// the response and closes the connection; the same value repeated is one.
TEST_F(Exchange, ContentLengthIsReadStrictly) {
  struct Case {
    const char* kind;
    int result;
    const char* error;
  };
  const char* invalid = "HTTP protocol error. Invalid Content-Length header.";
  const char* conflicting = "HTTP protocol error. Conflicting Content-Length headers.";
  for (const Case& c : {Case{"minus", kHttpStatusProtocolError, invalid}, Case{"sign", kHttpStatusProtocolError, invalid},
                        Case{"int64", kHttpStatusProtocolError, invalid}, Case{"abc", kHttpStatusProtocolError, invalid},
                        Case{"wrap", kHttpStatusProtocolError, invalid},
                        Case{"trailing", kHttpStatusProtocolError, invalid},
                        Case{"empty", kHttpStatusProtocolError, invalid},
                        Case{"badlist", kHttpStatusProtocolError, invalid},
                        Case{"two", kHttpStatusProtocolError, conflicting}, Case{"same", 0, ""}, Case{"list", 0, ""}}) {
    Client client;
    client.SetHttpKeepAlive(1);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(client.Run(kHttpGet, Url(std::string("/length/") + c.kind)), c.result) << c.kind;
    EXPECT_STREQ(client.GetLastErrorText(), c.error) << c.kind;
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5)) << c.kind;  // half the Timeout
    if (c.result == 0) {
      EXPECT_EQ(client.Body(), "hello") << c.kind;
    } else {
      EXPECT_EQ(client.Body(), "") << c.kind;
      EXPECT_EQ(client.IsConnected(), 0) << c.kind;
    }
  }
}

// Transfer-Encoding frames the body whatever Content-Length says, and a
// response carrying both does not leave its connection for the next request.
TEST_F(Exchange, TransferEncodingOverridesContentLength) {
  Client client;
  client.SetHttpKeepAlive(1);
  ASSERT_EQ(client.Run(kHttpGet, Url("/te/chunked-length")), 0) << client.GetLastErrorText();
  EXPECT_EQ(client.Body(), "hello world");
  EXPECT_EQ(client.IsConnected(), 0);
}

// A flood of cookies is bounded: the first 1,000 of a response are kept, the
// rest ignored, and the work stays far below the minutes it once took. The
// floods stay within the 300 KB a head may hold.
TEST_F(Exchange, CookieFloodIsBounded) {
  LoggingClient client;
  client.SetLogLevel(1);
  const auto start = testsupport::ThreadCpuTime();
  ASSERT_EQ(client.Run(kHttpGet, Url("/cookies/8000")), 0) << client.GetLastErrorText();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(testsupport::ThreadCpuTime() - start);
  std::printf("8,000 Set-Cookie lines: %lld ms of CPU\n", static_cast<long long>(ms.count()));
  EXPECT_LT(ms.count(), 5000);  // ASan; well under 1 s
  EXPECT_EQ(client.Cookies().Count(), HttpProtocol::kMaxResponseCookies);
  EXPECT_STREQ(client.Cookies().Name(999), "c999");
  EXPECT_TRUE(client.Logged("1 Info Too many cookies in one response: the rest are ignored."));

  // The same names again are updates. Then a full jar: 1,000 new cookies
  // push out the oldest 1,000, each after a search of all 3,000.
  ASSERT_EQ(client.Run(kHttpGet, Url("/cookies/1000")), 0);
  EXPECT_EQ(client.Cookies().Count(), 1000);
  ASSERT_EQ(client.Cookies().SetCount(HttpCookieList::kMaxCookies), 0);
  const auto full = testsupport::ThreadCpuTime();
  ASSERT_EQ(client.Run(kHttpGet, Url("/cookies/8000/5000")), 0);
  const auto fullMs = std::chrono::duration_cast<std::chrono::milliseconds>(testsupport::ThreadCpuTime() - full);
  std::printf("8,000 Set-Cookie lines into a full jar: %lld ms of CPU\n", static_cast<long long>(fullMs.count()));
  EXPECT_LT(fullMs.count(), 5000);
  EXPECT_EQ(client.Cookies().Count(), HttpCookieList::kMaxCookies);
  EXPECT_STREQ(client.Cookies().Name(0), "");
  EXPECT_STREQ(client.Cookies().Name(2000), "c5000");
  EXPECT_STREQ(client.Cookies().Name(2999), "c5999");
}

// A cookie whose name or value holds a control byte is neither raised nor
// stored, so it cannot break the Cookie line of the requests after it.
TEST_F(Exchange, CookiesWithControlBytesAreIgnored) {
  Client client;
  ASSERT_EQ(client.Run(kHttpGet, Url("/ctlcookies")), 0) << client.GetLastErrorText();
  ASSERT_EQ(client.Cookies().Count(), 1);
  EXPECT_STREQ(client.Cookies().Name(0), "good");
  ASSERT_EQ(client.Run(kHttpGet, Url("/echo")), 0) << client.GetLastErrorText();
  EXPECT_NE(client.Body().find("\r\nCookie: good=1\r\n"), std::string::npos) << client.Body();
}

// A Digest challenge whose values would break the Authorization line is
// refused, as the field line holding a CR already is: the retry carrying it
// is never sent. Quotes and backslashes are escaped.
TEST_F(Exchange, DigestChallengeThatWouldBreakTheLineIsRefused) {
  for (const char* kind : {"nonce", "opaque", "algorithm", "qop"}) {
    Client client;
    ASSERT_EQ(client.SetAuthScheme(kAuthDigest), 0);
    ASSERT_EQ(client.SetUser("user"), 0);
    ASSERT_EQ(client.SetPassword("pass"), 0);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(client.Run(kHttpGet, Url(std::string("/digest/") + kind)), kHttpStatusProtocolError) << kind;
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5)) << kind;  // half the Timeout
    EXPECT_STREQ(client.GetLastErrorText(), "HTTP protocol error. CR, LF or NUL in a field value.") << kind;
  }
  Client client;
  ASSERT_EQ(client.SetAuthScheme(kAuthDigest), 0);
  ASSERT_EQ(client.SetUser("us\"er"), 0);
  ASSERT_EQ(client.SetPassword("pass"), 0);
  ASSERT_EQ(client.Run(kHttpGet, Url("/digest/quote")), 0) << client.GetLastErrorText();
  Client reader;
  ASSERT_EQ(reader.Run(kHttpGet, Url("/digestretries")), 0);
  const std::string retries = reader.Body();
  EXPECT_EQ(retries.find("X-Injected"), std::string::npos) << retries;
  EXPECT_EQ(retries.find("X: y"), std::string::npos) << retries;
  EXPECT_NE(retries.find("username=\"us\\\"er\", realm=\"r\\\\\", nonce=\"n\\\"1\""), std::string::npos) << retries;
}

// A proxy that closes or answers wrongly during the negotiation fails the Get
// at once with the negotiation's code and text. After a wrong answer the proxy
// stays silent until we close: a Get that waited on it would end with its
// close, and another text.
TEST(ExchangeThroughProxy, NegotiationFailureEndsTheRequestAtOnce) {
  REQUIRE_OR_SKIP(!testsupport::FindProgram(kPython).empty(), "python3 is not installed");
  const std::string script = std::string(HTTP1_TEST_DIR) + "/../../net/proxy/scripted_proxy.py";
  struct Case {
    const char* mode;
    int type;
    const char* text;
  };
  for (const Case& c : {Case{"socks5-cut", kFirewallSocks5, "Firewall host disconnected during negotiation."},
                        Case{"socks5-notoffered", kFirewallSocks5,
                             "firewall chose an authentication method that was not offered"},
                        Case{"basic-cut", kFirewallTunnel, "Firewall host disconnected during negotiation."}}) {
    testsupport::ScratchDir dir("h1-proxy");
    testsupport::PeerProcess proxy;
    ASSERT_TRUE(proxy.Start({kPython, script, "{port}", c.mode, (dir.path() / "requests").string()})) << c.mode;
    Client client;
    ASSERT_EQ(client.SetFirewallType(c.type), 0);
    ASSERT_EQ(client.SetFirewallHost("127.0.0.1"), 0);
    ASSERT_EQ(client.SetFirewallPort(proxy.port()), 0);
    EXPECT_EQ(client.Run(kHttpGet, "http://127.0.0.1:9/x"), kStatusProxyFailed) << c.mode;
    EXPECT_STREQ(client.GetLastErrorText(), c.text) << c.mode;
  }
}

// A Get whose time-out runs out while the library is busy with what the
// server sends ends with 301 within two seconds of the deadline. The server never
// ends (a body, gzip-compressed zeros), so only the deadline can; header lines
// without end meet the bound of a head first, even under an idle time-out
// that each line restarts.
TEST_F(Exchange, DeadlineHoldsWhileBusy) {
  struct Case {
    const char* path;
    bool absolute;
    int code;
    const char* text;
  };
  const char* const longHead = "HTTP protocol error. Header section too long.";
  for (const Case& c : {Case{"/endlessbody", true, kStatusInterrupted, "Timeout."},
                        Case{"/endless", false, kHttpStatusProtocolError, longHead},
                        Case{"/bomb", true, kStatusInterrupted, "Timeout."}}) {
    LoggingClient client;
    ASSERT_EQ(client.Config(std::string("AbsoluteTimeout=") + (c.absolute ? "true" : "false")), "");
    ASSERT_EQ(client.SetTimeout(1, 1), 0);
    client.SetTransferredDataLimit(1000);
    client.settings_.allowHttpCompression = 1;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(client.Run(kHttpGet, Url(c.path)), c.code) << c.path;
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    std::printf("%s (%s): %lld ms, %s\n", c.path, c.absolute ? "absolute" : "idle", static_cast<long long>(ms.count()),
                client.GetLastErrorText());
    EXPECT_LT(ms.count(), 3000) << c.path;
    EXPECT_STREQ(client.GetLastErrorText(), c.text) << c.path;
    // What had arrived stays readable, and the next request runs at once.
    EXPECT_STREQ(client.StatusLine().CStr(), "HTTP/1.1 200 OK") << c.path;
    if (std::string(c.path) == "/endlessbody") {
      EXPECT_EQ(client.Body(), std::string(1000, 'b'));
    }
    ASSERT_EQ(client.SetTimeout(10, 1), 0);
    EXPECT_EQ(client.Run(kHttpGet, Url("/echo")), 0) << c.path << " " << client.GetLastErrorText();
    EXPECT_EQ(client.Body().rfind("GET /echo HTTP/1.1\r\n", 0), 0u) << c.path;
  }
}

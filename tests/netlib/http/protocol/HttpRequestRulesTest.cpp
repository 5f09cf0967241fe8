// Requests as curl's own test suite expects them: a held-back body that must
// still go, the method after a 303, Locations with an empty host or blanks
// around them, one Host line, credentials from the URL, dot segments, a
// resumed download the server does not resume, and redirects on one kept
// connection. A scripted server writes down every request it gets; where
// curl shows the behaviour, curl fetches the same and the server must get
// the same from it.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "AuthPeerSupport.h"
#include "Http1Client.h"
#include "PeerProcess.h"
#include "TestFiles.h"
#include "TestSupport.h"
#include "TestText.h"
#include <tornell/http/base/HttpStatus.h>

using namespace tornell;
namespace fs = std::filesystem;

namespace {

class Client : public http1test::Client {
 public:
  using tornell::HttpProtocol::settings_;
  using tornell::HttpProtocol::IsBodyWithheld;
};

constexpr char kPython[] = "/usr/bin/python3";

// One request as the server got it.
struct Received {
  std::string conn;  // the client's port: one per connection
  std::string method;
  std::string target;
  std::vector<std::string> hosts;
  std::string auth;
  std::string proxyAuth;
  std::string length;  // "-" when the request had no Content-Length
  std::string body;
};

std::vector<std::string> Split(const std::string& text, char separator) {
  std::vector<std::string> out;
  std::string piece;
  std::istringstream in(text);
  while (std::getline(in, piece, separator)) out.push_back(piece);
  if (!text.empty() && text.back() == separator) out.emplace_back();
  return out;
}

// What the server is to get: the URL's own host unless `host` says
// otherwise ("{port}" and "{other}" stand for the two ports); `auth` is a
// prefix, "" for none.
struct Expected {
  Expected(std::string m, std::string t, std::string b, std::string a = "", std::string h = "127.0.0.1:{port}")
      : method(std::move(m)), target(std::move(t)), body(std::move(b)), auth(std::move(a)), host(std::move(h)) {}
  std::string method;
  std::string target;
  std::string body;
  std::string auth;
  std::string host;
};

class RequestRules : public ::testing::Test {
 protected:
  void SetUp() override {
    REQUIRE_OR_SKIP(fs::exists(kPython), "python3 is not installed");
    other_ = testsupport::FreePort();
    log_ = (dir_.path() / "requests.log").string();
    ASSERT_TRUE(peer_.Start({kPython, std::string(HTTP1_TEST_DIR) + "/request_rules_peer.py", "{port}", log_,
                             std::to_string(other_)}));
  }

  std::string Url(const std::string& path) const { return "http://127.0.0.1:" + Port() + path; }
  std::string Port() const { return std::to_string(peer_.port()); }

  // The requests written down since the last call.
  std::vector<Received> Take() {
    std::vector<Received> out;
    std::ifstream in(log_);
    std::string line;
    while (std::getline(in, line)) {
      const std::vector<std::string> f = Split(line, '\x1f');
      if (f.size() != 8) {
        ADD_FAILURE() << "record: " << line;
        continue;
      }
      out.push_back({f[0], f[1], f[2], Split(f[3], '\x1e'), f[4], f[5], f[6], f[7]});
    }
    in.close();
    std::ofstream(log_, std::ios::trunc).close();
    return out;
  }

  std::string Fill(std::string text) const {
    for (const auto& [name, value] : {std::pair<std::string, std::string>{"{port}", Port()},
                                      std::pair<std::string, std::string>{"{other}", std::to_string(other_)}}) {
      for (size_t at = text.find(name); at != std::string::npos; at = text.find(name)) {
        text.replace(at, name.size(), value);
      }
    }
    return text;
  }

  void ExpectReceived(const std::vector<Expected>& expected, const std::string& who) {
    SCOPED_TRACE(who);
    const std::vector<Received> got = Take();
    ASSERT_EQ(got.size(), expected.size());
    for (size_t i = 0; i < got.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(got[i].method, expected[i].method);
      EXPECT_EQ(got[i].target, Fill(expected[i].target));
      EXPECT_EQ(got[i].body, expected[i].body);
      EXPECT_EQ(got[i].hosts, std::vector<std::string>{Fill(expected[i].host)});
      if (expected[i].auth.empty()) {
        EXPECT_EQ(got[i].auth, "");
      } else {
        EXPECT_EQ(got[i].auth.rfind(expected[i].auth, 0), 0u) << got[i].auth;
      }
      // A request without a body announces none, a 303's GET included.
      if (got[i].method == "GET") {
        EXPECT_EQ(got[i].length, "-");
      }
    }
  }

  testsupport::TempFolder dir_{"request-rules"};
  testsupport::PeerProcess peer_;
  std::string log_;
  int other_ = 0;
};

TEST_F(RequestRules, WhatTheServerGets) {
  struct Row {
    const char* name;
    std::function<void(Client&)> setup;
    int action;
    std::string url;  // "{port}" and "{other}" filled in
    std::vector<Expected> sent;
    int result;
    std::string answer;  // the body the caller gets, or a part of the error text
    std::string curl;    // curl's options for the same request; "" when curl does not show it
  };
  const auto digest = [](Client& c) {
    ASSERT_EQ(c.SetAuthScheme(kAuthDigest), 0);
    ASSERT_EQ(c.SetUser("user"), 0);
    ASSERT_EQ(c.SetPassword("p@ss"), 0);
    ASSERT_EQ(c.PostData().Set("data"), 0);
  };
  const auto ntlm = [](Client& c) {
    ASSERT_EQ(c.SetAuthScheme(kAuthNtlm), 0);
    ASSERT_EQ(c.SetUser("user"), 0);
    ASSERT_EQ(c.SetPassword("p@ss"), 0);
    ASSERT_EQ(c.PostData().Set("data"), 0);
  };
  const std::string origin = "http://origin.example/ok";
  const Row rows[] = {
      {"held-back Digest body, answered 200", digest, kHttpPost, "http://127.0.0.1:{port}/ok",
       {{"POST", "/ok", ""}, {"POST", "/ok", "data"}}, 0, "got data", "--digest -u user:p@ss -d data"},
      {"held-back empty Digest body, answered 200",
       [&](Client& c) {
         digest(c);
         ASSERT_EQ(c.PostData().Set(""), 0);
       },
       kHttpPost, "http://127.0.0.1:{port}/ok", {{"POST", "/ok", ""}}, 0, "got ", ""},
      {"held-back NTLM body, answered 200", ntlm, kHttpPost, "http://127.0.0.1:{port}/ok",
       {{"POST", "/ok", "", "NTLM TlRMTVNTUAAB"}, {"POST", "/ok", "data"}}, 0, "got data",
       "--ntlm -u user:p@ss -d data"},
      {"held-back proxy NTLM body, answered 200",
       [&](Client& c) {
         ASSERT_EQ(c.settings_.proxyServer.Set("127.0.0.1"), 0);
         c.settings_.proxyPort = peer_.port();
         ASSERT_EQ(c.SetProxyAuthScheme(kAuthNtlm), 0);
         ASSERT_EQ(c.SetProxyUser("user"), 0);
         ASSERT_EQ(c.SetProxyPassword("p@ss"), 0);
         ASSERT_EQ(c.PostData().Set("data"), 0);
       },
       kHttpPost, origin, {{"POST", origin, "", "", "origin.example"}, {"POST", origin, "data", "", "origin.example"}},
       0, "got data", ""},
      {"held-back Digest body, answered 303",
       [&](Client& c) {
         digest(c);
         c.SetFollowRedirects(1);
       },
       kHttpPost, "http://127.0.0.1:{port}/see-other",
       {{"POST", "/see-other", ""}, {"POST", "/see-other", "data"}, {"GET", "/ok", ""}}, 0, "got ", ""},
      {"Digest realm with quoted-pairs", digest, kHttpPost, "http://127.0.0.1:{port}/digest-quoted",
       {{"POST", "/digest-quoted", ""}, {"POST", "/digest-quoted", "data", "Digest username=\"user\""}}, 0,
       "digest ok data", "--digest -u user:p@ss -d data"},
      {"PUT answered 303",
       [](Client& c) {
         ASSERT_EQ(c.PostData().Set("data"), 0);
         c.SetFollowRedirects(1);
       },
       kHttpPut, "http://127.0.0.1:{port}/see-other", {{"PUT", "/see-other", "data"}, {"GET", "/ok", ""}}, 0, "got ",
       "-L -T {file}"},
      {"PATCH through HttpMethod answered 303",
       [](Client& c) {
         ASSERT_EQ(c.HttpMethod().Set("PATCH"), 0);
         ASSERT_EQ(c.PostData().Set("data"), 0);
         c.SetFollowRedirects(1);
       },
       kHttpPost, "http://127.0.0.1:{port}/see-other", {{"PATCH", "/see-other", "data"}, {"GET", "/ok", ""}}, 0,
       "got ", ""},
      {"DELETE through HttpMethod answered 303",
       [](Client& c) {
         ASSERT_EQ(c.HttpMethod().Set("DELETE"), 0);
         c.SetFollowRedirects(1);
       },
       kHttpGet, "http://127.0.0.1:{port}/see-other", {{"DELETE", "/see-other", ""}, {"GET", "/ok", ""}}, 0, "got ",
       ""},
      {"Location with four slashes", [](Client& c) { c.SetFollowRedirects(1); }, kHttpGet,
       "http://127.0.0.1:{port}/empty-host4", {{"GET", "/empty-host4", ""}}, kHttpStatusInvalidValue,
       "http:////foo.example/x", ""},
      {"Location with three slashes", [](Client& c) { c.SetFollowRedirects(1); }, kHttpGet,
       "http://127.0.0.1:{port}/empty-host3", {{"GET", "/empty-host3", ""}}, kHttpStatusInvalidValue,
       "http:///foo.example/x", ""},
      {"Location with blanks after it", [](Client& c) { c.SetFollowRedirects(1); }, kHttpGet,
       "http://127.0.0.1:{port}/blank-location", {{"GET", "/blank-location", ""}, {"GET", "/ok", ""}}, 0, "got ",
       "-L"},
      {"three Host lines given",
       [](Client& c) { ASSERT_EQ(c.OtherHeaders().Set("Host: a.example\r\nHost: b.example\r\nHost: c.example"), 0); },
       kHttpGet, "http://127.0.0.1:{port}/ok", {{"GET", "/ok", "", "", "a.example"}}, 0, "got ",
       "-H 'Host: a.example' -H 'Host: b.example' -H 'Host: c.example'"},
      {"given Host after a redirect to another origin",
       [](Client& c) {
         ASSERT_EQ(c.OtherHeaders().Set("X-Before: 1\r\nhost: a.example"), 0);
         c.SetFollowRedirects(1);
       },
       kHttpGet, "http://127.0.0.1:{port}/other-origin",
       {{"GET", "/other-origin", "", "", "a.example"}, {"GET", "/ok", "", "", "127.0.0.1:{other}"}}, 0, "got ", ""},
      {"escaped user and password, Basic", nullptr, kHttpGet, "http://user%0aname:pass%40word@127.0.0.1:{port}/ok",
       {{"GET", "/ok", "", "Basic dXNlcgpuYW1lOnBhc3NAd29yZA=="}}, 0, "got ", "--basic"},
      {"escaped user and password, Digest", [](Client& c) { ASSERT_EQ(c.SetAuthScheme(kAuthDigest), 0); }, kHttpGet,
       "http://us%65r:p%40ss@127.0.0.1:{port}/digest",
       {{"GET", "/digest", ""}, {"GET", "/digest", "", "Digest username=\"user\""}}, 0, "digest ok ", "--digest"},
      {"dot segments of the caller's URL", nullptr, kHttpGet, "http://127.0.0.1:{port}/please/../gimme/./x",
       {{"GET", "/gimme/x", ""}}, 0, "got ", "-s"},
  };
  const std::string curl = testsupport::FindProgram("curl");
  const std::string file = (dir_.path() / "upload").string();
  testsupport::WriteFile(file, "data");
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Take();
    Client client;
    if (row.setup) row.setup(client);
    const int result = client.Run(row.action, Fill(row.url));
    EXPECT_EQ(result, row.result) << client.GetLastErrorText();
    if (row.result == 0) {
      EXPECT_EQ(client.Body(), row.answer);
    } else {
      const std::string text = client.GetLastErrorText();
      EXPECT_NE(text.find(row.answer), std::string::npos) << text;
    }
    ExpectReceived(row.sent, "the component");
    if (!row.curl.empty() && !curl.empty()) {
      std::string options = row.curl;
      for (size_t at = options.find("{file}"); at != std::string::npos; at = options.find("{file}")) {
        options.replace(at, 6, file);
      }
      bool ok = false;
      const std::string seen =
          testsupport::RunCommand(curl + " -s -L --max-time 10 " + options + " '" + Fill(row.url) + "'", ok);
      EXPECT_TRUE(ok);
      EXPECT_EQ(seen, row.answer) << "curl";
      ExpectReceived(row.sent, "curl");
    }
  }
  REQUIRE_OR_SKIP(!curl.empty(), "curl is not installed");
}

// Redirects on the same origin keep the kept connection, whether the 3xx
// body comes with a length, in chunks, or compressed with compression on;
// curl uses one connection as well.
TEST_F(RequestRules, RedirectsKeepTheConnection) {
  struct Row {
    const char* path;
    int compression;
    size_t requests;
  };
  const std::string curl = testsupport::FindProgram("curl");
  for (const Row& row : {Row{"/r1", 0, 3}, Row{"/gzip-redirect", 1, 2}}) {
    SCOPED_TRACE(row.path);
    Client client;
    client.SetHttpKeepAlive(1);
    client.SetFollowRedirects(1);
    client.settings_.allowHttpCompression = row.compression;
    ASSERT_EQ(client.Run(kHttpGet, Url(row.path)), 0) << client.GetLastErrorText();
    EXPECT_EQ(client.Body(), "got ");
    std::vector<Received> got = Take();
    ASSERT_EQ(got.size(), row.requests);
    EXPECT_EQ(got.back().target, "/ok");
    for (const Received& request : got) EXPECT_EQ(request.conn, got[0].conn);
    if (curl.empty()) continue;
    bool ok = false;
    EXPECT_EQ(testsupport::RunCommand(curl + " -s -L --compressed --max-time 10 '" + Url(row.path) + "'", ok), "got ");
    got = Take();
    ASSERT_EQ(got.size(), row.requests);
    EXPECT_EQ(got.back().conn, got[0].conn) << "curl";
  }

  // A redirect body far larger than a new connection costs is not read: the
  // next hop takes a new connection at once.
  Client client;
  client.SetHttpKeepAlive(1);
  client.SetFollowRedirects(1);
  ASSERT_EQ(client.SetTimeout(20, 1), 0);
  ASSERT_EQ(client.Run(kHttpGet, Url("/huge-redirect")), 0) << client.GetLastErrorText();
  EXPECT_EQ(client.Body(), "got ");
  const std::vector<Received> got = Take();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_NE(got[1].conn, got[0].conn);
  REQUIRE_OR_SKIP(!curl.empty(), "curl is not installed");
}

// A Range request appended to LocalFile: a server that ignores the Range
// (200, the whole content) fails the request before a byte is written; one
// that honours it (206) appends the rest.
TEST_F(RequestRules, ResumingTakesOnlyAPartialAnswer) {
  const std::string content = [] {
    std::string all;
    for (int i = 0; i < 1000; ++i) all += static_cast<char>('0' + i % 10);
    return all;
  }();
  for (const char* path : {"/no-range", "/range"}) {
    SCOPED_TRACE(path);
    const fs::path file = dir_.path() / "resumed";
    testsupport::WriteFile(file, content.substr(0, 10));
    Client client;
    ASSERT_EQ(client.settings_.localFile.Set(file.string().c_str()), 0);
    client.settings_.append = 1;
    ASSERT_EQ(client.Range().Set("10-"), 0);
    const int result = client.Run(kHttpGet, Url(path));
    if (std::string(path) == "/range") {
      EXPECT_EQ(result, 0) << client.GetLastErrorText();
      EXPECT_EQ(testsupport::ReadFile(file), content);
    } else {
      EXPECT_EQ(result, kHttpStatusProtocolError);
      EXPECT_NE(std::string(client.GetLastErrorText()).find("does not support byte ranges"), std::string::npos)
          << client.GetLastErrorText();
      EXPECT_EQ(testsupport::ReadFile(file), content.substr(0, 10));
    }
    const std::vector<Received> got = Take();
    ASSERT_EQ(got.size(), 1u);
  }
}

// The answer to the request whose body was held back is not the caller's:
// only the answer to the request that carried the body reaches LocalFile.
TEST_F(RequestRules, HeldBackBodyAnswerReachesTheFileOnce) {
  const fs::path file = dir_.path() / "answer";
  testsupport::WriteFile(file, "old:");
  Client client;
  ASSERT_EQ(client.SetAuthScheme(kAuthDigest), 0);
  ASSERT_EQ(client.SetUser("user"), 0);
  ASSERT_EQ(client.SetPassword("p@ss"), 0);
  ASSERT_EQ(client.PostData().Set("data"), 0);
  ASSERT_EQ(client.settings_.localFile.Set(file.string().c_str()), 0);
  client.settings_.append = 1;
  ASSERT_EQ(client.Run(kHttpPost, Url("/ok")), 0) << client.GetLastErrorText();
  EXPECT_EQ(testsupport::ReadFile(file), "old:got data");
  EXPECT_EQ(Take().size(), 2u);
}

// A POST with a login, sent on by a 307 to another origin: that origin gets
// the POST once, with its body, never an empty one first, whether the first
// origin asked for the login or answered the body-less request at once (its
// body then goes there once more before the hop). Blocking and asynchronous.
TEST_F(RequestRules, APostAfterALoginGoesToAnotherOriginOnceWithItsBody) {
  struct Row {
    const char* name;
    int scheme;
    const char* path;
    std::vector<Expected> sent;
  };
  const Expected there("POST", "/ok", "data", "", "127.0.0.1:{other}");
  const Row rows[] = {
      {"Digest, logged in", kAuthDigest, "/digest-307",
       {{"POST", "/digest-307", ""}, {"POST", "/digest-307", "data", "Digest username=\"user\""}, there}},
      {"NTLM, logged in", kAuthNtlm, "/ntlm-307",
       {{"POST", "/ntlm-307", "", "NTLM TlRMTVNTUAAB"}, {"POST", "/ntlm-307", "data", "NTLM TlRMTVNTUAAD"}, there}},
      {"Digest, no challenge", kAuthDigest, "/307-other",
       {{"POST", "/307-other", ""}, {"POST", "/307-other", "data"}, there}},
      {"NTLM, no challenge", kAuthNtlm, "/307-other",
       {{"POST", "/307-other", "", "NTLM TlRMTVNTUAAB"}, {"POST", "/307-other", "data"}, there}},
  };
  for (const Row& row : rows) {
    for (const bool asynchronous : {false, true}) {
      SCOPED_TRACE(std::string(row.name) + (asynchronous ? ", asynchronous" : ", blocking"));
      Take();
      Client client;
      client.SetFollowRedirects(1);
      ASSERT_EQ(client.SetAuthScheme(row.scheme), 0);
      ASSERT_EQ(client.SetUser("user"), 0);
      ASSERT_EQ(client.SetPassword("p@ss"), 0);
      ASSERT_EQ(client.PostData().Set("data"), 0);
      if (asynchronous) {
        ASSERT_EQ(client.SetTimeout(static_cast<unsigned>(-10), 1), 0);
      }
      ASSERT_EQ(client.Run(kHttpPost, Url(row.path)), 0) << client.GetLastErrorText();
      for (int i = 0; i < 2000 && asynchronous && client.events.ends == 0 && client.events.errors.empty(); ++i) {
        static_cast<void>(client.DoEvents(10));
      }
      EXPECT_EQ(client.events.errors, std::vector<std::string>{});
      EXPECT_EQ(client.events.ends, 1);
      EXPECT_EQ(client.GetStatusCode(), 200);
      EXPECT_EQ(client.Body(), "got data");
      ExpectReceived(row.sent, "the component");
    }
  }
}

// An asynchronous request answers the challenge as its blocking twin does,
// so it holds the body back by the same rule.
TEST(RequestRulesAsync, TheBodyIsHeldBackAsInABlockingCall) {
  for (const int scheme : {kAuthDigest, kAuthNtlm}) {
    Client client;
    ASSERT_EQ(client.SetAuthScheme(scheme), 0);
    ASSERT_EQ(client.SetUser("user"), 0);
    ASSERT_EQ(client.SetPassword("p@ss"), 0);
    EXPECT_TRUE(client.IsBodyWithheld()) << scheme;
    ASSERT_EQ(client.SetTimeout(-1, 1), 0);
    EXPECT_TRUE(client.IsBodyWithheld()) << scheme;
  }
}

}  // namespace

// Over HTTP/2 as over HTTP/1.1: nghttpd echoes a POST body and starts no
// handshake, so the body held back for Digest goes in a second request,
// whose echo is what the caller gets.
TEST(RequestRulesHttp2, HeldBackBodyIsSent) {
  testsupport::TempFolder dir("request-rules-h2");
  fs::create_directories(dir.path() / "www");
  testsupport::WriteFile(dir.path() / "www" / "echo", "file\n");
  bool made = false;
  testsupport::RunCommand("cd '" + dir.path().string() +
                              "' && openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout "
                              "srv.key -out srv.crt -days 2 -subj /CN=localhost 2>&1",
                          made);
  testsupport::PeerProcess server;
  REQUIRE_OR_SKIP(made && !testsupport::FindProgram("nghttpd").empty() &&
                      server.Start({"nghttpd", "-a", "127.0.0.1", "-d", (dir.path() / "www").string(),
                                    "--echo-upload", "{port}", (dir.path() / "srv.key").string(),
                                    (dir.path() / "srv.crt").string()}),
                  "nghttpd (nghttp2-server) or openssl is not installed");
  Client client;
  authpeer::AcceptingEvents events;
  client.SetEventSink(static_cast<ComponentHandle*>(&events));
  ASSERT_EQ(client.settings_.httpVersion.Set("2.0"), 0);
  ASSERT_EQ(client.SetAuthScheme(kAuthDigest), 0);
  ASSERT_EQ(client.SetUser("user"), 0);
  ASSERT_EQ(client.SetPassword("p@ss"), 0);
  ASSERT_EQ(client.PostData().Set("data"), 0);
  ASSERT_EQ(client.Run(kHttpPost, "https://localhost:" + std::to_string(server.port()) + "/echo"), 0)
      << client.GetLastErrorText();
  EXPECT_EQ(client.Body(), "data");
  EXPECT_EQ(events.statuses, (std::vector<int>{200, 200}));
}

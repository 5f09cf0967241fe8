// Proxy credentials against proxies that check them on their own: squid with
// its NTLM (ntlm_fake_auth), Basic and Digest helpers, forwarding http
// requests in the absolute form and tunnelling https, tinyproxy with Basic,
// and apache2 with Digest, which checks the uri a CONNECT authorizes. Every
// exchange logs at level 3, and no line may carry a credential.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "AuthPeerSupport.h"
#include "PeerProcess.h"
#include "ProxyTestSupport.h"
#include "TestFiles.h"
#include "TestPki.h"
#include "TestSupport.h"
#include <tornell/http/base/HttpStatus.h>

using namespace tornell;
using authpeer::LoggingClient;
namespace fs = std::filesystem;

namespace {

constexpr int kStatusProxyAuthFailed = 157;
// Six characters, so the masked log line shows six x; a word no peer's page
// holds.
constexpr char kPassword[] = "s3cr3t";
const std::vector<std::string> kSecrets = {"s3cr3t", "dXNlcjpzM2NyM3Q=", "TlRET01cbmluYTpzM2NyM3Q="};

bool HaveSquid() {
  return !testsupport::FindProgram("squid").empty() && access("/usr/lib/squid/ntlm_fake_auth", X_OK) == 0 &&
         !testsupport::FindProgram("htpasswd").empty();
}

// squid answers an unauthenticated request with NTLM, Basic and Digest
// challenges; user "user" with the password above passes Basic and Digest,
// NTLM takes any password.
bool StartSquid(proxytest::Squid& squid) {
  const std::string basic = squid.Path("basic.passwd");
  if (std::system(("htpasswd -bc " + basic + " user " + kPassword + " >/dev/null 2>&1").c_str()) != 0) return false;
  proxytest::WriteFile(squid.Path("digest.passwd"), std::string("user:") + kPassword + "\n");
  return squid.Start("auth_param ntlm program /usr/lib/squid/ntlm_fake_auth\nauth_param ntlm children 1 startup=1\n"
                     "auth_param basic program /usr/lib/squid/basic_ncsa_auth " + basic +
                     "\nauth_param basic children 1 startup=1\nauth_param basic realm squid-basic\n"
                     "auth_param digest program /usr/lib/squid/digest_file_auth " + squid.Path("digest.passwd") +
                     "\nauth_param digest children 1 startup=1\nauth_param digest realm squid-digest\n");
}

std::string AccessLineWith(const std::string& access, const std::string& text) {
  const size_t at = access.find(text);
  if (at == std::string::npos) return "";
  const size_t begin = access.rfind('\n', at);
  const size_t end = access.find('\n', at);
  return access.substr(begin == std::string::npos ? 0 : begin + 1, end == std::string::npos ? end : end - begin - 1);
}

void UseProxy(LoggingClient& client, int port, int scheme, const char* user, const char* password) {
  client.SetLogLevel(3);
  ASSERT_EQ(client.settings_.proxyServer.Set("127.0.0.1"), 0);
  client.settings_.proxyPort = port;
  ASSERT_EQ(client.SetProxyAuthScheme(scheme), 0);
  ASSERT_EQ(client.SetProxyUser(user), 0);
  ASSERT_EQ(client.SetProxyPassword(password), 0);
}

std::string Announcement(int port, const char* scheme, const char* user) {
  return "2 Info Authenticating to Proxy: Server '127.0.0.1' on port " + std::to_string(port) + " with AuthScheme " +
         scheme + ". User:'" + user + "', Password:'xxxxxx'";
}

class SquidAuth : public ::testing::Test {
 protected:
  void SetUp() override {
    REQUIRE_OR_SKIP(HaveSquid(), "squid with its authentication helpers is not installed");
    testsupport::WriteFile(www_.path() / "page.txt", testsupport::Pattern(20000, 7));
    ASSERT_TRUE(origin_.Start({"/usr/bin/python3", "-m", "http.server", "{port}", "--bind", "127.0.0.1",
                               "--directory", www_.path().string()}));
    ASSERT_TRUE(StartSquid(squid_));
  }
  std::string Page() const { return "http://127.0.0.1:" + std::to_string(origin_.port()) + "/page.txt"; }

  testsupport::TempFolder www_{"proxy-auth-www"};
  testsupport::PeerProcess origin_;
  proxytest::Squid squid_;
};

TEST_F(SquidAuth, ForwardedRequests) {
  struct Case {
    int scheme;
    const char* user;
    const char* password;
    int result;
    std::vector<int> statuses;
    const char* announced;  // scheme named in the retry's log line, or null
  };
  const Case cases[] = {
      {kAuthBasic, "user", kPassword, 0, {200}, nullptr},
      {kAuthBasic, "user", "wrong!", kHttpStatusProtocolError, {407}, nullptr},
      {kAuthDigest, "user", kPassword, 0, {407, 200}, "Digest"},
      {kAuthDigest, "user", "wrong!", kStatusProxyAuthFailed, {407, 407}, "Digest"},
      {kAuthNtlm, "NTDOM\\nina", kPassword, 0, {407, 200}, "NTLM"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.scheme) + " " + c.password);
    LoggingClient client;
    UseProxy(client, squid_.peer.port(), c.scheme, c.user, c.password);
    const int result = client.Run(kHttpGet, Page());
    EXPECT_EQ(result, c.result) << client.GetLastErrorText();
    EXPECT_EQ(client.events.statuses, c.statuses);
    if (result == 0) {
      EXPECT_TRUE(client.Body() == testsupport::Pattern(20000, 7));
    } else {
      EXPECT_STREQ(client.GetLastErrorText(), "Proxy error: HTTP protocol error. 407 Proxy Authentication Required.");
    }
    if (c.announced != nullptr) {
      EXPECT_TRUE(client.Logged(Announcement(squid_.peer.port(), c.announced, c.user)));
    }
    authpeer::ExpectNoCredentials(client.lines, kSecrets);
  }
  // squid forwarded each good request under the user it authenticated (its
  // NTLM helper mangles the name around the user's own letters).
  const std::string access = squid_.WaitForAccessLine("TCP_MISS/200 ", 3);
  EXPECT_EQ(proxytest::Occurrences(access, "TCP_MISS/200 "), 3u) << access;
  EXPECT_NE(AccessLineWith(access, "GET " + Page() + " user ").find("TCP_MISS/200"), std::string::npos) << access;
  EXPECT_NE(AccessLineWith(access, "nina").find("GET " + Page()), std::string::npos) << access;
}

// NTLM keeps the connection to squid: each request on it runs its own
// handshake, and every one gets through.
TEST_F(SquidAuth, NtlmRequestsOnOneKeptConnection) {
  LoggingClient client;
  UseProxy(client, squid_.peer.port(), kAuthNtlm, "NTDOM\\nina", kPassword);
  EXPECT_EQ(client.GetHttpKeepAlive(), 1);
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    client.events.statuses.clear();
    ASSERT_EQ(client.Run(kHttpGet, Page()), 0) << client.GetLastErrorText();
    EXPECT_TRUE(client.Body() == testsupport::Pattern(20000, 7));
    EXPECT_EQ(client.events.statuses.back(), 200);
  }
  authpeer::ExpectNoCredentials(client.lines, kSecrets);
}

// https through squid: the CONNECT leg carries the proxy credentials, the
// request inside the tunnel none.
TEST_F(SquidAuth, TunnelledHttps) {
  testsupport::PeerProcess server;
  REQUIRE_OR_SKIP(testsupport::StartOpensslServer(server, {"-www"}), "openssl is not installed");
  struct Case {
    int scheme;
    const char* user;
  };
  for (const Case& c : {Case{kAuthNtlm, "NTDOM\\nina"}, Case{kAuthBasic, "user"}, Case{kAuthDigest, "user"}}) {
    SCOPED_TRACE(c.scheme);
    LoggingClient client;
    authpeer::AcceptingEvents events;
    client.SetEventSink(static_cast<ComponentHandle*>(&events));
    UseProxy(client, squid_.peer.port(), c.scheme, c.user, kPassword);
    ASSERT_EQ(client.Run(kHttpGet, "https://127.0.0.1:" + std::to_string(server.port()) + "/"), 0)
        << client.GetLastErrorText();
    EXPECT_EQ(events.statuses, std::vector<int>{200});
    EXPECT_NE(client.Body().find("s_server"), std::string::npos) << client.Body();
    authpeer::ExpectNoCredentials(client.lines, kSecrets);
    static_cast<void>(client.Close());
  }
  const std::string tunnel = "CONNECT 127.0.0.1:" + std::to_string(server.port());
  std::string access = squid_.WaitForAccessLine(tunnel + " user ", 2);
  access = squid_.WaitForAccessLine("nina");
  EXPECT_NE(AccessLineWith(access, "nina").find(tunnel), std::string::npos) << access;
  EXPECT_EQ(proxytest::Occurrences(access, tunnel + " user "), 2u) << access;
}

// A wrong password for the CONNECT leg ends the request with squid's refusal,
// not with its error page read as TLS; the component is ready again at once.
TEST_F(SquidAuth, TunnelledHttpsRefusedLogin) {
  testsupport::PeerProcess server;
  REQUIRE_OR_SKIP(testsupport::StartOpensslServer(server, {"-www"}), "openssl is not installed");
  struct Case {
    int scheme;
    const char* text;
  };
  for (const Case& c : {Case{kAuthBasic, "Firewall error. HTTP/1.1 407 Proxy Authentication Required."},
                        Case{kAuthDigest, "Firewall error after digest authentication. Expected a status code "
                                          "beginning with 2 but got: 407 Proxy Authentication Required"}}) {
    SCOPED_TRACE(c.scheme);
    LoggingClient client;
    authpeer::AcceptingEvents events;
    client.SetEventSink(static_cast<ComponentHandle*>(&events));
    UseProxy(client, squid_.peer.port(), c.scheme, "user", "wrong!");
    const std::string url = "https://127.0.0.1:" + std::to_string(server.port()) + "/";
    EXPECT_EQ(client.Run(kHttpGet, url), 118);
    EXPECT_STREQ(client.GetLastErrorText(), c.text);
    EXPECT_EQ(client.GetSocketHandle(), -1);
    ASSERT_EQ(client.SetProxyPassword(kPassword), 0);
    ASSERT_EQ(client.Run(kHttpGet, url), 0) << client.GetLastErrorText();
    EXPECT_NE(client.Body().find("s_server"), std::string::npos) << client.Body();
    static_cast<void>(client.Close());
  }
}

class Tinyproxy : public ::testing::Test {
 protected:
  void SetUp() override {
    REQUIRE_OR_SKIP(!testsupport::FindProgram("tinyproxy").empty(), "tinyproxy is not installed");
    REQUIRE_OR_SKIP(!testsupport::FindProgram("setpriv").empty(), "setpriv is not installed");
    testsupport::WriteFile(www_.path() / "page.txt", testsupport::Pattern(20000, 8));
    ASSERT_TRUE(origin_.Start({"/usr/bin/python3", "-m", "http.server", "{port}", "--bind", "127.0.0.1",
                               "--directory", www_.path().string()}));
    // tinyproxy runs as nobody and writes its pid and log here.
    const std::string d = dir_.path().string();
    ASSERT_EQ(chmod(d.c_str(), 0777), 0);
    const int port = testsupport::FreePort();
    testsupport::WriteFile(dir_.path() / "tp.conf", "Port " + std::to_string(port) +
                                                        "\nListen 127.0.0.1\nTimeout 30\nPidFile \"" + d +
                                                        "/tp.pid\"\nLogFile \"" + d +
                                                        "/tp.log\"\nAllow 127.0.0.1\nBasicAuth user " + kPassword + "\n");
    ASSERT_TRUE(proxy_.Start({"setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups", "tinyproxy", "-d",
                              "-c", d + "/tp.conf"}, port));
  }
  std::string Page() const { return "http://127.0.0.1:" + std::to_string(origin_.port()) + "/page.txt"; }

  testsupport::TempFolder www_{"tinyproxy-www"};
  testsupport::TempFolder dir_{"tinyproxy"};
  testsupport::PeerProcess origin_;
  testsupport::PeerProcess proxy_;
};

TEST_F(Tinyproxy, BasicCredentials) {
  struct Case {
    const char* password;
    int result;
    const char* error;
  };
  const Case cases[] = {
      {kPassword, 0, ""},
      // tinyproxy answers a wrong password with 401, not 407.
      {"wrong!", kHttpStatusProtocolError, "HTTP protocol error. 401 Unauthorized."},
      {"", kHttpStatusProtocolError, "Proxy error: HTTP protocol error. 407 Proxy Authentication Required."},
  };
  for (int level = 1; level <= 3; ++level) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::to_string(level) + " " + c.password);
      LoggingClient client;
      UseProxy(client, proxy_.port(), kAuthBasic, c.password[0] == '\0' ? "" : "user", c.password);
      client.SetLogLevel(level);
      EXPECT_EQ(client.Run(kHttpGet, Page()), c.result) << client.GetLastErrorText();
      if (c.result == 0) {
        EXPECT_TRUE(client.Body() == testsupport::Pattern(20000, 8));
      } else {
        EXPECT_STREQ(client.GetLastErrorText(), c.error);
      }
      if (std::string(c.password) == kPassword) {
        const std::string sending = "1 Info Sending Request: GET (HTTP 1.1) to " + Page() + " via proxy server '127.0.0.1:" +
                                    std::to_string(proxy_.port()) + "' with credentials 'user\\xxxxxx' (Basic)";
        EXPECT_TRUE(client.Logged(sending)) << (client.lines.empty() ? "" : client.lines.front());
      }
      authpeer::ExpectNoCredentials(client.lines, kSecrets);
    }
  }
}

}  // namespace

namespace {

// A refused proxy login ends the request with 118 and the proxy's own status,
// whichever leg refused, through the proxy settings or the Firewall ones; the
// refusal's error page reaches neither TLS nor the response parser.
TEST(ScriptedProxyRefusal, EndsWithTheProxysStatus) {
  const char* after = "Expected a status code beginning with 2 but got: 407 Proxy Authentication Required";
  struct Case {
    const char* mode;
    int scheme;          // through ProxyServer, or -1 for the Firewall settings
    int firewallType;    // with the Firewall settings
    const char* user;
    std::string text;
  };
  const Case cases[] = {
      {"basic-407", kAuthBasic, 0, "alice", "Firewall error. HTTP/1.1 407 Proxy Authentication Required."},
      {"leg-digest-lf", kAuthDigest, 0, "alice", std::string("Firewall error after digest authentication. ") + after},
      {"leg-ntlm-lf", kAuthNtlm, 0, "CORP\\alice", std::string("Firewall error after NTLM authentication. ") + after},
      {"leg-negotiate-lf", kAuthNegotiate, 0, "CORP\\alice",
       std::string("Firewall error after NTLM authentication. ") + after},
      {"leg-digest-first403", kAuthDigest, 0, "alice",
       "Firewall error while attempting digest authentication. Expected 401 or 407 but got: 403 Forbidden"},
      {"leg-ntlm-first403", kAuthNtlm, 0, "CORP\\alice",
       "Firewall error while attempting NTLM authentication. Expected 401 or 407 but got: 403 Forbidden"},
      {"leg-digest-lf", -1, kFirewallTunnelDigest, "alice",
       std::string("Firewall error after digest authentication. ") + after},
      {"basic-407", -1, kFirewallTunnel, "alice", "Firewall error. HTTP/1.1 407 Proxy Authentication Required."},
  };
  for (const Case& c : cases) {
    for (const char* scheme : {"https", "http"}) {
      SCOPED_TRACE(std::string(c.mode) + " " + std::to_string(c.scheme) + " " + scheme);
      // A plain URL goes through the proxy's tunnel only with the Firewall
      // settings; through ProxyServer it is forwarded, not tunnelled.
      if (std::string(scheme) == "http" && c.scheme != -1) continue;
      proxytest::Scripted proxy;
      REQUIRE_OR_SKIP(proxy.Start(c.mode), "/usr/bin/python3 is not available");
      http1test::Client client;
      authpeer::AcceptingEvents events;
      client.SetEventSink(static_cast<ComponentHandle*>(&events));
      if (c.scheme >= 0) {
        ASSERT_EQ(client.settings_.proxyServer.Set("127.0.0.1"), 0);
        client.settings_.proxyPort = proxy.peer.port();
        ASSERT_EQ(client.SetProxyAuthScheme(c.scheme), 0);
        ASSERT_EQ(client.SetProxyUser(c.user), 0);
        ASSERT_EQ(client.SetProxyPassword("wrong"), 0);
      } else {
        ASSERT_EQ(client.SetFirewallType(c.firewallType), 0);
        ASSERT_EQ(client.SetFirewallHost("127.0.0.1"), 0);
        ASSERT_EQ(client.SetFirewallPort(proxy.peer.port()), 0);
        ASSERT_EQ(client.SetFirewallUser(c.user), 0);
        ASSERT_EQ(client.SetFirewallPassword("wrong"), 0);
      }
      // Nothing listens behind the proxy: only the proxy can answer.
      const std::string url = std::string(scheme) + "://127.0.0.1:" + std::to_string(testsupport::FreePort()) + "/";
      EXPECT_EQ(client.Run(kHttpGet, url), 118);
      EXPECT_EQ(client.GetLastErrorText(), c.text);
      EXPECT_EQ(client.GetSocketHandle(), -1);
      EXPECT_TRUE(events.statuses.empty());
      EXPECT_EQ(client.Body(), "");
      for (const std::string& error : events.errors) EXPECT_EQ(error.rfind("118 ", 0), 0u) << error;
    }
  }
}

}  // namespace

namespace {

// The Digest uri of a CONNECT is the request-target the CONNECT line carries,
// host:port, not the path of the URL tunnelled through it; the scripted proxy
// checks it and the response hash over it, as mod_auth_digest does.
TEST(ScriptedProxyDigest, UriIsTheConnectTarget) {
  for (const int scheme : {static_cast<int>(kAuthDigest), -1}) {
    SCOPED_TRACE(scheme);
    proxytest::Scripted proxy;
    REQUIRE_OR_SKIP(proxy.Start("leg-digest-lf"), "/usr/bin/python3 is not available");
    http1test::Client client;
    authpeer::AcceptingEvents events;
    client.SetEventSink(static_cast<ComponentHandle*>(&events));
    if (scheme >= 0) {
      ASSERT_EQ(client.settings_.proxyServer.Set("127.0.0.1"), 0);
      client.settings_.proxyPort = proxy.peer.port();
      ASSERT_EQ(client.SetProxyAuthScheme(scheme), 0);
      ASSERT_EQ(client.SetProxyUser("alice"), 0);
      ASSERT_EQ(client.SetProxyPassword("s3cret"), 0);
    } else {
      ASSERT_EQ(client.SetFirewallType(kFirewallTunnelDigest), 0);
      ASSERT_EQ(client.SetFirewallHost("127.0.0.1"), 0);
      ASSERT_EQ(client.SetFirewallPort(proxy.peer.port()), 0);
      ASSERT_EQ(client.SetFirewallUser("alice"), 0);
      ASSERT_EQ(client.SetFirewallPassword("s3cret"), 0);
    }
    // The proxy echoes the tunnel's bytes: the TLS handshake behind it fails,
    // which is beside the point here.
    const std::string url = "https://127.0.0.1:" + std::to_string(testsupport::FreePort()) + "/some/path?q=1";
    static_cast<void>(client.Run(kHttpGet, url));
    EXPECT_EQ(proxy.Verdicts(), "ok\n");
  }
}

// apache2 as a forward proxy with mod_auth_digest: it refuses a CONNECT whose
// Digest uri is not the CONNECT line's host:port with 400 Bad Request.
class ApacheProxyDigest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string modules = "/usr/lib/apache2/modules/";
    REQUIRE_OR_SKIP(fs::exists("/usr/sbin/apache2") && fs::exists(modules + "mod_auth_digest.so") &&
                        fs::exists(modules + "mod_proxy_connect.so"),
                    "apache2 with mod_proxy_connect and mod_auth_digest is not installed");
    REQUIRE_OR_SKIP(testsupport::StartOpensslServer(server_, {"-www"}), "openssl is not installed");
    testsupport::WriteFile(www_.path() / "page.txt", testsupport::Pattern(3000, 9));
    ASSERT_TRUE(origin_.Start({"/usr/bin/python3", "-m", "http.server", "{port}", "--bind", "127.0.0.1",
                               "--directory", www_.path().string()}));
    const std::string d = dir_.path().string();
    // apache2 serves as www-data, which reads the user file from here.
    ASSERT_EQ(chmod(d.c_str(), 0755), 0);
    // HA1 of alice:script:s3cret, from hashlib.
    testsupport::WriteFile(dir_.path() / "users", "alice:script:355d786b34d5b4411f260906764f93d7\n");
  }

  // apache2 closes an HTTP/1.0 CONNECT connection after its 407 unless the
  // request carries "Connection: Keep-Alive" (the legs send the
  // Proxy-Connection line); keepAlive adds that line, so the answer may go on
  // the same connection.
  void StartApache(bool keepAlive) {
    const std::string modules = "/usr/lib/apache2/modules/";
    const std::string d = dir_.path().string();
    const int port = testsupport::FreePort();
    std::string conf = "User www-data\nGroup www-data\nServerRoot " + d + "\nPidFile " + d +
                       "/httpd.pid\nDefaultRuntimeDir " + d + "\nErrorLog " + d + "/error.log\nListen 127.0.0.1:" +
                       std::to_string(port) + "\nServerName 127.0.0.1\n";
    for (const char* module : {"mpm_event", "authz_core", "authz_user", "authn_core", "authn_file", "auth_digest",
                               "proxy", "proxy_connect", "proxy_http", "headers"}) {
      conf += std::string("LoadModule ") + module + "_module " + modules + "mod_" + module + ".so\n";
    }
    if (keepAlive) conf += "RequestHeader set Connection Keep-Alive early\n";
    conf += "ProxyRequests On\nAllowCONNECT 1-65535\n<Proxy \"*\">\nAuthType Digest\nAuthName script\n"
            "AuthDigestProvider file\nAuthUserFile " + d + "/users\nRequire valid-user\n</Proxy>\n";
    testsupport::WriteFile(dir_.path() / "httpd.conf", conf);
    ASSERT_TRUE(apache_.Start({"/usr/sbin/apache2", "-X", "-f", d + "/httpd.conf"}, port, d + "/apache.out"));
  }
  std::string ErrorLog() const { return proxytest::ReadFile(dir_.path() / "error.log"); }

  testsupport::TempFolder dir_{"apache-proxy"};
  testsupport::TempFolder www_{"apache-proxy-www"};
  testsupport::PeerProcess server_;
  testsupport::PeerProcess origin_;
  testsupport::PeerProcess apache_;
};

// apache2 closes after each 407 here: the answer goes on a new connection.
TEST_F(ApacheProxyDigest, TunnelsAndForwards) {
  ASSERT_NO_FATAL_FAILURE(StartApache(false));
  struct Case {
    const char* url;  // "https": s_server through a tunnel; "http": the origin, forwarded
    int scheme;       // through ProxyServer, or -1 for the Firewall settings
    const char* password;
    int result;
    const char* error;
  };
  const Case cases[] = {
      {"https", kAuthDigest, "s3cret", 0, ""},
      {"https", -1, "s3cret", 0, ""},
      {"http", kAuthDigest, "s3cret", 0, ""},
      {"https", kAuthDigest, "wrong", 118,
       "Firewall error after digest authentication. Expected a status code beginning with 2 but got: 407 Proxy "
       "Authentication Required"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.url) + " " + std::to_string(c.scheme) + " " + c.password);
    http1test::Client client;
    authpeer::AcceptingEvents events;
    client.SetEventSink(static_cast<ComponentHandle*>(&events));
    if (c.scheme >= 0) {
      ASSERT_EQ(client.settings_.proxyServer.Set("127.0.0.1"), 0);
      client.settings_.proxyPort = apache_.port();
      ASSERT_EQ(client.SetProxyAuthScheme(c.scheme), 0);
      ASSERT_EQ(client.SetProxyUser("alice"), 0);
      ASSERT_EQ(client.SetProxyPassword(c.password), 0);
    } else {
      ASSERT_EQ(client.SetFirewallType(kFirewallTunnelDigest), 0);
      ASSERT_EQ(client.SetFirewallHost("127.0.0.1"), 0);
      ASSERT_EQ(client.SetFirewallPort(apache_.port()), 0);
      ASSERT_EQ(client.SetFirewallUser("alice"), 0);
      ASSERT_EQ(client.SetFirewallPassword(c.password), 0);
    }
    const bool https = std::string(c.url) == "https";
    const std::string url = https ? "https://127.0.0.1:" + std::to_string(server_.port()) + "/a/path?q=1"
                                  : "http://127.0.0.1:" + std::to_string(origin_.port()) + "/page.txt";
    EXPECT_EQ(client.Run(kHttpGet, url), c.result) << client.GetLastErrorText() << "\n" << ErrorLog();
    EXPECT_STREQ(client.GetLastErrorText(), c.error);
    if (c.result == 0 && https) {
      EXPECT_NE(client.Body().find("s_server"), std::string::npos) << client.Body();
    } else if (c.result == 0) {
      EXPECT_TRUE(client.Body() == testsupport::Pattern(3000, 9));
    }
    static_cast<void>(client.Close());
  }
  EXPECT_EQ(ErrorLog().find("uri mismatch"), std::string::npos) << ErrorLog();
}

// With the connection kept after the 407 the answer goes on it.
TEST_F(ApacheProxyDigest, AnswersOnTheKeptConnection) {
  ASSERT_NO_FATAL_FAILURE(StartApache(true));
  http1test::Client client;
  authpeer::AcceptingEvents events;
  client.SetEventSink(static_cast<ComponentHandle*>(&events));
  ASSERT_EQ(client.settings_.proxyServer.Set("127.0.0.1"), 0);
  client.settings_.proxyPort = apache_.port();
  ASSERT_EQ(client.SetProxyAuthScheme(kAuthDigest), 0);
  ASSERT_EQ(client.SetProxyUser("alice"), 0);
  ASSERT_EQ(client.SetProxyPassword("s3cret"), 0);
  const std::string url = "https://127.0.0.1:" + std::to_string(server_.port()) + "/";
  EXPECT_EQ(client.Run(kHttpGet, url), 0) << client.GetLastErrorText() << "\n" << ErrorLog();
  EXPECT_NE(client.Body().find("s_server"), std::string::npos) << client.Body();
  static_cast<void>(client.Close());
}

}  // namespace

namespace {

// The events that tell how a request ended, in order: "Connected 118",
// "Disconnected", "EndTransfer 1", "Error 118 <text>".
class EndEvents : public authpeer::AcceptingEvents {
 public:
  int FireConnected(int& code, const char*&) override { return Note("Connected " + std::to_string(code)); }
  int FireDisconnected(int&, const char*&) override { return Note("Disconnected"); }
  int FireEndTransfer(int& direction) override { return Note("EndTransfer " + std::to_string(direction)); }
  int FireError(int& code, const char*& text) override {
    return Note("Error " + std::to_string(code) + " " + text);
  }
  bool Ended() const {
    for (const std::string& e : trail) {
      if (e.rfind("Error ", 0) == 0 || e == "EndTransfer 1") return true;
    }
    return false;
  }
  std::vector<std::string> trail;

 private:
  int Note(const std::string& event) {
    trail.push_back(event);
    return 0;
  }
};

// squid and microsocks, each asking for a login: squid through ProxyServer
// (an https URL, tunnelled) and through the Firewall settings, microsocks
// through the Firewall settings.
class RefusedTunnel : public ::testing::Test {
 protected:
  void SetUp() override {
    REQUIRE_OR_SKIP(HaveSquid(), "squid with its authentication helpers is not installed");
    REQUIRE_OR_SKIP(socks_.Start({"microsocks", "-i", "127.0.0.1", "-p", "{port}", "-u", "user", "-P", kPassword}),
                    "microsocks is not installed");
    testsupport::WriteFile(www_.path() / "page.txt", testsupport::Pattern(5000, 3));
    ASSERT_TRUE(origin_.Start({"/usr/bin/python3", "-m", "http.server", "{port}", "--bind", "127.0.0.1",
                               "--directory", www_.path().string()}));
    ASSERT_TRUE(StartSquid(squid_));
  }
  std::string Page() const { return "http://127.0.0.1:" + std::to_string(origin_.port()) + "/page.txt"; }

  testsupport::TempFolder www_{"refused-tunnel-www"};
  testsupport::PeerProcess origin_;
  testsupport::PeerProcess socks_;
  proxytest::Squid squid_;
};

// A refused tunnel fails the blocking call that connects: the call returns
// 118 with the refusal's text and raises neither an Error event (that
// reports an end outside a method call) nor an EndTransfer (no body came).
// The asynchronous request ends with the same code and text in its one
// Error event.
TEST_F(RefusedTunnel, TheBlockingCallReturnsTheRefusal) {
  const std::string squidText = "Firewall error. HTTP/1.1 407 Proxy Authentication Required.";
  struct Case {
    const char* name;
    int firewallType;  // 0: squid as ProxyServer
    const char* user;
    const char* password;
    std::string text;  // empty: the tunnel is up
  };
  const Case cases[] = {
      {"squid, no login", 0, "", "", squidText},
      {"squid, wrong password", 0, "user", "wrong!", squidText},
      {"squid CONNECT, wrong password", kFirewallTunnel, "user", "wrong!", squidText},
      {"socks5, wrong password", kFirewallSocks5, "user", "wrong!", "firewall authentication failed: 2"},
      {"socks5, no login", kFirewallSocks5, "", "", "no acceptable firewall authentication methods"},
      {"socks5, right login", kFirewallSocks5, "user", kPassword, ""},
  };
  for (const Case& c : cases) {
    for (const bool async : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (async ? ", asynchronous" : ", blocking"));
      http1test::Client client;
      EndEvents events;
      client.SetEventSink(static_cast<ComponentHandle*>(&events));
      std::string url = Page();
      if (c.firewallType == 0) {
        ASSERT_EQ(client.settings_.proxyServer.Set("127.0.0.1"), 0);
        client.settings_.proxyPort = squid_.peer.port();
        ASSERT_EQ(client.SetProxyUser(c.user), 0);
        ASSERT_EQ(client.SetProxyPassword(c.password), 0);
        // squid refuses before it connects: nothing need listen there.
        url = "https://127.0.0.1:" + std::to_string(testsupport::FreePort()) + "/";
      } else {
        ASSERT_EQ(client.SetFirewallType(c.firewallType), 0);
        ASSERT_EQ(client.SetFirewallHost("127.0.0.1"), 0);
        ASSERT_EQ(client.SetFirewallPort(c.firewallType == kFirewallTunnel ? squid_.peer.port() : socks_.port()), 0);
        ASSERT_EQ(client.SetFirewallUser(c.user), 0);
        ASSERT_EQ(client.SetFirewallPassword(c.password), 0);
      }
      if (async) {
        ASSERT_EQ(client.SetTimeout(static_cast<unsigned>(-10), 1), 0);
      }
      const int result = client.Run(kHttpGet, url);
      if (async) {
        EXPECT_EQ(result, 0);
        for (int i = 0; i < 1000 && !events.Ended(); ++i) static_cast<void>(client.DoEvents(10));
      }
      std::vector<std::string> ends;
      if (c.text.empty()) {
        EXPECT_EQ(result, 0) << client.GetLastErrorText();
        EXPECT_TRUE(client.Body() == testsupport::Pattern(5000, 3));
        ends = {"Connected 0", "EndTransfer 1"};
      } else if (async) {
        ends = {"Connected 118", "Disconnected", "Error 118 " + c.text};
      } else {
        EXPECT_EQ(result, kStatusProxyFailed);
        EXPECT_EQ(client.GetLastErrorText(), c.text);
        ends = {"Connected 118", "Disconnected"};
      }
      EXPECT_EQ(events.trail, ends);
      EXPECT_EQ(client.GetSocketHandle(), -1);
    }
  }
}

}  // namespace

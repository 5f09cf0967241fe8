// A redirect followed through the proxy of the Firewall settings: SOCKS4
// (dante), SOCKS5 (microsocks) and CONNECT (tinyproxy), each with and without
// a login, and CONNECT with a Digest login (squid); http to http and https to
// https, to the same origin and to another, blocking (a positive Timeout) and
// asynchronously (a negative one, on the tests' poll host). Each origin names itself in its bodies, so the answer
// tells which one the last hop reached.
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>

#include <string>
#include <vector>

#include "HttpHost.h"
#include "HttpOnLoop.h"
#include "PeerProcess.h"
#include "ProxyPeers.h"
#include "TestFiles.h"
#include "TestPki.h"
#include "TestSupport.h"

using testsupport::HttpOnLoop;
using testsupport::Int;
using testsupport::PeerProcess;
using testsupport::PollHost;
using testsupport::ScratchDir;
using testsupport::StartDante;
using testsupport::StartSquidDigest;
using testsupport::StartTinyproxy;

namespace proxyredirect {

constexpr int kSocks4 = 2;
constexpr int kSocks5 = 3;
constexpr int kConnect = 1;
constexpr int kConnectDigest = 6;
constexpr char kPassword[] = "s3cr3t";

struct Proxy {
  const char* name;
  int type;
  int port;
  const char* user;
  const char* password;
};

struct Outcome {
  int code = -1;
  std::string text;
  std::string status;
  std::string body;
  int redirects = 0;
};

Outcome Fetch(const std::string& url, const Proxy& proxy, bool keepAlive, bool asynchronous) {
  PollHost loop;
  HttpOnLoop http(loop, asynchronous ? -20 : 20);
  const char* answer = nullptr;
  EXPECT_EQ(HttpHostConfig(http.handle, keepAlive ? "KeepAlive=True" : "KeepAlive=False", &answer), 0);
  Tornell_HTTP_Set(http.handle, TORNELL_HTTP_PROP_FOLLOW_REDIRECTS, 0, Int(1), 0);
  Tornell_HTTP_Set(http.handle, TORNELL_HTTP_PROP_FIREWALL_TYPE, 0, Int(proxy.type), 0);
  Tornell_HTTP_Set(http.handle, TORNELL_HTTP_PROP_FIREWALL_HOST, 0, "127.0.0.1", 0);
  Tornell_HTTP_Set(http.handle, TORNELL_HTTP_PROP_FIREWALL_PORT, 0, Int(proxy.port), 0);
  Tornell_HTTP_Set(http.handle, TORNELL_HTTP_PROP_FIREWALL_USER, 0, proxy.user, 0);
  Tornell_HTTP_Set(http.handle, TORNELL_HTTP_PROP_FIREWALL_PASSWORD, 0, proxy.password, 0);
  http.onEvent = [](testsupport::LoopComponent&, int id, void** argv) {
    // The test PKI's certificate, which no trusted root signs.
    if (id == TORNELL_HTTP_EVENT_SSL_SERVER_AUTHENTICATION) argv[4] = Int(1);
  };
  Outcome out;
  out.code = http.Get(url);
  if (out.code != 0) out.text = Tornell_HTTP_GetLastError(http.handle);
  if (asynchronous && out.code == 0) {
    EXPECT_TRUE(loop.Run([&] { return http.Ends() > 0; }, 20000)) << url;
    const testsupport::LoopEvent* error = http.Find(TORNELL_HTTP_EVENT_ERROR);
    if (error != nullptr) {
      out.code = static_cast<int>(error->code);
      out.text = error->text;
    }
  }
  const char* status = static_cast<const char*>(Tornell_HTTP_Get(http.handle, TORNELL_HTTP_PROP_STATUS_LINE, 0, nullptr));
  out.status = status != nullptr ? status : "";
  out.body = http.Kept();
  out.redirects = http.Count(TORNELL_HTTP_EVENT_REDIRECT);
  return out;
}

bool StartOrigin(PeerProcess& peer, const char* name, bool tls) {
  return testsupport::StartScriptPeer(peer, "redirect_origin.py", {name}, tls);
}

// The redirect's next hop opens a new tunnel when the origin changes (the
// connection to the proxy goes with the old one) or the connection is not
// kept, and goes on in the same tunnel otherwise; either way it ends at the
// origin named in the Location, as curl follows it, and the asynchronous
// request ends as the blocking one does. The body tells the origin and the
// request's place on its connection.
TEST(HttpProxyRedirect, FollowsTheRedirectThroughTheTunnel) {
  PeerProcess plainA, plainB, secureA, secureB, dante, socks, socksLogin, tiny, tinyLogin, squid;
  ScratchDir danteDir("redirect-dante"), tinyDir("redirect-tinyproxy"), tinyLoginDir("redirect-tinyproxy-login"),
      squidDir("redirect-squid");
  REQUIRE_OR_SKIP(StartOrigin(plainA, "A", false) && StartOrigin(plainB, "B", false),
                  "/usr/bin/python3 is not available");
  REQUIRE_OR_SKIP(StartOrigin(secureA, "A", true) && StartOrigin(secureB, "B", true),
                  "openssl or the test PKI is missing");
  REQUIRE_OR_SKIP(StartDante(dante, danteDir), "dante-server is not installed");
  REQUIRE_OR_SKIP(socks.Start({"microsocks", "-i", "127.0.0.1", "-p", "{port}"}), "microsocks is not installed");
  ASSERT_TRUE(socksLogin.Start({"microsocks", "-i", "127.0.0.1", "-p", "{port}", "-u", "user", "-P", kPassword}));
  REQUIRE_OR_SKIP(StartTinyproxy(tiny, tinyDir, ""), "tinyproxy or setpriv is not installed");
  ASSERT_TRUE(StartTinyproxy(tinyLogin, tinyLoginDir, kPassword));
  REQUIRE_OR_SKIP(StartSquidDigest(squid, squidDir, kPassword), "squid with its Digest helper is not installed");

  const Proxy proxies[] = {
      {"SOCKS4", kSocks4, dante.port(), "", ""},
      // SOCKS4 carries a user id and no password.
      {"SOCKS4, user id", kSocks4, dante.port(), "user", ""},
      {"SOCKS5", kSocks5, socks.port(), "", ""},
      {"SOCKS5, login", kSocks5, socksLogin.port(), "user", kPassword},
      {"CONNECT", kConnect, tiny.port(), "", ""},
      {"CONNECT, login", kConnect, tinyLogin.port(), "user", kPassword},
      // The challenge and the answer's reply both come before the tunnel.
      {"CONNECT, Digest login", kConnectDigest, squid.port(), "user", kPassword},
  };
  struct Origins {
    const char* scheme;
    int a;
    int b;
  };
  const Origins origins[] = {{"http", plainA.port(), plainB.port()}, {"https", secureA.port(), secureB.port()}};
  for (const Proxy& proxy : proxies) {
    for (const Origins& o : origins) {
      const std::string a = std::string(o.scheme) + "://127.0.0.1:" + std::to_string(o.a);
      const std::string b = std::string(o.scheme) + "://127.0.0.1:" + std::to_string(o.b);
      struct Hop {
        const char* name;
        std::string url;
        bool keepAlive;
        std::string page;
        // The last hop's place on its connection, blocking and asynchronous.
        // An asynchronous redirect does not keep its connection, whatever the
        // origin.
        const char* places[2];
      };
      const Hop hops[] = {
          {"same origin", a + "/to/302/page", false, "A /page", {"1", "1"}},
          {"same origin, kept", a + "/to/302/page", true, "A /page", {"2", "1"}},
          {"another origin", a + "/to/302/" + b + "/page", false, "B /page", {"1", "1"}},
          {"another origin, kept", a + "/to/302/" + b + "/page", true, "B /page", {"1", "1"}},
      };
      for (const Hop& hop : hops) {
        for (const bool asynchronous : {false, true}) {
          SCOPED_TRACE(std::string(proxy.name) + ", " + o.scheme + ", " + hop.name +
                       (asynchronous ? ", asynchronous" : ", blocking"));
          const Outcome out = Fetch(hop.url, proxy, hop.keepAlive, asynchronous);
          EXPECT_EQ(out.code, 0) << out.text;
          EXPECT_EQ(out.status, "HTTP/1.1 200 OK");
          EXPECT_EQ(out.body, hop.page + " " + hop.places[asynchronous ? 1 : 0]);
          EXPECT_EQ(out.redirects, 1);
        }
      }
    }
  }
}

// Lines of a proxy's log that name a connection or request to 127.0.0.1 on
// `port`: dante's "tcp/connect [: client proxy -> ours 127.0.0.1.PORT",
// tinyproxy's "Request (...): CONNECT 127.0.0.1:PORT" or "GET
// http://127.0.0.1:PORT/...".
int Visits(const std::filesystem::path& log, int port) {
  std::ifstream in(log);
  const std::string number = std::to_string(port);
  int count = 0;
  for (std::string line; std::getline(in, line);) {
    const size_t dante = line.find("tcp/connect [");
    const size_t arrow = line.find("-> ");
    if (dante != std::string::npos && arrow != std::string::npos) {
      const size_t at = line.rfind(" 127.0.0.1." + number);
      const size_t end = at + 11 + number.size();
      count += at != std::string::npos && at > arrow && (end == line.size() || !std::isdigit(line[end]));
      continue;
    }
    if (line.find("Request (") == std::string::npos) continue;
    count += line.find(" 127.0.0.1:" + number + " ") != std::string::npos ||
             line.find("//127.0.0.1:" + number + "/") != std::string::npos;
  }
  return count;
}

// The host's Firewall settings (a SOCKS5 or SOCKS4 firewall in dante, a
// CONNECT one in a second tinyproxy, or none) and ProxyServer (tinyproxy),
// blocking GETs with KeepAlive on one component, ProxyServer set, emptied
// and set again: the settings read after each call are what the host set,
// and each call went the way they give, as the proxies logged it: with both
// set through the firewall to the proxy (SOCKS to it, then CONNECT through
// it for https; the request forwarded to it for http), with the firewall
// alone straight through it to the origin. A connection kept from a call
// that went another way is not taken again: every answer is the first on
// its connection.
TEST(HttpProxyRedirect, ACallGoesItsWayAndLeavesTheHostsFirewallSettings) {
  PeerProcess plain, secure, dante, tiny, tinyFirewall;
  ScratchDir danteDir("way-dante"), tinyDir("way-tinyproxy"), tinyFirewallDir("way-tinyproxy-firewall");
  REQUIRE_OR_SKIP(StartOrigin(plain, "A", false), "/usr/bin/python3 is not available");
  REQUIRE_OR_SKIP(StartOrigin(secure, "A", true), "openssl or the test PKI is missing");
  REQUIRE_OR_SKIP(StartDante(dante, danteDir), "dante-server is not installed");
  REQUIRE_OR_SKIP(StartTinyproxy(tiny, tinyDir, "") && StartTinyproxy(tinyFirewall, tinyFirewallDir, ""),
                  "tinyproxy or setpriv is not installed");
  // A firewall's settings and the log that tells where it went.
  struct Firewall : Proxy {
    std::filesystem::path log;
  };
  const Firewall firewalls[] = {
      {{"no firewall", 0, 0, "", ""}, {}},
      {{"SOCKS5", kSocks5, dante.port(), "fwuser", "fwpass"}, danteDir.path() / "danted.log"},
      {{"SOCKS4", kSocks4, dante.port(), "fwuser", ""}, danteDir.path() / "danted.log"},
      {{"CONNECT", kConnect, tinyFirewall.port(), "", ""}, tinyFirewallDir.path() / "tp.log"},
  };
  const std::filesystem::path proxyLog = tinyDir.path() / "tp.log";
  for (const Firewall& firewall : firewalls) {
    for (const bool https : {true, false}) {
      // Forwarded http with no firewall touches no Firewall setting.
      if (firewall.type == 0 && !https) continue;
      const int origin = https ? secure.port() : plain.port();
      PollHost loop;
      HttpOnLoop http(loop, 20);
      const char* answer = nullptr;
      EXPECT_EQ(HttpHostConfig(http.handle, "KeepAlive=True", &answer), 0);
      http.onEvent = [](testsupport::LoopComponent&, int id, void** argv) {
        if (id == TORNELL_HTTP_EVENT_SSL_SERVER_AUTHENTICATION) argv[4] = Int(1);
      };
      if (firewall.type != 0) {
        Tornell_HTTP_Set(http.handle, TORNELL_HTTP_PROP_FIREWALL_TYPE, 0, Int(firewall.type), 0);
        Tornell_HTTP_Set(http.handle, TORNELL_HTTP_PROP_FIREWALL_HOST, 0, "127.0.0.1", 0);
        Tornell_HTTP_Set(http.handle, TORNELL_HTTP_PROP_FIREWALL_PORT, 0, Int(firewall.port), 0);
        Tornell_HTTP_Set(http.handle, TORNELL_HTTP_PROP_FIREWALL_USER, 0, firewall.user, 0);
        Tornell_HTTP_Set(http.handle, TORNELL_HTTP_PROP_FIREWALL_PASSWORD, 0, firewall.password, 0);
      }
      Tornell_HTTP_Set(http.handle, TORNELL_HTTP_PROP_PROXY_PORT, 0, Int(tiny.port()), 0);
      for (const bool proxied : {true, false, true}) {
        SCOPED_TRACE(std::string(firewall.name) + (https ? ", https" : ", http") +
                     (proxied ? ", ProxyServer set" : ", ProxyServer empty"));
        Tornell_HTTP_Set(http.handle, TORNELL_HTTP_PROP_PROXY_SERVER, 0, proxied ? "127.0.0.1" : "", 0);
        const int viaFirewallToProxy = firewall.type != 0 ? Visits(firewall.log, tiny.port()) : 0;
        const int viaFirewallToOrigin = firewall.type != 0 ? Visits(firewall.log, origin) : 0;
        const int viaProxy = Visits(proxyLog, origin);
        const std::string url = (https ? "https://127.0.0.1:" : "http://127.0.0.1:") + std::to_string(origin);
        EXPECT_EQ(http.Get(url + "/page"), 0) << Tornell_HTTP_GetLastError(http.handle);
        // A tunnelled request's line carries the whole URL; tinyproxy takes it off a forwarded one.
        EXPECT_EQ(http.Kept(), "A " + std::string(proxied && https ? url : "") + "/page 1");
        void* h = http.handle;
        EXPECT_EQ(static_cast<int>(reinterpret_cast<intptr_t>(Tornell_HTTP_Get(h, TORNELL_HTTP_PROP_FIREWALL_TYPE, 0, nullptr))),
                  firewall.type);
        EXPECT_STREQ(static_cast<const char*>(Tornell_HTTP_Get(h, TORNELL_HTTP_PROP_FIREWALL_HOST, 0, nullptr)),
                     firewall.type != 0 ? "127.0.0.1" : "");
        EXPECT_EQ(static_cast<int>(reinterpret_cast<intptr_t>(Tornell_HTTP_Get(h, TORNELL_HTTP_PROP_FIREWALL_PORT, 0, nullptr))),
                  firewall.port);
        EXPECT_STREQ(static_cast<const char*>(Tornell_HTTP_Get(h, TORNELL_HTTP_PROP_FIREWALL_USER, 0, nullptr)),
                     firewall.user);
        EXPECT_STREQ(static_cast<const char*>(Tornell_HTTP_Get(h, TORNELL_HTTP_PROP_FIREWALL_PASSWORD, 0, nullptr)),
                     firewall.password);
        EXPECT_EQ(Visits(proxyLog, origin) - viaProxy, proxied ? 1 : 0) << "requests the proxy took";
        if (firewall.type != 0) {
          EXPECT_EQ(Visits(firewall.log, tiny.port()) - viaFirewallToProxy, proxied ? 1 : 0)
              << "connections the firewall made to the proxy";
          EXPECT_EQ(Visits(firewall.log, origin) - viaFirewallToOrigin, proxied ? 0 : 1)
              << "connections the firewall made to the origin";
        }
      }
    }
  }
}

// The host switches its firewall between two blocking GETs with KeepAlive
// to the same origin (on to off, off to on, one kind to another), or only
// the ProxyPort of its ProxyServer (two CONNECT proxies on one host): the
// second goes the way the settings now give, on a new connection (its
// answer is the first on its connection, and the firewall or proxy logged
// the connections it made), never on the one kept from the first.
TEST(HttpProxyRedirect, AConnectionKeptFromAnotherFirewallIsNotTaken) {
  PeerProcess plain, secure, dante, tinyFirewall, tinyOther;
  ScratchDir danteDir("switch-dante"), tinyFirewallDir("switch-tinyproxy"), tinyOtherDir("switch-tinyproxy-other");
  REQUIRE_OR_SKIP(StartOrigin(plain, "A", false), "/usr/bin/python3 is not available");
  REQUIRE_OR_SKIP(StartOrigin(secure, "A", true), "openssl or the test PKI is missing");
  REQUIRE_OR_SKIP(StartDante(dante, danteDir), "dante-server is not installed");
  REQUIRE_OR_SKIP(StartTinyproxy(tinyFirewall, tinyFirewallDir, "") && StartTinyproxy(tinyOther, tinyOtherDir, ""),
                  "tinyproxy or setpriv is not installed");
  struct Setting {
    int type;
    int port;
    std::filesystem::path log;
    int proxyPort = 0;  // ProxyServer 127.0.0.1 on this port; 0: ProxyServer empty
  };
  const Setting none{0, 0, {}};
  const Setting socks5{kSocks5, dante.port(), danteDir.path() / "danted.log"};
  const Setting socks4{kSocks4, dante.port(), danteDir.path() / "danted.log"};
  const Setting connect{kConnect, tinyFirewall.port(), tinyFirewallDir.path() / "tp.log"};
  const Setting proxy{0, 0, tinyFirewallDir.path() / "tp.log", tinyFirewall.port()};
  const Setting otherProxy{0, 0, tinyOtherDir.path() / "tp.log", tinyOther.port()};
  struct Row {
    const char* name;
    Setting first;
    Setting second;
  };
  const Row rows[] = {
      {"SOCKS5, then none", socks5, none},
      {"none, then SOCKS5", none, socks5},
      {"CONNECT, then none", connect, none},
      {"SOCKS4, then CONNECT", socks4, connect},
      {"ProxyServer, then another ProxyPort", proxy, otherProxy},
  };
  for (const Row& row : rows) {
    for (const bool https : {false, true}) {
      SCOPED_TRACE(std::string(row.name) + (https ? ", https" : ", http"));
      const int origin = https ? secure.port() : plain.port();
      const std::string url = (https ? "https://127.0.0.1:" : "http://127.0.0.1:") + std::to_string(origin) + "/page";
      PollHost loop;
      HttpOnLoop http(loop, 20);
      const char* answer = nullptr;
      EXPECT_EQ(HttpHostConfig(http.handle, "KeepAlive=True", &answer), 0);
      http.onEvent = [](testsupport::LoopComponent&, int id, void** argv) {
        if (id == TORNELL_HTTP_EVENT_SSL_SERVER_AUTHENTICATION) argv[4] = Int(1);
      };
      for (const Setting* setting : {&row.first, &row.second}) {
        Tornell_HTTP_Set(http.handle, TORNELL_HTTP_PROP_FIREWALL_TYPE, 0, Int(setting->type), 0);
        Tornell_HTTP_Set(http.handle, TORNELL_HTTP_PROP_FIREWALL_HOST, 0, setting->type != 0 ? "127.0.0.1" : "", 0);
        Tornell_HTTP_Set(http.handle, TORNELL_HTTP_PROP_FIREWALL_PORT, 0, Int(setting->port), 0);
        Tornell_HTTP_Set(http.handle, TORNELL_HTTP_PROP_PROXY_SERVER, 0, setting->proxyPort != 0 ? "127.0.0.1" : "", 0);
        Tornell_HTTP_Set(http.handle, TORNELL_HTTP_PROP_PROXY_PORT, 0, Int(setting->proxyPort != 0 ? setting->proxyPort : 80), 0);
        const int visits = !setting->log.empty() ? Visits(setting->log, origin) : 0;
        EXPECT_EQ(http.Get(url), 0) << Tornell_HTTP_GetLastError(http.handle);
        // A tunnelled request's line carries the whole URL; tinyproxy takes it off a forwarded one.
        const bool tunnelled = setting->proxyPort != 0 && https;
        EXPECT_EQ(http.Kept(), "A " + (tunnelled ? url.substr(0, url.size() - 5) : std::string()) + "/page 1");
        if (!setting->log.empty()) {
          EXPECT_EQ(Visits(setting->log, origin) - visits, 1) << "connections the firewall or proxy made to the origin";
        }
        EXPECT_EQ(static_cast<int>(reinterpret_cast<intptr_t>(
                      Tornell_HTTP_Get(http.handle, TORNELL_HTTP_PROP_FIREWALL_TYPE, 0, nullptr))),
                  setting->type);
      }
    }
  }
}

// nginx over TLS with ALPN h2 on three ports: A (its /to-b redirects to
// B), B, and C, which ends each connection with a GOAWAY after its second
// request. Each origin answers with its name.
bool StartH2Nginx(PeerProcess& nginx, const ScratchDir& dir, int& a, int& b, int& c) {
  const testsupport::TestPki& pki = testsupport::TestPki::Get();
  if (!pki.ok || testsupport::FindProgram("nginx").empty()) return false;
  a = testsupport::FreePort();
  b = testsupport::FreePort();
  c = testsupport::FreePort();
  const std::string d = dir.path().string();
  std::string conf = "daemon off; master_process off; worker_processes 1;\npid " + d + "/nginx.pid; error_log " + d +
                     "/error.log;\nevents { worker_connections 64; }\nhttp {\n  access_log off;\n";
  for (const char* t : {"client_body", "proxy", "fastcgi", "uwsgi", "scgi"}) {
    conf += std::string("  ") + t + "_temp_path " + d + "/" + t + ";\n";
  }
  const struct {
    int port;
    const char* name;
    const char* extra;
  } origins[] = {{a, "A", ""}, {b, "B", ""}, {c, "C", "    keepalive_requests 2;\n"}};
  for (const auto& origin : origins) {
    conf += "  server {\n    listen 127.0.0.1:" + std::to_string(origin.port) + " ssl http2;\n    ssl_certificate " +
            pki.Path("srv.crt") + "; ssl_certificate_key " + pki.Path("srv.key") + ";\n" + origin.extra +
            "    default_type text/plain;\n    location = /to-b { return 302 https://127.0.0.1:" + std::to_string(b) +
            "/; }\n    location / { return 200 \"" + origin.name + "\"; }\n  }\n";
  }
  testsupport::WriteFile(dir.path() / "nginx.conf", conf + "}\n");
  if (!nginx.Start({"nginx", "-p", d, "-c", d + "/nginx.conf"}, a, d + "/nginx.out")) return false;
  for (int i = 0; i < 500 && !(testsupport::IsListening(b) && testsupport::IsListening(c)); ++i) usleep(10000);
  return testsupport::IsListening(b) && testsupport::IsListening(c);
}

// One blocking component, HTTP/2 with KeepAlive, through a row of GETs:
// each connection that replaces the last (a CONNECT tunnel set or dropped,
// a redirect to another origin, the server's GOAWAY) starts its HTTP/2
// windows, settings, header tables and stream ids from nothing, and every
// GET ends 200 with its origin's name.
TEST(HttpProxyRedirect, EachNewHttp2ConnectionStartsFromNothing) {
  PeerProcess nginx, tiny;
  ScratchDir nginxDir("h2-fresh-nginx"), tinyDir("h2-fresh-tinyproxy");
  int a = 0, b = 0, c = 0;
  REQUIRE_OR_SKIP(StartH2Nginx(nginx, nginxDir, a, b, c), "nginx, openssl or the test PKI is missing");
  REQUIRE_OR_SKIP(StartTinyproxy(tiny, tinyDir, ""), "tinyproxy or setpriv is not installed");
  struct Step {
    int port;
    const char* path;
    bool proxied;
    const char* answer;
  };
  struct Row {
    const char* name;
    std::vector<Step> steps;
  };
  const std::vector<Row> rows = {
      {"direct, proxied, direct", {{a, "/", false, "A"}, {a, "/", true, "A"}, {a, "/", false, "A"}}},
      {"proxied, direct, proxied", {{a, "/", true, "A"}, {a, "/", false, "A"}, {a, "/", true, "A"}}},
      {"a redirect to another origin and back",
       {{a, "/", false, "A"}, {a, "/to-b", false, "B"}, {a, "/", false, "A"}, {a, "/to-b", true, "B"}}},
      {"the server's GOAWAY", {{c, "/", false, "C"}, {c, "/", false, "C"}, {c, "/", false, "C"}, {c, "/", true, "C"},
                               {c, "/", true, "C"}, {c, "/", true, "C"}}},
  };
  for (const Row& row : rows) {
    PollHost loop;
    HttpOnLoop http(loop, 20);
    const char* answer = nullptr;
    EXPECT_EQ(HttpHostConfig(http.handle, "KeepAlive=True", &answer), 0);
    Tornell_HTTP_Set(http.handle, TORNELL_HTTP_PROP_HTTP_VERSION, 0, "2.0", 0);
    Tornell_HTTP_Set(http.handle, TORNELL_HTTP_PROP_FOLLOW_REDIRECTS, 0, Int(1), 0);
    Tornell_HTTP_Set(http.handle, TORNELL_HTTP_PROP_PROXY_PORT, 0, Int(tiny.port()), 0);
    http.onEvent = [](testsupport::LoopComponent&, int id, void** argv) {
      if (id == TORNELL_HTTP_EVENT_SSL_SERVER_AUTHENTICATION) argv[4] = Int(1);
    };
    for (size_t i = 0; i < row.steps.size(); ++i) {
      const Step& step = row.steps[i];
      SCOPED_TRACE(std::string(row.name) + ", GET " + std::to_string(i + 1));
      Tornell_HTTP_Set(http.handle, TORNELL_HTTP_PROP_PROXY_SERVER, 0, step.proxied ? "127.0.0.1" : "", 0);
      const int code = http.Get("https://127.0.0.1:" + std::to_string(step.port) + step.path);
      EXPECT_EQ(code, 0) << Tornell_HTTP_GetLastError(http.handle);
      EXPECT_EQ(http.Kept(), step.answer);
      const char* status = static_cast<const char*>(Tornell_HTTP_Get(http.handle, TORNELL_HTTP_PROP_STATUS_LINE, 0, nullptr));
      EXPECT_EQ(std::string(status != nullptr ? status : ""), "HTTP/2.0 200 OK");
    }
  }
}

}  // namespace proxyredirect

// Tunnels through real proxies on 127.0.0.1 (microsocks, dante, tinyproxy,
// squid) to a socat echo, and through a scripted proxy for the replies
// real ones do not produce on demand.
#include <gtest/gtest.h>

#include <string>

#include "ProxyPeers.h"
#include "ProxyTestSupport.h"
#include <tornell/core/buffer/AllocationFault.h>

using namespace proxytest;  // NOLINT(google-build-using-namespace)

// ---- microsocks: SOCKS5 ----------------------------------------------------------------

TEST(ProxyMicrosocks, Socks5WithoutAndWithPassword) {
  PeerProcess echo, open, authed;
  REQUIRE_OR_SKIP(StartEcho(echo), "socat is not installed");
  REQUIRE_OR_SKIP(open.Start({"microsocks", "-i", "127.0.0.1", "-p", "{port}"}), "microsocks is not installed");
  ASSERT_TRUE(authed.Start({"microsocks", "-i", "127.0.0.1", "-p", "{port}", "-u", "user", "-P", "pass"}));
  {
    RecordingConnection connection;
    // ConnectThrough returns the code OnSocketConnected received, so 0 means the tunnel reached
    // the echo target.
    ASSERT_EQ(ConnectThrough(connection, tornell::kFirewallSocks5, open.port(), "127.0.0.1", echo.port()), 0);
    ExpectStatusLines(connection);
    ExpectEcho(connection);
  }
  {
    RecordingConnection connection;
    // With a user and a password set, the SOCKS5 exchange offers username/password authentication
    // to the proxy started with -u/-P.
    ASSERT_EQ(connection.SetFirewallUser("user"), 0);
    ASSERT_EQ(connection.SetFirewallPassword("pass"), 0);
    ASSERT_EQ(ConnectThrough(connection, tornell::kFirewallSocks5, authed.port(), "127.0.0.1", echo.port()), 0);
    ExpectEcho(connection);
  }
  {
    // A name after '*' goes to the proxy to resolve.
    RecordingConnection connection;
    ASSERT_EQ(ConnectThrough(connection, tornell::kFirewallSocks5, open.port(), "*localhost", echo.port()), 0);
    ExpectEcho(connection);
  }
}

// The negotiator is built by the first setting that leaves the firewall's
// defaults: until then every firewall setting answers its default and a
// connection goes straight to its host; memory that cannot be had for it is
// 200; once built it serves one connection after another, and a reset.
TEST(ProxyMicrosocks, NegotiatorBuiltOnFirstSettingServesAgainAndAfterAReset) {
  PeerProcess echo, socks;
  REQUIRE_OR_SKIP(StartEcho(echo), "socat is not installed");
  REQUIRE_OR_SKIP(socks.Start({"microsocks", "-i", "127.0.0.1", "-p", "{port}"}), "microsocks is not installed");
  RecordingConnection connection;
  // Until a setting leaves the defaults, no negotiator exists, and these getters answer from the
  // defaults.
  const auto expectDefaults = [&] {
    EXPECT_EQ(connection.GetFirewallType(), tornell::kFirewallNone);
    EXPECT_STREQ(connection.GetFirewallHost(), "");
    EXPECT_EQ(connection.GetFirewallPort(), 0);
    EXPECT_STREQ(connection.GetFirewallUser(), "");
    EXPECT_STREQ(connection.GetFirewallPassword(), "");
    EXPECT_FALSE(connection.GetFirewallAutoDetect());
    EXPECT_FALSE(connection.IsNegotiatingProxy());
  };
  expectDefaults();
  // Setting each value to its default returns 0 but builds nothing. Even auto-detect on still
  // reads back false afterwards.
  ASSERT_EQ(connection.SetFirewallType(tornell::kFirewallNone), 0);
  ASSERT_EQ(connection.SetFirewallHost(""), 0);
  ASSERT_EQ(connection.SetFirewallPort(0), 0);
  ASSERT_EQ(connection.SetFirewallUser(""), 0);
  ASSERT_EQ(connection.SetFirewallPassword(""), 0);
  ASSERT_EQ(connection.SetFirewallAutoDetect(1), 0);
  expectDefaults();
  ASSERT_EQ(connection.SetRemoteHost("127.0.0.1"), 0);
  ASSERT_EQ(connection.SetRemotePort(echo.port()), 0);
  // With no negotiator the connect goes straight to the echo port, so no "status" hook is expected
  // below.
  ASSERT_EQ(connection.Connect(1), 0);
  ASSERT_TRUE(PumpUntil(connection, [&] { return connection.Count("connected") > 0; }, 10000));
  EXPECT_EQ(connection.First("connected")->code, 0);
  EXPECT_EQ(connection.Count("status"), 0);
  ExpectEcho(connection);
  ASSERT_EQ(connection.Disconnect(0), 0);

  // A countdown of 1 makes the allocation for the negotiator fail. SetFirewallType then returns
  // 200, and the countdown at 0 shows the fault was reached.
  tornell::g_allocationFaultCountdown = 1;
  EXPECT_EQ(connection.SetFirewallType(tornell::kFirewallSocks5), 200);
  EXPECT_EQ(tornell::g_allocationFaultCountdown, 0);
  // Set back to 0 before the rounds below allocate.
  tornell::g_allocationFaultCountdown = 0;
  EXPECT_STREQ(connection.GetLastErrorText(), "Out of memory.");
  // A failed build leaves no half-made negotiator: every getter still answers its default.
  expectDefaults();

  // Rounds 0 and 1 reuse the negotiator built in round 0. Round 2 first calls Reset, and
  // ConnectThrough then sets everything again.
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    if (round == 2) {
      ASSERT_NE(connection.Reset(), 0);
    }
    // ExpectEcho compares all received bytes and ExpectStatusLines takes the first status hook, so
    // the last round's records must go.
    connection.hooks.clear();
    connection.received.clear();
    ASSERT_EQ(ConnectThrough(connection, tornell::kFirewallSocks5, socks.port(), "127.0.0.1", echo.port()), 0);
    EXPECT_EQ(connection.GetFirewallType(), tornell::kFirewallSocks5);
    EXPECT_EQ(connection.GetFirewallPort(), socks.port());
    ExpectStatusLines(connection);
    ExpectEcho(connection);
    ASSERT_EQ(connection.Disconnect(0), 0);
  }
}

TEST(ProxyMicrosocks, Socks5AuthenticationFailures) {
  PeerProcess echo, authed;
  REQUIRE_OR_SKIP(StartEcho(echo), "socat is not installed");
  REQUIRE_OR_SKIP(authed.Start({"microsocks", "-i", "127.0.0.1", "-p", "{port}", "-u", "user", "-P", "pass"}),
                  "microsocks is not installed");
  // microsocks answers a wrong password with status 2.
  struct Case {
    const char* password;
    const char* text;
  };
  // An empty password makes the client offer only method 0, which the password-only proxy refuses.
  // A wrong password reaches the proxy, which answers with status 2.
  for (const Case& c : {Case{"wrong", "firewall authentication failed: 2"},
                        Case{"", "no acceptable firewall authentication methods"}}) {
    RecordingConnection connection;
    ASSERT_EQ(connection.SetFirewallUser("user"), 0);
    ASSERT_EQ(connection.SetFirewallPassword(c.password), 0);
    EXPECT_EQ(ConnectThrough(connection, tornell::kFirewallSocks5, authed.port(), "127.0.0.1", echo.port()),
              tornell::kStatusProxyFailed);
    EXPECT_STREQ(connection.GetLastErrorText(), c.text);
    // The error hook receives the same kStatusProxyFailed code as OnSocketConnected.
    ASSERT_NE(connection.First("error"), nullptr);
    EXPECT_EQ(connection.First("error")->code, tornell::kStatusProxyFailed);
    EXPECT_EQ(connection.GetSocketHandle(), -1);  // a failed negotiation disconnects
  }
}

// ---- dante: SOCKS4 and SOCKS5 ------------------------------------------------------------

TEST(ProxyDante, Socks4AndSocks5) {
  PeerProcess echo, dante;
  REQUIRE_OR_SKIP(StartEcho(echo), "socat is not installed");
  ScratchDir dir("dante");
  REQUIRE_OR_SKIP(testsupport::StartDante(dante, dir), "dante-server is not installed");
  // A single dante instance serves both protocol versions on one port.
  for (int type : {tornell::kFirewallSocks4, tornell::kFirewallSocks5}) {
    RecordingConnection connection;
    ASSERT_EQ(ConnectThrough(connection, type, dante.port(), "127.0.0.1", echo.port()), 0) << type;
    ExpectEcho(connection);
  }
}

// ---- tinyproxy and squid: Basic CONNECT ---------------------------------------------------

TEST(ProxyTinyproxy, BasicConnect) {
  PeerProcess echo, tiny;
  REQUIRE_OR_SKIP(StartEcho(echo), "socat is not installed");
  ScratchDir dir("tinyproxy");
  // tinyproxy runs as nobody:nogroup through setpriv. The scratch folder is handed to that user
  // with mode 0755 so it can write its pid and log files there.
  OwnBy(dir.path(), "nobody", "nogroup");
  // The port is chosen beforehand because the configuration file must name it. It is also passed
  // to Start so peer.port() reports it.
  const int port = testsupport::FreePort();
  const std::string conf = (dir.path() / "tp.conf").string();
  WriteFile(conf, "Port " + std::to_string(port) + "\nListen 127.0.0.1\nTimeout 30\nPidFile \"" +
                      (dir.path() / "tp.pid").string() + "\"\nLogFile \"" + (dir.path() / "tp.log").string() +
                      "\"\nAllow 127.0.0.1\nBasicAuth user pass\n");
  REQUIRE_OR_SKIP(tiny.Start({"setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups", "tinyproxy", "-d",
                              "-c", conf},
                             port),
                  "tinyproxy is not installed");
  {
    RecordingConnection connection;
    ASSERT_EQ(connection.SetFirewallUser("user"), 0);
    ASSERT_EQ(connection.SetFirewallPassword("pass"), 0);
    ASSERT_EQ(ConnectThrough(connection, tornell::kFirewallTunnel, tiny.port(), "127.0.0.1", echo.port()), 0);
    ExpectStatusLines(connection);
    ExpectEcho(connection);
  }
  {
    // A wrong password gets 401 here; the refusal closes the connection.
    RecordingConnection connection;
    ASSERT_EQ(connection.SetFirewallUser("user"), 0);
    ASSERT_EQ(connection.SetFirewallPassword("wrong"), 0);
    ASSERT_EQ(ConnectThrough(connection, tornell::kFirewallTunnel, tiny.port(), "127.0.0.1", echo.port()),
              tornell::kStatusProxyFailed);
    const std::string text = connection.GetLastErrorText();
    // rfind at position 0 is a prefix test. Only the prefix is fixed because the HTTP minor
    // version comes from the proxy.
    EXPECT_EQ(text.rfind("Firewall error. HTTP/1.", 0), 0u) << text;
    EXPECT_NE(text.find(" 401 "), std::string::npos) << text;
    EXPECT_EQ(text.back(), '.');
    EXPECT_EQ(connection.GetSocketHandle(), -1);
    // No data hook: the body sent with the refusal is not passed on as tunnel data.
    EXPECT_EQ(connection.Count("data"), 0);
  }
}

TEST(ProxySquid, BasicConnect) {
  PeerProcess echo;
  REQUIRE_OR_SKIP(StartEcho(echo), "socat is not installed");
  // The binary is checked first so that only its absence skips. Squid::Start also fails when it
  // cannot hand its folder to the proxy user, and that is asserted below.
  REQUIRE_OR_SKIP(!testsupport::FindProgram("squid").empty(), "squid is not installed");
  Squid squid;
  // openssl produces an apr1 hash of "pass" for the password file read by basic_ncsa_auth.
  const auto hash = testsupport::RunChild({"/usr/bin/openssl", "passwd", "-apr1", "pass"}, {}, "", 20);
  ASSERT_TRUE(hash.started);
  WriteFile(squid.Path("basic.passwd"), "user:" + hash.output);
  ASSERT_TRUE(squid.Start("auth_param basic program /usr/lib/squid/basic_ncsa_auth " + squid.Path("basic.passwd") +
                          "\nauth_param basic children 1 startup=1\nauth_param basic realm squid-basic\n"));
  {
    RecordingConnection connection;
    ASSERT_EQ(connection.SetFirewallUser("user"), 0);
    ASSERT_EQ(connection.SetFirewallPassword("pass"), 0);
    ASSERT_EQ(ConnectThrough(connection, tornell::kFirewallTunnel, squid.peer.port(), "127.0.0.1", echo.port()), 0);
    ExpectEcho(connection);
  }
  {
    // Without credentials squid refuses with 407. The error text wraps the status line as
    // "Firewall error. " + line + ".".
    RecordingConnection connection;
    ASSERT_EQ(ConnectThrough(connection, tornell::kFirewallTunnel, squid.peer.port(), "127.0.0.1", echo.port()),
              tornell::kStatusProxyFailed);
    EXPECT_STREQ(connection.GetLastErrorText(), "Firewall error. HTTP/1.1 407 Proxy Authentication Required.");
  }
}

// ---- the scripted proxy ----------------------------------------------------------------------

TEST(ProxyScripted, BasicRequestAndSplitReply) {
  Scripted proxy;
  REQUIRE_OR_SKIP(proxy.Start("basic-split"), "/usr/bin/python3 is not available");
  RecordingConnection connection;
  ASSERT_EQ(connection.SetFirewallUser("Aladdin"), 0);
  ASSERT_EQ(connection.SetFirewallPassword("open sesame"), 0);
  // The user agent is sent as a User-Agent header after Proxy-Authorization, as the expected
  // request shows.
  ASSERT_EQ(connection.Proxy().SetUserAgent("agent/1"), 0);
  ASSERT_EQ(ConnectThrough(connection, tornell::kFirewallTunnel, proxy.peer.port(), "example.test", 443), 0);
  ExpectEcho(connection);
  // The RFC 7617 example credentials.
  EXPECT_EQ(proxy.Requests(), Hex("CONNECT example.test:443 HTTP/1.0\r\nProxy-Authorization: Basic "
                                  "QWxhZGRpbjpvcGVuIHNlc2FtZQ==\r\nUser-Agent: agent/1\r\n\r\n") + "\n");
}

TEST(ProxyScripted, BasicRequestWithoutCredentials) {
  Scripted proxy;
  REQUIRE_OR_SKIP(proxy.Start("basic-lf"), "/usr/bin/python3 is not available");
  RecordingConnection connection;
  ASSERT_EQ(ConnectThrough(connection, tornell::kFirewallTunnel, proxy.peer.port(), "example.test", 8443), 0);
  ExpectEcho(connection);
  // With no user, password or agent set, the CONNECT carries only the request line and the blank
  // line.
  EXPECT_EQ(proxy.Requests(), Hex("CONNECT example.test:8443 HTTP/1.0\r\n\r\n") + "\n");
}

TEST(ProxyScripted, BytesAfterTheReplyComeFirst) {
  struct Case {
    const char* mode;
    int type;
  };
  // In each mode the proxy sends "xyz" right behind its reply in the same exchange. Those bytes
  // must reach the owner as data, ahead of the echo.
  for (const Case& c : {Case{"basic-tail", tornell::kFirewallTunnel}, Case{"socks4-tail", tornell::kFirewallSocks4},
                        Case{"socks5-atyp1", tornell::kFirewallSocks5}, Case{"socks5-atyp3", tornell::kFirewallSocks5},
                        Case{"socks5-atyp4", tornell::kFirewallSocks5}}) {
    Scripted proxy;
    REQUIRE_OR_SKIP(proxy.Start(c.mode), "/usr/bin/python3 is not available");
    RecordingConnection connection;
    ASSERT_EQ(ConnectThrough(connection, c.type, proxy.peer.port(), "127.0.0.1", 4321), 0) << c.mode;
    // Waits for the three early bytes before ExpectEcho, which expects them as the prefix of
    // everything received.
    ASSERT_TRUE(PumpUntil(connection, [&] { return connection.received.size() >= 3; })) << c.mode;
    EXPECT_EQ(connection.received, "xyz") << c.mode;
    ExpectEcho(connection, "xyz");
  }
}

TEST(ProxyScripted, RepliesInPieces) {
  for (const char* mode : {"socks4-split", "socks5-atyp3-split"}) {
    Scripted proxy;
    REQUIRE_OR_SKIP(proxy.Start(mode), "/usr/bin/python3 is not available");
    RecordingConnection connection;
    // Index 5 is the character after "socks": '4' in "socks4-split" and '5' in
    // "socks5-atyp3-split".
    const int type = mode[5] == '4' ? tornell::kFirewallSocks4 : tornell::kFirewallSocks5;
    ASSERT_EQ(ConnectThrough(connection, type, proxy.peer.port(), "127.0.0.1", 4321), 0) << mode;
    ExpectEcho(connection);
  }
}

TEST(ProxyScripted, SocksRequestsOnTheWire) {
  {
    Scripted proxy;
    REQUIRE_OR_SKIP(proxy.Start("socks4-tail"), "/usr/bin/python3 is not available");
    RecordingConnection connection;
    ASSERT_EQ(connection.SetFirewallUser("bob"), 0);
    // The user name rides in the SOCKS4 request, which is why "bob" is set without a password.
    ASSERT_EQ(ConnectThrough(connection, tornell::kFirewallSocks4, proxy.peer.port(), "127.0.0.1", 0x1234), 0);
    EXPECT_EQ(proxy.Requests(), "040112347f000001626f6200\n");
  }
  {
    Scripted proxy;
    REQUIRE_OR_SKIP(proxy.Start("socks5-atyp1"), "/usr/bin/python3 is not available");
    RecordingConnection connection;
    ASSERT_EQ(connection.SetFirewallUser("bob"), 0);  // no password: method 0 only
    const std::string name = "sixteen-byte.abc";
    // The leading '*' is stripped and the name is sent for the proxy to resolve. Its 16 bytes give
    // the length byte 10 in hex, and port 80 appears as 0050.
    ASSERT_EQ(ConnectThrough(connection, tornell::kFirewallSocks5, proxy.peer.port(), ("*" + name).c_str(), 80), 0);
    EXPECT_EQ(proxy.Requests(), "050100" + Hex("|") + "0501000310" + Hex(name) + "0050\n");
  }
}

// Every failure closes the connection: what the proxy sent after its refusal
// (an error page) belongs to no tunnel.
TEST(ProxyScripted, Failures) {
  struct Case {
    const char* mode;
    int type;
    const char* text;
  };
  // Each mode ends the negotiation with a refusal. Each row pairs it with the exact text
  // GetLastErrorText must then give.
  for (const Case& c : {Case{"socks5-x85", tornell::kFirewallSocks5, "unknown firewall error: -123"},
                        Case{"socks4-reject", tornell::kFirewallSocks4, "firewall request rejected or failed"},
                        Case{"basic-403", tornell::kFirewallTunnel, "Firewall error. HTTP/1.0 403 Forbidden."},
                        Case{"basic-407", tornell::kFirewallTunnel,
                             "Firewall error. HTTP/1.1 407 Proxy Authentication Required."},
                        Case{"basic-endless", tornell::kFirewallTunnel, "The firewall reply header has no end."}}) {
    Scripted proxy;
    REQUIRE_OR_SKIP(proxy.Start(c.mode), "/usr/bin/python3 is not available");
    RecordingConnection connection;
    EXPECT_EQ(ConnectThrough(connection, c.type, proxy.peer.port(), "127.0.0.1", 4321), tornell::kStatusProxyFailed)
        << c.mode;
    EXPECT_STREQ(connection.GetLastErrorText(), c.text) << c.mode;
    EXPECT_EQ(connection.GetSocketHandle(), -1) << c.mode;
    // Nothing the proxy sent after refusing may reach the owner as data.
    EXPECT_EQ(connection.Count("data"), 0) << c.mode;
  }
}

TEST(ProxyScripted, LineBreakInTargetIsRefusedBeforeSending) {
  Scripted proxy;
  REQUIRE_OR_SKIP(proxy.Start("basic-lf"), "/usr/bin/python3 is not available");
  // The empty agent round puts CR LF in the host; the other round puts it in the agent. Either way
  // the connect must fail before anything is written, so the script records no request at all.
  for (const char* agent : {"", "evil\r\nX-Injected: 1"}) {
    RecordingConnection connection;
    ASSERT_EQ(connection.Proxy().SetUserAgent(agent), 0);
    const char* host = agent[0] == '\0' ? "example.test\r\nX-Injected: 1" : "example.test";
    EXPECT_EQ(ConnectThrough(connection, tornell::kFirewallTunnel, proxy.peer.port(), host, 443),
              tornell::kStatusProxyFailed);
    EXPECT_EQ(connection.GetSocketHandle(), -1);
  }
  EXPECT_EQ(proxy.Requests(), "");
}

TEST(ProxyScripted, TooLongSocks5NameIsRefused) {
  Scripted proxy;
  REQUIRE_OR_SKIP(proxy.Start("socks5-atyp1"), "/usr/bin/python3 is not available");
  RecordingConnection connection;
  // One '*' plus 256 letters leaves a 256-byte name, more than the single length byte of a SOCKS5
  // name can carry.
  const std::string name = "*" + std::string(256, 'a');
  EXPECT_EQ(ConnectThrough(connection, tornell::kFirewallSocks5, proxy.peer.port(), name.c_str(), 80),
            tornell::kStatusProxyFailed);
  EXPECT_EQ(connection.GetSocketHandle(), -1);
}

TEST(ProxyExceptionConnect, ListedHostGoesDirect) {
  PeerProcess echo;
  REQUIRE_OR_SKIP(StartEcho(echo), "socat is not installed");
  RecordingConnection connection;
  // "localhost" is the second entry; the space after ';' is trimmed, as the table test's cases
  // show.
  ASSERT_EQ(connection.SetProxyExceptionsList("*.example.org; localhost"), 0);
  // The proxy port has nothing behind it: only a direct connect succeeds.
  const int proxyPort = testsupport::FreePort();
  ASSERT_EQ(ConnectThrough(connection, tornell::kFirewallSocks5, proxyPort, "localhost", echo.port()), 0);
  // The remote host reads back as the address "localhost" resolved to, not as the name that was
  // set.
  EXPECT_STREQ(connection.GetRemoteHost(), "127.0.0.1");
  // The connection went direct; the settings are the host's, as it set them.
  EXPECT_EQ(connection.GetFirewallType(), tornell::kFirewallSocks5);
  EXPECT_STREQ(connection.GetFirewallHost(), "127.0.0.1");
  EXPECT_EQ(connection.GetFirewallPort(), proxyPort);
  ExpectEcho(connection);
}

// A close, a reset or a wrong reply during the negotiation fails the connect
// at once. The proxy in the wrong-reply cases stays silent until we close, so
// a connection that waited on it would still be waiting when ConnectThrough
// gives up; no clock is read.
TEST(ProxyScripted, NegotiationFailuresEndAtOnce) {
  struct Case {
    const char* mode;
    int type;
    const char* text;
  };
  // A close and a reset both end with this text, whether the proxy speaks SOCKS or HTTP.
  const char* closed = "Firewall host disconnected during negotiation.";
  for (const Case& c : {Case{"socks5-badversion", tornell::kFirewallSocks5, "unexpected firewall reply version: 4"},
                        Case{"socks5-notoffered", tornell::kFirewallSocks5,
                             "firewall chose an authentication method that was not offered"},
                        Case{"socks5-badreplyversion", tornell::kFirewallSocks5, "unexpected firewall reply version: 4"},
                        Case{"socks5-cut", tornell::kFirewallSocks5, closed},
                        Case{"socks5-reset", tornell::kFirewallSocks5, closed},
                        Case{"socks4-badversion", tornell::kFirewallSocks4, "unexpected firewall reply version: 4"},
                        Case{"socks4-cut", tornell::kFirewallSocks4, closed},
                        Case{"basic-cut", tornell::kFirewallTunnel, closed},
                        Case{"basic-nothttp", tornell::kFirewallTunnel, "The firewall reply is not HTTP."},
                        Case{"basic-reset", tornell::kFirewallTunnel, closed}}) {
    Scripted proxy;
    REQUIRE_OR_SKIP(proxy.Start(c.mode), "/usr/bin/python3 is not available");
    RecordingConnection connection;
    EXPECT_EQ(ConnectThrough(connection, c.type, proxy.peer.port(), "127.0.0.1", 4321), tornell::kStatusProxyFailed)
        << c.mode;
    EXPECT_STREQ(connection.GetLastErrorText(), c.text) << c.mode;
    EXPECT_EQ(connection.GetSocketHandle(), -1) << c.mode;
    // After a failure the connection is no longer negotiating, so a later connect does not start
    // halfway through an exchange.
    EXPECT_FALSE(connection.IsNegotiatingProxy()) << c.mode;
    EXPECT_EQ(connection.Count("data"), 0) << c.mode;
  }
}

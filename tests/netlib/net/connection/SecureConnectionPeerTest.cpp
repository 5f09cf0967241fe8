// The secure connection with the real engine against OpenSSL's and GnuTLS's
// servers on 127.0.0.1, with a test PKI made at run time.
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <random>
#include <string>
#include <utility>

#include "PeerProcess.h"
#include "ProxyPeers.h"
#include "SecureTestSupport.h"
#include "TestFiles.h"
#include "TestPki.h"
#include "TestSupport.h"

using nettest::Event;
using nettest::EventConnection;
using nettest::PrepareTls;
using nettest::PumpUntil;
using testsupport::PeerProcess;
using testsupport::ScratchDir;
using testsupport::StartOpensslServer;
using testsupport::StartSquidDigest;
using testsupport::StartTinyproxy;
using testsupport::TestPki;

namespace {

// A TLS 1.2 server that requires a client certificate from the test CA.
bool StartRequiringClientCertificate(PeerProcess& server) {
  return StartOpensslServer(server, {"-www", "-tls1_2", "-Verify", "1", "-verify_return_error", "-CAfile",
                               TestPki::Get().Path("ca.crt")});
}

// GnuTLS's server echoing what it reads, with the test PKI's chain.
bool StartGnutlsEcho(PeerProcess& server) {
  const TestPki& pki = TestPki::Get();
  return pki.ok && server.Start({"gnutls-serv", "--port", "{port}", "--x509certfile", pki.Path("chain.crt"),
                                 "--x509keyfile", pki.Path("srv.key"), "--echo"});
}

// The connection's own SSLStatus lines, without the engine's progress texts.
std::vector<Event> ConnectionEvents(const EventConnection& connection) {
  static const std::vector<std::string> own = {"Attempting to connect to server.", "Using internal security API."};
  std::vector<Event> kept;
  for (const Event& event : connection.events) {
    if (event.kind == "SSLStatus" && std::find(own.begin(), own.end(), event.text) == own.end()) continue;
    if (event.kind == "Error" || event.kind == "DataIn") continue;
    kept.push_back(event);
  }
  return kept;
}

}  // namespace

TEST(SecureConnectionPeer, OpensslEventsAlpnAndAGet) {
  PeerProcess server;
  REQUIRE_OR_SKIP(StartOpensslServer(server, {"-www", "-alpn", "h2,http/1.1"}), "openssl is not installed");
  EventConnection connection;
  ASSERT_EQ(PrepareTls(connection), 0);
  ASSERT_EQ(connection.Configure("ALPNExtension=http/1.1"), 0);
  ASSERT_EQ(connection.Configure("RecordToString=on"), 0);
  ASSERT_EQ(connection.ConnectTo("localhost", server.port()), 0) << connection.GetLastErrorText();
  const std::vector<Event> events = ConnectionEvents(connection);
  const std::vector<Event> expected = {
      {"SSLStatus", 0, "Attempting to connect to server.", ""},
      {"ConnectionStatus", 0, "Remote host connection complete. Initiating SSL handshake.", "OK"},
      {"SSLStatus", 0, "Using internal security API.", ""},
      {"ConnectionStatus", 0, "SSL handshake complete.", "OK"},
      {"Connected", 0, "", "OK"},
      {"ReadyToSend", 0, "", ""}};
  // The server's certificate event is checked on its own below.
  std::vector<Event> withoutAuthentication;
  for (const Event& event : events) {
    if (event.kind != "SSLServerAuthentication") withoutAuthentication.push_back(event);
  }
  EXPECT_EQ(withoutAuthentication, expected);
  EXPECT_STREQ(connection.GetNegotiatedAlpn(), "http/1.1");
  ASSERT_EQ(connection.SendText("GET / HTTP/1.0\r\n\r\n"), 0);
  ASSERT_EQ(connection.WaitForReply(), 0);
  const std::string reply(connection.GetReply().Data(), static_cast<size_t>(connection.GetReply().Length()));
  EXPECT_EQ(reply.rfind("HTTP/1.0 200 ok", 0), 0u) << reply;
  // The transcript holds the application bytes each way, as written and as
  // read, and none of the records that carried them.
  const std::string transcript = connection.Query("RecordToString");
  EXPECT_NE(transcript.find("expect -exact \"GET / HTTP/1.0\\015\n"), std::string::npos) << transcript;
  EXPECT_NE(transcript.find("send -nonewline \"HTTP/1.0 200 ok\\015\n"), std::string::npos) << transcript;
  EXPECT_EQ(transcript.find("\\026\\003"), std::string::npos) << transcript;
}

TEST(SecureConnectionPeer, GnutlsEchoLinesAndHeldBackBytes) {
  PeerProcess server;
  REQUIRE_OR_SKIP(StartGnutlsEcho(server), "gnutls-serv is not installed");
  EventConnection connection;
  connection.SetSingleLineMode(false);
  ASSERT_EQ(PrepareTls(connection), 0);
  ASSERT_EQ(connection.SetEol("\r\n", 2), 0);
  ASSERT_EQ(connection.ConnectTo("localhost", server.port()), 0) << connection.GetLastErrorText();
  // Two records, the line split between them. (The echo turns a CR LF that
  // ends a record into LF, so no record ends with the terminator.)
  ASSERT_EQ(connection.SendText("one\r\ntw"), 0);
  ASSERT_EQ(connection.SendText("o\r\nend"), 0);
  ASSERT_TRUE(PumpUntil(connection, [&] { return connection.Count("DataIn") >= 2; }));
  EXPECT_EQ(connection.received, "onetwo");
  EXPECT_EQ(connection.TlsQueue().Length(), 3u);  // "end" waits for its terminator
  // Delivery off while 3 MB come back: the held bytes stay near the limit.
  ASSERT_EQ(connection.SetEol(nullptr, 0), 0);
  connection.recordData = false;
  connection.received.clear();
  ASSERT_EQ(connection.SetReceiveEnabled(0), 0);
  // The echo answers whole lines only.
  std::string data(3 << 20, '\0');
  std::mt19937 random(3);
  for (size_t i = 0; i < data.size(); ++i) data[i] = i % 100 == 99 ? '\n' : static_cast<char>('a' + random() % 26);
  ASSERT_EQ(connection.SendData(data.data(), static_cast<int>(data.size()), 0, 0), 0);
  PumpUntil(connection, [] { return false; }, 500);
  EXPECT_LE(connection.GetTlsPendingLength(), tornell::SecureConnection::kTlsPendingLimit + 65536);
  ASSERT_EQ(connection.SetReceiveEnabled(1), 0);
  ASSERT_TRUE(PumpUntil(connection, [&] { return connection.received.size() >= data.size(); }, 20000));
  EXPECT_TRUE(connection.received == data);
}

// A write the socket would not take whole counts its records as taken, the
// rest of them left with the engine: they go out once the socket takes
// them, with no further write of the host, which may have nothing more to
// send. (The echo server stops reading while we read nothing.)
TEST(SecureConnectionPeer, RecordsAWriteLeftGoOutWhenTheSocketTakesThem) {
  PeerProcess server;
  REQUIRE_OR_SKIP(StartGnutlsEcho(server), "gnutls-serv is not installed");
  EventConnection connection;
  connection.recordData = false;
  connection.SetSingleLineMode(false);
  ASSERT_EQ(PrepareTls(connection), 0);
  ASSERT_EQ(connection.ConnectTo("localhost", server.port()), 0) << connection.GetLastErrorText();
  ASSERT_EQ(connection.SetReceiveEnabled(0), 0);
  // Lines, since the echo answers whole lines only; a record's worth a write.
  std::string chunk(16000, '\0');
  for (size_t i = 0; i < chunk.size(); ++i) chunk[i] = i % 100 == 99 ? '\n' : static_cast<char>('a' + i % 26);
  std::string sent;
  int status = 0;
  for (int i = 0; i < 4000 && status == 0; ++i) {
    status = connection.Send(chunk.data(), static_cast<int>(chunk.size()), 0);
    sent += chunk.substr(0, static_cast<size_t>(connection.GetBytesSent()));
  }
  ASSERT_EQ(status, tornell::kStatusWouldBlock);
  // The host writes nothing more: what it was told was taken arrives whole.
  ASSERT_EQ(connection.SetReceiveEnabled(1), 0);
  ASSERT_TRUE(PumpUntil(connection, [&] { return connection.received.size() >= sent.size(); }, 20000))
      << connection.received.size() << " of " << sent.size();
  EXPECT_TRUE(connection.received == sent);
}

TEST(SecureConnectionPeer, StartSslAndWaitOverAPlainConnection) {
  PeerProcess server;
  REQUIRE_OR_SKIP(StartOpensslServer(server, {"-www"}), "openssl is not installed");
  EventConnection connection;
  ASSERT_EQ(connection.SetTimeout(20, 1), 0);
  ASSERT_EQ(connection.Configure("SSLSecurityFlags=16"), 0);  // the chain's self-signed root counts as trusted
  ASSERT_EQ(connection.ConnectTo("localhost", server.port()), 0);
  ASSERT_EQ(connection.StartSslAndWait(), 0) << connection.GetLastErrorText();
  EXPECT_TRUE(connection.IsConnected());
  EXPECT_EQ(connection.GetUseSSL(), 1);
}

namespace {

// Closes the connection from the handler of the event that announces TLS.
class ClosingAtTheAnnouncement : public EventConnection {
 public:
  int FireSSLStatus(const char* message) override {
    static_cast<void>(EventConnection::FireSSLStatus(message));
    if (std::string(message) == "Attempting to connect to server.") static_cast<void>(SetConnected(0, 0));
    return 0;
  }
};

}  // namespace

// A handler that closes the plain connection inside the event announcing
// TLS over it ends the start there: 301 "Interrupted.", one Disconnected,
// and no new connection to the peer with TLS from its start. Waiting and not.
TEST(SecureConnectionPeer, ACloseAtTheAnnouncementOfTlsEndsTheStart) {
  PeerProcess server;
  REQUIRE_OR_SKIP(StartOpensslServer(server, {"-www"}), "openssl is not installed");
  for (const bool wait : {false, true}) {
    SCOPED_TRACE(wait ? "StartSslAndWait" : "StartSsl");
    ClosingAtTheAnnouncement connection;
    ASSERT_EQ(connection.SetTimeout(20, 1), 0);
    ASSERT_EQ(connection.Configure("SSLSecurityFlags=16"), 0);  // the chain's self-signed root counts as trusted
    ASSERT_EQ(connection.ConnectTo("localhost", server.port()), 0);
    EXPECT_EQ(301, wait ? connection.StartSslAndWait() : connection.StartSsl());
    EXPECT_STREQ("Interrupted.", connection.GetLastErrorText());
    EXPECT_FALSE(connection.IsConnecting());
    EXPECT_FALSE(connection.TcpConnection::IsConnected());
    PumpUntil(connection, [] { return false; }, 200);
    EXPECT_EQ(1, connection.Count("Connected"));  // the plain connection's
    EXPECT_EQ(1, connection.Count("Disconnected"));
    EXPECT_EQ(0, connection.Count("SSLServerAuthentication"));
  }
}

// Receive off holds back application data, not the engine's own reads:
// switched off while TLS was still off, it leaves the handshake reading;
// the data it held come once it is on again.
TEST(SecureConnectionPeer, ReceiveOffBeforeTlsHoldsDataNotTheHandshake) {
  PeerProcess server;
  REQUIRE_OR_SKIP(StartOpensslServer(server, {"-rev"}), "openssl is not installed");
  EventConnection connection;
  ASSERT_EQ(connection.SetReceiveEnabled(0), 0);
  ASSERT_EQ(PrepareTls(connection), 0);
  ASSERT_EQ(connection.SetRemoteHost("localhost"), 0);
  ASSERT_EQ(connection.SetRemotePort(server.port()), 0);
  ASSERT_EQ(connection.SetConnected(1, 0), 0) << connection.GetLastErrorText();
  // Bounds a handshake that never ends; a slow one is long done by then.
  ASSERT_TRUE(PumpUntil(connection, [&] { return connection.IsConnected(); }, 30000));
  EXPECT_EQ(connection.Count("Connected"), 1);
  ASSERT_EQ(connection.SendText("dleh\r\n"), 0);
  PumpUntil(connection, [] { return false; }, 500);
  EXPECT_EQ(connection.received, "");
  ASSERT_EQ(connection.WaitForReply(), 0) << connection.GetLastErrorText();
  const std::string reply(connection.GetReply().Data(), static_cast<size_t>(connection.GetReply().Length()));
  EXPECT_EQ(reply.rfind("held", 0), 0u) << reply;
}

TEST(SecureConnectionPeer, RequiredClientCertificateFailsTheConnect) {
  PeerProcess server;
  REQUIRE_OR_SKIP(StartRequiringClientCertificate(server), "openssl is not installed");
  EventConnection connection;
  ASSERT_EQ(PrepareTls(connection), 0);
  const auto started = std::chrono::steady_clock::now();
  const int status = connection.ConnectTo("localhost", server.port());
  EXPECT_NE(status, 0);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
  EXPECT_NE(std::string(connection.GetLastErrorText()).find("HANDSHAKE_FAILURE"), std::string::npos)
      << connection.GetLastErrorText();
  EXPECT_FALSE(connection.IsConnected());
  EXPECT_EQ(connection.Count("Connected"), 0);
}

TEST(SecureConnectionPeer, RequiredClientCertificateReportsTheHandshakeEnd) {
  PeerProcess server;
  REQUIRE_OR_SKIP(StartRequiringClientCertificate(server), "openssl is not installed");
  EventConnection connection;
  ASSERT_EQ(PrepareTls(connection), 0);
  EXPECT_NE(connection.ConnectTo("localhost", server.port()), 0);
  bool seen = false;
  for (const Event& event : connection.events) {
    if (event.kind == "ConnectionStatus" && event.text == "SSL handshake complete.") {
      EXPECT_EQ(event.code, tornell::kStatusTlsHandshakeFailed);
      EXPECT_FALSE(event.description.empty());
      seen = true;
    }
  }
  EXPECT_TRUE(seen);
}

TEST(SecureConnectionPeer, HandshakeWithNoProtocolEndsAtOnce) {
  PeerProcess server;
  REQUIRE_OR_SKIP(StartOpensslServer(server, {"-www"}), "openssl is not installed");
  EventConnection connection;
  ASSERT_EQ(connection.SetTimeout(60, 1), 0);
  ASSERT_EQ(connection.Configure("SSLEnabledProtocols=0"), 0);
  ASSERT_EQ(connection.SetUseSSL(true), 0);
  const auto started = std::chrono::steady_clock::now();
  EXPECT_NE(connection.ConnectTo("localhost", server.port()), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));  // a sixth of the Timeout
  EXPECT_EQ(connection.GetTimeout(), 60);
}

TEST(SecureConnectionPeer, ServerAuthenticationCarriesSubjectAndIssuer) {
  PeerProcess server;
  REQUIRE_OR_SKIP(StartOpensslServer(server, {"-www"}), "openssl is not installed");
  EventConnection connection;
  ASSERT_EQ(connection.SetTimeout(20, 1), 0);
  ASSERT_EQ(connection.SetUseSSL(true), 0);
  ASSERT_EQ(connection.ConnectTo("localhost", server.port()), 0) << connection.GetLastErrorText();
  const std::vector<Event> events = ConnectionEvents(connection);
  ASSERT_GE(events.size(), 4u);
  EXPECT_EQ(events[3].kind, "SSLServerAuthentication");
  EXPECT_NE(events[3].text.find("localhost|"), std::string::npos);
  EXPECT_NE(events[3].text.find("Test rsa CA"), std::string::npos);
}

// The connection hands its certificate store to the engine: a server that
// requires a client certificate gets the ECDSA one of a PKCS#12 store, and
// the connection completes.
TEST(SecureConnectionPeer, ClientCertificateFromTheStore) {
  PeerProcess server;
  const TestPki& pki = TestPki::Get();
  REQUIRE_OR_SKIP(StartOpensslServer(server, {"-www", "-Verify", "1", "-verify_return_error", "-CAfile",
                                              pki.Path("ca.crt")}),
                  "openssl is not installed");
  for (int protocols : {0x0C00, 0x3000}) {
    SCOPED_TRACE(protocols);
    EventConnection connection;
    connection.SetSingleLineMode(false);
    ASSERT_EQ(connection.SetTimeout(20, 1), 0);
    ASSERT_EQ(connection.Configure("SSLSecurityFlags=16"), 0);
    ASSERT_EQ(connection.Configure("SSLEnabledProtocols=" + std::to_string(protocols)), 0);
    connection.UseCertificateStore(3, testsupport::ReadFileText(pki.Path("cli.p12")), "pw", "*");
    ASSERT_EQ(connection.SetUseSSL(true), 0);
    ASSERT_EQ(connection.ConnectTo("localhost", server.port()), 0) << connection.GetLastErrorText();
    ASSERT_EQ(connection.SendText("GET / HTTP/1.0\r\n\r\n"), 0);
    ASSERT_TRUE(PumpUntil(connection, [&] { return connection.received.find("</HTML>") != std::string::npos; }))
        << connection.received.size() << " " << connection.received.substr(0, 200);
    const std::string& reply = connection.received;
    EXPECT_NE(reply.find("Client certificate"), std::string::npos) << reply.substr(0, 300);
    EXPECT_NE(reply.find("CN=client"), std::string::npos);
    static_cast<void>(connection.Close());
  }
}

// Whether a kept channel still stands for the settings now set: changed
// security flags (the trust it was verified under) say no; ALPN and the
// packet log, which the channel's security does not rest on, do not.
TEST(SecureConnectionPeer, SettingsCheckOfAKeptChannel) {
  PeerProcess server;
  REQUIRE_OR_SKIP(StartOpensslServer(server, {"-www", "-tls1_2"}), "openssl is not installed");
  EventConnection connection;
  ASSERT_EQ(PrepareTls(connection), 0);
  ASSERT_EQ(connection.ConnectTo("localhost", server.port()), 0) << connection.GetLastErrorText();
  EXPECT_FALSE(connection.TlsSettingsChanged());
  // Applied in turn, each on top of those before it.
  const std::pair<const char*, bool> steps[] = {{"ALPNExtension=h2", false},
                                                {"LogSSLPackets=true", false},
                                                {"SSLSecurityFlags=0", true},
                                                {"SSLSecurityFlags=16", false}};
  for (const auto& [setting, changed] : steps) {
    ASSERT_EQ(connection.Configure(setting), 0) << setting;
    EXPECT_EQ(connection.TlsSettingsChanged(), changed) << setting;
  }
}

// One object closes its TLS connection and connects again through a proxy:
// the new connection comes up. The proxy speaks before any TLS; where it
// answers more than once (SOCKS5's method, then the connect; a CONNECT's
// challenge, then the tunnel), a read brings the proxy's bytes alone, and
// the engine that ended the last connection (our close_notify sent) must
// not be the one that judges it.
TEST(SecureConnectionPeer, ConnectsAgainThroughAProxyAfterItsClose) {
  PeerProcess server, socks, socksLogin, tiny, tinyLogin, squid;
  ScratchDir tinyDir("reconnect-tinyproxy"), tinyLoginDir("reconnect-tinyproxy-login"), squidDir("reconnect-squid");
  // -rev keeps each connection open until we close it, and takes the next.
  REQUIRE_OR_SKIP(StartOpensslServer(server, {"-rev"}), "openssl is not installed");
  REQUIRE_OR_SKIP(socks.Start({"microsocks", "-i", "127.0.0.1", "-p", "{port}"}), "microsocks is not installed");
  ASSERT_TRUE(socksLogin.Start({"microsocks", "-i", "127.0.0.1", "-p", "{port}", "-u", "user", "-P", "s3cr3t"}));
  REQUIRE_OR_SKIP(StartTinyproxy(tiny, tinyDir, ""), "tinyproxy or setpriv is not installed");
  ASSERT_TRUE(StartTinyproxy(tinyLogin, tinyLoginDir, "s3cr3t"));
  REQUIRE_OR_SKIP(StartSquidDigest(squid, squidDir, "s3cr3t"), "squid with its Digest helper is not installed");
  struct Case {
    const char* name;
    int type;
    int port;
    const char* user;
    const char* password;
  };
  const Case cases[] = {{"SOCKS5", tornell::kFirewallSocks5, socks.port(), "", ""},
                        {"SOCKS5, login", tornell::kFirewallSocks5, socksLogin.port(), "user", "s3cr3t"},
                        {"CONNECT", tornell::kFirewallTunnel, tiny.port(), "", ""},
                        {"CONNECT, login", tornell::kFirewallTunnel, tinyLogin.port(), "user", "s3cr3t"},
                        // The challenge's reply comes before the tunnel's.
                        {"CONNECT, Digest login", tornell::kFirewallTunnelDigest, squid.port(), "user", "s3cr3t"}};
  for (const Case& c : cases) {
    EventConnection connection;
    ASSERT_EQ(PrepareTls(connection), 0);
    ASSERT_EQ(connection.SetFirewallType(c.type), 0);
    ASSERT_EQ(connection.SetFirewallHost("127.0.0.1"), 0);
    ASSERT_EQ(connection.SetFirewallPort(c.port), 0);
    ASSERT_EQ(connection.SetFirewallUser(c.user), 0);
    ASSERT_EQ(connection.SetFirewallPassword(c.password), 0);
    for (const std::string& word : {std::string("first"), std::string("second")}) {
      SCOPED_TRACE(std::string(c.name) + ", " + word);
      // A failed connect ends this proxy's row; the others still run.
      const int connected = connection.ConnectTo("127.0.0.1", server.port());
      EXPECT_EQ(connected, 0) << connection.GetLastErrorText();
      if (connected != 0) break;
      ASSERT_EQ(connection.SendText((std::string(word.rbegin(), word.rend()) + "\r\n").c_str()), 0);
      ASSERT_EQ(connection.WaitForReply(), 0) << connection.GetLastErrorText();
      const std::string reply(connection.GetReply().Data(), static_cast<size_t>(connection.GetReply().Length()));
      EXPECT_EQ(reply.rfind(word, 0), 0u) << reply;
      ASSERT_EQ(connection.DisconnectAndWait(), 0) << connection.GetLastErrorText();
      EXPECT_FALSE(connection.IsConnected());
    }
    EXPECT_EQ(connection.Count("Connected"), 2) << c.name;
  }
}

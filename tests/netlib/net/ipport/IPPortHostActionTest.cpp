// What the host of an IPPort does while a connect or a TLS handshake runs,
// from inside its events or between them: blocking (Timeout above 0), and
// with Timeout 0 under DoEvents and under the host's own poll() loop. Against
// a STARTTLS line peer, openssl s_server and socat's echo on 127.0.0.1.
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <tornell/net/ipport/IPPortEntry.h>

#include "ExactEchoPeers.h"
#include "IPPortHandle.h"
#include "LoopbackListener.h"
#include "PeerProcess.h"
#include "PollHost.h"
#include "ProxyPeers.h"
#include "StreamPeers.h"
#include "TestPki.h"
#include "TestProcess.h"
#include "TestSupport.h"
#include "TestText.h"

using testsupport::LoopComponent;
using testsupport::PeerProcess;
using testsupport::PollHost;

namespace {

constexpr char kPython3[] = "/usr/bin/python3";
constexpr char kStartTlsReady[] = "220 Ready to start TLS";
constexpr char kInterrupted[] = "Interrupted.";
constexpr int kFirewallSocks5 = 3;

void* IntArgument(long value) { return reinterpret_cast<void*>(static_cast<intptr_t>(value)); }

enum class Drive { kBlocking, kDoEvents, kHostLoop };

const char* DriveName(Drive drive) {
  switch (drive) {
    case Drive::kBlocking: return "blocking";
    case Drive::kDoEvents: return "Timeout 0 under DoEvents";
    case Drive::kHostLoop: return "Timeout 0 under the host's loop";
  }
  return "";
}

// A STARTTLS line peer (tests/netlib/net/ipport/starttls_peer.py): "STARTTLS"
// is answered with the 220 line, then one line comes back over TLS.
bool StartLinePeerForTls(PeerProcess& peer) {
  if (::access(kPython3, X_OK) != 0) return false;
  const testsupport::TestPki& pki = testsupport::TestPki::Get();
  if (!pki.ok) return false;
  return peer.Start({kPython3, (testsupport::SourceDir() / "tests/netlib/net/ipport/starttls_peer.py").string(),
                     "{port}", pki.Path("srv.crt"), pki.Path("srv.key")});
}

// An IPPort whose host records every event (SSLStatus texts apart), accepts
// the test PKI's certificate and runs `act` inside each event.
struct ActingPort : LoopComponent {
  ActingPort(PollHost& loop, Drive how) : drive(how) {
    CreateOnLoop(loop, *this);
    onEvent = [this](LoopComponent&, int id, void** argv) {
      if (id == TORNELL_IPPORT_EVENT_SSL_SERVER_AUTHENTICATION) argv[4] = IntArgument(1);
      if (id == TORNELL_IPPORT_EVENT_SSL_STATUS) statuses.emplace_back(static_cast<const char*>(argv[0]));
      if (act) act(id, argv);
    };
    if (drive == Drive::kHostLoop) Do(TORNELL_METHOD_EXTERNAL_LOOP_ON);
  }
  ~ActingPort() { Tornell_IPPort_Destroy(handle); }

  void SetInt(int property, long value) const { Tornell_IPPort_Set(handle, property, 0, IntArgument(value), 0); }
  long GetInt(int property) const {
    return static_cast<long>(reinterpret_cast<intptr_t>(Tornell_IPPort_Get(handle, property, 0, nullptr)));
  }
  int Config(const std::string& setting) const {
    void* argv[2] = {const_cast<char*>(setting.c_str()), nullptr};
    int lengths[2] = {0, 0};
    return Tornell_IPPort_Do(handle, TORNELL_IPPORT_METHOD_CONFIG, 2, argv, lengths);
  }
  int Connect(int port, const char* host = "127.0.0.1") const {
    void* argv[2] = {const_cast<char*>(host), IntArgument(port)};
    int lengths[2] = {0, 0};
    return Tornell_IPPort_Do(handle, TORNELL_IPPORT_METHOD_CONNECT, 2, argv, lengths);
  }
  std::string GetLine() const {
    void* argv[1] = {nullptr};
    int lengths[1] = {0};
    if (Tornell_IPPort_Do(handle, TORNELL_IPPORT_METHOD_GET_LINE, 1, argv, lengths) != 0) {
      return std::string("failed: ") + Error();
    }
    return static_cast<const char*>(argv[0]);
  }
  std::string Error() const { return Tornell_IPPort_GetLastError(handle); }
  // The index of the first event with this id and code at or after `from`, -1 when none.
  int IndexOf(int id, long code, size_t from = 0) const {
    for (size_t i = from; i < events.size(); ++i) {
      if (events[i].id == id && events[i].code == code) return static_cast<int>(i);
    }
    return -1;
  }
  // Pumps until done() holds, by the drive's own means; false when the time is up.
  bool Pump(PollHost& loop, const std::function<bool()>& done, int milliseconds = 30000) {
    if (drive == Drive::kHostLoop) return loop.Run(done, milliseconds);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    while (!done()) {
      if (std::chrono::steady_clock::now() >= deadline) return false;
      Do(TORNELL_IPPORT_METHOD_DO_EVENTS);
    }
    return true;
  }

  Drive drive;
  std::vector<std::string> statuses;
  std::function<void(int id, void** argv)> act;
};

// The SSLStatus event that comes before the handshake begins.
bool IsAnnouncement(const char* status) {
  return status != nullptr && std::strcmp(status, "Attempting to connect to server.") == 0;
}

// A plain connect with a waiting Timeout, the STARTTLS exchange read by
// GetLine, then the drive's own Timeout and delivery in DataIn.
void ReachStartTls(ActingPort& port, int peerPort, const char* protocols) {
  ASSERT_EQ(0, port.Config(std::string("SSLEnabledProtocols=") + protocols));
  port.SetInt(TORNELL_IPPORT_PROP_TLS_START_MODE, 2);
  port.SetInt(TORNELL_IPPORT_PROP_TIMEOUT, 10);
  ASSERT_EQ(0, port.Connect(peerPort)) << port.Error();
  void* line[1] = {const_cast<char*>("STARTTLS")};
  int lengths[1] = {0};
  ASSERT_EQ(0, Tornell_IPPort_Do(port.handle, TORNELL_IPPORT_METHOD_SEND_LINE, 1, line, lengths)) << port.Error();
  ASSERT_EQ(kStartTlsReady, port.GetLine());
  port.SetInt(TORNELL_IPPORT_PROP_SINGLE_LINE_MODE, 0);
  port.SetInt(TORNELL_IPPORT_PROP_RECEIVE_ENABLED, 1);
  port.received.clear();
  if (port.drive != Drive::kBlocking) port.SetInt(TORNELL_IPPORT_PROP_TIMEOUT, 0);
}

// A line over the secure channel comes back (the peers echo or reverse it).
void LineGoesOverTls(PollHost& loop, ActingPort& port, const std::string& expected) {
  void* line[1] = {const_cast<char*>("over TLS")};
  int lengths[1] = {0};
  ASSERT_EQ(0, Tornell_IPPort_Do(port.handle, TORNELL_IPPORT_METHOD_SEND_LINE, 1, line, lengths)) << port.Error();
  if (port.drive == Drive::kBlocking) {
    EXPECT_EQ(expected, port.GetLine());
  } else {
    EXPECT_TRUE(port.Pump(loop, [&] { return port.received.find(expected) != std::string::npos; })) << port.received;
  }
}

// Connects, waits for the Connected event and sends a line that comes back
// (socat echoes it; openssl's -rev reverses it).
void ConnectAndEcho(PollHost& loop, ActingPort& port, int peerPort, bool secure) {
  ASSERT_EQ(0, port.Connect(peerPort)) << port.Error();
  ASSERT_TRUE(port.Pump(loop, [&] { return port.Count(TORNELL_IPPORT_EVENT_CONNECTED) > 0; }));
  EXPECT_EQ(0, port.Find(TORNELL_IPPORT_EVENT_CONNECTED)->code) << port.Find(TORNELL_IPPORT_EVENT_CONNECTED)->text;
  if (secure) {
    ASSERT_NO_FATAL_FAILURE(LineGoesOverTls(loop, port, "SLT revo"));
    return;
  }
  void* line[1] = {const_cast<char*>("plain")};
  int lengths[1] = {0};
  ASSERT_EQ(0, Tornell_IPPort_Do(port.handle, TORNELL_IPPORT_METHOD_SEND_LINE, 1, line, lengths));
  if (port.drive == Drive::kBlocking) {
    EXPECT_EQ("plain", port.GetLine());
  } else {
    EXPECT_TRUE(port.Pump(loop, [&] { return port.received == "plain"; })) << port.received;
  }
}

// Lines as the echo peers send them back: socat's echo returns the CR LF
// that SendLine sends; openssl's -rev (TLS at connect) answers with LF alone.
void SpeakToEchoPeer(ActingPort& port, bool secure) {
  Tornell_IPPort_Set(port.handle, TORNELL_IPPORT_PROP_EOL, 0, secure ? "\n" : "\r\n", secure ? 1 : 2);
  if (secure) port.SetInt(TORNELL_IPPORT_PROP_TLS_START_MODE, 0);
}

// microsocks on 127.0.0.1, without a login.
bool StartSocks5(PeerProcess& socks) {
  return socks.Start({"/usr/bin/microsocks", "-i", "127.0.0.1", "-p", "{port}"});
}

// The connects that follow go through the proxy on 127.0.0.1 at `proxyPort`.
void ThroughProxy(ActingPort& port, int type, int proxyPort) {
  port.SetInt(TORNELL_IPPORT_PROP_FIREWALL_TYPE, type);
  Tornell_IPPort_Set(port.handle, TORNELL_IPPORT_PROP_FIREWALL_HOST, 0, const_cast<char*>("127.0.0.1"), 9);
  port.SetInt(TORNELL_IPPORT_PROP_FIREWALL_PORT, proxyPort);
}

}  // namespace

// While a handshake runs, StartSSL is refused with 704, from inside one of
// its events (blocking or not) and at once after a StartSSL that did not
// wait: a second ClientHello would break the first handshake. So is a send,
// and neither refusal ends a Connect that waits for its handshake. The
// handshake goes on, its Connected event reports TLS up, and a line goes
// over it. StartSSL and TLS at connect, TLS 1.2 and 1.3.
TEST(IPPortHostAction, AStartSslDuringTheHandshakeIsRefused) {
  PeerProcess startTls, tls;
  REQUIRE_OR_SKIP(StartLinePeerForTls(startTls), "python3 or the test PKI is missing");
  REQUIRE_OR_SKIP(testsupport::StartOpensslServer(tls, {"-rev"}), "openssl or the test PKI is missing");
  struct Row {
    const char* name;
    int event;           // the event whose handler makes the call; 0: after StartSSL returned
    const char* status;  // of SSLStatus
  };
  const Row rows[] = {
      {"after StartSSL returned", 0, nullptr},
      {"inside SSLStatus", TORNELL_IPPORT_EVENT_SSL_STATUS, "Attempting to connect to server."},
      {"inside SSLStatus", TORNELL_IPPORT_EVENT_SSL_STATUS, "ClientHello message sent"},
      {"inside SSLStatus", TORNELL_IPPORT_EVENT_SSL_STATUS, "ServerHello message received"},
      {"inside SSLServerAuthentication", TORNELL_IPPORT_EVENT_SSL_SERVER_AUTHENTICATION, nullptr},
  };
  struct Call {
    const char* name;
    int method;
    const char* text;
  };
  const Call calls[] = {
      {"StartSSL", TORNELL_IPPORT_METHOD_START_SSL,
       "The TLS handshake is under way: wait for the Connected event that ends it."},
      {"SendLine", TORNELL_IPPORT_METHOD_SEND_LINE,
       "The TLS handshake is under way: send after the Connected event that ends it."},
  };
  for (const Row& row : rows) {
    for (const bool atConnect : {false, true}) {
      // A Connect returns before its handshake starts, and announces it before it connects.
      if ((row.event == 0 || IsAnnouncement(row.status)) && atConnect) continue;
      for (const Drive drive : {Drive::kBlocking, Drive::kDoEvents, Drive::kHostLoop}) {
        // Only a StartSSL that does not wait returns while its handshake runs.
        if (row.event == 0 && drive == Drive::kBlocking) continue;
        for (const Call& call : calls) {
          for (const char* protocols : {"0xC00", "0x3000"}) {
            SCOPED_TRACE(std::string(call.name) + " " + row.name + " " + (row.status != nullptr ? row.status : "") +
                         (atConnect ? ", TLS at connect, " : ", StartSSL, ") + DriveName(drive) +
                         ", SSLEnabledProtocols " + protocols);
            PollHost loop;
            ActingPort port(loop, drive);
            int nested = -1;
            std::string nestedText;
            const auto nestedCall = [&] {
              void* argv[1] = {const_cast<char*>("too early")};
              int lengths[1] = {0};
              nested = Tornell_IPPort_Do(port.handle, call.method, call.method == TORNELL_IPPORT_METHOD_START_SSL ? 0 : 1,
                                         argv, lengths);
              nestedText = port.Error();
            };
            bool acted = false;  // once, also when the call raises the event again
            port.act = [&](int id, void** argv) {
              if (acted || id != row.event) return;
              if (row.status != nullptr && std::strcmp(static_cast<const char*>(argv[0]), row.status) != 0) return;
              acted = true;
              nestedCall();
            };
            int started = -1;
            int connectedBefore = 0;
            if (atConnect) {
              ASSERT_EQ(0, port.Config(std::string("SSLEnabledProtocols=") + protocols));
              port.SetInt(TORNELL_IPPORT_PROP_TLS_START_MODE, 0);
              port.SetInt(TORNELL_IPPORT_PROP_TIMEOUT, drive == Drive::kBlocking ? 10 : 0);
              // openssl's -rev answers with LF alone.
              Tornell_IPPort_Set(port.handle, TORNELL_IPPORT_PROP_EOL, 0, "\n", 1);
              started = port.Connect(tls.port());
            } else {
              ASSERT_NO_FATAL_FAILURE(ReachStartTls(port, startTls.port(), protocols));
              connectedBefore = 1;
              started = port.Do(TORNELL_IPPORT_METHOD_START_SSL);
              if (row.event == 0) nestedCall();
            }
            EXPECT_EQ(0, started) << port.Error();
            // Bounds our own work only: a handshake is long done by then.
            const bool ended = started == 0 && port.Pump(loop, [&] {
              return port.Count(TORNELL_IPPORT_EVENT_CONNECTED) == connectedBefore + 1;
            });
            EXPECT_TRUE(ended) << "no Connected event of TLS";
            EXPECT_EQ(704, nested);
            EXPECT_EQ(call.text, nestedText);
            if (!ended) continue;
            EXPECT_NE(-1, port.IndexOf(TORNELL_IPPORT_EVENT_CONNECTED, 0,
                                       connectedBefore == 0 ? 0
                                                            : 1 + static_cast<size_t>(port.IndexOf(
                                                                      TORNELL_IPPORT_EVENT_CONNECTED, 0))))
                << "the handshake failed";
            EXPECT_EQ(1, port.GetInt(TORNELL_IPPORT_PROP_CONNECTED));
            // The one Error is the report of the test CA's certificate, which the handler then accepts.
            EXPECT_EQ(1, port.Count(TORNELL_IPPORT_EVENT_ERROR));
            EXPECT_NE(-1, port.IndexOf(TORNELL_IPPORT_EVENT_ERROR, 280));
            EXPECT_EQ(0, port.Count(TORNELL_IPPORT_EVENT_DISCONNECTED));
            ASSERT_NO_FATAL_FAILURE(LineGoesOverTls(loop, port, atConnect ? "SLT revo" : "over TLS"));
          }
        }
      }
    }
  }
}

// The Connected event that ends the handshake is past it: a send from its
// handler goes out over TLS, also while a StartSSL that waits has not
// returned yet.
TEST(IPPortHostAction, ASendInsideTheConnectedEventOfTlsGoesOut) {
  PeerProcess startTls;
  REQUIRE_OR_SKIP(StartLinePeerForTls(startTls), "python3 or the test PKI is missing");
  for (const Drive drive : {Drive::kBlocking, Drive::kDoEvents, Drive::kHostLoop}) {
    SCOPED_TRACE(DriveName(drive));
    PollHost loop;
    ActingPort port(loop, drive);
    ASSERT_NO_FATAL_FAILURE(ReachStartTls(port, startTls.port(), "0x3000"));
    int sent = -1;
    std::string sentText;
    port.act = [&](int id, void**) {
      if (id != TORNELL_IPPORT_EVENT_CONNECTED || sent != -1) return;
      void* line[1] = {const_cast<char*>("over TLS")};
      int lengths[1] = {0};
      sent = Tornell_IPPort_Do(port.handle, TORNELL_IPPORT_METHOD_SEND_LINE, 1, line, lengths);
      sentText = port.Error();
    };
    ASSERT_EQ(0, port.Do(TORNELL_IPPORT_METHOD_START_SSL)) << port.Error();
    if (drive == Drive::kBlocking) {
      EXPECT_EQ(0, sent) << sentText;
      // The echo may come back inside the StartSSL that sent the line (in
      // DataIn), or after it returned.
      if (port.received.find("over TLS") == std::string::npos) {
        EXPECT_EQ("over TLS", port.GetLine());
      }
    } else {
      EXPECT_TRUE(port.Pump(loop, [&] { return port.received.find("over TLS") != std::string::npos; }))
          << port.received;
      EXPECT_EQ(0, sent) << sentText;
    }
  }
}

// Disconnect (or Connected set to 0) inside an event of a running handshake
// ends it there, in every mode alike: Error 301 "Interrupted.", then
// Disconnected, the socket closed and let go of, Connected 0; a call that
// waits for the handshake (StartSSL, Connect with TLS) returns the same 301
// "Interrupted.", as does a StartSSL that did not wait but raised the event
// itself. The read that brought the event may hold the rest of the server's
// flight: nothing of it completes the handshake. StartSSL and TLS at
// connect, TLS 1.2 and 1.3.
TEST(IPPortHostAction, DisconnectInsideAHandshakeEventEndsIt) {
  PeerProcess startTls, tls;
  REQUIRE_OR_SKIP(StartLinePeerForTls(startTls), "python3 or the test PKI is missing");
  REQUIRE_OR_SKIP(testsupport::StartOpensslServer(tls, {"-rev"}), "openssl or the test PKI is missing");
  struct Row {
    int event;
    const char* status;  // of SSLStatus
    bool byProperty;     // Connected set to 0 rather than Disconnect
  };
  const Row rows[] = {
      {TORNELL_IPPORT_EVENT_SSL_STATUS, "Attempting to connect to server.", false},
      {TORNELL_IPPORT_EVENT_SSL_STATUS, "ClientHello message sent", false},
      {TORNELL_IPPORT_EVENT_SSL_STATUS, "ServerHello message received", false},
      {TORNELL_IPPORT_EVENT_SSL_SERVER_AUTHENTICATION, nullptr, false},
      {TORNELL_IPPORT_EVENT_SSL_SERVER_AUTHENTICATION, nullptr, true},
  };
  for (const Row& row : rows) {
    for (const bool atConnect : {false, true}) {
      // A Connect announces its handshake before it connects: there is nothing to close yet.
      if (IsAnnouncement(row.status) && atConnect) continue;
      for (const Drive drive : {Drive::kBlocking, Drive::kDoEvents, Drive::kHostLoop}) {
        for (const char* protocols : {"0xC00", "0x3000"}) {
          SCOPED_TRACE(std::string("event ") + std::to_string(row.event) + " " +
                       (row.status != nullptr ? row.status : "") + (row.byProperty ? ", Connected 0" : "") + (atConnect ? ", TLS at connect, " : ", StartSSL, ") +
                       DriveName(drive) + ", SSLEnabledProtocols " + protocols);
          PollHost loop;
          ActingPort port(loop, drive);
          int disconnect = -1;
          bool acted = false;  // once, also when the call raises the event again
          port.act = [&](int id, void** argv) {
            if (acted || id != row.event) return;
            if (row.status != nullptr && std::strcmp(static_cast<const char*>(argv[0]), row.status) != 0) return;
            acted = true;
            disconnect = row.byProperty ? Tornell_IPPort_Set(port.handle, TORNELL_IPPORT_PROP_CONNECTED, 0, nullptr, 0)
                                        : port.Do(TORNELL_IPPORT_METHOD_DISCONNECT);
          };
          int result = -1;
          int connectedBefore = 0;
          if (atConnect) {
            ASSERT_EQ(0, port.Config(std::string("SSLEnabledProtocols=") + protocols));
            port.SetInt(TORNELL_IPPORT_PROP_TLS_START_MODE, 0);
            port.SetInt(TORNELL_IPPORT_PROP_TIMEOUT, drive == Drive::kBlocking ? 10 : 0);
            result = port.Connect(tls.port());
          } else {
            ASSERT_NO_FATAL_FAILURE(ReachStartTls(port, startTls.port(), protocols));
            connectedBefore = 1;
            result = port.Do(TORNELL_IPPORT_METHOD_START_SSL);
          }
          const std::string resultText = port.Error();
          EXPECT_TRUE(port.Pump(loop, [&] { return port.Count(TORNELL_IPPORT_EVENT_DISCONNECTED) > 0; }))
              << "no Disconnected";
          EXPECT_EQ(0, disconnect);
          // The handshake's own end, when the call saw it: it waited, or raised the event itself.
          const bool inCall = drive == Drive::kBlocking ||
                              (!atConnect && row.status != nullptr &&
                               (IsAnnouncement(row.status) || std::strcmp(row.status, "ClientHello message sent") == 0));
          if (inCall) {
            EXPECT_EQ(301, result) << resultText;
            EXPECT_EQ(kInterrupted, resultText);
          } else {
            EXPECT_EQ(0, result) << resultText;
          }
          // Before SSLServerAuthentication comes the report of the test CA's certificate.
          const bool certificateSeen = row.event == TORNELL_IPPORT_EVENT_SSL_SERVER_AUTHENTICATION;
          EXPECT_EQ(certificateSeen ? 2 : 1, port.Count(TORNELL_IPPORT_EVENT_ERROR));
          const int error = port.IndexOf(TORNELL_IPPORT_EVENT_ERROR, 301);
          EXPECT_NE(-1, error);
          if (error != -1) {
            EXPECT_EQ(kInterrupted, port.events[static_cast<size_t>(error)].text);
          }
          EXPECT_EQ(1, port.Count(TORNELL_IPPORT_EVENT_DISCONNECTED));
          if (port.Find(TORNELL_IPPORT_EVENT_DISCONNECTED) != nullptr) {
            EXPECT_LT(error, port.IndexOf(TORNELL_IPPORT_EVENT_DISCONNECTED, port.Find(4)->code));
          }
          // No Connected event says that TLS came up.
          EXPECT_EQ(connectedBefore, port.Count(TORNELL_IPPORT_EVENT_CONNECTED));
          EXPECT_EQ(0, port.GetInt(TORNELL_IPPORT_PROP_CONNECTED));
          if (drive == Drive::kHostLoop) {
            EXPECT_TRUE(loop.Watches().empty()) << "the socket is still watched";
          }
          // Nothing more comes of it.
          const size_t seen = port.events.size();
          port.Pump(loop, [] { return false; }, 100);
          EXPECT_EQ(seen, port.events.size());
        }
      }
    }
  }
}

// Interrupt while a connect that does not wait (Timeout 0) is under way
// ends it as it ends a handshake: Error 301 "Interrupted.", Disconnected,
// the socket closed and let go of (event 2002 under the host's loop), no
// Connected event; the next connect runs clean. A plain connect and one with
// TLS at connect, before the socket connected.
TEST(IPPortHostAction, InterruptEndsAConnectUnderWay) {
  PeerProcess echo, tls;
  REQUIRE_OR_SKIP(testsupport::StartEcho(echo), "socat is not installed");
  REQUIRE_OR_SKIP(testsupport::StartOpensslServer(tls, {"-rev"}), "openssl or the test PKI is missing");
  for (const bool secure : {false, true}) {
    for (const Drive drive : {Drive::kDoEvents, Drive::kHostLoop}) {
      SCOPED_TRACE(std::string(secure ? "TLS at connect, " : "plain, ") + DriveName(drive));
      PollHost loop;
      ActingPort port(loop, drive);
      port.SetInt(TORNELL_IPPORT_PROP_TIMEOUT, 0);
      SpeakToEchoPeer(port, secure);
      const int peerPort = secure ? tls.port() : echo.port();
      ASSERT_EQ(0, port.Connect(peerPort)) << port.Error();
      if (drive == Drive::kHostLoop) {
        ASSERT_EQ(1u, loop.Watches().size());
      }
      // No wait step has run: the connect is still under way for the component.
      port.events.clear();  // TLS: the SSLStatus of the connect's start
      ASSERT_EQ(0, port.Do(TORNELL_IPPORT_METHOD_INTERRUPT)) << port.Error();
      // Error, the ConnectionStatus of the close, Disconnected: as a handshake ends.
      const std::vector<int> ended = {TORNELL_IPPORT_EVENT_ERROR, TORNELL_IPPORT_EVENT_CONNECTION_STATUS,
                                      TORNELL_IPPORT_EVENT_DISCONNECTED};
      EXPECT_EQ(ended.size(), port.events.size());
      if (port.events.size() == ended.size()) {
        for (size_t i = 0; i < ended.size(); ++i) EXPECT_EQ(ended[i], port.events[i].id) << i;
        EXPECT_EQ(301, port.events[0].code);
        EXPECT_EQ(kInterrupted, port.events[0].text);
        EXPECT_EQ(0, port.events[2].code);
        EXPECT_EQ("OK", port.events[2].text);
      }
      EXPECT_EQ(0, port.GetInt(TORNELL_IPPORT_PROP_CONNECTED));
      if (drive == Drive::kHostLoop) {
        EXPECT_TRUE(loop.Watches().empty()) << "the socket is still watched";
      }
      port.Pump(loop, [] { return false; }, 300);
      EXPECT_EQ(ended.size(), port.events.size());
      EXPECT_EQ(0, port.Count(TORNELL_IPPORT_EVENT_CONNECTED));
      if (port.Count(TORNELL_IPPORT_EVENT_CONNECTED) != 0) continue;  // the connect went on: nothing more to learn
      // The next connect: up, a line there and back.
      port.events.clear();
      ASSERT_NO_FATAL_FAILURE(ConnectAndEcho(loop, port, peerPort, secure));
      // None but the report of the test CA's certificate, which the handler then accepts.
      EXPECT_EQ(secure ? 1 : 0, port.Count(TORNELL_IPPORT_EVENT_ERROR));
    }
  }
}


namespace {

constexpr int kFirewallConnect = 1;

// Where the connection goes: socat's echo straight, openssl's -rev with TLS
// at connect, the STARTTLS line peer after StartSSL, or the echo through
// microsocks (SOCKS5) or tinyproxy (CONNECT).
enum class Target { kPlain, kTls, kStartTls, kSocks5, kConnect };

const char* TargetName(Target target) {
  switch (target) {
    case Target::kPlain: return "plain";
    case Target::kTls: return "TLS at connect";
    case Target::kStartTls: return "STARTTLS";
    case Target::kSocks5: return "through SOCKS5";
    case Target::kConnect: return "through CONNECT";
  }
  return "";
}

struct EchoPeers {
  PeerProcess echo, tls, startTls, socks, tiny;
  testsupport::ScratchDir tinyDir{"ipport-host-tiny"};

  bool StartAll() {
    return testsupport::StartEcho(echo) && testsupport::StartOpensslServer(tls, {"-rev"}) &&
           StartLinePeerForTls(startTls) && StartSocks5(socks) && testsupport::StartTinyproxy(tiny, tinyDir, "");
  }
  // Sets the port up for the target; the port to connect to.
  int Aim(ActingPort& port, Target target) const {
    SpeakToEchoPeer(port, target == Target::kTls);
    if (target == Target::kSocks5) ThroughProxy(port, kFirewallSocks5, socks.port());
    if (target == Target::kConnect) ThroughProxy(port, kFirewallConnect, tiny.port());
    if (target == Target::kStartTls) return startTls.port();
    return target == Target::kTls ? tls.port() : echo.port();
  }
};

// Distinct lines, some 5 KB in all (the STARTTLS peer answers one line), and
// what the peer gives back of them (openssl's -rev reverses each).
std::vector<std::string> EchoLines(Target target) {
  if (target == Target::kStartTls) return {"over TLS"};
  std::vector<std::string> lines;
  for (int i = 0; i < 60; ++i) {
    lines.push_back("line " + std::to_string(i) + " " + std::string(80, static_cast<char>('a' + i % 26)));
  }
  return lines;
}

std::string Echoed(const std::vector<std::string>& lines, Target target) {
  std::string all;
  for (std::string line : lines) {
    if (target == Target::kTls) std::reverse(line.begin(), line.end());
    all += line;
  }
  return all;
}

int SendLine(const ActingPort& port, const std::string& text) {
  void* argv[1] = {const_cast<char*>(text.c_str())};
  int lengths[1] = {0};
  return Tornell_IPPort_Do(port.handle, TORNELL_IPPORT_METHOD_SEND_LINE, 1, argv, lengths);
}

bool StartsWith(const void* text, const char* prefix) {
  return text != nullptr && std::strncmp(static_cast<const char*>(text), prefix, std::strlen(prefix)) == 0;
}

// A wait of the host's loop with nothing to come spends next to no processor time.
void IdleWaitCostsNothing(PollHost& loop) {
  const PollHost::Cost cost = loop.MeasuredRun([] { return false; }, 1500);
  EXPECT_LT(cost.cpu, std::min(0.5 * cost.waited, 1.0)) << "seconds of CPU in a wait of " << cost.waited;
}

// The received bytes are the expected ones; only their sizes and where they
// part are told, not kilobytes of text.
void ExpectReceived(const std::string& expected, const std::string& received) {
  const auto parted = std::mismatch(expected.begin(), expected.end(), received.begin(), received.end());
  EXPECT_TRUE(expected == received) << received.size() << " of " << expected.size()
                                    << " bytes back, the same up to byte " << (parted.first - expected.begin());
}

// The events raised, "id/code" each, for a failure's message.
std::string EventList(const ActingPort& port) {
  std::string all;
  for (const testsupport::LoopEvent& e : port.events) all += std::to_string(e.id) + "/" + std::to_string(e.code) + " ";
  return all;
}

}  // namespace

// An Interrupt under the host's loop (Timeout 0) with no connect, handshake
// or proxy negotiation to stop, inside Connected, inside ConnectionStatus
// "Remote host connection complete...", inside DataIn or between the events
// of an open connection, answers 0 and changes nothing: every line sent comes
// back once and in order, no Error or Disconnected comes of it, and the
// host's wait sleeps. It used to leave a pending stop that no wait step took:
// the component read nothing more while its socket stayed readable, so the
// host's poll spun (and a TLS handshake after that ConnectionStatus stalled).
// STARTTLS: the Connected of TLS after a StartSSL that does not wait.
TEST(IPPortHostAction, AnInterruptWithNothingToStopChangesNothing) {
  EchoPeers peers;
  REQUIRE_OR_SKIP(peers.StartAll(), "socat, openssl, python3, microsocks or tinyproxy is missing");
  enum class At { kConnected, kConnectionComplete, kDataIn, kBetweenEvents };
  struct Row {
    At at;
    const char* name;
    std::vector<Target> targets;
  };
  const Row rows[] = {
      {At::kConnected, "inside Connected",
       {Target::kPlain, Target::kTls, Target::kStartTls, Target::kSocks5, Target::kConnect}},
      {At::kConnectionComplete, "inside ConnectionStatus \"Remote host connection complete\"",
       {Target::kPlain, Target::kTls, Target::kSocks5, Target::kConnect}},
      {At::kDataIn, "inside DataIn", {Target::kPlain, Target::kTls, Target::kSocks5, Target::kConnect}},
      {At::kBetweenEvents, "between events",
       {Target::kPlain, Target::kTls, Target::kStartTls, Target::kSocks5, Target::kConnect}},
  };
  for (const Row& row : rows) {
    for (const Target target : row.targets) {
      SCOPED_TRACE(std::string(row.name) + ", " + TargetName(target));
      const auto run = [&] {
        PollHost loop;
        ActingPort port(loop, Drive::kHostLoop);
        port.SetInt(TORNELL_IPPORT_PROP_TIMEOUT, 0);
        const int peerPort = peers.Aim(port, target);
        bool armed = false;  // STARTTLS: from the StartSSL on
        int interrupted = -1;
        port.act = [&](int id, void** argv) {
          if (!armed || interrupted != -1) return;
          const bool here = (row.at == At::kConnected && id == TORNELL_IPPORT_EVENT_CONNECTED) ||
                            (row.at == At::kDataIn && id == TORNELL_IPPORT_EVENT_DATA_IN) ||
                            (row.at == At::kConnectionComplete && id == TORNELL_IPPORT_EVENT_CONNECTION_STATUS &&
                             StartsWith(argv[0], "Remote host connection complete"));
          if (here) interrupted = port.Do(TORNELL_IPPORT_METHOD_INTERRUPT);
        };
        int connects = 1;
        if (target == Target::kStartTls) {
          ASSERT_NO_FATAL_FAILURE(ReachStartTls(port, peerPort, "0x3000"));
          armed = true;
          ASSERT_EQ(0, port.Do(TORNELL_IPPORT_METHOD_START_SSL)) << port.Error();
          connects = 2;
        } else {
          armed = true;
          ASSERT_EQ(0, port.Connect(peerPort)) << port.Error();
        }
        // Bounds our own work only, as every pump below: it is long done by then.
        ASSERT_TRUE(port.Pump(loop, [&] { return port.Count(TORNELL_IPPORT_EVENT_CONNECTED) == connects; }, 10000))
            << "no Connected";
        for (const testsupport::LoopEvent& event : port.events) {
          if (event.id == TORNELL_IPPORT_EVENT_CONNECTED) {
            EXPECT_EQ(0, event.code) << event.text;
          }
        }
        if (row.at == At::kBetweenEvents) interrupted = port.Do(TORNELL_IPPORT_METHOD_INTERRUPT);
        const std::vector<std::string> lines = EchoLines(target);
        for (const std::string& line : lines) ASSERT_EQ(0, SendLine(port, line)) << port.Error();
        const std::string expected = Echoed(lines, target);
        // The STARTTLS peer ends the connection once its line is back, and
        // hands on its line end too.
        const bool peerEnds = target == Target::kStartTls;
        port.Pump(loop, [&] { return port.received.size() >= expected.size(); }, 10000);
        if (peerEnds) {
          EXPECT_EQ(expected + "\r\n", port.received);
        } else {
          ExpectReceived(expected, port.received);
        }
        EXPECT_EQ(0, interrupted);
        IdleWaitCostsNothing(loop);
        EXPECT_EQ(connects, port.Count(TORNELL_IPPORT_EVENT_CONNECTED));
        // None but the report of the test CA's certificate, which the handler then accepts.
        const bool secure = target == Target::kTls || target == Target::kStartTls;
        EXPECT_EQ(secure ? 1 : 0, port.Count(TORNELL_IPPORT_EVENT_ERROR));
        EXPECT_EQ(peerEnds ? 1 : 0, port.Count(TORNELL_IPPORT_EVENT_DISCONNECTED));
        EXPECT_EQ(peerEnds ? 0 : 1, port.GetInt(TORNELL_IPPORT_PROP_CONNECTED));
        EXPECT_EQ(0, port.Do(TORNELL_IPPORT_METHOD_DISCONNECT)) << port.Error();
        EXPECT_EQ(1, port.Count(TORNELL_IPPORT_EVENT_DISCONNECTED));
        EXPECT_TRUE(loop.Watches().empty()) << "the socket is still watched";
      };
      run();
    }
  }
}

namespace {

// An Interrupt ended a TLS connect: its events, the SSLStatus ones apart
// (and ConnectionStatus, unless `withStatus`), are Error 301
// "Interrupted.", the close's ConnectionStatus and Disconnected; no
// connection, the socket let go of.
void ExpectTheConnectInterrupted(const PollHost& loop, const ActingPort& port, bool withStatus) {
  std::vector<int> ids;
  for (const testsupport::LoopEvent& event : port.events) {
    if (event.id == TORNELL_IPPORT_EVENT_SSL_STATUS) continue;
    if (withStatus || event.id != TORNELL_IPPORT_EVENT_CONNECTION_STATUS) ids.push_back(event.id);
  }
  std::vector<int> ended = {TORNELL_IPPORT_EVENT_ERROR, TORNELL_IPPORT_EVENT_DISCONNECTED};
  if (withStatus) ended.insert(ended.begin() + 1, TORNELL_IPPORT_EVENT_CONNECTION_STATUS);
  EXPECT_EQ(ended, ids);
  const testsupport::LoopEvent* error = port.Find(TORNELL_IPPORT_EVENT_ERROR);
  if (error != nullptr) {
    EXPECT_EQ(301, error->code);
    EXPECT_EQ(kInterrupted, error->text);
  }
  EXPECT_EQ(0, port.GetInt(TORNELL_IPPORT_PROP_CONNECTED));
  EXPECT_TRUE(loop.Watches().empty()) << "the socket is still watched";
}

}  // namespace

// An Interrupt inside the first event of a Connect with TLS at connect that
// does not wait (Timeout 0), the SSLStatus "Attempting to connect to
// server." that comes before there is a socket, ends that connect once the
// socket is open, as one interrupted later ends: Error 301 "Interrupted.",
// ConnectionStatus, Disconnected, the socket closed and let go of, no
// Connected; the Connect answers 301 "Interrupted." as a StartSSL ended in
// its own events does. Direct and through both proxies, under DoEvents and
// the host's loop; the next connect runs clean. The connect used to go on
// and send its ClientHello, then read nothing more: no event came at all
// under the host's loop, and under DoEvents the handshake went through.
TEST(IPPortHostAction, AnInterruptInsideTheAnnouncementOfAConnectsTlsEndsIt) {
  EchoPeers peers;
  REQUIRE_OR_SKIP(peers.StartAll(), "socat, openssl, python3, microsocks or tinyproxy is missing");
  for (const Target proxy : {Target::kTls, Target::kSocks5, Target::kConnect}) {
    for (const Drive drive : {Drive::kDoEvents, Drive::kHostLoop}) {
      SCOPED_TRACE(std::string(proxy == Target::kTls ? "direct" : TargetName(proxy)) + ", " + DriveName(drive));
      const auto run = [&] {
        PollHost loop;
        ActingPort port(loop, drive);
        port.SetInt(TORNELL_IPPORT_PROP_TIMEOUT, 0);
        static_cast<void>(peers.Aim(port, proxy));
        SpeakToEchoPeer(port, true);
        int interrupted = -1;
        port.act = [&](int id, void** argv) {
          if (interrupted == -1 && id == TORNELL_IPPORT_EVENT_SSL_STATUS &&
              IsAnnouncement(static_cast<const char*>(argv[0]))) {
            interrupted = port.Do(TORNELL_IPPORT_METHOD_INTERRUPT);
          }
        };
        EXPECT_EQ(301, port.Connect(peers.tls.port()));
        EXPECT_EQ(kInterrupted, port.Error());
        EXPECT_EQ(0, interrupted);
        port.Pump(loop, [] { return false; }, 300);
        ExpectTheConnectInterrupted(loop, port, true);
        if (drive == Drive::kHostLoop) IdleWaitCostsNothing(loop);
        if (port.Count(TORNELL_IPPORT_EVENT_CONNECTED) != 0) return;  // the connect went on: nothing more to learn
        // The next connect: up, a line there and back.
        port.act = nullptr;
        port.events.clear();
        ASSERT_NO_FATAL_FAILURE(ConnectAndEcho(loop, port, peers.tls.port(), true));
      };
      run();
    }
  }
}

// With Timeout 0, an Interrupt inside an SSLStatus of TLS at connect once
// the socket is up ends the handshake there, as Disconnect does: Error 301
// "Interrupted.", ConnectionStatus, Disconnected, no Connected, the socket
// let go of. Inside "Using internal security API.", raised before the
// handshake's first record, it used to answer 0 and end nothing: the
// handshake went on and the connection came up.
TEST(IPPortHostAction, AnInterruptInsideTheFirstEventsOfAConnectsTlsEndsIt) {
  EchoPeers peers;
  REQUIRE_OR_SKIP(peers.StartAll(), "socat, openssl, python3, microsocks or tinyproxy is missing");
  for (const char* status : {"Using internal security API.", "ClientHello message sent"}) {
    for (const Drive drive : {Drive::kDoEvents, Drive::kHostLoop}) {
      SCOPED_TRACE(std::string(status) + ", " + DriveName(drive));
      PollHost loop;
      ActingPort port(loop, drive);
      port.SetInt(TORNELL_IPPORT_PROP_TIMEOUT, 0);
      static_cast<void>(peers.Aim(port, Target::kTls));
      SpeakToEchoPeer(port, true);
      int interrupted = -1;
      port.act = [&](int id, void** argv) {
        if (interrupted == -1 && id == TORNELL_IPPORT_EVENT_SSL_STATUS &&
            std::strcmp(static_cast<const char*>(argv[0]), status) == 0) {
          interrupted = port.Do(TORNELL_IPPORT_METHOD_INTERRUPT);
        }
      };
      ASSERT_EQ(0, port.Connect(peers.tls.port())) << port.Error();
      port.Pump(loop, [&] { return port.Count(TORNELL_IPPORT_EVENT_DISCONNECTED) != 0; }, 10000);
      port.Pump(loop, [] { return false; }, 300);
      EXPECT_EQ(0, interrupted);
      ExpectTheConnectInterrupted(loop, port, false);
      if (port.Count(TORNELL_IPPORT_EVENT_CONNECTED) != 0) continue;  // the handshake went on
      port.act = nullptr;
      port.events.clear();
      ASSERT_NO_FATAL_FAILURE(ConnectAndEcho(loop, port, peers.tls.port(), true));
    }
  }
}

// The host closes the connection under a call that waits on it, from inside
// one of that call's events: the call returns at once, Disconnect with 0 and
// the waiting call with 301 "Interrupted.". A blocking Connect (Timeout 10)
// or StartSSL whose Connected or ReadyToSend handler calls Disconnect; a
// Disconnect inside DataIn of a blocking component (the DataIn of its
// DoEvents). One Disconnected (0), the Connected property 0, and little
// processor time spent in the call. The Connect used to spin in its wait for
// the whole Timeout and answer 301 "Timeout." (through a proxy it waited
// without spinning), the StartSSL answered 276 "Peer disconnected during SSL
// handshake", and a plain Disconnect inside DataIn waited out the Timeout
// for a close that only the return from the handler could bring (over TLS it
// was done at once already).
TEST(IPPortHostAction, AWaitingCallReturnsWhenTheHostClosesItsConnection) {
  EchoPeers peers;
  REQUIRE_OR_SKIP(peers.StartAll(), "socat, openssl, python3, microsocks or tinyproxy is missing");
  constexpr int kTimeout = 10;
  struct Row {
    int event;
    std::vector<Target> targets;
  };
  const Row rows[] = {
      {TORNELL_IPPORT_EVENT_CONNECTED,
       {Target::kPlain, Target::kTls, Target::kStartTls, Target::kSocks5, Target::kConnect}},
      {TORNELL_IPPORT_EVENT_READY_TO_SEND,
       {Target::kPlain, Target::kTls, Target::kStartTls, Target::kSocks5, Target::kConnect}},
      {TORNELL_IPPORT_EVENT_DATA_IN, {Target::kPlain, Target::kSocks5, Target::kConnect}},
  };
  for (const Row& row : rows) {
    for (const Target target : row.targets) {
      SCOPED_TRACE("Disconnect inside event " + std::to_string(row.event) + ", " + TargetName(target));
      const auto run = [&] {
        PollHost loop;
        ActingPort port(loop, Drive::kBlocking);
        port.SetInt(TORNELL_IPPORT_PROP_TIMEOUT, kTimeout);
        const int peerPort = peers.Aim(port, target);
        bool armed = false;  // STARTTLS: from the StartSSL on
        int disconnected = -1;
        port.act = [&](int id, void**) {
          if (!armed || disconnected != -1 || id != row.event) return;
          disconnected = port.Do(TORNELL_IPPORT_METHOD_DISCONNECT);
        };
        if (target == Target::kStartTls) {
          ASSERT_NO_FATAL_FAILURE(ReachStartTls(port, peerPort, "0x3000"));
        }
        armed = true;
        const int disconnects = port.Count(TORNELL_IPPORT_EVENT_DISCONNECTED);
        // The call that waits while the host closes: Connect or StartSSL
        // itself, or the Disconnect inside DataIn of a DoEvents.
        const auto cpu = testsupport::ThreadCpuTime();
        const auto wall = std::chrono::steady_clock::now();
        int result = -1;
        std::string resultText;
        if (row.event == TORNELL_IPPORT_EVENT_DATA_IN) {
          ASSERT_EQ(0, port.Connect(peerPort)) << port.Error();
          ASSERT_EQ(0, SendLine(port, "close me")) << port.Error();
          EXPECT_TRUE(port.Pump(loop, [&] { return disconnected != -1; }, 10000));
          result = disconnected;
        } else {
          result = target == Target::kStartTls ? port.Do(TORNELL_IPPORT_METHOD_START_SSL) : port.Connect(peerPort);
          resultText = port.Error();
        }
        const double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall).count();
        const double spent = std::chrono::duration<double>(testsupport::ThreadCpuTime() - cpu).count();
        if (row.event == TORNELL_IPPORT_EVENT_DATA_IN) {
          EXPECT_EQ(0, result);
        } else {
          EXPECT_EQ(0, disconnected);
          EXPECT_EQ(301, result);
          EXPECT_EQ(kInterrupted, resultText);
        }
        // Half the Timeout: a call that waited it out did not return at
        // once; a quarter of it in processor time: one that spun through it
        // spent nearly all of it (the handshakes take a small part).
        EXPECT_LT(waited, kTimeout / 2.0);
        EXPECT_LT(spent, kTimeout / 4.0) << "seconds of CPU in " << waited;
        port.Pump(loop, [] { return false; }, 300);
        EXPECT_EQ(disconnects + 1, port.Count(TORNELL_IPPORT_EVENT_DISCONNECTED));
        const testsupport::LoopEvent& closed = port.events.back();
        EXPECT_EQ(TORNELL_IPPORT_EVENT_DISCONNECTED, closed.id);
        EXPECT_EQ(0, closed.code) << closed.text;
        EXPECT_EQ(0, port.GetInt(TORNELL_IPPORT_PROP_CONNECTED));
      };
      run();
    }
  }
}

// Send after the host's own Disconnect inside DataIn, in the same handler,
// answers 107 as Send without a connection does, in every mode: the close is
// asked for and done once the handler returns. It used to answer 0 and the
// 49 bytes were neither sent nor refused (over TLS the closed channel
// refused them already). One Disconnected, no watch left.
TEST(IPPortHostAction, ASendAfterTheHostsDisconnectIsRefused) {
  EchoPeers peers;
  REQUIRE_OR_SKIP(peers.StartAll(), "socat, openssl, python3, microsocks or tinyproxy is missing");
  const std::string bytes(49, 'x');
  for (const Drive drive : {Drive::kBlocking, Drive::kDoEvents, Drive::kHostLoop}) {
    for (const Target target : {Target::kPlain, Target::kSocks5, Target::kConnect}) {
      SCOPED_TRACE(std::string(DriveName(drive)) + ", " + TargetName(target));
      const auto run = [&] {
        PollHost loop;
        ActingPort port(loop, drive);
        port.SetInt(TORNELL_IPPORT_PROP_TIMEOUT, drive == Drive::kBlocking ? 10 : 0);
        const int peerPort = peers.Aim(port, target);
        int disconnected = -1;
        int sent = -1;
        port.act = [&](int id, void**) {
          if (disconnected != -1 || id != TORNELL_IPPORT_EVENT_DATA_IN) return;
          disconnected = port.Do(TORNELL_IPPORT_METHOD_DISCONNECT);
          void* argv[1] = {const_cast<char*>(bytes.data())};
          int lengths[1] = {static_cast<int>(bytes.size())};
          sent = Tornell_IPPort_Do(port.handle, TORNELL_IPPORT_METHOD_SEND, 1, argv, lengths);
        };
        ASSERT_EQ(0, port.Connect(peerPort)) << port.Error();
        ASSERT_TRUE(port.Pump(loop, [&] { return port.Count(TORNELL_IPPORT_EVENT_CONNECTED) > 0; }, 10000));
        ASSERT_EQ(0, SendLine(port, "close me")) << port.Error();
        EXPECT_TRUE(port.Pump(loop, [&] { return port.Count(TORNELL_IPPORT_EVENT_DISCONNECTED) > 0; }, 10000));
        EXPECT_EQ(0, disconnected);
        EXPECT_EQ(107, sent);
        port.Pump(loop, [] { return false; }, 300);
        EXPECT_EQ(1, port.Count(TORNELL_IPPORT_EVENT_DISCONNECTED));
        EXPECT_EQ(0, port.GetInt(TORNELL_IPPORT_PROP_CONNECTED));
        EXPECT_TRUE(loop.Watches().empty()) << "the socket is still watched";
        if (drive == Drive::kHostLoop) IdleWaitCostsNothing(loop);
      };
      run();
    }
  }
}

// A Send held back by MaxTransferRate waits in wait steps; inside the DataIn
// of one of them (the echo of the bytes sent before) the host closes the
// connection. The Send returns then, with 301 "Interrupted.", the host
// having closed it, and spends little processor time. It used to wait with
// no socket to watch until its deadline (Timeout 10, restarted by that
// echo), spinning through it.
TEST(IPPortHostAction, AHeldBackSendWhoseConnectionTheHostClosedReturns) {
  PeerProcess echo;
  REQUIRE_OR_SKIP(testsupport::StartEcho(echo), "socat is not installed");
  PollHost loop;
  ActingPort port(loop, Drive::kBlocking);
  port.SetInt(TORNELL_IPPORT_PROP_TIMEOUT, 10);
  ASSERT_EQ(0, port.Config("MaxTransferRate=100"));
  ASSERT_EQ(0, port.Connect(echo.port())) << port.Error();
  const auto send = [&](const std::string& bytes) {
    void* argv[1] = {const_cast<char*>(bytes.data())};
    int lengths[1] = {static_cast<int>(bytes.size())};
    return Tornell_IPPort_Do(port.handle, TORNELL_IPPORT_METHOD_SEND, 1, argv, lengths);
  };
  ASSERT_EQ(0, send(std::string(4000, 'a'))) << port.Error();
  // The rate reads 0 until its window is a millisecond old: past that, the
  // 4000 bytes hold the next send back for 40 seconds.
  std::this_thread::sleep_for(std::chrono::milliseconds(10));
  int disconnected = -1;
  port.act = [&](int id, void**) {
    if (id == TORNELL_IPPORT_EVENT_DATA_IN && disconnected == -1) {
      disconnected = port.Do(TORNELL_IPPORT_METHOD_DISCONNECT);
    }
  };
  const auto cpu = testsupport::ThreadCpuTime();
  const auto wall = std::chrono::steady_clock::now();
  const int sent = send("b");
  const double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall).count();
  const double spent = std::chrono::duration<double>(testsupport::ThreadCpuTime() - cpu).count();
  EXPECT_EQ(0, disconnected) << "the host did not close inside the send";
  EXPECT_EQ(301, sent);
  EXPECT_EQ(kInterrupted, port.Error());
  EXPECT_EQ(1, port.Count(TORNELL_IPPORT_EVENT_DISCONNECTED));
  EXPECT_EQ(0, port.GetInt(TORNELL_IPPORT_PROP_CONNECTED));
  EXPECT_LT(spent, 0.25 + waited / 2) << "seconds of CPU in " << waited;
  EXPECT_LT(waited, 5.0) << "the send waited out its Timeout";
}

// The host's DoEvents with no connection to watch takes its wait,
// SelectWaitMillis (20 ms), as a pass over an idle connection does: a host's
// loop of DoEvents sleeps instead of spinning. So with no connection opened
// yet, and after a Connect that ran out (TLS at connect to a listener that
// never answers, Timeout 1: the connection closed, the call's deadline
// passed). Under the host's loop, whose event 2000 leaves the wait as it
// came, the component sleeps it itself. Each call used to return at once.
TEST(IPPortHostAction, DoEventsWithoutAConnectionTakesItsWait) {
  for (const bool afterTimeout : {false, true}) {
    for (const Drive drive : {Drive::kDoEvents, Drive::kHostLoop}) {
      SCOPED_TRACE(std::string(DriveName(drive)) + (afterTimeout ? ", after a Connect that ran out" : ", never connected"));
      testsupport::LoopbackListener silent;
      ASSERT_NE(silent.port, 0);
      PollHost loop;
      ActingPort port(loop, drive);
      port.SetInt(TORNELL_IPPORT_PROP_TIMEOUT, afterTimeout ? 1 : 0);
      if (afterTimeout) {
        port.SetInt(TORNELL_IPPORT_PROP_TLS_START_MODE, 0);
        ASSERT_EQ(301, port.Connect(silent.port));
        ASSERT_EQ("Timeout.", port.Error());
        ASSERT_EQ(0, port.GetInt(TORNELL_IPPORT_PROP_CONNECTED));
      }
      const size_t events = port.events.size();
      constexpr int kCalls = 10;
      const auto cpu = testsupport::ThreadCpuTime();
      const auto wall = std::chrono::steady_clock::now();
      for (int i = 0; i < kCalls; ++i) EXPECT_EQ(0, port.Do(TORNELL_IPPORT_METHOD_DO_EVENTS));
      const double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall).count();
      const double spent = std::chrono::duration<double>(testsupport::ThreadCpuTime() - cpu).count();
      EXPECT_GE(waited, kCalls * 0.020 - 0.001);
      EXPECT_LT(spent, 0.25 + waited / 2) << "seconds of CPU in " << waited;
      EXPECT_EQ(events, port.events.size());
    }
  }
}

// Reset from inside any event, blocking or not, is refused with 143 "Busy
// performing current action." and changes nothing: the connection comes up
// and a line goes there and back. Outside the events it ends the connection
// quietly (no event, the socket closed, the host's loop no longer watching
// it), and the next connect runs clean.
TEST(IPPortHostAction, AResetInsideAnEventIsRefusedAndOneOutsideEndsTheConnection) {
  PeerProcess echo, tls;
  REQUIRE_OR_SKIP(testsupport::StartEcho(echo), "socat is not installed");
  REQUIRE_OR_SKIP(testsupport::StartOpensslServer(tls, {"-rev"}), "openssl or the test PKI is missing");
  for (const bool secure : {false, true}) {
    for (const Drive drive : {Drive::kBlocking, Drive::kDoEvents, Drive::kHostLoop}) {
      SCOPED_TRACE(std::string(secure ? "TLS at connect, " : "plain, ") + DriveName(drive));
      PollHost loop;
      ActingPort port(loop, drive);
      std::vector<int> refusals;
      std::vector<int> actedIn;
      port.act = [&](int id, void**) {
        actedIn.push_back(id);
        refusals.push_back(port.Do(TORNELL_IPPORT_METHOD_RESET));
        EXPECT_EQ("Busy performing current action.", port.Error()) << id;
      };
      auto exchange = [&] {
        port.SetInt(TORNELL_IPPORT_PROP_TIMEOUT, drive == Drive::kBlocking ? 10 : 0);
        Tornell_IPPort_Set(port.handle, TORNELL_IPPORT_PROP_EOL, 0, secure ? "\n" : "\r\n", secure ? 1 : 2);
        if (secure) port.SetInt(TORNELL_IPPORT_PROP_TLS_START_MODE, 0);
        port.received.clear();
        ASSERT_NO_FATAL_FAILURE(ConnectAndEcho(loop, port, secure ? tls.port() : echo.port(), secure));
      };
      ASSERT_NO_FATAL_FAILURE(exchange());
      EXPECT_EQ(std::vector<int>(refusals.size(), 143), refusals);
      EXPECT_NE(std::find(actedIn.begin(), actedIn.end(), TORNELL_IPPORT_EVENT_CONNECTED), actedIn.end());
      if (drive != Drive::kBlocking) {
        EXPECT_NE(std::find(actedIn.begin(), actedIn.end(), TORNELL_IPPORT_EVENT_DATA_IN), actedIn.end());
      }
      // Outside the events.
      port.act = nullptr;
      const size_t raised = port.events.size();
      const size_t descriptors = testsupport::OpenDescriptorCount();
      EXPECT_EQ(0, port.Do(TORNELL_IPPORT_METHOD_RESET)) << port.Error();
      EXPECT_EQ(raised, port.events.size());
      EXPECT_EQ(0, port.GetInt(TORNELL_IPPORT_PROP_CONNECTED));
      EXPECT_TRUE(loop.Watches().empty()) << "the socket is still watched";
      EXPECT_EQ(descriptors - 1, testsupport::OpenDescriptorCount());
      if (drive == Drive::kHostLoop) port.Do(TORNELL_METHOD_EXTERNAL_LOOP_ON);
      port.events.clear();
      ASSERT_NO_FATAL_FAILURE(exchange());
    }
  }
}

// Through a SOCKS5 proxy (microsocks to socat's echo, and with TLS at
// connect to openssl's -rev) the host hears it may write once the tunnel
// (and TLS over it) is up, after Connected: a line sent inside that
// ReadyToSend goes through and comes back. Told while the proxy still had
// the socket, the send was refused with 107 and no later ReadyToSend came.
TEST(IPPortHostAction, ReadyToSendComesWhenTheTunnelIsUp) {
  PeerProcess echo, tls, socks;
  REQUIRE_OR_SKIP(testsupport::StartEcho(echo), "socat is not installed");
  REQUIRE_OR_SKIP(testsupport::StartOpensslServer(tls, {"-rev"}), "openssl or the test PKI is missing");
  REQUIRE_OR_SKIP(StartSocks5(socks), "microsocks is not installed");
  for (const bool secure : {false, true}) {
    for (const Drive drive : {Drive::kBlocking, Drive::kDoEvents, Drive::kHostLoop}) {
      SCOPED_TRACE(std::string(secure ? "TLS at connect, " : "plain, ") + DriveName(drive));
      PollHost loop;
      ActingPort port(loop, drive);
      port.SetInt(TORNELL_IPPORT_PROP_TIMEOUT, drive == Drive::kBlocking ? 10 : 0);
      SpeakToEchoPeer(port, secure);
      ThroughProxy(port, kFirewallSocks5, socks.port());
      int sent = -1;
      bool connectedFirst = false;
      port.act = [&](int id, void**) {
        if (id != TORNELL_IPPORT_EVENT_READY_TO_SEND || sent != -1) return;
        connectedFirst = port.Count(TORNELL_IPPORT_EVENT_CONNECTED) == 1;
        void* line[1] = {const_cast<char*>("tunnelled")};
        int lengths[1] = {0};
        sent = Tornell_IPPort_Do(port.handle, TORNELL_IPPORT_METHOD_SEND_LINE, 1, line, lengths);
      };
      ASSERT_EQ(0, port.Connect(secure ? tls.port() : echo.port())) << port.Error();
      const std::string expected = secure ? "dellennut" : "tunnelled";
      EXPECT_TRUE(port.Pump(loop, [&] { return port.received.find(expected) != std::string::npos; }))
          << port.received;
      EXPECT_EQ(0, sent);
      EXPECT_TRUE(connectedFirst);
      // None but the report of the test CA's certificate, which the handler then accepts.
      EXPECT_EQ(secure ? 1 : 0, port.Count(TORNELL_IPPORT_EVENT_ERROR));
    }
  }
}

// Interrupt, Disconnect or a time-out while a SOCKS5 proxy that never
// answers holds the negotiation ends the connect with that cause in every
// mode: one Error and a Connected with 301 "Interrupted." (or "Timeout."),
// then Disconnected, the socket closed and let go of; a blocking Connect
// returns the same. Without a wait of ours the Interrupt did nothing (the
// connect stayed under way), and a stopped wait reported the proxy's close:
// 118 "Firewall host disconnected during negotiation.".
TEST(IPPortHostAction, TheHostEndsAProxyNegotiationWithItsOwnCause) {
  enum class End { kInterrupt, kDisconnect, kTimeout };
  struct Row {
    Drive drive;
    End end;
    const char* text;
  };
  const Row rows[] = {
      {Drive::kBlocking, End::kInterrupt, kInterrupted},  {Drive::kBlocking, End::kDisconnect, kInterrupted},
      {Drive::kBlocking, End::kTimeout, "Timeout."},      {Drive::kDoEvents, End::kInterrupt, kInterrupted},
      {Drive::kDoEvents, End::kDisconnect, kInterrupted}, {Drive::kHostLoop, End::kInterrupt, kInterrupted},
      {Drive::kHostLoop, End::kDisconnect, kInterrupted},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(DriveName(row.drive)) + ", " + row.text +
                 (row.end == End::kDisconnect ? " by Disconnect" : ""));
    // Its own each time: connects it never accepts fill its queue.
    testsupport::LoopbackListener silent;
    ASSERT_GE(silent.fd, 0);
    PollHost loop;
    ActingPort port(loop, row.drive);
    port.SetInt(TORNELL_IPPORT_PROP_TIMEOUT, row.drive != Drive::kBlocking ? 0 : row.end == End::kTimeout ? 1 : 30);
    ThroughProxy(port, kFirewallSocks5, silent.port);
    const int method = row.end == End::kDisconnect ? TORNELL_IPPORT_METHOD_DISCONNECT : TORNELL_IPPORT_METHOD_INTERRUPT;
    bool underWay = false;
    port.act = [&](int id, void** argv) {
      if (id != TORNELL_IPPORT_EVENT_CONNECTION_STATUS || underWay) return;
      underWay = std::strcmp(static_cast<const char*>(argv[0]), "Firewall connection complete.") == 0;
      if (underWay && row.drive == Drive::kBlocking && row.end != End::kTimeout) {
        EXPECT_EQ(0, port.Do(method));
      }
    };
    const int connected = port.Connect(4);
    if (row.drive == Drive::kBlocking) {
      EXPECT_EQ(301, connected);
      EXPECT_EQ(row.text, port.Error());
    } else {
      ASSERT_EQ(0, connected) << port.Error();
      ASSERT_TRUE(port.Pump(loop, [&] { return underWay; }));
      // The proxy has the greeting and stays silent.
      port.Pump(loop, [] { return false; }, 100);
      EXPECT_EQ(0, port.Count(TORNELL_IPPORT_EVENT_CONNECTED));
      EXPECT_EQ(0, port.Do(method)) << port.Error();
    }
    EXPECT_TRUE(port.Pump(loop, [&] { return port.Count(TORNELL_IPPORT_EVENT_DISCONNECTED) > 0; }, 5000));
    EXPECT_EQ(1, port.Count(TORNELL_IPPORT_EVENT_ERROR));
    EXPECT_EQ(1, port.Count(TORNELL_IPPORT_EVENT_CONNECTED));
    for (const int id : {TORNELL_IPPORT_EVENT_ERROR, TORNELL_IPPORT_EVENT_CONNECTED}) {
      const testsupport::LoopEvent* event = port.Find(id);
      if (event == nullptr) continue;
      EXPECT_EQ(301, event->code) << id;
      EXPECT_EQ(row.text, event->text) << id;
    }
    EXPECT_EQ(0, port.GetInt(TORNELL_IPPORT_PROP_CONNECTED));
    if (row.drive == Drive::kHostLoop) {
      EXPECT_TRUE(loop.Watches().empty()) << "the socket is still watched";
    }
  }
}

// StartSSL while a connect is still under way (Timeout 0: the socket not yet
// connected, or a SOCKS5 proxy still negotiating, before it has the request
// or holding its reply to it) is refused with 104 and changes nothing: no
// SSLStatus event, and the connection comes up plain, a line there and back
// through socat's echo (or the scripted proxy's own). It used to answer 104
// and yet leave TLS on, so the refused handshake started once the
// connection was up.
TEST(IPPortHostAction, AStartSslBeforeTheConnectionIsUpIsRefusedAndChangesNothing) {
  PeerProcess echo, socks, held;
  testsupport::ScratchDir dir{"held-socks5"};
  const std::filesystem::path requests = dir.path() / "requests";
  const std::filesystem::path release = dir.path() / "requests.release";
  REQUIRE_OR_SKIP(testsupport::StartEcho(echo), "socat is not installed");
  REQUIRE_OR_SKIP(StartSocks5(socks), "microsocks is not installed");
  REQUIRE_OR_SKIP(::access(kPython3, X_OK) == 0 &&
                      held.Start({kPython3, (testsupport::SourceDir() / "tests/netlib/net/proxy/scripted_proxy.py").string(),
                                  "{port}", "socks5-atyp1-held", requests.string()}),
                  "python3 is missing");
  struct Via {
    const char* name;
    int proxyPort;  // 0: direct
    bool held;      // the proxy holds its reply until released
  };
  const Via vias[] = {{"direct", 0, false}, {"through SOCKS5", socks.port(), false},
                      {"through SOCKS5 holding its reply", held.port(), true}};
  for (const Via& via : vias) {
    for (const Drive drive : {Drive::kDoEvents, Drive::kHostLoop}) {
      SCOPED_TRACE(std::string(via.name) + ", " + DriveName(drive));
      std::filesystem::remove(requests);
      std::filesystem::remove(release);
      PollHost loop;
      ActingPort port(loop, drive);
      port.SetInt(TORNELL_IPPORT_PROP_TIMEOUT, 0);
      Tornell_IPPort_Set(port.handle, TORNELL_IPPORT_PROP_EOL, 0, const_cast<char*>("\r\n"), 2);
      if (via.proxyPort != 0) ThroughProxy(port, kFirewallSocks5, via.proxyPort);
      ASSERT_EQ(0, port.Connect(echo.port())) << port.Error();
      if (via.held) {
        // The proxy has the request: the tunnel is under way until it answers.
        ASSERT_TRUE(port.Pump(loop, [&] { return !testsupport::ReadFileText(requests).empty(); }, 10000));
        ASSERT_EQ(0, port.Count(TORNELL_IPPORT_EVENT_CONNECTED));
      }
      EXPECT_EQ(104, port.Do(TORNELL_IPPORT_METHOD_START_SSL));
      EXPECT_TRUE(port.statuses.empty()) << port.statuses.front();
      if (via.held) std::ofstream(release).close();
      ASSERT_TRUE(port.Pump(loop, [&] { return port.Count(TORNELL_IPPORT_EVENT_CONNECTED) > 0; }, 10000));
      EXPECT_EQ(0, port.Find(TORNELL_IPPORT_EVENT_CONNECTED)->code) << port.Find(TORNELL_IPPORT_EVENT_CONNECTED)->text;
      void* line[1] = {const_cast<char*>("still plain")};
      int lengths[1] = {0};
      ASSERT_EQ(0, Tornell_IPPort_Do(port.handle, TORNELL_IPPORT_METHOD_SEND_LINE, 1, line, lengths)) << port.Error();
      EXPECT_TRUE(port.Pump(loop, [&] { return port.received == "still plain"; }, 10000)) << port.received;
      EXPECT_TRUE(port.statuses.empty()) << port.statuses.front();
    }
  }
}

namespace {

// Sets the port up for the target; the port number its Connect takes. The
// bytes come as they arrive (no EOL).
int AimAt(ActingPort& port, const testsupport::ExactEchoPeers& peers, Target target) {
  if (target == Target::kSocks5) ThroughProxy(port, kFirewallSocks5, peers.socks.port());
  if (target == Target::kConnect) ThroughProxy(port, kFirewallConnect, peers.tiny.port());
  if (target == Target::kTls) port.SetInt(TORNELL_IPPORT_PROP_TLS_START_MODE, 0);
  return target == Target::kTls ? peers.tlsEcho.port() : peers.echo.port();
}

// The port set up for the target with the drive's Timeout (10 s when
// blocking); for STARTTLS a plain connect that reached the 220 line. The
// port the target's Connect (or the STARTTLS peer) takes.
void PrepareFor(ActingPort& port, const testsupport::ExactEchoPeers& peers, Target target, Drive drive,
                int& peerPort) {
  peerPort = peers.startTls.port();
  if (target == Target::kStartTls) {
    ASSERT_NO_FATAL_FAILURE(ReachStartTls(port, peerPort, "0x3000"));
    return;
  }
  peerPort = AimAt(port, peers, target);
  port.SetInt(TORNELL_IPPORT_PROP_TIMEOUT, drive == Drive::kBlocking ? 10 : 0);
}

// Sends a line and pumps until all that was sent came back, in order.
void LineComesBack(PollHost& loop, ActingPort& port, std::string& sent, const std::string& text) {
  void* line[1] = {const_cast<char*>(text.c_str())};
  int lengths[1] = {0};
  ASSERT_EQ(0, Tornell_IPPort_Do(port.handle, TORNELL_IPPORT_METHOD_SEND_LINE, 1, line, lengths)) << port.Error();
  sent += text + "\r\n";
  EXPECT_TRUE(port.Pump(loop, [&] { return port.received.size() >= sent.size(); }, 10000));
  EXPECT_EQ(sent, port.received);
}

}  // namespace

// A call that the host makes inside an event of a connect (or of a STARTTLS
// handshake) and that the component refuses, or that finds nothing left to
// stop, leaves the connection as it was: the connect comes up with one
// Connected 0 and answers 0, the TLS engine, the TLS setting and the
// receive queue go on (every line sent comes back once, in order, over TLS
// where it was), the socket is let go of at the end, and no wait spins.
// Before: StartSSL before Connected started a handshake with a plain peer
// (or a second one beside TLS at connect); a refused Connect switched TLS
// off under a STARTTLS connection, and its 101 became the answer of the
// blocking Connect it was made in; an Interrupt in the event before
// Connected 0 made that Connect answer 301; a RemotePort or RemoteHost set
// before the socket opened was taken and sent the connect elsewhere, and
// with a firewall RemoteHost was taken on the open connection.
TEST(IPPortHostAction, ACallInsideAConnectThatCannotActChangesNothing) {
  // Not methods: a Set of the target.
  constexpr int kSetRemotePort = -1;
  constexpr int kSetRemoteHost = -2;
  testsupport::ExactEchoPeers peers;
  REQUIRE_OR_SKIP(peers.Start(), "socat, microsocks, tinyproxy, python3 or the test PKI is missing");
  constexpr char kConnectDone[] = "Remote host connection complete. Initiating SSL handshake.";
  struct Row {
    const char* name;
    int method;
    int event;
    const char* text;  // of ConnectionStatus or SSLStatus; null: the first such event
    int answer;
    std::vector<Target> targets;
    std::vector<Drive> drives;
  };
  const std::vector<Drive> all = {Drive::kBlocking, Drive::kDoEvents, Drive::kHostLoop};
  const Row rows[] = {
      {"StartSSL in ConnectionStatus", TORNELL_IPPORT_METHOD_START_SSL, TORNELL_IPPORT_EVENT_CONNECTION_STATUS,
       kConnectDone, 104,
       {Target::kPlain, Target::kSocks5, Target::kConnect, Target::kTls}, all},
      {"Connect in ConnectionStatus", TORNELL_IPPORT_METHOD_CONNECT, TORNELL_IPPORT_EVENT_CONNECTION_STATUS,
       kConnectDone, 101, {Target::kSocks5, Target::kConnect, Target::kTls}, {Drive::kBlocking}},
      {"Connect in the first SSLStatus", TORNELL_IPPORT_METHOD_CONNECT, TORNELL_IPPORT_EVENT_SSL_STATUS,
       "Attempting to connect to server.", 101, {Target::kTls}, all},
      {"Connect in a later SSLStatus", TORNELL_IPPORT_METHOD_CONNECT, TORNELL_IPPORT_EVENT_SSL_STATUS,
       "ServerHello message received", 101, {Target::kTls}, {Drive::kBlocking}},
      {"Connect in SSLStatus", TORNELL_IPPORT_METHOD_CONNECT, TORNELL_IPPORT_EVENT_SSL_STATUS,
       "ClientHello message sent", 101, {Target::kStartTls}, all},
      {"Connect in DataIn", TORNELL_IPPORT_METHOD_CONNECT, TORNELL_IPPORT_EVENT_DATA_IN, nullptr, 101,
       {Target::kStartTls}, all},
      {"Interrupt in ConnectionStatus", TORNELL_IPPORT_METHOD_INTERRUPT, TORNELL_IPPORT_EVENT_CONNECTION_STATUS,
       kConnectDone, 0, {Target::kPlain, Target::kSocks5, Target::kConnect}, {Drive::kBlocking}},
      // The connect's target is taken before the socket opens: a new one
      // would send it elsewhere (a port nobody listens on, another address).
      {"RemotePort set in the first SSLStatus", kSetRemotePort, TORNELL_IPPORT_EVENT_SSL_STATUS,
       "Attempting to connect to server.", 100, {Target::kTls}, all},
      {"RemoteHost set in the first SSLStatus", kSetRemoteHost, TORNELL_IPPORT_EVENT_SSL_STATUS,
       "Attempting to connect to server.", 101, {Target::kTls}, all},
      {"RemoteHost set in ConnectionStatus", kSetRemoteHost, TORNELL_IPPORT_EVENT_CONNECTION_STATUS, kConnectDone,
       101, {Target::kPlain, Target::kSocks5, Target::kConnect}, {Drive::kBlocking}},
  };
  for (const Row& row : rows) {
    for (const Target target : row.targets) {
      for (const Drive drive : row.drives) {
        SCOPED_TRACE(std::string(row.name) + " " + (row.text != nullptr ? row.text : "") + ", " +
                     TargetName(target) + ", " + DriveName(drive));
        // Each row on its own: a fatal failure ends that row only.
        [&] {
          PollHost loop;
          ActingPort port(loop, drive);
          int peerPort = 0;
          ASSERT_NO_FATAL_FAILURE(PrepareFor(port, peers, target, drive, peerPort));
          const int connectedBefore = port.Count(TORNELL_IPPORT_EVENT_CONNECTED);
          int nested = -1;
          std::string nestedText;
          bool acted = false;
          port.act = [&](int id, void** argv) {
            if (acted || id != row.event) return;
            if (row.text != nullptr && std::strcmp(static_cast<const char*>(argv[0]), row.text) != 0) return;
            acted = true;
            if (row.method == kSetRemotePort) {
              nested = Tornell_IPPort_Set(port.handle, TORNELL_IPPORT_PROP_REMOTE_PORT, 0, IntArgument(1), 0);
            } else if (row.method == kSetRemoteHost) {
              nested = Tornell_IPPort_Set(port.handle, TORNELL_IPPORT_PROP_REMOTE_HOST, 0,
                                          const_cast<char*>("127.0.0.2"), 0);
            } else {
              nested = row.method == TORNELL_IPPORT_METHOD_CONNECT ? port.Connect(peerPort) : port.Do(row.method);
            }
            nestedText = port.Error();
          };
          const auto cpu = testsupport::ThreadCpuTime();
          const auto wall = std::chrono::steady_clock::now();
          const int answer =
              target == Target::kStartTls ? port.Do(TORNELL_IPPORT_METHOD_START_SSL) : port.Connect(peerPort);
          EXPECT_EQ(0, answer) << port.Error();
          EXPECT_TRUE(port.Pump(loop, [&] { return port.Count(TORNELL_IPPORT_EVENT_CONNECTED) > connectedBefore; },
                                20000));
          std::string sent;
          ASSERT_NO_FATAL_FAILURE(LineComesBack(loop, port, sent, "first line"));
          ASSERT_NO_FATAL_FAILURE(LineComesBack(loop, port, sent, "second line"));
          EXPECT_TRUE(acted);
          EXPECT_EQ(row.answer, nested) << nestedText;
          EXPECT_EQ(peerPort, port.GetInt(TORNELL_IPPORT_PROP_REMOTE_PORT));
          EXPECT_STREQ("127.0.0.1",
                       static_cast<const char*>(Tornell_IPPort_Get(port.handle, TORNELL_IPPORT_PROP_REMOTE_HOST, 0,
                                                                   nullptr)));
          // One Connected, with 0, and no Disconnected.
          EXPECT_EQ(connectedBefore + 1, port.Count(TORNELL_IPPORT_EVENT_CONNECTED));
          for (const testsupport::LoopEvent& e : port.events) {
            if (e.id == TORNELL_IPPORT_EVENT_CONNECTED) {
              EXPECT_EQ(0, e.code) << e.text;
            }
          }
          EXPECT_EQ(0, port.Count(TORNELL_IPPORT_EVENT_DISCONNECTED));
          const double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall).count();
          const double spent = std::chrono::duration<double>(testsupport::ThreadCpuTime() - cpu).count();
          EXPECT_LT(spent, 1.0 + waited / 2) << "the wait spun: " << spent << " s of " << waited << " s";
          port.act = nullptr;
          EXPECT_EQ(0, port.Do(TORNELL_IPPORT_METHOD_DISCONNECT)) << port.Error();
          EXPECT_TRUE(port.Pump(loop, [&] { return port.Count(TORNELL_IPPORT_EVENT_DISCONNECTED) > 0; }, 10000));
          EXPECT_EQ(1, port.Count(TORNELL_IPPORT_EVENT_DISCONNECTED));
          EXPECT_TRUE(loop.Watches().empty()) << "the socket is still watched";
        }();
      }
    }
  }
}

// Disconnect inside an event that comes before Connected, while the
// connect's own step still runs (its ConnectionStatus, or the first SSLStatus
// events of TLS at connect, raised as its handshake starts), ends the
// connect there, and the events say so once, in order: Disconnected, and no
// Connected after it; a waiting Connect (Timeout 10) answers 301
// "Interrupted." at once, well inside half its Timeout, and a Connect inside
// the events that follow is refused with 101, a 1 written to Connected with
// 104 (the step goes on), and neither starts a connection. Before, Connected
// 0 (or Connected 107 for the handshake that went on over the closed socket)
// came after Disconnected, a waiting Connect spun until its Timeout, a
// blocking Disconnect before the handshake did nothing, and a Connect in the
// events that followed made a connection whose engine the old handshake's
// start then wrote into.
TEST(IPPortHostAction, ADisconnectBeforeConnectedEndsTheConnectInOrder) {
  testsupport::ExactEchoPeers peers;
  REQUIRE_OR_SKIP(peers.Start(), "socat, microsocks, tinyproxy, python3 or the test PKI is missing");
  constexpr int kTimeout = 10;
  struct Row {
    Target target;
    int event;
    const char* text;
  };
  const Row rows[] = {
      {Target::kPlain, TORNELL_IPPORT_EVENT_CONNECTION_STATUS, "Remote host connection complete. Initiating SSL handshake."},
      {Target::kTls, TORNELL_IPPORT_EVENT_CONNECTION_STATUS, "Remote host connection complete. Initiating SSL handshake."},
      {Target::kTls, TORNELL_IPPORT_EVENT_SSL_STATUS, "Socket connection established."},
  };
  for (const Row& row : rows) {
    for (const Drive drive : {Drive::kBlocking, Drive::kDoEvents, Drive::kHostLoop}) {
      SCOPED_TRACE(std::string(TargetName(row.target)) + ", " + row.text + ", " + DriveName(drive));
      [&] {
        PollHost loop;
        ActingPort port(loop, drive);
        const int peerPort = AimAt(port, peers, row.target);
        port.SetInt(TORNELL_IPPORT_PROP_TIMEOUT, drive == Drive::kBlocking ? kTimeout : 0);
        int nested = -1;
        std::vector<int> laterConnects;
        std::vector<int> laterConnectedOnes;
        bool closing = false;
        port.act = [&](int id, void** argv) {
          if (closing) {
            // The close's Disconnected and the events that follow, while the step still runs.
            if (port.Count(TORNELL_IPPORT_EVENT_DISCONNECTED) > 0 && laterConnects.size() < 3) {
              laterConnects.push_back(port.Connect(peerPort));
              laterConnectedOnes.push_back(
                  Tornell_IPPort_Set(port.handle, TORNELL_IPPORT_PROP_CONNECTED, 0, IntArgument(1), 0));
            }
            return;
          }
          if (id != row.event || std::strcmp(static_cast<const char*>(argv[0]), row.text) != 0) return;
          closing = true;
          nested = port.Do(TORNELL_IPPORT_METHOD_DISCONNECT);
        };
        const auto cpu = testsupport::ThreadCpuTime();
        const auto wall = std::chrono::steady_clock::now();
        const int answer = port.Connect(peerPort);
        const double connectTook = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall).count();
        const std::string answerText = port.Error();
        if (drive == Drive::kBlocking) {
          EXPECT_EQ(301, answer) << answerText;
          EXPECT_EQ(kInterrupted, answerText);
          // Half the Timeout: a Connect that waited it out did not return at once.
          EXPECT_LT(connectTook, kTimeout / 2.0) << "the Connect waited for its Timeout";
        } else {
          EXPECT_EQ(0, answer) << answerText;
        }
        EXPECT_TRUE(port.Pump(loop, [&] { return port.Count(TORNELL_IPPORT_EVENT_DISCONNECTED) > 0; }, 10000));
        port.Pump(loop, [] { return false; }, 200);
        const double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall).count();
        const double spent = std::chrono::duration<double>(testsupport::ThreadCpuTime() - cpu).count();
        EXPECT_EQ(0, nested);
        EXPECT_EQ(1, port.Count(TORNELL_IPPORT_EVENT_DISCONNECTED));
        EXPECT_EQ(0, port.Count(TORNELL_IPPORT_EVENT_CONNECTED));
        EXPECT_EQ(std::vector<int>(laterConnects.size(), 101), laterConnects);
        EXPECT_FALSE(laterConnectedOnes.empty());
        EXPECT_EQ(std::vector<int>(laterConnectedOnes.size(), 104), laterConnectedOnes);
        // Nor was a TLS connect announced after the close.
        EXPECT_EQ(row.target == Target::kTls ? 1 : 0,
                  std::count(port.statuses.begin(), port.statuses.end(), std::string("Attempting to connect to server.")));
        EXPECT_EQ(0, port.GetInt(TORNELL_IPPORT_PROP_CONNECTED));
        EXPECT_TRUE(loop.Watches().empty()) << "the socket is still watched";
        EXPECT_LT(spent, 1.0 + waited / 2) << "the wait spun: " << spent << " s of " << waited << " s";
        // The next connect runs clean.
        port.act = nullptr;
        port.events.clear();
        port.received.clear();
        ASSERT_EQ(0, port.Connect(peerPort)) << port.Error();
        EXPECT_TRUE(port.Pump(loop, [&] { return port.Count(TORNELL_IPPORT_EVENT_CONNECTED) > 0; }, 10000));
        std::string sent;
        ASSERT_NO_FATAL_FAILURE(LineComesBack(loop, port, sent, "after"));
      }();
    }
  }
}

// An Interrupt or Disconnect asked for inside the events that tell of the
// end the host's own Interrupt gives a connect under way (Timeout 0: a plain
// one before its socket connected, or TLS at connect inside the SSLStatus of
// its ClientHello) is that end, not a second one: Error, ConnectionStatus
// and one Disconnected; a Connect there is refused with 101, a 1 written to
// Connected with 104, and no connection starts. Before, the connect ended
// twice (two Errors, two Disconnected; asked in every event, until the stack
// ran out), and a Connect inside its Disconnected started a connection that
// the pending stop then reported as interrupted while it went on.
TEST(IPPortHostAction, AnEndAskedInsideTheEventsOfTheHostsEndIsThatEnd) {
  PeerProcess echo, tls;
  REQUIRE_OR_SKIP(testsupport::StartEcho(echo), "socat is not installed");
  REQUIRE_OR_SKIP(testsupport::StartOpensslServer(tls, {"-rev"}), "openssl or the test PKI is missing");
  constexpr int kConnectedOne = -1;  // 1 written to Connected
  for (const bool handshake : {false, true}) {
    for (const int second : {TORNELL_IPPORT_METHOD_INTERRUPT, TORNELL_IPPORT_METHOD_DISCONNECT,
                             TORNELL_IPPORT_METHOD_CONNECT, kConnectedOne}) {
      for (const Drive drive : {Drive::kDoEvents, Drive::kHostLoop}) {
        SCOPED_TRACE("method " + std::to_string(second) + " inside the events of the end of " +
                     (handshake ? "a TLS handshake, " : "a plain connect, ") + DriveName(drive));
        PollHost loop;
        ActingPort port(loop, drive);
        port.SetInt(TORNELL_IPPORT_PROP_TIMEOUT, 0);
        SpeakToEchoPeer(port, handshake);
        const int peerPort = handshake ? tls.port() : echo.port();
        bool ending = false;
        int interrupted = -1;
        const auto interrupt = [&] {
          port.events.clear();
          ending = true;
          interrupted = port.Do(TORNELL_IPPORT_METHOD_INTERRUPT);
        };
        std::vector<int> answers;
        port.act = [&](int id, void** argv) {
          if (!ending) {
            if (handshake && id == TORNELL_IPPORT_EVENT_SSL_STATUS && StartsWith(argv[0], "ClientHello message sent")) {
              interrupt();
            }
            return;
          }
          if (id != TORNELL_IPPORT_EVENT_ERROR && id != TORNELL_IPPORT_EVENT_CONNECTION_STATUS &&
              id != TORNELL_IPPORT_EVENT_DISCONNECTED) {
            return;
          }
          if (second == TORNELL_IPPORT_METHOD_CONNECT) {
            answers.push_back(port.Connect(peerPort));
          } else if (second == kConnectedOne) {
            answers.push_back(Tornell_IPPort_Set(port.handle, TORNELL_IPPORT_PROP_CONNECTED, 0, IntArgument(1), 0));
          } else {
            answers.push_back(port.Do(second));
          }
        };
        ASSERT_EQ(0, port.Connect(peerPort)) << port.Error();
        if (!handshake) interrupt();
        // Bounds our own work only: the end is long told by then.
        EXPECT_TRUE(port.Pump(loop, [&] { return port.Count(TORNELL_IPPORT_EVENT_DISCONNECTED) > 0; }, 10000));
        port.Pump(loop, [] { return false; }, 300);
        EXPECT_EQ(0, interrupted);
        // The handshake's end tells of its failed handshake before it tells of the close.
        std::vector<int> ended = {TORNELL_IPPORT_EVENT_ERROR, TORNELL_IPPORT_EVENT_CONNECTION_STATUS,
                                  TORNELL_IPPORT_EVENT_DISCONNECTED};
        if (handshake) ended.insert(ended.begin() + 1, TORNELL_IPPORT_EVENT_CONNECTION_STATUS);
        std::vector<int> ids;
        for (const testsupport::LoopEvent& e : port.events) {
          if (e.id != TORNELL_IPPORT_EVENT_SSL_STATUS) ids.push_back(e.id);
        }
        EXPECT_EQ(ended, ids) << EventList(port);
        const int refused = second == TORNELL_IPPORT_METHOD_CONNECT ? 101 : second == kConnectedOne ? 104 : 0;
        EXPECT_EQ(std::vector<int>(ended.size(), refused), answers);
        EXPECT_EQ(0, port.GetInt(TORNELL_IPPORT_PROP_CONNECTED));
        EXPECT_TRUE(loop.Watches().empty()) << "the socket is still watched";
      }
    }
  }
}

// An Interrupt that no wait step took ends with the call that raised its
// event. Over TLS a line held back comes to DataIn outside the wait steps:
// inside a blocking GetLine, as it turns receiving on before it waits (and
// the line ends its wait), and inside a blocking SendLine, once its bytes
// are out. An Interrupt there changes nothing of the call (GetLine returns
// the line, SendLine 0), and under the host's loop the next Connect with
// Timeout 0 connects: Connected 0, then DataIn with what the server sends.
TEST(IPPortHostAction, AnInterruptNoWaitTookEndsWithItsCall) {
  testsupport::ExactEchoPeers peers;
  REQUIRE_OR_SKIP(peers.Start(), "socat, microsocks, tinyproxy, python3 or the test PKI is missing");
  for (const int call : {TORNELL_IPPORT_METHOD_GET_LINE, TORNELL_IPPORT_METHOD_SEND_LINE}) {
    SCOPED_TRACE(call == TORNELL_IPPORT_METHOD_GET_LINE ? "inside GetLine" : "inside SendLine");
    [&] {
      PollHost loop;
      ActingPort port(loop, Drive::kHostLoop);
      const int peerPort = AimAt(port, peers, Target::kTls);
      port.SetInt(TORNELL_IPPORT_PROP_TIMEOUT, 10);
      ASSERT_EQ(0, port.Connect(peerPort)) << port.Error();
      // Both lines come back in one record: the second is held once GetLine has the first.
      const std::string two = "one\r\ntwo\r\n";
      void* argv[1] = {const_cast<char*>(two.data())};
      int lengths[1] = {static_cast<int>(two.size())};
      ASSERT_EQ(0, Tornell_IPPort_Do(port.handle, TORNELL_IPPORT_METHOD_SEND, 1, argv, lengths)) << port.Error();
      ASSERT_EQ("one", port.GetLine());
      std::vector<int> interrupts;
      port.act = [&](int id, void**) {
        if (id == TORNELL_IPPORT_EVENT_DATA_IN) interrupts.push_back(port.Do(TORNELL_IPPORT_METHOD_INTERRUPT));
      };
      port.received.clear();
      if (call == TORNELL_IPPORT_METHOD_GET_LINE) {
        EXPECT_EQ("two", port.GetLine());
      } else {
        port.SetInt(TORNELL_IPPORT_PROP_SINGLE_LINE_MODE, 0);
        EXPECT_EQ(0, SendLine(port, "three")) << port.Error();
        EXPECT_EQ("two\r\n", port.received.substr(0, 5));
      }
      EXPECT_EQ(std::vector<int>{0}, interrupts);
      // The next connect, under the host's loop, its bytes as they come.
      port.act = nullptr;
      port.SetInt(TORNELL_IPPORT_PROP_TIMEOUT, 0);
      port.SetInt(TORNELL_IPPORT_PROP_SINGLE_LINE_MODE, 0);
      port.SetInt(TORNELL_IPPORT_PROP_RECEIVE_ENABLED, 1);
      ASSERT_EQ(0, port.Do(TORNELL_IPPORT_METHOD_DISCONNECT)) << port.Error();
      ASSERT_TRUE(port.Pump(loop, [&] { return port.Count(TORNELL_IPPORT_EVENT_DISCONNECTED) > 0; }, 10000));
      port.events.clear();
      port.received.clear();
      ASSERT_EQ(0, port.Connect(peerPort)) << port.Error();
      ASSERT_TRUE(port.Pump(loop, [&] { return port.Count(TORNELL_IPPORT_EVENT_CONNECTED) > 0; }, 10000))
          << EventList(port);
      EXPECT_EQ(0, port.Find(TORNELL_IPPORT_EVENT_CONNECTED)->code) << port.Find(TORNELL_IPPORT_EVENT_CONNECTED)->text;
      std::string sent;
      ASSERT_NO_FATAL_FAILURE(LineComesBack(loop, port, sent, "after the call"));
      EXPECT_EQ(-1, port.IndexOf(TORNELL_IPPORT_EVENT_ERROR, 301)) << EventList(port);
    }();
  }
}

// A waiting StartSSL that an Interrupt stops while the server's handshake
// records are on their way ends with 301, and what the close reads of the
// socket is the handshake's: nothing of it reaches DataIn. Before, TLS was
// switched off before the close, which handed the server's records to
// DataIn as data.
TEST(IPPortHostAction, AStoppedStartSslLeavesNoHandshakeRecordToDataIn) {
  PeerProcess startTls;
  REQUIRE_OR_SKIP(StartLinePeerForTls(startTls), "python3 or the test PKI is missing");
  for (const char* protocols : {"0xC00", "0x3000"}) {
    SCOPED_TRACE(std::string("SSLEnabledProtocols ") + protocols);
    PollHost loop;
    ActingPort port(loop, Drive::kBlocking);
    ASSERT_NO_FATAL_FAILURE(ReachStartTls(port, startTls.port(), protocols));
    bool acted = false;
    port.act = [&](int id, void** argv) {
      if (acted || id != TORNELL_IPPORT_EVENT_SSL_STATUS || !StartsWith(argv[0], "ClientHello message sent")) return;
      acted = true;
      // The server's answer has time to arrive before the wait takes the stop.
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
      EXPECT_EQ(0, port.Do(TORNELL_IPPORT_METHOD_INTERRUPT));
    };
    EXPECT_EQ(301, port.Do(TORNELL_IPPORT_METHOD_START_SSL)) << port.Error();
    EXPECT_TRUE(acted);
    EXPECT_TRUE(port.Pump(loop, [&] { return port.Count(TORNELL_IPPORT_EVENT_DISCONNECTED) > 0; }, 10000));
    EXPECT_EQ(1, port.Count(TORNELL_IPPORT_EVENT_DISCONNECTED));
    EXPECT_TRUE(port.received.empty()) << port.received.size() << " bytes reached DataIn";
    EXPECT_EQ(0, port.GetInt(TORNELL_IPPORT_PROP_CONNECTED));
  }
}

// A blocking Connect with TLS at connect whose wait takes the host's
// Interrupt while the server's answer that completes the handshake is
// already in the socket ends as interrupted: Error 301 "Interrupted.", one
// Disconnected after it, no Connected; the Connect answers 301
// "Interrupted." and the Connected property reads 0. The next Connect makes
// a connection of its own, with its own Connected 0, and a line goes there
// and back. Before, the close read that answer and completed the handshake
// with it: Connected 0 came before Disconnected, and the engine, left
// established with no socket, made the next Connect answer 0 at once with
// no event. The interrupt comes inside the SSLStatus of the ClientHello,
// whose whole answer completes the handshake: a resumed TLS 1.2 session
// (the connects before made it), and TLS 1.3 from a server that sends its
// certificate without the chain, so that its flight is short. Direct and
// through both proxies.
TEST(IPPortHostAction, AnInterruptedConnectIsNotCompletedByItsClose) {
  EchoPeers peers;
  REQUIRE_OR_SKIP(peers.StartAll(), "socat, openssl, python3, microsocks or tinyproxy is missing");
  const testsupport::TestPki& pki = testsupport::TestPki::Get();
  PeerProcess leaf;
  // The chain goes up to the CA, which SSLSecurityFlags 0x10 trusts: a
  // session whose certificate the host alone accepted would not be resumed.
  REQUIRE_OR_SKIP(leaf.Start({"openssl", "s_server", "-accept", "127.0.0.1:{port}", "-cert", pki.Path("srv.crt"),
                              "-key", pki.Path("srv.key"), "-cert_chain", pki.Path("ca.crt"), "-rev"}),
                  "openssl is missing");
  for (const char* protocols : {"0xC00", "0x3000"}) {
    for (const Target proxy : {Target::kTls, Target::kSocks5, Target::kConnect}) {
      SCOPED_TRACE(std::string(proxy == Target::kTls ? "direct" : TargetName(proxy)) + ", SSLEnabledProtocols " +
                   protocols);
      PollHost loop;
      ActingPort port(loop, Drive::kBlocking);
      static_cast<void>(peers.Aim(port, proxy));
      SpeakToEchoPeer(port, true);
      ASSERT_EQ(0, port.Config(std::string("SSLEnabledProtocols=") + protocols));
      ASSERT_EQ(0, port.Config("SSLSecurityFlags=16"));
      port.SetInt(TORNELL_IPPORT_PROP_TIMEOUT, 10);
      // The peer answers, and TLS 1.2 resumes the session of the first
      // connect, as the interrupted one offers to: the row tests what it says.
      for (int round = 0; round < 2; ++round) {
        port.events.clear();
        port.statuses.clear();
        ASSERT_NO_FATAL_FAILURE(ConnectAndEcho(loop, port, leaf.port(), true));
        ASSERT_EQ(0, port.Do(TORNELL_IPPORT_METHOD_DISCONNECT)) << port.Error();
      }
      if (std::strcmp(protocols, "0xC00") == 0) {
        ASSERT_NE(port.statuses.end(),
                  std::find(port.statuses.begin(), port.statuses.end(), "Resuming previous SSL session."));
      }
      port.events.clear();
      int interrupted = -1;
      port.act = [&](int id, void** argv) {
        if (interrupted != -1 || id != TORNELL_IPPORT_EVENT_SSL_STATUS) return;
        if (!StartsWith(argv[0], "ClientHello message sent")) return;
        // The server's answer has time to reach the socket before the wait takes the stop.
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        interrupted = port.Do(TORNELL_IPPORT_METHOD_INTERRUPT);
      };
      EXPECT_EQ(301, port.Connect(leaf.port()));
      EXPECT_EQ(kInterrupted, port.Error());
      EXPECT_EQ(0, interrupted);
      port.Pump(loop, [] { return false; }, 300);
      std::vector<std::pair<int, long>> told;
      for (const testsupport::LoopEvent& event : port.events) {
        if (event.id == TORNELL_IPPORT_EVENT_CONNECTED || event.id == TORNELL_IPPORT_EVENT_ERROR ||
            event.id == TORNELL_IPPORT_EVENT_DISCONNECTED) {
          told.emplace_back(event.id, event.code);
        }
      }
      const std::vector<std::pair<int, long>> ended = {{TORNELL_IPPORT_EVENT_ERROR, 301},
                                                       {TORNELL_IPPORT_EVENT_DISCONNECTED, 0}};
      EXPECT_EQ(ended, told);
      const int error = port.IndexOf(TORNELL_IPPORT_EVENT_ERROR, 301);
      if (error != -1) {
        EXPECT_EQ(kInterrupted, port.events[static_cast<size_t>(error)].text);
      }
      EXPECT_EQ(0, port.GetInt(TORNELL_IPPORT_PROP_CONNECTED));
      // The next Connect: a connection of its own, up, a line there and back.
      port.act = nullptr;
      port.events.clear();
      ASSERT_EQ(0, port.Connect(leaf.port())) << port.Error();
      EXPECT_EQ(1, port.Count(TORNELL_IPPORT_EVENT_CONNECTED)) << "the Connect made no connection";
      if (port.Count(TORNELL_IPPORT_EVENT_CONNECTED) != 1) continue;
      EXPECT_EQ(0, port.Find(TORNELL_IPPORT_EVENT_CONNECTED)->code) << port.Find(TORNELL_IPPORT_EVENT_CONNECTED)->text;
      ASSERT_NO_FATAL_FAILURE(LineGoesOverTls(loop, port, "SLT revo"));
      EXPECT_EQ(0, port.Do(TORNELL_IPPORT_METHOD_DISCONNECT)) << port.Error();
      EXPECT_EQ(1, port.Count(TORNELL_IPPORT_EVENT_DISCONNECTED));
    }
  }
}

// StartSSL inside the events of a handshake that failed (a StartSSL that
// did not wait, over a plain connection to socat's echo, which sends the
// ClientHello back) finds the connection ending: 107 "Connection closed.",
// and the connection ends at once with one Disconnected. Before, it sent a
// second ClientHello after the fatal alert and waited inside the read that
// failed (blocking: spinning until its Timeout).
TEST(IPPortHostAction, AStartSslInsideAFailedHandshakeIsRefused) {
  PeerProcess echo;
  REQUIRE_OR_SKIP(testsupport::StartEcho(echo), "socat is not installed");
  for (const int nestedTimeout : {0, 10}) {
    for (const Drive drive : {Drive::kDoEvents, Drive::kHostLoop}) {
      SCOPED_TRACE(std::string(DriveName(drive)) + ", the nested StartSSL with Timeout " + std::to_string(nestedTimeout));
      PollHost loop;
      ActingPort port(loop, drive);
      port.SetInt(TORNELL_IPPORT_PROP_TIMEOUT, 0);
      ASSERT_EQ(0, port.Connect(echo.port())) << port.Error();
      ASSERT_TRUE(port.Pump(loop, [&] { return port.Count(TORNELL_IPPORT_EVENT_CONNECTED) > 0; }, 10000));
      std::vector<int> answers;
      port.act = [&](int id, void** argv) {
        if (id == TORNELL_IPPORT_EVENT_CONNECTION_STATUS && StartsWith(argv[0], "SSL handshake complete.")) {
          port.SetInt(TORNELL_IPPORT_PROP_TIMEOUT, nestedTimeout);
          answers.push_back(port.Do(TORNELL_IPPORT_METHOD_START_SSL));
          port.SetInt(TORNELL_IPPORT_PROP_TIMEOUT, 0);
        }
      };
      const auto cpu = testsupport::ThreadCpuTime();
      const auto wall = std::chrono::steady_clock::now();
      ASSERT_EQ(0, port.Do(TORNELL_IPPORT_METHOD_START_SSL)) << port.Error();
      EXPECT_TRUE(port.Pump(loop, [&] { return port.Count(TORNELL_IPPORT_EVENT_DISCONNECTED) > 0; }, 20000));
      port.Pump(loop, [] { return false; }, 200);
      const double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall).count();
      const double spent = std::chrono::duration<double>(testsupport::ThreadCpuTime() - cpu).count();
      EXPECT_EQ(std::vector<int>{107}, answers);
      EXPECT_EQ(1, port.Count(TORNELL_IPPORT_EVENT_DISCONNECTED));
      EXPECT_EQ(1, port.Count(TORNELL_IPPORT_EVENT_CONNECTED));
      EXPECT_EQ(1, std::count(port.statuses.begin(), port.statuses.end(), std::string("ClientHello message sent")));
      EXPECT_LT(spent, 1.0 + waited / 2) << "the wait spun: " << spent << " s of " << waited << " s";
      EXPECT_TRUE(loop.Watches().empty()) << "the socket is still watched";
    }
  }
}

// A SOCKS5 negotiation that the host interrupts (blocking, inside its
// ConnectionStatus "Firewall connection complete.") ends with the proxy's
// reply unread; a Send inside the events of that close finds no connection,
// and nothing of the proxy's bytes reaches DataIn. Before, that Send turned
// receiving on again, which read the socket being closed and handed the
// proxy's reply to DataIn as data.
TEST(IPPortHostAction, NothingOfACutProxyReplyReachesDataIn) {
  PeerProcess echo, socks;
  REQUIRE_OR_SKIP(testsupport::StartEcho(echo), "socat is not installed");
  REQUIRE_OR_SKIP(StartSocks5(socks), "microsocks is not installed");
  PollHost loop;
  ActingPort port(loop, Drive::kBlocking);
  port.SetInt(TORNELL_IPPORT_PROP_TIMEOUT, 10);
  ThroughProxy(port, kFirewallSocks5, socks.port());
  std::vector<int> sends;
  port.act = [&](int id, void** argv) {
    if (id != TORNELL_IPPORT_EVENT_CONNECTION_STATUS) return;
    if (StartsWith(argv[0], "Firewall connection complete.")) {
      // The proxy's answer to the greeting has time to arrive.
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      EXPECT_EQ(0, port.Do(TORNELL_IPPORT_METHOD_INTERRUPT));
    } else if (StartsWith(argv[0], "Remote host disconnected.")) {
      sends.push_back(SendLine(port, "after the cut"));
    }
  };
  EXPECT_EQ(301, port.Connect(echo.port())) << port.Error();
  port.Pump(loop, [] { return false; }, 200);
  EXPECT_EQ(std::vector<int>{107}, sends);
  EXPECT_TRUE(port.received.empty()) << port.received.size() << " bytes of the proxy's reached DataIn";
  EXPECT_EQ(1, port.Count(TORNELL_IPPORT_EVENT_DISCONNECTED));
}

// A handler that closes its connection and connects again at once, inside
// Connected, ReadyToSend or DataIn, gets a new connection (Timeout 0): both
// calls answer 0, the old connection's Disconnected comes first, then the
// new one's Connected 0, and a line goes there and back on it. With TLS or a
// proxy those events are raised while the component reads (the handshake's
// or the proxy's last reply), where the close waits until the read is over:
// the Connect used to be refused with 101 there, "A connection is in
// progress", for a connection the host had just closed.
TEST(IPPortHostAction, AConnectRightAfterTheHostsOwnDisconnectMakesANewConnection) {
  testsupport::ExactEchoPeers peers;
  REQUIRE_OR_SKIP(peers.Start(), "socat, microsocks, tinyproxy, python3 or the test PKI is missing");
  const int events[] = {TORNELL_IPPORT_EVENT_CONNECTED, TORNELL_IPPORT_EVENT_READY_TO_SEND,
                        TORNELL_IPPORT_EVENT_DATA_IN};
  for (const int event : events) {
    for (const Target target : {Target::kPlain, Target::kTls, Target::kSocks5, Target::kConnect}) {
      for (const Drive drive : {Drive::kDoEvents, Drive::kHostLoop}) {
        SCOPED_TRACE("inside event " + std::to_string(event) + ", " + TargetName(target) + ", " + DriveName(drive));
        [&] {
          PollHost loop;
          ActingPort port(loop, drive);
          const int peerPort = AimAt(port, peers, target);
          port.SetInt(TORNELL_IPPORT_PROP_TIMEOUT, 0);
          int disconnected = -1;
          int connected = -1;
          std::string connectedText;
          port.act = [&](int id, void**) {
            if (disconnected != -1 || id != event) return;
            disconnected = port.Do(TORNELL_IPPORT_METHOD_DISCONNECT);
            connected = port.Connect(peerPort);
            connectedText = port.Error();
          };
          ASSERT_EQ(0, port.Connect(peerPort)) << port.Error();
          if (event == TORNELL_IPPORT_EVENT_DATA_IN) {
            ASSERT_TRUE(port.Pump(loop, [&] { return port.Count(TORNELL_IPPORT_EVENT_CONNECTED) > 0; }, 10000));
            void* line[1] = {const_cast<char*>("close me")};
            int lengths[1] = {0};
            ASSERT_EQ(0, Tornell_IPPort_Do(port.handle, TORNELL_IPPORT_METHOD_SEND_LINE, 1, line, lengths))
                << port.Error();
          }
          ASSERT_TRUE(port.Pump(loop, [&] { return port.Count(TORNELL_IPPORT_EVENT_CONNECTED) > 1; }, 10000))
              << "Disconnect " << disconnected << ", Connect " << connected << " " << connectedText << "; events "
              << EventList(port);
          EXPECT_EQ(0, disconnected);
          EXPECT_EQ(0, connected) << connectedText;
          const int closed = port.IndexOf(TORNELL_IPPORT_EVENT_DISCONNECTED, 0);
          const int first = port.IndexOf(TORNELL_IPPORT_EVENT_CONNECTED, 0);
          const int second = port.IndexOf(TORNELL_IPPORT_EVENT_CONNECTED, 0, static_cast<size_t>(first) + 1);
          EXPECT_TRUE(first >= 0 && first < closed && closed < second) << first << " " << closed << " " << second;
          EXPECT_EQ(1, port.Count(TORNELL_IPPORT_EVENT_DISCONNECTED));
          EXPECT_EQ(2, port.Count(TORNELL_IPPORT_EVENT_CONNECTED));
          port.act = nullptr;
          port.received.clear();
          std::string sent;
          ASSERT_NO_FATAL_FAILURE(LineComesBack(loop, port, sent, "on the new connection"));
          EXPECT_EQ(0, port.Do(TORNELL_IPPORT_METHOD_DISCONNECT)) << port.Error();
          EXPECT_TRUE(port.Pump(loop, [&] { return port.Count(TORNELL_IPPORT_EVENT_DISCONNECTED) > 1; }, 10000));
          port.Pump(loop, [] { return false; }, 100);
          EXPECT_EQ(2, port.Count(TORNELL_IPPORT_EVENT_DISCONNECTED));
          EXPECT_TRUE(loop.Watches().empty()) << "the socket is still watched";
        }();
      }
    }
  }
}

// The Connect taken while the close waits for the read is a connect under
// way: an Interrupt in the same handler ends it before it began (Error 301
// "Interrupted."), a Disconnect (or 0 written to Connected) drops it, and a
// Connect or StartSSL in the events of the old connection's close is
// refused. No new connection comes of it, and nothing stays watched.
TEST(IPPortHostAction, AConnectWaitingForTheCloseEndsWithTheHostsInterruptOrDisconnect) {
  testsupport::ExactEchoPeers peers;
  REQUIRE_OR_SKIP(peers.Start(), "socat, microsocks, tinyproxy, python3 or the test PKI is missing");
  constexpr int kConnectedZero = -1;  // 0 written to Connected
  for (const int then : {TORNELL_IPPORT_METHOD_INTERRUPT, TORNELL_IPPORT_METHOD_DISCONNECT, kConnectedZero}) {
    for (const Target target : {Target::kTls, Target::kSocks5}) {
      SCOPED_TRACE("method " + std::to_string(then) + ", " + TargetName(target));
      [&] {
        PollHost loop;
        ActingPort port(loop, Drive::kHostLoop);
        const int peerPort = AimAt(port, peers, target);
        port.SetInt(TORNELL_IPPORT_PROP_TIMEOUT, 0);
        std::vector<int> answers;
        bool closing = false;
        port.act = [&](int id, void**) {
          if (closing) {
            if (id == TORNELL_IPPORT_EVENT_DISCONNECTED) {
              answers.push_back(port.Connect(peerPort));
              answers.push_back(port.Do(TORNELL_IPPORT_METHOD_START_SSL));
            }
            return;
          }
          if (id != TORNELL_IPPORT_EVENT_READY_TO_SEND) return;
          closing = true;
          answers.push_back(port.Do(TORNELL_IPPORT_METHOD_DISCONNECT));
          answers.push_back(port.Connect(peerPort));
          port.events.clear();
          if (then == kConnectedZero) {
            answers.push_back(Tornell_IPPort_Set(port.handle, TORNELL_IPPORT_PROP_CONNECTED, 0, IntArgument(0), 0));
          } else {
            answers.push_back(port.Do(then));
          }
        };
        ASSERT_EQ(0, port.Connect(peerPort)) << port.Error();
        ASSERT_TRUE(port.Pump(loop, [&] { return port.Count(TORNELL_IPPORT_EVENT_DISCONNECTED) > 0; }, 10000));
        port.Pump(loop, [] { return false; }, 300);
        EXPECT_EQ((std::vector<int>{0, 0, 0, 101, 104}), answers);
        // Besides the ConnectionStatus lines of the close.
        std::vector<int> expected = {TORNELL_IPPORT_EVENT_DISCONNECTED};
        if (then == TORNELL_IPPORT_METHOD_INTERRUPT) expected.insert(expected.begin(), TORNELL_IPPORT_EVENT_ERROR);
        std::vector<int> ids;
        for (const testsupport::LoopEvent& e : port.events) {
          if (e.id != TORNELL_IPPORT_EVENT_CONNECTION_STATUS) ids.push_back(e.id);
        }
        EXPECT_EQ(expected, ids) << EventList(port);
        if (then == TORNELL_IPPORT_METHOD_INTERRUPT && !port.events.empty()) {
          EXPECT_EQ(301, port.events.front().code);
          EXPECT_EQ(kInterrupted, port.events.front().text);
        }
        EXPECT_EQ(0, port.GetInt(TORNELL_IPPORT_PROP_CONNECTED));
        EXPECT_TRUE(loop.Watches().empty()) << "the socket is still watched";
        // The next connect runs clean.
        port.act = nullptr;
        port.events.clear();
        ASSERT_EQ(0, port.Connect(peerPort)) << port.Error();
        ASSERT_TRUE(port.Pump(loop, [&] { return port.Count(TORNELL_IPPORT_EVENT_CONNECTED) > 0; }, 10000));
        std::string sent;
        ASSERT_NO_FATAL_FAILURE(LineComesBack(loop, port, sent, "after"));
      }();
    }
  }
}

// A waiting Connect whose server closes in the very read that completes the
// handshake (its Finished and its close_notify in one segment) answers what
// its events said: Connected 0, then Disconnected, and 0. It used to
// answer 301 "Interrupted.", which nobody had asked for.
TEST(IPPortHostAction, AConnectClosedInTheStepThatReportsItAnswersWhatItsEventsSaid) {
  PeerProcess peer;
  const testsupport::TestPki& pki = testsupport::TestPki::Get();
  REQUIRE_OR_SKIP(::access(kPython3, X_OK) == 0 && pki.ok &&
                      peer.Start({kPython3, (testsupport::SourceDir() / "tests/netlib/net/ipport/closing_peer.py").string(),
                                  "{port}", "-", "--at-handshake", pki.Path("srv.crt"), pki.Path("srv.key")}),
                  "python3 or the test PKI is missing");
  // A new component each time: a resumed session would end with our Finished.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    PollHost loop;
    ActingPort port(loop, Drive::kBlocking);
    port.SetInt(TORNELL_IPPORT_PROP_TIMEOUT, 10);
    port.SetInt(TORNELL_IPPORT_PROP_TLS_START_MODE, 0);
    ASSERT_EQ(0, port.Config("SSLEnabledProtocols=0xC00"));
    const int answer = port.Connect(peer.port());
    const std::string text = port.Error();
    std::vector<int> ids;
    for (const testsupport::LoopEvent& e : port.events) {
      if (e.id == TORNELL_IPPORT_EVENT_CONNECTED || e.id == TORNELL_IPPORT_EVENT_DISCONNECTED) ids.push_back(e.id);
    }
    EXPECT_EQ((std::vector<int>{TORNELL_IPPORT_EVENT_CONNECTED, TORNELL_IPPORT_EVENT_DISCONNECTED}), ids)
        << EventList(port);
    const testsupport::LoopEvent* connected = port.Find(TORNELL_IPPORT_EVENT_CONNECTED);
    EXPECT_EQ(0, connected != nullptr ? connected->code : -1);
    EXPECT_EQ(0, answer) << text;
    EXPECT_EQ(0, port.GetInt(TORNELL_IPPORT_PROP_CONNECTED));
  }
}

namespace {

// The calls that wait (Timeout above 0) for what their events tell.
enum class Waiting { kConnect, kConnectRefused, kConnectTls, kStartSsl, kDisconnect, kGetLine };

const char* WaitingName(Waiting call) {
  switch (call) {
    case Waiting::kConnect: return "Connect";
    case Waiting::kConnectRefused: return "Connect to a closed port";
    case Waiting::kConnectTls: return "Connect with TLS at connect";
    case Waiting::kStartSsl: return "StartSSL";
    case Waiting::kDisconnect: return "Disconnect";
    case Waiting::kGetLine: return "GetLine";
  }
  return "";
}

// What a call answered: its status, the text GetLastError gave, and the line
// GetLine handed over.
struct Answer {
  int code = -1;
  std::string text;
  std::string line;
};

// Readies the port for the call (connected where the call needs it), then
// arms the host and makes the call; the events of the call alone are in
// port.events afterwards.
Answer MakeWaitingCall(ActingPort& port, const testsupport::ExactEchoPeers& peers, Waiting call, int closedPort,
                       const std::function<void()>& arm) {
  Answer answer;
  port.SetInt(TORNELL_IPPORT_PROP_TIMEOUT, 10);
  int target = peers.echo.port();
  if (call == Waiting::kStartSsl) ReachStartTls(port, peers.startTls.port(), "0x3000");
  if (call == Waiting::kConnectTls) {
    port.SetInt(TORNELL_IPPORT_PROP_TLS_START_MODE, 0);
    target = peers.tlsEcho.port();
  }
  if (call == Waiting::kConnectRefused) target = closedPort;
  const bool connects = call == Waiting::kConnect || call == Waiting::kConnectRefused || call == Waiting::kConnectTls;
  if (!connects && call != Waiting::kStartSsl && port.Connect(peers.echo.port()) != 0) return answer;
  if (call == Waiting::kGetLine && SendLine(port, "a line") != 0) return answer;
  port.events.clear();
  arm();
  switch (call) {
    case Waiting::kConnect:
    case Waiting::kConnectRefused:
    case Waiting::kConnectTls: answer.code = port.Connect(target); break;
    case Waiting::kStartSsl: answer.code = port.Do(TORNELL_IPPORT_METHOD_START_SSL); break;
    case Waiting::kDisconnect: answer.code = port.Do(TORNELL_IPPORT_METHOD_DISCONNECT); break;
    case Waiting::kGetLine: {
      void* argv[1] = {nullptr};
      int lengths[1] = {0};
      answer.code = Tornell_IPPort_Do(port.handle, TORNELL_IPPORT_METHOD_GET_LINE, 1, argv, lengths);
      answer.line = argv[0] != nullptr ? static_cast<const char*>(argv[0]) : "";
      break;
    }
  }
  answer.text = port.Error();
  EXPECT_EQ(answer.code, Tornell_IPPort_GetLastErrorCode(port.handle));
  return answer;
}

// An event as the table tells it apart: its id and its text or code.
std::string EventKey(int id, void** argv) {
  std::string key = std::to_string(id);
  if (id == TORNELL_IPPORT_EVENT_CONNECTION_STATUS || id == TORNELL_IPPORT_EVENT_SSL_STATUS) {
    key += std::string(" ") + static_cast<const char*>(argv[0]);
  }
  if (id == TORNELL_IPPORT_EVENT_CONNECTED || id == TORNELL_IPPORT_EVENT_DISCONNECTED ||
      id == TORNELL_IPPORT_EVENT_ERROR) {
    key += " " + std::to_string(static_cast<long>(reinterpret_cast<intptr_t>(argv[0])));
  }
  return key;
}

// The Connected and Disconnected events, with their codes and texts.
std::vector<std::string> Ends(const ActingPort& port) {
  std::vector<std::string> ends;
  for (const testsupport::LoopEvent& e : port.events) {
    if (e.id == TORNELL_IPPORT_EVENT_CONNECTED || e.id == TORNELL_IPPORT_EVENT_DISCONNECTED) {
      ends.push_back(std::to_string(e.id) + " " + std::to_string(e.code) + " " + e.text);
    }
  }
  return ends;
}

// What frames the bytes DataIn brings, set before Connect.
enum class Framing { kMaxLineLength, kEol, kRecordLength, kSplitCrlf };

struct FramedPiece {
  std::string text;
  long eol = 0;
};

void SetFraming(ActingPort& port, Framing framing) {
  switch (framing) {
    case Framing::kMaxLineLength: ASSERT_EQ(0, port.Config("MaxLineLength=16")); break;
    case Framing::kEol: ASSERT_EQ(0, Tornell_IPPort_Set(port.handle, TORNELL_IPPORT_PROP_EOL, 0, "\n", 1)); break;
    case Framing::kRecordLength: port.SetInt(TORNELL_IPPORT_PROP_RECORD_LENGTH, 8); break;
    case Framing::kSplitCrlf: ASSERT_EQ(0, port.Config("SplitCRLF=True")); break;
  }
}

// The bytes of the 220 line that DataIn brings under the framing.
size_t ReadyLineBytes(Framing framing) {
  const size_t line = std::strlen(kStartTlsReady);
  if (framing == Framing::kEol) return line + 1;           // its CR stays
  if (framing == Framing::kRecordLength) return line + 2;  // three whole records
  return line;
}

// The line as the peer sends it back: openssl's -rev reverses it and ends it
// with LF alone, the others echo it with the CR LF SendLine sent.
std::string EchoedLine(const std::string& sent, Target target) {
  if (target != Target::kTls) return sent + "\r\n";
  return std::string(sent.rbegin(), sent.rend()) + "\n";
}

// The pieces as the framing cuts the echoed line.
void ExpectFramed(Framing framing, const std::string& echoed, const std::vector<FramedPiece>& pieces) {
  std::string joined;
  for (const FramedPiece& piece : pieces) joined += piece.text;
  const std::string line = echoed.substr(0, echoed.find_last_not_of("\r\n") + 1);
  switch (framing) {
    case Framing::kMaxLineLength:
      ASSERT_FALSE(pieces.empty());
      EXPECT_EQ(line, joined);
      for (size_t i = 0; i < pieces.size(); ++i) {
        EXPECT_LE(pieces[i].text.size(), 16u) << "piece " << i;
        EXPECT_EQ(i + 1 == pieces.size() ? 1 : 0, pieces[i].eol) << "piece " << i;
      }
      break;
    case Framing::kEol:
      ASSERT_EQ(1u, pieces.size());
      EXPECT_EQ(echoed.substr(0, echoed.size() - 1), pieces[0].text);
      EXPECT_EQ(1, pieces[0].eol);
      break;
    case Framing::kRecordLength: {
      // The STARTTLS peer closes after its answer: the rest comes as a last,
      // shorter record.
      const size_t whole = echoed.size() / 8;
      ASSERT_LE(whole, pieces.size());
      for (size_t i = 0; i < whole; ++i) {
        EXPECT_EQ(echoed.substr(i * 8, 8), pieces[i].text) << "record " << i;
        EXPECT_EQ(0, pieces[i].eol) << "record " << i;
      }
      break;
    }
    case Framing::kSplitCrlf: {
      // Line mode ends a line at a lone CR as well.
      const size_t cr = line.find('\r');
      ASSERT_EQ(2u, pieces.size());
      EXPECT_EQ(line.substr(0, cr), pieces[0].text);
      EXPECT_EQ(line.substr(cr + 1), pieces[1].text);
      EXPECT_EQ(1, pieces[0].eol);
      EXPECT_EQ(1, pieces[1].eol);
      break;
    }
  }
}

// Units of ten bytes, each ending in "\n" and naming its place: lines under
// EOL "\n", records under RecordLength 10.
std::string NumberedUnits(int count) {
  std::string all;
  for (int i = 0; i < count; ++i) {
    char unit[16];
    std::snprintf(unit, sizeof unit, "%09d\n", i);
    all += unit;
  }
  return all;
}

}  // namespace

// A Set or Config that the component refuses inside an event of a call that
// waits is the host's answer there, and no part of that call's: RemotePort
// (100) and MaxLineLength (112) while the connection is in use, inside each
// event that Connect (plain, to a closed port, with TLS at connect),
// StartSSL, Disconnect and GetLine raise. Each call answers what it answers
// without the refusal, its code and its text (GetLastError), and Connected
// and Disconnected tell the same; inside the handler the host reads its own
// refusal. The refusal used to become the answer of the Connect it was made
// in (in Connected 0 and ReadyToSend too, while the connection was up; with
// TLS at connect the Connect returned in the middle of its handshake), its
// text that of every other call that succeeded, and the description of a
// Connected that failed after it.
TEST(IPPortHostAction, ARefusedSetInsideAWaitingCallsEventChangesNotItsAnswer) {
  testsupport::ExactEchoPeers peers;
  REQUIRE_OR_SKIP(peers.Start(), "socat, microsocks, tinyproxy, python3 or the test PKI is missing");
  int closedPort = 0;
  {
    testsupport::LoopbackListener gone;
    ASSERT_GE(gone.fd, 0);
    closedPort = gone.port;
  }
  struct Refusal {
    const char* name;
    int code;
    std::function<int(ActingPort&)> make;
  };
  const Refusal refusals[] = {
      {"Set RemotePort", 100,
       [](ActingPort& port) {
         return Tornell_IPPort_Set(port.handle, TORNELL_IPPORT_PROP_REMOTE_PORT, 0, IntArgument(1), 0);
       }},
      {"Config MaxLineLength", 112, [](ActingPort& port) { return port.Config("MaxLineLength=64"); }},
  };
  const Waiting calls[] = {Waiting::kConnect,  Waiting::kConnectRefused, Waiting::kConnectTls,
                           Waiting::kStartSsl, Waiting::kDisconnect,     Waiting::kGetLine};
  for (const Waiting call : calls) {
    // The call without a refusal: its answer and the events it raises.
    Answer truth;
    std::vector<std::string> keys;
    std::vector<std::string> told;
    {
      PollHost loop;
      ActingPort port(loop, Drive::kBlocking);
      const auto arm = [&] {
        port.act = [&](int id, void** argv) {
          const std::string key = EventKey(id, argv);
          if (std::find(keys.begin(), keys.end(), key) == keys.end()) keys.push_back(key);
        };
      };
      truth = MakeWaitingCall(port, peers, call, closedPort, arm);
      told = Ends(port);
    }
    ASSERT_FALSE(keys.empty()) << WaitingName(call) << " raised no event";
    int refused = 0;
    for (size_t k = 0; k < keys.size(); ++k) {
      const std::string& key = keys[k];
      for (size_t r = 0; r < std::size(refusals); ++r) {
        const Refusal& refusal = refusals[r];
        // The many SSLStatus steps of a handshake take the two by turns.
        if (key.rfind("8 ", 0) == 0 && r != k % 2) continue;
        SCOPED_TRACE(std::string(WaitingName(call)) + ", " + refusal.name + " in event " + key);
        PollHost loop;
        ActingPort port(loop, Drive::kBlocking);
        bool armed = false;
        int nested = -1;
        std::string nestedText;
        port.act = [&](int id, void** argv) {
          if (!armed || nested != -1 || EventKey(id, argv) != key) return;
          nested = refusal.make(port);
          nestedText = port.Error();
        };
        // Armed for the call only, not for what readies the port.
        const Answer answer = MakeWaitingCall(port, peers, call, closedPort, [&] { armed = true; });
        // Taken: before TLS at connect has a socket (its first SSLStatus)
        // the settings are still the host's to change.
        if (nested == -1 || nested == 0) continue;
        ++refused;
        EXPECT_EQ(refusal.code, nested) << nestedText;
        EXPECT_NE(std::string(), nestedText) << "the host cannot read its refusal";
        EXPECT_EQ(truth.code, answer.code) << answer.text;
        EXPECT_EQ(truth.text, answer.text);
        EXPECT_EQ(truth.line, answer.line);
        EXPECT_EQ(told, Ends(port));
      }
    }
    EXPECT_GT(refused, 0) << WaitingName(call) << ": no event saw the refusal";
  }
}

// The line and record settings the host made before Connect (MaxLineLength,
// EOL, RecordLength, SplitCRLF) hold for the life of the connection: they
// belong to it, not to its TLS state. A line sent comes back and DataIn
// brings it cut as they say, plain, with TLS at connect, after StartSSL,
// and through SOCKS5 and CONNECT. After StartSSL the line used to come under
// the TLS queue's own defaults: whole where MaxLineLength 16 was set, and
// with SplitCRLF's line mode lost.
TEST(IPPortHostAction, LineAndRecordSettingsHoldAcrossStartSsl) {
  EchoPeers peers;
  REQUIRE_OR_SKIP(peers.StartAll(), "socat, openssl, python3, microsocks or tinyproxy is missing");
  struct Row {
    Framing framing;
    const char* name;
    const char* sent;
  };
  const Row rows[] = {
      {Framing::kMaxLineLength, "MaxLineLength 16", "the framing belongs to the connection!"},
      {Framing::kEol, "EOL LF", "one;line"},
      {Framing::kRecordLength, "RecordLength 8", "records of eight bytes, whatever TLS is"},
      {Framing::kSplitCrlf, "SplitCRLF", "left\rright"},
  };
  for (const Row& row : rows) {
    for (const Target target : {Target::kPlain, Target::kTls, Target::kStartTls, Target::kSocks5, Target::kConnect}) {
      SCOPED_TRACE(std::string(row.name) + ", " + TargetName(target));
      // A row that fails ends alone.
      [&] {
        PollHost loop;
        ActingPort port(loop, Drive::kBlocking);
        const int peerPort = peers.Aim(port, target);
        ASSERT_NO_FATAL_FAILURE(SetFraming(port, row.framing));
        port.SetInt(TORNELL_IPPORT_PROP_TIMEOUT, 10);
        std::vector<FramedPiece> pieces;
        port.act = [&](int id, void** argv) {
          if (id == TORNELL_IPPORT_EVENT_DATA_IN) {
            const long eol = static_cast<long>(reinterpret_cast<intptr_t>(argv[1]));
            pieces.push_back({static_cast<const char*>(argv[0]), eol});
          }
        };
        ASSERT_EQ(0, port.Connect(peerPort)) << port.Error();
        if (target == Target::kStartTls) {
          ASSERT_EQ(0, SendLine(port, "STARTTLS"));
          ASSERT_TRUE(port.Pump(loop, [&] { return port.received.size() >= ReadyLineBytes(row.framing); }))
              << port.received;
          ASSERT_EQ(0, port.Do(TORNELL_IPPORT_METHOD_START_SSL)) << port.Error();
        }
        pieces.clear();
        port.received.clear();
        ASSERT_EQ(0, SendLine(port, row.sent));
        const std::string echoed = EchoedLine(row.sent, target);
        // All of the line, less its line ends (SplitCRLF takes one inside it too).
        const size_t due = row.framing == Framing::kRecordLength ? echoed.size() / 8 * 8
                           : row.framing == Framing::kSplitCrlf  ? std::strlen(row.sent) - 1
                                                                 : std::strlen(row.sent);
        ASSERT_TRUE(port.Pump(loop, [&] {
          return port.received.size() >= due &&
                 (row.framing == Framing::kRecordLength || (!pieces.empty() && pieces.back().eol == 1));
        })) << port.received;
        ExpectFramed(row.framing, echoed, pieces);
        EXPECT_EQ(0, port.Do(TORNELL_IPPORT_METHOD_DISCONNECT));
      }();
    }
  }
}

// A line end that comes in two reads is one line end in DataIn, as for
// GetLine: the STARTTLS line peer writes each answer's last bytes a moment
// apart (before the LF, before the CR, inside the text), and the host starts
// TLS from DataIn of the 220 line. Every line comes once, whole, and nothing
// of a line end reaches the handshake. In every drive.
TEST(IPPortHostAction, DataInTakesALineEndSplitAcrossReadsAsOne) {
  const char* const splits[] = {"1", "2", "6"};
  for (const char* split : splits) {
    PeerProcess peer;
    const testsupport::TestPki& pki = testsupport::TestPki::Get();
    REQUIRE_OR_SKIP(::access(kPython3, X_OK) == 0 && pki.ok &&
                        peer.Start({kPython3,
                                    (testsupport::SourceDir() / "tests/netlib/net/ipport/starttls_peer.py").string(),
                                    "{port}", pki.Path("srv.crt"), pki.Path("srv.key"), "--split", split, "--gap",
                                    "0.05"}),
                    "python3 or the test PKI is missing");
    for (const Drive drive : {Drive::kBlocking, Drive::kDoEvents, Drive::kHostLoop}) {
      SCOPED_TRACE(std::string("--split ") + split + ", " + DriveName(drive));
      PollHost loop;
      ActingPort port(loop, drive);
      port.SetInt(TORNELL_IPPORT_PROP_TLS_START_MODE, 2);
      port.SetInt(TORNELL_IPPORT_PROP_TIMEOUT, drive == Drive::kBlocking ? 10 : 0);
      ASSERT_EQ(0, Tornell_IPPort_Set(port.handle, TORNELL_IPPORT_PROP_EOL, 0, "\r\n", 2));
      std::vector<std::string> lines;
      int started = -1;
      port.act = [&](int id, void** argv) {
        if (id != TORNELL_IPPORT_EVENT_DATA_IN) return;
        lines.emplace_back(static_cast<const char*>(argv[0]));
        if (reinterpret_cast<intptr_t>(argv[1]) != 1) lines.back() += " (no line end)";
        if (lines.back() == kStartTlsReady) started = port.Do(TORNELL_IPPORT_METHOD_START_SSL);
      };
      ASSERT_EQ(0, port.Connect(peer.port())) << port.Error();
      ASSERT_TRUE(port.Pump(loop, [&] { return port.Count(TORNELL_IPPORT_EVENT_CONNECTED) == 1; }));
      ASSERT_EQ(0, SendLine(port, "NOOP"));
      ASSERT_TRUE(port.Pump(loop, [&] { return !lines.empty(); }));
      ASSERT_EQ(0, SendLine(port, "STARTTLS"));
      ASSERT_TRUE(port.Pump(loop, [&] { return port.Count(TORNELL_IPPORT_EVENT_CONNECTED) == 2; }));
      EXPECT_EQ(0, started) << port.Error();
      EXPECT_EQ(0, port.Find(TORNELL_IPPORT_EVENT_CONNECTED)->code);
      ASSERT_EQ(0, SendLine(port, "over TLS"));
      ASSERT_TRUE(port.Pump(loop, [&] { return lines.size() >= 3; }));
      EXPECT_EQ((std::vector<std::string>{"250 NOOP", kStartTlsReady, "over TLS"}), lines);
      EXPECT_EQ(-1, port.IndexOf(TORNELL_IPPORT_EVENT_ERROR, 276));
      EXPECT_EQ(0, port.Do(TORNELL_IPPORT_METHOD_DISCONNECT));
    }
  }
}

// ReceiveEnabled 0 set inside DataIn holds back every byte not yet
// delivered, those the component already holds included: no DataIn comes
// until the host sets it to 1 again, and then what was held comes first,
// every byte once and in order. Fixed-length records in every drive, and
// lines where the call that waits runs the receive; plain, over TLS (at
// connect and after STARTTLS) and through SOCKS5 and CONNECT. So does the
// host's Disconnect there: no record after it, not even a short last one.
// Let go of from outside when the peer has sent all it will, what was held
// comes then, not with a next read of a socket that has nothing more.
// Before, the records already split kept coming (and in a blocking session
// the lines after a send that waited).
TEST(IPPortHostAction, ReceiveEnabledOffInsideDataInHoldsTheRest) {
  testsupport::ExactEchoPeers peers;
  REQUIRE_OR_SKIP(peers.Start(), "socat, microsocks, tinyproxy, python3 or the test PKI is missing");
  constexpr int kUnits = 50;
  const std::string payload = NumberedUnits(kUnits);
  const std::vector<Drive> all = {Drive::kBlocking, Drive::kDoEvents, Drive::kHostLoop};
  struct Row {
    bool records;
    bool close;  // the handler disconnects instead
    std::vector<Drive> drives;
    // All is sent at once and nothing comes after it: the host lets go of
    // what is held while the socket has nothing more to read.
    bool sentAtOnce = false;
  };
  const Row rows[] = {
      {true, false, all},
      {false, false, {Drive::kBlocking}},
      {true, true, all},
      {true, false, all, true},
  };
  for (const Row& row : rows) {
    for (const Target target : {Target::kPlain, Target::kTls, Target::kStartTls, Target::kSocks5, Target::kConnect}) {
      for (const Drive drive : row.drives) {
        [&] {
          SCOPED_TRACE(std::string(row.records ? "records, " : "lines, ") + (row.close ? "Disconnect, " : "") +
                       (row.sentAtOnce ? "sent at once, " : "") + TargetName(target) + ", " + DriveName(drive));
          int peerPort = 0;
          PollHost loop;
          ActingPort port(loop, drive);
          ASSERT_NO_FATAL_FAILURE(PrepareFor(port, peers, target, drive, peerPort));
          // STARTTLS: the plain connect raised one Connected, TLS raises the second.
          const bool startTls = target == Target::kStartTls;
          ASSERT_EQ(0, startTls ? port.Do(TORNELL_IPPORT_METHOD_START_SSL) : port.Connect(peerPort)) << port.Error();
          ASSERT_TRUE(port.Pump(loop, [&] { return port.Count(TORNELL_IPPORT_EVENT_CONNECTED) > (startTls ? 1 : 0); },
                                20000));
          ASSERT_EQ(0, port.GetInt(TORNELL_IPPORT_PROP_SINGLE_LINE_MODE));
          if (row.records) {
            port.SetInt(TORNELL_IPPORT_PROP_RECORD_LENGTH, 10);
          } else {
            Tornell_IPPort_Set(port.handle, TORNELL_IPPORT_PROP_EOL, 0, const_cast<char*>("\n"), 1);
          }
          port.received.clear();
          size_t piecesAtHold = 0;
          size_t piecesAfterHold = 0;
          bool holding = false;
          port.act = [&](int id, void**) {
            if (id != TORNELL_IPPORT_EVENT_DATA_IN) return;
            if (holding) {
              ++piecesAfterHold;
              return;
            }
            if (piecesAtHold != 0) return;
            piecesAtHold = 1;
            holding = true;
            if (row.close) {
              EXPECT_EQ(0, port.Do(TORNELL_IPPORT_METHOD_DISCONNECT));
            } else {
              port.SetInt(TORNELL_IPPORT_PROP_RECEIVE_ENABLED, 0);
            }
          };
          const auto send = [&](const std::string& bytes) {
            void* argv[1] = {const_cast<char*>(bytes.data())};
            int lengths[1] = {static_cast<int>(bytes.size())};
            return Tornell_IPPort_Do(port.handle, TORNELL_IPPORT_METHOD_SEND, 1, argv, lengths);
          };
          const size_t dataInBefore = static_cast<size_t>(port.Count(TORNELL_IPPORT_EVENT_DATA_IN));
          ASSERT_EQ(0, send(row.sentAtOnce ? payload : payload.substr(0, payload.size() / 2))) << port.Error();
          ASSERT_TRUE(port.Pump(loop, [&] { return holding; }, 20000)) << "no DataIn";
          const size_t heldFrom = port.received.size();
          if (row.close) {
            // Nothing after the host's close: neither the records held nor a short last one.
            EXPECT_TRUE(port.Pump(loop, [&] { return port.Count(TORNELL_IPPORT_EVENT_DISCONNECTED) > 0; }, 20000));
            EXPECT_EQ(0u, piecesAfterHold) << "DataIn after Disconnect";
            EXPECT_EQ(payload.substr(0, 10), port.received);
            return;
          }
          // Sent while the input is held: a call that waits leaves it held.
          if (!row.sentAtOnce) {
            ASSERT_EQ(0, send(payload.substr(payload.size() / 2))) << port.Error();
          }
          // The peer's echo is long in by the end of this: it must stay held.
          port.Pump(loop, [] { return false; }, 300);
          EXPECT_EQ(0u, piecesAfterHold) << "DataIn after ReceiveEnabled 0";
          EXPECT_EQ(heldFrom, port.received.size());
          EXPECT_EQ(0, port.GetInt(TORNELL_IPPORT_PROP_RECEIVE_ENABLED));
          holding = false;
          port.SetInt(TORNELL_IPPORT_PROP_RECEIVE_ENABLED, 1);
          std::string expected = payload;
          if (!row.records) expected.erase(std::remove(expected.begin(), expected.end(), '\n'), expected.end());
          EXPECT_TRUE(port.Pump(loop, [&] { return port.received.size() >= expected.size(); }, 20000))
              << port.received.size() << " of " << expected.size() << " bytes";
          port.Pump(loop, [] { return false; }, 50);
          EXPECT_EQ(expected, port.received);
          EXPECT_EQ(static_cast<size_t>(kUnits), port.Count(TORNELL_IPPORT_EVENT_DATA_IN) - dataInBefore);
          EXPECT_EQ(0, port.Count(TORNELL_IPPORT_EVENT_DISCONNECTED));
        }();
      }
    }
  }
}

// ReceiveEnabled 0 that the host set before StartSSL holds across it: the
// STARTTLS peer sends a line over TLS with its last handshake flight, and no
// DataIn comes until the host sets ReceiveEnabled 1; then that line, once.
// In every drive, TLS 1.2 and 1.3.
TEST(IPPortHostAction, ReceiveEnabledOffHoldsAcrossStartSsl) {
  PeerProcess greeting;
  const testsupport::TestPki& pki = testsupport::TestPki::Get();
  REQUIRE_OR_SKIP(::access(kPython3, X_OK) == 0 && pki.ok &&
                      greeting.Start({kPython3,
                                      (testsupport::SourceDir() / "tests/netlib/net/ipport/starttls_peer.py").string(),
                                      "{port}", pki.Path("srv.crt"), pki.Path("srv.key"), "--greet", "held line\\r\\n"}),
                  "python3 or the test PKI is missing");
  for (const char* protocols : {"0xC00", "0x3000"}) {
    for (const Drive drive : {Drive::kBlocking, Drive::kDoEvents, Drive::kHostLoop}) {
      SCOPED_TRACE(std::string(protocols) + ", " + DriveName(drive));
      PollHost loop;
      ActingPort port(loop, drive);
      ASSERT_NO_FATAL_FAILURE(ReachStartTls(port, greeting.port(), protocols));
      port.SetInt(TORNELL_IPPORT_PROP_RECEIVE_ENABLED, 0);
      ASSERT_EQ(0, port.Do(TORNELL_IPPORT_METHOD_START_SSL)) << port.Error();
      ASSERT_TRUE(port.Pump(loop, [&] { return port.Count(TORNELL_IPPORT_EVENT_CONNECTED) > 1; }, 20000));
      // TLS is up: the second Connected carries 0.
      const int plain = port.IndexOf(TORNELL_IPPORT_EVENT_CONNECTED, 0);
      EXPECT_GE(port.IndexOf(TORNELL_IPPORT_EVENT_CONNECTED, 0, static_cast<size_t>(plain) + 1), 0) << EventList(port);
      // The line is long in by the end of this: it must stay held.
      port.Pump(loop, [] { return false; }, 300);
      EXPECT_EQ("", port.received) << "DataIn while ReceiveEnabled is 0";
      EXPECT_EQ(0, port.GetInt(TORNELL_IPPORT_PROP_RECEIVE_ENABLED));
      port.SetInt(TORNELL_IPPORT_PROP_RECEIVE_ENABLED, 1);
      EXPECT_TRUE(port.Pump(loop, [&] { return port.received.size() >= 11; }, 20000));
      port.Pump(loop, [] { return false; }, 50);
      EXPECT_EQ("held line\r\n", port.received);
    }
  }
}

// StartSSL inside DataIn of the 220 line that a blocking GetLine brings,
// against a peer whose answer to it is plain text: the StartSSL fails
// (276 "Unrecognized SSL packet data received."), raises its own Error and
// Disconnected, and inside the handler GetLastError gives that failure. It
// acted on the connection (a Set refused there would not have), so what
// it left stands: the GetLine that raised the event returns its line with
// 0, and GetLastError after it still gives the StartSSL's failure, as does
// Disconnected. Put back as a refused Set's answer is, GetLastError gave
// the text from before the StartSSL.
TEST(IPPortHostAction, AFailedCallInsideAWaitingCallsEventIsThatCallsAnswer) {
  PeerProcess plainAnswer;
  const testsupport::TestPki& pki = testsupport::TestPki::Get();
  REQUIRE_OR_SKIP(::access(kPython3, X_OK) == 0 && pki.ok &&
                      plainAnswer.Start({kPython3,
                                         (testsupport::SourceDir() / "tests/netlib/net/ipport/starttls_peer.py").string(),
                                         "{port}", pki.Path("srv.crt"), pki.Path("srv.key"), "--inject",
                                         "250-plain text\\r\\n", "--silent"}),
                  "python3 or the test PKI is missing");
  PollHost loop;
  ActingPort port(loop, Drive::kBlocking);
  port.SetInt(TORNELL_IPPORT_PROP_TLS_START_MODE, 2);
  port.SetInt(TORNELL_IPPORT_PROP_TIMEOUT, 10);
  Tornell_IPPort_Set(port.handle, TORNELL_IPPORT_PROP_EOL, 0, const_cast<char*>("\r\n"), 2);
  ASSERT_EQ(0, port.Connect(plainAnswer.port())) << port.Error();
  ASSERT_EQ(0, SendLine(port, "STARTTLS")) << port.Error();
  int started = -1;
  std::string startedText;
  int eventsOfStart = 0;
  port.act = [&](int id, void**) {
    if (id != TORNELL_IPPORT_EVENT_DATA_IN || started != -1) return;
    const size_t before = port.events.size();
    started = port.Do(TORNELL_IPPORT_METHOD_START_SSL);
    startedText = port.Error();
    eventsOfStart = static_cast<int>(port.events.size() - before);
  };
  port.events.clear();
  void* argv[1] = {nullptr};
  int lengths[1] = {0};
  const int code = Tornell_IPPort_Do(port.handle, TORNELL_IPPORT_METHOD_GET_LINE, 1, argv, lengths);
  const std::string text = port.Error();
  const std::string line = argv[0] != nullptr ? static_cast<const char*>(argv[0]) : "";
  // The handler's own StartSSL: its failure, and the events it raised.
  EXPECT_EQ(276, started);
  EXPECT_EQ("Unrecognized SSL packet data received.", startedText);
  EXPECT_GT(eventsOfStart, 0);
  ASSERT_EQ(1, port.Count(TORNELL_IPPORT_EVENT_DISCONNECTED)) << EventList(port);
  EXPECT_EQ(276, port.Find(TORNELL_IPPORT_EVENT_DISCONNECTED)->code);
  // The GetLine had its line; what the StartSSL left is its description.
  EXPECT_EQ(0, code) << text;
  EXPECT_EQ(kStartTlsReady, line);
  EXPECT_EQ("Unrecognized SSL packet data received.", text);
  EXPECT_EQ(0, port.GetInt(TORNELL_IPPORT_PROP_CONNECTED));
}

namespace {

// The stream the peers send and close (or reset) after: numbered lines.
constexpr int kStreamLines = 300;
constexpr int kStreamWidth = 1000;

// Where a stream comes from: closing_peer.py straight, through microsocks
// (SOCKS5), or with TLS at connect (1.2, the component's default offer, or
// 1.3 once offered; or 1.3 from a peer that ends with bytes that are no TLS
// record), after the client's "go" line; or starttls_peer.py over TLS 1.3
// once the host's StartSSL is done.
enum class Source { kPlain, kSocks5, kTls12, kTls13, kTlsFailure, kStartTls };

const char* SourceName(Source source) {
  switch (source) {
    case Source::kPlain: return "plain";
    case Source::kSocks5: return "through SOCKS5";
    case Source::kTls12: return "TLS 1.2 at connect";
    case Source::kTls13: return "TLS 1.3 at connect";
    case Source::kTlsFailure: return "TLS 1.3 at connect, then bytes that are no TLS record";
    case Source::kStartTls: return "STARTTLS";
  }
  return "";
}

bool IsTlsAtConnect(Source source) {
  return source == Source::kTls12 || source == Source::kTls13 || source == Source::kTlsFailure;
}

// Whether the port's handshake settled on the source's TLS version (none
// when plain).
bool TookSourcesTls(const ActingPort& port, Source source) {
  if (source == Source::kPlain || source == Source::kSocks5) return true;
  const std::string selected = std::string("Selected TLS Version: ") + (source == Source::kTls12 ? "TLS1.2" : "TLS1.3");
  return std::find(port.statuses.begin(), port.statuses.end(), selected) != port.statuses.end();
}

// The peers of the sources, each sending `count` numbered lines of `width`
// bytes (or a stream of the test's: StartQueued); `ending` is how the
// closing peers end (none: their close), and without one the STARTTLS and
// the failing peers come too.
struct StreamPeers {
  testsupport::EndingPeer plain{"plain"}, tls{"tls"}, failing{"failing"}, startTls{"starttls"};
  PeerProcess socks;

  // The plain and TLS-at-connect peers alone, sending `reply` as they send
  // their lines and ending with their close alone (no close_notify).
  bool StartQueued(const std::string& reply) {
    return plain.StartClosing(reply, {"--queued", "--drop"}, false) &&
           tls.StartClosing(reply, {"--queued", "--drop"}, true);
  }
  bool Start(int count, int width, const std::string& ending = "") {
    const std::string lines = std::to_string(count) + "," + std::to_string(width);
    std::vector<std::string> flags = {"--lines=" + lines};
    if (!ending.empty()) flags.push_back(ending);
    if (!plain.StartClosing("-", flags, false) || !tls.StartClosing("-", flags, true) || !StartSocks5(socks)) {
      return false;
    }
    return !ending.empty() || (failing.StartClosing("-", {"--lines=" + lines, "--garbage"}, true) &&
                               startTls.StartStartTls({"--lines", lines}));
  }
  const testsupport::EndingPeer& Of(Source source) const {
    if (source == Source::kTlsFailure) return failing;
    return IsTlsAtConnect(source) ? tls : source == Source::kStartTls ? startTls : plain;
  }
};

// Connects the port to the source's peer in the drive's mode (Timeout 10
// when blocking, else 0 with the Connected event pumped for) and asks for
// the stream; the connection is up (STARTTLS: TLS 1.3 after the 220 line).
// `watch` runs just before the stream can come. The socket's receive
// buffer takes the whole stream unread: the peer's end can be in it
// before the component reads a byte.
void OpenStream(PollHost& loop, ActingPort& port, const StreamPeers& peers, Source source,
                const std::function<void()>& watch) {
  const bool blocking = port.drive == Drive::kBlocking;
  if (source == Source::kStartTls) {
    ASSERT_NO_FATAL_FAILURE(ReachStartTls(port, peers.startTls.port(), "0x3000"));
    watch();
    ASSERT_TRUE(testsupport::WidenReceiveBuffer(testsupport::SocketOf(port.handle), 8 << 20));
    ASSERT_EQ(0, port.Do(TORNELL_IPPORT_METHOD_START_SSL)) << port.Error();
    ASSERT_TRUE(port.Pump(loop, [&] { return port.Count(TORNELL_IPPORT_EVENT_CONNECTED) == 2; }, 20000));
    ASSERT_EQ(0, port.Find(TORNELL_IPPORT_EVENT_CONNECTED)->code);
    EXPECT_TRUE(TookSourcesTls(port, source));
    return;
  }
  if (source == Source::kSocks5) ThroughProxy(port, kFirewallSocks5, peers.socks.port());
  if (IsTlsAtConnect(source)) port.SetInt(TORNELL_IPPORT_PROP_TLS_START_MODE, 0);
  if (IsTlsAtConnect(source) && source != Source::kTls12) {
    ASSERT_EQ(0, port.Config("SSLEnabledProtocols=0x3FC0"));
  }
  port.SetInt(TORNELL_IPPORT_PROP_TIMEOUT, blocking ? 10 : 0);
  ASSERT_EQ(0, port.Connect(peers.Of(source).port())) << port.Error();
  ASSERT_TRUE(port.Pump(loop, [&] { return port.Count(TORNELL_IPPORT_EVENT_CONNECTED) == 1; }, 20000));
  ASSERT_EQ(0, port.Find(TORNELL_IPPORT_EVENT_CONNECTED)->code) << port.Find(TORNELL_IPPORT_EVENT_CONNECTED)->text;
  EXPECT_TRUE(TookSourcesTls(port, source));
  watch();
  ASSERT_TRUE(testsupport::WidenReceiveBuffer(testsupport::SocketOf(port.handle), 8 << 20));
  ASSERT_EQ(0, SendLine(port, "go")) << port.Error();
}

// When the host holds its input back (ReceiveEnabled 0): not at all, from
// just before the stream can come, or inside the first DataIn.
enum class Hold { kNone, kFromTheStart, kInTheFirstDataIn };

// What DataIn and Disconnected told of a stream: whether the input is held
// (or DataIn came, when it is not), the bytes delivered when Disconnected
// came, and the events after it.
struct StreamEnd {
  bool held = false;
  long bytesAtEnd = -1;
  int eventsAfterEnd = 0;
  int ends = 0;
};

// One stream, on a loop of its own: the port driven as asked and opened to
// the source's peer, and what DataIn and Disconnected told of it.
struct StreamRun {
  StreamRun(const StreamPeers& peers, Source from, Drive drive)
      : port(loop, drive), source(from), peer(peers.Of(from)), endedBefore(peer.Ended()) {}

  // Opens the stream, recording its end and holding the input as asked;
  // `frame` sets how it is read, once a STARTTLS exchange is over.
  void Open(const StreamPeers& peers, Hold hold, const std::function<void()>& frame = {}) {
    ASSERT_NO_FATAL_FAILURE(OpenStream(loop, port, peers, source, [this, hold, frame] {
      if (frame) frame();
      port.act = [this, hold](int id, void**) {
        if (id < TORNELL_EVENT_EXTERNAL_WAIT) end.eventsAfterEnd += end.ends > 0;
        if (id == TORNELL_IPPORT_EVENT_DATA_IN) {
          if (hold == Hold::kInTheFirstDataIn && !end.held) port.SetInt(TORNELL_IPPORT_PROP_RECEIVE_ENABLED, 0);
          end.held = true;
        }
        if (id == TORNELL_IPPORT_EVENT_DISCONNECTED && end.ends++ == 0) {
          end.bytesAtEnd = static_cast<long>(port.received.size());
        }
      };
      if (hold == Hold::kFromTheStart) {
        port.SetInt(TORNELL_IPPORT_PROP_RECEIVE_ENABLED, 0);
        end.held = true;
      }
    }));
    fd = testsupport::SocketOf(port.handle);
  }
  // True once the peer has ended this connection and its end (FIN or
  // reset) is in the socket, after every byte before it.
  bool PeerEnded() const { return peer.Ended() > endedBefore && testsupport::PeerEndIsIn(fd); }
  // Waits for that without reading.
  ::testing::AssertionResult WaitForPeerEnd() const {
    if (testsupport::WaitUntil([this] { return PeerEnded(); }, 30000)) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "the peer never ended: " << peer.Log();
  }
  // Steps of the drive in which an end read with the rest would be told,
  // while the input is held: none may tell it.
  void ExpectNoEndWhileHeld() {
    port.Pump(loop, [] { return false; }, 300);
    EXPECT_EQ(0, end.ends) << "Disconnected while input was held";
    EXPECT_EQ(0, port.GetInt(TORNELL_IPPORT_PROP_RECEIVE_ENABLED)) << "the host's ReceiveEnabled 0 was undone";
  }
  // The ids of the events after the first Disconnected, for a failure's message.
  std::string EventsAfterEnd() const {
    std::string after;
    bool ended = false;
    for (const testsupport::LoopEvent& e : port.events) {
      if (ended) after += std::to_string(e.id) + " ";
      ended = ended || e.id == TORNELL_IPPORT_EVENT_DISCONNECTED;
    }
    return after;
  }
  // Every byte of `stream` came once and in order, then Disconnected, once
  // and last, with `code` (and `text`, when given).
  void ExpectWholeThenEnd(const std::string& stream, long code, const char* text = nullptr) const {
    ExpectReceived(stream, port.received);
    EXPECT_EQ(1, end.ends);
    EXPECT_EQ(static_cast<long>(stream.size()), end.bytesAtEnd) << "bytes delivered when Disconnected came";
    EXPECT_EQ(0, end.eventsAfterEnd) << "events after Disconnected: " << EventsAfterEnd();
    const testsupport::LoopEvent* disconnected = port.Find(TORNELL_IPPORT_EVENT_DISCONNECTED);
    if (disconnected == nullptr) return;
    EXPECT_EQ(code, disconnected->code) << disconnected->text;
    if (text != nullptr) {
      EXPECT_EQ(text, disconnected->text);
    }
  }

  PollHost loop;
  ActingPort port;
  const Source source;
  const testsupport::EndingPeer& peer;
  const int endedBefore;
  StreamEnd end;
  int fd = -1;
};

// The stream as GetLine hands it over: its lines without their ends.
std::string LinesWithoutEnds(int count, int width) {
  std::string all;
  for (int i = 0; i < count; ++i) {
    const std::string line = testsupport::NumberedLine(i, width);
    all.append(line, 0, line.size() - 2);
  }
  return all;
}

}  // namespace

// A peer sends a stream of 300,000 bytes and closes while the host holds its
// input back (ReceiveEnabled 0 set in the first DataIn, 1 again once the
// peer has closed, under DoEvents with Timeout 10 or 0 and under the host's
// loop): every byte comes once and in order, and Disconnected after the
// last one, with no event after it. Over TLS, at connect (1.2 and 1.3) and
// after STARTTLS, the close was reported at once while the input was held,
// and the bytes held came after Disconnected; plain and through SOCKS5 are
// guards. So for a TLS failure (bytes that are no TLS record after the
// stream): Disconnected 276 after every byte before it.
// GetLine, which holds the input between lines, plain and over TLS, with the
// close in the socket before the first GetLine or once it took the first
// line: every line (DataIn had each once), then 301 "Disconnected." with an
// empty line; over TLS it used to lose the lines held when the close came,
// and end with a false cut last line.
TEST(IPPortHostAction, AStreamClosedWhileHeldComesWholeBeforeItsEnd) {
  StreamPeers peers;
  REQUIRE_OR_SKIP(peers.Start(kStreamLines, kStreamWidth), "python3, microsocks or the test PKI is missing");
  const std::string stream = testsupport::NumberedLines(kStreamLines, kStreamWidth);
  for (const Source source : {Source::kStartTls, Source::kTls12, Source::kTls13, Source::kTlsFailure, Source::kPlain,
                              Source::kSocks5}) {
    for (const Drive drive : {Drive::kBlocking, Drive::kDoEvents, Drive::kHostLoop}) {
      [&] {
        SCOPED_TRACE(std::string("ReceiveEnabled, ") + SourceName(source) + ", " + DriveName(drive));
        StreamRun run(peers, source, drive);
        ASSERT_NO_FATAL_FAILURE(run.Open(peers, Hold::kInTheFirstDataIn));
        // The whole stream and the end are in the socket before the host
        // reads on; then held from the first DataIn, for a while.
        ASSERT_TRUE(run.WaitForPeerEnd());
        ASSERT_TRUE(run.port.Pump(run.loop, [&] { return run.end.held; }, 20000)) << "no DataIn";
        run.ExpectNoEndWhileHeld();
        run.port.SetInt(TORNELL_IPPORT_PROP_RECEIVE_ENABLED, 1);
        const auto whole = [&] { return run.end.ends > 0 && run.port.received.size() >= stream.size(); };
        EXPECT_TRUE(run.port.Pump(run.loop, whole, 30000))
            << run.port.received.size() << " bytes, " << run.end.ends << " Disconnected";
        if (source == Source::kTlsFailure) {
          run.ExpectWholeThenEnd(stream, 276, "Unrecognized SSL packet data received.");
        } else {
          run.ExpectWholeThenEnd(stream, 0);
        }
      }();
    }
  }
  for (const Source source : {Source::kTls12, Source::kTls13, Source::kStartTls, Source::kPlain}) {
    for (const bool endFirst : {true, false}) {
      [&] {
        SCOPED_TRACE(std::string("GetLine, ") + SourceName(source) +
                     (endFirst ? ", the close in before the first GetLine" : ", the close in after the first line"));
        StreamRun run(peers, source, Drive::kBlocking);
        ASSERT_NO_FATAL_FAILURE(run.Open(peers, Hold::kNone));
        if (endFirst) {
          ASSERT_TRUE(run.WaitForPeerEnd());
        }
        int lines = 0;
        int code = 0;
        std::string line;
        for (int call = 0; call <= kStreamLines && code == 0; ++call) {
          void* argv[1] = {nullptr};
          int lengths[1] = {0};
          code = Tornell_IPPort_Do(run.port.handle, TORNELL_IPPORT_METHOD_GET_LINE, 1, argv, lengths);
          line = argv[0] != nullptr ? static_cast<const char*>(argv[0]) : "";
          if (code != 0) break;
          const std::string expected = testsupport::NumberedLine(lines, kStreamWidth);
          ASSERT_EQ(expected.substr(0, expected.size() - 2), line) << "line " << lines;
          ++lines;
          if (lines == 1 && !endFirst) {
            ASSERT_TRUE(run.WaitForPeerEnd());
          }
        }
        EXPECT_EQ(kStreamLines, lines) << "whole lines before the end";
        EXPECT_EQ(301, code);
        EXPECT_EQ("", line.substr(0, 40)) << "a cut last line of " << line.size() << " bytes";
        EXPECT_EQ("Disconnected.", run.port.Error());
        run.ExpectWholeThenEnd(LinesWithoutEnds(kStreamLines, kStreamWidth), 0);
      }();
    }
  }
}

// A stream of 2,000,000 bytes is in the socket with its end, more than the
// component reads ahead over TLS, so the end stays unread, and GetLine has
// taken its first line; the next lines wait in the component. The host
// turns reading on inside the DataIn of the second GetLine's line: the line
// after it goes on at once, as the receive loop hands on what it holds, and
// is kept for the next GetLine, which hands it over with no DataIn of its
// own. Every line comes to DataIn once, then 301 "Disconnected.". Over TLS
// the third line waited for the third GetLine; plain is a guard.
TEST(IPPortHostAction, ReceiveEnabledInsideGetLinesDataInLetsTheNextHeldLineGo) {
  constexpr int kLines = 2000;
  StreamPeers peers;
  REQUIRE_OR_SKIP(peers.Start(kLines, kStreamWidth), "python3, microsocks or the test PKI is missing");
  for (const Source source : {Source::kTls12, Source::kTls13, Source::kStartTls, Source::kPlain}) {
    [&] {
      SCOPED_TRACE(SourceName(source));
      StreamRun run(peers, source, Drive::kBlocking);
      ASSERT_NO_FATAL_FAILURE(run.Open(peers, Hold::kNone));
      ASSERT_TRUE(run.WaitForPeerEnd());
      const auto line = [](int i) {
        const std::string whole = testsupport::NumberedLine(i, kStreamWidth);
        return whole.substr(0, whole.size() - 2);
      };
      ASSERT_EQ(line(0), run.port.GetLine());
      const int dataIn = run.port.Count(TORNELL_IPPORT_EVENT_DATA_IN);
      const auto recorded = run.port.act;
      bool turnOn = true;
      run.port.act = [&](int id, void** argv) {
        recorded(id, argv);
        if (id == TORNELL_IPPORT_EVENT_DATA_IN && turnOn) {
          turnOn = false;
          run.port.SetInt(TORNELL_IPPORT_PROP_RECEIVE_ENABLED, 1);
        }
      };
      ASSERT_EQ(line(1), run.port.GetLine());
      EXPECT_EQ(dataIn + 2, run.port.Count(TORNELL_IPPORT_EVENT_DATA_IN)) << "DataIn once the host turned reading on";
      int lines = 2;
      for (; lines <= kLines; ++lines) {
        const std::string got = run.port.GetLine();
        if (got.rfind("failed: ", 0) == 0) break;
        ASSERT_EQ(line(lines), got);
      }
      EXPECT_EQ(kLines, lines);
      EXPECT_EQ("Disconnected.", run.port.Error());
      run.ExpectWholeThenEnd(LinesWithoutEnds(kLines, kStreamWidth), 0);
    }();
  }
}

namespace {

// When the host reads a stream that ends in a reset.
enum class Reading { kUnread, kHeldFromTheStart, kHeld, kAsItComes };

const char* ReadingName(Reading reading) {
  switch (reading) {
    case Reading::kUnread: return "unread until the end";
    case Reading::kHeldFromTheStart: return "held from before the first byte";
    case Reading::kHeld: return "held from the first DataIn";
    case Reading::kAsItComes: return "read as it comes";
  }
  return "";
}

Hold HoldOf(Reading reading) {
  if (reading == Reading::kHeldFromTheStart) return Hold::kFromTheStart;
  return reading == Reading::kHeld ? Hold::kInTheFirstDataIn : Hold::kNone;
}

}  // namespace

// A peer sends 4,000,000 bytes, or 300,000 (plain and over TLS, read whole
// while the input is held, and the reset with them), all of which reach the
// client's kernel, and then resets the connection (SO_LINGER 0; over TLS
// without a close_notify). The host reads nothing until the reset is in its
// socket, holds its input back (from before the first byte, or from the
// first DataIn) until then and a while after, or reads as the bytes come
// (under DoEvents with Timeout 0, and 10 for the short stream, and under the
// host's loop). Every byte comes to DataIn, then Disconnected with the
// reset: 104 "Connection reset by peer.". Through SOCKS5 microsocks passes
// the bytes on and closes: every byte, then Disconnected 0 (guards). The
// end was 0 "OK"; over TLS, the short stream held, it was told at once,
// before the bytes held.
TEST(IPPortHostAction, AResetComesAfterEveryByteBeforeIt) {
  constexpr int kLongLines = 4000;
  StreamPeers longPeers, shortPeers;
  REQUIRE_OR_SKIP(longPeers.Start(kLongLines, kStreamWidth, "--acked-reset") &&
                      shortPeers.Start(kStreamLines, kStreamWidth, "--acked-reset"),
                  "python3, microsocks or the test PKI is missing");
  // The long stream plain and through SOCKS5; the short one, which TLS
  // reads whole while the input is held, also over TLS, and blocking too
  // (Timeout 10, pumped by DoEvents).
  struct Stream {
    int lines;
    std::vector<Source> sources;
    std::vector<Drive> drives;
  };
  const Stream streams[] = {
      {kLongLines, {Source::kPlain, Source::kSocks5}, {Drive::kDoEvents, Drive::kHostLoop}},
      {kStreamLines,
       {Source::kPlain, Source::kTls13, Source::kSocks5},
       {Drive::kBlocking, Drive::kDoEvents, Drive::kHostLoop}},
  };
  for (const Stream& each : streams) {
    const StreamPeers& peers = each.lines == kLongLines ? longPeers : shortPeers;
    const std::string stream = testsupport::NumberedLines(each.lines, kStreamWidth);
    for (const Source source : each.sources) {
      for (const Drive drive : each.drives) {
        for (const Reading reading :
             {Reading::kUnread, Reading::kHeldFromTheStart, Reading::kHeld, Reading::kAsItComes}) {
          SCOPED_TRACE(std::to_string(stream.size()) + " bytes, " + SourceName(source) + ", " + DriveName(drive) +
                       ", " + ReadingName(reading));
          [&] {
            StreamRun run(peers, source, drive);
            ASSERT_NO_FATAL_FAILURE(run.Open(peers, HoldOf(reading)));
            // The peer's end (its reset, or the proxy's close) is in the socket
            // before the host reads on (held: once it has read a little).
            const int state = source == Source::kSocks5 ? TCP_CLOSE_WAIT : TCP_CLOSE;
            if (reading == Reading::kUnread) {
              ASSERT_TRUE(run.WaitForPeerEnd());
              EXPECT_EQ(state, testsupport::TcpStateOf(run.fd));
            } else if (reading != Reading::kAsItComes) {
              ASSERT_TRUE(run.port.Pump(run.loop, [&] { return run.end.held && run.PeerEnded(); }, 30000))
                  << "the peer never ended: " << run.peer.Log();
              EXPECT_EQ(state, testsupport::TcpStateOf(run.fd));
              run.ExpectNoEndWhileHeld();
              run.port.SetInt(TORNELL_IPPORT_PROP_RECEIVE_ENABLED, 1);
            }
            EXPECT_TRUE(run.port.Pump(run.loop, [&] { return run.end.ends > 0; }, 30000));
            if (source == Source::kSocks5) {
              run.ExpectWholeThenEnd(stream, 0);
            } else {
              run.ExpectWholeThenEnd(stream, 104, "Connection reset by peer.");
            }
          }();
        }
      }
    }
  }
}

namespace {

// How a connection's stream comes: TLS at connect, over TLS after the host's
// StartSSL, or plain.
enum class Channel { kTlsAtConnect, kStartTls, kPlain };

const char* ChannelName(Channel channel) {
  switch (channel) {
    case Channel::kTlsAtConnect: return "TLS at connect";
    case Channel::kStartTls: return "STARTTLS";
    case Channel::kPlain: return "plain";
  }
  return "";
}

// How the host reads: DataIn with EOL CR LF, GetLine, or records of the
// greeting's length.
enum class Read { kLines, kGetLine, kRecords };

const char* ReadName(Read read) {
  switch (read) {
    case Read::kLines: return "DataIn lines";
    case Read::kGetLine: return "GetLine";
    case Read::kRecords: return "records";
  }
  return "";
}

// starttls_peer.py for each channel: every connection n starts with
// "HELLO n" (n in three digits) and goes on with `lines` numbered lines of 30 bytes, then ends.
constexpr int kGreetedWidth = 30;
constexpr int kGreetingLength = 11;  // "HELLO 001\r\n"

struct GreetingPeers {
  testsupport::EndingPeer atConnect{"greeting-tls"}, startTls{"greeting-starttls"}, plain{"greeting-plain"};

  bool Start(int lines) {
    const std::vector<std::string> flags = {"--lines", std::to_string(lines) + "," + std::to_string(kGreetedWidth),
                                            "--greet", "HELLO {n}\\r\\n"};
    std::vector<std::string> tls = flags, plainFlags = flags;
    tls.push_back("--at-connect");
    plainFlags.push_back("--plain-stream");
    return atConnect.StartStartTls(tls) && startTls.StartStartTls(flags) && plain.StartStartTls(plainFlags);
  }
  const testsupport::EndingPeer& Of(Channel channel) const {
    return channel == Channel::kTlsAtConnect ? atConnect : channel == Channel::kStartTls ? startTls : plain;
  }
};

// The framing the host reads with.
void FrameFor(ActingPort& port, Read read) {
  if (read == Read::kRecords) {
    port.SetInt(TORNELL_IPPORT_PROP_RECORD_LENGTH, kGreetingLength);
  } else if (read == Read::kLines) {
    Tornell_IPPort_Set(port.handle, TORNELL_IPPORT_PROP_EOL, 0, const_cast<char*>("\r\n"), 2);
  }
}

// The greeting of the peer's connection `n` as the host reads it.
std::string Greeting(int n, Read read) {
  char greeting[32];
  std::snprintf(greeting, sizeof greeting, "HELLO %03d%s", n, read == Read::kRecords ? "\r\n" : "");
  return greeting;
}

// Opens the next connection of `port` to the channel's peer (blocking:
// Timeout 30) and waits for its Connected (STARTTLS: the one of TLS).
void OpenGreeted(PollHost& loop, ActingPort& port, const GreetingPeers& peers, Channel channel, Read read) {
  const bool blocking = port.drive == Drive::kBlocking;
  const int connected = port.Count(TORNELL_IPPORT_EVENT_CONNECTED);
  if (channel == Channel::kStartTls) {
    // The 220 line goes to GetLine unframed.
    port.SetInt(TORNELL_IPPORT_PROP_RECORD_LENGTH, 0);
    Tornell_IPPort_Set(port.handle, TORNELL_IPPORT_PROP_EOL, 0, const_cast<char*>(""), 0);
    ASSERT_NO_FATAL_FAILURE(ReachStartTls(port, peers.startTls.port(), "0x3000"));
    FrameFor(port, read);
    if (blocking) port.SetInt(TORNELL_IPPORT_PROP_TIMEOUT, 30);
    ASSERT_EQ(0, port.Do(TORNELL_IPPORT_METHOD_START_SSL)) << port.Error();
    ASSERT_TRUE(port.Pump(loop, [&] { return port.Count(TORNELL_IPPORT_EVENT_CONNECTED) == connected + 2; }, 20000));
  } else {
    FrameFor(port, read);
    port.SetInt(TORNELL_IPPORT_PROP_TLS_START_MODE, channel == Channel::kTlsAtConnect ? 0 : 3);
    port.SetInt(TORNELL_IPPORT_PROP_TIMEOUT, blocking ? 30 : 0);
    const int disconnected = port.Count(TORNELL_IPPORT_EVENT_DISCONNECTED);
    const int status = port.Connect(peers.Of(channel).port());
    // The host's close inside a DataIn of the connect's wait ends that
    // connect so.
    if (status == 301 && port.Count(TORNELL_IPPORT_EVENT_DISCONNECTED) > disconnected) return;
    ASSERT_EQ(0, status) << port.Error();
    ASSERT_TRUE(port.Pump(loop, [&] { return port.Count(TORNELL_IPPORT_EVENT_CONNECTED) == connected + 1; }, 20000));
  }
  const testsupport::LoopEvent* last = nullptr;
  for (const testsupport::LoopEvent& e : port.events) {
    if (e.id == TORNELL_IPPORT_EVENT_CONNECTED) last = &e;
  }
  ASSERT_EQ(0, last->code) << last->text;
}

}  // namespace

// A peer greets each connection n with "HELLO n" and sends 20,000 lines at
// once after it. The host closes the connection inside the DataIn of the
// first line after the greeting (read as DataIn lines, records, or the line
// of a GetLine), or holds its input back there and closes from outside any
// event; once Disconnected has come it connects again: the new connection's
// first DataIn (and GetLine) is its own greeting, and nothing of the closed
// one reaches it. Over TLS (at connect and after StartSSL) the closed
// connection's held lines came first in the new one, which then hung.
// Plain, the close also comes at line 500, once the reads of the socket
// have gone through the block read ahead of the queue: what that block
// still holds is the closed connection's too.
TEST(IPPortHostAction, NothingOfAClosedConnectionReachesTheNext) {
  GreetingPeers peers;
  REQUIRE_OR_SKIP(peers.Start(20000), "python3 or the test PKI is missing");
  for (const Channel channel : {Channel::kTlsAtConnect, Channel::kStartTls, Channel::kPlain}) {
    for (const Drive drive : {Drive::kBlocking, Drive::kDoEvents, Drive::kHostLoop}) {
      for (const Read read : {Read::kLines, Read::kGetLine, Read::kRecords}) {
        for (const bool fromDataIn : {true, false}) {
          for (const size_t closeAt : {size_t{2}, size_t{500}}) {
            if (read == Read::kGetLine && (drive != Drive::kBlocking || !fromDataIn)) continue;
            if (closeAt != 2 && (channel != Channel::kPlain || read == Read::kGetLine)) continue;
            [&] {
              SCOPED_TRACE(std::string(ChannelName(channel)) + ", " + DriveName(drive) + ", " + ReadName(read) +
                           (fromDataIn ? ", closed inside DataIn" : ", held inside DataIn and closed outside") +
                           " of line " + std::to_string(closeAt));
              PollHost loop;
              ActingPort port(loop, drive);
              std::vector<std::vector<std::string>> got;  // the DataIn of each connection
              bool closeNow = false;
              port.act = [&](int id, void** argv) {
                if (id != TORNELL_IPPORT_EVENT_DATA_IN || got.empty() || StartsWith(argv[0], kStartTlsReady)) return;
                got.back().emplace_back(static_cast<const char*>(argv[0]));
                if (got.back().size() != closeAt || got.size() != 1) return;
                if (fromDataIn) {
                  EXPECT_EQ(0, port.Do(TORNELL_IPPORT_METHOD_DISCONNECT));
                } else {
                  port.SetInt(TORNELL_IPPORT_PROP_RECEIVE_ENABLED, 0);
                  closeNow = true;
                }
              };
              const int peerEnded = peers.Of(channel).Ended();
              for (int connection = 1; connection <= 2; ++connection) {
                got.emplace_back();
                const int disconnected = port.Count(TORNELL_IPPORT_EVENT_DISCONNECTED);
                // The peer's connections before this one have ended.
                const std::string greeting = Greeting(peers.Of(channel).Ended() + 1, read);
                ASSERT_NO_FATAL_FAILURE(OpenGreeted(loop, port, peers, channel, read));
                // Closed inside a DataIn of a blocking connect's wait (TLS at
                // connect: the lines come with the handshake's end).
                const bool closedEarly = port.Count(TORNELL_IPPORT_EVENT_DISCONNECTED) > disconnected;
                if (read == Read::kGetLine && !closedEarly) {
                  EXPECT_EQ(greeting, port.GetLine()) << "connection " << connection;
                } else {
                  EXPECT_TRUE(port.Pump(loop, [&] { return !got.back().empty(); }, 20000))
                      << "connection " << connection;
                }
                ASSERT_FALSE(got.back().empty()) << "connection " << connection;
                // Before the first GetLine DataIn comes as read, unframed.
                const std::string first = got.back().front();
                EXPECT_EQ(greeting, read == Read::kGetLine ? first.substr(0, greeting.size()) : first)
                    << "connection " << connection << "'s first DataIn";
                if (connection == 2) {
                  // The new connection goes on with its own lines.
                  const auto line0 = testsupport::NumberedLine(0, kGreetedWidth);
                  if (read == Read::kGetLine) {
                    EXPECT_EQ(line0.substr(0, line0.size() - 2), port.GetLine());
                  } else {
                    EXPECT_TRUE(port.Pump(loop, [&] { return got.back().size() >= 2; }, 20000));
                  }
                  break;
                }
                if (read == Read::kGetLine) {
                  if (!closedEarly) static_cast<void>(port.GetLine());
                } else {
                  ASSERT_TRUE(port.Pump(loop, [&] { return got.back().size() >= closeAt; }, 20000));
                }
                if (!fromDataIn) {
                  ASSERT_TRUE(closeNow);
                  port.Pump(loop, [] { return false; }, 100);
                  EXPECT_EQ(0, port.Do(TORNELL_IPPORT_METHOD_DISCONNECT));
                }
                ASSERT_TRUE(port.Pump(
                    loop, [&] { return port.Count(TORNELL_IPPORT_EVENT_DISCONNECTED) > disconnected; }, 20000));
                // The peer has ended the connection: whatever it sent is
                // in, or gone.
                EXPECT_TRUE(testsupport::WaitUntil([&] { return peers.Of(channel).Ended() > peerEnded; }, 20000));
                port.Pump(loop, [] { return false; }, 100);
                EXPECT_GE(closeAt + 1, got.back().size()) << "DataIn after the host's close";
              }
              EXPECT_EQ(0, port.Do(TORNELL_IPPORT_METHOD_DISCONNECT));
              // The next row's first connection is the peer's next.
              EXPECT_TRUE(testsupport::WaitUntil([&] { return peers.Of(channel).Ended() >= peerEnded + 2; }, 20000));
            }();
          }
        }
      }
    }
  }
}

// The other closes the host can make: inside the ReadyToSend of a connection
// up (over TLS the greeting and the lines come with the handshake's end, so
// the stream holds them then), and an Interrupt inside the handshake of a
// connect under way (its last flight may bring the greeting's records). The
// next connection's first DataIn is its own greeting, then its own lines.
TEST(IPPortHostAction, ACloseInsideReadyToSendOrByInterruptLeavesTheNextNothing) {
  GreetingPeers peers;
  REQUIRE_OR_SKIP(peers.Start(20000), "python3 or the test PKI is missing");
  enum class Way { kReadyToSend, kInterrupt };
  for (const Channel channel : {Channel::kTlsAtConnect, Channel::kStartTls, Channel::kPlain}) {
    for (const Drive drive : {Drive::kBlocking, Drive::kDoEvents, Drive::kHostLoop}) {
      for (const Way way : {Way::kReadyToSend, Way::kInterrupt}) {
        if (way == Way::kInterrupt && channel == Channel::kPlain) continue;  // no handshake to stop
        [&] {
          SCOPED_TRACE(std::string(ChannelName(channel)) + ", " + DriveName(drive) +
                       (way == Way::kReadyToSend ? ", closed inside ReadyToSend" : ", Interrupt inside the handshake"));
          PollHost loop;
          ActingPort port(loop, drive);
          std::vector<std::string> got;
          bool armed = false;
          bool closed = false;
          size_t closedAt = 0;
          size_t gotAtClose = 0;
          port.act = [&](int id, void** argv) {
            if (id == TORNELL_IPPORT_EVENT_DATA_IN && !StartsWith(argv[0], kStartTlsReady)) {
              got.emplace_back(static_cast<const char*>(argv[0]));
            }
            if (!armed || closed) return;
            if (way == Way::kReadyToSend ? id == TORNELL_IPPORT_EVENT_READY_TO_SEND
                                         : id == TORNELL_IPPORT_EVENT_SSL_SERVER_AUTHENTICATION) {
              closed = true;
              closedAt = port.events.size();
              EXPECT_EQ(0, port.Do(way == Way::kReadyToSend ? TORNELL_IPPORT_METHOD_DISCONNECT
                                                             : TORNELL_IPPORT_METHOD_INTERRUPT));
              // A Disconnect outside a read first hands on what one read of
              // the socket brings, inside the call; nothing comes after it.
              gotAtClose = got.size();
            }
          };
          const int peerEnded = peers.Of(channel).Ended();
          // The first connection, closed from its event.
          port.SetInt(TORNELL_IPPORT_PROP_TIMEOUT, drive == Drive::kBlocking ? 30 : 0);
          Tornell_IPPort_Set(port.handle, TORNELL_IPPORT_PROP_EOL, 0, const_cast<char*>("\r\n"), 2);
          if (channel == Channel::kStartTls) {
            ASSERT_NO_FATAL_FAILURE(ReachStartTls(port, peers.startTls.port(), "0x3000"));
            Tornell_IPPort_Set(port.handle, TORNELL_IPPORT_PROP_EOL, 0, const_cast<char*>("\r\n"), 2);
            if (drive == Drive::kBlocking) port.SetInt(TORNELL_IPPORT_PROP_TIMEOUT, 30);
            armed = true;
            static_cast<void>(port.Do(TORNELL_IPPORT_METHOD_START_SSL));
          } else {
            port.SetInt(TORNELL_IPPORT_PROP_TLS_START_MODE, channel == Channel::kTlsAtConnect ? 0 : 3);
            armed = true;
            static_cast<void>(port.Connect(peers.Of(channel).port()));
          }
          ASSERT_TRUE(port.Pump(loop, [&] { return closed; }, 20000));
          ASSERT_TRUE(port.Pump(loop, [&] { return port.GetInt(TORNELL_IPPORT_PROP_CONNECTED) == 0; }, 20000));
          EXPECT_TRUE(testsupport::WaitUntil([&] { return peers.Of(channel).Ended() > peerEnded; }, 20000));
          port.Pump(loop, [] { return false; }, 100);
          // An Interrupt in the last event of a handshake whose end came in
          // the same read has nothing left to stop: TLS came up, and its
          // stream ran to the peer's close.
          const bool tlsCameUp = port.IndexOf(TORNELL_IPPORT_EVENT_CONNECTED, 0, closedAt) != -1;
          if (way == Way::kReadyToSend || !tlsCameUp) {
            EXPECT_EQ(gotAtClose, got.size()) << "DataIn after the close";
          }

          // The next connection: its own greeting first.
          armed = false;
          got.clear();
          const std::string greeting = Greeting(peers.Of(channel).Ended() + 1, Read::kLines);
          ASSERT_NO_FATAL_FAILURE(OpenGreeted(loop, port, peers, channel, Read::kLines));
          ASSERT_TRUE(port.Pump(loop, [&] { return got.size() >= 2; }, 20000)) << "the next connection's lines";
          EXPECT_EQ(greeting, got[0]);
          const std::string line0 = testsupport::NumberedLine(0, kGreetedWidth);
          EXPECT_EQ(line0.substr(0, line0.size() - 2), got[1]);
          EXPECT_EQ(0, port.Do(TORNELL_IPPORT_METHOD_DISCONNECT));
          EXPECT_TRUE(testsupport::WaitUntil([&] { return peers.Of(channel).Ended() >= peerEnded + 2; }, 20000));
        }();
      }
    }
  }
}

// A peer sends one line of 1,000 bytes and closes; the host reads it as
// records of 1 or 7 bytes, or as lines at EOL CR, and holds its input back
// (ReceiveEnabled 0) inside the first DataIn, until a while after the end
// is in its socket: Disconnected does not come while the rest is held, and
// once the host reads on, every byte comes once and in order (the short
// last record too), then Disconnected. Over TLS (at connect and after
// STARTTLS) the rest of the records waited where the end did not look, and
// Disconnected overtook them; plain is a guard.
TEST(IPPortHostAction, AnEndWaitsBehindHeldRecords) {
  constexpr int kWidth = 1000;
  StreamPeers peers;
  REQUIRE_OR_SKIP(peers.Start(1, kWidth), "python3, microsocks or the test PKI is missing");
  const std::string stream = testsupport::NumberedLines(1, kWidth);
  std::string withoutCr = stream;
  withoutCr.erase(std::remove(withoutCr.begin(), withoutCr.end(), '\r'), withoutCr.end());
  for (const Source source : {Source::kTls13, Source::kStartTls, Source::kPlain}) {
    for (const int recordLength : {1, 7, 0}) {
      for (const Drive drive : {Drive::kBlocking, Drive::kDoEvents, Drive::kHostLoop}) {
        [&] {
          SCOPED_TRACE(std::string(SourceName(source)) + ", " +
                       (recordLength > 0 ? "RecordLength " + std::to_string(recordLength) : "EOL CR") + ", " +
                       DriveName(drive));
          StreamRun run(peers, source, drive);
          ASSERT_NO_FATAL_FAILURE(run.Open(peers, Hold::kInTheFirstDataIn, [&] {
            if (recordLength > 0) {
              run.port.SetInt(TORNELL_IPPORT_PROP_RECORD_LENGTH, recordLength);
            } else {
              Tornell_IPPort_Set(run.port.handle, TORNELL_IPPORT_PROP_EOL, 0, const_cast<char*>("\r"), 1);
            }
          }));
          ASSERT_TRUE(run.port.Pump(run.loop, [&] { return run.end.held && run.PeerEnded(); }, 20000))
              << "the peer never ended: " << run.peer.Log();
          run.ExpectNoEndWhileHeld();
          run.port.SetInt(TORNELL_IPPORT_PROP_RECEIVE_ENABLED, 1);
          EXPECT_TRUE(run.port.Pump(run.loop, [&] { return run.end.ends > 0; }, 20000));
          run.ExpectWholeThenEnd(recordLength > 0 ? stream : withoutCr, 0);
        }();
      }
    }
  }
}

// A peer sends a line of 1,000 bytes and closes: alone, or between the
// lines "L1" and "end" and with its close alone (no close_notify);
// MaxLineLength is 64. The host holds its input back (ReceiveEnabled 0) once
// GetLine has answered the long line's first piece (703; "L1" with 0 before
// it), or inside the first DataIn, and the peer's end is in the socket: for
// a second, DoEvents calls, or the host's loop, take steps that sleep as
// over an idle connection (counted, not timed: a DoEvents step sleeps 20
// ms, the host's loop wakes for its 250 ms tick), and the host's loop spends
// little processor time. Then every byte comes, then Disconnected. Over TLS
// the steps did not sleep: on the long line alone at connect and after
// STARTTLS, and with "L1" before it at connect (TLS 1.2 and 1.3), where the
// end read in the first GetLine stayed watched once the second let the
// held bytes go; plain is a guard.
TEST(IPPortHostAction, AHeldStreamWhosePeerClosedCostsNoProcessor) {
  constexpr int kWidth = 1000;
  const std::string longLine = testsupport::NumberedLines(1, kWidth);
  const std::string afterALine = "L1\r\n" + std::string(kWidth, 'X') + "\r\nend\r\n";
  StreamPeers alone, withLines;
  REQUIRE_OR_SKIP(alone.Start(1, kWidth) && withLines.StartQueued(afterALine),
                  "python3, microsocks or the test PKI is missing");
  struct Row {
    const char* name;
    const StreamPeers& peers;
    const std::string& stream;
    std::string firstPiece;  // of the long line
    std::vector<Source> sources;
    std::vector<bool> pieces;  // held after GetLine's piece (true), inside the first DataIn (false)
  };
  const Row rows[] = {
      {"a long line", alone, longLine, longLine.substr(0, 64), {Source::kTls13, Source::kStartTls, Source::kPlain},
       {true, false}},
      {"L1, a long line and end, no close_notify", withLines, afterALine, std::string(64, 'X'),
       {Source::kTls12, Source::kTls13, Source::kPlain}, {true}},
  };
  for (const Row& row : rows) {
    // The stream as GetLine answers it: its lines without their ends.
    std::string lines = row.stream;
    for (size_t at = lines.find("\r\n"); at != std::string::npos; at = lines.find("\r\n", at)) lines.erase(at, 2);
    for (const Source source : row.sources) {
      for (const bool piece : row.pieces) {
        for (const Drive drive : {Drive::kDoEvents, Drive::kHostLoop}) {
          [&] {
            SCOPED_TRACE(std::string(row.name) + ", " + SourceName(source) + ", " +
                         (piece ? "held after GetLine's first piece" : "held inside the first DataIn") + ", " +
                         DriveName(drive));
            StreamRun run(row.peers, source, drive);
            ASSERT_EQ(0, run.port.Config("MaxLineLength=64"));
            ASSERT_NO_FATAL_FAILURE(run.Open(row.peers, piece ? Hold::kNone : Hold::kInTheFirstDataIn));
            std::string answered;
            if (piece) {
              run.port.SetInt(TORNELL_IPPORT_PROP_TIMEOUT, 10);
              ASSERT_TRUE(run.WaitForPeerEnd());
              for (;;) {
                void* argv[1] = {nullptr};
                int lengths[1] = {0};
                const int code = Tornell_IPPort_Do(run.port.handle, TORNELL_IPPORT_METHOD_GET_LINE, 1, argv, lengths);
                ASSERT_TRUE(code == 0 || code == 703) << code << " " << run.port.Error();
                answered += static_cast<const char*>(argv[0]);
                if (code == 703) break;
                ASSERT_LT(answered.size(), 64u) << "no piece came";
              }
              EXPECT_EQ(lines.substr(0, answered.size()), answered);
              EXPECT_EQ(row.firstPiece, answered.substr(answered.size() - 64));
              run.port.SetInt(TORNELL_IPPORT_PROP_RECEIVE_ENABLED, 0);
            } else {
              ASSERT_TRUE(run.port.Pump(run.loop, [&] { return run.end.held && run.PeerEnded(); }, 20000))
                  << "the peer never ended: " << run.peer.Log();
            }
            // Whatever the steps read of the end is read in the first few.
            run.port.Pump(run.loop, [] { return false; }, 100);
            if (drive == Drive::kDoEvents) {
              int steps = 0;
              const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(1);
              while (std::chrono::steady_clock::now() < until) {
                run.port.Do(TORNELL_IPPORT_METHOD_DO_EVENTS);
                ++steps;
              }
              EXPECT_LT(steps, 150) << "DoEvents steps in a second";
            } else {
              const long polls = run.loop.pollCalls;
              const PollHost::Cost cost = run.loop.MeasuredRun([] { return false; }, 1000);
              EXPECT_LT(run.loop.pollCalls - polls, 40) << "the host's wakes in a second";
              EXPECT_LT(cost.cpu, 0.5 * cost.waited) << "seconds of processor time in " << cost.waited;
            }
            EXPECT_EQ(0, run.end.ends) << "Disconnected while input was held";
            if (!piece) {
              run.port.SetInt(TORNELL_IPPORT_PROP_RECEIVE_ENABLED, 1);
              EXPECT_TRUE(run.port.Pump(run.loop, [&] { return run.end.ends > 0; }, 20000));
              // The socket let go of (2002) came back as a new watch, which
              // the host keeps by the handle it gave.
              EXPECT_EQ(0, run.loop.endedHandles) << "a 2001 carried the handle of the ended watch";
              run.ExpectWholeThenEnd(row.stream, 0);
              return;
            }
            // GetLine takes the rest in pieces and lines, then the end.
            int code = 703;
            for (int call = 0; call < 40 && (code == 0 || code == 703); ++call) {
              void* argv[1] = {nullptr};
              int lengths[1] = {0};
              code = Tornell_IPPort_Do(run.port.handle, TORNELL_IPPORT_METHOD_GET_LINE, 1, argv, lengths);
              if (code == 0 || code == 703) answered += static_cast<const char*>(argv[0]);
            }
            EXPECT_EQ(301, code);
            EXPECT_EQ("Disconnected.", run.port.Error());
            EXPECT_EQ(lines, answered);
            run.ExpectWholeThenEnd(answered, 0);
          }();
        }
      }
    }
  }
}

// The peer sends 300 lines and closes. The host takes one line with GetLine
// and closes the connection itself (after that GetLine, or inside its
// line's DataIn): the next GetLine answers 301 "Disconnected." with an empty
// line at once, as for a close the host asks for nothing held is handed on.
// Over TLS (at connect and after STARTTLS) it went on giving the lines held
// in the component, which had never reached DataIn; plain is a guard.
TEST(IPPortHostAction, AfterTheHostsOwnCloseGetLineHasNoLineLeft) {
  StreamPeers peers;
  REQUIRE_OR_SKIP(peers.Start(kStreamLines, kStreamWidth), "python3, microsocks or the test PKI is missing");
  for (const Source source : {Source::kTls13, Source::kStartTls, Source::kPlain}) {
    for (const bool insideDataIn : {false, true}) {
      [&] {
        SCOPED_TRACE(std::string(SourceName(source)) + (insideDataIn ? ", closed inside the line's DataIn" : ""));
        StreamRun run(peers, source, Drive::kBlocking);
        ASSERT_NO_FATAL_FAILURE(run.Open(peers, Hold::kNone));
        ASSERT_TRUE(run.WaitForPeerEnd());
        if (insideDataIn) {
          const auto recorded = run.port.act;
          run.port.act = [&](int id, void** argv) {
            recorded(id, argv);
            if (id == TORNELL_IPPORT_EVENT_DATA_IN) {
              EXPECT_EQ(0, run.port.Do(TORNELL_IPPORT_METHOD_DISCONNECT));
            }
          };
          static_cast<void>(run.port.GetLine());
        } else {
          const std::string first = testsupport::NumberedLine(0, kStreamWidth);
          ASSERT_EQ(first.substr(0, first.size() - 2), run.port.GetLine());
          EXPECT_EQ(0, run.port.Do(TORNELL_IPPORT_METHOD_DISCONNECT));
        }
        const int dataIn = run.port.Count(TORNELL_IPPORT_EVENT_DATA_IN);
        void* argv[1] = {nullptr};
        int lengths[1] = {0};
        EXPECT_EQ(301, Tornell_IPPort_Do(run.port.handle, TORNELL_IPPORT_METHOD_GET_LINE, 1, argv, lengths));
        EXPECT_STREQ("", argv[0] != nullptr ? static_cast<const char*>(argv[0]) : "");
        EXPECT_EQ("Disconnected.", run.port.Error());
        EXPECT_EQ(dataIn, run.port.Count(TORNELL_IPPORT_EVENT_DATA_IN));
        EXPECT_EQ(1, run.port.Count(TORNELL_IPPORT_EVENT_DISCONNECTED));
      }();
    }
  }
}

// Over TLS the host holds its input back (ReceiveEnabled 0) and the peer
// sends 300 lines and closes, its end read behind the held bytes; the host
// closes the connection itself, then connects to a TLS echo peer (Timeout 0,
// under DoEvents and the host's loop) and sends "hi": "hi" comes back in
// DataIn and the new connection stays up. An end of the old connection left
// due would end the new one at its first read; plain is a guard.
TEST(IPPortHostAction, AnEndDueBehindHeldBytesGoesWithTheHostsClose) {
  StreamPeers peers;
  testsupport::EndingPeer echo{"tls-echo"};
  REQUIRE_OR_SKIP(peers.Start(kStreamLines, kStreamWidth) && echo.StartStartTls({"--echo", "--at-connect"}),
                  "python3, microsocks or the test PKI is missing");
  for (const Source source : {Source::kTls13, Source::kStartTls, Source::kPlain}) {
    for (const Drive drive : {Drive::kDoEvents, Drive::kHostLoop}) {
      [&] {
        SCOPED_TRACE(std::string(SourceName(source)) + ", " + DriveName(drive));
        StreamRun run(peers, source, drive);
        ASSERT_NO_FATAL_FAILURE(run.Open(peers, Hold::kInTheFirstDataIn));
        ASSERT_TRUE(run.port.Pump(run.loop, [&] { return run.end.held && run.PeerEnded(); }, 20000));
        // The steps that read the end behind the held bytes.
        run.port.Pump(run.loop, [] { return false; }, 300);
        EXPECT_EQ(0, run.end.ends);
        EXPECT_EQ(0, run.port.Do(TORNELL_IPPORT_METHOD_DISCONNECT));
        ASSERT_TRUE(run.port.Pump(run.loop, [&] { return run.end.ends > 0; }, 20000));
        const int connected = run.port.Count(TORNELL_IPPORT_EVENT_CONNECTED);
        run.port.SetInt(TORNELL_IPPORT_PROP_TLS_START_MODE, 0);
        run.port.SetInt(TORNELL_IPPORT_PROP_TIMEOUT, 0);
        ASSERT_EQ(0, run.port.Config("SSLEnabledProtocols=0x3FC0"));
        ASSERT_EQ(0, run.port.Connect(echo.port())) << run.port.Error();
        ASSERT_TRUE(run.port.Pump(run.loop, [&] { return run.port.Count(TORNELL_IPPORT_EVENT_CONNECTED) > connected; }));
        run.port.received.clear();
        ASSERT_EQ(0, SendLine(run.port, "hi")) << run.port.Error();
        EXPECT_TRUE(run.port.Pump(run.loop, [&] { return run.port.received == "hi\r\n" || run.end.ends > 1; }, 20000))
            << run.port.received;
        run.port.Pump(run.loop, [] { return false; }, 300);
        EXPECT_EQ("hi\r\n", run.port.received);
        EXPECT_EQ(1, run.end.ends) << "the new connection ended";
        EXPECT_EQ(0, run.port.Do(TORNELL_IPPORT_METHOD_DISCONNECT));
      }();
    }
  }
}

namespace {

// What one TLS setup of a component showed its host.
struct TlsSetup {
  int answer = -1;       // of the waiting call, or of the event that ended it
  int checks = 0;        // SSLServerAuthentication events
  int refusals = 0;      // Error 280
  bool resumed = false;  // SSLStatus "Resuming previous SSL session."
};

// TLS at connect (Connect), or STARTTLS on a plain connection (StartSSL),
// with the drive's own waiting; the answer is the waiting call's, or the
// code of the Connected event (Disconnected, when the handshake failed)
// that ended it. `accept` goes into SSLServerAuthentication's Accept.
void SetUpTls(PollHost& loop, ActingPort& port, int peerPort, bool startTls, int accept, TlsSetup& setup,
              const char* host = "127.0.0.1") {
  if (startTls) {
    ASSERT_NO_FATAL_FAILURE(ReachStartTls(port, peerPort, "0xC00"));
  } else {
    ASSERT_EQ(0, port.Config("SSLEnabledProtocols=0xC00"));
    port.SetInt(TORNELL_IPPORT_PROP_TLS_START_MODE, 0);
    port.SetInt(TORNELL_IPPORT_PROP_TIMEOUT, port.drive == Drive::kBlocking ? 10 : 0);
  }
  port.events.clear();
  port.statuses.clear();
  port.act = [accept](int id, void** argv) {
    if (id == TORNELL_IPPORT_EVENT_SSL_SERVER_AUTHENTICATION) argv[4] = IntArgument(accept);
  };
  setup.answer = startTls ? port.Do(TORNELL_IPPORT_METHOD_START_SSL) : port.Connect(peerPort, host);
  if (port.drive != Drive::kBlocking && setup.answer == 0) {
    const auto ended = [&] {
      return port.Count(TORNELL_IPPORT_EVENT_CONNECTED) > 0 || port.Count(TORNELL_IPPORT_EVENT_DISCONNECTED) > 0;
    };
    EXPECT_TRUE(port.Pump(loop, ended, 20000));
    const testsupport::LoopEvent* end = port.Find(TORNELL_IPPORT_EVENT_CONNECTED);
    if (end == nullptr) end = port.Find(TORNELL_IPPORT_EVENT_DISCONNECTED);
    setup.answer = end != nullptr ? static_cast<int>(end->code) : -1;
  }
  port.act = nullptr;
  setup.checks = port.Count(TORNELL_IPPORT_EVENT_SSL_SERVER_AUTHENTICATION);
  for (const testsupport::LoopEvent& event : port.events) {
    setup.refusals += event.id == TORNELL_IPPORT_EVENT_ERROR && event.code == 280 ? 1 : 0;
  }
  setup.resumed = std::find(port.statuses.begin(), port.statuses.end(), "Resuming previous SSL session.") !=
                  port.statuses.end();
}

// Ends the connection of a setup, and the events of its end.
void EndConnection(PollHost& loop, ActingPort& port) {
  EXPECT_EQ(0, port.Do(TORNELL_IPPORT_METHOD_DISCONNECT)) << port.Error();
  port.Pump(loop, [&] { return port.GetInt(TORNELL_IPPORT_PROP_CONNECTED) == 0; }, 5000);
}

// A connect with TLS: at connect (straight, or through SOCKS5 or CONNECT)
// or STARTTLS, with the versions it offers.
struct TlsConnectWay {
  const char* name;
  const char* protocols;
  Channel channel;
  int firewall;
};

const TlsConnectWay kTlsConnectWays[] = {
    {"TLS 1.2 at connect", "0xC00", Channel::kTlsAtConnect, 0},
    {"TLS 1.3 at connect", "0x3000", Channel::kTlsAtConnect, 0},
    {"STARTTLS", "0x3000", Channel::kStartTls, 0},
    {"TLS 1.3 at connect through SOCKS5", "0x3000", Channel::kTlsAtConnect, kFirewallSocks5},
    {"TLS 1.3 at connect through CONNECT", "0x3000", Channel::kTlsAtConnect, kFirewallConnect},
};

// starttls_peer.py greeting each connection n with "HELLO n" over TLS and
// echoing every line after it (a thread for each connection), at connect
// and after STARTTLS; microsocks and tinyproxy in front of the first.
struct GreetingEchoPeers {
  testsupport::EndingPeer atConnect{"greet-echo-tls"}, startTls{"greet-echo-starttls"};
  PeerProcess socks, tiny;
  testsupport::ScratchDir tinyDir{"ipport-greet-tiny"};

  bool Start() {
    const std::vector<std::string> flags = {"--echo", "--greet", "HELLO {n}\\r\\n"};
    std::vector<std::string> tls = flags;
    tls.push_back("--at-connect");
    return atConnect.StartStartTls(tls) && startTls.StartStartTls(flags) && StartSocks5(socks) &&
           testsupport::StartTinyproxy(tiny, tinyDir, "");
  }
};

// The events of one connect as EventKey tells them, from the call that
// starts its TLS on, and what its DataIn brought, line by line.
struct ConnectLog {
  std::vector<std::string> keys;
  std::vector<std::string> lines;
  // The events up to the first Connected, the reports of the test CA's
  // certificate (Error 280) apart: the places where the host may act.
  std::vector<std::string> Places() const {
    std::vector<std::string> places;
    for (const std::string& key : keys) {
      if (key.rfind("5 ", 0) == 0) continue;
      places.push_back(key);
      if (key.rfind("1 ", 0) == 0) break;
    }
    return places;
  }
};

bool IsPlace(const std::string& key) { return key.rfind("5 ", 0) != 0; }

std::string Joined(const std::vector<std::string>& keys) {
  std::string all;
  for (const std::string& key : keys) all += "[" + key + "] ";
  return all;
}

// Sets the port up for the way under the drive's Timeout (10 s blocking, else
// 0), with lines at CR LF, and makes the call that starts its TLS: Connect,
// or StartSSL once the STARTTLS exchange is done. `armed` is set just before
// that call; its answer in `answer`, the text in `text`.
void BeginTlsConnect(ActingPort& port, const GreetingEchoPeers& peers, const TlsConnectWay& way, bool& armed,
                     int& answer, std::string& text) {
  const bool blocking = port.drive == Drive::kBlocking;
  if (way.channel == Channel::kStartTls) {
    ASSERT_NO_FATAL_FAILURE(ReachStartTls(port, peers.startTls.port(), way.protocols));
    Tornell_IPPort_Set(port.handle, TORNELL_IPPORT_PROP_EOL, 0, const_cast<char*>("\r\n"), 2);
    armed = true;
    answer = port.Do(TORNELL_IPPORT_METHOD_START_SSL);
    text = port.Error();
    return;
  }
  EXPECT_EQ(0, port.Config(std::string("SSLEnabledProtocols=") + way.protocols));
  port.SetInt(TORNELL_IPPORT_PROP_TLS_START_MODE, 0);
  if (way.firewall != 0) {
    ThroughProxy(port, way.firewall, way.firewall == kFirewallSocks5 ? peers.socks.port() : peers.tiny.port());
  }
  port.SetInt(TORNELL_IPPORT_PROP_TIMEOUT, blocking ? 10 : 0);
  Tornell_IPPort_Set(port.handle, TORNELL_IPPORT_PROP_EOL, 0, const_cast<char*>("\r\n"), 2);
  armed = true;
  answer = port.Connect(peers.atConnect.port());
  text = port.Error();
}

// The greeting number of a "HELLO n" line, -1 for any other.
int GreetingNumber(const std::string& line) {
  if (line.size() < 9 || line.rfind("HELLO ", 0) != 0) return -1;
  return std::atoi(line.c_str() + 6);
}

// A whole connect of the way on `port`, logged from its start: up, its own
// greeting first (none of those in `greetings`, which takes it), a line
// there and back, then the host's close.
void RunCleanConnect(PollHost& loop, ActingPort& port, const GreetingEchoPeers& peers, const TlsConnectWay& way,
                     ConnectLog& log, std::set<int>& greetings) {
  bool armed = false;
  port.act = [&](int id, void** argv) {
    if (!armed || id < TORNELL_IPPORT_EVENT_CONNECTED || id > TORNELL_IPPORT_EVENT_SSL_STATUS) return;
    if (id == TORNELL_IPPORT_EVENT_SSL_SERVER_AUTHENTICATION) argv[4] = IntArgument(1);
    log.keys.push_back(EventKey(id, argv));
    if (id == TORNELL_IPPORT_EVENT_DATA_IN) log.lines.emplace_back(static_cast<const char*>(argv[0]));
  };
  int begun = -1;
  std::string text;
  ASSERT_NO_FATAL_FAILURE(BeginTlsConnect(port, peers, way, armed, begun, text));
  ASSERT_EQ(0, begun) << text;
  const auto up = [&] {
    return std::find(log.keys.begin(), log.keys.end(), std::string("1 0")) != log.keys.end();
  };
  ASSERT_TRUE(port.Pump(loop, [&] { return up() && !log.lines.empty(); }, 10000)) << Joined(log.keys);
  const int greeting = GreetingNumber(log.lines.front());
  EXPECT_TRUE(greeting > 0 && greetings.insert(greeting).second) << "the first DataIn: " << log.lines.front();
  ASSERT_EQ(0, SendLine(port, "its own")) << port.Error();
  EXPECT_TRUE(port.Pump(loop, [&] { return log.lines.back() == "its own"; }, 10000));
  EXPECT_EQ(2u, log.lines.size());
  EXPECT_EQ(0, port.Do(TORNELL_IPPORT_METHOD_DISCONNECT));
  port.act = nullptr;
}

}  // namespace

// A TLS 1.2 session whose certificate (the test PKI's, of a CA no root
// vouches for) passed only because the host accepted it in
// SSLServerAuthentication is not resumed: the next connection's handshake
// is a full one, Error 280 and SSLServerAuthentication come again, and a
// host that refuses now ends it with 280; one that accepts again after a
// refusal is asked too. So after the Reset method, which keeps the
// component's session. At connect and with STARTTLS, blocking and with
// Timeout 0 under the host's loop. Before, the session was resumed: no
// certificate came, no Error 280, no SSLServerAuthentication, and the
// stream flowed for a host that had refused the certificate.
TEST(IPPortHostAction, ASessionTheHostAcceptedIsNotResumedWithoutAskingIt) {
  const testsupport::TestPki& pki = testsupport::TestPki::Get();
  const std::string script = (testsupport::SourceDir() / "tests/netlib/net/ipport/starttls_peer.py").string();
  for (const bool startTls : {false, true}) {
    PeerProcess peer;
    std::vector<std::string> argv = {kPython3, script, "{port}", pki.Path("srv.crt"), pki.Path("srv.key"),
                                     "--tls12", "--echo"};
    if (!startTls) argv.emplace_back("--at-connect");
    REQUIRE_OR_SKIP(pki.ok && ::access(kPython3, X_OK) == 0 && peer.Start(argv), "python3 or the test PKI is missing");
    for (const Drive drive : {Drive::kBlocking, Drive::kHostLoop}) {
      PollHost loop;
      ActingPort port(loop, drive);
      // The host's answers in turn; the Reset method comes before the last.
      const int answers[] = {1, 0, 1, 0};
      for (size_t round = 0; round < std::size(answers); ++round) {
        const int accept = answers[round];
        SCOPED_TRACE(std::string(startTls ? "STARTTLS, " : "TLS at connect, ") + DriveName(drive) + ", round " +
                     std::to_string(round) + ", accept " + std::to_string(accept));
        if (round == 3) {
          ASSERT_EQ(0, port.Do(TORNELL_IPPORT_METHOD_RESET)) << port.Error();
          if (drive == Drive::kHostLoop) port.Do(TORNELL_METHOD_EXTERNAL_LOOP_ON);
        }
        Tornell_IPPort_Set(port.handle, TORNELL_IPPORT_PROP_EOL, 0, "\r\n", 2);
        TlsSetup setup;
        ASSERT_NO_FATAL_FAILURE(SetUpTls(loop, port, peer.port(), startTls, accept, setup));
        EXPECT_FALSE(setup.resumed);
        EXPECT_EQ(1, setup.checks) << "the host was not asked";
        EXPECT_EQ(1, setup.refusals) << "the check's Error 280";
        EXPECT_EQ(accept != 0 ? 0 : 280, setup.answer);
        if (accept != 0 && setup.answer == 0) {
          port.received.clear();
          ASSERT_NO_FATAL_FAILURE(LineGoesOverTls(loop, port, "over TLS"));
        }
        EndConnection(loop, port);
      }
    }
  }
}

// The host ends a connect with TLS inside each event it raises, from its
// first SSLStatus to its Connected, by Disconnect or Interrupt: TLS 1.2 and
// 1.3 at connect, STARTTLS, through SOCKS5 and CONNECT; blocking, Timeout 0
// under DoEvents and under the host's loop. The connect ends there: Error
// 301 "Interrupted." (with Connected 301 inside a firewall's negotiation),
// ConnectionStatus "Remote host disconnected.", then Disconnected, and
// nothing after it; a call that waits for the connect answers 301
// "Interrupted.". An Interrupt inside the report of a step that is done
// (ConnectionStatus "Remote host connection complete." and "SSL handshake
// complete.", Connected) has nothing to stop: the connection comes up. A
// Disconnect inside Connected closes the connection that is up. The rows of
// one way, action and drive run on one component: each connect raises its
// own events from its first, as one that nothing ends does, and a last one
// runs whole, its first byte its own greeting.
TEST(IPPortHostAction, TheHostEndsAConnectInsideAnyOfItsEvents) {
  GreetingEchoPeers peers;
  REQUIRE_OR_SKIP(peers.Start(), "python3, the test PKI, microsocks or tinyproxy is missing");
  for (const TlsConnectWay& way : kTlsConnectWays) {
    std::vector<std::string> places;
    std::set<int> greetings;
    {
      SCOPED_TRACE(std::string(way.name) + ", a connect nothing ends");
      PollHost loop;
      ActingPort port(loop, Drive::kDoEvents);
      ConnectLog log;
      ASSERT_NO_FATAL_FAILURE(RunCleanConnect(loop, port, peers, way, log, greetings));
      places = log.Places();
      ASSERT_EQ("1 0", places.back());
    }
    for (const bool byInterrupt : {false, true}) {
      for (const Drive drive : {Drive::kBlocking, Drive::kDoEvents, Drive::kHostLoop}) {
        std::unique_ptr<PollHost> loopOwned;
        std::unique_ptr<ActingPort> portOwned;
        // A connect after one whose handshake came to its end would resume
        // its TLS 1.2 session, with other events: it takes a new component.
        size_t settled = 0;
        while (settled < places.size() && places[settled].rfind("8 Negotiated SSL parameters", 0) != 0) ++settled;
        bool cameUp = true;
        for (size_t place = 0; place < places.size(); ++place) {
          if (cameUp) {
            portOwned.reset();
            loopOwned = std::make_unique<PollHost>();
            portOwned = std::make_unique<ActingPort>(*loopOwned, drive);
            cameUp = false;
          }
          PollHost& loop = *loopOwned;
          ActingPort& port = *portOwned;
          [&] {
            const std::string& key = places[place];
            SCOPED_TRACE(std::string(way.name) + ", " + (byInterrupt ? "Interrupt" : "Disconnect") + " inside \"" +
                         key + "\" (event " + std::to_string(place) + "), " + DriveName(drive));
            const bool connected = key == "1 0";
            const bool nothingToStop =
                byInterrupt && (connected || key == "2 Remote host connection complete. Initiating SSL handshake." ||
                                key == "2 SSL handshake complete.");
            ConnectLog log;
            bool armed = false;
            bool inCall = true;
            size_t seen = 0;
            size_t actedAt = 0;
            bool actedInCall = false;
            int acted = -1;
            port.act = [&](int id, void** argv) {
              if (!armed || id < TORNELL_IPPORT_EVENT_CONNECTED || id > TORNELL_IPPORT_EVENT_SSL_STATUS) return;
              if (id == TORNELL_IPPORT_EVENT_SSL_SERVER_AUTHENTICATION) argv[4] = IntArgument(1);
              log.keys.push_back(EventKey(id, argv));
              if (id == TORNELL_IPPORT_EVENT_DATA_IN) log.lines.emplace_back(static_cast<const char*>(argv[0]));
              if (acted != -1 || !IsPlace(log.keys.back()) || seen++ != place) return;
              actedAt = log.keys.size();
              actedInCall = inCall;
              acted = port.Do(byInterrupt ? TORNELL_IPPORT_METHOD_INTERRUPT : TORNELL_IPPORT_METHOD_DISCONNECT);
            };
            int answer = -1;
            std::string answerText;
            ASSERT_NO_FATAL_FAILURE(BeginTlsConnect(port, peers, way, armed, answer, answerText));
            inCall = false;
            const auto has = [&](const std::string& wanted) {
              return std::find(log.keys.begin(), log.keys.end(), wanted) != log.keys.end();
            };
            if (nothingToStop) {
              EXPECT_TRUE(port.Pump(loop, [&] { return has("1 0") && !log.lines.empty(); }, 10000));
            } else {
              EXPECT_TRUE(port.Pump(loop, [&] { return has("4 0"); }, 10000));
            }
            cameUp = has("1 0") || place >= settled;
            // Its own events from the first: as a connect that nothing ends raises them, up to the act.
            ASSERT_NE(0u, actedAt) << Joined(log.keys);
            std::vector<std::string> before;
            for (size_t i = 0; i < actedAt; ++i) {
              if (IsPlace(log.keys[i])) before.push_back(log.keys[i]);
            }
            EXPECT_EQ(std::vector<std::string>(places.begin(), places.begin() + static_cast<long>(place) + 1), before);
            EXPECT_EQ(0, acted);
            if (nothingToStop) {
              EXPECT_EQ(0, answer) << answerText;
              EXPECT_FALSE(has("4 0")) << Joined(log.keys);
              ASSERT_FALSE(log.lines.empty()) << Joined(log.keys);
              const int greeting = GreetingNumber(log.lines.front());
              EXPECT_TRUE(greeting > 0 && greetings.insert(greeting).second) << "the first DataIn: " << log.lines.front();
              EXPECT_EQ(0, port.Do(TORNELL_IPPORT_METHOD_DISCONNECT));
              return;
            }
            // What came after the act: the end, and nothing after it. The
            // handshake's own end and a firewall's close say so on the way.
            std::vector<std::string> after;
            for (size_t i = actedAt; i < log.keys.size(); ++i) {
              const std::string& k = log.keys[i];
              if (k != "2 SSL handshake complete." && k != "2 Firewall host disconnected." &&
                  k != "2 Remote host connection failed.") {
                after.push_back(k);
              }
            }
            std::vector<std::string> ended = {"5 301", "2 Remote host disconnected.", "4 0"};
            if (connected) ended.erase(ended.begin());
            if (key.rfind("2 Firewall", 0) == 0) ended.insert(ended.begin() + 1, "1 301");
            EXPECT_EQ(ended, after) << "the events: " << Joined(log.keys);
            if (drive == Drive::kBlocking || (actedInCall && !connected)) {
              EXPECT_EQ(301, answer) << answerText;
              EXPECT_EQ(kInterrupted, answerText);
            } else {
              EXPECT_EQ(0, answer) << answerText;
            }
            EXPECT_TRUE(log.lines.empty()) << log.lines.front();
            EXPECT_EQ(0, port.GetInt(TORNELL_IPPORT_PROP_CONNECTED));
            if (drive == Drive::kHostLoop) {
              EXPECT_TRUE(loop.Watches().empty()) << "the socket is still watched";
            }
          }();
        }
        [&] {
          SCOPED_TRACE(std::string(way.name) + ", " + (byInterrupt ? "Interrupt" : "Disconnect") + ", " +
                       DriveName(drive) + ", the last connect");
          if (cameUp) {
            portOwned.reset();
            loopOwned = std::make_unique<PollHost>();
            portOwned = std::make_unique<ActingPort>(*loopOwned, drive);
          }
          ConnectLog last;
          ASSERT_NO_FATAL_FAILURE(RunCleanConnect(*loopOwned, *portOwned, peers, way, last, greetings));
          EXPECT_EQ(places, last.Places());
        }();
      }
    }
  }
}

// A session is offered only under the host name and port it was made
// with. The server (one TLS context on two ports, so that either resumes
// what the other made) sends its chain up to the CA, which SSLSecurityFlags
// 0x10 lets the checks trust: a second connect to the same port resumes,
// with no SSLServerAuthentication; one to the other port, or to the same
// port by another name of the address (localhost), makes a full handshake
// and asks the host. Before, the other port resumed the session and its
// certificate was never seen.
TEST(IPPortHostAction, ASessionIsResumedOnlyWithItsOwnHostAndPort) {
  const testsupport::TestPki& pki = testsupport::TestPki::Get();
  const std::string script = (testsupport::SourceDir() / "tests/netlib/net/ipport/starttls_peer.py").string();
  const int other = testsupport::FreePort();
  PeerProcess peer;
  REQUIRE_OR_SKIP(pki.ok && ::access(kPython3, X_OK) == 0 &&
                      peer.Start({kPython3, script, "{port}", pki.Path("chain.crt"), pki.Path("srv.key"), "--tls12",
                                  "--echo", "--at-connect", "--also", std::to_string(other)}),
                  "python3 or the test PKI is missing");
  struct Step {
    const char* host;
    int port;
    bool resumed;
  };
  const Step steps[] = {{"127.0.0.1", peer.port(), false},
                        {"127.0.0.1", peer.port(), true},
                        {"127.0.0.1", other, false},
                        {"localhost", peer.port(), false}};
  for (const Drive drive : {Drive::kBlocking, Drive::kHostLoop}) {
    PollHost loop;
    ActingPort port(loop, drive);
    ASSERT_EQ(0, port.Config("SSLSecurityFlags=16"));
    for (const Step& step : steps) {
      SCOPED_TRACE(std::string(DriveName(drive)) + ", " + step.host + ":" +
                   (step.port == other ? "the other port" : "the first port"));
      Tornell_IPPort_Set(port.handle, TORNELL_IPPORT_PROP_EOL, 0, "\r\n", 2);
      TlsSetup setup;
      ASSERT_NO_FATAL_FAILURE(SetUpTls(loop, port, step.port, false, 1, setup, step.host));
      EXPECT_EQ(0, setup.answer);
      EXPECT_EQ(step.resumed, setup.resumed);
      EXPECT_EQ(step.resumed ? 0 : 1, setup.checks);
      EXPECT_EQ(0, setup.refusals) << "the checks trust the chain";
      port.received.clear();
      ASSERT_NO_FATAL_FAILURE(LineGoesOverTls(loop, port, "over TLS"));
      EndConnection(loop, port);
    }
  }
}

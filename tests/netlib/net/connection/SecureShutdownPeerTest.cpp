// How a secure connection ends and what its settings reach, against peers on
// 127.0.0.1: a peer that leaves during the handshake, close_notify on
// Disconnect in both GracefullyShutDownSSL modes (Python's ssl module tells
// a clean close from a truncation), and SSLEnableRenegotiation against
// openssl s_server, which asks for a new handshake when told "r".
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "LoopbackListener.h"
#include "PeerProcess.h"
#include "SecureTestSupport.h"
#include "TestPki.h"
#include "TestSupport.h"
#include "TestText.h"

using nettest::EventConnection;
using nettest::PrepareTls;
using testsupport::PeerProcess;
using testsupport::TestPki;

namespace {

constexpr char kPython[] = "/usr/bin/python3";

std::string Script() { return (testsupport::SourceDir() / "tests/netlib/tls/handshake/tls_peer.py").string(); }

std::string Dir() {
  const std::string dir =
      std::filesystem::temp_directory_path() / ("secure_shutdown_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  return dir;
}

// Waits (up to 10 s) until the file holds the text.
bool FileShows(const std::string& path, const std::string& text) {
  for (int i = 0; i < 500; ++i) {
    if (testsupport::ReadFileText(path).find(text) != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

int CountStatus(const EventConnection& connection, const std::string& text) {
  int n = 0;
  for (const nettest::Event& event : connection.events) {
    n += event.kind == "SSLStatus" && event.text.find(text) != std::string::npos ? 1 : 0;
  }
  return n;
}

bool HavePython() { return ::access(kPython, X_OK) == 0; }

}  // namespace

// A server that reads the ClientHello and closes (or resets) the connection
// ends the connect at once with 276, not when the 60 s Timeout runs out.
TEST(SecureShutdownPeer, PeerCloseDuringHandshakeIs276AtOnce) {
  REQUIRE_OR_SKIP(HavePython(), "python3 not found");
  for (const char* mode : {"close", "reset"}) {
    SCOPED_TRACE(mode);
    PeerProcess server;
    ASSERT_TRUE(server.Start({kPython, Script(), mode, "{port}"}));
    EventConnection connection;
    ASSERT_EQ(PrepareTls(connection), 0);
    ASSERT_EQ(connection.SetTimeout(60, 1), 0);
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(connection.ConnectTo("127.0.0.1", server.port()), 276);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));  // a sixth of the Timeout
    EXPECT_STREQ(connection.GetLastErrorText(), "Remote host disconnected during SSL negotiation.");
    EXPECT_FALSE(connection.IsConnected());
  }
}

namespace {

// Interrupts itself, once, from the handler of the SSLStatus event with this text.
class InterruptingConnection : public EventConnection {
 public:
  int FireSSLStatus(const char* message) override {
    EventConnection::FireSSLStatus(message);
    if (interruptAt != nullptr && std::string(message) == interruptAt) {
      interruptAt = nullptr;
      static_cast<void>(Interrupt());
    }
    return 0;
  }
  const char* interruptAt = nullptr;
};

}  // namespace

// An interrupt ends the StartSslAndWait it stopped, and no later one: after
// a handshake interrupted from an event handler (on a peer that never
// answers), the next connection's handshake, which the peer leaves after
// reading the ClientHello, ends with that close (276).
TEST(SecureShutdownPeer, AnInterruptedHandshakeLeavesNoInterruptForTheNext) {
  REQUIRE_OR_SKIP(HavePython(), "python3 not found");
  PeerProcess dropping;
  ASSERT_TRUE(dropping.Start({kPython, Script(), "close", "{port}"}));
  testsupport::LoopbackListener silent;
  ASSERT_NE(silent.fd, -1);
  InterruptingConnection connection;
  ASSERT_EQ(connection.SetTimeout(20, 1), 0);
  struct Step {
    int port;
    const char* interruptAt;
    int code;
    const char* text;
  };
  const Step steps[] = {{silent.port, "Socket connection established.", 301, "Interrupted."},
                        {dropping.port(), nullptr, 276, "Remote host disconnected during SSL negotiation."}};
  for (const Step& step : steps) {
    SCOPED_TRACE(step.code);
    connection.interruptAt = step.interruptAt;
    ASSERT_EQ(connection.ConnectTo("127.0.0.1", step.port), 0) << connection.GetLastErrorText();
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(connection.StartSslAndWait(), step.code) << connection.GetLastErrorText();
    EXPECT_STREQ(connection.GetLastErrorText(), step.text);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));  // half the Timeout
    EXPECT_EQ(connection.interruptAt, nullptr);
    EXPECT_FALSE(connection.IsConnected());
  }
}

// An interrupt asked for while no call runs does not reach the next one, as
// it does not reach ConnectAndWait: the handshake ends with the peer's close.
TEST(SecureShutdownPeer, AnInterruptAskedForBeforeTheHandshakeDoesNotReachIt) {
  REQUIRE_OR_SKIP(HavePython(), "python3 not found");
  PeerProcess dropping;
  ASSERT_TRUE(dropping.Start({kPython, Script(), "close", "{port}"}));
  EventConnection connection;
  ASSERT_EQ(connection.SetTimeout(20, 1), 0);
  ASSERT_EQ(connection.ConnectTo("127.0.0.1", dropping.port()), 0) << connection.GetLastErrorText();
  static_cast<void>(connection.Interrupt());
  EXPECT_EQ(connection.StartSslAndWait(), 276) << connection.GetLastErrorText();
  EXPECT_STREQ(connection.GetLastErrorText(), "Remote host disconnected during SSL negotiation.");
}

// Disconnect sends close_notify; with GracefullyShutDownSSL the peer's answer
// is awaited and read, without it the socket closes right after ours. Either
// way the close keeps the text of the wait that ran out before it.
TEST(SecureShutdownPeer, DisconnectSendsCloseNotify) {
  REQUIRE_OR_SKIP(HavePython(), "python3 not found");
  const TestPki& pki = TestPki::Get();
  REQUIRE_OR_SKIP(pki.ok, "the test PKI could not be made");
  for (bool graceful : {false, true}) {
    SCOPED_TRACE(graceful);
    const std::string log = Dir() + (graceful ? "/graceful.log" : "/plain.log");
    std::filesystem::remove(log);
    PeerProcess server;
    ASSERT_TRUE(server.Start({kPython, Script(), "tls", "{port}", "1.2", pki.Path("chain.crt"), pki.Path("srv.key"),
                              "ECDHE-RSA-AES128-GCM-SHA256"},
                             0, log));
    EventConnection connection;
    ASSERT_EQ(PrepareTls(connection), 0);
    ASSERT_EQ(connection.Configure(graceful ? "GracefullyShutDownSSL=true" : "GracefullyShutDownSSL=false"), 0);
    ASSERT_EQ(connection.ConnectTo("localhost", server.port()), 0) << connection.GetLastErrorText();
    ASSERT_TRUE(FileShows(log, "ESTABLISHED"));
    // The peer answers whole lines only: the wait for an answer to a part of
    // one runs out.
    ASSERT_EQ(connection.SetTimeout(1, 1), 0);
    ASSERT_EQ(connection.SendText("x"), 0);
    EXPECT_EQ(connection.WaitForReply(), tornell::kStatusInterrupted);
    EXPECT_STREQ(connection.GetLastErrorText(), "Timeout.");
    ASSERT_EQ(connection.SetTimeout(60, 1), 0);
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(connection.DisconnectAndWait(), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));  // a sixth of the Timeout
    EXPECT_STREQ(connection.GetLastErrorText(), "Timeout.");
    EXPECT_TRUE(FileShows(log, "CLOSE_NOTIFY")) << testsupport::ReadFileText(log);
    EXPECT_EQ(testsupport::ReadFileText(log).find("TRUNCATED"), std::string::npos);
    // Without the wait the peer's answer may or may not still be read while closing.
    if (graceful) {
      EXPECT_EQ(CountStatus(connection, "Received ALERT_CLOSE_NOTIFY"), 1);
    }
    EXPECT_FALSE(connection.IsConnected());
  }
}

// The graceful wait for a peer that never answers ends with the Timeout.
TEST(SecureShutdownPeer, GracefulWaitIsBoundedByTimeout) {
  REQUIRE_OR_SKIP(HavePython(), "python3 not found");
  const TestPki& pki = TestPki::Get();
  REQUIRE_OR_SKIP(pki.ok, "the test PKI could not be made");
  const std::string log = Dir() + "/silent.log";
  std::filesystem::remove(log);
  PeerProcess server;
  ASSERT_TRUE(server.Start({"sh", "-c", std::string("TLS_PEER_SILENT=1 exec ") + kPython + " '" + Script() +
                                            "' tls {port} 1.2 '" + pki.Path("chain.crt") + "' '" +
                                            pki.Path("srv.key") + "' ECDHE-RSA-AES128-GCM-SHA256"},
                           0, log));
  EventConnection connection;
  ASSERT_EQ(PrepareTls(connection), 0);
  ASSERT_EQ(connection.Configure("GracefullyShutDownSSL=true"), 0);
  ASSERT_EQ(connection.ConnectTo("localhost", server.port()), 0) << connection.GetLastErrorText();
  ASSERT_EQ(connection.SetTimeout(1, 1), 0);
  const auto started = std::chrono::steady_clock::now();
  static_cast<void>(connection.DisconnectAndWait());
  const auto took = std::chrono::steady_clock::now() - started;
  EXPECT_GE(took, std::chrono::milliseconds(900));
  EXPECT_LT(took, std::chrono::seconds(4));
  EXPECT_FALSE(connection.IsConnected());
  EXPECT_TRUE(FileShows(log, "CLOSE_NOTIFY")) << testsupport::ReadFileText(log);
}

namespace {

// openssl s_server reading its commands from a FIFO.
struct CommandedServer {
  PeerProcess server;
  std::string fifo, log;
  int control = -1;

  bool Start(const std::string& name) {
    const TestPki& pki = TestPki::Get();
    if (!pki.ok) return false;
    fifo = Dir() + "/" + name + ".ctl";
    log = Dir() + "/" + name + ".log";
    std::filesystem::remove(fifo);
    std::filesystem::remove(log);
    if (::mkfifo(fifo.c_str(), 0600) != 0) return false;
    const std::string command = "exec openssl s_server -accept 127.0.0.1:{port} -cert '" + pki.Path("srv.crt") +
                                "' -key '" + pki.Path("srv.key") + "' -cert_chain '" + pki.Path("ca.crt") +
                                "' -tls1_2 -msg -no_ticket 0<>'" + fifo + "'";
    if (!server.Start({"sh", "-c", command}, 0, log)) return false;
    control = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
    return control >= 0;
  }
  void Command(const std::string& text) { (void)!::write(control, text.data(), text.size()); }
  ~CommandedServer() {
    if (control >= 0) ::close(control);
  }
};

// Runs the wait step until `done` holds or 10 s have passed.
template <typename Done>
bool WaitFor(EventConnection& connection, Done done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!done() && std::chrono::steady_clock::now() < deadline) static_cast<void>(connection.DoEvents(50));
  return done();
}

}  // namespace

// SSLEnableRenegotiation reaches the engine: on, the server's HelloRequest
// gets a second handshake; off, a no_renegotiation warning and no new hello.
TEST(SecureShutdownPeer, RenegotiationFollowsTheSetting) {
  for (bool enabled : {true, false}) {
    SCOPED_TRACE(enabled);
    CommandedServer server;
    REQUIRE_OR_SKIP(server.Start(enabled ? "renegotiate_on" : "renegotiate_off"), "openssl is not installed");
    EventConnection connection;
    ASSERT_EQ(PrepareTls(connection), 0);
    if (!enabled) {
      ASSERT_EQ(connection.Configure("SSLEnableRenegotiation=false"), 0);
    }
    connection.SetSingleLineMode(false);
    ASSERT_EQ(connection.ConnectTo("localhost", server.server.port()), 0) << connection.GetLastErrorText();
    ASSERT_TRUE(FileShows(server.log, "CIPHER is"));
    server.Command("r\n");
    ASSERT_TRUE(WaitFor(connection, [&] { return CountStatus(connection, "HelloRequest message received") == 1; }));
    if (enabled) {
      ASSERT_TRUE(WaitFor(connection, [&] { return CountStatus(connection, "Negotiated SSL parameters:") == 2; }));
      EXPECT_EQ(CountStatus(connection, "ClientHello message sent"), 2);
      // The channel carries data both ways on the new keys.
      server.Command("after renegotiation\n");
      EXPECT_TRUE(WaitFor(connection, [&] { return connection.received.find("after renegotiation") != std::string::npos; }));
      ASSERT_EQ(connection.SendText("from the client\n"), 0);
      EXPECT_TRUE(FileShows(server.log, "from the client"));
    } else {
      ASSERT_TRUE(FileShows(server.log, "warning no_renegotiation")) << testsupport::ReadFileText(server.log);
      EXPECT_EQ(CountStatus(connection, "Renegotiate is disabled. Send NO_RENEGOTIATION alert message."), 1);
      EXPECT_EQ(CountStatus(connection, "ClientHello message sent"), 1);
      EXPECT_EQ(CountStatus(connection, "Negotiated SSL parameters:"), 1);
    }
  }
}

// The IPPort component against real peers on 127.0.0.1 (socat, openssl,
// microsocks, tinyproxy, aiosmtpd), driven by a C host through the entry points.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <tornell/net/component/ComponentHandle.h>
#include <tornell/net/ipport/IPPort.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "IPPortHandle.h"
#include "PeerProcess.h"
#include "StreamPeers.h"
#include "TestPki.h"
#include "TestSupport.h"
#include "TestText.h"

using testsupport::PeerProcess;
using testsupport::TestPki;

namespace {

// A host and its component, freshly made for each test.
struct Client {
  Client() {
    HostInit(host.get());
    port.reset(Tornell_IPPort_Create(HostCallback, host.get()));
  }
  void* p() const { return port.get(); }
  // Wait-and-dispatch passes until the condition holds; false when the time is up.
  bool PumpUntil(const std::function<bool()>& condition, int milliseconds = 5000) const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    while (!condition()) {
      if (std::chrono::steady_clock::now() >= deadline) return false;
      HostDo(port.get(), 5);
    }
    return true;
  }
  std::string Received() const { return std::string(host->received, static_cast<size_t>(host->receivedLength)); }

  std::unique_ptr<Host> host = std::make_unique<Host>();
  Port port;
};

// openssl s_server answering each line reversed.
bool StartTlsPeer(PeerProcess& server) {
  return testsupport::StartOpensslServer(server, {"-rev", "-tls1_2"},
                                         testsupport::TestPki::Get().Path("server.log"));
}

// A peer that writes what it receives on one connection into a file, then exits.
bool StartSink(PeerProcess& sink, const std::string& file) {
  return sink.Start({"socat", "-u", "TCP4-LISTEN:{port},bind=127.0.0.1", "OPEN:" + file + ",creat,trunc"});
}

std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Waits until the sink has written its file and left. It is left unreaped
// (a zombie), so that stopping it later cannot reach a reused PID.
bool WaitForExit(PeerProcess& peer, int milliseconds = 5000) {
  const std::string stat = "/proc/" + std::to_string(peer.pid()) + "/stat";
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
  for (;;) {
    std::ifstream in(stat);
    std::string pid, name, state;
    in >> pid >> name >> state;
    if (!in || state == "Z") return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

class TempDir {
 public:
  TempDir() {
    char pattern[] = "/tmp/ipport-XXXXXX";
    if (mkdtemp(pattern) != nullptr) dir_ = pattern;
  }
  ~TempDir() {
    if (!dir_.empty()) std::filesystem::remove_all(dir_);
  }
  std::string Path(const std::string& name) const { return dir_ + "/" + name; }

 private:
  std::string dir_;
};

}  // namespace

TEST(IPPortPeer, BlockingConnectLinesAndDisconnect) {
  PeerProcess echo;
  REQUIRE_OR_SKIP(StartEcho(echo), "socat is not installed");
  Client c;
  ASSERT_EQ(0, HostConnect(c.p(), "127.0.0.1", echo.port())) << Tornell_IPPort_GetLastError(c.p());
  EXPECT_EQ(1, HostGetInt(c.p(), 3));
  // Connected with "OK", then ReadyToSend, and nothing failed.
  const int connected = HostFind(c.host.get(), 1);
  ASSERT_NE(-1, connected);
  EXPECT_EQ(0, c.host->events[connected].ints[0]);
  EXPECT_STREQ("OK", c.host->events[connected].text);
  const int ready = HostFind(c.host.get(), 6);
  ASSERT_NE(-1, ready);
  EXPECT_LT(connected, ready);
  EXPECT_EQ(0, HostCount(c.host.get(), 5));

  const char* line = nullptr;
  ASSERT_EQ(0, HostSendLine(c.p(), "abc"));
  ASSERT_EQ(0, HostGetLine(c.p(), &line)) << Tornell_IPPort_GetLastError(c.p());
  EXPECT_STREQ("abc", line);
  EXPECT_EQ(1, HostGetInt(c.p(), 20));
  // One line at a time: the second waits for the next GetLine.
  ASSERT_EQ(0, HostSendLine(c.p(), "one\r\ntwo"));
  ASSERT_EQ(0, HostGetLine(c.p(), &line));
  EXPECT_STREQ("one", line);
  ASSERT_EQ(0, HostGetLine(c.p(), &line));
  EXPECT_STREQ("two", line);
  // Every piece also reached the host as DataIn, readable as a C string.
  const int data = HostFind(c.host.get(), 3);
  ASSERT_NE(-1, data);
  EXPECT_STREQ("abc", c.host->events[data].text);
  EXPECT_EQ(1, c.host->events[data].ints[1]);
  EXPECT_EQ(0, c.host->dataInNotCString);

  ASSERT_EQ(0, HostDo(c.p(), 4));
  EXPECT_EQ(0, HostGetInt(c.p(), 3));
  EXPECT_EQ(1, HostCount(c.host.get(), 4));
  EXPECT_EQ(301, HostGetLine(c.p(), &line));
  EXPECT_STREQ("Disconnected.", Tornell_IPPort_GetLastError(c.p()));
}

// GetLine drops nothing of a line longer than MaxLineLength: it hands it on
// in pieces, each with 703 but the last, and DataIn sees every byte too.
TEST(IPPortPeer, GetLineHandsOnALongLineInPieces) {
  for (const bool tls : {false, true}) {
    SCOPED_TRACE(tls ? "TLS" : "plain");
    PeerProcess peer;
    REQUIRE_OR_SKIP(tls ? StartTlsPeer(peer) : StartEcho(peer),
                    tls ? "openssl is not installed" : "socat is not installed");
    Client c;
    const char* answer = nullptr;
    if (tls) {
      ASSERT_EQ(0, HostSetInt(c.p(), 29, 0));
      ASSERT_EQ(0, HostConfig(c.p(), "SSLSecurityFlags=0x10", &answer));
    }
    ASSERT_EQ(0, HostConfig(c.p(), "MaxLineLength=100", &answer));
    ASSERT_EQ(0, HostConnect(c.p(), "127.0.0.1", peer.port())) << Tornell_IPPort_GetLastError(c.p());
    ASSERT_EQ(0, HostSetInt(c.p(), 20, 1));  // the answer waits for GetLine
    const std::string sent(2500, 'x');
    ASSERT_EQ(0, HostSendLine(c.p(), sent.c_str()));
    std::string whole;
    const char* line = nullptr;
    int status = 703;
    for (int calls = 0; status == 703 && calls < 2600; ++calls) {
      status = HostGetLine(c.p(), &line);
      ASSERT_TRUE(status == 0 || status == 703) << status << " " << Tornell_IPPort_GetLastError(c.p());
      const std::string piece = line;
      if (status == 703) {
        EXPECT_FALSE(piece.empty());
        EXPECT_LE(piece.size(), 100u);
        EXPECT_STREQ("Line longer than MaxLineLength: the rest of it follows.", Tornell_IPPort_GetLastError(c.p()));
      }
      whole += piece;
    }
    EXPECT_EQ(0, status);
    EXPECT_EQ(sent, whole);
    EXPECT_EQ(sent, c.Received());
    // A short line after it comes back whole.
    ASSERT_EQ(0, HostSendLine(c.p(), "short"));
    ASSERT_EQ(0, HostGetLine(c.p(), &line));
    EXPECT_STREQ(tls ? "trohs" : "short", line);
    ASSERT_EQ(0, HostDo(c.p(), 4));
  }
}

TEST(IPPortPeer, BytesGoOutExactly) {
  TempDir dir;
  const std::string file = dir.Path("out");
  PeerProcess sink;
  REQUIRE_OR_SKIP(StartSink(sink, file), "socat is not installed");
  Client c;
  ASSERT_EQ(0, HostConnect(c.p(), "127.0.0.1", sink.port()));
  ASSERT_EQ(0, HostSendLine(c.p(), "abc"));
  // Three bytes with a zero byte among them: the count, not the text, decides.
  ASSERT_EQ(0, HostSend(c.p(), "x\0y-not-sent", 3));
  ASSERT_EQ(0, Tornell_IPPort_Set(c.p(), 4, 0, "zz", 2));
  ASSERT_EQ(0, HostDo(c.p(), 4));
  ASSERT_TRUE(WaitForExit(sink));
  EXPECT_EQ(std::string("abc\r\nx\0yzz", 10), Slurp(file));
}

TEST(IPPortPeer, FixedLengthRecords) {
  PeerProcess echo;
  REQUIRE_OR_SKIP(StartEcho(echo), "socat is not installed");
  Client c;
  ASSERT_EQ(0, HostSetInt(c.p(), 17, 10));
  ASSERT_EQ(0, HostConnect(c.p(), "127.0.0.1", echo.port()));
  const std::string sent = "0123456789abcdefghijKLMNO";
  ASSERT_EQ(0, HostSend(c.p(), sent.data(), 25));
  ASSERT_TRUE(c.PumpUntil([&] { return HostCount(c.host.get(), 3) >= 2; }));
  // Give the last five bytes time to arrive: they must wait for more.
  for (int i = 0; i < 10; ++i) HostDo(c.p(), 5);
  ASSERT_EQ(2, HostCount(c.host.get(), 3));
  for (int i = 0; i < c.host->count; ++i) {
    if (c.host->events[i].id != 3) continue;
    EXPECT_EQ(10, c.host->events[i].length);
    EXPECT_EQ(0, c.host->events[i].ints[1]);
  }
  // A shorter length releases what is held at once.
  ASSERT_EQ(0, HostSetInt(c.p(), 17, 5));
  EXPECT_EQ(3, HostCount(c.host.get(), 3));
  EXPECT_EQ(sent, c.Received());
  EXPECT_EQ(0, c.host->dataInNotCString);
}

// The byte after a piece that fills the receive queue, and after a record
// that ends the record buffer, is written and restored for the host: under
// AddressSanitizer any buffer without room for it fails here.
TEST(IPPortPeer, PiecesThatFillTheirBuffers) {
  PeerProcess echo;
  REQUIRE_OR_SKIP(StartEcho(echo), "socat is not installed");
  Client c;
  const char* answer = nullptr;
  ASSERT_EQ(0, HostConfig(c.p(), "MaxLineLength=16", &answer));
  ASSERT_EQ(0, Tornell_IPPort_Set(c.p(), 5, 0, "\n", 1));
  ASSERT_EQ(0, HostConnect(c.p(), "127.0.0.1", echo.port()));
  // No EOL in sight: each full queue is handed over whole, the rest waits.
  const std::string full(32, 'q');
  ASSERT_EQ(0, HostSend(c.p(), (full + "tail").data(), 36));
  ASSERT_TRUE(c.PumpUntil([&] { return c.host->receivedLength >= 32; }));
  EXPECT_EQ(full, c.Received());
  EXPECT_EQ(2, HostCount(c.host.get(), 3));
  // Without an EOL everything goes on; records of 8 end their buffer exactly.
  ASSERT_EQ(0, Tornell_IPPort_Set(c.p(), 5, 0, "", 0));
  ASSERT_EQ(0, HostSetInt(c.p(), 17, 8));
  ASSERT_EQ(0, HostSend(c.p(), "5678", 4));
  ASSERT_TRUE(c.PumpUntil([&] { return c.host->receivedLength >= 40; }));
  EXPECT_EQ(full + "tail5678", c.Received());
  EXPECT_EQ(0, c.host->dataInNotCString);
}

TEST(IPPortPeer, NonBlockingConnectCompletesThroughDoEvents) {
  PeerProcess echo;
  REQUIRE_OR_SKIP(StartEcho(echo), "socat is not installed");
  Client c;
  ASSERT_EQ(0, HostSetInt(c.p(), 30, 0));
  ASSERT_EQ(0, HostConnect(c.p(), "127.0.0.1", echo.port()));
  EXPECT_EQ(0, HostCount(c.host.get(), 1));
  ASSERT_TRUE(c.PumpUntil([&] { return HostCount(c.host.get(), 1) == 1; }));
  EXPECT_EQ(1, HostGetInt(c.p(), 3));
  // A non-blocking send reports what it took; the echo comes back as DataIn.
  ASSERT_EQ(0, HostSend(c.p(), "ping", 4));
  EXPECT_EQ(4, HostGetInt(c.p(), 2));
  ASSERT_TRUE(c.PumpUntil([&] { return c.host->receivedLength >= 4; }));
  EXPECT_EQ("ping", c.Received());
  const char* line = nullptr;
  EXPECT_EQ(301, HostGetLine(c.p(), &line));
  EXPECT_EQ(1, HostGetInt(c.p(), 3));  // GetLine left the connection alone
  ASSERT_EQ(0, HostDo(c.p(), 4));
  ASSERT_TRUE(c.PumpUntil([&] { return HostCount(c.host.get(), 4) == 1; }));
}

TEST(IPPortPeer, SendFile) {
  TempDir dir;
  const std::string in = dir.Path("in");
  const std::string out = dir.Path("out");
  std::string content(40000, '\0');
  for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>((i * 7 + i / 256) & 0xFF);
  { std::ofstream(in, std::ios::binary) << content; }
  PeerProcess sink;
  REQUIRE_OR_SKIP(StartSink(sink, out), "socat is not installed");
  Client c;
  ASSERT_EQ(0, HostConnect(c.p(), "127.0.0.1", sink.port()));
  ASSERT_EQ(0, HostSendFile(c.p(), in.c_str())) << Tornell_IPPort_GetLastError(c.p());
  EXPECT_EQ(40000, HostGetInt(c.p(), 2));
  ASSERT_EQ(0, HostSend(c.p(), "!", 1));
  EXPECT_EQ(0, HostGetInt(c.p(), 2));

  // A pipe has no size to read: a read failure, not an empty success.
  const std::string fifo = dir.Path("fifo");
  ASSERT_EQ(0, mkfifo(fifo.c_str(), 0600));
  const int writer = open(fifo.c_str(), O_RDWR);
  ASSERT_NE(-1, writer);
  EXPECT_EQ(6, HostSendFile(c.p(), fifo.c_str()));
  EXPECT_STREQ("Error reading file.", Tornell_IPPort_GetLastError(c.p()));
  close(writer);
  // Nor does it wait for a writer that never comes. Should it, the watchdog
  // comes as that writer after 20 s, so the wait ends and shows.
  std::atomic<bool> finished{false}, watchdogCame{false};
  std::thread watchdog([&] {
    for (int i = 0; i < 200 && !finished; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    if (finished) return;
    watchdogCame = true;
    const int late = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
    if (late != -1) close(late);
  });
  EXPECT_EQ(6, HostSendFile(c.p(), fifo.c_str()));
  EXPECT_STREQ("Error reading file.", Tornell_IPPort_GetLastError(c.p()));
  finished = true;
  watchdog.join();
  EXPECT_FALSE(watchdogCame) << "SendFile waited for the FIFO's writer";

  ASSERT_EQ(0, HostSetInt(c.p(), 30, 0));
  EXPECT_EQ(702, HostSendFile(c.p(), in.c_str()));
  ASSERT_EQ(0, HostSetInt(c.p(), 30, 60));
  EXPECT_EQ(3, HostSendFile(c.p(), ""));
  EXPECT_EQ(3, HostSendFile(c.p(), dir.Path("missing").c_str()));
  EXPECT_STREQ("Cannot open file for reading.", Tornell_IPPort_GetLastError(c.p()));

  ASSERT_EQ(0, HostDo(c.p(), 4));
  ASSERT_TRUE(WaitForExit(sink));
  EXPECT_EQ(content + "!", Slurp(out));
}

TEST(IPPortPeer, ExternalEventLoop) {
  PeerProcess echo;
  REQUIRE_OR_SKIP(StartEcho(echo), "socat is not installed");
  Client c;
  c.host->waitAnswer = 7;
  ASSERT_EQ(0, HostDo(c.p(), 2001));
  ASSERT_EQ(0, HostSetInt(c.p(), 30, 0));
  ASSERT_EQ(0, HostConnect(c.p(), "127.0.0.1", echo.port()));
  EXPECT_GE(c.host->external[1], 1);
  const int registered = HostFind(c.host.get(), 2001);
  ASSERT_NE(-1, registered);
  EXPECT_GE(c.host->events[registered].ints[0], 0);  // the descriptor
  // Only polls drive the connect.
  void* argv[1] = {nullptr};
  int lengths[1] = {0};
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (HostCount(c.host.get(), 1) == 0 && std::chrono::steady_clock::now() < deadline) {
    Tornell_IPPort_Do(c.p(), 2002, 1, argv, lengths);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_EQ(1, HostCount(c.host.get(), 1));
  // A wait step is handed to the host as event 2000.
  HostDo(c.p(), 5);
  EXPECT_GE(c.host->external[0], 1);
  ASSERT_EQ(0, HostDo(c.p(), 4));
  EXPECT_GE(c.host->external[2], 1);
  EXPECT_EQ(0, c.host->watchFaults) << "an event carried another handle than its watch's";
  EXPECT_EQ(0, HostDo(c.p(), 2000));
}

// Destroy of a component whose socket the host's loop watches, connecting
// or connected, plain or over TLS: the host hears the socket unregistered,
// and the close reaches no part of the component already gone.
TEST(IPPortPeer, DestroyUnderTheExternalLoop) {
  for (const bool tls : {false, true}) {
    for (const bool waitForConnect : {false, true}) {
      SCOPED_TRACE(std::string(tls ? "TLS" : "plain") + (waitForConnect ? ", connected" : ", connecting"));
      PeerProcess peer;
      REQUIRE_OR_SKIP(tls ? StartTlsPeer(peer) : StartEcho(peer),
                      tls ? "openssl is not installed" : "socat is not installed");
      Client c;
      c.host->waitAnswer = 0;
      const char* answer = nullptr;
      if (tls) {
        ASSERT_EQ(0, HostSetInt(c.p(), 29, 0));
        ASSERT_EQ(0, HostConfig(c.p(), "SSLSecurityFlags=0x10", &answer));
      }
      ASSERT_EQ(0, HostDo(c.p(), 2001));
      ASSERT_EQ(0, HostSetInt(c.p(), 30, 0));
      ASSERT_EQ(0, HostConnect(c.p(), "127.0.0.1", peer.port()));
      ASSERT_GE(c.host->external[1], 1);
      void* argv[1] = {nullptr};
      int lengths[1] = {0};
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
      while (waitForConnect && HostCount(c.host.get(), 1) == 0 && std::chrono::steady_clock::now() < deadline) {
        Tornell_IPPort_Do(c.p(), 2002, 1, argv, lengths);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      if (waitForConnect) {
        ASSERT_EQ(1, HostGetInt(c.p(), 3));
      }
      const int unregistered = c.host->external[2];
      Tornell_IPPort_Destroy(c.port.release());
      EXPECT_EQ(unregistered + 1, c.host->external[2]);
      EXPECT_EQ(0, c.host->watchFaults) << "an event carried another handle than its watch's";
    }
  }
}

TEST(IPPortPeer, ThroughSocks5AndConnectProxies) {
  PeerProcess echo;
  REQUIRE_OR_SKIP(StartEcho(echo), "socat is not installed");
  PeerProcess socks;
  REQUIRE_OR_SKIP(socks.Start({"microsocks", "-i", "127.0.0.1", "-p", "{port}"}), "microsocks is not installed");
  TempDir dir;
  std::filesystem::permissions(dir.Path(""), std::filesystem::perms::all);
  const std::string config = dir.Path("tp.conf");
  const int tinyPort = testsupport::FreePort();
  {
    std::ofstream(config) << "Port " << tinyPort << "\nListen 127.0.0.1\nTimeout 30\nAllow 127.0.0.1\n";
  }
  PeerProcess tiny;
  const bool root = geteuid() == 0;
  std::vector<std::string> argv = {"tinyproxy", "-d", "-c", config};
  if (root) argv.insert(argv.begin(), {"setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups"});
  REQUIRE_OR_SKIP(tiny.Start(argv, tinyPort), "tinyproxy is not installed");

  struct Case {
    int type;
    int port;
  };
  for (const Case& proxy : {Case{3, socks.port()}, Case{1, tinyPort}}) {
    SCOPED_TRACE("FirewallType " + std::to_string(proxy.type));
    Client c;
    ASSERT_EQ(0, HostSetInt(c.p(), 7, proxy.type));
    ASSERT_EQ(0, HostSetText(c.p(), 8, "127.0.0.1"));
    ASSERT_EQ(0, HostSetInt(c.p(), 10, proxy.port));
    ASSERT_EQ(0, HostConnect(c.p(), "127.0.0.1", echo.port())) << Tornell_IPPort_GetLastError(c.p());
    // Told it may write once the tunnel is up, not while the proxy has the socket.
    EXPECT_TRUE(c.PumpUntil([&] { return HostFind(c.host.get(), 6) != -1; }));
    EXPECT_LT(HostFind(c.host.get(), 1), HostFind(c.host.get(), 6));
    const char* line = nullptr;
    ASSERT_EQ(0, HostSendLine(c.p(), "through"));
    ASSERT_EQ(0, HostGetLine(c.p(), &line)) << Tornell_IPPort_GetLastError(c.p());
    EXPECT_STREQ("through", line);
    ASSERT_EQ(0, HostDo(c.p(), 4));
  }
}


// StartSSL over a plain connection, and TLS from the start, then lines both ways.
TEST(IPPortPeer, StartSslAndTlsAtOnce) {
  for (const int startMode : {3, 0}) {
    SCOPED_TRACE("TlsStartMode " + std::to_string(startMode));
    PeerProcess server;
    REQUIRE_OR_SKIP(StartTlsPeer(server), "openssl is not installed");
    Client c;
    ASSERT_EQ(0, HostSetInt(c.p(), 29, startMode));
    const char* answer = nullptr;
    // The test CA comes with the server's chain: trust its self-signed root.
    ASSERT_EQ(0, HostConfig(c.p(), "SSLSecurityFlags=0x10", &answer));
    ASSERT_EQ(0, HostConnect(c.p(), "127.0.0.1", server.port())) << Tornell_IPPort_GetLastError(c.p());
    if (startMode == 3) {
      EXPECT_EQ(0, HostGetInt(c.p(), 27));
      ASSERT_EQ(0, HostDo(c.p(), 14)) << Tornell_IPPort_GetLastError(c.p());
    }
    EXPECT_EQ(1, HostGetInt(c.p(), 3));
    const char* line = nullptr;
    for (const char* text : {"secure", "lines"}) {
      ASSERT_EQ(0, HostSendLine(c.p(), text));
      ASSERT_EQ(0, HostGetLine(c.p(), &line)) << Tornell_IPPort_GetLastError(c.p());
      const std::string sent = text;
      EXPECT_EQ(std::string(sent.rbegin(), sent.rend()), line);
    }
    EXPECT_EQ(0, c.host->dataInNotCString);
    ASSERT_EQ(0, HostDo(c.p(), 4));
  }
}

// Data held back from the host (SingleLineMode, ReceiveEnabled off) while TLS
// is still off must not hold back the handshake: the connect completes, and
// GetLine then takes the answer one line at a time. The hold comes before
// the connect when TLS runs from the start, else after the plain connect and
// before TLS starts over it (StartSSL, or TlsStartMode 0 and Connected).
TEST(IPPortPeer, DataHeldBackBeforeTlsLeavesTheHandshakeReading) {
  enum Start { kFromConnect, kStartSsl, kModeThenConnected };
  struct Case {
    const char* name;
    int holdProperty;  // SingleLineMode 1 or ReceiveEnabled 0
    int holdValue;
    int timeout;       // at the connect; 0 connects without blocking
    Start start;
  };
  const Case cases[] = {
      {"SingleLineMode, TLS from the connect", 20, 1, 20, kFromConnect},
      {"ReceiveEnabled off, TLS from the connect", 1, 0, 20, kFromConnect},
      {"ReceiveEnabled off, TLS from a non-blocking connect", 1, 0, 0, kFromConnect},
      {"SingleLineMode, then StartSSL", 20, 1, 20, kStartSsl},
      {"SingleLineMode, then TlsStartMode 0 and Connected", 20, 1, 20, kModeThenConnected},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    PeerProcess server;
    REQUIRE_OR_SKIP(testsupport::StartOpensslServer(server, {"-rev"}), "openssl is not installed");
    Client c;
    const char* answer = nullptr;
    ASSERT_EQ(0, HostConfig(c.p(), "SSLSecurityFlags=0x10", &answer));
    ASSERT_EQ(0, HostConfig(c.p(), "SSLEnabledProtocols=0x3FC0", &answer));
    ASSERT_EQ(0, HostSetInt(c.p(), 30, k.timeout));
    if (k.start == kFromConnect) {
      ASSERT_EQ(0, HostSetInt(c.p(), k.holdProperty, k.holdValue));
      ASSERT_EQ(0, HostSetInt(c.p(), 29, 0));
    }
    ASSERT_EQ(0, HostConnect(c.p(), "127.0.0.1", server.port())) << Tornell_IPPort_GetLastError(c.p());
    if (k.timeout == 0) {
      // Bounds a handshake that never ends; a slow one is long done by then.
      ASSERT_TRUE(c.PumpUntil([&] { return HostCount(c.host.get(), 1) == 1; }, 30000));
      ASSERT_EQ(0, c.host->events[HostFind(c.host.get(), 1)].ints[0]);
      ASSERT_EQ(0, HostSetInt(c.p(), 30, 20));
    }
    if (k.start != kFromConnect) {
      ASSERT_EQ(0, HostSetInt(c.p(), k.holdProperty, k.holdValue));
      if (k.start == kStartSsl) {
        ASSERT_EQ(0, HostDo(c.p(), 14)) << Tornell_IPPort_GetLastError(c.p());
      } else {
        ASSERT_EQ(0, HostSetInt(c.p(), 29, 0));
        ASSERT_EQ(0, HostSetInt(c.p(), 3, 1)) << Tornell_IPPort_GetLastError(c.p());
      }
    }
    EXPECT_EQ(1, HostGetInt(c.p(), 3));  // over TLS: the secure channel is up
    // The server reverses each line.
    ASSERT_EQ(0, HostSendLine(c.p(), "eno\r\nowt\neerht"));
    const char* line = nullptr;
    for (const char* expected : {"one", "two", "three"}) {
      ASSERT_EQ(0, HostGetLine(c.p(), &line)) << Tornell_IPPort_GetLastError(c.p());
      EXPECT_STREQ(expected, line);
    }
    ASSERT_EQ(0, HostDo(c.p(), 4));
  }
}

// The test CA is not trusted: the host's answer alone decides.
TEST(IPPortPeer, HostAnswerReachesTheCertificateCheck) {
  for (const int accept : {1, 0}) {
    SCOPED_TRACE("accept " + std::to_string(accept));
    PeerProcess server;
    REQUIRE_OR_SKIP(StartTlsPeer(server), "openssl is not installed");
    Client c;
    c.host->accept = accept;
    ASSERT_EQ(0, HostSetInt(c.p(), 29, 0));
    const int connected = HostConnect(c.p(), "127.0.0.1", server.port());
    ASSERT_EQ(1, HostCount(c.host.get(), 7));
    EXPECT_GT(c.host->seenCertificateLength, 0);
    EXPECT_EQ(accept, connected == 0 ? 1 : 0);
    EXPECT_EQ(accept, HostGetInt(c.p(), 3));
  }
}

// The component keeps no certificate store of its own: writing one answers
// 306, so a server that requires a client certificate refuses the handshake,
// and the connect reports that refusal rather than success.
TEST(IPPortPeer, ServerRequiringAClientCertificateRefusesTheConnect) {
  PeerProcess server;
  const TestPki& pki = TestPki::Get();
  REQUIRE_OR_SKIP(pki.ok && server.Start({"openssl", "s_server", "-accept", "127.0.0.1:{port}", "-cert",
                                          pki.Path("srv.crt"), "-key", pki.Path("srv.key"), "-cert_chain",
                                          pki.Path("ca.crt"), "-rev", "-tls1_2", "-Verify", "1",
                                          "-verify_return_error", "-CAfile", pki.Path("ca.crt")},
                                         0, pki.Path("verify.log")),
                  "openssl is not installed");
  Client c;
  static const char kStore[] = "-----BEGIN CERTIFICATE-----";
  ASSERT_EQ(0, HostSetInt(c.p(), 25, 6));
  ASSERT_EQ(0, HostSetText(c.p(), 24, "pw"));
  EXPECT_EQ(306, Tornell_IPPort_Set(c.p(), 23, 0, kStore, static_cast<int>(sizeof kStore - 1)));
  EXPECT_EQ(306, HostSetText(c.p(), 26, "*"));
  int length = -1;
  static_cast<void>(Tornell_IPPort_Get(c.p(), 23, 0, &length));
  EXPECT_EQ(0, length);
  ASSERT_EQ(0, HostSetInt(c.p(), 29, 0));
  const char* answer = nullptr;
  ASSERT_EQ(0, HostConfig(c.p(), "SSLSecurityFlags=0x10", &answer));
  const int connected = HostConnect(c.p(), "127.0.0.1", server.port());
  EXPECT_NE(0, connected);
  EXPECT_EQ(0, HostGetInt(c.p(), 3));
  EXPECT_NE(std::string(Tornell_IPPort_GetLastError(c.p())).find("HANDSHAKE_FAILURE"), std::string::npos)
      << connected << " " << Tornell_IPPort_GetLastError(c.p());
}

namespace {

constexpr char kPython[] = "/usr/bin/python3";

// A peer that reads one line, answers with `reply` and closes (TLS with the
// test PKI's server certificate when asked); `flags`, apart by blanks, as
// closing_peer.py has them.
bool StartClosingPeer(PeerProcess& peer, const std::string& reply, bool tls, const std::string& flags = "") {
  if (::access(kPython, X_OK) != 0) return false;
  std::vector<std::string> argv = {kPython, (testsupport::SourceDir() / "tests/netlib/net/ipport/closing_peer.py").string(),
                                   "{port}", reply};
  std::istringstream each(flags);
  for (std::string flag; each >> flag;) argv.push_back(flag);
  if (tls) {
    const TestPki& pki = TestPki::Get();
    if (!pki.ok) return false;
    argv.push_back(pki.Path("srv.crt"));
    argv.push_back(pki.Path("srv.key"));
  }
  return peer.Start(argv);
}

// Connects, TLS from the start when asked (the host accepts the peer's
// certificate, which comes without its CA).
void ConnectTo(Client& c, int port, bool tls) {
  const char* answer = nullptr;
  if (tls) {
    c.host->accept = 1;
    ASSERT_EQ(0, HostSetInt(c.p(), 29, 0));
    ASSERT_EQ(0, HostConfig(c.p(), "SSLEnabledProtocols=0x3FC0", &answer));
  }
  ASSERT_EQ(0, HostConnect(c.p(), "127.0.0.1", port)) << Tornell_IPPort_GetLastError(c.p());
}

// Waits, without reading, until the client's socket is in the TCP state
// (TCP_CLOSE_WAIT: the peer's FIN and all before it are in the socket;
// TCP_CLOSE: its reset came); false when the time is up.
bool WaitForSocketState(const Client& c, int state) {
  const int fd = testsupport::SocketOf(c.p());
  return fd >= 0 && testsupport::WaitUntil([&] { return testsupport::TcpStateOf(fd) == state; }, 30000);
}

}  // namespace

// A last line without its end of line, then the close: GetLine hands it over
// with 301 "Disconnected.", which marks it as cut by the close, never as a
// piece of a long line (703); the next GetLine reports the close alone. The
// close is in the socket before the first GetLine reads (it comes in the
// same read as the rest), or comes only once that GetLine has returned.
TEST(IPPortPeer, GetLineReturnsTheLineCutByTheClose) {
  for (const bool tls : {false, true}) {
    for (const bool later : {false, true}) {
      SCOPED_TRACE(std::string(tls ? "TLS" : "plain") + (later ? ", close later" : ", close in the same read"));
      PeerProcess peer;
      REQUIRE_OR_SKIP(StartClosingPeer(peer, "one\\r\\ntwo", tls, later ? "--after-line" : ""),
                      "python3 or the test PKI is missing");
      Client c;
      ConnectTo(c, peer.port(), tls);
      if (HasFatalFailure()) return;
      ASSERT_EQ(0, HostSetInt(c.p(), 20, 1));  // lines wait for GetLine
      ASSERT_EQ(0, HostSendLine(c.p(), "go"));
      if (!later) {
        ASSERT_TRUE(WaitForSocketState(c, TCP_CLOSE_WAIT));
      }
      const char* line = nullptr;
      ASSERT_EQ(0, HostGetLine(c.p(), &line)) << Tornell_IPPort_GetLastError(c.p());
      EXPECT_STREQ("one", line);
      if (later) {
        ASSERT_EQ(0, HostSendLine(c.p(), "bye"));
      }
      EXPECT_EQ(301, HostGetLine(c.p(), &line));
      EXPECT_STREQ("two", line);
      EXPECT_STREQ("Disconnected.", Tornell_IPPort_GetLastError(c.p()));
      EXPECT_EQ(301, HostGetLine(c.p(), &line));
      EXPECT_STREQ("", line);
      EXPECT_STREQ("Disconnected.", Tornell_IPPort_GetLastError(c.p()));
      EXPECT_EQ(0, HostGetInt(c.p(), 3));
      EXPECT_EQ(1, HostCount(c.host.get(), 4));
    }
  }
}

// What came before the close short of a record or a line end reaches DataIn
// (EOL 0) before Disconnected; nothing received is dropped.
TEST(IPPortPeer, LastBytesBeforeTheCloseReachDataIn) {
  struct Case {
    int recordLength;
    const char* eol;
    const char* reply;
    std::vector<std::pair<std::string, int>> pieces;  // DataIn text and EOL
  };
  const Case cases[] = {
      {5, "", "0123456789abc", {{"01234", 0}, {"56789", 0}, {"abc", 0}}},
      {0, "\n", "one\\ntwo", {{"one", 1}, {"two", 0}}},
  };
  for (const Case& k : cases) {
    for (const bool tls : {false, true}) {
      SCOPED_TRACE(std::string(k.reply) + (tls ? " TLS" : " plain"));
      PeerProcess peer;
      REQUIRE_OR_SKIP(StartClosingPeer(peer, k.reply, tls), "python3 or the test PKI is missing");
      Client c;
      ASSERT_EQ(0, HostSetInt(c.p(), 17, k.recordLength));
      ASSERT_EQ(0, Tornell_IPPort_Set(c.p(), 5, 0, k.eol, static_cast<int>(std::strlen(k.eol))));
      ConnectTo(c, peer.port(), tls);
      if (HasFatalFailure()) return;
      ASSERT_EQ(0, HostSendLine(c.p(), "go"));
      ASSERT_TRUE(c.PumpUntil([&] { return HostCount(c.host.get(), 4) == 1; }, 30000));
      std::vector<std::pair<std::string, int>> got;
      int lastData = -1;
      for (int i = 0; i < c.host->count; ++i) {
        const HostEvent& e = c.host->events[i];
        if (e.id != 3) continue;
        got.emplace_back(std::string(e.text, static_cast<size_t>(e.length)), static_cast<int>(e.ints[1]));
        lastData = i;
      }
      EXPECT_EQ(k.pieces, got);
      EXPECT_LT(lastData, HostFind(c.host.get(), 4));
    }
  }
}

// A host that ends the connection inside the first DataIn of a TLS answer:
// the peer's close_notify, and what else that read brought, comes after it
// from the read's block. The end is reported once, and the next connection
// reads its answer whole.
namespace {

struct ClosingHost {
  Host host;
  void* port = nullptr;
  bool closeInDataIn = true;
};

int CloseInFirstDataIn(void* context, int id, int argc, void** argv, int* lengths) {
  auto* h = static_cast<ClosingHost*>(context);
  const int status = HostCallback(&h->host, id, argc, argv, lengths);
  if (id == TORNELL_IPPORT_EVENT_DATA_IN && h->closeInDataIn) {
    h->closeInDataIn = false;
    static_cast<void>(HostDo(h->port, TORNELL_IPPORT_METHOD_DISCONNECT));
  }
  return status;
}

}  // namespace

TEST(IPPortPeer, DisconnectInsideDataInOverTls) {
  const std::string reply = "one\ntwo\nthree\n";
  PeerProcess peer;
  REQUIRE_OR_SKIP(StartClosingPeer(peer, reply, true), "python3 or the test PKI is missing");
  auto h = std::make_unique<ClosingHost>();
  HostInit(&h->host);
  h->host.accept = 1;
  Port port(Tornell_IPPort_Create(CloseInFirstDataIn, h.get()));
  h->port = port.get();
  const char* answer = nullptr;
  ASSERT_EQ(0, HostSetInt(port.get(), 29, 0));
  ASSERT_EQ(0, HostConfig(port.get(), "SSLEnabledProtocols=0x3FC0", &answer));
  const auto pumpUntilEnds = [&](int ends) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (HostCount(&h->host, TORNELL_IPPORT_EVENT_DISCONNECTED) < ends) {
      if (std::chrono::steady_clock::now() >= deadline) return false;
      HostDo(port.get(), TORNELL_IPPORT_METHOD_DO_EVENTS);
    }
    return true;
  };
  for (int round = 1; round <= 2; ++round) {
    SCOPED_TRACE("connection " + std::to_string(round));
    ASSERT_EQ(0, HostConnect(port.get(), "127.0.0.1", peer.port())) << Tornell_IPPort_GetLastError(port.get());
    ASSERT_EQ(0, HostSendLine(port.get(), "go"));
    ASSERT_TRUE(pumpUntilEnds(round));
    EXPECT_EQ(round, HostCount(&h->host, TORNELL_IPPORT_EVENT_DISCONNECTED));
  }
  // The first answer was cut by the host after its first piece; the second came whole.
  const std::string received(h->host.received, static_cast<size_t>(h->host.receivedLength));
  ASSERT_GT(received.size(), reply.size());
  EXPECT_EQ(reply, received.substr(received.size() - reply.size()));
  EXPECT_EQ(0u, reply.rfind(received.substr(0, received.size() - reply.size()), 0));
}

// What the host does inside the DataIn of a line held back until then
// (every line and the peer's close are in the socket first) holds as it
// does inside a read: a Disconnect there ends the connection once the
// handler returns, and a ReceiveEnabled 1 there lets the next line go on.
// The lines are let go by GetLine, which still answers the line whose
// DataIn acted and then takes the next in order, or by the host's own
// ReceiveEnabled 1 after it held them. Each line reaches DataIn once, in
// order, Disconnected comes once and nothing follows it. Over TLS a
// Disconnect let the rest of the held lines go on after Disconnected.
namespace {

struct ActingHost {
  Host host;
  void* port = nullptr;
  bool disconnect = false;
  int holdAt = 0;  // the DataIn (counted from 1) whose handler sets ReceiveEnabled 0
  int actAt = 0;   // the one whose handler acts
  int dataIns = 0;
  int afterDisconnected = 0;
};

int ActInDataIn(void* context, int id, int argc, void** argv, int* lengths) {
  auto* h = static_cast<ActingHost*>(context);
  if (HostCount(&h->host, TORNELL_IPPORT_EVENT_DISCONNECTED) > 0) ++h->afterDisconnected;
  const int status = HostCallback(&h->host, id, argc, argv, lengths);
  if (id != TORNELL_IPPORT_EVENT_DATA_IN) return status;
  ++h->dataIns;
  if (h->dataIns == h->holdAt) static_cast<void>(HostSetInt(h->port, TORNELL_IPPORT_PROP_RECEIVE_ENABLED, 0));
  if (h->dataIns == h->actAt) {
    static_cast<void>(h->disconnect ? HostDo(h->port, TORNELL_IPPORT_METHOD_DISCONNECT)
                                    : HostSetInt(h->port, TORNELL_IPPORT_PROP_RECEIVE_ENABLED, 1));
  }
  return status;
}

}  // namespace

TEST(IPPortPeer, ACallInsideTheDataInOfAHeldLineActsAsInARead) {
  for (const bool tls : {false, true}) {
    for (const bool getLine : {true, false}) {
      for (const bool disconnect : {true, false}) {
        if (!getLine && !disconnect) continue;  // the host's own 1 is what lets them go there
        SCOPED_TRACE(std::string(tls ? "TLS" : "plain") + (getLine ? ", GetLine" : ", the host's ReceiveEnabled") +
                     (disconnect ? ", Disconnect" : ", ReceiveEnabled 1"));
        PeerProcess peer;
        REQUIRE_OR_SKIP(StartClosingPeer(peer, "l0\\r\\nl1\\r\\nl2\\r\\nl3\\r\\nl4\\r\\n", tls),
                        "python3 or the test PKI is missing");
        auto h = std::make_unique<ActingHost>();
        HostInit(&h->host);
        h->host.accept = 1;
        h->disconnect = disconnect;
        h->holdAt = getLine ? 0 : 1;
        h->actAt = 2;
        Client c;
        c.port.reset(Tornell_IPPort_Create(ActInDataIn, h.get()));
        h->port = c.p();
        ConnectTo(c, peer.port(), tls);
        if (HasFatalFailure()) return;
        if (getLine) {
          ASSERT_EQ(0, HostSetInt(c.p(), TORNELL_IPPORT_PROP_SINGLE_LINE_MODE, 1));
        } else {
          ASSERT_EQ(0, Tornell_IPPort_Set(c.p(), TORNELL_IPPORT_PROP_EOL, 0, "\r\n", 2));
        }
        ASSERT_EQ(0, HostSendLine(c.p(), "go"));
        ASSERT_TRUE(WaitForSocketState(c, TCP_CLOSE_WAIT));
        if (getLine) {
          std::vector<std::string> lines;
          const char* line = nullptr;
          int code = 0;
          for (int i = 0; i < 8 && (code = HostGetLine(c.p(), &line)) == 0; ++i) {
            lines.emplace_back(line);
            // The close is done once the handler that asked for it returned.
            if (disconnect && i == 1) {
              EXPECT_EQ(1, HostCount(&h->host, TORNELL_IPPORT_EVENT_DISCONNECTED));
              EXPECT_EQ(0, HostGetInt(c.p(), TORNELL_IPPORT_PROP_CONNECTED));
            }
          }
          EXPECT_EQ(301, code);
          EXPECT_STREQ("Disconnected.", Tornell_IPPort_GetLastError(c.p()));
          EXPECT_STREQ("", line);
          // In order from the first; the host's own close may leave the rest unread.
          ASSERT_GE(lines.size(), 2u);
          if (!disconnect) {
            EXPECT_EQ(5u, lines.size());
          }
          for (size_t i = 0; i < lines.size(); ++i) EXPECT_EQ("l" + std::to_string(i), lines[i]);
        } else {
          ASSERT_TRUE(c.PumpUntil([&] { return h->dataIns == 1; }));
          ASSERT_EQ(0, HostSetInt(c.p(), TORNELL_IPPORT_PROP_RECEIVE_ENABLED, 1));
          ASSERT_TRUE(c.PumpUntil([&] { return HostCount(&h->host, TORNELL_IPPORT_EVENT_DISCONNECTED) > 0; }));
          for (int i = 0; i < 20; ++i) HostDo(c.p(), TORNELL_IPPORT_METHOD_DO_EVENTS);
        }
        const std::string received(h->host.received, static_cast<size_t>(h->host.receivedLength));
        EXPECT_EQ(disconnect ? "l0l1" : "l0l1l2l3l4", received);
        EXPECT_EQ(1, HostCount(&h->host, TORNELL_IPPORT_EVENT_DISCONNECTED));
        EXPECT_EQ(0, h->afterDisconnected);
      }
    }
  }
}

// Records that a shorter RecordLength cuts at once from what waited for a
// longer one go on as a read hands them on: a Disconnect inside the first
// one's DataIn is done once that handler returns, and the others never
// come (they came after Disconnected).
TEST(IPPortPeer, ADisconnectInsideRecordsCutByANewLengthEndsThem) {
  PeerProcess echo;
  REQUIRE_OR_SKIP(StartEcho(echo), "socat is not installed");
  auto h = std::make_unique<ActingHost>();
  HostInit(&h->host);
  h->disconnect = true;
  h->actAt = 1;
  Client c;
  c.port.reset(Tornell_IPPort_Create(ActInDataIn, h.get()));
  h->port = c.p();
  ASSERT_EQ(0, HostSetInt(c.p(), TORNELL_IPPORT_PROP_RECORD_LENGTH, 100));
  ASSERT_EQ(0, HostConnect(c.p(), "127.0.0.1", echo.port()));
  ASSERT_EQ(0, HostSend(c.p(), "0123456789abcdefghij", 20));
  // The echo is in the socket, then read into the record that waits.
  const int fd = testsupport::SocketOf(c.p());
  int unread = 0;
  ASSERT_TRUE(testsupport::WaitUntil([&] { return ioctl(fd, FIONREAD, &unread) == 0 && unread == 20; }, 30000));
  ASSERT_TRUE(c.PumpUntil([&] { return ioctl(fd, FIONREAD, &unread) == 0 && unread == 0; }));
  ASSERT_EQ(0, h->dataIns);
  ASSERT_EQ(0, HostSetInt(c.p(), TORNELL_IPPORT_PROP_RECORD_LENGTH, 5));
  EXPECT_EQ(1, HostCount(&h->host, TORNELL_IPPORT_EVENT_DISCONNECTED));
  for (int i = 0; i < 5; ++i) HostDo(c.p(), TORNELL_IPPORT_METHOD_DO_EVENTS);
  EXPECT_EQ("01234", std::string(h->host.received, static_cast<size_t>(h->host.receivedLength)));
  EXPECT_EQ(1, HostCount(&h->host, TORNELL_IPPORT_EVENT_DISCONNECTED));
  EXPECT_EQ(0, h->afterDisconnected);
}

// A SendFile (or a large Send) to a peer that closes or resets the
// connection ends with 107 "Connection closed." or 104 "Connection reset by
// peer.", never with the system's code or text. The peer answers the
// file's first line and closes, the rest of the file unread (whichever the
// write then meets: its reset, or its close read first); or resets once a
// line came, and both calls made then meet the reset (104), then a socket
// it closed (107); or closes once a line came, and its close waits unread
// (input held) when the call begins: the reset our bytes draw comes after
// that close, and the send met a broken pipe, which was answered 32.
TEST(IPPortPeer, SendFileToAPeerThatCloses) {
  TempDir dir;
  const std::string in = dir.Path("in");
  const std::string file = "go\n" + std::string(8 << 20, 'x');
  { std::ofstream(in, std::ios::binary) << file; }
  enum class End { kAfterItsAnswer, kResetBeforeTheCalls, kClosedBeforeTheCalls };
  struct Row {
    const char* name;
    End end;
    const char* flags;
    std::vector<int> codes;  // of the calls in turn; empty: 104 or 107
  };
  const Row rows[] = {
      {"closes after its answer", End::kAfterItsAnswer, "", {}},
      {"reset before the calls", End::kResetBeforeTheCalls, "--reset", {104, 107}},
      {"closed before the calls, its close unread", End::kClosedBeforeTheCalls, "--drop", {107, 107}},
  };
  for (const Row& row : rows) {
    for (const bool tls : {false, true}) {
      for (const bool sendFile : {true, false}) {
        if (!sendFile && row.end == End::kAfterItsAnswer) continue;  // SendFile's own line
        SCOPED_TRACE(std::string(row.name) + (tls ? ", TLS" : ", plain") + (sendFile ? ", SendFile" : ", Send"));
        PeerProcess peer;
        REQUIRE_OR_SKIP(StartClosingPeer(peer, "bye", tls, row.flags), "python3 or the test PKI is missing");
        Client c;
        ConnectTo(c, peer.port(), tls);
        if (HasFatalFailure()) return;
        if (row.end == End::kClosedBeforeTheCalls) {
          ASSERT_EQ(0, HostSetInt(c.p(), TORNELL_IPPORT_PROP_RECEIVE_ENABLED, 0));
        }
        if (row.end != End::kAfterItsAnswer) {
          ASSERT_EQ(0, HostSendLine(c.p(), "go"));
          ASSERT_TRUE(WaitForSocketState(c, row.end == End::kResetBeforeTheCalls ? TCP_CLOSE : TCP_CLOSE_WAIT));
        }
        for (size_t call = 0; call < std::max<size_t>(row.codes.size(), 1); ++call) {
          const int status =
              sendFile ? HostSendFile(c.p(), in.c_str()) : HostSend(c.p(), file.data(), static_cast<int>(file.size()));
          const std::string text = Tornell_IPPort_GetLastError(c.p());
          if (row.codes.empty()) {
            EXPECT_TRUE(status == 104 || status == 107) << status << " " << text;
          } else {
            EXPECT_EQ(row.codes[call], status) << text;
          }
          EXPECT_EQ(status == 104 ? "Connection reset by peer." : "Connection closed.", text) << status;
        }
      }
    }
  }
}

// A Disconnect right after a large Send or SendFile costs the peer nothing
// of the upload. The peer reads slowly through a small buffer, so most of
// the upload still waits in our system when we close, and meanwhile it has
// sent 64 KB we never read (TLS 1.3 adds its session tickets): the close
// hands on what one read brings, as ever, and drops the rest unread, so the
// socket ends with a FIN after every byte sent. Before, those unread bytes
// made the close a reset, and the peer's system dropped the upload it had
// not read yet. TLS 1.3, TLS 1.2 and plain.
TEST(IPPortPeer, ADisconnectAfterALargeUploadLosesNothingOfIt) {
  const TestPki& pki = TestPki::Get();
  REQUIRE_OR_SKIP(pki.ok && ::access(testsupport::kPython, X_OK) == 0, "python3 or the test PKI is missing");
  constexpr int kBanner = 65536;
  TempDir dir;
  std::string content(138469, '\0');
  for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
  const std::string in = dir.Path("in");
  { std::ofstream(in, std::ios::binary) << content; }
  for (const char* version : {"1.3", "1.2", "plain"}) {
    const bool tls = std::string(version) != "plain";
    const std::string out = dir.Path(std::string("got-") + version);
    const std::string log = dir.Path(std::string("peer-") + version + ".log");
    std::vector<std::string> argv = {testsupport::kPython,
                                     (testsupport::SourceDir() / "tests/netlib/net/ipport/slow_reader_peer.py").string(),
                                     "{port}", version, out, std::to_string(kBanner)};
    if (tls) {
      argv.push_back(pki.Path("chain.crt"));
      argv.push_back(pki.Path("srv.key"));
    }
    PeerProcess peer;
    ASSERT_TRUE(peer.Start(argv, 0, log));
    int served = 0;
    for (const bool file : {false, true}) {
      SCOPED_TRACE(std::string(version) + (file ? ", SendFile" : ", Send"));
      Client c;
      const char* answer = nullptr;
      if (tls) {
        ASSERT_EQ(0, HostSetInt(c.p(), 29, 0));
        ASSERT_EQ(0, HostConfig(c.p(), "SSLSecurityFlags=0x10", &answer));
        ASSERT_EQ(0, HostConfig(c.p(), "SSLEnabledProtocols=0x3FC0", &answer));
      }
      // The whole upload fits our system's buffer: no wait step reads while it goes.
      ASSERT_EQ(0, HostConfig(c.p(), "OutBufferSize=1048576", &answer));
      ASSERT_EQ(0, HostConnect(c.p(), "127.0.0.1", peer.port())) << Tornell_IPPort_GetLastError(c.p());
      if (file) {
        ASSERT_EQ(0, HostSendFile(c.p(), in.c_str())) << Tornell_IPPort_GetLastError(c.p());
      } else {
        ASSERT_EQ(0, HostSend(c.p(), content.data(), static_cast<int>(content.size())))
            << Tornell_IPPort_GetLastError(c.p());
      }
      // The peer's bytes wait, unread, in our socket.
      const int fd = testsupport::SocketOf(c.p());
      ASSERT_TRUE(testsupport::WaitUntil(
          [&] {
            int unread = 0;
            return ioctl(fd, FIONREAD, &unread) == 0 && unread >= kBanner;
          },
          10000));
      ASSERT_EQ(0, HostDo(c.p(), 4));
      ++served;
      const std::string ended = "ended " + std::to_string(served) + " ";
      ASSERT_TRUE(testsupport::WaitUntil([&] { return Slurp(log).find(ended) != std::string::npos; }, 20000))
          << Slurp(log);
      EXPECT_NE(Slurp(log).find(ended + std::to_string(content.size()) + " end"), std::string::npos) << Slurp(log);
      EXPECT_TRUE(Slurp(out + "." + std::to_string(served)) == content);
    }
  }
}

// A TLS peer that ends the connection without its close_notify (it closes
// it, or resets it, once a line came) ends it for the component as
// well: after Disconnected the Connected property reads 0, GetLine answers
// 301 "Disconnected.", and the next Connect makes a connection of its own,
// with its own Connected 0. Before, the engine stayed established with no
// socket: Connected read 1, GetLine waited out its Timeout, and the next
// Connect answered 0 at once, with no event and no connection. TLS 1.2 and
// 1.3.
TEST(IPPortPeer, ATlsPeerThatLeavesWithoutCloseNotifyEndsTheConnection) {
  for (const char* flags : {"--drop", "--reset"}) {
    for (const char* protocols : {"0xC00", "0x3000"}) {
      SCOPED_TRACE(std::string(flags) + ", SSLEnabledProtocols " + protocols);
      PeerProcess peer;
      REQUIRE_OR_SKIP(StartClosingPeer(peer, "", true, flags), "python3 or the test PKI is missing");
      Client c;
      c.host->accept = 1;
      const char* answer = nullptr;
      ASSERT_EQ(0, HostSetInt(c.p(), 29, 0));
      ASSERT_EQ(0, HostConfig(c.p(), (std::string("SSLEnabledProtocols=") + protocols).c_str(), &answer));
      // What GetLine waited out before: a few seconds.
      ASSERT_EQ(0, HostSetInt(c.p(), 30, 5));
      for (int round = 1; round <= 2; ++round) {
        ASSERT_EQ(0, HostConnect(c.p(), "127.0.0.1", peer.port())) << Tornell_IPPort_GetLastError(c.p());
        EXPECT_EQ(round, HostCount(c.host.get(), TORNELL_IPPORT_EVENT_CONNECTED)) << "the Connect made no connection";
        if (HostCount(c.host.get(), TORNELL_IPPORT_EVENT_CONNECTED) != round) break;
        ASSERT_EQ(0, HostSendLine(c.p(), "go")) << Tornell_IPPort_GetLastError(c.p());
        ASSERT_TRUE(c.PumpUntil([&] { return HostCount(c.host.get(), TORNELL_IPPORT_EVENT_DISCONNECTED) == round; },
                                20000));
        EXPECT_EQ(0, HostGetInt(c.p(), 3));
        const char* line = nullptr;
        EXPECT_EQ(301, HostGetLine(c.p(), &line));
        EXPECT_STREQ("Disconnected.", Tornell_IPPort_GetLastError(c.p()));
      }
      for (int i = 0; i < c.host->count; ++i) {
        if (c.host->events[i].id == TORNELL_IPPORT_EVENT_CONNECTED) {
          EXPECT_EQ(0, c.host->events[i].ints[0]) << c.host->events[i].text;
        }
      }
    }
  }
}

namespace {

// How a handler reads a reply of lines and counted bytes (a redis bulk
// string, "$N" and N bytes and CR LF): which settings it changes inside
// DataIn, and in which order.
enum class Switch {
  kClearEolThenRecord,  // line -> record: EOL "", RecordLength N+2; back: RecordLength 0, EOL CR LF
  kRecordKeepingEol,    // RecordLength N+2 with EOL still CR LF; back: RecordLength 0
  kEolFirstOnTheWayBack,  // as the first, back: EOL CR LF, then RecordLength 0
  kNewEolAfterA,        // EOL "\n"; after the line "a", EOL ";"
  kLinesAgainFromOutside,  // RecordLength 10; after the first record the host sets 0 between wait steps
};

struct SwitchingReader {
  void* port = nullptr;
  Switch how = Switch::kClearEolThenRecord;
  std::vector<std::pair<std::string, int>> pieces;  // DataIn text and EOL
  bool inRecord = false;
  int depth = 0;
  int nested = 0;  // DataIn raised while a handler was still running
  int disconnected = 0;

  void SetEol(const char* eol) const {
    EXPECT_EQ(0, Tornell_IPPort_Set(port, 5, 0, eol, static_cast<int>(std::strlen(eol))));
  }
  void SetRecordLength(long n) const {
    EXPECT_EQ(0, Tornell_IPPort_Set(port, 17, 0, reinterpret_cast<void*>(static_cast<intptr_t>(n)), 0));
  }
  void OnData(const std::string& piece, int eol) {
    if (depth != 0) ++nested;
    ++depth;
    pieces.emplace_back(piece, eol);
    if (how == Switch::kNewEolAfterA) {
      if (piece == "a") SetEol(";");
    } else if (inRecord) {
      inRecord = false;
      if (how == Switch::kEolFirstOnTheWayBack) SetEol("\r\n");
      SetRecordLength(0);
      if (how == Switch::kClearEolThenRecord) SetEol("\r\n");
    } else if (!piece.empty() && piece[0] == '$' && eol == 1) {
      const long n = std::strtol(piece.c_str() + 1, nullptr, 10);
      if (n >= 0) {
        inRecord = true;
        if (how != Switch::kRecordKeepingEol) SetEol("");
        SetRecordLength(n + 2);
      }
    }
    --depth;
  }
};

int SwitchingCallback(void* context, int id, int, void** argv, int* lengths) {
  auto* reader = static_cast<SwitchingReader*>(context);
  if (id == 3) {
    reader->OnData(std::string(static_cast<const char*>(argv[0]), static_cast<size_t>(lengths[0])),
                   static_cast<int>(reinterpret_cast<intptr_t>(argv[1])));
  }
  if (id == 4) ++reader->disconnected;
  if (id == 7) argv[4] = reinterpret_cast<void*>(static_cast<intptr_t>(1));  // the test server's certificate
  return 0;
}

}  // namespace

// A handler that switches between lines and records inside DataIn gets
// every byte once and in order: a record leaves the buffer before it is
// handed on, a record counts raw bytes whatever EOL holds, bytes held when
// EOL changes are split under the new one, and a setting changed inside
// DataIn raises no DataIn of its own. The server writes its reply at once
// or a byte at a time, plain and over TLS; then it closes. Bytes put back
// by a length set outside DataIn come in the next wait steps, though the
// server, still open, sends nothing more.
TEST(IPPortPeer, ModeSwitchesInsideDataIn) {
  using Pieces = std::vector<std::pair<std::string, int>>;
  struct Case {
    const char* name;
    Switch how;
    const char* reply;  // escapes for the peer: \r \n \0
    Pieces pieces;
  };
  const std::string nulValue("ab\r\ncd\0efg\r\n", 12);
  const Case cases[] = {
      {"line, record, line", Switch::kClearEolThenRecord, "$5\\r\\nab\\r\\nc\\r\\n+PONG\\r\\n",
       {{"$5", 1}, {"ab\r\nc\r\n", 0}, {"+PONG", 1}}},
      {"records back to back", Switch::kClearEolThenRecord, "$3\\r\\nabc\\r\\n$0\\r\\n\\r\\n:1\\r\\n",
       {{"$3", 1}, {"abc\r\n", 0}, {"$0", 1}, {"\r\n", 0}, {":1", 1}}},
      {"record set while EOL is set", Switch::kRecordKeepingEol, "$10\\r\\nab\\r\\ncd\\0efg\\r\\n+PONG\\r\\n",
       {{"$10", 1}, {nulValue, 0}, {"+PONG", 1}}},
      {"EOL set before the record ends", Switch::kEolFirstOnTheWayBack, "$4\\r\\n\\r\\n\\r\\n\\r\\n+OK\\r\\n",
       {{"$4", 1}, {"\r\n\r\n\r\n", 0}, {"+OK", 1}}},
      {"EOL changed with bytes held", Switch::kNewEolAfterA, "a\\nb;c;\\nd;e",
       {{"a", 1}, {"b", 1}, {"c", 1}, {"\nd", 1}, {"e", 0}}},
      {"lines again from outside DataIn", Switch::kLinesAgainFromOutside, "0123456789ab\\r\\ncd\\r\\n",
       {{"0123456789", 0}, {"ab", 1}, {"cd", 1}}},
  };
  for (const Case& k : cases) {
    for (const bool tls : {false, true}) {
      for (const bool bytewise : {false, true}) {
        SCOPED_TRACE(std::string(k.name) + (tls ? ", TLS" : ", plain") + (bytewise ? ", byte by byte" : ", at once"));
        const bool outside = k.how == Switch::kLinesAgainFromOutside;
        // --after-line: open until we close.
        const std::string flags = std::string(bytewise ? "--bytewise " : "") + (outside ? "--after-line" : "");
        PeerProcess peer;
        REQUIRE_OR_SKIP(StartClosingPeer(peer, k.reply, tls, flags), "python3 or the test PKI is missing");
        SwitchingReader reader;
        reader.how = k.how;
        Port port(Tornell_IPPort_Create(SwitchingCallback, &reader));
        reader.port = port.get();
        reader.SetEol(k.how == Switch::kNewEolAfterA ? "\n" : "\r\n");
        if (outside) reader.SetRecordLength(10);
        const char* answer = nullptr;
        if (tls) {
          ASSERT_EQ(0, HostSetInt(port.get(), 29, 0));
          ASSERT_EQ(0, HostConfig(port.get(), "SSLEnabledProtocols=0x3FC0", &answer));
        }
        ASSERT_EQ(0, HostConnect(port.get(), "127.0.0.1", peer.port())) << Tornell_IPPort_GetLastError(port.get());
        ASSERT_EQ(0, HostSendLine(port.get(), "go"));
        bool linesAgain = false;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (reader.disconnected == 0 && (!outside || reader.pieces.size() < k.pieces.size()) &&
               std::chrono::steady_clock::now() < deadline) {
          HostDo(port.get(), 5);
          if (outside && reader.pieces.size() == 1 && !linesAgain) {
            linesAgain = true;
            reader.SetRecordLength(0);
          }
        }
        ASSERT_EQ(outside ? 0 : 1, reader.disconnected);
        EXPECT_EQ(k.pieces, reader.pieces);
        EXPECT_EQ(0, reader.nested);
      }
    }
  }
}

// Over TLS (1.2 and 1.3) the transcript and the debug log hold the lines as
// they went into the engine and came out of it.
TEST(IPPortPeer, TranscriptAndDebugLogOverTls) {
  for (const char* version : {"-tls1_2", "-tls1_3"}) {
    SCOPED_TRACE(version);
    PeerProcess server;
    REQUIRE_OR_SKIP(testsupport::StartOpensslServer(server, {"-rev", version}), "openssl is not installed");
    TempDir dir;
    const std::string log = dir.Path("debug.log");
    Client c;
    const char* answer = nullptr;
    ASSERT_EQ(0, HostConfig(c.p(), "RecordToString=on", &answer));
    ASSERT_EQ(0, HostConfig(c.p(), ("LogDebugFile=" + log).c_str(), &answer));
    ASSERT_EQ(0, HostSetInt(c.p(), 29, 0));
    ASSERT_EQ(0, HostConfig(c.p(), "SSLSecurityFlags=0x10", &answer));
    ASSERT_EQ(0, HostConfig(c.p(), "SSLEnabledProtocols=0x3FC0", &answer));
    ASSERT_EQ(0, HostConnect(c.p(), "127.0.0.1", server.port())) << Tornell_IPPort_GetLastError(c.p());
    const char* line = nullptr;
    ASSERT_EQ(0, HostSendLine(c.p(), "recorded"));
    ASSERT_EQ(0, HostGetLine(c.p(), &line)) << Tornell_IPPort_GetLastError(c.p());
    EXPECT_STREQ("dedrocer", line);
    ASSERT_EQ(0, HostConfig(c.p(), "RecordToString", &answer));
    const std::string transcript = answer;
    EXPECT_NE(transcript.find("expect -exact \"recorded\\015\n\""), std::string::npos) << transcript;
    EXPECT_NE(transcript.find("send -nonewline \"dedrocer"), std::string::npos) << transcript;
    const std::string written = testsupport::ReadFileText(log);
    EXPECT_NE(written.find("------SEND------(10 bytes)\r\nrecorded\r\n"), std::string::npos) << written;
    EXPECT_NE(written.find("------RECEIVE------("), std::string::npos) << written;
    EXPECT_NE(written.find("dedrocer"), std::string::npos) << written;
    ASSERT_EQ(0, HostDo(c.p(), 4));
  }
}

namespace {

// A peer that answers "STARTTLS" with "220 Ready to start TLS" and then speaks
// TLS on the same socket, echoing one line; `flags` as starttls_peer.py has them.
bool StartStartTlsPeer(PeerProcess& peer, const std::string& flags = "") {
  if (::access(kPython, X_OK) != 0) return false;
  const TestPki& pki = TestPki::Get();
  if (!pki.ok) return false;
  std::vector<std::string> argv = {kPython,
                                   (testsupport::SourceDir() / "tests/netlib/net/ipport/starttls_peer.py").string(),
                                   "{port}", pki.Path("srv.crt"), pki.Path("srv.key")};
  std::istringstream each(flags);
  for (std::string flag; each >> flag;) argv.push_back(flag);
  return peer.Start(argv);
}

constexpr char kReadyLine[] = "220 Ready to start TLS";

// An SMTP-like host: DataIn of the 220 line calls StartSSL itself.
struct StartTlsHost {
  Host host{};
  void* port = nullptr;
  int started = -1;  // StartSSL's result, -1 before the call
  std::string startError;
  int depth = 0;
  int nested = 0;  // DataIn raised while a DataIn handler still ran
  // Interrupt, once, from the handler of the SSLStatus event with this text.
  const char* interruptAt = nullptr;
};

int StartTlsCallback(void* context, int id, int argc, void** argv, int* lengths) {
  auto* h = static_cast<StartTlsHost*>(context);
  if (id == 3 && h->depth != 0) ++h->nested;
  ++h->depth;
  static_cast<void>(HostCallback(&h->host, id, argc, argv, lengths));
  if (id == 8 && h->interruptAt != nullptr && std::strcmp(static_cast<const char*>(argv[0]), h->interruptAt) == 0) {
    h->interruptAt = nullptr;
    static_cast<void>(HostDo(h->port, 7));
  }
  if (id == 3 && std::string(static_cast<const char*>(argv[0]), static_cast<size_t>(lengths[0])) == kReadyLine) {
    h->started = HostDo(h->port, 14);
    h->startError = Tornell_IPPort_GetLastError(h->port);
  }
  --h->depth;
  return 0;
}

}  // namespace

// STARTTLS with the blocking StartSSL called inside DataIn of the 220 line:
// the handshake reads the server's answer from inside the handler, and the
// bytes that came after the 220 line in the same read go to the handshake,
// never to DataIn: the start of the server's TLS reply completes it, plain
// bytes a man in the middle put there fail it. What the server sends over
// TLS with its last handshake flight waits until the handler has returned.
// Then a line goes over TLS and comes back. TLS 1.2 and 1.3.
TEST(IPPortPeer, StartSslInsideDataIn) {
  struct Case {
    const char* name;
    const char* flags;     // starttls_peer.py's
    bool secure;           // the handshake completes
    const char* greeting;  // the server's first line over TLS, if any
  };
  const Case cases[] = {
      {"220 alone", "", true, nullptr},
      {"220 and the first byte of the TLS reply together", "--early 1", true, nullptr},
      {"220 and the TLS reply's first record header together", "--early 3", true, nullptr},
      {"a greeting with the server's last handshake flight", "--greet 250-welcome\\r\\n", true, "250-welcome"},
      // The server answers nothing more: the bytes alone end the handshake.
      {"220 and injected plain bytes together", "--inject 250-injected\\r\\n --silent", false, nullptr},
  };
  for (const Case& k : cases) {
    for (const char* protocols : {"0xC00", "0x3000"}) {
      SCOPED_TRACE(std::string(k.name) + ", SSLEnabledProtocols " + protocols);
      PeerProcess peer;
      REQUIRE_OR_SKIP(StartStartTlsPeer(peer, k.flags), "python3 or the test PKI is missing");
      auto h = std::make_unique<StartTlsHost>();
      HostInit(&h->host);
      h->host.accept = 1;  // the test PKI's server certificate
      Port port(Tornell_IPPort_Create(StartTlsCallback, h.get()));
      h->port = port.get();
      const char* answer = nullptr;
      ASSERT_EQ(0, HostConfig(port.get(), (std::string("SSLEnabledProtocols=") + protocols).c_str(), &answer));
      ASSERT_EQ(0, HostSetInt(port.get(), 29, 2));
      ASSERT_EQ(0, HostSetInt(port.get(), 30, 10));
      ASSERT_EQ(0, Tornell_IPPort_Set(port.get(), 5, 0, "\r\n", 2));
      ASSERT_EQ(0, HostConnect(port.get(), "127.0.0.1", peer.port())) << Tornell_IPPort_GetLastError(port.get());
      ASSERT_EQ(0, HostSendLine(port.get(), "STARTTLS"));
      // Bounds our own work only: a handshake that never ends stops at Timeout.
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
      while (h->started == -1 && std::chrono::steady_clock::now() < deadline) HostDo(port.get(), 5);
      ASSERT_NE(-1, h->started) << "no 220 line";
      EXPECT_EQ(0, h->nested);
      // The plain part of the dialogue is the 220 line alone.
      EXPECT_EQ(kReadyLine, std::string(h->host.received, static_cast<size_t>(h->host.receivedLength)));
      if (!k.secure) {
        EXPECT_NE(0, h->started);
        EXPECT_EQ(0, HostGetInt(port.get(), 3));
        // The engine read the bytes: the handshake failed on them.
        const int error = HostFind(&h->host, 5);
        ASSERT_NE(-1, error);
        EXPECT_STREQ("Unrecognized SSL packet data received.", h->host.events[error].text);
        continue;
      }
      ASSERT_EQ(0, h->started) << h->startError;
      EXPECT_EQ(1, HostGetInt(port.get(), 3));
      EXPECT_EQ(2, HostCount(&h->host, 1));  // Connected: the socket, then TLS
      const char* line = nullptr;
      if (k.greeting != nullptr) {
        ASSERT_EQ(0, HostGetLine(port.get(), &line)) << Tornell_IPPort_GetLastError(port.get());
        EXPECT_STREQ(k.greeting, line);
      }
      ASSERT_EQ(0, HostSendLine(port.get(), "over TLS")) << Tornell_IPPort_GetLastError(port.get());
      ASSERT_EQ(0, HostGetLine(port.get(), &line)) << Tornell_IPPort_GetLastError(port.get());
      EXPECT_STREQ("over TLS", line);
      EXPECT_EQ(0, h->nested);
      ASSERT_EQ(0, HostDo(port.get(), 4));
    }
  }
}

// A line end that reaches GetLine in two reads is one line end, as it is for
// DataIn: the peer writes each answer's last bytes apart, and with the CR
// and the LF apart it sends the LF only once the client speaks again, so the
// CR has ended the line GetLine returned. That LF makes no empty line of its
// own, and the one owed by the 220 line before STARTTLS does not reach the
// handshake as the start of the server's TLS reply. Split before the LF (the
// one the client cannot wait for), before the CR, inside the text, and not
// at all; STARTTLS first and after other commands.
TEST(IPPortPeer, GetLineTakesALineEndSplitAcrossReadsAsOne) {
  const char* const splits[] = {"--split 1", "--split 2 --gap 0.05", "--split 6 --gap 0.05", "--split 0"};
  for (const char* split : splits) {
    PeerProcess peer;
    REQUIRE_OR_SKIP(StartStartTlsPeer(peer, split), "python3 or the test PKI is missing");
    for (const int commands : {0, 3}) {
      SCOPED_TRACE(std::string(split) + ", STARTTLS after " + std::to_string(commands) + " commands");
      // A row that fails ends alone.
      [&] {
        Client c;
        c.host->accept = 1;  // the test PKI's server certificate
        ASSERT_EQ(0, HostSetInt(c.p(), 29, 2));
        ASSERT_EQ(0, HostSetInt(c.p(), 30, 10));
        ASSERT_EQ(0, HostConnect(c.p(), "127.0.0.1", peer.port())) << Tornell_IPPort_GetLastError(c.p());
        const char* line = nullptr;
        for (int i = 0; i < commands; ++i) {
          const std::string command = "NOOP " + std::to_string(i);
          ASSERT_EQ(0, HostSendLine(c.p(), command.c_str()));
          ASSERT_EQ(0, HostGetLine(c.p(), &line)) << Tornell_IPPort_GetLastError(c.p());
          EXPECT_EQ("250 " + command, line);
        }
        ASSERT_EQ(0, HostSendLine(c.p(), "STARTTLS"));
        ASSERT_EQ(0, HostGetLine(c.p(), &line)) << Tornell_IPPort_GetLastError(c.p());
        EXPECT_STREQ(kReadyLine, line);
        ASSERT_EQ(0, HostDo(c.p(), 14)) << Tornell_IPPort_GetLastError(c.p());
        ASSERT_EQ(0, HostSendLine(c.p(), "over TLS"));
        ASSERT_EQ(0, HostGetLine(c.p(), &line)) << Tornell_IPPort_GetLastError(c.p());
        EXPECT_STREQ("over TLS", line);
        for (int i = 0; i < c.host->count; ++i) {
          EXPECT_FALSE(c.host->events[i].id == 5 && c.host->events[i].ints[0] == 276) << c.host->events[i].text;
        }
        ASSERT_EQ(0, HostDo(c.p(), 4));
      }();
    }
  }
}

// The LF owed by a CR that ended the last line of a connection is no byte of
// the next connection: its first line may be empty. Plain and TLS.
TEST(IPPortPeer, GetLineOwesTheNextConnectionNothing) {
  for (const bool tls : {false, true}) {
    SCOPED_TRACE(tls ? "TLS" : "plain");
    PeerProcess first;
    PeerProcess second;
    REQUIRE_OR_SKIP(StartClosingPeer(first, "one\\r", tls) && StartClosingPeer(second, "\\ntwo\\r\\n", tls),
                    "python3 or the test PKI is missing");
    Client c;
    const char* line = nullptr;
    ConnectTo(c, first.port(), tls);
    if (HasFatalFailure()) return;
    ASSERT_EQ(0, HostSendLine(c.p(), "go"));
    ASSERT_EQ(0, HostGetLine(c.p(), &line)) << Tornell_IPPort_GetLastError(c.p());
    EXPECT_STREQ("one", line);
    EXPECT_EQ(301, HostGetLine(c.p(), &line));
    ConnectTo(c, second.port(), tls);
    if (HasFatalFailure()) return;
    ASSERT_EQ(0, HostSendLine(c.p(), "go"));
    ASSERT_EQ(0, HostGetLine(c.p(), &line)) << Tornell_IPPort_GetLastError(c.p());
    EXPECT_STREQ("", line);
    ASSERT_EQ(0, HostGetLine(c.p(), &line)) << Tornell_IPPort_GetLastError(c.p());
    EXPECT_STREQ("two", line);
  }
}

// After the Reset method, GetLine splits the next connection's answer at its
// line ends as it did the first's: a line at a time, never the whole read.
TEST(IPPortPeer, GetLineAfterTheResetMethodTakesALineAtATime) {
  PeerProcess first;
  PeerProcess second;
  REQUIRE_OR_SKIP(StartClosingPeer(first, "one\\r\\n", false) && StartClosingPeer(second, "x\\r\\ny\\r\\n", false),
                  "python3 is missing");
  Client c;
  const char* line = nullptr;
  ConnectTo(c, first.port(), false);
  if (HasFatalFailure()) return;
  ASSERT_EQ(0, HostSendLine(c.p(), "go"));
  ASSERT_EQ(0, HostGetLine(c.p(), &line)) << Tornell_IPPort_GetLastError(c.p());
  EXPECT_STREQ("one", line);
  ASSERT_EQ(0, HostDo(c.p(), TORNELL_IPPORT_METHOD_RESET)) << Tornell_IPPort_GetLastError(c.p());
  ASSERT_EQ(0, HostSetInt(c.p(), TORNELL_IPPORT_PROP_TIMEOUT, 10));  // the Reset left it 0
  ConnectTo(c, second.port(), false);
  if (HasFatalFailure()) return;
  ASSERT_EQ(0, HostSendLine(c.p(), "go"));
  // Both lines and the close are in the socket before GetLine reads: one
  // read brings them all.
  ASSERT_TRUE(WaitForSocketState(c, TCP_CLOSE_WAIT));
  EXPECT_EQ(0, HostGetLine(c.p(), &line)) << Tornell_IPPort_GetLastError(c.p());
  EXPECT_STREQ("x", line);
  EXPECT_EQ(0, HostGetLine(c.p(), &line)) << Tornell_IPPort_GetLastError(c.p());
  EXPECT_STREQ("y", line);
  EXPECT_EQ(301, HostGetLine(c.p(), &line));
}

// A handshake that fails names its cause, in the answer of the call and in
// the Error event alike, and ends the connection: Disconnected, and the
// socket closed and no longer watched. STARTTLS with StartSSL called inside
// DataIn of the 220 line, and TLS at connect; blocking (Timeout above 0) and
// not (Timeout 0, under the host's own loop). Bytes that are not TLS fail it
// with the engine's text, also when they came in the read of the 220 line; a
// server that refuses the only version offered with its alert; a server that
// hangs up as a lost connection; an end of ours (a time-out, an Interrupt, a
// Disconnect) is ours, not the peer's.
TEST(IPPortPeer, FailedHandshakeNamesItsCause) {
  enum End { kByPeer, kInterruptInWait, kInterrupt, kDisconnect };
  struct Case {
    const char* name;
    const char* flags;  // starttls_peer.py's; null: TLS at connect to a peer that reads and never answers
    const char* protocols;
    bool blocking;
    End end;
    int code;
    const char* text;
  };
  constexpr char kNotTls[] = "Unrecognized SSL packet data received.";
  constexpr char kHandshakeStarted[] = "Socket connection established.";
  constexpr char kInjected[] = "--inject 250-injected\\r\\n --silent";
  constexpr char kRefused[] = "Received fatal alert: PROTOCOL_VERSION";
  const Case cases[] = {
      {"plain bytes with the 220 line", kInjected, "0xC00", true, kByPeer, 276, kNotTls},
      {"plain bytes with the 220 line", kInjected, "0xC00", false, kByPeer, 276, kNotTls},
      {"64 KB of plain bytes", "--plain 65536", "0xC00", true, kByPeer, 276, kNotTls},
      {"64 KB of plain bytes", "--plain 65536", "0xC00", false, kByPeer, 276, kNotTls},
      {"a server that refuses TLS 1.3", "--tls12", "0x3000", true, kByPeer, 286, kRefused},
      {"a server that hangs up", "--hangup", "0xC00", true, kByPeer, 276,
       "Remote host disconnected during SSL negotiation."},
      {"a silent server", "--silent", "0xC00", true, kByPeer, 301, "Timeout."},
      {"a silent server, interrupted in the wait", "--silent", "0xC00", true, kInterruptInWait, 301, "Interrupted."},
      {"a silent server, interrupted", "--silent", "0xC00", false, kInterrupt, 301, "Interrupted."},
      {"a silent server, disconnected", "--silent", "0xC00", false, kDisconnect, 301, "Interrupted."},
      {"TLS at connect, a silent server", nullptr, "0xC00", true, kByPeer, 301, "Timeout."},
      {"TLS at connect, a silent server, interrupted in the wait", nullptr, "0xC00", true, kInterruptInWait, 301,
       "Interrupted."},
      {"TLS at connect, a silent server, interrupted", nullptr, "0xC00", false, kInterrupt, 301, "Interrupted."},
      {"TLS at connect, a silent server, disconnected", nullptr, "0xC00", false, kDisconnect, 301, "Interrupted."},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(std::string(k.name) + (k.blocking ? ", blocking" : ", asynchronous"));
    const bool atConnect = k.flags == nullptr;
    PeerProcess peer;
    REQUIRE_OR_SKIP(atConnect ? StartSink(peer, "/dev/null") : StartStartTlsPeer(peer, k.flags),
                    "python3, socat or the test PKI is missing");
    auto h = std::make_unique<StartTlsHost>();
    HostInit(&h->host);
    h->host.accept = 1;  // the test PKI's server certificate
    h->host.waitAnswer = 20;
    if (k.end == kInterruptInWait) h->interruptAt = kHandshakeStarted;
    Port port(Tornell_IPPort_Create(StartTlsCallback, h.get()));
    h->port = port.get();
    const char* answer = nullptr;
    ASSERT_EQ(0, HostConfig(port.get(), (std::string("SSLEnabledProtocols=") + k.protocols).c_str(), &answer));
    ASSERT_EQ(0, HostSetInt(port.get(), 29, atConnect ? 0 : 2));
    // The silent server's rows end by the time-out: short, as nothing else is awaited.
    ASSERT_EQ(0, HostSetInt(port.get(), 30, k.code == 301 && k.end == kByPeer ? 2 : 10));
    ASSERT_EQ(0, Tornell_IPPort_Set(port.get(), 5, 0, "\r\n", 2));
    const auto pump = [&](const std::function<bool()>& done) {
      // Bounds our own work only: a handshake is long done by then.
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
      while (!done() && std::chrono::steady_clock::now() < deadline) HostDo(port.get(), 5);
      return done();
    };
    int result = -1;
    std::string resultText;
    // The host watches the socket from the start, so that it hears when the watch ends.
    if (!k.blocking) {
      ASSERT_EQ(0, HostDo(port.get(), 2001));
    }
    if (!atConnect) {
      ASSERT_EQ(0, HostConnect(port.get(), "127.0.0.1", peer.port())) << Tornell_IPPort_GetLastError(port.get());
      ASSERT_EQ(0, HostSendLine(port.get(), "STARTTLS"));
      if (!k.blocking) {
        ASSERT_GE(h->host.external[1], 1);
        ASSERT_EQ(0, HostSetInt(port.get(), 30, 0));
      }
      ASSERT_TRUE(pump([&] { return h->started != -1; })) << "no 220 line";
      result = h->started;
      resultText = h->startError;
      EXPECT_EQ(kReadyLine, std::string(h->host.received, static_cast<size_t>(h->host.receivedLength)));
    } else {
      if (!k.blocking) {
        ASSERT_EQ(0, HostSetInt(port.get(), 30, 0));
      }
      result = HostConnect(port.get(), "127.0.0.1", peer.port());
      resultText = Tornell_IPPort_GetLastError(port.get());
    }
    if (k.blocking) {
      EXPECT_EQ(k.code, result) << resultText;
      EXPECT_EQ(k.text, resultText);
    } else {
      ASSERT_EQ(0, result) << resultText;
      if (k.end != kByPeer) {
        // The handshake is under way and the peer stays silent.
        ASSERT_TRUE(pump([&] {
          for (int i = 0; i < h->host.count; ++i) {
            if (h->host.events[i].id == 8 && std::strcmp(h->host.events[i].text, kHandshakeStarted) == 0) return true;
          }
          return false;
        }));
        for (int i = 0; i < 5; ++i) HostDo(port.get(), 5);
        EXPECT_EQ(0, HostCount(&h->host, 4));
        ASSERT_EQ(0, HostDo(port.get(), k.end == kInterrupt ? 7 : 4)) << Tornell_IPPort_GetLastError(port.get());
      }
      EXPECT_TRUE(pump([&] { return HostCount(&h->host, 4) > 0; })) << "no Disconnected";
    }
    EXPECT_EQ(1, HostCount(&h->host, 5));
    EXPECT_EQ(1, HostCount(&h->host, 4));
    const int error = HostFind(&h->host, 5);
    const int disconnected = HostFind(&h->host, 4);
    if (error != -1) {
      EXPECT_EQ(k.code, h->host.events[error].ints[0]);
      EXPECT_STREQ(k.text, h->host.events[error].text);
      EXPECT_LT(error, disconnected);
    }
    EXPECT_EQ(0, HostGetInt(port.get(), 3));
    if (!k.blocking) {
      EXPECT_GE(h->host.external[2], 1) << "the socket is still watched";
    }
    EXPECT_EQ(0, h->nested);
  }
}

// An Interrupt ends the blocking StartSSL it stopped, and no later one: on
// the same component, after a StartSSL interrupted in its wait (from the
// handler of an event of the handshake), a StartSSL to a peer that reads the
// ClientHello and hangs up ends with that close, 276, not with 301
// "Interrupted.". Both in DataIn of the 220 line.
TEST(IPPortPeer, AnInterruptEndsOnlyTheStartSslItStopped) {
  PeerProcess silent, dropping;
  REQUIRE_OR_SKIP(StartStartTlsPeer(silent, "--silent") && StartStartTlsPeer(dropping, "--drop-hello"),
                  "python3 or the test PKI is missing");
  auto h = std::make_unique<StartTlsHost>();
  HostInit(&h->host);
  h->host.accept = 1;
  Port port(Tornell_IPPort_Create(StartTlsCallback, h.get()));
  h->port = port.get();
  ASSERT_EQ(0, HostSetInt(port.get(), 29, 2));
  ASSERT_EQ(0, HostSetInt(port.get(), 30, 10));
  ASSERT_EQ(0, Tornell_IPPort_Set(port.get(), 5, 0, "\r\n", 2));
  struct Step {
    const PeerProcess& peer;
    const char* interruptAt;
    int code;
    const char* text;
  };
  const Step steps[] = {{silent, "Socket connection established.", 301, "Interrupted."},
                        {dropping, nullptr, 276, "Remote host disconnected during SSL negotiation."}};
  for (const Step& step : steps) {
    SCOPED_TRACE(step.code);
    h->started = -1;
    h->interruptAt = step.interruptAt;
    const int errors = HostCount(&h->host, 5);
    ASSERT_EQ(0, HostConnect(port.get(), "127.0.0.1", step.peer.port())) << Tornell_IPPort_GetLastError(port.get());
    ASSERT_EQ(0, HostSendLine(port.get(), "STARTTLS"));
    // Bounds our own work only: the handshake is long over by then.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (h->started == -1 && std::chrono::steady_clock::now() < deadline) HostDo(port.get(), 5);
    ASSERT_NE(-1, h->started) << "no 220 line";
    EXPECT_EQ(step.code, h->started) << h->startError;
    EXPECT_EQ(step.text, h->startError);
    EXPECT_EQ(nullptr, h->interruptAt);
    // The Error event says the same.
    EXPECT_EQ(errors + 1, HostCount(&h->host, 5));
    int last = -1;
    for (int i = 0; i < h->host.count; ++i) last = h->host.events[i].id == 5 ? i : last;
    ASSERT_NE(-1, last);
    EXPECT_EQ(step.code, h->host.events[last].ints[0]);
    EXPECT_STREQ(step.text, h->host.events[last].text);
    EXPECT_EQ(0, HostGetInt(port.get(), 3));
  }
}

// StartSSL with Timeout 0 returns while the handshake runs: a send then is
// refused with 704 and a text that says so (not 107, which reads as a lost
// connection); the second Connected(0), the one of TLS, ends the handshake,
// and the same send then goes over TLS.
TEST(IPPortPeer, SendDuringAnAsynchronousStartSsl) {
  struct Case {
    const char* name;
    std::function<int(void*)> send;
  };
  const Case cases[] = {
      {"SendLine", [](void* port) { return HostSendLine(port, "over TLS"); }},
      {"Send", [](void* port) { return HostSend(port, "over TLS\r\n", 10); }},
      {"DataToSend", [](void* port) { return Tornell_IPPort_Set(port, 4, 0, "over TLS\r\n", 10); }},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    PeerProcess peer;
    REQUIRE_OR_SKIP(StartStartTlsPeer(peer), "python3 or the test PKI is missing");
    Client c;
    c.host->accept = 1;  // the test PKI's server certificate
    ASSERT_EQ(0, HostSetInt(c.p(), 29, 2));
    ASSERT_EQ(0, HostSetInt(c.p(), 30, 0));
    ASSERT_EQ(0, Tornell_IPPort_Set(c.p(), 5, 0, "\r\n", 2));
    ASSERT_EQ(0, HostConnect(c.p(), "127.0.0.1", peer.port())) << Tornell_IPPort_GetLastError(c.p());
    // Bounds our own work: a slow handshake under the sanitizers is long done by then.
    ASSERT_TRUE(c.PumpUntil([&] { return HostCount(c.host.get(), 1) == 1; }, 30000));
    ASSERT_EQ(0, HostSendLine(c.p(), "STARTTLS"));
    ASSERT_TRUE(c.PumpUntil([&] { return c.Received() == kReadyLine; }, 30000)) << c.Received();
    ASSERT_EQ(0, HostDo(c.p(), 14)) << Tornell_IPPort_GetLastError(c.p());
    EXPECT_EQ(704, k.send(c.p()));
    EXPECT_STREQ("The TLS handshake is under way: send after the Connected event that ends it.",
                 Tornell_IPPort_GetLastError(c.p()));
    ASSERT_TRUE(c.PumpUntil([&] { return HostCount(c.host.get(), 1) == 2; }, 30000));
    int second = -1;
    for (int i = 0, seen = 0; i < c.host->count && second == -1; ++i) {
      if (c.host->events[i].id == 1 && ++seen == 2) second = i;
    }
    ASSERT_EQ(0, c.host->events[second].ints[0]) << c.host->events[second].text;
    EXPECT_EQ(1, HostGetInt(c.p(), 3));
    ASSERT_EQ(0, k.send(c.p())) << Tornell_IPPort_GetLastError(c.p());
    ASSERT_TRUE(c.PumpUntil([&] { return c.Received() == std::string(kReadyLine) + "over TLS"; }, 30000))
        << c.Received();
  }
}

// The same against a real SMTP server (aiosmtpd): greeting and EHLO in the
// clear, STARTTLS answered by a GetLine whose DataIn of the 220 line runs
// StartSSL, then EHLO again over TLS and QUIT.
TEST(IPPortPeer, StartSslInsideDataInAgainstAiosmtpd) {
  PeerProcess smtp;
  const TestPki& pki = TestPki::Get();
  REQUIRE_OR_SKIP(pki.ok && ::access(kPython, X_OK) == 0 &&
                      std::filesystem::exists("/usr/lib/python3/dist-packages/aiosmtpd") &&
                      smtp.Start({kPython, "-m", "aiosmtpd", "-n", "-l", "127.0.0.1:{port}", "--tlscert",
                                  pki.Path("srv.crt"), "--tlskey", pki.Path("srv.key")}),
                  "python3-aiosmtpd or the test PKI is missing");
  auto h = std::make_unique<StartTlsHost>();
  HostInit(&h->host);
  h->host.accept = 1;  // the test PKI's server certificate
  Port port(Tornell_IPPort_Create(StartTlsCallback, h.get()));
  h->port = port.get();
  ASSERT_EQ(0, HostSetInt(port.get(), 29, 2));
  ASSERT_EQ(0, HostSetInt(port.get(), 30, 10));
  ASSERT_EQ(0, HostConnect(port.get(), "127.0.0.1", smtp.port())) << Tornell_IPPort_GetLastError(port.get());
  const char* line = nullptr;
  // The reply's last line: its code and a blank.
  const auto reply = [&](const char* code) {
    const std::string last = std::string(code) + " ";
    for (int i = 0; i < 32; ++i) {
      if (HostGetLine(port.get(), &line) != 0) return std::string("failed: ") + Tornell_IPPort_GetLastError(port.get());
      if (std::string(line).rfind(last, 0) == 0) return std::string(line);
    }
    return std::string("no last line");
  };
  EXPECT_EQ(0u, reply("220").find("220 "));
  ASSERT_EQ(0, HostSendLine(port.get(), "EHLO client.test"));
  EXPECT_EQ(0u, reply("250").find("250 "));
  ASSERT_EQ(0, HostSendLine(port.get(), "STARTTLS"));
  EXPECT_EQ(kReadyLine, reply("220"));
  ASSERT_EQ(0, h->started) << h->startError;
  EXPECT_EQ(1, HostGetInt(port.get(), 3));
  ASSERT_EQ(0, HostSendLine(port.get(), "EHLO client.test"));
  EXPECT_EQ(0u, reply("250").find("250 "));
  ASSERT_EQ(0, HostSendLine(port.get(), "QUIT"));
  EXPECT_EQ(0u, reply("221").find("221 "));
  EXPECT_EQ(0, h->nested);
}

namespace {

// A self-signed server certificate for localhost and 127.0.0.1 (P-256),
// made once with the openssl command: no root vouches for it.
struct SelfSignedCertificate {
  static const SelfSignedCertificate& Get() {
    static SelfSignedCertificate made;
    return made;
  }
  std::string Path(const std::string& name) const { return (dir.path() / name).string(); }
  testsupport::ScratchDir dir{"ipport-self-signed"};
  bool ok = false;

 private:
  SelfSignedCertificate() {
    bool done = false;
    static_cast<void>(testsupport::RunCommand(
        "cd '" + dir.path().string() +
            "' && openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout self.key "
            "-out self.crt -days 30 -subj /CN=localhost -addext subjectAltName=DNS:localhost,IP:127.0.0.1 2>&1",
        done));
    ok = done && std::filesystem::exists(Path("self.crt"));
  }
};

// The events from `from` on with this id and first int.
int CountFrom(const Host& host, int from, int id, long code) {
  int n = 0;
  for (int i = from; i < host.count; ++i) n += host.events[i].id == id && host.events[i].ints[0] == code ? 1 : 0;
  return n;
}

int FindFrom(const Host& host, int from, int id) {
  for (int i = from; i < host.count; ++i) {
    if (host.events[i].id == id) return i;
  }
  return -1;
}

}  // namespace

// The certificate check's events, with a self-signed server certificate,
// TLS at connect (openssl s_server) and STARTTLS, blocking and under
// DoEvents (Timeout 0). It raises Error 280
// once, before SSLServerAuthentication, also when that handler accepts the
// certificate: the session then comes up and a line goes there and back
// (a guard: so it was before). Refused, the failure raises that one Error 280
// and no second one for the same failure, and Disconnected carries the
// cause of the close, 280 "Server certificate validation failed.
// Connection aborted.", as a waiting call answers it. The refusal used to
// raise Error 280 twice, and Disconnected carried 0 "OK".
TEST(IPPortPeer, TheCertificateChecksEventsOncePerFailure) {
  const SelfSignedCertificate& self = SelfSignedCertificate::Get();
  constexpr char kRefused[] = "Server certificate validation failed. Connection aborted.";
  for (const bool startTls : {false, true}) {
    for (const bool blocking : {true, false}) {
      for (const int accept : {1, 0}) {
        SCOPED_TRACE(std::string(startTls ? "STARTTLS" : "TLS at connect") +
                     (blocking ? ", blocking" : ", Timeout 0 under DoEvents") + ", accept " + std::to_string(accept));
        PeerProcess peer;
        const std::string script = (testsupport::SourceDir() / "tests/netlib/net/ipport/starttls_peer.py").string();
        REQUIRE_OR_SKIP(self.ok && (startTls ? ::access(testsupport::kPython, X_OK) == 0 &&
                                                   peer.Start({testsupport::kPython, script, "{port}",
                                                               self.Path("self.crt"), self.Path("self.key"), "--echo"})
                                             : peer.Start({"openssl", "s_server", "-accept", "127.0.0.1:{port}", "-cert",
                                                           self.Path("self.crt"), "-key", self.Path("self.key"), "-rev"})),
                        "openssl or python3 is missing");
        Client c;
        c.host->accept = accept;
        ASSERT_EQ(0, HostSetInt(c.p(), 29, startTls ? 2 : 0));
        ASSERT_EQ(0, HostSetInt(c.p(), 30, 10));
        const char* line = nullptr;
        if (startTls) {
          ASSERT_EQ(0, HostConnect(c.p(), "127.0.0.1", peer.port())) << Tornell_IPPort_GetLastError(c.p());
          ASSERT_EQ(0, HostSendLine(c.p(), "STARTTLS"));
          ASSERT_EQ(0, HostGetLine(c.p(), &line)) << Tornell_IPPort_GetLastError(c.p());
          ASSERT_STREQ(kReadyLine, line);
          // Delivery in DataIn again, as GetLine found it.
          ASSERT_EQ(0, HostSetInt(c.p(), 20, 0));
          ASSERT_EQ(0, HostSetInt(c.p(), 1, 1));
        }
        const int from = c.host->count;
        if (!blocking) {
          ASSERT_EQ(0, HostSetInt(c.p(), 30, 0));
        }
        const int answer = startTls ? HostDo(c.p(), 14) : HostConnect(c.p(), "127.0.0.1", peer.port());
        const std::string answerText = Tornell_IPPort_GetLastError(c.p());
        if (blocking) {
          EXPECT_EQ(accept != 0 ? 0 : 280, answer) << answerText;
          if (accept == 0) {
            EXPECT_EQ(kRefused, answerText);
          }
        } else {
          ASSERT_EQ(0, answer) << answerText;
          // Bounds our own work only: a handshake is long done by then.
          EXPECT_TRUE(c.PumpUntil([&] { return FindFrom(*c.host, from, accept != 0 ? 1 : 4) != -1; }, 30000));
        }
        const int error = FindFrom(*c.host, from, 5);
        const int check = FindFrom(*c.host, from, 7);
        EXPECT_EQ(1, CountFrom(*c.host, from, 5, 280));
        EXPECT_EQ(CountFrom(*c.host, from, 5, 280), HostCount(c.host.get(), 5)) << "an Error other than 280";
        ASSERT_NE(-1, check);
        EXPECT_LT(error, check) << "Error 280 comes before SSLServerAuthentication";
        if (accept != 0) {
          EXPECT_EQ(1, CountFrom(*c.host, from, 1, 0));
          EXPECT_EQ(0, HostCount(c.host.get(), 4));
          ASSERT_EQ(0, HostSetInt(c.p(), 30, 10));
          ASSERT_EQ(0, HostSendLine(c.p(), "abc"));
          ASSERT_EQ(0, HostGetLine(c.p(), &line)) << Tornell_IPPort_GetLastError(c.p());
          EXPECT_STREQ(startTls ? "abc" : "cba", line);
        } else {
          const int disconnected = FindFrom(*c.host, from, 4);
          ASSERT_NE(-1, disconnected);
          EXPECT_EQ(1, HostCount(c.host.get(), 4));
          EXPECT_EQ(280, c.host->events[disconnected].ints[0]);
          EXPECT_STREQ(kRefused, c.host->events[disconnected].text);
          EXPECT_EQ(0, CountFrom(*c.host, from, 1, 0));
          EXPECT_EQ(0, HostGetInt(c.p(), 3));
        }
      }
    }
  }
}

// A line that comes while another call waits (a blocking Connect's TLS
// handshake, StartSSL, a Send the peer does not read) reaches DataIn, once,
// inside that call's wait, and is the next GetLine's: an IMAPS-like server
// greets in the same write as its last handshake flight (TLS 1.2: its
// Finished); a STARTTLS server sends its first line over TLS with it, the
// 220's CR LF whole or split across reads; a server greets and reads
// nothing until the client's 8 MB Send fills the socket. The GetLine that
// followed used to wait for the next line, the greeting lost to it: 301 at
// the Timeout, or when the server closed. Over TLS 1.3 the greeting comes
// beside the session tickets, once the client's Finished came: after the
// Connect, for GetLine to read, once.
TEST(IPPortPeer, ALineReadInsideAnotherCallsWaitIsGetLines) {
  struct Row {
    const char* name;
    enum { kTlsAtConnect, kStartTls, kSend } call;
    const char* flags;
    const char* greeting;
    const char* protocols;  // SSLEnabledProtocols; nullptr: the default, TLS 1.0 to 1.2
    bool inTheWait;         // the greeting comes before the call can end
  };
  const Row rows[] = {
      {"TLS 1.2 at connect", Row::kTlsAtConnect, "--at-connect --tls12", "* OK greeting", nullptr, true},
      {"TLS 1.2 at connect, from a server that has 1.3", Row::kTlsAtConnect, "--at-connect", "* OK greeting", nullptr,
       true},
      {"TLS 1.3 at connect", Row::kTlsAtConnect, "--at-connect", "* OK greeting", "SSLEnabledProtocols=0x3FC0", false},
      {"STARTTLS", Row::kStartTls, "--tls12", "first over TLS", nullptr, true},
      {"STARTTLS, the 220's LF in a read of its own", Row::kStartTls, "--tls12 --split 1", "first over TLS", nullptr,
       true},
      {"a blocking Send of 8 MB", Row::kSend, "--first", "greet", nullptr, true},
  };
  constexpr int kBulk = 8000000;  // the peer reads it all, then closes
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    testsupport::EndingPeer peer("greeting");
    const std::string line = std::string(row.greeting) + "\\r\\n";
    std::vector<std::string> flags;
    std::istringstream each(row.flags);
    for (std::string flag; each >> flag;) flags.push_back(flag);
    if (row.call != Row::kSend) {
      flags.push_back("--greet");
      flags.push_back(line);
    } else {
      flags.push_back("--sink=" + std::to_string(kBulk));
    }
    REQUIRE_OR_SKIP(row.call == Row::kSend ? peer.StartClosing(line, flags, false) : peer.StartStartTls(flags),
                    "python3 or the test PKI is missing");
    [&] {
      Client c;
      c.host->accept = 1;  // the test PKI's server certificate
      ASSERT_EQ(0, HostSetInt(c.p(), 30, 5));
      if (row.call != Row::kSend) {
        ASSERT_EQ(0, HostSetInt(c.p(), 29, row.call == Row::kStartTls ? 2 : 0));
      }
      const char* answer = nullptr;
      if (row.protocols != nullptr) {
        ASSERT_EQ(0, HostConfig(c.p(), row.protocols, &answer));
      }
      ASSERT_EQ(0, HostConnect(c.p(), "127.0.0.1", peer.port())) << Tornell_IPPort_GetLastError(c.p());
      const char* got = nullptr;
      if (row.call == Row::kStartTls) {
        ASSERT_EQ(0, HostSendLine(c.p(), "STARTTLS"));
        ASSERT_EQ(0, HostGetLine(c.p(), &got)) << Tornell_IPPort_GetLastError(c.p());
        ASSERT_STREQ(kReadyLine, got);
        ASSERT_EQ(0, HostDo(c.p(), 14)) << Tornell_IPPort_GetLastError(c.p());
      }
      if (row.call == Row::kSend) {
        const std::string bulk(kBulk, 'x');
        ASSERT_EQ(0, HostSend(c.p(), bulk.data(), static_cast<int>(bulk.size()))) << Tornell_IPPort_GetLastError(c.p());
      } else {
        EXPECT_TRUE(TookTls(*c.host, row.protocols != nullptr ? "TLS1.3" : "TLS1.2"));
      }
      if (row.inTheWait) {
        EXPECT_NE(std::string::npos, c.Received().find(row.greeting)) << "the greeting did not come in the call's wait";
      }
      const int before = HostCount(c.host.get(), 4);
      EXPECT_EQ(0, HostGetLine(c.p(), &got)) << Tornell_IPPort_GetLastError(c.p());
      EXPECT_STREQ(row.greeting, got != nullptr ? got : "");
      EXPECT_EQ(before, HostCount(c.host.get(), 4)) << "Disconnected while the line was to come";
      // DataIn brought it once, whichever call's wait read it.
      const std::string received = c.Received();
      size_t times = 0;
      for (size_t at = received.find(row.greeting); at != std::string::npos; at = received.find(row.greeting, at + 1)) {
        ++times;
      }
      EXPECT_EQ(1u, times) << received;
      HostDo(c.p(), 4);
    }();
  }
}

// The start of a line that another call's wait kept for GetLine, without
// its line end, is not lost: the GetLine that waits for the rest answers the
// whole line, and a wait that ends first (at the Timeout) keeps the start
// for the next GetLine. The greeting, two lines the second of them cut,
// comes with the server's Finished (TLS 1.2 at connect), so the Connect's
// wait reads it; the rest of the cut line is the echo of a line the client
// sends only once the GetLine that finds nothing has timed out.
TEST(IPPortPeer, TheKeptStartOfALineIsNotLost) {
  const struct Row {
    const char* name;
    bool timesOut;  // a GetLine waits out a Timeout of 1 before the rest is sent
  } rows[] = {{"the rest comes in the wait", false}, {"a wait times out first", true}};
  testsupport::EndingPeer peer("kept-start");
  REQUIRE_OR_SKIP(peer.StartStartTls({"--at-connect", "--tls12", "--greet", "220 a\\r\\n250 b"}),
                  "python3 or the test PKI is missing");
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    [&] {
      Client c;
      c.host->accept = 1;  // the test PKI's server certificate
      ASSERT_EQ(0, HostSetInt(c.p(), TORNELL_IPPORT_PROP_TLS_START_MODE, 0));
      ASSERT_EQ(0, HostSetInt(c.p(), TORNELL_IPPORT_PROP_TIMEOUT, 5));
      ASSERT_EQ(0, HostConnect(c.p(), "127.0.0.1", peer.port())) << Tornell_IPPort_GetLastError(c.p());
      ASSERT_EQ("220 a\r\n250 b", c.Received()) << "the greeting did not come in the Connect's wait";
      const char* line = nullptr;
      ASSERT_EQ(0, HostGetLine(c.p(), &line)) << Tornell_IPPort_GetLastError(c.p());
      EXPECT_STREQ("220 a", line);
      if (row.timesOut) {
        ASSERT_EQ(0, HostSetInt(c.p(), TORNELL_IPPORT_PROP_TIMEOUT, 1));
        EXPECT_EQ(301, HostGetLine(c.p(), &line)) << line;
        EXPECT_EQ(1, HostGetInt(c.p(), TORNELL_IPPORT_PROP_CONNECTED));
        ASSERT_EQ(0, HostSetInt(c.p(), TORNELL_IPPORT_PROP_TIMEOUT, 5));
      }
      ASSERT_EQ(0, HostSendLine(c.p(), "c"));  // the server sends it back
      EXPECT_EQ(0, HostGetLine(c.p(), &line)) << Tornell_IPPort_GetLastError(c.p());
      EXPECT_STREQ("250 bc", line);
      // DataIn had every byte once (the line GetLine reads, without its end).
      EXPECT_EQ("220 a\r\n250 bc", c.Received());
      ASSERT_EQ(0, HostDo(c.p(), TORNELL_IPPORT_METHOD_DISCONNECT));
    }();
  }
}

// What another call's wait keeps for GetLine is bounded (20 lines of
// MaxLineLength): 3,000 lines (108,000 bytes) read while a blocking Send of
// 8 MB waits leave the newest whole lines for GetLine, in order, the oldest
// dropped; DataIn had every one.
TEST(IPPortPeer, WhatAnotherCallsWaitKeepsForGetLineIsBounded) {
  constexpr int kLines = 3000;
  constexpr int kWidth = 36;
  constexpr int kBulk = 8 << 20;  // the peer reads it all, then closes
  testsupport::EndingPeer peer("kept");
  REQUIRE_OR_SKIP(peer.StartClosing("-", {"--lines=" + std::to_string(kLines) + "," + std::to_string(kWidth), "--first",
                                          "--sink=" + std::to_string(kBulk)},
                                    false),
                  "python3 is missing");
  Client c;
  ASSERT_EQ(0, HostSetInt(c.p(), 30, 10));
  ASSERT_EQ(0, HostConnect(c.p(), "127.0.0.1", peer.port())) << Tornell_IPPort_GetLastError(c.p());
  const std::string bulk(kBulk, 'x');
  ASSERT_EQ(0, HostSend(c.p(), bulk.data(), static_cast<int>(bulk.size()))) << Tornell_IPPort_GetLastError(c.p());
  const char* line = nullptr;
  ASSERT_EQ(0, HostGetLine(c.p(), &line)) << Tornell_IPPort_GetLastError(c.p());
  const int first = std::atoi(line);
  EXPECT_GT(first, kLines - 20 * 2048 / kWidth - 2) << "more kept than the bound";
  EXPECT_LT(first, kLines - 1);
  for (int next = first; next < kLines; ++next) {
    if (next > first) {
      ASSERT_EQ(0, HostGetLine(c.p(), &line)) << Tornell_IPPort_GetLastError(c.p());
    }
    const std::string expected = testsupport::NumberedLine(next, kWidth);
    ASSERT_EQ(expected.substr(0, expected.size() - 2), line) << "line " << next;
  }
  EXPECT_TRUE(c.Received() == testsupport::NumberedLines(kLines, kWidth)) << c.Received().size() << " bytes";
  ASSERT_EQ(0, HostDo(c.p(), 4));
}

// The peer sends "220 hi" and closes at once. DoEvents under SingleLineMode
// (the host letting the input go on after each line) reads the line, which
// is kept for GetLine, and the peer's close. The close is the peer's: what
// is kept stays for GetLine, which answers the line, then 301
// "Disconnected." with an empty line. Plain, and over TLS with the peer's
// close_notify.
TEST(IPPortPeer, ThePeersCloseLeavesWhatIsKeptToGetLine) {
  for (const bool tls : {false, true}) {
    SCOPED_TRACE(tls ? "TLS" : "plain");
    PeerProcess peer;
    REQUIRE_OR_SKIP(StartClosingPeer(peer, "220 hi\\r\\n", tls), "python3 or the test PKI is missing");
    Client c;
    ASSERT_EQ(0, HostSetInt(c.p(), TORNELL_IPPORT_PROP_TIMEOUT, 10));
    ConnectTo(c, peer.port(), tls);
    if (HasFatalFailure()) return;
    ASSERT_EQ(0, HostSetInt(c.p(), TORNELL_IPPORT_PROP_SINGLE_LINE_MODE, 1));
    ASSERT_EQ(0, HostSendLine(c.p(), "go"));
    ASSERT_TRUE(WaitForSocketState(c, TCP_CLOSE_WAIT));
    // SingleLineMode holds the input after the send and after each line:
    // the host lets it go on.
    ASSERT_TRUE(c.PumpUntil([&] {
      static_cast<void>(HostSetInt(c.p(), TORNELL_IPPORT_PROP_RECEIVE_ENABLED, 1));
      return HostCount(c.host.get(), 4) == 1;
    }, 10000)) << "DoEvents did not read the close";
    EXPECT_EQ("220 hi", c.Received());
    const char* line = nullptr;
    EXPECT_EQ(0, HostGetLine(c.p(), &line)) << Tornell_IPPort_GetLastError(c.p());
    EXPECT_STREQ("220 hi", line);
    EXPECT_EQ(301, HostGetLine(c.p(), &line));
    EXPECT_STREQ("", line);
    EXPECT_STREQ("Disconnected.", Tornell_IPPort_GetLastError(c.p()));
  }
}

// SingleLineMode on, reading on: DoEvents reads two lines, which DataIn
// brings and which are kept for GetLine. The host's Disconnect empties them:
// GetLine answers 301 at once with an empty line. Plain and TLS (where the
// peer's close_notify, answering ours, may come in the Disconnect's last
// read: it ends the host's close all the same).
TEST(IPPortPeer, TheHostsCloseEmptiesTheKeptLines) {
  for (const bool tls : {false, true}) {
    SCOPED_TRACE(tls ? "TLS" : "plain");
    PeerProcess peer;
    REQUIRE_OR_SKIP(StartClosingPeer(peer, "L1\\r\\nL2\\r\\n", tls, "--after-line"),
                    "python3 or the test PKI is missing");
    Client c;
    ASSERT_EQ(0, HostSetInt(c.p(), TORNELL_IPPORT_PROP_TIMEOUT, 10));
    ConnectTo(c, peer.port(), tls);
    if (HasFatalFailure()) return;
    ASSERT_EQ(0, HostSetInt(c.p(), TORNELL_IPPORT_PROP_SINGLE_LINE_MODE, 1));
    ASSERT_EQ(0, HostSendLine(c.p(), "go"));
    // SingleLineMode holds the input after the send and after each line:
    // the host lets it go on.
    ASSERT_TRUE(c.PumpUntil([&] {
      static_cast<void>(HostSetInt(c.p(), TORNELL_IPPORT_PROP_RECEIVE_ENABLED, 1));
      return HostCount(c.host.get(), 3) == 2;
    }, 10000));
    ASSERT_EQ(0, HostDo(c.p(), TORNELL_IPPORT_METHOD_DISCONNECT));
    const char* line = nullptr;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(301, HostGetLine(c.p(), &line));
    EXPECT_STREQ("", line);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5)) << "GetLine waited";
  }
}

// Connection 1's last kept bytes are "a\r" (the Connect's wait reads the
// greeting that comes with the handshake's end, unframed); the LF that may
// follow them is owed no more after a reconnect, whose first kept bytes are
// "\nb\n": an empty line, then "b".
TEST(IPPortPeer, AReconnectOwesNothingOfTheLastKeptLineEnd) {
  PeerProcess first;
  PeerProcess second;
  REQUIRE_OR_SKIP(StartStartTlsPeer(first, "--at-connect --tls12 --greet a\\r") &&
                      StartStartTlsPeer(second, "--at-connect --tls12 --greet \\nb\\n"),
                  "python3 or the test PKI is missing");
  Client c;
  c.host->accept = 1;  // the test PKI's server certificate
  ASSERT_EQ(0, HostSetInt(c.p(), TORNELL_IPPORT_PROP_TLS_START_MODE, 0));
  ASSERT_EQ(0, HostSetInt(c.p(), TORNELL_IPPORT_PROP_TIMEOUT, 10));
  ASSERT_EQ(0, HostConnect(c.p(), "127.0.0.1", first.port())) << Tornell_IPPort_GetLastError(c.p());
  ASSERT_EQ("a\r", c.Received()) << "the greeting did not come in the Connect's wait";
  ASSERT_EQ(0, HostDo(c.p(), TORNELL_IPPORT_METHOD_DISCONNECT));
  ASSERT_EQ(0, HostConnect(c.p(), "127.0.0.1", second.port())) << Tornell_IPPort_GetLastError(c.p());
  ASSERT_EQ("a\r\nb\n", c.Received()) << "the greeting did not come in the Connect's wait";
  const char* line = nullptr;
  EXPECT_EQ(0, HostGetLine(c.p(), &line)) << Tornell_IPPort_GetLastError(c.p());
  EXPECT_STREQ("", line);
  EXPECT_EQ(0, HostGetLine(c.p(), &line)) << Tornell_IPPort_GetLastError(c.p());
  EXPECT_STREQ("b", line);
  ASSERT_EQ(0, HostDo(c.p(), TORNELL_IPPORT_METHOD_DISCONNECT));
}

// MaxLineLength 10. The Connect's wait keeps "abcdefgh", the start of a
// line; GetLine's wait brings its rest and a next line (the peer echoes
// what the host sends). Past MaxLineLength the line comes as a piece (703)
// and its rest keeps its end; a start and rest exactly MaxLineLength long
// are the whole line. GetLine's answers, one after the other, exactly.
TEST(IPPortPeer, ALinePastMaxLineLengthKeepsItsEnd) {
  const struct Row {
    const char* rest;  // sent, the CR LF after it too
    std::vector<std::pair<int, std::string>> answers;
  } rows[] = {
      {"ijklmn\r\nnext", {{703, "abcdefghij"}, {0, "klmn"}, {0, "next"}}},
      {"ij\r\nnext", {{0, "abcdefghij"}, {0, "next"}}},
  };
  PeerProcess peer;
  REQUIRE_OR_SKIP(StartStartTlsPeer(peer, "--at-connect --tls12 --echo --greet abcdefgh"),
                  "python3 or the test PKI is missing");
  for (const Row& row : rows) {
    SCOPED_TRACE(row.rest);
    [&] {
      Client c;
      c.host->accept = 1;  // the test PKI's server certificate
      const char* answer = nullptr;
      ASSERT_EQ(0, HostConfig(c.p(), "MaxLineLength=10", &answer));
      ASSERT_EQ(0, HostSetInt(c.p(), TORNELL_IPPORT_PROP_TLS_START_MODE, 0));
      ASSERT_EQ(0, HostSetInt(c.p(), TORNELL_IPPORT_PROP_TIMEOUT, 10));
      ASSERT_EQ(0, HostConnect(c.p(), "127.0.0.1", peer.port())) << Tornell_IPPort_GetLastError(c.p());
      ASSERT_EQ("abcdefgh", c.Received()) << "the greeting did not come in the Connect's wait";
      ASSERT_EQ(0, HostSendLine(c.p(), row.rest));
      std::vector<std::pair<int, std::string>> got;
      for (size_t i = 0; i < row.answers.size(); ++i) {
        const char* line = nullptr;
        const int code = HostGetLine(c.p(), &line);
        got.emplace_back(code, line != nullptr ? line : "");
      }
      EXPECT_EQ(row.answers, got);
      ASSERT_EQ(0, HostDo(c.p(), TORNELL_IPPORT_METHOD_DISCONNECT));
    }();
  }
}

// A GetLine that answers an error gives its empty line with the count 0,
// not the count of the line before: "hello", then with Timeout 0 (GetLine
// needs a positive one) 301, "", 0. Through the C entry point and the class.
TEST(IPPortPeer, GetLinesCountOnAnErrorIsZero) {
  for (const bool entry : {true, false}) {
    SCOPED_TRACE(entry ? "C entry point" : "class");
    PeerProcess peer;
    REQUIRE_OR_SKIP(StartClosingPeer(peer, "hello\\r\\n", false, "--after-line"), "python3 is missing");
    Client c;
    ASSERT_EQ(0, HostSetInt(c.p(), TORNELL_IPPORT_PROP_TIMEOUT, 10));
    ConnectTo(c, peer.port(), false);
    if (HasFatalFailure()) return;
    ASSERT_EQ(0, HostSendLine(c.p(), "go"));
    auto getLine = [&](std::string& text, int& length) {
      const char* line = nullptr;
      const int code = GetLineThrough(c.p(), entry, line, length);
      text = line != nullptr ? line : "(null)";
      return code;
    };
    std::string text;
    int length = -1;
    EXPECT_EQ(0, getLine(text, length)) << Tornell_IPPort_GetLastError(c.p());
    EXPECT_EQ("hello", text);
    EXPECT_EQ(5, length);
    ASSERT_EQ(0, HostSetInt(c.p(), TORNELL_IPPORT_PROP_TIMEOUT, 0));
    EXPECT_EQ(301, getLine(text, length));
    EXPECT_EQ("", text);
    EXPECT_EQ(0, length);
  }
}

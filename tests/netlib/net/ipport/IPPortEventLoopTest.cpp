// The IPPort component under a host's own event loop: Timeout 0, the
// external loop on, a level-triggered poll() that watches exactly the masks
// the component registers. Against socat's echo and openssl s_server.
#include <gtest/gtest.h>
#include <linux/sockios.h>
#include <poll.h>
#include <sys/ioctl.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <tornell/net/ipport/IPPortEntry.h>

#include "ExactEchoPeers.h"
#include "IPPortHandle.h"
#include "PeerProcess.h"
#include "PollHost.h"
#include "StreamPeers.h"
#include "TestPki.h"
#include "TestSupport.h"

using testsupport::LoopComponent;
using testsupport::PeerProcess;
using testsupport::PollHost;

namespace {

void* Int(long value) { return reinterpret_cast<void*>(static_cast<intptr_t>(value)); }

struct PortOnLoop : LoopComponent {
  PortOnLoop(PollHost& loop, int timeout, bool tls) {
    CreateOnLoop(loop, *this);
    Tornell_IPPort_Set(handle, TORNELL_IPPORT_PROP_TIMEOUT, 0, Int(timeout), 0);
    // socat's echo returns the CR LF that SendLine sends; openssl's -rev
    // answers with LF alone.
    Tornell_IPPort_Set(handle, TORNELL_IPPORT_PROP_EOL, 0, tls ? "\n" : "\r\n", tls ? 1 : 2);
    if (tls) Tornell_IPPort_Set(handle, TORNELL_IPPORT_PROP_TLS_START_MODE, 0, Int(0), 0);
    Do(TORNELL_METHOD_EXTERNAL_LOOP_ON);
  }
  ~PortOnLoop() {
    if (!destroyed) Tornell_IPPort_Destroy(handle);
  }
  int Connect(int port) {
    void* argv[2] = {const_cast<char*>("127.0.0.1"), Int(port)};
    int lengths[2] = {0, 0};
    return Tornell_IPPort_Do(handle, TORNELL_IPPORT_METHOD_CONNECT, 2, argv, lengths);
  }
  int Connected() {
    return static_cast<int>(reinterpret_cast<intptr_t>(Tornell_IPPort_Get(handle, TORNELL_IPPORT_PROP_CONNECTED, 0, nullptr)));
  }
};

// openssl s_server answering each line reversed, with the test CA's server
// certificate (accepted by the handler).
bool StartReversingTlsPeer(PeerProcess& server) { return testsupport::StartOpensslServer(server, {"-rev", "-tls1_2"}); }

}  // namespace

// Destroy from inside each event, with Timeout above 0 (the calls wait) and
// 0 (the host's loop drives them): the call that raised the event returns at
// once (a destroyed call left waiting would go on to its Timeout of 30 s), no
// event follows, the host's loop lets go of the socket, and nothing touches
// the freed component (AddressSanitizer watches).
TEST(IPPortEventLoop, DestroyInsideEachEvent) {
  PeerProcess echo, tls;
  REQUIRE_OR_SKIP(testsupport::StartEcho(echo), "socat is not installed");
  REQUIRE_OR_SKIP(StartReversingTlsPeer(tls), "openssl or the test PKI is missing");
  struct Row {
    int event;
    bool secure;
  };
  const std::vector<Row> rows = {
      {TORNELL_IPPORT_EVENT_CONNECTED, false},     {TORNELL_IPPORT_EVENT_CONNECTION_STATUS, false},
      {TORNELL_IPPORT_EVENT_READY_TO_SEND, false}, {TORNELL_IPPORT_EVENT_DATA_IN, false},
      {TORNELL_IPPORT_EVENT_DISCONNECTED, false},  {TORNELL_IPPORT_EVENT_DATA_IN, true},
      {TORNELL_IPPORT_EVENT_SSL_STATUS, true},     {TORNELL_IPPORT_EVENT_SSL_SERVER_AUTHENTICATION, true},
      {TORNELL_EVENT_EXTERNAL_REGISTER, false},    {TORNELL_EVENT_EXTERNAL_WAIT, false},
      // The test CA's certificate is reported before the handler accepts it.
      {TORNELL_IPPORT_EVENT_ERROR, true},
  };
  for (const bool blocking : {true, false}) {
    for (const Row& row : rows) {
      // Only a call that waits hands its wait to the host.
      if (!blocking && row.event == TORNELL_EVENT_EXTERNAL_WAIT) continue;
      SCOPED_TRACE(std::string(blocking ? "blocking" : "Timeout 0") + (row.secure ? ", TLS" : "") + ", event " +
                   std::to_string(row.event));
      PollHost loop;
      PortOnLoop port(loop, blocking ? 30 : 0, row.secure);
      int seen = 0;
      port.onEvent = [&](LoopComponent& c, int id, void** argv) {
        if (id == TORNELL_IPPORT_EVENT_SSL_SERVER_AUTHENTICATION) argv[4] = Int(1);
        if (id == row.event && !c.destroyed) {
          ++seen;
          c.Destroy();
        }
      };
      // Connect, a line there and back, and the close, each step only while
      // the component stands.
      if (port.Connect(row.secure ? tls.port() : echo.port()) == 0 && !port.destroyed && !blocking) {
        loop.Run([&] { return port.destroyed || port.Count(TORNELL_IPPORT_EVENT_CONNECTED) > 0; }, 20000);
      }
      if (!port.destroyed) port.Do(TORNELL_IPPORT_METHOD_SEND_LINE, const_cast<char*>("line"));
      if (!port.destroyed && blocking) {
        void* argv[1] = {nullptr};
        int lengths[1] = {0};
        Tornell_IPPort_Do(port.handle, TORNELL_IPPORT_METHOD_GET_LINE, 1, argv, lengths);
      }
      if (!port.destroyed && !blocking) {
        loop.Run([&] { return port.destroyed || !port.received.empty(); }, 20000);
      }
      if (!port.destroyed) port.Do(TORNELL_IPPORT_METHOD_DISCONNECT);
      ASSERT_TRUE(port.destroyed);
      EXPECT_LT(port.SecondsSinceDestroy(), 2.0);
      EXPECT_EQ(seen, 1);
      EXPECT_TRUE(loop.QuietAfter(port));
    }
  }
}

// The host hears of a socket again only when what it should watch changed:
// no two events 2001 in a row for one socket carry the same mask, through an
// echo (of 1 MB from a call that waits, which asks for writing while the
// line goes out) and an idle second.
TEST(IPPortEventLoop, TheWatchIsSentAgainOnlyWhenItChanges) {
  PeerProcess echo;
  REQUIRE_OR_SKIP(testsupport::StartEcho(echo), "socat is not installed");
  struct Row {
    int timeout;
    size_t line;
  };
  for (const Row& row : {Row{30, 1000000}, Row{0, 4}}) {
    SCOPED_TRACE(row.timeout);
    PollHost loop;
    PortOnLoop port(loop, row.timeout, false);
    ASSERT_EQ(port.Connect(echo.port()), 0);
    ASSERT_TRUE(loop.Run([&] { return port.Connected() == 1; }, 20000));
    const std::string line(row.line, 'x');
    ASSERT_EQ(port.Do(TORNELL_IPPORT_METHOD_SEND_LINE, const_cast<char*>(line.c_str())), 0);
    EXPECT_TRUE(loop.Run([&] { return port.received.size() >= line.size(); }, 20000));
    loop.Run([] { return false; }, 1000);
    EXPECT_EQ(port.received, line);
    EXPECT_GE(loop.registrations, 2);
    EXPECT_EQ(loop.unchangedRegistrations, 0) << loop.registrations << " events 2001";
  }
}

// Connections that wait for the peer cost the host's loop no processor:
// the write interest goes once nothing waits to be sent. Ten echoes, then
// three idle seconds.
TEST(IPPortEventLoop, TheHostSleepsWhileTheConnectionsAreIdle) {
  PeerProcess echo;
  REQUIRE_OR_SKIP(testsupport::StartEcho(echo), "socat is not installed");
  PollHost loop;
  std::vector<std::unique_ptr<PortOnLoop>> ports;
  for (int i = 0; i < 10; ++i) {
    ports.push_back(std::make_unique<PortOnLoop>(loop, 0, false));
    ASSERT_EQ(ports.back()->Connect(echo.port()), 0);
  }
  auto all = [&](auto condition) {
    return [&ports, condition] {
      for (const auto& p : ports) {
        if (!condition(*p)) return false;
      }
      return true;
    };
  };
  ASSERT_TRUE(loop.Run(all([](PortOnLoop& p) { return p.Connected() == 1; }), 20000));
  for (const auto& p : ports) ASSERT_EQ(p->Do(TORNELL_IPPORT_METHOD_SEND_LINE, const_cast<char*>("ping")), 0);
  ASSERT_TRUE(loop.Run(all([](PortOnLoop& p) { return p.received == "ping"; }), 20000));
  const PollHost::Cost cost = loop.MeasuredRun([] { return false; }, 3000);
  std::printf("%.1f s waited, %.3f s of CPU, %ld polls\n", cost.waited, cost.cpu, loop.pollCalls);
  EXPECT_LT(cost.cpu / cost.waited, 0.2);
  for (const auto& p : ports) EXPECT_EQ(p->Count(TORNELL_IPPORT_EVENT_ERROR), 0);
}

namespace {

constexpr char kHeldLine[] = "held back";

enum class Hold { kReceiveEnabled, kSingleLineMode };

}  // namespace

// While the component holds its input back (ReceiveEnabled 0 from the host,
// or SingleLineMode 1 with no GetLine to take a line), a line waiting in the
// socket costs the host nothing: its own loop is not asked to watch the
// socket for reading and sleeps, and DoEvents takes its whole wait. Once
// the host lets the input go, read interest comes back and the line comes.
// Plain and through SOCKS5 and CONNECT. Before, the readable socket woke
// the host's poll at once, some hundred thousand times a second, with
// nothing to do, and each DoEvents returned at once.
TEST(IPPortEventLoop, HeldBackInputLetsTheHostSleep) {
  testsupport::ExactEchoPeers peers;
  REQUIRE_OR_SKIP(peers.Start(), "socat, microsocks, tinyproxy, python3 or the test PKI is missing");
  struct Via {
    const char* name;
    int firewallType;
    int firewallPort;
  };
  const Via vias[] = {{"plain", 0, 0}, {"SOCKS5", 3, peers.socks.port()}, {"CONNECT", 1, peers.tiny.port()}};
  for (const Via& via : vias) {
    for (const Hold hold : {Hold::kReceiveEnabled, Hold::kSingleLineMode}) {
      for (const bool hostLoop : {true, false}) {
        SCOPED_TRACE(std::string(via.name) + (hold == Hold::kReceiveEnabled ? ", ReceiveEnabled 0" : ", SingleLineMode 1") +
                     (hostLoop ? ", the host's loop" : ", DoEvents"));
        PollHost loop;
        LoopComponent port;
        CreateOnLoop(loop, port);
        const auto setInt = [&](int property, long value) {
          return Tornell_IPPort_Set(port.handle, property, 0, Int(value), 0);
        };
        setInt(TORNELL_IPPORT_PROP_TIMEOUT, 0);
        Tornell_IPPort_Set(port.handle, TORNELL_IPPORT_PROP_EOL, 0, const_cast<char*>("\r\n"), 2);
        if (via.firewallType != 0) {
          setInt(TORNELL_IPPORT_PROP_FIREWALL_TYPE, via.firewallType);
          Tornell_IPPort_Set(port.handle, TORNELL_IPPORT_PROP_FIREWALL_HOST, 0, const_cast<char*>("127.0.0.1"), 9);
          setInt(TORNELL_IPPORT_PROP_FIREWALL_PORT, via.firewallPort);
        }
        if (hostLoop) port.Do(TORNELL_METHOD_EXTERNAL_LOOP_ON);
        // Pumps as the host does; counts its wakes (polls, or DoEvents calls).
        long wakes = 0;
        const auto pump = [&](const std::function<bool()>& done, int milliseconds) {
          if (hostLoop) {
            const long before = loop.pollCalls;
            const bool finished = loop.Run(done, milliseconds);
            wakes += loop.pollCalls - before;
            return finished;
          }
          const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
          while (!done()) {
            if (std::chrono::steady_clock::now() >= deadline) return false;
            port.Do(TORNELL_IPPORT_METHOD_DO_EVENTS);
            ++wakes;
          }
          return true;
        };
        void* argv[2] = {const_cast<char*>("127.0.0.1"), Int(peers.echo.port())};
        int lengths[2] = {0, 0};
        ASSERT_EQ(0, Tornell_IPPort_Do(port.handle, TORNELL_IPPORT_METHOD_CONNECT, 2, argv, lengths));
        ASSERT_TRUE(pump([&] { return port.Count(TORNELL_IPPORT_EVENT_CONNECTED) > 0; }, 20000));
        ASSERT_EQ(0, port.Find(TORNELL_IPPORT_EVENT_CONNECTED)->code) << port.Find(TORNELL_IPPORT_EVENT_CONNECTED)->text;
        if (hold == Hold::kReceiveEnabled) {
          setInt(TORNELL_IPPORT_PROP_RECEIVE_ENABLED, 0);
        } else {
          setInt(TORNELL_IPPORT_PROP_SINGLE_LINE_MODE, 1);
        }
        // The watch follows the hold as it is set, not at the component's next step.
        if (hostLoop) {
          ASSERT_EQ(1u, loop.Watches().size());
          EXPECT_EQ(0, loop.Watches().front().mask & (1 | 32)) << "still watched for reading once held";
        }
        ASSERT_EQ(0, port.Do(TORNELL_IPPORT_METHOD_SEND_LINE, const_cast<char*>(kHeldLine)));
        // The echo comes into the socket meanwhile; the wakes are counted over a second.
        pump([] { return false; }, 200);
        wakes = 0;
        const auto cpu = testsupport::ThreadCpuTime();
        pump([] { return false; }, 1000);
        const double spent = std::chrono::duration<double>(testsupport::ThreadCpuTime() - cpu).count();
        EXPECT_LT(wakes, 300) << "the host woke " << wakes << " times in a second with the input held";
        EXPECT_LT(spent, 0.5);
        EXPECT_TRUE(port.received.empty()) << port.received;
        if (hostLoop) {
          ASSERT_EQ(1u, loop.Watches().size());
          EXPECT_EQ(0, loop.Watches().front().mask & (1 | 32)) << "watched for reading while held";
        }
        if (hold == Hold::kSingleLineMode) setInt(TORNELL_IPPORT_PROP_SINGLE_LINE_MODE, 0);
        setInt(TORNELL_IPPORT_PROP_RECEIVE_ENABLED, 1);
        if (hostLoop) {
          ASSERT_EQ(1u, loop.Watches().size());
          EXPECT_NE(0, loop.Watches().front().mask & 1) << "not watched for reading once let go";
        }
        // Line mode (SingleLineMode's) may hand the line end on as a piece of its own.
        EXPECT_TRUE(pump([&] { return port.received.rfind(kHeldLine, 0) == 0; }, 20000)) << port.received;
        if (hostLoop) {
          ASSERT_EQ(1u, loop.Watches().size());
          EXPECT_NE(0, loop.Watches().front().mask & 1);
        }
        EXPECT_EQ(0, port.Do(TORNELL_IPPORT_METHOD_DISCONNECT));
        Tornell_IPPort_Destroy(port.handle);
      }
    }
  }
}

// A call that waits while the host holds its input back waits in steps that
// sleep, whether the socket has bytes waiting (the echo of what was sent) or
// the peer has reset the connection: a blocking Send that MaxTransferRate
// holds back for a second, its wait steps counted as the host sees them
// (event 2000). Each step used to return at once, the held socket polled
// for reading or its hang-up reported again.
TEST(IPPortEventLoop, AWaitWhileInputIsHeldDoesNotSpin) {
  PeerProcess echo, resetting;
  REQUIRE_OR_SKIP(testsupport::StartEcho(echo), "socat is not installed");
  REQUIRE_OR_SKIP(resetting.Start({testsupport::kPython,
                                   (testsupport::SourceDir() / "tests/netlib/net/ipport/closing_peer.py").string(),
                                   "{port}", "", "--reset"}),
                  "python3 is not available");
  for (const bool reset : {false, true}) {
    SCOPED_TRACE(reset ? "the peer reset the connection" : "bytes waiting in the socket");
    PollHost loop;
    PortOnLoop port(loop, 10, false);
    void* setting[2] = {const_cast<char*>("MaxTransferRate=100"), nullptr};
    int settingLengths[2] = {0, 0};
    ASSERT_EQ(0, Tornell_IPPort_Do(port.handle, TORNELL_IPPORT_METHOD_CONFIG, 2, setting, settingLengths));
    ASSERT_EQ(0, port.Connect(reset ? resetting.port() : echo.port()));
    ASSERT_EQ(1, port.Connected());
    const auto send = [&](const std::string& bytes) {
      void* argv[1] = {const_cast<char*>(bytes.data())};
      int lengths[1] = {static_cast<int>(bytes.size())};
      return Tornell_IPPort_Do(port.handle, TORNELL_IPPORT_METHOD_SEND, 1, argv, lengths);
    };
    // A line the echo sends back, or after which the other peer resets; it
    // holds the next send back for about a second.
    ASSERT_EQ(0, send(std::string(98, 'a') + "\r\n"));
    ASSERT_EQ(0, Tornell_IPPort_Set(port.handle, TORNELL_IPPORT_PROP_RECEIVE_ENABLED, 0, Int(0), 0));
    // The echo or the reset comes in meanwhile.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    long steps = 0;
    port.onEvent = [&](LoopComponent&, int id, void**) { steps += id == TORNELL_EVENT_EXTERNAL_WAIT ? 1 : 0; };
    const auto wall = std::chrono::steady_clock::now();
    const int sent = send("b");
    const double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall).count();
    std::printf("Send answered %d after %.2f s in %ld wait steps\n", sent, waited, steps);
    ASSERT_GT(steps, 0) << "the send was not held back";
    EXPECT_LT(steps, 300) << "wait steps in " << waited << " s";
    EXPECT_TRUE(port.received.empty()) << port.received;
  }
}

namespace {

// A host that counts the wait steps (event 2000) a call takes while the
// component's socket has nothing left to read: the component then holds all
// the peer sent, so a whole line is there for GetLine.
struct WaitCounter {
  Host host{};
  int fd = -1;
  int waits = 0;
  int waitsWithAllRead = 0;
};

int CountingWaits(void* context, int id, int argc, void** argv, int* lengths) {
  auto* counter = static_cast<WaitCounter*>(context);
  static_cast<void>(HostCallback(&counter->host, id, argc, argv, lengths));
  if (id == 2000) {
    int unread = -1;
    ++counter->waits;
    if (counter->fd >= 0 && ioctl(counter->fd, FIONREAD, &unread) == 0 && unread == 0) ++counter->waitsWithAllRead;
    argv[0] = Int(1);  // the component's own wait: a millisecond
  }
  return 0;
}

}  // namespace

// A server sends 500 short lines in one write, then closes (or stays open
// until the client's next line); all of them are in the client's socket
// before the first GetLine. A loop of GetLine, under the host's loop, takes
// them all without a wait step (event 2000) while the component holds a
// whole line: the steps taken once it has read every byte in the socket,
// with lines still to hand over, are none, and the whole loop takes a step
// or two (the first read, the close). Plain and with TLS at connect (1.2
// and 1.3). Each GetLine used to take one (a 20 ms wait a line, the peer
// long gone).
// Plain, a line still in the socket takes none either: with more lines than
// one read takes, a GetLine whose line the component had not read yet used
// to take a step that brought it and then slept out its time.
TEST(IPPortEventLoop, AHeldLineIsTakenWithoutAWaitStep) {
  struct Row {
    int tls;  // 0: plain; 12 or 13: TLS 1.2 or 1.3 at connect
    bool staysOpen;
    int lines;
    int width;  // 16: the reads end at a line's end, the next line still in the socket
  };
  for (const Row row : {Row{0, false, 500, 10}, Row{0, true, 500, 10}, Row{12, false, 500, 10}, Row{13, false, 500, 10},
                        Row{0, false, 20000, 16}}) {
    const int kLines = row.lines;
    const int kWidth = row.width;
    SCOPED_TRACE(std::string(row.tls == 0 ? "plain" : row.tls == 12 ? "TLS 1.2 at connect" : "TLS 1.3 at connect") +
                 (row.staysOpen ? ", stays open" : ", closes") + ", " + std::to_string(kLines) + " lines");
    testsupport::EndingPeer peer("lines");
    std::vector<std::string> flags = {"--lines=" + std::to_string(kLines) + "," + std::to_string(kWidth)};
    if (row.staysOpen) flags.push_back("--after-line");
    REQUIRE_OR_SKIP(peer.StartClosing("-", flags, row.tls != 0), "python3 or the test PKI is missing");
    [&] {
      auto counter = std::make_unique<WaitCounter>();
      HostInit(&counter->host);
      counter->host.accept = 1;
      Port port(Tornell_IPPort_Create(CountingWaits, counter.get()));
      void* p = port.get();
      ASSERT_EQ(0, HostSetInt(p, TORNELL_IPPORT_PROP_TIMEOUT, 10));
      if (row.tls != 0) {
        ASSERT_EQ(0, HostSetInt(p, TORNELL_IPPORT_PROP_TLS_START_MODE, 0));
      }
      const char* answer = nullptr;
      if (row.tls == 13) {
        ASSERT_EQ(0, HostConfig(p, "SSLEnabledProtocols=0x3FC0", &answer));
      }
      ASSERT_EQ(0, HostDo(p, TORNELL_METHOD_EXTERNAL_LOOP_ON));
      ASSERT_EQ(0, HostConnect(p, "127.0.0.1", peer.port())) << Tornell_IPPort_GetLastError(p);
      if (row.tls != 0) {
        EXPECT_TRUE(TookTls(counter->host, row.tls == 12 ? "TLS1.2" : "TLS1.3"));
      }
      const int fd = testsupport::SocketOf(p);
      ASSERT_TRUE(testsupport::WidenReceiveBuffer(fd, 8 << 20));
      ASSERT_EQ(0, HostSendLine(p, "go"));
      // Every line (and the close) is in the socket before the first GetLine.
      ASSERT_TRUE(testsupport::WaitUntil(
          [&] {
            int unread = 0;
            if (row.staysOpen) return ioctl(fd, FIONREAD, &unread) == 0 && unread >= kLines * kWidth;
            return testsupport::PeerEndIsIn(fd);
          },
          30000));
      counter->fd = fd;
      const char* line = nullptr;
      int waitsWhileHeld = 0;
      int waitsAfterTheFirst = 0;
      const int waitsBefore = counter->waits;
      for (int i = 0; i < kLines; ++i) {
        // The first GetLine reads; each of the others finds its line held.
        const int before = counter->waitsWithAllRead;
        const int stepsBefore = counter->waits;
        ASSERT_EQ(0, HostGetLine(p, &line)) << "line " << i << ": " << Tornell_IPPort_GetLastError(p);
        const std::string expected = testsupport::NumberedLine(i, kWidth);
        ASSERT_EQ(expected.substr(0, expected.size() - 2), line);
        if (i > 0) waitsWhileHeld += counter->waitsWithAllRead - before;
        if (i > 0) waitsAfterTheFirst += counter->waits - stepsBefore;
      }
      EXPECT_EQ(0, waitsWhileHeld) << "wait steps with a whole line held, of " << counter->waits << " in all";
      if (row.tls == 0) {
        EXPECT_EQ(0, waitsAfterTheFirst) << "wait steps with every line in the socket or held";
      }
      if (row.staysOpen) {
        EXPECT_LE(counter->waits - waitsBefore, 4) << "wait steps for " << kLines << " lines";
        ASSERT_EQ(0, HostSendLine(p, "bye"));
      }
      EXPECT_EQ(301, HostGetLine(p, &line));
      if (!row.staysOpen) {
        EXPECT_LE(counter->waits - waitsBefore, 4) << "wait steps for " << kLines << " lines and the close";
      }
      EXPECT_STREQ("", line);
      EXPECT_STREQ("Disconnected.", Tornell_IPPort_GetLastError(p));
    }();
  }
}

// The host holds input back while the echo of a line comes into the socket,
// then turns reading on and calls DoEvents: the step's first read brings
// the line to DataIn, and with that the step has had its event. Under the
// component's own loop DoEvents returns then instead of sleeping out the
// rest of its SelectWaitMillis; under the host's loop the wait step (event
// 2000) offers the host no wait. Both used to wait it all with the line
// already handed on (20 ms by default, once a read block in a GetLine loop).
TEST(IPPortEventLoop, ADoEventsWhoseFirstReadHandsALineOnEndsWithIt) {
  PeerProcess echo;
  REQUIRE_OR_SKIP(testsupport::StartEcho(echo), "socat is not installed");
  constexpr long kStepMs = 10000;
  for (const bool external : {false, true}) {
    SCOPED_TRACE(external ? "the host's loop" : "the component's own loop");
    auto host = std::make_unique<Host>();
    HostInit(host.get());
    Port port(Tornell_IPPort_Create(HostCallback, host.get()));
    void* p = port.get();
    ASSERT_EQ(0, HostSetInt(p, TORNELL_IPPORT_PROP_TIMEOUT, 10));
    const char* answer = nullptr;
    ASSERT_EQ(0, HostConfig(p, ("SelectWaitMillis=" + std::to_string(kStepMs)).c_str(), &answer));
    if (external) {
      ASSERT_EQ(0, HostDo(p, TORNELL_METHOD_EXTERNAL_LOOP_ON));
    }
    ASSERT_EQ(0, HostConnect(p, "127.0.0.1", echo.port())) << Tornell_IPPort_GetLastError(p);
    ASSERT_EQ(0, HostSetInt(p, TORNELL_IPPORT_PROP_RECEIVE_ENABLED, 0));
    ASSERT_EQ(0, HostSendLine(p, "ping"));
    const int fd = testsupport::SocketOf(p);
    ASSERT_TRUE(testsupport::WaitUntil(
        [&] {
          int unread = 0;
          return ioctl(fd, FIONREAD, &unread) == 0 && unread >= 6;
        },
        10000));
    ASSERT_EQ(0, HostSetInt(p, TORNELL_IPPORT_PROP_RECEIVE_ENABLED, 1));
    ASSERT_EQ(0, host->receivedLength);
    const int eventsBefore = host->count;
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(0, HostDo(p, TORNELL_IPPORT_METHOD_DO_EVENTS));
    const double took = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ("ping\r\n", std::string(host->received, static_cast<size_t>(host->receivedLength)));
    if (external) {
      int offered = 0;
      for (int i = eventsBefore; i < host->count && i < HOST_MAX_EVENTS; ++i) {
        if (host->events[i].id == TORNELL_EVENT_EXTERNAL_WAIT) {
          ++offered;
          EXPECT_EQ(0, host->events[i].ints[0]) << "the wait offered the host";
        }
      }
      EXPECT_EQ(1, offered);
    } else {
      EXPECT_LT(took, kStepMs / 2.0);
    }
  }
}

namespace {

// How the host drives a TLS connection to a server that speaks only once
// it has our last handshake flight.
enum class Drive { kHostPoll, kHostDoEvents, kDoEvents, kBlocking };

// What our system has not sent yet of what the component wrote.
int Unsent(int fd) {
  int bytes = -1;
  return fd >= 0 && ioctl(fd, SIOCOUTQNSD, &bytes) == 0 ? bytes : -1;
}

int ConfigOn(void* port, const char* setting) {
  void* argv[2] = {const_cast<char*>(setting), nullptr};
  int lengths[2] = {0, 0};
  return Tornell_IPPort_Do(port, TORNELL_IPPORT_METHOD_CONFIG, 1, argv, lengths);
}

// One poll of the sockets the host's loop watches, until one is ready (a
// second at most): what woke it is handled in the first pass of the step.
void PollWatches(const PollHost& loop) {
  std::vector<pollfd> fds;
  for (const PollHost::Watch& w : loop.Watches()) {
    pollfd entry{};
    entry.fd = w.fd;
    entry.events = static_cast<short>(((w.mask & (1 | 32)) != 0 ? POLLIN : 0) | ((w.mask & (2 | 16)) != 0 ? POLLOUT : 0));
    fds.push_back(entry);
  }
  static_cast<void>(poll(fds.data(), fds.size(), 1000));
}

}  // namespace

// The flight that ends a handshake on our side (TLS 1.3's Finished; a
// resumed TLS 1.2 session's ChangeCipherSpec and Finished) leaves when the
// handshake ends, not with our next write: the server waits for it before
// its greeting. Counted where the host waits next: once its poll of the
// component that brought the handshake's end has returned, and in the wait
// (event 2000) of the DoEvents step that brought it, our system holds
// nothing of ours unsent. Without the host's loop (DoEvents, a blocking
// Connect and GetLine) the greeting comes as well. Before, on the host's
// loop the flight stayed corked until the component's next call or the
// system's 200 ms, and the greeting came that late.
TEST(IPPortEventLoop, TheLastHandshakeFlightLeavesWhenTheHandshakeEnds) {
  struct Version {
    const char* name;
    bool resumed;
  };
  struct Mode {
    const char* name;
    Drive drive;
  };
  const Mode modes[] = {{"host's poll", Drive::kHostPoll},
                        {"DoEvents on the host's loop", Drive::kHostDoEvents},
                        {"DoEvents", Drive::kDoEvents},
                        {"blocking", Drive::kBlocking}};
  for (const Version& version : {Version{"TLS 1.3", false}, Version{"resumed TLS 1.2", true}}) {
    // The whole chain, which SSLSecurityFlags 0x10 takes from the test CA.
    const testsupport::TestPki& pki = testsupport::TestPki::Get();
    REQUIRE_OR_SKIP(pki.ok && ::access(testsupport::kPython, X_OK) == 0, "python3 or the test PKI is missing");
    testsupport::ScratchDir dir{"ipport-greeting"};
    const std::string log = (dir.path() / "peer.log").string();
    std::vector<std::string> argv = {testsupport::kPython,
                                     (testsupport::SourceDir() / "tests/netlib/net/ipport/starttls_peer.py").string(),
                                     "{port}", pki.Path("chain.crt"), pki.Path("srv.key"), "--at-connect", "--greet",
                                     "hello {n}\\r\\n"};
    if (version.resumed) argv.push_back("--tls12");
    PeerProcess server;
    ASSERT_TRUE(server.Start(argv, 0, log));
    auto ended = [&] {
      std::ifstream in(log);
      int count = 0;
      for (std::string line; std::getline(in, line);) count += line == "ended";
      return count;
    };
    int served = 0;
    for (const Mode& mode : modes) {
      SCOPED_TRACE(std::string(version.name) + ", " + mode.name);
      const bool onLoop = mode.drive == Drive::kHostPoll || mode.drive == Drive::kHostDoEvents;
      PollHost loop;
      LoopComponent port;
      CreateOnLoop(loop, port);
      Tornell_IPPort_Set(port.handle, TORNELL_IPPORT_PROP_TIMEOUT, 0, Int(mode.drive == Drive::kBlocking ? 20 : 0), 0);
      Tornell_IPPort_Set(port.handle, TORNELL_IPPORT_PROP_TLS_START_MODE, 0, Int(0), 0);
      // The test CA's certificate, accepted the same way on every connection.
      ASSERT_EQ(ConfigOn(port.handle, "SSLSecurityFlags=0x10"), 0);
      ASSERT_EQ(ConfigOn(port.handle, version.resumed ? "SSLEnabledProtocols=0xC00" : "SSLEnabledProtocols=0x3000"), 0);
      if (onLoop) port.Do(TORNELL_METHOD_EXTERNAL_LOOP_ON);
      auto secure = [&] { return port.Count(TORNELL_IPPORT_EVENT_CONNECTED) > 0; };
      // What our system held unsent where the host was next to wait once TLS was up; -2: not looked yet.
      int unsentAtWait = -2;
      bool resumed = false;
      port.onEvent = [&](LoopComponent& c, int id, void** argv) {
        if (id == TORNELL_IPPORT_EVENT_SSL_STATUS && argv[0] != nullptr) {
          resumed |= std::string(static_cast<const char*>(argv[0])) == "Resuming previous SSL session.";
        }
        if (id != TORNELL_EVENT_EXTERNAL_WAIT || mode.drive != Drive::kHostDoEvents) return;
        argv[0] = Int(0);  // the host's loop does the waiting
        if (secure() && unsentAtWait == -2) unsentAtWait = Unsent(testsupport::SocketOf(c.handle));
      };
      // A TLS 1.2 session is resumed by the component that made it: the
      // first connection makes it.
      for (int connection = version.resumed ? 0 : 1; connection < 2; ++connection) {
        port.events.clear();
        port.received.clear();
        unsentAtWait = -2;
        resumed = false;
        void* argv[2] = {const_cast<char*>("127.0.0.1"), Int(server.port())};
        int lengths[2] = {0, 0};
        ASSERT_EQ(Tornell_IPPort_Do(port.handle, TORNELL_IPPORT_METHOD_CONNECT, 2, argv, lengths), 0)
            << Tornell_IPPort_GetLastError(port.handle);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        if (mode.drive == Drive::kBlocking) {
          void* line[1] = {nullptr};
          int lineLength[1] = {0};
          EXPECT_EQ(Tornell_IPPort_Do(port.handle, TORNELL_IPPORT_METHOD_GET_LINE, 1, line, lineLength), 0);
        }
        while (port.received.find("hello") == std::string::npos && std::chrono::steady_clock::now() < deadline &&
               port.Count(TORNELL_IPPORT_EVENT_DISCONNECTED) == 0) {
          if (onLoop) PollWatches(loop);
          if (mode.drive == Drive::kHostPoll) {
            port.Do(TORNELL_METHOD_EXTERNAL_POLL);
            if (secure() && unsentAtWait == -2) unsentAtWait = Unsent(testsupport::SocketOf(port.handle));
          } else {
            port.Do(TORNELL_IPPORT_METHOD_DO_EVENTS);
          }
        }
        EXPECT_NE(port.received.find("hello"), std::string::npos) << port.received;
        EXPECT_EQ(port.Count(TORNELL_IPPORT_EVENT_ERROR), 0);
        // A DoEvents step may also bring the greeting with no wait after
        // TLS came up: nothing was left corked there either.
        if (mode.drive == Drive::kHostPoll || (onLoop && unsentAtWait != -2)) {
          EXPECT_EQ(unsentAtWait, 0) << "bytes of ours were left unsent at the host's wait";
        }
        EXPECT_EQ(resumed, connection == 1 && version.resumed);
        EXPECT_EQ(port.Do(TORNELL_IPPORT_METHOD_DISCONNECT), 0);
        ++served;
        ASSERT_TRUE(testsupport::WaitUntil([&] { return ended() >= served; }, 20000));
      }
      port.Destroy();
    }
  }
}

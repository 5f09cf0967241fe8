// What IPPort received reaches the host once, in order, before the end that
// followed it, whatever call's wait read it: against stream_peer.py on
// 127.0.0.1, plain, with TLS at connect and after STARTTLS.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "IPPortHandle.h"
#include "PeerProcess.h"
#include "PollHost.h"
#include "TestPki.h"
#include "TestSupport.h"

using testsupport::LoopComponent;
using testsupport::PeerProcess;
using testsupport::PollHost;
using testsupport::TestPki;

namespace {

constexpr char kPython[] = "/usr/bin/python3";

enum class Route { kPlain, kTlsAtConnect, kStartTls };

const char* Name(Route route) {
  switch (route) {
    case Route::kPlain: return "plain";
    case Route::kTlsAtConnect: return "TLS at connect";
    case Route::kStartTls: return "STARTTLS";
  }
  return "";
}

// stream_peer.py with COUNT lines and its flags; TLS with the test PKI's
// server certificate unless plain.
bool StartStreamPeer(PeerProcess& peer, Route route, int count, const std::vector<std::string>& flags = {}) {
  if (::access(kPython, X_OK) != 0) return false;
  std::vector<std::string> argv = {
      kPython, (testsupport::SourceDir() / "tests/netlib/net/ipport/stream_peer.py").string(), "{port}",
      std::to_string(count)};
  argv.insert(argv.end(), flags.begin(), flags.end());
  if (route == Route::kStartTls) argv.push_back("--starttls");
  if (route != Route::kPlain) {
    const TestPki& pki = TestPki::Get();
    if (!pki.ok) return false;
    argv.push_back(pki.Path("srv.crt"));
    argv.push_back(pki.Path("srv.key"));
  }
  return peer.Start(argv);
}

// What the peer streams: COUNT numbered lines; as DataIn has them in line
// mode (GetLine's), without their line ends.
std::string Lines(int count, bool lineEnds = true) {
  std::string all;
  char line[64];
  for (int i = 0; i < count; ++i) {
    std::snprintf(line, sizeof line, "%07d abcdefghijklmnopqrstuvwxyz%s", i, lineEnds ? "\r\n" : "");
    all += line;
  }
  return all;
}

// A host that keeps every DataIn byte and the order of the events, and may
// hold its input back (ReceiveEnabled 0) inside the first DataIn once armed.
struct StreamHost {
  Host host;
  void* port = nullptr;
  std::string received;
  std::vector<int> events;
  bool holdArmed = false;
  long receivedAtEnd = -1;
  long endCode = -1;
  std::string endText;
  int waitSteps = 0;
  int dataIns = 0;
};

int StreamCallback(void* context, int id, int argc, void** argv, int* lengths) {
  auto* h = static_cast<StreamHost*>(context);
  const int status = HostCallback(&h->host, id, argc, argv, lengths);
  h->events.push_back(id);
  if (id == TORNELL_IPPORT_EVENT_DATA_IN) {
    ++h->dataIns;
    h->received.append(static_cast<const char*>(argv[0]), static_cast<size_t>(lengths[0]));
    if (h->holdArmed) {
      h->holdArmed = false;
      static_cast<void>(HostSetInt(h->port, TORNELL_IPPORT_PROP_RECEIVE_ENABLED, 0));
    }
  }
  if (id == TORNELL_IPPORT_EVENT_DISCONNECTED) {
    h->receivedAtEnd = static_cast<long>(h->received.size());
    h->endCode = static_cast<long>(reinterpret_cast<intptr_t>(argv[0]));
    h->endText = argv[1] != nullptr ? static_cast<const char*>(argv[1]) : "";
  }
  if (id == 2000) ++h->waitSteps;
  return status;
}

struct StreamClient {
  StreamClient() {
    HostInit(&h->host);
    h->host.accept = 1;
    port.reset(Tornell_IPPort_Create(StreamCallback, h.get()));
    h->port = port.get();
  }
  void* p() const { return port.get(); }
  int Ends() const { return HostCount(&h->host, TORNELL_IPPORT_EVENT_DISCONNECTED); }
  // DoEvents until the condition holds; false when the time is up.
  bool PumpUntil(const std::function<bool()>& condition, int seconds = 30) const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!condition()) {
      if (std::chrono::steady_clock::now() >= deadline) return false;
      HostDo(p(), TORNELL_IPPORT_METHOD_DO_EVENTS);
    }
    return true;
  }

  std::unique_ptr<StreamHost> h = std::make_unique<StreamHost>();
  Port port;
};

// Connects the route's way; STARTTLS takes the "220 go" line by GetLine
// when `byGetLine`, else from DataIn, then runs StartSSL. False (a failure
// reported) when a step fails.
bool Open(StreamClient& c, Route route, int peerPort, bool byGetLine) {
  const char* answer = nullptr;
  if (route != Route::kPlain) {
    EXPECT_EQ(0, HostConfig(c.p(), "SSLEnabledProtocols=0x3FC0", &answer));
    EXPECT_EQ(0, HostSetInt(c.p(), TORNELL_IPPORT_PROP_TLS_START_MODE, route == Route::kTlsAtConnect ? 0 : 2));
  }
  const int connected = HostConnect(c.p(), "127.0.0.1", peerPort);
  EXPECT_EQ(0, connected) << Tornell_IPPort_GetLastError(c.p());
  if (connected != 0 || route != Route::kStartTls) return connected == 0;
  if (byGetLine) {
    const char* line = nullptr;
    const int status = HostGetLine(c.p(), &line);
    EXPECT_EQ(0, status) << Tornell_IPPort_GetLastError(c.p());
    EXPECT_STREQ("220 go", line);
    if (status != 0) return false;
  } else if (!c.PumpUntil([&] { return c.h->received == "220 go\r\n"; })) {
    ADD_FAILURE() << "no 220 line";
    return false;
  }
  const int started = HostDo(c.p(), TORNELL_IPPORT_METHOD_START_SSL);
  EXPECT_EQ(0, started) << Tornell_IPPort_GetLastError(c.p());
  return started == 0;
}

bool SocketStateIs(const StreamClient& c, int state) {
  const char* answer = nullptr;
  if (HostConfig(c.p(), "SocketHandle", &answer) != 0 || answer == nullptr) return false;
  tcp_info info{};
  socklen_t size = sizeof info;
  return getsockopt(std::atoi(answer), IPPROTO_TCP, TCP_INFO, &info, &size) == 0 && info.tcpi_state == state;
}

// Waits, without reading, until the client's socket is in the TCP state
// (TCP_CLOSE_WAIT: the peer's FIN and all before it are in the socket or
// were read; TCP_CLOSE: its reset came), or the component closed it; false
// when the time is up.
bool WaitForPeerEnd(const StreamClient& c, int state) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (c.Ends() == 0 && !SocketStateIs(c, state)) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

}  // namespace

// The host holds its input back inside the first DataIn of a stream the peer
// then closes, and lets it go once the close is in its socket: every byte
// comes, in order, and only then Disconnected (0). Over TLS the socket is
// read on while input is held, and the close came in those reads.
TEST(IPPortReceivedStream, ACloseWhileInputIsHeldComesAfterEveryByte) {
  const int count = 8000;  // 288,000 bytes
  for (const Route route : {Route::kPlain, Route::kTlsAtConnect, Route::kStartTls}) {
    SCOPED_TRACE(Name(route));
    // A row that fails a requirement ends there; the next one still runs.
    [&] {
      PeerProcess peer;
      REQUIRE_OR_SKIP(StartStreamPeer(peer, route, count), "python3 or the test PKI is missing");
      StreamClient c;
      if (!Open(c, route, peer.port(), false)) return;
      const size_t before = c.h->received.size();
      c.h->holdArmed = true;
      ASSERT_EQ(0, HostSendLine(c.p(), "go"));
      ASSERT_TRUE(c.PumpUntil([&] { return !c.h->holdArmed; }));
      // Over TLS the socket is read on while input is held (plain, it is not,
      // and the peer's close waits for the window the host's reading opens).
      if (route != Route::kPlain) {
        ASSERT_TRUE(c.PumpUntil([&] { return c.Ends() > 0 || SocketStateIs(c, TCP_CLOSE_WAIT); }));
      }
      // Steps that would read the rest and the close, were the socket read.
      for (int step = 0; step < 40 && c.Ends() == 0; ++step) HostDo(c.p(), TORNELL_IPPORT_METHOD_DO_EVENTS);
      EXPECT_EQ(0, c.Ends()) << "Disconnected while input was held";
      ASSERT_EQ(0, HostSetInt(c.p(), TORNELL_IPPORT_PROP_RECEIVE_ENABLED, 1));
      ASSERT_TRUE(c.PumpUntil([&] { return c.Ends() > 0; }));
      EXPECT_TRUE(c.h->received.substr(before) == Lines(count))
          << (c.h->received.size() - before) << " bytes of " << Lines(count).size();
      EXPECT_EQ(static_cast<long>(c.h->received.size()), c.h->receivedAtEnd) << "bytes after Disconnected";
      EXPECT_EQ(0, c.h->endCode) << c.h->endText;
      EXPECT_EQ(1, c.Ends());
    }();
  }
}

// The same for a TLS failure: bytes that are no TLS record end the channel
// behind the stream (Error 276 when they are read); Disconnected carries the
// failure and comes after every byte before it.
TEST(IPPortReceivedStream, ATlsFailureWhileInputIsHeldComesAfterEveryByte) {
  const int count = 8000;
  PeerProcess peer;
  REQUIRE_OR_SKIP(StartStreamPeer(peer, Route::kTlsAtConnect, count, {"--garbage"}),
                  "python3 or the test PKI is missing");
  StreamClient c;
  ASSERT_TRUE(Open(c, Route::kTlsAtConnect, peer.port(), false));
  c.h->holdArmed = true;
  ASSERT_EQ(0, HostSendLine(c.p(), "go"));
  ASSERT_TRUE(c.PumpUntil([&] { return !c.h->holdArmed; }));
  ASSERT_TRUE(c.PumpUntil([&] { return c.Ends() > 0 || HostCount(&c.h->host, TORNELL_IPPORT_EVENT_ERROR) > 0; }));
  for (int step = 0; step < 40 && c.Ends() == 0; ++step) HostDo(c.p(), TORNELL_IPPORT_METHOD_DO_EVENTS);
  EXPECT_EQ(0, c.Ends()) << "Disconnected while input was held";
  ASSERT_EQ(0, HostSetInt(c.p(), TORNELL_IPPORT_PROP_RECEIVE_ENABLED, 1));
  ASSERT_TRUE(c.PumpUntil([&] { return c.Ends() > 0; }));
  EXPECT_TRUE(c.h->received == Lines(count)) << c.h->received.size() << " bytes of " << Lines(count).size();
  EXPECT_EQ(static_cast<long>(c.h->received.size()), c.h->receivedAtEnd) << "bytes after Disconnected";
  EXPECT_EQ(276, c.h->endCode);
  EXPECT_EQ("Unrecognized SSL packet data received.", c.h->endText);
  EXPECT_EQ(1, c.Ends());
}

// GetLine holds the input between lines. A stream closed behind lines held
// so gives every line, then 301 "Disconnected." with an empty line; each
// line reached DataIn once.
TEST(IPPortReceivedStream, GetLineTakesEveryLineBeforeTheClose) {
  const int count = 3000;
  for (const Route route : {Route::kPlain, Route::kTlsAtConnect, Route::kStartTls}) {
    SCOPED_TRACE(Name(route));
    // A row that fails a requirement ends there; the next one still runs.
    [&] {
      PeerProcess peer;
      REQUIRE_OR_SKIP(StartStreamPeer(peer, route, count), "python3 or the test PKI is missing");
      StreamClient c;
      if (!Open(c, route, peer.port(), true)) return;
      const size_t before = c.h->received.size();
      ASSERT_EQ(0, HostSendLine(c.p(), "go"));
      const char* line = nullptr;
      ASSERT_EQ(0, HostGetLine(c.p(), &line)) << Tornell_IPPort_GetLastError(c.p());
      ASSERT_STREQ("0000000 abcdefghijklmnopqrstuvwxyz", line);
      ASSERT_TRUE(WaitForPeerEnd(c, TCP_CLOSE_WAIT));
      int lines = 1;
      int status = 0;
      std::string last;
      while (lines <= count) {
        status = HostGetLine(c.p(), &line);
        last = line;
        if (status != 0) break;
        char expected[64];
        std::snprintf(expected, sizeof expected, "%07d abcdefghijklmnopqrstuvwxyz", lines);
        ASSERT_EQ(expected, last);
        ++lines;
      }
      EXPECT_EQ(count, lines);
      EXPECT_EQ(301, status);
      EXPECT_EQ("", last);
      EXPECT_STREQ("Disconnected.", Tornell_IPPort_GetLastError(c.p()));
      EXPECT_TRUE(c.h->received.substr(before) == Lines(count, false))
          << (c.h->received.size() - before) << " bytes of " << Lines(count, false).size();
      EXPECT_EQ(static_cast<long>(c.h->received.size()), c.h->receivedAtEnd) << "bytes after Disconnected";
    }();
  }
}

// A peer resets the connection after its data: every byte the system holds
// comes first, then Disconnected with the reset's cause. The host holds its
// input until the reset is in its socket (plain: the socket is not read).
TEST(IPPortReceivedStream, AResetAfterDataComesAfterEveryByteWithItsCause) {
  const int count = 1500;  // 54,000 bytes, well within the socket's first window
  for (const Route route : {Route::kPlain, Route::kTlsAtConnect}) {
    SCOPED_TRACE(Name(route));
    // A row that fails a requirement ends there; the next one still runs.
    [&] {
      PeerProcess peer;
      REQUIRE_OR_SKIP(StartStreamPeer(peer, route, count, {"--reset"}), "python3 or the test PKI is missing");
      StreamClient c;
      if (!Open(c, route, peer.port(), false)) return;
      ASSERT_EQ(0, HostSetInt(c.p(), TORNELL_IPPORT_PROP_RECEIVE_ENABLED, 0));
      ASSERT_EQ(0, HostSendLine(c.p(), "go"));
      ASSERT_TRUE(WaitForPeerEnd(c, TCP_CLOSE));
      for (int step = 0; step < 40 && c.Ends() == 0; ++step) HostDo(c.p(), TORNELL_IPPORT_METHOD_DO_EVENTS);
      EXPECT_EQ(0, c.Ends()) << "Disconnected while input was held";
      ASSERT_EQ(0, HostSetInt(c.p(), TORNELL_IPPORT_PROP_RECEIVE_ENABLED, 1));
      ASSERT_TRUE(c.PumpUntil([&] { return c.Ends() > 0; }));
      EXPECT_TRUE(c.h->received == Lines(count)) << c.h->received.size() << " bytes of " << Lines(count).size();
      EXPECT_EQ(static_cast<long>(c.h->received.size()), c.h->receivedAtEnd) << "bytes after Disconnected";
      EXPECT_EQ(104, c.h->endCode);
      EXPECT_EQ("Connection reset by peer.", c.h->endText);
    }();
  }
}

// A line that reached DataIn inside another call's wait is the next
// GetLine's: a greeting that came with the end of the handshake of a Connect
// (TLS at connect) or of a StartSSL, and one read while a blocking Send of
// 8 MB waited for the peer, who read nothing for 0.5 s. DataIn had it once.
TEST(IPPortReceivedStream, GetLineTakesALineAnotherCallsWaitRead) {
  for (const Route route : {Route::kPlain, Route::kTlsAtConnect, Route::kStartTls}) {
    SCOPED_TRACE(Name(route));
    // A row that fails a requirement ends there; the next one still runs.
    [&] {
      PeerProcess peer;
      REQUIRE_OR_SKIP(StartStreamPeer(peer, route, 0, {"--greet"}), "python3 or the test PKI is missing");
      StreamClient c;
      if (!Open(c, route, peer.port(), true)) return;
      if (route == Route::kPlain) {
        const std::string bulk(8 << 20, 'x');
        ASSERT_EQ(0, HostSend(c.p(), bulk.data(), static_cast<int>(bulk.size()))) << Tornell_IPPort_GetLastError(c.p());
      }
      const size_t greetings = c.h->received.find("* OK greeting") != std::string::npos ? 1 : 0;
      const char* line = nullptr;
      ASSERT_EQ(0, HostGetLine(c.p(), &line)) << Tornell_IPPort_GetLastError(c.p());
      EXPECT_STREQ("* OK greeting", line);
      EXPECT_EQ(1u, greetings) << "the greeting came in the call's wait";
      const std::string greeting = "* OK greeting";
      size_t seen = 0;
      for (size_t at = c.h->received.find(greeting); at != std::string::npos; at = c.h->received.find(greeting, at + 1)) {
        ++seen;
      }
      EXPECT_EQ(1u, seen);
      ASSERT_EQ(0, HostDo(c.p(), TORNELL_IPPORT_METHOD_DISCONNECT));
    }();
  }
}

// What another call's wait keeps for GetLine is bounded (20 lines of
// MaxLineLength): 3,000 lines (108,000 bytes) read while a blocking Send of
// 8 MB waits leave the newest whole lines for GetLine, in order, the oldest
// dropped; DataIn had every one.
TEST(IPPortReceivedStream, WhatIsKeptForGetLineIsBounded) {
  const int count = 3000;
  PeerProcess peer;
  REQUIRE_OR_SKIP(StartStreamPeer(peer, Route::kPlain, count, {"--greet"}), "python3 is missing");
  StreamClient c;
  ASSERT_EQ(0, HostSetInt(c.p(), TORNELL_IPPORT_PROP_TIMEOUT, 10));
  ASSERT_TRUE(Open(c, Route::kPlain, peer.port(), true));
  const std::string bulk(8 << 20, 'x');
  ASSERT_EQ(0, HostSend(c.p(), bulk.data(), static_cast<int>(bulk.size()))) << Tornell_IPPort_GetLastError(c.p());
  const char* line = nullptr;
  ASSERT_EQ(0, HostGetLine(c.p(), &line)) << Tornell_IPPort_GetLastError(c.p());
  int first = -1;
  char letters[32] = {};
  ASSERT_EQ(2, std::sscanf(line, "%7d %31s", &first, letters)) << line;
  EXPECT_STREQ("abcdefghijklmnopqrstuvwxyz", letters);
  EXPECT_GT(first, count - 20 * 2048 / 36 - 2) << "more kept than the bound";
  EXPECT_LT(first, count - 1);
  for (int next = first + 1; next < count; ++next) {
    ASSERT_EQ(0, HostGetLine(c.p(), &line)) << Tornell_IPPort_GetLastError(c.p());
    char expected[64];
    std::snprintf(expected, sizeof expected, "%07d abcdefghijklmnopqrstuvwxyz", next);
    ASSERT_STREQ(expected, line);
  }
  EXPECT_TRUE(c.h->received == "* OK greeting\r\n" + Lines(count)) << c.h->received.size();
  ASSERT_EQ(0, HostDo(c.p(), TORNELL_IPPORT_METHOD_DISCONNECT));
}

// A GetLine whose line is already held returns it without a wait step: 500
// lines the peer wrote at once and closed behind take a wait step or two in
// all (the first read, the close), counted as the external loop's events
// 2000 (the component waits itself; the host only counts).
TEST(IPPortReceivedStream, AHeldLineNeedsNoWaitStep) {
  const int count = 500;
  for (const Route route : {Route::kPlain, Route::kTlsAtConnect}) {
    SCOPED_TRACE(Name(route));
    // A row that fails a requirement ends there; the next one still runs.
    [&] {
      PeerProcess peer;
      REQUIRE_OR_SKIP(StartStreamPeer(peer, route, count), "python3 or the test PKI is missing");
      StreamClient c;
      if (!Open(c, route, peer.port(), true)) return;
      c.h->host.waitAnswer = 20;
      ASSERT_EQ(0, HostDo(c.p(), 2001));
      ASSERT_EQ(0, HostSendLine(c.p(), "go"));
      ASSERT_TRUE(WaitForPeerEnd(c, TCP_CLOSE_WAIT));
      const char* line = nullptr;
      int lines = 0;
      const int stepsBefore = c.h->waitSteps;
      while (HostGetLine(c.p(), &line) == 0 && lines <= count) ++lines;
      EXPECT_EQ(count, lines);
      EXPECT_STREQ("Disconnected.", Tornell_IPPort_GetLastError(c.p()));
      EXPECT_LE(c.h->waitSteps - stepsBefore, 4) << "wait steps for " << lines << " held lines";
    }();
  }
}

// The same over TLS at connect for a host that runs its own loop (Timeout 0,
// the component's socket in the host's poll): the host holds its input in the
// first DataIn and lets it go from its loop once the close is in the socket.
TEST(IPPortReceivedStream, ACloseWhileInputIsHeldComesAfterEveryByteInTheHostsLoop) {
  const int count = 8000;
  PeerProcess peer;
  REQUIRE_OR_SKIP(StartStreamPeer(peer, Route::kTlsAtConnect, count), "python3 or the test PKI is missing");
  PollHost loop;
  LoopComponent port;
  CreateOnLoop(loop, port);
  Port owner(port.handle);
  const auto intArgument = [](long value) { return reinterpret_cast<void*>(static_cast<intptr_t>(value)); };
  ASSERT_EQ(0, HostSetInt(port.handle, TORNELL_IPPORT_PROP_TIMEOUT, 0));
  ASSERT_EQ(0, HostSetInt(port.handle, TORNELL_IPPORT_PROP_TLS_START_MODE, 0));
  const char* answer = nullptr;
  ASSERT_EQ(0, HostConfig(port.handle, "SSLEnabledProtocols=0x3FC0", &answer));
  ASSERT_EQ(0, port.Do(TORNELL_METHOD_EXTERNAL_LOOP_ON));
  bool holdArmed = true;
  port.onEvent = [&](LoopComponent& c, int id, void** argv) {
    if (id == TORNELL_IPPORT_EVENT_SSL_SERVER_AUTHENTICATION) argv[4] = intArgument(1);
    if (id == TORNELL_IPPORT_EVENT_DATA_IN && holdArmed) {
      holdArmed = false;
      static_cast<void>(HostSetInt(c.handle, TORNELL_IPPORT_PROP_RECEIVE_ENABLED, 0));
    }
  };
  void* connect[2] = {const_cast<char*>("127.0.0.1"), intArgument(peer.port())};
  int lengths[2] = {0, 0};
  ASSERT_EQ(0, Tornell_IPPort_Do(port.handle, TORNELL_IPPORT_METHOD_CONNECT, 2, connect, lengths));
  ASSERT_TRUE(loop.Run([&] { return port.Count(TORNELL_IPPORT_EVENT_CONNECTED) > 0; }, 30000));
  ASSERT_EQ(0, port.Do(TORNELL_IPPORT_METHOD_SEND_LINE, const_cast<char*>("go")));
  const auto ended = [&] { return port.Count(TORNELL_IPPORT_EVENT_DISCONNECTED) > 0; };
  const auto closeInSocket = [&] {
    const char* handle = nullptr;
    if (HostConfig(port.handle, "SocketHandle", &handle) != 0 || handle == nullptr) return false;
    tcp_info info{};
    socklen_t size = sizeof info;
    return getsockopt(std::atoi(handle), IPPROTO_TCP, TCP_INFO, &info, &size) == 0 &&
           info.tcpi_state == TCP_CLOSE_WAIT;
  };
  ASSERT_TRUE(loop.Run([&] { return ended() || (!holdArmed && closeInSocket()); }, 30000));
  // Two of the loop's ticks, in which a close read with the rest would be told.
  static_cast<void>(loop.Run(ended, 600));
  EXPECT_FALSE(ended()) << "Disconnected while input was held";
  ASSERT_EQ(0, HostSetInt(port.handle, TORNELL_IPPORT_PROP_RECEIVE_ENABLED, 1));
  ASSERT_TRUE(loop.Run(ended, 30000));
  EXPECT_TRUE(port.received == Lines(count)) << port.received.size() << " bytes of " << Lines(count).size();
  EXPECT_EQ(TORNELL_IPPORT_EVENT_DISCONNECTED, port.events.back().id) << "an event after Disconnected";
  EXPECT_EQ(0, port.Find(TORNELL_IPPORT_EVENT_DISCONNECTED)->code);
}

// The connection against real loopback peers: socat echoes, and listening
// sockets of the test itself for scripted behaviour.
#include <gtest/gtest.h>
#include <linux/sockios.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "LoopbackListener.h"
#include "ConnectionTestSupport.h"
#include "PeerProcess.h"
#include "TestSupport.h"

using nettest::PumpUntil;
using nettest::RecordingConnection;
using testsupport::PeerProcess;

namespace {

bool ConnectTo(RecordingConnection& connection, const char* host, int port) {
  if (connection.SetRemoteHost(host) != 0 || connection.SetRemotePort(port) != 0) return false;
  if (connection.Connect(1) != 0) return false;
  return PumpUntil(connection, [&] { return connection.Count("connected") > 0; }) &&
         connection.First("connected")->code == 0;
}

// A listening socket of the test on 127.0.0.1 and the accepted side.
struct Listener : testsupport::LoopbackListener {
  int accepted = -1;
  ~Listener() {
    if (accepted != -1) close(accepted);
  }
  bool Accept() { return (accepted = accept(fd, nullptr, nullptr)) != -1; }
  void Write(const std::string& bytes) const {
    ASSERT_EQ(write(accepted, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
  void CloseAccepted() {
    close(accepted);
    accepted = -1;
  }
};

// Lines of random length (terminator included) over about `total` bytes.
std::string MakeLines(size_t total, std::vector<std::string>& lines) {
  std::mt19937 random(7);
  std::string all;
  while (all.size() < total) {
    const size_t length = random() % 1500;
    std::string line;
    for (size_t i = 0; i < length; ++i) line += static_cast<char>('a' + random() % 26);
    lines.push_back(line);
    all += line + "\r\n";
  }
  return all;
}

// What the connection's socket holds unread, once it holds `expected` bytes
// or after about five seconds.
int BytesWaiting(RecordingConnection& connection, size_t expected) {
  int waiting = 0;
  for (int i = 0; i < 2500 && waiting < static_cast<int>(expected); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    if (ioctl(connection.GetSocketHandle(), FIONREAD, &waiting) != 0) return -1;
  }
  return waiting;
}

}  // namespace

TEST(TcpConnection, ConnectsToEchoAndReportsEvent16First) {
  PeerProcess echo;
  REQUIRE_OR_SKIP(StartEcho(echo), "socat is not installed");
  RecordingConnection connection;
  ASSERT_TRUE(ConnectTo(connection, "127.0.0.1", echo.port()));
  ASSERT_FALSE(connection.events.empty());
  EXPECT_EQ(connection.events.front(), tornell::kEventConnect);
  EXPECT_EQ(connection.hooks.front().kind, "connected");
  EXPECT_EQ(connection.Count("status"), 0);  // no proxy, no status line
  EXPECT_TRUE(connection.IsConnected());
  ASSERT_EQ(connection.Disconnect(0), 0);
  EXPECT_EQ(connection.Count("disconnected"), 1);
  EXPECT_EQ(connection.GetSocketHandle(), -1);
}

TEST(TcpConnection, MegabyteOfLinesComesBackAsRecords) {
  PeerProcess echo;
  REQUIRE_OR_SKIP(StartEcho(echo), "socat is not installed");
  RecordingConnection connection;
  ASSERT_EQ(connection.SetEol("\r\n", 2), 0);
  ASSERT_TRUE(ConnectTo(connection, "127.0.0.1", echo.port()));
  std::vector<std::string> lines;
  const std::string data = MakeLines(1 << 20, lines);
  ASSERT_TRUE(nettest::SendAll(connection, data));
  ASSERT_TRUE(PumpUntil(connection, [&] { return connection.Count("data") >= static_cast<int>(lines.size()); },
                        20000));
  std::vector<std::string> got;
  for (const nettest::Hook& hook : connection.hooks) {
    if (hook.kind != "data") continue;
    EXPECT_EQ(hook.code, 1);
    got.push_back(hook.text);
  }
  EXPECT_EQ(got, lines);
  ASSERT_EQ(connection.Disconnect(0), 0);
}

TEST(TcpConnection, MegabyteWithoutEolComesBackUnchanged) {
  PeerProcess echo;
  REQUIRE_OR_SKIP(StartEcho(echo), "socat is not installed");
  RecordingConnection connection;
  ASSERT_EQ(connection.SetMaxLineLength(65536), 0);
  ASSERT_TRUE(ConnectTo(connection, "127.0.0.1", echo.port()));
  std::string data(1 << 20, '\0');
  std::mt19937 random(11);
  for (char& c : data) c = static_cast<char>(random());
  ASSERT_TRUE(nettest::SendAll(connection, data));
  ASSERT_TRUE(PumpUntil(connection, [&] { return connection.received.size() >= data.size(); }, 20000));
  EXPECT_TRUE(connection.received == data);
  ASSERT_EQ(connection.Disconnect(0), 0);
}

TEST(TcpConnection, ClosedPortReportsRefusedAndKeepsNoDescriptor) {
  const int before = nettest::OpenDescriptorCount();
  RecordingConnection connection;
  ASSERT_EQ(connection.SetRemoteHost("127.0.0.1"), 0);
  ASSERT_EQ(connection.SetRemotePort(testsupport::FreePort()), 0);
  ASSERT_EQ(connection.Connect(1), 0);
  ASSERT_TRUE(PumpUntil(connection, [&] { return connection.Count("connected") > 0; }));
  EXPECT_EQ(connection.First("connected")->code, ECONNREFUSED);
  EXPECT_EQ(connection.GetSocketHandle(), -1);
  EXPECT_FALSE(connection.IsConnected());
  EXPECT_EQ(nettest::OpenDescriptorCount(), before);
}

TEST(TcpConnection, ConnectRefusals) {
  const int before = nettest::OpenDescriptorCount();
  RecordingConnection connection;
  EXPECT_EQ(connection.Connect(1), tornell::kStatusAddressInvalid);
  EXPECT_STREQ(connection.GetLastErrorText(), "The RemoteHost address is invalid (0.0.0.0).");
  ASSERT_EQ(connection.SetRemoteHost("127.0.0.1"), 0);
  EXPECT_EQ(connection.Connect(1), tornell::kStatusPortZero);
  EXPECT_STREQ(connection.GetLastErrorText(), "RemotePort can't be zero. Please specify a valid service port number.");
  EXPECT_EQ(nettest::OpenDescriptorCount(), before);  // no socket was made

  RecordingConnection proxied;
  ASSERT_EQ(proxied.SetFirewallType(tornell::kFirewallSocks5), 0);
  EXPECT_EQ(proxied.Connect(1), tornell::kStatusAddressInvalid);
  EXPECT_STREQ(proxied.GetLastErrorText(), "The FirewallHost address is invalid (0.0.0.0).");
  ASSERT_EQ(proxied.SetFirewallHost("127.0.0.1"), 0);
  ASSERT_EQ(proxied.SetFirewallPort(0), 0);
  EXPECT_EQ(proxied.Connect(1), tornell::kStatusPortZero);
  EXPECT_STREQ(proxied.GetLastErrorText(), "The FirewallPort is invalid (0).");
}

TEST(TcpConnection, ChangesRefusedWhileConnected) {
  Listener listener;
  ASSERT_NE(listener.port, 0);
  RecordingConnection connection;
  ASSERT_TRUE(ConnectTo(connection, "127.0.0.1", listener.port));
  EXPECT_EQ(connection.Connect(1), tornell::kStatusAlreadyConnected);
  EXPECT_STREQ(connection.GetLastErrorText(),
               "Already connected. If you want to reconnect, close the current connection first.");
  EXPECT_EQ(connection.SetRemotePort(1), tornell::kStatusRemotePortBusy);
  EXPECT_STREQ(connection.GetLastErrorText(),
               "You cannot change the RemotePort at this time. A connection is in progress.");
  EXPECT_EQ(connection.SetLocalPort(1), tornell::kStatusLocalPortBusy);
  EXPECT_STREQ(connection.GetLastErrorText(),
               "You cannot change the LocalPort at this time. A connection is in progress.");
  EXPECT_EQ(connection.SetRemoteHost("127.0.0.2"), tornell::kStatusRemoteHostBusy);
  EXPECT_EQ(connection.SetMaxLineLength(100), tornell::kStatusMaxLineLengthBusy);
  EXPECT_STREQ(connection.GetLastErrorText(),
               "You cannot change MaxLineLength at this time. A connection is in progress.");
  EXPECT_EQ(connection.GetRemotePort(), listener.port);
}

TEST(TcpConnection, UnterminatedRestArrivesBeforeTheDisconnect) {
  Listener listener;
  RecordingConnection connection;
  ASSERT_EQ(connection.SetEol("\r\n", 2), 0);
  ASSERT_TRUE(ConnectTo(connection, "127.0.0.1", listener.port));
  ASSERT_TRUE(listener.Accept());
  listener.Write("abc");
  listener.CloseAccepted();
  ASSERT_TRUE(PumpUntil(connection, [&] { return connection.Count("disconnected") > 0; }));
  ASSERT_EQ(connection.Count("data"), 1);
  EXPECT_EQ(connection.First("data")->text, "abc");
  EXPECT_EQ(connection.First("data")->code, 0);
  EXPECT_EQ(connection.hooks.back().kind, "disconnected");
  EXPECT_EQ(connection.GetSocketHandle(), -1);
}

TEST(TcpConnection, DisconnectFromInsideDataWaitsForTheLoopAndReadsNothingMore) {
  Listener listener;
  RecordingConnection connection;
  ASSERT_EQ(connection.SetEol("\n", 1), 0);
  connection.onData = [](RecordingConnection& self, const char*, int, int) {
    EXPECT_EQ(self.Disconnect(0), 0);
    // The close is deferred: the descriptor is still there inside the loop.
    EXPECT_NE(self.GetSocketHandle(), -1);
    EXPECT_EQ(self.Count("disconnected"), 0);
    return 0;
  };
  ASSERT_TRUE(ConnectTo(connection, "127.0.0.1", listener.port));
  ASSERT_TRUE(listener.Accept());
  listener.Write("one\ntwo\nthree\n");
  ASSERT_TRUE(PumpUntil(connection, [&] { return connection.Count("disconnected") > 0; }));
  EXPECT_EQ(connection.Count("data"), 1);
  EXPECT_EQ(connection.First("data")->text, "one");
  EXPECT_EQ(connection.GetSocketHandle(), -1);
  listener.Write("more\n");
  static_cast<void>(connection.DoEvents(20));
  EXPECT_EQ(connection.Count("data"), 1);
}

TEST(TcpConnection, SmallQueueHandsOnFullContent) {
  Listener listener;
  RecordingConnection connection;
  ASSERT_EQ(connection.SetMaxLineLength(0), 0);  // held as one byte
  EXPECT_EQ(connection.GetMaxLineLength(), 1u);
  ASSERT_EQ(connection.SetMaxLineLength(4), 0);
  ASSERT_EQ(connection.SetEol("\r\n", 2), 0);
  ASSERT_TRUE(ConnectTo(connection, "127.0.0.1", listener.port));
  ASSERT_TRUE(listener.Accept());
  listener.Write("abcdefgh\r\n");
  ASSERT_TRUE(PumpUntil(connection, [&] { return connection.received == "abcdefgh"; }));
  // Full queues go on with eol 0; the line end comes as an empty record.
  EXPECT_EQ(connection.First("data")->text, "abcd");
  EXPECT_EQ(connection.First("data")->code, 0);
}

// Input that fills the queue exactly, then one byte more that ends a line:
// each is handed on in the wait steps it arrives in, without waiting for
// input that never comes.
TEST(TcpConnection, ReadsThatFillTheQueue) {
  Listener listener;
  RecordingConnection connection;
  ASSERT_EQ(connection.SetMaxLineLength(4), 0);
  ASSERT_EQ(connection.SetEol("\n", 1), 0);
  ASSERT_TRUE(ConnectTo(connection, "127.0.0.1", listener.port));
  ASSERT_TRUE(listener.Accept());
  listener.Write("abcd");
  ASSERT_TRUE(PumpUntil(connection, [&] { return connection.received == "abcd"; }));
  listener.Write("efgh\n");
  ASSERT_TRUE(PumpUntil(connection, [&] { return connection.Count("data") == 3; }));
  std::vector<nettest::Hook> pieces;
  for (const nettest::Hook& hook : connection.hooks) {
    if (hook.kind == "data") pieces.push_back(hook);
  }
  // Two full queues, then the line end.
  EXPECT_EQ(pieces[1].text, "efgh");
  EXPECT_EQ(pieces[1].code, 0);
  EXPECT_EQ(pieces[2].text, "");
  EXPECT_EQ(pieces[2].code, 1);
}

// Bytes already waiting in the socket reach the data hook in the same pieces
// whether each read takes one queue's worth (as while a transcript records
// every read) or one read takes much more and the queue is filled from it,
// the unterminated rest before the close. Two runs stop delivery from inside
// the hook and take it up again.
TEST(TcpConnection, LargeReadsHandOnThePiecesReadsOfTheQueueWould) {
  std::mt19937 random(5);
  std::string data;
  const char* ends[] = {"\r\n", "\n", "\r", "\r\n\r\n", ""};
  while (data.size() < 200000) {
    const size_t length = random() % 3000;
    for (size_t i = 0; i < length; ++i) data += static_cast<char>('a' + random() % 26);
    data += ends[random() % 5];
  }
  struct Case {
    unsigned lineLength;
    const char* eol;
    int splitCrlf;
    int pauseAt;  // the data hook that stops delivery, 0 for none
  };
  const Case cases[] = {{2048, "", 0, 0},     {5, "", 0, 0},         {7, "\r\n", 0, 0}, {16, "\n", 0, 0},
                        {2048, "\r\n", 0, 0}, {9, nullptr, 1, 0},    {1000, nullptr, 1, 3},
                        {65536, "\n", 0, 0},  {2048, "\r\n", 0, 40}, {64000, "", 0, 0}};
  for (const Case& c : cases) {
    std::vector<std::vector<nettest::Hook>> runs;
    for (const bool transcript : {true, false}) {
      Listener listener;
      RecordingConnection connection;
      ASSERT_EQ(connection.SetMaxLineLength(c.lineLength), 0);
      if (c.eol != nullptr) {
        ASSERT_EQ(connection.SetEol(c.eol, static_cast<int>(std::strlen(c.eol))), 0);
      }
      if (c.splitCrlf != 0) {
        ASSERT_EQ(connection.SetSplitCrlf(1), 0);
      }
      const char* answer = nullptr;
      if (transcript) {
        ASSERT_EQ(connection.ConfigText("RecordToString=on", answer), 0);
      }
      int pieces = 0;
      connection.onData = [&](RecordingConnection& self, const char*, int, int) {
        if (++pieces == c.pauseAt) {
          EXPECT_EQ(self.SetReceiveEnabled(0), 0);
        }
        return 0;
      };
      ASSERT_TRUE(ConnectTo(connection, "127.0.0.1", listener.port));
      ASSERT_TRUE(listener.Accept());
      // Room for everything before the first read.
      const int room = 1 << 21;
      ASSERT_EQ(setsockopt(connection.GetSocketHandle(), SOL_SOCKET, SO_RCVBUF, &room, sizeof room), 0);
      listener.Write(data);
      ASSERT_EQ(BytesWaiting(connection, data.size()), static_cast<int>(data.size()));
      listener.CloseAccepted();
      if (c.pauseAt != 0) {
        ASSERT_TRUE(PumpUntil(connection, [&] { return pieces >= c.pauseAt; }));
        for (int i = 0; i < 3; ++i) static_cast<void>(connection.DoEvents(5));
        EXPECT_EQ(pieces, c.pauseAt) << "delivered while stopped";
        ASSERT_EQ(connection.SetReceiveEnabled(1), 0);
      }
      ASSERT_TRUE(PumpUntil(connection, [&] { return connection.Count("disconnected") > 0; }))
          << c.lineLength << " " << transcript;
      if (c.eol != nullptr && c.eol[0] == 0) {
        EXPECT_TRUE(connection.received == data);
      }
      std::vector<nettest::Hook> got;
      for (const nettest::Hook& hook : connection.hooks) {
        if (hook.kind == "data") got.push_back(hook);
      }
      runs.push_back(got);
    }
    ASSERT_EQ(runs[0].size(), runs[1].size()) << c.lineLength << " " << (c.eol ? c.eol : "split");
    for (size_t i = 0; i < runs[0].size(); ++i) {
      ASSERT_EQ(runs[0][i].text, runs[1][i].text) << c.lineLength << " piece " << i;
      ASSERT_EQ(runs[0][i].code, runs[1][i].code) << c.lineLength << " piece " << i;
    }
  }
}

// An interrupt from inside the data hook while the rest of what one read
// took waits outside the socket: the socket has nothing more to report, yet
// the rest arrives in the wait steps that follow.
TEST(TcpConnection, RestOfALargeReadArrivesAfterAnInterrupt) {
  Listener listener;
  RecordingConnection connection;
  int pieces = 0;
  connection.onData = [&](RecordingConnection& self, const char*, int, int) {
    if (++pieces == 3) self.RequestInterrupt();
    return 0;
  };
  ASSERT_TRUE(ConnectTo(connection, "127.0.0.1", listener.port));
  ASSERT_TRUE(listener.Accept());
  const std::string data(30000, 'z');
  listener.Write(data);
  ASSERT_EQ(BytesWaiting(connection, data.size()), static_cast<int>(data.size()));
  ASSERT_TRUE(PumpUntil(connection, [&] { return connection.received.size() >= data.size(); }))
      << connection.received.size();
  EXPECT_EQ(connection.Count("data"), 15);  // pieces of the default 2048
}

// The bytes short of a record wait; a record length of 0 puts them back in
// front of the receive queue, to be split into lines.
TEST(TcpConnection, FixedRecordsFromSplitRecords) {
  const struct {
    std::string fed;
    std::vector<std::string> records;
    std::string held;
  } cases[] = {
      {"0123456789abcdefghijKLMNO", {"0123456789", "abcdefghij"}, "KLMNO"},
      {"0123456789K", {"0123456789"}, "K"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fed);
    RecordingConnection connection;
    ASSERT_EQ(connection.SetRecordLength(10), 0);
    ASSERT_EQ(connection.SplitRecords(c.fed.data(), static_cast<int>(c.fed.size()), 1), 0);
    std::vector<std::string> records;
    for (const nettest::Hook& hook : connection.hooks) {
      if (hook.kind != "record") continue;
      EXPECT_EQ(hook.code, 0);
      records.push_back(hook.text);
    }
    EXPECT_EQ(records, c.records);
    ASSERT_EQ(connection.SetRecordLength(0), 0);
    EXPECT_EQ(connection.Count("record"), static_cast<int>(c.records.size()));
    char* held = nullptr;
    unsigned n = 0;
    ASSERT_EQ(connection.ReceiveQueue().ReadAvailable(&held, &n), 1);
    EXPECT_EQ(std::string(held, n), c.held);
  }
}

// A record leaves the buffer before its hook runs: a hook that changes the
// length changes it for the bytes after the record, none comes twice.
TEST(TcpConnection, RecordLengthChangedByTheRecordHook) {
  RecordingConnection connection;
  connection.onRecord = [&connection] { static_cast<void>(connection.SetRecordLength(3)); };
  ASSERT_EQ(connection.SetRecordLength(2), 0);
  ASSERT_EQ(connection.SplitRecords("abcdefgh", 8, 0), 0);
  ASSERT_EQ(connection.Count("record"), 3);
  EXPECT_EQ(connection.hooks[0].text, "ab");
  EXPECT_EQ(connection.hooks[1].text, "cde");
  EXPECT_EQ(connection.hooks[2].text, "fgh");
}

TEST(TcpConnection, SocketOptionsReadBack) {
  Listener listener;
  RecordingConnection connection;
  ASSERT_EQ(connection.SetShareLocalPort(1), 0);
  ASSERT_EQ(connection.SetTcpNoDelay(1), 0);
  ASSERT_TRUE(ConnectTo(connection, "127.0.0.1", listener.port));
  const int fd = connection.GetSocketHandle();
  auto intOption = [fd](int level, int option) {
    int value = -1;
    socklen_t size = sizeof value;
    EXPECT_EQ(getsockopt(fd, level, option, &value, &size), 0);
    return value;
  };
  EXPECT_NE(intOption(SOL_SOCKET, SO_REUSEADDR), 0);
  EXPECT_NE(intOption(SOL_SOCKET, SO_REUSEPORT), 0);
  EXPECT_NE(intOption(IPPROTO_TCP, TCP_NODELAY), 0);

  struct LingerCase {
    int flag, seconds, onoff, time;
  };
  for (const LingerCase& c : {LingerCase{0, 0, 1, 0}, LingerCase{1, 7, 1, 7}, LingerCase{1, 0, 0, 0}}) {
    ASSERT_EQ(connection.SetLingerTime(c.seconds), 0);
    ASSERT_EQ(connection.SetLinger(c.flag), 0);
    linger value{};
    socklen_t size = sizeof value;
    ASSERT_EQ(getsockopt(fd, SOL_SOCKET, SO_LINGER, &value, &size), 0);
    EXPECT_EQ(value.l_onoff != 0, c.onoff != 0) << c.flag << "/" << c.seconds;
    if (c.onoff != 0) {
      EXPECT_EQ(value.l_linger, c.time) << c.flag << "/" << c.seconds;
    }
  }

  struct KeepCase {
    int milliseconds, seconds;
  };
  for (const KeepCase& c : {KeepCase{1500, 2}, KeepCase{1, 1}, KeepCase{3000, 3}}) {
    ASSERT_EQ(connection.SetKeepAliveTime(c.milliseconds), 0);
    EXPECT_NE(intOption(SOL_SOCKET, SO_KEEPALIVE), 0);
    EXPECT_EQ(intOption(IPPROTO_TCP, TCP_KEEPIDLE), c.seconds) << c.milliseconds;
  }
  ASSERT_EQ(connection.SetKeepAliveInterval(2500), 0);
  EXPECT_EQ(intOption(IPPROTO_TCP, TCP_KEEPINTVL), 3);
  ASSERT_EQ(connection.SetTcpNoDelay(0), 0);
  EXPECT_EQ(intOption(IPPROTO_TCP, TCP_NODELAY), 0);
}

// The mark for bytes the layer above says are due: raised after a burst of
// a bulk's size, up to two records' worth and a quarter of the receive
// buffer; not for small bursts, nor for a peer that writes large bursts of
// its own; lowered at once when fewer are due, gone when none are or
// without TLS, and forgotten with the socket.
class DueConnection : public RecordingConnection {
 public:
  using TcpConnection::ExpectIncoming;
  using TcpConnection::FollowDueBytes;
  using TcpConnection::kCoalesceMost;
  using TcpConnection::tlsEnabled_;
};

TEST(TcpConnection, TheMarkFollowsTheBytesDue) {
  Listener listener;
  DueConnection connection;
  ASSERT_TRUE(ConnectTo(connection, "127.0.0.1", listener.port));
  const int fd = connection.GetSocketHandle();
  int buffer = 0;
  socklen_t size = sizeof buffer;
  ASSERT_EQ(getsockopt(fd, SOL_SOCKET, SO_RCVBUF, &buffer, &size), 0);
  const int most = std::min(DueConnection::kCoalesceMost, buffer / 4);

  connection.ExpectIncoming(1 << 20);
  connection.FollowDueBytes(16406);
  EXPECT_EQ(testsupport::ReceiveLowWater(fd), 1) << "without TLS";
  connection.tlsEnabled_ = 1;
  struct Step {
    int64_t due;     // -1: no change
    int64_t burst;   // -1: no read
    int mark;
  };
  const Step steps[] = {
      {-1, 4000, 1},          // a small burst
      {-1, 16406, most},      // a record
      {-1, 20000, most},
      {-1, 65536 + 16494, 1}, // the peer's own large bursts
      {-1, 16406, most},
      {20000, -1, 20000},     // fewer due: lowered at once
      {-1, 16406, 20000},
      {5000, -1, 1},          // too few to wait for
      {-1, 16406, 1},
      {1 << 20, 4000, 1},
      {-1, 16406, most},
      {0, -1, 1},
  };
  for (const Step& step : steps) {
    if (step.due >= 0) connection.ExpectIncoming(step.due);
    if (step.burst >= 0) connection.FollowDueBytes(step.burst);
    EXPECT_EQ(testsupport::ReceiveLowWater(fd), step.mark) << step.due << " " << step.burst;
    EXPECT_EQ(connection.GetReceiveLowWater(), step.mark);
  }
  connection.FollowDueBytes(16406);
  connection.ExpectIncoming(1 << 20);
  connection.FollowDueBytes(16406);
  EXPECT_EQ(connection.GetReceiveLowWater(), most);
  connection.Close();
  EXPECT_EQ(connection.GetReceiveLowWater(), 1);
}

TEST(TcpConnection, MaxLineLengthIsCapped) {
  RecordingConnection connection;
  EXPECT_EQ(connection.GetMaxLineLength(), 2048u);
  ASSERT_EQ(connection.SetMaxLineLength(100000), 0);
  EXPECT_EQ(connection.GetMaxLineLength(), 65536u);
}

namespace {

// A listening socket of the test on the family's loopback address: the
// descriptor, or -1 (the port set once it listens).
int ListenOn(int family, int& port) {
  if (family == AF_INET) return testsupport::ListenOnLoopback(4, port);
  const int fd = socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in6 address{};
  address.sin6_family = AF_INET6;
  address.sin6_addr = in6addr_loopback;
  socklen_t size = sizeof address;
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(fd, 4) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    close(fd);
    return -1;
  }
  port = ntohs(address.sin6_port);
  return fd;
}

int PortOf(const sockaddr_storage& address) {
  return ntohs(address.ss_family == AF_INET6 ? reinterpret_cast<const sockaddr_in6&>(address).sin6_port
                                             : reinterpret_cast<const sockaddr_in&>(address).sin_port);
}

}  // namespace

// LocalPort without LocalHost binds that port in either family: the server
// sees the connection come from it.
TEST(TcpConnection, LocalPortIsBound) {
  struct Case {
    const char* name;
    int family;
    const char* loopback;
  };
  const Case cases[] = {{"IPv4", AF_INET, "127.0.0.1"}, {"IPv6", AF_INET6, "::1"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int serverPort = 0;
    const int listener = ListenOn(c.family, serverPort);
    if (c.family == AF_INET6) {
      REQUIRE_OR_SKIP(listener >= 0, "the machine has no IPv6 loopback address (::1)");
    }
    ASSERT_GE(listener, 0);
    RecordingConnection connection;
    const char* answer = nullptr;
    ASSERT_EQ(connection.ConfigText(c.family == AF_INET6 ? "UseIPv6=2" : "UseIPv6=0", answer), 0);
    // A port free when asked may be taken before the bind by another test's
    // connection (a wildcard bind meets the other family's users too): a
    // few fresh ones are tried.
    int port = 0;
    bool connected = false;
    for (int attempt = 0; attempt < 5 && !connected; ++attempt) {
      port = testsupport::FreePort(c.family);
      ASSERT_NE(port, 0);
      ASSERT_EQ(connection.SetLocalPort(port), 0);
      connected = ConnectTo(connection, c.loopback, serverPort);
    }
    sockaddr_storage peer{};
    socklen_t peerSize = sizeof peer;
    const int accepted = connected ? accept(listener, reinterpret_cast<sockaddr*>(&peer), &peerSize) : -1;
    close(listener);
    ASSERT_TRUE(connected) << connection.GetLastErrorText();
    ASSERT_GE(accepted, 0);
    close(accepted);
    EXPECT_EQ(peer.ss_family, c.family);
    EXPECT_EQ(PortOf(peer), port);
    sockaddr_storage local{};
    socklen_t size = sizeof local;
    ASSERT_EQ(getsockname(connection.GetSocketHandle(), reinterpret_cast<sockaddr*>(&local), &size), 0);
    EXPECT_EQ(PortOf(local), port);
    EXPECT_EQ(connection.GetLocalPort(), port);
    EXPECT_STREQ(connection.GetLocalHost(), c.loopback);
  }
}

TEST(TcpConnection, Ipv6EchoDecidedByParsing) {
  PeerProcess echo;
  const int port = testsupport::FreePort(AF_INET6);
  REQUIRE_OR_SKIP(echo.Start({"socat", "TCP6-LISTEN:{port},bind=[::1],reuseaddr,fork", "EXEC:cat"}, port, "",
                             AF_INET6),
                  "socat is not installed or ::1 is not available");
  RecordingConnection connection;
  const char* answer = nullptr;
  ASSERT_EQ(connection.ConfigText("UseIPv6=2", answer), 0);
  ASSERT_TRUE(ConnectTo(connection, "::1", echo.port()));
  EXPECT_STREQ(connection.GetRemoteHost(), "::1");
  ASSERT_EQ(connection.Send("ping", 4, 0, 1), 0);
  ASSERT_TRUE(PumpUntil(connection, [&] { return connection.received == "ping"; }));
  ASSERT_EQ(connection.Disconnect(0), 0);
}

// Bytes written to wait for the next write (MSG_MORE) would otherwise stay
// in the system until its retransmission timer, some 200 ms: before a wait
// step or the host's poll, when no write of ours may follow soon, they leave.
// A plain write takes them along in its segment.
TEST(TcpConnection, BytesKeptForTheNextWriteLeaveBeforeAWait) {
  Listener listener;
  RecordingConnection connection;
  ASSERT_TRUE(ConnectTo(connection, "127.0.0.1", listener.port));
  ASSERT_TRUE(listener.Accept());
  const int socket = connection.GetSocketHandle();
  auto unsent = [&] {
    int bytes = -1;
    return ioctl(socket, SIOCOUTQNSD, &bytes) == 0 ? bytes : -1;
  };
  struct Case {
    const char* name;
    std::function<void()> next;
    const char* received;
  };
  const Case cases[] = {
      {"wait step", [&] { static_cast<void>(connection.DoEvents(0)); }, "held"},
      {"poll", [&] { static_cast<void>(connection.PollEvents(0)); }, "held"},
      {"plain write", [&] { ASSERT_EQ(connection.Send("next", 4, 0, 0), 0); }, "heldnext"},
  };
  auto unacknowledged = [&] {
    int bytes = -1;
    return ioctl(socket, SIOCOUTQ, &bytes) == 0 ? bytes : -1;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Nothing in flight, so Nagle's algorithm holds back nothing sent now.
    for (int i = 0; i < 500 && unacknowledged() != 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_EQ(unacknowledged(), 0);
    connection.SetMoreToSend(true);
    ASSERT_EQ(connection.Send("held", 4, 0, 0), 0);
    connection.SetMoreToSend(false);
    ASSERT_EQ(unsent(), 4);
    c.next();
    EXPECT_EQ(unsent(), 0);
    std::string got;
    char buffer[64];
    for (int i = 0; i < 500 && got.size() < std::strlen(c.received); ++i) {
      const ssize_t n = recv(listener.accepted, buffer, sizeof buffer, MSG_DONTWAIT);
      if (n > 0) got.append(buffer, static_cast<size_t>(n));
      if (n <= 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(got, c.received);
  }
}

// Under Nagle's algorithm (TcpNoDelay False, the default) a short write
// made while one before it is unacknowledged stays in the system until the
// peer's acknowledgement, which a peer that waits for that write delays (some
// 40 ms). Before a wait step or the host's poll it leaves, and the socket
// keeps Nagle's algorithm for the writes that follow.
TEST(TcpConnection, BytesNaglesAlgorithmHoldsLeaveBeforeAWait) {
  Listener listener;
  RecordingConnection connection;
  ASSERT_TRUE(ConnectTo(connection, "127.0.0.1", listener.port));
  ASSERT_TRUE(listener.Accept());
  ASSERT_EQ(connection.GetTcpNoDelay(), 0);
  const int socket = connection.GetSocketHandle();
  auto queued = [&](unsigned long request) {
    int bytes = -1;
    return ioctl(socket, request, &bytes) == 0 ? bytes : -1;
  };
  struct Case {
    const char* name;
    std::function<void()> next;
  };
  const Case cases[] = {
      {"wait step", [&] { static_cast<void>(connection.DoEvents(0)); }},
      {"poll", [&] { static_cast<void>(connection.PollEvents(0)); }},
  };
  std::string expected;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (int i = 0; i < 500 && queued(SIOCOUTQ) != 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_EQ(queued(SIOCOUTQ), 0);
    // The peer acknowledges late, so the second write waits for the first's
    // acknowledgement.
    const int off = 0;
    ASSERT_EQ(setsockopt(listener.accepted, IPPROTO_TCP, TCP_QUICKACK, &off, sizeof off), 0);
    ASSERT_EQ(connection.Send("first", 5, 0, 0), 0);
    ASSERT_EQ(connection.Send("second", 6, 0, 0), 0);
    expected += "firstsecond";
    if (queued(SIOCOUTQNSD) == 0) GTEST_SKIP() << "the peer acknowledged at once; nothing was held";
    c.next();
    EXPECT_EQ(queued(SIOCOUTQNSD), 0);
    int noDelay = -1;
    socklen_t size = sizeof noDelay;
    ASSERT_EQ(getsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &noDelay, &size), 0);
    EXPECT_EQ(noDelay, 0);
  }
  std::string got;
  char buffer[64];
  for (int i = 0; i < 500 && got.size() < expected.size(); ++i) {
    const ssize_t n = recv(listener.accepted, buffer, sizeof buffer, MSG_DONTWAIT);
    if (n > 0) got.append(buffer, static_cast<size_t>(n));
    if (n <= 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(got, expected);
}

TEST(TcpConnection, SendWithoutConnectionIs107) {
  RecordingConnection connection;
  EXPECT_EQ(connection.Send("x", 1, 0, 0), tornell::kStatusNotConnected);
  EXPECT_EQ(errno, ENOTCONN);
}

namespace {

// Sends `bytes` from a thread until they are all gone or the socket fails
// (the client closed); each send waits ten seconds at most.
struct Writer {
  Writer(int fd, std::string bytes) : thread([fd, data = std::move(bytes)] {
    const timeval wait{10, 0};
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &wait, sizeof wait);
    for (size_t sent = 0; sent < data.size();) {
      const ssize_t n = send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) return;
      sent += static_cast<size_t>(n);
    }
  }) {}
  ~Writer() { thread.join(); }
  std::thread thread;
};

// Connects again to the listener and waits for that connect's event.
bool ConnectAgain(RecordingConnection& connection, Listener& listener) {
  const int connected = connection.Count("connected");
  if (connection.Connect(1) != 0 || !PumpUntil(connection, [&] { return connection.Count("connected") > connected; })) {
    return false;
  }
  return listener.Accept();
}

// The data hooks after the last connected one.
std::vector<std::string> DataOfTheLastConnection(const RecordingConnection& connection) {
  std::vector<std::string> data;
  for (const nettest::Hook& hook : connection.hooks) {
    if (hook.kind == "connected") data.clear();
    if (hook.kind == "data") data.push_back(hook.text);
  }
  return data;
}

}  // namespace

// The peer sends 20,000 lines at once; the owner closes inside the data of
// line 500 (or of line 2), once reads have gone through the block read ahead
// of the queue, and connects again: the new connection's first data is its
// own greeting; nothing the block held of the closed one comes.
TEST(TcpConnection, NothingReadAheadOfTheQueueOutlivesAClose) {
  std::string stream;
  for (int i = 0; i < 20000; ++i) stream += "line " + std::to_string(100000 + i) + "\r\n";
  for (const int closeAt : {2, 500}) {
    SCOPED_TRACE("closed inside line " + std::to_string(closeAt));
    Listener listener;
    RecordingConnection connection;
    ASSERT_EQ(connection.SetEol("\r\n", 2), 0);
    int lines = 0;
    connection.onData = [&](RecordingConnection& self, const char*, int, int) {
      if (++lines == closeAt) {
        EXPECT_EQ(self.Disconnect(0), 0);
      }
      return 0;
    };
    ASSERT_TRUE(ConnectTo(connection, "127.0.0.1", listener.port));
    ASSERT_TRUE(listener.Accept());
    {
      Writer writer(listener.accepted, stream);
      ASSERT_TRUE(PumpUntil(connection, [&] { return connection.Count("disconnected") > 0; }));
      EXPECT_EQ(closeAt, lines);
      listener.CloseAccepted();
    }
    ASSERT_TRUE(ConnectAgain(connection, listener));
    listener.Write("HELLO 2\r\n");
    ASSERT_TRUE(PumpUntil(connection, [&] { return !DataOfTheLastConnection(connection).empty(); }));
    EXPECT_EQ("HELLO 2", DataOfTheLastConnection(connection).front());
  }
}

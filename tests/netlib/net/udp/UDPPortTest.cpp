// The datagram port against a python echo on loopback.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "TestSupport.h"
#include <tornell/core/base/ConfigSetting.h>
#include <tornell/net/udp/UDPPort.h>

namespace {

using tornell::UDPPort;

// The echo peer, started with a pipe for its port and stopped by its PID.
class EchoPeer {
 public:
  // Stopping here means a test that leaves early through a failed ASSERT still terminates and
  // reaps the python child.
  ~EchoPeer() { Stop(); }
  // Returns the port the script prints on its first line. It returns 0 when python3 is not
  // executable, when the pipe fails, or when no number arrives; Open treats 0 as failure.
  int Start(bool ipv6) {
    int fds[2];
    if (access("/usr/bin/python3", X_OK) != 0 || pipe(fds) != 0) return 0;
    const std::string script = (testsupport::SourceDir() / "tests/netlib/net/udp/udp_echo.py").string();
    pid_ = fork();
    // In the child, stdout becomes the pipe's write end so the printed port reaches the parent. If
    // execl returns, _exit(127) ends the child, and the parent then reads end-of-file.
    if (pid_ == 0) {
      dup2(fds[1], 1);
      close(fds[0]);
      close(fds[1]);
      execl("/usr/bin/python3", "python3", script.c_str(), ipv6 ? "6" : "4", static_cast<char*>(nullptr));
      _exit(127);
    }
    // The parent must drop its own write end. Otherwise read would block forever if the child died
    // without writing, because the pipe would never reach end-of-file.
    close(fds[1]);
    char line[16] = {};
    size_t got = 0;
    // Reads one byte per call and keeps at most 15 characters; the zeroed buffer stays
    // NUL-terminated. For "40213\n" the loop stops on the newline, and atoi gives 40213, ignoring
    // the newline left in place.
    while (got < sizeof line - 1) {
      const ssize_t n = read(fds[0], line + got, 1);
      if (n <= 0 || line[got] == '\n') break;
      got += static_cast<size_t>(n);
    }
    close(fds[0]);
    return atoi(line);
  }
  void Stop() {
    // SIGTERM, then waitpid to reap the child. Resetting pid_ makes a second Stop, such as the
    // destructor after an explicit Stop, do nothing.
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
};

// One OnDataIn call as recorded. terminated notes whether the byte just past the payload was a
// NUL.
struct Datagram {
  std::string data;
  std::string address;
  int port = 0;
  bool terminated = false;
};

class Recorder : public tornell::UDPPortEvents {
 public:
  int OnDataIn(const char* data, int length, const char* address, int port) override {
    // Reads data[length], so this relies on the port handing over at least one byte past the
    // payload.
    received.push_back({std::string(data, static_cast<size_t>(length)), address, port, data[length] == '\0'});
    // The optional hook lets a test act from inside the callback. Its result becomes the
    // callback's return value, or 0 when no hook is set.
    return onData ? onData() : 0;
  }
  int OnError(int code, const char* description) override {
    errors.emplace_back(code, description);
    return 0;
  }
  std::vector<Datagram> received;
  std::vector<std::pair<int, std::string>> errors;
  std::function<int()> onData;
};

class Port : public UDPPort {
 public:
  Port() {
    // events is a member built before this body runs, so its address is already valid for the
    // sink.
    EXPECT_EQ(Reset(), 0);
    SetEventSink(&events);
  }
  using UDPPort::Config;
  std::string Config(const std::string& text) {
    const char* answer = nullptr;
    const int status = ConfigText(text.c_str(), answer);
    // A successful write answers with an empty string, so tests compare writes with "" and reads
    // with the value. A failure, or a null answer, becomes "status N" so a mismatch shows the
    // code.
    return status == 0 && answer != nullptr ? answer : "status " + std::to_string(status);
  }
  Recorder events;
};

// Wait steps until the condition holds; bounded.
template <typename Condition>
bool Pump(UDPPort& port, Condition condition, void* context = nullptr, int milliseconds = 3000) {
  // The condition is tested before each 10 ms DoEvents slice, so a condition that already holds
  // returns at once. The deadline turns a lost datagram into false instead of a hung test.
  // DoEvents' own result is ignored.
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= end) return false;
    static_cast<void>(port.DoEvents(10, context));
  }
  return true;
}

class UdpEcho : public ::testing::Test {
 protected:
  void Open(Port& port, bool ipv6 = false) {
    // UseIPv6, the host and the port are all set before SetActive, because with UseConnection the
    // host and port are refused once the port is active.
    echoPort_ = echo_.Start(ipv6);
    ASSERT_NE(echoPort_, 0) << "python echo did not start";
    if (ipv6) {
      ASSERT_EQ(port.Config("UseIPv6=1"), "");
    }
    ASSERT_EQ(port.SetRemoteHost(ipv6 ? "::1" : "127.0.0.1"), 0);
    ASSERT_EQ(port.SetRemotePort(echoPort_), 0);
    ASSERT_EQ(port.SetActive(true), 0) << port.GetLastErrorText();
  }
  EchoPeer echo_;
  int echoPort_ = 0;
};

TEST_F(UdpEcho, DatagramComesBackWithSenderAndTerminator) {
  Port port;
  Open(port);
  ASSERT_EQ(port.Send("hello", 5), 0);
  ASSERT_TRUE(Pump(port, [&] { return !port.events.received.empty(); }));
  const Datagram& d = port.events.received[0];
  EXPECT_EQ(d.data, "hello");
  // The reply's sender is the echo itself, so it shows as loopback on echoPort_.
  EXPECT_EQ(d.address, "127.0.0.1");
  EXPECT_EQ(d.port, echoPort_);
  EXPECT_TRUE(d.terminated);
}

TEST_F(UdpEcho, LongDatagramsAreCutToMaxPacketSize) {
  struct Case {
    int maxPacketSize;
    int capacity;
    int sent;
    int received;
  };
  // Each case gives the size set, the size read back, the bytes sent and the bytes received. With
  // no size set the limit is 8192, so a 9000-byte send succeeds but arrives as 8192. A request for
  // 100000 is clamped to 65536, which 65000 fits. 16 of 16 passes whole.
  for (const Case c : {Case{0, 8192, 9000, 8192}, Case{100000, 65536, 65000, 65000}, Case{16, 16, 16, 16}}) {
    Port port;
    if (c.maxPacketSize != 0) {
      ASSERT_EQ(port.SetMaxPacketSize(c.maxPacketSize), 0);
    }
    EXPECT_EQ(port.GetMaxPacketSize(), c.capacity);
    Open(port);
    const std::string payload(static_cast<size_t>(c.sent), 'x');
    ASSERT_EQ(port.Send(payload.data(), c.sent), 0) << port.GetLastErrorText();
    ASSERT_TRUE(Pump(port, [&] { return !port.events.received.empty(); })) << c.sent;
    EXPECT_EQ(static_cast<int>(port.events.received[0].data.size()), c.received);
    EXPECT_TRUE(port.events.received[0].terminated);
    // The next iteration's Open starts a fresh echo, so this one is stopped now.
    echo_.Stop();
  }
}

TEST_F(UdpEcho, PacketInfoGivesTheDestinationAddress) {
  for (const bool ipv6 : {false, true}) {
    Port port;
    // The write takes True, but the key reads back as "1", unlike the keys that read True or
    // False.
    ASSERT_EQ(port.Config("CaptureIPPacketInfo=True"), "");
    EXPECT_EQ(port.Config("CaptureIPPacketInfo"), "1");
    Open(port, ipv6);
    ASSERT_EQ(port.Send("info", 4), 0);
    ASSERT_TRUE(Pump(port, [&] { return !port.events.received.empty(); }));
    // Read after a datagram has arrived: with packet info on, it gives the loopback address of the
    // family in use.
    EXPECT_EQ(port.Config("DestinationAddress"), ipv6 ? "::1" : "127.0.0.1");
    EXPECT_EQ(port.events.received[0].address, ipv6 ? "::1" : "127.0.0.1");
    EXPECT_EQ(port.events.received[0].data, "info");
    echo_.Stop();
  }
}

TEST_F(UdpEcho, SourceAddressGoesThroughPacketInfo) {
  Port port;
  ASSERT_EQ(port.Config("SourceIPAddress=127.0.0.1"), "");
  Open(port);
  ASSERT_EQ(port.Send("from", 4), 0) << port.GetLastErrorText();
  ASSERT_TRUE(Pump(port, [&] { return !port.events.received.empty(); }));
  EXPECT_EQ(port.events.received[0].data, "from");
  // The bad address is accepted as a setting; only the next Send fails.
  ASSERT_EQ(port.Config("SourceIPAddress=not-an-address"), "");
  EXPECT_NE(port.Send("from", 4), 0);
}

TEST_F(UdpEcho, CloseInsideDataInWaitsForThePassToEnd) {
  Port port;
  Open(port);
  bool activeInside = false;
  // Deactivating from inside the callback returns 0, yet the port is still active for the rest of
  // that pass. It is closed by the time Pump sees the datagram recorded. A non-null context is
  // passed through DoEvents.
  port.events.onData = [&] {
    EXPECT_EQ(port.SetActive(false), 0);
    activeInside = port.IsActive();
    return 0;
  };
  ASSERT_EQ(port.Send("one", 3), 0);
  int context = 0;
  ASSERT_TRUE(Pump(port, [&] { return !port.events.received.empty(); }, &context));
  EXPECT_TRUE(activeInside);
  EXPECT_FALSE(port.IsActive());
}

TEST_F(UdpEcho, ConnectedSocketExchangesAndReportsARefusal) {
  Port port;
  ASSERT_EQ(port.SetUseConnection(true), 0);
  Open(port);
  ASSERT_EQ(port.Send("conn", 4), 0);
  ASSERT_TRUE(Pump(port, [&] { return !port.events.received.empty(); }));
  EXPECT_EQ(port.events.received[0].data, "conn");
  EXPECT_EQ(port.events.received[0].port, echoPort_);
  echo_.Stop();
  // Nothing listens now: the refusal comes back as an error on the next read.
  ASSERT_EQ(port.Send("gone", 4), 0);
  // The error reaches OnError while pumping, carrying ECONNREFUSED and the recv() description
  // text.
  ASSERT_TRUE(Pump(port, [&] { return !port.events.errors.empty(); }));
  EXPECT_EQ(port.events.errors[0].first, ECONNREFUSED);
  EXPECT_EQ(port.events.errors[0].second, "Winsock error in recv()");
}

TEST(UdpPort, RefusalsWithoutAPeer) {
  Port port;
  // Before activation, Send fails and also sets the last error text.
  EXPECT_EQ(port.Send("x", 1), tornell::kStatusUdpNotActive);
  EXPECT_STREQ(port.GetLastErrorText(), "The control must be Active for this operation.");
  ASSERT_EQ(port.SetUseConnection(true), 0);
  // With UseConnection set and remote port 0, activation is refused and no socket handle exists
  // (-1).
  EXPECT_EQ(port.SetActive(true), tornell::kStatusUdpPortZero);
  EXPECT_EQ(port.GetSocketHandle(), -1);
  ASSERT_EQ(port.SetUseConnection(false), 0);
  ASSERT_EQ(port.SetActive(true), 0);
  EXPECT_EQ(port.Send("", 0), 0);  // nothing to send, even with port 0
  // A non-empty send to port 0 is refused, while the empty send above returns 0 first.
  EXPECT_EQ(port.Send("x", 1), tornell::kStatusUdpPortZero);
  EXPECT_EQ(port.SetActive(true), tornell::kStatusUdpAlreadyActive);
  EXPECT_STREQ(port.GetLastErrorText(), "UDPPort is already Active.");
  EXPECT_NE(port.GetLocalPort(), 0);
  EXPECT_STREQ(port.GetLocalHost(), "0.0.0.0");
}

TEST(UdpPort, SettingsRefusedWhileActive) {
  Port port;
  ASSERT_EQ(port.SetUseConnection(true), 0);
  ASSERT_EQ(port.SetRemoteHost("127.0.0.1"), 0);
  ASSERT_EQ(port.SetRemotePort(9), 0);
  ASSERT_EQ(port.SetActive(true), 0);
  struct Case {
    std::function<int()> call;
    int code;
    const char* text;
  };
  // Each setter is paired with its status code and last-error text. RemoteHost and RemotePort are
  // refused only because UseConnection is set.
  const Case cases[] = {
      {[&] { return port.SetMaxPacketSize(100); }, 112, "Cannot change the MaxPacketSize while control is Active."},
      {[&] { return port.SetLocalPort(1); }, 106, "You cannot change the LocalPort while the control is Active."},
      {[&] { return port.SetLocalHost("127.0.0.1"); }, 107, "Cannot change LocalHost while the control is Active."},
      {[&] { return port.SetUseConnection(false); }, 117,
       "Cannot change UseConnection option while the control is Active."},
      {[&] { return port.SetRemoteHost("127.0.0.2"); }, 114,
       "Cannot change RemoteHost when UseConnection is set and the control is Active."},
      {[&] { return port.SetRemotePort(10); }, 115,
       "Cannot change RemotePort when UseConnection is set and the control is Active."},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.call(), c.code);
    EXPECT_STREQ(port.GetLastErrorText(), c.text);
  }
  // Once the port is inactive, the same setters are accepted again.
  ASSERT_EQ(port.SetActive(false), 0);
  EXPECT_EQ(port.SetMaxPacketSize(100), 0);
}

TEST(UdpPort, ConfigurationKeys) {
  Port port;
  // Most boolean keys read "False" or "True", but CaptureIPPacketInfo reads "0". SocketHandle is
  // -1 before activation.
  const std::pair<const char*, const char*> defaults[] = {
      {"UseConnection", "False"}, {"ShareLocalPort", "False"}, {"MaxPacketSize", "8192"},
      {"QOSFlags", "0"},          {"SocketHandle", "-1"},      {"InBufferSize", "65536"},
      {"OutBufferSize", "65536"}, {"TimeToLive", "0"},         {"TTL", "0"},
      {"PumpDataInDoEvents", "False"}, {"CaptureIPPacketInfo", "0"}, {"DestinationAddress", ""},
      {"LocalPort", "0"},         {"SourceIPAddress", ""},     {"DontFragment", "False"},
  };
  for (const auto& [key, value] : defaults) EXPECT_EQ(port.Config(key), value) << key;
  // MaxPacketSize=100000 reads back as 65536, the same clamp seen through SetMaxPacketSize.
  const std::pair<const char*, const char*> writes[] = {
      {"DontFragment=True", "True"}, {"TTL=7", "7"}, {"MaxPacketSize=100000", "65536"},
      {"ShareLocalPort=True", "True"}, {"PumpDataInDoEvents=True", "True"}, {"UseConnection=True", "True"},
  };
  for (const auto& [write, read] : writes) {
    ASSERT_EQ(port.Config(write), "") << write;
    // The key is the text before '=', so "TTL=7" is read back through "TTL".
    const std::string key(write, std::strchr(write, '='));
    EXPECT_EQ(port.Config(key), read) << key;
  }
  // TimeToLive and TTL share one value: writing TTL changed TimeToLive.
  EXPECT_EQ(port.Config("TimeToLive"), "7");
}

TEST(UdpPort, BroadcastAddressNeedsNoLookup) {
  Port port;
  // Each host is stored verbatim and read back, the broadcast address and an empty host included.
  ASSERT_EQ(port.SetRemoteHost("255.255.255.255"), 0);
  EXPECT_STREQ(port.GetRemoteHost(), "255.255.255.255");
  ASSERT_EQ(port.SetRemoteHost(""), 0);
  EXPECT_STREQ(port.GetRemoteHost(), "");
  ASSERT_EQ(port.SetRemoteHost("10.1.2.3"), 0);
  EXPECT_STREQ(port.GetRemoteHost(), "10.1.2.3");
}

}  // namespace

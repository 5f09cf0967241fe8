// Where the local port of a connection comes from. A port chosen at bind()
// time is chosen without the remote address, so every port held in
// TIME-WAIT is lost to every peer; a port chosen at connect() time only has
// to be unique for the whole address pair. The runs happen in a network
// namespace of their own with a narrow port range, so that the range runs
// out after a few dozen connections instead of tens of thousands.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <ostream>
#include <string>
#include <thread>

#include "ConnectionTestSupport.h"
#include "TestSupport.h"

using nettest::PumpUntil;
using nettest::RecordingConnection;

namespace {

constexpr int kFirstPort = 40000;
constexpr int kPortCount = 100;
constexpr int kConnectionsPerServer = 90;
// Outside the range, so that the servers take none of its ports.
constexpr int kServerPorts[] = {5001, 5002};

struct BindCase {
  const char* name;
  int family;
  const char* localHost;  // nullptr: LocalHost not set
};

void PrintTo(const BindCase& c, std::ostream* out) { *out << c.name; }

struct RunResult {
  std::string setupFailure;  // why no run could happen
  int failures[2] = {0, 0};  // per server
  int firstStatus = 0;
  std::string firstText;
  std::string wrongLocal;    // a local address or port read back wrongly
  int made = 0;              // connections tried before the time ran out
};

bool WriteFile(const char* path, const std::string& text) {
  std::ofstream file(path);
  file << text;
  file.close();
  return static_cast<bool>(file);
}

std::string ReadFile(const char* path) {
  std::ifstream file(path);
  std::string text;
  std::getline(file, text);
  return text;
}

// Only the calling thread moves: the rest of the test process keeps its network.
std::string EnterPrivateNetwork() {
  if (unshare(CLONE_NEWNET) != 0) return std::string("unshare(CLONE_NEWNET): ") + std::strerror(errno);
  const std::string range = std::to_string(kFirstPort) + " " + std::to_string(kFirstPort + kPortCount - 1);
  if (!WriteFile("/proc/sys/net/ipv4/ip_local_port_range", range)) return "cannot set ip_local_port_range";
  std::string readBack = ReadFile("/proc/sys/net/ipv4/ip_local_port_range");
  for (char& c : readBack) c = c == '\t' ? ' ' : c;
  if (readBack != range) return "ip_local_port_range reads \"" + readBack + "\"";
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return "no socket for the loopback interface";
  ifreq request{};
  std::snprintf(request.ifr_name, sizeof request.ifr_name, "lo");
  bool up = ioctl(fd, SIOCGIFFLAGS, &request) == 0;
  request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP);
  up = up && ioctl(fd, SIOCSIFFLAGS, &request) == 0;
  close(fd);
  return up ? "" : "cannot bring the loopback interface up";
}

int Listen(int family, int port) {
  const int fd = socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_storage address{};
  socklen_t size = 0;
  if (family == AF_INET6) {
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&address);
    v6->sin6_family = AF_INET6;
    v6->sin6_addr = in6addr_loopback;
    v6->sin6_port = htons(static_cast<uint16_t>(port));
    size = sizeof *v6;
  } else {
    auto* v4 = reinterpret_cast<sockaddr_in*>(&address);
    v4->sin_family = AF_INET;
    v4->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    v4->sin_port = htons(static_cast<uint16_t>(port));
    size = sizeof *v4;
  }
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), size) != 0 || listen(fd, 16) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

bool Readable(int fd, int milliseconds) {
  pollfd entry{fd, POLLIN, 0};
  return poll(&entry, 1, milliseconds) == 1;
}

// One connection closed by our side first, so that our side keeps the
// TIME-WAIT: the server closes only after it has read the end.
void OneConnection(const BindCase& c, int listener, int port, int server, RunResult& result) {
  const char* loopback = c.family == AF_INET6 ? "::1" : "127.0.0.1";
  RecordingConnection connection;
  const char* answer = nullptr;
  int status = connection.ConfigText(c.family == AF_INET6 ? "UseIPv6=2" : "UseIPv6=0", answer);
  if (status == 0 && c.localHost != nullptr) status = connection.SetLocalHost(c.localHost);
  if (status == 0) status = connection.SetRemoteHost(loopback);
  if (status == 0) status = connection.SetRemotePort(port);
  if (status == 0) status = connection.Connect(1);
  if (status == 0 && !PumpUntil(connection, [&] { return connection.Count("connected") > 0; }, 3000)) {
    status = -1;
  }
  if (status == 0) status = connection.First("connected")->code;
  if (status != 0) {
    if (result.failures[0] + result.failures[1] == 0) {
      result.firstStatus = status;
      const char* text = connection.GetLastErrorText();
      result.firstText = text != nullptr && *text != '\0' ? text : std::strerror(status > 0 ? status : 0);
    }
    ++result.failures[server];
    return;
  }
  const int localPort = connection.GetLocalPort();
  const std::string localHost = connection.GetLocalHost();
  if (result.wrongLocal.empty() &&
      (localPort < kFirstPort || localPort >= kFirstPort + kPortCount || localHost != loopback)) {
    result.wrongLocal = localHost + " port " + std::to_string(localPort);
  }
  const int accepted = Readable(listener, 2000) ? accept4(listener, nullptr, nullptr, SOCK_CLOEXEC) : -1;
  static_cast<void>(connection.Disconnect(0));
  if (accepted >= 0) {
    char byte = 0;
    if (Readable(accepted, 2000)) static_cast<void>(read(accepted, &byte, 1));
    close(accepted);
  }
}

RunResult RunInPrivateNetwork(const BindCase& c) {
  RunResult result;
  result.setupFailure = EnterPrivateNetwork();
  if (!result.setupFailure.empty()) return result;
  int listeners[2] = {Listen(c.family, kServerPorts[0]), Listen(c.family, kServerPorts[1])};
  if (listeners[0] < 0 || listeners[1] < 0) {
    result.setupFailure = std::string("cannot listen on loopback: ") + std::strerror(errno);
  } else {
    // Far more than a loaded machine needs; a hanging peer cannot hold the run.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (int server = 0; server < 2; ++server) {
      for (int i = 0; i < kConnectionsPerServer && std::chrono::steady_clock::now() < deadline; ++i) {
        OneConnection(c, listeners[server], kServerPorts[server], server, result);
        ++result.made;
      }
    }
  }
  for (int fd : listeners) {
    if (fd >= 0) close(fd);
  }
  return result;
}

class TcpConnectionLocalBind : public ::testing::TestWithParam<BindCase> {};

// Ninety connections to one server, then ninety to another, from a range of
// a hundred ports: each port in TIME-WAIT from the first server is still
// free for the second. Bound at bind() time, eighty of the second ninety
// fail with "Address already in use".
TEST_P(TcpConnectionLocalBind, PortsInTimeWaitServeAnotherPeer) {
  const BindCase& c = GetParam();
  REQUIRE_OR_SKIP(geteuid() == 0, "a network namespace of the test needs root");
  RunResult result;
  // A thread of its own, since the namespace stays with the thread that entered it.
  std::thread runner([&] { result = RunInPrivateNetwork(c); });
  runner.join();
  REQUIRE_OR_SKIP(result.setupFailure.empty(), result.setupFailure);
  EXPECT_EQ(result.made, 2 * kConnectionsPerServer) << "out of time";
  EXPECT_EQ(result.failures[0], 0) << "first server; first failure " << result.firstStatus << " "
                                   << result.firstText;
  EXPECT_EQ(result.failures[1], 0) << "second server; first failure " << result.firstStatus << " "
                                   << result.firstText;
  EXPECT_EQ(result.wrongLocal, "") << "LocalHost and LocalPort read back after connect";
}

INSTANTIATE_TEST_SUITE_P(Families, TcpConnectionLocalBind,
                         ::testing::Values(BindCase{"Ipv4", AF_INET, nullptr},
                                           BindCase{"Ipv4LocalHost", AF_INET, "127.0.0.1"},
                                           BindCase{"Ipv6", AF_INET6, nullptr},
                                           BindCase{"Ipv6LocalHost", AF_INET6, "::1"}),
                         [](const ::testing::TestParamInfo<BindCase>& info) { return info.param.name; });

}  // namespace

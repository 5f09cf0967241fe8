// Threads that resolve different names through the gethostbyname path never
// see each other's answers. The names come from a private hosts file, bound
// over /etc/hosts in a mount namespace of a forked child, so the machine's
// own file is never touched; the child reports one line through a pipe.
#include <gtest/gtest.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "ConnectionTestSupport.h"
#include "TestSupport.h"

namespace {

constexpr int kThreads = 8;
constexpr int kRounds = 300;
constexpr int kChildSeconds = 120;

std::string NameOf(int i) { return "host" + std::to_string(i) + ".lookup.tornell.test"; }
std::string AddressOf(int i) { return "10.77.0." + std::to_string(i + 1); }

// Each round resolves the thread's own name as the remote host and as the
// local host; any other answer counts as mixed.
int CountMixedAnswers(int i) {
  nettest::RecordingConnection connection;
  const char* answer = nullptr;
  if (connection.ConfigText("UseGetAddrInfo=false", answer) != 0) return kRounds;
  const std::string name = NameOf(i);
  const std::string address = AddressOf(i);
  int mixed = 0;
  for (int round = 0; round < kRounds; ++round) {
    static_cast<void>(connection.SetRemoteHost(""));
    if (connection.SetRemoteHost(name.c_str()) != 0 || address != connection.GetRemoteHost()) ++mixed;
    if (connection.SocketCore::SetLocalHost(name.c_str()) != 0 || address != connection.SocketCore::GetLocalHost()) {
      ++mixed;
    }
  }
  return mixed;
}

// Runs in the child: "ok", "mixed N", or "unavailable: reason".
std::string ResolveInPrivateNamespace(const std::string& hostsFile) {
  if (unshare(CLONE_NEWNS) != 0) return "unavailable: unshare(CLONE_NEWNS) refused";
  // Without this the bind below would reach the machine's own namespace.
  if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return "unavailable: no private mounts";
  if (mount(hostsFile.c_str(), "/etc/hosts", nullptr, MS_BIND, nullptr) != 0) return "unavailable: bind refused";
  nettest::RecordingConnection probe;
  const char* answer = nullptr;
  if (probe.ConfigText("UseGetAddrInfo=false", answer) != 0 || probe.SetRemoteHost(NameOf(0).c_str()) != 0 ||
      AddressOf(0) != probe.GetRemoteHost()) {
    return "unavailable: the resolver does not read /etc/hosts";
  }
  std::atomic<int> mixed{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) threads.emplace_back([i, &mixed] { mixed += CountMixedAnswers(i); });
  for (std::thread& t : threads) t.join();
  return mixed == 0 ? "ok" : "mixed " + std::to_string(mixed.load());
}

// The child's line, or "" when it did not answer in time (it is then killed).
std::string RunChild(const std::string& hostsFile) {
  int fds[2];
  if (pipe(fds) != 0) return "";
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    const std::string line = ResolveInPrivateNamespace(hostsFile);
    const ssize_t written = write(fds[1], line.data(), line.size());
    _exit(written == static_cast<ssize_t>(line.size()) ? 0 : 1);
  }
  close(fds[1]);
  std::string line;
  pollfd wait{fds[0], POLLIN, 0};
  char buffer[256];
  while (pid > 0 && poll(&wait, 1, kChildSeconds * 1000) == 1) {
    const ssize_t n = read(fds[0], buffer, sizeof buffer);
    if (n <= 0) break;
    line.append(buffer, static_cast<size_t>(n));
  }
  close(fds[0]);
  if (pid > 0) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
  return line;
}

}  // namespace

TEST(HostLookupThreads, ThreadsNeverMixTheirAnswers) {
  REQUIRE_OR_SKIP(geteuid() == 0, "a private /etc/hosts needs root for its mount namespace");
  char dir[] = "/tmp/hosts-lookup-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string hostsFile = std::string(dir) + "/hosts";
  {
    std::ofstream hosts(hostsFile);
    hosts << "127.0.0.1 localhost\n";
    for (int i = 0; i < kThreads; ++i) hosts << AddressOf(i) << ' ' << NameOf(i) << '\n';
  }
  const std::string line = RunChild(hostsFile);
  std::remove(hostsFile.c_str());
  rmdir(dir);
  REQUIRE_OR_SKIP(line.rfind("unavailable", 0) != 0, line);
  EXPECT_EQ(line, "ok");
}

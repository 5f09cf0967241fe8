// The program the runner starts in place of the shim when a shim server
// runs (BOGO_SHIM_SERVER names its socket): it hands its arguments, working
// folder and standard streams to the server, which forks an initialised
// shim for them, and ends as that shim ended. A sanitized shim's start costs
// some 25 ms of processor, most of a test's; a fork of the server, a few.
// Built without the sanitizers: it only moves bytes and descriptors.
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "ShimSocket.h"

namespace {

constexpr int kExitFailure = 1;

int Fail(const char* what) {
  std::fprintf(stderr, "shim front: %s: %s\n", what, std::strerror(errno));
  return kExitFailure;
}

// The working folder and the arguments, each NUL-terminated.
bool Request(int argc, char** argv, std::string& out) {
  char folder[4096];
  if (::getcwd(folder, sizeof folder) == nullptr) return false;
  out.assign(folder).push_back('\0');
  for (int i = 0; i < argc; ++i) out.append(argv[i]).push_back('\0');
  return out.size() <= bogo::kRequestBytes;
}

bool SendWithStreams(int fd, const std::string& request) {
  iovec part{const_cast<char*>(request.data()), request.size()};
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * bogo::kPassedFds)] = {};
  msghdr message{};
  message.msg_iov = &part;
  message.msg_iovlen = 1;
  message.msg_control = control;
  message.msg_controllen = sizeof control;
  cmsghdr* rights = CMSG_FIRSTHDR(&message);
  rights->cmsg_level = SOL_SOCKET;
  rights->cmsg_type = SCM_RIGHTS;
  rights->cmsg_len = CMSG_LEN(sizeof(int) * bogo::kPassedFds);
  const int streams[bogo::kPassedFds] = {0, 1, 2};
  std::memcpy(CMSG_DATA(rights), streams, sizeof streams);
  return ::sendmsg(fd, &message, MSG_NOSIGNAL) == ssize_t(request.size());
}

// Ends this process as the shim's status says: its exit code, or its signal.
int EndAs(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) {
    std::signal(WTERMSIG(status), SIG_DFL);
    std::raise(WTERMSIG(status));
  }
  return kExitFailure;
}

}  // namespace

int main(int argc, char** argv) {
  const char* name = std::getenv("BOGO_SHIM_SERVER");
  sockaddr_un address;
  socklen_t length = 0;
  if (name == nullptr || !bogo::ServerAddress(name, address, length)) {
    std::fprintf(stderr, "shim front: BOGO_SHIM_SERVER names no socket\n");
    return kExitFailure;
  }
  std::string request;
  if (!Request(argc, argv, request)) {
    std::fprintf(stderr, "shim front: arguments too long\n");
    return kExitFailure;
  }
  const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  if (fd < 0) return Fail("socket");
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), length) != 0) return Fail("connect");
  if (!SendWithStreams(fd, request)) return Fail("send");
  int status = 0;
  ssize_t got;
  do {
    got = ::recv(fd, &status, sizeof status, 0);
  } while (got < 0 && errno == EINTR);
  if (got != ssize_t(sizeof status)) {
    std::fprintf(stderr, "shim front: the server ended without the shim's status\n");
    return kExitFailure;
  }
  return EndAs(status);
}

#include "ShimServer.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/signalfd.h>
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
#include <vector>

#include "ShimSocket.h"

namespace bogo {
namespace {

struct Job {
  pid_t pid;
  int fd;  // the front's connection; -1 once the front is gone
};

struct Request {
  std::string bytes;  // folder, then the arguments, each NUL-terminated
  int streams[kPassedFds] = {-1, -1, -1};
  int count = 0;
};

void CloseStreams(Request& request) {
  for (int i = 0; i < request.count; ++i) ::close(request.streams[i]);
  request.count = 0;
}

bool Receive(int fd, Request& request) {
  static char buffer[kRequestBytes];
  iovec part{buffer, sizeof buffer};
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * kPassedFds)];
  msghdr message{};
  message.msg_iov = &part;
  message.msg_iovlen = 1;
  message.msg_control = control;
  message.msg_controllen = sizeof control;
  const ssize_t got = ::recvmsg(fd, &message, MSG_CMSG_CLOEXEC);
  if (got <= 0) return false;
  request.bytes.assign(buffer, size_t(got));
  for (cmsghdr* c = CMSG_FIRSTHDR(&message); c != nullptr; c = CMSG_NXTHDR(&message, c)) {
    if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS) continue;
    const size_t n = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
    for (size_t i = 0; i < n; ++i) {
      int passed;
      std::memcpy(&passed, CMSG_DATA(c) + i * sizeof(int), sizeof passed);
      if (request.count < kPassedFds) request.streams[request.count++] = passed;
      else ::close(passed);
    }
  }
  const bool whole = (message.msg_flags & (MSG_TRUNC | MSG_CTRUNC)) == 0 && !request.bytes.empty() &&
                     request.bytes.back() == '\0';
  return whole && request.count == kPassedFds;
}

// In the forked child: the front's streams and folder become this process's,
// the server's descriptors go, and the shim runs on the front's arguments.
[[noreturn]] void RunChild(Request& request, const std::vector<int>& serverFds, ShimMain run) {
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  for (const int fd : serverFds) ::close(fd);
  for (int i = 0; i < kPassedFds; ++i) ::dup2(request.streams[i], i);
  CloseStreams(request);
  std::vector<char*> parts;
  for (size_t at = 0; at < request.bytes.size(); at += std::strlen(&request.bytes[at]) + 1) {
    parts.push_back(&request.bytes[at]);
  }
  if (parts.size() < 2 || ::chdir(parts[0]) != 0) {
    std::fprintf(stderr, "shim server: no folder or no arguments in the request\n");
    std::_Exit(1);
  }
  std::vector<char*> argv(parts.begin() + 1, parts.end());
  const int argc = int(argv.size());
  argv.push_back(nullptr);
  const int status = run(argc, argv.data());
  // The server's exit work (the sanitizer's globals taken down, a tenth of
  // a child's processor) is not the child's: only its output is.
  std::fflush(nullptr);
  std::_Exit(status);
}

// Takes one front's request and forks its shim.
void Accept(int listener, int signals, std::vector<Job>& jobs, ShimMain run) {
  const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
  if (fd < 0) return;
  Request request;
  if (!Receive(fd, request)) {
    CloseStreams(request);
    ::close(fd);
    return;
  }
  std::vector<int> serverFds = {listener, signals, fd};
  for (const Job& job : jobs) {
    if (job.fd >= 0) serverFds.push_back(job.fd);
  }
  const pid_t pid = ::fork();
  if (pid == 0) RunChild(request, serverFds, run);
  CloseStreams(request);
  if (pid < 0) {
    std::perror("shim server: fork");
    ::close(fd);  // the front reports the missing status
    return;
  }
  jobs.push_back({pid, fd});
}

// Each ended shim's status goes to its front.
void Reap(std::vector<Job>& jobs) {
  int status = 0;
  pid_t pid;
  while ((pid = ::waitpid(-1, &status, WNOHANG)) > 0) {
    for (size_t i = 0; i < jobs.size(); ++i) {
      if (jobs[i].pid != pid) continue;
      if (jobs[i].fd >= 0) {
        static_cast<void>(::send(jobs[i].fd, &status, sizeof status, MSG_NOSIGNAL));
        ::close(jobs[i].fd);
      }
      jobs.erase(jobs.begin() + long(i));
      break;
    }
  }
}

}  // namespace

int ServeShims(const char* name, const char* readyFile, ShimMain run) {
  // The script that started this server stops it; if the script is killed
  // instead, the server goes with it.
  const pid_t starter = ::getppid();
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (::getppid() != starter) return 1;
  sockaddr_un address;
  socklen_t length = 0;
  const int listener = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  if (listener < 0 || !ServerAddress(name, address, length) ||
      ::bind(listener, reinterpret_cast<const sockaddr*>(&address), length) != 0 || ::listen(listener, 64) != 0) {
    std::perror("shim server: listen");
    return 1;
  }
  sigset_t childEnds;
  sigemptyset(&childEnds);
  sigaddset(&childEnds, SIGCHLD);
  sigprocmask(SIG_BLOCK, &childEnds, nullptr);
  const int signals = ::signalfd(-1, &childEnds, SFD_CLOEXEC);
  const int ready = ::open(readyFile, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (signals < 0 || ready < 0) {
    std::perror("shim server: start");
    return 1;
  }
  ::close(ready);
  std::vector<Job> jobs;
  for (;;) {
    std::vector<pollfd> watched = {{listener, POLLIN, 0}, {signals, POLLIN, 0}};
    for (const Job& job : jobs) {
      if (job.fd >= 0) watched.push_back({job.fd, POLLIN, 0});
    }
    if (::poll(watched.data(), watched.size(), -1) < 0) {
      if (errno == EINTR) continue;
      std::perror("shim server: poll");
      return 1;
    }
    // A front sends nothing after its request: anything more is its end
    // (the runner killed it), and its shim goes too.
    for (size_t i = 2; i < watched.size(); ++i) {
      if (watched[i].revents == 0) continue;
      for (Job& job : jobs) {
        if (job.fd != watched[i].fd) continue;
        ::kill(job.pid, SIGKILL);
        ::close(job.fd);
        job.fd = -1;
      }
    }
    if (watched[1].revents != 0) {
      signalfd_siginfo info;
      while (::read(signals, &info, sizeof info) < 0 && errno == EINTR) {
      }
      Reap(jobs);
    }
    if ((watched[0].revents & POLLIN) != 0) Accept(listener, signals, jobs, run);
  }
}

}  // namespace bogo

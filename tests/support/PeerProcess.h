#pragma once
// A test peer (socat, a proxy daemon, a scripted server) started on a free
// loopback port, waited for until it listens, and stopped by its PID. Every
// wait is bounded.
#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace testsupport {

// A port nothing listens on at the moment of asking (the system's choice).
inline int FreePort(int family = AF_INET) {
  const int fd = socket(family, SOCK_STREAM, 0);
  if (fd < 0) return 0;
  int port = 0;
  if (family == AF_INET6) {
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    address.sin6_addr = in6addr_loopback;
    socklen_t size = sizeof address;
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) == 0) {
      port = ntohs(address.sin6_port);
    }
  } else {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) == 0) {
      port = ntohs(address.sin_port);
    }
  }
  close(fd);
  return port;
}

// Full path of a program in PATH or the system folders; "" when absent.
inline std::string FindProgram(const std::string& name) {
  if (name.find('/') != std::string::npos) return access(name.c_str(), X_OK) == 0 ? name : "";
  std::string path = std::getenv("PATH") != nullptr ? std::getenv("PATH") : "";
  path += ":/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin";
  std::stringstream dirs(path);
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    if (dir.empty()) continue;
    const std::string candidate = dir + "/" + name;
    struct stat info{};
    if (stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) && access(candidate.c_str(), X_OK) == 0) {
      return candidate;
    }
  }
  return "";
}

// The inodes of the sockets listening on the port.
inline std::vector<std::string> ListeningInodes(int port) {
  char wanted[8];
  std::snprintf(wanted, sizeof wanted, "%04X", port);
  std::vector<std::string> inodes;
  for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    std::ifstream in(table);
    std::string line;
    std::getline(in, line);
    while (std::getline(in, line)) {
      std::istringstream fields(line);
      std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
      fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
      const size_t colon = local.rfind(':');
      if (state == "0A" && colon != std::string::npos && local.substr(colon + 1) == wanted) inodes.push_back(inode);
    }
  }
  return inodes;
}

// True when a socket listens on the port (read from /proc, so the check
// takes no connection from the peer).
inline bool IsListening(int port) { return !ListeningInodes(port).empty(); }

// The process and every process below it (read from /proc).
inline std::vector<pid_t> ProcessTree(pid_t root) {
  std::vector<std::pair<pid_t, pid_t>> parents;  // (pid, parent)
  if (DIR* dir = opendir("/proc")) {
    while (const dirent* entry = readdir(dir)) {
      const pid_t pid = std::atoi(entry->d_name);
      if (pid <= 0) continue;
      std::ifstream stat("/proc/" + std::string(entry->d_name) + "/stat");
      std::string text;
      std::getline(stat, text);
      const size_t close = text.rfind(')');  // the command name may hold blanks
      if (close == std::string::npos) continue;
      std::istringstream fields(text.substr(close + 1));
      std::string state;
      pid_t parent = 0;
      fields >> state >> parent;
      parents.emplace_back(pid, parent);
    }
    closedir(dir);
  }
  std::vector<pid_t> tree = {root};
  for (size_t i = 0; i < tree.size() && tree.size() < 4096; ++i) {
    for (const auto& [pid, parent] : parents) {
      if (parent == tree[i]) tree.push_back(pid);
    }
  }
  return tree;
}

// True when one of the processes holds one of the sockets. A process whose
// descriptors cannot be read (another user's) counts as holding them.
inline bool HoldsSocket(const std::vector<pid_t>& processes, const std::vector<std::string>& inodes) {
  for (const pid_t pid : processes) {
    const std::string folder = "/proc/" + std::to_string(pid) + "/fd";
    DIR* dir = opendir(folder.c_str());
    if (dir == nullptr) {
      if (errno == EACCES) return true;
      continue;
    }
    bool held = false;
    while (const dirent* entry = readdir(dir)) {
      char target[64];
      const ssize_t n = readlink((folder + "/" + entry->d_name).c_str(), target, sizeof target - 1);
      if (n <= 0) continue;
      const std::string link(target, size_t(n));
      for (const std::string& inode : inodes) held = held || link == "socket:[" + inode + "]";
    }
    closedir(dir);
    if (held) return true;
  }
  return false;
}

// True when the port listens and the socket is the process's (or a child's):
// another test's peer may hold a port picked for this one.
inline bool IsListeningBy(int port, pid_t pid) {
  const std::vector<std::string> inodes = ListeningInodes(port);
  return !inodes.empty() && HoldsSocket(ProcessTree(pid), inodes);
}

// Reaps the child, with SIGKILL when it has not ended by `deadline`; its
// wait status.
inline int ReapBy(pid_t pid, std::chrono::steady_clock::time_point deadline) {
  int status = 0;
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() >= deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return status;
}

inline int ReapWithin(pid_t pid, int seconds) {
  return ReapBy(pid, std::chrono::steady_clock::now() + std::chrono::seconds(seconds));
}

class PeerProcess {
 public:
  PeerProcess() = default;
  ~PeerProcess() { Stop(); }
  PeerProcess(const PeerProcess&) = delete;
  PeerProcess& operator=(const PeerProcess&) = delete;

  // Runs argv (argv[0] looked up with FindProgram; every "{port}" in the
  // arguments replaced by the port) and waits until the port listens (up to
  // a minute: a peer under the sanitizers on a loaded machine starts slowly).
  // Output goes to logPath ("" = discarded). A port of 0 picks a free one;
  // another test may bind it first, so a peer that exits before it listens
  // is started again on another (twice at most).
  bool Start(const std::vector<std::string>& argv, int port = 0, const std::string& logPath = "",
             int family = AF_INET, int seconds = 60) {
    bool exited = false;
    for (int attempt = 0; attempt < (port == 0 ? 3 : 1); ++attempt) {
      if (StartOnce(argv, port, logPath, family, seconds, exited)) return true;
      if (!exited) return false;
    }
    return false;
  }

 private:
  bool StartOnce(std::vector<std::string> argv, int port, const std::string& logPath, int family, int seconds,
                 bool& exited) {
    exited = false;
    Stop();
    if (argv.empty()) return false;
    const std::string program = FindProgram(argv[0]);
    if (program.empty()) return false;
    port_ = port != 0 ? port : FreePort(family);
    if (port_ == 0) return false;
    for (std::string& arg : argv) {
      for (size_t at = arg.find("{port}"); at != std::string::npos; at = arg.find("{port}"))
        arg.replace(at, 6, std::to_string(port_));
    }
    argv[0] = program;
    std::vector<char*> args;
    for (std::string& arg : argv) args.push_back(arg.data());
    args.push_back(nullptr);
    const std::string log = logPath.empty() ? "/dev/null" : logPath;
    // Spawned, not forked: a fork copies the page tables of a sanitized test
    // program, and each page it then writes faults, a cost every peer start
    // paid in processor time.
    posix_spawn_file_actions_t files;
    if (posix_spawn_file_actions_init(&files) != 0) return false;
    const bool redirected =
        posix_spawn_file_actions_addopen(&files, STDOUT_FILENO, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0666) == 0 &&
        posix_spawn_file_actions_adddup2(&files, STDOUT_FILENO, STDERR_FILENO) == 0;
    pid_t child = -1;
    const int spawned = redirected ? posix_spawn(&child, args[0], &files, nullptr, args.data(), environ) : -1;
    posix_spawn_file_actions_destroy(&files);
    if (spawned != 0) return false;
    pid_ = child;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < deadline) {
      if (IsListeningBy(port_, pid_)) return true;
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        exited = true;
        return false;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    Stop();
    return false;
  }

 public:
  // Terminates the peer and reaps it; SIGKILL when it has not ended within
  // `seconds`.
  void Stop(int seconds = 5) {
    if (pid_ <= 0) return;
    kill(pid_, stopSignal_);
    static_cast<void>(ReapWithin(pid_, seconds));
    pid_ = -1;
  }

  int port() const { return port_; }
  pid_t pid() const { return pid_; }
  bool running() const { return pid_ > 0; }
  // For peers that take long to end on SIGTERM (squid).
  void SetStopSignal(int signal) { stopSignal_ = signal; }

 private:
  pid_t pid_ = -1;
  int port_ = 0;
  int stopSignal_ = SIGTERM;
};

// socat's own echo (a pipe it reads back) on a picked port, so a connection
// costs a fork of socat and no program started for it.
inline constexpr char kSocatEcho[] = "PIPE";

// socat on a picked port, echoing every connection's bytes back.
inline bool StartEcho(PeerProcess& echo) {
  return echo.Start({"socat", "TCP4-LISTEN:{port},bind=127.0.0.1,reuseaddr,fork", kSocatEcho});
}

}  // namespace testsupport

#pragma once
// The received-stream tests' common parts: the numbered lines the closing
// and STARTTLS peers send with --lines, the peers' own word that a
// connection has ended, and what the client's socket shows of the peer
// (its TCP state, read without reading the socket).
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include <tornell/net/ipport/IPPortEntry.h>

#include "PeerProcess.h"
#include "TestPki.h"
#include "TestProcess.h"
#include "TestSupport.h"

namespace testsupport {

// Line i of the peers' --lines=COUNT,WIDTH: i in seven digits, a blank, a
// letter repeated, CR LF; WIDTH bytes in all.
inline std::string NumberedLine(int i, int width) {
  char number[16];
  std::snprintf(number, sizeof number, "%07d ", i);
  return number + std::string(static_cast<size_t>(width - 10), static_cast<char>('a' + i % 26)) + "\r\n";
}

inline std::string NumberedLines(int count, int width) {
  std::string all;
  all.reserve(static_cast<size_t>(count) * static_cast<size_t>(width));
  for (int i = 0; i < count; ++i) all += NumberedLine(i, width);
  return all;
}

// A peer that prints "ended" after each connection it served, with its
// output in a log of its own.
class EndingPeer {
 public:
  explicit EndingPeer(const std::string& name) : log_((dir_.path() / (name + ".log")).string()) {}

  // closing_peer.py with REPLY and its flags; TLS at connect when `tls`.
  bool StartClosing(const std::string& reply, const std::vector<std::string>& flags, bool tls) {
    std::vector<std::string> argv = {kPython, (SourceDir() / "tests/netlib/net/ipport/closing_peer.py").string(),
                                     "{port}", reply};
    argv.insert(argv.end(), flags.begin(), flags.end());
    const TestPki& pki = TestPki::Get();
    if (tls) {
      if (!pki.ok) return false;
      argv.push_back(pki.Path("srv.crt"));
      argv.push_back(pki.Path("srv.key"));
    }
    return ::access(kPython, X_OK) == 0 && process.Start(argv, 0, log_);
  }
  // starttls_peer.py with its flags.
  bool StartStartTls(const std::vector<std::string>& flags) {
    const TestPki& pki = TestPki::Get();
    if (!pki.ok || ::access(kPython, X_OK) != 0) return false;
    std::vector<std::string> argv = {kPython, (SourceDir() / "tests/netlib/net/ipport/starttls_peer.py").string(),
                                     "{port}", pki.Path("srv.crt"), pki.Path("srv.key")};
    argv.insert(argv.end(), flags.begin(), flags.end());
    return process.Start(argv, 0, log_);
  }

  // The connections it has ended so far.
  int Ended() const {
    std::ifstream in(log_);
    int ended = 0;
    for (std::string line; std::getline(in, line);) ended += line == "ended";
    return ended;
  }
  int port() const { return process.port(); }
  // What it printed, for a failure's message.
  std::string Log() const {
    std::ifstream in(log_);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  PeerProcess process;

 private:
  ScratchDir dir_{"ipport-stream-peer"};
  std::string log_;
};

// The component's socket, -1 when it has none.
inline int SocketOf(void* port) {
  void* argv[2] = {const_cast<char*>("SocketHandle"), nullptr};
  int lengths[2] = {0, 0};
  if (Tornell_IPPort_Do(port, TORNELL_IPPORT_METHOD_CONFIG, 2, argv, lengths) != 0 || argv[1] == nullptr) return -1;
  return std::atoi(static_cast<const char*>(argv[1]));
}

// The socket's TCP state (TCP_CLOSE_WAIT: the peer's FIN and all before it
// are in the socket; TCP_CLOSE: its reset came), -1 when unknown.
inline int TcpStateOf(int fd) {
  tcp_info info{};
  socklen_t size = sizeof info;
  if (fd < 0 || getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &size) != 0) return -1;
  return info.tcpi_state;
}

// Waits, checking every few milliseconds, until done() holds; false when
// the time is up.
inline bool WaitUntil(const std::function<bool()>& done, int milliseconds) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// True once the peer's end (its FIN, or its reset) is in the socket, after
// every byte it sent before it.
inline bool PeerEndIsIn(int fd) {
  const int state = TcpStateOf(fd);
  return state == TCP_CLOSE_WAIT || state == TCP_CLOSE;
}

// A receive buffer room enough for everything a peer sends while the host
// holds its input back: the peer's writes then all reach this kernel.
inline bool WidenReceiveBuffer(int fd, int bytes) {
  return fd >= 0 && setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes) == 0;
}

}  // namespace testsupport

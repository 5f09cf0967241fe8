// A TLS server on the engine's server role for conformance clients:
//   conformance_server PORT LEAF.pem IDENTITY.p12 PASSWORD
// listens on 127.0.0.1:PORT; a few worker processes take the connections in
// turn, one at a time each. A request ("GET / HTTP/1.0") gets an HTTP/1.0 200
// answer, a close_notify gets one back and the connection is closed. Every
// connection is bounded in time, so a stalled handshake ends on its own.
//
// A worker serves many connections before it ends and is replaced: a process
// per connection cost a fork, a teardown and a leak scan for each of the
// hundreds of handshakes a script makes. A worker's leak check at its end
// covers all it served; SIGTERM ends the server after its workers' checks. A
// worker that ends otherwise than by its own exit 0 is reported on stderr.
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "PeerProcess.h"
#include "SocketWrite.h"

#include <tornell/pki/store/SelectedCertificate.h>
#include <tornell/tls/engine/TlsEngine.h>

namespace {

using namespace tornell;

// A conformance client does its cryptography in Python: on a loaded machine
// it can be quiet for half a minute before its next message (a 2^24-byte
// Finished is built and hashed before its first record goes), and 16 MB of
// records take it many minutes. Each time here bounds only a peer that
// stalls, so it lies well beyond the client's own wait for an answer (a
// minute) and, for the lingering close, beyond the test's bound on the script:
// a bound that runs out first ends the connection without the alert the
// script waits for, or resets it under a client still writing.
constexpr int kConnectionSeconds = 600;
constexpr int kIdleSeconds = 120;
// After our side ends: how long the peer may be quiet, and how long and how
// much it may still write (twice the largest handshake message, 2^24 - 1
// bytes, in records with their overhead).
constexpr int kLingerQuietSeconds = 120;
constexpr int kLingerSeconds = 900;
constexpr long long kLingerBytes = 1LL << 25;
// Workers side by side (a script's next connection may come while the last
// one lingers), and connections a worker serves before it is replaced: the
// bound keeps its quarantined heap and its leak report small.
constexpr int kWorkers = 4;
constexpr int kConnectionsPerWorker = 64;
// How long the stopping server waits for each worker's leak check: a bound
// on a hang only, far beyond the check's second on a loaded machine.
constexpr int kStopSeconds = 60;

volatile sig_atomic_t gStopping = 0;
void OnStop(int) { gStopping = 1; }

std::string ReadFile(const char* path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream all;
  all << in.rdbuf();
  return all.str();
}

struct SocketOwner : TlsOwner {
  int fd = -1;
  std::string data;
  int SendRaw(const char* p, int n, int& sent) override { return testsupport::SendAllBytes(fd, p, n, sent); }
  int OnTlsData(const char* p, int n) override {
    data.append(p, size_t(n));
    return 0;
  }
  int OnTlsHandshakeDone(const char*) override { return 0; }
  int OnTlsStatus(const char*) override { return 0; }
  int OnTlsError(int, const char*) override { return 0; }
  int OnTlsCertificate(ByteString&, SelectedCertificate&, int, const char*, int& accept) override {
    accept = 1;
    return 0;
  }
  int ReturnError(int code, const char*) override { return code; }
};

// The end of the first request's head (an empty line, CRLF or bare LF), or npos.
size_t RequestEnd(const std::string& data) {
  for (size_t at = data.find('\n'); at != std::string::npos; at = data.find('\n', at + 1)) {
    if (at + 1 < data.size() && data[at + 1] == '\n') return at + 2;
    if (at + 2 < data.size() && data[at + 1] == '\r' && data[at + 2] == '\n') return at + 3;
  }
  return std::string::npos;
}

// Answers every complete request seen so far; false when the answer failed.
bool AnswerRequests(TlsEngine& engine, SocketOwner& owner) {
  for (size_t end = RequestEnd(owner.data); end != std::string::npos; end = RequestEnd(owner.data)) {
    owner.data.erase(0, end);
    static constexpr char kAnswer[] = "HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 3\r\n\r\nok\n";
    int sent = 0;
    if (engine.Send(kAnswer, int(sizeof kAnswer - 1), sent) != 0) return false;
  }
  return true;
}

void Serve(int fd, SelectedCertificate& own) {
  TlsEngine engine;
  SocketOwner owner;
  owner.fd = fd;
  (void)engine.SetDefaults(&owner, 0);
  engine.ownCertificate = &own;
  if (engine.StartHandshake() != 0) return;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kConnectionSeconds);
  auto idleSince = std::chrono::steady_clock::now();
  char buffer[1 << 16];
  while (gStopping == 0 && std::chrono::steady_clock::now() < deadline &&
         std::chrono::steady_clock::now() - idleSince < std::chrono::seconds(kIdleSeconds)) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) {
      (void)engine.OnPeerClosed(0, 1);
      return;
    }
    idleSince = std::chrono::steady_clock::now();
    if (engine.Receive(buffer, int(n)) != 0) return;
    if (engine.IsEstablished() != 0 && !AnswerRequests(engine, owner)) return;
    if (engine.IsClosed() != 0) return;
  }
}

// Our side ends first, then what the peer still sends is read and dropped
// until it stops sending or closes: closing with unread input resets the
// connection, and a peer still writing a long message when the reset comes
// has its send fail and may never read the alert waiting for it. Bounded by
// a quiet spell, a total time and a byte count.
void LingeringClose(int fd) {
  ::shutdown(fd, SHUT_WR);
  const auto start = std::chrono::steady_clock::now();
  auto lastInput = start;
  long long dropped = 0;
  char buffer[1 << 16];
  while (gStopping == 0 && std::chrono::steady_clock::now() - lastInput < std::chrono::seconds(kLingerQuietSeconds) &&
         std::chrono::steady_clock::now() - start < std::chrono::seconds(kLingerSeconds) && dropped < kLingerBytes) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    dropped += n;
    lastInput = std::chrono::steady_clock::now();
  }
}

// A worker: takes connections from the shared listener, one at a time, until
// it has served its share or the server stops; then ends through exit, so
// the sanitizer's leak check runs over all it served.
[[noreturn]] void RunWorker(int listener, SelectedCertificate& own) {
  (void)::prctl(PR_SET_PDEATHSIG, SIGTERM);
  for (int served = 0; served < kConnectionsPerWorker && gStopping == 0;) {
    pollfd p{listener, POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    // The listener does not block: another worker may have taken it.
    const int fd = ::accept(listener, nullptr, nullptr);
    if (fd < 0) continue;
    ++served;
    Serve(fd, own);
    LingeringClose(fd);
    ::close(fd);
  }
  std::fflush(nullptr);
  std::exit(0);
}

pid_t StartWorker(int listener, SelectedCertificate& own) {
  const pid_t pid = ::fork();
  if (pid == 0) RunWorker(listener, own);
  return pid;
}

void ReportEnd(pid_t pid, int status) {
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return;
  std::fprintf(stderr, "conformance_server: worker %d ended abnormally (status %d)\n", int(pid), status);
  std::fflush(stderr);
}

// Ends the workers, waiting for their leak checks, which run side by side;
// one killed past the shared bound is reported as ended abnormally.
void StopWorkers(const std::set<pid_t>& workers) {
  for (const pid_t pid : workers) (void)::kill(pid, SIGTERM);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kStopSeconds);
  for (const pid_t pid : workers) ReportEnd(pid, testsupport::ReapBy(pid, deadline));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: %s PORT LEAF.pem IDENTITY.p12 PASSWORD\n", argv[0]);
    return 2;
  }
  const std::string leaf = ReadFile(argv[2]);
  const std::string pfx = ReadFile(argv[3]);
  SelectedCertificate own;
  if (own.Init(nullptr, 0, 0, nullptr, nullptr, leaf.data(), int(leaf.size())) != 0 || own.GetManager() == nullptr ||
      own.GetManager()->Store().Clear() != 0 ||
      own.GetManager()->Store().AddPkcs12(pfx.data(), int(pfx.size()), argv[4]) != 0) {
    std::fprintf(stderr, "identity could not be loaded\n");
    return 1;
  }
  const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  const int yes = 1;
  (void)::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(uint16_t(std::atoi(argv[1])));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(listener, 64) != 0 || ::fcntl(listener, F_SETFL, O_NONBLOCK) != 0) {
    std::perror("listen");
    return 1;
  }
  // The workers inherit the handler: the stop signal ends their loops too.
  struct sigaction stop {};
  stop.sa_handler = OnStop;
  (void)::sigaction(SIGTERM, &stop, nullptr);
  (void)::sigaction(SIGINT, &stop, nullptr);
  std::set<pid_t> workers;
  while (gStopping == 0) {
    while (int(workers.size()) < kWorkers) {
      const pid_t pid = StartWorker(listener, own);
      if (pid < 0) break;
      workers.insert(pid);
    }
    // Not a blocking wait: a stop signal just before it would go unseen.
    int status = 0;
    const pid_t pid = ::waitpid(-1, &status, WNOHANG);
    if (pid > 0 && workers.erase(pid) != 0) ReportEnd(pid, status);
    if (pid <= 0) ::usleep(100000);
  }
  StopWorkers(workers);
  return 0;
}

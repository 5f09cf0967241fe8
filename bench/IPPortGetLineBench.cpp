// GetLine over a stream of a million lines of 30 bytes (and, plain, 200,000
// of 150 bytes: past the reply's inline room) that a server thread
// on 127.0.0.1 writes at once and then closes, plain and over TLS (libssl's
// server, TLS 1.3): lines per second through the IPPort entry points (a
// blocking GetLine loop until the close's 301, ours), beside a bare loop
// that reads the same bytes from the socket (libssl's SSL_read for TLS) and
// splits them at CR LF (peer). TORNELL_BENCH_GETLINE_LINES sets another
// count of lines, for a build whose GetLine is slow; a run of ours that
// takes over ten seconds ends the row with its pace.
#include <benchmark/benchmark.h>
#include <openssl/ssl.h>
#include <signal.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "LoopbackEcho.h"
#include "SelfSigned.h"
#include <tornell/net/ipport/IPPortEntry.h>

namespace {

constexpr int kWidth = 30;
constexpr int kLongWidth = 150;
constexpr int kOurLimitSeconds = 10;

int LineCount(int width) {
  const char* count = std::getenv("TORNELL_BENCH_GETLINE_LINES");
  if (count != nullptr && std::atoi(count) > 0) return std::atoi(count);
  return width == kWidth ? 1000000 : 200000;
}

// Line i: i in seven digits, a blank, letters, CR LF.
std::string Stream(int count, int width) {
  std::string all;
  all.reserve(static_cast<size_t>(count) * static_cast<size_t>(width));
  const std::string letters(static_cast<size_t>(width - 10), 'x');
  char number[16];
  for (int i = 0; i < count; ++i) {
    std::snprintf(number, sizeof number, "%07d ", i % 10000000);
    all.append(number).append(letters).append("\r\n");
  }
  return all;
}

// libssl's server side: a certificate of its own, TLS 1.3.
struct TlsServer {
  EVP_PKEY* key = nullptr;
  X509* cert = nullptr;
  SSL_CTX* ctx = nullptr;
  bool Open() {
    ctx = SSL_CTX_new(TLS_server_method());
    return ctx != nullptr && benchtls::MakeSelfSigned(key, cert) && SSL_CTX_use_certificate(ctx, cert) == 1 &&
           SSL_CTX_use_PrivateKey(ctx, key) == 1 && SSL_CTX_set_min_proto_version(ctx, TLS1_3_VERSION) == 1 &&
           SSL_CTX_set_num_tickets(ctx, 0) == 1;
  }
  ~TlsServer() {
    SSL_CTX_free(ctx);
    X509_free(cert);
    EVP_PKEY_free(key);
  }
};

// A thread that accepts one connection, writes the stream whole (over TLS
// when given a context) and closes it.
struct StreamSender {
  int listener = -1;
  int port = 0;
  std::thread sender;

  bool Open(const std::string& stream, SSL_CTX* tls) {
    sockaddr_in address{};
    listener = loopback::ListenOnLoopback(address);
    if (listener < 0) return false;
    port = ntohs(address.sin_port);
    sender = std::thread([fd = listener, &stream, tls] {
      const int peer = accept(fd, nullptr, nullptr);
      if (peer < 0) return;
      if (tls == nullptr) {
        static_cast<void>(loopback::SendAll(peer, stream.data(), stream.size()));
      } else {
        SSL* ssl = SSL_new(tls);
        if (ssl != nullptr && SSL_set_fd(ssl, peer) == 1 && SSL_accept(ssl) == 1 &&
            SSL_write(ssl, stream.data(), static_cast<int>(stream.size())) > 0) {
          SSL_shutdown(ssl);
        }
        SSL_free(ssl);
      }
      close(peer);
    });
    return true;
  }
  ~StreamSender() {
    if (listener >= 0) shutdown(listener, SHUT_RDWR);
    if (sender.joinable()) sender.join();
    if (listener >= 0) close(listener);
  }
};

int AcceptCertificate(void*, int id, int, void** argv, int*) {
  if (id == 7) argv[4] = reinterpret_cast<void*>(static_cast<intptr_t>(1));
  return 0;
}

// The status and text of the call that ended ours.
std::string ourEnd;

// Lines GetLine gave before the close; negative when the run took too long.
long OurLines(int port, bool tls, long expected) {
  void* component = Tornell_IPPort_Create(AcceptCertificate, nullptr);
  Tornell_IPPort_Set(component, 30, 0, reinterpret_cast<void*>(static_cast<intptr_t>(60)), 0);
  if (tls) {
    Tornell_IPPort_Set(component, 29, 0, reinterpret_cast<void*>(static_cast<intptr_t>(0)), 0);
    void* protocols[2] = {const_cast<char*>("SSLEnabledProtocols=0x3000"), nullptr};  // TLS 1.3, as the server
    int protocolLengths[2] = {0, 0};
    Tornell_IPPort_Do(component, 2, 2, protocols, protocolLengths);
  }
  void* connect[2] = {const_cast<char*>("127.0.0.1"), reinterpret_cast<void*>(static_cast<intptr_t>(port))};
  int connectLengths[2] = {0, 0};
  long lines = 0;
  if (Tornell_IPPort_Do(component, 3, 2, connect, connectLengths) != 0) {
    ourEnd = std::string("Connect: ") + Tornell_IPPort_GetLastError(component);
  } else {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kOurLimitSeconds);
    for (;;) {
      void* argv[1] = {nullptr};
      int lengths[1] = {0};
      const int code = Tornell_IPPort_Do(component, 6, 1, argv, lengths);
      if (code != 0) {
        ourEnd = std::to_string(code) + " " + Tornell_IPPort_GetLastError(component);
        break;
      }
      ++lines;
      if (lines % 256 == 0 && lines < expected && std::chrono::steady_clock::now() >= deadline) {
        lines = -lines;
        break;
      }
    }
  }
  Tornell_IPPort_Destroy(component);
  return lines;
}

// Lines split at CR LF from what the socket (or the TLS session) gives
// until its end, each taken out whole as a host would take it.
long PeerLines(int port, SSL_CTX* client) {
  const int fd = loopback::ConnectToLoopback(port);
  SSL* ssl = nullptr;
  long lines = -1;
  if (fd >= 0 &&
      (client == nullptr || ((ssl = SSL_new(client)) != nullptr && SSL_set_fd(ssl, fd) == 1 && SSL_connect(ssl) == 1))) {
    lines = 0;
    std::vector<char> block(65536);
    std::string line;
    for (;;) {
      const int n = ssl != nullptr ? SSL_read(ssl, block.data(), static_cast<int>(block.size()))
                                   : static_cast<int>(recv(fd, block.data(), block.size(), 0));
      if (n <= 0) break;
      const char* at = block.data();
      const char* end = at + n;
      while (const char* lf = static_cast<const char*>(std::memchr(at, '\n', static_cast<size_t>(end - at)))) {
        line.append(at, static_cast<size_t>(lf - at));
        if (!line.empty() && line.back() == '\r') {
          line.pop_back();
          benchmark::DoNotOptimize(line.data());
          ++lines;
        }
        line.clear();
        at = lf + 1;
      }
      line.append(at, static_cast<size_t>(end - at));
    }
  }
  SSL_free(ssl);
  if (fd >= 0) close(fd);
  return lines;
}

void GetLineRow(benchmark::State& state, bool tls, bool ours, int width) {
  signal(SIGPIPE, SIG_IGN);  // a TLS write to a client that left
  const int count = LineCount(width);
  const std::string stream = Stream(count, width);
  TlsServer server;
  SSL_CTX* client = tls ? SSL_CTX_new(TLS_client_method()) : nullptr;
  if (tls && (!server.Open() || client == nullptr)) {
    state.SkipWithError("no TLS context");
    SSL_CTX_free(client);
    return;
  }
  for (auto _ : state) {
    StreamSender sender;
    if (!sender.Open(stream, tls ? server.ctx : nullptr)) {
      state.SkipWithError("no loopback listener");
      break;
    }
    const long lines = ours ? OurLines(sender.port, tls, count) : PeerLines(sender.port, client);
    if (lines < 0) {
      char text[96];
      std::snprintf(text, sizeof text, "%ld of %d lines in %d s", -lines, count, kOurLimitSeconds);
      state.SkipWithError(text);
      break;
    }
    if (lines != count) {
      char text[160];
      std::snprintf(text, sizeof text, "%ld of %d lines, then %s", lines, count, ours ? ourEnd.c_str() : "the end");
      state.SkipWithError(text);
      break;
    }
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * count);
  SSL_CTX_free(client);
}

}  // namespace

BENCHMARK_CAPTURE(GetLineRow, ours, false, true, kWidth)->Name("IPPortGetLine1M/ours")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(GetLineRow, peer, false, false, kWidth)->Name("IPPortGetLine1M/peer")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(GetLineRow, ours, true, true, kWidth)->Name("IPPortGetLine1MTls/ours")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(GetLineRow, peer, true, false, kWidth)->Name("IPPortGetLine1MTls/peer")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(GetLineRow, ours, false, true, kLongWidth)
    ->Name("IPPortGetLine200KLong/ours")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(GetLineRow, peer, false, false, kLongWidth)
    ->Name("IPPortGetLine200KLong/peer")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

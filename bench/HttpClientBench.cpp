// HTTP client against one local nginx, bodies kept in memory: keep-alive
// GETs of a 100-byte file (requests per second) over HTTP/1.1 and over
// HTTP/2 on TLS 1.3 (one connection, one request at a time, timed by the
// clock on the wall so that waits count; with TCP_NODELAY, and without it
// on both sides), and a 100 MB download
// (throughput). Ours is the protocol object with KeepAlive on; the
// peer is libcurl with one easy handle reused, so without multiplexing.
#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <arpa/inet.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "CurlHttp2.h"
#include <tornell/http/protocol/HttpProtocol.h>

namespace {

namespace fs = std::filesystem;
constexpr size_t kBigSize = 100u << 20;
constexpr char kSuite[] = "TLS_AES_128_GCM_SHA256";

int PickPort() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  int port = 0;
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) == 0) {
    port = ntohs(address.sin_port);
  }
  close(fd);
  return port;
}

bool Answers(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(port));
  const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  close(fd);
  return ok;
}

// One nginx for the whole run, started on first use, stopped at exit.
class Server {
 public:
  static Server& Get() {
    static Server server;
    return server;
  }
  bool Up() const { return pid_ > 0; }
  // The TLS port serves HTTP/2 only when a certificate could be made.
  bool TlsUp() const { return Up() && tlsPort_ != 0; }
  std::string Url(const char* path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
  std::string TlsUrl(const char* path) const { return "https://localhost:" + std::to_string(tlsPort_) + path; }

  ~Server() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
    std::error_code ignored;
    if (!dir_.empty()) fs::remove_all(dir_, ignored);
  }

 private:
  Server() {
    char name[] = "/tmp/http-bench-XXXXXX";
    if (mkdtemp(name) == nullptr) return;
    dir_ = name;
    fs::create_directories(dir_ / "www");
    std::ofstream(dir_ / "www" / "small.txt") << std::string(100, 's');
    {
      std::ofstream big(dir_ / "www" / "big.bin", std::ios::binary);
      std::string block(1 << 20, 'b');
      for (size_t i = 0; i < kBigSize / block.size(); ++i) big << block;
    }
    port_ = PickPort();
    const std::string makeCert = "cd '" + dir_.string() +
                                 "' && openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes "
                                 "-keyout srv.key -out srv.crt -days 30 -subj /CN=localhost "
                                 "-addext subjectAltName=DNS:localhost >/dev/null 2>&1";
    if (std::system(makeCert.c_str()) == 0) tlsPort_ = PickPort();
    std::ofstream conf(dir_ / "nginx.conf");
    conf << "daemon off; master_process off; worker_processes 1;\n"
         << "pid " << (dir_ / "nginx.pid").string() << "; error_log " << (dir_ / "error.log").string() << ";\n"
         << "events { worker_connections 64; }\nhttp {\n  access_log off;\n  keepalive_requests 10000000;\n"
         << "  sendfile on;\n";
    for (const char* t : {"client_body", "proxy", "fastcgi", "uwsgi", "scgi"}) {
      conf << "  " << t << "_temp_path " << (dir_ / t).string() << ";\n";
    }
    conf << "  server { listen 127.0.0.1:" << port_ << "; root " << (dir_ / "www").string() << "; }\n";
    if (tlsPort_ != 0) {
      conf << "  server { listen 127.0.0.1:" << tlsPort_ << " ssl http2; root " << (dir_ / "www").string()
           << "; ssl_certificate " << (dir_ / "srv.crt").string() << "; ssl_certificate_key "
           << (dir_ / "srv.key").string() << "; ssl_protocols TLSv1.3; }\n";
    }
    conf << "}\n";
    conf.close();
    const std::string confPath = (dir_ / "nginx.conf").string();
    const std::string prefix = dir_.string();
    pid_ = fork();
    if (pid_ == 0) {
      std::FILE* out = std::freopen("/dev/null", "w", stdout);
      std::FILE* err = std::freopen("/dev/null", "w", stderr);
      if (out == nullptr || err == nullptr) _exit(126);
      execlp("nginx", "nginx", "-p", prefix.c_str(), "-c", confPath.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    for (int i = 0; i < 250 && pid_ > 0; ++i) {
      if (Answers(port_) && (tlsPort_ == 0 || Answers(tlsPort_))) return;
      if (waitpid(pid_, nullptr, WNOHANG) == pid_) pid_ = -1;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (pid_ > 0) kill(pid_, SIGKILL), waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

  fs::path dir_;
  int port_ = 0;
  int tlsPort_ = 0;
  pid_t pid_ = -1;
};

class Client : public tornell::HttpProtocol {
 public:
  Client() {
    SetHttpKeepAlive(1);
    static_cast<void>(SetTimeout(30, 1));
  }
  // HTTP/2 over TLS 1.3 with the bench's suite, as curl is set below, and
  // TCP_NODELAY as curl has it by default, or off on both sides (our own
  // default, where Nagle's algorithm holds a small write behind one not yet
  // acknowledged).
  bool UseHttp2(bool noDelay) {
    const char* answer = nullptr;
    return SetHTTPVersion("2.0") == 0 && ConfigText("SSLEnabledProtocols=12288", answer) == 0 &&
           ConfigText((std::string("SSLEnabledCipherSuites=") + kSuite).c_str(), answer) == 0 &&
           ConfigText(noDelay ? "TcpNoDelay=True" : "TcpNoDelay=False", answer) == 0;
  }
  int FireSSLServerAuthentication(const char*, int, const char*, const char*, const char*, int& accept) override {
    accept = 1;  // the bench's own certificate
    return 0;
  }
  bool SpokeHttp2() const { return negotiatedHttpVersion_.Equals("2.0"); }
};

void Ours(benchmark::State& state, const char* path, size_t expected) {
  Server& server = Server::Get();
  if (!server.Up()) {
    state.SkipWithError("nginx did not start");
    return;
  }
  Client client;
  const std::string url = server.Url(path);
  for (auto _ : state) {
    if (client.SetURL(url.c_str(), 0) != 0 || client.DoAction(tornell::kHttpGet) != 0 ||
        static_cast<size_t>(client.TransferredData().Length()) != expected) {
      state.SkipWithError("request failed");
      return;
    }
  }
}

size_t Collect(char* data, size_t size, size_t count, void* context) {
  static_cast<std::string*>(context)->append(data, size * count);
  return size * count;
}

void Peer(benchmark::State& state, const char* path, size_t expected) {
  Server& server = Server::Get();
  if (!server.Up()) {
    state.SkipWithError("nginx did not start");
    return;
  }
  CURL* curl = curl_easy_init();
  std::string body;
  const std::string url = server.Url(path);
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, Collect);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
  for (auto _ : state) {
    body.clear();
    body.shrink_to_fit();  // as ours, each body collected from empty
    if (curl_easy_perform(curl) != CURLE_OK || body.size() != expected) {
      state.SkipWithError("request failed");
      break;
    }
  }
  curl_easy_cleanup(curl);
}

void Http2Ours(benchmark::State& state, bool noDelay) {
  Server& server = Server::Get();
  if (!server.TlsUp()) {
    state.SkipWithError("nginx with TLS did not start");
    return;
  }
  Client client;
  const std::string url = server.TlsUrl("/small.txt");
  const auto get = [&] {
    return client.SetURL(url.c_str(), 0) == 0 && client.DoAction(tornell::kHttpGet) == 0 &&
           client.TransferredData().Length() == 100 && client.SpokeHttp2();
  };
  // The connection and its handshake come before the timing: the row times
  // requests on a kept connection.
  if (!client.UseHttp2(noDelay) || !get()) {
    state.SkipWithError("first request failed");
    return;
  }
  for (auto _ : state) {
    if (!get()) {
      state.SkipWithError("request failed");
      return;
    }
  }
  state.SetItemsProcessed(state.iterations());
}

void Http2Peer(benchmark::State& state, bool noDelay) {
  Server& server = Server::Get();
  if (!server.TlsUp()) {
    state.SkipWithError("nginx with TLS did not start");
    return;
  }
  CURL* curl = curl_easy_init();
  std::string body;
  const std::string url = server.TlsUrl("/small.txt");
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  benchcurl::UseHttp2OverTls13(curl, kSuite);
  curl_easy_setopt(curl, CURLOPT_TCP_NODELAY, noDelay ? 1L : 0L);  // 1 is its default
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, Collect);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
  const auto get = [&] {
    body.clear();
    body.shrink_to_fit();
    long version = 0;
    return curl_easy_perform(curl) == CURLE_OK && body.size() == 100 &&
           curl_easy_getinfo(curl, CURLINFO_HTTP_VERSION, &version) == CURLE_OK && version == CURL_HTTP_VERSION_2_0;
  };
  if (!get()) state.SkipWithError("first request failed");
  for (auto _ : state) {
    if (!get()) {
      state.SkipWithError("request failed");
      break;
    }
  }
  curl_easy_cleanup(curl);
  state.SetItemsProcessed(state.iterations());
}

void SmallOurs(benchmark::State& state) {
  Ours(state, "/small.txt", 100);
  state.SetItemsProcessed(state.iterations());
}
void SmallPeer(benchmark::State& state) {
  Peer(state, "/small.txt", 100);
  state.SetItemsProcessed(state.iterations());
}
void BigOurs(benchmark::State& state) {
  Ours(state, "/big.bin", kBigSize);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBigSize));
}
void BigPeer(benchmark::State& state) {
  Peer(state, "/big.bin", kBigSize);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBigSize));
}

}  // namespace

BENCHMARK(SmallOurs)->Name("HttpKeepAliveGet100B/ours")->Unit(benchmark::kMicrosecond);
BENCHMARK(SmallPeer)->Name("HttpKeepAliveGet100B/peer")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(Http2Ours, nodelay, true)->Name("Http2KeepAliveGet100B/ours")->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK_CAPTURE(Http2Peer, nodelay, true)->Name("Http2KeepAliveGet100B/peer")->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK_CAPTURE(Http2Ours, nagle, false)
    ->Name("Http2KeepAliveGet100BNagle/ours")
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(Http2Peer, nagle, false)
    ->Name("Http2KeepAliveGet100BNagle/peer")
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();
BENCHMARK(BigOurs)->Name("HttpGet100MB/ours")->Unit(benchmark::kMillisecond);
BENCHMARK(BigPeer)->Name("HttpGet100MB/peer")->Unit(benchmark::kMillisecond);

// HTTP client against one local nginx, bodies kept in memory: keep-alive
// GETs of a 100-byte file (requests per second) over HTTP/1.1 and over
// HTTP/2 on TLS 1.3 (one connection, one request at a time, timed by the
// clock on the wall so that waits count; with TCP_NODELAY, and without it
// on both sides), and a 100 MB download
// (throughput). Ours is the protocol object with KeepAlive on; the
// peer is libcurl with one easy handle reused, so without multiplexing.
#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <string>

#include "CurlHttp2.h"
#include "LocalNginx.h"
#include <tornell/http/protocol/HttpProtocol.h>

namespace {

using benchnginx::kBigSize;
using benchnginx::Server;
constexpr char kSuite[] = "TLS_AES_128_GCM_SHA256";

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

// A soak of the HTTP component for memcheck (run_soak_memcheck.sh): keep-alive
// GETs from python's HTTP/1.1 server (the head and the body in one write and
// apart, chunked, gzip), and HTTPS GETs from openssl s_server, each body kept
// whole in TransferredData, as a user's own program would make them. The
// verdict on the memory is valgrind's; the soak checks that every body came
// whole. Beside it, the storage rules that keep the bytes after a piece
// written, where memcheck also sees a byte never written that reads as zero.
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include <tornell/core/buffer/ByteQueue.h>
#include <tornell/http/HTTP.h>
#include <tornell/net/component/ComponentIds.h>

#include "PeerProcess.h"
#include "StringTerminatorCases.h"
#include "TestPki.h"
#include "TestSupport.h"

namespace {

// Fewer than a user's soak (500 and 50): under memcheck a request takes ~50
// times as long, and one request of each kind is enough to show a fault.
constexpr int kPlainGets = 100;
constexpr int kHttpsGets = 10;
// Plain body sizes in turn: inline-sized, a first growth, several growths, a
// body read in place over many reads.
constexpr int kPlainSizes[] = {40, 1000, 20000, 150000};
// How the server sends them (keepalive_server.py); a gzip body is decoded
// (AllowHTTPCompression) and kept decoded.
constexpr const char* kPlainModes[] = {"/one/", "/two/", "/chunked/", "/gzip/"};
constexpr int kHttpsSizes[] = {100, 30000};
// Every request's time-out, in seconds: a stuck peer fails the soak, not the CTest time-out.
constexpr intptr_t kTimeoutSeconds = 30;

std::string Pattern(int n) {
  std::string text(static_cast<size_t>(n), '\0');
  for (int i = 0; i < n; ++i) text[static_cast<size_t>(i)] = static_cast<char>(((i % 256) * 7 + 3) & 0xFF);
  return text;
}

class Soak : public tornell::HTTP {
 public:
  Soak() {
    Config("KeepAlive=true");
    Config("AllowHTTPCompression=1");
    Tornell_HTTP_Set(Handle(), TORNELL_HTTP_PROP_TIMEOUT, 0, reinterpret_cast<void*>(kTimeoutSeconds), 0);
  }
  int FireConnected(tornell::HTTPConnectedEventParams* e) override {
    if (e->StatusCode == 0) ++connections;
    return 0;
  }
  int FireTransfer(tornell::HTTPTransferEventParams* e) override {
    if (e->Direction == 1) transferred.append(e->Text, static_cast<size_t>(e->lenText));
    return 0;
  }
  // The peer is the test's own, with the test CA's certificate.
  int FireSSLServerAuthentication(tornell::HTTPSSLServerAuthenticationEventParams* e) override {
    e->Accept = 1;
    return 0;
  }
  std::string Body() {
    char* data = nullptr;
    int length = 0;
    if (GetTransferredData(data, length) != 0 || data == nullptr) return "<none>";
    return std::string(data, static_cast<size_t>(length));
  }

  int connections = 0;
  // The body of the last request, as its Transfer events told it.
  std::string transferred;
};

TEST(HttpMemcheckSoak, KeepAliveAndHttpsGets) {
  testsupport::PeerProcess plain;
  REQUIRE_OR_SKIP(plain.Start({testsupport::kPython, std::string(SOAK_DIR) + "/keepalive_server.py", "{port}"}),
                  "python3 cannot start the keep-alive server");
  testsupport::ScratchDir site("memcheck-soak");
  for (int size : kHttpsSizes) {
    std::ofstream(site.path() / ("page" + std::to_string(size))) << Pattern(size);
  }
  const std::string cwd = std::filesystem::current_path().string();
  ASSERT_EQ(chdir(site.path().c_str()), 0);  // -WWW serves the working folder
  testsupport::PeerProcess https;
  const bool httpsStarted = testsupport::StartOpensslServer(https, {"-WWW", "-quiet"});
  ASSERT_EQ(chdir(cwd.c_str()), 0);
  REQUIRE_OR_SKIP(httpsStarted, "openssl cannot start s_server");

  Soak soak;
  const std::string origin = "http://127.0.0.1:" + std::to_string(plain.port());
  for (int i = 0; i < kPlainGets; ++i) {
    const int size = kPlainSizes[i % std::size(kPlainSizes)];
    const char* how = kPlainModes[(i / std::size(kPlainSizes)) % std::size(kPlainModes)];
    const std::string url = origin + how + std::to_string(size);
    soak.transferred.clear();
    ASSERT_EQ(soak.Get(url.c_str()), 0) << url << ": " << soak.GetLastError();
    ASSERT_TRUE(soak.Body() == Pattern(size)) << url;
    ASSERT_TRUE(soak.transferred == Pattern(size)) << url;
  }
  // Kept alive: a new connection only where the server's own rules close one.
  EXPECT_LT(soak.connections, kPlainGets / 10);

  // s_server answers HTTP/1.0 and closes: one handshake a request.
  const std::string secure = "https://127.0.0.1:" + std::to_string(https.port()) + "/page";
  for (int i = 0; i < kHttpsGets; ++i) {
    const int size = kHttpsSizes[i % std::size(kHttpsSizes)];
    const std::string url = secure + std::to_string(size);
    soak.transferred.clear();
    ASSERT_EQ(soak.Get(url.c_str()), 0) << url << ": " << soak.GetLastError();
    ASSERT_TRUE(soak.Body() == Pattern(size)) << url;
    ASSERT_TRUE(soak.transferred == Pattern(size)) << url;
  }
}

TEST(HttpMemcheckSoak, StringTerminators) { terminatorcases::RunAll(); }

// A record that ends the bytes a receive queue holds is followed by a byte
// its reader may read (the Transfer event terminates a piece in place).
TEST(HttpMemcheckSoak, ByteAfterTheQueuedBytes) {
  for (unsigned capacity : {64u, 16u}) {
    tornell::ByteQueue queue;
    ASSERT_EQ(queue.Allocate(capacity), tornell::kDone);
    const std::string bytes = Pattern(16);
    ASSERT_EQ(queue.Append(bytes.data(), 16), tornell::kDone);
    char* out = nullptr;
    unsigned n = 0;
    ASSERT_EQ(queue.ReadAvailable(&out, &n), tornell::kDone);
    ASSERT_EQ(n, 16u);
    EXPECT_EQ(out[n], '\0') << capacity;
  }
}

}  // namespace

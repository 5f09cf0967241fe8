// HTTPS through the component as the project's demo sets it up (TLS 1.0 to
// 1.3 enabled): a server limited to TLS 1.2 with an RSA certificate, the
// close_notify that ends a connection the component closes, and a server
// that hangs up during the handshake.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "HttpHandle.h"
#include "PeerProcess.h"
#include "TestFiles.h"
#include "TestSupport.h"
#include "TestText.h"
#include <tornell/http/HTTP.h>

namespace fs = std::filesystem;

namespace {

using testsupport::Pattern;

constexpr char kPython[] = "/usr/bin/python3";
constexpr int kTimeoutProperty = 53;
constexpr int kGet = 6;

class Folder : public testsupport::TempFolder {
 public:
  Folder() : TempFolder("https-peer-test") {}
};

bool FileShows(const std::string& path, const std::string& text) {
  for (int i = 0; i < 500; ++i) {
    if (testsupport::ReadFileText(path).find(text) != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

// A component trusting whatever server certificate it is shown, with the
// demo's protocol setting.
struct Client {
  std::unique_ptr<HttpHost> host = std::make_unique<HttpHost>();
  Http http;
  Client() {
    HttpHostInit(host.get());
    host->serverAccept = 1;
    http.reset(Tornell_HTTP_Create(HttpHostCallback, host.get()));
    const char* answer = nullptr;
    static_cast<void>(HttpHostConfig(http.get(), "SSLEnabledProtocols=0x3FC0", &answer));
  }
};

std::string MakeRsaCertificate(const Folder& dir) {
  const std::string d = dir.path().string();
  const std::string make = "cd " + d + " && openssl req -x509 -newkey rsa:2048 -nodes -subj /CN=localhost -days 2 " +
                           "-keyout key.pem -out cert.pem >/dev/null 2>&1";
  return std::system(make.c_str()) == 0 ? d : "";
}

}  // namespace

// The demo's client against servers that speak only TLS 1.2 and sign their
// key exchange with the scheme they like best of the hello's list.
TEST(HttpsPeer, DemoClientFetchesFromTls12OnlyRsaServer) {
  REQUIRE_OR_SKIP(!testsupport::FindProgram("openssl").empty(), "openssl is not installed");
  Folder dir;
  const std::string d = MakeRsaCertificate(dir);
  ASSERT_FALSE(d.empty());
  std::ofstream(dir.path() / "page.txt", std::ios::binary) << Pattern(7000, 5);
  for (const char* cipher : {"ECDHE-RSA-AES128-GCM-SHA256", "DHE-RSA-AES256-GCM-SHA384", "AES128-SHA256"}) {
    SCOPED_TRACE(cipher);
    testsupport::PeerProcess server;
    ASSERT_TRUE(server.Start({"/bin/sh", "-c", "cd " + d + " && exec openssl s_server -accept 127.0.0.1:{port} " +
                              "-cert cert.pem -key key.pem -WWW -quiet -tls1_2 -cipher " + cipher}));
    Client client;
    const std::string url = "https://127.0.0.1:" + std::to_string(server.port()) + "/page.txt";
    EXPECT_EQ(HttpHostUrlMethod(client.http.get(), kGet, url.c_str()), 0)
        << Tornell_HTTP_GetLastError(client.http.get());
    EXPECT_TRUE(Body(client.http.get()) == Pattern(7000, 5));
  }
}

// A connection the component closes after its exchange ends with our
// close_notify, not a bare TCP close.
TEST(HttpsPeer, ClosedConnectionEndsWithCloseNotify) {
  REQUIRE_OR_SKIP(::access(kPython, X_OK) == 0, "python3 not found");
  REQUIRE_OR_SKIP(!testsupport::FindProgram("openssl").empty(), "openssl is not installed");
  Folder dir;
  const std::string d = MakeRsaCertificate(dir);
  ASSERT_FALSE(d.empty());
  const std::string log = d + "/peer.log";
  const fs::path script = testsupport::SourceDir() / "tests/netlib/tls/handshake/tls_peer.py";
  testsupport::PeerProcess server;
  ASSERT_TRUE(server.Start({kPython, script.string(), "tls", "{port}", "1.2", d + "/cert.pem", d + "/key.pem",
                            "ECDHE-RSA-AES128-GCM-SHA256"},
                           0, log));
  {
    Client client;
    const char* answer = nullptr;
    ASSERT_EQ(HttpHostConfig(client.http.get(), "KeepAlive=false", &answer), 0);
    const std::string url = "https://127.0.0.1:" + std::to_string(server.port()) + "/";
    ASSERT_EQ(HttpHostUrlMethod(client.http.get(), kGet, url.c_str()), 0)
        << Tornell_HTTP_GetLastError(client.http.get());
    EXPECT_EQ(Body(client.http.get()), "hello over tls\n");
    // Without keep-alive the exchange closed the connection itself.
    EXPECT_TRUE(FileShows(log, "CLOSE_NOTIFY")) << testsupport::ReadFileText(log);
  }
  EXPECT_EQ(testsupport::ReadFileText(log).find("TRUNCATED"), std::string::npos) << testsupport::ReadFileText(log);
}

// A server that reads the ClientHello and hangs up: 276 at once, whatever the Timeout.
TEST(HttpsPeer, HangUpDuringHandshakeIs276AtOnce) {
  REQUIRE_OR_SKIP(::access(kPython, X_OK) == 0, "python3 not found");
  const fs::path script = testsupport::SourceDir() / "tests/netlib/tls/handshake/tls_peer.py";
  testsupport::PeerProcess server;
  ASSERT_TRUE(server.Start({kPython, script.string(), "close", "{port}"}));
  Client client;
  ASSERT_EQ(HttpHostSetInt(client.http.get(), kTimeoutProperty, 60), 0);
  const std::string url = "https://127.0.0.1:" + std::to_string(server.port()) + "/";
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(HttpHostUrlMethod(client.http.get(), kGet, url.c_str()), 276);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));  // a sixth of the Timeout
  EXPECT_STREQ(Tornell_HTTP_GetLastError(client.http.get()), "Remote host disconnected during SSL negotiation.");
}

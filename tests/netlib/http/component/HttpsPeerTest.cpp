// HTTPS through the component as the project's demo sets it up (TLS 1.0 to
// 1.3 enabled): a server limited to TLS 1.2 with an RSA certificate, the
// close_notify that ends a connection the component closes, and a server
// that hangs up during the handshake.
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "HttpHandle.h"
#include "HttpOnLoop.h"
#include "LoopbackListener.h"
#include "PeerProcess.h"
#include "TestProcess.h"
#include "TestFiles.h"
#include "TestSupport.h"
#include "TestText.h"
#include <tornell/http/HTTP.h>

namespace fs = std::filesystem;

namespace {

using testsupport::Pattern;

using testsupport::kPython;

class HttpsFolder : public testsupport::TempFolder {
 public:
  HttpsFolder() : TempFolder("https-peer-test") {}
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

std::string MakeRsaCertificate(const HttpsFolder& dir) {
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
  HttpsFolder dir;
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

// Over TLS the transcript and the debug log hold the application bytes: the
// request as it went into the engine and the response as it came out, with
// the engine's progress as text records of the log.
TEST(HttpsPeer, TranscriptAndDebugLogHoldTheApplicationBytes) {
  REQUIRE_OR_SKIP(!testsupport::FindProgram("openssl").empty(), "openssl is not installed");
  HttpsFolder dir;
  const std::string d = MakeRsaCertificate(dir);
  ASSERT_FALSE(d.empty());
  std::ofstream(dir.path() / "page.txt", std::ios::binary) << "recorded page\n";
  for (const char* version : {"-tls1_2", "-tls1_3"}) {
    SCOPED_TRACE(version);
    testsupport::PeerProcess server;
    ASSERT_TRUE(server.Start({"/bin/sh", "-c", "cd " + d + " && exec openssl s_server -accept 127.0.0.1:{port} " +
                              "-cert cert.pem -key key.pem -WWW -quiet " + version}));
    const std::string log = d + "/debug" + version + ".log";
    Client client;
    const char* answer = nullptr;
    ASSERT_EQ(HttpHostConfig(client.http.get(), "RecordToString=on", &answer), 0);
    ASSERT_EQ(HttpHostConfig(client.http.get(), ("LogDebugFile=" + log).c_str(), &answer), 0);
    const std::string url = "https://127.0.0.1:" + std::to_string(server.port()) + "/page.txt";
    ASSERT_EQ(HttpHostUrlMethod(client.http.get(), kGet, url.c_str()), 0)
        << Tornell_HTTP_GetLastError(client.http.get());
    ASSERT_EQ(HttpHostConfig(client.http.get(), "RecordToString", &answer), 0);
    const std::string transcript = answer;
    EXPECT_NE(transcript.find("expect -exact \"GET /page.txt HTTP/1.1\\015\n"), std::string::npos) << transcript;
    EXPECT_NE(transcript.find("send -nonewline \"HTTP/1.0 200 ok\\015\n"), std::string::npos) << transcript;
    EXPECT_NE(transcript.find("recorded page"), std::string::npos) << transcript;
    // Nothing of the handshake: its records are no application bytes.
    EXPECT_EQ(transcript.find("\\026\\003"), std::string::npos) << transcript;
    const std::string written = testsupport::ReadFileText(log);
    EXPECT_NE(written.find("------SEND------("), std::string::npos) << written;
    EXPECT_NE(written.find("GET /page.txt HTTP/1.1\r\n"), std::string::npos) << written;
    EXPECT_NE(written.find("------RECEIVE------("), std::string::npos) << written;
    EXPECT_NE(written.find("HTTP/1.0 200 ok\r\n"), std::string::npos) << written;
    EXPECT_NE(written.find("] ServerHello message received\r\n"), std::string::npos) << written;
  }
}

// A connection the component closes after its exchange ends with our
// close_notify, not a bare TCP close.
TEST(HttpsPeer, ClosedConnectionEndsWithCloseNotify) {
  REQUIRE_OR_SKIP(::access(kPython, X_OK) == 0, "python3 not found");
  REQUIRE_OR_SKIP(!testsupport::FindProgram("openssl").empty(), "openssl is not installed");
  HttpsFolder dir;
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

// A handshake that an Interrupt in one of its SSLStatus events ended, or
// that ran out (Timeout 1, a server that never answers its ClientHello),
// leaves nothing of itself to the next call: a plain GET to a server that
// reads the request and hangs up ends as a closed connection, not with the
// text of a peer that left a TLS handshake.
TEST(HttpsPeer, AnInterruptedHandshakeLeavesNoHandshakeToTheNextCall) {
  REQUIRE_OR_SKIP(::access(kPython, X_OK) == 0, "python3 not found");
  REQUIRE_OR_SKIP(!testsupport::FindProgram("openssl").empty(), "openssl is not installed");
  HttpsFolder dir;
  const std::string d = MakeRsaCertificate(dir);
  ASSERT_FALSE(d.empty());
  const fs::path script = testsupport::SourceDir() / "tests/netlib/tls/handshake/tls_peer.py";
  testsupport::PeerProcess secure;
  ASSERT_TRUE(secure.Start({kPython, script.string(), "tls", "{port}", "1.2", d + "/cert.pem", d + "/key.pem",
                            "ECDHE-RSA-AES128-GCM-SHA256"}));
  testsupport::LoopbackListener hangUp;
  ASSERT_GE(hangUp.fd, 0);
  testsupport::LoopbackListener silent;
  ASSERT_GE(silent.fd, 0);
  // The first SSLStatus comes before the connect; the ones after it belong
  // to the handshake. 0: none, the handshake runs out.
  for (const int nth : {2, 3, 0}) {
    SCOPED_TRACE(nth != 0 ? "Interrupt in SSLStatus " + std::to_string(nth) : std::string("timed out"));
    testsupport::PollHost loop;
    testsupport::HttpOnLoop http(loop, nth != 0 ? 20 : 1);
    http.Do(TORNELL_METHOD_EXTERNAL_LOOP_OFF);
    int statuses = 0;
    http.onEvent = [&](testsupport::LoopComponent& c, int id, void** argv) {
      if (id == TORNELL_HTTP_EVENT_SSL_SERVER_AUTHENTICATION) argv[4] = testsupport::Int(1);
      if (id == TORNELL_HTTP_EVENT_SSL_STATUS && ++statuses == nth) c.Do(TORNELL_HTTP_METHOD_INTERRUPT);
    };
    EXPECT_EQ(http.Get("https://127.0.0.1:" + std::to_string(nth != 0 ? secure.port() : silent.port) + "/"), 301);
    http.onEvent = nullptr;
    Tornell_HTTP_Set(http.handle, TORNELL_HTTP_PROP_TIMEOUT, 0, testsupport::Int(20), 0);
    // Takes the connection, reads the request and hangs up; gives up when none comes.
    std::thread peer([&] {
      pollfd waiting{hangUp.fd, POLLIN, 0};
      if (::poll(&waiting, 1, 20000) != 1) return;
      const int conn = ::accept(hangUp.fd, nullptr, nullptr);
      if (conn < 0) return;
      char request[512];
      static_cast<void>(::recv(conn, request, sizeof request, 0));
      ::close(conn);
    });
    const int code = http.Get("http://127.0.0.1:" + std::to_string(hangUp.port) + "/");
    peer.join();
    EXPECT_NE(code, 0);
    EXPECT_NE(code, 276) << Tornell_HTTP_GetLastError(http.handle);
    EXPECT_EQ(std::string(Tornell_HTTP_GetLastError(http.handle)).find("SSL"), std::string::npos)
        << Tornell_HTTP_GetLastError(http.handle);
  }
}

// A private CA as openssl req -x509 makes it with the default configuration
// (basicConstraints critical, key identifiers, no keyUsage), trusted through
// SSL_CERT_FILE: the GET goes through on the trust store alone, as curl's
// does. The platform's roots are read once per process: the GET runs in a
// child copy of this program with that environment.
TEST(HttpsPeer, PrivateCaOfReqX509TrustedThroughCertFile) {
  REQUIRE_OR_SKIP(!testsupport::FindProgram("openssl").empty(), "openssl is not installed");
  HttpsFolder dir;
  const std::string d = dir.path().string();
  const std::string make =
      "cd " + d + " && openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -subj '/CN=Private Test CA' "
      "-days 2 -keyout ca.key -out ca.pem && openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes "
      "-subj /CN=localhost -keyout key.pem -out leaf.csr && printf 'subjectAltName=DNS:localhost,IP:127.0.0.1\\n' "
      "> leaf.ext && openssl x509 -req -in leaf.csr -CA ca.pem -CAkey ca.key -days 2 -extfile leaf.ext -out cert.pem";
  ASSERT_EQ(std::system((make + " >/dev/null 2>&1").c_str()), 0);
  std::ofstream(dir.path() / "page.txt", std::ios::binary) << Pattern(3000, 7);
  testsupport::PeerProcess server;
  ASSERT_TRUE(server.Start({"/bin/sh", "-c", "cd " + d + " && exec openssl s_server -accept 127.0.0.1:{port} " +
                            "-cert cert.pem -key key.pem -WWW -quiet"}));
  const std::string url = "https://127.0.0.1:" + std::to_string(server.port()) + "/page.txt";
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string item = *e;
    if (item.rfind("SSL_CERT_", 0) != 0 && item.rfind("GTEST_", 0) != 0) env.push_back(item);
  }
  env.push_back("SSL_CERT_FILE=" + d + "/ca.pem");
  env.push_back("HTTPS_PEER_URL=" + url);
  const std::string self = fs::read_symlink("/proc/self/exe").string();
  const testsupport::ChildRun run = testsupport::RunChild(
      {self, "--gtest_also_run_disabled_tests", "--gtest_filter=HttpsPeerChild.DISABLED_GetWithTrustStore"}, env, "",
      60);
  EXPECT_NE(run.output.find("GET 0\n"), std::string::npos) << run.output;
  // The owner is told the certificate passed, and accepts it as told.
  EXPECT_NE(run.output.find("SSLServerAuthentication accept=1 status=OK\n"), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("body " + std::to_string(Pattern(3000, 7).size()) + "\n"), std::string::npos)
      << run.output;
  // curl takes the same server on the same CA.
  if (!testsupport::FindProgram("curl").empty()) {
    bool ok = false;
    testsupport::RunCommand("curl -s -o /dev/null --max-time 30 --cacert '" + d + "/ca.pem' '" + url + "'", ok);
    EXPECT_TRUE(ok);
  }
}

// The child's side of the test above. Not a test of its own.
TEST(HttpsPeerChild, DISABLED_GetWithTrustStore) {
  const char* url = std::getenv("HTTPS_PEER_URL");
  ASSERT_NE(url, nullptr);
  Client client;
  client.host->serverAccept = -1;  // the verdict as the component makes it
  const int code = HttpHostUrlMethod(client.http.get(), kGet, url);
  std::printf("GET %d\n", code);
  for (int i = 0; i < client.host->count; ++i) {
    const HttpHostEvent& e = client.host->events[i];
    if (e.id != TORNELL_HTTP_EVENT_SSL_SERVER_AUTHENTICATION) continue;
    std::printf("SSLServerAuthentication accept=%ld status=%s\n", e.ints[4], e.text);
  }
  std::printf("body %zu\n", Body(client.http.get()).size());
  std::fflush(stdout);
}

namespace {

// What one GET showed its host, and what the server said of its connection.
struct Leg {
  int code = -1;
  int checks = 0;        // SSLServerAuthentication events
  bool resumed = false;  // SSLStatus "Resuming previous SSL session."
  std::string body;      // "new PORT" or "reused PORT", from the server
};

// A GET, waited for by the call (a positive Timeout) or by the host's loop
// (a negative one); the host answers SSLServerAuthentication with `accept`
// (-1: the verdict as it comes).
Leg Fetch(testsupport::PollHost& loop, testsupport::HttpOnLoop& http, bool blocking, const std::string& url,
          int accept) {
  Leg leg;
  http.events.clear();
  std::vector<std::string> statuses;
  http.onEvent = [&](testsupport::LoopComponent&, int id, void** argv) {
    if (id == TORNELL_HTTP_EVENT_SSL_SERVER_AUTHENTICATION && accept >= 0) argv[4] = testsupport::Int(accept);
    if (id == TORNELL_HTTP_EVENT_SSL_STATUS) statuses.emplace_back(static_cast<const char*>(argv[0]));
  };
  leg.code = http.Get(url);
  if (!blocking && leg.code == 0) {
    EXPECT_TRUE(loop.Run([&] { return http.Ends() > 0; }, 20000));
    const testsupport::LoopEvent* error = http.Find(TORNELL_HTTP_EVENT_ERROR);
    if (error != nullptr) leg.code = static_cast<int>(error->code);
  }
  http.onEvent = nullptr;
  leg.checks = http.Count(TORNELL_HTTP_EVENT_SSL_SERVER_AUTHENTICATION);
  leg.resumed = std::find(statuses.begin(), statuses.end(), "Resuming previous SSL session.") != statuses.end();
  if (leg.code == 0) leg.body = http.Kept();
  return leg;
}

}  // namespace

// A TLS session is offered only where a full handshake would pass now. The
// origin listens on two ports with one TLS context (TLS 1.2, session ids),
// so that either port resumes a session the other made, as two servers with
// a shared session cache do. With the chain up to the CA trusted through
// SSLSecurityFlags 0x10, a second GET on the same port resumes (no
// SSLServerAuthentication), while one to the other port, or to the same
// port named localhost, makes a full handshake that shows the host the
// certificate (curl too resumes only with the same host and port). Then,
// with the checks refusing the CA: a session the host accepted in
// SSLServerAuthentication is not resumed for a host that refuses it (280,
// the host asked), nor for one that accepts again after that. Blocking and
// on the host's loop. Before, the other port resumed the first port's
// session, and a refusing host saw no certificate and got the page.
TEST(HttpsPeer, ASessionIsResumedOnlyWhereAFullHandshakeWouldPass) {
  const testsupport::TestPki& pki = testsupport::TestPki::Get();
  const int other = testsupport::FreePort();
  testsupport::PeerProcess server;
  REQUIRE_OR_SKIP(pki.ok && ::access(kPython, X_OK) == 0 &&
                      server.Start({kPython,
                                    (testsupport::SourceDir() / "tests/netlib/http/component/session_cache_peer.py")
                                        .string(),
                                    "{port}", std::to_string(other), pki.Path("chain.crt"), pki.Path("srv.key")}),
                  "python3 or the test PKI is missing");
  const std::string first = std::to_string(server.port());
  const std::string second = std::to_string(other);
  struct Step {
    const char* what;
    std::string url;
    int flags;    // SSLSecurityFlags
    int accept;   // the host's answer in SSLServerAuthentication; -1: the verdict stands
    int code;
    bool resumed;
  };
  const std::vector<Step> steps = {
      {"first port", "https://127.0.0.1:" + first + "/", 16, -1, 0, false},
      {"first port again", "https://127.0.0.1:" + first + "/", 16, -1, 0, true},
      {"the other port", "https://127.0.0.1:" + second + "/", 16, -1, 0, false},
      {"first port by another name", "https://localhost:" + first + "/", 16, -1, 0, false},
      {"the host accepts", "https://127.0.0.1:" + first + "/", 0, 1, 0, false},
      {"the host refuses", "https://127.0.0.1:" + first + "/", 0, 0, 280, false},
      {"the host accepts again", "https://127.0.0.1:" + first + "/", 0, 1, 0, false},
      {"the host refuses again", "https://127.0.0.1:" + first + "/", 0, 0, 280, false},
  };
  for (const bool blocking : {true, false}) {
    testsupport::PollHost loop;
    testsupport::HttpOnLoop http(loop, blocking ? 20 : -20);
    if (blocking) http.Do(TORNELL_METHOD_EXTERNAL_LOOP_OFF);
    // Each GET on a connection of its own.
    const char* answer = nullptr;
    ASSERT_EQ(HttpHostConfig(http.handle, "KeepAlive=false", &answer), 0);
    ASSERT_EQ(HttpHostConfig(http.handle, "SSLEnabledProtocols=0xC00", &answer), 0);
    for (const Step& step : steps) {
      SCOPED_TRACE(std::string(blocking ? "blocking, " : "on the host's loop, ") + step.what);
      ASSERT_EQ(HttpHostConfig(http.handle, ("SSLSecurityFlags=" + std::to_string(step.flags)).c_str(), &answer), 0);
      const Leg leg = Fetch(loop, http, blocking, step.url, step.accept);
      EXPECT_EQ(step.code, leg.code) << Tornell_HTTP_GetLastError(http.handle);
      EXPECT_EQ(step.resumed, leg.resumed);
      EXPECT_EQ(step.resumed ? 0 : 1, leg.checks) << "SSLServerAuthentication";
      if (step.code == 0) {
        const std::string port = step.url.substr(step.url.rfind(':') + 1, step.url.size() - step.url.rfind(':') - 2);
        EXPECT_EQ((step.resumed ? "reused " : "new ") + port, leg.body);
      }
    }
  }
}

// The HTTP/2 connection engine over the library's own TLS client with ALPN
// "h2", against nghttpd, h2o and a scripted python3-h2 server on 127.0.0.1,
// each started and stopped by its PID.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "../../net/connection/SecureTestSupport.h"
#include "Http2EngineSupport.h"
#include "PeerProcess.h"
#include "TestSupport.h"
#include "TestText.h"
#include <tornell/core/socket/SocketCore.h>
#include <tornell/http/h2/Http2Connection.h>

using namespace tornell;
using testsupport::PeerProcess;

namespace {

const std::string kScript = std::string(H2_TEST_DIR) + "/scripted_h2_server.py";

// A self-signed certificate for localhost and a folder of files to serve.
class Site {
 public:
  // A function-local static: the certificate and files are built on first use and removed by the
  // destructor at process exit, and every test shares them.
  static const Site& Get() {
    static Site site;
    return site;
  }
  bool ok = false;
  std::string dir;
  std::string Path(const std::string& name) const { return dir + "/" + name; }
  std::string file1m;

 private:
  Site() {
    char pattern[] = "/tmp/h2tls-XXXXXX";
    if (mkdtemp(pattern) == nullptr) return;
    dir = pattern;
    std::filesystem::create_directories(Path("www"));
    bool done = false;
    testsupport::RunCommand("cd '" + dir + "' && openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes "
                            "-keyout srv.key -out srv.crt -days 30 -subj /CN=localhost "
                            "-addext subjectAltName=DNS:localhost,IP:127.0.0.1 2>&1", done);
    std::mt19937 random(7);
    file1m.resize(1 << 20);
    for (char& c : file1m) c = static_cast<char>(random());
    std::ofstream(Path("www/index.html")) << "hello over h2\n";
    std::ofstream(Path("www/one.bin"), std::ios::binary) << file1m;
    for (int i = 0; i < 300; ++i) std::ofstream(Path("www/f" + std::to_string(i) + ".txt")) << "file " << i << "\n";
    ok = done && std::filesystem::exists(Path("srv.crt"));
  }
  // remove_all deletes the key, certificate, served files and anything else written into the
  // folder, such as the h2o config.
  ~Site() {
    if (!dir.empty()) std::filesystem::remove_all(dir);
  }
};

// The secure connection as the engine's transport: received bytes go to the
// engine, its writes to the socket, its waits to the wait step.
class H2Client : public nettest::EventConnection {
 public:
  // Adapts the engine's owner calls to H2Client. DoEvents returns 1 only when the client's own
  // socket event step returns kWaitStop, otherwise 0; interrupts and sends are passed straight
  // through.
  class Forward : public h2test::MemoryOwner {
   public:
    Forward(Http2Connection& h2, H2Client& client) : MemoryOwner(h2), client_(client) {}
    bool IsInterruptPending() override { return client_.IsInterruptRequested() != 0; }
    int DoEvents() override { return client_.SocketCore::DoEvents() == kWaitStop ? 1 : 0; }
    int SendText(const char* text) override { return client_.SendText(text); }
    int SendBytes(const char* data, int length) override { return client_.SendData(data, length, 1, 0); }
    int SendInChunks(const char* data, int length, int chunk, int flag) override {
      return client_.SendInChunks(data, length, chunk, flag);
    }

   private:
    H2Client& client_;
  };

  H2Client() { recordData = false; }
  // As the protocol object: answers the engine keeps for our next write go
  // before a wait, since the server may wait for them.
  int DoEvents(int milliseconds, void* context) override {
    static_cast<void>(h2.SendHeldAnswers());
    return EventConnection::DoEvents(milliseconds, context);
  }
  using EventConnection::DoEvents;
  // Keeps only the first non-zero engine status in failure, so a later error cannot hide the
  // cause; Request's pump loop stops once failure is set. The socket layer always gets 0.
  int FireDataIn(const char* data, int length, int) override {
    const int status = h2.OnDataIn(data, length, 0);
    if (status != 0 && failure == 0) failure = status;
    return 0;
  }
  // closed ends Request's wait when the server hangs up, for example after a GOAWAY.
  int FireDisconnected(int code, const char* description) override {
    closed = true;
    return EventConnection::FireDisconnected(code, description);
  }

  // TLS with ALPN h2 to the port; versions as SSLEnabledProtocols.
  int Open(int port, const char* protocols = "12288") {
    (void)SetTimeout(30, 1);
    (void)Configure(std::string("SSLEnabledProtocols=") + protocols);
    (void)SetUseSSL(true);
    (void)Configure("ALPNExtension=h2");
    // The return codes of the setup calls are ignored, and only ConnectTo's status reaches the
    // tests. TLS and ALPN h2 are configured before connecting, and the protocols string goes
    // unchanged into SSLEnabledProtocols.
    return ConnectTo("localhost", port);
  }

  // One request; true once its stream ended (or failed) within the time.
  bool Request(const std::string& method, const std::string& path, const std::string& body = "") {
    // Clears the previous request's events, body and failure. The preface is sent only before the
    // first request on the connection.
    forward.events.clear();
    forward.body.clear();
    failure = 0;
    if (h2.IsPrefaceSent() == 0 && h2.SendPreface() != 0) return false;
    StringList headers;
    // The headers go into one flat list as name, value, name, value; authority stays localhost:443
    // whatever port was opened.
    for (const std::string& entry : {std::string(":method"), method, std::string(":scheme"), std::string("https"),
                                     std::string(":path"), path, std::string(":authority"), authority}) {
      if (headers.Add(entry.data(), static_cast<int>(entry.size())) != 0) return false;
    }
    // A request without a body passes true to OpenStream and sends no DATA. A request with a body
    // passes false, then sends the whole body with SendData's last argument true, and stops if
    // that fails.
    if (h2.OpenStream(headers, body.empty()) != 0) return false;
    if (!body.empty()) {
      sendStatus = h2.SendData(body.data(), static_cast<int>(body.size()), true);
      if (sendStatus != 0) return false;
    }
    // Pumps events for up to 60 s until the engine fails, the server closes, or an "X" event is
    // recorded. CloseStream runs even after a timeout, and its status is kept for the tests.
    const bool ended = nettest::PumpUntil(
        *this, [&] { return failure != 0 || closed || Ended(); }, 60000);
    closeStatus = h2.CloseStream();
    return ended;
  }
  bool Ended() const {
    for (const std::string& e : forward.events) {
      if (e == "X") return true;
    }
    return false;
  }
  // Header events are stored as "H name: value". The prefix is stripped so tests compare "name:
  // value", for example ":status: 200".
  std::vector<std::string> Headers() const {
    std::vector<std::string> out;
    for (const std::string& e : forward.events) {
      if (e.rfind("H ", 0) == 0) out.push_back(e.substr(2));
    }
    return out;
  }
  bool HasHeader(const std::string& line) const {
    for (const std::string& h : Headers()) {
      if (h == line) return true;
    }
    return false;
  }

  Http2Connection h2;
  Forward forward{h2, *this};
  std::string authority = "localhost:443";
  int failure = 0;
  int sendStatus = 0;
  int closeStatus = 0;
  bool closed = false;
};

// Serves the site's www folder with --echo-upload, which the POSTs to /echo rely on. The extra
// options come before the port, key and certificate, which are the last arguments.
bool StartNghttpd(PeerProcess& peer, std::vector<std::string> options = {}) {
  const Site& site = Site::Get();
  if (!site.ok) return false;
  std::vector<std::string> argv = {"nghttpd", "-a", "127.0.0.1", "-d", site.Path("www"), "--echo-upload"};
  argv.insert(argv.end(), options.begin(), options.end());
  argv.insert(argv.end(), {"{port}", site.Path("srv.key"), site.Path("srv.crt")});
  return peer.Start(argv);
}

// Fails when the site could not be built or the h2 Python module is absent. The script takes the
// certificate before the key, the reverse of nghttpd's order.
bool StartScripted(PeerProcess& peer) {
  const Site& site = Site::Get();
  if (!site.ok || !testsupport::HavePythonModule("h2")) return false;
  return peer.Start({"/usr/bin/python3", kScript, "{port}", site.Path("srv.crt"), site.Path("srv.key")});
}

}  // namespace

TEST(Http2TlsPeer, NghttpdGetHeadAndEchoedPostOverTls13And12) {
  // Each protocol set gets its own server and client. The three requests use streams 1, 3 and 5,
  // which leaves the next id at 7.
  for (const char* protocols : {"12288", "3072"}) {
    PeerProcess peer;
    REQUIRE_OR_SKIP(StartNghttpd(peer), "nghttpd (nghttp2-server) or openssl is not installed");
    H2Client client;
    ASSERT_EQ(client.Open(peer.port(), protocols), 0) << client.GetLastErrorText();
    EXPECT_STREQ(client.GetNegotiatedAlpn(), "h2") << protocols;
    ASSERT_TRUE(client.Request("GET", "/index.html")) << client.h2.GetLastErrorText();
    EXPECT_EQ(client.failure, 0) << client.h2.GetLastErrorText();
    EXPECT_TRUE(client.HasHeader(":status: 200"));
    EXPECT_EQ(client.forward.body, "hello over h2\n");
    ASSERT_TRUE(client.Request("HEAD", "/index.html"));
    EXPECT_TRUE(client.HasHeader(":status: 200"));
    EXPECT_EQ(client.forward.body, "");
    // The 1 MiB upload must come back byte for byte; on failure only the received size is printed.
    ASSERT_TRUE(client.Request("POST", "/echo", Site::Get().file1m)) << client.sendStatus;
    EXPECT_EQ(client.failure, 0) << client.h2.GetLastErrorText();
    EXPECT_TRUE(client.forward.body == Site::Get().file1m) << client.forward.body.size();
    EXPECT_EQ(client.h2.GetNextStreamId(), 7);
  }
}

struct NghttpdCase {
  const char* name;
  std::vector<std::string> options;
};

TEST(Http2TlsPeer, NghttpdWindowsPushAndTableSizes) {
  const std::vector<NghttpdCase> cases = {
      {"small windows", {"--window-bits=10", "--connection-window-bits=10"}},
      {"push", {"-p/one.bin=/index.html"}},
      {"encoder table 256", {"--encoder-header-table-size=256"}},
      {"decoder table 0", {"-c", "0"}},
  };
  // Each case restarts nghttpd with its options. Two rounds run on one connection, so whatever the
  // first round leaves in the tables and windows must still work for the second.
  for (const NghttpdCase& c : cases) {
    PeerProcess peer;
    REQUIRE_OR_SKIP(StartNghttpd(peer, c.options), "nghttpd (nghttp2-server) is not installed");
    H2Client client;
    ASSERT_EQ(client.Open(peer.port()), 0) << c.name << ": " << client.GetLastErrorText();
    for (int round = 0; round < 2; ++round) {
      ASSERT_TRUE(client.Request("GET", "/one.bin")) << c.name;
      EXPECT_EQ(client.failure, 0) << c.name << ": " << client.h2.GetLastErrorText();
      EXPECT_TRUE(client.forward.body == Site::Get().file1m) << c.name << " " << client.forward.body.size();
      // Sends the first 200000 bytes of the random file to /echo; only the length of the echoed
      // body is checked.
      ASSERT_TRUE(client.Request("POST", "/echo", Site::Get().file1m.substr(0, 200000))) << c.name;
      EXPECT_EQ(client.forward.body.size(), 200000u) << c.name;
    }
  }
}

TEST(Http2TlsPeer, H2oManyKeptRequestsAndALargeFile) {
  const Site& site = Site::Get();
  REQUIRE_OR_SKIP(site.ok && !testsupport::FindProgram("h2o").empty(), "h2o is not installed");
  const std::string conf = site.Path("h2o.conf");
  const int port = testsupport::FreePort();
  // The config runs one thread listening on the free port with the site's certificate and key,
  // sets the OCSP update interval to 0, and serves the www folder.
  std::ofstream(conf) << "user: root\npid-file: " << site.Path("h2o.pid") << "\nerror-log: " << site.Path("h2o.log")
                      << "\nnum-threads: 1\nlisten: {host: 127.0.0.1, port: " << port
                      << ", ssl: {certificate-file: " << site.Path("srv.crt") << ", key-file: " << site.Path("srv.key")
                      << ", ocsp-update-interval: 0}}\nhosts: {default: {paths: {/: {file.dir: " << site.Path("www")
                      << "}}}}\n";
  PeerProcess peer;
  // The port is passed to Start as well because the config already fixes it.
  REQUIRE_OR_SKIP(peer.Start({"h2o", "-c", conf}, port), "h2o does not start");
  H2Client client;
  ASSERT_EQ(client.Open(port), 0) << client.GetLastErrorText();
  // Distinct paths fill the header tables until entries are evicted.
  for (int i = 0; i < 300; ++i) {
    ASSERT_TRUE(client.Request("GET", "/f" + std::to_string(i) + ".txt")) << i;
    ASSERT_EQ(client.forward.body, "file " + std::to_string(i) + "\n") << i << client.h2.GetLastErrorText();
  }
  // After 300 distinct paths, our encoder's dynamic table still holds entries.
  EXPECT_GT(client.h2.EncoderTable().DynamicCount(), 0);
  ASSERT_TRUE(client.Request("GET", "/one.bin"));
  EXPECT_TRUE(client.forward.body == site.file1m);
}

struct ScriptedCase {
  std::string path;
  std::string body;      // request body (POST when not empty)
  int failure;           // expected engine failure while receiving
  int errorCode;         // expected stored error after the exchange
  std::vector<std::string> headers;  // expected among the header events
  std::string response;  // expected body
};

TEST(Http2TlsPeer, ScriptedServerBehaviours) {
  const std::vector<ScriptedCase> cases = {
      {"/plain", "", 0, 0, {":status: 200"}, "plain"},
      {"/continuation", "", 0, 0, {"x-big: " + std::string(40000, 'v'), "x-after: after"}, "big"},
      {"/reset", "", 0, 162, {":status: 200"}, ""},
      {"/ping", "", 0, 0, {":status: 200"}, "ping acked"},
      {"/trailers", "", 0, 0, {":status: 200", "x-checksum: abc"}, "body"},
      // Each block runs on in 40 CONTINUATION frames: 80 on the stream.
      {"/continued-trailers", "", 0, 0, {":status: 200", "x-head-39: 39", "x-trailer-0: 0", "x-trailer-39: 39"}, "body"},
      {"/early", "", 0, 0, {":status: 103", "link: </style.css>; rel=preload", ":status: 200"}, "final"},
      {"/lowered", std::string(300000, 'p'), 0, 0, {":status: 200"}, "300000"},
      {"/early-end", std::string(300000, 'q'), 0, 0, {":status: 200"}, "early"},
      {"/overflow", "", 3, 0, {}, ""},
      {"/bigframe", "", 6, 0, {}, ""},
      {"/goaway", "", 0, 162, {":status: 200"}, "partial"},
  };
  // Each case runs twice, the second time with "?bytes" appended to the path; cases with an upload
  // skip that second run. Every run gets a fresh server and connection.
  for (const ScriptedCase& c : cases) {
    for (const char* mode : {"", "?bytes"}) {
      const std::string path = c.path + mode;
      if (*mode != 0 && !c.body.empty()) continue;  // uploads are byte-sized by the windows already
      PeerProcess peer;
      REQUIRE_OR_SKIP(StartScripted(peer), "python3-h2 or openssl is not installed");
      H2Client client;
      ASSERT_EQ(client.Open(peer.port()), 0) << client.GetLastErrorText();
      ASSERT_EQ(client.GetNegotiatedAlpn(), std::string("h2"));
      const bool ended = client.Request(c.body.empty() ? "GET" : "POST", path, c.body);
      EXPECT_TRUE(ended) << path;
      EXPECT_EQ(client.sendStatus, 0) << path << client.h2.GetLastErrorText();
      EXPECT_EQ(client.failure, c.failure) << path << ": " << client.h2.GetLastErrorText();
      // When a failure is expected, only its status is compared and the remaining checks are
      // skipped.
      if (c.failure != 0) continue;
      EXPECT_EQ(client.h2.GetLastErrorCode(), c.errorCode) << path << ": " << client.h2.GetLastErrorText();
      for (const std::string& h : c.headers) EXPECT_TRUE(client.HasHeader(h)) << path << ": " << h.substr(0, 40);
      EXPECT_EQ(client.forward.body, c.response) << path;
      // For /reset the stored error text must match exactly, naming code 0x8 (CANCEL).
      if (c.path == "/reset") {
        EXPECT_STREQ(client.h2.GetLastErrorText(),
                     "HTTP/2 Protocol Error: Stream reset. The stream was no longer needed. Error code 0x8 (CANCEL).");
      }
      if (c.path == "/goaway") {
        EXPECT_TRUE(client.h2.IsGoingAway());
      }
    }
  }
}

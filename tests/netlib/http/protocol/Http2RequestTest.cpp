// Requests with HTTPVersion 2.0 through the protocol object: over TLS with
// ALPN "h2" to nghttpd, the fall back to HTTP/1.1 from a server without h2
// (openssl s_server), and the refusals without TLS or without the fallback.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <linux/sockios.h>
#include <linux/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <cstdlib>
#include <iterator>
#include <memory>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "Http1Client.h"
#include "PeerProcess.h"
#include "TestSupport.h"
#include "TestText.h"

using namespace tornell;

namespace {

namespace fs = std::filesystem;

class Events : public http1test::EventLog {
 public:
  int FireSSLServerAuthentication(const char*&, int&, const char*&, const char*&, const char*&, int& accept) override {
    if (acceptAll) accept = 1;  // the test's own certificate
    return 0;
  }
  // Off, the client's settings alone decide on the server's certificate.
  bool acceptAll = true;
  int FireSSLStatus(const char*& message) override {
    sslStatus.push_back(message);
    return 0;
  }
  int FireHeader(const char*& name, const char*& value) override {
    headers.push_back(std::string(name) + ": " + value);
    return 0;
  }
  int FireTransfer(int& direction, int64_t& bytes, int& percent, const char*& text, int& length) override {
    static_cast<void>(EventLog::FireTransfer(direction, bytes, percent, text, length));
    if (direction == 1 && onReceived) onReceived();
    return 0;
  }
  std::function<void()> onReceived;
  std::vector<std::string> sslStatus;
  std::vector<std::string> headers;
};

class H2Client : public http1test::Client {
 public:
  H2Client() {
    SetEventSink(static_cast<ComponentHandle*>(&log));
    static_cast<void>(SetTimeout(30, 1));
    static_cast<void>(settings_.httpVersion.Set("2.0"));
  }
  using tornell::HttpProtocol::settings_;
  using tornell::HttpProtocol::incomingDue_;
  using tornell::HttpProtocol::negotiatedHttpVersion_;
  using tornell::HttpProtocol::sentHeaders_;
  Events log;
};

// A folder with a certificate for localhost and the files to serve.
class Site {
 public:
  Site() {
    char pattern[] = "/tmp/h2req-XXXXXX";
    if (mkdtemp(pattern) == nullptr) return;
    dir = pattern;
    fs::create_directories(dir + "/www");
    const std::string make = "cd '" + dir + "' && openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 "
                             "-nodes -keyout srv.key -out srv.crt -days 2 -subj /CN=localhost "
                             "-addext subjectAltName=DNS:localhost >/dev/null 2>&1";
    std::mt19937 random(11);
    body.resize(1 << 20);
    for (char& c : body) c = static_cast<char>(random());
    std::ofstream(dir + "/www/index.html") << "hello over h2\n";
    std::ofstream(dir + "/www/page.txt") << "plain page\n";
    ok = std::system(make.c_str()) == 0;
  }
  ~Site() {
    std::error_code ignored;
    if (!dir.empty()) fs::remove_all(dir, ignored);
  }
  // nghttpd over TLS serving www/ and echoing uploads.
  bool StartNghttpd(testsupport::PeerProcess& server) const {
    return ok && server.Start({"nghttpd", "-a", "127.0.0.1", "-d", dir + "/www", "--echo-upload", "{port}",
                               dir + "/srv.key", dir + "/srv.crt"});
  }
  // The scripted python3-h2 server over TLS; with a record file it writes
  // there the bytes it received; with a window it announces that window for
  // each stream and the connection.
  bool StartScriptedServer(testsupport::PeerProcess& server, const std::string& record = "", int window = 0) const {
    if (!ok || !testsupport::HavePythonModule("h2")) return false;
    std::vector<std::string> args = {"/usr/bin/python3", std::string(H2_TEST_DIR) + "/scripted_h2_server.py",
                                     "{port}", dir + "/srv.crt", dir + "/srv.key"};
    if (!record.empty() || window != 0) args.push_back(record);
    if (window != 0) args.push_back(std::to_string(window));
    return server.Start(args);
  }
  // h2o over TLS serving www/, one thread.
  bool StartH2o(testsupport::PeerProcess& server) const {
    if (!ok) return false;
    const int port = testsupport::FreePort();
    std::ofstream(dir + "/h2o.conf") << "user: root\npid-file: " << dir << "/h2o.pid\nerror-log: " << dir
                                     << "/h2o.log\nnum-threads: 1\nlisten: {host: 127.0.0.1, port: " << port
                                     << ", ssl: {certificate-file: " << dir << "/srv.crt, key-file: " << dir
                                     << "/srv.key, ocsp-update-interval: 0}}\n"
                                     << "hosts: {default: {paths: {/: {file.dir: " << dir << "/www}}}}\n";
    return server.Start({"h2o", "-c", dir + "/h2o.conf"}, port);
  }
  bool ok = false;
  std::string dir;
  std::string body;
};

}  // namespace

TEST(Http2Request, NghttpdGetHeadAndPostOnOneKeptConnection) {
  Site site;
  testsupport::PeerProcess server;
  REQUIRE_OR_SKIP(site.StartNghttpd(server), "nghttpd (nghttp2-server) or openssl is not installed");
  H2Client client;
  client.SetHttpKeepAlive(1);
  const std::string base = "https://localhost:" + std::to_string(server.port());
  ASSERT_EQ(client.Run(kHttpGet, base + "/index.html"), 0) << client.GetLastErrorText();
  EXPECT_EQ(client.Body(), "hello over h2\n");
  EXPECT_EQ(client.GetStatusCode(), 200);
  EXPECT_STREQ(client.negotiatedHttpVersion_.CStr(), "2.0");
  const std::string sent(client.sentHeaders_.CStr(), static_cast<size_t>(client.sentHeaders_.Length()));
  EXPECT_EQ(sent.rfind(":method: GET\r\n:scheme: https\r\n:path: /index.html\r\n:authority: localhost:" +
                           std::to_string(server.port()) + "\r\n",
                       0),
            0u)
      << sent;
  EXPECT_EQ(sent.find("Host:"), std::string::npos);
  EXPECT_EQ(client.Http2().GetNextStreamId(), 3);
  ASSERT_EQ(client.Run(kHttpHead, base + "/index.html"), 0) << client.GetLastErrorText();
  EXPECT_EQ(client.Body(), "");
  ASSERT_EQ(client.PostData().Set(site.body.data(), static_cast<int>(site.body.size())), 0);
  ASSERT_EQ(client.Run(kHttpPost, base + "/echo"), 0) << client.GetLastErrorText() << " " << client.Http2().GetLastErrorText();
  EXPECT_TRUE(client.Body() == site.body) << client.Body().size();
  // Three streams on the one connection: 1, 3 and 5.
  EXPECT_EQ(client.Http2().GetNextStreamId(), 7);
}

TEST(Http2Request, FallbackToHttp11AndTheRefusals) {
  Site site;
  REQUIRE_OR_SKIP(site.ok, "openssl is not installed");
  const std::string cwd = fs::current_path().string();
  ASSERT_EQ(chdir((site.dir + "/www").c_str()), 0);  // -WWW serves the working folder
  testsupport::PeerProcess server;
  const bool started = server.Start({"openssl", "s_server", "-accept", "127.0.0.1:{port}", "-cert",
                                     site.dir + "/srv.crt", "-key", site.dir + "/srv.key", "-WWW", "-quiet"});
  ASSERT_EQ(chdir(cwd.c_str()), 0);
  REQUIRE_OR_SKIP(started, "openssl s_server does not start");
  const std::string url = "https://localhost:" + std::to_string(server.port()) + "/page.txt";
  {
    H2Client client;
    ASSERT_EQ(client.Run(kHttpGet, url), 0) << client.GetLastErrorText();
    EXPECT_EQ(client.Body(), "plain page\n");
    EXPECT_STREQ(client.negotiatedHttpVersion_.CStr(), "1.1");
    const std::vector<std::string>& status = client.log.sslStatus;
    EXPECT_NE(std::find(status.begin(), status.end(),
                        "Server does not support ALPN protocol h2. Falling back to HTTP/1.1"),
              status.end());
  }
  {
    H2Client client;
    client.settings_.allowHttpFallback = 0;
    EXPECT_EQ(client.Run(kHttpGet, url), 161);
    EXPECT_STREQ(client.GetLastErrorText(), "Server does not support HTTP/2 and AllowHTTPFallback is False.");
  }
  {
    testsupport::PeerProcess plain;
    ASSERT_TRUE(plain.Start({"/usr/bin/python3", "-m", "http.server", "{port}", "--bind", "127.0.0.1", "--directory",
                             site.dir + "/www"}));
    H2Client client;
    EXPECT_EQ(client.Run(kHttpGet, "http://127.0.0.1:" + std::to_string(plain.port()) + "/page.txt"), 161);
    EXPECT_STREQ(client.GetLastErrorText(), "Plaintext URLs are not supported over HTTP/2.");
  }
}

TEST(Http2Request, ScriptedServerInterimTrailersAndReset) {
  Site site;
  testsupport::PeerProcess server;
  REQUIRE_OR_SKIP(site.StartScriptedServer(server), "python3-h2 or openssl is not installed");
  const std::string base = "https://localhost:" + std::to_string(server.port());
  {
    // 103 then 200: the interim answer leaves no trace in the response.
    H2Client client;
    ASSERT_EQ(client.Run(kHttpGet, base + "/early"), 0) << client.GetLastErrorText();
    EXPECT_EQ(client.GetStatusCode(), 200);
    EXPECT_EQ(client.Body(), "final");
    EXPECT_STREQ(client.ResponseHeaders().Find("link"), "");
  }
  {
    // Trailers reach the Header event only.
    H2Client client;
    ASSERT_EQ(client.Run(kHttpGet, base + "/trailers"), 0) << client.GetLastErrorText();
    EXPECT_EQ(client.Body(), "body");
    const std::vector<std::string>& headers = client.log.headers;
    EXPECT_NE(std::find(headers.begin(), headers.end(), "x-checksum: abc"), headers.end());
    EXPECT_STREQ(client.ResponseHeaders().Find("x-checksum"), "");
  }
  {
    H2Client client;
    EXPECT_EQ(client.Run(kHttpGet, base + "/reset"), 162);
    EXPECT_STREQ(client.GetLastErrorText(),
                 "HTTP/2 Protocol Error: Stream reset. The stream was no longer needed. Error code 0x8 (CANCEL).");
  }
  {
    // The server ends the response and resets the stream during the upload.
    H2Client client;
    const std::string body(300000, 'q');
    ASSERT_EQ(client.PostData().Set(body.data(), static_cast<int>(body.size())), 0);
    ASSERT_EQ(client.Run(kHttpPost, base + "/early-end"), 0) << client.GetLastErrorText();
    EXPECT_EQ(client.Body(), "early");
  }
}

// The transport learns how much of a body announced by its content-length
// is still due (it may then wait for a share of it rather than each
// record); bytes that come slower than that are not held back, and the mark
// is gone with the response.
// Notes, in order, each wait step ('w'), each read of the server's bytes
// ('r') and each write to the socket ('s', or 'm' for one that may wait for
// the next).
class StepTracingClient : public H2Client {
 public:
  int DoEvents(int milliseconds, void* context) override {
    trace += 'w';
    return H2Client::DoEvents(milliseconds, context);
  }
  int SendRaw(const char* data, int length, int& sent) override {
    trace += moreToSend_ != 0 ? 'm' : 's';
    return H2Client::SendRaw(data, length, sent);
  }
  int TlsReceive(const char* data, int length) override {
    trace += 'r';
    return H2Client::TlsReceive(data, length);
  }
  std::string trace;
};

// A request on an open, established HTTP/2 connection is written at once:
// no wait step comes before its first write, and none sleeps once its
// response is in. Wait steps of 10 s make a needless sleep plain.
TEST(Http2Request, AKeptConnectionWritesTheRequestBeforeAnyWait) {
  Site site;
  testsupport::PeerProcess server;
  REQUIRE_OR_SKIP(site.StartNghttpd(server), "nghttpd (nghttp2-server) or openssl is not installed");
  StepTracingClient client;
  client.SetHttpKeepAlive(1);
  const char* answer = nullptr;
  ASSERT_EQ(client.ConfigText("SelectWaitMillis=10000", answer), 0);
  const std::string base = "https://localhost:" + std::to_string(server.port());
  ASSERT_EQ(client.Run(kHttpGet, base + "/index.html"), 0) << client.GetLastErrorText();
  const int socket = client.GetSocketHandle();
  struct Case {
    int action;
    const char* path;
    const char* body;
    const char* expected;
  };
  const Case cases[] = {
      {kHttpGet, "/index.html", "", "hello over h2\n"},
      {kHttpHead, "/index.html", "", ""},
      {kHttpPost, "/echo", "posted", "posted"},
      {kHttpGet, "/page.txt", "", "plain page\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    ASSERT_EQ(client.PostData().Set(c.body), 0);
    client.trace.clear();
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(client.Run(c.action, base + c.path), 0) << client.GetLastErrorText();
    const auto took = std::chrono::steady_clock::now() - start;
    ASSERT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(took).count(), 5000) << client.trace;
    EXPECT_EQ(client.Body(), c.expected);
    ASSERT_FALSE(client.trace.empty());
    EXPECT_EQ(client.trace[0], 's') << client.trace;
    EXPECT_EQ(client.GetSocketHandle(), socket);
  }
  EXPECT_EQ(client.Http2().GetNextStreamId(), 11);
}

// An upload on a new connection: its first wait for the send window reads
// first what came during the handshake and the request (the server's
// SETTINGS, and the update of the window just spent when the server is
// quick). A step that slept after that read would sleep while the server
// waits for our next frames, here for all of a 20 s wait step. The client
// pauses before each wait step, so the server is always quick enough.
namespace {

class SlowToWaitClient : public H2Client {
 public:
  int DoEvents(int milliseconds, void* context) override {
    usleep(20000);
    return H2Client::DoEvents(milliseconds, context);
  }
};

}  // namespace

TEST(Http2Request, AnUploadDoesNotSleepAfterTheReadThatOpensItsWindow) {
  Site site;
  testsupport::PeerProcess server;
  REQUIRE_OR_SKIP(site.StartNghttpd(server), "nghttpd (nghttp2-server) or openssl is not installed");
  const std::string url = "https://localhost:" + std::to_string(server.port()) + "/echo";
  const std::string body = site.body.substr(0, 200000);  // a few windows
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    SlowToWaitClient client;
    const char* answer = nullptr;
    ASSERT_EQ(client.ConfigText("SelectWaitMillis=20000", answer), 0);
    ASSERT_EQ(client.PostData().Set(body.data(), static_cast<int>(body.size())), 0);
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(client.Run(kHttpPost, url), 0) << client.GetLastErrorText();
    const auto took = std::chrono::steady_clock::now() - start;
    // Half a wait step: room enough for a loaded machine's handshake.
    ASSERT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(took).count(), 10000);
    EXPECT_TRUE(client.Body() == body) << client.Body().size();
  }
}

// Under Nagle's algorithm (TcpNoDelay False, the default) a frame written
// alone once a response is in holds the next request back until the
// server's delayed acknowledgement, some 40 ms. On one kept connection to
// each server: after the read that completes a response only what may wait
// for the next write is written (h2o's SETTINGS come with the first
// response, and their acknowledgement cannot wait for the next request),
// and each later exchange is one write, the request with whatever came due
// meanwhile (the connection's window update that the first response brings).
namespace {

// True once the socket holds no bytes it has yet to send, polled until then.
bool AllSentWithin(int socket, int milliseconds) {
  for (int waited = 0; waited <= milliseconds; waited += 5) {
    int unsent = -1;
    if (ioctl(socket, SIOCOUTQNSD, &unsent) != 0) return false;
    if (unsent == 0) return true;
    usleep(5000);
  }
  return false;
}

}  // namespace

TEST(Http2Request, NoFrameIsWrittenAloneBetweenKeptRequests) {
  Site site;
  std::ofstream(site.dir + "/www/one.bin", std::ios::binary) << site.body;
  testsupport::PeerProcess nghttpd;
  REQUIRE_OR_SKIP(site.StartNghttpd(nghttpd), "nghttpd (nghttp2-server) or openssl is not installed");
  testsupport::PeerProcess h2o;
  REQUIRE_OR_SKIP(site.StartH2o(h2o), "h2o is not installed");
  for (const int port : {nghttpd.port(), h2o.port()}) {
    SCOPED_TRACE(port == h2o.port() ? "h2o" : "nghttpd");
    StepTracingClient client;
    client.SetHttpKeepAlive(1);
    ASSERT_EQ(client.GetTcpNoDelay(), 0);
    const std::string base = "https://localhost:" + std::to_string(port);
    int socket = -1;
    for (int i = 0; i < 20; ++i) {
      SCOPED_TRACE(i);
      // Mostly small bodies, whose one DATA frame ends the stream; now and
      // then a large one, read in many pieces.
      const bool large = i % 5 == 3;
      client.trace.clear();
      ASSERT_EQ(client.Run(kHttpGet, base + (large ? "/one.bin" : "/index.html")), 0) << client.GetLastErrorText();
      EXPECT_TRUE(client.Body() == (large ? site.body : "hello over h2\n")) << client.Body().size();
      const std::string& trace = client.trace;
      ASSERT_NE(trace.rfind('r'), std::string::npos) << trace;
      EXPECT_EQ(trace.find('s', trace.rfind('r')), std::string::npos) << trace;
      if (i == 0) {
        socket = client.GetSocketHandle();
        // What may wait for the next write still leaves without one, within
        // the system's retransmission timeout (some 200 ms).
        EXPECT_TRUE(AllSentWithin(socket, 3000));
        continue;
      }
      EXPECT_EQ(client.GetSocketHandle(), socket);
      EXPECT_EQ(std::count(trace.begin(), trace.end(), 's'), 1) << trace;
    }
  }
}

namespace {

// Where in a trace of StepTracingClient a wait step begins while the last
// write was left to wait for the next one ('m'), or npos. The server may be
// waiting for those bytes, and nothing of ours would follow them.
size_t HeldAtAWait(const std::string& trace) {
  bool held = false;
  for (size_t i = 0; i < trace.size(); ++i) {
    if (trace[i] == 'm' || trace[i] == 's') held = trace[i] == 'm';
    if (trace[i] == 'w' && held) return i;
  }
  return std::string::npos;
}

}  // namespace

// No write is left held (MSG_MORE) when the client enters a wait for the
// server: a SETTINGS acknowledgement the server waits on before answering
// (its first SETTINGS, or new ones per request), a ping's answer, an
// upload's last frames of each window. Under Nagle's algorithm (the
// default) a write left so stays in the system until its retransmission
// timer, some 200 ms.
TEST(Http2Request, NoWriteIsHeldWhenTheClientWaits) {
  Site site;
  testsupport::PeerProcess scripted;
  REQUIRE_OR_SKIP(site.StartScriptedServer(scripted), "python3-h2 or openssl is not installed");
  testsupport::PeerProcess nghttpd;
  REQUIRE_OR_SKIP(site.StartNghttpd(nghttpd), "nghttpd (nghttp2-server) or openssl is not installed");
  testsupport::PeerProcess h2o;
  REQUIRE_OR_SKIP(site.StartH2o(h2o), "h2o is not installed");
  std::ofstream(site.dir + "/www/one.bin", std::ios::binary) << site.body;
  struct Case {
    int port;
    const char* path;
    bool post;  // the site's 1 MB body
    const char* expected;  // the body, or empty for the site's
  };
  const Case cases[] = {
      // The first request waits on the first SETTINGS acknowledgement too.
      {scripted.port(), "/settle", false, "settled"},
      {scripted.port(), "/settle", false, "settled"},
      {scripted.port(), "/ping", false, "ping acked"},
      {scripted.port(), "/settle", false, "settled"},
      {nghttpd.port(), "/index.html", false, "hello over h2\n"},
      {nghttpd.port(), "/echo", true, ""},
      {nghttpd.port(), "/index.html", false, "hello over h2\n"},
      {h2o.port(), "/index.html", false, "hello over h2\n"},
      {h2o.port(), "/one.bin", false, ""},
      {h2o.port(), "/index.html", false, "hello over h2\n"},
  };
  StepTracingClient client;
  client.SetHttpKeepAlive(1);
  ASSERT_EQ(client.GetTcpNoDelay(), 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.port) + c.path);
    const std::string url = "https://localhost:" + std::to_string(c.port) + c.path;
    ASSERT_EQ(client.PostData().Set(c.post ? site.body.c_str() : "", c.post ? static_cast<int>(site.body.size()) : 0),
              0);
    client.trace.clear();
    ASSERT_EQ(client.Run(c.post ? kHttpPost : kHttpGet, url), 0) << client.GetLastErrorText();
    EXPECT_TRUE(client.Body() == (*c.expected != '\0' ? std::string(c.expected) : site.body)) << client.Body().size();
    EXPECT_EQ(HeldAtAWait(client.trace), std::string::npos) << client.trace;
  }
}

namespace {

// The connection whose sleeping polls are watched (none: nullptr), and the
// bytes its socket had yet to send at each poll that waits only for the
// peer's bytes (one that waits for room to write expects them).
struct PollWatch {
  const TcpConnection* connection = nullptr;
  std::vector<int> unsent;
};
PollWatch pollWatch;

}  // namespace

// Every poll of the test program, the library's included, passes here: the
// socket is seen as it is when the client goes to sleep on it.
extern "C" int poll(pollfd* entries, nfds_t count, int timeout) {
  using Poll = int (*)(pollfd*, nfds_t, int);
  static const Poll next = reinterpret_cast<Poll>(dlsym(RTLD_NEXT, "poll"));
  const TcpConnection* watched = pollWatch.connection;
  for (nfds_t i = 0; watched != nullptr && timeout != 0 && i < count; ++i) {
    if (entries[i].fd != watched->GetSocketHandle() || (entries[i].events & POLLOUT) != 0) continue;
    int unsent = -1;
    static_cast<void>(ioctl(entries[i].fd, SIOCOUTQNSD, &unsent));
    pollWatch.unsent.push_back(unsent);
  }
  return next(entries, count, timeout);
}

// Under Nagle's algorithm (TcpNoDelay False, the default) a short write made
// while an earlier one is unacknowledged stays in the system until the
// server's (delayed) acknowledgement: the SETTINGS acknowledgement of a
// server that answers only once its SETTINGS are acknowledged, written
// while our request is in flight, or a request written while our last
// acknowledgement is. None may stay so while the client sleeps waiting for
// the server, on a fresh TLS 1.2 connection (the server's SETTINGS come
// after our request) or a kept one.
TEST(Http2Request, NothingIsLeftUnsentWhenTheClientSleeps) {
  Site site;
  testsupport::PeerProcess scripted;
  REQUIRE_OR_SKIP(site.StartScriptedServer(scripted), "python3-h2 or openssl is not installed");
  testsupport::PeerProcess nghttpd;
  REQUIRE_OR_SKIP(site.StartNghttpd(nghttpd), "nghttpd (nghttp2-server) or openssl is not installed");
  struct Case {
    int port;
    const char* path;
    const char* expected;
  };
  // Whether the server's acknowledgement comes first is a race: a few
  // connections give it a few chances to lose.
  const Case cases[] = {
      {scripted.port(), "/settle", "settled"},
      {scripted.port(), "/settle", "settled"},
      {scripted.port(), "/ping", "ping acked"},
      {scripted.port(), "/settle", "settled"},
      {nghttpd.port(), "/index.html", "hello over h2\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    H2Client client;
    client.SetHttpKeepAlive(1);
    ASSERT_EQ(client.GetTcpNoDelay(), 0);
    ASSERT_EQ(client.SetSslEnabledProtocols(0x0C00), 0);
    const std::string url = "https://localhost:" + std::to_string(c.port) + c.path;
    // A response already in may need no sleep; the handshake does.
    int sleeps = 0;
    for (int i = 0; i < 3; ++i) {
      SCOPED_TRACE(i);
      pollWatch = PollWatch{&client, {}};
      const int status = client.Run(kHttpGet, url);
      const std::vector<int> unsent = pollWatch.unsent;
      pollWatch = PollWatch{};
      ASSERT_EQ(status, 0) << client.GetLastErrorText();
      EXPECT_EQ(client.Body(), c.expected);
      sleeps += static_cast<int>(unsent.size());
      std::string seen;
      for (int bytes : unsent) seen += std::to_string(bytes) + " ";
      EXPECT_EQ(std::count(unsent.begin(), unsent.end(), 0), static_cast<long>(unsent.size())) << seen;
    }
    EXPECT_GT(sleeps, 0);
  }
}

namespace {

// Data segments the socket has sent, not counting retransmissions: on a
// loaded machine an acknowledgement can come late enough for the system to
// send a segment again (a tail loss probe), which says nothing of our writes.
int DataSegmentsOut(int socket) {
  tcp_info info{};
  socklen_t size = sizeof info;
  if (getsockopt(socket, IPPROTO_TCP, TCP_INFO, &info, &size) != 0) return -1;
  return static_cast<int>(info.tcpi_data_segs_out - info.tcpi_total_retrans);
}

// Notes also the data segments sent by the time the response's body came
// (our close_notify may follow it).
class SegmentCountingClient : public StepTracingClient {
 public:
  SegmentCountingClient() {
    log.onReceived = [this] {
      if (segments < 0) segments = DataSegmentsOut(GetSocketHandle());
    };
  }
  int segments = -1;
};

}  // namespace

// The flight that ends a handshake on our side (the Finished of a resumed
// TLS 1.2 handshake or of a TLS 1.3 one) leaves in the request's segment:
// in a short segment of its own, it would hold the request under Nagle's
// algorithm until the server's delayed acknowledgement. A full TLS 1.2
// handshake waits for the server's Finished after ours, so there the
// request goes in a segment of its own.
TEST(Http2Request, TheFlightThatEndsTheHandshakeLeavesWithTheRequest) {
  Site site;
  testsupport::PeerProcess h2o;
  REQUIRE_OR_SKIP(site.StartH2o(h2o), "h2o is not installed");
  const std::string url = "https://localhost:" + std::to_string(h2o.port()) + "/index.html";
  struct Case {
    const char* name;
    int protocols;
    const char* version;
    bool resumed;
    int segments;  // ClientHello, (our flight,) Finished and request; -1: not counted
    bool noDelay = false;
  };
  const Case cases[] = {
      {"TLS 1.2 full, HTTP/1.1", 0x0C00, "1.1", false, 3},
      {"TLS 1.2 resumed, HTTP/1.1", 0x0C00, "1.1", true, 2},
      {"TLS 1.3, HTTP/1.1", 0x3000, "1.1", false, 2},
      // The server's SETTINGS come after our Finished, their acknowledgement
      // in a segment of its own.
      {"TLS 1.2 full, HTTP/2", 0x0C00, "2.0", false, -1},
      {"TLS 1.2 resumed, HTTP/2", 0x0C00, "2.0", true, -1},
      // Without Nagle's algorithm nothing waits for a later write.
      {"TLS 1.3, HTTP/1.1, TcpNoDelay", 0x3000, "1.1", false, 3, true},
  };
  std::unique_ptr<SegmentCountingClient> fresh;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A resumed case follows the full handshake that made its session.
    if (!c.resumed) fresh = std::make_unique<SegmentCountingClient>();
    SegmentCountingClient& client = *fresh;
    client.SetHttpKeepAlive(0);
    // The checks trust the self-signed certificate: a session the host alone
    // let through would not be resumed.
    ASSERT_EQ(client.SetSslSecurityFlags(16), 0);
    const char* answer = nullptr;
    ASSERT_EQ(client.ConfigText(c.noDelay ? "TcpNoDelay=True" : "TcpNoDelay=False", answer), 0);
    ASSERT_EQ(client.SetSslEnabledProtocols(c.protocols), 0);
    ASSERT_EQ(client.settings_.httpVersion.Set(c.version), 0);
    client.trace.clear();
    client.segments = -1;
    client.log.sslStatus.clear();
    ASSERT_EQ(client.Run(kHttpGet, url), 0) << client.GetLastErrorText();
    EXPECT_EQ(client.Body(), "hello over h2\n");
    EXPECT_STREQ(client.negotiatedHttpVersion_.CStr(), c.version);
    const std::vector<std::string>& status = client.log.sslStatus;
    EXPECT_EQ(std::find(status.begin(), status.end(), "Resuming previous SSL session.") != status.end(), c.resumed);
    // ClientHello, then for a full TLS 1.2 handshake our flight, then the
    // Finished held for the request that follows it.
    const std::string& trace = client.trace;
    const size_t held = trace.find('m');
    const bool fullTls12 = c.protocols == 0x0C00 && !c.resumed;
    if (fullTls12 || c.noDelay) {
      EXPECT_EQ(held, std::string::npos) << trace;
    } else {
      ASSERT_NE(held, std::string::npos) << trace;
      EXPECT_EQ(trace.substr(held, 2), "ms") << trace;
      EXPECT_EQ(std::count(trace.begin(), trace.begin() + static_cast<long>(held), 's'), 1) << trace;
    }
    if (c.segments >= 0) {
      EXPECT_EQ(client.segments, c.segments) << trace;
    }
  }
}

TEST(Http2Request, TheBodyDueIsKnownAndNothingIsHeldBack) {
  Site site;
  testsupport::PeerProcess server;
  REQUIRE_OR_SKIP(site.StartScriptedServer(server), "python3-h2 or openssl is not installed");
  H2Client client;
  client.SetHttpKeepAlive(1);
  using Clock = std::chrono::steady_clock;
  std::vector<int64_t> due;
  Clock::time_point secondPart{};
  client.log.onReceived = [&] {
    due.push_back(client.incomingDue_);
    if (client.log.received >= 105000 && secondPart == Clock::time_point{}) secondPart = Clock::now();
  };
  ASSERT_EQ(client.Run(kHttpGet, "https://localhost:" + std::to_string(server.port()) + "/stall"), 0)
      << client.GetLastErrorText();
  const Clock::time_point end = Clock::now();
  std::string expected(400000, '\0');
  for (size_t i = 0; i < expected.size(); ++i) expected[i] = static_cast<char>(i % 251);
  EXPECT_TRUE(client.Body() == expected) << client.Body().size();
  // Never more than the content-length promises; most of it early on.
  ASSERT_FALSE(due.empty());
  EXPECT_LE(*std::max_element(due.begin(), due.end()), 400000);
  EXPECT_GT(*std::max_element(due.begin(), due.end()), 250000);
  EXPECT_EQ(client.incomingDue_, 0);
  // The 5000 bytes sent after the first pause, too few to meet a mark, were
  // taken before the server's second pause of 1.5 s ended (held back, they
  // would come with the rest, moments before the end); a third of the pause
  // is left for a busy machine.
  ASSERT_NE(secondPart, Clock::time_point{});
  EXPECT_GT(std::chrono::duration_cast<std::chrono::milliseconds>(end - secondPart).count(), 500);
  ASSERT_NE(client.GetSocketHandle(), -1);
  EXPECT_EQ(testsupport::ReceiveLowWater(client.GetSocketHandle()), 1);
}

TEST(Http2Request, NginxPutOverHttp2AndFallbackWithoutIt) {
  Site site;
  REQUIRE_OR_SKIP(site.ok && !testsupport::FindProgram("nginx").empty(), "nginx or openssl is not installed");
  const std::string d = site.dir;
  fs::create_directories(d + "/www/up");
  const int h2Port = testsupport::FreePort();
  const int plainPort = testsupport::FreePort();
  {
    std::ofstream conf(d + "/nginx.conf");
    conf << "daemon off; master_process off; worker_processes 1;\n"
         << "pid " << d << "/nginx.pid; error_log " << d << "/error.log;\n"
         << "events { worker_connections 64; }\nhttp {\n"
         << "  log_format p '$server_port $request';\n  access_log " << d << "/access.log p;\n";
    for (const char* t : {"client_body", "proxy", "fastcgi", "uwsgi", "scgi"}) {
      conf << "  " << t << "_temp_path " << d << "/" << t << ";\n";
    }
    for (int port : {h2Port, plainPort}) {
      conf << "  server {\n    listen 127.0.0.1:" << port << " ssl" << (port == h2Port ? " http2" : "") << ";\n"
           // A stream with a body that comes before our acknowledgement of
           // nginx's SETTINGS is then refused.
           << "    http2_body_preread_size 0;\n"
           << "    ssl_certificate " << d << "/srv.crt; ssl_certificate_key " << d << "/srv.key;\n"
           << "    root " << d << "/www;\n"
           << "    location /up/ { dav_methods PUT DELETE; create_full_put_path on; client_max_body_size 0; }\n"
           << "  }\n";
    }
    conf << "}\n";
  }
  testsupport::PeerProcess nginx;
  ASSERT_TRUE(nginx.Start({"nginx", "-p", d, "-c", d + "/nginx.conf"}, h2Port, d + "/nginx.out"));
  for (int i = 0; i < 200 && !testsupport::IsListening(plainPort); ++i) usleep(10000);
  // Twice the stream's first window, in DATA frames of the largest size:
  // what the race below needs of a body, at an eighth of the site's.
  const std::string body = site.body.substr(0, 1 << 17);
  std::ofstream(d + "/attach.bin", std::ios::binary) << body;
  // Each the first request of a new connection: never refused for racing
  // nginx's SETTINGS (curl's are, every time). Half offer TLS 1.3, whose
  // handshake ends with the client's flight: nginx's SETTINGS come later.
  for (int i = 0; i < 50; ++i) {
    SCOPED_TRACE(i);
    const std::string name = "/up/stored" + std::to_string(i) + ".bin";
    {
      H2Client client;
      if (i % 2 != 0) {
        const char* answer = nullptr;
        ASSERT_EQ(client.ConfigText("SSLEnabledProtocols=0x3FC0", answer), 0);
      }
      ASSERT_EQ(client.settings_.attachedFile.Set((d + "/attach.bin").c_str()), 0);
      ASSERT_EQ(client.Run(kHttpPut, "https://localhost:" + std::to_string(h2Port) + name), 0)
          << client.GetLastErrorText();
      EXPECT_STREQ(client.negotiatedHttpVersion_.CStr(), "2.0");
      EXPECT_EQ(client.GetStatusCode(), 201);
    }
    std::ifstream stored(d + "/www" + name, std::ios::binary);
    const std::string copy((std::istreambuf_iterator<char>(stored)), std::istreambuf_iterator<char>());
    ASSERT_TRUE(copy == body) << copy.size();
    fs::remove(d + "/www" + name);
  }
  {
    H2Client client;
    ASSERT_EQ(client.Run(kHttpGet, "https://localhost:" + std::to_string(plainPort) + "/index.html"), 0)
        << client.GetLastErrorText();
    EXPECT_EQ(client.Body(), "hello over h2\n");
    EXPECT_STREQ(client.negotiatedHttpVersion_.CStr(), "1.1");
  }
  nginx.Stop();
  std::ifstream log(d + "/access.log");
  const std::string lines((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
  EXPECT_NE(lines.find(std::to_string(h2Port) + " PUT /up/stored49.bin HTTP/2.0"), std::string::npos) << lines;
  EXPECT_NE(lines.find(std::to_string(plainPort) + " GET /index.html HTTP/1.1"), std::string::npos) << lines;
}

TEST(Http2Request, TheServerSeesPrefaceSettingsWindowThenOneHeadersFrameAStream) {
  Site site;
  testsupport::PeerProcess server;
  const std::string record = site.dir + "/received.bin";
  REQUIRE_OR_SKIP(site.StartScriptedServer(server, record), "python3-h2 or openssl is not installed");
  H2Client client;
  client.SetHttpKeepAlive(1);
  const std::string url = "https://localhost:" + std::to_string(server.port()) + "/plain";
  for (int i = 0; i < 2; ++i) {
    ASSERT_EQ(client.Run(kHttpGet, url), 0) << client.GetLastErrorText();
    EXPECT_EQ(client.Body(), "plain");
  }
  std::ifstream in(record, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_GT(bytes.size(), 64u);
  EXPECT_EQ(testsupport::Hex(bytes.substr(0, 64)),
            testsupport::Hex("PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n") + "000012040000000000000300000064" "00040000ffff" +
                "000600040000" "000004080000000000" "0000ffff");
  bool ok = false;
  const std::string out = testsupport::RunCommand(
      "/usr/bin/python3 '" + std::string(H2_TEST_DIR) + "/engine_oracle.py' describe", testsupport::Hex(bytes), ok);
  std::vector<std::string> headers;
  for (const std::string& line : testsupport::Lines(out)) {
    if (line.rfind("1 ", 0) == 0) headers.push_back(line.substr(0, line.find(':') == std::string::npos ? line.size()
                                                                                                          : 6));
  }
  // One HEADERS frame (END_STREAM, END_HEADERS) on stream 1, then on 3.
  EXPECT_EQ(headers, (std::vector<std::string>{"1 5 1 ", "1 5 3 "})) << out;
  EXPECT_EQ(bytes.find("PRI * HTTP/2.0", 1), std::string::npos);
  // All of it up to the first stream's WINDOW_UPDATE came in one record: as
  // small separate sends, the later ones would wait for the server's delayed
  // acknowledgement of the first.
  const size_t headersLength = static_cast<unsigned char>(bytes[64]) << 16 |
                               static_cast<unsigned char>(bytes[65]) << 8 | static_cast<unsigned char>(bytes[66]);
  std::ifstream reads(record + ".reads");
  size_t firstRead = 0;
  reads >> firstRead;
  EXPECT_GE(firstRead, 64 + 9 + headersLength + 13);
}

namespace {

// The host's own wait steps until the asynchronous response is done.
bool PumpUntilDone(H2Client& client) {
  for (int i = 0; i < 3000 && client.GetResponseDone() == 0; ++i) static_cast<void>(client.DoEvents(10));
  return client.GetResponseDone() != 0;
}

// The Error events but the one for the test's own certificate, which the
// SSLServerAuthentication handler accepts.
std::vector<std::string> Failures(const H2Client& client) {
  std::vector<std::string> out;
  for (const std::string& e : client.log.errors) {
    if (e.rfind("280 ", 0) != 0) out.push_back(e);
  }
  return out;
}

}  // namespace

TEST(Http2Request, AsynchronousRequestsCompleteInTheHostsEventLoop) {
  Site site;
  testsupport::PeerProcess nghttpd;
  REQUIRE_OR_SKIP(site.StartNghttpd(nghttpd), "nghttpd (nghttp2-server) or openssl is not installed");
  std::ofstream(site.dir + "/www/one.bin", std::ios::binary) << site.body;
  testsupport::PeerProcess h2o;
  REQUIRE_OR_SKIP(site.StartH2o(h2o), "h2o is not installed");
  const int h2oPort = h2o.port();
  const std::string nghttpdBase = "https://localhost:" + std::to_string(nghttpd.port());
  struct Case {
    std::string url;
    std::string post;  // a POST body, else GET
    std::string body;  // the expected response body
  };
  const std::vector<Case> cases = {
      {nghttpdBase + "/index.html", "", "hello over h2\n"},
      // The upload runs from the connected hook and waits on the server's windows.
      {nghttpdBase + "/echo", site.body, site.body},
      {"https://localhost:" + std::to_string(h2oPort) + "/one.bin", "", site.body},
  };
  for (const Case& c : cases) {
    H2Client client;
    static_cast<void>(client.SetTimeout(static_cast<unsigned>(-1), 1));
    ASSERT_EQ(client.PostData().Set(c.post.data(), static_cast<int>(c.post.size())), 0);
    // Two requests: the second on a new connection, as the first closes it.
    for (int round = 0; round < 2; ++round) {
      ASSERT_EQ(client.Run(c.post.empty() ? kHttpGet : kHttpPost, c.url), 0) << c.url << client.GetLastErrorText();
      EXPECT_EQ(client.GetResponseDone(), 0) << c.url;  // returned before the connection was up
      ASSERT_TRUE(PumpUntilDone(client)) << c.url;
      EXPECT_EQ(client.GetStatusCode(), 200) << c.url;
      EXPECT_STREQ(client.negotiatedHttpVersion_.CStr(), "2.0") << c.url;
      EXPECT_TRUE(client.Body() == c.body) << c.url << " " << client.Body().size();
      EXPECT_EQ(Failures(client), std::vector<std::string>{}) << c.url;
      EXPECT_EQ(client.log.ends, round + 1) << c.url;
      EXPECT_LT(client.GetTimeout(), 0);
    }
  }
}

TEST(Http2Request, AnAsynchronousStreamResetReachesTheErrorEvent) {
  Site site;
  testsupport::PeerProcess server;
  REQUIRE_OR_SKIP(site.StartScriptedServer(server), "python3-h2 or openssl is not installed");
  H2Client client;
  static_cast<void>(client.SetTimeout(static_cast<unsigned>(-1), 1));
  ASSERT_EQ(client.Run(kHttpGet, "https://localhost:" + std::to_string(server.port()) + "/reset"), 0);
  ASSERT_TRUE(PumpUntilDone(client));
  EXPECT_EQ(Failures(client), (std::vector<std::string>{"162 HTTP/2 Protocol Error: Stream reset. The stream was no "
                                                         "longer needed. Error code 0x8 (CANCEL)."}));
}

// One object limited to other TLS versions or suites between requests makes
// the next connection as a fresh object would, whichever version came first,
// over either HTTP version, with the connection kept or not; settings left
// as they were keep a kept connection.
TEST(Http2Request, TheTlsSettingsChangeBetweenRequests) {
  Site site;
  testsupport::PeerProcess h2o;
  REQUIRE_OR_SKIP(site.StartH2o(h2o), "h2o is not installed");
  const std::string url = "https://localhost:" + std::to_string(h2o.port()) + "/index.html";
  struct Step {
    int protocols;
    const char* suites;
    const char* summary;  // what the handshake must end with
    bool resumes = false;  // the session of the first step
  };
  const Step tls13 = {0x3000, "", "Protocol: TLS1.3 "};
  const Step tls12 = {0x0C00, "", "Protocol: TLS1.2 "};
  // TLS 1.3 chosen from both: the hello offers the TLS 1.2 session.
  const Step tls12or13 = {0x3C00, "", "Protocol: TLS1.3 "};
  // It stays for TLS 1.2 to resume.
  const Step tls12again = {0x0C00, "", "Protocol: TLS1.2 ", true};
  const Step aes128 = {0x0C00, "TLS_ECDHE_ECDSA_WITH_AES_128_GCM_SHA256",
                       "Protocol: TLS1.2 Cipher: AES-GCM Cipher strength: 128 "};
  const Step aes256 = {0x0C00, "TLS_ECDHE_ECDSA_WITH_AES_256_GCM_SHA384",
                       "Protocol: TLS1.2 Cipher: AES-GCM Cipher strength: 256 "};
  const std::vector<std::vector<Step>> orders = {
      {tls13, tls12}, {tls12, tls13}, {tls13, tls12, tls13}, {tls12, tls12or13, tls12again}, {aes128, aes256, aes256}};
  for (const char* http : {"2.0", "1.1"}) {
    for (const int keepAlive : {1, 0}) {
      for (const std::vector<Step>& order : orders) {
        H2Client client;
        client.SetHttpKeepAlive(keepAlive);
        ASSERT_EQ(client.settings_.httpVersion.Set(http), 0);
        // The checks trust the self-signed certificate: a session the host
        // alone let through would not be resumed.
        ASSERT_EQ(client.SetSslSecurityFlags(16), 0);
        for (size_t i = 0; i < order.size(); ++i) {
          const Step& step = order[i];
          SCOPED_TRACE(std::string("HTTP/") + http + (keepAlive != 0 ? " kept" : " closed") + " step " +
                       std::to_string(i) + " " + step.summary);
          ASSERT_EQ(client.SetSslEnabledProtocols(step.protocols), 0);
          const char* answer = nullptr;
          ASSERT_EQ(client.ConfigText((std::string("SSLEnabledCipherSuites=") + step.suites).c_str(), answer), 0);
          client.log.sslStatus.clear();
          ASSERT_EQ(client.Run(kHttpGet, url), 0) << client.GetLastErrorText();
          EXPECT_EQ(client.Body(), "hello over h2\n");
          EXPECT_STREQ(client.negotiatedHttpVersion_.CStr(), http);
          std::string negotiated;
          for (const std::string& s : client.log.sslStatus) {
            if (s.rfind("Negotiated SSL parameters: ", 0) == 0) negotiated += s + "\n";
          }
          const bool handshake = keepAlive == 0 || i == 0 || step.protocols != order[i - 1].protocols ||
                                 std::string(step.suites) != order[i - 1].suites;
          if (handshake) {
            EXPECT_EQ(negotiated.rfind(std::string("Negotiated SSL parameters: ") + step.summary, 0), 0u) << negotiated;
            const std::vector<std::string>& status = client.log.sslStatus;
            const auto resumed = std::find(status.begin(), status.end(), "Resuming previous SSL session.");
            EXPECT_TRUE(resumed != status.end() || !step.resumes);
          } else {
            EXPECT_EQ(negotiated, "");
          }
        }
      }
    }
  }
}

namespace {

// The "Negotiated SSL parameters" lines of the handshakes since the log was
// last cleared: one per new connection.
int Handshakes(const H2Client& client) {
  const std::vector<std::string>& status = client.log.sslStatus;
  return static_cast<int>(std::count_if(status.begin(), status.end(), [](const std::string& s) {
    return s.rfind("Negotiated SSL parameters: ", 0) == 0;
  }));
}

}  // namespace

// A kept connection whose self-signed certificate only the security flags
// let through is not reused once they no longer do, nor is its TLS 1.2
// session resumed: the request fails verification. The way back,
// stricter first and laxer second, takes a new connection that succeeds.
TEST(Http2Request, AKeptConnectionIsVerifiedAgainUnderOtherSecurityFlags) {
  Site site;
  testsupport::PeerProcess h2o;
  REQUIRE_OR_SKIP(site.StartH2o(h2o), "h2o is not installed");
  const std::string url = "https://localhost:" + std::to_string(h2o.port()) + "/index.html";
  constexpr long kTrustSelfSigned = 0x10;
  for (const char* http : {"2.0", "1.1"}) {
    for (const int protocols : {0xFC0, 0x3C00}) {  // TLS 1.2 by default, or TLS 1.3
      H2Client client;
      client.log.acceptAll = false;
      client.SetHttpKeepAlive(1);
      ASSERT_EQ(client.settings_.httpVersion.Set(http), 0);
      ASSERT_EQ(client.SetSslEnabledProtocols(protocols), 0);
      const long steps[] = {kTrustSelfSigned, 0, kTrustSelfSigned, kTrustSelfSigned, 0};
      for (size_t i = 0; i < std::size(steps); ++i) {
        const long flags = steps[i];
        SCOPED_TRACE(std::string("HTTP/") + http + " protocols " + std::to_string(protocols) + " step " +
                     std::to_string(i));
        ASSERT_EQ(client.SetSslSecurityFlags(flags), 0);
        client.log.sslStatus.clear();
        const int status = client.Run(kHttpGet, url);
        if (flags == 0) {
          EXPECT_EQ(status, 280) << client.GetLastErrorText();
          EXPECT_STREQ(client.GetLastErrorText(), "Server certificate validation failed. Connection aborted.");
          EXPECT_EQ(client.Body(), "");
        } else {
          ASSERT_EQ(status, 0) << client.GetLastErrorText();
          EXPECT_EQ(client.Body(), "hello over h2\n");
          // The second of two alike reuses the connection.
          EXPECT_EQ(Handshakes(client), i > 0 && steps[i - 1] == flags ? 0 : 1);
        }
      }
    }
  }
}

// Between two requests on a kept connection, a setting that changes what the
// handshake verifies or offers takes a new connection; one set to the value
// it had, or one the handshake does not depend on, keeps the connection.
TEST(Http2Request, TheSettingsAKeptConnectionDependsOn) {
  Site site;
  testsupport::PeerProcess h2o;
  REQUIRE_OR_SKIP(site.StartH2o(h2o), "h2o is not installed");
  const std::string url = "https://localhost:" + std::to_string(h2o.port()) + "/index.html";
  struct Row {
    const char* setting;
    bool newConnection;
  };
  const Row rows[] = {
      {"SSLSecurityFlags=16", true},
      {"SSLSecurityFlags=2147483648", true},  // no host name check
      {"SSLSecurityFlags=0", false},
      {"TLS13KeyShareGroups=ecdhe_secp384r1", true},
      {"TLS13KeyShareGroups=ecdhe_secp256r1,ecdhe_secp384r1,ffdhe_2048,ffdhe_3072", false},
      {"TLS13SupportedGroups=ecdhe_secp256r1,ecdhe_secp384r1", true},
      {"TLS12SupportedGroups=ecdhe_secp256r1", true},
      {"TLS13SignatureAlgorithms=ecdsa_secp256r1_sha256,rsa_pss_sha256", true},
      {"TLS12SignatureAlgorithms=sha256-ecdsa,sha256-rsa", true},
      {"SSLEnableRenegotiation=False", false},
      {"LogSSLPackets=True", false},
  };
  for (const char* http : {"2.0", "1.1"}) {
    for (const Row& row : rows) {
      SCOPED_TRACE(std::string("HTTP/") + http + " " + row.setting);
      H2Client client;
      client.SetHttpKeepAlive(1);
      ASSERT_EQ(client.settings_.httpVersion.Set(http), 0);
      ASSERT_EQ(client.Run(kHttpGet, url), 0) << client.GetLastErrorText();
      const char* answer = nullptr;
      ASSERT_EQ(client.ConfigText(row.setting, answer), 0);
      client.log.sslStatus.clear();
      ASSERT_EQ(client.Run(kHttpGet, url), 0) << client.GetLastErrorText();
      EXPECT_EQ(client.Body(), "hello over h2\n");
      EXPECT_STREQ(client.negotiatedHttpVersion_.CStr(), http);
      EXPECT_EQ(Handshakes(client), row.newConnection ? 1 : 0);
    }
  }
}

// An upload larger than what one writable event sends, through windows wider
// than that: the body is cut where the event's budget ends, and only the
// last piece ends the stream. The server announces 1 MiB for the stream and
// the connection, so nothing but the budget cuts a 600 KB PUT; it answers
// with the length and SHA-256 of what the stream carried.
TEST(Http2Request, AnUploadPastOneWriteBudgetEndsTheStreamWithItsLastFrame) {
  Site site;
  const std::string body = site.body.substr(0, 600 * 1024);
  bool hashed = false;
  const std::string sha = testsupport::RunCommand("sha256sum", body, hashed).substr(0, 64);
  REQUIRE_OR_SKIP(hashed, "sha256sum is not installed");
  for (const bool asynchronous : {false, true}) {
    SCOPED_TRACE(asynchronous ? "asynchronous" : "blocking");
    testsupport::PeerProcess server;
    const std::string record = site.dir + (asynchronous ? "/wide-async.bin" : "/wide.bin");
    REQUIRE_OR_SKIP(site.StartScriptedServer(server, record, 1 << 20), "python3-h2 or openssl is not installed");
    H2Client client;
    if (asynchronous) static_cast<void>(client.SetTimeout(static_cast<unsigned>(-20), 1));
    ASSERT_EQ(client.PostData().Set(body.data(), static_cast<int>(body.size())), 0);
    const int result = client.Run(kHttpPut, "https://localhost:" + std::to_string(server.port()) + "/sum");
    EXPECT_EQ(result, 0) << client.GetLastErrorText();
    if (asynchronous && result == 0) {
      EXPECT_TRUE(PumpUntilDone(client));
    }
    EXPECT_EQ(client.GetStatusCode(), 200);
    EXPECT_EQ(client.Body(), std::to_string(body.size()) + " " + sha);
    EXPECT_EQ(Failures(client), std::vector<std::string>{});
    EXPECT_EQ(client.log.ends, 1);
    // The DATA frames of the stream as the server read them: their lengths
    // add up to the body, and END_STREAM is on the last alone.
    std::ifstream in(record, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    bool ok = false;
    const std::string out = testsupport::RunCommand(
        "/usr/bin/python3 '" + std::string(H2_TEST_DIR) + "/engine_oracle.py' describe", testsupport::Hex(bytes), ok);
    ASSERT_TRUE(ok) << out;
    size_t carried = 0;
    std::vector<size_t> ends;
    int frames = 0;
    for (const std::string& line : testsupport::Lines(out)) {
      const std::vector<std::string> words = testsupport::Words(line);
      if (words.size() != 4 || words[0] != "0" || words[2] != "1") continue;
      if (words[1] == "1") ends.push_back(carried + std::stoul(words[3]));
      carried += std::stoul(words[3]);
      ++frames;
    }
    EXPECT_EQ(carried, body.size());
    EXPECT_EQ(ends, std::vector<size_t>{body.size()}) << frames << " DATA frames";
  }
}

// The bounds a host sets hold alike in both modes: ConnectionTimeout on the
// connect of every leg, a Timeout that only progress restarts, MaxTransferRate
// on what a request sends, and an AttachedFile that could hold the call is
// refused at once. Each row runs on the tests' poll host blocking (a positive
// Timeout) and asynchronously (a negative one), against peers on 127.0.0.1.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "HttpOnLoop.h"
#include "PeerProcess.h"
#include "TestProcess.h"
#include "TestSupport.h"
#include "TestText.h"

using testsupport::HttpOnLoop;
using testsupport::Int;
using testsupport::LoopComponent;
using testsupport::PeerProcess;
using testsupport::PollHost;
using testsupport::StartH2Peer;

namespace {

struct BoundedRequest {
  int method = TORNELL_HTTP_METHOD_GET;
  std::string url;
  int timeout = 20;  // negated for the asynchronous run
  bool milliseconds = false;  // TimeoutInMilliseconds: for it and ConnectionTimeout
  const char* version = "1.1";
  std::vector<std::string> config;  // "Key=value" each
  std::string post;
  std::string attachedFile;
  int authScheme = -1;  // with user "user" and password "pw"
};

struct BoundedResult {
  int code = -1;
  std::string text;
  std::string body;
  double seconds = 0;
  double cpu = 0;  // this thread's processor time in the call and the loop
};

std::string Config(void* handle, const std::string& key) {
  std::string answer(256, '\0');
  char* argv[2] = {const_cast<char*>(key.c_str()), answer.data()};
  int lengths[2] = {0, 0};
  EXPECT_EQ(Tornell_HTTP_Do(handle, TORNELL_HTTP_METHOD_CONFIG, 2, reinterpret_cast<void**>(argv), lengths), 0) << key;
  return answer.c_str();
}

BoundedResult RunRequest(const BoundedRequest& request, bool asynchronous) {
  PollHost loop;
  HttpOnLoop http(loop, asynchronous ? -request.timeout : request.timeout);
  Tornell_HTTP_Set(http.handle, TORNELL_HTTP_PROP_FOLLOW_REDIRECTS, 0, Int(1), 0);
  Tornell_HTTP_Set(http.handle, TORNELL_HTTP_PROP_HTTP_VERSION, 0, request.version, 0);
  if (request.milliseconds) {
    Config(http.handle, "TimeoutInMilliseconds=True");
    Tornell_HTTP_Set(http.handle, TORNELL_HTTP_PROP_TIMEOUT, 0, Int(asynchronous ? -request.timeout : request.timeout), 0);
  }
  for (const std::string& key : request.config) Config(http.handle, key);
  if (!request.post.empty()) {
    Tornell_HTTP_Set(http.handle, TORNELL_HTTP_PROP_POST_DATA, 0, request.post.data(), static_cast<int>(request.post.size()));
  }
  if (!request.attachedFile.empty()) {
    Tornell_HTTP_Set(http.handle, TORNELL_HTTP_PROP_ATTACHED_FILE, 0, request.attachedFile.c_str(), 0);
  }
  if (request.authScheme >= 0) {
    Tornell_HTTP_Set(http.handle, TORNELL_HTTP_PROP_AUTH_SCHEME, 0, Int(request.authScheme), 0);
    Tornell_HTTP_Set(http.handle, TORNELL_HTTP_PROP_USER, 0, "user", 0);
    Tornell_HTTP_Set(http.handle, TORNELL_HTTP_PROP_PASSWORD, 0, "pw", 0);
  }
  http.onEvent = [](LoopComponent&, int id, void** argv) {
    // The test PKI's certificate, which no trusted root signs.
    if (id == TORNELL_HTTP_EVENT_SSL_SERVER_AUTHENTICATION) argv[4] = Int(1);
  };
  BoundedResult out;
  const auto cpu = testsupport::ThreadCpuTime();
  const auto started = std::chrono::steady_clock::now();
  out.code = http.Do(request.method, const_cast<char*>(request.url.c_str()));
  if (out.code != 0) out.text = Tornell_HTTP_GetLastError(http.handle);
  if (asynchronous && out.code == 0) {
    EXPECT_TRUE(loop.Run([&] { return http.Ends() > 0; }, 40000)) << request.url;
    const testsupport::LoopEvent& end = http.events.back();
    if (end.id == TORNELL_HTTP_EVENT_ERROR) {
      out.code = static_cast<int>(end.code);
      out.text = end.text;
    }
  }
  out.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  out.cpu = std::chrono::duration<double>(testsupport::ThreadCpuTime() - cpu).count();
  out.body = http.Kept();
  return out;
}

const char* BoundsModeName(bool asynchronous) { return asynchronous ? "asynchronous" : "blocking"; }

// A listener that takes at most one connection and answers its request with
// `answer`; from then on (at once, without an answer) its backlog is full and
// it takes no more: a connect to it hangs.
class FullListener {
 public:
  explicit FullListener(std::string answer) : answer_(std::move(answer)) {}
  ~FullListener() {
    if (server_.joinable()) server_.join();
    for (const int fd : fillers_) close(fd);
    if (listener_ != -1) close(listener_);
  }

  bool Start() {
    listener_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (listener_ == -1 || bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(listener_, 0) != 0 || getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
      return false;
    }
    address_ = address;
    if (answer_.empty()) {
      Fill();
    } else {
      server_ = std::thread([this] { Serve(); });
    }
    return true;
  }

  std::string Url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(ntohs(address_.sin_port)) + path;
  }

 private:
  void Fill() {
    for (int i = 0; i < 4; ++i) {
      fillers_.push_back(socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0));
      static_cast<void>(connect(fillers_.back(), reinterpret_cast<const sockaddr*>(&address_), sizeof address_));
    }
    // The first of them is in the queue once its handshake is done.
    pollfd entry{fillers_.front(), POLLOUT, 0};
    static_cast<void>(poll(&entry, 1, 2000));
  }

  void Serve() {
    pollfd entry{listener_, POLLIN, 0};
    if (poll(&entry, 1, 10000) != 1) return;
    const int connection = accept(listener_, nullptr, nullptr);
    if (connection == -1) return;
    std::string head;
    char piece[4096];
    for (int reads = 0; reads < 100 && head.find("\r\n\r\n") == std::string::npos; ++reads) {
      pollfd in{connection, POLLIN, 0};
      if (poll(&in, 1, 5000) != 1) break;
      const ssize_t n = recv(connection, piece, sizeof piece, 0);
      if (n <= 0) break;
      head.append(piece, static_cast<size_t>(n));
    }
    Fill();
    static_cast<void>(send(connection, answer_.data(), answer_.size(), MSG_NOSIGNAL));
    close(connection);
  }

  std::string answer_;
  int listener_ = -1;
  sockaddr_in address_{};
  std::vector<int> fillers_;
  std::thread server_;
};

}  // namespace

// ConnectionTimeout ends a connect that hangs, that of the request and that
// of each of its legs, in both modes alike: the call's own Timeout is far off.
TEST(HttpBounds, ConnectionTimeoutBoundsTheConnectOfEveryLeg) {
  struct Row {
    const char* name;
    const char* answer;  // of the first connection ("": it takes none)
    int authScheme;
  };
  const std::vector<Row> rows = {
      {"the request", "", -1},
      {"a redirect's target", "HTTP/1.1 302 Found\r\nLocation: /next\r\nContent-Length: 0\r\nConnection: close\r\n\r\n",
       -1},
      {"a login's retry",
       "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Digest realm=\"r\", nonce=\"n\", qop=\"auth\"\r\n"
       "Content-Length: 0\r\nConnection: close\r\n\r\n",
       1},
  };
  for (const Row& row : rows) {
    for (const bool asynchronous : {false, true}) {
      SCOPED_TRACE(std::string(row.name) + ", " + BoundsModeName(asynchronous));
      FullListener listener(row.answer);
      ASSERT_TRUE(listener.Start());
      BoundedRequest request;
      request.url = listener.Url("/");
      request.milliseconds = true;
      request.timeout = 20000;
      request.config = {"ConnectionTimeout=1000"};
      request.authScheme = row.authScheme;
      const BoundedResult out = RunRequest(request, asynchronous);
      EXPECT_EQ(out.code, 301) << out.text;
      EXPECT_EQ(out.text, "Timeout.");
      EXPECT_GE(out.seconds, 0.9);
      EXPECT_LT(out.seconds, 8.0);
    }
  }
}

// ConnectionTimeout bounds the connect alone: once a leg's connection is up,
// an answer that takes longer than it (2 s against 1 s) is the call's
// Timeout's to bound, that of the request, of a redirect's target and of a
// login's retry, in both modes.
TEST(HttpBounds, ConnectionTimeoutEndsWithTheConnect) {
  PeerProcess peer;
  REQUIRE_OR_SKIP(testsupport::StartLoopPeer(peer), "python3 is missing");
  const std::string base = "http://127.0.0.1:" + std::to_string(peer.port());
  struct Row {
    const char* name;
    const char* path;  // its last leg answers "ok" 2 s after the request
    int authScheme;
  };
  const Row rows[] = {
      {"the request", "/delay/2000", -1},
      {"a redirect's target", "/to/302/delay/2000", -1},
      {"a login's retry", "/digest/delay/2000", 1},
  };
  for (const Row& row : rows) {
    for (const bool asynchronous : {false, true}) {
      SCOPED_TRACE(std::string(row.name) + ", " + BoundsModeName(asynchronous));
      BoundedRequest request;
      request.url = base + row.path;
      request.timeout = 10;
      request.config = {"ConnectionTimeout=1"};
      request.authScheme = row.authScheme;
      const BoundedResult out = RunRequest(request, asynchronous);
      EXPECT_EQ(out.code, 0) << out.text;
      EXPECT_EQ(out.body, "ok");
    }
  }
}

// An HTTP/2 server that never answers but keeps sending frames that carry
// nothing of the answer ends the request at its Timeout, in both modes, and
// the wait costs little processor time. An answer that comes slowly, in DATA
// frames, in the pieces of one, or in the CONTINUATION frames of its header
// block, runs on past it: 2 s of pieces 250 ms apart under a Timeout of
// 1.5 s.
TEST(HttpBounds, OnlyProgressRestartsTheTimeout) {
  PeerProcess peer;
  testsupport::ScratchDir dir{"bounds-h2"};
  REQUIRE_OR_SKIP(StartH2Peer(peer, dir), "python3-hpack, openssl or the test PKI is missing");
  const std::string base = "https://127.0.0.1:" + std::to_string(peer.port());
  // An HTTP/2 GET with a Timeout of that many milliseconds.
  auto run = [&](const char* path, bool asynchronous, int timeout) {
    BoundedRequest request;
    request.url = base + path;
    request.version = "2.0";
    request.milliseconds = true;
    request.timeout = timeout;
    return RunRequest(request, asynchronous);
  };
  for (const char* path : {"/idle/priority", "/idle/window", "/idle/unknown"}) {
    for (const bool asynchronous : {false, true}) {
      SCOPED_TRACE(std::string(path) + ", " + BoundsModeName(asynchronous));
      const BoundedResult out = run(path, asynchronous, 1000);
      std::printf("%s %s: %.3f s, %.3f s of CPU\n", path, BoundsModeName(asynchronous), out.seconds, out.cpu);
      EXPECT_EQ(out.code, 301) << out.text;
      EXPECT_EQ(out.text, "Timeout.");
      EXPECT_LT(out.seconds, 10.0);
      EXPECT_LT(out.cpu, 1.5);
    }
  }
  const std::vector<std::pair<const char*, std::string>> slow = {
      {"/trickle", "xxxxxxxxok"},
      {"/trickle-frame", std::string(2000, 'y') + "ok"},
      {"/trickle-headers", "ok"},
  };
  for (const auto& [path, body] : slow) {
    for (const bool asynchronous : {false, true}) {
      SCOPED_TRACE(std::string(path) + ", " + BoundsModeName(asynchronous));
      const BoundedResult out = run(path, asynchronous, 1500);
      EXPECT_EQ(out.code, 0) << out.text;
      EXPECT_EQ(out.body, body);
    }
  }
}

// MaxTransferRate holds an upload to that many bytes of body a second on
// average, as curl's --limit-rate does, over HTTP/1.1 and HTTP/2, in both
// modes, and the server gets every byte. The wait sleeps: the call takes far
// less processor time than it lasts.
TEST(HttpBounds, MaxTransferRateLimitsWhatARequestSends) {
  PeerProcess plain, secure;
  testsupport::ScratchDir dir{"bounds-rate"};
  REQUIRE_OR_SKIP(testsupport::StartLoopPeer(plain), "python3 is missing");
  REQUIRE_OR_SKIP(StartH2Peer(secure, dir), "python3-hpack, openssl or the test PKI is missing");
  const std::string body(1 << 20, 'r');
  const std::string file = (dir.path() / "body").string();
  { std::ofstream(file, std::ios::binary) << body; }
  const std::string echo = "http://127.0.0.1:" + std::to_string(plain.port()) + "/echo";
  const std::string granted = "https://127.0.0.1:" + std::to_string(secure.port()) + "/granted-upload";
  // At this rate the megabyte takes a second; the first twentieth of a
  // second's worth goes at once.
  const int rate = 1 << 20;
  const double least = 0.9;
  if (!testsupport::FindProgram("curl").empty()) {
    bool ok = false;
    const auto started = std::chrono::steady_clock::now();
    const std::string answer = testsupport::RunCommand("timeout 30 curl -s --limit-rate " + std::to_string(rate) +
                                                           " --data-binary @" + file + " " + echo, ok);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    std::printf("curl --limit-rate: 1 MB in %.3f s\n", seconds);
    EXPECT_EQ(answer, "POST 1048576");
    EXPECT_GE(seconds, least);
  }
  struct Row {
    const char* name;
    const char* version;
    std::string url;
    bool fromFile;  // AttachedFile, else PostData
    std::string answer;
  };
  const std::vector<Row> rows = {
      {"HTTP/1.1 PostData", "1.1", echo, false, "POST 1048576"},
      {"HTTP/1.1 AttachedFile", "1.1", echo, true, "POST 1048576"},
      {"HTTP/2 PostData", "2.0", granted, false, "got 1048576"},
      {"HTTP/2 AttachedFile", "2.0", granted, true, "got 1048576"},
  };
  for (const Row& row : rows) {
    for (const bool asynchronous : {false, true}) {
      SCOPED_TRACE(std::string(row.name) + ", " + BoundsModeName(asynchronous));
      BoundedRequest request;
      request.method = TORNELL_HTTP_METHOD_POST;
      request.url = row.url;
      request.version = row.version;
      if (row.fromFile) {
        request.attachedFile = file;
      } else {
        request.post = body;
      }
      request.config = {"MaxTransferRate=" + std::to_string(rate)};
      const BoundedResult out = RunRequest(request, asynchronous);
      std::printf("%s, %s: 1 MB in %.3f s, %.3f s of CPU\n", row.name, BoundsModeName(asynchronous), out.seconds, out.cpu);
      EXPECT_EQ(out.code, 0) << out.text;
      EXPECT_EQ(out.body, row.answer);
      EXPECT_GE(out.seconds, least);
      EXPECT_LT(out.seconds, 15.0);
      EXPECT_LT(out.cpu, out.seconds / 2);
    }
  }
}

// An AttachedFile that is no regular file is refused at once, as it always
// was when its open did not wait: a FIFO without a writer (whose open would
// wait for one), a FIFO with one, /dev/zero and a folder.
TEST(HttpBounds, AnAttachedFileThatIsNoRegularFileIsRefusedAtOnce) {
  PeerProcess peer, secure;
  testsupport::ScratchDir dir{"bounds-file"};
  REQUIRE_OR_SKIP(testsupport::StartLoopPeer(peer), "python3 is missing");
  REQUIRE_OR_SKIP(StartH2Peer(secure, dir), "python3-hpack, openssl or the test PKI is missing");
  const std::vector<std::pair<const char*, std::string>> servers = {
      {"1.1", "http://127.0.0.1:" + std::to_string(peer.port()) + "/echo"},
      {"2.0", "https://127.0.0.1:" + std::to_string(secure.port()) + "/granted-upload"},
  };
  const std::string lonely = (dir.path() / "lonely").string();
  const std::string fed = (dir.path() / "fed").string();
  ASSERT_EQ(mkfifo(lonely.c_str(), 0600), 0);
  ASSERT_EQ(mkfifo(fed.c_str(), 0600), 0);
  // A writer that never writes: a read of the FIFO would wait for it.
  const int reader = open(fed.c_str(), O_RDONLY | O_NONBLOCK);
  const int writer = open(fed.c_str(), O_WRONLY | O_NONBLOCK);
  ASSERT_GE(writer, 0);
  // Should a call wait for a writer after all, one comes once the call has
  // waited 5 s and goes at once, so that the test ends.
  using Clock = std::chrono::steady_clock;
  std::atomic<bool> done{false};
  std::atomic<Clock::rep> runStarted{Clock::now().time_since_epoch().count()};
  std::thread rescue([&] {
    const auto until = Clock::now() + std::chrono::seconds(120);
    while (!done && Clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      if (Clock::now() - Clock::time_point(Clock::duration(runStarted.load())) < std::chrono::seconds(5)) continue;
      const int late = open(lonely.c_str(), O_WRONLY | O_NONBLOCK);
      if (late != -1) close(late);
    }
  });
  for (const std::string& file : {lonely, fed, std::string("/dev/zero"), dir.path().string()}) {
    for (const auto& [version, url] : servers) {
    for (const bool asynchronous : {false, true}) {
      SCOPED_TRACE(file + ", HTTP/" + version + ", " + BoundsModeName(asynchronous));
      BoundedRequest request;
      request.method = TORNELL_HTTP_METHOD_PUT;
      request.url = url;
      request.version = version;
      request.attachedFile = file;
      request.timeout = 5;
      runStarted = Clock::now().time_since_epoch().count();
      const BoundedResult out = RunRequest(request, asynchronous);
      EXPECT_EQ(out.code, 6) << out.text;
      EXPECT_EQ(out.text, "Can't read the file size.");
      EXPECT_LT(out.seconds, 3.0);
    }
    }
  }
  done = true;
  rescue.join();
  close(writer);
  close(reader);
}

// What a host does inside the events of a running request reaches it the
// same way in every mode: blocking (a positive Timeout), asynchronous on the
// host's poll loop (events 2000-2002) and asynchronous under DoEvents. An
// Interrupt ends the call at once with 301 "Interrupted.", a request started
// inside an event is refused with 143, and a changed setting is the next
// call's. Against the scripted HTTP/1.1 server of the event-loop tests and
// the scripted HTTP/2 one, one process each for the whole suite.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "HttpOnLoop.h"
#include "LoopbackListener.h"
#include "PeerProcess.h"
#include "ProxyPeers.h"
#include "TestPki.h"
#include "TestSupport.h"

using testsupport::HttpOnLoop;
using testsupport::Int;
using testsupport::LoopComponent;
using testsupport::LoopEvent;
using testsupport::PeerProcess;
using testsupport::PollHost;
using testsupport::StartH2Peer;

namespace {

enum Mode { kBlocking, kOnLoop, kDoEvents };
const Mode kModes[] = {kBlocking, kOnLoop, kDoEvents};

const char* ModeName(Mode mode) {
  return mode == kBlocking ? "blocking" : mode == kOnLoop ? "asynchronous, host loop" : "asynchronous, DoEvents";
}

// The key's answer (a query's value; empty for a write).
std::string Config(HttpOnLoop& http, const char* key) {
  char* argv[2] = {const_cast<char*>(key), nullptr};
  int lengths[2] = {0, 0};
  Tornell_HTTP_Do(http.handle, TORNELL_HTTP_METHOD_CONFIG, 2, reinterpret_cast<void**>(argv), lengths);
  return argv[1] != nullptr ? argv[1] : "";
}

std::string Text(void* handle, int property) {
  const char* text = static_cast<const char*>(Tornell_HTTP_Get(handle, property, 0, nullptr));
  return text != nullptr ? text : "";
}

// One component and the host around it; `act` runs inside the first event
// `at` of the next call.
struct Host {
  struct End {
    int code = -1;
    std::string text;
    int ends = 0;  // end events of the call (asynchronous)
    bool returned = false;  // the method itself returned the failure
  };

  explicit Host(Mode m) : http(loop, m == kBlocking ? 20 : -20), mode(m) {
    if (mode == kDoEvents) http.Do(TORNELL_METHOD_EXTERNAL_LOOP_OFF);
    Tornell_HTTP_Set(http.handle, TORNELL_HTTP_PROP_FOLLOW_REDIRECTS, 0, Int(1), 0);
    // The URL line is the first event of a call.
    Config(http, "LogLevel=2");
    http.onEvent = [this](LoopComponent& c, int id, void** argv) {
      // The test PKI's certificate, which no trusted root signs.
      if (id == TORNELL_HTTP_EVENT_SSL_SERVER_AUTHENTICATION) argv[4] = Int(1);
      // Each leg begins with the log line of its URL.
      if (id == TORNELL_HTTP_EVENT_LOG && std::string(static_cast<const char*>(argv[1])).rfind("URL: ", 0) == 0 &&
          ++urlLines == leg) {
        armedAt = c.events.size() - 1;
      }
      if (id != at || (acted && !everyTime) || acting || urlLines < leg || (skipEnd && IsEnd(c.events.back()))) {
        return;
      }
      if (match && !match(argv)) return;
      if (!acted) actedAt = c.events.size();
      acted = true;
      acting = true;
      if (act) act(argv);
      acting = false;
    };
  }

  bool IsEnd(const LoopEvent& e) const {
    return mode != kBlocking && (e.id == TORNELL_HTTP_EVENT_ERROR || (e.id == TORNELL_HTTP_EVENT_END_TRANSFER && e.code == 1));
  }

  bool Wait(const std::function<bool()>& done, int milliseconds) {
    if (mode != kDoEvents) return loop.Run(done, milliseconds);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    while (!done()) {
      if (std::chrono::steady_clock::now() >= deadline) return false;
      http.Do(TORNELL_HTTP_METHOD_DO_EVENTS);
    }
    return true;
  }

  int EndsSince(size_t from) const {
    int ends = 0;
    for (size_t i = from; i < http.events.size(); ++i) ends += IsEnd(http.events[i]) ? 1 : 0;
    return ends;
  }

  // `quiet`: how long the host's loop then runs on, bringing no event.
  End Call(int method, const std::string& url, int quiet = 30) {
    from = http.events.size();
    urlLines = 0;
    acted = false;
    acting = false;
    End end;
    end.code = http.Do(method, const_cast<char*>(url.c_str()));
    if (end.code != 0) end.text = Tornell_HTTP_GetLastError(http.handle);
    end.returned = end.code != 0;
    if (mode != kBlocking && end.code == 0) {
      EXPECT_TRUE(Wait([&] { return EndsSince(from) > 0; }, 20000)) << url;
      const LoopEvent& last = http.events.back();
      if (last.id == TORNELL_HTTP_EVENT_ERROR) {
        end.code = static_cast<int>(last.code);
        end.text = last.text;
      }
    }
    // Nothing more comes for it.
    const size_t raised = http.events.size();
    if (quiet > 0) Wait([] { return false; }, quiet);
    EXPECT_EQ(http.events.size(), raised) << url;
    end.ends = EndsSince(from);
    return end;
  }

  // The events of the request itself after the act: the answer's and the
  // body's, a redirect (not the log lines, nor the connection's own: its
  // connect and TLS handshake report how they ended).
  std::vector<int> ProgressAfterAct() const {
    std::vector<int> ids;
    for (size_t i = actedAt; i < http.events.size(); ++i) {
      const int id = http.events[i].id;
      if (IsEnd(http.events[i])) continue;
      for (const int progress : {TORNELL_HTTP_EVENT_END_TRANSFER, TORNELL_HTTP_EVENT_HEADER, TORNELL_HTTP_EVENT_REDIRECT,
                                 TORNELL_HTTP_EVENT_SET_COOKIE, TORNELL_HTTP_EVENT_START_TRANSFER,
                                 TORNELL_HTTP_EVENT_STATUS, TORNELL_HTTP_EVENT_TRANSFER}) {
        if (id == progress) ids.push_back(id);
      }
    }
    return ids;
  }

  // The events of the last call from the start of the leg acted in.
  std::set<int> EventsOfLastCall() const {
    std::set<int> ids;
    for (size_t i = std::max(from, armedAt); i < http.events.size(); ++i) {
      if (!IsEnd(http.events[i]) || !skipEnd) ids.insert(http.events[i].id);
    }
    return ids;
  }

  PollHost loop;
  HttpOnLoop http;
  Mode mode;
  int at = 0;
  int leg = 1;  // the leg acted in: its URL line is the call's leg-th
  int urlLines = 0;
  size_t armedAt = 0;
  bool skipEnd = true;  // the end of an asynchronous call is after it
  std::function<void(void** argv)> act;
  // Which event `at` is acted in; none: the first.
  std::function<bool(void** argv)> match;
  bool everyTime = false;  // act in each such event of the leg and after, not only the first
  bool acting = false;  // not again in an event the act itself brings
  bool acted = false;
  size_t actedAt = 0;
  size_t from = 0;
};

// What a Log line is: its type, and its text up to a colon (a header's
// name, "Status Line", "URL"); a body's lines are one kind.
std::string LogKind(void** argv) {
  const std::string text = static_cast<const char*>(argv[1]);
  const std::string type = static_cast<const char*>(argv[2]);
  if (type.find("Body") != std::string::npos) return type;
  return type + " | " + text.substr(0, text.find(':'));
}

// Gathers into `kinds`, each once and in order, the Log lines the probe's
// call raises in its leg before it ends.
void CollectLogKinds(Host& probe, std::vector<std::string>& kinds) {
  const auto inner = probe.http.onEvent;
  probe.http.onEvent = [&probe, &kinds, inner](LoopComponent& c, int id, void** argv) {
    inner(c, id, argv);
    if (id != TORNELL_HTTP_EVENT_LOG || probe.urlLines < probe.leg || probe.EndsSince(probe.from) != 0) return;
    const std::string kind = LogKind(argv);
    if (std::find(kinds.begin(), kinds.end(), kind) == kinds.end()) kinds.push_back(kind);
  };
}

// The request kinds of each table, over HTTP/1.1 and HTTP/2.
struct Request {
  const char* name;
  const char* path;
  int method;
  bool body;
  bool login;
  int leg;  // the leg whose events are acted in
};
const Request kRequests[] = {
    {"GET", "/echo", TORNELL_HTTP_METHOD_GET, false, false, 1},
    {"POST", "/echo", TORNELL_HTTP_METHOD_POST, true, false, 1},
    {"POST through a 307", "/to/307/echo", TORNELL_HTTP_METHOD_POST, true, false, 1},
    {"POST through a 307, its redirect leg", "/to/307/echo", TORNELL_HTTP_METHOD_POST, true, false, 2},
    {"POST behind a Digest login", "/digest", TORNELL_HTTP_METHOD_POST, true, true, 1},
    {"POST behind a Digest login, its login leg", "/digest", TORNELL_HTTP_METHOD_POST, true, true, 2},
};
const std::string kBody(100000, 'p');

struct Server {
  const char* version;
  std::string base;
};

class HttpHostInsideEvents : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    plain_ = new PeerProcess;
    secure_ = new PeerProcess;
    secure1_ = new PeerProcess;
    dir_ = new testsupport::ScratchDir{"inside-events"};
    ready_ = testsupport::StartLoopPeer(*plain_) && StartH2Peer(*secure_, *dir_) && StartTlsLoopPeer(*secure1_);
  }
  static void TearDownTestSuite() {
    delete plain_;
    delete secure_;
    delete secure1_;
    delete dir_;
  }
  void SetUp() override {
    REQUIRE_OR_SKIP(ready_, "python3, python3-hpack, openssl or the test PKI is missing");
    servers_ = {{"1.1", "http://127.0.0.1:" + std::to_string(plain_->port())},
                {"2.0", "https://127.0.0.1:" + std::to_string(secure_->port())}};
    tls11_ = {"1.1", "https://127.0.0.1:" + std::to_string(secure1_->port())};
  }

  // The HTTP/1.1 server of the event-loop tests over TLS, with the test
  // PKI's certificate.
  static bool StartTlsLoopPeer(PeerProcess& peer) {
    const testsupport::TestPki& pki = testsupport::TestPki::Get();
    const std::string script = (testsupport::SourceDir() / "tests/netlib/http/component/loop_peer.py").string();
    return pki.ok && peer.Start({testsupport::kPython, script, "{port}", pki.Path("srv.crt"), pki.Path("srv.key")});
  }

  static void Prepare(Host& host, const Server& server, const Request& request) {
    Tornell_HTTP_Set(host.http.handle, TORNELL_HTTP_PROP_HTTP_VERSION, 0, server.version, 0);
    if (request.body) {
      Tornell_HTTP_Set(host.http.handle, TORNELL_HTTP_PROP_POST_DATA, 0, kBody.data(), static_cast<int>(kBody.size()));
    }
    if (request.login) {
      Tornell_HTTP_Set(host.http.handle, TORNELL_HTTP_PROP_AUTH_SCHEME, 0, Int(1), 0);
      Tornell_HTTP_Set(host.http.handle, TORNELL_HTTP_PROP_USER, 0, "user", 0);
      Tornell_HTTP_Set(host.http.handle, TORNELL_HTTP_PROP_PASSWORD, 0, "pw", 0);
    }
  }

  static std::string Answer(const Request& request) { return request.body ? "POST 100000" : "GET 0"; }

  // The events (1-14) a call raises from its leg-th leg on, as `prepare`
  // sets the component up: a call with no act.
  static std::set<int> RaisedBy(Mode mode, const std::function<void(Host&)>& prepare, int method,
                                const std::string& url, int leg, bool withEnd) {
    Host probe(mode);
    prepare(probe);
    probe.leg = leg;
    probe.skipEnd = !withEnd;
    probe.Call(method, url);
    return probe.EventsOfLastCall();
  }

  // The POSTs the server read since the last look, "METHOD PATH LENGTH" a
  // line each; with "/heads", the heads of POSTs and PUTs it read, whether
  // or not their bodies came, "METHOD PATH CONTENT-LENGTH" a line each.
  static std::string Posts(const Server& server, const char* list = "/posts") {
    Host host(kBlocking);
    Tornell_HTTP_Set(host.http.handle, TORNELL_HTTP_PROP_HTTP_VERSION, 0, server.version, 0);
    const Host::End end = host.Call(TORNELL_HTTP_METHOD_GET, server.base + list, 0);
    EXPECT_EQ(end.code, 0) << end.text;
    return host.http.Kept();
  }

  // The next call on the component: a plain GET, clean of the last one.
  static void ExpectCleanGet(Host& host, const Server& server) {
    host.at = 0;
    Tornell_HTTP_Set(host.http.handle, TORNELL_HTTP_PROP_POST_DATA, 0, "", 0);
    const Host::End next = host.Call(TORNELL_HTTP_METHOD_GET, server.base + "/echo", 0);
    EXPECT_EQ(next.code, 0) << next.text;
    EXPECT_EQ(host.http.Kept(), "GET 0");
    EXPECT_NE(Text(host.http.handle, TORNELL_HTTP_PROP_STATUS_LINE).find(" 200"), std::string::npos);
    EXPECT_EQ(Text(host.http.handle, TORNELL_HTTP_PROP_TRANSFERRED_HEADERS).find("ocation"), std::string::npos);
    EXPECT_EQ(Text(host.http.handle, TORNELL_HTTP_PROP_TRANSFERRED_HEADERS).find("WWW-Authenticate"), std::string::npos);
    EXPECT_EQ(next.ends, host.mode == kBlocking ? 0 : 1);
  }

  // Interrupt inside the event the host acts in: answers whether it came,
  // the call then ended once with 301 "Interrupted.", no event of the
  // request after it, and the next GET clean.
  static bool InterruptsTheCall(Host& host, const Server& server, int method, const std::string& url) {
    host.act = [&host](void**) { EXPECT_EQ(host.http.Do(TORNELL_HTTP_METHOD_INTERRUPT), 0); };
    const Host::End end = host.Call(method, url);
    // The end of an asynchronous call is the only event it raises.
    if (!host.acted) return false;
    EXPECT_EQ(end.code, 301) << end.text;
    EXPECT_EQ(end.text, "Interrupted.");
    // One end: the method's result, or else one event.
    EXPECT_EQ(end.ends, host.mode == kBlocking || end.returned ? 0 : 1);
    EXPECT_EQ(host.ProgressAfterAct(), std::vector<int>{});
    EXPECT_EQ(host.http.Idle(), 1);
    ExpectCleanGet(host, server);
    return true;
  }

  static PeerProcess* plain_;
  static PeerProcess* secure_;
  static PeerProcess* secure1_;
  static testsupport::ScratchDir* dir_;
  static bool ready_;
  std::vector<Server> servers_;
  Server tls11_;
};

PeerProcess* HttpHostInsideEvents::plain_ = nullptr;
PeerProcess* HttpHostInsideEvents::secure_ = nullptr;
PeerProcess* HttpHostInsideEvents::secure1_ = nullptr;
testsupport::ScratchDir* HttpHostInsideEvents::dir_ = nullptr;
bool HttpHostInsideEvents::ready_ = false;

}  // namespace

// Interrupt inside each event (1-14) of a GET, a POST, a redirected POST and
// a POST behind a login: one end, 301 "Interrupted.", nothing of the request
// after it; then a GET on the same component ends 200 with nothing left of
// the interrupted call. Events a request never raises are not reached.
TEST_F(HttpHostInsideEvents, InterruptInAnyEventEndsTheCall) {
  int reached = 0;
  for (const Server& server : servers_) {
    for (const Request& request : kRequests) {
      for (const Mode mode : kModes) {
        // Which events the request raises at all.
        std::set<int> raised;
        {
          Host probe(mode);
          Prepare(probe, server, request);
          probe.leg = request.leg;
          const Host::End end = probe.Call(request.method, server.base + request.path);
          ASSERT_EQ(end.code, 0) << server.version << " " << request.name << " " << ModeName(mode) << ": " << end.text;
          ASSERT_EQ(probe.http.Kept(), Answer(request));
          raised = probe.EventsOfLastCall();
        }
        for (int id = 1; id <= 14; ++id) {
          if (raised.count(id) == 0) continue;
          SCOPED_TRACE(std::string(server.version) + " " + request.name + ", " + ModeName(mode) + ", event " +
                       std::to_string(id));
          Host host(mode);
          Prepare(host, server, request);
          host.leg = request.leg;
          host.at = id;
          reached += InterruptsTheCall(host, server, request.method, server.base + request.path) ? 1 : 0;
        }
      }
    }
  }
  EXPECT_GT(reached, 300);
}

// Its own suite: a run of its own, apart from the other tables'. With
// LogLevel 3, Interrupt inside the first Log line of each kind that a call
// raises.
class HttpHostInsideLogLines : public HttpHostInsideEvents {
 protected:
  static void PrepareLogged(Host& host, const Server& server, const Request& request, bool small) {
    Prepare(host, server, request);
    // One write takes it with the head.
    if (small) Tornell_HTTP_Set(host.http.handle, TORNELL_HTTP_PROP_POST_DATA, 0, "small", 5);
    Config(host.http, "LogLevel=3");
    host.leg = request.leg;
  }

  // Each kind once: one end, 301 "Interrupted.", no event of the request
  // after it, and the next GET is clean. Answers the kinds reached.
  static int InterruptInEachKind(const Server& server, const Request& request, bool small) {
    int reached = 0;
    for (const Mode mode : kModes) {
      std::vector<std::string> kinds;
      {
        Host probe(mode);
        PrepareLogged(probe, server, request, small);
        CollectLogKinds(probe, kinds);
        const Host::End end = probe.Call(request.method, server.base + request.path);
        EXPECT_EQ(end.code, 0) << server.version << " " << request.name << " " << ModeName(mode) << ": " << end.text;
      }
      for (const std::string& kind : kinds) {
        SCOPED_TRACE(std::string(server.version) + " " + request.name + ", " + ModeName(mode) + ", Log line " + kind);
        Host host(mode);
        PrepareLogged(host, server, request, small);
        host.at = TORNELL_HTTP_EVENT_LOG;
        host.match = [&kind](void** argv) { return LogKind(argv) == kind; };
        reached += InterruptsTheCall(host, server, request.method, server.base + request.path) ? 1 : 0;
      }
    }
    return reached;
  }
};

namespace {
const Request kSmallPost = {"POST of a small body", "/echo", TORNELL_HTTP_METHOD_POST, true, false, 1};
}  // namespace

// The Log lines of each kind: the status line, a header, a piece of the
// body, the answer's summary before a redirect is followed, the request's
// own lines; also of a POST whose body goes in one write with its head.
TEST_F(HttpHostInsideLogLines, InterruptInAnyLogLineEndsTheCall) {
  int reached = 0;
  for (const Server& server : servers_) {
    for (const Request& request : kRequests) reached += InterruptInEachKind(server, request, false);
    reached += InterruptInEachKind(server, kSmallPost, true);
  }
  EXPECT_GT(reached, 300);
}

namespace {

// What the host does inside a Log line of an upload.
enum LogAct { kPump, kRead, kNested };
const LogAct kLogActs[] = {kPump, kRead, kNested};

const char* LogActName(LogAct act) {
  return act == kPump ? "DoEvents" : act == kRead ? "a Get of properties" : "a nested Get (143)";
}

// The uploads whose Log lines are acted in: each head announces its body (a
// length, or chunks), and the server answers what it read of it.
enum UploadKind { kPostDataBody, kAttachedBody, kChunkedBody, kDigestRetry };
struct LoggedUpload {
  const char* name;
  UploadKind kind;
  const char* path;
  int leg;  // the leg whose Log lines are acted in
};
const LoggedUpload kLoggedUploads[] = {
    {"PostData", kPostDataBody, "/md5", 1},
    {"AttachedFile", kAttachedBody, "/md5", 1},
    {"chunked PostData", kChunkedBody, "/md5", 1},
    // The retry opens a new connection of its own.
    {"a Digest login's retry, KeepAlive off", kDigestRetry, "/digest", 2},
};

// 1,000 bytes, as the PostData of the host that found it.
std::string UploadBody() {
  std::string body(1000, '\0');
  for (size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>(i % 251);
  return body;
}
const char kUploadBodyMd5[] = "a24f1e3ef66950e1327f210e3997ba2c";

}  // namespace

class HttpHostInsideLogLineUploads : public HttpHostInsideLogLines {
 protected:
  void SetUp() override {
    HttpHostInsideLogLines::SetUp();
    if (IsSkipped()) return;
    file_ = (dir_->path() / "upload").string();
    std::ofstream(file_, std::ios::binary) << UploadBody();
    transports_ = {servers_[0], tls11_, servers_[1]};
  }

  static std::string TransportName(const Server& server) {
    return server.version == std::string("2.0") ? "HTTP/2" : server.base.rfind("https", 0) == 0 ? "TLS" : "plain";
  }

  // A row's component: the upload set up, `level` its Loglevel, 5 s its
  // Timeout (a body left unsent ends the call there).
  void PrepareUpload(Host& host, const Server& server, const LoggedUpload& upload, int level) const {
    void* const handle = host.http.handle;
    Tornell_HTTP_Set(handle, TORNELL_HTTP_PROP_HTTP_VERSION, 0, server.version, 0);
    Tornell_HTTP_Set(handle, TORNELL_HTTP_PROP_TIMEOUT, 0, Int(host.mode == kBlocking ? 5 : -5), 0);
    if (upload.kind == kAttachedBody) {
      Tornell_HTTP_Set(handle, TORNELL_HTTP_PROP_ATTACHED_FILE, 0, file_.c_str(), 0);
    } else {
      const std::string body = UploadBody();
      Tornell_HTTP_Set(handle, TORNELL_HTTP_PROP_POST_DATA, 0, body.data(), static_cast<int>(body.size()));
    }
    if (upload.kind == kChunkedBody) {
      Config(host.http, "UseChunkedEncoding=true");
      Config(host.http, "ChunkSize=300");
    }
    if (upload.kind == kDigestRetry) {
      Tornell_HTTP_Set(handle, TORNELL_HTTP_PROP_AUTH_SCHEME, 0, Int(1), 0);
      Tornell_HTTP_Set(handle, TORNELL_HTTP_PROP_USER, 0, "user", 0);
      Tornell_HTTP_Set(handle, TORNELL_HTTP_PROP_PASSWORD, 0, "pw", 0);
      Config(host.http, "KeepAlive=false");
    }
    Config(host.http, ("LogLevel=" + std::to_string(level)).c_str());
    // A pass the host runs in every Log line waits no more than that for
    // nothing to come.
    Config(host.http, "SelectWaitMillis=1");
    host.leg = upload.leg;
    // Below 2 no URL line is logged: a leg begins with its summary line.
    if (level < 2) {
      const auto inner = host.http.onEvent;
      host.http.onEvent = [&host, inner](LoopComponent& c, int id, void** argv) {
        if (id == TORNELL_HTTP_EVENT_LOG &&
            std::string(static_cast<const char*>(argv[1])).rfind("Sending Request: ", 0) == 0 &&
            ++host.urlLines == host.leg) {
          host.armedAt = c.events.size() - 1;
        }
        inner(c, id, argv);
      };
    }
  }

  // What the server answers once it has read the whole body.
  static std::string Whole(const LoggedUpload& upload) {
    return upload.kind == kDigestRetry ? "POST 1000" : std::string("POST 1000 ") + kUploadBodyMd5;
  }

  // The kinds of Log line (LogKind) the upload's leg raises, in order.
  std::vector<std::string> LogKinds(Mode mode, const Server& server, const LoggedUpload& upload, int level) const {
    std::vector<std::string> kinds;
    Host probe(mode);
    PrepareUpload(probe, server, upload, level);
    CollectLogKinds(probe, kinds);
    const Host::End end = probe.Call(TORNELL_HTTP_METHOD_POST, server.base + upload.path, 0);
    EXPECT_EQ(end.code, 0) << end.text;
    EXPECT_EQ(probe.http.Kept(), Whole(upload));
    return kinds;
  }

  // One row: `act` inside the first Log line of `kind` of the upload's leg
  // (every Log line from that leg on when `kind` is empty). The call ends
  // 200 with the server's account of the whole body, once; each act did
  // what it does. Answers whether the host acted.
  bool UploadIsWhole(Mode mode, const Server& server, const LoggedUpload& upload, int level, LogAct act,
                     const std::string& kind) const {
    Host host(mode);
    PrepareUpload(host, server, upload, level);
    host.at = TORNELL_HTTP_EVENT_LOG;
    host.everyTime = kind.empty();
    if (!kind.empty()) host.match = [&kind](void** argv) { return LogKind(argv) == kind; };
    const std::string nestedUrl = server.base + "/echo?nested";
    std::vector<int> answers;
    host.act = [&](void**) {
      void* const handle = host.http.handle;
      switch (act) {
        case kPump: answers.push_back(host.http.Do(TORNELL_HTTP_METHOD_DO_EVENTS)); break;
        case kRead:
          for (const int property : {TORNELL_HTTP_PROP_CONNECTED, TORNELL_HTTP_PROP_IDLE, TORNELL_HTTP_PROP_STATUS_LINE,
                                     TORNELL_HTTP_PROP_TRANSFERRED_DATA, TORNELL_HTTP_PROP_TRANSFERRED_HEADERS,
                                     TORNELL_HTTP_PROP_POST_DATA, TORNELL_HTTP_PROP_ATTACHED_FILE,
                                     TORNELL_HTTP_PROP_URL, TORNELL_HTTP_PROP_TIMEOUT}) {
            int length = 0;
            static_cast<void>(Tornell_HTTP_Get(handle, property, 0, &length));
          }
          answers.push_back(0);
          break;
        case kNested:
          answers.push_back(host.http.Do(TORNELL_HTTP_METHOD_GET, const_cast<char*>(nestedUrl.c_str())));
          break;
      }
    };
    const Host::End end = host.Call(TORNELL_HTTP_METHOD_POST, server.base + upload.path, 0);
    if (!host.acted) return false;
    EXPECT_EQ(answers, std::vector<int>(answers.size(), act == kNested ? 143 : 0));
    EXPECT_EQ(end.code, 0) << end.text;
    EXPECT_EQ(host.http.Kept(), Whole(upload));
    EXPECT_NE(Text(host.http.handle, TORNELL_HTTP_PROP_STATUS_LINE).find(" 200"), std::string::npos)
        << Text(host.http.handle, TORNELL_HTTP_PROP_STATUS_LINE);
    EXPECT_EQ(end.ends, mode == kBlocking ? 0 : 1);
    return true;
  }

  std::string file_;
  std::vector<Server> transports_;
};

// Inside each Log line an upload raises at Loglevel 1, 2 and 3 (the line of
// its head among them), once a call, DoEvents, a Get of properties or a
// nested Get refused with 143: the body goes whole and the call answers 200.
// DoEvents over plain HTTP/1.1 in each line and each of the three modes; the
// other rows (TLS, HTTP/2, the other acts) a third of the lines each, the
// mode and the act taken in turn, so that each transport, upload, Loglevel,
// mode and act meets the others.
TEST_F(HttpHostInsideLogLineUploads, EachActInEachLogLineOfAnUpload) {
  int rows = 0;
  int reached = 0;
  const auto row = [&](Mode mode, const Server& server, const LoggedUpload& upload, int level, LogAct act,
                       const std::string& kind) {
    SCOPED_TRACE(TransportName(server) + ", " + upload.name + ", " + ModeName(mode) + ", Loglevel " +
                 std::to_string(level) + ", " + LogActName(act) + " in Log line " + kind);
    ++rows;
    reached += UploadIsWhole(mode, server, upload, level, act, kind) ? 1 : 0;
  };
  for (const Server& server : transports_) {
    const bool plain = &server == &transports_[0];
    for (size_t u = 0; u < std::size(kLoggedUploads); ++u) {
      const LoggedUpload& upload = kLoggedUploads[u];
      for (size_t m = 0; m < std::size(kModes); ++m) {
        for (int level = 1; level <= 3; ++level) {
          const std::vector<std::string> kinds = LogKinds(kModes[m], server, upload, level);
          for (size_t k = 0; k < kinds.size(); ++k) {
            if (plain) row(kModes[m], server, upload, level, kPump, kinds[k]);
            const size_t turn = k + u + static_cast<size_t>(level);
            if (turn % std::size(kModes) != m) continue;
            // Over plain HTTP/1.1 DoEvents had its row already.
            const size_t act = plain ? 1 + (turn / 3 + u) % 2 : (turn / 3 + u) % std::size(kLogActs);
            row(kModes[m], server, upload, level, kLogActs[act], kinds[k]);
          }
        }
      }
    }
  }
  EXPECT_EQ(reached, rows);
  EXPECT_GT(rows, 500);
}

// DoEvents inside every Log line of an upload, each time one comes, at
// Loglevel 1, 2 and 3, plain, TLS and HTTP/2: the body goes whole and the
// call answers 200. The mode in turn.
TEST_F(HttpHostInsideLogLineUploads, DoEventsInEveryLogLineOfAnUpload) {
  int reached = 0;
  for (const Server& server : transports_) {
    for (size_t u = 0; u < std::size(kLoggedUploads); ++u) {
      for (int level = 1; level <= 3; ++level) {
        const Mode mode = kModes[(u + static_cast<size_t>(level)) % std::size(kModes)];
        SCOPED_TRACE(TransportName(server) + ", " + kLoggedUploads[u].name + ", " + ModeName(mode) + ", Loglevel " +
                     std::to_string(level));
        reached += UploadIsWhole(mode, server, kLoggedUploads[u], level, kPump, "") ? 1 : 0;
      }
    }
  }
  EXPECT_EQ(reached, 3 * 4 * 3);
}

namespace {

// Byte i of the loop peer's /bytes/N answers.
std::string PeerBytes(size_t n) {
  std::string text(n, '\0');
  for (size_t i = 0; i < n; ++i) text[i] = static_cast<char>(i % 256);
  return text;
}

std::string FileText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Whether a descriptor of this process names the file.
bool IsOpenHere(const std::string& path) {
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code error;
    if (std::filesystem::read_symlink(entry.path(), error) == path) return true;
  }
  return false;
}

}  // namespace

// A LocalFile is its call's alone: however a GET to one ends (interrupted or
// destroyed in its second Transfer event, timed out, cut by the server) the
// file is closed by its end, and the next GET, LocalFile emptied, keeps its
// body in TransferredData and leaves the file as it was. LocalFile emptied
// inside a Transfer event is the next call's: the running one fills its
// file. Plain, TLS (openssl's -WWW, a body the close ends) and HTTP/2, three
// modes.
TEST_F(HttpHostInsideEvents, ALocalFileIsItsCallsAlone) {
  constexpr size_t kSize = 1000000;  // more than one read takes: several Transfer events
  const std::string body = PeerBytes(kSize);
  { std::ofstream((dir_->path() / "big").string(), std::ios::binary) << body; }
  const testsupport::TestPki& pki = testsupport::TestPki::Get();
  PeerProcess tls;
  // -WWW serves the folder it runs in.
  REQUIRE_OR_SKIP(pki.ok && tls.Start({"/bin/sh", "-c", "cd '" + dir_->path().string() +
                                       "' && exec openssl s_server -accept 127.0.0.1:{port} -cert '" +
                                       pki.Path("srv.crt") + "' -key '" + pki.Path("srv.key") + "' -WWW -quiet"}),
                  "openssl or the test PKI is missing");
  const std::string plainBase = "http://127.0.0.1:" + std::to_string(plain_->port());
  const std::string plain = plainBase + "/bytes/" + std::to_string(kSize);
  const std::string secure = "https://127.0.0.1:" + std::to_string(tls.port()) + "/big";
  const std::string h2 = servers_[1].base;
  // Three DATA frames of 16,000 bytes "c" (of 100,000 announced), then the close.
  const std::string cut(48000, 'c');
  const std::string hello = "hello";
  enum End { kInterrupt, kDestroy, kTimeout, kCut, kEmptied };
  struct Row {
    const char* name;
    End end;
    int code;           // the first call's
    std::string first;  // the call the file is set for
    const std::string* firstBody;
    std::string next;  // the call after, LocalFile emptied
    const std::string* nextBody;
    const char* version;
  };
  const Row rows[] = {
      {"interrupted", kInterrupt, 301, plain, &body, plain, &body, "1.1"},
      {"interrupted, TLS", kInterrupt, 301, secure, &body, secure, &body, "1.1"},
      {"interrupted, HTTP/2", kInterrupt, 301, h2 + "/cut-cl-fin", &cut, h2 + "/ok", &hello, "2.0"},
      {"destroyed", kDestroy, 0, plain, &body, "", nullptr, "1.1"},
      {"destroyed, TLS", kDestroy, 0, secure, &body, "", nullptr, "1.1"},
      {"destroyed, HTTP/2", kDestroy, 0, h2 + "/cut-cl-fin", &cut, "", nullptr, "2.0"},
      // Half the body, then nothing for 10 s: the Timeout of 3 s ends it.
      {"timed out", kTimeout, 301, plainBase + "/held/" + std::to_string(kSize), &body, plain, &body, "1.1"},
      // 300,000 of 1,000,000 bytes, then the close.
      {"cut", kCut, 107, plainBase + "/cut", &body, plain, &body, "1.1"},
      {"LocalFile emptied", kEmptied, 0, plain, &body, plain, &body, "1.1"},
      {"LocalFile emptied, TLS", kEmptied, 0, secure, &body, secure, &body, "1.1"},
  };
  const std::string file = (dir_->path() / "local").string();
  for (const Row& row : rows) {
    for (const Mode mode : kModes) {
      SCOPED_TRACE(std::string(row.name) + ", " + ModeName(mode));
      std::filesystem::remove(file);
      Host host(mode);
      Tornell_HTTP_Set(host.http.handle, TORNELL_HTTP_PROP_HTTP_VERSION, 0, row.version, 0);
      Tornell_HTTP_Set(host.http.handle, TORNELL_HTTP_PROP_LOCAL_FILE, 0, file.c_str(), 0);
      if (row.end == kTimeout) Tornell_HTTP_Set(host.http.handle, TORNELL_HTTP_PROP_TIMEOUT, 0, Int(mode == kBlocking ? 3 : -3), 0);
      const bool acts = row.end == kInterrupt || row.end == kDestroy || row.end == kEmptied;
      int transfers = 0;
      host.at = acts ? TORNELL_HTTP_EVENT_TRANSFER : 0;
      host.match = [&transfers](void**) { return ++transfers == 2; };
      host.act = [&](void**) {
        switch (row.end) {
          case kInterrupt: EXPECT_EQ(host.http.Do(TORNELL_HTTP_METHOD_INTERRUPT), 0); break;
          case kEmptied: Tornell_HTTP_Set(host.http.handle, TORNELL_HTTP_PROP_LOCAL_FILE, 0, "", 0); break;
          case kDestroy: host.http.Destroy(); break;
          default: break;
        }
      };
      const std::string& firstBody = *row.firstBody;
      if (row.end == kDestroy) {
        const int result = host.http.Get(row.first);
        if (mode != kBlocking && !host.http.destroyed) {
          EXPECT_EQ(result, 0);
          host.Wait([&] { return host.http.destroyed; }, 20000);
        }
        ASSERT_TRUE(host.http.destroyed);
        EXPECT_FALSE(IsOpenHere(file)) << "the file is still open";
        const std::string written = FileText(file);
        EXPECT_GT(written.size(), 0u);
        EXPECT_TRUE(written == firstBody.substr(0, written.size()));
        continue;
      }
      const Host::End end = host.Call(TORNELL_HTTP_METHOD_GET, row.first, 0);
      ASSERT_EQ(host.acted, acts);
      EXPECT_EQ(end.code, row.code) << end.text;
      EXPECT_EQ(end.ends, mode == kBlocking ? 0 : 1);
      EXPECT_FALSE(IsOpenHere(file)) << "the file is still open at the call's end";
      const std::string written = FileText(file);
      if (row.end == kEmptied) {
        EXPECT_TRUE(written == firstBody) << written.size();
        EXPECT_EQ(host.http.Kept(), "");
      } else {
        EXPECT_GT(written.size(), 0u);
        EXPECT_LT(written.size(), firstBody.size());
        EXPECT_TRUE(written == firstBody.substr(0, written.size()));
        Tornell_HTTP_Set(host.http.handle, TORNELL_HTTP_PROP_LOCAL_FILE, 0, "", 0);
      }
      host.at = 0;
      Tornell_HTTP_Set(host.http.handle, TORNELL_HTTP_PROP_TIMEOUT, 0, Int(mode == kBlocking ? 20 : -20), 0);
      const Host::End next = host.Call(TORNELL_HTTP_METHOD_GET, row.next, 0);
      EXPECT_EQ(next.code, 0) << next.text;
      EXPECT_TRUE(host.http.Kept() == *row.nextBody) << host.http.Kept().size();
      EXPECT_TRUE(FileText(file) == written) << FileText(file).size();
      EXPECT_FALSE(IsOpenHere(file));
    }
  }
}

// A LocalFile that cannot be created (its folder removed inside the Header
// event) ends the call with 302 "Can't open local file for writing." over
// HTTP/2 as over HTTP/1.1, in the three modes: the blocking call returns it
// after one Error event with it (whose handler reads a property), the
// asynchronous one ends with that Error.
TEST_F(HttpHostInsideEvents, ALocalFileThatCannotBeCreatedEndsTheCallWith302) {
  const char* const kText = "Can't open local file for writing.";
  const std::filesystem::path folder = dir_->path() / "gone";
  const std::string file = (folder / "local").string();
  const Server rows[] = {{"1.1", servers_[0].base + "/echo"}, {"2.0", servers_[1].base + "/ok"}};
  for (const Server& row : rows) {
    for (const Mode mode : kModes) {
      SCOPED_TRACE(row.base + " over " + row.version + ", " + ModeName(mode));
      std::filesystem::create_directories(folder);
      Host host(mode);
      Tornell_HTTP_Set(host.http.handle, TORNELL_HTTP_PROP_HTTP_VERSION, 0, row.version, 0);
      Tornell_HTTP_Set(host.http.handle, TORNELL_HTTP_PROP_LOCAL_FILE, 0, file.c_str(), 0);
      host.at = TORNELL_HTTP_EVENT_HEADER;
      host.act = [&](void**) { std::filesystem::remove_all(folder); };
      // A host that reads a property in its Error handler.
      const auto inner = host.http.onEvent;
      host.http.onEvent = [&](LoopComponent& c, int id, void** argv) {
        inner(c, id, argv);
        if (id == TORNELL_HTTP_EVENT_ERROR) Text(host.http.handle, TORNELL_HTTP_PROP_STATUS_LINE);
      };
      const Host::End end = host.Call(TORNELL_HTTP_METHOD_GET, row.base);
      ASSERT_TRUE(host.acted);
      EXPECT_EQ(end.code, 302);
      EXPECT_EQ(end.text, kText);
      EXPECT_EQ(end.ends, mode == kBlocking ? 0 : 1);
      std::vector<std::string> errors;
      for (const LoopEvent& e : host.http.events) {
        if (e.id == TORNELL_HTTP_EVENT_ERROR && e.text.rfind("Error verifying ", 0) != 0) {
          errors.push_back(std::to_string(e.code) + " " + e.text);
        }
      }
      EXPECT_EQ(errors, std::vector<std::string>{"302 " + std::string(kText)});
      EXPECT_FALSE(std::filesystem::exists(file));
      Tornell_HTTP_Set(host.http.handle, TORNELL_HTTP_PROP_LOCAL_FILE, 0, "", 0);
      host.http.onEvent = inner;
      ExpectCleanGet(host, servers_[row.version[0] == '2' ? 1 : 0]);
    }
  }
}

// A LocalFile that is a FIFO no one reads ends the call at once with 302
// "Can't open local file for writing.", in the three modes: its open waits
// for no reader, neither past the Timeout nor holding the host's loop.
// Should it wait, the watchdog comes as that reader after 20 s, so the wait
// ends and shows.
TEST_F(HttpHostInsideEvents, ALocalFileThatIsAFifoWithoutAReaderIsRefusedAtOnce) {
  const std::string fifo = (dir_->path() / "unread").string();
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const Server rows[] = {{"1.1", servers_[0].base + "/echo"}, {"2.0", servers_[1].base + "/ok"}};
  for (const Server& row : rows) {
    for (const Mode mode : kModes) {
      SCOPED_TRACE(row.base + " over " + row.version + ", " + ModeName(mode));
      Host host(mode);
      Tornell_HTTP_Set(host.http.handle, TORNELL_HTTP_PROP_HTTP_VERSION, 0, row.version, 0);
      Tornell_HTTP_Set(host.http.handle, TORNELL_HTTP_PROP_LOCAL_FILE, 0, fifo.c_str(), 0);
      std::atomic<bool> finished{false}, watchdogCame{false};
      std::thread watchdog([&] {
        for (int i = 0; i < 200 && !finished; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
        if (finished) return;
        watchdogCame = true;
        const int late = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
        if (late != -1) ::close(late);
      });
      const Host::End end = host.Call(TORNELL_HTTP_METHOD_GET, row.base);
      finished = true;
      watchdog.join();
      EXPECT_FALSE(watchdogCame) << "the LocalFile's open waited for a reader";
      EXPECT_EQ(end.code, 302) << end.text;
      EXPECT_EQ(end.text, "Can't open local file for writing.");
      EXPECT_EQ(end.ends, mode == kBlocking ? 0 : 1);
      Tornell_HTTP_Set(host.http.handle, TORNELL_HTTP_PROP_LOCAL_FILE, 0, "", 0);
      ExpectCleanGet(host, servers_[row.version[0] == '2' ? 1 : 0]);
    }
  }
  std::filesystem::remove(fifo);
}

// A LocalFile that is a FIFO whose reader leaves while the body comes, in a
// host that has SIGPIPE at its default (a C program's): the call ends with 7
// "Error writing to LocalFile." and the host lives on, its next call
// working. In a child copy of this program, whose signal dispositions the
// row may change.
TEST_F(HttpHostInsideEvents, ALocalFileFifoWhoseReaderLeavesRaisesNoSigpipe) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    if (std::string(*e).rfind("GTEST_", 0) != 0) env.push_back(*e);
  }
  env.push_back("FIFO_BODY_URL=" + servers_[0].base + "/bytes/1000000");
  env.push_back("FIFO_NEXT_URL=" + servers_[0].base + "/echo");
  env.push_back("FIFO_PATH=" + (dir_->path() / "leaving").string());
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  const testsupport::ChildRun run = testsupport::RunChild(
      {self, "--gtest_also_run_disabled_tests", "--gtest_filter=HttpHostInsideEventsChild.DISABLED_FifoReaderLeaves"},
      env, "", 60);
  ASSERT_TRUE(run.started);
  EXPECT_FALSE(WIFSIGNALED(run.status) && WTERMSIG(run.status) == SIGPIPE) << "killed by SIGPIPE:\n" << run.output;
  EXPECT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0) << run.output;
  EXPECT_NE(run.output.find("GET 7 Error writing to LocalFile.\n"), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("next 0 GET 0\n"), std::string::npos) << run.output;
}

// The child's side of the test above. Not a test of its own.
TEST(HttpHostInsideEventsChild, DISABLED_FifoReaderLeaves) {
  const char* url = std::getenv("FIFO_BODY_URL");
  const char* next = std::getenv("FIFO_NEXT_URL");
  const char* fifo = std::getenv("FIFO_PATH");
  ASSERT_TRUE(url != nullptr && next != nullptr && fifo != nullptr);
  ASSERT_EQ(mkfifo(fifo, 0600), 0);
  const int reader = ::open(fifo, O_RDONLY | O_NONBLOCK);
  ASSERT_NE(reader, -1);
  // The reader leaves once the body has begun to come.
  std::thread leaving([reader] {
    pollfd waiting{reader, POLLIN, 0};
    static_cast<void>(::poll(&waiting, 1, 30000));
    ::close(reader);
  });
  PollHost loop;
  HttpOnLoop http(loop, 20);
  // The host's own choice, made after the component was created.
  http.onEvent = [](LoopComponent&, int id, void**) {
    if (id == TORNELL_HTTP_EVENT_HEADER) std::signal(SIGPIPE, SIG_DFL);
  };
  Tornell_HTTP_Set(http.handle, TORNELL_HTTP_PROP_LOCAL_FILE, 0, fifo, 0);
  int code = http.Get(url);
  std::printf("GET %d %s\n", code, code != 0 ? Tornell_HTTP_GetLastError(http.handle) : "");
  std::fflush(stdout);
  leaving.join();
  Tornell_HTTP_Set(http.handle, TORNELL_HTTP_PROP_LOCAL_FILE, 0, "", 0);
  code = http.Get(next);
  std::printf("next %d %s\n", code, http.Kept().c_str());
  std::fflush(stdout);
  std::remove(fifo);
}

// A Get or a Post started inside an event of a running call is refused with
// 143 "Busy performing current action.", whatever the event, as are Reset and
// ResetRequest, and the call runs on to its own end.
TEST_F(HttpHostInsideEvents, ARequestInsideAnEventIsRefused) {
  const Request& request = kRequests[2];
  int reached = 0;
  for (const Server& server : servers_) {
    for (const Mode mode : kModes) {
      for (int id = 1; id <= 14; ++id) {
        SCOPED_TRACE(std::string(server.version) + ", " + ModeName(mode) + ", event " + std::to_string(id));
        Host host(mode);
        Prepare(host, server, request);
        host.at = id;
        std::vector<int> nested;
        std::vector<std::string> nestedText;
        const int method = id % 2 == 0 ? TORNELL_HTTP_METHOD_GET : TORNELL_HTTP_METHOD_POST;
        const std::string elsewhere = server.base + "/echo?nested";
        host.act = [&](void**) {
          for (const int call : {method, TORNELL_HTTP_METHOD_RESET, TORNELL_HTTP_METHOD_RESET_REQUEST}) {
            nested.push_back(host.http.Do(call, const_cast<char*>(elsewhere.c_str())));
            nestedText.push_back(Tornell_HTTP_GetLastError(host.http.handle));
          }
        };
        const Host::End end = host.Call(request.method, server.base + request.path);
        if (!host.acted) continue;
        ++reached;
        EXPECT_EQ(nested, std::vector<int>(3, 143));
        EXPECT_EQ(nestedText, std::vector<std::string>(3, "Busy performing current action."));
        EXPECT_EQ(end.code, 0) << end.text;
        EXPECT_EQ(host.http.Kept(), "POST 100000");
        EXPECT_EQ(end.ends, mode == kBlocking ? 0 : 1);
        EXPECT_EQ(host.http.Count(TORNELL_HTTP_EVENT_REDIRECT), 1);
      }
    }
  }
  EXPECT_GT(reached, 50);
}

// A request started inside any event of a call is refused with 143, as Reset
// is, the call's end event included: in every event and every Log line of a
// GET with a Basic login and of a redirected POST, over HTTP/1.1 and HTTP/2,
// in the three modes; also in the lines the login logs when the URL the host
// set inside the call is applied at its end (before the asynchronous end
// event, before the blocking call returns). The call ends once, with its own
// answer; nothing of a refused request is raised or sent.
TEST_F(HttpHostInsideEvents, ARequestInsideAnyEventOfTheCallIsRefused) {
  const int methods[] = {TORNELL_HTTP_METHOD_GET, TORNELL_HTTP_METHOD_POST, TORNELL_HTTP_METHOD_HEAD,
                         TORNELL_HTTP_METHOD_PUT, TORNELL_HTTP_METHOD_DELETE};
  int reached = 0;
  for (const Server& server : servers_) {
    for (const Request* request : {&kRequests[0], &kRequests[2]}) {
      for (const Mode mode : kModes) {
        SCOPED_TRACE(std::string(server.version) + " " + request->name + ", " + ModeName(mode));
        Host host(mode);
        Prepare(host, server, *request);
        Config(host.http, "LogLevel=3");
        Tornell_HTTP_Set(host.http.handle, TORNELL_HTTP_PROP_USER, 0, "user", 0);
        Tornell_HTTP_Set(host.http.handle, TORNELL_HTTP_PROP_PASSWORD, 0, "pw", 0);
        // Over HTTP/2 too: a refusal comes before the URL is looked at.
        const std::string elsewhere = servers_[0].base + "/echo?nested";
        std::vector<std::string> started;  // where a nested request was not refused
        size_t nested = 0;
        bool inNested = false;
        const auto inner = host.http.onEvent;
        const std::string url = server.base + request->path;
        bool urlSet = false;
        bool loginLogged = false;
        host.http.onEvent = [&](LoopComponent& c, int id, void** argv) {
          inner(c, id, argv);
          if (id > TORNELL_HTTP_EVENT_TRANSFER || inNested) return;
          inNested = true;
          if (id == TORNELL_HTTP_EVENT_STATUS && !urlSet) {
            urlSet = true;
            EXPECT_EQ(Tornell_HTTP_Set(host.http.handle, TORNELL_HTTP_PROP_URL, 0, url.c_str(), 0), 0);
          }
          if (id == TORNELL_HTTP_EVENT_LOG && std::string(static_cast<const char*>(argv[1])) == "AuthScheme: Basic") {
            loginLogged = true;
          }
          const int method = methods[nested++ % std::size(methods)];
          const int answer = host.http.Do(method, const_cast<char*>(elsewhere.c_str()));
          const std::string text = Tornell_HTTP_GetLastError(host.http.handle);
          if (answer != 143 || text != "Busy performing current action.") {
            std::string where = "event " + std::to_string(id);
            if (id == TORNELL_HTTP_EVENT_LOG) where += " \"" + std::string(static_cast<const char*>(argv[1])) + "\"";
            started.push_back(where + ": " + std::to_string(answer) + " " + text);
          }
          inNested = false;
        };
        const Host::End end = host.Call(request->method, url);
        reached += static_cast<int>(nested);
        EXPECT_TRUE(loginLogged);
        EXPECT_EQ(started, std::vector<std::string>{});
        EXPECT_EQ(end.code, 0) << end.text;
        EXPECT_EQ(host.http.Kept(), Answer(*request));
        EXPECT_EQ(end.ends, mode == kBlocking ? 0 : 1);
        // No Error but the report of the test PKI's certificate.
        for (const LoopEvent& e : host.http.events) {
          EXPECT_TRUE(e.id != TORNELL_HTTP_EVENT_ERROR || e.text.rfind("Error verifying ", 0) == 0) << e.text;
        }
        EXPECT_EQ(host.http.Idle(), 1);
        host.http.onEvent = inner;
        ExpectCleanGet(host, server);
      }
    }
  }
  EXPECT_GT(reached, 300);
}

// URL, PostData, HTTPMethod and a configuration key set inside an event: the
// running call keeps the target, body, method and bound it started with (a
// query reads them); the next call has the new ones, the last of each set
// twice.
TEST_F(HttpHostInsideEvents, ASettingFromAnEventIsTheNextCalls) {
  const Request& request = kRequests[2];
  int reached = 0;
  for (const Server& server : servers_) {
    for (const Mode mode : kModes) {
      for (int id = 1; id <= 14; ++id) {
        SCOPED_TRACE(std::string(server.version) + ", " + ModeName(mode) + ", event " + std::to_string(id));
        Host host(mode);
        Prepare(host, server, request);
        host.at = id;
        host.skipEnd = false;
        const std::string other = server.base + "/to/302/echo";
        std::string runningRate;
        host.act = [&](void**) {
          // A rate this low would hold the 100,000-byte body for a minute.
          Config(host.http, "MaxTransferRate=1000");
          runningRate = Config(host.http, "MaxTransferRate");
          Config(host.http, "MaxTransferRate=2000");
          // Set again, a value is held once: its last.
          Tornell_HTTP_Set(host.http.handle, TORNELL_HTTP_PROP_POST_DATA, 0, "the first body", 14);
          Tornell_HTTP_Set(host.http.handle, TORNELL_HTTP_PROP_HTTP_METHOD, 0, "DELETE", 0);
          Tornell_HTTP_Set(host.http.handle, TORNELL_HTTP_PROP_URL, 0, other.c_str(), 0);
          Tornell_HTTP_Set(host.http.handle, TORNELL_HTTP_PROP_POST_DATA, 0, "7 bytes", 7);
          Tornell_HTTP_Set(host.http.handle, TORNELL_HTTP_PROP_HTTP_METHOD, 0, "PUT", 0);
        };
        const Host::End end = host.Call(request.method, server.base + request.path);
        if (!host.acted) continue;
        ++reached;
        EXPECT_EQ(end.code, 0) << end.text;
        EXPECT_EQ(host.http.Kept(), "POST 100000");
        EXPECT_EQ(host.http.Count(TORNELL_HTTP_EVENT_REDIRECT), 1);
        EXPECT_EQ(Text(host.http.handle, TORNELL_HTTP_PROP_URL), other);
        EXPECT_EQ(Text(host.http.handle, TORNELL_HTTP_PROP_HTTP_METHOD), "PUT");
        EXPECT_EQ(runningRate, "0");
        EXPECT_EQ(Config(host.http, "MaxTransferRate"), "2000");
        host.at = 0;
        const Host::End next = host.Call(TORNELL_HTTP_METHOD_POST, server.base + "/echo");
        EXPECT_EQ(next.code, 0) << next.text;
        EXPECT_EQ(host.http.Kept(), "PUT 7");
      }
    }
  }
  EXPECT_GT(reached, 50);
}

// A proxy belongs to the calls made while it is set: ProxyServer set inside
// an event leaves the running call direct and sends the next one to the
// proxy (which refuses the connection); emptied, the call after goes
// direct again, https (a CONNECT tunnel) as http.
TEST_F(HttpHostInsideEvents, AProxyIsTheCallsItWasSetFor) {
  const int refusing = testsupport::FreePort();
  for (const Server& server : servers_) {
    for (const Mode mode : kModes) {
      SCOPED_TRACE(std::string(server.version) + ", " + ModeName(mode));
      Host host(mode);
      Prepare(host, server, kRequests[0]);
      host.at = TORNELL_HTTP_EVENT_STATUS;
      host.act = [&](void**) {
        Tornell_HTTP_Set(host.http.handle, TORNELL_HTTP_PROP_PROXY_SERVER, 0, "127.0.0.1", 0);
        Tornell_HTTP_Set(host.http.handle, TORNELL_HTTP_PROP_PROXY_PORT, 0, Int(refusing), 0);
      };
      Host::End end = host.Call(TORNELL_HTTP_METHOD_GET, server.base + "/echo");
      ASSERT_TRUE(host.acted);
      EXPECT_EQ(end.code, 0) << end.text;
      EXPECT_EQ(host.http.Kept(), "GET 0");
      host.at = 0;
      end = host.Call(TORNELL_HTTP_METHOD_GET, server.base + "/echo");
      EXPECT_EQ(end.code, 111) << end.text;
      Tornell_HTTP_Set(host.http.handle, TORNELL_HTTP_PROP_PROXY_SERVER, 0, "", 0);
      end = host.Call(TORNELL_HTTP_METHOD_GET, server.base + "/echo");
      EXPECT_EQ(end.code, 0) << end.text;
      EXPECT_EQ(host.http.Kept(), "GET 0");
    }
  }
}


// Reset between calls ends the connection a blocking call kept, quietly
// (no event, the socket closed, the host's loop no longer watching it); the
// next call, its settings made again, opens a new one. (An asynchronous
// call keeps none.)
TEST_F(HttpHostInsideEvents, AResetBetweenCallsEndsTheKeptConnection) {
  for (const Server& server : servers_) {
    SCOPED_TRACE(server.version);
    Host host(kBlocking);
    Prepare(host, server, kRequests[0]);
    Config(host.http, "KeepAlive=true");
    const Host::End end = host.Call(TORNELL_HTTP_METHOD_GET, server.base + "/echo", 0);
    ASSERT_EQ(end.code, 0) << end.text;
    ASSERT_EQ(Int(1), Tornell_HTTP_Get(host.http.handle, TORNELL_HTTP_PROP_CONNECTED, 0, nullptr));
    ASSERT_EQ(host.loop.Watches().size(), 1u);
    const size_t raised = host.http.events.size();
    const size_t descriptors = testsupport::OpenDescriptorCount();
    EXPECT_EQ(host.http.Do(TORNELL_HTTP_METHOD_RESET), 0);
    EXPECT_EQ(host.http.events.size(), raised);
    EXPECT_EQ(Int(0), Tornell_HTTP_Get(host.http.handle, TORNELL_HTTP_PROP_CONNECTED, 0, nullptr));
    EXPECT_EQ(testsupport::OpenDescriptorCount(), descriptors - 1);
    EXPECT_TRUE(host.loop.Watches().empty()) << "the socket is still watched";
    // What Reset set back.
    Tornell_HTTP_Set(host.http.handle, TORNELL_HTTP_PROP_TIMEOUT, 0, Int(20), 0);
    host.http.Do(TORNELL_METHOD_EXTERNAL_LOOP_ON);
    Prepare(host, server, kRequests[0]);
    ExpectCleanGet(host, server);
  }
}

// A kept connection that the server closed while idle, its close brought by
// the host's DoEvents inside the next call's "Sending Request" line (before
// the call chose between it and a new one), is no end of that call: the
// call goes on a new connection and ends with its answer.
TEST_F(HttpHostInsideEvents, AnIdleCloseBroughtByTheHostsDoEventsIsNoEndOfTheNextCall) {
  struct Row {
    Server server;
    const char* first;
  };
  const Row rows[] = {{servers_[0], "/quietclose/10"}, {tls11_, "/quietclose/10"}, {servers_[1], "/close-idle"}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.server.base + row.first);
    Host host(kBlocking);
    Prepare(host, row.server, kRequests[0]);
    Config(host.http, "KeepAlive=true");
    // The first call returns before the close comes (the server waits a
    // little); on a machine too slow for that, it is made again.
    for (int tries = 0; tries < 5; ++tries) {
      const Host::End first = host.Call(TORNELL_HTTP_METHOD_GET, row.server.base + row.first, 0);
      ASSERT_EQ(first.code, 0) << first.text;
      if (Int(1) == Tornell_HTTP_Get(host.http.handle, TORNELL_HTTP_PROP_CONNECTED, 0, nullptr)) break;
    }
    ASSERT_EQ(Int(1), Tornell_HTTP_Get(host.http.handle, TORNELL_HTTP_PROP_CONNECTED, 0, nullptr));
    const size_t before = host.http.events.size();
    const auto disconnectsSince = [&] {
      int n = 0;
      for (size_t i = before; i < host.http.events.size(); ++i) n += host.http.events[i].id == TORNELL_HTTP_EVENT_DISCONNECTED ? 1 : 0;
      return n;
    };
    host.at = TORNELL_HTTP_EVENT_LOG;
    host.match = [](void** argv) { return std::string(static_cast<const char*>(argv[1])).rfind("Sending Request", 0) == 0; };
    // Pumps until the close has come (5 s at most), whenever it does.
    host.act = [&](void**) {
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
      while (disconnectsSince() == 0 && std::chrono::steady_clock::now() < deadline) {
        host.http.Do(TORNELL_HTTP_METHOD_DO_EVENTS);
      }
    };
    const Host::End end = host.Call(TORNELL_HTTP_METHOD_GET, row.server.base + "/echo", 0);
    ASSERT_TRUE(host.acted);
    EXPECT_EQ(end.code, 0) << end.text;
    EXPECT_EQ(host.http.Kept(), "GET 0");
    EXPECT_EQ(disconnectsSince(), 1);
  }
}

// The Timeout reads as the host set it in every event of a call, also while
// ConnectionTimeout bounds the connect (and the TLS handshake) of a
// blocking one.
TEST_F(HttpHostInsideEvents, TheTimeoutReadsAsSetInEveryEvent) {
  for (const Server& server : servers_) {
    for (const Mode mode : kModes) {
      SCOPED_TRACE(std::string(server.version) + ", " + ModeName(mode));
      Host host(mode);
      Prepare(host, server, kRequests[0]);
      Config(host.http, "ConnectionTimeout=7");
      std::set<intptr_t> seen;
      const auto inner = host.http.onEvent;
      host.http.onEvent = [&](LoopComponent& c, int id, void** argv) {
        seen.insert(reinterpret_cast<intptr_t>(Tornell_HTTP_Get(host.http.handle, TORNELL_HTTP_PROP_TIMEOUT, 0, nullptr)));
        inner(c, id, argv);
      };
      const Host::End end = host.Call(TORNELL_HTTP_METHOD_GET, server.base + "/echo");
      EXPECT_EQ(end.code, 0) << end.text;
      EXPECT_EQ(seen, std::set<intptr_t>{mode == kBlocking ? 20 : -20});
    }
  }
}

// An Interrupt that comes while a whole answer's end is being settled ends
// the call with 301 all the same: inside that end's Log lines ("Transfer
// Complete", "Response: ...") and inside the Redirect event of a leg whose
// answer is whole, after which no other leg starts (nothing connects).
TEST_F(HttpHostInsideEvents, AnInterruptWhileAnEndIsSettledEndsTheCall) {
  struct Where {
    const char* name;
    const char* path;
    int event;
    const char* line;  // the start of the Log line acted in
  };
  const Where wheres[] = {
      {"Transfer Complete", "/echo", TORNELL_HTTP_EVENT_LOG, "Transfer Complete"},
      {"the Response line", "/echo", TORNELL_HTTP_EVENT_LOG, "Response: "},
      {"Redirect", "/to/307/echo", TORNELL_HTTP_EVENT_REDIRECT, nullptr},
  };
  for (const Server& server : servers_) {
    for (const Where& where : wheres) {
      for (const Mode mode : kModes) {
        SCOPED_TRACE(std::string(server.version) + ", " + where.name + ", " + ModeName(mode));
        Host host(mode);
        Prepare(host, server, kRequests[0]);
        const auto inner = host.http.onEvent;
        host.http.onEvent = [&](LoopComponent& c, int id, void** argv) {
          inner(c, id, argv);
          if (host.acted || id != where.event) return;
          if (where.line != nullptr && std::string(static_cast<const char*>(argv[1])).rfind(where.line, 0) != 0) return;
          host.acted = true;
          host.actedAt = c.events.size();
          EXPECT_EQ(host.http.Do(TORNELL_HTTP_METHOD_INTERRUPT), 0);
        };
        const Host::End end = host.Call(TORNELL_HTTP_METHOD_GET, server.base + where.path);
        ASSERT_TRUE(host.acted);
        EXPECT_EQ(end.code, 301) << end.text;
        EXPECT_EQ(end.text, "Interrupted.");
        EXPECT_EQ(end.ends, mode == kBlocking || end.returned ? 0 : 1);
        EXPECT_EQ(host.ProgressAfterAct(), std::vector<int>{});
        int connects = 0;
        for (size_t i = host.actedAt; i < host.http.events.size(); ++i) {
          connects += host.http.events[i].id == TORNELL_HTTP_EVENT_CONNECTED ? 1 : 0;
        }
        EXPECT_EQ(connects, 0);
        EXPECT_EQ(host.http.Idle(), 1);
        host.http.onEvent = inner;
        ExpectCleanGet(host, server);
      }
    }
  }
}

namespace {

// A call whose events from its body's end on an Interrupt is made in: the
// answer's last Log lines, its end, the Log line of a close the server
// announced, and what its connection brings until the next call.
struct LateRow {
  const char* name;
  int server;  // 0 plain HTTP/1.1, 1 HTTP/1.1 over TLS, 2 HTTP/2
  bool proxy;  // through the plain server as an http proxy, which answers itself
  bool keepAlive;
  const char* path;
  size_t length;  // of the body
  // The server closes a kept connection a little after the answer: the
  // host's loop runs after the call until that close has come.
  bool closesLater;
  // The URL set again inside the call (in its Status event), a login set:
  // the setting's Log lines come at the call's end.
  bool urlInside = false;
};

// An event as the host tells it from the others: its kind and the first
// parameter (a Log line's text, a status).
std::string LateKey(int id, void** argv) {
  switch (id) {
    case TORNELL_HTTP_EVENT_LOG: return "Log \"" + std::string(static_cast<const char*>(argv[1])) + "\"";
    case TORNELL_HTTP_EVENT_CONNECTION_STATUS:
      return "ConnectionStatus \"" + std::string(static_cast<const char*>(argv[0])) + "\"";
    case TORNELL_HTTP_EVENT_SSL_STATUS: return "SSLStatus \"" + std::string(static_cast<const char*>(argv[0])) + "\"";
    case TORNELL_HTTP_EVENT_TRANSFER: return "Transfer";
    default: return "event " + std::to_string(id) + " (" + std::to_string(reinterpret_cast<intptr_t>(argv[0])) + ")";
  }
}

// A Log line the login set up for the URL logs.
bool IsLoginLine(void** argv) {
  const std::string text = static_cast<const char*>(argv[1]);
  for (const char* start : {"AuthScheme: ", "Authorization: ", "Proxy AuthScheme: "}) {
    if (text.rfind(start, 0) == 0) return true;
  }
  return false;
}

// One run of a row: the call, with an Interrupt in its late event `atKey`
// (the `atOccurrence`-th of that key), or none.
struct LateRun {
  Host::End end;
  std::vector<std::string> late;  // the call's events from its body's end on, until the next call
  std::vector<int> ids;
  // Raised while the call ran (before a blocking call returned, before an
  // asynchronous one's end), and not by the settings applied at its end.
  std::vector<bool> inCall;
  bool acted = false;
  bool actedInCall = false;
};

}  // namespace

// An Interrupt belongs to the call it was made in. Inside an event of a call
// after its body has come whole (the answer's last Log lines, a blocking
// call's EndTransfer and the Log line "Received header 'Connection: close',
// waiting for the connection to close." that follows it) it ends the call
// with 301 "Interrupted.", nothing of the request after it; inside the Log
// lines of a setting applied at the call's end (a URL set inside it, a login
// set), inside the event that ends an asynchronous call, or between calls
// (a kept connection the server closes or sends GOAWAY on), it changes
// nothing and the call keeps its answer. Either way the next GET on the component goes out and answers
// 200. The server's Connection: close (plain, TLS, an http proxy's own
// answer), a kept connection, one the server or the proxy closes while
// idle, KeepAlive off, and over HTTP/2 a kept connection, GOAWAY with the
// answer and a close after it; Loglevel 1 to 3, in the three modes.
TEST_F(HttpHostInsideEvents, AnInterruptAfterTheBodyIsItsCallsAlone) {
  // Never asked: the proxy answers for it.
  const std::string proxied = "http://127.0.0.1:1";
  const LateRow rows[] = {
      {"plain, the server's Connection: close", 0, false, true, "/close/10", 10, false},
      {"TLS, the server's Connection: close", 1, false, true, "/close/10", 10, false},
      {"an http proxy's Connection: close", 0, true, true, "/close/10", 10, false},
      {"plain, the server's Connection: close, the URL set inside the call", 0, false, true, "/close/10", 10, false,
       true},
      {"plain, a kept connection", 0, false, true, "/echo", 5, false},
      {"plain, a kept connection the server closes", 0, false, true, "/quietclose/10", 10, true},
      {"an http proxy, a kept connection it closes", 0, true, true, "/quietclose/10", 10, true},
      {"plain, KeepAlive off", 0, false, false, "/echo", 5, false},
      {"HTTP/2, a kept connection", 2, false, true, "/echo", 5, false},
      {"HTTP/2, GOAWAY with the answer", 2, false, true, "/goaway-open-now", 5, false},
      {"HTTP/2, GOAWAY, then the server closes", 2, false, true, "/goaway-close", 5, true},
      {"HTTP/2, a kept connection the server closes", 2, false, true, "/close-idle", 5, true},
  };
  const auto run = [&](const LateRow& row, int level, Mode mode, const std::string& atKey, int atOccurrence) {
    LateRun out;
    const Server server = row.server == 0 ? servers_[0] : row.server == 1 ? tls11_ : servers_[1];
    const Server target{server.version, row.proxy ? proxied : server.base};
    Host host(mode);
    void* const h = host.http.handle;
    Tornell_HTTP_Set(h, TORNELL_HTTP_PROP_HTTP_VERSION, 0, server.version, 0);
    if (row.proxy) {
      Tornell_HTTP_Set(h, TORNELL_HTTP_PROP_PROXY_SERVER, 0, "127.0.0.1", 0);
      Tornell_HTTP_Set(h, TORNELL_HTTP_PROP_PROXY_PORT, 0, Int(plain_->port()), 0);
    }
    Config(host.http, row.keepAlive ? "KeepAlive=true" : "KeepAlive=false");
    Config(host.http, ("LogLevel=" + std::to_string(level)).c_str());
    if (row.urlInside) {
      Tornell_HTTP_Set(h, TORNELL_HTTP_PROP_USER, 0, "user", 0);
      Tornell_HTTP_Set(h, TORNELL_HTTP_PROP_PASSWORD, 0, "pw", 0);
    }
    const std::string url = target.base + row.path;
    bool bodyEnded = false;
    bool recording = true;
    bool returned = false;
    bool ended = false;
    std::map<std::string, int> seen;
    const auto inner = host.http.onEvent;
    host.http.onEvent = [&](LoopComponent& c, int id, void** argv) {
      inner(c, id, argv);
      // The host's loop's own events (2000-2002) are no events of a call.
      if (!recording || id > TORNELL_HTTP_EVENT_TRANSFER) return;
      if (row.urlInside && id == TORNELL_HTTP_EVENT_STATUS) {
        EXPECT_EQ(Tornell_HTTP_Set(h, TORNELL_HTTP_PROP_URL, 0, url.c_str(), 0), 0);
      }
      if (!bodyEnded) {
        bodyEnded = id == TORNELL_HTTP_EVENT_TRANSFER && c.events.back().code == 1 && c.received.size() >= row.length;
        return;
      }
      const bool end = host.IsEnd(c.events.back());
      // The login's lines of the URL applied once the call has ended: no
      // call left to stop.
      const bool setting = row.urlInside && id == TORNELL_HTTP_EVENT_LOG && IsLoginLine(argv);
      const bool inCall = !setting && (mode == kBlocking ? !returned : !ended && !end);
      ended = ended || end;
      const std::string key = LateKey(id, argv);
      out.late.push_back(key);
      out.ids.push_back(id);
      out.inCall.push_back(inCall);
      const int occurrence = ++seen[key];
      if (out.acted || key != atKey || occurrence != atOccurrence) return;
      out.acted = true;
      out.actedInCall = inCall;
      host.acted = true;
      host.actedAt = c.events.size();
      EXPECT_EQ(host.http.Do(TORNELL_HTTP_METHOD_INTERRUPT), 0);
    };
    out.end = host.Call(TORNELL_HTTP_METHOD_GET, url, 0);
    returned = true;
    const std::string body = host.http.Kept();
    // Only a blocking call keeps its connection.
    if (row.closesLater && mode == kBlocking) {
      host.Wait([&] { return out.acted || host.http.Count(TORNELL_HTTP_EVENT_DISCONNECTED) != 0; }, 5000);
    }
    host.Wait([&] { return out.acted; }, 30);
    recording = false;
    EXPECT_TRUE(bodyEnded);
    if (atKey.empty()) {
      EXPECT_EQ(out.end.code, 0) << out.end.text;
      return out;
    }
    if (!out.acted) return out;
    // What came stays readable, however the call ended.
    EXPECT_EQ(body.size(), row.length);
    if (out.actedInCall) {
      EXPECT_EQ(out.end.code, 301) << out.end.text;
      EXPECT_EQ(out.end.text, "Interrupted.");
      EXPECT_EQ(out.end.ends, mode == kBlocking || out.end.returned ? 0 : 1);
      EXPECT_EQ(host.ProgressAfterAct(), std::vector<int>{});
    } else {
      EXPECT_EQ(out.end.code, 0) << out.end.text;
      EXPECT_EQ(out.end.ends, mode == kBlocking ? 0 : 1);
      EXPECT_NE(Text(h, TORNELL_HTTP_PROP_STATUS_LINE).find(" 200"), std::string::npos);
    }
    EXPECT_EQ(host.http.Idle(), 1);
    host.http.onEvent = inner;
    ExpectCleanGet(host, target);
    return out;
  };
  int reached = 0;
  int ending = 0;
  for (const LateRow& row : rows) {
    for (int level = 1; level <= 3; ++level) {
      for (const Mode mode : kModes) {
        const std::string name = std::string(row.name) + ", Loglevel " + std::to_string(level) + ", " + ModeName(mode);
        const LateRun probe = run(row, level, mode, "", 0);
        std::map<std::string, int> seen;
        for (size_t i = 0; i < probe.late.size(); ++i) {
          const int occurrence = ++seen[probe.late[i]];
          SCOPED_TRACE(name + ", Interrupt in " + probe.late[i] + " #" + std::to_string(occurrence) +
                       (probe.inCall[i] ? ", inside the call" : ", at or after its end"));
          const LateRun acted = run(row, level, mode, probe.late[i], occurrence);
          // What the connection brings (its close) comes when it comes: in
          // the read of the answer's end, after it, or between calls. The
          // call's own events come each time.
          const bool connections =
              probe.ids[i] == TORNELL_HTTP_EVENT_CONNECTION_STATUS || probe.ids[i] == TORNELL_HTTP_EVENT_DISCONNECTED;
          if (probe.inCall[i] && !connections) {
            EXPECT_TRUE(acted.acted);
          }
          if (!acted.acted) continue;
          ++reached;
          ending += acted.actedInCall ? 1 : 0;
        }
      }
    }
  }
  EXPECT_GT(reached, 300);
  EXPECT_GT(ending, 200);
}

// Reset inside the event that ends an asynchronous call (EndTransfer of a
// whole answer, the Error of a cut one) is refused with 143 and changes
// nothing: after the event the body, status line and headers read as they
// did in it, the Timeout is the host's, and the next call runs clean.
TEST_F(HttpHostInsideEvents, AResetInsideTheEndEventIsRefused) {
  struct Row {
    size_t server;  // in servers_
    const char* path;
    bool whole;
  };
  const Row rows[] = {{0, "/echo", true}, {0, "/announce/1000", false}, {1, "/echo", true}, {1, "/cut-cl-fin", false}};
  for (const Row& row : rows) {
    const Server& server = servers_[row.server];
    for (const Mode mode : {kOnLoop, kDoEvents}) {
      SCOPED_TRACE(std::string(server.version) + " " + row.path + ", " + ModeName(mode));
      Host host(mode);
      Prepare(host, server, kRequests[0]);
      std::vector<int> refused;
      std::string refusedText, kept, status, headers;
      const auto inner = host.http.onEvent;
      host.http.onEvent = [&](LoopComponent& c, int id, void** argv) {
        inner(c, id, argv);
        if (!host.IsEnd(c.events.back())) return;
        kept = host.http.Kept();
        status = Text(host.http.handle, TORNELL_HTTP_PROP_STATUS_LINE);
        headers = Text(host.http.handle, TORNELL_HTTP_PROP_TRANSFERRED_HEADERS);
        refused.push_back(host.http.Do(TORNELL_HTTP_METHOD_RESET));
        refusedText = Tornell_HTTP_GetLastError(host.http.handle);
      };
      const Host::End end = host.Call(TORNELL_HTTP_METHOD_GET, server.base + row.path);
      EXPECT_EQ(end.code == 0, row.whole) << end.code << " " << end.text;
      EXPECT_EQ(end.ends, 1);
      EXPECT_EQ(refused, std::vector<int>{143});
      EXPECT_EQ(refusedText, "Busy performing current action.");
      EXPECT_FALSE(kept.empty());
      EXPECT_TRUE(host.http.Kept() == kept);
      EXPECT_NE(status.find(" 200"), std::string::npos) << status;
      EXPECT_EQ(Text(host.http.handle, TORNELL_HTTP_PROP_STATUS_LINE), status);
      EXPECT_EQ(Text(host.http.handle, TORNELL_HTTP_PROP_TRANSFERRED_HEADERS), headers);
      EXPECT_EQ(Int(-20), Tornell_HTTP_Get(host.http.handle, TORNELL_HTTP_PROP_TIMEOUT, 0, nullptr));
      host.http.onEvent = inner;
      ExpectCleanGet(host, server);
    }
  }
}

// Connected set to 0 inside an event acts at once, not at the call's end: a
// 10 MB answer whose first Transfer event closes the connection ends there,
// cut by that close (107), far short of its body, the connection closed.
TEST_F(HttpHostInsideEvents, ConnectedZeroInsideAnEventClosesAtOnce) {
  const std::string url = servers_[0].base + "/bytes/10000000";
  for (const Mode mode : kModes) {
    SCOPED_TRACE(ModeName(mode));
    Host host(mode);
    Prepare(host, servers_[0], kRequests[0]);
    host.at = TORNELL_HTTP_EVENT_TRANSFER;
    host.act = [&](void**) {
      EXPECT_EQ(0, Tornell_HTTP_Set(host.http.handle, TORNELL_HTTP_PROP_CONNECTED, 0, Int(0), 0));
    };
    const Host::End end = host.Call(TORNELL_HTTP_METHOD_GET, url);
    ASSERT_TRUE(host.acted);
    EXPECT_EQ(end.code, 107) << end.text;
    EXPECT_EQ(end.text, "Connection closed.");
    EXPECT_EQ(end.ends, mode == kBlocking ? 0 : 1);
    EXPECT_LT(host.http.received.size(), 5000000u);
    EXPECT_EQ(Int(0), Tornell_HTTP_Get(host.http.handle, TORNELL_HTTP_PROP_CONNECTED, 0, nullptr));
    EXPECT_TRUE(host.loop.Watches().empty()) << "the socket is still watched";
    ExpectCleanGet(host, servers_[0]);
  }
}

// A setting held for the next call keeps each of its indexes: the values of
// two cookies set inside one event of a running call both go with the next
// request; the running one sends the old.
TEST_F(HttpHostInsideEvents, AHeldSettingKeepsEachIndex) {
  const std::string url = servers_[0].base + "/cookie";
  for (const Mode mode : kModes) {
    SCOPED_TRACE(ModeName(mode));
    Host host(mode);
    void* const handle = host.http.handle;
    // Set for this server: a URL naming another would drop them.
    Tornell_HTTP_Set(handle, TORNELL_HTTP_PROP_URL, 0, url.c_str(), 0);
    Tornell_HTTP_Set(handle, TORNELL_HTTP_PROP_COOKIE_COUNT, 0, Int(2), 0);
    Tornell_HTTP_Set(handle, TORNELL_HTTP_PROP_COOKIE_NAME, 0, "a", 0);
    Tornell_HTTP_Set(handle, TORNELL_HTTP_PROP_COOKIE_VALUE, 0, "1", 0);
    Tornell_HTTP_Set(handle, TORNELL_HTTP_PROP_COOKIE_NAME, 1, "b", 0);
    Tornell_HTTP_Set(handle, TORNELL_HTTP_PROP_COOKIE_VALUE, 1, "2", 0);
    host.at = TORNELL_HTTP_EVENT_STATUS;
    host.act = [&](void**) {
      EXPECT_EQ(0, Tornell_HTTP_Set(handle, TORNELL_HTTP_PROP_COOKIE_VALUE, 0, "x", 0));
      EXPECT_EQ(0, Tornell_HTTP_Set(handle, TORNELL_HTTP_PROP_COOKIE_VALUE, 1, "y", 0));
    };
    Host::End end = host.Call(TORNELL_HTTP_METHOD_GET, url);
    ASSERT_TRUE(host.acted);
    EXPECT_EQ(end.code, 0) << end.text;
    EXPECT_EQ(host.http.Kept(), "a=1; b=2");
    host.at = 0;
    end = host.Call(TORNELL_HTTP_METHOD_GET, url);
    EXPECT_EQ(end.code, 0) << end.text;
    EXPECT_EQ(host.http.Kept(), "a=x; b=y");
  }
}

// DoEvents called inside an event of a running upload, each time the event
// comes, only pumps: the body goes on as if the host had not, each byte
// once. The server reads the length and MD5 of PostData, over HTTP/1.1
// plain and over TLS and over HTTP/2, on a 307's second leg too, and each
// leg of the call once with its whole body.
TEST_F(HttpHostInsideEvents, DoEventsInsideAnEventKeepsTheUploadWhole) {
  std::string body(200000, '\0');
  for (size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>(i % 251);
  const std::string answer = "POST 200000 415d6e662118c229c6ad3f950c24702a";
  struct Upload {
    const char* name;
    const char* path;
    int leg;
  };
  const Upload uploads[] = {{"POST", "/md5", 1}, {"POST through a 307, its redirect leg", "/to/307/md5", 2}};
  std::vector<Server> servers = servers_;
  servers.push_back(tls11_);
  int reached = 0;
  for (const Server& server : servers) {
    const auto prepare = [&](Host& host) {
      Tornell_HTTP_Set(host.http.handle, TORNELL_HTTP_PROP_HTTP_VERSION, 0, server.version, 0);
      Tornell_HTTP_Set(host.http.handle, TORNELL_HTTP_PROP_POST_DATA, 0, body.data(), static_cast<int>(body.size()));
    };
    for (const Upload& upload : uploads) {
      const std::string url = server.base + upload.path;
      for (const Mode mode : kModes) {
        for (const int id : RaisedBy(mode, prepare, TORNELL_HTTP_METHOD_POST, url, upload.leg, true)) {
          const bool tls = server.base.rfind("https", 0) == 0;
          SCOPED_TRACE(std::string(server.version) + (tls ? " TLS " : " ") + upload.name + ", " + ModeName(mode) +
                       ", event " + std::to_string(id));
          Host host(mode);
          prepare(host);
          host.leg = upload.leg;
          host.at = id;
          host.everyTime = true;
          host.skipEnd = false;
          int pumps = 0;
          host.act = [&](void**) {
            EXPECT_EQ(host.http.Do(TORNELL_HTTP_METHOD_DO_EVENTS), 0);
            ++pumps;
          };
          Posts(server);
          const Host::End end = host.Call(TORNELL_HTTP_METHOD_POST, url);
          // Each leg once, each with the whole body.
          EXPECT_EQ(Posts(server), upload.leg == 1 ? "POST /md5 200000" : "POST /to/307/md5 200000\nPOST /md5 200000");
          // A certificate report comes on a full handshake only: a leg whose
          // session was resumed raises none.
          if (!host.acted) continue;
          ++reached;
          EXPECT_EQ(end.code, 0) << end.text;
          EXPECT_EQ(host.http.Kept(), answer);
          EXPECT_EQ(end.ends, mode == kBlocking ? 0 : 1);
          EXPECT_EQ(host.http.Count(TORNELL_HTTP_EVENT_REDIRECT), upload.leg - 1);
          EXPECT_GT(pumps, 0);
        }
      }
    }
  }
  EXPECT_GT(reached, 100);
}

// Inside each event of a call whose answer the server cuts (the connection
// closed in the middle of the body), every time it comes, ResetRequest and
// Reset answer 143, and the call ends once, with its cut.
TEST_F(HttpHostInsideEvents, AResetInsideACutAnswerIsRefused) {
  std::vector<Server> servers = {servers_[0], tls11_, servers_[1]};
  int reached = 0;
  for (const Server& server : servers) {
    const std::string url = server.base + (server.version == std::string("2.0") ? "/announce/300000" : "/cut");
    const auto prepare = [&](Host& host) {
      Tornell_HTTP_Set(host.http.handle, TORNELL_HTTP_PROP_HTTP_VERSION, 0, server.version, 0);
    };
    for (const Mode mode : kModes) {
      for (const int id : RaisedBy(mode, prepare, TORNELL_HTTP_METHOD_GET, url, 1, false)) {
        SCOPED_TRACE(server.base + ", " + ModeName(mode) + ", event " + std::to_string(id));
        Host host(mode);
        prepare(host);
        host.at = id;
        host.everyTime = true;
        std::vector<int> nested;
        host.act = [&](void**) {
          for (const int call : {TORNELL_HTTP_METHOD_RESET_REQUEST, TORNELL_HTTP_METHOD_RESET}) {
            nested.push_back(host.http.Do(call));
          }
        };
        const Host::End end = host.Call(TORNELL_HTTP_METHOD_GET, url);
        if (!host.acted) continue;
        ++reached;
        EXPECT_EQ(nested, std::vector<int>(nested.size(), 143));
        EXPECT_NE(end.code, 0);
        EXPECT_EQ(end.ends, mode == kBlocking || end.returned ? 0 : 1);
      }
    }
  }
  EXPECT_GT(reached, 30);
}

namespace {

// Where an upload goes: straight to the server, or through the proxy of the
// Firewall settings (SOCKS4, SOCKS5, CONNECT) on 127.0.0.1.
struct UploadRoute {
  const char* name;
  Server server;
  int firewallType;  // 0: none
  int firewallPort;
};

// The connections the HTTP/2 server recorded that reset a stream, each the
// frames it got ("type flags stream payload" a line); waits (10 s at most)
// for one. The lines of a connection are written at once, when it ends.
std::vector<std::vector<std::string>> ConnectionsThatReset(const std::string& record) {
  std::vector<std::vector<std::string>> out;
  for (int i = 0; i < 500 && out.empty(); ++i) {
    if (i > 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::istringstream lines(FileText(record));
    std::vector<std::string> frames;
    bool reset = false;
    for (std::string line; std::getline(lines, line);) {
      if (line == "EOF") {
        if (reset) out.push_back(frames);
        frames.clear();
        reset = false;
        continue;
      }
      frames.push_back(line);
      reset = reset || line.rfind("3 ", 0) == 0;
    }
  }
  return out;
}

}  // namespace

// An AttachedFile that changes inside StartTransfer(0), after the head has
// announced its length, in every mode: one that grew sends exactly what was
// announced and the call ends 0 (the server reads that length and its MD5,
// and the next GET on the kept connection reaches it whole); one that got
// shorter ends the call at once with 151 "Cannot read AttachedFile.", the
// server never gets a complete body (over HTTP/2 the stream is reset, no
// END_STREAM), and the next GET is clean. Plain, TLS, through SOCKS5, SOCKS4
// and CONNECT, and HTTP/2.
TEST_F(HttpHostInsideEvents, AnAttachedFileChangedUnderItsUploadSendsWhatItAnnounced) {
  PeerProcess socks5, dante, tiny;
  testsupport::ScratchDir danteDir("upload-change-dante"), tinyDir("upload-change-tinyproxy");
  REQUIRE_OR_SKIP(socks5.Start({"microsocks", "-i", "127.0.0.1", "-p", "{port}"}), "microsocks is not installed");
  REQUIRE_OR_SKIP(testsupport::StartDante(dante, danteDir), "dante-server is not installed");
  REQUIRE_OR_SKIP(testsupport::StartTinyproxy(tiny, tinyDir, ""), "tinyproxy or setpriv is not installed");
  constexpr size_t kSize = 100000;
  std::string body(kSize, '\0');
  for (size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>(i % 251);
  const std::string whole = "POST 100000 28cb595c158e9b74e34ae9e8da710fff";
  const std::string file = (dir_->path() / "changing").string();
  const std::string record = (dir_->path() / "frames.txt").string();
  const UploadRoute routes[] = {
      {"plain", servers_[0], 0, 0},
      {"TLS", tls11_, 0, 0},
      {"SOCKS5", servers_[0], 3, socks5.port()},
      {"SOCKS4", servers_[0], 2, dante.port()},
      {"CONNECT", servers_[0], 1, tiny.port()},
      {"HTTP/2", servers_[1], 0, 0},
  };
  for (const UploadRoute& route : routes) {
    const bool h2 = route.server.version == std::string("2.0");
    for (const bool grow : {true, false}) {
      for (const Mode mode : kModes) {
        SCOPED_TRACE(std::string(route.name) + (grow ? ", grown" : ", cut") + ", " + ModeName(mode));
        { std::ofstream(file, std::ios::binary | std::ios::trunc) << body; }
        Host host(mode);
        Tornell_HTTP_Set(host.http.handle, TORNELL_HTTP_PROP_HTTP_VERSION, 0, route.server.version, 0);
        Tornell_HTTP_Set(host.http.handle, TORNELL_HTTP_PROP_ATTACHED_FILE, 0, file.c_str(), 0);
        Config(host.http, "KeepAlive=true");
        if (route.firewallType != 0) {
          Tornell_HTTP_Set(host.http.handle, TORNELL_HTTP_PROP_FIREWALL_TYPE, 0, Int(route.firewallType), 0);
          Tornell_HTTP_Set(host.http.handle, TORNELL_HTTP_PROP_FIREWALL_HOST, 0, "127.0.0.1", 0);
          Tornell_HTTP_Set(host.http.handle, TORNELL_HTTP_PROP_FIREWALL_PORT, 0, Int(route.firewallPort), 0);
        }
        host.at = TORNELL_HTTP_EVENT_START_TRANSFER;
        host.match = [](void** argv) { return reinterpret_cast<intptr_t>(argv[0]) == 0; };
        host.act = [&](void**) {
          if (grow) {
            std::ofstream(file, std::ios::binary | std::ios::app) << "GROWN-TAIL";
          } else {
            std::filesystem::resize_file(file, kSize / 2);
          }
        };
        // The most an upload's progress reported.
        int64_t sent = -1;
        const auto inner = host.http.onEvent;
        host.http.onEvent = [&sent, inner](LoopComponent& c, int id, void** argv) {
          if (id == TORNELL_HTTP_EVENT_TRANSFER && reinterpret_cast<intptr_t>(argv[0]) == 0) {
            sent = std::max(sent, *static_cast<int64_t*>(argv[1]));
          }
          inner(c, id, argv);
        };
        Posts(route.server);
        if (h2) std::ofstream(record, std::ios::trunc).close();
        const Host::End end = host.Call(TORNELL_HTTP_METHOD_POST, route.server.base + "/md5");
        ASSERT_TRUE(host.acted);
        EXPECT_EQ(end.ends, mode == kBlocking || end.returned ? 0 : 1);
        if (grow) {
          EXPECT_EQ(end.code, 0) << end.text;
          EXPECT_EQ(host.http.Kept(), whole);
          EXPECT_EQ(Posts(route.server), "POST /md5 100000");
          // HTTP/2 reports no upload progress.
          EXPECT_EQ(sent, h2 ? -1 : static_cast<int64_t>(kSize));
        } else {
          EXPECT_EQ(end.code, 151) << end.text;
          EXPECT_EQ(end.text, "Cannot read AttachedFile.");
          EXPECT_EQ(Posts(route.server).find("100000"), std::string::npos);
          if (h2) {
            const auto connections = ConnectionsThatReset(record);
            EXPECT_FALSE(connections.empty()) << "the stream was not reset";
            for (const auto& frames : connections) {
              for (const std::string& frame : frames) EXPECT_NE(frame.rfind("0 1 ", 0), 0u) << "END_STREAM on a cut body";
            }
          }
        }
        // The next request on the component (on the kept connection, when
        // the call kept it) reaches the server as it was sent.
        ExpectCleanGet(host, route.server);
      }
    }
  }
}

// The body of a PUT or a POST is the file the call opened, whatever comes
// under its name after the head: the file renamed away or replaced inside
// StartTransfer(0), or replaced inside the Redirect event before a 307's
// second leg sends it again, still sends what it held (the server reads
// its length and MD5). An AttachedFile that is no regular file (/dev/null, a
// FIFO with or without a writer, a folder) refuses the call with 6 before
// anything goes, and a missing one with 302: the call raises nothing but the
// Log lines before its request, no connect, and the server reads no head.
// A regular file of 0 bytes is a body of 0 bytes: its head says
// Content-Length 0 and the call succeeds. HTTP/1.1, TLS and HTTP/2, in every
// mode.
TEST_F(HttpHostInsideEvents, AnAttachedFileIsTheFileTheCallOpened) {
  constexpr size_t kSize = 100000;
  std::string body(kSize, '\0');
  for (size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>(i % 251);
  const std::string md5 = "28cb595c158e9b74e34ae9e8da710fff";
  const char* kEmptyMd5 = "d41d8cd98f00b204e9800998ecf8427e";
  const std::string file = (dir_->path() / "rotated").string();
  const std::string away = file + ".1";
  const std::string lonely = (dir_->path() / "lonely-fifo").string();
  const std::string fed = (dir_->path() / "fed-fifo").string();
  const std::string empty = (dir_->path() / "empty").string();
  { std::ofstream(empty, std::ios::binary | std::ios::trunc); }
  for (const std::string& fifo : {lonely, fed}) {
    std::filesystem::remove(fifo);
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  }
  // A writer that never writes.
  const int reader = open(fed.c_str(), O_RDONLY | O_NONBLOCK);
  const int writer = open(fed.c_str(), O_WRONLY | O_NONBLOCK);
  ASSERT_GE(writer, 0);
  // Should an open wait for the lonely FIFO's writer after all, one comes
  // once a call has run 5 s, so that the test ends.
  using Clock = std::chrono::steady_clock;
  std::atomic<bool> done{false};
  std::atomic<Clock::rep> callStarted{Clock::now().time_since_epoch().count()};
  std::thread rescue([&] {
    for (int i = 0; i < 12000 && !done; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      if (Clock::now() - Clock::time_point(Clock::duration(callStarted.load())) < std::chrono::seconds(5)) continue;
      const int late = open(lonely.c_str(), O_WRONLY | O_NONBLOCK);
      if (late != -1) close(late);
    }
  });
  const auto rotate = [&] { std::filesystem::rename(file, away); };
  const auto replace = [&] {
    std::filesystem::rename(file, away);
    std::ofstream(file, std::ios::binary | std::ios::trunc) << std::string(kSize, 'R');
  };
  struct Row {
    const char* name;
    std::string attached;
    const char* path;
    int at;  // the event the host acts in (the first; StartTransfer's of the body)
    std::function<void()> act;
    std::vector<const char*> legs;  // the paths the server gets a head for; none: refused
    int refusal;
    bool empty = false;  // the body sent is none (else the file's 100,000 bytes)
  };
  const char* kNoSize = "Can't read the file size.";
  const std::vector<Row> rows = {
      {"/dev/null", "/dev/null", "/md5", 0, nullptr, {}, 6},
      {"a FIFO without a writer", lonely, "/md5", 0, nullptr, {}, 6},
      {"a FIFO with a writer", fed, "/md5", 0, nullptr, {}, 6},
      {"a folder", dir_->path().string(), "/md5", 0, nullptr, {}, 6},
      {"a missing file", away, "/md5", 0, nullptr, {}, 302},
      {"an empty file", empty, "/md5", 0, nullptr, {"/md5"}, 0, true},
      {"renamed away after the head", file, "/md5", TORNELL_HTTP_EVENT_START_TRANSFER, rotate, {"/md5"}, 0},
      {"replaced after the head", file, "/md5", TORNELL_HTTP_EVENT_START_TRANSFER, replace, {"/md5"}, 0},
      {"replaced before a 307's second leg", file, "/to/307/md5", TORNELL_HTTP_EVENT_REDIRECT, replace,
       {"/to/307/md5", "/md5"}, 0},
  };
  for (const Server& server : {servers_[0], tls11_, servers_[1]}) {
    // What the suite's earlier tests sent.
    Posts(server, "/heads");
    for (const Row& row : rows) {
      for (const int method : {TORNELL_HTTP_METHOD_PUT, TORNELL_HTTP_METHOD_POST}) {
        const std::string name = method == TORNELL_HTTP_METHOD_PUT ? "PUT" : "POST";
        for (const Mode mode : kModes) {
          SCOPED_TRACE(server.base + ", " + row.name + ", " + name + ", " + ModeName(mode));
          std::filesystem::remove(away);
          { std::ofstream(file, std::ios::binary | std::ios::trunc) << body; }
          Host host(mode);
          host.http.textEvents.push_back(TORNELL_HTTP_EVENT_LOG);
          Tornell_HTTP_Set(host.http.handle, TORNELL_HTTP_PROP_HTTP_VERSION, 0, server.version, 0);
          Tornell_HTTP_Set(host.http.handle, TORNELL_HTTP_PROP_ATTACHED_FILE, 0, row.attached.c_str(), 0);
          host.at = row.at;
          if (row.at == TORNELL_HTTP_EVENT_START_TRANSFER) {
            host.match = [](void** argv) { return reinterpret_cast<intptr_t>(argv[0]) == 0; };
          }
          host.act = [&row](void**) { row.act(); };
          callStarted = Clock::now().time_since_epoch().count();
          const Host::End end = host.Call(method, server.base + row.path);
          // The call's file goes with its end, however it ended.
          for (const std::string& path : {file, away, lonely, empty, dir_->path().string()}) {
            EXPECT_FALSE(IsOpenHere(path)) << path;
          }
          std::string heads;
          const std::string sent = row.empty ? "0" : std::to_string(kSize);
          for (const char* leg : row.legs) heads += (heads.empty() ? "" : "\n") + name + " " + leg + " " + sent;
          EXPECT_EQ(Posts(server, "/heads"), heads);
          if (row.refusal != 0) {
            EXPECT_EQ(end.code, row.refusal) << end.text;
            EXPECT_EQ(end.text, row.refusal == 6 ? kNoSize : "Can't open AttachedFile.");
            EXPECT_TRUE(end.returned);
            std::vector<std::string> raised;
            for (size_t i = host.from; i < host.http.events.size(); ++i) {
              const LoopEvent& e = host.http.events[i];
              if (e.id == TORNELL_HTTP_EVENT_LOG && e.text.rfind("Sending", 0) != 0) continue;
              raised.push_back(std::to_string(e.id) + " " + e.text);
            }
            EXPECT_EQ(raised, std::vector<std::string>{});
          } else {
            EXPECT_EQ(host.acted, row.act != nullptr);
            EXPECT_EQ(end.code, 0) << end.text;
            EXPECT_EQ(end.ends, mode == kBlocking ? 0 : 1);
            EXPECT_EQ(host.http.Kept(), name + " " + sent + " " + (row.empty ? kEmptyMd5 : md5));
          }
          ExpectCleanGet(host, server);
        }
      }
    }
  }
  done = true;
  rescue.join();
  close(writer);
  close(reader);
}

namespace {

int OpenDescriptors() {
  int count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++count;
  return count;
}

// Connections the listener holds, taken and closed.
int TakeConnections(const testsupport::LoopbackListener& listener) {
  int taken = 0;
  for (int fd; (fd = ::accept4(listener.fd, nullptr, nullptr, SOCK_NONBLOCK)) != -1; ++taken) ::close(fd);
  return taken;
}


// The socket of the connection a blocking call kept, -1 when none.
int KeptSocket(HttpOnLoop& http) {
  const std::string handle = Config(http, "SocketHandle");
  return handle.empty() ? -1 : std::atoi(handle.c_str());
}

// Whether the peer's close is in the socket (not yet read): its TCP state.
bool PeerClosed(int fd) {
  tcp_info info{};
  socklen_t size = sizeof info;
  return fd >= 0 && getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &size) == 0 && info.tcpi_state == TCP_CLOSE_WAIT;
}

// A blocking GET on a connection the server closed while it was kept: the
// close is in the socket, unread, when the call starts, so the call finds
// it and says so in a Log line ("The kept connection was closed by the
// server; connecting again."), where the host runs DoEvents until the close
// has come (5 s at most). The call's end, or a failure before it (no
// kept connection).
struct AfterAnIdleClose {
  Host::End end;
  int connectsAfterAct = 0;  // ConnectionStatus and Connected events after the kept connection's close
  int descriptorsBefore = 0;  // before the first call
  bool ready = false;  // the close was in the socket, and the host acted on it
};

AfterAnIdleClose CallAfterAnIdleClose(Host& host, const std::string& base) {
  AfterAnIdleClose out;
  out.descriptorsBefore = OpenDescriptors();
  Config(host.http, "KeepAlive=true");
  // The first call returns before the close comes (the server waits a
  // little); on a machine too slow for that, it is made again.
  Host::End first;
  int fd = -1;
  for (int tries = 0; tries < 5 && fd == -1; ++tries) {
    first = host.Call(TORNELL_HTTP_METHOD_GET, base + "/quietclose/10", 0);
    EXPECT_EQ(first.code, 0) << first.text;
    fd = KeptSocket(host.http);
  }
  EXPECT_NE(fd, -1) << "no connection kept";
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!PeerClosed(fd) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  const bool closeCame = PeerClosed(fd);
  EXPECT_TRUE(closeCame) << "the server's close did not come";
  const size_t before = host.http.events.size();
  const auto disconnects = [&] {
    int n = 0;
    for (size_t i = before; i < host.http.events.size(); ++i) {
      n += host.http.events[i].id == TORNELL_HTTP_EVENT_DISCONNECTED ? 1 : 0;
    }
    return n;
  };
  host.at = TORNELL_HTTP_EVENT_LOG;
  host.match = [](void** argv) {
    return std::string(static_cast<const char*>(argv[1])).rfind("The kept connection was closed", 0) == 0;
  };
  host.act = [&](void**) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (disconnects() == 0 && std::chrono::steady_clock::now() < until) host.http.Do(TORNELL_HTTP_METHOD_DO_EVENTS);
  };
  out.end = host.Call(TORNELL_HTTP_METHOD_GET, base + "/echo", 0);
  EXPECT_TRUE(host.acted);
  EXPECT_EQ(disconnects(), 1);
  out.ready = first.code == 0 && closeCame && host.acted;
  // After the kept connection's own end.
  bool closed = false;
  for (size_t i = host.actedAt; i < host.http.events.size(); ++i) {
    const int id = host.http.events[i].id;
    const bool connecting = id == TORNELL_HTTP_EVENT_CONNECTION_STATUS || id == TORNELL_HTTP_EVENT_CONNECTED;
    if (closed && connecting) ++out.connectsAfterAct;
    closed = closed || id == TORNELL_HTTP_EVENT_DISCONNECTED;
  }
  return out;
}

}  // namespace

// A leg's connect once its call has ended without an Interrupt opens no
// connection. The host's DoEvents inside the Log line that says the kept
// connection was closed reads that close, which would end a call that took
// it for its own (the test below: it does not); the leg's connect
// that follows raises nothing of a connection, leaves no descriptor open,
// and the next GET answers 200. Should the call go on instead, it answers
// on the connection it makes. Plain and TLS.
TEST_F(HttpHostInsideEvents, AConnectAfterTheCallEndedOpensNothing) {
  for (const Server& server : {servers_[0], tls11_}) {
    SCOPED_TRACE(server.base);
    Host host(kBlocking);
    const AfterAnIdleClose got = CallAfterAnIdleClose(host, server.base);
    if (!got.ready) continue;
    // A call that went on answers; one that ended connected nothing.
    if (got.end.code != 0) {
      EXPECT_EQ(got.connectsAfterAct, 0) << got.end.code << " " << got.end.text;
      EXPECT_EQ(OpenDescriptors(), got.descriptorsBefore);
    }
    ExpectCleanGet(host, server);
    EXPECT_EQ(OpenDescriptors(), got.descriptorsBefore + 1);  // the GET's kept connection
  }
}

// A DoEvents inside a call's event leaves the call going on
// as if the host had not called it: the close of the kept connection that
// DoEvents reads inside the Log line that announces a new connection is no
// end of the call (as it is none inside "Sending Request"), which connects
// again and answers. Plain and TLS.
TEST_F(HttpHostInsideEvents, AnIdleCloseReadInsideTheLogLineThatSaysSoIsNoEndOfTheCall) {
  for (const Server& server : {servers_[0], tls11_}) {
    SCOPED_TRACE(server.base);
    Host host(kBlocking);
    const AfterAnIdleClose got = CallAfterAnIdleClose(host, server.base);
    if (!got.ready) continue;
    EXPECT_EQ(got.end.code, 0) << got.end.text;
    EXPECT_EQ(host.http.Kept(), "GET 0");
  }
}

// An Interrupt inside an event a call raises before its socket exists (its
// URL and "Sending Request" Log lines, TLS's "Attempting to connect to
// server.") or while it connects (the first ConnectionStatus), alone or
// followed in that event by a Set, a Config (MaxTransferRate) or a DoEvents
// (a wait step, which ends a blocking call there and then), directly, through
// a SOCKS5 firewall and through ProxyServer: the call ends with 301
// "Interrupted.", starts no connect after an Interrupt that came before its
// socket (the first hop is a listener that only counts them), leaves no
// descriptor open, and the next GET answers 200 with what the host set.
TEST_F(HttpHostInsideEvents, AnInterruptBeforeTheConnectionLeavesNothingOpen) {
  testsupport::LoopbackListener hop(64);
  ASSERT_NE(hop.fd, -1);
  ASSERT_EQ(::fcntl(hop.fd, F_SETFL, O_NONBLOCK), 0);
  const std::string silent = "127.0.0.1:" + std::to_string(hop.port) + "/echo";
  struct Where {
    const char* name;
    int id;
    const char* prefix;  // of the event's text (a Log line's, TLS's status)
    bool beforeSocket;
  };
  const Where wheres[] = {
      {"URL line", TORNELL_HTTP_EVENT_LOG, "URL: ", true},
      {"Sending Request line", TORNELL_HTTP_EVENT_LOG, "Sending Request", true},
      {"SSLStatus at connect", TORNELL_HTTP_EVENT_SSL_STATUS, "Attempting to connect", true},
      {"first ConnectionStatus", TORNELL_HTTP_EVENT_CONNECTION_STATUS, "", false},
  };
  struct Then {
    const char* name;
    std::function<void(HttpOnLoop&)> act;
  };
  const Then thens[] = {
      {"alone", [](HttpOnLoop&) {}},
      {"then MaxTransferRate=1000", [](HttpOnLoop& http) { Config(http, "MaxTransferRate=1000"); }},
      {"then Set Accept", [](HttpOnLoop& http) { Tornell_HTTP_Set(http.handle, TORNELL_HTTP_PROP_ACCEPT, 0, "x/y", 0); }},
      {"then DoEvents", [](HttpOnLoop& http) { http.Do(TORNELL_HTTP_METHOD_DO_EVENTS); }},
  };
  struct Kind {
    const char* name;
    const char* version;
    std::string url;  // to the listener
    Server next;      // the real server of the next GET
  };
  const Kind kinds[] = {{"HTTP/1.1", "1.1", "http://" + silent, servers_[0]},
                        {"TLS", "1.1", "https://" + silent, tls11_},
                        {"HTTP/2", "2.0", "https://" + silent, servers_[1]}};
  enum Route { kDirect, kSocks5, kProxyServer };
  const char* routeNames[] = {"direct", "SOCKS5", "ProxyServer"};
  int reached = 0;
  for (const Kind& kind : kinds) {
    const bool tls = kind.url.rfind("https", 0) == 0;
    for (const Route route : {kDirect, kSocks5, kProxyServer}) {
      for (const Where& where : wheres) {
        // A silent first hop: the connection's own statuses come only where
        // TLS starts on a bare connection.
        if (!tls && where.id == TORNELL_HTTP_EVENT_SSL_STATUS) continue;
        if (where.id == TORNELL_HTTP_EVENT_CONNECTION_STATUS && (!tls || route != kDirect)) continue;
        for (const Then& then : thens) {
          for (const Mode mode : {kBlocking, kOnLoop}) {
            SCOPED_TRACE(std::string(kind.name) + ", " + routeNames[route] + ", " + where.name + ", " + then.name +
                         ", " + ModeName(mode));
            Host host(mode);
            void* h = host.http.handle;
            Tornell_HTTP_Set(h, TORNELL_HTTP_PROP_HTTP_VERSION, 0, kind.version, 0);
            if (route == kSocks5) {
              Tornell_HTTP_Set(h, TORNELL_HTTP_PROP_FIREWALL_TYPE, 0, Int(3), 0);
              Tornell_HTTP_Set(h, TORNELL_HTTP_PROP_FIREWALL_HOST, 0, "127.0.0.1", 0);
              Tornell_HTTP_Set(h, TORNELL_HTTP_PROP_FIREWALL_PORT, 0, Int(hop.port), 0);
            }
            if (route == kProxyServer) {
              Tornell_HTTP_Set(h, TORNELL_HTTP_PROP_PROXY_SERVER, 0, "127.0.0.1", 0);
              Tornell_HTTP_Set(h, TORNELL_HTTP_PROP_PROXY_PORT, 0, Int(hop.port), 0);
            }
            host.at = where.id;
            const std::string prefix = where.prefix;
            host.match = [&](void** argv) {
              const char* text = static_cast<const char*>(argv[where.id == TORNELL_HTTP_EVENT_LOG ? 1 : 0]);
              return text != nullptr && std::string(text).rfind(prefix, 0) == 0;
            };
            host.act = [&](void**) {
              EXPECT_EQ(host.http.Do(TORNELL_HTTP_METHOD_INTERRUPT), 0);
              then.act(host.http);
            };
            TakeConnections(hop);
            const int before = OpenDescriptors();
            const Host::End end = host.Call(TORNELL_HTTP_METHOD_GET, kind.url);
            ASSERT_TRUE(host.acted);
            ++reached;
            EXPECT_EQ(end.code, 301) << end.text;
            EXPECT_EQ(end.text, "Interrupted.");
            EXPECT_EQ(end.ends, mode == kBlocking || end.returned ? 0 : 1);
            EXPECT_EQ(host.ProgressAfterAct(), std::vector<int>{});
            EXPECT_EQ(OpenDescriptors(), before);
            const int connects = TakeConnections(hop);
            if (where.beforeSocket) {
              EXPECT_EQ(connects, 0) << "a connect started after the Interrupt";
            }
            EXPECT_EQ(Config(host.http, "MaxTransferRate"), then.name == std::string(thens[1].name) ? "1000" : "0");
            // The next call, to a server that answers, on a clean component.
            Tornell_HTTP_Set(h, TORNELL_HTTP_PROP_FIREWALL_TYPE, 0, Int(0), 0);
            Tornell_HTTP_Set(h, TORNELL_HTTP_PROP_PROXY_SERVER, 0, "", 0);
            ExpectCleanGet(host, kind.next);
          }
        }
      }
    }
  }
  EXPECT_EQ(reached, 3 * 3 * 2 * 4 * 2 + 2 * 3 * 4 * 2 + 2 * 4 * 2);
}

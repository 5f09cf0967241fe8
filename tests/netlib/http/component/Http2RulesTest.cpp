// HTTP/2 responses that break the rules of RFC 9113 (content-length against
// DATA, pseudo-headers, field names, header compression, header list size),
// from a python server writing hand-made frames over TLS with ALPN h2,
// driven by the C host through the component's entry points: the code and
// text the host reads, the time taken, and the GOAWAY the server receives.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>
#include <string>
#include <vector>

#include "HttpHandle.h"
#include "PeerProcess.h"
#include "TestFiles.h"
#include "TestSupport.h"
#include "TestText.h"

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

std::string Escaped(const std::string& text) {
  std::string out;
  for (const char c : text) {
    if (c == '\r') out += "\\r";
    else if (c == '\n') out += "\\n";
    else out += c;
  }
  return out;
}

double Seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

class Http2Rules : public ::testing::Test {
 protected:
  void SetUp() override {
    REQUIRE_OR_SKIP(testsupport::HavePythonModule("hpack") && !testsupport::FindProgram("openssl").empty(),
                    "python3-hpack or openssl is not installed");
    const std::string d = dir_.path().string();
    const std::string make = "cd " + d + " && openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes " +
                             "-subj /CN=localhost -days 2 -keyout key.pem -out cert.pem >/dev/null 2>&1";
    ASSERT_EQ(std::system(make.c_str()), 0);
    record_ = d + "/frames.txt";
    const fs::path script = testsupport::SourceDir() / "tests/netlib/http/component/h2_rules_server.py";
    ASSERT_TRUE(server_.Start({"/usr/bin/python3", script.string(), "{port}", d + "/cert.pem", d + "/key.pem", record_}));
  }

  // One GET over HTTP/2, with a fresh component unless `again`; its code.
  int Get(const std::string& path, int timeout = 10, bool absolute = false, bool again = false) {
    if (!again) {
      HttpHostInit(host_.get());
      host_->serverAccept = 1;  // the test's own certificate
      http_.reset(Tornell_HTTP_Create(HttpHostCallback, host_.get()));
      host_->handle = http_.get();
    }
    const char* answer = nullptr;
    EXPECT_EQ(HttpHostSetText(http_.get(), 24, "2.0"), 0);
    EXPECT_EQ(HttpHostSetInt(http_.get(), 53, timeout), 0);
    if (absolute) {
      EXPECT_EQ(HttpHostConfig(http_.get(), "AbsoluteTimeout=True", &answer), 0);
    }
    const std::string url = "https://127.0.0.1:" + std::to_string(server_.port()) + path;
    const Clock::time_point start = Clock::now();
    const auto cpuStart = testsupport::ThreadCpuTime();
    const int code = HttpHostUrlMethod(http_.get(), 6, url.c_str());
    seconds_ = Seconds(start);
    cpuSeconds_ = std::chrono::duration<double>(testsupport::ThreadCpuTime() - cpuStart).count();
    return code;
  }

  std::string Error() const { return Tornell_HTTP_GetLastError(http_.get()); }

  // One request of any method on the component as it stands (a fresh one
  // when there is none yet), with KeepAlive on or off; its code.
  int Send(int method, const std::string& path, bool keepAlive, int timeout = 10, const char* postData = nullptr) {
    if (http_ == nullptr) {
      HttpHostInit(host_.get());
      host_->serverAccept = 1;
      http_.reset(Tornell_HTTP_Create(HttpHostCallback, host_.get()));
      host_->handle = http_.get();
    }
    const char* answer = nullptr;
    EXPECT_EQ(HttpHostSetText(http_.get(), 24, "2.0"), 0);
    EXPECT_EQ(HttpHostSetInt(http_.get(), 53, timeout), 0);
    EXPECT_EQ(HttpHostConfig(http_.get(), keepAlive ? "KeepAlive=True" : "KeepAlive=False", &answer), 0);
    if (postData != nullptr) {
      // PostData is bytes: a length of 0 would leave it empty.
      EXPECT_EQ(HttpHostSetBytes(http_.get(), 34, postData, static_cast<int>(std::strlen(postData))), 0);
    }
    const Clock::time_point start = Clock::now();
    const int code = HttpHostUrlMethod(http_.get(), method, Url(path).c_str());
    seconds_ = Seconds(start);
    return code;
  }

  std::string Url(const std::string& path) const {
    return "https://127.0.0.1:" + std::to_string(server_.port()) + path;
  }

  // curl's exit code for the same URLs over HTTP/2 (one connection when it
  // may keep it), -1 without curl.
  int Curl(const std::string& paths) const {
    if (testsupport::FindProgram("curl").empty()) return -1;
    std::string command = "timeout 30 curl -sk --http2 -o /dev/null -o /dev/null";
    std::istringstream each(paths);
    for (std::string path; each >> path;) command += " '" + Url(path) + "'";
    bool ok = false;
    const std::string out = testsupport::RunCommand(command + " >/dev/null 2>&1; echo $?", ok);
    return ok ? std::atoi(out.c_str()) : -1;
  }

  // The frames the client sent after its request, once the server saw the
  // close: "type flags stream payload-hex" lines, then "EOF".
  std::vector<std::string> ClientFrames() const {
    const Clock::time_point start = Clock::now();
    while (Seconds(start) < 5) {
      std::ifstream in(record_);
      std::vector<std::string> lines;
      for (std::string line; std::getline(in, line);) lines.push_back(line);
      if (!lines.empty() && lines.back() == "EOF") return lines;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return {};
  }

  // The error code of the GOAWAY among the frames, -1 when there is none.
  int GoAwayCode() const {
    for (const std::string& line : ClientFrames()) {
      std::istringstream fields(line);
      int type = -1;
      int flags = 0;
      int stream = 0;
      std::string payload;
      fields >> type >> flags >> stream >> payload;
      if (type == 7 && payload.size() >= 16) return std::stoi(payload.substr(8, 8), nullptr, 16);
    }
    return -1;
  }

  testsupport::TempFolder dir_{"h2rules-test"};
  testsupport::PeerProcess server_;
  std::string record_;
  std::unique_ptr<HttpHost> host_ = std::make_unique<HttpHost>();
  Http http_;
  double seconds_ = 0;
  double cpuSeconds_ = 0;  // our own work: what a busy machine does not stretch
};

struct RuleCase {
  const char* path;
  int code;          // what Get returns
  const char* text;  // the error text the host reads
  const char* body;  // what was delivered before the fault showed
};

TEST_F(Http2Rules, AMatchingContentLengthIsAccepted) {
  ASSERT_EQ(Get("/ok"), 0) << Error();
  EXPECT_EQ(Body(http_.get(), ""), "hello");
}

// The connection a malformed response ended is not used again, with or
// without KeepAlive: the next request gets a new one.
TEST_F(Http2Rules, TheNextRequestAfterAMalformedResponseSucceeds) {
  for (const char* keepAlive : {"False", "True"}) {
    SCOPED_TRACE(keepAlive);
    ASSERT_EQ(Get("/upper"), 1);
    const char* answer = nullptr;
    ASSERT_EQ(HttpHostConfig(http_.get(), (std::string("KeepAlive=") + keepAlive).c_str(), &answer), 0);
    EXPECT_EQ(Get("/ok", 10, false, true), 0) << Error();
    EXPECT_EQ(Body(http_.get(), ""), "hello");
    EXPECT_EQ(Get("/cl-long", 10, false, true), 151);
    EXPECT_EQ(Get("/ok", 10, false, true), 0) << Error();
  }
}

TEST_F(Http2Rules, MalformedResponsesFailWithTheirOwnTextAndAGoAway) {
  const std::vector<RuleCase> cases = {
      {"/cl-short", 151, "HTTP protocol error. Body ended after 5 bytes of its Content-Length 100.", ""},
      {"/cl-long", 151, "HTTP protocol error. Body longer than its Content-Length 3.", ""},
      {"/cl-over", 151, "HTTP protocol error. Body longer than its Content-Length 3.", "hel"},
      {"/cl-bad", 1, "PROTOCOL_ERROR: Receive Headers Frame with content-length \"5abc\".", ""},
      {"/data-first", 1, "PROTOCOL_ERROR: Receive Data Frame before the response headers.", ""},
      {"/upper", 1, "PROTOCOL_ERROR: Receive Headers Frame with field name \"X-Upper\".", ""},
      {"/pseudo-after", 1, "PROTOCOL_ERROR: Receive Headers Frame with :status after a regular field.", ""},
      {"/pseudo-unknown", 1, "PROTOCOL_ERROR: Receive Headers Frame with pseudo-header :foo.", ""},
      {"/pseudo-repeat", 1, "PROTOCOL_ERROR: Receive Headers Frame with :status twice.", ""},
      {"/pseudo-request", 1, "PROTOCOL_ERROR: Receive Headers Frame with pseudo-header :method.", ""},
      {"/no-status", 1, "PROTOCOL_ERROR: Receive Headers Frame without :status.", ""},
      {"/trailer-pseudo", 1, "PROTOCOL_ERROR: Receive Headers Frame with pseudo-header :status in the trailers.", "x"},
      {"/bad-index", 9, "COMPRESSION_ERROR: Decode Header Block with an index beyond the table: 255.", ""},
      {"/big-list", 151, "HTTP protocol error. Header section above 262144 bytes.", ""},
  };
  for (const RuleCase& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(Get(c.path), c.code);
    EXPECT_EQ(Error(), c.text);
    EXPECT_EQ(Body(http_.get(), ""), c.body);
    EXPECT_LT(seconds_, 5.0);
    // The server hears PROTOCOL_ERROR for a message that breaks a rule.
    EXPECT_EQ(GoAwayCode(), c.code == 151 ? 1 : c.code);
    std::filesystem::remove(record_);
  }
}

// 100,000 one-byte fields in a 100 KB block would be 4.4 MB of header list:
// refused at the bound, long before they are all decoded.
TEST_F(Http2Rules, AHeaderFloodIsRefusedAtTheListBound) {
  EXPECT_EQ(Get("/flood"), 151);
  EXPECT_EQ(Error(), "HTTP protocol error. Header section above 262144 bytes.");
  std::printf("header flood of 100,000 fields refused in %.3f s of CPU\n", cpuSeconds_);
  EXPECT_LT(cpuSeconds_, 1.0);
  EXPECT_EQ(GoAwayCode(), 1);
}

// Just within the bound, every field reaches the host, in linear time.
TEST_F(Http2Rules, AResponseWithinTheListBoundIsDeliveredWhole) {
  ASSERT_EQ(Get("/many"), 0) << Error();
  std::printf("5,900 header fields delivered in %.3f s of CPU\n", cpuSeconds_);
  EXPECT_LT(cpuSeconds_, 2.0);
  EXPECT_EQ(Body(http_.get(), ""), "many");
  EXPECT_EQ(HttpHostGetInt(http_.get(), 30), 5901);  // with :status
}

// A response that stops, and one that never stops, end at the Timeout with
// the text HTTP/1 gives.
TEST_F(Http2Rules, TheTimeoutEndsAStalledAndABusyResponse) {
  EXPECT_EQ(Get("/stall", 1), 301);
  EXPECT_EQ(Error(), "Timeout.");
  EXPECT_GT(seconds_, 0.9);
  EXPECT_LT(seconds_, 3.0);
  EXPECT_EQ(Get("/busy", 1, true), 301);
  EXPECT_EQ(Error(), "Timeout.");
  std::printf("busy response ended %.3f s after a 1 s Timeout was armed\n", seconds_);
  EXPECT_GT(seconds_, 0.9);
  EXPECT_LT(seconds_, 3.0);
}

// Trailer fields come as Header events after the body. An Interrupt in
// the Transfer event of the last DATA, which came in one read with the
// trailers, ends the call: 301 "Interrupted.", and no Header event for them.
TEST_F(Http2Rules, TrailersAfterAnInterruptRaiseNoHeader) {
  for (const bool interrupt : {false, true}) {
    SCOPED_TRACE(interrupt ? "Interrupt in the last Transfer" : "whole");
    HttpHostInit(host_.get());
    host_->serverAccept = 1;  // the test's own certificate
    host_->interruptOnTransfer = interrupt ? 1 : 0;
    http_.reset(Tornell_HTTP_Create(HttpHostCallback, host_.get()));
    host_->handle = http_.get();
    const int code = Send(6, "/trailers", false);
    EXPECT_EQ(code, interrupt ? 301 : 0) << Error();
    if (interrupt) {
      EXPECT_EQ(Error(), "Interrupted.");
    }
    EXPECT_EQ(std::string(host_->body, static_cast<size_t>(host_->bodyLength)), "tail");
    int trailers = 0;
    for (int i = 0; i < host_->count; ++i) {
      const HttpHostEvent& event = host_->events[i];
      if (event.id == TORNELL_HTTP_EVENT_HEADER && std::strcmp(event.text, "x-sum") == 0) ++trailers;
    }
    EXPECT_EQ(trailers, interrupt ? 0 : 1);
    EXPECT_LT(seconds_, 5.0);
  }
}

struct CutCase {
  const char* path;
  int code;
  const char* text;
  size_t body;          // bytes readable afterwards
  bool stands = false;  // the answer stands, with its EndTransfer
  int method = 6;       // Get; 7 is Head
  // curl fails as we do; it takes a reset that follows the head of an answer
  // without content for an empty reply (52).
  bool curl = true;
};

// A body that stops before END_STREAM is cut, whatever ended the
// connection or the stream (a close, a reset without error) and whether or
// not a length was announced (RFC 9113 8.1): what came stays readable, and
// curl fails the same transfers. Once END_STREAM is in, a reset that
// follows leaves the answer standing, as it does for curl. So does an answer
// that can have no content (to HEAD, a 204, a 304) once its headers are in.
TEST_F(Http2Rules, ABodyCutBeforeTheEndOfItsStreamIsAnError) {
  const std::vector<CutCase> cases = {
      {"/cut-fin", 107, "Connection closed.", 48000},
      {"/cut-notify", 107, "Connection closed.", 48000},
      {"/cut-cl-fin", 107, "Connection closed.", 48000},
      {"/cut-cl-notify", 107, "Connection closed.", 48000},
      {"/rst-cl", 151, "HTTP protocol error. Body ended after 500 bytes of its Content-Length 1000.", 500},
      {"/rst-no-cl", 162, "HTTP/2 Protocol Error: Stream reset (NO_ERROR) before the end of its response.", 500},
      {"/rst-after-end", 0, "", 1000, true},
      {"/rst-204", 0, "", 0, true, 6, false},
      {"/rst-head", 0, "", 0, true, 7, false},
      // A 304 ends with 151 as it always does, and stands the same.
      {"/rst-304", 151, "HTTP protocol error. 304 Not Modified.", 0, true, 6, false},
  };
  for (const CutCase& c : cases) {
    SCOPED_TRACE(c.path);
    http_.reset();
    EXPECT_EQ(Send(c.method, c.path, false), c.code);
    if (c.code != 0) {
      EXPECT_EQ(Error(), c.text);
    }
    EXPECT_EQ(Body(http_.get(), "").size(), c.body);
    if (c.stands) {
      EXPECT_EQ(HttpHostCount(host_.get(), 4), 1);
    }
    EXPECT_LT(seconds_, 5.0);
    const int curl = c.curl ? Curl(c.path) : -1;
    if (curl >= 0) {
      EXPECT_EQ(curl != 0, !c.stands) << "curl " << curl;
    }
  }
}

struct KeptCase {
  const char* first;   // answered on the connection that is kept
  int method;          // of the second request
  const char* second;
  int code;            // what the second request returns
  const char* text;
  const char* body;
};

// A connection the server has ended (GOAWAY, a close while idle) takes no
// new stream: the next request goes on a new connection, as curl's does. A
// refused stream, which nothing processed, goes again for any method; one
// left unprocessed by a GOAWAY, or by a close before any answer, only when
// its method may be repeated.
TEST_F(Http2Rules, ARequestTheServerDidNotTakeGoesOnANewConnection) {
  const char* unprocessed = "HTTP/2 Protocol Error: Stream not processed before GoAway. "
                            "The associated condition is not a result of an error. Error code 0x0 (NO_ERROR).";
  const std::vector<KeptCase> cases = {
      {"/goaway-open", 6, "/ok", 0, "", "hello"},
      {"/goaway-open", 9, "/ok", 0, "", "hello"},
      {"/goaway-close", 6, "/ok", 0, "", "hello"},
      {"/goaway-open-now", 4, "/ok", 0, "", "hello"},
      {"/goaway-close-now", 6, "/ok", 0, "", "hello"},
      {"/close-idle", 6, "/ok", 0, "", "hello"},
      {"/close-idle", 9, "/ok", 0, "", "hello"},
      {"/ok", 6, "/unprocessed-once-get", 0, "", "hello"},
      {"/ok", 10, "/unprocessed-once-put", 0, "", "hello"},
      {"/ok", 9, "/unprocessed-once-post", 162, unprocessed, ""},
      {"/ok", 9, "/refuse-once-kept", 0, "", "hello"},
      {"/ok", 6, "/close-once-get", 0, "", "hello"},
      {"/ok", 9, "/close-once-post", 107, "Connection closed.", ""},
      {nullptr, 9, "/refuse-once-new", 0, "", "hello"},
      // A server that refuses a body sent before its SETTINGS are
      // acknowledged (nginx, below 64 KB of preread) refuses no first upload.
      {nullptr, 10, "/settled-body", 0, "", "got 4"},
      {nullptr, 9, "/settled-body", 0, "", "got 4"},
  };
  for (const KeptCase& c : cases) {
    SCOPED_TRACE(std::string(c.first != nullptr ? c.first : "-") + " then " + c.second);
    http_.reset();
    if (c.first != nullptr) {
      ASSERT_EQ(Send(6, c.first, true), 0) << Error();
      ASSERT_EQ(Body(http_.get(), ""), "hello");
      // The server's GOAWAY or close arrives while the connection is idle.
      std::this_thread::sleep_for(std::chrono::milliseconds(400));
    }
    const bool body = c.method == 9 || c.method == 10;
    EXPECT_EQ(Send(c.method, c.second, true, 10, body ? "data" : nullptr), c.code) << Error();
    if (c.code != 0) {
      EXPECT_EQ(Error(), c.text);
    }
    EXPECT_EQ(Body(http_.get(), ""), c.body);
    EXPECT_LT(seconds_, 5.0);
  }
  // curl takes a new connection after a GOAWAY, and sends a refused
  // request again.
  for (const char* paths : {"/goaway-open-now /ok", "/goaway-close-now /ok", "/refuse-once-curl"}) {
    const int curl = Curl(paths);
    if (curl >= 0) {
      EXPECT_EQ(curl, 0) << "curl " << paths;
    }
  }
}

struct PrefaceCase {
  const char* mode;  // the path that arms the server
  int code;
  const char* text;
  const char* body;
};

// A server that answers our preface with GOAWAY in place of its SETTINGS
// processed nothing: a request with a body, which waits for those SETTINGS,
// goes once more on a new connection, and a second refusal ends it at once
// with the GOAWAY's code, not at the Timeout.
TEST_F(Http2Rules, AGoAwayInPlaceOfSettingsEndsTheWaitForThem) {
  const std::vector<PrefaceCase> cases = {
      {"/preface-goaway-once", 0, "", "got 4"},
      {"/preface-goaway-always", 162,
       "HTTP/2 Protocol Error: Stream not processed before GoAway. The associated condition is not a result of an "
       "error. Error code 0x0 (NO_ERROR).",
       ""},
  };
  for (const PrefaceCase& c : cases) {
    SCOPED_TRACE(c.mode);
    http_.reset();
    ASSERT_EQ(Send(6, c.mode, false), 0) << Error();
    EXPECT_EQ(Send(9, "/settled-body", false, 10, "data"), c.code) << Error();
    EXPECT_EQ(Error(), c.text);
    EXPECT_EQ(Body(http_.get(), ""), c.body);
    EXPECT_LT(seconds_, 5.0);
  }
}

long long g_mostHeapInUse = 0;

void NoteHeapInUse(HttpHost*) {
  const long long now = testsupport::HeapInUse();
  if (now > g_mostHeapInUse) g_mostHeapInUse = now;
}

// A content-length is only the server's word: an answer that announces
// 1 GB and sends 10 bytes before its connection closes takes room for what
// came, and the failed request gives that room back; what came stays
// readable.
TEST_F(Http2Rules, AnAnnouncedLengthTakesNoRoomBeforeItsBytes) {
  ASSERT_EQ(Send(6, "/ok", false), 0) << Error();
  const long long before = testsupport::HeapInUse();
  g_mostHeapInUse = 0;
  host_->onTransfer = NoteHeapInUse;
  EXPECT_EQ(Send(6, "/announce/1073741824", false), 107);
  host_->onTransfer = nullptr;
  EXPECT_EQ(Error(), "Connection closed.");
  EXPECT_EQ(Body(http_.get(), ""), "0123456789");
  ASSERT_GT(g_mostHeapInUse, 0);  // a Transfer event came
  std::printf("1 GB announced, 10 bytes sent: %lld bytes more in use at most, %lld after\n",
              g_mostHeapInUse - before, testsupport::HeapInUse() - before);
  EXPECT_LT(g_mostHeapInUse - before, 1 << 20);
  EXPECT_LT(testsupport::HeapInUse() - before, 1 << 20);
}

struct UploadCase {
  const char* path;
  int code;
  const char* text;
  const char* body;
};

// A 10 MB upload outgrows the first send window: a connection that closes
// meanwhile, or a complete answer, ends the wait for more window at once,
// never at the Timeout.
TEST_F(Http2Rules, AnUploadEndsWhenTheConnectionOrTheAnswerDoes) {
  const std::string file = (dir_.path() / "upload.bin").string();
  testsupport::WriteFile(file, std::string(10 * 1024 * 1024, 'u'));
  const std::vector<UploadCase> cases = {
      {"/close-at-headers", 107, "Connection closed.", ""},
      {"/early-answer", 151, "HTTP protocol error. 413 Request Entity Too Large.", "too large"},
      {"/early-answer-rst", 151, "HTTP protocol error. 413 Request Entity Too Large.", "too large"},
  };
  for (const UploadCase& c : cases) {
    SCOPED_TRACE(c.path);
    http_.reset();
    ASSERT_EQ(Send(6, "/ok", false), 0) << Error();
    EXPECT_EQ(HttpHostSetText(http_.get(), 3, file.c_str()), 0);
    const int code = Send(9, c.path, false, 60);
    // A server that closes with our bytes unread resets the connection: a
    // write still going then fails with the socket's own error (a write
    // that meets the reset after the close, with 107 as for the close).
    const bool reset = c.code == 107 && code == 104 && Error() == "[104] Connection reset by peer.";
    if (!reset) {
      EXPECT_EQ(code, c.code);
      EXPECT_EQ(Error(), c.text);
    }
    EXPECT_EQ(Body(http_.get(), ""), c.body);
    std::printf("%s: upload ended after %.3f s\n", c.path, seconds_);
    EXPECT_LT(seconds_, 10.0);
  }
}

struct FloodCase {
  int method;  // 6 Get, 9 Post of a 32 MB AttachedFile
  const char* path;
  const char* text;
};

// The most heap the process has in use while `run` runs, less what it had
// before: sampled from a thread of its own, since an HTTP/2 upload raises no
// event to sample from.
template <class Run>
long long MostHeapGrowth(Run run) {
  const long long before = testsupport::HeapInUse();
  std::atomic<bool> done{false};
  std::atomic<long long> most{before};
  std::thread sampler([&] {
    while (!done.load()) {
      const long long now = testsupport::HeapInUse();
      if (now > most.load()) most.store(now);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  run();
  done.store(true);
  sampler.join();
  return most.load() - before;
}

// A server that reads nothing of ours and floods PING or SETTINGS frames,
// during an upload or a response: the answers we cannot send are bounded,
// and past the bound the request ends at once with ENHANCE_YOUR_CALM, not
// at the Timeout with every answer kept in memory.
TEST_F(Http2Rules, AControlFrameFloodFromAServerThatReadsNothingEndsTheRequest) {
  const std::string file = (dir_.path() / "upload.bin").string();
  testsupport::WriteFile(file, std::string(32 * 1024 * 1024, 'u'));
  const std::vector<FloodCase> cases = {
      {9, "/flood-upload/ping", "ENHANCE_YOUR_CALM: Receive Ping Frame flood: more than 1000 answers not yet sent."},
      {9, "/flood-upload/settings",
       "ENHANCE_YOUR_CALM: Receive Settings Frame flood: more than 1000 answers not yet sent."},
      {6, "/pings", "ENHANCE_YOUR_CALM: Receive Ping Frame flood: more than 1000 answers not yet sent."},
  };
  for (const FloodCase& c : cases) {
    SCOPED_TRACE(c.path);
    http_.reset();
    ASSERT_EQ(Send(6, "/ok", false), 0) << Error();
    EXPECT_EQ(HttpHostSetText(http_.get(), 3, c.method == 9 ? file.c_str() : ""), 0);
    int code = -1;
    const long long growth = MostHeapGrowth([&] { code = Send(c.method, c.path, false, 20); });
    EXPECT_EQ(code, 11);
    EXPECT_EQ(Error(), c.text);
    std::printf("%s: ended after %.3f s, heap grew by %lld bytes at most\n", c.path, seconds_, growth);
    EXPECT_LT(seconds_, 15.0);
    EXPECT_LT(growth, 512 * 1024);
  }
}

// A header value may not hold a line break or a NUL (RFC 9113 8.2.1, RFC
// 9110 5.5): the request is refused, over either version, instead of being
// cut at the break.
TEST_F(Http2Rules, AHeaderValueWithALineBreakIsRefused) {
  for (const char* version : {"2.0", "1.1"}) {
    for (const std::string& other : {std::string("a: a\nb"), std::string("a: a\rb"), std::string("a: a\r\n b"),
                                     std::string("a: a\r\n\r\nb: c")}) {
      SCOPED_TRACE(std::string(version) + " " + Escaped(other));
      http_.reset();
      ASSERT_EQ(Send(6, "/ok", false), 0) << Error();
      EXPECT_EQ(HttpHostSetBytes(http_.get(), 29, other.data(), static_cast<int>(other.size())), 0);
      EXPECT_EQ(HttpHostSetText(http_.get(), 24, version), 0);
      const char* answer = nullptr;
      EXPECT_EQ(HttpHostConfig(http_.get(), "KeepAlive=False", &answer), 0);
      EXPECT_EQ(HttpHostUrlMethod(http_.get(), 6, Url("/ok").c_str()), 202);
      EXPECT_EQ(Error(), "Invalid character in header value: CR, LF or NUL inside a line of OtherHeaders.");
    }
  }
  // Lines apart, each a field of its own, still go.
  http_.reset();
  ASSERT_EQ(Send(6, "/ok", false), 0) << Error();
  EXPECT_EQ(HttpHostSetText(http_.get(), 29, "a: 1\r\nb: 2\r\n"), 0);
  EXPECT_EQ(Send(6, "/ok", false), 0) << Error();
}

}  // namespace

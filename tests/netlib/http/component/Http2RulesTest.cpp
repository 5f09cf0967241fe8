// HTTP/2 responses that break the rules of RFC 9113 (content-length against
// DATA, pseudo-headers, field names, header compression, header list size),
// from a python server writing hand-made frames over TLS with ALPN h2,
// driven by the C host through the component's entry points: the code and
// text the host reads, the time taken, and the GOAWAY the server receives.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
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
    EXPECT_EQ(Get("/cl-long", 10, false, true), 1);
    EXPECT_EQ(Get("/ok", 10, false, true), 0) << Error();
  }
}

TEST_F(Http2Rules, MalformedResponsesFailWithTheirOwnTextAndAGoAway) {
  const std::vector<RuleCase> cases = {
      {"/cl-short", 1, "PROTOCOL_ERROR: Receive Data Frame ending the stream after 5 bytes of content-length 100.", ""},
      {"/cl-long", 1, "PROTOCOL_ERROR: Receive Data Frame beyond content-length 3.", ""},
      {"/cl-over", 1, "PROTOCOL_ERROR: Receive Data Frame beyond content-length 3.", "hel"},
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
      {"/big-list", 1, "PROTOCOL_ERROR: Receive header list above 262144 bytes.", ""},
  };
  for (const RuleCase& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(Get(c.path), c.code);
    EXPECT_EQ(Error(), c.text);
    EXPECT_EQ(Body(http_.get(), ""), c.body);
    EXPECT_LT(seconds_, 5.0);
    EXPECT_EQ(GoAwayCode(), c.code);
    std::filesystem::remove(record_);
  }
}

// 100,000 one-byte fields in a 100 KB block would be 4.4 MB of header list:
// refused at the bound, long before they are all decoded.
TEST_F(Http2Rules, AHeaderFloodIsRefusedAtTheListBound) {
  EXPECT_EQ(Get("/flood"), 1);
  EXPECT_EQ(Error(), "PROTOCOL_ERROR: Receive header list above 262144 bytes.");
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
  // Busy answering PINGs the server never reads: the wait for room to write
  // the answers (once the socket buffers are full, after 2 s or so) ends at
  // the deadline too.
  EXPECT_EQ(Get("/pings", 3, true), 301);
  EXPECT_EQ(Error(), "Timeout.");
  std::printf("PING flood ended %.3f s after a 3 s Timeout was armed\n", seconds_);
  EXPECT_GT(seconds_, 2.9);
  EXPECT_LT(seconds_, 5.0);
}

}  // namespace

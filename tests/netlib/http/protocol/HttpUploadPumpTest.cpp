// A request body as the upload pump sends it, against the scripted server's
// echo: the progress each piece reports, and how much of the body one
// socket event may send.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "Http1Client.h"
#include "PeerProcess.h"
#include "TestFiles.h"
#include "TestSupport.h"

// Named, not anonymous: the test program builds its files as one unit.
namespace uploadpump {

using namespace tornell;
using http1test::Client;

constexpr char kPython[] = "/usr/bin/python3";

// The upload's Transfer events, each counted in the socket event that
// raised it (`outside`: raised by no socket event).
class UploadLog : public http1test::EventLog {
 public:
  int FireTransfer(int& direction, int64_t& bytes, int& percent, const char*& text, int& length) override {
    if (direction == 0) {
      marks.push_back(bytes);
      ++(perEvent.empty() ? outside : perEvent.back().second);
    }
    return EventLog::FireTransfer(direction, bytes, percent, text, length);
  }
  std::vector<int64_t> marks;
  std::vector<std::pair<long, int>> perEvent;  // (socket event, Transfer(0) events it raised)
  int outside = 0;
};

class UploadClient : public Client {
 public:
  UploadClient() { SetEventSink(static_cast<ComponentHandle*>(&log)); }
  int HandleMessage(int message, unsigned long descriptor, long event) override {
    log.perEvent.emplace_back(event & 0xFFFF, 0);
    return Client::HandleMessage(message, descriptor, event);
  }
  // Runs the action to its end: a blocking call returns there, an
  // asynchronous one is run by the host's wait steps.
  int RunToEnd(int action, const std::string& url) {
    const int status = Run(action, url);
    if (status != 0 || GetTimeout() > 0) return status;
    for (int i = 0; i < 2000 && GetResponseDone() == 0; ++i) static_cast<void>(DoEvents(10));
    return GetResponseDone() != 0 ? 0 : -1;
  }
  UploadLog log;
};

class UploadPump : public ::testing::Test {
 protected:
  void SetUp() override {
    REQUIRE_OR_SKIP(!testsupport::FindProgram(kPython).empty(), "python3 is not installed");
    const std::string script = std::string(HTTP1_TEST_DIR) + "/http1_peer.py";
    // A free port may be taken by another program before the server binds it.
    bool started = false;
    for (int i = 0; i < 3 && !started; ++i) started = peer_.Start({kPython, script, "{port}"});
    ASSERT_TRUE(started);
  }
  std::string Url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(peer_.port()) + path; }

  testsupport::PeerProcess peer_;
};

// PostData without chunk framing reports its progress once for each chunk
// size of it gone, and at its end: the last mark is the whole body, however
// the socket took it, blocking and asynchronously.
TEST_F(UploadPump, ProgressOfAPlainBodyReachesItsLength) {
  const std::string body = testsupport::Pattern(40000, 7);
  for (const bool asynchronous : {false, true}) {
    SCOPED_TRACE(asynchronous ? "asynchronous" : "blocking");
    UploadClient client;
    ASSERT_EQ(client.SetTimeout(asynchronous ? static_cast<unsigned>(-10) : 10u, 1), 0);
    ASSERT_EQ(client.PostData().Set(body.data(), static_cast<int>(body.size())), 0);
    ASSERT_EQ(client.RunToEnd(kHttpPost, Url("/echo")), 0) << client.GetLastErrorText();
    EXPECT_EQ(client.GetStatusCode(), 200);
    EXPECT_EQ(client.log.marks, (std::vector<int64_t>{16384, 32768, 40000}));
    const std::string echo = client.Body();
    EXPECT_NE(echo.find("\r\nContent-Length: 40000\r\n"), std::string::npos) << echo.substr(0, 300);
    EXPECT_TRUE(echo.size() >= body.size() && echo.compare(echo.size() - body.size(), body.size(), body) == 0);
  }
}

// An asynchronous chunked body of 2,000 pieces of 16 bytes, to a server that
// reads them as fast as they come (the socket never fills): one socket event
// sends at most 64 pieces and asks for the next writable event, which goes
// on. The host's loop is never held for the whole body.
TEST_F(UploadPump, OneSocketEventSendsAtMostItsBudgetOfPieces) {
  constexpr int kPieces = 2000;
  constexpr int kPieceSize = 16;
  constexpr int kBudget = 64;
  const std::string body = testsupport::Pattern(kPieces * kPieceSize, 11);
  UploadClient client;
  ASSERT_EQ(client.SetTimeout(static_cast<unsigned>(-10), 1), 0);
  client.settings_.useChunkedEncoding = 1;
  client.settings_.chunkSize = kPieceSize;
  ASSERT_EQ(client.PostData().Set(body.data(), static_cast<int>(body.size())), 0);
  ASSERT_EQ(client.RunToEnd(kHttpPost, Url("/echo")), 0) << client.GetLastErrorText();
  EXPECT_EQ(client.GetStatusCode(), 200);
  const std::string echo = client.Body();
  EXPECT_TRUE(echo.size() >= body.size() && echo.compare(echo.size() - body.size(), body.size(), body) == 0)
      << echo.size();
  // Every piece reported its progress once.
  ASSERT_EQ(client.log.marks.size(), static_cast<size_t>(kPieces));
  EXPECT_EQ(client.log.marks.back(), kPieces * kPieceSize);
  EXPECT_EQ(client.log.outside, 0);
  int mostInOneEvent = 0;
  int writableEventsThatSent = 0;
  for (const auto& [event, pieces] : client.log.perEvent) {
    mostInOneEvent = std::max(mostInOneEvent, pieces);
    if ((event & kEventWrite) != 0 && pieces > 0) ++writableEventsThatSent;
  }
  EXPECT_LE(mostInOneEvent, kBudget);
  EXPECT_GE(writableEventsThatSent, kPieces / kBudget - 1) << client.log.perEvent.size() << " socket events";
}

}  // namespace uploadpump

// Bytes a server sends past the end of a response on a kept connection leave
// it at an unknown point: the next request goes on a new connection, even
// when the idle check before it cannot see them because they came in the
// read that ended the message and the rest follows only that request.
#include <gtest/gtest.h>

#include <string>

#include "Http1Client.h"
#include "PeerProcess.h"
#include "TestSupport.h"

using namespace tornell;
using http1test::Client;

namespace {

constexpr char kPython[] = "/usr/bin/python3";

TEST(StrayBytes, AfterAChunkedMessageTheNextRequestTakesANewConnection) {
  REQUIRE_OR_SKIP(!testsupport::FindProgram(kPython).empty(), "python3 is not installed");
  testsupport::PeerProcess peer;
  // A free port may be taken by another program before the server binds it: a few tries.
  bool started = false;
  for (int i = 0; i < 3 && !started; ++i) {
    started = peer.Start({kPython, std::string(HTTP1_TEST_DIR) + "/stray_tail_peer.py", "{port}"});
  }
  ASSERT_TRUE(started);
  const std::string base = "http://127.0.0.1:" + std::to_string(peer.port());
  Client client;
  client.SetHttpKeepAlive(1);
  ASSERT_EQ(client.Run(kHttpGet, base + "/straytail"), 0) << client.GetLastErrorText();
  EXPECT_EQ(client.Body(), "body");
  const std::string port = client.ResponseHeaders().Find("X-Client-Port");
  ASSERT_FALSE(port.empty());
  ASSERT_EQ(client.Run(kHttpGet, base + "/echo"), 0) << client.GetLastErrorText();
  EXPECT_EQ(client.Body().rfind("GET /echo HTTP/1.1\r\n", 0), 0u) << client.Body();
  EXPECT_NE(client.ResponseHeaders().Find("X-Client-Port"), port);
  EXPECT_EQ(client.events.statuses, (std::vector<int>{200, 200}));
}

}  // namespace

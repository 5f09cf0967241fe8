// The peer starter against the race every parallel run meets: a port picked
// for one test taken by another test's peer first.
#include <gtest/gtest.h>

#include "PeerProcess.h"
#include "TestSupport.h"

namespace {

using testsupport::PeerProcess;

const std::vector<std::string> kListener = {"python3", "-c",
                                            "import socket, time\n"
                                            "s = socket.socket()\n"
                                            "s.bind(('127.0.0.1', {port}))\n"
                                            "s.listen()\n"
                                            "time.sleep(60)\n"};

TEST(PeerProcess, APortAnotherProcessHoldsIsNotTakenForOurs) {
  REQUIRE_OR_SKIP(!testsupport::FindProgram("python3").empty(), "python3 not found");
  PeerProcess other;
  ASSERT_TRUE(other.Start(kListener));
  // Given the taken port, the peer cannot listen: not ready, whoever else does.
  PeerProcess same;
  EXPECT_FALSE(same.Start(kListener, other.port(), "", AF_INET, 10));
  EXPECT_FALSE(same.running());
  // Left to pick, it ends up on a port of its own.
  PeerProcess own;
  ASSERT_TRUE(own.Start(kListener));
  EXPECT_NE(own.port(), other.port());
  EXPECT_TRUE(testsupport::IsListeningBy(own.port(), own.pid()));
  EXPECT_FALSE(testsupport::IsListeningBy(other.port(), own.pid()));
}

}  // namespace

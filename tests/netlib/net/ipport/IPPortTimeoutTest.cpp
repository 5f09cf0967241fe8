// IPPort's waits against peers that say nothing, over TCP and over TLS: a
// wait that runs out ends with 301 "Timeout." whatever the transport;
// "Interrupted." is left to the caller's Interrupt.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>

#include "LoopbackListener.h"
#include "IPPortHandle.h"
#include "PeerProcess.h"
#include "TestPki.h"
#include "TestSupport.h"

using testsupport::PeerProcess;

namespace {

// A loopback listener that never accepts: the kernel completes the connect,
// and no byte ever comes back.
using SilentListener = testsupport::LoopbackListener;

double SecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

struct Case {
  const char* what;
  bool tls;           // TLS from the connect on
  bool tlsPeer;       // an openssl server that answers nothing unasked; else the silent listener
  bool waitForLine;   // the connect succeeds and GetLine waits; else the connect waits
};

TEST(IPPortTimeout, SilentPeerEndsWithTimeout) {
  const Case cases[] = {
      {"TCP, GetLine", false, false, true},
      {"TLS handshake against a silent listener", true, false, false},
      {"TLS, GetLine against a silent server", true, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SilentListener silent;
    ASSERT_NE(silent.port, 0);
    PeerProcess server;
    if (c.tlsPeer) {
      REQUIRE_OR_SKIP(testsupport::StartOpensslServer(server, {"-rev", "-tls1_2"},
                                                      testsupport::TestPki::Get().Path("timeout.log")),
                      "openssl is not installed");
    }
    Host host;
    HostInit(&host);
    std::unique_ptr<void, PortDeleter> port(Tornell_IPPort_Create(HostCallback, &host));
    void* p = port.get();
    ASSERT_EQ(0, HostSetInt(p, 29, c.tls ? 0 : 3));  // TLS at once, or plain
    const char* answer = nullptr;
    ASSERT_EQ(0, HostConfig(p, "SSLSecurityFlags=0x10", &answer));
    ASSERT_EQ(0, HostSetInt(p, 30, 1));  // Timeout, seconds
    const auto start = std::chrono::steady_clock::now();
    const int connected = HostConnect(p, "127.0.0.1", c.tlsPeer ? server.port() : silent.port);
    if (c.waitForLine) {
      ASSERT_EQ(0, connected) << Tornell_IPPort_GetLastError(p);
      const char* line = nullptr;
      EXPECT_EQ(301, HostGetLine(p, &line));
    } else {
      EXPECT_EQ(301, connected);
    }
    EXPECT_STREQ("Timeout.", Tornell_IPPort_GetLastError(p));
    EXPECT_LT(SecondsSince(start), 30.0);
  }
}

}  // namespace

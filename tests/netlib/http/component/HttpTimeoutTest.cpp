// A GET against a server that accepts and then says nothing ends with 301
// "Timeout." after the set time, over http and over https alike (during the
// handshake or after it); "Interrupted." is left to the caller's Interrupt.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>

#include "LoopbackListener.h"
#include "HttpHandle.h"
#include "PeerProcess.h"
#include "TestPki.h"
#include "TestSupport.h"
#include <tornell/http/HTTP.h>

namespace {

using testsupport::kPython;

// A loopback listener that never accepts: the kernel completes the connect,
// and no byte ever comes back.
using SilentListener = testsupport::LoopbackListener;

// A TLS server that completes each handshake and then holds the connection
// without a byte more, for at most two minutes.
constexpr char kSilentTlsServer[] =
    "import socket, ssl, sys, time\n"
    "context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)\n"
    "context.load_cert_chain(sys.argv[2], sys.argv[3])\n"
    "listener = socket.create_server(('127.0.0.1', int(sys.argv[1])))\n"
    "listener.settimeout(1)\n"
    "held = []\n"
    "end = time.time() + 120\n"
    "while time.time() < end:\n"
    "    try:\n"
    "        conn, _ = listener.accept()\n"
    "        conn.settimeout(60)\n"
    "        held.append(context.wrap_socket(conn, server_side=True))\n"
    "    except (OSError, ssl.SSLError):\n"
    "        pass\n";

struct Case {
  const char* what;
  const char* scheme;
  bool tlsPeer;  // a server that completes the handshake and never answers; else the silent listener
};

TEST(HttpTimeout, SilentServerEndsWithTimeout) {
  const Case cases[] = {
      {"http", "http", false},
      {"https, the handshake unanswered", "https", false},
      {"https, the request unanswered", "https", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SilentListener silent;
    ASSERT_NE(silent.port, 0);
    testsupport::PeerProcess server;
    if (c.tlsPeer) {
      const testsupport::TestPki& pki = testsupport::TestPki::Get();
      REQUIRE_OR_SKIP(pki.ok && ::access(kPython, X_OK) == 0, "python3 or the test PKI is missing");
      const std::string chain = pki.Path("srv-chain.pem");
      std::ofstream(chain) << testsupport::ReadFileText(pki.Path("srv.crt"))
                           << testsupport::ReadFileText(pki.Path("ca.crt"));
      ASSERT_TRUE(server.Start({kPython, "-c", kSilentTlsServer, "{port}", chain, pki.Path("srv.key")}));
    }
    const std::string url = std::string(c.scheme) + "://127.0.0.1:" +
                            std::to_string(c.tlsPeer ? server.port() : silent.port) + "/";
    {
      SCOPED_TRACE("the class");
      tornell::HTTP http;
      ASSERT_NE(http.Config("SSLSecurityFlags=0x10"), nullptr);  // the test CA's self-signed root counts as trusted
      ASSERT_EQ(HttpHostSetInt(http.Handle(), kTimeoutProperty, 1), 0);
      const auto start = std::chrono::steady_clock::now();
      EXPECT_EQ(http.Get(url.c_str()), 301);
      EXPECT_STREQ(http.GetLastError(), "Timeout.");
      EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
    }
    {
      SCOPED_TRACE("the entry points, TLS 1.0 to 1.3");
      HttpHost host;
      HttpHostInit(&host);
      host.serverAccept = 1;
      Http http(Tornell_HTTP_Create(HttpHostCallback, &host));
      const char* answer = nullptr;
      ASSERT_EQ(HttpHostConfig(http.get(), "SSLEnabledProtocols=0x3FC0", &answer), 0);
      ASSERT_EQ(HttpHostSetInt(http.get(), kTimeoutProperty, 1), 0);
      const auto start = std::chrono::steady_clock::now();
      EXPECT_EQ(HttpHostUrlMethod(http.get(), kGet, url.c_str()), 301);
      EXPECT_STREQ(Tornell_HTTP_GetLastError(http.get()), "Timeout.");
      EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
    }
  }
}

}  // namespace

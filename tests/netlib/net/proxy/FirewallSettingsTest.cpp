/*
 * Checks FirewallNegotiator's settings and its pass-through mode. The type sets a default port
 * unless one is already set, user and password are cut to 255 bytes, and "localhost" is stored as
 * 127.0.0.1. With type 0, each event is handed straight to the owning RecordingConnection, which
 * logs it as a hook. With a proxy type, a failed connect is reported as a status before
 * "connected". The last test appends from a ByteQueue's own write space, where source and
 * destination overlap.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "ConnectionTestSupport.h"
#include <tornell/net/proxy/FirewallNegotiator.h>

using tornell::FirewallNegotiator;

// The steps run in order on one object, so each expected port depends on the steps before it.
// Types 2 and 3 default to 1080 and types 1, 5 and 6 to 80. Type 0 and the unknown type 7 reset
// the port to 0. A nonzero port that is already set survives a type change, as 8080 does for types
// 1 and 4.
TEST(FirewallSettings, TypeAndPortRules) {
  struct Step {
    int setPort;  // -1: leave
    int type;
    int port;
  };
  const Step steps[] = {
      {-1, 2, 1080},   // port 0 takes the type's default
      {-1, 3, 1080},
      {-1, 0, 0},      // type 0 clears the port
      {8080, 1, 8080}, // a port already set stays
      {-1, 4, 8080},
      {-1, 7, 0},      // beyond the known types: stored, port 0
      {-1, 1, 80},
      {0, 5, 80},
      {0, 6, 80},
  };
  FirewallNegotiator proxy;
  for (const Step& step : steps) {
    if (step.setPort >= 0) {
      ASSERT_EQ(proxy.SetPort(step.setPort), 0);
    }
    ASSERT_EQ(proxy.SetType(step.type), 0);
    EXPECT_EQ(proxy.GetType(), step.type);
    EXPECT_EQ(proxy.GetPort(), step.port) << "type " << step.type;
  }
}

TEST(FirewallSettings, CredentialsAreCutAt255Bytes) {
  struct Case {
    size_t given, kept;
  };
  FirewallNegotiator proxy;
  // Lengths up to 255 are kept whole. Lengths of 256 and 300 keep their first 255 bytes, and 0
  // gives an empty string.
  for (const Case& c : {Case{0, 0}, Case{10, 10}, Case{255, 255}, Case{256, 255}, Case{300, 255}}) {
    const std::string text(c.given, 'u');
    ASSERT_EQ(proxy.SetUser(text.c_str()), 0);
    ASSERT_EQ(proxy.SetPassword(text.c_str()), 0);
    EXPECT_EQ(std::string(proxy.GetUser()), std::string(c.kept, 'u'));
    EXPECT_EQ(std::string(proxy.GetPassword()), std::string(c.kept, 'u'));
  }
}

TEST(FirewallSettings, HostAndAutoDetect) {
  FirewallNegotiator proxy;
  EXPECT_STREQ(proxy.GetHost(), "");
  ASSERT_EQ(proxy.SetHost("10.1.2.3"), 0);
  EXPECT_STREQ(proxy.GetHost(), "10.1.2.3");
  ASSERT_EQ(proxy.SetHost("localhost"), 0);
  EXPECT_STREQ(proxy.GetHost(), "127.0.0.1");
  ASSERT_EQ(proxy.SetHost(""), 0);
  EXPECT_STREQ(proxy.GetHost(), "");
  ASSERT_EQ(proxy.SetAutoDetect(1), 0);
  // SetAutoDetect(1) succeeds, but GetAutoDetect still reports false.
  EXPECT_FALSE(proxy.GetAutoDetect());
}

TEST(FirewallSettings, TypeZeroPassesEverythingThrough) {
  nettest::RecordingConnection connection;
  FirewallNegotiator& proxy = connection.Proxy();
  // With type 0, Begin reports "connected" at once and no negotiation starts. Each later call
  // becomes exactly one hook, in call order, with no status hooks.
  ASSERT_EQ(proxy.Begin(0), 0);
  EXPECT_FALSE(proxy.IsNegotiating());
  ASSERT_EQ(proxy.ProcessReply("abc", 3, 1), 0);
  ASSERT_EQ(proxy.OnWritable(), 0);
  ASSERT_EQ(proxy.ReportError(5, "text"), 0);
  ASSERT_EQ(proxy.OnClosed(7), 0);
  ASSERT_EQ(connection.hooks.size(), 5u);
  EXPECT_EQ(connection.hooks[0].kind, "connected");
  EXPECT_EQ(connection.hooks[1].kind, "data");
  EXPECT_EQ(connection.hooks[1].text, "abc");
  EXPECT_EQ(connection.hooks[1].code, 1);
  EXPECT_EQ(connection.hooks[2].kind, "writable");
  EXPECT_EQ(connection.hooks[3].kind, "error");
  EXPECT_EQ(connection.hooks[4].kind, "disconnected");
  EXPECT_EQ(connection.hooks[4].code, 7);
  EXPECT_EQ(connection.Count("status"), 0);
}

TEST(FirewallSettings, ConnectFailureWithProxyTypeReportsStatus) {
  nettest::RecordingConnection connection;
  ASSERT_EQ(connection.SetFirewallType(tornell::kFirewallSocks5), 0);
  // Begin with the nonzero code 111 under a SOCKS5 type first adds a status hook with the failure
  // text. It then adds "connected" carrying the same code.
  ASSERT_EQ(connection.Proxy().Begin(111), 0);
  ASSERT_EQ(connection.hooks.size(), 2u);
  EXPECT_EQ(connection.hooks[0].text, "Firewall connection failed.");
  EXPECT_EQ(connection.hooks[0].code, 111);
  EXPECT_EQ(connection.hooks[1].kind, "connected");
  EXPECT_EQ(connection.hooks[1].code, 111);
}

// Bytes after a proxy's reply can be appended from the queue's own free
// space, where they were read; the copy overlaps (AddressSanitizer checks it).
TEST(FirewallSettings, TailAppendedFromTheQueuesOwnSpace) {
  tornell::ByteQueue queue;
  // Allocate returns 1 on success. The bytes are then written into the write span without being
  // committed, so the queue still holds no data.
  ASSERT_EQ(queue.Allocate(64), 1);
  char* at = nullptr;
  unsigned size = 64;
  queue.GetWriteSpan(&at, &size);
  ASSERT_GE(size, 16u);
  // The 22 bytes put "xyz" at offset 19, just past the blank line that ends the reply.
  std::memcpy(at, "HTTP/1.0 200 OK\r\n\r\nxyz", 22);
  ASSERT_EQ(queue.Append(at + 19, 3), 1);  // destination at, source 19 bytes on
  ASSERT_EQ(queue.Append(at + 2, 3), 1);   // source and destination overlap
  char* out = nullptr;
  unsigned n = 0;
  ASSERT_EQ(queue.ReadAvailable(&out, &n), 1);
  EXPECT_EQ(std::string(out, n), "xyzzP/");  // "zP/" as it stood before the copy
}

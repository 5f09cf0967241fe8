// Crafted ClientHellos against the server role: the version it settles on
// (never one it has not enabled), the hellos it must refuse and the alert
// each gets, the answer to a HelloRetryRequest, early data it drops, and
// sessions resumed only as they were made.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "ServerKit.h"
#include "TestSupport.h"

namespace {

using namespace serverkit;

std::string U16(int v) { return std::string{char(v >> 8), char(v)}; }

// A ClientHello field by field; the extensions in the order given.
struct Hello {
  int version = 0x0303;
  std::string sessionId;
  std::vector<int> suites = {0x1301, 0xC02F, 0x002F};
  std::string compression = std::string(1, '\0');
  std::vector<std::pair<int, std::string>> extensions;

  Hello& Add(int type, const std::string& body) {
    extensions.emplace_back(type, body);
    return *this;
  }
  std::string Message() const {
    std::string body = U16(version) + std::string(32, 'r') + char(sessionId.size()) + sessionId;
    body += U16(int(2 * suites.size()));
    for (int s : suites) body += U16(s);
    body += char(compression.size()) + compression;
    std::string ext;
    for (const auto& [type, data] : extensions) ext += U16(type) + U16(int(data.size())) + data;
    body += U16(int(ext.size())) + ext;
    return std::string{1, 0} + U16(int(body.size())) + body;
  }
  // In records of at most 2^14 bytes, as a large hello must go.
  std::string Wire() const {
    const std::string message = Message();
    std::string wire;
    for (size_t at = 0; at < message.size(); at += 16384) {
      wire += enginetest::Record(22, 0x0301, message.substr(at, 16384));
    }
    return wire;
  }
};

std::string List16(const std::vector<int>& values) {
  std::string out;
  for (int v : values) out += U16(v);
  return U16(int(out.size())) + out;
}

std::string Versions(const std::vector<int>& values) {
  std::string out;
  for (int v : values) out += U16(v);
  return char(out.size()) + out;
}

// A key_share body with one fresh share per NIST curve group listed.
std::string Shares(const std::vector<int>& groups) {
  std::string entries;
  for (int group : groups) {
    DhParameters share(1);
    (void)share.UseEllipticCurve(1);
    (void)share.SetGroup(group, 1);
    EXPECT_EQ(share.GenerateEcKey(), 0);
    ByteString point;
    EXPECT_EQ(share.GetOwnPublic(point), 0);
    entries += U16(group) + U16(point.Length()) + std::string(point.Data(), size_t(point.Length()));
  }
  return U16(int(entries.size())) + entries;
}

// A TLS 1.2 hello: curves and signature schemes, no supported_versions.
Hello Tls12Hello(int version = 0x0303) {
  Hello h;
  h.version = version;
  h.suites = {0xC02F, 0x002F};
  h.Add(10, List16({23})).Add(13, List16({0x0401, 0x0804}));
  return h;
}

// A TLS 1.3 hello with a P-256 share; supported_versions as given.
Hello Tls13Hello(const std::vector<int>& versions = {0x0304}) {
  Hello h;
  h.Add(43, Versions(versions)).Add(10, List16({23})).Add(13, List16({0x0804, 0x0401})).Add(51, Shares({23}));
  return h;
}

// A TLS 1.3 hello with an empty extension of each id a TLS 1.3 server has no
// use for from 2 to 4119 (tlsfuzzer's first block of 4096): among them
// ec_point_formats (11), which only a TLS 1.2 server reads.
Hello Tls13HelloWithUnusedIds() {
  Hello h = Tls13Hello();
  for (int id = 2; id <= 4119; ++id) {
    const bool used = id == 5 || id == 10 || (id >= 13 && id <= 16) || (id >= 18 && id <= 21) || id == 28 ||
                      (id >= 41 && id <= 45) || (id >= 47 && id <= 51) || id == 57;
    if (!used) h.Add(id, "");
  }
  return h;
}

// An SSL 2.0-form hello offering TLS_RSA_WITH_AES_128_CBC_SHA, or the suites given.
std::string Ssl2Hello(int version, const std::vector<int>& suites = {0x002F}) {
  std::string specs;
  for (int suite : suites) specs += std::string(1, '\0') + U16(suite);
  const std::string body = std::string(1, '\x01') + U16(version) + U16(int(specs.size())) + U16(0) + U16(16) +
                           specs + std::string(16, 'c');
  return std::string{char(0x80 | (body.size() >> 8)), char(body.size())} + body;
}

// The description of a plaintext fatal alert the server wrote last, or -1.
int LastAlert(const std::string& wire) {
  int alert = -1;
  for (size_t at = 0; at + 5 <= wire.size();) {
    const size_t length = (size_t(uint8_t(wire[at + 3])) << 8) | uint8_t(wire[at + 4]);
    if (wire[at] == 21 && length == 2 && at + 7 <= wire.size() && wire[at + 5] == 2) alert = uint8_t(wire[at + 6]);
    at += 5 + length;
  }
  return alert;
}

struct Served {
  int status = 0;
  int alert = -1;
  int version = 0;
  bool downgradeMarked = false;  // the server random ends in a TLS 1.3 server's downgrade marker
  int suite = 0;
  int group = 0;
};

Served Serve(SelectedCertificate& own, int mask, const std::vector<std::string>& inputs, int authenticateClients = 0) {
  TrustingOwner owner;
  TlsEngine server;
  (void)server.SetDefaults(&owner, 0);
  server.ownCertificate = &own;
  server.authenticateClients = authenticateClients;
  EXPECT_EQ(server.SetEnabledProtocols(mask), 0);
  EXPECT_EQ(server.StartHandshake(), 0);
  Served out;
  for (const std::string& input : inputs) {
    out.status = server.Receive(input.data(), int(input.size()));
    if (out.status != 0) break;
  }
  out.alert = LastAlert(owner.Take());
  out.version = server.pending.version;
  out.suite = server.pending.GetSuite(0).GetCode();
  out.group = server.pending.selectedGroup;
  const ByteString& random = server.pending.serverRandom;
  out.downgradeMarked = random.Length() == 32 && std::string(random.Data() + 24, 7) == "DOWNGRD";
  return out;
}

constexpr int kAll = 0xFFFF;

// A hello is either refused, with `refusal` the last alert on the wire, or
// taken without an alert.
void ExpectRefusedOrTaken(const Served& s, bool refused, int refusal) {
  if (refused) {
    EXPECT_NE(s.status, 0);
    EXPECT_EQ(s.alert, refusal);
  } else {
    EXPECT_EQ(s.status, 0);
    EXPECT_EQ(s.alert, -1);
  }
}

// The version is the highest both sides enable, whatever the client's order;
// where there is none the client hears protocol_version.
TEST(ServerVersionChoice, NeverOutsideTheEnabledOnes) {
  auto own = Identity("rsa");
  REQUIRE_OR_SKIP(own != nullptr, "PKI fixture kit or its PKCS#12 file could not be made");
  struct Row {
    const char* what;
    int mask;
    std::string hello;
    int chosen;  // 0: refused with protocol_version
  };
  const Row rows[] = {
      {"TLS 1.0 client, TLS 1.2 and 1.3 server", 0x3C00, Tls12Hello(0x0301).Wire(), 0},
      {"TLS 1.1 client, TLS 1.2 and 1.3 server", 0x3C00, Tls12Hello(0x0302).Wire(), 0},
      {"TLS 1.2 client, TLS 1.3 server", 0x3000, Tls12Hello().Wire(), 0},
      {"TLS 1.2 client, TLS 1.0 and 1.3 server", 0x30C0, Tls12Hello().Wire(), 0x0301},
      {"TLS 1.2 client, TLS 1.1 server", 0x0300, Tls12Hello().Wire(), 0x0302},
      {"SSL 3.0 client, TLS server", 0xFFCF, Tls12Hello(0x0300).Wire(), 0},
      {"1.2 listed before 1.3", kAll, Tls13Hello({0x0303, 0x0304}).Wire(), 0x0304},
      {"1.3 and 1.2 listed, TLS 1.2 server", 0x0C00, Tls13Hello({0x0304, 0x0303}).Wire(), 0x0303},
      {"1.2 and 1.1 listed, TLS 1.3 server", 0x3000, Tls13Hello({0x0303, 0x0302}).Wire(), 0},
      {"1.0 listed, TLS 1.2 and 1.3 server", 0x3C00, Tls13Hello({0x0301}).Wire(), 0},
      {"SSL 2.0 form for TLS 1.0, TLS 1.2 server", 0x0C00, Ssl2Hello(0x0301), 0},
      {"SSL 2.0 form for TLS 1.0", kAll, Ssl2Hello(0x0301), 0x0301},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const Served s = Serve(*own, row.mask, {row.hello});
    ExpectRefusedOrTaken(s, row.chosen == 0, 70);
    if (row.chosen != 0) {
      EXPECT_EQ(s.version, row.chosen);
    }
  }
}

// Malformed or out-of-place hellos and the alert each gets; beside each, the
// well-formed one it was spoiled from is taken.
TEST(ServerHelloRefusals, EachWithItsAlert) {
  auto own = Identity("rsa");
  REQUIRE_OR_SKIP(own != nullptr, "PKI fixture kit or its PKCS#12 file could not be made");
  Hello compressed13 = Tls13Hello();
  compressed13.compression = std::string("\x01\x00\x02", 3);
  Hello compressed12 = Tls12Hello();
  compressed12.compression = std::string("\x01\x00\x02", 3);
  Hello twice13 = Tls13Hello();
  twice13.Add(10, List16({23}));
  Hello twice12 = Tls12Hello();
  twice12.Add(0xFF01, std::string(1, '\0')).Add(0xFF01, std::string(1, '\0'));
  Hello longId = Tls12Hello();
  longId.sessionId = std::string(33, 's');
  const std::string warning = enginetest::Record(21, 0x0301, std::string("\x01\x1e", 2));
  struct Row {
    const char* what;
    std::vector<std::string> inputs;
    int alert;  // -1: taken
  };
  const Row rows[] = {
      {"TLS 1.3 hello with more than the null compression", {compressed13.Wire()}, 47},
      {"TLS 1.2 hello with the null compression among others", {compressed12.Wire()}, -1},
      {"TLS 1.3 hello with supported_groups twice", {twice13.Wire()}, 50},
      {"TLS 1.2 hello with renegotiation_info twice", {twice12.Wire()}, 50},
      {"TLS 1.2 hello", {Tls12Hello().Wire()}, -1},
      {"a session id of 33 bytes", {longId.Wire()}, 50},
      {"the next message begun in the hello's record",
       {enginetest::Record(22, 0x0301, Tls12Hello().Message() + "\x10")}, 10},
      {"TLS 1.3 hello, then a byte of the next message",
       {enginetest::Record(22, 0x0301, Tls13Hello().Message() + "\x14")}, 10},
      {"SSL 2.0-form hello after a warning alert", {warning, Ssl2Hello(0x0301)}, 10},
      // Not TLS at all: refused at once, not read as an SSL 2.0 length to wait for.
      {"an HTTP request", {"GET / HTTP/1.1\r\nHost: a\r\n\r\n"}, 10},
      {"a length's top bit set, then no client-hello", {std::string("\x80\x2e\x04\x03\x01", 5)}, 10},
      {"ALPN list with an empty name", {Tls12Hello().Add(16, U16(4) + std::string("\x02h2\x00", 4)).Wire()}, 50},
      {"TLS 1.3 ALPN list with an empty name", {Tls13Hello().Add(16, U16(1) + std::string(1, '\0')).Wire()}, 50},
      {"empty ALPN list", {Tls12Hello().Add(16, U16(0)).Wire()}, 50},
      {"ALPN list", {Tls13Hello().Add(16, U16(12) + std::string("\x02h2\x08http/1.1", 12)).Wire()}, -1},
      {"a warning alert, then a hello", {warning, Tls12Hello().Wire()}, -1},
      // Point formats are TLS 1.2's: a TLS 1.3 server ignores them however they read.
      {"TLS 1.3 hello with an empty ec_point_formats", {Tls13Hello().Add(11, "").Wire()}, -1},
      {"TLS 1.3 hello with ec_point_formats of stray bytes", {Tls13Hello().Add(11, "\x07\x01").Wire()}, -1},
      {"TLS 1.3 hello with empty extensions of unused ids 2 to 4119", {Tls13HelloWithUnusedIds().Wire()}, -1},
      {"TLS 1.2 hello with an empty ec_point_formats", {Tls12Hello().Add(11, "").Wire()}, 50},
      {"TLS 1.2 hello with ec_point_formats of stray bytes", {Tls12Hello().Add(11, "\x07\x01").Wire()}, 50},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const Served s = Serve(*own, kAll, row.inputs);
    EXPECT_EQ(s.alert, row.alert);
    EXPECT_EQ(s.status != 0, row.alert != -1);
  }
}

// A server that requires client certificates asks for them only up to
// TLS 1.2: it settles on TLS 1.2 without the downgrade marker a TLS 1.3
// client would refuse, and refuses a client of TLS 1.3 alone.
TEST(ServerClientAuthentication, RequiredCertificatesKeepTls12) {
  auto own = Identity("rsa");
  REQUIRE_OR_SKIP(own != nullptr, "PKI fixture kit or its PKCS#12 file could not be made");
  struct Row {
    const char* what;
    int authenticate;
    std::string hello;
    int chosen;  // 0: refused with handshake_failure
  };
  const Row rows[] = {
      {"1.3 and 1.2 listed, certificates required", 1, Tls13Hello({0x0304, 0x0303}).Wire(), 0x0303},
      {"1.3 alone listed, certificates required", 1, Tls13Hello({0x0304}).Wire(), 0},
      {"TLS 1.2 client, certificates required", 1, Tls12Hello().Wire(), 0x0303},
      {"1.3 and 1.2 listed, no client certificates", 0, Tls13Hello({0x0304, 0x0303}).Wire(), 0x0304},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const Served s = Serve(*own, kAll, {row.hello}, row.authenticate);
    ExpectRefusedOrTaken(s, row.chosen == 0, 40);
    if (row.chosen != 0) {
      EXPECT_EQ(s.version, row.chosen);
      EXPECT_FALSE(s.downgradeMarked);
    }
  }
}

// A TLS 1.2 client whose signature pairs the server's key cannot sign with
// gets a suite that needs no signature when it offers one (RSA key
// exchange); without one it hears handshake_failure.
TEST(ServerSuiteChoice, FallsBackToASuiteThatNeedsNoSignature) {
  auto own = Identity("rsa");
  REQUIRE_OR_SKIP(own != nullptr, "PKI fixture kit or its PKCS#12 file could not be made");
  struct Row {
    const char* what;
    std::vector<int> suites;
    std::vector<int> pairs;
    int chosen;  // 0: refused with handshake_failure
  };
  const Row rows[] = {
      {"ECDSA pairs only, RSA key exchange offered", {0xC02F, 0x002F}, {0x0403}, 0x002F},
      {"ECDSA pairs only, ECDHE alone", {0xC02F}, {0x0403}, 0},
      {"an RSA pair", {0xC02F, 0x002F}, {0x0403, 0x0401}, 0xC02F},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    Hello h;
    h.suites = row.suites;
    h.Add(10, List16({23})).Add(13, List16(row.pairs));
    const Served s = Serve(*own, kAll, {h.Wire()});
    ExpectRefusedOrTaken(s, row.chosen == 0, 40);
    if (row.chosen != 0) {
      EXPECT_EQ(s.suite, row.chosen);
    }
  }
}

// After a HelloRetryRequest for P-256 the second hello holds one share, of
// that group; a share of another group the server takes is still refused.
TEST(ServerHelloRetry, SecondHelloSharesTheAskedGroup) {
  auto own = Identity("rsa");
  REQUIRE_OR_SKIP(own != nullptr, "PKI fixture kit or its PKCS#12 file could not be made");
  const auto hello = [](const std::vector<int>& shares) {
    Hello h;
    h.Add(43, Versions({0x0304})).Add(10, List16({23, 24})).Add(13, List16({0x0804})).Add(51, Shares(shares));
    return h.Wire();
  };
  struct Row {
    const char* what;
    std::vector<int> shares;
    int alert;
  };
  const Row rows[] = {
      {"the asked group", {23}, -1},
      {"another group", {24}, 47},
      {"both groups", {23, 24}, 47},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const Served s = Serve(*own, kAll, {hello({}), hello(row.shares)});
    EXPECT_EQ(s.alert, row.alert);
    EXPECT_EQ(s.status != 0, row.alert != -1);
  }
}

// A record of early data shorter than an AEAD tag is dropped like any other
// early data the server did not take; without early_data it ends the handshake.
TEST(ServerEarlyData, ShortRecordsAreDropped) {
  auto own = Identity("rsa");
  REQUIRE_OR_SKIP(own != nullptr, "PKI fixture kit or its PKCS#12 file could not be made");
  const std::string shortRecord = enginetest::Record(23, 0x0303, "abcd");
  for (bool offered : {true, false}) {
    SCOPED_TRACE(offered);
    Hello hello = Tls13Hello();
    if (offered) hello.Add(42, "");
    const Served s = Serve(*own, kAll, {hello.Wire(), shortRecord});
    // The refusal's alert goes out under the handshake keys: the status tells.
    EXPECT_EQ(s.status != 0, !offered);
  }
}

// A session resumes only at the version and with the suite it was made with;
// otherwise the server makes a new one.
TEST(ServerResumption, OnlyAsTheSessionWasMade) {
  auto own = Identity("rsa");
  REQUIRE_OR_SKIP(own != nullptr, "PKI fixture kit or its PKCS#12 file could not be made");
  MemoryPair first;
  first.server.ownCertificate = own.get();
  ASSERT_EQ(first.client.SetEnabledProtocols(0x00C0), 0);
  ASSERT_EQ(first.client.SetCipherSuites("TLS_RSA_WITH_AES_256_CBC_SHA"), 0);
  ASSERT_EQ(first.Handshake(), 0);
  ASSERT_EQ(first.server.current.version, 0x0301);
  ASSERT_EQ(first.server.sessionCache.Count(), 1);
  const ByteString& id = first.server.current.sessionId;
  struct Row {
    const char* what;
    int version;
    std::vector<int> suites;
    int resumed;
  };
  const Row rows[] = {
      {"same version and suite", 0x0301, {0x0035, 0x002F}, 1},
      {"TLS 1.2", 0x0303, {0x0035, 0x002F}, 0},
      {"the suite not offered", 0x0301, {0x002F}, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    TrustingOwner owner;
    TlsEngine server;
    (void)server.SetDefaults(&owner, 0);
    server.ownCertificate = own.get();
    ASSERT_EQ(server.sessionCache.CopyFrom(first.server.sessionCache), 0);
    ASSERT_EQ(server.StartHandshake(), 0);
    Hello hello = Tls12Hello(row.version);
    hello.suites = row.suites;
    hello.sessionId.assign(id.Data(), size_t(id.Length()));
    const std::string wire = hello.Wire();
    ASSERT_EQ(server.Receive(wire.data(), int(wire.size())), 0) << owner.fatalText;
    EXPECT_EQ(server.resumed, row.resumed);
    EXPECT_EQ(server.pending.version, row.version);
    EXPECT_EQ(server.pending.sessionId.Equals(id), row.resumed == 1);
    if (row.resumed == 1) {
      EXPECT_EQ(server.pending.readState.Suite().GetCode(), 0x0035);
    }
  }
}

}  // namespace

namespace {

// A hello without supported_groups leaves the curve to the server (RFC 8422
// section 4), an SSL 2.0-form hello always: an ECDHE suite on secp256r1.
TEST(ServerCurveChoice, HelloWithoutGroupsGetsSecp256r1) {
  struct Row {
    const char* what;
    const char* kit;
    std::string wire;
    int suite;
  };
  Hello rsa12;
  rsa12.suites = {0xC02F};
  rsa12.Add(13, List16({0x0401}));
  Hello ecdsa12;
  ecdsa12.suites = {0xC02B};
  ecdsa12.Add(13, List16({0x0403}));
  Hello ecdsa10 = ecdsa12;
  ecdsa10.version = 0x0301;
  ecdsa10.suites = {0xC009};
  ecdsa10.extensions.clear();
  const Row rows[] = {
      {"TLS 1.2, RSA key", "rsa", rsa12.Wire(), 0xC02F},
      {"TLS 1.2, ECDSA key", "p256", ecdsa12.Wire(), 0xC02B},
      {"TLS 1.0 without extensions, ECDSA key", "p256", ecdsa10.Wire(), 0xC009},
      {"SSL 2.0 form for TLS 1.0, RSA key", "rsa", Ssl2Hello(0x0301, {0xC013, 0x00FF}), 0xC013},
      {"SSL 2.0 form for TLS 1.2, ECDSA key", "p256", Ssl2Hello(0x0303, {0xC02B, 0xC009}), 0xC02B},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    auto own = serverkit::Identity(row.kit);
    REQUIRE_OR_SKIP(own != nullptr, "PKI fixture kit or its PKCS#12 file could not be made");
    const Served s = Serve(*own, kAll, {row.wire});
    ExpectRefusedOrTaken(s, false, 0);
    EXPECT_EQ(s.suite, row.suite);
    EXPECT_EQ(s.group, 23);
  }
}

// The curve of a TLS 1.2 ECDHE handshake stays with the negotiated values.
TEST(ServerCurveChoice, Tls12CurveIsKept) {
  auto own = serverkit::Identity("rsa");
  REQUIRE_OR_SKIP(own != nullptr, "PKI fixture kit or its PKCS#12 file could not be made");
  serverkit::MemoryPair pair;
  pair.server.ownCertificate = own.get();
  ASSERT_EQ(pair.client.SetEnabledProtocols(0x0C00), 0);
  ASSERT_EQ(pair.client.SetCipherSuites("TLS_ECDHE_RSA_WITH_AES_128_GCM_SHA256"), 0);
  ASSERT_EQ(pair.client.SetTls12SupportedGroups("ecdhe_secp384r1"), 0);
  ASSERT_EQ(pair.Handshake(), 0);
  ASSERT_TRUE(pair.Established());
  EXPECT_EQ(pair.server.current.selectedGroup, 24);
}

}  // namespace

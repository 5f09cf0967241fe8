// Crafted server messages against a client engine in memory: each fault gets
// its alert on the wire and nothing further of the handshake.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "../../pki/kit/OwnStore.h"
#include "../record/EngineHarness.h"
#include "TestSupport.h"
#include <tornell/tls/handshake/HostNameMatch.h>

namespace {

// A fatal alert for what the protocol forbids ends the step with 278.
constexpr int kRefused = 278;


using namespace enginetest;

std::string U16(int v) { return std::string{char(v >> 8), char(v)}; }
std::string U24(int v) { return std::string{char(v >> 16), char(v >> 8), char(v)}; }
std::string Message(int type, const std::string& body) { return std::string(1, char(type)) + U24(int(body.size())) + body; }
std::string Extension(int type, const std::string& body) { return U16(type) + U16(int(body.size())) + body; }
std::string Alert(int description) { return Record(21, 0x0303, std::string{char(2), char(description)}); }

struct Client {
  TlsEngine engine;
  MemoryOwner owner;
  explicit Client(int mask = 0x0C00, const char* suites = "TLS_ECDHE_RSA_WITH_AES_128_GCM_SHA256;TLS_RSA_WITH_AES_128_CBC_SHA",
                  const char* alpn = "") {
    (void)engine.SetDefaults(&owner, 1);
    EXPECT_EQ(engine.SetEnabledProtocols(mask), 0);
    EXPECT_EQ(engine.SetCipherSuites(suites), 0);
    EXPECT_EQ(engine.SetAlpnProtocols(alpn), 0);
    EXPECT_EQ(engine.SetRemoteHost("localhost"), 0);
    EXPECT_EQ(engine.StartHandshake(), 0);
    owner.Take();
  }
  int Feed(const std::string& messages) {
    const std::string record = Record(22, 0x0303, messages);
    return engine.Receive(record.data(), int(record.size()));
  }
};

std::string ServerHello(int version, int suite, const std::string& sessionId = "", const std::string& extensions = "",
                        int compression = 0, const std::string& random = std::string(32, 'r')) {
  std::string body = U16(version) + random + char(sessionId.size()) + sessionId + U16(suite) + char(compression);
  if (!extensions.empty()) body += U16(int(extensions.size())) + extensions;
  return Message(2, body);
}

TEST(CraftedServerHello, SuiteAndCompressionChecked) {
  struct Row {
    const char* name;
    int suite;
    int compression;
  } rows[] = {
      {"not offered", 0x009C, 0},
      {"not registered", 0x1234, 0},
      {"TLS 1.3 suite", 0x1301, 0},
      {"compression", 0xC02F, 1},
  };
  for (const Row& row : rows) {
    Client c;
    EXPECT_EQ(c.Feed(ServerHello(0x0303, row.suite, "", "", row.compression)), kRefused) << row.name;
    EXPECT_EQ(c.owner.wire, Alert(47)) << row.name;
  }
  // The suite's minimum version: a TLS 1.2 suite in a TLS 1.1 hello.
  Client old(0x0F00, "TLS_ECDHE_RSA_WITH_AES_128_GCM_SHA256;TLS_RSA_WITH_AES_128_CBC_SHA");
  EXPECT_EQ(old.Feed(ServerHello(0x0302, 0xC02F)), kRefused);
  EXPECT_EQ(old.owner.wire, Record(21, 0x0302, std::string{char(2), char(47)}));
  // An offered suite passes.
  Client good;
  EXPECT_EQ(good.Feed(ServerHello(0x0303, 0xC02F)), 0);
  EXPECT_EQ(good.engine.handshakeState, 1);
}

TEST(CraftedServerHello, ResumesOnlyTheOfferedSession) {
  Client c;
  // A session id the hello did not offer is a new session, whatever the cache holds.
  ASSERT_EQ(c.Feed(ServerHello(0x0303, 0xC02F, "0123456789")), 0);
  EXPECT_EQ(c.engine.resumed, 0);
  EXPECT_EQ(c.engine.handshakeState, 1);
}

// The cached session the hello offers resumes only at the version and with
// the suite it was made with; a server that echoes its id otherwise is
// refused. A hello without the session's suite offers no session.
TEST(CraftedServerHello, ResumesTheCachedSessionOnlyAsItWasMade) {
  const std::string id(32, 's');
  const char* both = "TLS_ECDHE_RSA_WITH_AES_128_GCM_SHA256;TLS_RSA_WITH_AES_128_CBC_SHA";
  struct Row {
    const char* name;
    int mask;
    const char* suites;
    int version;
    int suite;
    bool offered;
    bool refused;
  } rows[] = {
      {"as made", 0x0C00, both, 0x0303, 0x002F, true, false},
      {"another suite", 0x0C00, both, 0x0303, 0xC02F, true, true},
      {"another version", 0x0F00, both, 0x0302, 0x002F, true, true},
      {"the suite not enabled", 0x0C00, "TLS_ECDHE_RSA_WITH_AES_128_GCM_SHA256", 0x0303, 0xC02F, false, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TlsEngine engine;
    MemoryOwner owner;
    (void)engine.SetDefaults(&owner, 1);
    ASSERT_EQ(engine.SetEnabledProtocols(row.mask), 0);
    ASSERT_EQ(engine.SetCipherSuites(row.suites), 0);
    ASSERT_EQ(engine.SetRemoteHost("localhost"), 0);
    ByteString sessionId, secret;
    ASSERT_EQ(sessionId.Set(id.data(), int(id.size())), 0);
    ASSERT_EQ(secret.Set(std::string(48, 'm').data(), 48), 0);
    ASSERT_EQ(engine.cachedSession.Set(sessionId, secret), 0);
    ASSERT_EQ(engine.cachedSession.host.Set("localhost"), 0);
    engine.cachedSessionVersion = 0x0303;
    engine.cachedSessionSuite = 0x002F;
    ASSERT_EQ(engine.StartHandshake(), 0);
    // Record and handshake headers, version and random come before the id.
    const std::string clientHello = owner.Take();
    ASSERT_GT(clientHello.size(), 44u);
    EXPECT_EQ(clientHello.substr(43, row.offered ? 33 : 1), row.offered ? char(32) + id : std::string(1, '\0'));
    const std::string hello = Record(22, 0x0303, ServerHello(row.version, row.suite, id));
    EXPECT_EQ(engine.Receive(hello.data(), int(hello.size())), row.refused ? kRefused : 0);
    EXPECT_EQ(engine.resumed, row.offered && !row.refused ? 1 : 0);
    EXPECT_EQ(owner.wire, row.refused ? Record(21, row.version, std::string{char(2), char(47)}) : "");
  }
}

TEST(CraftedServerHello, DowngradeSentinelsWhenTls13IsOffered) {
  for (int last : {0, 1}) {
    Client c(0x3C00, "*");
    std::string random = std::string(24, 'r') + "DOWNGRD" + char(last);
    EXPECT_EQ(c.Feed(ServerHello(0x0303, 0xC02F, "", "", 0, random)), kRefused);
    EXPECT_EQ(c.owner.wire, Alert(47));
  }
  // Without a TLS 1.3 offer the same random is only a random.
  Client c;
  EXPECT_EQ(c.Feed(ServerHello(0x0303, 0xC02F, "", "", 0, std::string(24, 'r') + "DOWNGRD" + char(1))), 0);
}

TEST(CraftedServerHello, Tls13Versions) {
  // supported_versions naming TLS 1.3 to a client that did not offer it.
  Client tls12;
  EXPECT_EQ(tls12.Feed(ServerHello(0x0303, 0x1301, "", Extension(43, U16(0x0304)))), kRefused);
  EXPECT_EQ(tls12.owner.wire, Alert(70));
  // TLS 1.3 in the legacy field.
  Client legacy(0x3000, "*");
  EXPECT_EQ(legacy.Feed(ServerHello(0x0304, 0x1301)), kRefused);
  EXPECT_EQ(legacy.owner.wire, Alert(70));
  // supported_versions naming TLS 1.2.
  Client low(0x3C00, "*");
  EXPECT_EQ(low.Feed(ServerHello(0x0303, 0xC02F, "", Extension(43, U16(0x0303)))), kRefused);
  EXPECT_EQ(low.owner.wire, Alert(47));
  // TLS 1.2 when only TLS 1.3 is enabled is no common version.
  Client only13(0x3000, "*");
  EXPECT_EQ(only13.Feed(ServerHello(0x0303, 0x1301)), kRefused);
  EXPECT_EQ(only13.owner.wire, Alert(70));
}

TEST(CraftedServerHello, Tls13NeedsKeyShareAndTheEchoedSession) {
  Client noShare(0x3000, "*");
  EXPECT_EQ(noShare.Feed(ServerHello(0x0303, 0x1301, "", Extension(43, U16(0x0304)))), kRefused);
  EXPECT_EQ(noShare.owner.wire, Alert(109));
  Client echo(0x3000, "*");
  EXPECT_EQ(echo.Feed(ServerHello(0x0303, 0x1301, "x", Extension(43, U16(0x0304)))), kRefused);
  EXPECT_EQ(echo.owner.wire, Alert(47));
}

TEST(CraftedServerHello, AlpnAnswersOneOfferedName) {
  const std::string one = Extension(16, U16(3) + char(2) + "h2");
  const std::string two = Extension(16, U16(12) + char(2) + "h2" + char(8) + "http/1.1");
  const std::string other = Extension(16, U16(4) + char(3) + "spd");
  Client good(0x0C00, "TLS_ECDHE_RSA_WITH_AES_128_GCM_SHA256", "h2,http/1.1");
  ASSERT_EQ(good.Feed(ServerHello(0x0303, 0xC02F, "", one)), 0);
  EXPECT_STREQ(good.engine.GetNegotiatedAlpn(), "h2");
  for (const std::string& bad : {two, other}) {
    Client c(0x0C00, "TLS_ECDHE_RSA_WITH_AES_128_GCM_SHA256", "h2,http/1.1");
    EXPECT_EQ(c.Feed(ServerHello(0x0303, 0xC02F, "", bad)), kRefused);
    EXPECT_EQ(c.owner.wire, Alert(47));
  }
}

TEST(CraftedServerHello, RenegotiationInfoMustBeEmptyAtFirst) {
  Client empty;
  ASSERT_EQ(empty.Feed(ServerHello(0x0303, 0xC02F, "", Extension(0xFF01, std::string(1, '\0')))), 0);
  EXPECT_EQ(empty.engine.secureRenegotiation, 1);
  Client filled;
  EXPECT_EQ(filled.Feed(ServerHello(0x0303, 0xC02F, "", Extension(0xFF01, std::string("\x01x", 2)))), kRefused);
  EXPECT_EQ(filled.owner.wire, Alert(40));
}

TEST(CraftedServerHello, ExtensionsAnswerTheOfferOnceEach) {
  const std::string points = Extension(11, std::string("\x01\x00", 2));
  struct Row {
    const char* name;
    std::string extensions;
    int alert;  // 0: accepted
  } rows[] = {
      {"point formats", points, 0},
      {"extended_master_secret, never offered", Extension(23, ""), 110},
      {"an unknown type", Extension(0x1234, ""), 110},
      {"a type twice", points + points, 50},
      {"point formats without the uncompressed form", Extension(11, std::string("\x01\x01", 2)), 47},
      {"a server_name answer with a body", Extension(0, std::string("\x00", 1)), 50},
  };
  for (const Row& row : rows) {
    Client c;
    EXPECT_EQ(c.Feed(ServerHello(0x0303, 0xC02F, "", row.extensions)), row.alert == 0 ? 0 : kRefused) << row.name;
    EXPECT_EQ(c.owner.wire, row.alert == 0 ? std::string() : Alert(row.alert)) << row.name;
  }
}

// The TLS 1.3 hello of a server: supported_versions and what else the kind of hello may carry.
std::string Tls13Hello(const std::string& extensions, bool retry = false) {
  static const char kRetryRandom[] =
      "\xCF\x21\xAD\x74\xE5\x9A\x61\x11\xBE\x1D\x8C\x02\x1E\x65\xB8\x91"
      "\xC2\xA2\x11\x16\x7A\xBB\x8C\x5E\x07\x9E\x09\xE2\xC8\xA8\x33\x9C";
  return ServerHello(0x0303, 0x1301, "", Extension(43, U16(0x0304)) + extensions, 0,
                     retry ? std::string(kRetryRandom, 32) : std::string(32, 'r'));
}

// A P-256 key share whose point is the generator: a valid peer key.
std::string P256Share() {
  static const unsigned char kGenerator[] = {
      0x04, 0x6B, 0x17, 0xD1, 0xF2, 0xE1, 0x2C, 0x42, 0x47, 0xF8, 0xBC, 0xE6, 0xE5, 0x63, 0xA4, 0x40, 0xF2,
      0x77, 0x03, 0x7D, 0x81, 0x2D, 0xEB, 0x33, 0xA0, 0xF4, 0xA1, 0x39, 0x45, 0xD8, 0x98, 0xC2, 0x96, 0x4F,
      0xE3, 0x42, 0xE2, 0xFE, 0x1A, 0x7F, 0x9B, 0x8E, 0xE7, 0xEB, 0x4A, 0x7C, 0x0F, 0x9E, 0x16, 0x2B, 0xCE,
      0x33, 0x57, 0x6B, 0x31, 0x5E, 0xCE, 0xCB, 0xB6, 0x40, 0x68, 0x37, 0xBF, 0x51, 0xF5};
  const std::string point(reinterpret_cast<const char*>(kGenerator), sizeof kGenerator);
  return Extension(51, U16(23) + U16(int(point.size())) + point);
}

TEST(CraftedServerHello, Tls13ExtensionsOfTheirHelloOnly) {
  struct Row {
    const char* name;
    std::string hello;
    int alert;
  } rows[] = {
      {"an unknown type", Tls13Hello(P256Share() + Extension(0x1234, "")), 110},
      {"a cookie outside a retry", Tls13Hello(P256Share() + Extension(44, U16(1) + "c")), 110},
      {"key_share twice", Tls13Hello(P256Share() + P256Share()), 50},
      {"an offered extension that belongs elsewhere", Tls13Hello(P256Share() + Extension(13, "")), 47},
      {"a retry that would change nothing", Tls13Hello("", true), 47},
      {"an unknown type in a retry", Tls13Hello(Extension(44, U16(1) + "c") + Extension(0x1234, ""), true), 110},
  };
  for (const Row& row : rows) {
    Client c(0x3000, "*");
    EXPECT_EQ(c.Feed(row.hello), kRefused) << row.name;
    EXPECT_EQ(c.owner.wire, Alert(row.alert)) << row.name;
  }
}

// The extensions of a ClientHello on the wire, by type.
std::vector<std::pair<int, std::string>> HelloExtensions(const std::string& wire) {
  std::vector<std::pair<int, std::string>> found;
  const auto byte = [&wire](size_t at) { return at < wire.size() ? int(uint8_t(wire[at])) : 0; };
  size_t at = 5 + 4 + 2 + 32;  // record and message headers, version, random
  at += 1 + size_t(byte(at));
  at += 2 + size_t(byte(at) << 8 | byte(at + 1));
  at += 1 + size_t(byte(at));
  const size_t end = at + 2 + size_t(byte(at) << 8 | byte(at + 1));
  for (at += 2; at + 4 <= end && end <= wire.size();) {
    const size_t n = size_t(byte(at + 2) << 8 | byte(at + 3));
    found.emplace_back(byte(at) << 8 | byte(at + 1), wire.substr(at + 4, n));
    at += 4 + n;
  }
  return found;
}

std::string HelloExtension(const std::string& wire, int type) {
  for (const auto& [found, body] : HelloExtensions(wire)) {
    if (found == type) return body;
  }
  return "none";
}

TEST(CraftedClientHello, PointFormatsWheneverEcdheIsOffered) {
  for (const int mask : {0x0C00, 0x3C00}) {
    TlsEngine engine;
    MemoryOwner owner;
    (void)engine.SetDefaults(&owner, 1);
    ASSERT_EQ(engine.SetEnabledProtocols(mask), 0);
    ASSERT_EQ(engine.SetRemoteHost("localhost"), 0);
    ASSERT_EQ(engine.StartHandshake(), 0);
    EXPECT_EQ(HelloExtension(owner.wire, 11), std::string("\x01\x00", 2)) << mask;
  }
}

TEST(CraftedServerHello, RetryWithACookieAloneKeepsTheShares) {
  TlsEngine engine;
  MemoryOwner owner;
  (void)engine.SetDefaults(&owner, 1);
  ASSERT_EQ(engine.SetEnabledProtocols(0x3000), 0);
  ASSERT_EQ(engine.SetRemoteHost("localhost"), 0);
  ASSERT_EQ(engine.StartHandshake(), 0);
  const std::string first = owner.Take();
  const std::string retry = Record(22, 0x0303, Tls13Hello(Extension(44, U16(6) + "cookie"), true));
  ASSERT_EQ(engine.Receive(retry.data(), int(retry.size())), 0);
  const std::string second = owner.Take();
  // The second hello: its key shares as they were, the cookie echoed, and
  // the cipher suites repeated whole (the signalling suite with them).
  EXPECT_EQ(HelloExtension(second, 51), HelloExtension(first, 51));
  EXPECT_EQ(HelloExtension(second, 44), U16(6) + "cookie");
  const size_t suites = 5 + 4 + 2 + 32 + 1 + size_t(uint8_t(first[5 + 4 + 2 + 32]));
  EXPECT_EQ(second.substr(suites, 2 + size_t(uint8_t(first[suites]) << 8 | uint8_t(first[suites + 1]))),
            first.substr(suites, 2 + size_t(uint8_t(first[suites]) << 8 | uint8_t(first[suites + 1]))));
}

// A HelloRetryRequest ends the server's flight until the client's new
// hello: a fragment of a ServerHello behind it in its record is refused,
// before a new hello goes out (the server would read it under keys).
TEST(CraftedServerHello, RetryEndsItsRecord) {
  for (bool trailing : {true, false}) {
    SCOPED_TRACE(trailing);
    Client c(0x3000, "*");
    const std::string retry = Tls13Hello(Extension(44, U16(6) + "cookie"), true);
    const int status = c.Feed(retry + (trailing ? std::string("\x02\x00", 2) : std::string()));
    const std::string wire = c.owner.Take();
    if (trailing) {
      EXPECT_NE(status, 0);
      EXPECT_EQ(wire, Alert(10));
    } else {
      EXPECT_EQ(status, 0);
      EXPECT_EQ(c.engine.GetFailure(), 0);
    }
  }
}

TEST(CraftedServerHello, VersionRefusedWithItsAlert) {
  // A TLS 1.2 client and a TLS 1.0 server: the refusal goes on the wire, so
  // the server does not wait on for a hello that never comes.
  Client c;
  EXPECT_EQ(c.Feed(ServerHello(0x0301, 0xC013)), 276);
  EXPECT_EQ(c.owner.wire, Record(21, 0x0303, std::string{char(2), char(70)}));
}

TEST(CraftedServerHello, Tls13HelloEndsItsRecord) {
  // The hello changes the read keys: a fragment after it in the same record
  // came under the old ones.
  Client spanning(0x3000, "*");
  EXPECT_NE(spanning.Feed(Tls13Hello(P256Share()) + std::string("\x08\x00", 2)), 0);
  EXPECT_NE(spanning.engine.GetFailure(), 0);
  Client alone(0x3000, "*");
  EXPECT_EQ(alone.Feed(Tls13Hello(P256Share())), 0);
  EXPECT_EQ(alone.engine.GetFailure(), 0);
}

TEST(CraftedServerFlight, MessagesOnlyInTheirPlace) {
  const std::string hello = ServerHello(0x0303, 0xC02F);
  struct Row {
    const char* name;
    std::string message;
  } rows[] = {
      {"ServerHelloDone", Message(14, "")},
      {"ServerKeyExchange", Message(12, "\x03\x00\x17")},
      {"CertificateRequest", Message(13, std::string("\x01\x01\x00\x00\x00\x00", 6))},
      {"Finished", Message(20, std::string(12, 'f'))},
      {"ServerHello", hello},
  };
  for (const Row& row : rows) {
    Client c;
    ASSERT_EQ(c.Feed(hello), 0);
    EXPECT_EQ(c.Feed(row.message), 276) << row.name;
    EXPECT_EQ(c.owner.wire, Alert(10)) << row.name;
    EXPECT_EQ(c.owner.fatalText, row.name);
  }
  // TLS 1.3 messages in a TLS 1.2 handshake.
  Client c;
  ASSERT_EQ(c.Feed(hello), 0);
  EXPECT_EQ(c.Feed(Message(8, U16(0))), kRefused);
  EXPECT_EQ(c.owner.wire, Alert(10));
}

TEST(CraftedServerFlight, TruncatedServerHelloIsADecodeError) {
  Client c;
  const std::string hello = ServerHello(0x0303, 0xC02F);
  const std::string cut = Message(2, hello.substr(4, 36));
  EXPECT_EQ(c.Feed(cut), kRefused);
  EXPECT_EQ(c.owner.wire, Alert(50));
}

TEST(HostNames, DnsNamePatterns) {
  struct Row {
    const char* pattern;
    const char* host;
    int match;
  } rows[] = {
      {"kit.example", "kit.example", 1},   {"KIT.example", "kit.EXAMPLE", 1}, {"kit.example", "kit.example.org", 0},
      {"*.example.org", "a.example.org", 1}, {"*.example.org", "a.b.example.org", 0},
      {"*.example.org", "example.org", 0}, {"*.org", "example.org", 0},     {"a*.example.org", "ab.example.org", 0},
      {"*.*.example.org", "a.b.example.org", 0}, {"k?t.example", "kit.example", 0},
      {"[a-z]it.example", "kit.example", 0}, {"*", "kit", 0},             {"*.example.org", "127.0.0.1", 0},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(tls::DnsNameMatches(row.pattern, int(std::strlen(row.pattern)), row.host), row.match)
        << row.pattern << " / " << row.host;
  }
  // An embedded NUL never matches.
  EXPECT_EQ(tls::DnsNameMatches("kit.example\0.evil", 17, "kit.example"), 0);
}

// The handshake messages of the plaintext handshake records on the wire,
// up to the first record of another type.
std::vector<std::string> HandshakeMessages(const std::string& wire) {
  std::string bytes;
  for (size_t at = 0; at + 5 <= wire.size() && wire[at] == 22;) {
    const size_t length = size_t(uint8_t(wire[at + 3])) << 8 | uint8_t(wire[at + 4]);
    bytes += wire.substr(at + 5, length);
    at += 5 + length;
  }
  std::vector<std::string> out;
  for (size_t at = 0; at + 4 <= bytes.size();) {
    const size_t length = size_t(uint8_t(bytes[at + 1])) << 16 | size_t(uint8_t(bytes[at + 2])) << 8 | uint8_t(bytes[at + 3]);
    out.push_back(bytes.substr(at, 4 + length));
    at += 4 + length;
  }
  return out;
}

struct AcceptingOwner : MemoryOwner {
  int OnTlsCertificate(ByteString&, SelectedCertificate&, int, const char*, int& accept) override {
    accept = 1;
    return 0;
  }
};

// The certificate messages of the server's TLS 1.2 flight, after its hello.
std::string Tls12Certificate(const std::string& der) {
  return Message(11, U24(int(der.size()) + 3) + U24(int(der.size())) + der);
}

// A client that takes the server's certificate as it comes, its hello sent
// and kept apart from what it writes after.
struct FlightClient {
  TlsEngine engine;
  AcceptingOwner owner;
  std::string hello;

  // `ownKind` names the client's own certificate, "" for none.
  void StartTls12(const char* suites, const char* signatureAlgorithms = "", const char* ownKind = "") {
    (void)engine.SetDefaults(&owner, 1);
    ASSERT_EQ(engine.SetEnabledProtocols(0x0C00), 0);
    ASSERT_EQ(engine.SetCipherSuites(suites), 0);
    ASSERT_EQ(engine.SetSecurityFlags(int(TlsEngine::kSkipHostCheck)), 0);
    if (*signatureAlgorithms != '\0') {
      ASSERT_EQ(engine.SetTls12SignatureAlgorithms(signatureAlgorithms), 0);
    }
    if (*ownKind != '\0') {
      ASSERT_NO_FATAL_FAILURE(SetOwnCertificate(ownKind));
    }
    ASSERT_EQ(engine.StartHandshake(), 0);
    hello = owner.Take();
  }
  // As the server's EncryptedExtensions leave a TLS 1.3 client.
  void StartTls13AfterEncryptedExtensions(const char* ownKind) {
    (void)engine.SetDefaults(&owner, 1);
    ASSERT_EQ(engine.SetEnabledProtocols(0x3000), 0);
    ASSERT_NO_FATAL_FAILURE(SetOwnCertificate(ownKind));
    ASSERT_EQ(engine.StartHandshake(), 0);
    hello = owner.Take();
    engine.tls13 = 1;
    engine.pending.version = 0x0304;
    engine.handshakeState = 31;
  }
  void SetOwnCertificate(const char* kind) {
    const std::string store = pkikit::PemStore(kind);
    ASSERT_EQ(engine.SetCertificateStore(store.data(), int(store.size()), 7, "", "*"), 0);
  }
  int Feed(const std::string& messages) {
    const std::string record = Record(22, 0x0303, messages);
    return engine.Receive(record.data(), int(record.size()));
  }
  // A TLS 1.3 CertificateRequest with no context, whose
  // signature_algorithms extension holds `list`.
  int ReadCertificateRequest(const std::string& list) {
    const std::string algorithms = Extension(13, list);
    const std::string body = std::string(1, '\0') + U16(int(algorithms.size())) + algorithms;
    WireBuffer in(body.data(), 0, int(body.size()));
    return engine.ProcessCertificateRequest(in, int(body.size()));
  }
};

// A TLS 1.2 CertificateRequest: the client signs with the first pair of the
// server's list that its key can make and that it offered itself, and
// without one it sends an empty list and no CertificateVerify. The
// signature verifies with openssl over the transcript it covers.
TEST(CraftedCertificateRequest, Tls12PairChoice) {
  REQUIRE_OR_SKIP(testsupport::HaveOpenssl(), "openssl command not found");
  REQUIRE_OR_SKIP(!pkikit::Ensure().empty(), "PKI fixture kit could not be made");
  struct Row {
    const char* kind;  // "" for no own certificate
    std::string pairs;
    int chosen;        // 0: the empty list
  } rows[] = {
      {"rsa", U16(0x0601) + U16(0x0401), 0x0601},
      {"p256", U16(0x0401) + U16(0x0203) + U16(0x0403), 0x0203},
      {"p256", U16(0x0401) + U16(0x0501), 0},
      {"p256", U16(0x0903) + U16(0x0403), 0x0403},
      {"", U16(0x0401), 0},
  };
  const std::string serverDer = pkikit::Bytes("rsa-leaf.der");
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.kind) + " " + std::to_string(row.chosen));
    FlightClient c;
    ASSERT_NO_FATAL_FAILURE(c.StartTls12("TLS_RSA_WITH_AES_128_CBC_SHA", "", row.kind));
    const std::vector<std::string> hello = HandshakeMessages(c.hello);
    ASSERT_EQ(hello.size(), 1u);
    const std::string flight =
        ServerHello(0x0303, 0x002F) + Tls12Certificate(serverDer) +
        Message(13, std::string("\x02\x01\x40", 3) + U16(int(row.pairs.size())) + row.pairs + U16(0)) + Message(14, "");
    ASSERT_EQ(c.Feed(flight), 0) << c.owner.fatalText;
    const std::vector<std::string> sent = HandshakeMessages(c.owner.wire);
    ASSERT_GE(sent.size(), 2u);
    ASSERT_EQ(sent[0][0], 11);
    if (row.chosen == 0) {
      EXPECT_EQ(sent[0], std::string("\x0b\x00\x00\x03\x00\x00\x00", 7));
      EXPECT_EQ(sent.size(), 2u);  // Certificate and ClientKeyExchange
      continue;
    }
    const std::string own = pkikit::Bytes(std::string(row.kind) + "-leaf.der");
    EXPECT_EQ(sent[0], Tls12Certificate(own));
    ASSERT_EQ(sent.size(), 3u);
    const std::string& verify = sent[2];
    ASSERT_EQ(verify[0], 15);
    EXPECT_EQ(verify.substr(4, 2), U16(row.chosen));
    const std::string transcript = hello[0] + flight + sent[0] + sent[1];
    const std::string signature = verify.substr(8);
    testsupport::TempFile data(transcript), sig(signature);
    const char* digest = (row.chosen >> 8) == 6 ? "sha512" : (row.chosen >> 8) == 4 ? "sha256" : "sha1";
    bool ok = false;
    testsupport::TempFile key(testsupport::RunCommand(
        "openssl x509 -noout -pubkey -in '" + pkikit::Path(std::string(row.kind) + "-leaf.crt") + "'", ok));
    const std::string out = testsupport::RunCommand("openssl dgst -" + std::string(digest) + " -verify '" + key.Path() +
                                                        "' -signature '" + sig.Path() + "' '" + data.Path() + "' 2>&1",
                                                    ok);
    EXPECT_NE(out.find("Verified OK"), std::string::npos) << out;
  }
}

// A ServerKeyExchange whose signature does not verify is decrypt_error, and
// fatal (RFC 5246 7.2.2).
TEST(CraftedServerFlight, KeyExchangeSignatureFailureIsFatalDecryptError) {
  REQUIRE_OR_SKIP(!pkikit::Ensure().empty(), "PKI fixture kit could not be made");
  FlightClient c;
  ASSERT_NO_FATAL_FAILURE(c.StartTls12("TLS_ECDHE_RSA_WITH_AES_128_GCM_SHA256"));
  const std::string share = P256Share().substr(8);  // the point alone
  const std::string keyExchange =
      Message(12, std::string("\x03\x00\x17", 3) + char(share.size()) + share + U16(0x0401) + U16(256) + std::string(256, 'x'));
  const std::string certificate = Tls12Certificate(pkikit::Bytes("rsa-leaf.der"));
  EXPECT_NE(c.Feed(ServerHello(0x0303, 0xC02F) + certificate + keyExchange + Message(14, "")), 0);
  EXPECT_EQ(c.owner.wire, Alert(51));
  EXPECT_EQ(c.owner.fatalText, "Failed to verify key exchange signature");
}

// A server certificate signed with an algorithm the client does not take is
// refused with a fatal unsupported_certificate, not a silent close.
TEST(CraftedServerFlight, CertificateSignatureAlgorithmRefusedWithAlert) {
  REQUIRE_OR_SKIP(!pkikit::Ensure().empty(), "PKI fixture kit could not be made");
  for (const char* taken : {"sha256-ecdsa", "sha256-rsa"}) {
    SCOPED_TRACE(taken);
    FlightClient c;
    ASSERT_NO_FATAL_FAILURE(c.StartTls12("TLS_RSA_WITH_AES_128_CBC_SHA", taken));
    // The leaf is signed with sha256WithRSAEncryption.
    const int status =
        c.Feed(ServerHello(0x0303, 0x002F) + Tls12Certificate(pkikit::Bytes("rsa-leaf.der")) + Message(14, ""));
    if (std::string(taken) == "sha256-rsa") {
      EXPECT_EQ(status, 0) << c.owner.fatalText;
      EXPECT_EQ(HandshakeMessages(c.owner.wire).size(), 1u);  // the ClientKeyExchange
    } else {
      EXPECT_NE(status, 0);
      EXPECT_EQ(c.owner.wire, Alert(43));
    }
  }
}

// A TLS 1.3 CertificateRequest whose signature_algorithms hold no scheme
// the client's key can use is answered with an empty Certificate and no
// CertificateVerify: the server decides (RFC 8446 4.4.2).
TEST(CraftedCertificateRequest, Tls13WithoutAUsableSchemeSendsNoCertificate) {
  REQUIRE_OR_SKIP(!pkikit::Ensure().empty(), "PKI fixture kit could not be made");
  struct Row {
    const char* kind;
    std::string schemes;
    int chosen;  // 0: the empty list
  } rows[] = {
      {"rsa", U16(0x0403), 0},
      {"rsa", U16(0x0401) + U16(0x0201), 0},  // PKCS#1 v1.5 is for certificates alone
      {"p256", U16(0x0804) + U16(0x0503), 0},
      {"rsa", U16(0x0403) + U16(0x0804), 0x0804},
      {"p256", U16(0x0403), 0x0403},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.kind) + " " + std::to_string(row.chosen));
    FlightClient c;
    ASSERT_NO_FATAL_FAILURE(c.StartTls13AfterEncryptedExtensions(row.kind));
    ASSERT_EQ(c.ReadCertificateRequest(U16(int(row.schemes.size())) + row.schemes), 0) << c.owner.fatalText;
    EXPECT_EQ(c.engine.GetFailure(), 0);
    EXPECT_TRUE(c.owner.wire.empty());  // no alert
    EXPECT_EQ(c.engine.pending.ownSignatureScheme, row.chosen);
    ASSERT_EQ(c.engine.SendCertificate(), 0);
    ASSERT_EQ(c.engine.SendCertificateVerify(), 0);
    const std::vector<std::string> sent = HandshakeMessages(c.owner.Take());
    if (row.chosen == 0) {
      ASSERT_EQ(sent.size(), 1u);
      EXPECT_EQ(sent[0], Message(11, std::string(4, '\0')));
    } else {
      ASSERT_EQ(sent.size(), 2u);
      EXPECT_EQ(sent[0].substr(0, 1), "\x0b");
      EXPECT_GT(sent[0].size(), 100u);
      EXPECT_EQ(sent[1].substr(0, 1), "\x0f");
      EXPECT_EQ(sent[1].substr(4, 2), U16(row.chosen));
    }
  }
}

// A TLS 1.2 server certificate must hold the key its suite signs or
// exchanges with: an RSA key for an ECDSA suite, or the reverse, gets
// unsupported_certificate.
TEST(CraftedServerFlight, CertificateKeyMustFitTheSuite) {
  REQUIRE_OR_SKIP(!pkikit::Ensure().empty(), "PKI fixture kit could not be made");
  struct Row {
    int suite;
    const char* kind;
    bool taken;
  } rows[] = {
      {0xC02B, "rsa", false},
      {0xC02F, "p256", false},
      {0x002F, "p256", false},
      {0xC02B, "p256", true},
      {0xC02F, "rsa", true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::to_string(row.suite) + " " + row.kind);
    FlightClient c;
    ASSERT_NO_FATAL_FAILURE(c.StartTls12("TLS_ECDHE_ECDSA_WITH_AES_128_GCM_SHA256;TLS_ECDHE_RSA_WITH_AES_128_GCM_SHA256;"
                                         "TLS_RSA_WITH_AES_128_CBC_SHA"));
    const std::string der = pkikit::Bytes(std::string(row.kind) + "-leaf.der");
    const int status = c.Feed(ServerHello(0x0303, row.suite) + Tls12Certificate(der));
    if (row.taken) {
      EXPECT_EQ(status, 0) << c.owner.fatalText;
      EXPECT_TRUE(c.owner.wire.empty());
    } else {
      EXPECT_NE(status, 0);
      EXPECT_EQ(c.owner.wire, Alert(43));
    }
  }
}

// A CertificateRequest whose signature_algorithms list is empty or cut is
// malformed: decode_error, in TLS 1.3 and 1.2, rather than an empty answer.
TEST(CraftedCertificateRequest, EmptyOrCutSchemeListIsADecodeError) {
  REQUIRE_OR_SKIP(!pkikit::Ensure().empty(), "PKI fixture kit could not be made");
  for (const std::string& list : {U16(0), U16(3) + U16(0x0804), U16(4) + U16(0x0804)}) {
    SCOPED_TRACE(list.size());
    FlightClient c;
    ASSERT_NO_FATAL_FAILURE(c.StartTls13AfterEncryptedExtensions("rsa"));
    EXPECT_NE(c.ReadCertificateRequest(list), 0);
    EXPECT_EQ(c.owner.wire, Alert(50));
  }
  const std::string serverDer = pkikit::Bytes("rsa-leaf.der");
  for (const std::string& pairs : {std::string(), U16(0x0401) + std::string(1, '\x01')}) {
    SCOPED_TRACE(pairs.size());
    FlightClient c;
    ASSERT_NO_FATAL_FAILURE(c.StartTls12("TLS_RSA_WITH_AES_128_CBC_SHA"));
    const std::string request = Message(13, std::string("\x01\x01", 2) + U16(int(pairs.size())) + pairs + U16(0));
    EXPECT_NE(c.Feed(ServerHello(0x0303, 0x002F) + Tls12Certificate(serverDer) + request + Message(14, "")), 0);
    EXPECT_EQ(c.owner.wire, Alert(50));
  }
}

}  // namespace

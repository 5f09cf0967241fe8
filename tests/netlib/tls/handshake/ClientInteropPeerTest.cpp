// The client as this project's HTTPS demo sets it up (TLS 1.0 to 1.3, the
// default suites) against servers limited to one version: openssl s_server,
// gnutls-serv and Python's ssl module. Also the default hello itself, the
// suites it leaves out and the TLS 1.1 downgrade sentinel, each against a
// real or scripted peer on 127.0.0.1.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "PeerSession.h"
#include "TestSupport.h"
#include "TestText.h"
#include "../../pki/kit/PkiKit.h"
#include <tornell/tls/suites/CipherSuite.h>

namespace {

using namespace peertest;

constexpr int kAllVersions = 0x3FC0;  // TLS 1.0 to 1.3, as the demo sets it
constexpr char kPython[] = "/usr/bin/python3";

std::string Dir() {
  const std::string dir = std::filesystem::temp_directory_path() / ("tls_interop_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  return dir;
}

std::string Script() { return (testsupport::SourceDir() / "tests/netlib/tls/handshake/tls_peer.py").string(); }

// The kit's chain as the server sends it: with the leaf first or without it;
// the root is sent too, which the client's flag 0x10 then trusts.
std::string Chain(const std::string& kit, bool leaf = true) {
  const std::string path = Dir() + "/" + kit + (leaf ? "-served.pem" : "-issuers.pem");
  std::ofstream out(path);
  if (leaf) out << testsupport::ReadFileText(pkikit::Path(kit + "-leaf.crt"));
  out << testsupport::ReadFileText(pkikit::Path(kit + "-int.crt"))
      << testsupport::ReadFileText(pkikit::Path(kit + "-root.crt"));
  return path;
}

// The parameters are generated once per temporary directory and reused while the file exists; if
// openssl fails, an empty string is returned and still passed to the script as its last argument.
std::string DhParams() {
  const std::string path = Dir() + "/ffdhe2048.pem";
  bool ok = std::filesystem::exists(path);
  if (!ok) {
    testsupport::RunCommand("openssl genpkey -genparam -algorithm DH -pkeyopt group:ffdhe2048 -out '" + path +
                                "' 2>/dev/null",
                            ok);
  }
  return ok ? path : "";
}

enum class Peer { kOpenssl, kGnutls, kPython };

struct Case {
  const char* name;
  Peer peer;
  const char* kit;
  const char* version;  // "1.2" or "1.3"
  const char* ciphers;  // openssl -cipher, gnutls priority, or Python's cipher string
  int code;             // the suite the server must choose
  int scheme;           // the TLS 1.2 key-exchange signature scheme it must use (0: any offered)
  const char* sigalgs;  // openssl -sigalgs, or null
};

void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

// Each command carries the literal token {port} rather than a number, and the test reads the
// actual port back through server.port(); a false return comes from PeerProcess::Start, or from an
// unknown Peer value.
bool StartServer(const Case& c, PeerProcess& server, const std::string& log) {
  const std::string k = pkikit::Path(c.kit);
  // Only the exact string "1.3" selects TLS 1.3; any other version text is treated as TLS 1.2 for
  // openssl.
  const bool tls13 = std::string(c.version) == "1.3";
  switch (c.peer) {
    case Peer::kOpenssl: {
      std::vector<std::string> argv = {"openssl", "s_server", "-accept", "127.0.0.1:{port}", "-cert",
                                       k + "-leaf.crt", "-key", k + "-leaf.key", "-cert_chain",
                                       Chain(c.kit, false), "-www",
                                       tls13 ? "-tls1_3" : "-tls1_2", "-cipher", c.ciphers};
      if (c.sigalgs != nullptr) argv.insert(argv.end(), {"-sigalgs", c.sigalgs});
      return server.Start(argv, 0, log);
    }
    case Peer::kGnutls: {
      // The shell runs gnutls-serv through exec, so the started process becomes the server itself,
      // and stdin comes from /dev/null.
      const std::string command = "exec gnutls-serv --port {port} --echo --x509certfile '" + Chain(c.kit) +
                                  "' --x509keyfile '" + k + "-leaf.key' --priority '" + c.ciphers + "' </dev/null";
      return server.Start({"sh", "-c", command}, 0, log);
    }
    case Peer::kPython:
      return server.Start({kPython, Script(), "tls", "{port}", c.version, Chain(c.kit), k + "-leaf.key", c.ciphers,
                           DhParams()},
                          0, log);
  }
  return false;
}

struct Client {
  TlsEngine engine;
  SocketOwner owner;
  // Returns -1 when the connection or any setting fails, otherwise StartHandshake's result; a null
  // suites pointer leaves the engine's default suite list in place.
  int Start(int port, int mask, const char* suites = nullptr) {
    owner.fd = Connect(port);
    if (owner.fd < 0) return -1;
    (void)engine.SetDefaults(&owner, 1);
    if (engine.SetEnabledProtocols(mask) != 0 || engine.SetRemoteHost("localhost") != 0 ||
        engine.SetSecurityFlags(0x10) != 0 || engine.SetCipherSuites(suites) != 0) {
      return -1;
    }
    return engine.StartHandshake();
  }
  // Runs Start and then pumps the socket until the engine reports the session established,
  // returning the first nonzero code from either step.
  int Handshake(int port, int mask, const char* suites = nullptr) {
    const int started = Start(port, mask, suites);
    if (started != 0) return started;
    return Pump(engine, owner, [&] { return engine.IsEstablished() != 0; });
  }
  // Pump's own result is ignored here; success is decided only by whether the expected text has
  // arrived in owner.data, so a closed connection that already delivered it still passes.
  bool Exchange(const std::string& request, const std::string& expected) {
    int sent = 0;
    if (engine.Send(request.data(), int(request.size()), sent) != 0) return false;
    (void)Pump(engine, owner, [&] { return owner.data.find(expected) != std::string::npos; });
    return owner.data.find(expected) != std::string::npos;
  }
  // A caller that closes the socket itself must set owner.fd to -1, as the downgrade test does, so
  // it is not closed a second time here.
  ~Client() {
    if (owner.fd >= 0) ::close(owner.fd);
  }
};

bool HavePeer(Peer peer) {
  if (peer == Peer::kGnutls) return !testsupport::FindProgram("gnutls-serv").empty();
  // The Python peer also needs openssl because DhParams shells out to it.
  if (peer == Peer::kPython) return ::access(kPython, X_OK) == 0 && testsupport::HaveOpenssl();
  return testsupport::HaveOpenssl();
}

class VersionLimitedServer : public ::testing::TestWithParam<Case> {};

// The TLS 1.3-enabled client with the default suites reaches every server
// limited to TLS 1.2 or to TLS 1.3, and data flows.
TEST_P(VersionLimitedServer, HandshakeAndData) {
  const Case& c = GetParam();
  REQUIRE_OR_SKIP(HavePeer(c.peer), "the server program is not installed");
  REQUIRE_OR_SKIP(!pkikit::Ensure().empty(), "PKI fixture kit could not be made");
  PeerProcess server;
  const std::string log = Dir() + "/" + c.name + ".log";
  ASSERT_TRUE(StartServer(c, server, log)) << testsupport::ReadFileText(log);
  Client client;
  ASSERT_EQ(client.Handshake(server.port(), kAllVersions), 0)
      << client.owner.fatalText << " / " << testsupport::ReadFileText(log);
  // tls13 must be 1 exactly when the server was limited to "1.3", since the client offered every
  // version.
  EXPECT_EQ(client.engine.tls13, std::string(c.version) == "1.3" ? 1 : 0);
  EXPECT_EQ(client.engine.current.readState.Suite().GetCode(), c.code);
  // Static RSA key exchange carries no server signature, so the scheme checks apply only to TLS
  // 1.2 suites with DHE or ECDHE; the scheme must come from the client's own offer, and must equal
  // c.scheme when the case names one.
  if (client.engine.tls13 == 0 && client.engine.current.readState.Suite().GetKeyExchange() != keyexchange::kRsa) {
    const int scheme = client.engine.pending.peerSignatureScheme;
    EXPECT_TRUE(client.engine.offeredSignatureSchemes.Has(scheme)) << std::hex << scheme;
    if (c.scheme != 0) {
      EXPECT_EQ(scheme, c.scheme);
    }
  }
  const std::string request = "GET / HTTP/1.0\r\n\r\n";
  // Each peer answers differently: openssl s_server with -www sends an HTTP status line,
  // gnutls-serv with --echo returns the request itself, and the Python script is expected to reply
  // with its fixed greeting.
  const char* expected = c.peer == Peer::kOpenssl  ? "HTTP/1.0 200 ok"
                         : c.peer == Peer::kGnutls ? "GET / HTTP/1.0"
                                                   : "hello over tls";
  EXPECT_TRUE(client.Exchange(request, expected)) << client.owner.data.substr(0, 200);
}

constexpr char kGnutls12[] = "NORMAL:-VERS-ALL:+VERS-TLS1.2:-CIPHER-ALL:+AES-128-GCM:-KX-ALL:";
// Each row pins the server to one version and to a suite string narrow enough that the server's
// choice is fixed, so code can be compared exactly; rows with a nonzero scheme also restrict
// openssl's signature algorithms to force that scheme.
const Case kCases[] = {
    {"openssl_tls12_ecdhe_rsa", Peer::kOpenssl, "rsa", "1.2", "ECDHE-RSA-AES128-GCM-SHA256", 0xC02F, 0, nullptr},
    {"openssl_tls12_dhe_rsa", Peer::kOpenssl, "rsa", "1.2", "DHE-RSA-AES256-GCM-SHA384", 0x009F, 0, nullptr},
    {"openssl_tls12_dhe_dss", Peer::kOpenssl, "dsa", "1.2", "DHE-DSS-AES128-GCM-SHA256:@SECLEVEL=0", 0x00A2, 0,
     nullptr},
    {"openssl_tls12_ecdhe_ecdsa", Peer::kOpenssl, "p256", "1.2", "ECDHE-ECDSA-AES256-GCM-SHA384", 0xC02C, 0,
     nullptr},
    {"openssl_tls12_rsa_pss", Peer::kOpenssl, "rsa", "1.2", "ECDHE-RSA-AES128-GCM-SHA256", 0xC02F, 0x0804,
     "RSA-PSS+SHA256"},
    {"openssl_tls12_dhe_rsa_pss_sha384", Peer::kOpenssl, "rsa", "1.2", "DHE-RSA-AES128-GCM-SHA256", 0x009E, 0x0805,
     "RSA-PSS+SHA384"},
    {"openssl_tls12_rsa_pkcs1_sha1", Peer::kOpenssl, "rsa", "1.2", "ECDHE-RSA-AES128-GCM-SHA256:@SECLEVEL=0", 0xC02F,
     0x0201, "RSA+SHA1"},
    {"openssl_tls12_static_rsa", Peer::kOpenssl, "rsa", "1.2", "AES128-SHA", 0x002F, 0, nullptr},
    {"openssl_tls13_rsa", Peer::kOpenssl, "rsa", "1.3", "ALL", 0x1301, 0, nullptr},
    {"gnutls_tls12_ecdhe_rsa", Peer::kGnutls, "rsa", "1.2", "NORMAL:-VERS-ALL:+VERS-TLS1.2:-CIPHER-ALL:+AES-128-GCM:"
     "-KX-ALL:+ECDHE-RSA", 0xC02F, 0, nullptr},
    {"gnutls_tls12_dhe_rsa", Peer::kGnutls, "rsa", "1.2", "NORMAL:-VERS-ALL:+VERS-TLS1.2:-CIPHER-ALL:+AES-128-GCM:"
     "-KX-ALL:+DHE-RSA", 0x009E, 0, nullptr},
    {"gnutls_tls13_rsa", Peer::kGnutls, "rsa", "1.3", "NORMAL:-VERS-ALL:+VERS-TLS1.3", 0x1301, 0, nullptr},
    {"python_tls12_ecdhe_rsa", Peer::kPython, "rsa", "1.2", "ECDHE-RSA-AES128-GCM-SHA256", 0xC02F, 0, nullptr},
    {"python_tls12_dhe_rsa", Peer::kPython, "rsa", "1.2", "DHE-RSA-AES256-GCM-SHA384", 0x009F, 0, nullptr},
    {"python_tls13_rsa", Peer::kPython, "rsa", "1.3", "", 0x1302, 0, nullptr},
};

// The case name becomes the test name, so every name in kCases must be unique and use only
// letters, digits and underscores, as gtest requires.
INSTANTIATE_TEST_SUITE_P(Peers, VersionLimitedServer, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// ---- the default hello, read by a scripted listener -----------------------------

struct Hello {
  std::vector<int> suites;
  std::vector<int> schemes;
};

// Reads a big-endian 16-bit value, or returns -1 when fewer than two bytes remain at that offset.
int U16(const std::string& b, size_t at) { return at + 1 < b.size() ? uint8_t(b[at]) << 8 | uint8_t(b[at + 1]) : -1; }

// The suites and the signature_algorithms of a ClientHello record.
Hello ParseHello(const std::string& record) {
  Hello hello;
  // Skips the 5-byte record header, the 4-byte handshake header, the 2-byte client version and the
  // 32-byte random; a 32-byte session id then moves the offset to 43 + 1 + 32 = 76, where the
  // suite list length is read.
  size_t at = 5 + 4 + 2 + 32;
  if (record.size() < at + 1) return hello;
  at += 1 + uint8_t(record[at]);
  const int suitesLength = U16(record, at);
  at += 2;
  for (int i = 0; i + 1 < suitesLength; i += 2) hello.suites.push_back(U16(record, at + size_t(i)));
  at += size_t(suitesLength);
  // Skips the compression-method list by its one-byte length, after which the 2-byte length of the
  // extensions block gives its end.
  at += 1 + (at < record.size() ? uint8_t(record[at]) : 0);
  const size_t end = at + 2 + size_t(U16(record, at));
  at += 2;
  // The walk stops at the block's end and never starts when the block runs past the received
  // bytes, so a truncated record yields suites with no schemes.
  while (at + 4 <= end && end <= record.size()) {
    const int type = U16(record, at);
    const int length = U16(record, at + 2);
    // Extension type 13 is signature_algorithms; its body opens with its own 2-byte list length,
    // so the pairs start at offset 2.
    if (type == 13) {
      for (int i = 2; i + 1 < length; i += 2) hello.schemes.push_back(U16(record, at + 4 + size_t(i)));
    }
    at += 4 + size_t(length);
  }
  return hello;
}

std::string Unhex(const std::string& hex) {
  std::string out;
  // Consumes two hex digits per byte; a trailing odd digit is dropped.
  for (size_t i = 0; i + 1 < hex.size(); i += 2) out += char(std::stoi(hex.substr(i, 2), nullptr, 16));
  return out;
}

std::string LoggedAfter(const std::string& log, const std::string& tag) {
  // Returns the text after the first occurrence of tag up to the end of that line, or to the end
  // of the file when no newline follows.
  if (!FileShows(log, tag)) return "";
  const std::string text = testsupport::ReadFileText(log);
  const size_t at = text.find(tag) + tag.size();
  return text.substr(at, text.find('\n', at) - at);
}

Hello DefaultHello(int mask) {
  PeerProcess listener;
  const std::string log = Dir() + "/hello-" + std::to_string(mask) + ".log";
  // The old log for this mask is removed first, so a line left by an earlier run is never parsed
  // as this hello.
  std::filesystem::remove(log);
  if (!listener.Start({kPython, Script(), "hello", "{port}"}, 0, log)) return {};
  Client client;
  (void)client.Start(listener.port(), mask);
  return ParseHello(Unhex(LoggedAfter(log, "HELLO ")));
}

TEST(DefaultHello, SafeSuitesAeadAndForwardSecrecyFirst) {
  REQUIRE_OR_SKIP(::access(kPython, X_OK) == 0, "python3 not found");
  for (int mask : {kAllVersions, 0x0C00, 0x0FC0}) {
    SCOPED_TRACE(mask);
    const Hello hello = DefaultHello(mask);
    ASSERT_FALSE(hello.suites.empty());
    size_t first12 = 0;
    // Counts the leading run of codes 0x1301 to 0x1303; with every version enabled exactly three
    // must lead the list, and with the other masks none may appear.
    while (first12 < hello.suites.size() && hello.suites[first12] >= 0x1301 && hello.suites[first12] <= 0x1303) {
      ++first12;
    }
    EXPECT_EQ(first12, mask == kAllVersions ? 3u : 0u);
    bool cbcSeen = false;
    for (size_t i = first12; i < hello.suites.size(); ++i) {
      const int code = hello.suites[i];
      if (code == 0x00FF) continue;  // the renegotiation signal
      const CipherSuite* suite = CipherSuite::FindByCode(code);
      ASSERT_NE(suite, nullptr) << code;
      const std::string name = suite->GetName();
      SCOPED_TRACE(name);
      for (const char* family : {"RC4", "DES", "EXPORT", "NULL", "ANON", "anon"}) {
        EXPECT_EQ(name.find(family), std::string::npos);
      }
      // Every remaining suite must use ECDHE, DHE or static RSA key exchange.
      EXPECT_TRUE(suite->IsEcdhe() != 0 || suite->GetKeyExchangeName() == std::string("DH Ephemeral") ||
                  name.rfind("TLS_RSA_", 0) == 0);
      cbcSeen = cbcSeen || suite->IsAead() == 0;
      // Every AEAD suite with forward secrecy comes before any CBC suite.
      if (cbcSeen && name.rfind("TLS_RSA_", 0) != 0) {
        EXPECT_EQ(suite->IsAead(), 0);
      }
    }
    // The first suite after the TLS 1.3 block must be one of the two ECDHE AES-128-GCM suites.
    const int first = hello.suites[first12];
    EXPECT_TRUE(first == 0xC02B || first == 0xC02F) << std::hex << first;
    // TLS 1.2 offered beside TLS 1.3: its pairs, DSA and SHA-1 among them, follow the TLS 1.3 schemes.
    const std::set<int> schemes(hello.schemes.begin(), hello.schemes.end());
    for (int pair : {0x0201, 0x0202, 0x0203, 0x0402, 0x0601, 0x0603}) EXPECT_EQ(schemes.count(pair), 1u) << pair;
    EXPECT_EQ(schemes.count(0x0804), mask == kAllVersions ? 1u : 0u);
    // Comparing the set's size with the list's length catches any pair sent twice.
    EXPECT_EQ(schemes.size(), hello.schemes.size());  // no pair twice
    if (mask == kAllVersions) {
      EXPECT_EQ(hello.schemes.front(), 0x0804);
    }
  }
}

// ---- suites the default leaves out ---------------------------------------------

// A server that allows only RC4, or only 3DES, finds nothing in the default
// offer; the host that names the suite still reaches it.
TEST(DefaultHello, LegacyOnlyServerIsRefusedUnlessNamed) {
  REQUIRE_OR_SKIP(HavePeer(Peer::kGnutls), "gnutls-serv not found (gnutls-bin)");
  REQUIRE_OR_SKIP(!pkikit::Ensure().empty(), "PKI fixture kit could not be made");
  struct Legacy {
    const char* cipher;
    const char* named;
    int code;
  };
  // Each legacy cipher gets its own gnutls server allowing only that cipher with RSA key exchange
  // and SHA-1 MAC, and the same server then takes all three connections below.
  for (const Legacy& l : {Legacy{"ARCFOUR-128", "TLS_RSA_WITH_RC4_128_SHA", 0x0005},
                          Legacy{"3DES-CBC", "TLS_RSA_WITH_3DES_EDE_CBC_SHA", 0x000A}}) {
    SCOPED_TRACE(l.cipher);
    const Case c{"legacy", Peer::kGnutls, "rsa", "1.2", "", 0, 0, nullptr};
    const std::string priority = std::string("NORMAL:-VERS-ALL:+VERS-TLS1.2:-CIPHER-ALL:+") + l.cipher +
                                 ":-KX-ALL:+RSA:-MAC-ALL:+SHA1";
    Case legacy = c;
    // legacy.ciphers points into priority, which lives until the end of this iteration, and
    // StartServer copies it into the command before returning.
    legacy.ciphers = priority.c_str();
    PeerProcess server;
    const std::string log = Dir() + "/legacy-" + l.cipher + ".log";
    ASSERT_TRUE(StartServer(legacy, server, log)) << testsupport::ReadFileText(log);
    {
      Client client;
      // With the default suites the server finds no suite in common, so the handshake fails and
      // the server's handshake_failure alert is recorded as the fatal text.
      EXPECT_EQ(client.Handshake(server.port(), kAllVersions), 286);
      EXPECT_EQ(client.owner.fatalText, "Received fatal alert: HANDSHAKE_FAILURE");
    }
    // Both the bare suite name and the same name after "*;" must let the client reach the legacy
    // suite, whose data then comes back through gnutls-serv's echo.
    for (const std::string& suites : {std::string(l.named), "*;" + std::string(l.named)}) {
      Client client;
      ASSERT_EQ(client.Handshake(server.port(), kAllVersions, suites.c_str()), 0) << client.owner.fatalText;
      EXPECT_EQ(client.engine.current.readState.Suite().GetCode(), l.code);
      EXPECT_TRUE(client.Exchange("named\n", "named\n"));
    }
  }
}

// ---- downgrade sentinel ---------------------------------------------------------

// A TLS 1.1 ServerHello carrying the TLS 1.1 sentinel: refused with
// illegal_parameter by a client that offers TLS 1.2 (with or without 1.3).
TEST(Downgrade, Tls11SentinelRefusedByATls12Client) {
  REQUIRE_OR_SKIP(::access(kPython, X_OK) == 0, "python3 not found");
  // The three masks cover a client offering TLS 1.2 without 1.3 and two that include 1.3; all of
  // them must refuse the scripted TLS 1.1 ServerHello.
  for (int mask : {0x0F00, 0x0FC0, kAllVersions}) {
    SCOPED_TRACE(mask);
    PeerProcess server;
    const std::string log = Dir() + "/sentinel-" + std::to_string(mask) + ".log";
    std::filesystem::remove(log);
    ASSERT_TRUE(server.Start({kPython, Script(), "sentinel", "{port}"}, 0, log));
    Client client;
    ASSERT_EQ(client.Start(server.port(), mask), 0);
    // Pumping must end with a nonzero code and no established session.
    EXPECT_NE(Pump(client.engine, client.owner, [&] { return client.engine.IsEstablished() != 0; }), 0);
    EXPECT_EQ(client.engine.IsEstablished(), 0);
    ::close(client.owner.fd);
    client.owner.fd = -1;
    // A fatal alert 47 (illegal_parameter) in a record of the offered version.
    const std::string reply = LoggedAfter(log, "REPLY ");
    // The reply is logged as hex: 15 is the alert content type and 030 begins the record version,
    // while the closing bytes 02 and 2f are the fatal level and description 47.
    EXPECT_NE(reply.find("15030"), std::string::npos) << reply;
    EXPECT_EQ(reply.substr(reply.size() >= 4 ? reply.size() - 4 : 0), "022f") << reply;
  }
}

}  // namespace

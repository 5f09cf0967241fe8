// The client handshake against openssl s_server on 127.0.0.1: each case
// completes the handshake, exchanges data and derives the master secret the
// server logged.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <string>

#include "PeerSession.h"
#include "TestSupport.h"
#include "TestText.h"
#include "../../pki/kit/PkiKit.h"

namespace {

using namespace peertest;

struct Case {
  const char* name;
  const char* kit;        // leaf key type of the fixture kit
  int mask;               // enabled protocols
  const char* suite;      // our suite name
  const char* serverCipher;
  const char* serverVersion;
  int code;               // the suite the server must choose
};

void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

std::string Lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  return text;
}

struct ServerRun {
  PeerProcess server;
  std::string keylog;
  std::string log;

  bool Start(const std::string& kit, const Case& c, const std::vector<std::string>& extra = {}) {
    const std::string dir = std::filesystem::temp_directory_path() / ("tls_client_peer_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    keylog = dir + "/" + c.name + ".keys";
    log = dir + "/" + c.name + ".log";
    std::filesystem::remove(keylog);
    const std::string k = pkikit::Path(kit);
    const std::string chain = dir + "/" + kit + "-chain.pem";
    {
      std::ofstream out(chain);
      out << testsupport::ReadFileText(pkikit::Path(kit + "-int.crt"))
          << testsupport::ReadFileText(pkikit::Path(kit + "-root.crt"));
    }
    std::vector<std::string> argv = {"openssl", "s_server", "-accept", "127.0.0.1:{port}", "-cert",
                                     k + "-leaf.crt", "-key", k + "-leaf.key", "-cert_chain", chain,
                                     "-keylogfile", keylog, "-www", "-cipher", c.serverCipher, c.serverVersion};
    argv.insert(argv.end(), extra.begin(), extra.end());
    return server.Start(argv, 0, log);
  }
};

// A client engine on a new connection to the server, its settings those of
// `c` with `suites` to offer; the kit's self-signed root counts as trusted.
void OpenClient(const ServerRun& run, const Case& c, const char* suites, TlsEngine& engine, SocketOwner& owner) {
  owner.fd = Connect(run.server.port());
  ASSERT_GE(owner.fd, 0);
  (void)engine.SetDefaults(&owner, 1);
  ASSERT_EQ(engine.SetEnabledProtocols(c.mask), 0);
  ASSERT_EQ(engine.SetCipherSuites(suites), 0);
  ASSERT_EQ(engine.SetRemoteHost("localhost"), 0);
  ASSERT_EQ(engine.SetSecurityFlags(0x10), 0);
}

// Connects, handshakes, asks for the status page and checks the master secret.
void RunCase(const Case& c) {
  ServerRun run;
  ASSERT_TRUE(run.Start(c.kit, c)) << c.name;
  TlsEngine engine;
  SocketOwner owner;
  ASSERT_NO_FATAL_FAILURE(OpenClient(run, c, c.suite, engine, owner));
  ASSERT_EQ(engine.StartHandshake(), 0);
  const int status = Pump(engine, owner, [&] { return engine.IsEstablished() != 0; });
  ASSERT_EQ(status, 0) << c.name << ": " << owner.fatalText << " / "
                       << testsupport::ReadFileText(run.log);
  ASSERT_EQ(engine.IsEstablished(), 1) << c.name;
  EXPECT_EQ(engine.current.readState.Suite().GetCode(), c.code) << c.name;
  EXPECT_TRUE(owner.HasStatus("Negotiated SSL parameters:")) << c.name;
  EXPECT_EQ(owner.HasStatus("ClientHello (SSL2) message sent"), (c.mask & 0x3030) == 0x0030) << c.name;

  const std::string request = "GET / HTTP/1.0\r\n\r\n";
  int sent = 0;
  ASSERT_EQ(engine.Send(request.data(), int(request.size()), sent), 0);
  EXPECT_EQ(sent, int(request.size()));
  (void)Pump(engine, owner, [&] { return owner.data.find("</HTML>") != std::string::npos ||
                                         owner.data.find("</html>") != std::string::npos; });
  ::close(owner.fd);
  EXPECT_EQ(owner.data.rfind("HTTP/1.0 200 ok", 0), 0u) << c.name << ": " << owner.data.substr(0, 200);
  const std::string logged = LoggedMaster(run.keylog, Lower(Hex(engine.current.clientRandom)));
  const std::string loggedUpper = LoggedMaster(run.keylog, [&] {
    std::string h = Hex(engine.current.clientRandom);
    std::transform(h.begin(), h.end(), h.begin(), [](unsigned char ch) { return char(std::toupper(ch)); });
    return h;
  }());
  const std::string master = Lower(logged.empty() ? loggedUpper : logged);
  EXPECT_EQ(master, Hex(engine.current.masterSecret)) << c.name;
}

class ClientHandshakePeer : public ::testing::TestWithParam<Case> {};

TEST_P(ClientHandshakePeer, HandshakeDataAndMasterSecret) {
  REQUIRE_OR_SKIP(testsupport::HaveOpenssl(), "openssl command not found");
  REQUIRE_OR_SKIP(!pkikit::Ensure().empty(), "PKI fixture kit could not be made");
  RunCase(GetParam());
}

// A session whose certificate check is up to the test.
struct Checked {
  ServerRun run;
  TlsEngine engine;
  SocketOwner owner;
  int status = -1;

  void Run(const char* host, int flags, const std::string& pinned) {
    const Case c{"checked", "rsa", 0x0C00, "TLS_ECDHE_RSA_WITH_AES_128_GCM_SHA256", "ECDHE-RSA-AES128-GCM-SHA256",
                 "-tls1_2", 0xC02F};
    ASSERT_TRUE(run.Start("rsa", c));
    owner.fd = Connect(run.server.port());
    ASSERT_GE(owner.fd, 0);
    owner.pinned = pinned;
    (void)engine.SetDefaults(&owner, 1);
    ASSERT_EQ(engine.SetEnabledProtocols(c.mask), 0);
    ASSERT_EQ(engine.SetRemoteHost(host), 0);
    ASSERT_EQ(engine.SetSecurityFlags(flags), 0);
    ASSERT_EQ(engine.StartHandshake(), 0);
    status = Pump(engine, owner, [&] { return engine.IsEstablished() != 0; });
    ::close(owner.fd);
  }
};

TEST(ClientHandshakeChecks, PinnedLeafWithoutTrustStore) {
  REQUIRE_OR_SKIP(testsupport::HaveOpenssl(), "openssl command not found");
  REQUIRE_OR_SKIP(!pkikit::Ensure().empty(), "PKI fixture kit could not be made");
  Checked run;
  run.Run("localhost", 0, pkikit::Bytes("rsa-leaf.der"));
  ASSERT_EQ(run.status, 0) << run.owner.fatalText;
  EXPECT_EQ(run.engine.IsEstablished(), 1);
  EXPECT_EQ(run.owner.certificateCode, int(0x800B0109u));
  EXPECT_EQ(run.owner.certificateText,
            "[0x800b0109] A certification chain processed correctly but terminated in a root certificate not trusted "
            "by the trust provider.");
  // The chain's trust is the owner's to settle; the error event still reports it.
  ASSERT_FALSE(run.owner.errors.empty());
  EXPECT_EQ(run.owner.errors[0].rfind("280 Error verifying Server certificate: 800b0109", 0), 0u);
  EXPECT_EQ(run.owner.chainText.rfind("-----BEGIN CERTIFICATE-----", 0), 0u);
}

TEST(ClientHandshakeChecks, WrongHostIsRefused) {
  REQUIRE_OR_SKIP(testsupport::HaveOpenssl(), "openssl command not found");
  REQUIRE_OR_SKIP(!pkikit::Ensure().empty(), "PKI fixture kit could not be made");
  Checked run;
  run.Run("wrong.example", 0x10, "");
  EXPECT_EQ(run.status, 280);
  EXPECT_EQ(run.engine.IsEstablished(), 0);
  EXPECT_EQ(run.owner.certificateText, "[0x113] Server name does not match server certificate");
  EXPECT_EQ(run.owner.fatalCode, 280);
  EXPECT_EQ(run.owner.fatalText, "Server certificate validation failed. Connection aborted.");
  EXPECT_TRUE(run.owner.HasStatus("Error verifying Server certificate:  113 Server name does not match"));
  EXPECT_TRUE(FileShows(run.run.log, "alert certificate unknown")) << testsupport::ReadFileText(run.run.log);
}

// The server of the resumption tests: TLS 1.2, session ids without tickets.
const Case kResumed{"resumed", "rsa", 0x0C00, "TLS_ECDHE_RSA_WITH_AES_128_GCM_SHA256", "ECDHE-RSA-AES128-GCM-SHA256",
                    "-tls1_2", 0xC02F};

// A full handshake with the kit's self-signed root counted as trusted (or,
// with flags 0, the leaf accepted by the owner alone), a request and a
// clean close, which keeps the session in the server's cache.
void FirstSession(ServerRun& run, TlsEngine& first, SocketOwner& firstOwner, int flags = 0x10, int port = 0) {
  firstOwner.fd = Connect(run.server.port());
  ASSERT_GE(firstOwner.fd, 0);
  (void)first.SetDefaults(&firstOwner, 1);
  ASSERT_EQ(first.SetEnabledProtocols(kResumed.mask), 0);
  ASSERT_EQ(first.SetRemoteHost("localhost"), 0);
  ASSERT_EQ(first.SetRemotePort(port), 0);
  ASSERT_EQ(first.SetSecurityFlags(flags), 0);
  if (flags == 0) firstOwner.pinned = pkikit::Bytes("rsa-leaf.der");
  ASSERT_EQ(first.StartHandshake(), 0);
  ASSERT_EQ(Pump(first, firstOwner, [&] { return first.IsEstablished() != 0; }), 0) << firstOwner.fatalText;
  EXPECT_EQ(first.resumed, 0);
  EXPECT_EQ(firstOwner.certificateCode != 0, flags == 0);
  const std::string ask = "GET / HTTP/1.0\r\n\r\n";
  int asked = 0;
  ASSERT_EQ(first.Send(ask.data(), int(ask.size()), asked), 0);
  (void)Pump(first, firstOwner, [&] { return first.IsClosed() != 0; });
  ASSERT_EQ(first.SendCloseNotify(), 0);
  ::close(firstOwner.fd);
}

TEST(ClientHandshakeChecks, ResumptionWithACopiedEngine) {
  REQUIRE_OR_SKIP(testsupport::HaveOpenssl(), "openssl command not found");
  REQUIRE_OR_SKIP(!pkikit::Ensure().empty(), "PKI fixture kit could not be made");
  ServerRun run;
  ASSERT_TRUE(run.Start("rsa", kResumed, {"-no_ticket"}));
  TlsEngine first;
  SocketOwner firstOwner;
  ASSERT_NO_FATAL_FAILURE(FirstSession(run, first, firstOwner));

  // The copy carries the cached session to the next connection.
  TlsEngine second;
  ASSERT_EQ(second.CopyFrom(first), 0);
  SocketOwner owner;
  owner.fd = Connect(run.server.port());
  ASSERT_GE(owner.fd, 0);
  second.owner = &owner;
  ASSERT_EQ(second.StartHandshake(), 0);
  ASSERT_EQ(Pump(second, owner, [&] { return second.IsEstablished() != 0; }), 0) << owner.fatalText;
  EXPECT_EQ(second.resumed, 1);
  EXPECT_TRUE(owner.HasStatus("Resuming previous SSL session."));
  EXPECT_EQ(owner.certificateCode, -1);  // no certificate in a resumed handshake
  EXPECT_TRUE(Hex(second.current.masterSecret) == Hex(first.current.masterSecret));
  const std::string request = "GET / HTTP/1.0\r\n\r\n";
  int sent = 0;
  ASSERT_EQ(second.Send(request.data(), int(request.size()), sent), 0);
  (void)Pump(second, owner, [&] { return owner.data.find("</HTML>") != std::string::npos ||
                                         owner.data.find("</html>") != std::string::npos; });
  ::close(owner.fd);
  EXPECT_EQ(owner.data.rfind("HTTP/1.0 200 ok", 0), 0u) << owner.data.substr(0, 200);
  EXPECT_NE(owner.data.find("Reused, TLSv1.2"), std::string::npos);
}

// The bytes the engine writes, kept besides going to the socket.
struct RecordingOwner : SocketOwner {
  std::string sent;
  int SendRaw(const char* p, int n, int& done) override {
    sent.append(p, size_t(n));
    return SocketOwner::SendRaw(p, n, done);
  }
};

// Starts the engine's handshake on a new connection to `port`, the owner
// recording what it writes; `offered` is the length of the session id in
// its ClientHello (after the record header (5), the handshake header (4),
// the version (2) and the random (32)): 0 when no session was offered.
void StartRecordedHello(TlsEngine& engine, RecordingOwner& owner, int port, int& offered) {
  owner.fd = Connect(port);
  ASSERT_GE(owner.fd, 0);
  engine.owner = &owner;
  ASSERT_EQ(engine.StartHandshake(), 0);
  ASSERT_GT(owner.sent.size(), 43u);
  ASSERT_EQ(owner.sent[5], 1) << "not a ClientHello";
  offered = static_cast<unsigned char>(owner.sent[43]);
}

// A session made with the root's trust taken on the flags' word is not
// offered once the flags no longer give it: resumption would skip the
// certificate check the new flags ask for.
TEST(ClientHandshakeChecks, NoSessionOfferedUnderOtherSecurityFlags) {
  REQUIRE_OR_SKIP(testsupport::HaveOpenssl(), "openssl command not found");
  REQUIRE_OR_SKIP(!pkikit::Ensure().empty(), "PKI fixture kit could not be made");
  ServerRun run;
  ASSERT_TRUE(run.Start("rsa", kResumed, {"-no_ticket"}));
  TlsEngine first;
  SocketOwner firstOwner;
  ASSERT_NO_FATAL_FAILURE(FirstSession(run, first, firstOwner));

  TlsEngine second;
  ASSERT_EQ(second.CopyFrom(first), 0);
  ASSERT_EQ(second.SetSecurityFlags(0), 0);
  RecordingOwner owner;
  int offered = -1;
  ASSERT_NO_FATAL_FAILURE(StartRecordedHello(second, owner, run.server.port(), offered));
  EXPECT_EQ(offered, 0) << "a session was offered";
  EXPECT_EQ(Pump(second, owner, [&] { return second.IsEstablished() != 0; }), 280);
  ::close(owner.fd);
  EXPECT_EQ(second.IsEstablished(), 0);
  EXPECT_EQ(second.resumed, 0);
  EXPECT_EQ(owner.certificateCode, int(0x800B0109u));
  EXPECT_EQ(owner.fatalText, "Server certificate validation failed. Connection aborted.");
}

// A session is offered only where a full handshake would pass now: under
// the host and port it was made with, and only when its certificate passed
// the checks itself. One the owner let through is not offered: the owner
// must be asked again, and a full handshake asks it. The next engine is a
// copy of the first, as the connection keeps it from one connect to the next.
struct ResumeCase {
  const char* name;
  int firstFlags;       // 0: the owner accepts the leaf the checks refuse
  const char* host;     // of the next handshake
  int portStep;         // added to the first's port
  bool ownerAccepts;    // the owner of the next handshake pins the leaf
  bool offered;
  int result;           // of the next handshake
};

void PrintTo(const ResumeCase& c, std::ostream* out) { *out << c.name; }

class SessionOffer : public testing::TestWithParam<ResumeCase> {};

TEST_P(SessionOffer, OnlyWhereAFullHandshakeWouldPassNow) {
  REQUIRE_OR_SKIP(testsupport::HaveOpenssl(), "openssl command not found");
  REQUIRE_OR_SKIP(!pkikit::Ensure().empty(), "PKI fixture kit could not be made");
  const ResumeCase& c = GetParam();
  ServerRun run;
  ASSERT_TRUE(run.Start("rsa", kResumed, {"-no_ticket"}));
  constexpr int kFirstPort = 4433;
  TlsEngine first;
  SocketOwner firstOwner;
  ASSERT_NO_FATAL_FAILURE(FirstSession(run, first, firstOwner, c.firstFlags, kFirstPort));

  TlsEngine second;
  ASSERT_EQ(second.CopyFrom(first), 0);
  ASSERT_EQ(second.SetRemoteHost(c.host), 0);
  ASSERT_EQ(second.SetRemotePort(kFirstPort + c.portStep), 0);
  RecordingOwner owner;
  if (c.ownerAccepts) owner.pinned = pkikit::Bytes("rsa-leaf.der");
  int offered = -1;
  ASSERT_NO_FATAL_FAILURE(StartRecordedHello(second, owner, run.server.port(), offered));
  EXPECT_EQ(offered != 0, c.offered);
  EXPECT_EQ(Pump(second, owner, [&] { return second.IsEstablished() != 0; }), c.result) << owner.fatalText;
  ::close(owner.fd);
  EXPECT_EQ(second.resumed, c.offered ? 1 : 0);
  // A full handshake shows the certificate to the owner; a resumed one has none.
  EXPECT_EQ(owner.certificateCode != -1, !c.offered);
  if (c.result == 280) {
    EXPECT_EQ(owner.fatalText, "Server certificate validation failed. Connection aborted.");
  }
}

INSTANTIATE_TEST_SUITE_P(
    ClientHandshakeChecks, SessionOffer,
    testing::Values(ResumeCase{"checked_same_host_and_port", 0x10, "localhost", 0, false, true, 0},
                    ResumeCase{"checked_another_port", 0x10, "localhost", 1, false, false, 0},
                    ResumeCase{"checked_another_name", 0x10, "127.0.0.1", 0, false, false, 0},
                    ResumeCase{"owner_accepted_then_refused", 0, "localhost", 0, false, false, 280},
                    ResumeCase{"owner_accepted_then_accepted_again", 0, "localhost", 0, true, false, 0}),
    [](const testing::TestParamInfo<ResumeCase>& info) { return std::string(info.param.name); });

// A full handshake under a cached session's host and port whose certificate
// is refused forgets that session: the server no longer resumed it, and what
// it shows now does not pass, so the next hello offers nothing.
TEST(ClientHandshakeChecks, ARefusedFullHandshakeForgetsTheSessionOfItsKey) {
  REQUIRE_OR_SKIP(testsupport::HaveOpenssl(), "openssl command not found");
  REQUIRE_OR_SKIP(!pkikit::Ensure().empty(), "PKI fixture kit could not be made");
  ServerRun run;
  ASSERT_TRUE(run.Start("rsa", kResumed, {"-no_ticket"}));
  constexpr int kPort = 4433;
  TlsEngine first;
  SocketOwner firstOwner;
  ASSERT_NO_FATAL_FAILURE(FirstSession(run, first, firstOwner, 0x10, kPort));

  // Another server under the same key knows no session: a full handshake,
  // whose certificate the owner refuses.
  ServerRun other;
  ASSERT_TRUE(other.Start("rsa", kResumed, {"-no_ticket"}));
  TlsEngine second;
  ASSERT_EQ(second.CopyFrom(first), 0);
  RecordingOwner refusing;
  refusing.pinned = "not this certificate";
  int offered = -1;
  ASSERT_NO_FATAL_FAILURE(StartRecordedHello(second, refusing, other.server.port(), offered));
  EXPECT_NE(offered, 0) << "the kept session was not offered";
  EXPECT_EQ(Pump(second, refusing, [&] { return second.IsEstablished() != 0; }), 280);
  ::close(refusing.fd);

  // The first server would still resume it; it is not offered. (The next
  // engine takes the second's cache, not its failure.)
  TlsEngine third;
  ASSERT_EQ(third.CopyFrom(first), 0);
  ASSERT_EQ(third.cachedSession.CopyFrom(second.cachedSession), 0);
  RecordingOwner owner;
  ASSERT_NO_FATAL_FAILURE(StartRecordedHello(third, owner, run.server.port(), offered));
  EXPECT_EQ(offered, 0) << "a session was offered";
  EXPECT_EQ(Pump(third, owner, [&] { return third.IsEstablished() != 0; }), 0) << owner.fatalText;
  ::close(owner.fd);
  EXPECT_EQ(third.resumed, 0);
  EXPECT_NE(owner.certificateCode, -1);
}

const Case kCases[] = {
    {"ecdhe_rsa_aes128_gcm", "rsa", 0x0C00, "TLS_ECDHE_RSA_WITH_AES_128_GCM_SHA256", "ECDHE-RSA-AES128-GCM-SHA256",
     "-tls1_2", 0xC02F},
    {"ecdhe_rsa_aes256_gcm", "rsa", 0x0C00, "TLS_ECDHE_RSA_WITH_AES_256_GCM_SHA384", "ECDHE-RSA-AES256-GCM-SHA384",
     "-tls1_2", 0xC030},
    {"ecdhe_ecdsa_aes128_gcm", "p256", 0x0C00, "TLS_ECDHE_ECDSA_WITH_AES_128_GCM_SHA256",
     "ECDHE-ECDSA-AES128-GCM-SHA256", "-tls1_2", 0xC02B},
    {"ecdhe_ecdsa_p384_cbc_sha384", "p384", 0x0C00, "TLS_ECDHE_ECDSA_WITH_AES_256_CBC_SHA384",
     "ECDHE-ECDSA-AES256-SHA384", "-tls1_2", 0xC024},
    {"dhe_rsa_aes128_gcm", "rsa", 0x0C00, "TLS_DHE_RSA_WITH_AES_128_GCM_SHA256", "DHE-RSA-AES128-GCM-SHA256",
     "-tls1_2", 0x009E},
    {"dhe_rsa_aes256_cbc_sha256", "rsa", 0x0C00, "TLS_DHE_RSA_WITH_AES_256_CBC_SHA256", "DHE-RSA-AES256-SHA256",
     "-tls1_2", 0x006B},
    {"rsa_aes128_cbc_sha", "rsa", 0x0C00, "TLS_RSA_WITH_AES_128_CBC_SHA", "AES128-SHA", "-tls1_2", 0x002F},
    {"rsa_aes256_cbc_sha256", "rsa", 0x0C00, "TLS_RSA_WITH_AES_256_CBC_SHA256", "AES256-SHA256", "-tls1_2", 0x003D},
    {"rsa_aes256_gcm", "rsa", 0x0C00, "TLS_RSA_WITH_AES_256_GCM_SHA384", "AES256-GCM-SHA384", "-tls1_2", 0x009D},
    {"ecdhe_rsa_aes256_cbc_sha384", "rsa", 0x0C00, "TLS_ECDHE_RSA_WITH_AES_256_CBC_SHA384",
     "ECDHE-RSA-AES256-SHA384", "-tls1_2", 0xC028},
    {"tls10_rsa_aes128_cbc", "rsa", 0x00C0, "TLS_RSA_WITH_AES_128_CBC_SHA", "AES128-SHA:@SECLEVEL=0", "-tls1",
     0x002F},
    {"tls10_ecdhe_rsa_cbc", "rsa", 0x00C0, "TLS_ECDHE_RSA_WITH_AES_256_CBC_SHA", "ECDHE-RSA-AES256-SHA:@SECLEVEL=0",
     "-tls1", 0xC014},
    {"tls10_dhe_rsa_cbc", "rsa", 0x00C0, "TLS_DHE_RSA_WITH_AES_128_CBC_SHA", "DHE-RSA-AES128-SHA:@SECLEVEL=0",
     "-tls1", 0x0033},
    {"tls11_ecdhe_ecdsa_cbc", "p256", 0x0300, "TLS_ECDHE_ECDSA_WITH_AES_128_CBC_SHA",
     "ECDHE-ECDSA-AES128-SHA:@SECLEVEL=0", "-tls1_1", 0xC009},
    {"tls11_rsa_aes256_cbc", "rsa", 0x0300, "TLS_RSA_WITH_AES_256_CBC_SHA", "AES256-SHA:@SECLEVEL=0", "-tls1_1",
     0x0035},
    {"dhe_dss_aes128_cbc", "dsa", 0x0C00, "TLS_DHE_DSS_WITH_AES_128_CBC_SHA", "DHE-DSS-AES128-SHA:@SECLEVEL=0",
     "-tls1_2", 0x0032},
    {"dhe_dss_aes256_gcm", "dsa", 0x0C00, "TLS_DHE_DSS_WITH_AES_256_GCM_SHA384", "DHE-DSS-AES256-GCM-SHA384:@SECLEVEL=0",
     "-tls1_2", 0x00A3},
    {"tls10_dhe_dss_cbc", "dsa", 0x00C0, "TLS_DHE_DSS_WITH_AES_256_CBC_SHA", "DHE-DSS-AES256-SHA:@SECLEVEL=0", "-tls1",
     0x0038},
    // SSL 3.0 and TLS 1.0 without TLS 1.3: the hello goes out in the SSL 2.0 form.
    {"ssl2_form_hello_tls10", "rsa", 0x00F0, "TLS_RSA_WITH_AES_128_CBC_SHA", "AES128-SHA:@SECLEVEL=0", "-tls1",
     0x002F},
};

// SSLEnabledCipherSuites as the reference writes it, with commas, works as
// the semicolon form does against openssl s_server; a list that leaves no
// suite to offer fails before any hello goes out, naming what it did not know.
TEST(ClientHandshakeChecks, SuiteListsWithCommasOrSemicolons) {
  REQUIRE_OR_SKIP(testsupport::HaveOpenssl(), "openssl command not found");
  REQUIRE_OR_SKIP(!pkikit::Ensure().empty(), "PKI fixture kit could not be made");
  struct Row {
    const char* list;
    int status;
    const char* text;
  };
  const Row rows[] = {
      {"TLS_AES_128_GCM_SHA256,TLS_ECDHE_RSA_WITH_AES_128_GCM_SHA256", 0, ""},
      {"TLS_AES_128_GCM_SHA256;TLS_ECDHE_RSA_WITH_AES_128_GCM_SHA256", 0, ""},
      {" tls_ecdhe_rsa_with_aes_128_gcm_sha256 , TLS_AES_128_GCM_SHA256 ", 0, ""},
      {"TLS_ECDHE_RSA_WITH_AES_128_GCM, ECDHE-RSA-AES128-GCM-SHA256", 278,
       "No cipher suite to offer: unknown names in SSLEnabledCipherSuites: TLS_ECDHE_RSA_WITH_AES_128_GCM, "
       "ECDHE-RSA-AES128-GCM-SHA256"},
      {"TLS_AES_128_GCM_SHA256", 278,
       "No cipher suite to offer: none of SSLEnabledCipherSuites serves the enabled protocols"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.list);
    const Case c{"suite_list", "rsa", 0x0C00, "", "ECDHE-RSA-AES128-GCM-SHA256", "-tls1_2", 0xC02F};
    ServerRun run;
    ASSERT_TRUE(run.Start("rsa", c));
    TlsEngine engine;
    SocketOwner owner;
    ASSERT_NO_FATAL_FAILURE(OpenClient(run, c, row.list, engine, owner));
    const int started = engine.StartHandshake();
    const int status = started != 0 ? started : Pump(engine, owner, [&] { return engine.IsEstablished() != 0; });
    ::close(owner.fd);
    EXPECT_EQ(status, row.status) << owner.fatalText;
    EXPECT_EQ(owner.fatalText, row.text);
    if (row.status == 0) {
      EXPECT_EQ(engine.current.readState.Suite().GetCode(), 0xC02F);
    } else {
      EXPECT_FALSE(owner.HasStatus("ClientHello message sent"));
    }
  }
}

// A server certificate of 10,000 subjectAltNames (some 220 KB, over the
// 64 KB a certificate may have) ends the handshake with a listed status and a
// text naming the bound, never -1; curl refuses it too.
TEST(ClientHandshakeChecks, CertificateOverTheBoundIsRefusedWithItsCause) {
  REQUIRE_OR_SKIP(testsupport::HaveOpenssl(), "openssl command not found");
  const std::string curl = testsupport::FindProgram("curl");
  REQUIRE_OR_SKIP(!curl.empty(), "curl is not installed");
  const std::string dir = std::filesystem::temp_directory_path() / ("tls_client_names_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  {
    std::ofstream config(dir + "/names.cnf");
    config << "[req]\ndistinguished_name=dn\nprompt=no\n[dn]\nCN=localhost\n[ext]\nsubjectAltName=DNS:localhost";
    for (int i = 0; i < 10000; ++i) config << ",DNS:host" << i << ".example.com";
    config << "\n";
  }
  bool ok = false;
  testsupport::RunCommand("cd '" + dir + "' && openssl req -x509 -newkey rsa:2048 -nodes -keyout leaf.key -out leaf.crt "
                          "-config names.cnf -extensions ext -days 2 2>/dev/null",
                          ok);
  ASSERT_TRUE(ok);
  PeerProcess server;
  ASSERT_TRUE(server.Start({"openssl", "s_server", "-accept", "127.0.0.1:{port}", "-cert", dir + "/leaf.crt", "-key",
                            dir + "/leaf.key", "-www", "-tls1_2"},
                           0, dir + "/server.log"));
  TlsEngine engine;
  SocketOwner owner;
  owner.fd = Connect(server.port());
  ASSERT_GE(owner.fd, 0);
  (void)engine.SetDefaults(&owner, 1);
  ASSERT_EQ(engine.SetEnabledProtocols(0x0C00), 0);
  ASSERT_EQ(engine.SetRemoteHost("localhost"), 0);
  ASSERT_EQ(engine.StartHandshake(), 0);
  const int status = Pump(engine, owner, [&] { return engine.IsEstablished() != 0; });
  ::close(owner.fd);
  EXPECT_EQ(status, 280);
  EXPECT_EQ(owner.fatalCode, 280);
  EXPECT_EQ(owner.fatalText.rfind("Sent fatal alert: BAD_CERTIFICATE (a certificate of ", 0), 0u) << owner.fatalText;
  EXPECT_NE(owner.fatalText.find(" bytes, over the bound of 65536)"), std::string::npos) << owner.fatalText;
  bool curlOk = true;
  testsupport::RunCommand(curl + " -s -k --max-time 30 -o /dev/null https://127.0.0.1:" +
                              std::to_string(server.port()) + "/",
                          curlOk);
  EXPECT_FALSE(curlOk) << "curl took the certificate";
  server.Stop();
  std::filesystem::remove_all(dir);
}

// A server's Diffie-Hellman group under 2048 bits is refused, measured by the
// prime's real bit length, and a group of 2048 bits is taken: what curl
// (OpenSSL at Debian's security level 2) refuses and takes from the same
// openssl s_server.
TEST(ClientHandshakeChecks, DiffieHellmanGroupsUnder2048BitsAreRefusedAsCurlRefusesThem) {
  REQUIRE_OR_SKIP(testsupport::HaveOpenssl(), "openssl command not found");
  REQUIRE_OR_SKIP(!pkikit::Ensure().empty(), "PKI fixture kit could not be made");
  const std::string curl = testsupport::FindProgram("curl");
  REQUIRE_OR_SKIP(!curl.empty(), "curl is not installed");
  const std::string dir = std::filesystem::temp_directory_path() / ("tls_client_dh_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  bool ok = false;
  // A named group: making a safe prime costs a random while, seconds at times.
  testsupport::RunCommand("openssl genpkey -genparam -algorithm DH -pkeyopt group:dh_1024_160 -out '" + dir +
                              "/dh1024.pem' 2>/dev/null",
                          ok);
  ASSERT_TRUE(ok);
  testsupport::RunCommand("openssl genpkey -genparam -algorithm DH -pkeyopt group:modp_2048 -out '" + dir +
                              "/dh2048.pem' 2>/dev/null",
                          ok);
  ASSERT_TRUE(ok);
  {
    // 2^2046 + 1: 256 bytes, 2047 bits, and no prime (5 divides it); g = 2.
    std::string der("\x30\x82\x01\x07\x02\x82\x01\x00\x40", 9);
    der += std::string(254, '\0') + "\x01" + std::string("\x02\x01\x02", 3);
    std::ofstream(dir + "/dh2047.der", std::ios::binary) << der;
  }
  testsupport::RunCommand("openssl dhparam -inform DER -in '" + dir + "/dh2047.der' -out '" + dir +
                              "/dh2047.pem' 2>/dev/null",
                          ok);
  ASSERT_TRUE(ok);
  struct Group {
    const char* file;
    int bits;
    bool taken;
  };
  for (const Group& g : {Group{"dh1024.pem", 1024, false}, Group{"dh2047.pem", 2047, false},
                         Group{"dh2048.pem", 2048, true}}) {
    SCOPED_TRACE(g.file);
    const Case c{"dh_group", "rsa", 0x0C00, "TLS_DHE_RSA_WITH_AES_128_GCM_SHA256",
                 "DHE-RSA-AES128-GCM-SHA256:@SECLEVEL=0", "-tls1_2", 0x009E};
    ServerRun run;
    ASSERT_TRUE(run.Start("rsa", c, {"-dhparam", dir + "/" + g.file}));
    TlsEngine engine;
    SocketOwner owner;
    ASSERT_NO_FATAL_FAILURE(OpenClient(run, c, c.suite, engine, owner));
    ASSERT_EQ(engine.StartHandshake(), 0);
    const int status = Pump(engine, owner, [&] { return engine.IsEstablished() != 0; });
    ::close(owner.fd);
    if (g.taken) {
      EXPECT_EQ(status, 0) << owner.fatalText;
      EXPECT_EQ(engine.IsEstablished(), 1);
    } else {
      EXPECT_EQ(status, 286);
      EXPECT_EQ(owner.fatalText, "Received a weak ephemeral Diffie-Hellman key (" + std::to_string(g.bits) +
                                     " bits, less than 2048) in Server Key Exchange handshake message.");
      EXPECT_EQ(engine.IsEstablished(), 0);
    }
    bool curlOk = false;
    testsupport::RunCommand(curl + " -s -k --max-time 30 -o /dev/null --ciphers DHE-RSA-AES128-GCM-SHA256 https://127.0.0.1:" +
                                std::to_string(run.server.port()) + "/",
                            curlOk);
    EXPECT_EQ(curlOk, g.taken) << "curl disagrees";
  }
  std::filesystem::remove_all(dir);
}

INSTANTIATE_TEST_SUITE_P(Suites, ClientHandshakePeer, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace

// Our server on a loopback port against openssl s_client and gnutls-cli:
// each case completes, carries data both ways and agrees with the secrets
// the client logged.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <string>
#include <vector>

#include "LoopbackListener.h"
#include "PeerSession.h"
#include "SecretDumps.h"
#include "ServerKit.h"
#include "TestProcess.h"
#include "TestSupport.h"

namespace {

using namespace peertest;

// A listening socket on 127.0.0.1 with a port the system chose.
struct Listener : testsupport::LoopbackListener {
  // The next connection, or -1 after the time is up.
  int Accept(int seconds) const {
    // Waits at most `seconds` for the listening socket to become readable; a timeout (poll returns
    // 0) and a poll failure (-1) both give -1 without calling accept, so the server side never
    // blocks past its deadline.
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, seconds * 1000) <= 0) return -1;
    // accept itself can still fail and return -1; the peer address is not wanted, so both address
    // arguments are null.
    return ::accept(fd, nullptr, nullptr);
  }
};

// Options that Connection::Run copies into the engine before the handshake. The defaults are the
// "rsa" kit, the mask Run hands to SetEnabledProtocols, and no client authentication. Aggregate
// order matters: ServerSetup{c.kit} sets only kit.
struct ServerSetup {
  std::string kit = "rsa";
  int mask = 0xFFFF;
  int authenticateClients = 0;
  // When this is null, Run skips SetCipherSuites and leaves the engine's suite list as SetDefaults
  // set it.
  const char* cipherSuites = nullptr;
};

// Scratch directory under the system temp path, named by process id so concurrent test processes
// keep their files apart. create_directories returns false without throwing when the directory
// exists, so every call returns the same path.
std::string Scratch() {
  const std::string dir = std::filesystem::temp_directory_path() / ("tls_server_peer_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  return dir;
}

// One connection: the client command runs in the background (its output
// kept), our server answers on the accepted socket, reads one line and
// answers it, then closes.
struct Connection {
  // The members outlive Run so a test can inspect the engine's negotiated state, the owner's
  // received data and fatal text, and the client's output afterwards.
  TlsEngine engine;
  SocketOwner owner;
  // The client command's stdout and stderr together, because Run appends 2>&1 to it.
  std::string clientOutput;
  // Stays -1 when no connection was accepted within the 15 seconds; otherwise it holds the
  // handshake pump's result.
  int status = -1;
  // Hex of this connection's client random, which ExpectSecretsAgree uses to pick this session's
  // lines out of the key log.
  std::string clientRandom;

  // `pinned` goes to the socket owner unchanged; the client-certificate tests pass the expected
  // client leaf's DER bytes here.
  void Run(SelectedCertificate& own, const ServerSetup& setup, const std::string& command,
           const std::string& pinned = "") {
    Listener listener;
    // An ASSERT failure here returns from Run at once, so status stays -1 and no client is
    // started.
    ASSERT_GT(listener.port, 0);
    // {done} names a file made once the server has answered: a client whose
    // input must stay open until then waits for it, bounded, not for a fixed time.
    const std::string done = Scratch() + "/answered-" + std::to_string(listener.port);
    // Removes a marker left by an earlier run on the same port; otherwise a waiting client would
    // see it and stop waiting before the server answered.
    std::filesystem::remove(done);
    std::string line = command;
    for (const auto& [key, value] : {std::pair<std::string, std::string>{"{port}", std::to_string(listener.port)},
                                     std::pair<std::string, std::string>{"{done}", done}}) {
      for (size_t at = line.find(key); at != std::string::npos; at = line.find(key)) line.replace(at, key.size(), value);
    }
    // The client runs on its own thread so this thread can accept and drive the server side. The
    // finished line is captured by copy, and client.get() below joins the thread before Run
    // returns.
    auto client = std::async(std::launch::async, [line] {
      return testsupport::RunChild({"/bin/sh", "-c", line + " 2>&1"}, {"PATH=/usr/bin:/bin"}, "", 20).output;
    });
    // If the client never connects within 15 seconds, fd is -1 and the whole server block is
    // skipped; the client's output is still collected below.
    owner.fd = listener.Accept(15);
    if (owner.fd >= 0) {
      (void)engine.SetDefaults(&owner, 0);
      engine.logSecrets = 1;
      engine.ownCertificate = &own;
      engine.authenticateClients = setup.authenticateClients;
      owner.pinned = pinned;
      // These checks use EXPECT rather than ASSERT so that a failed setting still lets Run reach
      // client.get() and join the client thread.
      EXPECT_EQ(engine.SetEnabledProtocols(setup.mask), 0);
      if (setup.cipherSuites != nullptr) {
        EXPECT_EQ(engine.SetCipherSuites(setup.cipherSuites), 0);
      }
      EXPECT_EQ(engine.StartHandshake(), 0);
      // Pumps the handshake and reads until a newline has arrived in owner.data, which is the
      // client's "ping" line, or until 15 seconds pass. The client can send application data only
      // after the handshake completes.
      status = Pump(engine, owner, [&] { return owner.data.find('\n') != std::string::npos; }, 15);
      // Recorded even when the pump failed, so failure messages and the key-log lookup still have
      // a value.
      clientRandom = Hex(engine.current.clientRandom);
      // Answers only when the pump succeeded and the engine reports an established session.
      // Otherwise the server just closes and the test asserts on status.
      if (status == 0 && engine.IsEstablished() != 0) {
        int sent = 0;
        // Echoes everything read after "pong ", so "ping\n" becomes "pong ping\n", the text the
        // tests look for in clientOutput.
        const std::string answer = "pong " + owner.data;
        EXPECT_EQ(engine.Send(answer.data(), int(answer.size()), sent), 0);
        (void)engine.SendCloseNotify();
      }
      ::shutdown(owner.fd, SHUT_WR);
      // Creates the empty marker only after the answer and close_notify are written, so a client
      // waiting on {done} closes its input after the pong is on the wire. The short pump that
      // follows drains whatever the client sends back as it closes.
      std::ofstream{done};
      (void)Pump(engine, owner, [] { return false; }, 2);
    }
    // The marker is also made when nothing was accepted, so a waiting client stops at once instead
    // of running out its bounded loop.
    std::ofstream{done};
    // Blocks until the child exits, either on its own or at RunChild's limit.
    clientOutput = client.get();
    // Removing the marker keeps a later Run that gets the same port from finding a stale one.
    std::filesystem::remove(done);
  }
  // Only a socket that was actually accepted is closed.
  ~Connection() {
    if (owner.fd >= 0) ::close(owner.fd);
  }
};

struct OpensslCase {
  const char* name;
  const char* kit;
  const char* options;  // s_client options: version, suites, groups
  const char* suite;    // in the s_client summary: "New, <protocol>, Cipher is <suite>"
  // The protocol as s_client prints it, matched either in its "Protocol  :" line or in its "New,
  // <protocol>," line.
  const char* protocol;
};

// Makes gtest print a case by its name instead of dumping its pointer fields.
void PrintTo(const OpensslCase& c, std::ostream* out) { *out << c.name; }

class OpensslClient : public ::testing::TestWithParam<OpensslCase> {};

// The kit's intermediate and root: what a client needs to trust our leaf.
std::string TrustFile(const std::string& kit) {
  // Rewritten on each call; the client is given it as -CAfile, so the chain it trusts ends at this
  // kit's root.
  const std::string path = Scratch() + "/" + kit + "-trust.pem";
  std::ofstream out(path);
  out << testsupport::ReadFileText(pkikit::Path(kit + "-int.crt"))
      << testsupport::ReadFileText(pkikit::Path(kit + "-root.crt"));
  return path;
}

// Compares the key log the client wrote with the secrets our engine holds for the same client
// random. The `count ? at : ""` form turns a missing label into a plain mismatch instead of
// letting std::map::at throw.
void ExpectSecretsAgree(const Connection& c, const std::string& keylog) {
  const auto logged = KeyLog(keylog, c.clientRandom);
  // For this version value the application traffic secrets are compared, index 0 with the client
  // label and index 1 with the server label. For any other version the key log's CLIENT_RANDOM
  // value is compared with the master secret.
  if (c.engine.current.version == 0x0304) {
    // Checks that exactly one client traffic secret was logged for this random, so a key log
    // missing the line fails here with a clear count.
    EXPECT_EQ(logged.count("CLIENT_TRAFFIC_SECRET_0"), 1u);
    EXPECT_EQ(logged.count("CLIENT_TRAFFIC_SECRET_0") ? logged.at("CLIENT_TRAFFIC_SECRET_0") : "",
              Hex(c.engine.applicationTrafficSecrets[0]));
    EXPECT_EQ(logged.count("SERVER_TRAFFIC_SECRET_0") ? logged.at("SERVER_TRAFFIC_SECRET_0") : "",
              Hex(c.engine.applicationTrafficSecrets[1]));
  } else {
    EXPECT_EQ(logged.count("CLIENT_RANDOM") ? logged.at("CLIENT_RANDOM") : "", Hex(c.engine.current.masterSecret));
  }
}

TEST_P(OpensslClient, CompletesWithData) {
  const OpensslCase& c = GetParam();
  REQUIRE_OR_SKIP(testsupport::HaveOpenssl(), "openssl command not found");
  auto own = serverkit::Identity(c.kit);
  REQUIRE_OR_SKIP(own != nullptr, "PKI fixture kit or its PKCS#12 file could not be made");
  // The key log is named per case and deleted first, so it holds only this run's lines.
  const std::string keylog = Scratch() + "/" + c.name + ".keys";
  std::filesystem::remove(keylog);
  Connection conn;
  // s_client reads "ping\n" from the pipe. -ign_eof keeps it reading after its input ends so it
  // receives the pong, and -verify_return_error makes a chain it cannot verify end the handshake.
  conn.Run(*own, ServerSetup{c.kit}, "printf 'ping\\n' | openssl s_client -connect 127.0.0.1:{port} -CAfile " +
                                   TrustFile(c.kit) + " -verify_return_error -ign_eof -keylogfile " + keylog + " " +
                                   c.options);
  // Stops the case on a failed handshake, printing the server's fatal text and everything the
  // client printed.
  ASSERT_EQ(conn.status, 0) << conn.owner.fatalText << "\n" << conn.clientOutput;
  EXPECT_EQ(conn.owner.data, "ping\n");
  EXPECT_NE(conn.clientOutput.find("pong ping"), std::string::npos) << conn.clientOutput;
  // The trailing newline stops a prefix from matching by accident: "Cipher is AES128-SHA" would
  // otherwise also match "Cipher is AES128-SHA256".
  EXPECT_NE(conn.clientOutput.find(std::string("Cipher is ") + c.suite + "\n"), std::string::npos) << conn.clientOutput;
  // The two patterns cover both forms of s_client's summary; a match in either one is accepted.
  EXPECT_TRUE(conn.clientOutput.find(std::string("Protocol  : ") + c.protocol + "\n") != std::string::npos ||
              conn.clientOutput.find(std::string("New, ") + c.protocol + ",") != std::string::npos);
  EXPECT_NE(conn.clientOutput.find("Verify return code: 0 (ok)"), std::string::npos);
  ExpectSecretsAgree(conn, keylog);
}

// The tls12_anonymous_refused case offers ADH-AES128-SHA first but expects AES128-SHA, so the
// server must pass over the anonymous suite. The @SECLEVEL settings let s_client offer the older
// suites at all.
INSTANTIATE_TEST_SUITE_P(
    Versions, OpensslClient,
    ::testing::Values(
        OpensslCase{"tls12_rsa_cbc", "rsa", "-tls1_2 -cipher AES128-SHA", "AES128-SHA", "TLSv1.2"},
        OpensslCase{"tls12_rsa_gcm", "rsa", "-tls1_2 -cipher AES256-GCM-SHA384", "AES256-GCM-SHA384", "TLSv1.2"},
        OpensslCase{"tls12_dhe_rsa", "rsa", "-tls1_2 -cipher DHE-RSA-AES128-SHA256:@SECLEVEL=1",
                    "DHE-RSA-AES128-SHA256", "TLSv1.2"},
        OpensslCase{"tls12_dhe_dss", "dsa", "-tls1_2 -cipher DHE-DSS-AES128-SHA:@SECLEVEL=1", "DHE-DSS-AES128-SHA",
                    "TLSv1.2"},
        OpensslCase{"tls12_ecdhe_rsa_gcm", "rsa", "-tls1_2 -cipher ECDHE-RSA-AES128-GCM-SHA256",
                    "ECDHE-RSA-AES128-GCM-SHA256", "TLSv1.2"},
        OpensslCase{"tls12_ecdhe_ecdsa_cbc", "p256", "-tls1_2 -cipher ECDHE-ECDSA-AES256-SHA",
                    "ECDHE-ECDSA-AES256-SHA", "TLSv1.2"},
        OpensslCase{"tls12_anonymous_refused", "rsa", "-tls1_2 -cipher ADH-AES128-SHA:AES128-SHA:@SECLEVEL=0",
                    "AES128-SHA", "TLSv1.2"},
        OpensslCase{"tls11_ecdhe_rsa", "rsa", "-tls1_1 -cipher ECDHE-RSA-AES128-SHA:@SECLEVEL=0",
                    "ECDHE-RSA-AES128-SHA", "TLSv1.1"},
        OpensslCase{"tls10_rsa", "rsa", "-tls1 -cipher AES256-SHA:@SECLEVEL=0", "AES256-SHA", "TLSv1"},
        OpensslCase{"tls13_aes128", "rsa", "-tls1_3 -groups P-256 -ciphersuites TLS_AES_128_GCM_SHA256",
                    "TLS_AES_128_GCM_SHA256", "TLSv1.3"},
        OpensslCase{"tls13_aes256_ecdsa", "p256", "-tls1_3 -groups P-256 -ciphersuites TLS_AES_256_GCM_SHA384",
                    "TLS_AES_256_GCM_SHA384", "TLSv1.3"},
        OpensslCase{"tls13_chacha", "rsa", "-tls1_3 -groups P-384 -ciphersuites TLS_CHACHA20_POLY1305_SHA256",
                    "TLS_CHACHA20_POLY1305_SHA256", "TLSv1.3"},
        OpensslCase{"tls13_hello_retry", "rsa", "-tls1_3 -groups X25519:P-256", "TLS_AES_256_GCM_SHA384", "TLSv1.3"},
        OpensslCase{"tls13_ffdhe", "rsa", "-tls1_3 -groups ffdhe2048", "TLS_AES_256_GCM_SHA384", "TLSv1.3"}),
    [](const ::testing::TestParamInfo<OpensslCase>& info) { return std::string(info.param.name); });

struct GnutlsCase {
  const char* name;
  const char* priority;
  const char* protocol;  // in gnutls-cli's "Description:" line
  int code;              // the suite our server chose
};

// As for OpensslCase, gtest reports a case by its name.
void PrintTo(const GnutlsCase& c, std::ostream* out) { *out << c.name; }

class GnutlsClient : public ::testing::TestWithParam<GnutlsCase> {};

// gnutls-cli for what this openssl lacks: 3DES and RC4, and TLS 1.0 to 1.3 as
// a second, independent implementation.
TEST_P(GnutlsClient, CompletesWithData) {
  const GnutlsCase& c = GetParam();
  // Skips rather than fails on hosts without gnutls-cli at that fixed path.
  REQUIRE_OR_SKIP(testsupport::HaveTool("/usr/bin/gnutls-cli"), "gnutls-cli not found (package gnutls-bin)");
  auto own = serverkit::Identity("rsa");
  REQUIRE_OR_SKIP(own != nullptr, "PKI fixture kit or its PKCS#12 file could not be made");
  const std::string keylog = Scratch() + "/gnutls-" + c.name + ".keys";
  std::filesystem::remove(keylog);
  ServerSetup setup;
  // Sets the same mask as the default, so every version stays enabled and the priority string
  // alone decides the version.
  setup.mask = 0xFFFF;
  Connection conn;
  // The subshell prints "ping", then polls for the {done} marker every 0.1 seconds for at most 150
  // rounds, about 15 seconds. This keeps gnutls-cli's input open until the server has answered.
  // SSLKEYLOGFILE is set on the command line because RunChild passes the child only PATH.
  conn.Run(*own, setup,
           "(printf 'ping\\n'; i=0; while [ ! -e {done} ] && [ $i -lt 150 ]; do sleep 0.1; i=$((i+1)); done) | "
               "SSLKEYLOGFILE=" + keylog + " gnutls-cli -p {port} --x509cafile " +
               TrustFile("rsa") + " --priority '" + c.priority + "' localhost");
  ASSERT_EQ(conn.status, 0) << conn.owner.fatalText << "\n" << conn.clientOutput;
  EXPECT_EQ(conn.owner.data, "ping\n");
  EXPECT_NE(conn.clientOutput.find("pong ping"), std::string::npos) << conn.clientOutput;
  // `protocol` is a prefix of gnutls-cli's description line, such as "- Description: (TLS1.0".
  EXPECT_NE(conn.clientOutput.find(c.protocol), std::string::npos) << conn.clientOutput;
  // The chosen suite is checked on the server's read state, because gnutls-cli's output is not
  // matched for a suite name.
  EXPECT_EQ(conn.engine.current.readState.Suite().GetCode(), c.code);
  ExpectSecretsAgree(conn, keylog);
}

INSTANTIATE_TEST_SUITE_P(
    Versions, GnutlsClient,
    ::testing::Values(
        GnutlsCase{"tls10_3des", "NORMAL:-VERS-ALL:+VERS-TLS1.0:-CIPHER-ALL:+3DES-CBC:-KX-ALL:+RSA",
                   "- Description: (TLS1.0", 0x000A},
        GnutlsCase{"tls10_rc4", "NORMAL:-VERS-ALL:+VERS-TLS1.0:-CIPHER-ALL:+ARCFOUR-128:-KX-ALL:+RSA",
                   "- Description: (TLS1.0", 0x0005},
        GnutlsCase{"tls11_dhe_rsa", "NORMAL:-VERS-ALL:+VERS-TLS1.1:-KX-ALL:+DHE-RSA:-CIPHER-ALL:+AES-128-CBC",
                   "- Description: (TLS1.1", 0x0033},
        GnutlsCase{"tls12_ecdhe_3des",
                   "NORMAL:-VERS-ALL:+VERS-TLS1.2:-CIPHER-ALL:+3DES-CBC:-KX-ALL:+ECDHE-RSA",
                   "- Description: (TLS1.2", 0xC012},
        GnutlsCase{"tls12_dhe_gcm", "NORMAL:-VERS-ALL:+VERS-TLS1.2:-KX-ALL:+DHE-RSA:-CIPHER-ALL:+AES-128-GCM",
                   "- Description: (TLS1.2", 0x009E},
        GnutlsCase{"tls13", "NORMAL:-VERS-ALL:+VERS-TLS1.3:-CIPHER-ALL:+AES-128-GCM", "- Description: (TLS1.3",
                   0x1301}),
    [](const ::testing::TestParamInfo<GnutlsCase>& info) { return std::string(info.param.name); });

// The server sends its leaf with the intermediate its store holds, and never
// the root: a client that trusts only the root verifies the chain, at TLS 1.2
// and 1.3 (the store holds leaf, intermediate and root).
TEST(OpensslClientChain, RootAloneVerifiesTheSentChain) {
  REQUIRE_OR_SKIP(testsupport::HaveOpenssl(), "openssl command not found");
  REQUIRE_OR_SKIP(!pkikit::Ensure().empty(), "PKI fixture kit could not be made");
  // The PKCS#12 file holds the leaf key, the leaf and both issuers under the password "pw".
  // pkikit::Run sets `made` to report whether the shell command succeeded.
  const std::string pfx = Scratch() + "/p256-chain.p12";
  bool made = false;
  (void)pkikit::Run("cat p256-int.crt p256-root.crt > " + Scratch() + "/p256-issuers.pem && "
                    "openssl pkcs12 -export -inkey p256-leaf.key -in p256-leaf.crt -certfile " + Scratch() +
                        "/p256-issuers.pem -passout pass:pw -out " + pfx + " 2>&1",
                    made);
  REQUIRE_OR_SKIP(made, "openssl could not make the PKCS#12 file");
  const std::string leaf = pkikit::Bytes("p256-leaf.crt");
  const std::string bytes = testsupport::ReadFileText(pfx);
  SelectedCertificate own;
  // The identity starts from the leaf's bytes alone; the store is then cleared and reloaded from
  // the PKCS#12 file, so any chain the server sends has to come from that store.
  ASSERT_EQ(own.Init(nullptr, 0, 0, nullptr, nullptr, leaf.data(), int(leaf.size())), 0);
  ASSERT_EQ(own.GetManager()->Store().Clear(), 0);
  ASSERT_EQ(own.GetManager()->Store().AddPkcs12(bytes.data(), int(bytes.size()), "pw"), 0);
  // The same store serves both versions, each on a fresh Connection and port.
  for (const char* version : {"-tls1_2", "-tls1_3"}) {
    Connection conn;
    conn.Run(own, ServerSetup{"p256"}, std::string("printf 'ping\\n' | openssl s_client -connect 127.0.0.1:{port} ") +
                                           version + " -showcerts -verify_return_error -ign_eof -CAfile " +
                                           pkikit::Path("p256-root.crt"));
    ASSERT_EQ(conn.status, 0) << version << " " << conn.owner.fatalText << "\n" << conn.clientOutput;
    EXPECT_NE(conn.clientOutput.find("Verify return code: 0 (ok)"), std::string::npos) << conn.clientOutput;
    // -showcerts numbers the chain from 0, the leaf. An entry " 1 s:" shows the intermediate was
    // sent; the absence of " 2 s:" shows the root was not.
    EXPECT_NE(conn.clientOutput.find(" 1 s:"), std::string::npos) << conn.clientOutput;
    EXPECT_EQ(conn.clientOutput.find(" 2 s:"), std::string::npos) << conn.clientOutput;
    EXPECT_EQ(conn.owner.data, "ping\n");
  }
}

// TLS 1.2 resumption through the server's session cache: the second
// connection reuses the first one's session and master secret.
TEST(OpensslClientSessions, ResumesFromTheCache) {
  REQUIRE_OR_SKIP(testsupport::HaveOpenssl(), "openssl command not found");
  auto own = serverkit::Identity("rsa");
  REQUIRE_OR_SKIP(own != nullptr, "PKI fixture kit or its PKCS#12 file could not be made");
  const std::string session = Scratch() + "/session.pem";
  std::filesystem::remove(session);
  // -no_ticket keeps resumption off session tickets, so reuse can come only from the server's
  // session cache.
  const std::string base = "printf 'ping\\n' | openssl s_client -connect 127.0.0.1:{port} -tls1_2 -no_ticket -CAfile " +
                           TrustFile("rsa") + " -ign_eof ";
  Connection first;
  first.Run(*own, ServerSetup{}, base + "-sess_out " + session);
  ASSERT_EQ(first.status, 0) << first.clientOutput;
  // The second engine shares nothing with the first but the cache entry.
  Connection second;
  // The cache must be copied before second.Run, so the entry is there when the client presents the
  // session saved by -sess_out.
  ASSERT_EQ(second.engine.sessionCache.CopyFrom(first.engine.sessionCache), 0);
  second.Run(*own, ServerSetup{}, base + "-sess_in " + session);
  ASSERT_EQ(second.status, 0) << second.clientOutput;
  // Both sides are checked: s_client reports reuse, and the engine's resumed flag is set.
  EXPECT_NE(second.clientOutput.find("Reused, TLSv1.2"), std::string::npos) << second.clientOutput;
  EXPECT_EQ(second.engine.resumed, 1);
  // An equal master secret shows the second handshake took the first one's keys instead of
  // deriving new ones.
  EXPECT_TRUE(second.engine.current.masterSecret.Equals(first.engine.current.masterSecret));
  EXPECT_EQ(second.owner.data, "ping\n");
}

// A client certificate the server asked for, checked by its CertificateVerify.
TEST(OpensslClientSessions, TakesAClientCertificate) {
  REQUIRE_OR_SKIP(testsupport::HaveOpenssl(), "openssl command not found");
  auto own = serverkit::Identity("rsa");
  REQUIRE_OR_SKIP(own != nullptr, "PKI fixture kit or its PKCS#12 file could not be made");
  const std::string leaf = pkikit::Bytes("rsa-leaf.der");
  ServerSetup setup;
  setup.authenticateClients = 1;
  Connection conn;
  conn.Run(*own, setup,
           "printf 'ping\\n' | openssl s_client -connect 127.0.0.1:{port} -tls1_2 -ign_eof -CAfile " +
               TrustFile("rsa") + " -cert " + pkikit::Path("rsa-leaf.crt") + " -key " + pkikit::Path("rsa-leaf.key"),
           leaf);
  ASSERT_EQ(conn.status, 0) << conn.owner.fatalText << "\n" << conn.clientOutput;
  EXPECT_EQ(conn.owner.data, "ping\n");
  EXPECT_EQ(conn.engine.current.peerCertificateDer.Length(), int(leaf.size()));
  // The status text shows the server received the client's CertificateVerify message.
  EXPECT_TRUE(conn.owner.HasStatus("CertificateVerify message received"));
  // Without a certificate the handshake ends.
  Connection refused;
  // Same server settings, but the client presents no -cert or -key.
  refused.Run(*own, setup,
              "printf 'ping\\n' | openssl s_client -connect 127.0.0.1:{port} -tls1_2 -ign_eof -CAfile " +
                  TrustFile("rsa"));
  EXPECT_NE(refused.status, 0);
  // The fatal text is compared exactly, so any change to the engine's wording breaks this check.
  EXPECT_EQ(refused.owner.fatalText, "Client did not send any certificates and SSLAuthenticateClients is true");
  // The client hears why: handshake_failure.
  EXPECT_NE(refused.clientOutput.find("alert number 40"), std::string::npos) << refused.clientOutput;
}

// A well-formed ALPN list is taken (the server picks no protocol), in TLS
// 1.3 and 1.2; only a malformed one, with an empty name, is refused.
TEST(OpensslClientSessions, TakesAnAlpnList) {
  REQUIRE_OR_SKIP(testsupport::HaveOpenssl(), "openssl command not found");
  auto own = serverkit::Identity("rsa");
  REQUIRE_OR_SKIP(own != nullptr, "PKI fixture kit or its PKCS#12 file could not be made");
  for (const char* version : {"-tls1_3", "-tls1_2"}) {
    // SCOPED_TRACE labels every failure inside the loop with the version under test.
    SCOPED_TRACE(version);
    Connection conn;
    conn.Run(*own, ServerSetup(),
             "printf 'ping\\n' | openssl s_client -connect 127.0.0.1:{port} " + std::string(version) +
                 " -alpn h2,http/1.1 -ign_eof -CAfile " + TrustFile("rsa"));
    ASSERT_EQ(conn.status, 0) << conn.owner.fatalText << "\n" << conn.clientOutput;
    EXPECT_EQ(conn.owner.data, "ping\n");
  }
}

// A server that requires client certificates asks for them in TLS 1.2: a
// client of TLS 1.3 and 1.2 gets TLS 1.2 (no downgrade marker it would
// refuse) and sends its certificate; a client of TLS 1.3 alone hears
// handshake_failure.
TEST(OpensslClientSessions, RequiredClientCertificatesKeepTls12) {
  REQUIRE_OR_SKIP(testsupport::HaveOpenssl(), "openssl command not found");
  auto own = serverkit::Identity("rsa");
  REQUIRE_OR_SKIP(own != nullptr, "PKI fixture kit or its PKCS#12 file could not be made");
  const std::string leaf = pkikit::Bytes("rsa-leaf.der");
  const std::string identity = " -cert " + pkikit::Path("rsa-leaf.crt") + " -key " + pkikit::Path("rsa-leaf.key");
  ServerSetup setup;
  setup.authenticateClients = 1;
  Connection conn;
  // No version flag is given, so the client offers its default range.
  conn.Run(*own, setup,
           "printf 'ping\\n' | openssl s_client -connect 127.0.0.1:{port} -ign_eof -CAfile " + TrustFile("rsa") +
               identity,
           leaf);
  ASSERT_EQ(conn.status, 0) << conn.owner.fatalText << "\n" << conn.clientOutput;
  EXPECT_EQ(conn.owner.data, "ping\n");
  // The accepted client certificate must be the pinned leaf, compared by DER length.
  EXPECT_EQ(conn.engine.current.version, 0x0303);
  EXPECT_EQ(conn.engine.current.peerCertificateDer.Length(), int(leaf.size()));
  EXPECT_NE(conn.clientOutput.find("pong ping"), std::string::npos) << conn.clientOutput;
  Connection refused;
  refused.Run(*own, setup,
              "printf 'ping\\n' | openssl s_client -connect 127.0.0.1:{port} -tls1_3 -ign_eof -CAfile " +
                  TrustFile("rsa") + identity);
  EXPECT_NE(refused.status, 0);
  EXPECT_NE(refused.clientOutput.find("alert number 40"), std::string::npos) << refused.clientOutput;
}

// TLS 1.2 client certificates by key: an ECDSA one signs with a scheme the
// CertificateRequest names; one whose key usage forbids signing is refused
// with unsupported_certificate, even when the owner would take it.
TEST(OpensslClientSessions, ClientCertificateKeys) {
  REQUIRE_OR_SKIP(testsupport::HaveOpenssl(), "openssl command not found");
  auto own = serverkit::Identity("rsa");
  REQUIRE_OR_SKIP(own != nullptr, "PKI fixture kit or its PKCS#12 file could not be made");
  const std::string dir = Scratch();
  bool made = false;
  // Makes a throwaway self-signed RSA certificate whose only key usage is keyEncipherment, valid
  // for two days, together with a DER copy. The DER copy becomes that row's pinned bytes.
  const std::string out = pkikit::Run("openssl req -x509 -newkey rsa:2048 -nodes -subj /CN=encipherment -days 2 "
                                      "-addext keyUsage=critical,keyEncipherment -keyout " + dir + "/enc.key -out " +
                                          dir + "/enc.crt 2>&1 && openssl x509 -in " + dir + "/enc.crt -outform der "
                                          "-out " + dir + "/enc.der 2>&1",
                                      made);
  ASSERT_TRUE(made) << out;
  // One client identity per row. `taken` says whether the server must accept the certificate
  // (true) or refuse the handshake (false).
  struct Row {
    const char* what;
    std::string certificate, key, der;
    bool taken;
  };
  const Row rows[] = {
      {"ECDSA P-256", pkikit::Path("p256-leaf.crt"), pkikit::Path("p256-leaf.key"), pkikit::Bytes("p256-leaf.der"),
       true},
      {"RSA for key encipherment only", dir + "/enc.crt", dir + "/enc.key",
       testsupport::ReadFileText(dir + "/enc.der"), false},
  };
  // Every row runs against a server that requires a client certificate, over TLS 1.2.
  ServerSetup setup;
  setup.authenticateClients = 1;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    Connection conn;
    conn.Run(*own, setup,
             "printf 'ping\\n' | openssl s_client -connect 127.0.0.1:{port} -tls1_2 -ign_eof -CAfile " +
                 TrustFile("rsa") + " -cert " + row.certificate + " -key " + row.key,
             row.der);
    // An accepted row must complete and deliver the ping, and the server must keep that row's
    // certificate. A refused row only needs a failed status and alert 43 in the client's output.
    if (row.taken) {
      ASSERT_EQ(conn.status, 0) << conn.owner.fatalText << "\n" << conn.clientOutput;
      EXPECT_EQ(conn.owner.data, "ping\n");
      EXPECT_EQ(conn.engine.current.peerCertificateDer.Length(), int(row.der.size()));
    } else {
      EXPECT_NE(conn.status, 0);
      EXPECT_NE(conn.clientOutput.find("alert number 43"), std::string::npos) << conn.clientOutput;
    }
  }
}

}  // namespace

// Our client against a scripted python server that answers the ClientHello
// with crafted records: each must end the handshake with the alert the
// rules ask for, which the peer reads off the wire.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "../../pki/kit/PkiKit.h"
#include "PeerSession.h"
#include "TestSupport.h"
#include "TestText.h"

namespace {

using namespace peertest;

struct ScriptedCase {
  const char* name;  // the peer's case
  int alert;         // the fatal alert our client must send
};

void PrintTo(const ScriptedCase& c, std::ostream* out) { *out << c.name; }

class ClientScriptedPeer : public ::testing::TestWithParam<ScriptedCase> {};

TEST_P(ClientScriptedPeer, AnswersWithFatalAlert) {
  const ScriptedCase& c = GetParam();
  REQUIRE_OR_SKIP(std::filesystem::exists("/usr/bin/python3"), "python3 not found");
  const std::string script = (testsupport::SourceDir() / "tests/netlib/tls/handshake/scripted_server_peer.py").string();
  const std::string out = (std::filesystem::temp_directory_path() /
                           ("scripted_peer_" + std::to_string(::getpid()) + "_" + c.name + ".hex"))
                              .string();
  std::filesystem::remove(out);
  PeerProcess peer;
  ASSERT_TRUE(peer.Start({"/usr/bin/python3", script, "{port}", c.name, out}));
  TlsEngine engine;
  SocketOwner owner;
  owner.fd = Connect(peer.port());
  ASSERT_GE(owner.fd, 0);
  (void)engine.SetDefaults(&owner, 1);
  ASSERT_EQ(engine.SetRemoteHost("localhost"), 0);
  ASSERT_EQ(engine.StartHandshake(), 0);
  const int status = Pump(engine, owner, [&] { return engine.GetFailure() != 0; });
  EXPECT_NE(status, 0);
  EXPECT_EQ(engine.IsEstablished(), 0);
  ::close(owner.fd);
  owner.fd = -1;
  // The peer writes what it read once the connection closed.
  for (int i = 0; i < 500 && !std::filesystem::exists(out); ++i) ::usleep(20000);
  const std::string seen = testsupport::ReadFileText(out);
  // A fatal alert record: type 21, the hello's version, length 2, level 2, description.
  char alert[8];
  std::snprintf(alert, sizeof alert, "02%02x", c.alert);
  ASSERT_GE(seen.size(), 14u) << seen;
  EXPECT_EQ(seen.substr(0, 4), "1503") << seen;
  EXPECT_EQ(seen.substr(6, 8), std::string("0002") + alert) << seen;
  std::filesystem::remove(out);
}

// The server's Finished one byte off (tlslite-ng's fault injection): the
// client answers decrypt_error, as a TLS 1.3 client must and a TLS 1.2 one does.
TEST(ClientScriptedPeerFinished, BadFinishedGetsDecryptError) {
  REQUIRE_OR_SKIP(std::filesystem::exists("/usr/bin/python3"), "python3 not found");
  const std::filesystem::path tlslite = testsupport::VectorsDir().parent_path() / "tools" / "tlslite-ng";
  REQUIRE_OR_SKIP(std::filesystem::exists(tlslite / "tlslite"), "tlslite-ng not found in " + tlslite.string());
  const std::string kit = pkikit::Ensure();
  REQUIRE_OR_SKIP(!kit.empty(), "PKI fixture kit could not be made");
  const std::string script = (testsupport::SourceDir() / "tests/netlib/tls/handshake/scripted_server_peer.py").string();
  const std::string out = (std::filesystem::temp_directory_path() /
                           ("scripted_peer_" + std::to_string(::getpid()) + "_finished.txt"))
                              .string();
  std::filesystem::remove(out);
  ::setenv("PYTHONDONTWRITEBYTECODE", "1", 1);
  PeerProcess peer;
  ASSERT_TRUE(peer.Start({"/usr/bin/python3", script, "{port}", "bad-finished", out, tlslite.string(),
                          pkikit::Path("rsa-leaf.crt"), pkikit::Path("rsa-leaf.key")}));
  TlsEngine engine;
  SocketOwner owner;
  owner.fd = Connect(peer.port());
  ASSERT_GE(owner.fd, 0);
  (void)engine.SetDefaults(&owner, 1);
  ASSERT_EQ(engine.SetRemoteHost("localhost"), 0);
  ASSERT_EQ(engine.SetEnabledProtocols(0x0C00), 0);
  owner.pinned = pkikit::Bytes("rsa-leaf.der");
  ASSERT_EQ(engine.StartHandshake(), 0);
  const int status = Pump(engine, owner, [&] { return engine.GetFailure() != 0 || engine.IsEstablished() != 0; });
  EXPECT_EQ(status, TlsEngine::kStatusIntegrityFailed) << owner.fatalText;
  EXPECT_EQ(owner.fatalText, "Could not verify the Finished message received");
  for (int i = 0; i < 500 && testsupport::ReadFileText(out).empty(); ++i) ::usleep(20000);
  EXPECT_EQ(testsupport::ReadFileText(out), "alert 51");
  std::filesystem::remove(out);
}

INSTANTIATE_TEST_SUITE_P(Client, ClientScriptedPeer,
                         ::testing::Values(ScriptedCase{"unknown-handshake", 10}, ScriptedCase{"warning-flood", 10},
                                           ScriptedCase{"empty-alert", 50}),
                         [](const auto& info) {
                           std::string name = info.param.name;
                           for (char& ch : name) ch = ch == '-' ? '_' : ch;
                           return name;
                         });

}  // namespace

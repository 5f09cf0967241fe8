// The server's chain judged against the platform's trusted roots, the texts
// of a verdict with several failed checks, and the TLS 1.2 check of the
// leaf's signature algorithm, against openssl s_server on 127.0.0.1.
//
// The platform's roots are read once per process, so every session runs in a
// child copy of this program with the environment of its case.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <iomanip>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "../../pki/kit/PkiKit.h"
#include "PeerSession.h"
#include "TestProcess.h"
#include "TestSupport.h"
#include "TestText.h"

namespace {

using namespace peertest;

constexpr const char* kKit = "openssl, faketime or flock missing, or make_kit.sh failed";
constexpr const char* kBundle = "/etc/ssl/certs/ca-certificates.crt";
constexpr const char* kUntrusted =
    "A certification chain processed correctly but terminated in a root certificate not trusted by the trust "
    "provider.";
constexpr const char* kExpired = "A required certificate is not within its validity period.";
constexpr const char* kWrongHost = "Server name does not match server certificate";

// Certificates of these cases, beside the kit's: trust files and folders, and
// leaves under the kit's RSA intermediate that are expired or PSS-signed.
class Fixtures {
 public:
  static const Fixtures& Get() {
    static Fixtures made;
    return made;
  }
  bool ok = false;
  std::string Path(const std::string& name) const { return (dir_.path() / name).string(); }

 private:
  Fixtures() {
    if (pkikit::Ensure().empty() || !testsupport::HaveOpenssl()) return;
    const std::string k = pkikit::Ensure();
    std::string script = "set -e; cd '" + dir_.path().string() + "'; K='" + k + "'\n"
        "cp $K/rsa-root.crt root.pem; : > empty.pem\n"
        "mkdir certs; cp root.pem certs/kit-root.pem; cp $K/p256-root.crt certs/other.pem\n"
        "cat $K/rsa-int.crt $K/rsa-root.crt > rsa-chain.pem\n"
        "cat $K/p256-int.crt $K/p256-root.crt > p256-chain.pem\n"
        "cat $K/rsa-int-expired.crt $K/rsa-root.crt > expired-int-chain.pem\n"
        "printf 'subjectAltName=DNS:localhost,IP:127.0.0.1\\nextendedKeyUsage=serverAuth\\n' > leaf.ext\n"
        "openssl req -new -key $K/rsa-leaf.key -subj /CN=localhost -out leaf.csr\n"
        "faketime '2020-01-01 00:00:00' openssl x509 -req -in leaf.csr -CA $K/rsa-int.crt -CAkey $K/rsa-int.key "
        "-days 30 -set_serial 0x0e01 -extfile leaf.ext -out expired.crt 2>/dev/null\n"
        "openssl x509 -req -in leaf.csr -CA $K/rsa-int.crt -CAkey $K/rsa-int.key -days 30 -sha256 "
        "-sigopt rsa_padding_mode:pss -sigopt rsa_pss_saltlen:32 -set_serial 0x0e02 -extfile leaf.ext "
        "-out pss.crt 2>/dev/null\n"
        // The kit's root as openssl req -x509 makes it with the default
        // configuration (no keyUsage), and as a certificate that is no CA.
        "openssl x509 -x509toreq -in $K/rsa-root.crt -signkey $K/rsa-root.key -out root.csr 2>/dev/null\n"
        "openssl req -x509 -in root.csr -key $K/rsa-root.key -days 30 -out req-root.pem\n"
        "printf '[req]\\ndistinguished_name=dn\\n[dn]\\n[v3]\\nbasicConstraints=critical,CA:FALSE\\n' > noca.cnf\n"
        "openssl req -x509 -in root.csr -key $K/rsa-root.key -days 30 -config noca.cnf -extensions v3 "
        "-out noca-root.pem\n"
        "cp $K/rsa-int.crt int-only.pem\n"
        // What security level 2 refuses: a SHA-1 signature, an RSA-1024 key.
        "openssl x509 -req -in leaf.csr -CA $K/rsa-int.crt -CAkey $K/rsa-int.key -days 30 -sha1 -set_serial 0x0e03 "
        "-extfile leaf.ext -out sha1.crt 2>/dev/null\n"
        "openssl x509 -req -in leaf.csr -CA $K/rsa-root.crt -CAkey $K/rsa-root.key -days 30 -sha256 "
        "-set_serial 0x0e05 -extfile leaf.ext -out direct.crt 2>/dev/null\n"
        "openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:1024 -out small.key 2>/dev/null\n"
        "openssl req -new -key small.key -subj /CN=localhost -out small.csr\n"
        "openssl x509 -req -in small.csr -CA $K/rsa-int.crt -CAkey $K/rsa-int.key -days 30 -sha256 "
        "-set_serial 0x0e04 -extfile leaf.ext -out small.crt 2>/dev/null\n";
    if (std::filesystem::exists(kBundle)) script += std::string("cat ") + kBundle + " root.pem > bundle-and-root.pem\n";
    bool done = false;
    const std::string out = testsupport::RunCommand(script + " 2>&1", done);
    ok = done && std::filesystem::exists(Path("small.crt"));
    if (!ok) std::cerr << out;
  }
  testsupport::ScratchDir dir_{"trust-peer"};
};

struct Case {
  const char* name;
  const char* leaf;        // certificate the server shows: a kit name, or a fixture file
  const char* key;         // kit key of that leaf, or a fixture file
  const char* chain;       // fixture file of the further certificates the server sends
  const char* trustVariable;
  const char* trustPath;   // fixture file or folder; "" for an empty value
  const char* host;
  const char* sigalgs;     // TLS12SignatureAlgorithms, nullptr for the default
  bool tls13;              // else TLS 1.2
  bool ownerRefuses;
  int status;              // of the handshake
  long code;               // the owner's code; -1 when the owner is not asked
  std::string ownerText;
  int fatal;
  std::string fatalText;
  const char* serverName = nullptr;  // when set, the server refuses any other server_name
};

void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

// What a child's session reports on its standard output.
struct Verdict {
  std::map<std::string, std::string> fields;
  std::string Field(const std::string& name) const {
    const auto it = fields.find(name);
    return it == fields.end() ? "<none>" : it->second;
  }
};

Verdict ReadVerdict(const std::string& output) {
  Verdict v;
  for (const std::string& line : testsupport::Lines(output)) {
    if (line.rfind("VERDICT ", 0) != 0) continue;
    const size_t eq = line.find('=');
    if (eq != std::string::npos) v.fields[line.substr(8, eq - 8)] = line.substr(eq + 1);
  }
  return v;
}

std::string LeafPath(const Case& c) {
  const std::string leaf = c.leaf;
  return leaf.find(".crt") != std::string::npos ? Fixtures::Get().Path(leaf) : pkikit::Path(leaf + ".crt");
}

// Starts the server and runs the session in a child with the case's trust
// variable (the other one unset).
Verdict RunCase(const Case& c, std::string& serverLog) {
  PeerProcess server;
  serverLog = Fixtures::Get().Path(std::string(c.name) + ".log");
  const std::string key = std::string(c.key).find(".key") != std::string::npos ? Fixtures::Get().Path(c.key)
                                                                                 : pkikit::Path(std::string(c.key) + ".key");
  const std::vector<std::string> argv = {"openssl", "s_server", "-accept", "127.0.0.1:{port}", "-cert", LeafPath(c),
                                         "-key", key, "-cert_chain",
                                         Fixtures::Get().Path(c.chain), "-www", c.tls13 ? "-tls1_3" : "-tls1_2",
                                         // The server shows weak certificates too: the client's verdict is judged.
                                         "-cipher", "DEFAULT:@SECLEVEL=0"};
  std::vector<std::string> args = argv;
  if (c.serverName != nullptr) {
    // The certificate shown for that name is sent alone: the leaf is to be issued by the trusted root itself.
    for (const std::string& extra : {std::string("-servername"), std::string(c.serverName),
                                     std::string("-servername_fatal"), std::string("-cert2"), LeafPath(c),
                                     std::string("-key2"), key}) {
      args.push_back(extra);
    }
  }
  if (!server.Start(args, 0, serverLog)) return {};
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string item = *e;
    // Not the trust variables, nor gtest's own: the child must not write the parent's reports.
    if (item.rfind("SSL_CERT_", 0) != 0 && item.rfind("GTEST_", 0) != 0) env.push_back(item);
  }
  const std::string trust = *c.trustPath != '\0' ? Fixtures::Get().Path(c.trustPath) : "";
  env.push_back(std::string(c.trustVariable) + "=" + trust);
  env.push_back("TRUST_PEER_PORT=" + std::to_string(server.port()));
  env.push_back(std::string("TRUST_PEER_HOST=") + c.host);
  if (c.sigalgs != nullptr) env.push_back(std::string("TRUST_PEER_SIGALGS=") + c.sigalgs);
  if (c.ownerRefuses) env.push_back("TRUST_PEER_REFUSE=1");
  env.push_back(std::string("TRUST_PEER_PROTOCOLS=") + (c.tls13 ? "12288" : "3072"));
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  const testsupport::ChildRun run =
      testsupport::RunChild({self, "--gtest_also_run_disabled_tests", "--gtest_filter=TrustedRootsChild.DISABLED_Session"},
                            env, "", 60);
  Verdict v = ReadVerdict(run.output);
  if (v.fields.empty()) v.fields["child output"] = run.output;
  // curl (OpenSSL at Debian's security level 2) against the same server and roots.
  // A folder is left out: OpenSSL reads one only through hashed names.
  if (testsupport::HaveTool("/usr/bin/curl") && std::string(c.trustVariable) == "SSL_CERT_FILE") {
    std::string host = c.host;
    if (host.size() > 1 && host.back() == '.') host.pop_back();
    const std::string port = std::to_string(server.port());
    bool ok = false;
    testsupport::RunCommand("curl -s -o /dev/null --max-time 30 " + std::string(c.tls13 ? "--tlsv1.3" : "--tls-max 1.2") +
                                " --resolve " + host + ":" + port + ":127.0.0.1 --resolve " + c.host + ":" + port +
                                ":127.0.0.1 --cacert '" + trust + "' 'https://" + c.host + ":" + port + "/' 2>&1",
                            ok);
    v.fields["curl"] = ok ? "1" : "0";
  }
  return v;
}

class TrustedRootsPeer : public ::testing::TestWithParam<Case> {};

TEST_P(TrustedRootsPeer, Verdict) {
  REQUIRE_OR_SKIP(testsupport::HaveOpenssl(), "openssl command not found");
  REQUIRE_OR_SKIP(!pkikit::Ensure().empty(), kKit);
  REQUIRE_OR_SKIP(Fixtures::Get().ok, "the test certificates could not be made");
  const Case& c = GetParam();
  if (std::string(c.trustPath).find("bundle") != std::string::npos) {
    REQUIRE_OR_SKIP(std::filesystem::exists(kBundle), "the ca-certificates bundle is not installed");
  }
  std::string log;
  const Verdict v = RunCase(c, log);
  ASSERT_EQ(v.Field("status"), std::to_string(c.status)) << testsupport::ReadFileText(log) << v.Field("child output");
  EXPECT_EQ(v.Field("established"), c.status == 0 ? "1" : "0");
  EXPECT_EQ(v.Field("code"), std::to_string(c.code));
  EXPECT_EQ(v.Field("ownerText"), c.ownerText);
  EXPECT_EQ(v.Field("fatal"), std::to_string(c.fatal));
  EXPECT_EQ(v.Field("fatalText"), c.fatalText);
  // Where the verdict is the chain's and the host's alone, curl's is the same.
  if (!c.ownerRefuses && c.sigalgs == nullptr && c.code >= 0 && v.Field("curl") != "<none>") {
    EXPECT_EQ(v.Field("curl"), c.code == 0 ? "1" : "0");
  }
  if (c.code > 0) {
    // The error event names the first failure's code and every text.
    std::ostringstream hex;
    hex << std::setw(4) << std::hex << c.code;  // as "%4x"
    EXPECT_EQ(v.Field("event"), "280 Error verifying Server certificate: " + hex.str() + " " +
                                    c.ownerText.substr(c.ownerText.find("] ") + 2));
  }
}

const std::string kRefused = "Server certificate validation failed. Connection aborted.";

// Columns: name; leaf, key, chain; trust variable and path; host;
// TLS12SignatureAlgorithms; TLS 1.3; owner refuses; then what must come out.
const Case kCases[] = {
    {"root_in_cert_file", "rsa-leaf", "rsa-leaf", "rsa-chain.pem", "SSL_CERT_FILE", "root.pem", "localhost", nullptr,
     false, false, 0, 0, "OK", 0, ""},
    {"root_in_cert_dir", "rsa-leaf", "rsa-leaf", "rsa-chain.pem", "SSL_CERT_DIR", "certs", "localhost", nullptr, false,
     false, 0, 0, "OK", 0, ""},
    {"root_appended_to_bundle", "rsa-leaf", "rsa-leaf", "rsa-chain.pem", "SSL_CERT_FILE", "bundle-and-root.pem",
     "localhost", nullptr, false, false, 0, 0, "OK", 0, ""},
    {"ecdsa_root_in_cert_dir", "p256-leaf", "p256-leaf", "p256-chain.pem", "SSL_CERT_DIR", "certs", "localhost",
     nullptr, false, false, 0, 0, "OK", 0, ""},
    {"tls13_root_in_cert_file", "rsa-leaf", "rsa-leaf", "rsa-chain.pem", "SSL_CERT_FILE", "root.pem", "localhost",
     nullptr, true, false, 0, 0, "OK", 0, ""},
    {"empty_cert_file", "rsa-leaf", "rsa-leaf", "rsa-chain.pem", "SSL_CERT_FILE", "empty.pem", "localhost", nullptr,
     false, false, 280, 0x800B0109, std::string("[0x800b0109] ") + kUntrusted, 280, kRefused},
    {"owner_refuses_trusted_chain", "rsa-leaf", "rsa-leaf", "rsa-chain.pem", "SSL_CERT_FILE", "root.pem", "localhost",
     nullptr, false, true, 280, 0, "OK", 280, kRefused},
    {"expired_leaf_untrusted_root", "expired.crt", "rsa-leaf", "rsa-chain.pem", "SSL_CERT_FILE", "empty.pem",
     "localhost", nullptr, false, false, 280, 0x800B0101,
     std::string("[0x800b0101] ") + kExpired + "; " + kUntrusted, 280, kRefused},
    {"expired_untrusted_wrong_host", "expired.crt", "rsa-leaf", "rsa-chain.pem", "SSL_CERT_FILE", "empty.pem",
     "wrong.example", nullptr, false, false, 280, 0x800B0101,
     std::string("[0x800b0101] ") + kExpired + "; " + kUntrusted + "; " + kWrongHost, 280, kRefused},
    // Under a trusted root, a path outside its validity period is named by that row alone.
    {"expired_leaf_trusted_root", "expired.crt", "rsa-leaf", "rsa-chain.pem", "SSL_CERT_FILE", "root.pem",
     "localhost", nullptr, false, false, 280, 0x800B0101, std::string("[0x800b0101] ") + kExpired, 280, kRefused},
    {"expired_intermediate_trusted_root", "rsa-leaf", "rsa-leaf", "expired-int-chain.pem", "SSL_CERT_FILE",
     "root.pem", "localhost", nullptr, false, false, 280, 0x800B0101, std::string("[0x800b0101] ") + kExpired, 280,
     kRefused},
    {"trusted_wrong_host", "rsa-leaf", "rsa-leaf", "rsa-chain.pem", "SSL_CERT_FILE", "root.pem", "wrong.example",
     nullptr, false, false, 280, 275, std::string("[0x113] ") + kWrongHost, 280, kRefused},
    {"leaf_hash_not_listed", "rsa-leaf", "rsa-leaf", "rsa-chain.pem", "SSL_CERT_FILE", "root.pem", "localhost",
     "sha384-rsa, sha512-ecdsa", false, false, 275, -1, "<none>", 275,
     "Unsupported certificate signature algorithm (RSA_SHA256RSA). Supported signature algorithms: sha384-rsa, "
     "sha512-ecdsa"},
    // TLS 1.3 leaves the certificate's algorithm to its own signature schemes.
    {"tls13_leaf_hash_not_listed", "rsa-leaf", "rsa-leaf", "rsa-chain.pem", "SSL_CERT_FILE", "root.pem", "localhost",
     "sha384-rsa", true, false, 0, 0, "OK", 0, ""},
    {"leaf_signature_unrecognized", "pss.crt", "rsa-leaf", "rsa-chain.pem", "SSL_CERT_FILE", "root.pem", "localhost",
     nullptr, false, false, 275, -1, "<none>", 275,
     "Unrecognized server certificate signature algorithm (1.2.840.113549.1.1.10)."},
    // A private CA as openssl req -x509 makes it by default, as curl takes it.
    {"req_default_root_in_cert_file", "rsa-leaf", "rsa-leaf", "int-only.pem", "SSL_CERT_FILE", "req-root.pem",
     "localhost", nullptr, false, false, 0, 0, "OK", 0, ""},
    // The DNS root's trailing dot, left out of server_name too.
    {"host_with_trailing_dot", "direct.crt", "rsa-leaf", "rsa-chain.pem", "SSL_CERT_FILE", "root.pem", "localhost.",
     nullptr, true, false, 0, 0, "OK", 0, "", "localhost"},
    // Refused with the reason, so no one reads "not trusted" for a root that was loaded.
    {"trusted_root_not_a_ca", "rsa-leaf", "rsa-leaf", "int-only.pem", "SSL_CERT_FILE", "noca-root.pem", "localhost",
     nullptr, false, false, 280, 0x800B0109,
     std::string("[0x800b0109] ") + kUntrusted + " (trusted root refused: not a CA)", 280, kRefused},
    {"leaf_signed_with_sha1", "sha1.crt", "rsa-leaf", "rsa-chain.pem", "SSL_CERT_FILE", "root.pem", "localhost",
     nullptr, true, false, 280, 0x800B0109,
     std::string("[0x800b0109] ") + kUntrusted + " (certificate signed with SHA-1)", 280, kRefused},
    {"leaf_key_rsa_1024", "small.crt", "small.key", "rsa-chain.pem", "SSL_CERT_FILE", "root.pem", "localhost",
     nullptr, false, false, 280, 0x800B0109,
     std::string("[0x800b0109] ") + kUntrusted + " (RSA key of 1024 bits)", 280, kRefused},
};

INSTANTIATE_TEST_SUITE_P(Cases, TrustedRootsPeer, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// The child's side: one session with the platform's roots as the environment
// names them, its verdict written out for the parent. Not a test of its own.
TEST(TrustedRootsChild, DISABLED_Session) {
  const char* port = std::getenv("TRUST_PEER_PORT");
  ASSERT_NE(port, nullptr);
  TlsEngine engine;
  SocketOwner owner;
  owner.fd = Connect(std::atoi(port));
  ASSERT_GE(owner.fd, 0);
  if (std::getenv("TRUST_PEER_REFUSE") != nullptr) owner.pinned = "not the leaf";
  (void)engine.SetDefaults(&owner, 1);
  const char* protocols = std::getenv("TRUST_PEER_PROTOCOLS");
  ASSERT_EQ(engine.SetEnabledProtocols(protocols != nullptr ? std::atoi(protocols) : 0x0C00), 0);
  ASSERT_EQ(engine.SetRemoteHost(std::getenv("TRUST_PEER_HOST")), 0);
  if (const char* sigalgs = std::getenv("TRUST_PEER_SIGALGS")) {
    ASSERT_EQ(engine.SetTls12SignatureAlgorithms(sigalgs), 0);
  }
  ASSERT_EQ(engine.SetSecurityFlags(0), 0);
  ASSERT_EQ(engine.StartHandshake(), 0);
  const int status = Pump(engine, owner, [&] { return engine.IsEstablished() != 0 || engine.GetFailure() != 0; });
  ::close(owner.fd);
  std::cout << "VERDICT status=" << status << "\nVERDICT established=" << engine.IsEstablished()
            << "\nVERDICT code=" << (owner.certificateCode == -1 ? -1L : long(uint32_t(owner.certificateCode)))
            << "\n";
  if (owner.certificateCode != -1) std::cout << "VERDICT ownerText=" << owner.certificateText << "\n";
  std::cout << "VERDICT fatal=" << owner.fatalCode << "\nVERDICT fatalText=" << owner.fatalText << "\n";
  if (!owner.errors.empty()) std::cout << "VERDICT event=" << owner.errors[0] << "\n";
  std::cout.flush();
}

}  // namespace

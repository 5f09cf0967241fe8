// The tlsfuzzer conformance scripts against our server role: each case starts
// its own conformance_server on a free loopback port (the kit's RSA-2048 or
// ECDSA P-256 leaf) and runs one script against it, bounded in time. The
// cases are separate tests so that ctest runs them in parallel.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "PeerProcess.h"
#include "ServerKit.h"
#include "TestProcess.h"
#include "TestSupport.h"

namespace {

struct ScriptCase {
  const char* script;
  const char* kit;  // "rsa" or "p256"
  std::vector<std::string> options;
  int seconds;  // a run on an idle machine, with room; the script gets three times as long
  const char* label = nullptr;  // tells apart two cases of one script
};

void PrintTo(const ScriptCase& c, std::ostream* out) {
  *out << c.script;
  if (c.label != nullptr) *out << "-" << c.label;
}

std::filesystem::path ToolsDir() {
  const char* dir = std::getenv("TORNELL_TOOLS");
  if (dir != nullptr && *dir != '\0') return dir;
  return testsupport::VectorsDir().parent_path() / "tools";
}

bool HaveEcdsaModule() {
  const auto run = testsupport::RunChild({"/usr/bin/python3", "-c", "import ecdsa"}, {"PATH=/usr/bin:/bin"}, "", 30);
  return run.started && WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0;
}

// The script's module: the scripts folder holds entry stubs, the code lives in
// the package's _apps folder under the same name with underscores.
std::string ModuleOf(const std::string& script) {
  std::string name = script;
  for (char& c : name) c = c == '-' ? '_' : c;
  return "tlsfuzzer._apps." + name;
}

std::string Tail(const std::string& text, size_t lines) {
  size_t at = text.size();
  for (size_t n = 0; n <= lines; ++n) {
    at = at == 0 ? std::string::npos : text.rfind('\n', at - 1);
    if (at == std::string::npos) return text;
  }
  return text.substr(at + 1);
}

// Runs the script's module with a longer wait for each answer: the scripts
// give the server 5 s, too few for ours under the sanitizers on a loaded
// machine. A wait that runs out always fails a script (the silence it looks
// for has a wait of its own), so the longer one only slows a failing run.
constexpr const char* kPatientRun =
    "import runpy, sys\n"
    "from tlsfuzzer import messages\n"
    "init = messages.Connect.__init__\n"
    "def patient(self, hostname, port, version=(3, 0), timeout=5, *rest, **named):\n"
    "    longer = timeout if timeout is None else max(timeout, 60)\n"
    "    init(self, hostname, port, version, longer, *rest, **named)\n"
    "messages.Connect.__init__ = patient\n"
    "sys.argv = sys.argv[1:]\n"
    "runpy.run_module(sys.argv[0], run_name='__main__', alter_sys=True)\n";

class Tlsfuzzer : public ::testing::TestWithParam<ScriptCase> {};

TEST_P(Tlsfuzzer, ScriptPasses) {
  const ScriptCase& c = GetParam();
  const std::filesystem::path tools = ToolsDir();
  REQUIRE_OR_SKIP(std::filesystem::exists(tools / "tlsfuzzer/tlsfuzzer/_apps"), "tlsfuzzer not found in " + tools.string());
  REQUIRE_OR_SKIP(std::filesystem::exists("/usr/bin/python3") && HaveEcdsaModule(),
                  "python3 with the ecdsa module (python3-ecdsa) not found");
  const char* server = std::getenv("CONFORMANCE_SERVER");
  ASSERT_NE(server, nullptr);
  const std::string pfx = serverkit::PfxPath(c.kit);
  REQUIRE_OR_SKIP(!pfx.empty(), "PKI fixture kit or its PKCS#12 file could not be made");

  // The server's output: a sanitizer report of any of its connections lands
  // here, and its workers' leak checks when it stops.
  const std::string log = (std::filesystem::temp_directory_path() /
                           ("conformance_server_" + std::to_string(::getpid()) + "_" + c.script + ".log"))
                              .string();
  std::filesystem::remove(log);
  const std::vector<std::string> serverArgv = {server, "{port}", pkikit::Path(std::string(c.kit) + "-leaf.crt"), pfx,
                                               serverkit::kPassword};
  testsupport::PeerProcess peer;
  ASSERT_TRUE(peer.Start(serverArgv, 0, log)) << "conformance_server did not start";
  std::vector<std::string> argv = {"/usr/bin/python3", "-c", kPatientRun, ModuleOf(c.script), "-h", "127.0.0.1",
                                   "-p", std::to_string(peer.port())};
  argv.insert(argv.end(), c.options.begin(), c.options.end());
  const std::string path = (tools / "tlsfuzzer").string() + ":" + (tools / "tlslite-ng").string();
  const auto run = testsupport::RunChild(argv, {"PATH=/usr/bin:/bin", "PYTHONPATH=" + path, "PYTHONDONTWRITEBYTECODE=1"}, "", 3 * c.seconds);
  ASSERT_TRUE(run.started);
  EXPECT_TRUE(peer.running()) << "the server process ended during the script";
  EXPECT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0) << Tail(run.output, 40);
  // Past the server's own wait for its workers' leak checks, which end
  // together.
  peer.Stop(90);
  const std::string reports = testsupport::ReadFileText(log);
  EXPECT_EQ(reports.find("Sanitizer"), std::string::npos) << reports;
  EXPECT_EQ(reports.find("runtime error"), std::string::npos) << reports;
  EXPECT_EQ(reports.find("conformance_server:"), std::string::npos) << reports;
  std::filesystem::remove(log);
}

// A case the script expects to succeed but that this server refuses by
// design: -x NAME -X TEXT names it, so the script still fails should the
// refusal turn into anything else.
std::vector<std::string> Expect(const std::string& name, const std::string& text) { return {"-x", name, "-X", text}; }

std::vector<std::string> Join(std::vector<std::vector<std::string>> parts) {
  std::vector<std::string> all;
  for (auto& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// A Finished in a handshake message of 2^24 - 1 bytes, for each cipher's hash length.
constexpr const char* kLargestFinished128 =
    "padding - cipher TLS_AES_128_GCM_SHA256, pad_byte 0, pad_left 0, pad_right 16777183";
constexpr const char* kLargestFinished256 =
    "padding - cipher TLS_AES_256_GCM_SHA384, pad_byte 0, pad_left 0, pad_right 16777167";

INSTANTIATE_TEST_SUITE_P(
    Server, Tlsfuzzer,
    ::testing::Values(
        ScriptCase{"test-tls13-conversation", "rsa", {}, 60},
        // The Finished padded to the largest handshake message runs on its
        // own below, once per cipher, rather than in the random sample.
        ScriptCase{"test-tls13-finished", "rsa", {"-e", kLargestFinished128, "-e", kLargestFinished256}, 120},
        // The client writes 16 MB through its own slow AES-GCM without
        // reading; the server refuses the message at its header, and the
        // script reads the alert only once the whole message is written, so
        // the server has to keep reading until then.
        ScriptCase{"test-tls13-finished", "rsa", {"sanity", kLargestFinished128}, 240, "largest-aes128"},
        ScriptCase{"test-tls13-finished", "rsa", {"sanity", kLargestFinished256}, 240, "largest-aes256"},
        ScriptCase{"test-tls13-record-layer-limits", "rsa", {}, 120},
        ScriptCase{"test-tls13-version-negotiation", "rsa", {}, 180},
        ScriptCase{"test-tls13-legacy-version", "rsa", {}, 60},
        ScriptCase{"test-tls13-keyshare-omitted", "rsa", {}, 60},
        ScriptCase{"test-tls13-unrecognised-groups", "rsa", {}, 120},
        ScriptCase{"test-tls13-ffdhe-groups", "rsa", {}, 180},
        ScriptCase{"test-tls13-0rtt-garbage", "rsa", {}, 60},
        ScriptCase{"test-tls13-shuffled-extentions", "rsa", {}, 120},
        // Every case, not the script's sample of twenty: the blocks of ids
        // cover the whole range only together.
        ScriptCase{"test-tls13-large-number-of-extensions", "rsa", {"-n", "0"}, 240},
        ScriptCase{"test-conversation", "rsa", {}, 60},
        ScriptCase{"test-version-numbers", "rsa", {}, 60},
        ScriptCase{"test-fallback-scsv", "rsa", {"--tls-1.3"}, 60},
        ScriptCase{"test-invalid-client-hello-w-record-overflow", "rsa", {}, 240},
        ScriptCase{"test-message-duplication", "rsa", {}, 60},
        ScriptCase{"test-hello-request-by-client", "rsa", {}, 60},
        ScriptCase{"test-message-skipping", "rsa", {}, 60},
        ScriptCase{"test-fuzzed-finished", "rsa", {}, 60},
        ScriptCase{"test-dhe-rsa-key-exchange-signatures", "rsa", {}, 120},
        ScriptCase{"test-dhe-rsa-key-exchange-with-bad-messages", "rsa", {}, 60},
        ScriptCase{"test-ecdhe-rsa-key-exchange", "rsa", {}, 60},
        // Every hello form and version once, the SSL 2.0 form and SSL 3.0
        // without a group list among them; --min-zeros=0 takes the first
        // secret rather than repeating a case until one begins with a zero
        // byte (some 256 handshakes a case). X25519 and X448 are not offered.
        ScriptCase{"test-ecdhe-padded-shared-secret", "rsa",
                   Join({{"-n", "0", "-z", "--min-zeros=0"},
                         Expect("Protocol (3, 1) with x25519 group", "handshake_failure"),
                         Expect("Protocol (3, 1) with x448 group", "handshake_failure"),
                         Expect("Protocol (3, 2) with x25519 group", "handshake_failure"),
                         Expect("Protocol (3, 2) with x448 group", "handshake_failure"),
                         Expect("Protocol (3, 3) with x25519 group", "handshake_failure"),
                         Expect("Protocol (3, 3) with x448 group", "handshake_failure")}),
                   120},
        // The server takes the first offered suite it accepts in its own
        // order of preference, not DHE ahead of RSA.
        ScriptCase{"test-ffdhe-negotiation", "rsa",
                   Expect("Check if DHE preferred", "Server selected unexpected ciphersuite"), 180},
        // The server holds an rsaEncryption key only: the rsa_pss_pss
        // schemes need an RSASSA-PSS certificate, so a client offering
        // nothing else gets handshake_failure.
        ScriptCase{"test-sig-algs", "rsa",
                   Join({Expect("rsa_pss_pss_sha256 only", "handshake_failure"),
                         Expect("rsa_pss_pss_sha384 only", "handshake_failure"),
                         Expect("rsa_pss_pss_sha512 only", "handshake_failure")}),
                   120},
        ScriptCase{"test-ecdsa-sig-flexibility", "p256", {}, 120},
        ScriptCase{"test-point-extension", "rsa", {}, 60},
        // Renegotiation without renegotiation_info is refused with a
        // no_renegotiation warning, as RFC 5746 section 4.4 recommends.
        ScriptCase{"test-legacy-renegotiation", "rsa",
                   Join({Expect("insecure (legacy) renegotiation with GET after 2nd handshake", "no_renegotiation"),
                         Expect("insecure (legacy) renegotiation with incomplete GET", "no_renegotiation")}),
                   60},
        ScriptCase{"test-ssl-death-alert", "rsa", {}, 60},
        // Every version in both hello forms, each eight times. The server
        // does not split TLS 1.0 application data 1/n-1 (no version of TLS
        // asks for it), so -z.
        ScriptCase{"test-serverhello-random", "rsa", {"-z", "-n", "100", "--repeat=8"}, 180},
        ScriptCase{"test-tls13-empty-alert", "rsa", {}, 60},
        ScriptCase{"test-tls13-unencrypted-alert", "rsa", {}, 60}));

}  // namespace

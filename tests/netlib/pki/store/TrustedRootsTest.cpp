// The platform's trusted roots: where they are read from, what is kept of a
// bundle or folder, and a kit chain anchored in them, each compared with
// what the openssl command makes of the same files.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "../kit/PkiKit.h"
#include "TestProcess.h"
#include "TestSupport.h"
#include "TestText.h"
#include <tornell/pki/store/SelectedCertificate.h>
#include <tornell/pki/store/TrustedRoots.h>

using namespace tornell;
using namespace tornell::pki;

namespace {

constexpr const char* kKit = "openssl, faketime or flock missing, or make_kit.sh failed";
constexpr const char* kBundle = "/etc/ssl/certs/ca-certificates.crt";

std::string KitPem(const std::string& name) { return pkikit::Bytes(name + ".crt"); }

void Write(const std::filesystem::path& path, const std::string& text) { std::ofstream(path) << text; }

// How many certificates openssl finds in a file.
int OpensslCount(const std::string& path) {
  bool ok = false;
  const std::string out = testsupport::RunCommand("openssl storeutl -noout -certs '" + path + "' 2>/dev/null", ok);
  const size_t at = out.find("Total found: ");
  return ok && at != std::string::npos ? std::stoi(out.substr(at + 13)) : -1;
}

// The environment variables of the trust store set for one scope, and put
// back after it.
class TrustEnvironment {
 public:
  TrustEnvironment(const char* file, const char* folder) {
    Save("SSL_CERT_FILE", file_);
    Save("SSL_CERT_DIR", folder_);
    Apply("SSL_CERT_FILE", file);
    Apply("SSL_CERT_DIR", folder);
  }
  ~TrustEnvironment() {
    Apply("SSL_CERT_FILE", file_.set ? file_.value.c_str() : nullptr);
    Apply("SSL_CERT_DIR", folder_.set ? folder_.value.c_str() : nullptr);
  }

 private:
  struct Saved {
    bool set = false;
    std::string value;
  };
  static void Save(const char* name, Saved& out) {
    const char* value = getenv(name);
    out.set = value != nullptr;
    if (value != nullptr) out.value = value;
  }
  static void Apply(const char* name, const char* value) {
    if (value != nullptr) {
      setenv(name, value, 1);
    } else {
      unsetenv(name);
    }
  }
  Saved file_, folder_;
};

// The kit chain (leaf and intermediate as received, DER) checked with the
// roots given as the trusted list, as the TLS client asks.
int VerifyKitChain(const TrustedRoots& roots, const std::string& kit) {
  StringList received, selected;
  for (const std::string& name : {kit + "-leaf.der", kit + "-int.der"}) {
    const std::string der = pkikit::Bytes(name);
    EXPECT_EQ(received.Add(der.data(), int(der.size())), 0);
  }
  EXPECT_EQ(roots.SelectIssuersOf(received, selected), 0);
  SelectedCertificate leaf;
  const std::string first = pkikit::Bytes(kit + "-leaf.der");
  EXPECT_EQ(leaf.Init(nullptr, 0, 0, nullptr, nullptr, first.data(), int(first.size())), 0);
  return SelectedCertificate::VerifyDerChain(leaf, received, 0, selected.Count() > 0 ? &selected : nullptr);
}

TEST(TrustedRoots, DistributionBundleHoldsEveryRootOpensslFinds) {
  REQUIRE_OR_SKIP(std::filesystem::exists(kBundle), "the ca-certificates bundle is not installed");
  REQUIRE_OR_SKIP(testsupport::HaveOpenssl(), "openssl command not found");
  TrustedRoots roots;
  ASSERT_EQ(roots.AddFile(kBundle), 0);
  EXPECT_GT(roots.Count(), 100);
  EXPECT_EQ(roots.Count(), OpensslCount(kBundle));
  // Nothing named by the environment: the same bundle.
  TrustEnvironment none(nullptr, nullptr);
  TrustedRoots platform;
  ASSERT_EQ(platform.AddPlatformRoots(), 0);
  EXPECT_EQ(platform.Count(), roots.Count());
}

TEST(TrustedRoots, PlatformSourceByEnvironment) {
  REQUIRE_OR_SKIP(!pkikit::Ensure().empty(), kKit);
  testsupport::ScratchDir dir("trusted-roots");
  const std::filesystem::path rootFile = dir.path() / "root.pem";
  const std::filesystem::path twoFile = dir.path() / "two.pem";
  const std::filesystem::path emptyFile = dir.path() / "empty.pem";
  const std::filesystem::path folder = dir.path() / "certs";
  std::filesystem::create_directories(folder);
  Write(rootFile, KitPem("rsa-root"));
  Write(twoFile, KitPem("rsa-root") + KitPem("p256-root"));
  Write(emptyFile, "");
  // A folder as c_rehash leaves it: the file, a link by hash, a bundle repeating it, and other files.
  Write(folder / "kit-root.pem", KitPem("rsa-root"));
  std::filesystem::create_symlink(folder / "kit-root.pem", folder / "0a1b2c3d.0");
  Write(folder / "bundle.crt", KitPem("rsa-root") + KitPem("p256-root"));
  Write(folder / "README", "not a certificate\n");
  std::filesystem::create_directories(folder / "sub");
  Write(folder / "sub" / "deeper.pem", KitPem("p384-root"));

  struct Case {
    const char* name;
    std::string file, folder;
    int count;
  };
  const Case cases[] = {
      {"file", rootFile.string(), "", 1},
      {"file wins over folder", rootFile.string(), folder.string(), 1},
      {"two in one file", twoFile.string(), "", 2},
      {"empty file", emptyFile.string(), folder.string(), 0},
      {"missing file", (dir.path() / "absent.pem").string(), folder.string(), 0},
      {"folder, each root once", "", folder.string(), 2},
      {"missing folder", "", (dir.path() / "absent").string(), 0},
  };
  for (const Case& c : cases) {
    TrustEnvironment env(c.file.empty() ? nullptr : c.file.c_str(), c.folder.empty() ? nullptr : c.folder.c_str());
    TrustedRoots roots;
    (void)roots.AddPlatformRoots();
    EXPECT_EQ(roots.Count(), c.count) << c.name;
  }
}

TEST(TrustedRoots, DamagedBlockCostsOnlyItself) {
  REQUIRE_OR_SKIP(!pkikit::Ensure().empty(), kKit);
  testsupport::ScratchDir dir("trusted-roots");
  std::string damaged = KitPem("p256-root");
  damaged[damaged.find('\n') + 10] = '!';  // base64 no longer
  std::string truncated = KitPem("p384-root");
  truncated.resize(truncated.find("-----END"));
  const std::filesystem::path file = dir.path() / "mixed.pem";
  Write(file, "comment line\n" + damaged + KitPem("rsa-root") + truncated);
  TrustedRoots roots;
  ASSERT_EQ(roots.AddFile(file.c_str()), 0);
  ASSERT_EQ(roots.Count(), 1);
  EXPECT_EQ(std::string(roots.Pem(0).CStr()), KitPem("rsa-root"));
}

TEST(TrustedRoots, OnlyIssuersOfReceivedCertificatesAreSelected) {
  REQUIRE_OR_SKIP(!pkikit::Ensure().empty(), kKit);
  testsupport::ScratchDir dir("trusted-roots");
  const std::filesystem::path file = dir.path() / "roots.pem";
  Write(file, KitPem("p256-root") + KitPem("rsa-root") + KitPem("p384-root"));
  TrustedRoots roots;
  ASSERT_EQ(roots.AddFile(file.c_str()), 0);
  ASSERT_EQ(roots.Count(), 3);
  struct Case {
    std::vector<std::string> received;
    int selected;
  };
  const Case cases[] = {
      {{"rsa-leaf.der"}, 0},                                  // issued by the intermediate
      {{"rsa-leaf.der", "rsa-int.der"}, 1},                   // the intermediate's issuer
      {{"rsa-leaf.der", "rsa-int.der", "rsa-root.der"}, 1},   // once, however often named
      {{"rsa-int.der", "p384-int.der"}, 2},
      {{"not a certificate"}, 0},
  };
  for (const Case& c : cases) {
    StringList received, selected;
    for (const std::string& name : c.received) {
      const std::string der = name.find(".der") != std::string::npos ? pkikit::Bytes(name) : name;
      ASSERT_EQ(received.Add(der.data(), int(der.size())), 0);
    }
    ASSERT_EQ(roots.SelectIssuersOf(received, selected), 0);
    EXPECT_EQ(selected.Count(), c.selected) << c.received.size() << " received";
  }
}

// A public chain cannot be had without a network: the kit's root appended to
// a copy of the distribution's bundle stands in for a public root.
TEST(TrustedRoots, KitChainAnchoredInBundleCopy) {
  REQUIRE_OR_SKIP(std::filesystem::exists(kBundle), "the ca-certificates bundle is not installed");
  REQUIRE_OR_SKIP(!pkikit::Ensure().empty(), kKit);
  testsupport::ScratchDir dir("trusted-roots");
  const std::filesystem::path copy = dir.path() / "bundle-and-kit.pem";
  Write(copy, testsupport::ReadFileText(kBundle) + KitPem("rsa-root") + KitPem("p256-root"));
  TrustedRoots withKit, bundleOnly;
  ASSERT_EQ(withKit.AddFile(copy.c_str()), 0);
  ASSERT_EQ(bundleOnly.AddFile(kBundle), 0);
  for (const char* kit : {"rsa", "p256"}) {
    bool ok = false;
    const std::string leaf = pkikit::Path(std::string(kit) + "-leaf.crt");
    const std::string ints = pkikit::Path(std::string(kit) + "-int.crt");
    testsupport::RunCommand("openssl verify -CAfile '" + copy.string() + "' -untrusted '" + ints + "' '" + leaf + "'",
                            ok);
    EXPECT_TRUE(ok) << kit << ": openssl refuses the chain";
    EXPECT_EQ(VerifyKitChain(withKit, kit), 0) << kit;
    testsupport::RunCommand("openssl verify -CAfile " + std::string(kBundle) + " -untrusted '" + ints + "' '" + leaf +
                                "' 2>/dev/null",
                            ok);
    EXPECT_FALSE(ok) << kit << ": openssl accepts the chain without its root";
    EXPECT_NE(VerifyKitChain(bundleOnly, kit), 0) << kit;
  }
}

// Every root of the distribution's bundle anchors a chain exactly when
// openssl's default verifier (security level 2, as curl runs it) takes it as
// an anchor. Each root's twin has its shape and a fresh key of its kind and
// size (the root's own key cannot sign a leaf here) and issues one leaf.
TEST(TrustedRoots, EveryBundleRootAnchorsAsOpensslHasIt) {
  REQUIRE_OR_SKIP(std::filesystem::exists(kBundle), "the ca-certificates bundle is not installed");
  REQUIRE_OR_SKIP(testsupport::HaveOpenssl(), "openssl command not found");
  REQUIRE_OR_SKIP(testsupport::HavePythonModule("cryptography"), "python3-cryptography missing");
  testsupport::ScratchDir dir("bundle-twins");
  const std::string folder = dir.path().string();
  const auto script = testsupport::SourceDir() / "tests/netlib/pki/kit/bundle_twins.py";
  bool made = false;
  const std::string out = testsupport::RunCommand(
      "/usr/bin/python3 '" + script.string() + "' " + kBundle + " '" + folder + "' 2>&1", made);
  ASSERT_TRUE(made) << out;
  // openssl's verdicts in one shell: "N" a line for each chain it takes.
  bool ran = false;
  const std::string taken = testsupport::RunCommand(
      "cd '" + folder + "' && for n in $(cat twins.txt); do openssl verify -auth_level 2 -purpose sslserver "
      "-CAfile root-$n.pem leaf-$n.pem >/dev/null 2>&1 && echo $n; done; true",
      ran);
  ASSERT_TRUE(ran);
  const std::vector<std::string> takenLines = testsupport::Lines(taken);
  int anchored = 0, roots = 0;
  for (const std::string& n : testsupport::Lines(testsupport::ReadFileText(folder + "/twins.txt"))) {
    if (n.empty()) continue;
    ++roots;
    const std::string root = folder + "/root-" + n + ".pem", leafFile = folder + "/leaf-" + n + ".pem";
    const bool opensslTakes = std::find(takenLines.begin(), takenLines.end(), n) != takenLines.end();
    const std::string leafPem = testsupport::ReadFileText(leafFile), rootPem = testsupport::ReadFileText(root);
    StringList received, trusted;
    ASSERT_EQ(received.Add(leafPem.data(), int(leafPem.size())), 0);
    ASSERT_EQ(trusted.Add(rootPem.data(), int(rootPem.size())), 0);
    SelectedCertificate leaf;
    ASSERT_EQ(leaf.Init(nullptr, 0, 0, nullptr, nullptr, leafPem.data(), int(leafPem.size())), 0);
    ChainVerdict verdict;
    const int status =
        SelectedCertificate::VerifyChainFor(leaf, received, false, 0, &trusted, ChainPurpose::kServer, verdict);
    EXPECT_EQ(status == 0, opensslTakes) << "root " << n << " of the bundle: status " << status << ", failures "
                                         << verdict.failures;
    anchored += status == 0 ? 1 : 0;
  }
  EXPECT_GT(roots, 100);
  // Only a root past its validity period may anchor nothing.
  EXPECT_GT(anchored, roots - 10);
}

// Roots that do not anchor the chain leave the rule for a self-signed root
// to the security flags, as without any.
TEST(TrustedRoots, SelfSignedRuleHoldsBesideTrustedRoots) {
  REQUIRE_OR_SKIP(!pkikit::Ensure().empty(), kKit);
  StringList received;
  for (const char* name : {"rsa-leaf.der", "rsa-int.der", "rsa-root.der"}) {
    const std::string der = pkikit::Bytes(name);
    ASSERT_EQ(received.Add(der.data(), int(der.size())), 0);
  }
  struct Case {
    const char* trusted;
    long flags;
    bool trustedChain;
  };
  const Case cases[] = {
      {"p256-root", 0x10, true}, {"p256-root", 0, false}, {"rsa-root", 0, true},
      {"rsa-int", 0, false},  // an intermediate anchors nothing, as openssl verify has it without -partial_chain
  };
  for (const Case& c : cases) {
    StringList trusted;
    const std::string pem = KitPem(c.trusted);
    ASSERT_EQ(trusted.Add(pem.data(), int(pem.size())), 0);
    SelectedCertificate leaf;
    const std::string first = pkikit::Bytes("rsa-leaf.der");
    ASSERT_EQ(leaf.Init(nullptr, 0, 0, nullptr, nullptr, first.data(), int(first.size())), 0);
    EXPECT_EQ(SelectedCertificate::VerifyDerChain(leaf, received, c.flags, &trusted) == 0, c.trustedChain)
        << c.trusted << " " << c.flags;
  }
}

}  // namespace

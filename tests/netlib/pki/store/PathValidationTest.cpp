// Path validation of the kit's chains, one per rule with its correct twin:
// every verdict must be openssl's as curl runs it (default mode at security
// level 2, TLS server purpose, host name) and the one the rule asks for.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "../kit/PathKit.h"
#include <tornell/pki/keys/KeyCodec.h>
#include <tornell/pki/store/SelectedCertificate.h>
#include <tornell/tls/handshake/HostNameMatch.h>

using namespace tornell;
using namespace tornell::pki;

namespace {

constexpr const char* kPathKit = "openssl, faketime, flock or python3-cryptography missing, or make_path_kit.sh failed";

std::string Der(const std::string& pem) {
  SecretBytes der;
  EXPECT_EQ(KeyCodec::PemDecode(pem.c_str(), "CERTIFICATE", der, nullptr), 0);
  return std::string(der.Data(), size_t(der.Length()));
}

struct Outcome {
  int status = 0;
  ChainVerdict verdict;
  bool hostMatches = false;
  bool Accepted() const { return status == 0 && hostMatches; }
};

// As the TLS client asks: the received DER, the leaf selected from its
// decoded record, the kit's root as the one trusted certificate. With `pem`
// the same through certificate texts.
Outcome Verify(const pathkit::PathCase& c, bool pem = false) {
  std::vector<std::string> texts = pathkit::PemBlocks(c.leaf);
  for (const std::string& t : pathkit::PemBlocks(c.untrusted)) texts.push_back(t);
  StringList received, trusted;
  for (const std::string& t : texts) {
    const std::string entry = pem ? t : Der(t);
    EXPECT_EQ(received.Add(entry.data(), int(entry.size())), 0);
  }
  for (const std::string& t : pathkit::PemBlocks(c.trusted)) EXPECT_EQ(trusted.Add(t.data(), int(t.size())), 0);
  Outcome out;
  auto record = std::make_unique<X509Certificate>();
  const std::string leafDer = Der(texts[0]);
  EXPECT_EQ(record->encoded.Set(leafDer.data(), int(leafDer.size())), 0);
  // A leaf that cannot be read is refused before any path is sought, as the
  // TLS engine refuses it (bad_certificate).
  const int decoded = record->Decode();
  if (decoded != 0) {
    out.status = out.verdict.status = decoded;
    out.verdict.failures = kChainUnreadable;
    return out;
  }
  SelectedCertificate leaf;
  if (pem) {
    EXPECT_EQ(leaf.Init(nullptr, 0, 0, nullptr, nullptr, received.Get(0), received.EntryLength(0)), 0);
  }
  out.hostMatches = tls::HostMatchesCertificate(*record, c.host.c_str()) == 1;
  if (!pem) {
    EXPECT_EQ(leaf.Init(std::move(record)), 0);
  }
  out.status = SelectedCertificate::VerifyChainFor(leaf, received, !pem, 0, &trusted, ChainPurpose::kServer,
                                                   out.verdict);
  return out;
}

// What each rule's chain must come to, and the failure it must name.
const std::map<std::string, std::pair<bool, unsigned>> kExpected = {
    {"good", {true, 0}},
    {"noca", {false, kChainNotCa | kChainProfile}},  // keyCertSign outside a CA as well
    {"nosign", {false, kChainNotCa}},
    {"pathlen0", {false, kChainPathLength}},
    {"pathlen1", {true, 0}},
    {"selfissued", {true, 0}},
    {"notselfissued", {false, kChainPathLength}},
    {"nc-dnsp-in", {true, 0}},
    {"nc-dnsp-out", {false, kChainNameConstraints}},
    {"nc-dnsx-in", {true, 0}},
    {"nc-dnsx-out", {false, kChainNameConstraints}},
    {"nc-ipp-in", {true, 0}},
    {"nc-ipp-out", {false, kChainNameConstraints}},
    {"nc-ipx-in", {true, 0}},
    {"nc-ipx-out", {false, kChainNameConstraints}},
    {"nc-mailp-in", {true, 0}},
    {"nc-mailp-out", {false, kChainNameConstraints}},
    {"nc-mailx-in", {true, 0}},
    {"nc-mailx-out", {false, kChainNameConstraints}},
    {"nc-dirp-in", {true, 0}},
    {"nc-dirp-out", {false, kChainNameConstraints}},
    {"nc-dirx-in", {true, 0}},
    {"nc-dirx-out", {false, kChainNameConstraints}},
    {"nc-dnsdot-in", {true, 0}},
    {"nc-dnsdot-out", {false, kChainNameConstraints}},
    {"nc-ip6-in", {true, 0}},
    {"nc-ip6-out", {false, kChainNameConstraints}},
    {"nc-cn-in", {true, 0}},
    {"nc-cn-out", {false, kChainNameConstraints}},
    {"unknown-leaf-critical", {false, kChainCriticalExtension}},
    {"unknown-leaf-plain", {true, 0}},
    {"unknown-int-critical", {false, kChainCriticalExtension}},
    {"unknown-int-plain", {true, 0}},
    {"duplicate", {false, kChainDuplicateExtension}},
    {"clientonly", {false, kChainPurpose}},
    {"expiredint", {false, kChainOutsideValidity}},
    {"expiredroot", {false, kChainOutsideValidity}},
    {"validroot", {true, 0}},
    {"crosssigned", {true, 0}},
    {"unusedexpired", {true, 0}},
    {"unusablekeyfirst", {true, 0}},
    {"pss", {true, 0}},
    {"pssbroken", {false, kChainIncomplete}},
    // Key identifiers and a basicConstraints not marked critical are the
    // issuer's business, not path validation's.
    {"aki-missing-int", {true, 0}},
    {"aki-critical-int", {false, kChainCriticalExtension}},
    {"ski-missing-int", {true, 0}},
    {"ku-missing-int", {true, 0}},
    {"ski-critical-int", {false, kChainCriticalExtension}},
    {"aia-critical-int", {false, kChainCriticalExtension}},
    {"bc-plain-int", {true, 0}},
    {"aki-issuer-serial-int", {true, 0}},
    {"key-id-mismatch", {false, kChainIncomplete}},
    {"aki-missing-leaf", {true, 0}},
    {"certsign-leaf", {false, kChainProfile}},
    {"pathlen-leaf", {true, 0}},
    {"empty-subject-plain-san", {false, kChainProfile}},
    {"empty-subject-critical-san", {true, 0}},
    {"empty-subject-crl-sign", {false, kChainProfile}},
    {"ec-explicit-leaf", {false, kChainProfile}},
    // The anchor is a trusted name and key: how it was issued is not checked.
    {"bc-plain-root", {true, 0}},
    {"ski-missing-root", {true, 0}},
    {"req-default-root", {true, 0}},
    {"bc-plain-noku-root", {true, 0}},
    {"ski-missing-noku-root", {true, 0}},
    {"ku-nocertsign-root", {false, kChainNotCa | kChainRootRefused}},
    // Without basicConstraints, keyCertSign says the anchor is a CA.
    {"ku-certsign-nobc-root", {true, 0}},
    {"anchor-v3-bare", {false, kChainNotCa | kChainRootRefused}},
    {"v1-root", {true, 0}},
    {"ec-explicit-root", {false, kChainProfile | kChainRootRefused}},
    {"sha1-root", {true, 0}},
    {"trailing-dot", {true, 0}},
    {"sha1-leaf", {false, kChainWeakSignature}},
    {"sha1-int", {false, kChainWeakSignature}},
    {"rsa-sha1-leaf", {false, kChainWeakSignature}},
    {"rsa-md5-leaf", {false, kChainWeakSignature}},
    {"rsa1024-leaf", {false, kChainWeakKey}},
    {"rsa1024-int", {false, kChainWeakKey}},
    {"rsa1024-root", {false, kChainWeakKey | kChainRootRefused}},
    // 2,048 bits of modulus, but a 160-bit subgroup.
    {"dsa160-leaf", {false, kChainWeakKey}},
    // A P-192 key does not even read here.
    {"p192-leaf", {false, kChainUnreadable}},
    {"ku-padding-int", {false, kChainUnreadable}},
    {"utc-no-seconds", {false, kChainUnreadable}},
    {"utc-offset", {false, kChainUnreadable}},
    {"version-4", {true, 0}},
    {"tbs-trailing", {false, kChainUnreadable}},
    {"extension-extra", {false, kChainUnreadable}},
    {"issuer-type-11", {false, kChainIncomplete}},
    {"cross-cycle", {true, 0}},
};

// Shapes no real issuer writes, refused here though openssl's default takes
// them: keyCertSign on a leaf, an empty subject beside a subjectAltName that
// is not critical or in a certificate that may sign CRLs.
const std::set<std::string> kStricterThanOpenssl = {"certsign-leaf", "empty-subject-plain-san",
                                                    "empty-subject-crl-sign"};

TEST(PathValidation, EveryRuleAgreesWithOpenssl) {
  REQUIRE_OR_SKIP(!pathkit::Ensure().empty(), kPathKit);
  const std::vector<pathkit::PathCase> cases = pathkit::Cases();
  ASSERT_EQ(cases.size(), kExpected.size());
  for (const pathkit::PathCase& c : cases) {
    SCOPED_TRACE(c.name);
    const auto expected = kExpected.find(c.name);
    ASSERT_NE(expected, kExpected.end());
    const Outcome der = Verify(c);
    const Outcome pem = Verify(c, true);
    EXPECT_EQ(der.Accepted(), pathkit::OpensslAccepts(c) && kStricterThanOpenssl.count(c.name) == 0);
    EXPECT_EQ(der.Accepted(), expected->second.first);
    EXPECT_EQ(pem.status, der.status);
    EXPECT_EQ(pem.verdict.failures, der.verdict.failures);
    // The rule's own failure is named, and only it: each twin differs in one rule.
    EXPECT_EQ(der.verdict.failures, expected->second.second);
    EXPECT_EQ(der.status, der.verdict.status);
  }
}

// The reason the owner reads beside the untrusted-chain text.
TEST(PathValidation, RefusalReasonNamesRootKeyAndHash) {
  REQUIRE_OR_SKIP(!pathkit::Ensure().empty(), kPathKit);
  const std::map<std::string, std::string> reasons = {
      {"good", ""},
      {"sha1-int", "certificate signed with SHA-1"},
      {"rsa-md5-leaf", "certificate signed with MD5"},
      {"rsa1024-leaf", "RSA key of 1024 bits"},
      {"rsa1024-root", "trusted root refused: RSA key of 1024 bits"},
      {"dsa160-leaf", "DSA subgroup key of 160 bits"},
      {"ku-nocertsign-root", "trusted root refused: not a CA"},
      {"ec-explicit-root", "trusted root refused: EC curve parameters written out"},
      // Refused below the root for a shape of its own: no reason beyond the failure.
      {"certsign-leaf", ""},
  };
  size_t seen = 0;
  for (const pathkit::PathCase& c : pathkit::Cases()) {
    const auto expected = reasons.find(c.name);
    if (expected == reasons.end()) continue;
    ++seen;
    const Outcome out = Verify(c);
    char text[160];
    ChainRefusalReason(out.verdict, text, sizeof text);
    EXPECT_EQ(std::string(text), expected->second) << c.name;
  }
  EXPECT_EQ(seen, reasons.size());
  // Cut short within the room given, NUL included.
  ChainVerdict verdict;
  verdict.failures = kChainWeakSignature;
  verdict.weakHash = "SHA-1";
  char small[8];
  ChainRefusalReason(verdict, small, sizeof small);
  EXPECT_EQ(std::string(small), "certifi");
}

TEST(PathValidation, PurposeOfAClientCertificate) {
  REQUIRE_OR_SKIP(!pathkit::Ensure().empty(), kPathKit);
  for (const pathkit::PathCase& c : pathkit::Cases()) {
    if (c.name != "clientonly" && c.name != "good") continue;
    std::vector<std::string> texts = pathkit::PemBlocks(c.leaf);
    for (const std::string& t : pathkit::PemBlocks(c.untrusted)) texts.push_back(t);
    StringList received, trusted;
    for (const std::string& t : texts) ASSERT_EQ(received.Add(t.data(), int(t.size())), 0);
    const std::string root = pathkit::PemBlocks(c.trusted)[0];
    ASSERT_EQ(trusted.Add(root.data(), int(root.size())), 0);
    SelectedCertificate leaf;
    ASSERT_EQ(leaf.Init(nullptr, 0, 0, nullptr, nullptr, texts[0].data(), int(texts[0].size())), 0);
    ChainVerdict verdict;
    // A server checking a client: clientAuth is wanted; the kit's plain leaf is for servers only.
    const int status =
        SelectedCertificate::VerifyChainFor(leaf, received, false, 0, &trusted, ChainPurpose::kClient, verdict);
    EXPECT_EQ(status, c.name == "clientonly" ? 0 : 280) << c.name;
    EXPECT_EQ(pathkit::OpensslAccepts({c.name, c.trusted, c.untrusted, c.leaf, ""}, "sslclient"), status == 0) << c.name;
  }
}

TEST(PathValidation, EveryFailureIsNamed) {
  REQUIRE_OR_SKIP(!pathkit::Ensure().empty(), kPathKit);
  // An expired intermediate to an untrusted top: both failures, the first code.
  pathkit::PathCase c{"expired, untrusted", "pssroot.pem", "int-expired.pem root.pem", "leaf.pem", "kit.example"};
  std::vector<std::string> texts = pathkit::PemBlocks("leaf.pem");
  for (const char* file : {"int-expired.pem", "root.pem"}) texts.push_back(pathkit::PemBlocks(file)[0]);
  StringList received;
  for (const std::string& t : texts) ASSERT_EQ(received.Add(t.data(), int(t.size())), 0);
  SelectedCertificate leaf;
  ASSERT_EQ(leaf.Init(nullptr, 0, 0, nullptr, nullptr, texts[0].data(), int(texts[0].size())), 0);
  ChainVerdict verdict;
  EXPECT_EQ(SelectedCertificate::VerifyChainFor(leaf, received, false, 0, nullptr, ChainPurpose::kServer, verdict), 1);
  EXPECT_EQ(verdict.failures, unsigned(kChainOutsideValidity | kChainUntrustedRoot));
  // With the self-signed rule the root is taken, the expiry stays.
  EXPECT_EQ(SelectedCertificate::VerifyChainFor(leaf, received, false, 0x10, nullptr, ChainPurpose::kServer, verdict),
            1);
  EXPECT_EQ(verdict.failures, unsigned(kChainOutsideValidity));
}

// A leaf of 2,048 name parts is refused before its names are sorted, at once.
TEST(PathValidation, LongSubjectRefusedAtOnce) {
  REQUIRE_OR_SKIP(!pathkit::Ensure().empty(), kPathKit);
  const std::string leafText = pathkit::PemBlocks("long-leaf.pem")[0];
  const std::string der = Der(leafText);
  StringList received, trusted;
  ASSERT_EQ(received.Add(der.data(), int(der.size())), 0);
  const std::string root = pathkit::PemBlocks("root.pem")[0];
  ASSERT_EQ(trusted.Add(root.data(), int(root.size())), 0);
  const auto start = testsupport::ThreadCpuTime();
  auto record = std::make_unique<X509Certificate>();
  ASSERT_EQ(record->encoded.Set(der.data(), int(der.size())), 0);
  EXPECT_EQ(record->Decode(), 446);
  SelectedCertificate leaf;
  EXPECT_NE(leaf.Init(nullptr, 0, 0, nullptr, nullptr, leafText.data(), int(leafText.size())), 0);
  ByteString canonical;
  std::string name;
  for (int i = 0; i < 2048; ++i) name += (i > 0 ? ",OU=u" : "OU=u") + std::to_string(2048 - i);
  EXPECT_EQ(KeyCodec::NormalizeName(name.c_str(), canonical), 446);
  const auto elapsed = testsupport::ThreadCpuTime() - start;
  // 10 ms in a release build; sanitizers get room.
  EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count(), 100);
  // 1,024 parts are still read, sorted in O(n log n).
  name.clear();
  for (int i = 0; i < 1024; ++i) name += (i > 0 ? ",OU=u" : "OU=u") + std::to_string(1024 - i);
  const auto sortStart = testsupport::ThreadCpuTime();
  ASSERT_EQ(KeyCodec::NormalizeName(name.c_str(), canonical), 0);
  EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(testsupport::ThreadCpuTime() - sortStart).count(),
            100);
  EXPECT_EQ(std::string(canonical.Data(), 16), "OU=u1,OU=u10,OU=");
}

// Bounds on names: 1,024 alternative names are read, 1,025 refused with 446,
// and so is a certificate over 64 KB; name-constraint work is bounded too.
TEST(PathValidation, BoundsRefusedWith446) {
  REQUIRE_OR_SKIP(!pathkit::Ensure().empty(), kPathKit);
  const struct {
    const char* leaf;
    int status;
  } cases[] = {{"san1024.pem", 0}, {"san1025.pem", 446}};
  for (const auto& c : cases) {
    const Outcome out = Verify({c.leaf, "root.pem", "int.pem", c.leaf, "kit.example"});
    EXPECT_EQ(out.status, c.status) << c.leaf;
    EXPECT_EQ(out.verdict.failures, c.status == 0 ? 0u : unsigned(kChainUnreadable)) << c.leaf;
  }
  // Names against name constraints: past 32,768 comparisons for one pair of
  // certificates the names count as outside, at once (openssl takes up to 2^20).
  const auto start = testsupport::ThreadCpuTime();
  const Outcome many = Verify({"many", "root.pem", "many-int.pem", "many-leaf.pem", "kit.example"});
  EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(testsupport::ThreadCpuTime() - start).count(),
            500);
  EXPECT_EQ(many.status, 280);
  EXPECT_EQ(many.verdict.failures, unsigned(kChainNameConstraints));
  const std::string big = Der(pathkit::PemBlocks("big.pem")[0]);
  ASSERT_GT(big.size(), 65536u);
  X509Certificate record;
  ASSERT_EQ(record.encoded.Set(big.data(), int(big.size())), 0);
  EXPECT_EQ(record.Decode(), 446);
}

}  // namespace

// Permitted subtrees of a CA, kind by kind: names inside them pass, names
// outside fail, and a kind with no permitted subtree is not limited.
#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include <tornell/pki/x509/NameConstraints.h>

using tornell::pki::CertificateProfile;
using tornell::pki::CheckNameConstraints;
using tornell::pki::DerRunOf;
using tornell::pki::GeneralNameView;
using tornell::pki::X509Certificate;

namespace {

// Kind codes used for both the permitted base and the name under test.
constexpr int kDns = tornell::pki::kGeneralNameDns;
constexpr int kEmail = tornell::pki::kGeneralNameEmail;
constexpr int kIp = tornell::pki::kGeneralNameIp;
constexpr int kDirectory = tornell::pki::kGeneralNameDirectory;

// Every element here is under 128 bytes: one length byte.
std::string Tlv(int tag, const std::string& content) {
  // Only short-form lengths: content of 128 bytes or more would give a wrong length byte.
  return std::string{char(tag), char(content.size())} + content;
}

// A Name of one attribute per relative name, each a UTF8String.
std::string Name(const std::vector<std::pair<std::string, std::string>>& attributes) {
  std::string rdns;
  // Each attribute gets its own SET, so the Name has one relative name per pair, in the order
  // given.
  for (const auto& [oid, value] : attributes) rdns += Tlv(0x31, Tlv(0x30, Tlv(0x06, oid) + Tlv(0x0c, value)));
  return Tlv(0x30, rdns);
}

// OID contents only; Name adds the 0x06 tag and length.
const std::string kOrganization("\x55\x04\x0a", 3);
const std::string kCommonName("\x55\x04\x03", 3);

// Raw bytes from small integers, for IP addresses and their masks.
std::string Bytes(std::initializer_list<int> values) {
  std::string out;
  for (int v : values) out += char(v);
  return out;
}

// within is the expected verdict. For directory kinds, name is a whole encoded Name used as the
// subject.
struct Case {
  const char* why;
  int baseKind;
  std::string base;
  int nameKind;  // kDirectory: the subject, otherwise an alternative name
  std::string name;
  bool within;
};

}  // namespace

TEST(NameConstraints, PermittedSubtreesOfEachKind) {
  const std::string v4Base = Bytes({192, 0, 2, 0, 255, 255, 255, 0});
  const std::string v6Base = Bytes({0x20, 1, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  //
                                    255, 255, 255, 255, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
  const std::string org = Name({{kOrganization, "Org"}});
  const std::vector<Case> cases = {
      {"dns itself", kDns, "example.com", kDns, "example.com", true},
      {"dns below", kDns, "example.com", kDns, "www.Example.COM", true},
      {"dns sharing a suffix but no label", kDns, "example.com", kDns, "badexample.com", false},
      {"dns elsewhere", kDns, "example.com", kDns, "example.org", false},
      {"email at the host", kEmail, "example.com", kEmail, "joe@example.com", true},
      {"email below the host", kEmail, "example.com", kEmail, "joe@mail.example.com", false},
      {"email below the domain", kEmail, ".example.com", kEmail, "joe@mail.example.com", true},
      {"email at the domain itself", kEmail, ".example.com", kEmail, "joe@example.com", false},
      {"email the mailbox", kEmail, "joe@example.com", kEmail, "joe@example.com", true},
      {"email another mailbox", kEmail, "joe@example.com", kEmail, "ann@example.com", false},
      {"ipv4 inside", kIp, v4Base, kIp, Bytes({192, 0, 2, 7}), true},
      {"ipv4 outside", kIp, v4Base, kIp, Bytes({192, 0, 3, 7}), false},
      {"ipv6 inside", kIp, v6Base, kIp, Bytes({0x20, 1, 0x0d, 0xb8, 9, 9, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}),
       true},
      {"ipv6 outside", kIp, v6Base, kIp, Bytes({0x20, 1, 0x0d, 0xb9, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}),
       false},
      {"ipv4 against an ipv6 subtree", kIp, v6Base, kIp, Bytes({192, 0, 2, 7}), false},
      {"directory below", kDirectory, org, kDirectory,
       Name({{kOrganization, "Org"}, {kCommonName, "leaf"}}), true},
      {"directory elsewhere", kDirectory, org, kDirectory,
       Name({{kOrganization, "Other"}, {kCommonName, "leaf"}}), false},
      {"a kind with no permitted subtree", kDns, "example.com", kIp, Bytes({192, 0, 3, 7}), true},
  };
  for (const Case& c : cases) {
    // One permitted subtree per case. The flag is set so that the list applies.
    CertificateProfile constraints;
    constraints.hasNameConstraints = true;
    constraints.permitted.push_back(GeneralNameView{c.baseKind, DerRunOf(c.base.data(), c.base.size())});
    X509Certificate cert;
    CertificateProfile profile;
    // Non-directory cases get an empty SEQUENCE as the subject, so only the alternative name is
    // checked against the subtree.
    const std::string subject = c.nameKind == kDirectory ? c.name : Tlv(0x30, "");
    ASSERT_EQ(cert.tbs.subjectEncoded.Set(subject.data(), int(subject.size())), 0);
    if (c.nameKind != kDirectory) {
      profile.altNames.push_back(GeneralNameView{c.nameKind, DerRunOf(c.name.data(), c.name.size())});
    }
    // Starts as the opposite of the expected verdict, so the check fails unless
    // CheckNameConstraints writes within.
    bool within = !c.within;
    // Status 0 is expected even for names outside the subtree; the verdict comes back only through
    // within.
    ASSERT_EQ(CheckNameConstraints(cert, profile, constraints, within), 0) << c.why;
    EXPECT_EQ(within, c.within) << c.why;
  }
}

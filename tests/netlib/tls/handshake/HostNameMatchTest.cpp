// Certificate names against host names, over certificates made by the
// Python cryptography package, whose own reading of the first common name
// is the expected value.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "TestSupport.h"
#include "TestText.h"
#include <tornell/pki/der/DerElement.h>
#include <tornell/pki/x509/CertificateRecords.h>
#include <tornell/tls/engine/TlsEngine.h>
#include <tornell/tls/handshake/HostNameMatch.h>

using namespace tornell;

namespace {

// One line per certificate: DER hex, then the first common name in hex or "-".
const char kMakeCertificates[] = R"PY(
import datetime
from cryptography import x509
from cryptography.x509.oid import NameOID
from cryptography.hazmat.primitives import hashes
from cryptography.hazmat.primitives.serialization import Encoding
from cryptography.hazmat.primitives.asymmetric import ec

key = ec.generate_private_key(ec.SECP256R1())
def attr(oid, value):
    return x509.NameAttribute(oid, value)
cn, org, unit = NameOID.COMMON_NAME, NameOID.ORGANIZATION_NAME, NameOID.ORGANIZATIONAL_UNIT_NAME
subjects = [
    (x509.Name([attr(org, "Kit"), attr(cn, "kit.example")]), None),
    (x509.Name([attr(cn, "first.example"), attr(unit, "u"), attr(cn, "second.example")]), None),
    (x509.Name([x509.RelativeDistinguishedName([attr(org, "Kit"), attr(cn, "multi.example")])]), None),
    (x509.Name([attr(cn, "cn.example")]), ["alt.example"]),
    (x509.Name([attr(org, "No common name")]), None),
    (x509.Name([attr(cn, "*.wild.example")]), None),
]
now = datetime.datetime(2026, 1, 1)
for name, alt in subjects:
    builder = (x509.CertificateBuilder().subject_name(name).issuer_name(name).public_key(key.public_key())
               .serial_number(7).not_valid_before(now).not_valid_after(now + datetime.timedelta(days=9)))
    if alt:
        builder = builder.add_extension(x509.SubjectAlternativeName([x509.DNSName(n) for n in alt]), False)
    cert = builder.sign(key, hashes.SHA256())
    der = cert.public_bytes(Encoding.DER)
    names = cert.subject.get_attributes_for_oid(cn)
    print(der.hex(), names[0].value.encode().hex() if names else "-")
)PY";

// The subjectAltName entries as a parsed DerElement tree reads them: the
// reference for the reading in place.
int TreeNames(const std::string& extnValue, std::vector<std::string>& dns, std::vector<std::string>& ips) {
  // Unwraps the outer element, parses its content as a DerElement tree and walks the top-level
  // children; a nonzero status from any step is returned unchanged so the test can compare it with
  // CertificateNames.
  pki::DerWriter octets;
  if (octets.output.Set(extnValue.data(), int(extnValue.size())) != 0) return -1;
  ByteString content;
  if (const int status = octets.ReadElement(0, content); status != 0) return status;
  pki::DerElement names;
  if (names.body.output.Assign(content) != 0) return -1;
  if (const int status = names.Parse(); status != 0) return status;
  for (pki::DerElement* name = names.firstChild; name != nullptr; name = name->nextSibling) {
    // Only the context tags of a DNS name and an IP address are kept; directory names, other names
    // and any other kinds are skipped without error.
    if (name->tag != 0x82 && name->tag != 0x87) continue;
    ByteString value;
    if (const int status = name->body.ReadElement(0, value); status != 0) return status;
    (name->tag == 0x82 ? dns : ips).emplace_back(value.Data(), size_t(value.Length()));
  }
  return 0;
}

// Uses each entry's length instead of a terminator, so IP address bytes containing zeros are
// compared whole.
std::vector<std::string> Entries(const StringList& list) {
  std::vector<std::string> out;
  for (int i = 0; i < list.Count(); ++i) out.emplace_back(list.Get(i), size_t(list.EntryLength(i)));
  return out;
}

// Encodes one DER element with a one-byte tag, using the short length form below 0x80 and one or
// two length bytes above it; for example, 200 bytes of content give 81 C8 and 300 bytes give 82 01
// 2C.
std::string Tlv(int tag, const std::string& content) {
  std::string out(1, char(tag));
  const size_t n = content.size();
  if (n < 0x80) {
    out += char(n);
  } else if (n < 0x100) {
    out += "\x81";
    out += char(n);
  } else {
    out += "\x82";
    out += char(n >> 8);
    out += char(n & 0xFF);
  }
  return out + content;
}

// The success flag is dropped; a failed script yields fewer than six lines, and the size check in
// the test catches that.
std::vector<std::string> Certificates() {
  bool ok = false;
  return testsupport::Lines(testsupport::RunPython(kMakeCertificates, ok));
}

}  // namespace

TEST(HostNameMatch, FirstCommonNameAndHostChecks) {
  REQUIRE_OR_SKIP(testsupport::HavePythonModule("cryptography"), "python3 cryptography package not found");
  const std::vector<std::string> lines = Certificates();
  ASSERT_EQ(lines.size(), 6u);
  // match must match the certificate (nullptr when nothing should), other must not, and hasNames
  // is the flag CertificateNames must report.
  struct Row {
    const char* match;
    const char* other;
    int hasNames;
  } rows[] = {
      {"kit.example", "example", 0},         {"first.example", "second.example", 0},
      {"multi.example", "kit.example", 0},   {"alt.example", "cn.example", 1},
      {nullptr, "no.example", 0},            {"a.wild.example", "wild.example", 0},
  };
  for (size_t i = 0; i < lines.size(); ++i) {
    SCOPED_TRACE(i);
    // Each line holds two words: the DER in hex, then the first common name in hex or "-".
    const std::vector<std::string> words = testsupport::Words(lines[i]);
    ASSERT_EQ(words.size(), 2u);
    const std::string der = testsupport::Unhex(words[0]);
    pki::X509Certificate leaf;
    ASSERT_EQ(leaf.encoded.Set(der.data(), int(der.size())), 0);
    ASSERT_EQ(leaf.Decode(), 0);
    StringList dnsNames, ipAddresses;
    ByteString commonName;
    int hasNames = -1;
    // Fills the subjectAltName DNS and IP lists, the first common name, and whether the
    // certificate carries a subjectAltName extension.
    ASSERT_EQ(tls::CertificateNames(leaf, dnsNames, ipAddresses, commonName, hasNames), 0);
    const std::string expected = words[1] == "-" ? "" : testsupport::Unhex(words[1]);
    EXPECT_EQ(commonName.Length() == 0 ? std::string() : std::string(commonName.Data(), size_t(commonName.Length())),
              expected);
    // Only the certificate with alt.example has names, and cn.example must then fail even though
    // it is the subject's common name.
    EXPECT_EQ(hasNames, rows[i].hasNames);
    if (rows[i].match != nullptr) {
      EXPECT_EQ(tls::HostMatchesCertificate(leaf, rows[i].match), 1);
    }
    EXPECT_EQ(tls::HostMatchesCertificate(leaf, rows[i].other), 0);
    // One trailing dot names the DNS root and is left out, as curl leaves it
    // out; two are no name, and neither is the root alone.
    if (rows[i].match != nullptr) {
      EXPECT_EQ(tls::HostMatchesCertificate(leaf, (std::string(rows[i].match) + ".").c_str()), 1);
      EXPECT_EQ(tls::HostMatchesCertificate(leaf, (std::string(rows[i].match) + "..").c_str()), 0);
    }
    EXPECT_EQ(tls::HostMatchesCertificate(leaf, (std::string(rows[i].other) + ".").c_str()), 0);
    // A lone dot is never a host that matches.
    EXPECT_EQ(tls::HostMatchesCertificate(leaf, "."), 0);
  }
}

TEST(HostNameMatch, SubjectAltNamesReadInPlaceAsTheTreeReadsThem) {
  // Hand-built GeneralName entries, combined below into well-formed and malformed subjectAltName
  // lists.
  const std::string dns = Tlv(0x82, "a.example"), ip = Tlv(0x87, std::string("\x0a\x00\x00\x01", 4));
  const std::string rdn = Tlv(0x31, Tlv(0x30, Tlv(0x06, "\x55\x04\x03") + Tlv(0x0C, "dir.example")));
  const std::string directory = Tlv(0xA4, Tlv(0x30, rdn));
  const std::string other = Tlv(0xA0, Tlv(0x06, "\x2b\x06\x01") + Tlv(0xA0, Tlv(0x0C, "x")));
  std::string deep = Tlv(0x0C, "z");
  // Wraps the string 300 times in constructed context tags 0xA0 to 0xA2, nesting deeply enough to
  // exercise how depth is handled.
  for (int i = 0; i < 300; ++i) deep = Tlv(0xA0 | (i % 3), deep);
  const std::string broken = Tlv(0xA4, std::string("\x30\x02\x31\x00\x05", 5));  // a child past its first is cut
  const std::string highTag = Tlv(0xA4, Tlv(0x30, std::string("\x3f\x01\x00", 3)));
  // Cover an empty value, an empty sequence, skipped name kinds, a cut length, trailing bytes, a
  // wrong outer tag, and an outer length shorter than its content.
  const std::vector<std::string> lists = {
      "",
      Tlv(0x30, ""),
      Tlv(0x30, dns),
      Tlv(0x30, dns + ip + dns),
      Tlv(0x30, directory + dns + other + ip),
      Tlv(0x30, deep + dns),
      Tlv(0x30, dns + broken + ip),
      Tlv(0x30, highTag + dns),
      Tlv(0x30, dns) + "trailing",
      Tlv(0x04, dns),
      Tlv(0x30, std::string("\x82\x05" "abc", 5)),
      Tlv(0x30, dns + std::string("\x82\x05" "abc", 5)),
      Tlv(0x30, std::string("\x01", 1)),
      Tlv(0x30, Tlv(0xA4, std::string("\x01", 1)) + dns),
      Tlv(0x30, Tlv(0xA4, "") + ip),
      std::string("\x30\x05", 2) + dns,
  };
  std::vector<std::string> values;
  for (const std::string& list : lists) {
    // Each list is tried both inside an octet string and bare.
    values.push_back(Tlv(0x04, list));
    values.push_back(list);  // an outer element that is not an octet string
  }
  values.push_back("");
  // An octet string that declares nine bytes but has none.
  values.push_back(std::string("\x04\x09", 2));
  for (size_t i = 0; i < values.size(); ++i) {
    SCOPED_TRACE(i);
    // The certificate holds only this extension and is never decoded, so CertificateNames is read
    // from its fields alone.
    pki::CertificateExtension extension;
    ASSERT_EQ(extension.extnId.Set("2.5.29.17"), 0);
    ASSERT_EQ(extension.extnValue.Set(values[i].data(), int(values[i].size())), 0);
    pki::X509Certificate leaf;
    ASSERT_EQ(leaf.tbs.extensions.Append(extension), 0);
    std::vector<std::string> treeDns, treeIps;
    const int treeStatus = TreeNames(values[i], treeDns, treeIps);
    StringList dnsNames, ipAddresses;
    ByteString commonName;
    // Starts at 0 and must come back as 1 for every value, because the extension is present even
    // when its content is empty or broken.
    int hasNames = 0;
    const int status = tls::CertificateNames(leaf, dnsNames, ipAddresses, commonName, hasNames);
    // Statuses must be equal, error codes included, and the name lists are compared only when both
    // readings succeeded.
    EXPECT_EQ(status, treeStatus);
    EXPECT_EQ(hasNames, 1);
    if (status != 0 || treeStatus != 0) continue;
    EXPECT_EQ(Entries(dnsNames), treeDns);
    EXPECT_EQ(Entries(ipAddresses), treeIps);
  }
}

// Which hosts a ClientHello names in server_name: names do, addresses in
// their usual forms do not; hex letters alone make a name, as does a dotted
// text with a colon.
TEST(HostNameMatch, HostsNamedInTheHello) {
  const struct {
    const char* host;
    int named;
  } cases[] = {
      {"localhost", 1},      {"kit.example", 1},  {"DEAD", 1}, {"cafe.beef", 1}, {"a-b", 1}, {"x", 1},
      {"127.0.0.1", 0},      {"::1", 0},          {"2001:db8::1", 0}, {"FE80::1", 0}, {"", 0}, {"123", 0},
      {"::ffff:1.2.3.4", 1}, {"host\xC3\xA9", 1}, {"G", 1}, {"@", 1}, {"/", 1}, {"`", 1},
  };
  for (const auto& c : cases) EXPECT_EQ(TlsEngine::HostTakesServerName(c.host), c.named) << c.host;
  // A null host never takes server_name.
  EXPECT_EQ(TlsEngine::HostTakesServerName(nullptr), 0);
}

// The TLS 1.2 list test takes the hash and the signature from any pieces,
// each on its own; pieces that are not one hash and one signature count for
// nothing.
TEST(HostNameMatch, SignatureAlgorithmListTest) {
  struct Case {
    const char* list;
    const char* hash;
    const char* signature;
    int allowed;
  };
  const Case cases[] = {
      {"sha256-rsa, sha384-ecdsa", "sha256", "rsa", 1},
      {"sha256-rsa, sha384-ecdsa", "sha384", "ecdsa", 1},
      {"sha256-rsa, sha384-ecdsa", "sha1", "rsa", 0},
      {"sha256-rsa,sha1-ecdsa", "sha1", "rsa", 1},        // the halves are independent
      {"sha256rsa,sha512-dsa", "sha256", "dsa", 0},       // a piece without '-' is ignored
      {"sha256-rsa-x,sha512-dsa", "sha256", "dsa", 0},    // so is one of three parts
      {" SHA256 - RSA ", "sha256", "rsa", 1},
      {"all-ecdsa", "md5", "ecdsa", 1},
      {"sha256-all", "sha256", "dsa", 1},
      {"sha3-rsa", "sha3", "rsa", 0},                     // not a hash of the list
      {"", "sha256", "rsa", 0},
  };
  // The list is free text of hash-signature pieces, with "all" accepted on either side.
  for (const Case& c : cases) {
    EXPECT_EQ(TlsEngine::IsSignatureAlgorithmAllowed(c.list, c.hash, c.signature), c.allowed)
        << c.list << " / " << c.hash << "-" << c.signature;
  }
}

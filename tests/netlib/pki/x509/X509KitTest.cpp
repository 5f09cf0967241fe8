// Certificates and keys of the openssl-made kit against openssl's and
// python cryptography's reading of the same files.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "../kit/PkiKit.h"
#include "X509TestText.h"
#include <tornell/crypto/ecc/curve/EcStatus.h>
#include <tornell/pki/der/DerElement.h>
#include <tornell/pki/x509/X509Codec.h>

using tornell::ByteString;
using tornell::pki::CertificateExtension;
using tornell::pki::DerElement;
using tornell::pki::DerWriter;
using tornell::pki::X509Certificate;
using tornell::pki::X509Codec;
using x509test::HexOf;
using x509test::Lower;
using x509test::Magnitude;

namespace {

// The status every parse of a kit certificate must give: compressed.der must be refused with
// kEcBadPoint, k1.der with kEcUnknownCurve, and any other name gives 0. The tests compare fields
// only for names that give 0.
int ExpectedStatus(const std::string& name) {
  if (name == "compressed.der") return tornell::kEcBadPoint;
  if (name == "k1.der") return tornell::kEcUnknownCurve;
  return 0;
}

// The value of "key=value" in openssl's output.
std::string OpensslValue(const std::string& output, const std::string& key, bool& ok) {
  // Only a line that starts with the key and "=" matches, and the first such line wins.
  for (const std::string& line : testsupport::Lines(output)) {
    if (line.rfind(key + "=", 0) == 0) return line.substr(key.size() + 1);
  }
  // ok is only ever cleared here, never set. A caller that passes one flag to several lookups
  // therefore finds it false if any one of them missed.
  ok = false;
  return "";
}

// Keeps the ASCII digits and drops everything else, so "ab1-2:3Z" gives "123". This turns
// openssl's ISO 8601 dates into the bare digit text that the parsed notBefore and notAfter hold.
std::string Digits(const std::string& s) {
  std::string out;
  for (char c : s) {
    if (c >= '0' && c <= '9') out += c;
  }
  return out;
}

// openssl's one-line name in our form: ST and emailAddress under their short
// names, and only the first value of a multi-valued RDN.
std::string OurNameForm(const std::string& openssl) {
  // Pieces are cut at every comma, and each piece keeps only the text before its first '+', so
  // "CN=a+OU=b,ST=x" gives "CN=a,S=x".
  std::string out;
  size_t at = 0;
  // The test is <= so that the piece after the last comma is still taken; at then passes the end,
  // which stops the loop. An empty input gives one empty piece and so an empty result.
  while (at <= openssl.size()) {
    size_t end = openssl.find(',', at);
    if (end == std::string::npos) end = openssl.size();
    std::string rdn = openssl.substr(at, end - at);
    rdn = rdn.substr(0, rdn.find('+'));
    if (rdn.rfind("ST=", 0) == 0) rdn = "S=" + rdn.substr(3);
    if (rdn.rfind("emailAddress=", 0) == 0) rdn = "E=" + rdn.substr(13);
    if (!out.empty()) out += ",";
    out += rdn;
    at = end + 1;
  }
  return out;
}

// Each kit certificate and private key becomes a parsed tree. Its rows (offset, depth, header
// length, content length) must equal asn1parse's rows for the same file, in the same order, so any
// element the parser nests or sizes differently fails.
TEST(X509Kit, TreesMatchAsn1parse) {
  REQUIRE_KIT();
  std::vector<std::string> files(std::begin(pkikit::kCertificates), std::end(pkikit::kCertificates));
  files.insert(files.end(), std::begin(pkikit::kPrivateKeys), std::end(pkikit::kPrivateKeys));
  for (const std::string& name : files) {
    bool ok = false;
    const auto expected = x509test::AsnRows(pkikit::Run("openssl asn1parse -inform DER -i -in " + name, ok));
    ASSERT_TRUE(ok) << name;
    DerElement root;
    // The file's bytes go straight into the root's body, which Parse then splits into children.
    ASSERT_EQ(pkikit::Load(name, root.body.output), 0);
    ASSERT_EQ(root.Parse(), 0) << name;
    std::vector<x509test::TreeRow> ours;
    x509test::TreeRows(root, 0, 0, ours);
    EXPECT_EQ(ours, expected) << name;
  }
}

// Each certificate is read twice, once by ParseCertificate and once by assigning the DER to
// encoded and calling Decode. Both must give the status ExpectedStatus names, and only files that
// parse go on to the field checks.
TEST(X509Kit, CertificateFieldsMatchOpenssl) {
  REQUIRE_KIT();
  for (const char* file : pkikit::kCertificates) {
    const std::string name = file;
    ByteString der;
    ASSERT_EQ(pkikit::Load(name, der), 0);
    X509Certificate parsed;
    ASSERT_EQ(X509Codec::ParseCertificate(der, parsed), ExpectedStatus(name)) << name;
    X509Certificate decoded;
    ASSERT_EQ(decoded.encoded.Assign(der), 0);
    ASSERT_EQ(decoded.Decode(), ExpectedStatus(name)) << name;
    if (ExpectedStatus(name) != 0) continue;

    const std::string x509 = "openssl x509 -inform DER -in " + name + " -noout ";
    // The key algorithm decides whether openssl is also asked for -modulus, and which of the key
    // checks below runs.
    const std::string algorithm = parsed.GetKeyAlgorithm();
    // One run of openssl prints every field compared here.
    bool ok = false;
    const std::string fields =
        pkikit::Run(x509 + "-serial -dates -dateopt iso_8601 -subject -issuer -nameopt sep_comma_plus,sname,utf8,-esc_msb" +
                        (algorithm == "RSA" ? " -modulus" : ""),
                    ok);
    // openssl's serial hex is lowered before it is compared with the codec's serial text.
    EXPECT_EQ(parsed.tbs.serialNumber.CStr(), Lower(OpensslValue(fields, "serial", ok))) << name;
    EXPECT_EQ(parsed.tbs.notBefore.CStr(), Digits(OpensslValue(fields, "notBefore", ok)));
    EXPECT_EQ(parsed.tbs.notAfter.CStr(), Digits(OpensslValue(fields, "notAfter", ok)));
    EXPECT_EQ(parsed.GetSubject(), OurNameForm(OpensslValue(fields, "subject", ok))) << name;
    EXPECT_EQ(parsed.GetIssuer(), OurNameForm(OpensslValue(fields, "issuer", ok))) << name;
    // This is checked after all the lookups, since a lookup clears ok only when its key is absent.
    EXPECT_TRUE(ok) << name;

    // Decode keeps the whole algorithm and the unused-bits byte.
    EXPECT_EQ(HexOf(decoded.signatureValue), "00" + HexOf(parsed.signatureValue)) << name;
    EXPECT_TRUE(decoded.signatureAlgorithm.oid.Equals(parsed.signatureAlgorithm.oid));
    EXPECT_EQ(HexOf(decoded.tbsEncoded), HexOf(parsed.tbsEncoded));
    EXPECT_EQ(decoded.tbs.extensions.Count(), parsed.tbs.extensions.Count());

    const auto& spki = parsed.tbs.subjectPublicKeyInfo;
    if (algorithm == "RSA") {
      // Magnitude drops leading zero bytes of the DER integer, and openssl's Modulus line is
      // lowered, so the two agree digit for digit.
      EXPECT_EQ(Magnitude(HexOf(spki.Rsa().n)), Lower(OpensslValue(fields, "Modulus", ok))) << name;
      EXPECT_EQ(HexOf(spki.Rsa().e), "010001");
    } else if (algorithm == "DSA" || algorithm == "IdEcPublicKey") {
      // The certificate's public key is passed through openssl pkey, and its text is read as label
      // -> hex. at() throws when a label is absent, which ends the test with an error.
      const auto blocks = x509test::HexBlocks(pkikit::Run(x509 + "-pubkey | openssl pkey -pubin -noout -text", ok));
      ASSERT_TRUE(ok) << name;
      if (algorithm == "DSA") {
        // Both sides are compared as magnitudes, since openssl prints a leading 00 byte when the
        // top bit is set.
        EXPECT_EQ(Magnitude(HexOf(spki.Dsa().y)), Magnitude(blocks.at("pub"))) << name;
        EXPECT_EQ(Magnitude(HexOf(spki.Dsa().p)), Magnitude(blocks.at("P")));
        EXPECT_EQ(Magnitude(HexOf(spki.Dsa().q)), Magnitude(blocks.at("Q")));
        EXPECT_EQ(Magnitude(HexOf(spki.Dsa().g)), Magnitude(blocks.at("G")));
      } else {
        // The point is compared in uncompressed form, 04 then X then Y, with no Magnitude, so X
        // and Y must keep their full width, leading zeros included.
        EXPECT_EQ("04" + HexOf(spki.Ec().X) + HexOf(spki.Ec().Y), blocks.at("pub")) << name;
        // A name starting with p384 expects curve index 1, one starting with p521 expects 2, and
        // every other EC file expects 0.
        const int curve = name.rfind("p384", 0) == 0 ? 1 : name.rfind("p521", 0) == 0 ? 2 : 0;
        EXPECT_EQ(spki.Ec().curveIndex, curve) << name;
      }
    } else {
      // Any other key must come back as "Unknown", with its algorithm OID kept as dotted text.
      EXPECT_EQ(algorithm, "Unknown");
      EXPECT_STREQ(spki.algorithm.oid.CStr(), "1.3.101.112") << name;
    }
  }
}

// The python program prints one row per extension: the file's base name, the dotted OID, critical
// as 0 or 1, and the hex of the value's DER. The codec's extensions of the same files must give
// the same rows in the same order.
TEST(X509Kit, ExtensionsMatchPythonCryptography) {
  REQUIRE_KIT();
  REQUIRE_OR_SKIP(testsupport::HavePythonModule("cryptography"), "python3 cryptography missing");
  const std::string program =
      "import sys\n"
      "from cryptography import x509\n"
      "for f in sys.argv[1:]:\n"
      "  c = x509.load_der_x509_certificate(open(f, 'rb').read())\n"
      "  for e in c.extensions:\n"
      "    print(f.split('/')[-1], e.oid.dotted_string, int(e.critical), e.value.public_bytes().hex())\n";
  std::vector<std::string> args;
  for (const char* file : pkikit::kCertificates) {
    // Only files that parse are handed to python, so both sides list the same certificates.
    if (ExpectedStatus(file) == 0) args.push_back(pkikit::Path(file));
  }
  bool ok = false;
  const auto rows = testsupport::Rows(testsupport::RunPython(program, ok, args));
  ASSERT_TRUE(ok);
  std::map<std::string, std::vector<std::string>> expected;
  for (const auto& row : rows) expected[row[0]].push_back(row[1] + " " + row[2] + " " + row[3]);
  // A known count on one file checks the python side before it serves as the reference.
  EXPECT_EQ(expected["rsa-leaf.der"].size(), 6u);
  for (const char* file : pkikit::kCertificates) {
    if (ExpectedStatus(file) != 0) continue;
    ByteString der;
    ASSERT_EQ(pkikit::Load(file, der), 0);
    X509Certificate cert;
    ASSERT_EQ(X509Codec::ParseCertificate(der, cert), 0);
    std::vector<std::string> ours;
    for (int i = 0; i < cert.tbs.extensions.Count(); ++i) {
      const CertificateExtension* e = cert.tbs.extensions.Get(i);
      DerWriter value;
      // The raw extnValue goes into a writer so that ReadElement can take the element at offset 0.
      // That element's bytes, not extnValue as a whole, are compared with python's hex.
      ASSERT_EQ(value.output.Assign(e->extnValue), 0);
      ByteString content;
      ASSERT_EQ(value.ReadElement(0, content), 0);
      ours.push_back(std::string(e->extnId.CStr()) + " " + std::to_string(e->critical) + " " + HexOf(content));
      EXPECT_EQ(cert.tbs.extensionsEncoded.EntryLength(i) > 0, true);
    }
    EXPECT_EQ(ours, expected[file]) << file;
  }
}

// The version field holds the encoded number, 0 for v1 and 2 for v3. The prefixes show the
// two-digit year rule: a UTCTime year 49 reads as 2049 and 50 as 1950. notAfterTag is 0x17 for
// UTCTime and 0x18 for GeneralizedTime.
TEST(X509Kit, VersionOneAndTimeEdges) {
  REQUIRE_KIT();
  const struct {
    const char* file;
    int version;
    const char* notBeforePrefix;
    int notAfterTag;
  } cases[] = {{"v1.der", 0, "20", 0x17}, {"rsa-leaf.der", 2, "20", 0x17}, {"far.der", 2, "20", 0x18},
               {"y49.der", 2, "2049123000", 0x17}, {"y50.der", 2, "1950010100", 0x17}};
  for (const auto& c : cases) {
    ByteString der;
    ASSERT_EQ(pkikit::Load(c.file, der), 0);
    X509Certificate cert;
    ASSERT_EQ(X509Codec::ParseCertificate(der, cert), 0) << c.file;
    EXPECT_EQ(cert.tbs.version, c.version) << c.file;
    EXPECT_EQ(std::string(cert.tbs.notBefore.CStr()).rfind(c.notBeforePrefix, 0), 0u) << c.file;
    // The notBefore text has 14 characters whichever time form it came from.
    EXPECT_EQ(cert.tbs.notBefore.Length(), 14);
    // Written back, each time keeps the form it came in.
    DerWriter w;
    // WriteTime must choose the tag the time arrived with. TimeToText on the written element must
    // then give back the same text, so the round trip changes neither form nor value.
    ASSERT_EQ(X509Codec::WriteTime(&cert.tbs.notAfter, w), 0);
    EXPECT_EQ(w.output.ByteAt(0), c.notAfterTag) << c.file;
    ByteString back;
    ASSERT_EQ(w.ReadElement(0, back), 0);
    ByteString text;
    ASSERT_EQ(X509Codec::TimeToText(back, text), 0);
    EXPECT_TRUE(text.Equals(cert.tbs.notAfter)) << c.file;
  }
  ByteString der;
  ASSERT_EQ(pkikit::Load("explicit.der", der), 0);
  X509Certificate cert;
  ASSERT_EQ(X509Codec::ParseCertificate(der, cert), 0);
  EXPECT_EQ(cert.tbs.subjectPublicKeyInfo.Ec().curveIndex, 0);
}

// The certificate is written twice, the second time after encoded is cleared. Both outputs must
// equal the file byte for byte.
TEST(X509Kit, PrintableCertificateReencodesByteForByte) {
  REQUIRE_KIT();
  ByteString der;
  ASSERT_EQ(pkikit::Load("printable.der", der), 0);
  X509Certificate cert;
  ASSERT_EQ(X509Codec::ParseCertificate(der, cert), 0);
  DerWriter same;
  ASSERT_EQ(X509Codec::WriteCertificate(cert, same), 0);
  EXPECT_EQ(HexOf(same.output), HexOf(der));
  ASSERT_EQ(cert.encoded.Clear(), 0);
  DerWriter rebuilt;
  ASSERT_EQ(X509Codec::WriteCertificate(cert, rebuilt), 0);
  EXPECT_EQ(HexOf(rebuilt.output), HexOf(der));
}

TEST(X509Kit, UniqueIdentifiersBeforeExtensionsAreSkipped) {
  REQUIRE_KIT();
  // Splices issuerUniqueID [1] and subjectUniqueID [2] in front of the [3]
  // extensions of a kit TBS and fixes the outer lengths.
  const std::string program =
      "import sys\n"
      "d = open(sys.argv[1], 'rb').read()\n"
      "def head(b, i):\n"
      "  n = b[i + 1]\n"
      "  if n < 128: return 2, n\n"
      "  k = n & 127\n"
      "  return 2 + k, int.from_bytes(b[i + 2:i + 2 + k], 'big')\n"
      "def wrap(tag, c):\n"
      "  n = len(c)\n"
      "  if n < 128: return bytes([tag, n]) + c\n"
      "  k = (n.bit_length() + 7) // 8\n"
      "  return bytes([tag, 128 | k]) + n.to_bytes(k, 'big') + c\n"
      "ch, cl = head(d, 0)\n"
      "th, tl = head(d, ch)\n"
      "tbs = d[ch + th:ch + th + tl]\n"
      "i = 0\n"
      "while tbs[i] != 0xA3:\n"
      "  h, l = head(tbs, i)\n"
      "  i += h + l\n"
      "tbs = tbs[:i] + bytes.fromhex('810300aabb820200cc') + tbs[i:]\n"
      "rest = d[ch + th + tl:ch + cl]\n"
      "sys.stdout.buffer.write(wrap(0x30, wrap(0x30, tbs) + rest))\n";
  // The python program finds the TBS inside the outer SEQUENCE by reading short- or long-form
  // lengths. It steps over TBS elements up to the first 0xA3 tag and inserts the two tagged fields
  // there. It then rewraps both SEQUENCEs with new minimal lengths, since the TBS has grown.
  bool ok = false;
  const std::string spliced = testsupport::RunPython(program, ok, {pkikit::Path("rsa-leaf.der")});
  ASSERT_TRUE(ok);
  testsupport::TempFile file(spliced);
  const std::string text =
      testsupport::RunCommand("openssl x509 -inform DER -noout -text -in '" + file.Path() + "'", ok);
  ASSERT_TRUE(ok);
  // openssl lists each extension as "X509v3 <name>:" with " critical" when set.
  std::vector<int> opensslCritical;
  // Extension lines are counted only between the "X509v3 extensions:" heading and the next
  // Signature Algorithm line.
  bool inExtensions = false;
  for (const std::string& line : testsupport::Lines(text)) {
    if (line.find("X509v3 extensions:") != std::string::npos) {
      inExtensions = true;
    } else if (inExtensions && line.find("X509v3 ") != std::string::npos && line.find(':') != std::string::npos) {
      opensslCritical.push_back(line.find("critical") != std::string::npos ? 1 : 0);
    } else if (line.find("Signature Algorithm") != std::string::npos && inExtensions) {
      break;
    }
  }
  // openssl must show the issuer unique ID, so the spliced DER is known to be well formed before
  // the codec reads it.
  EXPECT_NE(text.find("Issuer Unique ID"), std::string::npos);
  ByteString der;
  ASSERT_EQ(der.Set(spliced.data(), static_cast<int>(spliced.size())), 0);
  X509Certificate cert;
  ASSERT_EQ(X509Codec::ParseCertificate(der, cert), 0);
  std::vector<int> ours;
  for (int i = 0; i < cert.tbs.extensions.Count(); ++i) ours.push_back(cert.tbs.extensions.Get(i)->critical);
  EXPECT_EQ(ours, opensslCritical);
  // There must be six extensions, as rsa-leaf.der has in the extensions test, so skipping the [1]
  // and [2] fields neither loses an extension nor adds one.
  EXPECT_EQ(ours.size(), 6u);
  ByteString original;
  ASSERT_EQ(pkikit::Load("rsa-leaf.der", original), 0);
  X509Certificate plain;
  ASSERT_EQ(X509Codec::ParseCertificate(original, plain), 0);
  ASSERT_EQ(plain.tbs.extensions.Count(), cert.tbs.extensions.Count());
  // Each extension value must equal the one parsed from the untouched file, index by index.
  for (int i = 0; i < plain.tbs.extensions.Count(); ++i) {
    EXPECT_TRUE(plain.tbs.extensions.Get(i)->extnValue.Equals(cert.tbs.extensions.Get(i)->extnValue));
  }
}

}  // namespace

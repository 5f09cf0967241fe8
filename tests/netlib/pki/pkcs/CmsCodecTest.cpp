// The CMS attribute, SignerInfo and SignedData codec against `openssl cms
// -sign` and `crl2pkcs7` output, and our writer's output read by openssl.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <string>
#include <vector>

#include "PkcsKit.h"
#include "TestSupport.h"
#include <tornell/pki/der/DerWriter.h>
#include <tornell/pki/pkcs/Pkcs7ContentInfo.h>
#include <tornell/pki/x509/X509Codec.h>

using namespace tornell;
using namespace tornell::pki;

namespace {

using pkikit::Text;
// The Set result is ignored; a failed copy shows up later as a parse failure.
ByteString Bytes(const std::string& s) {
  ByteString b;
  (void)b.Set(s.data(), static_cast<int>(s.size()));
  return b;
}

// The content of the [0] of a DER ContentInfo: the SignedData element.
ByteString SignedDataOf(const std::string& contentInfo) {
  // Splits the outer ContentInfo SEQUENCE and expects exactly two children, the content-type OID
  // and the [0]. Element 0 of the [0]'s body is the SignedData. On any failure it returns empty,
  // so the test fails at ParseSignedData instead of crashing.
  DerElement node;
  ByteString inner;
  if (node.body.output.Set(contentInfo.data(), static_cast<int>(contentInfo.size())) == 0 &&
      node.SplitChildren() == 0 && node.childCount == 2) {
    (void)node.Child(1)->body.ReadElement(0, inner);
  }
  return inner;
}

// Lines of `openssl cms -print` after the first line holding `label`.
std::string PrintedValue(const std::string& print, const std::string& label) {
  // Returns only the rest of the labelled line. With no newline after it, end is npos and substr
  // clamps the count to the end of the text.
  const size_t at = print.find(label);
  if (at == std::string::npos) return "";
  const size_t end = print.find('\n', at);
  return print.substr(at + label.size(), end - at - label.size());
}

// The bytes of the hex dump that follows `label` in `openssl cms -print`.
std::string PrintedDump(const std::string& print, const std::string& label) {
  const size_t at = print.find(label);
  if (at == std::string::npos) return "";
  std::string hex;
  // The dump starts on the line after the label.
  std::vector<std::string> lines = testsupport::Lines(print.substr(print.find('\n', at) + 1));
  for (const std::string& line : lines) {
    const size_t dash = line.find(" - ");
    // A dump line has " - " exactly four characters after its first non-space, after the offset as
    // in "0000 - ". The first line not shaped like that ends the dump.
    if (dash == std::string::npos || line.find_first_not_of(' ') + 4 != dash) break;
    // Only hex digits are kept, which drops the spaces and dashes. The 45-character cap keeps
    // letters of the ASCII column out.
    for (char c : line.substr(dash + 3, 45)) {  // 15 bytes, then the ASCII column
      if (std::isxdigit(static_cast<unsigned char>(c))) hex += c;
    }
  }
  return testsupport::Unhex(hex);
}

// "Dec 11 00:25:11 2026 GMT" as certificate time text.
std::string TimeText(const std::string& printed) {
  static const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  char month[4] = {};
  int day = 0, h = 0, m = 0, s = 0, year = 0;
  // Fewer than six fields yield "". An unknown month leaves mon at 0.
  if (std::sscanf(printed.c_str(), "%3s %d %d:%d:%d %d", month, &day, &h, &m, &s, &year) != 6) return "";
  int mon = 0;
  for (int i = 0; i < 12; ++i) {
    if (std::string(kMonths[i]) == month) mon = i + 1;
  }
  char out[32];
  // "Dec 11 00:25:11 2026 GMT" gives "20261211002511". This is the same 14-digit form the codec
  // gives a signingTime value, as the AttributeForms case 240131120000Z -> "20240131120000" shows.
  std::snprintf(out, sizeof out, "%04d%02d%02d%02d%02d%02d", year, mon, day, h, m, s);
  return out;
}

// A linear search by OID text over the signed attributes returns the first match, or nullptr.
const CmsAttribute* Attribute(SignerInfo& signer, const char* type) {
  for (int i = 0; i < signer.authenticatedAttributes.Count(); ++i) {
    if (signer.authenticatedAttributes.Get(i)->type.Equals(type)) return signer.authenticatedAttributes.Get(i);
  }
  return nullptr;
}

std::string Value(const CmsAttribute* a, int i = 0) {
  return a == nullptr ? "<none>" : std::string(a->values.Get(i), static_cast<size_t>(a->values.EntryLength(i)));
}

// Turns a decimal into minimal big-endian bytes; for example, "258" gives 0x01 0x02 and "0" gives
// the empty string. stoull throws on values past 64 bits.
std::string Serial(const std::string& decimal) {
  uint64_t v = std::stoull(decimal);
  std::string out;
  for (; v != 0; v >>= 8) out.insert(out.begin(), static_cast<char>(v & 0xFF));
  return out;
}

TEST(CmsCodec, SignedDataMatchesOpenssl) {
  REQUIRE_OR_SKIP(!pkcskit::Ensure().empty(), pkcskit::kMissing);
  SignedData data;
  ASSERT_EQ(X509Codec::ParseSignedData(SignedDataOf(pkcskit::Bytes("signed.der")), data), 0);
  bool ok = false;
  const std::string print = pkcskit::Run("openssl cms -cmsout -inform DER -in signed.der -print", ok);
  ASSERT_TRUE(ok);
  // Expected: version 1, SHA-256 as the digest OID, and id-data as the content type.
  EXPECT_EQ(data.version, 1);
  ASSERT_EQ(data.digestAlgorithms.Count(), 1);
  EXPECT_EQ(Text(data.digestAlgorithms.Get(0)->oid), "2.16.840.1.101.3.4.2.1");
  EXPECT_EQ(Text(data.contentType), "1.2.840.113549.1.7.1");
  const std::string content = pkcskit::Bytes("content.txt");
  EXPECT_EQ(Text(data.content), content);

  const std::vector<std::string> ders = pkcskit::PemBlocks("openssl pkcs7 -inform DER -in signed.der -print_certs");
  ASSERT_EQ(ders.size(), 3u);
  ASSERT_EQ(data.certificates.Count(), 3);
  // The certificates must come in the order openssl prints them.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(Text(data.certificates.Get(i)->certificate.encoded), ders[size_t(i)]) << i;

  ASSERT_EQ(data.signerInfos.Count(), 1);
  SignerInfo& signer = *data.signerInfos.Get(0);
  EXPECT_EQ(signer.version, 1);
  const std::string leafDer = pkikit::Bytes("rsa-leaf.der");
  X509Certificate leaf;
  ASSERT_EQ(X509Codec::ParseCertificate(leafDer.data(), static_cast<int>(leafDer.size()), leaf), 0);
  EXPECT_EQ(Text(signer.issuer), Text(leaf.tbs.issuer));
  // The search starts at "signerInfos:" so that a serialNumber printed earlier in the certificates
  // is not taken.
  EXPECT_EQ(Text(signer.serialNumber), Serial(PrintedValue(print.substr(print.find("signerInfos:")), "serialNumber: ")));
  EXPECT_EQ(Text(signer.digestAlgorithm.oid), "2.16.840.1.101.3.4.2.1");
  EXPECT_EQ(Text(signer.signatureAlgorithm.oid), "1.2.840.113549.1.1.1");
  // A 256-byte signature matches a 2048-bit RSA key.
  EXPECT_EQ(signer.signature.Length(), 256);
  ASSERT_EQ(signer.authenticatedAttributes.Count(), 3);
  EXPECT_EQ(Value(Attribute(signer, "1.2.840.113549.1.9.3")), "1.2.840.113549.1.7.1");
  // The signingTime is compared with the first UTCTIME line printed.
  EXPECT_EQ(Value(Attribute(signer, "1.2.840.113549.1.9.5")), TimeText(PrintedValue(print, "UTCTIME:")));
  const std::string digest = testsupport::RunCommand(
      "/usr/bin/python3 -c 'import hashlib,sys; print(hashlib.sha256(open(sys.argv[1],\"rb\").read()).hexdigest())' '" +
          pkcskit::Path("content.txt") + "'",
      ok);
  ASSERT_TRUE(ok);
  // hexdigest prints 64 hex characters and a newline; substr drops the newline before unhexing.
  EXPECT_EQ(Value(Attribute(signer, "1.2.840.113549.1.9.4")), testsupport::Unhex(digest.substr(0, 64)));
  EXPECT_EQ(signer.unauthenticatedAttributes.Count(), 0);
}

TEST(CmsCodec, SignerIdentifierAndNoAttributes) {
  REQUIRE_OR_SKIP(!pkcskit::Ensure().empty(), pkcskit::kMissing);
  SignedData keyid;
  ASSERT_EQ(X509Codec::ParseSignedData(SignedDataOf(pkcskit::Bytes("signed-keyid.der")), keyid), 0);
  ASSERT_EQ(keyid.signerInfos.Count(), 1);
  bool ok = false;
  const std::string print = pkcskit::Run("openssl cms -cmsout -inform DER -in signed-keyid.der -print", ok);
  const SignerInfo& byKey = *keyid.signerInfos.Get(0);
  // A signer identified by subjectKeyIdentifier has CMS version 3. Its issuer and serial must then
  // stay empty.
  EXPECT_EQ(byKey.version, 3);
  EXPECT_EQ(Text(byKey.subjectKeyIdentifier), PrintedDump(print, "d.subjectKeyIdentifier:"));
  EXPECT_EQ(byKey.subjectKeyIdentifier.Length(), 20);
  EXPECT_TRUE(byKey.issuer.IsEmpty());
  EXPECT_TRUE(byKey.serialNumber.IsEmpty());

  SignedData noattr;
  ASSERT_EQ(X509Codec::ParseSignedData(SignedDataOf(pkcskit::Bytes("signed-noattr.der")), noattr), 0);
  ASSERT_EQ(noattr.signerInfos.Count(), 1);
  const SignerInfo& plain = *noattr.signerInfos.Get(0);
  // This signer has no signed attributes, yet its RSA signature is still read.
  EXPECT_EQ(plain.authenticatedAttributes.Count(), 0);
  EXPECT_EQ(Text(plain.signatureAlgorithm.oid), "1.2.840.113549.1.1.1");
  EXPECT_EQ(plain.signature.Length(), 256);
}

// [1] revocation lists are skipped and the (empty) signer infos still read.
TEST(CmsCodec, RevocationListsAreSkipped) {
  REQUIRE_OR_SKIP(!pkcskit::Ensure().empty(), pkcskit::kMissing);
  SignedData data;
  // crl.p7b holds one certificate and a [1] revocation set that the parser steps over.
  ASSERT_EQ(X509Codec::ParseSignedData(SignedDataOf(pkcskit::Bytes("crl.p7b")), data), 0);
  ASSERT_EQ(data.certificates.Count(), 1);
  const std::vector<std::string> ders = pkcskit::PemBlocks("openssl pkcs7 -inform DER -in crl.p7b -print_certs");
  ASSERT_EQ(ders.size(), 1u);
  EXPECT_EQ(Text(data.certificates.Get(0)->certificate.encoded), ders[0]);
  EXPECT_EQ(data.signerInfos.Count(), 0);
  // The test expects x509Certificates to stay empty here too.
  EXPECT_EQ(data.x509Certificates.Count(), 0);
}

// Our writer's SignedData, wrapped in a ContentInfo, is read by openssl, whose
// signature check passes over the rewritten attributes, and reads back equal.
TEST(CmsCodec, WrittenSignedDataReadsBack) {
  REQUIRE_OR_SKIP(!pkcskit::Ensure().empty(), pkcskit::kMissing);
  SignedData data;
  ASSERT_EQ(X509Codec::ParseSignedData(SignedDataOf(pkcskit::Bytes("signed.der")), data), 0);
  // The written SignedData is wrapped as SEQUENCE { signedData OID, [0] { SignedData } }, the
  // shape SignedDataOf takes apart. The [0] must close before the SEQUENCE for the lengths to
  // nest.
  DerWriter w;
  ASSERT_EQ(X509Codec::WriteSignedData(data, w), 0);
  DerWriter info;
  ASSERT_EQ(info.OpenSequence(), 0);
  ASSERT_EQ(info.AppendOid("1.2.840.113549.1.7.2"), 0);
  ASSERT_EQ(info.Open(0xA0), 0);
  ASSERT_EQ(info.output.Append(w.output), 0);
  ASSERT_EQ(info.Close(), 0);
  ASSERT_EQ(info.CloseSequence(), 0);
  testsupport::TempFile file(Text(info.output));
  ASSERT_TRUE(file.Made());
  bool ok = false;
  // Errors go into print, so a failure shows openssl's message.
  const std::string print =
      testsupport::RunCommand("openssl cms -cmsout -inform DER -print -in '" + file.Path() + "' 2>&1", ok);
  EXPECT_TRUE(ok) << print;
  EXPECT_NE(print.find("messageDigest"), std::string::npos);
  // -noverify skips the chain check but not the signature. The output is the signed content,
  // compared with content.txt.
  const std::string verified = testsupport::RunCommand(
      "openssl cms -verify -noverify -inform DER -in '" + file.Path() + "' 2>/dev/null", ok);
  EXPECT_TRUE(ok);
  EXPECT_EQ(verified, pkcskit::Bytes("content.txt"));

  // A parse, write and parse round trip must write the same bytes again, so the writer is stable
  // on its own output.
  SignedData again;
  ASSERT_EQ(X509Codec::ParseSignedData(w.output, again), 0);
  DerWriter rewritten;
  ASSERT_EQ(X509Codec::WriteSignedData(again, rewritten), 0);
  EXPECT_EQ(Text(rewritten.output), Text(w.output));
  EXPECT_EQ(again.certificates.Count(), 3);
  ASSERT_EQ(again.signerInfos.Count(), 1);
  EXPECT_EQ(Text(again.signerInfos.Get(0)->serialNumber), Text(data.signerInfos.Get(0)->serialNumber));
  EXPECT_EQ(Text(again.signerInfos.Get(0)->issuer), Text(data.signerInfos.Get(0)->issuer));
  EXPECT_EQ(Text(again.content), Text(data.content));
}

TEST(CmsCodec, AttributeForms) {
  const struct {
    const char* hex;
    const char* type;
    std::string value;
  } cases[] = {
      // signingTime UTCTime 240131120000Z
      {"301c06092a864886f70d010905310f170d3234303133313132303030305a", "1.2.840.113549.1.9.5", "20240131120000"},
      // messageDigest: the bare bytes
      {"301506092a864886f70d01090431080406010203040506", "1.2.840.113549.1.9.4", std::string("\x01\x02\x03\x04\x05\x06")},
      // contentType: the OID text
      {"301806092a864886f70d010903310b06092a864886f70d010701", "1.2.840.113549.1.9.3", "1.2.840.113549.1.7.1"},
      // an unlisted type keeps the complete value element
      {"301006032a0304310906072a030405060708", "1.2.3.4", testsupport::Unhex("06072a030405060708")},
  };
  // Each attribute must parse to its type and a single value, and then write back byte for byte.
  // signingTime becomes 14-digit text, messageDigest the OCTET STRING's content, contentType the
  // dotted OID, and an unknown type the whole value element.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.hex);
    const std::string der = testsupport::Unhex(c.hex);
    CmsAttribute attribute;
    ASSERT_EQ(X509Codec::ParseCmsAttribute(Bytes(der), attribute), 0);
    EXPECT_EQ(Text(attribute.type), c.type);
    ASSERT_EQ(attribute.values.Count(), 1);
    EXPECT_EQ(Value(&attribute), c.value);
    DerWriter w;
    ASSERT_EQ(X509Codec::WriteCmsAttribute(attribute, w), 0);
    EXPECT_EQ(Text(w.output), der);
  }
  // Both parsers reject these inputs with the same code, 447.
  SignerInfo short4;
  EXPECT_EQ(X509Codec::ParseSignerInfo(Bytes(testsupport::Unhex("300a02010130000500040100")), short4), 447);
  SignedData short4Data;
  EXPECT_EQ(X509Codec::ParseSignedData(Bytes(testsupport::Unhex("3009020101310030003100")), short4Data), 447);
}

}  // namespace

/*
 * Builds Name DER as hex by hand and checks the codec's name handling against it: CanonicalName
 * equality, DecodeDistinguishedName to text, EncodeDistinguishedName and back, the split of name
 * text into pairs, the short-name and OID maps, and the codec's lookup tables. Name and Rdn
 * produce hex text, and FromHex turns it into bytes. Malformed inputs are checked against the
 * nonzero status each function returns.
 */
#include <gtest/gtest.h>

#include <string>

#include "X509TestText.h"
#include <tornell/pki/x509/NameMatch.h>
#include <tornell/pki/x509/X509Codec.h>

using tornell::ByteString;
using tornell::StringList;
using tornell::pki::DerWriter;
using tornell::pki::X509Codec;
using x509test::FromHex;
using x509test::HexOf;

namespace {

// SET { SEQUENCE { OID, value } } for each pair, as one Name.
std::string Name(const std::string& rdns) {
  // The content length goes in one byte, so the rdns hex must stand for fewer than 128 bytes. Two
  // hex digits make one byte, hence the halving.
  char header[24];
  std::snprintf(header, sizeof header, "30%02zx", rdns.size() / 2);
  return header + rdns;
}
// value must be a whole TLV in hex. Example: OID content 550403 and value 0c0141 give an inner
// part of 0603550403 plus 0c0141, which is 8 bytes. The ATV header is then 3008, and the SET,
// which also holds that two-byte header, gets 310a.
std::string Rdn(const std::string& oidContent, const std::string& value) {
  char atv[24], set[24], oid[24];
  std::snprintf(oid, sizeof oid, "06%02zx", oidContent.size() / 2);
  const std::string inner = oid + oidContent + value;
  std::snprintf(atv, sizeof atv, "30%02zx", inner.size() / 2);
  std::snprintf(set, sizeof set, "31%02zx", inner.size() / 2 + 2);
  return set + std::string(atv) + inner;
}

// Names compared as the chain walk compares issuer and subject.
bool SameName(const std::string& a, const std::string& b) {
  // Both sides must canonicalize with status 0; a failure is reported, but the two outputs are
  // still compared.
  ByteString ca, cb;
  EXPECT_EQ(tornell::pki::CanonicalName(tornell::pki::DerRunOf(FromHex(a)), ca), 0) << a;
  EXPECT_EQ(tornell::pki::CanonicalName(tornell::pki::DerRunOf(FromHex(b)), cb), 0) << b;
  return ca.Equals(cb);
}

TEST(X509Names, CanonicalNamesMatchAsTheyShould) {
  // CN values: PrintableString "Kit  Root ", UTF8String "kit root", [UNIVERSAL 11] "kit root",
  // IA5String "kit root", BMPString "Hi" and "hi".
  const std::string cn = "550403", printable = "130a4b69742020526f6f7420", utf8 = "0c086b697420726f6f74",
                    tag11 = "0b086b697420726f6f74", ia5 = "16086b697420726f6f74", o = Rdn("55040a", "0c0141");
  // Two attribute SEQUENCEs written out whole, which go together under one SET to make a
  // two-valued RDN.
  const std::string cnAa = "3009060355040313026161", stBb = "3009060355040813026262";
  const struct {
    std::string a, b;
    bool same;
  } cases[] = {
      {Name(o + Rdn(cn, printable)), Name(o + Rdn(cn, utf8)), true},
      {Name(o + Rdn(cn, utf8)), Name(o + Rdn(cn, tag11)), false},
      {Name(o + Rdn(cn, tag11)), Name(o + Rdn(cn, tag11)), true},
      {Name(o + Rdn(cn, utf8)), Name(o + Rdn(cn, ia5)), false},
      {Name(o + Rdn(cn, "1e0400480069")), Name(o + Rdn(cn, "1e0400680069")), false},
      {Name(o + Rdn(cn, utf8)), Name(Rdn(cn, utf8) + o), false},
      {Name(o), Name(o + o), false},
      {"3000", "3000", true},
      // The values of one relative name in either order.
      {"30183116" + cnAa + stBb, "30183116" + stBb + cnAa, true},
  };
  // The cases set out the rules. A PrintableString matches a UTF8String after case folding and
  // collapsing of spaces. Tag 11 and IA5String values do not match UTF8String ones, and BMPString
  // values differing in case do not match each other. RDN order and count matter, but the values
  // inside one RDN may come in either order.
  for (const auto& c : cases) EXPECT_EQ(SameName(c.a, c.b), c.same) << c.a << " " << c.b;
  ByteString out;
  // Each malformed input, the empty one included, must be refused with 446.
  for (const char* bad : {"", "3100", "3103310100", "30053103300100", "30073105300306012a"}) {
    EXPECT_EQ(tornell::pki::CanonicalName(tornell::pki::DerRunOf(FromHex(bad)), out), 446) << bad;
  }
}

TEST(X509Names, DecodeKeepsOrderShortNamesAndFirstValues) {
  const std::string c = Rdn("550406", "13025553"), o = Rdn("55040a", "0c0441636d65"),
                    cn = Rdn("550403", "1308536572766572203d"), uid = Rdn("0992268993f22c640119", "1603616263"),
                    bmp = Rdn("550403", "1e0400480069");
  const struct {
    std::string der;
    const char* text;
  } cases[] = {
      {Name(c + o + cn), "C=US,O=Acme,CN=Server ="},
      {Name(uid), "0.9.2342.19200300.100.1.25=abc"},
      {Name(bmp), "CN=Hi"},
      {"3000", ""},
      // Two values in one RDN: the first is kept.
      {"3018311630090603550403130261613009060355040b13026262", "CN=aa"},
  };
  for (const auto& t : cases) {
    // The output starts as "stale", so the empty-Name case shows that decoding replaces the text
    // rather than appending to it.
    ByteString text("stale");
    ASSERT_EQ(X509Codec::DecodeDistinguishedName(FromHex(t.der), text), 0) << t.der;
    EXPECT_STREQ(text.CStr(), t.text);
  }
  // An empty SET, or a SET holding an empty SEQUENCE, gives 447. A BMPString with an odd byte
  // count gives 434.
  ByteString text;
  EXPECT_EQ(X509Codec::DecodeDistinguishedName(FromHex(Name("3100")), text), 447);
  EXPECT_EQ(X509Codec::DecodeDistinguishedName(FromHex(Name("31023000")), text), 447);
  EXPECT_EQ(X509Codec::DecodeDistinguishedName(FromHex(Name(Rdn("550403", "1e03004800"))), text), 434);
}

TEST(X509Names, EncodeWritesOneValuePerRdnWithItsStringTag) {
  const struct {
    const char* text;
    const char* der;
  } cases[] = {
      {"C=US,O=Acme,CN=Server 1",
       "302f310b3009060355040613025553310d300b060355040a130441636d653111300f060355040313085365727665722031"},
      {"E=a@b,CN=\xc3\xa9", "30213112301006092a864886f70d0109011603614062310b300906035504031302c3a9"},
      {"0.9.2342.19200300.100.1.25=x", "30133111300f060a0992268993f22c640119130178"},
      {"", "3000"},
  };
  // Each case is decoded back and must give the text it came from, so encoding and decoding agree
  // on order, tags and the dotted form of an OID that has no short name.
  for (const auto& c : cases) {
    DerWriter w;
    ASSERT_EQ(X509Codec::EncodeDistinguishedName(c.text, w), 0) << c.text;
    EXPECT_EQ(HexOf(w.output), c.der) << c.text;
    ByteString back;
    ASSERT_EQ(X509Codec::DecodeDistinguishedName(w.output, back), 0);
    EXPECT_STREQ(back.CStr(), c.text);
  }
}

// Only the first '=' of a pair splits it, and the space after a comma is kept, so " O" stays as
// text and is not turned into an OID the way CN is. An empty pair, or one without '=', gives -1,
// and so does a pair list of odd length.
TEST(X509Names, TextToPairs) {
  StringList pairs;
  ASSERT_EQ(X509Codec::DnTextToPairs("CN=a=b, O=c", pairs), 0);
  ASSERT_EQ(pairs.Count(), 4);
  EXPECT_STREQ(pairs.Get(0), "2.5.4.3");
  EXPECT_STREQ(pairs.Get(1), "a=b");
  EXPECT_STREQ(pairs.Get(2), " O");
  EXPECT_STREQ(pairs.Get(3), "c");
  EXPECT_EQ(X509Codec::DnTextToPairs("CN=a,,O=b", pairs), -1);
  EXPECT_EQ(X509Codec::DnTextToPairs("CN", pairs), -1);
  StringList odd;
  ASSERT_EQ(odd.Add("2.5.4.3"), 0);
  ByteString text;
  EXPECT_EQ(X509Codec::DnPairsToText(odd, text), -1);
  const struct {
    const char* name;
    const char* oid;
  } shortNames[] = {{"C", "2.5.4.6"},   {"SERIALNUMBER", "2.5.4.5"}, {"PostalCode", "2.5.4.17"},
                    {"S", "2.5.4.8"},   {"L", "2.5.4.7"},            {"STREET", "2.5.4.9"},
                    {"O", "2.5.4.10"},  {"OU", "2.5.4.11"},          {"CN", "2.5.4.3"},
                    {"SN", "2.5.4.4"},  {"G", "2.5.4.42"},           {"I", "2.5.4.43"},
                    {"E", "1.2.840.113549.1.9.1"}, {"T", "2.5.4.12"}, {"cn", "cn"}};
  // Each short name must map to its OID and back. "cn" in lower case is not known and passes
  // through unchanged both ways.
  for (const auto& s : shortNames) {
    ByteString oid, name;
    ASSERT_EQ(X509Codec::ShortNameToAttributeOid(s.name, oid), 0);
    EXPECT_STREQ(oid.CStr(), s.oid);
    ASSERT_EQ(X509Codec::AttributeOidToShortName(oid, name), 0);
    EXPECT_STREQ(name.CStr(), s.name);
  }
}

TEST(X509Names, LookupTables) {
  // NameToOid ignores case, returns an unknown name as given and gives "" for null.
  // SignatureOidToHash and OidToName hand back an unknown OID unchanged.
  EXPECT_STREQ(X509Codec::NameToOid("SHA-256"), "2.16.840.1.101.3.4.2.1");
  EXPECT_STREQ(X509Codec::NameToOid("sha-256"), "2.16.840.1.101.3.4.2.1");
  EXPECT_STREQ(X509Codec::NameToOid("3DESCBC"), "1.3.14.3.2.7");
  EXPECT_STREQ(X509Codec::NameToOid("AesCbc256"), "2.16.840.1.101.3.4.1.42");
  EXPECT_STREQ(X509Codec::NameToOid("nosuch"), "nosuch");
  EXPECT_STREQ(X509Codec::NameToOid(""), "");
  EXPECT_STREQ(X509Codec::NameToOid(nullptr), "");
  EXPECT_STREQ(X509Codec::SignatureOidToHash("1.2.840.113549.1.1.5"), "SHA1");
  EXPECT_STREQ(X509Codec::SignatureOidToHash("1.2.840.10045.4.3.4"), "SHA512");
  EXPECT_STREQ(X509Codec::SignatureOidToHash("1.2.3"), "1.2.3");
  EXPECT_STREQ(X509Codec::OidToName("1.3.14.3.2.26"), "sha1");
  EXPECT_STREQ(X509Codec::OidToName("1.2.840.113549.1.1.11"), "RSA_SHA256RSA");
  EXPECT_STREQ(X509Codec::OidToName("1.3.14.3.2.29"), "OIWSEC_sha1RSASign");
  EXPECT_STREQ(X509Codec::OidToName("2.16.840.1.101.2.1.1.21"), "INFOSEC_mosaicUpdatedInteg");
  EXPECT_STREQ(X509Codec::OidToName("2.16.840.1.101.3.4.1.42"), "AES_256");
  EXPECT_STREQ(X509Codec::OidToName("1.2.840.113549.1.12"), "PKCS_12");
  EXPECT_STREQ(X509Codec::OidToName("9.9"), "9.9");
  EXPECT_STREQ(X509Codec::OidToName(""), "");
}

}  // namespace

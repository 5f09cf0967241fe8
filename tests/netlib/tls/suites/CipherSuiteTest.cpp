// The suite registry against openssl and gnutls, the client's offer list and
// the server's choice.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "SuiteTools.h"
#include "TestSupport.h"
#include <tornell/tls/suites/CipherSuite.h>
#include <tornell/tls/suites/CipherSuiteRegistry.h>

using namespace tornell;

namespace {

// Registry names spelled "ANON" where the IANA names say "anon".
const std::set<int> kUpperCaseAnon = {0x001A, 0x001B, 0x0034, 0x003A, 0x006C, 0x006D, 0xC017, 0xC018, 0xC019};

// Each char is cast to unsigned char before std::toupper, since passing a negative char value is
// undefined behaviour.
std::string Upper(std::string text) {
  for (char& c : text) c = char(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// Copies a CodeList into a vector through Count and Get, so that whole lists can be compared with
// EXPECT_EQ.
std::vector<int> Codes(const CodeList& list) {
  std::vector<int> codes;
  for (int i = 0; i < list.Count(); ++i) codes.push_back(list.Get(i));
  return codes;
}

// Codes come back in registry index order, which sets the iteration order of the tool comparisons.
std::vector<int> RegistryCodes() {
  std::vector<int> codes;
  for (int i = 0; i < CipherSuiteRegistry::Count(); ++i) codes.push_back(CipherSuiteRegistry::Get(i)->GetCode());
  return codes;
}

// Wraps BuildEnabledList. codes is overwritten whatever status is returned.
int Offer(const char* text, int maxVersion, int allowExport, int mask, std::vector<int>& codes) {
  CodeList out;
  const int status = CipherSuite::BuildEnabledList(text, maxVersion, allowExport, mask, out);
  codes = Codes(out);
  return status;
}

// Codes that must report IsExport, and kAnonymous those that must report IsAnonymous. Every other
// registry code must report 0 for each.
const std::set<int> kExport = {0x0011, 0x0014, 0x0008, 0x0019};
const std::set<int> kAnonymous = {0x006D, 0x003A, 0x006C, 0x0034, 0x001B, 0x001A, 0x0019,
                                  0x0018, 0x00A6, 0x00A7, 0xC017, 0xC018, 0xC019};

TEST(CipherSuiteRegistry, CodesOutsideItAreNotFound) {
  // This covers zero, -1 and codes wider than 16 bits. FindByCode and IsKnownCode must agree on
  // each.
  for (int code : {0, -1, 0x00FF, 0x1300, 0x1304, 0xC000, 0xC033, 0xFF2F, 0x1002F, 0x1C02F}) {
    SCOPED_TRACE(code);
    EXPECT_EQ(CipherSuite::FindByCode(code), nullptr);
    EXPECT_EQ(CipherSuite::IsKnownCode(code), 0);
  }
}

TEST(CipherSuiteRegistry, FollowsItsColumnRules) {
  // This is fatal, so the column checks below never run against a table of the wrong size.
  ASSERT_EQ(CipherSuiteRegistry::Count(), 77);
  std::set<int> seen;
  for (int i = 0; i < CipherSuiteRegistry::Count(); ++i) {
    const CipherSuite* s = CipherSuiteRegistry::Get(i);
    const std::string name = s->GetName();
    SCOPED_TRACE(name);
    // insert().second is false for a repeated code, so duplicates fail here.
    EXPECT_TRUE(seen.insert(s->GetCode()).second);
    EXPECT_EQ(CipherSuite::IsKnownCode(s->GetCode()), 1);
    EXPECT_EQ(CipherSuite::FindByCode(s->GetCode()), s);
    const bool tls13 = s->GetCode() >= 0x1301 && s->GetCode() <= 0x1303;
    const bool sha2 = s->GetMacHash() == 2 || s->GetMacHash() == 7;
    // The minimum version comes from these rules: codes 0x1301 to 0x1303 give 0x0304; MAC hash id
    // 2 or 7, or AEAD, gives 0x0303; anything else gives 0x0301.
    const int expectedVersion = tls13 ? 0x0304 : (sha2 || s->IsAead()) ? 0x0303 : 0x0301;
    EXPECT_EQ(s->GetMinVersion(), expectedVersion);
    // The size guard keeps compare from being called past a short name. At 0x0303 a name ending in
    // SHA384 selects PRF hash 2 and any other selects 1; at 0x0302 the PRF hash is 0.
    const bool sha384 = name.size() > 6 && name.compare(name.size() - 6, 6, "SHA384") == 0;
    EXPECT_EQ(s->GetPrfHash(0x0303), sha384 ? 2 : 1);
    EXPECT_EQ(s->GetPrfHash(0x0302), 0);
    // Order matters here, since "DES" is inside both "3DES" and "DES40" and must be tested last of
    // the three. For example, a 3DES name gives 192 bits, a key length of 24 bytes. Names matching
    // none of these fall back to 256.
    int bits = name.find("AES_128") != std::string::npos ? 128
               : name.find("AES_256") != std::string::npos ? 256
               : name.find("3DES") != std::string::npos    ? 192
               : name.find("DES40") != std::string::npos   ? 40
               : name.find("DES") != std::string::npos     ? 64
               : name.find("RC4") != std::string::npos     ? 128
                                                           : 256;
    EXPECT_EQ(s->GetKeyLength(), bits / 8);
    EXPECT_EQ(s->GetTagLength(), s->IsAead() ? 16 : 0);
    // find equal to 0 is a prefix test. TLS 1.3 codes take 12, ciphers named "AES..." take 16, and
    // all others take 8.
    const int iv = tls13 ? 12 : std::string(s->GetCipherName()).find("AES") == 0 ? 16 : 8;
    EXPECT_EQ(s->GetIvLength(), iv);
    EXPECT_EQ(s->UsesEcc(), CipherSuite::IsEccCode(s->GetCode()));
    EXPECT_EQ(s->IsAnonymous(), kAnonymous.count(s->GetCode()) ? 1 : 0);
    EXPECT_EQ(s->IsExport(), kExport.count(s->GetCode()) ? 1 : 0);
    // Export suites end with an 8-byte key whatever their key length; other suites keep their key
    // length.
    EXPECT_EQ(s->GetFinalKeyLength(), s->IsExport() ? 8 : s->GetKeyLength());
  }
}

TEST(CipherSuiteRegistry, AgreesWithOpenssl) {
  const auto openssl = suitetest::OpensslSuites();
  REQUIRE_OR_SKIP(!openssl.empty(), "openssl is not available");
  int compared = 0;
  for (int code : RegistryCodes()) {
    auto it = openssl.find(code);
    if (it == openssl.end()) continue;  // DES, RC4 and export suites are gone from OpenSSL 3
    const CipherSuite* s = CipherSuite::FindByCode(code);
    const suitetest::ToolSuite& o = it->second;
    SCOPED_TRACE(o.name);
    ++compared;
    // For these codes the registry name must equal the upper-cased openssl name and also differ
    // from it, which proves the case really changed.
    if (kUpperCaseAnon.count(code) != 0) {
      EXPECT_EQ(s->GetName(), Upper(o.name));
      EXPECT_NE(s->GetName(), o.name);
    } else {
      EXPECT_EQ(s->GetName(), o.name);
    }
    // openssl reports "None" in its authentication column exactly for the registry's anonymous
    // suites.
    EXPECT_EQ(s->IsAnonymous() != 0, o.au == "None");
    // The bit count is read from the digits after '(' in the encryption column; std::stoi stops at
    // ')'.
    const int bits = std::stoi(o.enc.substr(o.enc.find('(') + 1));
    EXPECT_EQ(s->GetKeyLength() * 8, bits);
    // AEAD suites have no separate MAC, and openssl's MAC column then reads "AEAD".
    const std::string mac = s->IsAead() ? "AEAD" : s->GetMacHashName();
    EXPECT_EQ(mac, o.mac);
    // Any version text other than TLSv1.3 or TLSv1.2 maps to 0x0301.
    const int version = o.version == "TLSv1.3" ? 0x0304 : o.version == "TLSv1.2" ? 0x0303 : 0x0301;
    EXPECT_EQ(s->GetMinVersion(), version);
  }
  EXPECT_GE(compared, 40);
}

TEST(CipherSuiteRegistry, VersionsAgreeWithGnutls) {
  const auto gnutls = suitetest::GnutlsSuites();
  REQUIRE_OR_SKIP(!gnutls.empty(), "gnutls-cli is not available");
  int compared = 0;
  for (int code : RegistryCodes()) {
    auto it = gnutls.find(code);
    if (it == gnutls.end()) continue;
    SCOPED_TRACE(it->second.name);
    const std::string& v = it->second.version;
    // gnutls writes the version without the "v" that openssl uses.
    const int version = v == "TLS1.3" ? 0x0304 : v == "TLS1.2" ? 0x0303 : 0x0301;
    EXPECT_EQ(CipherSuite::FindByCode(code)->GetMinVersion(), version);
    ++compared;
  }
  EXPECT_GE(compared, 40);
}

TEST(CipherSuite, LookupsAndNames) {
  // FindIdByName finds the lowercase spelling, while FindByName returns nullptr for the same text,
  // so only FindByName needs the exact case.
  EXPECT_EQ(CipherSuite::FindIdByName("tls_rsa_with_aes_128_cbc_sha"), 0x2F);
  EXPECT_EQ(CipherSuite::FindByName("tls_rsa_with_aes_128_cbc_sha"), nullptr);
  EXPECT_EQ(CipherSuite::FindIdByName("TLS_NOT_A_SUITE"), -1);
  // The four "anon" names never match upper-cased text.
  EXPECT_EQ(CipherSuite::FindByName("TLS_DH_ANON_WITH_RC4_128_MD5"), nullptr);
  EXPECT_NE(CipherSuite::FindByName("TLS_DH_anon_WITH_RC4_128_MD5"), nullptr);
  // GetDisplayName writes uppercase hex with no padding ("0x2F"), unlike the lowercase four-digit
  // form of cipherSuiteDisplayName.
  EXPECT_STREQ(CipherSuite::FindByCode(0x002F)->GetDisplayName(), "TLS_RSA_WITH_AES_128_CBC_SHA (0x2F)");
  EXPECT_STREQ(CipherSuite::FindByCode(0xC02B)->GetDisplayName(), "TLS_ECDHE_ECDSA_WITH_AES_128_GCM_SHA256 (0xC02B)");
  EXPECT_EQ(CipherSuite::FindByCode(0x0047), nullptr);
  EXPECT_EQ(CipherSuite::IsKnownCode(0x0047), 0);

  const CipherSuite* s = CipherSuite::FindByCode(0x0004);
  EXPECT_STREQ(s->GetMacHashName(), "MD5");
  EXPECT_EQ(s->GetMacLength(), 16);
  EXPECT_EQ(s->IsRc4(), 1);
  EXPECT_STREQ(s->GetKeyExchangeName(), "RSA");
  EXPECT_STREQ(CipherSuite::FindByCode(0xC02F)->GetKeyExchangeName(), "DH Ephemeral");
  EXPECT_STREQ(CipherSuite::FindByCode(0xC004)->GetKeyExchangeName(), "DH");
  EXPECT_STREQ(CipherSuite::FindByCode(0xC018)->GetKeyExchangeName(), "DH Anonymous");
  // A TLS 1.3 suite has an empty key exchange name.
  EXPECT_STREQ(CipherSuite::FindByCode(0x1301)->GetKeyExchangeName(), "");
  EXPECT_EQ(CipherSuite::FindByCode(0x1302)->GetMacLength(), 48);

  // IsEccCode is not simply the 0xC0xx range: 0xC001 and 0xC032 count, but 0xC01A does not.
  EXPECT_EQ(CipherSuite::IsEccCode(0xC001), 1);
  EXPECT_EQ(CipherSuite::IsEccCode(0xC01A), 0);
  EXPECT_EQ(CipherSuite::IsEccCode(0xC032), 1);
  CodeList codes;
  // 47 is 0x2F, a suite with no ECC, so the list reports 0 until 0xC030 is added.
  ASSERT_EQ(codes.Add(47), 0);
  EXPECT_EQ(CipherSuite::ListHasEcc(codes), 0);
  ASSERT_EQ(codes.Add(0xC030), 0);
  EXPECT_EQ(CipherSuite::ListHasEcc(codes), 1);

  // IsListedIn is a substring test. The 0x0035 name is contained in the SHA256 name, so it matches
  // a list that only names the longer suite.
  EXPECT_EQ(CipherSuite::FindByCode(0x0035)->IsListedIn("X;TLS_RSA_WITH_AES_256_CBC_SHA256"), 1);  // substring
  // The match is case-sensitive against the registry's own "ANON" spelling.
  EXPECT_EQ(CipherSuite::FindByCode(0x0018)->IsListedIn("TLS_DH_ANON_WITH_RC4_128_MD5"), 1);
  EXPECT_EQ(CipherSuite::FindByCode(0x0018)->IsListedIn("TLS_DH_anon_WITH_RC4_128_MD5"), 0);
}

TEST(CipherSuite, EmptyCopyAndReset) {
  CipherSuite empty;
  EXPECT_EQ(empty.IsEmpty(), 1);
  EXPECT_EQ(empty.GetCode(), 0);
  EXPECT_EQ(empty.GetMinVersion(), 0x0301);
  EXPECT_EQ(empty.Reset(), 0);
  // An unknown code still returns status 0, but nothing is copied and the suite stays empty.
  EXPECT_EQ(CipherSuite::CopyByCode(0x0047, empty), 0);
  EXPECT_EQ(empty.IsEmpty(), 1);

  CipherSuite suite;
  ASSERT_EQ(CipherSuite::CopyByCode(0x0035, suite), 0);
  EXPECT_STREQ(suite.GetName(), "TLS_RSA_WITH_AES_256_CBC_SHA");
  ASSERT_EQ(suite.SetMacSecret(ByteString("0123456789abcdefghij")), 0);
  ASSERT_EQ(suite.SetFixedIv(ByteString("iv")), 0);
  ByteString out;
  // Reset clears the MAC secret and the fixed IV but keeps the suite's code.
  ASSERT_EQ(suite.Reset(), 0);
  ASSERT_EQ(suite.GetMacSecret(out), 0);
  EXPECT_TRUE(out.IsEmpty());
  ASSERT_EQ(suite.GetFixedIv(out), 0);
  EXPECT_TRUE(out.IsEmpty());
  EXPECT_EQ(suite.GetCode(), 0x0035);
}

// The default offer: forward secrecy and AEAD first; no RC4, DES, 3DES,
// export, anonymous or static (EC)DH suite.
const std::vector<int> kDefaultOffer = {
    0x1301, 0x1302, 0x1303,                                          // TLS 1.3
    0xC02B, 0xC02C, 0xC02F, 0xC030,                                  // ECDHE, AES-GCM
    0x009E, 0x009F, 0x00A2, 0x00A3,                                  // DHE, AES-GCM
    0xC009, 0xC00A, 0xC013, 0xC014, 0xC023, 0xC024, 0xC027, 0xC028,  // ECDHE, AES-CBC
    0x006B, 0x006A, 0x0039, 0x0038, 0x0067, 0x0040, 0x0033, 0x0032,  // DHE, AES-CBC
    0x009C, 0x009D, 0x003D, 0x0035, 0x003C, 0x002F,                  // RSA key exchange
};

TEST(CipherSuite, OfferLists) {
  std::vector<int> codes;
  // "*" (or no text): the default offer, also when export is allowed.
  for (int allowExport : {0, 1}) {
    // Allowing export does not change what "*" offers.
    ASSERT_EQ(Offer("*", 0x0304, allowExport, 0xFFFF, codes), 0);
    EXPECT_EQ(codes, kDefaultOffer);
  }
  ASSERT_EQ(Offer(nullptr, 0x0304, 0, 0xFFFF, codes), 0);
  EXPECT_EQ(codes, kDefaultOffer);
  // Every default suite is AES-based or AEAD, and none is anonymous, export, static ECDH or static
  // DH.
  for (int code : codes) {
    const CipherSuite* suite = CipherSuite::FindByCode(code);
    const std::string cipher = suite->GetCipherName();
    EXPECT_TRUE(cipher == "AES" || suite->IsAead() != 0) << code;
    EXPECT_EQ(suite->IsAnonymous() + suite->IsExport() + suite->IsEcdh(), 0) << code;
    EXPECT_NE(suite->GetKeyExchange(), keyexchange::kDhDss) << code;
    EXPECT_NE(suite->GetKeyExchange(), keyexchange::kDhRsa) << code;
  }
  // A suite the default leaves out comes when named beside "*", after the rest.
  ASSERT_EQ(Offer("*;TLS_DH_ANON_WITH_AES_128_CBC_SHA;TLS_RSA_WITH_RC4_128_SHA", 0x0304, 0, 0xFFFF, codes), 0);
  std::vector<int> named = kDefaultOffer;
  named.push_back(0x0034);
  named.push_back(0x0005);
  EXPECT_EQ(codes, named);
  ASSERT_EQ(Offer("*", 0x0303, 0, 0xFFFF, codes), 0);
  // A maximum version of 0x0303 drops the three TLS 1.3 codes and keeps the rest in order.
  EXPECT_EQ(codes, std::vector<int>(kDefaultOffer.begin() + 3, kDefaultOffer.end()));
  ASSERT_EQ(Offer("*", 0x0302, 0, 0xFFFF, codes), 0);
  // At 0x0302 only suites whose minimum version is 0x0301 remain, still in default order.
  EXPECT_EQ(codes, (std::vector<int>{0xC009, 0xC00A, 0xC013, 0xC014, 0x0039, 0x0038, 0x0033, 0x0032, 0x0035,
                                     0x002F}));
  // With mask 0x3000 only the three TLS 1.3 codes pass.
  ASSERT_EQ(Offer("*", 0x0304, 0, 0x3000, codes), 0);
  EXPECT_EQ(codes, (std::vector<int>{0x1301, 0x1302, 0x1303}));

  const char* two = "TLS_RSA_WITH_AES_128_CBC_SHA; TLS_AES_128_GCM_SHA256";
  ASSERT_EQ(Offer(two, 0x0304, 0, 0xFFFF, codes), 0);
  // An explicit list keeps the text's order, even with a TLS 1.3 code placed last.
  EXPECT_EQ(codes, (std::vector<int>{0x002F, 0x1301}));
  ASSERT_EQ(Offer(two, 0x0303, 0, 0xFFFF, codes), 0);
  EXPECT_EQ(codes, (std::vector<int>{0x002F}));
  // The text's order, repeats kept, unknown names skipped, export removed.
  ASSERT_EQ(Offer("TLS_RSA_WITH_RC4_128_MD5;NOPE;;TLS_RSA_EXPORT_WITH_DES40_CBC_SHA;TLS_RSA_WITH_RC4_128_MD5",
                  0x0303, 0, 0xFFFF, codes), 0);
  EXPECT_EQ(codes, (std::vector<int>{0x0004, 0x0004}));
  ASSERT_EQ(Offer("TLS_DH_ANON_WITH_AES_128_CBC_SHA", 0x0303, 0, 0xFFFF, codes), 0);
  // An anonymous suite named explicitly is offered.
  EXPECT_EQ(codes, (std::vector<int>{0x0034}));
}

// Names are separated by ',' as by ';', in one list alike, blanks around
// them dropped; the names no suite has are told apart for the error.
TEST(CipherSuite, OfferListsTakeCommasAndSemicolons) {
  struct Row {
    const char* text;
    std::vector<int> codes;
    const char* unknown;
  };
  // Empty entries between separators are dropped. UnknownNames joins unknown names with ", " and
  // keeps a blank inside a name, as in "ALSO NOPE". When the text holds "*", no unknown name is
  // reported, even NOPE.
  const Row rows[] = {
      {"TLS_ECDHE_RSA_WITH_AES_128_GCM_SHA256,TLS_RSA_WITH_AES_128_CBC_SHA", {0xC02F, 0x002F}, ""},
      {" TLS_ECDHE_RSA_WITH_AES_128_GCM_SHA256 , TLS_RSA_WITH_AES_128_CBC_SHA ", {0xC02F, 0x002F}, ""},
      {"TLS_ECDHE_RSA_WITH_AES_128_GCM_SHA256;TLS_RSA_WITH_AES_128_CBC_SHA", {0xC02F, 0x002F}, ""},
      {"TLS_RSA_WITH_AES_128_CBC_SHA, TLS_AES_128_GCM_SHA256; TLS_RSA_WITH_AES_256_CBC_SHA,,",
       {0x002F, 0x1301, 0x0035}, ""},
      {"NOPE, TLS_RSA_WITH_AES_128_CBC_SHA;ALSO_NOPE", {0x002F}, "NOPE, ALSO_NOPE"},
      {"NOPE,ALSO NOPE", {}, "NOPE, ALSO NOPE"},
      {"*,NOPE", {}, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    std::vector<int> codes;
    ASSERT_EQ(Offer(row.text, 0x0304, 0, 0xFFFF, codes), 0);
    // Rows starting with '*' yield the default offer, so their codes are not compared.
    if (row.text[0] != '*') {
      EXPECT_EQ(codes, row.codes);
    }
    ByteString unknown;
    ASSERT_EQ(CipherSuite::UnknownNames(row.text, unknown), 0);
    EXPECT_STREQ(unknown.CStr(), row.unknown);
  }
}

TEST(CipherSuite, OfferListHoldsAtMost256Names) {
  std::string text;
  // 301 names are given. The cap of 256 drops the later entries, so the final TLS 1.3 name never
  // appears and the last code is still 0x002F.
  for (int i = 0; i < 300; ++i) text += "TLS_RSA_WITH_AES_128_CBC_SHA;";
  text += "TLS_AES_128_GCM_SHA256";
  std::vector<int> codes;
  ASSERT_EQ(Offer(text.c_str(), 0x0304, 0, 0xFFFF, codes), 0);
  ASSERT_EQ(codes.size(), 256u);
  EXPECT_EQ(codes.back(), 0x002F);
}

struct Choice {
  const char* what;
  std::vector<int> offered;
  const char* certificate;  // key algorithm, null for none
  // Set to -1 for certificates without an EC key.
  int certificateGroup;
  std::vector<int> peerGroups;
  const char* enabled;
  int anonymousFlag;
  int allowExport;
  int tls13;
  // Any negative value expects kNoAcceptableSuite and an empty out.
  int expected;  // chosen code, or -278 for none
};

TEST(CipherSuite, ServerChoice) {
  // The client's offer order decides among acceptable suites. In the first two cases, 0x1301 wins
  // when tls13 is 1; with tls13 at 0 it is skipped and 0xC02B, next in the offer, is taken.
  const Choice cases[] = {
      {"TLS 1.3 with an EC certificate", {0x1301, 0xC02B, 0xC02F}, "IdEcPublicKey", 23, {23}, "*", 0, 0, 1, 0x1301},
      {"TLS 1.2 with an EC certificate", {0x1301, 0xC02B, 0xC02F}, "IdEcPublicKey", 23, {23}, "*", 0, 0, 0, 0xC02B},
      {"EC certificate, no curve offered", {0x1301, 0xC02B, 0xC02F}, "IdEcPublicKey", 23, {29}, "*", 0, 0, 0, -278},
      {"static ECDH needs the certificate's group", {0xC02D, 0xC02B}, "IdEcPublicKey", 24, {23}, "*", 0, 0, 0, 0xC02B},
      {"static ECDH with the certificate's group", {0xC02D, 0xC02B}, "IdEcPublicKey", 24, {23, 24}, "*", 0, 0, 0,
       0xC02D},
      {"RSA certificate", {0xC02B, 0x0032, 0x0033}, "RSA", -1, {23}, "*", 0, 0, 0, 0x0033},
      // A suite is served only by a certificate whose key it uses.
      {"ECDHE_RSA needs an RSA key", {0xC02F, 0xC013, 0xC02B}, "IdEcPublicKey", 23, {23}, "*", 0, 0, 0, 0xC02B},
      {"EC certificate, only ECDHE_RSA offered", {0xC02F}, "IdEcPublicKey", 23, {23}, "*", 0, 0, 0, -278},
      {"static ECDH_RSA needs an EC key", {0xC031, 0xC00E, 0x002F}, "RSA", -1, {23}, "*", 0, 0, 0, 0x002F},
      {"static DH_RSA needs a DH key", {0x00A0, 0x009E}, "RSA", -1, {}, "*", 0, 0, 0, 0x009E},
      {"static ECDH_RSA with an EC key", {0xC031, 0x002F}, "IdEcPublicKey", 23, {23}, "*", 0, 0, 0, 0xC031},
      {"RSA_RSA certificate", {0xC02F}, "RSA_RSA", -1, {23}, "*", 0, 0, 0, 0xC02F},
      {"DSA certificate", {0x0033, 0x0032}, "X957_DSA", -1, {}, "*", 0, 0, 0, 0x0032},
      {"no certificate", {0xC02F, 0x002F}, nullptr, -1, {23}, "*", 0, 0, 0, -278},
      {"unknown codes skipped", {0x0047, 0xCCA8, 0x002F}, "RSA", -1, {}, "*", 0, 0, 0, 0x002F},
      {"export refused", {0x0008, 0x002F}, "RSA", -1, {}, "*", 0, 0, 0, 0x002F},
      {"export allowed", {0x0008, 0x002F}, "RSA", -1, {}, "*", 0, 1, 0, 0x0008},
      {"not enabled", {0x002F, 0x0035}, "RSA", -1, {}, "TLS_RSA_WITH_AES_256_CBC_SHA", 0, 0, 0, 0x0035},
      {"no enabled text", {0x002F}, "RSA", -1, {}, nullptr, 0, 0, 0, -278},
      // Anonymous suites: only when named, never through "*".
      {"anonymous through *", {0x0034, 0x002F}, nullptr, -1, {}, "*", 0, 0, 0, -278},
      {"anonymous through * with a certificate", {0x0034, 0x002F}, "RSA", -1, {}, "*", 0, 0, 0, 0x002F},
      {"anonymous named", {0x0034, 0x002F}, nullptr, -1, {}, "TLS_DH_ANON_WITH_AES_128_CBC_SHA", 0, 0, 0, 0x0034},
      {"anonymous named, clients authenticated", {0x0034}, "RSA", -1, {}, "TLS_DH_ANON_WITH_AES_128_CBC_SHA", 1, 0,
       0, -278},
      {"ECDH_anon named with an EC certificate", {0xC018}, "IdEcPublicKey", 23, {23},
       "TLS_ECDH_ANON_WITH_AES_128_CBC_SHA", 1, 0, 0, 0xC018},
  };
  for (const Choice& c : cases) {
    SCOPED_TRACE(c.what);
    CodeList offered, groups;
    // An ASSERT here ends the whole test, not just the current case.
    for (int code : c.offered) ASSERT_EQ(offered.Add(code), 0);
    for (int g : c.peerGroups) ASSERT_EQ(groups.Add(g), 0);
    CipherSuite out;
    // peerGroups is passed by pointer, and certificate may be null for the no-certificate cases.
    const int status = CipherSuite::ChooseServerSuiteFor(offered, c.certificate, c.certificateGroup, &groups,
                                                         c.enabled, c.anonymousFlag, c.allowExport, c.tls13, out);
    if (c.expected < 0) {
      EXPECT_EQ(status, CipherSuite::kNoAcceptableSuite);
      EXPECT_EQ(out.IsEmpty(), 1);
    } else {
      ASSERT_EQ(status, 0);
      EXPECT_EQ(out.GetCode(), c.expected);
    }
  }
}

}  // namespace

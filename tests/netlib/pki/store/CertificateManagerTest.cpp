// The certificate manager with kit certificates and key stores: names,
// serials and subject alternative names against openssl, the store types,
// the settings and the key texts.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "../kit/PkiKit.h"
#include "StoreSeam.h"
#include "TestSupport.h"
#include "TestText.h"
#include <tornell/pki/store/CertificateManager.h>

using namespace tornell;
using namespace tornell::pki;

namespace {

using pkikit::kKit;

class ErrorSink : public CertificateManagerEvents {
 public:
  int OnCodePage(int) override { return ++codePages; }
  int OnError(int code, const char* description) override {
    lastCode = code;
    lastText = description;
    return 0;
  }
  int OnStoreInfo(const char*& text) override {
    lastText = text;
    return 0;
  }
  int codePages = 0;
  int lastCode = 0;
  std::string lastText;
};

int Load(CertificateManager& m, const std::string& bytes) {
  return m.LoadCertificate(bytes.data(), static_cast<int>(bytes.size()));
}

std::string Encoded(CertificateManager& m) {
  char* data = nullptr;
  int length = 0;
  EXPECT_EQ(m.GetEncoded(&data, &length), 0);
  return data != nullptr ? std::string(data, static_cast<size_t>(length)) : std::string("<null>");
}

std::string Setting(CertificateManager& m, const char* text) {
  const char* answer = nullptr;
  EXPECT_EQ(m.ConfigText(text, answer), 0) << text;
  return answer != nullptr ? answer : "";
}

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

TEST(CertificateManager, LoadsKitCertificatesAsDerAndPem) {
  REQUIRE_OR_SKIP(!pkikit::Ensure().empty(), kKit);
  for (const char* name : {"rsa-leaf", "p256-int", "p384-root", "dsa-leaf", "ed25519-leaf", "printable"}) {
    const std::string n(name);
    bool ok = false;
    const std::string pem = pkikit::Run("openssl x509 -in " + n + ".crt", ok);
    ASSERT_TRUE(ok) << name;
    const std::string serial = pkikit::Run("openssl x509 -in " + n + ".crt -noout -serial", ok);
    CertificateManager fromDer, fromPem;
    ASSERT_EQ(Load(fromDer, pkikit::Bytes(n + ".der")), 0) << name;
    ASSERT_EQ(Load(fromPem, pem), 0) << name;
    EXPECT_STREQ(fromDer.GetSubject(), fromPem.GetSubject());
    EXPECT_STREQ(fromDer.GetIssuer(), fromPem.GetIssuer());
    EXPECT_STREQ(fromDer.GetKeyAlgorithm(), fromPem.GetKeyAlgorithm());
    const std::string text = Encoded(fromDer);
    EXPECT_EQ(text, Encoded(fromPem));
    EXPECT_EQ(text.rfind("-----BEGIN CERTIFICATE-----\n", 0), 0u) << name;
    EXPECT_EQ(text.find('\r'), std::string::npos);
    // The armour is openssl's own, line for line.
    EXPECT_EQ(text, pem) << name;
    EXPECT_EQ("serial=" + std::string(fromDer.GetSerialNumber()) + "\n", Lower(serial)) << name;
    EXPECT_STREQ(fromDer.GetSignatureAlgorithm(), "");
  }
  CertificateManager bad;
  EXPECT_NE(bad.LoadCertificate("\x30\x03\x02\x01\x01", 5), 0);
  EXPECT_EQ(bad.GetIssuer(), nullptr);
}

TEST(CertificateManager, SubjectAlternativeNamesMatchOpenssl) {
  REQUIRE_OR_SKIP(!pkikit::Ensure().empty(), kKit);
  for (const char* name : {"san", "rsa-leaf", "printable", "rsa-root"}) {
    const std::string n(name);
    CertificateManager m;
    ASSERT_EQ(Load(m, pkikit::Bytes(n + ".der")), 0);
    // openssl's own listing, with IPv6 addresses in their RFC 5952 form and
    // only the DNS and IP entries kept.
    bool ok = false;
    const std::string expected = testsupport::RunPython(
        "import ipaddress,subprocess,sys\n"
        "t=subprocess.run(['openssl','x509','-in',sys.argv[1],'-noout','-ext','subjectAltName'],"
        "capture_output=True,text=True).stdout.splitlines()\n"
        "out=[]\n"
        "for e in (t[1].strip().split(', ') if len(t)>1 else []):\n"
        "  if e.startswith('DNS:'): out.append(e)\n"
        "  elif e.startswith('IP Address:'): out.append('IP:'+str(ipaddress.ip_address(e[11:])))\n"
        "print(','.join(out))\n",
        ok, {pkikit::Path(n + ".crt")});
    ASSERT_TRUE(ok) << name;
    EXPECT_EQ(std::string(m.GetSubjectAltNames()) + "\n", expected) << name;
  }
  CertificateManager san;
  ASSERT_EQ(Load(san, pkikit::Bytes("san.der")), 0);
  EXPECT_STREQ(san.GetSubjectAltNames(), "DNS:localhost,IP:127.0.0.1,IP:::1,IP:2001:db8::8:800:200c:417a");
  // ',', '\\' and '"' in a value are escaped, so a splitter of
  // distinguished-name text gives the value back whole.
  CertificateManager odd;
  ASSERT_EQ(Load(odd, pkikit::Bytes("odd-san.der")), 0);
  EXPECT_STREQ(odd.GetSubjectAltNames(), "DNS:a\\,b\\\\c\\\"d,DNS:plain.example");
}

TEST(CertificateManager, EmptyLoadAndEncodedForms) {
  REQUIRE_OR_SKIP(!pkikit::Ensure().empty(), kKit);
  CertificateManager m;
  EXPECT_EQ(m.LoadCertificate(nullptr, 0), 0);
  EXPECT_EQ(m.LoadCertificate("x", 0), 0);
  EXPECT_EQ(m.GetIssuer(), nullptr);
  EXPECT_EQ(m.GetSubject(), nullptr);
  EXPECT_EQ(Encoded(m), "<null>");
  ASSERT_EQ(Load(m, pkikit::Bytes("rsa-leaf.der")), 0);
  const std::string pem = Encoded(m);
  EXPECT_EQ(Setting(m, "KeyFormat=1"), "");
  EXPECT_EQ(Setting(m, "KeyFormat"), "1");
  EXPECT_EQ(Encoded(m), "<X509Data><X509Certificate>" + pem + "</X509Certificate></X509Data>");
}

TEST(CertificateManager, Settings) {
  CertificateManager m;
  EXPECT_EQ(Setting(m, "CertValidityTime"), "31536000");
  Setting(m, "CertValidityTime=30");
  EXPECT_EQ(Setting(m, "certvaliditytime"), "2592000");
  // 25000 days is past 32 bits of seconds.
  Setting(m, "CertValidityTime=25000");
  EXPECT_EQ(Setting(m, "CertValidityTime"), "2160000000");
  EXPECT_EQ(m.GetCertValidityTime(), 2160000000LL);
  Setting(m, "CertValidityTime=999999999999999999");
  EXPECT_GT(m.GetCertValidityTime(), 0);
  EXPECT_EQ(Setting(m, "ExportFormat"), "PEM");
  Setting(m, "ExportFormat=PKCS8");
  EXPECT_EQ(Setting(m, "ExportFormat"), "PKCS8");
  Setting(m, "CertKeyLength=2048");
  EXPECT_EQ(Setting(m, "CertKeyLength"), "2048");
  Setting(m, "CertSignatureAlgorithm=sha256");
  EXPECT_EQ(Setting(m, "CertSignatureAlgorithm"), "sha256");
  Setting(m, "CertificateOutputFormat=DER");
  EXPECT_EQ(Setting(m, "CertificateOutputFormat"), "DER");
  EXPECT_EQ(Setting(m, "ExportedCert"), "");
  EXPECT_EQ(Setting(m, "SavedCert"), "");
  const char* answer = nullptr;
  EXPECT_EQ(m.ConfigText("ExportedCert=x", answer), -1);
  EXPECT_STREQ(m.GetLastErrorText(), "Unknown config setting.");
  EXPECT_EQ(m.ConfigText("NoSuchSetting=1", answer), -1);
  // Keys of the socket core still answer.
  EXPECT_EQ(Setting(m, "SSLSecurityFlags=16"), "");
  EXPECT_EQ(m.GetSslSecurityFlags(), 16);
}

TEST(CertificateManager, PemKeyStores) {
  REQUIRE_OR_SKIP(!pkikit::Ensure().empty(), kKit);
  struct Case {
    const char* file;
    const char* algorithm;
  } cases[] = {{"rsa-p8.pem", "RSA"}, {"rsa-trad.pem", "RSA"}, {"dsa-trad.pem", "DSA"},
               {"p256-sec1.pem", "IdEcPublicKey"}, {"p384-sec1.pem", "IdEcPublicKey"}};
  for (const Case& c : cases) {
    for (int type : {kStorePemKeyFile, kStorePemKeyBlob}) {
      StoreSeam m;
      m.PutStore(type, type == kStorePemKeyFile ? pkikit::Path(c.file) : pkikit::Bytes(c.file));
      ASSERT_EQ(m.LoadStore(), 0) << c.file << " " << m.GetLastErrorText();
      EXPECT_EQ(m.Store().GetKeyOnly(), 1);
      EXPECT_STREQ(m.GetKeyAlgorithm(), c.algorithm) << c.file;
      ASSERT_EQ(m.SelectCertificate("*"), 0);
      EXPECT_STREQ(m.GetSubject(), "*");
      EXPECT_NE(std::string(m.GetPrivateKeyPem()).find("PRIVATE KEY-----"), std::string::npos) << c.file;
      EXPECT_NE(std::string(m.GetPublicKeyPem()).find("PUBLIC KEY-----"), std::string::npos)
          << c.file << " " << m.GetLastErrorText();
    }
  }
  // The RSA key exported as PKCS#8 is openssl's own PKCS#8 text of it.
  StoreSeam m;
  m.PutStore(kStorePemKeyBlob, pkikit::Bytes("rsa-trad.pem"));
  ASSERT_EQ(m.LoadStore(), 0);
  RsaKey key;
  ASSERT_EQ(m.GetRsaKey(key, 0), 0);
  EXPECT_GT(key.d.Length(), 0);
  DsaKey dsa;
  EXPECT_EQ(m.GetDsaKey(dsa, 0), kKeyOtherType);
  Setting(m, "ExportFormat= pkcs8 ");
  ASSERT_EQ(m.ExportKey("", nullptr), 0) << m.GetLastErrorText();
  std::string exported = m.GetExportedCert(), expected = pkikit::Bytes("rsa-p8.pem");
  for (std::string* s : {&exported, &expected}) {
    std::string plain;
    for (char ch : *s) {
      if (ch != '\r' && ch != '\n') plain += ch;
    }
    *s = plain;
  }
  EXPECT_EQ(exported, expected);
  Setting(m, "ExportFormat=XYZ");
  const std::string out = (std::filesystem::temp_directory_path() / "tornell_certmgr_export.pem").string();
  EXPECT_EQ(m.ExportKey(out.c_str(), nullptr), 0);
  EXPECT_STREQ(m.GetLastErrorText(), "ExportFormat \"XYZ\" not supported.");
}

TEST(CertificateManager, StoreTypeEdges) {
  REQUIRE_OR_SKIP(!pkikit::Ensure().empty(), kKit);
  StoreSeam m;
  m.PutStore(5, "anything");
  EXPECT_EQ(m.LoadStore(), 446);
  m.PutStore(kStorePemKeyBlob, "-----BEGIN PUBLIC KEY-----\nAAAA\n-----END PUBLIC KEY-----\n");
  EXPECT_EQ(m.LoadStore(), 0);
  EXPECT_EQ(m.Store().GetKeyOnly(), 0);
  EXPECT_EQ(m.Store().entries.Count(), 0);
  for (int type : {kStorePfxFile, kStorePemKeyFile, kStorePuttyKeyFile, kStoreJwkFile}) {
    StoreSeam missing;
    missing.PutStore(type, pkikit::Path("no-such-file.pem"));
    EXPECT_EQ(missing.LoadStore(), 280) << type;
    EXPECT_STREQ(missing.GetLastErrorText(), "Cannot open store file.");
  }
  StoreSeam broken;
  broken.PutStore(kStorePemKeyBlob, "-----BEGIN RSA PRIVATE KEY-----\nAAAA\n-----END RSA PRIVATE KEY-----\n");
  EXPECT_NE(broken.LoadStore(), 0);
  EXPECT_EQ(broken.Store().GetKeyOnly(), 0);
  // Without a store the subject route ends in the socket core.
  CertificateManager plain;
  EXPECT_EQ(plain.SelectCertificate(""), 0);
  EXPECT_EQ(plain.SelectCertificate(nullptr), 0);
  EXPECT_EQ(plain.SetStore("MY", 2), 306);
  EXPECT_EQ(plain.SetStoreType(2), 0);
  EXPECT_EQ(plain.SetStorePassword("secret"), 0);
  // A store kind the manager reads itself reports why it did not load; the
  // platform's own stores are not there.
  EXPECT_EQ(plain.SelectCertificate("CN=x"), 280);
  EXPECT_EQ(plain.SetStoreType(0), 0);
  EXPECT_EQ(plain.SelectCertificate("CN=x"), 306);
  CertificateManager none;
  EXPECT_EQ(none.ExportKey("", nullptr), 282);
  EXPECT_STREQ(none.GetLastErrorText(), "No private certificate found.");
}

TEST(CertificateManager, KeyValueXmlAndTextHelpers) {
  RsaKey key;
  ASSERT_EQ(key.n.Set("\x01\x02\x03", 3), 0);
  ASSERT_EQ(key.e.Set("\x01\x00\x01", 3), 0);
  ASSERT_EQ(key.p.Set("\x05", 1), 0);
  ByteString out;
  ASSERT_EQ(CertificateManager::WriteRsaKeyValue(key, 0, out), 0);
  EXPECT_STREQ(out.CStr(), "<RSAKeyValue><Modulus>AQID</Modulus><Exponent>AQAB</Exponent></RSAKeyValue>");
  out.Clear();
  ASSERT_EQ(CertificateManager::WriteRsaKeyValue(key, 1, out), 0);
  EXPECT_STREQ(out.CStr(), "<RSAKeyValue><Modulus>AQID</Modulus><Exponent>AQAB</Exponent><P>BQ==</P></RSAKeyValue>");
  DsaKey dsa;
  ASSERT_EQ(dsa.p.Set("\xff", 1), 0);
  ASSERT_EQ(dsa.x.Set("\x07", 1), 0);
  out.Clear();
  ASSERT_EQ(CertificateManager::WriteDsaKeyValue(dsa, 0, out), 0);
  EXPECT_STREQ(out.CStr(), "<DSAKeyValue><P>/w==</P></DSAKeyValue>");

  char date[21];
  ASSERT_EQ(CertificateManager::FormatDateText("Jun 30 21:49:08 1993 GMT", 24, date), 0);
  EXPECT_STREQ(date, "30-Jun-1993 21:49:08");
  EXPECT_EQ(CertificateManager::FormatDateText("Jun 30 21:49:08 1993", 20, date), 1);

  char* split = nullptr;
  int length = 0;
  ASSERT_EQ(CertificateManager::SplitNameValueText("a=1,b=2", &split, &length), 0);
  EXPECT_EQ(length, 8);
  EXPECT_EQ(std::string(split, 7), std::string("a\0" "1\0" "b\0" "2", 7));
  std::free(split);
  EXPECT_EQ(CertificateManager::SplitNameValueText("a=1=2", &split, &length), 1);
  EXPECT_EQ(CertificateManager::SplitNameValueText("a,b", &split, &length), 1);
}

TEST(CertificateManager, OperationsAndEvents) {
  CertificateManager m;
  EXPECT_EQ(m.RunOperation(1), 306);
  EXPECT_STREQ(m.GetLastErrorText(), "This feature is not available on this platform.");
  EXPECT_EQ(m.RunOperation(2), 306);
  EXPECT_STREQ(m.GetLastErrorText(), "");
  EXPECT_EQ(m.RunOperation(9), 0);
  EXPECT_EQ(m.FireError(200, const_cast<char*>("Out of memory")), 0);  // no sink
  ErrorSink sink;
  m.SetEventSink(&sink);
  EXPECT_EQ(m.FireError(200, const_cast<char*>("Out of memory")), 0);
  EXPECT_EQ(sink.lastCode, 200);
  EXPECT_EQ(sink.lastText, "Out of memory");
  EXPECT_EQ(m.FireError(5, nullptr), 0);
  EXPECT_EQ(sink.lastText, "");
  EXPECT_EQ(m.FireStoreInfo(nullptr), 0);
  EXPECT_EQ(sink.lastText, "");
  EXPECT_EQ(sink.codePages, 3);
  long wait = 5;
  EXPECT_EQ(m.ExternalWait(wait), 0);
  EXPECT_EQ(m.Reset(), 1);
}

}  // namespace

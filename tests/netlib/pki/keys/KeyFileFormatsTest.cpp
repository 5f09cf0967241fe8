// Key-file readers and blob writers against keys and files made by openssl
// and python3 `cryptography`/`bcrypt`.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "../kit/PkiKit.h"
#include "TestText.h"
#include <tornell/pki/keys/KeyFileFormats.h>

using tornell::ByteString;
using tornell::SecretBytes;
using tornell::pki::KeyFileFormats;
using tornell::pki::kKeyBadPadding;
using tornell::pki::kKeyFormatNotFound;
using tornell::pki::kKeyUnknownName;
using tornell::pki::TextArmor;

namespace {

using pkikit::kKit;
using pkikit::kPassword;
using pkikit::Secret;
using pkikit::Text;

int DecodePem(TextArmor& out, const char* label, const std::string& text, const char* password = "",
              int requireLabel = 1) {
  return KeyFileFormats::DecodePem(out, label, text.data(), static_cast<int>(text.size()), Secret(password),
                                   requireLabel);
}

int DecodePkcs8(TextArmor& out, const std::string& text, const char* password, int& isDsa, int& isEc) {
  return KeyFileFormats::DecodePkcs8(out, text.data(), static_cast<int>(text.size()), Secret(password), isDsa, isEc);
}

// The plaintext is the DER followed by its block padding.
void ExpectPadded(const TextArmor& out, const std::string& der, int block, const char* what) {
  const std::string got = Text(out);
  ASSERT_GT(got.size(), der.size()) << what;
  EXPECT_EQ(got.substr(0, der.size()), der) << what;
  const size_t pad = got.size() - der.size();
  EXPECT_TRUE(pad >= 1 && pad <= static_cast<size_t>(block)) << what;
  EXPECT_EQ(got.substr(der.size()), std::string(pad, static_cast<char>(pad))) << what;
}

TEST(KeyFileFormats, TraditionalPem) {
  REQUIRE_OR_SKIP(!pkikit::Ensure().empty(), kKit);
  const std::string rsa = pkikit::Bytes("rsa-trad.bin"), dsa = pkikit::Bytes("dsa-trad.bin");
  TextArmor out;
  ASSERT_EQ(DecodePem(out, "RSA PRIVATE KEY", pkikit::Bytes("rsa-trad.pem")), 0);
  EXPECT_EQ(Text(out), rsa);
  ASSERT_EQ(DecodePem(out, "RSA PRIVATE KEY", rsa), 0);  // binary input comes back as is
  EXPECT_EQ(Text(out), rsa);
  ASSERT_EQ(DecodePem(out, "DSA PRIVATE KEY", pkikit::Bytes("dsa-trad.pem")), 0);
  EXPECT_EQ(Text(out), dsa);
  const struct {
    const char* file;
    const char* label;
    const std::string& der;
    int block;
  } encrypted[] = {{"rsa-des3.pem", "RSA PRIVATE KEY", rsa, 8},
                   {"rsa-aes128.pem", "RSA PRIVATE KEY", rsa, 16},
                   {"dsa-des3.pem", "DSA PRIVATE KEY", dsa, 8}};
  for (const auto& c : encrypted) {
    ASSERT_EQ(DecodePem(out, c.label, pkikit::Bytes(c.file), kPassword), 0) << c.file;
    ExpectPadded(out, c.der, c.block, c.file);
  }
  // A cipher outside the four names is no key.
  EXPECT_EQ(DecodePem(out, "RSA PRIVATE KEY", pkikit::Bytes("rsa-aes256.pem"), kPassword), kKeyFormatNotFound);
}

TEST(KeyFileFormats, WrongPasswordsNeverGiveTheKey) {
  REQUIRE_OR_SKIP(!pkikit::Ensure().empty(), kKit);
  const std::string rsa = pkikit::Bytes("rsa-trad.bin"), dsa = pkikit::Bytes("dsa-trad.bin");
  for (const char* file : {"rsa-des3.pem", "rsa-aes128.pem", "dsa-des3.pem", "rsa-p8des3.pem"}) {
    const std::string text = pkikit::Bytes(file);
    int rejected = 0;
    for (int i = 0; i < 20; ++i) {
      const std::string password = "wrong " + std::to_string(i);
      TextArmor out;
      int isDsa = 0, isEc = 0;
      const int status = std::string(file).find("p8") != std::string::npos
                             ? DecodePkcs8(out, text, password.c_str(), isDsa, isEc)
                             : DecodePem(out, file[0] == 'r' ? "RSA PRIVATE KEY" : "DSA PRIVATE KEY", text,
                                         password.c_str());
      if (status != 0) {
        EXPECT_TRUE(status == kKeyBadPadding || status == kKeyFormatNotFound) << file << " " << status;
        ++rejected;
      }
      const std::string& der = file[0] == 'r' ? rsa : dsa;
      EXPECT_NE(Text(out).substr(0, der.size()), der) << file;
    }
    // Padding passes by chance about once in 256 tries.
    EXPECT_GE(rejected, 17) << file;
  }
}

TEST(KeyFileFormats, Pkcs8) {
  REQUIRE_OR_SKIP(!pkikit::Ensure().empty(), kKit);
  const struct {
    const char* file;
    const char* password;
    const char* expected;
    int isDsa, isEc;
  } cases[] = {{"rsa-p8.pem", "", "rsa-trad.bin", 0, 0},
               {"dsa-p8.pem", "", "dsa.p8", 1, 0},
               {"p256-p8.pem", "", "p256.p8", 0, 1},
               {"ed25519-p8.pem", "", "ed25519.p8", 0, 1},
               {"rsa-p8des3.pem", kPassword, "rsa-trad.bin", 0, 0},
               {"p256-p8des3.pem", kPassword, "p256.p8", 0, 1}};
  for (const auto& c : cases) {
    TextArmor out;
    int isDsa = -1, isEc = -1;
    ASSERT_EQ(DecodePkcs8(out, pkikit::Bytes(c.file), c.password, isDsa, isEc), 0) << c.file;
    // Decrypted PrivateKeyInfo keeps its block padding; RSA's inner key does not.
    if (*c.password != '\0' && isEc == 1) {
      ExpectPadded(out, pkikit::Bytes(c.expected), 8, c.file);
    } else {
      EXPECT_EQ(Text(out), pkikit::Bytes(c.expected)) << c.file;
    }
    EXPECT_EQ(isDsa, c.isDsa) << c.file;
    EXPECT_EQ(isEc, c.isEc) << c.file;
  }
  // SHA-256 as PRF, AES in PBES2, PBES1: not taken.
  for (const char* file : {"rsa-p8sha256.pem", "rsa-p8aes.pem", "rsa-p8v1.pem", "rsa-trad.pem"}) {
    TextArmor out;
    int isDsa = 0, isEc = 0;
    EXPECT_EQ(DecodePkcs8(out, pkikit::Bytes(file), kPassword, isDsa, isEc), kKeyFormatNotFound) << file;
  }
}

// EncryptedPrivateKeyInfo (PBES2, PBKDF2 with HMAC-SHA1, DES-EDE3-CBC) with a
// salt of the length given, written by python3 `cryptography`.
const char* const kEncryptPkcs8 = R"PY(
import sys, base64, os
from cryptography.hazmat.primitives import hashes, padding
from cryptography.hazmat.primitives.kdf.pbkdf2 import PBKDF2HMAC
from cryptography.hazmat.primitives.ciphers import Cipher, modes
try:
    from cryptography.hazmat.decrepit.ciphers.algorithms import TripleDES
except ImportError:
    from cryptography.hazmat.primitives.ciphers.algorithms import TripleDES
def tlv(tag, body):
    n = len(body)
    if n < 128: head = bytes([n])
    else:
        b = n.to_bytes((n.bit_length() + 7) // 8, 'big'); head = bytes([0x80 | len(b)]) + b
    return bytes([tag]) + head + body
def oid(text):
    arcs = [int(a) for a in text.split('.')]
    out = bytes([arcs[0] * 40 + arcs[1]])
    for a in arcs[2:]:
        enc = [a & 0x7f]; a >>= 7
        while a: enc.insert(0, 0x80 | (a & 0x7f)); a >>= 7
        out += bytes(enc)
    return tlv(6, out)
def integer(v): return tlv(2, v.to_bytes((v.bit_length() + 8) // 8, 'big'))
key, salt_len, password = open(sys.argv[1], 'rb').read(), int(sys.argv[2]), sys.argv[3].encode()
salt, iv, iterations = os.urandom(salt_len), os.urandom(8), 2048
k = PBKDF2HMAC(algorithm=hashes.SHA1(), length=24, salt=salt, iterations=iterations).derive(password)
p = padding.PKCS7(64).padder(); data = p.update(key) + p.finalize()
e = Cipher(TripleDES(k), modes.CBC(iv)).encryptor(); ct = e.update(data) + e.finalize()
kdf = tlv(0x30, oid('1.2.840.113549.1.5.12') + tlv(0x30, tlv(4, salt) + integer(iterations)))
enc = tlv(0x30, oid('1.2.840.113549.3.7') + tlv(4, iv))
alg = tlv(0x30, oid('1.2.840.113549.1.5.13') + tlv(0x30, kdf + enc))
der = tlv(0x30, alg + tlv(4, ct))
b = base64.b64encode(der).decode()
print('-----BEGIN ENCRYPTED PRIVATE KEY-----')
for i in range(0, len(b), 64): print(b[i:i + 64])
print('-----END ENCRYPTED PRIVATE KEY-----')
)PY";

TEST(KeyFileFormats, Pkcs8LongSalts) {
  REQUIRE_OR_SKIP(!pkikit::Ensure().empty(), kKit);
  REQUIRE_OR_SKIP(testsupport::HavePythonModule("cryptography"), "python3 cryptography missing");
  for (const char* saltLength : {"8", "16", "20"}) {
    bool ok = false;
    const std::string pem = testsupport::RunPython(kEncryptPkcs8, ok, {pkikit::Path("rsa.p8"), saltLength, kPassword});
    ASSERT_TRUE(ok) << saltLength;
    // openssl is the judge of the file.
    const std::string judged = testsupport::RunCommand(
        "(openssl pkcs8 -passin 'pass:kit secret' -outform DER 2>/dev/null | od -An -tx1 | tr -d ' \\n')", pem, ok);
    ASSERT_TRUE(ok) << saltLength;
    EXPECT_EQ(judged, testsupport::Hex(pkikit::Bytes("rsa-trad.bin")));
    TextArmor out;
    int isDsa = 0, isEc = 0;
    ASSERT_EQ(DecodePkcs8(out, pem, kPassword, isDsa, isEc), 0) << saltLength;
    EXPECT_EQ(Text(out), pkikit::Bytes("rsa-trad.bin")) << saltLength;
  }
}

TEST(KeyFileFormats, PemEdges) {
  const std::string der = "0\x03\x02\x01\x05";
  const std::string b64 = "MAMCAQU=";
  TextArmor out;
  EXPECT_EQ(DecodePem(out, "RSA PRIVATE KEY", "-----BEGIN RSA PRIVATE KEY-----\n" + b64 + "\n-----END DSA PRIVATE KEY-----\n"),
            kKeyFormatNotFound);
  EXPECT_EQ(DecodePem(out, "RSA PRIVATE KEY", "-----BEGIN RSA PRIVATE KEY-----\n" + b64 + "\n"), kKeyFormatNotFound);
  EXPECT_EQ(DecodePem(out, "RSA PRIVATE KEY", b64), kKeyFormatNotFound);
  EXPECT_EQ(DecodePem(out, "RSA PRIVATE KEY", "-----BEGIN X-----\n" + b64 + "\n-----END X-----\n", "", 0),
            kKeyFormatNotFound);
  ASSERT_EQ(DecodePem(out, "RSA PRIVATE KEY", "Comment: a\n\n" + b64, "", 0), 0);  // bare Base64 with headers
  EXPECT_EQ(Text(out), der);
  ASSERT_EQ(DecodePem(out, "RSA PRIVATE KEY", "-----BEGIN RSA PRIVATE KEY-----\r\n" + b64 + "\r\n-----END RSA PRIVATE KEY-----\r\n"), 0);
  EXPECT_EQ(Text(out), der);
  // A header continued with '\' is read whole: here its DEK-Info names a cipher that is not known.
  EXPECT_EQ(DecodePem(out, "K", "-----BEGIN K-----\nProc-Type: 4,ENCRYPTED\nDEK-Info: AES-256-\\\nCBC,00112233445566778899AABBCCDDEEFF\n\n" + b64 + "\n-----END K-----\n"),
            kKeyFormatNotFound);
  ASSERT_EQ(DecodePem(out, "K", "-----BEGIN K-----\nX-Note: a\\\n: b\n\n" + b64 + "\n-----END K-----\n"), 0);
  EXPECT_EQ(Text(out), der);

  TextArmor body;
  ASSERT_EQ(KeyFileFormats::ExtractArmorBody(body, "K", "-----BEGIN K-----\nQUJD\n-----END K-----", 34), 0);
  EXPECT_EQ(Text(body), "\nQUJD\n");
  EXPECT_EQ(KeyFileFormats::ExtractArmorBody(body, "K", "QUJD", 4), kKeyFormatNotFound);
  EXPECT_EQ(KeyFileFormats::DecryptPemBody("RC4", body, Secret("x"), nullptr, 0, 0, nullptr, 0, nullptr),
            kKeyUnknownName);
}

TEST(KeyFileFormats, BlockPadding) {
  const struct {
    const char* hex;
    int block, status;
  } cases[] = {{"0000000000000001", 8, 0},         {"0808080808080808", 8, 0},  {"0000000000000000", 8, kKeyBadPadding},
               {"0909090909090909", 8, kKeyBadPadding}, {"0000000000000202", 8, 0}, {"0000000000000302", 8, kKeyBadPadding},
               {"00000000000001", 8, kKeyBadPadding}, {"", 8, kKeyBadPadding}};
  for (const auto& c : cases) {
    const auto bytes = testsupport::UnhexBytes(c.hex);
    EXPECT_EQ(tornell::pki::CheckBlockPadding(bytes.data(), static_cast<int>(bytes.size()), c.block), c.status) << c.hex;
  }
}

TEST(KeyFileFormats, BcryptPbkdf) {
  SecretBytes key, iv;
  ASSERT_EQ(KeyFileFormats::BcryptPbkdf(Secret("pw"), "none", nullptr, 0, 16, key, iv), 0);
  EXPECT_EQ(key.Length() + iv.Length(), 0);
  REQUIRE_OR_SKIP(testsupport::HavePythonModule("bcrypt"), "python3 bcrypt missing");
  const std::string salt = "0123456789abcdef";
  for (int rounds : {1, 16}) {
    bool ok = false;
    const std::string expected = testsupport::RunPython(
        "import bcrypt, sys\nprint(bcrypt.kdf(b'kit secret', sys.argv[1].encode(), 48, int(sys.argv[2]), True).hex())", ok,
        {salt, std::to_string(rounds)});
    ASSERT_TRUE(ok);
    ASSERT_EQ(KeyFileFormats::BcryptPbkdf(Secret(kPassword), "BCrypt", reinterpret_cast<const unsigned char*>(salt.data()),
                                          static_cast<int>(salt.size()), rounds, key, iv),
              0);
    EXPECT_EQ(testsupport::Hex(Text(key)) + testsupport::Hex(Text(iv)) + "\n", expected) << rounds;
  }
}

ByteString HexBytes(const std::string& hex) {
  ByteString b;
  const std::string raw = testsupport::Unhex(hex);
  EXPECT_EQ(b.Set(raw.data(), static_cast<int>(raw.size())), 0);
  return b;
}

// The RSA fields of a key as openssl prints them, hex, in blob order.
std::vector<std::string> RsaFields(const std::string& file) {
  bool ok = false;
  const std::string text = pkikit::Run("openssl rsa -in " + file + " -text -noout", ok);
  std::map<std::string, std::string> fields = pkikit::TextFields(text);
  std::vector<std::string> out;
  for (const char* n : {"modulus", "publicExponent", "prime1", "prime2", "exponent1", "exponent2", "coefficient",
                        "privateExponent"}) {
    std::string h = fields[n];
    out.push_back(h.size() % 2 != 0 ? "0" + h : h);
  }
  return ok ? out : std::vector<std::string>();
}

TEST(KeyFileFormats, RsaBlobMatchesPvk) {
  REQUIRE_OR_SKIP(!pkikit::Ensure().empty(), kKit);
  for (const char* file : {"rsa-leaf.key", "rsa3000.key"}) {
    const auto f = RsaFields(file);
    ASSERT_EQ(f.size(), 8u) << file;
    TextArmor blob;
    ASSERT_EQ(KeyFileFormats::WriteRsaBlob(blob, HexBytes(f[0]), HexBytes(f[1]), HexBytes(f[2]),
                                           HexBytes(f[3]), HexBytes(f[4]), HexBytes(f[5]), HexBytes(f[6]),
                                           HexBytes(f[7])),
              0);
    bool ok = false;
    const std::string pvk =
        pkikit::Run(std::string("openssl rsa -in ") + file + " -outform PVK -pvk-none | od -An -tx1 | tr -d ' \\n'", ok);
    ASSERT_TRUE(ok) << file;
    EXPECT_EQ(testsupport::Hex(Text(blob)), pvk.substr(48)) << file;
  }
  // A 2048-bit modulus held with a leading zero keeps the 2048-bit width.
  TextArmor blob;
  const ByteString n = HexBytes("00" + std::string(510, 'c')), half = HexBytes(std::string(256, '5'));
  ASSERT_EQ(KeyFileFormats::WriteRsaBlob(blob, n, HexBytes("010001"), half, half, half, half, half, n), 0);
  EXPECT_EQ(blob.Length(), 1172);
  EXPECT_EQ(testsupport::Hex(Text(blob)).substr(0, 40), "0702000000a40000525341320008000001000100");
}

TEST(KeyFileFormats, SmallBlobs) {
  TextArmor ed;
  ASSERT_EQ(KeyFileFormats::WriteEdBlob(ed, 3, HexBytes(std::string(64, 'b')), HexBytes(std::string(64, 'a')), ByteString()), 0);
  EXPECT_EQ(testsupport::Hex(Text(ed)), "456403" "20" + std::string(64, 'a') + "20" + std::string(64, 'b') + "00");
  TextArmor bad;
  EXPECT_EQ(KeyFileFormats::WriteEdBlob(bad, 1, ByteString(), ByteString(), ByteString()), kKeyUnknownName);
  EXPECT_EQ(Text(bad), "Ed");
  TextArmor ec;
  ASSERT_EQ(KeyFileFormats::WriteEcBlob(ec, 1, HexBytes("0102"), HexBytes("03"), HexBytes("04")), 0);
  EXPECT_EQ(testsupport::Hex(Text(ec)), "454301" "0104" "020102" "0103");
  TextArmor dss;
  ASSERT_EQ(KeyFileFormats::WriteDssBlob(dss, HexBytes("00" + std::string(128, 'f')), HexBytes("00" + std::string(40, 'e')),
                                         HexBytes("02"), HexBytes("0304"), HexBytes(std::string(40, '7'))),
            0);
  const std::string hex = testsupport::Hex(Text(dss));
  EXPECT_EQ(hex.substr(0, 104), "0703000000220000" "44535334" "00020000" "a0000000" "00000000" "a0000000" "ffffffff" +
                                    std::string(40, '0'));
  EXPECT_EQ(Text(dss).size(), 52u + 64 + 20 + 64 + 64 + 20);
}

}  // namespace

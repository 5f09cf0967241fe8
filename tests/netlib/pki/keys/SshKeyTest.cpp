// The SSH key readers against the tools that write the files: OpenSSH keys
// from ssh-keygen, PuTTY keys from puttygen, each compared with the public
// line of `ssh-keygen -y` and with `openssl pkey -text` of a PEM copy; SSH2
// keys built by python3 from the format's table; the key blob against
// openssl's PVK output.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <cctype>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "SshKit.h"
#include "TestSupport.h"
#include "TestText.h"
#include <tornell/crypto/digest/hash/Sha1Digest.h>
#include <tornell/crypto/digest/mac/Hmac.h>
#include <tornell/crypto/ecc/edwards/EdDsa.h>
#include <tornell/pki/keys/KeyCodec.h>
#include <tornell/pki/keys/KeyFileFormats.h>

using tornell::ByteString;
using tornell::SecretBytes;
using namespace tornell::pki;

namespace {

using pkikit::HexOf;
using pkikit::Magnitude;
using pkikit::Secret;
using pkikit::Text;

int ReadFile(const std::string& bytes, const char* password, KeyHolder& holder, TextArmor& blob) {
  ByteString error;
  return KeyCodec::ReadPrivateKeyFile(bytes.data(), static_cast<int>(bytes.size()), Secret(password), blob, holder,
                                      error);
}

int ReadOpenSsh(const std::string& bytes, const char* password, KeyHolder& holder) {
  return KeyCodec::ReadOpenSshKey(bytes.data(), static_cast<int>(bytes.size()), Secret(password), holder);
}

int ReadPutty(const std::string& bytes, const char* password, KeyHolder& holder) {
  return KeyCodec::ReadPuttyKey(bytes.data(), static_cast<int>(bytes.size()), Secret(password), holder);
}

// The hex blocks of `openssl pkey -text -noout`, by field name.
std::map<std::string, std::string> PkeyFields(const std::string& file) {
  bool ok = false;
  auto fields = pkikit::TextFields(sshkit::Run("openssl pkey -text -noout -in " + file, ok));
  EXPECT_TRUE(ok) << file;
  return fields;
}

// The holder's private fields by the names openssl prints.
std::map<std::string, std::string> HolderFields(const KeyHolder& h) {
  std::map<std::string, std::string> f;
  switch (h.type) {
    case kKeyTypeRsa:
      f = {{"modulus", HexOf(h.rsaKey.n)},   {"publicExponent", HexOf(h.rsaKey.e)}, {"privateExponent", HexOf(h.rsaKey.d)},
           {"prime1", HexOf(h.rsaKey.p)},    {"prime2", HexOf(h.rsaKey.q)},         {"exponent1", HexOf(h.rsaKey.dP)},
           {"exponent2", HexOf(h.rsaKey.dQ)}, {"coefficient", HexOf(h.rsaKey.qInv)}};
      break;
    case kKeyTypeDsa:
      f = {{"P", HexOf(h.dsaKey.p)}, {"Q", HexOf(h.dsaKey.q)}, {"G", HexOf(h.dsaKey.g)},
           {"pub", HexOf(h.dsaKey.y)}, {"priv", HexOf(h.dsaKey.x)}};
      break;
    case kKeyTypeEc:
      f = {{"priv", HexOf(h.ecKey.D)}, {"pub", "04" + HexOf(h.ecKey.X) + HexOf(h.ecKey.Y)}};
      break;
    default:
      break;
  }
  return f;
}

void ExpectFieldsOf(const std::string& pemFile, const KeyHolder& h) {
  const auto expected = PkeyFields(pemFile);
  const auto actual = HolderFields(h);
  ASSERT_FALSE(actual.empty()) << pemFile;
  for (const auto& [name, value] : actual) {
    ASSERT_TRUE(expected.count(name)) << pemFile << " " << name;
    EXPECT_EQ(Magnitude(expected.at(name)), Magnitude(value)) << pemFile << " " << name;
  }
}

std::string SshString(const std::string& s) {
  const auto n = static_cast<uint32_t>(s.size());
  return std::string{static_cast<char>(n >> 24), static_cast<char>(n >> 16), static_cast<char>(n >> 8),
                     static_cast<char>(n)} + s;
}

// The SSH public key blob of the holder's key.
std::string PublicBlob(const KeyHolder& h) {
  static const char* const kCurves[] = {"nistp256", "nistp384", "nistp521"};
  switch (h.type) {
    case kKeyTypeRsa:
      return SshString("ssh-rsa") + SshString(Text(h.rsaKey.e)) + SshString(Text(h.rsaKey.n));
    case kKeyTypeDsa:
      return SshString("ssh-dss") + SshString(Text(h.dsaKey.p)) + SshString(Text(h.dsaKey.q)) +
             SshString(Text(h.dsaKey.g)) + SshString(Text(h.dsaKey.y));
    case kKeyTypeEc: {
      const std::string curve = h.ecKey.curveIndex >= 0 && h.ecKey.curveIndex < 3 ? kCurves[h.ecKey.curveIndex] : "?";
      return SshString("ecdsa-sha2-" + curve) + SshString(curve) +
             SshString("\x04" + Text(h.ecKey.X) + Text(h.ecKey.Y));
    }
    case kKeyTypeEdDsa:
      return SshString(h.edDsaKey.curveIndex == 3 ? "ssh-ed25519" : "ssh-ed448") + SshString(Text(h.edDsaKey.edPublic));
    default:
      return "";
  }
}

// The Base64 word of an OpenSSH public key line, decoded.
std::string PublicLineBlob(const std::string& line) {
  const auto words = testsupport::Words(line);
  ByteString b;
  EXPECT_GE(words.size(), 2u) << line;
  if (words.size() < 2) return "";
  EXPECT_EQ(b.Set(words[1].c_str()), 0);
  EXPECT_EQ(b.Base64Decode(), 0);
  return Text(b);
}

// The public key an Edwards seed gives.
std::string EdwardsPublicOf(const KeyHolder& h) {
  ByteString pub;
  if (h.edDsaKey.curveIndex == 3) {
    EXPECT_EQ(tornell::EdDsa::Ed25519PublicFromSeed(h.edDsaKey.edPrivate.Bytes(), h.edDsaKey.edPrivate.Length(), pub), 0);
  } else {
    EXPECT_EQ(tornell::EdDsa::Ed448PublicFromSeed(h.edDsaKey.edPrivate.Bytes(), h.edDsaKey.edPrivate.Length(), pub), 0);
  }
  return Text(pub);
}

// A fresh folder under /tmp, removed with its files.
class TempDir {
 public:
  TempDir() {
    char pattern[] = "/tmp/tornell_ssh2_XXXXXX";
    if (mkdtemp(pattern) != nullptr) path_ = pattern;
  }
  ~TempDir() {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
};

const char* const kOpenSshTypes[] = {"rsa", "dsa", "ecdsa-256", "ecdsa-384", "ecdsa-521", "ed25519"};

TEST(OpenSshKey, KeygenKeysMatchTheirPublicLinesAndOpensslFields) {
  REQUIRE_OR_SKIP(!sshkit::Ensure().empty(), sshkit::kMissing);
  for (const char* type : kOpenSshTypes) {
    for (const std::string suffix : {"", "-enc"}) {
      const std::string name = std::string("ossh-") + type + suffix;
      const char* password = suffix.empty() ? "" : sshkit::kPassword;
      KeyHolder holder;
      TextArmor blob;
      ASSERT_EQ(ReadFile(sshkit::Bytes(name), password, holder, blob), 0) << name;
      EXPECT_GT(blob.Length(), 0) << name;
      EXPECT_EQ(testsupport::Hex(PublicBlob(holder)), testsupport::Hex(PublicLineBlob(sshkit::Bytes(name + ".pub"))))
          << name;
      if (holder.type == kKeyTypeEdDsa) {
        EXPECT_EQ(holder.edDsaKey.edPrivate.Length(), 32) << name;
        EXPECT_EQ(testsupport::Hex(EdwardsPublicOf(holder)), HexOf(holder.edDsaKey.edPublic)) << name;
        EXPECT_STREQ(holder.GetAttribute("Comment"), suffix.empty() ? "kit ed25519" : "kit ed25519 enc");
      } else {
        ExpectFieldsOf(name + ".pem", holder);
      }
    }
  }
}

TEST(OpenSshKey, WrongPasswordsAndOtherCiphersAreNotRead) {
  REQUIRE_OR_SKIP(!sshkit::Ensure().empty(), sshkit::kMissing);
  for (const char* type : kOpenSshTypes) {
    const std::string name = std::string("ossh-") + type + "-enc";
    for (const char* wrong : {"", "Kit-pass"}) {
      KeyHolder holder;
      EXPECT_EQ(ReadOpenSsh(sshkit::Bytes(name), wrong, holder), kKeyFormatNotFound) << name << " '" << wrong << "'";
    }
    KeyHolder holder;
    TextArmor blob;
    EXPECT_EQ(ReadFile(sshkit::Bytes(name), "wrong", holder, blob), kKeyFormatNotFound) << name;
  }
  // Sections are taken as AES-256-CBC whatever the file names.
  for (const char* name : {"ossh-ed25519-ctr", "ossh-ed25519-aes128"}) {
    KeyHolder holder;
    EXPECT_EQ(ReadOpenSsh(sshkit::Bytes(name), sshkit::kPassword, holder), kKeyFormatNotFound) << name;
  }
}

// Cut anywhere, a file reads as the same key or not at all (the comment and
// padding after an ECDSA key are not read); reads stay inside the bytes.
TEST(OpenSshKey, TruncatedFilesGiveTheKeyOr1424) {
  REQUIRE_OR_SKIP(!sshkit::Ensure().empty(), sshkit::kMissing);
  const std::string whole = sshkit::Bytes("ossh-ecdsa-256");
  ByteString body;
  TextArmor armor;
  ASSERT_EQ(KeyFileFormats::ExtractArmorBody(armor, "OPENSSH PRIVATE KEY", whole.data(), static_cast<int>(whole.size())), 0);
  ASSERT_EQ(armor.Base64Decode(), 0);
  const std::string raw = Text(armor);
  KeyHolder full;
  ASSERT_EQ(ReadOpenSsh(whole, "", full), 0);
  int failed = 0;
  for (size_t cut = 0; cut < raw.size(); cut += 7) {
    ByteString text;
    ASSERT_EQ(text.AppendBase64(raw.data(), static_cast<int>(cut), 1, 64, 0), 0);
    const std::string file = "-----BEGIN OPENSSH PRIVATE KEY-----\n" + Text(text) + "\n-----END OPENSSH PRIVATE KEY-----\n";
    KeyHolder holder;
    const int status = ReadOpenSsh(file, "", holder);
    if (status == 0) {
      EXPECT_EQ(HexOf(holder.ecKey.D), HexOf(full.ecKey.D)) << cut;
      EXPECT_EQ(HexOf(holder.ecKey.Y), HexOf(full.ecKey.Y)) << cut;
    } else {
      EXPECT_EQ(status, kKeyFormatNotFound) << cut;
      ++failed;
    }
  }
  EXPECT_GT(failed, static_cast<int>(raw.size() / 7) * 3 / 4);
}

const char* const kPuttyTypes[] = {"rsa", "dsa", "ecdsa-256", "ecdsa-384", "ecdsa-521", "ed25519", "ed448"};

TEST(PuttyKey, PuttygenKeysMatchTheirOpenSshExports) {
  REQUIRE_OR_SKIP(!sshkit::Ensure().empty(), sshkit::kMissing);
  for (const char* type : kPuttyTypes) {
    for (const std::string suffix : {"", "-enc"}) {
      const std::string name = std::string("putty-") + type + suffix;
      KeyHolder holder;
      TextArmor blob;
      ASSERT_EQ(ReadFile(sshkit::Bytes(name + ".ppk"), suffix.empty() ? "" : sshkit::kPassword, holder, blob), 0) << name;
      EXPECT_GT(blob.Length(), 0) << name;
      if (holder.type != kKeyTypeEdDsa) {
        ExpectFieldsOf(name + ".out", holder);
        continue;
      }
      KeyHolder exported;
      ASSERT_EQ(ReadOpenSsh(sshkit::Bytes(name + ".out"), "", exported), 0) << name;
      EXPECT_EQ(exported.edDsaKey.curveIndex, holder.edDsaKey.curveIndex) << name;
      EXPECT_EQ(HexOf(exported.edDsaKey.edPublic), HexOf(holder.edDsaKey.edPublic)) << name;
      EXPECT_EQ(HexOf(exported.edDsaKey.edPrivate), HexOf(holder.edDsaKey.edPrivate)) << name;
      EXPECT_EQ(testsupport::Hex(EdwardsPublicOf(holder)), HexOf(holder.edDsaKey.edPublic)) << name;
    }
  }
}

std::string Replace(std::string text, const std::string& from, const std::string& to) {
  const size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

// One hex digit of the MAC changed, or the comment it covers, loads nothing;
// so does a cipher name written in upper case, which the MAC covers as written.
TEST(PuttyKey, MacIsChecked) {
  REQUIRE_OR_SKIP(!sshkit::Ensure().empty(), sshkit::kMissing);
  for (const char* name : {"putty-ecdsa-384.ppk", "putty-rsa-enc.ppk", "putty-v3.ppk"}) {
    SCOPED_TRACE(name);
    const std::string file = sshkit::Bytes(name);
    const char* password = std::string(name).find("-enc") != std::string::npos ? sshkit::kPassword : "";
    KeyHolder good, flipped, comment;
    ASSERT_EQ(ReadPutty(file, password, good), 0);
    std::string damaged = file;
    const size_t mac = damaged.find("Private-MAC: ") + 13;
    damaged[mac] = damaged[mac] == '0' ? '1' : '0';
    EXPECT_EQ(ReadPutty(damaged, password, flipped), kKeyFileUnreadable);
    EXPECT_EQ(flipped.type, kKeyTypeNone);
    EXPECT_EQ(ReadPutty(Replace(file, "Comment: putty", "Comment: Putty"), password, comment), kKeyFileUnreadable);
  }
  const std::string encrypted = sshkit::Bytes("putty-rsa-enc.ppk");
  KeyHolder upper, other;
  EXPECT_EQ(ReadPutty(Replace(encrypted, "aes256-cbc", "AES256-CBC"), sshkit::kPassword, upper), kKeyFileUnreadable);
  EXPECT_EQ(ReadPutty(Replace(encrypted, "aes256-cbc", "aes128-cbc"), sshkit::kPassword, other), kKeyFileUnreadable);
  EXPECT_EQ(ReadPutty("PuTTY-User-Key-File-2: ssh-rsa\nEncryption: none\nPublic-Lines: 1\nAAAA\n", "", other),
            kKeyFileUnreadable);
  EXPECT_EQ(ReadPutty("-----BEGIN RSA PRIVATE KEY-----\n", "", other), kKeyFormatNotFound);
  // The MAC line missing, or a version whose MAC this reader cannot check.
  const std::string plain = sshkit::Bytes("putty-ecdsa-384.ppk");
  EXPECT_EQ(ReadPutty(plain.substr(0, plain.find("Private-MAC")), "", other), kKeyFileUnreadable);
  EXPECT_EQ(ReadPutty(Replace(plain, "PuTTY-User-Key-File-2", "PuTTY-User-Key-File-1"), "", other),
            kKeyFileUnreadable);
}

// An unencrypted version 3 key: its HMAC-SHA-256 (empty key) is checked.
TEST(PuttyKey, Version3WithoutPassphrase) {
  REQUIRE_OR_SKIP(!sshkit::Ensure().empty(), sshkit::kMissing);
  KeyHolder holder, exported;
  ASSERT_EQ(ReadPutty(sshkit::Bytes("putty-v3.ppk"), "", holder), 0);
  ASSERT_EQ(ReadOpenSsh(sshkit::Bytes("putty-v3.out"), "", exported), 0);
  EXPECT_EQ(HexOf(exported.edDsaKey.edPrivate), HexOf(holder.edDsaKey.edPrivate));
}

// An unencrypted version 2 file with its public blob replaced: the MAC made
// again for it, as puttygen would.
std::string Remac(const std::string& file, const std::string& publicBlob) {
  const auto value = [&](const std::string& name) {
    const size_t at = file.find(name + ": ") + name.size() + 2;
    return file.substr(at, file.find('\n', at) - at);
  };
  const size_t from = file.find('\n', file.find("Private-Lines:")) + 1;
  ByteString privateBlob;
  EXPECT_EQ(privateBlob.Set(file.substr(from, file.find("Private-MAC") - from).c_str()), 0);
  EXPECT_EQ(privateBlob.Base64Decode(), 0);
  std::string data;
  for (const std::string& field : {value("PuTTY-User-Key-File-2"), value("Encryption"), value("Comment"), publicBlob,
                                   Text(privateBlob)}) {
    const auto n = static_cast<uint32_t>(field.size());
    data += std::string{char(n >> 24), char(n >> 16), char(n >> 8), char(n)} + field;
  }
  tornell::Sha1Digest sha;
  EXPECT_EQ(sha.Update("putty-private-key-file-mac-key", 30), 0);
  tornell::Hmac hmac;
  ByteString mac;
  EXPECT_EQ(hmac.Init(tornell::HashAlgorithm::kSha1, reinterpret_cast<const char*>(sha.Final()), 20), 0);
  EXPECT_EQ(hmac.Mac(data.data(), static_cast<int>(data.size()), mac), 0);
  const size_t at = file.find("Private-MAC: ") + 13;
  return file.substr(0, at) + testsupport::Hex(Text(mac)) + file.substr(file.find('\n', at));
}

// The curve name inside the public blob is compared without case; the key
// type is not.
TEST(PuttyKey, CurveNameIgnoresCaseButKeyTypeDoesNot) {
  REQUIRE_OR_SKIP(!sshkit::Ensure().empty(), sshkit::kMissing);
  const std::string file = sshkit::Bytes("putty-ecdsa-256.ppk");
  const size_t from = file.find('\n', file.find("Public-Lines:")) + 1;
  const size_t to = file.find("Private-Lines:");
  ByteString blob;
  ASSERT_EQ(blob.Set(file.substr(from, to - from).c_str()), 0);
  ASSERT_EQ(blob.Base64Decode(), 0);
  const auto rewrite = [&](const std::string& type, const std::string& curve) {
    std::string raw = Text(blob);
    raw = Replace(raw, "ecdsa-sha2-nistp256", type);
    raw = Replace(raw, std::string("\0\0\0\x08nistp256", 12), std::string("\0\0\0\x08", 4) + curve);
    ByteString text;
    EXPECT_EQ(text.AppendBase64(raw.data(), static_cast<int>(raw.size()), 1, 64, 0), 0);
    return Remac(file.substr(0, from) + Text(text) + "\n" + file.substr(to), raw);
  };
  KeyHolder original, upper, wrongType;
  ASSERT_EQ(ReadPutty(file, "", original), 0);
  ASSERT_EQ(ReadPutty(rewrite("ecdsa-sha2-nistp256", "NISTP256"), "", upper), 0);
  EXPECT_EQ(upper.ecKey.curveIndex, 0);
  EXPECT_EQ(HexOf(upper.ecKey.X), HexOf(original.ecKey.X));
  EXPECT_EQ(ReadPutty(rewrite("ECDSA-sha2-nistp256", "nistp256"), "", wrongType), kKeyFileUnreadable);
}

TEST(PuttyKey, WrongPasswordsAndVersion3FilesGive280) {
  REQUIRE_OR_SKIP(!sshkit::Ensure().empty(), sshkit::kMissing);
  // Encrypted version 3 keys derive their key with Argon2, which this reader
  // does not do: refused.
  KeyHolder v3;
  EXPECT_EQ(ReadPutty(sshkit::Bytes("putty-v3-enc.ppk"), sshkit::kPassword, v3), kKeyFileUnreadable);
  for (int i = 0; i < 20; ++i) {
    const std::string wrong = "wrong-" + std::to_string(i);
    const std::string name = std::string("putty-") + kPuttyTypes[i % 7] + "-enc.ppk";
    KeyHolder holder;
    EXPECT_EQ(ReadPutty(sshkit::Bytes(name), wrong.c_str(), holder), kKeyFileUnreadable) << name << " " << wrong;
  }
}

// SSH2 files as the format's table lays them out, RSA and DSA, plain and
// under 3DES-CBC with the password-first MD5 key.
constexpr const char* kSsh2Maker = R"PY(
import base64, hashlib, os, struct, sys
from cryptography.hazmat.primitives.asymmetric import rsa, dsa
from cryptography.hazmat.primitives.ciphers import Cipher, modes
try:
    from cryptography.hazmat.decrepit.ciphers.algorithms import TripleDES
except ImportError:
    from cryptography.hazmat.primitives.ciphers.algorithms import TripleDES
folder, password = sys.argv[1], sys.argv[2].encode()
def mp(v):
    return struct.pack('>I', v.bit_length()) + v.to_bytes((v.bit_length() + 7) // 8, 'big')
def st(b):
    return struct.pack('>I', len(b)) + b
def hx(v):
    return '%x' % v
def write(name, key_type, cipher, fields, magic=0x3F6FF9EB):
    plain = struct.pack('>I', len(fields)) + fields
    if cipher == b'3des-cbc':
        k1 = hashlib.md5(password).digest()
        key = (k1 + hashlib.md5(password + k1).digest())[:24]
        plain += b'\0' * (-len(plain) % 8)
        e = Cipher(TripleDES(key), modes.CBC(b'\0' * 8)).encryptor()
        plain = e.update(plain) + e.finalize()
    rest = st(key_type) + st(cipher) + st(plain)
    body = struct.pack('>II', magic, 8 + len(rest)) + rest
    text = base64.b64encode(body).decode()
    with open(os.path.join(folder, name), 'w') as f:
        f.write('---- BEGIN SSH2 ENCRYPTED PRIVATE KEY ----\nComment: "kit key"\n')
        f.write('\n'.join(text[i:i + 70] for i in range(0, len(text), 70)))
        f.write('\n---- END SSH2 ENCRYPTED PRIVATE KEY ----\n')
r = rsa.generate_private_key(65537, 2048).private_numbers()
p, q = r.p, r.q
u = pow(p, -1, q)
rsa_fields = mp(r.public_numbers.e) + mp(r.d) + mp(r.public_numbers.n) + mp(u) + mp(p) + mp(q)
d = dsa.generate_private_key(1024).private_numbers()
pn = d.public_numbers.parameter_numbers
dsa_fields = struct.pack('>I', 0) + mp(pn.p) + mp(pn.g) + mp(pn.q) + mp(d.public_numbers.y) + mp(d.x)
rsa_type = b'if-modn{sign{rsa-pkcs1-sha1},encrypt{rsa-pkcs1v2-oaep}}'
dsa_type = b'dl-modp{sign{dsa-nist-sha1},dh{plain}}'
for cipher, suffix in ((b'none', ''), (b'3des-cbc', '-enc')):
    write('ssh2-rsa' + suffix, rsa_type, cipher, rsa_fields)
    write('ssh2-dsa' + suffix, dsa_type, cipher, dsa_fields)
write('ssh2-magic', rsa_type, b'none', rsa_fields, 0x3F6FF9EC)
write('ssh2-cipher', rsa_type, b'blowfish-cbc', rsa_fields)
print('rsa', hx(r.public_numbers.n), hx(r.public_numbers.e), hx(r.d), hx(q), hx(p), hx(u))
print('dsa', hx(pn.p), hx(pn.q), hx(pn.g), hx(d.public_numbers.y), hx(d.x))
)PY";

TEST(Ssh2Key, PythonBuiltKeysReadWithTheirPrimesSwapped) {
  REQUIRE_OR_SKIP(testsupport::HavePythonModule("cryptography"), "python3 cryptography missing");
  TempDir folder;
  ASSERT_FALSE(folder.Path().empty());
  bool ok = false;
  const auto rows = testsupport::Rows(testsupport::RunPython(kSsh2Maker, ok, {folder.Path(), sshkit::kPassword}));
  ASSERT_TRUE(ok);
  ASSERT_EQ(rows.size(), 2u);
  for (const std::string suffix : {"", "-enc"}) {
    KeyHolder rsaKey, dsaKey;
    TextArmor blob;
    ASSERT_EQ(ReadFile(testsupport::ReadFileText(folder.Path() + "/ssh2-rsa" + suffix), sshkit::kPassword, rsaKey, blob), 0);
    ASSERT_EQ(rsaKey.type, kKeyTypeRsa);
    EXPECT_GT(blob.Length(), 0);
    const std::vector<std::string> rsaFields = {HexOf(rsaKey.rsaKey.n), HexOf(rsaKey.rsaKey.e), HexOf(rsaKey.rsaKey.d),
                                                HexOf(rsaKey.rsaKey.p), HexOf(rsaKey.rsaKey.q), HexOf(rsaKey.rsaKey.qInv)};
    for (size_t i = 0; i < rsaFields.size(); ++i) EXPECT_EQ(Magnitude(rsaFields[i]), Magnitude(rows[0][i + 1])) << i;
    ASSERT_EQ(ReadFile(testsupport::ReadFileText(folder.Path() + "/ssh2-dsa" + suffix), sshkit::kPassword, dsaKey, blob), 0);
    ASSERT_EQ(dsaKey.type, kKeyTypeDsa);
    const std::vector<std::string> dsaFields = {HexOf(dsaKey.dsaKey.p), HexOf(dsaKey.dsaKey.q), HexOf(dsaKey.dsaKey.g),
                                                HexOf(dsaKey.dsaKey.y), HexOf(dsaKey.dsaKey.x)};
    for (size_t i = 0; i < dsaFields.size(); ++i) EXPECT_EQ(Magnitude(dsaFields[i]), Magnitude(rows[1][i + 1])) << i;
  }
  KeyHolder holder;
  TextArmor blob;
  EXPECT_NE(ReadFile(testsupport::ReadFileText(folder.Path() + "/ssh2-rsa-enc"), "wrong", holder, blob), 0);
  for (const char* name : {"/ssh2-magic", "/ssh2-cipher"}) {
    const std::string text = testsupport::ReadFileText(folder.Path() + name);
    ByteString error;
    KeyHolder other;
    EXPECT_EQ(KeyCodec::ReadPrivateKeyFile(text.data(), static_cast<int>(text.size()), Secret(""), blob, other, error),
              kKeyFileUnreadable) << name;
    EXPECT_STREQ(error.CStr(), "Could not read SSH2 encrypted key") << name;
  }
}

TEST(HolderBlob, RsaBlobEqualsOpensslPvk) {
  REQUIRE_OR_SKIP(!sshkit::Ensure().empty(), sshkit::kMissing);
  const std::string pvk = sshkit::Bytes("ossh-rsa.pvk");
  ASSERT_GT(pvk.size(), 24u);
  KeyHolder holder;
  ASSERT_EQ(ReadOpenSsh(sshkit::Bytes("ossh-rsa"), "", holder), 0);
  TextArmor blob;
  ASSERT_EQ(KeyCodec::WriteHolderBlob(holder, blob), 0);
  EXPECT_EQ(HexOf(blob), testsupport::Hex(pvk.substr(24)));
  KeyHolder none;
  TextArmor empty;
  EXPECT_EQ(KeyCodec::WriteHolderBlob(none, empty), kKeyOtherType);
}

}  // namespace

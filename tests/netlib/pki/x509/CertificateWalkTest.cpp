// The in-place certificate reader against the tree reader it replaced, over
// the kit's certificates and damaged copies of them: the same status and,
// when both succeed, the same fields.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "../kit/PkiKit.h"
#include "TreeCertificateReader.h"
#include <tornell/pki/der/DerCodec.h>
#include <tornell/pki/x509/CertificateWalk.h>
#include <tornell/pki/x509/X509Codec.h>

using tornell::ByteString;
using tornell::pki::DerElementLength;
using tornell::pki::DerRun;
using tornell::pki::DerRunOf;
using tornell::pki::X509Certificate;
using tornell::pki::X509Codec;

namespace {

// Collects the kit's DER file names and sorts them, so the certificates run in the same order
// whatever order the directory listing gives.
std::vector<std::string> KitCertificates() {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(pkikit::Ensure())) {
    if (entry.path().extension() == ".der") names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Both readers in both forms over the bytes; the first disagreement, or "".
// `parsed` is ParseCertificate's status.
std::string Disagreement(const std::string& bytes, int* parsed = nullptr) {
  // The length is taken once as int, since both Set and ParseCertificate take an int count of
  // bytes.
  const int length = static_cast<int>(bytes.size());
  // A certificate of the wrong shape is refused before any field is read;
  // the tree read fields whatever their tags.
  const DerRun run = DerRunOf(bytes.data(), bytes.size());
  // The shape check runs only when DerElementLength finds an element at the start of the bytes;
  // when it gives zero, shape stays 0 and the verdict falls to the tree comparison. A non-zero
  // shape is the status that both walked forms must return, and the tree reader is then never
  // built.
  const int shape = DerElementLength(run.at, run.Size()) != 0 ? tornell::pki::walk::CheckCertificateShape(run) : 0;
  // Built at most once and shared by both passes, and only for bytes that pass the shape check.
  std::optional<treereader::TreeForms> tree;
  // The first pass (full) copies the bytes into encoded and calls Decode; the second calls
  // ParseCertificate. The tree reader is asked for the same form each time.
  for (const bool full : {true, false}) {
    X509Certificate walked;
    int walkedStatus = 0;
    if (full) {
      walkedStatus = walked.encoded.Set(bytes.data(), length);
      if (walkedStatus == 0) walkedStatus = walked.Decode();
    } else {
      walkedStatus = X509Codec::ParseCertificate(bytes.data(), length, walked);
      // Only the ParseCertificate pass writes the caller's status. If the full pass already
      // returned a disagreement, the caller's value stays as it set it.
      if (parsed != nullptr) *parsed = walkedStatus;
    }
    if (shape != 0) {
      if (walkedStatus != shape) {
        return "status " + std::to_string(walkedStatus) + " against shape " + std::to_string(shape);
      }
      continue;
    }
    // The tree is emplaced on the first pass that reaches this point. The second pass reuses it
    // with Read(false).
    if (!tree) tree.emplace(bytes.data(), length);
    const int treeStatus = tree->Read(full);
    if (walkedStatus != treeStatus) {
      return "status " + std::to_string(walkedStatus) + " against " + std::to_string(treeStatus);
    }
    const char* field = treereader::FirstDifference(walked, tree->cert());
    // Fields are compared only when both readers succeed; the statuses are already equal here, so
    // a walked 0 means a tree 0. FirstDifference gives an empty name when no field differs.
    if (walkedStatus == 0 && *field != '\0') return std::string("field ") + field;
  }
  return "";
}

// Every .der file of the kit must give no disagreement. More than 20 files shows that the kit was
// built in full.
TEST(CertificateWalk, KitCertificatesDecodeAsTheTreeDid) {
  REQUIRE_KIT();
  const std::vector<std::string> names = KitCertificates();
  ASSERT_GT(names.size(), 20u);
  for (const std::string& name : names) {
    const std::string der = pkikit::Bytes(name);
    ASSERT_FALSE(der.empty()) << name;
    EXPECT_EQ(Disagreement(der), "") << name;
  }
}

// Every cut and a few kinds of damage at every position: tags, lengths and
// contents go wrong in every field, so each error path of both readers runs.
TEST(CertificateWalk, DamagedCertificatesFailAsTheTreeDid) {
  REQUIRE_KIT();
  int failures = 0, successes = 0;
  // Certificates missing from the kit give empty bytes and are skipped.
  for (const char* name : {"rsa-leaf.der", "p256-leaf.der", "dsa-leaf.der", "san.der", "v1.der", "bmp.der",
                                   "multi.der", "explicit.der"}) {
    const std::string der = pkikit::Bytes(name);
    if (der.empty()) continue;
    // Prefixes of 0, 7, 14, … bytes, starting with the empty string. A 700-byte certificate gives
    // 100 cuts, and the whole certificate is never one of them.
    for (size_t cut = 0; cut < der.size(); cut += 7) {
      EXPECT_EQ(Disagreement(der.substr(0, cut)), "") << name << " cut at " << cut;
    }
    for (size_t at = 0; at < der.size(); ++at) {
      // Each byte is XORed with four masks. In a tag byte, 0x20 flips the constructed bit; in a
      // length byte, 0x80 switches between short and long form; 0xFF inverts every bit; 0x01 moves
      // the value by one.
      for (const unsigned char change : {0x01, 0x20, 0x80, 0xFF}) {
        std::string damaged = der;
        damaged[at] = static_cast<char>(static_cast<unsigned char>(damaged[at]) ^ change);
        int parsed = -1;
        const std::string verdict = Disagreement(damaged, &parsed);
        EXPECT_EQ(verdict, "") << name << " byte " << at << " ^ " << int(change);
        (parsed == 0 ? successes : failures)++;
      }
    }
  }
  // The damage reaches both outcomes, so both were compared.
  EXPECT_GT(failures, 100);
  // Both counts must pass 100, so the damage reaches both the successful and the failing
  // ParseCertificate paths.
  EXPECT_GT(successes, 100);
}

TEST(CertificateWalk, NamesDecodeAsTheTreeDid) {
  REQUIRE_KIT();
  for (const std::string& name : KitCertificates()) {
    X509Certificate cert;
    // Certificates that the walked reader cannot decode are skipped, so the issuer bytes below
    // come from a good decode.
    if (cert.encoded.Set(pkikit::Bytes(name).data(), int(pkikit::Bytes(name).size())) != 0 || cert.Decode() != 0) {
      continue;
    }
    // Only the issuer's encoding is damaged here. Each byte is XORed with 0x1F, which changes the
    // low bits of a tag number or a length.
    for (const ByteString* encoded : {&cert.tbs.issuerEncoded}) {
      const std::string bytes(encoded->Data(), size_t(encoded->Length()));
      for (size_t at = 0; at < bytes.size(); ++at) {
        std::string damaged = bytes;
        damaged[at] = static_cast<char>(damaged[at] ^ 0x1F);
        ByteString in, walked, tree;
        ASSERT_EQ(in.Set(damaged.data(), int(damaged.size())), 0);
        const int walkedStatus = X509Codec::DecodeDistinguishedName(in, walked);
        EXPECT_EQ(walkedStatus, treereader::DecodeName(in, tree)) << name << " byte " << at;
        // The text is compared only on success; on failure only the statuses must match.
        if (walkedStatus == 0) {
          EXPECT_STREQ(walked.CStr(), tree.CStr()) << name << " byte " << at;
        }
      }
    }
  }
}

// More relative names than the reader keeps at hand on its first pass.
TEST(CertificateWalk, LongNamesDecodeAsTheTreeDid) {
  // The name is built by hand as 18 relative names. Even i gives a CN attribute and odd i an O
  // attribute, each value a UTF8String "v<i>".
  std::string rdns;
  for (int i = 0; i < 18; ++i) {
    const std::string value = "v" + std::to_string(i);
    const std::string atv = std::string("\x06\x03\x55\x04", 4) + char(i % 2 == 0 ? 0x03 : 0x0A) + "\x0c" +
                            char(value.size()) + value;
    // Each SET holds a SEQUENCE tag, its length byte and the attribute, hence atv.size() + 2. Each
    // relative name then takes atv.size() + 4 bytes.
    rdns += std::string("\x31") + char(atv.size() + 2) + "\x30" + char(atv.size()) + atv;
  }
  // 10 × 13 + 8 × 14 = 242 bytes, which must fit the single length byte after 0x81 on the next
  // line.
  ASSERT_LT(rdns.size(), 256u);
  const std::string name = std::string("\x30\x81") + char(rdns.size()) + rdns;
  // Positions 0 to size-1 damage one byte; at == size leaves the name intact as the control case.
  for (size_t at = 0; at <= name.size(); ++at) {
    std::string damaged = name;
    if (at < name.size()) damaged[at] = static_cast<char>(damaged[at] ^ 0x1F);
    ByteString in, walked, tree;
    ASSERT_EQ(in.Set(damaged.data(), int(damaged.size())), 0);
    const int walkedStatus = X509Codec::DecodeDistinguishedName(in, walked);
    EXPECT_EQ(walkedStatus, treereader::DecodeName(in, tree)) << "byte " << at;
    if (walkedStatus == 0) {
      EXPECT_STREQ(walked.CStr(), tree.CStr()) << "byte " << at;
    }
    if (at == name.size()) {
      EXPECT_EQ(walkedStatus, 0);
      // The intact name must decode, and its text starts with the relative names in their encoded
      // order: CN=v0, then O=v1.
      EXPECT_EQ(std::string(walked.CStr()).substr(0, 12), "CN=v0,O=v1,C");
    }
  }
}

}  // namespace

namespace shapetest {

// A DER element of the tag with the content, both as hex.
std::string El(const std::string& tag, const std::string& content) {
  // Content is hex, so n is half its character count. Below 0x80 the length is one byte (e.g.
  // "05"). Otherwise it is 0x82 and two bytes, so a 134-byte content gives "820086".
  const size_t n = content.size() / 2;
  char length[24];
  if (n < 0x80) {
    std::snprintf(length, sizeof length, "%02zx", n);
  } else {
    std::snprintf(length, sizeof length, "82%04zx", n);
  }
  return tag + length + content;
}

// Hex fields of a certificate whose defaults pass the shape check. Each case below replaces or
// clears one field.
struct Fields {
  std::string version = El("a0", "020102");
  std::string serial = "020101";
  std::string algorithm = El("30", "06082a8648ce3d040302");
  std::string name = El("30", El("31", El("30", "0603550403" + El("0c", "6b6974"))));
  std::string notBefore = El("17", "3235303130313030303030305a");  // 250101000000Z
  std::string notAfter = El("18", "32303530303130313030303030305a");  // 20500101000000Z
  std::string key = El("30", El("30", "06072a8648ce3d0201") + "030100");
  std::string tail = El("a3", El("30", El("30", "0603551d13" + El("04", "3000"))));
  std::string signature = "030100";
  // Builds the TBS in order: version, serial, algorithm, issuer, validity, subject, key, then
  // tail. The same name serves as both issuer and subject, and the algorithm is written again
  // after the TBS, so one change reaches both places.
  std::string Certificate() const {
    const std::string tbs = El("30", version + serial + algorithm + name + El("30", notBefore + notAfter) + name +
                                         key + tail);
    return El("30", tbs + algorithm + signature);
  }
};

// Converts the hex to bytes and returns CheckCertificateShape's status for the whole certificate,
// 0 when accepted.
int Shape(const Fields& f) {
  const std::string der = testsupport::Unhex(f.Certificate());
  return tornell::pki::walk::CheckCertificateShape(DerRunOf(der.data(), der.size()));
}

}  // namespace shapetest

// Every field of its tag, in its place and in its DER form, or the
// certificate is refused: openssl's reader refuses each of these.
TEST(CertificateWalk, ShapeByTheAsn1) {
  using shapetest::El;
  using shapetest::Fields;
  // The defaults must pass, so each case's status comes from its one change alone.
  EXPECT_EQ(shapetest::Shape(Fields()), 0);
  const struct {
    const char* what;
    void (*change)(Fields&);
    int status;
  } cases[] = {
      {"version 3 (openssl reads it)", [](Fields& f) { f.version = El("a0", "020103"); }, 0},
      {"no version", [](Fields& f) { f.version.clear(); }, 0},
      {"no extensions", [](Fields& f) { f.tail.clear(); }, 0},
      {"unique identifiers", [](Fields& f) { f.tail = "810100820100" + f.tail; }, 0},
      {"generalized time", [](Fields& f) { f.notBefore = El("18", "32303234303232393132303030305a"); }, 0},
      {"UTCTime without seconds", [](Fields& f) { f.notAfter = El("17", "393930313031303030305a"); }, 446},
      {"UTCTime with an offset", [](Fields& f) { f.notAfter = El("17", "3235303130313030303030302b30303030"); }, 446},
      {"GeneralizedTime with a fraction",
       [](Fields& f) { f.notAfter = El("18", "32303530303130313030303030302e355a"); }, 446},
      {"29 February of a year not leap", [](Fields& f) { f.notBefore = El("17", "3235303232393030303030305a"); }, 446},
      {"month 13", [](Fields& f) { f.notBefore = El("17", "3235313330313030303030305a"); }, 446},
      {"time of another tag", [](Fields& f) { f.notBefore = El("0c", "3235303130313030303030305a"); }, 446},
      {"third time", [](Fields& f) { f.notAfter += f.notAfter; }, 446},
      {"serial padded", [](Fields& f) { f.serial = "02020001"; }, 446},
      {"serial empty", [](Fields& f) { f.serial = "0200"; }, 446},
      {"serial of another tag", [](Fields& f) { f.serial = "0a0101"; }, 446},
      {"OID arc padded", [](Fields& f) { f.algorithm = El("30", "06092a8648ce3d04038002"); }, 446},
      {"OID cut in an arc", [](Fields& f) { f.algorithm = El("30", "06022a86"); }, 446},
      {"algorithm with two parameters", [](Fields& f) { f.algorithm = El("30", "06082a8648ce3d04030205000500"); }, 446},
      {"relative name empty", [](Fields& f) { f.name = El("30", "3100"); }, 446},
      {"attribute without a value", [](Fields& f) { f.name = El("30", El("31", El("30", "0603550403"))); }, 447},
      {"name a SET", [](Fields& f) { f.name = El("31", El("31", El("30", "0603550403" + El("0c", "6b")))); }, 446},
      {"key without its bits", [](Fields& f) { f.key = El("30", El("30", "06072a8648ce3d0201")); }, 447},
      {"bit string count 8", [](Fields& f) { f.signature = "03020800"; }, 446},
      {"extensions empty", [](Fields& f) { f.tail = El("a3", "3000"); }, 446},
      {"extension with a fourth field",
       [](Fields& f) { f.tail = El("a3", El("30", El("30", "0603551d13" + El("04", "3000") + "0500"))); }, 446},
      {"critical of two bytes",
       [](Fields& f) { f.tail = El("a3", El("30", El("30", "0603551d130102ffff" + El("04", "3000")))); }, 446},
      {"a field past the extensions", [](Fields& f) { f.tail += "0500"; }, 446},
      {"extensions before the identifiers", [](Fields& f) { f.tail += "810100"; }, 446},
      {"signature of another tag", [](Fields& f) { f.signature = "040100"; }, 446},
  };
  // A fresh Fields for each case, so changes never build on each other.
  for (const auto& c : cases) {
    Fields f;
    c.change(f);
    EXPECT_EQ(shapetest::Shape(f), c.status) << c.what;
  }
}

// PEM and SSH2 armour: the writer's exact layout, the reader on openssl's
// PEM, and openssl reading what the writer wrote.
#include <gtest/gtest.h>

#include <string>

#include "../kit/PkiKit.h"
#include "TestText.h"
#include <tornell/pki/keys/KeyFileFormats.h>
#include <tornell/pki/keys/TextArmor.h>

using tornell::pki::RearmorPublicKey;
using tornell::pki::TextArmor;

namespace {

// Copies by Length rather than up to a NUL, so decoded DER that holds zero bytes compares whole.
std::string Text(const TextArmor& t) { return std::string(t.Data(), static_cast<size_t>(t.Length())); }

// Every decode in this file asks for the CERTIFICATE label.
int Decode(TextArmor& t, const std::string& text) {
  return t.Decode("CERTIFICATE", text.data(), static_cast<int>(text.size()));
}

TEST(TextArmor, PemLineLayout) {
  const std::string bytes48(48, '\x5a'), bytes49(49, '\x5a');
  TextArmor t;
  ASSERT_EQ(t.EncodePem("TEST", bytes48.data(), 48), 0);
  // 48 bytes give exactly 64 Base64 characters (48 / 3 * 4), so b64 is the single body line that
  // follows the BEGIN line and its CRLF.
  std::string b64 = Text(t).substr(std::string("-----BEGIN TEST-----\r\n").size(), 64);
  EXPECT_EQ(Text(t), "-----BEGIN TEST-----\r\n" + b64 + "\r\n-----END TEST-----\r\n");
  EXPECT_EQ(b64.find_first_of("\r\n"), std::string::npos);
  // One byte past 48 needs a second body line. The leftover byte takes two characters and two pad
  // signs.
  ASSERT_EQ(t.EncodePem("TEST", bytes49.data(), 49), 0);
  // The lines keep their CR, so there are four of them: BEGIN, the full 64-character line, the
  // short line, and END.
  const auto lines = testsupport::Lines(Text(t));
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[1].size(), 65u);  // 64 characters and the CR
  EXPECT_EQ(lines[2], "Wg==\r");
}

TEST(TextArmor, ArmorForms) {
  TextArmor t;
  // The arguments after the data are the dash count, the line width and the header. Four dashes
  // give the spaced SSH2 markers, and a blank line separates the header from the body.
  ASSERT_EQ(t.EncodeArmor("SSH2 PUBLIC KEY", "abc", 3, 4, 70, "Comment: \"k\"\r\n"), 0);
  EXPECT_EQ(Text(t), "---- BEGIN SSH2 PUBLIC KEY ----\r\nComment: \"k\"\r\n\r\nYWJj\r\n---- END SSH2 PUBLIC KEY ----\r\n");
  // Five dashes give the unspaced PEM markers. An empty header still leaves the blank line before
  // the body.
  ASSERT_EQ(t.EncodeArmor("X", "abc", 3, 5, 64, ""), 0);
  EXPECT_EQ(Text(t), "-----BEGIN X-----\r\n\r\nYWJj\r\n-----END X-----\r\n");
  // Zero length or null data each succeed with empty output.
  ASSERT_EQ(t.EncodeArmor("X", "abc", 0, 5, 64, nullptr), 0);
  EXPECT_EQ(t.Length(), 0);
  ASSERT_EQ(t.EncodeArmor("X", nullptr, 3, 5, 64, nullptr), 0);
  EXPECT_EQ(t.Length(), 0);
  // A line length that is no multiple of 4 wraps at 64.
  const std::string data(60, 'q');
  ASSERT_EQ(t.EncodeArmor("X", data.data(), 60, 5, 70, nullptr), 0);
  EXPECT_EQ(testsupport::Lines(Text(t)).at(1).size(), 65u);
}

// The cases show how count and pad shape the output. The source is written reversed; with pad 1,
// zeros fill it out to count; with pad 0, only the source bytes are written. A count below 3 keeps
// the first count reversed bytes, and a count of 0 writes nothing.
TEST(TextArmor, AppendReversed) {
  const unsigned char src[] = {1, 2, 3};
  const struct {
    int count, pad;
    const char* hex;
  } cases[] = {{5, 1, "0302010000"}, {5, 0, "030201"}, {2, 0, "0302"}, {2, 1, "0302"}, {0, 1, ""}};
  for (const auto& c : cases) {
    TextArmor t;
    // The leading 0xee byte checks that AppendReversed appends and does not replace.
    ASSERT_EQ(t.Append("\xee"), 0);
    ASSERT_EQ(t.AppendReversed(src, 3, c.count, c.pad), 0);
    EXPECT_EQ(testsupport::Hex(t.Data(), static_cast<size_t>(t.Length())), std::string("ee") + c.hex) << c.count;
  }
}

TEST(TextArmor, DecodeEdges) {
  TextArmor t;
  // Binary DER with no marker comes back unchanged rather than being read as Base64.
  const std::string der = "\x30\x03\x02\x01\x85";
  ASSERT_EQ(Decode(t, der), 0);
  EXPECT_EQ(Text(t), der);
  // Only the body between the CERTIFICATE markers is decoded: text before BEGIN and after END is
  // dropped, and the body lines are joined.
  ASSERT_EQ(Decode(t, "junk QUJD\r\n-----BEGIN CERTIFICATE-----\r\nYWJj\r\nZGVm\r\n-----END CERTIFICATE-----\r\nR0hJ"), 0);
  EXPECT_EQ(Text(t), "abcdef");
  ASSERT_EQ(Decode(t, "YW Jj\n!!"), 0);  // no marker: the whole text, non-Base64 skipped
  EXPECT_EQ(Text(t), "abc");
  // Empty text succeeds with zero length.
  ASSERT_EQ(Decode(t, ""), 0);
  EXPECT_EQ(t.Length(), 0);
}

TEST(TextArmor, KitCertificatesBothWays) {
  REQUIRE_OR_SKIP(!pkikit::Ensure().empty(), "openssl, faketime or flock missing, or make_kit.sh failed");
  for (const char* name : {"rsa-leaf", "p256-root", "ed25519-int"}) {
    const std::string pem = pkikit::Bytes(std::string(name) + ".crt");
    const std::string der = pkikit::Bytes(std::string(name) + ".der");
    TextArmor t;
    ASSERT_EQ(Decode(t, pem), 0);
    EXPECT_EQ(Text(t), der) << name;
    // The DER is rewritten as PEM and piped through openssl x509 into hex, so openssl must read
    // our armour and recover the kit's exact bytes.
    ASSERT_EQ(t.EncodePem("CERTIFICATE", der.data(), static_cast<int>(der.size())), 0);
    bool ok = false;
    const std::string back = testsupport::RunCommand("(openssl x509 -outform DER 2>/dev/null | od -An -tx1 | tr -d ' \\n')",
                                                     Text(t), ok);
    ASSERT_TRUE(ok) << name;
    EXPECT_EQ(back, testsupport::Hex(der)) << name;
  }
}

// RearmorPublicKey relabels an "RSA PUBLIC KEY" PEM as "PUBLIC KEY" with the same body. The bare
// Base64 input must give the same armour, and a CERTIFICATE label is refused with
// kKeyFormatNotFound.
TEST(TextArmor, RearmorPublicKey) {
  const std::string der = "\x30\x03\x02\x01\x05";
  TextArmor in, out;
  ASSERT_EQ(in.EncodePem("RSA PUBLIC KEY", der.data(), 5), 0);
  ASSERT_EQ(RearmorPublicKey(in.Data(), in.Length(), out), 0);
  TextArmor expected;
  ASSERT_EQ(expected.EncodePem("PUBLIC KEY", der.data(), 5), 0);
  EXPECT_EQ(Text(out), Text(expected));
  ASSERT_EQ(RearmorPublicKey("MAMCAQU=", 8, out), 0);  // bare Base64
  EXPECT_EQ(Text(out), Text(expected));
  ASSERT_EQ(in.EncodePem("CERTIFICATE", der.data(), 5), 0);
  EXPECT_EQ(RearmorPublicKey(in.Data(), in.Length(), out), tornell::pki::kKeyFormatNotFound);
}

}  // namespace

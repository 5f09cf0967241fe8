/*
 * Checks DerWriter, which builds DER into its output ByteString in two ways: Append calls write
 * whole elements, and Open and Close pairs write the length once the content is in. Its Read calls
 * take elements back out by index. Results are status codes: 0 on success, and 432, 445, 446 or
 * 447 for the refusals the cases pin. The last two tests call the DerCodec functions directly.
 * These take a pointer and a remaining size, adjust the counts passed to them, and return the next
 * position, or null or 0 when refused.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "DerTestText.h"
#include <tornell/pki/der/DerCodec.h>
#include <tornell/pki/der/DerWriter.h>

using dertest::HexOf;
using dertest::SetHex;
using tornell::ByteString;
using tornell::pki::DerWriter;

namespace {

std::string Filler(int n) { return std::string(static_cast<size_t>(n), 'x'); }

TEST(DerWriter, LengthFormsOfPrimitiveAndClose) {
  const struct {
    int length;
    const char* header;
  } cases[] = {{127, "047f"}, {128, "048180"}, {255, "0481ff"}, {256, "04820100"},
               {65535, "0482ffff"}, {65536, "0483010000"}};
  for (const auto& c : cases) {
    const std::string content = Filler(c.length);
    DerWriter w;
    ASSERT_EQ(w.AppendPrimitive(content.data(), c.length, 0x04), 0);
    EXPECT_EQ(HexOf(w.output).substr(0, std::string(c.header).size()), c.header) << c.length;
    // Header bytes, half the hex digits, plus the content: nothing else is written.
    EXPECT_EQ(static_cast<size_t>(w.output.Length()), std::string(c.header).size() / 2 + content.size());

    // Open reserves a header, and Close(0) writes the length once the content is known. The result
    // must match AppendPrimitive byte for byte, so Close chooses the same minimal form.
    DerWriter o;
    ASSERT_EQ(o.Open(0x04), 0);
    ASSERT_EQ(o.output.Append(content.data(), c.length), 0);
    ASSERT_EQ(o.Close(0), 0);
    EXPECT_EQ(HexOf(o.output), HexOf(w.output)) << c.length;
  }
}

TEST(DerWriter, WrapAllUsesTwoLengthBytesFrom128) {
  const struct {
    int length;
    const char* header;
    const char* minimal;
  } cases[] = {{5, "3005", "3005"}, {128, "30820080", "308180"}, {255, "308200ff", "3081ff"},
               {65536, "3083010000", "3083010000"}};
  for (const auto& c : cases) {
    DerWriter w, m;
    const std::string content = Filler(c.length);
    ASSERT_EQ(w.output.Append(content.data(), c.length), 0);
    ASSERT_EQ(m.output.Append(content.data(), c.length), 0);
    ASSERT_EQ(w.WrapAll(0x30), 0);
    ASSERT_EQ(m.WrapAllMinimal(0x30), 0);
    EXPECT_EQ(HexOf(w.output).substr(0, std::string(c.header).size()), c.header);
    EXPECT_EQ(HexOf(m.output).substr(0, std::string(c.minimal).size()), c.minimal);
    int tag = 0;
    // Unwrap strips the header again, reporting the tag and leaving exactly the original content.
    ASSERT_EQ(w.Unwrap(&tag), 0);
    EXPECT_EQ(tag, 0x30);
    EXPECT_EQ(w.output.Length(), c.length);
  }
}

TEST(DerWriter, RefusedLengthForms) {
  const struct {
    const char* hex;
    int status;
  } cases[] = {{"048000", 447},           {"0485000000000100", 447}, {"04ff00", 447},
               {"04810501020304 05", 0},  {"0484ffffffff00", 447},   {"1f0100", 446},
               {"3f0100", 446},           {"04820005 0102030405", 0}};
  for (const auto& c : cases) {
    std::string hex = c.hex;
    // The spaces only group the hex for reading and are stripped before use.
    hex.erase(std::remove(hex.begin(), hex.end(), ' '), hex.end());
    DerWriter w;
    SetHex(w.output, hex);
    ByteString out;
    EXPECT_EQ(w.ReadElement(0, out), c.status) << c.hex;
    if (c.status == 0) {
      EXPECT_EQ(out.Length(), 5);
    }
  }
}

TEST(DerWriter, IntegersBothWays) {
  const struct {
    long long value;
    const char* content;
  } cases[] = {{0, "00"}, {127, "7f"}, {128, "0080"}, {-128, "80"}, {-129, "ff7f"}, {2147483648LL, "80000000"},
               {-1, "ff"}, {65535, "00ffff"}};
  for (const auto& c : cases) {
    DerWriter w;
    ASSERT_EQ(w.AppendInteger(c.value, 0x02), 0);
    ByteString content;
    ASSERT_EQ(w.ReadElement(0, content), 0);
    EXPECT_EQ(HexOf(content), c.content) << c.value;
    int back = 7;
    // ReadInt yields the low 32 bits, so 2147483648 reads back as INT32_MIN; the expected value is
    // cast the same way.
    ASSERT_EQ(w.ReadInt(0, back), 0);
    EXPECT_EQ(back, static_cast<int>(static_cast<uint32_t>(c.value)));
  }
  const struct {
    const char* hex;
    int status;
    int value;
  } reads[] = {{"02050000000005", 0, 5}, {"02050100000000", 446, 7}, {"02050080000000", 0, INT32_MIN},
               {"0200", 0, 0}};
  for (const auto& r : reads) {
    DerWriter w;
    SetHex(w.output, r.hex);
    int value = 7;
    EXPECT_EQ(w.ReadInt(0, value), r.status) << r.hex;
    EXPECT_EQ(value, r.value) << r.hex;
  }
}

TEST(DerWriter, UnsignedAnd64BitForms) {
  DerWriter w;
  // The value keeps its high bit, so 0x80000001 gets a 00 pad: 02 05 00 80 00 00 01.
  ASSERT_EQ(w.AppendUnsigned(0x80000001u, 0x02), 0);
  ASSERT_EQ(w.AppendUnsigned(5, 0x02), 0);
  const uint32_t words[2] = {0x80000000u, 3};
  // words[0] is the high half: 0x8000000000000003 is written with a 00 pad as 9 content bytes.
  ASSERT_EQ(w.AppendUnsigned64(words, 0x02), 0);
  EXPECT_EQ(HexOf(w.output), "020500800000010204000000050209008000000000000003");
  uint64_t u = 0;
  ASSERT_EQ(w.ReadUnsigned(0, u), 0);
  EXPECT_EQ(u, 0x80000001u);
  ASSERT_EQ(w.ReadUnsigned(1, u), 0);
  EXPECT_EQ(u, 5u);
  uint32_t back[2] = {};
  ASSERT_EQ(w.ReadUnsigned64(2, back), 0);
  EXPECT_EQ(back[0], 0x80000000u);
  EXPECT_EQ(back[1], 3u);
}

TEST(DerWriter, IntegerBytesPadding) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {{"80", "020180"}, {"8000", "0203008000"}, {"0080", "02020080"}, {"7f", "02017f"}};
  for (const auto& c : cases) {
    DerWriter w;
    const std::string bytes = testsupport::Unhex(c.in);
    ASSERT_EQ(w.AppendIntegerBytes(bytes.data(), static_cast<int>(bytes.size())), 0);
    EXPECT_EQ(HexOf(w.output), c.out);
  }
  DerWriter w;
  // A null pointer or a zero length is refused with 445.
  EXPECT_EQ(w.AppendIntegerBytes(nullptr, 1), 445);
  EXPECT_EQ(w.AppendIntegerBytes("a", 0), 445);
  SetHex(w.output, "0203008000");
  ByteString magnitude;
  // ReadIntegerBytes drops the 00 pad to give 8000. The same bytes under tag 04 are refused with
  // 446.
  ASSERT_EQ(w.ReadIntegerBytes(0, magnitude), 0);
  EXPECT_EQ(HexOf(magnitude), "8000");
  SetHex(w.output, "0403008000");
  EXPECT_EQ(w.ReadIntegerBytes(0, magnitude), 446);
}

TEST(DerWriter, ObjectIdentifiers) {
  const struct {
    const char* text;
    const char* der;
    const char* back;
  } cases[] = {{"1.2.840.113549", "06062a864886f70d", "1.2.840.113549"},
               {"2.100.3", "0603813403", "2.100.3"},
               {"", "060100", "0.0"},
               {"1.2.", "06022a00", "1.2.0"},
               {"2.5.4.3", "0603550403", "2.5.4.3"}};
  for (const auto& c : cases) {
    DerWriter w;
    ASSERT_EQ(w.AppendOid(c.text, 0x06), 0) << c.text;
    EXPECT_EQ(HexOf(w.output), c.der) << c.text;
    // Reading replaces whatever text was there, here "junk".
    ByteString text("junk");
    ASSERT_EQ(w.ReadOid(0, text), 0);
    EXPECT_EQ(std::string(text.CStr()), c.back);
  }
  // Arcs past what the writer can hold, or that would read back as another
  // identifier, are refused rather than written.
  for (const char* bad : {"1.2.34359738368", "1.2.18446744073709551616", "1.2.99999999999999999999999", "3.1",
                          "1.40", "0.40"}) {
    DerWriter w;
    EXPECT_EQ(w.AppendOid(bad, 0x06), 445) << bad;
    EXPECT_EQ(w.output.Length(), 0) << bad;
  }
  DerWriter dots;
  SetHex(dots.output, "2e2e0603550403");
  ByteString text;
  ASSERT_EQ(dots.ReadOid(0, text), 0);
  EXPECT_STREQ(text.CStr(), "2.5.4.3");
}

// The identifiers certificates carry read back the same whatever length form
// their element takes, and a neighbour of one reads as itself.
TEST(DerWriter, CertificateOidsInEveryLengthForm) {
  const struct {
    const char* text;
    const char* content;
  } cases[] = {{"2.5.4.3", "550403"},
               {"2.5.4.6", "550406"},
               {"2.5.4.7", "550407"},
               {"2.5.4.8", "550408"},
               {"2.5.4.10", "55040a"},
               {"2.5.4.11", "55040b"},
               {"2.5.29.14", "551d0e"},
               {"2.5.29.15", "551d0f"},
               {"2.5.29.17", "551d11"},
               {"2.5.29.19", "551d13"},
               {"2.5.29.35", "551d23"},
               {"2.5.29.37", "551d25"},
               {"1.3.132.0.34", "2b81040022"},
               {"1.3.132.0.35", "2b81040023"},
               {"1.2.840.10045.2.1", "2a8648ce3d0201"},
               {"1.2.840.10045.3.1.7", "2a8648ce3d030107"},
               {"1.2.840.10045.4.3.2", "2a8648ce3d040302"},
               {"1.2.840.10045.4.3.3", "2a8648ce3d040303"},
               {"1.2.840.10045.4.3.4", "2a8648ce3d040304"},
               {"1.2.840.113549.1.1.1", "2a864886f70d010101"},
               {"1.2.840.113549.1.1.5", "2a864886f70d010105"},
               {"1.2.840.113549.1.1.10", "2a864886f70d01010a"},
               {"1.2.840.113549.1.1.11", "2a864886f70d01010b"},
               {"1.2.840.113549.1.1.12", "2a864886f70d01010c"},
               {"1.2.840.113549.1.1.13", "2a864886f70d01010d"},
               {"2.5.4.4", "550404"},
               {"1.2.840.10045.4.3.1", "2a8648ce3d040301"},
               {"1.2.840.113549.1.1.14", "2a864886f70d01010e"}};
  for (const auto& c : cases) {
    const std::string content = c.content;
    char length[3];
    // No content here exceeds 9 bytes, so two hex digits hold the short-form length, and the same
    // digits serve after 81.
    std::snprintf(length, sizeof length, "%02x", static_cast<unsigned>(content.size() / 2));
    DerWriter written;
    ASSERT_EQ(written.AppendOid(c.text, 0x06), 0) << c.text;
    EXPECT_EQ(HexOf(written.output), "06" + std::string(length) + content) << c.text;
    // Short length, long length, and another tag: the reader ignores the tag.
    for (const std::string& hex : {"06" + std::string(length) + content, "0681" + std::string(length) + content,
                                   "04" + std::string(length) + content}) {
      DerWriter r;
      SetHex(r.output, hex);
      ByteString text("junk");
      ASSERT_EQ(r.ReadOid(0, text), 0) << hex;
      EXPECT_STREQ(text.CStr(), c.text) << hex;
    }
    // Cut short by a byte: incomplete, whatever the content would have named.
    DerWriter cut;
    // Keeping 2 + 2 + content.size() - 2 hex digits leaves the tag, the length and every content
    // byte but the last.
    SetHex(cut.output, ("06" + std::string(length) + content).substr(0, 2 + 2 + content.size() - 2));
    ByteString text;
    EXPECT_EQ(cut.ReadOid(0, text), 447) << c.text;
  }
}

TEST(DerWriter, OidReadLimits) {
  // 300 bytes of 01 would decode to 301 arcs, 0.1 and then 299 ones, yet the text holds 256: the
  // reader stops at 256 arcs and still succeeds.
  std::string content(300, '\x01');
  DerWriter w;
  ASSERT_EQ(w.AppendPrimitive(content.data(), static_cast<int>(content.size()), 0x06), 0);
  ByteString text;
  ASSERT_EQ(w.ReadOid(0, text), 0);
  int dots = 0;
  for (int i = 0; i < text.Length(); ++i) dots += text.CStr()[i] == '.';
  EXPECT_EQ(dots + 1, 256);
  const struct {
    const char* hex;
    int status;
  } cases[] = {{"060590808080 00", 446}, {"06028f ff", 446}, {"06058fffffff7f", 0}};
  for (const auto& c : cases) {
    std::string hex = c.hex;
    hex.erase(std::remove(hex.begin(), hex.end(), ' '), hex.end());
    DerWriter r;
    SetHex(r.output, hex);
    EXPECT_EQ(r.ReadOid(0, text), c.status) << c.hex;
  }
}

TEST(DerWriter, NestedSequencesPatchEveryLength) {
  DerWriter w;
  ASSERT_EQ(w.OpenSequence(), 0);
  ASSERT_EQ(w.OpenSequence(), 0);
  ASSERT_EQ(w.OpenSequence(), 0);
  const std::string content = Filler(200);
  ASSERT_EQ(w.output.Append(content.data(), 200), 0);
  ASSERT_EQ(w.CloseSequence(0), 0);
  ASSERT_EQ(w.CloseSequence(0), 0);
  ASSERT_EQ(w.CloseSequence(0), 0);
  // Each Close writes its own level's length: 200 content bytes give c8, the middle level covers
  // 203 (cb) and the outer 206 (ce), 209 bytes in all. A Close with nothing open then returns 445.
  EXPECT_EQ(HexOf(w.output).substr(0, 18), "3081ce3081cb3081c8");
  EXPECT_EQ(w.output.Length(), 209);
  EXPECT_EQ(w.Close(0), 445);
  DerWriter i;
  ASSERT_EQ(i.OpenSequence(), 0);
  ASSERT_EQ(i.AppendNull(0x05), 0);
  // Close(1) leaves the header in indefinite form, 30 80, and ends the content with two zero
  // end-of-contents bytes.
  ASSERT_EQ(i.Close(1), 0);
  EXPECT_EQ(HexOf(i.output), "308005000000");
}

TEST(DerWriter, SmallElements) {
  DerWriter w;
  // A nonzero boolean is written as ff, and a bit string gets a leading 00 count of unused bits.
  // Length -1 takes the text up to its NUL. AppendHeader writes only a header, here 30 82 01 2c
  // for 300.
  ASSERT_EQ(w.AppendBoolean(7, 0x01), 0);
  ASSERT_EQ(w.AppendBoolean(0, 0x01), 0);
  ASSERT_EQ(w.AppendNull(0x05), 0);
  ASSERT_EQ(w.AppendBitString("\xC0", 1, 0x03), 0);
  ASSERT_EQ(w.AppendPrimitive("ab", -1, 0x0C), 0);
  ASSERT_EQ(w.AppendHeader(0x30, 300), 0);
  EXPECT_EQ(HexOf(w.output), "0101ff0101000500030200c00c0261623082012c");
}

TEST(DerWriter, ReadBitStringAndMissingElements) {
  DerWriter w;
  SetHex(w.output, "030206c0");
  ByteString bits;
  int count = 0;
  // The first content byte, 06, counts unused bits, so count gets the 2 bits of c0 in use and bits
  // holds the bytes after it.
  ASSERT_EQ(w.ReadBitString(0, bits, &count), 0);
  EXPECT_EQ(HexOf(bits), "c0");
  EXPECT_EQ(count, 2);
  SetHex(w.output, "030100");
  // Content holding only the count byte returns 432, and a count of 8 is refused with 446.
  EXPECT_EQ(w.ReadBitString(0, bits, &count), 432);
  SetHex(w.output, "03020800");
  EXPECT_EQ(w.ReadBitString(0, bits, &count), 446);

  SetHex(w.output, "020105020106");
  ByteString out;
  // Index 2 of a two-element buffer returns 447. In 04 05 01 02 the element claims 5 bytes with 2
  // present: index 0 returns 447 and index 1 returns 446.
  EXPECT_EQ(w.ReadElement(2, out), 447);
  SetHex(w.output, "04050102");
  EXPECT_EQ(w.ReadElement(1, out), 446);
  EXPECT_EQ(w.ReadElement(0, out), 447);
  // The truncated element measures 0. Otherwise the whole first element is measured, header
  // included, and bytes after it are ignored: 04 03 plus three bytes is 5.
  EXPECT_EQ(w.FirstElementLength(), 0u);
  SetHex(w.output, "0403010203ffff");
  EXPECT_EQ(w.FirstElementLength(), 5u);
}

TEST(DerCodec, ElementFunctionsCheckEveryLength) {
  // A 0x84 length near 2^32 never wraps a size and never passes the input.
  const uint8_t huge[] = {0x30, 0x84, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};
  // The length 0xffffffff plus a 6-byte header is set against 7 bytes without overflowing, and
  // both functions refuse it.
  EXPECT_EQ(tornell::pki::DerElementLength(huge, sizeof huge), 0u);
  size_t available = sizeof huge;
  int tag = 0;
  EXPECT_EQ(tornell::pki::DerParseHeader(huge, available, tag), nullptr);
  const uint8_t octets[] = {0x04, 0x03, 1, 2, 3, 0x99};
  uint8_t out[2];
  size_t capacity = sizeof out;
  available = sizeof octets;
  // Room for 2 cannot take 3 content bytes. With room for 8, the call returns a pointer past the
  // 5-byte element, leaves available at the 1 trailing byte and sets capacity to the 3 bytes
  // copied.
  EXPECT_EQ(tornell::pki::DerReadOctets(octets, available, out, capacity), nullptr);
  uint8_t big[8];
  capacity = sizeof big;
  EXPECT_EQ(tornell::pki::DerReadOctets(octets, available, big, capacity), octets + 5);
  EXPECT_EQ(available, 1u);
  EXPECT_EQ(capacity, 3u);
  uint8_t room[5];
  size_t left = sizeof room;
  // 0x1000000 needs 84 and four bytes, 5 in all, so 5 bytes of room succeed and 4 return null.
  EXPECT_EQ(tornell::pki::DerWriteLength(room, left, 0x1000000), room + 5);
  left = 4;
  EXPECT_EQ(tornell::pki::DerWriteLength(room, left, 0x1000000), nullptr);
}

TEST(DerCodec, HeaderMeasuresInEveryForm) {
  // One-byte lengths take the inline path, the rest the call: both at every edge.
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    size_t available;  // of bytes
    size_t whole;      // DerElementLength, 0 refused
    int header;        // DerParseHeader's header size, -1 refused
  };
  // 0x7f is the largest length the one-byte form holds, so this 129-byte element tests that form
  // at its top edge.
  std::vector<uint8_t> longest(2 + 0x7F, 0xAB);
  longest[0] = 0x04;
  longest[1] = 0x7F;
  const std::vector<Case> cases = {
      {"empty content", {0x05, 0x00}, 2, 2, 2},
      {"exact fit", {0x04, 0x02, 1, 2}, 4, 4, 2},
      {"room after", {0x04, 0x01, 1, 9, 9}, 5, 3, 2},
      {"one byte short", {0x04, 0x03, 1, 2}, 4, 0, -1},
      {"longest one-byte length", longest, longest.size(), longest.size(), 2},
      {"longest one-byte length short", longest, longest.size() - 1, 0, -1},
      {"tag alone", {0x30}, 1, 0, -1},
      {"nothing", {0x30}, 0, 0, -1},
      {"high tag number", {0x1F, 0x01, 0x00}, 3, 3, -1},
      {"indefinite", {0x30, 0x80, 0x00, 0x00}, 4, 0, -1},
      {"one length byte", {0x04, 0x81, 0x01, 7}, 4, 4, 3},
      {"one length byte short", {0x04, 0x81, 0x02, 7}, 4, 0, -1},
      {"two length bytes", {0x04, 0x82, 0x00, 0x01, 7}, 5, 5, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<uint8_t>& bytes = c.bytes;
    // A high-tag-number tag is measured by DerElementLength but refused by DerParseHeader.
    EXPECT_EQ(tornell::pki::DerElementLength(bytes.data(), c.available), c.whole);
    size_t available = c.available;
    int tag = -1;
    const uint8_t* content = tornell::pki::DerParseHeader(bytes.data(), available, tag);
    if (c.header < 0) {
      EXPECT_EQ(content, nullptr);
      continue;
    }
    ASSERT_EQ(content, bytes.data() + c.header);
    EXPECT_EQ(tag, bytes[0]);
    // On success, available is reduced to the content length: the whole element minus its header.
    EXPECT_EQ(available, c.whole - size_t(c.header));
  }
  size_t available = 4;
  int tag = 0;
  // A null input gives 0 and null rather than being read.
  EXPECT_EQ(tornell::pki::DerElementLength(nullptr, 4), 0u);
  EXPECT_EQ(tornell::pki::DerParseHeader(nullptr, available, tag), nullptr);
}

}  // namespace

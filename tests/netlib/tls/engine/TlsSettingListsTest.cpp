// The TLS setting lists, their validators, the name tables and the byte helpers.
#include <gtest/gtest.h>

#include <ctime>
#include <string>
#include <vector>

#include <tornell/core/text/SplitList.h>
#include <tornell/tls/engine/TlsSettingLists.h>

using namespace tornell;
using namespace tornell::tls;

namespace {

std::vector<std::string> Items(const StringList& list) {
  std::vector<std::string> items;
  for (int i = 0; i < list.Count(); ++i) items.emplace_back(list.Get(i));
  return items;
}

TEST(SplitList, TrimsItemsAndDropsEmptyOnes) {
  StringList out;
  // " a, ,b ," splits into " a", " ", "b " and a trailing empty piece; trimming turns the blank
  // one into an empty one, and the empty pieces are dropped, which leaves a and b.
  ASSERT_EQ(SplitList(" a, ,b ,", ',', out), 0);
  EXPECT_EQ(Items(out), (std::vector<std::string>{"a", "b"}));
  // The list is not emptied first.
  ASSERT_EQ(SplitList("c;;  d e  ", ';', out), 0);
  EXPECT_EQ(Items(out), (std::vector<std::string>{"a", "b", "c", "d e"}));
  // Empty and null text both return 0 and add nothing, so the count checked below is still the 4
  // items from the two earlier calls.
  ASSERT_EQ(SplitList("", ',', out), 0);
  ASSERT_EQ(SplitList(nullptr, ',', out), 0);
  EXPECT_EQ(out.Count(), 4);
}

// The same text is refused with 0 and taken with 1, so the second argument picks which allowed set
// the items are checked against; a refusal leaves the stored value exactly as it was.
TEST(TlsSettingLists, GroupListValidation) {
  ByteString stored("before");
  EXPECT_EQ(ValidateGroupList("ecdhe_secp256r1,ffdhe_2048", 0, stored), kStatusBadListItem);
  EXPECT_STREQ(stored.CStr(), "before");
  EXPECT_EQ(ValidateGroupList("ecdhe_secp256r1,ffdhe_2048", 1, stored), 0);
  EXPECT_STREQ(stored.CStr(), "ecdhe_secp256r1,ffdhe_2048");
  // The substring test: an item inside an allowed name passes.
  EXPECT_EQ(ValidateGroupList("secp256r1", 0, stored), 0);
  EXPECT_STREQ(stored.CStr(), "secp256r1");
  // Stored as given, untrimmed.
  EXPECT_EQ(ValidateGroupList(" ecdhe_secp384r1 , ", 0, stored), 0);
  EXPECT_STREQ(stored.CStr(), " ecdhe_secp384r1 , ");
  // A blank text passes and clears the stored value; it is set to "x" next so the null case shows
  // that null also clears rather than keeping the old text.
  EXPECT_EQ(ValidateGroupList("   ", 1, stored), 0);
  EXPECT_TRUE(stored.IsEmpty());
  ASSERT_EQ(stored.Set("x"), 0);
  EXPECT_EQ(ValidateGroupList(nullptr, 1, stored), 0);
  EXPECT_TRUE(stored.IsEmpty());
  EXPECT_EQ(ValidateGroupList("ECDHE_SECP256R1", 1, stored), kStatusBadListItem);  // exact case
  // The default key-share text has to pass its own validator under the second argument 1.
  EXPECT_EQ(ValidateGroupList(kTls13KeyShareGroupsText, 1, stored), 0);
}

// A scheme list is stored only when every item passes; the second list is refused whole, so the
// full default text stays stored.
TEST(TlsSettingLists, SignatureSchemeListValidation) {
  ByteString stored;
  EXPECT_EQ(ValidateSignatureSchemeList(kTls13SignatureSchemesText, stored), 0);
  EXPECT_STREQ(stored.CStr(), kTls13SignatureSchemesText);
  EXPECT_EQ(ValidateSignatureSchemeList("rsa_pss_sha256,ed25519", stored), kStatusBadListItem);
  EXPECT_STREQ(stored.CStr(), kTls13SignatureSchemesText);
}

TEST(TlsSettingLists, Tls12SignatureAlgorithms) {
  struct Case {
    const char* text;
    int status;
    const char* refused;
  };
  // The cases show the accepted shape: an item needs exactly one '-', with spaces around it
  // allowed, and passes when either side is a known lowercase name (md5-foo, foo-rsa); it is
  // refused when neither side is known, when the dash is missing or doubled, or when it is in
  // upper case.
  const Case cases[] = {
      {"sha256-rsa,md5-foo", 0, nullptr},
      {"foo-rsa", 0, nullptr},
      {"all-anonymous", 0, nullptr},
      {" sha1 - ecdsa ,, none-dsa", 0, nullptr},
      {"foo-bar", kStatusBadSignatureAlgorithms, "foo-bar"},
      {"sha256-rsa,sha256", kStatusBadSignatureAlgorithms, "sha256"},
      {"SHA256-RSA", kStatusBadSignatureAlgorithms, "SHA256-RSA"},
      {"sha1-rsa-dsa", kStatusBadSignatureAlgorithms, "sha1-rsa-dsa"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    ByteString stored("kept");
    ByteString error;
    EXPECT_EQ(ValidateTls12SignatureAlgorithms(c.text, stored, error), c.status);
    // On success the untrimmed text is stored; on refusal the old value stays and the error quotes
    // only the first refused item, as written (so "sha256", not the whole list).
    if (c.status == 0) {
      EXPECT_STREQ(stored.CStr(), c.text);
    } else {
      EXPECT_STREQ(stored.CStr(), "kept");
      EXPECT_EQ(std::string(error.CStr()), "Invalid TLS12SignatureAlgorithms value '" + std::string(c.refused) + "'.");
    }
  }
  ByteString stored("x");
  ByteString error;
  // A blank text clears the stored value and returns 0, as the group list does.
  EXPECT_EQ(ValidateTls12SignatureAlgorithms("  ", stored, error), 0);
  EXPECT_TRUE(stored.IsEmpty());
  EXPECT_EQ(ValidateTls12SignatureAlgorithms(kTls12SignatureAlgorithmsText, stored, error), 0);
}

TEST(TlsSettingLists, AlertNames) {
  // The second argument selects the table: code 1 is named only under 1, code 255 under neither,
  // and an unnamed code gives the literal "UNKOWN_ALERT".
  EXPECT_STREQ(AlertName(1, 1), "ENDOFEARLYDATA");
  EXPECT_STREQ(AlertName(1, 0), "UNKOWN_ALERT");
  EXPECT_STREQ(AlertName(255, 1), "UNKOWN_ALERT");
  EXPECT_STREQ(AlertName(0, 0), "CLOSE_NOTIFY");
  EXPECT_STREQ(AlertName(47, 1), "ILLEGAL_PARAMETER");
  EXPECT_STREQ(AlertName(60, 0), "EXPORT_RESTRICTION_RESERVED");
  EXPECT_STREQ(AlertName(100, 0), "NO_RENEGOTIATION");
}

TEST(TlsSettingLists, SignatureSchemes) {
  int id = 0;
  // Lookup by name ignores case, and only listed spellings are found; 0x0808 below is ed448 (2056
  // in ListedIds), a known scheme whose hash lookup still gives nullptr, as an unknown id does,
  // while an unknown id's name is "" rather than null.
  EXPECT_EQ(SignatureSchemeId("RSA_PSS_SHA256", id), 0);
  EXPECT_EQ(id, 0x0804);
  EXPECT_EQ(SignatureSchemeId("ecdsa_secp521r1_sha512", id), 0);
  EXPECT_EQ(id, 0x0603);
  EXPECT_EQ(SignatureSchemeId("rsa_pss_rsae_sha256", id), kNotFound);
  EXPECT_STREQ(SignatureSchemeName(0x0807), "ed25519");
  EXPECT_STREQ(SignatureSchemeName(0x0809), "");
  EXPECT_STREQ(SignatureSchemeHash(0x0501), "SHA384");
  EXPECT_EQ(SignatureSchemeHash(0x0808), nullptr);
  EXPECT_EQ(SignatureSchemeHash(0x1234), nullptr);
}

TEST(TlsSettingLists, Groups) {
  int id = 0;
  // Group names also match without regard to case, but x25519 without its ecdhe_ prefix is not
  // found.
  EXPECT_EQ(GroupId("FFDHE_3072", id), 0);
  EXPECT_EQ(id, 257);
  EXPECT_EQ(GroupId("ecdhe_x448", id), 0);
  EXPECT_EQ(id, 30);
  EXPECT_EQ(GroupId("x25519", id), kNotFound);
  // A name inside a longer text, by its length: neither a prefix nor a longer run matches.
  const char* text = "ecdhe_SECP384R1,rsa_pss_sha512x";
  // 15 is the length of "ecdhe_SECP384R1"; 14 stops one short and 16 takes in the comma. text+16
  // is "rsa_pss_sha512x": 14 characters match and 15 take in the x; a length of -1 is not read as
  // "up to the end".
  EXPECT_EQ(GroupId(text, 15, id), 0);
  EXPECT_EQ(id, 24);
  EXPECT_EQ(GroupId(text, 14, id), kNotFound);
  EXPECT_EQ(GroupId(text, 16, id), kNotFound);
  EXPECT_EQ(SignatureSchemeId(text + 16, 14, id), 0);
  EXPECT_EQ(id, 0x0806);
  EXPECT_EQ(SignatureSchemeId(text + 16, 15, id), kNotFound);
  EXPECT_EQ(SignatureSchemeId(text + 16, -1, id), kNotFound);
  ByteString name;
  // An unknown id still returns 0, with a message written into name instead of a group name.
  ASSERT_EQ(GroupName(29, name), 0);
  EXPECT_STREQ(name.CStr(), "ecdhe_x25519");
  ASSERT_EQ(GroupName(99, name), 0);
  EXPECT_STREQ(name.CStr(), "Unknown group name for id: 99");
  int bits = -5;
  // Two ways of answering: for 260 the result is 0 and the size goes into bits; for 25 and 23 the
  // size is the return value and bits stays -5; 29 returns -1.
  EXPECT_EQ(GroupSize(260, bits), 0);
  EXPECT_EQ(bits, 8192);
  bits = -5;
  EXPECT_EQ(GroupSize(25, bits), 521);
  EXPECT_EQ(GroupSize(23, bits), 256);
  EXPECT_EQ(bits, -5);
  EXPECT_EQ(GroupSize(29, bits), -1);
}

// Each id with the name as the list spells it, "!" for a refused list.
std::string ListedIds(const char* text, ListKind kind, bool strict) {
  std::string out;
  // The name arrives as a pointer into the text plus a length, not NUL-terminated, so the string
  // is built with the length; the callback returns 0 each time.
  const int status = ForEachListedId(text, kind, strict, [&out](int id, const char* name, int length) {
    out += std::to_string(id) + "=" + std::string(name, size_t(length)) + " ";
    return 0;
  });
  // Any nonzero status, as strict mode gives for an unknown name, becomes "!".
  return status == 0 ? out : "!";
}

// The same by splitting the text and looking every name up, as any list is read.
std::string ListedIdsByName(const char* text, ListKind kind) {
  std::string out;
  StringList names;
  EXPECT_EQ(SplitList(text, ',', names), 0);
  for (int i = 0; i < names.Count(); ++i) {
    int id = 0;
    // Unknown names are silently skipped here, so this matches the non-strict walk over trimmed
    // items.
    const int found = kind == ListKind::kGroups ? GroupId(names.Get(i), id) : SignatureSchemeId(names.Get(i), id);
    if (found == 0) out += std::to_string(id) + "=" + names.Get(i) + " ";
  }
  return out;
}

TEST(TlsSettingLists, ListedIds) {
  // The default texts come looked up already: they must read as any other text.
  const struct {
    const char* text;
    ListKind kind;
  } defaults[] = {{kTls12GroupsText, ListKind::kGroups},
                  {kTls13GroupsText, ListKind::kGroups},
                  {kTls13KeyShareGroupsText, ListKind::kGroups},
                  {kTls13SignatureSchemesText, ListKind::kSchemes}};
  for (const auto& list : defaults) {
    EXPECT_EQ(ListedIds(list.text, list.kind, true), ListedIdsByName(list.text, list.kind)) << list.text;
    // A trailing comma leaves an empty last item, which must be ignored even in strict mode.
    EXPECT_EQ(ListedIds((std::string(list.text) + ",").c_str(), list.kind, true),
              ListedIdsByName(list.text, list.kind))
        << list.text;
  }
  EXPECT_EQ(ListedIds(kTls12GroupsText, ListKind::kGroups, true),
            "23=ecdhe_secp256r1 24=ecdhe_secp384r1 25=ecdhe_secp521r1 ");
  // Names keep their spelling; an unknown one is passed over or refuses the list.
  EXPECT_EQ(ListedIds(" FFDHE_2048 ,secp256r1,ecdhe_x25519", ListKind::kGroups, false),
            "256=FFDHE_2048 29=ecdhe_x25519 ");
  EXPECT_EQ(ListedIds(" FFDHE_2048 ,secp256r1,ecdhe_x25519", ListKind::kGroups, true), "!");
  // Scheme names read as groups are all unknown, so a non-strict walk yields nothing.
  EXPECT_EQ(ListedIds("ed448,rsa_pss_sha256", ListKind::kGroups, false), "");
  EXPECT_EQ(ListedIds("ed448,RSA_PSS_SHA256", ListKind::kSchemes, true), "2056=ed448 2052=RSA_PSS_SHA256 ");
  EXPECT_EQ(ListedIds("", ListKind::kSchemes, true), "");
  EXPECT_EQ(ListedIds(nullptr, ListKind::kGroups, true), "");
}

TEST(TlsSettingLists, HexValue) {
  EXPECT_EQ(HexValue("1F"), 31u);
  EXPECT_EQ(HexValue("1g"), 23u);  // g contributes its low four bits, 7
  // Each character shifts four bits into a 32-bit value, so the ninth digit pushes the leading 1
  // out: 0x23456789.
  EXPECT_EQ(HexValue("123456789"), 0x23456789u);
  EXPECT_EQ(HexValue(""), 0u);
  EXPECT_EQ(HexValue("deadBEEF"), 0xDEADBEEFu);
}

// The first four bytes of the 32 are the current time, big-endian, which must lie between the
// clock readings taken before and after.
TEST(TlsSettingLists, RandomBytesCarryTheTime) {
  const uint32_t before = static_cast<uint32_t>(std::time(nullptr));
  ByteString random;
  ASSERT_EQ(RandomBytes(32, random), 0);
  const uint32_t after = static_cast<uint32_t>(std::time(nullptr));
  ASSERT_EQ(random.Length(), 32);
  const unsigned char* b = random.Bytes();
  const uint32_t stamp = (uint32_t(b[0]) << 24) | (uint32_t(b[1]) << 16) | (uint32_t(b[2]) << 8) | b[3];
  EXPECT_GE(stamp, before);
  EXPECT_LE(stamp, after);
  // Four bytes are all random: over a few draws they are not the time.
  int timed = 0;
  for (int i = 0; i < 8; ++i) {
    ASSERT_EQ(RandomBytes(4, random), 0);
    ASSERT_EQ(random.Length(), 4);
    const unsigned char* r = random.Bytes();
    // A draw counts when its top two bytes equal the stamp's top two; if the time were written,
    // all 8 would count, while random bytes match each time with chance 1/65536.
    timed += ((uint32_t(r[0]) << 24) | (uint32_t(r[1]) << 16)) == (stamp & 0xFFFF0000u);
  }
  EXPECT_LT(timed, 8);
}

TEST(TlsSettingLists, ByteHelpers) {
  ByteString a("ab"), b("cd"), c("ef"), out;
  ASSERT_EQ(Concat2(a, b, out), 0);
  EXPECT_STREQ(out.CStr(), "abcd");
  ASSERT_EQ(Concat3(a, b, c, out), 0);
  EXPECT_STREQ(out.CStr(), "abcdef");
  // out is both an input and the result here, and the call still yields "abcdef" followed by "ab".
  ASSERT_EQ(Concat2(out, a, out), 0);
  EXPECT_STREQ(out.CStr(), "abcdefab");

  ByteString bytes;
  ASSERT_EQ(bytes.Set("\0\0x", 3), 0);
  // Only one zero is removed: "\0\0x" (3) becomes "\0x" (2).
  ASSERT_EQ(StripOneLeadingZero(bytes), 0);
  EXPECT_EQ(bytes.Length(), 2);
  // Lengthening pads zeros at the front, 2 to 4 bytes; fitting to 3 then removes one leading zero.
  ASSERT_EQ(FitToLength(bytes, 4), 0);
  EXPECT_TRUE(bytes.Equals("\0\0\0x", 4));
  ASSERT_EQ(FitToLength(bytes, 3), 0);
  EXPECT_TRUE(bytes.Equals("\0\0x", 3));
  ASSERT_EQ(bytes.Set("yz"), 0);
  ASSERT_EQ(FitToLength(bytes, 1), 0);  // longer without a leading zero: unchanged
  EXPECT_STREQ(bytes.CStr(), "yz");
  ByteString empty;
  // An empty string stays empty and the call still returns 0.
  ASSERT_EQ(StripOneLeadingZero(empty), 0);
  EXPECT_TRUE(empty.IsEmpty());
}

}  // namespace

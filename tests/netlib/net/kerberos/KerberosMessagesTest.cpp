// The requests' bytes: openssl asn1parse on the first AS-REQ, the
// KDCOptions and nonce fields, principal names, the GSS-API framing, and the
// client's user, encryption-type and configuration settings.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "TestSupport.h"
#include "TestText.h"
#include <tornell/net/kerberos/KerberosClient.h>

namespace {

using tornell::ByteString;
using tornell::KerberosClient;
using testsupport::Hex;
using testsupport::HexOf;

// ASSERT_* needs a void function. A failed step returns from Prepare only, not from the test that
// called it.
void Prepare(KerberosClient& client) {
  ASSERT_EQ(client.Init(), 1);
  ASSERT_EQ(client.SetUser("user@TEST.LOCAL"), 0);
  ASSERT_EQ(client.SetPassword("userpw"), 0);
  ASSERT_EQ(client.SetServicePrincipal("HTTP/localhost"), 0);
}

TEST(KerberosMessages, FirstAsRequestParsesWithOpenssl) {
  REQUIRE_OR_SKIP(testsupport::HaveOpenssl(), "openssl is not installed");
  KerberosClient client;
  Prepare(client);
  ByteString request;
  // Message type 10 is the one the openssl output must show as appl [ 10 ].
  ASSERT_EQ(client.BuildKdcRequest(10, true, request), 0);
  testsupport::TempFile der(std::string(request.Data(), static_cast<size_t>(request.Length())));
  ASSERT_TRUE(der.Made());
  bool ok = false;
  const std::string out = testsupport::RunCommand("openssl asn1parse -inform DER -in '" + der.Path() + "'", ok);
  ASSERT_TRUE(ok) << out;
  // The fields at depth 2 (the request) and depth 4 (its body), in order.
  std::string request2, body4;
  // Take a line such as "d=2 ... cont [ 1 ]". The text between "cont [ " (7 characters) and the
  // next space is kept, so n is "1". The numbers are gathered per depth in output order.
  for (const std::string& line : testsupport::Lines(out)) {
    const size_t at = line.find("cont [ ");
    if (at == std::string::npos) continue;
    const std::string n = line.substr(at + 7, line.find(' ', at + 7) - at - 7);
    if (line.find("d=2 ") != std::string::npos) request2 += n + ",";
    if (line.find("d=4 ") != std::string::npos) body4 += n + ",";
  }
  // The request holds fields 1, 2 and 4, and its body lacks 4 and 6. Comparing whole strings also
  // fixes their order.
  EXPECT_EQ(request2, "1,2,4,");
  EXPECT_EQ(body4, "0,1,2,3,5,7,8,");
  EXPECT_NE(out.find("appl [ 10 ]"), std::string::npos);
  EXPECT_NE(out.find(":19700101000000Z"), std::string::npos);
  // user, the realm, then krbtgt and the realm in the server name
  EXPECT_NE(out.find("l=   6 prim: GENERALSTRING"), std::string::npos) << out;
}

TEST(KerberosMessages, KdcOptions) {
  struct Case {
    const char* options;
    int type;
    const char* field;
  };
  const Case cases[] = {
      {"KDCOptions=0x40810010", 10, "a00703050040810010"},  // forwardable, renewable, canonicalize, renewable-ok
      {"KDCOptions=0x20000003", 10, "a00703050000000000"},  // forwarded, renew, validate
      {"KDCOptions=0x20000003", 12, "a00703050020000003"},
  };
  // The second and third cases show the same options being cleared for type 10 and sent unchanged
  // for type 12.
  for (const Case& c : cases) {
    KerberosClient client;
    Prepare(client);
    const char* answer = nullptr;
    ASSERT_EQ(client.ConfigText(c.options, answer), 0);
    ByteString body;
    ASSERT_EQ(client.BuildKdcRequestBody(c.type, body), 0);
    // The first field, right after the SEQUENCE header (short or 0x82 form).
    const size_t at = HexOf(body).find(c.field);
    EXPECT_TRUE(at == 4 || at == 8) << c.options << " " << c.type << " " << HexOf(body);
  }
}

// Masked to six bits, the first byte is often small and sometimes 0: the
// nonce still takes four content bytes.
TEST(KerberosMessages, NonceHasFourContentBytes) {
  KerberosClient client;
  Prepare(client);
  for (int i = 0; i < 200; ++i) {
    ByteString body;
    ASSERT_EQ(client.BuildKdcRequestBody(10, body), 0);
    const std::string hex = HexOf(body);
    // The two characters after this pattern are the nonce's first content byte, which must stay
    // below 0x40. The 200 rounds let random nonces reach small and zero first bytes.
    const size_t at = hex.find("a7060204");
    ASSERT_NE(at, std::string::npos) << hex;
    EXPECT_LT(std::stoi(hex.substr(at + 8, 2), nullptr, 16), 0x40);
  }
}

TEST(KerberosMessages, PrincipalNames) {
  struct Case {
    const char* text;
    int type;
    const char* der;
  };
  const Case cases[] = {
      {"a/b", 1, "300fa003020101a10830061b01611b0162"},
      {"a@b/c", 1, "3011a003020101a10a30081b03614062" "1b0163"},
      {"krbtgt@R", 2, "3014a003020102a10d300b1b066b72627467741b0152"},
      {"solo", 0, "300fa003020100a10830061b04736f6c6f"},
  };
  for (const Case& c : cases) {
    ByteString text(c.text), out;
    ASSERT_EQ(KerberosClient::BuildPrincipalName(text, out, c.type), 0);
    EXPECT_EQ(HexOf(out), c.der) << c.text;
    // BuildPrincipalName must leave its input text unchanged, which is checked after each build.
    EXPECT_STREQ(text.CStr(), c.text);
  }
}

TEST(KerberosMessages, GssTokenFraming) {
  ByteString apReq, out("kept");
  // An empty token returns success and leaves out as it was.
  ASSERT_EQ(KerberosClient::WrapGssToken(apReq, out), 0);
  EXPECT_STREQ(out.CStr(), "kept");
  ASSERT_EQ(apReq.Set("\x6e\x00", 2), 0);
  ASSERT_EQ(KerberosClient::WrapGssToken(apReq, out), 0);
  EXPECT_EQ(HexOf(out), "600f06092a864886f71201020201006e00");
}

// ---- replies the client cannot read -------------------------------------------------

class ReplyClient : public KerberosClient {
 public:
  // state_ is set directly so ProcessReply can be driven as if the AS or TGS request had been
  // sent.
  explicit ReplyClient(int state) {
    EXPECT_EQ(Init(), 1);
    EXPECT_EQ(SetUser("alice@TEST.LOCAL"), 0);
    EXPECT_EQ(SetPassword("alicepw"), 0);
    state_ = state;
  }
};

// A reply captured from MIT's KDC (the fuzzer's seed, without its first
// byte, which picks the parser).
std::string Seed(const char* name) {
  const std::string file =
      testsupport::ReadFileText(testsupport::SourceDir() / "tests/netlib/net/kerberos/fuzz_seeds" / name);
  // A missing or empty seed file yields an empty string, which the callers' size checks then fail.
  return file.empty() ? file : file.substr(1);
}

// The seed with the byte after the first occurrence of `mark` set to value.
std::string Patched(const std::string& seed, const std::string& mark, int offset, unsigned char value) {
  // offset may be negative: -1 overwrites the byte just before mark. When mark is absent, a
  // failure is recorded and the seed comes back unchanged.
  const size_t at = seed.find(mark);
  EXPECT_NE(at, std::string::npos) << Hex(mark);
  std::string out = seed;
  if (at != std::string::npos) out[at + static_cast<size_t>(offset)] = static_cast<char>(value);
  return out;
}

// Picks the DER length form by content size. For example, 200 bytes give tag, 0x81, 0xC8, and 300
// bytes give tag, 0x82, 0x01, 0x2C.
std::string Tlv(int tag, const std::string& content) {
  const size_t n = content.size();
  std::string head(1, static_cast<char>(tag));
  if (n < 0x80) {
    head += static_cast<char>(n);
  } else if (n < 0x100) {
    head += "\x81" + std::string(1, static_cast<char>(n));
  } else {
    head += "\x82" + std::string(1, static_cast<char>(n >> 8)) + std::string(1, static_cast<char>(n));
  }
  return head + content;
}

// The value is encoded as a single content byte.
std::string Int(int n, int value) { return Tlv(0xA0 + n, Tlv(0x02, std::string(1, static_cast<char>(value)))); }

std::string PaData(int type, const std::string& value) {
  return Tlv(0x30, Int(1, type) + Tlv(0xA2, Tlv(0x04, value)));
}

// KRB-ERROR 25 whose e-data names `entries` aes256 entries with this salt.
std::string PreauthDemand(int entries, const std::string& salt) {
  // With an empty salt, each entry is Int(0, 18) of 5 bytes under a 2-byte SEQUENCE header, 7
  // bytes in all. So 9000 entries make a 63,000-byte list, far above the 8192 bytes the
  // receive-buffer case keeps.
  std::string list;
  for (int i = 0; i < entries; ++i) list += Tlv(0x30, Int(0, 18) + (salt.empty() ? "" : Tlv(0xA1, Tlv(0x1B, salt))));
  // The list travels as the first of two PA-DATA entries; the second carries an empty value.
  const std::string methodData = Tlv(0x30, PaData(19, Tlv(0x30, list)) + PaData(2, ""));
  const std::string fields = Int(0, 5) + Int(1, 30) + Tlv(0xA4, Tlv(0x18, "20260101000000Z")) + Int(5, 0) +
                             Int(6, 25) + Tlv(0xA9, Tlv(0x1B, "TEST.LOCAL")) + Tlv(0xAC, Tlv(0x04, methodData));
  return Tlv(0x7E, Tlv(0x30, fields));
}

// Every cut of a reply, by its sender or by the receive buffer, is refused
// with a text that says so; before, the text was empty.
TEST(KerberosReplies, EveryTruncationIsNamed) {
  struct Reply {
    const char* seed;
    int state;
    const char* name;
  };
  const Reply replies[] = {{"krb_error_25", tornell::kKerberosAsSent, "KRB-ERROR"},
                           {"as_rep", tornell::kKerberosAsSent, "AS-REP"},
                           {"tgs_rep", tornell::kKerberosTgsSent, "TGS-REP"}};
  for (const Reply& r : replies) {
    const std::string whole = Seed(r.seed);
    ASSERT_GT(whole.size(), 100u) << r.seed;
    // Computes the outer header size. When the second byte has its top bit set, its low bits count
    // the length bytes that follow, so 0x82 gives a four-byte header. Cuts shorter than that
    // expect the header message.
    const size_t header = (whole[1] & 0x80) != 0 ? 2u + (whole[1] & 0x7F) : 2u;
    // A fresh client for each cut keeps one cut's state and error text out of the next. Every cut
    // expects 447 and a text quoting the seed's whole size as the announced length, which holds
    // only while each seed is exactly one message.
    for (size_t cut = 1; cut < whole.size(); ++cut) {
      ReplyClient client(r.state);
      ByteString message;
      ASSERT_EQ(message.Set(whole.data(), static_cast<int>(cut)), 0);
      EXPECT_EQ(client.ProcessReply(message), 447) << r.seed << " cut to " << cut;
      const std::string expected =
          std::string("The KDC's ") + r.name + " is cut short: " +
          (cut < header ? "the datagram of " + std::to_string(cut) + " bytes ends inside its header."
                        : "it announces " + std::to_string(whole.size()) + " bytes, the datagram holds " +
                              std::to_string(cut) + ".");
      ASSERT_EQ(client.GetLastErrorText(), expected) << r.seed << " cut to " << cut;
    }
  }
}

TEST(KerberosReplies, OdditiesNameTheElement) {
  const std::string error25 = Seed("krb_error_25");
  const std::string asRep = Seed("as_rep");
  // Cut to 8192 bytes below, this reply fills the receive buffer, so the expected text adds that
  // the buffer may have cut it.
  const std::string hugeDemand = PreauthDemand(9000, "");
  struct Case {
    const char* what;
    std::string reply;
    int state;
    int code;
    std::string text;
  };
  // Faults inside the e-data of an error carrying 0x19 give 952 and name that error. Faults in the
  // error's own fields or in an AS-REP give 447. Empty, foreign or mismatched replies give 1.
  const Case cases[] = {
      {"error-code longer than its field", Patched(error25, "\xA6\x03\x02\x01\x19", 3, 0x05), tornell::kKerberosAsSent,
       447, "The KDC's KRB-ERROR could not be read: its error-code [6] is missing or cut short."},
      {"salt longer than its field", Patched(error25, "TEST.LOCALalice", -1, 0x10), tornell::kKerberosAsSent, 952,
       "The KDC's KRB-ERROR (0x19, pre-authentication required) could not be read: its PA-ETYPE-INFO2 entry 1 salt "
       "[1] is missing or cut short."},
      {"9,000 entries", hugeDemand, tornell::kKerberosAsSent, 952,
       "The KDC's KRB-ERROR (0x19, pre-authentication required) could not be read: its PA-ETYPE-INFO2 is refused: it "
       "holds more than 64 entries."},
      {"a 64 KB salt", PreauthDemand(1, std::string(65000, 's')), tornell::kKerberosAsSent, 952,
       "The KDC's KRB-ERROR (0x19, pre-authentication required) could not be read: its PA-ETYPE-INFO2 entry 1 salt "
       "[1] of 65000 bytes is refused: a salt takes at most 4096."},
      {"9,000 entries cut at the receive buffer", hugeDemand.substr(0, 8192), tornell::kKerberosAsSent, 447,
       "The KDC's KRB-ERROR is cut short: it announces " + std::to_string(hugeDemand.size()) +
           " bytes, the datagram holds 8192, as many as the receive buffer takes."},
      {"AS-REP salt longer than its field", Patched(asRep, "TEST.LOCALuser", -1, 0x0F), tornell::kKerberosAsSent, 447,
       "The KDC's AS-REP could not be read: its PA-ETYPE-INFO2 entry 1 salt [1] is missing or cut short."},
      {"ticket longer than the reply", Patched(asRep, "\xA5\x82\x01\x85", 2, 0x02), tornell::kKerberosAsSent, 447,
       "The KDC's AS-REP could not be read: its ticket [5] is missing or cut short."},
      {"cipher longer than its field", Patched(asRep, "\xA2\x81\xC6\x04\x81\xC3", 5, 0xC4), tornell::kKerberosAsSent,
       447, "The KDC's AS-REP could not be read: its enc-part [6] EncryptedData is missing or cut short."},
      {"empty", "", tornell::kKerberosAsSent, 1, "Error response: the KDC's reply is empty."},
      {"not Kerberos", "\x30\x03\x02\x01\x05", tornell::kKerberosAsSent, 1,
       "Error response: the KDC's reply is no Kerberos reply (its first byte is 0x30)."},
      {"TGS-REP for an AS-REQ", Seed("tgs_rep"), tornell::kKerberosAsSent, 1,
       "Error response: the KDC's reply does not answer this request (a TGS-REP came while an AS-REP was awaited)."},
      {"AS-REP for a TGS-REQ", asRep, tornell::kKerberosTgsSent, 1,
       "Error response: the KDC's reply does not answer this request (an AS-REP came while a TGS-REP was awaited)."},
  };
  for (const Case& c : cases) {
    ReplyClient client(c.state);
    ByteString message;
    ASSERT_EQ(message.Set(c.reply.data(), static_cast<int>(c.reply.size())), 0);
    EXPECT_EQ(client.ProcessReply(message), c.code) << c.what;
    EXPECT_EQ(client.GetLastErrorText(), c.text) << c.what;
    // A refused reply must leave the client in the state it was given.
    EXPECT_EQ(client.GetState(), c.state) << c.what;
  }
}

TEST(KerberosClientSettings, SetUser) {
  struct Case {
    const char* text;
    const char* user;
    const char* realm;
  };
  const Case cases[] = {
      {"bob@EXAMPLE.COM", "bob", "EXAMPLE.COM"},
      {"EXAMPLE.COM/bob", "bob", "EXAMPLE.COM"},
      {"svc/host@EXAMPLE.COM", "svc/host", "EXAMPLE.COM"},
      {"bob", "bob", ""},
  };
  // SetUser accepts both user@REALM and REALM/user. In svc/host@REALM the slash stays in the user
  // part.
  for (const Case& c : cases) {
    KerberosClient client;
    ASSERT_EQ(client.Init(), 1);
    ASSERT_EQ(client.SetUser(c.text), 0);
    ByteString body;
    ASSERT_EQ(client.BuildKdcRequestBody(10, body), 0);
    ByteString name(c.user), expected;
    ASSERT_EQ(KerberosClient::BuildPrincipalName(name, expected, 1), 0);
    // The expected name is looked for after "a1" and a single length byte, which matches only
    // encodings shorter than 128 bytes.
    EXPECT_NE(HexOf(body).find("a1" + Hex(std::string(1, static_cast<char>(expected.Length()))) + HexOf(expected)),
              std::string::npos)
        << c.text;
    // For "bob" the realm is empty and Hex("") is found at 0, so this check passes without any
    // realm.
    EXPECT_NE(HexOf(body).find(Hex(std::string(c.realm))), std::string::npos) << c.text;
  }
  KerberosClient client;
  ASSERT_EQ(client.Init(), 1);
  ASSERT_EQ(client.SetUser("bob"), 0);
  EXPECT_EQ(client.Authenticate(), 951);
  EXPECT_STREQ(client.GetLastErrorText(), "Invalid username. User must be \"user@REALM\".");
}

TEST(KerberosClientSettings, EncryptionTypesAndKeys) {
  KerberosClient client;
  ASSERT_EQ(client.Init(), 1);
  const char* answer = nullptr;
  ASSERT_EQ(client.ConfigText("EncryptionTypes", answer), 0);
  EXPECT_STREQ(answer, "aes256-cts-hmac-sha1-96,des-cbc-md5,rc4-hmac,aes128-cts-hmac-sha1-96");
  // The list is split at commas without trimming, so the second name keeps its leading space and
  // is refused with 954; the text shows this as a doubled space. Names before the bad one stay
  // set, as the next answer shows.
  EXPECT_EQ(client.ConfigText("EncryptionTypes=rc4-hmac, aes128-cts-hmac-sha1-96", answer), 954);
  EXPECT_STREQ(client.GetLastErrorText(), "Invalid encryption type:  aes128-cts-hmac-sha1-96");
  ASSERT_EQ(client.ConfigText("EncryptionTypes", answer), 0);
  EXPECT_STREQ(answer, "rc4-hmac");
  // Keys are matched without regard to case, and * restores the default list.
  ASSERT_EQ(client.ConfigText("encryptiontypes=*", answer), 0);
  ASSERT_EQ(client.ConfigText("EncryptionTypes", answer), 0);
  EXPECT_STREQ(answer, "aes256-cts-hmac-sha1-96,des-cbc-md5,rc4-hmac,aes128-cts-hmac-sha1-96");

  // An upper-case 0X prefix is still read as hex, and the value is read back in decimal, so 0X10
  // gives "16".
  ASSERT_EQ(client.ConfigText("KDCOptions=0X10", answer), 0);
  ASSERT_EQ(client.ConfigText("KDCOptions", answer), 0);
  EXPECT_STREQ(answer, "16");
  // The value "yes" is accepted and read back as "True".
  ASSERT_EQ(client.ConfigText("LogKerberosPackets=yes", answer), 0);
  ASSERT_EQ(client.ConfigText("LogKerberosPackets", answer), 0);
  EXPECT_STREQ(answer, "True");
  ASSERT_EQ(client.ConfigText("UsePlatformKerberosAPI=1", answer), 0);
  // Once the platform API is requested, Authenticate stops with 306.
  EXPECT_EQ(client.Authenticate(), 306);
  EXPECT_STREQ(client.GetLastErrorText(), "This platform's Kerberos API is not supported.");
  // A key of the socket core is not the client's: it goes to the component base.
  EXPECT_NE(client.ConfigText("CodePage", answer), 954);
}

}  // namespace

/*
 * Checks the socket's text settings interface and the settings around it. ConfigText takes either
 * "Name=value" to set a value or a bare name to query one, answering through an out-pointer and
 * returning a status code. These tests walk through each key's default and round trip, the
 * aliases, and the keys with rules of their own. Other tests cover time-outs, Reset, socket buffer
 * sizes, certificate settings, error texts, Kerberos token detection, the authentication token
 * provider and two text helpers.
 */
#include <gtest/gtest.h>

#include <string>

#include "SocketTestSupport.h"
#include <tornell/core/text/ByteString.h>
#include <tornell/net/auth/AuthTokenProvider.h>

using sockettest::TestSocket;

namespace {

// Each query must succeed, and a null answer counts as empty text.
std::string Query(TestSocket& s, const char* key) {
  const char* answer = nullptr;
  EXPECT_EQ(s.ConfigText(key, answer), 0) << key;
  return answer != nullptr ? answer : "";
}

struct SettingCase {
  const char* key;
  const char* fresh;  // answer of a fresh object
  const char* set;    // value written
  const char* after;  // answer afterwards
};

// Every key of the socket settings handler: default, then a round trip.
const SettingCase kSettings[] = {
    {"SelectWaitMillis", "20", "0x40", "64"},
    {"AbsoluteTimeout", "False", "yes", "True"},
    {"TimeoutInMilliseconds", "0", "TRUE", "1"},
    {"WinsockStatus", "0", "5", "0"},
    {"IgnoreExternalEvents", "False", "1", "True"},
    {"SSLEnabledCipherSuites", "", "AES128-GCM-SHA256", "AES128-GCM-SHA256"},
    {"SSLAlgorithmList", "", "CALG_AES_256", "CALG_AES_256"},
    {"SSLSecurityFlags", "0", "0x1FFFFFFFF", "-1"},
    {"SSLIncludeCertChain", "False", "True", "True"},
    {"SSLEnabledProtocols", "4032", "0x100000300", "768"},
    {"SSLEnableRenegotiation", "True", "False", "False"},
    {"UseIPv6", "False", "2", "True"},
    {"UseGetAddrInfo", "True", "no", "False"},
    {"KerberosSPN", "", "HTTP/web.example", "HTTP/web.example"},
    {"UseSystemSSPI", "False", "True", "False"},
    {"RecordToFile", "", "/tmp/t.exp", "/tmp/t.exp"},
    {"UseInternalSecurityAPI", "True", "False", "False"},
    {"selectwaitmillis", "20", "7", "7"},  // keys ignore case
};

TEST(SocketSettings, EveryKeyDefaultAndRoundTrip) {
  for (const SettingCase& c : kSettings) {
    SCOPED_TRACE(c.key);
    TestSocket s;
    // Each case uses a fresh object, so one key's write cannot leak into another key's default.
    EXPECT_EQ(Query(s, c.key), c.fresh);
    EXPECT_EQ(Set(s, std::string(c.key) + "=" + c.set), 0);
    // Answers are normalised: "0x40" reads back as 64, yes or 2 as True, and TRUE as 1 for
    // TimeoutInMilliseconds. 0x1FFFFFFFF keeps its low 32 bits and shows as -1, and 0x100000300
    // shows as 768. WinsockStatus and UseSystemSSPI still answer 0 and False after a write.
    EXPECT_EQ(Query(s, c.key), c.after);
  }
}

TEST(SocketSettings, KeysWithRulesOfTheirOwn) {
  TestSocket s;
  // One setting under two names.
  Set(s, "SSLAlgorithmList=x");
  // SSLAlgorithmList and SSLEnabledCipherSuites read and write the same value.
  EXPECT_EQ(Query(s, "SSLEnabledCipherSuites"), "x");
  // "on" is the only way to switch recording on; the query reads the transcript.
  EXPECT_EQ(Set(s, "RecordToString=ON"), 0);
  EXPECT_EQ(0, s.LogData(0, "hi", 2));
  EXPECT_EQ(Query(s, "RecordToString"), "\r\nexpect -exact \"hi\"\r\n");
  // True switches recording off, so "more" is not added, while the earlier text stays.
  Set(s, "RecordToString=True");
  EXPECT_EQ(0, s.LogData(0, "more", 4));
  EXPECT_EQ(Query(s, "RecordToString"), "\r\nexpect -exact \"hi\"\r\n");
  // UseIPv6: yes sets the flag, on does not.
  Set(s, "UseIPv6=yes");
  EXPECT_EQ(Query(s, "UseIPv6"), "True");
  Set(s, "UseIPv6=on");
  EXPECT_EQ(Query(s, "UseIPv6"), "False");

  const char* answer = nullptr;
  for (const char* request : {"UseFIPSCompliantAPI", "UseFIPSCompliantAPI=True"}) {
    // The error is cleared first so that the text checked comes from this request; querying and
    // setting fail alike, with -1 and an empty answer.
    s.ClearError();
    EXPECT_EQ(s.ConfigText(request, answer), -1);
    EXPECT_STREQ(answer, "");
    EXPECT_STREQ(s.GetLastErrorText(),
                 "UseFIPSCompliantAPI is not applicable in this environment. The UseFIPSCompliantAPI "
                 "setting may only be set if the OpenSSL FIPS Object Module is in use.");
  }
  // An unknown key fails with -1 and an error text of its own.
  EXPECT_EQ(s.ConfigText("NoSuchKey", answer), -1);
  EXPECT_STREQ(s.GetLastErrorText(), "Unknown config setting.");
  EXPECT_EQ(Set(s, "CodePage=65001"), 0);  // passed on to the component base
  EXPECT_EQ(Query(s, "CodePage"), "65001");
}

TEST(SocketSettings, TimeoutKeepsItsNumberWhenTheUnitChanges) {
  TestSocket s;
  s.SetTimeout(60, 0);
  // StartTimeout turns the 60-second time-out into a deadline; switching the unit then keeps the
  // number 60 but clears that deadline.
  s.StartTimeout();
  EXPECT_NE(s.GetDeadline(), 0u);
  Set(s, "TimeoutInMilliseconds=True");
  EXPECT_EQ(s.GetTimeout(), 60);
  EXPECT_EQ(s.GetDeadline(), 0u);
  Set(s, "TimeoutInMilliseconds=False");
  EXPECT_EQ(s.GetTimeout(), 60);
  s.SetTimeout(3000000, 1);  // 3e9 ms does not fit: the longest time-out
  // 3000000 × 1000 = 3,000,000,000 exceeds the int maximum of 2147483647 ms, so the count is
  // clamped to 2147483, the largest count whose milliseconds still fit.
  EXPECT_EQ(s.GetTimeout(), 2147483);
  s.SetTimeout(static_cast<unsigned>(-1), 1);  // callers give negatives their own meaning
  EXPECT_EQ(s.GetTimeout(), -1);
  // An idle time-out of 7 sets an idle deadline that has not yet passed immediately afterwards.
  s.SetIdleTimeout(7, 1);
  EXPECT_EQ(s.GetIdleTimeout(), 7);
  EXPECT_NE(s.GetIdleDeadline(), 0u);
  EXPECT_FALSE(s.IdleDeadlinePassed());
}

TEST(SocketSettings, ResetKeepsTheTlsAndRecordingSettings) {
  TestSocket s;
  Set(s, "SSLEnabledProtocols=12");
  Set(s, "KerberosSPN=spn");
  Set(s, "SelectWaitMillis=5");
  Set(s, "UseIPv6=True");
  EXPECT_EQ(0, s.SetSslCertStorePassword("pw"));
  // Reset returns 1 here. It keeps the TLS protocols, the Kerberos SPN and the certificate store
  // password, but puts SelectWaitMillis and UseIPv6 back to their defaults and both buffer sizes
  // to 65536.
  EXPECT_EQ(s.Reset(), 1);
  EXPECT_EQ(Query(s, "SSLEnabledProtocols"), "12");
  EXPECT_EQ(Query(s, "KerberosSPN"), "spn");
  EXPECT_EQ(Query(s, "SelectWaitMillis"), "20");
  EXPECT_EQ(Query(s, "UseIPv6"), "False");
  EXPECT_STREQ(s.GetSslCertStorePassword(), "pw");
  EXPECT_EQ(s.GetReceiveBufferSize(), 65536);
  EXPECT_EQ(s.GetSendBufferSize(), 65536);
  // signal returns the previous handler, so this checks that Reset left SIGPIPE ignored, and it
  // leaves SIGPIPE ignored afterwards.
  EXPECT_EQ(signal(SIGPIPE, SIG_IGN), SIG_IGN);
}

TEST(SocketSettings, BufferSizesApplyToAnOpenSocket) {
  TestSocket s;
  // Placing a raw descriptor in the object makes the buffer-size setter apply the size to that
  // socket.
  s.descriptor_ = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(s.descriptor_, 0);
  EXPECT_EQ(s.SetReceiveBufferSize(32768), 0);
  int value = 0;
  socklen_t size = sizeof value;
  getsockopt(s.descriptor_, SOL_SOCKET, SO_RCVBUF, &value, &size);
  EXPECT_GE(value, 32768);  // the kernel doubles what it is given
  close(s.descriptor_);
  // On the closed descriptor the setter returns EBADF but still keeps 1000 as the size.
  EXPECT_EQ(s.SetSendBufferSize(1000), EBADF);
  EXPECT_EQ(s.GetSendBufferSize(), 1000);
  // Clears the field so that the object no longer holds the closed descriptor.
  s.descriptor_ = -1;
}

TEST(SocketSettings, CertificateSettings) {
  TestSocket s;
  int length = 0;
  // An empty certificate with length 0 succeeds and selects index 0, while bytes that are not a
  // certificate give 272 and index -1.
  EXPECT_EQ(s.SetSslCertEncoded("", length), 0);
  EXPECT_EQ(s.GetSelectedCertificateIndex(), 0);
  length = 3;
  EXPECT_EQ(s.SetSslCertEncoded("abc", length), 272);
  EXPECT_EQ(s.GetSelectedCertificateIndex(), -1);
  // The store, subject and P7B setters give 306 here, and the subject stays unset.
  EXPECT_EQ(s.SetSslCertStore("x", 1), 306);
  char subject[] = "CN=x";
  EXPECT_EQ(s.SetSslCertSubject(subject), 306);
  EXPECT_EQ(s.GetSslCertSubject(), nullptr);
  // A null password is stored as empty text.
  EXPECT_EQ(s.SetSslCertStorePassword(nullptr), 0);
  EXPECT_STREQ(s.GetSslCertStorePassword(), "");
  // A missing store file gives 3 and an error text of its own.
  EXPECT_EQ(s.LoadSslCertStoreFile("/nonexistent/store.p7b"), 3);
  EXPECT_STREQ(s.GetLastErrorText(), "The certificate file could not be opened.");
  EXPECT_EQ(s.SetSslCertStoreP7b("x", 1), 306);
  EXPECT_STREQ(s.GetLastErrorText(), "P7B support is not available in the Unix edition.");
}

TEST(SocketSettings, ReportErrorTexts) {
  TestSocket s;
  // Code 0 sets no text.
  EXPECT_EQ(s.ReportError(0), 0);
  EXPECT_STREQ(s.GetLastErrorText(), "");
  EXPECT_EQ(s.ReportError(110), 110);
  EXPECT_STREQ(s.GetLastErrorText(), "[110] Connection timed out.");
  EXPECT_EQ(s.ReportError(111), 111);  // a text is there already
  EXPECT_STREQ(s.GetLastErrorText(), "[110] Connection timed out.");
  // Codes 301 and 200 replace the earlier text with their own, unlike 111 above, and none of these
  // calls changes the last error code, which stays 0.
  EXPECT_EQ(s.ReportError(301), 301);
  EXPECT_STREQ(s.GetLastErrorText(), "Interrupted.");
  EXPECT_EQ(s.ReportError(200), 200);
  EXPECT_STREQ(s.GetLastErrorText(), "Out of memory.");
  EXPECT_EQ(s.GetLastErrorCode(), 0);
}

TEST(SocketSettings, KerberosTokenIsFoundAfterTheFirstByte) {
  TestSocket s;
  tornell::ByteString token;
  const unsigned char oid[] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x12, 0x01, 0x02, 0x02};
  // With the header bytes in front, the OID bytes start at offset 4; the bare OID and an NTLM
  // token are both rejected as Kerberos.
  const unsigned char withHeader[] = {0x60, 0x0B, 0x06, 0x09, 0x2A, 0x86, 0x48, 0x86,
                                      0xF7, 0x12, 0x01, 0x02, 0x02};
  EXPECT_EQ(0, token.AppendBase64(withHeader, sizeof withHeader, 0, 64, 0));
  EXPECT_EQ(s.IsKerberosToken(token.CStr()), 1);
  token.Clear();
  EXPECT_EQ(0, token.AppendBase64(oid, sizeof oid, 0, 64, 0));
  EXPECT_EQ(s.IsKerberosToken(token.CStr()), 0);
  EXPECT_EQ(s.IsKerberosToken("TlRMTVNTUAABAAAA"), 0);  // NTLM
}

TEST(SocketSettings, AuthTokenProviderCredentialsAndDiagnostics) {
  TestSocket s;
  // The user text is split at its first backslash: CORP becomes the domain and bob\x the user, as
  // the diagnostics show.
  EXPECT_EQ(s.SetAuthCredentials("NTLM", "CORP\\bob\\x", "secret"), 0);
  tornell::ByteString out;
  EXPECT_EQ(0, out.Set("stale"));
  // The stale content of out is replaced by the new token.
  const int status = s.GetAuthToken(out, "NTLM", "web.example", "");
  EXPECT_EQ(status, 0);
  EXPECT_EQ(std::string(out.CStr()).rfind("TlRMTVNTUAABAAAA", 0), 0u);  // NEGOTIATE in Base64
  // The diagnostics show the password only as its length, 6.
  EXPECT_EQ(std::string(s.GetAuthDiagnostics())
                .rfind("Getting authentication token.\r\nParameters:\r\n\tprotocol=\"NTLM\", "
                       "user=\"bob\\x\", domain=\"CORP\", password(len)=\"6\", server=\"web.example\", "
                       "server side=\"False\"\r\n",
                       0),
            0u);

  tornell::AuthTokenProvider provider;
  EXPECT_STREQ(provider.GetDiagnosticText(), "");
  EXPECT_STREQ(provider.GetErrorText(), "");
  EXPECT_EQ(provider.SetCredentials("NTLM", "alice", ""), 0);
  // A nonzero server-side value makes GetToken succeed without producing a token when the input is
  // empty.
  EXPECT_EQ(provider.SetServerSide(5), 0);
  tornell::ByteString input;
  tornell::ByteString token;
  EXPECT_EQ(provider.GetToken(token, "NTLM", "h", input, nullptr), 0);  // server side: no token
  EXPECT_EQ(token.Length(), 0);
  EXPECT_NE(std::string(provider.GetDiagnosticText()).find("user=\"alice\", domain=\"\""),
            std::string::npos);
  // Turning on system SSPI is accepted, but the getter still reports 0.
  EXPECT_EQ(provider.SetUseSystemSspi(1), 0);
  EXPECT_EQ(provider.GetUseSystemSspi(), 0);
}

TEST(SocketSettings, XmlElementTextAndCopyText) {
  tornell::ByteString doc;
  EXPECT_EQ(0, doc.Set("<a><s:Value attr=\"1\">inner<x/></s:Value><Value>two</Value></a>"));
  tornell::ByteString out;
  // The lookup matches the prefixed s:Value by its local name, takes the first match and returns
  // its inner markup, child element included.
  EXPECT_EQ(TestSocket::GetXmlElementText("Value", doc, out), 0);
  EXPECT_STREQ(out.CStr(), "inner<x/>");
  out.Clear();
  // A missing element succeeds with empty text.
  EXPECT_EQ(TestSocket::GetXmlElementText("Missing", doc, out), 0);
  EXPECT_STREQ(out.CStr(), "");

  char buffer[5] = {'x', 'x', 'x', 'x', 'x'};
  // With room for 5 chars, 4 are copied plus the terminator and the count 4 is returned; null text
  // copies nothing and returns 0.
  EXPECT_EQ(TestSocket::CopyText(buffer, 5, 0, "abcdefg"), 4);
  EXPECT_STREQ(buffer, "abcd");
  EXPECT_EQ(TestSocket::CopyText(buffer, 5, 0, nullptr), 0);
}

}  // namespace

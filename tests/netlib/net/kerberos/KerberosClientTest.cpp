// The Kerberos client against a real MIT KDC on loopback, with its tokens
// checked by MIT's GSS acceptor (python3-gssapi), and the request bytes
// checked by openssl asn1parse.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "KerberosClientSupport.h"

namespace {

using kerberostest::Realm;
using kerberostest::TestClient;
using testsupport::Hex;

class KerberosClientTest : public kerberostest::RealmTest {};

// MIT takes an AP-REQ whose authenticator carries no GSS checksum as one
// with no flags: the token is accepted as it stands.
TEST_F(KerberosClientTest, MitAcceptsTheToken) {
  TestClient client;
  realm_->Prepare(client, "user@TEST.LOCAL", "userpw", realm_->port);
  ASSERT_EQ(client.Authenticate(), 0) << client.GetLastErrorText();
  // aes256 is offered first: the user's key and the session keys are aes256.
  EXPECT_NE(client.Logs().find("Current Encrypt Type is 18."), std::string::npos) << client.Logs();
  EXPECT_EQ(client.GetEtype(), 18);
  EXPECT_EQ(client.GetState(), 0);
  EXPECT_FALSE(client.IsActive());
  const char* data = nullptr;
  int length = 0;
  ASSERT_EQ(client.GetAuthToken(data, length), 0);
  ASSERT_GT(length, 0);
  EXPECT_EQ(static_cast<unsigned char>(data[0]), 0x60);
  EXPECT_EQ(realm_->Accept(std::string(data, static_cast<size_t>(length))), "user@TEST.LOCAL");
  EXPECT_EQ(client.Packets(), "0 KRB_AS_REQ|1 KRB_AS_REP|0 KRB_TGS_REQ|1 KRB_TGS_REP");
}

TEST_F(KerberosClientTest, PreAuthenticatedUserAndEncodedToken) {
  TestClient client;
  realm_->Prepare(client, "alice@TEST.LOCAL", "alicepw", realm_->port);
  ASSERT_EQ(client.SetEncodeAuthToken(1), 0);
  const char* answer = nullptr;
  ASSERT_EQ(client.ConfigText("LogKerberosPackets=true", answer), 0);
  ASSERT_EQ(client.Authenticate(), 0) << client.GetLastErrorText();
  // With packet logging each name is followed by a dump of the datagram.
  ASSERT_FALSE(client.rawPackets.empty());
  EXPECT_EQ(client.rawPackets[0].rfind("KRB_AS_REQ.\r\n00000000  6A ", 0), 0u) << client.rawPackets[0];
  EXPECT_EQ(client.rawPackets[1].rfind("KRB_ERROR.\r\n00000000  7E ", 0), 0u) << client.rawPackets[1];
  EXPECT_EQ(client.Packets(), "0 KRB_AS_REQ|1 KRB_ERROR|0 KRB_AS_REQ|1 KRB_AS_REP|0 KRB_TGS_REQ|1 KRB_TGS_REP");
  const char* data = nullptr;
  int length = 0;
  ASSERT_EQ(client.GetAuthToken(data, length), 0);
  tornell::ByteString decoded;
  ASSERT_EQ(decoded.Set(data, length), 0);
  ASSERT_EQ(decoded.Base64Decode(), 0);
  EXPECT_EQ(decoded.ByteAt(0), 0x60);
  EXPECT_EQ(realm_->Accept(std::string(decoded.Data(), static_cast<size_t>(decoded.Length()))), "alice@TEST.LOCAL");
  EXPECT_NE(client.Logs().find("Current Encrypt Type is 18."), std::string::npos) << client.Logs();
  EXPECT_NE(client.Logs().find("Current Salt is \"TEST.LOCALalice\"."), std::string::npos) << client.Logs();
  // The key stays out of the log; its length is all that shows.
  EXPECT_NE(client.Logs().find("Kerberos Key Hex String:\r\n(32 bytes)"), std::string::npos) << client.Logs();

  // A second exchange on the same object starts again from the AS-REQ.
  client.ClearRecords();
  ASSERT_EQ(client.Authenticate(), 0) << client.GetLastErrorText();
  EXPECT_EQ(client.Packets(), "0 KRB_AS_REQ|1 KRB_ERROR|0 KRB_AS_REQ|1 KRB_AS_REP|0 KRB_TGS_REQ|1 KRB_TGS_REP");
}

TEST_F(KerberosClientTest, EncryptionTypes) {
  struct Case {
    const char* user;
    const char* password;
    const char* types;
    const char* spn;
    int etype;
  };
  const Case cases[] = {
      {"user@TEST.LOCAL", "userpw", "aes256-cts-hmac-sha1-96", "HTTP/localhost", 18},
      {"alice@TEST.LOCAL", "alicepw", "aes256-cts-hmac-sha1-96", "HTTP/localhost", 18},
      {"carol@TEST.LOCAL", "carolpw", "rc4-hmac", "HTTP/localhost", 23},
      {"carol@TEST.LOCAL", "carolpw", "*", "HTTP/localhost", 18},
      {"user@TEST.LOCAL", "userpw", "aes128-cts-hmac-sha1-96", "HTTP/localhost", 17},
      // An account and a service with aes256 keys only: the default offer
      // holds aes256.
      {"dave@TEST.LOCAL", "davepw", "*", "HTTP/localhost", 18},
      {"user@TEST.LOCAL", "userpw", "*", "HTTP/aes256", 18},
      // The rc4-hmac key of a password that is not ASCII comes from its
      // UTF-16 form, as MIT makes it; aes takes its UTF-8 bytes.
      {"grete@TEST.LOCAL", "Gr\xC3\xBC\xC3\x9F" "e-Pw-1", "rc4-hmac", "HTTP/localhost", 23},
      {"grete@TEST.LOCAL", "Gr\xC3\xBC\xC3\x9F" "e-Pw-1", "*", "HTTP/localhost", 18},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.user) + " " + c.types + " " + c.spn);
    TestClient client;
    realm_->Prepare(client, c.user, c.password, realm_->port);
    ASSERT_EQ(client.SetServicePrincipal(c.spn), 0);
    const char* answer = nullptr;
    ASSERT_EQ(client.ConfigText((std::string("EncryptionTypes=") + c.types).c_str(), answer), 0);
    if (client.Authenticate() != 0) {
      ADD_FAILURE() << client.GetLastErrorText();
      continue;
    }
    EXPECT_EQ(client.GetEtype(), c.etype);
    const char* data = nullptr;
    int length = 0;
    ASSERT_EQ(client.GetAuthToken(data, length), 0);
    EXPECT_EQ(realm_->Accept(std::string(data, static_cast<size_t>(length))), std::string(c.user));
  }
}

TEST_F(KerberosClientTest, KdcErrors) {
  struct Case {
    const char* user;
    const char* password;
    const char* types;  // EncryptionTypes; null: the default
    int code;
    const char* text;
    const char* packets;
    int failedLoginsAdded;  // by the KDC; -1: not looked at
  };
  const Case cases[] = {
      {"nobody@TEST.LOCAL", "x", nullptr, 952,
       "Received KRB-ERROR response. Error Code: 0x6 (KDC_ERR_C_PRINCIPAL_UNKNOWN). Client not found in Kerberos "
       "database.",
       "0 KRB_AS_REQ|1 KRB_ERROR", -1},
      {"alice@TEST.LOCAL", "wrong", nullptr, 952,
       "Received KRB-ERROR response. Error Code: 0x18 (KDC_ERR_PREAUTH_FAILED). Pre-authentication information was "
       "invalid.",
       "0 KRB_AS_REQ|1 KRB_ERROR|0 KRB_AS_REQ|1 KRB_ERROR", -1},
      // Without pre-authentication the KDC answers anyone; the reply does not decrypt.
      {"user@TEST.LOCAL", "wrong", nullptr, 953,
       "Integrity check error: the KDC's answer could not be decrypted with the password's key (the password is "
       "wrong).",
       "0 KRB_AS_REQ|1 KRB_AS_REP", -1},
      {"user", "userpw", nullptr, 951, "Invalid username. User must be \"user@REALM\".", "", -1},
      // The KDC counts a wrong password...
      {"dave@TEST.LOCAL", "wrong", nullptr, 952,
       "Received KRB-ERROR response. Error Code: 0x18 (KDC_ERR_PREAUTH_FAILED). Pre-authentication information was "
       "invalid.",
       "0 KRB_AS_REQ|1 KRB_ERROR|0 KRB_AS_REQ|1 KRB_ERROR", 1},
      // ...but a demand that names no key the client offered gets no
      // timestamp under a guessed one: nothing counts against the account.
      {"dave@TEST.LOCAL", "davepw", "rc4-hmac,aes128-cts-hmac-sha1-96", 952,
       "no encryption type in common with the KDC: it offers none; the client offers 23, 17.",
       "0 KRB_AS_REQ|1 KRB_ERROR", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.user) + " " + c.password);
    TestClient client;
    realm_->Prepare(client, c.user, c.password, realm_->port);
    const char* answer = nullptr;
    const std::string types = c.types != nullptr ? std::string("EncryptionTypes=") + c.types : "EncryptionTypes=*";
    ASSERT_EQ(client.ConfigText(types.c_str(), answer), 0);
    const std::string principal = std::string(c.user).substr(0, std::string(c.user).find('@'));
    const int failedBefore = c.failedLoginsAdded >= 0 ? realm_->FailedLogins(principal) : 0;
    ASSERT_GE(failedBefore, 0) << "kadmin.local getprinc " << principal;
    EXPECT_EQ(client.Authenticate(), c.code);
    EXPECT_STREQ(client.GetLastErrorText(), c.text);
    EXPECT_EQ(client.Packets(), c.packets);
    EXPECT_EQ(client.GetState(), 0);
    EXPECT_FALSE(client.IsActive());
    if (c.failedLoginsAdded >= 0) {
      EXPECT_EQ(realm_->FailedLogins(principal), failedBefore + c.failedLoginsAdded);
    }
  }
}

// The KDC's port: nothing bound there (the host says so at once, long
// before the Timeout) or a socket that never answers (the Timeout ends the
// wait, or the bound its owner sets when that is shorter). Either text names
// the KDC and the realm.
TEST_F(KerberosClientTest, UnreachableKdc) {
  kerberostest::SilentKdc silent;
  ASSERT_NE(silent.port(), 0);
  struct Case {
    int port;
    unsigned timeout;
    int bound;  // the owner's, in milliseconds; 0: none
    int code;
    const char* text;  // after the port
    double leastSeconds;
    double mostSeconds;
  };
  const Case cases[] = {
      {testsupport::FreePort(AF_INET), 60, 0, 111, ") for realm TEST.LOCAL: [111] Connection refused.", 0, 30},
      {silent.port(), 1, 0, 301, ") for realm TEST.LOCAL.", 0.9, 10},
      {silent.port(), 20, 1000, 301, ") for realm TEST.LOCAL.", 0.9, 10},
      {silent.port(), 1, 20000, 301, ") for realm TEST.LOCAL.", 0.9, 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.code) + ", Timeout " + std::to_string(c.timeout) + " s, bound " +
                 std::to_string(c.bound) + " ms");
    TestClient client;
    realm_->Prepare(client, "user@TEST.LOCAL", "userpw", c.port);
    client.SetTimeout(c.timeout, 1);
    client.SetTimeoutBound(c.bound);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(client.Authenticate(), c.code);
    const auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const std::string lead = c.code == 301 ? "Timeout: no answer from" : "Cannot contact";
    EXPECT_EQ(client.GetLastErrorText(), lead + " the KDC 127.0.0.1 (port " + std::to_string(c.port) + c.text);
    EXPECT_GE(seconds, c.leastSeconds);
    EXPECT_LT(seconds, c.mostSeconds);
    EXPECT_EQ(client.GetState(), 0);
    EXPECT_FALSE(client.IsActive());
  }
}

TEST_F(KerberosClientTest, AuthenticateInsideAHookIsBusy) {
  TestClient client;
  realm_->Prepare(client, "user@TEST.LOCAL", "userpw", realm_->port);
  client.reenterOnReceive = true;
  ASSERT_EQ(client.Authenticate(), 0) << client.GetLastErrorText();
  ASSERT_FALSE(client.nested.empty());
  for (const auto& [code, text] : client.nested) {
    EXPECT_EQ(code, 950);
    EXPECT_EQ(text, "Busy performing other action.");
  }
}

TEST_F(KerberosClientTest, KeytabLogin) {
  TestClient client;
  realm_->Prepare(client, "user@OTHER.REALM", "", realm_->port);
  const char* answer = nullptr;
  const std::string keytab = (realm_->dir->path() / "user.keytab").string();
  ASSERT_EQ(client.ConfigText(("KerberosKeytabFile=" + keytab).c_str(), answer), 0);
  EXPECT_NE(client.Logs().find("Kerberos KeytabFile Hex String:\r\n("), std::string::npos);
  // The realm given with the user name holds until the keytab entry is chosen.
  ASSERT_EQ(client.SetUser("user@TEST.LOCAL"), 0);
  ASSERT_EQ(client.Authenticate(), 0) << client.GetLastErrorText();
  EXPECT_NE(client.Logs().find("Encrypt type match, Current Encrypt Type is 18."), std::string::npos)
      << client.Logs();
  EXPECT_EQ(client.servicePrincipal_.CStr(), std::string("user"));
  const char* data = nullptr;
  int length = 0;
  ASSERT_EQ(client.GetAuthToken(data, length), 0);
  EXPECT_EQ(realm_->Accept(std::string(data, static_cast<size_t>(length)), "user.keytab"), "user@TEST.LOCAL");

  TestClient rc4;
  realm_->Prepare(rc4, "user@TEST.LOCAL", "", realm_->port);
  const std::string rc4Keytab = (realm_->dir->path() / "user-rc4.keytab").string();
  ASSERT_EQ(rc4.ConfigText(("KerberosKeytabFile=" + rc4Keytab).c_str(), answer), 0);
  EXPECT_EQ(rc4.Authenticate(), 953);
  EXPECT_STREQ(rc4.GetLastErrorText(), "Cannot found entrypt type match with server.");
  EXPECT_NE(rc4.Logs().find("Encrypt type not match"), std::string::npos);
}

// A python KDC in front of the real one, changing its replies.
class ScriptedKdc {
 public:
  bool Start(const char* mode, int kdcPort) {
    const std::string script = (testsupport::SourceDir() / "tests/netlib/net/kerberos/scripted_kdc.py").string();
    return process_.Start({"/usr/bin/python3", script, mode, "{port}", std::to_string(kdcPort)});
  }
  int port() const { return process_.port(); }

 private:
  testsupport::PeerProcess process_;
};

// The MIT tools log in with the same principals and reach the aes256-only
// service: the realm is sound.
TEST_F(KerberosClientTest, KinitReference) {
  const std::pair<const char*, const char*> logins[] = {
      {"user", "userpw"}, {"alice", "alicepw"}, {"carol", "carolpw"}, {"dave", "davepw"},
      {"grete", "Gr\xC3\xBC\xC3\x9F" "e-Pw-1"}};
  for (const auto& [name, password] : logins) {
    bool ok = false;
    testsupport::RunCommand(realm_->EnvPrefix() + "kinit " + name + " >/dev/null 2>&1", std::string(password) + "\n",
                            ok);
    EXPECT_TRUE(ok) << name;
  }
  bool ok = false;
  testsupport::RunCommand(realm_->EnvPrefix() + "kvno HTTP/aes256 >/dev/null 2>&1", ok);
  EXPECT_TRUE(ok);
  // ivan's and iris's keys were made with 8,192 iterations: MIT's kinit logs
  // them in when the KDC names that count, and not when it names none.
  ScriptedKdc kdc;
  ASSERT_TRUE(kdc.Start("s2kparams:00002000", realm_->port));
  std::string conf = testsupport::ReadFileText(realm_->dir->path() / "krb5.conf");
  const std::string kdcLine = "kdc = 127.0.0.1:" + std::to_string(realm_->port);
  ASSERT_NE(conf.find(kdcLine), std::string::npos);
  conf.replace(conf.find(kdcLine), kdcLine.size(), "kdc = 127.0.0.1:" + std::to_string(kdc.port()));
  testsupport::TempFile scripted(conf);
  ASSERT_TRUE(scripted.Made());
  for (const auto& [name, password] : {std::pair{"ivan", "ivanpw"}, std::pair{"iris", "irispw"}}) {
    testsupport::RunCommand(realm_->EnvPrefix() + "KRB5_CONFIG='" + scripted.Path() + "' kinit " + name +
                                " >/dev/null 2>&1",
                            std::string(password) + "\n", ok);
    EXPECT_TRUE(ok) << name << " through the KDC that names 8,192 iterations";
    testsupport::RunCommand(realm_->EnvPrefix() + "kinit " + name + " >/dev/null 2>&1", std::string(password) + "\n",
                            ok);
    EXPECT_FALSE(ok) << name << " at 4,096 iterations";
  }
}

// The iteration count the KDC names for a key (MIT's KDC names none: the
// scripted KDC adds it to every aes entry of PA-ETYPE-INFO2).
TEST_F(KerberosClientTest, KdcIterationCounts) {
  struct Case {
    const char* params;
    const char* user;
    const char* password;
    const char* types;
    int code;
    const char* text;  // for a refusal
    const char* packets;
  };
  const char* const preauth = "0 KRB_AS_REQ|1 KRB_ERROR|0 KRB_AS_REQ|1 KRB_AS_REP|0 KRB_TGS_REQ|1 KRB_TGS_REP";
  const char* const direct = "0 KRB_AS_REQ|1 KRB_AS_REP|0 KRB_TGS_REQ|1 KRB_TGS_REP";
  const Case cases[] = {
      // Keys made with 8,192 iterations: the timestamp and the AS-REP's key
      // take the KDC's count.
      {"00002000", "ivan@TEST.LOCAL", "ivanpw", "*", 0, "", preauth},
      {"00002000", "ivan@TEST.LOCAL", "ivanpw", "aes128-cts-hmac-sha1-96", 0, "", preauth},
      {"00002000", "iris@TEST.LOCAL", "irispw", "*", 0, "", direct},
      // Counts MIT refuses end before a timestamp is sent under a guessed key.
      {"00000000", "ivan@TEST.LOCAL", "ivanpw", "*", 2002,
       "String-to-key parameters refused for aes256-cts-hmac-sha1-96 (s2kparams 00 00 00 00): an iteration count of 0 "
       "stands for 2^32, beyond the limit of 16777215.",
       "0 KRB_AS_REQ|1 KRB_ERROR"},
      {"01000000", "ivan@TEST.LOCAL", "ivanpw", "*", 2002,
       "String-to-key parameters refused for aes256-cts-hmac-sha1-96 (s2kparams 01 00 00 00): an iteration count of "
       "16777216 is beyond the limit of 16777215.",
       "0 KRB_AS_REQ|1 KRB_ERROR"},
      {"002000", "ivan@TEST.LOCAL", "ivanpw", "*", 2002,
       "String-to-key parameters refused for aes256-cts-hmac-sha1-96 (s2kparams 00 20 00): 3 bytes, where the "
       "iteration count takes 4.",
       "0 KRB_AS_REQ|1 KRB_ERROR"},
      // ...and an AS-REP's own parameters alike.
      {"00000000", "iris@TEST.LOCAL", "irispw", "*", 2002,
       "String-to-key parameters refused for aes256-cts-hmac-sha1-96 (s2kparams 00 00 00 00): an iteration count of 0 "
       "stands for 2^32, beyond the limit of 16777215.",
       "0 KRB_AS_REQ|1 KRB_AS_REP"},
      {"002000", "iris@TEST.LOCAL", "irispw", "aes128-cts-hmac-sha1-96", 2002,
       "String-to-key parameters refused for aes128-cts-hmac-sha1-96 (s2kparams 00 20 00): 3 bytes, where the "
       "iteration count takes 4.",
       "0 KRB_AS_REQ|1 KRB_AS_REP"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.params) + " " + c.user + " " + c.types);
    ScriptedKdc kdc;
    ASSERT_TRUE(kdc.Start((std::string("s2kparams:") + c.params).c_str(), realm_->port));
    TestClient client;
    realm_->Prepare(client, c.user, c.password, kdc.port());
    const char* answer = nullptr;
    ASSERT_EQ(client.ConfigText((std::string("EncryptionTypes=") + c.types).c_str(), answer), 0);
    const int failedBefore = realm_->FailedLogins("ivan");
    ASSERT_GE(failedBefore, 0);
    EXPECT_EQ(client.Authenticate(), c.code) << client.GetLastErrorText();
    EXPECT_EQ(client.Packets(), c.packets);
    EXPECT_EQ(client.GetState(), 0);
    EXPECT_FALSE(client.IsActive());
    if (c.code != 0) {
      EXPECT_STREQ(client.GetLastErrorText(), c.text);
      // Nothing counts against the account.
      EXPECT_EQ(realm_->FailedLogins("ivan"), failedBefore);
      continue;
    }
    // A login resets the KDC's count of failed ones.
    EXPECT_EQ(realm_->FailedLogins("ivan"), std::string(c.user).rfind("ivan", 0) == 0 ? 0 : failedBefore);
    const char* data = nullptr;
    int length = 0;
    ASSERT_EQ(client.GetAuthToken(data, length), 0);
    EXPECT_EQ(realm_->Accept(std::string(data, static_cast<size_t>(length))), std::string(c.user));
  }
}


TEST_F(KerberosClientTest, ScriptedReplies) {
  struct Case {
    const char* mode;
    const char* user;
    const char* password;
    int secondCode;  // -1: one exchange only
    const char* text;
    const char* packets;
  };
  const Case cases[] = {
      // A replayed AS-REP carries the nonce of the earlier request (the
      // text goes on with the two nonces).
      {"replay-first-as", "user@TEST.LOCAL", "userpw", 1,
       "Error response: the KDC's AS-REP does not answer this request (its nonce is 0x", "0 KRB_AS_REQ|1 KRB_AS_REP"},
      // A TGS-REP while the client waits for an AS-REP.
      {"tgs-for-as", "user@TEST.LOCAL", "userpw", 1,
       "Error response: the KDC's reply does not answer this request (a TGS-REP came while an AS-REP was awaited).",
       "0 KRB_AS_REQ|1 Error response"},
      // Pre-authentication demanded again after the pre-authenticated request: one round only.
      {"replay-first-as", "alice@TEST.LOCAL", "alicepw", -1,
       "Received KRB-ERROR response. Error Code: 0x19 (KDC_ERR_PREAUTH_REQUIRED). Additional preauthentication "
       "required.",
       "0 KRB_AS_REQ|1 KRB_ERROR|0 KRB_AS_REQ|1 KRB_ERROR"},
      // Pre-authentication demanded under types the client has none of: no
      // timestamp under a guessed key.
      {"foreign-etypes", "alice@TEST.LOCAL", "alicepw", -1,
       "no encryption type in common with the KDC: it offers 25, 26; the client offers 18, 3, 23, 17.",
       "0 KRB_AS_REQ|1 KRB_ERROR"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.mode) + " " + c.user);
    ScriptedKdc kdc;
    ASSERT_TRUE(kdc.Start(c.mode, realm_->port));
    TestClient client;
    realm_->Prepare(client, c.user, c.password, kdc.port());
    if (c.secondCode != -1) {
      ASSERT_EQ(client.Authenticate(), 0) << client.GetLastErrorText();
      client.ClearRecords();
      EXPECT_EQ(client.Authenticate(), c.secondCode);
    } else {
      EXPECT_EQ(client.Authenticate(), 952);
    }
    const std::string text = client.GetLastErrorText();
    if (std::string(c.text).back() == 'x') {
      EXPECT_EQ(text.rfind(c.text, 0), 0u) << text;
      // Both nonces follow, and they differ.
      const size_t theirs = std::string(c.text).size();
      const size_t request = text.find("the request's 0x");
      ASSERT_NE(request, std::string::npos) << text;
      EXPECT_NE(text.substr(theirs, 8), text.substr(request + 16, 8)) << text;
    } else {
      EXPECT_EQ(text, c.text);
    }
    EXPECT_EQ(client.Packets(), c.packets);
    EXPECT_EQ(client.GetState(), 0);
  }
}

TEST_F(KerberosClientTest, ScriptedRepliesThatSucceed) {
  struct Case {
    const char* mode;
    const char* user;
    const char* password;
    const char* absentLog;
    const char* presentLog;
  };
  const Case cases[] = {
      // No ETYPE-INFO2: the enc-part names the type and the salt is realm + user.
      {"strip-padata", "user@TEST.LOCAL", "userpw", "Current Encrypt Type", "Kerberos Key Hex String:\r\n(32 bytes)"},
      // Copies arrive in states 2, 4 and 5 and are ignored.
      {"duplicate", "alice@TEST.LOCAL", "alicepw", "Error response", "Current Encrypt Type is 18."},
      // PA-ENC-TIMESTAMP first and no ETYPE-INFO2: the timestamp goes under
      // rc4-hmac (a 16-byte key); the AS-REP names aes256.
      {"enc-timestamp", "carol@TEST.LOCAL", "carolpw", "Current Encrypt Type is 23",
       "Kerberos Key Hex String:\r\n(16 bytes)\nCurrent Encrypt Type is 18."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.mode) + " " + c.user);
    ScriptedKdc kdc;
    ASSERT_TRUE(kdc.Start(c.mode, realm_->port));
    TestClient client;
    client.awaitCopy = std::string(c.mode) == "duplicate";
    realm_->Prepare(client, c.user, c.password, kdc.port());
    ASSERT_EQ(client.Authenticate(), 0) << client.GetLastErrorText();
    EXPECT_EQ(client.GetEtype(), 18);
    EXPECT_EQ(client.Logs().find(c.absentLog), std::string::npos) << client.Logs();
    EXPECT_NE(client.Logs().find(c.presentLog), std::string::npos) << client.Logs();
    const char* data = nullptr;
    int length = 0;
    ASSERT_EQ(client.GetAuthToken(data, length), 0);
    EXPECT_EQ(realm_->Accept(std::string(data, static_cast<size_t>(length))), std::string(c.user));
  }
}

}  // namespace

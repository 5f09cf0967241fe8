// The security context: the PRF against openssl's TLS1-PRF, the transcript
// hash and CertificateVerify content against hashlib, Finished labels, key
// installation by role and the switch copy.
#include <gtest/gtest.h>

#include <string>

#include "../../pki/kit/OwnStore.h"
#include "ProcessorPath.h"
#include "TestSupport.h"
#include "TestText.h"
#include <tornell/core/buffer/AllocationFault.h>
#include <tornell/crypto/digest/hash/HashContext.h>
#include <tornell/pki/store/SelectedCertificate.h>
#include <tornell/tls/context/TlsSecurityContext.h>

using namespace tornell;
using testsupport::Hex;

namespace {

// Copies by length rather than through CStr, so NUL bytes inside digests and signatures survive
// into the hex comparisons.
std::string Str(const ByteString& b) { return std::string(b.Data(), size_t(b.Length())); }

// Keeps every byte of the string, NULs included; a failed Set is reported as a test failure, but
// the (possibly empty) string is still returned.
ByteString Bytes(const std::string& s) {
  ByteString out;
  EXPECT_EQ(out.Set(s.data(), int(s.size())), 0);
  return out;
}

// Openssl gets the label already joined to the seed, because the TLS PRF runs over label followed
// by seed; the context gets them as separate arguments.
std::string OpensslPrf(const char* digest, const std::string& secret, const std::string& seed, int length) {
  bool ok = false;
  std::string out = testsupport::RunCommand(std::string("openssl kdf -keylen ") + std::to_string(length) +
                                                " -kdfopt digest:" + digest + " -kdfopt hexsecret:" + Hex(secret) +
                                                " -kdfopt hexseed:" + Hex(seed) + " TLS1-PRF 2>/dev/null",
                                            ok);
  // Only hex digits are kept, lower-cased, so separators and line ends in the tool's output drop
  // out and the result compares with Hex().
  std::string hex;
  for (char c : out) {
    if (std::isxdigit(static_cast<unsigned char>(c))) hex += char(std::tolower(static_cast<unsigned char>(c)));
  }
  // A failed command gives an empty string, so the comparison fails and cannot pass by accident.
  return ok ? hex : "";
}

TEST(TlsSecurityContext, PrfMatchesOpenssl) {
  REQUIRE_OR_SKIP(testsupport::HaveOpenssl(), "openssl is not available");
  // Each case pairs the context's PRF hash code with openssl's digest name and an output length;
  // 104 bytes under SHA-256 is three full 32-byte blocks plus 8 bytes of a fourth, and 13 under
  // SHA-384 ends inside the first block, so truncation of the last block is checked too.
  struct Case {
    int prfHash;
    const char* digest;
    int length;
  } cases[] = {{TlsSecurityContext::kPrfMd5Sha1, "MD5-SHA1", 48},
               {TlsSecurityContext::kPrfSha256, "SHA256", 104},
               {TlsSecurityContext::kPrfSha384, "SHA384", 13}};
  const std::string secret = "\x0b\x0c premaster secret bytes \x01\x02\x03";
  // 64 bytes of seed, two 32-byte halves in the shape of the two hello randoms.
  const std::string seed = std::string(32, '\x11') + std::string(32, '\x22');
  for (const Case& c : cases) {
    SCOPED_TRACE(c.digest);
    TlsSecurityContext context;
    // The version follows the PRF hash code: code 0 gets 0x0301, any other 0x0303.
    context.version = c.prfHash == 0 ? 0x0301 : 0x0303;
    context.prfHash = c.prfHash;
    ByteString out;
    ASSERT_EQ(context.Prf(Bytes(secret), "master secret", Bytes(seed), c.length, out), 0);
    EXPECT_EQ(Hex(Str(out)), OpensslPrf(c.digest, secret, "master secret" + seed, c.length));
    // An empty label leaves the seed alone.
    ASSERT_EQ(context.Prf(Bytes(secret), "", Bytes(seed), c.length, out), 0);
    EXPECT_EQ(Hex(Str(out)), OpensslPrf(c.digest, secret, seed, c.length));
  }
}

// The argument picks a side relative to the context's role: 1 names this side and 0 the peer. A
// fresh context is expected to act as the client.
TEST(TlsSecurityContext, FinishedLabels) {
  TlsSecurityContext context;
  ByteString label;
  context.version = 0x0303;
  ASSERT_EQ(context.FinishedLabel(1, label), 0);
  EXPECT_EQ(Str(label), "client finished");
  ASSERT_EQ(context.FinishedLabel(0, label), 0);
  EXPECT_EQ(Str(label), "server finished");
  context.isClient = 0;
  ASSERT_EQ(context.FinishedLabel(1, label), 0);
  EXPECT_EQ(Str(label), "server finished");
  context.isClient = 1;
  // Under version 0x0300 the labels are the four-letter sender codes instead of the text labels.
  context.version = 0x0300;
  ASSERT_EQ(context.FinishedLabel(1, label), 0);
  EXPECT_EQ(Str(label), "CLNT");
  ASSERT_EQ(context.FinishedLabel(0, label), 0);
  EXPECT_EQ(Str(label), "SRVR");
}

TEST(TlsSecurityContext, TranscriptAndCertificateVerifyAgainstHashlib) {
  REQUIRE_OR_SKIP(testsupport::HavePythonModule("hashlib"), "python3 is not available");
  // Two handshake messages, each with a 4-byte header of type and 3-byte length: 3 bytes "abc",
  // then 1 byte "z", 12 bytes in all.
  const std::string messages = std::string("\x01\x00\x00\x03", 4) + "abc" + std::string("\x02\x00\x00\x01", 4) + "z";
  WireBuffer buffer(messages.data(), 0, int(messages.size()));
  TlsSecurityContext context;
  context.version = 0x0304;
  context.prfHash = TlsSecurityContext::kPrfSha256;
  context.ownSignatureScheme = 0x0805;  // rsa_pss_rsae_sha384
  ByteString transcript, digest;
  ASSERT_EQ(context.TranscriptHash(buffer, transcript), 0);
  // The content hashed here is 64 spaces, the context string, a zero byte and the SHA-256
  // transcript, hashed with the scheme's SHA-384 rather than the PRF hash; own=1 on a client gives
  // the "client" string.
  ASSERT_EQ(context.Tls13CertificateVerifyDigest(buffer, 1, digest), 0);
  bool ok = false;
  // The program gets the messages as hex in argv[1] and prints one hex line per value, hence the
  // newlines added on the other side of the comparison.
  const std::string expected = testsupport::RunPython(
      "import hashlib,sys\n"
      "m=bytes.fromhex(sys.argv[1]); h=hashlib.sha256(m).digest()\n"
      "c=b' '*64+b'TLS 1.3, client CertificateVerify'+b'\\0'+h\n"
      "print(h.hex()); print(hashlib.sha384(c).hexdigest())\n",
      ok, {Hex(messages)});
  ASSERT_TRUE(ok);
  EXPECT_EQ(Hex(Str(transcript)) + "\n" + Hex(Str(digest)) + "\n", expected);
  EXPECT_TRUE(context.UsesRsaPss(0x0805));
  // An unknown PRF hash code makes the transcript fail with kStatusHandshakeFailed instead of
  // hashing with some default.
  context.prfHash = 7;
  EXPECT_EQ(context.TranscriptHash(buffer, transcript), TlsSecurityContext::kStatusHandshakeFailed);
}

// The running SHA-256 and SHA-384 transcripts (grown, then replaced) and every
// scheme's CertificateVerify digest for both signers: the SHA-256 content
// starts from its spaces' words.
void CheckTranscriptAndSignedContent() {
  // One message whose 3-byte length field says 300, then 300 bytes: 304 bytes, more than one
  // compression block for every hash used.
  const std::string messages = std::string("\x01\x00\x01\x2c", 4) + std::string(300, '\x5a');
  WireBuffer buffer(messages.data(), 0, int(messages.size()));
  // Each scheme code is paired with the hashlib name of the hash its CertificateVerify digest is
  // expected to use.
  const struct {
    int scheme;
    const char* name;
  } schemes[] = {{0x0403, "sha256"}, {0x0805, "sha384"}, {0x0601, "sha512"}};
  std::string got;
  // The Python program grows in step with `got`, one print per appended line, so the whole run is
  // checked by a single comparison.
  std::string program = "import hashlib,sys\nm=bytes.fromhex(sys.argv[1])\n";
  for (int prf : {TlsSecurityContext::kPrfSha256, TlsSecurityContext::kPrfSha384}) {
    const char* transcriptName = prf == TlsSecurityContext::kPrfSha256 ? "sha256" : "sha384";
    // The running transcript: a prefix, the grown buffer, then a replaced one.
    TlsSecurityContext running;
    running.prfHash = prf;
    // The same length as the messages, so only the content tells this buffer apart from what was
    // hashed before.
    const std::string replaced = std::string(messages.size(), '\x33');
    ByteString hash;
    // A 130-byte prefix first, then the whole buffer, which extends it; the third call must equal
    // a fresh hash of the replacement, so hash state carried over from bytes that are no longer
    // the buffer's prefix would show.
    ASSERT_EQ(running.TranscriptHash(WireBuffer(messages.data(), 0, 130), hash), 0);
    got += Hex(Str(hash)) + "\n";
    ASSERT_EQ(running.TranscriptHash(buffer, hash), 0);
    got += Hex(Str(hash)) + "\n";
    ASSERT_EQ(running.TranscriptHash(WireBuffer(replaced.data(), 0, int(replaced.size())), hash), 0);
    got += Hex(Str(hash)) + "\n";
    program += std::string("for t in (m[:130],m,b'\\x33'*len(m)): print(hashlib.") + transcriptName +
               "(t).hexdigest())\n";
    for (const auto& scheme : schemes) {
      for (int isClient : {0, 1}) {
        for (int own : {0, 1}) {
          TlsSecurityContext context;
          context.version = 0x0304;
          context.prfHash = prf;
          context.isClient = isClient;
          (own != 0 ? context.ownSignatureScheme : context.peerSignatureScheme) = scheme.scheme;
          ByteString digest;
          ASSERT_EQ(context.Tls13CertificateVerifyDigest(buffer, own, digest), 0);
          got += Hex(Str(digest)) + "\n";
          // The signer is this side when `own` is set and the peer otherwise: a server (isClient
          // 0) checking the peer's signature (own 0) expects the "client" string.
          const bool clientSigns = own != 0 ? isClient != 0 : isClient == 0;
          program += std::string("print(hashlib.") + scheme.name + "(b' '*64+b'TLS 1.3, " +
                     (clientSigns ? "client" : "server") + " CertificateVerify\\0'+hashlib." + transcriptName +
                     "(m).digest()).hexdigest())\n";
        }
      }
    }
  }
  bool ok = false;
  // The messages go in as hex, so the program hashes exactly the bytes the contexts saw.
  const std::string expected = testsupport::RunPython(program, ok, {Hex(messages)});
  ASSERT_TRUE(ok);
  EXPECT_EQ(got, expected);
}

// The same check with the portable hash code forced, then with the SHA extensions path, so both
// implementations must meet hashlib's values; each test skips when its path cannot be used.
TEST(TlsSecurityContext, TranscriptAndSignedContentPortable) {
  REQUIRE_OR_SKIP(testsupport::HavePythonModule("hashlib"), "python3 is not available");
  USE_PROCESSOR_PATH_OR_SKIP(testsupport::kPortablePath);
  CheckTranscriptAndSignedContent();
}

TEST(TlsSecurityContext, TranscriptAndSignedContentShaNi) {
  REQUIRE_OR_SKIP(testsupport::HavePythonModule("hashlib"), "python3 is not available");
  USE_PROCESSOR_PATH_OR_SKIP(cpu::path::kShaNi);
  CheckTranscriptAndSignedContent();
}

TEST(TlsSecurityContext, KeysGoToTheRightDirection) {
  for (int isClient : {1, 0}) {
    TlsSecurityContext context;
    context.isClient = isClient;
    // SetIvs takes the client IV first and the server IV second; the write state must get this
    // side's IV and the read state the peer's.
    ASSERT_EQ(context.SetIvs(Bytes("client-iv"), Bytes("server-iv")), 0);
    ByteString write, read;
    ASSERT_EQ(context.writeState.GetFixedIv(write), 0);
    ASSERT_EQ(context.readState.GetFixedIv(read), 0);
    EXPECT_EQ(Str(write), isClient ? "client-iv" : "server-iv");
    EXPECT_EQ(Str(read), isClient ? "server-iv" : "client-iv");
  }
}

TEST(TlsSecurityContext, SwitchCopyKeepsRecordStates) {
  TlsSecurityContext pending, current;
  pending.version = 0x0303;
  ASSERT_EQ(pending.masterSecret.Set("master"), 0);
  ASSERT_EQ(pending.clientRandom.Set("random"), 0);
  ASSERT_EQ(current.readState.Activate(), 0);
  // TakeNegotiated brings the negotiated values over from pending but leaves current's record
  // states alone: the read state activated before stays active.
  ASSERT_EQ(current.TakeNegotiated(pending), 0);
  EXPECT_EQ(Str(current.masterSecret), "master");
  EXPECT_EQ(current.version, 0x0303);
  EXPECT_EQ(current.IsReadActive(), 1);
  EXPECT_EQ(current.HasHelloRandom(), 1);
  // Reset clears the hello randoms, the active read state and the master secret alike.
  ASSERT_EQ(current.Reset(), 0);
  EXPECT_EQ(current.HasHelloRandom(), 0);
  EXPECT_EQ(current.IsReadActive(), 0);
  EXPECT_TRUE(current.masterSecret.IsEmpty());
}

// A temporary RSA key that cannot be copied whole is not kept: the context
// holds neither a mix of the old and the new key nor the old one.
TEST(TlsSecurityContext, EphemeralRsaKeyIsNeverHalfCopied) {
  RsaKey first, second;
  ASSERT_EQ(first.e.Set("\x01\x00\x01", 3), 0);
  // No NUL in these strings, so each Set takes all 120 bytes.
  ASSERT_EQ(first.n.Set(std::string(120, '\xA1').c_str()), 0);
  ASSERT_EQ(first.d.Set(std::string(120, '\xD1').c_str()), 0);
  ASSERT_EQ(second.e.Assign(first.e), 0);
  ASSERT_EQ(second.n.Set(std::string(512, '\xB2').c_str()), 0);  // longer: each copy needs a new block
  ASSERT_EQ(second.d.Set(std::string(512, '\xE2').c_str()), 0);
  TlsSecurityContext context;
  EXPECT_EQ(context.HasEphemeralRsaKey(), 0);
  ASSERT_EQ(context.SetEphemeralRsaKey(first), 0);
  ASSERT_EQ(context.HasEphemeralRsaKey(), 1);
  g_allocationFaultCountdown = 2;  // n copies, d does not
  // The failed copy drops the old key as well, so the context is left with no key rather than the
  // first one.
  EXPECT_EQ(context.SetEphemeralRsaKey(second), kStatusNoMemory);
  g_allocationFaultCountdown = 0;
  EXPECT_EQ(context.HasEphemeralRsaKey(), 0);
  // With allocation working again the same call succeeds, and the 512-byte d shows that the new
  // key is the one held.
  ASSERT_EQ(context.SetEphemeralRsaKey(second), 0);
  EXPECT_EQ(context.HasEphemeralRsaKey(), 1);
  EXPECT_EQ(context.ephemeralRsaKey->d.Length(), 512);
}

TEST(TlsSecurityContext, CertificateOperationsWithoutCertificates) {
  TlsSecurityContext context;
  ByteString out, text;
  WireBuffer encrypted;
  // Without an own certificate there is nothing to sign with.
  EXPECT_EQ(context.Sign(Bytes("d"), out), TlsSecurityContext::kStatusNoCertificate);
  // No peer certificate: nothing to verify with, nothing to encrypt to.
  EXPECT_EQ(context.VerifyWithPeer(Bytes("d"), Bytes("s"), "SHA256"), TlsSecurityContext::kStatusNoPeerKey);
  // The failure leaves its reason in `text` and leaves `encrypted` empty.
  EXPECT_EQ(context.EncryptPremaster(Bytes("p"), encrypted, text), TlsSecurityContext::kStatusNotRsa);
  EXPECT_STREQ(text.CStr(), "Public Key Encryption only supported with RSA certificates");
  EXPECT_EQ(encrypted.Length(), 0);
  EXPECT_EQ(context.KeyExchangeBits(), 0);
}

// Signatures made with the own certificate's key, loaded from a PKCS#12 or a
// PEM store, checked by `openssl pkeyutl` against the kit certificate: RSA
// PKCS#1 v1.5 over a DigestInfo and over the bare TLS 1.0 MD5+SHA-1 pair, RSA
// PSS, ECDSA and DSA.
TEST(TlsSecurityContext, SignWithTheOwnKeyVerifiesWithOpenssl) {
  REQUIRE_OR_SKIP(testsupport::HaveOpenssl(), "openssl is not available");
  REQUIRE_OR_SKIP(!pkikit::Ensure().empty(), "PKI fixture kit could not be made");
  // Store type 3 selects the PKCS#12 store and any other the PEM store; `digest` is also the hash
  // the test computes before signing.
  struct Case {
    const char* kind;
    int storeType;
    int version;
    int prfHash;
    int scheme;
    const char* digest;  // what the context signs
    const char* check;   // pkeyutl options; "recover" compares the recovered block
  } cases[] = {
      {"rsa", 3, 0x0303, 1, 0x0401, "SHA256", "-pkeyopt digest:sha256"},
      {"rsa", 7, 0x0303, 2, 0, "SHA384", "-pkeyopt digest:sha384"},
      {"rsa", 3, 0x0301, 0, 0, "MD5SHA1", "recover"},
      {"rsa", 7, 0x0304, 1, 0x0804, "SHA256",
       "-pkeyopt digest:sha256 -pkeyopt rsa_padding_mode:pss -pkeyopt rsa_pss_saltlen:32"},
      {"rsa", 3, 0x0304, 2, 0x0806, "SHA512",
       "-pkeyopt digest:sha512 -pkeyopt rsa_padding_mode:pss -pkeyopt rsa_pss_saltlen:64"},
      {"p256", 3, 0x0304, 1, 0x0403, "SHA256", ""},
      {"p384", 7, 0x0303, 2, 0x0503, "SHA384", ""},
      {"dsa", 7, 0x0303, 1, 0x0202, "SHA1", ""},
      {"dsa", 3, 0x0301, 0, 0, "SHA1", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.kind) + " " + c.digest + " " + std::to_string(c.storeType));
    // Each case builds its own store, so a case that fails to load does not disturb the others.
    const std::string store = c.storeType == 3 ? pkikit::Pkcs12Store(c.kind) : pkikit::PemStore(c.kind);
    ASSERT_FALSE(store.empty());
    SelectedCertificate own;
    ASSERT_EQ(own.Init(store.data(), int(store.size()), c.storeType, pkikit::kStorePassword, "*", nullptr, 0), 0)
        << own.GetLastErrorText();
    TlsSecurityContext context;
    context.ownCertificate = &own;
    context.version = c.version;
    context.prfHash = c.prfHash;
    context.ownSignatureScheme = c.scheme;
    EXPECT_EQ(context.HasOwnKey(), 1);
    HashContext hash;
    ASSERT_EQ(hash.SetAlgorithm(c.digest), 0);
    ByteString digest, signature;
    // Sign takes a digest already computed, not the message: here the hash of the 12 bytes "to be
    // signed".
    ASSERT_EQ(hash.Digest("to be signed", 12, digest), 0);
    ASSERT_EQ(context.Sign(digest, signature), 0);
    // The digest and the signature go to temporary files because pkeyutl reads them by path.
    testsupport::TempFile data(Str(digest)), sig(Str(signature));
    const std::string cert = pkikit::Path(std::string(c.kind) + "-leaf.crt");
    bool ok = false;
    // Under version 0x0301 with PRF code 0 the signature covers the bare 36-byte MD5 (16) plus
    // SHA-1 (20) pair with no DigestInfo, so openssl recovers the block with the certificate's key
    // and compares it byte for byte.
    if (std::string(c.check) == "recover") {
      const std::string recovered = testsupport::RunCommand(
          "openssl pkeyutl -verifyrecover -certin -inkey '" + cert + "' -in '" + sig.Path() + "' 2>/dev/null", ok);
      EXPECT_TRUE(ok);
      EXPECT_EQ(Hex(recovered), Hex(Str(digest)));
    } else {
      // The other cases give openssl the digest as input and the case's options; the ECDSA and DSA
      // cases need none. stderr is merged so the failure message shows openssl's complaint.
      const std::string out = testsupport::RunCommand("openssl pkeyutl -verify -certin -inkey '" + cert + "' -in '" +
                                                          data.Path() + "' -sigfile '" + sig.Path() + "' " + c.check +
                                                          " 2>&1",
                                                      ok);
      EXPECT_TRUE(ok) << out;
      EXPECT_NE(out.find("Signature Verified Successfully"), std::string::npos) << out;
    }
  }
}

// A certificate without its key signs nothing.
TEST(TlsSecurityContext, SignNeedsThePrivateKey) {
  REQUIRE_OR_SKIP(!pkikit::Ensure().empty(), "PKI fixture kit could not be made");
  const std::string der = pkikit::Bytes("rsa-leaf.der");
  SelectedCertificate own;
  // Only the DER certificate is given, no store, so the selected certificate has no private key.
  ASSERT_EQ(own.Init(nullptr, 0, 0, nullptr, nullptr, der.data(), int(der.size())), 0);
  TlsSecurityContext context;
  context.ownCertificate = &own;
  context.version = 0x0303;
  EXPECT_EQ(context.HasOwnKey(), 0);
  ByteString signature;
  // Signing fails and leaves no partial signature behind.
  EXPECT_NE(context.Sign(Bytes(std::string(32, 'x')), signature), 0);
  EXPECT_TRUE(signature.IsEmpty());
}

}  // namespace

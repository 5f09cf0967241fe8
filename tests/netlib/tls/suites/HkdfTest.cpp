// HKDF against RFC 5869 Appendix A, and the TLS 1.3 labels against openssl's
// TLS13-KDF.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ProcessorPath.h"
#include "TestSupport.h"
#include "TestText.h"
#include <tornell/crypto/digest/hash/HashAlgorithm.h>
#include <tornell/crypto/digest/mac/Hmac.h>
#include <tornell/tls/suites/CipherSuite.h>

using namespace tornell;
using testsupport::Hex;
using testsupport::Unhex;

namespace {

using testsupport::Bytes;
using testsupport::Str;

TEST(Hkdf, Rfc5869AppendixA) {
  const auto path = testsupport::VectorsDir() / "rfc" / "rfc5869.txt";
  bool ok = false;
  const std::string out = testsupport::RunCommand(
      "/usr/bin/python3 '" + std::string(SUITES_TEST_DIR) + "/hkdf_rfc5869.py' '" + path.string() + "'", ok);
  const auto rows = testsupport::Rows(out);
  // A script turns the RFC text into rows. Exactly seven rows, one per Appendix A case, are
  // needed, or the test is skipped.
  REQUIRE_OR_SKIP(ok && rows.size() == 7, "rfc5869.txt or python3 is not available");
  // Columns 1 and 2 are the extract inputs, 3 the info, 4 the length, 5 the PRK and 6 the OKM.
  for (const auto& r : rows) {
    SCOPED_TRACE(r[1]);
    ASSERT_EQ(r.size(), 7u);
    // Any hash name other than sha256 is taken as SHA-1.
    const int hash = r[0] == "sha256" ? HashAlgorithm::kSha256 : HashAlgorithm::kSha1;
    ByteString prk, okm;
    ASSERT_EQ(CipherSuite::HkdfExtract(hash, Bytes(Unhex(r[2])), Bytes(Unhex(r[1])), prk), 0);
    EXPECT_EQ(Hex(Str(prk)), r[5]);
    ASSERT_EQ(CipherSuite::HkdfExpand(hash, prk, Bytes(Unhex(r[3])), std::stoi(r[4]), okm), 0);
    EXPECT_EQ(Hex(Str(okm)), r[6]);
  }
}

TEST(Hkdf, ExpandLengthsAndLimits) {
  const ByteString key("0123456789abcdef0123456789abcdef");
  const ByteString info("info");
  ByteString out("stale");
  // A zero length succeeds and empties an output that held stale bytes.
  ASSERT_EQ(CipherSuite::HkdfExpand(HashAlgorithm::kSha256, key, info, 0, out), 0);
  EXPECT_TRUE(out.IsEmpty());
  ByteString two, one;
  // 33 bytes need two SHA-256 blocks, with the second cut to one byte.
  ASSERT_EQ(CipherSuite::HkdfExpand(HashAlgorithm::kSha256, key, info, 33, two), 0);
  ASSERT_EQ(two.Length(), 33);
  // The first block is HMAC(key, info || 1).
  Hmac hmac;
  ASSERT_EQ(hmac.Init(HashAlgorithm::kSha256, key.Data(), key.Length()), 0);
  ByteString block;
  // Five bytes: the four of info and the counter byte 1.
  ASSERT_EQ(hmac.Mac("info\x01", 5, block), 0);
  EXPECT_EQ(Hex(Str(two).substr(0, 32)), Hex(Str(block)));
  // 255 blocks of 32 bytes, 8160 in all, is the largest length accepted; one more byte is refused.
  ASSERT_EQ(CipherSuite::HkdfExpand(HashAlgorithm::kSha256, key, info, 255 * 32, out), 0);
  EXPECT_EQ(out.Length(), 255 * 32);
  EXPECT_EQ(CipherSuite::HkdfExpand(HashAlgorithm::kSha256, key, info, 255 * 32 + 1, out), kStatusKdfBadRequest);
  // An unknown hash id or a negative length is refused with the same status, in expand, extract
  // and DeriveSecret alike.
  EXPECT_EQ(CipherSuite::HkdfExpand(99, key, info, 16, out), kStatusKdfBadRequest);
  EXPECT_EQ(CipherSuite::HkdfExpand(HashAlgorithm::kSha256, key, info, -1, out), kStatusKdfBadRequest);
  EXPECT_EQ(CipherSuite::HkdfExtract(99, key, info, out), kStatusKdfBadRequest);
  EXPECT_EQ(CipherSuite::DeriveSecret(99, key, "derived", info, "tls13 ", out), kStatusKdfBadRequest);
  // The output may be the key itself.
  ByteString secret("0123456789abcdef0123456789abcdef");
  ASSERT_EQ(CipherSuite::DeriveSecret(HashAlgorithm::kSha256, secret, "derived", ByteString(), "tls13 ", secret), 0);
  ByteString expected;
  // key holds the same 32 characters that secret did, so this is what the in-place call must
  // produce. Writing the output before the secret is fully read would change the result.
  ASSERT_EQ(CipherSuite::DeriveSecret(HashAlgorithm::kSha256, key, "derived", ByteString(), "tls13 ", expected), 0);
  EXPECT_EQ(Hex(Str(secret)), Hex(Str(expected)));
}

TEST(Hkdf, LabelBytes) {
  ByteString out("x");
  // BuildHkdfLabel appends. out keeps its x (78), followed by length 16 (0010), label length 9
  // (09) for "tls13 key" and context length 0 (00).
  ASSERT_EQ(CipherSuite::BuildHkdfLabel("key", 16, ByteString(), "tls13 ", out), 0);
  EXPECT_EQ(Hex(Str(out)), "78" "001009" + Hex(std::string("tls13 key")) + "00");
  // Cleared because the next call would append after the first label.
  out.Clear();
  // Length 12 (000c), then label length 8 for "tls13 iv", then context length 3 and ctx.
  ASSERT_EQ(CipherSuite::BuildHkdfLabel("iv", 12, ByteString("ctx"), "tls13 ", out), 0);
  EXPECT_EQ(Hex(Str(out)), "000c08" + Hex(std::string("tls13 iv")) + "03" + Hex(std::string("ctx")));
  // A 250-byte label plus the 6-byte prefix makes 256, more than a one-byte length can hold.
  EXPECT_EQ(CipherSuite::BuildHkdfLabel(std::string(250, 'a').c_str(), 16, ByteString(), "tls13 ", out),
            kStatusKdfBadRequest);
}

// openssl's TLS13-KDF in expand mode is HKDF-Expand-Label: its output for the
// labels key, iv, finished, derived, a traffic secret and its update, with
// and without a context.
TEST(Hkdf, ExpandLabelAgreesWithOpenssl) {
  REQUIRE_OR_SKIP(testsupport::HaveOpenssl(), "openssl is not available");
  struct Case {
    int hash;
    const char* digest;
    const char* label;
    int length;
    std::string context;
  };
  const std::string transcript = Unhex("e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  const Case cases[] = {
      {HashAlgorithm::kSha256, "SHA256", "key", 16, ""},
      {HashAlgorithm::kSha256, "SHA256", "iv", 12, ""},
      {HashAlgorithm::kSha256, "SHA256", "finished", 32, ""},
      {HashAlgorithm::kSha256, "SHA256", "derived", 32, transcript},
      {HashAlgorithm::kSha384, "SHA384", "key", 32, ""},
      {HashAlgorithm::kSha384, "SHA384", "derived", 48, transcript + transcript.substr(0, 16)},
      {HashAlgorithm::kSha256, "SHA256", "traffic upd", 32, ""},
      {HashAlgorithm::kSha384, "SHA384", "traffic upd", 48, ""},
      {HashAlgorithm::kSha256, "SHA256", "c hs traffic", 32, transcript},
  };
  std::string secret;
  // 48 distinct bytes. Each case keys with the first digest-length of them: 32 for SHA-256 and 48
  // for SHA-384.
  for (int i = 0; i < 48; ++i) secret += char(i * 7 + 1);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string key = secret.substr(0, size_t(HashContext::DigestLengthOf(c.hash)));
    // The prefix is quoted because of its trailing space. EXPAND_ONLY skips extraction, so the key
    // goes straight into expand.
    std::string command = "openssl kdf -keylen " + std::to_string(c.length) + " -kdfopt digest:" + c.digest +
                          " -kdfopt mode:EXPAND_ONLY -kdfopt hexkey:" + Hex(key) +
                          " -kdfopt 'prefix:tls13 ' -kdfopt 'label:" + c.label + "'";
    // An empty context is left out of the command.
    if (!c.context.empty()) command += " -kdfopt hexdata:" + Hex(c.context);
    command += " TLS13-KDF";
    bool ok = false;
    std::string expected = testsupport::RunCommand(command, ok);
    ASSERT_TRUE(ok) << command;
    std::string digits;
    // Only the hex digits of openssl's output are kept, lowercased, so separators and line ends
    // drop out.
    for (char ch : expected) {
      if (std::isxdigit(static_cast<unsigned char>(ch))) digits += char(std::tolower(static_cast<unsigned char>(ch)));
    }
    ByteString out;
    ASSERT_EQ(CipherSuite::HkdfExpandLabel(c.hash, Bytes(key), c.label, Bytes(c.context), c.length, "tls13 ", out),
              0);
    EXPECT_EQ(Hex(Str(out)), digits);
    // At the digest length, DeriveSecret must equal the label expansion with the context passed as
    // it is.
    if (c.length == HashContext::DigestLengthOf(c.hash)) {
      ASSERT_EQ(CipherSuite::DeriveSecret(c.hash, Bytes(key), c.label, Bytes(c.context), "tls13 ", out), 0);
      EXPECT_EQ(Hex(Str(out)), digits);
    }
  }
}

// HkdfExpandLabelPair against two HkdfExpandLabel calls in turn: the key
// schedule's pairs (one secret with two labels, two secrets with one),
// SHA-384, several blocks, an empty result, a refused label on either side
// and an output that is the other's context, on one processor path.
void ExpandLabelPairAgreesWithSingles() {
  using namespace HashAlgorithm;
  const std::string transcript = Unhex("e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  // 250 bytes, refused as in LabelBytes, on either side of a pair.
  const std::string longLabel(250, 'a');
  struct Side {
    int secret;  // 0 or 1: which of the two secrets keys it
    const char* label;
    std::string context;
    int length;
  };
  struct Case {
    int hash;
    Side first;
    Side second;
    int status;
  };
  // Lengths include 1 byte, 33 across two blocks, and 0 for an empty result.
  const Case cases[] = {
      {kSha256, {0, "key", "", 16}, {0, "iv", "", 12}, 0},
      {kSha256, {0, "c hs traffic", transcript, 32}, {0, "s hs traffic", transcript, 32}, 0},
      {kSha256, {0, "finished", "", 32}, {1, "finished", "", 32}, 0},
      {kSha256, {1, "key", "", 32}, {0, "exp master", transcript, 1}, 0},
      {kSha384, {0, "c ap traffic", transcript, 48}, {1, "s ap traffic", transcript, 48}, 0},
      {kSha256, {0, "key", "", 33}, {1, "iv", "", 12}, 0},
      {kSha256, {0, "key", "", 0}, {1, "iv", "", 12}, 0},
      {kSha256, {0, longLabel.c_str(), "", 16}, {1, "iv", "", 12}, kStatusKdfBadRequest},
      {kSha256, {0, "key", "", 16}, {1, longLabel.c_str(), "", 12}, kStatusKdfBadRequest},
  };
  std::string keys[2];
  for (int i = 0; i < 48; ++i) keys[0] += char(i * 7 + 1);
  for (int i = 0; i < 48; ++i) keys[1] += char(i * 5 + 3);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.first.label).substr(0, 12) + " / " + std::string(c.second.label).substr(0, 12));
    const int digestLength = HashContext::DigestLengthOf(c.hash);
    // Both secrets are cut to the digest length of the case's hash.
    const ByteString secrets[2] = {Bytes(keys[0].substr(0, size_t(digestLength))),
                                   Bytes(keys[1].substr(0, size_t(digestLength)))};
    // The pair takes Hmac objects already keyed with a secret, so sides naming the same secret
    // share one keyed object.
    Hmac keyed[2];
    ASSERT_EQ(keyed[0].Init(c.hash, secrets[0].Data(), secrets[0].Length()), 0);
    ASSERT_EQ(keyed[1].Init(c.hash, secrets[1].Data(), secrets[1].Length()), 0);
    const ByteString firstContext = Bytes(c.first.context);
    const ByteString secondContext = Bytes(c.second.context);
    // Both start as "untouched", so an output that must not be written shows the same text on
    // either side.
    ByteString expected[2] = {ByteString("untouched"), ByteString("untouched")};
    int status = CipherSuite::HkdfExpandLabel(c.hash, secrets[c.first.secret], c.first.label, firstContext,
                                              c.first.length, "tls13 ", expected[0]);
    // The second single runs only after the first succeeds. With the long label first, both
    // outputs stay untouched. With it second, the pair must still write the first 16-byte key and
    // leave the second alone.
    if (status == 0) {
      status = CipherSuite::HkdfExpandLabel(c.hash, secrets[c.second.secret], c.second.label, secondContext,
                                            c.second.length, "tls13 ", expected[1]);
    }
    EXPECT_EQ(status, c.status);
    ByteString got[2] = {ByteString("untouched"), ByteString("untouched")};
    EXPECT_EQ(CipherSuite::HkdfExpandLabelPair(
                  c.hash, "tls13 ", {keyed[c.first.secret], c.first.label, firstContext, c.first.length, got[0]},
                  {keyed[c.second.secret], c.second.label, secondContext, c.second.length, got[1]}),
              c.status);
    EXPECT_EQ(Hex(Str(got[0])), Hex(Str(expected[0])));
    EXPECT_EQ(Hex(Str(got[1])), Hex(Str(expected[1])));
  }
  // The first output is the second's context: the second reads the new value.
  const ByteString secret = Bytes(keys[0].substr(0, 32));
  Hmac keyed;
  ASSERT_EQ(keyed.Init(kSha256, secret.Data(), secret.Length()), 0);
  const ByteString start = Bytes(transcript);
  // Starts as "stale", so reading the context before the first output is written would give a
  // different result.
  ByteString chained("stale");
  ByteString last;
  ASSERT_EQ(CipherSuite::HkdfExpandLabelPair(kSha256, "tls13 ", {keyed, "derived", start, 32, chained},
                                             {keyed, "derived", chained, 32, last}),
            0);
  ByteString expectedChained;
  ByteString expectedLast;
  // The reference chains two DeriveSecret calls in turn.
  ASSERT_EQ(CipherSuite::DeriveSecret(kSha256, secret, "derived", start, "tls13 ", expectedChained), 0);
  ASSERT_EQ(CipherSuite::DeriveSecret(kSha256, secret, "derived", expectedChained, "tls13 ", expectedLast), 0);
  EXPECT_EQ(Hex(Str(chained)), Hex(Str(expectedChained)));
  EXPECT_EQ(Hex(Str(last)), Hex(Str(expectedLast)));
}

TEST(Hkdf, ExpandLabelPairOnShaInstructions) {
  // Runs the checks on the SHA instructions path, skipping where the processor lacks it.
  USE_PROCESSOR_PATH_OR_SKIP(cpu::path::kShaNi);
  ExpandLabelPairAgreesWithSingles();
}

TEST(Hkdf, ExpandLabelPairOnPortableCode) {
  // The same checks on the portable path, so the pair is compared with the single calls on both
  // paths.
  USE_PROCESSOR_PATH_OR_SKIP(testsupport::kPortablePath);
  ExpandLabelPairAgreesWithSingles();
}
}  // namespace

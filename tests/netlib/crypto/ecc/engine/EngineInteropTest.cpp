// The engine against Python's cryptography on random keys: it signs and we
// verify, we sign and it verifies, both sides agree on ECDH, and the
// encryption scheme against a composition of its parts written there.
#include <gtest/gtest.h>

#include "EngineTestUtil.h"
#include <tornell/crypto/digest/hash/HashAlgorithm.h>
#include <tornell/crypto/ecc/engine/EccEngine.h>
#include <tornell/crypto/ecc/engine/EccEngineMultiply.h>

using namespace tornell;
using namespace enginetest;

namespace {

// Two reference keys per curve and backend; the test asserts that exactly this many rows come
// back, so the reference script must honour the count it is sent.
constexpr int kKeysPerCurve = 2;
// Indexed by curve index: curve 0 hashes with SHA-256, 1 with SHA-384 and 2 with SHA-512, so the
// instantiation's curve values must stay within these three entries.
constexpr int kHashes[] = {HashAlgorithm::kSha256, HashAlgorithm::kSha384, HashAlgorithm::kSha512};

// (curve index, generic backend): the dedicated and the generic point
// arithmetic face the same peer.
class EngineInterop : public ::testing::TestWithParam<std::tuple<int, int>> {
 protected:
  // Parameter 1 selects the generic point arithmetic before the test makes any engine call, and
  // TearDown puts back 0 so that later tests start on the default backend.
  void SetUp() override { EccUseGenericMultiply(std::get<1>(GetParam())); }
  void TearDown() override { EccUseGenericMultiply(0); }
};

TEST_P(EngineInterop, SignaturesAndAgreementBothWays) {
  REQUIRE_OR_SKIP(HasPython(), "python3 with cryptography absent");
  const int index = std::get<0>(GetParam());
  const std::string curve = std::to_string(index);
  // Each row carries nine fields: our key's d, x and y (0 to 2), the message (3), the reference's
  // signature over it (4), the peer's d, x and y (5 to 7) and the expected shared secret in hex
  // (8).
  const std::vector<Row> rows = Ask("keys " + curve + " " + std::to_string(kKeysPerCurve));
  ASSERT_EQ(rows.size(), static_cast<size_t>(kKeysPerCurve));
  for (const Row& row : rows) {
    ASSERT_EQ(row.size(), 9u);
    EcKey key, peer;
    SetKey(key, index, row[0], row[1], row[2]);
    SetKey(peer, index, row[5], row[6], row[7]);
    const std::string msg = Bytes(row[3]);
    const std::string theirs = Bytes(row[4]);

    EccEngine engine;
    ASSERT_EQ(engine.SetKey(key), 0);
    int valid = 0;
    // A return of 0 only says the call ran; whether the signature holds comes back in valid, so
    // both are checked.
    ASSERT_EQ(engine.VerifyData(msg.data(), static_cast<int>(msg.size()), theirs.data(),
                                static_cast<int>(theirs.size()), kHashes[index], valid),
              0);
    EXPECT_EQ(valid, 1);

    ByteString ours;
    ASSERT_EQ(engine.SignData(msg.data(), static_cast<int>(msg.size()), kHashes[index], ours), 0);
    // The reference verifies with our public x and y alone. When it prints nothing, Ask pads one
    // row holding an empty field, so [0] reads "" and the test fails instead of crashing.
    const Row verdict = Ask("verify " + curve + " " + row[1] + " " + row[2] + " " + row[3] + " " + Hex(ours))[0];
    EXPECT_EQ(verdict[0], "1");

    ByteString shared;
    // Our private scalar against the peer's public point must give the same hex the reference
    // computed for field 8.
    ASSERT_EQ(EccEngine::ComputeSharedSecret(key.D, peer, 0, shared), 0);
    EXPECT_EQ(Hex(shared), row[8]);
  }

  // A key of our own making signs for the other side.
  EccEngine generator;
  EXPECT_EQ(generator.SetCurveIndex(index), 0);
  EcKey mine;
  ASSERT_EQ(generator.GenerateKey(1, mine), 0);
  ByteString sig;
  ASSERT_EQ(generator.SignData("\x01\x02", 2, kHashes[index], sig), 0);
  // The reference checks the signature against mine's public coordinates, so this relies on
  // GenerateKey leaving the engine holding the key it made.
  const Row verdict = Ask("verify " + curve + " " + Hex(mine.X) + " " + Hex(mine.Y) + " 0102 " + Hex(sig))[0];
  EXPECT_EQ(verdict[0], "1");
}

TEST_P(EngineInterop, EncryptionSchemeBothWays) {
  REQUIRE_OR_SKIP(HasPython(), "python3 with cryptography absent");
  const int index = std::get<0>(GetParam());
  const std::string curve = std::to_string(index);
  EccEngine owner;
  EXPECT_EQ(owner.SetCurveIndex(index), 0);
  EcKey key;
  ASSERT_EQ(owner.GenerateKey(1, key), 0);
  // Plaintexts in hex: "-" is no bytes, then one zero byte, nine bytes, and 1000 bytes of 0xaa
  // written as 2000 'a' digits.
  const std::string plains[] = {"-", "00", "000102030405060708", std::string(2 * 1000, 'a')};
  for (const std::string& plain : plains) {
    // Theirs to us.
    const Row message = Ask("ies_encrypt " + curve + " " + Hex(key.X) + " " + Hex(key.Y) + " " + plain)[0];
    const std::string m = Bytes(message[0]);
    ByteString back;
    ASSERT_EQ(owner.Decrypt(m.data(), static_cast<int>(m.size()), back), 0) << plain.size();
    // An empty result prints as "-", which is how the first plaintext is written, so the empty
    // case compares like the others.
    EXPECT_EQ(Hex(back), plain);
    // Ours to them.
    const std::string p = Bytes(plain);
    ByteString ours;
    ASSERT_EQ(owner.Encrypt(p.data(), static_cast<int>(p.size()), ours), 0);
    const Row decrypted = Ask("ies_decrypt " + curve + " " + Hex(key.D) + " " + Hex(ours))[0];
    EXPECT_EQ(decrypted[0], plain);
  }
}

// Six instances, curves 0 to 2 on each backend, named for example "1" or "1generic".
INSTANTIATE_TEST_SUITE_P(Curves, EngineInterop, ::testing::Combine(::testing::Values(0, 1, 2), ::testing::Values(0, 1)),
                         [](const ::testing::TestParamInfo<std::tuple<int, int>>& info) {
                           return std::to_string(std::get<0>(info.param)) +
                                  (std::get<1>(info.param) != 0 ? "generic" : "");
                         });

}  // namespace

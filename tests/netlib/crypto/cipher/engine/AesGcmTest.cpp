/*
 * Tests AesGcm, an AES-GCM state that is keyed once and then runs each message through phases in a
 * fixed order. The order is SetIV (in one or more calls), AddAad, Update with the data, then
 * Finish for the tag. EncryptAndTag and DecryptAndVerify do a whole message in one call, and
 * Restart readies a keyed state for the next message. Each GcmPaths test runs once for each
 * processor path and skips where that path is absent. Results are checked against the
 * specification cases, Python's cryptography module, Wycheproof and the piecewise form, along with
 * tag-length rules, zeroed output on a failed tag, the counter budget, CopyFrom mid-message, and
 * rekeying that leaves nothing of the old key.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "EngineHelpers.h"
#include "PathLevels.h"
#include "TestText.h"
#include "VectorFiles.h"
#include <tornell/crypto/cipher/aead/AesGcm.h>
#include <tornell/crypto/cipher/aes/Aes.h>
#include <tornell/crypto/cipher/engine/SymmetricCipher.h>

using namespace tornell;
using namespace aeadtest;

namespace {

// K is the 16-byte key of the specification cases; the 24- and 32-byte keys below are built from
// it.
const std::string K = "feffe9928665731c6d6a8f9467308308";
// P60 is 60 bytes, so the specification cases end on a partial block of 12 bytes.
const std::string P60 =
    "d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a721c3c0c95956809532fcf0e2449a6b525"
    "b16aedf5aa0de657ba637b39";
const std::string A = "feedfacedeadbeeffeedfacedeadbeefabaddad2";
// IV60 is a 60-byte IV, which GCM hashes into the pre-counter block instead of using directly as a
// 96-bit IV does.
const std::string IV60 =
    "9313225df88406e555909c5aff5269aa6a7a9538534f7da1e4c303d2a318a728c3c0c95156809539fcf0e2429a6b5254"
    "16aedbf5a0de6a57a637b39b";

// All fields are hex strings; the key size follows from the key's length.
struct GcmCase {
  const char* name;
  // The cases with an empty ct are those whose ciphertext the table leaves out; the tag still
  // covers it.
  std::string key, iv, aad, pt, ct, tag;  // ct empty: only the tag is checked
};

// Test cases of the GCM specification (AES-128, -192 and -256; 96-bit, 8-byte and 60-byte IVs).
const GcmCase kSpecCases[] = {
    {"1", std::string(32, '0'), std::string(24, '0'), "", "", "", "58e2fccefa7e3061367f1d57a4e7455a"},
    {"2", std::string(32, '0'), std::string(24, '0'), "", std::string(32, '0'), "0388dace60b6a392f328c2b971b2fe78",
     "ab6e47d42cec13bdf53a67b21257bddf"},
    {"4", K, "cafebabefacedbaddecaf888", A, P60,
     "42831ec2217774244b7221b784d0d49ce3aa212f2c02a4e035c17e2329aca12e21d514b25466931c7d8f6a5aac84aa05"
     "1ba30b396a0aac973d58e091",
     "5bc94fbc3221a5db94fae95ae7121a47"},
    {"5", K, "cafebabefacedbad", A, P60,
     "61353b4c2806934a777ff51fa22a4755699b2a714fcdc6f83766e5f97b6c742373806900e49f24b22b097544d4896b42"
     "4989b5e1ebac0f07c23f4598",
     "3612d2e79e3b0785561be14aaca2fccb"},
    {"6", K, IV60, A, P60,
     "8ce24998625615b603a033aca13fb894be9112a5c3a211a8ba262a3cca7e2ca701e4a9a4fba43c90ccdcb281d48c7c6f"
     "d62875d2aca417034c34aee5",
     "619cc5aefffe0bfa462af43c1699d050"},
    {"10", K + K.substr(0, 16), "cafebabefacedbaddecaf888", A, P60, "", "2519498e80f1478f37ba55bd6d27618c"},
    {"12", K + K.substr(0, 16), IV60, A, P60, "", "dcf566ff291c25bbb8568fc3d376a6d9"},
    {"16", K + K, "cafebabefacedbaddecaf888", A, P60, "", "76fc6ece0f4e1768cddf8853bb2d551b"},
    {"17", K + K, "cafebabefacedbad", A, P60, "", "3a337dbf46a792c45e454913fe2ea8f2"},
    {"18", K + K, IV60, A, P60, "", "a44a8266ee1c8eb0c8b5d4cf5ae9f19a"},
};

class GcmPaths : public PathLevels {
 protected:
  // Encrypts with the data given in pieces of the listed sizes (the rest in a last piece).
  static std::string Seal(const Bytes& key, const Bytes& iv, const Bytes& aad, const Bytes& pt,
                          std::vector<size_t> cuts, Bytes* tagOut = nullptr) {
    // A fresh state each call, so earlier messages cannot affect the result.
    AesGcm g;
    EXPECT_EQ(0, g.SetKey(key.data(), int(key.size())));
    EXPECT_EQ(0, g.SetIV(iv.data(), iv.size()));
    EXPECT_EQ(0, g.AddAad(aad.data(), aad.size()));
    Bytes ct(pt.size());
    size_t at = 0;
    // The remaining length is appended as a last cut, and each cut is clipped to what is left. For
    // 1000 bytes and cuts {1, 15, 17, 33}, the pieces are 1, 15, 17, 33 and 934.
    cuts.push_back(pt.size());
    for (size_t n : cuts) {
      n = std::min(n, pt.size() - at);
      // Pieces of odd size cross block boundaries, so the state must carry a partial keystream
      // block between Update calls.
      EXPECT_EQ(0, g.Update(const_cast<uint8_t*>(pt.data()) + at, n, ct.data() + at, true));
      at += n;
    }
    Bytes tag(16);
    int len = 16;
    EXPECT_EQ(0, g.Finish(tag.data(), &len, 1));
    if (tagOut) *tagOut = tag;
    // The result is the ciphertext and tag in hex with a slash between them, so one string
    // comparison checks both.
    return ToHex(ct) + "/" + ToHex(tag);
  }
};

TEST_P(GcmPaths, SpecificationTestCases) {
  USE_PROCESSOR_PATH_OR_SKIP(GetParam());
  for (const GcmCase& c : kSpecCases) {
    SCOPED_TRACE(c.name);
    Bytes key = Hex(c.key), iv = Hex(c.iv), aad = Hex(c.aad), pt = Hex(c.pt);
    AesGcm g;
    ASSERT_EQ(0, g.SetKey(key.data(), int(key.size())));
    // One spare byte gives the buffer an address even when the plaintext is empty; it is cut off
    // before the comparison.
    Bytes ct(pt.size() + 1), tag(16);
    int tagLength = 16;
    ASSERT_EQ(0, g.EncryptAndTag(iv.data(), iv.size(), aad.data(), aad.size(), pt.data(), pt.size(), ct.data(),
                                 tag.data(), &tagLength));
    ct.resize(pt.size());
    if (!c.ct.empty()) {
      EXPECT_EQ(ToHex(ct), c.ct);
    }
    EXPECT_EQ(ToHex(tag), c.tag);

    Bytes back(pt.size() + 1);
    // The state is keyed again before decrypting, so the open starts from the same state the seal
    // did.
    ASSERT_EQ(0, g.SetKey(key.data(), int(key.size())));
    EXPECT_EQ(0, g.DecryptAndVerify(iv.data(), iv.size(), aad.data(), aad.size(), ct.data(), ct.size(), tag.data(),
                                    16, back.data()));
    back.resize(pt.size());
    EXPECT_EQ(ToHex(back), c.pt);
  }
}

TEST_P(GcmPaths, PiecesGiveTheSameResultAsOneCall) {
  USE_PROCESSOR_PATH_OR_SKIP(GetParam());
  Bytes key = Hex(K), iv = Hex("cafebabefacedbaddecaf888"), aad = Hex(A);
  Bytes pt;
  for (int i = 0; i < 1000; ++i) pt.push_back(uint8_t(i * 7 + 3));
  std::string whole = Seal(key, iv, aad, pt, {});
  // The second list has cuts that add up to 282 and then 718 bytes in the last piece; both lists
  // must give the one-call bytes.
  EXPECT_EQ(whole, Seal(key, iv, aad, pt, {1, 15, 17, 33}));
  EXPECT_EQ(whole, Seal(key, iv, aad, pt, {16, 1, 200, 33, 17, 15}));

  // IV and AAD in pieces too.
  AesGcm g;
  EXPECT_EQ(0, g.SetKey(key.data(), 16));
  // The 12-byte IV in 8- and 4-byte calls, and the AAD split after 3 bytes, must hash as if given
  // whole.
  EXPECT_EQ(0, g.SetIV(iv.data(), 8));
  EXPECT_EQ(0, g.SetIV(iv.data() + 8, 4));
  EXPECT_EQ(0, g.AddAad(aad.data(), 3));
  EXPECT_EQ(0, g.AddAad(aad.data() + 3, aad.size() - 3));
  Bytes ct(pt.size()), tag(16);
  EXPECT_EQ(0, g.Update(pt.data(), pt.size(), ct.data(), true));
  int len = 16;
  EXPECT_EQ(0, g.Finish(tag.data(), &len, 1));
  EXPECT_EQ(whole, ToHex(ct) + "/" + ToHex(tag));

  // Every other path gives the same bytes.
  for (uint32_t level : {kWidePath, kVaes256Path, kVectorPath, kPortablePath}) {
    if (!Available(level)) continue;
    // The restriction lasts until the end of the loop body, so the next level starts unrestricted.
    tornell::cpu::ScopedRestrict path(level);
    EXPECT_EQ(whole, Seal(key, iv, aad, pt, {129})) << level;
  }
}

// GCM needs at least one IV bit: an empty IV would give the pre-counter
// block 0 under every key. Refused when the IV phase ends, also by the engine.
TEST_P(GcmPaths, EmptyIvIsRefused) {
  USE_PROCESSOR_PATH_OR_SKIP(GetParam());
  Bytes key(16, 1), data(20, 3);
  AesGcm g;
  ASSERT_EQ(0, g.SetKey(key.data(), 16));
  // A zero-length IV is taken without error; the refusal comes at the next phase change.
  ASSERT_EQ(0, g.SetIV(nullptr, 0));
  // Ending the IV phase through AddAad reports the empty IV; from then on the state refuses data
  // with kWrongPhase.
  EXPECT_EQ(AesGcm::kBadIvSize, g.AddAad(nullptr, 0));
  EXPECT_EQ(AesGcm::kWrongPhase, g.Update(data.data(), data.size(), data.data(), true));

  SymmetricCipher c;
  ASSERT_EQ(0, c.SetAlgorithm(12));
  // The engine refuses the empty IV at InitEncrypt already.
  EXPECT_EQ(SymmetricCipher::kBadIvSize, c.InitEncrypt(C(key), 16, nullptr, 0));
  // One IV byte is enough.
  EXPECT_EQ(0, c.InitEncrypt(C(key), 16, C(data), 1));
}

TEST_P(GcmPaths, TruncatedTagsAndTheShortTagRefusal) {
  USE_PROCESSOR_PATH_OR_SKIP(GetParam());
  Bytes key = Hex(K), iv = Hex("cafebabefacedbaddecaf888"), aad = Hex(A), pt = Hex(P60);
  // The full 16-byte tag of the same message is the reference for the truncated ones.
  Bytes full;
  Seal(key, iv, aad, pt, {}, &full);

  // The tag buffer is pre-filled with 0xAA and is 20 bytes, so writes past the granted length show
  // up.
  auto sealTag = [&](int requested, int* got) {
    AesGcm g;
    EXPECT_EQ(0, g.SetKey(key.data(), 16));
    Bytes ct(pt.size()), tag(20, 0xAA);
    *got = requested;
    EXPECT_EQ(0, g.EncryptAndTag(iv.data(), 12, aad.data(), aad.size(), pt.data(), pt.size(), ct.data(),
                                 tag.data(), got));
    return tag;
  };
  int got = 0;
  Bytes t12 = sealTag(12, &got);
  // Twelve requested bytes are granted as 12, and byte 12 still holds 0xAA, so nothing past it was
  // written.
  EXPECT_EQ(12, got);
  EXPECT_EQ(ToHex(t12.data(), 12), ToHex(full.data(), 12));
  EXPECT_EQ(0xAA, t12[12]);
  sealTag(20, &got);
  // A request above 16 is cut to 16.
  EXPECT_EQ(16, got);

  auto open = [&](const uint8_t* tag, int length) {
    AesGcm g;
    EXPECT_EQ(0, g.SetKey(key.data(), 16));
    // The first 120 hex characters of the sealed string are the 60 ciphertext bytes; the slash and
    // tag follow.
    Bytes ct = Hex(Seal(key, iv, aad, pt, {}).substr(0, 120)), out(pt.size());
    return g.DecryptAndVerify(iv.data(), 12, aad.data(), aad.size(), ct.data(), ct.size(), tag, length, out.data());
  };
  Bytes wrongTail = full;
  // Flipping a bit in byte 13 changes a byte that a 12-byte comparison does not look at but a
  // 16-byte one does.
  wrongTail[13] ^= 0x40;
  EXPECT_EQ(0, open(wrongTail.data(), 12));  // only 12 bytes are compared
  EXPECT_EQ(1000, open(wrongTail.data(), 16));
  EXPECT_EQ(1000, open(full.data(), 0));      // nothing to compare is a failure, not a pass
  // A negative or zero length, or 11 bytes (just under 12), fail as a tag mismatch with status
  // 1000.
  EXPECT_EQ(1000, open(full.data(), -4));
  EXPECT_EQ(1000, open(full.data(), 11));
  EXPECT_EQ(0, open(full.data(), 16));
}

TEST_P(GcmPaths, WrongTagLeavesZeroPlaintext) {
  USE_PROCESSOR_PATH_OR_SKIP(GetParam());
  Bytes key = Hex(K), iv = Hex("cafebabefacedbaddecaf888"), pt = Hex(P60);
  Bytes tag;
  std::string sealed = Seal(key, iv, {}, pt, {}, &tag);
  Bytes ct = Hex(sealed.substr(0, 120));
  tag[0] ^= 1;
  AesGcm g;
  EXPECT_EQ(0, g.SetKey(key.data(), 16));
  // The output is pre-filled with 0x55, so zeros afterwards show that the ciphertext's decryption
  // was wiped, not just left unwritten.
  Bytes out(pt.size(), 0x55);
  EXPECT_EQ(1000, g.DecryptAndVerify(iv.data(), 12, nullptr, 0, ct.data(), ct.size(), tag.data(), 16, out.data()));
  EXPECT_EQ(ToHex(out), std::string(120, '0'));
}

TEST_P(GcmPaths, PhasesOnlyRunForward) {
  USE_PROCESSOR_PATH_OR_SKIP(GetParam());
  Bytes key(16, 2), buf(32);
  AesGcm g;
  EXPECT_EQ(0, g.SetKey(key.data(), 16));
  // Data before any IV is refused with -1 while the state is still in the IV phase.
  EXPECT_EQ(-1, g.Update(buf.data(), 4, buf.data() + 16, true));  // still in the IV phase
  EXPECT_EQ(0, g.SetIV(buf.data(), 12));
  EXPECT_EQ(0, g.AddAad(buf.data(), 5));
  int len = 16;
  // Finish straight from the AAD phase is refused as well; the test lets the tag come only after
  // an Update.
  EXPECT_EQ(-1, g.Finish(buf.data(), &len, 1));
  EXPECT_EQ(0, g.Update(buf.data(), 4, buf.data() + 16, true));
  // After data has begun, more AAD or IV is refused, so the phases run only forward.
  EXPECT_EQ(-1, g.AddAad(buf.data(), 1));
  EXPECT_EQ(-1, g.SetIV(buf.data(), 1));
}

TEST_P(GcmPaths, CounterBudget) {
  USE_PROCESSOR_PATH_OR_SKIP(GetParam());
  Bytes key(16, 3), pt(200, 0), ct(200);
  AesGcm g;
  EXPECT_EQ(0, g.SetKey(key.data(), 16));
  EXPECT_EQ(0, g.SetIV(pt.data(), 12));
  EXPECT_EQ(0, g.AddAad(nullptr, 0));
  // Worked numbers: 200 bytes are 13 blocks (12 whole and one of 8 bytes). Ending the AAD takes 1
  // of the 5, four blocks take the rest, and the fifth block fails with 1001 and a budget of 0.
  g.budget = 5;  // one increment ends the AAD phase, then one per block
  EXPECT_EQ(1001, g.Update(pt.data(), 200, ct.data(), true));
  EXPECT_EQ(0u, g.budget);
}

TEST_P(GcmPaths, CopyFromContinuesTheMessage) {
  USE_PROCESSOR_PATH_OR_SKIP(GetParam());
  Bytes key = Hex(K), iv = Hex("cafebabefacedbaddecaf888"), aad = Hex(A);
  Bytes pt(300);
  for (size_t i = 0; i < pt.size(); ++i) pt[i] = uint8_t(i);
  std::string whole = Seal(key, iv, aad, pt, {});
  AesGcm a, b;
  EXPECT_EQ(0, a.SetKey(key.data(), 16));
  EXPECT_EQ(0, a.SetIV(iv.data(), 12));
  EXPECT_EQ(0, a.AddAad(aad.data(), aad.size()));
  Bytes ct(pt.size()), tag(16);
  // 37 bytes leave the state mid-block (two blocks and 5 bytes of keystream used), so the copy
  // must carry the partial block and the running hash.
  EXPECT_EQ(0, a.Update(pt.data(), 37, ct.data(), true));
  ASSERT_EQ(0, b.CopyFrom(a));
  EXPECT_EQ(0, b.Update(pt.data() + 37, pt.size() - 37, ct.data() + 37, true));
  int len = 16;
  EXPECT_EQ(0, b.Finish(tag.data(), &len, 1));
  EXPECT_EQ(whole, ToHex(ct) + "/" + ToHex(tag));
}

// A key's GHASH powers grow with the longest message so far: messages
// restarted on one key, short ones before and after long ones, seal as a
// freshly keyed state does.
TEST_P(GcmPaths, RestartedMessagesMatchAFreshKey) {
  USE_PROCESSOR_PATH_OR_SKIP(GetParam());
  Bytes key = Hex(K + K), iv = Hex("cafebabefacedbaddecaf888"), aad = Hex(A);
  AesGcm reused;
  ASSERT_EQ(0, reused.SetKey(key.data(), 32));
  // Sizes go up and down, so a short message follows long ones that have already grown the powers
  // of H.
  for (size_t size : {5u, 40u, 130u, 300u, 16u, 700u, 3u}) {
    SCOPED_TRACE(size);
    Bytes pt(size);
    for (size_t i = 0; i < size; ++i) pt[i] = uint8_t(i * 7 + size);
    // The last IV byte differs per size, so each message has its own nonce.
    iv[11] = uint8_t(size);
    reused.Restart();
    Bytes ct(size), tag(16);
    int len = 16;
    ASSERT_EQ(0, reused.EncryptAndTag(iv.data(), 12, aad.data(), aad.size(), pt.data(), size, ct.data(), tag.data(),
                                      &len));
    EXPECT_EQ(Seal(key, iv, aad, pt, {}), ToHex(ct) + "/" + ToHex(tag));
  }
}

// Record layers seal and open in place; the wide kernels hash a chunk while
// the next is ciphered, so a long message in place must give the same bytes.
TEST_P(GcmPaths, InPlaceGivesTheSameBytes) {
  USE_PROCESSOR_PATH_OR_SKIP(GetParam());
  for (int keyLength : {16, 24, 32}) {
    SCOPED_TRACE(keyLength);
    Bytes key(size_t(keyLength), 0x5c), iv = Hex("cafebabefacedbaddecaf888"), aad = Hex(A);
    // The length is 4213 bytes: 263 whole blocks and a 5-byte tail, longer than a chunk of the
    // wide kernels, with a partial last block.
    Bytes pt(4096 + 16 * 7 + 5);
    for (size_t i = 0; i < pt.size(); ++i) pt[i] = uint8_t(i * 13 + 1);
    std::string sealed = Seal(key, iv, aad, pt, {});
    Bytes buf = pt, tag(16);
    int len = 16;
    AesGcm g;
    ASSERT_EQ(0, g.SetKey(key.data(), keyLength));
    ASSERT_EQ(0, g.EncryptAndTag(iv.data(), 12, aad.data(), aad.size(), buf.data(), buf.size(), buf.data(),
                                 tag.data(), &len));
    EXPECT_EQ(sealed, ToHex(buf) + "/" + ToHex(tag));
    // Keying again resets the state before the in-place open.
    ASSERT_EQ(0, g.SetKey(key.data(), keyLength));
    EXPECT_EQ(0, g.DecryptAndVerify(iv.data(), 12, aad.data(), aad.size(), buf.data(), buf.size(), tag.data(), 16,
                                    buf.data()));
    EXPECT_EQ(ToHex(pt), ToHex(buf));
    // Every other path seals the same bytes.
    for (uint32_t level : {kWidePath, kVaes256Path, kVectorPath, kPortablePath}) {
      if (!Available(level)) continue;
      tornell::cpu::ScopedRestrict path(level);
      // A cut at 300 bytes makes the other paths take the data in two pieces, neither a whole
      // number of blocks.
      EXPECT_EQ(sealed, Seal(key, iv, aad, pt, {300})) << level;
    }
  }
}

// Message lengths about the bounds of the one-pass form (whole messages of
// up to 512 bytes) and of its eight-block GHASH steps, in the order a key
// meets them: short ones before and after the long ones that make the
// higher powers of H. Each key size runs them one way round.
std::vector<size_t> OneCallLengths() {
  // The list has 88 entries: 0 to 40, then 27 lengths on either side of the bounds, then 1 to 20
  // again after the long ones.
  std::vector<size_t> lengths;
  for (size_t n = 0; n <= 40; ++n) lengths.push_back(n);
  for (size_t n : {47, 48, 49, 63, 64, 65, 95, 96, 97, 111, 112, 113, 127, 128, 129, 255, 256, 257, 294, 495, 496,
                   497, 511, 512, 513, 528, 700})
    lengths.push_back(n);
  for (size_t n = 1; n <= 20; ++n) lengths.push_back(n);
  return lengths;
}

// EncryptAndTag and DecryptAndVerify on one reused key against Python's
// AESGCM, with several AAD lengths, out of place and in place; a changed
// tag byte fails and leaves zeros.
TEST_P(GcmPaths, OneCallFormsMatchPythonAtEveryLength) {
  USE_PROCESSOR_PATH_OR_SKIP(GetParam());
  REQUIRE_OR_SKIP(testsupport::HavePythonModule("cryptography"), "python3 cryptography is not available");
  const std::vector<size_t> lengths = OneCallLengths();
  const size_t aadLengths[] = {0, 5, 13, 16, 17, 40};
  std::string list;
  for (size_t n : lengths) list += std::to_string(n) + ",";
  // The Python program must build the same key, IV, plaintext and AAD bytes as the loops below, in
  // the same order, so line by line the outputs pair up.
  const std::string program =
      "import sys\n"
      "from cryptography.hazmat.primitives.ciphers.aead import AESGCM\n"
      "lengths = [" + list + "]\n"
      "for size in (16, 32):\n"
      "  g = AESGCM(bytes(range(7, 7 + size)))\n"
      "  for i, n in enumerate(lengths if size == 16 else lengths[::-1]):\n"
      "    for a in (0, 5, 13, 16, 17, 40):\n"
      "      iv = bytes([i & 255, a]) + bytes(10)\n"
      "      pt = bytes((k * 7 + n) & 255 for k in range(n))\n"
      "      aad = bytes((k * 3 + 1) & 255 for k in range(a))\n"
      "      print(g.encrypt(iv, pt, aad).hex())\n";
  // The same answers for every path: Python runs once a program.
  static bool ok = false;
  // Being static, the expected lines are computed on the first path's run and reused by every
  // later instantiation.
  static const std::vector<std::string> expected = testsupport::Lines(testsupport::RunPython(program, ok));
  ASSERT_TRUE(ok);
  // 2 key sizes times 88 lengths times 6 AAD lengths give 1056 lines.
  ASSERT_EQ(expected.size(), 2 * lengths.size() * 6);
  size_t line = 0;
  for (int keyLength : {16, 32}) {
    Bytes key(static_cast<size_t>(keyLength), 0);
    for (int k = 0; k < keyLength; ++k) key[size_t(k)] = uint8_t(7 + k);
    AesGcm g;
    ASSERT_EQ(0, g.SetKey(key.data(), keyLength));
    std::vector<size_t> order = lengths;
    // The 32-byte key meets the lengths in reverse order, longest before shortest, as the Python
    // program does with lengths[::-1].
    if (keyLength == 32) order.assign(lengths.rbegin(), lengths.rend());
    for (size_t i = 0; i < order.size(); ++i) {
      const size_t n = order[i];
      for (size_t a : aadLengths) {
        SCOPED_TRACE(testing::Message() << keyLength << "-byte key, " << n << " bytes, " << a << " AAD bytes");
        Bytes iv(12), pt(n), aad(a);
        // iv[0] takes i truncated to a byte, matching Python's i & 255; iv[1] is the AAD length,
        // so no IV repeats within a key.
        iv[0] = uint8_t(i);
        iv[1] = uint8_t(a);
        for (size_t k = 0; k < n; ++k) pt[k] = uint8_t(k * 7 + n);
        for (size_t k = 0; k < a; ++k) aad[k] = uint8_t(k * 3 + 1);
        Bytes ct(n + 1), tag(16);
        int tagLength = 16;
        g.Restart();
        ASSERT_EQ(0, g.EncryptAndTag(iv.data(), 12, aad.data(), a, pt.data(), n, ct.data(), tag.data(), &tagLength));
        ct.resize(n);
        // Python's encrypt returns ciphertext followed by the 16-byte tag, so the hex strings are
        // joined without a separator.
        EXPECT_EQ(expected[line++], ToHex(ct) + ToHex(tag));

        Bytes buf = ct;
        g.Restart();
        EXPECT_EQ(0, g.DecryptAndVerify(iv.data(), 12, aad.data(), a, buf.data(), n, tag.data(), 16, buf.data()));
        EXPECT_EQ(ToHex(pt), ToHex(buf));

        // Flipping the top bit of the last tag byte must give kTagMismatch and an all-zero output.
        tag[15] ^= 0x80;
        Bytes back(n, 0x55);
        g.Restart();
        EXPECT_EQ(AesGcm::kTagMismatch,
                  g.DecryptAndVerify(iv.data(), 12, aad.data(), a, ct.data(), n, tag.data(), 16, back.data()));
        EXPECT_EQ(ToHex(Bytes(n, 0)), ToHex(back));
      }
    }
  }
}

// The one-call forms leave the state that the pieces do: data and a Finish
// after them, on the state or on a copy of it, give the same bytes.
TEST_P(GcmPaths, OneCallFormsLeaveThePiecesState) {
  USE_PROCESSOR_PATH_OR_SKIP(GetParam());
  Bytes key = Hex(K), iv = Hex("cafebabefacedbaddecaf888"), aad = Hex(A);
  // Lengths 0, 7, 16, 37 and 294 cover an empty message, a partial block, one whole block and a
  // partial last block.
  for (size_t n : {size_t(0), size_t(7), size_t(16), size_t(37), size_t(294)}) {
    SCOPED_TRACE(n);
    Bytes pt(n, 0x3C), ct(n + 1), tag(16);
    AesGcm whole, pieces;
    ASSERT_EQ(0, whole.SetKey(key.data(), 16));
    ASSERT_EQ(0, pieces.SetKey(key.data(), 16));
    int length = 16;
    ASSERT_EQ(0, whole.EncryptAndTag(iv.data(), 12, aad.data(), aad.size(), pt.data(), n, ct.data(), tag.data(),
                                     &length));
    ASSERT_EQ(0, pieces.SetIV(iv.data(), 12));
    ASSERT_EQ(0, pieces.AddAad(aad.data(), aad.size()));
    ASSERT_EQ(0, pieces.Update(pt.data(), n, ct.data(), true));
    ASSERT_EQ(0, pieces.Finish(tag.data(), &length, 1));
    // Every state field the one-call form touches must match the piecewise run after Finish.
    EXPECT_EQ(whole.budget, pieces.budget);
    EXPECT_EQ(whole.count, pieces.count);
    EXPECT_EQ(whole.phase, pieces.phase);
    EXPECT_EQ(whole.aadLength, pieces.aadLength);
    EXPECT_EQ(whole.cipherLength, pieces.cipherLength);
    EXPECT_EQ(ToHex(whole.counter, 16), ToHex(pieces.counter, 16));
    EXPECT_EQ(ToHex(whole.j0, 16), ToHex(pieces.j0, 16));
    AesGcm copy;
    ASSERT_EQ(0, copy.CopyFrom(whole));
    std::vector<std::string> after;
    // The same 21 extra bytes and a second Finish on all three states must give identical
    // ciphertext and tags.
    for (AesGcm* g : {&whole, &pieces, &copy}) {
      Bytes more(21, 0x11), out(21), again(16);
      int againLength = 16;
      EXPECT_EQ(0, g->Update(more.data(), more.size(), out.data(), true));
      EXPECT_EQ(0, g->Finish(again.data(), &againLength, 1));
      after.push_back(ToHex(out) + "/" + ToHex(again));
    }
    EXPECT_EQ(after[0], after[1]);
    EXPECT_EQ(after[0], after[2]);
  }
}

// Every Wycheproof case through EncryptAndTag and DecryptAndVerify on each
// path: the one-pass form for the 96-bit IVs, the pieces for the rest.
TEST_P(GcmPaths, WycheproofThroughTheOneCallForms) {
  USE_PROCESSOR_PATH_OR_SKIP(GetParam());
  const std::vector<Case> cases = LoadWycheproof("aes_gcm_test.json");
  REQUIRE_OR_SKIP(!cases.empty(), "aes_gcm_test.json or python3 is not available");
  int valid = 0, invalid = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE("tcId " + c.at("tcId") + " " + c.at("comment"));
    const Bytes key = Hex(c.at("key")), iv = Hex(c.at("iv")), aad = Hex(c.at("aad")), msg = Hex(c.at("msg")),
                ct = Hex(c.at("ct")), tag = Hex(c.at("tag"));
    const bool good = c.at("result") != "invalid";
    AesGcm g;
    ASSERT_EQ(0, g.SetKey(key.data(), int(key.size())));
    Bytes sealed(msg.size() + 1), sealedTag(16);
    int tagLength = 16;
    const int st = g.EncryptAndTag(iv.data(), iv.size(), aad.data(), aad.size(), msg.data(), msg.size(),
                                   sealed.data(), sealedTag.data(), &tagLength);
    sealed.resize(msg.size());
    if (good) {
      ++valid;
      ASSERT_EQ(0, st);
      EXPECT_EQ(ToHex(ct), ToHex(sealed));
      EXPECT_EQ(ToHex(tag), ToHex(sealedTag));
    } else {
      ++invalid;
    }
    Bytes opened(ct.size() + 1, 0x55);
    // Restart is needed because the seal left the state after Finish.
    g.Restart();
    const int openStatus = g.DecryptAndVerify(iv.data(), iv.size(), aad.data(), aad.size(), ct.data(), ct.size(),
                                              tag.data(), int(tag.size()), opened.data());
    opened.resize(ct.size());
    if (good) {
      EXPECT_EQ(0, openStatus);
      EXPECT_EQ(ToHex(msg), ToHex(opened));
    } else {
      // An invalid case may fail for another reason (an IV or tag size, say); only a tag mismatch
      // is required to zero the output.
      EXPECT_NE(0, openStatus);
      if (openStatus == AesGcm::kTagMismatch) {
        EXPECT_EQ(ToHex(Bytes(ct.size(), 0)), ToHex(opened));
      }
    }
  }
  // The counts guard against a vector file that loaded only part of its cases.
  EXPECT_GT(valid, 100);
  EXPECT_GT(invalid, 20);
}

AEAD_ALL_PATHS(GcmPaths);


// Scans every byte offset of the object's raw bytes, aligned or not, for a 16-byte match with
// secret.
bool Holds(const AesGcm& g, const uint8_t* secret) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(&g);
  for (size_t at = 0; at + 16 <= sizeof g; ++at) {
    if (std::memcmp(bytes + at, secret, 16) == 0) return true;
  }
  return false;
}

// A new key leaves nothing of the old one in the object: not its hash key H
// in either byte order (the tables and the powers of the carry-less path),
// nor a round key, whichever paths the two keys run on.
TEST(GcmRekey, NothingOfThePreviousKeyRemains) {
  const Bytes oldKey = Hex(K), newKey = Hex(K.substr(2) + "11");
  uint32_t words[60];
  // words has room for the 60 words of the longest AES schedule; the call returns the round count
  // used to encrypt.
  const int rounds = AesKeySetupEncrypt(words, oldKey.data(), 128);
  uint8_t h[16] = {}, reversed[16], roundKey[16];
  // H is the AES encryption of the zero block under the old key, the GHASH key.
  AesEncryptBlock(words, rounds, h, h);
  for (int i = 0; i < 16; ++i) reversed[i] = h[15 - i];
  for (int i = 0; i < 4; ++i) {
    // The first round key after the raw key is words 4 to 7, written out most significant byte
    // first.
    for (int b = 0; b < 4; ++b) roundKey[4 * i + b] = uint8_t(words[4 + i] >> (24 - 8 * b));
  }
  for (size_t length : {size_t(0), size_t(1000)}) {
    Bytes pt(length, 0x5A);
    for (uint32_t first : {kWidePath, kVaes256Path, kVectorPath, kPortablePath}) {
      for (uint32_t second : {kWidePath, kVaes256Path, kVectorPath, kPortablePath}) {
        // Each ordered pair of available paths is tried, so a key set on one path is replaced on
        // another.
        if (!Available(first) || !Available(second)) continue;
        SCOPED_TRACE(testing::Message() << first << " then " << second << ", " << length << " bytes");
        AesGcm g;
        {
          tornell::cpu::ScopedRestrict path(first);
          ASSERT_EQ(0, g.SetKey(oldKey.data(), 16));
          Bytes ct(pt.size()), tag(16);
          int tagLength = 16;
          // A long message makes the higher powers of H as well.
          if (length > 0) {
            // The 1000-byte message makes the higher powers of H as well; the first 12 key bytes
            // simply serve as the IV.
            ASSERT_EQ(0, g.EncryptAndTag(oldKey.data(), 12, nullptr, 0, pt.data(), pt.size(), ct.data(), tag.data(),
                                         &tagLength));
          }
        }
        tornell::cpu::ScopedRestrict path(second);
        ASSERT_EQ(0, g.SetKey(newKey.data(), 16));
        // After the new key, neither H (in either byte order) nor the round key may remain
        // anywhere in the object.
        EXPECT_FALSE(Holds(g, h));
        EXPECT_FALSE(Holds(g, reversed));
        EXPECT_FALSE(Holds(g, roundKey));
      }
    }
  }
}

}  // namespace

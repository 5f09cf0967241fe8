// Record protection of a suite: AEAD records against Wycheproof and Python
// cryptography, chained CBC records, the sequence numbers and the MAC pads.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ProcessorPath.h"
#include "TestSupport.h"
#include "TestText.h"
#include <tornell/tls/suites/CipherSuite.h>
#include <tornell/tls/suites/RecordCipherState.h>

using namespace tornell;
using testsupport::Hex;
using testsupport::Unhex;

namespace {

using testsupport::Bytes;
using testsupport::Str;

// A sealing and an opening suite of one code, keyed with the first key
// bytes the suite takes.
void KeyedPair(int code, const std::string& key, CipherSuite& writer, CipherSuite& reader) {
  // Each ASSERT here returns only from this helper, so a failure does not stop the test by itself;
  // the callers wrap the call in ASSERT_NO_FATAL_FAILURE for that reason.
  ASSERT_EQ(CipherSuite::CopyByCode(code, writer), 0);
  ASSERT_EQ(CipherSuite::CopyByCode(code, reader), 0);
  // Both suites take the same prefix of the key, cut to the writer's key length. A suite whose key
  // length is 16 therefore uses bytes 0 to 15 of a 32-byte key, which is what Python's key[:16]
  // gives.
  const std::string k = key.substr(0, size_t(writer.GetKeyLength()));
  // The IV is left empty because these AEAD suites take their nonce per record through
  // PrepareAead.
  ASSERT_EQ(writer.SetKeyAndIv(Bytes(k), ByteString()), 0);
  ASSERT_EQ(reader.SetKeyAndIv(Bytes(k), ByteString()), 0);
}

WireBuffer Wire(const std::string& bytes) { return WireBuffer(bytes.data(), 0, int(bytes.size())); }

// Seals one record; the ciphertext with the tag, or the failing status in `status`.
std::string Seal(CipherSuite& suite, const std::string& nonce, const std::string& aad, const std::string& plain,
                 int& status) {
  ByteString out;
  // A null tag pointer marks this as sealing, where the tag is produced rather than checked.
  // Encrypt runs only if preparation succeeded, so on failure the returned string is whatever
  // `out` holds, empty here.
  status = suite.PrepareAead(Wire(nonce), Wire(aad), nullptr);
  if (status == 0) status = suite.Encrypt(plain.data(), int(plain.size()), out);
  return Str(out);
}

std::string Open(CipherSuite& suite, const std::string& nonce, const std::string& aad, const std::string& sealed,
                 const std::string& tag, int& status) {
  // The expected tag is held in a local ByteString so it still exists while Decrypt checks it
  // against the record.
  ByteString out, expected = Bytes(tag);
  status = suite.PrepareAead(Wire(nonce), Wire(aad), &expected);
  if (status == 0) status = suite.Decrypt(sealed.data(), int(sealed.size()), out);
  return Str(out);
}

// Every case of the file with a 96-bit IV and a 128-bit tag through one suite.
void RunWycheproof(const char* file, int code) {
  // Each row comes back as strings in the order of the listed Python expressions: ivSize, tagSize,
  // tcId, key, iv, aad, msg, ct, tag, result.
  const auto rows = testsupport::WycheproofRows(
      file, "g['ivSize'], g['tagSize'], t['tcId'], t['key'], t['iv'], t['aad'], t['msg'], t['ct'], t['tag'], t['result']");
  // An empty result means the vector file or python3 could not be reached, so the test is skipped
  // rather than passed with nothing checked.
  REQUIRE_OR_SKIP(!rows.empty(), std::string(file) + " or python3 is not available");
  int valid = 0, invalid = 0;
  for (const auto& r : rows) {
    // Malformed rows and groups with any other IV or tag size are skipped without being counted as
    // valid or invalid.
    if (r.size() != 10 || r[0] != "96" || r[1] != "128") continue;
    SCOPED_TRACE(std::string(file) + " tcId " + r[2]);
    const std::string key = Unhex(r[3]), iv = Unhex(r[4]), aad = Unhex(r[5]), msg = Unhex(r[6]), ct = Unhex(r[7]),
                      tag = Unhex(r[8]);
    // A fresh suite per case keeps no key or AEAD state from one case to the next.
    CipherSuite suite;
    ASSERT_EQ(CipherSuite::CopyByCode(code, suite), 0);
    // A refused key is allowed only for cases marked invalid, and such cases are not counted. Keys
    // the cipher takes go through the same suite code whatever their size.
    const int keyStatus = suite.SetKeyAndIv(Bytes(key), ByteString());
    if (keyStatus != 0) {
      EXPECT_EQ(r[9], "invalid");  // a key size the suite's cipher does not take
      continue;
    }
    int status = 0;
    // Opening runs first, so it is checked both on vectors that must verify and on those that must
    // fail.
    const std::string opened = Open(suite, iv, aad, ct, tag, status);
    if (r[9] == "invalid") {
      ++invalid;
      // A failing case must report kAuthFailed and hand out no plaintext.
      EXPECT_EQ(status, SymmetricCipher::kAuthFailed);
      EXPECT_TRUE(opened.empty());
      continue;
    }
    ++valid;
    ASSERT_EQ(status, 0);
    EXPECT_EQ(Hex(opened), Hex(msg));
    // A valid case must also seal back to the exact ciphertext followed by the tag, so both
    // directions are covered by one vector.
    const std::string sealed = Seal(suite, iv, aad, msg, status);
    ASSERT_EQ(status, 0);
    EXPECT_EQ(Hex(sealed), Hex(ct + tag));
  }
  // These lower bounds catch a filter or parse that silently skipped almost every row.
  EXPECT_GT(valid, 20);
  EXPECT_GT(invalid, 5);
}

// AES-GCM vectors of every accepted key size run through suite 0x1301.
TEST(RecordProtection, AesGcmWycheproof) { RunWycheproof("aes_gcm_test.json", 0x1301); }

// ChaCha20-Poly1305 vectors run through suite 0x1303.
TEST(RecordProtection, ChaCha20Poly1305Wycheproof) { RunWycheproof("chacha20_poly1305_test.json", 0x1303); }

// Records of one key in a row, each against Python's AEAD of the same nonce.
TEST(RecordProtection, AeadRecordsInARowMatchPython) {
  REQUIRE_OR_SKIP(testsupport::HavePythonModule("cryptography"), "python3 cryptography is not available");
  // The program prints one hex line per record: seven records for each of three AEADs. Each nonce
  // is four zero bytes and the 8-byte big-endian sequence, and each AAD is the sequence, bytes 23
  // 3 3 and the 2-byte plaintext length.
  const std::string program =
      "import sys\n"
      "from cryptography.hazmat.primitives.ciphers.aead import AESGCM, ChaCha20Poly1305\n"
      "key = bytes(range(32))\n"
      "for alg in (AESGCM(key[:16]), AESGCM(key), ChaCha20Poly1305(key)):\n"
      "  for seq, size in enumerate((0, 17, 34, 51, 700, 150, 20)):\n"
      "    nonce = bytes(4) + seq.to_bytes(8, 'big')\n"
      "    aad = seq.to_bytes(8, 'big') + bytes([23, 3, 3]) + size.to_bytes(2, 'big')\n"
      "    print(alg.encrypt(nonce, bytes([seq]) * size, aad).hex() or '-')\n";
  bool ok = false;
  const auto lines = testsupport::Lines(testsupport::RunPython(program, ok));
  ASSERT_TRUE(ok);
  // Short records, then long ones after them: one key serves every length.
  const int sizes[] = {0, 17, 34, 51, 700, 150, 20};
  // Seven records per AEAD, so 21 lines are expected from the program.
  const int records = int(sizeof sizes / sizeof sizes[0]);
  ASSERT_EQ(lines.size(), size_t(3 * records));
  std::string key;
  // The key is bytes 0 to 31, matching Python's bytes(range(32)).
  for (int i = 0; i < 32; ++i) key += char(i);
  // Suite codes are listed in the same order as Python's AEADs: AES with 16 key bytes, AES with
  // 32, then ChaCha20-Poly1305. The line index a * records + seq depends on that order.
  const int codes[] = {0x009C, 0x009D, 0x1303};
  for (int a = 0; a < 3; ++a) {
    CipherSuite writer, reader;
    ASSERT_NO_FATAL_FAILURE(KeyedPair(codes[a], key, writer, reader));
    for (int seq = 0; seq < records; ++seq) {
      SCOPED_TRACE("suite " + std::to_string(codes[a]) + " record " + std::to_string(seq));
      std::string number(8, '\0');
      // Setting only the last byte is enough because seq stays below 256.
      number[7] = char(seq);
      const std::string nonce = std::string(4, '\0') + number;
      // The last two bytes are the plaintext length big-endian. For 700 that is 700 >> 8 = 2 and
      // 700 & 0xFF = 0xBC.
      const std::string aad = number + std::string{23, 3, 3, char(sizes[seq] >> 8), char(sizes[seq] & 0xFF)};
      // The plaintext is the byte seq repeated size times, like Python's bytes([seq]) * size.
      const std::string plain(static_cast<size_t>(sizes[seq]), static_cast<char>(seq));
      int status = 0;
      const std::string sealed = Seal(writer, nonce, aad, plain, status);
      ASSERT_EQ(status, 0);
      // Sealing appends exactly a 16-byte tag to the ciphertext.
      EXPECT_EQ(sealed.size(), plain.size() + 16);
      EXPECT_EQ(Hex(sealed), lines[size_t(a * records + seq)]);
      // The sealed bytes are split back into body and tag so the reader can open them through the
      // tag-checking path.
      const std::string body = sealed.substr(0, plain.size()), tag = sealed.substr(plain.size());
      // The reader has its own state with the same key, so this shows the two suites agree record
      // after record.
      EXPECT_EQ(Open(reader, nonce, aad, body, tag, status), plain);
      EXPECT_EQ(status, 0);
    }
  }
}

// AES-GCM records of one key in a row on each processor path, with lengths
// about the bounds of the one-pass form (512 bytes and its eight-block
// GHASH steps), against Python's AEAD of the same nonce and header.
class GcmRecordPaths : public ::testing::TestWithParam<uint32_t> {};

TEST_P(GcmRecordPaths, RecordsAboutTheOnePassBoundMatchPython) {
  // The processor path comes from the test parameter, and the macro skips when that path cannot be
  // used.
  USE_PROCESSOR_PATH_OR_SKIP(GetParam());
  REQUIRE_OR_SKIP(testsupport::HavePythonModule("cryptography"), "python3 cryptography is not available");
  // The sizes sit around one block, seven and eight blocks (112 and 128 bytes), the 512-byte bound
  // and past it. They end with short records again, so nothing from long records carries into
  // later short ones.
  const int sizes[] = {0, 1, 15, 16, 17, 37, 79, 111, 112, 113, 127, 128, 129, 294, 495, 511, 512, 513, 700, 5, 37};
  std::string list;
  // A trailing comma is left after the last size, which a Python list literal accepts.
  for (int n : sizes) list += std::to_string(n) + ",";
  // The nonce follows the TLS 1.3 form: the IV XORed with the zero-padded sequence number. The AAD
  // length is n + 16 because the record length counts the tag.
  const std::string program =
      "from cryptography.hazmat.primitives.ciphers.aead import AESGCM\n"
      "iv = bytes(range(40, 52))\n"
      "for size in (16, 32):\n"
      "  g = AESGCM(bytes(range(9, 9 + size)))\n"
      "  for seq, n in enumerate([" + list + "]):\n"
      "    nonce = bytes(a ^ b for a, b in zip(iv, bytes(4) + seq.to_bytes(8, 'big')))\n"
      "    aad = bytes([23, 3, 3]) + (n + 16).to_bytes(2, 'big')\n"
      "    print(g.encrypt(nonce, bytes((k + seq) & 255 for k in range(n)), aad).hex() or '-')\n";
  bool ok = false;
  const auto lines = testsupport::Lines(testsupport::RunPython(program, ok));
  ASSERT_TRUE(ok);
  const int records = int(sizeof sizes / sizeof sizes[0]);
  // Two key sizes of 21 records each give 42 lines.
  ASSERT_EQ(lines.size(), size_t(2 * records));
  std::string iv;
  for (int i = 40; i < 52; ++i) iv += char(i);
  const int codes[] = {0x1301, 0x1302};
  for (int a = 0; a < 2; ++a) {
    CipherSuite writer, reader;
    std::string key;
    // The key is bytes 9 to 40. KeyedPair cuts it to each suite's key length, matching Python's
    // 16- and 32-byte keys in that order.
    for (int i = 0; i < 32; ++i) key += char(9 + i);
    ASSERT_NO_FATAL_FAILURE(KeyedPair(codes[a], key, writer, reader));
    for (int seq = 0; seq < records; ++seq) {
      SCOPED_TRACE("suite " + std::to_string(codes[a]) + " record " + std::to_string(seq));
      const int n = sizes[seq];
      std::string nonce = iv;
      // Only the last IV byte changes because seq is below 256. For seq 20 the byte becomes 51 ^
      // 20 = 39.
      nonce[11] = char(nonce[11] ^ seq);
      // The AAD length counts the tag. For n = 700 it is 716, written as 0x02 0xCC.
      const std::string aad{23, 3, 3, char((n + 16) >> 8), char((n + 16) & 0xFF)};
      std::string plain(size_t(n), '\0');
      // Plaintext byte k is (k + seq) truncated to a byte, as in Python.
      for (int k = 0; k < n; ++k) plain[size_t(k)] = char(k + seq);
      int status = 0;
      const std::string sealed = Seal(writer, nonce, aad, plain, status);
      ASSERT_EQ(status, 0);
      EXPECT_EQ(Hex(sealed), lines[size_t(a * records + seq)]);
      const std::string body = sealed.substr(0, plain.size()), tag = sealed.substr(plain.size());
      EXPECT_EQ(Open(reader, nonce, aad, body, tag, status), plain);
      EXPECT_EQ(status, 0);
      // A changed tag byte fails the record and hands out nothing.
      std::string forged = tag;
      // Flipping one bit of the first tag byte is enough to fail the check.
      forged[0] = char(forged[0] ^ 1);
      // After the failure the reader is used again on the next record, so a failed open must leave
      // it usable.
      EXPECT_EQ(Open(reader, nonce, aad, body, forged, status), "");
      EXPECT_EQ(status, SymmetricCipher::kAuthFailed);
    }
  }
}

constexpr uint32_t kGcmWide = tornell::cpu::path::kAesGcmVaes512;
constexpr uint32_t kGcmVaes256 = tornell::cpu::path::kAesGcmVaes256;
constexpr uint32_t kGcmClmul = tornell::cpu::path::kAesGcmClmul;

// Every test runs once per listed path, the portable one included.
INSTANTIATE_TEST_SUITE_P(Paths, GcmRecordPaths,
                         ::testing::Values(kGcmWide, kGcmVaes256, kGcmClmul, testsupport::kPortablePath),
                         [](const ::testing::TestParamInfo<uint32_t>& info) -> std::string {
                           // Any parameter not matched here is named Portable, so each listed
                           // value gets a distinct test name.
                           return info.param == kGcmWide      ? "Wide"
                                  : info.param == kGcmVaes256 ? "Vaes256"
                                  : info.param == kGcmClmul   ? "Clmul"
                                                              : "Portable";
                         });

// Records sealed into caller memory from two pieces, the data and a one-byte
// trailer (as TLS 1.3 seals its inner content type), on each processor path:
// lengths about the one-pass bound, partial blocks and a full record, against
// Python's AEAD of the joined bytes; opened back into caller memory.
class AeadIntoPaths : public ::testing::TestWithParam<uint32_t> {};

TEST_P(AeadIntoPaths, PiecesSealedAndOpenedInPlaceMatchPython) {
  // The processor path comes from the test parameter, and the macro skips when that path cannot be
  // used.
  USE_PROCESSOR_PATH_OR_SKIP(GetParam());
  REQUIRE_OR_SKIP(testsupport::HavePythonModule("cryptography"), "python3 cryptography is not available");
  // The sizes cover empty and one-byte data, one block, lengths around the 512-byte bound, 4095, a
  // full 16384-byte record, and a short record after it.
  const int sizes[] = {0, 1, 15, 16, 100, 495, 510, 511, 512, 513, 1000, 4095, 16384, 3};
  std::string list;
  for (int n : sizes) list += std::to_string(n) + ",";
  // Python seals the joined data and trailer byte, so it gives the expected output of the
  // two-piece seal. The AAD length n + 17 counts the data, the trailer and the 16-byte tag.
  const std::string program =
      "from cryptography.hazmat.primitives.ciphers.aead import AESGCM, ChaCha20Poly1305\n"
      "key = bytes(range(3, 35))\n"
      "for alg in (AESGCM(key[:16]), AESGCM(key), ChaCha20Poly1305(key)):\n"
      "  for seq, n in enumerate([" + list + "]):\n"
      "    nonce = bytes(range(60, 72))[:11] + bytes([seq])\n"
      "    aad = bytes([23, 3, 3]) + (n + 17).to_bytes(2, 'big')\n"
      "    data = bytes((7 * k + seq) & 255 for k in range(n)) + bytes([22 + seq % 2])\n"
      "    print(alg.encrypt(nonce, data, aad).hex())\n";
  bool ok = false;
  const auto lines = testsupport::Lines(testsupport::RunPython(program, ok));
  ASSERT_TRUE(ok);
  const int records = int(sizeof sizes / sizeof sizes[0]);
  // Three AEADs of 14 records each give 42 lines.
  ASSERT_EQ(lines.size(), size_t(3 * records));
  std::string key;
  // The key is bytes 3 to 34, cut per suite by KeyedPair, matching Python's key[:16] for the first
  // AEAD.
  for (int i = 3; i < 35; ++i) key += char(i);
  const int codes[] = {0x1301, 0x1302, 0x1303};
  for (int a = 0; a < 3; ++a) {
    CipherSuite writer, reader;
    ASSERT_NO_FATAL_FAILURE(KeyedPair(codes[a], key, writer, reader));
    for (int seq = 0; seq < records; ++seq) {
      SCOPED_TRACE("suite " + std::to_string(codes[a]) + " record " + std::to_string(seq));
      const int n = sizes[seq];
      std::string nonce;
      for (int i = 60; i < 71; ++i) nonce += char(i);
      // The nonce is bytes 60 to 70 followed by seq, like Python's bytes(range(60, 72))[:11] +
      // bytes([seq]).
      nonce += char(seq);
      // For the full record n = 16384 the length is 16401, written as 0x40 0x11.
      const std::string aad{23, 3, 3, char((n + 17) >> 8), char((n + 17) & 0xFF)};
      std::string data(size_t(n), '\0');
      for (int i = 0; i < n; ++i) data[size_t(i)] = char(7 * i + seq);
      // The trailer alternates 22 and 23 with the parity of seq, as in Python's 22 + seq % 2.
      const char trailer = char(22 + seq % 2);
      // One byte of room either side shows nothing is written outside the record.
      std::vector<uint8_t> sealed(size_t(n) + 1 + 16 + 2, 0xA5);
      ASSERT_EQ(writer.PrepareAead(Wire(nonce), Wire(aad), nullptr), 0);
      // The data and the trailer are passed as two separate pieces, and the output is their joined
      // ciphertext followed by the tag.
      ASSERT_EQ(writer.SealInto(data.data(), n, &trailer, 1, sealed.data() + 1), 0);
      EXPECT_EQ(sealed.front(), 0xA5);
      EXPECT_EQ(sealed.back(), 0xA5);
      // The record copied out excludes both guard bytes.
      const std::string record(reinterpret_cast<const char*>(sealed.data()) + 1, size_t(n) + 1 + 16);
      EXPECT_EQ(Hex(record), lines[size_t(a * records + seq)]);
      // The output buffer holds n + 1 bytes between two 0x5A guard bytes.
      std::vector<uint8_t> opened(size_t(n) + 1 + 2, 0x5A);
      // The pointer form of PrepareAead takes the tag from the record's last 16 bytes, which start
      // at offset n + 1.
      ASSERT_EQ(reader.PrepareAead(reinterpret_cast<const uint8_t*>(nonce.data()), 12,
                                   reinterpret_cast<const uint8_t*>(aad.data()), 5, record.data() + n + 1, 16),
                0);
      // Only the ciphertext, without the tag, is opened into the buffer after the front guard.
      ASSERT_EQ(reader.OpenInto(record.data(), n + 1, opened.data() + 1), 0);
      EXPECT_EQ(opened.front(), 0x5A);
      EXPECT_EQ(opened.back(), 0x5A);
      // The opened bytes must be the data followed by the trailer.
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(opened.data()) + 1, size_t(n) + 1), data + trailer);
      // A changed ciphertext byte fails the record and leaves zeros where it went.
      std::string forged = record;
      // Index n / 2 is always below n + 1, so the flipped byte lies in the ciphertext. For n = 0
      // it is the trailer's byte.
      forged[size_t(n) / 2] = char(forged[size_t(n) / 2] ^ 1);
      // The tag is handed over again for this open, since each tag serves a single record.
      ASSERT_EQ(reader.PrepareAead(reinterpret_cast<const uint8_t*>(nonce.data()), 12,
                                   reinterpret_cast<const uint8_t*>(aad.data()), 5, forged.data() + n + 1, 16),
                0);
      EXPECT_EQ(reader.OpenInto(forged.data(), n + 1, opened.data() + 1), SymmetricCipher::kAuthFailed);
      // On failure the output range is all zeros, not partly decrypted bytes.
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(opened.data()) + 1, size_t(n) + 1),
                std::string(size_t(n) + 1, '\0'));
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Paths, AeadIntoPaths,
                         ::testing::Values(kGcmWide, kGcmVaes256, kGcmClmul, testsupport::kPortablePath),
                         [](const ::testing::TestParamInfo<uint32_t>& info) -> std::string {
                           // Any parameter not matched here is named Portable, so each listed
                           // value gets a distinct test name.
                           return info.param == kGcmWide      ? "Wide"
                                  : info.param == kGcmVaes256 ? "Vaes256"
                                  : info.param == kGcmClmul   ? "Clmul"
                                                              : "Portable";
                         });

// Statuses of the caller-memory forms: they refuse what the string forms refuse.
TEST(RecordProtection, AeadIntoRefusals) {
  const std::string nonce(12, 'n'), aad(5, 'a');
  // A 64-byte output buffer is larger than any call in this test writes.
  uint8_t to[64] = {};
  CipherSuite gcm, chacha, cbc;
  ASSERT_EQ(CipherSuite::CopyByCode(0x1301, gcm), 0);
  ASSERT_EQ(CipherSuite::CopyByCode(0x1303, chacha), 0);
  // The CBC suite is never keyed. Its refusals below depend only on its mode.
  ASSERT_EQ(CipherSuite::CopyByCode(0x002F, cbc), 0);
  ASSERT_EQ(gcm.SetKeyAndIv(Bytes(std::string(16, 'k')), ByteString()), 0);
  ASSERT_EQ(chacha.SetKeyAndIv(Bytes(std::string(32, 'k')), ByteString()), 0);
  // The GCM suite is keyed but PrepareAead has not been called, so the missing nonce gives
  // kBadIvSize.
  EXPECT_EQ(gcm.SealInto("abc", 3, nullptr, 0, to), SymmetricCipher::kBadIvSize);  // no nonce yet
  // The caller-memory forms refuse a CBC suite with kUnknownMode in both directions.
  EXPECT_EQ(cbc.SealInto("abc", 3, nullptr, 0, to), SymmetricCipher::kUnknownMode);
  EXPECT_EQ(cbc.OpenInto("abc", 3, to), SymmetricCipher::kUnknownMode);
  ASSERT_EQ(gcm.PrepareAead(Wire(nonce), Wire(aad), nullptr), 0);
  // With no tag supplied, GCM reports kAuthFailed, while ChaCha20-Poly1305 reports kNoTag for the
  // same case.
  EXPECT_EQ(gcm.OpenInto("abc", 3, to), SymmetricCipher::kAuthFailed);  // no tag
  ASSERT_EQ(chacha.PrepareAead(Wire(nonce), Wire(aad), nullptr), 0);
  EXPECT_EQ(chacha.OpenInto("abc", 3, to), SymmetricCipher::kNoTag);
  // "short tag..." is 12 bytes long; a tag shorter than 16 is refused with kAuthFailed.
  ASSERT_EQ(gcm.PrepareAead(reinterpret_cast<const uint8_t*>(nonce.data()), 12,
                            reinterpret_cast<const uint8_t*>(aad.data()), 5, "short tag...", 12),
            0);
  EXPECT_EQ(gcm.OpenInto("abc", 3, to), SymmetricCipher::kAuthFailed);
}

TEST(RecordProtection, AeadFailures) {
  CipherSuite suite;
  ASSERT_EQ(CipherSuite::CopyByCode(0xC02F, suite), 0);
  ASSERT_EQ(suite.SetKeyAndIv(Bytes(std::string(16, 'k')), ByteString()), 0);
  const std::string nonce(12, 'n'), aad(13, 'a'), plain = "attack at dawn";
  int status = 0;
  // One genuine record is sealed first, so every failure below comes from the tag alone.
  const std::string sealed = Seal(suite, nonce, aad, plain, status);
  ASSERT_EQ(status, 0);
  const std::string body = sealed.substr(0, plain.size());
  std::string tag = sealed.substr(plain.size());
  // One bit of tag byte 5 is flipped.
  tag[5] ^= 1;
  // Presetting the output shows that a failed Decrypt leaves earlier content as it was.
  ByteString out("kept");
  ByteString wrong = Bytes(tag);
  ASSERT_EQ(suite.PrepareAead(Wire(nonce), Wire(aad), &wrong), 0);
  EXPECT_EQ(suite.Decrypt(body.data(), int(body.size()), out), SymmetricCipher::kAuthFailed);
  EXPECT_STREQ(out.CStr(), "kept");  // nothing of the forged record is appended
  // A tag is used for one record only; without one the record fails.
  EXPECT_EQ(suite.Decrypt(body.data(), int(body.size()), out), SymmetricCipher::kAuthFailed);
  // The first 12 bytes of the genuine tag are still refused.
  ByteString shortTag = Bytes(sealed.substr(plain.size(), 12));
  ASSERT_EQ(suite.PrepareAead(Wire(nonce), Wire(aad), &shortTag), 0);
  EXPECT_EQ(suite.Decrypt(body.data(), int(body.size()), out), SymmetricCipher::kAuthFailed);

  CipherSuite chacha;
  ASSERT_EQ(CipherSuite::CopyByCode(0x1303, chacha), 0);
  ASSERT_EQ(chacha.SetKeyAndIv(Bytes(std::string(32, 'k')), ByteString()), 0);
  ASSERT_EQ(chacha.PrepareAead(Wire(nonce), Wire(aad), nullptr), 0);
  // With no tag at all, ChaCha20-Poly1305 returns kNoTag. The GCM body is reused only as input
  // bytes.
  EXPECT_EQ(chacha.Decrypt(body.data(), int(body.size()), out), SymmetricCipher::kNoTag);
}

// The CBC chain runs on from record to record, also across a copy of the state.
TEST(RecordProtection, CbcRecordsChainLikeOneMessage) {
  REQUIRE_OR_SKIP(testsupport::HavePythonModule("cryptography"), "python3 cryptography is not available");
  // Python runs one CBC pass over all 80 bytes with no padding, since 80 is whole blocks for both
  // AES and Triple DES. It prints one line per cipher.
  const std::string program =
      "from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes\n"
      "key, iv = bytes(range(32)), bytes(range(100, 116))\n"
      "data = bytes(range(48)) + bytes(range(200, 232))\n"
      "e = Cipher(algorithms.AES(key), modes.CBC(iv)).encryptor()\n"
      "print((e.update(data) + e.finalize()).hex())\n"
      "k3, iv3 = bytes(range(24)), bytes(range(8))\n"
      "try:\n"
      "  from cryptography.hazmat.decrepit.ciphers.algorithms import TripleDES\n"
      "except ImportError:\n"
      "  TripleDES = algorithms.TripleDES\n"
      "e = Cipher(TripleDES(k3), modes.CBC(iv3)).encryptor()\n"
      "print((e.update(data) + e.finalize()).hex())\n";
  bool ok = false;
  const auto lines = testsupport::Lines(testsupport::RunPython(program, ok));
  ASSERT_TRUE(ok);
  ASSERT_EQ(lines.size(), 2u);
  std::string data;
  for (int i = 0; i < 48; ++i) data += char(i);
  for (int i = 200; i < 232; ++i) data += char(i);
  struct Case {
    int code;
    int keyBytes;
    int ivFrom;
    int ivBytes;
  };
  // Each case gives the key length and the IV's first byte and length, matching Python's
  // range(100, 116) for AES and range(8) for Triple DES.
  const Case cases[] = {{0x0035, 32, 100, 16}, {0x000A, 24, 0, 8}};
  for (int c = 0; c < 2; ++c) {
    SCOPED_TRACE(cases[c].code);
    std::string key, iv;
    for (int i = 0; i < cases[c].keyBytes; ++i) key += char(i);
    for (int i = 0; i < cases[c].ivBytes; ++i) iv += char(cases[c].ivFrom + i);
    RecordCipherState writer, reader;
    ASSERT_EQ(writer.SetSuiteByCode(cases[c].code), 0);
    ASSERT_EQ(reader.SetSuiteByCode(cases[c].code), 0);
    ASSERT_EQ(writer.SetKeyAndIv(Bytes(key), Bytes(iv)), 0);
    ASSERT_EQ(reader.SetKeyAndIv(Bytes(key), Bytes(iv)), 0);
    ByteString first, second, plain;
    // The first record is 48 bytes, which is three AES blocks or six Triple DES blocks.
    ASSERT_EQ(writer.Suite().Encrypt(data.data(), 48, first), 0);
    RecordCipherState copy;
    ASSERT_EQ(copy.CopyFrom(writer), 0);
    // The copy seals the remaining 32 bytes. Matching the single pass shows CopyFrom carries the
    // chain value left by the first record.
    ASSERT_EQ(copy.Suite().Encrypt(data.data() + 48, 32, second), 0);
    EXPECT_EQ(Hex(Str(first) + Str(second)), lines[size_t(c)]);
    // Encrypt appends to `first`, so it now holds all 80 bytes. This shows the copy's record did
    // not move the writer's chain.
    ASSERT_EQ(writer.Suite().Encrypt(data.data() + 48, 32, first), 0);
    EXPECT_EQ(Hex(Str(first)), lines[size_t(c)]);
    ASSERT_EQ(reader.Suite().Decrypt(Str(first).substr(0, 16).data(), 16, plain), 0);
    // The reader splits at 16 bytes instead of 48, so the chain does not depend on how the records
    // were cut. Decrypt appends the plaintext.
    ASSERT_EQ(reader.Suite().Decrypt(Str(first).substr(16).data(), first.Length() - 16, plain), 0);
    EXPECT_EQ(Str(plain), data);
  }
}

// A CBC record that is not whole blocks is refused, in either direction, and
// leaves nothing behind for the next record.
TEST(RecordProtection, CbcRecordsAreWholeBlocks) {
  CipherSuite writer, reader;
  ASSERT_EQ(CipherSuite::CopyByCode(0x000A, writer), 0);
  ASSERT_EQ(CipherSuite::CopyByCode(0x000A, reader), 0);
  // The 24-byte key and 8-byte IV fit Triple DES in suite 0x000A.
  const ByteString key(std::string(24, 'k').c_str()), iv("12345678");
  ASSERT_EQ(writer.SetKeyAndIv(key, iv), 0);
  ASSERT_EQ(reader.SetKeyAndIv(key, iv), 0);
  ByteString sealed, opened;
  // Ten bytes is not a whole 8-byte block, so the record is refused and nothing is output.
  EXPECT_EQ(writer.Encrypt("0123456789", 10, sealed), SymmetricCipher::kPartialBlock);
  EXPECT_TRUE(sealed.IsEmpty());
  // The next whole-block record still starts from the original IV, as the reader's success below
  // confirms.
  ASSERT_EQ(writer.Encrypt("0123456789abcdef", 16, sealed), 0);
  // A 15-byte ciphertext is refused, and the full record opens afterwards, so the reader's chain
  // was left unchanged too.
  EXPECT_EQ(reader.Decrypt(sealed.Data(), 15, opened), SymmetricCipher::kPartialBlock);
  ASSERT_EQ(reader.Decrypt(sealed, opened), 0);
  EXPECT_EQ(Str(opened), "0123456789abcdef");
}

// RC4 records take any length and continue one key stream (Python's ARC4 over both).
TEST(RecordProtection, Rc4RecordsContinueTheKeyStream) {
  REQUIRE_OR_SKIP(testsupport::HavePythonModule("cryptography"), "python3 cryptography is not available");
  bool ok = false;
  // Python encrypts both records' bytes joined as one stream.
  const auto lines = testsupport::Lines(testsupport::RunPython(
      "from cryptography.hazmat.primitives.ciphers import Cipher\n"
      "try:\n"
      "  from cryptography.hazmat.decrepit.ciphers.algorithms import ARC4\n"
      "except ImportError:\n"
      "  from cryptography.hazmat.primitives.ciphers.algorithms import ARC4\n"
      "e = Cipher(ARC4(b'0123456789abcdef'), None).encryptor()\n"
      "print(e.update(b'first record' + b'second, longer record').hex())\n",
      ok));
  ASSERT_TRUE(ok);
  ASSERT_EQ(lines.size(), 1u);
  CipherSuite rc4;
  ASSERT_EQ(CipherSuite::CopyByCode(0x0005, rc4), 0);
  ASSERT_EQ(rc4.SetKeyAndIv(ByteString("0123456789abcdef"), ByteString()), 0);
  ByteString sealed;
  // The two lengths, 12 and 21, are not block multiples. Both outputs are appended to `sealed`, so
  // the second record must continue the key stream.
  ASSERT_EQ(rc4.Encrypt("first record", 12, sealed), 0);
  ASSERT_EQ(rc4.Encrypt("second, longer record", 21, sealed), 0);
  EXPECT_EQ(Hex(Str(sealed)), lines[0]);
}

TEST(RecordProtection, MacAndPads) {
  // The hmac module ships with Python, so this only checks that python3 runs.
  REQUIRE_OR_SKIP(testsupport::HavePythonModule("hmac"), "python3 is not available");
  bool ok = false;
  // The program prints one HMAC each for SHA-1, MD5, SHA-256 and SHA-384, in that order.
  const auto lines = testsupport::Lines(testsupport::RunPython(
      "import hmac, hashlib\n"
      "for h in ('sha1', 'md5', 'sha256', 'sha384'):\n"
      "  print(hmac.new(b'mac secret', b'record data', h).hexdigest())\n",
      ok));
  ASSERT_TRUE(ok);
  // Each suite code is paired by position with the hash at the same index in the program.
  const int codes[] = {0x002F, 0x0004, 0x003C, 0xC024};
  for (int i = 0; i < 4; ++i) {
    CipherSuite suite;
    ASSERT_EQ(CipherSuite::CopyByCode(codes[i], suite), 0);
    ASSERT_EQ(suite.SetMacSecret(ByteString("mac secret")), 0);
    ByteString mac;
    ASSERT_EQ(suite.ComputeMac(ByteString("record data"), mac), 0);
    EXPECT_EQ(Hex(Str(mac)), lines[size_t(i)]);
    // A copy is keyed with the copied secret.
    CipherSuite copy;
    ASSERT_EQ(copy.CopyFrom(suite), 0);
    // `mac` still holds the first result, so an equal line shows ComputeMac replaces its output
    // rather than appending.
    ASSERT_EQ(copy.ComputeMac(ByteString("record data"), mac), 0);
    EXPECT_EQ(Hex(Str(mac)), lines[size_t(i)]);
  }
  CipherSuite md5, sha;
  ASSERT_EQ(CipherSuite::CopyByCode(0x0004, md5), 0);
  ASSERT_EQ(CipherSuite::CopyByCode(0x0005, sha), 0);
  // These are the SSL 3.0 MAC pads: 48 bytes for MD5 and 40 for SHA. Each call replaces `pad`.
  ByteString pad;
  ASSERT_EQ(md5.Ssl3Pad1(pad), 0);
  EXPECT_EQ(Str(pad), std::string(48, '\x36'));
  ASSERT_EQ(sha.Ssl3Pad1(pad), 0);
  EXPECT_EQ(Str(pad), std::string(40, '\x36'));
  ASSERT_EQ(md5.Ssl3Pad2(pad), 0);
  EXPECT_EQ(Str(pad), std::string(48, '\x5C'));
  ASSERT_EQ(sha.Ssl3Pad2(pad), 0);
  EXPECT_EQ(Str(pad), std::string(40, '\x5C'));
  // Not an AEAD suite: PrepareAead does nothing.
  EXPECT_EQ(sha.PrepareAead(Wire("n"), Wire("a"), nullptr), 0);
}

TEST(RecordCipherState, SequenceAndReset) {
  RecordCipherState state;
  // A new state is inactive and has an empty suite.
  EXPECT_EQ(state.IsActive(), 0);
  EXPECT_EQ(state.Suite().IsEmpty(), 1);
  // An unknown code still returns 0 and leaves the suite empty.
  ASSERT_EQ(state.SetSuiteByCode(0x0047), 0);  // not in the registry: nothing changes
  EXPECT_EQ(state.Suite().IsEmpty(), 1);
  ASSERT_EQ(state.SetSuiteByCode(0x1302), 0);
  // The sequence counts from 0 even before activation.
  EXPECT_EQ(state.NextSequence(), 0u);
  EXPECT_EQ(state.NextSequence(), 1u);
  // Activation restarts the sequence at 0.
  ASSERT_EQ(state.Activate(), 0);
  EXPECT_EQ(state.IsActive(), 1);
  EXPECT_EQ(state.NextSequence(), 0u);
  EXPECT_EQ(state.NextSequence(), 1u);
  EXPECT_EQ(state.NextSequence(), 2u);
  state.SetCompressionMethod(1);
  ASSERT_EQ(state.SetFixedIv(ByteString("123456789012")), 0);
  RecordCipherState copy;
  // The copy carries the sequence (3 after three calls), the compression method, the suite and the
  // fixed IV.
  ASSERT_EQ(copy.CopyFrom(state), 0);
  EXPECT_EQ(copy.GetSequence(), 3u);
  EXPECT_EQ(copy.GetCompressionMethod(), 1);
  EXPECT_EQ(copy.Suite().GetCode(), 0x1302);
  ByteString iv;
  ASSERT_EQ(copy.GetFixedIv(iv), 0);
  EXPECT_STREQ(iv.CStr(), "123456789012");
  // Reset clears the active flag, the sequence, the compression method and the fixed IV, but keeps
  // the suite.
  ASSERT_EQ(state.Reset(), 0);
  EXPECT_EQ(state.IsActive(), 0);
  EXPECT_EQ(state.GetSequence(), 0u);
  EXPECT_EQ(state.GetCompressionMethod(), 0);
  EXPECT_EQ(state.Suite().GetCode(), 0x1302);
  ASSERT_EQ(state.GetFixedIv(iv), 0);
  EXPECT_TRUE(iv.IsEmpty());
}

}  // namespace

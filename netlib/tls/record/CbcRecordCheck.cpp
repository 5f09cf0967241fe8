/*
 * Checks the padding and MAC of a decrypted CBC record for MD5, SHA-1, SHA-256 and SHA-384 without
 * branching on record bytes. Check reads the padding length, builds the HMAC or SSL 3.0 inner
 * prefix, and passes it to DigestSecretLength. DigestSecretLength hashes prefix plus data for a
 * secret data length by compressing every block up to the longest possible message and keeping, by
 * mask, the state after the real last block. OuterDigest then finishes the MAC by ordinary
 * hashing. Check copies the received MAC from every candidate offset and compares it under a mask.
 */
#include <tornell/tls/record/CbcRecordCheck.h>

#include <cstring>

#include <tornell/core/base/Status.h>
#include <tornell/core/secure/ConstantTime.h>
#include <tornell/core/secure/SecureWipe.h>
#include <tornell/crypto/digest/hash/HashAlgorithm.h>
#include <tornell/crypto/digest/hash/HashContext.h>
#include <tornell/crypto/digest/hash/Md5Digest.h>
#include <tornell/crypto/digest/hash/Sha1Digest.h>
#include <tornell/crypto/digest/hash/Sha256Digest.h>
#include <tornell/crypto/digest/hash/Sha512Digest.h>

namespace tornell {
namespace {

constexpr int kSsl30 = 0x0300;
// The widest block, SHA-384's 128 bytes, bounds the block and prefix buffers.
constexpr int kMaxBlock = 128;
// Enough for a one-block HMAC key plus the 13 header bytes (128 + 13 = 141), or an SSL 3.0 secret,
// its pad and 11 header bytes.
constexpr int kMaxPrefix = kMaxBlock + 16;

// One Merkle-Damgard digest whose message is a public-length prefix followed
// by a secret number of data bytes (at most dataMax).
struct Shape {
  int block;        // bytes per block
  int lengthField;  // bytes of the bit count
  bool littleEndian;
  int words;        // state words
  int outWords;     // words in the digest
  bool wide;        // 64-bit words
};

// Returns false for any other hash id, which callers report as kStatusUnsupportedMac.
bool ShapeOf(int hashId, Shape& shape) {
  switch (hashId) {
    case HashAlgorithm::kMd5: shape = {64, 8, true, 4, 4, false}; return true;
    case HashAlgorithm::kSha1: shape = {64, 8, false, 5, 5, false}; return true;
    case HashAlgorithm::kSha256: shape = {64, 8, false, 8, 8, false}; return true;
    // SHA-384 runs SHA-512's 64-bit compression with a 16-byte length field, but only 6 of its 8
    // words go into the digest.
    case HashAlgorithm::kSha384: shape = {128, 16, false, 8, 6, true}; return true;
    default: return false;
  }
}

// Any id other than the three 32-bit hashes loads the 64-bit SHA-384 state, so callers must have
// passed ShapeOf first.
void InitialState(int hashId, uint32_t* s32, uint64_t* s64) {
  static const uint32_t kMd5[4] = {0x67452301u, 0xefcdab89u, 0x98badcfeu, 0x10325476u};
  static const uint32_t kSha1[5] = {0x67452301u, 0xefcdab89u, 0x98badcfeu, 0x10325476u, 0xc3d2e1f0u};
  static const uint32_t kSha256[8] = {0x6a09e667u, 0xbb67ae85u, 0x3c6ef372u, 0xa54ff53au,
                                      0x510e527fu, 0x9b05688cu, 0x1f83d9abu, 0x5be0cd19u};
  static const uint64_t kSha384[8] = {0xcbbb9d5dc1059ed8ull, 0x629a292a367cd507ull, 0x9159015a3070dd17ull,
                                      0x152fecd8f70e5939ull, 0x67332667ffc00b31ull, 0x8eb44a8768581511ull,
                                      0xdb0c2e0d64f98fa7ull, 0x47b5481dbefa4fa4ull};
  switch (hashId) {
    case HashAlgorithm::kMd5: std::memcpy(s32, kMd5, sizeof kMd5); break;
    case HashAlgorithm::kSha1: std::memcpy(s32, kSha1, sizeof kSha1); break;
    case HashAlgorithm::kSha256: std::memcpy(s32, kSha256, sizeof kSha256); break;
    default: std::memcpy(s64, kSha384, sizeof kSha384); break;
  }
}

void CompressBlock(int hashId, uint32_t* s32, uint64_t* s64, const uint8_t* block) {
  switch (hashId) {
    case HashAlgorithm::kMd5: Md5Digest::Compress(s32, block, 1); break;
    case HashAlgorithm::kSha1: Sha1Digest::Compress(s32, block, 1); break;
    case HashAlgorithm::kSha256: Sha256Digest::Compress(s32, block, 1); break;
    default: Sha512Digest::Compress(s64, block, 1); break;
  }
}

// The digest of prefix || data[0, dataLength) where dataLength is secret and
// at most dataMax; every block up to the longest message is compressed and
// the state after the real last block is kept by mask.
int DigestSecretLength(int hashId, const uint8_t* prefix, int prefixLength, const uint8_t* data, uint32_t dataLength,
                       int dataMax, ByteString& out) {
  Shape shape;
  if (!ShapeOf(hashId, shape)) return CbcRecordCheck::kStatusUnsupportedMac;
  const uint32_t block = uint32_t(shape.block);
  const uint32_t field = uint32_t(shape.lengthField);
  const uint32_t n = uint32_t(prefixLength) + dataLength;
  const uint32_t nMax = uint32_t(prefixLength + dataMax);
  // For example, SHA-256 with a 77-byte prefix and dataMax 100 gives nMax 177, and (177 + 1 + 8 +
  // 63) / 64 = 3 blocks, which covers the 0x80 byte and the 8-byte length.
  const uint32_t blocks = (nMax + 1 + field + block - 1) / block;
  // The block holding the length field: n = 119 gives (119 + 8) / 64 = 1, because 119 + 1 + 8 =
  // 128 fits in two blocks, while n = 120 gives 2.
  const uint32_t lastBlock = (n + field) / block;
  const uint64_t bits = uint64_t(n) * 8;
  // Blocks wholly before the shortest possible end hold real bytes only.
  const uint32_t nMin = uint32_t(prefixLength) +
                        (dataMax > CbcRecordCheck::kMaxPaddingSpan ? uint32_t(dataMax - CbcRecordCheck::kMaxPaddingSpan) : 0);
  uint32_t s32[8] = {};
  uint64_t s64[8] = {};
  uint32_t r32[8] = {};
  uint64_t r64[8] = {};
  InitialState(hashId, s32, s64);
  uint8_t bytes[kMaxBlock];
  for (uint32_t j = 0; j < blocks; ++j) {
    // The padding is at most kMaxPaddingSpan bytes, so blocks ending at or before nMin cannot hold
    // the secret end. They skip the masking, which still depends only on public lengths.
    const bool plainBlock = (j + 1) * block <= nMin;
    for (uint32_t i = 0; i < block; ++i) {
      const uint32_t g = j * block + i;
      uint8_t b = 0;
      if (g < uint32_t(prefixLength)) {
        b = prefix[g];
      } else if (g - uint32_t(prefixLength) < uint32_t(dataMax)) {
        b = data[g - uint32_t(prefixLength)];
      }
      if (!plainBlock) {
        // The byte at position n becomes the 0x80 terminator, and every byte after it becomes
        // zero.
        b = ct::Select<uint8_t>(uint8_t(ct::Equal<uint32_t>(g, n)), 0x80, b);
        b = ct::Select<uint8_t>(uint8_t(ct::LessThan<uint32_t>(n, g)), 0, b);
        if (i >= block - field) {
          const uint32_t t = i - (block - field);
          uint8_t lengthByte = 0;
          if (shape.littleEndian) {
            lengthByte = t < 8 ? uint8_t(bits >> (8 * t)) : 0;
          } else {
            // With a 16-byte field, only the last 8 bytes carry the 64-bit bit count; the upper 8
            // stay zero.
            lengthByte = t >= field - 8 ? uint8_t(bits >> (8 * (field - 1 - t))) : 0;
          }
          // The length bytes replace data only in lastBlock; in other blocks the same positions
          // keep their data or zero bytes.
          b = ct::Select<uint8_t>(uint8_t(ct::Equal<uint32_t>(j, lastBlock)), lengthByte, b);
        }
      }
      bytes[i] = b;
    }
    CompressBlock(hashId, s32, s64, bytes);
    // Every block is compressed either way; only the masked copy decides which state survives, so
    // timing does not reveal lastBlock.
    const uint32_t keep = ct::Equal<uint32_t>(j, lastBlock);
    // Its low bit becomes a 64-bit all-ones or zero mask for the wide state.
    const uint64_t keep64 = uint64_t(0) - uint64_t(keep & 1);
    for (int w = 0; w < shape.words; ++w) {
      r32[w] = ct::Select<uint32_t>(keep, s32[w], r32[w]);
      r64[w] = ct::Select<uint64_t>(keep64, s64[w], r64[w]);
    }
  }
  uint8_t digest[kMaxBlock];
  int at = 0;
  // Serialises 16 bytes for MD5 (little-endian words), 20 for SHA-1, 32 for SHA-256 and 48 for
  // SHA-384 (big-endian words).
  for (int w = 0; w < shape.outWords; ++w) {
    if (shape.wide) {
      for (int k = 7; k >= 0; --k) digest[at++] = uint8_t(r64[w] >> (8 * k));
    } else if (shape.littleEndian) {
      for (int k = 0; k < 4; ++k) digest[at++] = uint8_t(r32[w] >> (8 * k));
    } else {
      for (int k = 3; k >= 0; --k) digest[at++] = uint8_t(r32[w] >> (8 * k));
    }
  }
  // The stack copies of the digest and the last block are wiped whether or not Set succeeds.
  const int status = out.Set(digest, at);
  SecureWipe(digest, sizeof digest);
  SecureWipe(bytes, sizeof bytes);
  return status;
}

// The outer hash runs in the normal way because its input lengths are public: the outer pad block
// (or SSL 3.0 secret plus pad_2), then the inner digest.
int OuterDigest(int hashId, const ByteString& first, const ByteString& inner, ByteString& out) {
  HashContext hash;
  TORNELL_TRY(hash.SetAlgorithm(hashId));
  TORNELL_TRY(hash.Update(first.Data(), first.Length()));
  TORNELL_TRY(hash.Update(inner.Data(), inner.Length()));
  TORNELL_TRY(hash.Final());
  return out.Set(hash.GetDigest(), hash.GetDigestLength());
}

}  // namespace

int CbcRecordCheck::Check(int hashId, const ByteString& macSecret, const CbcRecordHeader& header, const uint8_t* plain,
                          int length, int macLength, CbcCheckResult& result) {
  Shape shape;
  // macLength is bounded by the 64-byte received buffer. Secrets longer than one block are refused
  // rather than hashed down.
  if (!ShapeOf(hashId, shape) || macLength > 64 || macSecret.Length() > shape.block) return kStatusUnsupportedMac;
  if (length < macLength + 1) return kStatusBadLength;
  const bool ssl3 = header.version == kSsl30;
  const uint32_t n = uint32_t(length);
  const uint32_t m = uint32_t(macLength);
  // The last byte is the padding length; it is secret and is used only in masked arithmetic.
  const uint32_t padding = plain[n - 1];
  // All ones when the padding, its length byte and the MAC fit: n = 100, m = 20 and padding 5 give
  // 100 >= 26.
  uint32_t good = ct::GreaterOrEqual<uint32_t>(n, padding + 1 + m);
  if (!ssl3) {
    // The length byte and every padding byte must equal the padding value. The loop always
    // examines up to 256 trailing bytes and ignores the result for bytes beyond the padding. SSL
    // 3.0 checks only the length.
    const uint32_t span = n < uint32_t(kMaxPaddingSpan) ? n : uint32_t(kMaxPaddingSpan);
    for (uint32_t i = 0; i < span; ++i) {
      const uint32_t inPadding = ct::LessThan<uint32_t>(i, padding + 1);
      good &= ~inPadding | ct::Equal<uint32_t>(plain[n - 1 - i], padding);
    }
  }
  // A bad padding is MACed as if it were one byte long: the same work either way.
  const uint32_t dataMax = n - 1 - m;
  // With n = 100, m = 20 and padding 5 this is 74 data bytes; with bad padding it is dataMax = 79.
  const uint32_t dataLength = ct::Select<uint32_t>(good, n - padding - 1 - m, dataMax);

  // The MAC input ahead of the data; its length bytes are secret values.
  uint8_t prefix[kMaxPrefix];
  int prefixLength = 0;
  // SSL 3.0 uses pad_1/pad_2 of 48 bytes for MD5 and 40 for the SHA hashes.
  const int padLength = hashId == HashAlgorithm::kMd5 ? 48 : 40;
  ByteString outerFirst;
  if (ssl3) {
    if (macSecret.Length() + padLength + 11 > kMaxPrefix) return kStatusUnsupportedMac;
    std::memcpy(prefix, macSecret.Data(), size_t(macSecret.Length()));
    prefixLength = macSecret.Length();
    std::memset(prefix + prefixLength, 0x36, size_t(padLength));
    prefixLength += padLength;
    TORNELL_TRY(outerFirst.Append(macSecret));
    TORNELL_TRY(outerFirst.AppendRepeated(padLength, 0x5C));
  } else {
    // HMAC inner block: the secret XORed into 0x36 bytes, zero-extended to one block. The outer
    // block uses 0x5C.
    std::memset(prefix, 0x36, size_t(shape.block));
    for (int i = 0; i < macSecret.Length(); ++i) prefix[i] ^= uint8_t(macSecret.Data()[i]);
    prefixLength = shape.block;
    TORNELL_TRY(outerFirst.AppendRepeated(shape.block, 0x5C));
    for (int i = 0; i < macSecret.Length(); ++i) outerFirst.Data()[i] ^= macSecret.Data()[i];
  }
  // The prefix continues with the 8-byte big-endian sequence number, the type, the version (TLS
  // only) and the 2-byte data length.
  for (int shift = 56; shift >= 0; shift -= 8) prefix[prefixLength++] = uint8_t(header.sequence >> shift);
  prefix[prefixLength++] = uint8_t(header.type);
  if (!ssl3) {
    prefix[prefixLength++] = uint8_t(header.version >> 8);
    prefix[prefixLength++] = uint8_t(header.version);
  }
  // These two bytes come from the secret dataLength, which makes the prefix itself secret.
  prefix[prefixLength++] = uint8_t(dataLength >> 8);
  prefix[prefixLength++] = uint8_t(dataLength);

  ByteString inner, expected;
  int status = DigestSecretLength(hashId, prefix, prefixLength, plain, dataLength, int(dataMax), inner);
  if (status == kStatusOk) status = OuterDigest(hashId, outerFirst, inner, expected);
  // The prefix and outer pad hold the MAC secret, so they are cleared before any failure status
  // returns.
  SecureWipe(prefix, sizeof prefix);
  outerFirst.Clear();
  TORNELL_TRY(status);

  // The received MAC sits at a secret offset: copy it from every candidate position.
  uint8_t received[64] = {};
  // Padding is at most 255 bytes plus its length byte, so the MAC starts between dataMax - 256 and
  // dataMax. Each of these up to 257 positions is read, and the copy is kept only where at equals
  // dataLength.
  const uint32_t lowest = dataMax > uint32_t(kMaxPaddingSpan) ? dataMax - kMaxPaddingSpan : 0;
  for (uint32_t at = lowest; at <= dataMax; ++at) {
    ct::CondCopy(uint8_t(ct::Equal<uint32_t>(at, dataLength)), received, plain + at, size_t(m));
  }
  // The comparison's low bit is widened into an all-ones or zero mask so that it can be combined
  // with good.
  const uint32_t macGood =
      uint32_t(0) - uint32_t(ct::BytesEqualMask(received, expected.Data(), size_t(m)) & 1);
  // Both results are masks; callers branch on them only once the work is done.
  result.paddingGood = good;
  result.good = good & macGood;
  result.dataLength = dataLength;
  SecureWipe(received, sizeof received);
  return kStatusOk;
}

}  // namespace tornell

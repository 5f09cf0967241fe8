/*
 * Supplies the arithmetic, bit, digest and encoding steps under the Kerberos encryption types,
 * each returning a library status and sizing its own output. KerberosNFold stretches its input
 * with KerberosRotateRight, which moves bits one at a time through KerberosGetBit and
 * KerberosSetBit. It then folds the copies with KerberosOnesComplementAdd, and KerberosLcm fixes
 * how long the stretch is. KerberosPasswordUtf16 relies on the UTF-8 decoder in the anonymous
 * namespace and falls back to widening bytes.
 */
#include <tornell/net/kerberos/KerberosPrimitives.h>

#include <cstring>

#include <tornell/core/base/Status.h>
#include <tornell/core/text/TextUtils.h>
#include <tornell/crypto/digest/hash/HashContext.h>
#include <tornell/crypto/digest/kdf/Pbkdf2.h>
#include <tornell/crypto/digest/mac/Hmac.h>
#include <tornell/crypto/random/RandomSource.h>

namespace tornell::net {

namespace {

// Stand-ins for the key codec's RandomBytes and HashByName.
void RandomBytes(uint8_t* out, int n) {
  RandomSource source;
  source.Fill(out, 0, n);
}

int HashByName(const char* data, int length, const char* name, ByteString& out) {
  HashContext hash;
  TORNELL_TRY(hash.SetAlgorithm(name));
  return hash.Digest(data, length, out);
}

// A null name never matches, so the caller's default algorithm is chosen for it.
bool SameNoCase(const char* a, const char* b) { return a != nullptr && CompareNoCase(a, b) == 0; }

// The code point of the UTF-8 sequence at text[at] and the sequence's length;
// 0 for bytes that are no sequence of RFC 3629 (overlong, surrogate, past
// U+10FFFF, cut short).
int DecodeUtf8(const uint8_t* text, int length, int at, uint32_t& point) {
  const uint8_t lead = text[at];
  if (lead < 0x80) {
    point = lead;
    return 1;
  }
  // Sequence length by the lead byte's high bits; 0 for a continuation byte
  // or a lead byte RFC 3629 does not allow.
  const int count = (lead & 0xE0) == 0xC0 ? 2 : (lead & 0xF0) == 0xE0 ? 3 : (lead & 0xF8) == 0xF0 ? 4 : 0;
  // A continuation byte or a lead of 0xF8 and up gives count 0. A sequence that would run past
  // length is refused before any byte beyond it is read.
  if (count == 0 || length - at < count) return 0;
  // kLeast[count] is the smallest code point that needs count bytes, so anything below it is
  // overlong: C0 80 decodes to 0 < 0x80 and is refused.
  constexpr uint32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
  // 0x7F >> count keeps the lead's payload bits: 0x1F for two bytes, 0x0F for three, 0x07 for
  // four. For C3 A9 this gives 0x03 << 6 | 0x29 = 0xE9.
  point = lead & (0x7Fu >> count);
  for (int i = 1; i < count; ++i) {
    const uint8_t next = text[at + i];
    if ((next & 0xC0) != 0x80) return 0;
    point = (point << 6) | (next & 0x3Fu);
  }
  if (point < kLeast[count] || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF)) return 0;
  return count;
}

void PutUnit(uint8_t*& at, uint32_t unit) {
  *at++ = static_cast<uint8_t>(unit);
  *at++ = static_cast<uint8_t>(unit >> 8);
}

// False, with out unchanged in length, when the text is not valid UTF-8.
// Each sequence of n bytes gives at most 2n bytes of UTF-16.
bool Utf8ToUtf16Le(const ByteString& text, SecretBytes& out) {
  const uint8_t* in = text.Bytes();
  // out must already hold 2 * text.Length() bytes, because nothing here grows it.
  uint8_t* at = out.Bytes();
  for (int i = 0; i < text.Length();) {
    uint32_t point = 0;
    const int count = DecodeUtf8(in, text.Length(), i, point);
    if (count == 0) return false;
    i += count;
    if (point < 0x10000) {
      PutUnit(at, point);
    } else {
      // U+1F600 becomes 0xF600 here, then 0xD800 | 0x3D = 0xD83D and 0xDC00 | 0x200 = 0xDE00.
      point -= 0x10000;
      PutUnit(at, 0xD800 | (point >> 10));
      PutUnit(at, 0xDC00 | (point & 0x3FF));
    }
  }
  // Shrinks out to the bytes written; a three-byte sequence leaves only two. A failed resize also
  // reports false.
  return out.Resize(static_cast<int>(at - out.Bytes())) == kStatusOk;
}

}  // namespace

int KerberosLcm(int a, int b) {
  // Euclid's loop leaves the greatest common divisor in x. Dividing before multiplying keeps the
  // product small: 7 and 8 give 7 / 1 * 8 = 56. Either argument 0 gives 0.
  uint32_t x = static_cast<uint32_t>(a);
  uint32_t y = static_cast<uint32_t>(b);
  while (y != 0) {
    const uint32_t r = x % y;
    x = y;
    y = r;
  }
  return x == 0 ? 0 : static_cast<int>(static_cast<uint32_t>(a) / x * static_cast<uint32_t>(b));
}

// Two passes, the second adding the end-around carry of the first: after
// it no carry can come back, and no branch depends on the (secret) bytes.
int KerberosOnesComplementAdd(const uint8_t* a, const uint8_t* b, int n, ByteString& out) {
  // Byte 0 is the most significant, so carries run from index n-1 down to 0. FF FF + 00 01 gives
  // 00 00 with carry 1 after the first pass, and 00 01 after the second.
  TORNELL_TRY(out.Resize(n));
  uint8_t* o = out.Bytes();
  unsigned carry = 0;
  for (int i = n - 1; i >= 0; --i) {
    const unsigned sum = static_cast<unsigned>(a[i]) + b[i] + carry;
    o[i] = static_cast<uint8_t>(sum);
    carry = sum >> 8;
  }
  for (int i = n - 1; i >= 0; --i) {
    const unsigned sum = static_cast<unsigned>(o[i]) + carry;
    o[i] = static_cast<uint8_t>(sum);
    carry = sum >> 8;
  }
  return kStatusOk;
}

// Bit 0 is the most significant bit and only i & 7 counts, so GetBit(0x80, 0) is 1.
int KerberosGetBit(uint8_t byte, int i) { return (byte >> (7 - (i & 7))) & 1; }

uint8_t KerberosSetBit(uint8_t byte, int i, int value) {
  const uint8_t mask = static_cast<uint8_t>(0x80u >> (i & 7));
  // This is 0xFF when value is non-zero and 0x00 otherwise, so the bit is written without
  // branching on it.
  const uint8_t set = static_cast<uint8_t>(-static_cast<int>(value != 0));
  return static_cast<uint8_t>((byte & ~mask) | (set & mask));
}

int KerberosRotateRight(const ByteString& in, int n, int shift, ByteString& out) {
  if (n < 0 || in.Length() < n) return kStatusIndexRange;
  TORNELL_TRY(out.Resize(n));
  if (n == 0) return kStatusOk;
  const int bits = n * 8;
  // Brings any shift, negative included, into 0..bits-1: shift -3 over 16 bits gives 13.
  const int by = ((shift % bits) + bits) % bits;
  const uint8_t* src = in.Bytes();
  uint8_t* dst = out.Bytes();
  std::memset(dst, 0, static_cast<size_t>(n));
  for (int i = 0; i < bits; ++i) {
    // In MSB-first order this is a right rotation: with n = 1 and shift 1, 0x80 becomes 0x40, and
    // bit 7 wraps to bit 0.
    const int j = (i + by) % bits;
    dst[j / 8] = KerberosSetBit(dst[j / 8], j % 8, KerberosGetBit(src[i / 8], i % 8));
  }
  return kStatusOk;
}

int KerberosNFold(const ByteString& in, int n, ByteString& out) {
  const int k = in.Length();
  if (k == 0 || n <= 0) return kStatusIndexRange;
  // Seven input bytes folded to 8 give lcm 56: 8 rotated copies, summed as 7 blocks.
  const int total = KerberosLcm(k, n);
  ByteString stretched;
  ByteString rotated;
  for (int copy = 0; copy * k < total; ++copy) {
    // Copy c is the input rotated right by 13 * c bits.
    TORNELL_TRY(KerberosRotateRight(in, k, 13 * copy, rotated));
    TORNELL_TRY(stretched.Append(rotated.Data(), k));
  }
  TORNELL_TRY(out.Resize(n));
  std::memset(out.Data(), 0, static_cast<size_t>(n));
  ByteString sum;
  for (int at = 0; at < total; at += n) {
    TORNELL_TRY(KerberosOnesComplementAdd(out.Bytes(), stretched.Bytes() + at, n, sum));
    // OnesComplementAdd reads out as its first operand, so the sum goes to its own buffer and is
    // copied back for the next block.
    std::memcpy(out.Data(), sum.Data(), static_cast<size_t>(n));
  }
  return kStatusOk;
}

int KerberosPbkdf2(const ByteString& password, const ByteString& salt, int iterations, int keyBits, ByteString& out) {
  // The output is keyBits / 8 bytes: 128 bits give 16, 256 give 32.
  TORNELL_TRY(out.Resize(keyBits / 8));
  Pbkdf2 kdf;
  return kdf.Derive(HashAlgorithm::kSha1, password.Data(), password.Length(), salt.Data(), salt.Length(), iterations,
                    keyBits, out.Data());
}

int KerberosHmac(const char* name, const ByteString& key, const ByteString& data, ByteString& out) {
  // out is emptied first, so it stays empty when any step fails.
  out.Clear();
  Hmac mac;
  const int id = SameNoCase(name, "hmacsha1") ? HashAlgorithm::kSha1 : HashAlgorithm::kMd5;
  TORNELL_TRY(mac.Init(id, key.Data(), key.Length()));
  TORNELL_TRY(mac.Update(data.Data(), data.Length()));
  TORNELL_TRY(mac.Final());
  return out.Set(mac.GetMac(), mac.GetMacLength());
}

int KerberosDigest(const char* name, const ByteString& data, ByteString& out) {
  out.Clear();
  return HashByName(data.Data(), data.Length(), SameNoCase(name, "MD4") ? "MD4" : "MD5", out);
}

uint32_t KerberosReadU32BigEndian(const ByteString& in) {
  uint32_t value = 0;
  // Bytes past the end count as zero, so 12 34 reads as 0x12340000.
  for (int i = 0; i < 4; ++i) value = value << 8 | (i < in.Length() ? in.Bytes()[i] : 0u);
  return value;
}

int KerberosPutU32(uint32_t value, int bigEndian, ByteString& out) {
  TORNELL_TRY(out.Resize(4));
  for (int i = 0; i < 4; ++i) {
    // Byte i of value, least significant first, lands at index i, or at 3 - i for big-endian:
    // 0x11223344 becomes 11 22 33 44.
    const int at = bigEndian != 0 ? 3 - i : i;
    out.Bytes()[at] = static_cast<uint8_t>(value >> (8 * i));
  }
  return kStatusOk;
}

int KerberosRandomBytes(int n, ByteString& out) {
  TORNELL_TRY(out.Resize(n));
  if (n > 0) RandomBytes(out.Bytes(), n);
  return kStatusOk;
}

int KerberosRandomSeqNumber(ByteString& out) {
  TORNELL_TRY(KerberosRandomBytes(4, out));
  // Clearing the top bit keeps the big-endian value below 2^31, so it is non-negative as a signed
  // 32-bit number.
  out.Bytes()[0] &= 0x7F;
  return kStatusOk;
}

int KerberosPasswordUtf16(const ByteString& password, SecretBytes& out) {
  // 2n bytes is the most Utf8ToUtf16Le can write. An empty password leaves out empty.
  TORNELL_TRY(out.Resize(password.Length() * 2));
  if (password.IsEmpty() || Utf8ToUtf16Le(password, out)) return kStatusOk;
  // out is sized again to 2n whichever way the conversion failed, then each byte is widened: E9
  // becomes E9 00.
  TORNELL_TRY(out.Resize(password.Length() * 2));
  for (int i = 0; i < password.Length(); ++i) {
    out.Bytes()[2 * i] = password.Bytes()[i];
    out.Bytes()[2 * i + 1] = 0;
  }
  return kStatusOk;
}

}  // namespace tornell::net

#pragma once
// SHA-512 and its three variants (FIPS 180-4): SHA-384, SHA-512/224 and
// SHA-512/256 differ in their initial values; the two truncated forms also
// end their digest with a zero byte. Reset is virtual, Final zeroes the
// chaining state: a second Final without Reset is no digest.
#include <cstddef>
#include <cstdint>

namespace tornell {

class Sha512Digest {
 public:
  static constexpr int kDigestBytes = 64;
  static constexpr int kBlockBytes = 128;
  static constexpr uint64_t kInitialValues[8] = {0x6a09e667f3bcc908, 0xbb67ae8584caa73b, 0x3c6ef372fe94f82b,
                                                  0xa54ff53a5f1d36f1, 0x510e527fade682d1, 0x9b05688c2b3e6c1f,
                                                  0x1f83d9abfb41bd6b, 0x5be0cd19137e2179};

  Sha512Digest() { Sha512Digest::Reset(); }
  virtual ~Sha512Digest() = default;

  virtual void Reset();
  // A negative length or a null pointer is refused: nothing is read.
  void Update(const char* data, int length);
  // 64 bytes then a zero byte; SHA-384 callers read the first 48.
  unsigned char* Final();
  [[nodiscard]] int CopyFrom(const Sha512Digest& other);

  static void Compress(uint64_t state[8], const unsigned char* data, size_t blocks);

  uint64_t countHigh;  // 128-bit bit count, high word first
  uint64_t countLow;
  unsigned char buffer[kBlockBytes];
  unsigned char digest[kDigestBytes + 1];
  uint64_t state[8];

 protected:
  void SetInitialValues(const uint64_t init[8]);
};

class Sha384Digest : public Sha512Digest {
 public:
  static constexpr int kDigestBytes = 48;
  static constexpr uint64_t kInitialValues[8] = {0xcbbb9d5dc1059ed8, 0x629a292a367cd507, 0x9159015a3070dd17,
                                                  0x152fecd8f70e5939, 0x67332667ffc00b31, 0x8eb44a8768581511,
                                                  0xdb0c2e0d64f98fa7, 0x47b5481dbefa4fa4};
  Sha384Digest() { Sha384Digest::Reset(); }
  void Reset() override;
};

class Sha512_224Digest : public Sha512Digest {
 public:
  static constexpr int kDigestBytes = 28;
  static constexpr uint64_t kInitialValues[8] = {0x8c3d37c819544da2, 0x73e1996689dcd4d6, 0x1dfab7ae32ff9c82,
                                                  0x679dd514582f9fcf, 0x0f6d2b697bd44da8, 0x77e36f7304c48942,
                                                  0x3f9d85a86a1d36c8, 0x1112e6ad91d692a1};
  Sha512_224Digest() { Sha512_224Digest::Reset(); }
  void Reset() override;
  // The base digest with a zero byte after the 28th byte.
  unsigned char* Final();
};

class Sha512_256Digest : public Sha512Digest {
 public:
  static constexpr int kDigestBytes = 32;
  static constexpr uint64_t kInitialValues[8] = {0x22312194fc2bf72c, 0x9f555fa3c84c64c2, 0x2393b86b6f53b151,
                                                  0x963877195940eabd, 0x96283ee2a88effe3, 0xbe5e1e2553863992,
                                                  0x2b0199fc2c85b8aa, 0x0eb72ddc81c52ca2};
  Sha512_256Digest() { Sha512_256Digest::Reset(); }
  void Reset() override;
  // The base digest with a zero byte after the 32nd byte.
  unsigned char* Final();
};

}  // namespace tornell

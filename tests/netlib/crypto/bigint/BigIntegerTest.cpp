// Edge cases of the signed semantics: conversions, shifts, division and the
// exponentiations at their boundaries.
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <tornell/core/text/ByteString.h>
#include <tornell/crypto/bigint/BigInteger.h>

namespace {

using namespace tornell;

// Reads the bytes as big-endian two's complement: {0xFF, 0x00} is -256 and {0x00, 0x80} is 128.
BigInteger Bytes(std::vector<uint8_t> b) { return BigInteger(b.data(), int(b.size())); }
BigInteger V(int64_t v) { return BigInteger(v); }
// The sign is split off, because the text constructor takes digits and sign separately.
BigInteger Dec(const char* s) {
  bool neg = s[0] == '-';
  std::string d = neg ? s + 1 : s;
  return BigInteger(d.c_str(), int(d.size()), 10, neg ? -1 : 1);
}

// Returns the shortest two's-complement encoding that ToByteString produces, checked in
// ByteStringOut.
std::vector<uint8_t> Out(const BigInteger& v) {
  ByteString s;
  EXPECT_EQ(v.ToByteString(s), 0);
  return std::vector<uint8_t>(s.Bytes(), s.Bytes() + s.Length());
}

TEST(BigInteger, TwosComplementBytesIn) {
  struct Case {
    std::vector<uint8_t> in;
    int64_t want;
  } cases[] = {{{0xFF, 0x00}, -256}, {{0x80}, -128}, {{0x00, 0x80}, 128}, {{0x00, 0x00}, 0},
               {{}, 0},           {{0xFF, 0xFF, 0xFF}, -1}, {{0xFF, 0x7F}, -129}, {{0x01, 0x00, 0x00, 0x00, 0x00}, 1LL << 32}};
  // Extra sign bytes are redundant: {0xFF, 0xFF, 0xFF} is -1, and {0xFF, 0x7F} is 0xFF7F - 0x10000
  // = -129.
  for (const Case& c : cases) {
    BigInteger v = Bytes(c.in);
    EXPECT_TRUE(v.Equals(V(c.want))) << c.want << " got " << v.ToText(10);
  }
  EXPECT_EQ(Bytes({0x00, 0x00}).Signum(), 0);
  // A null array of length 0 reads as zero, like the empty vector case.
  EXPECT_EQ(BigInteger(static_cast<const uint8_t*>(nullptr), 0).Signum(), 0);
}

TEST(BigInteger, MagnitudeBytesAndWordsIn) {
  const uint8_t mag[] = {0x00, 0xFF, 0x01};
  // With a sign argument the bytes are an unsigned magnitude, so the leading 0x00 is dropped and
  // 0x00FF01 is 0xFF01.
  EXPECT_TRUE(BigInteger(mag, 3, 1).Equals(V(0xFF01)));
  EXPECT_TRUE(BigInteger(-1, mag, 3).Equals(V(-0xFF01)));
  const uint8_t zeros[] = {0, 0};
  EXPECT_EQ(BigInteger(zeros, 2, 1).Signum(), 0);
  // Word arrays are big-endian 32-bit words. Without a sign they are two's complement, so
  // {0xFFFFFFFF, 0} is -2^32; with sign 1 the same words are 0xFFFFFFFF << 32.
  const uint32_t words[] = {0xFFFFFFFFu, 0x00000000u};
  EXPECT_TRUE(BigInteger(words, 2).Equals(V(-(int64_t(1) << 32))));
  EXPECT_TRUE(BigInteger(words, 2, 1).Equals(V(0xFFFFFFFFLL).ShiftLeft(32)));
  const uint32_t padded[] = {0, 0, 5};
  EXPECT_TRUE(BigInteger(-1, padded, 3).Equals(V(-5)));
  EXPECT_EQ(BigInteger(padded, 0, 1).Signum(), 0);
  EXPECT_EQ(BigInteger(0, padded, 3).Signum(), 0);  // sign 0 means zero
  // A sign of 7 is taken as positive.
  EXPECT_TRUE(BigInteger(padded, 3, 7).Equals(V(5)));
}

TEST(BigInteger, ByteStringOut) {
  struct Case {
    int64_t v;
    std::vector<uint8_t> want;
  } cases[] = {{128, {0x00, 0x80}}, {-128, {0x80}}, {-129, {0xFF, 0x7F}},
               {0, {0x00}},         {255, {0x00, 0xFF}}, {-256, {0xFF, 0x00}}};
  // 128 needs a leading 0x00 so it is not read as negative, -128 fits in 0x80, and zero is one
  // 0x00 byte.
  for (const Case& c : cases) EXPECT_EQ(Out(V(c.v)), c.want) << c.v;
  uint8_t buf[4];
  // ToBytes sign-extends to the whole buffer: -2 in four bytes is FF FF FF FE.
  V(-2).ToBytes(buf, 4);
  EXPECT_EQ(std::vector<uint8_t>(buf, buf + 4), (std::vector<uint8_t>{0xFF, 0xFF, 0xFF, 0xFE}));
  V(0x12345678).ToBytes(buf, 2);  // cut to the low bytes
  EXPECT_EQ(std::vector<uint8_t>(buf, buf + 2), (std::vector<uint8_t>{0x56, 0x78}));
}

TEST(BigInteger, TextInAndOut) {
  // Leading zero digits and lowercase hex are both accepted.
  EXPECT_TRUE(BigInteger("00FF", 4, 16, 1).Equals(V(255)));
  EXPECT_TRUE(BigInteger("ff", 2, 16, 1).Equals(V(255)));
  // Radix 33 and radix 1 are out of range for parsing and yield zero, unlike ToText, which falls
  // back to 10.
  EXPECT_EQ(BigInteger("12", 2, 33, 1).Signum(), 0);
  EXPECT_EQ(BigInteger("12", 2, 1, 1).Signum(), 0);
  EXPECT_EQ(BigInteger("0000", 4, 10, 1).Signum(), 0);
  EXPECT_EQ(BigInteger("", 0, 10, 1).Signum(), 0);
  // A group whose value no longer fits a signed word ends the parse at zero.
  EXPECT_EQ(BigInteger("1zzzzzzzzzzzzzzzzzzz", 20, 10, 1).Signum(), 0);

  EXPECT_EQ(V(int64_t(1) << 32).ToText(16), "100000000");
  EXPECT_EQ(V(-255).ToText(16), "-ff");
  EXPECT_EQ(V(1000000000000000000LL).ToText(10), "1000000000000000000");
  EXPECT_EQ(V(0).ToText(10), "0");
  EXPECT_EQ(V(35).ToText(36), "35");  // radix out of range reads as 10
  // Radix 32 digit 31 prints as uppercase 'V', while the hex output above is lowercase.
  EXPECT_EQ(V(-31).ToText(32), "-V");
  BigInteger big = Dec("123456789012345678901234567890123456789");
  EXPECT_EQ(big.ToText(10), "123456789012345678901234567890123456789");
  ByteString s;
  // This ToText form writes into a ByteString and returns a status; Negate returns a new value.
  ASSERT_EQ(big.Negate().ToText(s, 10), 0);
  EXPECT_STREQ(s.CStr(), "-123456789012345678901234567890123456789");
}

TEST(BigInteger, BitsAndWords) {
  struct Case {
    int64_t v;
    int bitLength, lowest;
  } cases[] = {{-128, 7, 7}, {-129, 8, 0}, {128, 8, 7}, {0, 0, -1}, {-1, 0, 0}, {1, 1, 0}};
  // BitLength leaves out the sign bit: -128 needs 7 bits, -129 needs 8, and both 0 and -1 need
  // none. LowestSetBit of 0 is -1.
  for (const Case& c : cases) {
    EXPECT_EQ(V(c.v).BitLength(), c.bitLength) << c.v;
    EXPECT_EQ(V(c.v).LowestSetBit(), c.lowest) << c.v;
  }
  BigInteger minus = V(-(int64_t(1) << 40));
  // GetInt reads 32-bit two's-complement words. -2^40 has word 0 = 0, and word 1 has bits 8 to 31
  // set, giving 0xFFFFFF00. Higher words are all ones, and a negative index gives 0.
  EXPECT_EQ(minus.GetInt(0), 0u);
  EXPECT_EQ(minus.GetInt(1), 0xFFFFFF00u);
  EXPECT_EQ(minus.GetInt(7), 0xFFFFFFFFu);
  EXPECT_EQ(minus.GetInt(-1), 0u);
  EXPECT_EQ(V(5).GetInt(3), 0u);
  // A negative value has every bit above its length set, however far out.
  EXPECT_TRUE(V(-1).TestBit(1000));
  EXPECT_EQ(V(-3).LongValue(), -3);
}

TEST(BigInteger, Shifts) {
  // Right shifts round toward minus infinity: -3 >> 1 is -2, and -5 >> 100 is -1, while 5 >> 100
  // is 0.
  EXPECT_TRUE(V(-3).ShiftRight(1).Equals(V(-2)));
  EXPECT_TRUE(V(-5).ShiftRight(100).Equals(V(-1)));
  EXPECT_EQ(V(5).ShiftRight(100).Signum(), 0);
  // A negative left shift count shifts right.
  EXPECT_TRUE(V(6).ShiftLeft(-1).Equals(V(3)));
  EXPECT_TRUE(V(-4).ShiftRight(2).Equals(V(-1)));
  EXPECT_TRUE(V(-1).ShiftLeft(64).Equals(Dec("-18446744073709551616")));
  EXPECT_TRUE(V(7).ShiftRight(0).Equals(V(7)));
}

TEST(BigInteger, DivisionSigns) {
  struct Case {
    int64_t a, b, q, r;
  } cases[] = {{7, 2, 3, 1}, {-7, 2, -3, -1}, {7, -2, -3, 1}, {-7, -2, 3, -1}, {5, 7, 0, 5}, {7, 7, 1, 0}};
  // The quotient is truncated toward zero and the remainder takes the dividend's sign: -7 / 2 is
  // -3 remainder -1.
  for (const Case& c : cases) {
    BigInteger rem;
    EXPECT_TRUE(V(c.a).DivideAndRemainder(V(c.b), rem).Equals(V(c.q))) << c.a << "/" << c.b;
    EXPECT_TRUE(rem.Equals(V(c.r))) << c.a << "%" << c.b;
  }
  BigInteger rem;
  EXPECT_EQ(V(9).DivideAndRemainder(V(0), rem).Signum(), 0);  // no error code, zero results
  EXPECT_EQ(rem.Signum(), 0);
  BigInteger q;
  // -100 = -14 * 7 - 2, so the quotient is -14 and the returned word is the remainder's magnitude,
  // 2.
  EXPECT_EQ(V(-100).DivideByWord(7, q), 2u);
  EXPECT_TRUE(q.Equals(V(-14)));
}

TEST(BigInteger, ModAndInverse) {
  BigInteger r;
  // Mod gives a non-negative result, -1 mod 7 = 6, and returns 2003 for a zero modulus.
  EXPECT_EQ(V(-1).Mod(V(7), r), 0);
  EXPECT_TRUE(r.Equals(V(6)));
  EXPECT_EQ(V(3).Mod(V(0), r), 2003);
  // 3 * 5 = 15 = 2 * 7 + 1, so the inverse is 5.
  EXPECT_EQ(V(3).ModInverse(V(7), r), 0);
  EXPECT_TRUE(r.Equals(V(5)));
  // 2 and 4 share the factor 2, so no inverse exists and 2002 comes back.
  EXPECT_EQ(V(2).ModInverse(V(4), r), 2002);
  // Every value is congruent to zero modulo 1, so the inverse is 0 with success.
  EXPECT_EQ(V(12345).ModInverse(V(1), r), 0);
  EXPECT_EQ(r.Signum(), 0);
  // A negative modulus gets the same 2003 as a zero one.
  EXPECT_EQ(V(3).ModInverse(V(-7), r), 2003);
}

// The public-exponent entry gives ModPow's results, for every kind of
// modulus and sign (Python's pow for the values).
TEST(BigInteger, PublicExponentAgreesWithModPow) {
  struct Case {
    int64_t base, e, m;
  } cases[] = {{3, 65537, 1000003}, {-7, 12345, 1 << 20}, {123456789, 3, 3 * (1 << 12)},
               {5, -3, 97},         {2, 1, 2},            {-1, 7, 9},
               {10, 0, 7},          {0, 5, 6},            {987654321, 99999, 1}};
  // The cases cover an even modulus, a power of two, a negative base and exponent, a zero exponent
  // and base, and modulus 1.
  for (const auto& c : cases) {
    BigInteger a, b;
    ASSERT_EQ(0, V(c.base).ModPow(V(c.e), V(c.m), a));
    ASSERT_EQ(0, V(c.base).ModPowPublic(V(c.e), V(c.m), b));
    EXPECT_TRUE(a.Equals(b)) << c.base << "^" << c.e << " mod " << c.m;
  }
  BigInteger r;
  ASSERT_EQ(0, V(3).ModPowPublic(V(65537), V(1000003), r));
  EXPECT_EQ("486750", r.ToText(10));  // pow(3, 65537, 1000003)
  ASSERT_EQ(0, V(-7).ModPowPublic(V(12345), V(1 << 20), r));
  EXPECT_EQ("38201", r.ToText(10));  // pow(-7, 12345, 2**20)
}

// A bounded secret exponent gives the plain square-and-multiply result
// whether the bound covers it, falls short of it (the exponent's own width
// counts) or exceeds the modulus, for an odd and an even modulus.
TEST(BigInteger, BoundedExponentAgreesWithSquareAndMultiply) {
  std::vector<uint8_t> odd(256), even(256), base(200), exponent(40);
  // Fixed byte patterns; base[0] = 5 and exponent[0] = 3 have the top bit clear, so Bytes reads
  // both as positive.
  for (size_t i = 0; i < odd.size(); ++i) odd[i] = even[i] = uint8_t(i * 37 + 11);
  for (size_t i = 0; i < base.size(); ++i) base[i] = uint8_t(i * 13 + 5);
  for (size_t i = 0; i < exponent.size(); ++i) exponent[i] = uint8_t(i * 71 + 3);
  // A first byte of 0xC3 makes both moduli a full 2048 bits. The odd one sets its low bit, and the
  // even one clears the low three bits, so it is a multiple of 8.
  odd[0] = even[0] = 0xC3;
  odd.back() |= 1;
  even.back() &= 0xF8;
  struct Case {
    int exponentBytes, bound;
  } cases[] = {{29, 225}, {29, 232}, {29, 64}, {40, 320}, {40, 4096}, {1, 225}, {8, 0}};
  for (const auto& m : {BigInteger(odd.data(), int(odd.size()), 1), BigInteger(even.data(), int(even.size()), 1)}) {
    for (const auto& c : cases) {
      // With a first byte of 3, 29 bytes give 2 + 28 * 8 = 226 bits, so bound 225 falls one bit
      // short and 232 covers it. 40 bytes give 314 bits, covered by 320, while 4096 exceeds the
      // modulus and 0 covers nothing.
      const BigInteger e = Bytes(std::vector<uint8_t>(exponent.begin(), exponent.begin() + c.exponentBytes));
      BigInteger got, want;
      ASSERT_EQ(0, Bytes(base).ModPowBounded(e, c.bound, m, got));
      ASSERT_EQ(0, Bytes(base).ModPowBinary(e, m, want));
      EXPECT_TRUE(got.Equals(want)) << c.exponentBytes << " bytes, bound " << c.bound;
    }
  }
}

TEST(BigInteger, Exponentiation) {
  BigInteger r;
  // Modulus 1 gives 0 even for exponent 0, while modulus 5 gives 1.
  EXPECT_EQ(V(9).ModPow(V(0), V(1), r), 0);
  EXPECT_EQ(r.Signum(), 0);
  EXPECT_EQ(V(9).ModPow(V(0), V(5), r), 0);
  EXPECT_TRUE(r.Equals(V(1)));
  // A negative exponent raises the inverse: 3^-1 mod 7 is 5.
  EXPECT_EQ(V(3).ModPow(V(-1), V(7), r), 0);
  EXPECT_TRUE(r.Equals(V(5)));
  EXPECT_EQ(V(2).ModPow(V(-1), V(4), r), 2002);
  BigInteger untouched = V(42);
  // A zero modulus returns 2003 and leaves the result as it was.
  EXPECT_EQ(V(2).ModPow(V(3), V(0), untouched), 2003);
  EXPECT_TRUE(untouched.Equals(V(42)));
  EXPECT_EQ(V(3).ModPow(V(5), V(12), r), 0);
  EXPECT_TRUE(r.Equals(V(3)));
  BigInteger b;
  EXPECT_EQ(V(3).ModPowBinary(V(5), V(12), b), 0);
  EXPECT_TRUE(b.Equals(r));
  // 2^-3 mod 7 is the inverse of 8 mod 7, which is 1.
  EXPECT_EQ(V(2).ModPowBinary(V(-3), V(7), b), 0);
  EXPECT_TRUE(b.Equals(V(1)));
  // Unlike ModPow above, ModPowBinary gives 1 for exponent 0 with modulus 1.
  EXPECT_EQ(V(5).ModPowBinary(V(0), V(1), b), 0);
  EXPECT_TRUE(b.Equals(V(1)));
  // A negative modulus returns 2003, and b keeps the 1 from the call before.
  EXPECT_EQ(V(5).ModPowBinary(V(2), V(-3), b), 2003);
  EXPECT_TRUE(b.Equals(V(1)));
  EXPECT_EQ(V(-2).Pow(3, r), 0);
  EXPECT_TRUE(r.Equals(V(-8)));
  // 0^0 is taken as 1, and a negative exponent returns 2004.
  EXPECT_EQ(V(0).Pow(0, r), 0);
  EXPECT_TRUE(r.Equals(V(1)));
  EXPECT_EQ(V(2).Pow(-1, r), 2004);
  // 65537 is the public-exponent path; a long exponent the fixed window.
  BigInteger m = Dec("340282366920938463463374607431768211507");  // odd
  EXPECT_EQ(V(7).ModPow(V(65537), m, r), 0);
  EXPECT_EQ(V(7).ModPowBinary(V(65537), m, b), 0);
  EXPECT_TRUE(r.Equals(b));
  // m - 2 is as wide as m, a long exponent for the comparison between the two entries.
  BigInteger longExp = m.Subtract(V(2));
  EXPECT_EQ(V(7).ModPow(longExp, m, r), 0);
  EXPECT_EQ(V(7).ModPowBinary(longExp, m, b), 0);
  EXPECT_TRUE(r.Equals(b));
}

TEST(BigInteger, StaticsAndCompare) {
  EXPECT_EQ(BigInteger::ZERO.Signum(), 0);
  EXPECT_TRUE(BigInteger::ONE.Equals(V(1)));
  // CompareTo orders by signed value and answers -1 or 1 here, even for the 20-digit negative.
  EXPECT_EQ(V(-5).CompareTo(V(3)), -1);
  EXPECT_EQ(V(-5).CompareTo(V(-6)), 1);
  EXPECT_EQ(Dec("-99999999999999999999").CompareTo(V(-1)), -1);
  EXPECT_TRUE(V(-5).Abs().Equals(V(5)));
  EXPECT_TRUE(V(5).Negate().Equals(V(-5)));
}

}  // namespace

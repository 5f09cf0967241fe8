// Field, point, scalar and table checks for Curve25519 and Curve448, against
// Python integers where a reference value is needed.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>

#include "TestSupport.h"
#include "VectorTools.h"
#include <tornell/crypto/ecc/edwards/Ed448Tables.h>
#include <tornell/crypto/ecc/edwards/EdwardsMath.h>

using namespace tornell;
using namespace edtest;
using M = tornell::EdwardsMath;

namespace {

// Checks the Curve25519 and Curve448 arithmetic in EdwardsMath: field encoding, multiplication and
// inversion, point encoding and decoding, the several base-point multiplication routes, scalar
// reduction, negation and halving, the precomputed tables and the signed window recoding. Where a
// reference value is needed, a python3 script prints rows of little-endian hex and each row is
// compared with the C++ result. Those tests skip when python3 is missing. Small helpers turn
// points and 14-word scalars into hex, so results from different routes can be compared as
// strings. kL acts as the Ed25519 group order here: L times the base encodes as the identity, and
// L reduces to zero.
const char* kL = "edd3f55c1a631258d69cf7a2def9de1400000000000000000000000000000010";
// kQ plays the same part for Curve448 scalars: 56 little-endian bytes that Ed448MultiplyBase sends
// to the identity and Scalar448Reduce sends to zero. Negating zero gives kQ back.
const char* kQ =
    "f34458ab92c27823558fc58d72c26c219036d6ae49db4ec4e923ca7cffffffffffffffffffffffffffffffffffffffffffffffffffffff3f";

// Encodes a point into its 32-byte form and returns the hex, so points reached by different routes
// can be compared as strings.
std::string Enc25519(const Ed25519ExtendedPoint& p) {
  unsigned char b[32];
  M::EncodeEd25519Point(b, 32, p);
  return ToHex(b, 32);
}

// Same idea for Curve448, whose encoded point takes 57 bytes.
std::string Enc448(const Ed448ExtensiblePoint& p) {
  unsigned char b[57];
  M::EncodeEd448Point(b, 57, p);
  return ToHex(b, 57);
}

// Packs up to 56 little-endian bytes into 14 words. Byte i goes to word i/4 at bit 8*(i%4). Bytes
// past 56 are dropped and missing ones leave zeros, so {3, 0, 0} gives w[0] = 3 and all other
// words 0.
void Words(uint32_t* w, const Bytes& b) {
  std::memset(w, 0, 14 * sizeof(uint32_t));
  for (size_t i = 0; i < b.size() && i < 56; ++i) w[i / 4] |= static_cast<uint32_t>(b[i]) << (8 * (i % 4));
}

// Reverses Words through the library's own encoder, so results compare directly with Python's
// to_bytes(56, 'little').hex().
std::string WordsHex(const uint32_t* w) {
  unsigned char b[56];
  M::Scalar448Encode(b, w, 56);
  return ToHex(b, 56);
}

}  // namespace

// Regenerates the Ed25519 table include with the project script and requires it to equal the
// committed file byte for byte. The size bound rejects a run that printed almost nothing.
TEST(Curve25519Arithmetic, BaseTableMatchesItsGenerator) {
  REQUIRE_OR_SKIP(HavePython(), "python3 missing");
  const auto root = ProjectRoot();
  const std::string committed = testsupport::ReadFileText(root / "netlib/crypto/ecc/edwards/Ed25519Tables.inc");
  bool ran = false;
  // ran reports whether the command could be started at all. The output only means something when
  // ran is true.
  const std::string generated =
      testsupport::RunCommand("/usr/bin/python3 " + (root / "scripts/gen_ed25519_tables.py").string(), ran);
  ASSERT_TRUE(ran);
  EXPECT_GT(generated.size(), 60000u);
  EXPECT_TRUE(generated == committed);
}

TEST(Curve25519Arithmetic, PointsAndEncodings) {
  // {1} sets only the first little-endian byte, so the scalar is 1 and B is the base point itself.
  unsigned char one[32] = {1};
  Ed25519ExtendedPoint B, p;
  ASSERT_EQ(M::Ed25519MultiplyBase(B, one, 32), 0);
  EXPECT_EQ(Enc25519(B), "5866666666666666666666666666666666666666666666666666666666666666");
  ASSERT_EQ(M::Ed25519MultiplyBase(p, FromHex(kL).data(), 32), 0);
  // L*B is the identity: y = 1 with a clear sign bit, which encodes as the byte 0x01 followed by
  // zeros.
  EXPECT_EQ(Enc25519(p), "01" + std::string(62, '0'));
  unsigned char enc[33];
  Ed25519ProjectivePoint proj;
  M::Ed25519ExtendedToProjective(proj, B);
  // The projective encoder refuses a 33-byte buffer with kEdwardsShortBuffer, while the extended
  // encoder accepts it and returns 0. Only the first 32 bytes are decoded afterwards.
  EXPECT_EQ(M::EncodeEd25519Projective(enc, 33, proj), kEdwardsShortBuffer);
  EXPECT_EQ(M::EncodeEd25519Point(enc, 33, B), 0);
  // Decoding yields the negation: its encoding differs in bit 255 only.
  ASSERT_EQ(M::DecodeEd25519PointNegated(p, enc, 32), 1);
  // Bit 255 is the top bit of the last byte, so that byte changes from 0x66 to 0xe6.
  EXPECT_EQ(Enc25519(p), "58666666666666666666666666666666666666666666666666666666666666e6");
  // a*A + b*B with one scalar zero.
  unsigned char zero[32] = {};
  Ed25519ExtendedPoint A;
  unsigned char seven[32] = {7};
  M::Ed25519MultiplyBase(A, seven, 32);
  // The first scalar multiplies A and the second multiplies the base. Here they are 0 and 1, so
  // the result must be B; the swapped call below must give A = 7*B.
  M::Ed25519DoubleScalarMultiply(proj, zero, 32, A, one, 32);
  M::EncodeEd25519Projective(enc, 32, proj);
  EXPECT_EQ(ToHex(enc, 32), Enc25519(B));
  M::Ed25519DoubleScalarMultiply(proj, one, 32, A, zero, 32);
  M::EncodeEd25519Projective(enc, 32, proj);
  EXPECT_EQ(ToHex(enc, 32), Enc25519(A));
}

// Row 0 uses x = 2^512 - 1, the largest 64-byte value. The other 39 rows are random.
TEST(Curve25519Arithmetic, ScalarsAgainstPythonIntegers) {
  REQUIRE_OR_SKIP(HavePython(), "python3 missing");
  auto rows = RunPython(
      "import os\nL=2**252+27742317777372353535851937790883648493\n"
      "h=lambda v,n:v.to_bytes(n,'little').hex()\n"
      "for i in range(40):\n"
      " x=int.from_bytes(os.urandom(64),'little') if i else 2**512-1\n"
      " a,b,c=[int.from_bytes(os.urandom(32),'little') for _ in range(3)]\n"
      " print(h(x,64), h(x%L,32), h(a,32), h(b,32), h(c,32), h((a*b+c)%L,32))\n");
  ASSERT_EQ(rows.size(), 40u);
  // Each row holds x, x mod L, a, b, c and (a*b + c) mod L, all as little-endian hex.
  for (const auto& r : rows) {
    Bytes x = FromHex(r[0]);
    // Reduction overwrites the 64-byte buffer in place, and only its first 32 bytes are read back
    // as the result.
    ASSERT_EQ(M::Scalar25519Reduce(x.data(), 64), 0);
    EXPECT_EQ(ToHex(x.data(), 32), r[1]);
    unsigned char s[32];
    // a, b and c are raw random 32-byte values that Python does not reduce first, so MulAdd has to
    // accept operands above L.
    ASSERT_EQ(M::Scalar25519MulAdd(s, 32, FromHex(r[2]).data(), 32, FromHex(r[3]).data(), 32, FromHex(r[4]).data(),
                                   32),
              0);
    EXPECT_EQ(ToHex(s, 32), r[5]);
  }
  // L zero-extended to 64 bytes is the exact boundary and must reduce to all zeros.
  Bytes lz = FromHex(kL);
  lz.resize(64, 0);
  ASSERT_EQ(M::Scalar25519Reduce(lz.data(), 64), 0);
  EXPECT_EQ(ToHex(lz.data(), 32), std::string(64, '0'));
  unsigned char s[32];
  // The only bad length here is the 31-byte third operand, and it is refused with
  // kEdwardsShortBuffer.
  EXPECT_EQ(M::Scalar25519MulAdd(s, 32, lz.data(), 32, lz.data(), 32, lz.data(), 31), kEdwardsShortBuffer);
}

TEST(Curve448Arithmetic, FieldEdgeCases) {
  Fe448 a, b, c, d;
  // Fe448Decode must return 0 for this value. An ordinary pattern below decodes with 1 and
  // re-encodes unchanged.
  const Bytes p = FromHex(
      "fffffffffffffffffffffffffffffffffffffffffffffffffffffffffeffffffffffffffffffffffffffffffffffffffffffffffffffffff");
  EXPECT_EQ(M::Fe448Decode(a, p.data(), 56), 0);
  Bytes v(56);
  // The byte cast wraps each value. The last, most significant byte is 55*37 + 11 = 2046, which
  // wraps to 254; that is below the 0xff ending the refused value, so the pattern is the smaller
  // number.
  for (int i = 0; i < 56; ++i) v[i] = static_cast<unsigned char>(i * 37 + 11);
  ASSERT_EQ(M::Fe448Decode(a, v.data(), 56), 1);
  unsigned char out[56];
  ASSERT_EQ(M::Fe448Encode(out, 56, a), 0);
  EXPECT_EQ(ToHex(out, 56), ToHex(v));
  // 55 bytes is one short of a field element.
  EXPECT_EQ(M::Fe448Encode(out, 55, a), kEdwardsShortBuffer);
  // Multiplying into an operand gives the product.
  for (int i = 0; i < 56; ++i) v[i] = static_cast<unsigned char>(i * 91 + 5);
  M::Fe448Decode(b, v.data(), 56);
  M::Fe448Mul(c, a, b);
  d = a;
  // d is both the output and the first operand here, and it must still equal c = a*b, which was
  // computed into a separate output.
  M::Fe448Mul(d, d, b);
  EXPECT_NE(M::Fe448Equal(c, d), 0u);
  M::Fe448Mul(d, b, b);
  // Fe448Square must agree with Fe448Mul of b by itself.
  M::Fe448Square(c, b);
  EXPECT_NE(M::Fe448Equal(c, d), 0u);
  // Inverses: 1/0 = 0 and one zero in a batch zeroes every output.
  M::Fe448Invert(c, a);
  M::Fe448Mul(d, c, a);
  Fe448 one;
  M::Fe448One(one);
  EXPECT_NE(M::Fe448Equal(d, one), 0u);
  Fe448 zero;
  M::Fe448Zero(zero);
  M::Fe448Invert(c, zero);
  EXPECT_NE(M::Fe448IsZero(c), 0u);
  Fe448 in[3] = {a, zero, b}, inv[3];
  // The zero sits between two nonzero inputs, so the outputs for a and b on either side of it are
  // checked too.
  M::Fe448BatchInvert(inv, in, 3);
  for (const Fe448& f : inv) EXPECT_NE(M::Fe448IsZero(f), 0u);
  Fe448 in2[3] = {a, b, one}, inv2[3];
  // Without a zero, each output is a true inverse. inv2[1]*b = 1 checks the middle slot.
  M::Fe448BatchInvert(inv2, in2, 3);
  M::Fe448Mul(d, inv2[1], b);
  EXPECT_NE(M::Fe448Equal(d, one), 0u);
}

TEST(Curve448Arithmetic, BasePointAndMultiplications) {
  const std::string encodedB =
      "14fa30f25b790898adc8d74e2c13bdfdc4397ce61cffd33ad7c2a0051e9c78874098a36c7373ea4b62c7c9563720768824bcb66e71463f6900";
  // The table's base point must encode to the known 57 bytes, decode back to an equal point and
  // lie on the curve.
  const Ed448ExtensiblePoint& B = Ed448Tables::BaseExtensible();
  EXPECT_EQ(Enc448(B), encodedB);
  Ed448ExtensiblePoint p, q, r;
  ASSERT_EQ(M::DecodeEd448Point(p, FromHex(encodedB).data(), 57), 1);
  EXPECT_EQ(M::Ed448ExtensibleEqual(p, B), 1);
  EXPECT_NE(M::Ed448ExtensibleOnCurve(B), 0u);
  Ed448AffinePoint alt;
  // Only the return code is checked here. The alternate base point's value is never compared.
  EXPECT_EQ(M::Ed448AlternateBasePoint(alt), 0);

  // k = 1 held in 14 little-endian words (448 bits). A 13-word length is refused below.
  uint32_t k[14] = {1};
  ASSERT_EQ(M::Ed448MultiplyBase(p, k, 14), 0);
  EXPECT_EQ(M::Ed448ExtensibleEqual(p, B), 1);
  EXPECT_EQ(M::Ed448MultiplyBase(p, k, 13), kEdwardsShortBuffer);
  // kQ times the base gives the identity, which encodes as 0x01 followed by 56 zero bytes (112 hex
  // zeros).
  Words(k, FromHex(kQ));
  ASSERT_EQ(M::Ed448MultiplyBase(p, k, 14), 0);
  EXPECT_EQ(Enc448(p), "01" + std::string(112, '0'));

  for (int round = 0; round < 3; ++round) {
    Bytes kb(56);
    // Each round uses a fixed pattern. Masking the last byte with 0x3F clears bits 446 and 447, so
    // the value is below 2^446 before Scalar448Reduce runs.
    for (int i = 0; i < 56; ++i) kb[i] = static_cast<unsigned char>(i * (round + 3) + round * 17);
    kb[55] &= 0x3F;
    Words(k, kb);
    M::Scalar448Reduce(k, 14, 0);
    ASSERT_EQ(M::Ed448MultiplyBase(p, k, 14), 0);
    // Ed448MultiplyBaseFixed, and Ed448MultiplyPointBits applied to a copy of B, must both land on
    // the same point as Ed448MultiplyBase.
    M::Ed448MultiplyBaseFixed(q, k);
    EXPECT_EQ(M::Ed448ExtensibleEqual(p, q), 1);
    // Ed448MultiplyPointBits works in place, so r is reset to B each round.
    r = B;
    ASSERT_EQ(M::Ed448MultiplyPointBits(r, k, 14), 0);
    EXPECT_EQ(M::Ed448ExtensibleEqual(p, r), 1);
    // The twisted product and the twisted image of the plain one agree
    // after one doubling each.
    Ed448TwistedExtensiblePoint comb, twisted;
    // The comb routine takes a bit count (448) rather than a word count, and it returns 1 on
    // success instead of 0.
    ASSERT_EQ(M::Ed448MultiplyBaseComb(comb, k, 448), 1);
    M::Ed448TwistPoint(twisted, p);
    M::Ed448TwistedDouble(comb);
    M::Ed448TwistedDouble(twisted);
    EXPECT_EQ(M::Ed448PointsEqual(comb, twisted), 1);
    EXPECT_NE(M::Ed448TwistedOnCurve(comb), 0u);
    // The variable-base window multiplication agrees with the comb.
    Ed448TwistedExtensiblePoint windowed = Ed448Tables::BaseTwisted();
    // windowed starts as the twisted base and is overwritten with k times it.
    M::Ed448MultiplyPoint(windowed, k);
    M::Ed448TwistedDouble(windowed);
    EXPECT_EQ(M::Ed448PointsEqual(comb, windowed), 1);
    // Halving, multiplying on the twist, then untwisting and doubling gives
    // exactly k*B, with no (0, -1) left over.
    Ed448ExtensiblePoint back;
    uint32_t half[14];
    // Halve gives k times the inverse of 2 modulo the group order; the Python check for it uses
    // pow(2, q-2, q). Doubling after untwisting therefore restores k.
    M::Scalar448Halve(half, k);
    ASSERT_EQ(M::Ed448MultiplyBaseComb(comb, half, 448), 1);
    M::Ed448UntwistAndDouble(back, comb);
    EXPECT_EQ(M::Ed448ExtensibleEqual(back, p), 1);
  }
  // The single coordinate round-trips for B (up to the point (0, -1),
  // which its twisted image cannot tell apart) and the square tests hold
  // for a point that is twice another.
  Fe448 coordinate;
  // The point is squeezed into one field element, and Ed448AffineFromCoordinate rebuilds an affine
  // point from it, returning nonzero on success.
  M::Ed448ExtensibleCoordinate(coordinate, B);
  Ed448AffinePoint fromCoordinate, negated;
  ASSERT_NE(M::Ed448AffineFromCoordinate(fromCoordinate, coordinate), 0u);
  EXPECT_NE(M::Ed448AffineOnCurve(fromCoordinate), 0u);
  M::Fe448Neg(negated.x, Ed448Tables::Base().x);
  M::Fe448Neg(negated.y, Ed448Tables::Base().y);
  // Each Ed448AffineEqual result is 0 or 1, so the OR is 1 when the rebuilt point matches either B
  // or (-x, -y).
  EXPECT_EQ(M::Ed448AffineEqual(fromCoordinate, Ed448Tables::Base()) | M::Ed448AffineEqual(fromCoordinate, negated),
            1);
  Ed448ExtensiblePoint twiceB = B;
  M::Ed448Double(twiceB);
  EXPECT_NE(M::Ed448ZSquareTest(twiceB), 0u);
  // The twisted base is tested as it is, without a doubling first.
  EXPECT_NE(M::Ed448TwistedZSquareTest(Ed448Tables::BaseTwisted()), 0u);
  Ed448TwistedExtensiblePoint t = Ed448Tables::BaseTwisted(), identity;
  uint32_t zero[14] = {};
  // t starts as the twisted base and must end as the twisted identity when both 446-bit scalars
  // are zero.
  EXPECT_EQ(M::Ed448DoubleScalarMultiply(t, zero, 446, zero, 446), 0);
  M::Ed448TwistedIdentity(identity);
  EXPECT_EQ(M::Ed448PointsEqual(t, identity), 1);
}

// Python computes reference points on its own curve. BitTable()[i] must be 2^i * B,
// FixedRow(row)[j] must be (j+1) * 256^row * B, and OddMultiples()[j] must be (2j+1) * B.
// Ed448MultiplyBaseFixed must match one random scalar.
TEST(Curve448Arithmetic, MultiplesAndTablesAgainstPythonIntegers) {
  REQUIRE_OR_SKIP(HavePython(), "python3 missing");
  auto rows = RunPython(
      "import runpy, os\n"
      "r=runpy.run_path('" +
      (TestDir() / "eddsa_reference.py").string() +
      "')\nC=r['ED448']\n"
      "for i in [1, 2, 100, 447]:\n"
      " print('bit', i, C.encode(C.mul(2**i, C.B)).hex())\n"
      "for row, j in [(0,0),(0,7),(17,3),(55,7)]:\n"
      " print('fixed', row*8+j, C.encode(C.mul((j+1)*256**row, C.B)).hex())\n"
      "for j in [0, 5, 31]:\n"
      " print('odd', j, C.encode(C.mul(2*j+1, C.B)).hex())\n"
      "k=int.from_bytes(os.urandom(56),'little')%C.q\n"
      "print('mul', k.to_bytes(56,'little').hex(), C.encode(C.mul(k, C.B)).hex())\n");
  // 4 bit rows, 4 fixed rows, 3 odd rows and 1 mul row.
  ASSERT_EQ(rows.size(), 12u);
  const Ed448ExtensiblePoint* bits = Ed448Tables::BitTable();
  for (const auto& r : rows) {
    // Fixed rows carry the flat index row*8 + j, which is split back with i/8 and i%8. For
    // example, row 17 with j = 3 prints 139, which is FixedRow(17)[3].
    const int i = r[0] == "mul" ? 0 : std::stoi(r[1]);
    if (r[0] == "bit") {
      EXPECT_EQ(Enc448(bits[i]), r[2]) << "bit " << i;
    } else if (r[0] == "fixed" || r[0] == "odd") {
      const Ed448BaseEntry& e = r[0] == "fixed" ? Ed448Tables::FixedRow(i / 8)[i % 8] : Ed448Tables::OddMultiples()[i];
      Ed448ExtensiblePoint p;
      // Table entries are affine (x, y) plus a stored dxy, and they are lifted to an extensible
      // point for encoding.
      Ed448AffinePoint a{e.x, e.y};
      M::Ed448FromAffine(p, a);
      EXPECT_EQ(Enc448(p), r[2]) << r[0] << " " << i;
      Fe448 dxy;
      // Adds 39081*x*y to the stored dxy and requires zero, so dxy must hold -(39081*x*y).
      M::Fe448Mul(dxy, e.x, e.y);
      M::Fe448MulWord(dxy, dxy, 39081);
      M::Fe448Add(dxy, dxy, e.dxy);
      EXPECT_NE(M::Fe448IsZero(dxy), 0u);
    } else {
      uint32_t k[14];
      // r[1] is k as 56 little-endian bytes, already reduced modulo q by Python.
      Words(k, FromHex(r[1]));
      Ed448ExtensiblePoint p;
      M::Ed448MultiplyBaseFixed(p, k);
      EXPECT_EQ(Enc448(p), r[2]);
    }
  }
}

// Row 0 uses 2^912 - 1, the largest 114-byte value. The other 29 rows are random, with a, b and c
// reduced modulo q.
TEST(Curve448Arithmetic, ScalarsAgainstPythonIntegers) {
  REQUIRE_OR_SKIP(HavePython(), "python3 missing");
  auto rows = RunPython(
      "import os\nq=2**446-13818066809895115352007386748515426880336692474882178609894547503885\n"
      "h=lambda v,n:v.to_bytes(n,'little').hex()\n"
      "for i in range(30):\n"
      " x=int.from_bytes(os.urandom(114),'little') if i else 2**912-1\n"
      " a,b,c=[int.from_bytes(os.urandom(56),'little')%q for _ in range(3)]\n"
      " print(h(x,114), h(x%q,56), h(a,56), h(b,56), h(c,56), h((a*b+c)%q,56), h((q-c)%q or q,56), h((c*pow(2,q-2,q))%q,56))\n");
  // Columns: x, x mod q, a, b, c, (a*b + c) mod q, the negation of c with 0 mapped to q, and c/2
  // mod q.
  ASSERT_EQ(rows.size(), 30u);
  for (const auto& r : rows) {
    uint32_t x[14], a[14], b[14], c[14];
    const Bytes xb = FromHex(r[0]);
    ASSERT_EQ(M::Scalar448DecodeReduce(x, xb.data(), 114), 0);
    EXPECT_EQ(WordsHex(x), r[1]);
    Words(a, FromHex(r[2]));
    Words(b, FromHex(r[3]));
    Words(c, FromHex(r[4]));
    uint32_t acc[14];
    // MulAdd accumulates into its first argument. acc starts as c, and with last argument 1 the
    // result is a*b + c.
    std::memcpy(acc, c, sizeof(acc));
    ASSERT_EQ(M::Scalar448MulAdd(acc, 14, a, 14, b, 14, 1), 0);
    EXPECT_EQ(WordsHex(acc), r[5]);
    std::memcpy(acc, c, sizeof(acc));
    // Negate works in place and maps 0 to q rather than 0, matching the Python column.
    ASSERT_EQ(M::Scalar448Negate(acc, 14), 0);
    EXPECT_EQ(WordsHex(acc), r[6]);
    // Halve writes to a separate output, so c is unchanged.
    M::Scalar448Halve(acc, c);
    EXPECT_EQ(WordsHex(acc), r[7]);
  }
  // q reduces to 0, q - 1 stays, negating 0 gives q; decoding tells q apart.
  uint32_t w[14];
  Words(w, FromHex(kQ));
  // The returned mask is 0 for kQ. It is 0xFFFFFFFF for 3 and for kQ - 1 below.
  EXPECT_EQ(M::Scalar448Decode(w, FromHex(kQ).data(), 56), 0u);
  ASSERT_EQ(M::Scalar448Reduce(w, 14, 0), 0);
  EXPECT_EQ(WordsHex(w), std::string(112, '0'));
  ASSERT_EQ(M::Scalar448Negate(w, 14), 0);
  EXPECT_EQ(WordsHex(w), kQ);
  // A short input is read as far as it goes, never beyond.
  const Bytes three = {3, 0, 0};
  // Only 3 bytes are read, and w[0] = 3 shows they landed in the low word.
  EXPECT_EQ(M::Scalar448Decode(w, three.data(), 3), 0xFFFFFFFFu);
  EXPECT_EQ(w[0], 3u);
  Bytes qm1 = FromHex(kQ);
  // Byte 0 of kQ is 0xf3, so subtracting 1 there gives q - 1 with no borrow.
  qm1[0] -= 1;
  EXPECT_EQ(M::Scalar448Decode(w, qm1.data(), 56), 0xFFFFFFFFu);
  // q - 1 is already reduced, so Scalar448Reduce must leave its bytes as they are.
  ASSERT_EQ(M::Scalar448Reduce(w, 14, 0), 0);
  EXPECT_EQ(WordsHex(w), ToHex(qm1));
}

// For a zero scalar the recoder emits no terms. For each nonzero scalar, every term must have an
// odd addend below 2^(bits+1) in absolute value, powers must not increase, and a power of -1 ends
// the list.
TEST(Curve448Arithmetic, SlidingWindowRecodingSumsToTheScalar) {
  // 120-bit scalars, so the sum fits an unsigned 128-bit integer.
  uint32_t k[14] = {};
  // Room for the returned terms plus the terminating entry read at terms[n].
  WnafTerm terms[64];
  EXPECT_EQ(M::Ed448RecodeWnaf(terms, k, 120, 4), 0);
  EXPECT_EQ(terms[0].power, -1);
  for (int round = 0; round < 50; ++round) {
    unsigned __int128 want = 0;
    for (int w = 0; w < 4; ++w) {
      // Words 0 to 2 use all 32 bits and word 3 is masked to 24, so the scalar has at most 96 + 24
      // = 120 bits, the length passed to the recoder.
      k[w] = (round * 2654435761u) ^ (w * 40503u + 0x9E3779B9u * round);
      if (w == 3) k[w] &= 0xFFFFFF;
      want |= static_cast<unsigned __int128>(k[w]) << (32 * w);
    }
    for (int bits : {4, 5}) {
      const int n = M::Ed448RecodeWnaf(terms, k, 120, bits);
      ASSERT_GE(n, 0);
      unsigned __int128 sum = 0;
      for (int i = 0; i < n; ++i) {
        EXPECT_NE(terms[i].addend & 1, 0);
        // With bits = 4 the bound is 1 << 5 = 32, so addends must stay within -31..31.
        EXPECT_LT(terms[i].addend < 0 ? -terms[i].addend : terms[i].addend, 1 << (bits + 1));
        if (i > 0) {
          EXPECT_LE(terms[i].power, terms[i - 1].power);
        }
        const int absolute = terms[i].addend < 0 ? -terms[i].addend : terms[i].addend;
        const unsigned __int128 magnitude = static_cast<unsigned __int128>(absolute) << terms[i].power;
        // Unsigned wraparound keeps this exact even if a negative term briefly takes the sum below
        // zero. The result is correct modulo 2^128 and the scalar fits.
        sum = terms[i].addend < 0 ? sum - magnitude : sum + magnitude;
      }
      EXPECT_EQ(terms[n].power, -1);
      EXPECT_TRUE(sum == want) << round << " " << bits;
    }
  }
}

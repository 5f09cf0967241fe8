/*
 * Chooses and runs the point arithmetic for a curve. The generic path turns byte inputs into
 * EcBigInt values and calls EcPointMath. The dedicated path hands fixed-width bytes to the Nist*
 * routines of the three prebuilt curves. EccPointOpsFor returns kNistOps only for the registered
 * prebuilt curve object while the shared atomic switch g_genericOnly is clear. The Nist wrappers
 * fall back to the generic functions when the scalar length differs from the curve width. Scalar
 * inversion follows the same choice, crossing to the Nist inverse in byte form, with the field's
 * own Invert as fallback.
 */
#include <tornell/crypto/ecc/engine/EccEngineMultiply.h>

#include <atomic>
#include <cstring>

#include <tornell/core/secure/SecureWipe.h>
#include <tornell/crypto/ecc/curve/EcPointMath.h>
#include <tornell/crypto/ecc/nist/NistCurve.h>

namespace tornell {

namespace {

// The curve's numbers as EcBigInt values, field elements widened to p.
struct GenericCurve {
  EcBigInt p;
  EcBigInt a;
  EcBigInt b;
  EcBigInt gx;
  EcBigInt gy;
  int width = 0;
  int reductionId = 0;
  bool binary = false;

  // Rejects field types other than prime and binary, and widths outside 1..kMaxBytes. Each
  // conversion runs only while the status is still 0, so the first failing status is returned. a,
  // b, Gx and Gy are converted against p, so p has to be loaded first.
  int Init(const EcCurve& curve) {
    if (curve.fieldType != ecfield::kPrime && curve.fieldType != ecfield::kBinary) return kEcBadCurve;
    binary = curve.fieldType == ecfield::kBinary;
    reductionId = curve.reductionId;
    width = curve.FieldBytes();
    if (width <= 0 || width > EccPointOps::kMaxBytes) return kEcBadCurve;
    int status = EcBigInt::FromBytes(curve.p.Data(), curve.p.Length(), p);
    if (status == 0) status = EcCurve::ToEcBigInt(curve.a, &p, a);
    if (status == 0) status = EcCurve::ToEcBigInt(curve.b, &p, b);
    if (status == 0) status = EcCurve::ToEcBigInt(curve.Gx, &p, gx);
    if (status == 0) status = EcCurve::ToEcBigInt(curve.Gy, &p, gy);
    return status;
  }

  // Reads exactly width bytes, then pads the word count up to p's with zero words. Example: with p
  // at 8 words, a value that FromBytes gives as 7 words gets words[7] = 0 and a count of 8.
  int Element(const unsigned char* bytes, EcBigInt& out) const {
    int status = EcBigInt::FromBytes(bytes, width, out);
    if (status != 0) return status;
    for (int i = out.wordCount; i < p.wordCount; ++i) out.words[i] = 0;
    if (out.wordCount < p.wordCount) out.wordCount = p.wordCount;
    return 0;
  }

  // The binary path takes b and no reductionId; the prime path takes reductionId and no b.
  int Multiply(const EcBigInt& x, const EcBigInt& y, const EcBigInt& k, EcBigInt& outX, EcBigInt& outY) const {
    if (binary) return EcPointMath::BinaryScalarMultiply(x, y, a, b, p, k, outX, outY);
    return EcPointMath::ScalarMultiply(x, y, p, a, k, reductionId, outX, outY);
  }

  int Add(const EcBigInt& x1, const EcBigInt& y1, const EcBigInt& x2, const EcBigInt& y2, EcBigInt& outX,
          EcBigInt& outY) const {
    if (binary) return EcPointMath::BinaryAffineAdd(x1, y1, x2, y2, a, p, outX, outY);
    return EcPointMath::AffineAdd(x1, y1, x2, y2, p, a, reductionId, outX, outY);
  }

  // Writes a result point; the point at infinity has an x of no words.
  void Store(const EcBigInt& x, const EcBigInt& y, unsigned char* outX, unsigned char* outY,
             int& infinity) const {
    // Only x decides the flag; y is stored unchanged either way.
    infinity = x.wordCount == 0 ? 1 : 0;
    StoreElement(x, outX);
    StoreElement(y, outY);
  }

  // The words above the field's count are zero, and so are those of the point
  // at infinity: no test of the (secret-dependent) word count.
  void StoreElement(const EcBigInt& v, unsigned char* out) const {
    for (int i = 0; i < width; ++i) {
      // Byte i counts from the least significant end. Example: i = 0 takes the low byte of
      // words[0] into out[width-1], and i = 5 takes bits 8..15 of words[1] into out[width-6].
      out[width - 1 - i] = static_cast<unsigned char>(v.words[i / 4] >> (8 * (i % 4)));
    }
  }
};

// The generic multiplication does work in proportion to the scalar's word
// count: every scalar gets the count of its fixed byte width, and its bytes
// are placed by position, so leading zeros of a secret do not show in the
// running time.
int Scalar(const unsigned char* k, int kLength, EcBigInt& out) {
  // Negative lengths and lengths above EcBigInt::kMaxBytes return kEcOverflow before out is
  // touched.
  if (kLength < 0 || kLength > EcBigInt::kMaxBytes) return kEcOverflow;
  // An empty scalar still gets one zero word, so the count is never 0. Example: kLength 33 gives 9
  // words.
  const int words = kLength > 0 ? (kLength + 3) / 4 : 1;
  // Only the words about to be filled are cleared, since the loop below ORs bytes into them.
  std::memset(out.words, 0, sizeof(uint32_t) * static_cast<size_t>(words));
  for (int i = 0; i < kLength; ++i) {
    // Example: kLength 5 puts k[4] into bits 0..7 of words[0] and k[0] into bits 0..7 of words[1].
    out.words[i / 4] |= static_cast<uint32_t>(k[kLength - 1 - i]) << (8 * (i % 4));
  }
  out.wordCount = words;
  out.sign = 1;
  return 0;
}

// The steps run in order until one returns non-zero, and the outputs are written only when all of
// them succeed.
int GenericMultiplyBase(const EcCurve& curve, const unsigned char* k, int kLength, unsigned char* x,
                        unsigned char* y, int& infinity) {
  GenericCurve c;
  EcBigInt s, rx, ry;
  int status = c.Init(curve);
  if (status == 0) status = Scalar(k, kLength, s);
  if (status == 0) status = c.Multiply(c.gx, c.gy, s, rx, ry);
  if (status == 0) c.Store(rx, ry, x, y, infinity);
  return status;
}

// The input point's coordinates are read at the field width through Element.
int GenericMultiplyPoint(const EcCurve& curve, const unsigned char* px, const unsigned char* py,
                         const unsigned char* k, int kLength, unsigned char* x, unsigned char* y, int& infinity) {
  GenericCurve c;
  EcBigInt s, qx, qy, rx, ry;
  int status = c.Init(curve);
  if (status == 0) status = Scalar(k, kLength, s);
  if (status == 0) status = c.Element(px, qx);
  if (status == 0) status = c.Element(py, qy);
  if (status == 0) status = c.Multiply(qx, qy, s, rx, ry);
  if (status == 0) c.Store(rx, ry, x, y, infinity);
  return status;
}

// Two separate multiplications joined by one affine add. s is reused for u2 once the first product
// is done, and px, py receive the sum after having served as Q.
int GenericMultiplyTwo(const EcCurve& curve, const unsigned char* u1, const unsigned char* u2, int uLength,
                       const unsigned char* qx, const unsigned char* qy, unsigned char* x, unsigned char* y,
                       int& infinity) {
  GenericCurve c;
  EcBigInt s, px, py, ax, ay, bx, by;
  int status = c.Init(curve);
  if (status == 0) status = Scalar(u1, uLength, s);
  if (status == 0) status = c.Multiply(c.gx, c.gy, s, ax, ay);
  if (status == 0) status = Scalar(u2, uLength, s);
  if (status == 0) status = c.Element(qx, px);
  if (status == 0) status = c.Element(qy, py);
  if (status == 0) status = c.Multiply(px, py, s, bx, by);
  if (status == 0) status = c.Add(ax, ay, bx, by, px, py);
  if (status == 0) c.Store(px, py, x, y, infinity);
  return status;
}

// The generic table leaves matchTwoX null.
constexpr EccPointOps kGenericOps = {GenericMultiplyBase, GenericMultiplyPoint, GenericMultiplyTwo, nullptr};

// The dedicated P-256, P-384 and P-521 arithmetic; it takes every value at the
// curve's own width, which is what the engine passes.
int NistResult(int status, int& infinity) {
  // OK and infinity both map to 0, and the flag tells them apart. kNistBadPoint maps to
  // kEcBadPoint, and any other status maps to kEcBadCurve.
  infinity = status == kNistInfinity ? 1 : 0;
  if (status == kNistOk || status == kNistInfinity) return 0;
  return status == kNistBadPoint ? kEcBadPoint : kEcBadCurve;
}

int NistMultiplyBase(const EcCurve& curve, const unsigned char* k, int kLength, unsigned char* x, unsigned char* y,
                     int& infinity) {
  // A scalar not exactly the curve's width goes through the generic code rather than the dedicated
  // routine.
  if (kLength != NistCurveBytes(curve.curveIndex)) return GenericMultiplyBase(curve, k, kLength, x, y, infinity);
  return NistResult(NistScalarMulBase(curve.curveIndex, k, x, y), infinity);
}

int NistMultiplyPoint(const EcCurve& curve, const unsigned char* px, const unsigned char* py,
                      const unsigned char* k, int kLength, unsigned char* x, unsigned char* y, int& infinity) {
  if (kLength != NistCurveBytes(curve.curveIndex)) {
    return GenericMultiplyPoint(curve, px, py, k, kLength, x, y, infinity);
  }
  return NistResult(NistScalarMul(curve.curveIndex, k, px, py, x, y), infinity);
}

int NistMultiplyTwo(const EcCurve& curve, const unsigned char* u1, const unsigned char* u2, int uLength,
                    const unsigned char* qx, const unsigned char* qy, unsigned char* x, unsigned char* y,
                    int& infinity) {
  if (uLength != NistCurveBytes(curve.curveIndex)) {
    return GenericMultiplyTwo(curve, u1, u2, uLength, qx, qy, x, y, infinity);
  }
  // The variable-time routine is chosen because this table entry takes public u1 and u2.
  return NistResult(NistDoubleScalarMulVartime(curve.curveIndex, u1, u2, qx, qy, x, y), infinity);
}

int NistMatchTwoX(const EcCurve& curve, const unsigned char* u1, const unsigned char* u2, int uLength,
                  const unsigned char* qx, const unsigned char* qy, const unsigned char* r, int& match) {
  match = 0;
  // Unlike the other wrappers, this one has no generic fallback: any other length gives
  // kEcBadCurve with match left at 0.
  if (uLength != NistCurveBytes(curve.curveIndex)) return kEcBadCurve;
  int infinity = 0;
  // This infinity only fills NistResult's parameter; its value is discarded.
  return NistResult(NistDoubleScalarMulMatchesX(curve.curveIndex, u1, u2, qx, qy, r, &match), infinity);
}

constexpr EccPointOps kNistOps = {NistMultiplyBase, NistMultiplyPoint, NistMultiplyTwo, NistMatchTwoX};

// One row per prebuilt curve (P-256, P-384, P-521).
const EccPointOps* const kPrebuiltOps[3] = {&kNistOps, &kNistOps, &kNistOps};

// Process-wide switch read and written with relaxed ordering; no other data is published through
// it.
std::atomic<int> g_genericOnly{0};

}  // namespace

const EccPointOps& EccPointOpsFor(const EcCurve& curve) {
  // The address test matches only the object FindPrebuilt returns, so a copy of a prebuilt curve
  // with the same index gets the generic ops.
  if (curve.curveIndex >= 0 && curve.curveIndex <= 2 && &curve == EcCurve::FindPrebuilt(curve.curveIndex) &&
      g_genericOnly.load(std::memory_order_relaxed) == 0) {
    return *kPrebuiltOps[curve.curveIndex];
  }
  return kGenericOps;
}

// Any non-zero argument is stored as 1.
void EccUseGenericMultiply(int on) { g_genericOnly.store(on != 0 ? 1 : 0, std::memory_order_relaxed); }

namespace {

void InvertThroughModule(const EcCurve& curve, const EccScalarField& f, const EccScalarField::Limbs a,
                         EccScalarField::Limbs out, bool publicValue) {
  const int width = f.bytes;
  // The dedicated inverse is used only when the curve resolved to kNistOps, so it respects the
  // generic-only switch. The field's byte width must also equal the curve's width.
  if (&EccPointOpsFor(curve) != &kNistOps || width != NistCurveBytes(curve.curveIndex)) {
    f.Invert(a, out);
    return;
  }
  // Plain bytes across the seam, converted by fixed-length loops: no
  // leading-zero skip on the secret value.
  EccScalarField::Limbs plain;
  unsigned char in[EccPointOps::kMaxBytes], inv[EccPointOps::kMaxBytes];
  // The module takes plain values, so a leaves Montgomery form and is written as width big-endian
  // bytes.
  f.FromMont(a, plain);
  f.Store(plain, in, width);
  // The status follows the curve index alone, checked above; the generic
  // inversion stands in should the module ever refuse.
  const int status = publicValue ? NistScalarInverseVartime(curve.curveIndex, in, inv)
                                 : NistScalarInverse(curve.curveIndex, in, inv);
  if (status == kNistOk) {
    std::memset(plain, 0, sizeof plain);
    // Big-endian bytes go back into 64-bit limbs. Example: width 66 fills limbs 0..8, and limb 8
    // holds the two most significant bytes.
    for (int i = 0; i < width; ++i) plain[i / 8] |= static_cast<uint64_t>(inv[width - 1 - i]) << (8 * (i % 8));
    // Converted back to Montgomery form, so out has the same form as f.Invert's result.
    f.ToMont(plain, out);
  } else {
    f.Invert(a, out);
  }
  // The buffers are wiped on both the success and the fallback path.
  SecureWipe(plain, sizeof plain);
  SecureWipe(in, sizeof in);
  SecureWipe(inv, sizeof inv);
}

}  // namespace

void EccInvertScalar(const EcCurve& curve, const EccScalarField& f, const EccScalarField::Limbs a,
                     EccScalarField::Limbs out) {
  InvertThroughModule(curve, f, a, out, false);
}

void EccInvertPublicScalar(const EcCurve& curve, const EccScalarField& f, const EccScalarField::Limbs a,
                           EccScalarField::Limbs out) {
  InvertThroughModule(curve, f, a, out, true);
}

bool EccPointOnCurve(const EcCurve& curve, const unsigned char* x, const unsigned char* y) {
  // The dedicated check also requires the field width to equal the Nist curve width.
  if (&EccPointOpsFor(curve) == &kNistOps && curve.FieldBytes() == NistCurveBytes(curve.curveIndex)) {
    return NistIsOnCurve(curve.curveIndex, x, y) == 1;
  }
  GenericCurve c;
  EcBigInt px, py;
  // Any failure in converting the curve or a coordinate reports the point as off the curve.
  if (c.Init(curve) != 0 || c.Element(x, px) != 0 || c.Element(y, py) != 0) return false;
  if (c.binary) return EcPointMath::BinaryIsOnCurve(px, py, c.a, c.b, c.p) != 0;
  return EcPointMath::IsOnCurve(px, py, c.a, c.b, c.p, c.reductionId) != 0;
}

// Leading zero bytes are stripped from both values. A shorter significant length means a smaller
// value; equal lengths are compared from the most significant byte, and equality returns false.
// Example: v = 00 05 against p = 07 gives lengths 1 and 1, then 5 < 7, so true. The loop returns
// at the first differing byte.
bool EccBelowModulus(const EcCurve& curve, const unsigned char* v, int length) {
  const unsigned char* p = curve.p.Bytes();
  int pLength = curve.p.Length();
  while (length > 0 && v[0] == 0) {
    ++v;
    --length;
  }
  while (pLength > 0 && p[0] == 0) {
    ++p;
    --pLength;
  }
  if (length != pLength) return length < pLength;
  for (int i = 0; i < length; ++i) {
    if (v[i] != p[i]) return v[i] < p[i];
  }
  return false;
}

}  // namespace tornell

/*
 * Builds, compares and copies the domain parameters held in an EcCurve, and converts points
 * between coordinate bytes and their one-byte-prefixed encodings. A curve is filled in one of
 * three ways: from the named-curve table by LoadNamedCurve, from caller bytes by SetParameters, or
 * by appending table hex through SetP256, SetP384 and SetP521. Field type, reduction id and
 * modulus depend on each other. SetReduction installs a built-in modulus, SetModulus reads a
 * binary polynomial's exponents back out of p, and the degree and k setters rebuild p, so the
 * field type must be set before them for p to follow. The three PrebuiltCurves are the reference
 * copies that IdentifyCurve matches and FindPrebuilt returns.
 */
#include <tornell/crypto/ecc/curve/EcCurve.h>

#include <cstring>

#include <tornell/core/buffer/BigEndian.h>
#include <tornell/crypto/ecc/curve/EcPointMath.h>
#include <tornell/crypto/ecc/curve/NamedCurveTable.h>

namespace tornell {

namespace {

// Indexed by reduction id minus 0x6101 and parsed by HexToBytes; adjacent literals in the last
// entry join into one string.
const char* const kPrimeModuli[] = {
    "FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFEFFFFFFFFFFFFFFFF",
    "FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF000000000000000000000001",
    "FFFFFFFF00000001000000000000000000000000FFFFFFFFFFFFFFFFFFFFFFFF",
    "FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFEFFFFFFFF0000000000000000FFFFFFFF",
    "01"
    "FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF"
    "FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF"
    "FF",
};

// Degree and three further exponents, passed as they stand to MakePolynomial.
struct Pentanomial {
  int m, k1, k2, k3;
};
// Indexed by reduction id minus 0x6106, so 0x6106 selects the first entry.
constexpr Pentanomial kBinaryModuli[] = {
    {163, 3, 6, 7}, {233, 74, 0, 0}, {283, 5, 7, 12}, {409, 87, 0, 0}, {571, 2, 5, 10},
};

// Linear search on the row's own index field, not the array position; nullptr when no row carries
// the index.
const NamedCurveParams* FindParams(int index) {
  for (int i = 0; i < kNamedCurveCount; ++i) {
    if (kNamedCurves[i].index == index) return &kNamedCurves[i];
  }
  return nullptr;
}

// Any character outside the three hex ranges counts as digit 0 rather than failing.
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return 0;
}

// Leading zero bytes skipped.
const unsigned char* Significant(const ByteString& s, int& length) {
  const unsigned char* p = s.Bytes();
  length = s.Length();
  while (length > 0 && *p == 0) {
    ++p;
    --length;
  }
  return p;
}

int SignificantLength(const ByteString& s) {
  int length = 0;
  Significant(s, length);
  return length;
}

// Right-aligned copy of value into width bytes at dst.
void PutAligned(unsigned char* dst, int width, const ByteString& value) {
  int length = 0;
  const unsigned char* src = Significant(value, length);
  std::memset(dst, 0, width - length);
  std::memcpy(dst + (width - length), src, length);
}

// minLength left-pads the parsed bytes with zeros, so a coordinate shorter than the modulus still
// gets its full width.
int SetHex(const char* text, int minLength, ByteString& field) {
  ByteString tmp;
  int status = EcCurve::HexToBytes(text, minLength, tmp);
  if (status != 0) return status;
  return field.Assign(tmp);
}

int AppendHex(const char* text, ByteString& field) {
  ByteString tmp;
  int status = EcCurve::HexToBytes(text, 0, tmp);
  if (status != 0) return status;
  return field.Append(tmp);
}

// Appends to whatever the fields already hold and sets no field type, reduction id or cofactor, so
// it yields table values only on an empty curve.
int AppendNamed(EcCurve& curve, int index) {
  const NamedCurveParams* row = FindParams(index);
  int status = 0;
  if ((status = AppendHex(row->p, curve.p)) != 0 || (status = AppendHex(row->a, curve.a)) != 0 ||
      (status = AppendHex(row->b, curve.b)) != 0 || (status = AppendHex(row->gx, curve.Gx)) != 0 ||
      (status = AppendHex(row->gy, curve.Gy)) != 0 || (status = AppendHex(row->n, curve.n)) != 0 ||
      (status = AppendHex(row->seed, curve.seed)) != 0) {
    return status;
  }
  curve.curveIndex = index;
  return 0;
}

}  // namespace

// An entry's curveIndex is set only when its load succeeds, so FindPrebuilt and IdentifyCurve
// never match an entry whose load failed.
EcCurve PrebuiltCurves[3] = {EcCurve(0), EcCurve(1), EcCurve(2)};

// A constructor has no status to give: an unknown index leaves the curve
// incomplete, which IsComplete() reports.
EcCurve::EcCurve(int index) { static_cast<void>(LoadNamedCurve(index)); }

int EcCurve::LoadNamedCurve(int index) {
  int status = 0;
  // The custom index resets the curve to the generic reduction with no field type and an empty
  // modulus, which also zeroes degree and the k values.
  if (index == kCustomCurveIndex) {
    if ((status = SetReduction(0x6100)) != 0 || (status = SetFieldType(ecfield::kUnset)) != 0 ||
        (status = SetModulus(nullptr, 0)) != 0) {
      return status;
    }
    curveIndex = index;
    return 0;
  }
  const NamedCurveParams* row = FindParams(index);
  if (row == nullptr) return kEcUnknownCurve;
  switch (row->kind) {
    // These rows name a built-in reduction, and SetReduction installs the matching modulus and
    // field type.
    case 0:
    case 2:
      status = SetReduction(row->reductionId);
      break;
    case 1: {
      ByteString modulus;
      if ((status = SetReduction(0x6100)) != 0 || (status = SetFieldType(ecfield::kPrime)) != 0 ||
          (status = HexToBytes(row->p, 0, modulus)) != 0) {
        return status;
      }
      status = SetModulus(modulus.Data(), modulus.Length());
      break;
    }
    default:
      // The field type goes first so that each later setter rebuilds p; p reaches its final form
      // only after SetK3.
      if ((status = SetFieldType(ecfield::kBinary)) != 0 || (status = SetReduction(0x6100)) != 0 ||
          (status = SetDegree(row->degree)) != 0 || (status = SetK1(row->k1)) != 0 || (status = SetK2(row->k2)) != 0) {
        return status;
      }
      status = SetK3(row->k3);
  }
  if (status != 0) return status;
  // a, b, Gx and Gy are padded to the modulus byte length, while n and seed keep their natural
  // length.
  const int width = p.Length();
  if ((status = SetHex(row->a, width, a)) != 0 || (status = SetHex(row->b, width, b)) != 0 ||
      (status = SetHex(row->n, 0, n)) != 0) {
    return status;
  }
  cofactor = row->cofactor;
  if ((status = SetHex(row->gx, width, Gx)) != 0 || (status = SetHex(row->gy, width, Gy)) != 0 ||
      (status = SetHex(row->seed, 0, seed)) != 0) {
    return status;
  }
  curveIndex = index;
  return 0;
}

int EcCurve::SetParameters(const ByteString& pIn, const ByteString& aIn, const ByteString& bIn,
                           const ByteString& encodedGenerator, const ByteString& seedIn, const ByteString& nIn,
                           int cofactorIn) {
  int status = 0;
  if ((status = p.Assign(pIn)) != 0 || (status = a.Assign(aIn)) != 0 || (status = b.Assign(bIn)) != 0) {
    return status;
  }
  int ok = 0;
  ByteString x, y;
  // Decoding uses this curve's just-assigned p, so a compressed generator also needs the field
  // type set beforehand. An encoding that is not recognised leaves Gx and Gy unchanged and is not
  // reported.
  if ((status = DecodePoint(encodedGenerator, *this, ok, x, y)) != 0) return status;
  if (ok != 0 && ((status = Gx.Assign(x)) != 0 || (status = Gy.Assign(y)) != 0)) return status;
  if ((status = n.Assign(nIn)) != 0 || (status = seed.Assign(seedIn)) != 0) return status;
  cofactor = cofactorIn;
  // Keeps an index that was already set; otherwise it matches against the prebuilt curves.
  curveIndex = IdentifyCurve();
  return 0;
}

int EcCurve::IdentifyCurve() {
  if (curveIndex != -1) return curveIndex;
  for (int i = 0; i < 3; ++i) {
    // A match copies every field of the prebuilt curve, including its byte widths and index, over
    // the caller's values.
    if (Equals(PrebuiltCurves[i])) {
      const int status = CopyFrom(PrebuiltCurves[i]);
      if (status != 0) return curveIndex;
      return curveIndex;
    }
  }
  curveIndex = kCustomCurveIndex;
  return curveIndex;
}

EcCurve* EcCurve::FindPrebuilt(int index) {
  for (EcCurve& curve : PrebuiltCurves) {
    // Only indices 0 to 2 can match, and only on an entry whose curveIndex was set by a successful
    // load.
    if (curve.curveIndex == index && index >= 0 && index <= 2) return &curve;
  }
  return nullptr;
}

int EcCurve::SetReduction(int id) {
  // 0x6100 passes the range check but touches neither p nor the field type; it only records the
  // id.
  if (id < 0x6100 || id > 0x610A) return kEcUnknownCurve;
  int status = 0;
  if (id >= 0x6101 && id <= 0x6105) {
    fieldType = ecfield::kPrime;
    ByteString modulus;
    // For example, id 0x6103 loads kPrimeModuli[2].
    if ((status = HexToBytes(kPrimeModuli[id - 0x6101], 0, modulus)) != 0 ||
        (status = SetModulus(modulus.Data(), modulus.Length())) != 0) {
      return status;
    }
  } else if (id >= 0x6106) {
    // The field type is set before SetModulus so that the new modulus is parsed back into degree
    // and k1 to k3.
    fieldType = ecfield::kBinary;
    const Pentanomial& f = kBinaryModuli[id - 0x6106];
    EcBigInt poly;
    EcPointMath::MakePolynomial(poly, static_cast<unsigned>(f.m), f.k1, f.k2, f.k3);
    ByteString modulus;
    // Sized for m+1 bits, e.g. m 163 gives (163+8)/8 = 21 bytes.
    if ((status = EcPointMath::ToBytesFixed(poly, (f.m + 8) / 8, modulus)) != 0 ||
        (status = SetModulus(modulus.Data(), modulus.Length())) != 0) {
      return status;
    }
  }
  // The id is recorded only after the modulus was installed.
  reductionId = id;
  return 0;
}

int EcCurve::SetModulus(const void* bytes, int length) {
  const int status = p.Set(bytes, bytes == nullptr ? 0 : length);
  if (status != 0) return status;
  // An empty modulus, including a null pointer, zeroes the degree and all three k values.
  if (p.Length() == 0) {
    degree = k1 = k2 = k3 = 0;
    return 0;
  }
  // For a prime field, degree and the k values are left as they were.
  if (fieldType == ecfield::kBinary) {
    EcBigInt poly;
    const int convert = EcBigInt::FromBytes(p.Data(), p.Length(), poly);
    if (convert != 0) return convert;
    EcPointMath::PolynomialExponents(poly, degree, k1, k2, k3);
  }
  return 0;
}

int EcCurve::SetDegree(int m) {
  degree = m;
  return fieldType == ecfield::kBinary ? BuildPolynomial() : 0;
}

int EcCurve::SetK1(int k) {
  // A negative k is ignored and reported as success, leaving both k1 and p unchanged.
  if (k < 0) return 0;
  k1 = k;
  return fieldType == ecfield::kBinary ? BuildPolynomial() : 0;
}

int EcCurve::SetK2(int k) {
  if (k < 0) return 0;
  k2 = k;
  return fieldType == ecfield::kBinary ? BuildPolynomial() : 0;
}

int EcCurve::SetK3(int k) {
  if (k < 0) return 0;
  k3 = k;
  return fieldType == ecfield::kBinary ? BuildPolynomial() : 0;
}

int EcCurve::BuildPolynomial() {
  // Bounds the degree so that the polynomial fits in EcBigInt's words, leaving one word spare.
  if (degree < 0 || degree >= EcBigInt::kMaxWords * 32 - 32) return kEcOverflow;
  EcBigInt poly;
  EcPointMath::MakePolynomial(poly, static_cast<unsigned>(degree), k1, k2, k3);
  // Width comes from the polynomial's bit length, e.g. degree 163 gives 164 bits, which is 21
  // bytes.
  return EcPointMath::ToBytesFixed(poly, (EcBigInt::BitLength(poly) + 7) / 8, p);
}

int EcCurve::SetFieldType(int type) {
  fieldType = type;
  return 0;
}

// A binary field's size is its degree; otherwise it is the bit length of p.
int EcCurve::FieldBits() const { return fieldType == ecfield::kBinary ? degree : BitLength(p); }

int EcCurve::FieldBytes() const {
  // For example, degree 571 gives (571+7)/8 = 72 bytes.
  if (fieldType == ecfield::kBinary) return (degree + 7) / 8;
  // a prime field, or parameters not yet typed: the width of p
  if (fieldType == ecfield::kPrime || p.Length() > 0) return SignificantLength(p);
  // This is reached only when the field type is unset and p is empty.
  return (degree + 7) / 8;
}

int EcCurve::BitLength(const ByteString& bytes) { return BigEndian::BitLength(bytes.Data(), bytes.Length()); }

bool EcCurve::IsComplete() const {
  // A curve counts as complete only when its index is in 0 to kCustomCurveIndex, it has a known
  // field type and reduction id, and p, a, b, Gx, Gy and n are all non-empty; seed and cofactor
  // are not checked.
  return curveIndex >= 0 && curveIndex <= kCustomCurveIndex &&
         (fieldType == ecfield::kPrime || fieldType == ecfield::kBinary) && reductionId >= 0x6100 &&
         reductionId <= 0x610A && p.Length() > 0 && a.Length() > 0 && b.Length() > 0 && Gx.Length() > 0 &&
         Gy.Length() > 0 && n.Length() > 0;
}

bool EcCurve::Equals(const EcCurve& other) const {
  // Seed, cofactor and field type are not compared.
  return ValuesEqual(p, other.p) && ValuesEqual(a, other.a) && ValuesEqual(b, other.b) &&
         ValuesEqual(Gx, other.Gx) && ValuesEqual(Gy, other.Gy) && ValuesEqual(n, other.n);
}

bool EcCurve::ValuesEqual(const ByteString& x, const ByteString& y) {
  // Byte-for-byte equality is tried first. Otherwise leading zeros are skipped, so 00 01 equals
  // 01, and two empty or all-zero values are equal.
  if (x.Equals(y)) return true;
  int lx = 0;
  int ly = 0;
  const unsigned char* px = Significant(x, lx);
  const unsigned char* py = Significant(y, ly);
  return lx == ly && std::memcmp(px, py, lx) == 0;
}

int EcCurve::CopyFrom(const EcCurve& other) {
  // Copying onto itself is a no-op. If an Assign fails partway, the byte fields copied so far stay
  // changed and the integer fields keep their old values.
  if (&other == this) return 0;
  int status = 0;
  if ((status = p.Assign(other.p)) != 0 || (status = a.Assign(other.a)) != 0 || (status = b.Assign(other.b)) != 0 ||
      (status = Gx.Assign(other.Gx)) != 0 || (status = Gy.Assign(other.Gy)) != 0 ||
      (status = seed.Assign(other.seed)) != 0 || (status = n.Assign(other.n)) != 0) {
    return status;
  }
  cofactor = other.cofactor;
  degree = other.degree;
  k1 = other.k1;
  k2 = other.k2;
  k3 = other.k3;
  reductionId = other.reductionId;
  fieldType = other.fieldType;
  curveIndex = other.curveIndex;
  return 0;
}

int EcCurve::EncodePoint(const ByteString& X, const ByteString& Y, const EcCurve& curve, int compressed, int hybrid,
                         ByteString& out) {
  // Compression needs a field type to choose how the parity bit is derived.
  if (compressed != 0 && curve.fieldType == ecfield::kUnset) return kEcBadCurve;
  const int w = curve.FieldBytes();
  if (X.Length() == 0 || Y.Length() == 0 || X.Length() > w || Y.Length() > w) {
    return kEcBadCurve;
  }
  int first = 0x04;
  if (compressed != 0) {
    int c = 0;
    if (curve.fieldType == ecfield::kPrime) {
      // For a prime field the bit is the low bit of Y, e.g. a last byte 0x35 gives c = 1 and
      // prefix 0x03.
      c = Y.Bytes()[Y.Length() - 1] & 1;
    } else if (curve.fieldType == ecfield::kBinary) {
      EcBigInt x, y, f;
      int status = 0;
      if ((status = EcBigInt::FromBytes(X.Data(), X.Length(), x)) != 0 ||
          (status = EcBigInt::FromBytes(Y.Data(), Y.Length(), y)) != 0 ||
          (status = EcBigInt::FromBytes(curve.p.Data(), curve.p.Length(), f)) != 0) {
        return status;
      }
      c = EcPointMath::BinaryCompressBit(x, y, f);
    } else {
      return kEcBadCurve;
    }
    // The prefix is 0x02 or 0x03 for compressed points and 0x06 or 0x07 for hybrid ones;
    // uncompressed points keep 0x04.
    first = (hybrid != 0 ? 0x06 : 0x02) + c;
  }
  const bool withY = compressed == 0 || hybrid != 0;
  ByteString encoded;
  // With w = 32 this gives 65 bytes when Y is included and 33 bytes without it.
  const int status = encoded.Resize(withY ? 2 * w + 1 : w + 1);
  if (status != 0) return status;
  unsigned char* dst = encoded.Bytes();
  dst[0] = static_cast<unsigned char>(first);
  PutAligned(dst + 1, w, X);
  if (withY) PutAligned(dst + 1 + w, w, Y);
  return out.Assign(encoded);
}

int EcCurve::DecodePoint(const ByteString& encoded, const EcCurve& curve, int& ok, ByteString& X, ByteString& Y) {
  // A malformed encoding returns status 0 with ok left at 0; a nonzero status is returned only
  // when a buffer operation fails.
  ok = 0;
  const int length = encoded.Length();
  if (length == 0) return 0;
  const unsigned char* src = encoded.Bytes();
  const int first = src[0];
  const int w = curve.FieldBytes();
  int status = 0;
  // A lone zero prefix clears both coordinates and is accepted whatever the length.
  if (first == 0x00) {
    if ((status = X.Clear()) != 0 || (status = Y.Clear()) != 0) return status;
    ok = 1;
    return 0;
  }
  if (first == 0x04 || first == 0x06 || first == 0x07) {
    // For example, w = 32 needs exactly 65 bytes; an even length or a zero width is rejected.
    if ((length & 1) == 0 || (length - 1) / 2 != w || w == 0) return 0;
    if ((status = X.Set(src + 1, w)) != 0 || (status = Y.Set(src + 1 + w, w)) != 0) return status;
    ok = 1;
    return 0;
  }
  // A compressed point is the prefix plus exactly w bytes of x.
  if ((first != 0x02 && first != 0x03) || length - 1 != w || w == 0) return 0;
  if (curve.fieldType != ecfield::kPrime && curve.fieldType != ecfield::kBinary) return 0;
  EcBigInt p, a, b, x, y;
  ByteString xBytes;
  if ((status = xBytes.Set(src + 1, w)) != 0) return status;
  // a, b and x are widened to p's word count, so field arithmetic sees equal widths; any value
  // wider than p rejects the point.
  if (EcBigInt::FromBytes(curve.p.Data(), curve.p.Length(), p) != 0 || ToEcBigInt(curve.a, &p, a) != 0 ||
      ToEcBigInt(curve.b, &p, b) != 0 || ToEcBigInt(xBytes, &p, x) != 0) {
    return 0;
  }
  // x must be a field element: below p, or of degree below m
  if (curve.fieldType == ecfield::kPrime ? EcPointMath::Compare(x, p, p) >= 0
                                         : EcBigInt::BitLength(x) >= EcBigInt::BitLength(p)) {
    return 0;
  }
  // The prefix minus 2 gives the wanted parity bit, 0 or 1. For a prime field the reduction id is
  // passed on for the arithmetic.
  const int found = curve.fieldType == ecfield::kPrime
                        ? EcPointMath::DecompressY(first - 2, x, a, b, p, curve.reductionId, y)
                        : EcPointMath::BinaryDecompressY(first - 2, x, a, b, p, y);
  if (found == 0) return 0;
  ByteString yBytes;
  if ((status = EcPointMath::ToBytesFixed(y, w, yBytes)) != 0) return status;
  // An empty result is widened to w bytes, so Y always has the field width.
  if (yBytes.Length() == 0 && (status = yBytes.SetLength(w)) != 0) return status;
  if ((status = Y.Assign(yBytes)) != 0 || (status = X.Assign(xBytes)) != 0) return status;
  ok = 1;
  return 0;
}

int EcCurve::HexToBytes(const char* text, int minLength, ByteString& out) {
  const int digits = text == nullptr ? 0 : static_cast<int>(std::strlen(text));
  // An odd digit count gets an implicit leading zero digit. For example, "ABC" with minLength 4
  // gives 2 bytes, padded to 00 00 0A BC.
  const int bytes = (digits + 1) / 2;
  const int total = bytes < minLength ? minLength : bytes;
  int status = out.Resize(total);
  if (status != 0) return status;
  unsigned char* dst = out.Bytes();
  std::memset(dst, 0, total - bytes);
  dst += total - bytes;
  int at = 0;
  if ((digits & 1) != 0) {
    dst[0] = static_cast<unsigned char>(HexDigit(text[0]));
    at = 1;
  }
  for (int i = at; i < bytes; ++i) {
    // Offset by one for an odd count because the first digit already filled dst[0].
    const int pos = 2 * i - (digits & 1);
    dst[i] = static_cast<unsigned char>(HexDigit(text[pos]) * 16 + HexDigit(text[pos + 1]));
  }
  return 0;
}

int EcCurve::ToEcBigInt(const ByteString& bytes, const EcBigInt* widthSource, EcBigInt& out) {
  int status = EcBigInt::FromBytes(bytes.Data(), bytes.Length(), out);
  if (status != 0) return status;
  if (widthSource == nullptr) return 0;
  // The widening is in 32-bit words: a value longer than 32 times the width is rejected, and
  // shorter ones get zeroed upper words.
  const int width = widthSource->wordCount;
  if (EcBigInt::BitLength(out) > 32 * width) return kEcTooWide;
  for (int i = out.wordCount; i < width; ++i) out.words[i] = 0;
  out.wordCount = width;
  return 0;
}

// Uses the table row with index 0, appended through AppendNamed, so it sets no field type or
// reduction id.
int EcCurve::SetP256(EcCurve& curve) { return AppendNamed(curve, 0); }

int EcCurve::SetP384(EcCurve& curve) { return AppendNamed(curve, 1); }

int EcCurve::SetP521(EcCurve& curve) { return AppendNamed(curve, 2); }

}  // namespace tornell

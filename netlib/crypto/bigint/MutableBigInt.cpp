/*
 * Unsigned integers held as little-endian 64-bit limbs in mag, trimmed of high zero limbs by
 * Normalize so that size and BitLength stay exact; the limb helpers do the arithmetic, and methods
 * that can leave high zero limbs trim afterwards. Subtract keeps the magnitude of the difference
 * and returns its sign. MutableModInverse picks its route by the modulus: odd moduli go to a
 * binary inverse whose leftover power of two Fixup divides out, powers of two go to ModInverseMP2,
 * and other even moduli are solved modulo the odd part and modulo 2^e, then joined by the Chinese
 * remainder theorem. Status codes come back as ints, 0 on success.
 */
#include <tornell/crypto/bigint/MutableBigInt.h>

#include <tornell/core/base/Status.h>

#include <algorithm>

#include <tornell/crypto/bigint/BigIntStatus.h>
#include <tornell/crypto/bigint/SignedMutableBigInt.h>

namespace tornell {

using limb::DLimb;
using limb::Limb;

using namespace bigint_status;

MutableBigInt::MutableBigInt(uint64_t word) {
  if (word != 0) mag.push_back(word);
}

// words[0] is the most significant 32-bit word: with len 3, words[0] lands in the low half of
// mag[1], words[1] in the high half of mag[0] and words[2] in its low half.
MutableBigInt::MutableBigInt(const uint32_t* words, int len) {
  if (words == nullptr || len <= 0) return;
  mag.assign((size_t(len) + 1) / 2, 0);
  for (int i = 0; i < len; ++i) {
    size_t bit = size_t(len - 1 - i) * 32;
    mag[bit / 64] |= Limb(words[i]) << (bit % 64);
  }
  Normalize();
}

MutableBigInt::MutableBigInt(const Limb* limbs, size_t n) { SetValue(limbs, n); }

void MutableBigInt::Reset() { mag.clear(); }

void MutableBigInt::SetValue(const Limb* limbs, size_t n) {
  mag.assign(limbs, limbs + n);
  Normalize();
}

// Writes the top min(n, Length()) 32-bit words, most significant first, the order the word
// constructor reads.
int MutableBigInt::CopyOut(uint32_t* out, int n) const {
  int len = Length();
  int count = std::min(n, len);
  for (int i = 0; i < count; ++i) {
    size_t bit = size_t(len - 1 - i) * 32;
    out[i] = uint32_t(mag[bit / 64] >> (bit % 64));
  }
  return count;
}

void MutableBigInt::Normalize() { mag.resize(limb::Trim(mag.data(), mag.size())); }

int MutableBigInt::Length() const { return (BitLength() + 31) / 32; }

int MutableBigInt::BitLength() const {
  // Exact only because Normalize keeps the top limb nonzero.
  return mag.empty() ? 0 : int(mag.size() - 1) * 64 + limb::BitLen(mag.back());
}

int MutableBigInt::Compare(const MutableBigInt& b) const {
  return limb::CompareTrimmed(mag.data(), mag.size(), b.mag.data(), b.mag.size());
}

int MutableBigInt::LowestSetBit() const {
  for (size_t i = 0; i < mag.size(); ++i) {
    if (mag[i] != 0) return int(i) * 64 + __builtin_ctzll(mag[i]);
  }
  return -1;
}

void MutableBigInt::Add(const MutableBigInt& b) {
  if (mag.size() < b.mag.size()) mag.resize(b.mag.size(), 0);
  Limb carry = limb::AddN(mag.data(), mag.data(), b.mag.data(), b.mag.size());
  carry = limb::AddWord(mag.data() + b.mag.size(), mag.size() - b.mag.size(), carry);
  if (carry != 0) mag.push_back(carry);
}

// When b is larger, the difference is built in a copy of b and swapped in, so the borrow never
// runs out of the top limb.
int MutableBigInt::Subtract(const MutableBigInt& b) {
  int cmp = Compare(b);
  if (cmp == 0) {
    mag.clear();
  } else if (cmp > 0) {
    limb::Limb borrow = limb::SubN(mag.data(), mag.data(), b.mag.data(), b.mag.size());
    limb::SubWord(mag.data() + b.mag.size(), mag.size() - b.mag.size(), borrow);
  } else {
    std::vector<Limb> diff(b.mag);
    limb::Limb borrow = limb::SubN(diff.data(), diff.data(), mag.data(), mag.size());
    limb::SubWord(diff.data() + mag.size(), diff.size() - mag.size(), borrow);
    mag.swap(diff);
  }
  Normalize();
  return cmp;
}

void MutableBigInt::Multiply(const MutableBigInt& y, MutableBigInt& z) const {
  if (IsZero() || y.IsZero()) {
    z.Reset();
    return;
  }
  std::vector<Limb> out(mag.size() + y.mag.size());
  // The product goes into a fresh vector swapped in last, so z may be this or y.
  if (this == &y)
    limb::Square(out.data(), mag.data(), mag.size());
  else
    limb::Mul(out.data(), mag.data(), mag.size(), y.mag.data(), y.mag.size());
  z.mag.swap(out);
  z.Normalize();
}

void MutableBigInt::MultiplyByWord(uint64_t y, MutableBigInt& z) const {
  if (y == 0 || IsZero()) {
    z.Reset();
    return;
  }
  std::vector<Limb> out(mag.size() + 1);
  out[mag.size()] = limb::MulWord(out.data(), mag.data(), mag.size(), y);
  z.mag.swap(out);
  z.Normalize();
}

// Whole limbs enter as zeros at the bottom, then the remaining bits shift within; bits pushed out
// of the top become a new limb.
void MutableBigInt::LeftShift(int n) {
  if (IsZero() || n <= 0) return;
  size_t limbs = size_t(n) / 64;
  int bits = n % 64;
  mag.insert(mag.begin(), limbs, 0);
  Limb out = limb::ShiftLeftBits(mag.data() + limbs, mag.size() - limbs, bits);
  if (out != 0) mag.push_back(out);
}

void MutableBigInt::RightShift(int n) {
  if (IsZero() || n <= 0) return;
  size_t limbs = size_t(n) / 64;
  if (limbs >= mag.size()) {
    mag.clear();
    return;
  }
  mag.erase(mag.begin(), mag.begin() + std::ptrdiff_t(limbs));
  limb::ShiftRightBits(mag.data(), mag.size(), n % 64);
  Normalize();
}

// Divides from the top limb down, each step's remainder feeding the next.
uint64_t MutableBigInt::DivideOneWord(uint64_t d, MutableBigInt& quotient) const {
  std::vector<Limb> q(mag.size());
  Limb rem = 0;
  for (size_t i = mag.size(); i-- > 0;) q[i] = limb::Div128(rem, mag[i], d, &rem);
  quotient.mag.swap(q);
  quotient.Normalize();
  return rem;
}

int MutableBigInt::Divide(const MutableBigInt& b, MutableBigInt& quotient, MutableBigInt& remainder) const {
  if (b.IsZero()) return kDivideByZero;
  int cmp = Compare(b);
  if (cmp < 0) {
    // The copy is taken before quotient is reset, so quotient or remainder may be this.
    MutableBigInt r(*this);
    quotient.Reset();
    remainder = r;
    return 0;
  }
  if (cmp == 0) {
    quotient = MutableBigInt(1);
    remainder.Reset();
    return 0;
  }
  std::vector<Limb> q(mag.size() - b.mag.size() + 1), r(b.mag.size());
  limb::DivRem(q.data(), r.data(), mag.data(), mag.size(), b.mag.data(), b.mag.size());
  quotient.mag.swap(q);
  quotient.Normalize();
  remainder.mag.swap(r);
  remainder.Normalize();
  return 0;
}

// Newton iteration for odd w: w·w ≡ 1 mod 8 gives 3 correct bits to start, and each pass doubles
// them, 3, 6, 12, 24, 48, past 32 after four passes.
uint32_t MutableBigInt::InverseMod32(uint32_t w) {
  uint32_t t = w;
  for (int i = 0; i < 4; ++i) t *= 2 - w * t;
  return t;
}

int MutableBigInt::MutableModInverse(const MutableBigInt& p, MutableBigInt& result) const {
  result.Reset();
  if (p.IsOdd()) return ModInverseOdd(p, result);
  if (IsEven()) return kNotInvertible;
  // Here p is even and this odd; e counts the factors of 2 in p and m keeps the odd part.
  int e = p.LowestSetBit();
  MutableBigInt m(p);
  m.RightShift(e);
  if (m.IsOne()) return ModInverseMP2(e, result);

  // Solve modulo the odd part and modulo 2^e, then join the two by CRT.
  MutableBigInt oddPart, evenPart, y1, y2, t1, t2, q;
  MutableBigInt reduced, unused;
  TORNELL_TRY(Divide(m, unused, reduced));
  if (reduced.IsZero()) return kNotInvertible;
  int rc = reduced.ModInverseOdd(m, oddPart);
  if (rc != 0) return rc;
  rc = ModInverseMP2(e, evenPart);
  if (rc != 0) return rc;
  // y1 = 2^−e mod m and y2 = m^−1 mod 2^e, so oddPart·2^e·y1 is oddPart mod m and 0 mod 2^e, and
  // evenPart·m·y2 the reverse. For this 3, p 10: oddPart 2, evenPart 1, y1 3, y2 1, sum 4·3 + 5·1
  // = 17, and 17 mod 10 = 7, with 3·7 = 21.
  ModInverseBP2(m, e, y1);
  rc = m.ModInverseMP2(e, y2);
  if (rc != 0) return rc;
  oddPart.LeftShift(e);
  oddPart.Multiply(y1, t1);
  evenPart.Multiply(m, t2);
  t2.Multiply(y2, q);
  t1.Add(q);
  return t1.Divide(p, unused, result);
}

int MutableBigInt::ModInverseOdd(const MutableBigInt& p, MutableBigInt& result) const {
  result.Reset();
  MutableBigInt f(*this), g(p);
  SignedMutableBigInt c(1), d;
  int k = 0;
  if (f.IsZero()) return kNotInvertible;
  if (f.IsEven()) {
    int tz = f.LowestSetBit();
    f.RightShift(tz);
    d.LeftShift(tz);
    k = tz;
  }
  // The loop keeps c·this ≡ f·2^k and d·this ≡ g·2^k (mod p): additions and subtractions move c
  // and d with f and g, and halving f tz times is matched by doubling d. At f = 1, c·2^−k is the
  // inverse, which Fixup computes.
  while (!f.IsOne()) {
    if (f.IsZero()) return kNotInvertible;
    if (f.Compare(g) < 0) {
      std::swap(f, g);
      std::swap(c, d);
    }
    // f and g are both odd here, so f − g (when they agree mod 4) or else f + g is a multiple of 4
    // and the shift drops at least two bits; the swap above keeps f ≥ g for Subtract. A zero f
    // means f equalled g, a common factor above 1.
    if (((f.mag[0] ^ g.mag[0]) & 3) == 0) {
      f.Subtract(g);
      c.SignedSubtract(d);
    } else {
      f.Add(g);
      c.SignedAdd(d);
    }
    if (f.IsZero()) return kNotInvertible;
    int tz = f.LowestSetBit();
    f.RightShift(tz);
    d.LeftShift(tz);
    k += tz;
  }
  while (c.sign < 0 && !c.IsZero()) c.SignedAdd(p);
  // The loop above adds p until c is non-negative, so the conversion keeps its value.
  MutableBigInt cm(c);
  Fixup(cm, p, k, result);
  return 0;
}

// Returns c·2^−k mod p for odd p, overwriting c.
void MutableBigInt::Fixup(MutableBigInt& c, const MutableBigInt& p, int k, MutableBigInt& result) {
  // Montgomery-style division by 2^k: add multiples of p that clear the low
  // bits, then drop them.
  const Limb r = Limb(0) - limb::InverseLimb(p.mag[0]);
  const size_t pn = p.mag.size();
  std::vector<Limb>& v = c.mag;
  int wholeLimbs = k / 64, bits = k % 64;
  // r is −p^−1 mod 2^64, so q = r·v[0] makes v + q·p end in a zero limb, which is dropped;
  // widening v to pn + 1 limbs first leaves AddWord a limb to carry into.
  for (int i = 0; i < wholeLimbs; ++i) {
    if (v.size() < pn + 1) v.resize(pn + 1, 0);
    Limb q = r * v[0];
    Limb carry = limb::MulAddWord(v.data(), p.mag.data(), pn, q);
    carry = limb::AddWord(v.data() + pn, v.size() - pn, carry);
    if (carry != 0) v.push_back(carry);
    v.erase(v.begin());
  }
  if (bits > 0) {
    if (v.size() < pn + 1) v.resize(pn + 1, 0);
    // Masking q clears only the low bits. For p 5, c 1, k 1: q = r & 1 = 1, v becomes 6, shifted
    // to 3, and 2·3 ≡ 1 mod 5.
    Limb q = (r * v[0]) & ((Limb(1) << bits) - 1);
    Limb carry = limb::MulAddWord(v.data(), p.mag.data(), pn, q);
    carry = limb::AddWord(v.data() + pn, v.size() - pn, carry);
    if (carry != 0) v.push_back(carry);
    limb::ShiftRightBits(v.data(), v.size(), bits);
  }
  c.Normalize();
  while (c.Compare(p) >= 0) c.Subtract(p);
  result = c;
}

// Inverse modulo 2^k; up to k = 64 the one-limb inverse masked to k bits suffices, and k = 0 masks
// it to 0.
int MutableBigInt::ModInverseMP2(int k, MutableBigInt& result) const {
  result.Reset();
  if (IsEven() || k < 0) return kNotInvertible;
  if (k > 64) return EuclidModInverse(k, result);
  Limb t = limb::InverseLimb(mag[0]);
  if (k < 64) t &= (Limb(1) << k) - 1;
  result = MutableBigInt(t);
  return 0;
}

// Extended Euclid over 2^k and this with unsigned cofactors: a ≡ t0·this and b ≡ −t1·this (mod
// 2^k) hold throughout, since each step subtracts q copies of one remainder from the other and
// adds q copies of the matching cofactor. A zero remainder means a common factor.
int MutableBigInt::EuclidModInverse(int k, MutableBigInt& result) const {
  result.Reset();
  if (IsOne()) {
    result = MutableBigInt(1);
    return 0;
  }
  MutableBigInt mod(1);
  mod.LeftShift(k);
  MutableBigInt a(*this), b, q, r, t0(1), t1, prod;
  int rc = mod.Divide(a, q, b);
  if (rc != 0) return rc;
  t1 = q;
  // One half-step: x = x mod y and acc += (x / y) * other.
  auto step = [&](MutableBigInt& x, const MutableBigInt& y, MutableBigInt& acc, const MutableBigInt& other) {
    int status = x.Divide(y, q, r);
    if (status != 0) return status;
    if (r.IsZero()) return kNotInvertible;
    x = r;
    q.Multiply(other, prod);
    acc.Add(prod);
    return 0;
  };
  while (!b.IsOne()) {
    if (b.IsZero()) return kNotInvertible;
    rc = step(a, b, t0, t1);
    if (rc != 0) return rc;
    if (a.IsOne()) {
      result = t0;
      return 0;
    }
    rc = step(b, a, t1, t0);
    if (rc != 0) return rc;
  }
  // b reached 1, so the inverse is −t1, taken as 2^k − t1.
  mod.Subtract(t1);
  result = mod;
  return 0;
}

// 2^−k mod m for odd m, as Fixup applied to 1.
void MutableBigInt::ModInverseBP2(const MutableBigInt& m, int k, MutableBigInt& result) {
  MutableBigInt one(1);
  Fixup(one, m, k, result);
}

}  // namespace tornell

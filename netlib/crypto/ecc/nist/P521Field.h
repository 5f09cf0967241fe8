#pragma once
// Arithmetic modulo p = 2^521 - 1 in nine unsaturated limbs: eight of 58 bits
// and a top one of 57. Limb products carry no chains: each column of the
// product is a 128-bit sum, and columns at or past 2^522 fold back doubled
// (2^522 = 2 mod p). Sums and differences leave their carries in the limbs
// and settle them in one parallel pass, so every result is "weak": limbs below
// 2^59 (the top one below 2^58), value congruent to the element but not
// necessarily below p.
//
// The plain form (bytes, range checks, the curve's constants) is nine
// saturated 64-bit limbs; ToMont/FromMont convert between the two forms, as
// the Montgomery conversions do for the other fields.
#include <tornell/crypto/ecc/nist/DivstepInverse.h>
#include <tornell/crypto/ecc/nist/NistField.h>

namespace tornell {
namespace nistfield {

template <const Modulus<9>& M, class Tag>
struct P521Field {
  static constexpr int kLimbs = 9;
  // A square takes 45 limb products, a product 54.
  static constexpr bool kCheapSquare = true;
  // An inverse by division steps costs about 200 products.
  static constexpr bool kCheapInverse = true;
  using Fe = Elem<9>;
  using Plain = Field<9, M, Tag>;
  static constexpr uint64_t kMask58 = (1ULL << 58) - 1;
  static constexpr uint64_t kMask57 = (1ULL << 57) - 1;

  // One parallel carry pass: limbs below 2^64 in, below 2^58 + 2^7 out.
  static inline void Settle(Fe& r) {
    uint64_t c[9];
#pragma GCC unroll 16
    for (int i = 0; i < 8; ++i) c[i] = r.v[i] >> 58;
    c[8] = r.v[8] >> 57;
#pragma GCC unroll 16
    for (int i = 0; i < 8; ++i) r.v[i] &= kMask58;
    r.v[8] &= kMask57;
    r.v[0] += c[8];  // 2^521 = 1 mod p
#pragma GCC unroll 16
    for (int i = 1; i < 9; ++i) r.v[i] += c[i - 1];
  }

  static inline void Add(Fe& r, const Fe& a, const Fe& b) {
#pragma GCC unroll 16
    for (int i = 0; i < 9; ++i) r.v[i] = a.v[i] + b.v[i];
    Settle(r);
  }

  // a + 4p - b: 4p's limbs exceed any weak limb, so nothing goes negative.
  static inline void Sub(Fe& r, const Fe& a, const Fe& b) {
#pragma GCC unroll 16
    for (int i = 0; i < 8; ++i) r.v[i] = a.v[i] + ((kMask58 << 2)) - b.v[i];
    r.v[8] = a.v[8] + (kMask57 << 2) - b.v[8];
    Settle(r);
  }

  static inline void Neg(Fe& r, const Fe& a) {
    Fe zero{};
    Sub(r, zero, a);
  }

  // Unsettled sum or difference of weak values: limbs below 2^61, which
  // Mul and Sqr take (their columns stay below 2^127) but Sub does not.
  static inline void AddLazy(Fe& r, const Fe& a, const Fe& b) {
#pragma GCC unroll 16
    for (int i = 0; i < 9; ++i) r.v[i] = a.v[i] + b.v[i];
  }
  static inline void SubLazy(Fe& r, const Fe& a, const Fe& b) {
#pragma GCC unroll 16
    for (int i = 0; i < 8; ++i) r.v[i] = a.v[i] + (kMask58 << 2) - b.v[i];
    r.v[8] = a.v[8] + (kMask57 << 2) - b.v[8];
  }

  // a - K·b in one carry pass: a + 32p - K·b, where 32p's limbs (2^63 - 32,
  // the top one 2^62 - 32) exceed K·b's for a weak b and K up to 8, or for a
  // lazy sum of two weak values and K = 1.
  template <int K>
  static inline void SubScaled(Fe& r, const Fe& a, const Fe& b) {
    static_assert(K >= 1 && K <= 8);
#pragma GCC unroll 16
    for (int i = 0; i < 8; ++i) r.v[i] = a.v[i] + (kMask58 << 5) - K * b.v[i];
    r.v[8] = a.v[8] + (kMask57 << 5) - K * b.v[8];
    Settle(r);
  }

  // K·a for a weak a, left unsettled: below 2^61 for K up to 3, for a
  // product or a square only.
  template <int K>
  static inline void ScaleLazy(Fe& r, const Fe& a) {
    static_assert(K >= 2 && K <= 3);
#pragma GCC unroll 16
    for (int i = 0; i < 9; ++i) r.v[i] = a.v[i] * K;
  }

  // K·a for a small K, one carry pass.
  template <int K>
  static inline void Scale(Fe& r, const Fe& a) {
    static_assert(K >= 2 && K <= 8);
#pragma GCC unroll 16
    for (int i = 0; i < 9; ++i) r.v[i] = a.v[i] * K;
    Settle(r);
  }

  // Columns below 2^127 to limbs; the carry out of the top wraps to the
  // bottom and is settled one limb further.
  static inline void CarryColumns(Fe& r, u128* t) {
#pragma GCC unroll 16
    for (int k = 0; k < 8; ++k) {
      t[k + 1] += t[k] >> 58;
      r.v[k] = (uint64_t)t[k] & kMask58;
    }
    r.v[8] = (uint64_t)t[8] & kMask57;
    const u128 low = r.v[0] + (t[8] >> 57);
    r.v[0] = (uint64_t)low & kMask58;
    r.v[1] += (uint64_t)(low >> 58);
  }

  // The five columns of a product of three-limb blocks.
  static inline void BlockProduct(u128* c, const uint64_t* x, const uint64_t* y) {
    c[0] = (u128)x[0] * y[0];
    c[1] = (u128)x[0] * y[1] + (u128)x[1] * y[0];
    c[2] = (u128)x[0] * y[2] + (u128)x[1] * y[1] + (u128)x[2] * y[0];
    c[3] = (u128)x[1] * y[2] + (u128)x[2] * y[1];
    c[4] = (u128)x[2] * y[2];
  }

  // Three-way Karatsuba on blocks of three limbs: six block products, 54 limb
  // products against 81. With A = A0 + A1·X + A2·X^2 (X = 2^174), the cross
  // terms come from (Ai + Aj)(Bi + Bj) - AiBi - AjBj; each is a sum of limb
  // products, so its columns are exact in 128 bits whatever the order of
  // the subtractions. Block sums of limbs below 2^61 stay below 2^62, their
  // columns below 2^126; columns at or past 2^522 fold back doubled.
  static inline void Mul(Fe& r, const Fe& a, const Fe& b) {
    uint64_t sa[3][3], sb[3][3];
#pragma GCC unroll 16
    for (int j = 0; j < 3; ++j) {
      sa[0][j] = a.v[j] + a.v[3 + j];
      sb[0][j] = b.v[j] + b.v[3 + j];
      sa[1][j] = a.v[j] + a.v[6 + j];
      sb[1][j] = b.v[j] + b.v[6 + j];
      sa[2][j] = a.v[3 + j] + a.v[6 + j];
      sb[2][j] = b.v[3 + j] + b.v[6 + j];
    }
    u128 p0[5], p1[5], p2[5], p01[5], p02[5], p12[5];
    BlockProduct(p0, a.v, b.v);
    BlockProduct(p1, a.v + 3, b.v + 3);
    BlockProduct(p2, a.v + 6, b.v + 6);
    BlockProduct(p01, sa[0], sb[0]);
    BlockProduct(p02, sa[1], sb[1]);
    BlockProduct(p12, sa[2], sb[2]);
    u128 c[17] = {};
#pragma GCC unroll 16
    for (int k = 0; k < 5; ++k) {
      c[k] += p0[k];
      c[3 + k] += p01[k] - p0[k] - p1[k];
      c[6 + k] += p02[k] + p1[k] - p0[k] - p2[k];
      c[9 + k] += p12[k] - p1[k] - p2[k];
      c[12 + k] += p2[k];
    }
    u128 t[9];
#pragma GCC unroll 16
    for (int k = 0; k < 8; ++k) t[k] = c[k] + 2 * c[k + 9];  // 2^522 = 2 mod p
    t[8] = c[8];
    CarryColumns(r, t);
  }

  // Each cross product once, doubled; the folded ones doubled again.
  static inline void Sqr(Fe& r, const Fe& a) {
    uint64_t a2[9];
#pragma GCC unroll 16
    for (int j = 0; j < 9; ++j) a2[j] = a.v[j] << 1;
    u128 t[9];
#pragma GCC unroll 16
    for (int k = 0; k < 9; ++k) {
      u128 acc = 0;
#pragma GCC unroll 16
      for (int i = 0; 2 * i < k; ++i) acc += (u128)a2[i] * a.v[k - i];
      if (k % 2 == 0) acc += (u128)a.v[k / 2] * a.v[k / 2];
#pragma GCC unroll 16
      for (int i = k + 1; 2 * i < k + 9; ++i) acc += (u128)a2[i] * a2[k + 9 - i];
      if ((k + 9) % 2 == 0) acc += (u128)a.v[(k + 9) / 2] * a2[(k + 9) / 2];
      t[k] = acc;
    }
    CarryColumns(r, t);
  }

  // The unique representative below p, limbs at their exact widths.
  static inline void Canonical(Fe& r, const Fe& a) {
    r = a;
    for (int pass = 0; pass < 2; ++pass) {
      for (int i = 0; i < 8; ++i) {
        r.v[i + 1] += r.v[i] >> 58;
        r.v[i] &= kMask58;
      }
      r.v[0] += r.v[8] >> 57;
      r.v[8] &= kMask57;
    }
    // Now below 2^521; p itself (all ones) stands for zero.
    uint64_t ones = r.v[8] ^ kMask57;
    for (int i = 0; i < 8; ++i) ones |= r.v[i] ^ kMask58;
    const uint64_t keep = ct::IsNonZero(ones);
    for (int i = 0; i < 9; ++i) r.v[i] &= keep;
  }

  static inline Fe One() {
    Fe r{};
    r.v[0] = 1;
    return r;
  }

  // Any nine saturated limbs, reduced and split into the unsaturated form.
  static inline void ToMont(Fe& r, const Fe& a) {
    uint64_t t[9];
    for (int i = 0; i < 9; ++i) t[i] = a.v[i];
    const uint64_t over = t[8] >> 9;
    t[8] &= 0x1ff;
    uint64_t c = over;
    for (int i = 0; i < 9; ++i) c = AddCarry(c, t[i], 0, t[i]);  // below 2p
    Fe s;
    Plain::FinalSubtract(s, t, 0);
    for (int i = 0; i < 9; ++i) {
      const int bit = 58 * i, w = bit / 64, sh = bit % 64;
      uint64_t v = s.v[w] >> sh;
      if (sh > 6 && w < 8) v |= s.v[w + 1] << (64 - sh);
      r.v[i] = v & (i == 8 ? kMask57 : kMask58);
    }
  }

  // Canonical value packed back into saturated limbs.
  static inline void FromMont(Fe& r, const Fe& a) {
    Fe c;
    Canonical(c, a);
    Fe out{};
    for (int i = 0; i < 9; ++i) {
      const int bit = 58 * i, w = bit / 64, sh = bit % 64;
      out.v[w] |= c.v[i] << sh;
      if (sh > 6 && w < 8) out.v[w + 1] |= c.v[i] >> (64 - sh);
    }
    r = out;
  }

  static inline uint64_t IsZero(const Fe& a) {
    Fe c;
    Canonical(c, a);
    uint64_t acc = 0;
    for (int i = 0; i < 9; ++i) acc |= c.v[i];
    return ct::IsZero(acc);
  }

  static inline uint64_t Equal(const Fe& a, const Fe& b) {
    Fe d;
    Sub(d, a, b);
    return IsZero(d);
  }

  static inline void Select(Fe& r, const Fe& a, uint64_t mask) { Plain::Select(r, a, mask); }

  static inline void FromBytes(Fe& r, const uint8_t* in, size_t len) { Plain::FromBytes(r, in, len); }
  static inline void ToBytes(uint8_t* out, size_t len, const Fe& a) { Plain::ToBytes(out, len, a); }
  static inline bool InRange(const Fe& a) { return Plain::InRange(a); }

  static void Pow(Fe& r, const Fe& base, const uint64_t* e) { PowSlidingWindow<P521Field>(r, base, e); }

  // The inverse by division steps on the packed value, in constant time:
  // about half the time of a^(p-2), 524 squarings. Zero for zero.
  static inline void Invert(Fe& r, const Fe& a) {
    Fe plain, inverse;
    FromMont(plain, a);
    DivstepInverse<9, M>::Invert(inverse.v, plain.v);
    ToMont(r, inverse);
  }
};

}  // namespace nistfield
}  // namespace tornell

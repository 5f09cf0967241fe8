#pragma once
// Constant-time inverse modulo an odd prime below 2^256 by the half-delta
// variant of the division steps: delta starts at 1/2, which brings the steps
// that always suffice for 256-bit values down to 590 (ten batches of 59),
// against 742 for the plain recurrence. Each step is a few masked word
// operations on the low words; each batch becomes a 2x2 matrix applied to
// the full values in signed 62-bit limbs. Well under the cost of the ~270
// modular squares and products of Fermat's a^(p-2).
//
// zeta stands for -(delta + 1/2), so delta > 0 reads as zeta < 0.
// Throughout f = d·a and g = e·a mod p, with f, g starting as (p, a); when g
// reaches zero f is ±1 and the inverse is ±d.
#include <cstdint>

#include <tornell/core/secure/ConstantTime.h>
#include <tornell/crypto/ecc/nist/SignedLimbs62.h>

namespace tornell {
namespace nistfield {

// M: a modulus of four limbs with p and n0 = -p^-1 mod 2^64.
template <const auto& M>
struct HalfDivstepInverse256 {
  static constexpr int kL = 5;
  static constexpr int kBatches = 10;
  static constexpr int kSteps = 59;
  static constexpr uint64_t kMask62 = (1ULL << 62) - 1;

  using Signed = Signed62<kL>;
  using Matrix = DivstepMatrix;

  static constexpr Signed FromLimbs(const uint64_t* a) {
    Signed s{};
    s.v[0] = (int64_t)(a[0] & kMask62);
    s.v[1] = (int64_t)(((a[0] >> 62) | (a[1] << 2)) & kMask62);
    s.v[2] = (int64_t)(((a[1] >> 60) | (a[2] << 4)) & kMask62);
    s.v[3] = (int64_t)(((a[2] >> 58) | (a[3] << 6)) & kMask62);
    s.v[4] = (int64_t)(a[3] >> 56);
    return s;
  }

  // A value in [0, 2^256) back to 64-bit limbs.
  static void ToLimbs(uint64_t* out, const Signed& s) {
    const uint64_t* w = reinterpret_cast<const uint64_t*>(s.v);
    out[0] = w[0] | (w[1] << 62);
    out[1] = (w[1] >> 2) | (w[2] << 60);
    out[2] = (w[2] >> 4) | (w[3] << 58);
    out[3] = (w[3] >> 6) | (w[4] << 56);
  }

  static constexpr Signed kP62 = FromLimbs(M.p);
  static constexpr uint64_t kInv62 = (0 - M.n0) & kMask62;  // p^-1 mod 2^62

  // 59 steps on the low words; the matrix maps (f, g) to 2^62·(f', g').
  static Matrix Steps(int64_t& zeta, uint64_t f, uint64_t g) {
    uint64_t u = 8, v = 0, q = 0, r = 8;
    uint64_t z = (uint64_t)zeta;
    for (int i = 0; i < kSteps; ++i) {
      // c1: delta > 0; c2: g odd. Odd g takes g - f when delta > 0, else
      // g + f; with both, f takes the old g (and the rows swap likewise).
      uint64_t c1 = ct::ValueBarrier((uint64_t)((int64_t)z >> 63));
      const uint64_t c2 = 0 - (g & 1);
      const uint64_t x = (f ^ c1) - c1, y = (u ^ c1) - c1, w = (v ^ c1) - c1;
      g += x & c2;
      q += y & c2;
      r += w & c2;
      c1 &= c2;
      z = (z ^ c1) - 1;
      f += g & c1;
      u += q & c1;
      v += r & c1;
      g >>= 1;
      u <<= 1;
      v <<= 1;
    }
    zeta = (int64_t)z;
    return Matrix{(int64_t)u, (int64_t)v, (int64_t)q, (int64_t)r};
  }

  static void ApplyFg(Signed& f, Signed& g, const Matrix& t) { ApplyFg62(f, g, t); }

  // (u·d + v·e) / 2^62 and (q·d + r·e) / 2^62 mod p for d, e in (-2p, p),
  // results in (-2p, p): p times the rows' entries is added where d or e is
  // negative, then the multiple of p that clears the low 62 bits.
  static void ApplyDe(Signed& d, Signed& e, const Matrix& t) {
    const int64_t sd = d.v[kL - 1] >> 63, se = e.v[kL - 1] >> 63;
    int64_t md = (t.u & sd) + (t.v & se);
    int64_t me = (t.q & sd) + (t.r & se);
    // The low words of u·d + v·e and q·d + r·e, all the multiples need.
    const uint64_t cd = (uint64_t)t.u * (uint64_t)d.v[0] + (uint64_t)t.v * (uint64_t)e.v[0];
    const uint64_t ce = (uint64_t)t.q * (uint64_t)d.v[0] + (uint64_t)t.r * (uint64_t)e.v[0];
    md -= (int64_t)((kInv62 * cd + (uint64_t)md) & kMask62);
    me -= (int64_t)((kInv62 * ce + (uint64_t)me) & kMask62);
    ApplyDe62(d, e, t, kP62, md, me);
  }

  static void Carry(Signed& a) { Carry62(a); }

  // a += p where mask is set, limbs settled.
  static void AddModulusIf(Signed& a, uint64_t mask) {
    for (int i = 0; i < kL; ++i) a.v[i] += (int64_t)((uint64_t)kP62.v[i] & mask);
    Carry(a);
  }

  static uint64_t NegativeMask(const Signed& a) { return NegativeMask62(a); }

  // d in (-2p, p) into [0, p), then negated mod p when `negate` is set.
  static void Normalize(Signed& d, uint64_t negate) {
    AddModulusIf(d, NegativeMask(d));  // (-p, p)
    AddModulusIf(d, NegativeMask(d));  // [0, p)
    for (int i = 0; i < kL; ++i) d.v[i] = (int64_t)(((uint64_t)d.v[i] ^ negate) - negate);
    Carry(d);
    AddModulusIf(d, NegativeMask(d));  // -d in (-p, 0] back to [0, p)
  }

  // out = a^-1 mod p for a below p; zero for zero.
  static void Invert(uint64_t* out, const uint64_t* a) {
    Signed f = kP62, g = FromLimbs(a), d{}, e{};
    e.v[0] = 1;
    int64_t zeta = -1;  // delta = 1/2
    for (int b = 0; b < kBatches; ++b) {
      const Matrix t = Steps(zeta, (uint64_t)f.v[0] | ((uint64_t)f.v[1] << 62),
                             (uint64_t)g.v[0] | ((uint64_t)g.v[1] << 62));
      ApplyDe(d, e, t);
      ApplyFg(f, g, t);
    }
    // f is ±1 now, or p with d zero when a was zero.
    Normalize(d, NegativeMask(f));
    ToLimbs(out, d);
  }
};

}  // namespace nistfield
}  // namespace tornell

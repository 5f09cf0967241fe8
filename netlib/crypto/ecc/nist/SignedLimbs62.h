#pragma once
// Values in signed limbs of 62 bits (the top limb carries the sign) and the
// 2x2 matrices through which the division-step inverses act on them.
#include <cstdint>

#include <tornell/core/secure/ConstantTime.h>

namespace tornell {
namespace nistfield {

template <int L>
struct Signed62 {
  int64_t v[L];
};

// A batch of steps: maps (f, g) to 2^62·(f', g') = (u·f + v·g, q·f + r·g).
struct DivstepMatrix {
  int64_t u, v, q, r;
};

// (u·f + v·g) / 2^62 and (q·f + r·g) / 2^62, both exact.
template <int L>
inline void ApplyFg62(Signed62<L>& f, Signed62<L>& g, const DivstepMatrix& t) {
  using i128 = __int128;
  constexpr uint64_t kMask62 = (1ULL << 62) - 1;
  i128 cf = (i128)t.u * f.v[0] + (i128)t.v * g.v[0];
  i128 cg = (i128)t.q * f.v[0] + (i128)t.r * g.v[0];
  cf >>= 62;
  cg >>= 62;
  for (int i = 1; i < L; ++i) {
    cf += (i128)t.u * f.v[i] + (i128)t.v * g.v[i];
    cg += (i128)t.q * f.v[i] + (i128)t.r * g.v[i];
    f.v[i - 1] = (int64_t)((uint64_t)cf & kMask62);
    g.v[i - 1] = (int64_t)((uint64_t)cg & kMask62);
    cf >>= 62;
    cg >>= 62;
  }
  f.v[L - 1] = (int64_t)cf;
  g.v[L - 1] = (int64_t)cg;
}

// (u·d + v·e + md·n) / 2^62 and (q·d + r·e + me·n) / 2^62, where the
// caller's md and me make both sums multiples of 2^62.
template <int L>
inline void ApplyDe62(Signed62<L>& d, Signed62<L>& e, const DivstepMatrix& t, const Signed62<L>& n, int64_t md,
                      int64_t me) {
  using i128 = __int128;
  constexpr uint64_t kMask62 = (1ULL << 62) - 1;
  i128 cd = (i128)t.u * d.v[0] + (i128)t.v * e.v[0] + (i128)md * n.v[0];
  i128 ce = (i128)t.q * d.v[0] + (i128)t.r * e.v[0] + (i128)me * n.v[0];
  cd >>= 62;
  ce >>= 62;
  for (int i = 1; i < L; ++i) {
    cd += (i128)t.u * d.v[i] + (i128)t.v * e.v[i] + (i128)md * n.v[i];
    ce += (i128)t.q * d.v[i] + (i128)t.r * e.v[i] + (i128)me * n.v[i];
    d.v[i - 1] = (int64_t)((uint64_t)cd & kMask62);
    e.v[i - 1] = (int64_t)((uint64_t)ce & kMask62);
    cd >>= 62;
    ce >>= 62;
  }
  d.v[L - 1] = (int64_t)cd;
  e.v[L - 1] = (int64_t)ce;
}

// Settles limbs into [0, 2^62) below a signed top limb.
template <int L>
inline void Carry62(Signed62<L>& a) {
  for (int i = 0; i < L - 1; ++i) {
    a.v[i + 1] += a.v[i] >> 62;
    a.v[i] = (int64_t)((uint64_t)a.v[i] & ((1ULL << 62) - 1));
  }
}

// All ones where the value is negative.
template <int L>
inline uint64_t NegativeMask62(const Signed62<L>& a) {
  return ct::ValueBarrier((uint64_t)(a.v[L - 1] >> 63));
}

}  // namespace nistfield
}  // namespace tornell

#pragma once
// k·P in constant time with a table whose entries share one Z ("co-Z"), for
// the curves whose parameters ask for it (kCoZPointTable). Against a table of
// full Jacobian points each of the ~50 additions saves Z2^2 and Z2^3 (taken
// once for the whole table), and the lookup scans two coordinates instead of
// three; the table costs a few dozen products more to build.
//
// The table follows Meloni's co-Z addition: from P and Q over one Z it gives
// P + Q and P again, both over Z·(X1 - X2), so every multiple j·P comes out
// over a Z of its own, and the earlier ones are brought to the last Z at the
// end. No step branches, so the point may be secret too.
#include <cstdint>

#include <tornell/core/secure/ConstantTime.h>

namespace tornell {
namespace nistcurve {

template <class I, class C>
struct CoZPointMul {
  using F = typename I::F;
  using Fe = typename I::Fe;
  using Point = typename I::Point;
  using Affine = typename I::Affine;
  static constexpr int kW = I::kPointW;
  static constexpr int kWindows = I::kPointWindows;
  static constexpr int kEntries = I::kPointEntries;

  struct Table {
    Affine entry[kEntries];  // (j + 1)·P as X, Y over z
    Fe z, z2, z3;
  };

  // (x1, y1) + (x2, y2), all over one Z, for points that are neither equal
  // nor opposite: the sum into r and the first point, rescaled, into p1,
  // both now over Z·lambda; lambda^2 and lambda^3 come out on the way.
  static void AddUpdate(Affine& r, Affine& p1, const Affine& p2, Fe& lambda, Fe& lambda2, Fe& lambda3) {
    Fe w1, w2, d, dy, a1, x3, y3;
    F::Sub(lambda, p1.x, p2.x);
    F::Sqr(lambda2, lambda);
    F::Mul(w1, p1.x, lambda2);
    F::Mul(w2, p2.x, lambda2);
    F::Sub(dy, p1.y, p2.y);
    F::Sqr(d, dy);
    F::Sub(lambda3, w1, w2);
    F::Mul(a1, p1.y, lambda3);
    F::Sub(x3, d, w1);
    F::Sub(x3, x3, w2);
    F::Sub(w2, w1, x3);
    F::Mul(y3, dy, w2);
    F::Sub(y3, y3, a1);
    r = Affine{x3, y3};
    p1 = Affine{w1, a1};
  }

  // 2P for an affine P, over Z = 2y, and P itself over that Z, which the
  // doubling passes on the way: (x·4y^2, 8y^4).
  static void DoubleAffine(Affine& twice, Affine& p1, Fe& z, const Affine& p) {
    Fe y2, gamma, t, u, alpha, s4, x3, y3;
    F::Add(y2, p.y, p.y);
    z = y2;
    F::Sqr(gamma, y2);  // 4y^2
    const Fe one = F::One();
    F::SubLazy(t, p.x, one);
    F::AddLazy(u, p.x, one);
    F::Mul(alpha, t, u);
    F::template Scale<3>(alpha, alpha);
    F::Mul(s4, p.x, gamma);  // 4xy^2
    F::Sqr(x3, alpha);
    F::Add(t, s4, s4);
    F::Sub(x3, x3, t);
    F::SubLazy(t, s4, x3);
    F::Mul(y3, alpha, t);
    F::Sqr(gamma, gamma);
    F::Half(gamma, gamma);  // 8y^4
    F::Sub(y3, y3, gamma);
    twice = Affine{x3, y3};
    p1 = Affine{s4, gamma};
  }

  // j·P for j = 1 .. kEntries over one Z. P has the group's prime order, so
  // no partial sum meets P or -P.
  static void Build(Table& t, const Affine& p) {
    Affine cur;  // P over the Z of the latest entry
    Fe z;
    DoubleAffine(t.entry[1], cur, z, p);
    // Per step j: the Z of entry j over that of entry j - 1, its square and cube.
    Fe lambda, lambda2[kEntries], lambda3[kEntries];
    for (int j = 2; j < kEntries; ++j) {
      AddUpdate(t.entry[j], cur, t.entry[j - 1], lambda, lambda2[j], lambda3[j]);
      F::Mul(z, z, lambda);
    }
    t.entry[0] = cur;
    // Entry j to the last Z: X times the squares, Y times the cubes of the
    // later steps' ratios.
    Fe mu2 = lambda2[kEntries - 1], mu3 = lambda3[kEntries - 1];
    for (int j = kEntries - 2; j >= 1; --j) {
      if (j < kEntries - 2) {
        F::Mul(mu2, mu2, lambda2[j + 1]);
        F::Mul(mu3, mu3, lambda3[j + 1]);
      }
      F::Mul(t.entry[j].x, t.entry[j].x, mu2);
      F::Mul(t.entry[j].y, t.entry[j].y, mu3);
    }
    t.z = z;
    F::Sqr(t.z2, z);
    F::Mul(t.z3, t.z2, z);
  }

  // Signed digit i of k as a table point: all zero, z included (infinity),
  // for the digit 0.
  static Point Entry(const Table& t, const uint8_t* k, int i) {
    uint64_t negative;
    const unsigned d = I::template BoothDigit<kW>(k, i, negative);
    Affine e;
    I::template ScanAffine<kEntries>(e, t.entry, d);
    I::NegateIf(e.y, negative);
    Point r{e.x, e.y, t.z};
    F::Select(r.z, Fe{}, ct::IsZero<uint64_t>(d));
    return r;
  }

  // q + e for an entry e of the table, either of them possibly infinity but
  // never equal or opposite: as the full Jacobian sum, with e's Z^2 and Z^3
  // taken from the table.
  static void AddEntry(Point& q, const Point& e, const Table& t) {
    Fe z1z1, u1, u2, s1, s2, h, rr;
    F::Sqr(z1z1, q.z);
    F::Mul(u2, e.x, z1z1);
    F::Mul(s2, e.y, q.z);
    F::Mul(s2, s2, z1z1);
    F::Mul(u1, q.x, t.z2);
    F::Mul(s1, q.y, t.z3);
    F::SubLazy(h, u2, u1);
    F::SubLazy(rr, s2, s1);
    Point sum;
    I::JAddFinish(sum, q, e, false, u1, s1, h, rr);
    const uint64_t qInf = F::IsZero(q.z), eInf = F::IsZero(e.z);
    I::SelectPoint(sum, q, eInf);
    I::SelectPoint(sum, e, qInf);
    q = sum;
  }

  // The doubling of (X, Y, Z) taken from and given as (X, 2Y, Z): the
  // doubling starts from 2Y anyway, and 2·Y3 = alpha·2(4XY^2 - X3) - 16Y^4
  // needs one sum where Y3 itself needs a sum and a halving.
  static void DoubleTwoY(Point& r, const Point& p) {
    Fe delta, gamma, alpha, s4, t, u, x3, y3, z3;
    F::Sqr(delta, p.z);
    F::Mul(z3, p.y, p.z);  // 2YZ
    F::Sqr(gamma, p.y);    // 4Y^2
    F::SubLazy(t, p.x, delta);
    F::AddLazy(u, p.x, delta);
    F::Mul(alpha, t, u);
    F::Add(u, alpha, alpha);  // 3·alpha by two inlined sums
    F::Add(alpha, u, alpha);
    F::Mul(s4, p.x, gamma);  // 4XY^2
    F::Sqr(x3, alpha);
    F::Add(t, s4, s4);
    F::Sub(x3, x3, t);
    F::Sub(t, s4, x3);
    F::Add(t, t, t);
    F::Mul(y3, alpha, t);
    F::Sqr(gamma, gamma);  // 16Y^4
    F::Sub(y3, y3, gamma);
    r = Point{x3, y3, z3};
  }

  // kW doublings in a row, 2Y carried between them.
  static void Doublings(Point& q) {
    Point p{q.x, {}, q.z};
    F::Add(p.y, q.y, q.y);
    for (int s = 0; s < kW; ++s) DoubleTwoY(p, p);
    q.x = p.x;
    F::Half(q.y, p.y);
    q.z = p.z;
  }

  // Whether the last addition can meet the doubling case. Before it the sum
  // is (k - d)·P for the last digit d, so the case needs k ≡ 2d mod n with
  // k below n and 2^W dividing k - d: k = n + 2d for a negative d with
  // n ≡ -d mod 2^W. Never on P-256 (n mod 32 is 17) or P-384 (19); P-521
  // (9) would keep the complete addition.
  static constexpr bool kLastMayDouble = (C::kN[0] & ((1u << kW) - 1)) <= (1u << (kW - 1));

  // k·P for k already reduced mod n: the same digits and doublings as the
  // generic loop.
  static void Mul(Point& q, const uint8_t* k, const Affine& p) {
    Table t;
    Build(t, p);
    q = Entry(t, k, kWindows - 1);
    for (int i = kWindows - 2; i >= 0; --i) {
      Doublings(q);
      const Point e = Entry(t, k, i);
      if (i > 0 || !kLastMayDouble) {
        AddEntry(q, e, t);
      } else {
        I::JAddComplete(q, q, e, F::IsZero(q.z), F::IsZero(e.z), false);
      }
    }
  }
};

}  // namespace nistcurve
}  // namespace tornell

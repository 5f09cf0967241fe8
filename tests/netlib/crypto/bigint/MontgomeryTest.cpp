// The division-free reduction and the two ladders against plain long
// division, on moduli whose top limb is tiny as well as full, both kernels;
// the fixed-base comb against the ladder.
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "ProcessorPath.h"

#include <tornell/crypto/bigint/LimbMath.h>
#include <tornell/crypto/bigint/Montgomery.h>

namespace {

using namespace tornell;

using limb::Limb;

std::vector<Limb> Rem(const std::vector<Limb>& c, const std::vector<Limb>& m) {
  size_t cn = limb::Trim(c.data(), c.size());
  std::vector<Limb> r(m.size(), 0);
  if (cn < m.size()) {
    std::copy(c.begin(), c.begin() + std::ptrdiff_t(cn), r.begin());
    if (limb::Compare(r.data(), m.data(), m.size()) < 0) return r;
    cn = m.size();
  }
  std::vector<Limb> q(cn - m.size() + 1);
  limb::DivRem(q.data(), r.data(), c.data(), cn, m.data(), m.size());
  return r;
}

std::vector<Limb> MulMod(const std::vector<Limb>& a, const std::vector<Limb>& b, const std::vector<Limb>& m) {
  std::vector<Limb> p(a.size() + b.size());
  limb::Mul(p.data(), a.data(), a.size(), b.data(), b.size());
  return Rem(p, m);
}

void CheckModuli() {
  std::mt19937_64 g(7);
  for (size_t k : {1, 2, 3, 5, 8, 16, 31, 32, 64}) {
    // top 0 stands for a modulus of all-ones limbs, whose products carry
    // out of every limb.
    for (Limb top : {Limb(1), Limb(3), Limb(0x8000000000000001ULL), ~Limb(0), Limb(0)}) {
      std::vector<Limb> m(k);
      for (auto& x : m) x = top == 0 ? ~Limb(0) : g();
      m[0] |= 1;
      m[k - 1] = top == 0 ? ~Limb(0) : top;
      if (k == 1 && top == 1) m[0] = 3;
      Montgomery ctx;
      MontgomeryInit(ctx, m.data(), k);
      for (int round = 0; round < 4; ++round) {
        std::vector<Limb> c(2 * k, ~Limb(0));
        if (round > 0)
          for (auto& x : c) x = g();
        std::vector<Limb> r(k);
        MontgomeryReduceInput(ctx, r.data(), c.data(), c.size(), ctx.scratch.data());
        ASSERT_EQ(r, Rem(c, m)) << "k " << k << " top " << top << " round " << round;

        std::vector<Limb> base = Rem(c, m), e(2);
        e[0] = round == 2 ? 0 : g();  // round 2: e = 0 with 1 as the answer
        e[1] = round >= 2 ? 0 : g();
        std::vector<Limb> want(k, 0);
        want[0] = 1;
        want = Rem(want, m);
        for (int bit = 127; bit >= 0; --bit) {
          want = MulMod(want, want, m);
          if ((e[size_t(bit) / 64] >> (bit % 64)) & 1) want = MulMod(want, base, m);
        }
        std::vector<Limb> secret(k), open(k);
        MontgomeryPowSecret(ctx, secret.data(), base.data(), e.data(), e.size());
        MontgomeryPowPublic(ctx, open.data(), base.data(), e.data(), e.size());
        ASSERT_EQ(secret, want) << "k " << k << " top " << top;
        ASSERT_EQ(open, want) << "k " << k << " top " << top;
      }
    }
  }
}

TEST(Montgomery, PortableKernel) {
  USE_PROCESSOR_PATH_OR_SKIP(testsupport::kPortablePath);
  CheckModuli();
}

TEST(Montgomery, CarrylessKernel) {
  USE_PROCESSOR_PATH_OR_SKIP(cpu::path::kMulxAdx);
  CheckModuli();
}

TEST(Montgomery, CarrylessKernelWideTableScan) {
  USE_PROCESSOR_PATH_OR_SKIP(cpu::path::kMulxAdx | cpu::path::kTableScanAvx2);
  CheckModuli();
}

// A comb table of base g built from public powers: g^(2^(i a)) by the
// public ladder, into Montgomery form through R^2, entry s from the entry
// without its top bit.
std::vector<Limb> CombEntries(Montgomery& ctx, const std::vector<Limb>& g, int rows, size_t bits) {
  const size_t k = ctx.k, a = (bits + size_t(rows) - 1) / size_t(rows);
  std::vector<Limb> entries((size_t(1) << rows) * k), power(k), one(k, 0);
  one[0] = 1;
  MontgomeryMul(ctx, entries.data(), one.data(), ctx.rr.data(), ctx.scratch.data());
  for (int i = 0; i < rows; ++i) {
    std::vector<Limb> e(size_t(i) * a / 64 + 1, 0);
    e.back() = Limb(1) << (size_t(i) * a % 64);
    MontgomeryPowPublic(ctx, power.data(), g.data(), e.data(), e.size());
    MontgomeryMul(ctx, power.data(), power.data(), ctx.rr.data(), ctx.scratch.data());
    for (size_t s = size_t(1) << i; s < size_t(2) << i; ++s) {
      MontgomeryMul(ctx, &entries[s * k], &entries[(s - (size_t(1) << i)) * k], power.data(), ctx.scratch.data());
    }
  }
  return entries;
}

// The comb against the windowed ladder for every table shape up to the
// largest scan, exponents 0, 1, all ones, the top bit alone and random ones.
void CheckComb() {
  std::mt19937_64 gen(11);
  for (size_t k : {1, 3, 8, 32, 48}) {
    std::vector<Limb> m(k), g(k);
    for (auto& x : m) x = gen();
    m[0] |= 1;
    m[k - 1] |= Limb(1) << 63;
    for (auto& x : g) x = gen();
    g[k - 1] >>= 1;  // below m
    Montgomery ctx;
    MontgomeryInit(ctx, m.data(), k);
    for (int rows : {1, 2, 6, 7, 8}) {
      for (size_t bits : {size_t(1), size_t(64), size_t(275)}) {
        const std::vector<Limb> entries = CombEntries(ctx, g, rows, bits);
        const MontgomeryCombTable table{entries.data(), rows, bits};
        const size_t en = (bits + 63) / 64;
        std::vector<std::vector<Limb>> exps(5, std::vector<Limb>(en + 1, 0));  // one limb to spare, unread
        exps[1][0] = 1;
        for (size_t i = 0; i < bits; ++i) exps[2][i / 64] |= Limb(1) << (i % 64);
        exps[3][(bits - 1) / 64] = Limb(1) << ((bits - 1) % 64);
        for (size_t i = 0; i < en; ++i) exps[4][i] = gen() & exps[2][i];
        for (size_t c = 0; c < exps.size(); ++c) {
          std::vector<Limb> comb(k, ~Limb(0)), want(k);
          MontgomeryPowFixedBase(ctx, comb.data(), table, exps[c].data(), exps[c].size());
          MontgomeryPowSecret(ctx, want.data(), g.data(), exps[c].data(), en);
          ASSERT_EQ(comb, want) << "k " << k << " rows " << rows << " bits " << bits << " exponent " << c;
        }
      }
    }
  }
}

TEST(MontgomeryComb, PortableKernel) {
  USE_PROCESSOR_PATH_OR_SKIP(testsupport::kPortablePath);
  CheckComb();
}

TEST(MontgomeryComb, CarrylessKernel) {
  USE_PROCESSOR_PATH_OR_SKIP(cpu::path::kMulxAdx);
  CheckComb();
}

TEST(MontgomeryComb, CarrylessKernelWideTableScan) {
  USE_PROCESSOR_PATH_OR_SKIP(cpu::path::kMulxAdx | cpu::path::kTableScanAvx2);
  CheckComb();
}

}  // namespace

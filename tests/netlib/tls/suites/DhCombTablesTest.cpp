// The generated comb tables of ffdhe2048 and ffdhe3072: the committed file
// against its generator, its constants and entries against BigInteger, and
// the comb's powers against Python's pow and the windowed ladder on every
// processor path; a bounded power takes the whole of an exponent past its bound.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "ProcessorPath.h"
#include "TestSupport.h"
#include "TestText.h"
#include <tornell/crypto/bigint/BigInteger.h>
#include <tornell/crypto/bigint/Montgomery.h>
#include <tornell/tls/suites/DhCombTables.h>
#include <tornell/tls/suites/DhPrimes.h>

using namespace tornell;
using limb::Limb;

namespace {

struct Group {
  int id;
  int primeIndex;      // in dhprimes::NamedPrime
  size_t exponentBits;  // as DhParameters draws them
};
constexpr Group kGroups[] = {{256, 0, 225}, {257, 1, 275}};

BigInteger Prime(const Group& g) {
  const char* text = dhprimes::NamedPrime(g.primeIndex);
  return BigInteger(text, int(std::strlen(text)), 16, 1);
}

BigInteger FromLimbs(const Limb* limbs, size_t k) { return BigInteger::FromLimbs(std::vector<Limb>(limbs, limbs + k), 1); }

std::vector<Limb> Padded(const BigInteger& v, size_t k) {
  std::vector<Limb> out(k, 0);
  const auto& mag = v.Magnitude();
  std::copy(mag.begin(), mag.end(), out.begin());
  return out;
}

TEST(DhCombTables, MatchTheirGenerator) {
  REQUIRE_OR_SKIP(testsupport::HaveTool("/usr/bin/python3"), "python3 missing");
  const auto root = testsupport::SourceDir();
  const std::string committed = testsupport::ReadFileText(root / "netlib/tls/suites/DhCombTables.cpp");
  bool ran = false;
  const std::string generated =
      testsupport::RunCommand("/usr/bin/python3 " + (root / "scripts/gen_ffdhe_tables.py").string() + " -", ran);
  ASSERT_TRUE(ran);
  EXPECT_GT(generated.size(), 100000u);
  EXPECT_TRUE(generated == committed);
}

// The prime is DhPrimes' own, n0 and R^2, R^3 what MontgomeryInit finds,
// and entry s is 2^(sum of 2^(i a) over the set bits i of s) R mod p by
// BigInteger's public power, for the entries of one bit, all bits and some
// between.
TEST(DhCombTables, ConstantsAndEntries) {
  for (const Group& g : kGroups) {
    SCOPED_TRACE(g.id);
    const dhprimes::CombGroup* group = dhprimes::NamedCombGroup(g.id);
    ASSERT_NE(group, nullptr);
    EXPECT_EQ(group->group, g.id);
    const BigInteger p = Prime(g);
    ASSERT_EQ(group->k, p.Magnitude().size());
    EXPECT_TRUE(FromLimbs(group->prime, group->k).Equals(p));
    Montgomery ctx;
    MontgomeryInit(ctx, group->prime, group->k);
    EXPECT_EQ(group->n0, ctx.n0);
    EXPECT_EQ(std::vector<Limb>(group->rr, group->rr + group->k), ctx.rr);
    EXPECT_EQ(std::vector<Limb>(group->rrr, group->rrr + group->k), ctx.rrr);

    const MontgomeryCombTable& comb = group->comb;
    EXPECT_EQ(comb.bits, g.exponentBits);
    ASSERT_GE(comb.rows, 1);
    ASSERT_LE(comb.rows, kMontgomeryCombMaxRows);
    const size_t a = MontgomeryCombColumns(comb), n = size_t(1) << comb.rows;
    const BigInteger r = BigInteger::ONE.ShiftLeft(int(64 * group->k));
    std::vector<size_t> picks = {0, n - 1, n / 2 + 3, n / 3};
    for (int i = 0; i < comb.rows; ++i) picks.push_back(size_t(1) << i);
    for (size_t s : picks) {
      SCOPED_TRACE(s);
      BigInteger e, power, want;
      for (int i = 0; i < comb.rows; ++i) {
        if ((s >> i) & 1) e = e.Add(BigInteger::ONE.ShiftLeft(int(size_t(i) * a)));
      }
      ASSERT_EQ(BigInteger(2).ModPowPublic(e, p, power), 0);
      ASSERT_EQ(power.Multiply(r).Mod(p, want), 0);
      EXPECT_TRUE(FromLimbs(comb.entries + s * group->k, group->k).Equals(want));
    }
  }
  EXPECT_EQ(dhprimes::NamedCombGroup(258), nullptr);
  EXPECT_EQ(dhprimes::NamedCombGroup(23), nullptr);
}

// pow(2, x, p) in Python for each hex exponent, as hex.
std::vector<std::string> PythonPowers(const BigInteger& p, const std::vector<std::string>& exponents) {
  std::vector<std::string> args = {p.ToText(16)};
  args.insert(args.end(), exponents.begin(), exponents.end());
  bool ok = false;
  const std::string out = testsupport::RunPython(
      "import sys\n"
      "p = int(sys.argv[1], 16)\n"
      "for x in sys.argv[2:]: print(format(pow(2, int(x, 16), p), 'x'))\n",
      ok, args);
  return ok ? testsupport::Lines(out) : std::vector<std::string>{};
}

void CheckPowers() {
  std::mt19937_64 gen(2048);
  for (const Group& g : kGroups) {
    SCOPED_TRACE(g.id);
    const dhprimes::CombGroup* group = dhprimes::NamedCombGroup(g.id);
    ASSERT_NE(group, nullptr);
    const BigInteger p = Prime(g);
    const size_t t = group->comb.bits, en = (t + 63) / 64;
    // 0, 1, all t bits, the top bit alone, then random exponents of t bits.
    std::vector<std::vector<Limb>> exps(8, std::vector<Limb>(en, 0));
    exps[1][0] = 1;
    for (size_t i = 0; i < t; ++i) exps[2][i / 64] |= Limb(1) << (i % 64);
    exps[3][(t - 1) / 64] = Limb(1) << ((t - 1) % 64);
    for (size_t c = 4; c < exps.size(); ++c) {
      for (size_t i = 0; i < en; ++i) exps[c][i] = gen() & exps[2][i];
    }
    std::vector<std::string> hex;
    for (const auto& e : exps) hex.push_back(FromLimbs(e.data(), en).ToText(16));
    const std::vector<std::string> python = PythonPowers(p, hex);
    ASSERT_EQ(python.size(), exps.size());
    Montgomery ctx;
    MontgomeryInitKnown(ctx, group->prime, group->k, group->n0, group->rr, group->rrr);
    for (size_t c = 0; c < exps.size(); ++c) {
      SCOPED_TRACE("exponent " + hex[c]);
      std::vector<Limb> got(group->k, ~Limb(0));
      MontgomeryPowFixedBase(ctx, got.data(), group->comb, exps[c].data(), en);
      BigInteger ladder;
      ASSERT_EQ(BigInteger(2).ModPow(FromLimbs(exps[c].data(), en), p, ladder), 0);
      EXPECT_EQ(got, Padded(ladder, group->k));
      EXPECT_EQ(FromLimbs(got.data(), group->k).ToText(16), python[c]);
    }
  }
}

TEST(DhFixedBase, PortableKernel) {
  REQUIRE_OR_SKIP(testsupport::HaveTool("/usr/bin/python3"), "python3 missing");
  USE_PROCESSOR_PATH_OR_SKIP(testsupport::kPortablePath);
  CheckPowers();
}

TEST(DhFixedBase, CarrylessKernel) {
  REQUIRE_OR_SKIP(testsupport::HaveTool("/usr/bin/python3"), "python3 missing");
  USE_PROCESSOR_PATH_OR_SKIP(cpu::path::kMulxAdx);
  CheckPowers();
}

TEST(DhFixedBase, CarrylessKernelWideTableScan) {
  REQUIRE_OR_SKIP(testsupport::HaveTool("/usr/bin/python3"), "python3 missing");
  USE_PROCESSOR_PATH_OR_SKIP(cpu::path::kMulxAdx | cpu::path::kTableScanAvx2);
  CheckPowers();
}

// A bound on the secret exponent is the caller's word, not a cut: an
// exponent longer than the bound (ffdhe2048's 225 bits) is taken whole on
// every processor path, the same power as Python's pow and BigInteger's
// unbounded one; also the exponent just past the bound and one within it.
TEST(DhBoundedPower, AnExponentPastItsBoundIsTakenWhole) {
  REQUIRE_OR_SKIP(testsupport::HaveTool("/usr/bin/python3"), "python3 missing");
  const Group& g = kGroups[0];
  const BigInteger p = Prime(g);
  const BigInteger exps[] = {BigInteger::ONE.ShiftLeft(230).Add(BigInteger(5)),
                             BigInteger::ONE.ShiftLeft(225).Add(BigInteger(3)),
                             BigInteger::ONE.ShiftLeft(224).Add(BigInteger(7))};
  std::vector<std::string> hex;
  for (const BigInteger& e : exps) hex.push_back(e.ToText(16));
  const std::vector<std::string> python = PythonPowers(p, hex);
  ASSERT_EQ(python.size(), hex.size());
  const uint32_t paths[] = {testsupport::kPortablePath, cpu::path::kMulxAdx,
                            cpu::path::kMulxAdx | cpu::path::kTableScanAvx2, cpu::path::kMontgomeryIfma};
  for (const uint32_t path : paths) {
    if ((path & ~cpu::Detected()) != 0) continue;
    const cpu::ScopedRestrict only(path);
    for (size_t c = 0; c < hex.size(); ++c) {
      SCOPED_TRACE("path " + std::to_string(path) + ", exponent " + hex[c]);
      BigInteger bounded, unbounded;
      ASSERT_EQ(BigInteger(2).ModPowBounded(exps[c], int(g.exponentBits), p, bounded), 0);
      ASSERT_EQ(BigInteger(2).ModPow(exps[c], p, unbounded), 0);
      EXPECT_EQ(bounded.ToText(16), python[c]);
      EXPECT_TRUE(bounded.Equals(unbounded));
    }
  }
}

}  // namespace

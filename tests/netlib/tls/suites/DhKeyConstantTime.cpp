// The fixed-base comb of the ffdhe2048 and ffdhe3072 key pairs with a secret
// exponent, on each table scan and kernel.
#include <vector>

#include "SecretProbe.h"
#include <tornell/core/cpu/CpuFeatures.h>
#include <tornell/crypto/bigint/BigInteger.h>
#include <tornell/crypto/bigint/Montgomery.h>
#include <tornell/tls/suites/DhCombTables.h>

using namespace tornell;
using limb::Limb;

namespace {

int Run(int groupId, uint32_t without) {
  cpu::ScopedRestrict path(cpu::Active() & ~without);
  const dhprimes::CombGroup* group = dhprimes::NamedCombGroup(groupId);
  if (group == nullptr) return 1;
  const size_t en = (group->comb.bits + 63) / 64;
  std::vector<Limb> exp(en), got(group->k);
  for (size_t i = 0; i < en; ++i) exp[i] = 0x9E3779B97F4A7C15ULL * (i + 1);
  exp[en - 1] &= (Limb(1) << (group->comb.bits % 64)) - 1;
  BigInteger want;
  const BigInteger p = BigInteger::FromLimbs(std::vector<Limb>(group->prime, group->prime + group->k), 1);
  if (BigInteger(2).ModPowPublic(BigInteger::FromLimbs(exp, 1), p, want) != 0) return 1;
  Montgomery ctx;
  MontgomeryInitKnown(ctx, group->prime, group->k, group->n0, group->rr, group->rrr);
  probe::MarkSecret(exp.data(), exp.size() * sizeof(Limb));
  MontgomeryPowFixedBase(ctx, got.data(), group->comb, exp.data(), en);
  probe::Reveal(got.data(), got.size() * sizeof(Limb));
  return BigInteger::FromLimbs(got, 1).Equals(want) ? 0 : 1;
}

int Ffdhe2048() { return Run(256, 0); }
int Ffdhe3072() { return Run(257, 0); }
// The plain cases read the table on 256-bit registers where the processor
// has them; these read it by plain limbs, the second on the portable kernels.
int Ffdhe2048LimbScan() { return Run(256, cpu::path::kTableScanAvx2); }
int Ffdhe3072Portable() { return Run(257, cpu::path::kTableScanAvx2 | cpu::path::kMulxAdx); }

const probe::Case kCases[] = {{"ffdhe2048 comb", Ffdhe2048},
                              {"ffdhe3072 comb", Ffdhe3072},
                              {"ffdhe2048 comb, limb table scan", Ffdhe2048LimbScan},
                              {"ffdhe3072 comb, portable kernels", Ffdhe3072Portable}};

}  // namespace

PROBE_MAIN(kCases)

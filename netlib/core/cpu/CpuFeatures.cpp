/*
 * Reads the processor's features once into a bit word and lets tests narrow that word. Detected
 * keeps the raw word from its first call on. Active masks it with a process-wide allowed word that
 * Restrict and ScopedRestrict change, so a narrowing takes effect at the next Has check. Names
 * turns any word back into space-separated feature names.
 */
#include <tornell/core/cpu/CpuFeatures.h>

namespace tornell::cpu {

namespace {

struct Name {
  uint32_t bit;
  const char* text;
};

// The order of this table is the order Names prints in; a bit with no entry here is never printed.
constexpr Name kNames[] = {
    {kSsse3, "ssse3"},   {kSse41, "sse4.1"},       {kPclmul, "pclmul"},         {kAesNi, "aes"},
    {kAvx, "avx"},       {kAvx2, "avx2"},          {kBmi1, "bmi"},              {kBmi2, "bmi2"},
    {kAdx, "adx"},       {kSha, "sha"},            {kAvx512F, "avx512f"},       {kAvx512Vl, "avx512vl"},
    {kAvx512Bw, "avx512bw"}, {kAvx512Ifma, "avx512ifma"}, {kVaes, "vaes"}, {kVpclmul, "vpclmulqdq"},
};

// On any target other than x86-64 no bit is ever set, so every fast path takes its portable
// fallback.
uint32_t Detect() {
  uint32_t word = 0;
#if defined(__x86_64__)
  // libgcc's table also checks that the operating system saves the AVX and
  // AVX-512 registers, so a set bit is usable as it is.
  __builtin_cpu_init();
  auto add = [&word](bool present, uint32_t bit) {
    if (present) word |= bit;
  };
  add(__builtin_cpu_supports("ssse3"), kSsse3);
  add(__builtin_cpu_supports("sse4.1"), kSse41);
  add(__builtin_cpu_supports("pclmul"), kPclmul);
  add(__builtin_cpu_supports("aes"), kAesNi);
  add(__builtin_cpu_supports("avx"), kAvx);
  add(__builtin_cpu_supports("avx2"), kAvx2);
  add(__builtin_cpu_supports("bmi"), kBmi1);
  add(__builtin_cpu_supports("bmi2"), kBmi2);
  add(__builtin_cpu_supports("adx"), kAdx);
  add(__builtin_cpu_supports("sha"), kSha);
  add(__builtin_cpu_supports("avx512f"), kAvx512F);
  add(__builtin_cpu_supports("avx512vl"), kAvx512Vl);
  add(__builtin_cpu_supports("avx512bw"), kAvx512Bw);
  add(__builtin_cpu_supports("avx512ifma"), kAvx512Ifma);
  add(__builtin_cpu_supports("vaes"), kVaes);
  add(__builtin_cpu_supports("vpclmulqdq"), kVpclmul);
#endif
  return word;
}

// Every bit is allowed until Restrict or ScopedRestrict narrows the word.
uint32_t g_allowed = ~0u;

}  // namespace

uint32_t Detected() {
  // As a function-local static, Detect runs only on the first call and later calls return the
  // stored word.
  static const uint32_t word = Detect();
  return word;
}

uint32_t Active() { return Detected() & g_allowed; }

void Restrict(uint32_t allowed) { g_allowed = allowed; }

// Example: kAesNi | kAvx2 gives "aes avx2", with single spaces and no trailing one; 0 gives an
// empty string.
std::string Names(uint32_t features) {
  std::string out;
  for (const Name& name : kNames) {
    if ((features & name.bit) == 0) continue;
    if (!out.empty()) out += ' ';
    out += name.text;
  }
  return out;
}

// Saves the allowed word in force before narrowing it, so the destructor puts that word back;
// nested scopes therefore unwind in reverse order.
ScopedRestrict::ScopedRestrict(uint32_t allowed) : previous_(g_allowed) { g_allowed = allowed; }

ScopedRestrict::~ScopedRestrict() { g_allowed = previous_; }

}  // namespace tornell::cpu

#include <tornell/crypto/bigint/MontgomeryIfma.h>

#include <algorithm>
#include <initializer_list>
#include <vector>

#include <tornell/core/cpu/CpuFeatures.h>
#include <tornell/core/secure/ConstantTime.h>
#include <tornell/core/secure/SecureWipe.h>

#if defined(__x86_64__)
// GCC 12's AVX-512 headers pass an undefined vector as the ignored operand of
// some intrinsics, which -Wuninitialized reports at every use.
#pragma GCC diagnostic ignored "-Wuninitialized"
#if !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <immintrin.h>
#endif

namespace tornell {

using limb::Limb;

namespace {

constexpr Limb kMask52 = (Limb(1) << 52) - 1;

// The exact bit length of a public exponent.
size_t PublicBits(const Limb* e, size_t en) {
  const size_t n = limb::Trim(e, en);
  return n == 0 ? 0 : (n - 1) * 64 + size_t(limb::BitLen(e[n - 1]));
}

bool UseIfmaPath() { return cpu::Has(cpu::path::kMontgomeryIfma); }

// k limbs of 64 bits to nd digits of 52 bits.
void ToDigits(Limb* d, size_t nd, const Limb* a, size_t k) {
  for (size_t i = 0; i < nd; ++i) {
    const size_t bit = 52 * i, li = bit / 64, bi = bit % 64;
    Limb v = li < k ? a[li] >> bi : 0;
    if (bi > 12 && li + 1 < k) v |= a[li + 1] << (64 - bi);
    d[i] = v & kMask52;
  }
}

// nd normalised digits back to k limbs (the value must fit).
void FromDigits(Limb* a, size_t k, const Limb* d, size_t nd) {
  for (size_t i = 0; i < k; ++i) a[i] = 0;
  for (size_t i = 0; i < nd; ++i) {
    const size_t bit = 52 * i, li = bit / 64, bi = bit % 64;
    if (li < k) a[li] |= d[i] << bi;
    if (bi > 12 && li + 1 < k) a[li + 1] |= d[i] >> (64 - bi);
  }
}

#if defined(__x86_64__)

// One modulus: its digits, -m^-1 mod 2^52, and R^2 mod m for R = 2^(52 d),
// d the count of digits a value needs with two bits to spare (R > 4m);
// digit arrays are padded with zeros to whole vectors.
struct Side {
  std::vector<Limb> mod, rr;
  Limb k0 = 0;
  int digits = 0;
};

#define TORNELL_IFMA_TARGET __attribute__((target("avx512f,avx512vl,avx512ifma"), always_inline)) static inline

// The vector operations of a product on 512-bit registers (eight digits)...
struct Zmm {
  using V = __m512i;
  static constexpr int kLanes = 8;
  TORNELL_IFMA_TARGET V Load(const Limb* p) { return _mm512_loadu_si512(p); }
  TORNELL_IFMA_TARGET V Zero() { return _mm512_setzero_si512(); }
  TORNELL_IFMA_TARGET V Set1(Limb x) { return _mm512_set1_epi64(static_cast<long long>(x)); }
  TORNELL_IFMA_TARGET V MaddLo(V acc, V x, V y) { return _mm512_madd52lo_epu64(acc, x, y); }
  TORNELL_IFMA_TARGET V MaddHi(V acc, V x, V y) { return _mm512_madd52hi_epu64(acc, x, y); }
  TORNELL_IFMA_TARGET V Add(V x, V y) { return _mm512_add_epi64(x, y); }
  // cur one digit down, the lowest digit of next entering at the top.
  TORNELL_IFMA_TARGET V Down(V next, V cur) { return _mm512_alignr_epi64(next, cur, 1); }
  TORNELL_IFMA_TARGET Limb Lane0(V v) { return Limb(_mm_cvtsi128_si64(_mm512_castsi512_si128(v))); }
  TORNELL_IFMA_TARGET void Store(Limb* p, V v) { _mm512_storeu_si512(p, v); }
};

// ...and on 256-bit ones (four digits), which fit a 20-digit value exactly.
struct Ymm {
  using V = __m256i;
  static constexpr int kLanes = 4;
  TORNELL_IFMA_TARGET V Load(const Limb* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }
  TORNELL_IFMA_TARGET V Zero() { return _mm256_setzero_si256(); }
  TORNELL_IFMA_TARGET V Set1(Limb x) { return _mm256_set1_epi64x(static_cast<long long>(x)); }
  TORNELL_IFMA_TARGET V MaddLo(V acc, V x, V y) { return _mm256_madd52lo_epu64(acc, x, y); }
  TORNELL_IFMA_TARGET V MaddHi(V acc, V x, V y) { return _mm256_madd52hi_epu64(acc, x, y); }
  TORNELL_IFMA_TARGET V Add(V x, V y) { return _mm256_add_epi64(x, y); }
  TORNELL_IFMA_TARGET V Down(V next, V cur) { return _mm256_alignr_epi64(next, cur, 1); }
  TORNELL_IFMA_TARGET Limb Lane0(V v) { return Limb(_mm_cvtsi128_si64(_mm256_castsi256_si128(v))); }
  TORNELL_IFMA_TARGET void Store(Limb* p, V v) { _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v); }
};

// A scalar copy of the accumulator's lowest lane, the one the multiplier y
// of each step comes from. Its sum with the whole products a0 b_i and
// m0 y is exact in 128 bits, so the part above 52 bits (carry and high
// halves together) passes to the next lane 0 in one shift; the rest of
// that lane is read from the vector once it has moved down.
struct LowLane {
  Limb a0 = 0, m0 = 0, k0 = 0;
  Limb lane0 = 0;  // lane 0 at the start of the step, whole
  Limb up = 0;     // what the step passes up to the next lane 0

  void Start(const Limb* a, const Side& s) {
    a0 = a[0], m0 = s.mod[0], k0 = s.k0;
    lane0 = 0;
  }

  // The multiplier y for digit bi.
  Limb Step(Limb bi) {
    unsigned __int128 t = static_cast<unsigned __int128>(a0) * bi + lane0;
    const Limb y = (Limb(t) * k0) & kMask52;
    t += static_cast<unsigned __int128>(m0) * y;
    up = Limb(t >> 52);
    return y;
  }

  // moved: the vector's lane 0 after the shift, before the high halves.
  void Next(Limb moved) { lane0 = up + moved; }
};

// Almost-Montgomery products of S independent sides at once: r = a b / R
// mod m, below 2m for a, b below 2m (R exceeds 4m). Digits of a, b
// normalised; r normalised; r may alias a or b. The work depends only on V
// and S; interleaving the sides lets each hide the others' latency.
// Lane 0 of the vector accumulator is only read once it has moved down:
// the scalar copy holds lane 0 itself, so what the vector adds there is
// dropped.
template <class W, int V, int S>
__attribute__((target("avx512f,avx512vl,avx512ifma"))) void Amm(Limb* const* r, const Limb* const* a,
                                                                 const Limb* const* b, const Side* const* side) {
  using Vec = typename W::V;
  constexpr int lanes = W::kLanes * V;
  const int nd = side[0]->digits;  // the same for every side
  Vec x[S][V], m[S][V], acc[S][V];
  LowLane low[S];
  for (int k = 0; k < S; ++k) {
    for (int v = 0; v < V; ++v) {
      x[k][v] = W::Load(a[k] + W::kLanes * v);
      m[k][v] = W::Load(side[k]->mod.data() + W::kLanes * v);
      acc[k][v] = W::Zero();
    }
    low[k].Start(a[k], *side[k]);
  }
  const Vec zero = W::Zero();
  for (int i = 0; i < nd; ++i) {
    Vec bv[S], yv[S];
    for (int k = 0; k < S; ++k) {
      const Limb y = low[k].Step(b[k][i]);
      bv[k] = W::Set1(b[k][i]);
      yv[k] = W::Set1(y);
    }
    for (int v = 0; v < V; ++v)
      for (int k = 0; k < S; ++k) {
        acc[k][v] = W::MaddLo(acc[k][v], x[k][v], bv[k]);
        acc[k][v] = W::MaddLo(acc[k][v], m[k][v], yv[k]);
      }
    // Digit 0 is now a multiple of 2^52 whose top the scalar lane passes
    // on: drop it, one digit down.
    for (int k = 0; k < S; ++k) {
      for (int v = 0; v < V; ++v) acc[k][v] = W::Down(v + 1 < V ? acc[k][v + 1] : zero, acc[k][v]);
      low[k].Next(W::Lane0(acc[k][0]));
    }
    for (int v = 0; v < V; ++v)
      for (int k = 0; k < S; ++k) {
        acc[k][v] = W::MaddHi(acc[k][v], x[k][v], bv[k]);
        acc[k][v] = W::MaddHi(acc[k][v], m[k][v], yv[k]);
      }
  }
  alignas(64) Limb t[S][lanes];
  Limb c[S];
  for (int k = 0; k < S; ++k) {
    for (int v = 0; v < V; ++v) W::Store(t[k] + W::kLanes * v, acc[k][v]);
    t[k][0] = low[k].lane0;
    c[k] = 0;
  }
  // The sides' carry chains side by side, so their latencies overlap.
  for (int j = 0; j < lanes; ++j)
    for (int k = 0; k < S; ++k) {
      const Limb u = t[k][j] + c[k];
      r[k][j] = u & kMask52;
      c[k] = u >> 52;
    }
}

template <class W, int V>
void AmmPair(Limb* r1, const Limb* a1, const Limb* b1, const Side& s1, Limb* r2, const Limb* a2, const Limb* b2,
             const Side& s2) {
  Limb* const r[2] = {r1, r2};
  const Limb* const a[2] = {a1, a2};
  const Limb* const b[2] = {b1, b2};
  const Side* const side[2] = {&s1, &s2};
  Amm<W, V, 2>(r, a, b, side);
}

template <class W, int V>
void AmmOne(Limb* r, const Limb* a, const Limb* b, const Side& s) {
  const Side* side = &s;
  Amm<W, V, 1>(&r, &a, &b, &side);
}

// Copies entry idx of a table of n entries of L digits (L a multiple of
// four), reading every entry.
template <size_t L>
__attribute__((target("avx512f"))) void ScanDigits(Limb* out, const Limb* table, size_t n, Limb idx) {
  constexpr size_t wide = L / 8;
  __m512i acc[wide > 0 ? wide : 1];
  __m256i tail = _mm256_setzero_si256();
  for (size_t v = 0; v < wide; ++v) acc[v] = _mm512_setzero_si512();
  for (size_t e = 0; e < n; ++e) {
    const Limb mask = ct::Equal(Limb(e), idx);
    const __m512i m = _mm512_set1_epi64(static_cast<long long>(mask));
    const Limb* entry = table + e * L;
    for (size_t v = 0; v < wide; ++v) acc[v] = _mm512_or_si512(acc[v], _mm512_and_si512(m, _mm512_loadu_si512(entry + 8 * v)));
    if constexpr (L % 8 != 0)
      tail = _mm256_or_si256(tail, _mm256_and_si256(_mm512_castsi512_si256(m),
                                                    _mm256_loadu_si256(reinterpret_cast<const __m256i*>(entry + L - 4))));
  }
  for (size_t v = 0; v < wide; ++v) _mm512_storeu_si512(out + 8 * v, acc[v]);
  if constexpr (L % 8 != 0) _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + L - 4), tail);
}

// Digits of a value below 4m for a k-limb modulus m.
size_t DigitsFor(size_t k) { return (64 * k + 2 + 51) / 52; }

// R^2 mod m for R = 2^(52 d) from the 64-bit context's R64^3:
// MontgomeryMul(R64^3, 2^t) = 2^(128k + t) with t = 104 d - 128k, which
// needs 2^t below m. False when the sizes do not allow that.
bool SetUpSide(Montgomery& ctx, size_t lanes, Side& s) {
  const size_t k = ctx.k, nd = DigitsFor(k);
  const long t = long(104 * nd) - long(128 * k);
  if (nd > lanes) return false;
  if (t < 0 || size_t(t) >= 64 * (k - 1)) return false;
  std::vector<Limb> two(k, 0), rr(k);
  two[size_t(t) / 64] = Limb(1) << (size_t(t) % 64);
  MontgomeryMul(ctx, rr.data(), ctx.rrr.data(), two.data(), ctx.scratch.data());
  s.mod.assign(lanes, 0);
  s.rr.assign(lanes, 0);
  ToDigits(s.mod.data(), lanes, ctx.mod.data(), k);
  ToDigits(s.rr.data(), lanes, rr.data(), k);
  s.k0 = ctx.n0 & kMask52;
  s.digits = int(nd);
  return true;
}

// Leaves the almost-reduced value (below m + 1 after the final product by
// one) fully reduced, by a masked subtraction.
void FinalReduce(const Montgomery& ctx, Limb* r) {
  const size_t k = ctx.k;
  std::vector<Limb> d(k);
  Limb borrow = limb::SubN(d.data(), r, ctx.mod.data(), k);
  const Limb keep = ct::MaskFromBit(Limb(borrow ^ 1));
  for (size_t i = 0; i < k; ++i) r[i] = ct::Select(keep, d[i], r[i]);
}

template <class W, int V>
bool PowPair(Montgomery& c1, Limb* r1, const Limb* b1, const Limb* e1, size_t en1, Montgomery& c2, Limb* r2,
             const Limb* b2, const Limb* e2, size_t en2) {
  constexpr size_t lanes = W::kLanes * V;
  Side s1, s2;
  if (!SetUpSide(c1, lanes, s1) || !SetUpSide(c2, lanes, s2)) return false;
  const size_t bits = std::max(MontgomeryExponentBits(e1, en1), MontgomeryExponentBits(e2, en2));
  const int w = MontgomeryWindowBits(bits);
  const size_t entries = size_t(1) << w;
  std::vector<Limb> t1(entries * lanes), t2(entries * lanes);
  alignas(64) Limb one[lanes] = {1}, base1[lanes], base2[lanes], acc1[lanes], acc2[lanes], pick1[lanes], pick2[lanes];
  ToDigits(base1, lanes, b1, c1.k);
  ToDigits(base2, lanes, b2, c2.k);
  // Entry 0: R mod m (one in Montgomery form); entry 1: b R; then b^i R.
  AmmPair<W, V>(t1.data(), s1.rr.data(), one, s1, t2.data(), s2.rr.data(), one, s2);
  AmmPair<W, V>(t1.data() + lanes, base1, s1.rr.data(), s1, t2.data() + lanes, base2, s2.rr.data(), s2);
  for (size_t i = 2; i < entries; ++i)
    AmmPair<W, V>(t1.data() + i * lanes, t1.data() + (i - 1) * lanes, t1.data() + lanes, s1, t2.data() + i * lanes,
               t2.data() + (i - 1) * lanes, t2.data() + lanes, s2);
  size_t windows = (bits + size_t(w) - 1) / size_t(w);
  if (windows == 0) windows = 1;
  size_t pos = (windows - 1) * size_t(w);
  ScanDigits<lanes>(acc1, t1.data(), entries, MontgomeryWindow(e1, en1, pos, w));
  ScanDigits<lanes>(acc2, t2.data(), entries, MontgomeryWindow(e2, en2, pos, w));
  while (pos > 0) {
    pos -= size_t(w);
    for (int s = 0; s < w; ++s) AmmPair<W, V>(acc1, acc1, acc1, s1, acc2, acc2, acc2, s2);
    ScanDigits<lanes>(pick1, t1.data(), entries, MontgomeryWindow(e1, en1, pos, w));
    ScanDigits<lanes>(pick2, t2.data(), entries, MontgomeryWindow(e2, en2, pos, w));
    AmmPair<W, V>(acc1, acc1, pick1, s1, acc2, acc2, pick2, s2);
  }
  AmmPair<W, V>(acc1, acc1, one, s1, acc2, acc2, one, s2);
  FromDigits(r1, c1.k, acc1, lanes);
  FromDigits(r2, c2.k, acc2, lanes);
  FinalReduce(c1, r1);
  FinalReduce(c2, r2);
  SecureWipe(t1.data(), t1.size() * sizeof(Limb));
  SecureWipe(t2.data(), t2.size() * sizeof(Limb));
  for (Limb* v : {base1, base2, acc1, acc2, pick1, pick2}) SecureWipe(v, lanes * sizeof(Limb));
  return true;
}

template <class W, int V>
bool PowSecretOne(Montgomery& c, Limb* r, const Limb* b, const Limb* e, size_t en, size_t ebits) {
  constexpr size_t lanes = W::kLanes * V;
  Side s;
  if (!SetUpSide(c, lanes, s)) return false;
  const int w = MontgomeryWindowBits(ebits);
  const size_t entries = size_t(1) << w;
  std::vector<Limb> table(entries * lanes);
  alignas(64) Limb one[lanes] = {1}, base[lanes], acc[lanes], pick[lanes];
  ToDigits(base, lanes, b, c.k);
  AmmOne<W, V>(table.data(), s.rr.data(), one, s);
  AmmOne<W, V>(table.data() + lanes, base, s.rr.data(), s);
  for (size_t i = 2; i < entries; ++i)
    AmmOne<W, V>(table.data() + i * lanes, table.data() + (i - 1) * lanes, table.data() + lanes, s);
  size_t windows = (ebits + size_t(w) - 1) / size_t(w);
  if (windows == 0) windows = 1;
  size_t pos = (windows - 1) * size_t(w);
  ScanDigits<lanes>(acc, table.data(), entries, MontgomeryWindow(e, en, pos, w));
  while (pos > 0) {
    pos -= size_t(w);
    for (int sq = 0; sq < w; ++sq) AmmOne<W, V>(acc, acc, acc, s);
    ScanDigits<lanes>(pick, table.data(), entries, MontgomeryWindow(e, en, pos, w));
    AmmOne<W, V>(acc, acc, pick, s);
  }
  AmmOne<W, V>(acc, acc, one, s);
  FromDigits(r, c.k, acc, lanes);
  FinalReduce(c, r);
  SecureWipe(table.data(), table.size() * sizeof(Limb));
  SecureWipe(acc, sizeof acc);
  SecureWipe(pick, sizeof pick);
  SecureWipe(base, sizeof base);
  return true;
}

template <class W, int V>
bool PowOne(Montgomery& c, Limb* r, const Limb* b, const Limb* e, size_t en) {
  constexpr size_t lanes = W::kLanes * V;
  Side s;
  if (!SetUpSide(c, lanes, s)) return false;
  alignas(64) Limb one[lanes] = {1}, base[lanes], acc[lanes];
  ToDigits(base, lanes, b, c.k);
  AmmOne<W, V>(base, base, s.rr.data(), s);
  std::copy(base, base + lanes, acc);
  const size_t bits = PublicBits(e, en);
  for (size_t i = bits - 1; i-- > 0;) {
    AmmOne<W, V>(acc, acc, acc, s);
    if ((e[i / 64] >> (i % 64)) & 1) AmmOne<W, V>(acc, acc, base, s);
  }
  AmmOne<W, V>(acc, acc, one, s);
  FromDigits(r, c.k, acc, lanes);
  FinalReduce(c, r);
  return true;
}

size_t VectorsFor(size_t k) { return (DigitsFor(k) + 7) / 8; }

#endif

}  // namespace

bool MontgomeryPowSecretPair(Montgomery& c1, Limb* r1, const Limb* b1, const Limb* e1, size_t en1, Montgomery& c2,
                             Limb* r2, const Limb* b2, const Limb* e2, size_t en2) {
#if defined(__x86_64__)
  if (!UseIfmaPath() || c1.k != c2.k) return false;
  switch (VectorsFor(c1.k)) {
    case 3:
      // Up to 20 digits (RSA-2048's primes) fill five 256-bit registers.
      if (DigitsFor(c1.k) <= 20) return PowPair<Ymm, 5>(c1, r1, b1, e1, en1, c2, r2, b2, e2, en2);
      return PowPair<Zmm, 3>(c1, r1, b1, e1, en1, c2, r2, b2, e2, en2);
    case 4:
      return PowPair<Zmm, 4>(c1, r1, b1, e1, en1, c2, r2, b2, e2, en2);
    case 5:
      return PowPair<Zmm, 5>(c1, r1, b1, e1, en1, c2, r2, b2, e2, en2);
    default:
      return false;
  }
#else
  (void)c1, (void)r1, (void)b1, (void)e1, (void)en1, (void)c2, (void)r2, (void)b2, (void)e2, (void)en2;
  return false;
#endif
}

bool MontgomeryPowSecretIfma(Montgomery& c, Limb* r, const Limb* b, const Limb* e, size_t en, size_t bits) {
#if defined(__x86_64__)
  if (!UseIfmaPath()) return false;
  const size_t ebits = bits != 0 && bits < 64 * en ? bits : MontgomeryExponentBits(e, en);
  switch (VectorsFor(c.k)) {
    case 3:
      if (DigitsFor(c.k) <= 20) return PowSecretOne<Ymm, 5>(c, r, b, e, en, ebits);
      return PowSecretOne<Zmm, 3>(c, r, b, e, en, ebits);
    case 4:
      return PowSecretOne<Zmm, 4>(c, r, b, e, en, ebits);
    case 5:
      return PowSecretOne<Zmm, 5>(c, r, b, e, en, ebits);
    case 8:
      return PowSecretOne<Zmm, 8>(c, r, b, e, en, ebits);
    case 10:
      return PowSecretOne<Zmm, 10>(c, r, b, e, en, ebits);
    default:
      return false;
  }
#else
  (void)c, (void)r, (void)b, (void)e, (void)en, (void)bits;
  return false;
#endif
}

bool MontgomeryPowPublicIfma(Montgomery& c, Limb* r, const Limb* b, const Limb* e, size_t en) {
#if defined(__x86_64__)
  if (!UseIfmaPath() || PublicBits(e, en) == 0) return false;
  switch (VectorsFor(c.k)) {
    case 3:
      return PowOne<Zmm, 3>(c, r, b, e, en);
    case 4:
      return PowOne<Zmm, 4>(c, r, b, e, en);
    case 5:
      return PowOne<Zmm, 5>(c, r, b, e, en);
    case 8:
      return PowOne<Zmm, 8>(c, r, b, e, en);
    case 10:
      return PowOne<Zmm, 10>(c, r, b, e, en);
    default:
      return false;
  }
#else
  (void)c, (void)r, (void)b, (void)e, (void)en;
  return false;
#endif
}

}  // namespace tornell

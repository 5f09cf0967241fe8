/*
 * Sign-and-magnitude arithmetic on fixed arrays of 32-bit words, low word first, plus the
 * word-array helpers that the field code reuses. Since wordCount may overstate the length, the
 * private helpers measure the significant words through Used and rebuild counts through SetCount
 * and Normalize, which keep at least one word. Signed Add and Subtract both pass through
 * SignedAdd, which reduces them to adding or subtracting magnitudes. Mod, ModPow and ModInverse
 * build on the ecwords routines: Remainder does long division and MontMulWords does Montgomery
 * products. Operations whose result would not fit kMaxWords return kEcOverflow, and a zero modulus
 * gives kEcZeroModulus.
 */
#include <tornell/crypto/ecc/curve/EcBigInt.h>

#include <cstring>

#include <tornell/crypto/random/RandomSource.h>

namespace tornell {

namespace {

constexpr int kMax = EcBigInt::kMaxWords;

// Significant word count: wordCount is clamped to the capacity, then the top zero words are
// dropped, so a zero value gives 0 (Normalize instead keeps one word). Example: wordCount 3 with
// words {5, 0, 0} gives 1.
int Used(const EcBigInt& v) {
  int n = v.wordCount;
  if (n > kMax) n = kMax;
  while (n > 0 && v.words[n - 1] == 0) --n;
  return n;
}

bool CountsOk(const EcBigInt& v) { return v.wordCount <= kMax; }

// Compares magnitudes only and ignores sign: first by significant word count, then word by word
// from the top.
int MagCompare(const EcBigInt& a, const EcBigInt& b) {
  const int na = Used(a);
  const int nb = Used(b);
  if (na != nb) return na > nb ? 1 : -1;
  return ecwords::Compare(a.words, b.words, na);
}

// Sets the count and trims the top zero words; n below 1 becomes the single word 0.
void SetCount(EcBigInt& v, int n) {
  v.wordCount = n < 1 ? 1 : n;
  if (n < 1) v.words[0] = 0;
  EcBigInt::Normalize(v);
}

// out = |a| + |b|; out may be a or b.
int MagAdd(const EcBigInt& a, const EcBigInt& b, EcBigInt& out) {
  const int na = Used(a);
  const int nb = Used(b);
  // The longer operand drives the loop, and the shorter one reads as 0 past its own length.
  const EcBigInt& lo = na >= nb ? b : a;
  const EcBigInt& hi = na >= nb ? a : b;
  const int n = na >= nb ? na : nb;
  const int m = na >= nb ? nb : na;
  // The carry never exceeds 2^33 - 1: two full words plus a carry of 1.
  uint64_t carry = 0;
  for (int i = 0; i < n; ++i) {
    carry += static_cast<uint64_t>(hi.words[i]) + (i < m ? lo.words[i] : 0u);
    out.words[i] = static_cast<uint32_t>(carry);
    carry >>= 32;
  }
  int count = n;
  // A final carry needs one more word, and at full capacity the sum cannot be stored.
  if (carry != 0) {
    if (n >= kMax) return kEcOverflow;
    out.words[n] = 1;
    count = n + 1;
  }
  SetCount(out, count);
  return 0;
}

// out = |a| - |b| for |a| >= |b|; out may be a or b.
void MagSub(const EcBigInt& a, const EcBigInt& b, EcBigInt& out) {
  const int na = Used(a);
  const int nb = Used(b);
  // The borrow is 0 or 1. Example: {0, 1} - {1} gives word 0 = 0xFFFFFFFF with borrow 1, then 1 -
  // 0 - 1 = 0, and SetCount trims the result to one word.
  int64_t borrow = 0;
  for (int i = 0; i < na; ++i) {
    int64_t t = static_cast<int64_t>(a.words[i]) - (i < nb ? b.words[i] : 0u) - borrow;
    borrow = t < 0 ? 1 : 0;
    out.words[i] = static_cast<uint32_t>(t);
  }
  SetCount(out, na);
}

// Like signs add the magnitudes. Unlike signs subtract the smaller magnitude from the larger and
// keep the sign of the larger. Example: 3 + (-5) finds 3 < 5, so out = 5 - 3 = 2 with b's sign,
// giving -2.
int SignedAdd(const EcBigInt& a, uint32_t signA, const EcBigInt& b, uint32_t signB, EcBigInt& out) {
  if (!CountsOk(a) || !CountsOk(b)) return kEcOverflow;
  if (signA == signB) {
    const int status = MagAdd(a, b, out);
    if (status != 0) return status;
    out.sign = signA;
  } else if (MagCompare(a, b) >= 0) {
    MagSub(a, b, out);
    out.sign = signA;
  } else {
    MagSub(b, a, out);
    out.sign = signB;
  }
  // A zero result is forced non-negative, so 5 + (-5) never yields a negative zero.
  if (EcBigInt::IsZero(out)) out.sign = 1;
  return 0;
}

}  // namespace

// The default constructor already yields the value 1, so One needs no initializer.
constinit const EcBigInt EcBigInt::One;

void EcBigInt::SetZero(EcBigInt& v) {
  v.wordCount = 1;
  std::memset(v.words, 0, sizeof v.words);
}

// Copies the clamped number of words and zeroes the rest of dst's array, so none of dst's old high
// words survive beyond the copied length.
void EcBigInt::Copy(EcBigInt& dst, const EcBigInt& src) {
  if (&dst == &src) return;
  int n = src.wordCount < 0 ? 0 : (src.wordCount > kMax ? kMax : src.wordCount);
  dst.wordCount = src.wordCount;
  std::memcpy(dst.words, src.words, sizeof(uint32_t) * n);
  std::memset(dst.words + n, 0, sizeof(uint32_t) * (kMax - n));
  dst.sign = src.sign;
}

// Trims the top zero words but keeps at least one word, so zero is stored as {0} with count 1.
void EcBigInt::Normalize(EcBigInt& v) {
  if (v.wordCount > kMax) v.wordCount = kMax;
  while (v.wordCount > 1 && v.words[v.wordCount - 1] == 0) --v.wordCount;
  if (v.wordCount < 1) {
    v.wordCount = 1;
    v.words[0] = 0;
  }
}

// Zero is judged by significant words alone, so an all-zero value counts as zero whatever its sign
// field holds.
int EcBigInt::IsZero(const EcBigInt& v) { return Used(v) == 0 ? 1 : 0; }

int EcBigInt::IsEven(const EcBigInt& v) { return (v.words[0] & 1u) == 0 ? 1 : 0; }

// The word index is position >> 5 and the bit is position & 31; positions outside the array read
// as 0. Example: position 37 reads bit 5 of words[1].
int EcBigInt::TestBit(const EcBigInt& v, int position) {
  if (position < 0 || position >= kMax * 32) return 0;
  return static_cast<int>((v.words[position >> 5] >> (position & 31)) & 1u);
}

// Positions count from 1: position 1 reads bit 0, and position 0 reads as 0.
int EcBigInt::TestBitFromOne(const EcBigInt& v, unsigned position) {
  if (position == 0) return 0;
  return TestBit(v, static_cast<int>(position - 1));
}

// Positions outside the array are ignored; wordCount grows to cover the word that is written.
void EcBigInt::SetBit(EcBigInt& v, int position, int on) {
  if (position < 0 || position >= kMax * 32) return;
  const int index = position >> 5;
  const uint32_t bit = 1u << (position & 31);
  if (on != 0) {
    v.words[index] |= bit;
  } else {
    v.words[index] &= ~bit;
  }
  if (index >= v.wordCount) v.wordCount = index + 1;
}

// Example: significant words {x, 1} give 32 * 1 + (32 - 31) = 33; zero gives 0.
int EcBigInt::BitLength(const EcBigInt& v) {
  const int n = Used(v);
  if (n == 0) return 0;
  return 32 * (n - 1) + (32 - __builtin_clz(v.words[n - 1]));
}

int EcBigInt::GreaterMagnitude(const EcBigInt& a, const EcBigInt& b) { return MagCompare(a, b) > 0 ? 1 : 0; }

// Values match when their magnitudes and signs are equal; zero matches zero whatever the sign
// fields hold.
int EcBigInt::Equals(const EcBigInt& a, const EcBigInt& b) {
  if (MagCompare(a, b) != 0) return 0;
  return (IsZero(a) != 0 || a.sign == b.sign) ? 1 : 0;
}

int EcBigInt::Add(const EcBigInt& a, const EcBigInt& b, EcBigInt& out) {
  return SignedAdd(a, a.sign, b, b.sign, out);
}

// Computes a - b as a + (-b) by flipping b's sign bit in the call; b itself is left unchanged.
int EcBigInt::Subtract(const EcBigInt& a, const EcBigInt& b, EcBigInt& out) {
  return SignedAdd(a, a.sign, b, b.sign ^ 1u, out);
}

// Adds one word across the current word count; a carry out of the last word adds one more word, or
// fails when the array is full.
int EcBigInt::AddWord(const EcBigInt& v, uint32_t w, EcBigInt& out) {
  if (!CountsOk(v)) return kEcOverflow;
  int n = v.wordCount < 1 ? 1 : v.wordCount;
  uint64_t carry = w;
  int i = 0;
  for (; i < n; ++i) {
    carry += (i < v.wordCount ? v.words[i] : 0u);
    out.words[i] = static_cast<uint32_t>(carry);
    carry >>= 32;
  }
  if (carry != 0) {
    if (n >= kMax) return kEcOverflow;
    out.words[n++] = 1;
  }
  out.wordCount = n;
  return 0;
}

// Adds One in place; MagAdd and MagSub both allow out to be the same object as an operand.
int EcBigInt::Increment(EcBigInt& v) { return Add(v, One, v); }

// Schoolbook product: each word of b times all of a is added into out[i..i+na]. The 64-bit carry
// holds out word + bi * aj + carry, which is at most 2^64 - 1. The product needs na + nb <=
// kMaxWords, and it is non-negative when the signs match.
int EcBigInt::Multiply(const EcBigInt& a, const EcBigInt& b, EcBigInt& out) {
  if (!CountsOk(a) || !CountsOk(b)) return kEcOverflow;
  const int na = Used(a);
  const int nb = Used(b);
  if (na == 0 || nb == 0) {
    SetZero(out);
    out.sign = 1;
    return 0;
  }
  if (na + nb > kMax) return kEcOverflow;
  std::memset(out.words, 0, sizeof(uint32_t) * (na + nb));
  for (int i = 0; i < nb; ++i) {
    uint64_t carry = 0;
    const uint64_t bi = b.words[i];
    for (int j = 0; j < na; ++j) {
      carry += out.words[i + j] + bi * a.words[j];
      out.words[i + j] = static_cast<uint32_t>(carry);
      carry >>= 32;
    }
    out.words[i + na] = static_cast<uint32_t>(carry);
  }
  out.sign = a.sign == b.sign ? 1u : 0u;
  SetCount(out, na + nb);
  return 0;
}

int EcBigInt::MultiplyWord(const EcBigInt& a, uint32_t w, EcBigInt& out) {
  if (!CountsOk(a)) return kEcOverflow;
  const int n = a.wordCount < 1 ? 1 : a.wordCount;
  uint64_t carry = 0;
  for (int i = 0; i < n; ++i) {
    carry += static_cast<uint64_t>(i < a.wordCount ? a.words[i] : 0u) * w;
    out.words[i] = static_cast<uint32_t>(carry);
    carry >>= 32;
  }
  int count = n;
  if (carry != 0) {
    if (n >= kMax) return kEcOverflow;
    out.words[n] = static_cast<uint32_t>(carry);
    count = n + 1;
  }
  SetCount(out, count);
  return 0;
}

// Bit 31 of each word carries into the next word. The carry out of the top word extends the count,
// and is dropped when the array is already full.
void EcBigInt::ShiftLeftOne(EcBigInt& v) {
  const int n = v.wordCount < 1 ? 1 : (v.wordCount > kMax ? kMax : v.wordCount);
  uint32_t carry = 0;
  for (int i = 0; i < n; ++i) {
    const uint32_t w = v.words[i];
    v.words[i] = (w << 1) | carry;
    carry = w >> 31;
  }
  v.wordCount = n;
  if (carry != 0 && n < kMax) {
    v.words[n] = 1;
    v.wordCount = n + 1;
  }
}

// Each word takes bit 0 of the next word as its bit 31; the count drops by one when the top word
// becomes empty.
void EcBigInt::ShiftRightOne(EcBigInt& v) {
  const int n = v.wordCount < 1 ? 1 : (v.wordCount > kMax ? kMax : v.wordCount);
  for (int i = 0; i < n; ++i) {
    const uint32_t next = i + 1 < n ? v.words[i + 1] : 0u;
    v.words[i] = (v.words[i] >> 1) | (next << 31);
  }
  v.wordCount = n;
  if (n > 1 && v.words[n - 1] == 0) v.wordCount = n - 1;
}

// Shifts by ws whole words and bs leftover bits, writing from the top down so that each source
// word is read before it is overwritten in place. One spare word above n + ws catches the bits
// pushed out of the top word, which is why the check leaves a word of room. Example: bits = 40
// gives ws = 1 and bs = 8.
int EcBigInt::ShiftLeft(EcBigInt& v, int bits) {
  if (bits <= 0) return 0;
  if (v.wordCount + bits / 32 > kMax - 1) return kEcOverflow;
  const int n = v.wordCount < 1 ? 1 : v.wordCount;
  const int ws = bits / 32;
  const int bs = bits % 32;
  const int total = n + ws + 1;
  for (int i = total - 1; i >= 0; --i) {
    const int src = i - ws;
    const uint32_t hi = (src >= 0 && src < n) ? v.words[src] : 0u;
    const uint32_t lo = (src - 1 >= 0 && src - 1 < n) ? v.words[src - 1] : 0u;
    // bs == 0 needs its own branch because shifting a 32-bit word by 32 is undefined.
    v.words[i] = bs == 0 ? hi : (hi << bs) | (lo >> (32 - bs));
  }
  v.wordCount = total;
  Normalize(v);
  return 0;
}

// A shift of at least the whole word count clears the value. Otherwise every read comes from an
// index at or above the one being written, so ascending order works in place; the vacated top
// words are zeroed before normalizing.
void EcBigInt::ShiftRight(EcBigInt& v, unsigned bits) {
  if (bits == 0) return;
  const int n = v.wordCount < 1 ? 1 : (v.wordCount > kMax ? kMax : v.wordCount);
  const unsigned ws = bits / 32;
  const int bs = static_cast<int>(bits % 32);
  if (ws >= static_cast<unsigned>(n)) {
    v.wordCount = 1;
    v.words[0] = 0;
    return;
  }
  const int left = n - static_cast<int>(ws);
  for (int i = 0; i < left; ++i) {
    const uint32_t lo = v.words[i + ws];
    const uint32_t hi = (i + 1 < left) ? v.words[i + 1 + ws] : 0u;
    v.words[i] = bs == 0 ? lo : (lo >> bs) | (hi << (32 - bs));
  }
  for (int i = left; i < n; ++i) v.words[i] = 0;
  v.wordCount = left;
  Normalize(v);
}

// Multiplies by 2^(32n): memmove handles the overlapping ranges, then the low n words are zeroed.
int EcBigInt::ShiftWordsLeft(EcBigInt& v, int n) {
  if (n <= 0) return 0;
  if (v.wordCount + n > kMax) return kEcOverflow;
  const int count = v.wordCount < 1 ? 1 : v.wordCount;
  std::memmove(v.words + n, v.words, sizeof(uint32_t) * count);
  std::memset(v.words, 0, sizeof(uint32_t) * n);
  v.wordCount = count + n;
  return 0;
}

// src is copied to tmp first so out may be the same object as src. out is zeroed over the result
// width because each source word is ORed into two destination words.
int EcBigInt::ShiftLeftInto(const EcBigInt& src, unsigned bits, EcBigInt& out) {
  const int n = src.wordCount < 1 ? 1 : src.wordCount;
  if (static_cast<int64_t>(n) + bits / 32 + 1 > kMax) return kEcOverflow;
  const int total = n + static_cast<int>(bits / 32) + 1;
  EcBigInt tmp;
  Copy(tmp, src);
  std::memset(out.words, 0, sizeof(uint32_t) * total);
  const int ws = static_cast<int>(bits / 32);
  const int bs = static_cast<int>(bits % 32);
  for (int i = 0; i < n; ++i) {
    out.words[i + ws] |= bs == 0 ? tmp.words[i] : tmp.words[i] << bs;
    if (bs != 0) out.words[i + ws + 1] |= tmp.words[i] >> (32 - bs);
  }
  out.wordCount = total;
  Normalize(out);
  return 0;
}

// Reduces the magnitude of a (its sign is ignored) modulo m. The remainder fills nm words before
// trimming and is non-negative.
int EcBigInt::Mod(const EcBigInt& a, const EcBigInt& m, EcBigInt& out) {
  if (!CountsOk(a) || !CountsOk(m)) return kEcOverflow;
  const int nm = Used(m);
  if (nm == 0) return kEcZeroModulus;
  uint32_t r[kMax];
  ecwords::Remainder(a.words, Used(a), m.words, nm, r);
  std::memcpy(out.words, r, sizeof(uint32_t) * nm);
  out.sign = 1;
  SetCount(out, nm);
  return 0;
}

// Computes base^exponent mod m by Montgomery multiplication with R = 2^(32k), for m of k
// significant words. The exponent bits are scanned from the top with a branch on each bit, so the
// running time depends on the exponent.
int EcBigInt::ModPow(const EcBigInt& base, const EcBigInt& exponent, const EcBigInt& m, EcBigInt& out) {
  if (!CountsOk(base) || !CountsOk(exponent) || !CountsOk(m)) return kEcOverflow;
  const int k = Used(m);
  if (k == 0) return kEcZeroModulus;
  if ((m.words[0] & 1u) == 0) return 0;
  if (k >= kMax) return kEcOverflow;
  const uint32_t mPrime = ecwords::NegInverse32(m.words[0]);
  // A = base * R mod m
  uint32_t wide[2 * kMax];
  const int nb = Used(base);
  if (nb + k > static_cast<int>(sizeof wide / sizeof wide[0])) return kEcOverflow;
  std::memset(wide, 0, sizeof(uint32_t) * k);
  // Placing base k words up forms base * R, whose remainder is base in Montgomery form.
  std::memcpy(wide + k, base.words, sizeof(uint32_t) * nb);
  uint32_t acc[kMax];
  uint32_t mult[kMax];
  uint32_t tmp[kMax + 2];
  uint32_t next[kMax];
  ecwords::Remainder(wide, nb + k, m.words, k, mult);
  // acc starts at the base, which accounts for the top exponent bit, so the loop begins at bit
  // bits - 2. Example: exponent 5 (binary 101): acc = b; bit 1 squares to b^2; bit 0 squares to
  // b^4 and multiplies to b^5.
  std::memcpy(acc, mult, sizeof(uint32_t) * k);
  const int bits = BitLength(exponent);
  // With exponent 0 the loop does nothing, and the result must still come out as 1.
  if (bits == 0) {
    std::memset(wide, 0, sizeof(uint32_t) * kMax);
    wide[k] = 1;  // R mod m converts back to 1
    ecwords::Remainder(wide, k + 1, m.words, k, acc);
  }
  for (int i = bits - 2; i >= 0; --i) {
    ecwords::MontMulWords(acc, acc, m.words, mPrime, k, tmp, next);
    std::memcpy(acc, next, sizeof(uint32_t) * k);
    if (TestBit(exponent, i) != 0) {
      ecwords::MontMulWords(acc, mult, m.words, mPrime, k, tmp, next);
      std::memcpy(acc, next, sizeof(uint32_t) * k);
    }
  }
  // A Montgomery product with 1 divides by R and leaves the ordinary residue.
  uint32_t one[kMax] = {1};
  ecwords::MontMulWords(acc, one, m.words, mPrime, k, tmp, next);
  std::memcpy(out.words, next, sizeof(uint32_t) * k);
  out.sign = 1;
  SetCount(out, k);
  return 0;
}

// Binary extended Euclid on x = |m| and y = |a|. The loop keeps A x + B y = u and C x + D y = v;
// when u reaches 0, v is the gcd with the common factors of two removed and D is a's coefficient.
// When the gcd is 1, D is therefore a^-1 mod m once it has been brought into [0, m).
int EcBigInt::ModInverse(const EcBigInt& a, const EcBigInt& m, EcBigInt& gcdOut, EcBigInt& inverseOut) {
  if (!CountsOk(a) || !CountsOk(m)) return kEcOverflow;
  if (IsZero(a) != 0 || IsZero(m) != 0) return kEcZeroModulus;
  EcBigInt x, y, g, u, v, A, B, C, D;
  Copy(x, m);
  x.sign = 1;
  Copy(y, a);
  y.sign = 1;
  Normalize(x);
  Normalize(y);
  int shift = 0;
  // Common factors of two are removed from both; shift counts them so the gcd can be rebuilt
  // afterwards.
  while (IsEven(x) != 0 && IsEven(y) != 0) {
    ShiftRightOne(x);
    ShiftRightOne(y);
    ++shift;
  }
  Copy(u, x);
  Copy(v, y);
  SetZero(B);
  B.sign = 1;
  SetZero(C);
  C.sign = 1;
  // A and D start at 1 from the constructor
  int status = 0;
  while (IsZero(u) == 0) {
    while (IsEven(u) != 0) {
      ShiftRightOne(u);
      // (A + y) x + (B - x) y equals A x + B y, so this adjustment, which makes both coefficients
      // even before halving, keeps the invariant.
      if (IsEven(A) == 0 || IsEven(B) == 0) {
        if ((status = Add(A, y, A)) != 0 || (status = Subtract(B, x, B)) != 0) return status;
      }
      ShiftRightOne(A);
      ShiftRightOne(B);
    }
    while (IsEven(v) != 0) {
      ShiftRightOne(v);
      if (IsEven(C) == 0 || IsEven(D) == 0) {
        if ((status = Add(C, y, C)) != 0 || (status = Subtract(D, x, D)) != 0) return status;
      }
      ShiftRightOne(C);
      ShiftRightOne(D);
    }
    // Subtracting the smaller of u and v from the larger, and likewise for its coefficient pair,
    // keeps both invariants.
    if (MagCompare(u, v) >= 0) {
      MagSub(u, v, u);
      if ((status = Subtract(A, C, A)) != 0 || (status = Subtract(B, D, B)) != 0) return status;
    } else {
      MagSub(v, u, v);
      if ((status = Subtract(C, A, C)) != 0 || (status = Subtract(D, B, D)) != 0) return status;
    }
  }
  Copy(g, v);
  if ((status = ShiftLeft(g, shift)) != 0) return status;
  EcBigInt modulus;
  Copy(modulus, m);
  modulus.sign = 1;
  // D may be negative: adding m until it is non-negative, then reducing a value at or above m,
  // puts it in [0, m).
  while (D.sign == 0 && IsZero(D) == 0) {
    if ((status = Add(D, modulus, D)) != 0) return status;
  }
  D.sign = 1;
  if (MagCompare(D, modulus) >= 0) {
    if ((status = Mod(D, modulus, v)) != 0) return status;
    Copy(D, v);
  }
  Copy(gcdOut, g);
  Copy(inverseOut, D);
  return 0;
}

// Wraps MontMulWords over the first k words of each operand, with k limited to 1 through kMaxWords
// - 1; mPrime is used as -m^-1 mod 2^32 for m's low word, the value NegInverse32 gives.
int EcBigInt::MontgomeryMultiply(const EcBigInt& a, const EcBigInt& b, const EcBigInt& m, uint32_t mPrime, int k,
                                 EcBigInt& out) {
  if (!CountsOk(a) || !CountsOk(b) || !CountsOk(m) || k >= kMax || k < 1) return kEcOverflow;
  if (IsZero(m) != 0) return kEcZeroModulus;
  uint32_t tmp[kMax + 2];
  uint32_t res[kMax];
  ecwords::MontMulWords(a.words, b.words, m.words, mPrime, k, tmp, res);
  std::memcpy(out.words, res, sizeof(uint32_t) * k);
  out.wordCount = k;
  return 0;
}

// Fills n words from the source and zeroes the rest. The value is not normalized, so wordCount
// stays n even when the top words come out zero.
int EcBigInt::Random(EcBigInt& v, int n, RandomSource& source) {
  if (n > kMax) return kEcOverflow;
  if (n < 1) {
    SetZero(v);
    v.sign = 1;
    return 0;
  }
  source.Fill(reinterpret_cast<uint8_t*>(v.words), 0, n * 4);
  std::memset(v.words + n, 0, sizeof(uint32_t) * (kMax - n));
  v.wordCount = n;
  v.sign = 1;
  return 0;
}

// Leading zero bytes are skipped before the length check, so zero-padded input longer than the
// capacity can still fit. Word i takes the up to four bytes ending 4i bytes from the end. Example:
// bytes 01 02 03 04 05 give words {0x02030405, 0x01}. Null or empty input gives zero.
int EcBigInt::FromBytes(const void* bytes, int64_t length, EcBigInt& out) {
  const unsigned char* p = static_cast<const unsigned char*>(bytes);
  if (p == nullptr || length < 0) length = 0;
  while (length > 0 && *p == 0) {
    ++p;
    --length;
  }
  if (length > kMaxBytes) return kEcOverflow;
  const int n = static_cast<int>(length);
  const int count = (n + 3) / 4;
  for (int i = 0; i < count; ++i) {
    uint32_t w = 0;
    const int end = n - 4 * i;
    const int start = end - 4 < 0 ? 0 : end - 4;
    for (int j = start; j < end; ++j) w = (w << 8) | p[j];
    out.words[i] = w;
  }
  if (count == 0) out.words[0] = 0;
  out.wordCount = count < 1 ? 1 : count;
  Normalize(out);
  return 0;
}

namespace ecwords {

// Compares two n-word arrays from the top word down.
int Compare(const uint32_t* a, const uint32_t* b, int n) {
  for (int i = n - 1; i >= 0; --i) {
    if (a[i] != b[i]) return a[i] > b[i] ? 1 : -1;
  }
  return 0;
}

// Long division in base 2^32: both operands are shifted left by s so the divisor's top word has
// its high bit set, which keeps each trial quotient close to the true one. Only the remainder is
// kept, and it is shifted back right by s at the end.
void Remainder(const uint32_t* a, int na, const uint32_t* m, int nm, uint32_t* r) {
  while (na > 0 && a[na - 1] == 0) --na;
  // A dividend already below m is its own remainder, padded with zeros to nm words.
  if (na < nm || (na == nm && Compare(a, m, nm) < 0)) {
    for (int i = 0; i < nm; ++i) r[i] = i < na ? a[i] : 0u;
    return;
  }
  // A single-word divisor is handled by folding the dividend from the top with 64-bit remainders.
  if (nm == 1) {
    uint64_t rem = 0;
    for (int i = na - 1; i >= 0; --i) rem = ((rem << 32) | a[i]) % m[0];
    r[0] = static_cast<uint32_t>(rem);
    return;
  }
  const int s = __builtin_clz(m[nm - 1]);
  uint32_t v[kMax];
  uint32_t u[2 * kMax + 1];
  // u gets one extra top word to receive the bits shifted out of a's top word.
  for (int i = nm - 1; i > 0; --i) v[i] = s == 0 ? m[i] : (m[i] << s) | (m[i - 1] >> (32 - s));
  v[0] = m[0] << s;
  u[na] = s == 0 ? 0u : a[na - 1] >> (32 - s);
  for (int i = na - 1; i > 0; --i) u[i] = s == 0 ? a[i] : (a[i] << s) | (a[i - 1] >> (32 - s));
  u[0] = a[0] << s;
  const uint64_t base = 1ull << 32;
  for (int j = na - nm; j >= 0; --j) {
    const uint64_t num = (static_cast<uint64_t>(u[j + nm]) << 32) | u[j + nm - 1];
    // qhat is estimated from the top two words of the running remainder and then lowered while the
    // test against the divisor's second word fails; once rhat reaches 2^32 the test can no longer
    // fail, so the loop stops.
    uint64_t qhat = num / v[nm - 1];
    uint64_t rhat = num % v[nm - 1];
    while (qhat >= base || qhat * v[nm - 2] > ((rhat << 32) | u[j + nm - 2])) {
      --qhat;
      rhat += v[nm - 1];
      if (rhat >= base) break;
    }
    // Subtracts qhat * v from u at offset j. k carries the product's high word plus the borrow,
    // and t >> 32 is -1 whenever the difference went negative.
    int64_t k = 0;
    for (int i = 0; i < nm; ++i) {
      const uint64_t p = qhat * v[i];
      const int64_t t = static_cast<int64_t>(u[i + j]) - k - static_cast<int64_t>(p & 0xFFFFFFFFu);
      u[i + j] = static_cast<uint32_t>(t);
      k = static_cast<int64_t>(p >> 32) - (t >> 32);
    }
    const int64_t t = static_cast<int64_t>(u[j + nm]) - k;
    u[j + nm] = static_cast<uint32_t>(t);
    // A negative top word means qhat was one too large, so v is added back once; the carry out of
    // the top word is dropped by wrap-around.
    if (t < 0) {
      uint64_t c = 0;
      for (int i = 0; i < nm; ++i) {
        c += static_cast<uint64_t>(u[i + j]) + v[i];
        u[i + j] = static_cast<uint32_t>(c);
        c >>= 32;
      }
      u[j + nm] += static_cast<uint32_t>(c);
    }
  }
  for (int i = 0; i < nm; ++i) r[i] = s == 0 ? u[i] : (u[i] >> s) | (u[i + 1] << (32 - s));
}

uint32_t NegInverse32(uint32_t m0) {
  uint32_t inv = m0;  // Newton iteration: correct to 3 bits for odd m0, doubling each step
  // The precision doubles from 3 bits at each step and passes 32 bits after four of the five
  // steps; the negation yields the value MontMulWords uses to clear the low word.
  for (int i = 0; i < 5; ++i) inv *= 2u - m0 * inv;
  return 0u - inv;
}

// out[0..k) = a * b * 2^(-32k) mod m, all k-word arrays; t needs k + 2 words.
void MontMulWords(const uint32_t* a, const uint32_t* b, const uint32_t* m, uint32_t mPrime, int k, uint32_t* t,
                  uint32_t* out) {
  // Each round adds a[i] * b into t, then adds u * m, chosen so the low word becomes zero, and
  // shifts t down one word. t[k] and t[k + 1] hold whatever exceeds k words.
  for (int i = 0; i < k + 2; ++i) t[i] = 0;
  for (int i = 0; i < k; ++i) {
    uint64_t carry = 0;
    const uint64_t ai = a[i];
    for (int j = 0; j < k; ++j) {
      carry += t[j] + ai * b[j];
      t[j] = static_cast<uint32_t>(carry);
      carry >>= 32;
    }
    carry += t[k];
    t[k] = static_cast<uint32_t>(carry);
    t[k + 1] = static_cast<uint32_t>(carry >> 32);
    // Since mPrime = -m^-1 mod 2^32, t[0] + u * m[0] is divisible by 2^32, and only its carry is
    // kept.
    const uint64_t u = static_cast<uint32_t>(t[0] * mPrime);
    carry = (t[0] + u * m[0]) >> 32;
    for (int j = 1; j < k; ++j) {
      carry += t[j] + u * m[j];
      t[j - 1] = static_cast<uint32_t>(carry);
      carry >>= 32;
    }
    carry += t[k];
    t[k - 1] = static_cast<uint32_t>(carry);
    t[k] = t[k + 1] + static_cast<uint32_t>(carry >> 32);
  }
  // t < 2m: subtract m once when t >= m, without a branch on the value
  int64_t borrow = 0;
  for (int i = 0; i < k; ++i) {
    const int64_t d = static_cast<int64_t>(t[i]) - m[i] - borrow;
    out[i] = static_cast<uint32_t>(d);
    borrow = d < 0 ? 1 : 0;
  }
  // keep is all ones when the borrow runs past t[k], that is t[k] = 0 and borrow 1, which means t
  // < m. Example: t[k] = 1 with borrow 1 means t >= m, so keep is zero and the difference is used.
  const uint32_t keep = 0u - static_cast<uint32_t>(borrow > static_cast<int64_t>(t[k]));  // t < m
  for (int i = 0; i < k; ++i) out[i] = (t[i] & keep) | (out[i] & ~keep);
}


}  // namespace ecwords

}  // namespace tornell

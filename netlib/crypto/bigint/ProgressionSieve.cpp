/*
 * Walks an arithmetic progression in windows of up to 32768 terms, marking each term divisible by
 * a table prime so NextCandidate returns only unmarked ones. The constructor builds the prime
 * table once and sieves the first window; NextCandidate moves first past a spent window and sieves
 * again.
 */
#include <tornell/crypto/bigint/ProgressionSieve.h>

#include <algorithm>

#include <tornell/crypto/bigint/BigIntStatus.h>

namespace tornell {

namespace {

constexpr int kWindow = 32768;
constexpr uint32_t kTableLimit = 32720;

// Inverse of a modulo the prime p (0 < a < p).
uint32_t InverseModSmall(uint32_t a, uint32_t p) {
  // Extended Euclid tracking only a's coefficient: when newR reaches 0, r is the gcd 1 and a*t is
  // 1 mod p, e.g. a=3, p=7 gives t=5.
  int64_t t = 0, newT = 1, r = p, newR = a;
  while (newR != 0) {
    int64_t q = r / newR;
    int64_t tmp = t - q * newT;
    t = newT;
    newT = tmp;
    tmp = r - q * newR;
    r = newR;
    newR = tmp;
  }
  return uint32_t(t < 0 ? t + p : t);
}

}  // namespace

ProgressionSieve::ProgressionSieve(const BigInteger& f, const BigInteger& l, const BigInteger& s)
    : first(f), last(l), step(s) {
  // Odd primes from 3 to 32719 by trial division; each fits a uint16_t.
  for (uint32_t n = 3; n < kTableLimit; n += 2) {
    bool prime = true;
    for (uint32_t d = 3; d * d <= n; d += 2) {
      if (n % d == 0) {
        prime = false;
        break;
      }
    }
    if (prime) table.push_back(uint16_t(n));
  }
  Sieve();
}

int ProgressionSieve::Sieve() {
  BigInteger terms = last.Subtract(first).Divide(step).Add(BigInteger::ONE);
  // The window holds (last - first)/step + 1 terms, capped at kWindow.
  size = terms.CompareTo(BigInteger(int64_t(kWindow))) > 0 ? kWindow : int(terms.LongValue());
  if (size < 0) size = 0;
  sieve.assign(size_t(size), 0);
  BigInteger quotient;
  for (uint16_t p : table) {
    uint32_t r = step.DivideByWord(p, quotient);
    if (step.Signum() < 0 && r != 0) r = p - r;
    if (r == 0) return bigint_status::kNotInvertible;
    StrikePrime(p, InverseModSmall(r, p));
  }
  return 0;
}

void ProgressionSieve::StrikePrime(uint32_t p, uint32_t inv) {
  inv &= 0xFFFF;
  if (inv == 0) return;
  BigInteger quotient;
  uint32_t r = first.DivideByWord(p, quotient);
  if (first.Signum() < 0 && r != 0) r = p - r;
  // Index of the first term divisible by p: first + j*step is 0 mod p when j is -first times
  // step's inverse, e.g. p=3, first=5, step=2 gives j=2, the term 9.
  uint32_t j = (inv * (p - r)) % p;
  // A table prime that is itself a term stays a candidate.
  if (first.BitLength() <= 32 && uint32_t(first.Add(step.Multiply(BigInteger(int64_t(j)))).LongValue()) == p) j += p;
  for (uint32_t i = j; i < uint32_t(size); i += p) sieve[i] = 1;
}

int ProgressionSieve::NextCandidate(BigInteger& c) {
  for (;;) {
    for (int i = next; i < size; ++i) {
      if (sieve[size_t(i)] == 0) {
        c = first.Add(step.Multiply(BigInteger(int64_t(i))));
        next = i + 1;
        return 1;
      }
    }
    // A spent window moves first past all its terms.
    first = first.Add(step.Multiply(BigInteger(int64_t(size))));
    if (first.CompareTo(last) > 0) return 0;
    next = 0;
    Sieve();
  }
}

}  // namespace tornell

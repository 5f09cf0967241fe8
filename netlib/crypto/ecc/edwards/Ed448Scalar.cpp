// Scalars modulo the Ed448 group order q = 2^446 - c in 32-bit words.
// Reduction runs word by word from the top (r = r * 2^32 + w mod q), folding
// the bits at and above 2^446 with 2^446 = c (mod q); it is constant time.
#include <cstring>

#include <tornell/crypto/ecc/edwards/EdwardsMath.h>

namespace tornell {

namespace {

// Fourteen 32-bit words hold 448 bits, two more than q needs. Once a value is reduced, word 13
// keeps only its low 30 bits (mod.shift).
constexpr int kWords = 14;
constexpr uint32_t kOrderLow[7] = {0x54a7bb0d, 0xdc873d6d, 0x723a70aa, 0xde933d8d,
                                   0x5129c96f, 0x3bb124b6, 0x8335dc16};
// The fields are, in order: the word count, the bit of word 13 where 2^446 sits, the number of low
// words, and those low words. OrderWords subtracts the low words from 2^446 to form q.
const Ed448OrderModulus kOrder = {kWords, 30, 7, kOrderLow};

// q in 14 words.
void OrderWords(uint32_t* q, const Ed448OrderModulus& mod) {
  uint32_t zero[kWords] = {};
  uint32_t low[kWords] = {};
  // c fills only lowWordCount words and the rest of low stays zero, so the 14-word subtraction
  // below sees c zero-extended.
  std::memcpy(low, mod.lowWords, sizeof(uint32_t) * mod.lowWordCount);
  // q = 2^446 - c: subtract c from zero and add 2^446 (bit 30 of word 13).
  EdwardsMath::SubMasked(q, 0, zero, kWords, low, kWords, 0xFFFFFFFFu);
  // 0 - c wraps to 2^448 - c. Masking word 13 to 30 bits takes that mod 2^446, leaving 2^446 - c,
  // and the mask also drops the added bit.
  q[13] = (q[13] + (uint32_t{1} << mod.shift)) & ((uint32_t{1} << mod.shift) - 1);
}

// r (below q) = r * 2^32 + w mod q.
void ReduceStep(uint32_t* r, uint32_t w, const Ed448OrderModulus& mod, const uint32_t* q) {
  uint32_t t[kWords + 1];
  // t is the 15-word value r * 2^32 + w: w becomes word 0 and r moves up one word.
  t[0] = w;
  std::memcpy(t + 1, r, sizeof(uint32_t) * kWords);
  const uint32_t shift = mod.shift;
  // hi holds bits 446 and up of t: the top 2 bits of word 13 joined with word 14 shifted up 2.
  // Since r < q < 2^446, t < 2^478, so hi fits in 32 bits.
  const uint32_t hi = (t[13] >> shift) | (t[14] << (32 - shift));
  // Clearing those bits leaves t mod 2^446. The hi * 2^446 part comes back below as hi * c.
  t[13] &= (uint32_t{1} << shift) - 1;
  t[14] = 0;
  uint32_t carry = 0;
  // This adds hi * c into t. The result stays under 2^446 + 2^256 < 2^447, so the carry out is
  // zero and is not read.
  EdwardsMath::MulAccWord(t, 0, kWords + 1, mod.lowWords, mod.lowWordCount, hi, 0, &carry);
  // t < 2q now; subtract q once unless that borrows.
  uint32_t d[kWords + 1];
  // d = t - q is always computed and a mask chooses between t and d, so no branch depends on the
  // value.
  const int32_t borrow = EdwardsMath::SubMasked(d, 0, t, kWords + 1, q, kWords, 0xFFFFFFFFu);
  const uint32_t keep = static_cast<uint32_t>(borrow);  // all ones: t < q
  for (int i = 0; i < kWords; ++i) r[i] = (t[i] & keep) | (d[i] & ~keep);
}

// This is Horner evaluation from the top word: n calls of ReduceStep turn n little-endian words
// into their value mod q. n = 0 leaves r zero.
void ReduceWords(uint32_t* r, const uint32_t* x, int n, const Ed448OrderModulus& mod) {
  uint32_t q[kWords];
  OrderWords(q, mod);
  std::memset(r, 0, sizeof(uint32_t) * kWords);
  for (int i = n - 1; i >= 0; --i) ReduceStep(r, x[i], mod, q);
}

}  // namespace

// out = a + (c[offset..offset+nc) & mask) over na words; c adds only to the first nc words.
// Returns the final carry, 0 or 1. A zero mask makes this a copy of a, which callers use to add
// without branching. out may equal a, as AddInPlace uses it.
uint32_t EdwardsMath::AddMasked(uint32_t* out, const uint32_t* a, int na, const uint32_t* c, int offset, int nc,
                                uint32_t mask) {
  uint64_t carry = 0;
  for (int i = 0; i < na; ++i) {
    carry += a[i];
    if (i < nc) carry += c[offset + i] & mask;
    out[i] = static_cast<uint32_t>(carry);
    carry >>= 32;
  }
  return static_cast<uint32_t>(carry);
}

uint32_t EdwardsMath::AddInPlace(uint32_t* a, const uint32_t* b, int n) { return AddMasked(a, a, n, b, 0, n, ~0u); }

// out[offset + i] = a - (c & mask) over na words; words of c past nc count as zero. The arithmetic
// shift of the signed accumulator carries the borrow, so the result is 0 when nothing is borrowed
// and -1 when it is.
int32_t EdwardsMath::SubMasked(uint32_t* out, int offset, const uint32_t* a, int na, const uint32_t* c, int nc,
                               uint32_t mask) {
  int64_t borrow = 0;
  for (int i = 0; i < na; ++i) {
    borrow += a[i];
    if (i < nc) borrow -= c[i] & mask;
    out[offset + i] = static_cast<uint32_t>(borrow);
    borrow >>= 32;
  }
  return static_cast<int32_t>(borrow);
}

// acc[offset..accWords) += m * w + carryIn, running the carry through every word up to accWords
// and returning the spill in *carryOut. Each step stays under 2^64, since (2^32-1)^2 + 2(2^32-1) =
// 2^64 - 1. If m does not fit above offset, returns kEdwardsRange and leaves acc untouched.
int EdwardsMath::MulAccWord(uint32_t* acc, int offset, int accWords, const uint32_t* m, int nm, uint32_t w,
                            uint32_t carryIn, uint32_t* carryOut) {
  if (nm > accWords - offset) return kEdwardsRange;
  uint64_t carry = carryIn;
  int i = 0;
  for (; i < nm; ++i) {
    carry += static_cast<uint64_t>(m[i]) * w + acc[offset + i];
    acc[offset + i] = static_cast<uint32_t>(carry);
    carry >>= 32;
  }
  for (int j = offset + i; j < accWords; ++j) {
    carry += acc[j];
    acc[j] = static_cast<uint32_t>(carry);
    carry >>= 32;
  }
  *carryOut = static_cast<uint32_t>(carry);
  return 0;
}

// Treats h as one extra word above x[n-1] and reduces h * 2^(32n) + x mod q in place. x[0..13]
// receives the result and x[14..n) is zeroed. Requires a 14-word modulus, n >= 14 and h < 2^30.
// BuildComb uses it on 15 words with word 14 zero.
int EdwardsMath::Scalar448Reduce(uint32_t* x, int n, uint32_t h, const Ed448OrderModulus& mod) {
  if (mod.wordCount != kWords || n < kWords || h >= (uint32_t{1} << mod.shift)) return kEdwardsRange;
  uint32_t r[kWords];
  uint32_t q[kWords];
  OrderWords(q, mod);
  std::memset(r, 0, sizeof(r));
  // Starting from r = 0, this step leaves r = h.
  ReduceStep(r, h, mod, q);
  for (int i = n - 1; i >= 0; --i) ReduceStep(r, x[i], mod, q);
  std::memcpy(x, r, sizeof(r));
  for (int i = kWords; i < n; ++i) x[i] = 0;
  return 0;
}

int EdwardsMath::Scalar448Reduce(uint32_t* x, int n, uint32_t h) { return Scalar448Reduce(x, n, h, kOrder); }

// Reduces x first, then sets x = q - x over the low 14 words. A zero input comes out as q itself,
// not 0, and BuildComb relies on that to obtain q.
int EdwardsMath::Scalar448Negate(uint32_t* x, int n, const Ed448OrderModulus& mod) {
  const int status = Scalar448Reduce(x, n, 0, mod);
  if (status != 0) return status;
  uint32_t q[kWords];
  OrderWords(q, mod);
  SubMasked(x, 0, q, kWords, x, kWords, 0xFFFFFFFFu);
  return 0;
}

int EdwardsMath::Scalar448Negate(uint32_t* x, int n) { return Scalar448Negate(x, n, kOrder); }

int EdwardsMath::Scalar448MulAdd(uint32_t* acc, int accWords, const uint32_t* a, int aWords, const uint32_t* b,
                                 int bWords, const Ed448OrderModulus& mod, int add) {
  // Fails with kEdwardsRange unless acc has at least 14 words, both factors are non-empty and
  // their product fits in 64 words.
  if (accWords < mod.wordCount || aWords < 1 || bWords < 1 || aWords + bWords > 64) return kEdwardsRange;
  uint32_t prod[65] = {};
  // Schoolbook product: row i adds a * b[i] at word offset i. The full product fits in aWords +
  // bWords words, so each row's carry-out is zero and ignored.
  for (int i = 0; i < bWords; ++i) {
    uint32_t carry = 0;
    MulAccWord(prod, i, aWords + bWords, a, aWords, b[i], 0, &carry);
  }
  int n = aWords + bWords;
  // Adds up to 64 words of acc, widens n to cover them, and stores the carry in prod[n] before
  // counting that word. Example: for 14 x 14 words and a 14-word acc, n = 28, the carry goes to
  // prod[28], and 29 words are reduced.
  if (add) {
    const int m = accWords < 64 ? accWords : 64;
    if (m > n) n = m;
    prod[n] = AddMasked(prod, prod, n, acc, 0, m, 0xFFFFFFFFu);
    ++n;
  }
  uint32_t r[kWords];
  // acc was fully read above before it is overwritten here, so acc can be both addend and
  // destination, as SignEd448Core does with r.
  ReduceWords(r, prod, n, mod);
  std::memcpy(acc, r, sizeof(r));
  for (int i = kWords; i < accWords; ++i) acc[i] = 0;
  return 0;
}

int EdwardsMath::Scalar448MulAdd(uint32_t* acc, int accWords, const uint32_t* a, int aWords, const uint32_t* b,
                                 int bWords, int add) {
  return Scalar448MulAdd(acc, accWords, a, aWords, b, bWords, kOrder, add);
}

// Packs up to 56 little-endian bytes into 14 words; extra bytes are ignored and a negative length
// reads none. Returns the borrow of out - q as a mask: all ones when the value is below q, zero
// otherwise. out keeps the unreduced value either way, and callers treat zero as rejection.
uint32_t EdwardsMath::Scalar448Decode(uint32_t* out, const unsigned char* bytes, int length,
                                      const Ed448OrderModulus& mod) {
  std::memset(out, 0, sizeof(uint32_t) * kWords);
  const int n = length < 56 ? (length < 0 ? 0 : length) : 56;
  for (int i = 0; i < n; ++i) out[i / 4] |= static_cast<uint32_t>(bytes[i]) << (8 * (i % 4));
  uint32_t q[kWords], d[kWords];
  OrderWords(q, mod);
  return static_cast<uint32_t>(SubMasked(d, 0, out, kWords, q, kWords, 0xFFFFFFFFu));
}

uint32_t EdwardsMath::Scalar448Decode(uint32_t* out, const unsigned char* bytes, int length) {
  return Scalar448Decode(out, bytes, length, kOrder);
}

int EdwardsMath::Scalar448DecodeReduce(uint32_t* out, const unsigned char* bytes, int length,
                                       const Ed448OrderModulus& mod) {
  // Accepts 0 to 4096 bytes (up to 1024 words), read little-endian and reduced mod q into 14
  // words. Example: 114 bytes give 29 words, the last holding bytes 112 and 113.
  if (length < 0 || length > 4096) return kEdwardsRange;
  uint32_t words[1024] = {};
  for (int i = 0; i < length; ++i) words[i / 4] |= static_cast<uint32_t>(bytes[i]) << (8 * (i % 4));
  ReduceWords(out, words, (length + 3) / 4, mod);
  return 0;
}

int EdwardsMath::Scalar448DecodeReduce(uint32_t* out, const unsigned char* bytes, int length) {
  return Scalar448DecodeReduce(out, bytes, length, kOrder);
}

void EdwardsMath::Scalar448Encode(unsigned char* bytes, const uint32_t* words, int length) {
  // Writes whole words only, little-endian: length 56 writes 14 words. If length is not a multiple
  // of 4, the trailing bytes are left untouched.
  for (int i = 0; i < (length / 4) * 4; ++i) bytes[i] = static_cast<unsigned char>(words[i / 4] >> (8 * (i % 4)));
}

void EdwardsMath::Scalar448Halve(uint32_t* out, const uint32_t* x) {
  uint32_t q[kWords], t[kWords + 1];
  OrderWords(q, kOrder);
  // q is an odd prime, so an odd x plus q is even. The mask adds q only when x is odd, and the
  // 15-word sum shifted right one bit is x/2 mod q, below q whenever x is.
  const uint32_t odd = 0 - (x[0] & 1);
  t[kWords] = AddMasked(t, x, kWords, q, 0, kWords, odd);
  for (int i = 0; i < kWords; ++i) out[i] = (t[i] >> 1) | (t[i + 1] << 31);
}

}  // namespace tornell

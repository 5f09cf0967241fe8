// RSA key loading, raw operations and key generation.
#include <tornell/crypto/rsa/RsaEngine.h>

#include <initializer_list>
#include <utility>

#include <tornell/core/base/Status.h>
#include <tornell/core/text/SecretBytes.h>
#include <tornell/crypto/bigint/BigInteger.h>
#include <tornell/crypto/pubkey/KeyNumbers.h>
#include <tornell/crypto/rsa/RsaKeyState.h>
#include <tornell/crypto/rsa/RsaStatus.h>

namespace tornell {

namespace {

using keynum::FromData;
using keynum::FromField;
using keynum::StripZeros;

// Writes v's big-endian bytes into field and returns ToByteString's status.
int Store(const BigInteger& v, ByteString& field) { return v.ToByteString(field); }

}  // namespace

RsaEngine::RsaEngine() = default;
RsaEngine::~RsaEngine() = default;

// Goes through PrepareState, so it reflects the current public key member. ModulusBytes rounds up:
// 2047 or 2048 bits give 256 bytes, and 2049 bits give 257.
int RsaEngine::ModulusBits() { return PrepareState().n.BitLength(); }
int RsaEngine::ModulusBytes() { return (ModulusBits() + 7) / 8; }

// The signature bytes are read as an unsigned big-endian number; true only when that number is
// strictly below n.
bool RsaEngine::BelowModulus(const char* signature, int length) {
  return FromData(signature, length).CompareTo(PrepareState().n) < 0;
}

// The state is rebuilt when there is none, or when any of the eight key fields differs from the
// copy it was built from.
RsaKeyState& RsaEngine::PrepareState() {
  // The key is a public member: a state built from other fields is rebuilt.
  if (!state_ || !RsaKeyStateMatches(*state_, key)) {
    state_ = std::make_unique<RsaKeyState>();
    RsaKeyStateInit(*state_, key);
  }
  return *state_;
}

// The state is dropped and the key emptied first, so every refusal before the copy leaves no key.
// keyBits, though, already follows n from the line below on.
int RsaEngine::SetKey(RsaKey& in) {
  state_.reset();
  key.Clear();
  if (in.n.Length() == 0) return rsa_status::kNoModulus;
  const BigInteger n = FromField(in.n);
  if (n.Signum() == 0) return rsa_status::kZeroModulus;
  keyBits = n.BitLength();
  // At least one exponent is needed; a key with only e or only d is accepted.
  if (in.e.Length() == 0 && in.d.Length() == 0) return rsa_status::kNoExponent;
  if (in.e.Length() > 0 && FromField(in.e).Signum() == 0) return rsa_status::kZeroPublicExponent;
  if (in.d.Length() > 0 && FromField(in.d).Signum() == 0) return rsa_status::kZeroPrivateExponent;
  int rc = 0;
  if ((rc = key.n.Assign(in.n)) != 0 || (rc = key.e.Assign(in.e)) != 0 || (rc = key.d.Assign(in.d)) != 0 ||
      (rc = key.p.Assign(in.p)) != 0 || (rc = key.q.Assign(in.q)) != 0)
    return rc;
  // All three are built even when their fields are empty; the has-flags decide which ones are
  // used.
  const BigInteger d = FromField(in.d), p = FromField(in.p), q = FromField(in.q);
  const bool hasD = in.d.Length() > 0, hasP = in.p.Length() > 0, hasQ = in.q.Length() > 0;
  // Each CRT exponent is paired with its given value, its destination and the prime it is reduced
  // by. A given value wins; otherwise it is d mod (prime - 1), e.g. d = 7 and p = 5 give 3. When
  // neither applies, the field stays empty.
  struct Derived {
    const ByteString& given;
    ByteString& field;
    bool canDerive;
    const BigInteger& prime;
  } crt[] = {{in.dP, key.dP, hasD && hasP, p}, {in.dQ, key.dQ, hasD && hasQ, q}};
  for (auto& c : crt) {
    if (c.given.Length() > 0) {
      rc = c.field.Assign(c.given);
    } else if (c.canDerive) {
      BigInteger v;
      rc = d.Mod(c.prime.Subtract(BigInteger::ONE), v);
      if (rc == 0) rc = Store(v, c.field);
    }
    if (rc != 0) return rc;
  }
  // A given qInv is copied as it is; otherwise q^-1 mod p is computed from both primes, e.g. q = 3
  // and p = 5 give 2.
  if (in.qInv.Length() > 0) return key.qInv.Assign(in.qInv);
  if (hasP && hasQ) {
    BigInteger inv;
    if ((rc = q.ModInverse(p, inv)) != 0) return rc;
    return Store(inv, key.qInv);
  }
  return kStatusOk;
}

int RsaEngine::PublicOperation(const char* data, int length, ByteString& out) {
  // Checks the stored fields, not the derived state, so a key whose e was never set is refused
  // here.
  if (key.n.Length() == 0 || key.e.Length() == 0) return rsa_status::kNoPublicKey;
  RsaKeyState& st = PrepareState();
  BigInteger c;
  int rc = RsaPublicRaw(st, FromData(data, length), c);
  if (rc != 0) return rc;
  const int k = (st.n.BitLength() + 7) / 8;
  // Appends after whatever out already holds, at a fixed width: for a 1024-bit n, 128 bytes are
  // added even when c is small.
  const int start = out.Length();
  if ((rc = out.SetLength(start + k)) != 0) return rc;
  c.ToBytes(reinterpret_cast<uint8_t*>(out.Data() + start), k);
  return kStatusOk;
}

int RsaEngine::PrivateOperation(const char* data, int length, ByteString& out) {
  SecretBytes fixed;
  TORNELL_TRY(PrivateFixed(data, length, fixed));
  // This entry's form is the minimal one; the fixed-width paths (signing,
  // decryption) never come through here.
  int zeros = 0;
  while (zeros < fixed.Length() && fixed.Bytes()[zeros] == 0) ++zeros;
  // Leading zeros are stripped, e.g. 00 00 12 34 becomes 12 34; an all-zero result leaves out
  // empty.
  return out.Set(fixed.Data() + zeros, fixed.Length() - zeros);
}

int RsaEngine::PrivateFixed(const char* data, int length, ByteString& out) {
  RsaKeyState& st = PrepareState();
  const int k = (st.n.BitLength() + 7) / 8;
  // out takes exactly k bytes, which RsaPrivateFixed fills in place.
  TORNELL_TRY(out.SetLength(k));
  return RsaPrivateFixed(st, random, FromData(data, length), out.Bytes(), size_t(k));
}

int RsaEngine::GenerateKey(int withD, RsaKey& out, int method) {
  int rc = 0;
  // A key already held is reused, and method is then ignored.
  if (key.n.Length() == 0) {
    if ((rc = GenerateWith(method)) != 0) return rc;
  }
  out.Clear();
  const ByteString* from[] = {&key.n, &key.e, &key.p, &key.q, &key.dP, &key.dQ, &key.qInv};
  ByteString* to[] = {&out.n, &out.e, &out.p, &out.q, &out.dP, &out.dQ, &out.qInv};
  for (int i = 0; i < 7; ++i)
    if ((rc = to[i]->Assign(*from[i])) != 0) return rc;
  // Without withD, d stays empty from the Clear above.
  return withD ? out.d.Assign(key.d) : 0;
}

int RsaEngine::GenerateWith(int method) {
  // State and key are cleared before generating, and cleared again on failure, so a partial key
  // never survives.
  state_.reset();
  key.Clear();
  // Sizes outside the table would never reach a modulus of the asked length.
  int rc = CheckKeySize(keyBits);
  if (rc != 0) return rc;
  // method 0 takes the ranged first prime; any other value takes two plain half-size primes.
  rc = method != 0 ? GenerateKeyRandomPrimes() : GenerateKeyRanged();
  if (rc != 0) {
    key.Clear();
    return rc;
  }
  // Each stored field is reduced to its minimal big-endian form.
  for (ByteString* f : std::initializer_list<ByteString*>{&key.e, &key.p, &key.q, &key.n, &key.d, &key.dQ, &key.dP, &key.qInv})
    if ((rc = StripZeros(*f)) != 0) return rc;
  return kStatusOk;
}

namespace {

// A prime of half bits: from [0xB6 * 2^(half-8), 2^half) when ranged, which
// makes a product of the right size likely, else any of exactly half bits.
BigInteger FirstPrime(int half, bool ranged, RandomSource& random) {
  if (!ranged) return BigInteger(half, 100, random);
  // For half = 1024 the range is 0xB6 * 2^1016 to 2^1024 - 1. Because 182 * 182 = 33124 exceeds
  // 2^15, two primes from that range always give a product of 2 * half bits.
  const BigInteger upper = BigInteger::ONE.ShiftLeft(half);
  BigInteger p;
  BigInteger::GeneratePrime(BigInteger(int64_t(0xB6)).ShiftLeft(half - 8), upper.Subtract(BigInteger::ONE),
                            BigInteger::ZERO, BigInteger::ONE, random, p);
  return p;
}

// Draws q until n = p q has exactly `bits` bits; p is swapped with q whenever
// q is the larger, so p stays the larger prime found so far.
int GeneratePrimes(int bits, bool ranged, bool evenD, RandomSource& random, RsaKey& key) {
  // With bits = 2048, each prime has 1024 bits and n must come out at exactly 2048 bits.
  const int half = bits / 2;
  const BigInteger e(int64_t(65537));
  BigInteger p = FirstPrime(half, ranged, random);
  for (;;) {
    BigInteger q(half, 100, random);
    if (p.CompareTo(q) < 0) std::swap(p, q);
    const BigInteger n = p.Multiply(q);
    if (n.BitLength() != bits || p.Equals(q)) continue;
    const BigInteger p1 = p.Subtract(BigInteger::ONE), q1 = q.Subtract(BigInteger::ONE);
    BigInteger d, dP, dQ, qInv;
    if (e.ModInverse(p1.Multiply(q1), d) != 0) {
      // 65537 divides p - 1 or q - 1: drop that prime and draw again rather
      // than fail the whole generation.
      if (p1.Remainder(e).Signum() == 0) p = FirstPrime(half, ranged, random);
      // When 65537 divides q - 1 instead, the next round draws a new q anyway.
      continue;
    }
    // In evenD mode, a d whose bit length is a multiple of 8 is rejected: a 2047-bit d is kept,
    // while a 2048-bit d causes a redraw.
    if (evenD && d.BitLength() % 8 == 0) continue;
    int rc = 0;
    if ((rc = e.ModInverse(p1, dP)) != 0 || (rc = e.ModInverse(q1, dQ)) != 0 || (rc = q.ModInverse(p, qInv)) != 0)
      return rc;
    if ((rc = key.e.Set("\x01\x00\x01", 3)) != 0) return rc;
    const std::pair<const BigInteger*, ByteString*> fields[] = {{&p, &key.p},   {&q, &key.q},   {&n, &key.n},
                                                                {&d, &key.d},   {&dP, &key.dP}, {&dQ, &key.dQ},
                                                                {&qInv, &key.qInv}};
    // A failure leaves key partly written; GenerateWith then clears it.
    for (const auto& [v, f] : fields)
      if ((rc = v->ToByteString(*f)) != 0) return rc;
    return kStatusOk;
  }
}

}  // namespace

// Method 0: the ranged first prime, with no condition on d.
int RsaEngine::GenerateKeyRanged() { return GeneratePrimes(keyBits, true, false, random, key); }

// Any other method: plain half-size primes, with the bit-length condition on d.
int RsaEngine::GenerateKeyRandomPrimes() { return GeneratePrimes(keyBits, false, true, random, key); }

}  // namespace tornell

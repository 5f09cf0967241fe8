/*
 * Computes HMAC by storing the key and building the inner and outer keyed digest states lazily, at
 * the first Update or Final after Init or SetKey. Each message then starts from a copy of the
 * inner state. Ids that ShaMidstate serves keep those states as bare words (inner_, outer_) and
 * run the message on run_. Other ids use the heap Contexts, whose hash member runs the message and
 * is then reloaded from outer. keyedValid_ marks the keyed states as current, and padsPending_
 * marks that the next Update or Final begins a new message; Final sets it again, so messages
 * follow one another without re-keying.
 */
#include <tornell/crypto/digest/mac/Hmac.h>

#include <tornell/core/base/Status.h>
#include <tornell/core/secure/SecureWipe.h>

#include <cstring>
#include <new>

#include <tornell/crypto/digest/hash/DigestBytes.h>

namespace tornell {

namespace {

constexpr unsigned char kInnerByte = 0x36;
constexpr unsigned char kOuterByte = 0x5C;

}  // namespace

struct Hmac::Contexts {
  HashContext hash;   // the running digest
  HashContext inner;  // digest state after the key block XOR 0x36
  HashContext outer;  // digest state after the key block XOR 0x5C
};

Hmac::Hmac() : id_(HashAlgorithm::kSha1), words_(1), padsPending_(1), keyedValid_(0) {}

// The key-derived words are wiped here; contexts_ is released by its unique_ptr.
Hmac::~Hmac() {
  SecureWipeObject(run_);
  SecureWipeObject(inner_);
  SecureWipeObject(outer_);
}

int Hmac::BlockSizeOf(int id) {
  using namespace HashAlgorithm;
  switch (id) {
    case kSha512:
    case kSha512_224:
    case kSha512_256:
    case kSha384:
      return 128;
    case kMd2:
      return 16;
    case kSha3_224:
      return 144;
    case kSha3_256:
    case kShake256:
      return 136;
    case kSha3_384:
      return 104;
    case kSha3_512:
      return 72;
    case kShake128:
      return 168;
    default:
      return 64;
  }
}

int Hmac::Init(int id, const char* key, int keyLength) {
  padsPending_ = 1;
  id_ = id;
  // An unserved id keeps any existing contexts_; BuildContextStates reloads inner and outer for
  // the new id before they are used.
  words_ = ShaMidstate::Serves(id) ? 1 : 0;
  if (words_ != 0) {
    run_.Select(id);
    // Keyed contexts of an earlier id go now, wiped, not when the object does.
    contexts_.reset();
  }
  return SetKey(key, keyLength);
}

int Hmac::SetKey(const char* key, int length) {
  // Cleared so that the next message start rebuilds the keyed states. A message already open keeps
  // running on the old states.
  keyedValid_ = 0;
  if (key == nullptr) length = 0;
  return key_.Set(key, length);
}

int Hmac::BuildKeyedStates() {
  if (words_ == 0) return BuildContextStates();
  const int block = run_.BlockBytes();
  unsigned char innerPad[ShaMidstate::kMaxBlockBytes];
  unsigned char outerPad[ShaMidstate::kMaxBlockBytes];
  int keyBytes = key_.Length();
  // With SHA-256 (block 64), a 100-byte key becomes its 32-byte digest followed by 32 zero bytes.
  // A 10-byte key is copied and followed by 54 zeros.
  if (keyBytes > block) {
    // A long key enters as its digest.
    run_.Start();
    run_.Absorb(key_.Bytes(), size_t(keyBytes));
    if (!run_.Finish(innerPad)) return kStatusDigestFailed;
    keyBytes = run_.DigestBytes();
  } else {
    std::memcpy(innerPad, key_.Data(), size_t(keyBytes));
  }
  // Only the room after the key is cleared: the compiler turns a clear of
  // the whole array into a string store that is slow to start.
  std::memset(innerPad + keyBytes, 0, size_t(block - keyBytes));
  for (int i = 0; i < block; ++i) {
    outerPad[i] = static_cast<unsigned char>(innerPad[i] ^ kOuterByte);
    innerPad[i] ^= kInnerByte;
  }
  // KeyPads compresses one block from the initial values for each pad, so every later message
  // starts past the key block.
  run_.KeyPads(innerPad, outerPad, inner_, outer_);
  SecureWipe(innerPad, size_t(block));
  SecureWipe(outerPad, size_t(block));
  keyedValid_ = 1;
  return kStatusOk;
}

int Hmac::BuildContextStates() {
  // An id outside the table has no contexts to make: the digest front's report.
  if (static_cast<unsigned>(id_) >= HashAlgorithm::kCount) return kStatusUnknownDigest;
  // Allocated once per object and reused for later keys of unserved ids. Using nothrow turns a
  // failed allocation into a status rather than an exception.
  if (contexts_ == nullptr) {
    contexts_.reset(new (std::nothrow) Contexts);
    if (contexts_ == nullptr) return kStatusNoMemory;
  }
  HashContext& hash = contexts_->hash;
  const int block = GetBlockSize();
  // Zero-filled in full, so the bytes past the key or its digest are already the zero padding.
  unsigned char innerPad[kMaxBlockBytes] = {};
  unsigned char outerPad[kMaxBlockBytes] = {};
  int status = 0;
  if (key_.Length() > block) {
    // A long key enters as its digest.
    status = hash.SetAlgorithm(id_);
    if (status == 0) status = hash.Update(key_.Data(), key_.Length());
    if (status == 0) status = hash.Final();
    if (status == 0) {
      std::memcpy(innerPad, hash.GetDigest(), static_cast<size_t>(hash.GetDigestLength()));
    }
  } else {
    std::memcpy(innerPad, key_.Data(), static_cast<size_t>(key_.Length()));
  }
  if (status == 0) {
    std::memcpy(outerPad, innerPad, sizeof outerPad);
    for (int i = 0; i < block; ++i) {
      innerPad[i] ^= kInnerByte;
      outerPad[i] ^= kOuterByte;
    }
    HashContext& inner = contexts_->inner;
    HashContext& outer = contexts_->outer;
    status = inner.SetAlgorithm(id_);
    if (status == 0) status = outer.SetAlgorithm(id_);
    if (status == 0) status = inner.Update(reinterpret_cast<const char*>(innerPad), block);
    if (status == 0) status = outer.Update(reinterpret_cast<const char*>(outerPad), block);
  }
  SecureWipeObject(innerPad);
  SecureWipeObject(outerPad);
  // keyedValid_ stays 0 on failure, so the next message start tries to build the states again.
  if (status == 0) keyedValid_ = 1;
  return status;
}

int Hmac::StartMessage() {
  if (!keyedValid_) {
    int status = BuildKeyedStates();
    if (status != 0) return status;
  }
  if (words_ != 0) {
    // StartKeyed counts the keyed block as already hashed, so the bit count in the final padding
    // includes it.
    run_.StartKeyed(inner_);
    padsPending_ = 0;
    return kStatusOk;
  }
  int status = contexts_->hash.CopyFrom(contexts_->inner);
  if (status == 0) padsPending_ = 0;
  return status;
}

int Hmac::Update(const char* data, int length) {
  if (padsPending_) {
    int status = StartMessage();
    if (status != 0) return status;
  }
  if (words_ == 0) return contexts_->hash.Update(data, length);
  // Checked only on this path; the context path leaves input checks to HashContext. A refusal
  // leaves the message open.
  if (length < 0 || (data == nullptr && length > 0)) return kStatusDigestBadInput;
  run_.Absorb(digestbytes::Bytes(data), size_t(length));
  return kStatusOk;
}

int Hmac::Final() {
  if (padsPending_) {
    int status = StartMessage();
    if (status != 0) return status;
  }
  if (words_ == 0) return FinalThroughContexts();
  // Set once SHA-1's byte count would reach 2^61; that message gets no MAC.
  if (run_.Failed()) return kStatusDigestFailed;
  // The MAC is written straight into its place; a failed resize keeps the message open.
  TORNELL_TRY(mac_.SetLength(run_.DigestBytes()));
  if (!run_.FinishOuter(outer_, mac_.Bytes())) return kStatusDigestFailed;
  // Set only on success, so a failed Final also leaves the message open.
  padsPending_ = 1;
  return kStatusOk;
}

int Hmac::FinalThroughContexts() {
  HashContext& hash = contexts_->hash;
  int status = hash.Final();
  if (status != 0) return status;
  char innerDigest[kMaxMacBytes];
  const int innerLength = hash.GetDigestLength();
  // The inner digest is copied out because loading the outer state into the same context replaces
  // its result.
  std::memcpy(innerDigest, hash.GetDigest(), static_cast<size_t>(innerLength));
  status = hash.CopyFrom(contexts_->outer);
  if (status == 0) status = hash.Update(innerDigest, innerLength);
  if (status == 0) status = hash.Final();
  if (status == 0) status = mac_.Set(hash.GetDigest(), hash.GetDigestLength());
  SecureWipeObject(innerDigest);
  if (status == 0) padsPending_ = 1;
  return status;
}

// Restart keeps any open message out of the result. GetMac afterwards returns the same MAC as
// `out`.
int Hmac::Mac(const char* data, int length, ByteString& out) {
  Restart();
  int status = Update(data, length);
  if (status == 0) status = Final();
  if (status == 0) status = out.Set(GetMac(), GetMacLength());
  return status;
}

int Hmac::MacInto(const char* data, int length, unsigned char* out) {
  Restart();
  TORNELL_TRY(Update(data, length));
  TORNELL_TRY(Final());
  // `out` must have room for GetMacLength bytes.
  std::memcpy(out, GetMac(), size_t(GetMacLength()));
  return kStatusOk;
}

int Hmac::MacPair(Hmac& first, const char* firstData, int firstLength, unsigned char* firstOut, Hmac& second,
                  const char* secondData, int secondLength, unsigned char* secondOut) {
  const bool refused = firstLength < 0 || (firstData == nullptr && firstLength > 0) || secondLength < 0 ||
                       (secondData == nullptr && secondLength > 0);
  // If either object runs on contexts, or any input is refused, both MACs are computed one after
  // the other, and MacInto reports any refusal.
  if (first.words_ == 0 || second.words_ == 0 || refused) {
    TORNELL_TRY(first.MacInto(firstData, firstLength, firstOut));
    return second.MacInto(secondData, secondLength, secondOut);
  }
  TORNELL_TRY(first.StartMessage());
  // One object's second message runs on spare words from the same keyed states.
  ShaMidstate spare;
  ShaMidstate* secondRun = &second.run_;
  // When both sides are the same object, spare starts from first's inner_ (made current by
  // first.StartMessage), so first.run_ is left undisturbed.
  if (&second == &first) {
    spare.Select(first.id_);
    spare.StartKeyed(first.inner_);
    secondRun = &spare;
  } else {
    int status = second.StartMessage();
    if (status != kStatusOk) {
      // The first message is abandoned too, so neither object is left mid-message.
      first.padsPending_ = 1;
      return status;
    }
  }
  first.run_.Absorb(digestbytes::Bytes(firstData), size_t(firstLength));
  secondRun->Absorb(digestbytes::Bytes(secondData), size_t(secondLength));
  const bool done =
      ShaMidstate::FinishOuterPair(first.run_, first.outer_, firstOut, *secondRun, second.outer_, secondOut);
  // Both objects start a new message next time; neither object's mac_ is touched.
  first.padsPending_ = 1;
  second.padsPending_ = 1;
  SecureWipeObject(spare);
  return done ? kStatusOk : kStatusDigestFailed;
}

}  // namespace tornell

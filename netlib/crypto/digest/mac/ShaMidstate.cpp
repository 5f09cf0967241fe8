/*
 * Runs SHA-1 and the SHA-2 digests directly on their chaining words. ShapeOf maps an id to its
 * family, block size, digest length and initial values, and Select copies that shape into the
 * object. A message starts at the initial values (Start) or at keyed words (StartKeyed). Absorb
 * compresses whole blocks and holds a partial block in block_, and padding writes the 0x80 byte
 * and the big-endian bit count into block_. FinishOuter reuses block_ to carry the inner digest as
 * the outer message, and FinishOuterPair pairs the last compressions for the SHA-256 family.
 */
#include <tornell/crypto/digest/mac/ShaMidstate.h>

#include <cstring>

#include <tornell/core/secure/SecureWipe.h>
#include <tornell/crypto/digest/hash/BlockFeeder.h>
#include <tornell/crypto/digest/hash/DigestBytes.h>
#include <tornell/crypto/digest/hash/HashAlgorithm.h>
#include <tornell/crypto/digest/hash/Sha1Digest.h>
#include <tornell/crypto/digest/hash/Sha256Digest.h>
#include <tornell/crypto/digest/hash/Sha512Digest.h>

namespace tornell {

using namespace digestbytes;

namespace {

enum Family { kFamilySha1, kFamilySha256, kFamilySha512 };

// SHA-1 refuses a message of 2^64 bits or more; SHA-2 counts on modulo its field.
constexpr uint64_t kSha1MaxBytes = uint64_t{1} << 61;

struct Shape {
  Family family;
  int blockBytes;
  int digestBytes;
  const void* initialValues;
};

// Any id not listed here gets the SHA-1 shape.
Shape ShapeOf(int id) {
  using namespace HashAlgorithm;
  switch (id) {
    case kSha256: return {kFamilySha256, 64, 32, Sha256Digest::kInitialValues};
    case kSha224: return {kFamilySha256, 64, 28, Sha224Digest::kInitialValues};
    case kSha512: return {kFamilySha512, 128, 64, Sha512Digest::kInitialValues};
    case kSha384: return {kFamilySha512, 128, 48, Sha384Digest::kInitialValues};
    case kSha512_224: return {kFamilySha512, 128, 28, Sha512_224Digest::kInitialValues};
    case kSha512_256: return {kFamilySha512, 128, 32, Sha512_256Digest::kInitialValues};
    default: return {kFamilySha1, 64, 20, Sha1Digest::kInitialValues};
  }
}

void SetInitialValues(int id, ShaMidstate::Words& words) {
  const Shape shape = ShapeOf(id);
  if (shape.family == kFamilySha512) {
    std::memcpy(words.w64, shape.initialValues, sizeof words.w64);
  } else {
    // SHA-1 has five 32-bit words and SHA-224 and SHA-256 have eight; the SHA-512 family fills all
    // eight 64-bit words.
    std::memcpy(words.w32, shape.initialValues, (shape.family == kFamilySha1 ? 5 : 8) * sizeof(uint32_t));
  }
}

void CompressWords(int family, ShaMidstate::Words& words, const unsigned char* blocks, size_t count) {
  switch (family) {
    case kFamilySha1: Sha1Digest::Compress(words.w32, blocks, count); break;
    case kFamilySha256: Sha256Digest::Compress(words.w32, blocks, count); break;
    default: Sha512Digest::Compress(words.w64, blocks, count); break;
  }
}

}  // namespace

bool ShaMidstate::Serves(int id) {
  using namespace HashAlgorithm;
  switch (id) {
    case kSha1:
    case kSha256:
    case kSha224:
    case kSha512:
    case kSha384:
    case kSha512_224:
    case kSha512_256:
      return true;
    default:
      return false;
  }
}

void ShaMidstate::Select(int id) {
  const Shape shape = ShapeOf(id);
  id_ = id;
  family_ = shape.family;
  blockBytes_ = shape.blockBytes;
  digestBytes_ = shape.digestBytes;
  Start();
}

void ShaMidstate::KeyPads(const unsigned char* innerPad, const unsigned char* outerPad, Words& inner,
                          Words& outer) const {
  SetInitialValues(id_, inner);
  SetInitialValues(id_, outer);
  // The two pads of SHA-224 or SHA-256 go through a single paired compression call.
  if (family_ == kFamilySha256) {
    Sha256Digest::CompressPair(inner.w32, innerPad, outer.w32, outerPad);
  } else {
    CompressWords(family_, inner, innerPad, 1);
    CompressWords(family_, outer, outerPad, 1);
  }
}

void ShaMidstate::Start() {
  SetInitialValues(id_, words_);
  bytes_ = 0;
  failed_ = 0;
}

void ShaMidstate::StartKeyed(const Words& words) {
  words_ = words;
  // The keyed block counts toward the message length: 64 bytes for SHA-256, 128 for SHA-512.
  bytes_ = uint64_t(blockBytes_);
  failed_ = 0;
}

void ShaMidstate::Compress(const unsigned char* blocks, size_t count) { CompressWords(family_, words_, blocks, count); }

void ShaMidstate::Absorb(const unsigned char* data, size_t length) {
  if (length == 0 || failed_) return;
  // Written as a subtraction so that bytes_ + length cannot wrap. Once failed is set, later Absorb
  // calls do nothing and padding returns false.
  if (family_ == kFamilySha1 && length >= kSha1MaxBytes - bytes_) {
    failed_ = 1;
    return;
  }
  const size_t block = size_t(blockBytes_);
  // Block sizes here are 64 or 128, both powers of two, so the mask gives the remainder. For
  // example, 70 bytes so far with 64-byte blocks leaves 6 bytes held.
  const size_t held = size_t(bytes_) & (block - 1);
  bytes_ += length;
  FeedBlocks(block_, held, block, data, length,
             [this](const unsigned char* p, size_t k) { Compress(p, k); });
}

bool ShaMidstate::PadToLastBlock() {
  if (failed_) return false;
  const size_t block = size_t(blockBytes_);
  const size_t lengthField = family_ == kFamilySha512 ? 16 : 8;
  size_t at = size_t(bytes_) & (block - 1);
  block_[at++] = 0x80;
  // Handles the case where the length field no longer fits. With SHA-256 and 120 bytes so far,
  // 0x80 goes at offset 56; since 57 exceeds 56, this block is zero-filled and compressed, and the
  // count goes into a fresh block.
  if (at > block - lengthField) {
    std::memset(block_ + at, 0, block - at);
    Compress(block_, 1);
    at = 0;
  }
  std::memset(block_ + at, 0, block - 8 - at);
  // The high half of SHA-512's 128-bit count; zero is already in place.
  if (family_ == kFamilySha512) StoreBe64(block_ + block - 16, bytes_ >> 61);
  // The bit count is the byte count times 8. For SHA-512, the three bits shifted out here are the
  // ones stored by >> 61 above.
  StoreBe64(block_ + block - 8, bytes_ << 3);
  return true;
}

bool ShaMidstate::Pad() {
  if (!PadToLastBlock()) return false;
  Compress(block_, 1);
  return true;
}

void ShaMidstate::StoreDigest(unsigned char* out) const {
  const int n = digestBytes_;
  if (family_ == kFamilySha512) {
    int i = 0;
    // SHA-512/224 stores three whole words (24 bytes) plus 4 bytes of the fourth; SHA-384 stores
    // six whole words.
    for (; 8 * i + 8 <= n; ++i) StoreBe64(out + 8 * i, words_.w64[i]);
    if (8 * i < n) {  // SHA-512/224 ends within a word
      unsigned char last[8];
      StoreBe64(last, words_.w64[i]);
      std::memcpy(out + 8 * i, last, size_t(n - 8 * i));
      SecureWipeObject(last);
    }
  } else {
    // SHA-1's 20 bytes come from five words, and SHA-224's 28 bytes from seven.
    for (int i = 0; 4 * i < n; ++i) StoreBe32(out + 4 * i, words_.w32[i]);
  }
}

bool ShaMidstate::Finish(unsigned char* out) {
  if (!Pad()) return false;
  StoreDigest(out);
  return true;
}

void ShaMidstate::StartOuter(const Words& outer) {
  // The inner digest goes where the outer message's one block is padded.
  StoreDigest(block_);
  words_ = outer;
  // With SHA-256 this is 64 + 32 = 96 bytes. The padding then puts 0x80 at offset 32 and a count
  // of 768 bits, all within one block.
  bytes_ = uint64_t(blockBytes_) + uint64_t(digestBytes_);
}

bool ShaMidstate::FinishOuter(const Words& outer, unsigned char* out) {
  if (!Pad()) return false;
  // Pad has compressed the inner message's last block, so the words now hold the inner digest that
  // StartOuter stores.
  StartOuter(outer);
  if (!Pad()) return false;
  StoreDigest(out);
  return true;
}

bool ShaMidstate::FinishOuterPair(ShaMidstate& first, const Words& firstOuter, unsigned char* firstOut,
                                  ShaMidstate& second, const Words& secondOuter, unsigned char* secondOut) {
  if (first.family_ != kFamilySha256 || second.family_ != kFamilySha256) {
    return first.FinishOuter(firstOuter, firstOut) && second.FinishOuter(secondOuter, secondOut);
  }
  // SHA-2 counts its length modulo its field: padding cannot fail here.
  (void)first.PadToLastBlock();
  (void)second.PadToLastBlock();
  // Compresses the inner messages' last blocks. PadToLastBlock has already compressed any earlier
  // block that lacked room for the count.
  Sha256Digest::CompressPair(first.words_.w32, first.block_, second.words_.w32, second.block_);
  first.StartOuter(firstOuter);
  second.StartOuter(secondOuter);
  (void)first.PadToLastBlock();
  (void)second.PadToLastBlock();
  // The outer message (keyed block plus digest) always fits in one block after its keyed block, so
  // this single paired call finishes both MACs.
  Sha256Digest::CompressPair(first.words_.w32, first.block_, second.words_.w32, second.block_);
  first.StoreDigest(firstOut);
  second.StoreDigest(secondOut);
  return true;
}

}  // namespace tornell

/*
 * Implements Keccak sponge digests. Update keeps a partial block in tail, and each full rate-sized
 * block is XORed little-endian into the first rate/8 lanes and then permuted with KeccakF1600.
 * FinishWith pads the tail with a domain byte, absorbs it and squeezes outputBits/8 bytes into the
 * output ByteString. Final picks the domain byte from paddingMode, and ShakeDigest uses its own
 * byte and a settable output length.
 */
#include <tornell/crypto/digest/hash/Sha3Digest.h>

#include <tornell/core/base/Status.h>

#include <cstring>

#include <tornell/crypto/digest/hash/BlockFeeder.h>
#include <tornell/crypto/digest/hash/DigestBytes.h>
#include <tornell/crypto/digest/hash/KeccakF1600.h>
#include <tornell/crypto/digest/hash/ShakeDigest.h>

namespace tornell {

using namespace digestbytes;

Sha3Digest::Sha3Digest(int rateBytes, int bits) : rate(rateBytes), outputBits(bits), paddingMode(1) {
  (void)Reset();  // resetting cannot fail
}

int Sha3Digest::Reset() {
  tailCount = 0;
  output.Clear();
  std::memset(lanes, 0, sizeof lanes);
  return kStatusOk;
}

int Sha3Digest::SetPaddingMode(int mode) {
  paddingMode = mode;
  return kStatusOk;
}

void Sha3Digest::Absorb(const unsigned char* data, size_t blocks) {
  // Every rate set in the constructors is a multiple of 8, so a block fills whole lanes; a rate of
  // 72 gives 9 lanes.
  const int words = rate / 8;
  for (; blocks > 0; --blocks, data += rate) {
    for (int i = 0; i < words; ++i) lanes[i] ^= LoadLe64(data + 8 * i);
    KeccakF1600(lanes);
  }
}

void Sha3Digest::Update(const char* data, int length) {
  if (length <= 0 || data == nullptr) return;
  // FeedBlocks returns the count of bytes left in tail, which becomes the new tailCount.
  tailCount = static_cast<int>(FeedBlocks(tail, static_cast<size_t>(tailCount),
                                          static_cast<size_t>(rate), Bytes(data),
                                          static_cast<size_t>(length),
                                          [this](const unsigned char* p, size_t k) { Absorb(p, k); }));
}

unsigned char* Sha3Digest::FinishWith(unsigned char domain) {
  unsigned char block[kMaxRate] = {};
  std::memcpy(block, tail, static_cast<size_t>(tailCount));
  block[tailCount] = domain;
  // The OR lets the domain byte and 0x80 share a byte. With rate 136 and 135 tail bytes,
  // block[135] becomes 0x06 | 0x80 = 0x86.
  block[rate - 1] |= 0x80;

  int outBytes = outputBits / 8;
  output.Clear();
  // The output buffer is allocated before absorbing, so a failed allocation returns null and
  // leaves the sponge untouched.
  if (output.AppendRepeated(outBytes, 0) != 0) return nullptr;
  Absorb(block, 1);

  unsigned char* out = output.Bytes();
  int done = 0;
  while (done < outBytes) {
    // Output is squeezed up to rate bytes at a time, with a permutation only between chunks. For
    // example, 200 bytes at rate 136 come out as 136 bytes, then a permutation, then 64 bytes.
    int chunk = outBytes - done < rate ? outBytes - done : rate;
    // Byte i of a chunk is bits 8*(i%8) of lane i/8.
    for (int i = 0; i < chunk; ++i) out[done + i] = static_cast<unsigned char>(lanes[i / 8] >> (8 * (i % 8)));
    done += chunk;
    if (done < outBytes) KeccakF1600(lanes);
  }
  return out;
}

// A paddingMode of kFipsPadding gives 0x06, and any other mode gives 0x01.
unsigned char* Sha3Digest::Final() { return FinishWith(paddingMode == kFipsPadding ? 0x06 : 0x01); }

int Sha3Digest::CopyFrom(const Sha3Digest& other) {
  std::memcpy(lanes, other.lanes, sizeof lanes);
  std::memcpy(tail, other.tail, sizeof tail);
  tailCount = other.tailCount;
  rate = other.rate;
  outputBits = other.outputBits;
  paddingMode = other.paddingMode;
  return kStatusOk;
}

int ShakeDigest::SetOutputBits(int bits) {
  outputBits = bits;
  return kStatusOk;
}

unsigned char* ShakeDigest::Final() { return FinishWith(0x1F); }

int ShakeDigest::CopyFrom(const ShakeDigest& other) { return Sha3Digest::CopyFrom(other); }

}  // namespace tornell

#pragma once
// HMAC's way through SHA-1 and the SHA-2 digests: a message hashed on the
// bare chaining words, from the initial values or from a keyed pad's words,
// its last block padded in place. No digest object stands around it, so a
// MAC costs its compressions and little else.
#include <cstddef>
#include <cstdint>

namespace tornell {

class ShaMidstate {
 public:
  static constexpr int kMaxBlockBytes = 128;

  // The chaining words of any of the digests (SHA-1 fills five 32-bit ones).
  union Words {
    uint32_t w32[8];
    uint64_t w64[8];
  };

  // SHA-1, SHA-224, SHA-256, SHA-384, SHA-512, SHA-512/224 and SHA-512/256.
  static bool Serves(int id);

  // Selects a served id; a message in progress is abandoned.
  void Select(int id);
  int BlockBytes() const { return blockBytes_; }
  int DigestBytes() const { return digestBytes_; }
  // SHA-1's bit count has run over: the message has no digest.
  bool Failed() const { return failed_ != 0; }

  // The words after one block from the initial values, for the two keyed
  // pads at once.
  void KeyPads(const unsigned char* innerPad, const unsigned char* outerPad, Words& inner, Words& outer) const;
  // A message from the initial values.
  void Start();
  // A message whose first block is already in `words`.
  void StartKeyed(const Words& words);
  void Absorb(const unsigned char* data, size_t length);
  // The digest, DigestBytes() bytes, into `out`; false once SHA-1's bit
  // count has run over, as the SHA-1 object refuses the message then.
  [[nodiscard]] bool Finish(unsigned char* out);
  // Finishes the message as the inner hash of an HMAC and hashes its digest
  // as the outer message from `outer`: the MAC, DigestBytes() bytes, into
  // `out`. False as Finish.
  [[nodiscard]] bool FinishOuter(const Words& outer, unsigned char* out);
  // FinishOuter for two messages. SHA-224 and SHA-256 compress the last
  // blocks of the two side by side; the other digests finish one message
  // after the other, the second not at all once the first has failed.
  [[nodiscard]] static bool FinishOuterPair(ShaMidstate& first, const Words& firstOuter, unsigned char* firstOut,
                                            ShaMidstate& second, const Words& secondOuter, unsigned char* secondOut);

 private:
  // The padding with the bit count written; a block it fills before the
  // last is compressed, the last is left in block_.
  [[nodiscard]] bool PadToLastBlock();
  // The same with the last block compressed: the digest is then in the words.
  [[nodiscard]] bool Pad();
  // The inner digest as the outer message after the outer pad's words.
  void StartOuter(const Words& outer);
  void Compress(const unsigned char* blocks, size_t count);
  void StoreDigest(unsigned char* out) const;

  int id_ = 0;
  int family_ = 0;
  int blockBytes_ = 64;
  int digestBytes_ = 20;
  int failed_ = 0;
  uint64_t bytes_ = 0;  // message bytes so far, the keyed block included
  Words words_ = {};
  unsigned char block_[kMaxBlockBytes];  // written before it is read
};

}  // namespace tornell

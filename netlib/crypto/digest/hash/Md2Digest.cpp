/*
 * Computes the MD2 digest. Update gathers 16-byte blocks and passes each to Transform, which mixes
 * the block into the 48-byte x state and folds it into a running checksum. Final pads, transforms
 * the checksum itself, and reads the digest from x. With no length counter, no input length makes
 * it fail.
 */
#include <tornell/crypto/digest/hash/Md2Digest.h>

#include <tornell/core/base/Status.h>

#include <cstring>

#include <tornell/crypto/digest/hash/BlockFeeder.h>
#include <tornell/crypto/digest/hash/DigestBytes.h>

namespace tornell {

namespace {

// The permutation of 0-255 built from the digits of pi.
const unsigned char kPiSubst[256] = {
    41,  46,  67,  201, 162, 216, 124, 1,   61,  54,  84,  161, 236, 240, 6,   19,  98,  167, 5,
    243, 192, 199, 115, 140, 152, 147, 43,  217, 188, 76,  130, 202, 30,  155, 87,  60,  253, 212,
    224, 22,  103, 66,  111, 24,  138, 23,  229, 18,  190, 78,  196, 214, 218, 158, 222, 73,  160,
    251, 245, 142, 187, 47,  238, 122, 169, 104, 121, 145, 21,  178, 7,   63,  148, 194, 16,  137,
    11,  34,  95,  33,  128, 127, 93,  154, 90,  144, 50,  39,  53,  62,  204, 231, 191, 247, 151,
    3,   255, 25,  48,  179, 72,  165, 181, 209, 215, 94,  146, 42,  172, 86,  170, 198, 79,  184,
    56,  210, 150, 164, 125, 182, 118, 252, 107, 226, 156, 116, 4,   241, 69,  157, 112, 89,  100,
    113, 135, 32,  134, 91,  207, 101, 230, 45,  168, 2,   27,  96,  37,  173, 174, 176, 185, 246,
    28,  70,  97,  105, 52,  64,  126, 15,  85,  71,  163, 35,  221, 81,  175, 58,  195, 92,  249,
    206, 186, 197, 234, 38,  44,  83,  13,  110, 133, 40,  132, 9,   211, 223, 205, 244, 65,  129,
    77,  82,  106, 220, 55,  200, 108, 193, 171, 250, 36,  225, 123, 8,   12,  189, 177, 74,  120,
    136, 149, 139, 227, 99,  232, 109, 233, 203, 213, 254, 59,  0,   29,  57,  242, 239, 183, 14,
    102, 88,  208, 228, 166, 119, 114, 248, 235, 117, 75,  10,  49,  68,  80,  180, 143, 237, 31,
    26,  219, 153, 141, 51,  159, 17,  131, 20};

}  // namespace

void Md2Digest::Reset() {
  buffered = 0;
  std::memset(x, 0, sizeof x);
  std::memset(checksum, 0, sizeof checksum);
}

void Md2Digest::Transform(const unsigned char* block) {
  for (int j = 0; j < 16; ++j) {
    // x[16..31] take the block and x[32..47] the block xored with x[0..15]; only x[0..15] carries
    // over to the next block.
    x[16 + j] = block[j];
    x[32 + j] = static_cast<unsigned char>(block[j] ^ x[j]);
  }
  unsigned t = 0;
  // Eighteen passes over all 48 bytes; t chains through every byte and gains the pass number,
  // modulo 256, between passes.
  for (int round = 0; round < 18; ++round) {
    for (int k = 0; k < 48; ++k) t = x[k] ^= kPiSubst[t];
    t = (t + round) & 0xFF;
  }
  unsigned last = checksum[15];
  // Each checksum byte depends on the one just updated, starting from the previous block's last
  // checksum byte.
  for (int j = 0; j < 16; ++j) last = checksum[j] ^= kPiSubst[block[j] ^ last];
}

void Md2Digest::Update(const char* data, int length) {
  if (length <= 0 || data == nullptr) return;
  buffered = static_cast<uint32_t>(digestbytes::FeedBlocks(
      buffer, buffered, kBlockBytes, digestbytes::Bytes(data), static_cast<size_t>(length),
      [this](const unsigned char* p, size_t blocks) {
        for (; blocks > 0; --blocks, p += kBlockBytes) Transform(p);
      }));
}

unsigned char* Md2Digest::Final() {
  // The pad byte equals the count of pad bytes, 1 to 16: with 13 bytes held, three bytes of 3;
  // with none held, a full block of 16.
  unsigned char pad = static_cast<unsigned char>(kBlockBytes - buffered);
  std::memset(buffer + buffered, pad, pad);
  Transform(buffer);
  unsigned char sum[16];
  // Transform rewrites checksum while it reads its block, so the checksum goes in as a copy.
  std::memcpy(sum, checksum, sizeof sum);
  Transform(sum);
  std::memcpy(digest, x, kDigestBytes);
  digest[kDigestBytes] = 0;
  return digest;
}

int Md2Digest::CopyFrom(const Md2Digest& other) {
  *this = other;
  return kStatusOk;
}

}  // namespace tornell

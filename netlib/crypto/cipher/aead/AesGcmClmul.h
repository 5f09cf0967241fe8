#pragma once
// AES-GCM on AES-NI and PCLMULQDQ. Values handed to GHASH are kept in GCM's
// byte order; the H powers are byte-reversed (the layout the carry-less
// multiply works on). Callers check cpu::Has(cpu::path::kAesGcmClmul) first.
#include <cstddef>
#include <cstdint>

namespace tornell::gcmclmul {

void EncryptBlock(const uint8_t* roundKeys, int rounds, const uint8_t* in, uint8_t* out);
// hPowers holds H^1 .. H^have, 16 bytes each; this adds H^(have+1) .. H^want
// (H^1 from h when have is 0). A key's short records need only H^1: the
// higher powers are made when the first long stretch of data comes.
void Powers(const uint8_t* h, uint8_t* hPowers, int have, int want);
// x = x * H.
void MultiplyH(uint8_t* x, const uint8_t* hPowers);
// Counter mode over blocks whole blocks starting with the counter block given
// (advanced by blocks, inc32), absorbing the ciphertext side into x.
void CtrBlocks(const uint8_t* roundKeys, int rounds, uint8_t* counter, uint8_t* x,
               const uint8_t* hPowers, const uint8_t* in, uint8_t* out, size_t blocks, bool encrypt);

// A whole message whose pre-counter block j0 comes from a 96-bit IV, for
// messages of a few hundred bytes: the tag mask E(j0) is ciphered with the
// first counter blocks, and GHASH reduces once per eight blocks when
// hPowers holds H^1 .. H^8 (powers >= 8), else once per block. Writes the
// GHASH value (in GCM's byte order, lengths included) to hash and E(j0) to
// mask; out may be in.
struct Message {
  const uint8_t* aad;
  size_t aadLength;
  const uint8_t* in;
  uint8_t* out;
  size_t length;
  bool encrypt;
};
void WholeMessage(const uint8_t* roundKeys, int rounds, const uint8_t* hPowers, int powers, const uint8_t* j0,
                  const Message& message, uint8_t* hash, uint8_t* mask);

// The same over a multiple of sixteen blocks with VAES and VPCLMULQDQ, four
// blocks to a 512-bit vector (cpu::path::kAesGcmVaes512 first). hWide holds
// H^16, H^15, ... H^1: the lane order of the sixteen-block loop.
void CtrBlocksWide(const uint8_t* roundKeys, int rounds, uint8_t* counter, uint8_t* x, const uint8_t* hWide,
                   const uint8_t* in, uint8_t* out, size_t blocks, bool encrypt);

// The same on 256-bit vectors, two blocks to a register, for processors
// with VAES and VPCLMULQDQ but no AVX-512 (cpu::path::kAesGcmVaes256 first).
// GHASH of one sixteen-block chunk runs between the AES rounds of the next.
void CtrBlocksVaes256(const uint8_t* roundKeys, int rounds, uint8_t* counter, uint8_t* x, const uint8_t* hWide,
                      const uint8_t* in, uint8_t* out, size_t blocks, bool encrypt);

}  // namespace tornell::gcmclmul

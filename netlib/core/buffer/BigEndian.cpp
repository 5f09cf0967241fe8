/*
 * Packs and unpacks unsigned integers most significant byte first; reads are clamped to the bytes
 * present.
 */
#include <tornell/core/buffer/BigEndian.h>

namespace tornell {

void BigEndian::Write(uint64_t value, void* buffer, int start, int count) {
  unsigned char* out = static_cast<unsigned char*>(buffer) + start;
  for (int i = count - 1; i >= 0; --i) {
    out[i] = static_cast<unsigned char>(value);
    value >>= 8;
  }
}

uint32_t BigEndian::Read(const void* buffer, int length, int start, int count) {
  if (start < 0 || start >= length) return 0;
  // Example: count 3 at start 6 of an 8-byte buffer reads only two bytes, giving their 16-bit
  // value.
  int n = count < 4 ? count : 4;
  if (n > length - start) n = length - start;
  const unsigned char* in = static_cast<const unsigned char*>(buffer) + start;
  uint32_t value = 0;
  for (int i = 0; i < n; ++i) value = (value << 8) | in[i];
  return value;
}

int BigEndian::BitLength(const void* buffer, int length) {
  const unsigned char* at = static_cast<const unsigned char*>(buffer);
  while (length > 0 && *at == 0) {
    ++at;
    --length;
  }
  if (length <= 0) return 0;
  // Bytes 00 01 80 skip the zero, then give 8 * 1 + 1 = 9 bits.
  return 8 * (length - 1) + (32 - __builtin_clz(static_cast<unsigned>(at[0])));
}

}  // namespace tornell

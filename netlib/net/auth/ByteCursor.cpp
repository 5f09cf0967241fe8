/*
 * Collects bytes by appending and reads them back through a moving position. ByteAt, ReadBytes and
 * ReadCString stop at limit_. ReadBigEndian builds values from ByteAt, and Skip advances. Reset
 * empties the bytes and zeroes the limit and the position together.
 */
#include <tornell/net/auth/ByteCursor.h>

#include <cstring>

#include <tornell/core/base/Status.h>

namespace tornell {

void ByteCursor::Reset() {
  bytes_.Clear();
  limit_ = 0;
  position_ = 0;
}

int ByteCursor::Append(const void* data, int offset, int length) {
  // Null data or a non-positive length appends nothing and still succeeds. Otherwise offset picks
  // the first byte taken from data.
  if (data == nullptr || length <= 0) return kStatusOk;
  return bytes_.Append(static_cast<const char*>(data) + offset, length);
}

int ByteCursor::AppendNul() { return bytes_.AppendByte(0); }

int ByteCursor::AppendCString(const char* text) {
  TORNELL_TRY(bytes_.Append(text));
  return bytes_.AppendByte(0);
}

unsigned ByteCursor::ByteAt(int i) const {
  return (i >= 0 && i < limit_ && i < bytes_.Length()) ? bytes_.Bytes()[i] : 0u;
}

uint32_t ByteCursor::ReadBigEndian(int n) {
  uint32_t value = 0;
  // Example: bytes 01 02 at position_ with n 2 give 0x0102. A byte at or past the limit reads as
  // 0, so a short message yields zero-padded values.
  for (int i = 0; i < n; ++i) value = (value << 8) | ByteAt(position_ + i);
  Skip(n);
  return value;
}

void ByteCursor::Skip(int n) {
  // Clamps at the loaded length, so position_ stays within the bytes held.
  if (n > 0) position_ = n > bytes_.Length() - position_ ? bytes_.Length() : position_ + n;
}

int ByteCursor::ReadBytes(ByteString& out, int n) {
  const int left = limit_ - position_;
  if (n > left) n = left;
  if (n <= 0) return out.Set("");
  TORNELL_TRY(out.Set(bytes_.Data() + position_, n));
  position_ += n;
  return kStatusOk;
}

int ByteCursor::ReadCString(ByteString& out) {
  const int left = limit_ - position_;
  if (left <= 0) return out.Set("");
  const char* start = bytes_.Data() + position_;
  // memchr searches only what is left before the limit. With no zero byte, the rest up to the
  // limit is taken and nothing extra is skipped.
  const void* zero = std::memchr(start, 0, static_cast<size_t>(left));
  const int n = zero != nullptr ? static_cast<int>(static_cast<const char*>(zero) - start) : left;
  TORNELL_TRY(out.Set(start, n));
  position_ += zero != nullptr ? n + 1 : n;
  return kStatusOk;
}

}  // namespace tornell

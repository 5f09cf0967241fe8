/*
 * Gives a byte block one cursor that writes append at and reads take from, with big-endian integer
 * helpers, length-prefixed reads, and patches and peeks at absolute offsets. Bytes live first in
 * an embedded block; copying a buffer moves them into a heap block shared by reference count, so
 * copies read the same bytes at their own positions. Storage is set up lazily by the first
 * operation that needs it. A read or range that does not fit answers kStatusWireShort, or -1 from
 * the value and peek forms.
 */
#include <tornell/core/buffer/WireBuffer.h>

#include <cstring>
#include <utility>

#include <tornell/core/buffer/Allocation.h>
#include <tornell/core/buffer/BigEndian.h>

namespace tornell {

// A constructor cannot report: bytes that cannot be copied leave the buffer empty.
WireBuffer::WireBuffer(const void* buffer, int offset, int length) {
  static_cast<void>(Assign(buffer, offset, length));
}

// A copy that cannot get a shared block starts empty, like one of bytes that cannot be copied.
WireBuffer::WireBuffer(const WireBuffer& other) : position_(other.position_) {
  // Share moves the source's bytes into a heap block only when it succeeds, so on failure the
  // source keeps its bytes untouched.
  if (other.Share() != kStatusOk) {
    position_ = 0;
    return;
  }
  storage_ = other.storage_;
  if (storage_ != nullptr) storage_->AddRef();
}

WireBuffer::~WireBuffer() {
  // The embedded block dies with the object; a shared block is only released, and is deleted when
  // its last buffer goes.
  if (storage_ != nullptr && !OwnsLocal()) storage_->Release();
}

int WireBuffer::Share() const {
  if (!OwnsLocal()) return kStatusOk;
  SharedBytes* shared = NewOrNull<SharedBytes>();
  if (shared == nullptr) return kStatusNoMemory;
  // The bytes move rather than copy; the one reference taken here belongs to the source, and the
  // copy adds its own.
  shared->Bytes() = std::move(local_.Bytes());
  shared->AddRef();
  storage_ = shared;
  return kStatusOk;
}

// Always succeeds: the first caller points storage_ at the embedded block and rewinds the cursor,
// and a set storage_ is kept.
int WireBuffer::EnsureStorage() {
  if (storage_ != nullptr) return kStatusOk;
  position_ = 0;
  storage_ = &local_;
  return kStatusOk;
}

int WireBuffer::Assign(const void* buffer, int offset, int length) {
  int status = EnsureStorage();
  if (status == kStatusOk) status = storage_->Set(buffer, offset, length);
  if (status == kStatusOk) position_ = 0;
  return status;
}

int WireBuffer::Assign(const WireBuffer& other) {
  int status = EnsureStorage();
  if (status != kStatusOk) return status;
  if (other.storage_ == nullptr) {
    status = storage_->Clear();
  } else if (other.storage_ != storage_) {
    status = storage_->CopyFrom(*other.storage_);
  }
  if (status == kStatusOk) position_ = other.position_;
  return status;
}

int WireBuffer::Clear() {
  position_ = 0;
  if (storage_ != nullptr) storage_->Clear();
  return kStatusOk;
}

int WireBuffer::Reuse() {
  position_ = 0;
  if (storage_ == nullptr) return kStatusOk;
  // A block other buffers still read is let go rather than truncated, so their bytes stay; the
  // next write starts on the embedded block.
  if (!OwnsLocal() && storage_->References() > 1) {
    storage_->Release();
    storage_ = nullptr;
    return kStatusOk;
  }
  return storage_->Bytes().Truncate(0);
}

int WireBuffer::Reserve(int capacity) {
  const int status = EnsureStorage();
  return status != kStatusOk ? status : storage_->Reserve(capacity);
}

int WireBuffer::Remaining() const {
  const int length = Length();
  // The cursor counts bytes written as well as read, so after Puts alone it sits at the end and
  // nothing remains.
  if (position_ < 0 || position_ >= length) return 0;
  return length - position_;
}

int WireBuffer::PutBig(uint64_t value, int count) {
  unsigned char bytes[8];
  // Example: PutU24(0x012345) appends 01 23 45 and moves the cursor by 3; higher bits of value are
  // dropped.
  BigEndian::Write(value, bytes, 0, count);
  return PutBytes(bytes, count);
}

int WireBuffer::PutU8(int value) { return PutBig(static_cast<uint8_t>(value), 1); }
int WireBuffer::PutU16(int value) { return PutBig(static_cast<uint32_t>(value), 2); }
int WireBuffer::PutU24(int value) { return PutBig(static_cast<uint32_t>(value), 3); }
int WireBuffer::PutU32(int value) { return PutBig(static_cast<uint32_t>(value), 4); }
int WireBuffer::PutU64(int64_t value) { return PutBig(static_cast<uint64_t>(value), 8); }

int WireBuffer::PutBytes(const void* buffer, int length) {
  int status = EnsureStorage();
  if (status != kStatusOk) return status;
  // Null or empty input is a successful no-op, though storage is still set up.
  if (buffer == nullptr || length <= 0) return kStatusOk;
  status = storage_->Append(buffer, length);
  if (status == kStatusOk) position_ += length;
  return status;
}

int WireBuffer::PutBytes(const void* buffer, int offset, int length) {
  if (buffer == nullptr) return PutBytes(nullptr, 0);
  return PutBytes(static_cast<const char*>(buffer) + offset, length);
}

int WireBuffer::PutBytes(const WireBuffer& other) {
  // Our own bytes appended to themselves must be taken aside first.
  if (other.storage_ != nullptr && other.storage_ == storage_) {
    ByteString copy;
    int status = copy.Assign(storage_->Bytes());
    return status != kStatusOk ? status : PutBytes(copy);
  }
  return PutBytes(other.Data(), other.Length());
}

int WireBuffer::PutBytes(const ByteString& bytes) { return PutBytes(bytes.Data(), bytes.Length()); }

int WireBuffer::WriteAt(const void* bytes, int offset, int length) {
  int status = EnsureStorage();
  if (status != kStatusOk) return status;
  // Writes at an absolute offset without moving the cursor. Example: with 4 bytes held, 2 bytes at
  // offset 6 grow the length to 8.
  if (offset < 0 || length < 0) return kStatusWireShort;
  const int64_t end = static_cast<int64_t>(offset) + length;
  if (end > INT_MAX) return kStatusNoMemory;
  if (end > storage_->Length()) {
    // Grown bytes between the old end and the offset are zero, not stale.
    status = storage_->SetLength(static_cast<int>(end));
    if (status != kStatusOk) return status;
  }
  if (bytes != nullptr && length > 0) std::memmove(storage_->Data() + offset, bytes, static_cast<size_t>(length));
  return kStatusOk;
}

// Example: 300 at offset 0 overwrites the first two bytes with 01 2C; the cursor does not move.
int WireBuffer::PatchU16(int offset, int value) {
  unsigned char bytes[2];
  BigEndian::Write(static_cast<uint32_t>(value), bytes, 0, 2);
  return WriteAt(bytes, offset, 2);
}

int WireBuffer::PatchU24(int offset, int value) {
  unsigned char bytes[3];
  BigEndian::Write(static_cast<uint32_t>(value), bytes, 0, 3);
  return WriteAt(bytes, offset, 3);
}

int WireBuffer::CopyOut(int offset, int count, void* buffer, int bufferOffset) const {
  // The sum is taken in 64 bits so offset + count cannot overflow int before the bounds check.
  if (offset < 0 || count < 0 || static_cast<int64_t>(offset) + count > Length()) return kStatusWireShort;
  if (count > 0) std::memcpy(static_cast<char*>(buffer) + bufferOffset, Data() + offset, static_cast<size_t>(count));
  return kStatusOk;
}

int WireBuffer::Require(int n) const {
  return (n < 0 || Remaining() < n) ? kStatusWireShort : kStatusOk;
}

int WireBuffer::Require(int offset, int n) const {
  if (n < 0 || offset < 0 || offset > Length()) return kStatusWireShort;
  return Length() - offset < n ? kStatusWireShort : kStatusOk;
}

int WireBuffer::GetBig(int count, int& out) {
  int status = EnsureStorage();
  if (status != kStatusOk) return status;
  // With fewer than count bytes left, neither out nor the cursor changes.
  if (Remaining() < count) return kStatusWireShort;
  out = static_cast<int>(BigEndian::Read(Bytes(), Length(), position_, count));
  position_ += count;
  return kStatusOk;
}

int WireBuffer::GetU16(int& out) { return GetBig(2, out); }
int WireBuffer::GetU24(int& out) { return GetBig(3, out); }
int WireBuffer::GetU32(int& out) { return GetBig(4, out); }

int WireBuffer::GetValue(int count) {
  int value = 0;
  // -1 stands for failure, which no value of one to three bytes can produce.
  return GetBig(count, value) == kStatusOk ? value : -1;
}

int WireBuffer::GetU16() { return GetValue(2); }
int WireBuffer::GetU24() { return GetValue(3); }
int WireBuffer::GetU32() { return GetValue(4); }
int WireBuffer::GetU8() { return GetValue(1); }

int WireBuffer::PeekBig(int offset, int count) {
  if (EnsureStorage() != kStatusOk) return -1;
  // Peeks read at an absolute offset and never move the cursor.
  if (offset < 0 || offset > Length() - count) return -1;
  return static_cast<int>(BigEndian::Read(Bytes(), Length(), offset, count));
}

int WireBuffer::PeekU8(int offset) { return PeekBig(offset, 1); }
int WireBuffer::PeekU16(int offset) { return PeekBig(offset, 2); }
int WireBuffer::PeekU24(int offset) { return PeekBig(offset, 3); }

int WireBuffer::GetBytes(int n, ByteString& out) {
  int status = EnsureStorage();
  if (status != kStatusOk) return status;
  // Takes at most what remains: asking 10 with 4 left copies 4; kStatusWireEnd only when nothing
  // at all is left.
  if (n < 1) return kStatusOk;
  const int available = Remaining();
  if (available <= 0) return kStatusWireEnd;
  const int count = n < available ? n : available;
  status = out.Set(Data() + position_, count);
  if (status == kStatusOk) position_ += count;
  return status;
}

int WireBuffer::GetBytes(void* buffer, int offset, int n) {
  int status = EnsureStorage();
  if (status != kStatusOk) return status;
  // Unlike the ByteString form, an empty remainder is success with nothing copied.
  const int available = Remaining();
  const int count = n < available ? n : available;
  if (count <= 0) return kStatusOk;
  std::memcpy(static_cast<char*>(buffer) + offset, Data() + position_, static_cast<size_t>(count));
  position_ += count;
  return kStatusOk;
}

const char* WireBuffer::Skip(int n) {
  if (EnsureStorage() != kStatusOk || Remaining() <= 0) return nullptr;
  // The move may go either way and saturates at the int range; past the bytes kEmptyText is
  // returned, and null only when nothing remained before the skip.
  const int64_t next = static_cast<int64_t>(position_) + n;
  position_ = next > INT_MAX ? INT_MAX : (next < INT_MIN ? INT_MIN : static_cast<int>(next));
  return (position_ < 0 || position_ >= Length()) ? kEmptyText : Data() + position_;
}

int WireBuffer::GetLengthPrefixed(ByteString& out) {
  out.Clear();
  int length = 0;
  int status = GetU32(length);
  if (status != kStatusOk) return status;
  // A prefix of 0x80000000 or more reads back negative through the int cast and is rejected.
  if (length < 0 || Remaining() < length) return kStatusWireShort;
  status = out.Set(Data() + position_, length);
  if (status == kStatusOk) position_ += length;
  return status;
}

int WireBuffer::GetBitCountPrefixed(ByteString& out) {
  out.Clear();
  int bits = 0;
  int status = GetU32(bits);
  if (status != kStatusOk) return status;
  // Example: a prefix of 12 bits takes (12 + 7) / 8 = 2 bytes; 64 bits keep the sum from
  // overflowing.
  const int64_t length = (static_cast<int64_t>(bits) + 7) / 8;
  if (bits < 0 || Remaining() < length) return kStatusWireShort;
  status = out.Set(Data() + position_, static_cast<int>(length));
  if (status == kStatusOk) position_ += static_cast<int>(length);
  return status;
}

}  // namespace tornell

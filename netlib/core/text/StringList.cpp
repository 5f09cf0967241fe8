/*
 * Implements the packed list: appends go to the end of the one buffer, while Set, RemoveAt and
 * RemoveRange move the tail with memmove and resize the buffer around it. Each change that moves
 * bytes also adjusts or resets the two remembered cursors, because OffsetOf trusts them as
 * starting points. Add, Set and AppendToLast check sizes and grow the buffer before touching any
 * entry, so a failure there leaves the list as it was.
 */
#include <tornell/core/text/StringList.h>

#include <cstdio>
#include <cstring>
#include <initializer_list>

#include <tornell/core/base/Status.h>
#include <tornell/core/text/TextUtils.h>

namespace tornell {

namespace {
// An entry of n bytes takes n + 4, so the next entry starts at offset + ReadLength24 + kOverhead.
constexpr int kOverhead = 4;  // 3 length bytes and a NUL

// "%d" of the low 32 bits, without printf: protocol code keeps its numbers in
// lists and adds them often. `out` holds at least 12 bytes.
int FormatLow32(char* out, size_t, long value) {
  const auto low = static_cast<int32_t>(static_cast<uint32_t>(value));
  char* cursor = out;
  if (low < 0) *cursor++ = '-';
  FormatPaddedUnsigned(&cursor, low < 0 ? 0u - static_cast<uint32_t>(low) : static_cast<uint32_t>(low), 0, '0');
  return static_cast<int>(cursor - out);
}
// Returns snprintf's count; any long long fits the 24-byte buffers its callers pass.
int FormatWide(char* out, size_t size, long value) {
  return std::snprintf(out, size, "%lld", static_cast<long long>(value));
}
}  // namespace

// The cursors hold offsets into the old data, so they are reset with it.
int StringList::Clear() {
  data_.Clear();
  count_ = 0;
  ForgetCursors();
  return kStatusOk;
}

// On failure count_ and the cursors stay as they were; on success the cursors are reset because
// they describe the previous layout.
int StringList::Assign(const StringList& other) {
  int status = data_.Assign(other.data_);
  if (status == kStatusOk) {
    count_ = other.count_;
    ForgetCursors();
  }
  return status;
}

// Big-endian: bytes 00 01 02 give 258; the largest value is kMaxEntry.
int StringList::ReadLength24(const void* at) {
  const unsigned char* p = static_cast<const unsigned char*>(at);
  return (p[0] << 16) | (p[1] << 8) | p[2];
}

// memmove lets the source overlap the data. A null source fills the entry with zero bytes, and the
// NUL after the bytes lets Get's pointer be read as a C string.
void StringList::WriteEntry(int offset, const void* bytes, int length) {
  unsigned char* p = data_.Bytes() + offset;
  p[0] = static_cast<unsigned char>(length >> 16);
  p[1] = static_cast<unsigned char>(length >> 8);
  p[2] = static_cast<unsigned char>(length);
  if (bytes != nullptr) {
    std::memmove(p + 3, bytes, static_cast<size_t>(length));
  } else {
    std::memset(p + 3, 0, static_cast<size_t>(length));
  }
  p[3 + length] = 0;
}

// A default Cursor, entry 0 at offset 0, is always a valid start; the nearer remembered entry not
// past i wins, and the walk adds each entry's size. Unless i already was the recent entry, it
// becomes recent_ and the old one older_: reading 5 then 6 walks one entry and keeps 5 for a later
// step back.
int StringList::OffsetOf(int i) const {
  Cursor from;
  if (recent_.index <= i) from = recent_;
  if (older_.index <= i && older_.index > from.index) from = older_;
  const unsigned char* data = data_.Bytes();
  int offset = from.offset;
  for (int k = from.index; k < i; ++k) offset += ReadLength24(data + offset) + kOverhead;
  if (i != recent_.index) {
    older_ = recent_;
    recent_ = {i, offset};
  }
  return offset;
}

void StringList::ForgetCursors() const {
  recent_ = {};
  older_ = {};
}

// Cursors at or before index keep their offsets because nothing before them moved.
void StringList::ShiftCursors(int index, int entries, int bytes) const {
  for (Cursor* cursor : {&recent_, &older_}) {
    if (cursor->index <= index) continue;
    cursor->index += entries;
    cursor->offset += bytes;
  }
}

// A null text adds an empty entry; an overlong one fails before anything changes.
int StringList::Add(const char* text) {
  if (text == nullptr) text = "";
  const size_t n = std::strlen(text);
  if (n > static_cast<size_t>(kMaxEntry)) return kStatusNoMemory;
  return Add(text, static_cast<int>(n));
}

// Resize may move the buffer, so a source inside it is kept as an offset and found again
// afterwards. Existing entries do not move, so the cursors stay valid, and count_ grows only after
// a successful resize.
int StringList::Add(const void* bytes, int length) {
  if (length < 0) length = 0;
  if (length > kMaxEntry) return kStatusNoMemory;
  const int old = data_.Length();
  const int64_t total = static_cast<int64_t>(old) + length + kOverhead;
  if (total > INT_MAX) return kStatusNoMemory;
  // The source may lie inside our own data, which can move as it grows.
  const char* own = data_.Data();
  const bool inside = bytes != nullptr && bytes >= own && bytes < own + old;
  const int64_t from = inside ? static_cast<const char*>(bytes) - own : 0;
  int status = data_.Resize(static_cast<int>(total));
  if (status != kStatusOk) return status;
  WriteEntry(old, inside ? data_.Data() + from : bytes, length);
  ++count_;
  return kStatusOk;
}

// FormatLow32 writes at most 11 characters, well within the buffer.
int StringList::AddInt(long value) {
  char text[24];
  return Add(text, FormatLow32(text, sizeof text, value));
}

int StringList::AddInt64(long value) {
  char text[24];
  return Add(text, FormatWide(text, sizeof text, value));
}

// The pointer starts just past the 3 length bytes.
const char* StringList::Get(int i) const {
  if (i < 0 || i >= count_) return kEmptyText;
  return data_.Data() + OffsetOf(i) + 3;
}

// The stored length, which counts any NUL inside the entry, unlike strlen of Get(i).
int StringList::EntryLength(int i) const {
  if (i < 0 || i >= count_) return 0;
  return ReadLength24(data_.Data() + OffsetOf(i));
}

int64_t StringList::GetLong(int i) const { return ParseLong(Get(i)); }
int64_t StringList::GetInt64(int i) const { return ParseInt64(Get(i)); }

// An out-of-range index is reported as such even when the text is also too long.
int StringList::Set(int i, const char* text) {
  if (text == nullptr) text = "";
  const size_t n = std::strlen(text);
  if (n > static_cast<size_t>(kMaxEntry)) {
    return (i < 0 || i >= count_) ? kStatusIndexRange : kStatusNoMemory;
  }
  return Set(i, text, static_cast<int>(n));
}

// The source is copied aside first because the tail move may overwrite it. The buffer grows before
// the tail moves so there is room, and shrinks only afterwards so no tail bytes are cut. Replacing
// a 3-byte entry at offset 10 with 1 byte moves the tail from 10 + 3 + 4 = 17 to 15 and shrinks
// the data by 2.
int StringList::Set(int i, const void* bytes, int length) {
  if (i < 0 || i >= count_) return kStatusIndexRange;
  if (length < 0) length = 0;
  if (length > kMaxEntry) return kStatusNoMemory;
  const int offset = OffsetOf(i);
  const int oldLength = ReadLength24(data_.Data() + offset);
  const int total = data_.Length();
  const int64_t newTotal = static_cast<int64_t>(total) + length - oldLength;
  if (newTotal > INT_MAX) return kStatusNoMemory;
  // A source inside our own data is taken aside before anything moves.
  ByteString copy;
  const char* own = data_.Data();
  if (bytes != nullptr && bytes >= own && bytes < own + total) {
    int status = copy.Set(bytes, length);
    if (status != kStatusOk) return status;
    bytes = copy.Data();
  }
  if (newTotal > total) {
    int status = data_.Resize(static_cast<int>(newTotal));
    if (status != kStatusOk) return status;
  }
  const int tail = offset + oldLength + kOverhead;
  if (tail < total) {
    char* data = data_.Data();
    std::memmove(data + offset + length + kOverhead, data + tail, static_cast<size_t>(total - tail));
  }
  if (newTotal < total) TORNELL_TRY(data_.Resize(static_cast<int>(newTotal)));  // shrinks: cannot fail
  WriteEntry(offset, bytes, length);
  // Entries after i move by the size change, while entry i keeps its offset.
  ShiftCursors(i, 0, length - oldLength);
  return kStatusOk;
}

int StringList::SetInt(int i, long value) {
  char text[24];
  return Set(i, text, FormatLow32(text, sizeof text, value));
}

int StringList::SetInt64(int i, long value) {
  char text[24];
  return Set(i, text, FormatWide(text, sizeof text, value));
}

// The last entry ends the data, so growing it needs no tail move: the new bytes go over its old
// NUL, then the length and a new NUL are written.
int StringList::AppendToLast(const char* text) {
  if (text == nullptr) text = "";
  const size_t n = std::strlen(text);
  if (n > static_cast<size_t>(kMaxEntry)) return kStatusNoMemory;
  if (count_ == 0) return Add(text, static_cast<int>(n));
  const int offset = OffsetOf(count_ - 1);
  const int oldLength = ReadLength24(data_.Data() + offset);
  if (oldLength + static_cast<int64_t>(n) > kMaxEntry) return kStatusNoMemory;
  const int newLength = oldLength + static_cast<int>(n);
  const char* own = data_.Data();
  // Same rebasing as in Add, since Resize may move a buffer that holds text.
  const bool inside = text >= own && text < own + data_.Length();
  const int64_t from = inside ? text - own : 0;
  const int64_t total = static_cast<int64_t>(data_.Length()) + static_cast<int64_t>(n);
  if (total > INT_MAX) return kStatusNoMemory;
  int status = data_.Resize(static_cast<int>(total));
  if (status != kStatusOk) return status;
  unsigned char* p = data_.Bytes() + offset;
  std::memmove(p + 3 + oldLength, inside ? data_.Data() + from : text, n);
  p[0] = static_cast<unsigned char>(newLength >> 16);
  p[1] = static_cast<unsigned char>(newLength >> 8);
  p[2] = static_cast<unsigned char>(newLength);
  p[3 + newLength] = 0;
  // Only a cursor at index count_, which marks the end of the data, lies after the last entry; it
  // moves by the added bytes.
  ShiftCursors(count_ - 1, 0, static_cast<int>(n));
  return kStatusOk;
}

// Shrinking cuts the data at entry n's offset; cursors past n are reset, and one at n now marks
// the new end. Growing adds empty entries one by one, so a failure leaves the ones already added.
// A negative n does nothing.
int StringList::SetCount(int n) {
  if (n < 0 || n == count_) return kStatusOk;
  if (n < count_) {
    int status = data_.Resize(OffsetOf(n));
    if (status != kStatusOk) return status;
    count_ = n;
    for (Cursor* cursor : {&recent_, &older_}) {
      if (cursor->index > n) *cursor = {};
    }
    return kStatusOk;
  }
  while (count_ < n) {
    int status = Add(nullptr, 0);
    if (status != kStatusOk) return status;
  }
  return kStatusOk;
}

int StringList::RemoveLast() {
  if (count_ == 0) return kStatusListEmpty;
  return SetCount(count_ - 1);
}

int StringList::RemoveAt(int i) {
  if (i < 0 || i >= count_) return kStatusIndexRange;
  // Later entries move down as bytes: NULs inside entries survive and the
  // list cannot be left half-shifted, because nothing grows.
  const int offset = OffsetOf(i);
  const int next = offset + ReadLength24(data_.Data() + offset) + kOverhead;
  const int total = data_.Length();
  char* data = data_.Data();
  std::memmove(data + offset, data + next, static_cast<size_t>(total - next));
  TORNELL_TRY(data_.Resize(total - (next - offset)));  // shrinks: cannot fail
  --count_;
  // A cursor at i stays valid, since the former entry i + 1 now starts at its offset; later ones
  // move down one place and by the removed size.
  ShiftCursors(i, -1, offset - next);
  return kStatusOk;
}

int StringList::RemoveRange(int first, int n) {
  // An empty range succeeds without checking first.
  if (n <= 0) return kStatusOk;
  if (first < 0 || first >= count_ || n > count_ - first) return kStatusIndexRange;
  const int offset = OffsetOf(first);
  const int next = OffsetOf(first + n);
  const int total = data_.Length();
  char* data = data_.Data();
  std::memmove(data + offset, data + next, static_cast<size_t>(total - next));
  TORNELL_TRY(data_.Resize(total - (next - offset)));  // shrinks: cannot fail
  count_ -= n;
  // Cursors strictly inside the range are reset; one at first now marks the former entry first +
  // n, and those from first + n on move down n places and by the removed bytes. Removing 2 entries
  // of 3 and 5 bytes moves the tail down by 16.
  for (Cursor* cursor : {&recent_, &older_}) {
    if (cursor->index > first && cursor->index < first + n) *cursor = {};
  }
  ShiftCursors(first + n - 1, -n, offset - next);
  return kStatusOk;
}

// One OffsetOf call, then a forward walk over the offsets. strcmp stops at the first NUL, so an
// entry with a NUL inside matches a text equal to its part before that NUL. A start at or past
// count_ returns kNotFound.
int StringList::IndexOf(const char* text, int start) const {
  if (text == nullptr) text = "";
  if (start < 0) start = 0;
  const char* data = data_.Data();
  int offset = OffsetOf(start < count_ ? start : count_);
  for (int i = start; i < count_; ++i) {
    if (std::strcmp(data + offset + 3, text) == 0) return i;
    offset += ReadLength24(data + offset) + kOverhead;
  }
  return kNotFound;
}

}  // namespace tornell

#include <tornell/core/buffer/ByteQueue.h>

#include <cstdlib>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <tornell/core/buffer/AllocationFault.h>

namespace tornell {

namespace {
constexpr char kCr = '\r';
constexpr char kLf = '\n';
char kNoBytes[1] = {0};

#if defined(__SSE2__)
// The CR and LF bytes of sixteen, one bit each.
inline unsigned LineEndBits(const char* bytes, __m128i cr, __m128i lf) {
  const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes));
  return static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(block, cr), _mm_cmpeq_epi8(block, lf))));
}
#endif
}  // namespace

// Lines are short and many: thirty-two bytes a step, in two blocks of
// sixteen (SSE2, which every x86-64 processor has), then one block.
unsigned ByteQueue::LineEnd(const char* bytes, unsigned length) {
  unsigned i = 0;
#if defined(__SSE2__)
  const __m128i cr = _mm_set1_epi8(kCr);
  const __m128i lf = _mm_set1_epi8(kLf);
  for (; i + 32 <= length; i += 32) {
    const unsigned hits = LineEndBits(bytes + i, cr, lf) | LineEndBits(bytes + i + 16, cr, lf) << 16;
    if (hits != 0) return i + static_cast<unsigned>(__builtin_ctz(hits));
  }
  if (i + 16 <= length) {
    const unsigned hits = LineEndBits(bytes + i, cr, lf);
    if (hits != 0) return i + static_cast<unsigned>(__builtin_ctz(hits));
    i += 16;
  }
#endif
  while (i < length && bytes[i] != kCr && bytes[i] != kLf) ++i;
  return i;
}

int ByteQueue::Reset() {
  Release();
  lineMode_ = 0;
  pendingByte_ = 0;
  takeAll_ = 0;
  return kDone;
}

int ByteQueue::Release() {
  std::free(buffer_);
  std::free(terminator_);
  buffer_ = nullptr;
  terminator_ = nullptr;
  capacity_ = start_ = length_ = terminatorLength_ = 0;
  splitsCrlf_ = 0;
  return kDone;
}

int ByteQueue::Allocate(unsigned capacity) {
  start_ = length_ = 0;
  pendingByte_ = 0;
  if (buffer_ != nullptr && capacity_ == capacity) return kDone;
  std::free(buffer_);
  buffer_ = nullptr;
  capacity_ = 0;
  // Zeroed, the spare byte included: a record handed out in place may be
  // followed by a byte no read has written yet, which a reader that
  // terminates the record for a moment reads first (a piece that ends the
  // bytes held ends there).
  char* block = AllocationFaultInjected() ? nullptr : static_cast<char*>(std::calloc(size_t{capacity} + 1, 1));
  if (block == nullptr) return kNotDone;
  buffer_ = block;
  capacity_ = capacity;
  return kDone;
}

int ByteQueue::Reserve(unsigned capacity) {
  start_ = length_ = 0;
  pendingByte_ = 0;
  if (capacity_ == capacity) return kDone;
  std::free(buffer_);
  buffer_ = nullptr;
  capacity_ = capacity;
  return kDone;
}

bool ByteQueue::BuildBlock() {
  if (buffer_ != nullptr || capacity_ == 0) return true;
  // Zeroed, as Allocate's.
  buffer_ = AllocationFaultInjected() ? nullptr : static_cast<char*>(std::calloc(size_t{capacity_} + 1, 1));
  return buffer_ != nullptr;
}

int ByteQueue::Clear() {
  start_ = length_ = 0;
  pendingByte_ = 0;
  return kDone;
}

int ByteQueue::Compact() {
  if (start_ != 0) {
    std::memmove(buffer_, buffer_ + start_, length_);
    start_ = 0;
  }
  return kStatusOk;
}

int ByteQueue::SetTerminator(const void* bytes, unsigned length) {
  std::free(terminator_);
  terminator_ = nullptr;
  terminatorLength_ = 0;
  splitsCrlf_ = 0;
  if (length == 0 || bytes == nullptr) return kDone;
  char* copy = AllocationFaultInjected() ? nullptr : static_cast<char*>(std::malloc(size_t{length} + 1));
  if (copy == nullptr) return kNotDone;
  std::memcpy(copy, bytes, length);
  copy[length] = 0;
  terminator_ = copy;
  terminatorLength_ = length;
  NoteFraming();
  return kDone;
}

// The pending partner stays: it belongs to a line end already handed out.
int ByteQueue::ChangeLineMode(int on) {
  lineMode_ = on != 0;
  // SetTerminator notes the framing.
  return lineMode_ ? SetTerminator("\r\n", 2) : SetTerminator(nullptr, 0);
}

int ByteQueue::CopyFramingFrom(const ByteQueue& other) {
  if (SetTerminator(other.terminator_, other.TerminatorLength()) == 0) return kNotDone;
  lineMode_ = other.lineMode_;
  NoteFraming();
  return kDone;
}

int ByteQueue::GetTerminator(char** bytes, int* length) const {
  *bytes = terminator_ != nullptr ? terminator_ : kNoBytes;
  *length = terminator_ != nullptr ? static_cast<int>(terminatorLength_) : 0;
  return kStatusOk;
}

int ByteQueue::Append(const void* bytes, unsigned n) {
  if (n == 0) return kDone;
  if (FreeSpace() < n || !BuildBlock()) return kNotDone;
  if (TailSpace() < n) Compact();
  // The bytes may come from this queue's own free space (a proxy's reply read
  // in place), so the copy must allow overlap.
  std::memmove(buffer_ + start_ + length_, bytes, n);
  length_ += n;
  return kDone;
}

int ByteQueue::Prepend(const void* bytes, unsigned n) {
  if (n == 0) return kDone;
  if (FreeSpace() < n || !BuildBlock()) return kNotDone;
  if (start_ < n) {
    std::memmove(buffer_ + n, buffer_ + start_, length_);
    start_ = n;
  }
  start_ -= n;
  std::memcpy(buffer_ + start_, bytes, n);
  length_ += n;
  return kDone;
}

int ByteQueue::GetWriteSpan(char** at, unsigned* size) {
  if (!BuildBlock()) {
    *at = kNoBytes;
    *size = 0;
    return kNotDone;
  }
  if (FreeSpace() == 0 || TailSpace() == 0) Compact();
  const unsigned wanted = *size;
  if (wanted <= FreeSpace() && FreeSpace() != 0) {
    if (wanted > TailSpace()) Compact();
    *at = buffer_ + start_ + length_;
    *size = TailSpace();
    return *size != 0 ? kDone : kNotDone;
  }
  Compact();
  *at = buffer_ != nullptr ? buffer_ + start_ + length_ : kNoBytes;
  *size = FreeSpace();
  return kNotDone;
}

int ByteQueue::CommitWrite(unsigned n) {
  if (n > FreeSpace() || n > TailSpace()) return kNotDone;
  length_ += n;
  return kDone;
}

// The partner of a line end already handed out belongs to that line, under
// whatever framing the bytes after it are read.
void ByteQueue::DropPartnerIfThere() {
  if (length_ == 0) return;
  if (buffer_[start_] == static_cast<char>(pendingByte_)) Consume(1);
  pendingByte_ = 0;
}

int ByteQueue::ReadTerminated(char** out, unsigned* n) {
  DropPendingPartner();
  const int at = Find(buffer_ + start_, length_, terminator_, terminatorLength_);
  if (at < 0) {
    Compact();
    *out = nullptr;
    *n = 0;
    return kNotDone;
  }
  *out = buffer_ + start_;
  *n = static_cast<unsigned>(at);
  Consume(static_cast<unsigned>(at) + terminatorLength_);
  return kDone;
}

int ByteQueue::ReadAvailable(char** out, unsigned* n) {
  DropPendingPartner();
  if (length_ == 0) {
    *out = kNoBytes;
    *n = 0;
    return kNotDone;
  }
  const unsigned count = (*n == 0 || *n > length_) ? length_ : *n;
  *out = buffer_ + start_;
  *n = count;
  Consume(count);
  return kDone;
}

int ByteQueue::Find(const void* data, unsigned length, const void* pattern, unsigned patternLength) {
  if (patternLength == 0 || length < patternLength || data == nullptr || pattern == nullptr) return kNotFound;
  const char* d = static_cast<const char*>(data);
  const char* p = static_cast<const char*>(pattern);
  for (unsigned i = 0; i + patternLength <= length;) {
    const void* hit = std::memchr(d + i, p[0], length - patternLength - i + 1);
    if (hit == nullptr) return kNotFound;
    i = static_cast<unsigned>(static_cast<const char*>(hit) - d);
    if (std::memcmp(d + i, p, patternLength) == 0) return static_cast<int>(i);
    ++i;
  }
  return kNotFound;
}

}  // namespace tornell

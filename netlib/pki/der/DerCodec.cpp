/*
 * Encodes and decodes single DER elements: length bytes, tag headers, integers of fixed widths,
 * octet and bit strings, object identifiers and NULL. Each typed reader first calls Content, which
 * parses the header through DerParseHeader and reports both the content length and the element's
 * total size. It then decodes the content and moves the caller's position past the whole element.
 * Each typed writer builds its content in a local buffer and hands it to WriteElement, which
 * writes header and content together. Lengths are limited to four length bytes in both directions,
 * and the integer functions accept only the one width each supports.
 */
#include <tornell/pki/der/DerCodec.h>

#include <cstring>

namespace tornell::pki {

namespace {

// Subidentifiers of five base-128 bytes at most: what the writer reserves.
constexpr uint64_t kMaxSubidentifier = (uint64_t(1) << 35) - 1;

// Number of bytes a length needs in big-endian form; for example 300 (0x012C) needs 2, and 0 needs
// none.
size_t LengthBytes(size_t length) {
  size_t k = 0;
  for (size_t v = length; v != 0; v >>= 8) ++k;
  return k;
}

// Writes the low k bytes of value, most significant first; value 0x012C with k=2 gives 01 2C.
uint8_t* PutBigEndian(uint8_t* at, uint64_t value, size_t k) {
  for (size_t i = 0; i < k; ++i) at[i] = static_cast<uint8_t>(value >> (8 * (k - 1 - i)));
  return at + k;
}

// Shortest two's-complement form of a signed 32-bit value.
size_t SignedContent(int32_t value, uint8_t out[4]) {
  const uint32_t u = static_cast<uint32_t>(value);
  PutBigEndian(out, u, 4);
  size_t skip = 0;
  // A leading byte can be dropped when it only repeats the sign of the next byte: 0x00 before a
  // byte with its top bit clear, or 0xFF before one with its top bit set. At most three bytes go,
  // so at least one always remains. For example, 127 becomes 7F, 128 keeps 00 80, -1 becomes FF
  // and -129 becomes FF 7F.
  while (skip < 3) {
    const uint8_t b = out[skip], next = out[skip + 1];
    if ((b == 0x00 && (next & 0x80) == 0) || (b == 0xFF && (next & 0x80) != 0)) {
      ++skip;
    } else {
      break;
    }
  }
  // memmove is used because the source and destination overlap within out.
  std::memmove(out, out + skip, 4 - skip);
  return 4 - skip;
}

uint8_t* WriteElement(uint8_t* at, size_t& room, int tag, const uint8_t* content, size_t length) {
  // Works on a copy of room, so on any failure the caller's room is left unchanged and only a
  // complete element is counted.
  size_t left = room;
  uint8_t* p = DerWriteHeader(at, left, tag, length);
  if (p == nullptr || left < length) return nullptr;
  if (length != 0) std::memcpy(p, content, length);
  room = left - length;
  return p + length;
}

// Content of the element at a position; available becomes its length and
// consumed the element's total length.
const uint8_t* Content(const uint8_t* at, size_t available, size_t& length, size_t& consumed) {
  // The tag is parsed but not returned; consumed is the header size plus the content length, which
  // is what the readers subtract from available.
  size_t left = available;
  int tag = 0;
  const uint8_t* content = DerParseHeader(at, left, tag);
  if (content == nullptr) return nullptr;
  length = left;
  consumed = static_cast<size_t>(content - at) + left;
  return content;
}

}  // namespace

// In the short form one byte below 0x80 is the length itself. Because available is at least 1, the
// check available - 1 < first cannot wrap around.
const uint8_t* DerReadLength(const uint8_t* at, size_t& available, size_t& length) {
  if (at == nullptr || available < 1) return nullptr;
  const uint8_t first = at[0];
  if (first < 0x80) {
    if (available - 1 < first) return nullptr;
    length = first;
    available -= 1;
    return at + 1;
  }
  const size_t k = first & 0x7F;
  // 0x80 is the indefinite form; more than four length bytes is refused.
  if (k == 0 || k > 4 || available - 1 < k) return nullptr;
  uint64_t value = 0;
  // Long form: the low seven bits of the first byte give the count of big-endian length bytes; for
  // example 82 01 2C reads k=2 and a length of 300.
  for (size_t i = 0; i < k; ++i) value = (value << 8) | at[1 + i];
  // The length must fit in what follows the length bytes. available is then lowered only by the
  // length bytes, not by the content.
  if (value > available - 1 - k) return nullptr;
  length = static_cast<size_t>(value);
  available -= 1 + k;
  return at + 1 + k;
}

uint8_t* DerWriteLength(uint8_t* at, size_t& room, size_t length) {
  if (at == nullptr) return nullptr;
  if (length < 0x80) {
    if (room < 1) return nullptr;
    at[0] = static_cast<uint8_t>(length);
    room -= 1;
    return at + 1;
  }
  const size_t k = LengthBytes(length);
  // Five or more length bytes would be needed only for lengths of 2^32 and above, which are
  // refused. A length of 300 writes 82 01 2C and lowers room by 3.
  if (k > 4 || room < k + 1) return nullptr;
  at[0] = static_cast<uint8_t>(0x80 | k);
  room -= k + 1;
  return PutBigEndian(at + 1, length, k);
}

const uint8_t* DerParseHeaderLongForm(const uint8_t* at, size_t& available, int& tag) {
  if (at == nullptr || available < 1) return nullptr;
  // Tags whose low five bits are all set use the multi-byte tag form, which this reader does not
  // parse.
  if ((at[0] & 0x1F) == 0x1F) return nullptr;  // high-tag-number form
  size_t left = available - 1;
  size_t length = 0;
  const uint8_t* content = DerReadLength(at + 1, left, length);
  if (content == nullptr) return nullptr;
  tag = at[0];
  available = length;
  return content;
}

uint8_t* DerWriteHeader(uint8_t* at, size_t& room, int tag, size_t length) {
  if (at == nullptr || room < 1) return nullptr;
  size_t left = room - 1;
  uint8_t* p = DerWriteLength(at + 1, left, length);
  if (p == nullptr) return nullptr;
  // The tag byte is stored only after the length is written, so on failure nothing is stored and
  // room is left as it was.
  at[0] = static_cast<uint8_t>(tag);
  room = left;
  return p;
}

uint8_t* DerWriteFixedHeader(uint8_t* at, size_t& room, int tag, size_t length) {
  if (at == nullptr) return nullptr;
  if (length < 0x80) {
    if (room < 2) return nullptr;
    at[0] = static_cast<uint8_t>(tag);
    at[1] = static_cast<uint8_t>(length);
    room -= 2;
    return at + 2;
  }
  size_t k = LengthBytes(length);
  // A length of 128 or more always gets at least two length bytes; 200 is written as tag 82 00 C8
  // rather than tag 81 C8.
  if (k < 2) k = 2;
  if (k > 4 || room < k + 2) return nullptr;
  at[0] = static_cast<uint8_t>(tag);
  at[1] = static_cast<uint8_t>(0x80 | k);
  room -= k + 2;
  return PutBigEndian(at + 2, length, k);
}

// Total size is the tag byte, the length bytes and the content; 30 82 01 2C with enough bytes
// available gives 4 + 300 = 304. The tag byte is not checked here, not even for the multi-byte
// form.
size_t DerElementLengthLongForm(const uint8_t* at, size_t available) {
  if (at == nullptr || available < 2) return 0;
  size_t left = available - 1;
  size_t length = 0;
  const uint8_t* content = DerReadLength(at + 1, left, length);
  if (content == nullptr) return 0;
  return static_cast<size_t>(content - at) + length;
}

const uint8_t* DerReadInteger(const uint8_t* at, size_t& available, int64_t& value, int width) {
  if (width != 4) return nullptr;
  size_t length = 0, consumed = 0;
  const uint8_t* c = Content(at, available, length, consumed);
  if (c == nullptr) return nullptr;
  // Content longer than four bytes is accepted only when the extra leading bytes are all 0x00,
  // which are then skipped.
  while (length > 4) {
    if (c[0] != 0x00) return nullptr;
    ++c;
    --length;
  }
  int64_t v = 0;
  if (length > 0) {
    // The result starts as all ones when the first kept byte has its top bit set, so shifting in
    // the bytes sign-extends the value. Content FF 7F gives -1, then -129. Empty content gives 0.
    v = (c[0] & 0x80) ? -1 : 0;
    for (size_t i = 0; i < length; ++i) v = static_cast<int64_t>((static_cast<uint64_t>(v) << 8) | c[i]);
  }
  value = v;
  available -= consumed;
  return at + consumed;
}

uint8_t* DerWriteInteger(uint8_t* at, size_t& room, int tag, int64_t value, int width) {
  if (width != 4) return nullptr;
  uint8_t content[4];
  // Only the low 32 bits of value are encoded.
  const size_t n = SignedContent(static_cast<int32_t>(static_cast<uint32_t>(value)), content);
  return WriteElement(at, room, tag, content, n);
}

const uint8_t* DerReadUnsigned(const uint8_t* at, size_t& available, uint64_t& value, int width) {
  if (width != 4) return nullptr;
  size_t length = 0, consumed = 0;
  const uint8_t* c = Content(at, available, length, consumed);
  if (c == nullptr) return nullptr;
  // Up to four bytes, or five when the extra leading byte is 0x00. A kept first byte with its top
  // bit set fills the higher bits of value with ones.
  if (length > 5 || (length == 5 && c[0] != 0x00)) return nullptr;
  uint64_t v = (length > 0 && (c[0] & 0x80)) ? ~uint64_t(0) : 0;
  for (size_t i = 0; i < length; ++i) v = (v << 8) | c[i];
  value = v;
  available -= consumed;
  return at + consumed;
}

uint8_t* DerWriteUnsigned(uint8_t* at, size_t& room, int tag, uint64_t value, int width) {
  if (width != 4) return nullptr;
  uint8_t content[5] = {0, 0, 0, 0, 0};
  const uint32_t low = static_cast<uint32_t>(value);
  // Content is always four bytes, or five with a leading 0x00 when bit 31 is set. For example, 5
  // becomes 00 00 00 05 and 0x80000000 becomes 00 80 00 00 00.
  const size_t pad = (low & 0x80000000u) ? 1 : 0;
  PutBigEndian(content + pad, low, 4);
  return WriteElement(at, room, tag, content, 4 + pad);
}

const uint8_t* DerReadInteger64(const uint8_t* at, size_t& available, uint32_t words[2], int width) {
  if (width != 8) return nullptr;
  size_t length = 0, consumed = 0;
  const uint8_t* c = Content(at, available, length, consumed);
  if (c == nullptr) return nullptr;
  // Same rule as DerReadUnsigned at 64 bits: up to eight content bytes, or nine with a leading
  // 0x00. The result is split into a high and a low word.
  if (length > 9 || (length == 9 && c[0] != 0x00)) return nullptr;
  uint64_t v = (length > 0 && (c[0] & 0x80)) ? ~uint64_t(0) : 0;
  for (size_t i = 0; i < length; ++i) v = (v << 8) | c[i];
  words[0] = static_cast<uint32_t>(v >> 32);
  words[1] = static_cast<uint32_t>(v);
  available -= consumed;
  return at + consumed;
}

uint8_t* DerWriteInteger64(uint8_t* at, size_t& room, int tag, const uint32_t words[2], int width) {
  if (width != 8) return nullptr;
  uint8_t content[9] = {};
  // Always eight content bytes, plus a leading 0x00 when the top bit of the high word is set.
  const size_t pad = (words[0] & 0x80000000u) ? 1 : 0;
  PutBigEndian(content + pad, (uint64_t(words[0]) << 32) | words[1], 8);
  return WriteElement(at, room, tag, content, 8 + pad);
}

const uint8_t* DerReadOctets(const uint8_t* at, size_t& available, uint8_t* out, size_t& capacity) {
  size_t length = 0, consumed = 0;
  const uint8_t* c = Content(at, available, length, consumed);
  // The tag is not checked. Empty content succeeds even with a null out, and capacity becomes 0.
  if (c == nullptr || length > capacity || (length != 0 && out == nullptr)) return nullptr;
  if (length != 0) std::memcpy(out, c, length);
  capacity = length;
  available -= consumed;
  return at + consumed;
}

uint8_t* DerWriteOctets(uint8_t* at, size_t& room, int tag, const uint8_t* data, size_t length) {
  if (length != 0 && data == nullptr) return nullptr;
  return WriteElement(at, room, tag, data, length);
}

const uint8_t* DerReadBitString(const uint8_t* at, size_t& available, uint8_t* out, size_t& capacity) {
  size_t length = 0, consumed = 0;
  const uint8_t* c = Content(at, available, length, consumed);
  // Checks that the first content byte, the unused-bit count, is 7 or less. The count byte is then
  // copied along with the bits.
  if (c == nullptr || length == 0 || c[0] > 7) return nullptr;
  size_t left = available;
  // available is updated only when the copy succeeds, so a failed copy leaves the caller's count
  // unchanged.
  return DerReadOctets(at, left, out, capacity) == nullptr ? nullptr : (available = left, at + consumed);
}

uint8_t* DerWriteBitString(uint8_t* at, size_t& room, int tag, const uint8_t* data, size_t length) {
  if (data == nullptr || length == 0 || data[0] > 7) return nullptr;
  return WriteElement(at, room, tag, data, length);
}

const uint8_t* DerReadOid(const uint8_t* at, size_t& available, uint32_t* arcs, int& count) {
  size_t length = 0, consumed = 0;
  const uint8_t* c = Content(at, available, length, consumed);
  // At least two slots are required, because the first subidentifier always yields two arcs.
  if (c == nullptr || arcs == nullptr || count < 2) return nullptr;
  const int room = count < kMaxOidArcs ? count : kMaxOidArcs;
  int n = 0;
  // Empty content reads as the single arc 0.
  if (length == 0) {
    arcs[n++] = 0;
  }
  size_t i = 0;
  // Each subidentifier adds one arc, the first two; further content is ignored.
  while (i < length && n < room) {
    uint64_t v = 0;
    for (;;) {
      if (i >= length) return nullptr;  // runs past the content
      const uint8_t b = c[i++];
      v = (v << 7) | (b & 0x7F);
      // Tested after every byte, so v stays below 2^39 and cannot overflow before an arc wider
      // than 32 bits is refused.
      if (v > 0xFFFFFFFFu) return nullptr;
      if ((b & 0x80) == 0) break;
    }
    if (n == 0) {
      // Below 40 the first arc is 0, below 80 it is 1, otherwise it is 2 and the rest goes to the
      // second arc. 42 gives 1 and 2, and 85 gives 2 and 5.
      const uint32_t first = v < 40 ? 0 : v < 80 ? 1 : 2;
      arcs[n++] = first;
      arcs[n++] = static_cast<uint32_t>(v - 40 * first);
    } else {
      arcs[n++] = static_cast<uint32_t>(v);
    }
  }
  count = n;
  available -= consumed;
  return at + consumed;
}

uint8_t* DerWriteOid(uint8_t* at, size_t& room, int tag, const uint64_t* arcs, int count) {
  if (arcs == nullptr || count < 1 || count > kMaxOidArcs) return nullptr;
  uint8_t content[5 * kMaxOidArcs];
  size_t n = 0;
  // A single arc is written as one zero byte, whatever its value.
  if (count < 2) {
    content[n++] = 0x00;
  } else {
    // The first two arcs share one subidentifier: only 0 to 2, and below 40
    // under 0 and 1, read back as the arcs written.
    if (arcs[0] > 2 || (arcs[0] < 2 && arcs[1] >= 40) || arcs[1] > kMaxSubidentifier - 80) return nullptr;
    for (int i = 1; i < count; ++i) {
      const uint64_t v = i == 1 ? arcs[0] * 40 + arcs[1] : arcs[i];
      if (v > kMaxSubidentifier) return nullptr;
      int groups = 1;
      while (groups < 5 && (v >> (7 * groups)) != 0) ++groups;
      for (int g = groups - 1; g >= 0; --g) {
        content[n++] = static_cast<uint8_t>(((v >> (7 * g)) & 0x7F) | (g > 0 ? 0x80 : 0));
      }
    }
  }
  return WriteElement(at, room, tag, content, n);
}

const uint8_t* DerReadNull(const uint8_t* at, size_t& available) {
  size_t length = 0, consumed = 0;
  // NULL must have empty content; the tag is not checked.
  if (Content(at, available, length, consumed) == nullptr || length != 0) return nullptr;
  available -= consumed;
  return at + consumed;
}

// Writes a header with length zero; tag 05 gives 05 00.
uint8_t* DerWriteNull(uint8_t* at, size_t& room, int tag) { return WriteElement(at, room, tag, nullptr, 0); }

// Reverses the byte order; 0x11223344 becomes 0x44332211.
uint32_t DerSwap32(uint32_t value) {
  return (value >> 24) | ((value >> 8) & 0xFF00u) | ((value << 8) & 0xFF0000u) | (value << 24);
}

const char* ReadDecimalArc(const char* at, uint64_t& value, bool& overflow) {
  value = 0;
  overflow = false;
  if (at == nullptr) return nullptr;
  for (;; ++at) {
    const char ch = *at;
    if (ch == '\0') return nullptr;
    // Any non-digit ends the arc. For "1.2" the first call yields 1 and points at "2"; the second
    // call yields 2 and returns null at the terminator. An empty arc reads as 0.
    if (ch < '0' || ch > '9') return at + 1;
    const uint64_t digit = static_cast<uint64_t>(ch - '0');
    // Refuses the digit when value * 10 + digit would pass the largest 64-bit value.
    if (value > (~uint64_t(0) - digit) / 10) {
      overflow = true;
      return nullptr;
    }
    value = value * 10 + digit;
  }
}

}  // namespace tornell::pki

/*
 * Keeps a stack of element names. Push appends a name and its NUL to names_ and records where it
 * starts as four 7-bit digits in offsets_. Pop and Top decode those digits to find a name, and
 * Reset empties both buffers.
 */
#include <tornell/pki/json/JsonPathQuery.h>

#include <tornell/core/base/Status.h>

namespace tornell::pki {

int JsonPathQuery::Push(const char* name, int length) {
  if (length < 0) length = 0;
  // The offset must fit its four base-128 digits.
  if (length > kMaxName || used_ > kMaxName - length) return kStatusNoMemory;
  // Cutting names_ back to used_ drops the bytes of popped names, so the new name starts exactly
  // at the offset recorded for it.
  TORNELL_TRY(names_.Resize(used_));
  TORNELL_TRY(names_.Append(name, length));
  TORNELL_TRY(names_.AppendByte(0));
  TORNELL_TRY(offsets_.Resize(count_ * 4));
  // The digits are big-endian, 7 bits each: used_ = 300 gives 0,0,2,44, which OffsetAt reads back
  // as 2*128+44.
  const char digits[4] = {static_cast<char>((used_ >> 21) & 0x7F), static_cast<char>((used_ >> 14) & 0x7F),
                          static_cast<char>((used_ >> 7) & 0x7F), static_cast<char>(used_ & 0x7F)};
  TORNELL_TRY(offsets_.Append(digits, 4));
  used_ += length + 1;
  ++count_;
  return kStatusOk;
}

int JsonPathQuery::OffsetAt(int index) const {
  int offset = 0;
  for (int i = 0; i < 4; ++i) offset = (offset << 7) | offsets_.ByteAt(index * 4 + i);
  return offset;
}

const char* JsonPathQuery::Pop() {
  if (count_ == 0) return kEmptyText;
  --count_;
  // Rewinding used_ to the popped name's start lets the next Push write over it.
  used_ = OffsetAt(count_);
  return names_.At(used_);
}

const char* JsonPathQuery::Top() const { return count_ == 0 ? kEmptyText : names_.At(OffsetAt(count_ - 1)); }

int JsonPathQuery::Reset() {
  names_.Clear();
  offsets_.Clear();
  count_ = 0;
  used_ = 0;
  valueType_ = 0;
  return kStatusOk;
}

}  // namespace tornell::pki

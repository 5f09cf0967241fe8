#pragma once
// Reads a decoded header list (name, value, name, value ...) pair by pair,
// each entry in place where the list packs it: walking it by index would
// start every access from the front, the square of the count in all.
#include <tornell/core/text/StringList.h>

namespace tornell {

class HeaderPairCursor {
 public:
  explicit HeaderPairCursor(const StringList& pairs)
      : at_(pairs.RawData().Data()), end_(at_ + pairs.RawData().Length()) {}

  // Moves to the next pair; false once none is left.
  bool Next() {
    if (end_ - at_ < kEntryHeader) return false;
    nameLength_ = StringList::ReadLength24(at_);
    name_ = at_ + kEntryHeader;
    const char* value = name_ + nameLength_ + 1;
    if (end_ - value < kEntryHeader) return false;  // a name without its value
    valueLength_ = StringList::ReadLength24(value);
    value_ = value + kEntryHeader;
    at_ = value_ + valueLength_ + 1;
    return true;
  }

  // NUL-terminated entries, valid while the list is unchanged.
  const char* Name() const { return name_; }
  int NameLength() const { return nameLength_; }
  const char* Value() const { return value_; }
  int ValueLength() const { return valueLength_; }

 private:
  // Each entry: a 3-byte length, the bytes, a NUL.
  static constexpr int kEntryHeader = 3;

  const char* at_;
  const char* end_;
  const char* name_ = nullptr;
  const char* value_ = nullptr;
  int nameLength_ = 0;
  int valueLength_ = 0;
};

}  // namespace tornell

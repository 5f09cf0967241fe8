/*
 * Keeps a growable list of 32-bit codes, first in a 64-entry inline array and then in one heap
 * block. items_ points at whichever holds the entries, and Reserve moves them when Add finds the
 * list full.
 */
#include <tornell/tls/suites/CodeList.h>

#include <bitset>
#include <cstring>
#include <new>

#include <tornell/core/base/Status.h>

namespace tornell {

// Reached only when the list is full. Capacity doubles (64 to 128) while twice the count fits an
// int, then grows by one.
int CodeList::Grow(int value) {
  TORNELL_TRY(Reserve(count_ < (1 << 29) ? 2 * count_ : count_ + 1));
  items_[count_++] = value;
  return kStatusOk;
}

int CodeList::Assign(const CodeList& other) {
  if (this == &other) return kStatusOk;
  TORNELL_TRY(Reserve(other.count_));
  if (other.count_ > 0) std::memcpy(items_, other.items_, sizeof(int32_t) * size_t(other.count_));
  count_ = other.count_;
  return kStatusOk;
}

// Compares only the low 16 bits, so 0x10001 and 0x0001 count as the same code.
bool CodeList::HasRepeatedCode() const {
  std::bitset<65536> seen;
  for (int i = 0; i < count_; ++i) {
    const size_t code = size_t(items_[i] & 0xFFFF);
    if (seen.test(code)) return true;
    seen.set(code);
  }
  return false;
}

// On allocation failure, the block and entries stay as they were. The old heap block is freed by
// the move only after its entries are copied out. Capacity never shrinks, and Clear keeps the heap
// block.
int CodeList::Reserve(int wanted) {
  if (wanted <= capacity_) return kStatusOk;
  std::unique_ptr<int32_t[]> grown(new (std::nothrow) int32_t[size_t(wanted)]);
  if (grown == nullptr) return kStatusNoMemory;
  if (count_ > 0) std::memcpy(grown.get(), items_, sizeof(int32_t) * size_t(count_));
  heap_ = std::move(grown);
  items_ = heap_.get();
  capacity_ = wanted;
  return kStatusOk;
}

}  // namespace tornell

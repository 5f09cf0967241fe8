/*
 * Holds a NUL-terminated copy of one token. Set copies into the inline array when the length is
 * under kInline and into heap_ otherwise, pointing text_ at the copy. Clear wipes the inline
 * array.
 */
#include <tornell/pki/json/TextBuffer.h>

#include <cstring>

#include <tornell/core/secure/SecureWipe.h>
#include <tornell/pki/json/JsonStatus.h>

namespace tornell::pki {

int TextBuffer::Set(const void* data, int length) {
  if (length < 0) length = 0;
  if (length < kInline) {
    if (length > 0) std::memcpy(inline_, data, static_cast<size_t>(length));
    inline_[length] = 0;
    text_ = inline_;
  } else {
    // heap_ grows only when too short for the text and its NUL, and then gains kInline spare
    // bytes.
    if (heap_.Length() <= length && heap_.Resize(length + kInline) != kStatusOk) return kJsonStackMemory;
    std::memcpy(heap_.Data(), data, static_cast<size_t>(length));
    heap_.Data()[length] = 0;
    text_ = heap_.Data();
  }
  length_ = length;
  return kStatusOk;
}

int TextBuffer::Clear() {
  // A token may be a private key member.
  SecureWipe(inline_, sizeof inline_);
  static_cast<void>(heap_.Clear());
  text_ = inline_;
  length_ = 0;
  return kStatusOk;
}

}  // namespace tornell::pki

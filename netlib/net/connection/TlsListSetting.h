#pragma once
// A TLS list setting of a connection (groups, signature algorithms): its
// default text, a constant, until it is set, so that a new connection holds
// no copy of the long default lists.
#include <cstdint>

#include <tornell/core/base/Status.h>
#include <tornell/core/text/ByteString.h>

namespace tornell {

class TlsListSetting {
 public:
  explicit TlsListSetting(const char* fallback) : fallback_(fallback) {}

  const char* CStr() const { return set_ != 0 ? own_.CStr() : fallback_; }
  // Back to the default.
  void Reset() {
    own_.Clear();
    set_ = 0;
  }
  // The text to change in place: a copy of the default the first time.
  [[nodiscard]] int Edit(ByteString*& text) {
    if (set_ == 0) {
      TORNELL_TRY(own_.Set(fallback_));
      set_ = 1;
    }
    text = &own_;
    return kStatusOk;
  }

 private:
  const char* fallback_;
  ByteString own_;
  uint8_t set_ = 0;
};

}  // namespace tornell

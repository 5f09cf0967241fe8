#pragma once
// A TLS list setting of a connection (groups, signature algorithms): its
// default text, a constant, until it is set, so that a new connection holds
// no copy of the long default lists, nor room for one.
#include <memory>

#include <tornell/core/base/Status.h>
#include <tornell/core/buffer/Allocation.h>
#include <tornell/core/text/ByteString.h>

namespace tornell {

class TlsListSetting {
 public:
  explicit TlsListSetting(const char* fallback) : fallback_(fallback) {}

  const char* CStr() const { return own_ != nullptr ? own_->CStr() : fallback_; }
  // Back to the default.
  void Reset() { own_.reset(); }
  // The text to change in place: a copy of the default the first time.
  [[nodiscard]] int Edit(ByteString*& text) {
    if (own_ == nullptr) {
      std::unique_ptr<ByteString> copy(NewOrNull<ByteString>());
      if (copy == nullptr) return kStatusNoMemory;
      TORNELL_TRY(copy->Set(fallback_));
      own_ = std::move(copy);
    }
    text = own_.get();
    return kStatusOk;
  }

 private:
  const char* fallback_;
  // Null while the default holds.
  std::unique_ptr<ByteString> own_;
};

}  // namespace tornell

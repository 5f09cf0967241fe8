/*
 * Holds the shared runtime parts of a component handle. Destroy and Call work together through
 * callDepth_ and abandoned_, so an object is deleted right away when no call runs, or else by the
 * outermost Call. The external event loop operations pass their arguments to the host callback as
 * packed pointer-sized slots. Also here are the helpers that strip the wide offset from ids and
 * convert wide text.
 */
#include <tornell/net/component/ComponentHandle.h>

#include <tornell/core/base/Status.h>

namespace tornell {

void ComponentHandle::Destroy(void* handle) {
  auto* component = static_cast<ComponentHandle*>(handle);
  // No Call is on the stack, so nothing still uses the object and it can go now.
  if (component->callDepth_ == 0) {
    delete component;
    return;
  }
  // A second Destroy made inside the same nested call stops here, so Abandon runs once.
  if (component->abandoned_ != 0) return;
  component->abandoned_ = 1;
  component->Abandon();
  // With no callback, Raise and the external operations return at once for the rest of the nested
  // calls.
  component->callback_ = nullptr;
}

int ComponentHandle::ExternalWait(long& timeout) {
  if (callback_ == nullptr) return kStatusOk;
  void* argv[1] = {PackInt(timeout)};
  int lengths[1] = {0};
  int result = Raise(kEventExternalWait, 1, argv, lengths);
  // The host may rewrite the slot, so the timeout is read back from it.
  timeout = UnpackLong(argv[0]);
  return result;
}

int ComponentHandle::ExternalRegisterSocket(long descriptor, long mask, void*& handle) {
  if (callback_ == nullptr) return kStatusOk;
  // Copied before Raise, because a handler that destroys the handle clears callback_.
  const EventCallback callback = callback_;
  void* const held = handle;
  void* argv[3] = {PackInt(descriptor), PackInt(mask), handle};
  int lengths[3] = {0, 0, 0};
  int result = Raise(kEventExternalRegister, 3, argv, lengths);
  // Destroyed by this very handler: the watch it has just set up is the
  // last thing the host hears of, and it must end too (one it held before
  // ended with the destroy).
  if (abandoned_ != 0 && argv[2] != nullptr && argv[2] != held) {
    void* unregister[1] = {argv[2]};
    int length[1] = {0};
    callback(context_, kEventExternalUnregister, 1, unregister, length);
    argv[2] = nullptr;
  }
  handle = argv[2];
  return result;
}

int ComponentHandle::ExternalUnregisterSocket(void* handle) {
  if (callback_ == nullptr) return kStatusOk;
  void* argv[1] = {handle};
  int lengths[1] = {0};
  return Raise(kEventExternalUnregister, 1, argv, lengths);
}

bool StripWideOffset(int& id) {
  // The larger offset is checked first: 20005 becomes 5, not 10005.
  if (id > kWideOffsetLong) {
    id -= kWideOffsetLong;
    return true;
  }
  if (id > kWideOffset) {
    id -= kWideOffset;
    return true;
  }
  return false;
}

int ConvertWideArgument(bool wide, int codePage, WideString& holder, const char*& text) {
  if (!wide) return kStatusOk;
  TORNELL_TRY(holder.SetNarrow(text != nullptr ? text : "", codePage));
  text = holder.Text().CStr();
  return kStatusOk;
}

int ConvertWideBytes(bool wide, int codePage, WideString& holder, const char*& bytes, int& length) {
  if (!wide) return kStatusOk;
  TORNELL_TRY(holder.SetNarrow(bytes != nullptr ? bytes : "", bytes != nullptr && length > 0 ? length : 0, codePage));
  bytes = holder.Text().CStr();
  length = holder.Text().Length();
  return kStatusOk;
}

}  // namespace tornell

/*
 * Exposes the HTTP component through C functions that pass it around as an opaque void* handle.
 * Create allocates the component without throwing and hands back its ComponentHandle base pointer,
 * and the other calls turn that pointer back into the component. Most calls hold a
 * ComponentHandle::Call object while they forward to the component. A null handle makes them
 * return null or kStatusNoMemory.
 */
#include <new>

#include <tornell/core/socket/SocketCore.h>
#include <tornell/http/HttpEntry.h>
#include <tornell/http/component/HttpComponent.h>

using tornell::HttpComponent;

namespace {
HttpComponent* AsHttp(void* handle) {
  // The handle is the ComponentHandle base pointer that Create returned, so the conversion back
  // goes through that base first; only then can the static_cast to the derived type adjust the
  // pointer correctly.
  return static_cast<HttpComponent*>(static_cast<tornell::ComponentHandle*>(handle));
}
}  // namespace

extern "C" {

// Null when memory for the component cannot be had.
void* Tornell_HTTP_Create(TornellEventCallback callback, void* context) {
  auto* component = new (std::nothrow) HttpComponent(callback, context);
  // If allocation failed, component is null and the cast keeps it null.
  return static_cast<tornell::ComponentHandle*>(component);
}

int Tornell_HTTP_Destroy(void* handle) {
  // A null handle does nothing, and the result is 0 either way.
  if (handle != nullptr) tornell::ComponentHandle::Destroy(handle);
  return 0;
}

int Tornell_HTTP_CheckIndex(void* handle, int property, int index) {
  if (handle == nullptr) return tornell::kStatusNoMemory;
  // Call lives until the return, so the component's work runs inside its scope.
  tornell::ComponentHandle::Call call(handle);
  return AsHttp(handle)->CheckIndex(property, index);
}

void* Tornell_HTTP_Get(void* handle, int property, int index, int* length) {
  if (handle == nullptr) return nullptr;
  tornell::ComponentHandle::Call call(handle);
  return AsHttp(handle)->Get(property, index, length);
}

int Tornell_HTTP_Set(void* handle, int property, int index, const void* value, int length) {
  if (handle == nullptr) return tornell::kStatusNoMemory;
  tornell::ComponentHandle::Call call(handle);
  return AsHttp(handle)->Set(property, index, value, length);
}

char* Tornell_HTTP_GetLastError(void* handle) {
  // The cast only removes const to fit the C signature; the text belongs to the component's
  // protocol object.
  return handle != nullptr ? const_cast<char*>(AsHttp(handle)->Protocol().GetLastErrorText()) : nullptr;
}

int Tornell_HTTP_GetLastErrorCode(void* handle) {
  return handle != nullptr ? AsHttp(handle)->Protocol().GetLastErrorCode() : tornell::kStatusNoMemory;
}

int Tornell_HTTP_Do(void* handle, int method, int argc, void** argv, int* lengths) {
  if (handle == nullptr) return tornell::kStatusNoMemory;
  tornell::ComponentHandle::Call call(handle);
  return AsHttp(handle)->Do(method, argc, argv, lengths);
}

int Tornell_HTTP_StaticInit(void*) {
  // The library's status is dropped, so this always reports 0.
  static_cast<void>(tornell::LibraryStaticInit());
  return 0;
}

int Tornell_HTTP_StaticDestroy(void) {
  static_cast<void>(tornell::LibraryStaticDestroy());
  return 0;
}

}  // extern "C"

#pragma once
// Every heap block of the core containers is asked for after this check, so
// tests can make a chosen allocation fail.
#include <new>

namespace tornell {

bool AllocationFaultInjected();

// A default-made T on the heap, or null when memory ran out (or a test made
// this allocation fail): for parts built on first use.
template <class T>
T* NewOrNull() {
  return AllocationFaultInjected() ? nullptr : new (std::nothrow) T();
}

}  // namespace tornell

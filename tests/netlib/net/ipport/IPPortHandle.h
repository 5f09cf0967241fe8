#pragma once
// The C++ side of the test host: a component handle that destroys itself.
#include <memory>

#include "IPPortHost.h"

struct PortDeleter {
  void operator()(void* port) const { Tornell_IPPort_Destroy(port); }
};
using Port = std::unique_ptr<void, PortDeleter>;

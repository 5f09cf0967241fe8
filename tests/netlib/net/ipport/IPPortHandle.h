#pragma once
// The C++ side of the test host: a component handle that destroys itself.
#include <memory>

#include "IPPortHost.h"
#include "PollHost.h"

struct PortDeleter {
  void operator()(void* port) const { Tornell_IPPort_Destroy(port); }
};
using Port = std::unique_ptr<void, PortDeleter>;

// Makes `port` an IPPort on the test loop: the loop records its events (the
// texts of Connected, ConnectionStatus and Disconnected, DataIn's bytes) and
// watches its socket as the component asks.
inline void CreateOnLoop(testsupport::PollHost& loop, testsupport::LoopComponent& port) {
  port.doCall = Tornell_IPPort_Do;
  port.destroy = Tornell_IPPort_Destroy;
  port.textEvents = {1, 4, 5};
  port.bodyEvent = TORNELL_IPPORT_EVENT_DATA_IN;
  loop.Add(port);
  port.handle = Tornell_IPPort_Create(testsupport::PollHost::Callback, &port);
}

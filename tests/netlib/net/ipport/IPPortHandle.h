#pragma once
// The C++ side of the test host: a component handle that destroys itself.
#include <memory>
#include <string>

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

// Whether the host's SSLStatus events tell that the handshake settled on
// `version` ("TLS1.2", "TLS1.3").
inline bool TookTls(const Host& host, const char* version) {
  const std::string selected = std::string("Selected TLS Version: ") + version;
  for (int i = 0; i < host.count; ++i) {
    if (host.events[i].id == TORNELL_IPPORT_EVENT_SSL_STATUS && selected == host.events[i].text) return true;
  }
  return false;
}

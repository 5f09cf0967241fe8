#pragma once
// The C++ side of the test host: a component handle that destroys itself.
#include <memory>
#include <string>

#include <tornell/net/component/ComponentHandle.h>
#include <tornell/net/ipport/IPPort.h>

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

// GetLine through the C entry point (`entry`) or the class's Do, each with
// its answer slot: the status, the line's text and its byte count.
inline int GetLineThrough(void* port, bool entry, const char*& line, int& length) {
  if (entry) return HostGetLineBytes(port, &line, &length);
  auto& component = *static_cast<tornell::IPPort*>(static_cast<tornell::ComponentHandle*>(port));
  void* argv[1] = {nullptr};
  int lengths[1] = {-1};
  const int code = component.Do(TORNELL_IPPORT_METHOD_GET_LINE, 1, argv, lengths);
  line = static_cast<const char*>(argv[0]);
  length = lengths[0];
  return code;
}

#pragma once
// An HTTP component driven by the tests' poll() host: the external loop on,
// asynchronous with a negative Timeout, blocking with a positive one.
#include <cstdint>
#include <string>
#include <vector>

#include <unistd.h>

#include <tornell/http/HttpEntry.h>

#include "PeerProcess.h"
#include "PollHost.h"
#include "TestPki.h"
#include "TestProcess.h"
#include "TestSupport.h"

namespace testsupport {

inline void* Int(long value) { return reinterpret_cast<void*>(static_cast<intptr_t>(value)); }

// The scripted HTTP/1.1 server of the event-loop tests (loop_peer.py).
inline bool StartLoopPeer(PeerProcess& peer) {
  const std::string script = (SourceDir() / "tests/netlib/http/component/loop_peer.py").string();
  return ::access(kPython, X_OK) == 0 && peer.Start({kPython, script, "{port}"});
}

// The scripted HTTP/2 server of the HTTP/2 rules tests, over TLS with the
// test PKI's certificate (accepted by the components' handler).
inline bool StartH2Peer(PeerProcess& peer, const ScratchDir& dir) {
  const TestPki& pki = TestPki::Get();
  if (!pki.ok || !HavePythonModule("hpack")) return false;
  const std::string script = (SourceDir() / "tests/netlib/http/component/h2_rules_server.py").string();
  return peer.Start({kPython, script, "{port}", pki.Path("srv.crt"), pki.Path("srv.key"),
                     (dir.path() / "frames.txt").string()});
}

// A Python peer of this folder: the script gets the port and `args`, then,
// over TLS, the test PKI's certificate and key.
inline bool StartScriptPeer(PeerProcess& peer, const char* script, std::vector<std::string> args, bool tls) {
  std::vector<std::string> argv = {kPython, (SourceDir() / "tests/netlib/http/component" / script).string(), "{port}"};
  argv.insert(argv.end(), args.begin(), args.end());
  if (tls) {
    const TestPki& pki = TestPki::Get();
    if (!pki.ok) return false;
    argv.push_back(pki.Path("srv.crt"));
    argv.push_back(pki.Path("srv.key"));
  }
  return ::access(kPython, X_OK) == 0 && peer.Start(argv);
}

// An HTTP component on the host's loop.
struct HttpOnLoop : LoopComponent {
  HttpOnLoop(PollHost& loop, int timeout) {
    doCall = Tornell_HTTP_Do;
    destroy = Tornell_HTTP_Destroy;
    textEvents = {1, 3, 5};
    bodyEvent = TORNELL_HTTP_EVENT_TRANSFER;
    loop.Add(*this);
    handle = Tornell_HTTP_Create(PollHost::Callback, static_cast<LoopComponent*>(this));
    Tornell_HTTP_Set(handle, TORNELL_HTTP_PROP_TIMEOUT, 0, Int(timeout), 0);
    Do(TORNELL_METHOD_EXTERNAL_LOOP_ON);
  }
  ~HttpOnLoop() {
    if (!destroyed) Tornell_HTTP_Destroy(handle);
  }
  int Get(const std::string& url) { return Do(TORNELL_HTTP_METHOD_GET, const_cast<char*>(url.c_str())); }
  int Idle() { return static_cast<int>(reinterpret_cast<intptr_t>(Tornell_HTTP_Get(handle, TORNELL_HTTP_PROP_IDLE, 0, nullptr))); }
  std::string Kept() {
    int length = 0;
    const char* data = static_cast<const char*>(Tornell_HTTP_Get(handle, TORNELL_HTTP_PROP_TRANSFERRED_DATA, 0, &length));
    return data != nullptr ? std::string(data, static_cast<size_t>(length)) : "";
  }
  // EndTransfer(1) or Error: how many times the request ended.
  int Ends() const {
    int ends = Count(TORNELL_HTTP_EVENT_ERROR);
    for (const auto& e : events) ends += e.id == TORNELL_HTTP_EVENT_END_TRANSFER && e.code == 1 ? 1 : 0;
    return ends;
  }
};

}  // namespace testsupport

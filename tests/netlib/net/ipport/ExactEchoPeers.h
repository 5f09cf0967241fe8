#pragma once
// Peers on 127.0.0.1 that send back every byte as it came: socat's echo
// (straight, and behind microsocks for SOCKS5 and tinyproxy for CONNECT),
// socat's echo with TLS at connect, and the STARTTLS peer echoing every line
// over TLS.
#include <unistd.h>

#include <string>

#include "PeerProcess.h"
#include "ProxyPeers.h"
#include "TestPki.h"
#include "TestProcess.h"
#include "TestSupport.h"

namespace testsupport {

struct ExactEchoPeers {
  // False when one of them cannot start.
  bool Start() {
    const TestPki& pki = TestPki::Get();
    return pki.ok && ::access(kPython, X_OK) == 0 && StartEcho(echo) &&
           socks.Start({"/usr/bin/microsocks", "-i", "127.0.0.1", "-p", "{port}"}) &&
           StartTinyproxy(tiny, tinyDir, "") &&
           tlsEcho.Start({"socat", "OPENSSL-LISTEN:{port},bind=127.0.0.1,reuseaddr,fork,verify=0,cert=" +
                                       pki.Path("srv.crt") + ",key=" + pki.Path("srv.key"),
                          kSocatEcho}) &&
           startTls.Start({kPython, (SourceDir() / "tests/netlib/net/ipport/starttls_peer.py").string(), "{port}",
                           pki.Path("srv.crt"), pki.Path("srv.key"), "--echo"});
  }
  PeerProcess echo, socks, tiny, tlsEcho, startTls;
  ScratchDir tinyDir{"ipport-echo-tinyproxy"};
};

}  // namespace testsupport

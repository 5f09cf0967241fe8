#pragma once
// One call of the host (Get, Post, ...) across its legs: the redirects it
// follows, the login it answers, the held-back body it releases and the
// second try of a request the server did not process. It begins afresh
// with each call.
#include <cstdint>

#include <tornell/core/text/ByteString.h>
#include <tornell/http/h2/Http2Connection.h>

namespace tornell {

struct HttpCall {
  // The action in progress (HttpAction), 0 when idle, and that of the
  // current leg; the legs opened so far.
  uint8_t action = 0;
  uint8_t legAction = 0;
  unsigned legs = 0;
  // Run in the component's own wait loop, not the host's.
  uint8_t blocking = 0;
  // The leg went out (or connects), and waits for its connection.
  uint8_t legStarted = 0;
  uint8_t legConnecting = 0;
  // The leg has not yet chosen between the kept connection and a new one:
  // a close seen meanwhile (a host's DoEvents in the leg's first events) is
  // the idle connection's, not the leg's.
  uint8_t choosingConnection = 0;
  // An end is being settled; the next leg's action; the call's result.
  uint8_t settling = 0;
  // The host asked to interrupt the call (from one of its events): the
  // machine ends it at its next step and starts no other leg.
  uint8_t interrupted = 0;
  int nextLegAction = 0;
  int result = 0;
  int authAttempts = 0;
  // The server's challenge has been answered once in this call.
  uint8_t challengeAnswered = 0;
  int proxyAuthAttempts = 0;
  // The challenges of the last 401 and 407 that the retry answers.
  ShortString pendingAuth;
  ShortString pendingProxyAuth;
  // This leg holds its body back for the handshake; a later one sends it
  // whatever the handshake rule says (until a new URL starts its own).
  uint8_t withholdBody = 0;
  uint8_t releaseBody = 0;
  // A 303 turned the request into a GET: the redirects it leads to stay GET.
  uint8_t redirectAsGet = 0;
  // The leg has gone once more after the server left it unprocessed.
  uint8_t retried = 0;
  ShortString requestMethod;
  int64_t requestLength = 0;
  // The AttachedFile's size as the leg's head announced it (-1: not taken):
  // the body sends exactly that much of the call's file, however it changes
  // meanwhile.
  long attachedLength = -1;
  // The leg's proxy mode, and whether the proxy is bypassed.
  uint8_t proxyMode = 0;
  uint8_t directRequest = 0;
  // The leg went out on a connection kept from an earlier one, and that
  // connection closed before any byte of the response.
  uint8_t reusedConnection = 0;
  uint8_t closedBeforeResponse = 0;
  // Whether the HTTP/2 server processed the leg (refused, above its GOAWAY).
  Http2Connection::Unprocessed http2Unprocessed = Http2Connection::kProcessed;
  // The leg went out over HTTP/2; its stream is still open.
  uint8_t http2Stream = 0;
  // The call's Timeout and deadline while ConnectionTimeout bounds a connect.
  uint8_t savedTimeoutArmed = 0;
  int savedTimeout = 0;
  uint32_t savedDeadline = 0;
  // An asynchronous leg's connect is under ConnectionTimeout.
  uint8_t connectBounded = 0;
};

}  // namespace tornell

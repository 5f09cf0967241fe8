#pragma once
// A request's head and body on their way out: the phase, the bytes framed
// and not yet taken by the socket, and where PostData and AttachedFile are.
// Each writable event goes on from here.
#include <cstdint>

#include <tornell/core/text/ByteString.h>

namespace tornell {

struct HttpUploadPump {
  uint8_t phase = 0;
  uint8_t nextPhase = 0;
  // A small body went in the head's write.
  uint8_t inlineBody = 0;
  uint8_t lastChunkDue = 0;
  uint8_t pumping = 0;
  // The socket became writable (or an HTTP/2 window opened) while the pump
  // ran: a host pumped inside one of its events.
  uint8_t missedReady = 0;
  // Held back for MaxTransferRate: the wait steps go on with it.
  uint8_t throttled = 0;
  ByteString out;
  int outAt = 0;
  // The output was dropped with a part of it sent: the stream stopped
  // inside a frame, and no frame may follow.
  uint8_t cutFrame = 0;
  // The upload progress to report once the framed piece has gone (-1: none).
  long outProgress = -1;
  int postAt = 0;
  // The body reads the call's AttachedFile, fileSize bytes from its start.
  uint8_t fromFile = 0;
  long fileAt = 0;
  long fileSize = 0;
  // An HTTP/2 request's stream, opened by the pump, and the file piece its
  // DATA frames are taken from.
  ShortString h2Method;
  uint8_t h2HasBody = 0;
  uint8_t h2WithBody = 0;
  ByteString piece;
  int pieceAt = 0;
};

}  // namespace tornell

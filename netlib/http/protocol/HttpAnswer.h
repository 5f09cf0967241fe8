#pragma once
// One answer of the server as it is parsed: its status line, its framing,
// the chunk and line state, what it has cost so far, and how it ended. An
// answer begins afresh with each request (and each status line).
#include <cstdint>

#include <tornell/core/text/ByteString.h>
#include <tornell/core/text/InlineString.h>

namespace tornell {

struct HttpAnswer {
  uint8_t parseState = 0;
  int64_t bytesTransferred = 0;
  // -1: none announced.
  int64_t contentLength = -1;
  // The end of this answer has been handled.
  uint8_t done = 0;
  InlineString<50> redirectLocation;
  InlineString<30> statusLine;
  ShortString version;
  ShortString reason;
  int statusCode = 0;
  // Cookies taken from this answer.
  int cookies = 0;
  uint8_t contentLengthSeen = 0;
  uint8_t transferEncodingSeen = 0;
  // Its framing was suspect: the connection is not reused.
  uint8_t closeAfter = 0;
  uint8_t chunked = 0;
  int chunkRemaining = 0;
  // The CR of the line end after a chunk's data has come.
  uint8_t chunkCrSeen = 0;
  // Bytes of the head and trailer lines, line ends included.
  int fieldSectionLength = 0;
  // A line that arrived in pieces, gathered up to its end.
  ByteString partialLine;
  ShortString contentType;
  // What ended the answer early: a parse or storage error, or a close
  // before the body was complete.
  int error = 0;
  // The final HTTP/2 header block has ended: another one is trailers.
  uint8_t http2HeadersDone = 0;
  // An HTTP/2 body ends with its stream, not when content-length is
  // reached: DATA beyond it must still be seen to be refused.
  uint8_t bodyEndsWithStream = 0;
  // The first Digest challenge this client can answer was taken.
  uint8_t serverDigestTaken = 0;
  uint8_t proxyDigestTaken = 0;
  // An HTTP/2 event of ours failed (a LocalFile that cannot be opened): the
  // engine hands back its code alone, and the text is this one.
  uint8_t ownFailure = 0;
  ByteString ownFailureText;
  // The answer raises (or would raise) EndTransfer(1).
  uint8_t endDue = 0;
  // Every header line as received (TransferredHeaders).
  ByteString headerText;
};

}  // namespace tornell

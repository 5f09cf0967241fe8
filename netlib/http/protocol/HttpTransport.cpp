// How the protocol object uses its connection: a plain body is read from
// the socket in large blocks straight into the body stage (or where it is
// kept), instead of through the receive queue a line at a time; a closed connection takes its
// secure channel and the bytes decrypted for it along.
#include <sys/socket.h>
#include <sys/uio.h>

#include <cerrno>

#include <tornell/core/base/Status.h>
#include <tornell/http/protocol/HttpProtocol.h>

namespace tornell {

int HttpProtocol::Receive(int mode) {
  const int status = ReceiveNow(mode);
  // What came may open the way for an HTTP/2 upload: the
  // server's SETTINGS, a WINDOW_UPDATE. Over HTTP/1 only the socket does.
  if (upload_.phase != kUploadIdle && IsHttp2Active()) PumpUpload();
  return status;
}

// Everything but the common case keeps the transport's own path: lines,
// TLS records, a proxy exchange, a queue or its read-ahead still holding
// bytes, a pending close, or a cap on the time one receive may take.
bool HttpProtocol::ReadsBodyDirectly(int mode) const {
  return mode == 0 && answer_.parseState == kBody && tlsEnabled_ == 0 && !HoldsReceivedBytes() &&
         !ProxyNegotiating() && closePending_ == 0 && maxReceiveDataTime_ <= 0 && MayRead();
}

bool HttpProtocol::ReadsNextBytesItself(int mode) {
  if (transportReads_ != 0 || !ReadsBodyDirectly(mode) || InPlaceRoom() <= 0) return false;
  inPlaceHandover_ = 1;
  return true;
}

int HttpProtocol::ReceiveThroughTransport(int mode) {
  transportReads_ = 1;
  const int status = TransferConnection::Receive(mode);
  transportReads_ = 0;
  return status;
}

int HttpProtocol::InPlaceRoom() {
  if (!KeepsWholeBodyInMemory() || log_.Level() >= 2 || settings_.transferredDataLimit > 0 || IsHttp2Active() ||
      end_.ending != 0 || answer_.contentLength < 0) {
    return 0;
  }
  const int64_t due = answer_.contentLength - answer_.bytesTransferred;
  if (due <= 0) return 0;
  if (transferredData_.Capacity() == transferredData_.Length() &&
      ReserveKeptBody(KeptBodyGrowth(due)) != kStatusOk) {
    return 0;
  }
  const int64_t spare = transferredData_.Capacity() - transferredData_.Length();
  const int64_t room = spare < due ? spare : due;
  return static_cast<int>(room < kBodyBlock ? room : kBodyBlock);
}

// Each read takes what fits the room, which grows as the kept body does;
// what does not fit waits in the socket for the next.
int HttpProtocol::ReceiveInPlace(int mode) {
  for (;;) {
    const int room = InPlaceRoom();
    if (room <= 0) return answer_.parseState == kBody ? ReceiveThroughTransport(mode) : 0;
    char* kept = transferredData_.Data() + transferredData_.Length();
    const ssize_t got = recv(descriptor_, kept, static_cast<size_t>(room), 0);
    // The end of the stream and every error take the transport's path,
    // which reads them again and reports them as it always does.
    if (got <= 0) return ReceiveThroughTransport(mode);
    const int n = static_cast<int>(got);
    static_cast<void>(LogData(1, kept, n));
    static_cast<void>(Deliver(kept, n, 0));
    if (n < room || !ReadsBodyDirectly(mode)) return 0;
  }
}

// A request at its end gives back the blocks its reads used, so components
// at rest hold none; a streaming one keeps them from read to read. Not under
// a receive: a nested one (from a handler's call) runs while the outer one
// still parses what it read.
void HttpProtocol::ReleaseReadBlocks() {
  if (InsideReceive()) return;
  bodyBlock_.Clear();
  ReleaseReadAhead();
}

int HttpProtocol::ReceiveNow(int mode) {
  if (!ReadsBodyDirectly(mode)) {
    inPlaceHandover_ = 0;
    const int status = TransferConnection::Receive(mode);
    // The transport stopped where the rest of the body goes straight in.
    if (status != 0 || inPlaceHandover_ == 0) return status;
    inPlaceHandover_ = 0;
    return ReceiveInPlace(mode);
  }
  if (InPlaceRoom() > 0) return ReceiveInPlace(mode);
  if (bodyBlock_.Length() != kBodyBlock && bodyBlock_.Resize(kBodyBlock) != kStatusOk) {
    return ReceiveThroughTransport(mode);
  }
  for (;;) {
    // One read of at most the block's size, as much of it as fits kept in
    // place (see KeptBodyRoom), the rest in the block.
    const int inPlace = KeptBodyRoom();
    char* kept = transferredData_.Data() + transferredData_.Length();
    iovec parts[2] = {{kept, static_cast<size_t>(inPlace)}, {bodyBlock_.Data(), static_cast<size_t>(kBodyBlock - inPlace)}};
    msghdr message{};
    message.msg_iov = inPlace > 0 ? parts : parts + 1;
    message.msg_iovlen = inPlace > 0 && inPlace < kBodyBlock ? 2 : 1;
    const ssize_t got = recvmsg(descriptor_, &message, 0);
    // The end of the stream and every error take the transport's path,
    // which reads them again and reports them as it always does.
    if (got <= 0) return ReceiveThroughTransport(mode);
    const int n = static_cast<int>(got);
    const int first = n < inPlace ? n : inPlace;
    if (first > 0) {
      static_cast<void>(LogData(1, kept, first));
      static_cast<void>(Deliver(kept, first, 0));
    }
    if (n > first && MayRead() && closePending_ == 0) {
      static_cast<void>(LogData(1, bodyBlock_.Data(), n - first));
      static_cast<void>(Deliver(bodyBlock_.Data(), n - first, 0));
    }
    if (n < kBodyBlock || answer_.parseState != kBody || !MayRead() || closePending_ != 0) return 0;
  }
}

// A body kept whole in memory is read straight into the room left in
// TransferredData, so that its bytes are copied once, by the kernel
// (DeliverBody then only lengthens it): the room used, when it takes a
// whole read or the whole rest of the body, else 0. The room grows first
// when its next growth (KeptBodyGrowth, twice what has arrived) makes it
// large enough; until then reads go through the block. Not while the body
// is logged (the handler of that Log event, which comes before the bytes
// are kept, may empty TransferredData), nor under a limit, where a piece may
// be kept in part.
int HttpProtocol::KeptBodyRoom() {
  if (!KeepsWholeBodyInMemory() || log_.Level() >= 2 || settings_.transferredDataLimit > 0 || IsHttp2Active() ||
      end_.ending != 0) {
    return 0;
  }
  const int64_t due = answer_.contentLength >= 0 ? answer_.contentLength - answer_.bytesTransferred : -1;
  const int64_t wanted = due >= 0 && due < kBodyBlock ? due : kBodyBlock;
  if (wanted <= 0) return 0;
  if (transferredData_.Capacity() - transferredData_.Length() < wanted) {
    const int64_t growth = KeptBodyGrowth(due);
    if (growth < wanted || ReserveKeptBody(growth) != kStatusOk) return 0;
  }
  const int spare = transferredData_.Capacity() - transferredData_.Length();
  if (spare < wanted) return 0;
  return spare < kBodyBlock ? spare : kBodyBlock;
}

// Between requests nothing is read from a kept connection, so a close the
// server made meanwhile (its keep-alive timeout) is still unseen, and bytes
// it sent unasked would be taken for the next response. Either way the
// connection cannot carry the next request (RFC 9112 9.5).
bool HttpProtocol::IdleConnectionUsable() const {
  if (descriptor_ == -1 || HoldsReceivedBytes() || tlsQueue_.Length() != 0 || GetTlsPendingLength() > 0) return false;
  char probe = 0;
  const ssize_t got = recv(descriptor_, &probe, 1, MSG_PEEK | MSG_DONTWAIT);
  if (got < 0) return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
  return false;
}

bool HttpProtocol::HasUnreadInput() const {
  if (descriptor_ == -1) return false;
  if (HoldsReceivedBytes() || tlsQueue_.Length() != 0 || GetTlsPendingLength() > 0) return true;
  char probe = 0;
  const ssize_t got = recv(descriptor_, &probe, 1, MSG_PEEK | MSG_DONTWAIT);
  return !(got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR));
}

// The windows, settings, HPACK tables and stream ids of HTTP/2 belong to one
// connection: whatever replaced the last (a proxy change, a redirect to
// another origin, a close, a GOAWAY), the next starts from nothing. Reset
// here, before the connect, since the server's first frames may come
// during it and are kept for the new connection.
int HttpProtocol::SetConnected(int connect, long code) {
  if (connect != 0 && descriptor_ == -1 && ConnectWithdrawn()) {
    return ReturnError(kStatusInterrupted, kHttpInterruptedText);
  }
  if (connect != 0 && descriptor_ == -1 && http2_ != nullptr) TORNELL_TRY(http2_->Reset());
  return TransferConnection::SetConnected(connect, code);
}

// A leg's connect, once an Interrupt is taken (in a Log line before it, in
// TLS's "Attempting to connect to server.") or once its call has ended (a
// host's DoEvents inside such an event settles a blocking call there): it
// opens no socket, which no end of the call would be left to close.
bool HttpProtocol::ConnectWithdrawn() const {
  if (call_.legConnecting == 0 || (call_.action == 0 && end_.open == 0)) return false;
  return call_.interrupted != 0 || end_.open == 0;
}

int HttpProtocol::Close() {
  // An upload ends with its connection.
  StopUpload();
  if (tlsEnabled_ != 0) {
    // A connection closed on our side ends its secure channel properly.
    if (descriptor_ != -1 && UsesInternalEngine() && TlsEstablished() != 0) {
      static_cast<void>(TlsSendCloseNotify());
    }
    // The next connection starts a handshake of its own, and nothing of this
    // one reaches its response.
    static_cast<void>(TlsClose(0, 0));
    static_cast<void>(tlsQueue_.Clear());
    tlsPending_.Clear();
    pendingStart_ = 0;
  }
  return TransferConnection::Close();
}

}  // namespace tornell

#include <sys/socket.h>
#include <sys/uio.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include <utility>

#include <tornell/core/base/Status.h>
#include <tornell/core/text/TextUtils.h>
#include <tornell/net/connection/TcpConnection.h>

namespace tornell {

namespace {
// A proxy exchange that reads raw bytes as they arrive, not records.
bool ReadsRawReplies(int type) { return type >= kFirewallTunnel && type <= kFirewallSocks5; }

// Reads into the span and, with `extra`, what the socket holds beyond it
// into that block, up to one large read in all (a read that fills a large
// queue takes one byte more, to show whether the socket held more).
unsigned ReadAheadSpan(unsigned span) {
  return span < TcpConnection::kReadAheadSize ? TcpConnection::kReadAheadSize - span : 1;
}

ssize_t ReadSpan(int descriptor, char* at, unsigned span, char* extra) {
  iovec parts[2] = {{at, span}, {extra, ReadAheadSpan(span)}};
  msghdr message{};
  message.msg_iov = parts;
  message.msg_iovlen = extra != nullptr ? 2 : 1;
  return recvmsg(descriptor, &message, 0);
}
}  // namespace

bool TcpConnection::RecordsData() const {
  return transcriptFile_.IsOpen() || recordToString_ != 0 || IsLogging();
}

bool TcpConnection::MayRead() const {
  return descriptor_ != -1 && (receiveEnabled_ != 0 || ProxyNegotiating()) && interruptRequest_ == 0 && halted_ == 0;
}

// Nothing more can come after the end, and its hang-up would make every
// wait step ready at once, with a read that returns at once: a spin.
bool TcpConnection::ReadsSocket() const {
  if (descriptor_ == -1 || connected_ == 0 || (receiveEnabled_ != 0 && endDue_ == 0)) return true;
  return ProxyNegotiating() || (receiveEnabled_ != 0 && !HoldsBytesForHost());
}

bool TcpConnection::ReserveReadAhead() {
  return readAhead_.Length() != 0 || readAhead_.Resize(kReadAheadSize) == 0;
}

// Bytes read ahead are not in the socket, so its readiness does not bring
// them once reading may go on again: the next wait step does.
int TcpConnection::KeepReadAhead() {
  if (readAheadLength_ != 0 && descriptor_ != -1 && receiveEnabled_ != 0) static_cast<void>(MarkReadPending());
  return 0;
}

// Moves what fits of the bytes read ahead into the queue.
void TcpConnection::TakeReadAhead() {
  const unsigned free = receiveQueue_.FreeSpace();
  const unsigned n = readAheadLength_ < free ? readAheadLength_ : free;
  const char* from = readAhead_.Data() + readAheadStart_;
  static_cast<void>(receiveQueue_.Append(from, n));  // n fits
  readAheadStart_ += n;
  readAheadLength_ -= n;
  const unsigned logged = n < readAheadLogged_ ? n : readAheadLogged_;
  readAheadLogged_ -= logged;
  // Only read while nothing was logged; logged if that has changed since.
  if (n > logged && (tlsEnabled_ == 0 || ProxyNegotiating())) {
    static_cast<void>(LogData(1, from + logged, static_cast<int>(n - logged)));
  }
}

void TcpConnection::NoteTraffic() { RestartTimeout(); }

// Every complete record with eol 1. A hook's result does not hold back the
// records after it; a close a hook asked for does.
int TcpConnection::DeliverRecords() {
  char* record = nullptr;
  int n = 0;
  while (MayRead() && closePending_ == 0 && receiveQueue_.ReadRecord(record, n) != 0) {
    static_cast<void>(Deliver(record, n, 1));
  }
  return 0;
}

// Records (recordLength_ > 0) are what make the queue take all it holds.
bool TcpConnection::DeliverHeldLine() {
  if (tlsEnabled_ != 0 || !HeldLineMayGo() || receiveQueue_.IsLineMode() == 0) return false;
  char* line = nullptr;
  int length = 0;
  if (receiveQueue_.ReadRecord(line, length) == 0) return false;
  EnterHandOn();  // OutsideRead held above
  static_cast<void>(HandOnHeld(line, length, 1));
  EndHandOn(true);
  // Reading goes on, as the loop would, when the host turned it on there.
  if (receiveEnabled_ != 0 && descriptor_ != -1) {
    static_cast<void>(OnSocketEvent(kTcpSocketMessage, static_cast<unsigned long>(descriptor_), kEventRead));
  }
  return true;
}

void TcpConnection::EndHandOnClose() {
  if (closePending_ != 0) static_cast<void>(FinishDisconnect(pendingCloseCode_, false));
  if (descriptor_ == -1) ReleaseReadAhead();
}

// Every receive that a socket event or a wait starts goes through here, so
// one nested in another (from a handler's DoEvents) is known for one. A
// closed connection needs no read-ahead block; an open one keeps it for its
// next bytes until its owner is at rest (ReleaseReadAhead).
int TcpConnection::RunReceive(int mode) {
  ++receiveDepth_;
  const int status = Receive(mode);
  --receiveDepth_;
  if (descriptor_ == -1) ReleaseReadAhead();
  return status;
}

// Not under a receive: a nested one (from a handler's DoEvents) runs while
// the outer one still parses what it read into the block.
void TcpConnection::ReleaseReadAhead() {
  if (receiveDepth_ == 0 && readAheadLength_ == 0) readAhead_.Clear();
}

int TcpConnection::Receive(int mode) {
  const bool timed = maxReceiveDataTime_ > 0 && inReceive_ != 0;
  const uint32_t started = timed ? MonotonicTickMs() : 0;
  int error = 0;
  // Set once a read took all the socket held: see below.
  bool drained = false;
  // Set once a read filled the queue: the socket may hold more than it.
  bool queueFilled = false;
  // Records held back come before anything read now.
  TORNELL_TRY(HandOnHeldRecords());
  if (endDue_ != 0 && mode == 0) {
    if (HoldsBytesForHost()) return 0;
    endDue_ = 0;
    return EndFromPeer(endDueCode_);
  }
  // A reset read after the bytes before it: reported as the end's cause.
  bool reset = false;
  for (;;) {
    // A close asked for inside this loop is done before anything else: the
    // hook that asked may also have stopped reading (a failed proxy
    // negotiation during a connect that reads nothing else).
    if (closePending_ != 0 && mode == 0) {
      inReceive_ = 0;
      return FinishDisconnect(pendingCloseCode_, false);
    }
    if (!MayRead()) return KeepReadAhead();
    TORNELL_TRY(DeliverRecords());
    if (closePending_ != 0 && mode == 0) continue;
    if (!MayRead()) return KeepReadAhead();
    if (ReadsTlsRecords(mode)) {
      // TLS records go to the engine straight from one large read: the
      // queue's capacity is the line length of the plain stream, and a
      // record read in small pieces is gathered again by the engine.
      const int status = ReceiveTlsRecords();
      if (status == kTlsReadDrained) return 0;
      if (status == kTlsReadClosed) return EndFromPeer(pendingCloseCode_);
      if (status == ECONNRESET) return EndFromPeer(long{ECONNRESET} << 16);
      if (status != 0) {
        error = status;
        break;
      }
    } else if (receiveQueue_.FreeSpace() > 0) {
      // The queue's block is made by the first read.
      if (!receiveQueue_.BuildBlock()) {
        error = kStatusNoMemory;
        break;
      }
      // Bytes read ahead of the queue go in first, and the read that follows
      // joins them, as one read would have (a CR and its LF stay one line end).
      const bool hadReadAhead = readAheadLength_ != 0;
      if (hadReadAhead) {
        TakeReadAhead();
        if (receiveQueue_.FreeSpace() == 0) {
          drained = readAheadLength_ == 0 && readAheadDrained_ != 0;
          continue;
        }
        // The read that filled the block was short: the socket held no more.
        if (mode == 0 && readAheadDrained_ != 0) {
          TORNELL_TRY(DeliverRecords());
          if (closePending_ == 0) return 0;
          continue;
        }
      } else if (drained) {
        return 0;
      }
      if (ReadsNextBytesItself(mode)) return 0;
      char* at = nullptr;
      unsigned span = receiveQueue_.FreeSpace();
      static_cast<void>(receiveQueue_.GetWriteSpan(&at, &span));  // span is what it holds
      // One read takes what the socket holds beyond the queue too, so a
      // small queue costs no more reads than a large one; and a read that
      // fills the queue needs no further one, mostly answered "would block",
      // to know the socket is empty. Not while the bytes are logged, where
      // each read is one record, nor for a proxy's raw reply. Its block is
      // made once a read fills the queue: a connection whose answers fit the
      // queue never needs it.
      const bool ahead = mode == 0 && !(ProxyNegotiating() && ReadsRawReplies(proxy_->ActiveType())) &&
                         !RecordsData() && (readAheadWanted_ != 0 || queueFilled) && ReserveReadAhead();
      ssize_t got = ReadSpan(descriptor_, at, span, ahead ? readAhead_.Data() : nullptr);
      if (got < 0) {
        error = GetSystemError();
        // The bytes read ahead were the last ones: as after a short read.
        if (hadReadAhead && error == EAGAIN) {
          TORNELL_TRY(DeliverRecords());
          if (closePending_ == 0) return 0;
          continue;
        }
        // The system hands out every byte that came before a reset first:
        // the reset ends the stream as a close does, with its own cause.
        if (error != ECONNRESET || mode != 0) break;
        reset = true;
        got = 0;
      }
      int n = static_cast<int>(got);
      if (ahead && static_cast<unsigned>(n) > span) {
        n = static_cast<int>(span);
        readAheadStart_ = 0;
        readAheadLength_ = static_cast<unsigned>(got) - span;
        readAheadDrained_ = readAheadLength_ < ReadAheadSpan(span) ? 1 : 0;
      } else if (static_cast<unsigned>(n) == span) {
        drained = ahead;
        queueFilled = true;
        readAheadWanted_ = 1;
      }
      if (n > 0 && (tlsEnabled_ == 0 || ProxyNegotiating())) static_cast<void>(LogData(1, at, n));
      if (n > 0 && ProxyNegotiating() && ReadsRawReplies(proxy_->ActiveType())) {
        const int result = Deliver(at, n, 0);
        // A failed negotiation disconnects from inside this loop.
        if (closePending_ != 0 && mode == 0) {
          inReceive_ = 0;
          return FinishDisconnect(pendingCloseCode_, false);
        }
        // Bytes that followed the proxy's reply wait in the queue: the
        // next wait step hands them on even if the peer sends nothing more.
        if (!ProxyNegotiating() && receiveQueue_.Length() > 0) static_cast<void>(MarkReadPending());
        return result;
      }
      if (mode == 0 && n > 0) {
        static_cast<void>(receiveQueue_.CommitWrite(static_cast<unsigned>(n)));  // n fits the span
        // A short read drained the socket: hand on what is complete and let
        // the next wait step read on, sparing a recv that would only block.
        if (static_cast<unsigned>(n) < span) {
          TORNELL_TRY(DeliverRecords());
          if (closePending_ == 0) return 0;
        }
      } else {
        static_cast<void>(receiveQueue_.CommitWrite(static_cast<unsigned>(n)));
        TORNELL_TRY(DeliverRecords());
        char* rest = nullptr;
        unsigned restLength = 0;
        if (MayRead() && closePending_ == 0 && receiveQueue_.ReadAvailable(&rest, &restLength) != 0) {
          handingOnRest_ = 1;
          static_cast<void>(Deliver(rest, static_cast<int>(restLength), 0));
          handingOnRest_ = 0;
        }
        if (mode == 1) return 0;
        // Bytes a handler put back in front of the queue come before the end.
        if (n == 0 && mode == 0 && readAheadLength_ != 0) continue;
        if (n == 0) {
          inReceive_ = 0;
          if (mode != 0) return 0;
          if (proxy_ != nullptr) proxy_->NotePeerClosed();
          return EndFromPeer(reset ? long{ECONNRESET} << 16 : pendingCloseCode_);
        }
      }
    } else {
      char* all = nullptr;
      unsigned allLength = 0;
      if (receiveQueue_.ReadAvailable(&all, &allLength) != 0) {
        TORNELL_TRY(Deliver(all, static_cast<int>(allLength), 0));
      }
    }
    if (timed && TickDistance(started, MonotonicTickMs()) > static_cast<uint32_t>(maxReceiveDataTime_)) {
      // The next wait step resumes reading, so other work gets its turn.
      static_cast<void>(MarkReadPending());
      return 0;
    }
  }
  if (error == EAGAIN || error == ENOTSOCK || error == ECONNABORTED || error == ECONNRESET) return error;
  char text[48];
  std::snprintf(text, sizeof text, "socket error in recv: %d", error);
  static_cast<void>(proxy_ != nullptr ? proxy_->ReportError(error, text) : OnSocketError(error, text));
  return error;
}

int TcpConnection::EndFromPeer(long code) {
  if (HoldsBytesForHost()) {
    endDue_ = 1;
    endDueCode_ = code;
    // Nothing more can come: neither this loop nor the host's watches the
    // socket until the host takes what is held.
    static_cast<void>(TcpConnection::SetReceiveEnabled(0));
    return 0;
  }
  inReceive_ = 0;
  // The close's events read the cause in the error text.
  if ((code >> 16) == ECONNRESET) SetErrorText(kConnectionResetText);
  keepStreamAtClose_ = 1;
  return FinishDisconnect(code, false);
}

// ---- TLS records --------------------------------------------------------------------------

// Not while the plain bytes before TLS owe the partner of their last line
// end: the queue drops it ahead of the records.
bool TcpConnection::ReadsTlsRecords(int mode) const {
  return mode == 0 && tlsEnabled_ != 0 && !ProxyNegotiating() && !HoldsReceivedBytes() &&
         receiveQueue_.PendingPartner() == 0;
}

// One read into the record block, handed on whole. Returns 0 when the socket
// may hold more, kTlsReadDrained after a short read, kTlsReadClosed at the
// end of the stream, else the system error.
int TcpConnection::ReceiveTlsRecords() {
  // A record's room at first: a connection that streams in bulk earns the
  // large block. Its bytes are left unwritten until a read fills them, so
  // the pages a short answer never reaches are never taken.
  const bool bulk = burstRead_ >= kTlsBulkBurst || tlsReadBlock_.Length() >= kTlsReadSize;
  const int size = bulk ? kTlsReadSize : kTlsRecordRead;
  if (tlsReadBlock_.Length() < size) {
    TORNELL_TRY(tlsReadBlock_.Reserve(size));
    TORNELL_TRY(tlsReadBlock_.GrowUnfilled(size));
  }
  const ssize_t got = recv(descriptor_, tlsReadBlock_.Data(), static_cast<size_t>(size), 0);
  if (got < 0) {
    const int error = GetSystemError();
    // A full read before this one left the socket empty after all.
    if (error == EAGAIN && burstRead_ != 0) {
      FollowDueBytes(burstRead_);
      burstRead_ = 0;
    }
    return error;
  }
  if (got == 0) return kTlsReadClosed;
  // Handed on from a block of its own: a read nested in the delivery does
  // not write over it, and a connection closed by it gives the block back.
  ByteString block(std::move(tlsReadBlock_));
  static_cast<void>(Deliver(block.Data(), static_cast<int>(got), 0));
  if (descriptor_ != -1 && tlsReadBlock_.Length() == 0) tlsReadBlock_ = std::move(block);
  burstRead_ += got;
  if (got == size) return 0;
  FollowDueBytes(burstRead_);
  burstRead_ = 0;
  return kTlsReadDrained;
}

// ---- bytes due ------------------------------------------------------------------------

int TcpConnection::DueLowWater() const {
  // Not where another loop watches the socket through its own readiness,
  // which would not see the bytes below the mark.
  if (tlsEnabled_ == 0 || externalLoop_ != 0 || ProxyNegotiating() || descriptor_ == -1) return 1;
  // Each plain byte still to come brings at least one byte to the socket.
  const int64_t due = incomingDue_ - (tls_ != nullptr ? tls_->ReceivedBytesHeld() : 0);
  if (due < kCoalesceFrom) return 1;
  return due < kCoalesceMost ? static_cast<int>(due) : kCoalesceMost;
}

void TcpConnection::ExpectIncoming(int64_t bytes) {
  incomingDue_ = bytes > 0 ? bytes : 0;
  const int mark = DueLowWater();
  if (mark < GetReceiveLowWater()) static_cast<void>(SetReceiveLowWater(mark));
}

// After the reads that drained the socket, which brought `burst` bytes. The
// mark is raised only after a burst of a bulk's size, and not past what
// two records fill: a peer that sends in small pieces, or whose bytes came
// too slowly for the last mark, is read as before; and one that writes in
// large bursts of its own gains nothing from it, while it could wait on the
// acknowledgements that an unread socket holds back.
void TcpConnection::FollowDueBytes(int64_t burst) {
  int mark = burst < kTlsReadSize ? DueLowWater() : 1;
  if (mark > 1) {
    // A mark over a quarter of the receive buffer could make the system
    // grow the buffer and clamp the window the peer may fill.
    if (lowWaterLimit_ == 0) {
      int buffer = 0;
      socklen_t size = sizeof buffer;
      if (getsockopt(descriptor_, SOL_SOCKET, SO_RCVBUF, &buffer, &size) != 0) buffer = 0;
      lowWaterLimit_ = buffer / 4 > 1 ? buffer / 4 : 1;
    }
    if (mark > lowWaterLimit_) mark = lowWaterLimit_;
  }
  const int current = GetReceiveLowWater();
  if (mark == current || (mark > current && burst < kCoalesceFrom)) return;
  static_cast<void>(SetReceiveLowWater(mark));
}

// ---- fixed-length records -------------------------------------------------------------

// A record leaves the buffer before the host sees it, so a length the host
// sets in its handler applies to the bytes after it, and none comes twice.
// Bytes left when the length goes to 0 go back to the queue, to be split
// into lines ahead of what it holds.
int TcpConnection::SplitRecords(const char* data, int length, int eol) {
  static_cast<void>(eol);
  if (length > 0 && recordBuffer_.Append(data, length) != 0) return 0;
  // Called again from a handler: the loop that runs takes the bytes in turn.
  if (splittingRecords_ != 0) return 0;
  splittingRecords_ = 1;
  ByteString record;
  while (recordLength_ >= 1 && recordBuffer_.Length() >= recordLength_ && MayHandOn()) {
    if (record.Set(recordBuffer_.Data(), recordLength_) != 0) break;
    static_cast<void>(recordBuffer_.EraseFront(recordLength_));  // within the length
    static_cast<void>(OnRecord(record.Data(), record.Length(), 0));
  }
  if (recordLength_ < 1 && recordBuffer_.Length() > 0) {
    ByteString rest;
    rest = std::move(recordBuffer_);
    recordBuffer_.Clear();
    static_cast<void>(Requeue(rest.Data(), rest.Length()));
  }
  splittingRecords_ = 0;
  return 0;
}

int TcpConnection::HandOnHeldRecords() {
  if (recordLength_ < 1 || recordBuffer_.Length() < recordLength_ || !MayHandOn()) return 0;
  return SplitRecords(nullptr, 0, 0);
}

int TcpConnection::Requeue(const char* data, int length) {
  // No room before what the queue holds: they go ahead of it, with it, as
  // bytes read ahead, which go into the queue as it takes them (a hold
  // keeps them there).
  if (receiveQueue_.Prepend(data, static_cast<unsigned>(length)) == 0) TORNELL_TRY(PutAheadOfQueue(data, length));
  if (connected_ != 0) static_cast<void>(MarkReadPending());
  return 0;
}

int TcpConnection::PutAheadOfQueue(const char* data, int length) {
  char* held = nullptr;
  unsigned heldLength = 0;
  static_cast<void>(receiveQueue_.ReadAvailable(&held, &heldLength));  // none held: 0 bytes
  const unsigned total = static_cast<unsigned>(length) + heldLength + readAheadLength_;
  // A later read into the block takes up to its usual size.
  ByteString ahead;
  TORNELL_TRY(ahead.GrowUnfilled(static_cast<int>(total > kReadAheadSize ? total : kReadAheadSize)));
  char* at = ahead.Data();
  std::memcpy(at, data, static_cast<size_t>(length));
  if (heldLength > 0) std::memcpy(at + length, held, heldLength);
  if (readAheadLength_ > 0) {
    std::memcpy(at + length + heldLength, readAhead_.Data() + readAheadStart_, readAheadLength_);
  } else {
    readAheadDrained_ = 0;
  }
  readAhead_ = std::move(ahead);
  readAheadStart_ = 0;
  readAheadLength_ = total;
  // Logged when they were read.
  readAheadLogged_ = static_cast<unsigned>(length) + heldLength;
  return 0;
}

// At a close no more bytes can complete the record: those that came are
// handed on rather than lost.
int TcpConnection::FlushShortRecord() {
  // Held back, or after a close the host asked for, they are not handed on.
  if (recordBuffer_.Length() == 0 || splittingRecords_ != 0 || !MayHandOn()) return 0;
  ByteString last;
  last = std::move(recordBuffer_);
  recordBuffer_.Clear();
  return OnRecord(last.Data(), last.Length(), 0);
}

int TcpConnection::SetRecordLength(int length) {
  recordLength_ = length;
  // A record counts raw bytes: held ones are not split at the EOL first.
  receiveQueue_.SetTakeAll(length > 0);
  if (splittingRecords_ != 0) return 0;
  const bool begun = BeginHandOn();
  const int status = SplitRecords(nullptr, 0, 0);
  EndHandOn(begun);
  return status;
}

// ---- transfer rate ----------------------------------------------------------------------

void TcpConnection::NoteTransferred(long bytes, uint32_t now) {
  transferBytes_ += bytes;
  lastActivity_ = static_cast<long>(now);
}

void TcpConnection::RestartTransferWindow(uint32_t now) {
  windowStart_ = lastActivity_ = static_cast<long>(now);
  transferBytes_ = 0;
}

// Sends sized by this never take the average above the limit, where a rate
// looked at before each send lets a whole send through beyond it.
long TcpConnection::TransferAllowanceAt(uint32_t now) const {
  if (maxTransferRate_ < 1) return -1;
  const int64_t elapsed = TickDistance(static_cast<uint32_t>(windowStart_), now);
  const int64_t allowed = int64_t{maxTransferRate_} * (elapsed + kRateHeadStartMs) / 1000 - transferBytes_;
  if (allowed <= 0) return 0;
  return allowed < INT32_MAX ? static_cast<long>(allowed) : INT32_MAX;
}

long TcpConnection::GetTransferRate() { return GetTransferRateAt(MonotonicTickMs()); }

// Times are ticks, so spans are taken across the clock's restart: a plain
// difference there went negative and let the sending through unthrottled.
long TcpConnection::GetTransferRateAt(uint32_t now) {
  const long at = static_cast<long>(now);
  const long elapsed = static_cast<long>(TickDistance(static_cast<uint32_t>(windowStart_), now));
  if (static_cast<long>(TickDistance(static_cast<uint32_t>(lastActivity_), now)) > kRateWindowIdleMs) {
    windowStart_ = lastActivity_ = at;
    transferBytes_ = 0;
  }
  if (maxTransferRate_ < 1) return -1;
  if (elapsed < 1) return 0;
  return static_cast<long>(static_cast<double>(transferBytes_) / (static_cast<double>(elapsed) / 1000.0));
}

int TcpConnection::ThrottleTransfer() {
  long rate = GetTransferRate();
  if (rate < 0) return 0;
  while (maxTransferRate_ < rate) {
    if (DoEvents() == 0) return kStatusInterrupted;
    // Closed under the wait (by the peer, or by the host from an event):
    // nothing is left to hold back.
    if (descriptor_ == -1 || closePending_ != 0) return kStatusNotConnected;
    rate = GetTransferRate();
  }
  return 0;
}

}  // namespace tornell

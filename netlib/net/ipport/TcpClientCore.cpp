#include <tornell/net/ipport/TcpClientCore.h>

#include <algorithm>
#include <cerrno>
#include <utility>

#include <tornell/core/base/FileStream.h>
#include <tornell/core/base/Status.h>
#include <tornell/core/buffer/ByteQueue.h>
#include <tornell/net/ipport/IPPort.h>

namespace tornell {

namespace {

const char* OrEmpty(const char* text) { return text != nullptr ? text : ""; }

constexpr const char* kLinePieceText = "Line longer than MaxLineLength: the rest of it follows.";

}  // namespace

TcpClientCore::~TcpClientCore() { static_cast<void>(CloseQuietly()); }

int TcpClientCore::Init() {
  if (ProtocolConnection::Reset() == 0) return 0;
  static_cast<void>(SetSplitCrlf(0));
  ProtocolConnection::SetSingleLineMode(false);
  fileSend_ = 0;
  fileBytes_ = 0;
  connectDue_ = 0;
  reconnectDue_ = 0;
  DropKept();
  return 1;
}

// Every event and every piece of input passes here. Only the IPPort that
// owns this core registers itself, and no class derives from it: its hook
// and its events are called without a virtual call, and DataIn's is inline.
// No class overrides the code page's getter.
inline IPPort* TcpClientCore::Sink() {
  auto* sink = static_cast<IPPort*>(static_cast<IPPortBase*>(GetEventSink()));
  if (sink != nullptr) sink->OnCodePage(ComponentBase::GetCodePage());
  return sink;
}

// ---- connect and disconnect ----------------------------------------------------------

int TcpClientCore::SetConnected(int on) {
  if (on != 0 && (ConnectUnderWay() || TlsStartUnderWay())) {
    return Refuse(kStatusAlreadyConnected, kAlreadyConnectedText);
  }
  // Switched off under an open connection, TLS would hand its records to
  // DataIn as they are.
  if (on != 0 && GetSocketHandle() == -1 && (tlsStartMode_ == 2 || tlsStartMode_ == 3)) {
    TORNELL_TRY(SetUseSSL(false));
  }
  if (on == 0) NoteHostClose();
  if (on == 0 && EndHandshakeByHost(true)) return 0;
  if (ConnectsWithoutWait()) {
    const int status = SecureConnection::SetConnected(on, 0);
    return on != 0 ? EndConnectInterruptedAtStart(status) : status;
  }
  static_cast<void>(StartTimeout());
  if (on == 0) return WaitingCall([this] { return SecureConnection::SetConnected(0, 0); });
  const int result = WaitingForHandshake([this] { return ConnectAndWait(); });
  if (result == 0) static_cast<void>(SetReceiveEnabled(1));
  return result;
}

int TcpClientCore::Connect(const char* host, int port) {
  if (ClosingUnderRead()) return ConnectAfterClose(host, port);
  if (ConnectionInUse()) return Refuse(kStatusRemoteHostBusy, kRemoteHostBusyText);
  if (tlsStartMode_ == 2 || tlsStartMode_ == 3) TORNELL_TRY(SetUseSSL(false));
  if (ConnectsWithoutWait()) {
    TORNELL_TRY(SetRemoteHost(host));
    TORNELL_TRY(SetRemotePort(port));
    return EndConnectInterruptedAtStart(SecureConnection::SetConnected(1, 0));
  }
  static_cast<void>(StartTimeout());
  return WaitingForHandshake([&] { return ConnectTo(host, port); });
}

// Inside the events that announce a connect, before its socket opens, a new
// target would send the connect already under way elsewhere; with a
// firewall the connection's host name is kept for the proxy and would name
// a host the open connection does not go to.
int TcpClientCore::SetTargetHost(const char* host) {
  if (announcingTls_ != 0 || GetSocketHandle() != -1) return Refuse(kStatusRemoteHostBusy, kRemoteHostBusyText);
  return SetRemoteHost(host);
}

int TcpClientCore::SetTargetPort(int port) {
  if (announcingTls_ != 0) {
    return Refuse(kStatusRemotePortBusy, "You cannot change the RemotePort at this time. A connection is in progress.");
  }
  return SetRemotePort(port);
}

int TcpClientCore::Disconnect() {
  NoteHostClose();
  if (EndHandshakeByHost(true)) return 0;
  // Not up yet (TLS at connect before its handshake began): there is no
  // close of the peer's to wait for, and the socket closes now.
  if (!Blocking() || !IsConnected()) return SecureConnection::SetConnected(0, 0);
  static_cast<void>(StartTimeout());
  return WaitingCall([this] { return DisconnectAndWait(); });
}

int TcpClientCore::Interrupt() {
  // A connect still waiting for the close before it ends before it began.
  if (reconnectDue_ != 0) {
    reconnectDue_ = 0;
    static_cast<void>(RaiseError(kStatusInterrupted, "Interrupted."));
    return 0;
  }
  static_cast<void>(ProtocolConnection::Interrupt());
  // Nothing waits that would take the interrupt: it ends the handshake or
  // the connect here.
  const bool ended = handshakeWait_ == 0 && (EndHandshakeByHost() || EndConnectWithoutWait());
  // Left pending with nothing to stop, the request would keep the receive
  // path from reading for good where no wait step of ours comes to take it
  // (the host's own loop), while the socket stays readable.
  if (ended || (callWaits_ == 0 && announcingTls_ == 0)) interruptRequest_ = halted_;
  return 0;
}

int TcpClientCore::ConnectAfterClose(const char* host, int port) {
  TORNELL_TRY(reconnectHost_.Set(OrEmpty(host)));
  reconnectPort_ = port;
  reconnectDue_ = 1;
  return 0;
}

// The socket's events are over for this turn: the close that held a
// Connect back is done, and the new connection starts. Its failure to start
// is told as a connect's failure is, by Connected with the code.
void TcpClientCore::StartConnectAfterClose() {
  if (reconnectDue_ == 0 || GetSocketHandle() != -1) return;
  reconnectDue_ = 0;
  int status = SetRemoteHost(reconnectHost_.CStr());
  if (status == 0) status = SetRemotePort(reconnectPort_);
  if (status == 0) status = EndConnectInterruptedAtStart(SecureConnection::SetConnected(1, 0));
  if (status == 0 || GetSocketHandle() != -1) return;
  ByteString text;
  static_cast<void>(text.Set(GetLastErrorText()));
  static_cast<void>(FireConnected(status, text.CStr()));
}

// Only the outermost event: a nested one (a handler's DoEvents) returns
// into the read that the close still waits for.
int TcpClientCore::HandleMessage(int message, unsigned long descriptor, long event) {
  ++handlingEvent_;
  const int result = ProtocolConnection::HandleMessage(message, descriptor, event);
  if (--handlingEvent_ == 0) StartConnectAfterClose();
  return result;
}

int TcpClientCore::EndConnectInterruptedAtStart(int status) {
  if (IsInterruptRequested() == 0 || callWaits_ != 0 || halted_ != 0) return status;
  interruptRequest_ = 0;
  if (status != 0 || !(EndHandshakeByHost() || EndConnectWithoutWait())) return status;
  return ReturnError(kStatusInterrupted, "Interrupted.");
}

// A handshake or a proxy negotiation that no wait of ours runs (Timeout 0)
// goes on for as long as the peer is silent, and one that a wait runs may
// complete in the read whose event the host handles now. Ended by the host,
// it ends as interrupted, not as a close of the peer's; a waiting call
// returns that.
bool TcpClientCore::EndHandshakeByHost(bool close) {
  // Asked again by a handler of the events that tell of this end: it is
  // that end, not a second one.
  if (endingByHost_ != 0) return true;
  // Inside the announcement of a connect that has no socket yet: the
  // connect ends once the event has returned.
  if (announcingTls_ != 0 && descriptor_ == -1) {
    withdrawnAtStart_ = 1;
    return true;
  }
  endingByHost_ = 1;
  if (TlsHandshakeUnderWay()) {
    TlsRaiseFatal(kStatusInterrupted, "Interrupted.");
  } else if ((announcingTls_ != 0 || (close && reportingTlsStep_ != 0)) && descriptor_ != -1) {
    // Inside the event that announces the handshake, before it began, or
    // the report of a step before the Connected event that ends the connect.
    static_cast<void>(RaiseError(kStatusInterrupted, "Interrupted."));
  } else if (IsNegotiatingProxy() && !IsConnecting()) {
    // The close raises the end, with our cause.
    EndProxyNegotiation(kStatusInterrupted, "Interrupted.");
  } else {
    endingByHost_ = 0;
    return false;
  }
  static_cast<void>(SecureConnection::SetConnected(0, 0));
  endingByHost_ = 0;
  // The events told of it; the call that ended it succeeded.
  ClearError();
  return true;
}

// The one look after every event of a connect (SecureConnection raises
// them through RaiseConnectEvent). An Interrupt asked for inside one that a
// wait of ours would take only at its next step, after the rest of the read
// the event came in, ends the connect here, as one with Timeout 0 does; so
// does a Disconnect inside the announcement, before there is a socket. And
// once the connection is gone or closing, the connect's next step (the
// engine's next message, its next text) does not run. The reports of a step
// done (ConnectionStatus "Remote host connection complete." and "SSL
// handshake complete.", Connected) have nothing left for an Interrupt to stop.
int TcpClientCore::AfterConnectEvent(uint32_t serial, bool open, bool interruptAsked) {
  if (!open) {
    const bool ended = withdrawnAtStart_ != 0 || (interruptAsked && announcingTls_ != 0 && halted_ == 0);
    withdrawnAtStart_ = 0;
    if (!ended) return 0;
    interruptRequest_ = halted_;
    EndConnectBeforeSocket();
    return ReturnError(kStatusInterrupted, "Interrupted.");
  }
  if (interruptAsked && halted_ == 0 && GetConnectionSerial() == serial) {
    if (TlsStartUnderWay()) {
      interruptRequest_ = 0;
      static_cast<void>(EndHandshakeByHost());
    } else if (handshakeWait_ != 0) {
      // Left to the wait, it would end the connection the report tells of.
      interruptRequest_ = 0;
    }
  }
  const bool goesOn = GetConnectionSerial() == serial && GetSocketHandle() != -1 && !IsClosePending();
  return goesOn ? 0 : kStatusInterrupted;
}

void TcpClientCore::EndConnectBeforeSocket() {
  endingByHost_ = 1;
  static_cast<void>(RaiseError(kStatusInterrupted, "Interrupted."));
  ClearError();
  static_cast<void>(OnSocketStatus("Remote host disconnected.", 0));
  static_cast<void>(OnDisconnected(0));
  endingByHost_ = 0;
}

// Until the socket connects the close tells the host nothing: the end is
// raised here, as that of a handshake is.
bool TcpClientCore::EndConnectWithoutWait() {
  if (endingByHost_ != 0) return true;
  if (!IsConnecting()) return false;
  endingByHost_ = 1;
  static_cast<void>(RaiseError(kStatusInterrupted, "Interrupted."));
  static_cast<void>(SecureConnection::SetConnected(0, 0));
  ClearError();
  static_cast<void>(OnSocketDisconnected(0));
  endingByHost_ = 0;
  return true;
}

// ---- sending ---------------------------------------------------------------------------

int TcpClientCore::SendBytes(const char* data, int length) {
  fileSend_ = 0;
  TORNELL_TRY(RefuseDuringHandshake());
  if (!Blocking()) return Send(data, length, 0);
  const int result = NameLostConnection(WaitingCall([&] { return SendData(data, length, 1, 0); }));
  if (singleLineMode_ == 0) ResumeReceive();
  return result;
}

// Until the handshake ends there are no keys to send with. The engine's
// answer (107, not connected) would send the host looking for a close that
// never came.
int TcpClientCore::RefuseDuringHandshake() {
  if (!TlsStartUnderWay()) return 0;
  return Refuse(kStatusTlsHandshaking, kTlsHandshakingText);
}

// Called inside an event of a connect that waits, the refusal is no end of
// that connect, which takes any error returned meanwhile as its own.
int TcpClientCore::Refuse(int code, const char* text) { return TcpConnection::ReturnError(code, text); }

int TcpClientCore::ResetFromHost(bool nested) {
  if (nested) return Refuse(kStatusBusy, kBusyText);
  static_cast<void>(CloseQuietly());
  return Reinit();
}

int TcpClientCore::NameLostConnection(int code) {
  if (code == kStatusNotConnected) SetErrorText(kConnectionClosedText);
  if (code == ECONNRESET) SetErrorText(kConnectionResetText);
  return code;
}

int TcpClientCore::SendLine(const char* text) {
  TORNELL_TRY(RefuseDuringHandshake());
  static_cast<void>(StartTimeout());
  ByteString line;
  TORNELL_TRY(line.Set(OrEmpty(text)));
  TORNELL_TRY(line.Append("\r\n"));
  if (singleLineMode_ != 0) static_cast<void>(SetReceiveEnabled(0));
  return SendBytes(line.Data(), line.Length());
}

int TcpClientCore::SendFile(const char* fileName) {
  if (fileName == nullptr || fileName[0] == '\0') {
    return ReturnError(kStatusSendFileNoName, "You must provide the name of a file to send.");
  }
  if (!Blocking()) {
    return ReturnError(kStatusNotBlocking, "This operation cannot be performed in a non-blocking manner.");
  }
  TORNELL_TRY(RefuseDuringHandshake());
  fileBytes_ = 0;
  fileSend_ = 1;
  FileStream file;
  // Nothing waits for a FIFO's writer: a pipe is refused below anyway.
  int code = file.OpenReadAtOnce(fileName);
  if (code == kFileOk) {
    const long total = file.Size();
    // A size that cannot be read (a pipe, say) would send nothing and report
    // success; it is a read failure.
    if (total < 0) code = kFileReadError;
    long remaining = total;
    char chunk[kSendFileChunk];
    while (code == kFileOk && remaining >= 1) {
      const int n = remaining > kSendFileChunk - 1 ? kSendFileChunk : static_cast<int>(remaining);
      code = file.Read(chunk, static_cast<unsigned>(n));
      if (code == kFileOk) code = WaitingCall([&] { return SendData(chunk, n, 1, 0); });
      if (code != kFileOk) break;
      remaining -= n;
      fileBytes_ += n;
      const double divisor = total == 0 ? 1.0 : static_cast<double>(total);
      static_cast<void>(OnSendFileProgress(static_cast<int>(static_cast<double>(total - remaining) / divisor * 100)));
    }
    file.Close();
  }
  code = NameLostConnection(code);
  switch (code) {
    case kFileOpenReadFailed: SetErrorText("Cannot open file for reading."); break;
    case kFileSeekError: SetErrorText("Error opening file for reading."); break;
    case 1: case kFileNotOpen: case kFileReadError: case 9: case kFileShortRead:
      SetErrorText("Error reading file.");
      break;
    default: break;
  }
  if (singleLineMode_ == 0) ResumeReceive();
  return code;
}

// Only when it is off: turning it on again makes the next wait step read
// first and then still wait its whole time, once for every send.
void TcpClientCore::ResumeReceive() {
  if (GetReceiveEnabled() == 0) static_cast<void>(SetReceiveEnabled(1));
}

int TcpClientCore::SetReceiveEnabledByHost(int value) {
  hostHolds_ = value == 0 ? 1 : 0;
  holdSerial_ = GetConnectionSerial();
  return ProtocolConnection::SetReceiveEnabled(value);
}

// A send, a connect or a StartSSL turns reading on for its own ends; input
// the host held back on this connection stays held (GetLine lets it go).
int TcpClientCore::SetReceiveEnabled(int value) {
  if (value != 0 && HostHolds()) return 0;
  return ProtocolConnection::SetReceiveEnabled(value);
}

int64_t TcpClientCore::GetBytesSent() const {
  if (fileSend_ != 0) return fileBytes_;
  if (!Blocking()) return SecureConnection::GetBytesSent();
  return 0;
}

// Best effort: a text that cannot be copied is left short, as error texts are.
void TcpClientCore::SaveErrorSlots(ErrorSlots& slots) const {
  slots.code = GetLastErrorCode();
  slots.connectCode = connectCode_;
  static_cast<void>(slots.text.Set(GetLastErrorText()));
  static_cast<void>(slots.connectText.Set(connectErrorText_.Data(), connectErrorText_.Length()));
}

void TcpClientCore::RestoreErrorSlots(const ErrorSlots& slots) {
  SetLastErrorCode(slots.code);
  SetErrorText(slots.text.CStr());
  connectCode_ = slots.connectCode;
  static_cast<void>(connectErrorText_.Set(slots.connectText.Data(), slots.connectText.Length()));
}

bool TcpClientCore::HoldsErrorSlots(const ErrorSlots& slots) const {
  return GetLastErrorCode() == slots.code && connectCode_ == slots.connectCode && slots.text.Equals(GetLastErrorText()) &&
         connectErrorText_.Equals(slots.connectText);
}

// ---- receiving -------------------------------------------------------------------------

int TcpClientCore::GetLine(const char*& line) {
  line = kNoLine;
  if (!Blocking()) return ReturnError(kStatusInterrupted, "GetLine requires a positive Timeout value.");
  // A line held already is taken without a clock: the deadline starts where
  // the call waits, unless it is absolute.
  if (absoluteTimeout_ != 0) {
    static_cast<void>(StartTimeout());
  } else {
    DeferTimeout();
  }
  const int result = TakeLine(line);
  EndDeferredTimeout();
  return result;
}

// Inline, as AnswerLine: GetLine's one step for a held line.
inline int TcpClientCore::TakeLine(const char*& line) {
  // The host asks for the next line: what it held back comes now.
  hostHolds_ = 0;
  TORNELL_TRY(SetSingleLineMode(1));
  // A line past the inline room would take a new block at every call: the
  // block stays while it holds no more than a line.
  if (reply_.OnHeap() && static_cast<unsigned>(reply_.Capacity()) > GetMaxLineLength() + 1) {
    reply_.Clear();
  } else {
    reply_.Truncate(0);
  }
  int status = 0;
  if (!kept_.IsEmpty() && TakeKeptLine(status)) {
    line = reply_.CStr();
    if (status == 0) return 0;
    return ReturnError(kStatusLinePiece, kLinePieceText);
  }
  // With no start of a line kept, a line held whole is all the answer.
  const bool handedOn = kept_.IsEmpty() && IsConnected();
  if (handedOn) {
    linePiece_ = 0;
    if (HandOnHeldLine()) return AnswerLine(line);
  }
  return WaitForLine(line, handedOn);
}

inline int TcpClientCore::AnswerLine(const char*& line) {
  line = reply_.CStr();
  if (linePiece_ != 0) return ReturnError(kStatusLinePiece, kLinePieceText);
  return 0;
}

// `handedOn`: the held input went on already, and no line came of it.
int TcpClientCore::WaitForLine(const char*& line, bool handedOn) {
  ByteString start;
  if (!handedOn) {
    if (!kept_.IsEmpty()) TakeKeptStart(start);
    if (!IsConnected()) return TakeHeldLine(line, start);
    linePiece_ = 0;
  }
  int waited = 0;
  if (handedOn || !HandOnHeldLine()) {
    // The wait starts its reply afresh: what came of a line stays its start.
    TORNELL_TRY(start.Append(reply_.Data(), reply_.Length()));
    reply_.Clear();
    if (!IsConnected()) return TakeHeldLine(line, start);
    ClearInterrupted();
    if (absoluteTimeout_ == 0) static_cast<void>(StartTimeout());
    waited = WaitingCall([this] { return WaitForReply(); });
    // The line came in the step that ended the wait: an Interrupt asked in
    // its DataIn (or a deadline met with it) finds nothing left to stop.
    if (waited == kStatusInterrupted && waiting_ == 0 && IsConnected() && !IsClosePending()) {
      ClearInterrupted();
      ClearError();
      waited = 0;
    }
  }
  if (!start.IsEmpty()) {
    TORNELL_TRY(start.Append(reply_.Data(), reply_.Length()));
    reply_ = std::move(start);
    if (waited == 0 && static_cast<unsigned>(reply_.Length()) > GetMaxLineLength()) {
      TORNELL_TRY(KeepPastMaxLine(linePiece_ == 0));
    }
  }
  if (waited == 0) return AnswerLine(line);
  // A close, not the wait step, ended the wait: what came after the last
  // line end is the last line, cut by the close, and it is not lost.
  if (waited != kStatusInterrupted || IsConnected() || WasInterrupted() != 0 || DeadlinePassed()) {
    // The start of a line the wait gathered is the next GetLine's.
    if (!reply_.IsEmpty() && IsConnected() && kept_.IsEmpty() && kept_.Set(reply_.Data(), reply_.Length()) == 0) {
      keptStart_ = 0;
      keptSerial_ = GetConnectionSerial();
    }
    return waited;
  }
  line = reply_.CStr();
  return ReturnError(kStatusInterrupted, "Disconnected.");
}

// Lines that waited over TLS while each GetLine took one come out after the
// close one at a time, and after them the last line if no line end closed it.
int TcpClientCore::TakeHeldLine(const char*& line, const ByteString& start) {
  TORNELL_TRY(reply_.Set(start.Data(), start.Length()));
  char* bytes = nullptr;
  int n = 0;
  if (tlsEnabled_ != 0 && tlsQueue_.ReadRecord(bytes, n) != 0) {
    TORNELL_TRY(reply_.Append(bytes, n));
    line = reply_.CStr();
    return 0;
  }
  unsigned rest = 0;
  if (tlsEnabled_ != 0 && tlsQueue_.ReadAvailable(&bytes, &rest) != 0 && rest > 0) {
    TORNELL_TRY(reply_.Append(bytes, static_cast<long>(rest)));
  }
  line = reply_.CStr();
  return ReturnError(kStatusInterrupted, "Disconnected.");
}

// The lines kept for GetLine go with their connection; the reply buffer is
// the answer of the call under way, emptied by each GetLine.
void TcpClientCore::ForgetStream() {
  ProtocolConnection::ForgetStream();
  DropKept();
  linePiece_ = 0;
}

void TcpClientCore::DropKept() {
  kept_.Clear();
  keptStart_ = 0;
  keptPartner_ = 0;
}

void TcpClientCore::KeepForGetLine(const char* data, int length, int eol) {
  if (keptSerial_ != GetConnectionSerial()) {
    DropKept();
    keptSerial_ = GetConnectionSerial();
  }
  // A framed line came without its line end: it is given one. The queue
  // that framed it took any partner of the line end before.
  char* terminator = nullptr;
  int terminatorLength = 0;
  static_cast<void>(GetEol(&terminator, &terminatorLength));
  const bool framed = recordLength_ < 1 && (GetSplitCrlf() != 0 || terminatorLength > 0);
  if (framed) keptPartner_ = 0;
  // A framed piece that ends at a line end of its own (under an EOL of the
  // host's) ends its line there.
  if (!KeepLines(data, length) || (framed && eol != 0 && keptPartner_ == 0 && kept_.Append("\r\n", 2) != 0)) {
    static_cast<void>(RaiseError(kStatusNoMemory, "Out of memory in DataIn [IPPMsg]."));
    return;
  }
  if (framed && eol != 0) keptPartner_ = 0;
  // Past the bound the oldest bytes go, and with them the rest of the line
  // they cut when its end is near (within a line's length): a host that
  // reads with DataIn alone makes this hold no more than that, and each
  // piece costs no more than its length.
  const int most = static_cast<int>(kReplyLinesKept * GetMaxLineLength());
  if (kept_.Length() - keptStart_ > most) {
    const char* at = kept_.Data();
    const int held = kept_.Length();
    keptStart_ = held - most;
    int i = keptStart_;
    if (at[i - 1] != '\r' && at[i - 1] != '\n') {
      const int reach = std::min(held, i + static_cast<int>(GetMaxLineLength()));
      i += static_cast<int>(ByteQueue::LineEnd(at + i, static_cast<unsigned>(reach - i)));
      if (i < reach) keptStart_ = ++i;
    }
    // The LF of a CR LF goes with its CR.
    if (at[i - 1] == '\r' && i < held && at[i] == '\n') keptStart_ = i + 1;
  }
  if (keptStart_ == kept_.Length()) {
    kept_.Clear();
    keptStart_ = 0;
  } else if (keptStart_ > kept_.Length() / 2) {
    static_cast<void>(kept_.EraseFront(keptStart_));
    keptStart_ = 0;
  }
}

// Bytes that reach DataIn past what is kept for GetLine come between the
// kept ones and those kept next: the kept ones end there, as a line, so no
// answer joins two runs of the stream that are apart, and no byte kept next
// completes the line end kept last.
void TcpClientCore::EndKeptLine() {
  if (keptSerial_ != GetConnectionSerial()) {
    DropKept();
    return;
  }
  keptPartner_ = 0;
  if (keptStart_ == kept_.Length() || kept_.Data()[kept_.Length() - 1] == '\n') return;
  if (kept_.Append("\r\n", 2) != 0) static_cast<void>(RaiseError(kStatusNoMemory, "Out of memory in DataIn [IPPMsg]."));
}

// Split as the queue splits a line at a time: CR, LF, CR LF and LF CR each
// end one line, also across pieces, by the partner left pending at the end
// of one piece and dropped at the front of the next.
bool TcpClientCore::KeepLines(const char* data, int length) {
  if (length > 0 && keptPartner_ != 0) {
    if (static_cast<uint8_t>(data[0]) == keptPartner_) {
      ++data;
      --length;
    }
    keptPartner_ = 0;
  }
  while (length > 0) {
    const int end = static_cast<int>(ByteQueue::LineEnd(data, static_cast<unsigned>(length)));
    if (end > 0 && kept_.Append(data, end) != 0) return false;
    if (end == length) break;
    if (kept_.Append("\r\n", 2) != 0) return false;
    const char partner = data[end] == '\r' ? '\n' : '\r';
    int used = end + 1;
    if (used == length) {
      keptPartner_ = static_cast<uint8_t>(partner);
    } else if (data[used] == partner) {
      ++used;
    }
    data += used;
    length -= used;
  }
  return true;
}

// GetLine's answer joined the start of a line kept before to what its wait
// gathered: past MaxLineLength the answer is a piece, and the rest of it
// is kept, ahead of anything kept since, for the next GetLine.
int TcpClientCore::KeepPastMaxLine(bool whole) {
  const int most = static_cast<int>(GetMaxLineLength());
  ShortString rest;
  TORNELL_TRY(rest.Set(reply_.Data() + most, reply_.Length() - most));
  if (whole) TORNELL_TRY(rest.Append("\r\n", 2));
  if (keptSerial_ == GetConnectionSerial() && keptStart_ < kept_.Length()) {
    TORNELL_TRY(rest.Append(kept_.Data() + keptStart_, kept_.Length() - keptStart_));
  } else {
    keptPartner_ = 0;
  }
  kept_ = std::move(rest);
  keptStart_ = 0;
  keptSerial_ = GetConnectionSerial();
  reply_.Truncate(most);
  linePiece_ = 1;
  return 0;
}

bool TcpClientCore::TakeKeptLine(int& status) {
  if (keptSerial_ != GetConnectionSerial() || keptStart_ == kept_.Length()) return false;
  const char* at = kept_.Data() + keptStart_;
  const int length = kept_.Length() - keptStart_;
  const int most = static_cast<int>(GetMaxLineLength());
  int end = static_cast<int>(ByteQueue::LineEnd(at, static_cast<unsigned>(std::min(length, most + 1))));
  int taken = end;
  status = 0;
  if (end > most || (end == length && length >= most)) {
    end = taken = most;
    status = kStatusLinePiece;
  } else if (end == length) {
    return false;
  } else {
    taken = end + (at[end] == '\r' && end + 1 < length && at[end + 1] == '\n' ? 2 : 1);
  }
  if (reply_.Set(at, end) != 0) return false;
  keptStart_ += taken;
  if (keptStart_ == kept_.Length()) {
    // The bytes that follow come to the queue (GetLine reads it in line
    // mode now): the partner of the line end kept last may be their first.
    if (keptPartner_ != 0 && GetSocketHandle() != -1) {
      (tlsEnabled_ != 0 ? tlsQueue_ : ReceiveQueue()).SetPendingPartner(keptPartner_);
    }
    DropKept();
  }
  return true;
}

void TcpClientCore::TakeKeptStart(ByteString& start) {
  if (keptSerial_ == GetConnectionSerial() && keptStart_ < kept_.Length()) {
    static_cast<void>(start.Set(kept_.Data() + keptStart_, kept_.Length() - keptStart_));
  }
  DropKept();
}

// TakeLine found the connection up. Inline: a step of every GetLine.
inline bool TcpClientCore::HandOnHeldLine() {
  const bool tlsHeld = tlsEnabled_ != 0 && (tlsQueue_.Length() != 0 || GetTlsPendingLength() != 0);
  // Plain, the next line may still be in the socket: reading it here spares
  // a wait step that would bring it and then sleep out its time, its line
  // in hand, because input is held again once the line came.
  if (tlsEnabled_ != 0 && !HoldsReceivedBytes() && !tlsHeld) return false;
  waiting_ = 1;
  // A whole line in the queue (the TLS one over TLS) needs no read:
  // reading stays off.
  if (!(tlsEnabled_ != 0 ? DeliverHeldTlsLine() : DeliverHeldLine())) {
    // Over TLS the rest of what is held goes on in this call.
    static_cast<void>(SetReceiveEnabled(1));
    if ((tlsEnabled_ == 0 || HoldsReceivedBytes()) && OutsideRead()) {
      static_cast<void>(OnSocketEvent(kTcpSocketMessage, static_cast<unsigned long>(GetSocketHandle()), kEventRead));
    }
  }
  if (waiting_ == 0) return true;
  waiting_ = 0;
  return false;
}

// A second handshake would send its ClientHello into the first one's.
int TcpClientCore::StartSSL() {
  if (TlsStartUnderWay()) return Refuse(kStatusTlsHandshaking, kTlsStartRefusedText);
  // Until the connect (or the proxy's tunnel) is reported, TLS switched on
  // would start a handshake on a connection the host goes on using plain,
  // or a second one beside that of TLS at connect.
  if (ConnectUnderWay()) return Refuse(kStatusAlreadyConnected, kAlreadyConnectedText);
  // Inside the events of a handshake that failed, the connection is ending:
  // a new handshake would go out after the fatal alert, and its wait would
  // have no socket of its own to read.
  if (tlsEnabled_ != 0 && TlsFailure() != 0 && GetSocketHandle() != -1) {
    return Refuse(kStatusNotConnected, kConnectionClosedText);
  }
  handshakeError_.Clear();
  ++startingTls_;
  const int result = GetTimeout() < 1 ? StartSsl() : WaitingForHandshake([this] { return StartSslAndWait(); });
  --startingTls_;
  // Ended inside one of the call's own events, the handshake's end is the
  // answer, not the send that then found the socket closed.
  if (TlsFailure() != 0 && !handshakeError_.IsEmpty()) {
    ByteString text;
    TORNELL_TRY(text.Set(handshakeError_.CStr()));
    return ReturnError(TlsFailure(), text.CStr());
  }
  return result;
}

// Plain input takes the same path as decrypted input, so that records and
// lines are cut for both.
int TcpClientCore::OnSocketData(const char* data, int length, int eol) {
  if (tlsEnabled_ != 0 && UsesInternalEngine()) return SecureConnection::OnSocketData(data, length, eol);
  return DeliverData(data, length, eol);
}

// Closed by a handler of its events, the connect is still due until its
// start has returned.
int TcpClientCore::OnSocketConnected(int code) {
  connectDue_ = 1;
  ++reportingConnect_;
  const int result = ProtocolConnection::OnSocketConnected(code);
  --reportingConnect_;
  if (GetSocketHandle() == -1) connectDue_ = 0;
  return result;
}

// The connect is reported: StartSSL may begin. A stop that the waiting call
// was asked for meanwhile finds nothing left to stop, and the call answers
// what its events said.
int TcpClientCore::OnConnected(int code) {
  connectDue_ = 0;
  if (code == 0 && handshakeWait_ != 0) interruptRequest_ = 0;
  return ProtocolConnection::OnConnected(code);
}

int TcpClientCore::OnSocketDisconnected(int code) {
  if (reportingConnect_ == 0) connectDue_ = 0;
  // A failed handshake or channel closes the connection: the close carries
  // its cause. Ended by our side (the host, a wait that ran out), the wait's
  // answer names it.
  const int failure = tlsEnabled_ != 0 ? TlsFailure() : 0;
  if (code == 0 && failure != 0 && failure != kStatusInterrupted) {
    code = failure;
    SetErrorText(tlsFailureText_.CStr());
  }
  static_cast<void>(DeliverHeldAtClose());
  closingRest_ = 1;
  DeliverRestAtClose();
  closingRest_ = 0;
  return ProtocolConnection::OnSocketDisconnected(code);
}

// The check of the server's certificate raises its Error for every
// certificate a check refused, before the host decides; when the host
// refuses it too, the failure that ends the handshake is that one, told.
int TcpClientCore::OnTlsError(int code, const char* text) {
  const bool fatal = code != 0 && TlsFailure() == code;
  if (fatal) static_cast<void>(tlsFailureText_.Set(text != nullptr ? text : ""));
  const bool told = fatal && certificateEndReported_ != 0 && code == TlsEngine::kStatusCertificateRefused;
  certificateEndReported_ = 0;
  if (!fatal) certificateReported_ = code == TlsEngine::kStatusCertificateRefused ? 1 : 0;
  if (told) return LogText(text);
  return SecureConnection::OnTlsError(code, text);
}

int TcpClientCore::OnTlsCertificate(ByteString& encoded, SelectedCertificate& certificate, int status,
                                    const char* text, int& accept) {
  const uint8_t reported = certificateReported_;
  certificateReported_ = 0;
  const int result = SecureConnection::OnTlsCertificate(encoded, certificate, status, text, accept);
  certificateEndReported_ = reported != 0 && result == 0 && accept == 0 ? 1 : 0;
  return result;
}

void TcpClientCore::DeliverRestAtClose() {
  // Decrypted bytes short of a line end wait in the TLS queue for more, which
  // cannot come now. Held back by the host (or by GetLine), or after the
  // host's own close, they stay there.
  char* rest = nullptr;
  unsigned length = 0;
  if (tlsEnabled_ != 0 && MayHandOn() && tlsQueue_.ReadAvailable(&rest, &length) != 0 && length > 0) {
    static_cast<void>(DeliverData(rest, static_cast<int>(length), 0));
  }
  if (GetRecordLength() > 0) static_cast<void>(FlushShortRecord());
}

int TcpClientCore::DeliverData(const char* data, int length, int eol) {
  if (recordLength_ < 1) return OnLineData(data, length, eol);
  return SplitRecords(data, length, eol);
}

int TcpClientCore::OnRecord(const char* data, int length, int eol) { return OnLineData(data, length, eol); }

int TcpClientCore::OnLineData(const char* data, int length, int eol) {
  if (!reply_.IsEmpty() && static_cast<unsigned>(reply_.Length()) > kReplyLinesKept * GetMaxLineLength()) {
    reply_.Clear();
  }
  RestartTimeout();
  // Only GetLine reads the reply buffer, and it empties it before it waits:
  // a piece that arrives outside that wait would be copied there only to be
  // thrown away, so of such a piece only the line end counts.
  if (Blocking()) {
    // Outside GetLine's wait, a piece is kept for it while another call of
    // the host's waits (what that wait reads is no host's DataIn loop) and
    // while GetLine is in use.
    const bool kept = waiting_ == 0 && (callWaits_ != 0 || singleLineMode_ != 0);
    if (kept) {
      KeepForGetLine(data, length, eol);
    } else if (waiting_ == 0 && !kept_.IsEmpty()) {
      EndKeptLine();
    }
    static_cast<void>(ProtocolConnection::OnDataIn(data, waiting_ != 0 ? length : 0, eol));
    // A piece without a line end while GetLine waits: the line did not fit
    // the queue. GetLine hands it on rather than gather a line of any size,
    // and the rest waits for the next call; so does a piece kept for it.
    if ((waiting_ != 0 || kept) && eol == 0 && length > 0 && recordLength_ < 1 && closingRest_ == 0 &&
        handingOnRest_ == 0) {
      if (waiting_ != 0) linePiece_ = 1;
      waiting_ = 0;
      if (singleLineMode_ != 0) static_cast<void>(SetReceiveEnabled(0));
    }
  } else if (!kept_.IsEmpty()) {
    EndKeptLine();
  }
  return FireDataIn(data, length, eol);
}

// ---- events ----------------------------------------------------------------------------

int TcpClientCore::FireConnected(int code, const char* description) {
  IPPort* sink = Sink();
  if (sink == nullptr) return 0;
  description = OrEmpty(description);
  static_cast<void>(sink->FireConnected(code, description));
  return 0;
}

int TcpClientCore::FireConnectionStatus(const char* event, int code, const char* description) {
  IPPort* sink = Sink();
  if (sink == nullptr) return 0;
  event = OrEmpty(event);
  description = OrEmpty(description);
  static_cast<void>(sink->FireConnectionStatus(event, code, description));
  return 0;
}

int TcpClientCore::FireDataIn(const char* data, int length, int eol) {
  IPPort* sink = Sink();
  if (sink == nullptr) return 0;
  if (data == nullptr || length <= 0) {
    const char* empty = "";
    int none = 0;
    static_cast<void>(sink->FireDataIn(empty, none, eol));
    return 0;
  }
  // Every buffer that reaches here keeps a spare byte after the data, so the
  // host may read the piece as a C string for the duration of the call.
  char* end = const_cast<char*>(data) + length;
  const char saved = *end;
  *end = '\0';
  static_cast<void>(sink->FireDataIn(data, length, eol));
  *end = saved;
  return 0;
}

int TcpClientCore::FireDisconnected(int code, const char* description) {
  IPPort* sink = Sink();
  if (sink == nullptr) return 0;
  description = OrEmpty(description);
  static_cast<void>(sink->FireDisconnected(code, description));
  return 0;
}

int TcpClientCore::FireError(int code, char* description) {
  IPPort* sink = Sink();
  if (sink == nullptr) return 0;
  const char* text = OrEmpty(description);
  static_cast<void>(sink->FireError(code, text));
  return 0;
}

int TcpClientCore::FireReadyToSend() {
  IPPort* sink = Sink();
  if (sink == nullptr) return 0;
  static_cast<void>(sink->FireReadyToSend());
  return 0;
}

int TcpClientCore::FireSSLServerAuthentication(const char* encoded, int length, const char* subject,
                                               const char* issuer, const char* status, int& accept) {
  IPPort* sink = Sink();
  if (sink == nullptr) return 0;
  encoded = OrEmpty(encoded);
  subject = OrEmpty(subject);
  issuer = OrEmpty(issuer);
  status = OrEmpty(status);
  static_cast<void>(sink->FireSSLServerAuthentication(encoded, length, subject, issuer, status, accept));
  return 0;
}

int TcpClientCore::FireSSLStatus(const char* message) {
  IPPort* sink = Sink();
  if (sink == nullptr) return 0;
  message = OrEmpty(message);
  static_cast<void>(sink->FireSSLStatus(message));
  return 0;
}

// ---- external event loop ---------------------------------------------------------------

int TcpClientCore::RegisterSocket(long descriptor, long mask, void*& handle) {
  return ExternalRegisterSocket(descriptor, mask, handle);
}

int TcpClientCore::ExternalWait(long& milliseconds) {
  IPPort* sink = Sink();
  return sink != nullptr ? sink->ExternalWait(milliseconds) : 0;
}

int TcpClientCore::ExternalRegisterSocket(long descriptor, long mask, void*& handle) {
  IPPort* sink = Sink();
  return sink != nullptr ? sink->ExternalRegisterSocket(descriptor, mask, handle) : 0;
}

int TcpClientCore::ExternalUnregisterSocket(void* handle) {
  IPPort* sink = Sink();
  return sink != nullptr ? sink->ExternalUnregisterSocket(handle) : 0;
}

}  // namespace tornell

#pragma once
// The socket object of the IPPort component: blocking or non-blocking by the
// Timeout setting (0 = non-blocking), bytes, lines and files out, lines and
// fixed-length records in, and every connection event passed to the
// component.
#include <cstdint>

#include <tornell/net/connection/ProtocolConnection.h>

namespace tornell {

class IPPort;

constexpr int kStatusSendFileNoName = 3;
constexpr int kStatusNotBlocking = 702;
// GetLine hands on a piece of a line longer than MaxLineLength; the rest follows.
constexpr int kStatusLinePiece = 703;
// A send while the TLS handshake StartSSL began without waiting still runs.
constexpr int kStatusTlsHandshaking = 704;
inline constexpr char kTlsHandshakingText[] =
    "The TLS handshake is under way: send after the Connected event that ends it.";
inline constexpr char kTlsStartRefusedText[] =
    "The TLS handshake is under way: wait for the Connected event that ends it.";
constexpr int kSendFileChunk = 16384;
// The reply buffer is emptied once it holds more than this many lines' worth;
// what is kept for GetLine outside its wait holds at most as much.
constexpr unsigned kReplyLinesKept = 20;

class TcpClientCore : public ProtocolConnection {
 public:
  // GetLine's empty answer when it gives no line.
  static constexpr char kNoLine[] = "";
  TcpClientCore() = default;
  // Closes here, while the socket hooks of the whole object still stand.
  ~TcpClientCore() override;

  // 1 on success, 0 when the reset fails.
  int Init();

  // ---- added virtual operations, in slot order ----
  virtual int Reinit() { return Init() != 0 ? 0 : 1; }
  // The host's Reset: refused inside an event (`nested`), where Init would
  // pull the socket and its queues from under the step that raised it; else
  // an open connection ends quietly, then Reinit.
  int ResetFromHost(bool nested);
  // Not virtual, and DeliverData is final: the receive path reaches both
  // without a virtual call.
  int OnLineData(const char* data, int length, int eol);
  virtual int OnSendFileProgress(int) { return 0; }

  // ---- overrides ----
  int HandleMessage(int message, unsigned long descriptor, long event) override;
  int RegisterSocket(long descriptor, long mask, void*& handle) override;
  int ExternalWait(long& milliseconds) override;
  int ExternalRegisterSocket(long descriptor, long mask, void*& handle) override;
  int ExternalUnregisterSocket(void* handle) override;
  int FireError(int code, char* description) override;
  int OnRecord(const char* data, int length, int eol) override;
  int OnSocketData(const char* data, int length, int eol) override;
  int OnSocketConnected(int code) override;
  int OnSocketDisconnected(int code) override;
  int OnConnected(int code) override;
  int OnTlsError(int code, const char* text) override;
  int OnTlsCertificate(ByteString& encoded, SelectedCertificate& certificate, int status, const char* text,
                       int& accept) override;
  int DeliverData(const char* data, int length, int eol) final;
  int AfterConnectEvent(uint32_t serial, bool open, bool interruptAsked) override;
  void ForgetStream() override;
  int FireConnected(int code, const char* description) override;
  int FireDataIn(const char* data, int length, int eol) override;
  int FireDisconnected(int code, const char* description) override;
  int FireReadyToSend() override;
  int FireConnectionStatus(const char* event, int code, const char* description) override;
  int FireSSLServerAuthentication(const char* encoded, int length, const char* subject, const char* issuer,
                                  const char* status, int& accept) override;
  int FireSSLStatus(const char* message) override;

  // ---- operations ----
  [[nodiscard]] int SetConnected(int on);
  // The connection's own Connect(int) stays callable beside the host form.
  using ProtocolConnection::Connect;
  [[nodiscard]] int Connect(const char* host, int port);
  // The host's RemoteHost and RemotePort: the target a connect took stays
  // its own once that connect has begun.
  [[nodiscard]] int SetTargetHost(const char* host);
  [[nodiscard]] int SetTargetPort(int port);
  [[nodiscard]] int Disconnect();
  [[nodiscard]] int SendBytes(const char* data, int length);
  [[nodiscard]] int SendLine(const char* text);
  [[nodiscard]] int SendFile(const char* fileName);
  [[nodiscard]] int GetLine(const char*& line);
  // The byte count of the line GetLine gave: a line may hold a NUL. Every
  // line it gives is the reply buffer, or kNoLine when there is none.
  int LineLength(const char* line) const { return line == kNoLine ? 0 : reply_.Length(); }
  // GetLine with that count.
  [[nodiscard]] int GetLine(const char*& line, int& length) {
    const int result = GetLine(line);
    length = LineLength(line);
    return result;
  }
  [[nodiscard]] int StartSSL();
  // Stops a waiting call; a connect, handshake or proxy negotiation that no
  // call waits for ends at once. With none of these it changes nothing.
  int Interrupt();
  int64_t GetBytesSent() const;
  // What a call that waits answers from: the last error, and the result of
  // the connect under way.
  struct ErrorSlots {
    int code = 0;
    int connectCode = 0;
    ByteString text;
    ShortString connectText;
  };
  void SaveErrorSlots(ErrorSlots& slots) const;
  void RestoreErrorSlots(const ErrorSlots& slots);
  bool HoldsErrorSlots(const ErrorSlots& slots) const;
  int GetSingleLineMode() const { return ProtocolConnection::GetSingleLineMode(); }
  // ReceiveEnabled as the host sets it: 0 holds the connection's input back
  // until the host sets 1, whatever the calls that turn reading on for
  // their own ends do meanwhile.
  [[nodiscard]] int SetReceiveEnabledByHost(int value);
  int SetReceiveEnabled(int value) override;
  bool HoldsInput() const override { return HostHolds(); }
  // Inline: GetLine sets it at every call.
  [[nodiscard]] int SetSingleLineMode(int on) {
    static_cast<void>(SetSplitCrlf(on));
    if (on != 0) HoldInput();
    ProtocolConnection::SetSingleLineMode(on != 0);
    return 0;
  }

 private:
  bool Blocking() const { return GetTimeout() != 0; }
  bool ConnectsWithoutWait() const { return !Blocking() && connectionTimeout_ == 0; }
  // A connection is open, or being set up: a connect now is refused before
  // it changes anything (the target, TLS, the engine whose handshake start
  // runs, the result of a call waiting for that connection).
  bool ConnectionInUse() const { return GetSocketHandle() != -1 || ConnectUnderWay(); }
  // Opened and not reported by its Connected event yet, its TLS start runs,
  // or the host's end of it runs: also when a handler of its events closed
  // it, that step goes on.
  bool ConnectUnderWay() const {
    const bool open = GetSocketHandle() != -1;
    return announcingTls_ != 0 || startingTls_ != 0 || endingByHost_ != 0 || reconnectDue_ != 0 ||
           (connectDue_ != 0 && (open || reportingConnect_ != 0)) || (open && !TcpConnection::IsConnected());
  }
  IPPort* Sink();
  void ResumeReceive();
  bool HostHolds() const {
    return hostHolds_ != 0 && holdSerial_ == GetConnectionSerial() && GetSocketHandle() != -1;
  }
  // The host closed its connection inside an event raised while it is read
  // (the close is done once that read is over), and does not wait: a
  // connect now is taken, to start once the close is done.
  bool ClosingUnderRead() const {
    return IsClosePending() && GetSocketHandle() != -1 && ConnectsWithoutWait() && !ConnectUnderWay();
  }
  [[nodiscard]] int ConnectAfterClose(const char* host, int port);
  void StartConnectAfterClose();
  // What a close leaves of a line or a record, delivered before Disconnected.
  void DeliverRestAtClose();
  // GetLine's steps once its deadline is started or deferred.
  [[nodiscard]] int TakeLine(const char*& line);
  [[nodiscard]] int WaitForLine(const char*& line, bool handedOn);
  // The line in the reply buffer, or the piece of one that did not fit.
  [[nodiscard]] int AnswerLine(const char*& line);
  // GetLine on a closed connection: the lines still held, then what is left
  // after `start` (the start of a line kept before).
  [[nodiscard]] int TakeHeldLine(const char*& line, const ByteString& start);
  // A piece DataIn takes while GetLine does not wait for it (another call's
  // wait read it, or DoEvents between lines), kept for the next GetLine.
  void KeepForGetLine(const char* data, int length, int eol);
  // Appends the piece with each line end in it made one CR LF; false when
  // out of memory.
  bool KeepLines(const char* data, int length);
  // The next line kept (0), or the first MaxLineLength bytes of a longer one
  // (703), into the reply buffer; false when no whole one is kept.
  bool TakeKeptLine(int& status);
  // What is kept ends as a line: bytes went to DataIn past it.
  void EndKeptLine();
  // Nothing kept, and no line end's partner owed.
  void DropKept();
  // Cuts the answer in the reply buffer at MaxLineLength and keeps the rest
  // (`whole`: up to its line end) for the next GetLine.
  [[nodiscard]] int KeepPastMaxLine(bool whole);
  // Moves the start of a line kept without its end to `start`.
  void TakeKeptStart(ByteString& start);
  // Bytes read and held between lines go on now, not at the next wait step,
  // as GetLine's wait would take them, into the reply buffer: true once they
  // brought a line (or the piece of a long one), which needs no wait.
  bool HandOnHeldLine();

  [[nodiscard]] int RefuseDuringHandshake();
  // Refuses without ending the call that raised the event it comes from.
  int Refuse(int code, const char* text);
  // A call that waits: an Interrupt meanwhile is for its wait steps, and one
  // that none of them took ends with the call, so the receive path (which
  // reads nothing while one is pending) and the next call find none.
  // Closed by the host from one of its events, the connection ends the call
  // as interrupted, whatever the wait made of the close; a call that brings
  // a connection up (`bringsUp`) also when it came up before that close.
  template <class Wait>
  int WaitingCall(Wait wait, bool bringsUp = false) {
    ++callWaits_;
    const uint32_t closes = hostCloses_;
    const int result = wait();
    if (--callWaits_ == 0) interruptRequest_ = halted_;
    if (hostCloses_ == closes || (result == 0 && !bringsUp)) return result;
    return ReturnError(kStatusInterrupted, "Interrupted.");
  }
  // Disconnect from the host: counted when there is a connection to close. A
  // Connect held back until the close is done goes with it.
  void NoteHostClose() {
    reconnectDue_ = 0;
    if (GetSocketHandle() != -1) ++hostCloses_;
  }
  // A blocking connect or StartSSL, during which the wait takes an interrupt
  // and ends the handshake itself, with its own cause, before it closes.
  template <class Wait>
  int WaitingForHandshake(Wait wait) {
    const uint8_t outer = handshakeWait_;
    handshakeWait_ = 1;
    const int result = WaitingCall(wait, true);
    handshakeWait_ = outer;
    return result;
  }
  // A connect that does not wait, and whose first event (the SSLStatus that
  // announces TLS, before there is a socket) was handed an Interrupt: ended
  // as soon as the socket is open, as one interrupted later is.
  int EndConnectInterruptedAtStart(int status);
  // Disconnect from the host (`close`), whatever call waits for the
  // handshake, or an Interrupt that no wait takes: the handshake or proxy
  // negotiation under way ends now; so does a TLS connect whose step's
  // report runs, on a close.
  bool EndHandshakeByHost(bool close = false);
  // A handshake runs, or the event that announces it.
  bool TlsStartUnderWay() const { return TlsHandshakeUnderWay() || announcingTls_ != 0; }
  // Interrupt from the host: the connect under way that no wait of ours runs.
  bool EndConnectWithoutWait();
  // The host ended a connect inside the event that announces it, before its
  // socket opens: no socket opens, and its end is told as a later one is.
  void EndConnectBeforeSocket();
  // A send that found the connection gone names it in the component's words.
  int NameLostConnection(int code);

  uint8_t fileSend_ = 0;
  // The last GetLine ended on a piece of an over-long line.
  uint8_t linePiece_ = 0;
  // What a close leaves is being handed on: no piece of it ends GetLine's wait.
  uint8_t closingRest_ = 0;
  uint8_t handshakeWait_ = 0;
  // The socket connected and its Connected event has not come yet.
  uint8_t connectDue_ = 0;
  // The host's Interrupt or Disconnect is ending the connect or handshake.
  uint8_t endingByHost_ = 0;
  // The host's Disconnect came inside the announcement of a connect that
  // has no socket yet.
  uint8_t withdrawnAtStart_ = 0;
  // The connect's report (and TLS start) runs, its events included.
  uint8_t reportingConnect_ = 0;
  // StartSSL runs, its events included.
  uint8_t startingTls_ = 0;
  // Calls of the host's that wait, one inside another's event included.
  uint8_t callWaits_ = 0;
  uint32_t hostCloses_ = 0;
  int64_t fileBytes_ = 0;
  // A Connect taken while the connection's close waited for the read.
  uint8_t reconnectDue_ = 0;
  uint8_t handlingEvent_ = 0;
  // The certificate check raised its Error for the certificate now checked;
  // refused, the end that follows is the same failure.
  uint8_t certificateReported_ = 0;
  uint8_t certificateEndReported_ = 0;
  // What the TLS failure that ends the connection said.
  ShortString tlsFailureText_;
  // The host set ReceiveEnabled 0 on the connection with this serial.
  uint8_t hostHolds_ = 0;
  uint32_t holdSerial_ = 0;
  int reconnectPort_ = 0;
  ByteString reconnectHost_;
  // Lines kept for GetLine from keptStart_ on, of the connection keptSerial_,
  // each ending in one CR LF, whatever line end (CR, LF, CR LF, LF CR, or
  // the end of a framed line) it came with: a line end takes as much room
  // as in a stream of CR LF lines. Most components keep none: the smallest
  // inline buffer.
  ShortString kept_;
  int keptStart_ = 0;
  uint32_t keptSerial_ = 0;
  // The byte that would complete the line end kept last, as the queue's
  // pending partner: 0 when none is pending.
  uint8_t keptPartner_ = 0;
};

}  // namespace tornell

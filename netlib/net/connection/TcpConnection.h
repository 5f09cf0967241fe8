#pragma once
// Non-blocking TCP client socket: remote and local endpoint, name resolution,
// the asynchronous connect, socket-event dispatch, receive with record
// splitting, send, the TCP options and the transfer-rate limiter. Every
// connect, received byte and writable event passes the proxy negotiator; the
// results reach the socket hooks a subclass implements. The embedded TLS
// engine writes its records through SendRaw and hands everything else back
// through the owner calls, which a subclass overrides.
#include <netinet/in.h>

#include <cstdint>
#include <memory>

#include <tornell/core/buffer/ByteQueue.h>
#include <tornell/core/socket/SocketCore.h>
#include <tornell/core/text/ByteString.h>
#include <tornell/net/connection/TlsListSetting.h>
#include <tornell/net/proxy/FirewallNegotiator.h>
#include <tornell/tls/engine/TlsEngine.h>
#include <tornell/tls/engine/TlsOwner.h>
#include <tornell/tls/engine/TlsSettingLists.h>

namespace tornell {

constexpr int kTcpSocketMessage = 101;
// Read, write, connect and close.
constexpr long kTcpEventMask = kEventRead | kEventWrite | kEventConnect | kEventClose;

constexpr int kStatusRemotePortBusy = 100;
constexpr int kStatusRemoteHostBusy = 101;
inline constexpr char kRemoteHostBusyText[] =
    "You cannot change the RemoteHost at this time. A connection is in progress.";
constexpr int kStatusAddressInvalid = 102;
constexpr int kStatusAlreadyConnected = 104;
constexpr char kAlreadyConnectedText[] =
    "Already connected. If you want to reconnect, close the current connection first.";
constexpr int kStatusLocalPortBusy = 106;
constexpr int kStatusNotConnected = 107;
// What a component says when the peer closed under a call.
inline constexpr char kConnectionClosedText[] = "Connection closed.";
// And when the peer reset it.
inline constexpr char kConnectionResetText[] = "Connection reset by peer.";
constexpr int kStatusWouldBlock = 11;
constexpr int kStatusMaxLineLengthBusy = 112;
constexpr int kStatusPortZero = 116;

class TcpConnection : public SocketCore, public TlsOwner {
 public:
  static constexpr unsigned kDefaultMaxLineLength = 2048;
  static constexpr unsigned kMaxLineLengthLimit = 65536;
  // Idle time after which the transfer-rate window starts afresh.
  static constexpr long kRateWindowIdleMs = 60000;
  static constexpr long kRateHeadStartMs = 50;
  // What one plain read may take beyond the queue.
  static constexpr unsigned kReadAheadSize = 65536;

  TcpConnection();
  ~TcpConnection() override;

  // Nonzero on success.
  int Reset();

  // ---- virtual operations, in slot order ----
  [[nodiscard]] virtual int Connect(int connect);
  [[nodiscard]] virtual int SetMaxLineLength(unsigned length);
  virtual unsigned GetMaxLineLength() const { return receiveQueue_.Capacity(); }
  virtual int Close();
  [[nodiscard]] virtual int Receive(int mode);
  [[nodiscard]] virtual int SendPlain(const char* data, int length);
  virtual int OnProxyReply(const char* data, int length);
  [[nodiscard]] virtual int TlsSetDefaults(int role);
  [[nodiscard]] virtual int TlsStartHandshake();
  [[nodiscard]] virtual int TlsClose(long code, int fromPeer);
  int TlsSendCloseNotify();
  [[nodiscard]] virtual int TlsReceive(const char* data, int length);
  [[nodiscard]] virtual int TlsSend(const char* data, int length, int& sent);
  [[nodiscard]] virtual int TlsFlushPending();
  int SendRaw(const char* data, int length, int& sent) override;
  int SendRawMore(const char* data, int length, int& sent) override;
  int OnTlsData(const char* data, int length) override;
  int OnTlsHandshakeDone(const char* error) override;
  int OnTlsStatus(const char* text) override;
  int OnTlsError(int code, const char* text) override;
  int OnTlsCertificate(ByteString& encoded, SelectedCertificate& certificate, int status, const char* text,
                       int& accept) override;
  int ReturnError(int code, const char* text) override { return ComponentBase::ReturnError(code, text); }
  [[nodiscard]] virtual int CopyTlsFrom(TcpConnection* other);
  virtual int OnSocketConnected(int code) = 0;
  virtual int OnSocketDisconnected(int code) = 0;
  virtual int OnSocketData(const char* data, int length, int eol) = 0;
  virtual int OnSocketError(int code, const char* text) = 0;
  virtual int OnSocketWritable() = 0;
  virtual int OnSocketStatus(const char* text, int code) = 0;
  virtual int OnRecord(const char* data, int length, int eol);
  // Bytes went out or came in: the Timeout counts from now, unless it is
  // absolute. A layer that tells progress from other traffic says so itself.
  virtual void NoteTraffic();
  virtual int OnLog(int level, const char* message, const char* type);
  // Bytes the record splitter holds when records end: back in front of the
  // queue, which splits them under the EOL then set.
  virtual int Requeue(const char* data, int length);
  // Those bytes, then what the queue holds, in front of the bytes read ahead.
  [[nodiscard]] int PutAheadOfQueue(const char* data, int length);
  // The owner reads the next bytes itself, straight where they go: the
  // receive loop stops before its next read, and the owner's Receive goes on.
  virtual bool ReadsNextBytesItself(int) { return false; }
  // Empties what one connection's received stream holds, so nothing of it
  // reaches another: here the queue and its read-ahead, a partial record,
  // an end due behind held bytes and a line end's partner still owed; each
  // layer that holds more of the stream adds its part. The settings that
  // frame the stream stay. Run by every close but the peer's end (whose
  // held bytes its reader still takes) and by every connect.
  virtual void ForgetStream();

  // ---- overrides ----
  int HandleMessage(int message, unsigned long descriptor, long event) override;
  int Config(ConfigSetting* setting, const char*& answer) override;
  const char* GetLocalHost() override;
  // Nothing we wrote may stay held in the system while we wait for the peer,
  // who may wait for it: such bytes leave first.
  int DoEvents(int milliseconds, void* context) override;
  using SocketCore::DoEvents;
  int PollEvents(long timeout) override;
  // While connected, the socket is read only while its bytes may go on:
  // to the host (ReceiveEnabled) or to a proxy negotiation; and not while
  // the peer's end waits behind bytes the host holds, whatever turned
  // reading on since it was read.
  bool ReadsSocket() const override;
  bool SocketSpent() const override { return endDue_ != 0 && !ReadsSocket(); }

  // ---- operations ----
  // Closes without an event, and the host's loop lets go of the socket: for
  // a component's Reset, and for the destructor of the most-derived class,
  // where the close reaches the socket hooks while all of the object still
  // stands and the base destructors find nothing left to close.
  int CloseQuietly();
  // For a component's destructor before it lets go of its event sink: the
  // host's event loop stops watching the socket, told through the sink
  // while it still stands; the close itself raises no event after that.
  int LeaveEventLoop();
  [[nodiscard]] int Disconnect(long code);
  [[nodiscard]] int Send(const char* data, int length, int flags, int afterNegotiation);
  int OnSocketEvent(int message, unsigned long descriptor, long event);
  long GetTransferRate();
  long GetTransferRateAt(uint32_t now);
  [[nodiscard]] int ThrottleTransfer();
  // The send loop counts what it sent.
  void NoteTransferred(long bytes, uint32_t now);
  // A transfer of its own starts the average afresh.
  void RestartTransferWindow(uint32_t now);
  // Bytes that may go at `now` without the average since the window began
  // rising above MaxTransferRate (a head start of kRateHeadStartMs' worth),
  // 0 when none; -1 without a limit.
  long TransferAllowanceAt(uint32_t now) const;
  [[nodiscard]] int SplitRecords(const char* data, int length, int eol);
  // Hands on the bytes short of a whole record as the last one (eol 0).
  [[nodiscard]] int FlushShortRecord();

  // ---- settings ----
  [[nodiscard]] int SetRemoteHost(const char* text);
  const char* GetRemoteHost();
  const char* GetRemoteHostText() const { return remoteHost_.CStr(); }
  [[nodiscard]] int SetRemotePort(int port);
  int GetRemotePort() const { return remotePort_; }
  [[nodiscard]] int SetLocalPort(int port);
  int GetLocalPort();
  [[nodiscard]] int SetReceiveEnabled(int value);
  int GetReceiveEnabled() const { return receiveEnabled_; }
  [[nodiscard]] int SetEol(const char* bytes, int length);
  int GetEol(char** bytes, int* length) const { return receiveQueue_.GetTerminator(bytes, length); }
  [[nodiscard]] int SetSplitCrlf(int on) { return receiveQueue_.SetLineMode(on) != 0 ? 0 : kStatusNoMemory; }
  int GetSplitCrlf() const { return receiveQueue_.IsLineMode(); }
  [[nodiscard]] int SetLinger(int flag);
  int GetLinger() const { return linger_; }
  [[nodiscard]] int SetLingerTime(int seconds);
  int GetLingerTime() const { return lingerTime_; }
  [[nodiscard]] int SetKeepAlive(int value);
  int GetKeepAlive() const { return keepAlive_; }
  [[nodiscard]] int SetKeepAliveTime(int milliseconds);
  int GetKeepAliveTime() const { return keepAliveTime_; }
  [[nodiscard]] int SetKeepAliveInterval(int milliseconds);
  int GetKeepAliveInterval() const { return keepAliveInterval_; }
  [[nodiscard]] int SetTcpNoDelay(int value);
  int GetTcpNoDelay() const { return tcpNoDelay_; }
  [[nodiscard]] int SetShareLocalPort(int value);
  int GetShareLocalPort() const { return shareLocalPort_; }
  int SetMaxReceiveDataTime(int milliseconds);
  int GetMaxReceiveDataTime() const { return maxReceiveDataTime_; }
  int SetMaxTransferRate(long bytesPerSecond);
  long GetMaxTransferRate() const { return maxTransferRate_; }
  [[nodiscard]] int SetProxyExceptionsList(const char* text) { return proxyExceptions_.Set(text); }
  const char* GetProxyExceptionsList() const { return proxyExceptions_.CStr(); }
  [[nodiscard]] int SetRecordLength(int length);
  int GetRecordLength() const { return recordLength_; }

  // The firewall settings; one never built answers as a new one does, and a
  // setting to that default builds none.
  [[nodiscard]] int SetFirewallType(int type);
  int GetFirewallType() const { return proxy_ != nullptr ? proxy_->GetType() : kFirewallNone; }
  [[nodiscard]] int SetFirewallHost(const char* text);
  const char* GetFirewallHost() { return proxy_ != nullptr ? proxy_->GetHost() : ""; }
  [[nodiscard]] int SetFirewallPort(int port);
  int GetFirewallPort() const { return proxy_ != nullptr ? proxy_->GetPort() : 0; }
  [[nodiscard]] int SetFirewallUser(const char* text);
  const char* GetFirewallUser() const { return proxy_ != nullptr ? proxy_->GetUser() : ""; }
  [[nodiscard]] int SetFirewallPassword(const char* text);
  const char* GetFirewallPassword() const { return proxy_ != nullptr ? proxy_->GetPassword() : ""; }
  [[nodiscard]] int SetFirewallAutoDetect(int value) {
    return proxy_ != nullptr ? proxy_->SetAutoDetect(value) : kStatusOk;
  }
  bool GetFirewallAutoDetect() const { return proxy_ != nullptr && proxy_->GetAutoDetect(); }
  // The negotiator, built if it was not: for tests and tools that look inside.
  FirewallNegotiator& Proxy();
  // The negotiator, built by the first setting that needs it and kept; null
  // (200 "Out of memory." reported) when memory ran out.
  FirewallNegotiator* BuiltProxy();

  // The TLS lists: validated, then handed to the engine at each handshake.
  [[nodiscard]] int SetTls12SupportedGroups(const char* text);
  const char* GetTls12SupportedGroups() const { return tls12Groups_.CStr(); }
  [[nodiscard]] int SetTls13SupportedGroups(const char* text);
  const char* GetTls13SupportedGroups() const { return tls13Groups_.CStr(); }
  [[nodiscard]] int SetTls13KeyShareGroups(const char* text);
  const char* GetTls13KeyShareGroups() const { return tls13KeyShareGroups_.CStr(); }
  [[nodiscard]] int SetTls13SignatureAlgorithms(const char* text);
  const char* GetTls13SignatureAlgorithms() const { return tls13Schemes_.CStr(); }
  [[nodiscard]] int SetTls12SignatureAlgorithms(const char* text);
  const char* GetTls12SignatureAlgorithms() const { return tls12SignatureAlgorithms_.CStr(); }
  int GetLogSslPackets() const { return logSslPackets_; }
  void SetLogSslPackets(int value) { logSslPackets_ = value != 0 ? 1 : 0; }
  int GetGracefullyShutDownSsl() const { return gracefulTlsShutdown_; }
  // The engine, built if it was not: for tests and tools that look inside.
  TlsEngine& Tls();
  // The engine, built on first use and kept for the next connection; null
  // when memory ran out.
  TlsEngine* BuiltTls();
  // What the engine answers; one never built answers as a new one does.
  int TlsEstablished() const { return tls_ != nullptr ? tls_->IsEstablished() : 0; }
  int TlsFailure() const { return tls_ != nullptr ? tls_->GetFailure() : 0; }
  int TlsClosed() const { return tls_ != nullptr ? tls_->IsClosed() : 0; }
  int TlsPeerSentCloseNotify() const { return tls_ != nullptr ? tls_->PeerSentCloseNotify() : 0; }
  // Ends the handshake under way with our own cause; an engine never built
  // runs none.
  void TlsRaiseFatal(int code, const char* text) {
    if (tls_ != nullptr) static_cast<void>(tls_->RaiseFatal(code, text));
  }

  int GetSocketHandle() const { return descriptor_; }
  bool IsConnected() const { return connected_ != 0 && !ProxyNegotiating(); }
  bool IsNegotiatingProxy() const { return ProxyNegotiating() && proxy_->RouteType() != kFirewallNone; }
  // The tunnel through a proxy of the layer above's own (not the host's
  // firewall) for the connections made while it is set.
  [[nodiscard]] int SetCallTunnel(int type, const char* host, int port, const char* user, const char* password);
  void ClearCallTunnel() {
    if (proxy_ != nullptr) proxy_->ClearCallTunnel();
  }
  // The open connection goes another way than the settings now give.
  bool RouteChanged() const { return proxy_ != nullptr && proxy_->RouteChanged(); }
  bool IsConnecting() const { return connecting_ != 0; }
  // Counts the connections Connect opened (a proxy's second leg is the same
  // one): a wait tells by it that it still waits on its own connection.
  uint32_t GetConnectionSerial() const { return connectionSerial_; }
  // A close asked for from inside the receive loop, done when the loop
  // regains control: for everything but that loop the connection is over.
  bool IsClosePending() const { return closePending_ != 0; }
  // A close of ours that comes next ends a tunnel being set up with this
  // cause, not as a close of the firewall host's.
  void EndProxyNegotiation(int code, const char* text) {
    if (ProxyNegotiating()) proxy_->EndByOwner(code, text);
  }
  // Writes made while set may wait in the system, at most until its
  // retransmission timeout, to leave with the next write: a small write that
  // need not go at once then makes no segment of its own, which Nagle's
  // algorithm would hold the next write behind until its acknowledgement.
  void SetMoreToSend(bool on) { moreToSend_ = on ? 1 : 0; }
  // Runs a write that a write of ours follows at once: under Nagle's
  // algorithm its bytes may wait to leave with that one; without it a short
  // segment holds nothing back, and they go now.
  template <class Write>
  int WriteFollowed(Write write) {
    if (tcpNoDelay_ != 0) return write();
    const uint8_t more = moreToSend_;
    moreToSend_ = 1;
    const int status = write();
    moreToSend_ = more;
    return status;
  }
  // Sends what the writes made since the last wait left in the system: what
  // SetMoreToSend kept, and under Nagle's algorithm a short segment held for
  // the acknowledgement of the one before, which the peer may delay while it
  // waits for this one.
  int PushHeldBytes() override;
  int GetBytesLastSent() const { return bytesLastSent_; }
  int GetReadyToSend() const { return readyToSend_; }
  void SetReadyToSend(int value) { readyToSend_ = value; }
  ByteQueue& ReceiveQueue() { return receiveQueue_; }

 protected:
  bool ProxyNegotiating() const { return proxy_ != nullptr && proxy_->IsNegotiating(); }
  // Applies `set` to the negotiator, built for it unless none is and the
  // value is what one never built answers (`isDefault`); 200 when it cannot
  // be built.
  template <class Set>
  [[nodiscard]] int SetOnProxy(bool isDefault, Set set) {
    if (proxy_ == nullptr && isDefault) return kStatusOk;
    FirewallNegotiator* proxy = BuiltProxy();
    return proxy != nullptr ? set(*proxy) : kStatusNoMemory;
  }
  static bool IsNoText(const char* text) { return text == nullptr || *text == '\0'; }
  bool ProxyReconnecting() const { return proxy_ != nullptr && proxy_->IsReconnecting(); }
  // The negotiator's entries: without one, everything passes straight to
  // the socket hooks, as through one of type none.
  int ProxyBegin(int code);
  int ProxyClosed(int code);
  // True while the receive loop may go on reading.
  bool MayRead() const;
  // The one rule for handing received bytes on now: the host takes them
  // (ReceiveEnabled) and no close is under way. A layer that holds bytes
  // back for its own ends adds its own.
  virtual bool MayHandOn() const { return receiveEnabled_ != 0 && closePending_ == 0; }
  // Whole records the splitter held back while bytes could not go on.
  [[nodiscard]] int HandOnHeldRecords();
  // Received bytes wait for the host, who holds its input back, where the
  // socket is still read (over TLS): the peer's end waits behind them.
  virtual bool HoldsBytesForHost() const { return false; }
  // The peer ended the connection (its close, or a reset: `code` as
  // Disconnect takes it). The end comes after every byte before it: while
  // bytes wait for the host, reading stops and the end waits with them, to
  // be done by the receive that finds them gone.
  [[nodiscard]] int EndFromPeer(long code);
  // TCP_NODELAY on the socket alone, TcpNoDelay unchanged.
  [[nodiscard]] int SetNagle(bool on);
  // Received bytes wait in the queue or its read-ahead: reads that bypass
  // the queue must not pass them.
  bool HoldsReceivedBytes() const { return receiveQueue_.Length() != 0 || readAheadLength_ != 0; }
  // The transcript or the debug log takes the bytes sent and received.
  bool RecordsData() const;
  [[nodiscard]] int FinishDisconnect(long code, bool drain);
  // Reads and drops what the socket already holds of the peer's, so that
  // closing it sends what we queued and ends with a FIN, not a reset.
  void DropUnreadInput();
  // Every record passes here: kept inline.
  [[nodiscard]] int Deliver(const char* data, int length, int eol) {
    NoteTraffic();
    return HandOnHeld(data, length, eol);
  }
  // Bytes read before, held since: handing them on is no traffic (as over
  // TLS, where held lines go on from the TLS queue). A held line's reader
  // restarts the Timeout as it takes the line.
  [[nodiscard]] int HandOnHeld(const char* data, int length, int eol) {
    NoteHandedOn();
    return proxy_ != nullptr ? proxy_->ProcessReply(data, length, eol) : OnSocketData(data, length, eol);
  }
  [[nodiscard]] int DeliverRecords();
  // One whole line held in the plain queue, handed on as the receive loop
  // would, for a reader that takes a line at a time, without turning reading
  // on: false when none is held or the loop must do it (TLS, a proxy,
  // records, a receive or a close under way).
  bool DeliverHeldLine();
  // What lets a held line go on outside the loop: no proxy or records, the
  // connection up, and no receive, close, end, interrupt or halt under way.
  bool HeldLineMayGo() const {
    return proxy_ == nullptr && recordLength_ < 1 && connected_ != 0 && OutsideRead() && closePending_ == 0 &&
           endDue_ == 0 && interruptRequest_ == 0 && halted_ == 0;
  }
  // Held bytes handed on outside a read go as the receive loop hands them
  // on: a close the host asks for inside their events is done once the
  // events are over, by EndHandOn. False, and nothing to end, inside a read
  // already or without a socket.
  bool BeginHandOn() {
    if (!OutsideRead()) return false;
    EnterHandOn();
    return true;
  }
  // BeginHandOn for a caller that has just found OutsideRead.
  void EnterHandOn() {
    inReceive_ = 1;
    ++receiveDepth_;
  }
  void EndHandOn(bool begun) {
    if (!begun) return;
    --receiveDepth_;
    inReceive_ = 0;
    if (closePending_ != 0 || descriptor_ == -1) EndHandOnClose();
  }
  // A close asked for while held bytes were handed on, and what it leaves.
  void EndHandOnClose();
  // Encrypted input is read in blocks of this size, not the queue's.
  static constexpr int kTlsReadSize = 65536;
  // The first reads take a block of one largest record; a burst of
  // kTlsBulkBurst bytes read without the socket running dry moves the
  // connection to blocks of kTlsReadSize for good.
  static constexpr int kTlsRecordRead = TlsEngine::kRecordHeader + TlsEngine::kMaxCiphertext;
  static constexpr int kTlsBulkBurst = 128 * 1024;
  static constexpr int kTlsReadDrained = -1;
  static constexpr int kTlsReadClosed = -2;
  bool ReadsTlsRecords(int mode) const;
  // The virtual Receive, counted in receiveDepth_.
  int RunReceive(int mode);
  bool InsideReceive() const { return receiveDepth_ != 0; }
  // No read runs, and there is a socket to read: one may start.
  bool OutsideRead() const { return inReceive_ == 0 && receiveDepth_ == 0 && descriptor_ != -1; }
  // Gives back the read-ahead block when it holds nothing and no receive
  // runs: connections at rest hold none.
  void ReleaseReadAhead();
  [[nodiscard]] bool ReserveReadAhead();
  void TakeReadAhead();
  int KeepReadAhead();
  [[nodiscard]] int ReceiveTlsRecords();
  // The layer above counts at least this many plain bytes still due from
  // the peer (0: none known). Over TLS, a bulk of them is then read in fewer,
  // larger steps: each step waits for a share of them, not for each record
  // the peer writes. A smaller count takes effect at once.
  void ExpectIncoming(int64_t bytes);
  // The low-water mark for the bytes due: 1 unless they are a bulk worth it.
  int DueLowWater() const;
  void FollowDueBytes(int64_t burst);
  static constexpr int kCoalesceFrom = 8192;
  static constexpr int kCoalesceMost = 32768;
  [[nodiscard]] int ResetTlsLists();
  [[nodiscard]] int ApplyLinger(int flag);
  [[nodiscard]] int ApplyShareLocalPort();
  [[nodiscard]] int OpenSocket(const sockaddr_in& target);
  // Binds the new socket; on failure closes it and returns errno.
  [[nodiscard]] int BindLocal(const sockaddr* local, socklen_t size, bool anyAddress);
  [[nodiscard]] int ReconnectToProxy();
  // Whether the remote host is a proxy's to resolve: on the open connection
  // as it was made, else as the settings stand.
  bool ThroughProxy() const;
  void ForgetRemoteAddress();
  [[nodiscard]] int ResolveRemoteHost(const char* text);

  ByteString remoteHost_;
  in_addr remoteIpv4_{};
  sockaddr_in6 remoteIpv6_{};
  int remotePort_ = 0;
  int localPort_ = 0;
  long pendingCloseCode_ = 0;
  // The peer's end, held behind bytes the host has not taken (EndFromPeer).
  long endDueCode_ = 0;
  uint8_t endDue_ = 0;
  // The close under way is the peer's end: what it leaves held stays for
  // its reader until the next connect.
  uint8_t keepStreamAtClose_ = 0;
  int bytesLastSent_ = 0;
  int readyToSend_ = 0;
  uint32_t connectionSerial_ = 0;
  // Most connections go through no firewall: the negotiator is built by the
  // first firewall setting. Null until then.
  std::unique_ptr<FirewallNegotiator> proxy_;
  ShortString proxyExceptions_;
  ByteQueue receiveQueue_;
  ByteString tlsReadBlock_;
  int64_t incomingDue_ = 0;
  // Bytes read since the socket was last found empty.
  int64_t burstRead_ = 0;
  // The highest mark this socket takes (0: not asked yet).
  int lowWaterLimit_ = 0;
  // Received bytes that did not fit the queue; they go in before any other.
  // readAheadDrained_: the read that brought them left the socket empty.
  // readAheadWanted_: this connection has filled its queue, so its reads
  // take the block from the first on.
  ByteString readAhead_;
  unsigned readAheadStart_ = 0;
  unsigned readAheadLength_ = 0;
  uint8_t readAheadDrained_ = 0;
  uint8_t readAheadWanted_ = 0;
  // The first bytes read ahead that were put back there, logged already.
  unsigned readAheadLogged_ = 0;
  uint8_t receiveDepth_ = 0;
  ByteString recordBuffer_;
  int recordLength_ = 0;
  uint8_t splittingRecords_ = 0;
  // Most connections never go TLS: the engine (its security contexts, suites
  // and buffers) is built when one does, with the role last set.
  std::unique_ptr<TlsEngine> tls_;
  int tlsRole_ = 1;
  TlsListSetting tls12Groups_{tls::kTls12GroupsText};
  TlsListSetting tls13Groups_{tls::kTls13GroupsText};
  TlsListSetting tls13KeyShareGroups_{tls::kTls13KeyShareGroupsText};
  TlsListSetting tls13Schemes_{tls::kTls13SignatureSchemesText};
  TlsListSetting tls12SignatureAlgorithms_{tls::kTls12SignatureAlgorithmsText};
  int logSslPackets_ = 0;
  uint8_t connected_ = 0;
  uint8_t connecting_ = 0;
  uint8_t receiveEnabled_ = 1;
  uint8_t linger_ = 1;
  int lingerTime_ = 0;
  int keepAlive_ = 0;
  int keepAliveTime_ = 0;
  int keepAliveInterval_ = 0;
  int maxReceiveDataTime_ = 0;
  uint8_t closePending_ = 0;
  uint8_t tcpNoDelay_ = 0;
  uint8_t moreToSend_ = 0;
  // The last write left its bytes in the system for the next one.
  uint8_t bytesHeld_ = 0;
  // Something was written since the last wait: the system may still hold it.
  uint8_t wroteSinceWait_ = 0;
  uint8_t shareLocalPort_ = 0;
  uint8_t gracefulTlsShutdown_ = 0;
  long maxTransferRate_ = 0;
  long transferBytes_ = 0;
  long windowStart_ = 0;
  long lastActivity_ = 0;
  uint8_t bindIpv6Address_ = 1;
  uint8_t inReceive_ = 0;
  // Set while Disconnect drains and closes, so a hook that disconnects
  // again from inside that drain does not start a second close.
  uint8_t disconnecting_ = 0;
  // The bytes short of a line end that a close or a drain leaves are being
  // handed on: no more can come to complete them.
  uint8_t handingOnRest_ = 0;
  char remoteText_[60] = {};
  char localText_[60] = {};
};

}  // namespace tornell

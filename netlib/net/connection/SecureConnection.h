#pragma once
// TLS over the TCP connection, driven by the embedded engine, and the
// connection events every component raises. The events do nothing here: the
// components override them to reach their hosts. Decrypted data pass a second
// queue that splits them into records by the EOL.
#include <tornell/core/buffer/ByteQueue.h>
#include <tornell/core/text/ByteString.h>
#include <tornell/net/connection/TcpConnection.h>

namespace tornell {

constexpr int kStatusTlsHandshakeFailed = 276;

class SecureConnection : public TcpConnection {
 public:
  static constexpr int kSslStateIdle = 12;
  static constexpr int kSslStatePlatformConnecting = 13;
  // With an EOL, a partial record waits while at least this much room is left.
  static constexpr unsigned kPartialRecordRoom = 256;
  // Decrypted bytes held back while delivery is off; above this the socket is
  // no longer read until delivery resumes.
  static constexpr int kTlsPendingLimit = 1 << 20;

  SecureConnection();
  ~SecureConnection() override;

  // Nonzero on success.
  int Reset();

  // ---- virtual operations, in slot order ----
  virtual int LogSslStatus(const char* text) { return FireSSLStatus(text); }
  virtual int NotifyReadyToSend() { return FireReadyToSend(); }
  virtual int OnConnected(int code);
  virtual int DeliverData(const char* data, int length, int eol) { return FireDataIn(data, length, eol); }
  virtual int OnDisconnected(int code);
  virtual int CheckServerCertificate(const char* encoded, int length, const char* subject, const char* issuer,
                                     const char* status, int& accept);
  virtual int FireConnected(int code, const char* description);
  virtual int FireDataIn(const char* data, int length, int eol);
  virtual int FireDisconnected(int code, const char* description);
  virtual int FireReadyToSend();
  virtual int FireConnectionStatus(const char* event, int code, const char* description);
  [[nodiscard]] virtual int SetUseSSL(bool on);
  [[nodiscard]] virtual int StopSsl();
  [[nodiscard]] virtual int SetReceiveEnabled(int value);
  virtual int GetReceiveEnabled() const;
  virtual int FireSSLServerAuthentication(const char* encoded, int length, const char* subject, const char* issuer,
                                          const char* status, int& accept);
  virtual int FireSSLStatus(const char* message);
  virtual int OnTlsStartModeChanged(int mode);

  // True while the receiver frames the decrypted stream itself (no
  // terminator, no split into lines): records then reach it whole.
  virtual bool TakesWholeRecords() const { return false; }
  // The owner's host holds the connection's input back (a StartSSL keeps it so).
  virtual bool HoldsInput() const { return false; }
  // The owner no longer wants the connect it is starting (a handler of the
  // events that announce it ended what it was for): no socket is opened.
  virtual bool ConnectWithdrawn() const { return false; }
  // The owner's look after each event raised through RaiseConnectEvent: 0
  // while the connect (or the channel) goes on, else the code it ended with
  // there. `open`: a socket stood when the event was raised; `interruptAsked`:
  // an interrupt was asked for inside the event.
  virtual int AfterConnectEvent(uint32_t, bool, bool) { return 0; }

  // ---- overrides ----
  int DataHook(int kind, const char* data, int length) override { return SocketCore::DataHook(kind, data, length); }
  int FireError(int code, char* description) override;
  int SetMaxLineLength(unsigned length) override;
  unsigned GetMaxLineLength() const override;
  int Close() override;
  int Receive(int mode) override;
  int OnTlsData(const char* data, int length) override;
  int OnTlsHandshakeDone(const char* error) override;
  int OnTlsStatus(const char* text) override;
  int OnTlsError(int code, const char* text) override;
  int OnTlsCertificate(ByteString& encoded, SelectedCertificate& certificate, int status, const char* text,
                       int& accept) override;
  int OnSocketConnected(int code) override;
  int OnSocketDisconnected(int code) override;
  int OnSocketData(const char* data, int length, int eol) override;
  int OnSocketError(int code, const char* text) override;
  int OnSocketWritable() override;
  int OnSocketStatus(const char* text, int code) override;
  int Requeue(const char* data, int length) override;
  bool HoldsBytesForHost() const override;
  void ForgetStream() override;

  // ---- operations ----
  [[nodiscard]] int SetConnected(int connect, long code);
  [[nodiscard]] int Send(const char* data, int length, int flags);
  int GetBytesSent() const { return tlsEnabled_ != 0 ? tlsBytesSent_ : bytesLastSent_; }
  // Inline: GetLine asks it for every line.
  bool IsConnected() const {
    if (tlsEnabled_ == 0) return TcpConnection::IsConnected();
    return UsesInternalEngine() && TlsEstablished() != 0;
  }
  // The socket is up and the TLS handshake on it has not ended yet.
  bool TlsHandshakeUnderWay() const;
  // The channel was set up under other TLS settings than those now set:
  // versions, suites, security flags, groups or signature algorithms.
  bool TlsSettingsChanged() const;
  [[nodiscard]] int StartSsl();
  [[nodiscard]] int StartSslAndWait();
  [[nodiscard]] int DeliverTlsData(const char* data, int length);
  // DeliverHeldLine over TLS: one whole line held in the TLS queue, handed
  // on as the queue's loop hands it on, without turning reading on.
  bool DeliverHeldTlsLine();

  // ---- settings ----
  [[nodiscard]] int SetEol(const char* bytes, int length);
  int GetEol(char** bytes, int* length) const;
  [[nodiscard]] int SetRecordLength(int length);
  // GetLine sets it for every line: kept inline.
  [[nodiscard]] int SetSplitCrlf(int on) {
    if (tlsEnabled_ == 0) return TcpConnection::SetSplitCrlf(on);
    return tlsQueue_.SetLineMode(on) != 0 ? 0 : kStatusNoMemory;
  }
  int GetSplitCrlf() const;
  int GetUseSSL() const { return tlsEnabled_; }
  int GetTlsStartMode() const { return tlsStartMode_; }
  [[nodiscard]] int SetTlsStartMode(int mode);
  bool GetTlsEnabled() const { return tlsStartMode_ != 3; }
  [[nodiscard]] int SetTlsEnabled(bool on);
  [[nodiscard]] int SetAlpnList(const char* text) { return alpnList_.Set(text != nullptr ? text : ""); }
  const char* GetAlpnList() const { return alpnList_.CStr(); }
  const char* GetNegotiatedAlpn() const { return negotiatedAlpn_.CStr(); }
  int GetNegotiatedAlpnLength() const { return negotiatedAlpn_.Length(); }
  void ClearNegotiatedAlpn() { negotiatedAlpn_.Clear(); }
  int GetStoredBytes(char** bytes, int* length) const;
  [[nodiscard]] int SetStoredBytes(const char* bytes, int& length);
  int GetClearedBytes(char** bytes, int* length);
  int GetSslState() const { return sslState_; }
  int GetTlsPendingLength() const { return tlsPending_.Length() - pendingStart_; }
  ByteQueue& TlsQueue() { return tlsQueue_; }

 protected:
  bool UsesInternalEngine() const { return useInternalSecurity_ != 0; }
  // The peer closed the channel after a completed handshake.
  bool ClosedAfterHandshake() const;
  // Every event a connect raises, from its announcement to its Connected,
  // and every text of the engine, is a place where the owner's host may end
  // it: raised through here, the step after it runs only while the owner
  // finds the connect still running, so no event of a connect the host ended
  // comes after its end, whichever step raised it.
  template <class Raise>
  [[nodiscard]] int RaiseConnectEvent(Raise raise) {
    const uint32_t serial = GetConnectionSerial();
    const bool open = descriptor_ != -1;
    const bool interruptBefore = interruptRequest_ != 0;
    const int status = raise();
    const int ended = AfterConnectEvent(serial, open, !interruptBefore && interruptRequest_ != 0);
    return ended != 0 ? ended : status;
  }
  // The engine's settings for one handshake, each step's failure returned.
  [[nodiscard]] int ConfigureTls();
  // The description an event carries: "OK" for 0, else the error text.
  const char* Description(int code, bool fillText);
  int RaiseError(int code, const char* text);
  [[nodiscard]] int QueuePending();
  // Keeps bytes the queue has no room for in tlsPending_.
  [[nodiscard]] int HoldBack(const char* data, int length);
  // Our close_notify on an established channel; with GracefullyShutDownSSL
  // the peer's is awaited, bounded by Timeout.
  [[nodiscard]] int ShutDownTls();
  [[nodiscard]] int StartTlsHandshake();
  // The close of a connection whose channel has ended, once the receive
  // loop is done.
  int CloseFromReceive();
  [[nodiscard]] int DeliverTlsBytes(const char* data, int length);
  [[nodiscard]] int HandOnTlsQueue(const char* source, unsigned left);
  // Delivery is off but the socket is still read: past the limit stop
  // reading it, so the held bytes cannot grow without bound.
  void LimitHeldBytes() {
    if (GetTlsPendingLength() >= kTlsPendingLimit) static_cast<void>(TcpConnection::SetReceiveEnabled(0));
  }
  bool DeliversTlsData() const { return MayHandOn(); }
  // With delivery off a hand-on of held bytes would do nothing: inside a
  // delivery its loop sees the change; outside one it would only close what
  // waits for its end, or stop reading at the bound on held bytes.
  bool HandOnIdle() const {
    return deliveringTls_ != 0 || (!IsClosePending() && GetTlsPendingLength() < kTlsPendingLimit);
  }
  // Input is held already: SetReceiveEnabled(0) would change nothing but
  // what the host's loop watches.
  bool InputHeld() const {
    if (tlsReceiveEnabled_ != 0) return false;
    return tlsEnabled_ != 0 ? HandOnIdle() : connected_ != 0 && receiveEnabled_ == 0;
  }
  // Over TLS the host's ReceiveEnabled is the TLS one (the socket may still
  // be read for the engine), and bytes wait while a handler's StartSSL runs.
  // Final and inline: the delivery loop asks it after every record.
  bool MayHandOn() const final {
    if (tlsEnabled_ == 0) return TcpConnection::MayHandOn();
    return tlsReceiveEnabled_ != 0 && holdTlsData_ == 0 && !IsClosePending();
  }
  // The end of a StartSSL wait inside the receive loop `outerReceive` tells of.
  void ReleaseHeldTlsData(uint8_t outerReceive);
  // The decrypted bytes held and what marks them for a later read.
  void ForgetDecrypted();
  // A close during that wait: no later read will hand on what it held, so
  // it goes now, still inside the handler, before the close is told.
  int DeliverHeldAtClose();

  // Protocol names are short.
  ShortString alpnList_;
  ShortString negotiatedAlpn_;
  ByteQueue tlsQueue_;
  // tlsPending_ from pendingStart_ on: decrypted bytes the queue had no room for.
  ByteString tlsPending_;
  int pendingStart_ = 0;
  int tlsReceiveEnabled_ = 1;
  int sslState_ = kSslStateIdle;
  int tlsStartMode_ = 3;
  char* storedBytes_ = nullptr;
  int storedLength_ = 0;
  ShortString clearedBytes_;
  int tlsBytesSent_ = 0;
  // The engine's text for the last handshake that failed.
  ShortString handshakeError_;
  // A client handshake is under way: a close of the socket now ends it.
  int tlsHandshaking_ = 0;
  // Our close_notify went out and the peer's is awaited.
  int awaitingCloseNotify_ = 0;
  // DeliverTlsData runs: a setting changed by a handler takes effect in its
  // loop once the handler returns, not in a delivery nested in the handler.
  uint8_t deliveringTls_ = 0;
  // A handler of received data waits in StartSSL: decrypted bytes are held
  // until it has returned (holdTlsData_), then handed on at the next read
  // (flushHeldTls_).
  uint8_t holdTlsData_ = 0;
  uint8_t flushHeldTls_ = 0;
  // The event that announces a TLS connect runs: its handshake has not begun.
  uint8_t announcingTls_ = 0;
  // The report of a TLS connect's step runs (the socket connected, the
  // handshake complete), before the Connected event that ends the connect.
  uint8_t reportingTlsStep_ = 0;
};

}  // namespace tornell

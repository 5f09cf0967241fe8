#include <tornell/net/connection/SecureConnection.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <tornell/core/base/Status.h>
#include <tornell/pki/store/SelectedCertificate.h>

namespace tornell {

SecureConnection::SecureConnection() { static_cast<void>(tlsQueue_.Reserve(kDefaultMaxLineLength)); }

SecureConnection::~SecureConnection() {
  std::free(storedBytes_);
  storedBytes_ = nullptr;
}

int SecureConnection::Reset() {
  const int done = TcpConnection::Reset();
  alpnList_.Clear();
  negotiatedAlpn_.Clear();
  tlsPending_.Clear();
  pendingStart_ = 0;
  tlsReceiveEnabled_ = 1;
  holdTlsData_ = flushHeldTls_ = 0;
  sslState_ = kSslStateIdle;
  tlsBytesSent_ = 0;
  static_cast<void>(tlsQueue_.Reset());
  if (tlsQueue_.Reserve(kDefaultMaxLineLength) == 0) return 0;
  return done;
}

// ---- events ------------------------------------------------------------------------

int SecureConnection::FireConnected(int, const char*) { return 0; }
int SecureConnection::FireDataIn(const char*, int, int) { return 0; }
int SecureConnection::FireDisconnected(int, const char*) { return 0; }
int SecureConnection::FireReadyToSend() { return 0; }
int SecureConnection::FireConnectionStatus(const char*, int, const char*) { return 0; }
int SecureConnection::FireSSLServerAuthentication(const char*, int, const char*, const char*, const char*, int&) {
  return 0;
}
int SecureConnection::FireSSLStatus(const char*) { return 0; }
int SecureConnection::OnTlsStartModeChanged(int) { return 0; }
int SecureConnection::FireError(int, char*) { return 0; }

// The error event takes a writable text; handlers only read it.
int SecureConnection::RaiseError(int code, const char* text) { return FireError(code, const_cast<char*>(text)); }

const char* SecureConnection::Description(int code, bool fillText) {
  if (code == 0) return "OK";
  if (fillText && IsErrorTextEmpty() != 0) static_cast<void>(SetSystemErrorText(code));
  return GetLastErrorText();
}

int SecureConnection::OnConnected(int code) {
  return FireConnected(code, Description(code, code != kStatusProxyFailed));
}

int SecureConnection::OnDisconnected(int code) {
  return FireDisconnected(code, Description(code, code != kStatusProxyFailed));
}

int SecureConnection::CheckServerCertificate(const char* encoded, int length, const char* subject,
                                             const char* issuer, const char* status, int& accept) {
  return FireSSLServerAuthentication(encoded, length, subject, issuer, status, accept);
}

// ---- TLS on and off -------------------------------------------------------------------

// The host's framing (EOL, line mode) belongs to the connection: it goes
// whole to the queue that frames the plain bytes now. Under TLS the socket's
// queue carries records, framed by nothing; a line end's partner still due
// from the plain bytes stays with it, to be dropped when it comes.
int SecureConnection::SetUseSSL(bool on) {
  if ((tlsEnabled_ != 0) == on) return 0;
  if (on) {
    if (tlsQueue_.CopyFramingFrom(receiveQueue_) == 0) return kStatusNoMemory;
    static_cast<void>(receiveQueue_.SetLineMode(0));  // clearing cannot fail
    tlsQueue_.ForgetPendingPartner();
  } else {
    if (receiveQueue_.CopyFramingFrom(tlsQueue_) == 0) return kStatusNoMemory;
    sslState_ = kSslStateIdle;
  }
  tlsEnabled_ = on ? 1 : 0;
  return 0;
}

int SecureConnection::SetTlsStartMode(int mode) {
  if (mode != tlsStartMode_) {
    tlsStartMode_ = mode;
    static_cast<void>(OnTlsStartModeChanged(mode));
  }
  return SetUseSSL(mode == 0 || mode == 1);
}

int SecureConnection::SetTlsEnabled(bool on) {
  if (on == GetTlsEnabled()) return 0;
  return SetTlsStartMode(on ? 0 : 3);
}

int SecureConnection::StopSsl() {
  if (tlsEnabled_ == 0) return 0;
  if (gracefulTlsShutdown_ != 0) return 0;
  sslState_ = kSslStateIdle;
  return SetUseSSL(false);
}

bool SecureConnection::TlsHandshakeUnderWay() const {
  return tlsEnabled_ != 0 && UsesInternalEngine() && tlsHandshaking_ != 0 && descriptor_ != -1 &&
         TlsEstablished() == 0 && TlsFailure() == 0;
}

// A close_notify before the handshake completed fails the engine; one
// after it leaves the engine without a failure.
bool SecureConnection::ClosedAfterHandshake() const {
  return UsesInternalEngine() && TlsPeerSentCloseNotify() != 0 && TlsFailure() == 0;
}

// ---- connect and close ------------------------------------------------------------------

int SecureConnection::SetConnected(int connect, long code) {
  if (tlsEnabled_ == 0) return TcpConnection::Connect(connect);
  if (connect == 0) {
    if (UsesInternalEngine()) {
      TORNELL_TRY(ShutDownTls());
      TORNELL_TRY(TlsClose(code, 0));
      return TcpConnection::Connect(0);
    }
    if (sslState_ == kSslStatePlatformConnecting) {
      sslState_ = kSslStateIdle;
      return Disconnect(0);
    }
    return 0;
  }
  if (sslState_ != kSslStateIdle || (UsesInternalEngine() && TlsEstablished() != 0)) {
    return ReturnError(kStatusAlreadyConnected, kAlreadyConnectedText);
  }
  const bool overOpenConnection = descriptor_ != -1;
  announcingTls_ = 1;
  const int announced = RaiseConnectEvent([this] {
    static_cast<void>(FireSSLStatus("Attempting to connect to server."));
    return 0;
  });
  announcingTls_ = 0;
  // A handler of that event closed the connection TLS was to start on: a
  // new connection is not what was asked for.
  if (overOpenConnection && descriptor_ == -1) return ReturnError(kStatusInterrupted, "Interrupted.");
  if (descriptor_ == -1 && ConnectWithdrawn()) return ReturnError(kStatusInterrupted, "Interrupted.");
  if (announced != 0) return announced;
  clearedBytes_.Clear();
  // A new connection owes no byte to the last one's line end.
  if (descriptor_ == -1) tlsQueue_.ForgetPendingPartner();
  if (!TcpConnection::IsConnected()) {
    // The engine is configured only once a proxy's tunnel is up. Until then it
    // would still hold the end of the last connection (our close_notify), and
    // the receive step, seeing it closed, would close the new connection at
    // the proxy's first reply of several (SOCKS5, the CONNECT legs).
    if (UsesInternalEngine() && descriptor_ == -1) TORNELL_TRY(TlsSetDefaults(1));
    const int status = TcpConnection::Connect(1);
    if (status == 0 && !UsesInternalEngine()) sslState_ = kSslStatePlatformConnecting;
    return status;
  }
  if (!UsesInternalEngine()) return kStatusNotAvailable;
  TORNELL_TRY(ConfigureTls());
  return StartTlsHandshake();
}

int SecureConnection::StartTlsHandshake() {
  tlsHandshaking_ = 1;
  // The host's receive setting holds back application data, not the engine's
  // own reads. Switched off while TLS was still off, it stopped the socket,
  // and the server's side of the handshake would never be read.
  if (TcpConnection::GetReceiveEnabled() == 0) static_cast<void>(TcpConnection::SetReceiveEnabled(1));
  return TlsStartHandshake();
}

int SecureConnection::ShutDownTls() {
  if (TlsEstablished() == 0 || TlsClosed() != 0 || descriptor_ == -1) return 0;
  // The peer may be gone already: the socket closes whatever this send gives.
  static_cast<void>(TlsSendCloseNotify());
  // Timeout 0 waits for nothing; inside the receive loop no read could bring the answer.
  if (gracefulTlsShutdown_ == 0 || GetTimeout() == 0 || inReceive_ != 0) return 0;
  ByteString text;
  static_cast<void>(text.Set(GetLastErrorText()));
  static_cast<void>(StartTimeout());
  awaitingCloseNotify_ = 1;
  const int receiving = TcpConnection::GetReceiveEnabled();
  static_cast<void>(TcpConnection::SetReceiveEnabled(1));
  while (TlsPeerSentCloseNotify() == 0 && TcpConnection::IsConnected()) {
    if (DoEvents() == kWaitStop) break;
  }
  awaitingCloseNotify_ = 0;
  if (descriptor_ != -1) static_cast<void>(TcpConnection::SetReceiveEnabled(receiving));
  // A wait that ran out is no failure of the close.
  static_cast<void>(SetErrorText(text.CStr()));
  return 0;
}

// What the handshake verified or negotiated by: versions, suites, the
// security flags (trust and host name check), groups and signature
// algorithms. Renegotiation, ALPN and the packet log leave the channel as good.
bool SecureConnection::TlsSettingsChanged() const {
  if (tlsEnabled_ == 0 || !UsesInternalEngine() || TlsEstablished() == 0) return false;
  const TlsEngine& tls = *tls_;  // built: it established the channel
  return tls.GetEnabledProtocols() != GetSslEnabledProtocols() ||
         !tls.HasCipherSuites(GetSslEnabledCipherSuites()) ||
         tls.GetSecurityFlags() != static_cast<uint32_t>(GetSslSecurityFlags()) ||
         !tls.HasGroupsAndSignatures(tls12Groups_.CStr(), tls13KeyShareGroups_.CStr(), tls13Groups_.CStr(),
                                      tls13Schemes_.CStr(), tls12SignatureAlgorithms_.CStr());
}

int SecureConnection::ConfigureTls() {
  char* store = nullptr;
  int storeLength = 0;
  TORNELL_TRY(GetSslCertStore(&store, &storeLength));
  TORNELL_TRY(TlsSetDefaults(1));
  TlsEngine* tls = BuiltTls();
  if (tls == nullptr) return kStatusNoMemory;
  TORNELL_TRY(tls->SetEnabledProtocols(GetSslEnabledProtocols()));
  TORNELL_TRY(tls->SetSecurityFlags(static_cast<int>(GetSslSecurityFlags())));
  TORNELL_TRY(tls->SetCipherSuites(GetSslEnabledCipherSuites()));
  TORNELL_TRY(tls->SetRemoteHost(remoteHost_.CStr()));
  TORNELL_TRY(tls->SetRemotePort(remotePort_));
  // Without a usable store the client simply has no certificate to offer.
  static_cast<void>(tls->SetCertificateStore(store, storeLength, GetSslCertStoreType(), GetSslCertStorePassword(),
                                             GetSslCertSubject()));
  TORNELL_TRY(tls->SetTls12SupportedGroups(tls12Groups_.CStr()));
  TORNELL_TRY(tls->SetTls13KeyShareGroups(tls13KeyShareGroups_.CStr()));
  TORNELL_TRY(tls->SetTls13SupportedGroups(tls13Groups_.CStr()));
  TORNELL_TRY(tls->SetTls13SignatureAlgorithms(tls13Schemes_.CStr()));
  TORNELL_TRY(tls->SetTls12SignatureAlgorithms(tls12SignatureAlgorithms_.CStr()));
  TORNELL_TRY(tls->SetRenegotiationEnabled(GetSslEnableRenegotiation()));
  TORNELL_TRY(tls->SetAlpnProtocols(alpnList_.CStr()));
  return tls->SetLogPackets(logSslPackets_);
}

int SecureConnection::OnSocketConnected(int code) {
  if (code != 0) {
    static_cast<void>(OnSocketStatus("Remote host connection failed.", code));
    return OnConnected(code);
  }
  const int reported = RaiseConnectEvent([this] {
    reportingTlsStep_ = tlsEnabled_;
    static_cast<void>(OnSocketStatus("Remote host connection complete. Initiating SSL handshake.", 0));
    reportingTlsStep_ = 0;
    return 0;
  });
  // A handler of that event closed the connection, and Disconnected told
  // its end: no Connected (nor handshake) follows, and a connect that waits
  // ends as one the host interrupted.
  if (descriptor_ == -1) return ReturnError(kStatusInterrupted, "Interrupted.");
  if (reported != 0) return reported;
  if (tlsEnabled_ == 0) return OnConnected(0);
  int status = kStatusNotAvailable;
  if (!UsesInternalEngine()) {
    static_cast<void>(FireSSLStatus("Using platform security API."));
    static_cast<void>(FireSSLStatus("Socket connection established."));
    static_cast<void>(FireSSLStatus("Starting to establish secure channel."));
    sslState_ = kSslStateIdle;
  } else {
    status = ConfigureTls();
    if (status == 0) {
      // Raised before the handshake's first record: an end the host asks
      // for here is taken as one inside the connect's announcement.
      announcingTls_ = 1;
      const int announced = RaiseConnectEvent([this] {
        static_cast<void>(FireSSLStatus("Using internal security API."));
        return 0;
      });
      announcingTls_ = 0;
      if (descriptor_ == -1) return ReturnError(kStatusInterrupted, "Interrupted.");
      if (announced != 0) return announced;
      status = StartTlsHandshake();
    }
    if (status == 0) return 0;
  }
  // Closed by a handler of the handshake's first events: Disconnected told
  // the end (or will, once the read that raised them is over), and the
  // start that failed on the closed socket is no news.
  if (descriptor_ == -1 || IsClosePending()) return ReturnError(kStatusInterrupted, "Interrupted.");
  // The event dispatcher drops this result: report the connect as failed and
  // close, so a waiting connect ends now with the real code.
  static_cast<void>(OnConnected(status));
  Close();
  return status;
}

int SecureConnection::OnSocketDisconnected(int code) {
  // A peer that leaves during the handshake ends it now, with the engine's reason.
  if (tlsHandshaking_ != 0) {
    tlsHandshaking_ = 0;
    if (TlsEstablished() == 0) static_cast<void>(TlsClose(code, 1));
  }
  static_cast<void>(OnSocketStatus("Remote host disconnected.", code));
  return OnDisconnected(code);
}

int SecureConnection::OnSocketStatus(const char* text, int code) {
  return FireConnectionStatus(text, code, Description(code, true));
}

int SecureConnection::OnSocketError(int code, const char* text) { return RaiseError(code, text); }

int SecureConnection::OnSocketWritable() {
  // Until the secure channel is up a send would fail: the end of the
  // handshake announces readiness instead. A handshake flight the socket
  // would not take goes out now.
  if (tlsEnabled_ != 0 && UsesInternalEngine()) {
    if (TlsEstablished() == 0) return TlsFlushPending();
    // Records a write left with the engine (a sent count covers them) go
    // before the host hears it may write: it may have nothing more to send.
    if (TlsFlushPending() == TlsOwner::kWouldBlock) return 0;  // the next writable event goes on
  }
  readyToSend_ = 1;
  return NotifyReadyToSend();
}

// A peer that leaves without its close_notify leaves the engine established:
// it would answer for the closed connection, and the next connect would
// take it for one still up.
int SecureConnection::Close() {
  static_cast<void>(TlsClose(0, 0));  // closing the engine cannot fail
  // The next connection starts receiving, plain or over TLS.
  tlsReceiveEnabled_ = 1;
  // A handshake the close cut off is over: a later plain connection's close
  // is no peer leaving a handshake.
  tlsHandshaking_ = 0;
  return TcpConnection::Close();
}

void SecureConnection::ForgetStream() {
  TcpConnection::ForgetStream();
  ForgetDecrypted();
}

void SecureConnection::ForgetDecrypted() {
  static_cast<void>(tlsQueue_.Clear());
  tlsPending_.Clear();
  pendingStart_ = 0;
  flushHeldTls_ = 0;
}

int SecureConnection::StartSsl() {
  // A channel starts with no decrypted byte: what TLS held before was
  // another connection's.
  if (tlsEnabled_ == 0) ForgetDecrypted();
  TORNELL_TRY(SetUseSSL(true));
  static_cast<void>(TcpConnection::SetReceiveEnabled(1));
  // The engine reads the handshake; what the channel brings stays held
  // where the owner holds its input back.
  tlsReceiveEnabled_ = HoldsInput() ? 0 : 1;
  return SetConnected(1, 0);
}

int SecureConnection::StartSslAndWait() {
  // An interrupt asked for before this wait began is not this wait's.
  interruptRequest_ = 0;
  if (tlsEnabled_ != 0 && IsConnected()) return 0;
  TORNELL_TRY(StartSsl());
  // Called from a handler of received data (STARTTLS answered inside DataIn),
  // the receive loop that runs the handler would keep this wait from reading
  // the server's answer: the wait reads, and what the new channel brings
  // besides its handshake is delivered once the handler has returned.
  const uint8_t outerReceive = inReceive_;
  if (outerReceive != 0) {
    inReceive_ = 0;
    holdTlsData_ = 1;
  }
  while (!IsConnected() && TcpConnection::IsConnected() && !ClosedAfterHandshake()) {
    if (DoEvents() == kWaitStop) break;
  }
  if (outerReceive != 0) ReleaseHeldTlsData(outerReceive);
  // The peer's data and close_notify may come in the read that completes
  // the handshake: the handshake succeeded and the data were delivered.
  if (IsConnected() || ClosedAfterHandshake()) return 0;
  // Still under way, the wait ran out or was interrupted: the handshake ends
  // with that cause (the wait's text), not as if the peer had left it.
  if (TlsHandshakeUnderWay()) {
    ByteString cause;
    static_cast<void>(cause.Set(GetLastErrorText()));
    TlsRaiseFatal(kStatusInterrupted, cause.CStr());
  }
  // The close may overwrite the error: the cause is kept for the answer.
  const int code = TlsFailure() != 0 ? TlsFailure() : kStatusTlsHandshakeFailed;
  ByteString text;
  static_cast<void>(text.Set(TlsFailure() != 0 && !handshakeError_.IsEmpty()
                                 ? handshakeError_.CStr()
                                 : "Peer disconnected during SSL handshake"));
  // Closed while TLS is still on: what the close reads is the handshake's
  // (the server's records), never the host's data.
  static_cast<void>(SetConnected(0, 0));
  static_cast<void>(StopSsl());
  return ReturnError(code, text.CStr());
}

void SecureConnection::ReleaseHeldTlsData(uint8_t outerReceive) {
  inReceive_ = outerReceive;
  holdTlsData_ = 0;
  if (tlsQueue_.Length() == 0 && GetTlsPendingLength() == 0) return;
  flushHeldTls_ = 1;
  // Reading stopped at the bound of held bytes: it resumes when they go.
  if (tlsReceiveEnabled_ != 0 && TcpConnection::GetReceiveEnabled() == 0) {
    static_cast<void>(TcpConnection::SetReceiveEnabled(1));
  }
  static_cast<void>(MarkReadPending());
}

int SecureConnection::DeliverHeldAtClose() {
  if (holdTlsData_ == 0) return 0;
  holdTlsData_ = 0;
  return DeliverTlsData(nullptr, 0);
}

// ---- engine callbacks ----------------------------------------------------------------

int SecureConnection::OnTlsHandshakeDone(const char* error) {
  tlsHandshaking_ = 0;
  if (error != nullptr) {
    static_cast<void>(handshakeError_.Set(error));  // without it the answer names no cause
    return FireConnectionStatus("SSL handshake complete.", kStatusTlsHandshakeFailed, error);
  }
  TORNELL_TRY(RaiseConnectEvent([this] {
    reportingTlsStep_ = 1;
    static_cast<void>(FireConnectionStatus("SSL handshake complete.", 0, "OK"));
    reportingTlsStep_ = 0;
    return 0;
  }));
  // The connected hook may start a request that depends on the protocol
  // ALPN selected: it must see it.
  const int alpn = negotiatedAlpn_.Set(tls_ != nullptr ? tls_->GetNegotiatedAlpn() : "");
  TORNELL_TRY(RaiseConnectEvent([this] {
    static_cast<void>(OnConnected(0));
    return 0;
  }));
  readyToSend_ = 1;
  static_cast<void>(NotifyReadyToSend());
  return alpn;
}

// The engine's texts are the debug log's account of the secure channel, whose
// own bytes it does not record.
int SecureConnection::OnTlsStatus(const char* text) {
  static_cast<void>(LogText(text));
  return RaiseConnectEvent([this, text] { return FireSSLStatus(text); });
}

int SecureConnection::OnTlsError(int code, const char* text) {
  static_cast<void>(LogText(text));
  return RaiseError(code, text);
}

int SecureConnection::OnTlsCertificate(ByteString& encoded, SelectedCertificate& certificate, int,
                                       const char* status, int& accept) {
  const char* subject = nullptr;
  const char* issuer = nullptr;
  if (pki::CertificateManager* manager = certificate.GetManager(); manager != nullptr) {
    subject = manager->GetSubject();
    issuer = manager->GetIssuer();
  }
  return RaiseConnectEvent([&] {
    return CheckServerCertificate(encoded.Data(), encoded.Length(), subject != nullptr ? subject : "",
                                  issuer != nullptr ? issuer : "", status, accept);
  });
}

// Over TLS the transcript and the debug log hold the application bytes, as
// the engine hands them over and takes them, not the records on the socket.
int SecureConnection::OnTlsData(const char* data, int length) {
  if (length > 0 && RecordsData()) static_cast<void>(LogData(1, data, length));
  return DeliverTlsData(data, length);
}

// ---- receive -------------------------------------------------------------------------

int SecureConnection::OnSocketData(const char* data, int length, int eol) {
  if (tlsEnabled_ != 0 && UsesInternalEngine()) return TlsReceive(data, length);
  return FireDataIn(data, length, eol);
}

int SecureConnection::Receive(int mode) {
  if (!UsesInternalEngine()) return TcpConnection::Receive(mode);
  if (tlsEnabled_ == 0) {
    const int plain = TcpConnection::Receive(mode);
    // A handler of this read started TLS (STARTTLS) and the bytes that came
    // after its line failed the handshake: the connection ends as it does
    // when they come in a later read.
    if (tlsEnabled_ != 0 && TlsFailure() != 0 && descriptor_ != -1) return CloseFromReceive();
    return plain;
  }
  // Decrypted bytes held while a handler's StartSSL ran go before any others.
  if (flushHeldTls_ != 0) {
    flushHeldTls_ = 0;
    TORNELL_TRY(DeliverTlsData(nullptr, 0));
  }
  // A failure left from an earlier connection is no news of this one.
  const bool failedBefore = TlsFailure() != 0;
  const int received = TcpConnection::Receive(mode);
  // A fatal alert, received or sent, ends the connection: nothing more may
  // go out on it, and the next connect must make a new one. What the host
  // holds back of what came before it goes first.
  if (!failedBefore && TlsFailure() != 0 && descriptor_ != -1) {
    return HoldsBytesForHost() ? EndFromPeer(0) : CloseFromReceive();
  }
  TORNELL_TRY(received);
  if (TlsClosed() == 0) return 0;
  // Our own close_notify closed the engine: the peer's answer is still due.
  if (awaitingCloseNotify_ != 0 && TlsPeerSentCloseNotify() == 0) return 0;
  // The peer's close_notify waits behind what the host holds back.
  if (HoldsBytesForHost()) return EndFromPeer(0);
  return CloseFromReceive();
}

int SecureConnection::CloseFromReceive() {
  static_cast<void>(TcpConnection::SetReceiveEnabled(0));
  static_cast<void>(TlsClose(0, 0));
  // The receive loop has ended: the close must not wait for it.
  inReceive_ = 0;
  // The channel's end, the peer's or a failure's, is the stream's end. Read
  // inside our own close (its last read, or the wait for the answer to our
  // close_notify), it ends that close, which keeps nothing.
  keepStreamAtClose_ = disconnecting_ != 0 || awaitingCloseNotify_ != 0 ? 0 : 1;
  return TcpConnection::Connect(0);
}

// Moves as many held-back bytes into the queue as it has room for.
int SecureConnection::QueuePending() {
  const unsigned held = static_cast<unsigned>(GetTlsPendingLength());
  const unsigned room = tlsQueue_.FreeSpace();
  const unsigned n = held < room ? held : room;
  if (n == 0) return 0;
  TORNELL_TRY(tlsQueue_.Append(tlsPending_.Data() + pendingStart_, n) != 0 ? 0 : kStatusNoMemory);
  pendingStart_ += static_cast<int>(n);
  if (pendingStart_ == tlsPending_.Length()) {
    tlsPending_.Clear();
    pendingStart_ = 0;
  }
  return 0;
}

// What was moved on is cut off in front only as more bytes come, and only
// once it is half of what the string holds: cut at every move, the rest
// would be copied each time; cut at half of each drain, the bytes of a
// drain that nothing follows would still be copied once more.
int SecureConnection::HoldBack(const char* data, int length) {
  if (pendingStart_ > 0 && pendingStart_ >= tlsPending_.Length() / 2) {
    static_cast<void>(tlsPending_.EraseFront(pendingStart_));
    pendingStart_ = 0;
  }
  if (tlsPending_.Append(data, length) == 0) return 0;
  static_cast<void>(RaiseError(kStatusNoMemory, "Out of memory [ssllb]. Aborting connection."));
  return kStatusNoMemory;
}

int SecureConnection::DeliverTlsData(const char* data, int length) {
  const uint8_t outer = deliveringTls_;
  if (data != nullptr) {
    deliveringTls_ = 1;
    const int status = DeliverTlsBytes(data, length);
    deliveringTls_ = outer;
    return status;
  }
  if (outer != 0) return 0;
  // Held bytes let go outside a read (the host's ReceiveEnabled, GetLine)
  // go as a read hands them on: a close asked for in their events waits for
  // the events to end, or the close would hand the queue on after it.
  const bool begun = BeginHandOn();
  deliveringTls_ = 1;
  const int status = HandOnTlsQueue(nullptr, 0);
  deliveringTls_ = 0;
  EndHandOn(begun);
  return status;
}

// Not while plain bytes wait ahead of the records, nor inside a delivery or
// a handler's StartSSL, whose held bytes go first.
bool SecureConnection::DeliverHeldTlsLine() {
  if (tlsEnabled_ == 0 || !UsesInternalEngine() || deliveringTls_ != 0 || holdTlsData_ != 0 || flushHeldTls_ != 0 ||
      HoldsReceivedBytes() || !HeldLineMayGo() || tlsQueue_.IsLineMode() == 0) {
    return false;
  }
  char* line = nullptr;
  int length = 0;
  if (tlsQueue_.ReadRecord(line, length) == 0) return false;
  EnterHandOn();  // OutsideRead held above
  deliveringTls_ = 1;
  static_cast<void>(DeliverData(line, length, 1));
  deliveringTls_ = 0;
  const bool goesOn = DeliversTlsData();
  if (!goesOn) LimitHeldBytes();
  EndHandOn(true);
  // The host turned reading on in the line's events: the queue's loop goes on.
  if (goesOn) static_cast<void>(DeliverTlsData(nullptr, 0));
  return true;
}

int SecureConnection::DeliverTlsBytes(const char* data, int length) {
  if (data == nullptr || length <= 0) return HandOnTlsQueue(nullptr, 0);
  // With no terminator the queue would only cut the record into pieces of
  // its capacity, each copied once more; a receiver that frames the stream
  // itself takes the record as it is. Only while nothing waits before it,
  // so the order of the bytes stays.
  if (DeliversTlsData() && tlsQueue_.TerminatorLength() == 0 && tlsQueue_.Length() == 0 &&
      GetTlsPendingLength() == 0 && TakesWholeRecords()) {
    static_cast<void>(DeliverData(data, length, 1));
    return 0;
  }
  // A record larger than the queue feeds it straight from the caller's
  // buffer; only what delivery leaves over is copied into tlsPending_.
  const char* source = nullptr;
  unsigned left = 0;
  if (!tlsQueue_.BuildBlock()) {
    static_cast<void>(RaiseError(kStatusNoMemory, "Out of memory [ssllb]. Aborting connection."));
    return kStatusNoMemory;
  }
  const unsigned held = static_cast<unsigned>(GetTlsPendingLength());
  if (tlsQueue_.FreeSpace() >= held + static_cast<unsigned>(length)) {
    TORNELL_TRY(QueuePending());
    if (tlsQueue_.Append(data, static_cast<unsigned>(length)) == 0) return kStatusNoMemory;
  } else if (held == 0) {
    source = data;
    left = static_cast<unsigned>(length);
  } else {
    TORNELL_TRY(HoldBack(data, length));
  }
  return HandOnTlsQueue(source, left);
}

// Hands on what the queue holds, then what waits behind it: tlsPending_,
// then `left` bytes at `source`, which stay in tlsPending_ when delivery stops.
int SecureConnection::HandOnTlsQueue(const char* source, unsigned left) {
  bool handing = DeliversTlsData();
  while (handing) {
    char* record = nullptr;
    int n = 0;
    if (tlsQueue_.ReadRecord(record, n) != 0) {
      static_cast<void>(DeliverData(record, n, 1));
      handing = DeliversTlsData();
      continue;
    }
    if (GetTlsPendingLength() == 0 && left == 0) break;
    if (tlsQueue_.FreeSpace() == 0) {
      char* all = nullptr;
      unsigned allLength = 0;
      if (tlsQueue_.ReadAvailable(&all, &allLength) != 0) static_cast<void>(DeliverData(all, int(allLength), 0));
    }
    if (GetTlsPendingLength() > 0) {
      TORNELL_TRY(QueuePending());
    } else {
      const unsigned room = tlsQueue_.FreeSpace();
      const unsigned take = left < room ? left : room;
      static_cast<void>(tlsQueue_.Append(source, take));  // within the free space
      source += take;
      left -= take;
    }
    handing = DeliversTlsData();
  }
  if (left > 0) TORNELL_TRY(HoldBack(source, static_cast<int>(left)));
  if (!handing) {
    LimitHeldBytes();
    return 0;
  }
  if (tlsQueue_.TerminatorLength() > 0 && tlsQueue_.FreeSpace() >= kPartialRecordRoom) return 0;
  char* rest = nullptr;
  unsigned restLength = 0;
  if (tlsQueue_.ReadAvailable(&rest, &restLength) != 0 && restLength > 0) {
    static_cast<void>(DeliverData(rest, static_cast<int>(restLength), 0));
  }
  return 0;
}

// Decrypted bytes the host held back (ReceiveEnabled 0, GetLine between
// lines), in the queue, behind it, or split off for records already;
// not those a close of the host's own leaves.
bool SecureConnection::HoldsBytesForHost() const {
  return tlsEnabled_ != 0 && tlsReceiveEnabled_ == 0 && !IsClosePending() &&
         (tlsQueue_.Length() != 0 || GetTlsPendingLength() != 0 || recordBuffer_.Length() != 0);
}

int SecureConnection::SetReceiveEnabled(int value) {
  tlsReceiveEnabled_ = value;
  if (tlsEnabled_ == 0) return TcpConnection::SetReceiveEnabled(value);
  if (value == 0) {
    if (HandOnIdle()) return 0;
  } else {
    static_cast<void>(TcpConnection::SetReceiveEnabled(value));
  }
  return DeliverTlsData(nullptr, 0);
}

int SecureConnection::GetReceiveEnabled() const {
  return tlsEnabled_ != 0 ? tlsReceiveEnabled_ : TcpConnection::GetReceiveEnabled();
}

// ---- send ------------------------------------------------------------------------------

int SecureConnection::Send(const char* data, int length, int flags) {
  // Closed by the host from inside DataIn, the connection takes nothing more
  // while the receive loop still holds it open: refused before the engine
  // seals a record that could never go.
  if (IsClosePending()) {
    ClearError();
    SetSystemError(ENOTCONN);
    return kStatusNotConnected;
  }
  if (tlsEnabled_ == 0) return TcpConnection::Send(data, length, flags, 1);
  tlsBytesSent_ = 0;
  if (UsesInternalEngine()) {
    const int status = TlsSend(data, length, tlsBytesSent_);
    if (tlsBytesSent_ > 0 && RecordsData()) static_cast<void>(LogData(0, data, tlsBytesSent_));
    return status;
  }
  if (sslState_ == kSslStateIdle) {
    SetSystemError(ENOTCONN);
    return kStatusNotConnected;
  }
  return length == 0 ? 0 : kStatusNotAvailable;
}

// ---- queue settings ----------------------------------------------------------------------

int SecureConnection::SetEol(const char* bytes, int length) {
  if (tlsEnabled_ == 0) return TcpConnection::SetEol(bytes, length);
  ClearError();
  const unsigned n = length > 0 ? static_cast<unsigned>(length) % 65536u : 0;
  if (tlsQueue_.SetTerminator(bytes, n) == 0) return kStatusNoMemory;
  if (IsConnected()) return DeliverTlsData(nullptr, 0);
  return 0;
}

int SecureConnection::SetRecordLength(int length) {
  tlsQueue_.SetTakeAll(length > 0);
  return TcpConnection::SetRecordLength(length);
}

int SecureConnection::Requeue(const char* data, int length) {
  if (tlsEnabled_ == 0) return TcpConnection::Requeue(data, length);
  // No room before what the queue holds: they wait with it in front of the
  // held bytes, which go into the queue as it takes them.
  if (tlsQueue_.Prepend(data, static_cast<unsigned>(length)) == 0) {
    char* held = nullptr;
    unsigned heldLength = 0;
    static_cast<void>(tlsQueue_.ReadAvailable(&held, &heldLength));  // none held: 0 bytes
    ByteString ahead;
    TORNELL_TRY(ahead.Reserve(length + static_cast<int>(heldLength) + GetTlsPendingLength()));
    TORNELL_TRY(ahead.Set(data, length));
    TORNELL_TRY(ahead.Append(held, static_cast<int>(heldLength)));
    TORNELL_TRY(ahead.Append(tlsPending_.Data() + pendingStart_, GetTlsPendingLength()));
    tlsPending_ = std::move(ahead);
    pendingStart_ = 0;
  }
  return IsConnected() ? DeliverTlsData(nullptr, 0) : 0;
}

int SecureConnection::GetEol(char** bytes, int* length) const {
  return tlsEnabled_ != 0 ? tlsQueue_.GetTerminator(bytes, length) : TcpConnection::GetEol(bytes, length);
}

int SecureConnection::GetSplitCrlf() const {
  return tlsEnabled_ != 0 ? tlsQueue_.IsLineMode() : TcpConnection::GetSplitCrlf();
}

// Both queues take it, whatever TLS is now: StartSSL turns TLS on under a
// connection, where the length can no longer be set.
int SecureConnection::SetMaxLineLength(unsigned length) {
  TORNELL_TRY(TcpConnection::SetMaxLineLength(length));
  // A queue that holds no byte would make the delivery loop spin.
  return tlsQueue_.Reserve(length > 0 ? length : 1) != 0 ? 0 : kStatusNoMemory;
}

unsigned SecureConnection::GetMaxLineLength() const {
  return tlsEnabled_ != 0 ? tlsQueue_.Capacity() : TcpConnection::GetMaxLineLength();
}

// ---- stored bytes ---------------------------------------------------------------------------

int SecureConnection::GetStoredBytes(char** bytes, int* length) const {
  if (bytes != nullptr) *bytes = storedBytes_;
  if (length != nullptr) *length = storedLength_;
  return 0;
}

int SecureConnection::SetStoredBytes(const char* bytes, int& length) {
  std::free(storedBytes_);
  storedBytes_ = nullptr;
  storedLength_ = 0;
  if (bytes == nullptr || length <= 0) return 0;
  storedBytes_ = static_cast<char*>(std::malloc(static_cast<size_t>(length)));
  if (storedBytes_ == nullptr) return ReturnError(kStatusNoMemory, "Out of memory");
  std::memcpy(storedBytes_, bytes, static_cast<size_t>(length));
  storedLength_ = length;
  return 0;
}

int SecureConnection::GetClearedBytes(char** bytes, int* length) {
  if (bytes != nullptr) *bytes = clearedBytes_.Data();
  if (length != nullptr) *length = clearedBytes_.Length();
  return 0;
}

}  // namespace tornell

#include <tornell/http/protocol/HttpProtocol.h>

#include <cstdlib>
#include <new>

#include <tornell/core/base/Status.h>
#include <tornell/core/text/TextUtils.h>
#include <tornell/http/base/HttpStatus.h>

namespace tornell {

namespace {

constexpr char kNoRangesText[] =
    "The server does not support byte ranges: it answered the Range request with the whole content, which is not "
    "appended to LocalFile.";
constexpr char kCloseWaitText[] = "Received header 'Connection: close', waiting for the connection to close.";

}  // namespace

// The layers below start reset: only this object's own defaults are due.
HttpProtocol::HttpProtocol() { static_cast<void>(SetOwnDefaults()); }

HttpProtocol::~HttpProtocol() {
  static_cast<void>(CloseQuietly());
  localStream_.Close();
}

int HttpProtocol::Init() {
  if (ProtocolConnection::Reset() == 0) return 0;
  if (http2_ != nullptr && http2_->Reset() != 0) return 0;
  return SetOwnDefaults();
}

int HttpProtocol::SetOwnDefaults() {
  answer_.http2HeadersDone = 0;
  call_.http2Stream = 0;
  settings_.debugTrace = 0;
  call_.action = 0;
  ClearCallTunnel();
  settings_.authScheme = kAuthBasic;
  settings_.proxyAuthScheme = kAuthBasic;
  if (headers_.userAgent.Set(kDefaultUserAgent) != kStatusOk) return 0;
  settings_.proxyPort = 80;
  UrlChange change;
  // The exact-case prefix rule leaves the default port at 80 for "".
  if (target_.SetURL("", 0, change) != kStatusOk) return 0;
  if (settings_.httpVersion.Set("1.1") != kStatusOk) return 0;
  answer_.parseState = 0;
  answer_.bytesTransferred = 0;
  answer_.contentLength = -1;
  answer_.statusCode = 0;
  call_.requestLength = 0;
  target_.followRedirects = 0;
  settings_.keepAlive = 0;
  ResetDigest(serverDigest_);
  ResetDigest(proxyDigest_);
  call_.authAttempts = call_.proxyAuthAttempts = 0;
  settings_.proxyAutoDetect = 0;
  if (SetMaxLineLength(kDefaultMaxLineLength) != kStatusOk) return 0;
  settings_.getOn302Redirect = 0;
  settings_.keepTransferredRequest = 0;
  settings_.dontClearCookiesOnUrlChange = 0;
  target_.encoding.encodeQueryString = 1;
  target_.encoding.encodeRedirectLocation = 0;
  settings_.append = settings_.createLocalFileAttributes = settings_.allowHttpCompression = 0;
  if (headers_.acceptEncoding.Set("gzip, deflate") != kStatusOk) return 0;
  if (ResetDecoder() != kStatusOk) return 0;
  target_.encoding.encodeUrl = 0;
  settings_.absoluteUri = settings_.usePlatformHttpClient = settings_.useChunkedEncoding = 0;
  settings_.chunkSize = kDefaultChunkSize;
  target_.maxRedirectAttempts = UrlTarget::kDefaultMaxRedirects;
  settings_.postDataAfterNegotiate = 1;
  target_.allowIdenticalRedirectUrl = 0;
  headers_.negotiateTokenReady = 0;
  uploading_ = 0;
  settings_.allowHttpFallback = 1;
  settings_.useWinInet = settings_.readContentLength = 0;
  settings_.useWinInetCookies = 1;
  log_.SetLevel(HttpLog::kDefaultLevel);
  settings_.useInternalKerberos = 0;
  kerberosPacketLog_ = 0;
  return kdc_ != nullptr ? kdc_->Bind(this) : 1;
}

Http2Connection* HttpProtocol::BuiltHttp2() {
  if (http2_ == nullptr) {
    http2_.reset(new (std::nothrow) Http2Connection());
    if (http2_ != nullptr) http2_->BindProtocol(&http2Owner_);
  }
  return http2_.get();
}

Http2Connection& HttpProtocol::Http2() {
  Http2Connection* http2 = BuiltHttp2();
  if (http2 == nullptr) std::abort();
  return *http2;
}

void HttpProtocol::ResetHttp2() {
  if (http2_ != nullptr) static_cast<void>(http2_->Reset());
}

KdcUdpClient* HttpProtocol::BuiltKerberos() {
  if (kdc_ == nullptr) {
    kdc_.reset(new (std::nothrow) KdcUdpClient());
    if (kdc_ == nullptr || kdc_->Bind(this) == 0) {
      kdc_.reset();
      return nullptr;
    }
    static_cast<void>(kdc_->SetLogPackets(kerberosPacketLog_));
  }
  return kdc_.get();
}

KdcUdpClient& HttpProtocol::Kerberos() {
  KdcUdpClient* kdc = BuiltKerberos();
  if (kdc == nullptr) std::abort();
  return *kdc;
}

// ---- actions ------------------------------------------------------------------------

int HttpProtocol::DoAction(int action) { return RunAction(action, nullptr); }

int HttpProtocol::DoActionAt(int action, const char* url) { return RunAction(action, url); }

int HttpProtocol::RunAction(int action, const char* url) {
  if (action == kHttpInterrupt) {
    // From a handler inside the running call (or between the events of an
    // asynchronous one): a request to the machine, taken at its next step.
    // A close here would pull the socket from under the step that raised the
    // event (a connect in progress, say). No URL line: a host interrupting
    // inside its Log event would hear of it again.
    if (call_.action == 0 && end_.open == 0) {
      LogUrl();
      return 0;
    }
    InterruptCall();
    // An asynchronous request outside its wait steps ends now.
    if (call_.action == 0) SettleRequest();
    return 0;
  }
  if (GetIdle() == 0) {
    return ReturnError(kStatusBusy, kBusyText);
  }

  const bool request = IsRequestAction(action);
  // The call is under way from its first event on (the URL line): a request
  // started inside it is refused, an interrupt ends it.
  if (request) OpenCall(action, GetTimeout() >= 0);
  if (url != nullptr) {
    // The URL's own log lines are the call's first events.
    const int status = SetURL(url, 0);
    if (status != kStatusOk) {
      end_.open = 0;
      call_.action = 0;
      ApplyHeldSettings();
      return status;
    }
  }
  LogUrl();
  static_cast<void>(StartTimeout());
  int result = 0;
  if (request) {
    result = StartLeg(action, false);
    // A leg that never went out (refused at once) ends the call with its
    // result alone; no event follows it. Nor does one that the host
    // interrupted before it had to wait.
    if (result != 0 || call_.legStarted == 0 || (call_.interrupted != 0 && call_.blocking == 0)) {
      end_.open = 0;
      RestoreTimeout();
    } else if (call_.blocking != 0) {
      result = RunCallToEnd();
    }
  } else {
    call_.action = static_cast<uint8_t>(action);
    static_cast<void>(ResetDecoder());
    ClearError();
    answer_ = HttpAnswer{};
    call_.requestLength = 0;
    if (action == kHttpClearRequest) {
      transferredData_.Clear();
      settings_.getOn302Redirect = 0;
      result = ClearRequest();
    }
  }
  if (result == 0 && request && call_.interrupted == 0) WaitForAnnouncedClose();
  // An interrupt the machine did not end the call with (one from the last
  // events of a blocking call, its EndTransfer and the close that follows,
  // or from one before an asynchronous request had to wait) stops it all
  // the same.
  if (request && call_.interrupted != 0 && halted_ == 0) {
    interruptRequest_ = 0;
    if (result != kStatusInterrupted) {
      end_.open = 0;
      Close();
      result = ReturnError(kStatusInterrupted, kHttpInterruptedText);
    } else if (descriptor_ != -1) {
      // Whatever socket the call opened goes with it, also one opened after
      // its end was settled.
      Close();
    }
  }

  ByteString errorCopy;
  static_cast<void>(errorCopy.Set(GetLastErrorText()));
  if (action != kHttpClearRequest && GetTimeout() >= 0) OnBlockingActionDone();
  if (WasInterrupted() != 0) {
    result = kStatusInterrupted;
    ClearInterrupted();
  }
  call_.action = 0;
  if (IsErrorTextEmpty() != 0 && !errorCopy.IsEmpty()) SetErrorText(errorCopy.CStr());
  ApplyHeldSettings();
  if (result != 0) GiveBackKeptBodyRoom();
  SettleRequest();
  // A call refused or ended without settling leaves its file behind too.
  if (end_.open == 0) attachedStream_.Close();
  // Its end: an interrupt from its last events stops nothing of the next.
  if (request && end_.open == 0) ForgetInterrupt();
  return result;
}

// A blocking call on a kept connection that the server said it closes
// returns once that close is done. Its own Log line is still the call's: an
// interrupt there ends the call as one in its EndTransfer does.
void HttpProtocol::WaitForAnnouncedClose() {
  if (GetTimeout() < 0 || settings_.keepAlive == 0 ||
      CompareNoCase(responseHeaders_.Find("Connection"), "close") != 0) {
    return;
  }
  static_cast<void>(LogText(1, kCloseWaitText, "Info"));
  Close();
  // The deadline armed with the call bounds this wait.
  while (connected_ != 0 || connecting_ != 0 || IsNegotiatingProxy()) {
    if (call_.interrupted != 0 || DoEvents() == kWaitStop) break;
  }
}

// The interrupt request and its trace in the wait step live as long as the
// call that took them: one left over from the last events of a call would
// stop the next at its first wait step.
void HttpProtocol::ForgetInterrupt() {
  interruptRequest_ = 0;
  ClearInterrupted();
}

int HttpProtocol::ClearRequest() {
  UrlChange change;
  TORNELL_TRY(target_.SetURL("", 0, change));
  headers_.postData.Clear();
  headers_.contentType.Clear();
  TORNELL_TRY(ClearCredentialState());
  settings_.proxyUser.Clear();
  settings_.proxyPassword.Clear();
  headers_.proxyAuthorization.Clear();
  headers_.accept.Clear();
  headers_.from.Clear();
  headers_.ifModifiedSince.Clear();
  headers_.referer.Clear();
  headers_.pragma.Clear();
  headers_.otherHeaders.Clear();
  answer_.statusLine.Clear();
  settings_.attachedFile.Clear();
  settings_.localFile.Clear();
  TORNELL_TRY(responseHeaders_.Clear());
  TORNELL_TRY(cookies_.Clear());
  TORNELL_TRY(ResetDecoder());
  return 0;
}

// Server credentials, both Digest engines and both pending challenges.
int HttpProtocol::ClearCredentialState() {
  TORNELL_TRY(target_.SetUser(""));
  TORNELL_TRY(target_.SetPassword(""));
  headers_.authorization.Clear();
  ResetDigest(serverDigest_);
  ResetDigest(proxyDigest_);
  call_.pendingAuth.Clear();
  call_.pendingProxyAuth.Clear();
  return 0;
}

int HttpProtocol::EndResponse() {
  localStream_.Close();
  // An HTTP/1.0 server closes after its answer unless it says otherwise: a
  // next request must not go out on that connection.
  const bool peerCloses = answer_.version.Equals("HTTP/1.0") &&
                          CompareNoCase(responseHeaders_.Find("Connection"), "keep-alive") != 0;
  // An asynchronous request keeps its connection only for the retry that
  // answers a challenge: NTLM's handshake belongs to its connection.
  const bool keep = settings_.keepAlive != 0 && (end_.open == 0 || call_.blocking != 0 || IsChallengeToAnswer());
  // An HTTP/1 body answered before it went whole leaves the connection
  // inside a request: it carries no other.
  const bool uploadCut = !IsHttp2Active() && UploadPending();
  if (!keep || peerCloses || answer_.closeAfter != 0 || uploadCut) Close();
  if (answer_.done != 0) return 0;
  answer_.done = 1;
  // Nothing of an answer came (a refused stream, a close before it), or it
  // was cut or broken: no transfer ended.
  const bool answered = (answer_.parseState != kExpectStatus || !answer_.statusLine.IsEmpty()) && answer_.error == 0;
  answer_.endDue = answered && IsAnswerForCaller() ? 1 : 0;
  if (end_.open != 0) {
    // An HTTP/2 stream's end settles with its state (a reset, a GOAWAY),
    // or with the close.
    if (!IsHttp2Active()) NoteAnswerEnd();
    return 0;
  }
  if (answer_.endDue != 0) static_cast<void>(FireEndTransfer(1));
  return 0;
}

// A 200 to a Range request is the whole entity: appended, it would follow
// the part already kept. Nothing is written, the file stays as it was.
int HttpProtocol::CheckResumedBody() {
  if (settings_.append == 0 || headers_.range.IsEmpty() || answer_.statusCode == 206) return kStatusOk;
  return ReturnError(kHttpStatusProtocolError, kNoRangesText);
}

// ---- authentication schemes ---------------------------------------------------------------

const char* HttpProtocol::AuthSchemeName(int code) {
  switch (code) {
    case kAuthBasic: return "Basic";
    case kAuthDigest: return "Digest";
    case kAuthProprietary: return "Proprietary";
    case kAuthNone: return "None";
    case kAuthNtlm: return "NTLM";
    case kAuthNegotiate: return "Negotiate";
    case kAuthAutomatic: return "Automatic";
    default: return "";
  }
}

int HttpProtocol::SetAuthScheme(int code) {
  call_.pendingAuth.Clear();
  if (code != settings_.authScheme) {
    TORNELL_TRY(target_.SetUser(""));
    TORNELL_TRY(target_.SetPassword(""));
    headers_.authorization.Clear();
  }
  if (code == kAuthNtlm || code == kAuthNegotiate) settings_.keepAlive = 1;
  settings_.authScheme = static_cast<uint8_t>(code);
  return 0;
}

int HttpProtocol::SetProxyAuthScheme(int code) {
  call_.pendingProxyAuth.Clear();
  if (code != settings_.proxyAuthScheme) {
    headers_.proxyAuthorization.Clear();
    if (code == kAuthNone) {
      settings_.proxyUser.Clear();
      settings_.proxyPassword.Clear();
    }
  }
  if (code == kAuthNtlm) settings_.keepAlive = 1;
  settings_.proxyAuthScheme = static_cast<uint8_t>(code);
  return 0;
}

}  // namespace tornell

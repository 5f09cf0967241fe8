#include <tornell/http/protocol/HttpProtocol.h>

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

HttpProtocol::HttpProtocol() { static_cast<void>(Init()); }

HttpProtocol::~HttpProtocol() {
  static_cast<void>(CloseForDestroy());
  localStream_.Close();
}

int HttpProtocol::Init() {
  if (ProtocolConnection::Reset() == 0) return 0;
  http2_.BindProtocol(&http2Owner_);
  if (http2_.Reset() != 0) return 0;
  http2HeadersDone_ = 0;
  http2Async_ = 0;
  debugTrace_ = 0;
  currentAction_ = 0;
  authScheme_ = kAuthBasic;
  proxyAuthScheme_ = kAuthBasic;
  if (userAgent_.Set(kDefaultUserAgent) != kStatusOk) return 0;
  proxyPort_ = 80;
  UrlChange change;
  // The exact-case prefix rule leaves the default port at 80 for "".
  if (target_.SetURL("", 0, change) != kStatusOk) return 0;
  if (httpVersion_.Set("1.1") != kStatusOk) return 0;
  responseParseState_ = 0;
  bytesTransferred_ = 0;
  contentLength_ = -1;
  statusCode_ = 0;
  requestLength_ = 0;
  target_.followRedirects = 0;
  keepAliveRequests_ = 0;
  serverDigest_.Reset();
  proxyDigest_.Reset();
  authAttempts_ = proxyAuthAttempts_ = 0;
  proxyAutoDetect_ = 0;
  if (SetMaxLineLength(kDefaultMaxLineLength) != kStatusOk) return 0;
  getOn302Redirect_ = 0;
  keepTransferredRequest_ = 0;
  dontClearCookiesOnUrlChange_ = 0;
  target_.encoding.encodeQueryString = 1;
  target_.encoding.encodeRedirectLocation = 0;
  append_ = createLocalFileAttributes_ = allowHttpCompression_ = 0;
  if (acceptEncoding_.Set("gzip, deflate") != kStatusOk) return 0;
  if (decoder_.Reset() != kStatusOk) return 0;
  target_.encoding.encodeUrl = 0;
  absoluteUri_ = usePlatformHttpClient_ = useChunkedEncoding_ = 0;
  chunkSize_ = kDefaultChunkSize;
  target_.maxRedirectAttempts = UrlTarget::kDefaultMaxRedirects;
  postDataAfterNegotiate_ = 1;
  target_.allowIdenticalRedirectUrl = 0;
  negotiateTokenReady_ = 0;
  uploading_ = 0;
  allowHttpFallback_ = 1;
  useWinInet_ = readContentLength_ = 0;
  useWinInetCookies_ = 1;
  log_.SetLevel(HttpLog::kDefaultLevel);
  useInternalKerberos_ = 0;
  return kdc_.Bind(this);
}

// ---- actions ------------------------------------------------------------------------

int HttpProtocol::DoAction(int action) {
  ByteString urlLine;
  if (log_.Level() >= 2 && urlLine.Set("URL: ") == kStatusOk && urlLine.Append(target_.Url().CStr()) == kStatusOk) {
    static_cast<void>(LogText(2, urlLine.CStr(), "Info"));
  }
  if (action == kHttpInterrupt) {
    // From a handler inside the running call, which stops at its next step
    // and closes then: a close here would pull the socket from under it
    // (a connect in progress, say).
    if (currentAction_ != 0) {
      static_cast<void>(Interrupt());
      return 0;
    }
    // An asynchronous request runs on after its action returned.
    if (asyncOpen_ != 0) {
      InterruptAsyncRequest();
      SettleRequest();
    }
    return 0;
  }
  if (GetIdle() == 0) {
    return ReturnError(kHttpStatusBusy, kHttpBusyText);
  }

  static_cast<void>(StartTimeout());
  currentAction_ = static_cast<uint8_t>(action);
  const bool request = IsRequestAction(action);
  int result = 0;
  if (request) {
    OpenCall(GetTimeout() >= 0);
    result = StartLeg(action, false);
    // A leg that never went out (refused at once) ends the call with its
    // result alone; no event follows it.
    if (result != 0 || legStarted_ == 0) {
      asyncOpen_ = 0;
    } else if (callBlocking_ != 0) {
      result = RunCallToEnd();
    }
  } else {
    static_cast<void>(decoder_.Reset());
    ClearError();
    statusLine_.Clear();
    statusCode_ = 0;
    responseVersion_.Clear();
    reasonPhrase_.Clear();
    redirectLocation_.Clear();
    requestLength_ = 0;
    responseDone_ = 0;
    if (action == kHttpClearRequest) {
      transferredData_.Clear();
      getOn302Redirect_ = 0;
      result = ClearRequest();
    }
  }
  // An interrupt no wait step took (one from the last event of the call, or
  // from an event before the request had to wait) stops it all the same.
  if (request && IsInterruptRequested() != 0 && halted_ == 0) {
    interruptRequest_ = 0;
    if (result != kStatusInterrupted) {
      asyncOpen_ = 0;
      Close();
      result = ReturnError(kStatusInterrupted, kHttpInterruptedText);
    }
  }

  if (result == 0 && request && GetTimeout() >= 0 && keepAliveRequests_ != 0 &&
      CompareNoCase(responseHeaders_.Find("Connection"), "close") == 0) {
    static_cast<void>(LogText(1, kCloseWaitText, "Info"));
    Close();
    // The deadline armed above bounds this wait.
    while (connected_ != 0 || connecting_ != 0 || IsNegotiatingProxy()) {
      if (DoEvents() == kWaitStop) break;
    }
  }

  ByteString errorCopy;
  static_cast<void>(errorCopy.Set(GetLastErrorText()));
  if (action != kHttpClearRequest && GetTimeout() >= 0) OnBlockingActionDone();
  if (WasInterrupted() != 0) {
    result = kStatusInterrupted;
    ClearInterrupted();
  }
  currentAction_ = 0;
  if (IsErrorTextEmpty() != 0 && !errorCopy.IsEmpty()) SetErrorText(errorCopy.CStr());
  if (result != 0) GiveBackKeptBodyRoom();
  SettleRequest();
  return result;
}

int HttpProtocol::ClearRequest() {
  UrlChange change;
  TORNELL_TRY(target_.SetURL("", 0, change));
  postData_.Clear();
  contentType_.Clear();
  TORNELL_TRY(ClearCredentialState());
  proxyUser_.Clear();
  proxyPassword_.Clear();
  proxyAuthorization_.Clear();
  accept_.Clear();
  from_.Clear();
  ifModifiedSince_.Clear();
  referer_.Clear();
  pragma_.Clear();
  otherHeaders_.Clear();
  statusLine_.Clear();
  attachedFile_.Clear();
  localFile_.Clear();
  TORNELL_TRY(responseHeaders_.Clear());
  TORNELL_TRY(cookies_.Clear());
  TORNELL_TRY(decoder_.Reset());
  return 0;
}

// Server credentials, both Digest engines and both pending challenges.
int HttpProtocol::ClearCredentialState() {
  TORNELL_TRY(target_.SetUser(""));
  TORNELL_TRY(target_.SetPassword(""));
  authorization_.Clear();
  serverDigest_.Reset();
  proxyDigest_.Reset();
  pendingAuth_.Clear();
  pendingProxyAuth_.Clear();
  return 0;
}

int HttpProtocol::EndResponse() {
  localStream_.Close();
  // An HTTP/1.0 server closes after its answer unless it says otherwise: a
  // next request must not go out on that connection.
  const bool peerCloses = responseVersion_.Equals("HTTP/1.0") &&
                          CompareNoCase(responseHeaders_.Find("Connection"), "keep-alive") != 0;
  // An asynchronous request keeps its connection only for the retry that
  // answers a challenge: NTLM's handshake belongs to its connection.
  const bool keep = keepAliveRequests_ != 0 && (asyncOpen_ == 0 || callBlocking_ != 0 || IsChallengeToAnswer());
  if (!keep || peerCloses || closeAfterResponse_ != 0) Close();
  if (responseDone_ != 0) return 0;
  responseDone_ = 1;
  // Nothing of an answer came (a refused stream, a close before it), or it
  // was cut or broken: no transfer ended.
  const bool answered = (responseParseState_ != kExpectStatus || !statusLine_.IsEmpty()) && responseError_ == 0;
  answerEndDue_ = answered && IsAnswerForCaller() ? 1 : 0;
  if (asyncOpen_ != 0) {
    // An HTTP/2 stream's end settles with its state (a reset, a GOAWAY),
    // or with the close.
    if (!IsHttp2Active()) EndAsyncResponse();
    return 0;
  }
  if (answerEndDue_ != 0) static_cast<void>(FireEndTransfer(1));
  return 0;
}

// A 200 to a Range request is the whole entity: appended, it would follow
// the part already kept. Nothing is written, the file stays as it was.
int HttpProtocol::CheckResumedBody() {
  if (append_ == 0 || range_.IsEmpty() || statusCode_ == 206) return kStatusOk;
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
  pendingAuth_.Clear();
  if (code != authScheme_) {
    TORNELL_TRY(target_.SetUser(""));
    TORNELL_TRY(target_.SetPassword(""));
    authorization_.Clear();
  }
  if (code == kAuthNtlm || code == kAuthNegotiate) keepAliveRequests_ = 1;
  authScheme_ = static_cast<uint8_t>(code);
  return 0;
}

int HttpProtocol::SetProxyAuthScheme(int code) {
  pendingProxyAuth_.Clear();
  if (code != proxyAuthScheme_) {
    proxyAuthorization_.Clear();
    if (code == kAuthNone) {
      proxyUser_.Clear();
      proxyPassword_.Clear();
    }
  }
  if (code == kAuthNtlm) keepAliveRequests_ = 1;
  proxyAuthScheme_ = static_cast<uint8_t>(code);
  return 0;
}

}  // namespace tornell

// One machine runs every request, blocking or not. A call opens it, each
// leg (the request, a redirect's target, a login's retry, the second try of
// a request the server did not process) connects, sends its head and body as
// the socket takes them and parses the answer as it comes, and nothing waits
// inside a step. What ends a leg (a whole answer, a refused connect, a TLS
// refusal, a cut body, a time-out, an interrupt) is noted where it happens,
// the first end winning, and settled once no wait step runs: the follow-up
// leg starts, or the call ends with one code and text. A blocking call is the
// same machine run by the component's own wait step until that end; an
// asynchronous one runs in the host's loop and its end is raised as an event
// (EndTransfer(1) for a whole answer, else one Error), from where a handler
// may start the next request or destroy the component.
#include <cstring>

#include <tornell/core/base/Status.h>
#include <tornell/core/text/TextUtils.h>
#include <tornell/http/base/HttpStatus.h>
#include <tornell/http/protocol/HttpProtocol.h>

namespace tornell {

namespace {
constexpr char kQuietTooLongText[] = "Timeout.";
constexpr char kWindowWaitText[] = "Timeout or interrupt while waiting for the HTTP/2 send window.";
// A certificate the checks refused is reported before the handler decides:
// the report ends nothing, and a blocking call raises it as it comes.
constexpr char kCertificateReportPrefix[] = "Error verifying ";
constexpr int kStatusCertificateRefused = 280;
}  // namespace

bool HttpProtocol::IsRequestAction(int action) {
  return action == kHttpGet || action == kHttpHead || action == kHttpDelete || action == kHttpPost ||
         action == kHttpPut;
}

void HttpProtocol::OpenCall(bool blocking) {
  asyncOpen_ = 1;
  callBlocking_ = blocking ? 1 : 0;
  callResult_ = 0;
  redirectAsGet_ = 0;
  releaseBody_ = 0;
  asyncLegs_ = 0;
}

int HttpProtocol::StartLeg(int action, bool again) {
  if (asyncLegs_ != 0) {
    ByteString urlLine;
    if (log_.Level() >= 2 && urlLine.Set("URL: ") == kStatusOk && urlLine.Append(target_.Url().CStr()) == kStatusOk) {
      static_cast<void>(LogText(2, urlLine.CStr(), "Info"));
    }
    static_cast<void>(StartTimeout());
  }
  static_cast<void>(decoder_.Reset());
  ClearError();
  statusLine_.Clear();
  statusCode_ = 0;
  responseVersion_.Clear();
  reasonPhrase_.Clear();
  redirectLocation_.Clear();
  requestLength_ = 0;
  responseDone_ = 0;
  ++asyncLegs_;
  asyncAction_ = static_cast<uint8_t>(action);
  if (!again) asyncRetried_ = 0;
  legStarted_ = 0;
  legConnecting_ = 0;
  asyncEnding_ = 0;
  asyncEndCode_ = asyncCauseCode_ = 0;
  asyncEndText_.Clear();
  asyncCauseText_.Clear();
  const char* custom = httpMethod_.IsEmpty() || redirectAsGet_ != 0 ? nullptr : httpMethod_.CStr();
  switch (action) {
    case kHttpGet: return RunRequest(custom != nullptr ? custom : "GET", false);
    case kHttpHead: return RunRequest(custom != nullptr ? custom : "HEAD", false);
    case kHttpDelete: return RunRequest(custom != nullptr ? custom : "DELETE", false);
    case kHttpPost: return RunRequest(custom != nullptr ? custom : "POST", true);
    case kHttpPut: return RunRequest(custom != nullptr ? custom : "PUT", true);
    default: return 0;
  }
}

// The component's own wait step runs the machine until the call has ended.
int HttpProtocol::RunCallToEnd() {
  while (asyncOpen_ != 0) {
    // A read still pending (receiving was turned on while connected) may
    // bring the whole answer, mostly so on a kept connection: it is taken
    // in a step that does not sleep after it.
    const int wait = readPending_ != 0 ? 0 : selectWait_;
    if (DoEvents(wait) == kWaitStop && asyncOpen_ != 0) {
      ByteString text;
      static_cast<void>(text.Set(WaitStopText()));
      EndAsyncRequest(kStatusInterrupted, text.CStr());
      SettleRequest();
    }
    if (asyncOpen_ != 0 && UploadThrottled()) PumpAsyncUpload();
  }
  return callResult_;
}

// Why a wait stopped, as the wait step says ("Timeout.", "Interrupted."),
// unless an upload was waiting for the server's send window.
const char* HttpProtocol::WaitStopText() const {
  if (IsHttp2Active() && asyncUpload_ == kAsyncBody && const_cast<Http2Connection&>(http2_).Engine().StreamSendWindow() <= 0) {
    return kWindowWaitText;
  }
  return GetLastErrorText();
}

void HttpProtocol::NoteAsyncCause(int code, const char* text) {
  if (asyncCauseCode_ != 0 || code == 0) return;
  asyncCauseCode_ = code;
  static_cast<void>(asyncCauseText_.Set(text != nullptr ? text : ""));
}

bool HttpProtocol::IsCertificateReport(int code, const char* text) {
  return code == kStatusCertificateRefused && text != nullptr && std::strncmp(text, kCertificateReportPrefix, sizeof kCertificateReportPrefix - 1) == 0;
}

// The failures the Error event reports inside a blocking call too, which
// the call then returns as well: a LocalFile or TransferredData that cannot
// take the body. An asynchronous request keeps them for its end.
void HttpProtocol::ReportStorageError(int code, const char* text) {
  if (asyncOpen_ != 0 && callBlocking_ == 0) {
    NoteAsyncCause(code, text);
    return;
  }
  RaiseToHost(code, text);
}

void HttpProtocol::RaiseToHost(int code, const char* text) {
  HttpEventSink* sink = Sink();
  if (sink == nullptr) return;
  const char* description = text != nullptr ? text : "";
  sink->FireError(code, description);
}

// Only a leg under way can end: what a kept connection did while idle
// (a close, a GOAWAY) is no end of the leg that finds it.
void HttpProtocol::EndAsyncRequest(int code, const char* text) {
  if (asyncOpen_ == 0 || asyncEnding_ != 0 || legStarted_ == 0) return;
  asyncEnding_ = 1;
  asyncEndCode_ = code;
  static_cast<void>(asyncEndText_.Set(text != nullptr ? text : ""));
}

// The end of an answer: a whole one, or what failed on its way.
void HttpProtocol::EndAsyncResponse() {
  if (responseError_ != 0) {
    EndAsyncRequest(responseError_, GetLastErrorText());
  } else if (statusLine_.IsEmpty()) {
    // No answer at all: what failed on the way says why, if anything did.
    if (asyncCauseCode_ != 0) {
      EndAsyncRequest(asyncCauseCode_, asyncCauseText_.CStr());
    } else {
      EndAsyncRequest(kStatusNotConnected, kConnectionClosedText);
    }
  } else {
    EndAsyncRequest(0, nullptr);
  }
}

void HttpProtocol::InterruptAsyncRequest() {
  EndAsyncRequest(kStatusInterrupted, kHttpInterruptedText);
  // Nothing more is read for it; the close waits for the wait step's end.
  RequestInterrupt();
}

// What the server did not process, or a kept connection closed before any
// byte of the answer, goes once more on a new connection.
bool HttpProtocol::GoesOnceMore(int code) const {
  if (code == 0 || code == kStatusInterrupted || asyncRetried_ != 0 || !statusLine_.IsEmpty()) return false;
  if (WasInterrupted() != 0 || IsInterruptRequested() != 0) return false;
  if (UnprocessedMayGoAgain()) return true;
  return reusedConnection_ != 0 && closedBeforeResponse_ != 0 && IsIdempotentRequest();
}

void HttpProtocol::SettleRequest() {
  if (asyncOpen_ == 0 || waitDepth_ != 0 || settling_ != 0) return;
  const bool blocking = callBlocking_ != 0;
  if (!blocking && currentAction_ != 0) return;
  // A negative Timeout bounds the time without progress by its magnitude
  // (with AbsoluteTimeout, progress restarts nothing: the time since the
  // request went out).
  if (!blocking && asyncEnding_ == 0 && timeout_ < 0 &&
      MsSinceTimeoutStarted() > static_cast<uint32_t>(-static_cast<int64_t>(timeout_))) {
    EndAsyncRequest(kStatusInterrupted, asyncUpload_ == kAsyncBody && IsHttp2Active() ? WaitStopText()
                                                                                       : kQuietTooLongText);
  }
  settling_ = 1;
  int code = 0;
  ByteString text;
  bool answered = false;
  for (;;) {
    if (asyncEnding_ == 0) {
      settling_ = 0;
      return;
    }
    code = asyncEndCode_;
    static_cast<void>(text.Assign(asyncEndText_));
    const bool again = GoesOnceMore(code);
    if (again) {
      asyncRetried_ = 1;
      if (log_.Level() >= 2) {
        static_cast<void>(LogText(2, http2Unprocessed_ != Http2Connection::kProcessed ? kHttpUnprocessedText
                                                                                      : kHttpRetryText, "Info"));
      }
      Close();
      static_cast<void>(http2_.Reset());
      ClearError();
    }
    answered = false;
    if (again || code == 0) {
      nextLegAction_ = asyncAction_;
      code = again ? kStatusNextLeg : FinishBodyRequest(0);
      if (code == kStatusNextLeg) {
        code = StartLeg(nextLegAction_, again);
        // The next leg runs on, and ends the call as the first would have.
        if (code == 0 && legStarted_ != 0) continue;
      }
      static_cast<void>(text.Set(code != 0 ? GetLastErrorText() : ""));
      // A whole answer is the result, whatever its status, as the blocking
      // call's EndTransfer(1) and its error for that status.
      answered = answerEndDue_ != 0 && (code == 0 || IsStatusRefusal(code, text.CStr()));
    }
    break;
  }
  settling_ = 0;
  if (!answered) {
    if (code != 0) GiveBackKeptBodyRoom();
    if (descriptor_ != -1) Close();
    http2Async_ = 0;
    static_cast<void>(http2_.Reset());
  }
  // What stopped this request does not stop the next.
  interruptRequest_ = 0;
  ClearInterrupted();
  asyncOpen_ = asyncEnding_ = 0;
  callResult_ = code;
  if (code != 0 && text.IsEmpty()) {
    SetSystemErrorText(code);
    static_cast<void>(text.Set(GetLastErrorText()));
  }
  if (code != 0 && (blocking || !answered)) {
    static_cast<void>(ReturnError(code, text.CStr()));
    SetLastErrorCode(code);
  }
  if (answered) {
    static_cast<void>(FireEndTransfer(1));
    return;
  }
  // A blocking call returns its failure; an asynchronous one raises it.
  if (!blocking) static_cast<void>(FireError(code, text.Data()));
}

bool HttpProtocol::IsStatusRefusal(int code, const char* text) const {
  if (code != kHttpStatusProtocolError && code != kHttpStatusProxyAuthFailed) return false;
  ByteString expected;
  if (statusCode_ == 407 && expected.Set("Proxy error: ") != kStatusOk) return false;
  if (AppendStatusErrorText(expected) != kStatusOk) return false;
  return expected.Equals(text);
}

// The leg's request on its connection, once that is up: the head and body
// go out as the socket takes them.
int HttpProtocol::SendLegNow() {
  legConnecting_ = 0;
  const bool withBody = asyncAction_ == kHttpPost || asyncAction_ == kHttpPut;
  ByteString method;
  int status = method.Assign(requestMethod_);
  if (status == 0) status = SendLeg(method.CStr(), withBody);
  if (status == 0) PumpAsyncUpload();
  // The request's own Timeout counts from here.
  static_cast<void>(StartTimeout());
  if (status != 0) EndAsyncRequest(status, GetLastErrorText());
  return status;
}

int HttpProtocol::OnConnected(int code) {
  if (code != 0) {
    // The text as the Connected event has it: its handler may set others.
    ByteString text;
    static_cast<void>(text.Set(Description(code, code != kStatusProxyFailed)));
    const int status = TransferConnection::OnConnected(code);
    EndAsyncRequest(code, text.CStr());
    return status;
  }
  if (asyncOpen_ == 0 || legConnecting_ == 0) return TransferConnection::OnConnected(code);
  // A certificate a handler accepted has failed nothing.
  asyncCauseCode_ = 0;
  const int status = TransferConnection::OnConnected(code);
  static_cast<void>(SendLegNow());
  return status;
}

int HttpProtocol::DoEvents(int milliseconds, void* context) {
  ++waitDepth_;
  // A failing write shows in the wait's own read.
  if (IsHttp2Active()) static_cast<void>(http2_.SendHeldAnswers());
  const int result = TransferConnection::DoEvents(milliseconds, context);
  --waitDepth_;
  SettleRequest();
  return result;
}

int HttpProtocol::PollEvents(long timeout) {
  ++waitDepth_;
  // The host waits after its poll.
  if (IsHttp2Active()) static_cast<void>(http2_.SendHeldAnswers());
  const int result = TransferConnection::PollEvents(timeout);
  if (UploadThrottled()) PumpAsyncUpload();
  // What a write kept for the next one goes now: the host waits after this.
  static_cast<void>(PushHeldBytes());
  --waitDepth_;
  SettleRequest();
  return result;
}

}  // namespace tornell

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
// may destroy the component (a request it starts there is refused).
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
}  // namespace

bool HttpProtocol::IsRequestAction(int action) {
  return action == kHttpGet || action == kHttpHead || action == kHttpDelete || action == kHttpPost ||
         action == kHttpPut;
}

void HttpProtocol::OpenCall(int action, bool blocking) {
  call_ = HttpCall{};
  call_.action = static_cast<uint8_t>(action);
  call_.blocking = blocking ? 1 : 0;
  end_.open = 1;
  // Only an interrupt from its own events stops the call.
  ForgetInterrupt();
}

void HttpProtocol::LogUrl() {
  ByteString urlLine;
  if (log_.Level() >= 2 && urlLine.Set("URL: ") == kStatusOk && urlLine.Append(target_.Url().CStr()) == kStatusOk) {
    static_cast<void>(LogText(2, urlLine.CStr(), "Info"));
  }
}

int HttpProtocol::StartLeg(int action, bool again) {
  // The first leg's URL and deadline are the action's own.
  if (call_.legs != 0) {
    LogUrl();
    static_cast<void>(StartTimeout());
  }
  // An interrupt taken while the last leg ended (in its Redirect event, say),
  // or in this one's URL line, starts nothing more.
  if (call_.interrupted != 0) return ReturnError(kStatusInterrupted, kHttpInterruptedText);
  // A file that cannot be the body refuses the call before anything goes.
  if (action == kHttpPost || action == kHttpPut) TORNELL_TRY(OpenAttachedFile());
  static_cast<void>(ResetDecoder());
  ClearError();
  answer_ = HttpAnswer{};
  call_.requestLength = 0;
  call_.attachedLength = -1;
  ++call_.legs;
  call_.legAction = static_cast<uint8_t>(action);
  if (!again) call_.retried = 0;
  call_.legStarted = 0;
  call_.legConnecting = 0;
  // Each leg ends afresh; the call stays open.
  end_ = HttpRequestEnd{};
  end_.open = 1;
  const char* custom = headers_.httpMethod.IsEmpty() || call_.redirectAsGet != 0 ? nullptr : headers_.httpMethod.CStr();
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
  while (end_.open != 0) {
    // A read still pending (receiving was turned on while connected) may
    // bring the whole answer, mostly so on a kept connection: it is taken
    // in a step that does not sleep after it.
    const int wait = readPending_ != 0 ? 0 : selectWait_;
    if (DoEvents(wait) == kWaitStop && end_.open != 0) {
      ByteString text;
      static_cast<void>(text.Set(WaitStopText(GetLastErrorText())));
      NoteEnd(kStatusInterrupted, text.CStr());
      SettleRequest();
    }
  }
  return call_.result;
}

// Why a wait stopped (`text`: "Timeout.", "Interrupted."), unless an
// upload was waiting for the server's send window.
const char* HttpProtocol::WaitStopText(const char* text) {
  if (IsHttp2Active() && upload_.phase == kUploadBody && http2_->Engine().StreamSendWindow() <= 0) {
    return kWindowWaitText;
  }
  return text;
}

void HttpProtocol::NoteCause(int code, const char* text) {
  if (end_.causeCode != 0 || code == 0) return;
  end_.causeCode = code;
  static_cast<void>(end_.causeText.Set(text != nullptr ? text : ""));
}

bool HttpProtocol::IsCertificateReport(int code, const char* text) {
  return code == TlsEngine::kStatusCertificateRefused && text != nullptr &&
         std::strncmp(text, kCertificateReportPrefix, sizeof kCertificateReportPrefix - 1) == 0;
}

// The failures the Error event reports inside a blocking call too, which
// the call then returns as well: a LocalFile or TransferredData that cannot
// take the body. An asynchronous request keeps them for its end.
void HttpProtocol::ReportStorageError(int code, const char* text) {
  if (end_.open != 0 && call_.blocking == 0) {
    NoteCause(code, text);
    return;
  }
  RaiseToHost(code, text);
}

// What the host set while the call ran applies once it has ended; the
// call's own error stays what it was.
void HttpProtocol::ApplyHeldSettings() {
  HttpEventSink* sink = RegisteredSink();
  if (sink == nullptr || end_.open != 0 || call_.action != 0) return;
  const int code = GetLastErrorCode();
  ByteString text;
  static_cast<void>(text.Set(GetLastErrorText()));
  sink->ApplyHeldSettings();
  SetLastErrorCode(code);
  SetErrorText(text.CStr());
}

void HttpProtocol::RaiseToHost(int code, const char* text) {
  HttpEventSink* sink = Sink();
  if (sink == nullptr) return;
  const char* description = text != nullptr ? text : "";
  sink->FireError(code, description);
}

// Only a leg under way can end: what a kept connection did while idle
// (a close, a GOAWAY) is no end of the leg that finds it.
void HttpProtocol::NoteEnd(int code, const char* text) {
  if (end_.open == 0 || end_.ending != 0 || call_.legStarted == 0) return;
  end_.ending = 1;
  end_.code = code;
  static_cast<void>(end_.text.Set(text != nullptr ? text : ""));
}

// The end of an answer: a whole one, or what failed on its way.
void HttpProtocol::NoteAnswerEnd() {
  if (answer_.error != 0) {
    NoteEnd(answer_.error, GetLastErrorText());
  } else if (answer_.statusLine.IsEmpty()) {
    // No answer at all: what failed on the way says why, if anything did.
    if (end_.causeCode != 0) {
      NoteEnd(end_.causeCode, end_.causeText.CStr());
    } else {
      NoteEnd(kStatusNotConnected, kConnectionClosedText);
    }
  } else {
    NoteEnd(0, nullptr);
  }
}

// The host's interrupt, from any of the call's events or (asynchronous)
// between them: the leg under way ends with it, before whatever the interrupt
// then makes fail on the way (a cut upload, a window wait) can note its own
// end; a leg not yet started never starts.
void HttpProtocol::InterruptCall() {
  call_.interrupted = 1;
  NoteEnd(kStatusInterrupted, kHttpInterruptedText);
  // Nothing more is read for it; the close waits for the wait step's end.
  RequestInterrupt();
}

// What the server did not process, or a kept connection closed before any
// byte of the answer, goes once more on a new connection.
bool HttpProtocol::GoesOnceMore(int code) const {
  if (code == 0 || code == kStatusInterrupted || call_.retried != 0 || !answer_.statusLine.IsEmpty()) return false;
  if (call_.interrupted != 0 || WasInterrupted() != 0 || IsInterruptRequested() != 0) return false;
  if (UnprocessedMayGoAgain()) return true;
  return call_.reusedConnection != 0 && call_.closedBeforeResponse != 0 && IsIdempotentRequest();
}

void HttpProtocol::SettleRequest() {
  if (end_.open == 0 || waitDepth_ != 0 || call_.settling != 0) return;
  const bool blocking = call_.blocking != 0;
  if (!blocking && call_.action != 0) return;
  // A negative Timeout bounds the time without progress by its magnitude
  // (with AbsoluteTimeout, progress restarts nothing: the time since the
  // request went out).
  if (!blocking && end_.ending == 0) {
    const int64_t quiet = QuietBoundMs();
    if (quiet >= 0 && MsSinceTimeoutStarted() > quiet) NoteEnd(kStatusInterrupted, WaitStopText(kQuietTooLongText));
  }
  call_.settling = 1;
  int code = 0;
  ByteString text;
  bool answered = false;
  for (;;) {
    if (end_.ending == 0) {
      call_.settling = 0;
      return;
    }
    code = end_.code;
    static_cast<void>(text.Assign(end_.text));
    const bool again = GoesOnceMore(code);
    if (again) {
      call_.retried = 1;
      if (log_.Level() >= 2) {
        static_cast<void>(LogText(2, call_.http2Unprocessed != Http2Connection::kProcessed ? kHttpUnprocessedText
                                                                                      : kHttpRetryText, "Info"));
      }
      Close();
      ResetHttp2();
      ClearError();
    }
    answered = false;
    if (again || code == 0) {
      call_.nextLegAction = call_.legAction;
      code = again ? kStatusNextLeg : FinishBodyRequest(0);
      if (code == kStatusNextLeg) {
        code = StartLeg(call_.nextLegAction, again);
        // The next leg runs on, and ends the call as the first would have.
        if (code == 0 && call_.legStarted != 0) continue;
      }
      static_cast<void>(text.Set(code != 0 ? GetLastErrorText() : ""));
      // A whole answer is the result, whatever its status, as the blocking
      // call's EndTransfer(1) and its error for that status.
      answered = answer_.endDue != 0 && (code == 0 || IsStatusRefusal(code, text.CStr()));
    }
    break;
  }
  call_.settling = 0;
  // An interrupt taken while this end was settled (in the Redirect event, a
  // Log line of the answer) ends the call all the same.
  if (call_.interrupted != 0 && code != kStatusInterrupted) {
    code = ReturnError(kStatusInterrupted, kHttpInterruptedText);
    static_cast<void>(text.Set(kHttpInterruptedText));
    answered = false;
  }
  if (!answered) {
    if (code != 0) GiveBackKeptBodyRoom();
    ResetOpenStream();
    if (descriptor_ != -1) Close();
    call_.http2Stream = 0;
    ResetHttp2();
  }
  // The call's LocalFile goes with it, however it ended: the next call
  // writes only where its own settings say.
  localStream_.Close();
  attachedStream_.Close();
  RestoreTimeout();
  ReleaseReadBlocks();
  // What stopped this request does not stop the next.
  ForgetInterrupt();
  end_.open = end_.ending = 0;
  call_.result = code;
  // Before the end is raised: its handler sets the next call's on top.
  if (call_.action == 0) ApplyHeldSettings();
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

// An HTTP/2 stream that ends without its answer is reset, never left to
// look ended: a body cut short must not pass for a whole one. Not inside a
// frame that went in part: nothing can follow that but the close.
void HttpProtocol::ResetOpenStream() {
  if (call_.http2Stream == 0 || descriptor_ == -1 || upload_.cutFrame != 0) return;
  // The reset goes before the close, which would drop it if held back.
  if (http2_->CloseStream() == 0) static_cast<void>(PushHeldBytes());
}

bool HttpProtocol::IsStatusRefusal(int code, const char* text) const {
  if (code != kHttpStatusProtocolError && code != kHttpStatusProxyAuthFailed) return false;
  ByteString expected;
  if (answer_.statusCode == 407 && expected.Set("Proxy error: ") != kStatusOk) return false;
  if (AppendStatusErrorText(expected) != kStatusOk) return false;
  return expected.Equals(text);
}

// The leg's request on its connection, once that is up: the head and body
// go out as the socket takes them.
int HttpProtocol::SendLegNow() {
  // Interrupted while it connected: nothing of it goes out.
  if (call_.interrupted != 0) {
    NoteEnd(kStatusInterrupted, kHttpInterruptedText);
    return ReturnError(kStatusInterrupted, kHttpInterruptedText);
  }
  call_.legConnecting = 0;
  const bool withBody = call_.legAction == kHttpPost || call_.legAction == kHttpPut;
  ByteString method;
  int status = method.Assign(call_.requestMethod);
  // The request is written as the running send: a wait pass the host runs
  // inside an event raised meanwhile (the Log line of the head, before the
  // body's place in the upload is set) only notes the socket's readiness,
  // and the pump below sends it all.
  const uint8_t outerPump = upload_.pumping;
  upload_.pumping = 1;
  if (status == 0) status = SendLeg(method.CStr(), withBody);
  upload_.pumping = outerPump;
  if (status == 0) PumpUpload();
  // The request's own Timeout counts from here.
  static_cast<void>(StartTimeout());
  if (status != 0) NoteEnd(status, GetLastErrorText());
  return status;
}

// ConnectionTimeout bounds the connect of each leg alone, as the Timeout
// bounds the rest (what the connect's handshakes move restarts it); the
// call's own Timeout (and its deadline under AbsoluteTimeout) holds again
// once the connect has ended, however it ended. A blocking call's wait step
// ends at the connect's deadline; an asynchronous leg's connect is timed
// where its quiet time is.
void HttpProtocol::ArmConnectionTimeout() {
  if (connectionTimeout_ <= 0) return;
  if (call_.blocking == 0) {
    call_.connectBounded = 1;
    static_cast<void>(StartTimeout());
    return;
  }
  if (call_.savedTimeoutArmed != 0) return;
  call_.savedTimeoutArmed = 1;
  call_.savedTimeout = timeout_;
  call_.savedDeadline = GetDeadline();
  static_cast<void>(SetTimeout(static_cast<unsigned>(connectionTimeout_), 1));
  static_cast<void>(StartTimeout());
}

// How long an asynchronous leg may go without progress: while it connects
// under ConnectionTimeout that alone, as it is a blocking call's; -1: no bound.
int64_t HttpProtocol::QuietBoundMs() const {
  if (call_.connectBounded != 0) {
    return millisecondsFlag_ != 0 ? connectionTimeout_ : int64_t{connectionTimeout_} * 1000;
  }
  return timeout_ < 0 ? -int64_t{timeout_} : -1;
}

int HttpProtocol::GetHostTimeout() const {
  if (call_.savedTimeoutArmed == 0) return GetTimeout();
  return millisecondsFlag_ != 0 ? call_.savedTimeout : call_.savedTimeout / 1000;
}

void HttpProtocol::RestoreTimeout() {
  call_.connectBounded = 0;
  if (call_.savedTimeoutArmed == 0) return;
  call_.savedTimeoutArmed = 0;
  timeout_ = call_.savedTimeout;
  if (absoluteTimeout_ != 0) {
    static_cast<void>(SetDeadline(call_.savedDeadline));
  } else {
    static_cast<void>(StartTimeout());
  }
}

int HttpProtocol::OnConnected(int code) {
  RestoreTimeout();
  if (code != 0) {
    // The text as the Connected event has it: its handler may set others.
    ByteString text;
    static_cast<void>(text.Set(Description(code, code != kStatusProxyFailed)));
    const int status = TransferConnection::OnConnected(code);
    NoteEnd(code, text.CStr());
    return status;
  }
  if (end_.open == 0 || call_.legConnecting == 0) return TransferConnection::OnConnected(code);
  // A certificate a handler accepted has failed nothing.
  end_.causeCode = 0;
  const int status = TransferConnection::OnConnected(code);
  static_cast<void>(SendLegNow());
  return status;
}

int HttpProtocol::DoEvents(int milliseconds, void* context) {
  ++waitDepth_;
  // A failing write shows in the wait's own read.
  if (IsHttp2Active()) static_cast<void>(http2_->SendHeldAnswers());
  const int result = TransferConnection::DoEvents(milliseconds, context);
  ResumeThrottledUpload();
  --waitDepth_;
  SettleRequest();
  return result;
}

int HttpProtocol::PollEvents(long timeout) {
  ++waitDepth_;
  // The host waits after its poll.
  if (IsHttp2Active()) static_cast<void>(http2_->SendHeldAnswers());
  const int result = TransferConnection::PollEvents(timeout);
  ResumeThrottledUpload();
  // What a write kept for the next one goes now: the host waits after this.
  static_cast<void>(PushHeldBytes());
  --waitDepth_;
  SettleRequest();
  return result;
}

}  // namespace tornell

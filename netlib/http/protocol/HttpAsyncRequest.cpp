// A request with a negative Timeout runs on in the host's own loop after
// its method has returned. Whatever ends it (the answer received whole, a
// refused connect, a TLS refusal, a cut body, a time-out, an interrupt) is
// noted where it happens, the first end winning, and raised once the wait
// step that saw it returns: EndTransfer(1) for a whole answer, else one Error
// event. Raised there, a handler may start the next request or destroy the
// component with nothing of the old one left on the stack.
#include <tornell/core/base/Status.h>
#include <tornell/http/base/HttpStatus.h>
#include <tornell/http/protocol/HttpProtocol.h>

namespace tornell {

namespace {
constexpr char kQuietTooLongText[] = "Timeout.";
}  // namespace

void HttpProtocol::OpenAsyncRequest(int action) {
  asyncOpen_ = 1;
  ++asyncLegs_;
  asyncAction_ = static_cast<uint8_t>(action);
  asyncAsGet_ = redirectAsGet_;
  asyncReleaseBody_ = releaseBody_;
  asyncEnding_ = 0;
  asyncEndCode_ = asyncCauseCode_ = 0;
  asyncEndText_.Clear();
  asyncCauseText_.Clear();
}

void HttpProtocol::NoteAsyncCause(int code, const char* text) {
  if (asyncCauseCode_ != 0 || code == 0) return;
  asyncCauseCode_ = code;
  static_cast<void>(asyncCauseText_.Set(text != nullptr ? text : ""));
}

void HttpProtocol::EndAsyncRequest(int code, const char* text) {
  if (asyncOpen_ == 0 || asyncEnding_ != 0) return;
  asyncEnding_ = 1;
  asyncEndCode_ = code;
  static_cast<void>(asyncEndText_.Set(text != nullptr ? text : ""));
}

// The end of an answer, as the blocking call would have returned it.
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

void HttpProtocol::SettleAsyncRequest() {
  if (asyncOpen_ == 0 || waitDepth_ != 0 || currentAction_ != 0) return;
  // A negative Timeout bounds the time without progress by its magnitude
  // (with AbsoluteTimeout, progress restarts nothing: the time since the
  // request went out).
  if (asyncEnding_ == 0 && timeout_ < 0 &&
      MsSinceTimeoutStarted() > static_cast<uint32_t>(-static_cast<int64_t>(timeout_))) {
    EndAsyncRequest(kStatusInterrupted, kQuietTooLongText);
  }
  if (asyncEnding_ == 0) return;
  asyncOpen_ = asyncEnding_ = 0;
  int code = asyncEndCode_;
  ByteString text;
  static_cast<void>(text.Assign(asyncEndText_));
  // A request the HTTP/2 server did not process goes once more on a new
  // connection, and a whole answer on as the blocking call would take it (a
  // login's retry, a redirect): as the blocking call's does.
  const bool again = code != 0 && asyncRetried_ == 0 && statusLine_.IsEmpty() && UnprocessedMayGoAgain();
  if (again) {
    asyncRetried_ = 1;
    if (log_.Level() >= 2) static_cast<void>(LogText(2, kHttpUnprocessedText, "Info"));
    Close();
    static_cast<void>(http2_.Reset());
  }
  bool answered = false;
  if (again || code == 0) {
    const unsigned legs = asyncLegs_;
    code = ContinueAsyncRequest(again);
    // The next leg runs on, and ends the request as the first would have.
    if (asyncLegs_ != legs) return;
    static_cast<void>(text.Set(code != 0 ? GetLastErrorText() : ""));
    // A whole answer is the result, whatever its status, as the blocking
    // call's EndTransfer(1) and its error for that status.
    answered = !again && answerEndDue_ != 0 && (code == 0 || IsStatusRefusal(code, text.CStr()));
  }
  if (!answered) {
    if (code != 0) GiveBackKeptBodyRoom();
    if (descriptor_ != -1) Close();
    http2Async_ = 0;
    static_cast<void>(http2_.Reset());
  }
  // What stopped this request does not stop the next.
  interruptRequest_ = 0;
  ClearInterrupted();
  if (answered) {
    static_cast<void>(FireEndTransfer(1));
    return;
  }
  static_cast<void>(ReturnError(code, text.CStr()));
  SetLastErrorCode(code);
  // The request is closed: the Error event goes to the host as it is.
  static_cast<void>(FireError(code, text.Data()));
}

int HttpProtocol::ContinueAsyncRequest(bool again) {
  const AsyncLegSwitches switches(*this);
  currentAction_ = asyncAction_;
  asyncContinuing_ = 1;
  const int code = again ? RepeatAction(asyncAction_) : FinishBodyRequest(0);
  asyncContinuing_ = 0;
  currentAction_ = 0;
  return code;
}

bool HttpProtocol::IsStatusRefusal(int code, const char* text) const {
  if (code != kHttpStatusProtocolError && code != kHttpStatusProxyAuthFailed) return false;
  ByteString expected;
  if (statusCode_ == 407 && expected.Set("Proxy error: ") != kStatusOk) return false;
  if (AppendStatusErrorText(expected) != kStatusOk) return false;
  return expected.Equals(text);
}

}  // namespace tornell

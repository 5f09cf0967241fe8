// A request's head and body go out as the socket takes them, in either mode:
// each call sends what it can without waiting, and the socket's next
// writable event goes on. The host's loop is never held for the peer.
#include <tornell/core/base/Status.h>
#include <tornell/http/headers/HeaderText.h>
#include <tornell/http/protocol/HttpProtocol.h>

namespace tornell {

namespace {
// At most this much of PostData goes to one send: the kernel takes what its
// buffer has room for, and the rest waits for the next writable event.
constexpr int kPostDataSend = 256 * 1024;
}  // namespace

// One readiness event sends about a socket buffer of body, or this many
// pieces of it: a body of tiny chunks, or a socket that never fills, must
// not hold the call (and the host's loop) for the whole upload.
void HttpProtocol::UploadBudget::Spend(int bytes) {
  ++pieces;
  sent += bytes;
}

bool HttpProtocol::UploadBudget::Spent() const { return pieces >= kPieces || sent >= kBytes; }

int HttpProtocol::BeginOutput(const ByteString& head, bool inlineBody) {
  ClearOutput();
  TORNELL_TRY(upload_.out.Assign(head));
  upload_.phase = kUploadHead;
  upload_.nextPhase = kUploadIdle;
  upload_.inlineBody = inlineBody ? 1 : 0;
  upload_.throttled = 0;
  return 0;
}

void HttpProtocol::StopUpload() {
  if (upload_.phase == kUploadIdle && upload_.out.IsEmpty() && upload_.fromFile == 0 && upload_.piece.IsEmpty()) return;
  upload_.phase = kUploadIdle;
  upload_.throttled = 0;
  ClearOutput();
  upload_.fromFile = 0;
  upload_.piece.Clear();
  upload_.pieceAt = 0;
  uploading_ = 0;
}

void HttpProtocol::ClearOutput() {
  upload_.cutFrame = upload_.outAt > 0 && upload_.outAt < upload_.out.Length() ? 1 : 0;
  upload_.out.Clear();
  upload_.outAt = 0;
  upload_.outProgress = -1;
}

int HttpProtocol::QueueOutput(const char* data, int length) {
  if (length <= 0) return 0;
  if (upload_.outAt < upload_.out.Length()) return upload_.out.Append(data, length);
  ClearOutput();
  int taken = 0;
  TORNELL_TRY(SendWithoutWaiting(data, length, taken));
  return taken < length ? upload_.out.Set(data + taken, length - taken) : 0;
}

// Sends from `data` what the socket takes now: 0 with `taken` set (all or
// part of it), or the send's error.
int HttpProtocol::SendWithoutWaiting(const char* data, int length, int& taken) {
  taken = 0;
  const long allowance = RateAllowance();
  if (allowance >= 0 && allowance < length) {
    upload_.throttled = 1;
    length = static_cast<int>(allowance);
  }
  if (length <= 0) return 0;
  const int status = Send(data, length, 0);
  if (status != 0 && status != kStatusWouldBlock) return status;
  taken = status == 0 ? length : GetBytesSent();
  if (maxTransferRate_ > 0) NoteTransferred(taken, MonotonicTickMs());
  return 0;
}

// What is framed already: `drained` once it has all gone (a file piece's
// progress then raised); 0 or the send's error.
int HttpProtocol::FlushOutput(bool& drained) {
  drained = true;
  const int left = upload_.out.Length() - upload_.outAt;
  if (left <= 0) return 0;
  int taken = 0;
  TORNELL_TRY(SendWithoutWaiting(upload_.out.Data() + upload_.outAt, left, taken));
  upload_.outAt += taken;
  // Framed body on its way (over HTTP/2, the DATA of the stream mostly).
  if (taken > 0 && upload_.phase == kUploadBody) NoteProgress();
  if (upload_.outAt < upload_.out.Length()) {
    drained = false;
    return 0;
  }
  const long progress = upload_.outProgress;
  ClearOutput();
  if (progress >= 0) {
    // The piece is gone: its progress, and whether the upload goes on.
    return OnFileProgress(progress, 0);
  }
  return 0;
}

// The next piece of the body into the output, framed as a chunk when the
// body is chunked; `framed` false once the body has all been framed.
int HttpProtocol::FrameNextBodyPiece(bool& framed) {
  framed = true;
  const int chunkSize = UploadChunkSize();
  const int postLength = headers_.postData.Length();
  if (upload_.postAt < postLength) {
    const int piece = postLength - upload_.postAt < chunkSize ? postLength - upload_.postAt : chunkSize;
    TORNELL_TRY(http::AppendChunk(upload_.out, headers_.postData.CStr() + upload_.postAt, piece));
    upload_.postAt += piece;
    upload_.outProgress = upload_.postAt;
    return 0;
  }
  if (upload_.fromFile != 0 && upload_.fileAt < upload_.fileSize) {
    const long left = upload_.fileSize - upload_.fileAt;
    const int piece = static_cast<int>(left < chunkSize ? left : chunkSize);
    TORNELL_TRY(AppendFilePiece(piece, settings_.useChunkedEncoding != 0, upload_.out));
    upload_.fileAt += piece;
    upload_.outProgress = upload_.fileAt;
    return 0;
  }
  if (settings_.useChunkedEncoding != 0 && upload_.lastChunkDue != 0) {
    upload_.lastChunkDue = 0;
    return upload_.out.Set(http::kLastChunk);
  }
  framed = false;
  return 0;
}

// The upload's start: StartTransfer(0), over HTTP/1 with its log lines.
int HttpProtocol::StartBody(bool http1) {
  if (http1 && log_.Level() >= 2) TORNELL_TRY(LogText(2, "Preparing PostData", "Info"));
  static_cast<void>(FireStartTransfer(0));
  if (call_.interrupted != 0) return kStatusInterrupted;
  if (http1 && log_.Level() >= 2) TORNELL_TRY(LogText(2, "Sending Body", "Info"));
  uploading_ = 1;
  if (settings_.keepTransferredRequest != 0) transferredRequest_.Clear();
  upload_.postAt = 0;
  upload_.fileAt = 0;
  upload_.lastChunkDue = 1;
  if (settings_.attachedFile.Length() != 0) TORNELL_TRY(StartAttachedFile());
  // MaxTransferRate holds the body to its average from here.
  if (maxTransferRate_ > 0) RestartTransferWindow(MonotonicTickMs());
  if (!headers_.postData.IsEmpty() && settings_.debugTrace != 0) {
    static_cast<void>(FireTransfer(0, headers_.postData.Length(), -1, headers_.postData.Data(), headers_.postData.Length()));
  }
  return 0;
}

int HttpProtocol::EndBody(bool http1) {
  upload_.fromFile = 0;
  if (!headers_.postData.IsEmpty()) TORNELL_TRY(RecordPostData(http1));
  if (settings_.attachedFile.Length() != 0) TORNELL_TRY(RecordAttachedFile(http1));
  uploading_ = 0;
  static_cast<void>(FireEndTransfer(0));
  return LogRequestSent();
}

int HttpProtocol::LogRequestSent() { return log_.Level() >= 2 ? LogText(2, "Request Sent", "Info") : 0; }

// PostData without chunk framing leaves straight from its own bytes, in
// sends as large as the socket takes; its progress is reported as a framed
// body's is, once for each piece of the chunk size.
int HttpProtocol::SendPostDataDirect(bool& blocked, UploadBudget& budget) {
  blocked = false;
  while (upload_.postAt < headers_.postData.Length()) {
    if (budget.Spent()) {
      blocked = true;
      return 0;
    }
    const int left = headers_.postData.Length() - upload_.postAt;
    const int length = left < kPostDataSend ? left : kPostDataSend;
    int taken = 0;
    TORNELL_TRY(SendWithoutWaiting(headers_.postData.CStr() + upload_.postAt, length, taken));
    const int before = upload_.postAt;
    upload_.postAt += taken;
    budget.Spend(taken);
    TORNELL_TRY(ReportPostDataProgress(before, upload_.postAt));
    if (taken < length) {
      blocked = true;
      return 0;
    }
  }
  return 0;
}

int HttpProtocol::ReportPostDataProgress(int before, int after) {
  const int64_t length = headers_.postData.Length();
  for (int64_t mark = (before / kDefaultChunkSize + 1) * static_cast<int64_t>(kDefaultChunkSize);;
       mark += kDefaultChunkSize) {
    const int64_t at = mark < length ? mark : length;
    if (at > after) return 0;
    TORNELL_TRY(OnFileProgress(static_cast<long>(at), 0));
    if (at == length) return 0;
  }
}

int HttpProtocol::RunHttp1Upload() {
  UploadBudget budget;
  for (;;) {
    bool drained = true;
    TORNELL_TRY(FlushOutput(drained));
    if (!drained) return 0;
    if (budget.Spent()) return AskToGoOn();
    switch (upload_.phase) {
      case kUploadHead:
        // The head is gone (with a small body in the same write).
        if (upload_.inlineBody != 0) {
          upload_.inlineBody = 0;
          TORNELL_TRY(EndBody(true));
        } else if (upload_.nextPhase == kUploadIdle) {
          TORNELL_TRY(LogRequestSent());
        }
        upload_.phase = upload_.nextPhase;
        continue;
      case kUploadBodyStart:
        TORNELL_TRY(StartBody(true));
        upload_.phase = kUploadBody;
        continue;
      case kUploadBody: {
        if (UploadThrottled()) return 0;
        if (settings_.useChunkedEncoding == 0 && upload_.postAt < headers_.postData.Length()) {
          bool blocked = false;
          TORNELL_TRY(SendPostDataDirect(blocked, budget));
          if (blocked) return budget.Spent() ? AskToGoOn() : 0;
        }
        bool framed = false;
        TORNELL_TRY(FrameNextBodyPiece(framed));
        if (framed) {
          budget.Spend(upload_.out.Length());
          continue;
        }
        upload_.phase = kUploadIdle;
        return EndBody(true);
      }
      default:
        upload_.phase = kUploadIdle;
        return 0;
    }
  }
}

// Called when the request has gone out in part and whenever the socket can
// take more. A failure ends the request, unless its answer has come whole
// already (a server refusing the body answers and closes).
void HttpProtocol::PumpUpload() {
  if (!UploadPending()) return;
  if (upload_.pumping != 0) {
    // A host pumping inside an event of this upload took the writable event
    // (or the window) the running send waits for: the send goes on from where
    // it is once it returns, and only it writes.
    upload_.missedReady = 1;
    return;
  }
  if (descriptor_ == -1 || (answer_.done != 0 && upload_.phase != kUploadIdle)) {
    StopUpload();
    return;
  }
  upload_.pumping = 1;
  upload_.missedReady = 0;
  const int status = IsHttp2Active() ? RunHttp2Upload() : RunHttp1Upload();
  upload_.pumping = 0;
  if (status == 0) {
    if (upload_.missedReady != 0 && descriptor_ != -1 && UploadPending()) static_cast<void>(AskToGoOn());
    upload_.missedReady = 0;
    return;
  }
  const bool answered = answer_.done != 0 && !answer_.statusLine.IsEmpty();
  StopUpload();
  if (!answered) NoteEnd(status, GetLastErrorText());
}

// The budget is spent while the socket still takes more: the next writable
// event, which comes at once, goes on.
int HttpProtocol::AskToGoOn() {
  static_cast<void>(AddEventMask(kEventWrite));
  return 0;
}

// What of the body may go now under MaxTransferRate; -1 without a limit.
long HttpProtocol::RateAllowance() const {
  if (maxTransferRate_ <= 0 || upload_.phase != kUploadBody) return -1;
  return TransferAllowanceAt(MonotonicTickMs());
}

// The body has gone as fast as MaxTransferRate lets it: the upload waits
// for time to pass, not for the socket. It asks for no writable event, so
// the wait steps sleep (the component's own for at most its select wait,
// the host's until its next tick) and then look again.
bool HttpProtocol::UploadThrottled() {
  if (RateAllowance() != 0) return false;
  upload_.throttled = 1;
  return true;
}

void HttpProtocol::ResumeThrottledUpload() {
  if (upload_.throttled == 0 || upload_.pumping != 0 || end_.open == 0 || RateAllowance() == 0) return;
  upload_.throttled = 0;
  PumpUpload();
}

int HttpProtocol::NotifyReadyToSend() {
  PumpUpload();
  return TransferConnection::NotifyReadyToSend();
}

}  // namespace tornell

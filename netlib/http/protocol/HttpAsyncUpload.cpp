// An asynchronous request's head and body go out as the socket takes them:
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

int HttpProtocol::BeginAsyncOutput(const ByteString& head, bool inlineBody) {
  ClearAsyncOutput();
  TORNELL_TRY(asyncOut_.Assign(head));
  asyncUpload_ = kAsyncHead;
  asyncNextPhase_ = kAsyncIdle;
  asyncInlineBody_ = inlineBody ? 1 : 0;
  return 0;
}

void HttpProtocol::StopAsyncUpload() {
  if (asyncUpload_ == kAsyncIdle && asyncOut_.IsEmpty() && !asyncFile_.IsOpen() && asyncPiece_.IsEmpty()) return;
  asyncUpload_ = kAsyncIdle;
  ClearAsyncOutput();
  asyncFile_.Close();
  asyncPiece_.Clear();
  asyncPieceAt_ = 0;
  uploading_ = 0;
}

void HttpProtocol::ClearAsyncOutput() {
  asyncOut_.Clear();
  asyncOutAt_ = 0;
  asyncOutProgress_ = -1;
}

int HttpProtocol::QueueOutput(const char* data, int length) {
  if (length <= 0) return 0;
  if (asyncOutAt_ < asyncOut_.Length()) return asyncOut_.Append(data, length);
  ClearAsyncOutput();
  int taken = 0;
  TORNELL_TRY(SendWithoutWaiting(data, length, taken));
  return taken < length ? asyncOut_.Set(data + taken, length - taken) : 0;
}

// Sends from `data` what the socket takes now: 0 with `taken` set (all or
// part of it), or the send's error.
int HttpProtocol::SendWithoutWaiting(const char* data, int length, int& taken) {
  taken = 0;
  if (length <= 0) return 0;
  const int status = Send(data, length, 0);
  if (status != 0 && status != kStatusWouldBlock) return status;
  taken = status == 0 ? length : GetBytesSent();
  if (maxTransferRate_ > 0) NoteTransferred(taken, MonotonicTickMs());
  return 0;
}

// What is framed already: `drained` once it has all gone (a file piece's
// progress then raised); 0 or the send's error.
int HttpProtocol::FlushAsyncOutput(bool& drained) {
  drained = true;
  const int left = asyncOut_.Length() - asyncOutAt_;
  if (left <= 0) return 0;
  int taken = 0;
  TORNELL_TRY(SendWithoutWaiting(asyncOut_.Data() + asyncOutAt_, left, taken));
  asyncOutAt_ += taken;
  if (asyncOutAt_ < asyncOut_.Length()) {
    drained = false;
    return 0;
  }
  const long progress = asyncOutProgress_;
  ClearAsyncOutput();
  if (progress >= 0) {
    // The piece is gone: its progress, and whether the upload goes on.
    return OnFileProgress(progress, 0);
  }
  return 0;
}

// The next piece of the body into the output, framed as the blocking
// upload frames it; `framed` false once the body has all been framed.
int HttpProtocol::FrameNextBodyPiece(bool& framed) {
  framed = true;
  const int chunkSize = UploadChunkSize();
  const int postLength = postData_.Length();
  if (asyncPostAt_ < postLength) {
    const int piece = postLength - asyncPostAt_ < chunkSize ? postLength - asyncPostAt_ : chunkSize;
    TORNELL_TRY(http::AppendChunk(asyncOut_, postData_.CStr() + asyncPostAt_, piece));
    asyncPostAt_ += piece;
    asyncOutProgress_ = asyncPostAt_;
    return 0;
  }
  if (asyncFile_.IsOpen() && asyncFileAt_ < asyncFileSize_) {
    const long left = asyncFileSize_ - asyncFileAt_;
    const int piece = static_cast<int>(left < chunkSize ? left : chunkSize);
    TORNELL_TRY(AppendFilePiece(asyncFile_, piece, useChunkedEncoding_ != 0, asyncOut_));
    asyncFileAt_ += piece;
    asyncOutProgress_ = asyncFileAt_;
    return 0;
  }
  if (useChunkedEncoding_ != 0 && asyncLastChunkDue_ != 0) {
    asyncLastChunkDue_ = 0;
    return asyncOut_.Set(http::kLastChunk);
  }
  framed = false;
  return 0;
}

int HttpProtocol::StartAsyncBody(bool http1) {
  TORNELL_TRY(BeginBodyUpload(http1));
  if (keepTransferredRequest_ != 0) transferredRequest_.Clear();
  asyncPostAt_ = 0;
  asyncFileAt_ = 0;
  asyncLastChunkDue_ = 1;
  if (attachedFile_.Length() != 0) TORNELL_TRY(OpenAttachedFile(asyncFile_, asyncFileSize_));
  if (!postData_.IsEmpty() && debugTrace_ != 0) {
    static_cast<void>(FireTransfer(0, postData_.Length(), -1, postData_.Data(), postData_.Length()));
  }
  return 0;
}

int HttpProtocol::EndAsyncBody(bool http1) {
  asyncFile_.Close();
  if (!postData_.IsEmpty()) TORNELL_TRY(RecordPostData(http1));
  if (attachedFile_.Length() != 0) TORNELL_TRY(RecordAttachedFile(http1));
  uploading_ = 0;
  static_cast<void>(FireEndTransfer(0));
  return LogRequestSent();
}

int HttpProtocol::LogRequestSent() { return log_.Level() >= 2 ? LogText(2, "Request Sent", "Info") : 0; }

// PostData without chunk framing leaves straight from its own bytes, in
// sends as large as the socket takes; its progress is reported as the
// blocking upload reports it, once for each piece of the chunk size.
int HttpProtocol::SendPostDataDirect(bool& blocked, UploadBudget& budget) {
  blocked = false;
  while (asyncPostAt_ < postData_.Length()) {
    if (budget.Spent()) {
      blocked = true;
      return 0;
    }
    const int left = postData_.Length() - asyncPostAt_;
    const int length = left < kPostDataSend ? left : kPostDataSend;
    int taken = 0;
    TORNELL_TRY(SendWithoutWaiting(postData_.CStr() + asyncPostAt_, length, taken));
    const int before = asyncPostAt_;
    asyncPostAt_ += taken;
    budget.Spend(taken);
    TORNELL_TRY(ReportPostDataProgress(before, asyncPostAt_));
    if (taken < length) {
      blocked = true;
      return 0;
    }
  }
  return 0;
}

int HttpProtocol::ReportPostDataProgress(int before, int after) {
  const int64_t length = postData_.Length();
  for (int64_t mark = (before / kDefaultChunkSize + 1) * static_cast<int64_t>(kDefaultChunkSize);;
       mark += kDefaultChunkSize) {
    const int64_t at = mark < length ? mark : length;
    if (at > after) return 0;
    TORNELL_TRY(OnFileProgress(static_cast<long>(at), 0));
    if (at == length) return 0;
  }
}

int HttpProtocol::RunAsyncUpload() {
  UploadBudget budget;
  for (;;) {
    bool drained = true;
    TORNELL_TRY(FlushAsyncOutput(drained));
    if (!drained) return 0;
    if (budget.Spent()) return AskToGoOn();
    switch (asyncUpload_) {
      case kAsyncHead:
        // The head is gone (with a small body in the same write).
        if (asyncInlineBody_ != 0) {
          asyncInlineBody_ = 0;
          TORNELL_TRY(EndAsyncBody(true));
        } else if (asyncNextPhase_ == kAsyncIdle) {
          TORNELL_TRY(LogRequestSent());
        }
        asyncUpload_ = asyncNextPhase_;
        continue;
      case kAsyncBodyStart:
        TORNELL_TRY(StartAsyncBody(true));
        asyncUpload_ = kAsyncBody;
        continue;
      case kAsyncBody: {
        if (UploadThrottled()) return 0;
        if (useChunkedEncoding_ == 0 && asyncPostAt_ < postData_.Length()) {
          bool blocked = false;
          TORNELL_TRY(SendPostDataDirect(blocked, budget));
          if (blocked) return budget.Spent() ? AskToGoOn() : 0;
        }
        bool framed = false;
        TORNELL_TRY(FrameNextBodyPiece(framed));
        if (framed) {
          budget.Spend(asyncOut_.Length());
          continue;
        }
        asyncUpload_ = kAsyncIdle;
        return EndAsyncBody(true);
      }
      default:
        asyncUpload_ = kAsyncIdle;
        return 0;
    }
  }
}

// Called when the request has gone out in part and whenever the socket can
// take more. A failure ends the request, unless its answer has come whole
// already (a server refusing the body answers and closes).
void HttpProtocol::PumpAsyncUpload() {
  if (pumpingUpload_ != 0 || (asyncUpload_ == kAsyncIdle && asyncOutAt_ >= asyncOut_.Length())) return;
  if (descriptor_ == -1 || (responseDone_ != 0 && asyncUpload_ != kAsyncIdle)) {
    StopAsyncUpload();
    return;
  }
  pumpingUpload_ = 1;
  const int status = IsHttp2Active() ? RunAsyncHttp2Upload() : RunAsyncUpload();
  pumpingUpload_ = 0;
  if (status == 0) return;
  const bool answered = responseDone_ != 0 && !statusLine_.IsEmpty();
  StopAsyncUpload();
  if (!answered) EndAsyncRequest(status, GetLastErrorText());
}

// The budget is spent while the socket still takes more: the next writable
// event, which comes at once, goes on.
int HttpProtocol::AskToGoOn() {
  static_cast<void>(AddEventMask(kEventWrite));
  return 0;
}

// A MaxTransferRate above what has gone: the upload waits for the rate to
// fall (the wait steps and the host's polls look again), not for the socket.
bool HttpProtocol::UploadThrottled() {
  if (maxTransferRate_ <= 0 || asyncUpload_ != kAsyncBody) return false;
  return GetTransferRate() > maxTransferRate_;
}

int HttpProtocol::NotifyReadyToSend() {
  PumpAsyncUpload();
  return TransferConnection::NotifyReadyToSend();
}

}  // namespace tornell

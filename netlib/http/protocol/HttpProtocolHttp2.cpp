// The HTTP/2 request path: the request as a HEADERS frame and DATA frames
// through the HTTP/2 connection, the response fed back from its events, and
// the fall back to HTTP/1.1 when the server does not select "h2".
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include <tornell/core/base/Status.h>
#include <tornell/core/text/TextUtils.h>
#include <tornell/http/base/HttpStatus.h>
#include <tornell/http/protocol/HttpProtocol.h>

namespace tornell {

namespace {

constexpr int kStatusNoHttp2 = 161;
constexpr char kNoFallbackText[] = "Server does not support HTTP/2 and AllowHTTPFallback is False.";
constexpr char kPlaintextText[] = "Plaintext URLs are not supported over HTTP/2.";
constexpr char kFallbackText[] = "Server does not support ALPN protocol h2. Falling back to HTTP/1.1";
// File pieces: the largest multiple of the peer's frame size up to this.
constexpr int kFilePiece = 16384;
// Wait steps that take in what a kept connection received while idle.
constexpr int kIdleReadSteps = 8;

// Holds the HTTP/2 writes between its start and End (or its end of scope,
// on an early return) for one send.
class Http2Batch {
 public:
  explicit Http2Batch(Http2Forwarders& owner) : owner_(owner) { owner_.BeginBatch(); }
  Http2Batch(const Http2Batch&) = delete;
  Http2Batch& operator=(const Http2Batch&) = delete;
  ~Http2Batch() {
    if (open_) static_cast<void>(owner_.EndBatch());  // the early return's own status stands
  }
  int End() {
    open_ = false;
    return owner_.EndBatch();
  }

 private:
  Http2Forwarders& owner_;
  bool open_ = true;
};

bool AlpnHasH2(const char* text) {
  const char* at = text;
  while (at != nullptr && *at != '\0') {
    const char* comma = std::strchr(at, ',');
    const size_t n = comma != nullptr ? static_cast<size_t>(comma - at) : std::strlen(at);
    if (n == 2 && CompareNoCaseN(at, "h2", 2) == 0) return true;
    at = comma != nullptr ? comma + 1 : nullptr;
  }
  return false;
}

}  // namespace

// ---- the owner side of the HTTP/2 connection ---------------------------------------------

int Http2Forwarders::GetLogLevel() { return protocol_.GetLogLevel(); }
int Http2Forwarders::Log(const char* text, const char* category) { return protocol_.LogText(3, text, category); }
bool Http2Forwarders::IsInterruptPending() { return protocol_.IsInterruptRequested() != 0; }
int Http2Forwarders::DoEvents() {
  // Nothing may wait for an answer to bytes not yet sent.
  if (Flush() != 0) return 1;
  // A read left pending (receiving turned on for the request) may bring
  // what the wait is for, the window update an upload waits on or the
  // server's first SETTINGS: it is taken in a step that does not sleep
  // after it, since the server may be waiting for our next frames.
  const int wait = protocol_.IsReadPending() ? 0 : protocol_.GetSelectWaitMillis();
  return protocol_.DoEvents(wait) == kWaitStop ? 1 : 0;
}
bool Http2Forwarders::IsOpen() { return protocol_.IsConnected(); }
int Http2Forwarders::SendText(const char* text) {
  return Write(text, text != nullptr ? static_cast<int>(std::strlen(text)) : 0);
}
int Http2Forwarders::SendBytes(const char* data, int length) { return Write(data, length); }
int Http2Forwarders::SendInChunks(const char* data, int length, int chunk, int) {
  TORNELL_TRY(Flush());
  if (protocol_.WritesWithoutWaiting()) return protocol_.QueueOutput(data, length);
  // Never HTTP/1.1 chunk framing inside HTTP/2, and no upload progress of
  // frames: their counts are no body's.
  static_cast<void>(chunk);
  return protocol_.SendData(data, length, 0, 0);
}

int Http2Forwarders::SendDeferrable(const char* data, int length) {
  if (batching_) return Write(data, length);
  return protocol_.WriteFollowed([&] { return Send(data, length); });
}

int Http2Forwarders::SendFollowed(const char* data, int length) {
  TORNELL_TRY(Flush());
  return protocol_.WriteFollowed([&] { return Send(data, length); });
}

int Http2Forwarders::Write(const char* data, int length) {
  if (batching_) return batch_.Append(data, length);
  return Send(data, length);
}

int Http2Forwarders::Flush() {
  if (batch_.IsEmpty()) return 0;
  ByteString out(std::move(batch_));
  batch_.Clear();
  return Send(out.Data(), out.Length());
}

// A request's frames never wait for the socket: what it does
// not take now goes with its next writable event.
int Http2Forwarders::Send(const char* data, int length) {
  if (protocol_.WritesWithoutWaiting()) return protocol_.QueueOutput(data, length);
  return protocol_.SendData(data, length, 0, 0);
}

int Http2Forwarders::EndBatch() {
  batching_ = false;
  return Flush();
}

// Our output waits for the socket: an answer could only queue behind it.
bool Http2Forwarders::HasUnsentOutput() { return protocol_.HasUnsentOutput(); }

int Http2Forwarders::DeliverEvent(int kind, const void* data, int length) {
  return protocol_.OnHttp2Event(kind, data, length);
}

void Http2Forwarders::OnAnswerBytes() { protocol_.NoteProgress(); }

// ---- request -------------------------------------------------------------------------------

int HttpProtocol::OfferAlpnForVersion() {
  if (!settings_.httpVersion.Equals("2.0")) {
    // An HTTP/1.x request cannot go on a connection that speaks HTTP/2.
    if (IsConnected() && GetNegotiatedAlpnLength() > 0 && AlpnHasH2(GetNegotiatedAlpn())) {
      Close();
      ClearNegotiatedAlpn();
    }
    return SetAlpnList("");
  }
  return SetAlpnList(settings_.allowHttpFallback != 0 ? "h2,http/1.1" : "h2");
}

bool HttpProtocol::IsHttp2Active() const {
  return http2_ != nullptr && negotiatedHttpVersion_.Equals("2.0") && GetNegotiatedAlpnLength() > 0 && AlpnHasH2(GetNegotiatedAlpn());
}

// The frame reader joins frames across records itself; the TLS queue's
// pieces would only copy each record once more.
bool HttpProtocol::TakesWholeRecords() const { return IsHttp2Active(); }

// An HTTP/2 connection carries more than the answer and the body (settings,
// pings, window updates, priorities, frames of kinds we do not know): only
// what the answer and the body move restarts the Timeout.
void HttpProtocol::NoteTraffic() {
  if (!IsHttp2Active()) TransferConnection::NoteTraffic();
}

// What every connection counts as progress, here only for the answer and
// the body.
void HttpProtocol::NoteProgress() { TransferConnection::NoteTraffic(); }

// Nothing is read from a kept connection between requests: a GOAWAY or a
// close that came meanwhile is taken in now, before the connection is
// trusted with a new stream.
int HttpProtocol::TakeIdleHttp2Input() {
  if (!IsConnected() || !IsHttp2Active()) return kStatusOk;
  TORNELL_TRY(SetReceiveEnabled(1));
  for (int step = 0; step < kIdleReadSteps && IsConnected() && HasUnreadInput(); ++step) {
    if (TransferConnection::DoEvents(0, nullptr) == kWaitStop) return kStatusInterrupted;
  }
  return kStatusOk;
}

// The preface, with our SETTINGS, in one send, unless it has gone.
int HttpProtocol::SendHttp2Preface() {
  if (http2_->IsPrefaceSent() != 0) return kStatusOk;
  Http2Batch batch(http2Owner_);
  const int preface = http2_->SendPreface();
  if (preface != 0) return ReturnError(preface, http2_->GetLastErrorText());
  const int sent = batch.End();
  return sent != 0 ? ReturnError(sent, http2_->GetLastErrorText()) : kStatusOk;
}

// A GOAWAY in place of (or with) the SETTINGS: the stream was never opened,
// so nothing of the request was processed, and it may go again on a new
// connection (the request machine's settling).
int HttpProtocol::RefuseUnopenedHttp2Stream() {
  const int refused = http2_->Engine().RefuseUnopenedStream();
  call_.http2Unprocessed = http2_->StreamUnprocessed();
  ByteString text;
  TORNELL_TRY(text.Set(http2_->GetLastErrorText()));
  Close();
  return ReturnError(refused, text.CStr());
}

// Before the leg connects (or takes the kept connection): what the kept
// connection received while idle is taken in (a new connection starts its
// HTTP/2 state as it connects, see SetConnected).
int HttpProtocol::PrepareHttp2Leg() {
  if (BuiltHttp2() == nullptr) return FilterOutOfMemory(kStatusNoMemory);
  TORNELL_TRY(TakeIdleHttp2Input());
  // A connection the server is closing takes no new stream.
  if (IsConnected() && http2_->IsGoingAway()) Close();
  // Binary frames from the first byte on: a terminator left by HTTP/1.x
  // would split them (the server's SETTINGS may come during the connect).
  TORNELL_TRY(SwitchTerminator("", 0));
  TORNELL_TRY(OfferAlpnForVersion());
  call_.http2Stream = 0;
  return kStatusOk;
}

// On the open connection, once ALPN has settled the protocol: HTTP/2, or
// HTTP/1.1 when the server did not select "h2" and the fallback is allowed.
int HttpProtocol::SendHttp2Request(const char* method, bool hasBody, int flag) {
  bool h2 = false;
  if (GetNegotiatedAlpnLength() > 0) {
    if (log_.Level() >= 2) TORNELL_TRY(log_.Log2("Received ALPN: ", GetNegotiatedAlpn(), "Info"));
    h2 = AlpnHasH2(GetNegotiatedAlpn());
  }
  if (!h2) {
    if (settings_.allowHttpFallback == 0) return ReturnError(kStatusNoHttp2, kNoFallbackText);
    if (!target_.Scheme().EqualsIgnoreCase("https")) return ReturnError(kStatusNoHttp2, kPlaintextText);
    static_cast<void>(FireSSLStatus(kFallbackText));
    TORNELL_TRY(negotiatedHttpVersion_.Set("1.1"));
    TORNELL_TRY(SwitchTerminator("\n", 1));
    return hasBody ? SendHttp1WithBody(method, flag != 0) : SendHttp1NoBody(method);
  }
  TORNELL_TRY(negotiatedHttpVersion_.Set("2.0"));
  DecideWithholding(hasBody);
  const bool withBody = hasBody && call_.withholdBody == 0 && HasRequestBody();
  return StartHttp2Stream(method, hasBody, withBody);
}

// Everything up to the HEADERS frame leaves in one send, also what answers
// the server's first frames meanwhile.
int HttpProtocol::OpenHttp2Stream(const char* method, bool hasBody, bool withBody) {
  Http2Batch batch(http2Owner_);
  if (http2_->IsPrefaceSent() == 0) {
    const int preface = http2_->SendPreface();
    if (preface != 0) return ReturnError(preface, http2_->GetLastErrorText());
  }
  answer_.http2HeadersDone = 0;
  StringList headers;
  const int built = BuildHttp2HeaderList(method, hasBody, headers);
  if (built != 0) {
    // Its text, not what the batch's send leaves.
    ByteString text;
    TORNELL_TRY(text.Set(GetLastErrorText()));
    static_cast<void>(batch.End());
    return ReturnError(built, text.CStr());
  }
  TORNELL_TRY(SetReceiveEnabled(1));
  const int opened = http2_->OpenStream(headers, !withBody);
  if (opened != 0) return ReturnError(opened, http2_->GetLastErrorText());
  // A failing send reports as it did from the preface or the stream's
  // opening. A kept connection the server closed just now never saw the
  // request: it may go again on a new one.
  const int sent = batch.End();
  if (sent != 0) {
    if (call_.reusedConnection != 0) call_.closedBeforeResponse = 1;
    return ReturnError(sent, http2_->GetLastErrorText());
  }
  return kStatusOk;
}

// The request goes out from the upload's pump: a body on a new connection
// waits for the server's SETTINGS (RFC 9113 3.4; nginx refuses a body sent
// before its SETTINGS are acknowledged), the stream opens, and the body
// follows as the windows and the socket take it.
int HttpProtocol::StartHttp2Stream(const char* method, bool hasBody, bool withBody) {
  call_.http2Stream = 1;
  TORNELL_TRY(upload_.h2Method.Set(method));
  upload_.h2HasBody = hasBody ? 1 : 0;
  upload_.h2WithBody = withBody ? 1 : 0;
  ClearOutput();
  TORNELL_TRY(SetReceiveEnabled(1));
  if (withBody && !http2_->PeerSettingsSeen()) {
    upload_.phase = kUploadH2Settings;
    return SendHttp2Preface();
  }
  upload_.phase = kUploadH2Open;
  return kStatusOk;
}

// The next piece of the body: PostData's own bytes, then the file's in
// pieces of whole frames; `last` on the piece that ends the body.
int HttpProtocol::NextHttp2BodyPiece(const char*& data, int& length, bool& last) {
  const bool file = upload_.fromFile != 0;
  if (upload_.postAt < headers_.postData.Length()) {
    data = headers_.postData.CStr() + upload_.postAt;
    length = headers_.postData.Length() - upload_.postAt;
    last = !file;
    return kStatusOk;
  }
  if (file && upload_.pieceAt >= upload_.piece.Length() && upload_.fileAt < upload_.fileSize) {
    const int frame = http2_->GetMaxFrameSize();
    const int size = frame <= kFilePiece ? kFilePiece / frame * frame : kFilePiece;
    const long left = upload_.fileSize - upload_.fileAt;
    const int n = static_cast<int>(left < size ? left : size);
    TORNELL_TRY(upload_.piece.Resize(n));
    if (attachedStream_.ReadAt(upload_.piece.Data(), static_cast<unsigned>(n), upload_.fileAt) != kFileOk) {
      return ReturnError(kHttpStatusProtocolError, kCannotReadFileText);
    }
    upload_.fileAt += n;
    upload_.pieceAt = 0;
  }
  data = upload_.piece.CStr() + upload_.pieceAt;
  length = upload_.piece.Length() - upload_.pieceAt;
  last = !file || upload_.fileAt >= upload_.fileSize;
  return kStatusOk;
}

int HttpProtocol::RunHttp2Upload() {
  UploadBudget budget;
  for (;;) {
    bool drained = true;
    TORNELL_TRY(FlushOutput(drained));
    if (!drained) return kStatusOk;
    if (budget.Spent()) return AskToGoOn();
    switch (upload_.phase) {
      case kUploadH2Settings:
        if (!http2_->PeerSettingsSeen() && !http2_->IsGoingAway()) return kStatusOk;
        if (http2_->IsGoingAway()) return RefuseUnopenedHttp2Stream();
        upload_.phase = kUploadH2Open;
        continue;
      case kUploadH2Open: {
        ByteString method;
        TORNELL_TRY(method.Assign(upload_.h2Method));
        upload_.phase = upload_.h2WithBody != 0 ? kUploadBodyStart : kUploadIdle;
        TORNELL_TRY(OpenHttp2Stream(method.CStr(), upload_.h2HasBody != 0, upload_.h2WithBody != 0));
        if (upload_.h2WithBody == 0) TORNELL_TRY(LogRequestSent());
        continue;
      }
      case kUploadBodyStart:
        upload_.piece.Clear();
        upload_.pieceAt = 0;
        TORNELL_TRY(StartBody(false));
        upload_.phase = kUploadBody;
        continue;
      case kUploadBody: {
        // A server that has answered wants no more of the body.
        if (http2_->Engine().RemoteEnded()) {
          StopUpload();
          return kStatusOk;
        }
        if (UploadThrottled()) return kStatusOk;
        const char* data = nullptr;
        int length = 0;
        bool last = true;
        TORNELL_TRY(NextHttp2BodyPiece(data, length, last));
        // Large windows would frame the whole body into the output at once;
        // MaxTransferRate frames no more than may go.
        const long allowance = RateAllowance();
        const long most = allowance >= 0 && allowance < UploadBudget::kBytes ? allowance : UploadBudget::kBytes;
        if (length > most) {
          length = static_cast<int>(most);
          last = false;
        }
        int taken = 0;
        const int sent = http2_->Engine().SendAvailableData(data, length, last, taken);
        if (sent != 0) return Http2UploadFailure(sent);
        if (upload_.postAt < headers_.postData.Length()) {
          upload_.postAt += taken;
        } else {
          upload_.pieceAt += taken;
        }
        budget.Spend(taken);
        if (taken > 0) NoteProgress();
        if (http2_->Engine().LocalEnded()) {
          upload_.phase = kUploadIdle;
          TORNELL_TRY(EndBody(false));
          continue;
        }
        // A spent window: the server's WINDOW_UPDATE goes on.
        if (taken == 0) return kStatusOk;
        continue;
      }
      default:
        upload_.phase = kUploadIdle;
        return kStatusOk;
    }
  }
}

// DATA the stream could not take: a closed connection, the transport's own
// failure (a reset connection keeps its code and text), or a fault of the
// stream, named.
int HttpProtocol::Http2UploadFailure(int status) {
  if (status == kStatusHttp2Closed && !IsConnected()) return ReturnError(kStatusNotConnected, kConnectionClosedText);
  if (http2_->GetLastErrorText()[0] == '\0') return status;
  ByteString text;
  TORNELL_TRY(text.Set("Cannot upload "));
  TORNELL_TRY(text.Append(upload_.postAt < headers_.postData.Length() ? "PostData" : "AttachedFile"));
  TORNELL_TRY(text.Append(": "));
  TORNELL_TRY(text.Append(http2_->GetLastErrorText()));
  return ReturnError(kHttpStatusProtocolError, text.CStr());
}

// Nobody waits for an exchange: its end settles the HTTP/2
// state here, and a failure (a reset stream, a protocol error) goes to the
// Error event, since no action returns it.
int HttpProtocol::EndHttp2Exchange() {
  call_.http2Stream = 0;
  const int code = http2_->GetLastErrorCode();
  // Whether the server processed the stream, before the reset forgets it.
  call_.http2Unprocessed = http2_->StreamUnprocessed();
  ByteString text;
  if (code != 0) static_cast<void>(text.Set(http2_->GetLastErrorText()));
  static_cast<void>(http2_->CloseStream());  // the connection may be closed already
  if (settings_.keepAlive == 0 || call_.blocking == 0 || http2_->IsGoingAway()) {
    Close();
    TORNELL_TRY(http2_->Reset());
  }
  if (code == 0) {
    NoteAnswerEnd();
    return 0;
  }
  static_cast<void>(ReturnError(code, text.CStr()));
  NoteEnd(code, text.CStr());
  return code;
}

int HttpProtocol::OnHttp2DataIn(const char* data, int length, int eol) {
  const int framed = http2_->OnDataIn(data, length, eol);
  ExpectIncoming(http2_->Engine().ContentBytesDue());
  // Once the response is whole, a failing write of a window update or an
  // acknowledgement (the connection may be closing) changes nothing.
  if (framed != 0 && answer_.done == 0) {
    // A write of the answers that waited past the deadline or an interrupt
    // leaves its text ("Timeout.") here, not on the HTTP/2 connection.
    const char* text = framed == kStatusInterrupted ? nullptr
                       : answer_.ownFailure != 0 ? answer_.ownFailureText.CStr()
                                                 : http2_->GetLastErrorText();
    const int failed = FailResponse(framed, text);
    if (call_.http2Stream != 0) {
      call_.http2Stream = 0;
      call_.http2Unprocessed = http2_->StreamUnprocessed();
      NoteEnd(failed, GetLastErrorText());
    }
    return failed;
  }
  if (call_.http2Stream != 0 && answer_.done != 0) static_cast<void>(EndHttp2Exchange());
  return 0;
}

int HttpProtocol::BuildHttp2HeaderList(const char* method, bool hasBody, StringList& list) {
  TORNELL_TRY(list.Clear());
  TORNELL_TRY(list.Add(":method"));
  TORNELL_TRY(list.Add(method));
  TORNELL_TRY(list.Add(":scheme"));
  TORNELL_TRY(list.Add(target_.Scheme().CStr()));
  TORNELL_TRY(list.Add(":path"));
  TORNELL_TRY(list.Add(settings_.absoluteUri != 0 ? target_.Url().CStr() : target_.Path().CStr()));
  TORNELL_TRY(list.Add(":authority"));
  ByteString authority;
  TORNELL_TRY(authority.Set(target_.Server().CStr()));
  if (target_.Port() != 80) {
    char port[16];
    std::snprintf(port, sizeof port, ":%d", target_.Port());
    TORNELL_TRY(authority.Append(port));
  }
  TORNELL_TRY(list.Add(authority.CStr()));
  call_.requestLength = headers_.postData.Length();
  sentHeaders_.Clear();
  TORNELL_TRY(WriteHeaders(hasBody, sentHeaders_));
  // Each header line: the name up to the first colon outside quotes, the
  // value after the blanks that follow it.
  const char* text = sentHeaders_.CStr();
  const char* end = text + sentHeaders_.Length();
  for (const char* line = text; line < end;) {
    const char* stop = line;
    while (stop < end && *stop != '\r' && *stop != '\n') ++stop;
    const char* colon = nullptr;
    bool quoted = false;
    for (const char* p = line; p < stop && colon == nullptr; ++p) {
      if (*p == '"') quoted = !quoted;
      if (*p == ':' && !quoted) colon = p;
    }
    if (colon != nullptr && colon > line) {
      const int nameLength = static_cast<int>(colon - line);
      const char* value = colon + 1;
      while (value < stop && (*value == ' ' || *value == '\t')) ++value;
      if (!(nameLength == 4 && std::strncmp(line, "Host", 4) == 0)) {
        TORNELL_TRY(list.Add(line, nameLength));
        TORNELL_TRY(list.Add(value, static_cast<int>(stop - value)));
      }
    }
    line = stop < end ? stop + 1 : end;
  }
  ByteString sent;
  for (int i = 0; i + 1 < list.Count(); i += 2) {
    TORNELL_TRY(sent.Append(list.Get(i), list.EntryLength(i)));
    TORNELL_TRY(sent.Append(": "));
    TORNELL_TRY(sent.Append(list.Get(i + 1), list.EntryLength(i + 1)));
    TORNELL_TRY(sent.Append("\r\n"));
  }
  return sentHeaders_.Assign(sent);
}

// ---- response ------------------------------------------------------------------------------

int HttpProtocol::OnHttp2Event(int kind, const void* data, int length) {
  const int status = TakeHttp2Event(kind, data, length);
  if (status != 0 && answer_.ownFailure == 0) {
    answer_.ownFailure = 1;
    static_cast<void>(answer_.ownFailureText.Set(GetLastErrorText()));
  }
  return status;
}

int HttpProtocol::TakeHttp2Event(int kind, const void* data, int length) {
  switch (kind) {
    case kHttp2EventHeader: {
      const auto* pair = static_cast<const StringList*>(data);
      if (pair == nullptr || pair->Count() < 2) return 0;
      ByteString name;
      ByteString value;
      TORNELL_TRY(name.Set(pair->Get(0), pair->EntryLength(0)));
      TORNELL_TRY(value.Set(pair->Get(1), pair->EntryLength(1)));
      // Trailers only tell the host; they change nothing of the response.
      if (answer_.http2HeadersDone != 0) return FireHeader(name.CStr(), value.CStr());
      TORNELL_TRY(answer_.headerText.Append(name));
      TORNELL_TRY(answer_.headerText.Append(": "));
      TORNELL_TRY(answer_.headerText.Append(value));
      TORNELL_TRY(answer_.headerText.Append("\r\n"));
      if (log_.Level() >= 3) {
        ByteString line;
        TORNELL_TRY(line.Assign(name));
        TORNELL_TRY(line.Append(":"));
        TORNELL_TRY(line.Append(value));
        TORNELL_TRY(LogText(3, line.CStr(), "ResponseHeaders"));
      }
      if (name.Equals(":status")) {
        answer_.statusCode = std::atoi(value.CStr());
        TORNELL_TRY(answer_.version.Set("HTTP/2.0"));
        TORNELL_TRY(answer_.reason.Set(Http2Engine::ReasonPhrase(answer_.statusCode)));
        ByteString line;
        TORNELL_TRY(line.Set("HTTP/2.0 "));
        TORNELL_TRY(line.Append(value));
        TORNELL_TRY(line.Append(" "));
        TORNELL_TRY(line.Append(answer_.reason.CStr()));
        TORNELL_TRY(answer_.statusLine.Set(line.CStr()));
        answer_.parseState = kHeaders;
        if (answer_.statusCode < 100 || answer_.statusCode >= 200 || answer_.statusCode == 101) {
          static_cast<void>(FireStatus(answer_.version.CStr(), answer_.statusCode, answer_.reason.CStr()));
        }
      }
      return OnResponseHeader(name.CStr(), value.CStr());
    }
    case kHttp2EventHeadersEnd: {
      if (answer_.statusCode >= 100 && answer_.statusCode < 200 && answer_.statusCode != 101) {
        // An interim answer (103): the real response follows in the next block.
        TORNELL_TRY(responseHeaders_.Clear());
        answer_.headerText.Clear();
        answer_.statusLine.Clear();
        answer_.redirectLocation.Clear();
        answer_.contentLength = -1;
        return 0;
      }
      answer_.http2HeadersDone = 1;
      const bool noBody =
          call_.requestMethod.Equals("HEAD") || answer_.statusCode == 204 || answer_.statusCode == 304 || answer_.statusCode == 101;
      if (noBody) {
        FitKeptBodyRoom();
        if (answer_.statusCode == 101) TORNELL_TRY(SetReceiveEnabled(0));
        return EndResponse();
      }
      const bool redirect = answer_.statusCode >= 300 && answer_.statusCode < 400 && !answer_.redirectLocation.IsEmpty();
      if (!redirect) static_cast<void>(FireStartTransfer(1));
      answer_.parseState = kBody;
      FitKeptBodyRoom();
      // The terminator is already off for the whole exchange; setting it
      // here would hand on queued bytes inside this event. The stream's end
      // ends the response, even an empty one.
      answer_.bodyEndsWithStream = 1;
      return 0;
    }
    case kHttp2EventData:
      if (answer_.done != 0) return 0;
      NoteProgress();
      return OnResponseBody(static_cast<char*>(const_cast<void*>(data)), length);
    case kHttp2EventStreamEnd:
      if (log_.Level() >= 2) TORNELL_TRY(LogText(2, "Response Received", "Info"));
      if (DecoderMode() != ContentDecoder::kNone && answer_.done == 0 && FinishDecoding() != 0) {
        return ReturnError(kHttpStatusProtocolError, DecoderErrorText());
      }
      return EndResponse();
    default:
      return 0;
  }
}

}  // namespace tornell

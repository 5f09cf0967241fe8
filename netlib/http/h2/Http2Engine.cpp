#include <tornell/http/h2/Http2Engine.h>

#include <algorithm>
#include <cstring>

#include <tornell/core/base/Status.h>
#include <tornell/core/buffer/BigEndian.h>
#include <tornell/http/h2/Http2Connection.h>
#include <tornell/http/h2/Http2HeadersFrame.h>

namespace tornell {

void Http2Engine::Reset() {
  state_ = kStreamIdle;
  remoteEnded_ = 0;
  localEnded_ = 0;
  peerReset_ = 0;
  // A flag left by the last stream would fail this one's frames.
  peerClosed_ = 0;
  headerFields_.Clear();
  check_.Reset(false);
  listSize_ = 0;
}

void Http2Engine::ClearInput() {
  // The buffer stays: a frame being handled may still be read from it.
  partialLength_ = 0;
  goAwaySent_ = 0;
  (void)deferred_.Clear();  // Clear cannot fail
  (void)block_.Clear();
  (void)held_.Clear();
  heldKinds_ = 0;
  heldAnswers_ = 0;
  queuedAnswers_ = 0;
  emptyData_ = 0;
  continuations_ = 0;
  blockType_ = -1;
}

int Http2Engine::Fail(int code, const char* text) {
  // A malformed message is the caller's protocol error; the peer hears
  // PROTOCOL_ERROR.
  failedCode_ = code == kStatusHttp2Malformed ? kHttp2ProtocolError : code;
  return connection_ != nullptr ? connection_->ReturnError(code, text) : code;
}

int Http2Engine::WriteFrame(Http2Frame& frame) {
  // While received bytes are being handled, answers wait until they are
  // done: a write may wait, and the transport may then reuse the buffer
  // those bytes are in.
  if (busy_ != 0) {
    TORNELL_TRY(frame.Serialize(answers_));  // which sets the frame's type
    const uint8_t kind = AnswerKind(frame);
    answerKinds_ |= kind;
    // Window updates are bounded by the windows themselves.
    if (kind != kAnswerWindow) ++queuedAnswers_;
    return kStatusOk;
  }
  TORNELL_TRY(frameOut_.Clear());
  TORNELL_TRY(TakeHeld(frameOut_));
  TORNELL_TRY(frame.Serialize(frameOut_));
  return Writing([&] { return connection_->Owner()->SendBytes(frameOut_.Data(), frameOut_.Length()); });
}

int Http2Engine::TakeHeld(ByteString& out) {
  if (held_.Length() == 0) return kStatusOk;
  TORNELL_TRY(out.Append(held_));
  heldKinds_ = 0;
  heldAnswers_ = 0;
  return held_.Clear();
}

int Http2Engine::SendHeld(bool deferrable) {
  ByteString out(std::move(held_));
  (void)held_.Clear();
  heldKinds_ = 0;
  heldAnswers_ = 0;
  Http2Owner* owner = connection_->Owner();
  return Writing([&] {
    return deferrable ? owner->SendDeferrable(out.Data(), out.Length()) : owner->SendBytes(out.Data(), out.Length());
  });
}

bool Http2Engine::OutputStuck() const {
  if (writing_ > 0) return true;
  Http2Owner* owner = connection_ != nullptr ? connection_->Owner() : nullptr;
  return owner != nullptr && owner->HasUnsentOutput();
}

int Http2Engine::CheckAnswerRoom(const char* pattern) {
  if (queuedAnswers_ + heldAnswers_ < kHttp2MaxQueuedAnswers) return kStatusOk;
  return Fail(kHttp2EnhanceYourCalm, FormatMessage(pattern, int64_t{kHttp2MaxQueuedAnswers}));
}

uint8_t Http2Engine::AnswerKind(const Http2Frame& frame) {
  switch (frame.Type()) {
    case Http2Frame::kWindowUpdate: return kAnswerWindow;
    case Http2Frame::kSettings: return kAnswerSettingsAck;
    case Http2Frame::kPing: return kAnswerPingAck;
    default: return kAnswerOther;
  }
}

// A small write the server sends nothing after would, under Nagle's
// algorithm, hold our next one back until the server's delayed
// acknowledgement. So answers wait for our next write while they may, and
// each write takes them along: while a stream awaits data, until the wait
// that follows the read (SendHeldAnswers), since the server may wait for any
// of them (for its SETTINGS acknowledged before it relies on them, for a
// ping's answer); the rest of the read may end the response first. With no
// stream awaiting data, window updates matter only to the next stream;
// acknowledgements go a short while later from the transport, which sends
// them before any wait. Resets and GOAWAY go at once. None goes while a
// write of ours waits for the socket: it could only wait behind it, and a
// peer that does not read what we send may go on sending (CheckAnswerRoom
// bounds what we keep).
int Http2Engine::SendAnswers() {
  TORNELL_TRY(KeepAnswers());
  if (held_.Length() == 0 || OutputStuck()) return kStatusOk;
  if ((heldKinds_ & kAnswerOther) != 0) return SendHeld(false);
  if (!AwaitsNoData() || heldKinds_ == kAnswerWindow) return kStatusOk;
  return SendHeld(true);
}

int Http2Engine::KeepAnswers() {
  if (answers_.Length() == 0) return kStatusOk;
  TORNELL_TRY(held_.Append(answers_));
  (void)answers_.Clear();
  heldKinds_ |= answerKinds_;
  answerKinds_ = 0;
  heldAnswers_ += queuedAnswers_;
  queuedAnswers_ = 0;
  return kStatusOk;
}

void Http2Engine::DropAnswers() {
  (void)answers_.Clear();
  (void)held_.Clear();
  answerKinds_ = 0;
  heldKinds_ = 0;
  queuedAnswers_ = 0;
  heldAnswers_ = 0;
}

int Http2Engine::SendHeldAnswers() {
  // Not from a wait inside this write: each would start a write of its own.
  if (busy_ != 0 || sendingHeld_ != 0 || held_.Length() == 0 || connection_ == nullptr ||
      connection_->Owner() == nullptr) {
    return kStatusOk;
  }
  if (AwaitsNoData() && heldKinds_ == kAnswerWindow) return kStatusOk;
  if (OutputStuck()) return kStatusOk;
  sendingHeld_ = 1;
  const int status = SendHeld(false);
  sendingHeld_ = 0;
  return status;
}

// ---- sending -------------------------------------------------------------------------

int Http2Engine::SendHeaders(StringList& headers, bool endStream) {
  Http2Owner* owner = connection_ != nullptr ? connection_->Owner() : nullptr;
  if (owner == nullptr) return kStatusHttp2NotConnected;
  if (headers.Count() % 2 != 0) {
    return Fail(kHttp2ProtocolError, FormatMessage("PROTOCOL_ERROR: Send Headers Frame headersSize is {0}.",
                                                   int64_t{headers.Count()}));
  }
  if (state_ == kStreamReservedRemote || state_ == kStreamHalfClosedLocal || state_ == kStreamClosed) {
    return Fail(kHttp2ProtocolError,
                FormatMessage("PROTOCOL_ERROR: Send Headers Frame with error state {0}.", StateName(state_)));
  }
  const int logLevel = owner->GetLogLevel();
  if (logLevel > 0) owner->Log("Sending Headers:", "Info");
  headerFields_.Clear();
  bool head = false;
  for (int i = 0; i + 1 < headers.Count(); i += 2) {
    if (Http2HeadersFrame::IsConnectionSpecific(headers.Get(i)) != 0) continue;
    if (std::strcmp(headers.Get(i), ":method") == 0) head = std::strcmp(headers.Get(i + 1), "HEAD") == 0;
    HpackHeaderField field;
    TORNELL_TRY(field.Set(headers.Get(i), headers.EntryLength(i), headers.Get(i + 1), headers.EntryLength(i + 1)));
    field.Name.ToLower();
    TORNELL_TRY(headerFields_.Add(field));
    if (logLevel > 2) {
      ByteString line;
      TORNELL_TRY(line.Assign(field.Name));
      TORNELL_TRY(line.AppendByte(':'));
      TORNELL_TRY(line.Append(field.Value));
      owner->Log(line.CStr(), "RequestHeaders");
    }
  }
  ByteString block;
  TORNELL_TRY(Http2HeadersFrame::EncodeHeaderBlock(true, headerFields_, connection_->EncoderTable(),
                                                   connection_->GetHeadersWithoutIndexing(), block));
  // A block above the peer's frame size goes on in CONTINUATION frames, all
  // in one write so nothing can come between them.
  const int piece = std::max(connection_->GetMaxFrameSize(), Http2Connection::kMinFrameSize);
  TORNELL_TRY(frameOut_.Clear());
  TORNELL_TRY(TakeHeld(frameOut_));
  Http2HeadersFrame first;
  first.SetStreamId(streamId_);
  first.SetEndStream(endStream);
  const int firstLength = std::min(block.Length(), piece);
  TORNELL_TRY(first.HeaderBlock.Set(block.Data(), firstLength));
  first.SetEndHeaders(firstLength == block.Length());
  TORNELL_TRY(first.Serialize(frameOut_));
  for (int at = firstLength; at < block.Length();) {
    const int n = std::min(block.Length() - at, piece);
    Http2ContinuationFrame next;
    next.SetStreamId(streamId_);
    TORNELL_TRY(next.HeaderBlock.Set(block.Data() + at, n));
    at += n;
    next.SetEndHeaders(at == block.Length());
    TORNELL_TRY(next.Serialize(frameOut_));
  }
  // The stream's receive window grows right away to what keeps a download
  // at the link's speed; the preface advertised only the default.
  const int64_t raise = kHttp2ReceiveWindow - streamReceiveWindow_;
  if (raise > 0) {
    Http2WindowUpdateFrame update;
    update.SetStreamId(streamId_);
    update.Increment = static_cast<uint32_t>(raise);
    TORNELL_TRY(update.Serialize(frameOut_));
  }
  TORNELL_TRY(Writing([&] { return owner->SendBytes(frameOut_.Data(), frameOut_.Length()); }));
  if (raise > 0) streamReceiveWindow_ = kHttp2ReceiveWindow;
  // The response to a HEAD request has no content.
  check_.Reset(head);
  listSize_ = 0;
  if (state_ == kStreamIdle) state_ = kStreamOpened;
  if (state_ == kStreamReservedLocal) state_ = kStreamHalfClosedRemote;
  if (endStream) EndLocalSide();
  return kStatusOk;
}

int Http2Engine::SendData(const char* data, int length, bool endStream) {
  Http2Owner* owner = connection_ != nullptr ? connection_->Owner() : nullptr;
  if (owner == nullptr) return kStatusOk;
  if (length < 0) length = 0;
  int sent = 0;
  do {
    // Once the peer has ended or reset the stream it wants no more of the
    // body (RFC 9113 8.1): the upload stops quietly and the response (or
    // the reset) stands. A complete answer must not wait on a window the
    // server will never open.
    if (remoteEnded_ != 0) return kStatusOk;
    TORNELL_TRY(CheckSendState());
    const int left = length - sent;
    const int64_t room = SendRoom();
    if (left > 0 && room <= 0) {
      // Both windows must open before any byte may go; the server may wait
      // for our answers first.
      TORNELL_TRY(SendHeldAnswers());
      if (owner->DoEvents() != 0) {
        connection_->SetError(kStatusHttp2Wait, "Timeout or interrupt while waiting for the HTTP/2 send window.");
        return kStatusHttp2Wait;
      }
      // A connection that closed opens no window: the owner reports why.
      if (remoteEnded_ == 0 && !owner->IsOpen()) return kStatusHttp2Closed;
      continue;
    }
    int taken = 0;
    const int written = WriteDataFrames(data + sent, left, endStream, room, taken);
    // Input taken in while the write waited may have ended the connection
    // (a protocol failure of the peer's): that failure is the result.
    if (written != kStatusOk) return remoteEnded_ != 0 ? kStatusOk : written;
    sent += taken;
    if (owner->IsInterruptPending()) {
      connection_->SetLastErrorCode(kStatusHttp2Wait);
      return kStatusOk;
    }
  } while (sent < length);
  return kStatusOk;
}

int Http2Engine::SendAvailableData(const char* data, int length, bool endStream, int& taken) {
  taken = 0;
  if (connection_ == nullptr || connection_->Owner() == nullptr || remoteEnded_ != 0) return kStatusOk;
  TORNELL_TRY(CheckSendState());
  const int64_t room = SendRoom();
  if (length > 0 && room <= 0) return kStatusOk;
  const int written = WriteDataFrames(data, length, endStream, room, taken);
  return written != kStatusOk && remoteEnded_ != 0 ? kStatusOk : written;
}

int Http2Engine::CheckSendState() {
  if (state_ == kStreamOpened || state_ == kStreamHalfClosedRemote) return kStatusOk;
  return Fail(kHttp2ProtocolError, FormatMessage("PROTOCOL_ERROR: Send Data Frame with error state {0}.", StateName(state_)));
}

int64_t Http2Engine::SendRoom() const {
  return std::min<int64_t>(streamSendWindow_, connection_->ConnectionSendWindow());
}

int Http2Engine::WriteDataFrames(const char* data, int left, bool endStream, int64_t room, int& taken) {
  Http2Owner* owner = connection_->Owner();
  // All the frames the windows allow (up to a bound) in one write: frames
  // written one by one leave the last of a window in a short segment of
  // its own, which Nagle's algorithm holds until the server's delayed
  // acknowledgement while the server waits for it to open the window.
  const int n = static_cast<int>(std::min<int64_t>({left, room, kSendBurst}));
  const int frame = std::min(connection_->GetMaxFrameSize(), Http2Connection::kMinFrameSize);
  const bool last = endStream && n == left;
  // Answers kept for our next write lead.
  TORNELL_TRY(frameOut_.Clear());
  TORNELL_TRY(TakeHeld(frameOut_));
  int at = frameOut_.Length();
  TORNELL_TRY(frameOut_.GrowUnfilled(at + n + (n / frame + 1) * kHttp2FrameHeaderSize));
  char* out = frameOut_.Data();
  int used = 0;
  do {
    const int piece = std::min(n - used, frame);
    const int flags = last && used + piece == n ? Http2Frame::kFlagEndStream : 0;
    BigEndian::Write(static_cast<uint64_t>(piece), out + at, 0, 3);
    out[at + 3] = static_cast<char>(Http2Frame::kData);
    out[at + 4] = static_cast<char>(flags);
    BigEndian::Write(static_cast<uint64_t>(streamId_) & Http2Frame::kStreamIdMask, out + at, 5, 4);
    if (piece > 0) std::copy(data + used, data + used + piece, out + at + kHttp2FrameHeaderSize);
    at += kHttp2FrameHeaderSize + piece;
    used += piece;
  } while (used < n);
  // More of the body follows at once while the windows stay open: this
  // write may wait to leave with it. The write that ends the body or
  // spends a window goes at once, since we wait after it.
  const bool followed = !last && room > n && (n < left || !endStream);
  TORNELL_TRY(Writing([&] { return followed ? owner->SendFollowed(out, at) : owner->SendInChunks(out, at, at, 0); }));
  taken = n;
  streamSendWindow_ -= n;
  connection_->SetConnectionSendWindow(connection_->ConnectionSendWindow() - n);
  if (last) EndLocalSide();
  return kStatusOk;
}

// Our END_STREAM has gone.
void Http2Engine::EndLocalSide() {
  localEnded_ = 1;
  if (state_ == kStreamOpened) {
    state_ = kStreamHalfClosedLocal;
  } else if (state_ == kStreamHalfClosedRemote) {
    state_ = kStreamClosed;
  }
}

int Http2Engine::Close() {
  // Only a stream still open on both or one side needs telling; a finished
  // or reset one is already closed for the peer.
  if (state_ == kStreamOpened || state_ == kStreamHalfClosedLocal || state_ == kStreamHalfClosedRemote) {
    return SendRstStream(streamId_, kHttp2Cancel);
  }
  return kStatusOk;
}

int Http2Engine::SendRstStream(int streamId, int errorCode) {
  if (connection_ == nullptr || connection_->Owner() == nullptr) return kStatusHttp2NotConnected;
  const bool current = streamId == streamId_;
  if (current && state_ == kStreamClosed) {
    return Fail(kHttp2ProtocolError,
                FormatMessage("PROTOCOL_ERROR: Send RstStream Frame with error state {0}.", StateName(state_)));
  }
  if (current && state_ != kStreamIdle) state_ = kStreamClosed;
  Http2RstStreamFrame frame;
  frame.SetStreamId(streamId);
  frame.ErrorCode = static_cast<uint32_t>(errorCode);
  return WriteFrame(frame);
}

int Http2Engine::SendGoAway(int errorCode, const char* text) {
  if (connection_ == nullptr || connection_->Owner() == nullptr) return kStatusHttp2NotConnected;
  Http2GoAwayFrame goAway;
  // No stream of the peer's was ever taken: pushes are refused.
  goAway.LastStreamId = 0;
  goAway.ErrorCode = static_cast<uint32_t>(errorCode >= 0 && errorCode <= kHttp2LastErrorCode ? errorCode
                                                                                               : kHttp2InternalError);
  TORNELL_TRY(goAway.DebugData.Set(text != nullptr ? text : ""));
  // No new stream may start on a connection we ended.
  connection_->NoteGoAway(0, goAway.ErrorCode);
  goAwaySent_ = 1;
  // Behind a write of ours that waits for the socket it could only wait
  // too: it goes with whatever is written next, if anything is.
  if (busy_ == 0 && OutputStuck()) {
    TORNELL_TRY(goAway.Serialize(held_));
    heldKinds_ |= kAnswerOther;
    return kStatusOk;
  }
  return WriteFrame(goAway);
}

int Http2Engine::SendWindowUpdate(Http2WindowUpdateFrame& frame) {
  if (connection_ == nullptr || connection_->Owner() == nullptr) return kStatusHttp2NotConnected;
  return WriteFrame(frame);
}

int Http2Engine::ReportStreamReset(int code, const char* pattern) {
  return EndWithError(kStatusHttp2StreamReset, FormatMessage(pattern, ErrorCodeText(code), ErrorCodeName(code)));
}

int Http2Engine::EndWithError(int code, const char* text) {
  TORNELL_TRY(connection_->Owner()->DeliverEvent(kHttp2EventStreamEnd, nullptr, 0));
  connection_->SetError(code, text);
  return kStatusOk;
}

// ---- the frame reader ----------------------------------------------------------------

Http2Engine::FrameHeader Http2Engine::ReadHeader(const char* bytes) {
  FrameHeader header;
  header.length = static_cast<int>(BigEndian::Read(bytes, kHttp2FrameHeaderSize, 0, 3));
  header.type = static_cast<int>(BigEndian::Read(bytes, kHttp2FrameHeaderSize, 3, 1));
  header.flags = static_cast<int>(BigEndian::Read(bytes, kHttp2FrameHeaderSize, 4, 1));
  header.streamId = static_cast<int>(BigEndian::Read(bytes, kHttp2FrameHeaderSize, 5, 4) & Http2Frame::kStreamIdMask);
  return header;
}

int Http2Engine::CheckHeader(const FrameHeader& header) {
  // Refused from the header alone: nothing this large is ever buffered.
  if (header.length > kHttp2MaxFrameSize) {
    return Fail(kHttp2FrameSizeError,
                FormatMessage("FRAME_SIZE_ERROR: Receive Frame with payload length {0} more than {1}.",
                              int64_t{header.length}, int64_t{kHttp2MaxFrameSize}));
  }
  // A header block in progress admits nothing but its own CONTINUATION.
  if (blockType_ >= 0 && (header.type != Http2Frame::kContinuation || header.streamId != blockStreamId_)) {
    return Fail(kHttp2ProtocolError,
                FormatMessage("PROTOCOL_ERROR: Receive frame type {0} on stream {1} inside a header block.",
                              int64_t{header.type}, int64_t{header.streamId}));
  }
  return kStatusOk;
}

int Http2Engine::ProcessInput(const char* data, int length, int flag) {
  (void)flag;
  if (data == nullptr || length <= 0) return kStatusOk;
  // After our GOAWAY the connection is over: what still comes is not read.
  if (goAwaySent_ != 0) return kStatusOk;
  // A handler's write may wait and take in more bytes; they queue behind
  // the ones being handled.
  if (busy_ != 0) {
    // Our answers' write waits while the peer goes on sending: it does not
    // read what we send. Nothing more is read, and no GOAWAY could pass
    // the answers that wait.
    if (int64_t{deferred_.Length()} + length > kHttp2MaxDeferredInput) {
      (void)deferred_.Clear();
      goAwaySent_ = 1;
      remoteEnded_ = 1;
      (void)connection_->SetError(
          kHttp2EnhanceYourCalm,
          FormatMessage("ENHANCE_YOUR_CALM: Receive more than {0} bytes while our answers wait to be sent.",
                        int64_t{kHttp2MaxDeferredInput}));
      return kHttp2EnhanceYourCalm;
    }
    return deferred_.Append(data, length);
  }
  failedCode_ = 0;
  busy_ = 1;
  int status = Consume(data, length);
  // The bytes are handled: input that comes while the answers' write
  // waits is handled in that wait, where the answers it brings are kept
  // (and bounded) while the write still waits.
  busy_ = 0;
  if (status == kStatusOk) status = SendAnswers();
  while (status == kStatusOk && deferred_.Length() > 0) {
    ByteString more(std::move(deferred_));
    (void)deferred_.Clear();
    busy_ = 1;
    status = Consume(more.Data(), more.Length());
    busy_ = 0;
    if (status == kStatusOk) status = SendAnswers();
  }
  // A failure met in a wait inside our write has had its GOAWAY.
  if (status != kStatusOk && failedCode_ != 0 && goAwaySent_ == 0) {
    // Nothing more of the stream comes: an upload stops, and this failure
    // is the request's, kept on the connection for the owner to find after
    // the exchange (a write that waited meanwhile has its own result).
    remoteEnded_ = 1;
    connection_->SetLastErrorCode(status);
    // A protocol failure ends the connection: the peer learns why before
    // the owner closes it, after the answers to the frames before the
    // fault. The failure stands whatever the write does. A flood's answers
    // are not sent: the GOAWAY goes alone.
    if (failedCode_ == kHttp2EnhanceYourCalm) {
      DropAnswers();
    } else {
      (void)KeepAnswers();
    }
    (void)SendGoAway(failedCode_, connection_->GetLastErrorText());
  }
  (void)answers_.Clear();
  answerKinds_ = 0;
  queuedAnswers_ = 0;
  return status;
}

int64_t Http2Engine::ContentBytesDue() const {
  if (connection_ == nullptr || !IsCurrent(streamId_) || remoteEnded_ != 0) return 0;
  int64_t due = std::min({check_.ContentLeft(), streamReceiveWindow_, connection_->ConnectionReceiveWindow()});
  due -= partialLength_ + deferred_.Length();
  return due > 0 ? due : 0;
}

int Http2Engine::ProcessHeldInput() {
  if (busy_ != 0 || deferred_.Length() == 0) return kStatusOk;
  ByteString held(std::move(deferred_));
  (void)deferred_.Clear();
  return ProcessInput(held.Data(), held.Length(), 0);
}

int Http2Engine::Consume(const char* data, int length) {
  int at = 0;
  // First finish a frame begun in an earlier call, taking only its bytes.
  while (partialLength_ > 0 && at < length) {
    char* held = partial_.Data();
    int wanted = kHttp2FrameHeaderSize - partialLength_;
    if (wanted <= 0) wanted = kHttp2FrameHeaderSize + ReadHeader(held).length - partialLength_;
    const int take = std::min(wanted, length - at);
    std::memcpy(held + partialLength_, data + at, static_cast<size_t>(take));
    partialLength_ += take;
    at += take;
    if (partialLength_ == kHttp2FrameHeaderSize) {
      const int checked = CheckHeader(ReadHeader(held));
      if (checked != kStatusOk) {
        partialLength_ = 0;
        return checked;
      }
    }
    if (partialLength_ < kHttp2FrameHeaderSize) continue;
    const int size = kHttp2FrameHeaderSize + ReadHeader(held).length;
    if (partialLength_ < size) continue;
    // Handled where it was joined: nothing writes to the buffer until this
    // returns, since bytes taken in meanwhile wait in deferred_.
    partialLength_ = 0;
    TORNELL_TRY(Dispatch(held, size));
  }
  if (partialLength_ > 0) {
    NotePartialAnswer();
    return kStatusOk;
  }
  // Then whole frames straight from the caller's bytes.
  while (length - at >= kHttp2FrameHeaderSize) {
    const FrameHeader header = ReadHeader(data + at);
    TORNELL_TRY(CheckHeader(header));
    const int size = kHttp2FrameHeaderSize + header.length;
    if (length - at < size) break;
    const int status = Dispatch(data + at, size);
    at += size;
    if (status != kStatusOk) return status;
  }
  if (at == length) return kStatusOk;
  TORNELL_TRY(HoldPartial(data + at, length - at));
  NotePartialAnswer();
  return kStatusOk;
}

// Bytes of an answer's frame that is not whole yet: a large DATA frame may
// take a while to come.
void Http2Engine::NotePartialAnswer() {
  if (partialLength_ < kHttp2FrameHeaderSize) return;
  const FrameHeader header = ReadHeader(partial_.Data());
  const bool answer = header.type == Http2Frame::kData || header.type == Http2Frame::kHeaders ||
                      header.type == Http2Frame::kContinuation;
  if (answer && IsCurrent(header.streamId)) connection_->Owner()->OnAnswerBytes();
}

int Http2Engine::HoldPartial(const char* data, int length) {
  if (length <= 0) return kStatusOk;
  // Never more than one frame: CheckHeader has bounded its length.
  // Left unwritten but for what arrives: a small frame's tail touches no
  // more of the block than it fills.
  if (partial_.Length() == 0) {
    TORNELL_TRY(partial_.Reserve(kHttp2FrameHeaderSize + kHttp2MaxFrameSize));
    TORNELL_TRY(partial_.GrowUnfilled(kHttp2FrameHeaderSize + kHttp2MaxFrameSize));
  }
  std::memcpy(partial_.Data() + partialLength_, data, static_cast<size_t>(length));
  partialLength_ += length;
  return kStatusOk;
}

int Http2Engine::Dispatch(const char* frame, int length) {
  const FrameHeader header = ReadHeader(frame);
  const char* payload = frame + kHttp2FrameHeaderSize;
  switch (header.type) {
    case Http2Frame::kData: return OnData(header, payload);
    case Http2Frame::kHeaders: return OnHeaders(frame, length);
    case Http2Frame::kPriority: return OnPriority(frame, length);
    case Http2Frame::kRstStream: return OnRstStream(frame, length);
    case Http2Frame::kSettings: return OnSettings(header, payload);
    case Http2Frame::kPushPromise: return OnPushPromise(frame, length);
    case Http2Frame::kPing: return OnPing(frame, length);
    case Http2Frame::kGoAway: return OnGoAway(frame, length);
    case Http2Frame::kWindowUpdate: return OnWindowUpdate(frame, length);
    case Http2Frame::kContinuation: return OnContinuation(frame, length);
    default: return kStatusOk;  // extension frames are ignored
  }
}

}  // namespace tornell

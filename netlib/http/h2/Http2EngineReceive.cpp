// The receive handlers, one per frame type.
#include <algorithm>
#include <climits>

#include <tornell/core/base/Status.h>
#include <tornell/core/buffer/BigEndian.h>
#include <tornell/http/h2/HeaderPairCursor.h>
#include <tornell/http/h2/Http2Connection.h>
#include <tornell/http/h2/Http2Engine.h>
#include <tornell/http/h2/Http2HeadersFrame.h>

namespace tornell {

namespace {

// Passed to ReportStreamReset with the peer's code. As RefuseUnopenedStream fills kGoAwayPattern,
// {0} takes the code's text and {1} its name.
constexpr char kStreamResetPattern[] = "HTTP/2 Protocol Error: Stream reset. {0} Error code {1}.";
constexpr char kGoAwayPattern[] = "HTTP/2 Protocol Error: Stream not processed before GoAway. {0} Error code {1}.";
constexpr char kCutByResetText[] = "HTTP/2 Protocol Error: Stream reset (NO_ERROR) before the end of its response.";

// SETTINGS values are unsigned 32-bit, and clamping keeps the int setters from going negative:
// 0x80000000 becomes 2147483647 rather than wrapping to -2147483648.
int ClampToInt(uint32_t value) { return value > INT_MAX ? INT_MAX : static_cast<int>(value); }

}  // namespace

// Records the peer's END_STREAM by moving the state one step: OPEN becomes half-closed (remote)
// and half-closed (local) becomes CLOSED. Other states keep their value; only remoteEnded_ is set.
void Http2Engine::EndedByPeer() {
  remoteEnded_ = 1;
  if (state_ == kStreamOpened) {
    state_ = kStreamHalfClosedRemote;
  } else if (state_ == kStreamHalfClosedLocal) {
    // Both ends are done: the stream is closed and needs no reset.
    state_ = kStreamClosed;
  } else if (state_ == kStreamClosed) {
    // Closed on our side already; marking it closed by the peer makes ClosedByPeer reject any
    // later HEADERS or RST_STREAM on it.
    peerClosed_ = 1;
  }
}

// The frame's own parse; its failure text becomes the connection's.
#define TORNELL_H2_PARSE(frameObject, bytes, size)                                     \
  do {                                                                                 \
    if (const int parsed_ = (frameObject).Parse((bytes), (size)); parsed_ != kStatusOk) \
      return Fail(parsed_, (frameObject).GetLastErrorText());                          \
  } while (0)

// Checks the frame's size and padding, charges the receive windows, hands the body and any end to
// the owner, then refills the windows. A frame of another stream is still charged to the
// connection window, since the peer counts it there too.
int Http2Engine::OnData(const FrameHeader& header, const char* payload) {
  if (header.streamId == 0) return Fail(kHttp2ProtocolError, "PROTOCOL_ERROR: Receive Data Frame with StreamIdentifier is 0.");
  // An empty frame uses no window: only a bound ends a run of them.
  if (header.length > 0) {
    // A frame with a payload ends the run. An empty frame carrying END_STREAM is not counted, as
    // it closes the stream.
    emptyData_ = 0;
  } else if ((header.flags & Http2Frame::kFlagEndStream) == 0 && ++emptyData_ > kHttp2MaxEmptyData) {
    // With the bound at 1000, the 1001st empty frame in a row without END_STREAM fails the
    // connection.
    return Fail(kHttp2EnhanceYourCalm,
                FormatMessage("ENHANCE_YOUR_CALM: Receive Data Frame flood: more than {0} empty frames in a row.",
                              int64_t{kHttp2MaxEmptyData}));
  }
  const char* body = payload;
  int bodyLength = header.length;
  // The first payload byte is the pad length. A 10-byte payload with pad length 3 leaves a body of
  // 10 - 1 - 3 = 6 bytes starting at payload + 1.
  if ((header.flags & Http2Frame::kFlagPadded) != 0) {
    if (header.length < 1) {
      return Fail(kHttp2FrameSizeError, "FRAME_SIZE_ERROR: Receive Data Frame with PADDED flag and no pad length.");
    }
    const int padLength = static_cast<int>(BigEndian::Read(payload, header.length, 0, 1));
    // A pad length of exactly header.length - 1 is accepted and leaves an empty body.
    if (padLength > header.length - 1) {
      return Fail(kHttp2ProtocolError,
                  FormatMessage("PROTOCOL_ERROR: Receive Data Frame with PadLength {0} more than dataLen {1}.",
                                int64_t{padLength}, int64_t{header.length - 1}));
    }
    body = payload + 1;
    bodyLength = header.length - 1 - padLength;
  }
  const bool current = IsCurrent(header.streamId);
  // The current stream may only receive DATA while the peer's side is open: OPEN or half-closed
  // (local).
  if (current && state_ != kStreamOpened && state_ != kStreamHalfClosedLocal) {
    return Fail(kHttp2ProtocolError, "PROTOCOL_ERROR");
  }
  // Flow control counts the whole payload, padding included.
  const int64_t connectionWindow = connection_->ConnectionReceiveWindow() - header.length;
  // The stream window is checked only for the current stream; other streams' windows are not
  // tracked.
  if (connectionWindow < 0 || (current && streamReceiveWindow_ < header.length)) {
    return Fail(kHttp2FlowControlError,
                FormatMessage("FLOW_CONTROL_ERROR: Receive Data Frame of {0} bytes beyond the window of {1}.",
                              int64_t{header.length},
                              current ? std::min(streamReceiveWindow_, connection_->ConnectionReceiveWindow())
                                      : connection_->ConnectionReceiveWindow()));
  }
  // Charged before the current-stream test, so dropped frames still use up the connection window.
  connection_->SetConnectionReceiveWindow(connectionWindow);
  // Another stream's data (a refused push, a stream we reset) only uses up
  // the connection's window.
  if (!current) return RefillWindows(header.streamId, false);
  // Charged with the whole payload, padding included, matching the connection charge.
  streamReceiveWindow_ -= header.length;
  const bool end = (header.flags & Http2Frame::kFlagEndStream) != 0;
  ByteString text;
  // The body is judged against the response's rules before any of it is delivered. On failure the
  // owner gets none of these bytes and the connection fails.
  TORNELL_TRY(CheckResponse(check_.CheckData(bodyLength, end, text), text));
  Http2Owner* owner = connection_->Owner();
  // Padding-only and empty frames deliver no data event.
  if (bodyLength > 0) TORNELL_TRY(owner->DeliverEvent(kHttp2EventData, body, bodyLength));
  if (end) {
    // The state changes before the StreamEnd event, so the owner sees the stream already ended.
    EndedByPeer();
    TORNELL_TRY(owner->DeliverEvent(kHttp2EventStreamEnd, nullptr, 0));
  }
  // After END_STREAM no more data comes on the stream, so only the connection window may be
  // refilled.
  return RefillWindows(header.streamId, !end);
}

// Raises a receive window back to kHttp2ReceiveWindow once it has fallen to half. A stream window
// of 8388608 sends an increment of 8388608; one of 8388609 sends nothing.
int Http2Engine::RefillWindows(int streamId, bool streamToo) {
  constexpr int64_t kRefillAt = kHttp2ReceiveWindow / 2;
  if (streamToo && streamReceiveWindow_ <= kRefillAt) {
    Http2WindowUpdateFrame update;
    update.SetStreamId(streamId);
    // The increment is the whole gap, so the window returns exactly to kHttp2ReceiveWindow.
    update.Increment = static_cast<uint32_t>(kHttp2ReceiveWindow - streamReceiveWindow_);
    TORNELL_TRY(SendWindowUpdate(update));
    // The local count is raised only after the update was written; a failed write leaves it low.
    streamReceiveWindow_ = kHttp2ReceiveWindow;
  }
  // Checked on every call, including for other streams' frames and after END_STREAM.
  if (connection_->ConnectionReceiveWindow() <= kRefillAt) {
    Http2WindowUpdateFrame update;
    update.Increment = static_cast<uint32_t>(kHttp2ReceiveWindow - connection_->ConnectionReceiveWindow());
    TORNELL_TRY(SendWindowUpdate(update));
    connection_->SetConnectionReceiveWindow(kHttp2ReceiveWindow);
  }
  return kStatusOk;
}

// HEADERS is rejected on the current stream when the peer can no longer send: reserved (local),
// half-closed (remote), or closed by the peer. Blocks of other streams are still gathered so the
// decoder table stays in step.
int Http2Engine::OnHeaders(const char* frame, int length) {
  Http2HeadersFrame headers;
  TORNELL_H2_PARSE(headers, frame, length);
  if (headers.StreamId() == 0) return Fail(kHttp2ProtocolError, "PROTOCOL_ERROR");
  if (IsCurrent(headers.StreamId()) &&
      (state_ == kStreamReservedLocal || state_ == kStreamHalfClosedRemote || ClosedByPeer())) {
    return Fail(kHttp2ProtocolError,
                FormatMessage("PROTOCOL_ERROR: Receive Headers Frame with error state {0}.", StateName(state_)));
  }
  // The block may continue in CONTINUATION frames; BeginBlock finishes it at once only when
  // END_HEADERS is set.
  return BeginBlock(Http2Frame::kHeaders, headers.StreamId(), 0, headers.EndStream(), headers.HeaderBlock,
                    headers.EndHeaders());
}

int Http2Engine::OnPushPromise(const char* frame, int length) {
  Http2PushPromiseFrame promise;
  TORNELL_H2_PARSE(promise, frame, length);
  if (promise.StreamId() == 0) {
    return Fail(kHttp2ProtocolError, "PROTOCOL_ERROR: Receive PushPromise Frame with StreamIdentifier is 0.");
  }
  // A promise is accepted only while the peer's side of the current stream is open.
  if (IsCurrent(promise.StreamId()) && state_ != kStreamOpened && state_ != kStreamHalfClosedLocal) {
    return Fail(kHttp2ProtocolError,
                FormatMessage("PROTOCOL_ERROR: Receive PushPromise Frame with error state {0}.", StateName(state_)));
  }
  // The block is decoded (the table must stay in step), then the promise refused.
  return BeginBlock(Http2Frame::kPushPromise, promise.StreamId(), static_cast<int>(promise.PromisedStreamId), false,
                    promise.HeaderBlock, promise.EndHeaders());
}

// Adds a fragment to the block that HEADERS or PUSH_PROMISE began, counting the frames in the
// block.
int Http2Engine::OnContinuation(const char* frame, int length) {
  Http2ContinuationFrame continuation;
  TORNELL_H2_PARSE(continuation, frame, length);
  if (continuation.StreamId() == 0) {
    return Fail(kHttp2ProtocolError, "PROTOCOL_ERROR: Receive Continuation Frame with StreamIdentifier is not 0.");
  }
  // A blockType_ of -1 means no block is being gathered. FinishBlock and both bounds set it back
  // to -1.
  if (blockType_ < 0) {
    return Fail(kHttp2ProtocolError, "PROTOCOL_ERROR: Receive Continuation Frame without a header block to continue.");
  }
  // Empty fragments never reach the block's bound in bytes.
  if (++continuations_ > kHttp2MaxContinuations) {
    // The block is dropped, so later CONTINUATION frames find nothing to continue. The 65th
    // CONTINUATION of one block is the first refused.
    blockType_ = -1;
    (void)block_.Clear();
    return Fail(kHttp2EnhanceYourCalm,
                FormatMessage("ENHANCE_YOUR_CALM: Receive Continuation Frame flood: more than {0} frames in one header "
                              "block.",
                              int64_t{kHttp2MaxContinuations}));
  }
  // The fragment also passes the byte bound in AppendFragment.
  TORNELL_TRY(AppendFragment(continuation.HeaderBlock));
  // The block is decoded only once END_HEADERS arrives.
  return continuation.EndHeaders() ? FinishBlock() : kStatusOk;
}

// Starts a new block, replacing anything gathered before. The continuation count restarts here, so
// the opening HEADERS or PUSH_PROMISE frame is not counted against the 64.
int Http2Engine::BeginBlock(int kind, int streamId, int promisedId, bool endStream, const ByteString& fragment,
                            bool endHeaders) {
  TORNELL_TRY(block_.Clear());
  continuations_ = 0;
  blockType_ = kind;
  blockStreamId_ = streamId;
  blockPromisedId_ = promisedId;
  blockEndStream_ = endStream ? 1 : 0;
  // The first fragment passes the same byte bound as the CONTINUATION fragments.
  TORNELL_TRY(AppendFragment(fragment));
  return endHeaders ? FinishBlock() : kStatusOk;
}

int Http2Engine::AppendFragment(const ByteString& fragment) {
  // The sum is taken in 64 bits. With 200 KiB gathered, a 60 KiB fragment gives 260 KiB, which is
  // past the 256 KiB bound and fails.
  if (static_cast<int64_t>(block_.Length()) + fragment.Length() > kHttp2MaxHeaderBlock) {
    blockType_ = -1;
    (void)block_.Clear();
    return Fail(kStatusHttp2Malformed, FormatMessage("HTTP protocol error. Header section above {0} bytes.",
                                                     int64_t{kHttp2MaxHeaderBlock}));
  }
  // The owner hears of response header bytes as they arrive, but only for non-empty fragments of
  // the current stream's HEADERS; promises and other streams do not count.
  if (blockType_ == Http2Frame::kHeaders && IsCurrent(blockStreamId_) && fragment.Length() > 0) {
    connection_->Owner()->OnAnswerBytes();
  }
  return block_.Append(fragment);
}

// The block's fields are copied and blockType_ is reset first, so the block counts as finished
// whatever the decode returns.
int Http2Engine::FinishBlock() {
  const int kind = blockType_;
  const int streamId = blockStreamId_;
  const bool endStream = blockEndStream_ != 0;
  blockType_ = -1;
  // The response's blocks share one header list bound; a promise's or
  // another stream's block has its own.
  const bool response = kind == Http2Frame::kHeaders && IsCurrent(streamId);
  int64_t otherListSize = 0;
  StringList pairs;
  ByteString text;
  // Every block is decoded, even one about to be dropped, because the decoder table is shared
  // across the connection and must see each block.
  const int decoded = Http2HeadersFrame::DecodeHeaderBlock(block_.Data(), 0, block_.Length(),
                                                           connection_->DecoderTable(), pairs, &text,
                                                           response ? &listSize_ : &otherListSize, kHttp2MaxHeaderList);
  (void)block_.Clear();
  // A decode failure fails the connection with the decoder's text.
  if (decoded != kStatusOk) return Fail(decoded, text.CStr());
  if (kind == Http2Frame::kPushPromise) {
    // The refusal is an answer, so it counts against the bound on unsent answers before RST_STREAM
    // is written.
    TORNELL_TRY(CheckAnswerRoom("ENHANCE_YOUR_CALM: Receive PushPromise Frame flood: more than {0} answers not yet sent."));
    // The reset goes to the promised stream, not to the stream that carried the promise.
    return SendRstStream(blockPromisedId_, kHttp2RefusedStream);
  }
  // Another stream's block only keeps the decoder's table in step.
  if (!response) return kStatusOk;
  // A reserved (remote) stream becomes half-closed (local) once its response HEADERS are in.
  if (state_ == kStreamReservedRemote) state_ = kStreamHalfClosedLocal;
  // A malformed response is refused whole: none of its fields reach the owner.
  TORNELL_TRY(CheckResponse(check_.CheckBlock(pairs, endStream, text), text));
  TORNELL_TRY(DeliverHeaders(pairs));
  // Without END_STREAM, more HEADERS or DATA follow on the stream.
  if (!endStream) return kStatusOk;
  EndedByPeer();
  return connection_->Owner()->DeliverEvent(kHttp2EventStreamEnd, nullptr, 0);
}

// Delivers each field as a two-entry list (name, value), reusing one list, then signals the end of
// the headers.
int Http2Engine::DeliverHeaders(const StringList& pairs) {
  Http2Owner* owner = connection_->Owner();
  StringList pair;
  for (HeaderPairCursor cursor(pairs); cursor.Next();) {
    (void)pair.Clear();  // Clear cannot fail
    TORNELL_TRY(pair.Add(cursor.Name(), cursor.NameLength()));
    TORNELL_TRY(pair.Add(cursor.Value(), cursor.ValueLength()));
    (void)owner->DeliverEvent(kHttp2EventHeader, &pair, 2);  // a field the owner refuses does not stop the block
  }
  // Only the result of the end event is passed back to the caller.
  return owner->DeliverEvent(kHttp2EventHeadersEnd, nullptr, 0);
}

// Turns a response check's status into a connection failure carrying the check's text.
int Http2Engine::CheckResponse(int status, const ByteString& text) {
  return status == kStatusOk ? kStatusOk : Fail(status, text.CStr());
}

int Http2Engine::OnPriority(const char* frame, int length) {
  Http2PriorityFrame priority;
  TORNELL_H2_PARSE(priority, frame, length);
  // One stream at a time: there is nothing to order.
  return priority.StreamId() == 0 ? Fail(kHttp2ProtocolError, "PROTOCOL_ERROR") : kStatusOk;
}

// Handles a reset: ignores it for other streams, rejects a second one, and otherwise closes the
// stream and decides how the response ends.
int Http2Engine::OnRstStream(const char* frame, int length) {
  Http2RstStreamFrame reset;
  TORNELL_H2_PARSE(reset, frame, length);
  if (reset.StreamId() == 0) {
    return Fail(kHttp2ProtocolError, "PROTOCOL_ERROR: Receive RstStream Frame with StreamIdentifier is 0.");
  }
  // Resets of other streams, or of a stream already reset (peerReset_ makes IsCurrent false), are
  // ignored.
  if (!IsCurrent(reset.StreamId())) return kStatusOk;
  if (ClosedByPeer()) {
    return Fail(kHttp2ProtocolError,
                FormatMessage("PROTOCOL_ERROR: Receive Headers Frame with error state {0}.", StateName(state_)));
  }
  // A stream we had already closed is marked closed by the peer; otherwise it closes here.
  if (state_ == kStreamClosed) {
    peerClosed_ = 1;
  } else {
    state_ = kStreamClosed;
  }
  // Read before being overwritten: whether END_STREAM came before the reset decides whether the
  // response stands.
  const bool responseEnded = remoteEnded_ != 0;
  remoteEnded_ = 1;
  // From here IsCurrent is false, so frames that were in flight for this stream are dropped.
  peerReset_ = 1;
  // Once END_STREAM is in, the answer stands whatever the code: the reset
  // only stops what is left of the upload (RFC 9113 8.1).
  if (responseEnded) return kStatusOk;
  if (reset.ErrorCode == kHttp2NoError) return EndCutByReset();
  // Refused before any of the response: nothing of the request was processed.
  if (reset.ErrorCode == kHttp2RefusedStream && check_.NothingReceived()) {
    connection_->NoteUnprocessed(Http2Connection::kRefused);
  }
  return ReportStreamReset(static_cast<int>(reset.ErrorCode), kStreamResetPattern);
}

// Without END_STREAM an answer is not complete (RFC 9113 8.1), even when the
// reset carries no error: the body is cut, and fails as a close would cut
// it. Only an answer that can have no content stands once its headers are in.
int Http2Engine::EndCutByReset() {
  // Ends the response cut by a NO_ERROR reset, either normally or with an error.
  Http2Owner* owner = connection_->Owner();
  if (check_.NoContentDue()) return owner->DeliverEvent(kHttp2EventStreamEnd, nullptr, 0);
  ByteString text;
  // If CheckEnd finds the body short of what the response promised, its own status and text are
  // used; otherwise the generic reset text is.
  const int shortBody = check_.CheckEnd(text);
  return shortBody != kStatusOk ? EndWithError(shortBody, text.CStr())
                                : EndWithError(kStatusHttp2StreamReset, kCutByResetText);
}

// Validates SETTINGS, applies each entry to the connection, and answers with an ACK.
int Http2Engine::OnSettings(const FrameHeader& header, const char* payload) {
  if (header.streamId != 0) {
    return Fail(kHttp2ProtocolError, "PROTOCOL_ERROR: Receive Settings Frame with StreamIdentifier is not 0.");
  }
  // An ACK of our settings changes nothing; it only needs an empty payload.
  if ((header.flags & Http2Frame::kFlagAck) != 0) {
    if (header.length == 0) return kStatusOk;
    return Fail(kHttp2FrameSizeError,
                FormatMessage("FRAME_SIZE_ERROR: Receive Settings Frame with Ack Flags but payloadLen is {0} not 0.",
                              int64_t{header.length}));
  }
  // Each entry takes 6 bytes, a 2-byte id and a 4-byte value. An 18-byte payload holds 3 entries;
  // a 20-byte one fails.
  if (header.length % 6 != 0) {
    return Fail(kHttp2FrameSizeError,
                FormatMessage("FRAME_SIZE_ERROR: Receive Settings Frame with payloadLen {0} not a multiple of 6.",
                              int64_t{header.length}));
  }
  // Checked before any entry is applied, so a flood fails with the settings unchanged.
  TORNELL_TRY(CheckAnswerRoom("ENHANCE_YOUR_CALM: Receive Settings Frame flood: more than {0} answers not yet sent."));
  // In the order sent: a setting given twice takes its last value.
  for (int at = 0; at + 6 <= header.length; at += 6) {
    const int id = static_cast<int>(BigEndian::Read(payload, header.length, at, 2));
    TORNELL_TRY(ApplySetting(id, BigEndian::Read(payload, header.length, at + 2, 4)));
  }
  // Reached only when every entry applied; a failing entry stops the loop and no ACK is sent.
  connection_->NotePeerSettings();
  Http2SettingsFrame ack;
  ack.SetAck(true);
  return WriteFrame(ack);
}

// Applies one entry, checking the values the protocol bounds and passing the rest to the
// connection.
int Http2Engine::ApplySetting(int id, uint32_t value) {
  switch (id) {
    case Http2SettingsFrame::kHeaderTableSize:
      return connection_->SetHeaderTableSize(ClampToInt(value));
    case Http2SettingsFrame::kEnablePush:
      if (value > 1) {
        return Fail(kHttp2ProtocolError,
                    FormatMessage("PROTOCOL_ERROR: Receive Settings Frame with ENABLE_PUSH {0}.", int64_t{value}));
      }
      return connection_->SetEnablePush(static_cast<int>(value));
    case Http2SettingsFrame::kMaxConcurrentStreams:
      return connection_->SetMaxConcurrentStreams(ClampToInt(value));
    // INITIAL_WINDOW_SIZE is checked against the 31-bit maximum and moves the open stream's send
    // window by the change.
    case Http2SettingsFrame::kInitialWindowSize: {
      if (value > kHttp2MaxWindow) {
        return Fail(kHttp2FlowControlError,
                    FormatMessage("FLOW_CONTROL_ERROR: Receive Settings Frame with INITIAL_WINDOW_SIZE {0}.",
                                  int64_t{value}));
      }
      // The open stream's window moves by the change (RFC 7540 6.9.2).
      const int64_t window = streamSendWindow_ + int64_t{value} - connection_->GetPeerInitialWindowSize();
      // Only a stream in progress has a window to move. The result may go negative, and is kept.
      if (state_ != kStreamIdle) {
        if (window > kHttp2MaxWindow) {
          return Fail(kHttp2FlowControlError,
                      FormatMessage("FLOW_CONTROL_ERROR: Receive Settings Frame raising the stream window to {0}.",
                                    window));
        }
        // Example: a window of 10000 with the initial size going from 65535 to 100000 becomes
        // 10000 + 100000 - 65535 = 44465.
        streamSendWindow_ = window;
      }
      // Stored after the window moved, because the shift above reads the old value.
      return connection_->SetPeerInitialWindowSize(static_cast<int>(value));
    }
    case Http2SettingsFrame::kMaxFrameSize:
      // The frame size must lie within the connection's own bounds.
      if (value < static_cast<uint32_t>(Http2Connection::kMinFrameSize) ||
          value > static_cast<uint32_t>(Http2Connection::kMaxFrameSizeLimit)) {
        return Fail(kHttp2ProtocolError,
                    FormatMessage("PROTOCOL_ERROR: Receive Settings Frame with MAX_FRAME_SIZE {0}.", int64_t{value}));
      }
      return connection_->SetMaxFrameSize(static_cast<int>(value));
    case Http2SettingsFrame::kMaxHeaderListSize:
      return connection_->SetMaxHeaderListSize(ClampToInt(value));
    default:
      return kStatusOk;  // unknown settings are ignored
  }
}

// Answers a PING with an ACK echoing its payload. PINGs that are acknowledgements are accepted
// silently.
int Http2Engine::OnPing(const char* frame, int length) {
  const FrameHeader header = ReadHeader(frame);
  if (header.streamId != 0) {
    return Fail(kHttp2ProtocolError, "PROTOCOL_ERROR: Receive Ping Frame with StreamIdentifier is not 0.");
  }
  // The payload must be exactly kOpaqueLength bytes.
  if (header.length != Http2PingFrame::kOpaqueLength) {
    return Fail(kHttp2FrameSizeError,
                FormatMessage("FRAME_SIZE_ERROR: Receive Ping Frame with PadLen {0} differet from Ping Frame PadLen "
                              "should be {1}.",
                              int64_t{header.length}, int64_t{Http2PingFrame::kOpaqueLength}));
  }
  if ((header.flags & Http2Frame::kFlagAck) != 0) return kStatusOk;
  TORNELL_TRY(CheckAnswerRoom("ENHANCE_YOUR_CALM: Receive Ping Frame flood: more than {0} answers not yet sent."));
  Http2PingFrame pong;
  pong.SetAck(true);
  // The echoed bytes are copied from just after the frame header.
  TORNELL_TRY(pong.OpaqueData.Set(frame + kHttp2FrameHeaderSize, length - kHttp2FrameHeaderSize));
  return WriteFrame(pong);
}

// Records the peer's GOAWAY on the connection and ends the current stream if the peer will not
// process it.
int Http2Engine::OnGoAway(const char* frame, int length) {
  if (ReadHeader(frame).streamId != 0) {
    return Fail(kHttp2ProtocolError, "PROTOCOL_ERROR: Receive GoAway Frame with StreamIdentifier is not 0.");
  }
  Http2GoAwayFrame goAway;
  TORNELL_H2_PARSE(goAway, frame, length);
  // Recorded whatever happens to the stream, so later streams can be refused before they open.
  connection_->NoteGoAway(static_cast<int>(goAway.LastStreamId), goAway.ErrorCode);
  // A stream the peer will not process ends here; one it will finishes,
  // and the owner closes the connection after it.
  if (!IsCurrent(streamId_) || streamId_ <= static_cast<int>(goAway.LastStreamId) || remoteEnded_ != 0) {
    // Nothing ends here when no stream is current, when the stream id is within the peer's last
    // stream id, or when the response has already ended.
    return kStatusOk;
  }
  // The stream is closed without a reset of ours, since the peer never processed it.
  state_ = kStreamClosed;
  remoteEnded_ = 1;
  connection_->NoteUnprocessed(Http2Connection::kAboveGoAway);
  return ReportStreamReset(static_cast<int>(goAway.ErrorCode), kGoAwayPattern);
}

// Unlike OnGoAway, this changes no stream state, since the stream never opened; it uses the GOAWAY
// code the connection stored.
int Http2Engine::RefuseUnopenedStream() {
  const int code = static_cast<int>(connection_->GoAwayCode());
  connection_->NoteUnprocessed(Http2Connection::kNotOpened);
  connection_->SetError(kStatusHttp2StreamReset,
                        FormatMessage(kGoAwayPattern, ErrorCodeText(code), ErrorCodeName(code)));
  return kStatusHttp2StreamReset;
}

// Adds a WINDOW_UPDATE increment to the connection's send window or the current stream's send
// window.
int Http2Engine::OnWindowUpdate(const char* frame, int length) {
  const FrameHeader header = ReadHeader(frame);
  // The payload must be exactly 4 bytes.
  if (header.length != 4) {
    return Fail(kHttp2FrameSizeError,
                FormatMessage("FRAME_SIZE_ERROR: Receive WindowUpdate Frame with PadLen {0} differet from PadLen "
                              "should be {1}.",
                              int64_t{header.length}, int64_t{4}));
  }
  const bool connectionLevel = header.streamId == 0;
  // Updates for other streams are dropped; connection-level updates always apply.
  if (!connectionLevel && !IsCurrent(header.streamId)) return kStatusOk;
  const int64_t increment =
      BigEndian::Read(frame, length, kHttp2FrameHeaderSize, 4) & Http2Frame::kStreamIdMask;
  // The increment is checked after masking, so a value with only the top bit set counts as 0.
  if (increment == 0) {
    return Fail(kHttp2ProtocolError, "PROTOCOL_ERROR: Receive WindowUpdata Frame with WindowIncrement is 0.");
  }
  // Example: a window of 2147483000 plus an increment of 1000 gives 2147484000, past 2147483647,
  // and fails.
  const int64_t window = (connectionLevel ? connection_->ConnectionSendWindow() : streamSendWindow_) + increment;
  if (window > kHttp2MaxWindow) {
    return Fail(kHttp2FlowControlError,
                FormatMessage("FLOW_CONTROL_ERROR: Receive WindowUpdate Frame raising the window to {0}.", window));
  }
  if (connectionLevel) {
    connection_->SetConnectionSendWindow(window);
  } else {
    streamSendWindow_ = window;
  }
  return kStatusOk;
}

}  // namespace tornell

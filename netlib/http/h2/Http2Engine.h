#pragma once
// The state of the one HTTP/2 stream in progress, and the reader that cuts
// the received bytes into frames and runs one handler per frame type. Only
// one stream is ever open; frames of other streams keep the header tables
// and the connection window in step and are otherwise dropped.
#include <cstdint>

#include <tornell/core/buffer/PtrList.h>
#include <tornell/core/text/ByteString.h>
#include <tornell/core/text/StringList.h>
#include <tornell/http/h2/HpackHeaderField.h>
#include <tornell/http/h2/Http2Frames.h>
#include <tornell/http/h2/Http2ResponseCheck.h>

namespace tornell {

class Http2Connection;

enum Http2StreamState {
  kStreamIdle = 0,
  kStreamOpened = 1,
  kStreamReservedLocal = 2,
  kStreamReservedRemote = 3,
  kStreamHalfClosedRemote = 4,
  kStreamHalfClosedLocal = 5,
  kStreamClosed = 6,
};

// HTTP/2 error codes beyond those of the frame layer.
constexpr int kHttp2NoError = 0;
constexpr int kHttp2FlowControlError = 3;
constexpr int kHttp2RefusedStream = 7;
constexpr int kHttp2Cancel = 8;
// A stream reset or refused by the peer; stored on the connection.
constexpr int kStatusHttp2StreamReset = 162;
constexpr int kStatusHttp2Wait = 301;
// The transport connection closed while an upload waited for window.
constexpr int kStatusHttp2Closed = 107;
// The connection has no owner to write through.
constexpr int kStatusHttp2NotConnected = 107;

// Flow-control windows are 31 bits.
constexpr int64_t kHttp2MaxWindow = 0x7FFFFFFF;
// What our receive windows are raised to after the preface, and refilled to
// when they fall to half. The preface's 65,535 would hold one stream to
// about half of what the link carries.
constexpr int kHttp2ReceiveWindow = 16 * 1024 * 1024;
// A header block gathered over CONTINUATION frames may not grow beyond this.
constexpr int kHttp2MaxHeaderBlock = 256 * 1024;
// Nor the header list of one response once decoded, counted as RFC 7541
// counts it (name + value + 32 per field); our SETTINGS announce it.
constexpr int kHttp2MaxHeaderList = 256 * 1024;
constexpr int kHttp2InternalError = 2;
constexpr int kHttp2EnhanceYourCalm = 11;
// What a peer may make us repeat or keep, as nghttp2 bounds it: answers
// (PING and SETTINGS acknowledgements, resets) waiting to be sent, empty
// DATA frames in a row, CONTINUATION frames in one header block, and the
// bytes that arrive while an answer is being written.
constexpr int kHttp2MaxQueuedAnswers = 1000;
constexpr int kHttp2MaxEmptyData = 1000;
constexpr int kHttp2MaxContinuations = 64;
constexpr int kHttp2MaxDeferredInput = 1024 * 1024;
// The last HTTP/2 error code; others go to the peer as INTERNAL_ERROR.
constexpr int kHttp2LastErrorCode = 13;

class Http2Engine {
 public:
  Http2Engine() = default;
  Http2Engine(const Http2Engine&) = delete;
  Http2Engine& operator=(const Http2Engine&) = delete;

  // The stream back to IDLE. Received bytes and a header block still being
  // gathered belong to the connection and stay.
  void Reset();
  // Drops the received bytes not yet processed (a new transport connection).
  void ClearInput();
  void Bind(Http2Connection* connection) { connection_ = connection; }
  Http2Connection* Connection() const { return connection_; }
  void SetStreamId(int id) { streamId_ = id; }
  int StreamId() const { return streamId_; }
  void SetStreamSendWindow(int64_t window) { streamSendWindow_ = window; }
  void SetStreamReceiveWindow(int64_t window) { streamReceiveWindow_ = window; }
  int64_t StreamSendWindow() const { return streamSendWindow_; }
  int64_t StreamReceiveWindow() const { return streamReceiveWindow_; }
  int State() const { return state_; }
  bool PeerClosed() const { return peerClosed_ != 0; }
  // True once the peer has ended or reset the stream: an upload stops there.
  bool RemoteEnded() const { return remoteEnded_ != 0; }
  int InputLength() const { return partialLength_; }
  // Bytes of answers waiting to be sent, and how many answers they are.
  int HeldLength() const { return held_.Length() + answers_.Length(); }
  int HeldAnswers() const { return heldAnswers_ + queuedAnswers_; }
  // Content bytes of the response the peer has yet to send: what its
  // content-length still promises, within the windows it may fill, less
  // the bytes already here and not yet taken apart (0: none known).
  int64_t ContentBytesDue() const;

  // ---- sending ----
  [[nodiscard]] int SendHeaders(StringList& headers, bool endStream);
  // Sends the bytes as DATA frames within the peer's windows, waiting for
  // WINDOW_UPDATE when they are spent.
  [[nodiscard]] int SendData(const char* data, int length, bool endStream);
  // As much of the bytes as the windows take now (up to a burst), never
  // waiting: `taken` counts them, 0 while a window is spent or once the
  // peer has ended the stream.
  [[nodiscard]] int SendAvailableData(const char* data, int length, bool endStream, int& taken);
  // The stream has sent its END_STREAM.
  bool LocalEnded() const { return localEnded_ != 0; }
  [[nodiscard]] int Close();
  [[nodiscard]] int SendRstStream(int streamId, int errorCode);
  // The connection ends with this error: GOAWAY carries the code and text.
  [[nodiscard]] int SendGoAway(int errorCode, const char* text);
  [[nodiscard]] int SendWindowUpdate(Http2WindowUpdateFrame& frame);

  // ---- receiving ----
  [[nodiscard]] int ProcessInput(const char* data, int length, int flag);
  // Keeps bytes that may not be answered yet; ProcessHeldInput runs them.
  [[nodiscard]] int HoldInput(const char* data, int length) { return deferred_.Append(data, length); }
  [[nodiscard]] int ProcessHeldInput();
  // Sends the answers to received frames kept for our next write; the owner
  // calls it before it waits, since the server may wait for them.
  [[nodiscard]] int SendHeldAnswers();

  // ---- texts ----
  static const char* ReasonPhrase(int code);
  static const char* StateName(int state);
  const char* ErrorCodeName(int code);
  static const char* ErrorCodeText(int code);
  const char* FormatMessage(const char* pattern, const char* a, const char* b = nullptr);
  const char* FormatMessage(const char* pattern, int64_t a);
  const char* FormatMessage(const char* pattern, int64_t a, int64_t b);
  // Event 3, then error 162 with the code's text on the connection.
  [[nodiscard]] int ReportStreamReset(int code, const char* pattern);
  // The peer's GOAWAY came before the stream was opened: error 162 with the
  // GOAWAY's code on the connection, as for a stream above its last stream
  // id; returns 162.
  int RefuseUnopenedStream();
  // Event 3, then the error on the connection: the owner ends the response
  // and finds it after the exchange.
  [[nodiscard]] int EndWithError(int code, const char* text);

 private:
  struct FrameHeader {
    int length = 0;
    int type = 0;
    int flags = 0;
    int streamId = 0;
  };

  static FrameHeader ReadHeader(const char* bytes);
  [[nodiscard]] int Consume(const char* data, int length);
  // Keeps the start of a frame that the next bytes complete.
  [[nodiscard]] int HoldPartial(const char* data, int length);
  void NotePartialAnswer();
  [[nodiscard]] int CheckHeader(const FrameHeader& header);
  [[nodiscard]] int Dispatch(const char* frame, int length);
  // Fails with the code and the formatted text (the connection keeps the
  // text); input handling then ends the connection with a GOAWAY.
  int Fail(int code, const char* text);
  // The stream in progress, as long as the peer has not reset it: frames
  // that were in flight when it did are dropped like another stream's.
  bool IsCurrent(int streamId) const { return streamId == streamId_ && state_ != kStreamIdle && peerReset_ == 0; }
  bool ClosedByPeer() const { return state_ == kStreamClosed && peerClosed_ != 0; }
  void EndedByPeer();

  [[nodiscard]] int OnData(const FrameHeader& header, const char* payload);
  [[nodiscard]] int OnHeaders(const char* frame, int length);
  [[nodiscard]] int OnPriority(const char* frame, int length);
  [[nodiscard]] int OnRstStream(const char* frame, int length);
  [[nodiscard]] int OnSettings(const FrameHeader& header, const char* payload);
  [[nodiscard]] int OnPushPromise(const char* frame, int length);
  [[nodiscard]] int OnPing(const char* frame, int length);
  [[nodiscard]] int OnGoAway(const char* frame, int length);
  [[nodiscard]] int OnWindowUpdate(const char* frame, int length);
  [[nodiscard]] int OnContinuation(const char* frame, int length);
  // A reset without error before END_STREAM.
  [[nodiscard]] int EndCutByReset();

  [[nodiscard]] int ApplySetting(int id, uint32_t value);
  [[nodiscard]] int RefillWindows(int streamId, bool streamToo);
  // Header blocks: the first fragment, further fragments, and the whole block.
  [[nodiscard]] int BeginBlock(int kind, int streamId, int promisedId, bool endStream, const ByteString& fragment,
                               bool endHeaders);
  [[nodiscard]] int AppendFragment(const ByteString& fragment);
  [[nodiscard]] int FinishBlock();
  [[nodiscard]] int DeliverHeaders(const StringList& pairs);
  [[nodiscard]] int CheckResponse(int status, const ByteString& text);
  [[nodiscard]] int WriteFrame(Http2Frame& frame);
  [[nodiscard]] int CheckSendState();
  void EndLocalSide();
  int64_t SendRoom() const;
  // DATA frames for the first bytes of `data` the room allows, in one write.
  [[nodiscard]] int WriteDataFrames(const char* data, int left, bool endStream, int64_t room, int& taken);
  [[nodiscard]] int SendAnswers();
  // Moves the answers to the frames just handled behind those held.
  [[nodiscard]] int KeepAnswers();
  // The answers not yet sent are dropped: the connection ends.
  void DropAnswers();
  // Room for one more answer to a frame of the kind `pattern` names
  // ({0}: the bound); past it the peer floods us.
  [[nodiscard]] int CheckAnswerRoom(const char* pattern);
  // A write of ours still waits for the socket (its wait is where input is
  // being handled), or the transport keeps bytes it has not sent: answers
  // written now could only queue behind them.
  bool OutputStuck() const;
  // One write through the owner, counted in writing_.
  template <class Write>
  int Writing(Write write) {
    ++writing_;
    const int status = write();
    --writing_;
    return status;
  }
  // No stream waits for data: window updates then matter only to the next
  // stream, and go out with the next frame written.
  bool AwaitsNoData() const { return state_ == kStreamIdle || remoteEnded_ != 0; }
  // The most body bytes one write of an upload takes.
  static constexpr int64_t kSendBurst = 256 * 1024;
  static constexpr uint8_t kAnswerWindow = 1;
  static constexpr uint8_t kAnswerSettingsAck = 2;
  static constexpr uint8_t kAnswerPingAck = 4;
  static constexpr uint8_t kAnswerOther = 8;
  static uint8_t AnswerKind(const Http2Frame& frame);
  // Moves the held answers to the end of `out`, ahead of what follows.
  [[nodiscard]] int TakeHeld(ByteString& out);
  // Writes the held answers; `deferrable`: they may wait a short while in
  // the transport for our next write.
  [[nodiscard]] int SendHeld(bool deferrable);

  Http2Connection* connection_ = nullptr;
  uint8_t peerClosed_ = 0;
  uint8_t remoteEnded_ = 0;
  uint8_t localEnded_ = 0;
  uint8_t peerReset_ = 0;
  // The error code of the protocol failure met while handling input, and
  // whether our GOAWAY has ended the connection for that.
  int failedCode_ = 0;
  uint8_t goAwaySent_ = 0;
  int state_ = kStreamIdle;
  int streamId_ = 1;
  int64_t streamSendWindow_ = 0;
  int64_t streamReceiveWindow_ = 0;
  // A frame begun in an earlier call: the first partialLength_ bytes of
  // partial_, which is sized once for the largest frame and never shrinks
  // while the connection lives, so a frame joined in it is handled in place.
  ByteString partial_;
  int partialLength_ = 0;
  // Bytes that arrived while a frame was being handled.
  ByteString deferred_;
  uint8_t busy_ = 0;
  ByteString errorText_;
  ByteString codeNameText_;
  PtrList<HpackHeaderField> headerFields_;
  // The current response: its rules, and the header list it has used up.
  Http2ResponseCheck check_;
  int64_t listSize_ = 0;
  // The header block being gathered: HEADERS or PUSH_PROMISE, its stream and
  // promised stream, and its END_STREAM flag.
  ByteString block_;
  int blockType_ = -1;
  int blockStreamId_ = 0;
  int blockPromisedId_ = 0;
  uint8_t blockEndStream_ = 0;
  ByteString frameOut_;
  // Frames written while received bytes were being handled, sent after them,
  // and the kinds among them (kAnswer* bits): what they are decides how soon
  // they must leave.
  ByteString answers_;
  uint8_t answerKinds_ = 0;
  // Answers kept for our next write, and their kinds. Written alone, such a
  // frame would hold the next request back under Nagle's algorithm until
  // the server's delayed acknowledgement (some 40 ms).
  ByteString held_;
  uint8_t heldKinds_ = 0;
  // SendHeldAnswers is writing them.
  uint8_t sendingHeld_ = 0;
  // Answers among the frames in answers_ and in held_.
  int queuedAnswers_ = 0;
  int heldAnswers_ = 0;
  // Writes of ours in progress (a wait inside one handles input).
  int writing_ = 0;
  // Empty DATA frames since the last one with a payload, and CONTINUATION
  // frames in the header block being gathered.
  int emptyData_ = 0;
  int continuations_ = 0;
};

}  // namespace tornell

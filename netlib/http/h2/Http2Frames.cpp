/*
 * Serializes and parses each HTTP/2 frame type other than HEADERS on top of the Http2Frame base.
 * Each Serialize sets the frame type (and the PADDED flag where it applies), writes its fields
 * into a FrameBuffer and hands it to Finish. Each Parse resets the subclass fields, lets the base
 * parse the header and payload, checks the payload size, then reads fields from the buffer
 * OpenPayload gives. Ids and increments are masked to 31 bits where the wire reserves the top bit.
 */
#include <tornell/http/h2/Http2Frames.h>

#include <tornell/core/base/Status.h>

namespace tornell {

namespace {

// Returns the raw 32 bits as unsigned, so a value with the top bit set does not appear negative to
// the caller.
uint32_t ReadU32(FrameBuffer& in) {
  int value = 0;
  // Callers check the length first, so the read cannot come up short.
  (void)in.GetU32(value);
  return static_cast<uint32_t>(value);
}

}  // namespace

// ---- DATA -----------------------------------------------------------------

int Http2DataFrame::Serialize(ByteString& out) {
  // Only the low byte counts: PadLength 300 becomes 44, and 256 becomes 0, so no padding is
  // written at all.
  const int pad = PadLength & 0xFF;
  FrameBuffer payload;
  SetType(kData);
  SetFlag(kFlagPadded, pad != 0);
  // The layout is an optional pad-length byte, then the data, then pad zero bytes.
  if (pad != 0) TORNELL_TRY(payload.PutU8(pad));
  TORNELL_TRY(payload.PutBytes(Data));
  TORNELL_TRY(PutPadding(payload, pad));
  return Finish(payload, out);
}

int Http2DataFrame::Parse(const void* data, int length) {
  // This Reset is the subclass's and clears only PadLength and Data; the base Parse resets the
  // header fields.
  Reset();
  TORNELL_TRY(Http2Frame::Parse(data, length));
  FrameBuffer in;
  TORNELL_TRY(OpenPayload(in));
  int available = 0;
  // No fixed fields precede the data, so everything after the pad byte except the padding is data.
  TORNELL_TRY(ReadPadding(in, 0, PadLength, available));
  return Data.Set(in.CurrentPointer(), available);
}

// ---- PRIORITY -------------------------------------------------------------

int Http2PriorityFrame::Serialize(ByteString& out) {
  FrameBuffer payload;
  SetType(kPriority);
  // Written as given, so the exclusive flag in the top bit goes out unchanged.
  TORNELL_TRY(payload.PutU32(static_cast<int>(StreamDependency)));
  TORNELL_TRY(payload.PutU8(Weight & 0xFF));
  return Finish(payload, out);
}

int Http2PriorityFrame::Parse(const void* data, int length) {
  Reset();
  TORNELL_TRY(Http2Frame::Parse(data, length));
  // Exactly 5 bytes: 4 for the dependency and 1 for the weight.
  TORNELL_TRY(RequireLength(5, true));
  FrameBuffer in;
  TORNELL_TRY(OpenPayload(in));
  StreamDependency = ReadU32(in);
  Weight = in.GetU8();
  return kStatusOk;
}

// ---- RST_STREAM -----------------------------------------------------------

int Http2RstStreamFrame::Serialize(ByteString& out) {
  FrameBuffer payload;
  SetType(kRstStream);
  TORNELL_TRY(payload.PutU32(static_cast<int>(ErrorCode)));
  return Finish(payload, out);
}

int Http2RstStreamFrame::Parse(const void* data, int length) {
  Reset();
  TORNELL_TRY(Http2Frame::Parse(data, length));
  TORNELL_TRY(RequireLength(4, true));
  FrameBuffer in;
  TORNELL_TRY(OpenPayload(in));
  ErrorCode = ReadU32(in);
  return kStatusOk;
}

// ---- SETTINGS -------------------------------------------------------------

int Http2SettingsFrame::Serialize(ByteString& out) {
  FrameBuffer payload;
  SetType(kSettings);
  // Ids are written in ascending order from 1 to 6, each as a 2-byte id and a 4-byte value; a
  // value equal to kAbsent counts as unset and is skipped.
  for (int id = 1; id <= kSettingCount; ++id) {
    if (Get(id) == kAbsent) continue;
    TORNELL_TRY(payload.PutU16(id));
    TORNELL_TRY(payload.PutU32(static_cast<int>(Get(id))));
  }
  return Finish(payload, out);
}

int Http2SettingsFrame::Parse(const void* data, int length) {
  Reset();
  TORNELL_TRY(Http2Frame::Parse(data, length));
  // A zero-length payload, as in an ACK, passes and sets nothing.
  if (Length() % 6 != 0) {
    return Fail(kHttp2FrameSizeError, "with payload length not a multiple of 6.");
  }
  FrameBuffer in;
  TORNELL_TRY(OpenPayload(in));
  while (in.Remaining() >= 6) {
    const int id = in.GetU16();
    // A later entry with the same id overwrites an earlier one.
    Set(id, ReadU32(in));  // unknown ids are ignored
  }
  return kStatusOk;
}

// ---- PUSH_PROMISE ---------------------------------------------------------

int Http2PushPromiseFrame::Serialize(ByteString& out) {
  const int pad = PadLength & 0xFF;
  FrameBuffer payload;
  SetType(kPushPromise);
  SetFlag(kFlagPadded, pad != 0);
  if (pad != 0) TORNELL_TRY(payload.PutU8(pad));
  // The reserved top bit of the promised id is cleared on write, as on read.
  TORNELL_TRY(payload.PutU32(static_cast<int>(PromisedStreamId & kStreamIdMask)));
  TORNELL_TRY(payload.PutBytes(HeaderBlock));
  TORNELL_TRY(PutPadding(payload, pad));
  return Finish(payload, out);
}

int Http2PushPromiseFrame::Parse(const void* data, int length) {
  Reset();
  TORNELL_TRY(Http2Frame::Parse(data, length));
  FrameBuffer in;
  TORNELL_TRY(OpenPayload(in));
  int available = 0;
  // The 4 fixed bytes of the promised stream id must fit after the pad byte; what is left after
  // the padding is the header block.
  TORNELL_TRY(ReadPadding(in, 4, PadLength, available));
  PromisedStreamId = ReadU32(in) & kStreamIdMask;
  return HeaderBlock.Set(in.CurrentPointer(), available);
}

// ---- PING -----------------------------------------------------------------

int Http2PingFrame::Serialize(ByteString& out) {
  FrameBuffer payload;
  SetType(kPing);
  TORNELL_TRY(payload.PutBytes(OpaqueData));
  return Finish(payload, out);
}

int Http2PingFrame::Parse(const void* data, int length) {
  Reset();
  TORNELL_TRY(Http2Frame::Parse(data, length));
  TORNELL_TRY(RequireLength(kOpaqueLength, true));
  // The 8 bytes are copied straight from the payload, without going through a FrameBuffer.
  return OpaqueData.Set(PayloadData(), PayloadLength());
}

// ---- GOAWAY ---------------------------------------------------------------

int Http2GoAwayFrame::Serialize(ByteString& out) {
  FrameBuffer payload;
  SetType(kGoAway);
  TORNELL_TRY(payload.PutU32(static_cast<int>(LastStreamId & kStreamIdMask)));
  TORNELL_TRY(payload.PutU32(static_cast<int>(ErrorCode)));
  TORNELL_TRY(payload.PutBytes(DebugData));
  return Finish(payload, out);
}

int Http2GoAwayFrame::Parse(const void* data, int length) {
  Reset();
  TORNELL_TRY(Http2Frame::Parse(data, length));
  // At least 8 bytes: the last stream id and the error code. Any further bytes are debug data,
  // possibly none.
  TORNELL_TRY(RequireLength(8, false));
  FrameBuffer in;
  TORNELL_TRY(OpenPayload(in));
  LastStreamId = ReadU32(in) & kStreamIdMask;
  ErrorCode = ReadU32(in);
  return DebugData.Set(in.CurrentPointer(), in.Remaining());
}

// ---- WINDOW_UPDATE --------------------------------------------------------

int Http2WindowUpdateFrame::Serialize(ByteString& out) {
  FrameBuffer payload;
  SetType(kWindowUpdate);
  // The reserved top bit is cleared on write, as on read.
  TORNELL_TRY(payload.PutU32(static_cast<int>(Increment & kStreamIdMask)));
  return Finish(payload, out);
}

int Http2WindowUpdateFrame::Parse(const void* data, int length) {
  Reset();
  TORNELL_TRY(Http2Frame::Parse(data, length));
  TORNELL_TRY(RequireLength(4, true));
  FrameBuffer in;
  TORNELL_TRY(OpenPayload(in));
  Increment = ReadU32(in) & kStreamIdMask;
  return kStatusOk;
}

// ---- CONTINUATION ---------------------------------------------------------

int Http2ContinuationFrame::Serialize(ByteString& out) {
  FrameBuffer payload;
  SetType(kContinuation);
  TORNELL_TRY(payload.PutBytes(HeaderBlock));
  return Finish(payload, out);
}

int Http2ContinuationFrame::Parse(const void* data, int length) {
  Reset();
  TORNELL_TRY(Http2Frame::Parse(data, length));
  // The whole payload is the fragment, since this frame has no padding or fixed fields.
  return HeaderBlock.Set(PayloadData(), PayloadLength());
}

}  // namespace tornell

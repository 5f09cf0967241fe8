/*
 * Declares one class per HTTP/2 frame type other than HEADERS, each derived from Http2Frame with
 * its fields as public members. Each class has its own non-virtual Reset that clears only its own
 * fields; it is called from the constructor and at the start of Parse, while the header fields are
 * cleared by the base. Serialize and Parse override the base virtuals, and FrameName supplies the
 * name that the base's error texts use.
 */
#pragma once
// The HTTP/2 frame types other than HEADERS (RFC 7540 section 6). Each object
// is filled and serialized, or parsed from one whole frame.
#include <cstdint>

#include <tornell/http/h2/Http2Frame.h>

namespace tornell {

class Http2DataFrame : public Http2Frame {
 public:
  Http2DataFrame() { Reset(); }
  // Hides Http2Frame::Reset instead of overriding it, so calling it leaves the type, flags, stream
  // id and payload as they were.
  void Reset() { PadLength = 0; (void)Data.Clear(); }
  [[nodiscard]] int Serialize(ByteString& out) override;
  [[nodiscard]] int Parse(const void* data, int length) override;
  // Serialize changes only the PADDED flag, so SetEndStream must be called before Serialize for
  // the flag to go out.
  bool EndStream() const { return HasFlag(kFlagEndStream); }
  void SetEndStream(bool on) { SetFlag(kFlagEndStream, on); }

  // Parse stores the received pad length; Serialize uses only its low byte.
  int PadLength = 0;  // 0 to 255
  ByteString Data;    // padding removed

 protected:
  const char* FrameName() const override { return "Data Frame"; }
};

class Http2PriorityFrame : public Http2Frame {
 public:
  Http2PriorityFrame() { Reset(); }
  void Reset() { StreamDependency = 0; Weight = 0; }
  [[nodiscard]] int Serialize(ByteString& out) override;
  [[nodiscard]] int Parse(const void* data, int length) override;

  // Parse keeps the raw 32 bits, so callers split the exclusive bit from the 31-bit id themselves.
  uint32_t StreamDependency = 0;  // the top bit is the exclusive flag
  // Parse reads one byte, so this is 0 to 255 after a parse.
  int Weight = 0;

 protected:
  const char* FrameName() const override { return "Priority Frame"; }
};

class Http2RstStreamFrame : public Http2Frame {
 public:
  Http2RstStreamFrame() { Reset(); }
  void Reset() { ErrorCode = 0; }
  [[nodiscard]] int Serialize(ByteString& out) override;
  [[nodiscard]] int Parse(const void* data, int length) override;

  uint32_t ErrorCode = 0;

 protected:
  const char* FrameName() const override { return "RstStream Frame"; }
};

class Http2SettingsFrame : public Http2Frame {
 public:
  static constexpr int kHeaderTableSize = 1;
  static constexpr int kEnablePush = 2;
  static constexpr int kMaxConcurrentStreams = 3;
  static constexpr int kInitialWindowSize = 4;
  static constexpr int kMaxFrameSize = 5;
  static constexpr int kMaxHeaderListSize = 6;
  static constexpr int kSettingCount = 6;
  // Serialize writes only the settings whose value differs from this marker.
  static constexpr uint32_t kAbsent = 0xFFFFFFFF;

  Http2SettingsFrame() { Reset(); }
  void Reset() {
    // Every setting starts absent, so a fresh frame serializes with an empty payload.
    for (uint32_t& value : Values) value = kAbsent;
  }
  [[nodiscard]] int Serialize(ByteString& out) override;
  [[nodiscard]] int Parse(const void* data, int length) override;
  bool IsAck() const { return HasFlag(kFlagAck); }
  void SetAck(bool on) { SetFlag(kFlagAck, on); }

  // Setting id 1 to 6; kAbsent for another id or a setting not present.
  uint32_t Get(int id) const { return (id >= 1 && id <= kSettingCount) ? Values[id - 1] : kAbsent; }
  // Ids outside 1 to 6 are dropped, which is how Parse ignores unknown settings.
  void Set(int id, uint32_t value) {
    if (id >= 1 && id <= kSettingCount) Values[id - 1] = value;
  }

  // Values[id - 1] holds setting id; for example, kInitialWindowSize (4) lives at Values[3].
  uint32_t Values[kSettingCount] = {};

 protected:
  const char* FrameName() const override { return "Settings Frame"; }
};

class Http2PushPromiseFrame : public Http2Frame {
 public:
  Http2PushPromiseFrame() { Reset(); }
  void Reset() { PadLength = 0; PromisedStreamId = 0; (void)HeaderBlock.Clear(); }
  [[nodiscard]] int Serialize(ByteString& out) override;
  [[nodiscard]] int Parse(const void* data, int length) override;
  // There is no setter here; Serialize leaves this flag as it was set through SetFlags.
  bool EndHeaders() const { return HasFlag(kFlagEndHeaders); }

  int PadLength = 0;
  // Masked to 31 bits on both parse and serialize.
  uint32_t PromisedStreamId = 0;
  // The header block fragment as received; the engine decodes the whole
  // block once its last fragment has arrived.
  ByteString HeaderBlock;

 protected:
  const char* FrameName() const override { return "PushPromise Frame"; }
};

class Http2PingFrame : public Http2Frame {
 public:
  // Parse requires a payload of exactly this many bytes.
  static constexpr int kOpaqueLength = 8;

  Http2PingFrame() { Reset(); }
  void Reset() { (void)OpaqueData.Clear(); }
  [[nodiscard]] int Serialize(ByteString& out) override;
  [[nodiscard]] int Parse(const void* data, int length) override;
  bool IsAck() const { return HasFlag(kFlagAck); }
  void SetAck(bool on) { SetFlag(kFlagAck, on); }

  // Serialize writes these bytes as given, whatever their length.
  ByteString OpaqueData;

 protected:
  const char* FrameName() const override { return "Ping Frame"; }
};

class Http2GoAwayFrame : public Http2Frame {
 public:
  Http2GoAwayFrame() { Reset(); }
  void Reset() { LastStreamId = 0; ErrorCode = 0; (void)DebugData.Clear(); }
  [[nodiscard]] int Serialize(ByteString& out) override;
  [[nodiscard]] int Parse(const void* data, int length) override;

  // Masked to 31 bits on both read and write.
  uint32_t LastStreamId = 0;
  uint32_t ErrorCode = 0;
  // The bytes after the first 8 of the payload; empty when the frame carries none.
  ByteString DebugData;

 protected:
  const char* FrameName() const override { return "GoAway Frame"; }
};

class Http2WindowUpdateFrame : public Http2Frame {
 public:
  Http2WindowUpdateFrame() { Reset(); }
  void Reset() { Increment = 0; }
  [[nodiscard]] int Serialize(ByteString& out) override;
  [[nodiscard]] int Parse(const void* data, int length) override;

  // Only 31 bits are kept; the reserved bit is cleared on both read and write.
  uint32_t Increment = 0;

 protected:
  const char* FrameName() const override { return "WindowUpdate Frame"; }
};

class Http2ContinuationFrame : public Http2Frame {
 public:
  Http2ContinuationFrame() { Reset(); }
  void Reset() { (void)HeaderBlock.Clear(); }
  [[nodiscard]] int Serialize(ByteString& out) override;
  [[nodiscard]] int Parse(const void* data, int length) override;
  bool EndHeaders() const { return HasFlag(kFlagEndHeaders); }
  // Like the other flags, this must be set before Serialize to appear in the header.
  void SetEndHeaders(bool on) { SetFlag(kFlagEndHeaders, on); }

  ByteString HeaderBlock;  // the fragment as received

 protected:
  const char* FrameName() const override { return "Continuation Frame"; }
};

}  // namespace tornell

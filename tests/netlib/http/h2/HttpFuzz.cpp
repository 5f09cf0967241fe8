// libFuzzer target for what the HTTP/2 layer reads from a peer. The target is
// picked by HTTP_FUZZ_TARGET: hpack (header blocks, fresh or warm table),
// frames (the input as a frame of every type) or engine (the input as the
// byte stream a server sends to the connection engine, in pieces).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include <tornell/core/buffer/PtrList.h>
#include <tornell/core/text/StringList.h>
#include <tornell/http/h2/HpackStaticTable.h>
#include <tornell/http/h2/Http2Connection.h>
#include <tornell/http/h2/Http2Frames.h>
#include <tornell/http/h2/Http2HeadersFrame.h>
#include "../../../support/FuzzRequire.h"

using namespace tornell;

namespace {

// RFC 7541 C.3, so later blocks can refer to dynamic entries.
const char* const kWarmBlocks[] = {
    "\x82\x86\x84\x41\x0f" "www.example.com",
    "\x82\x86\x84\xbe\x58\x08" "no-cache",
    "\x82\x87\x85\xbf\x40\x0a" "custom-key" "\x0c" "custom-value",
};
// Fuzz entry point with three targets chosen by HTTP_FUZZ_TARGET. The hpack target decodes the
// input as a header block into a fresh, warmed or size-limited table. It then re-encodes what
// decoded, decodes that again, and finally decodes it under a header-list bound. The frames target
// parses the input as each of ten frame types and checks that serialize, parse and serialize again
// give stable bytes. The engine target feeds the input in pieces, through NullOwner, to an
// Http2Connection with one open stream, then checks statuses and window bounds. Require reports
// each broken rule.
const int kWarmLengths[] = {20, 14, 29};

// Copies each entry with its stored length, so embedded NUL bytes survive and two vectors compare
// exactly.
std::vector<std::string> Entries(const StringList& list) {
  std::vector<std::string> out;
  for (int i = 0; i < list.Count(); ++i) out.emplace_back(list.Get(i), list.EntryLength(i));
  return out;
}

// The first byte is the mode. Bit 0 warms the table with the three fixed blocks, bit 1 limits it
// to (mode >> 2) * 64 bytes, bit 7 is passed to the encoder, and (mode >> 3) * 40 is the list
// bound. For example, mode 0x0A gives no warm-up, a limit of 2 * 64 = 128 and a bound of 1 * 40 =
// 40.
void FuzzHpack(const uint8_t* data, size_t size) {
  if (size < 1) return;
  const int mode = data[0];
  ++data;
  --size;
  HpackStaticTable table;
  if (mode & 1) {
    for (int i = 0; i < 3; ++i) {
      StringList warm;
      Require(Http2HeadersFrame::DecodeHeaderBlock(kWarmBlocks[i], 0, kWarmLengths[i], table, warm) == 0, "warm");
    }
  }
  if (mode & 2) table.SetSizeLimit((mode >> 2) * 64);
  StringList fields;
  ByteString error;
  const int status = Http2HeadersFrame::DecodeHeaderBlock(data, 0, static_cast<int>(size), table, fields, &error);
  // A decode may only succeed or return 9, and a failure must leave error text. The table must
  // stay within its maximum and within 4096, and names and values must come in pairs.
  Require(status == 0 || status == 9, "decode status");
  Require(status == 0 || error.Length() > 0, "decode error text");
  Require(table.Size() <= table.MaxSize() && table.MaxSize() <= 4096, "table bounds");
  Require(fields.Count() % 2 == 0, "pairs");
  if (status != 0) return;
  // What decoded codes again, and a fresh pair of tables reads it back.
  PtrList<HpackHeaderField> list;
  for (int i = 0; i < fields.Count(); i += 2) {
    HpackHeaderField field;
    Require(field.Set(fields.Get(i), fields.EntryLength(i), fields.Get(i + 1), fields.EntryLength(i + 1)) == 0, "set");
    Require(list.Add(field) == 0, "add");
  }
  // Fresh encoder and decoder tables, so the round trip does not depend on the warmed or limited
  // table used above.
  HpackStaticTable encoder;
  HpackStaticTable decoder;
  ByteString block;
  Require(Http2HeadersFrame::EncodeHeaderBlock((mode & 0x80) != 0, list, encoder, "cookie", block) == 0, "encode");
  StringList again;
  Require(Http2HeadersFrame::DecodeHeaderBlock(block.Data(), 0, block.Length(), decoder, again) == 0, "decode again");
  Require(Entries(again) == Entries(fields), "round trip");
  // Under a header list bound the same fields come out, or a refusal after
  // a leading part of them that fits the bound.
  HpackStaticTable bounded;
  StringList some;
  int64_t listSize = 0;
  // The bound counts each field as name plus value plus 32, as keptSize does below. With mode >> 3
  // equal to 2 the bound is 80: fields "a"/"b" cost 34 each, so two fit at 68, while a third would
  // reach 102 and must be refused.
  const int64_t limit = (mode >> 3) * 40;
  const int cut = Http2HeadersFrame::DecodeHeaderBlock(block.Data(), 0, block.Length(), bounded, some, &error,
                                                       &listSize, limit);
  Require(cut == 0 || cut == kStatusHttp2Malformed, "bounded status");
  std::vector<std::string> kept = Entries(some);
  std::vector<std::string> all = Entries(fields);
  Require(kept.size() <= all.size() && std::equal(kept.begin(), kept.end(), all.begin()), "bounded prefix");
  int64_t keptSize = 0;
  for (size_t i = 0; i < kept.size(); ++i) keptSize += static_cast<int64_t>(kept[i].size()) + (i % 2 == 0 ? 32 : 0);
  // A decode succeeds exactly when every entry came out, and a refused decode must still keep a
  // prefix that fits the bound.
  Require(keptSize <= limit && (cut == 0) == (kept.size() == all.size()), "bounded size");
}

// Parse statuses other than 0, 1, 6 and 1080 fail the target. A parsed frame must report a length
// of at most 16384 and a non-negative stream id. Only the two serialized forms are compared, not
// the input, so a frame that parses but serializes differently from its input still passes.
template <typename Frame>
void ParseAs(const std::string& bytes) {
  Frame frame;
  const int status = frame.Parse(bytes.data(), static_cast<int>(bytes.size()));
  Require(status == 0 || status == 1 || status == 6 || status == 1080, "parse status");
  if (status != 0) {
    Require(std::strlen(frame.GetLastErrorText()) > 0, "parse error text");
    return;
  }
  Require(frame.Length() <= 16384 && frame.StreamId() >= 0, "header bounds");
  // A parsed frame serializes and parses to the same bytes.
  ByteString out;
  Require(frame.Serialize(out) == 0, "serialize");
  Frame again;
  Require(again.Parse(out.Data(), out.Length()) == 0, "parse again");
  ByteString twice;
  Require(again.Serialize(twice) == 0, "serialize again");
  Require(out.Length() == twice.Length() && std::memcmp(out.Data(), twice.Data(), out.Length()) == 0, "stable");
}

// Unless the top bit of the first byte is set, the 24-bit length is rewritten to the real payload
// size, so 20 input bytes get length 11. Otherwise the fuzzer's own length stands, which tests
// mismatched lengths.
void FuzzFrames(const uint8_t* data, size_t size) {
  std::string bytes(reinterpret_cast<const char*>(data), size);
  if (bytes.size() >= 9) {
    // Mostly a length that matches what follows, so payloads get read.
    const size_t payload = bytes.size() - 9;
    if ((bytes[0] & 0x80) == 0 && payload <= 0xFFFFFF) {
      bytes[0] = static_cast<char>(payload >> 16);
      bytes[1] = static_cast<char>(payload >> 8);
      bytes[2] = static_cast<char>(payload);
    }
  }
  // The same bytes are parsed as types 0 to 9, with the type byte overwritten each time; type 9
  // takes the default branch.
  for (int type = 0; type < 10; ++type) {
    if (bytes.size() >= 4) bytes[3] = static_cast<char>(type);
    switch (type) {
      case 0: ParseAs<Http2DataFrame>(bytes); break;
      case 1: ParseAs<Http2HeadersFrame>(bytes); break;
      case 2: ParseAs<Http2PriorityFrame>(bytes); break;
      case 3: ParseAs<Http2RstStreamFrame>(bytes); break;
      case 4: ParseAs<Http2SettingsFrame>(bytes); break;
      case 5: ParseAs<Http2PushPromiseFrame>(bytes); break;
      case 6: ParseAs<Http2PingFrame>(bytes); break;
      case 7: ParseAs<Http2GoAwayFrame>(bytes); break;
      case 8: ParseAs<Http2WindowUpdateFrame>(bytes); break;
      default: ParseAs<Http2ContinuationFrame>(bytes); break;
    }
  }
}

// Writes vanish, waits end at once, events are counted.
class NullOwner : public Http2Owner {
 public:
  int GetLogLevel() override { return 3; }
  int Log(const char*, const char*) override { return 0; }
  bool IsInterruptPending() override { return false; }
  int DoEvents() override { return 1; }
  int SendText(const char*) override { return 0; }
  int SendBytes(const char*, int length) override { return length >= 0 ? 0 : 1; }
  int SendInChunks(const char*, int length, int, int) override { return length >= 0 ? 0 : 1; }
  int DeliverEvent(int kind, const void* data, int length) override {
    Require(kind >= 0 && kind <= 3, "event kind");
    if (kind == kHttp2EventHeader) Require(static_cast<const StringList*>(data)->Count() == 2 && length == 2, "pair");
    if (kind == kHttp2EventData) Require(data != nullptr && length > 0 && length <= 16384, "data");
    return 0;
  }
};

// Bit 0 of the mode is passed to OpenStream, and only when it is clear is a body sent after the
// input. The other bits pick the piece size: mode 0x05 gives (5 >> 1) & 63 = 2, so 3-byte pieces,
// while mode 0 or 1 feeds everything at once.
void FuzzEngine(const uint8_t* data, size_t size) {
  if (size < 1) return;
  const int mode = data[0];
  ++data;
  --size;
  Http2Connection connection;
  NullOwner owner;
  connection.BindProtocol(&owner);
  Require(connection.SendPreface() == 0, "preface");
  StringList headers;
  for (const char* entry : {":method", "POST", ":scheme", "https", ":path", "/", ":authority", "a:443"}) {
    Require(headers.Add(entry) == 0, "header");
  }
  Require(connection.OpenStream(headers, (mode & 1) != 0) == 0, "open");
  // Pieces of 1 to 64 bytes, or the whole input at once.
  const size_t piece = (mode >> 1) == 0 ? size : static_cast<size_t>((mode >> 1) & 63) + 1;
  int status = 0;
  // Feeding stops at the first non-zero status, which must be one of the listed ones and must
  // leave error text.
  for (size_t at = 0; at < size && status == 0; at += piece) {
    const size_t n = size - at < piece ? size - at : piece;
    status = connection.OnDataIn(reinterpret_cast<const char*>(data) + at, static_cast<int>(n), 0);
  }
  Require(status == 0 || status == 1 || status == 3 || status == 6 || status == 9 || status == kStatusHttp2Malformed,
          "engine status");
  Require(status == 0 || std::strlen(connection.GetLastErrorText()) > 0, "engine error text");
  Http2Engine& engine = connection.Engine();
  // Whatever WINDOW_UPDATE or SETTINGS frames the input carried, send windows must stay within
  // kHttp2MaxWindow and receive windows must not go negative.
  Require(engine.StreamSendWindow() <= kHttp2MaxWindow && connection.ConnectionSendWindow() <= kHttp2MaxWindow,
          "send windows");
  Require(engine.StreamReceiveWindow() >= 0 && connection.ConnectionReceiveWindow() >= 0, "receive windows");
  // A 100-byte body is sent only when the input left status 0 and bit 0 was clear; 1 and 301 are
  // accepted alongside success.
  if (status == 0 && (mode & 1) == 0) {
    const char body[100] = {};
    const int sent = connection.SendData(body, sizeof body, true);
    Require(sent == 0 || sent == 1 || sent == 301, "send status");
  }
  // CloseStream must succeed unless the stream is already idle.
  Require(connection.CloseStream() == 0 || engine.State() == kStreamIdle, "close");
}

}  // namespace

// The variable is read once, on the first input, and a missing or unknown value runs the hpack
// target. The function always returns 0, as libFuzzer expects.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const char* target = std::getenv("HTTP_FUZZ_TARGET");
  const std::string which = target != nullptr ? target : "hpack";
  if (which == "frames") {
    FuzzFrames(data, size);
  } else if (which == "engine") {
    FuzzEngine(data, size);
  } else {
    FuzzHpack(data, size);
  }
  return 0;
}

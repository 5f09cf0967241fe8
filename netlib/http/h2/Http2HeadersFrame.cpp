/*
 * Builds and reads the payload of an HTTP/2 HEADERS frame. Serialize lays out the optional
 * pad-length byte, then the dependency and weight when the PRIORITY flag is set, then the header
 * block and the padding, and hands the payload to the base frame's Finish. Parse reverses this
 * after the base class has read the frame header. EncodeHeaders fills HeaderBlock through the
 * static HPACK encoder, following UseHuffman.
 */
#include <tornell/http/h2/Http2HeadersFrame.h>

#include <tornell/core/base/Status.h>

namespace tornell {

int Http2HeadersFrame::Serialize(ByteString& out) {
  const int pad = PadLength & 0xFF;
  FrameBuffer payload;
  SetType(kHeaders);
  SetFlag(kFlagPadded, pad != 0);
  if (pad != 0) TORNELL_TRY(payload.PutU8(pad));
  if (HasPriority()) {
    TORNELL_TRY(payload.PutU32(static_cast<int>(StreamDependency)));
    TORNELL_TRY(payload.PutU8(Weight & 0xFF));
  }
  TORNELL_TRY(payload.PutBytes(HeaderBlock));
  TORNELL_TRY(PutPadding(payload, pad));
  return Finish(payload, out);
}

int Http2HeadersFrame::Parse(const void* data, int length) {
  Reset();
  TORNELL_TRY(Http2Frame::Parse(data, length));
  FrameBuffer in;
  TORNELL_TRY(OpenPayload(in));
  int available = 0;
  // The 5 priority bytes (4 of dependency, 1 of weight) are passed in so that available counts
  // only the header block fragment lying between them and the padding.
  TORNELL_TRY(ReadPadding(in, HasPriority() ? 5 : 0, PadLength, available));
  if (HasPriority()) {
    int dependency = 0;
    TORNELL_TRY(in.GetU32(dependency));
    StreamDependency = static_cast<uint32_t>(dependency);
    Weight = in.GetU8();
  }
  return HeaderBlock.Set(in.CurrentPointer(), available);
}

int Http2HeadersFrame::EncodeHeaders(PtrList<HpackHeaderField>& fields, HpackStaticTable& table,
                                     const char* withoutIndexing) {
  return EncodeHeaderBlock(UseHuffman, fields, table, withoutIndexing, HeaderBlock);
}

}  // namespace tornell

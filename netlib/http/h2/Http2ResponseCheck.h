#pragma once
// The rules a response must keep to be taken (RFC 9113 sections 8.1 to 8.3):
// valid field names and values, exactly one :status before the regular
// fields and none in the trailers, no connection-specific fields, DATA only
// after the final response's headers, and as many DATA bytes as its
// content-length announced. A response breaking one is malformed: the
// caller fails it with PROTOCOL_ERROR and the text given (the code returned
// is kStatusHttp2Malformed where the body and its content-length disagree).
#include <cstdint>

#include <tornell/core/text/ByteString.h>
#include <tornell/core/text/StringList.h>

namespace tornell {

class Http2ResponseCheck {
 public:
  // A new response; the one to a HEAD request has no content.
  void Reset(bool headRequest);

  // One decoded header block of the response, before any of it is
  // delivered; endStream when the block ends the stream.
  [[nodiscard]] int CheckBlock(const StringList& pairs, bool endStream, ByteString& text);
  // A DATA frame's content (padding left out), before it is delivered.
  [[nodiscard]] int CheckData(int64_t length, bool endStream, ByteString& text);
  // No header block and no content of the response has come yet.
  bool NothingReceived() const { return blockSeen_ == 0 && received_ == 0; }
  // A final answer without content (to HEAD, a 204 or a 304) whose header
  // block is in: nothing more of it can come.
  bool NoContentDue() const { return finalSeen_ != 0 && noContent_ != 0; }
  // The end of the stream: a refusal when its content is shorter than its
  // content-length.
  [[nodiscard]] int CheckEnd(ByteString& text) const;
  // The content bytes its content-length still promises (0: none announced).
  int64_t ContentLeft() const {
    return noContent_ == 0 && contentLength_ > received_ ? contentLength_ - received_ : 0;
  }

 private:
  struct Block;
  [[nodiscard]] int CheckField(Block& block, const char* name, int nameLength, const char* value, int valueLength,
                               ByteString& text);
  [[nodiscard]] int CheckPseudo(Block& block, const char* name, const char* value, int valueLength,
                                ByteString& text);
  [[nodiscard]] int CheckContentLength(const char* value, int valueLength, ByteString& text);

  uint8_t headRequest_ = 0;
  uint8_t finalSeen_ = 0;
  uint8_t blockSeen_ = 0;
  uint8_t noContent_ = 0;
  int64_t contentLength_ = -1;
  int64_t received_ = 0;
};

}  // namespace tornell

/*
 * Validates a response's header blocks and DATA frames as they arrive, keeping state across calls.
 * Reset starts a response, CheckBlock runs each decoded block through CheckField and CheckPseudo,
 * and CheckData counts content bytes against the content-length taken from the final response's
 * block. A Block lives for one CheckBlock call, while finalSeen_, noContent_, contentLength_ and
 * received_ carry over between blocks and frames. Each refusal writes its message into text and
 * returns PROTOCOL_ERROR or kStatusHttp2Malformed.
 */
#include <tornell/http/h2/Http2ResponseCheck.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include <tornell/core/base/Status.h>
#include <tornell/http/h2/HeaderPairCursor.h>
#include <tornell/http/h2/Http2HeadersFrame.h>
#include <tornell/http/h2/Http2Status.h>

namespace tornell {

namespace {

// Longest decimal content-length taken: 18 digits cannot overflow 63 bits.
constexpr int kMaxLengthDigits = 18;
// Names and values quoted in a text are cut to this.
constexpr int kQuoted = 64;

// The text of a refusal, and its code: a malformed answer is the
// connection's PROTOCOL_ERROR; a body at odds with its content-length is the
// caller's protocol error.
int Refuse(int code, ByteString& text, const char* format, ...) __attribute__((format(printf, 3, 4)));

// The message goes through a fixed 256-byte buffer, so vsnprintf cuts anything longer; quoted
// names and values are already capped at kQuoted bytes to leave room for the wording.
int Refuse(int code, ByteString& text, const char* format, ...) {
  char line[256];
  va_list args;
  va_start(args, format);
  std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  (void)text.Set(line);  // only memory can fail; the code still tells
  return code;
}

// RFC 9113 8.2.1: no controls, blanks, upper case, DEL or bytes above it,
// and no colon but the one that starts a pseudo-header.
bool NameValid(const char* name, int length) {
  // An empty name is refused; the loop accepts a colon only at index 0, so ":status" passes and
  // "a:b" fails.
  if (length == 0) return false;
  for (int i = 0; i < length; ++i) {
    const unsigned char c = static_cast<unsigned char>(name[i]);
    if (c <= 0x20 || (c >= 'A' && c <= 'Z') || c >= 0x7F || (c == ':' && i > 0)) return false;
  }
  return true;
}

// Only the value's ends may not be a space or tab, so inner blanks pass; an empty value is valid,
// and NUL, CR and LF are refused anywhere in it.
bool ValueValid(const char* value, int length) {
  if (length > 0) {
    const char first = value[0];
    const char last = value[length - 1];
    if (first == ' ' || first == '\t' || last == ' ' || last == '\t') return false;
  }
  for (int i = 0; i < length; ++i) {
    if (value[i] == '\0' || value[i] == '\r' || value[i] == '\n') return false;
  }
  return true;
}

// An exact, case-sensitive match of the counted name against a NUL-terminated literal; this works
// because NameValid has already refused upper case.
bool Is(const char* name, int length, const char* wanted) {
  return static_cast<size_t>(length) == std::strlen(wanted) && std::memcmp(name, wanted, static_cast<size_t>(length)) == 0;
}

}  // namespace

// Per-block state: trailers is set when a final response's headers already came, regularSeen once
// a non-pseudo field appears, status stays -1 until :status is seen, and contentLength stays -1
// until a content-length field is seen.
struct Http2ResponseCheck::Block {
  bool trailers = false;
  bool regularSeen = false;
  int status = -1;
  int64_t contentLength = -1;
};

void Http2ResponseCheck::Reset(bool headRequest) {
  headRequest_ = headRequest ? 1 : 0;
  finalSeen_ = 0;
  blockSeen_ = 0;
  noContent_ = 0;
  contentLength_ = -1;
  received_ = 0;
}

int Http2ResponseCheck::CheckBlock(const StringList& pairs, bool endStream, ByteString& text) {
  Block block;
  blockSeen_ = 1;
  // Any block after the final response's headers counts as trailers and must end the stream.
  block.trailers = finalSeen_ != 0;
  if (block.trailers && !endStream) {
    return Refuse(kHttp2ProtocolError, text,
                  "PROTOCOL_ERROR: Receive Headers Frame after the response headers without END_STREAM.");
  }
  for (HeaderPairCursor pair(pairs); pair.Next();) {
    TORNELL_TRY(CheckField(block, pair.Name(), pair.NameLength(), pair.Value(), pair.ValueLength(), text));
  }
  if (block.trailers) return CheckEnd(text);
  if (block.status < 0) {
    return Refuse(kHttp2ProtocolError, text, "PROTOCOL_ERROR: Receive Headers Frame without :status.");
  }
  // Interim answers (1xx except 101) leave finalSeen_ unset, so the next block is again checked as
  // response headers; after a 100, the following 200 block still needs its own :status.
  if (block.status >= 100 && block.status < 200 && block.status != 101) {
    if (endStream) {
      return Refuse(kHttp2ProtocolError, text,
                    "PROTOCOL_ERROR: Receive Headers Frame ending the stream with the interim status %d.",
                    block.status);
    }
    return kStatusOk;
  }
  finalSeen_ = 1;
  // A HEAD answer, a 204 or a 304 has no content, so CheckData refuses any byte and CheckEnd
  // ignores the content-length.
  noContent_ = headRequest_ != 0 || block.status == 204 || block.status == 304 ? 1 : 0;
  contentLength_ = block.contentLength;
  return endStream ? CheckEnd(text) : kStatusOk;
}

int Http2ResponseCheck::CheckField(Block& block, const char* name, int nameLength, const char* value,
                                   int valueLength, ByteString& text) {
  if (!NameValid(name, nameLength)) {
    return Refuse(kHttp2ProtocolError, text, "PROTOCOL_ERROR: Receive Headers Frame with field name \"%.*s\".",
                  nameLength < kQuoted ? nameLength : kQuoted, name);
  }
  const int shown = nameLength < kQuoted ? nameLength : kQuoted;
  // Pseudo-headers are allowed only in the response headers, only before any regular field, and
  // only as :status; CheckPseudo then refuses a second one.
  if (name[0] == ':') {
    if (block.trailers) {
      return Refuse(kHttp2ProtocolError, text,
                    "PROTOCOL_ERROR: Receive Headers Frame with pseudo-header %.*s in the trailers.", shown, name);
    }
    if (block.regularSeen) {
      return Refuse(kHttp2ProtocolError, text, "PROTOCOL_ERROR: Receive Headers Frame with %.*s after a regular field.",
                    shown, name);
    }
    if (!Is(name, nameLength, ":status")) {
      return Refuse(kHttp2ProtocolError, text, "PROTOCOL_ERROR: Receive Headers Frame with pseudo-header %.*s.", shown,
                    name);
    }
    return CheckPseudo(block, name, value, valueLength, text);
  }
  block.regularSeen = true;
  if (!ValueValid(value, valueLength)) {
    return Refuse(kHttp2ProtocolError, text,
                  "PROTOCOL_ERROR: Receive Headers Frame with a NUL, CR, LF or outer blank in the value of %.*s.",
                  shown, name);
  }
  // Decoded names are NUL-terminated entries, and hold no NUL (checked above).
  if (Http2HeadersFrame::IsConnectionSpecific(name) != 0 && !Is(name, nameLength, "te")) {
    return Refuse(kHttp2ProtocolError, text,
                  "PROTOCOL_ERROR: Receive Headers Frame with connection-specific field %.*s.", shown, name);
  }
  // Only the content-length of the response headers is taken; one in the trailers passes
  // unchecked.
  if (!block.trailers && Is(name, nameLength, "content-length")) {
    int64_t length = 0;
    TORNELL_TRY(CheckContentLength(value, valueLength, text));
    // The digits are already verified, and at most 18 of them keep the sum below 2^63; "120" runs
    // 1, 12, 120.
    for (int i = 0; i < valueLength; ++i) length = length * 10 + (value[i] - '0');
    if (block.contentLength >= 0 && block.contentLength != length) {
      return Refuse(kHttp2ProtocolError, text,
                    "PROTOCOL_ERROR: Receive Headers Frame with two different content-length values.");
    }
    block.contentLength = length;
  }
  return kStatusOk;
}

int Http2ResponseCheck::CheckPseudo(Block& block, const char* name, const char* value, int valueLength,
                                    ByteString& text) {
  if (block.status >= 0) {
    return Refuse(kHttp2ProtocolError, text, "PROTOCOL_ERROR: Receive Headers Frame with %s twice.", name);
  }
  // The status must be exactly three digits with a non-zero first one, so 100 to 999 pass while
  // "099" and "20" are refused.
  bool digits = valueLength == 3;
  for (int i = 0; digits && i < 3; ++i) digits = value[i] >= '0' && value[i] <= '9';
  if (!digits || value[0] == '0') {
    return Refuse(kHttp2ProtocolError, text, "PROTOCOL_ERROR: Receive Headers Frame with :status \"%.*s\".",
                  valueLength < kQuoted ? valueLength : kQuoted, value);
  }
  block.status = (value[0] - '0') * 100 + (value[1] - '0') * 10 + (value[2] - '0');
  return kStatusOk;
}

int Http2ResponseCheck::CheckContentLength(const char* value, int valueLength, ByteString& text) {
  // Takes 1 to 18 digits; an empty value, or one with a sign, a blank or a 19th digit, is refused.
  bool digits = valueLength > 0 && valueLength <= kMaxLengthDigits;
  for (int i = 0; digits && i < valueLength; ++i) digits = value[i] >= '0' && value[i] <= '9';
  if (digits) return kStatusOk;
  return Refuse(kHttp2ProtocolError, text, "PROTOCOL_ERROR: Receive Headers Frame with content-length \"%.*s\".",
                valueLength < kQuoted ? valueLength : kQuoted, value);
}

int Http2ResponseCheck::CheckData(int64_t length, bool endStream, ByteString& text) {
  // DATA is refused before the final response's block, and that includes the case where only
  // interim 1xx blocks came.
  if (finalSeen_ == 0) {
    return Refuse(kHttp2ProtocolError, text, "PROTOCOL_ERROR: Receive Data Frame before the response headers.");
  }
  if (noContent_ != 0 && length > 0) {
    return Refuse(kHttp2ProtocolError, text,
                  "PROTOCOL_ERROR: Receive Data Frame with content in a response that has none.");
  }
  // The count is cumulative, so an overrun is caught on the frame that crosses the limit: with
  // content-length 10, frames of 6 and 5 bytes fail on the second.
  received_ += length;
  if (contentLength_ >= 0 && received_ > contentLength_) {
    return Refuse(kStatusHttp2Malformed, text, "HTTP protocol error. Body longer than its Content-Length %lld.",
                  static_cast<long long>(contentLength_));
  }
  return endStream ? CheckEnd(text) : kStatusOk;
}

int Http2ResponseCheck::CheckEnd(ByteString& text) const {
  // Passes when no content is due, when no content-length was announced, or when the bytes match
  // it exactly; a shorter body is refused here.
  if (noContent_ != 0 || contentLength_ < 0 || received_ == contentLength_) return kStatusOk;
  return Refuse(kStatusHttp2Malformed, text,
                "HTTP protocol error. Body ended after %lld bytes of its Content-Length %lld.",
                static_cast<long long>(received_), static_cast<long long>(contentLength_));
}

}  // namespace tornell

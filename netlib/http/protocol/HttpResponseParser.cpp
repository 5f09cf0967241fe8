// The response side of the HTTP/1.x client: the status line, the header
// fields, the body in its three framings (length, chunks, close), the
// content decoding, where the body goes, and the evaluation of the exchange.
#include <cstdint>
#include <cstdio>
#include <cstring>

#include <strings.h>

#include <tornell/core/base/Status.h>
#include <tornell/core/buffer/Allocation.h>
#include <tornell/core/text/TextUtils.h>
#include <tornell/http/base/HttpStatus.h>
#include <tornell/http/protocol/HttpProtocol.h>
#include <tornell/http/url/UrlSplit.h>

namespace tornell {

namespace {

constexpr char kLongLineText[] = "HTTP protocol error. Header line too long.";
constexpr char kChunkSizeText[] = "HTTP protocol error. Invalid chunk size.";
constexpr char kChunkEndText[] = "HTTP protocol error. Chunk data not followed by a line end.";
constexpr char kTimeoutText[] = "Timeout.";
constexpr char kLocalFileText[] = "Can't open local file for writing.";
constexpr char kNoLocationText[] = "HTTP protocol error. Expected header 'redirectlocation' was not found.";
constexpr char kBadLengthText[] = "HTTP protocol error. Invalid Content-Length header.";
constexpr char kTwoLengthsText[] = "HTTP protocol error. Conflicting Content-Length headers.";
constexpr char kStatusLineText[] = "HTTP protocol error. Invalid status line.";
constexpr char kNoColonText[] = "HTTP protocol error. Field line without a colon.";
constexpr char kFieldNameText[] = "HTTP protocol error. Invalid field name.";
constexpr char kFieldValueText[] = "HTTP protocol error. CR, LF or NUL in a field value.";
constexpr char kTransferEncodingText[] = "HTTP protocol error. Invalid Transfer-Encoding header.";
constexpr char kUnknownCodingText[] = "HTTP protocol error. Unsupported Transfer-Encoding: ";
constexpr char kLongHeadText[] = "HTTP protocol error. Header section too long.";
constexpr char kLongTrailerText[] = "HTTP protocol error. Trailer section too long.";
constexpr int64_t kMaxDrainedRedirectBody = 64 * 1024;

bool IsRedirectStatus(int code) { return code >= 300 && code < 400; }

constexpr int kMaxCodingNameShown = 64;

// Walks the codings of one Transfer-Encoding value, blanks around each
// dropped: "chunked" frames the body and must come last; repeated, it still
// frames it once (as llhttp and curl read it). "identity" (and "none", as
// servers write it) change nothing. Any other coding is one this client
// cannot undo, so its bytes must never reach the caller as the body: its
// name is left in `unknown`, also when it follows "chunked". `chunked`
// carries over from an earlier Transfer-Encoding line.
bool ReadTransferCodings(const char* value, uint8_t& chunked, const char*& unknown, int& unknownLength) {
  for (const char* p = value; *p != '\0';) {
    while (*p == ' ' || *p == '\t' || *p == ',') ++p;
    const char* start = p;
    while (*p != '\0' && *p != ',') ++p;
    const char* end = p;
    while (end > start && (end[-1] == ' ' || end[-1] == '\t')) --end;
    const int length = static_cast<int>(end - start);
    if (length == 0) continue;
    const bool isChunked = length == 7 && strncasecmp(start, "chunked", 7) == 0;
    const bool isIdentity =
        (length == 8 && strncasecmp(start, "identity", 8) == 0) || (length == 4 && strncasecmp(start, "none", 4) == 0);
    if (isIdentity) continue;
    if (!isChunked) {
      unknown = start;
      unknownLength = length < kMaxCodingNameShown ? length : kMaxCodingNameShown;
      return false;
    }
    chunked = 1;
  }
  return true;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// RFC 9110 5.5: these three may never reach a value; the other controls are
// kept, as most parsers keep them, except where they could change framing.
bool IsForbiddenInLine(char c) { return c == '\0' || c == '\r' || c == '\n'; }

bool HasForbiddenByte(const char* text, int length) {
  for (int i = 0; i < length; ++i) {
    if (IsForbiddenInLine(text[i])) return true;
  }
  return false;
}

// "HTTP/1." DIGIT SP 3DIGIT, then the end or SP and a reason. Anything else
// beginning with 'H' is no HTTP/1 status line, nor a body without one.
bool IsStatusLine(const char* line, int length) {
  if (length < 12 || std::memcmp(line, "HTTP/1.", 7) != 0 || !IsDigit(line[7]) || line[8] != ' ') return false;
  if (line[9] < '1' || line[9] > '9' || !IsDigit(line[10]) || !IsDigit(line[11])) return false;
  if (length > 12 && line[12] != ' ') return false;
  return !HasForbiddenByte(line, length);
}

// What is wrong with a field line (its line end removed), or nullptr. A line
// beginning with a blank continues the field before it (obs-fold) and is
// read as before. A name that is no token (a blank, a parenthesis, nothing)
// is taken as curl takes it: it can match no field this client acts on.
const char* FieldLineError(const char* line, int length) {
  if (length > 0 && (line[0] == ' ' || line[0] == '\t')) {
    return HasForbiddenByte(line, length) ? kFieldValueText : nullptr;
  }
  const void* colon = std::memchr(line, ':', static_cast<size_t>(length));
  if (colon == nullptr) return kNoColonText;
  const int nameLength = static_cast<int>(static_cast<const char*>(colon) - line);
  if (HasForbiddenByte(line, nameLength)) return kFieldNameText;
  return HasForbiddenByte(line + nameLength, length - nameLength) ? kFieldValueText : nullptr;
}

// A Transfer-Encoding value holds codings, parameters, commas and blanks: a
// control byte here (a vertical tab before "chunked") would let parsers
// disagree on where the body ends.
bool HasControlByte(const char* value, int length) {
  for (int i = 0; i < length; ++i) {
    const unsigned char c = static_cast<unsigned char>(value[i]);
    if ((c < 0x20 && c != '\t') || c == 0x7F) return true;
  }
  return false;
}

// 1*DIGIT with blanks around, or the same number repeated as a list
// ("5, 5"). -1 for anything else, a NUL inside or a number past int64.
int64_t ParseContentLength(const char* text, int length) {
  int64_t first = -1;
  int at = 0;
  do {
    while (at < length && (text[at] == ' ' || text[at] == '\t')) ++at;
    int64_t value = 0;
    int digits = 0;
    for (; at < length && text[at] >= '0' && text[at] <= '9'; ++at, ++digits) {
      const int digit = text[at] - '0';
      if (value > (INT64_MAX - digit) / 10) return -1;
      value = value * 10 + digit;
    }
    while (at < length && (text[at] == ' ' || text[at] == '\t')) ++at;
    if (digits == 0 || (first >= 0 && value != first)) return -1;
    first = value;
  } while (at < length && text[at++] == ',');
  return at == length ? first : -1;
}

// Hex digits, then nothing, blanks or a chunk extension. -1 for anything
// else, including a size past the int range.
int ParseChunkSize(const char* text, int length) {
  int at = 0;
  while (at < length && (text[at] == ' ' || text[at] == '\t')) ++at;
  int64_t size = 0;
  int digits = 0;
  for (; at < length && HexDigitValue(static_cast<unsigned char>(text[at])) >= 0; ++at, ++digits) {
    size = size * 16 + HexDigitValue(static_cast<unsigned char>(text[at]));
    if (size > 0x7FFFFFFF) return -1;
  }
  if (digits == 0) return -1;
  if (at < length && text[at] != ';' && text[at] != ' ' && text[at] != '\t' && text[at] != '\r') return -1;
  return static_cast<int>(size);
}

}  // namespace

// Decoded blocks continue through the rest of the body stage as they come.
class BodySink : public DecodedSink {
 public:
  explicit BodySink(HttpProtocol& owner) : owner_(owner) {}
  int OnDecoded(const unsigned char* data, int length) override {
    return owner_.DeliverBody(reinterpret_cast<char*>(const_cast<unsigned char*>(data)), length);
  }

 private:
  HttpProtocol& owner_;
};

// ---- entry from the transport ---------------------------------------------------------

int HttpProtocol::FireDataIn(const char* data, int length, int eol) {
  // After a failure the rest of the stream means nothing.
  if (answer_.error != 0) return 0;
  if (IsHttp2Active()) return OnHttp2DataIn(data, length, eol);
  if (answer_.done != 0 && answer_.statusCode != 101) {
    // The response ended (at its empty line for HEAD, 204 and 304): what
    // follows answers no request, and the connection is at an unknown point.
    Close();
    return 0;
  }
  // A server that keeps the receive loop busy would otherwise meet the
  // deadline only between reads. A negative Timeout (the host's own event
  // loop) has no deadline of ours.
  if (timeout_ > 0 && DeadlinePassed()) return FailResponse(kStatusInterrupted, kTimeoutText);
  const int status = OnDataIn(const_cast<char*>(data), length, eol);
  if (status != 0) return FailResponse(status, nullptr);
  return 0;
}

// Ends the exchange: the code stays as the last error, so the response wait
// returns it, and the connection, now at an unknown point of the stream, is
// closed.
int HttpProtocol::FailResponse(int code, const char* text) {
  if (answer_.error != 0) return answer_.error;
  answer_.error = code;
  ByteString copy;
  static_cast<void>(copy.Set(text != nullptr ? text : GetLastErrorText()));
  Close();
  static_cast<void>(ReturnError(code, copy.CStr()));
  NoteEnd(code, copy.CStr());
  return code;
}

// A request's answer begins: nothing of the last one stays but its body's
// room, which the next body may fit (FitKeptBodyRoom).
void HttpProtocol::BeginAnswer() {
  answer_ = HttpAnswer{};
  static_cast<void>(transferredData_.Truncate(0));
  SetSingleLineMode(false);
}

// A status line begins the answer again (after an interim one); only the
// bound on the field lines runs on.
void HttpProtocol::ResetResponse() {
  const int fieldLines = answer_.fieldSectionLength;
  BeginAnswer();
  answer_.fieldSectionLength = fieldLines;
}

int HttpProtocol::OnDataIn(char* data, int length, int eol) {
  const uint8_t state = answer_.parseState;
  if (state <= kHeaders && (state != kExpectStatus || !answer_.partialLine.IsEmpty() || (length > 0 && data[0] == 'H'))) {
    // A line longer than the receive queue arrives in pieces: gather it.
    if (eol == 0 || !answer_.partialLine.IsEmpty()) {
      if (answer_.partialLine.Length() + length > kMaxHeaderLine) {
        return ReturnError(kHttpStatusProtocolError, kLongLineText);
      }
      TORNELL_TRY(answer_.partialLine.Append(data, length));
      if (eol == 0) return 0;
      ByteString line;
      TORNELL_TRY(line.Assign(answer_.partialLine));
      answer_.partialLine.Clear();
      return OnDataIn(line.Data(), line.Length(), 1);
    }
  }
  if (state <= kHeaders && (state != kExpectStatus || (length > 0 && data[0] == 'H'))) {
    answer_.fieldSectionLength += length + 1;
    if (answer_.fieldSectionLength > kMaxFieldSection) return ReturnError(kHttpStatusProtocolError, kLongHeadText);
  }
  switch (state) {
    case kExpectStatus:
      return ParseStatusLine(data, length, eol);
    case kInterimResponse: {
      // An interim response ends at its empty line, whatever its fields.
      int end = length;
      if (eol != 0 && end > 0 && data[end - 1] == '\r') --end;
      if (end == 0) {
        answer_.parseState = kExpectStatus;
        answer_.statusLine.Clear();
        answer_.headerText.Clear();
        answer_.contentType.Clear();
        transferredData_.Clear();
        return 0;
      }
      if (const char* error = FieldLineError(data, end)) return ReturnError(kHttpStatusProtocolError, error);
      return ProtocolConnection::OnDataIn(data, length, eol);
    }
    case kHeaders:
      if (eol != 0 && length > 0 && data[length - 1] == '\r') --length;
      if (length == 0) return OnHeadersDone();
      if (const char* error = FieldLineError(data, length)) return ReturnError(kHttpStatusProtocolError, error);
      return OnHeaderLine(data, length);
    case kBody:
      return OnResponseBody(data, length);
    case kChunkHeader:
    case kChunkData:
    case kChunkDataEnd:
    case kChunkEnd:
      return OnChunkedBytes(data, length);
    default:
      return 0;
  }
}

// ---- status line and header fields ---------------------------------------------------

int HttpProtocol::ParseStatusLine(char* data, int length, int eol) {
  ResetResponse();
  if (length == 0 || data[0] != 'H') {
    // No status line: what came is the body.
    reply_.Clear();
    answer_.parseState = kBody;
    TORNELL_TRY(scratch_.Set(data, length));
    if (eol != 0) TORNELL_TRY(scratch_.Append("\n"));
    TORNELL_TRY(SwitchTerminator("", 0));
    return OnDataIn(scratch_.Data(), scratch_.Length(), 0);
  }
  if (log_.Level() >= 2) TORNELL_TRY(LogText(2, "Response Received", "Info"));
  if (length > 0 && data[length - 1] == '\r') --length;
  if (!IsStatusLine(data, length)) return ReturnError(kHttpStatusProtocolError, kStatusLineText);
  answer_.parseState = kHeaders;
  TORNELL_TRY(answer_.statusLine.Set(data, length));
  if (log_.Level() >= 2) TORNELL_TRY(log_.Log2("Status Line: ", answer_.statusLine.CStr(), "Info"));
  const char* line = answer_.statusLine.CStr();
  const char* blank = std::strchr(line, ' ');
  TORNELL_TRY(answer_.version.Set(line, blank != nullptr ? static_cast<int>(blank - line) : length));
  answer_.reason.Clear();
  answer_.statusCode = 0;
  if (blank != nullptr) {
    const char* code = blank + 1;
    const char* second = std::strchr(code, ' ');
    ByteString number;
    TORNELL_TRY(number.Set(code, second != nullptr ? static_cast<int>(second - code) : static_cast<int>(std::strlen(code))));
    answer_.statusCode = ParseInt(number.CStr());
    if (second != nullptr) TORNELL_TRY(answer_.reason.Set(second + 1));
  }
  if (answer_.statusCode >= 100 && answer_.statusCode < 200 && answer_.statusCode != 101) {
    answer_.parseState = kInterimResponse;
  } else {
    static_cast<void>(FireStatus(answer_.version.CStr(), answer_.statusCode, answer_.reason.CStr()));
  }
  return ProtocolConnection::OnDataIn(data, length, eol);
}

int HttpProtocol::OnHeaderLine(char* data, int length) {
  TORNELL_TRY(answer_.headerText.Append(data, length));
  TORNELL_TRY(answer_.headerText.Append("\r\n"));
  TORNELL_TRY(currentHeader_.Set(data, length));
  if (log_.Level() >= 3) TORNELL_TRY(LogText(3, currentHeader_.CStr(), "ResponseHeaders"));
  char* value = currentHeader_.SplitField();
  if (value == nullptr) return 0;
  while (*value == ' ' || *value == '\t') ++value;
  const int valueLength = currentHeader_.Length() - static_cast<int>(value - currentHeader_.CStr());
  return OnResponseHeader(currentHeader_.CStr(), value, valueLength);
}

int HttpProtocol::TakeContentEncoding(const char* value) {
  if (decoder_ == nullptr) {
    decoder_.reset(NewOrNull<ContentDecoder>());
    if (decoder_ == nullptr) return ReturnError(kStatusNoMemory, "Out of memory.");
  }
  if (decoder_->OnContentEncoding(value) != 0) return ReturnError(kHttpStatusProtocolError, decoder_->ErrorText().CStr());
  return kStatusOk;
}

int HttpProtocol::OnResponseHeader(const char* name, const char* value, int valueLength) {
  // An interrupted call hears no more of its answer (the rest of a header
  // block decoded at once).
  if (call_.interrupted != 0) return 0;
  if (valueLength < 0) valueLength = static_cast<int>(std::strlen(value));
  if (target_.followRedirects != 0 && CompareNoCase(name, "Location") == 0) {
    TORNELL_TRY(SetRedirectLocation(value, valueLength));
  }
  TORNELL_TRY(responseHeaders_.Add(name, value));
  const int result = FireHeader(name, value);
  if (CompareNoCase(name, "Content-Type") == 0) {
    TORNELL_TRY(answer_.contentType.Set(value));
  } else if (CompareNoCase(name, "Content-Length") == 0) {
    // A loose reading would frame the body wrongly and leave a kept
    // connection at some point inside the next response.
    const int64_t length = ParseContentLength(value, valueLength);
    if (length < 0) return ReturnError(kHttpStatusProtocolError, kBadLengthText);
    if (answer_.contentLengthSeen != 0 && length != answer_.contentLength) {
      return ReturnError(kHttpStatusProtocolError, kTwoLengthsText);
    }
    answer_.contentLength = length;
    answer_.contentLengthSeen = 1;
  } else if (CompareNoCase(name, "Transfer-Encoding") == 0) {
    if (HasControlByte(value, valueLength)) return ReturnError(kHttpStatusProtocolError, kTransferEncodingText);
    const char* unknown = nullptr;
    int unknownLength = 0;
    answer_.transferEncodingSeen = 1;
    if (!ReadTransferCodings(value, answer_.chunked, unknown, unknownLength)) {
      ByteString text;
      TORNELL_TRY(text.Set(kUnknownCodingText));
      TORNELL_TRY(text.Append(unknown, unknownLength));
      TORNELL_TRY(text.Append("."));
      return ReturnError(kHttpStatusProtocolError, text.CStr());
    }
  } else if (CompareNoCase(name, "WWW-Authenticate") == 0) {
    if (settings_.authScheme != kAuthProprietary && settings_.authScheme != 6) headers_.authorization.Clear();
    const char* blank = std::strchr(value, ' ');
    const int schemeLength = blank != nullptr ? static_cast<int>(blank - value) : static_cast<int>(std::strlen(value));
    const char* rest = blank != nullptr ? blank + 1 : "";
    if ((settings_.authScheme == kAuthNtlm && schemeLength == 4 && strncasecmp(value, "NTLM", 4) == 0) ||
        (settings_.authScheme == kAuthNegotiate && schemeLength == 9 && strncasecmp(value, "Negotiate", 9) == 0)) {
      TORNELL_TRY(call_.pendingAuth.Set(rest));
    } else if (schemeLength == 6 && strncasecmp(value, "Digest", 6) == 0) {
      TORNELL_TRY(TakeDigestChallenge(serverDigest_, answer_.serverDigestTaken, rest));
    }
  } else if (CompareNoCase(name, "content-encoding") == 0) {
    if (settings_.allowHttpCompression != 0) TORNELL_TRY(TakeContentEncoding(value));
  } else if (CompareNoCase(name, "Proxy-Authenticate") == 0) {
    if (settings_.proxyAuthScheme != kAuthProprietary) headers_.proxyAuthorization.Clear();
    const char* blank = std::strchr(value, ' ');
    const int schemeLength = blank != nullptr ? static_cast<int>(blank - value) : static_cast<int>(std::strlen(value));
    const char* rest = blank != nullptr ? blank + 1 : "";
    if (schemeLength == 4 && std::strncmp(value, "NTLM", 4) == 0) {
      TORNELL_TRY(call_.pendingProxyAuth.Set(rest));
    } else if (schemeLength == 6 && strncasecmp(value, "Digest", 6) == 0) {
      TORNELL_TRY(TakeDigestChallenge(proxyDigest_, answer_.proxyDigestTaken, rest));
    }
  } else if (CompareNoCase(name, "Set-Cookie") == 0) {
    static_cast<void>(ParseSetCookie(value, valueLength));
  }
  return result;
}

int HttpProtocol::OnHeadersDone() {
  if (call_.interrupted != 0) return 0;
  const bool noBody = call_.requestMethod.Equals("HEAD") || answer_.statusCode == 204 || answer_.statusCode == 304 || answer_.statusCode == 101;
  if (noBody) {
    FitKeptBodyRoom();
    if (answer_.statusCode == 101) TORNELL_TRY(SetReceiveEnabled(0));
    return EndResponse();
  }
  if (answer_.transferEncodingSeen != 0) {
    // Transfer-Encoding frames the body whatever Content-Length says (without
    // chunked last, the body runs to the close); a response with both may be
    // an attempt to split the stream, so its connection is not reused.
    if (answer_.chunked == 0) answer_.contentLength = -1;
    if (answer_.contentLengthSeen != 0) answer_.closeAfter = 1;
  }
  if (IsAnswerForCaller()) static_cast<void>(FireStartTransfer(1));
  if (answer_.chunked != 0) {
    answer_.parseState = kChunkHeader;
    FitKeptBodyRoom();
    return SwitchTerminator("", 0);
  }
  answer_.parseState = kBody;
  FitKeptBodyRoom();
  if (answer_.contentLength == 0) TORNELL_TRY(EndResponse());
  return SwitchTerminator("", 0);
}

// A followed redirect's answer, or a challenge answered by asking again, is
// no transfer of the caller's: neither starts nor ends one.
bool HttpProtocol::IsAnswerForCaller() const {
  return !(IsRedirectStatus(answer_.statusCode) && !answer_.redirectLocation.IsEmpty()) && !IsChallengeToAnswer();
}

// Every byte of the body as it came goes to TransferredData: no file takes
// it, no decoding changes it, and it is no redirect's.
bool HttpProtocol::KeepsWholeBodyInMemory() const {
  return settings_.localFile.Length() == 0 && DecoderMode() == ContentDecoder::kNone &&
         !(IsRedirectStatus(answer_.statusCode) && !answer_.redirectLocation.IsEmpty());
}

// Once the head is in: a body of announced length kept in memory takes the
// storage of the last body when it would fill at least half of it, sparing
// the memory's first touch; any other response gives that storage back.
// Nothing more is taken on the length's word, which is only the server's:
// the room grows with what arrives (KeptBodyGrowth).
void HttpProtocol::FitKeptBodyRoom() {
  if (transferredData_.Length() != 0) return;
  int64_t kept = 0;
  if (answer_.parseState == kBody && answer_.contentLength > 0 && KeepsWholeBodyInMemory()) {
    kept = settings_.transferredDataLimit > 0 && settings_.transferredDataLimit < answer_.contentLength ? settings_.transferredDataLimit : answer_.contentLength;
  }
  // Subtracted, not doubled: the length may be near the top of int64.
  if (transferredData_.Capacity() - kept > kept) transferredData_.Clear();
}

// How much room past the kept bytes the body may take at its next growth:
// as much as is kept (at least the first room), so that it grows
// geometrically with what has arrived, and no more than `rest` (-1:
// unknown), the bytes that may still be kept.
int64_t HttpProtocol::KeptBodyGrowth(int64_t rest) const {
  const int64_t room = transferredData_.Length() > kKeptBodyStart ? transferredData_.Length() : kKeptBodyStart;
  return rest >= 0 && rest < room ? rest : room;
}

int HttpProtocol::ReserveKeptBody(int64_t room) {
  constexpr int64_t kMostKept = INT32_MAX - 1;
  const int64_t capacity = transferredData_.Length() + room;
  return transferredData_.Reserve(static_cast<int>(capacity < kMostKept ? capacity : kMostKept));
}

// Appends a piece to TransferredData, or only lengthens it over bytes read
// in place (KeptBodyRoom); `data` then points where they are kept.
int HttpProtocol::KeepBody(char*& data, int length) {
  const int kept = transferredData_.Length();
  if (data == transferredData_.Data() + kept) {
    TORNELL_TRY(transferredData_.GrowUnfilled(kept + length));
    // A body short enough for the string's own buffer has moved there.
    data = transferredData_.Data() + kept;
    return kStatusOk;
  }
  if (transferredData_.Capacity() - kept < length) {
    // What may still come: the rest of an announced length (not of a decoded
    // body, whose size it does not tell), within the limit.
    int64_t rest = -1;
    if (answer_.parseState == kBody && answer_.contentLength >= 0 && DecoderMode() == ContentDecoder::kNone) {
      // The piece is counted already. Past the int range the rest bounds nothing.
      const int64_t due = answer_.contentLength > answer_.bytesTransferred ? answer_.contentLength - answer_.bytesTransferred : 0;
      rest = due < INT32_MAX ? due + length : due;
    }
    if (settings_.transferredDataLimit > 0 && (rest < 0 || settings_.transferredDataLimit - kept < rest)) {
      rest = settings_.transferredDataLimit - kept;
    }
    const int64_t growth = KeptBodyGrowth(rest);
    TORNELL_TRY(ReserveKeptBody(growth > length ? growth : length));
  }
  return transferredData_.Append(data, length);
}

// A request that failed keeps what it received (the host may read it) in no
// more room than that takes.
void HttpProtocol::GiveBackKeptBodyRoom() {
  static_cast<void>(transferredData_.ShrinkToFit());  // failing, the room merely stays
}

// With nothing queued there is nothing to split again: the socket's own
// readiness brings the next bytes, and the wait step does not linger over a
// read it was told is pending.
int HttpProtocol::SwitchTerminator(const char* eol, int length) {
  TORNELL_TRY(SetEol(eol, length));
  SkipIdleRead();
  return 0;
}

// A read marked pending runs at the start of the next wait step, which then
// still waits its whole time even when that read completed the response.
void HttpProtocol::SkipIdleRead() {
  if (receiveQueue_.Length() == 0) readPending_ = 0;
}

// ---- chunks -------------------------------------------------------------------------------

// The framing is read from raw bytes, not from the transport's lines: a
// line end inside the data is data, a line may end in LF alone (as RFC 9112
// lets a recipient read it), and the trailer section is read to its empty
// line however its bytes are split over reads, so nothing of it is left to
// be taken for the next response on a kept connection.
int HttpProtocol::OnChunkedBytes(char* data, int length) {
  int at = 0;
  while (at < length && answer_.done == 0) {
    switch (answer_.parseState) {
      case kChunkData: {
        const int take = length - at < answer_.chunkRemaining ? length - at : answer_.chunkRemaining;
        answer_.chunkRemaining -= take;
        if (answer_.chunkRemaining == 0) {
          answer_.parseState = kChunkDataEnd;
          answer_.chunkCrSeen = 0;
        }
        TORNELL_TRY(OnResponseBody(data + at, take));
        at += take;
        break;
      }
      case kChunkDataEnd: {
        const char c = data[at++];
        if (c == '\r' && answer_.chunkCrSeen == 0) {
          answer_.chunkCrSeen = 1;
        } else if (c == '\n') {
          answer_.parseState = kChunkHeader;
        } else {
          return ReturnError(kHttpStatusProtocolError, kChunkEndText);
        }
        break;
      }
      case kChunkHeader:
      case kChunkEnd: {
        const void* lf = std::memchr(data + at, '\n', static_cast<size_t>(length - at));
        const int end = lf != nullptr ? static_cast<int>(static_cast<const char*>(lf) - data) : length;
        if (answer_.partialLine.Length() + (end - at) > kMaxHeaderLine) {
          return ReturnError(kHttpStatusProtocolError, kLongLineText);
        }
        if (answer_.parseState == kChunkEnd &&
            answer_.fieldSectionLength + answer_.partialLine.Length() + (end - at) > kMaxFieldSection) {
          return ReturnError(kHttpStatusProtocolError, kLongTrailerText);
        }
        TORNELL_TRY(answer_.partialLine.Append(data + at, end - at));
        at = end;
        if (lf == nullptr) break;
        ++at;
        TORNELL_TRY(OnChunkLine());
        break;
      }
      default:
        return 0;
    }
  }
  // Bytes past the end of the message belong to no response: the
  // connection is at an unknown point and is not used again.
  if (at < length && answer_.done != 0) Close();
  return 0;
}

// A chunk-size line or a trailer line, its LF removed.
int HttpProtocol::OnChunkLine() {
  int length = answer_.partialLine.Length();
  if (length > 0 && answer_.partialLine.CStr()[length - 1] == '\r') --length;
  if (answer_.parseState == kChunkHeader) {
    const int status = OnChunkSize(answer_.partialLine.CStr(), length);
    answer_.partialLine.Clear();
    return status;
  }
  // Trailer fields are read and dropped; the empty line ends the message.
  if (length == 0) {
    answer_.partialLine.Clear();
    return EndResponse();
  }
  const char* error = FieldLineError(answer_.partialLine.CStr(), length);
  answer_.fieldSectionLength += answer_.partialLine.Length() + 1;
  answer_.partialLine.Clear();
  return error != nullptr ? ReturnError(kHttpStatusProtocolError, error) : 0;
}

int HttpProtocol::OnChunkSize(const char* data, int length) {
  const int size = ParseChunkSize(data, length);
  if (size < 0) return ReturnError(kHttpStatusProtocolError, kChunkSizeText);
  answer_.chunkRemaining = size;
  if (size >= 1) {
    answer_.parseState = kChunkData;
    return 0;
  }
  answer_.parseState = kChunkEnd;
  // The body is whole: a compressed one must have ended too.
  if (const int status = FinishDecoding(); status != 0) return ReturnError(status, DecoderErrorText());
  return 0;
}

// ---- body -----------------------------------------------------------------------------------

int HttpProtocol::OnResponseBody(char* data, int length) {
  const bool redirecting = !answer_.redirectLocation.IsEmpty() && IsRedirectStatus(answer_.statusCode);
  // A redirect's body is read to its end, unkept, so that a kept connection
  // can take the next request; one that only the close ends is not waited
  // for, nor one larger than a new connection costs.
  const bool drain = settings_.keepAlive != 0 && (answer_.chunked != 0 || answer_.contentLength >= 0) &&
                     answer_.contentLength <= kMaxDrainedRedirectBody && answer_.bytesTransferred + length <= kMaxDrainedRedirectBody;
  if (redirecting && !drain) {
    if (connected_ != 0) Close();
    // No wait notices that close for a request: its answer
    // ends here.
    if (end_.open != 0) TORNELL_TRY(EndResponse());
    return 0;
  }
  bool beyond = false;
  if (answer_.parseState == kBody && answer_.contentLength >= 0 && answer_.bytesTransferred + length > answer_.contentLength) {
    // Bytes past the announced length belong to no response.
    length = static_cast<int>(answer_.contentLength - answer_.bytesTransferred);
    beyond = true;
  }
  answer_.bytesTransferred += length;
  if (redirecting) {
    // Counted to its end, not kept.
  } else if (DecoderMode() != ContentDecoder::kNone) {
    BodySink sink(*this);
    // The decoder's own code (102 for a bad gzip header), or the sink's.
    const int status = decoder_->Feed(reinterpret_cast<const unsigned char*>(data), length, sink);
    if (status != 0) {
      return ReturnError(status, decoder_->ErrorText().IsEmpty() ? GetLastErrorText() : decoder_->ErrorText().CStr());
    }
  } else if (length > 0) {
    TORNELL_TRY(DeliverBody(data, length));
  }
  if (answer_.parseState == kBody && answer_.contentLength >= 0 && answer_.bytesTransferred >= answer_.contentLength &&
      answer_.bodyEndsWithStream == 0) {
    const int status = redirecting ? 0 : FinishDecoding();
    if (status != 0) return ReturnError(status, DecoderErrorText());
    TORNELL_TRY(EndResponse());
    if (beyond) Close();
  }
  return 0;
}

int HttpProtocol::OpenLocalFile() {
  TORNELL_TRY(CheckResumedBody());
  const int status = settings_.append != 0 ? localStream_.OpenAppend(settings_.localFile)
                                  : localStream_.Create(settings_.localFile, settings_.createLocalFileAttributes);
  if (status == kFileOk) return 0;
  // Last: the Error event's handler may leave another error behind.
  ReportStorageError(kStatusCannotOpenFile, kLocalFileText);
  return ReturnError(kStatusCannotOpenFile, kLocalFileText);
}

int HttpProtocol::DeliverBody(char* data, int length) {
  // A request that has ended (interrupted, failed) takes no more.
  if (end_.ending != 0) return 0;
  if (log_.Level() >= 2) TORNELL_TRY(LogBody(data, length, "ResponseBody"));
  // The answer to a request whose body was held back is never the caller's
  // (the request goes again with its body), so it leaves the file alone.
  if (!(settings_.localFile.Length() == 0) && !localStream_.IsOpen() && answer_.statusCode >= 200 && answer_.statusCode < 300 &&
      call_.withholdBody == 0) {
    TORNELL_TRY(OpenLocalFile());
  }
  // A piece that cannot be kept ends the exchange with its code, after the
  // error event: going on would report a transfer that lost data as complete.
  if (localStream_.IsOpen()) {
    const int status = localStream_.Write(data, static_cast<unsigned>(length));
    if (status != kFileOk) {
      ReportStorageError(status, "Error writing to LocalFile.");
      return ReturnError(status, "Error writing to LocalFile.");
    }
  } else {
    const int64_t limit = settings_.transferredDataLimit;
    int keep = length;
    if (limit > 0) {
      const int64_t room = limit - transferredData_.Length();
      keep = room <= 0 ? 0 : (room < keep ? static_cast<int>(room) : keep);
    }
    if (keep > 0) {
      const int status = KeepBody(data, keep);
      if (status != 0) {
        ReportStorageError(status, "Error appending to TransferredData.");
        return ReturnError(status, "Error appending to TransferredData.");
      }
    }
  }
  int percent = -1;
  if (answer_.contentLength > 0) {
    const int64_t share = answer_.bytesTransferred * 100 / answer_.contentLength;
    percent = share > 100 ? 100 : static_cast<int>(share);
  }
  if (answer_.statusCode != 401 && answer_.statusCode != 407) static_cast<void>(FireTransfer(1, answer_.bytesTransferred, percent, data, length));
  return 0;
}

// ---- the end of the exchange ---------------------------------------------------------------

int HttpProtocol::OnDisconnected(int code) {
  // The kept connection closed while idle, before the leg chose it: nothing
  // of the leg went on it, and the leg goes on a new one.
  if (call_.choosingConnection != 0) return TransferConnection::OnDisconnected(code);
  if (answer_.done == 0 && answer_.error == 0 && end_.open != 0 && call_.reusedConnection != 0 &&
      answer_.parseState == kExpectStatus && answer_.statusLine.IsEmpty() && answer_.partialLine.IsEmpty()) {
    // Nothing of a response came on a kept connection: no transfer ended,
    // and the request may go once more.
    call_.closedBeforeResponse = 1;
    localStream_.Close();
    NoteAnswerEnd();
    return TransferConnection::OnDisconnected(code);
  }
  if (answer_.done == 0 && answer_.error == 0 && end_.open != 0) {
    const uint8_t state = answer_.parseState;
    // Only HTTP/1 ends a body with the close: an HTTP/2 one ends with its
    // stream (RFC 9113 8.1), and a close before that cuts it.
    const bool closeDelimited = state == kBody && answer_.contentLength < 0 && answer_.bodyEndsWithStream == 0;
    if (closeDelimited) {
      const int status = FinishDecoding();
      if (status != 0) static_cast<void>(FailResponse(status, DecoderErrorText()));
    } else if (state != kExpectStatus || !answer_.statusLine.IsEmpty()) {
      // Cut short: a missing rest of the body is no complete response.
      static_cast<void>(FailResponse(kStatusNotConnected, kConnectionClosedText));
    }
  }
  static_cast<void>(EndResponse());
  // Nothing more can come for a request still open.
  if (end_.open != 0) NoteAnswerEnd();
  return TransferConnection::OnDisconnected(code);
}

// The call goes on with another leg of this action, started once the
// answer has been settled.
int HttpProtocol::RepeatAction(int action) {
  call_.nextLegAction = action;
  return kStatusNextLeg;
}

int HttpProtocol::FinishRequest(int code) {
  if (code == kStatusInterrupted) {
    Close();
    return kStatusInterrupted;
  }
  if (WasInterrupted() != 0) return kStatusInterrupted;
  if (answer_.error != 0) {
    if (GetLastErrorCode() != answer_.error) static_cast<void>(ReturnError(answer_.error, GetLastErrorText()));
    return answer_.error;
  }
  if (answer_.statusLine.IsEmpty()) {
    if (answer_.done != 0 || call_.closedBeforeResponse != 0) return ReturnError(kStatusNotConnected, kConnectionClosedText);
    return code;
  }
  if (log_.Level() >= 2) TORNELL_TRY(LogText(2, "Transfer Complete", "Info"));
  if (log_.Level() >= 1) {
    char count[32];
    std::snprintf(count, sizeof count, ", %lld Bytes Transferred", static_cast<long long>(answer_.bytesTransferred));
    ByteString line;
    TORNELL_TRY(line.Set("Response: "));
    TORNELL_TRY(line.Append(answer_.statusLine.CStr()));
    TORNELL_TRY(line.Append(count));
    TORNELL_TRY(LogText(1, line.CStr(), "Info"));
  }
  if ((answer_.statusCode >= 200 && answer_.statusCode < 300) || answer_.statusCode == 101) return code;

  ByteString text;
  if (answer_.statusCode == 407) TORNELL_TRY(text.Set("Proxy error: "));
  TORNELL_TRY(AppendStatusErrorText(text));
  const int action = call_.legAction;

  if (answer_.statusCode == 401 && (settings_.authScheme == kAuthDigest || settings_.authScheme == kAuthNtlm || settings_.authScheme == kAuthNegotiate)) {
    if (call_.authAttempts < 1) {
      ++call_.authAttempts;
      call_.challengeAnswered = 1;
      TORNELL_TRY(BuildAuthorization(1));
      // No ticket for a host the caller did not name: asking again without
      // one would only bring the same 401.
      if (settings_.authScheme == kAuthNegotiate && headers_.authorization.IsEmpty()) {
        call_.authAttempts = 0;
        return ReturnError(kHttpStatusProtocolError, text.CStr());
      }
      return RepeatAction(action);
    }
    call_.authAttempts = 0;
    return ReturnError(kHttpStatusProtocolError, text.CStr());
  }
  if (answer_.statusCode == 407 &&
      (settings_.proxyAuthScheme == kAuthNtlm || settings_.proxyAuthScheme == kAuthNegotiate || settings_.proxyAuthScheme == kAuthDigest)) {
    if (call_.proxyAuthAttempts < 1) {
      ++call_.proxyAuthAttempts;
      TORNELL_TRY(BuildProxyAuthorization(1));
      return RepeatAction(action);
    }
    call_.proxyAuthAttempts = 0;
    return ReturnError(kHttpStatusProxyAuthFailed, text.CStr());
  }
  if (target_.followRedirects != 0 && IsRedirectStatus(answer_.statusCode) && answer_.statusCode != 304 && answer_.statusCode != 305) {
    if (action != kHttpGet && action != kHttpPost && action != kHttpHead && target_.followRedirects != 1) {
      return ReturnError(kHttpStatusProtocolError, text.CStr());
    }
    return FollowRedirect(action);
  }
  return ReturnError(kHttpStatusProtocolError, text.CStr());
}

// "HTTP protocol error. " + status + " " + reason + ".", without the blank
// when the status line has no reason.
int HttpProtocol::AppendStatusErrorText(ByteString& text) const {
  char number[16];
  std::snprintf(number, sizeof number, "%d", answer_.statusCode);
  TORNELL_TRY(text.Append("HTTP protocol error. "));
  TORNELL_TRY(text.Append(number));
  if (!answer_.reason.IsEmpty()) {
    TORNELL_TRY(text.Append(" "));
    TORNELL_TRY(text.Append(answer_.reason.CStr()));
  }
  return text.EndsWith(".") ? 0 : text.Append(".");
}

int HttpProtocol::FollowRedirect(int action) {
  ByteString text;
  TORNELL_TRY(AppendStatusErrorText(text));

  int accept = 0;
  if (target_.followRedirects == 1) {
    accept = 1;
  } else if (target_.followRedirects == 2) {
    http::UrlParts parts;
    TORNELL_TRY(parts.path.Set(target_.Path().CStr()));
    const int split = http::SplitUrl(answer_.redirectLocation.CStr(), answer_.redirectLocation.Length(), parts, target_.encoding, 1);
    if (split != 0) return split;
    // A relative Location keeps the scheme.
    accept = parts.scheme.IsEmpty() || parts.scheme.EqualsIgnoreCase(target_.Scheme().CStr()) ? 1 : 0;
  }
  if (answer_.redirectLocation.IsEmpty()) return ReturnError(kHttpStatusProtocolError, kNoLocationText);
  ByteString location;
  TORNELL_TRY(location.Set(answer_.redirectLocation.CStr()));
  TORNELL_TRY(SetURL(location.CStr(), 1));
  static_cast<void>(FireRedirect(location.CStr(), accept));
  if (accept == 0) return ReturnError(kHttpStatusProtocolError, text.CStr());
  // RFC 9110 15.4.4: a 303 names another resource, fetched with GET (HEAD
  // stays HEAD) and without a body, whatever the method was; so are the
  // redirects it leads to.
  if (answer_.statusCode == 303 && !call_.requestMethod.Equals("HEAD")) {
    call_.redirectAsGet = 1;
    return RepeatAction(kHttpGet);
  }
  int next = action;
  if (action == kHttpPost && answer_.statusCode == 302 && settings_.getOn302Redirect != 0) next = kHttpGet;
  return RepeatAction(next);
}

}  // namespace tornell

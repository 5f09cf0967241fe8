/*
 * Turns numeric codes of the HTTP/2 engine into text: reason phrases for HTTP statuses, stream
 * state names, names and descriptions of HTTP/2 error codes, and messages built from a pattern
 * with {0} and {1} slots. The phrase lookup scans a fixed table. The state and error-code lookups
 * index arrays directly and fall back to a default text outside their range. Texts built at run
 * time are stored in the engine members codeNameText_ and errorText_, so the returned pointer
 * refers to that member and a later call of the same kind replaces what it points at.
 */
#include <cinttypes>
#include <cstdio>

#include <tornell/http/h2/Http2Connection.h>
#include <tornell/http/h2/Http2Engine.h>

namespace tornell {

namespace {

struct Phrase {
  int code;
  const char* text;
};

// ReasonPhrase scans this table in order; a code not in it, such as 308, yields "Unknown".
constexpr Phrase kPhrases[] = {
    {100, "Continue"}, {101, "Switching Protocols"}, {102, "Processing"}, {200, "OK"}, {201, "Created"},
    {202, "Accepted"}, {203, "Non-Authoritative Information"}, {204, "No Content"}, {205, "Reset Content"},
    {206, "Partial Content"}, {207, "Multi-Status"}, {300, "Multiple Choices"}, {301, "Moved Permanently"},
    {302, "Found"}, {303, "See Other"}, {304, "Not Modified"}, {305, "Use Proxy"}, {306, "Switch Proxy"},
    {307, "Temporary Redirect"}, {400, "Bad Request"}, {401, "Unauthorized"}, {402, "Payment Required"},
    {403, "Forbidden"}, {404, "Not Found"}, {405, "Method Not Allowed"}, {406, "Not Acceptable"},
    {407, "Proxy Authentication Required"}, {408, "Request Timeout"}, {409, "Conflict"}, {410, "Gone"},
    {411, "Length Required"}, {412, "Precondition Failed"}, {413, "Request Entity Too Large"},
    {414, "Request-URI Too Long"}, {415, "Unsupported Media Type"}, {416, "Requested Range Not Satisfiable"},
    {417, "Expectation Failed"}, {421, "There are too many connections from your internet address"},
    {422, "Unprocessable Entity"}, {423, "Locked"}, {424, "Failed Dependency"}, {425, "Unordered Collection"},
    {426, "Upgrade Required"}, {449, "Retry With"}, {451, "Unavailable For Legal Reasons"},
    {500, "Internal Server Error"}, {501, "Not Implemented"}, {502, "Bad Gateway"}, {503, "Service Unavailable"},
    {504, "Gateway Timeout"}, {505, "HTTP Version Not Supported"}, {506, "Variant Also Negotiates"},
    {507, "Insufficient Storage"}, {509, "Bandwidth Limit Exceeded"}, {510, "Not Extended"},
};

struct CodeRow {
  const char* name;
  const char* text;
};

// Shared by row 0x2 and by ErrorCodeText for every code outside the table, so both give the same
// description.
constexpr const char* kInternalText = "The endpoint encountered an unexpected internal error.";

// Codes 0 to 13, as RFC 9113 section 7 names them.
constexpr CodeRow kCodes[] = {
    {"0x0 (NO_ERROR)", "The associated condition is not a result of an error."},
    {"0x1 (PROTOCOL_ERROR)", "Unspecified protocol error."},
    {"0x2 (INTERNAL_ERROR)", kInternalText},
    {"0x3 (FLOW_CONTROL_ERROR)", "The endpoint detected flow-control protocol violation."},
    {"0x4 (SETTINGS_TIMEOUT)", "The endpoint did not received a timely response to a SETTINGS frame."},
    {"0x5 (STREAM_CLOSED)", "The endpoint received a frame after it was closed."},
    {"0x6 (FRAME_SIZE_ERROR)", "The endpoint received a frame with an invalid size."},
    {"0x7 (REFUSED_STREAM)", "The endpoint refues the stream."},
    {"0x8 (CANCEL)", "The stream was no longer needed."},
    {"0x9 (COMPRESSION_ERROR)", "The header compression context could not be maintained."},
    {"0xa (CONNECT_ERROR)", "The connection in response to a CONNECT request was reset."},
    {"0xb (ENHANCE_YOUR_CALM)", "The endpoint detected excessive load."},
    {"0xc (INADEQUATE_SECURITY)", "The underlying transport does not meet minimum security requirements."},
    {"0xd (HTTP_1_1_REQUIRED)", "The endpoint requires that HTTP/1.1 be used."},
};

// StateName indexes this array directly by the numeric state, so the order of the names must match
// the state numbers.
constexpr const char* kStateNames[] = {"IDLE", "OPENED", "RESERVED_LOCAL", "RESERVED_REMOTE",
                                       "HALFCLOSED_REMOTE", "HALFCLOSED_LOCAL", "CLOSED"};

// ErrorCodeName and ErrorCodeText treat 0 to kCodeCount - 1 as known codes; this works because
// each row sits at the index equal to its code.
constexpr int kCodeCount = static_cast<int>(sizeof kCodes / sizeof kCodes[0]);

}  // namespace

const char* Http2Engine::ReasonPhrase(int code) {
  for (const Phrase& phrase : kPhrases) {
    if (phrase.code == code) return phrase.text;
  }
  return "Unknown";
}

const char* Http2Engine::StateName(int state) {
  // Guards the array index: a negative state or one above kStreamClosed gives "UNKNOWN" instead of
  // reading outside kStateNames.
  if (state < 0 || state > kStreamClosed) return "UNKNOWN";
  return kStateNames[state];
}

// A code outside the table is one an endpoint may treat as INTERNAL_ERROR
// (RFC 9113 section 7).
const char* Http2Engine::ErrorCodeName(int code) {
  if (code >= 0 && code < kCodeCount) return kCodes[code].name;
  char hex[16];
  // The cast prints a negative code as its unsigned bit pattern. For example, 20 gives "0x14
  // (INTERNAL_ERROR)" and, with 32-bit unsigned, -1 gives "0xffffffff (INTERNAL_ERROR)".
  std::snprintf(hex, sizeof hex, "0x%x", static_cast<unsigned>(code));
  // Only memory can fail; the text is then short.
  (void)codeNameText_.Set(hex);
  (void)codeNameText_.Append(" (INTERNAL_ERROR)");
  // Points into codeNameText_, so the next out-of-table call overwrites the text a caller may
  // still hold.
  return codeNameText_.CStr();
}

const char* Http2Engine::ErrorCodeText(int code) {
  if (code >= 0 && code < kCodeCount) return kCodes[code].text;
  return kInternalText;
}

const char* Http2Engine::FormatMessage(const char* pattern, const char* a, const char* b) {
  ByteString out;
  // A failed allocation leaves a shorter text; the status code says what failed.
  for (const char* at = pattern; at != nullptr && *at != 0; ++at) {
    // at[2] is only tested when at[1] is '0' or '1', so a pattern ending in "{" or "{0" never
    // reads past its terminator. Other brace text, such as "{2}", is copied unchanged.
    if (at[0] == '{' && (at[1] == '0' || at[1] == '1') && at[2] == '}') {
      // A null argument inserts nothing, so the slot simply disappears from the text.
      const char* argument = at[1] == '0' ? a : b;
      (void)out.Append(argument != nullptr ? argument : "");
      // Together with the loop's ++at, this skips all three characters of the slot; for example,
      // "id {0}!" with a = "7" gives "id 7!".
      at += 2;
    } else {
      (void)out.AppendByte(*at);
    }
  }
  (void)errorText_.Assign(out);
  // The text is built in a local first and assigned at the end, so a or b may point into
  // errorText_ (for example, an earlier result) without being overwritten while it is read.
  return errorText_.CStr();
}

const char* Http2Engine::FormatMessage(const char* pattern, int64_t a) {
  char first[24];
  // 24 bytes hold any int64_t in decimal; the longest, -9223372036854775808, is 20 characters plus
  // the terminator.
  std::snprintf(first, sizeof first, "%" PRId64, a);
  // Only slot {0} is filled; a {1} in the pattern becomes empty.
  return FormatMessage(pattern, first, nullptr);
}

const char* Http2Engine::FormatMessage(const char* pattern, int64_t a, int64_t b) {
  char first[24];
  char second[24];
  std::snprintf(first, sizeof first, "%" PRId64, a);
  std::snprintf(second, sizeof second, "%" PRId64, b);
  // For example, FormatMessage("{0} of {1}", 3, 10) gives "3 of 10".
  return FormatMessage(pattern, first, second);
}

}  // namespace tornell

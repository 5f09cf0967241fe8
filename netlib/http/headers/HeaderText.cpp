/*
 * Text helpers working on raw header bytes for the request and logging paths. They cover line-end
 * normalising, chunked-body framing, checks of caller-supplied values and header lines, filtering
 * of Host and credential lines, and escaping and masking for logs. The line scanners split on LF
 * and treat a line that starts with a space or tab as a folded continuation of the previous field.
 * Field names are matched case-insensitively up to the colon, with blanks before it ignored.
 * Failures other than memory return kHttpStatusInvalidValue, with a fixed message in errorText.
 */
#include <tornell/http/headers/HeaderText.h>

#include <cstring>

#include <tornell/core/base/Status.h>
#include <tornell/core/text/TextUtils.h>
#include <tornell/http/base/HttpStatus.h>

namespace tornell::http {

int EnsureCrLf(ByteString& text) {
  int length = text.Length();
  const char* data = text.Data();
  // "a\r\n\r\n" loses both pairs and becomes "a"; "a\n\n" loses only its last LF, so with CR LF
  // appended it ends as "a\n\r\n".
  while (length > 0 && data[length - 1] == '\n') {
    if (length >= 2 && data[length - 2] == '\r') {
      length -= 2;
      continue;
    }
    --length;  // a bare LF: removed, and the removal stops
    break;
  }
  TORNELL_TRY(text.Resize(length));
  return text.Append("\r\n");
}

int AppendChunkHeader(ByteString& out, long long length) {
  // A negative length is framed as an empty chunk; a length of 255 gives "ff\r\n".
  if (length < 0) length = 0;
  return out.AppendFormat("%llx\r\n", static_cast<unsigned long long>(length));
}

int AppendChunk(ByteString& out, const char* data, int length) {
  TORNELL_TRY(AppendChunkHeader(out, length));
  TORNELL_TRY(out.Append(data, length));
  return out.Append(kChunkTrailer);
}

int CheckHeaderValue(const char* value, int length, ByteString* errorText) {
  if (value == nullptr) return kStatusOk;
  // A negative length means the value is NUL-terminated, so the NUL test only matters for counted
  // values.
  if (length < 0) length = static_cast<int>(std::strlen(value));
  for (int i = 0; i < length; ++i) {
    if (value[i] == '\r' || value[i] == '\n' || value[i] == '\0') {
      if (errorText != nullptr) {
        const int set = errorText->Set(kInvalidHeaderValueText);
        (void)set;  // the code says it all when the text cannot be stored
      }
      return kHttpStatusInvalidValue;
    }
  }
  return kStatusOk;
}

int CheckHeaderLines(const char* text, int length, ByteString* errorText) {
  if (text == nullptr) return kStatusOk;
  for (int start = 0; start < length;) {
    const void* lf = std::memchr(text + start, '\n', static_cast<size_t>(length - start));
    const int stop = lf != nullptr ? static_cast<int>(static_cast<const char*>(lf) - text) : length;
    int end = stop;
    // Only a CR directly before the LF is stripped, so any other CR in the line marks it bad.
    if (lf != nullptr && end > start && text[end - 1] == '\r') --end;
    const char* line = text + start;
    const int n = end - start;
    // A line is last when no LF follows it or its LF is the final byte; an empty line is allowed
    // only there, so a block ending in CR LF CR LF passes but an empty line in the middle fails.
    const bool last = lf == nullptr || stop + 1 == length;
    bool bad = (n == 0 && !last) || (n > 0 && (line[0] == ' ' || line[0] == '\t')) ||
               (n > 0 && std::memchr(line, ':', static_cast<size_t>(n)) == nullptr);
    for (int i = 0; i < n && !bad; ++i) bad = line[i] == '\r' || line[i] == '\0';
    if (bad) {
      if (errorText != nullptr) (void)errorText->Set(kInvalidHeaderLinesText);  // the code says it all
      return kHttpStatusInvalidValue;
    }
    start = stop + 1;
  }
  return kStatusOk;
}

namespace {

// Where the line's field name ends (blanks before the colon left out), or
// -1 when the line has no colon.
int FieldNameEnd(const char* line, int length) {
  int colon = 0;
  while (colon < length && line[colon] != ':') ++colon;
  if (colon == length) return -1;
  int end = colon;
  while (end > 0 && (line[end - 1] == ' ' || line[end - 1] == '\t')) --end;
  return end;
}

bool NamesField(const char* line, int length, const char* name) {
  const int end = FieldNameEnd(line, length);
  const int n = static_cast<int>(std::strlen(name));
  // "Host : x" matches host because blanks before the colon are dropped; "Hostname: x" does not,
  // because the length must equal the name's.
  return end == n && CompareNoCaseN(line, name, static_cast<unsigned long>(n)) == 0;
}

bool NamesCredential(const char* line, int length) {
  return NamesField(line, length, "authorization") || NamesField(line, length, "cookie");
}

// The line starting at `start`, its LF included when it has one.
int LineEnd(const char* text, int length, int start) {
  const void* lf = std::memchr(text + start, '\n', static_cast<size_t>(length - start));
  return lf != nullptr ? static_cast<int>(static_cast<const char*>(lf) - text) + 1 : length;
}

}  // namespace

int StripCredentialHeaders(const char* text, int length, ByteString& out) {
  return StripHeaders(text, length, true, HostLines::kAll, out);
}

int StripHeaders(const char* text, int length, bool credentials, HostLines hosts, ByteString& out) {
  if (text == nullptr || length <= 0) return kStatusOk;
  bool dropping = false;
  int hostsSeen = 0;
  for (int start = 0; start < length;) {
    const int end = LineEnd(text, length, start);
    const char* line = text + start;
    // A folded line keeps the previous field's decision, so the continuations of a dropped line
    // are dropped too.
    const bool folded = line[0] == ' ' || line[0] == '\t';
    if (!folded) {
      const bool host = NamesField(line, end - start, "host");
      // hostsSeen counts every Host line. With kFirst the second and later lines are extra, with
      // kNone every one is, and kAll keeps them all.
      const bool extraHost = host && ++hostsSeen > (hosts == HostLines::kFirst ? 1 : 0);
      dropping = (credentials && NamesCredential(line, end - start)) || (hosts != HostLines::kAll && extraHost);
    }
    if (!dropping) TORNELL_TRY(out.Append(line, end - start));
    start = end;
  }
  return kStatusOk;
}

bool HasField(const char* text, int length, const char* name) {
  if (text == nullptr) return false;
  for (int start = 0; start < length;) {
    const int end = LineEnd(text, length, start);
    const char* line = text + start;
    if (line[0] != ' ' && line[0] != '\t' && NamesField(line, end - start, name)) return true;
    start = end;
  }
  return false;
}

int EscapeControl(const void* data, int length, ByteString& out) {
  if (data == nullptr || length <= 0) return kStatusOk;
  const unsigned char* bytes = static_cast<const unsigned char*>(data);
  int run = 0;  // start of the bytes copied as they are
  for (int i = 0; i < length; ++i) {
    const unsigned char c = bytes[i];
    // Runs of kept bytes are appended with one call each, just before the next escaped byte and
    // once more at the end.
    if ((c >= 32 && c <= 127) || c == '\r' || c == '\n') continue;
    TORNELL_TRY(out.Append(bytes + run, i - run));
    TORNELL_TRY(out.AppendFormat("0x%x", c));
    run = i + 1;
  }
  return out.Append(bytes + run, length - run);
}

int MaskBasicCredentials(ByteString& text) {
  static constexpr char kScheme[] = "basic ";
  constexpr int kSchemeLength = sizeof kScheme - 1;
  char* data = text.Data();
  const int length = text.Length();
  for (int i = 0; i + kSchemeLength <= length; ++i) {
    if (CompareNoCaseN(data + i, kScheme, kSchemeLength) != 0) continue;
    // Only the scheme as a word: "Basic" after a blank, colon or line start.
    if (i > 0 && data[i - 1] != ' ' && data[i - 1] != ':' && data[i - 1] != '\t' &&
        data[i - 1] != '\n') {
      continue;
    }
    // The token is overwritten in place up to a CR, LF, space or comma, so the text keeps its
    // length; "Basic abc123" becomes "Basic xxxxxx".
    int at = i + kSchemeLength;
    while (at < length && data[at] != '\r' && data[at] != '\n' && data[at] != ' ' &&
           data[at] != ',') {
      data[at++] = 'x';
    }
    // The scan resumes after the masked token, so that token is not searched again.
    i = at;
  }
  return kStatusOk;
}

}  // namespace tornell::http

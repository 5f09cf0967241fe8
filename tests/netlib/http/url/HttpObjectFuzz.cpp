// libFuzzer target for what the HTTP object reads from a peer: header lines,
// Set-Cookie values, Location URLs and compressed bodies. The target is
// picked by HTTP_OBJECT_FUZZ_TARGET: headers, cookies, url or decode.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <tornell/http/base/HttpStatus.h>
#include <tornell/http/cookies/HttpCookieList.h>
#include <tornell/http/cookies/SetCookie.h>
#include <tornell/http/decode/ContentDecoder.h>
#include <tornell/http/decode/GzipHeader.h>
#include <tornell/http/headers/HeaderText.h>
#include <tornell/http/headers/HttpHeaderList.h>
#include <tornell/http/url/UrlTarget.h>
#include "../../../support/FuzzRequire.h"

using namespace tornell;

namespace {

// Splits the input at '\n' and adds each piece as a header line. A piece that starts with a blank
// or tab, or has no colon, goes in with an empty name. Each add must succeed, and the count must
// grow only for named lines. The same bytes then go through the line-end, escape, mask and value
// checks.
void FuzzHeaders(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  HttpHeaderList list;
  size_t from = 0;
  int added = 0;
  while (from < text.size()) {
    size_t end = text.find('\n', from);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(from, end - from);
    from = end + 1;
    const size_t colon = line.find(':');
    // A folded line never gives a name, even when it holds a colon: " a:b" is added with name ""
    // and value "b".
    const bool folded = !line.empty() && (line[0] == ' ' || line[0] == '\t');
    const std::string name = folded || colon == std::string::npos ? "" : line.substr(0, colon);
    const std::string value = colon == std::string::npos ? line : line.substr(colon + 1);
    Require(list.Add(name.c_str(), value.c_str()) == 0, "add");
    // The count is compared with the name as a C string: a line "\0x:1" has a name that reads as
    // empty, so it adds no entry.
    if (name.c_str()[0] != '\0') ++added;  // the list reads names as C strings
    // Checked after every line, so an empty-name line that still grew the list fails at the line
    // that caused it.
    Require(list.Count() == added, "count");
  }
  for (int i = 0; i < list.Count(); ++i) Require(list.Name(i)[0] != '\0', "names are never empty");
  ByteString copy;
  Require(copy.Set(data, static_cast<int>(size)) == 0, "copy");
  // Must hold for any bytes, the empty input included: the copy always ends in CRLF afterwards.
  Require(http::EnsureCrLf(copy) == 0 && copy.EndsWith("\r\n"), "line end");
  ByteString escaped;
  Require(http::EscapeControl(data, static_cast<int>(size), escaped) == 0, "escape");
  for (int i = 0; i < escaped.Length(); ++i) {
    const unsigned char c = escaped.Bytes()[i];
    // After escaping, only printable ASCII (up to 127) and CR or LF may remain.
    Require((c >= 32 && c <= 127) || c == '\r' || c == '\n', "escaped bytes");
  }
  Require(http::MaskBasicCredentials(escaped) == 0, "mask");
  const int check = http::CheckHeaderValue(text.data(), static_cast<int>(text.size()), nullptr);
  // The value check passes exactly when the text has no CR, LF or NUL. The set is built with
  // length 3 so that the NUL belongs to it; a plain C string would end before it.
  Require((check == 0) == (text.find_first_of(std::string("\r\n\0", 3)) == std::string::npos), "value check");
}

// Parses each '\n'-separated line as a Set-Cookie value and stores it. An odd line length marks a
// caller cookie, an even one a server cookie. The header is then built, and server cookies are
// dropped.
void FuzzCookies(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  HttpCookieList list;
  size_t from = 0;
  // `<=` lets the empty input, and a text ending in '\n', still parse one empty line.
  while (from <= text.size()) {
    size_t end = text.find('\n', from);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(from, end - from);
    from = end + 1;
    http::SetCookieFields f;
    Require(http::ParseSetCookie(line.data(), static_cast<int>(line.size()), f) == 0, "parse");
    // The parsed name and value together can never be longer than the line they came from.
    Require(f.name.Length() + f.value.Length() <= static_cast<int>(line.size()), "pair within the line");
    Require(list.AddOrUpdate(f.name.CStr(), f.value.CStr(), f.expiry.CStr(), f.domain.CStr(), f.path.CStr(),
                             f.secure, (line.size() & 1) ? HttpCookieList::kCallerCookie : HttpCookieList::kServerCookie) == 0,
            "add");
  }
  ByteString value;
  // Bit 1 of the input size picks the first argument, 0 or 2, so both forms are reached.
  const int header = list.HeaderValue(size & 2, value, nullptr);
  Require(header == 0 || header == 202, "cookie header");
  const int before = list.Count();
  Require(list.DropServerCookies(0) == 0 && list.Count() <= before, "drop");
  // After dropping, every cookie left must be one the caller set.
  for (int i = 0; i < list.Count(); ++i) Require(list.Origin(i) == HttpCookieList::kCallerCookie, "kept");
}

// Checks what an accepted URL leaves for the request line: a path starting with '/', with no
// blank, control byte, DEL or '#'; a host with no blank, control byte or DEL; and a port within
// 0..65535.
void CheckTarget(const UrlTarget& target) {
  const ByteString& path = target.Path();
  Require(path.Length() > 0 && path.Bytes()[0] == '/', "path");
  // Visible ASCII only (RFC 9112 3.2), whatever the URL or Location held.
  for (int i = 0; i < path.Length(); ++i) {
    const unsigned char c = path.Bytes()[i];
    Require(c > 0x20 && c < 0x7F && c != '#', "request target bytes");
  }
  for (int i = 0; i < target.Server().Length(); ++i) {
    const unsigned char c = target.Server().Bytes()[i];
    Require(c > 0x20 && c != 0x7F, "host bytes");
  }
  Require(target.Port() >= 0 && target.Port() <= 65535, "port");
}

// The first byte holds the settings, and the rest are URLs, one per line. For example, flags 0x29
// gives encodeUrl 1, followRedirects (41>>3)&3 = 1 and maxRedirectAttempts (41>>5)&3 = 1.
void FuzzUrl(const uint8_t* data, size_t size) {
  if (size < 1) return;
  const int flags = data[0];
  const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  UrlTarget target;
  target.encoding.encodeUrl = flags & 1;
  target.encoding.encodeRedirectLocation = (flags >> 1) & 1;
  target.encoding.encodeQueryString = (flags >> 2) & 1;
  target.followRedirects = (flags >> 3) & 3;
  target.maxRedirectAttempts = (flags >> 5) & 3;
  UrlChange change;
  size_t from = 0;
  bool first = true;
  while (from <= text.size()) {
    size_t end = text.find('\n', from);
    if (end == std::string::npos) end = text.size();
    const std::string url = text.substr(from, end - from);
    from = end + 1;
    // Only the first line is set as the caller's URL; each later line goes in as a redirect
    // Location against what came before.
    const int status = target.SetURL(url.c_str(), first ? 0 : 1, change);
    first = false;
    // An accepted empty URL leaves no path to check, and a line that starts with NUL reads as
    // empty as a C string, so both are skipped.
    if (status == 0 && !url.empty() && url.c_str()[0] != '\0') CheckTarget(target);
    if (status != 0) Require(change.closeConnection, "a refused URL closes");
  }
  http::UrlParts parts;
  http::UrlEncoding encoding;
  // The whole text, newlines included, is split once more with the same encode flag; it must never
  // give 200.
  Require(http::SplitUrl(text.data(), static_cast<int>(text.size()), parts, encoding, flags & 1) != 200, "split");
}

// Every decoded block handed out must be nonempty and no larger than the decoder's block size.
struct Discard : DecodedSink {
  int OnDecoded(const unsigned char*, int length) override {
    Require(length > 0 && length <= ContentDecoder::kBlockSize, "block size");
    return 0;
  }
};

// Byte 0 picks deflate (bit 0 set) or gzip. Byte 1 gives a segment size of 1..256, and the rest is
// the body, fed to the decoder in segments of that size.
void FuzzDecode(const uint8_t* data, size_t size) {
  if (size < 2) return;
  const int flags = data[0];
  const int segment = 1 + data[1];
  data += 2;
  size -= 2;
  int position = 0;
  const int complete = http::GzipHeaderLength(data, static_cast<int>(size), position);
  // A nonzero result must come with a position of at least the 10-byte fixed header and no further
  // than the input.
  Require(complete == 0 || (position >= 10 && position <= static_cast<int>(size)), "header walk");
  ContentDecoder decoder;
  Require(decoder.OnContentEncoding((flags & 1) ? "deflate" : "gzip") == 0, "mode");
  Discard sink;
  for (size_t at = 0; at < size; at += static_cast<size_t>(segment)) {
    // The last segment takes what remains: 600 bytes with segment 256 give pieces of 256, 256 and
    // 88.
    const size_t n = size - at < static_cast<size_t>(segment) ? size - at : static_cast<size_t>(segment);
    // Each segment in a buffer of its own size: a read past it (a header
    // field said to reach beyond the bytes received) hits the sanitizer.
    const std::vector<uint8_t> piece(data + at, data + at + n);
    // A failed feed ends the input there, without Finish.
    if (decoder.Feed(piece.data(), static_cast<int>(n), sink) != 0) return;
  }
  // A body ends whole, cut or undecodable (151), or inside a gzip header (102).
  const int finish = decoder.Finish();
  Require(finish == 0 || finish == kHttpStatusProtocolError || finish == kHttpStatusBadGzipHeader, "finish");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The variable is read once, at the first call. Unset, it means "headers"; a name not in the
  // list runs no target.
  static const char* target = std::getenv("HTTP_OBJECT_FUZZ_TARGET");
  const std::string which = target != nullptr ? target : "headers";
  if (which == "headers") FuzzHeaders(data, size);
  if (which == "cookies") FuzzCookies(data, size);
  if (which == "url") FuzzUrl(data, size);
  if (which == "decode") FuzzDecode(data, size);
  return 0;
}

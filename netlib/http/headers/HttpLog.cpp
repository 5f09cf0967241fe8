/*
 * Filters log output by level and sends it to sink_. Each entry point builds a line only when
 * level_ is high enough; Emit then masks Basic credentials in that line before calling FireLog.
 * Bodies and proxy traffic have their own entry points, and proxy bytes are escaped for control
 * bytes before they are emitted.
 */
#include <tornell/http/headers/HttpLog.h>

#include <tornell/core/base/Status.h>
#include <tornell/http/headers/HeaderText.h>

namespace tornell {

int HttpLog::Emit(int level, ByteString& text, const char* type) {
  // Masking edits the local line built by the caller, never the original bytes, and it runs even
  // when no sink is set.
  TORNELL_TRY(http::MaskBasicCredentials(text));
  if (sink_ == nullptr) return kStatusOk;
  return sink_->FireLog(level, text.CStr(), type != nullptr ? type : "");
}

int HttpLog::LogText(int level, const char* text, const char* type) {
  if (level_ < level) return kStatusOk;
  ByteString line;
  TORNELL_TRY(line.Set(text));
  return Emit(level, line, type);
}

int HttpLog::Log1(const char* prefix, const char* text, const char* type) {
  if (level_ < 1) return kStatusOk;
  ByteString line;
  TORNELL_TRY(line.Set(prefix));
  TORNELL_TRY(line.Append(text));
  return Emit(1, line, type);
}

int HttpLog::Log2(const char* prefix, const char* text, const char* type) {
  if (level_ < 2) return kStatusOk;
  ByteString line;
  TORNELL_TRY(line.Set(prefix));
  TORNELL_TRY(line.Append(text));
  return Emit(2, line, type);
}

int HttpLog::Log3(const char* text, const char* type) { return LogText(3, text, type); }

int HttpLog::LogBody(const void* data, int length, const char* type) {
  // A body is built once verbosity reaches 2, but it reaches the sink tagged with level 3.
  if (level_ < 2 || data == nullptr || length <= 0) return kStatusOk;
  ByteString line;
  TORNELL_TRY(line.Set(data, length));
  return Emit(3, line, type);
}

int HttpLog::LogProxyRequest(const void* data, int length) {
  if (level_ < 1) return kStatusOk;
  ByteString line;
  TORNELL_TRY(http::EscapeControl(data, length, line));
  return Emit(1, line, "FirewallRequest");
}

int HttpLog::LogProxyResponse(const void* data, int length) {
  if (level_ < 1) return kStatusOk;
  ByteString line;
  TORNELL_TRY(http::EscapeControl(data, length, line));
  return Emit(1, line, "FirewallResponse");
}

}  // namespace tornell

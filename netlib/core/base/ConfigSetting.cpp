/*
 * Turns one configuration request, "name[index]=value" or a bare name that asks for a value, into
 * the public fields of ConfigSetting, and converts the value on request. Parse reads the text
 * once: bytes outside brackets build the name, bytes inside collect in a scratch string, and the
 * first '=' hands the rest of the text to SetValue. The numeric converters take decimal, or
 * hexadecimal after 0x or 0X.
 */
#include <tornell/core/base/ConfigSetting.h>

#include <cstring>

#include <tornell/core/base/StatusCodes.h>
#include <tornell/core/text/TextUtils.h>

namespace tornell {

namespace {

// v[1] is read only when v[0] is '0', so an empty or one-byte value is not read past its
// terminator.
const char* HexDigitsAfterPrefix(const char* v) {
  return (v[0] == '0' && (v[1] == 'x' || v[1] == 'X')) ? v + 2 : nullptr;
}

}  // namespace

int ConfigSetting::Parse(const char* text) {
  name.Clear();
  value.Clear();
  query = 0;
  if (text == nullptr) return kStatusOk;

  ByteString scratch;  // bracket text; never emptied, so a second group continues the first
  bool inBrackets = false;
  int status = 0;
  for (const char* p = text; *p != '\0'; ++p) {
    const char c = *p;
    // An '=' ends the scan even inside brackets, and every byte after it, including further '='
    // bytes, belongs to the value.
    if (c == '=') return SetValue(p + 1, p + std::strlen(p));
    if (!inBrackets) {
      // '[' and '(' both open a group, and either ']' or ')' closes it.
      if (c == '[' || c == '(') {
        inBrackets = true;
      } else {
        status = name.AppendByte(c);
      }
    } else if (c == ']' || c == ')') {
      inBrackets = false;
      index = ParseInt(scratch.CStr());  // read before trimming
      status = indexText.Assign(scratch);
      if (status == 0) status = indexText.TrimChar(' ');
    } else {
      status = scratch.AppendByte(c);
    }
    if (status != 0) return status;
  }
  // Only requests without '=' reach this point. Text from a bracket that never closed stays in
  // scratch and never reaches indexText.
  query = 1;
  return kStatusOk;
}

int ConfigSetting::SetValue(const char* start, const char* textEnd) {
  const char* end = textEnd;  // one past the last byte
  while (start < end && *start == ' ') ++start;
  if (start < end && *start == '"') ++start;
  while (end > start && end[-1] == ' ') --end;
  if (end > start && end[-1] == '"') --end;
  return value.Set(start, static_cast<int>(end - start));
}

bool ConfigSetting::NameIs(const char* key) const {
  return CompareNoCase(key, name.CStr()) == 0;
}

int ConfigSetting::AsInt() const {
  const char* hex = HexDigitsAfterPrefix(value.CStr());
  return hex != nullptr ? ParseHexInt(hex) : ParseInt(value.CStr());
}

uint32_t ConfigSetting::AsUnsigned() const {
  const char* hex = HexDigitsAfterPrefix(value.CStr());
  // The value is parsed as 64 bits and keeps only the low 32, so "4294967297" gives 1.
  return static_cast<uint32_t>(hex != nullptr ? ParseHexInt64(hex) : ParseInt64(value.CStr()));
}

int64_t ConfigSetting::AsInt64() const {
  const char* hex = HexDigitsAfterPrefix(value.CStr());
  return hex != nullptr ? ParseHexInt64(hex) : ParseLong(value.CStr());
}

bool ConfigSetting::AsBool() const {
  const char* v = value.CStr();
  // Only whole-value matches count, so "on" or "y" is false.
  return CompareNoCase(v, "TRUE") == 0 || CompareNoCase(v, "yes") == 0 || CompareNoCase(v, "1") == 0;
}

}  // namespace tornell

/*
 * Splits text with a one-pass state machine: the quoted and escaped flags and a pending hex digit
 * decide whether each character is appended, dropped or ends a component. Each finished component
 * goes to the list through AddTrimmed.
 */
#include <tornell/tls/handshake/SplitDistinguishedName.h>

#include <cstring>

#include <tornell/core/base/Status.h>
#include <tornell/core/text/ByteString.h>

namespace tornell::tls {
namespace {

// A hex digit's value; any other character counts with its low four bits.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return c & 0x0F;
}

// Trims and appends the component, then clears it so the next one starts empty; an error returns
// before the clear.
int AddTrimmed(ByteString& component, StringList& out) {
  TORNELL_TRY(component.Trim());
  TORNELL_TRY(out.Add(component.Data(), component.Length()));
  component.Clear();
  return kStatusOk;
}

}  // namespace

int SplitDistinguishedName(const char* text, StringList& out) {
  if (text == nullptr) return kStatusOk;
  ByteString component;
  bool quoted = false, escaped = false;
  int pending = -1;  // the first digit of a hex pair
  for (const char* at = text; *at != '\0'; ++at) {
    const char c = *at;
    if (quoted) {
      if (escaped) {
        TORNELL_TRY(component.AppendByte(c));
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        quoted = false;
      } else {
        TORNELL_TRY(component.AppendByte(c));
      }
    } else if (escaped) {
      if (std::strchr(",=+<>#:;\\\"", c) != nullptr) {
        TORNELL_TRY(component.AppendByte(c));
        escaped = false;
      } else if (pending >= 0) {
        // Second digit of a pair: for \4A, pending '4' and 'A' give (4<<4)|10 = 0x4A.
        TORNELL_TRY(component.AppendByte((HexValue(char(pending)) << 4) | HexValue(c)));
        escaped = false;
        pending = -1;
      } else {
        pending = uint8_t(c);
      }
    } else if (c == ',') {
      TORNELL_TRY(AddTrimmed(component, out));
    } else if (c == '\\') {
      escaped = true;
      pending = -1;
    } else if (c == '"') {
      quoted = true;
    } else {
      TORNELL_TRY(component.AppendByte(c));
    }
  }
  // A trailing comma adds no empty last component, though empty components between commas are
  // still added.
  if (component.Length() > 0) TORNELL_TRY(AddTrimmed(component, out));
  return kStatusOk;
}

}  // namespace tornell::tls

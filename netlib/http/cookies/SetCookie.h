#pragma once
// Reading the value of a Set-Cookie response field.
#include <tornell/core/text/ByteString.h>

namespace tornell::http {

struct SetCookieFields {
  ByteString name;
  ByteString value;
  ByteString expiry;
  ByteString domain;
  ByteString path;
  int secure = 0;
};

// Name and value come from the text before the first ';'; then the
// attributes Expires, Domain, Path and Secure (ASCII case ignored, a later
// one wins); others are passed over.
[[nodiscard]] int ParseSetCookie(const char* text, int length, SetCookieFields& out);

// Neither name nor value holds a control byte (0x00-0x1F, 0x7F): such a cookie
// would break the Cookie line of every later request.
bool IsStorableCookie(const SetCookieFields& fields);

}  // namespace tornell::http

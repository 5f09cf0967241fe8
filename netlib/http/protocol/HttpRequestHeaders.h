#pragma once
// The header values and the body a request carries, as the host set them
// (Authorization also as the login rebuilds it).
#include <tornell/core/text/ByteString.h>
#include <tornell/core/text/SecretBytes.h>

namespace tornell {

struct HttpRequestHeaders {
  SecretBytes authorization;
  SecretBytes proxyAuthorization;
  // The Negotiate value holds a Kerberos token already: no handshake round
  // for the body to wait for.
  int negotiateTokenReady = 0;
  ShortString accept;
  ShortString acceptEncoding;
  ShortString from;
  ShortString userAgent;
  ShortString ifModifiedSince;
  ShortString referer;
  ShortString pragma;
  ShortString range;
  ShortString httpMethod;
  ByteString contentType;
  ByteString postData;
  ByteString otherHeaders;
};

}  // namespace tornell

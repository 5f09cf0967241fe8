#pragma once
// What the host set: the properties and configuration keys of the HTTP
// component that no request changes. A reset of the component starts them
// afresh; nothing else does.
#include <cstdint>

#include <tornell/core/base/FilePath.h>
#include <tornell/core/text/ByteString.h>
#include <tornell/core/text/SecretBytes.h>

namespace tornell {

struct HttpSettings {
  static constexpr int kDefaultChunkSize = 16384;

  int debugTrace = 0;
  // Authentication scheme codes (HttpAuthScheme), 0 Basic.
  uint8_t authScheme = 0;
  uint8_t proxyAuthScheme = 0;
  uint8_t keepAlive = 0;
  uint8_t proxyAutoDetect = 0;
  uint8_t proxySsl = 0;
  ShortString proxyServer;
  int proxyPort = 80;
  ShortString proxyUser;
  SecretBytes proxyPassword;
  ShortString httpVersion;
  int getOn302Redirect = 0;
  uint8_t keepTransferredRequest = 0;
  int dontClearCookiesOnUrlChange = 0;
  int absoluteUri = 0;
  int allowHttpFallback = 1;
  int useChunkedEncoding = 0;
  int chunkSize = kDefaultChunkSize;
  int createLocalFileAttributes = 0;
  int allowHttpCompression = 0;
  int usePlatformHttpClient = 0;
  int append = 0;
  int postDataAfterNegotiate = 1;
  int useInternalKerberos = 0;
  // The KDC host; empty: the URL's server.
  ShortString kerberosKdc;
  FilePath attachedFile;
  FilePath localFile;
  // Collected body bytes at most (0: no limit).
  int64_t transferredDataLimit = 0;
  // Stored only.
  int useWinInet = 0;
  int readContentLength = 0;
  int useWinInetCookies = 1;
};

}  // namespace tornell

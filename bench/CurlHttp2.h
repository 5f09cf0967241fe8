#pragma once
// libcurl as the HTTP/2 peer of the bench rows: HTTP/2 over TLS 1.3 with
// one suite, the bench's own certificate taken without checks.
#include <curl/curl.h>

namespace benchcurl {

inline void UseHttp2OverTls13(CURL* curl, const char* suite) {
  curl_easy_setopt(curl, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_2TLS);
  curl_easy_setopt(curl, CURLOPT_SSLVERSION, CURL_SSLVERSION_TLSv1_3);
  curl_easy_setopt(curl, CURLOPT_TLS13_CIPHERS, suite);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 0L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 0L);
}

}  // namespace benchcurl

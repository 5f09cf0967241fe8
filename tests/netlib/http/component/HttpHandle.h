#ifndef TORNELL_TESTS_HTTP_HANDLE_H
#define TORNELL_TESTS_HTTP_HANDLE_H
// The C++ side of the test hosts: a component handle that destroys itself,
// and the response body read through the entry points.
#include <memory>
#include <string>

#include "HttpHost.h"

// The host's numbers of the Timeout property and of GET.
constexpr int kTimeoutProperty = 53;
constexpr int kGet = 6;

struct HttpDeleter {
  void operator()(void* http) const { Tornell_HTTP_Destroy(http); }
};
using Http = std::unique_ptr<void, HttpDeleter>;

// TransferredData as text; `whenNull` where the component hands back none.
inline std::string Body(void* http, const char* whenNull = "<null>") {
  int length = 0;
  const char* data = HttpHostGetBytes(http, 54, &length);
  return data != nullptr ? std::string(data, static_cast<size_t>(length)) : std::string(whenNull);
}

#endif

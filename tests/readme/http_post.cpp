// POST a body, optionally through a proxy, with an idle time-out, an overall
// deadline and a bound on the response kept in memory.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <tornell/http/HTTP.h>

// An int property's value travels in the pointer itself.
void* Int(intptr_t value) { return reinterpret_cast<void*>(value); }

int main(int argc, char** argv) {
  if (argc != 2 && argc != 4) return 2;  // URL [PROXY-HOST PROXY-PORT]
  tornell::HTTP client;
  void* http = client.Handle();
  const char body[] = "name=value";
  Tornell_HTTP_Set(http, TORNELL_HTTP_PROP_CONTENT_TYPE, 0, "application/x-www-form-urlencoded", 0);
  Tornell_HTTP_Set(http, TORNELL_HTTP_PROP_POST_DATA, 0, body, static_cast<int>(std::strlen(body)));
  if (argc == 4) {
    Tornell_HTTP_Set(http, TORNELL_HTTP_PROP_PROXY_SERVER, 0, argv[2], 0);
    Tornell_HTTP_Set(http, TORNELL_HTTP_PROP_PROXY_PORT, 0, Int(std::atoi(argv[3])), 0);
  }
  // Timeout: seconds without progress. With AbsoluteTimeout, one deadline for the whole request.
  Tornell_HTTP_Set(http, TORNELL_HTTP_PROP_TIMEOUT, 0, Int(30), 0);
  client.Config("AbsoluteTimeout=true");
  // The body kept in memory (decompressed, when decoding is on) stops at this many bytes.
  int64_t limit = 1 << 20;
  Tornell_HTTP_Set(http, TORNELL_HTTP_PROP_TRANSFERRED_DATA_LIMIT, 0, &limit, 0);
  void* args[1] = {argv[1]};
  int lengths[1] = {0};
  if (Tornell_HTTP_Do(http, TORNELL_HTTP_METHOD_POST, 1, args, lengths) != 0) {
    std::printf("POST failed: %s\n", client.GetLastError());
    return 1;
  }
  char* reply = nullptr;
  int length = 0;
  if (client.GetTransferredData(reply, length) != 0) return 1;
  std::fwrite(reply, 1, static_cast<size_t>(length), stdout);
  return 0;
}

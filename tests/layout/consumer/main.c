/* A C program built with cc against the installed library through
   pkg-config --static: an HTTP and an IPPort component, their defaults, a URL
   split into its parts and a configuration query. */
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <tornell/http/HttpEntry.h>
#include <tornell/net/ipport/IPPortEntry.h>

static int Http(void) {
  void* http = Tornell_HTTP_Create(NULL, NULL);
  if (http == NULL) return 1;
  int status = 0;
  if ((intptr_t)Tornell_HTTP_Get(http, TORNELL_HTTP_PROP_TIMEOUT, 0, NULL) != 60) status = 2;
  if (Tornell_HTTP_Set(http, TORNELL_HTTP_PROP_URL, 0, "https://example.org:8443/a?b=c", 0) != 0) status = 3;
  const char* server = (const char*)Tornell_HTTP_Get(http, TORNELL_HTTP_PROP_URL_SERVER, 0, NULL);
  if (server == NULL || strcmp(server, "example.org") != 0) status = 4;
  if ((intptr_t)Tornell_HTTP_Get(http, TORNELL_HTTP_PROP_URL_PORT, 0, NULL) != 8443) status = 5;
  void* argv[2] = {"HTTPVersion", NULL};
  int lengths[2] = {0, 0};
  if (Tornell_HTTP_Do(http, TORNELL_HTTP_METHOD_CONFIG, 1, argv, lengths) != 0 || argv[1] == NULL ||
      strcmp((const char*)argv[1], "1.1") != 0) {
    status = 6;
  }
  Tornell_HTTP_Destroy(http);
  return status;
}

static int IPPort(void) {
  void* port = Tornell_IPPort_Create(NULL, NULL);
  if (port == NULL) return 7;
  const int status = (intptr_t)Tornell_IPPort_Get(port, TORNELL_IPPORT_PROP_TLS_START_MODE, 0, NULL) == 3 ? 0 : 8;
  Tornell_IPPort_Destroy(port);
  return status;
}

int main(void) {
  Tornell_HTTP_StaticInit(NULL);
  int status = Http();
  if (status == 0) status = IPPort();
  Tornell_HTTP_StaticDestroy();
  if (status == 0) puts("c consumer ok");
  return status;
}

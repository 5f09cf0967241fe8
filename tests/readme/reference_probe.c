/* Reads what a new HTTP or IPPort component answers, for the reference check.
   Each line of standard input asks one thing:
     http|ipport prop ID int|text|bytes|int64   the property's value
     http|ipport config KEY                      the configuration key's answer
   and gets one line: the status, a tab, the value with \, CR, LF, tab and
   bytes outside printable ASCII escaped. Each question gets a new component. */
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <tornell/http/HttpEntry.h>
#include <tornell/net/ipport/IPPortEntry.h>

typedef struct {
  void* (*create)(TornellEventCallback, void*);
  int (*destroy)(void*);
  void* (*get)(void*, int, int, int*);
  int (*last_error_code)(void*);
  int (*run)(void*, int, int, void**, int*);
  int config_method;
} Component;

static const Component kHttp = {Tornell_HTTP_Create, Tornell_HTTP_Destroy, Tornell_HTTP_Get,
                                Tornell_HTTP_GetLastErrorCode, Tornell_HTTP_Do, TORNELL_HTTP_METHOD_CONFIG};
static const Component kIPPort = {Tornell_IPPort_Create, Tornell_IPPort_Destroy, Tornell_IPPort_Get,
                                  Tornell_IPPort_GetLastErrorCode, Tornell_IPPort_Do,
                                  TORNELL_IPPORT_METHOD_CONFIG};

static void PrintEscaped(const char* data, int length) {
  for (int i = 0; i < length; ++i) {
    const unsigned char c = (unsigned char)data[i];
    if (c == '\\') fputs("\\\\", stdout);
    else if (c == '\n') fputs("\\n", stdout);
    else if (c == '\r') fputs("\\r", stdout);
    else if (c == '\t') fputs("\\t", stdout);
    else if (c < 0x20 || c > 0x7e) printf("\\x%02x", c);
    else putchar(c);
  }
}

static void PrintProperty(const Component* c, void* handle, int id, const char* kind) {
  int length = 0;
  void* value = c->get(handle, id, 0, &length);
  printf("%d\t", c->last_error_code(handle));
  if (strcmp(kind, "int") == 0) {
    printf("%ld", (long)(intptr_t)value);
  } else if (strcmp(kind, "int64") == 0) {
    if (value != NULL) printf("%lld", (long long)*(const int64_t*)value);
  } else if (strcmp(kind, "bytes") == 0) {
    if (value != NULL) PrintEscaped((const char*)value, length);
  } else if (value != NULL) {
    PrintEscaped((const char*)value, (int)strlen((const char*)value));
  }
}

static void PrintConfig(const Component* c, void* handle, const char* key) {
  void* argv[2] = {(void*)key, NULL};
  int lengths[2] = {0, 0};
  const int status = c->run(handle, c->config_method, 2, argv, lengths);
  printf("%d\t", status);
  if (argv[1] != NULL) PrintEscaped((const char*)argv[1], (int)strlen((const char*)argv[1]));
}

int main(void) {
  char line[512];
  Tornell_HTTP_StaticInit(NULL);
  while (fgets(line, sizeof line, stdin) != NULL) {
    char name[16], what[16], arg[256], kind[16] = "";
    if (sscanf(line, "%15s %15s %255s %15s", name, what, arg, kind) < 3) return 2;
    const Component* c = strcmp(name, "http") == 0 ? &kHttp : &kIPPort;
    void* handle = c->create(NULL, NULL);
    if (handle == NULL) return 1;
    if (strcmp(what, "prop") == 0) {
      int id = 0;
      sscanf(arg, "%d", &id);
      PrintProperty(c, handle, id, kind);
    } else {
      PrintConfig(c, handle, arg);
    }
    putchar('\n');
    fflush(stdout);
    c->destroy(handle);
  }
  Tornell_HTTP_StaticDestroy();
  return 0;
}

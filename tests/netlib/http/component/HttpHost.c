/*
 * Records each callback of the HTTP component into an HttpHost's fixed event table, copying the
 * integer and text arguments each event kind carries. It gathers the response bytes of Transfer
 * events into the host's body buffer, and can write the host's chosen accept values back into argv
 * for the component to read. HttpHostInit must run before the host is given as callback context.
 * The remaining functions are thin wrappers that pass integers as void* through intptr_t to the
 * component's Set, Get and Do entry points.
 */
#include "HttpHost.h"

#include <stdint.h>
#include <string.h>

void HttpHostInit(HttpHost* host) {
  memset(host, 0, sizeof *host);
  /* A value of -1 leaves the component's accept argument as it came; any value of 0 or more
     replaces it in the callback. */
  host->redirectAccept = -1;
  host->serverAccept = -1;
}

/* Integer arguments travel in argv as pointer-sized values, so they are recovered by casting
   through intptr_t. */
static long IntAt(void** argv, int i) { return (long)(intptr_t)argv[i]; }

static void CopyText(HttpHostEvent* event, const char* text) {
  if (text == NULL) return;
  /* strncpy writes no terminator when text has 95 or more characters; the next line forces one, so
     at most 95 characters are kept. */
  strncpy(event->text, text, HTTP_HOST_TEXT - 1);
  event->text[HTTP_HOST_TEXT - 1] = '\0';
}

int HttpHostCallback(void* context, int id, int argc, void** argv, int* lengths) {
  HttpHost* host = (HttpHost*)context;
  /* Once 256 events are recorded, later events are neither stored nor counted, and the callback
     still returns 0. */
  HttpHostEvent* event = host->count < HTTP_HOST_MAX_EVENTS ? &host->events[host->count++] : NULL;
  int i;
  if (event == NULL) return 0;
  memset(event, 0, sizeof *event);
  event->id = id;
  event->argc = argc;
  switch (id) {
    case TORNELL_HTTP_EVENT_CONNECTED:
    case TORNELL_HTTP_EVENT_DISCONNECTED:
    case TORNELL_HTTP_EVENT_ERROR:  /* code, text */
      event->ints[0] = IntAt(argv, 0);
      CopyText(event, (const char*)argv[1]);
      break;
    case TORNELL_HTTP_EVENT_CONNECTION_STATUS:
    case TORNELL_HTTP_EVENT_STATUS:  /* text, code, text */
      event->ints[1] = IntAt(argv, 1);
      CopyText(event, (const char*)argv[0]);
      break;
    case TORNELL_HTTP_EVENT_END_TRANSFER:
    case TORNELL_HTTP_EVENT_START_TRANSFER:  /* direction */
      event->ints[0] = IntAt(argv, 0);
      break;
    case TORNELL_HTTP_EVENT_HEADER:
    case TORNELL_HTTP_EVENT_SSL_STATUS:
      CopyText(event, (const char*)argv[0]);
      break;
    case TORNELL_HTTP_EVENT_LOG:
      event->ints[0] = IntAt(argv, 0);
      CopyText(event, (const char*)argv[1]);
      break;
    case TORNELL_HTTP_EVENT_REDIRECT:  /* location, accept */
      event->ints[1] = IntAt(argv, 1);
      CopyText(event, (const char*)argv[0]);
      /* Writing argv[1] is how the host answers the Redirect, while ints[1] keeps the value the
         component offered. */
      if (host->redirectAccept >= 0) argv[1] = (void*)(intptr_t)host->redirectAccept;
      break;
    case TORNELL_HTTP_EVENT_SSL_SERVER_AUTHENTICATION:  /* certificate, subject, issuer, status, accept */
      /* lengths[0] is the byte length of the certificate argument, which is binary and so is not
         copied as text. */
      host->certificateLength = lengths[0];
      event->ints[4] = IntAt(argv, 4);
      CopyText(event, (const char*)argv[3]);
      if (host->serverAccept >= 0) argv[4] = (void*)(intptr_t)host->serverAccept;
      break;
    case TORNELL_HTTP_EVENT_SET_COOKIE:
      for (i = 0; i < 5; i++) event->ints[i] = 0;
      event->ints[5] = IntAt(argv, 5);
      CopyText(event, (const char*)argv[0]);
      break;
    case TORNELL_HTTP_EVENT_TRANSFER: {  /* direction, &bytes, percent, text */
      const char* text = (const char*)argv[3];
      const int n = lengths[3];
      event->ints[0] = IntAt(argv, 0);
      event->ints[2] = IntAt(argv, 2);
      event->ints[3] = n;
      /* argv[1] points to a 64-bit running byte count rather than holding the count itself. */
      host->lastBytesTransferred = *(const long long*)argv[1];
      /* Only direction 1 (the response) is kept, and a chunk that would pass 1 MiB is dropped
         whole. For example, bodyLength 1,048,000 plus 1,000 is dropped, but a later chunk of 500
         still fits. */
      if (event->ints[0] == 1 && n > 0 && host->bodyLength + n <= HTTP_HOST_BODY) {
        memcpy(host->body + host->bodyLength, text, (size_t)n);
        host->bodyLength += n;
      }
      if (event->ints[0] == 1 && host->onTransfer != NULL) host->onTransfer(host);
      /* The flag is cleared before the Interrupt, so the Interrupt fires once even if Do raises
         further events into this callback. */
      if (event->ints[0] == 1 && host->interruptOnTransfer) {
        host->interruptOnTransfer = 0;
        HttpHostDo(host->handle, TORNELL_HTTP_METHOD_INTERRUPT);
      }
      break;
    }
    default:
      break;
  }
  return 0;
}

int HttpHostCount(const HttpHost* host, int id) {
  int i, n = 0;
  /* Each comparison adds 1 when the id matches and 0 when it does not. */
  for (i = 0; i < host->count; i++) n += host->events[i].id == id;
  return n;
}

int HttpHostSetInt(void* http, int property, long value) {
  return Tornell_HTTP_Set(http, property, 0, (void*)(intptr_t)value, 0);
}

long HttpHostGetInt(void* http, int property) { return (long)(intptr_t)Tornell_HTTP_Get(http, property, 0, NULL); }

int HttpHostSetText(void* http, int property, const char* text) {
  return Tornell_HTTP_Set(http, property, 0, text, 0);
}

const char* HttpHostGetText(void* http, int property, int index) {
  return (const char*)Tornell_HTTP_Get(http, property, index, NULL);
}

int HttpHostSetBytes(void* http, int property, const char* bytes, int length) {
  return Tornell_HTTP_Set(http, property, 0, bytes, length);
}

const char* HttpHostGetBytes(void* http, int property, int* length) {
  return (const char*)Tornell_HTTP_Get(http, property, 0, length);
}

int HttpHostConfig(void* http, const char* text, const char** answer) {
  void* argv[2];
  int lengths[2] = {0, 0};
  int code;
  argv[0] = (void*)text;
  /* argv[1] is the out slot the component fills with the answer's text; it stays NULL when there
     is none. */
  argv[1] = NULL;
  code = Tornell_HTTP_Do(http, TORNELL_HTTP_METHOD_CONFIG, 1, argv, lengths);
  *answer = (const char*)argv[1];
  return code;
}

int HttpHostUrlMethod(void* http, int method, const char* url) {
  void* argv[1];
  int lengths[1] = {0};
  argv[0] = (void*)url;
  return Tornell_HTTP_Do(http, method, 1, argv, lengths);
}

/* Methods with no arguments pass argc 0 and null arrays. */
int HttpHostDo(void* http, int method) { return Tornell_HTTP_Do(http, method, 0, NULL, NULL); }

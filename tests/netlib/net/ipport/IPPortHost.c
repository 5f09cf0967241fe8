/*
 * Records, for a host written in C, every event the IPPort component raises, and wraps its entry
 * points. HostCallback gets the Host as its context: it fills the next HostEvent slot with the
 * event's id, argument count, first length, int arguments and first text. It appends DataIn bytes
 * to one buffer in arrival order and tracks the one socket watch that events 2000 to 2002 create,
 * change and end. The wrappers pack each call's argv and lengths for Tornell_IPPort_Do, Set or
 * Get. HostInit must run before the Host is given to the component.
 */
#include "IPPortHost.h"

#include <stdint.h>
#include <string.h>

void HostInit(Host* host) {
  memset(host, 0, sizeof *host);
  /* With -1 the callback leaves argv[4] of SSLServerAuthentication as the component sent it, until
     a test sets a value of 0 or more. */
  host->accept = -1;
}

/* Integer arguments travel as pointer-sized values in argv, so they are cast back through
   intptr_t. */
static long IntAt(void** argv, int i) { return (long)(intptr_t)argv[i]; }

static void CopyText(HostEvent* event, const char* text) {
  if (text == NULL) return;
  /* A text of 127 bytes or more is cut to 127, and strncpy then writes no terminator, so the next
     line adds one. */
  strncpy(event->text, text, HOST_TEXT - 1);
  event->text[HOST_TEXT - 1] = '\0';
}

int HostCallback(void* context, int id, int argc, void** argv, int* lengths) {
  Host* host = (Host*)context;
  /* After 512 events nothing more is recorded, but the switch below still runs, so DataIn bytes
     and watch tracking go on. */
  HostEvent* event = host->count < HOST_MAX_EVENTS ? &host->events[host->count++] : NULL;
  if (event != NULL) {
    memset(event, 0, sizeof *event);
    event->id = id;
    event->argc = argc;
    event->length = argc > 0 ? lengths[0] : 0;
  }
  switch (id) {
    case 1: case 4: case 5:  /* Connected, Disconnected, Error: code, text */
      if (event != NULL) { event->ints[0] = IntAt(argv, 0); CopyText(event, (const char*)argv[1]); }
      break;
    case 2:  /* ConnectionStatus: text, code, text */
      if (event != NULL) { event->ints[1] = IntAt(argv, 1); CopyText(event, (const char*)argv[0]); }
      break;
    case 3: {  /* DataIn: bytes, EOL */
      const char* text = (const char*)argv[0];
      const int n = lengths[0];
      if (event != NULL) {
        event->ints[1] = IntAt(argv, 1);
        CopyText(event, text);
      }
      /* Counted unless the byte at n is NUL and the piece either holds a NUL inside it or has
         strlen n. For example, "ab" with n 2 followed by a NUL is not counted. */
      if (text[n] != '\0' || (memchr(text, 0, (size_t)n) == NULL && (int)strlen(text) != n)) {
        host->dataInNotCString++;
      }
      /* A piece that would pass the 1 MiB buffer is dropped whole, not cut, while a later, smaller
         piece may still fit. */
      if (host->receivedLength + n <= HOST_RECEIVED) {
        memcpy(host->received + host->receivedLength, text, (size_t)n);
        host->receivedLength += n;
      }
      break;
    }
    case 7:  /* SSLServerAuthentication */
      host->seenCertificateLength = lengths[0];
      if (event != NULL) { event->ints[4] = IntAt(argv, 4); CopyText(event, (const char*)argv[1]); }
      /* The component reads the host's answer from argv[4] after the callback returns. */
      if (host->accept >= 0) argv[4] = (void*)(intptr_t)host->accept;
      break;
    case 8:
      if (event != NULL) CopyText(event, (const char*)argv[0]);
      break;
    case 2000:
      host->external[0]++;
      if (event != NULL) event->ints[0] = IntAt(argv, 0);
      argv[0] = (void*)(intptr_t)host->waitAnswer;
      break;
    case 2001:
      /* A 2001 with no handle is a new watch; one with a handle changes the
         watch of that handle, which must be the one the host holds. */
      host->external[1]++;
      if (event != NULL) { event->ints[0] = IntAt(argv, 0); event->ints[1] = IntAt(argv, 1); }
      if (argv[2] == NULL) {
        if (host->watch != NULL) host->watchFaults++;
        /* The handle is one of two addresses in watchHandles, picked by the parity of the 2001
           count. */
        host->watch = &host->watchHandles[host->external[1] % 2];
        argv[2] = host->watch;
      } else if (argv[2] != host->watch) {
        host->watchFaults++;
      }
      break;
    case 2002:
      host->external[2]++;
      if (argv[0] != host->watch) host->watchFaults++;
      /* The watch ends even when the handle did not match. */
      host->watch = NULL;
      break;
    default: break;
  }
  return 0;
}

int HostCount(const Host* host, int id) {
  int n = 0;
  int i;
  for (i = 0; i < host->count; ++i) n += host->events[i].id == id;
  return n;
}

int HostFind(const Host* host, int id) {
  int i;
  for (i = 0; i < host->count; ++i) {
    if (host->events[i].id == id) return i;
  }
  return -1;
}

int HostSetInt(void* port, int property, long value) {
  return Tornell_IPPort_Set(port, property, 0, (void*)(intptr_t)value, 0);
}

long HostGetInt(void* port, int property) { return (long)(intptr_t)Tornell_IPPort_Get(port, property, 0, NULL); }

int HostSetText(void* port, int property, const char* text) {
  return Tornell_IPPort_Set(port, property, 0, text, 0);
}

const char* HostGetText(void* port, int property) {
  return (const char*)Tornell_IPPort_Get(port, property, 0, NULL);
}

int HostConnect(void* port, const char* host, int portNumber) {
  void* argv[2];
  int lengths[2] = {0, 0};
  argv[0] = (void*)host;
  argv[1] = (void*)(intptr_t)portNumber;
  return Tornell_IPPort_Do(port, 3, 2, argv, lengths);
}

int HostSendLine(void* port, const char* text) {
  void* argv[1];
  int lengths[1] = {0};
  argv[0] = (void*)text;
  return Tornell_IPPort_Do(port, 11, 1, argv, lengths);
}

int HostSend(void* port, const char* bytes, int length) {
  void* argv[1];
  int lengths[1];
  argv[0] = (void*)bytes;
  lengths[0] = length;
  return Tornell_IPPort_Do(port, 9, 1, argv, lengths);
}

int HostSendFile(void* port, const char* name) {
  void* argv[1];
  int lengths[1] = {0};
  argv[0] = (void*)name;
  return Tornell_IPPort_Do(port, 10, 1, argv, lengths);
}

int HostGetLine(void* port, const char** line) {
  void* argv[1] = {NULL};
  int lengths[1] = {0};
  const int code = Tornell_IPPort_Do(port, 6, 1, argv, lengths);
  *line = (const char*)argv[0];
  return code;
}

int HostGetLineBytes(void* port, const char** line, int* length) {
  void* argv[1] = {NULL};
  /* The -1 stays when the component writes no length, so the caller can tell. */
  int lengths[1] = {-1};
  const int code = Tornell_IPPort_Do(port, 6, 1, argv, lengths);
  *line = (const char*)argv[0];
  *length = lengths[0];
  return code;
}

int HostConfig(void* port, const char* text, const char** answer) {
  void* argv[2];
  int lengths[2] = {0, 0};
  argv[0] = (void*)text;
  /* argv[1] is the slot for the component's answer, read back after the call. */
  argv[1] = NULL;
  const int code = Tornell_IPPort_Do(port, 2, 2, argv, lengths);
  *answer = (const char*)argv[1];
  return code;
}

/* With no arguments, argv and lengths are NULL and argc is 0. */
int HostDo(void* port, int method) { return Tornell_IPPort_Do(port, method, 0, NULL, NULL); }

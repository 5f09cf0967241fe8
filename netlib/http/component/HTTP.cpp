/*
 * Wraps the C entry points in a C++ object. The constructor creates a component handle with
 * HTTPEventSink as its callback and this object as the context, and the methods forward to Set,
 * Get or Do on that handle. Events come back through HTTPEventSink, which sends wide-text ids to
 * HTTPEventSinkW and the others to Dispatch. Dispatch unpacks the pointer-sized argument slots
 * into one parameter struct per event and calls the matching Fire method. For Redirect and
 * SSLServerAuthentication it then writes the struct's Accept back into the slot, where the
 * component reads the host's choice.
 */
#include <tornell/http/HTTP.h>

#include <tornell/http/component/HttpComponent.h>

namespace tornell {

namespace {

// An int argument travels as the slot's own value, so it is unpacked rather than dereferenced.
int IntArg(void** argv, int i) { return UnpackInt(argv[i]); }
// A text slot is the pointer itself and may be null.
const char* TextArg(void** argv, int i) { return static_cast<const char*>(argv[i]); }

}  // namespace

// Passing this as the context is how the static HTTPEventSink finds the object again; the handle
// lives until the destructor.
HTTP::HTTP() : handle_(Tornell_HTTP_Create(HTTPEventSink, this)) {}

HTTP::~HTTP() { Tornell_HTTP_Destroy(handle_); }

char* HTTP::GetLastError() { return Tornell_HTTP_GetLastError(handle_); }

int HTTP::SetFollowRedirects(int value) {
  return Tornell_HTTP_Set(handle_, TORNELL_HTTP_PROP_FOLLOW_REDIRECTS, 0, PackInt(value), 0);
}

int HTTP::GetTransferredData(char*& data, int& length) {
  // The returned bytes belong to the component and stay valid only until the data changes or the
  // component is destroyed.
  data = static_cast<char*>(Tornell_HTTP_Get(handle_, TORNELL_HTTP_PROP_TRANSFERRED_DATA, 0, &length));
  return data != nullptr ? 0 : length;
}

char* HTTP::Config(const char* text) {
  // Two slots even though argc is 1, because the Config method writes its answer text into
  // argv[1].
  void* argv[2] = {const_cast<char*>(text), nullptr};
  int lengths[2] = {0, 0};
  // The status code is dropped; the caller gets the answer pointer from argv[1], and the component
  // owns it.
  static_cast<void>(Tornell_HTTP_Do(handle_, TORNELL_HTTP_METHOD_CONFIG, 1, argv, lengths));
  return static_cast<char*>(argv[1]);
}

int HTTP::Get(const char* url) {
  void* argv[1] = {const_cast<char*>(url)};
  int lengths[1] = {0};
  return Tornell_HTTP_Do(handle_, TORNELL_HTTP_METHOD_GET, 1, argv, lengths);
}

// Static so that it fits the C callback type; a null context drops the event and answers 0.
int HTTP::HTTPEventSink(void* context, int id, int argc, void** argv, int* lengths) {
  auto* self = static_cast<HTTP*>(context);
  if (self == nullptr) return 0;
  // Ids above kWideOffset are events that carry wide texts; the offset is removed before they are
  // handed on.
  if (id > kWideOffset) return self->HTTPEventSinkW(id - kWideOffset, argc, argv, lengths);
  // Ids outside the range from Connected to Transfer, and a null argument array, are answered with
  // 0 and never indexed.
  if (id < kHttpConnected || id > kHttpTransfer || argv == nullptr) return 0;
  return self->Dispatch(id, argv, lengths);
}

int HTTP::Dispatch(int id, void** argv, int* lengths) {
  switch (id) {
    case kHttpConnected: {
      HTTPConnectedEventParams e{IntArg(argv, 0), TextArg(argv, 1), 0};
      return FireConnected(&e);
    }
    case kHttpConnectionStatus: {
      HTTPConnectionStatusEventParams e{TextArg(argv, 0), IntArg(argv, 1), TextArg(argv, 2), 0};
      return FireConnectionStatus(&e);
    }
    case kHttpDisconnected: {
      HTTPDisconnectedEventParams e{IntArg(argv, 0), TextArg(argv, 1), 0};
      return FireDisconnected(&e);
    }
    case kHttpEndTransfer: {
      HTTPEndTransferEventParams e{IntArg(argv, 0), 0};
      return FireEndTransfer(&e);
    }
    case kHttpError: {
      HTTPErrorEventParams e{IntArg(argv, 0), TextArg(argv, 1), 0};
      return FireError(&e);
    }
    case kHttpHeader: {
      HTTPHeaderEventParams e{TextArg(argv, 0), TextArg(argv, 1), 0};
      return FireHeader(&e);
    }
    case kHttpLog: {
      HTTPLogEventParams e{IntArg(argv, 0), TextArg(argv, 1), TextArg(argv, 2), 0};
      return FireLog(&e);
    }
    case kHttpRedirect: {
      HTTPRedirectEventParams e{TextArg(argv, 0), IntArg(argv, 1), 0};
      const int result = FireRedirect(&e);
      // The handler may change Accept; writing it back into argv[1] is how the component's
      // FireRedirect reads the host's choice.
      argv[1] = PackInt(e.Accept);
      return result;
    }
    case kHttpSetCookie: {
      HTTPSetCookieEventParams e{TextArg(argv, 0), TextArg(argv, 1), TextArg(argv, 2), TextArg(argv, 3),
                                 TextArg(argv, 4), IntArg(argv, 5), 0};
      return FireSetCookie(&e);
    }
    case kHttpSSLServerAuthentication: {
      HTTPSSLServerAuthenticationEventParams e{TextArg(argv, 0), TextArg(argv, 1), TextArg(argv, 2),
                                               TextArg(argv, 3), IntArg(argv, 4),
                                               lengths != nullptr ? lengths[0] : 0, 0};
      const int result = FireSSLServerAuthentication(&e);
      // Slot 4 carries the host's accept choice back to the component.
      argv[4] = PackInt(e.Accept);
      return result;
    }
    case kHttpSSLStatus: {
      HTTPSSLStatusEventParams e{TextArg(argv, 0), 0};
      return FireSSLStatus(&e);
    }
    case kHttpStartTransfer: {
      HTTPStartTransferEventParams e{IntArg(argv, 0), 0};
      return FireStartTransfer(&e);
    }
    case kHttpStatus: {
      HTTPStatusEventParams e{TextArg(argv, 0), IntArg(argv, 1), TextArg(argv, 2), 0};
      return FireStatus(&e);
    }
    case kHttpTransfer: {
      // The byte count is a 64-bit integer passed by pointer, so it is read through the slot
      // behind a null guard.
      const auto* bytes = static_cast<const int64_t*>(argv[1]);
      HTTPTransferEventParams e{IntArg(argv, 0), bytes != nullptr ? *bytes : 0, IntArg(argv, 2), TextArg(argv, 3),
                                lengths != nullptr ? lengths[3] : 0, 0};
      return FireTransfer(&e);
    }
    default: return 0;
  }
}

}  // namespace tornell

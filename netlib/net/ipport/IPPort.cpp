/*
 * Exposes a socket core (`core_`) to a host through numbered properties, numbered methods, events
 * and C entry points. The constructor gives the core its defaults through the same setters the
 * host reaches. `Get` and `Set` map property ids onto core getters and setters, and `DoMethod`
 * either answers the event-loop methods itself or hands the rest to `RunMethod`. Each `Fire`
 * method packs its arguments into parallel value and length arrays for `RaiseEvent`. The C
 * functions turn an opaque handle back into the port, and most of them wrap the call in a
 * `ComponentHandle::Call` guard.
 */
#include <tornell/net/ipport/IPPort.h>

#include <new>

#include <tornell/core/base/Status.h>
#include <tornell/net/ipport/IPPortEntry.h>

namespace tornell {

// The event sink is attached before `Init` and the setters run, so any event the core raises
// during them reaches this object.
IPPort::IPPort(EventCallback callback, void* context) : IPPortBase(callback, context) {
  core_.SetEventSink(static_cast<IPPortBase*>(this));
  static_cast<void>(core_.Init());
  // Defaults through the property setters; their results do not matter here.
  static_cast<void>(core_.SetEol("", 0));
  static_cast<void>(core_.SetFirewallAutoDetect(0));
  static_cast<void>(core_.SetFirewallType(0));
  static_cast<void>(core_.SetFirewallHost(""));
  static_cast<void>(core_.SetFirewallPassword(""));
  static_cast<void>(core_.SetFirewallPort(0));
  static_cast<void>(core_.SetFirewallUser(""));
  static_cast<void>(core_.SetKeepAlive(0));
  static_cast<void>(core_.SetLinger(1));
  static_cast<void>(core_.SetLocalPort(0));
  static_cast<void>(core_.SetRemoteHost(""));
  static_cast<void>(core_.SetRemotePort(0));
  static_cast<void>(core_.SetSslCertStorePassword(""));
  static_cast<void>(core_.SetSslCertStoreType(0));
  // The length 2 counts the two characters of the store name, with no terminator.
  static_cast<void>(core_.SetSslCertStore("MY", 2));
  // A writable empty string, because the subject setter takes a non-const pointer.
  char noSubject[1] = {0};
  static_cast<void>(core_.SetSslCertSubject(noSubject));
  static_cast<void>(core_.SetTlsStartMode(3));
  // The second argument is 0 for this default but 1 when the host sets the timeout as a property.
  static_cast<void>(core_.SetTimeout(60, 0));
}

// The host's event loop hears of the socket through this object, so it lets
// go of it before the sink goes; the core closes in its own destructor.
IPPort::~IPPort() {
  // Leaving the loop comes before clearing the sink, so the loop never reaches a sink that is
  // already gone.
  static_cast<void>(core_.LeaveEventLoop());
  core_.SetEventSink(nullptr);
}

// Destroyed inside one of its calls: what runs stops at its next wait step,
// and the host's loop lets go of the socket now.
void IPPort::Abandon() {
  // Halting first means work that is already running stops at its next wait, and only then is the
  // socket released from the host's loop.
  core_.Halt();
  static_cast<void>(core_.LeaveEventLoop());
}

// ---- events ------------------------------------------------------------------------------

int IPPort::FireConnected(int& statusCode, const char*& description) {
  // With no host callback there is nothing to raise, so nothing is packed and the event reports 0.
  if (Callback() == nullptr) return 0;
  void* argv[2] = {PackInt(statusCode), PackText(description)};
  int lengths[2] = {0, 0};
  return RaiseEvent(kIPPortConnected, 2, argv, lengths);
}

int IPPort::FireConnectionStatus(const char*& event, int& statusCode, const char*& description) {
  if (Callback() == nullptr) return 0;
  // Values and lengths are parallel arrays; a length of 0 marks an entry that is not a byte block.
  void* argv[3] = {PackText(event), PackInt(statusCode), PackText(description)};
  int lengths[3] = {0, 0, 0};
  return RaiseEvent(kIPPortConnectionStatus, 3, argv, lengths);
}

int IPPort::FireDisconnected(int& statusCode, const char*& description) {
  if (Callback() == nullptr) return 0;
  void* argv[2] = {PackInt(statusCode), PackText(description)};
  int lengths[2] = {0, 0};
  return RaiseEvent(kIPPortDisconnected, 2, argv, lengths);
}

int IPPort::FireError(int& errorCode, const char*& description) {
  if (Callback() == nullptr) return 0;
  void* argv[2] = {PackInt(errorCode), PackText(description)};
  int lengths[2] = {0, 0};
  return RaiseEvent(kIPPortError, 2, argv, lengths);
}

int IPPort::FireReadyToSend() {
  if (Callback() == nullptr) return 0;
  // `argc` is 0, but the arrays keep one slot because C++ allows no zero-length array.
  void* argv[1] = {nullptr};
  int lengths[1] = {0};
  return RaiseEvent(kIPPortReadyToSend, 0, argv, lengths);
}

int IPPort::FireSSLServerAuthentication(const char*& encoded, int& length, const char*& subject,
                                        const char*& issuer, const char*& status, int& accept) {
  if (Callback() == nullptr) return 0;
  void* argv[5] = {PackText(encoded), PackText(subject), PackText(issuer), PackText(status), PackInt(accept)};
  // Only the encoded certificate carries an explicit length, so it can hold binary bytes.
  int lengths[5] = {length, 0, 0, 0, 0};
  const int result = RaiseEvent(kIPPortSSLServerAuthentication, 5, argv, lengths);
  // The host may change `accept` inside the event, so it is read back from the array after the
  // call.
  accept = UnpackInt(argv[4]);
  return result;
}

int IPPort::FireSSLStatus(const char*& message) {
  if (Callback() == nullptr) return 0;
  void* argv[1] = {PackText(message)};
  int lengths[1] = {0};
  return RaiseEvent(kIPPortSSLStatus, 1, argv, lengths);
}

// ---- properties --------------------------------------------------------------------------

int IPPort::CheckIndex(int, int) { return 0; }

// The version and code page are answered before the error code is cleared, so reading them leaves
// the previous error in place.
void* IPPort::Get(int property, int, int* length) {
  NestedCallAnswer::Call call(answers_);
  StripWideOffset(property);  // no property has a wide form
  if (property == kPropertyVersion) return const_cast<char*>(kComponentVersion);
  if (property == kPropertyCodePage) return PackInt(core_.GetCodePage());
  core_.SetLastErrorCode(0);
  switch (property) {
    case TORNELL_IPPORT_PROP_RECEIVE_ENABLED: return PackInt(core_.GetReceiveEnabled());
    // The byte count is returned as the pointer value itself, widened through `intptr_t` rather
    // than packed.
    case TORNELL_IPPORT_PROP_BYTES_SENT: return reinterpret_cast<void*>(static_cast<intptr_t>(core_.GetBytesSent()));
    case TORNELL_IPPORT_PROP_CONNECTED: return PackInt(core_.IsConnected() ? 1 : 0);
    // Byte-block properties go through `ReadBytes`, which also fills `*length` for the host.
    case TORNELL_IPPORT_PROP_EOL: return ReadBytes([this](char** d, int* n) { return core_.GetEol(d, n); }, length);
    case TORNELL_IPPORT_PROP_FIREWALL_AUTO_DETECT: return PackInt(core_.GetFirewallAutoDetect() ? 1 : 0);
    case TORNELL_IPPORT_PROP_FIREWALL_TYPE: return PackInt(core_.GetFirewallType());
    case TORNELL_IPPORT_PROP_FIREWALL_HOST: return PackText(core_.GetFirewallHost());
    case TORNELL_IPPORT_PROP_FIREWALL_PASSWORD: return PackText(core_.GetFirewallPassword());
    case TORNELL_IPPORT_PROP_FIREWALL_PORT: return PackInt(core_.GetFirewallPort());
    case TORNELL_IPPORT_PROP_FIREWALL_USER: return PackText(core_.GetFirewallUser());
    case TORNELL_IPPORT_PROP_KEEP_ALIVE: return PackInt(core_.GetKeepAlive());
    case TORNELL_IPPORT_PROP_LINGER: return PackInt(core_.GetLinger());
    case TORNELL_IPPORT_PROP_LOCAL_HOST: return PackText(core_.GetLocalHost());
    case TORNELL_IPPORT_PROP_LOCAL_PORT: return PackInt(core_.GetLocalPort());
    case TORNELL_IPPORT_PROP_READY_TO_SEND: return PackInt(core_.GetReadyToSend());
    case TORNELL_IPPORT_PROP_RECORD_LENGTH: return PackInt(core_.GetRecordLength());
    case TORNELL_IPPORT_PROP_REMOTE_HOST: return PackText(core_.GetRemoteHost());
    case TORNELL_IPPORT_PROP_REMOTE_PORT: return PackInt(core_.GetRemotePort());
    case TORNELL_IPPORT_PROP_SINGLE_LINE_MODE: return PackInt(core_.GetSingleLineMode());
    case TORNELL_IPPORT_PROP_STORED_BYTES:
      return ReadBytes([this](char** d, int* n) { return core_.GetStoredBytes(d, n); }, length);
    case TORNELL_IPPORT_PROP_SSL_CERT_ENCODED:
      return ReadBytes([this](char** d, int* n) { return core_.GetSslCertEncoded(d, n); }, length);
    case TORNELL_IPPORT_PROP_SSL_CERT_STORE:
      return ReadBytes([this](char** d, int* n) { return core_.GetSslCertStore(d, n); }, length);
    case TORNELL_IPPORT_PROP_SSL_CERT_STORE_PASSWORD: return PackText(core_.GetSslCertStorePassword());
    case TORNELL_IPPORT_PROP_SSL_CERT_STORE_TYPE: return PackInt(core_.GetSslCertStoreType());
    case TORNELL_IPPORT_PROP_SSL_CERT_SUBJECT: return PackText(core_.GetSslCertSubject());
    case TORNELL_IPPORT_PROP_TLS_ENABLED: return PackInt(core_.GetTlsEnabled() ? 1 : 0);
    case TORNELL_IPPORT_PROP_CLEARED_BYTES:
      return ReadBytes([this](char** d, int* n) { return core_.GetClearedBytes(d, n); }, length);
    case TORNELL_IPPORT_PROP_TLS_START_MODE: return PackInt(core_.GetTlsStartMode());
    case TORNELL_IPPORT_PROP_TIMEOUT: return PackInt(core_.GetTimeout());
    default: return nullptr;  // unknown ids, and the write-only property 4
  }
}

int IPPort::Set(int property, int, const void* value, int length) {
  // Out-of-range ids and the read-only counters and flags are refused before the nested-call guard
  // is entered or the core is touched.
  if (property < 1 || property > kIPPortLastProperty || property == TORNELL_IPPORT_PROP_BYTES_SENT ||
      property == TORNELL_IPPORT_PROP_READY_TO_SEND || property == TORNELL_IPPORT_PROP_CLEARED_BYTES) {
    return kStatusNotSettable;
  }
  NestedCallAnswer::Call call(answers_);
  // The setter's status passes through `FinishCall` together with the core before it reaches the
  // host.
  return FinishCall(core_, SetProperty(property, value, length));
}

// The same value is read three ways, and each case uses the form that matches its property's type.
int IPPort::SetProperty(int property, const void* value, int length) {
  const int number = UnpackInt(value);
  const char* text = UnpackText(value);
  const char* bytes = static_cast<const char*>(value);
  // A null value with a nonzero length becomes an empty byte block, not a read through null.
  if (bytes == nullptr) length = 0;
  switch (property) {
    case TORNELL_IPPORT_PROP_RECEIVE_ENABLED: return core_.SetReceiveEnabledByHost(number);
    case TORNELL_IPPORT_PROP_CONNECTED: return core_.SetConnected(number);
    case TORNELL_IPPORT_PROP_DATA_TO_SEND: return core_.SendBytes(bytes, length);
    case TORNELL_IPPORT_PROP_EOL: return core_.SetEol(bytes, length);
    case TORNELL_IPPORT_PROP_FIREWALL_AUTO_DETECT: return core_.SetFirewallAutoDetect(number);
    case TORNELL_IPPORT_PROP_FIREWALL_TYPE: return core_.SetFirewallType(number);
    case TORNELL_IPPORT_PROP_FIREWALL_HOST: return core_.SetFirewallHost(text);
    case TORNELL_IPPORT_PROP_FIREWALL_PASSWORD: return core_.SetFirewallPassword(text);
    case TORNELL_IPPORT_PROP_FIREWALL_PORT: return core_.SetFirewallPort(number);
    case TORNELL_IPPORT_PROP_FIREWALL_USER: return core_.SetFirewallUser(text);
    case TORNELL_IPPORT_PROP_KEEP_ALIVE: return core_.SetKeepAlive(number);
    case TORNELL_IPPORT_PROP_LINGER: return core_.SetLinger(number);
    case TORNELL_IPPORT_PROP_LOCAL_HOST: return core_.SetLocalHost(text);
    case TORNELL_IPPORT_PROP_LOCAL_PORT: return core_.SetLocalPort(number);
    case TORNELL_IPPORT_PROP_RECORD_LENGTH: return core_.SetRecordLength(number);
    // Host writes go to the target host and port setters, while the constructor's defaults use the
    // remote host and port setters.
    case TORNELL_IPPORT_PROP_REMOTE_HOST: return core_.SetTargetHost(text);
    case TORNELL_IPPORT_PROP_REMOTE_PORT: return core_.SetTargetPort(number);
    case TORNELL_IPPORT_PROP_SINGLE_LINE_MODE: return core_.SetSingleLineMode(number);
    case TORNELL_IPPORT_PROP_STORED_BYTES: return core_.SetStoredBytes(bytes, length);
    case TORNELL_IPPORT_PROP_SSL_CERT_ENCODED: return core_.SetSslCertEncoded(bytes, length);
    case TORNELL_IPPORT_PROP_SSL_CERT_STORE: return core_.SetSslCertStore(bytes, length);
    case TORNELL_IPPORT_PROP_SSL_CERT_STORE_PASSWORD: return core_.SetSslCertStorePassword(text);
    case TORNELL_IPPORT_PROP_SSL_CERT_STORE_TYPE: return core_.SetSslCertStoreType(number);
    case TORNELL_IPPORT_PROP_SSL_CERT_SUBJECT: return core_.SetSslCertSubject(const_cast<char*>(text));
    case TORNELL_IPPORT_PROP_TLS_ENABLED: return core_.SetTlsEnabled(number != 0);
    case TORNELL_IPPORT_PROP_TLS_START_MODE: return core_.SetTlsStartMode(number);
    // `true` as the second argument marks a host-made change; the constructor passes 0.
    case TORNELL_IPPORT_PROP_TIMEOUT: return core_.SetTimeout(static_cast<unsigned>(number), 1);
    default: return kStatusNotSettable;
  }
}

// ---- methods -----------------------------------------------------------------------------

int IPPort::DoMethod(int method, bool wide, int argc, void** argv, int* lengths) {
  // The three event-loop methods return the core's status directly, without `FinishCall` and
  // without `RunMethod`.
  NestedCallAnswer::Call call(answers_);
  switch (method) {
    case kMethodExternalLoopOff: return core_.SetExternalEventLoop(0);
    case kMethodExternalLoopOn: return core_.SetExternalEventLoop(1);
    // The first argument is the poll's only input, read as a long.
    case kMethodExternalPoll: return core_.PollEvents(UnpackLong(ArgAt(argc, argv, 0)));
    default: break;
  }
  return FinishCall(core_, RunMethod(method, wide, argc, argv, lengths));
}

// `converted` lives for the whole call because the wide-text conversions are given it as storage
// while `text` or `bytes` are rewritten.
int IPPort::RunMethod(int method, bool wide, int argc, void** argv, int* lengths) {
  const int codePage = core_.GetCodePage();
  WideString converted;
  const char* text = UnpackText(ArgAt(argc, argv, 0));
  switch (method) {
    case TORNELL_IPPORT_METHOD_CONFIG: {  // Config
      TORNELL_TRY(ConvertWideArgument(wide, codePage, converted, text));
      const char* answer = "";
      const int code = core_.ConfigText(text, answer);
      // The answer is handed back in the second slot only when the host supplied one.
      if (argv != nullptr && argc > 1) argv[1] = const_cast<char*>(answer);
      return code;
    }
    case TORNELL_IPPORT_METHOD_CONNECT:  // Connect
      TORNELL_TRY(ConvertWideArgument(wide, codePage, converted, text));
      // The port comes from the second argument, and the host text is converted first when the
      // call is wide.
      return core_.Connect(text, UnpackInt(ArgAt(argc, argv, 1)));
    case TORNELL_IPPORT_METHOD_DISCONNECT: return core_.Disconnect();
    // The result of one pass of event handling is dropped, so this method always reports 0.
    case TORNELL_IPPORT_METHOD_DO_EVENTS: static_cast<void>(core_.DoEventsOnce()); return 0;
    case TORNELL_IPPORT_METHOD_INTERRUPT: return core_.Interrupt();
    // The core is told whether the reset arrives inside another of this port's calls.
    case TORNELL_IPPORT_METHOD_RESET: return core_.ResetFromHost(InsideAnotherCall());
    case TORNELL_IPPORT_METHOD_SEND: {  // Send
      const char* bytes = static_cast<const char*>(ArgAt(argc, argv, 0));
      // The length is taken from the host only when the lengths array, an argument and its data
      // all exist; otherwise it is 0.
      int length = lengths != nullptr && argc > 0 && bytes != nullptr ? lengths[0] : 0;
      TORNELL_TRY(ConvertWideBytes(wide, codePage, converted, bytes, length));
      // After a wide conversion the new byte length is written back, so the host sees what was
      // actually sent.
      if (wide && lengths != nullptr && argc > 0) lengths[0] = length;
      return core_.SendBytes(bytes, length);
    }
    case TORNELL_IPPORT_METHOD_SEND_FILE:
      TORNELL_TRY(ConvertWideArgument(wide, codePage, converted, text));
      return core_.SendFile(text);
    case TORNELL_IPPORT_METHOD_SEND_LINE:
      TORNELL_TRY(ConvertWideArgument(wide, codePage, converted, text));
      return core_.SendLine(text);
    case TORNELL_IPPORT_METHOD_START_SSL: return core_.StartSSL();
    default: return 0;  // 12, 13 and unknown ids do nothing
  }
}

}  // namespace tornell

// ---- entry points ----------------------------------------------------------------------------

using tornell::IPPort;

namespace {
// Valid only for handles made by `Tornell_IPPort_Create`, which hands out the port as its
// `ComponentHandle` base.
IPPort* AsPort(void* handle) { return static_cast<IPPort*>(static_cast<tornell::ComponentHandle*>(handle)); }
}  // namespace

extern "C" {

// Allocation failure yields a null handle, because the nothrow `new` returns null and casting null
// keeps it null.
void* Tornell_IPPort_Create(TornellEventCallback callback, void* context) {
  auto* port = new (std::nothrow) IPPort(callback, context);
  return static_cast<tornell::ComponentHandle*>(port);
}

int Tornell_IPPort_Destroy(void* handle) {
  // Destruction goes through the `ComponentHandle` base; a null handle is ignored, and the result
  // is 0 either way.
  if (handle != nullptr) tornell::ComponentHandle::Destroy(handle);
  return 0;
}

int Tornell_IPPort_CheckIndex(void* handle, int property, int index) {
  if (handle == nullptr) return tornell::kStatusNoMemory;
  // The guard brackets the call on this handle for as long as the port is in use.
  tornell::ComponentHandle::Call call(handle);
  return AsPort(handle)->CheckIndex(property, index);
}

void* Tornell_IPPort_Get(void* handle, int property, int index, int* length) {
  if (handle == nullptr) return nullptr;
  tornell::ComponentHandle::Call call(handle);
  return AsPort(handle)->Get(property, index, length);
}

int Tornell_IPPort_Set(void* handle, int property, int index, const void* value, int length) {
  if (handle == nullptr) return tornell::kStatusNoMemory;
  tornell::ComponentHandle::Call call(handle);
  return AsPort(handle)->Set(property, index, value, length);
}

// The error text is read without a call guard, and the pointer stays owned by the core.
char* Tornell_IPPort_GetLastError(void* handle) {
  return handle != nullptr ? const_cast<char*>(AsPort(handle)->Core().GetLastErrorText()) : nullptr;
}

int Tornell_IPPort_GetLastErrorCode(void* handle) {
  return handle != nullptr ? AsPort(handle)->Core().GetLastErrorCode() : tornell::kStatusNoMemory;
}

int Tornell_IPPort_Do(void* handle, int method, int argc, void** argv, int* lengths) {
  if (handle == nullptr) return tornell::kStatusNoMemory;
  tornell::ComponentHandle::Call call(handle);
  return AsPort(handle)->Do(method, argc, argv, lengths);
}

// The argument and the library's initialisation result are both ignored.
int Tornell_IPPort_StaticInit(void*) {
  static_cast<void>(tornell::LibraryStaticInit());
  return 0;
}

int Tornell_IPPort_StaticDestroy(void) {
  static_cast<void>(tornell::LibraryStaticDestroy());
  return 0;
}

}  // extern "C"

/*
 * Raises the component's events to the host and ties the protocol object to this component. Each
 * Fire method returns 0 at once when no callback is set. Otherwise it packs its arguments into
 * pointer-sized slots: ints by value, texts as pointers, and the 64-bit byte count as a pointer to
 * the caller's variable. Lengths are filled in only where bytes travel, and the slots go to Raise.
 * Redirect and SSLServerAuthentication read a slot back after Raise, so the host's answer reaches
 * the protocol through the accept reference. The constructor makes this object the protocol's
 * event sink; the destructor and Abandon take the socket out of the host's event loop.
 */
#include <tornell/http/component/HttpComponent.h>

#include <tornell/core/base/Status.h>
#include <tornell/http/base/HttpStatus.h>

namespace tornell {

HttpComponent::HttpComponent(EventCallback callback, void* context) : HttpEventSink(callback, context) {
  // From here on the protocol object raises its events through this component's Fire methods.
  protocol_.SetEventSink(static_cast<ComponentHandle*>(this));
  // The protocol object starts at every default of the component's
  // properties but one: a component's calls wait 60 seconds.
  static_cast<void>(protocol_.SetTimeout(60, 0));
}

// The host's event loop hears of the socket through this object, so it lets
// go of it while the whole component stands; the protocol object closes the
// connection in its own destructor, where no event reaches a component that
// is half destroyed.
HttpComponent::~HttpComponent() {
  static_cast<void>(protocol_.LeaveEventLoop());
  protocol_.SetEventSink(nullptr);
}

// Destroyed inside one of its calls: what runs stops at its next wait step,
// and the host's loop lets go of the socket now.
void HttpComponent::Abandon() {
  protocol_.Halt();
  static_cast<void>(protocol_.LeaveEventLoop());
}

// ---- events ------------------------------------------------------------------------------

int HttpComponent::FireConnected(int& statusCode, const char*& description) {
  // With no host callback there is nobody to answer, so nothing is packed and 0 is returned; every
  // Fire method starts this way.
  if (Callback() == nullptr) return 0;
  void* argv[2] = {PackInt(statusCode), PackText(description)};
  int lengths[2] = {0, 0};
  // Raise hands the slots to the host callback, and its return value becomes the Fire method's
  // result.
  return Raise(kHttpConnected, 2, argv, lengths);
}

int HttpComponent::FireConnectionStatus(const char*& event, int& statusCode, const char*& description) {
  if (Callback() == nullptr) return 0;
  void* argv[3] = {PackText(event), PackInt(statusCode), PackText(description)};
  int lengths[3] = {0, 0, 0};
  return Raise(kHttpConnectionStatus, 3, argv, lengths);
}

int HttpComponent::FireDisconnected(int& statusCode, const char*& description) {
  if (Callback() == nullptr) return 0;
  void* argv[2] = {PackInt(statusCode), PackText(description)};
  int lengths[2] = {0, 0};
  return Raise(kHttpDisconnected, 2, argv, lengths);
}

int HttpComponent::FireEndTransfer(int& direction) {
  if (Callback() == nullptr) return 0;
  void* argv[1] = {PackInt(direction)};
  int lengths[1] = {0};
  return Raise(kHttpEndTransfer, 1, argv, lengths);
}

int HttpComponent::FireError(int& errorCode, const char*& description) {
  if (Callback() == nullptr) return 0;
  void* argv[2] = {PackInt(errorCode), PackText(description)};
  int lengths[2] = {0, 0};
  return Raise(kHttpError, 2, argv, lengths);
}

int HttpComponent::FireHeader(const char*& field, const char*& value) {
  if (Callback() == nullptr) return 0;
  void* argv[2] = {PackText(field), PackText(value)};
  int lengths[2] = {0, 0};
  return Raise(kHttpHeader, 2, argv, lengths);
}

int HttpComponent::FireLog(int& level, const char*& message, const char*& type) {
  if (Callback() == nullptr) return 0;
  void* argv[3] = {PackInt(level), PackText(message), PackText(type)};
  int lengths[3] = {0, 0, 0};
  return Raise(kHttpLog, 3, argv, lengths);
}

int HttpComponent::FireRedirect(const char*& location, int& accept) {
  if (Callback() == nullptr) return 0;
  void* argv[2] = {PackText(location), PackInt(accept)};
  int lengths[2] = {0, 0};
  const int result = Raise(kHttpRedirect, 2, argv, lengths);
  // The host may overwrite slot 1; reading it back into accept is the only way its decision
  // reaches the protocol code that called this.
  accept = UnpackInt(argv[1]);
  return result;
}

int HttpComponent::FireSetCookie(const char*& name, const char*& value, const char*& expires,
                                 const char*& domain, const char*& path, int& secure) {
  if (Callback() == nullptr) return 0;
  void* argv[6] = {PackText(name),   PackText(value), PackText(expires),
                   PackText(domain), PackText(path),  PackInt(secure)};
  int lengths[6] = {0, 0, 0, 0, 0, 0};
  return Raise(kHttpSetCookie, 6, argv, lengths);
}

int HttpComponent::FireSSLServerAuthentication(const char*& encoded, int& length, const char*& subject,
                                               const char*& issuer, const char*& status, int& accept) {
  if (Callback() == nullptr) return 0;
  void* argv[5] = {PackText(encoded), PackText(subject), PackText(issuer), PackText(status), PackInt(accept)};
  // Only the encoded certificate gets a length, in lengths[0]; the other texts are read up to
  // their terminator.
  int lengths[5] = {length, 0, 0, 0, 0};
  const int result = Raise(kHttpSSLServerAuthentication, 5, argv, lengths);
  // Slot 4 is read back so that the host's accept decision reaches the caller's variable.
  accept = UnpackInt(argv[4]);
  return result;
}

int HttpComponent::FireSSLStatus(const char*& message) {
  if (Callback() == nullptr) return 0;
  void* argv[1] = {PackText(message)};
  int lengths[1] = {0};
  return Raise(kHttpSSLStatus, 1, argv, lengths);
}

int HttpComponent::FireStartTransfer(int& direction) {
  if (Callback() == nullptr) return 0;
  void* argv[1] = {PackInt(direction)};
  int lengths[1] = {0};
  return Raise(kHttpStartTransfer, 1, argv, lengths);
}

int HttpComponent::FireStatus(const char*& version, int& statusCode, const char*& description) {
  if (Callback() == nullptr) return 0;
  void* argv[3] = {PackText(version), PackInt(statusCode), PackText(description)};
  int lengths[3] = {0, 0, 0};
  return Raise(kHttpStatus, 3, argv, lengths);
}

int HttpComponent::FireTransfer(int& direction, int64_t& bytes, int& percent, const char*& text, int& length) {
  if (Callback() == nullptr) return 0;
  // Following the header's rule for 64-bit values, the address of the caller's bytes variable is
  // passed; it is valid only while Raise runs.
  void* argv[4] = {PackInt(direction), &bytes, PackInt(percent), PackText(text)};
  // lengths[3] gives the size of the text slot, so the receiver need not stop at a NUL.
  int lengths[4] = {0, 0, 0, length};
  return Raise(kHttpTransfer, 4, argv, lengths);
}

}  // namespace tornell

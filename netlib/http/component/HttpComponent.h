#pragma once
// The HTTP component behind its entry-point handle: one HTTP protocol object,
// the property and method tables by id, and the host callback for the
// fourteen events.
#include <cstdint>

#include <tornell/core/text/SecretBytes.h>
#include <tornell/net/component/ComponentIds.h>
#include <tornell/http/protocol/HttpEventSink.h>
#include <tornell/http/protocol/HttpProtocol.h>

namespace tornell {

// Event ids of the callback.
enum HttpEvent : int {
  kHttpConnected = TORNELL_HTTP_EVENT_CONNECTED,
  kHttpConnectionStatus = TORNELL_HTTP_EVENT_CONNECTION_STATUS,
  kHttpDisconnected = TORNELL_HTTP_EVENT_DISCONNECTED,
  kHttpEndTransfer = TORNELL_HTTP_EVENT_END_TRANSFER,
  kHttpError = TORNELL_HTTP_EVENT_ERROR,
  kHttpHeader = TORNELL_HTTP_EVENT_HEADER,
  kHttpLog = TORNELL_HTTP_EVENT_LOG,
  kHttpRedirect = TORNELL_HTTP_EVENT_REDIRECT,
  kHttpSetCookie = TORNELL_HTTP_EVENT_SET_COOKIE,
  kHttpSSLServerAuthentication = TORNELL_HTTP_EVENT_SSL_SERVER_AUTHENTICATION,
  kHttpSSLStatus = TORNELL_HTTP_EVENT_SSL_STATUS,
  kHttpStartTransfer = TORNELL_HTTP_EVENT_START_TRANSFER,
  kHttpStatus = TORNELL_HTTP_EVENT_STATUS,
  kHttpTransfer = TORNELL_HTTP_EVENT_TRANSFER,
};

constexpr int kHttpLastProperty = TORNELL_HTTP_PROP_USER;
// CheckIndex's answer for an index outside its list.
constexpr int kHttpStatusIndexCheck = 280;
// Set's answer for an id it does not serve.
constexpr int kHttpStatusNotSettable = -1;

class HttpComponent : public HttpEventSink {
 public:
  HttpComponent(EventCallback callback, void* context);
  ~HttpComponent() override;

  // ---- events ----
  int FireConnected(int& statusCode, const char*& description) override;
  int FireConnectionStatus(const char*& event, int& statusCode, const char*& description) override;
  int FireDisconnected(int& statusCode, const char*& description) override;
  int FireEndTransfer(int& direction) override;
  int FireError(int& errorCode, const char*& description) override;
  int FireHeader(const char*& field, const char*& value) override;
  int FireLog(int& level, const char*& message, const char*& type) override;
  int FireRedirect(const char*& location, int& accept) override;
  int FireSetCookie(const char*& name, const char*& value, const char*& expires, const char*& domain,
                    const char*& path, int& secure) override;
  int FireSSLServerAuthentication(const char*& encoded, int& length, const char*& subject, const char*& issuer,
                                  const char*& status, int& accept) override;
  int FireSSLStatus(const char*& message) override;
  int FireStartTransfer(int& direction) override;
  int FireStatus(const char*& version, int& statusCode, const char*& description) override;
  int FireTransfer(int& direction, int64_t& bytes, int& percent, const char*& text, int& length) override;
  void ApplyHeldSettings() override;

  // ---- entry-point operations ----
  int CheckIndex(int property, int index);
  void* Get(int property, int index, int* length);
  int Set(int property, int index, const void* value, int length);
  int Do(int method, int argc, void** argv, int* lengths);

  HttpProtocol& Protocol() { return protocol_; }

 protected:
  void Abandon() override;

 private:
  bool CookieIndexInRange(int index);
  void* GetProperty(int property, bool wide, int index, int* length);
  int SetProperty(int property, int index, const void* value, int length);
  int HoldSetting(int property, int index, const void* value, int length, const ConfigSetting* config = nullptr);
  int DropHeldSetting(int property, int index, const ConfigSetting* config);
  int Config(const char* text, const char*& answer);
  int RunMethod(int method, bool wide, int argc, void** argv);
  // A request or Reset now would start or pull something under a call: one
  // runs, or this is inside one of the component's events.
  bool IsBusy() { return protocol_.GetIdle() == 0 || InsideAnotherCall(); }

  HttpProtocol protocol_;
  // Property 55 is read out through this.
  int64_t limitHolder_ = 0;
  // What the host set while a call ran, in order, for the next call (a
  // password among them: wiped).
  SecretBytes heldSettings_;
};

}  // namespace tornell

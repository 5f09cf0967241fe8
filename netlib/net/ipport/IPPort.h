#pragma once
// The IPPort component behind its entry-point handle: one TCP client core,
// the property and method tables by id, and the host callback for its
// events.
#include <tornell/net/component/ComponentIds.h>
#include <tornell/net/ipport/IPPortBase.h>
#include <tornell/net/ipport/NestedCallAnswer.h>
#include <tornell/net/ipport/TcpClientCore.h>

namespace tornell {

// Event ids of the callback.
enum IPPortEvent : int {
  kIPPortConnected = TORNELL_IPPORT_EVENT_CONNECTED,
  kIPPortConnectionStatus = TORNELL_IPPORT_EVENT_CONNECTION_STATUS,
  kIPPortDataIn = TORNELL_IPPORT_EVENT_DATA_IN,
  kIPPortDisconnected = TORNELL_IPPORT_EVENT_DISCONNECTED,
  kIPPortError = TORNELL_IPPORT_EVENT_ERROR,
  kIPPortReadyToSend = TORNELL_IPPORT_EVENT_READY_TO_SEND,
  kIPPortSSLServerAuthentication = TORNELL_IPPORT_EVENT_SSL_SERVER_AUTHENTICATION,
  kIPPortSSLStatus = TORNELL_IPPORT_EVENT_SSL_STATUS,
};

constexpr int kIPPortLastProperty = TORNELL_IPPORT_PROP_TIMEOUT;
// Set's answer for an id it does not serve.
constexpr int kStatusNotSettable = -1;

class IPPort final : public IPPortBase {
 public:
  IPPort(EventCallback callback, void* context);
  ~IPPort() override;

  // ---- events ----
  int FireConnected(int& statusCode, const char*& description) override;
  int FireConnectionStatus(const char*& event, int& statusCode, const char*& description) override;
  // Inline: the core raises it for every piece of input.
  [[gnu::always_inline]] int FireDataIn(const char*& text, int& length, int& eol) override {
    if (Callback() == nullptr) return 0;
    void* argv[2] = {PackText(text), PackInt(eol)};
    int lengths[2] = {length, 0};
    return RaiseEvent(kIPPortDataIn, 2, argv, lengths);
  }
  int FireDisconnected(int& statusCode, const char*& description) override;
  int FireError(int& errorCode, const char*& description) override;
  int FireReadyToSend() override;
  int FireSSLServerAuthentication(const char*& encoded, int& length, const char*& subject, const char*& issuer,
                                  const char*& status, int& accept) override;
  int FireSSLStatus(const char*& message) override;

  // ---- entry-point operations ----
  int CheckIndex(int property, int index);
  void* Get(int property, int index, int* length);
  int Set(int property, int index, const void* value, int length);
  int Do(int method, int argc, void** argv, int* lengths) {
    const bool wide = StripWideMethodOffset(method);
    // Called once a line, and it converts nothing: none of the others'
    // setting up.
    if (method == TORNELL_IPPORT_METHOD_GET_LINE) return GetLine(argc, argv, lengths);
    return DoMethod(method, wide, argc, argv, lengths);
  }

  TcpClientCore& Core() { return core_; }

 protected:
  void Abandon() override;

 private:
  int SetProperty(int property, const void* value, int length);
  // Do's methods but GetLine, which goes its own short way.
  int DoMethod(int method, bool wide, int argc, void** argv, int* lengths);
  int RunMethod(int method, bool wide, int argc, void** argv, int* lengths);
  // The line's byte count goes to lengths[0]: a line may hold a NUL. Taken
  // after the call, so the call's own answer stays as small as it was.
  int GetLine(int argc, void** argv, int* lengths) {
    if (argv == nullptr || argc < 1) {
      return answers_.Answer([this] {
        const char* line = "";
        return FinishCall(core_, core_.GetLine(line));
      });
    }
    const int code = answers_.Answer([this, argv] {
      const char* line = "";
      const int status = core_.GetLine(line);
      argv[0] = const_cast<char*>(line);
      return FinishCall(core_, status);
    });
    if (lengths != nullptr) lengths[0] = core_.LineLength(static_cast<const char*>(argv[0]));
    return code;
  }
  // Raises one event, inside which the host's calls answer the host only.
  // Inline: DataIn comes for every piece of input.
  [[gnu::always_inline]] int RaiseEvent(int id, int argc, void** argv, int* lengths) {
    const EventCallback callback = Callback();
    if (callback == nullptr) return 0;
    NestedCallAnswer::Event event(answers_);
    return callback(Context(), id, argc, argv, lengths);
  }

  TcpClientCore core_;
  NestedCallAnswer answers_{core_};
};

}  // namespace tornell

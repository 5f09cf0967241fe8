#pragma once
// The blocking operations the components' methods run on: connect and wait,
// disconnect and wait, send everything (waiting out would-block), send in
// chunks with progress, and wait for a reply. Every wait is a loop of single
// wait steps in which the socket and component events run; an interrupt
// request or the deadline ends it with 301.
#include <tornell/core/text/ByteString.h>
#include <tornell/net/connection/SecureConnection.h>

namespace tornell {

// A component's call refused while another of its calls runs.
constexpr int kStatusBusy = 143;
inline constexpr char kBusyText[] = "Busy performing current action.";

class ProtocolConnection : public SecureConnection {
 public:
  // WaitForReply reads on its own after this many wait steps.
  static constexpr int kReadEverySteps = 1001;

  ProtocolConnection();
  ~ProtocolConnection() override;

  // Nonzero on success.
  int Reset();

  // ---- virtual operations, in slot order ----
  virtual int GetMaskSensitive() const { return maskSensitive_; }
  virtual int OnProgress(int bytesSoFar);
  virtual int BeforeSend(const char* data, int length);
  virtual int AfterSend(const char* data, int length);
  virtual int CheckReply();

  // ---- overrides ----
  int Config(ConfigSetting* setting, const char*& answer) override;
  int ReturnError(int code, const char* text) override;
  int OnConnected(int code) override;
  int OnDisconnected(int code) override;
  int FireDataIn(const char* data, int length, int eol) override { return OnDataIn(data, length, eol); }

  // ---- operations ----
  int Interrupt();
  [[nodiscard]] int ConnectAndWait();
  [[nodiscard]] int ConnectTo(const char* host, int port);
  [[nodiscard]] int DisconnectAndWait();
  [[nodiscard]] int WaitForDisconnect();
  [[nodiscard]] int WaitForReply();
  [[nodiscard]] int SendData(const char* data, int length, int progress, int hooks);
  [[nodiscard]] int SendText(const char* text);
  [[nodiscard]] int SendInChunks(const char* data, int length, int chunkSize, int hooks);
  // Inline: every piece of input passes here.
  int OnDataIn(const char* data, int length, int eol) {
    if (length > 0 && reply_.Append(data, length) != 0) ReportNoMemory();
    if (eol != 0) {
      waiting_ = 0;
      if (singleLineMode_ != 0) HoldInput();
    }
    return 0;
  }
  // The connection a wait began on (GetConnectionSerial then) is closed, or
  // its close asked for, or another took its place: the wait is over.
  bool EndedUnderWait(uint32_t serial) const;

  // ---- settings ----
  void SetSingleLineMode(bool on) { singleLineMode_ = on ? 1 : 0; }
  // Reading off, as a line's end in single-line mode turns it. Held already
  // (between the lines of a GetLine loop), input needs no switch: inline,
  // asked twice a line.
  void HoldInput() {
    if (!InputHeld()) {
      static_cast<void>(SetReceiveEnabled(0));
      return;
    }
    SyncExternalWatch();
  }
  int GetSingleLineMode() const { return singleLineMode_; }
  void SetMaskSensitive(bool on) { maskSensitive_ = on ? 1 : 0; }
  int GetConnectionTimeout() const { return connectionTimeout_; }
  void SetConnectionTimeout(int value) { connectionTimeout_ = value; }
  const ByteString& GetReply() const { return reply_; }
  int IsWaitingForReply() const { return waiting_; }

 protected:
  ByteString reply_;
  uint8_t waiting_ = 0;
  uint8_t singleLineMode_ = 1;
  int connectCode_ = 0;
  int disconnectCode_ = 0;
  // The connection whose Connected event reported it up.
  uint32_t reportedUp_ = 0;
  // Only a failure sets it.
  ShortString connectErrorText_;
  int connectionTimeout_ = 0;
  const char* chunk_ = nullptr;
  int chunkLength_ = 0;
  ShortString transferText_;
  uint8_t useExtendedDst_ = 1;
  uint8_t maskSensitive_ = 0;

 private:
  // The reply buffer could not take a piece of input.
  void ReportNoMemory();
};

}  // namespace tornell

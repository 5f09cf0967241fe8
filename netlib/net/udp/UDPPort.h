/*
 * Declares the UDP port's status codes and size limits, the callback interface that receives its
 * events, and the port class, which adds datagram settings and send and receive operations on top
 * of SocketCore's socket-event overrides. A socket exists only while descriptor_ holds something
 * other than -1, and both IsActive and GetSocketHandle read that field. Settings are kept in plain
 * fields. The remote end is held in both an IPv4 and an IPv6 form. The packet size has no field of
 * its own and is read as the capacity of receiveQueue_.
 */
#pragma once
// Datagram socket: one UDP socket (IPv4 or IPv6), optionally connected to a
// fixed peer, that sends datagrams to the remote end and hands every
// datagram read from the socket-event loop to OnDataIn with its sender.
#include <netinet/in.h>

#include <cstdint>

#include <tornell/core/buffer/ByteQueue.h>
#include <tornell/core/socket/SocketCore.h>
#include <tornell/core/text/ByteString.h>

namespace tornell {

constexpr int kUdpSocketMessage = 102;
// The socket is registered for read and write readiness together under this one mask.
constexpr long kUdpEventMask = kEventRead | kEventWrite;
constexpr int kUdpDefaultPacketSize = 8192;
constexpr int kUdpMaxPacketSize = 65536;

constexpr int kStatusUdpAlreadyActive = 104;
constexpr int kStatusUdpLocalPortActive = 106;
constexpr int kStatusUdpLocalHostActive = 107;
constexpr int kStatusUdpNotActive = 109;
constexpr int kStatusUdpPacketSizeActive = 112;
constexpr int kStatusUdpRemoteHostActive = 114;
constexpr int kStatusUdpRemotePortActive = 115;
constexpr int kStatusUdpPortZero = 116;
constexpr int kStatusUdpUseConnectionActive = 117;
constexpr int kStatusUdpNoMemory = 200;
// Shares the value 104 with kStatusUdpAlreadyActive, so a caller cannot tell these two outcomes
// apart by the number alone.
constexpr int kStatusUdpUnreachable = 104;  // ECONNRESET on a receive
constexpr int kStatusUdpNotSocket = 88;      // ENOTSOCK on a receive

// Receiver of a UDPPort's events, registered with SetEventSink. The code
// page is handed over before every event.
class UDPPortEvents {
 public:
  virtual ~UDPPortEvents() = default;
  // Every event except OnDataIn and OnError has a body that returns 0, so a sink only has to
  // override those two pure virtual events.
  virtual int OnCodePage(int) { return 0; }
  virtual int OnDataIn(const char* data, int length, const char* sourceAddress, int sourcePort) = 0;
  virtual int OnError(int code, const char* description) = 0;
  virtual int OnReadyToSend() { return 0; }
  // External event loop (events 2000, 2001, 2002).
  virtual int OnExternalWait(long&) { return 0; }
  virtual int OnExternalRegister(long, long, void*&) { return 0; }
  virtual int OnExternalUnregister(void*) { return 0; }
};

class UDPPort : public SocketCore {
 public:
  UDPPort();
  ~UDPPort() override;

  int Reset();

  // ---- overrides of SocketCore ----
  int HandleMessage(int message, unsigned long descriptor, long event) override;
  int Config(ConfigSetting* setting, const char*& answer) override;
  int RegisterSocket(long descriptor, long mask, void*& handle) override;
  int ExternalWait(long& milliseconds) override;
  int ExternalRegisterSocket(long descriptor, long mask, void*& handle) override;
  int ExternalUnregisterSocket(void* handle) override;
  const char* GetLocalHost() override;
  [[nodiscard]] int SetLocalHost(const char* text) override;
  int DoEvents(int milliseconds, void* context) override;
  int FireError(int code, char* description) override;

  // ---- added virtual operations ----
  virtual int OnDataIn(const char* data, int length, const char* sourceAddress, int sourcePort);
  virtual int OnReadyToSend();
  virtual int ReportError(int code, const char* text);

  // ---- operations ----
  [[nodiscard]] int SetActive(bool active);
  bool IsActive() const { return descriptor_ != -1; }
  [[nodiscard]] int Send(const char* bytes, int length);
  [[nodiscard]] int Close(int code);

  // ---- settings ----
  [[nodiscard]] int SetRemoteHost(const char* text);
  const char* GetRemoteHost();
  [[nodiscard]] int SetRemotePort(int port);
  int GetRemotePort() const { return remotePort_; }
  [[nodiscard]] int SetLocalPort(int port);
  int GetLocalPort();
  [[nodiscard]] int SetMaxPacketSize(int size);
  // No packet-size field exists; the size read back is the capacity of receiveQueue_, so the limit
  // and the queue cannot disagree.
  int GetMaxPacketSize() const { return static_cast<int>(receiveQueue_.Capacity()); }
  [[nodiscard]] int SetQosFlags(int flags);
  int GetQosFlags();
  [[nodiscard]] int SetTimeToLive(int ttl);
  int GetTimeToLive() const { return timeToLive_; }
  [[nodiscard]] int SetUseConnection(bool on);
  bool GetUseConnection() const { return useConnection_; }
  // Unlike the other setters, this one carries no [[nodiscard]], so dropping its status draws no
  // compiler warning.
  int SetShareLocalPort(bool on);
  bool GetShareLocalPort() const { return shareLocalPort_; }
  // Returns -1 while no socket is open, the same value IsActive tests against.
  int GetSocketHandle() const { return descriptor_; }
  const char* GetDestinationAddress() const { return destinationAddress_.CStr(); }

 protected:
  UDPPortEvents* Sink();
  [[nodiscard]] int Receive(bool final);
  // sockaddr_storage is large enough for either an IPv4 or an IPv6 sender, so one read path serves
  // both address families.
  [[nodiscard]] int ReadOne(int& received, sockaddr_storage& from);
  [[nodiscard]] int Open();
  [[nodiscard]] int OpenSocket();
  [[nodiscard]] int BindSocket();
  void ApplyOptions();
  [[nodiscard]] int SendPlain(const char* bytes, int length);
  // The destination is a sockaddr_in, so this path can only address IPv4 peers.
  [[nodiscard]] int SendWithSource(const char* bytes, int length, const sockaddr_in& to);
  [[nodiscard]] int FailOpen(int code);
  int CloseSocket();
  [[nodiscard]] int SetDefaultIpv4Remote(const char* text);

  ByteQueue receiveQueue_;
  // The remote address is kept once per address family, so each family's send path can use its own
  // form directly.
  in_addr remoteIpv4_{};
  sockaddr_in6 remoteIpv6_{};
  int remotePort_ = 0;
  int localPort_ = 0;
  int qosFlags_ = 0;
  int timeToLive_ = 0;
  bool inReceive_ = false;
  bool closePending_ = false;
  bool pumpDataInDoEvents_ = false;
  bool useConnection_ = false;
  bool shareLocalPort_ = false;
  bool captureIpPacketInfo_ = false;
  bool dontFragment_ = false;
  ByteString destinationAddress_;
  ByteString sourceIpAddress_;
  // Sixty bytes hold any textual IPv6 address, whose longest form needs 46 bytes with its
  // terminator (INET6_ADDRSTRLEN).
  char remoteText_[60] = {};
  char localText_[60] = {};
};

}  // namespace tornell

/*
 * Wraps a datagram socket for an event-driven owner. Activation opens and binds the socket,
 * applies its options, connects it to the remote address when UseConnection is set, and then asks
 * AsyncSelect for read and write events. A read event reaches HandleMessage, which runs Receive.
 * Receive pulls one datagram at a time through ReadOne into receiveQueue_ and hands it, with the
 * sender's address and port, to the event sink's OnDataIn. inReceive_ and closePending_ let a
 * Close requested during delivery wait until the pass ends. Settings tied to the open socket are
 * refused while descriptor_ is open; the others are applied at once or kept for the next
 * activation.
 */
#include <tornell/net/udp/UDPPort.h>

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <tornell/core/base/ConfigSetting.h>
#include <tornell/core/base/Status.h>
#include <tornell/core/text/TextUtils.h>

namespace tornell {

namespace {

const char* TrueFalse(bool value) { return value ? "True" : "False"; }

// Returns kStatusOk or the errno value, so status codes and system errors share one return channel
// here, as they do throughout the class.
int SetIntOption(int fd, int level, int name, int value) {
  return setsockopt(fd, level, name, &value, sizeof value) == 0 ? kStatusOk : errno;
}

// Control buffer large enough for any packet-information message.
constexpr size_t kControlBufferSize = 1024;

}  // namespace

UDPPort::UDPPort() = default;

// No final receive pass here: its events would reach a subclass or sink
// that is already gone.
UDPPort::~UDPPort() {
  // The socket is asked for event mask 0 before it is closed.
  if (descriptor_ != -1) static_cast<void>(AsyncSelect(descriptor_, nullptr, kUdpSocketMessage, 0));
  CloseSocket();
}

// Allocate returning 0 means no memory, as it does in SetMaxPacketSize. The remote IPv6 address
// keeps AF_INET6 as its family even before a remote host is set.
int UDPPort::Reset() {
  SocketCore::Reset();
  if (receiveQueue_.Allocate(kUdpDefaultPacketSize) == 0) return kStatusUdpNoMemory;
  remoteIpv4_.s_addr = 0;
  std::memset(&remoteIpv6_, 0, sizeof remoteIpv6_);
  remoteIpv6_.sin6_family = AF_INET6;
  remotePort_ = 0;
  localPort_ = 0;
  qosFlags_ = 0;
  timeToLive_ = 0;
  inReceive_ = false;
  closePending_ = false;
  pumpDataInDoEvents_ = false;
  useConnection_ = false;
  shareLocalPort_ = false;
  captureIpPacketInfo_ = false;
  dontFragment_ = false;
  destinationAddress_.Clear();
  sourceIpAddress_.Clear();
  return kStatusOk;
}

// Each event looks the sink up again and hands it the current code page first. With no sink, every
// event returns kStatusOk.
UDPPortEvents* UDPPort::Sink() {
  auto* sink = static_cast<UDPPortEvents*>(GetEventSink());
  if (sink != nullptr) sink->OnCodePage(GetCodePage());
  return sink;
}

// ---- events ----------------------------------------------------------------

int UDPPort::OnDataIn(const char* data, int length, const char* sourceAddress, int sourcePort) {
  UDPPortEvents* sink = Sink();
  return sink != nullptr ? sink->OnDataIn(data, length, sourceAddress, sourcePort) : kStatusOk;
}

int UDPPort::OnReadyToSend() {
  UDPPortEvents* sink = Sink();
  return sink != nullptr ? sink->OnReadyToSend() : kStatusOk;
}

int UDPPort::FireError(int code, char* description) {
  UDPPortEvents* sink = Sink();
  return sink != nullptr ? sink->OnError(code, description) : kStatusOk;
}

int UDPPort::ReportError(int code, const char* text) { return FireError(code, const_cast<char*>(text)); }

int UDPPort::ExternalWait(long& milliseconds) {
  UDPPortEvents* sink = Sink();
  return sink != nullptr ? sink->OnExternalWait(milliseconds) : kStatusOk;
}

int UDPPort::ExternalRegisterSocket(long descriptor, long mask, void*& handle) {
  UDPPortEvents* sink = Sink();
  return sink != nullptr ? sink->OnExternalRegister(descriptor, mask, handle) : kStatusOk;
}

int UDPPort::ExternalUnregisterSocket(void* handle) {
  UDPPortEvents* sink = Sink();
  return sink != nullptr ? sink->OnExternalUnregister(handle) : kStatusOk;
}

int UDPPort::RegisterSocket(long descriptor, long mask, void*& handle) {
  return ExternalRegisterSocket(descriptor, mask, handle);
}

// ---- activation ----------------------------------------------------------------

int UDPPort::SetActive(bool active) {
  // false always means Close(0). The already-active check comes before anything is reset.
  // UseConnection needs a remote port because Open connects to it.
  if (!active) return Close(0);
  ClearError();
  if (descriptor_ != -1) return ReturnError(kStatusUdpAlreadyActive, "UDPPort is already Active.");
  closePending_ = false;
  receiveQueue_.Clear();
  if (useConnection_ && remotePort_ == 0) {
    return ReturnError(kStatusUdpPortZero,
                       "RemotePort can't be zero when UseConnection is set. Please specify a valid service port "
                       "number.");
  }
  return Open();
}

// Any failure after the socket exists goes through FailOpen, which closes the socket before the
// error is returned. A socket() failure returns errno with descriptor_ still -1. On a datagram
// socket, connect only fixes the peer used by send and recv, and EAGAIN from it is let through.
// Events are requested last, once the socket is fully set up.
int UDPPort::Open() {
  TORNELL_TRY(OpenSocket());
  TORNELL_TRY(BindSocket());
  ApplyOptions();
  if (useConnection_) {
    int result = 0;
    if (ipv6Flag_ != 0) {
      sockaddr_in6 to = remoteIpv6_;
      to.sin6_port = htons(static_cast<uint16_t>(remotePort_));
      result = connect(descriptor_, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    } else {
      sockaddr_in to{};
      to.sin_family = AF_INET;
      to.sin_addr = remoteIpv4_;
      to.sin_port = htons(static_cast<uint16_t>(remotePort_));
      result = connect(descriptor_, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    }
    if (result == -1 && errno != EAGAIN) return FailOpen(errno);
  }
  if (AsyncSelect(descriptor_, nullptr, kUdpSocketMessage, kUdpEventMask) != 0) return FailOpen(errno);
  return kStatusOk;
}

int UDPPort::OpenSocket() {
  // SOCK_CLOEXEC keeps the descriptor out of programs started with exec. SO_REUSEADDR is set here,
  // before BindSocket, because it only affects a later bind.
  descriptor_ = socket(ipv6Flag_ != 0 ? AF_INET6 : AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (descriptor_ == -1) return errno;
  if (shareLocalPort_) static_cast<void>(SetIntOption(descriptor_, SOL_SOCKET, SO_REUSEADDR, 1));
  // Packet info must be enabled before datagrams arrive, so ReadOne can see each one's destination
  // address. IPV6_V6ONLY is cleared on this path only, and the log records 0 or -1 for the
  // packet-info option alone.
  if (captureIpPacketInfo_) {
    int result = 0;
    if (ipv6Flag_ != 0) {
      result = SetIntOption(descriptor_, IPPROTO_IPV6, IPV6_RECVPKTINFO, 1);
      static_cast<void>(SetIntOption(descriptor_, IPPROTO_IPV6, IPV6_V6ONLY, 0));
    } else {
      result = SetIntOption(descriptor_, IPPROTO_IP, IP_PKTINFO, 1);
    }
    if (IsLogging() != 0) {
      char line[96];
      std::snprintf(line, sizeof line, "%s=%d", "ret_setsockopt_CaptureIPPacketInfo", result == 0 ? 0 : -1);
      static_cast<void>(LogText(line));
    }
  }
  return kStatusOk;
}

// The family is forced onto the copied IPv6 address, and a LocalPort of 0 lets the system pick the
// port. A failed bind closes the socket through FailOpen.
int UDPPort::BindSocket() {
  int result = 0;
  if (ipv6Flag_ != 0) {
    sockaddr_in6 local = localIpv6_;
    local.sin6_family = AF_INET6;
    local.sin6_port = htons(static_cast<uint16_t>(localPort_));
    result = bind(descriptor_, reinterpret_cast<const sockaddr*>(&local), sizeof local);
  } else {
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr = localIpv4_;
    local.sin_port = htons(static_cast<uint16_t>(localPort_));
    result = bind(descriptor_, reinterpret_cast<const sockaddr*>(&local), sizeof local);
  }
  return result == 0 ? kStatusOk : FailOpen(errno);
}

// Options whose failure does not stop the activation.
void UDPPort::ApplyOptions() {
  static_cast<void>(SetReceiveBufferSize(receiveBufferSize_));
  static_cast<void>(SetSendBufferSize(sendBufferSize_));
  static_cast<void>(SetIntOption(descriptor_, SOL_SOCKET, SO_DONTROUTE, 0));
  if (qosFlags_ != 0) static_cast<void>(SetIntOption(descriptor_, IPPROTO_IP, IP_TOS, qosFlags_));
  if (timeToLive_ != 0) {
    if (ipv6Flag_ != 0) {
      static_cast<void>(SetIntOption(descriptor_, IPPROTO_IPV6, IPV6_UNICAST_HOPS, timeToLive_));
    } else {
      static_cast<void>(SetIntOption(descriptor_, IPPROTO_IP, IP_TTL, timeToLive_));
    }
  }
  if (ipv6Flag_ == 0) static_cast<void>(SetIntOption(descriptor_, SOL_SOCKET, SO_BROADCAST, 1));
  ClearError();
}

int UDPPort::FailOpen(int code) {
  CloseSocket();
  return code;
}

// Can be called any number of times. It also clears inReceive_, so a closed port never looks busy.
int UDPPort::CloseSocket() {
  if (descriptor_ != -1) {
    ::close(descriptor_);
    descriptor_ = -1;
  }
  inReceive_ = false;
  return kStatusOk;
}

// With no socket, only the state is reset. Events are stopped first. If Close is reached from
// inside Receive, closePending_ defers the close to the end of that pass.
int UDPPort::Close(int) {
  if (descriptor_ == -1) return CloseSocket();
  static_cast<void>(AsyncSelect(descriptor_, nullptr, kUdpSocketMessage, 0));
  if (inReceive_) {
    closePending_ = true;
    return kStatusOk;
  }
  // What is already queued is still delivered.
  static_cast<void>(Receive(true));
  // A handler run by the final Receive may already have closed the port.
  if (descriptor_ == -1) return CloseSocket();
  const int result = ::close(descriptor_);
  // errno is read at once, before the calls below can change it, and it becomes Close's result.
  const int error = result != 0 ? errno : 0;
  descriptor_ = -1;
  static_cast<void>(AsyncSelect(-1, nullptr, kUdpSocketMessage, 0));
  CloseSocket();
  return error;
}

// ---- sending -----------------------------------------------------------------

int UDPPort::Send(const char* bytes, int length) {
  // A length of 0 succeeds without sending anything, even when bytes is null. After a successful
  // send, the time-out is started if none is running.
  ClearError();
  if (descriptor_ == -1) return ReturnError(kStatusUdpNotActive, "The control must be Active for this operation.");
  if (length == 0) return kStatusOk;
  if (bytes == nullptr || length < 0) return ReturnError(EINVAL, "Invalid data.");
  if (remotePort_ == 0) {
    return ReturnError(kStatusUdpPortZero, "RemotePort can't be zero. Please specify a valid service port number.");
  }
  TORNELL_TRY(SendPlain(bytes, length));
  if (absoluteTimeout_ == 0) StartTimeout();
  return kStatusOk;
}

// A connected socket sends with send. Otherwise each call addresses remoteIpv6_ or remoteIpv4_
// with remotePort_, and only the unconnected IPv4 path uses SourceIPAddress. MSG_NOSIGNAL keeps a
// failed send from raising SIGPIPE, and errors come back as errno values.
int UDPPort::SendPlain(const char* bytes, int length) {
  const size_t size = static_cast<size_t>(length);
  ssize_t sent = -1;
  if (useConnection_) {
    sent = ::send(descriptor_, bytes, size, MSG_NOSIGNAL);
  } else if (ipv6Flag_ != 0) {
    sockaddr_in6 to = remoteIpv6_;
    to.sin6_port = htons(static_cast<uint16_t>(remotePort_));
    sent = ::sendto(descriptor_, bytes, size, MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&to), sizeof to);
  } else {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr = remoteIpv4_;
    to.sin_port = htons(static_cast<uint16_t>(remotePort_));
    if (sourceIpAddress_.Length() != 0) return SendWithSource(bytes, length, to);
    sent = ::sendto(descriptor_, bytes, size, MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&to), sizeof to);
  }
  return sent == -1 ? errno : kStatusOk;
}

// One IP_PKTINFO control message carries the source address.
int UDPPort::SendWithSource(const char* bytes, int length, const sockaddr_in& to) {
  // Text that inet_aton cannot read returns EINVAL, and nothing is sent. ipi_spec_dst gives the
  // source address, while ipi_ifindex stays 0 so the route picks the interface. The control buffer
  // is CMSG_SPACE bytes, aligned for cmsghdr.
  in_pktinfo info{};
  if (inet_aton(sourceIpAddress_.CStr(), &info.ipi_spec_dst) == 0) return EINVAL;
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(in_pktinfo))] = {};
  iovec part{const_cast<char*>(bytes), static_cast<size_t>(length)};
  msghdr message{};
  message.msg_name = const_cast<sockaddr_in*>(&to);
  message.msg_namelen = sizeof to;
  message.msg_iov = &part;
  message.msg_iovlen = 1;
  message.msg_control = control;
  message.msg_controllen = sizeof control;
  cmsghdr* header = CMSG_FIRSTHDR(&message);
  header->cmsg_level = IPPROTO_IP;
  header->cmsg_type = IP_PKTINFO;
  header->cmsg_len = CMSG_LEN(sizeof(in_pktinfo));
  std::memcpy(CMSG_DATA(header), &info, sizeof info);
  return ::sendmsg(descriptor_, &message, MSG_NOSIGNAL) == -1 ? errno : kStatusOk;
}

// ---- receiving -------------------------------------------------------------------

int UDPPort::ReadOne(int& received, sockaddr_storage& from) {
  // The queue is emptied so each datagram starts at its front. space is then set to the whole
  // capacity, whatever the write span reported, and the system cuts a longer datagram to that
  // size. from is filled only by recvmsg and recvfrom.
  receiveQueue_.Clear();
  char* at = nullptr;
  unsigned space = 0;
  receiveQueue_.GetWriteSpan(&at, &space);
  space = receiveQueue_.Capacity();
  socklen_t fromSize = sizeof from;
  ssize_t result = -1;
  if (captureIpPacketInfo_) {
    alignas(cmsghdr) char control[kControlBufferSize];
    iovec part{at, space};
    msghdr message{};
    message.msg_name = &from;
    message.msg_namelen = fromSize;
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    result = ::recvmsg(descriptor_, &message, 0);
    // errno is saved because the logging below may change it, and it is restored before the result
    // is checked.
    const int error = errno;
    if (IsLogging() != 0) {
      char line[96];
      std::snprintf(line, sizeof line, "%s=%d", "CUDPPort::RecevMsg, recvmsg, ret", static_cast<int>(result));
      static_cast<void>(LogText(line));
    }
    if (result > 0) {
      // DestinationAddress is updated from whichever packet-info message came with the datagram,
      // IPv4 or IPv6. If neither came, it keeps its old text.
      for (cmsghdr* c = CMSG_FIRSTHDR(&message); c != nullptr; c = CMSG_NXTHDR(&message, c)) {
        if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_PKTINFO) {
          in_pktinfo info{};
          std::memcpy(&info, CMSG_DATA(c), sizeof info);
          TORNELL_TRY(destinationAddress_.Set(Ipv4AddressToText(info.ipi_addr)));
        } else if (c->cmsg_level == IPPROTO_IPV6 && c->cmsg_type == IPV6_PKTINFO) {
          in6_pktinfo info{};
          std::memcpy(&info, CMSG_DATA(c), sizeof info);
          sockaddr_in6 address{};
          address.sin6_family = AF_INET6;
          address.sin6_addr = info.ipi6_addr;
          char text[64];
          TORNELL_TRY(destinationAddress_.Set(Ipv6AddressToText(&address, text)));
        }
      }
    }
    errno = error;
  } else if (useConnection_) {
    result = ::recv(descriptor_, at, space, 0);
  } else {
    result = ::recvfrom(descriptor_, at, space, 0, reinterpret_cast<sockaddr*>(&from), &fromSize);
  }
  if (result == -1) return errno;
  received = static_cast<int>(result);
  return kStatusOk;
}

// Reads and delivers datagrams until a read fails, a read returns 0 bytes, the socket is closed,
// or a handler returns nonzero. A close deferred during delivery runs at the top of a pass, except
// on the final pass that Close itself runs.
int UDPPort::Receive(bool final) {
  for (;;) {
    if (descriptor_ == -1) return kStatusOk;
    if (closePending_ && !final) {
      inReceive_ = false;
      return Close(kEventClose);
    }
    int received = 0;
    sockaddr_storage from{};
    const int error = ReadOne(received, from);
    if (error != 0) {
      // EAGAIN and kStatusUdpNotSocket end the pass without an error event; every other read error
      // is reported to the sink first.
      if (error == EAGAIN || error == kStatusUdpNotSocket) return error;
      if (error == kStatusUdpUnreachable) {
        static_cast<void>(ReportError(error, "Destination unreachable (service unavailable?)."));
      } else {
        static_cast<void>(ReportError(error, "Winsock error in recv()"));
      }
      return error;
    }
    // A 0-byte read ends the pass, and on a pass that is not final it also clears inReceive_.
    if (received == 0) {
      if (!final) inReceive_ = false;
      return kStatusOk;
    }
    char addressText[64] = {};
    int port = 0;
    // recv on a connected socket gives no sender, so the configured remote host and port are
    // reported instead. A family other than IPv4 or IPv6 gives empty text and port 0.
    if (useConnection_) {
      std::snprintf(addressText, sizeof addressText, "%s", GetRemoteHost());
      port = remotePort_;
    } else if (from.ss_family == AF_INET6) {
      const auto& six = reinterpret_cast<const sockaddr_in6&>(from);
      Ipv6AddressToText(&six, addressText);
      port = ntohs(six.sin6_port);
    } else if (from.ss_family == AF_INET) {
      const auto& four = reinterpret_cast<const sockaddr_in&>(from);
      std::snprintf(addressText, sizeof addressText, "%s", Ipv4AddressToText(four.sin_addr));
      port = ntohs(four.sin_port);
    }
    if (absoluteTimeout_ == 0) StartTimeout();
    char* data = nullptr;
    unsigned unused = 0;
    receiveQueue_.GetWriteSpan(&data, &unused);
    // The buffer holds one byte past its capacity, so the terminator always fits.
    const char saved = data[received];
    data[received] = '\0';
    const int result = OnDataIn(data, received, addressText, port);
    // The byte past the datagram is restored after the handler. A nonzero handler result stops the
    // loop and is returned.
    data[received] = saved;
    if (result != 0) return result;
  }
}

// Messages of another kind, or for another socket, go to SocketCore. The low 16 bits of event
// carry its kind. inReceive_ stops a read event raised while Receive is running from starting a
// second pass, and a close requested during the pass runs right after it.
int UDPPort::HandleMessage(int message, unsigned long descriptor, long event) {
  if (message != kUdpSocketMessage || descriptor_ == -1 || descriptor != static_cast<unsigned long>(descriptor_)) {
    return SocketCore::HandleMessage(message, descriptor, event);
  }
  if ((event & 0xFFFF) == kEventRead) {
    if (!inReceive_) {
      inReceive_ = true;
      static_cast<void>(Receive(false));
      inReceive_ = false;
      if (closePending_) static_cast<void>(Close(kEventClose));
    }
  } else if ((event & 0xFFFF) == kEventWrite) {
    static_cast<void>(OnReadyToSend());
  }
  return kStatusOk;
}

int UDPPort::DoEvents(int milliseconds, void* context) {
  // Pending datagrams are read here when there is no context, or in every case when
  // PumpDataInDoEvents is set.
  if (context == nullptr || pumpDataInDoEvents_) static_cast<void>(Receive(false));
  return SocketCore::DoEvents(milliseconds, context);
}

// ---- settings ------------------------------------------------------------------------

int UDPPort::SetRemoteHost(const char* text) {
  ClearError();
  if (useConnection_ && descriptor_ != -1) {
    return ReturnError(kStatusUdpRemoteHostActive,
                       "Cannot change RemoteHost when UseConnection is set and the control is Active.");
  }
  // The old address is cleared first, so null or empty text leaves no remote host. The limited
  // broadcast address is set directly, without touching ipv6Flag_.
  remoteIpv4_.s_addr = 0;
  std::memset(&remoteIpv6_, 0, sizeof remoteIpv6_);
  remoteIpv6_.sin6_family = AF_INET6;
  if (text == nullptr || *text == '\0') return kStatusOk;
  if (std::strcmp(text, "255.255.255.255") == 0) {
    remoteIpv4_.s_addr = INADDR_BROADCAST;
    return kStatusOk;
  }
  // In ipv6Mode_ 2 the family follows the text: "::1" sets ipv6Flag_ to 1, while a name or IPv4
  // text sets it to 0. Other modes keep the current flag.
  if (ipv6Mode_ == 2) {
    in6_addr probe{};
    ipv6Flag_ = inet_pton(AF_INET6, text, &probe) == 1 ? 1 : 0;
  }
  if (ipv6Flag_ != 0) return str2ipv6addr(text, &remoteIpv6_, 0, SOCK_DGRAM);
  return SetDefaultIpv4Remote(text);
}

int UDPPort::SetDefaultIpv4Remote(const char* text) {
  in_addr address{};
  // Dotted text needs no lookup. A failed getaddrinfo returns its EAI code as the status. Only the
  // first result's address is kept, and it is copied before the list is freed.
  if (inet_aton(text, &address) != 0) {
    remoteIpv4_ = address;
    return kStatusOk;
  }
  if (useGetAddrInfo_ != 0) return Ipv4TextToAddress(text, &remoteIpv4_, 0, SOCK_DGRAM);
  // The thread-safe lookup in place of gethostbyname.
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_DGRAM;
  addrinfo* found = nullptr;
  const int result = getaddrinfo(text, nullptr, &hints, &found);
  if (result != 0 || found == nullptr) return result != 0 ? result : EAI_NONAME;
  remoteIpv4_ = reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr;
  freeaddrinfo(found);
  return kStatusOk;
}

// The text lives in remoteText_ and is replaced by the next call. An IPv4 address of 0 gives "".
const char* UDPPort::GetRemoteHost() {
  if (ipv6Flag_ != 0) return Ipv6AddressToText(&remoteIpv6_, remoteText_);
  if (remoteIpv4_.s_addr == 0) return "";
  std::snprintf(remoteText_, sizeof remoteText_, "%s", Ipv4AddressToText(remoteIpv4_));
  return remoteText_;
}

int UDPPort::SetRemotePort(int port) {
  ClearError();
  if (useConnection_ && descriptor_ != -1) {
    return ReturnError(kStatusUdpRemotePortActive,
                       "Cannot change RemotePort when UseConnection is set and the control is Active.");
  }
  // Any value is stored. A port of 0 is refused later, by Send and, with UseConnection, by
  // SetActive.
  remotePort_ = port;
  return kStatusOk;
}

int UDPPort::SetLocalPort(int port) {
  ClearError();
  if (descriptor_ != -1) {
    return ReturnError(kStatusUdpLocalPortActive, "You cannot change the LocalPort while the control is Active.");
  }
  localPort_ = port;
  return kStatusOk;
}

// While the port is active the system is asked, so a LocalPort of 0 reports the port actually
// bound. If that query fails, the stored value is returned.
int UDPPort::GetLocalPort() {
  if (descriptor_ == -1) return localPort_;
  sockaddr_storage bound{};
  socklen_t size = sizeof bound;
  if (getsockname(descriptor_, reinterpret_cast<sockaddr*>(&bound), &size) != 0) return localPort_;
  if (bound.ss_family == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6&>(bound).sin6_port);
  return ntohs(reinterpret_cast<const sockaddr_in&>(bound).sin_port);
}

int UDPPort::SetLocalHost(const char* text) {
  ClearError();
  if (descriptor_ != -1) {
    return ReturnError(kStatusUdpLocalHostActive, "Cannot change LocalHost while the control is Active.");
  }
  return SocketCore::SetLocalHost(text);
}

const char* UDPPort::GetLocalHost() {
  // As in GetLocalPort, while the port is active the bound address comes from the system. The text
  // lives in localText_ until the next call.
  if (descriptor_ == -1) return SocketCore::GetLocalHost();
  sockaddr_storage bound{};
  socklen_t size = sizeof bound;
  if (getsockname(descriptor_, reinterpret_cast<sockaddr*>(&bound), &size) != 0) return SocketCore::GetLocalHost();
  if (bound.ss_family == AF_INET6) return Ipv6AddressToText(reinterpret_cast<const sockaddr_in6*>(&bound), localText_);
  std::snprintf(localText_, sizeof localText_, "%s",
                Ipv4AddressToText(reinterpret_cast<const sockaddr_in&>(bound).sin_addr));
  return localText_;
}

int UDPPort::SetUseConnection(bool on) {
  ClearError();
  if (descriptor_ != -1) {
    return ReturnError(kStatusUdpUseConnectionActive, "Cannot change UseConnection option while the control is Active.");
  }
  useConnection_ = on;
  return kStatusOk;
}

int UDPPort::SetShareLocalPort(bool on) {
  // The value is only stored; it takes effect the next time OpenSocket runs.
  shareLocalPort_ = on;
  return kStatusOk;
}

int UDPPort::SetMaxPacketSize(int size) {
  ClearError();
  if (descriptor_ != -1) {
    return ReturnError(kStatusUdpPacketSizeActive, "Cannot change the MaxPacketSize while control is Active.");
  }
  // A datagram is never longer than this.
  const int capacity = size > kUdpMaxPacketSize ? kUdpMaxPacketSize : (size < 1 ? 1 : size);
  // Sizes are clamped: 0 or less gives 1, and anything over kUdpMaxPacketSize gives that maximum.
  if (receiveQueue_.Allocate(static_cast<unsigned>(capacity)) == 0) return kStatusUdpNoMemory;
  return kStatusOk;
}

int UDPPort::SetQosFlags(int flags) {
  // Setting 0 when 0 is already held needs no system call. While the port is active the socket
  // option is set first, and qosFlags_ changes only if that succeeds. Only IP_TOS is used, for
  // either family.
  if (flags == 0 && qosFlags_ == 0) return kStatusOk;
  if (descriptor_ != -1) TORNELL_TRY(SetIntOption(descriptor_, IPPROTO_IP, IP_TOS, flags));
  qosFlags_ = flags;
  return kStatusOk;
}

int UDPPort::GetQosFlags() {
  if (descriptor_ != -1) {
    int value = 0;
    socklen_t size = sizeof value;
    // The cached value is refreshed from the socket whenever it can be read.
    if (getsockopt(descriptor_, IPPROTO_IP, IP_TOS, &value, &size) == 0) qosFlags_ = value;
  }
  return qosFlags_;
}

int UDPPort::SetTimeToLive(int ttl) {
  // The value is stored before it is applied, and 0 or a closed socket skips the system call. If
  // the socket refuses the value, timeToLive_ is replaced by the socket's current value and the
  // error is still returned.
  timeToLive_ = ttl;
  if (ttl == 0 || descriptor_ == -1) return kStatusOk;
  const int level = ipv6Flag_ != 0 ? IPPROTO_IPV6 : IPPROTO_IP;
  const int name = ipv6Flag_ != 0 ? IPV6_UNICAST_HOPS : IP_TTL;
  const int error = SetIntOption(descriptor_, level, name, ttl);
  if (error != 0) {
    int held = 0;
    socklen_t size = sizeof held;
    if (getsockopt(descriptor_, level, name, &held, &size) == 0) timeToLive_ = held;
  }
  return error;
}

// ---- configuration --------------------------------------------------------------------

int UDPPort::Config(ConfigSetting* setting, const char*& answer) {
  const bool query = setting->IsQuery();
  // Each setting is either answered, for a query, or applied. flag and text store plain fields
  // without checks, while the other settings go through the setters and their Active rules.
  // SocketHandle and DestinationAddress can only be queried; setting them, like any unknown name,
  // falls through to SocketCore::Config.
  auto flag = [&](bool& field) {
    if (query) return SetConfigAnswer(answer, TrueFalse(field));
    field = setting->AsBool();
    return kStatusOk;
  };
  auto text = [&](ByteString& field) {
    if (query) return SetConfigAnswer(answer, field.CStr());
    return field.Set(setting->Value());
  };
  if (setting->NameIs("UseConnection")) {
    if (query) return SetConfigAnswer(answer, TrueFalse(useConnection_));
    return SetUseConnection(setting->AsBool());
  }
  if (setting->NameIs("ShareLocalPort")) return flag(shareLocalPort_);
  if (setting->NameIs("MaxPacketSize")) {
    if (query) return SetConfigAnswer(answer, GetMaxPacketSize());
    return SetMaxPacketSize(setting->AsInt());
  }
  if (setting->NameIs("QOSFlags")) {
    if (query) return SetConfigAnswer(answer, GetQosFlags());
    return SetQosFlags(setting->AsInt());
  }
  if (setting->NameIs("SocketHandle") && query) return SetConfigAnswer(answer, descriptor_);
  if (setting->NameIs("InBufferSize")) {
    if (query) return SetConfigAnswer(answer, GetReceiveBufferSize());
    return SetReceiveBufferSize(setting->AsInt());
  }
  if (setting->NameIs("OutBufferSize")) {
    if (query) return SetConfigAnswer(answer, GetSendBufferSize());
    return SetSendBufferSize(setting->AsInt());
  }
  if (setting->NameIs("TimeToLive") || setting->NameIs("TTL")) {
    if (query) return SetConfigAnswer(answer, timeToLive_);
    return SetTimeToLive(setting->AsInt());
  }
  if (setting->NameIs("PumpDataInDoEvents")) return flag(pumpDataInDoEvents_);
  if (setting->NameIs("CaptureIPPacketInfo")) {
    // This setting answers 1 or 0 rather than True or False, and it takes effect at the next
    // activation.
    if (query) return SetConfigAnswer(answer, captureIpPacketInfo_ ? 1 : 0);
    captureIpPacketInfo_ = setting->AsBool();
    return kStatusOk;
  }
  if (setting->NameIs("DestinationAddress") && query) return SetConfigAnswer(answer, destinationAddress_.CStr());
  if (setting->NameIs("LocalHost")) {
    if (query) return SetConfigAnswer(answer, GetLocalHost());
    return SetLocalHost(setting->Value());
  }
  if (setting->NameIs("LocalPort")) {
    if (query) return SetConfigAnswer(answer, GetLocalPort());
    return SetLocalPort(setting->AsInt());
  }
  if (setting->NameIs("SourceIPAddress")) return text(sourceIpAddress_);
  if (setting->NameIs("DontFragment")) return flag(dontFragment_);
  return SocketCore::Config(setting, answer);
}

}  // namespace tornell

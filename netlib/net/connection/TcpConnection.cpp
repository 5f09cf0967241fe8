#include <tornell/net/connection/TcpConnection.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <tornell/core/base/Status.h>
#include <tornell/core/buffer/Allocation.h>
#include <tornell/core/text/TextUtils.h>
#include <tornell/net/connection/HostNameLookup.h>

// Linux 4.2; older C library headers lack the name.
#ifndef IP_BIND_ADDRESS_NO_PORT
#define IP_BIND_ADDRESS_NO_PORT 24
#endif

namespace tornell {

TcpConnection::TcpConnection() {
  remoteIpv6_.sin6_family = AF_INET6;
  static_cast<void>(Reset());
}

TcpConnection::~TcpConnection() {
  ClearError();
  // No events and no proxy close step: the owner is going away.
  if (descriptor_ != -1) Close();
}

int TcpConnection::Reset() {
  static_cast<void>(SocketCore::Reset());
  remoteHost_.Clear();
  remoteIpv4_.s_addr = 0;
  std::memset(&remoteIpv6_, 0, sizeof remoteIpv6_);
  remoteIpv6_.sin6_family = AF_INET6;
  remotePort_ = localPort_ = 0;
  pendingCloseCode_ = 0;
  bytesLastSent_ = readyToSend_ = 0;
  proxyExceptions_.Clear();
  recordBuffer_.Clear();
  recordLength_ = 0;
  splittingRecords_ = 0;
  logSslPackets_ = 0;
  static_cast<void>(TlsSetDefaults(1));
  if (ResetTlsLists() != 0) return 0;
  connected_ = connecting_ = 0;
  receiveEnabled_ = 1;
  linger_ = 1;
  lingerTime_ = keepAlive_ = keepAliveTime_ = keepAliveInterval_ = maxReceiveDataTime_ = 0;
  closePending_ = tcpNoDelay_ = shareLocalPort_ = gracefulTlsShutdown_ = 0;
  maxTransferRate_ = transferBytes_ = windowStart_ = lastActivity_ = 0;
  bindIpv6Address_ = 1;
  inReceive_ = disconnecting_ = 0;
  static_cast<void>(receiveQueue_.Reset());
  readAheadLength_ = 0;
  readAheadLogged_ = 0;
  readAheadWanted_ = 0;
  return receiveQueue_.Reserve(kDefaultMaxLineLength);
}

// ---- endpoints ---------------------------------------------------------------

int TcpConnection::SetRemoteHost(const char* text) {
  ClearError();
  // Refused, the name stays the one the open connection's TLS checks.
  if (!ThroughProxy() && descriptor_ != -1) {
    return ReturnError(kStatusRemoteHostBusy, kRemoteHostBusyText);
  }
  if (remoteHost_.Set(text) != 0) return kStatusNoMemory;
  if (ThroughProxy()) {
    // The proxy gets the name; an address of an earlier name would be the
    // wrong one for a connection that goes direct after all: Connect
    // resolves the name then.
    if (descriptor_ == -1) ForgetRemoteAddress();
    return 0;
  }
  ForgetRemoteAddress();
  return ResolveRemoteHost(text);
}

void TcpConnection::ForgetRemoteAddress() {
  std::memset(&remoteIpv6_, 0, sizeof remoteIpv6_);
  remoteIpv6_.sin6_family = AF_INET6;
  remoteIpv4_.s_addr = 0;
}

int TcpConnection::ResolveRemoteHost(const char* text) {
  if (text == nullptr || *text == '\0') return 0;
  if (ipv6Mode_ == 2) ipv6Flag_ = str2ipv6addr(text, &remoteIpv6_, 0, SOCK_STREAM) == 0 ? 1 : 0;
  if (ipv6Flag_ != 0) return str2ipv6addr(text, &remoteIpv6_, 0, SOCK_STREAM);
  const in_addr_t parsed = inet_addr(text);
  if (parsed != INADDR_NONE) {
    remoteIpv4_.s_addr = parsed;
    return 0;
  }
  if (useGetAddrInfo_ != 0) return Ipv4TextToAddress(text, &remoteIpv4_, 0, SOCK_STREAM);
  const int status = LookupHostByName(text, &remoteIpv4_);
  if (status != 0) return ReturnError(status, HostLookupErrorText(status));
  return 0;
}

bool TcpConnection::ThroughProxy() const {
  if (proxy_ == nullptr) return false;
  return descriptor_ != -1 ? proxy_->RouteType() != kFirewallNone : proxy_->WouldRoute();
}

const char* TcpConnection::GetRemoteHost() {
  if (ThroughProxy()) return remoteHost_.CStr();
  if (ipv6Flag_ != 0) return Ipv6AddressToText(&remoteIpv6_, remoteText_);
  if (remoteIpv4_.s_addr == 0) return "";
  return Ipv4AddressToText(remoteIpv4_);
}

int TcpConnection::SetRemotePort(int port) {
  if (descriptor_ != -1) {
    return ReturnError(kStatusRemotePortBusy,
                       "You cannot change the RemotePort at this time. A connection is in progress.");
  }
  remotePort_ = port;
  return 0;
}

int TcpConnection::SetLocalPort(int port) {
  if (descriptor_ != -1) {
    return ReturnError(kStatusLocalPortBusy,
                       "You cannot change the LocalPort at this time. A connection is in progress.");
  }
  localPort_ = port;
  return 0;
}

int TcpConnection::GetLocalPort() {
  if (descriptor_ == -1) return localPort_;
  if (ipv6Flag_ != 0) {
    sockaddr_in6 local{};
    socklen_t size = sizeof local;
    if (getsockname(descriptor_, reinterpret_cast<sockaddr*>(&local), &size) != 0) return 0;
    return ntohs(local.sin6_port);
  }
  sockaddr_in local{};
  socklen_t size = sizeof local;
  if (getsockname(descriptor_, reinterpret_cast<sockaddr*>(&local), &size) != 0) return 0;
  return ntohs(local.sin_port);
}

const char* TcpConnection::GetLocalHost() {
  if (connected_ != 0 && descriptor_ != -1) {
    if (ipv6Flag_ != 0) {
      sockaddr_in6 local{};
      socklen_t size = sizeof local;
      if (getsockname(descriptor_, reinterpret_cast<sockaddr*>(&local), &size) == 0) {
        return Ipv6AddressToText(&local, localText_);
      }
    } else {
      sockaddr_in local{};
      socklen_t size = sizeof local;
      if (getsockname(descriptor_, reinterpret_cast<sockaddr*>(&local), &size) == 0) {
        return Ipv4AddressToText(local.sin_addr);
      }
    }
  }
  return SocketCore::GetLocalHost();
}

FirewallNegotiator* TcpConnection::BuiltProxy() {
  if (proxy_ == nullptr) {
    proxy_.reset(NewOrNull<FirewallNegotiator>());
    if (proxy_ == nullptr) {
      static_cast<void>(ReturnError(kStatusNoMemory, "Out of memory."));
      return nullptr;
    }
    proxy_->SetOwner(this);
  }
  return proxy_.get();
}

FirewallNegotiator& TcpConnection::Proxy() {
  FirewallNegotiator* proxy = BuiltProxy();
  if (proxy == nullptr) std::abort();
  return *proxy;
}

int TcpConnection::SetFirewallType(int type) {
  return SetOnProxy(type == kFirewallNone, [type](FirewallNegotiator& p) { return p.SetType(type); });
}

int TcpConnection::SetFirewallHost(const char* text) {
  ClearError();
  return SetOnProxy(IsNoText(text), [this, text](FirewallNegotiator& p) {
    const int status = p.SetHost(text);
    return status != 0 ? ReturnError(status, HostLookupErrorText(status)) : 0;
  });
}

int TcpConnection::SetFirewallPort(int port) {
  return SetOnProxy(port == 0, [port](FirewallNegotiator& p) { return p.SetPort(port); });
}

int TcpConnection::SetFirewallUser(const char* text) {
  return SetOnProxy(IsNoText(text), [text](FirewallNegotiator& p) { return p.SetUser(text); });
}

int TcpConnection::SetFirewallPassword(const char* text) {
  return SetOnProxy(IsNoText(text), [text](FirewallNegotiator& p) { return p.SetPassword(text); });
}

int TcpConnection::SetCallTunnel(int type, const char* host, int port, const char* user, const char* password) {
  ClearError();
  FirewallNegotiator* proxy = BuiltProxy();
  if (proxy == nullptr) return kStatusNoMemory;
  const int status = proxy->SetCallTunnel(type, host, port, user, password);
  return status != 0 ? ReturnError(status, HostLookupErrorText(status)) : 0;
}

int TcpConnection::ProxyBegin(int code) {
  return proxy_ != nullptr ? proxy_->Begin(code) : OnSocketConnected(code);
}

int TcpConnection::ProxyClosed(int code) {
  return proxy_ != nullptr ? proxy_->OnClosed(code) : OnSocketDisconnected(code);
}

// ---- connect and close ----------------------------------------------------------

int TcpConnection::Connect(int connect) {
  if (connect == 0) return Disconnect(0);
  ClearError();
  pendingCloseCode_ = 0;
  if (descriptor_ != -1) {
    return ReturnError(kStatusAlreadyConnected, kAlreadyConnectedText);
  }
  closePending_ = 0;
  keepStreamAtClose_ = 0;
  ForgetStream();
  sockaddr_in target{};
  target.sin_family = AF_INET;
  int targetPort = remotePort_;
  bool viaProxy = false;
  if (proxy_ != nullptr) {
    proxy_->CancelReconnect();
    // A host listed as an exception is reached without the host's firewall,
    // whose settings stay as they are.
    const bool bypass = proxy_->GetType() != kFirewallNone &&
                        FirewallNegotiator::IsProxyException(proxyExceptions_.CStr(), remoteHost_.CStr(),
                                                             remotePort_, nullptr);
    proxy_->StartRoute(bypass);
    viaProxy = proxy_->RouteType() != kFirewallNone;
    if (viaProxy) {
      target.sin_addr.s_addr = proxy_->FirstHopAddress();
      targetPort = proxy_->FirstHopPort();
    }
  }
  if (!viaProxy) {
    // A name given while a proxy was to take it.
    if (ipv6Flag_ == 0 && remoteIpv4_.s_addr == 0 && !remoteHost_.IsEmpty()) {
      const int status = ResolveRemoteHost(remoteHost_.CStr());
      if (status != 0) return status;
    }
    target.sin_addr.s_addr = remoteIpv4_.s_addr;
  }
  if (ipv6Flag_ == 0 && target.sin_addr.s_addr == 0) {
    return ReturnError(kStatusAddressInvalid, viaProxy ? "The FirewallHost address is invalid (0.0.0.0)."
                                                       : "The RemoteHost address is invalid (0.0.0.0).");
  }
  if (targetPort == 0) {
    return ReturnError(kStatusPortZero, viaProxy
                                            ? "The FirewallPort is invalid (0)."
                                            : "RemotePort can't be zero. Please specify a valid service port number.");
  }
  target.sin_port = htons(static_cast<uint16_t>(targetPort));
  ++connectionSerial_;
  return OpenSocket(target);
}

int TcpConnection::OpenSocket(const sockaddr_in& target) {
  connected_ = 0;
  if (ipv6Flag_ != 0) {
    descriptor_ = socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (descriptor_ == -1) return GetSystemError();
    const bool anyAddress = IN6_IS_ADDR_UNSPECIFIED(&localIpv6_.sin6_addr);
    if (bindIpv6Address_ != 0 && (!anyAddress || localPort_ != 0)) {
      sockaddr_in6 local = localIpv6_;
      local.sin6_family = AF_INET6;
      local.sin6_port = htons(static_cast<uint16_t>(localPort_));
      TORNELL_TRY(BindLocal(reinterpret_cast<const sockaddr*>(&local), sizeof local, anyAddress));
    }
  } else {
    descriptor_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (descriptor_ == -1) return GetSystemError();
    if (shareLocalPort_ != 0) static_cast<void>(ApplyShareLocalPort());  // failures ignored
    const bool anyAddress = localIpv4_.s_addr == INADDR_ANY;
    if (!anyAddress || localPort_ != 0) {
      sockaddr_in local{};
      local.sin_family = AF_INET;
      local.sin_addr = localIpv4_;
      local.sin_port = htons(static_cast<uint16_t>(localPort_));
      TORNELL_TRY(BindLocal(reinterpret_cast<const sockaddr*>(&local), sizeof local, anyAddress));
    }
  }
  // Option failures do not stop the connect: the socket works with defaults.
  static_cast<void>(SetKeepAlive(keepAlive_));
  static_cast<void>(SetLinger(linger_));
  static_cast<void>(SetReceiveBufferSize(receiveBufferSize_));
  static_cast<void>(SetSendBufferSize(sendBufferSize_));
  const int one = 1;
  static_cast<void>(setsockopt(descriptor_, SOL_SOCKET, SO_OOBINLINE, &one, sizeof one));
  if (tcpNoDelay_ != 0) static_cast<void>(SetTcpNoDelay(1));
  const int selected = AsyncSelect(descriptor_, nullptr, kTcpSocketMessage, kTcpEventMask);
  if (selected != 0) {
    Close();
    return selected;
  }
  connecting_ = 1;
  int result = 0;
  if (ipv6Flag_ != 0) {
    sockaddr_in6 remote = remoteIpv6_;
    remote.sin6_port = target.sin_port;
    result = connect(descriptor_, reinterpret_cast<sockaddr*>(&remote), sizeof remote);
  } else {
    result = connect(descriptor_, reinterpret_cast<const sockaddr*>(&target), sizeof target);
  }
  if (result == -1 && errno != EINPROGRESS) {
    const int error = GetSystemError();
    connecting_ = 0;
    Close();
    return error;
  }
  return 0;
}

// Without a local address or port the socket stays unbound: connect() then
// chooses the port for the whole address pair, and a port another peer's
// connection holds in TIME-WAIT serves this peer. A port chosen by bind()
// must be free towards every peer, so the range runs out under load.
int TcpConnection::BindLocal(const sockaddr* local, socklen_t size, bool anyAddress) {
  if (!anyAddress && localPort_ == 0) {
    // An address alone: the port waits for connect(), as above. The option
    // is at the IPv4 level for IPv6 sockets as well; an older kernel without
    // it falls back to choosing the port here.
    const int one = 1;
    static_cast<void>(setsockopt(descriptor_, IPPROTO_IP, IP_BIND_ADDRESS_NO_PORT, &one, sizeof one));
  }
  if (bind(descriptor_, local, size) == 0) return 0;
  const int error = GetSystemError();
  Close();
  return error;
}

int TcpConnection::Disconnect(long code) { return FinishDisconnect(code, true); }

int TcpConnection::FinishDisconnect(long code, bool drain) {
  if (descriptor_ == -1) return Close();
  if (disconnecting_ != 0) return 0;
  static_cast<void>(AsyncSelect(descriptor_, nullptr, kTcpSocketMessage, 0));
  if (inReceive_ != 0) {
    closePending_ = 1;
    pendingCloseCode_ = code;
    return 0;
  }
  disconnecting_ = 1;
  // A close a hook asked for inside the receive loop reads nothing more.
  if (drain && receiveEnabled_ != 0) static_cast<void>(RunReceive(1));  // its failures were reported
  if (connected_ != 0) {
    connected_ = 0;
    static_cast<void>(ProxyClosed(static_cast<int>(code >> 16)));
    // The record of the connection goes on across a reconnect to the proxy.
    if (!ProxyReconnecting()) static_cast<void>(CloseTranscript());
  }
  int result = 0;
  if (descriptor_ != -1) {
    DropUnreadInput();
    if (close(descriptor_) != 0) result = GetSystemError();
    descriptor_ = -1;
    Close();
  }
  disconnecting_ = 0;
  if (proxy_ != nullptr && proxy_->TakeReconnect()) return ReconnectToProxy();
  return result;
}

// A proxy that closed after its challenge gets the answer on a new
// connection; the negotiation goes on at its connect event.
int TcpConnection::ReconnectToProxy() {
  closePending_ = 0;
  ForgetStream();
  sockaddr_in target{};
  target.sin_family = AF_INET;
  target.sin_addr.s_addr = proxy_->FirstHopAddress();
  target.sin_port = htons(static_cast<uint16_t>(proxy_->FirstHopPort()));
  const int status = OpenSocket(target);
  if (status != 0) {
    static_cast<void>(CloseTranscript());
    static_cast<void>(proxy_->Begin(status));
  }
  return status;
}

int TcpConnection::LeaveEventLoop() {
  if (eventDescriptor_ == -1) return 0;
  return AsyncSelect(-1, nullptr, eventMessage_, 0);
}

int TcpConnection::CloseQuietly() {
  if (descriptor_ == -1 && eventDescriptor_ == -1) return 0;
  ClearError();
  return Close();
}

int TcpConnection::Close() {
  if (descriptor_ != -1) {
    DropUnreadInput();
    close(descriptor_);
  }
  descriptor_ = -1;
  // A socket given the same number later starts without a mark.
  lowWaterSocket_ = -1;
  lowWaterLimit_ = 0;
  incomingDue_ = 0;
  burstRead_ = 0;
  // The wait loop must not watch the closed number: the system hands it to
  // the next socket or file opened.
  if (eventDescriptor_ != -1) static_cast<void>(AsyncSelect(-1, nullptr, eventMessage_, 0));
  connected_ = connecting_ = 0;
  bytesLastSent_ = 0;
  bytesHeld_ = wroteSinceWait_ = 0;
  inReceive_ = 0;
  receiveEnabled_ = 1;
  if (keepStreamAtClose_ == 0) ForgetStream();
  keepStreamAtClose_ = 0;
  return 0;
}

// Closed with bytes of the peer's unread, the socket would end the
// connection with a reset, and the peer's system would drop what we sent
// that its reader had not taken yet: those bytes go first. Only what is
// there now; the close waits for nothing of the peer's.
void TcpConnection::DropUnreadInput() {
  if (linger_ == 0) return;  // a reset asked for
  int unread = 0;
  if (ioctl(descriptor_, FIONREAD, &unread) != 0) return;
  char sink[16384];
  while (unread > 0) {
    // Truncated: the system drops the bytes without copying them.
    const ssize_t dropped = recv(descriptor_, sink, sizeof sink, MSG_DONTWAIT | MSG_TRUNC);
    if (dropped <= 0) return;
    unread -= static_cast<int>(dropped);
  }
}

void TcpConnection::ForgetStream() {
  static_cast<void>(receiveQueue_.Clear());
  readAheadStart_ = readAheadLength_ = 0;
  readAheadLogged_ = 0;
  readAheadWanted_ = 0;
  ReleaseReadAhead();
  recordBuffer_.Clear();
  endDue_ = 0;
  endDueCode_ = 0;
}

// ---- events ------------------------------------------------------------------------

int TcpConnection::HandleMessage(int message, unsigned long descriptor, long event) {
  return OnSocketEvent(message, descriptor, event);
}

int TcpConnection::OnSocketEvent(int message, unsigned long descriptor, long event) {
  if (message != kTcpSocketMessage || descriptor_ == -1 ||
      descriptor != static_cast<unsigned long>(descriptor_)) {
    return SocketCore::HandleMessage(message, descriptor, event);
  }
  const int error = static_cast<int>((event >> 16) & 0xFFFF);
  switch (event & 0xFFFF) {
    case kEventRead:
      if ((receiveEnabled_ != 0 || ProxyNegotiating()) && inReceive_ == 0) {
        inReceive_ = 1;
        static_cast<void>(RunReceive(0));  // failures went to OnSocketError
        inReceive_ = 0;
      }
      break;
    case kEventWrite:
      static_cast<void>(proxy_ != nullptr ? proxy_->OnWritable() : OnSocketWritable());
      break;
    case kEventConnect: {
      connecting_ = 0;
      connected_ = 1;
      const int one = 1;
      static_cast<void>(setsockopt(descriptor_, SOL_SOCKET, SO_OOBINLINE, &one, sizeof one));
      if (error != 0) {
        connected_ = 0;
        if (ProxyReconnecting()) static_cast<void>(CloseTranscript());
        static_cast<void>(ProxyBegin(error));
        Close();
      } else {
        if (!ProxyReconnecting()) static_cast<void>(OpenTranscript());
        static_cast<void>(ProxyBegin(0));
      }
      break;
    }
    case kEventClose:
      if (connecting_ != 0) {
        static_cast<void>(RunReceive(0));
      } else {
        connecting_ = 0;
        if (proxy_ != nullptr) proxy_->NotePeerClosed();
        static_cast<void>(Disconnect(event));
      }
      break;
    default:
      break;
  }
  return 0;
}

// ---- send ----------------------------------------------------------------------------

int TcpConnection::SendPlain(const char* data, int length) { return Send(data, length, 0, 0); }

int TcpConnection::Send(const char* data, int length, int flags, int afterNegotiation) {
  ClearError();
  const bool ready = afterNegotiation != 0 ? IsConnected() : connected_ != 0;
  if (!ready || descriptor_ == -1) {
    SetSystemError(ENOTCONN);
    return kStatusNotConnected;
  }
  if (length <= 0) return 0;
  const int more = moreToSend_ != 0 ? MSG_MORE : 0;
  const ssize_t sent = send(descriptor_, data, static_cast<size_t>(length), flags | more | MSG_NOSIGNAL);
  if (sent < 0) {
    const int error = GetSystemError();
    bytesLastSent_ = 0;
    static_cast<void>(AddEventMask(kEventWrite));
    if (error == EAGAIN) readyToSend_ = 0;
    // The system's broken pipe is a connection the peer has closed: its
    // reset came after its close (its answer to our bytes), or was told
    // already. It is said as every send to a closed connection says it.
    if (error == EPIPE) {
      SetErrorText(kConnectionClosedText);
      SetSystemError(ENOTCONN);
      return kStatusNotConnected;
    }
    return error;
  }
  NoteTraffic();
  // A write without MSG_MORE takes held bytes along.
  if (sent > 0) {
    bytesHeld_ = more != 0 ? 1 : 0;
    wroteSinceWait_ = 1;
  }
  bytesLastSent_ = static_cast<int>(sent);
  if (tlsEnabled_ == 0 || ProxyNegotiating()) static_cast<void>(LogData(0, data, bytesLastSent_));
  if (sent < length) {
    static_cast<void>(AddEventMask(kEventWrite));
    SetSystemError(EAGAIN);
    readyToSend_ = 0;
    return kStatusWouldBlock;
  }
  return 0;
}

int TcpConnection::PushHeldBytes() {
  if (wroteSinceWait_ == 0) return 0;
  const bool corked = bytesHeld_ != 0;
  bytesHeld_ = wroteSinceWait_ = 0;
  if (descriptor_ == -1) return 0;
  if (tcpNoDelay_ != 0) {
    if (!corked) return 0;
    // Clearing the cork sends what MSG_MORE kept; it sets nothing that stays.
    const int off = 0;
    return setsockopt(descriptor_, IPPROTO_TCP, TCP_CORK, &off, sizeof off) == 0 ? 0 : GetSystemError();
  }
  // Nagle's algorithm holds a short segment while one before it is
  // unacknowledged, cork or no cork: only turning it off pushes what is
  // queued (and nothing when all has left). It is back on at once, so
  // writes between waits still coalesce.
  TORNELL_TRY(SetNagle(false));
  return SetNagle(true);
}

int TcpConnection::SetNagle(bool on) {
  const int noDelay = on ? 0 : 1;
  return setsockopt(descriptor_, IPPROTO_TCP, TCP_NODELAY, &noDelay, sizeof noDelay) == 0 ? 0 : GetSystemError();
}

int TcpConnection::DoEvents(int milliseconds, void* context) {
  static_cast<void>(PushHeldBytes());  // a failing socket fails the wait's own read
  return SocketCore::DoEvents(milliseconds, context);
}

// The host waits after this poll: what its events wrote (the last flight
// of a handshake that ended in them) leaves before it returns.
int TcpConnection::PollEvents(long timeout) {
  static_cast<void>(PushHeldBytes());
  const int result = SocketCore::PollEvents(timeout);
  static_cast<void>(PushHeldBytes());
  return result;
}

// ---- default hooks --------------------------------------------------------------------

int TcpConnection::OnProxyReply(const char*, int) { return 0; }

int TcpConnection::OnRecord(const char*, int, int) { return 0; }

int TcpConnection::OnLog(int, const char*, const char*) { return 0; }

}  // namespace tornell

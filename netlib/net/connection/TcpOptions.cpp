/*
 * Applies a TCP connection's socket options (linger, keep-alive, no-delay, address reuse,
 * receive-queue line length and terminator) and keeps each setting in a member, so a setting made
 * while descriptor_ is -1 is only stored. Setters with an open socket call setsockopt and return
 * the system error on failure. SetLinger and SetTcpNoDelay store their member after the socket
 * call, while SetKeepAlive and SetShareLocalPort store it first. Config maps setting names to
 * these setters for a set, or to the members and getters for a query, and passes unmatched names
 * to SocketCore::Config.
 */
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/utsname.h>

#include <cstdio>

#include <tornell/core/base/Status.h>
#include <tornell/core/text/TextUtils.h>
#include <tornell/net/connection/TcpConnection.h>

namespace tornell {

namespace {

// Gives Config its text answers for flags: any nonzero value is "True".
const char* BoolText(int value) { return value != 0 ? "True" : "False"; }

int SetIntOption(int descriptor, int level, int option, int value) {
  // A failure returns GetSystemError() for the caller to pass on; success is 0.
  if (setsockopt(descriptor, level, option, &value, sizeof value) != 0) return GetSystemError();
  return 0;
}

// Whole seconds, a remainder of milliseconds counting as one more second.
int SecondsRoundedUp(int milliseconds) { return milliseconds / 1000 + (milliseconds % 1000 != 0 ? 1 : 0); }

// SO_REUSEPORT came with Linux 3.9.
bool KernelHasReusePort() {
  utsname name{};
  // When uname fails, the option is assumed present and is tried anyway.
  if (uname(&name) != 0) return true;
  int major = 0;
  int minor = 0;
  if (std::sscanf(name.release, "%d.%d", &major, &minor) != 2) return true;
  // The release string is compared by its first two numbers: "3.8.13" gives false, while "3.9" and
  // "4.0" give true. A release that does not start with two numbers is treated like a uname
  // failure.
  return major > 3 || (major == 3 && minor >= 9);
}

}  // namespace

int TcpConnection::ApplyLinger(int flag) {
  linger value{};
  // A flag of 0 asks for an abortive close. A nonzero flag lingers for lingerTime_ seconds, or
  // turns SO_LINGER off when that time is 0. For example, flag 1 with lingerTime_ 5 gives {1, 5},
  // and flag 1 with lingerTime_ 0 gives {0, 0}.
  if (flag == 0) {
    value = {1, 0};  // abortive close
  } else if (lingerTime_ != 0) {
    value = {1, lingerTime_};
  } else {
    value = {0, 0};
  }
  if (setsockopt(descriptor_, SOL_SOCKET, SO_LINGER, &value, sizeof value) != 0) return GetSystemError();
  return 0;
}

int TcpConnection::SetLinger(int flag) {
  if (descriptor_ != -1) TORNELL_TRY(ApplyLinger(flag));
  // Any nonzero flag is stored as 1, so a query answers 0 or 1.
  linger_ = flag != 0 ? 1 : 0;
  return 0;
}

int TcpConnection::SetLingerTime(int seconds) {
  lingerTime_ = seconds;
  // Reapplies the stored flag so a new time reaches an open socket at once. With linger_ 0 the
  // socket still gets the abortive {1, 0}, so the time matters only while linger_ is 1.
  return SetLinger(linger_);
}

int TcpConnection::SetKeepAlive(int value) {
  keepAlive_ = value;
  if (descriptor_ == -1) return 0;
  // When enabling or disabling fails, keepAlive_ is replaced by what the socket reports, so a
  // later query matches the socket. The setsockopt error is still returned.
  if (const int status = SetIntOption(descriptor_, SOL_SOCKET, SO_KEEPALIVE, value); status != 0) {
    int actual = 0;
    socklen_t size = sizeof actual;
    if (getsockopt(descriptor_, SOL_SOCKET, SO_KEEPALIVE, &actual, &size) == 0) keepAlive_ = actual;
    return status;
  }
  // Idle time and interval are sent only when turning keep-alive on. Values of 0 or below leave
  // the system's defaults.
  if (value == 0) return 0;
  if (keepAliveTime_ > 0) {
    // Milliseconds become whole seconds rounded up: 1500 gives 2, and 30000 gives 30.
    TORNELL_TRY(SetIntOption(descriptor_, IPPROTO_TCP, TCP_KEEPIDLE, SecondsRoundedUp(keepAliveTime_)));
  }
  if (keepAliveInterval_ > 0) {
    TORNELL_TRY(SetIntOption(descriptor_, IPPROTO_TCP, TCP_KEEPINTVL, SecondsRoundedUp(keepAliveInterval_)));
  }
  return 0;
}

int TcpConnection::SetKeepAliveTime(int milliseconds) {
  keepAliveTime_ = milliseconds;
  // Any positive time or interval forces keep-alive on. For example, SetKeepAliveTime(30000) with
  // keepAlive_ 0 calls SetKeepAlive(1) and sets TCP_KEEPIDLE to 30. With both values below 1, the
  // current keepAlive_ is reapplied.
  return SetKeepAlive(keepAliveTime_ >= 1 || keepAliveInterval_ >= 1 ? 1 : keepAlive_);
}

int TcpConnection::SetKeepAliveInterval(int milliseconds) {
  keepAliveInterval_ = milliseconds;
  return SetKeepAlive(keepAliveTime_ >= 1 || keepAliveInterval_ >= 1 ? 1 : keepAlive_);
}

int TcpConnection::SetTcpNoDelay(int value) {
  if (descriptor_ != -1) TORNELL_TRY(SetIntOption(descriptor_, IPPROTO_TCP, TCP_NODELAY, value));
  tcpNoDelay_ = value != 0 ? 1 : 0;
  return 0;
}

int TcpConnection::ApplyShareLocalPort() {
  // Both results are discarded, so this always returns 0 even when the system refuses an option.
  static_cast<void>(SetIntOption(descriptor_, SOL_SOCKET, SO_REUSEADDR, 1));
  if (KernelHasReusePort()) static_cast<void>(SetIntOption(descriptor_, SOL_SOCKET, SO_REUSEPORT, 1));
  return 0;
}

int TcpConnection::SetShareLocalPort(int value) {
  shareLocalPort_ = value != 0 ? 1 : 0;
  // Turning sharing off is only recorded: an open socket keeps the options already set on it.
  if (descriptor_ != -1 && value != 0) return ApplyShareLocalPort();
  return 0;
}

int TcpConnection::SetMaxLineLength(unsigned length) {
  // The queue may be resized only while no socket exists.
  if (descriptor_ != -1) {
    return ReturnError(kStatusMaxLineLengthBusy,
                       "You cannot change MaxLineLength at this time. A connection is in progress.");
  }
  // A queue that holds no byte would hand on an empty "full" queue forever.
  unsigned capacity = length < kMaxLineLengthLimit ? length : kMaxLineLengthLimit;
  // The requested length is capped at kMaxLineLengthLimit. A length of 0 becomes a capacity of 1.
  if (capacity == 0) capacity = 1;
  // A nonzero result from Reserve means success; anything else is reported as kStatusNoMemory.
  return receiveQueue_.Reserve(capacity) != 0 ? 0 : kStatusNoMemory;
}

int TcpConnection::SetEol(const char* bytes, int length) {
  // A negative length is passed as 0. A zero result from SetTerminator is reported as
  // kStatusNoMemory.
  if (receiveQueue_.SetTerminator(bytes, length > 0 ? static_cast<unsigned>(length) : 0) == 0) {
    return kStatusNoMemory;
  }
  // Data already queued is split again under the new terminator.
  if (connected_ != 0) static_cast<void>(MarkReadPending());
  return 0;
}

int TcpConnection::SetReceiveEnabled(int value) {
  receiveEnabled_ = value != 0 ? 1 : 0;
  // The host's loop watches for reading only while the socket is read.
  SyncExternalWatch();
  // Enabling while connected schedules a read, so bytes already in the queue are handed on without
  // new socket data. Disabling before the connection is up, with a socket open and no disconnect
  // under way, reads what is left through RunReceive(3) and returns its status.
  if (value != 0 && connected_ != 0) {
    static_cast<void>(MarkReadPending());
  } else if (connected_ == 0 && descriptor_ != -1 && disconnecting_ == 0 && GetTimeout() >= 0) {
    // Not inside the events of a close under way: what the socket still
    // holds then (a proxy's reply to a cut negotiation) is no data of the
    // connection's.
    return RunReceive(3);
  }
  return 0;
}

int TcpConnection::SetMaxReceiveDataTime(int milliseconds) {
  // Only stored. Receive reads it when inReceive_ is set: a value above 0 limits how long one
  // receive loop runs before it marks a read pending and returns.
  maxReceiveDataTime_ = milliseconds;
  return 0;
}

int TcpConnection::SetMaxTransferRate(long bytesPerSecond) {
  // Only stored. A value below 1 makes GetTransferRateAt and TransferAllowanceAt return -1, and
  // ThrottleTransfer then does not wait.
  maxTransferRate_ = bytesPerSecond;
  return 0;
}

// ---- configuration ------------------------------------------------------------------

int TcpConnection::Config(ConfigSetting* setting, const char*& answer) {
  // Each name below either answers from a member or getter on a query, or calls the matching
  // setter on a set.
  const bool query = setting->IsQuery();
  // Flags answered through boolAnswer give "True" or "False". TCPKeepAlive, Linger and
  // LogSSLPackets answer through number instead, so they give 0 or 1.
  auto boolAnswer = [&](int value) { return SetConfigAnswer(answer, BoolText(value)); };
  auto number = [&](long value) { return SetConfigAnswer(answer, value); };
  if (setting->NameIs("ShareLocalPort")) {
    return query ? boolAnswer(shareLocalPort_) : SetShareLocalPort(setting->AsBool() ? 1 : 0);
  }
  if (setting->NameIs("MaxTransferRate")) {
    // The unsigned value is converted to long before it is stored.
    return query ? number(maxTransferRate_) : SetMaxTransferRate(static_cast<long>(setting->AsUnsigned()));
  }
  if (setting->NameIs("SplitCRLF")) {
    return query ? boolAnswer(GetSplitCrlf()) : SetSplitCrlf(setting->AsBool() ? 1 : 0);
  }
  if (setting->NameIs("MaxLineLength")) {
    return query ? number(static_cast<long>(GetMaxLineLength())) : SetMaxLineLength(setting->AsUnsigned());
  }
  // Read-only: a set also just answers the current descriptor, which is -1 when no socket is open.
  if (setting->NameIs("SocketHandle")) return number(descriptor_);
  if (setting->NameIs("LocalHost")) {
    return query ? SetConfigAnswer(answer, GetLocalHost()) : SetLocalHost(setting->Value());
  }
  if (setting->NameIs("LocalPort")) return query ? number(GetLocalPort()) : SetLocalPort(setting->AsInt());
  // A query always answers "False", and a set is accepted without effect.
  if (setting->NameIs("FirewallAutoDetect")) return query ? boolAnswer(0) : 0;
  if (setting->NameIs("FirewallHost")) {
    return query ? SetConfigAnswer(answer, GetFirewallHost()) : SetFirewallHost(setting->Value());
  }
  if (setting->NameIs("FirewallPort")) return query ? number(GetFirewallPort()) : SetFirewallPort(setting->AsInt());
  if (setting->NameIs("FirewallType")) return query ? number(GetFirewallType()) : SetFirewallType(setting->AsInt());
  if (setting->NameIs("FirewallUser")) {
    return query ? SetConfigAnswer(answer, GetFirewallUser()) : SetFirewallUser(setting->Value());
  }
  if (setting->NameIs("FirewallPassword")) {
    return query ? SetConfigAnswer(answer, GetFirewallPassword()) : SetFirewallPassword(setting->Value());
  }
  // Accepted and ignored for both queries and sets, without writing an answer.
  if (setting->NameIs("FirewallData")) return 0;
  if (setting->NameIs("InBufferSize")) {
    return query ? number(GetReceiveBufferSize()) : SetReceiveBufferSize(setting->AsInt());
  }
  if (setting->NameIs("OutBufferSize")) {
    return query ? number(GetSendBufferSize()) : SetSendBufferSize(setting->AsInt());
  }
  if (setting->NameIs("TcpNoDelay")) return query ? boolAnswer(tcpNoDelay_) : SetTcpNoDelay(setting->AsBool() ? 1 : 0);
  if (setting->NameIs("TCPKeepAlive")) return query ? number(keepAlive_) : SetKeepAlive(setting->AsBool() ? 1 : 0);
  if (setting->NameIs("KeepAliveTime")) return query ? number(keepAliveTime_) : SetKeepAliveTime(setting->AsInt());
  if (setting->NameIs("KeepAliveInterval")) {
    return query ? number(keepAliveInterval_) : SetKeepAliveInterval(setting->AsInt());
  }
  if (setting->NameIs("MaxReceiveDataTime")) {
    return query ? number(maxReceiveDataTime_) : SetMaxReceiveDataTime(setting->AsInt());
  }
  if (setting->NameIs("LingerTime")) return query ? number(lingerTime_) : SetLingerTime(setting->AsInt());
  if (setting->NameIs("Linger")) return query ? number(linger_) : SetLinger(setting->AsBool() ? 1 : 0);
  if (setting->NameIs("GracefullyShutDownSSL")) {
    if (query) return boolAnswer(gracefulTlsShutdown_);
    gracefulTlsShutdown_ = setting->AsBool() ? 1 : 0;
    return 0;
  }
  if (setting->NameIs("ProxyExceptionsList")) {
    return query ? SetConfigAnswer(answer, proxyExceptions_.CStr()) : SetProxyExceptionsList(setting->Value());
  }
  if (setting->NameIs("BindIPv6Address")) {
    if (query) return boolAnswer(bindIpv6Address_);
    bindIpv6Address_ = setting->AsBool() ? 1 : 0;
    return 0;
  }
  if (setting->NameIs("TLS13SignatureAlgorithms")) {
    return query ? SetConfigAnswer(answer, tls13Schemes_.CStr()) : SetTls13SignatureAlgorithms(setting->Value());
  }
  if (setting->NameIs("TLS12SignatureAlgorithms")) {
    return query ? SetConfigAnswer(answer, tls12SignatureAlgorithms_.CStr())
                 : SetTls12SignatureAlgorithms(setting->Value());
  }
  if (setting->NameIs("TLS13KeyShareGroups")) {
    return query ? SetConfigAnswer(answer, tls13KeyShareGroups_.CStr()) : SetTls13KeyShareGroups(setting->Value());
  }
  if (setting->NameIs("TLS13SupportedGroups")) {
    return query ? SetConfigAnswer(answer, tls13Groups_.CStr()) : SetTls13SupportedGroups(setting->Value());
  }
  if (setting->NameIs("TLS12SupportedGroups")) {
    return query ? SetConfigAnswer(answer, tls12Groups_.CStr()) : SetTls12SupportedGroups(setting->Value());
  }
  if (setting->NameIs("LogSSLPackets")) {
    if (query) return number(logSslPackets_);
    logSslPackets_ = setting->AsBool() ? 1 : 0;
    return 0;
  }
  // Names not matched above are handled by the base configuration.
  return SocketCore::Config(setting, answer);
}

}  // namespace tornell

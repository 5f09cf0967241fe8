#include <tornell/net/proxy/FirewallNegotiator.h>

#include <arpa/inet.h>

#include <cstdio>
#include <cstring>

#include <tornell/core/base/Status.h>
#include <tornell/net/connection/HostNameLookup.h>
#include <tornell/net/connection/TcpConnection.h>
#include <tornell/net/proxy/ProxyAuthStates.h>

namespace tornell {

namespace {

constexpr char kCutText[] = "Firewall host disconnected during negotiation.";

// Copies at most the credential limit of the text.
template <typename Text>
int SetCut(Text& field, const char* text) {
  if (text == nullptr) return field.Set("");
  const size_t n = strnlen(text, FirewallNegotiator::kMaxCredentialLength);
  return field.Set(text, static_cast<int>(n));
}

}  // namespace

// ---- settings ----------------------------------------------------------------------

int FirewallNegotiator::SetType(int type) {
  const int port = port_;
  if (type_ != static_cast<uint8_t>(type)) NoteRouteChange();
  type_ = static_cast<uint8_t>(type);
  switch (type) {
    case kFirewallTunnel:
    case kFirewallTunnelNtlm:
    case kFirewallTunnelNegotiate:
    case kFirewallTunnelDigest:
      if (port_ == 0) port_ = kHttpProxyPort;
      break;
    case kFirewallSocks4:
    case kFirewallSocks5:
      if (port_ == 0) port_ = kSocksPort;
      break;
    default:
      port_ = 0;
      break;
  }
  if (port_ != port) NoteRouteChange();
  return 0;
}

namespace {

// 0 for none or a name that does not resolve (its errno in `status`).
uint32_t ResolveProxyHost(const char* text, int& status) {
  status = 0;
  if (text == nullptr || *text == '\0') return 0;
  const in_addr_t parsed = inet_addr(text);
  if (parsed != INADDR_NONE) return parsed;
  in_addr address{};
  status = LookupHostByName(text, &address);
  return status == 0 ? address.s_addr : 0;
}

}  // namespace

int FirewallNegotiator::SetHost(const char* text) {
  int status = 0;
  const uint32_t host = ResolveProxyHost(text, status);
  if (host != host_) NoteRouteChange();
  host_ = host;
  return status;
}

int FirewallNegotiator::ClearHost() {
  if (host_ != 0) NoteRouteChange();
  host_ = 0;
  return 0;
}

const char* FirewallNegotiator::GetHost() {
  if (host_ == 0) return "";
  const unsigned char* b = reinterpret_cast<const unsigned char*>(&host_);
  std::snprintf(hostText_, sizeof hostText_, "%u.%u.%u.%u", b[0], b[1], b[2], b[3]);
  return hostText_;
}

int FirewallNegotiator::SetPort(int port) {
  if (port != port_) NoteRouteChange();
  port_ = port;
  return 0;
}

int FirewallNegotiator::SetUser(const char* text) {
  const int length = text != nullptr ? static_cast<int>(strnlen(text, kMaxCredentialLength)) : 0;
  if (!user_.Equals(text != nullptr ? text : "", length)) NoteRouteChange();
  return SetCut(user_, text);
}

int FirewallNegotiator::SetPassword(const char* text) { return SetCut(password_, text); }

int FirewallNegotiator::SetAutoDetect(int) { return 0; }

// ---- the way a connection goes --------------------------------------------------------

// A password is not compared: a tunnel once up does not depend on it.
int FirewallNegotiator::SetCallTunnel(int type, const char* host, int port, const char* user,
                                      const char* password) {
  int status = 0;
  const uint32_t address = ResolveProxyHost(host, status);
  if (status != 0) return status;
  const bool same = tunnelType_ == type && tunnelHost_ == address && tunnelPort_ == port &&
                    tunnelUser_.Equals(user != nullptr ? user : "");
  TORNELL_TRY(tunnelHostText_.Set(host));
  TORNELL_TRY(SetCut(tunnelUser_, user));
  TORNELL_TRY(SetCut(tunnelPassword_, password));
  tunnelType_ = static_cast<uint8_t>(type);
  tunnelHost_ = address;
  tunnelPort_ = port;
  if (!same) NoteRouteChange();
  return 0;
}

void FirewallNegotiator::ClearCallTunnel() {
  if (tunnelType_ == kFirewallNone) return;
  tunnelType_ = kFirewallNone;
  tunnelHost_ = 0;
  tunnelPort_ = 0;
  tunnelHostText_.Clear();
  tunnelUser_.Clear();
  tunnelPassword_.Clear();
  NoteRouteChange();
}

void FirewallNegotiator::StartRoute(bool bypassFirewall) {
  routeFirewall_ = bypassFirewall ? static_cast<uint8_t>(kFirewallNone) : type_;
  routeTunnel_ = tunnelType_;
  hop_ = 0;
  connectedRoute_ = routeSerial_;
  routeTaken_ = true;
}

const char* FirewallNegotiator::TargetHost() const {
  return LastHop() ? owner_->GetRemoteHostText() : tunnelHostText_.CStr();
}

int FirewallNegotiator::TargetPort() const { return LastHop() ? owner_->GetRemotePort() : tunnelPort_; }

bool FirewallNegotiator::IsConnected() const {
  if (negotiating_) return false;
  return owner_ != nullptr && owner_->GetSocketHandle() != -1 && owner_->IsConnected();
}

// ---- event entries ----------------------------------------------------------------

int FirewallNegotiator::Begin(int code) {
  peerClosed_ = false;
  writableHeld_ = false;
  // An end of ours whose close reached no negotiation is not this one's.
  ownerEndCode_ = 0;
  if (resuming_) {
    resuming_ = false;
    if (code == 0) {
      negotiating_ = true;
      static_cast<void>(owner_->OnSocketStatus("Firewall connection complete.", 0));
      return ResumeAfterReconnect();
    }
    static_cast<void>(RestoreTerminator());
  }
  replyBuffer_.Clear();
  savedTerminator_.Clear();
  // A connect that did not say which way it goes takes the settings' way.
  if (!routeTaken_) StartRoute(false);
  routeTaken_ = false;
  if (code != 0) {
    negotiating_ = false;
    if (RouteType() != kFirewallNone) {
      static_cast<void>(owner_->OnSocketStatus("Firewall connection failed.", code));
    }
    return owner_->OnSocketConnected(code);
  }
  negotiating_ = true;
  if (RouteType() == kFirewallNone) {
    negotiating_ = false;
    return owner_->OnSocketConnected(0);
  }
  static_cast<void>(owner_->OnSocketStatus("Firewall connection complete.", 0));
  return StartExchange();
}

int FirewallNegotiator::StartExchange() {
  int sent = 0;
  switch (ActiveType()) {
    case kFirewallTunnel:
      sent = SendTunnelRequest();
      break;
    case kFirewallSocks4:
      sent = SendSocks4Request();
      break;
    case kFirewallSocks5:
      sent = SendSocks5Greeting();
      break;
    case kFirewallTunnelNtlm:
    case kFirewallTunnelNegotiate:
    case kFirewallTunnelDigest:
      sent = BeginAuthenticatedTunnel();
      break;
    default:
      // No exchange is defined: the bytes that arrive are consumed.
      return 0;
  }
  if (sent != 0 && negotiating_) return Fail(nullptr);
  return 0;
}

int FirewallNegotiator::ProcessReply(const char* bytes, int length, int lineFlag) {
  if (RouteType() == kFirewallNone || !negotiating_) return owner_->OnSocketData(bytes, length, lineFlag);
  static_cast<void>(owner_->OnProxyReply(bytes, length));  // a logging hook
  switch (ActiveType()) {
    case kFirewallTunnel:
      return TunnelReply(bytes, length, lineFlag);
    case kFirewallSocks4:
      return Socks4Reply(bytes, length, lineFlag);
    case kFirewallSocks5:
      return Socks5Reply(bytes, length, lineFlag);
    case kFirewallTunnelNtlm:
    case kFirewallTunnelNegotiate:
    case kFirewallTunnelDigest:
      return AuthenticatedTunnelReply(bytes, length, lineFlag);
    default:
      return 0;
  }
}

int FirewallNegotiator::OnClosed(int code) {
  // The proxy closed after its challenge, before any of the answer's reply:
  // the owner connects again and the answer goes there. A close asked for
  // here (a time-out, an interrupt) ends the negotiation.
  const bool peerClosed = peerClosed_;
  peerClosed_ = false;
  if (peerClosed && negotiating_ && !reconnectPending_ && AnswerOnNewConnection() &&
      (negotiationState_ == proxyleg::kBody || negotiationState_ == proxyleg::kChunkSize ||
       negotiationState_ == proxyleg::kTrailer ||
       (negotiationState_ == proxyleg::kSecondStatus && headerLine_.Length() == 0))) {
    PlanReconnect("The firewall host closed the connection after its challenge; connecting again.");
  }
  if (reconnectPending_) return 0;
  GiveBackTerminator();
  // A close or a failed read before the tunnel is up ends the connect now;
  // the owner would otherwise wait for it until its time-out.
  const bool cut = negotiating_ && RouteType() != kFirewallNone;
  negotiating_ = false;
  replyBuffer_.Clear();
  savedTerminator_.Clear();
  // The events may start another connect: the cause is taken first.
  const int endCode = ownerEndCode_ != 0 ? ownerEndCode_ : kStatusProxyFailed;
  ShortString endText;
  static_cast<void>(endText.Set(ownerEndCode_ != 0 ? ownerEndText_.CStr() : kCutText));
  ownerEndCode_ = 0;
  ownerEndText_.Clear();
  if (RouteType() != kFirewallNone) static_cast<void>(owner_->OnSocketStatus("Firewall host disconnected.", code));
  if (cut) {
    static_cast<void>(owner_->OnSocketError(endCode, endText.CStr()));
    static_cast<void>(owner_->SetErrorText(endText.CStr()));
    static_cast<void>(owner_->OnSocketConnected(endCode));
  }
  return owner_->OnSocketDisconnected(code);
}

void FirewallNegotiator::EndByOwner(int code, const char* text) {
  if (!negotiating_) return;
  // Ours, so no new connection carries the answer to a challenge.
  CancelReconnect();
  ownerEndCode_ = code;
  if (ownerEndText_.Set(text) != 0) ownerEndText_.Clear();
}

// Until the tunnel is up the socket is the proxy's: a host told it may
// write then would be refused. It hears so once the tunnel is up.
int FirewallNegotiator::OnWritable() {
  if (!negotiating_) return owner_->OnSocketWritable();
  writableHeld_ = true;
  return 0;
}

int FirewallNegotiator::HopEstablished(int tailFrom, int lineFlag) {
  ByteString tail;
  if (tailFrom < replyBuffer_.Length()) {
    if (tail.Set(replyBuffer_.Data() + tailFrom, replyBuffer_.Length() - tailFrom) != 0) return Fail("Out of memory.");
  }
  if (LastHop()) {
    const int handled = TunnelEstablished();
    if (handled != 0 || tail.IsEmpty()) return handled;
    return HandTailToOwner(tail.Data(), tail.Length(), lineFlag);
  }
  ++hop_;
  negotiating_ = true;
  replyBuffer_.Clear();
  negotiationState_ = 0;
  TORNELL_TRY(StartExchange());
  if (tail.IsEmpty() || !negotiating_) return 0;
  return ProcessReply(tail.Data(), tail.Length(), lineFlag);
}

int FirewallNegotiator::TunnelEstablished() {
  negotiating_ = false;
  const int handled = owner_->OnSocketConnected(0);
  if (writableHeld_) {
    writableHeld_ = false;
    // The Connected handler may have closed it.
    if (owner_->GetSocketHandle() != -1 && owner_->IsConnected()) static_cast<void>(owner_->OnSocketWritable());
  }
  return handled;
}

int FirewallNegotiator::ReportError(int code, const char* text) { return owner_->OnSocketError(code, text); }

int FirewallNegotiator::Fail(const char* text) {
  GiveBackTerminator();
  static_cast<void>(owner_->OnSocketError(kStatusProxyFailed, text != nullptr ? text : owner_->GetLastErrorText()));
  negotiating_ = false;
  if (text != nullptr) static_cast<void>(owner_->SetErrorText(text));
  static_cast<void>(owner_->OnSocketConnected(kStatusProxyFailed));
  static_cast<void>(owner_->Disconnect(0));
  return 0;
}

// The rest of a refusal (the proxy's error page, most often) belongs to no
// tunnel: the connection goes with it, so none of it reaches TLS or the
// owner's parser, and the refusal stays the reported failure.
int FirewallNegotiator::Refused(const char* eventText, const char* text) {
  negotiating_ = false;
  static_cast<void>(owner_->OnSocketError(kStatusProxyFailed, eventText));
  static_cast<void>(owner_->SetErrorText(text));
  const int handled = owner_->OnSocketConnected(kStatusProxyFailed);
  static_cast<void>(owner_->Disconnect(0));
  return handled;
}

}  // namespace tornell

#pragma once
// Proxy settings of a connection and the tunnel through the proxy: it stands
// between the owner's socket events and the owner's hooks, consumes the
// proxy's replies while the tunnel is being set up and passes everything
// through otherwise.
#include <netinet/in.h>

#include <cstdint>
#include <memory>

#include <tornell/core/text/ByteString.h>
#include <tornell/core/text/HeaderText.h>
#include <tornell/core/text/SecretBytes.h>
#include <tornell/net/auth/DigestAuthenticator.h>

namespace tornell {

class TcpConnection;

constexpr int kStatusProxyFailed = 118;

enum FirewallTypeCode : int {
  kFirewallNone = 0,
  kFirewallTunnel = 1,
  kFirewallSocks4 = 2,
  kFirewallSocks5 = 3,
  kFirewallTunnelNtlm = 4,
  kFirewallTunnelNegotiate = 5,
  kFirewallTunnelDigest = 6,
};

class FirewallNegotiator {
 public:
  static constexpr int kMaxCredentialLength = 255;
  static constexpr int kHttpProxyPort = 80;
  static constexpr int kSocksPort = 1080;
  // A tunnel reply whose header never ends is refused beyond this size.
  static constexpr int kMaxReplyLength = 16384;
  // Connections opened again to the proxy to send a Digest answer when it
  // closed the one that carried its challenge.
  static constexpr int kMaxReconnects = 1;

  FirewallNegotiator() = default;
  FirewallNegotiator(const FirewallNegotiator&) = delete;
  FirewallNegotiator& operator=(const FirewallNegotiator&) = delete;

  void SetOwner(TcpConnection* owner) { owner_ = owner; }

  // ---- settings (the host's; they persist across connections) ----
  [[nodiscard]] int SetType(int type);
  int GetType() const { return type_; }
  [[nodiscard]] int SetHost(const char* text);
  const char* GetHost();
  uint32_t GetHostAddress() const { return host_; }
  [[nodiscard]] int ClearHost();
  [[nodiscard]] int SetPort(int port);
  int GetPort() const { return port_; }
  [[nodiscard]] int SetUser(const char* text);
  const char* GetUser() const { return user_.CStr(); }
  [[nodiscard]] int SetPassword(const char* text);
  const char* GetPassword() const { return password_.CStr(); }
  [[nodiscard]] int SetAutoDetect(int value);
  bool GetAutoDetect() const { return autoDetect_; }
  [[nodiscard]] int SetDigestUri(const char* text) { return digestUri_.Set(text); }
  [[nodiscard]] int SetUserAgent(const char* text) { return userAgent_.Set(text); }
  const char* GetUserAgent() const { return userAgent_.CStr(); }

  // ---- the way a connection goes ----
  // A CONNECT tunnel through a proxy of the owner's own choosing (an HTTP
  // request's ProxyServer), for the connections made while it is set: after
  // the host's firewall when one is set (through it to the proxy), else
  // alone. None of the host's settings changes.
  [[nodiscard]] int SetCallTunnel(int type, const char* host, int port, const char* user, const char* password);
  void ClearCallTunnel();
  // Whether a connection made now would go through a proxy.
  bool WouldRoute() const { return type_ != kFirewallNone || tunnelType_ != kFirewallNone; }
  // A new connection takes the way the settings give now; `bypassFirewall`
  // when its target is an exception to the host's firewall.
  void StartRoute(bool bypassFirewall);
  // The first hop of the connection: none when it goes direct.
  int RouteType() const { return routeFirewall_ != kFirewallNone ? routeFirewall_ : routeTunnel_; }
  uint32_t FirstHopAddress() const { return routeFirewall_ != kFirewallNone ? host_ : tunnelHost_; }
  int FirstHopPort() const { return routeFirewall_ != kFirewallNone ? port_ : tunnelPort_; }
  // The exchange of the hop being negotiated.
  int ActiveType() const { return OnFirewallHop() ? routeFirewall_ : routeTunnel_; }
  // The settings changed since the connection was made: it goes another way
  // than a new one would.
  bool RouteChanged() const { return routeSerial_ != connectedRoute_; }

  // ---- queries ----
  bool IsNegotiating() const { return negotiating_; }
  bool IsConnected() const;
  int GetNegotiationState() const { return negotiationState_; }
  // The scheme of the NTLM and Negotiate tunnels: "NTLM" or "Negotiate".
  const char* SchemeName() const;
  static bool IsProxyException(const char* list, const char* host, int port, const char* scheme);
  static bool AutoDetectBypass(const char* host, int port, const char* scheme);
  // '*' wildcards of one exception entry against a host, both lower case.
  static bool WildcardMatch(const char* pattern, const char* host);

  // ---- event entries, called by the owner ----
  [[nodiscard]] int Begin(int code);
  [[nodiscard]] int ProcessReply(const char* bytes, int length, int lineFlag);
  [[nodiscard]] int OnClosed(int code);
  [[nodiscard]] int OnWritable();
  [[nodiscard]] int ReportError(int code, const char* text);
  // After OnClosed: true (once) when the owner is to open a new connection to
  // the proxy, whose Begin then sends the answer to the challenge.
  bool TakeReconnect();
  // Between the proxy's close and the new connection's connect event.
  bool IsReconnecting() const { return reconnectPending_ || resuming_; }
  // A new Connect starts a new negotiation, whatever a reconnect left behind.
  void CancelReconnect();
  // The close about to reach OnClosed is the peer's, not one asked for here.
  void NotePeerClosed() { peerClosed_ = true; }
  // The close about to reach OnClosed is the owner's (an interrupt, a
  // time-out, a disconnect): the negotiation ends with this cause, not as
  // the firewall host's close.
  void EndByOwner(int code, const char* text);

 private:
  // The exchanges return the owner's hook results (1 when bytes after the
  // reply went to the owner's receive queue).
  [[nodiscard]] int Fail(const char* text);
  // A status the proxy answered in place of the tunnel: eventText goes to the
  // error hook, text becomes the last-error text.
  [[nodiscard]] int Refused(const char* eventText, const char* text);
  [[nodiscard]] int Send(const ByteString& bytes);
  [[nodiscard]] int SendTunnelRequest();
  [[nodiscard]] int SendSocks4Request();
  [[nodiscard]] int SendSocks5Greeting();
  [[nodiscard]] int SendSocks5Request();
  [[nodiscard]] int ResolveTarget(in_addr* address);
  [[nodiscard]] int HandTailToOwner(const char* bytes, int length, int lineFlag);
  [[nodiscard]] int TunnelReply(const char* bytes, int length, int lineFlag);
  [[nodiscard]] int Socks4Reply(const char* bytes, int length, int lineFlag);
  [[nodiscard]] int Socks5Reply(const char* bytes, int length, int lineFlag);
  [[nodiscard]] int Socks5ConnectReply(int lineFlag);
  // Fails the negotiation when the reply's first byte is not `expected`.
  [[nodiscard]] bool WrongVersion(int expected);
  // "CONNECT host:port HTTP/1.0", refused (through Fail) when the host or
  // the user agent would carry a line break; then the User-Agent line and
  // the blank line that end every CONNECT request.
  [[nodiscard]] int StartConnectRequest(ByteString& request);
  [[nodiscard]] int AppendTarget(ByteString& out);
  static bool IsSafeRequestText(const char* text, int length);
  [[nodiscard]] int FinishConnectRequest(ByteString& request);
  // The CONNECT tunnels with NTLM, Negotiate and Digest credentials.
  [[nodiscard]] int BeginAuthenticatedTunnel();
  [[nodiscard]] int AuthenticatedTunnelReply(const char* bytes, int length, int lineFlag);
  [[nodiscard]] int SendTokenRequest(const char* token);
  [[nodiscard]] int SendDigestRequest(const ByteString* authorization);
  [[nodiscard]] int SendLegRequest(int built, const ByteString& request);
  [[nodiscard]] int ReplyLine();
  // A Proxy-Authenticate value.
  [[nodiscard]] int TokenChallenge(const char* value);
  [[nodiscard]] int DigestChallenge(const char* value);
  [[nodiscard]] int NoteBodyHeader(const char* name, const char* value);
  [[nodiscard]] int EndOfChallengeHeaders();
  [[nodiscard]] int ChunkSizeLine(const char* line);
  bool BodyComplete(int length, int lineFlag);
  [[nodiscard]] int Respond();
  // The proxy said it closes after its challenge, or closed before it could
  // answer the authenticated request: the answer goes on a new connection.
  bool AnswerOnNewConnection() const;
  // The owner is to connect again once this connection is closed.
  void PlanReconnect(const char* logText);
  // Plans the reconnect and closes the connection the proxy is closing.
  [[nodiscard]] int AskReconnect();
  [[nodiscard]] int ResumeAfterReconnect();
  void NoteCloseHeader(const char* name, const char* value);
  [[nodiscard]] int RespondWithToken();
  [[nodiscard]] int RespondWithDigest();
  [[nodiscard]] int LegStatusFailure(const char* prefix, const char* code, const char* reason);
  [[nodiscard]] int TunnelUp();
  // Connected, then the writable event held while the proxy had the socket.
  [[nodiscard]] int TunnelEstablished();
  [[nodiscard]] int SetLineTerminator();
  [[nodiscard]] int SetRawTerminator();
  [[nodiscard]] int SaveTerminator();
  [[nodiscard]] int RestoreTerminator();
  // A leg that ends early leaves the owner its own terminator.
  void GiveBackTerminator();

  bool OnFirewallHop() const { return hop_ == 0 && routeFirewall_ != kFirewallNone; }
  // What the hop being negotiated asks the proxy for, and with which
  // credentials: through the firewall to the call's proxy, else the owner's
  // remote host.
  const char* TargetHost() const;
  int TargetPort() const;
  const ShortString& HopUser() const { return OnFirewallHop() ? user_ : tunnelUser_; }
  const SecretBytes& HopPassword() const { return OnFirewallHop() ? password_ : tunnelPassword_; }
  bool LastHop() const { return !(OnFirewallHop() && routeTunnel_ != kFirewallNone); }
  [[nodiscard]] int StartExchange();
  // A hop's reply ended at `tailFrom` of replyBuffer_: the next hop starts
  // (the rest of the reply is its), or the tunnel is up and the rest is the
  // owner's.
  [[nodiscard]] int HopEstablished(int tailFrom, int lineFlag);
  void NoteRouteChange() { ++routeSerial_; }

  TcpConnection* owner_ = nullptr;
  // Built by the first Digest leg (few connections go through a proxy).
  std::unique_ptr<DigestAuthenticator> digest_;
  int port_ = 0;
  uint8_t type_ = 0;
  uint8_t negotiationState_ = 0;
  bool negotiating_ = false;
  int64_t bodyLength_ = 0;
  int64_t bodyRead_ = 0;
  bool bodyChunked_ = false;
  // A Digest challenge this client can answer has been taken; later ones
  // are passed over.
  bool digestChallengeTaken_ = false;
  // The challenge's reply said the proxy closes the connection after it.
  bool proxyCloses_ = false;
  // The owner is to connect again (set at the close), then Begin resumes.
  bool reconnectPending_ = false;
  bool resuming_ = false;
  bool peerClosed_ = false;
  bool writableHeld_ = false;
  uint8_t reconnects_ = 0;
  int ownerEndCode_ = 0;
  ShortString ownerEndText_;
  HeaderText headerLine_;
  ShortString savedTerminator_;
  bool savedLineMode_ = false;
  ShortString replyBuffer_;
  ShortString user_;
  SecretBytes password_;
  ShortString digestUri_;
  ShortString userAgent_;
  bool autoDetect_ = false;
  uint32_t host_ = 0;
  char hostText_[24] = {};
  // The call's tunnel (SetCallTunnel).
  uint8_t tunnelType_ = 0;
  uint32_t tunnelHost_ = 0;
  int tunnelPort_ = 0;
  ShortString tunnelHostText_;
  ShortString tunnelUser_;
  SecretBytes tunnelPassword_;
  // The way the connection goes, taken when it was made: the host's
  // firewall (none when not set or bypassed) and the call's tunnel; hop_ is
  // the one being negotiated, 0 the first.
  uint8_t routeFirewall_ = 0;
  uint8_t routeTunnel_ = 0;
  uint8_t hop_ = 0;
  // StartRoute ran for the connect that Begin ends.
  bool routeTaken_ = false;
  // Counts changes of the way; connectedRoute_ is the count the connection
  // was made under.
  uint32_t routeSerial_ = 0;
  uint32_t connectedRoute_ = 0;
};

}  // namespace tornell

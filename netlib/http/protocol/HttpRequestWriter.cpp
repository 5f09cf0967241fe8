// The request side of the HTTP/1.x client: proxy, tunnel or direct
// connection, the request line and header block, and the body from PostData
// and AttachedFile.
#include <cstdio>

#include <tornell/core/base/Status.h>
#include <tornell/core/text/TextUtils.h>
#include <tornell/http/base/HttpStatus.h>
#include <tornell/http/headers/HeaderText.h>
#include <tornell/http/protocol/HttpProtocol.h>

namespace tornell {

namespace {

constexpr char kVersionText[] = "Invalid HTTP version. Please use a supported HTTP version (1.0, 1.1, 2.0).";
constexpr char kNoServerText[] = "No server specified in URL";
constexpr char kUnknownProxySchemeText[] = "Unknown proxy authentication scheme.";
constexpr char kAttachedFileText[] = "Can't open AttachedFile.";
constexpr int kStatusNoServer = 152;
constexpr int kStatusBadScheme = 153;
// A body this small goes out in the same write as the head.
constexpr int kInlineBodyLimit = 16384;
// Upload progress stopped because the response is already in.
constexpr char kIdleClosedText[] = "The kept connection was closed by the server; connecting again.";
constexpr char kTlsChangedText[] = "The kept connection was made with other TLS settings; connecting again.";
constexpr char kRouteChangedText[] =
    "The kept connection goes through other proxies than the settings give; connecting again.";
constexpr char kReleaseBodyText[] =
    "The server answered without an authentication challenge; sending the request again with its body.";

bool IsHttpVersion(const ShortString& version) {
  return version.EqualsIgnoreCase("1.0") || version.EqualsIgnoreCase("1.1") || version.EqualsIgnoreCase("2.0");
}

}  // namespace

// ---- entry points --------------------------------------------------------------------

// The leg goes out on the connection kept for it (a challenge's retry, the
// next request on a kept connection), or connects first; the connected hook
// then sends it.
int HttpProtocol::RunRequest(const char* method, bool withBody) {
  call_.http2Unprocessed = Http2Connection::kProcessed;
  return withBody ? RequestWithBody(method, 0) : RequestWithoutBody(method, method[0] == 'H' || method[0] == 'D');
}

// What the HTTP/2 server did not process may go again on a new connection:
// a stream it refused (RFC 9113 8.7), or one never opened since its GOAWAY
// came first, whatever its method; one above the last stream id of the
// server's GOAWAY (RFC 9113 6.8) only when idempotent.
//
// A kept connection the server closed before any byte of the response (it
// may have timed the connection out just as the request went) most likely
// never saw the request either: an idempotent one goes once more (RFC 9110
// 9.2.2, RFC 9112 9.3.1). Any other method, POST above all, is never resent.
bool HttpProtocol::UnprocessedMayGoAgain() const {
  if (call_.http2Unprocessed == Http2Connection::kRefused || call_.http2Unprocessed == Http2Connection::kNotOpened) return true;
  return call_.http2Unprocessed == Http2Connection::kAboveGoAway && IsIdempotentRequest();
}

bool HttpProtocol::IsIdempotentRequest() const {
  for (const char* idempotent : {"GET", "HEAD", "OPTIONS", "PUT", "DELETE", "TRACE"}) {
    if (call_.requestMethod.Equals(idempotent)) return true;
  }
  return false;
}

int HttpProtocol::RequestWithoutBody(const char* method, int) { return StartRequestLeg(method); }

int HttpProtocol::RequestWithBody(const char* method, int) { return StartRequestLeg(method); }

int HttpProtocol::StartRequestLeg(const char* method) {
  if (!IsHttpVersion(settings_.httpVersion)) return ReturnError(kHttpStatusInvalidValue, kVersionText);
  TORNELL_TRY(negotiatedHttpVersion_.Assign(settings_.httpVersion));
  TORNELL_TRY(DropConnectionOfOtherTlsSettings());
  if (connected_ == 0) ClearNegotiatedAlpn();
  if (settings_.httpVersion.Equals("2.0")) {
    TORNELL_TRY(PrepareHttp2Leg());
  } else {
    TORNELL_TRY(OfferAlpnForVersion());
  }
  call_.legStarted = 1;
  call_.choosingConnection = 1;
  const int started = StartRequest(method);
  call_.choosingConnection = 0;
  TORNELL_TRY(started);
  if (!IsConnected()) return 0;
  return SendLegNow();
}

// The request of a leg on its open connection.
int HttpProtocol::SendLeg(const char* method, bool withBody) {
  if (settings_.httpVersion.Equals("2.0")) return SendHttp2Request(method, withBody, 0);
  return withBody ? SendHttp1WithBody(method, false) : SendHttp1NoBody(method);
}

// ---- connection ------------------------------------------------------------------------

// TLS settings changed since the kept connection's handshake (a certificate
// accepted then may not be now): the request goes on a new connection, as
// from a fresh object, before any state of the old one (ALPN, HTTP/2) is
// taken for it.
int HttpProtocol::DropConnectionOfOtherTlsSettings() {
  if (!IsConnected() || !TlsSettingsChanged()) return kStatusOk;
  if (log_.Level() >= 2) TORNELL_TRY(LogText(2, kTlsChangedText, "Info"));
  Close();
  return kStatusOk;
}

bool HttpProtocol::IsDirectRequest() const {
  return FirewallNegotiator::IsProxyException(proxyExceptions_.CStr(), target_.Server().CStr(), target_.Port(),
                                              target_.Scheme().CStr());
}

int HttpProtocol::StartRequest(const char* method) {
  call_.proxyMode = settings_.proxySsl;
  TORNELL_TRY(responseHeaders_.Clear());
  TORNELL_TRY(call_.requestMethod.Set(method));
  BeginAnswer();
  // The status lines the transport keeps would pile up over kept connections.
  reply_.Clear();
  call_.directRequest = IsDirectRequest() ? 1 : 0;
  if (!(settings_.httpVersion.Equals("2.0") && negotiatedHttpVersion_.Equals("2.0"))) TORNELL_TRY(SwitchTerminator("\n", 1));
  if (target_.Server().IsEmpty()) return ReturnError(kStatusNoServer, kNoServerText);

  const bool viaProxy = !settings_.proxyServer.IsEmpty() && call_.directRequest == 0;
  const bool https = target_.Scheme().EqualsIgnoreCase("https");
  if (viaProxy && call_.proxyMode == 0 && https) call_.proxyMode = 3;
  const bool forwarding = viaProxy && call_.proxyMode != 3;
  // The tunnel through ProxyServer is the request's own way, never the
  // host's Firewall settings; a kept connection that went another way is
  // closed below.
  if (!(viaProxy && call_.proxyMode == 3)) ClearCallTunnel();
  if (!forwarding) {
    if (!https && !target_.Scheme().EqualsIgnoreCase("http")) {
      ByteString text;
      TORNELL_TRY(text.Set("Specified URLScheme ("));
      TORNELL_TRY(text.Append(target_.Scheme().CStr()));
      TORNELL_TRY(text.Append(") is invalid."));
      return ReturnError(kStatusBadScheme, text.CStr());
    }
    TORNELL_TRY(SetTargetHost(target_.Server().CStr()));
    TORNELL_TRY(SetTargetPort(target_.Port()));
  } else if (!(settings_.proxyAuthScheme == kAuthNtlm && call_.proxyAuthAttempts > 0)) {
    // Through the host's firewall, when one is set, to the proxy.
    TORNELL_TRY(SetTargetHost(settings_.proxyServer.CStr()));
    TORNELL_TRY(SetTargetPort(settings_.proxyPort));
  }

  ByteString summary;
  if (log_.Level() >= 1) {
    if (log_.Level() >= 2) {
      TORNELL_TRY(log_.Log2("HTTP Method: ", method, "Info"));
      TORNELL_TRY(log_.Log2("HTTP Version: ", settings_.httpVersion.CStr(), "Info"));
    }
    TORNELL_TRY(summary.Set("Sending Request: "));
    TORNELL_TRY(summary.Append(method));
    TORNELL_TRY(summary.Append(" (HTTP "));
    TORNELL_TRY(summary.Append(settings_.httpVersion.CStr()));
    TORNELL_TRY(summary.Append(") to "));
    TORNELL_TRY(summary.Append(target_.Url().CStr()));
  }
  const int tls = SetUseSSL(https);
  if (tls != 0) return ReturnError(tls, "Cannot enable SSL.");

  if (viaProxy) {
    if (log_.Level() >= 1) {
      char port[16];
      std::snprintf(port, sizeof port, "%d", settings_.proxyPort);
      TORNELL_TRY(summary.Append(" via proxy server '"));
      TORNELL_TRY(summary.Append(settings_.proxyServer.CStr()));
      TORNELL_TRY(summary.Append(":"));
      TORNELL_TRY(summary.Append(port));
      TORNELL_TRY(summary.Append("'"));
      if (!settings_.proxyUser.IsEmpty()) {
        TORNELL_TRY(summary.Append(" with credentials '"));
        TORNELL_TRY(summary.Append(settings_.proxyUser.CStr()));
        TORNELL_TRY(summary.Append("\\"));
        TORNELL_TRY(summary.AppendRepeated(settings_.proxyPassword.Length(), 'x'));
        TORNELL_TRY(summary.Append("' ("));
        TORNELL_TRY(summary.Append(AuthSchemeName(settings_.proxyAuthScheme)));
        TORNELL_TRY(summary.Append(")"));
      }
      TORNELL_TRY(LogText(1, summary.CStr(), "Info"));
      summary.Clear();
    }
    if (call_.proxyMode == 1) TORNELL_TRY(SetUseSSL(true));
    if (call_.proxyMode == 2) TORNELL_TRY(SetUseSSL(false));
    if (call_.proxyMode == 3) {
      static_cast<void>(SetUseSSL(https));
      int type = kFirewallNone;
      switch (settings_.proxyAuthScheme) {
        case kAuthBasic:
        case kAuthNone: type = kFirewallTunnel; break;
        case kAuthDigest:
          // A proxy checks the Digest uri against the CONNECT line's
          // host:port, which the tunnel uses when none is set; the URL's path
          // travels only inside the tunnel.
          type = kFirewallTunnelDigest;
          TORNELL_TRY(SetOnProxy(false, [](FirewallNegotiator& p) { return p.SetDigestUri(""); }));
          break;
        case kAuthNtlm: type = kFirewallTunnelNtlm; break;
        case kAuthNegotiate: type = kFirewallTunnelNegotiate; break;
        default: return ReturnError(kStatusBadScheme, kUnknownProxySchemeText);
      }
      TORNELL_TRY(SetCallTunnel(type, settings_.proxyServer.CStr(), settings_.proxyPort, settings_.proxyUser.CStr(),
                                settings_.proxyPassword.CStr()));
      TORNELL_TRY(SetTargetHost(target_.Server().CStr()));
      TORNELL_TRY(SetTargetPort(target_.Port()));
    }
  }
  if (!summary.IsEmpty()) TORNELL_TRY(LogText(1, summary.CStr(), "Info"));

  call_.reusedConnection = 0;
  call_.closedBeforeResponse = 0;
  if (IsConnected() && RouteChanged()) {
    if (log_.Level() >= 2) TORNELL_TRY(LogText(2, kRouteChangedText, "Info"));
    Close();
  }
  if (IsConnected()) {
    // HTTP/2 frames may come at any time; its connection keeps its own
    // rules, and what it received while idle has been taken in.
    if (IsHttp2Active()) {
      call_.reusedConnection = 1;
      return 0;
    }
    if (IdleConnectionUsable()) {
      call_.reusedConnection = 1;
      return 0;
    }
    if (log_.Level() >= 2) TORNELL_TRY(LogText(2, kIdleClosedText, "Info"));
    Close();
  }
  // Until the leg connects, a close of the kept connection (one a DoEvents
  // inside the Log lines above reads, too) is that connection's alone.
  call_.choosingConnection = 0;
  // The connected hook sends the request once the connection (its proxy
  // and TLS included) is up.
  call_.legConnecting = 1;
  reply_.Clear();
  connectCode_ = 0;
  ArmConnectionTimeout();
  return SetConnected(1, 0);
}

// ---- the head --------------------------------------------------------------------------

int HttpProtocol::AppendHeader(ByteString& out, const char* name, const char* value) {
  ByteString reason;
  const int checked = http::CheckHeaderValue(value, -1, &reason);
  if (checked != 0) return ReturnError(checked, reason.IsEmpty() ? http::kInvalidHeaderValueText : reason.CStr());
  TORNELL_TRY(out.Append("\r\n"));
  TORNELL_TRY(out.Append(name));
  TORNELL_TRY(out.Append(": "));
  return out.Append(value);
}

int HttpProtocol::WriteRequestLine(const char* method, bool hasBody, bool finalCrlf, ByteString& out) {
  call_.directRequest = IsDirectRequest() ? 1 : 0;
  // A method or target with a blank or line break would split the line.
  for (const char* text : {method, settings_.absoluteUri != 0 ? target_.Url().CStr() : target_.Path().CStr()}) {
    for (const char* p = text; *p != '\0'; ++p) {
      if (*p == ' ' || *p == '\r' || *p == '\n') return ReturnError(kHttpStatusInvalidValue, http::kInvalidHeaderValueText);
    }
  }
  TORNELL_TRY(out.Set(method));
  TORNELL_TRY(out.Append(" "));
  const bool absoluteForm = !settings_.proxyServer.IsEmpty() && call_.directRequest == 0 && settings_.proxySsl != 3;
  if (settings_.absoluteUri != 0) {
    TORNELL_TRY(out.Append(target_.Url().CStr()));
  } else {
    if (absoluteForm) {
      TORNELL_TRY(out.Append(target_.Scheme().CStr()));
      TORNELL_TRY(out.Append("://"));
      TORNELL_TRY(out.Append(target_.Server().CStr()));
      if (target_.Port() != target_.SchemeDefaultPort()) {
        char port[16];
        std::snprintf(port, sizeof port, ":%d", target_.Port());
        TORNELL_TRY(out.Append(port));
      }
    }
    TORNELL_TRY(out.Append(target_.Path().CStr()));
  }
  TORNELL_TRY(out.Append(" HTTP/"));
  TORNELL_TRY(out.Append(negotiatedHttpVersion_.IsEmpty() ? settings_.httpVersion.CStr() : negotiatedHttpVersion_.CStr()));
  TORNELL_TRY(WriteHeaders(hasBody, out));
  if (finalCrlf) TORNELL_TRY(out.Append("\r\n"));
  return 0;
}

// The body waits only on a request that starts a login to the host its
// credentials are for: not on a hop to another origin, where none go, nor
// on one after the call has answered the server's challenge. Each such hop
// is one request, its body sent at once.
bool HttpProtocol::IsBodyWithheld() const {
  if (settings_.postDataAfterNegotiate == 0) return false;
  const bool login = !IsOtherOrigin() && call_.challengeAnswered == 0 && call_.authAttempts == 0;
  return (login && settings_.authScheme == kAuthNtlm) ||
         (login && settings_.authScheme == kAuthNegotiate && headers_.negotiateTokenReady == 0) ||
         (login && settings_.authScheme == kAuthDigest) ||
         (settings_.proxyAuthScheme == kAuthNtlm && call_.proxyAuthAttempts == 0);
}

void HttpProtocol::DecideWithholding(bool hasBody) {
  call_.withholdBody = hasBody && call_.releaseBody == 0 && IsBodyWithheld() ? 1 : 0;
}

// An answer that the handshake goes on from: the retry carries the body.
bool HttpProtocol::IsChallengeToAnswer() const {
  const auto handshake = [](int scheme) {
    return scheme == kAuthDigest || scheme == kAuthNtlm || scheme == kAuthNegotiate;
  };
  return (answer_.statusCode == 401 && call_.authAttempts < 1 && handshake(settings_.authScheme)) ||
         (answer_.statusCode == 407 && call_.proxyAuthAttempts < 1 && handshake(settings_.proxyAuthScheme));
}

// The request went without its body, held back for a handshake the server
// did not start: its answer (a 200, a redirect, any final one) is not the
// answer to the request. The request goes once more, with its body, and
// without the first token of a connection handshake nobody took up (as
// curl does).
int HttpProtocol::FinishBodyRequest(int code) {
  const bool answered = code == 0 && answer_.error == 0 && !answer_.statusLine.IsEmpty() && WasInterrupted() == 0;
  if (call_.withholdBody == 0 || !HasRequestBody() || !answered || IsChallengeToAnswer()) {
    return FinishRequest(code);
  }
  if (log_.Level() >= 2) TORNELL_TRY(LogText(2, kReleaseBodyText, "Info"));
  if (call_.authAttempts == 0 && (settings_.authScheme == kAuthNtlm || settings_.authScheme == kAuthNegotiate)) headers_.authorization.Clear();
  if (call_.proxyAuthAttempts == 0 && settings_.proxyAuthScheme == kAuthNtlm) headers_.proxyAuthorization.Clear();
  // Until a new URL starts a handshake of its own.
  call_.releaseBody = 1;
  return RepeatAction(call_.legAction);
}

int HttpProtocol::WriteHeaders(bool hasBody, ByteString& out) {
  // Only the proxy that forwards the request may see its credentials: not
  // the origin behind a tunnel, nor a host the exception list excludes.
  const bool forwarding = !settings_.proxyServer.IsEmpty() && call_.directRequest == 0 && call_.proxyMode != 3;
  // Exactly one Host line (RFC 9112 3.2): the caller's first one, where the
  // caller put it, replaces ours on the origin the caller set; a redirect
  // elsewhere gets ours, as it gets none of the caller's credentials.
  const bool otherOrigin = IsOtherOrigin();
  const bool hasCallerHost = http::HasField(headers_.otherHeaders.CStr(), headers_.otherHeaders.Length(), "host");
  if ((!hasCallerHost || otherOrigin) && settings_.absoluteUri == 0) {
    ByteString host;
    const ShortString& server = target_.Server();
    // An IPv6 literal goes in brackets. A forwarding proxy's connection says
    // nothing of the origin's family: there the colon alone decides.
    if ((IsIpv6() != 0 || forwarding) && server.Find(':') >= 0) {
      const int percent = server.Find('%');
      TORNELL_TRY(host.Set("["));
      TORNELL_TRY(host.Append(server.CStr(), percent >= 0 ? percent : server.Length()));
      TORNELL_TRY(host.Append("]"));
    } else {
      TORNELL_TRY(host.Set(server.CStr()));
    }
    if (target_.Port() != target_.SchemeDefaultPort()) {
      char port[16];
      std::snprintf(port, sizeof port, ":%d", target_.Port());
      TORNELL_TRY(host.Append(port));
    }
    TORNELL_TRY(AppendHeader(out, "Host", host.CStr()));
  }
  if (!headers_.authorization.IsEmpty()) TORNELL_TRY(AppendHeader(out, "Authorization", headers_.authorization.CStr()));
  if (forwarding && !headers_.proxyAuthorization.IsEmpty()) {
    TORNELL_TRY(AppendHeader(out, "Proxy-Authorization", headers_.proxyAuthorization.CStr()));
  }
  if (!headers_.accept.IsEmpty()) TORNELL_TRY(AppendHeader(out, "Accept", headers_.accept.CStr()));
  if (settings_.allowHttpCompression != 0 && !headers_.acceptEncoding.IsEmpty()) {
    TORNELL_TRY(AppendHeader(out, "Accept-Encoding", headers_.acceptEncoding.CStr()));
  }
  if (!headers_.from.IsEmpty()) TORNELL_TRY(AppendHeader(out, "From", headers_.from.CStr()));
  if (!headers_.userAgent.IsEmpty()) TORNELL_TRY(AppendHeader(out, "User-Agent", headers_.userAgent.CStr()));
  if (!headers_.ifModifiedSince.IsEmpty()) TORNELL_TRY(AppendHeader(out, "If-Modified-Since", headers_.ifModifiedSince.CStr()));
  if (!headers_.referer.IsEmpty()) TORNELL_TRY(AppendHeader(out, "Referer", headers_.referer.CStr()));
  if (!headers_.pragma.IsEmpty()) TORNELL_TRY(AppendHeader(out, "Pragma", headers_.pragma.CStr()));
  if (!headers_.range.IsEmpty()) {
    ByteString range;
    TORNELL_TRY(range.Set("bytes="));
    TORNELL_TRY(range.Append(headers_.range.CStr()));
    TORNELL_TRY(AppendHeader(out, "Range", range.CStr()));
  }
  if (cookies_.Count() > 0 || !cookies_.rawText.IsEmpty()) {
    ByteString cookie;
    TORNELL_TRY(CookieHeaderValue(cookie));
    if (!cookie.IsEmpty()) TORNELL_TRY(AppendHeader(out, "Cookie", cookie.CStr()));
    // The raw text stands in for the table on one request only.
    TORNELL_TRY(cookies_.rawText.Clear());
  }
  if (settings_.keepAlive == 0) {
    TORNELL_TRY(out.Append("\r\nConnection: close"));
  } else if (settings_.httpVersion.Equals("1.0")) {
    TORNELL_TRY(out.Append("\r\nConnection: Keep-Alive"));
  }
  TORNELL_TRY(out.Append("\r\n"));
  if (!headers_.otherHeaders.IsEmpty()) {
    TORNELL_TRY(http::EnsureCrLf(headers_.otherHeaders));
    // Cut at a line break inside a value, a field would change its meaning
    // (RFC 9113 8.2.1, RFC 9110 5.5): refused, over either version.
    if (http::CheckHeaderLines(headers_.otherHeaders.CStr(), headers_.otherHeaders.Length(), nullptr) != 0) {
      return ReturnError(kHttpStatusInvalidValue, http::kInvalidHeaderLinesText);
    }
    if (otherOrigin || hasCallerHost) {
      const http::HostLines hosts = otherOrigin ? http::HostLines::kNone : http::HostLines::kFirst;
      ByteString kept;
      TORNELL_TRY(http::StripHeaders(headers_.otherHeaders.CStr(), headers_.otherHeaders.Length(), otherOrigin, hosts, kept));
      TORNELL_TRY(out.Append(kept.CStr(), kept.Length()));
    } else {
      TORNELL_TRY(out.Append(headers_.otherHeaders.CStr(), headers_.otherHeaders.Length()));
    }
  }
  if (!hasBody) return 0;

  if (!headers_.contentType.IsEmpty()) {
    ByteString reason;
    if (http::CheckHeaderValue(headers_.contentType.CStr(), headers_.contentType.Length(), &reason) != 0) {
      return ReturnError(kHttpStatusInvalidValue, http::kInvalidHeaderValueText);
    }
    TORNELL_TRY(out.Append("Content-Type: "));
    TORNELL_TRY(out.Append(headers_.contentType.CStr(), headers_.contentType.Length()));
    TORNELL_TRY(out.Append("\r\n"));
  }
  if (call_.withholdBody != 0) {
    call_.requestLength = 0;
  } else if (!(settings_.attachedFile.Length() == 0)) {
    // What the call's file holds now: each leg announces its own size.
    const long size = attachedStream_.Size();
    if (size < 0) return ReturnError(kStatusCannotOpenFile, kAttachedFileText);
    call_.attachedLength = size;
    call_.requestLength += size;
  }
  if (call_.withholdBody == 0 && settings_.useChunkedEncoding != 0) return out.Append("Transfer-Encoding: chunked\r\n\r\n");
  char length[48];
  std::snprintf(length, sizeof length, "Content-Length: %lld\r\n\r\n", static_cast<long long>(call_.requestLength));
  return out.Append(length);
}

// The head of the request on its open connection, handed to the upload,
// which sends it as the socket takes it.
int HttpProtocol::SendRequestHead(const char* method, bool hasBody, bool finalCrlf, const ByteString* inlineBody) {
  if (log_.Level() >= 3) TORNELL_TRY(LogText(3, "Sending Headers", "Info"));
  ByteString head;
  TORNELL_TRY(WriteRequestLine(method, hasBody, finalCrlf, head));
  if (settings_.keepTransferredRequest != 0) TORNELL_TRY(sentHeaders_.Assign(head));
  if (settings_.debugTrace != 0) static_cast<void>(FireTransfer(0, head.Length(), -1, head.Data(), head.Length()));
  const int headLength = head.Length();
  // Head and a small body in one write, so no segment waits for the ACK of
  // the one before.
  if (inlineBody != nullptr) {
    static_cast<void>(FireStartTransfer(0));
    uploading_ = 1;
    TORNELL_TRY(head.Append(inlineBody->CStr(), inlineBody->Length()));
  }
  TORNELL_TRY(BeginOutput(head, inlineBody != nullptr));
  if (log_.Level() >= 3) {
    head.Data()[headLength] = '\0';
    TORNELL_TRY(LogText(3, head.CStr(), "RequestHeaders"));
  }
  return 0;
}

// ---- the two request paths ----------------------------------------------------------------

int HttpProtocol::SendHttp1NoBody(const char* method) {
  DecideWithholding(false);
  TORNELL_TRY(SendRequestHead(method, false, true, nullptr));
  TORNELL_TRY(SetReceiveEnabled(1));
  SkipIdleRead();
  return 0;
}

int HttpProtocol::SendHttp1WithBody(const char* method, bool finalCrlf) {
  call_.requestLength = headers_.postData.Length();
  DecideWithholding(true);
  const bool withheld = call_.withholdBody != 0;
  const bool hasBody = !withheld && (!headers_.postData.IsEmpty() || !(settings_.attachedFile.Length() == 0));
  const bool inlineBody = hasBody && (settings_.attachedFile.Length() == 0) && settings_.useChunkedEncoding == 0 &&
                          headers_.postData.Length() <= kInlineBodyLimit && settings_.debugTrace == 0 && log_.Level() < 2;
  TORNELL_TRY(SendRequestHead(method, true, finalCrlf, inlineBody ? &headers_.postData : nullptr));
  TORNELL_TRY(SetReceiveEnabled(1));
  SkipIdleRead();
  if (settings_.keepTransferredRequest != 0) transferredRequest_.Clear();
  if (!inlineBody && !withheld && (hasBody || settings_.useChunkedEncoding != 0)) upload_.nextPhase = kUploadBodyStart;
  return 0;
}

// PostData once it has gone: logged (over HTTP/1) and kept as sent.
int HttpProtocol::RecordPostData(bool logged) {
  if (logged && log_.Level() >= 3) TORNELL_TRY(LogBody(headers_.postData.CStr(), headers_.postData.Length(), "RequestBody"));
  if (settings_.keepTransferredRequest != 0) TORNELL_TRY(transferredRequest_.Assign(headers_.postData));
  return 0;
}

// Opened once, before the call's first leg (as curl does): a refusal sends
// nothing, and the legs read this one file, never the name again. Only a
// regular file has a size to announce and an end to reach: anything else (a
// FIFO, a device, a folder) is refused, and the open waits for none.
int HttpProtocol::OpenAttachedFile() {
  if (attachedStream_.IsOpen() || settings_.attachedFile.Length() == 0) return 0;
  if (attachedStream_.OpenReadAtOnce(settings_.attachedFile) != kFileOk) {
    return ReturnError(kStatusCannotOpenFile, kAttachedFileText);
  }
  if (attachedStream_.Size() >= 0) return 0;
  attachedStream_.Close();
  return ReturnError(kFileReadError, "Can't read the file size.");
}

// The body is the file from its start, on each leg that sends it, and
// exactly what the head announced: a file grown since sends no more, one
// shorter than that cannot be sent.
int HttpProtocol::StartAttachedFile() {
  const long size = attachedStream_.Size();
  if (size < 0) return ReturnError(kStatusCannotOpenFile, kAttachedFileText);
  const long announced = call_.attachedLength < 0 ? size : call_.attachedLength;
  if (size < announced) return ReturnError(kHttpStatusProtocolError, kCannotReadFileText);
  upload_.fromFile = 1;
  upload_.fileSize = announced;
  return 0;
}

// The file's next `piece` bytes appended to `out`, framed as a chunk when
// `chunked`.
int HttpProtocol::AppendFilePiece(int piece, bool chunked, ByteString& out) {
  if (chunked) TORNELL_TRY(http::AppendChunkHeader(out, piece));
  const int at = out.Length();
  TORNELL_TRY(out.Resize(at + piece));
  // A file that got shorter since its size was taken.
  if (attachedStream_.ReadAt(out.Data() + at, static_cast<unsigned>(piece), upload_.fileAt) != kFileOk) {
    return ReturnError(kHttpStatusProtocolError, kCannotReadFileText);
  }
  return chunked ? out.Append(http::kChunkTrailer) : 0;
}

// AttachedFile once it has gone, read again: logged (over HTTP/1) and kept
// as sent.
int HttpProtocol::RecordAttachedFile(bool logged) {
  logged = logged && log_.Level() >= 3;
  if (!logged && settings_.keepTransferredRequest == 0) return 0;
  // What was sent, not what the file holds now.
  const long size = upload_.fileSize;
  char piece[kDefaultChunkSize];
  for (long at = 0; at < size;) {
    const unsigned n = static_cast<unsigned>(size - at < kDefaultChunkSize ? size - at : kDefaultChunkSize);
    if (attachedStream_.ReadAt(piece, n, at) != kFileOk) break;
    if (logged) TORNELL_TRY(LogBody(piece, static_cast<int>(n), "RequestBody"));
    if (settings_.keepTransferredRequest != 0) TORNELL_TRY(transferredRequest_.Append(piece, n));
    at += n;
  }
  return 0;
}

// ---- upload progress ------------------------------------------------------------------------

// One piece of the body has gone: its progress, and whether the upload goes
// on (an interrupt stops it).
int HttpProtocol::OnFileProgress(long bytesSoFar, int) {
  // An interrupted call reports no more of its body.
  if (call_.interrupted != 0) return kStatusInterrupted;
  if (uploading_ != 0) {
    const int64_t total = call_.requestLength > bytesSoFar ? call_.requestLength : bytesSoFar;
    int percent = static_cast<int>(static_cast<double>(bytesSoFar) / (static_cast<double>(total) / 100.0 + 1.0));
    if (percent > 99) percent = 99;
    static_cast<void>(FireTransfer(0, bytesSoFar, percent, nullptr, 0));
  }
  return IsInterruptRequested() != 0 ? kStatusInterrupted : 0;
}

bool HttpProtocol::HasRequestBody() const { return !headers_.postData.IsEmpty() || !(settings_.attachedFile.Length() == 0); }

}  // namespace tornell

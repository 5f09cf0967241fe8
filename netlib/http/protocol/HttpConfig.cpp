/*
 * Implements HttpProtocol's setting entry points: the HTTP version and the ALPN offer that goes
 * with it, caller and credential authorization, proxy credentials and SSL mode, the named
 * configuration keys, and the log level. Config tests one key after another and reads or writes it
 * through small lambdas by value kind. Anything it does not handle goes to
 * TransferConnection::Config. Credential setters rebuild their authorization value at once, except
 * the server side under NTLM or Negotiate.
 */
#include <cstring>

#include <tornell/core/base/Status.h>
#include <tornell/core/text/TextUtils.h>
#include <tornell/http/base/HttpStatus.h>
#include <tornell/http/protocol/HttpProtocol.h>

namespace tornell {

namespace {

constexpr char kVersionText[] = "Invalid HTTP version. Please use a supported HTTP version (1.0, 1.1, 2.0).";
constexpr char kHttp2Alpn[] = "h2";
// The scheme code without a name; its text is sent as it is, like Proprietary.
constexpr int kAuthUnnamed = 6;

// Any nonzero value answers "True", so a field holding 2 still reads as true.
const char* BoolText(int value) { return value != 0 ? "True" : "False"; }

bool IsKnownVersion(const char* text) {
  return std::strcmp(text, "1.0") == 0 || std::strcmp(text, "1.1") == 0 || std::strcmp(text, "2.0") == 0;
}

}  // namespace

// A null text is stored as the empty string, which then fails the version check.
int HttpProtocol::SetHTTPVersion(const char* text) {
  TORNELL_TRY(settings_.httpVersion.Set(text != nullptr ? text : ""));
  // An unknown text such as "1.2" stays stored, yet the call returns kHttpStatusInvalidValue.
  if (!IsKnownVersion(settings_.httpVersion.CStr())) return ReturnError(kHttpStatusInvalidValue, kVersionText);
  // For example, "2.0" makes the ALPN list exactly "h2". "1.1" clears the list only if it is
  // exactly "h2", so any other list the host set is left alone.
  if (settings_.httpVersion.Equals("2.0")) return SetAlpnList(kHttp2Alpn);
  // Offering h2 while speaking HTTP/1.x would let a server pick a protocol
  // this request cannot talk.
  if (std::strcmp(GetAlpnList(), kHttp2Alpn) == 0) return SetAlpnList("");
  return kStatusOk;
}

int HttpProtocol::SetCallerAuthorization(const char* text) {
  // The scheme is changed directly rather than through SetAuthScheme, so user and password are not
  // cleared by this switch.
  if (settings_.authScheme != kAuthProprietary && settings_.authScheme != kAuthUnnamed) settings_.authScheme = kAuthProprietary;
  return headers_.authorization.Set(text);
}

int HttpProtocol::SetUser(const char* user) {
  TORNELL_TRY(target_.SetUser(user));
  call_.pendingAuth.Clear();
  // NTLM and Negotiate tokens are made per request.
  return settings_.authScheme == kAuthNtlm || settings_.authScheme == kAuthNegotiate ? kStatusOk : BuildAuthorization(0);
}

int HttpProtocol::SetPassword(const char* password) {
  TORNELL_TRY(target_.SetPassword(password));
  call_.pendingAuth.Clear();
  return settings_.authScheme == kAuthNtlm || settings_.authScheme == kAuthNegotiate ? kStatusOk : BuildAuthorization(0);
}

// Unlike SetUser, this leaves the pending proxy challenge in place and rebuilds
// Proxy-Authorization whatever the proxy scheme is.
int HttpProtocol::SetProxyUser(const char* text) {
  TORNELL_TRY(settings_.proxyUser.Set(text));
  return BuildProxyAuthorization(0);
}

int HttpProtocol::SetProxyPassword(const char* text) {
  TORNELL_TRY(settings_.proxyPassword.Set(text));
  return BuildProxyAuthorization(0);
}

// How a request uses ProxyServer; the host's Firewall settings stay its own.
int HttpProtocol::SetProxySSL(int mode) {
  // Stored without any range check; the call always returns kStatusOk.
  settings_.proxySsl = static_cast<uint8_t>(mode);
  return kStatusOk;
}

// Keys are tested in a fixed order; a key this class does not take, a query
// of a write-only key and a value for a query-only key go to the base.
int HttpProtocol::Config(ConfigSetting* setting, const char*& answer) {
  const bool query = setting->IsQuery();
  auto is = [&](const char* key) { return setting->NameIs(key); };
  // The field lambdas take auto& so one body serves fields of different integer widths. Every
  // write stores exactly 1 or 0 from AsBool.
  auto flag = [&](auto& field) {
    if (query) return SetConfigAnswer(answer, BoolText(field));
    field = setting->AsBool() ? 1 : 0;
    return kStatusOk;
  };
  // A boolean that answers 0 or 1.
  auto digit = [&](auto& field) {
    if (query) return SetConfigAnswer(answer, static_cast<int>(field));
    field = setting->AsBool() ? 1 : 0;
    return kStatusOk;
  };
  // Only int fields fit here; wider fields such as transferredDataLimit get their own branch.
  auto number = [&](int& field) {
    if (query) return SetConfigAnswer(answer, field);
    field = setting->AsInt();
    return kStatusOk;
  };
  // A write returns Set's status, so a failed store reaches the caller.
  auto text = [&](auto& field) {
    if (query) return SetConfigAnswer(answer, field.CStr());
    return field.Set(setting->Value());
  };
  auto base = [&]() { return TransferConnection::Config(setting, answer); };

  // These answer-side keys are read-only here; a write is passed to the base.
  if (is("TransferredData")) return query ? SetConfigAnswer(answer, transferredData_.CStr()) : base();
  // The clearing happens on a query, not on a write; a write goes to the base.
  if (is("ResetTransferredData")) {
    if (!query) return base();
    transferredData_.Clear();
    return kStatusOk;
  }
  if (is("TransferredHeaders")) return query ? SetConfigAnswer(answer, answer_.headerText.CStr()) : base();
  if (is("StatusLine")) return query ? SetConfigAnswer(answer, answer_.statusLine.CStr()) : base();
  if (is("TransferredRequest")) {
    if (query) return SetConfigAnswer(answer, transferredRequest_.CStr());
    // Any case of "on" turns keeping on, and every other value turns it off. A query answers the
    // kept request text, not this switch.
    settings_.keepTransferredRequest = CompareNoCase(setting->Value(), "on") == 0 ? 1 : 0;
    return kStatusOk;
  }
  if (is("SentHeaders")) return query ? SetConfigAnswer(answer, sentHeaders_.CStr()) : base();
  if (is("HTTPVersion")) return query ? SetConfigAnswer(answer, settings_.httpVersion.CStr()) : SetHTTPVersion(setting->Value());
  if (is("UserAgent")) {
    if (query) return SetConfigAnswer(answer, headers_.userAgent.CStr());
    // The CONNECT line's agent: a firewall is built for one, not for none.
    const char* agent = setting->Value();
    TORNELL_TRY(SetOnProxy(IsNoText(agent), [agent](FirewallNegotiator& p) { return p.SetUserAgent(agent); }));
    return headers_.userAgent.Set(agent);
  }
  // Both names address the same limit. The query narrows it to int.
  if (is("MaxTransferredData") || is("TransferredDataLimit")) {
    if (query) return SetConfigAnswer(answer, static_cast<int>(settings_.transferredDataLimit));
    settings_.transferredDataLimit = setting->AsInt();
    return kStatusOk;
  }
  if (is("KeepAlive")) return flag(settings_.keepAlive);
  if (is("Authorization")) {
    // Writes go through SetCallerAuthorization, so the scheme may switch to Proprietary.
    return query ? SetConfigAnswer(answer, headers_.authorization.CStr()) : SetCallerAuthorization(setting->Value());
  }
  if (is("AcceptEncoding")) return text(headers_.acceptEncoding);
  if (is("AllowHTTPCompression")) return digit(settings_.allowHttpCompression);
  if (is("ProxyAuthScheme")) {
    // Writes go through SetProxyAuthScheme, which drops the pending proxy challenge. A change to
    // None also clears proxy user and password.
    return query ? SetConfigAnswer(answer, static_cast<int>(settings_.proxyAuthScheme)) : SetProxyAuthScheme(setting->AsInt());
  }
  if (is("ProxyServer")) return text(settings_.proxyServer);
  if (is("ProxyPort")) return number(settings_.proxyPort);
  if (is("ProxyUser")) return query ? SetConfigAnswer(answer, settings_.proxyUser.CStr()) : SetProxyUser(setting->Value());
  if (is("ProxyPassword")) {
    return query ? SetConfigAnswer(answer, settings_.proxyPassword.CStr()) : SetProxyPassword(setting->Value());
  }
  if (is("ProxyAuthorization")) return text(headers_.proxyAuthorization);
  if (is("IfModifiedSince")) return text(headers_.ifModifiedSince);
  if (is("EncodeURL")) return flag(target_.encoding.encodeUrl);
  if (is("EncodeQueryString")) return flag(target_.encoding.encodeQueryString);
  if (is("EncodeRedirectLocation")) return flag(target_.encoding.encodeRedirectLocation);
  if (is("Append")) return flag(settings_.append);
  if (is("CreateLocalFileAttributes")) return number(settings_.createLocalFileAttributes);
  if (is("SingleLineMode")) {
    if (query) return SetConfigAnswer(answer, GetSingleLineMode());
    SetSingleLineMode(setting->AsBool());
    return kStatusOk;
  }
  // A query answers the file's name, not the FilePath itself.
  if (is("LocalFile")) return query ? SetConfigAnswer(answer, settings_.localFile.Name()) : settings_.localFile.Set(setting->Value());
  if (is("GetOn302Redirect")) return digit(settings_.getOn302Redirect);
  if (is("AbsoluteURI")) return flag(settings_.absoluteUri);
  if (is("DebugTrace")) return flag(settings_.debugTrace);
  if (is("DontClearCookiesOnUrlChange")) return flag(settings_.dontClearCookiesOnUrlChange);
  if (is("UsePlatformHTTPClient")) return flag(settings_.usePlatformHttpClient);
  if (is("FollowRedirects")) return number(target_.followRedirects);
  if (is("HttpCookies")) return text(cookies_.rawText);
  // The query reads the field directly, while a write goes through the target's setter.
  if (is("MaxRedirectAttempts")) {
    if (query) return SetConfigAnswer(answer, target_.maxRedirectAttempts);
    target_.SetMaxRedirectAttempts(setting->AsInt());
    return kStatusOk;
  }
  if (is("BytesTransferred")) return query ? SetConfigAnswer(answer, static_cast<long>(answer_.bytesTransferred)) : base();
  if (is("UseChunkedEncoding")) return flag(settings_.useChunkedEncoding);
  if (is("ChunkSize")) return number(settings_.chunkSize);
  if (is("PostDataAfterNegotiate")) return flag(settings_.postDataAfterNegotiate);
  if (is("AllowIdenticalRedirectURL")) return flag(target_.allowIdenticalRedirectUrl);
  if (is("OtherHeaders")) return text(headers_.otherHeaders);
  // Write-only: SetAuthScheme runs first because a scheme change clears the Authorization text,
  // which is set only afterwards. For example, value "abc" sends "Negotiate abc".
  if (is("KerberosToken")) {
    if (query) return base();
    TORNELL_TRY(SetAuthScheme(kAuthProprietary));
    ByteString value;
    TORNELL_TRY(value.Set("Negotiate "));
    TORNELL_TRY(value.Append(setting->Value()));
    return headers_.authorization.Set(value.CStr());
  }
  if (is("UseWinInet")) return flag(settings_.useWinInet);
  if (is("UseWinInetCookies")) return flag(settings_.useWinInetCookies);
  if (is("ReadContentLength")) return flag(settings_.readContentLength);
  if (is("Loglevel")) {
    if (query) return SetConfigAnswer(answer, GetLogLevel());
    SetLogLevel(setting->AsInt());
    return kStatusOk;
  }
  if (is("NegotiatedHTTPVersion")) return query ? SetConfigAnswer(answer, negotiatedHttpVersion_.CStr()) : base();
  if (is("AllowHTTPFallback")) return flag(settings_.allowHttpFallback);
  if (is("HTTP2HeadersWithoutIndexing")) {
    // A query never builds the HTTP/2 connection and answers "" when none exists yet. A write
    // builds it and reports out of memory if that fails.
    if (query) return SetConfigAnswer(answer, http2_ != nullptr ? http2_->GetHeadersWithoutIndexing() : "");
    Http2Connection* http2 = BuiltHttp2();
    return http2 != nullptr ? http2->SetHeadersWithoutIndexing(setting->Value()) : FilterOutOfMemory(kStatusNoMemory);
  }
  if (is("UseInternalKerberos")) return digit(settings_.useInternalKerberos);
  if (is("KerberosKeytabFile")) {
    // As with HTTP/2, a query does not build the Kerberos client. A write builds it and clears its
    // old error before forwarding the setting. On failure, the client's own error text is
    // reported.
    if (query) return SetConfigAnswer(answer, KeytabFile());
    KdcUdpClient* kdc = BuiltKerberos();
    if (kdc == nullptr) return FilterOutOfMemory(kStatusNoMemory);
    kdc->ClearError();
    const int status = kdc->Config(setting, answer);
    return status == kStatusOk ? status : ReturnError(status, kdc->GetLastErrorText());
  }
  if (is("KerberosKDC")) return text(settings_.kerberosKdc);
  // Keys not matched above fall through to the base.
  return base();
}

void HttpProtocol::SetLogLevel(int level) {
  log_.SetLevel(level);
  // Levels 2 and up switch packet dumps on, so 1 gives 0 and 3 gives 1. The value is kept even
  // with no client, so BuiltKerberos applies it when the client is created later.
  kerberosPacketLog_ = level >= 2 ? 1 : 0;
  if (kdc_ != nullptr) static_cast<void>(kdc_->SetLogPackets(kerberosPacketLog_));
}

}  // namespace tornell

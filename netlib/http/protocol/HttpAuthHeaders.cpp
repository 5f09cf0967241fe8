// The Authorization and Proxy-Authorization texts the object builds itself:
// Basic from the credentials, Digest through the two authenticators, NTLM and
// Negotiate tokens through the socket core's token provider, or Negotiate
// through the built-in Kerberos client. A Proprietary text is sent as the
// caller set it.
#include <cstdio>
#include <cstring>
#include <new>

#include <tornell/core/base/Status.h>
#include <tornell/http/protocol/HttpProtocol.h>

namespace tornell {

namespace {

// A scheme value that BuildAuthorization skips just as it skips Proprietary, so any Authorization
// text the caller set is kept as it is.
constexpr int kAuthUnnamed = 6;
// The status a failed Digest step reports, together with the authenticator's own error text.
constexpr int kStatusAuthFailed = 151;

// Joins user and password with a colon, so user "a" and password "b" give the pair "a:b". It then
// replaces `out`, rather than appending to it, with "Basic " followed by the base64 of that pair.
int AppendBasic(ByteString& out, const char* user, const SecretBytes& password) {
  SecretBytes pair;
  TORNELL_TRY(pair.Set(user));
  TORNELL_TRY(pair.Append(":"));
  TORNELL_TRY(pair.Append(password.CStr(), password.Length()));
  TORNELL_TRY(out.Set("Basic "));
  return out.AppendBase64(pair.CStr(), pair.Length(), 0, 0, 0);
}

}  // namespace

// Builds the authenticator on first use and keeps it in the caller's unique_ptr. With nothrow, a
// failed allocation leaves it null, and each caller turns that into kStatusNoMemory.
DigestAuthenticator* HttpProtocol::BuiltDigest(std::unique_ptr<DigestAuthenticator>& digest) {
  if (digest == nullptr) digest.reset(new (std::nothrow) DigestAuthenticator());
  return digest.get();
}

// Keeps the object and clears only its state; nothing happens if none was built yet.
void HttpProtocol::ResetDigest(std::unique_ptr<DigestAuthenticator>& digest) {
  if (digest != nullptr) digest->Reset();
}

// Once `taken` is set, later challenges are ignored, so the first usable challenge wins.
int HttpProtocol::TakeDigestChallenge(std::unique_ptr<DigestAuthenticator>& built, uint8_t& taken,
                                      const char* text) {
  if (taken != 0) return kStatusOk;
  DigestAuthenticator* digest = BuiltDigest(built);
  if (digest == nullptr) return kStatusNoMemory;
  // An unusable challenge is kept only until a usable one arrives; building
  // the answer then reports why it could not be answered.
  const int status = digest->ParseChallenge(text);
  // Only running out of memory stops the caller; a challenge that fails to parse is dropped
  // quietly.
  if (status == kStatusNoMemory) return status;
  // A challenge that parses but names an unknown algorithm leaves `taken` clear, so a later
  // challenge may still replace it.
  if (status == kStatusOk && digest->KnownAlgorithm()) taken = 1;
  return kStatusOk;
}

// Feeds the credentials, then the request method, path and body, then builds the header value.
// `withAlgorithm` is true for the server's header and false for the proxy's.
int HttpProtocol::BuildDigest(std::unique_ptr<DigestAuthenticator>& built, const char* user,
                              const SecretBytes& password, bool withAlgorithm, ByteString& out) {
  DigestAuthenticator* digest = BuiltDigest(built);
  if (digest == nullptr) return FilterOutOfMemory(kStatusNoMemory);
  const int userLength = static_cast<int>(std::strlen(user));
  int status = digest->SetCredentials(user, userLength, password.CStr(), password.Length());
  if (status == kStatusOk) {
    status = digest->SetRequest(call_.requestMethod.CStr(), target_.Path().CStr(), headers_.postData.CStr(), headers_.postData.Length());
  }
  if (status == kStatusOk) status = digest->BuildAuthorization(out, withAlgorithm);
  // Whichever of the three steps fails, the result is kStatusAuthFailed with the authenticator's
  // text.
  if (status != kStatusOk) return ReturnError(kStatusAuthFailed, digest->GetErrorText());
  return kStatusOk;
}

int HttpProtocol::BuildNtlmToken(const char* user, const SecretBytes& password, const char* server,
                                 const char* challenge, int retry, ByteString& out) {
  // An empty challenge marks the first leg, which is when the credentials are handed over. Later
  // legs pass the server's challenge text to the token provider.
  if (challenge[0] == '\0') TORNELL_TRY(SetAuthCredentials("NTLM", user, password.CStr()));
  TORNELL_TRY(GetAuthToken(out, "NTLM", server, challenge));
  if (retry != 0) TORNELL_TRY(log_.Log2("", GetAuthDiagnostics(), "Info"));
  return kStatusOk;
}

int HttpProtocol::BuildNegotiateToken(int retry, ByteString& out) {
  ByteString spn;
  // A set KerberosSpn is used as given; otherwise the name is "HTTP/" plus the server, so server
  // "host1" gives "HTTP/host1".
  if (!kerberosSpn_.IsEmpty()) {
    TORNELL_TRY(spn.Set(kerberosSpn_.CStr()));
  } else {
    TORNELL_TRY(spn.Set("HTTP/"));
    TORNELL_TRY(spn.Append(target_.Server().CStr()));
  }
  // The built-in client is used when it is chosen or a keytab file is named; otherwise the socket
  // core's token provider makes the token.
  if (settings_.useInternalKerberos != 0 || KeytabFile()[0] != '\0') return BuildKerberosToken(spn, out);
  // With no pending challenge this is the first token, so credentials are set first.
  // negotiateTokenReady records whether the provider produced a Kerberos token.
  if (call_.pendingAuth.IsEmpty()) {
    TORNELL_TRY(SetAuthCredentials("Negotiate", target_.User().CStr(), target_.Password().CStr()));
    TORNELL_TRY(GetAuthToken(out, "Negotiate", spn.CStr(), ""));
    headers_.negotiateTokenReady = IsKerberosToken(out.CStr());
  } else {
    TORNELL_TRY(GetAuthToken(out, "Negotiate", spn.CStr(), call_.pendingAuth.CStr()));
  }
  if (retry != 0) TORNELL_TRY(log_.Log2("", GetAuthDiagnostics(), "Info"));
  return kStatusOk;
}

int HttpProtocol::BuildKerberosToken(const ByteString& spn, ByteString& out) {
  // A redirect to another origin left the credentials behind: that host
  // gets no ticket, and its own answer is the result.
  out.Clear();
  // `out` is cleared first, so this early return yields an empty token, and BuildAuthorization
  // then sends no Authorization header.
  if (target_.IsOtherOrigin() && target_.User().IsEmpty()) return kStatusOk;
  KdcUdpClient* kdc = BuiltKerberos();
  if (kdc == nullptr) return FilterOutOfMemory(kStatusNoMemory);
  // A failing step reports the Kerberos client's code and text.
  auto step = [this, kdc](int status) {
    // Passes success through unchanged; a failure is recorded with the Kerberos client's last
    // error text.
    return status == kStatusOk ? status : ReturnError(status, kdc->GetLastErrorText());
  };
  // A keytab brings its own key, and its entry names the service.
  if (kdc->GetKeytabFile()[0] == '\0') {
    TORNELL_TRY(step(kdc->SetPassword(target_.Password().CStr())));
    TORNELL_TRY(step(kdc->SetServicePrincipal(spn.CStr())));
  }
  TORNELL_TRY(step(kdc->SetUser(target_.User().CStr())));
  // With no KerberosKdc set, the KDC is assumed to be the target server itself.
  const char* kdcHost = !settings_.kerberosKdc.IsEmpty() ? settings_.kerberosKdc.CStr() : target_.Server().CStr();
  TORNELL_TRY(step(kdc->SetKdcHost(kdcHost)));
  static_cast<void>(kdc->SetEncodeAuthToken(1));
  // The component's Timeout bounds the KDC exchange as it bounds its own waits.
  kdc->SetTimeoutBound(timeout_ > 0 ? timeout_ : 0);
  TORNELL_TRY(step(kdc->Authenticate()));
  const char* token = nullptr;
  int length = 0;
  TORNELL_TRY(step(kdc->GetAuthToken(token, length)));
  TORNELL_TRY(out.Set(token, length));
  headers_.negotiateTokenReady = IsKerberosToken(out.CStr());
  return kStatusOk;
}

int HttpProtocol::BuildAuthorization(int retry) {
  // Cleared before any early return, so a value left from an earlier leg is never read.
  headers_.negotiateTokenReady = 0;
  // Returns before the header is cleared, so the caller's own text stays.
  if (settings_.authScheme == kAuthProprietary || settings_.authScheme == kAuthUnnamed) return 0;
  headers_.authorization.Clear();
  // With no user and no password there is nothing to send for Basic or Digest; NTLM and Negotiate
  // still go on.
  if (target_.User().IsEmpty() && target_.Password().IsEmpty() && settings_.authScheme != kAuthNtlm &&
      settings_.authScheme != kAuthNegotiate) {
    return 0;
  }
  const char* name = AuthSchemeName(settings_.authScheme);
  switch (settings_.authScheme) {
    case kAuthBasic:
      if (retry != 0) TORNELL_TRY(log_.Log2("AuthScheme: ", name, "Info"));
      TORNELL_TRY(AppendBasic(headers_.authorization, target_.User().CStr(), target_.Password()));
      break;
    case kAuthDigest: {
      if (retry != 0) TORNELL_TRY(log_.Log2("AuthScheme: ", name, "Info"));
      ByteString value;
      TORNELL_TRY(BuildDigest(serverDigest_, target_.User().CStr(), target_.Password(), true, value));
      TORNELL_TRY(headers_.authorization.Set(value.CStr()));
      break;
    }
    case kAuthNtlm:
    case kAuthNegotiate: {
      if (retry != 0) TORNELL_TRY(log_.Log2("AuthScheme: ", name, "Info"));
      ByteString token;
      if (settings_.authScheme == kAuthNtlm) {
        TORNELL_TRY(BuildNtlmToken(target_.User().CStr(), target_.Password(), target_.Server().CStr(),
                                   call_.pendingAuth.CStr(), retry, token));
      } else {
        TORNELL_TRY(BuildNegotiateToken(retry, token));
        // An empty Negotiate token leaves the header empty rather than sending a bare "Negotiate
        // ".
        if (token.IsEmpty()) break;
      }
      // The header becomes the scheme name, a space and the token.
      TORNELL_TRY(headers_.authorization.Set(name));
      TORNELL_TRY(headers_.authorization.Append(" "));
      TORNELL_TRY(headers_.authorization.Append(token.CStr()));
      break;
    }
    default:
      break;
  }
  // With a retry, the finished header text is logged.
  if (retry != 0) TORNELL_TRY(log_.Log2("Authorization: ", headers_.authorization.CStr(), "Info"));
  return 0;
}

// Unlike the server's header, only Basic checks for empty credentials here. Digest and NTLM build
// with whatever proxy user is set.
int HttpProtocol::BuildProxyAuthorization(int retry) {
  if (settings_.proxyAuthScheme == kAuthProprietary) return 0;
  headers_.proxyAuthorization.Clear();
  const char* name = AuthSchemeName(settings_.proxyAuthScheme);
  // The scheme name is logged for these three schemes even on the first try; retry does not gate
  // it.
  const bool logged = settings_.proxyAuthScheme == kAuthBasic || settings_.proxyAuthScheme == kAuthDigest || settings_.proxyAuthScheme == kAuthNtlm;
  if (logged) TORNELL_TRY(log_.Log2("Proxy AuthScheme: ", name, "Info"));
  switch (settings_.proxyAuthScheme) {
    case kAuthBasic:
      // Returns before the retry logging, so a Basic proxy without credentials logs only the
      // scheme line.
      if (settings_.proxyUser.IsEmpty() && settings_.proxyPassword.IsEmpty()) return 0;
      TORNELL_TRY(AppendBasic(headers_.proxyAuthorization, settings_.proxyUser.CStr(), settings_.proxyPassword));
      break;
    case kAuthDigest: {
      ByteString value;
      TORNELL_TRY(BuildDigest(proxyDigest_, settings_.proxyUser.CStr(), settings_.proxyPassword, false, value));
      TORNELL_TRY(headers_.proxyAuthorization.Set(value.CStr()));
      break;
    }
    case kAuthNtlm: {
      ByteString token;
      TORNELL_TRY(BuildNtlmToken(settings_.proxyUser.CStr(), settings_.proxyPassword, settings_.proxyServer.CStr(), call_.pendingProxyAuth.CStr(),
                                 retry, token));
      TORNELL_TRY(headers_.proxyAuthorization.Set("NTLM "));
      TORNELL_TRY(headers_.proxyAuthorization.Append(token.CStr()));
      break;
    }
    default:
      break;
  }
  // The detailed lines are only for a retry with a named scheme.
  if (retry == 0 || name[0] == '\0') return 0;
  TORNELL_TRY(log_.Log2("Authorization: ", headers_.proxyAuthorization.CStr(), "Info"));
  // The summary line is built only when level 2 would let it through, which avoids the work
  // otherwise.
  if (log_.Level() < 2) return 0;
  ByteString line;
  char port[16];
  // 16 bytes hold any int in decimal.
  std::snprintf(port, sizeof port, "%d", settings_.proxyPort);
  TORNELL_TRY(line.Set("Authenticating to Proxy: Server '"));
  TORNELL_TRY(line.Append(settings_.proxyServer.CStr()));
  TORNELL_TRY(line.Append("' on port "));
  TORNELL_TRY(line.Append(port));
  TORNELL_TRY(line.Append(" with AuthScheme "));
  TORNELL_TRY(line.Append(name));
  TORNELL_TRY(line.Append(". User:'"));
  TORNELL_TRY(line.Append(settings_.proxyUser.CStr()));
  TORNELL_TRY(line.Append("', Password:'"));
  // The password shows as one 'x' per byte, so a 5-byte password logs as 'xxxxx'. Its length is
  // visible but none of its content.
  for (int i = 0; i < settings_.proxyPassword.Length(); ++i) TORNELL_TRY(line.Append("x"));
  TORNELL_TRY(line.Append("'"));
  return LogText(2, line.CStr(), "Info");
}

}  // namespace tornell

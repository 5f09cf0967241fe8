/*
 * Runs a Kerberos client over a connected UDP port to a KDC. Init resets the base port, points it
 * at port 88 and calls Reset, which clears credentials and tokens and restores the default
 * encryption-type list. Authenticate clears per-run state and sends the first AS-REQ. RunExchange
 * then loops: it sends the next request or builds the token whenever the state marks a finished
 * step, and pumps events. Received datagrams reach OnDataIn, and socket errors reach ReportError;
 * both leave a failure in resultCode_ and resultText_ for the loop to return. Config maps named
 * settings onto the same fields.
 */
#include <tornell/net/kerberos/KerberosClient.h>

#include <sys/stat.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include <tornell/core/base/ConfigSetting.h>
#include <tornell/core/base/Status.h>
#include <tornell/net/kerberos/KerberosPrimitives.h>
#include <tornell/net/kerberos/KerberosTables.h>

namespace tornell {

namespace {

constexpr int kKdcPort = 88;
constexpr unsigned kDefaultTimeoutSeconds = 60;
// aes256 first: an account hardened to aes256 keys has no other key, and
// the KDC names only types the client offered.
constexpr uint8_t kDefaultEtypes[] = {kKerberosEtypeAes256, kKerberosEtypeDesCbcMd5, kKerberosEtypeRc4Hmac,
                                      kKerberosEtypeAes128};

// Answer text for boolean Config queries: any nonzero value reads as "True".
const char* TrueFalse(int value) { return value != 0 ? "True" : "False"; }

}  // namespace

// The base's reset only: the client's lists stay empty until Init.
KerberosClient::KerberosClient() { static_cast<void>(UDPPort::Reset()); }

KerberosClient::~KerberosClient() = default;

// Order matters: the base Reset comes first, the port and connected mode next, and the client's
// own Reset last so that the default etype list is loaded.
int KerberosClient::Init() {
  if (UDPPort::Reset() != kStatusOk) return 0;
  resultCode_ = 0;
  SetTimeout(kDefaultTimeoutSeconds, 1);
  if (SetRemotePort(kKdcPort) != kStatusOk) return 0;
  // Connected, so that the KDC host's "port unreachable" reaches the
  // receive at once, and datagrams from anyone else do not.
  useConnection_ = true;
  return Reset() == kStatusOk ? 1 : 0;
}

// Clears the credentials, realm, keys, tokens and flags and sets the state to idle. It does not
// touch keytab_, timeoutBound_ or nonce_.
int KerberosClient::Reset() {
  state_ = kKerberosIdle;
  etype_ = -1;
  usePlatformApi_ = 0;
  logPackets_ = 0;
  encodeAuthToken_ = 0;
  kdcOptions_ = 0;
  ByteString* cleared[] = {&password_, &realm_, &user_, &servicePrincipal_, &ticket_, &sessionKey_,
                           &receiveBuffer_, &apReqToken_, &authToken_, &salt_, &s2kparams_, &subkey_,
                           &resultText_};
  for (ByteString* field : cleared) field->Clear();
  TORNELL_TRY(etypeList_.Set(kDefaultEtypes, sizeof kDefaultEtypes));
  resultCode_ = 0;
  return kStatusOk;
}

// The '@' form is tried first. "alice@R" gives user "alice" and realm "R"; "R/alice" gives realm
// "R" and user "alice"; "a/b@R" gives user "a/b". Text with neither sign clears the realm, which
// Authenticate then rejects. Null counts as empty text.
int KerberosClient::SetUser(const char* text) {
  if (text == nullptr) text = "";
  const char* at = std::strchr(text, '@');
  if (at != nullptr) {
    TORNELL_TRY(user_.Set(text, static_cast<int>(at - text)));
    return realm_.Set(at + 1);
  }
  const char* slash = std::strchr(text, '/');
  if (slash != nullptr) {
    TORNELL_TRY(realm_.Set(text, static_cast<int>(slash - text)));
    return user_.Set(slash + 1);
  }
  realm_.Clear();
  return user_.Set(text);
}

// Builds into a local string and moves it into authToken_ only at the end. A failed build leaves
// the previous token in place. The pointer handed out stays valid until authToken_ is next cleared
// or replaced.
int KerberosClient::GetAuthToken(const char*& data, int& length) {
  ByteString token;
  if (encodeAuthToken_ != 0) {
    TORNELL_TRY(token.AppendBase64(apReqToken_.Data(), apReqToken_.Length(), 0, INT_MAX, 0));
  } else {
    TORNELL_TRY(token.Assign(apReqToken_));
  }
  authToken_ = static_cast<ByteString&&>(token);
  data = authToken_.Data();
  length = authToken_.Length();
  return kStatusOk;
}

// Writes the list's names in list order, joined by commas. An empty list gives an empty string.
int KerberosClient::GetEncryptionTypes(ByteString& out) {
  out.Clear();
  for (int i = 0; i < etypeList_.Length(); ++i) {
    if (i > 0) TORNELL_TRY(out.Append(","));
    TORNELL_TRY(out.Append(net::kerberosEtypeName(etypeList_.Bytes()[i])));
  }
  return kStatusOk;
}

// The list is cleared first, so a bad name leaves only the entries parsed before it. "*" restores
// the default list. Each piece between commas is looked up exactly as written, spaces included.
int KerberosClient::SetEncryptionTypes(const char* text) {
  etypeList_.Clear();
  if (text == nullptr) text = "";
  if (std::strcmp(text, "*") == 0) return etypeList_.Set(kDefaultEtypes, sizeof kDefaultEtypes);
  for (const char* piece = text;;) {
    const char* comma = std::strchr(piece, ',');
    ByteString name;
    TORNELL_TRY(comma != nullptr ? name.Set(piece, static_cast<int>(comma - piece)) : name.Set(piece));
    const int etype = net::kerberosEtypeFromName(name.CStr());
    if (etype < 0) {
      SetErrorText("Invalid encryption type: ");
      AppendErrorText(name.CStr());
      return kStatusKerberosUnsupportedEtype;
    }
    TORNELL_TRY(etypeList_.AppendByte(etype));
    if (comma == nullptr) return kStatusOk;
    piece = comma + 1;
  }
}

// Only with a loaded keytab whose selected entry names a realm are realm_ and servicePrincipal_
// overwritten from that entry.
int KerberosClient::SetEtype(int etype) {
  etype_ = etype;
  if (keytab_.GetFileName()[0] == '\0') return kStatusOk;
  // Nothing selected yet: the realm given with the user name stays.
  if (keytab_.GetSelectedRealm()[0] == '\0') return kStatusOk;
  TORNELL_TRY(realm_.Set(keytab_.GetSelectedRealm()));
  return servicePrincipal_.Set(keytab_.GetSelectedPrincipal());
}

// With a keytab, its selected key is used, and SelectKey runs only when none is selected yet.
// Without one, rc4-hmac hashes the password as UTF-16, while the other types use its raw bytes
// with salt_ and the given s2kparams.
int KerberosClient::ClientKey(int etype, const ByteString& s2kparams, SecretBytes& key) {
  if (keytab_.GetFileName()[0] != '\0') {
    if (keytab_.GetSelectedKey().IsEmpty()) static_cast<void>(keytab_.SelectKey(etype));
    TORNELL_TRY(key.Assign(keytab_.GetSelectedKey()));
  } else if (etype == kKerberosEtypeRc4Hmac) {
    SecretBytes material;
    TORNELL_TRY(net::KerberosPasswordUtf16(password_, material));
    TORNELL_TRY(StringToKey(etype, material, salt_, s2kparams, key));
  } else {
    TORNELL_TRY(StringToKey(etype, password_, salt_, s2kparams, key));
  }
  // The key itself stays out of the log.
  return LogFormat(3, "Kerberos Key Hex String:\r\n(%d bytes)", key.Length());
}

// ---- exchange ----------------------------------------------------------------

int KerberosClient::LogFormat(int level, const char* format, ...) {
  // va_end runs before the status check, so the argument list is closed even when formatting
  // fails.
  ByteString text;
  va_list args;
  va_start(args, format);
  const int status = text.AppendFormatV(format, args);
  va_end(args);
  TORNELL_TRY(status);
  return OnLog(level, text.CStr(), "Kerberos");
}

// The name line is always sent. The hex dump is added only when LogKerberosPackets is on.
// Direction 0 marks outgoing requests.
int KerberosClient::LogPacket(int direction, const char* name, const ByteString& packet) {
  ByteString text;
  TORNELL_TRY(text.Set(name));
  TORNELL_TRY(text.Append(".\r\n"));
  if (logPackets_ != 0) {
    TORNELL_TRY(text.AppendHexDump(packet.Data(), packet.Length()));
    TORNELL_TRY(text.Append("\r\n"));
  }
  return OnPacketLog(direction, text.CStr());
}

// Per-run fields are cleared before the user check, so a rejected call still leaves no token from
// an earlier run.
int KerberosClient::Authenticate() {
  if (usePlatformApi_ != 0) {
    return ReturnError(kStatusKerberosPlatformApi, "This platform's Kerberos API is not supported.");
  }
  if (state_ != kKerberosIdle) return ReturnError(kStatusKerberosBusy, "Busy performing other action.");
  interruptRequest_ = 0;
  interrupted_ = 0;
  resultCode_ = 0;
  ByteString* cleared[] = {&resultText_, &receiveBuffer_, &sessionKey_, &ticket_,  &apReqToken_,
                           &authToken_,  &salt_,          &s2kparams_,  &subkey_};
  for (ByteString* field : cleared) field->Clear();
  preauthSent_ = false;
  if (user_.IsEmpty() || realm_.IsEmpty()) {
    return ReturnError(kStatusKerberosInvalidUser, "Invalid username. User must be \"user@REALM\".");
  }
  TORNELL_TRY(LogFormat(1, "Authenticate start. (KerberosKDC: %s).", GetKdcHost()));
  ByteString request;
  TORNELL_TRY(BuildKdcRequest(kKerberosAsReq, true, request));
  TORNELL_TRY(LogPacket(0, "KRB_AS_REQ", request));
  state_ = kKerberosAsSent;
  // The shorter non-zero limit wins for this run and is restored afterwards. For example, own 30
  // with bound 10 gives 10; bound 0 keeps 30; own 0 with bound 10 gives 10.
  const int ownTimeout = timeout_;
  if (timeoutBound_ > 0 && (ownTimeout <= 0 || timeoutBound_ < ownTimeout)) timeout_ = timeoutBound_;
  const int status = RunExchange(request);
  timeout_ = ownTimeout;
  // Runs whether or not the exchange succeeded, so the client is idle and empty for the next call.
  state_ = kKerberosIdle;
  receiveBuffer_.Clear();
  interruptRequest_ = 0;
  interrupted_ = 0;
  resultCode_ = 0;
  resultText_.Clear();
  if (status != kStatusOk) {
    // The text is copied first because SetActive(false) may replace the last error text.
    ByteString saved;
    static_cast<void>(saved.Set(GetLastErrorText()));
    static_cast<void>(SetActive(false));
    SetErrorText(saved.CStr());
    return status;
  }
  TORNELL_TRY(SetActive(false));
  ClearError();
  return kStatusOk;
}

// Produces text of the form "<lead> the KDC <host> (port 88) for realm R<reason>". snprintf
// truncates anything past 399 characters.
int KerberosClient::KdcError(int code, const char* lead, const char* reason) {
  char text[400];
  std::snprintf(text, sizeof text, "%s the KDC %s (port %d) for realm %s%s", lead, GetKdcHost(), GetRemotePort(),
                realm_.CStr(), reason);
  return ReturnError(code, text);
}

// Records only the first error, and only while a reply is awaited. RunExchange picks it up after
// its next event wait. Returning ok keeps the base running.
int KerberosClient::ReportError(int code, const char*) {
  // Connection refused (port unreachable) or host unreachable: no answer
  // will come.
  if (resultCode_ != 0 || (state_ != kKerberosAsSent && state_ != kKerberosTgsSent)) return kStatusOk;
  resultCode_ = KdcSystemError(code, "Cannot contact");
  static_cast<void>(resultText_.Set(GetLastErrorText()));
  return kStatusOk;
}

int KerberosClient::KdcSystemError(int code, const char* lead) {
  SetSystemErrorText(code);
  ByteString reason;
  TORNELL_TRY(reason.Set(": "));
  TORNELL_TRY(reason.Append(GetLastErrorText()));
  return KdcError(code, lead, reason.CStr());
}

// Not-active and port-zero statuses pass through unchanged; any other failure gets the KDC text.
int KerberosClient::SendRequest(const ByteString& request) {
  const int status = Send(request.Data(), request.Length());
  if (status == kStatusOk || status == kStatusUdpNotActive || status == kStatusUdpPortZero) return status;
  return KdcSystemError(status, "Cannot send to");
}

// Each pass acts on a state that marks a finished step, then waits for one batch of events, then
// checks for a recorded failure. So AS-REQ leads to AS reply, then TGS-REQ, TGS reply, AP-REQ
// token. A pre-authentication demand sends the AS-REQ again and returns to AsSent.
int KerberosClient::RunExchange(const ByteString& firstRequest) {
  TORNELL_TRY(SetActive(true));
  TORNELL_TRY(SendRequest(firstRequest));
  StartTimeout();
  ByteString request;
  for (;;) {
    switch (state_) {
      case kKerberosAsDone:
        state_ = kKerberosTgsSent;
        TORNELL_TRY(BuildKdcRequest(kKerberosTgsReq, false, request));
        TORNELL_TRY(LogPacket(0, "KRB_TGS_REQ", request));
        TORNELL_TRY(SendRequest(request));
        break;
      // The token is built locally with no request to send. The loop returns only after the next
      // event wait.
      case kKerberosTgsDone: {
        state_ = kKerberosTokenBuilt;
        ByteString apReq;
        TORNELL_TRY(BuildApReq(apReq, ByteString(), false));
        TORNELL_TRY(WrapGssToken(apReq, apReqToken_));
        break;
      }
      case kKerberosPreauthRequired:
        TORNELL_TRY(BuildKdcRequest(kKerberosAsReq, false, request));
        TORNELL_TRY(LogPacket(0, "KRB_AS_REQ", request));
        TORNELL_TRY(SendRequest(request));
        state_ = kKerberosAsSent;
        preauthSent_ = true;
        break;
      default: break;
    }
    // An interrupt and a timeout both stop the wait. WasInterrupted tells them apart, so only a
    // timeout gets the KDC text.
    if (DoEvents(GetSelectWaitMillis(), nullptr) == kWaitStop) {
      if (WasInterrupted() != 0) return kStatusInterrupted;
      return KdcError(kStatusInterrupted, "Timeout: no answer from", ".");
    }
    if (resultCode_ != 0) {
      SetErrorText(resultText_.CStr());
      return resultCode_;
    }
    if (state_ == kKerberosTokenBuilt) return kStatusOk;
  }
}

// Datagrams that arrive while no reply is awaited are dropped. AsSent moves to AsDone before the
// TgsSent check, so one reply advances only one step. A state that ProcessReply sets, other than
// these two, is kept.
int KerberosClient::OnDataIn(const char* data, int length, const char*, int) {
  if (state_ != kKerberosAsSent && state_ != kKerberosTgsSent) return kStatusOk;
  int status = receiveBuffer_.Set(data, length);
  if (status == kStatusOk) status = ProcessReply(receiveBuffer_);
  receiveBuffer_.Clear();
  if (status == kStatusOk) {
    if (state_ == kKerberosAsSent) state_ = kKerberosAsDone;
    if (state_ == kKerberosTgsSent) state_ = kKerberosTgsDone;
    return kStatusOk;
  }
  resultCode_ = status;
  static_cast<void>(resultText_.Set(GetLastErrorText()));
  return status;
}

// ---- configuration -------------------------------------------------------------

int KerberosClient::Config(ConfigSetting* setting, const char*& answer) {
  // A query writes the current value to answer; otherwise the setting's value is stored. Names not
  // handled here go to ComponentBase::Config.
  const bool query = setting->IsQuery();
  auto flag = [&](int& field) {
    if (query) return SetConfigAnswer(answer, TrueFalse(field));
    field = setting->AsBool() ? 1 : 0;
    return kStatusOk;
  };
  if (setting->NameIs("LogKerberosPackets")) return flag(logPackets_);
  if (setting->NameIs("EncryptionTypes")) {
    if (!query) return SetEncryptionTypes(setting->Value());
    ByteString names;
    TORNELL_TRY(GetEncryptionTypes(names));
    return SetConfigAnswer(answer, names.CStr());
  }
  if (setting->NameIs("UsePlatformKerberosAPI")) return flag(usePlatformApi_);
  if (setting->NameIs("LocalHost")) {
    if (query) return SetConfigAnswer(answer, GetLocalHost());
    return SetLocalHost(setting->Value());
  }
  if (setting->NameIs("LocalPort")) {
    if (query) return SetConfigAnswer(answer, GetLocalPort());
    return SetLocalPort(setting->AsInt());
  }
  if (setting->NameIs("KDCOptions")) {
    if (query) return SetConfigAnswer(answer, static_cast<unsigned long>(kdcOptions_));
    kdcOptions_ = setting->AsUnsigned();
    return kStatusOk;
  }
  if (setting->NameIs("EncodeAuthToken")) return flag(encodeAuthToken_);
  if (setting->NameIs("KerberosKeytabFile")) {
    if (query) return SetConfigAnswer(answer, GetKeytabFile());
    TORNELL_TRY(keytab_.SetFileName(setting->Value()));
    TORNELL_TRY(keytab_.Load());
    // The file holds keys: its size is logged, never its bytes.
    struct stat info{};
    // Loading comes before stat, so a file that fails to load is reported by Load, and a stat
    // failure returns errno.
    if (::stat(keytab_.GetFileName(), &info) != 0) return errno;
    return LogFormat(3, "Kerberos KeytabFile Hex String:\r\n(%lld bytes)", static_cast<long long>(info.st_size));
  }
  return ComponentBase::Config(setting, answer);
}

}  // namespace tornell

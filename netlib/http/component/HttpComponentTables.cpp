/*
 * Maps property and method ids onto the HTTP protocol object and decides when a value takes
 * effect. Get checks indexes, then reads through GetProperty, which packs ints by value and texts
 * or bytes as pointers into protocol storage. Set refuses read-only and out-of-range ids. While a
 * call runs (Idle is 0), Set does not apply the value: HoldSetting serializes it into
 * heldSettings_, and ApplyHeldSettings later replays those records in order through SetProperty.
 * Configuration writes follow the same rule and are held as property 0. Do answers the event-loop
 * methods directly and sends the rest through RunMethod, whose request methods refuse to start
 * while IsBusy.
 */
#include <cstring>
#include <utility>

#include <tornell/core/base/Status.h>
#include <tornell/http/component/HttpComponent.h>

namespace tornell {

namespace {

// Ids listed here only report state; Set answers kHttpStatusNotSettable for them before any other
// check.
bool IsReadOnly(int property) {
  switch (property) {
    case TORNELL_HTTP_PROP_COOKIE_DOMAIN:
    case TORNELL_HTTP_PROP_COOKIE_EXPIRES:
    case TORNELL_HTTP_PROP_COOKIE_PATH:
    case TORNELL_HTTP_PROP_COOKIE_SECURE:
    case TORNELL_HTTP_PROP_IDLE:
    case TORNELL_HTTP_PROP_RESPONSE_HEADER_COUNT:
    case TORNELL_HTTP_PROP_RESPONSE_HEADER_NAME:
    case TORNELL_HTTP_PROP_RESPONSE_HEADER_VALUE:
    case TORNELL_HTTP_PROP_CLEARED_BYTES:
    case TORNELL_HTTP_PROP_STATUS_LINE:
    case TORNELL_HTTP_PROP_TRANSFERRED_DATA:
    case TORNELL_HTTP_PROP_TRANSFERRED_HEADERS:
      return true;
    default:
      return false;
  }
}

// Get checks the cookie index only for these ids; an out-of-range index gives an empty text with
// kStatusIndexRange.
bool IsCookieText(int property) {
  return (property >= TORNELL_HTTP_PROP_COOKIE_DOMAIN && property <= TORNELL_HTTP_PROP_COOKIE_PATH) ||
         property == TORNELL_HTTP_PROP_COOKIE_VALUE;
}

void* Text(const char* text) { return PackText(text); }

// How a property's value is passed to Set.
enum ValueKind : int { kNumberValue = 0, kTextValue = 1, kBytesValue = 2, kLimitValue = 3 };

// Decides how HoldSetting copies a value and how ApplyHeldSettings rebuilds it. Any id not listed
// is treated as text, so a new number or bytes property must be added here or its held value would
// be read as a string.
ValueKind KindOf(int property) {
  switch (property) {
    case TORNELL_HTTP_PROP_ALLOW_HTTP_COMPRESSION:
    case TORNELL_HTTP_PROP_AUTH_SCHEME:
    case TORNELL_HTTP_PROP_CONNECTED:
    case TORNELL_HTTP_PROP_COOKIE_COUNT:
    case TORNELL_HTTP_PROP_FIREWALL_AUTO_DETECT:
    case TORNELL_HTTP_PROP_FIREWALL_TYPE:
    case TORNELL_HTTP_PROP_FIREWALL_PORT:
    case TORNELL_HTTP_PROP_FOLLOW_REDIRECTS:
    case TORNELL_HTTP_PROP_PROXY_AUTH_SCHEME:
    case TORNELL_HTTP_PROP_PROXY_AUTO_DETECT:
    case TORNELL_HTTP_PROP_PROXY_PORT:
    case TORNELL_HTTP_PROP_PROXY_SSL:
    case TORNELL_HTTP_PROP_SSL_CERT_STORE_TYPE:
    case TORNELL_HTTP_PROP_TIMEOUT:
    case TORNELL_HTTP_PROP_URL_PORT:
      return kNumberValue;
    case TORNELL_HTTP_PROP_POST_DATA:
    case TORNELL_HTTP_PROP_STORED_BYTES:
    case TORNELL_HTTP_PROP_SSL_CERT_ENCODED:
    case TORNELL_HTTP_PROP_SSL_CERT_STORE:
      return kBytesValue;
    case TORNELL_HTTP_PROP_TRANSFERRED_DATA_LIMIT: return kLimitValue;
    default: return kTextValue;
  }
}

// Property ids start at 1: a held configuration text goes as property 0.
constexpr int kHeldConfig = 0;

// One held setting: this head, then its value's bytes (a text's with its
// terminator).
struct HeldSetting {
  int property;
  int index;
  // Count of value bytes that follow the head; it is 0 for numbers and for absent values.
  int length;
  // 1 when the host passed a non-null value, so that a null text or limit is replayed as null
  // rather than as empty.
  int present;
  // The raw slot as a number, used only for number properties, whose bytes are not stored.
  long number;
};

// Each held setting in order: `visit(head, bytes)` with the head's value
// bytes at `bytes`; stops at a head whose bytes run past the end.
template <class Visit>
void ForEachHeld(const ByteString& held, Visit visit) {
  // Walks the buffer by byte offset; each head is copied out with memcpy because records lie back
  // to back and need not be aligned.
  int at = 0;
  // A trailing fragment shorter than a head ends the walk.
  while (held.Length() - at >= static_cast<int>(sizeof(HeldSetting))) {
    HeldSetting head{};
    std::memcpy(&head, held.Data() + at, sizeof head);
    at += static_cast<int>(sizeof head);
    // A negative length, or one longer than the bytes left, ends the walk before anything is read
    // past the end.
    if (head.length < 0 || head.length > held.Length() - at) return;
    visit(head, held.Data() + at);
    at += head.length;
  }
}

// Whether the held configuration text writes the same key (and index).
bool IsSameKey(const ConfigSetting& setting, const char* held) {
  // The held text is parsed again on each comparison; a text that fails to parse never matches, so
  // it is never dropped as a duplicate.
  ConfigSetting other;
  return other.Parse(held) == kStatusOk && other.NameIs(setting.name.CStr()) && other.index == setting.index &&
         other.indexText.Equals(setting.indexText);
}

}  // namespace

// ---- properties --------------------------------------------------------------------------

// The cookie index check empties the error text and sets its own on failure;
// the last error code stays what it was.
bool HttpComponent::CookieIndexInRange(int index) {
  const int code = protocol_.GetLastErrorCode();
  const bool inRange = protocol_.CheckCookieIndex(index) == kStatusOk;
  // Restored even when the check passes, so checking an index alone never changes the code callers
  // see.
  protocol_.SetLastErrorCode(code);
  return inRange;
}

// Answers kHttpStatusIndexCheck (280) for an index outside the cookie list or the response
// headers; every other property accepts any index.
int HttpComponent::CheckIndex(int property, int index) {
  if (property >= TORNELL_HTTP_PROP_COOKIE_DOMAIN && property <= TORNELL_HTTP_PROP_COOKIE_VALUE) {
    return CookieIndexInRange(index) ? kStatusOk : kHttpStatusIndexCheck;
  }
  if (property == TORNELL_HTTP_PROP_RESPONSE_HEADER_NAME || property == TORNELL_HTTP_PROP_RESPONSE_HEADER_VALUE) {
    // Example: with 4 response headers, indexes 0 to 3 pass, while 4 or -1 gives 280.
    const bool inRange = index >= 0 && index < protocol_.ResponseHeaders().Count();
    return inRange ? kStatusOk : kHttpStatusIndexCheck;
  }
  return kStatusOk;
}

void* HttpComponent::Get(int property, int index, int* length) {
  // Reports whether the wide form was asked for; GetProperty answers null for file names in that
  // form.
  const bool wide = StripWideOffset(property);
  // Version and code page are answered before the error code is cleared, so reading them leaves
  // the last error as it was.
  if (property == kPropertyVersion) return const_cast<char*>(kComponentVersion);
  if (property == kPropertyCodePage) return PackInt(protocol_.GetCodePage());
  // Every other read starts from a clean error code, so a Get that succeeds reports 0.
  protocol_.SetLastErrorCode(0);
  if (IsCookieText(property) && !CookieIndexInRange(index)) {
    protocol_.SetLastErrorCode(kStatusIndexRange);
    // A bad index yields an empty text, not null, with kStatusIndexRange as the last error.
    return Text("");
  }
  if ((property == TORNELL_HTTP_PROP_RESPONSE_HEADER_NAME || property == TORNELL_HTTP_PROP_RESPONSE_HEADER_VALUE) &&
      (index < 0 || index >= protocol_.ResponseHeaders().Count())) {
    protocol_.SetLastErrorCode(kStatusIndexRange);
    return Text("");
  }
  return GetProperty(property, wide, index, length);
}

void* HttpComponent::GetProperty(int property, bool wide, int index, int* length) {
  HttpProtocol& p = protocol_;
  // Taken once; the cookie cases read from it with an index that Get has already checked.
  HttpCookieList& cookies = p.Cookies();
  switch (property) {
    case TORNELL_HTTP_PROP_ACCEPT: return Text(p.Accept().CStr());
    case TORNELL_HTTP_PROP_ALLOW_HTTP_COMPRESSION: return PackInt(p.GetAllowHTTPCompression());
    case TORNELL_HTTP_PROP_ATTACHED_FILE:
      return wide ? nullptr : Text(p.AttachedFile().Name());  // no wide file names on this platform
    case TORNELL_HTTP_PROP_AUTHORIZATION: return Text(p.GetAuthorization());
    case TORNELL_HTTP_PROP_AUTH_SCHEME: return PackInt(p.GetAuthScheme());
    case TORNELL_HTTP_PROP_CONNECTED: return PackInt(p.IsConnected() ? 1 : 0);
    case TORNELL_HTTP_PROP_CONTENT_TYPE: return Text(p.ContentType().CStr());
    case TORNELL_HTTP_PROP_COOKIE_COUNT: return PackInt(cookies.Count());
    case TORNELL_HTTP_PROP_COOKIE_DOMAIN: return Text(cookies.Domain(index));
    case TORNELL_HTTP_PROP_COOKIE_EXPIRES: return Text(cookies.Expiry(index));
    case TORNELL_HTTP_PROP_COOKIE_NAME: return Text(cookies.Name(index));
    case TORNELL_HTTP_PROP_COOKIE_PATH: return Text(cookies.Path(index));
    case TORNELL_HTTP_PROP_COOKIE_SECURE: return PackInt(cookies.Secure(index));
    case TORNELL_HTTP_PROP_COOKIE_VALUE: return Text(cookies.Value(index));
    case TORNELL_HTTP_PROP_FIREWALL_AUTO_DETECT: return PackInt(p.GetFirewallAutoDetect() ? 1 : 0);
    case TORNELL_HTTP_PROP_FIREWALL_TYPE: return PackInt(p.GetFirewallType());
    case TORNELL_HTTP_PROP_FIREWALL_HOST: return Text(p.GetFirewallHost());
    case TORNELL_HTTP_PROP_FIREWALL_PASSWORD: return Text(p.GetFirewallPassword());
    case TORNELL_HTTP_PROP_FIREWALL_PORT: return PackInt(p.GetFirewallPort());
    case TORNELL_HTTP_PROP_FIREWALL_USER: return Text(p.GetFirewallUser());
    case TORNELL_HTTP_PROP_FOLLOW_REDIRECTS: return PackInt(p.GetFollowRedirects());
    case TORNELL_HTTP_PROP_FROM: return Text(p.From().CStr());
    case TORNELL_HTTP_PROP_HTTP_METHOD: return Text(p.HttpMethod().CStr());
    case TORNELL_HTTP_PROP_HTTP_VERSION: return Text(p.GetHTTPVersion());
    case TORNELL_HTTP_PROP_IDLE: return PackInt(p.GetIdle());
    case TORNELL_HTTP_PROP_IF_MODIFIED_SINCE: return Text(p.IfModifiedSince().CStr());
    case TORNELL_HTTP_PROP_LOCAL_FILE: return wide ? nullptr : Text(p.LocalFile().Name());
    case TORNELL_HTTP_PROP_LOCAL_HOST: return Text(p.GetLocalHost());
    case TORNELL_HTTP_PROP_OTHER_HEADERS: return Text(p.OtherHeaders().CStr());
    case TORNELL_HTTP_PROP_RESPONSE_HEADER_COUNT: return PackInt(p.ResponseHeaders().Count());
    // Get has already checked the index against the header count, so Name and Value read within
    // range.
    case TORNELL_HTTP_PROP_RESPONSE_HEADER_NAME: return Text(p.ResponseHeaders().Name(index));
    case TORNELL_HTTP_PROP_RESPONSE_HEADER_VALUE: return Text(p.ResponseHeaders().Value(index));
    case TORNELL_HTTP_PROP_PASSWORD: return Text(p.GetPassword());
    case TORNELL_HTTP_PROP_POST_DATA:
      // Post data is bytes, so it goes through ReadBytes with the caller's length pointer and the
      // byte count reaches the host.
      return ReadBytes(
          [&p](char** d, int* n) {
            *d = const_cast<char*>(p.PostData().CStr());
            *n = p.PostData().Length();
            return 0;
          },
          length);
    case TORNELL_HTTP_PROP_PRAGMA: return Text(p.Pragma().CStr());
    case TORNELL_HTTP_PROP_PROXY_AUTH_SCHEME: return PackInt(p.GetProxyAuthScheme());
    case TORNELL_HTTP_PROP_PROXY_AUTO_DETECT: return PackInt(p.GetProxyAutoDetect());
    case TORNELL_HTTP_PROP_PROXY_PASSWORD: return Text(p.GetProxyPassword());
    case TORNELL_HTTP_PROP_PROXY_PORT: return PackInt(p.GetProxyPort());
    case TORNELL_HTTP_PROP_PROXY_SERVER: return Text(p.ProxyServer().CStr());
    case TORNELL_HTTP_PROP_PROXY_SSL: return PackInt(p.GetProxySSL());
    case TORNELL_HTTP_PROP_PROXY_USER: return Text(p.GetProxyUser());
    case TORNELL_HTTP_PROP_RANGE: return Text(p.Range().CStr());
    case TORNELL_HTTP_PROP_REFERER: return Text(p.Referer().CStr());
    case TORNELL_HTTP_PROP_STORED_BYTES:
      return ReadBytes([&p](char** d, int* n) { return p.GetStoredBytes(d, n); }, length);
    case TORNELL_HTTP_PROP_SSL_CERT_ENCODED:
      return ReadBytes([&p](char** d, int* n) { return p.GetSslCertEncoded(d, n); }, length);
    case TORNELL_HTTP_PROP_SSL_CERT_STORE:
      return ReadBytes([&p](char** d, int* n) { return p.GetSslCertStore(d, n); }, length);
    case TORNELL_HTTP_PROP_SSL_CERT_STORE_PASSWORD: return Text(p.GetSslCertStorePassword());
    case TORNELL_HTTP_PROP_SSL_CERT_STORE_TYPE: return PackInt(p.GetSslCertStoreType());
    case TORNELL_HTTP_PROP_SSL_CERT_SUBJECT: return Text(p.GetSslCertSubject());
    case TORNELL_HTTP_PROP_CLEARED_BYTES:
      return ReadBytes([&p](char** d, int* n) { return p.GetClearedBytes(d, n); }, length);
    case TORNELL_HTTP_PROP_STATUS_LINE: return Text(p.StatusLine().CStr());
    case TORNELL_HTTP_PROP_TIMEOUT: return PackInt(p.GetHostTimeout());
    case TORNELL_HTTP_PROP_TRANSFERRED_DATA:
      return ReadBytes(
          [&p](char** d, int* n) {
            *d = const_cast<char*>(p.TransferredData().CStr());
            *n = p.TransferredData().Length();
            return 0;
          },
          length);
    case TORNELL_HTTP_PROP_TRANSFERRED_DATA_LIMIT:
      // The limit is 64-bit, so it is copied into a member and the member's address is returned;
      // the next read of this property overwrites it.
      limitHolder_ = p.GetTransferredDataLimit();
      return &limitHolder_;
    case TORNELL_HTTP_PROP_TRANSFERRED_HEADERS: return Text(p.TransferredHeaders().CStr());
    case TORNELL_HTTP_PROP_URL: return Text(p.GetURL());
    case TORNELL_HTTP_PROP_URL_PATH: return Text(p.GetURLPath());
    case TORNELL_HTTP_PROP_URL_PORT: return PackInt(p.GetURLPort());
    case TORNELL_HTTP_PROP_URL_SCHEME: return Text(p.GetURLScheme());
    case TORNELL_HTTP_PROP_URL_SERVER: return Text(p.GetURLServer());
    case TORNELL_HTTP_PROP_USER: return Text(p.GetUser());
    // Unknown ids answer null.
    default: return nullptr;
  }
}

int HttpComponent::Set(int property, int index, const void* value, int length) {
  // Ids outside 1 to kHttpLastProperty, and read-only ones, answer -1 without touching the last
  // error.
  if (property < 1 || property > kHttpLastProperty || IsReadOnly(property)) return kHttpStatusNotSettable;
  // The check leaves its text; its code is not stored.
  if ((property == TORNELL_HTTP_PROP_COOKIE_NAME || property == TORNELL_HTTP_PROP_COOKIE_VALUE) &&
      !CookieIndexInRange(index)) {
    return kStatusIndexRange;
  }
  // A running call keeps what it started with (its target, method, body,
  // proxy...): the value is the next call's. Connected acts, and acts now.
  if (protocol_.GetIdle() == 0 && property != TORNELL_HTTP_PROP_CONNECTED) {
    // The value is held, not applied, so a Get still shows the old value until the held settings
    // are applied.
    return HoldSetting(property, index, value, length);
  }
  // FinishCall receives SetProperty's status and stores it as the last error code.
  return FinishCall(protocol_, SetProperty(property, index, value, length));
}

int HttpComponent::HoldSetting(int property, int index, const void* value, int length, const ConfigSetting* config) {
  // number keeps the raw slot so that number properties replay without stored bytes; present
  // records whether any value was passed.
  HeldSetting head{property, index, 0, value != nullptr ? 1 : 0, UnpackLong(value)};
  const char* bytes = static_cast<const char*>(value);
  switch (KindOf(property)) {
    // Numbers live in head.number, so no bytes follow the head.
    case kNumberValue: bytes = nullptr; break;
    // Texts keep their terminator: "abc" is stored as 4 bytes, so ApplyHeldSettings can hand the
    // bytes straight back as a text.
    case kTextValue: head.length = value != nullptr ? static_cast<int>(std::strlen(bytes)) + 1 : 0; break;
    // BytesLength works out the byte count from the value and the length that Set received.
    case kBytesValue: head.length = BytesLength(value, length); break;
    // The limit arrives as a pointer to a 64-bit integer, and its 8 bytes are copied.
    case kLimitValue: head.length = value != nullptr ? static_cast<int>(sizeof(int64_t)) : 0; break;
  }
  // Any earlier held value for the same property and index, or for the same configuration key, is
  // removed first, so the new one goes at the end.
  TORNELL_TRY(DropHeldSetting(property, index, config));
  TORNELL_TRY(heldSettings_.Append(&head, static_cast<long>(sizeof head)));
  if (head.length > 0) TORNELL_TRY(heldSettings_.Append(bytes, head.length));
  return kStatusOk;
}

// A property set again while the call runs keeps only its last value, so a
// host that sets one in every event holds one value, not one per event. It
// moves to the end: what the sets between did to it, the last one undoes.
int HttpComponent::DropHeldSetting(int property, int index, const ConfigSetting* config) {
  // The surviving records are copied into a new buffer, which replaces heldSettings_ only when
  // something was dropped; a failed append leaves heldSettings_ unchanged.
  SecretBytes kept;
  bool dropped = false;
  int status = kStatusOk;
  ForEachHeld(heldSettings_, [&](const HeldSetting& head, const char* bytes) {
    // Configuration records all have property 0, so they are matched by parsed key and index
    // rather than by the index field.
    if (head.property == property && (config != nullptr ? IsSameKey(*config, bytes) : head.index == index)) {
      dropped = true;
      // Returning from the visitor skips only this record, and the walk goes on.
      return;
    }
    // After the first failed append the remaining records are skipped, and the status is reported
    // below.
    if (status == kStatusOk) status = kept.Append(&head, static_cast<long>(sizeof head));
    if (status == kStatusOk && head.length > 0) status = kept.Append(bytes, head.length);
  });
  TORNELL_TRY(status);
  // When nothing was dropped, kept holds the same records as heldSettings_, so the copy is
  // discarded.
  if (dropped) heldSettings_ = std::move(kept);
  return kStatusOk;
}

// A key written while a call runs is the next call's, as a property is; a
// query, and any key between calls, goes to the protocol now.
int HttpComponent::Config(const char* text, const char*& answer) {
  ConfigSetting setting;
  // Queries, texts that fail to parse and anything sent while idle go straight to the protocol;
  // only a parsed write during a call is held.
  if (protocol_.GetIdle() != 0 || setting.Parse(text) != kStatusOk || setting.IsQuery()) {
    return protocol_.ConfigText(text, answer);
  }
  // Held as property 0 with index 0; the parsed setting lets DropHeldSetting replace an earlier
  // write to the same key, and the answer stays empty.
  return HoldSetting(kHeldConfig, 0, text, 0, &setting);
}

// In the order the host set them, each as Set takes it; a value refused
// now is dropped (Set answered 0 when it was held).
void HttpComponent::ApplyHeldSettings() {
  // With nothing held, this returns before making a copy.
  if (heldSettings_.Length() == 0) return;
  SecretBytes held;
  // Replay works from a copy, and the member is cleared first, so a setting held again during
  // replay goes into a fresh list rather than the one being walked; if the copy fails, everything
  // stays held.
  if (held.Assign(heldSettings_) != kStatusOk) return;
  heldSettings_.Clear();
  ForEachHeld(held, [this](const HeldSetting& head, const char* bytes) {
    if (head.property == kHeldConfig) {
      const char* answer = "";
      // The configuration answer is discarded, since replay has no caller to hand it to.
      static_cast<void>(protocol_.ConfigText(bytes, answer));
      return;
    }
    int64_t limit = 0;
    const void* value = nullptr;
    switch (KindOf(head.property)) {
      // A number property is rebuilt from head.number into a slot, as Set would have received it.
      case kNumberValue: value = PackInt(head.number); break;
      case kLimitValue:
        // memcpy is used because the held bytes need not be aligned for int64_t.
        if (head.present != 0) std::memcpy(&limit, bytes, sizeof limit);
        value = head.present != 0 ? &limit : nullptr;
        break;
      // Texts and bytes point straight into the copy, which lives until replay ends; a null value
      // stays null.
      default: value = head.present != 0 ? bytes : nullptr; break;
    }
    static_cast<void>(SetProperty(head.property, head.index, value, head.length));
  });
}

int HttpComponent::SetProperty(int property, int index, const void* value, int length) {
  HttpProtocol& p = protocol_;
  // The slot is read in every form at once, and each case uses only the form its kind calls for.
  const int number = UnpackInt(value);
  const char* text = UnpackText(value);
  // Null bytes become an empty buffer, so the byte setters never receive a null pointer.
  const char* bytes = value != nullptr ? static_cast<const char*>(value) : "";
  // count comes from BytesLength as in HoldSetting, so a held set and a direct set measure bytes
  // the same way.
  int count = BytesLength(value, length);
  switch (property) {
    case TORNELL_HTTP_PROP_ACCEPT: return p.Accept().Set(text);
    case TORNELL_HTTP_PROP_ALLOW_HTTP_COMPRESSION:
      // Any value, 1 included, leaves compression off.
      p.SetAllowHTTPCompression(0);
      return kStatusOk;  // only the configuration key turns it on
    case TORNELL_HTTP_PROP_ATTACHED_FILE: return p.AttachedFile().Set(text);
    case TORNELL_HTTP_PROP_AUTHORIZATION: return p.SetCallerAuthorization(text);
    case TORNELL_HTTP_PROP_AUTH_SCHEME: return p.SetAuthScheme(number);
    // Set lets this property bypass holding, so it acts at once even while a call runs.
    case TORNELL_HTTP_PROP_CONNECTED: return p.SetConnected(number, 0);
    case TORNELL_HTTP_PROP_CONTENT_TYPE: return p.ContentType().Set(text);
    case TORNELL_HTTP_PROP_COOKIE_COUNT: return p.Cookies().SetCount(number);
    case TORNELL_HTTP_PROP_COOKIE_NAME: return p.Cookies().SetName(index, text);
    case TORNELL_HTTP_PROP_COOKIE_VALUE: return p.Cookies().SetValue(index, text);
    case TORNELL_HTTP_PROP_FIREWALL_AUTO_DETECT: return p.SetFirewallAutoDetect(number);
    case TORNELL_HTTP_PROP_FIREWALL_TYPE: return p.SetFirewallType(number);
    case TORNELL_HTTP_PROP_FIREWALL_HOST: return p.SetFirewallHost(text);
    case TORNELL_HTTP_PROP_FIREWALL_PASSWORD: return p.SetFirewallPassword(text);
    case TORNELL_HTTP_PROP_FIREWALL_PORT: return p.SetFirewallPort(number);
    case TORNELL_HTTP_PROP_FIREWALL_USER: return p.SetFirewallUser(text);
    case TORNELL_HTTP_PROP_FOLLOW_REDIRECTS: p.SetFollowRedirects(number); return kStatusOk;
    case TORNELL_HTTP_PROP_FROM: return p.From().Set(text);
    case TORNELL_HTTP_PROP_HTTP_METHOD: return p.HttpMethod().Set(text);
    case TORNELL_HTTP_PROP_HTTP_VERSION: return p.SetHTTPVersion(text);
    case TORNELL_HTTP_PROP_IF_MODIFIED_SINCE: return p.IfModifiedSince().Set(text);
    case TORNELL_HTTP_PROP_LOCAL_FILE: return p.LocalFile().Set(text);
    case TORNELL_HTTP_PROP_LOCAL_HOST: return p.SetLocalHost(text);
    case TORNELL_HTTP_PROP_OTHER_HEADERS: return p.OtherHeaders().Set(text);
    case TORNELL_HTTP_PROP_PASSWORD: return p.SetPassword(text);
    case TORNELL_HTTP_PROP_POST_DATA: return p.PostData().Set(bytes, count);
    case TORNELL_HTTP_PROP_PRAGMA: return p.Pragma().Set(text);
    case TORNELL_HTTP_PROP_PROXY_AUTH_SCHEME: return p.SetProxyAuthScheme(number);
    case TORNELL_HTTP_PROP_PROXY_AUTO_DETECT: return kStatusOk;  // accepted, nothing to detect
    case TORNELL_HTTP_PROP_PROXY_PASSWORD: return p.SetProxyPassword(text);
    case TORNELL_HTTP_PROP_PROXY_PORT: p.SetProxyPort(number); return kStatusOk;
    case TORNELL_HTTP_PROP_PROXY_SERVER: return p.ProxyServer().Set(text);
    case TORNELL_HTTP_PROP_PROXY_SSL: return p.SetProxySSL(number);
    case TORNELL_HTTP_PROP_PROXY_USER: return p.SetProxyUser(text);
    case TORNELL_HTTP_PROP_RANGE: return p.Range().Set(text);
    case TORNELL_HTTP_PROP_REFERER: return p.Referer().Set(text);
    case TORNELL_HTTP_PROP_STORED_BYTES: return p.SetStoredBytes(bytes, count);
    case TORNELL_HTTP_PROP_SSL_CERT_ENCODED: return p.SetSslCertEncoded(bytes, count);
    case TORNELL_HTTP_PROP_SSL_CERT_STORE: return p.SetSslCertStore(bytes, count);
    case TORNELL_HTTP_PROP_SSL_CERT_STORE_PASSWORD: return p.SetSslCertStorePassword(text);
    case TORNELL_HTTP_PROP_SSL_CERT_STORE_TYPE: return p.SetSslCertStoreType(number);
    case TORNELL_HTTP_PROP_SSL_CERT_SUBJECT: {
      // The subject is copied into a local buffer first because the setter takes a mutable char
      // pointer.
      ByteString subject;
      TORNELL_TRY(subject.Set(text));
      return p.SetSslCertSubject(const_cast<char*>(subject.CStr()));
    }
    // The second argument is 1 here, while the constructor's default of 60 seconds used 0.
    case TORNELL_HTTP_PROP_TIMEOUT: return p.SetTimeout(static_cast<unsigned>(number), 1);
    case TORNELL_HTTP_PROP_TRANSFERRED_DATA_LIMIT:
      // A null pointer sets the limit to 0.
      p.SetTransferredDataLimit(value != nullptr ? *static_cast<const int64_t*>(value) : 0);
      return kStatusOk;
    case TORNELL_HTTP_PROP_URL: return p.SetURL(text, 0);
    case TORNELL_HTTP_PROP_URL_PATH: return p.SetURLPath(text);
    case TORNELL_HTTP_PROP_URL_PORT: return p.SetURLPort(number);
    case TORNELL_HTTP_PROP_URL_SCHEME: return p.SetURLScheme(text);
    case TORNELL_HTTP_PROP_URL_SERVER: return p.SetURLServer(text);
    case TORNELL_HTTP_PROP_USER: return p.SetUser(text);
    default: return kHttpStatusNotSettable;
  }
}

// ---- methods -----------------------------------------------------------------------------

int HttpComponent::Do(int method, int argc, void** argv, int*) {
  // The wide marker is removed from the method id before the switch, and its presence is kept in
  // wide.
  const bool wide = StripWideMethodOffset(method);
  switch (method) {
    // The event-loop methods are answered directly and bypass FinishCall.
    case kMethodExternalLoopOff: return protocol_.SetExternalEventLoop(0);
    case kMethodExternalLoopOn: return protocol_.SetExternalEventLoop(1);
    // The first argument is read as a long; ArgAt keeps the read within argc.
    case kMethodExternalPoll: return protocol_.PollEvents(UnpackLong(ArgAt(argc, argv, 0)));
    default: break;
  }
  return FinishCall(protocol_, RunMethod(method, wide, argc, argv));
}

int HttpComponent::RunMethod(int method, bool wide, int argc, void** argv) {
  HttpProtocol& p = protocol_;
  const int codePage = p.GetCodePage();
  WideString converted;
  // Most methods take their first argument as a text, and each case converts it from wide form
  // only after its own checks.
  const char* text = UnpackText(ArgAt(argc, argv, 0));
  auto onUrl = [&](int action) {
    // A request running keeps its URL; and no request starts inside an
    // event, where the one that raised it may still be settling (its end,
    // the settings held for after it), its end event included.
    if (IsBusy()) return p.ReturnError(kStatusBusy, kBusyText);
    TORNELL_TRY(ConvertWideArgument(wide, codePage, converted, text));
    return p.DoActionAt(action, text);
  };
  switch (method) {
    case TORNELL_HTTP_METHOD_ADD_COOKIE: {  // AddCookie
      WideString convertedValue;
      const char* value = UnpackText(ArgAt(argc, argv, 1));
      TORNELL_TRY(ConvertWideArgument(wide, codePage, converted, text));
      TORNELL_TRY(ConvertWideArgument(wide, codePage, convertedValue, value));
      // Both texts are converted before the cookie is added; a failed conversion returns its
      // status without adding a cookie.
      return p.AddCookie(text, value);
    }
    case TORNELL_HTTP_METHOD_CONFIG: {  // Config: the answer goes to argv[1] even when argc is 1
      TORNELL_TRY(ConvertWideArgument(wide, codePage, converted, text));
      const char* answer = "";
      const int code = Config(text, answer);
      // argv[1] is written whenever argc is at least 1, which is why callers must supply two
      // slots.
      if (argv != nullptr && argc >= 1) argv[1] = const_cast<char*>(answer);
      return code;
    }
    case TORNELL_HTTP_METHOD_DELETE: return onUrl(kHttpDelete);
    // One round of events is run, and its status is not reported.
    case TORNELL_HTTP_METHOD_DO_EVENTS: static_cast<void>(p.DoEventsOnce()); return kStatusOk;
    case TORNELL_HTTP_METHOD_GET: return onUrl(kHttpGet);
    case TORNELL_HTTP_METHOD_HEAD: return onUrl(kHttpHead);
    // Interrupt has no busy check, so it can be called while a request runs or from inside an
    // event.
    case TORNELL_HTTP_METHOD_INTERRUPT: return p.DoAction(kHttpInterrupt);
    case TORNELL_HTTP_METHOD_POST: return onUrl(kHttpPost);
    case TORNELL_HTTP_METHOD_PUT: return onUrl(kHttpPut);
    case TORNELL_HTTP_METHOD_RESET:
      // Init under a running call, or inside an event, would pull the
      // connection and buffers from under the step that raised it.
      if (IsBusy()) return p.ReturnError(kStatusBusy, kBusyText);
      // A kept connection ends with the settings it was made with.
      static_cast<void>(p.CloseQuietly());
      return p.Init() != 0 ? 0 : 1;
    case TORNELL_HTTP_METHOD_RESET_REQUEST: return p.DoAction(kHttpClearRequest);
    default: return kStatusOk;  // unknown ids do nothing
  }
}

}  // namespace tornell

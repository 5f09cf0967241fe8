// The tunnel exchanges: HTTP CONNECT with Basic credentials, SOCKS4 and
// SOCKS5 (RFC 1928, with the user/password step of RFC 1929).
#include <arpa/inet.h>

#include <cstdint>
#include <cstdio>
#include <cstring>

#include <tornell/core/base/Status.h>
#include <tornell/core/text/SecretBytes.h>
#include <tornell/net/connection/HostNameLookup.h>
#include <tornell/net/connection/TcpConnection.h>
#include <tornell/net/proxy/FirewallNegotiator.h>

namespace tornell {

namespace {

// A SOCKS4 reply is always eight bytes: a version byte, the status code at offset 1, a two-byte
// port and a four-byte IPv4 address. Socks4Reply waits for all of them and consumes them whole.
constexpr int kSocks4ReplyLength = 8;
// The SOCKS5 domain-name form gives the name's length in one byte, so 255 is the longest name it
// can describe.
constexpr int kSocks5NameLimit = 255;
constexpr char kMethodNotOfferedText[] = "firewall chose an authentication method that was not offered";

// Writes the port high byte first, as both SOCKS requests need: 1080 (0x0438) becomes the bytes
// 0x04, 0x38.
int AppendPort(ByteString& out, int port) {
  TORNELL_TRY(out.AppendByte((port >> 8) & 0xFF));
  return out.AppendByte(port & 0xFF);
}

// Reads a byte value as signed so an unknown status prints the way a signed char would: 0xFF gives
// -1, while 0x7F stays 127.
int SignedByte(int byte) { return static_cast<int8_t>(static_cast<uint8_t>(byte)); }

// Gives text for the SOCKS5 reply codes 1 to 8; any other code gives nullptr, and the caller then
// prints the number instead.
const char* Socks5ReplyText(int code) {
  switch (code) {
    case 1: return "general SOCKS server failure";
    case 2: return "connection not allowed by ruleset";
    case 3: return "network unreachable";
    case 4: return "host unreachable";
    case 5: return "connection refused";
    case 6: return "TTL expired";
    case 7: return "command not supported";
    case 8: return "address type not supported";
    default: return nullptr;
  }
}

}  // namespace

// A CR, LF or NUL would end the request line early and add lines of its own.
bool FirewallNegotiator::IsSafeRequestText(const char* text, int length) {
  // Checks every one of the length bytes, including any that come after an embedded NUL. A length
  // of 0 passes.
  for (int i = 0; i < length; ++i) {
    if (text[i] == '\r' || text[i] == '\n' || text[i] == '\0') return false;
  }
  return true;
}

int FirewallNegotiator::Send(const ByteString& bytes) {
  return owner_->SendPlain(bytes.Data(), bytes.Length());
}

// A dotted address is taken as it is, and anything else goes to the name lookup. An empty host is
// refused on both paths, so it always ends in the failure below, with the address set to 0.
int FirewallNegotiator::ResolveTarget(in_addr* address) {
  const char* host = TargetHost();
  address->s_addr = inet_addr(host);
  if (address->s_addr != INADDR_NONE && *host != '\0') return 0;
  if (*host != '\0' && LookupHostByName(host, address) == 0) return 0;
  address->s_addr = 0;
  TORNELL_TRY(Fail("The firewall could not be given the address of the remote host."));
  return kStatusProxyFailed;
}

// Appends the bytes to the owner's receive queue. When lineFlag is set, the queue's own terminator
// is appended after them, but only if the first Append returned nonzero. The result of the last
// Append is returned.
int FirewallNegotiator::HandTailToOwner(const char* bytes, int length, int lineFlag) {
  ByteQueue& queue = owner_->ReceiveQueue();
  int appended = queue.Append(bytes, static_cast<unsigned>(length));
  if (appended != 0 && lineFlag != 0) {
    char* terminator = nullptr;
    int terminatorLength = 0;
    static_cast<void>(queue.GetTerminator(&terminator, &terminatorLength));
    appended = queue.Append(terminator, static_cast<unsigned>(terminatorLength));
  }
  return appended;
}

// ---- HTTP CONNECT with Basic credentials ------------------------------------------

int FirewallNegotiator::StartConnectRequest(ByteString& request) {
  // Both texts go into the request as they are, so they are checked before anything is written.
  // The line built here is "CONNECT host:port HTTP/1.0" without its CRLF, because each later
  // header starts with "\r\n".
  const char* host = TargetHost();
  if (!IsSafeRequestText(host, static_cast<int>(std::strlen(host))) ||
      !IsSafeRequestText(userAgent_.Data(), userAgent_.Length())) {
    TORNELL_TRY(Fail("The firewall request would carry a line break."));
    return kStatusProxyFailed;
  }
  TORNELL_TRY(request.Append("CONNECT "));
  TORNELL_TRY(AppendTarget(request));
  return request.Append(" HTTP/1.0");
}

// Produces "host:port", for example "example.org:443". The request line, the Host header and the
// Digest request URI all use it.
int FirewallNegotiator::AppendTarget(ByteString& out) {
  TORNELL_TRY(out.Append(TargetHost()));
  TORNELL_TRY(out.AppendByte(':'));
  return out.AppendInt(TargetPort());
}

int FirewallNegotiator::FinishConnectRequest(ByteString& request) {
  if (!userAgent_.IsEmpty()) {
    TORNELL_TRY(request.Append("\r\nUser-Agent: "));
    TORNELL_TRY(request.Append(userAgent_.Data(), userAgent_.Length()));
  }
  return request.Append("\r\n\r\n");
}

// The request is held in SecretBytes because it will carry the password. Basic credentials are
// sent when either the user or the password is set: user "a" and password "b" give "a:b", which is
// sent as "Basic YTpi".
int FirewallNegotiator::SendTunnelRequest() {
  SecretBytes request;
  TORNELL_TRY(StartConnectRequest(request));
  if (!HopUser().IsEmpty() || !HopPassword().IsEmpty()) {
    SecretBytes credentials;
    TORNELL_TRY(credentials.Append(HopUser().Data(), HopUser().Length()));
    TORNELL_TRY(credentials.AppendByte(':'));
    TORNELL_TRY(credentials.Append(HopPassword().Data(), HopPassword().Length()));
    TORNELL_TRY(request.Append("\r\nProxy-Authorization: Basic "));
    TORNELL_TRY(request.AppendBase64(credentials.Data(), credentials.Length(), 0, 64, 0));
  }
  TORNELL_TRY(FinishConnectRequest(request));
  return Send(request);
}

// The reply may arrive in pieces, so it is gathered in replyBuffer_ and parsed again on each call.
// When lineFlag is set, the owner's end-of-line is put back, so the blank line that ends the
// header can still be found.
int FirewallNegotiator::TunnelReply(const char* bytes, int length, int lineFlag) {
  TORNELL_TRY(replyBuffer_.Append(bytes, length));
  if (lineFlag != 0) {
    char* terminator = nullptr;
    int terminatorLength = 0;
    static_cast<void>(owner_->GetEol(&terminator, &terminatorLength));
    TORNELL_TRY(replyBuffer_.Append(terminator, terminatorLength));
  }
  const char* reply = replyBuffer_.CStr();
  const int replyLength = replyBuffer_.Length();
  // Another protocol's greeting would be waited on until the time-out.
  const int prefix = replyLength < 5 ? replyLength : 5;
  if (std::memcmp(reply, "HTTP/", static_cast<size_t>(prefix)) != 0) {
    TORNELL_TRY(Fail("The firewall reply is not HTTP."));
    return kStatusProxyFailed;
  }
  // Ten bytes are enough to hold "HTTP/1.0 2", which includes the first digit of the code. The
  // version token and the spaces after it are skipped. Any code that does not start with '2' is a
  // refusal, reported with the first line, for example "Firewall error. HTTP/1.1 407 Proxy
  // Authentication Required."
  if (replyLength > 9) {
    int at = 0;
    while (at < replyLength && reply[at] != ' ') ++at;
    while (at < replyLength && reply[at] == ' ') ++at;
    if (at < replyLength && reply[at] != '2') {
      int lineEnd = 0;
      while (lineEnd < replyLength && reply[lineEnd] != '\r' && reply[lineEnd] != '\n') ++lineEnd;
      ByteString text;
      if (text.Set("Firewall error. ") != 0 || text.Append(reply, lineEnd) != 0 ||
          (!text.EndsWith(".") && text.AppendByte('.') != 0)) {
        return Fail("Out of memory.");
      }
      return Refused(reply, text.CStr());
    }
  }
  // The CRLF form is searched first, and the bare LF form only when the CRLF form is missing.
  // endLength is the size of whichever form ended the header: with the blank line at offset 39,
  // the reply takes 39 + 4 = 43 bytes.
  int end = replyBuffer_.Find("\r\n\r\n");
  int endLength = 4;
  if (end < 0) {
    end = replyBuffer_.Find("\n\n");
    endLength = 2;
  }
  if (end < 0) {
    // Returning 0 keeps the negotiation waiting for the end of the header. Once the buffer passes
    // kMaxReplyLength bytes, the negotiation fails instead of buffering more.
    if (replyLength > kMaxReplyLength) {
      TORNELL_TRY(Fail("The firewall reply header has no end."));
      return kStatusProxyFailed;
    }
    return 0;
  }
  // lineFlag 0 is passed because the terminator is already in replyBuffer_.
  return HopEstablished(end + endLength, 0);
}

// ---- SOCKS4 ----------------------------------------------------------------------------

int FirewallNegotiator::SendSocks4Request() {
  // SOCKS4 carries only an IPv4 address, so the target must be resolved here first. The request is
  // version 4, command 1 (CONNECT), the port, the four address bytes from s_addr, the user name
  // and a closing 0. Port 80 with user "u" gives 04 01 00 50, then the address, then 75 00.
  in_addr target{};
  TORNELL_TRY(ResolveTarget(&target));
  ByteString request;
  TORNELL_TRY(request.AppendByte(4));
  TORNELL_TRY(request.AppendByte(1));
  TORNELL_TRY(AppendPort(request, TargetPort()));
  TORNELL_TRY(request.Append(&target.s_addr, 4));
  TORNELL_TRY(request.Append(HopUser().Data(), HopUser().Length()));
  TORNELL_TRY(request.AppendByte(0));
  return Send(request);
}

// A reply of another protocol (or none) would be read as nonsense codes and
// lengths; it ends the negotiation at once.
bool FirewallNegotiator::WrongVersion(int expected) {
  // Only byte 0 is examined. On a mismatch, Fail records the version that was seen, and true tells
  // the caller to stop reading this reply.
  const int version = replyBuffer_.ByteAt(0);
  if (version == expected) return false;
  char text[48];
  std::snprintf(text, sizeof text, "unexpected firewall reply version: %d", version);
  static_cast<void>(Fail(text));
  return true;
}

// The SOCKS4 reply's version byte is 0, and it is checked as soon as one byte is there. Nothing
// else is decided until all eight bytes have arrived. Then negotiating_ is cleared: code 90 hands
// the eight bytes to HopEstablished, and every other code fails.
int FirewallNegotiator::Socks4Reply(const char* bytes, int length, int lineFlag) {
  TORNELL_TRY(replyBuffer_.Append(bytes, length));
  if (replyBuffer_.Length() < 1 || WrongVersion(0)) return 0;
  if (replyBuffer_.Length() < kSocks4ReplyLength) return 0;
  negotiating_ = false;
  const int code = replyBuffer_.ByteAt(1);
  switch (code) {
    case 90:
      return HopEstablished(kSocks4ReplyLength, lineFlag);
    case 91:
      return Fail("firewall request rejected or failed");
    case 92:
      return Fail("firewall request rejected because identd is not available");
    case 93:
      return Fail("firewall request rejected because identd reports different user");
    default: {
      char text[48];
      std::snprintf(text, sizeof text, "unknown firewall error: %d", SignedByte(code));
      return Fail(text);
    }
  }
}

// ---- SOCKS5 ----------------------------------------------------------------------------

int FirewallNegotiator::SendSocks5Greeting() {
  // After version 5, the greeting gives a count and then the methods offered. Method 0 (none) is
  // always offered; method 2 (user/password) is offered only when both the user and the password
  // are set. negotiationState_ 1 then waits for the proxy's choice.
  ByteString greeting;
  if (!HopUser().IsEmpty() && !HopPassword().IsEmpty()) {
    TORNELL_TRY(greeting.Append("\x05\x02\x00\x02", 4));
  } else {
    TORNELL_TRY(greeting.Append("\x05\x01\x00", 3));
  }
  negotiationState_ = 1;
  return Send(greeting);
}

// The fixed head is version 5, command 1 (CONNECT) and a reserved 0. A host starting with '*'
// sends the name after the '*' for the proxy to resolve, as type 3 with a length byte:
// "*example.org" gives 03 0B followed by the 11 name bytes. Any other host is resolved here and
// sent as type 1 with four address bytes.
int FirewallNegotiator::SendSocks5Request() {
  const char* host = TargetHost();
  ByteString request;
  TORNELL_TRY(request.Append("\x05\x01\x00", 3));
  if (host[0] == '*') {
    const int nameLength = static_cast<int>(std::strlen(host + 1));
    if (nameLength > kSocks5NameLimit) {
      TORNELL_TRY(Fail("The remote host name is too long for the firewall."));
      return kStatusProxyFailed;
    }
    TORNELL_TRY(request.AppendByte(3));
    TORNELL_TRY(request.AppendByte(nameLength));
    TORNELL_TRY(request.Append(host + 1, nameLength));
  } else {
    in_addr target{};
    TORNELL_TRY(ResolveTarget(&target));
    TORNELL_TRY(request.AppendByte(1));
    TORNELL_TRY(request.Append(&target.s_addr, 4));
  }
  TORNELL_TRY(AppendPort(request, TargetPort()));
  negotiationState_ = 3;
  return Send(request);
}

// negotiationState_ picks the step: 1 reads the method choice, 2 reads the user/password result,
// and any other value reads the CONNECT reply. Each step needs the version byte and the code byte
// before it can decide.
int FirewallNegotiator::Socks5Reply(const char* bytes, int length, int lineFlag) {
  TORNELL_TRY(replyBuffer_.Append(bytes, length));
  if (replyBuffer_.Length() < 1) return 0;
  // The user/password step answers with its own version, 1 (RFC 1929).
  if (WrongVersion(negotiationState_ == 2 ? 1 : 5)) return 0;
  if (replyBuffer_.Length() < 2) return 0;
  const int code = replyBuffer_.ByteAt(1);
  if (negotiationState_ == 1) {
    // Method 0 needs no credentials, so the two reply bytes are consumed and the CONNECT request
    // goes out. Fail(nullptr) follows a failed send only while negotiating_ is still set.
    if (code == 0) {
      negotiationState_ = 3;
      TORNELL_TRY(replyBuffer_.EraseFront(2));
      if (SendSocks5Request() != 0 && negotiating_) return Fail(nullptr);
      return 0;
    }
    // Method 2 is accepted only if it was offered, that is, only when both the user and the
    // password are set. The step is version 1, then the user's length byte and bytes, then the
    // password's length byte and bytes.
    if (code == 2) {
      if (HopUser().IsEmpty() || HopPassword().IsEmpty()) return Fail(kMethodNotOfferedText);
      SecretBytes step;
      TORNELL_TRY(step.AppendByte(1));
      TORNELL_TRY(step.AppendByte(HopUser().Length()));
      TORNELL_TRY(step.Append(HopUser().Data(), HopUser().Length()));
      TORNELL_TRY(step.AppendByte(HopPassword().Length()));
      TORNELL_TRY(step.Append(HopPassword().Data(), HopPassword().Length()));
      negotiationState_ = 2;
      TORNELL_TRY(replyBuffer_.EraseFront(2));
      if (Send(step) != 0) return Fail(nullptr);
      return 0;
    }
    // 0xFF is the proxy's answer when none of the offered methods suits it.
    return Fail(code == 0xFF ? "no acceptable firewall authentication methods"
                             : "unknown firewall authentication method");
  }
  // A nonzero status here means the credentials were refused. On success the whole buffer is
  // cleared before the CONNECT request is sent.
  if (negotiationState_ == 2) {
    if (code != 0) {
      char text[48];
      std::snprintf(text, sizeof text, "firewall authentication failed: %d", SignedByte(code));
      return Fail(text);
    }
    replyBuffer_.Clear();
    if (SendSocks5Request() != 0 && negotiating_) return Fail(nullptr);
    return 0;
  }
  return Socks5ConnectReply(lineFlag);
}

// The reply's length follows from its bound address type.
int FirewallNegotiator::Socks5ConnectReply(int lineFlag) {
  // A nonzero reply code fails at once, without waiting for the rest of the reply. A successful
  // reply is a four-byte head, the bound address and a two-byte port. Its size follows from the
  // type at offset 3: 10 bytes for IPv4, 22 for IPv6, and 7 plus the length byte at offset 4 for a
  // name, so a 9-byte name gives 16. Five bytes must therefore be present before the type is read.
  const int code = replyBuffer_.ByteAt(1);
  if (code != 0) {
    negotiating_ = false;
    const char* known = Socks5ReplyText(code);
    if (known != nullptr) return Fail(known);
    char text[48];
    std::snprintf(text, sizeof text, "unknown firewall error: %d", SignedByte(code));
    return Fail(text);
  }
  if (replyBuffer_.Length() < 5) return 0;
  int replyLength = 0;
  switch (replyBuffer_.ByteAt(3)) {
    case 1:
      replyLength = 10;
      break;
    case 3:
      replyLength = 7 + replyBuffer_.ByteAt(4);
      break;
    case 4:
      replyLength = 22;
      break;
    default:
      return Fail("unknown firewall address type");
  }
  if (replyBuffer_.Length() < replyLength) return 0;
  // Runs only once the whole reply is buffered; HopEstablished is told how many bytes the reply
  // took.
  return HopEstablished(replyLength, lineFlag);
}

}  // namespace tornell

/*
 * Converts between host texts and IPv4 or IPv6 addresses for a SocketCore and keeps its local-host
 * setting. Parsing goes through getaddrinfo and returns its EAI codes. Printing fills member
 * buffers that the next call of the same kind overwrites. SetLocalHost stores the text and
 * resolves it into localIpv4_ or localIpv6_ according to the IPv6 mode and flag. GetLocalHost and
 * GetLocalAddressText read those fields back as text.
 */
#include <arpa/inet.h>
#include <net/if.h>
#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <tornell/core/socket/HostEntry.h>
#include <tornell/core/socket/SocketCore.h>
#include <tornell/core/text/TextUtils.h>

namespace tornell {

namespace {

void ClearIpv6(sockaddr_in6* address) {
  std::memset(address, 0, sizeof *address);
  address->sin6_family = AF_INET6;
}

}  // namespace

// Returns 0 or a getaddrinfo code; a null or empty text gives the any address with status 0.
int SocketCore::str2ipv6addr(const char* text, sockaddr_in6* address, int flags, int socktype) {
  if (text == nullptr || *text == '\0') {
    ClearIpv6(address);
    return kStatusOk;
  }
  // A text that does not parse leaves the "any" address, not a familyless one.
  ClearIpv6(address);
  addrinfo hints{};
  hints.ai_family = AF_INET6;
  hints.ai_flags = flags;
  hints.ai_socktype = socktype;
  ByteString copy;
  if (copy.Set(text) != 0) return EAI_MEMORY;
  unsigned scope = 0;
  // A zone suffix is cut off before parsing and later applied as the scope id. For example,
  // "fe80::1%eth0" parses "fe80::1" and takes eth0's interface index. An unknown interface gives
  // 0, which keeps the scope id that was parsed.
  const int percent = copy.Find('%');
  if (percent >= 0) {
    scope = if_nametoindex(copy.CStr() + percent + 1);
    if (copy.Resize(percent) != 0) return EAI_MEMORY;
  }
  addrinfo* result = nullptr;
  const int status = getaddrinfo(copy.CStr(), nullptr, &hints, &result);
  if (status == 0 && result != nullptr) {
    // A result too short for sockaddr_in6 leaves the any address in place while the status still
    // reads 0.
    if (result->ai_addr != nullptr && result->ai_addrlen >= sizeof(sockaddr_in6)) {
      std::memcpy(address, result->ai_addr, sizeof *address);
      if (scope != 0) address->sin6_scope_id = scope;
    }
    freeaddrinfo(result);
  }
  return status;
}

// Follows the same contract as str2ipv6addr for IPv4: the address is zero after an empty text or a
// failed parse.
int SocketCore::Ipv4TextToAddress(const char* text, in_addr* address, int flags, int socktype) {
  address->s_addr = 0;
  if (text == nullptr || *text == '\0') return kStatusOk;
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_flags = flags;
  hints.ai_socktype = socktype;
  addrinfo* result = nullptr;
  const int status = getaddrinfo(text, nullptr, &hints, &result);
  if (status == 0 && result != nullptr) {
    if (result->ai_addr != nullptr && result->ai_addrlen >= sizeof(sockaddr_in)) {
      *address = reinterpret_cast<const sockaddr_in*>(result->ai_addr)->sin_addr;
    }
    freeaddrinfo(result);
  }
  return status;
}

// buffer must hold at least 60 bytes; a failed conversion leaves it empty rather than partly
// written.
const char* SocketCore::Ipv6AddressToText(const sockaddr_in6* address, char* buffer) {
  buffer[0] = 0;
  if (getnameinfo(reinterpret_cast<const sockaddr*>(address), sizeof *address, buffer, 60, nullptr,
                  0, NI_NUMERICHOST) != 0) {
    buffer[0] = 0;
  }
  return buffer;
}

const char* SocketCore::Ipv4AddressToText(in_addr address) {
  // s_addr is in network order, so the bytes in memory order are the octets from first to last.
  const unsigned char* b = reinterpret_cast<const unsigned char*>(&address.s_addr);
  std::snprintf(ipv4Text_, sizeof ipv4Text_, "%u.%u.%u.%u", b[0], b[1], b[2], b[3]);
  return ipv4Text_;
}

int SocketCore::SetLocalHost(const char* text) {
  ClearError();
  if (text == nullptr || *text == '\0') {
    localHostSetting_.Clear();
    localIpv4_.s_addr = 0;
    ipv6Text_[0] = 0;
    ClearIpv6(&localIpv6_);
    return kStatusOk;
  }
  int status = localHostSetting_.Set(text);
  if (status != 0) return status;
  if (IsLookupPending()) CancelLookup();
  // Mode 2 decides per text: the flag becomes 1 only when the text parses as IPv6.
  if (ipv6Mode_ == 2) ipv6Flag_ = str2ipv6addr(text, &localIpv6_, 0, 0) == 0 ? 1 : 0;
  if (ipv6Flag_ != 0) return str2ipv6addr(text, &localIpv6_, 0, 0);
  // Dotted IPv4 text is taken without a lookup; any text inet_addr rejects goes on to the
  // resolver.
  localIpv4_.s_addr = inet_addr(text);
  if (localIpv4_.s_addr != INADDR_NONE) return kStatusOk;
  localIpv4_.s_addr = 0;
  // errno is cleared first so that the code read after a failed lookup cannot be left over from an
  // earlier call.
  SetSystemError(0);
  if (ResolveIpv4ByName(text, &localIpv4_) != 0) {
    // The resolver reports through h_errno and often leaves errno at 0; a
    // failed lookup must not read as success.
    const int error = GetSystemError();
    return error != 0 ? error : EAI_NONAME;
  }
  return kStatusOk;
}

const char* SocketCore::GetLocalHost() {
  // With no IPv4 local address this returns the machine's host name. The last byte is forced to a
  // terminator because gethostname may truncate without writing one.
  if (localIpv4_.s_addr == 0) {
    if (gethostname(localHostText_, sizeof localHostText_ - 1) != 0) {
      SetSystemErrorText(GetSystemError());
      localHostText_[0] = 0;
    }
    localHostText_[sizeof localHostText_ - 1] = 0;
    return localHostText_;
  }
  if (ipv6Flag_ != 0) return Ipv6AddressToText(&localIpv6_, ipv6Text_);
  return Ipv4AddressToText(localIpv4_);
}

const char* SocketCore::GetLocalAddressText() {
  if (ipv6Flag_ != 0) return Ipv6AddressToText(&localIpv6_, ipv6Text_);
  const char* name = GetLocalHost();
  in_addr address;
  // A name that does not resolve is returned as it is, in place of an address.
  if (ResolveIpv4ByName(name, &address) != 0) return name;
  return Ipv4AddressToText(address);
}

}  // namespace tornell

/*
 * Resolves a name to its first IPv4 address through the socket layer. Maps h_errno codes to fixed
 * texts.
 */
#include <tornell/net/connection/HostNameLookup.h>

#include <netdb.h>

#include <tornell/core/socket/HostEntry.h>

namespace tornell {

int LookupHostByName(const char* name, in_addr* address) { return ResolveIpv4ByName(name, address); }

const char* HostLookupErrorText(int code) {
  switch (code) {
    case HOST_NOT_FOUND:
      return "The specified host is unknown.";
    case TRY_AGAIN:
      return "A temporary error occurred on an authoritative name server.  Try again later.";
    case NO_RECOVERY:
      return " A non-recoverable name server error occurred.";
    case NO_DATA:
      return " The requested name is valid but does not have an IP address.";
    // Any code not listed above gets the general text.
    default:
      return "A name resolution error occurred.";
  }
}

}  // namespace tornell

#pragma once
// The first IPv4 address of a name through the C library's reentrant
// gethostbyname_r: the same answer as gethostbyname, without its one result
// buffer that every thread of the process shares.
#include <netinet/in.h>

namespace tornell {

// 0 with the address in *address (network order); else the resolver's
// h_errno value (never 0), *address then 0.
[[nodiscard]] int ResolveIpv4ByName(const char* name, in_addr* address);

}  // namespace tornell

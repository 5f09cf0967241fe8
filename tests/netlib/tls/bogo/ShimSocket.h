#pragma once
// The socket between the shim's front and the shim server: an abstract
// Unix name (no file to place or remove), one packet each way. The front
// sends its working folder and arguments, NUL-terminated one after another,
// with its standard input, output and error; the server answers with the
// wait status of the shim it forked for them.
#include <sys/socket.h>
#include <sys/un.h>

#include <cstddef>
#include <cstring>

namespace bogo {

// Room for one request: the runner's flags with their certificates' paths.
constexpr size_t kRequestBytes = 1 << 16;
constexpr int kPassedFds = 3;

// The address of `name`; false when it does not fit.
inline bool ServerAddress(const char* name, sockaddr_un& address, socklen_t& length) {
  std::memset(&address, 0, sizeof address);
  address.sun_family = AF_UNIX;
  const size_t n = std::strlen(name);
  if (n == 0 || n + 1 > sizeof address.sun_path) return false;
  std::memcpy(address.sun_path + 1, name, n);  // sun_path[0] == 0: abstract
  length = socklen_t(offsetof(sockaddr_un, sun_path) + 1 + n);
  return true;
}

}  // namespace bogo

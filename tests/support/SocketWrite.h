#pragma once
// The whole of a buffer to a blocking socket: the SendRaw of the test
// programs whose TLS engine talks to a real peer.
#include <sys/socket.h>
#include <sys/types.h>

#include <cstddef>

namespace testsupport {

// 0 when every byte went out, 1 when the socket failed; `sent` counts what went.
inline int SendAllBytes(int fd, const char* bytes, int length, int& sent) {
  sent = 0;
  while (sent < length) {
    const ssize_t written = ::send(fd, bytes + sent, size_t(length - sent), MSG_NOSIGNAL);
    if (written <= 0) return 1;
    sent += int(written);
  }
  return 0;
}

}  // namespace testsupport

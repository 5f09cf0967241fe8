#pragma once
// Shared helpers for tests: locating vectors and skipping for a missing peer.
#include <gtest/gtest.h>
#include <malloc.h>
#include <sys/socket.h>
#include <time.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>

#if defined(__SANITIZE_ADDRESS__)
#define TESTSUPPORT_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TESTSUPPORT_ASAN 1
#endif
#endif
#ifdef TESTSUPPORT_ASAN
// The sanitizer runtime's own count (its header is not installed with every compiler).
extern "C" size_t __sanitizer_get_current_allocated_bytes(void);
#endif

namespace testsupport {

// The interpreter of the reference scripts and scripted peers.
inline constexpr char kPython[] = "/usr/bin/python3";

inline bool UnderCi() {
  const char* ci = std::getenv("CI");
  return ci != nullptr && std::string(ci) == "true";
}

// Folder of the published test vectors.
inline std::filesystem::path VectorsDir() {
  const char* dir = std::getenv("TORNELL_VECTORS");
  if (dir != nullptr && *dir != '\0') return dir;
  const char* src = std::getenv("TORNELL_SOURCE_DIR");
  return std::filesystem::path(src != nullptr ? src : ".") / ".." / "shared" / "vectors";
}

inline std::filesystem::path SourceDir() {
  const char* src = std::getenv("TORNELL_SOURCE_DIR");
  return src != nullptr ? src : ".";
}

// The socket's receive low-water mark as the system holds it (-1: none).
inline int ReceiveLowWater(int fd) {
  int mark = -1;
  socklen_t size = sizeof mark;
  return getsockopt(fd, SOL_SOCKET, SO_RCVLOWAT, &mark, &size) == 0 ? mark : -1;
}

// CPU time the calling thread has used. Bounds on our own work are measured in
// it: other processes on a busy machine stretch wall time, not this.
inline std::chrono::nanoseconds ThreadCpuTime() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec);
}

// Bytes the heap has handed out and not taken back (blocks asked for, not
// the pages touched): what an operation holds, as the difference of two
// readings.
inline long long HeapInUse() {
#ifdef TESTSUPPORT_ASAN
  return static_cast<long long>(__sanitizer_get_current_allocated_bytes());
#else
  const struct mallinfo2 info = mallinfo2();
  return static_cast<long long>(info.uordblks + info.hblkhd);
#endif
}

// The descriptors this process holds open, to see that a close happened.
inline size_t OpenDescriptorCount() {
  size_t count = 0;
  std::error_code error;
  for (auto it = std::filesystem::directory_iterator("/proc/self/fd", error);
       !error && it != std::filesystem::directory_iterator(); it.increment(error)) {
    ++count;
  }
  return count;
}

}  // namespace testsupport

// A missing peer or vector file skips the test, except under CI where the
// test command installs them and their absence is a fault.
#define REQUIRE_OR_SKIP(cond, reason)                                  \
  do {                                                                 \
    if (!(cond)) {                                                     \
      if (::testsupport::UnderCi()) FAIL() << "missing under CI: " << (reason); \
      GTEST_SKIP() << (reason);                                        \
    }                                                                  \
  } while (0)

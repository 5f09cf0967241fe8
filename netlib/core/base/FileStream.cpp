#include <tornell/core/base/FileStream.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

namespace tornell {

FileStream::~FileStream() { Close(); }

int FileStream::OpenRead(const char* path) {
  Close();
  fd_ = open(path, O_RDONLY);
  return fd_ == -1 ? kFileOpenReadFailed : kFileOk;
}

int FileStream::OpenReadAtOnce(const char* path) {
  Close();
  fd_ = open(path, O_RDONLY | O_NONBLOCK);
  if (fd_ == -1) return kFileOpenReadFailed;
  const int flags = fcntl(fd_, F_GETFL);
  if (flags != -1) static_cast<void>(fcntl(fd_, F_SETFL, flags & ~O_NONBLOCK));
  return kFileOk;
}

// A FIFO with no reader fails the open (ENXIO) where a plain open would
// wait for one; what opens writes as a file does.
int FileStream::OpenWrite(const char* path) {
  Close();
  fd_ = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_NONBLOCK | O_CLOEXEC, 0666);
  if (fd_ == -1) return kFileOpenWriteFailed;
  return Opened();
}

int FileStream::Opened() {
  const int flags = fcntl(fd_, F_GETFL);
  if (flags != -1) static_cast<void>(fcntl(fd_, F_SETFL, flags & ~O_NONBLOCK));
  struct stat st;
  pipeLike_ = fstat(fd_, &st) == 0 && (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode));
  return kFileOk;
}

int FileStream::Create(const char* path, int) { return OpenWrite(path); }

int FileStream::CreateNew(const char* path) {
  Close();
  fd_ = open(path, O_RDWR | O_CREAT | O_EXCL, 0666);
  return fd_ == -1 ? kFileOpenWriteFailed : kFileOk;
}

int FileStream::OpenAppend(const char* path) {
  if (CreateNew(path) != kFileOk) {
    fd_ = open(path, O_RDWR | O_CREAT | O_NONBLOCK | O_CLOEXEC, 0666);
    if (fd_ == -1) return kFileOpenWriteFailed;
    static_cast<void>(Opened());
  }
  if (lseek(fd_, 0, SEEK_END) != -1) return kFileOk;
  Close();
  return kFileSeekError;
}

// A write may take fewer bytes than offered (a full disk, a file-size limit,
// a pipe, a signal); only all of them is success.
int FileStream::Write(const void* bytes, unsigned length) {
  if (!IsOpen()) return kFileNotOpen;
  const char* p = static_cast<const char*>(bytes);
  size_t left = length;
  while (left > 0) {
    ssize_t n = pipeLike_ ? WriteWithoutSigpipe(p, left) : write(fd_, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      Close();
      return kFileWriteError;
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
  return kFileOk;
}

// A pipe whose reader has gone raises SIGPIPE in the writing thread, which
// ends a host that left it at its default: the write is made with the
// signal blocked, and a SIGPIPE it raised is taken back before the mask is
// restored (one that was pending already is the host's and stays: a
// blocked signal is pending once, however often it is raised).
ssize_t FileStream::WriteWithoutSigpipe(const char* bytes, size_t length) {
  sigset_t pipeOnly, previous, pending;
  sigemptyset(&pipeOnly);
  sigaddset(&pipeOnly, SIGPIPE);
  if (pthread_sigmask(SIG_BLOCK, &pipeOnly, &previous) != 0) return write(fd_, bytes, length);
  sigemptyset(&pending);
  const bool wasPending = sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1;
  const ssize_t n = write(fd_, bytes, length);
  const int error = errno;
  // A write that took part of the bytes before the reader left raises it
  // too, and returns the part.
  sigemptyset(&pending);
  if (!wasPending && sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1) {
    const timespec now{0, 0};
    while (sigtimedwait(&pipeOnly, nullptr, &now) == -1 && errno == EINTR) {
    }
  }
  static_cast<void>(pthread_sigmask(SIG_SETMASK, &previous, nullptr));
  errno = error;
  return n;
}

int FileStream::Read(void* buffer, unsigned length) {
  if (!IsOpen()) return kFileNotOpen;
  char* p = static_cast<char*>(buffer);
  size_t left = length;
  while (left > 0) {
    ssize_t n = read(fd_, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      Close();
      return kFileReadError;
    }
    if (n == 0) {
      Close();
      return kFileShortRead;
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
  return kFileOk;
}

int FileStream::ReadAt(void* buffer, unsigned length, long offset) const {
  if (!IsOpen()) return kFileNotOpen;
  if (offset < 0) return kFileReadError;
  char* p = static_cast<char*>(buffer);
  size_t left = length;
  off_t at = static_cast<off_t>(offset);
  while (left > 0) {
    ssize_t n = pread(fd_, p, left, at);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return kFileReadError;
    if (n == 0) return kFileShortRead;
    p += n;
    at += n;
    left -= static_cast<size_t>(n);
  }
  return kFileOk;
}

int FileStream::Close() {
  if (fd_ != -1) close(fd_);
  fd_ = -1;
  pipeLike_ = false;
  return kFileOk;
}

long FileStream::Size() const {
  struct stat st;
  if (fd_ == -1 || fstat(fd_, &st) != 0) return -1;
  // A pipe's or a socket's size is not what it will yield: unknown.
  if (!S_ISREG(st.st_mode)) return -1;
  return static_cast<long>(st.st_size);
}

long FileStream::Seek(long offset, int whence) { return lseek(fd_, offset, whence); }

long FileStream::Seek(long offset) { return Seek(offset, SEEK_CUR); }

int FileStream::ReadAll(const char* path, ByteString& out) {
  FileStream file;
  int status = file.OpenRead(path);
  if (status != kFileOk) return status;
  // The string counts its length in an int; a size it cannot hold, or none at
  // all, is a read error rather than a truncated result.
  long size = file.Size();
  if (size < 0 || size >= INT_MAX) return kFileReadError;
  status = out.Resize(static_cast<int>(size), nullptr);
  if (status != 0) return status;
  status = file.Read(out.Data(), static_cast<unsigned>(size));
  if (status != kFileOk) {
    out.Clear();
    return status;
  }
  return file.Close();
}

int FileStream::WriteAll(const char* path, const void* bytes, unsigned length) {
  FileStream file;
  int status = file.OpenWrite(path);
  if (status == kFileOk) status = file.Write(bytes, length);
  file.Close();
  return status;
}

}  // namespace tornell

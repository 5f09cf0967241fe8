#pragma once
// The library's only access to files: one POSIX descriptor and fixed status codes.

#include <sys/types.h>

#include <tornell/core/text/ByteString.h>
#include <tornell/core/base/FilePath.h>

namespace tornell {

enum FileStatus {
  kFileOk = 0,
  kFileOpenReadFailed = 3,
  kFileOpenWriteFailed = 4,
  kFileNotOpen = 5,
  kFileReadError = 6,
  kFileWriteError = 7,
  kFileSeekError = 8,
  kFileShortRead = 10,
};

class FileStream {
 public:
  FileStream() = default;
  virtual ~FileStream();
  FileStream(const FileStream&) = delete;
  FileStream& operator=(const FileStream&) = delete;

  bool IsOpen() const { return fd_ != -1; }

  [[nodiscard]] int OpenRead(const char* path);
  // As OpenRead, but an open that would wait (a FIFO's, for its writer)
  // does not: what it opens reads as usual.
  [[nodiscard]] int OpenReadAtOnce(const char* path);
  // Creates, or truncates an existing file; a FIFO without a reader fails
  // at once instead of waiting for one.
  [[nodiscard]] int OpenWrite(const char* path);
  [[nodiscard]] int Create(const char* path, int unused);
  [[nodiscard]] int CreateNew(const char* path);   // fails when the file exists
  [[nodiscard]] int OpenAppend(const char* path);  // positioned at the end
  [[nodiscard]] int OpenRead(const FilePath& path) { return OpenRead(path.Name()); }
  [[nodiscard]] int OpenReadAtOnce(const FilePath& path) { return OpenReadAtOnce(path.Name()); }
  [[nodiscard]] int OpenWrite(const FilePath& path) { return OpenWrite(path.Name()); }
  [[nodiscard]] int Create(const FilePath& path, int unused) { return Create(path.Name(), unused); }
  [[nodiscard]] int OpenAppend(const FilePath& path) { return OpenAppend(path.Name()); }

  // Every byte is written (or 7); every failure closes the stream. A pipe
  // whose reader has gone fails the write with no SIGPIPE.
  [[nodiscard]] int Write(const void* bytes, unsigned length);
  // Exactly length bytes are read, else 6 or 10; every failure closes the stream.
  [[nodiscard]] int Read(void* buffer, unsigned length);
  // Exactly length bytes from `offset`, else 6 or 10; neither the position
  // nor the stream changes, so a reader may go over the same bytes again.
  [[nodiscard]] int ReadAt(void* buffer, unsigned length, long offset) const;
  int Close();
  // Bytes in the file; -1 when unknown (no file, or not a regular file).
  long Size() const;
  long Seek(long offset, int whence);
  long Seek(long offset);

  [[nodiscard]] static int ReadAll(const char* path, ByteString& out);
  [[nodiscard]] static int WriteAll(const char* path, const void* bytes, unsigned length);

 private:
  int Opened();
  ssize_t WriteWithoutSigpipe(const char* bytes, size_t length);

  int fd_ = -1;
  bool pipeLike_ = false;  // a FIFO or a socket: a write may raise SIGPIPE
};

}  // namespace tornell

/*
 * Wraps one zlib inflate stream behind a start, feed and drain cycle: Init opens the stream with
 * the given window bits, SetInput hands it a segment, and Inflate is called repeatedly into an
 * output buffer while HasMore reports that input is left or the last call filled the output
 * completely. The engine_ flag records whether zlib state is live, so Reset, which Init and the
 * destructor both run, ends the stream only when one was opened.
 */
#include <tornell/http/decode/ContentDecompressor.h>

#include <cstring>

namespace tornell {

ContentDecompressor::ContentDecompressor() { std::memset(&stream_, 0, sizeof stream_); }

ContentDecompressor::~ContentDecompressor() { Reset(); }

int ContentDecompressor::Reset() {
  if (engine_) inflateEnd(&stream_);
  engine_ = false;
  // Zeroing the stream after inflateEnd leaves no stale pointers for the next Init.
  std::memset(&stream_, 0, sizeof stream_);
  inputLength_ = 0;
  finished_ = 0;
  inputLeft_ = 0;
  return 0;
}

int ContentDecompressor::Init(int windowBits) {
  // Resetting first ends any stream still open, so calling Init twice does not leak zlib state.
  Reset();
  if (inflateInit2(&stream_, windowBits) != Z_OK) return 1;
  engine_ = true;
  return 0;
}

void ContentDecompressor::SetInput(const unsigned char* data, int offset, int length) {
  // A negative length becomes an empty input; the offset is applied only when data is non-null.
  if (length < 0) length = 0;
  stream_.next_in = const_cast<Bytef*>(data != nullptr ? data + offset : nullptr);
  stream_.avail_in = static_cast<uInt>(length);
  inputLength_ = length;
  inputLeft_ = length;
}

int ContentDecompressor::HasMore() const {
  if (finished_) return 0;
  // A full output buffer may mean zlib holds more output, so it counts as more even with no input
  // left.
  return (stream_.avail_in > 0 || stream_.avail_out == 0) ? 1 : 0;
}

int ContentDecompressor::Inflate(unsigned char* out, int offset, int size, int& produced) {
  produced = 0;
  if (!engine_ || out == nullptr || size <= 0) return 1;
  stream_.next_out = out + offset;
  stream_.avail_out = static_cast<uInt>(size);
  const bool hadInput = stream_.avail_in > 0;
  const int result = inflate(&stream_, Z_NO_FLUSH);
  // Z_BUF_ERROR with no input is only "no progress" and passes; with input it is a failure.
  if (result != Z_OK && result != Z_STREAM_END && !(result == Z_BUF_ERROR && !hadInput)) return 1;
  produced = size - static_cast<int>(stream_.avail_out);
  inputLeft_ = static_cast<int>(stream_.avail_in);
  if (result == Z_STREAM_END) finished_ = 1;
  return 0;
}

}  // namespace tornell

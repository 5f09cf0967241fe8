#pragma once
// The content-decoding stage of a response body: "gzip" and "deflate" bodies
// are inflated segment by segment and handed on in blocks as they come out.
#include <cstdint>
#include <memory>

#include <tornell/core/text/ByteString.h>
#include <tornell/http/decode/ContentDecompressor.h>

namespace tornell {

// Receiver of the decoded bytes; a non-zero result stops the stage with it.
class DecodedSink {
 public:
  virtual ~DecodedSink() = default;
  [[nodiscard]] virtual int OnDecoded(const unsigned char* data, int length) = 0;
};

class ContentDecoder {
 public:
  enum Mode { kNone = 0, kGzip = 1, kDeflate = 2 };
  static constexpr int kBlockSize = 65536;
  // A gzip header (name, comment, extra field) never needs more.
  static constexpr int kMaxGzipHeader = 65536;
  // Codings stacked on one body, at most; each holds a 64 KB block.
  static constexpr int kMaxCodings = 5;

  ContentDecoder() = default;
  ContentDecoder(const ContentDecoder&) = delete;
  ContentDecoder& operator=(const ContentDecoder&) = delete;

  // Back to no decoding, buffers emptied.
  [[nodiscard]] int Reset();
  // A Content-Encoding value: its codings, in the order they were applied,
  // join those of the values before it. "gzip", "x-gzip" and "deflate"
  // (ASCII case ignored) are undone, "identity" is none; any other coding
  // fails, as a body still encoded would be no body.
  [[nodiscard]] int OnContentEncoding(const char* value);
  // The coding undone first.
  int Mode() const { return mode_; }

  // One body segment; decoded bytes go to the sink. Without a mode the segment
  // goes through unchanged.
  [[nodiscard]] int Feed(const unsigned char* data, int length, DecodedSink& sink);
  // The body is complete: a stream that stopped short of its end is a failure.
  [[nodiscard]] int Finish();

  // The text of the stage that failed.
  const ByteString& ErrorText() const {
    return errorText_.IsEmpty() && next_ != nullptr ? next_->ErrorText() : errorText_;
  }

 private:
  enum Phase { kHeader, kBody, kTrailer, kDone };

  class ChainSink;

  [[nodiscard]] int Fail(int status, const char* text);
  [[nodiscard]] int AddCoding(int mode);
  [[nodiscard]] int ReserveBlock();
  [[nodiscard]] int FeedStage(const unsigned char* data, int length, DecodedSink& sink);
  [[nodiscard]] int FeedHeader(const unsigned char*& data, int& length, DecodedSink& sink);
  [[nodiscard]] int FeedBody(const unsigned char* data, int length, int& used, DecodedSink& sink);
  [[nodiscard]] int FeedTrailer(const unsigned char*& data, int& length);

  ContentDecompressor engine_;
  int mode_ = kNone;
  Phase phase_ = kHeader;
  ByteString header_;   // gzip member header, or the first two bytes of a deflate body
  ByteString trailer_;  // CRC-32 and length behind a gzip member
  uint32_t crc_ = 0;
  uint32_t size_ = 0;
  bool fed_ = false;
  int members_ = 0;
  unsigned char* block_ = nullptr;
  ByteString blockStore_;
  ByteString errorText_;
  // The coding applied before this one, undone on this stage's output.
  std::unique_ptr<ContentDecoder> next_;
  int codings_ = 0;
};

}  // namespace tornell

/*
 * Undoes the gzip and deflate content codings as a chain of ContentDecoder stages.
 * OnContentEncoding reads the field, and AddCoding makes the last listed coding this stage while
 * earlier ones move down next_. Feed runs bytes through this stage, and ChainSink passes its
 * output to the next stage's Feed until it reaches the caller's sink. Each stage steps through
 * header, body and trailer phases; gzip loops back to header for each member, and deflate ends in
 * kDone. Finish, after the last Feed, checks that every stage stopped at a whole-stream boundary.
 */
#include <tornell/http/decode/ContentDecoder.h>

#include <zlib.h>

#include <strings.h>

#include <new>

#include <tornell/core/base/Status.h>
#include <tornell/core/text/TextUtils.h>
#include <tornell/http/base/HttpStatus.h>
#include <tornell/http/decode/GzipHeader.h>

namespace tornell {

namespace {

constexpr char kInitText[] = "Could not initialize decompressor.";
constexpr char kInflateText[] = "Could not decompress content.";
constexpr char kGzipHeaderText[] = "The GZIP header is invalid.";
constexpr char kUnsupportedText[] = "HTTP protocol error. Unsupported Content-Encoding.";
constexpr char kTooManyText[] = "HTTP protocol error. Too many Content-Encoding codings.";
constexpr int kGzipTrailer = 8;

// Reads little-endian, the byte order of the gzip trailer fields.
uint32_t ReadLittle32(const unsigned char* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

// RFC 1950: deflate method, 32 KB window at most, header checksum.
bool IsZlibHeader(unsigned char cmf, unsigned char flg) {
  // For example 0x78 0x9C: method 8, window nibble 7, and 0x789C = 30876 = 31*996, so it is zlib;
  // anything failing is taken as raw deflate.
  return (cmf & 0x0F) == 8 && (cmf >> 4) <= 7 && ((cmf << 8) | flg) % 31 == 0;
}

}  // namespace

int ContentDecoder::Fail(int status, const char* text) {
  // If storing the text fails, that status is returned in place of status.
  TORNELL_TRY(errorText_.Set(text));
  return status;
}

// Hands a stage's output to the stage after it.
class ContentDecoder::ChainSink : public DecodedSink {
 public:
  ChainSink(ContentDecoder& next, DecodedSink& sink) : next_(next), sink_(sink) {}
  // Each stage's output becomes the next stage's input, recursing down the chain.
  int OnDecoded(const unsigned char* data, int length) override { return next_.Feed(data, length, sink_); }

 private:
  ContentDecoder& next_;
  DecodedSink& sink_;
};

// Later stages are dropped with next_; the block buffer is kept for reuse.
int ContentDecoder::Reset() {
  engine_.Reset();
  mode_ = kNone;
  next_.reset();
  codings_ = 0;
  errorText_.Clear();
  phase_ = kHeader;
  crc_ = 0;
  size_ = 0;
  fed_ = false;
  members_ = 0;
  TORNELL_TRY(header_.Set(""));
  return trailer_.Set("");
}

// Tokens are split by commas and blanks; "gzip deflate" fails, because blanks after a token must
// lead to ',' or the end.
int ContentDecoder::OnContentEncoding(const char* value) {
  if (value == nullptr) return kStatusOk;
  const char* p = value;
  while (*p != '\0') {
    while (*p == ' ' || *p == '\t' || *p == ',') ++p;
    const char* start = p;
    while (*p != '\0' && *p != ',' && *p != ' ' && *p != '\t') ++p;
    const int length = static_cast<int>(p - start);
    while (*p == ' ' || *p == '\t') ++p;
    if (*p != '\0' && *p != ',') return Fail(kHttpStatusProtocolError, kUnsupportedText);
    // Empty tokens, from ",," or a trailing comma, are skipped.
    if (length == 0) continue;
    // RFC 9110 8.4.1.3: "x-gzip" is gzip.
    if ((length == 4 && strncasecmp(start, "gzip", 4) == 0) || (length == 6 && strncasecmp(start, "x-gzip", 6) == 0)) {
      TORNELL_TRY(AddCoding(kGzip));
    } else if (length == 7 && strncasecmp(start, "deflate", 7) == 0) {
      TORNELL_TRY(AddCoding(kDeflate));
    } else if (!(length == 8 && strncasecmp(start, "identity", 8) == 0) &&
               // Not registered, but servers send it meaning identity, and curl takes it so.
               !(length == 4 && strncasecmp(start, "none", 4) == 0)) {
      // identity and none add no stage.
      return Fail(kHttpStatusProtocolError, kUnsupportedText);
    }
  }
  return kStatusOk;
}

// The coding applied last is undone first: it becomes this stage, and the
// codings before it move one stage on. Nothing has been fed yet.
int ContentDecoder::AddCoding(int mode) {
  if (codings_ == kMaxCodings) return Fail(kHttpStatusProtocolError, kTooManyText);
  if (mode_ != kNone) {
    // For "gzip, deflate" this stage becomes deflate and the gzip stage moves to next_, so deflate
    // is undone first.
    std::unique_ptr<ContentDecoder> moved(new (std::nothrow) ContentDecoder);
    if (moved == nullptr) return Fail(kHttpStatusProtocolError, kInitText);
    moved->mode_ = mode_;
    moved->next_ = std::move(next_);
    // Each stage inflates into its own block.
    if (moved->ReserveBlock() != kStatusOk) return Fail(kHttpStatusProtocolError, kInitText);
    next_ = std::move(moved);
  }
  mode_ = mode;
  ++codings_;
  if (ReserveBlock() != kStatusOk) {
    mode_ = kNone;
    return Fail(kHttpStatusProtocolError, kInitText);
  }
  return kStatusOk;
}

int ContentDecoder::ReserveBlock() {
  // The buffer only grows, so a reused decoder keeps its block.
  if (blockStore_.Length() < kBlockSize) TORNELL_TRY(blockStore_.Resize(kBlockSize));
  block_ = blockStore_.Bytes();
  return kStatusOk;
}

int ContentDecoder::FeedHeader(const unsigned char*& data, int& length, DecodedSink& sink) {
  const int had = header_.Length();
  // Deflate needs just two bytes to pick zlib or raw; gzip gathers up to kMaxGzipHeader.
  const int need = mode_ == kGzip ? kMaxGzipHeader : 2;
  // take is the smaller of the bytes offered and the room left.
  const int take = length < need - had ? length : need - had;
  TORNELL_TRY(header_.Append(data, take));

  if (mode_ == kDeflate) {
    data += take;
    length -= take;
    if (header_.Length() < 2) return kStatusOk;
    const int windowBits = IsZlibHeader(header_.Bytes()[0], header_.Bytes()[1])
                               ? ContentDecompressor::kZlibDeflate
                               : ContentDecompressor::kRawDeflate;
    if (engine_.Init(windowBits) != 0) return Fail(kHttpStatusProtocolError, kInitText);
    phase_ = kBody;
    // The two bytes belong to the stream itself, so they are fed to the engine; they are copied
    // out because header_ is cleared first.
    ByteString first;
    TORNELL_TRY(first.Assign(header_));
    TORNELL_TRY(header_.Set(""));
    int used = 0;
    return FeedBody(first.Bytes(), first.Length(), used, sink);
  }

  // Foreign bytes fail at once instead of being gathered as a header.
  static constexpr unsigned char kMagic[3] = {0x1F, 0x8B, 0x08};
  // Only bytes gathered so far are checked, so a wrong first byte fails at once.
  for (int i = 0; i < header_.Length() && i < 3; ++i) {
    if (header_.Bytes()[i] != kMagic[i]) return Fail(kHttpStatusBadGzipHeader, kGzipHeaderText);
  }
  int end = 0;
  // A zero result means the header is not complete yet; otherwise end is its length.
  if (http::GzipHeaderLength(header_.Bytes(), header_.Length(), end) == 0) {
    // A header still incomplete at kMaxGzipHeader bytes fails.
    if (header_.Length() >= kMaxGzipHeader) return Fail(kHttpStatusBadGzipHeader, kGzipHeaderText);
    data += take;
    length -= take;
    return kStatusOk;  // wait for the next segment
  }
  int start = 0;
  if (http::CheckGzipHeader(header_.Bytes(), header_.Length(), start) != kStatusOk) {
    return Fail(kHttpStatusBadGzipHeader, kGzipHeaderText);
  }
  // The header was incomplete before this segment, so it ends inside it; the
  // bytes behind it are left in the segment for the engine.
  data += end - had;
  length -= end - had;
  TORNELL_TRY(header_.Set(""));
  if (engine_.Init(ContentDecompressor::kRawDeflate) != 0) return Fail(kHttpStatusProtocolError, kInitText);
  phase_ = kBody;
  // The CRC starts from zlib's initial value for this member.
  crc_ = crc32(0L, Z_NULL, 0);
  size_ = 0;
  return kStatusOk;
}

int ContentDecoder::FeedBody(const unsigned char* data, int length, int& used, DecodedSink& sink) {
  used = 0;
  engine_.SetInput(data, 0, length);
  do {
    int produced = 0;
    // Output is taken a block at a time until the engine has no more; each block updates the CRC
    // and size the gzip trailer is checked against.
    if (engine_.Inflate(block_, 0, kBlockSize, produced) != 0) {
      return Fail(kHttpStatusProtocolError, kInflateText);
    }
    if (produced > 0) {
      crc_ = crc32(crc_, block_, static_cast<uInt>(produced));
      // uint32_t wraps, matching the trailer's size modulo 2^32.
      size_ += static_cast<uint32_t>(produced);
      TORNELL_TRY(sink.OnDecoded(block_, produced));
    }
  } while (engine_.HasMore());
  // used is what the engine consumed; the caller advances past it.
  used = length - engine_.InputLeft();
  if (engine_.Finished()) {
    // Reset so the next gzip member starts a fresh Init.
    engine_.Reset();
    if (mode_ == kGzip) {
      phase_ = kTrailer;
    } else {
      used = length;  // nothing follows a deflate stream
      phase_ = kDone;
      ++members_;
    }
  }
  return kStatusOk;
}

int ContentDecoder::FeedTrailer(const unsigned char*& data, int& length) {
  // The eight trailer bytes may arrive across several segments.
  const int take = length < kGzipTrailer - trailer_.Length() ? length : kGzipTrailer - trailer_.Length();
  TORNELL_TRY(trailer_.Append(data, take));
  data += take;
  length -= take;
  if (trailer_.Length() < kGzipTrailer) return kStatusOk;
  const uint32_t crc = ReadLittle32(trailer_.Bytes());
  const uint32_t size = ReadLittle32(trailer_.Bytes() + 4);
  TORNELL_TRY(trailer_.Set(""));
  // A CRC or size mismatch fails the way a bad stream does.
  if (crc != crc_ || size != size_) return Fail(kHttpStatusProtocolError, kInflateText);
  ++members_;
  phase_ = kHeader;  // another member may follow
  return kStatusOk;
}

int ContentDecoder::Feed(const unsigned char* data, int length, DecodedSink& sink) {
  // Null or empty input is ignored.
  if (data == nullptr || length <= 0) return kStatusOk;
  // With no coding the bytes go straight to the sink.
  if (mode_ == kNone) return sink.OnDecoded(data, length);
  if (next_ == nullptr) return FeedStage(data, length, sink);
  // The chain sink lives only for this call.
  ChainSink chain(*next_, sink);
  return FeedStage(data, length, chain);
}

int ContentDecoder::FeedStage(const unsigned char* data, int length, DecodedSink& sink) {
  // Marks that Finish must check completeness.
  fed_ = true;
  // Once a deflate stream is done, any later bytes are dropped.
  while (length > 0 && phase_ != kDone) {
    if (phase_ == kHeader) {
      TORNELL_TRY(FeedHeader(data, length, sink));
    } else if (phase_ == kTrailer) {
      TORNELL_TRY(FeedTrailer(data, length));
    } else {
      int used = 0;
      TORNELL_TRY(FeedBody(data, length, used, sink));
      data += used;
      length -= used;
    }
  }
  return kStatusOk;
}

int ContentDecoder::Finish() {
  if (mode_ == kNone || !fed_) return kStatusOk;
  // Whole members only: a body cut inside a stream or a trailer did not
  // arrive complete.
  const bool complete = mode_ == kDeflate ? phase_ == kDone : members_ > 0 && phase_ == kHeader && header_.IsEmpty();
  // A complete stage hands the check on to the next stages.
  if (complete) return next_ != nullptr ? next_->Finish() : kStatusOk;
  // A partial header of a following member fails as a bad gzip header.
  if (mode_ == kGzip && phase_ == kHeader && !header_.IsEmpty()) return Fail(kHttpStatusBadGzipHeader, kGzipHeaderText);
  return Fail(kHttpStatusProtocolError, kInflateText);
}

}  // namespace tornell

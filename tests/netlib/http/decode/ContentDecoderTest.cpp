// Content decoding against bodies written by Python's gzip and zlib: every
// gzip header flag, zlib and raw deflate, segments of any size; damaged and
// cut streams fail.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Compressed.h"
#include "TestSupport.h"
#include "TestText.h"
#include <tornell/http/base/HttpStatus.h>
#include <tornell/http/decode/ContentDecoder.h>
#include <tornell/http/decode/GzipHeader.h>

using namespace tornell;

namespace {

// Sink that appends each decoded segment and records the largest segment length and the number of
// calls. It always returns 0.
struct Collect : DecodedSink {
  int OnDecoded(const unsigned char* data, int length) override {
    out.append(reinterpret_cast<const char*>(data), static_cast<size_t>(length));
    if (length > largest) largest = length;
    ++segments;
    return 0;
  }
  std::string out;
  int largest = 0;
  int segments = 0;
};

// One row of the script's output: a name, the coding "gzip" or "deflate", the encoded bytes and
// the bytes they must decode to.
struct Body {
  std::string name, coding, compressed, plain;
};

// The script runs at most once per process. loaded is set before it runs, so a failed run is not
// retried and leaves the list empty. The tests' check for 11 rows then turns that into a skip.
const std::vector<Body>& Bodies() {
  static std::vector<Body> bodies;
  static bool loaded = false;
  if (loaded) return bodies;
  loaded = true;
  // member() writes a gzip header by hand. The flags byte chooses which optional fields follow: an
  // extra field with a two-byte little-endian length, a NUL-ended name, a NUL-ended comment, and
  // the low 16 bits of a CRC-32 over the header. Then come raw deflate data, the CRC-32 of the
  // plain bytes, and their length mod 2^32. big is 250000 bytes, partly random. The row order
  // matters, because the damage test takes rows 0 and 7 by index.
  const std::string script = R"PY(
import gzip, io, random, zlib
random.seed(3)
def raw(data):
    c = zlib.compressobj(6, zlib.DEFLATED, -15)
    return c.compress(data) + c.flush()
def member(data, flags=0, extra=b'', name=b'', comment=b''):
    h = b'\x1f\x8b\x08' + bytes([flags]) + b'\x00\x00\x00\x00\x00\xff'
    if flags & 4: h += len(extra).to_bytes(2, 'little') + extra
    if flags & 8: h += name + b'\x00'
    if flags & 16: h += comment + b'\x00'
    if flags & 2: h += (zlib.crc32(h) & 0xffff).to_bytes(2, 'little')
    return h + raw(data) + zlib.crc32(data).to_bytes(4, 'little') + (len(data) & 0xffffffff).to_bytes(4, 'little')
small = b'hello gzip world\n' * 10
big = bytes(random.getrandbits(8) for _ in range(50000)) + b'A' * 200000
named = io.BytesIO()
with gzip.GzipFile(filename='name.txt', mode='wb', fileobj=named, mtime=0) as f:
    f.write(small)
rows = [
    ('gzip', 'gzip', gzip.compress(small), small),
    ('gzip-fname', 'gzip', named.getvalue(), small),
    ('gzip-fextra-fhcrc', 'gzip', member(small, 4 | 2, extra=b'ab\x03\x00xyz'), small),
    ('gzip-every-flag', 'gzip', member(small, 2 | 4 | 8 | 16, extra=b'\x00' * 300, name=b'n.txt', comment=b'c'), small),
    ('gzip-big', 'gzip', gzip.compress(big), big),
    ('gzip-two-members', 'gzip', member(b'first ') + member(b'second'), b'first second'),
    ('gzip-empty', 'gzip', gzip.compress(b''), b''),
    ('deflate-zlib', 'deflate', zlib.compress(small), small),
    ('deflate-raw', 'deflate', raw(small), small),
    ('deflate-big', 'deflate', zlib.compress(big), big),
    # An extra field with no later field to stop a walk that went past it.
    ('gzip-fextra', 'gzip', member(small, 4, extra=b'E' * 300), small),
]
for name, coding, packed, plain in rows:
    print(name, coding, packed.hex(), plain.hex() or '-')
)PY";
  bool ok = true;
  const std::string out = testsupport::RunPython(script, ok);
  if (!ok) return bodies;
  for (const std::string& line : testsupport::Lines(out)) {
    const std::vector<std::string> w = testsupport::Words(line);
    // An empty plain body is printed as '-'. Its hex would be empty, so Words would return only
    // three words and the row would be dropped here.
    if (w.size() != 4) continue;
    bodies.push_back({w[0], w[1], testsupport::Unhex(w[2]), w[3] == "-" ? "" : testsupport::Unhex(w[3])});
  }
  return bodies;
}

// Feeds the body in segments of the given sizes (cycled); returns the first failure.
int Decode(ContentDecoder& decoder, const std::string& body, const std::vector<int>& sizes, Collect& sink) {
  // Segment sizes repeat in a cycle and are cut to what remains. For example, {5, 1, 7, 300, 2} on
  // a 20-byte body feeds 5, 1, 7 and then 7. Finish runs only after every Feed succeeded, and an
  // empty body goes straight to Finish.
  size_t at = 0;
  for (size_t i = 0; at < body.size(); ++i) {
    const size_t n = std::min(body.size() - at, static_cast<size_t>(sizes[i % sizes.size()]));
    const int status = decoder.Feed(reinterpret_cast<const unsigned char*>(body.data() + at), static_cast<int>(n), sink);
    if (status != 0) return status;
    at += n;
  }
  return decoder.Finish();
}

TEST(ContentDecoder, PythonBodiesInAnySegments) {
  const std::vector<Body>& bodies = Bodies();
  REQUIRE_OR_SKIP(bodies.size() == 11, "/usr/bin/python3 with gzip and zlib");
  // The splits are the whole body in one Feed (1 << 30 is cut to its size), single bytes, an
  // irregular cycle, and 64 KiB followed by 3 bytes.
  const std::vector<std::vector<int>> splits = {{1 << 30}, {1}, {5, 1, 7, 300, 2}, {65536, 3}};
  for (const Body& b : bodies) {
    for (const auto& sizes : splits) {
      if (sizes[0] == 1 && b.compressed.size() > 20000) continue;  // byte by byte only where it is quick
      SCOPED_TRACE(b.name + " segments " + std::to_string(sizes[0]));
      ContentDecoder decoder;
      // "GZIP" in capitals checks that coding names match in any case.
      ASSERT_EQ(decoder.OnContentEncoding(b.coding == "gzip" ? "GZIP" : "deflate"), 0);
      Collect sink;
      ASSERT_EQ(Decode(decoder, b.compressed, sizes, sink), 0) << decoder.ErrorText().CStr();
      EXPECT_TRUE(sink.out == b.plain);
      EXPECT_LE(sink.largest, ContentDecoder::kBlockSize);
      // Only the two 250000-byte bodies pass this size. Output must come out in more than three
      // segments, not be held back until the end.
      if (b.plain.size() > 200000) {
        EXPECT_GT(sink.segments, 3);  // handed on as it comes out
      }
    }
  }
}

TEST(ContentDecoder, DamagedAndCutStreamsFail) {
  const std::vector<Body>& bodies = Bodies();
  REQUIRE_OR_SKIP(bodies.size() == 11, "/usr/bin/python3 with gzip and zlib");
  // Rows 0 and 7 of the script: gzip of small and the zlib stream of small.
  const Body& gz = bodies[0];
  const Body& zl = bodies[7];
  struct Damage {
    std::string name, coding, body;
    int status;
    const char* text;
  };
  std::string crc = gz.compressed;
  // The trailer is the last 8 bytes. This flips a bit in the first CRC byte, and the next change
  // flips a bit in the last length byte.
  crc[crc.size() - 8] ^= 1;
  std::string length = gz.compressed;
  length[length.size() - 1] ^= 1;
  std::string magic = gz.compressed;
  magic[1] = 0x8c;
  std::string method = gz.compressed;
  // The method byte that the script writes as 8.
  method[2] = 7;
  // The name flag is set, but the 70000 name bytes never end with a NUL, so the header never ends.
  std::string longName = std::string("\x1f\x8b\x08\x08\0\0\0\0\0\xff", 10) + std::string(70000, 'n');
  // An extra field said to be 300 bytes long, the body ending 28 bytes into it.
  std::string shortExtra = std::string("\x1f\x8b\x08\x04\0\0\0\0\0\xff\x2c\x01", 12) + std::string(28, 'E');
  // Faults in the header give kHttpStatusBadGzipHeader, and faults in the data or trailer give
  // kHttpStatusProtocolError. "cut in stream" drops the 8 trailer bytes and 4 more. "cut in
  // header" keeps 6 of the 10 fixed bytes. "garbage" after a complete member is read as the header
  // of a next member. "zlib cut" drops the 4-byte Adler-32 and 2 more bytes.
  const Damage cases[] = {
      {"crc", "gzip", crc, kHttpStatusProtocolError, "Could not decompress content."},
      {"length", "gzip", length, kHttpStatusProtocolError, "Could not decompress content."},
      {"cut in stream", "gzip", gz.compressed.substr(0, gz.compressed.size() - 12), kHttpStatusProtocolError,
       "Could not decompress content."},
      {"cut in trailer", "gzip", gz.compressed.substr(0, gz.compressed.size() - 3), kHttpStatusProtocolError,
       "Could not decompress content."},
      {"cut in header", "gzip", gz.compressed.substr(0, 6), kHttpStatusBadGzipHeader, "The GZIP header is invalid."},
      {"magic", "gzip", magic, kHttpStatusBadGzipHeader, "The GZIP header is invalid."},
      {"method", "gzip", method, kHttpStatusBadGzipHeader, "The GZIP header is invalid."},
      {"endless name", "gzip", longName, kHttpStatusBadGzipHeader, "The GZIP header is invalid."},
      {"extra past the end", "gzip", shortExtra, kHttpStatusBadGzipHeader, "The GZIP header is invalid."},
      {"garbage", "gzip", gz.compressed + "junk after the member", kHttpStatusBadGzipHeader, "The GZIP header is invalid."},
      {"zlib cut", "deflate", zl.compressed.substr(0, zl.compressed.size() - 6), kHttpStatusProtocolError,
       "Could not decompress content."},
      {"zlib adler", "deflate", zl.compressed.substr(0, zl.compressed.size() - 1) + "\x01",
       kHttpStatusProtocolError, "Could not decompress content."},
      {"not deflate", "deflate", std::string("\xff\xff\xff\xff", 4), kHttpStatusProtocolError,
       "Could not decompress content."},
  };
  for (const Damage& d : cases) {
    // Each body goes whole and in 3-byte pieces, so a fault that spans Feed calls must give the
    // same status and text.
    for (int segment : {1 << 30, 3}) {
      ContentDecoder decoder;
      ASSERT_EQ(decoder.OnContentEncoding(d.coding.c_str()), 0);
      Collect sink;
      EXPECT_EQ(Decode(decoder, d.body, {segment}, sink), d.status) << d.name;
      EXPECT_STREQ(decoder.ErrorText().CStr(), d.text) << d.name;
    }
  }
}

TEST(ContentDecoder, IdentityPassesThroughAndUnknownCodingsFail) {
  // "none" is sent by servers for identity.
  for (const char* coding : {"identity", "", " , IDENTITY ,", "none", "None, identity"}) {
    ContentDecoder decoder;
    ASSERT_EQ(decoder.OnContentEncoding(coding), 0);
    EXPECT_EQ(decoder.Mode(), ContentDecoder::kNone);
    Collect sink;
    ASSERT_EQ(Decode(decoder, "\x1f\x8b as is", {4}, sink), 0);
    EXPECT_EQ(sink.out, "\x1f\x8b as is");
  }
  // A body still encoded is never handed on as decoded.
  for (const char* coding : {"br", "gzip, br", "compress, deflate", "gzip;q=1", "gzip x", "nonex", "no"}) {
    ContentDecoder decoder;
    EXPECT_EQ(decoder.OnContentEncoding(coding), kHttpStatusProtocolError) << coding;
    EXPECT_STREQ(decoder.ErrorText().CStr(), "HTTP protocol error. Unsupported Content-Encoding.") << coding;
  }
  ContentDecoder deep;
  // Five codings in one value are accepted. A sixth in a later call fails, so the bound counts
  // codings across all values.
  ASSERT_EQ(deep.OnContentEncoding("gzip, gzip, gzip, gzip, gzip"), 0);
  EXPECT_EQ(deep.OnContentEncoding("gzip"), kHttpStatusProtocolError);
  EXPECT_STREQ(deep.ErrorText().CStr(), "HTTP protocol error. Too many Content-Encoding codings.");
  ContentDecoder decoder;
  ASSERT_EQ(decoder.OnContentEncoding("gzip"), 0);
  EXPECT_EQ(decoder.Finish(), 0);  // no body at all (HEAD, 204) is no cut stream
}

// Codings listed in the order they were applied, over one value or several,
// are undone last first, and the decoder once reset takes a body of one
// coding; a cut inner stream fails when the body ends.
TEST(ContentDecoder, StackedCodingsAreUndoneInTurn) {
  std::string plain;
  // 30000 letters, each i*7 mod 26 past 'a': a, h, o, ...
  for (int i = 0; i < 30000; ++i) plain += static_cast<char>('a' + i * 7 % 26);
  const std::string inner = testsupport::Compressed(plain, 15);  // zlib deflate
  const std::string both = testsupport::Compressed(inner, 31);   // then gzip
  // One value with identity in the middle, and two values using the x-gzip alias. Either way, Mode
  // reports the last coding listed.
  for (const std::vector<const char*>& values :
       {std::vector<const char*>{"deflate, identity, gzip"}, std::vector<const char*>{"Deflate", "x-gzip"}}) {
    for (const int segment : {1 << 30, 7}) {
      SCOPED_TRACE(std::string(values[0]) + " " + std::to_string(segment));
      ContentDecoder decoder;
      for (const char* value : values) {
        ASSERT_EQ(decoder.OnContentEncoding(value), 0);
      }
      EXPECT_EQ(decoder.Mode(), ContentDecoder::kGzip);
      Collect sink;
      ASSERT_EQ(Decode(decoder, both, {segment}, sink), 0) << decoder.ErrorText().CStr();
      EXPECT_TRUE(sink.out == plain);
      // Reset leaves no stage of that body behind to swallow the next one.
      ASSERT_EQ(decoder.Reset(), 0);
      ASSERT_EQ(decoder.OnContentEncoding("gzip"), 0);
      Collect next;
      ASSERT_EQ(Decode(decoder, testsupport::Compressed(plain, 31), {segment}, next), 0)
          << decoder.ErrorText().CStr();
      EXPECT_TRUE(next.out == plain);
    }
  }
  // The outer gzip is complete but wraps only half of the zlib stream. The failure shows up when
  // the body ends.
  const std::string cut = testsupport::Compressed(inner.substr(0, inner.size() / 2), 31);
  ContentDecoder decoder;
  ASSERT_EQ(decoder.OnContentEncoding("deflate, gzip"), 0);
  Collect sink;
  EXPECT_EQ(Decode(decoder, cut, {1 << 30}, sink), kHttpStatusProtocolError);
  EXPECT_STREQ(decoder.ErrorText().CStr(), "Could not decompress content.");
}

// Every prefix of a header is too short, however far its fields say they
// reach; only the whole header ends the walk, at its last byte.
TEST(GzipHeader, WaitsForTheWholeHeader) {
  // The named header is 10 fixed bytes plus "name.txt" and its NUL, 19 bytes. The extra header is
  // 10 + 2 + 300 = 312 bytes.
  const std::string named = std::string("\x1f\x8b\x08\x08\0\0\0\0\0\xff", 10) + "name.txt" + std::string(1, '\0');
  const std::string extra = std::string("\x1f\x8b\x08\x04\0\0\0\0\0\xff\x2c\x01", 12) + std::string(300, 'E');
  for (const std::string& header : {named, extra}) {
    // Each prefix in a buffer of its own size, so a read past it is caught.
    for (size_t length = 0; length < header.size(); ++length) {
      const std::vector<unsigned char> prefix(header.begin(), header.begin() + static_cast<long>(length));
      int position = 0;
      // For an unfinished header, GzipHeaderLength returns 0 and leaves position at 0.
      // CheckGzipHeader calls the same prefix invalid.
      EXPECT_EQ(http::GzipHeaderLength(prefix.data(), static_cast<int>(length), position), 0) << length;
      EXPECT_EQ(position, 0);
      EXPECT_EQ(http::CheckGzipHeader(prefix.data(), static_cast<int>(length), position), kHttpStatusBadGzipHeader);
    }
    const auto* bytes = reinterpret_cast<const unsigned char*>(header.data());
    int position = 0;
    // Only the full header gives 1, with position at its length (19 or 312).
    EXPECT_EQ(http::GzipHeaderLength(bytes, static_cast<int>(header.size()), position), 1);
    EXPECT_EQ(position, static_cast<int>(header.size()));
    position = 0;
    EXPECT_EQ(http::CheckGzipHeader(bytes, static_cast<int>(header.size()), position), 0);
  }
  const auto* bytes = reinterpret_cast<const unsigned char*>(named.data());

  // Five bytes of a body wait for more, with nothing delivered.
  ContentDecoder decoder;
  ASSERT_EQ(decoder.OnContentEncoding("gzip"), 0);
  Collect sink;
  // The decoder does not fail on a partial header the way CheckGzipHeader does. It keeps the 5
  // bytes and waits for more.
  ASSERT_EQ(decoder.Feed(bytes, 5, sink), 0);
  EXPECT_EQ(sink.segments, 0);
}

}  // namespace

// The HTTP/2 connection and stream engine in memory: the bytes it writes
// (read back with python3-hyperframe and python3-hpack) and its answers to
// frames written here byte for byte from RFC 7540.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "Http2EngineSupport.h"
#include "TestSupport.h"
#include "TestText.h"
#include <tornell/http/h2/Http2Connection.h>

using namespace tornell;
using h2test::Frame;
using h2test::MemoryOwner;
using h2test::U32;
using testsupport::Hex;

namespace {

const std::string kEngineOracle = std::string(H2_TEST_DIR) + "/engine_oracle.py";

std::vector<std::string> Describe(const std::string& bytes) {
  bool ok = false;
  const std::string out = testsupport::RunCommand("/usr/bin/python3 '" + kEngineOracle + "' describe", Hex(bytes), ok);
  return ok ? testsupport::Lines(out) : std::vector<std::string>{"<oracle failed>"};
}

bool HaveOracle() { return testsupport::HavePythonModule("hpack") && testsupport::HavePythonModule("hyperframe"); }

// A header list of the entries (StringList cannot be copied: it is filled in place).
struct List {
  List(const std::vector<std::string>& entries) {
    for (const std::string& entry : entries) EXPECT_EQ(list.Add(entry.data(), static_cast<int>(entry.size())), 0);
  }
  operator StringList&() { return list; }
  StringList list;
};

List GetHeaders() {
  return List({":method", "GET", ":scheme", "https", ":path", "/index.html", ":authority", "localhost:443",
               "Connection", "keep-alive", "TE", "trailers", "Upgrade", "h2c", "Content-Type", "text/plain"});
}

// A connection with the preface sent and stream 1 open (a GET, or a request
// with a body), what it wrote so far dropped.
struct Opened {
  explicit Opened(bool endStream = true) : owner(connection) {
    EXPECT_EQ(connection.SendPreface(), 0);
    List headers = GetHeaders();
    EXPECT_EQ(connection.OpenStream(headers, endStream), 0);
    owner.TakeSent();
  }
  Http2Connection connection;
  MemoryOwner owner;
};

const std::string kStatus200 = "88";  // indexed :status 200 (RFC 7541 Appendix A, index 8)
const std::string kIncrementToTarget = U32(kHttp2ReceiveWindow - 65535);

}  // namespace

TEST(Http2Engine, FirstRequestWritesPrefaceSettingsWindowAndHeaders) {
  REQUIRE_OR_SKIP(HaveOracle(), "python3-hpack or python3-hyperframe is not installed");
  Http2Connection connection;
  MemoryOwner owner(connection);
  ASSERT_EQ(connection.SendPreface(), 0);
  List headers = GetHeaders();
  ASSERT_EQ(connection.OpenStream(headers, true), 0);
  const std::string first = owner.TakeSent();
  // The preface, SETTINGS (3 = 100, 4 = 65535, 6 = 262144) and the
  // connection WINDOW_UPDATE, byte for byte.
  EXPECT_EQ(Hex(first.substr(0, 24 + 27 + 13)),
            Hex("PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n") + "000012040000000000" "000300000064" "00040000ffff" +
                "000600040000" "000004080000000000" "0000ffff");
  EXPECT_EQ(Describe(first),
            (std::vector<std::string>{
                "preface", "4 0 0 3=100 4=65535 6=262144", "8 0 0 65535",
                "1 5 1 :method=GET|:scheme=https|:path=/index.html|:authority=localhost:443|content-type=text/plain",
                "8 0 1 " + std::to_string(kHttp2ReceiveWindow - 65535)}));
  EXPECT_EQ(connection.ConnectionReceiveWindow(), 131070);
  // The next request on the same connection: stream 3, no preface.
  List again = GetHeaders();
  ASSERT_EQ(connection.OpenStream(again, true), 0);
  const std::string next = owner.TakeSent();
  EXPECT_EQ(next.substr(0, 24).find("PRI"), std::string::npos);
  // Read after the first request, as the peer's decoder would.
  const std::vector<std::string> frames = Describe(first + next);
  ASSERT_EQ(frames.size(), 7u);
  EXPECT_EQ(frames[5].rfind("1 5 3 :method=GET", 0), 0u) << frames[5];
}

TEST(Http2Engine, LargeHeaderBlockGoesOnInContinuationFrames) {
  REQUIRE_OR_SKIP(HaveOracle(), "python3-hpack or python3-hyperframe is not installed");
  Http2Connection connection;
  MemoryOwner owner(connection);
  ASSERT_EQ(connection.SendPreface(), 0);
  owner.TakeSent();
  // Random-looking text Huffman cannot shrink much: 40000 bytes of value.
  std::string value;
  for (int i = 0; i < 40000; ++i) value += static_cast<char>('!' + (i * 7919) % 90);
  List headers({":method", "GET", ":path", "/", "x-big", value});
  ASSERT_EQ(connection.OpenStream(headers, true), 0);
  const std::vector<std::string> frames = Describe(owner.TakeSent());
  ASSERT_GE(frames.size(), 4u);
  EXPECT_EQ(frames[0], "1 1 1");  // HEADERS, END_STREAM, no END_HEADERS
  for (size_t i = 1; i + 2 < frames.size(); ++i) EXPECT_EQ(frames[i], "9 0 1");
  EXPECT_EQ(frames[frames.size() - 2], "9 4 1 :method=GET|:path=/|x-big=" + value);
}

TEST(Http2Engine, OddHeaderListFails) {
  Http2Connection connection;
  MemoryOwner owner(connection);
  List headers({":method", "GET", ":path"});
  EXPECT_EQ(connection.OpenStream(headers, true), 1);
  EXPECT_STREQ(connection.GetLastErrorText(), "PROTOCOL_ERROR: Send Headers Frame headersSize is 3.");
}

TEST(Http2Engine, ResponseEventsAreTheSameWholeAndByteByByte) {
  const std::string input =
      Frame(4, 0, 0, "000300000080" "000400010000") + Frame(4, 1, 0) +
      Frame(1, 4, 1, kStatus200 + "0f1004" + Hex("text")) +  // content-type (index 31) without indexing
      Frame(0x0a, 0, 0, "0102") +                              // an extension frame: ignored
      Frame(0, 0, 1, Hex("hello ")) + Frame(0, 8, 1, "03" + Hex("world") + "000000") +  // padded
      Frame(6, 0, 0, "0102030405060708") + Frame(0, 1, 1);
  std::vector<std::string> whole;
  std::string wholeSent;
  for (bool oneByOne : {false, true}) {
    Opened o;
    ASSERT_EQ(o.owner.Feed(input, oneByOne), 0) << o.connection.GetLastErrorText();
    EXPECT_EQ(o.owner.events, (std::vector<std::string>{"H :status: 200", "H content-type: text", "E", "D 6", "D 5",
                                                         "X"}));
    EXPECT_EQ(o.owner.body, "hello world");
    EXPECT_EQ(o.connection.GetMaxConcurrentStreams(), 128);
    EXPECT_EQ(o.connection.GetPeerInitialWindowSize(), 65536);
    // SETTINGS acknowledged, PING answered with its bytes; the connection
    // window (131070 less the first DATA's 6 bytes) is refilled to the
    // target at once.
    EXPECT_EQ(Hex(o.owner.sent),
              Hex(Frame(4, 1, 0) + Frame(8, 0, 0, U32(kHttp2ReceiveWindow - 131070 + 6)) +
                  Frame(6, 1, 0, "0102030405060708")));
    EXPECT_EQ(o.connection.Engine().State(), kStreamClosed);
    if (!oneByOne) {
      whole = o.owner.events;
      wholeSent = o.owner.sent;
    } else {
      EXPECT_EQ(o.owner.events, whole);
      EXPECT_EQ(o.owner.sent, wholeSent);
    }
    // Both ends are done: closing sends no RST_STREAM.
    o.owner.TakeSent();
    EXPECT_EQ(o.connection.CloseStream(), 0);
    EXPECT_EQ(o.owner.sent, "");
  }
}

TEST(Http2Engine, HeaderBlockSplitIntoContinuationAtEveryOffset) {
  const std::string block = kStatus200 + "0003" + Hex("foo") + "03" + Hex("bar") + "400178" + "0179";  // foo: bar, x: y (indexed)
  const std::string blockBytes = testsupport::Unhex(block);
  for (size_t cut = 0; cut <= blockBytes.size(); ++cut) {
    Opened o;
    const std::string first = Hex(blockBytes.substr(0, cut));
    const std::string rest = Hex(blockBytes.substr(cut));
    const std::string input = Frame(1, 1, 1, first) + Frame(9, 0, 1, "") + Frame(9, 4, 1, rest);
    ASSERT_EQ(o.owner.Feed(input), 0) << cut << " " << o.connection.GetLastErrorText();
    EXPECT_EQ(o.owner.events, (std::vector<std::string>{"H :status: 200", "H foo: bar", "H x: y", "E", "X"})) << cut;
  }
}

struct FailureCase {
  const char* name;
  std::string input;
  int code;
  const char* text;  // nullptr: not checked
};

TEST(Http2Engine, ViolationsFailWithTheirCodeAndText) {
  const std::vector<FailureCase> cases = {
      {"settings ack with payload", Frame(4, 1, 0, "000100001000"), 6,
       "FRAME_SIZE_ERROR: Receive Settings Frame with Ack Flags but payloadLen is 6 not 0."},
      {"ping of 7 bytes", Frame(6, 0, 0, "01020304050607"), 6,
       "FRAME_SIZE_ERROR: Receive Ping Frame with PadLen 7 differet from Ping Frame PadLen should be 8."},
      {"ping on a stream", Frame(6, 0, 1, "0102030405060708"), 1,
       "PROTOCOL_ERROR: Receive Ping Frame with StreamIdentifier is not 0."},
      {"window increment 0", Frame(8, 0, 0, "00000000"), 1,
       "PROTOCOL_ERROR: Receive WindowUpdata Frame with WindowIncrement is 0."},
      {"connection window overflow", Frame(8, 0, 0, "7fffffff"), 3, nullptr},
      {"stream window overflow", Frame(8, 0, 1, "7fffffff"), 3, nullptr},
      {"enable push 2", Frame(4, 0, 0, "000200000002"), 1, nullptr},
      {"max frame size too small", Frame(4, 0, 0, "000500003fff"), 1, nullptr},
      {"max frame size too large", Frame(4, 0, 0, "000501000000"), 1, nullptr},
      {"initial window above 2^31-1", Frame(4, 0, 0, "000480000000"), 3, nullptr},
      {"initial window overflowing the open stream", Frame(8, 0, 1, "7fff0000") + Frame(4, 0, 0, "00047fffffff"), 3,
       nullptr},
      {"settings of 5 bytes", Frame(4, 0, 0, "0001000010"), 6, nullptr},
      {"frame above 16384, refused from its header", testsupport::Unhex("004001000000000001"), 6,
       "FRAME_SIZE_ERROR: Receive Frame with payload length 16385 more than 16384."},
      {"goaway on a stream", Frame(7, 0, 1, "0000000000000000"), 1,
       "PROTOCOL_ERROR: Receive GoAway Frame with StreamIdentifier is not 0."},
      {"rst_stream on stream 0", Frame(3, 0, 0, "00000008"), 1,
       "PROTOCOL_ERROR: Receive RstStream Frame with StreamIdentifier is 0."},
      {"data on stream 0", Frame(0, 0, 0, "00"), 1, "PROTOCOL_ERROR: Receive Data Frame with StreamIdentifier is 0."},
      {"continuation with no block", Frame(9, 4, 1, kStatus200), 1, nullptr},
      {"another frame inside a header block", Frame(1, 0, 1, kStatus200) + Frame(6, 0, 0, "0102030405060708"), 1,
       nullptr},
      {"continuation of another stream", Frame(1, 0, 1, kStatus200) + Frame(9, 4, 3, ""), 1, nullptr},
      {"bad padding", Frame(0, 8, 1, "05" + Hex("ab")), 1, nullptr},
      {"bad hpack index", Frame(1, 4, 1, "ff00"), 9, nullptr},
      {"data after the end of the stream", Frame(1, 5, 1, kStatus200) + Frame(0, 0, 1, "00"), 1, "PROTOCOL_ERROR"},
  };
  for (const FailureCase& c : cases) {
    for (bool oneByOne : {false, true}) {
      Opened o(false);
      EXPECT_EQ(o.owner.Feed(c.input, oneByOne), c.code) << c.name;
      if (c.text != nullptr) {
        EXPECT_STREQ(o.connection.GetLastErrorText(), c.text) << c.name;
      }
    }
  }
}

// The pad length byte is part of the payload: padding may take all the rest
// of it, never the byte that counts it.
TEST(Http2Engine, DataPaddingUpToThePayloadLength) {
  struct Case {
    const char* name;
    std::string payload;
    int code;
    std::vector<std::string> events;
  };
  const std::vector<Case> cases = {
      {"pad length 2 of 3, no data", "02" "0000", 0, {"H :status: 200", "E", "X"}},
      {"pad length 3 of 3", "03" "0000", 1, {"H :status: 200", "E"}},
  };
  for (const Case& c : cases) {
    Opened o;
    EXPECT_EQ(o.owner.Feed(Frame(1, 4, 1, kStatus200) + Frame(0, 9, 1, c.payload)), c.code) << c.name;
    EXPECT_EQ(o.owner.events, c.events) << c.name;
    if (c.code != 0) {
      EXPECT_STREQ(o.connection.GetLastErrorText(),
                   "PROTOCOL_ERROR: Receive Data Frame with PadLength 3 more than dataLen 2.");
    }
  }
}

// The connection's window bounds the data of all streams together, whatever
// the stream's own window leaves. Refilled after every frame, it never runs
// this low by itself: it is set for the test.
TEST(Http2Engine, DataBeyondTheConnectionWindowFails) {
  struct Case {
    const char* name;
    std::string data;
    int code;
  };
  const std::vector<Case> cases = {
      {"10 bytes in a window of 10", Frame(0, 1, 1, Hex("0123456789")), 0},
      {"11 bytes in a window of 10", Frame(0, 1, 1, Hex("0123456789a")), 3},
      {"8 bytes padded to 11 in a window of 10", Frame(0, 9, 1, "02" + Hex("01234567") + "0000"), 3},
  };
  for (const Case& c : cases) {
    Opened o;
    ASSERT_EQ(o.owner.Feed(Frame(1, 4, 1, kStatus200)), 0);
    ASSERT_GT(o.connection.Engine().StreamReceiveWindow(), 11);
    o.connection.SetConnectionReceiveWindow(10);
    EXPECT_EQ(o.owner.Feed(c.data), c.code) << c.name;
    if (c.code != 0) {
      EXPECT_STREQ(o.connection.GetLastErrorText(),
                   "FLOW_CONTROL_ERROR: Receive Data Frame of 11 bytes beyond the window of 10.")
          << c.name;
      EXPECT_EQ(o.owner.body, "") << c.name;
    } else {
      EXPECT_EQ(o.owner.body, "0123456789") << c.name;
    }
  }
}

TEST(Http2Engine, PeerResetEndsTheStreamWithItsError) {
  Opened o;
  ASSERT_EQ(o.owner.Feed(Frame(1, 4, 1, kStatus200) + Frame(3, 0, 1, "00000008")), 0);
  EXPECT_EQ(o.owner.events, (std::vector<std::string>{"H :status: 200", "E", "X"}));
  EXPECT_EQ(o.connection.GetLastErrorCode(), 162);
  EXPECT_STREQ(o.connection.GetLastErrorText(),
               "HTTP/2 Protocol Error: Stream reset. The stream was no longer needed. Error code 0x8 (CANCEL).");
  o.owner.TakeSent();
  EXPECT_EQ(o.connection.CloseStream(), 0);
  EXPECT_EQ(o.owner.sent, "");  // a reset stream is not reset again
  // The next stream starts with no stale error.
  List headers = GetHeaders();
  ASSERT_EQ(o.connection.OpenStream(headers, true), 0);
  EXPECT_EQ(o.connection.GetLastErrorCode(), 0);
  EXPECT_STREQ(Http2Engine::ReasonPhrase(418), "Unknown");
  EXPECT_STREQ(o.connection.Engine().ErrorCodeName(14), "0xe (INTERNAL_ERROR)");
}

// Every error code by its RFC 9113 section 7 name, with its text; a code
// past the table reads as INTERNAL_ERROR.
TEST(Http2Engine, ErrorCodesHaveTheirOwnNames) {
  struct Row {
    int code;
    const char* name;
    const char* text;
  };
  const Row rows[] = {
      {0, "0x0 (NO_ERROR)", "The associated condition is not a result of an error."},
      {1, "0x1 (PROTOCOL_ERROR)", "Unspecified protocol error."},
      {2, "0x2 (INTERNAL_ERROR)", "The endpoint encountered an unexpected internal error."},
      {3, "0x3 (FLOW_CONTROL_ERROR)", "The endpoint detected flow-control protocol violation."},
      {4, "0x4 (SETTINGS_TIMEOUT)", "The endpoint did not received a timely response to a SETTINGS frame."},
      {5, "0x5 (STREAM_CLOSED)", "The endpoint received a frame after it was closed."},
      {6, "0x6 (FRAME_SIZE_ERROR)", "The endpoint received a frame with an invalid size."},
      {7, "0x7 (REFUSED_STREAM)", "The endpoint refues the stream."},
      {8, "0x8 (CANCEL)", "The stream was no longer needed."},
      {9, "0x9 (COMPRESSION_ERROR)", "The header compression context could not be maintained."},
      {10, "0xa (CONNECT_ERROR)", "The connection in response to a CONNECT request was reset."},
      {11, "0xb (ENHANCE_YOUR_CALM)", "The endpoint detected excessive load."},
      {12, "0xc (INADEQUATE_SECURITY)", "The underlying transport does not meet minimum security requirements."},
      {13, "0xd (HTTP_1_1_REQUIRED)", "The endpoint requires that HTTP/1.1 be used."},
      {14, "0xe (INTERNAL_ERROR)", "The endpoint encountered an unexpected internal error."},
      {-1, "0xffffffff (INTERNAL_ERROR)", "The endpoint encountered an unexpected internal error."},
  };
  Http2Engine engine;
  for (const Row& row : rows) {
    EXPECT_STREQ(engine.ErrorCodeName(row.code), row.name) << row.code;
    EXPECT_STREQ(Http2Engine::ErrorCodeText(row.code), row.text) << row.code;
  }
}

TEST(Http2Engine, NoErrorResetAfterTheResponseStopsTheUploadQuietly) {
  Opened o(false);
  ASSERT_EQ(o.owner.Feed(Frame(1, 5, 1, kStatus200) + Frame(3, 0, 1, "00000000")), 0);
  EXPECT_EQ(o.owner.events, (std::vector<std::string>{"H :status: 200", "E", "X"}));
  o.owner.TakeSent();
  const std::string body(40000, 'b');
  EXPECT_EQ(o.connection.SendData(body.data(), static_cast<int>(body.size()), true), 0);
  EXPECT_EQ(o.owner.sent, "");
  EXPECT_EQ(o.connection.GetLastErrorCode(), 0);
}

TEST(Http2Engine, UploadFollowsBothWindowsAndTheNewInitialWindow) {
  REQUIRE_OR_SKIP(HaveOracle(), "python3-hpack or python3-hyperframe is not installed");
  Opened o(false);
  // The peer lowers its initial window to 1000 with the stream open: the
  // stream may send 1000 bytes, then waits for WINDOW_UPDATE frames.
  ASSERT_EQ(o.owner.Feed(Frame(4, 0, 0, "0004000003e8")), 0);
  EXPECT_EQ(o.connection.Engine().StreamSendWindow(), 1000);
  o.owner.TakeSent();
  o.owner.onWait.push_back([&] { ASSERT_EQ(o.owner.Feed(Frame(8, 0, 1, U32(30000))), 0); });
  o.owner.onWait.push_back([&] { ASSERT_EQ(o.owner.Feed(Frame(8, 0, 1, U32(100000))), 0); });
  // The connection window (65535) is spent before the stream's.
  o.owner.onWait.push_back([&] { ASSERT_EQ(o.owner.Feed(Frame(8, 0, 0, U32(100000))), 0); });
  const std::string body(70000, 'u');
  ASSERT_EQ(o.connection.SendData(body.data(), static_cast<int>(body.size()), true), 0);
  EXPECT_EQ(o.owner.waits, 3);
  EXPECT_EQ(o.owner.chunkFlags, 0);  // never chunk framing
  // The acknowledgement of the SETTINGS, kept for our next write, leads it.
  EXPECT_EQ(Describe(o.owner.sent),
            (std::vector<std::string>{"4 1 0", "0 0 1 1000", "0 0 1 16384", "0 0 1 13616", "0 0 1 16384", "0 0 1 16384",
                                      "0 0 1 1767", "0 1 1 4465"}));
  EXPECT_EQ(o.connection.Engine().State(), kStreamHalfClosedLocal);
}

struct WindowWaitCase {
  const char* name;
  std::string frames;  // what arrives during the wait for window ("" closes the connection)
  int status;          // of SendData
  int error;           // the connection's error afterwards
  Http2Connection::Unprocessed unprocessed;
};

// An upload waiting for window stops when nothing can open it any more: a
// complete answer, a reset or a GOAWAY that ends the stream, a closed
// connection. Only a stream nothing of the request reached is marked for
// sending again.
TEST(Http2Engine, AWaitForWindowEndsWithTheStreamOrTheConnection) {
  const std::vector<WindowWaitCase> cases = {
      {"complete answer", Frame(1, 5, 1, kStatus200), 0, 0, Http2Connection::kProcessed},
      {"refused", Frame(3, 0, 1, "00000007"), 0, 162, Http2Connection::kRefused},
      {"reset after the headers", Frame(1, 4, 1, kStatus200) + Frame(3, 0, 1, "00000007"), 0, 162,
       Http2Connection::kProcessed},
      {"cancelled", Frame(3, 0, 1, "00000008"), 0, 162, Http2Connection::kProcessed},
      // Without END_STREAM the answer is cut, even by a reset without error;
      // after it, a reset leaves the answer standing.
      {"reset without error after the headers", Frame(1, 4, 1, kStatus200) + Frame(3, 0, 1, "00000000"), 0, 162,
       Http2Connection::kProcessed},
      {"cancelled after a complete answer", Frame(1, 5, 1, kStatus200) + Frame(3, 0, 1, "00000008"), 0, 0,
       Http2Connection::kProcessed},
      {"GOAWAY below the stream", Frame(7, 0, 0, U32(0) + U32(0)), 0, 162, Http2Connection::kAboveGoAway},
      {"closed", "", 107, 0, Http2Connection::kProcessed},
  };
  for (const WindowWaitCase& c : cases) {
    SCOPED_TRACE(c.name);
    Opened o(false);
    ASSERT_EQ(o.owner.Feed(Frame(4, 0, 0, "000400000010")), 0);
    o.owner.onWait.push_back([&] {
      if (c.frames.empty()) {
        o.owner.open = false;
      } else {
        ASSERT_EQ(o.owner.Feed(c.frames), 0);
      }
    });
    o.owner.TakeSent();
    const std::string body(100, 'u');
    EXPECT_EQ(o.connection.SendData(body.data(), static_cast<int>(body.size()), true), c.status);
    EXPECT_EQ(o.owner.waits, 1);
    EXPECT_EQ(o.connection.GetLastErrorCode(), c.error);
    EXPECT_EQ(o.connection.StreamUnprocessed(), c.unprocessed);
    // The window's 16 bytes, after the SETTINGS acknowledgement; no more.
    EXPECT_EQ(Describe(o.owner.sent), (std::vector<std::string>{"4 1 0", "0 0 1 16"}));
  }
}

TEST(Http2Engine, WaitThatEndsStopsTheUploadWith301) {
  Opened o(false);
  ASSERT_EQ(o.owner.Feed(Frame(4, 0, 0, "000400000010")), 0);
  const std::string body(100, 'u');
  EXPECT_EQ(o.connection.SendData(body.data(), static_cast<int>(body.size()), true), 301);
}

TEST(Http2Engine, PushPromiseIsRefusedAndItsStreamIgnored) {
  REQUIRE_OR_SKIP(HaveOracle(), "python3-hpack or python3-hyperframe is not installed");
  for (bool oneByOne : {false, true}) {
    Opened o;
    // The promise's block adds "x: y" to the table (literal with indexing);
    // the response's block then refers to it by index 62.
    const std::string input = Frame(5, 4, 1, "00000002" "82" "8441" "0f" + Hex("www.example.com") + "400178" "0179") +
                              Frame(1, 4, 2, kStatus200) + Frame(0, 1, 2, Hex("pushed")) +
                              Frame(1, 4, 1, kStatus200 + "be") + Frame(0, 1, 1, Hex("own"));
    ASSERT_EQ(o.owner.Feed(input, oneByOne), 0) << o.connection.GetLastErrorText();
    EXPECT_EQ(o.owner.events, (std::vector<std::string>{"H :status: 200", "H x: y", "E", "D 3", "X"}));
    EXPECT_EQ(o.owner.body, "own");
    const std::vector<std::string> sent = Describe(o.owner.sent);
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent[0], "3 0 2 7");  // RST_STREAM(REFUSED_STREAM) on the promised stream
  }
}

TEST(Http2Engine, GoAwayBelowTheStreamEndsItAndMarksTheConnection) {
  Opened o;
  ASSERT_EQ(o.owner.Feed(Frame(7, 0, 0, "00000000" "0000000b")), 0);
  EXPECT_EQ(o.owner.events, (std::vector<std::string>{"X"}));
  EXPECT_TRUE(o.connection.IsGoingAway());
  EXPECT_EQ(o.connection.GetLastErrorCode(), 162);
  EXPECT_NE(std::string(o.connection.GetLastErrorText()).find("Error code 0xb (ENHANCE_YOUR_CALM)."),
            std::string::npos);
  // A GOAWAY that covers the stream lets it finish.
  Opened p;
  ASSERT_EQ(p.owner.Feed(Frame(7, 0, 0, "00000001" "00000000") + Frame(1, 5, 1, kStatus200)), 0);
  EXPECT_EQ(p.owner.events, (std::vector<std::string>{"H :status: 200", "E", "X"}));
  EXPECT_TRUE(p.connection.IsGoingAway());
  EXPECT_EQ(p.connection.GetLastErrorCode(), 0);
}

TEST(Http2Engine, FramesBetweenRequestsAreHandled) {
  Opened o;
  ASSERT_EQ(o.owner.Feed(Frame(1, 5, 1, kStatus200)), 0);
  ASSERT_EQ(o.connection.CloseStream(), 0);
  o.owner.TakeSent();
  // No stream open: SETTINGS, PING and a late frame of the old stream.
  ASSERT_EQ(o.owner.Feed(Frame(4, 0, 0, "000100000100") + Frame(6, 0, 0, "0000000000000001") +
                         Frame(8, 0, 1, "00000010") + Frame(3, 0, 1, "00000005")),
            0)
      << o.connection.GetLastErrorText();
  EXPECT_EQ(Hex(o.owner.sent), Hex(Frame(4, 1, 0) + Frame(6, 1, 0, "0000000000000001")));
  EXPECT_EQ(o.connection.GetHeaderTableSize(), 256);
  EXPECT_EQ(o.connection.EncoderTable().MaxSize(), 256);
}

namespace {

// Each write as "now", "later" (may wait for the next write) or "more" (our
// next write follows at once) with the type/stream of its frames.
class WriteLog : public MemoryOwner {
 public:
  using MemoryOwner::MemoryOwner;
  int SendBytes(const char* data, int length) override { return Note("now", data, length); }
  int SendInChunks(const char* data, int length, int, int) override { return Note("now", data, length); }
  int SendDeferrable(const char* data, int length) override { return Note("later", data, length); }
  int SendFollowed(const char* data, int length) override { return Note("more", data, length); }
  std::vector<std::string> writes;

 private:
  int Note(const char* when, const char* data, int length) {
    std::string line = when;
    for (int at = 0; at + 9 <= length;) {
      const auto* p = reinterpret_cast<const unsigned char*>(data + at);
      line += " " + std::to_string(p[3]) + "/" + std::to_string(p[8]);
      at += 9 + (p[0] << 16 | p[1] << 8 | p[2]);
    }
    writes.push_back(line);
    return MemoryOwner::SendBytes(data, length);
  }
};

}  // namespace

// Answers leave only as soon as they must: under Nagle's algorithm a small
// write the server sends nothing after holds back our next write until the
// server's delayed acknowledgement. While a stream awaits data, answers wait
// for the wait that follows the read (the owner's SendHeldAnswers): the
// server may wait for them, and the rest of the read may end the response
// first. Once no stream awaits data, window updates wait for the next
// stream's HEADERS, acknowledgements may wait in the transport.
TEST(Http2Engine, AnswersLeaveOnlyAsSoonAsTheyMust) {
  const std::string settings = Frame(4, 0, 0, "000400010000");
  const std::string ping = Frame(6, 0, 0, "0102030405060708");
  const std::string head = Frame(1, 4, 1, kStatus200);
  const std::string end = Frame(0, 1, 1, "00");
  struct Case {
    const char* name;
    std::vector<std::string> reads;
    std::vector<std::string> writes;  // while the reads are handled
    std::vector<std::string> atWait;  // before the wait that follows them
    std::string next;                 // the next stream's write
  };
  const std::vector<Case> cases = {
      {"settings before the response", {settings}, {}, {"now 4/0"}, "now 1/3 8/3"},
      {"settings mid-response", {head + settings}, {}, {"now 4/0"}, "now 1/3 8/3"},
      {"ping mid-response", {head + ping}, {}, {"now 6/0"}, "now 1/3 8/3"},
      {"data mid-response", {head + Frame(0, 0, 1, "00")}, {}, {"now 8/0"}, "now 1/3 8/3"},
      {"data ending the response", {head + end}, {}, {}, "now 8/0 1/3 8/3"},
      {"settings and data ending the response", {settings + head + end}, {"later 4/0 8/0"}, {}, "now 1/3 8/3"},
      {"settings mid-response, its end in the next read", {head + settings, end}, {"later 4/0 8/0"}, {},
       "now 1/3 8/3"},
      {"ping after the response", {head + end + ping}, {"later 8/0 6/0"}, {}, "now 1/3 8/3"},
  };
  for (const Case& c : cases) {
    Http2Connection connection;
    WriteLog owner(connection);
    ASSERT_EQ(connection.SendPreface(), 0);
    List headers = GetHeaders();
    ASSERT_EQ(connection.OpenStream(headers, true), 0);
    owner.writes.clear();
    for (const std::string& read : c.reads) ASSERT_EQ(owner.Feed(read), 0) << c.name << connection.GetLastErrorText();
    EXPECT_EQ(owner.writes, c.writes) << c.name;
    owner.writes.clear();
    ASSERT_EQ(connection.SendHeldAnswers(), 0);
    EXPECT_EQ(owner.writes, c.atWait) << c.name;
    ASSERT_EQ(connection.CloseStream(), 0);
    owner.writes.clear();
    List next = GetHeaders();
    ASSERT_EQ(connection.OpenStream(next, true), 0);
    EXPECT_EQ(owner.writes, std::vector<std::string>{c.next}) << c.name;
  }
}

// An upload writes all the DATA frames its windows allow together (up to a
// bound): one by one, the last frame of a window would leave in a short
// segment of its own that Nagle's algorithm holds until the server's delayed
// acknowledgement, while the server waits for it to open the window. Writes
// the next one follows at once may wait for it; the one that spends a window
// or ends the body goes at once.
TEST(Http2Engine, AnUploadWritesEachWindowsFramesTogether) {
  Http2Connection connection;
  WriteLog owner(connection);
  ASSERT_EQ(connection.SendPreface(), 0);
  List headers = GetHeaders();
  ASSERT_EQ(connection.OpenStream(headers, false), 0);
  owner.writes.clear();
  owner.TakeSent();
  owner.onWait.push_back([&] { ASSERT_EQ(owner.Feed(Frame(8, 0, 0, U32(1000000)) + Frame(8, 0, 1, U32(1000000))), 0); });
  const std::string body(600000, 'u');
  ASSERT_EQ(connection.SendData(body.data(), static_cast<int>(body.size()), true), 0);
  EXPECT_EQ(owner.waits, 1);
  auto frames = [](const char* when, int count) {
    std::string line = when;
    for (int i = 0; i < count; ++i) line += " 0/1";
    return line;
  };
  // 65535 bytes in the first windows, then 256 KB, 256 KB and the rest.
  EXPECT_EQ(owner.writes, (std::vector<std::string>{frames("now", 4), frames("more", 16), frames("more", 16),
                                                    frames("now", 1)}));
  // The body whole, in frames of 16384 bytes but the last of each write;
  // END_STREAM on the very last only.
  size_t at = 0;
  std::string received;
  int ends = 0;
  while (at + 9 <= owner.sent.size()) {
    const auto* p = reinterpret_cast<const unsigned char*>(owner.sent.data() + at);
    const size_t length = static_cast<size_t>(p[0] << 16 | p[1] << 8 | p[2]);
    EXPECT_LE(length, 16384u);
    ends += p[4] & 1;
    if ((p[4] & 1) != 0) {
      EXPECT_EQ(at + 9 + length, owner.sent.size());
    }
    received += owner.sent.substr(at + 9, length);
    at += 9 + length;
  }
  EXPECT_EQ(at, owner.sent.size());
  EXPECT_EQ(ends, 1);
  EXPECT_TRUE(received == body) << received.size();
  EXPECT_EQ(connection.Engine().State(), kStreamHalfClosedLocal);
}

TEST(Http2Engine, PartialFrameSurvivesTheNextStream) {
  Opened o;
  const std::string ping = Frame(6, 0, 0, "0102030405060708");
  ASSERT_EQ(o.owner.Feed(Frame(1, 5, 1, kStatus200) + ping.substr(0, 5)), 0);
  ASSERT_EQ(o.connection.CloseStream(), 0);
  List headers = GetHeaders();
  ASSERT_EQ(o.connection.OpenStream(headers, true), 0);
  o.owner.TakeSent();
  ASSERT_EQ(o.owner.Feed(ping.substr(5)), 0);
  ASSERT_EQ(o.connection.SendHeldAnswers(), 0);  // as the owner before its wait
  EXPECT_EQ(Hex(o.owner.sent), Hex(Frame(6, 1, 0, "0102030405060708")));
}

namespace {

// A literal field without indexing and a new name, no Huffman: the name's case as given.
std::string Literal(const std::string& name, const std::string& value) {
  auto length = [](const std::string& s) { return Hex(std::string(1, static_cast<char>(s.size()))); };
  return "00" + length(name) + Hex(name) + length(value) + Hex(value);
}

std::string ContentLength(const std::string& value) { return Literal("content-length", value); }

// The error code of the GOAWAY among the written frames; -1 without one.
int GoAwayCode(const std::string& sent) {
  for (size_t at = 0; at + 9 <= sent.size();) {
    const size_t length = static_cast<unsigned char>(sent[at]) << 16 | static_cast<unsigned char>(sent[at + 1]) << 8 |
                          static_cast<unsigned char>(sent[at + 2]);
    if (sent[at + 3] == 7 && length >= 8) return static_cast<unsigned char>(sent[at + 9 + 7]);
    at += 9 + length;
  }
  return -1;
}

struct ResponseCase {
  const char* name;
  bool head;          // the request was HEAD
  std::string input;  // frames on stream 1
  const char* text;   // the failure's text; null when the response is taken
};

}  // namespace

// RFC 9113 8.1 to 8.3: a malformed response fails with PROTOCOL_ERROR before
// its faulty part reaches the owner, and a GOAWAY with the code ends the
// connection; what keeps the rules is taken.
TEST(Http2Engine, ResponsesAreHeldToTheMessageRules) {
  const std::string ok = kStatus200;
  const std::vector<ResponseCase> cases = {
      {"content-length met", false, Frame(1, 4, 1, ok + ContentLength("5")) + Frame(0, 0, 1, Hex("hel")) +
                                        Frame(0, 1, 1, Hex("lo")), nullptr},
      {"content-length met by an empty end", false,
       Frame(1, 4, 1, ok + ContentLength("2")) + Frame(0, 0, 1, Hex("hi")) + Frame(0, 1, 1, ""), nullptr},
      {"the same content-length twice", false,
       Frame(1, 4, 1, ok + ContentLength("2") + ContentLength("2")) + Frame(0, 1, 1, Hex("hi")), nullptr},
      {"content-length with trailers", false,
       Frame(1, 4, 1, ok + ContentLength("2")) + Frame(0, 0, 1, Hex("hi")) + Frame(1, 5, 1, Literal("x-sum", "1")),
       nullptr},
      {"HEAD with content-length and no DATA", true, Frame(1, 5, 1, ok + ContentLength("100")), nullptr},
      {"304 with content-length", false, Frame(1, 5, 1, "8b" + ContentLength("100")), nullptr},
      {"103 then 200", false, Frame(1, 4, 1, Literal(":status", "103")) + Frame(1, 5, 1, ok), nullptr},
      {"te in a response", false, Frame(1, 5, 1, ok + Literal("te", "trailers")), nullptr},
      {"short at END_STREAM", false, Frame(1, 4, 1, ok + ContentLength("100")) + Frame(0, 1, 1, Hex("hello")),
       "HTTP protocol error. Body ended after 5 bytes of its Content-Length 100."},
      {"short at the headers' END_STREAM", false, Frame(1, 5, 1, ok + ContentLength("1")),
       "HTTP protocol error. Body ended after 0 bytes of its Content-Length 1."},
      {"short at the trailers", false,
       Frame(1, 4, 1, ok + ContentLength("3")) + Frame(0, 0, 1, Hex("hi")) + Frame(1, 5, 1, Literal("x-sum", "1")),
       "HTTP protocol error. Body ended after 2 bytes of its Content-Length 3."},
      {"beyond content-length", false, Frame(1, 4, 1, ok + ContentLength("3")) + Frame(0, 0, 1, Hex("hel")) +
                                           Frame(0, 1, 1, Hex("lo")),
       "HTTP protocol error. Body longer than its Content-Length 3."},
      {"content in a HEAD response", true, Frame(1, 4, 1, ok) + Frame(0, 1, 1, Hex("x")),
       "PROTOCOL_ERROR: Receive Data Frame with content in a response that has none."},
      {"content-length with a sign", false, Frame(1, 4, 1, ok + ContentLength("-5")),
       "PROTOCOL_ERROR: Receive Headers Frame with content-length \"-5\"."},
      {"content-length of 19 digits", false, Frame(1, 4, 1, ok + ContentLength("9223372036854775808")),
       "PROTOCOL_ERROR: Receive Headers Frame with content-length \"9223372036854775808\"."},
      {"empty content-length", false, Frame(1, 4, 1, ok + ContentLength("")),
       "PROTOCOL_ERROR: Receive Headers Frame with content-length \"\"."},
      {"two content-lengths", false, Frame(1, 4, 1, ok + ContentLength("2") + ContentLength("3")),
       "PROTOCOL_ERROR: Receive Headers Frame with two different content-length values."},
      {"data first", false, Frame(0, 0, 1, Hex("x")) + Frame(1, 5, 1, ok),
       "PROTOCOL_ERROR: Receive Data Frame before the response headers."},
      {"data after an interim response", false, Frame(1, 4, 1, Literal(":status", "103")) + Frame(0, 1, 1, Hex("x")),
       "PROTOCOL_ERROR: Receive Data Frame before the response headers."},
      {"interim response ending the stream", false, Frame(1, 5, 1, Literal(":status", "100")),
       "PROTOCOL_ERROR: Receive Headers Frame ending the stream with the interim status 100."},
      {"second block without END_STREAM", false, Frame(1, 4, 1, ok) + Frame(1, 4, 1, Literal("x-a", "1")),
       "PROTOCOL_ERROR: Receive Headers Frame after the response headers without END_STREAM."},
      {"upper-case name", false, Frame(1, 5, 1, ok + Literal("X-A", "1")),
       "PROTOCOL_ERROR: Receive Headers Frame with field name \"X-A\"."},
      {"blank in a name", false, Frame(1, 5, 1, ok + Literal("x a", "1")),
       "PROTOCOL_ERROR: Receive Headers Frame with field name \"x a\"."},
      {"colon inside a name", false, Frame(1, 5, 1, ok + Literal("x:a", "1")),
       "PROTOCOL_ERROR: Receive Headers Frame with field name \"x:a\"."},
      {"empty name", false, Frame(1, 5, 1, ok + Literal("", "1")),
       "PROTOCOL_ERROR: Receive Headers Frame with field name \"\"."},
      {"CR in a value", false, Frame(1, 5, 1, ok + Literal("x-a", "1\rx-b: 2")),
       "PROTOCOL_ERROR: Receive Headers Frame with a NUL, CR, LF or outer blank in the value of x-a."},
      {"NUL in a value", false, Frame(1, 5, 1, ok + Literal("x-a", std::string("1\0", 2))),
       "PROTOCOL_ERROR: Receive Headers Frame with a NUL, CR, LF or outer blank in the value of x-a."},
      {"value ending in a blank", false, Frame(1, 5, 1, ok + Literal("x-a", "1 ")),
       "PROTOCOL_ERROR: Receive Headers Frame with a NUL, CR, LF or outer blank in the value of x-a."},
      {"connection-specific field", false, Frame(1, 5, 1, ok + Literal("transfer-encoding", "chunked")),
       "PROTOCOL_ERROR: Receive Headers Frame with connection-specific field transfer-encoding."},
      {"pseudo-header after a field", false, Frame(1, 5, 1, Literal("x-a", "1") + ok),
       "PROTOCOL_ERROR: Receive Headers Frame with :status after a regular field."},
      {"unknown pseudo-header", false, Frame(1, 5, 1, ok + Literal(":foo", "1")),
       "PROTOCOL_ERROR: Receive Headers Frame with pseudo-header :foo."},
      {"request pseudo-header", false, Frame(1, 5, 1, ok + "84"),
       "PROTOCOL_ERROR: Receive Headers Frame with pseudo-header :path."},
      {"repeated :status", false, Frame(1, 5, 1, ok + "8d"),
       "PROTOCOL_ERROR: Receive Headers Frame with :status twice."},
      {"no :status", false, Frame(1, 5, 1, Literal("x-a", "1")), "PROTOCOL_ERROR: Receive Headers Frame without :status."},
      {"bad :status", false, Frame(1, 5, 1, Literal(":status", "20")),
       "PROTOCOL_ERROR: Receive Headers Frame with :status \"20\"."},
      {"pseudo-header in the trailers", false, Frame(1, 4, 1, ok) + Frame(1, 5, 1, ok),
       "PROTOCOL_ERROR: Receive Headers Frame with pseudo-header :status in the trailers."},
  };
  for (const ResponseCase& c : cases) {
    for (bool oneByOne : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (oneByOne ? ", byte by byte" : ""));
      Http2Connection connection;
      MemoryOwner owner(connection);
      ASSERT_EQ(connection.SendPreface(), 0);
      List headers({":method", c.head ? "HEAD" : "GET", ":scheme", "https", ":path", "/", ":authority", "a"});
      ASSERT_EQ(connection.OpenStream(headers, true), 0);
      owner.TakeSent();
      const int status = owner.Feed(c.input, oneByOne);
      if (c.text == nullptr) {
        EXPECT_EQ(status, 0) << connection.GetLastErrorText();
        EXPECT_EQ(owner.events.back(), "X");
        EXPECT_EQ(GoAwayCode(owner.sent), -1);
        continue;
      }
      // A body at odds with its content-length is the caller's protocol
      // error (151); the server hears PROTOCOL_ERROR either way.
      EXPECT_EQ(status, std::string(c.text).rfind("HTTP protocol error.", 0) == 0 ? 151 : 1);
      EXPECT_STREQ(connection.GetLastErrorText(), c.text);
      EXPECT_EQ(GoAwayCode(owner.sent), 1);
      EXPECT_TRUE(connection.IsGoingAway());
      // Nothing of the faulty part was delivered, and nothing after it is read.
      EXPECT_TRUE(owner.events.empty() || owner.events.back() != "X");
      owner.events.clear();
      EXPECT_EQ(owner.Feed(Frame(1, 5, 3, kStatus200)), 0);
      EXPECT_TRUE(owner.events.empty());
    }
  }
}

namespace {

// The frames of `type` among the written ones.
int CountFrames(const std::string& sent, int type) {
  int count = 0;
  for (size_t at = 0; at + 9 <= sent.size();) {
    const size_t length = static_cast<unsigned char>(sent[at]) << 16 | static_cast<unsigned char>(sent[at + 1]) << 8 |
                          static_cast<unsigned char>(sent[at + 2]);
    if (sent[at + 3] == type) ++count;
    at += 9 + length;
  }
  return count;
}

std::string Repeat(const std::string& frame, int count) {
  std::string out;
  for (int i = 0; i < count; ++i) out += frame;
  return out;
}

const std::string kPing = Frame(6, 0, 0, "0102030405060708");
const char kPingFlood[] = "ENHANCE_YOUR_CALM: Receive Ping Frame flood: more than 1000 answers not yet sent.";

struct FloodCase {
  const char* name;
  std::string before;  // what opens the way for the flood
  std::string frame;   // the frame repeated
  int allowed;         // how many of it are taken
  int code;
  const char* text;
  int goAway;  // the GOAWAY's code
};

}  // namespace

// What a peer can repeat at no cost of its own is bounded: answers waiting to
// be sent (PING and SETTINGS acknowledgements), empty DATA frames in a row,
// CONTINUATION frames of one header block, and that block's bytes before any
// of it is decoded. One frame past a bound ends the connection with a GOAWAY;
// a flood's answers are not sent.
TEST(Http2Engine, AFloodOfFramesIsRefusedAtItsBound) {
  const std::string head = Frame(1, 4, 1, kStatus200);
  const std::string open = Frame(1, 0, 1, kStatus200);  // without END_HEADERS
  const std::vector<FloodCase> cases = {
      {"pings", head, kPing, 1000, 11, kPingFlood, 11},
      {"settings", head, Frame(4, 0, 0), 1000, 11,
       "ENHANCE_YOUR_CALM: Receive Settings Frame flood: more than 1000 answers not yet sent.", 11},
      {"empty data", head, Frame(0, 0, 1), 1000, 11,
       "ENHANCE_YOUR_CALM: Receive Data Frame flood: more than 1000 empty frames in a row.", 11},
      {"empty continuations", open, Frame(9, 0, 1), 64, 11,
       "ENHANCE_YOUR_CALM: Receive Continuation Frame flood: more than 64 frames in one header block.", 11},
      {"full continuations", open, Frame(9, 0, 1, Hex(std::string(16384, 'x'))), 15, 151,
       "HTTP protocol error. Header section above 262144 bytes.", 1},
  };
  for (const FloodCase& c : cases) {
    for (const int count : {c.allowed, c.allowed + 1}) {
      SCOPED_TRACE(std::string(c.name) + " " + std::to_string(count));
      Opened o;
      const int status = o.owner.Feed(c.before + Repeat(c.frame, count));
      if (count == c.allowed) {
        EXPECT_EQ(status, 0) << o.connection.GetLastErrorText();
        EXPECT_FALSE(o.connection.IsGoingAway());
        continue;
      }
      EXPECT_EQ(status, c.code);
      EXPECT_STREQ(o.connection.GetLastErrorText(), c.text);
      EXPECT_EQ(GoAwayCode(o.owner.sent), c.goAway);
      EXPECT_EQ(CountFrames(o.owner.sent, 6), 0);
      EXPECT_EQ(CountFrames(o.owner.sent, 4), 0);
      EXPECT_EQ(o.connection.Engine().HeldLength(), 0);
    }
  }
}

// The bound on CONTINUATION frames is one header block's: the headers and
// the trailers of one stream, each run on in 40 of them, are both taken.
TEST(Http2Engine, TheContinuationBoundCountsOneBlockNotAStream) {
  constexpr int kContinuations = 40;
  // A block's HEADERS frame, then its CONTINUATION frames, a field in each.
  auto block = [](int flags, const std::string& first, const std::string& prefix,
                  std::vector<std::string>& events) {
    std::string frames = Frame(1, flags, 1, first);
    for (int i = 0; i < kContinuations; ++i) {
      const std::string name = prefix + std::to_string(i);
      frames += Frame(9, i + 1 == kContinuations ? 4 : 0, 1, Literal(name, std::to_string(i)));
      events.push_back("H " + name + ": " + std::to_string(i));
    }
    events.push_back("E");
    return frames;
  };
  std::vector<std::string> expected = {"H :status: 200"};
  std::string input = block(0, kStatus200, "x-head-", expected);
  input += Frame(0, 0, 1, Hex("body"));
  expected.push_back("D 4");
  input += block(1, "", "x-trailer-", expected);
  expected.push_back("X");
  for (bool oneByOne : {false, true}) {
    SCOPED_TRACE(oneByOne ? "byte by byte" : "whole");
    Opened o;
    ASSERT_EQ(o.owner.Feed(input, oneByOne), 0) << o.connection.GetLastErrorText();
    EXPECT_EQ(o.owner.events, expected);
    EXPECT_EQ(o.owner.body, "body");
    EXPECT_FALSE(o.connection.IsGoingAway());
    EXPECT_EQ(GoAwayCode(o.owner.sent), -1);
  }
}

// Answers are not written from a wait inside a write of ours that the socket
// has not taken (nor behind bytes the transport still keeps): a server that
// reads nothing of our upload and floods PINGs meanwhile makes us keep no
// more than 1,000 answers. Past them the upload stops, and the failure is
// the request's; the GOAWAY, which could only wait too, is not written.
TEST(Http2Engine, APingFloodWhileOurWriteWaitsIsBounded) {
  Opened o(false);
  ASSERT_EQ(o.owner.Feed(Frame(8, 0, 0, U32(1000000)) + Frame(8, 0, 1, U32(1000000))), 0);
  int fed = 0;
  int feeds = 0;
  int mostHeld = 0;
  o.owner.whileWriting = [&] {
    const std::string pings = Repeat(kPing, 1000);
    while (fed == 0 && feeds < 50) {
      fed = o.owner.Feed(pings);
      ++feeds;
      mostHeld = std::max(mostHeld, o.connection.Engine().HeldLength());
    }
    return fed != 0 ? kStatusHttp2Closed : 0;  // as the owner closes the connection
  };
  const std::string body(100000, 'u');
  EXPECT_EQ(o.connection.SendData(body.data(), static_cast<int>(body.size()), true), 0);
  EXPECT_EQ(fed, 11);
  EXPECT_EQ(feeds, 2);
  EXPECT_EQ(o.connection.GetLastErrorCode(), 11);
  EXPECT_STREQ(o.connection.GetLastErrorText(), kPingFlood);
  EXPECT_LE(mostHeld, 1000 * 17);
  EXPECT_EQ(CountFrames(o.owner.sent, 6), 0);
  EXPECT_EQ(GoAwayCode(o.owner.sent), -1);
  EXPECT_TRUE(o.connection.Engine().RemoteEnded());
  EXPECT_TRUE(o.connection.IsGoingAway());
  // Nothing more is read.
  EXPECT_EQ(o.owner.Feed(kPing), 0);
}

// Answers are counted only while they wait: a peer whose PINGs are answered
// as they come may send any number, while one that leaves our bytes unsent
// in the transport meets the bound.
TEST(Http2Engine, AnswersThatLeaveDoNotCountTowardsTheBound) {
  for (const bool unsent : {false, true}) {
    SCOPED_TRACE(unsent ? "the transport keeps our bytes" : "our bytes leave");
    Opened o;
    ASSERT_EQ(o.owner.Feed(Frame(1, 4, 1, kStatus200)), 0);
    o.owner.unsent = unsent;
    int status = 0;
    int rounds = 0;
    for (; rounds < 5 && status == 0; ++rounds) {
      status = o.owner.Feed(Repeat(kPing, 600));
      if (status == 0) {
        ASSERT_EQ(o.connection.SendHeldAnswers(), 0);  // as the owner before its wait
      }
    }
    if (!unsent) {
      EXPECT_EQ(status, 0);
      EXPECT_EQ(CountFrames(o.owner.TakeSent(), 6), 3000);
      continue;
    }
    EXPECT_EQ(status, 11);
    EXPECT_EQ(rounds, 2);
    EXPECT_STREQ(o.connection.GetLastErrorText(), kPingFlood);
    EXPECT_EQ(CountFrames(o.owner.sent, 6), 0);
  }
}

// One received stream read every way at once: the host changes RecordLength,
// SingleLineMode, EOL and ReceiveEnabled between and inside its reads, and
// every piece DataIn and GetLine hand it is checked against the stream the
// peer sent (numbered lines, closing_peer.py --lines): each byte once, in
// order, each answer a run of the stream, no line piece past MaxLineLength,
// nothing while the input is held.
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <tornell/net/component/ComponentHandle.h>
#include <tornell/net/ipport/IPPort.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "IPPortHandle.h"
#include "StreamPeers.h"

namespace {

constexpr int kMaxLine = 64;

// The stream as DataIn hands it on: a cursor that each piece must continue.
struct StreamReader {
  void* port = nullptr;
  std::string stream;
  size_t at = 0;
  std::string fault;
  int pieces = 0;
  int depth = 0;
  bool held = false;
  int whileHeld = 0;
  int ends = 0;
  size_t atEnd = 0;  // the stream bytes DataIn had brought when Disconnected came
  std::function<void(const std::string&, int)> onPiece;

  std::string Eol() const {
    int length = 0;
    const char* bytes = static_cast<const char*>(Tornell_IPPort_Get(port, 5, 0, &length));
    return bytes != nullptr ? std::string(bytes, static_cast<size_t>(length)) : std::string();
  }
  long RecordLength() const { return HostGetInt(port, 17); }

  void Fault(const std::string& what) {
    if (fault.empty()) fault = what + " at stream byte " + std::to_string(at);
  }
  void OnData(const std::string& piece, int eol) {
    if (depth != 0) Fault("DataIn inside DataIn");
    if (held) ++whileHeld;
    ++pieces;
    const std::string terminator = Eol();
    const long record = RecordLength();
    // Without an EOL the bytes come as they arrive, in pieces of any size.
    if (record < 1 && !terminator.empty() && piece.size() > static_cast<size_t>(kMaxLine)) {
      Fault("a piece of " + std::to_string(piece.size()) + " bytes past MaxLineLength");
    }
    if (stream.compare(at, piece.size(), piece) != 0) {
      Fault("a piece of " + std::to_string(piece.size()) + " bytes that is not the next run of the stream");
    } else {
      at += piece.size();
      // A line gave up its terminator: the peers end lines in CR LF, and
      // under SingleLineMode (EOL CR LF) a line ends at CR, LF, CR LF or LF CR.
      if (eol == 1 && record < 1 && !terminator.empty()) {
        if (stream.compare(at, 2, "\r\n") == 0 || stream.compare(at, 2, "\n\r") == 0) {
          at += 2;
        } else if (stream.compare(at, 1, "\n") == 0 || stream.compare(at, 1, "\r") == 0) {
          ++at;
        } else {
          Fault("a line that did not end at a line end");
        }
      }
    }
    ++depth;
    if (onPiece) onPiece(piece, eol);
    --depth;
  }
};

int ReaderCallback(void* context, int id, int, void** argv, int* lengths) {
  auto* reader = static_cast<StreamReader*>(context);
  if (id == TORNELL_IPPORT_EVENT_DATA_IN) {
    reader->OnData(std::string(static_cast<const char*>(argv[0]), static_cast<size_t>(lengths[0])),
                   static_cast<int>(reinterpret_cast<intptr_t>(argv[1])));
  }
  if (id == TORNELL_IPPORT_EVENT_DISCONNECTED && reader->ends++ == 0) reader->atEnd = reader->at;
  if (id == TORNELL_IPPORT_EVENT_SSL_SERVER_AUTHENTICATION) argv[4] = reinterpret_cast<void*>(intptr_t{1});
  return 0;
}

void SetInt(void* port, int property, long value) {
  EXPECT_EQ(0, HostSetInt(port, property, value)) << "property " << property;
}

// A component on `reader`, connected to the peer, which has been asked for its
// reply; `frame` sets how it is read before that.
bool ConnectReader(StreamReader& reader, Port& port, int peerPort, bool tls,
                   const std::function<void()>& frame = {}) {
  port.reset(Tornell_IPPort_Create(ReaderCallback, &reader));
  reader.port = port.get();
  const char* answer = nullptr;
  const std::string length = "MaxLineLength=" + std::to_string(kMaxLine);
  if (HostConfig(port.get(), length.c_str(), &answer) != 0) return false;
  if (frame) frame();
  if (tls && HostSetInt(port.get(), 29, 0) != 0) return false;
  if (HostConnect(port.get(), "127.0.0.1", peerPort) != 0) return false;
  return HostSendLine(port.get(), "go") == 0;
}

int Unread(int fd) {
  int n = 0;
  return fd >= 0 && ioctl(fd, FIONREAD, &n) == 0 ? n : -1;
}

// DoEvents passes until the peer's reply has been read from the socket, as
// far as the socket shows: ten passes in a row with nothing in it. (The
// peer writes it at once; a part read later only makes what waits shorter.)
void ReadAllThePeerSent(void* port) {
  const int fd = testsupport::SocketOf(port);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  int quiet = 0;
  while (quiet < 10 && std::chrono::steady_clock::now() < deadline) {
    HostDo(port, 5);
    quiet = Unread(fd) == 0 ? quiet + 1 : 0;
  }
}

// DoEvents passes until DataIn has taken the whole stream.
void ReadToTheEnd(StreamReader& reader) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (reader.at < reader.stream.size() && reader.fault.empty() && std::chrono::steady_clock::now() < deadline) {
    HostDo(reader.port, 5);
  }
}

}  // namespace

// RecordLength set back to 0 with bytes short of a record: they are split
// into lines under EOL, pieces of at most MaxLineLength, and a hold keeps
// them until the host lets them go. The length goes to 0 from the host's
// loop, or inside the DataIn of a record that a shorter length cut from
// what waited; what waits is shorter or longer than MaxLineLength.
TEST(IPPortModeChange, RecordLengthBackToZeroSplitsWhatWaitsIntoLines) {
  struct Case {
    const char* name;
    int count;  // lines of the peer's reply
    int width;
    bool insideDataIn;
    bool held;
  };
  const Case cases[] = {
      {"longer, from the loop", 1000, 62, false, false}, {"longer, from the loop, held", 1000, 62, false, true},
      {"longer, inside DataIn", 1000, 62, true, false},  {"longer, inside DataIn, held", 1000, 62, true, true},
      {"shorter, from the loop", 1, 40, false, false},   {"shorter, from the loop, held", 1, 40, false, true},
      {"shorter, inside DataIn", 20, 52, true, false},   {"shorter, inside DataIn, held", 20, 52, true, true},
  };
  for (const Case& k : cases) {
    for (const bool tls : {false, true}) {
      SCOPED_TRACE(std::string(k.name) + (tls ? ", TLS" : ", plain"));
      testsupport::EndingPeer peer("mode-change");
      const std::string lines = "--lines=" + std::to_string(k.count) + "," + std::to_string(k.width);
      REQUIRE_OR_SKIP(peer.StartClosing("", {lines, "--after-line"}, tls), "python3 or the test PKI is missing");
      StreamReader reader;
      reader.stream = testsupport::NumberedLines(k.count, k.width);
      Port port;
      reader.onPiece = [&reader, &k](const std::string&, int) {
        if (reader.RecordLength() != 1000) return;
        if (k.held) {
          SetInt(reader.port, 1, 0);
          reader.held = true;
        }
        SetInt(reader.port, 17, 0);
      };
      port.reset(Tornell_IPPort_Create(ReaderCallback, &reader));
      reader.port = port.get();
      const char* answer = nullptr;
      const std::string length = "MaxLineLength=" + std::to_string(kMaxLine);
      ASSERT_EQ(0, HostConfig(port.get(), length.c_str(), &answer));
      ASSERT_EQ(0, Tornell_IPPort_Set(port.get(), 5, 0, "\r\n", 2));
      SetInt(port.get(), 17, 70000);
      if (tls) SetInt(port.get(), 29, 0);
      ASSERT_EQ(0, HostConnect(port.get(), "127.0.0.1", peer.port())) << Tornell_IPPort_GetLastError(port.get());
      ASSERT_EQ(0, HostSendLine(port.get(), "go"));
      ReadAllThePeerSent(port.get());
      ASSERT_EQ(0, reader.pieces) << "a record of 70000 bytes came from a shorter stream";
      if (k.insideDataIn) {
        SetInt(port.get(), 17, 1000);
      } else {
        if (k.held) {
          SetInt(port.get(), 1, 0);
          reader.held = true;
        }
        SetInt(port.get(), 17, 0);
      }
      if (k.held) {
        for (int i = 0; i < 5; ++i) HostDo(port.get(), 5);
        EXPECT_EQ(0, reader.whileHeld) << "DataIn while the input was held";
        reader.held = false;
        SetInt(port.get(), 1, 1);
      }
      ReadToTheEnd(reader);
      EXPECT_EQ("", reader.fault);
      EXPECT_EQ(reader.stream.size(), reader.at);
    }
  }
}

// RecordLength 5000; the peer writes 5,000 bytes, then 3,000 bytes of
// lines, and closes; its end is in the socket before the first read. Inside
// the first record's DataIn the host sets RecordLength 0, and holds its
// input there or not: what came after the record is put back ahead of the
// queue, and the 3,000 bytes come as lines (once the host lets them go,
// after the steps that read the end), then Disconnected, after the last of
// them. Plain and TLS.
TEST(IPPortModeChange, AnEndWaitsBehindBytesPutBackAheadOfTheQueue) {
  for (const bool tls : {false, true}) {
    for (const bool hold : {false, true}) {
      SCOPED_TRACE(std::string(tls ? "TLS" : "plain") + (hold ? ", held inside the record's DataIn" : ""));
      testsupport::EndingPeer peer("mode-change");
      REQUIRE_OR_SKIP(peer.StartClosing("", {"--lines=160,50"}, tls), "python3 or the test PKI is missing");
      StreamReader reader;
      reader.stream = testsupport::NumberedLines(160, 50);
      Port port;
      int lines = 0;
      reader.onPiece = [&reader, &lines, hold](const std::string& piece, int) {
        if (reader.pieces == 1) {
          EXPECT_EQ(5000u, piece.size());
          SetInt(reader.port, 17, 0);
          if (hold) {
            SetInt(reader.port, 1, 0);
            reader.held = true;
          }
        } else {
          ++lines;
          EXPECT_EQ(48u, piece.size()) << "a piece that is no line";
        }
      };
      ASSERT_TRUE(ConnectReader(reader, port, peer.port(), tls, [&reader] {
        SetInt(reader.port, 17, 5000);
        EXPECT_EQ(0, Tornell_IPPort_Set(reader.port, 5, 0, "\r\n", 2));
      })) << Tornell_IPPort_GetLastError(port.get());
      const int fd = testsupport::SocketOf(port.get());
      ASSERT_TRUE(testsupport::WaitUntil([fd] { return testsupport::PeerEndIsIn(fd); }, 20000)) << peer.Log();
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
      if (hold) {
        while (reader.pieces == 0 && std::chrono::steady_clock::now() < deadline) HostDo(port.get(), 5);
        ReadAllThePeerSent(port.get());
        EXPECT_EQ(0, reader.whileHeld);
        EXPECT_EQ(0, reader.ends) << "Disconnected while the input was held";
        reader.held = false;
        SetInt(port.get(), 1, 1);
      }
      while (reader.ends == 0 && std::chrono::steady_clock::now() < deadline) HostDo(port.get(), 5);
      EXPECT_EQ(60, lines);
      EXPECT_EQ(1, reader.ends);
      EXPECT_EQ(reader.stream.size(), reader.atEnd) << "stream bytes delivered when Disconnected came";
      EXPECT_EQ("", reader.fault);
    }
  }
}

// GetLine's answers between mode changes: records under SingleLineMode
// (kept for GetLine), raw pieces to DataIn alone (SingleLineMode 0, or EOL
// emptied), then GetLine again; or, with lines longer than MaxLineLength,
// the rest held after the records, so that GetLine joins what it kept to
// what it reads. Each answer is a run of the stream after the one before
// it, at most MaxLineLength long, and DataIn has every byte once.
TEST(IPPortModeChange, GetLineAnswersRunsOfTheStreamAcrossModeChanges) {
  enum class Aside { kSingleLineModeOff, kEolEmptied, kTimeoutZero, kHeld };
  struct Case {
    const char* name;
    Aside aside;
    int width;
  };
  const Case cases[] = {
      {"SingleLineMode off", Aside::kSingleLineModeOff, 50},
      {"EOL emptied", Aside::kEolEmptied, 50},
      {"Timeout 0", Aside::kTimeoutZero, 50},
      {"held after the records, long lines", Aside::kHeld, 200},
  };
  for (const Case& k : cases) {
    for (const bool tls : {false, true}) {
      SCOPED_TRACE(std::string(k.name) + (tls ? ", TLS" : ", plain"));
      testsupport::EndingPeer peer("mode-change");
      const std::string lines = "--lines=400," + std::to_string(k.width);
      REQUIRE_OR_SKIP(peer.StartClosing("", {lines, "--after-line"}, tls), "python3 or the test PKI is missing");
      StreamReader reader;
      reader.stream = testsupport::NumberedLines(400, k.width);
      Port port;
      int records = 0;
      int raw = 0;
      reader.onPiece = [&](const std::string&, int) {
        if (reader.RecordLength() == 7) {
          // Three records kept for GetLine, then the bytes go to DataIn alone.
          if (++records < 3) return;
          SetInt(reader.port, 17, 0);
          if (k.aside == Aside::kSingleLineModeOff) SetInt(reader.port, 20, 0);
          if (k.aside == Aside::kEolEmptied) {
            EXPECT_EQ(0, Tornell_IPPort_Set(reader.port, 5, 0, "", 0));
          }
          if (k.aside == Aside::kTimeoutZero) {
            SetInt(reader.port, 20, 0);
            SetInt(reader.port, 30, 0);
          }
          if (k.aside == Aside::kHeld) {
            SetInt(reader.port, 1, 0);
            raw = 1;
          }
        } else if (records >= 3 && raw++ == 0) {
          // The first raw piece: the rest waits for GetLine.
          SetInt(reader.port, 1, 0);
        }
      };
      ASSERT_TRUE(ConnectReader(reader, port, peer.port(), tls)) << Tornell_IPPort_GetLastError(port.get());
      size_t floor = 0;
      std::string fault;
      auto getLine = [&](int expected) {
        const char* line = nullptr;
        const int code = HostGetLine(port.get(), &line);
        const std::string text = line != nullptr ? line : "";
        if (code != expected && !(expected == 0 && code == 703)) {
          fault = "GetLine answered " + std::to_string(code) + " " + Tornell_IPPort_GetLastError(port.get());
          return;
        }
        if (text.size() > static_cast<size_t>(kMaxLine)) fault = "a GetLine answer past MaxLineLength: " + text;
        const size_t at = reader.stream.find(text, floor);
        if (at == std::string::npos) {
          if (fault.empty())
            fault =
                "a GetLine answer that is no run of the stream after the "
                "last one: " +
                text;
          return;
        }
        floor = at + text.size();
      };
      getLine(0);
      // Records under SingleLineMode, taken by DoEvents.
      SetInt(port.get(), 17, 7);
      SetInt(port.get(), 1, 1);
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
      while (raw == 0 && reader.fault.empty() && std::chrono::steady_clock::now() < deadline) HostDo(port.get(), 5);
      ASSERT_EQ(3, records);
      ASSERT_EQ(1, raw);
      SetInt(port.get(), 30, 60);
      for (int i = 0; i < 3 && fault.empty(); ++i) getLine(0);
      EXPECT_EQ("", fault);
      EXPECT_EQ("", reader.fault);
    }
  }
}

// An Interrupt inside the DataIn of the line GetLine waits for changes
// nothing: GetLine answers that line, and the next one the next line,
// plain and over TLS, whether GetLine waits for the lines or they are in
// the socket already.
TEST(IPPortModeChange, AnInterruptInsideGetLinesDataInChangesNothing) {
  for (const bool tls : {false, true}) {
    for (const bool inSocket : {false, true}) {
      SCOPED_TRACE(std::string(tls ? "TLS" : "plain") + (inSocket ? ", in the socket" : ", waited for"));
      testsupport::EndingPeer peer("mode-change");
      REQUIRE_OR_SKIP(peer.StartClosing("L1\\r\\nL2\\r\\n", {"--after-line"}, tls),
                      "python3 or the test PKI is missing");
      StreamReader reader;
      reader.stream = "L1\r\nL2\r\n";
      Port port;
      reader.onPiece = [&reader](const std::string&, int) {
        if (reader.pieces == 1) {
          EXPECT_EQ(0, HostDo(reader.port, TORNELL_IPPORT_METHOD_INTERRUPT));
        }
      };
      ASSERT_TRUE(ConnectReader(reader, port, peer.port(), tls)) << Tornell_IPPort_GetLastError(port.get());
      if (inSocket) {
        const int fd = testsupport::SocketOf(port.get());
        EXPECT_TRUE(testsupport::WaitUntil([fd] { return Unread(fd) >= 8; }, 10000));
      }
      const char* line = nullptr;
      EXPECT_EQ(0, HostGetLine(port.get(), &line)) << Tornell_IPPort_GetLastError(port.get());
      EXPECT_STREQ("L1", line);
      EXPECT_EQ(0, HostGetLine(port.get(), &line)) << Tornell_IPPort_GetLastError(port.get());
      EXPECT_STREQ("L2", line);
      EXPECT_EQ("", reader.fault);
    }
  }
}

// A line with a NUL in it: GetLine gives its byte count beside its text,
// through the C entry point and through the class, plain and over TLS.
TEST(IPPortModeChange, GetLineGivesTheLinesByteCount) {
  const std::string first("before\0after the NUL", 20);
  for (const bool tls : {false, true}) {
    for (const bool entry : {true, false}) {
      SCOPED_TRACE(std::string(tls ? "TLS" : "plain") + (entry ? ", C entry point" : ", class"));
      testsupport::EndingPeer peer("mode-change");
      REQUIRE_OR_SKIP(peer.StartClosing("before\\0after the NUL\\r\\n\\0\\r\\nlast\\r\\n", {"--after-line"}, tls),
                      "python3 or the test PKI is missing");
      StreamReader reader;
      reader.stream = first + "\r\n" + std::string(1, '\0') + "\r\nlast\r\n";
      Port port;
      ASSERT_TRUE(ConnectReader(reader, port, peer.port(), tls)) << Tornell_IPPort_GetLastError(port.get());
      for (const std::string& expected : {first, std::string(1, '\0'), std::string("last")}) {
        const char* line = nullptr;
        int length = -1;
        const int code = GetLineThrough(port.get(), entry, line, length);
        EXPECT_EQ(0, code) << Tornell_IPPort_GetLastError(port.get());
        ASSERT_GE(length, 0);
        EXPECT_EQ(expected, std::string(line, static_cast<size_t>(length)));
      }
      EXPECT_EQ("", reader.fault);
    }
  }
}

// How the modes couple, as a host sees them: GetLine turns SingleLineMode on,
// which sets EOL to CR LF and leaves ReceiveEnabled 0 between lines; turning
// it off empties EOL and leaves ReceiveEnabled 0; LF CR is one line end, as
// CR LF is; RecordLength is kept across a Disconnect.
TEST(IPPortModeChange, TheModesCoupleAsTheReferenceSays) {
  for (const bool tls : {false, true}) {
    SCOPED_TRACE(tls ? "TLS" : "plain");
    testsupport::EndingPeer peer("mode-change");
    REQUIRE_OR_SKIP(peer.StartClosing("a\\r\\nb\\n\\rc\\r\\nd\\r\\n", {"--after-line"}, tls),
                    "python3 or the test PKI is missing");
    StreamReader reader;
    reader.stream = "a\r\nb\n\rc\r\nd\r\n";
    Port port;
    ASSERT_TRUE(ConnectReader(reader, port, peer.port(), tls)) << Tornell_IPPort_GetLastError(port.get());
    ASSERT_EQ(0, Tornell_IPPort_Set(port.get(), 5, 0, "\n", 1));
    const char* line = nullptr;
    for (const char* expected : {"a", "b", "c"}) {
      EXPECT_EQ(0, HostGetLine(port.get(), &line)) << Tornell_IPPort_GetLastError(port.get());
      EXPECT_STREQ(expected, line);
    }
    EXPECT_EQ(1, HostGetInt(port.get(), 20));
    EXPECT_EQ("\r\n", reader.Eol());
    EXPECT_EQ(0, HostGetInt(port.get(), 1));
    SetInt(port.get(), 20, 0);
    EXPECT_EQ("", reader.Eol());
    EXPECT_EQ(0, HostGetInt(port.get(), 1));
    SetInt(port.get(), 17, 5);
    EXPECT_EQ(0, HostDo(port.get(), TORNELL_IPPORT_METHOD_DISCONNECT));
    EXPECT_EQ(5, HostGetInt(port.get(), 17));
    EXPECT_EQ("", reader.fault);
  }
}

namespace {

// Lines as GetLine is to split them: CR, LF, CR LF and LF CR each end one.
std::vector<std::string> SplitLines(const std::string& stream) {
  std::vector<std::string> lines;
  std::string line;
  for (size_t i = 0; i < stream.size(); ++i) {
    const char c = stream[i];
    if (c != '\r' && c != '\n') {
      line += c;
      continue;
    }
    lines.push_back(line);
    line.clear();
    if (i + 1 < stream.size() && stream[i + 1] == (c == '\r' ? '\n' : '\r')) ++i;
  }
  return lines;
}

// How many DataIn pieces came, whatever their bytes.
struct PieceCounter {
  int pieces = 0;
  std::string raw;
};

int CountingCallback(void* context, int id, int, void** argv, int* lengths) {
  auto* counter = static_cast<PieceCounter*>(context);
  if (id == TORNELL_IPPORT_EVENT_DATA_IN) {
    ++counter->pieces;
    counter->raw.append(static_cast<const char*>(argv[0]), static_cast<size_t>(lengths[0]));
  }
  if (id == TORNELL_IPPORT_EVENT_SSL_SERVER_AUTHENTICATION) argv[4] = reinterpret_cast<void*>(intptr_t{1});
  return 0;
}

}  // namespace

// GetLine splits one stream the same way whichever path its bytes took: held
// in the queue until GetLine reads them, or read before (DataIn under
// SingleLineMode in the host's DoEvents, framed; in a Send's or the
// Connect's wait, raw) and kept for it. Each of CR, LF, CR LF and LF CR
// ends one line, also split between two of the peer's writes, and between
// the bytes kept and those the queue holds after them; an empty line stays
// one. The answers are those of the split written here.
TEST(IPPortModeChange, KeptLinesSplitAsHeldOnesDo) {
  // A lone CR and LF, CR LF CR, LF CR, LF CR LF, and LF CR CR with its LF
  // in the first part.
  const std::string first = "a\rb\nc\r\n\rd\n\rh\n\r\ne\n";
  const std::string rest = "\r\rf\r\ng\n";
  const std::string stream = first + rest;
  const std::vector<std::string> expected = SplitLines(stream);
  ASSERT_EQ((std::vector<std::string>{"a", "b", "c", "", "d", "h", "", "e", "", "f", "g"}), expected);
  auto escaped = [](const std::string& bytes) {
    std::string text;
    for (const char c : bytes) text += c == '\r' ? "\\r" : c == '\n' ? "\\n" : std::string(1, c);
    return text;
  };
  enum class Path { kQueue, kDoEvents, kSendWait, kConnectWait };
  struct Row {
    const char* name;
    Path path;
    bool bytewise;
    bool plainToo;
  };
  const Row rows[] = {
      {"held in the queue", Path::kQueue, false, true},
      {"held in the queue, a write a byte", Path::kQueue, true, true},
      {"kept by DoEvents under SingleLineMode, a write a byte", Path::kDoEvents, true, true},
      {"kept by DoEvents under SingleLineMode", Path::kDoEvents, false, true},
      {"kept in a Send's wait, a write a byte", Path::kSendWait, true, true},
      {"kept in a Send's wait", Path::kSendWait, false, true},
      // The greeting comes with the server's Finished (TLS 1.2), so the
      // Connect's wait reads it; the rest is the echo of what the client sends.
      {"kept in the Connect's wait, the rest held in the queue", Path::kConnectWait, false, false},
  };
  constexpr int kBulk = 1 << 20;
  for (const Row& row : rows) {
    for (const bool tls : {false, true}) {
      if (!tls && !row.plainToo) continue;
      SCOPED_TRACE(std::string(row.name) + (tls ? ", TLS" : ", plain"));
      testsupport::EndingPeer peer("kept-split");
      std::vector<std::string> flags;
      if (row.bytewise) flags.push_back("--bytewise");
      bool started = false;
      if (row.path == Path::kConnectWait) {
        started = peer.StartStartTls({"--at-connect", "--tls12", "--echo", "--greet", escaped(first)});
      } else if (row.path == Path::kSendWait) {
        flags.push_back("--first");
        flags.push_back("--sink=" + std::to_string(kBulk));
        started = peer.StartClosing(escaped(stream), flags, tls);
      } else {
        flags.push_back("--after-line");
        started = peer.StartClosing(escaped(stream), flags, tls);
      }
      REQUIRE_OR_SKIP(started, "python3 or the test PKI is missing");
      PieceCounter counter;
      Port port(Tornell_IPPort_Create(CountingCallback, &counter));
      SetInt(port.get(), TORNELL_IPPORT_PROP_TIMEOUT, 20);
      if (tls) SetInt(port.get(), TORNELL_IPPORT_PROP_TLS_START_MODE, 0);
      ASSERT_EQ(0, HostConnect(port.get(), "127.0.0.1", peer.port())) << Tornell_IPPort_GetLastError(port.get());
      switch (row.path) {
        case Path::kQueue:
          ASSERT_EQ(0, HostSendLine(port.get(), "go"));
          ASSERT_EQ(0, counter.pieces) << "bytes came before GetLine";
          break;
        case Path::kDoEvents: {
          SetInt(port.get(), TORNELL_IPPORT_PROP_SINGLE_LINE_MODE, 1);
          ASSERT_EQ(0, HostSendLine(port.get(), "go"));
          // The input is held again after each line.
          const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
          while (counter.pieces < static_cast<int>(expected.size()) && std::chrono::steady_clock::now() < deadline) {
            SetInt(port.get(), TORNELL_IPPORT_PROP_RECEIVE_ENABLED, 1);
            HostDo(port.get(), TORNELL_IPPORT_METHOD_DO_EVENTS);
          }
          ASSERT_EQ(static_cast<int>(expected.size()), counter.pieces) << "DoEvents did not read every line";
          break;
        }
        case Path::kSendWait: {
          const std::string bulk(kBulk, 'x');
          ASSERT_EQ(0, HostSend(port.get(), bulk.data(), kBulk)) << Tornell_IPPort_GetLastError(port.get());
          ASSERT_NE(0, counter.pieces) << "nothing came in the Send's wait";
          break;
        }
        case Path::kConnectWait:
          ASSERT_EQ(first, counter.raw) << "the greeting did not come in the Connect's wait";
          ASSERT_EQ(0, HostSend(port.get(), rest.data(), static_cast<int>(rest.size())));
          break;
      }
      std::vector<std::string> answers;
      for (size_t i = 0; i < expected.size(); ++i) {
        const char* line = nullptr;
        const int code = HostGetLine(port.get(), &line);
        ASSERT_EQ(0, code) << "line " << i << ": " << Tornell_IPPort_GetLastError(port.get());
        answers.push_back(line != nullptr ? line : "");
      }
      EXPECT_EQ(expected, answers);
    }
  }
}

// The secure connection's events, queues and start modes, with the engine's
// slots replaced by a pass-through against loopback peers (the real engine's
// handshake is tested against OpenSSL's and GnuTLS's servers separately).
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <random>
#include <string>

#include "PeerProcess.h"
#include "SecureTestSupport.h"
#include "TestProcess.h"
#include "TestSupport.h"

using nettest::Event;
using nettest::EventConnection;
using nettest::PassThroughTls;
using nettest::PumpUntil;
using testsupport::PeerProcess;

namespace {

// Sends through the connection and runs wait steps until `expected` bytes came back.
bool EchoBack(EventConnection& connection, const std::string& bytes, size_t expected) {
  // A nonzero return from SendData counts as failure. The wait compares the total of `received`,
  // which is never cleared here, so `expected` must include any bytes already delivered before
  // this call.
  if (connection.SendData(bytes.data(), static_cast<int>(bytes.size()), 0, 0) != 0) return false;
  return PumpUntil(connection, [&] { return connection.received.size() >= expected; });
}

const std::vector<std::string> kNoData = {"DataIn"};

}  // namespace

// Without UseSSL the connection still raises the ConnectionStatus text that announces a handshake,
// followed directly by Connected.
TEST(SecureConnection, PlainConnectStillAnnouncesTheHandshakeLine) {
  PeerProcess echo;
  REQUIRE_OR_SKIP(StartEcho(echo), "socat is not installed");
  EventConnection connection;
  ASSERT_EQ(connection.ConnectTo("127.0.0.1", echo.port()), 0);
  const std::vector<Event> expected = {
      {"ConnectionStatus", 0, "Remote host connection complete. Initiating SSL handshake.", "OK"},
      {"Connected", 0, "", "OK"}};
  // ReadyToSend is dropped from the comparison because writable events can repeat any number of
  // times.
  EXPECT_EQ(connection.Without({"ReadyToSend"}), expected);
  ASSERT_EQ(connection.DisconnectAndWait(), 0);
  EXPECT_EQ(connection.events.back(), (Event{"Disconnected", 0, "", "OK"}));
  // On disconnect, the ConnectionStatus line comes just before the final Disconnected event.
  EXPECT_EQ(connection.events[connection.events.size() - 2],
            (Event{"ConnectionStatus", 0, "Remote host disconnected.", "OK"}));
}

TEST(SecureConnection, EventsInSlotOrderAroundTheHandshake) {
  PeerProcess echo;
  REQUIRE_OR_SKIP(StartEcho(echo), "socat is not installed");
  PassThroughTls connection;
  ASSERT_EQ(connection.SetUseSSL(true), 0);
  ASSERT_EQ(connection.ConnectTo("127.0.0.1", echo.port()), 0);
  const std::vector<Event> expected = {
      {"SSLStatus", 0, "Attempting to connect to server.", ""},
      {"ConnectionStatus", 0, "Remote host connection complete. Initiating SSL handshake.", "OK"},
      {"SSLStatus", 0, "Using internal security API.", ""},
      {"ConnectionStatus", 0, "SSL handshake complete.", "OK"},
      {"Connected", 0, "", "OK"},
      {"ReadyToSend", 0, "", ""}};
  // Checked first so that slicing the first six events below cannot run past the end.
  ASSERT_GE(connection.events.size(), expected.size());
  EXPECT_EQ(std::vector<Event>(connection.events.begin(), connection.events.begin() + 6), expected);
  // Writable events after the handshake only repeat ReadyToSend.
  for (size_t i = expected.size(); i < connection.events.size(); ++i) EXPECT_EQ(connection.events[i].kind, "ReadyToSend");
  EXPECT_TRUE(connection.IsConnected());
  EXPECT_EQ(connection.GetReadyToSend(), 1);
  // A second connect is refused.
  EXPECT_EQ(connection.SetConnected(1, 0), tornell::kStatusAlreadyConnected);
  EXPECT_STREQ(connection.GetLastErrorText(),
               "Already connected. If you want to reconnect, close the current connection first.");
  // Connected already: nothing happens and no event is raised.
  const size_t before = connection.events.size();
  // ConnectAndWait on a live connection returns 0 and raises no event.
  EXPECT_EQ(connection.ConnectAndWait(), 0);
  EXPECT_EQ(connection.events.size(), before);
}

// No peer is needed: the test only shows where the terminator sits as UseSSL flips.
TEST(SecureConnection, EolMovesBetweenTheQueues) {
  EventConnection connection;
  ASSERT_EQ(connection.SetEol("\r\n", 2), 0);
  ASSERT_EQ(connection.SetUseSSL(true), 0);
  char* eol = nullptr;
  int length = 0;
  connection.GetEol(&eol, &length);
  EXPECT_EQ(std::string(eol, static_cast<size_t>(length)), "\r\n");
  // Once SSL is on, the receive queue no longer holds the terminator, yet GetEol still reports it.
  EXPECT_EQ(connection.ReceiveQueue().TerminatorLength(), 0u);
  ASSERT_EQ(connection.SetSplitCrlf(1), 0);
  ASSERT_EQ(connection.SetUseSSL(false), 0);
  connection.GetEol(&eol, &length);
  EXPECT_EQ(std::string(eol, static_cast<size_t>(length)), "\r\n");
  EXPECT_EQ(connection.TlsQueue().TerminatorLength(), 2u);  // copied, not moved out
  // The split setting chosen while SSL was on survives turning SSL off.
  EXPECT_EQ(connection.GetSplitCrlf(), 1);
}

TEST(SecureConnection, LinesSplitOverRecordsAndPartialDataHeldBack) {
  PeerProcess echo;
  REQUIRE_OR_SKIP(StartEcho(echo), "socat is not installed");
  PassThroughTls connection;
  connection.SetSingleLineMode(false);
  ASSERT_EQ(connection.SetUseSSL(true), 0);
  ASSERT_EQ(connection.SetEol("\r\n", 2), 0);
  ASSERT_EQ(connection.ConnectTo("127.0.0.1", echo.port()), 0);
  // From "ab\r\ncd" only the line "ab" (2 bytes) is delivered; "cd" has no terminator yet and
  // waits in the queue.
  ASSERT_TRUE(EchoBack(connection, "ab\r\ncd", 2));
  ASSERT_EQ(connection.SendText("ef\r"), 0);
  // The predicate never holds, so PumpUntil runs to its limit of 200, giving the echo time to
  // return. Because the "\r" of "ef\r" is not a full terminator, "cdef" is still held.
  PumpUntil(connection, [] { return false; }, 200);
  EXPECT_EQ(connection.received, "ab");
  // The count is cumulative: "ab" (2) plus "cdef" (4) plus "gh" (2) gives 8. "cdef" is joined
  // across the two sends.
  ASSERT_TRUE(EchoBack(connection, "\ngh\r\n", 2 + 4 + 2));
  std::vector<Event> lines;
  for (const Event& event : connection.events) {
    if (event.kind == "DataIn") lines.push_back(event);
  }
  // Code 1 marks a piece that ended at the terminator; the terminator itself is stripped from the
  // text.
  const std::vector<Event> expected = {{"DataIn", 1, "ab", ""}, {"DataIn", 1, "cdef", ""}, {"DataIn", 1, "gh", ""}};
  EXPECT_EQ(lines, expected);

  // Without a terminator, data waits until fewer than 256 bytes are free.
  connection.received.clear();
  const std::string part(1000, 'x');
  ASSERT_EQ(connection.SendData(part.data(), static_cast<int>(part.size()), 0, 0), 0);
  PumpUntil(connection, [] { return false; }, 300);
  EXPECT_TRUE(connection.received.empty());
  // All 1000 bytes are still in the TLS queue, none delivered.
  EXPECT_EQ(connection.TlsQueue().Length(), 1000u);
  // Another 900 bytes bring the held total to 1900, which passes the release point, so both parts
  // come out together and in order.
  ASSERT_TRUE(EchoBack(connection, std::string(900, 'y'), 1900));
  EXPECT_EQ(connection.received, part + std::string(900, 'y'));
  EXPECT_EQ(connection.events.back().code, 0);  // delivered without end of line
}

TEST(SecureConnection, HeldBackBytesStayUnderTheLimitThenAllArriveInOrder) {
  // A folder of its own: another run of this test at the same time writes its own file.
  const testsupport::ScratchDir dir{"secure-pending"};
  const std::string path = (dir.path() / "secure_pending.bin").string();
  // Eight MiB (8 << 20 = 8388608 bytes) from a fixed seed, so every run sends the same content.
  std::string content(8 << 20, '\0');
  std::mt19937 random(11);
  for (char& c : content) c = static_cast<char>(random());
  { std::ofstream(path, std::ios::binary).write(content.data(), static_cast<std::streamsize>(content.size())); }
  PeerProcess source;
  REQUIRE_OR_SKIP(source.Start({"socat", "-u", "OPEN:" + path + ",rdonly", "TCP4-LISTEN:{port},bind=127.0.0.1,reuseaddr"}),
                  "socat is not installed");
  PassThroughTls connection;
  connection.SetSingleLineMode(false);
  connection.recordData = false;
  ASSERT_EQ(connection.SetUseSSL(true), 0);
  ASSERT_EQ(connection.ConnectTo("127.0.0.1", source.port()), 0);
  // With delivery off, decrypted bytes pile up as pending, which lets the read limit be observed.
  ASSERT_EQ(connection.SetReceiveEnabled(0), 0);
  EXPECT_EQ(connection.GetReceiveEnabled(), 0);
  // Reading goes on until the limit, then stops: the held bytes stop growing.
  int last = -1;
  // The loop stops once a 50-step pump leaves the pending length unchanged, or after 200 rounds.
  for (int i = 0; i < 200 && connection.GetTlsPendingLength() != last; ++i) {
    last = connection.GetTlsPendingLength();
    PumpUntil(connection, [] { return false; }, 50);
  }
  const int held = connection.GetTlsPendingLength();
  // Half the limit is a loose floor: reading must have gone on well past a few socket reads before
  // stopping.
  EXPECT_GE(held, tornell::SecureConnection::kTlsPendingLimit / 2);
  // At most one socket read beyond the limit.
  EXPECT_LE(held, tornell::SecureConnection::kTlsPendingLimit + 65536);
  ASSERT_EQ(connection.SetReceiveEnabled(1), 0);
  // Re-enabling delivery releases the held bytes and lets reading resume until the whole file has
  // arrived.
  ASSERT_TRUE(PumpUntil(connection, [&] { return connection.received.size() >= content.size(); }, 20000));
  // EXPECT_TRUE on == keeps a failure from printing both 8 MiB strings, which EXPECT_EQ would do.
  EXPECT_TRUE(connection.received == content);
  std::remove(path.c_str());
}

TEST(SecureConnection, HandshakeThatCannotStartEndsTheConnectAtOnce) {
  PeerProcess echo;
  REQUIRE_OR_SKIP(StartEcho(echo), "socat is not installed");
  PassThroughTls connection;
  // A nonzero startStatus makes the pass-through engine refuse to start its handshake with that
  // status.
  connection.startStatus = 278;
  ASSERT_EQ(connection.SetTimeout(60, 1), 0);
  ASSERT_EQ(connection.SetUseSSL(true), 0);
  const auto started = std::chrono::steady_clock::now();
  // The refusal status itself becomes ConnectTo's result.
  EXPECT_EQ(connection.ConnectTo("127.0.0.1", echo.port()), 278);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));  // a sixth of the Timeout
  ASSERT_FALSE(connection.events.empty());
  // The failure is reported through the Connected event carrying the same code 278.
  EXPECT_EQ(connection.events.back().kind, "Connected");
  EXPECT_EQ(connection.events.back().code, 278);
  // The socket is closed, while the Timeout setting stays at 60.
  EXPECT_EQ(connection.GetSocketHandle(), -1);
  EXPECT_EQ(connection.GetTimeout(), 60);
}

TEST(SecureConnection, WithoutTheInternalEngineOnlyThePlatformLinesAnd306) {
  PeerProcess echo;
  REQUIRE_OR_SKIP(StartEcho(echo), "socat is not installed");
  EventConnection connection;
  // Turns off the internal engine, so the platform path is taken for the handshake.
  ASSERT_EQ(connection.Configure("UseInternalSecurityAPI=False"), 0);
  ASSERT_EQ(connection.SetTimeout(60, 1), 0);
  ASSERT_EQ(connection.SetUseSSL(true), 0);
  // Sending before any connect fails with kStatusNotConnected.
  EXPECT_EQ(connection.Send("x", 1, 0), tornell::kStatusNotConnected);
  ASSERT_EQ(connection.SetRemoteHost("127.0.0.1"), 0);
  ASSERT_EQ(connection.SetRemotePort(echo.port()), 0);
  ASSERT_EQ(connection.SetConnected(1, 0), 0);
  // After SetConnected(1, 0) returns but before the connection is up, Send fails with
  // kStatusNotAvailable instead.
  EXPECT_EQ(connection.Send("x", 1, 0), tornell::kStatusNotAvailable);
  // Clearing here means the indexes checked below count from this point on.
  connection.events.clear();
  ASSERT_TRUE(PumpUntil(connection, [&] { return connection.Count("Connected") > 0; }, 2000));
  const std::vector<Event> lines = {
      {"ConnectionStatus", 0, "Remote host connection complete. Initiating SSL handshake.", "OK"},
      {"SSLStatus", 0, "Using platform security API.", ""},
      {"SSLStatus", 0, "Socket connection established.", ""},
      {"SSLStatus", 0, "Starting to establish secure channel.", ""}};
  ASSERT_GE(connection.events.size(), 5u);
  EXPECT_EQ(std::vector<Event>(connection.events.begin(), connection.events.begin() + 4), lines);
  // The fifth event carries the kStatusNotAvailable code, and the socket is closed afterwards.
  EXPECT_EQ(connection.events[4].code, tornell::kStatusNotAvailable);
  EXPECT_EQ(connection.GetSocketHandle(), -1);
}

TEST(SecureConnection, StartModesAndStoredBytes) {
  EventConnection connection;
  EXPECT_FALSE(connection.GetTlsEnabled());
  // Start mode 1 turns UseSSL on.
  ASSERT_EQ(connection.SetTlsStartMode(1), 0);
  EXPECT_EQ(connection.GetUseSSL(), 1);
  ASSERT_EQ(connection.SetTlsEnabled(true), 0);  // mode 1 already counts as enabled
  EXPECT_EQ(connection.GetTlsStartMode(), 1);
  // Mode 2 turns UseSSL off, yet TLS still counts as enabled.
  ASSERT_EQ(connection.SetTlsStartMode(2), 0);
  EXPECT_EQ(connection.GetUseSSL(), 0);
  EXPECT_TRUE(connection.GetTlsEnabled());
  // Disabling TLS from mode 2 leaves the start mode at 3.
  ASSERT_EQ(connection.SetTlsEnabled(false), 0);
  EXPECT_EQ(connection.GetTlsStartMode(), 3);
  // StopSsl keeps TLS on while a graceful shutdown is asked for.
  ASSERT_EQ(connection.SetUseSSL(true), 0);
  ASSERT_EQ(connection.Configure("GracefullyShutDownSSL=True"), 0);
  ASSERT_EQ(connection.StopSsl(), 0);
  EXPECT_EQ(connection.GetUseSSL(), 1);
  ASSERT_EQ(connection.Configure("GracefullyShutDownSSL=False"), 0);
  ASSERT_EQ(connection.StopSsl(), 0);
  EXPECT_EQ(connection.GetUseSSL(), 0);

  // The length is passed explicitly, so the two embedded NULs in the five bytes are kept.
  int length = 5;
  ASSERT_EQ(connection.SetStoredBytes("a\0b\0c", length), 0);
  char* bytes = nullptr;
  int got = 0;
  connection.GetStoredBytes(&bytes, &got);
  EXPECT_EQ(std::string(bytes, static_cast<size_t>(got)), std::string("a\0b\0c", 5));
  int none = 0;
  // A null pointer with length 0 empties the stored bytes.
  ASSERT_EQ(connection.SetStoredBytes(nullptr, none), 0);
  connection.GetStoredBytes(&bytes, &got);
  EXPECT_EQ(got, 0);
  // The cleared bytes are empty as well.
  connection.GetClearedBytes(&bytes, &got);
  EXPECT_EQ(got, 0);
}

TEST(SecureConnection, TlsQueueTakesAtLeastOneByte) {
  EventConnection connection;
  ASSERT_EQ(connection.SetUseSSL(true), 0);
  // A maximum line length of 0 is raised to 1.
  ASSERT_EQ(connection.SetMaxLineLength(0), 0);
  EXPECT_EQ(connection.GetMaxLineLength(), 1u);
  ASSERT_EQ(connection.SetMaxLineLength(100000), 0);  // no cap on the TLS queue
  EXPECT_EQ(connection.GetMaxLineLength(), 100000u);
  ASSERT_EQ(connection.SetMaxLineLength(0), 0);
  connection.SetSingleLineMode(false);
  // Seven bytes through a one-byte queue arrive whole, one at a time.
  ASSERT_EQ(connection.DeliverTlsData("abcdefg", 7), 0);
  EXPECT_EQ(connection.received, "abcdefg");
}

TEST(SecureConnection, TlsListKeysAreValidated) {
  EventConnection connection;
  struct Case {
    const char* key;
    const char* good;
    const char* bad;
  };
  const Case cases[] = {
      {"TLS12SupportedGroups", "ecdhe_secp384r1", "ffdhe_2048"},
      {"TLS13SupportedGroups", "ffdhe_2048,ecdhe_secp256r1", "x25519x"},
      {"TLS13KeyShareGroups", "ecdhe_secp256r1", "ecdhe_secp999r1"},
      {"TLS13SignatureAlgorithms", "rsa_pss_sha256,ecdsa_secp256r1_sha256", "rsa_pss_md5"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    // Each key first takes a valid list, which Query then returns unchanged.
    ASSERT_EQ(connection.Configure(std::string(c.key) + "=" + c.good), 0);
    EXPECT_EQ(connection.Query(c.key), c.good);
    // An invalid value is refused, and the previously accepted list stays in force.
    EXPECT_NE(connection.Configure(std::string(c.key) + "=" + c.bad), 0);
    EXPECT_EQ(connection.Query(c.key), c.good);
  }
  ASSERT_EQ(connection.Configure("TLS12SignatureAlgorithms=sha256-rsa,sha384-ecdsa"), 0);
  EXPECT_EQ(connection.Query("TLS12SignatureAlgorithms"), "sha256-rsa,sha384-ecdsa");
  // A refused TLS12SignatureAlgorithms list returns 202, and the error names the first entry that
  // failed.
  EXPECT_EQ(connection.Configure("TLS12SignatureAlgorithms=sha256-rsa,sha999-foo"), 202);
  EXPECT_STREQ(connection.GetLastErrorText(), "Invalid TLS12SignatureAlgorithms value 'sha999-foo'.");
  ASSERT_EQ(connection.Configure("LogSSLPackets=True"), 0);
  // A boolean set as "True" is queried back as "1".
  EXPECT_EQ(connection.Query("LogSSLPackets"), "1");
  // Defaults come back with a fresh connection.
  EventConnection fresh;
  // A new connection starts from the default group list, unaffected by the other connection's
  // settings.
  EXPECT_EQ(fresh.Query("TLS12SupportedGroups"), "ecdhe_secp256r1,ecdhe_secp384r1,ecdhe_secp521r1");
}

namespace {

// A receiver that frames the decrypted stream itself, as HTTP/2 does.
class FramingReceiver : public EventConnection {
 public:
  // Lets a test switch between the queue cutting records and the receiver taking them whole.
  bool TakesWholeRecords() const override { return takesWhole; }
  bool takesWhole = true;

  // The DataIn events since the last call, as (eol, bytes).
  std::vector<std::pair<int, std::string>> TakeData() {
    // Collects the DataIn events, then clears every recorded event, not only those, so each call
    // sees only what came after the previous one.
    std::vector<std::pair<int, std::string>> data;
    for (const Event& event : events) {
      if (event.kind == "DataIn") data.emplace_back(event.code, event.text);
    }
    events.clear();
    return data;
  }
};

}  // namespace

TEST(SecureConnection, WholeRecordsGoStraightOnOnlyWhenNothingWaitsBeforeThem) {
  FramingReceiver connection;
  connection.SetSingleLineMode(false);
  ASSERT_EQ(connection.SetUseSSL(true), 0);
  // A capacity of 1000 makes a 2500-byte record too big for the queue.
  ASSERT_EQ(connection.SetMaxLineLength(1000), 0);
  std::string record(2500, '\0');
  // The bytes vary by position, so pieces that were reordered or dropped show up in the
  // comparisons.
  for (size_t i = 0; i < record.size(); ++i) record[i] = static_cast<char>(i * 7 + i / 256);
  using Pieces = std::vector<std::pair<int, std::string>>;

  // Without the receiver asking, the queue cuts the record to its capacity.
  connection.takesWhole = false;
  // When the receiver does not take whole records, the queue cuts 2500 bytes into 1000 + 1000 +
  // 500. Each piece carries code 1.
  ASSERT_EQ(connection.DeliverTlsData(record.data(), 2500), 0);
  EXPECT_EQ(connection.TakeData(), (Pieces{{1, record.substr(0, 1000)}, {1, record.substr(1000, 1000)},
                                           {1, record.substr(2000)}}));
  connection.takesWhole = true;
  // When the receiver takes whole records and nothing is queued, the record arrives as a single
  // 2500-byte piece.
  ASSERT_EQ(connection.DeliverTlsData(record.data(), 2500), 0);
  EXPECT_EQ(connection.TakeData(), (Pieces{{1, record}}));

  // A terminator keeps the queue in the way; a partial line stays queued.
  ASSERT_EQ(connection.SetEol("\n", 1), 0);
  // "ab" ends at the newline and is delivered; "cd" has no terminator and stays queued.
  ASSERT_EQ(connection.DeliverTlsData("ab\ncd", 5), 0);
  EXPECT_EQ(connection.TakeData(), (Pieces{{1, "ab"}}));
  // Queued bytes go first, and the record after them through the queue too.
  ASSERT_EQ(connection.SetEol("", 0), 0);
  // With the terminator gone, the queued "cd" must come out first. The record follows it through
  // the queue, so it arrives in more than one piece.
  ASSERT_EQ(connection.DeliverTlsData(record.data(), 2500), 0);
  const Pieces behind = connection.TakeData();
  ASSERT_GT(behind.size(), 1u);
  std::string joined;
  for (const auto& piece : behind) joined += piece.second;
  EXPECT_EQ(joined, "cd" + record);
  // Afterwards the queue is empty again.
  EXPECT_EQ(connection.TlsQueue().Length(), 0u);
  // Held back while delivery is off, then in order before the next record.
  ASSERT_EQ(connection.SetReceiveEnabled(0), 0);
  // With delivery off, the first 1200 bytes are held and no DataIn is raised.
  ASSERT_EQ(connection.DeliverTlsData(record.data(), 1200), 0);
  EXPECT_TRUE(connection.TakeData().empty());
  ASSERT_EQ(connection.SetReceiveEnabled(1), 0);
  // After re-enabling delivery, the held 1200 bytes come out before the following 1300. Together
  // they make 2500 bytes, the full record in order.
  ASSERT_EQ(connection.DeliverTlsData(record.data() + 1200, 1300), 0);
  joined.clear();
  for (const auto& piece : connection.TakeData()) joined += piece.second;
  EXPECT_EQ(joined, record);
  // Nothing waits any more: whole again.
  ASSERT_EQ(connection.DeliverTlsData(record.data(), 2500), 0);
  EXPECT_EQ(connection.TakeData(), (Pieces{{1, record}}));
}

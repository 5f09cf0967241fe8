// The HTTP component under a host's own event loop: a negative Timeout, the
// external loop on, a level-triggered poll() that watches exactly the masks
// the component registers. Against a scripted server and openssl s_server
// on 127.0.0.1.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include <tornell/http/HttpEntry.h>

#include "HttpOnLoop.h"
#include "LoopbackListener.h"
#include "PeerProcess.h"
#include "PollHost.h"
#include "TestPki.h"
#include "TestSupport.h"

using testsupport::LoopComponent;
using testsupport::PeerProcess;
using testsupport::PollHost;
using testsupport::StartLoopPeer;
using testsupport::HttpOnLoop;
using testsupport::Int;

namespace {

// openssl s_server with the test CA's server certificate, which no trusted
// root signs: the component refuses it unless a handler accepts it.
bool StartTlsPeer(PeerProcess& peer) { return testsupport::StartOpensslServer(peer, {"-WWW", "-quiet"}); }

void AcceptCertificate(void** argv) { argv[4] = Int(1); }

}  // namespace

// Every asynchronous request ends exactly once: EndTransfer(1) after an
// answer received whole, else one Error event with the failure's code and
// text. Idle reads 0 from the start to that end. Without a handler that
// accepts it, the test CA's certificate is refused.
TEST(HttpEventLoop, EveryRequestEndsOnceWithItsTrueResult) {
  PeerProcess peer, tls;
  REQUIRE_OR_SKIP(StartLoopPeer(peer), "python3 is missing");
  REQUIRE_OR_SKIP(StartTlsPeer(tls), "openssl or the test PKI is missing");
  const std::string base = "http://127.0.0.1:" + std::to_string(peer.port());
  const int closedPort = testsupport::FreePort();
  struct Row {
    const char* name;
    std::string url;
    int timeout;
    int code;          // 0: EndTransfer(1)
    const char* text;  // the Error's text, or a part of it
    size_t kept;       // bytes in TransferredData at the end
    bool interruptOnTransfer = false;
    const char* config = nullptr;  // a configuration key set first
  };
  const std::vector<Row> rows = {
      {"whole body", base + "/bytes/300000", -30, 0, "", 300000},
      {"body cut by the close", base + "/cut", -30, 107, "Connection closed.", 300000},
      {"stalled after its headers", base + "/stall", -2, 301, "Timeout.", 0},
      {"connect refused", "http://127.0.0.1:" + std::to_string(closedPort) + "/", -30, 111, "Connection refused", 0},
      {"certificate refused", "https://127.0.0.1:" + std::to_string(tls.port()) + "/x", -30, 280, "", 0},
      {"interrupted from Transfer", base + "/bytes/50000000", -30, 301, "Interrupted.", 0, true},
      // The next request is not taken for the answer's Connection: close.
      {"KeepAlive, an answer that closes", base + "/close/1000", -30, 0, "", 1000, false, "KeepAlive=true"},
      // The whole request bounded: it has no progress to restart from.
      {"stalled, AbsoluteTimeout", base + "/stall", -2, 301, "Timeout.", 0, false, "AbsoluteTimeout=true"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    PollHost loop;
    HttpOnLoop http(loop, row.timeout);
    if (row.config != nullptr) http.Do(TORNELL_HTTP_METHOD_CONFIG, const_cast<char*>(row.config));
    std::vector<int> idleAtEnd;
    int nestedGet = -1;
    bool interrupted = false;
    http.onEvent = [&](LoopComponent& c, int id, void**) {
      auto& self = static_cast<HttpOnLoop&>(c);
      const bool end = id == TORNELL_HTTP_EVENT_ERROR || id == TORNELL_HTTP_EVENT_END_TRANSFER;
      if (end) idleAtEnd.push_back(self.Idle());
      // The request is still running: another is refused, never taken and dropped.
      if (!end && nestedGet == -1) nestedGet = self.Get(base + "/bytes/1");
      if (id == TORNELL_HTTP_EVENT_TRANSFER && row.interruptOnTransfer && !interrupted) {
        interrupted = true;
        c.Do(TORNELL_HTTP_METHOD_INTERRUPT);
      }
    };
    const auto started = std::chrono::steady_clock::now();
    ASSERT_EQ(http.Get(row.url), 0) << Tornell_HTTP_GetLastError(http.handle);
    EXPECT_EQ(http.Idle(), 0);
    EXPECT_TRUE(loop.Run([&] { return http.Ends() > 0; }, 20000));
    // Nothing more comes for it.
    loop.Run([] { return false; }, 300);
    EXPECT_EQ(http.Ends(), 1);
    EXPECT_EQ(http.Idle(), 1);
    EXPECT_EQ(idleAtEnd, std::vector<int>{1});
    EXPECT_EQ(nestedGet, 143);
    if (row.code == 0) {
      EXPECT_EQ(http.Count(TORNELL_HTTP_EVENT_ERROR), 0);
    } else {
      const testsupport::LoopEvent* error = http.Find(TORNELL_HTTP_EVENT_ERROR);
      EXPECT_NE(error, nullptr);
      if (error != nullptr) {
        EXPECT_EQ(error->code, row.code) << error->text;
        EXPECT_NE(error->text.find(row.text), std::string::npos) << error->text;
      }
    }
    if (row.interruptOnTransfer) {
      EXPECT_LT(http.received.size(), 50000000u);
    } else {
      EXPECT_EQ(http.Kept().size(), row.kept);
    }
    if (row.timeout == -2) {
      EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(1900));
    }
    // The component takes the next request and completes it.
    http.events.clear();
    EXPECT_EQ(http.Get(base + "/bytes/1000"), 0);
    EXPECT_TRUE(loop.Run([&] { return http.Ends() > 0; }, 20000));
    EXPECT_EQ(http.Count(TORNELL_HTTP_EVENT_ERROR), 0) << (http.events.empty() ? "" : http.events.back().text);
    EXPECT_EQ(http.Kept().size(), 1000u);
  }
}

// The peer's body of n bytes: byte i is i modulo 256.
std::string PeerPattern(size_t n) {
  std::string body(n, '\0');
  for (size_t i = 0; i < n; ++i) body[i] = static_cast<char>(i & 0xFF);
  return body;
}

// Calls the host makes from its own loop, outside any event, while an
// asynchronous request runs: Interrupt ends it with one Error event, and
// leaves nothing set that would stop the next request; a request started
// (or Reset, or ResetRequest) is refused with 143 and the running one ends
// whole. Then a blocking GET on the same component returns its whole body.
TEST(HttpEventLoop, TheHostsLoopCallsWhileARequestRuns) {
  PeerProcess peer;
  REQUIRE_OR_SKIP(StartLoopPeer(peer), "python3 is missing");
  const std::string base = "http://127.0.0.1:" + std::to_string(peer.port());
  const std::string other = base + "/bytes/1";
  struct Row {
    const char* name;
    std::string path;  // answers its head, then waits
    int method;
    const char* argument;
    int result;        // of the host's call
    int code;          // 0: the request ends with EndTransfer(1)
    const char* text;  // the Error's text
    size_t kept;       // bytes in TransferredData at the end
  };
  const std::vector<Row> rows = {
      {"Interrupt", "/stall", TORNELL_HTTP_METHOD_INTERRUPT, nullptr, 0, 301, "Interrupted.", 0},
      {"ResetRequest", "/held/600000", TORNELL_HTTP_METHOD_RESET_REQUEST, nullptr, 143, 0, "", 600000},
      {"Reset", "/held/600000", TORNELL_HTTP_METHOD_RESET, nullptr, 143, 0, "", 600000},
      {"Get", "/held/600000", TORNELL_HTTP_METHOD_GET, other.c_str(), 143, 0, "", 600000},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    PollHost loop;
    HttpOnLoop http(loop, -30);
    ASSERT_EQ(http.Get(base + row.path), 0) << Tornell_HTTP_GetLastError(http.handle);
    ASSERT_TRUE(loop.Run([&] { return http.Count(TORNELL_HTTP_EVENT_START_TRANSFER) > 0; }, 20000));
    // Between the loop's polls nothing of the request moves: it runs still.
    ASSERT_EQ(http.Idle(), 0);
    EXPECT_EQ(http.Do(row.method, const_cast<char*>(row.argument)), row.result);
    // The running request keeps its URL: a refused call changes nothing.
    EXPECT_STREQ(static_cast<const char*>(Tornell_HTTP_Get(http.handle, TORNELL_HTTP_PROP_URL, 0, nullptr)),
                 (base + row.path).c_str());
    if (row.code == 0) {
      PollHost releaseLoop;
      HttpOnLoop release(releaseLoop, 30);
      EXPECT_EQ(release.Get(base + "/release"), 0);
    }
    EXPECT_TRUE(loop.Run([&] { return http.Ends() > 0; }, 20000));
    loop.Run([] { return false; }, 300);
    EXPECT_EQ(http.Ends(), 1);
    const testsupport::LoopEvent* error = http.Find(TORNELL_HTTP_EVENT_ERROR);
    if (row.code == 0) {
      EXPECT_EQ(error, nullptr) << error->text;
    } else if (error != nullptr) {
      EXPECT_EQ(error->code, row.code);
      EXPECT_EQ(error->text, row.text);
    } else {
      ADD_FAILURE() << "no Error event";
    }
    EXPECT_EQ(http.Kept().size(), row.kept);
    EXPECT_TRUE(http.Kept() == PeerPattern(row.kept));
    // A blocking GET on the same component.
    Tornell_HTTP_Set(http.handle, TORNELL_HTTP_PROP_TIMEOUT, 0, Int(30), 0);
    EXPECT_EQ(http.Get(base + "/bytes/300000"), 0) << Tornell_HTTP_GetLastError(http.handle);
    EXPECT_TRUE(http.Kept() == PeerPattern(300000));
  }
}

// An Interrupt the host calls between its polls (or its DoEvents calls) ends
// the asynchronous call before it returns: the one Error event, 301
// "Interrupted.", has come and the component is idle, so a Get made at once
// is taken, not refused with 143, and runs to its end.
TEST(HttpEventLoop, AnInterruptBetweenPollsEndsTheCallAtOnce) {
  PeerProcess peer;
  REQUIRE_OR_SKIP(StartLoopPeer(peer), "python3 is missing");
  const std::string base = "http://127.0.0.1:" + std::to_string(peer.port());
  for (const bool doEvents : {false, true}) {
    SCOPED_TRACE(doEvents ? "DoEvents" : "the host's loop");
    PollHost loop;
    HttpOnLoop http(loop, -30);
    if (doEvents) http.Do(TORNELL_METHOD_EXTERNAL_LOOP_OFF);
    auto pump = [&](const std::function<bool()>& done, int milliseconds) {
      if (!doEvents) return loop.Run(done, milliseconds);
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
      while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        http.Do(TORNELL_HTTP_METHOD_DO_EVENTS);
      }
      return true;
    };
    // The server says nothing for 20 s.
    ASSERT_EQ(http.Get(base + "/delay/20000"), 0) << Tornell_HTTP_GetLastError(http.handle);
    ASSERT_TRUE(pump([&] { return http.Count(TORNELL_HTTP_EVENT_CONNECTED) > 0; }, 20000));
    pump([] { return false; }, 100);
    ASSERT_EQ(http.Ends(), 0);
    EXPECT_EQ(http.Do(TORNELL_HTTP_METHOD_INTERRUPT), 0);
    EXPECT_EQ(http.Ends(), 1);
    EXPECT_EQ(http.Idle(), 1);
    const testsupport::LoopEvent* error = http.Find(TORNELL_HTTP_EVENT_ERROR);
    EXPECT_EQ(error != nullptr ? error->code : -1, 301);
    EXPECT_EQ(error != nullptr ? error->text : "no Error event", "Interrupted.");
    http.events.clear();
    EXPECT_EQ(http.Get(base + "/bytes/1000"), 0) << Tornell_HTTP_GetLastError(http.handle);
    EXPECT_TRUE(pump([&] { return http.Ends() > 0; }, 20000));
    EXPECT_EQ(http.Count(TORNELL_HTTP_EVENT_ERROR), 0);
    EXPECT_TRUE(http.Kept() == PeerPattern(1000));
  }
}

// One component takes bodies of one size after another, each read straight
// into TransferredData: into the storage the last body left when it fills
// half of it, into new storage when not, back into the string's own buffer
// when short. TransferredData and the Transfer pieces hold each body exactly.
TEST(HttpEventLoop, EachBodyKeptWholeWhateverTheSizeBefore) {
  PeerProcess peer;
  REQUIRE_OR_SKIP(StartLoopPeer(peer), "python3 is missing");
  const std::string base = "http://127.0.0.1:" + std::to_string(peer.port()) + "/paced/";
  const std::vector<size_t> sizes = {300000, 10, 2000000, 1000000, 1000001, 150, 99, 0, 300000};
  // A host that takes each piece and empties TransferredData as it goes
  // (ResetTransferredData inside Transfer) keeps memory low.
  for (const bool drained : {false, true}) {
  for (const int timeout : {-30, 30}) {
    SCOPED_TRACE(std::string(timeout < 0 ? "asynchronous" : "blocking") + (drained ? ", drained" : ""));
    PollHost loop;
    HttpOnLoop http(loop, timeout);
    if (drained) {
      http.onEvent = [](LoopComponent& c, int id, void**) {
        if (id == TORNELL_HTTP_EVENT_TRANSFER) c.Do(TORNELL_HTTP_METHOD_CONFIG, const_cast<char*>("ResetTransferredData"));
      };
    }
    for (const size_t size : sizes) {
      SCOPED_TRACE(size);
      http.events.clear();
      http.received.clear();
      ASSERT_EQ(http.Get(base + std::to_string(size)), 0) << Tornell_HTTP_GetLastError(http.handle);
      ASSERT_TRUE(loop.Run([&] { return http.Ends() > 0; }, 20000));
      EXPECT_EQ(http.Count(TORNELL_HTTP_EVENT_ERROR), 0);
      const std::string body = PeerPattern(size);
      const std::string kept = http.Kept();
      EXPECT_EQ(kept.size(), drained ? 0 : size);
      EXPECT_TRUE(drained || kept == body);
      EXPECT_TRUE(http.received == body);
    }
  }
  }
}

// The blocks a receive reads into (the bytes read ahead of the receive
// queue, the body block) go with the receive that needed them: a component
// at rest after a 300,000-byte body holds no more than before it, whether the
// body went to a file or was kept to one byte, and a second body reads as the
// first did; also when the host runs DoEvents inside each Transfer event,
// a receive inside the one that raised it.
TEST(HttpEventLoop, AComponentAtRestHoldsNoReadBlock) {
  PeerProcess peer;
  REQUIRE_OR_SKIP(StartLoopPeer(peer), "python3 is missing");
  const std::string url = "http://127.0.0.1:" + std::to_string(peer.port()) + "/bytes/300000";
  const testsupport::ScratchDir dir{"rest"};
  const std::string file = (dir.path() / "body").string();
  for (const int variant : {0, 1, 2}) {
    const bool toFile = variant == 1;
    for (const int timeout : {-30, 30}) {
      SCOPED_TRACE(std::string(toFile ? "LocalFile" : "TransferredDataLimit 1") + (variant == 2 ? ", nested DoEvents" : "") +
                   (timeout < 0 ? ", asynchronous" : ", blocking"));
      PollHost loop;
      HttpOnLoop http(loop, timeout);
      if (variant == 2) {
        http.onEvent = [](LoopComponent& c, int id, void**) {
          if (id == TORNELL_HTTP_EVENT_TRANSFER) c.Do(TORNELL_HTTP_METHOD_DO_EVENTS);
        };
      }
      const int64_t limit = 1;
      if (toFile) {
        Tornell_HTTP_Set(http.handle, TORNELL_HTTP_PROP_LOCAL_FILE, 0, file.c_str(), 0);
      } else {
        Tornell_HTTP_Set(http.handle, TORNELL_HTTP_PROP_TRANSFERRED_DATA_LIMIT, 0, &limit, 0);
      }
      const long long before = testsupport::HeapInUse();
      for (int round = 0; round < 2; ++round) {
        http.events.clear();
        http.received.clear();
        ASSERT_EQ(http.Get(url), 0) << Tornell_HTTP_GetLastError(http.handle);
        ASSERT_TRUE(loop.Run([&] { return http.Ends() > 0; }, 20000));
        EXPECT_EQ(http.Count(TORNELL_HTTP_EVENT_ERROR), 0);
        EXPECT_TRUE(http.received == PeerPattern(300000));
        // What the test's host kept apart, neither the 64 KB read-ahead nor
        // the 256 KB body block.
        std::string().swap(http.received);
        std::vector<testsupport::LoopEvent>().swap(http.events);
        EXPECT_LT(testsupport::HeapInUse() - before, 32 * 1024) << round;
      }
    }
  }
}

// A Content-Length is only the server's word: an answer that announces
// 1 GB, or a length near the top of int64, and sends 10 bytes before it
// closes takes room for what came, and the failed request gives back the
// room it held, also that of the body kept before it; what came stays
// readable.
TEST(HttpEventLoop, AnAnnouncedLengthTakesNoRoomBeforeItsBytes) {
  PeerProcess peer;
  REQUIRE_OR_SKIP(StartLoopPeer(peer), "python3 is missing");
  const std::string base = "http://127.0.0.1:" + std::to_string(peer.port());
  struct Row {
    const char* length;
    bool keptBefore;  // the component holds a 4 MB body from the request before
  };
  const Row rows[] = {{"1073741824", false}, {"1073741824", true}, {"4611686018427387904", false},
                      {"9223372036854775807", false}};
  for (const Row& row : rows) {
    for (const int timeout : {-30, 30}) {
      SCOPED_TRACE(std::string(row.length) + (row.keptBefore ? " after 4 MB" : "") +
                   (timeout < 0 ? ", asynchronous" : ", blocking"));
      PollHost loop;
      HttpOnLoop http(loop, timeout);
      if (row.keptBefore) {
        ASSERT_EQ(http.Get(base + "/bytes/4000000"), 0);
        ASSERT_TRUE(loop.Run([&] { return http.Ends() > 0; }, 20000));
        ASSERT_EQ(http.Kept().size(), 4000000u);
        http.events.clear();
      }
      long long most = 0;
      http.onEvent = [&most](LoopComponent&, int id, void**) {
        if (id == TORNELL_HTTP_EVENT_TRANSFER) most = std::max(most, testsupport::HeapInUse());
      };
      const long long before = testsupport::HeapInUse();
      const int code = http.Get(base + "/announce/" + row.length);
      if (timeout < 0) {
        ASSERT_EQ(code, 0);
        ASSERT_TRUE(loop.Run([&] { return http.Ends() > 0; }, 20000));
        ASSERT_NE(http.Find(TORNELL_HTTP_EVENT_ERROR), nullptr);
        EXPECT_EQ(http.Find(TORNELL_HTTP_EVENT_ERROR)->code, 107);
      } else {
        EXPECT_EQ(code, 107);
      }
      EXPECT_STREQ(Tornell_HTTP_GetLastError(http.handle), "Connection closed.");
      EXPECT_EQ(http.Kept(), PeerPattern(10));
      ASSERT_GT(most, 0);  // a Transfer event came
      EXPECT_LT(most - before, 1 << 20);
      EXPECT_LT(testsupport::HeapInUse() - before, row.keptBefore ? -(3 << 20) : 1 << 20);
    }
  }
}

// The host hears of a socket again only when what it should watch changed:
// no two events 2001 in a row for one socket carry the same mask, through a
// download and through a wait for a late answer, whether the call waits
// (Timeout 30) or the host's loop drives it.
TEST(HttpEventLoop, TheWatchIsSentAgainOnlyWhenItChanges) {
  PeerProcess peer;
  REQUIRE_OR_SKIP(StartLoopPeer(peer), "python3 is missing");
  const std::string base = "http://127.0.0.1:" + std::to_string(peer.port());
  struct Row {
    const char* path;
    size_t size;
  };
  const std::vector<Row> rows = {{"/bytes/2000000", 2000000}, {"/delay/1000", 2}};
  for (const int timeout : {-30, 30}) {
    for (const Row& row : rows) {
      SCOPED_TRACE(std::string(timeout < 0 ? "asynchronous " : "blocking ") + row.path);
      PollHost loop;
      HttpOnLoop http(loop, timeout);
      ASSERT_EQ(http.Get(base + row.path), 0) << Tornell_HTTP_GetLastError(http.handle);
      ASSERT_TRUE(loop.Run([&] { return http.Ends() > 0; }, 20000));
      EXPECT_EQ(http.Count(TORNELL_HTTP_EVENT_ERROR), 0);
      EXPECT_EQ(http.Kept().size(), row.size);
      // The connect's interest, then the read's.
      EXPECT_GE(loop.registrations, 2);
      EXPECT_EQ(loop.unchangedRegistrations, 0) << loop.registrations << " events 2001";
    }
  }
}

// Destroy from inside each event, in blocking and asynchronous mode: the
// call that raised the event returns at once (a destroyed call left running
// would go on to its Timeout of 30 s), no event follows, and nothing touches
// the freed component (AddressSanitizer watches). A 20 MB upload destroyed in
// its first progress event sends no more of its body.
TEST(HttpEventLoop, DestroyInsideEachEvent) {
  PeerProcess peer, tls;
  REQUIRE_OR_SKIP(StartLoopPeer(peer), "python3 is missing");
  REQUIRE_OR_SKIP(StartTlsPeer(tls), "openssl or the test PKI is missing");
  const std::string base = "http://127.0.0.1:" + std::to_string(peer.port());
  const std::string secure = "https://127.0.0.1:" + std::to_string(tls.port()) + "/missing";
  const std::string refused = "http://127.0.0.1:" + std::to_string(testsupport::FreePort()) + "/";
  struct Row {
    int event;
    std::string url;
    int nth = 1;          // destroyed at this occurrence of the event
    bool upload = false;  // a PUT of kUpload bytes, destroyed in upload progress
  };
  constexpr size_t kUpload = 20000000;
  const std::vector<Row> rows = {
      {TORNELL_HTTP_EVENT_CONNECTED, base + "/bytes/100"},
      {TORNELL_HTTP_EVENT_CONNECTION_STATUS, base + "/bytes/100"},
      {TORNELL_HTTP_EVENT_STATUS, base + "/bytes/100"},
      {TORNELL_HTTP_EVENT_HEADER, base + "/bytes/100"},
      {TORNELL_HTTP_EVENT_START_TRANSFER, base + "/bytes/100"},
      {TORNELL_HTTP_EVENT_TRANSFER, base + "/bytes/20000000"},
      {TORNELL_HTTP_EVENT_TRANSFER, base + "/sink", 1, true},
      {TORNELL_HTTP_EVENT_END_TRANSFER, base + "/bytes/100"},
      {TORNELL_HTTP_EVENT_DISCONNECTED, base + "/cut"},
      {TORNELL_HTTP_EVENT_LOG, base + "/bytes/100"},
      {TORNELL_HTTP_EVENT_REDIRECT, base + "/redirect"},
      {TORNELL_HTTP_EVENT_SET_COOKIE, base + "/redirect"},
      {TORNELL_HTTP_EVENT_ERROR, refused},
      {TORNELL_HTTP_EVENT_SSL_STATUS, secure},
      {TORNELL_HTTP_EVENT_SSL_SERVER_AUTHENTICATION, secure},
      {TORNELL_EVENT_EXTERNAL_REGISTER, base + "/bytes/100"},
      // The same socket again, its mask changed once the connect is done.
      {TORNELL_EVENT_EXTERNAL_REGISTER, base + "/bytes/100", 2},
      {TORNELL_EVENT_EXTERNAL_WAIT, base + "/bytes/100"},
  };
  for (const bool asynchronous : {false, true}) {
    for (const Row& row : rows) {
      // A blocking call returns its failure, where the host's loop has the
      // Error event; only a blocking call waits.
      if (!asynchronous && row.event == TORNELL_HTTP_EVENT_ERROR) continue;
      if (asynchronous && (row.event == TORNELL_EVENT_EXTERNAL_WAIT || row.upload)) continue;
      SCOPED_TRACE(std::string(asynchronous ? "asynchronous" : "blocking") + ", event " + std::to_string(row.event));
      PollHost loop;
      HttpOnLoop http(loop, asynchronous ? -30 : 30);
      Tornell_HTTP_Set(http.handle, TORNELL_HTTP_PROP_FOLLOW_REDIRECTS, 0, Int(1), 0);
      int seen = 0;
      http.onEvent = [&](LoopComponent& c, int id, void** argv) {
        if (id == TORNELL_HTTP_EVENT_SSL_SERVER_AUTHENTICATION) AcceptCertificate(argv);
        // An upload's progress is a Transfer of direction 0.
        const bool progress = !row.upload || argv[0] == Int(0);
        if (id == row.event && progress && !c.destroyed && ++seen == row.nth) c.Destroy();
      };
      std::string body;
      if (row.upload) {
        body.assign(kUpload, 'u');
        Tornell_HTTP_Set(http.handle, TORNELL_HTTP_PROP_POST_DATA, 0, body.data(), static_cast<int>(body.size()));
      }
      const int result = row.upload ? http.Do(TORNELL_HTTP_METHOD_PUT, const_cast<char*>(row.url.c_str()))
                                    : http.Get(row.url);
      if (asynchronous && !http.destroyed) {
        EXPECT_EQ(result, 0) << Tornell_HTTP_GetLastError(http.handle);
        loop.Run([&] { return http.destroyed; }, 30000);
      }
      ASSERT_TRUE(http.destroyed);
      EXPECT_LT(http.SecondsSinceDestroy(), 2.0);
      EXPECT_EQ(seen, row.nth);
      EXPECT_TRUE(loop.QuietAfter(http));
      if (row.upload) {
        // The peer tells what it read of the body once the connection ended.
        PollHost other;
        HttpOnLoop reader(other, 30);
        ASSERT_EQ(reader.Get(base + "/sunk"), 0) << Tornell_HTTP_GetLastError(reader.handle);
        const std::string sunk = reader.Kept();
        ASSERT_FALSE(sunk.empty());
        EXPECT_LT(std::strtoul(sunk.c_str(), nullptr, 10), kUpload / 10) << sunk << " bytes of the body sent";
      }
    }
  }
}

// A host that watches exactly what it is asked to watch sleeps while the
// component waits for an answer: the write interest goes once nothing waits
// to be sent. Twenty requests wait 4 s for their answers.
TEST(HttpEventLoop, TheHostSleepsWhileTheAnswersAreAwaited) {
  PeerProcess peer;
  REQUIRE_OR_SKIP(StartLoopPeer(peer), "python3 is missing");
  const std::string url = "http://127.0.0.1:" + std::to_string(peer.port()) + "/delay/4000";
  PollHost loop;
  std::vector<std::unique_ptr<HttpOnLoop>> clients;
  for (int i = 0; i < 20; ++i) {
    clients.push_back(std::make_unique<HttpOnLoop>(loop, -30));
    ASSERT_EQ(clients.back()->Get(url), 0);
  }
  auto allEnded = [&] {
    for (const auto& c : clients) {
      if (c->Ends() == 0) return false;
    }
    return true;
  };
  const PollHost::Cost cost = loop.MeasuredRun(allEnded, 30000);
  ASSERT_TRUE(cost.done);
  for (const auto& c : clients) {
    EXPECT_EQ(c->Count(TORNELL_HTTP_EVENT_ERROR), 0);
    EXPECT_EQ(c->Kept(), "ok");
  }
  std::printf("%.1f s waited, %.3f s of CPU, %ld polls\n", cost.waited, cost.cpu, loop.pollCalls);
  EXPECT_GE(cost.waited, 3.5);
  EXPECT_LT(cost.cpu / cost.waited, 0.2);
}

// The host's DoEvents with no connection to watch takes its wait,
// SelectWaitMillis (20 ms), as a pass over an idle connection does: a host's
// loop of DoEvents sleeps instead of spinning. So with no request made yet,
// and after a blocking Get that ran out (a listener that never answers,
// Timeout 1: the connection closed, the call's deadline passed). Under the
// host's loop, whose event 2000 leaves the wait as it came, the component
// sleeps it itself. Each call used to return at once.
TEST(HttpEventLoop, DoEventsWithoutAConnectionTakesItsWait) {
  for (const bool afterTimeout : {false, true}) {
    for (const bool hostLoop : {false, true}) {
      SCOPED_TRACE(std::string(hostLoop ? "under the host's loop" : "waiting itself") +
                   (afterTimeout ? ", after a Get that ran out" : ", no request yet"));
      testsupport::LoopbackListener silent;
      ASSERT_NE(silent.port, 0);
      PollHost loop;
      HttpOnLoop http(loop, afterTimeout ? 1 : -30);
      if (!hostLoop) {
        ASSERT_EQ(http.Do(TORNELL_METHOD_EXTERNAL_LOOP_OFF), 0);
      }
      if (afterTimeout) {
        ASSERT_EQ(http.Get("http://127.0.0.1:" + std::to_string(silent.port) + "/"), 301);
      }
      const size_t events = http.events.size();
      constexpr int kCalls = 10;
      const auto cpu = testsupport::ThreadCpuTime();
      const auto wall = std::chrono::steady_clock::now();
      for (int i = 0; i < kCalls; ++i) EXPECT_EQ(http.Do(TORNELL_HTTP_METHOD_DO_EVENTS), 0);
      const double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall).count();
      const double spent = std::chrono::duration<double>(testsupport::ThreadCpuTime() - cpu).count();
      EXPECT_GE(waited, kCalls * 0.020 - 0.001);
      EXPECT_LT(spent, 0.25 + waited / 2) << "seconds of CPU in " << waited;
      EXPECT_EQ(events, http.events.size());
    }
  }
}

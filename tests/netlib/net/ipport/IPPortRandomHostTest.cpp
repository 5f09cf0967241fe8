// A host that acts at random, as a busy application does: IPPort sessions
// blocking (Timeout 5), under DoEvents and under the host's own poll() loop
// (Timeout 0), against echo peers plain, TLS at connect and STARTTLS, and
// through SOCKS5 and CONNECT proxies, with Send, Disconnect, Interrupt,
// Reset, StartSSL, Connect, Destroy, ReceiveEnabled off and on, a short
// sleep, or a Set or Config that may be refused, inside random events and
// between them. Every byte sent on a connection comes back once and in
// order, each connect raises at most one Connected and each connection one
// Disconnected, a blocking call answers what its events said (never what a
// Set or Config inside them was refused with), within its bound and without
// spinning, and the socket is let go of at the end.
// Deterministic from TORNELL_RANDOM_SEED (a fixed seed when unset); a
// failure names the seed and the session, and TORNELL_RANDOM_SESSION runs
// that session alone.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <tornell/net/ipport/IPPortEntry.h>

#include "ExactEchoPeers.h"
#include "IPPortHandle.h"
#include "PeerProcess.h"
#include "PollHost.h"
#include "TestSupport.h"

using testsupport::LoopComponent;
using testsupport::PollHost;

// Named: the folder's tests build as one unit.
namespace random_host {

constexpr uint64_t kDefaultSeed = 0x1235'2026'1215ULL;
constexpr int kSessions = 300;
// Sessions that failed, each with its steps, before the run stops.
constexpr int kFailedSessionsShown = 3;
constexpr int kBlockingTimeout = 5;
// A blocking call returns within its Timeout and this much more.
constexpr double kReturnSlack = 4.0;
constexpr int kFirewallTunnel = 1;
constexpr int kFirewallSocks5 = 3;
constexpr char kStartTlsReady[] = "220 Ready to start TLS\r\n";
// Codes of calls refused before they changed anything.
bool Refused(int code) { return code == 100 || code == 101 || code == 104 || code == 143 || code == 704; }

void* IntArgument(long value) { return reinterpret_cast<void*>(static_cast<intptr_t>(value)); }

enum class Drive { kBlocking, kDoEvents, kHostLoop };
enum class Target { kPlain, kTlsAtConnect, kStartTls, kSocks5, kConnectProxy };
enum class Act { kSend, kDisconnect, kInterrupt, kReset, kStartSsl, kConnect, kDestroy, kSleep, kPump, kSetting,
                 kHoldInput };

const char* DriveName(Drive d) {
  return d == Drive::kBlocking ? "blocking" : d == Drive::kDoEvents ? "DoEvents" : "host loop";
}
const char* TargetName(Target t) {
  switch (t) {
    case Target::kPlain: return "plain";
    case Target::kTlsAtConnect: return "TLS at connect";
    case Target::kStartTls: return "STARTTLS";
    case Target::kSocks5: return "SOCKS5";
    case Target::kConnectProxy: return "CONNECT";
  }
  return "";
}
const char* ActName(Act a) {
  static const char* const names[] = {"Send", "Disconnect", "Interrupt", "Reset", "StartSSL",
                                      "Connect", "Destroy", "sleep", "pump", "Set or Config",
                                      "ReceiveEnabled"};
  return names[static_cast<int>(a)];
}

std::string FirstLine(const char* text) {
  const char* end = std::strchr(text, '\n');
  return end != nullptr ? std::string(text, end) : std::string(text);
}

uint64_t SeedFromEnvironment(const char* name, uint64_t fallback) {
  const char* text = std::getenv(name);
  return text != nullptr && *text != '\0' ? std::strtoull(text, nullptr, 0) : fallback;
}

using Peers = testsupport::ExactEchoPeers;

// One session: the port, the host's random choices, and what it saw.
class Session {
 public:
  Session(uint64_t seed, const Peers& peers) : rng_(seed), peers_(peers) {
    drive_ = static_cast<Drive>(Pick(3));
    target_ = static_cast<Target>(Pick(5));
    nestedChance_ = 5 + Pick(25);
    CreateOnLoop(loop_, port_);
    port_.onEvent = [this](LoopComponent&, int id, void** argv) { OnEvent(id, argv); };
  }
  ~Session() {
    if (!port_.destroyed) Tornell_IPPort_Destroy(port_.handle);
  }

  std::string Name() const { return std::string(DriveName(drive_)) + ", " + TargetName(target_); }
  const std::string& Journal() const { return journal_; }

  void Run() {
    Configure();
    const int steps = 3 + Pick(6);
    for (int i = 0; i < steps && !port_.destroyed; ++i) {
      OuterStep();
      if (::testing::Test::HasFatalFailure()) return;
    }
    if (!port_.destroyed) Finish();
  }

 private:
  int Pick(int n) { return static_cast<int>(rng_() % static_cast<uint64_t>(n)); }
  bool Chance(int percent) { return Pick(100) < percent; }
  void Note(const std::string& text) { journal_ += text + "\n"; }

  void SetInt(int property, long value) { Tornell_IPPort_Set(port_.handle, property, 0, IntArgument(value), 0); }
  long GetInt(int property) {
    return static_cast<long>(reinterpret_cast<intptr_t>(Tornell_IPPort_Get(port_.handle, property, 0, nullptr)));
  }
  std::string Error() { return Tornell_IPPort_GetLastError(port_.handle); }

  // After creation and after a Reset between calls, which sets everything back.
  void Configure() {
    SetInt(TORNELL_IPPORT_PROP_TIMEOUT, drive_ == Drive::kBlocking ? kBlockingTimeout : 0);
    if (drive_ == Drive::kHostLoop) port_.Do(TORNELL_METHOD_EXTERNAL_LOOP_ON);
    if (target_ == Target::kTlsAtConnect) SetInt(TORNELL_IPPORT_PROP_TLS_START_MODE, 0);
    if (target_ == Target::kStartTls) SetInt(TORNELL_IPPORT_PROP_TLS_START_MODE, 2);
    if (target_ == Target::kSocks5 || target_ == Target::kConnectProxy) {
      SetInt(TORNELL_IPPORT_PROP_FIREWALL_TYPE, target_ == Target::kSocks5 ? kFirewallSocks5 : kFirewallTunnel);
      Tornell_IPPort_Set(port_.handle, TORNELL_IPPORT_PROP_FIREWALL_HOST, 0, const_cast<char*>("127.0.0.1"), 9);
      SetInt(TORNELL_IPPORT_PROP_FIREWALL_PORT, target_ == Target::kSocks5 ? peers_.socks.port() : peers_.tiny.port());
    }
  }

  int PeerPort() const {
    switch (target_) {
      case Target::kTlsAtConnect: return peers_.tlsEcho.port();
      case Target::kStartTls: return peers_.startTls.port();
      default: return peers_.echo.port();
    }
  }

  // ---- what the host sees ----

  // The echo stream of the connection that is up: what was sent on it and
  // what came back. For STARTTLS only what went over TLS counts.
  struct Stream {
    bool up = false;
    bool secure = false;
    std::string sent;
    std::string back;
    std::string plain;  // before TLS (STARTTLS)
    bool startTlsSent = false;
  };

  void OnEvent(int id, void** argv) {
    switch (id) {
      case TORNELL_IPPORT_EVENT_SSL_SERVER_AUTHENTICATION: argv[4] = IntArgument(1); break;
      case TORNELL_IPPORT_EVENT_CONNECTED: OnConnected(port_.events.back().code); break;
      case TORNELL_IPPORT_EVENT_DISCONNECTED: OnDisconnected(); break;
      case TORNELL_IPPORT_EVENT_DATA_IN: OnDataIn(port_.events.back()); break;
      default: break;
    }
    if (id >= TORNELL_IPPORT_EVENT_CONNECTED && id <= TORNELL_IPPORT_EVENT_SSL_STATUS) {
      const bool coded = id == TORNELL_IPPORT_EVENT_CONNECTED || id == TORNELL_IPPORT_EVENT_DISCONNECTED ||
                         id == TORNELL_IPPORT_EVENT_ERROR;
      const bool texted = id == TORNELL_IPPORT_EVENT_SSL_STATUS || id == TORNELL_IPPORT_EVENT_CONNECTION_STATUS;
      Note("  event " + std::to_string(id) + (coded ? " " + std::to_string(port_.events.back().code) : "") +
           (coded ? " " + port_.events.back().text : "") +
           (texted ? " " + FirstLine(static_cast<const char*>(argv[0])) : "") +
           (id == TORNELL_IPPORT_EVENT_DATA_IN ? " " + std::to_string(lastPiece_) + " bytes"
                                               : ""));
      if (!port_.destroyed && nestedDepth_ == 0 && Chance(nestedChance_)) {
        ++nestedDepth_;
        Perform(RandomAct(true), true);
        --nestedDepth_;
      }
    }
  }

  void OnConnected(long code) {
    ++connectedEvents_;
    if (connecting_ > 0) connectedInCall_ = code == 0 ? 1 : 0;
    EXPECT_LE(connectedEvents_, attempts_ + tlsStarts_) << "a Connected that no connect or StartSSL explains";
    if (code != 0) {
      early_.clear();
      return;
    }
    if (stream_.up && !startTlsAccepted_) ADD_FAILURE() << "a second Connected 0 on one connection";
    if (stream_.up && startTlsAccepted_) {
      stream_.secure = true;
      startTlsAccepted_ = false;
      return;
    }
    stream_ = Stream{};
    input_.held = false;
    stream_.up = true;
    stream_.secure = target_ != Target::kStartTls;
    if (stream_.secure) stream_.sent = early_;
    early_.clear();
  }

  void OnDisconnected() {
    ++disconnectedEvents_;
    if (connecting_ > 0) connectedInCall_ = 0;
    EXPECT_LE(disconnectedEvents_, attempts_) << "a Disconnected that no connection explains";
    CheckEcho(false);
    stream_ = Stream{};
    input_.held = false;
    startTlsAccepted_ = false;
    early_.clear();
  }

  void OnDataIn(const testsupport::LoopEvent&) {
    const std::string& all = port_.received;
    const std::string piece = all.substr(seenBytes_);
    seenBytes_ = all.size();
    lastPiece_ = piece.size();
    if (!stream_.up) {
      ADD_FAILURE() << "DataIn outside a connection: " << piece.size() << " bytes";
      return;
    }
    if (input_.held) ADD_FAILURE() << "DataIn while the host held the input back: " << piece.size() << " bytes";
    if (stream_.secure) {
      stream_.back += piece;
      CheckEcho(false);
    } else {
      stream_.plain += piece;
    }
  }

  // What came back is what was sent, or the start of it; all of it once the
  // peer had time to answer.
  void CheckEcho(bool whole) {
    if (!stream_.secure) return;
    if (whole) {
      EXPECT_EQ(stream_.sent.size(), stream_.back.size()) << "echoed " << stream_.back.size() << " of "
                                                          << stream_.sent.size() << " bytes";
    }
    const bool prefix = stream_.back.size() <= stream_.sent.size() &&
                        stream_.sent.compare(0, stream_.back.size(), stream_.back) == 0;
    EXPECT_TRUE(prefix) << "the echo is not what was sent: " << stream_.back.size() << " bytes back of "
                        << stream_.sent.size();
    if (!prefix) stream_.back = stream_.sent;  // reported once
  }

  // ---- what the host does ----

  Act RandomAct(bool nested) {
    static const Act outer[] = {Act::kSend, Act::kSend, Act::kSend, Act::kPump, Act::kPump, Act::kPump,
                                Act::kConnect, Act::kConnect, Act::kDisconnect, Act::kInterrupt,
                                Act::kReset, Act::kStartSsl, Act::kSleep};
    static const Act inner[] = {Act::kSend, Act::kSend, Act::kDisconnect, Act::kInterrupt, Act::kReset,
                                Act::kStartSsl, Act::kConnect, Act::kSleep, Act::kSetting};
    if (Chance(1)) return Act::kDestroy;
    if (Chance(8)) return Act::kHoldInput;
    return nested ? inner[Pick(sizeof inner / sizeof inner[0])] : outer[Pick(sizeof outer / sizeof outer[0])];
  }

  void OuterStep() {
    // Most sessions mostly connect and talk.
    if (!stream_.up && Chance(60)) {
      Perform(Act::kConnect, false);
    } else if (stream_.up && !stream_.secure && Chance(70)) {
      Perform(stream_.plain.find(kStartTlsReady) != std::string::npos ? Act::kStartSsl : Act::kSend, false);
    } else {
      Perform(RandomAct(false), false);
    }
    if (!port_.destroyed && Chance(50)) Perform(Act::kPump, false);
  }

  // A call, timed: within its bound when it is a blocking one, and not
  // spinning whatever it is.
  template <class Call>
  int Timed(const char* name, Call call, bool bounded = true) {
    const auto cpu = testsupport::ThreadCpuTime();
    const auto wall = std::chrono::steady_clock::now();
    const int result = call();
    const double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall).count();
    const double spent = std::chrono::duration<double>(testsupport::ThreadCpuTime() - cpu).count();
    if (bounded && drive_ == Drive::kBlocking && nestedDepth_ == 0) {
      EXPECT_LT(waited, kBlockingTimeout + kReturnSlack) << name << " waited past its bound";
    }
    if (waited > 1.0) {
      EXPECT_LT(spent, 0.5 * waited) << name << " spun: " << spent << " s of " << waited << " s";
    }
    return result;
  }

  void Perform(Act act, bool nested) {
    if (port_.destroyed) return;
    const std::string where = nested ? "  nested " : "";
    if (!nested) refusals_.clear();
    int result = 0;
    switch (act) {
      case Act::kSend: result = Send(); break;
      case Act::kDisconnect:
        result = Timed("Disconnect", [&] { return port_.Do(TORNELL_IPPORT_METHOD_DISCONNECT); });
        break;
      case Act::kInterrupt: result = port_.Do(TORNELL_IPPORT_METHOD_INTERRUPT); break;
      case Act::kReset:
        result = port_.Do(TORNELL_IPPORT_METHOD_RESET);
        if (nested) {
          EXPECT_EQ(143, result) << "Reset inside an event";
        } else if (result == 0) {
          // Ends the connection quietly, and sets everything back.
          input_ = Input{};
          stream_ = Stream{};
          early_.clear();
          startTlsAccepted_ = false;
          attempts_ = tlsStarts_ = connectedEvents_ = disconnectedEvents_ = 0;
          Configure();
        }
        break;
      case Act::kStartSsl: {
        // Its Connected may come before it returns. Without a connection it
        // makes one, with TLS.
        const bool starts = stream_.up && !stream_.secure && !startTlsAccepted_;
        const bool connects = !stream_.up;
        if (starts) {
          ++tlsStarts_;
          startTlsAccepted_ = true;
        }
        if (connects) ++attempts_;
        const int raisedBefore = connectedEvents_ + disconnectedEvents_;
        result = Timed("StartSSL", [&] { return port_.Do(TORNELL_IPPORT_METHOD_START_SSL); });
        if (starts && Refused(result)) {
          --tlsStarts_;
          startTlsAccepted_ = false;
        }
        if (connects && result != 0 && raisedBefore == connectedEvents_ + disconnectedEvents_) --attempts_;
        break;
      }
      case Act::kConnect: result = Connect(nested); break;
      case Act::kDestroy:
        Note(where + "Destroy");
        port_.Destroy();
        if (!nested && drive_ == Drive::kHostLoop) {
          EXPECT_TRUE(loop_.QuietAfter(port_)) << "events or a watch after Destroy";
        }
        return;
      case Act::kSleep: std::this_thread::sleep_for(std::chrono::milliseconds(1 + Pick(nested ? 5 : 20))); break;
      case Act::kPump: Pump(5 + Pick(30)); break;
      case Act::kSetting: result = ChangeSetting(); break;
      case Act::kHoldInput: result = ToggleInput(); break;
    }
    Note(where + ActName(act) + " -> " + std::to_string(result));
    if (!nested) AnswersForItself(act, result);
  }

  // A Set or Config that the connection in use refuses (the target, the
  // line bound) or that changes nothing: it answers the host alone.
  int ChangeSetting() {
    int result = 0;
    std::string what;
    switch (Pick(4)) {
      case 0:
        what = "Set RemotePort";
        result = Tornell_IPPort_Set(port_.handle, TORNELL_IPPORT_PROP_REMOTE_PORT, 0, IntArgument(PeerPort()), 0);
        break;
      case 1:
        what = "Set RemoteHost";
        result = Tornell_IPPort_Set(port_.handle, TORNELL_IPPORT_PROP_REMOTE_HOST, 0, const_cast<char*>("127.0.0.1"), 9);
        break;
      case 2: what = "Config MaxLineLength"; result = Config("MaxLineLength=2048"); break;
      default: what = "Config of an unknown key"; result = Config("NoSuchKey=1"); break;
    }
    Note("  " + what);
    EXPECT_TRUE(result == 0 || result == -1 || result == 100 || result == 101 || result == 112)
        << what << " answered " << result << " (" << Error() << ")";
    EXPECT_EQ(result, Tornell_IPPort_GetLastErrorCode(port_.handle)) << what;
    if (result != 0) refusals_.emplace_back(result, Error());
    return result;
  }

  int Config(const char* text) {
    void* argv[2] = {const_cast<char*>(text), nullptr};
    int lengths[2] = {0, 0};
    return Tornell_IPPort_Do(port_.handle, TORNELL_IPPORT_METHOD_CONFIG, 2, argv, lengths);
  }

  // What a call answers is its own: never what a Set or Config inside its
  // events was refused with.
  void AnswersForItself(Act act, int result) {
    if (port_.destroyed || result == 0 || act == Act::kSetting || act == Act::kPump || act == Act::kReset) return;
    const std::string text = Error();
    for (const auto& [code, refusal] : refusals_) {
      EXPECT_FALSE(code == result && refusal == text)
          << ActName(act) << " answered " << result << " (" << text << "), refused inside its events";
    }
  }

  int Send() {
    std::string line;
    if (stream_.up && !stream_.secure && target_ == Target::kStartTls) {
      // Before TLS the host says only what the protocol has it say.
      if (stream_.startTlsSent) return 0;
      stream_.startTlsSent = true;
      line = "STARTTLS\r\n";
    } else {
      const int n = 1 + Pick(200);
      for (int i = 0; i < n; ++i) line += static_cast<char>('!' + Pick(90));
      line += "\n";
    }
    const bool counted = stream_.up && stream_.secure;
    const bool early = !stream_.up;
    void* argv[1] = {const_cast<char*>(line.data())};
    int lengths[1] = {static_cast<int>(line.size())};
    const int result = Timed("Send", [&] { return Tornell_IPPort_Do(port_.handle, TORNELL_IPPORT_METHOD_SEND, 1, argv, lengths); });
    if (port_.destroyed) return result;
    size_t taken = 0;
    if (result == 0) taken = line.size();
    if (result == 11 && drive_ != Drive::kBlocking) taken = static_cast<size_t>(GetInt(TORNELL_IPPORT_PROP_BYTES_SENT));
    // Sent on the connection that was up and still is.
    if (counted && stream_.up && stream_.secure) stream_.sent += line.substr(0, taken);
    // Taken before the connect was reported (inside its ConnectionStatus).
    if (early && !stream_.up) early_ += line.substr(0, taken);
    return result;
  }

  int Connect(bool nested) {
    void* argv[2] = {const_cast<char*>("127.0.0.1"), IntArgument(PeerPort())};
    int lengths[2] = {0, 0};
    const int connectedBefore = connectedEvents_;
    const int disconnectedBefore = disconnectedEvents_;
    ++attempts_;  // taken back when refused
    ++connecting_;
    if (!nested) connectedInCall_ = 0;
    const int result =
        Timed("Connect", [&] { return Tornell_IPPort_Do(port_.handle, TORNELL_IPPORT_METHOD_CONNECT, 2, argv, lengths); });
    --connecting_;
    if (port_.destroyed) return result;
    const bool raised = connectedEvents_ != connectedBefore || disconnectedEvents_ != disconnectedBefore;
    if (Refused(result) || (result != 0 && !raised && drive_ != Drive::kBlocking)) {
      EXPECT_EQ(connectedBefore, connectedEvents_) << "a refused Connect raised Connected";
      --attempts_;
      return result;
    }
    if (drive_ == Drive::kBlocking && !nested) {
      // What the call answers is what its events said: up with 0, not up otherwise.
      if (result == 0) {
        EXPECT_TRUE(connectedEvents_ > connectedBefore) << "Connect answered 0 without Connected";
      } else {
        EXPECT_EQ(0, connectedInCall_) << "Connect answered " << result << " (" << Error()
                                       << ") with its connection up";
      }
      if (result != 0 && !raised) --attempts_;
    }
    return result;
  }

  // ---- ReceiveEnabled from the host ----

  // What the host last set, and whether that 0 holds the connection that is
  // up (set while it was): no DataIn may come then. A 0 set while no
  // connection is up may hold the one being made; only the end checks that.
  struct Input {
    bool off = false;
    bool held = false;
  };

  int ToggleInput() {
    const bool off = !input_.off;
    // Let go, the held bytes may come inside the Set itself.
    const bool wasHeld = input_.held;
    if (!off) input_.held = false;
    const int result =
        Tornell_IPPort_Set(port_.handle, TORNELL_IPPORT_PROP_RECEIVE_ENABLED, 0, IntArgument(off ? 0 : 1), 0);
    if (port_.destroyed) return result;
    if (result != 0) {
      input_.held = wasHeld;
      return result;
    }
    input_.off = off;
    input_.held = off && stream_.up;
    return result;
  }

  // Pumps by the drive's own means for a while, or until done() holds.
  bool Pump(int milliseconds, const std::function<bool()>& done = [] { return false; }) {
    return Timed("a wait for events", [&] {
      if (drive_ == Drive::kHostLoop) return loop_.Run([&] { return port_.destroyed || done(); }, milliseconds) ? 1 : 0;
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
      while (!port_.destroyed && !done()) {
        if (std::chrono::steady_clock::now() >= deadline) return 0;
        port_.Do(TORNELL_IPPORT_METHOD_DO_EVENTS);
      }
      return 1;
    }, false) != 0;
  }

  // The host stops acting inside events: what is up gets its echo and ends
  // with one Disconnected, and nothing stays watched.
  void Finish() {
    nestedChance_ = 0;
    // What the host held back comes now, first and in order (CheckEcho).
    if (input_.off) ToggleInput();
    if (stream_.up && stream_.secure) {
      Pump(15000, [&] { return !stream_.up || stream_.back.size() >= stream_.sent.size(); });
      if (stream_.up) CheckEcho(true);
    }
    const bool wasUp = stream_.up;
    const int disconnectedBefore = disconnectedEvents_;
    const int answer = Timed("Disconnect", [&] { return port_.Do(TORNELL_IPPORT_METHOD_DISCONNECT); });
    Note("final Disconnect -> " + std::to_string(answer));
    Pump(5000, [&] { return disconnectedEvents_ > disconnectedBefore || !wasUp; });
    if (wasUp) {
      EXPECT_EQ(disconnectedBefore + 1, disconnectedEvents_) << "no Disconnected at the end";
    }
    Pump(20);
    EXPECT_EQ(0, GetInt(TORNELL_IPPORT_PROP_CONNECTED));
    if (drive_ == Drive::kHostLoop) {
      EXPECT_TRUE(loop_.Watches().empty()) << "the socket is still watched";
    }
  }

  std::mt19937_64 rng_;
  const Peers& peers_;
  Drive drive_ = Drive::kBlocking;
  Target target_ = Target::kPlain;
  int nestedChance_ = 0;
  PollHost loop_;
  LoopComponent port_;
  std::string journal_;
  Stream stream_;
  Input input_;
  // Sent on a socket whose connect was not reported yet.
  std::string early_;
  size_t seenBytes_ = 0;
  size_t lastPiece_ = 0;
  int nestedDepth_ = 0;
  // Connects that may raise events, StartSSL calls that may, and what came.
  int attempts_ = 0;
  int tlsStarts_ = 0;
  int connectedEvents_ = 0;
  int disconnectedEvents_ = 0;
  bool startTlsAccepted_ = false;
  int connecting_ = 0;
  int connectedInCall_ = 0;
  // What Set or Config inside the events of the current call was refused with.
  std::vector<std::pair<int, std::string>> refusals_;
};

// Runs the sessions, each seeded from TORNELL_RANDOM_SEED and its number,
// or only TORNELL_RANDOM_SESSION; a failed one shows its steps.
template <class Run, class... Args>
void RunSessions(int sessions, const Args&... args) {
  const uint64_t seed = SeedFromEnvironment("TORNELL_RANDOM_SEED", kDefaultSeed);
  const uint64_t only = SeedFromEnvironment("TORNELL_RANDOM_SESSION", UINT64_MAX);
  const testing::TestResult& result = *testing::UnitTest::GetInstance()->current_test_info()->result();
  int failedSessions = 0;
  for (int i = 0; i < sessions && failedSessions < kFailedSessionsShown; ++i) {
    if (only != UINT64_MAX && static_cast<uint64_t>(i) != only) continue;
    const int partsBefore = result.total_part_count();
    std::seed_seq mix{static_cast<uint32_t>(seed), static_cast<uint32_t>(seed >> 32), static_cast<uint32_t>(i)};
    std::mt19937_64 seeder(mix);
    Run session(seeder(), args...);
    SCOPED_TRACE("TORNELL_RANDOM_SEED=" + std::to_string(seed) + " TORNELL_RANDOM_SESSION=" + std::to_string(i) +
                 ": " + session.Name());
    session.Run();
    if (result.total_part_count() != partsBefore) {
      ADD_FAILURE() << "steps of the session:\n" << session.Journal();
      ++failedSessions;
    }
  }
}

}  // namespace random_host

TEST(IPPortRandomHost, EveryByteAndEventAsTheHostsActionsHaveIt) {
  using namespace random_host;
  Peers peers;
  REQUIRE_OR_SKIP(peers.Start(), "socat, microsocks, tinyproxy, python3 or the test PKI is missing");
  RunSessions<Session>(kSessions, peers);
}

// The framing at random: sessions whose host changes EOL and RecordLength
// inside DataIn (and tries MaxLineLength there, which is refused), sends CR
// LF pairs split across two writes with a wait between, and over STARTTLS
// reads the 220 line in line mode (GetLine, or SplitCRLF under DataIn) from a
// peer that writes its LF only once the client speaks or a moment later.
// Every byte comes back once and in order, the 220 line once and whole, and
// nothing of its line end reaches the handshake.
namespace random_framing {

constexpr int kSessions = 60;
constexpr char kReady[] = "220 Ready to start TLS";
const char* const kEols[] = {"", "\n", "\r\n", ";"};

using random_host::Drive;
using random_host::IntArgument;
using random_host::Target;

class FramingSession {
 public:
  FramingSession(uint64_t seed, const testsupport::ExactEchoPeers& peers, int splitPeer)
      : rng_(seed), peers_(peers), splitPeer_(splitPeer) {
    drive_ = static_cast<Drive>(Pick(3));
    target_ = static_cast<Target>(Pick(5));
    // The 220 line must fit one piece.
    maxLineLength_ = Pick(4) == 0 ? 2048 : target_ == Target::kStartTls ? 32 + Pick(64) : 1 + Pick(64);
    port_.doCall = Tornell_IPPort_Do;
    port_.destroy = Tornell_IPPort_Destroy;
    port_.textEvents = {1, 4, 5};
    loop_.Add(port_);
    port_.handle = Tornell_IPPort_Create(PollHost::Callback, static_cast<LoopComponent*>(&port_));
    port_.onEvent = [this](LoopComponent&, int id, void** argv) { OnEvent(id, argv); };
  }
  ~FramingSession() { Tornell_IPPort_Destroy(port_.handle); }

  std::string Name() const {
    return std::string(random_host::DriveName(drive_)) + ", " + random_host::TargetName(target_) +
           ", MaxLineLength " + std::to_string(maxLineLength_);
  }
  const std::string& Journal() const { return journal_; }

  void Run() {
    ASSERT_NO_FATAL_FAILURE(Connect());
    const int chunks = 2 + Pick(8);
    for (int i = 0; i < chunks; ++i) {
      ASSERT_NO_FATAL_FAILURE(SendChunk());
      Pump(Pick(2) == 0 ? 0 : 5 + Pick(20), [] { return false; });
    }
    // The STARTTLS peer echoes whole lines. What a terminator or a short
    // record still holds then comes out as it is.
    ASSERT_NO_FATAL_FAILURE(Send("\n"));
    settled_ = true;
    SetEol("");
    SetRecordLength(0);
    Pump(15000, [&] { return got_.size() >= sent_.size(); });
    EXPECT_TRUE(got_ == sent_) << "got " << got_.size() << " of " << sent_.size() << " bytes, the same up to "
                               << (std::mismatch(got_.begin(), got_.end(), sent_.begin(), sent_.end()).first -
                                   got_.begin());
    EXPECT_FALSE(nested_) << "DataIn inside DataIn";
    EXPECT_EQ(-1, IndexOfError(276)) << "a line end's byte reached the handshake";
    EXPECT_EQ(0, port_.Do(TORNELL_IPPORT_METHOD_DISCONNECT));
  }

 private:
  int Pick(int n) { return static_cast<int>(rng_() % static_cast<uint64_t>(n)); }
  void Note(const std::string& text) { journal_ += text + "\n"; }
  static std::string Escaped(const std::string& text) {
    std::string out;
    for (const char c : text) out += c == '\r' ? "\\r" : c == '\n' ? "\\n" : std::string(1, c);
    return out;
  }
  void SetInt(int property, long value) { Tornell_IPPort_Set(port_.handle, property, 0, IntArgument(value), 0); }
  int Config(const std::string& text) {
    void* argv[2] = {const_cast<char*>(text.c_str()), nullptr};
    int lengths[2] = {0, 0};
    return Tornell_IPPort_Do(port_.handle, TORNELL_IPPORT_METHOD_CONFIG, 2, argv, lengths);
  }
  std::string ConfigAnswer(const std::string& key) {
    void* argv[2] = {const_cast<char*>(key.c_str()), nullptr};
    int lengths[2] = {0, 0};
    Tornell_IPPort_Do(port_.handle, TORNELL_IPPORT_METHOD_CONFIG, 2, argv, lengths);
    return argv[1] != nullptr ? static_cast<const char*>(argv[1]) : "";
  }
  void SetEol(const std::string& eol) {
    eol_ = eol;
    Tornell_IPPort_Set(port_.handle, TORNELL_IPPORT_PROP_EOL, 0, eol.c_str(), static_cast<int>(eol.size()));
  }
  void SetRecordLength(int n) {
    recordLength_ = n;
    SetInt(TORNELL_IPPORT_PROP_RECORD_LENGTH, n);
  }
  int IndexOfError(long code) const {
    for (size_t i = 0; i < port_.events.size(); ++i) {
      if (port_.events[i].id == TORNELL_IPPORT_EVENT_ERROR && port_.events[i].code == code) return static_cast<int>(i);
    }
    return -1;
  }
  bool Pump(int milliseconds, const std::function<bool()>& done) {
    if (drive_ == Drive::kHostLoop) return loop_.Run(done, milliseconds);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    do {
      if (done()) return true;
      port_.Do(TORNELL_IPPORT_METHOD_DO_EVENTS);
    } while (std::chrono::steady_clock::now() < deadline);
    return done();
  }

  void OnEvent(int id, void** argv) {
    if (id == TORNELL_IPPORT_EVENT_SSL_SERVER_AUTHENTICATION) argv[4] = IntArgument(1);
    if (id != TORNELL_IPPORT_EVENT_DATA_IN) return;
    if (inDataIn_) nested_ = true;
    inDataIn_ = true;
    const std::string piece = static_cast<const char*>(argv[0]);
    const bool lineEnd = reinterpret_cast<intptr_t>(argv[1]) == 1;
    Note("  DataIn " + std::to_string(piece.size()) + (lineEnd ? " EOL" : "") + " [" + Escaped(piece) + "]");
    if (!secure_) {
      plainLines_.push_back(piece + (lineEnd ? "" : " (cut)"));
    } else {
      // A line gave its terminator up; pieces and records gave up nothing.
      got_ += piece;
      if (lineEnd && recordLength_ < 1) got_ += eol_;
      if (!settled_) ChangeFramingInside();
    }
    inDataIn_ = false;
  }

  // The framing for the bytes not yet delivered, from inside DataIn.
  void ChangeFramingInside() {
    switch (Pick(6)) {
      case 0: SetEol(kEols[Pick(4)]); Note("  EOL [" + Escaped(eol_) + "]"); break;
      case 1:
        SetRecordLength(Pick(3) == 0 ? 0 : 1 + Pick(12));
        Note("  RecordLength " + std::to_string(recordLength_));
        break;
      case 2: {
        const std::string before = ConfigAnswer("MaxLineLength");
        EXPECT_EQ(112, Config("MaxLineLength=" + std::to_string(1 + Pick(64)))) << "taken while connected";
        EXPECT_EQ(before, ConfigAnswer("MaxLineLength"));
        break;
      }
      default: break;
    }
  }

  void Connect() {
    SetInt(TORNELL_IPPORT_PROP_TIMEOUT, drive_ == Drive::kBlocking ? 5 : 0);
    if (drive_ == Drive::kHostLoop) port_.Do(TORNELL_METHOD_EXTERNAL_LOOP_ON);
    int peerPort = peers_.echo.port();
    if (target_ == Target::kTlsAtConnect) {
      SetInt(TORNELL_IPPORT_PROP_TLS_START_MODE, 0);
      peerPort = peers_.tlsEcho.port();
    }
    if (target_ == Target::kStartTls) {
      SetInt(TORNELL_IPPORT_PROP_TLS_START_MODE, 2);
      peerPort = splitPeer_;
    }
    if (target_ == Target::kSocks5 || target_ == Target::kConnectProxy) {
      const bool socks = target_ == Target::kSocks5;
      SetInt(TORNELL_IPPORT_PROP_FIREWALL_TYPE, socks ? random_host::kFirewallSocks5 : random_host::kFirewallTunnel);
      Tornell_IPPort_Set(port_.handle, TORNELL_IPPORT_PROP_FIREWALL_HOST, 0, const_cast<char*>("127.0.0.1"), 9);
      SetInt(TORNELL_IPPORT_PROP_FIREWALL_PORT, socks ? peers_.socks.port() : peers_.tiny.port());
    }
    ASSERT_EQ(0, Config("MaxLineLength=" + std::to_string(maxLineLength_)));
    if (target_ == Target::kStartTls) {
      if (drive_ != Drive::kBlocking) {
        ASSERT_EQ(0, Config("SplitCRLF=True"));
      }
    } else {
      SetEol(kEols[Pick(4)]);
      SetRecordLength(Pick(2) == 0 ? 0 : 1 + Pick(12));
    }
    void* argv[2] = {const_cast<char*>("127.0.0.1"), IntArgument(peerPort)};
    int lengths[2] = {0, 0};
    ASSERT_EQ(0, Tornell_IPPort_Do(port_.handle, TORNELL_IPPORT_METHOD_CONNECT, 2, argv, lengths))
        << Tornell_IPPort_GetLastError(port_.handle);
    ASSERT_TRUE(Pump(15000, [&] { return port_.Count(TORNELL_IPPORT_EVENT_CONNECTED) == 1; }));
    ASSERT_EQ(0, port_.Find(TORNELL_IPPORT_EVENT_CONNECTED)->code) << port_.Find(TORNELL_IPPORT_EVENT_CONNECTED)->text;
    if (target_ == Target::kStartTls) {
      ASSERT_NO_FATAL_FAILURE(StartTls());
    }
    secure_ = true;  // from here on every byte is the echo's
  }

  // The 220 line in line mode, its LF written apart, then TLS.
  void StartTls() {
    void* line[1] = {const_cast<char*>("STARTTLS")};
    int lengths[1] = {0};
    ASSERT_EQ(0, Tornell_IPPort_Do(port_.handle, TORNELL_IPPORT_METHOD_SEND_LINE, 1, line, lengths));
    if (drive_ == Drive::kBlocking) {
      void* out[1] = {nullptr};
      ASSERT_EQ(0, Tornell_IPPort_Do(port_.handle, TORNELL_IPPORT_METHOD_GET_LINE, 1, out, lengths))
          << Tornell_IPPort_GetLastError(port_.handle);
      // The line reached DataIn as well.
      EXPECT_STREQ(kReady, static_cast<const char*>(out[0]));
    } else {
      ASSERT_TRUE(Pump(15000, [&] { return !plainLines_.empty(); }));
    }
    ASSERT_EQ(0, port_.Do(TORNELL_IPPORT_METHOD_START_SSL)) << Tornell_IPPort_GetLastError(port_.handle);
    ASSERT_TRUE(Pump(15000, [&] { return port_.Count(TORNELL_IPPORT_EVENT_CONNECTED) == 2; }));
    EXPECT_EQ(std::vector<std::string>{kReady}, plainLines_);
    long code = -1;
    for (const testsupport::LoopEvent& e : port_.events) {
      if (e.id == TORNELL_IPPORT_EVENT_CONNECTED) code = e.code;
    }
    EXPECT_EQ(0, code) << "TLS did not come up";
    // The echo is framed afresh: GetLine left single-line mode on.
    if (drive_ == Drive::kBlocking) {
      SetInt(TORNELL_IPPORT_PROP_SINGLE_LINE_MODE, 0);
      SetInt(TORNELL_IPPORT_PROP_RECEIVE_ENABLED, 1);
    } else {
      ASSERT_EQ(0, Config("SplitCRLF=False"));
    }
    SetEol(kEols[Pick(4)]);
    SetRecordLength(Pick(2) == 0 ? 0 : 1 + Pick(12));
  }

  // Text with line ends and terminators in it; a CR LF pair now and then
  // goes out in two writes, the echo of the first awaited in between.
  void SendChunk() {
    std::string text;
    const int n = 1 + Pick(120);
    static const char kBytes[] = "ab;\r\n\r\nxyz";
    for (int i = 0; i < n; ++i) text += kBytes[Pick(sizeof kBytes - 1)];
    const bool split = Pick(2) == 0;
    if (split) text += "\r";
    ASSERT_NO_FATAL_FAILURE(Send(text));
    if (!split) return;
    // Time for the echo of the CR to come in a read of its own, mostly.
    Pump(30, [] { return false; });
    ASSERT_NO_FATAL_FAILURE(Send("\n"));
  }

  void Send(const std::string& text) {
    void* argv[1] = {const_cast<char*>(text.data())};
    int lengths[1] = {static_cast<int>(text.size())};
    size_t taken = 0;
    while (taken < text.size()) {
      argv[0] = const_cast<char*>(text.data() + taken);
      lengths[0] = static_cast<int>(text.size() - taken);
      const int result = Tornell_IPPort_Do(port_.handle, TORNELL_IPPORT_METHOD_SEND, 1, argv, lengths);
      if (result == 0) {
        taken = text.size();
      } else {
        ASSERT_EQ(11, result) << Tornell_IPPort_GetLastError(port_.handle);
        taken += static_cast<size_t>(reinterpret_cast<intptr_t>(
            Tornell_IPPort_Get(port_.handle, TORNELL_IPPORT_PROP_BYTES_SENT, 0, nullptr)));
        Pump(20, [] { return false; });
      }
    }
    sent_ += text;
    Note("sent " + std::to_string(text.size()) + " [" + Escaped(text) + "]");
  }

  std::mt19937_64 rng_;
  const testsupport::ExactEchoPeers& peers_;
  int splitPeer_;
  Drive drive_ = Drive::kBlocking;
  Target target_ = Target::kPlain;
  int maxLineLength_ = 0;
  PollHost loop_;
  LoopComponent port_;
  std::string journal_;
  std::string eol_;
  int recordLength_ = 0;
  bool secure_ = false;
  // The host no longer changes the framing: the last bytes come out.
  bool settled_ = false;
  bool inDataIn_ = false;
  bool nested_ = false;
  std::vector<std::string> plainLines_;
  std::string sent_;
  std::string got_;
};

}  // namespace random_framing

TEST(IPPortRandomHost, FramingChangedInsideDataInKeepsEveryByte) {
  using namespace random_framing;
  testsupport::ExactEchoPeers peers;
  REQUIRE_OR_SKIP(peers.Start(), "socat, microsocks, tinyproxy, python3 or the test PKI is missing");
  const testsupport::TestPki& pki = testsupport::TestPki::Get();
  testsupport::PeerProcess splitPeer;
  REQUIRE_OR_SKIP(splitPeer.Start({testsupport::kPython,
                                   (testsupport::SourceDir() / "tests/netlib/net/ipport/starttls_peer.py").string(),
                                   "{port}", pki.Path("srv.crt"), pki.Path("srv.key"), "--echo", "--split", "1",
                                   "--gap", "0.02"}),
                  "python3 or the test PKI is missing");
  random_host::RunSessions<FramingSession>(kSessions, peers, splitPeer.port());
}

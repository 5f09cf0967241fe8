// A host that acts at random, as a busy application would: three components
// reused over a thousand calls (blocking, asynchronous on the host's poll
// loop, asynchronous under DoEvents) to nginx over HTTP/1.1, TLS and HTTP/2,
// directly and through tinyproxy, each call with one to three random actions
// in random events. The upstream behind nginx logs what every request brought,
// and that record is held against what the host had set at the call's start.
// TORNELL_RANDOM_SEED replays a run (TORNELL_RANDOM_CALLS makes it longer,
// TORNELL_RANDOM_VERBOSE prints every call); every failure names the seed and
// the call.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zlib.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "HttpOnLoop.h"
#include "PeerProcess.h"
#include "ProxyPeers.h"
#include "TestFiles.h"
#include "TestPki.h"
#include "TestProcess.h"
#include "TestSupport.h"

namespace randomhost {

namespace fs = std::filesystem;
using testsupport::HttpOnLoop;
using testsupport::Int;
using testsupport::LoopComponent;
using testsupport::PeerProcess;
using testsupport::PollHost;
using Clock = std::chrono::steady_clock;

enum Drive { kBlocking, kOnLoop, kUnderDoEvents };
const char* const kDriveNames[] = {"blocking", "host loop", "DoEvents"};
enum Server { kPlain, kTls, kH2 };
const char* const kServerNames[] = {"HTTP/1.1", "TLS", "HTTP/2"};

enum Act { kInterrupt, kReset, kResetRequest, kDestroy, kNested, kSetUrl, kSetPostData, kSetLocalFile, kConfig,
           kGet, kDoEvents, kSleep, kOtherCall, kChangeFile, kNestedInLogs, kInterruptInSslStatus };
struct ActKind {
  Act act;
  const char* name;
  int weight;
};
const ActKind kActs[] = {
    {kInterrupt, "Interrupt", 4},
    {kReset, "Reset", 2},
    {kResetRequest, "ResetRequest", 2},
    {kDestroy, "Destroy", 1},
    {kNested, "nested Get", 2},
    {kSetUrl, "Set URL", 2},
    {kSetPostData, "Set PostData", 2},
    {kSetLocalFile, "Set LocalFile", 2},
    {kConfig, "Config", 2},
    {kGet, "Get", 2},
    {kDoEvents, "DoEvents", 2},
    {kSleep, "sleep", 2},
    {kOtherCall, "a blocking call of another component", 1},
    {kChangeFile, "AttachedFile grown or cut", 5},
    {kNestedInLogs, "nested requests in every Log line", 2},
    {kInterruptInSslStatus, "Interrupt in SSLStatus (then MaxTransferRate=1000 or DoEvents)", 2},
};
// The events an action waits for; 0 is the host's own turn between two
// events of an asynchronous call.
const int kTriggers[] = {0,
                         TORNELL_HTTP_EVENT_CONNECTED,
                         TORNELL_HTTP_EVENT_CONNECTION_STATUS,
                         TORNELL_HTTP_EVENT_END_TRANSFER,
                         TORNELL_HTTP_EVENT_HEADER,
                         TORNELL_HTTP_EVENT_LOG,
                         TORNELL_HTTP_EVENT_REDIRECT,
                         TORNELL_HTTP_EVENT_SSL_SERVER_AUTHENTICATION,
                         TORNELL_HTTP_EVENT_SSL_STATUS,
                         TORNELL_HTTP_EVENT_START_TRANSFER,
                         TORNELL_HTTP_EVENT_STATUS,
                         TORNELL_HTTP_EVENT_TRANSFER};
// The request's own events: none may follow an Interrupt.
const int kProgress[] = {TORNELL_HTTP_EVENT_END_TRANSFER,   TORNELL_HTTP_EVENT_HEADER,
                         TORNELL_HTTP_EVENT_REDIRECT,       TORNELL_HTTP_EVENT_SET_COOKIE,
                         TORNELL_HTTP_EVENT_START_TRANSFER, TORNELL_HTTP_EVENT_STATUS,
                         TORNELL_HTTP_EVENT_TRANSFER};
const int kCallSeconds = 30;  // a call's bound: three times its Timeout

struct Action {
  Act act;
  int trigger;
  int nth;            // the trigger's nth occurrence in the call
  uint32_t seed = 0;  // of what the action chooses itself: drawn with the plan, so timing changes no later draw
  bool done = false;
  bool inCall = true;  // false in the event that ended an asynchronous call
  int answer = 0;
  bool answered = true;  // the other component's call brought its answer
  size_t at = 0;         // events of the call before it
};

// What the host had set at a call's start: what the server must have seen.
struct Plan {
  int id = 0;
  int slot = 0;
  Server server = kPlain;
  bool proxied = false;
  bool post = false;
  int redirect = 0;  // the first leg's answer, 0 for none
  size_t size = 0;   // of the answer's pattern
  bool paced = false;
  size_t bodyLength = 0;  // of what a POST sends
  std::string bodyCrc;
  std::string localFile;
  bool fifo = false;         // the LocalFile is a FIFO no one reads
  std::string attachedFile;  // sent after PostData, as it was at the start
  size_t postLength = 0;     // PostData's, and its CRC-32, before the file
  uLong postCrc = 0;
  bool keepAlive = false;
  uint32_t seed = 0;  // of the settings chosen at the start
  std::vector<Action> actions;
  // The host's way out (see Way) and a Digest login the upstream asks for.
  int firewall = 0;
  bool digest = false;
  uint32_t waySeed = 0;
};

// A firewall the host may set: its Firewall settings as the host writes them.
struct Firewall {
  const char* name;
  int type;
  int port;
  std::string user;
  std::string password;
};

struct Event {
  int id;
  long code;  // Status: the status code; Transfer, EndTransfer: the direction
  std::string text;
};

struct Outcome {
  int code = -1;
  std::string text;
  bool returned = false;  // the method itself answered (async: refused)
  std::vector<Event> events;
  std::string received;  // Transfer (direction 1) pieces
  bool interrupted = false;
  size_t interruptAt = 0;
  bool interruptBeforeEnd = false;
  bool destroyed = false;
  bool cleared = false;  // TransferredData or the files were cleared after the end
  int eventsAfterDestroy = 0;
  bool nestInLogs = false;           // from kNestedInLogs on, a request in every Log line
  std::vector<std::string> nestedInLogs;  // those not refused
  std::string kept;   // TransferredData after the end
  std::string file;   // the call's LocalFile after the end
  std::string trail;  // the events, for a failure's message
  std::string wayReadBack;  // the host's way settings that read otherwise than it set them
  int idle = 1;       // Idle after the end
  double seconds = 0;
  // The bodies (PostData and AttachedFile) a leg may have announced, length
  // and CRC, once the file changed under the call; whether it got shorter.
  std::vector<std::pair<size_t, std::string>> bodies;
  bool fileCut = false;
};

// A certificate the checks refused is reported by an Error event before
// SSLServerAuthentication decides: it ends nothing.
bool IsCertificateReport(const Event& e) {
  return e.id == TORNELL_HTTP_EVENT_ERROR && e.code == 280 && e.text.rfind("Error verifying ", 0) == 0;
}

// The event that ends an asynchronous call.
bool IsEndEvent(const Event& e) {
  return (e.id == TORNELL_HTTP_EVENT_ERROR && !IsCertificateReport(e)) ||
         (e.id == TORNELL_HTTP_EVENT_END_TRANSFER && e.code == 1);
}

// One component's place: the live component and what the host last set on it.
struct Slot {
  Drive drive;
  HttpOnLoop* http = nullptr;
  std::string postData;
  std::string localFile;
  bool keepAlive = false;
  int firewall = 0;  // what the host last set: an index of the firewalls, 0 for none
  bool proxied = false;
};

std::string Describe(const Plan& p, Drive drive) {
  std::ostringstream s;
  s << "call " << p.id << " on component " << p.slot << " (" << kDriveNames[drive]
    << "): " << (p.post ? "POST " : "GET ") << kServerNames[p.server] << (p.proxied ? " through tinyproxy" : "")
    << ", answer " << p.size << " bytes" << (p.paced ? " paced" : "") << (p.redirect ? " after a " : "")
    << (p.redirect ? std::to_string(p.redirect) : "") << ", body " << p.bodyLength << ", LocalFile "
    << (p.localFile.empty() ? "none" : p.fifo ? "a FIFO no one reads" : "set") << ", KeepAlive " << p.keepAlive << ", firewall " << p.firewall
    << (p.digest ? ", Digest" : "") << "; actions:";
  for (const Action& a : p.actions) s << " " << kActs[a.act].name << "@" << a.trigger << "#" << a.nth;
  return s.str();
}

// The call's events, for a failure's message: ids, with the code of Status,
// EndTransfer and Error.
std::string Trail(const Outcome& o) {
  std::string out;
  for (const Event& e : o.events) {
    if (e.id == TORNELL_HTTP_EVENT_LOG || e.id == TORNELL_HTTP_EVENT_CONNECTION_STATUS) continue;
    out += " " + std::to_string(e.id);
    if (e.id == TORNELL_HTTP_EVENT_STATUS || e.id == TORNELL_HTTP_EVENT_END_TRANSFER ||
        e.id == TORNELL_HTTP_EVENT_ERROR) {
      out += "(" + std::to_string(e.code) + ")";
    }
  }
  return out;
}

std::string Crc(const std::string& data) {
  char text[16];
  std::snprintf(text, sizeof text, "%08lx",
                crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
  return text;
}

// The request each leg of a call should have brought to the server.
struct Leg {
  std::string target;
  std::string method;
  size_t length;
  std::string crc;
};

// The path and query of a call's first leg: its id, the answer's size, the
// redirect and the pace the upstream is to give.
std::string Target(const Plan& p) {
  std::string target = "/c/k" + std::to_string(p.id) + "/0?n=" + std::to_string(p.size);
  if (p.redirect != 0) target += "&r=" + std::to_string(p.redirect);
  if (p.digest) target += "&d=1";
  return target + (p.paced ? "&p=1" : "");
}

std::vector<Leg> Legs(const Plan& p) {
  std::vector<Leg> legs = {{Target(p), p.post ? "POST" : "GET", p.bodyLength, p.bodyCrc}};
  if (p.redirect == 0) return legs;
  const std::string target = "/c/k" + std::to_string(p.id) + "/1?n=" + std::to_string(p.size);
  if (p.post && (p.redirect == 307 || p.redirect == 308)) {
    legs.push_back({target, "POST", p.bodyLength, p.bodyCrc});
  } else {
    legs.push_back({target, "GET", 0, Crc("")});
  }
  return legs;
}

// One line of the upstream's log.
struct Record {
  std::string method;
  std::string target;
  long length = 0;
  std::string crc;
};

class RandomHost {
 public:
  RandomHost(uint64_t seed, const fs::path& dir, std::vector<std::string> bases, int proxyPort)
      : rng_(seed), dir_(dir), bases_(std::move(bases)), proxyPort_(proxyPort) {
    // The upstream's answers: word i is the CRC-32 of i, both little-endian.
    for (uint32_t i = 0; i < (1 << 16); ++i) {
      const unsigned char word[4] = {static_cast<unsigned char>(i), static_cast<unsigned char>(i >> 8),
                                     static_cast<unsigned char>(i >> 16), static_cast<unsigned char>(i >> 24)};
      const uint32_t crc = static_cast<uint32_t>(crc32(0, word, 4));
      for (int b = 0; b < 4; ++b) pattern_.push_back(static_cast<char>(crc >> (8 * b)));
    }
    for (int i = 0; i < 3; ++i) {
      slots_.push_back(Slot{static_cast<Drive>(i), nullptr, "", "", false, 0, false});
      Create(slots_.back());
    }
    other_ = std::make_unique<HttpOnLoop>(loop_, 10);
    other_->Do(TORNELL_METHOD_EXTERNAL_LOOP_OFF);
    other_->onEvent = [](LoopComponent&, int id, void** argv) {
      if (id == TORNELL_HTTP_EVENT_SSL_SERVER_AUTHENTICATION) argv[4] = Int(1);
    };
  }

  std::vector<Plan> plans;
  std::vector<Outcome> outcomes;

  int Pick(int below) { return static_cast<int>(rng_() % static_cast<uint64_t>(below)); }
  bool Chance(int percent) { return Pick(100) < percent; }

  void Create(Slot& slot) {
    components_.push_back(std::make_unique<HttpOnLoop>(loop_, 0));
    slot.http = components_.back().get();
    slot.postData.clear();
    slot.localFile.clear();
    Steer(slot);
  }

  // The slot's drive, on a new component or after a Reset between calls:
  // the host sets again what Reset took back, and the body and file it
  // keeps in its own books.
  void Steer(Slot& slot) {
    void* h = slot.http->handle;
    Tornell_HTTP_Set(h, TORNELL_HTTP_PROP_TIMEOUT, 0, Int(slot.drive == kBlocking ? 10 : -10), 0);
    slot.http->Do(slot.drive == kOnLoop ? TORNELL_METHOD_EXTERNAL_LOOP_ON : TORNELL_METHOD_EXTERNAL_LOOP_OFF);
    Tornell_HTTP_Set(h, TORNELL_HTTP_PROP_FOLLOW_REDIRECTS, 0, Int(1), 0);
    Config(slot, "Loglevel=2");
    SetKeepAlive(slot, false);
    SetPostData(slot, slot.postData);
    SetLocalFile(slot, slot.localFile);
    SetWay(slot, slot.firewall, slot.proxied);
  }

  // The firewalls the host may set; index 0 is none.
  void SetFirewalls(std::vector<Firewall> firewalls) {
    firewalls_ = {Firewall{"none", 0, 0, "", ""}};
    for (Firewall& f : firewalls) firewalls_.push_back(std::move(f));
  }

  // The host's Firewall settings and ProxyServer, written as a host does
  // between calls.
  void SetWay(Slot& slot, int firewall, bool proxied) {
    void* h = slot.http->handle;
    const Firewall& f = firewalls_[static_cast<size_t>(firewall)];
    slot.firewall = firewall;
    slot.proxied = proxied;
    Tornell_HTTP_Set(h, TORNELL_HTTP_PROP_FIREWALL_TYPE, 0, Int(f.type), 0);
    Tornell_HTTP_Set(h, TORNELL_HTTP_PROP_FIREWALL_HOST, 0, f.type != 0 ? "127.0.0.1" : "", 0);
    Tornell_HTTP_Set(h, TORNELL_HTTP_PROP_FIREWALL_PORT, 0, Int(f.port), 0);
    Tornell_HTTP_Set(h, TORNELL_HTTP_PROP_FIREWALL_USER, 0, f.user.c_str(), 0);
    Tornell_HTTP_Set(h, TORNELL_HTTP_PROP_FIREWALL_PASSWORD, 0, f.password.c_str(), 0);
    Tornell_HTTP_Set(h, TORNELL_HTTP_PROP_PROXY_SERVER, 0, proxied ? "127.0.0.1" : "", 0);
    Tornell_HTTP_Set(h, TORNELL_HTTP_PROP_PROXY_PORT, 0, Int(proxyPort_), 0);
  }

  // What the host's settings read after a call: what it set, whatever the
  // call went through. Empty when so.
  std::string WayReadBack(const Slot& slot) const {
    void* h = slot.http->handle;
    const Firewall& f = firewalls_[static_cast<size_t>(slot.firewall)];
    auto number = [h](int id) { return static_cast<int>(reinterpret_cast<intptr_t>(Tornell_HTTP_Get(h, id, 0, nullptr))); };
    auto text = [h](int id) {
      const char* value = static_cast<const char*>(Tornell_HTTP_Get(h, id, 0, nullptr));
      return std::string(value != nullptr ? value : "");
    };
    std::ostringstream wrong;
    if (number(TORNELL_HTTP_PROP_FIREWALL_TYPE) != f.type) wrong << " FirewallType " << number(TORNELL_HTTP_PROP_FIREWALL_TYPE);
    if (text(TORNELL_HTTP_PROP_FIREWALL_HOST) != (f.type != 0 ? "127.0.0.1" : "")) {
      wrong << " FirewallHost " << text(TORNELL_HTTP_PROP_FIREWALL_HOST);
    }
    if (number(TORNELL_HTTP_PROP_FIREWALL_PORT) != f.port) wrong << " FirewallPort " << number(TORNELL_HTTP_PROP_FIREWALL_PORT);
    if (text(TORNELL_HTTP_PROP_FIREWALL_USER) != f.user) wrong << " FirewallUser " << text(TORNELL_HTTP_PROP_FIREWALL_USER);
    if (text(TORNELL_HTTP_PROP_FIREWALL_PASSWORD) != f.password) wrong << " FirewallPassword changed";
    if (text(TORNELL_HTTP_PROP_PROXY_SERVER) != (slot.proxied ? "127.0.0.1" : "")) {
      wrong << " ProxyServer " << text(TORNELL_HTTP_PROP_PROXY_SERVER);
    }
    if (number(TORNELL_HTTP_PROP_PROXY_PORT) != proxyPort_) wrong << " ProxyPort " << number(TORNELL_HTTP_PROP_PROXY_PORT);
    return wrong.str();
  }

  // The way of a call: the firewall kept from the call before, or another
  // (most often none), and a Digest login.
  void DrawWay(Plan& p) {
    std::mt19937 pick(p.waySeed);
    const Slot& slot = slots_[static_cast<size_t>(p.slot)];
    p.firewall = slot.firewall;
    if (firewalls_.size() > 1 && pick() % 10 < 3) {
      p.firewall = pick() % 2 == 0 ? 0 : 1 + static_cast<int>(pick() % (firewalls_.size() - 1));
    }
    p.digest = pick() % 100 < 15;
  }

  int Config(Slot& slot, const std::string& text) {
    void* argv[2] = {const_cast<char*>(text.c_str()), nullptr};
    int lengths[2] = {0, 0};
    return Tornell_HTTP_Do(slot.http->handle, TORNELL_HTTP_METHOD_CONFIG, 1, argv, lengths);
  }

  std::string Expected(const Plan& p) const { return "k" + std::to_string(p.id) + "\n" + pattern_.substr(0, p.size); }

  std::string Url(const Plan& p) const { return bases_[p.server] + Target(p); }

  static std::string RandomBody(std::mt19937& pick) {
    static const size_t kSizes[] = {0, 1, 700, 16384, 50000, 200000};
    const size_t size = kSizes[pick() % 6] + (pick() % 2 != 0 ? pick() % 3000 : 0);
    return testsupport::Pattern(size, static_cast<unsigned>(pick()));
  }

  std::string NewFile(const char* kind) { return (dir_ / (kind + std::to_string(files_++))).string(); }
  // Beside the folder of the LocalFiles, whose every file an answer wrote.
  std::string NewFifo() {
    const fs::path fifos = dir_.parent_path() / "fifos";
    fs::create_directories(fifos);
    const std::string fifo = (fifos / ("fifo" + std::to_string(files_++))).string();
    EXPECT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    return fifo;
  }

  Plan Draw(int id) {
    Plan p;
    p.id = id;
    p.slot = Pick(3);
    p.server = static_cast<Server>(Pick(3));
    p.proxied = Chance(25);
    p.post = Chance(45);
    static const int kGetRedirects[] = {301, 302, 303, 307, 308};
    static const int kPostRedirects[] = {303, 307, 308};
    if (Chance(20)) p.redirect = p.post ? kPostRedirects[Pick(3)] : kGetRedirects[Pick(5)];
    static const size_t kAnswers[] = {0, 100, 5000, 40000, 150000};
    p.size = kAnswers[Pick(5)] + static_cast<size_t>(Pick(2000));
    p.paced = Chance(10);
    const int count = 1 + Pick(3);
    int total = 0;
    for (const ActKind& k : kActs) total += k.weight;
    for (int i = 0; i < count; ++i) {
      int roll = Pick(total);
      size_t k = 0;
      while (roll >= kActs[k].weight) roll -= kActs[k++].weight;
      p.actions.push_back(Action{kActs[k].act, kTriggers[Pick(std::size(kTriggers))], 1 + Pick(3)});
      p.actions.back().seed = static_cast<uint32_t>(rng_());
      if (kActs[k].act == kInterruptInSslStatus) p.actions.back().trigger = TORNELL_HTTP_EVENT_SSL_STATUS;
    }
    p.seed = static_cast<uint32_t>(rng_());
    p.waySeed = static_cast<uint32_t>(rng_());
    DrawWay(p);
    return p;
  }

  // The host's settings at the call's start, some kept from before.
  void Prepare(Slot& slot, Plan& p) {
    void* h = slot.http->handle;
    Tornell_HTTP_Set(h, TORNELL_HTTP_PROP_HTTP_VERSION, 0, p.server == kH2 ? "2.0" : "1.1", 0);
    SetWay(slot, p.firewall, p.proxied);
    // The upstream asks a Digest login of this call; the connection is kept
    // for its answer when KeepAlive is on.
    Tornell_HTTP_Set(h, TORNELL_HTTP_PROP_AUTH_SCHEME, 0, Int(p.digest ? 1 : 0), 0);
    Tornell_HTTP_Set(h, TORNELL_HTTP_PROP_USER, 0, p.digest ? "user" : "", 0);
    Tornell_HTTP_Set(h, TORNELL_HTTP_PROP_PASSWORD, 0, p.digest ? "secret" : "", 0);
    Config(slot, "MaxTransferRate=0");
    std::mt19937 pick(p.seed);
    const bool newBody = pick() % 10 < 7;
    if (p.post && (slot.postData.empty() || newBody)) SetPostData(slot, RandomBody(pick));
    const unsigned file = pick() % 10;
    if (file < 3) SetLocalFile(slot, NewFile("own"));
    if (file >= 3 && file < 8) SetLocalFile(slot, "");
    // Now and then a FIFO no one reads (drawn apart, so the other draws stay).
    std::mt19937 fifoPick(p.seed ^ 0xf1f0u);
    if (fifoPick() % 12 == 0) SetLocalFile(slot, NewFifo());
    const unsigned keepAlive = pick() % 10;
    if (keepAlive < 2) SetKeepAlive(slot, keepAlive == 0);
    p.bodyLength = p.post ? slot.postData.size() : 0;
    p.bodyCrc = Crc(p.post ? slot.postData : "");
    p.localFile = slot.localFile;
    p.fifo = !p.localFile.empty() && fs::is_fifo(p.localFile);
    p.keepAlive = slot.keepAlive;
    PrepareAttachedFile(slot, p);
  }

  // A POST may send a file after PostData: a new one, the one the component
  // kept (as an earlier call left it), or none. What it holds at the start
  // is what the server must get.
  void PrepareAttachedFile(Slot& slot, Plan& p) {
    void* h = slot.http->handle;
    std::mt19937 pick(p.seed ^ 0xf11eu);
    const unsigned choice = pick() % 10;
    if (p.post && choice < 6) {
      // Beside the folder of the LocalFiles, whose every file an answer wrote.
      const fs::path uploads = dir_.parent_path() / "uploads";
      fs::create_directories(uploads);
      const std::string file = (uploads / ("upload" + std::to_string(p.id))).string();
      testsupport::WriteFile(file, RandomBody(pick));
      Tornell_HTTP_Set(h, TORNELL_HTTP_PROP_ATTACHED_FILE, 0, file.c_str(), 0);
    } else if (choice < 7) {
      Tornell_HTTP_Set(h, TORNELL_HTTP_PROP_ATTACHED_FILE, 0, "", 0);
    }
    const char* set = static_cast<const char*>(Tornell_HTTP_Get(h, TORNELL_HTTP_PROP_ATTACHED_FILE, 0, nullptr));
    p.attachedFile = p.post && set != nullptr ? set : "";
    if (p.attachedFile.empty()) return;
    p.postLength = slot.postData.size();
    p.postCrc = crc32(0, reinterpret_cast<const Bytef*>(slot.postData.data()), static_cast<uInt>(p.postLength));
    const std::string content = testsupport::ReadFile(p.attachedFile);
    p.bodyLength = p.postLength + content.size();
    p.bodyCrc = BodyCrc(p, content);
  }

  // The CRC-32 of the call's PostData followed by `content`, as the
  // server's log writes it.
  static std::string BodyCrc(const Plan& p, const std::string& content) {
    const uLong crc = crc32(0, reinterpret_cast<const Bytef*>(content.data()), static_cast<uInt>(content.size()));
    char text[16];
    std::snprintf(text, sizeof text, "%08lx", crc32_combine(p.postCrc, crc, static_cast<z_off_t>(content.size())));
    return text;
  }

  // The call's AttachedFile grows or gets shorter: each leg announces the
  // size its head finds and must send exactly that.
  static int ChangeAttachedFile(const Plan& p, Outcome& o, std::mt19937& pick) {
    if (p.attachedFile.empty()) return 0;
    if (o.bodies.empty()) o.bodies.push_back({p.bodyLength, p.bodyCrc});
    std::string content = testsupport::ReadFile(p.attachedFile);
    if (pick() % 2 == 0 || content.empty()) {
      const std::string tail = testsupport::Pattern(1 + pick() % 5000, static_cast<unsigned>(pick()));
      std::ofstream(p.attachedFile, std::ios::binary | std::ios::app) << tail;
      content += tail;
    } else {
      content.resize(pick() % content.size());
      fs::resize_file(p.attachedFile, content.size());
      o.fileCut = true;
    }
    o.bodies.push_back({p.postLength + content.size(), BodyCrc(p, content)});
    return 0;
  }

  void SetPostData(Slot& slot, const std::string& body) {
    slot.postData = body;
    Tornell_HTTP_Set(slot.http->handle, TORNELL_HTTP_PROP_POST_DATA, 0, body.data(), static_cast<int>(body.size()));
  }
  void SetLocalFile(Slot& slot, const std::string& file) {
    slot.localFile = file;
    Tornell_HTTP_Set(slot.http->handle, TORNELL_HTTP_PROP_LOCAL_FILE, 0, file.c_str(), 0);
  }
  void SetKeepAlive(Slot& slot, bool on) {
    slot.keepAlive = on;
    Config(slot, on ? "KeepAlive=true" : "KeepAlive=false");
  }

  // One action, inside an event of the call or between two of its events.
  void Run(Slot& slot, const Plan& p, Outcome& o, Action& a) {
    a.done = true;
    a.at = o.events.size();
    void* h = slot.http->handle;
    std::mt19937 pick(a.seed);
    switch (a.act) {
      case kInterrupt:
      case kInterruptInSslStatus: {
        a.answer = slot.http->Do(TORNELL_HTTP_METHOD_INTERRUPT);
        if (a.inCall && !o.interrupted) {
          o.interrupted = true;
          o.interruptAt = o.events.size();
          o.interruptBeforeEnd = !HasEnd(o);
        }
        // The same handler then writes a key, or runs a wait pass (which
        // ends a blocking call there); the call's start sets the rate again.
        const unsigned then = pick() % 4;
        if (then == 0 && a.answer == 0) a.answer = Config(slot, "MaxTransferRate=1000");
        if (then == 1 && a.answer == 0) a.answer = slot.http->Do(TORNELL_HTTP_METHOD_DO_EVENTS);
        break;
      }
      case kReset:
        a.answer = slot.http->Do(TORNELL_HTTP_METHOD_RESET);
        if (a.answer == 0) Steer(slot);
        break;
      case kResetRequest:
        a.answer = slot.http->Do(TORNELL_HTTP_METHOD_RESET_REQUEST);
        if (a.answer == 0) {
          slot.postData.clear();
          slot.localFile.clear();
          o.cleared = true;
        }
        break;
      case kDestroy:
        slot.http->Destroy();
        o.destroyed = true;
        break;
      case kNested: {
        std::string url = bases_[kPlain] + "/c/nested/0?n=1";
        // Once an asynchronous call has ended a Get would start the next
        // call: the host leaves it.
        a.answer = a.inCall ? slot.http->Do(TORNELL_HTTP_METHOD_GET, url.data()) : 143;
        break;
      }
      case kSetUrl:
        a.answer = Tornell_HTTP_Set(h, TORNELL_HTTP_PROP_URL, 0, (bases_[kPlain] + "/c/stray/0?n=1").c_str(), 0);
        break;
      case kSetPostData:
        slot.postData = RandomBody(pick);
        a.answer = Tornell_HTTP_Set(h, TORNELL_HTTP_PROP_POST_DATA, 0, slot.postData.data(),
                                    static_cast<int>(slot.postData.size()));
        break;
      case kSetLocalFile:
        slot.localFile = NewFile("stray");
        a.answer = Tornell_HTTP_Set(h, TORNELL_HTTP_PROP_LOCAL_FILE, 0, slot.localFile.c_str(), 0);
        break;
      case kConfig: {
        const unsigned which = pick() % 3;
        if (which == 0) slot.keepAlive = !slot.keepAlive;
        a.answer = Config(slot, which == 0   ? (slot.keepAlive ? "KeepAlive=true" : "KeepAlive=false")
                                : which == 1 ? "Loglevel=" + std::to_string(1 + pick() % 3)
                                             : "StatusLine");
        break;
      }
      case kGet:
        a.answer =
            static_cast<int>(reinterpret_cast<intptr_t>(Tornell_HTTP_Get(h, TORNELL_HTTP_PROP_IDLE, 0, nullptr)));
        break;
      case kDoEvents:
        a.answer = slot.http->Do(TORNELL_HTTP_METHOD_DO_EVENTS);
        break;
      case kSleep:
        std::this_thread::sleep_for(std::chrono::milliseconds(1 + pick() % 15));
        break;
      case kNestedInLogs:
        o.nestInLogs = true;
        break;
      case kOtherCall: {
        const Server server = static_cast<Server>(pick() % 3);
        const std::string id = "k" + std::to_string(p.id) + "x" + std::to_string(a.at);
        Tornell_HTTP_Set(other_->handle, TORNELL_HTTP_PROP_HTTP_VERSION, 0, server == kH2 ? "2.0" : "1.1", 0);
        a.answer = other_->Get(bases_[server] + "/c/" + id + "/0?n=300");
        a.answered = other_->Kept() == id + "\n" + pattern_.substr(0, 300);
        break;
      }
      case kChangeFile:
        a.answer = ChangeAttachedFile(p, o, pick);
        break;
    }
  }

  // A request of each kind in turn, inside a Log line, the call's last ones
  // and those of its end included: each is refused.
  void NestInLog(Slot& slot, Outcome& o, const std::string& line) {
    static const int kRequests[] = {TORNELL_HTTP_METHOD_GET, TORNELL_HTTP_METHOD_POST, TORNELL_HTTP_METHOD_HEAD,
                                    TORNELL_HTTP_METHOD_PUT, TORNELL_HTTP_METHOD_DELETE};
    if (!o.nestInLogs || o.destroyed) return;
    std::string url = bases_[nestedLogs_ % 3] + "/c/nested/0?n=1";
    const int answer = slot.http->Do(kRequests[nestedLogs_++ % std::size(kRequests)], url.data());
    if (answer != 143) o.nestedInLogs.push_back(std::to_string(answer) + " in \"" + line + "\"");
  }

  bool HasEnd(const Outcome& o) const {
    for (const Event& e : o.events) {
      if (IsEndEvent(e)) return true;
    }
    return false;
  }

  // Actions waiting for this trigger's count, in their order. An
  // asynchronous call has ended once its end event came, also inside an
  // action (an Interrupt between events ends it at once).
  void ActAt(Slot& slot, Plan& p, Outcome& o, int trigger, int count) {
    for (Action& a : p.actions) {
      if (o.destroyed) return;
      if (a.done || a.trigger != trigger || a.nth != count) continue;
      a.inCall = slot.drive == kBlocking || !HasEnd(o);
      Run(slot, p, o, a);
    }
  }

  void Call(Plan& p) {
    Slot& slot = slots_[p.slot];
    Prepare(slot, p);
    Outcome o;
    std::map<int, int> seen;
    LoopComponent* live = slot.http;
    slot.http->onEvent = [&](LoopComponent& c, int id, void** argv) {
      if (id >= 2000) return;
      if (c.destroyed) {
        ++o.eventsAfterDestroy;
        return;
      }
      if (id == TORNELL_HTTP_EVENT_SSL_SERVER_AUTHENTICATION) argv[4] = Int(1);  // the test PKI's own CA
      Event e{id, static_cast<long>(reinterpret_cast<intptr_t>(argv[0])), ""};
      if (id == TORNELL_HTTP_EVENT_STATUS) e.code = static_cast<long>(reinterpret_cast<intptr_t>(argv[1]));
      if (id == TORNELL_HTTP_EVENT_ERROR || id == TORNELL_HTTP_EVENT_LOG) e.text = static_cast<const char*>(argv[1]);
      o.events.push_back(e);
      if (id == TORNELL_HTTP_EVENT_LOG) NestInLog(slot, o, e.text);
      ActAt(slot, p, o, id, ++seen[id]);
    };
    slot.http->events.clear();
    slot.http->received.clear();
    started_ = Clock::now().time_since_epoch().count();
    const std::string url = Url(p);
    const int method = p.post ? TORNELL_HTTP_METHOD_POST : TORNELL_HTTP_METHOD_GET;
    o.code = slot.http->Do(method, const_cast<char*>(url.c_str()));
    o.returned = slot.drive == kBlocking || o.code != 0;
    if (o.code != 0 && !o.destroyed) o.text = Tornell_HTTP_GetLastError(slot.http->handle);
    if (!o.returned) Wait(slot, p, o);
    o.seconds = std::chrono::duration<double>(Clock::now().time_since_epoch()).count() -
                std::chrono::duration<double>(Clock::duration(started_.load())).count();
    o.received = live->received;
    if (!o.destroyed) {
      slot.http->onEvent = nullptr;
      o.kept = slot.http->Kept();
      if (!p.localFile.empty() && !p.fifo && fs::exists(p.localFile)) o.file = testsupport::ReadFile(p.localFile);
    }
    for (const Event& e : o.events) {
      if (!o.returned && IsEndEvent(e)) {
        o.code = e.id == TORNELL_HTTP_EVENT_ERROR ? static_cast<int>(e.code) : 0;
        o.text = e.text;
      }
    }
    if (!o.destroyed) o.idle = slot.http->Idle();
    if (!o.destroyed) o.wayReadBack = WayReadBack(slot);
    plans.push_back(p);
    outcomes.push_back(o);
    if (o.destroyed) Create(slot);
    if (std::getenv("TORNELL_RANDOM_VERBOSE") != nullptr) {
      std::printf("%.3f s, %s -> %d %s;%s\n", o.seconds, Describe(p, slot.drive).c_str(), o.code, o.text.c_str(),
                  Trail(o).c_str());
    }
  }

  // An asynchronous call, run on until its end event, its component's
  // Destroy or the bound; the host acts between events too.
  void Wait(Slot& slot, Plan& p, Outcome& o) {
    int turns = 0;
    auto done = [&] {
      if (o.destroyed || HasEnd(o)) return true;
      ActAt(slot, p, o, 0, ++turns);
      return o.destroyed;
    };
    if (slot.drive == kOnLoop) {
      loop_.Run(done, kCallSeconds * 1000);
      return;
    }
    const auto deadline = Clock::now() + std::chrono::seconds(kCallSeconds);
    while (!done() && Clock::now() < deadline) slot.http->Do(TORNELL_HTTP_METHOD_DO_EVENTS);
  }

  Drive DriveOf(const Plan& p) const { return slots_[p.slot].drive; }
  std::atomic<Clock::rep> started_{0};  // of the running call, for the watchdog

 private:
  std::mt19937_64 rng_;
  fs::path dir_;
  std::vector<std::string> bases_;
  int proxyPort_;
  std::string pattern_;
  int files_ = 0;
  unsigned nestedLogs_ = 0;
  PollHost loop_;
  // Every component made, destroyed ones too: the loop keeps their places.
  std::vector<std::unique_ptr<HttpOnLoop>> components_;
  std::unique_ptr<HttpOnLoop> other_;  // called inside the events of the others
  std::vector<Slot> slots_;
  std::vector<Firewall> firewalls_ = {Firewall{"none", 0, 0, "", ""}};
};

// nginx on three ports (HTTP/1.1, TLS, HTTP/2) before the logging upstream.
bool StartServers(PeerProcess& nginx, PeerProcess& upstream, const fs::path& d, std::vector<int>& ports) {
  const testsupport::TestPki& pki = testsupport::TestPki::Get();
  const std::string script = (testsupport::SourceDir() / "tests/netlib/http/component/random_host_peer.py").string();
  if (!pki.ok || testsupport::FindProgram("nginx").empty() ||
      !upstream.Start({testsupport::kPython, script, "{port}", (d / "upstream.log").string()})) {
    return false;
  }
  ports = {testsupport::FreePort(), testsupport::FreePort(), testsupport::FreePort()};
  std::ofstream conf(d / "nginx.conf");
  conf << "daemon off; master_process off; worker_processes 1;\n"
       << "pid " << (d / "nginx.pid").string() << "; error_log " << (d / "error.log").string() << ";\n"
       << "events { worker_connections 256; }\nhttp {\n  access_log off;\n  client_max_body_size 0;\n"
       << "  keepalive_requests 100000;\n  proxy_buffering off;\n";
  for (const char* t : {"client_body", "proxy", "fastcgi", "uwsgi", "scgi"}) {
    conf << "  " << t << "_temp_path " << (d / t).string() << ";\n";
  }
  const char* kinds[] = {"", " ssl", " ssl http2"};
  for (int i = 0; i < 3; ++i) {
    conf << "  server {\n    listen 127.0.0.1:" << ports[i] << kinds[i] << ";\n"
         << "    ssl_certificate " << pki.Path("chain.crt") << "; ssl_certificate_key " << pki.Path("srv.key") << ";\n"
         << "    location / { proxy_pass http://127.0.0.1:" << upstream.port() << "; }\n  }\n";
  }
  conf << "}\n";
  conf.close();
  if (!nginx.Start({"nginx", "-p", d.string(), "-c", (d / "nginx.conf").string()}, ports[0],
                   (d / "nginx.out").string())) {
    return false;
  }
  for (int i = 0; i < 500 && !(testsupport::IsListening(ports[1]) && testsupport::IsListening(ports[2])); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return testsupport::IsListening(ports[1]) && testsupport::IsListening(ports[2]);
}

// The firewalls a host may set: SOCKS4 (dante, with a user id), SOCKS5
// (microsocks, with a login) and CONNECT (a tinyproxy of its own).
bool StartFirewalls(RandomHost& host, PeerProcess& dante, PeerProcess& microsocks, PeerProcess& tiny,
                    const testsupport::ScratchDir& danteDir, const testsupport::ScratchDir& tinyDir) {
  const int port = testsupport::FreePort();
  const std::string conf = (danteDir.path() / "danted.conf").string();
  testsupport::WriteFile(conf, "logoutput: " + (danteDir.path() / "danted.log").string() + "\ninternal: 127.0.0.1 port = " +
                                   std::to_string(port) +
                                   "\nexternal: 127.0.0.1\nclientmethod: none\nsocksmethod: none\n"
                                   "user.privileged: root\nuser.unprivileged: nobody\n"
                                   "client pass { from: 127.0.0.0/8 to: 0.0.0.0/0 }\n"
                                   "socks pass { from: 127.0.0.0/8 to: 0.0.0.0/0 command: connect }\n");
  if (!dante.Start({"danted", "-f", conf, "-p", (danteDir.path() / "danted.pid").string(), "-N", "1"}, port) ||
      !microsocks.Start({"microsocks", "-i", "127.0.0.1", "-p", "{port}", "-u", "fw", "-P", "fwpass"}) ||
      !testsupport::StartTinyproxy(tiny, tinyDir, "")) {
    return false;
  }
  host.SetFirewalls({Firewall{"SOCKS4", 2, dante.port(), "fw", ""}, Firewall{"SOCKS5", 3, microsocks.port(), "fw", "fwpass"},
                     Firewall{"CONNECT", 1, tiny.port(), "", ""}});
  return true;
}

std::map<std::string, std::vector<Record>> ReadLog(const fs::path& path) {
  std::map<std::string, std::vector<Record>> byCall;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    Record r;
    fields >> r.method >> r.target >> r.length >> r.crc;
    const size_t from = r.target.find("/c/");
    const size_t to = r.target.find('/', from + 3);
    byCall[from == std::string::npos || to == std::string::npos ? r.target : r.target.substr(from + 3, to - from - 3)]
        .push_back(r);
  }
  return byCall;
}

uint64_t Seed() {
  const char* text = std::getenv("TORNELL_RANDOM_SEED");
  return text != nullptr && *text != '\0' ? std::strtoull(text, nullptr, 0) : 122;
}

int Calls() {
  const char* text = std::getenv("TORNELL_RANDOM_CALLS");
  return text != nullptr && *text != '\0' ? std::atoi(text) : 1000;
}

// tinyproxy closes a client's connection after each answer without saying
// so: a POST that a blocking call sends on the kept connection before the
// close arrives (its redirect's leg, or the next call at once), or any call
// as the answer to a Digest challenge, is not sent again, and ends with 107.
bool MayLoseKeptPost(const Plan& p, Drive drive) {
  return (drive == kBlocking || p.digest) && p.proxied && p.server == kPlain && p.post && p.keepAlive;
}

// An AttachedFile cut under its upload ends the call so.
bool EndedByCutFile(const Outcome& o) {
  return o.fileCut && o.code == 151 && o.text == "Cannot read AttachedFile.";
}

// A record of a call whose AttachedFile changed under it: the body one of
// its heads could have announced, whole.
bool IsAnnouncedBody(const Outcome& o, const Record& r) {
  bool announced = r.method != "POST" && r.length == 0;
  for (const auto& [length, crc] : o.bodies) announced = announced || (r.length == static_cast<long>(length) && r.crc == crc);
  return announced;
}

// A call ended by the cut of its file left the body of a leg unsent.
void CheckCutUpload(const Plan& p, const Outcome& o, const std::vector<Record>& records) {
  if (!EndedByCutFile(o)) return;
  int posts = 0, postLegs = 0;
  for (const Leg& leg : Legs(p)) postLegs += leg.method == "POST";
  for (const Record& r : records) posts += r.method == "POST";
  EXPECT_LT(posts, postLegs) << "the call ended 151 and its bodies all reached the server";
}

// A LocalFile that is a FIFO no one reads ends the call so, at its body.
bool RefusedFifo(const Plan& p, const Outcome& o) {
  return p.fifo && o.code == 302 && o.text == "Can't open local file for writing.";
}

// The call's own verdict, from its events and result.
void CheckCall(const Plan& p, const Outcome& o, Drive drive, const std::string& expected) {
  EXPECT_LT(o.seconds, kCallSeconds) << "the call outlasted its bound";
  EXPECT_EQ(o.eventsAfterDestroy, 0) << "events after Destroy";
  EXPECT_EQ(o.idle, 1) << "Idle after the call's end";
  EXPECT_EQ(o.wayReadBack, "") << "the host's Firewall settings or ProxyServer after the call";
  int ends = 0, endTransfers = 0, errors = 0, lastStatus = 0;
  size_t endAt = o.events.size();
  for (size_t i = 0; i < o.events.size(); ++i) {
    const Event& e = o.events[i];
    errors += e.id == TORNELL_HTTP_EVENT_ERROR && !IsCertificateReport(e);
    endTransfers += e.id == TORNELL_HTTP_EVENT_END_TRANSFER && e.code == 1;
    if (e.id == TORNELL_HTTP_EVENT_STATUS) lastStatus = static_cast<int>(e.code);
    if (drive != kBlocking && IsEndEvent(e)) {
      if (ends++ == 0) endAt = i;
    }
  }
  if (drive == kBlocking) {
    // But the one of a LocalFile that cannot be opened, which it returns too.
    EXPECT_EQ(errors, RefusedFifo(p, o) ? 1 : 0) << "an Error event in a blocking call";
  } else if (o.returned) {
    EXPECT_EQ(ends, 0) << "a refused asynchronous call raised its end (" << o.code << ")";
  } else if (o.destroyed) {
    EXPECT_LE(ends, 1);
  } else {
    EXPECT_EQ(ends, 1) << "the asynchronous call ended " << ends << " times";
    // Nothing after its end but a close of the connection.
    for (size_t i = endAt + 1; i < o.events.size(); ++i) {
      const int id = o.events[i].id;
      EXPECT_TRUE(id == TORNELL_HTTP_EVENT_DISCONNECTED || id == TORNELL_HTTP_EVENT_CONNECTION_STATUS ||
                  id == TORNELL_HTTP_EVENT_LOG)
          << "event " << id << " after the end";
    }
  }
  for (const Action& a : p.actions) {
    if (!a.done) continue;
    SCOPED_TRACE(std::string(kActs[a.act].name) + " at event " + std::to_string(a.at));
    // Reset is refused inside any event, the others only while the call runs.
    const bool refused =
        (a.act == kReset && (a.trigger != 0 || a.inCall)) || (a.inCall && (a.act == kResetRequest || a.act == kNested));
    if (refused) {
      EXPECT_EQ(a.answer, 143) << "a refused action";
    }
    if (a.act == kSetUrl || a.act == kSetPostData || a.act == kSetLocalFile || a.act == kConfig || a.act == kDoEvents ||
        a.act == kInterrupt || a.act == kInterruptInSslStatus) {
      EXPECT_EQ(a.answer, 0);
    }
    if (a.act == kOtherCall) {
      EXPECT_EQ(a.answer, 0) << "another component's call inside an event";
      EXPECT_TRUE(a.answered) << "another component's call inside an event brought another answer";
    }
    if (a.act == kGet && a.inCall) {
      EXPECT_EQ(a.answer, 0) << "Idle inside the call";
    }
  }
  EXPECT_EQ(o.nestedInLogs, std::vector<std::string>{}) << "requests started inside Log lines";
  if (o.destroyed) return;
  if (o.interrupted) {
    if (o.interruptBeforeEnd) {
      EXPECT_EQ(o.code, 301) << o.text;
    }
    if (o.code == 301) {
      for (size_t i = o.interruptAt; i < o.events.size(); ++i) {
        for (const int id : kProgress) {
          EXPECT_FALSE(o.events[i].id == id && !(drive != kBlocking && i == endAt))
              << "event " << id << " after the Interrupt";
        }
      }
    }
  } else if (!(o.code == 107 && MayLoseKeptPost(p, drive)) && !EndedByCutFile(o)) {
    if (p.fifo) {
      EXPECT_TRUE(RefusedFifo(p, o)) << "a LocalFile no one reads: " << o.code << " " << o.text;
    } else {
      EXPECT_EQ(o.code, 0) << o.text;
    }
  }
  if (o.code != 0) return;
  EXPECT_EQ(endTransfers, 1) << "a whole answer's EndTransfer(1)";
  EXPECT_EQ(lastStatus, 200);
  EXPECT_TRUE(o.received == expected) << "the Transfer events brought " << o.received.size() << " bytes";
  if (o.cleared) return;
  if (p.localFile.empty()) {
    EXPECT_TRUE(o.kept == expected) << "TransferredData holds " << o.kept.size() << " bytes: " << o.kept.substr(0, 8);
  } else {
    EXPECT_TRUE(o.file == expected) << "its LocalFile holds " << o.file.size() << " bytes: " << o.file.substr(0, 8);
  }
}

// What the server logged for the call against what the host set at its start.
void CheckRecords(const Plan& p, const Outcome& o, const std::vector<Record>& records) {
  const std::vector<Leg> legs = Legs(p);
  std::vector<int> count(legs.size(), 0);
  for (const Record& r : records) {
    const size_t slash = r.target.find('/', 3 + r.target.find("/c/"));
    const int leg = slash != std::string::npos && r.target.compare(slash, 2, "/1") == 0 ? 1 : 0;
    SCOPED_TRACE("the server logged " + r.method + " " + r.target);
    ASSERT_LT(static_cast<size_t>(leg), legs.size()) << "a leg the call has not";
    ++count[leg];
    EXPECT_EQ(r.target, legs[leg].target);
    EXPECT_EQ(r.method, legs[leg].method);
    if (o.bodies.empty()) {
      EXPECT_EQ(r.length, static_cast<long>(legs[leg].length));
      EXPECT_EQ(r.crc, legs[leg].crc) << "another body";
    } else {
      EXPECT_TRUE(IsAnnouncedBody(o, r)) << "a body no head announced: " << r.length << " " << r.crc;
    }
  }
  CheckCutUpload(p, o, records);
  const bool whole = o.code == 0 && !o.destroyed && !(o.interrupted && o.interruptBeforeEnd);
  for (size_t leg = 0; leg < legs.size(); ++leg) {
    if (whole) {
      EXPECT_GE(count[leg], 1) << "leg " << leg << " never reached the server";
    }
    // Only a request with no body goes again on a new connection.
    if (legs[leg].method == "POST") {
      EXPECT_LE(count[leg], 1) << "leg " << leg << " reached the server twice";
    }
  }
}

TEST(HttpRandomHost, EveryCallEndsOnceAndTheServerGotWhatTheHostSet) {
  const uint64_t seed = Seed();
  SCOPED_TRACE("TORNELL_RANDOM_SEED=" + std::to_string(seed));
  std::printf("TORNELL_RANDOM_SEED=%llu\n", static_cast<unsigned long long>(seed));
  testsupport::ScratchDir dir("random-host");
  testsupport::ScratchDir proxyDir("random-host-proxy");
  fs::create_directories(dir.path() / "files");
  PeerProcess upstream, nginx, tinyproxy;
  std::vector<int> ports;
  REQUIRE_OR_SKIP(StartServers(nginx, upstream, dir.path(), ports), "nginx, python3 or openssl is missing");
  REQUIRE_OR_SKIP(testsupport::StartTinyproxy(tinyproxy, proxyDir, ""), "tinyproxy is missing");
  const std::vector<std::string> bases = {"http://127.0.0.1:" + std::to_string(ports[0]),
                                          "https://127.0.0.1:" + std::to_string(ports[1]),
                                          "https://127.0.0.1:" + std::to_string(ports[2])};
  RandomHost host(seed, dir.path() / "files", bases, tinyproxy.port());
  PeerProcess dante, microsocks, tinyFirewall;
  testsupport::ScratchDir danteDir("random-host-dante"), tinyFirewallDir("random-host-firewall");
  REQUIRE_OR_SKIP(StartFirewalls(host, dante, microsocks, tinyFirewall, danteDir, tinyFirewallDir),
                  "dante-server, microsocks or tinyproxy is missing");
  // A call that never returns fails the run with its seed, not the time-out of CTest.
  std::atomic<bool> over{false};
  std::atomic<int> current{-1};
  std::thread watchdog([&] {
    while (!over) {
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      if (!over && current >= 0 &&
          Clock::now() - Clock::time_point(Clock::duration(host.started_.load())) >
              std::chrono::seconds(3 * kCallSeconds)) {
        std::fprintf(stderr, "TORNELL_RANDOM_SEED=%llu: call %d has run for %d s\n",
                     static_cast<unsigned long long>(seed), current.load(), 3 * kCallSeconds);
        std::abort();
      }
    }
  });
  const int calls = Calls();
  for (int id = 0; id < calls && !HasFatalFailure(); ++id) {
    Plan plan = host.Draw(id);
    current = id;
    host.Call(plan);
    Outcome& o = host.outcomes.back();
    o.trail = Trail(o);
    SCOPED_TRACE(Describe(plan, host.DriveOf(plan)) + " -> " + std::to_string(o.code) + " " + o.text + "; events" +
                 o.trail);
    CheckCall(plan, o, host.DriveOf(plan), host.Expected(plan));
    // Only what the checks after the run read is kept.
    o.events = {};
    o.received = o.kept = o.file = {};
  }
  current = -1;
  over = true;
  // What the run did, for whoever tunes its mix: calls and seconds by server and drive, results by code.
  std::map<std::string, std::pair<int, double>> cost;
  std::map<int, int> codes;
  for (size_t i = 0; i < host.plans.size(); ++i) {
    auto& c = cost[std::string(kServerNames[host.plans[i].server]) + "/" + kDriveNames[host.DriveOf(host.plans[i])]];
    ++c.first;
    c.second += host.outcomes[i].seconds;
    ++codes[host.outcomes[i].code];
  }
  for (const auto& [name, c] : cost) std::printf("%s: %d calls, %.1f s\n", name.c_str(), c.first, c.second);
  for (const auto& [code, n] : codes) std::printf("ended %d: %d\n", code, n);
  for (size_t i = 0; i < host.plans.size(); ++i) {
    if (host.outcomes[i].seconds > 2) {
      std::printf("slow, %.1f s: %s -> %d\n", host.outcomes[i].seconds,
                  Describe(host.plans[i], host.DriveOf(host.plans[i])).c_str(), host.outcomes[i].code);
    }
  }
  watchdog.join();
  nginx.Stop();
  upstream.Stop();
  const auto records = ReadLog(dir.path() / "upstream.log");
  std::map<std::string, std::vector<size_t>> owners;  // the calls that started with the file
  for (size_t i = 0; i < host.plans.size(); ++i) {
    const Plan& p = host.plans[i];
    const Outcome& o = host.outcomes[i];
    SCOPED_TRACE(Describe(p, host.DriveOf(p)) + " -> " + std::to_string(o.code) + " " + o.text + "; events" + o.trail);
    const auto it = records.find("k" + std::to_string(p.id));
    CheckRecords(p, o, it != records.end() ? it->second : std::vector<Record>{});
    if (!p.localFile.empty()) owners[p.localFile].push_back(i);
  }
  // Each file holds the answer (or the start of it) of a call that started
  // with it, its last one's whole when that call succeeded; a file no call
  // started with holds nothing.
  for (const auto& entry : fs::directory_iterator(dir.path() / "files")) {
    const auto owner = owners.find(entry.path().string());
    const std::string content = testsupport::ReadFile(entry.path());
    SCOPED_TRACE(entry.path().filename().string() + " holds " + std::to_string(content.size()) +
                 " bytes: " + content.substr(0, content.find('\n')));
    ASSERT_NE(owner, owners.end()) << "a file no call started with was written";
    bool fits = false;
    for (const size_t i : owner->second) {
      const std::string expected = host.Expected(host.plans[i]);
      fits = fits || expected.compare(0, content.size(), content) == 0;
    }
    const size_t last = owner->second.back();
    const Plan& p = host.plans[last];
    SCOPED_TRACE("its last call: " + Describe(p, host.DriveOf(p)) + " -> " + std::to_string(host.outcomes[last].code));
    EXPECT_TRUE(fits) << "the answer of a call that did not start with it";
    if (host.outcomes[last].code == 0 && !host.outcomes[last].destroyed && !host.outcomes[last].cleared) {
      EXPECT_TRUE(content == host.Expected(p)) << "its last call's answer, changed later";
    }
  }
  for (const auto& [id, list] : records) {
    EXPECT_EQ(id[0], 'k') << "the server got a request no call made: " << list[0].target;
  }
  tinyproxy.Stop();
}

}  // namespace randomhost

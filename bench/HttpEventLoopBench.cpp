// Twenty downloads of the same 4 MB file from one local nginx, and twenty
// uploads (POST) of 4 MB to it, all driven from one epoll loop on one
// thread, as an event-driven program runs them. Ours: twenty HTTP components
// in the asynchronous mode (negative Timeout) under the external loop, each
// answer counted in its Transfer event and, as the component does without a
// LocalFile, kept whole in TransferredData (curl keeps nothing); each upload
// from PostData. The peer: libcurl multi through curl_multi_socket_action,
// each answer counted in its write callback, with its default buffer; each
// upload from CURLOPT_POSTFIELDS. A new connection for every request on both
// sides. nginx reads every upload whole before it answers, and logs its
// length: each run's twenty lines are checked after it, untimed.
// "HttpLoop20Downloads" and "HttpLoop20Uploads" time a run by the wall
// clock, "...Cpu" by the process's CPU time (nginx, a child, is not in it);
// all count the page faults of a run, memory touched for the first time. A
// first run is not timed: the components' first bodies touch their memory
// for the first time (a fault a page, 20 000 for the twenty), later ones use
// it again.
// "HttpLoop1000Posts" and "HttpLoop1000Gets" run a thousand requests at once
// the same way (a thousand components, a thousand curl easy handles): a
// 100-byte POST that nginx reads and drops, a GET of 64 KB ("...H2Gets": over
// HTTP/2 on TLS 1.3, a handshake each). Their time is the
// process's CPU time a request; "...Rss" is the growth of the resident set
// a component (or easy handle): the peak of the resident set over a run,
// components made and ended in it, above where it began, measured in a child
// process of its own. "HttpLoop1000GetsKeptRss" is "HttpLoop1000GetsRss"
// with curl keeping each body in memory, appended to a string of its easy
// handle, as a host that uses the answers must; "HttpLoop1000GetsKept" its
// CPU time. "HttpLoop1000GetsDropped" and "...DroppedRss" are the GETs with
// ours keeping one byte of each body (TransferredDataLimit 1, as near as a
// host comes to dropping them) beside curl dropping them.
#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <malloc.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <list>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <tornell/http/HttpEntry.h>

#include "LocalNginx.h"

namespace {

using benchnginx::kMidSize;
using benchnginx::kPostAnswer;
using benchnginx::kSmallFileSize;
using benchnginx::kUploadAnswer;
using benchnginx::Server;
using Clock = std::chrono::steady_clock;

constexpr auto kRunLimit = std::chrono::seconds(30);
constexpr auto kTick = std::chrono::milliseconds(250);

double ProcessCpuSeconds() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// Page faults of the process so far: memory touched for the first time.
double PageFaults() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_minflt + usage.ru_majflt);
}

// Level-triggered epoll over the sockets each side asks to watch. A watch
// ended while a batch of readiness is being handled stays allocated until
// the batch is done, so that no entry of the batch points at freed memory.
class EpollLoop {
 public:
  struct Watch {
    int fd;
    int owner;  // the request it belongs to
    bool live;
  };

  EpollLoop() : epoll_(epoll_create1(EPOLL_CLOEXEC)) {}
  ~EpollLoop() {
    if (epoll_ >= 0) close(epoll_);
  }
  EpollLoop(const EpollLoop&) = delete;
  EpollLoop& operator=(const EpollLoop&) = delete;
  bool Ok() const { return epoll_ >= 0; }

  Watch* Add(int fd, int owner, bool in, bool out) {
    watches_.push_back(Watch{fd, owner, true});
    Watch* watch = &watches_.back();
    Set(watch, in, out, EPOLL_CTL_ADD);
    return watch;
  }
  void Change(Watch* watch, int fd, bool in, bool out) {
    if (watch->fd != fd) {
      Drop(watch);
      watch->fd = fd;
    }
    Set(watch, in, out, EPOLL_CTL_MOD);
  }
  void Remove(Watch* watch) {
    Drop(watch);
    watch->live = false;
  }

  // Runs until done() holds: ready(owner, fd, readable, writable) for each
  // ready socket; tick() at the regular tick and when the side's own timer
  // (milliseconds left from timer(), -1: none) runs out. False when the run
  // limit passed first.
  bool Run(const std::function<bool()>& done, const std::function<long()>& timer,
           const std::function<void(int, int, bool, bool)>& ready, const std::function<void()>& tick) {
    const auto deadline = Clock::now() + kRunLimit;
    auto nextTick = Clock::now() + kTick;
    epoll_event events[64];
    while (!done()) {
      const auto now = Clock::now();
      if (now >= deadline) return false;
      long timeout = std::chrono::duration_cast<std::chrono::milliseconds>(nextTick - now).count();
      const long own = timer();
      if (own >= 0 && own < timeout) timeout = own;
      const int n = epoll_wait(epoll_, events, 64, static_cast<int>(timeout < 0 ? 0 : timeout));
      for (int i = 0; i < n; ++i) {
        auto* watch = static_cast<Watch*>(events[i].data.ptr);
        if (!watch->live) continue;
        const bool err = (events[i].events & (EPOLLERR | EPOLLHUP)) != 0;
        ready(watch->owner, watch->fd, err || (events[i].events & EPOLLIN) != 0,
              err || (events[i].events & EPOLLOUT) != 0);
      }
      watches_.remove_if([](const Watch& w) { return !w.live; });
      if (timer() == 0 || Clock::now() >= nextTick) {
        tick();
        nextTick = Clock::now() + kTick;
      }
    }
    return true;
  }

 private:
  // The other operation when the descriptor is (not) yet in epoll after all:
  // one whose number another watch still holds, one a change of descriptor
  // dropped.
  void Set(Watch* watch, bool in, bool out, int operation) {
    epoll_event event{};
    event.events = (in ? EPOLLIN : 0u) | (out ? EPOLLOUT : 0u);
    event.data.ptr = watch;
    if (epoll_ctl(epoll_, operation, watch->fd, &event) != 0) {
      epoll_ctl(epoll_, operation == EPOLL_CTL_ADD ? EPOLL_CTL_MOD : EPOLL_CTL_ADD, watch->fd, &event);
    }
  }
  // A socket closed before its watch ended has left epoll by itself, and its
  // number may be another watch's by now: that one stays.
  void Drop(const Watch* watch) {
    if (!watch->live) return;
    for (const Watch& w : watches_) {
      if (&w != watch && w.live && w.fd == watch->fd) return;
    }
    epoll_ctl(epoll_, EPOLL_CTL_DEL, watch->fd, nullptr);
  }

  int epoll_;
  std::list<Watch> watches_;
};

// The peak of the resident set since it was last reset.
double PeakResidentKb() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmHWM:", 0) == 0) return std::strtod(line.c_str() + 6, nullptr);
  }
  return 0;
}

enum class Timing { kWall, kCpu, kRss };

// A row measuring memory runs its side in a child of its own, where no
// memory another row freed is reused: `fd` is where the child writes its
// figure, `before` the peak resident set it started from.
struct Held {
  int fd = -1;
  double before = 0;
};

// True in the child, which goes on to make the side's objects and run;
// false in the parent, which has the child's figure in the state by then.
bool ForkForRss(benchmark::State& state, Held& held) {
  Server::Get();  // the child must find nginx started, not start its own
  int ends[2];
  if (pipe(ends) != 0) {
    state.SkipWithError("pipe failed");
    return false;
  }
  const pid_t child = fork();
  if (child == 0) {
    close(ends[0]);
    held.fd = ends[1];
    // The parent's freed memory, still resident, would serve the child's
    // first allocations unseen: it goes back to the system first, and the
    // peak starts again from what is left.
    malloc_trim(0);
    std::ofstream("/proc/self/clear_refs") << "5";
    held.before = PeakResidentKb();
    return true;
  }
  close(ends[1]);
  double kb = -1;
  if (child < 0 || read(ends[0], &kb, sizeof kb) != sizeof kb) kb = -1;
  close(ends[0]);
  if (child > 0) waitpid(child, nullptr, 0);
  if (kb < 0) {
    state.SkipWithError("the measuring child failed");
    return false;
  }
  for (auto _ : state) state.SetIterationTime(1e-6);
  state.counters["kB_per_component"] = kb;
  return false;
}

// The child's end: its figure (-1 for a failed run) to the parent, then
// out without the exit handlers, which are the parent's (nginx's stop).
[[noreturn]] void ReportHeld(const Held& held, int count, const std::string& failure) {
  const double kb = failure.empty() ? (PeakResidentKb() - held.before) / count : -1;
  const ssize_t written = write(held.fd, &kb, sizeof kb);
  _exit(written == sizeof kb ? 0 : 1);
}

// What each request of a run does: twenty GETs of the 4 MB file, or twenty
// POSTs of 4 MB that nginx reads whole and answers briefly (their lengths
// checked in its log); a thousand small POSTs, or GETs of 64 KB over
// HTTP/1.1 or HTTP/2.
struct Job {
  const char* path;
  size_t upload;  // bytes sent as the request's body; 0: a GET
  size_t answer;  // bytes of the answer's body
  int count;      // requests at once
  bool logged;    // nginx logs the upload's length
  // Each run makes its components (easy handles) and ends them, as a host
  // new to them does; else they are made once and serve every run.
  bool fresh;
  // HTTP/2 over TLS 1.3 from nginx's TLS port, the certificate taken as it is.
  bool h2 = false;
  // curl keeps each answer's body in memory, as a host that uses it does
  // (ours keeps it anyway); else it counts the bytes and drops them.
  bool kept = false;
  // Ours keeps one byte of each body (TransferredDataLimit 1).
  bool dropped = false;
};
constexpr Job kDownload{"/mid.bin", 0, kMidSize, 20, false, false};
constexpr Job kUpload{"/upload", kMidSize, sizeof kUploadAnswer - 1, 20, true, false};
constexpr Job kManyPosts{"/post", 100, sizeof kPostAnswer - 1, 1000, false, true};
constexpr Job kManyGets{"/64k.bin", 0, kSmallFileSize, 1000, false, true};
constexpr Job kManyH2Gets{"/64k.bin", 0, kSmallFileSize, 1000, false, true, true};
constexpr Job kManyGetsKept{"/64k.bin", 0, kSmallFileSize, 1000, false, true, false, true};
constexpr Job kManyGetsDropped{"/64k.bin", 0, kSmallFileSize, 1000, false, true, false, false, true};

// False, with the reason, when the row cannot run.
bool Ready(benchmark::State& state, const EpollLoop& loop, const Job& job) {
  const char* missing = !Server::Get().Up()                  ? "nginx did not start"
                        : job.h2 && !Server::Get().TlsUp() ? "nginx's TLS port did not start"
                        : !loop.Ok()                        ? "epoll_create1 failed"
                                                            : nullptr;
  if (missing != nullptr) state.SkipWithError(missing);
  return missing == nullptr;
}

// Where the next lines of nginx's upload log will start.
std::streamoff UploadLogEnd() {
  std::ifstream log(Server::Get().UploadLog(), std::ios::ate);
  return log ? static_cast<std::streamoff>(log.tellg()) : 0;
}

// The uploads nginx logged past `from`: "" when there are the run's twenty,
// each answered 200 after reading a request of the whole body and a head.
// nginx writes a line as it ends a request, a little after the client may
// have its answer: a bounded wait for the last ones. `from` moves past them.
std::string CheckUploads(std::streamoff& from, int count) {
  std::vector<std::string> lines;
  for (int i = 0; i < 200; ++i) {
    lines.clear();
    std::ifstream log(Server::Get().UploadLog());
    log.seekg(from);
    for (std::string line; std::getline(log, line);) lines.push_back(line);
    if (lines.size() >= static_cast<size_t>(count)) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  from = UploadLogEnd();
  if (lines.size() != static_cast<size_t>(count)) return "nginx did not log the uploads";
  for (const std::string& line : lines) {
    const size_t length = line.rfind("200 ", 0) == 0 ? std::strtoul(line.c_str() + 4, nullptr, 10) : 0;
    if (length <= kMidSize || length > kMidSize + 4096) return "nginx did not read an upload whole: " + line;
  }
  return "";
}

// Two untimed runs, as the components' first bodies touch their memory for
// the first time (their room grows with what arrives) and the second one
// first reuses it (the first write by the kernel into memory last written
// by a copy costs this VM a host-side fault), then one a benchmark
// iteration, timed by the wall clock or by the process's CPU time; `run`
// answers the failure, or "". After each run of uploads nginx's log is
// checked, outside the time.
void Measure(benchmark::State& state, Timing timing, const Job& job, const Held& held,
             const std::function<std::string()>& run) {
  if (held.fd >= 0) ReportHeld(held, job.count, run());
  const bool cpuTime = timing == Timing::kCpu;
  std::streamoff logged = job.logged ? UploadLogEnd() : 0;
  std::string failure;
  for (int warm = 0; warm < 2 && failure.empty(); ++warm) {
    failure = run();
    if (failure.empty() && job.logged) failure = CheckUploads(logged, job.count);
  }
  if (!failure.empty()) {
    state.SkipWithError(failure.c_str());
    return;
  }
  double cpu = 0;
  double faults = 0;
  for (auto _ : state) {
    const double faulted = PageFaults();
    const double started = ProcessCpuSeconds();
    failure = run();
    const double spent = ProcessCpuSeconds() - started;
    faults += PageFaults() - faulted;
    if (failure.empty() && job.logged) {
      state.PauseTiming();
      failure = CheckUploads(logged, job.count);
      state.ResumeTiming();
    }
    if (!failure.empty()) {
      state.SkipWithError(failure.c_str());
      break;
    }
    cpu += spent;
    // A run of many requests is timed a request.
    if (cpuTime) state.SetIterationTime(job.count > 20 ? spent / job.count : spent);
  }
  state.counters["cpu_s"] = benchmark::Counter(cpu, benchmark::Counter::kAvgIterations);
  state.counters["faults"] = benchmark::Counter(faults, benchmark::Counter::kAvgIterations);
}

// One request of a run as the loop sees it: the answer's bytes, its end.
struct Exchange {
  size_t bytes = 0;
  std::string body;  // kept by a run that keeps it
  bool ended = false;
  bool failed = false;
};

// ---- ours -----------------------------------------------------------------------------------

void* Slot(long value) { return reinterpret_cast<void*>(static_cast<intptr_t>(value)); }
long Value(void* slot) { return static_cast<long>(reinterpret_cast<intptr_t>(slot)); }

struct Component {
  EpollLoop* loop = nullptr;
  int index = 0;
  void* handle = nullptr;
  Exchange exchange;
};

int OnEvent(void* context, int id, int, void** argv, int* lengths) {
  auto& c = *static_cast<Component*>(context);
  switch (id) {
    case TORNELL_EVENT_EXTERNAL_REGISTER: {
      const int fd = static_cast<int>(Value(argv[0]));
      const long mask = Value(argv[1]);
      const bool in = (mask & (1 | 32)) != 0;
      const bool out = (mask & (2 | 16)) != 0;
      auto* watch = static_cast<EpollLoop::Watch*>(argv[2]);
      if (watch != nullptr) {
        c.loop->Change(watch, fd, in, out);
      } else {
        argv[2] = c.loop->Add(fd, c.index, in, out);
      }
      break;
    }
    case TORNELL_EVENT_EXTERNAL_UNREGISTER:
      if (argv[0] != nullptr) c.loop->Remove(static_cast<EpollLoop::Watch*>(argv[0]));
      break;
    case TORNELL_HTTP_EVENT_TRANSFER:
      if (Value(argv[0]) == 1) c.exchange.bytes += static_cast<size_t>(lengths[3]);
      break;
    case TORNELL_HTTP_EVENT_END_TRANSFER:
      if (Value(argv[0]) == 1) c.exchange.ended = true;
      break;
    case TORNELL_HTTP_EVENT_SSL_SERVER_AUTHENTICATION:
      argv[4] = Slot(1);  // nginx's own certificate
      break;
    case TORNELL_HTTP_EVENT_ERROR:
      c.exchange.failed = true;
      c.exchange.ended = true;
      break;
    default:
      break;
  }
  return 0;
}

void ExternalPoll(void* handle) {
  void* argv[1] = {nullptr};
  int lengths[1] = {0};
  Tornell_HTTP_Do(handle, TORNELL_METHOD_EXTERNAL_POLL, 1, argv, lengths);
}

// Returns the failure, or "" when every answer came whole.
std::string OursRun(EpollLoop& loop, std::vector<std::unique_ptr<Component>>& components, const std::string& url,
                    const Job& job) {
  const int method = job.upload != 0 ? TORNELL_HTTP_METHOD_POST : TORNELL_HTTP_METHOD_GET;
  for (auto& c : components) {
    c->exchange = Exchange{};
    void* argv[1] = {const_cast<char*>(url.c_str())};
    int lengths[1] = {0};
    if (Tornell_HTTP_Do(c->handle, method, 1, argv, lengths) != 0) {
      return std::string("the request was refused: ") + Tornell_HTTP_GetLastError(c->handle);
    }
  }
  const bool finished = loop.Run(
      [&] {
        for (auto& c : components) {
          if (!c->exchange.ended) return false;
        }
        return true;
      },
      [] { return -1L; }, [&](int owner, int, bool, bool) { ExternalPoll(components[owner]->handle); },
      [&] {
        for (auto& c : components) ExternalPoll(c->handle);
      });
  if (!finished) return "the requests did not end in time";
  for (auto& c : components) {
    if (c->exchange.failed || c->exchange.bytes != job.answer) {
      return std::string("a request failed or its answer came short: ") + Tornell_HTTP_GetLastError(c->handle);
    }
  }
  return "";
}

using Components = std::vector<std::unique_ptr<Component>>;

void MakeComponents(EpollLoop& loop, const Job& job, const std::string& body, Components& components) {
  for (int i = 0; i < job.count; ++i) {
    auto c = std::make_unique<Component>();
    c->loop = &loop;
    c->index = i;
    c->handle = Tornell_HTTP_Create(OnEvent, c.get());
    Tornell_HTTP_Set(c->handle, TORNELL_HTTP_PROP_TIMEOUT, 0, Slot(-30), 0);
    if (job.upload != 0) {
      Tornell_HTTP_Set(c->handle, TORNELL_HTTP_PROP_POST_DATA, 0, const_cast<char*>(body.data()),
                       static_cast<int>(body.size()));
    }
    if (job.dropped) {
      int64_t limit = 1;
      Tornell_HTTP_Set(c->handle, TORNELL_HTTP_PROP_TRANSFERRED_DATA_LIMIT, 0, &limit, 0);
    }
    void* argv[1] = {nullptr};
    int lengths[1] = {0};
    Tornell_HTTP_Do(c->handle, TORNELL_METHOD_EXTERNAL_LOOP_ON, 0, argv, lengths);
    // nginx's TLS port speaks TLS 1.3 alone, as the HTTP/2 rows set it.
    for (const char* key : {"HTTPVersion=2.0", "SSLEnabledProtocols=12288"}) {
      if (!job.h2) break;
      void* config[1] = {const_cast<char*>(key)};
      Tornell_HTTP_Do(c->handle, TORNELL_HTTP_METHOD_CONFIG, 1, config, lengths);
    }
    components.push_back(std::move(c));
  }
}

void DropComponents(Components& components) {
  for (auto& c : components) Tornell_HTTP_Destroy(c->handle);
  components.clear();
}

void Ours(benchmark::State& state, Timing timing, const Job& job) {
  Held held;
  if (timing == Timing::kRss && !ForkForRss(state, held)) return;
  EpollLoop loop;
  if (!Ready(state, loop, job)) return;
  const Server& server = Server::Get();
  const std::string body(job.upload, 'u');
  const std::string url = job.h2 ? server.TlsUrl(job.path) : server.Url(job.path);
  Components components;
  if (job.fresh) {
    Measure(state, timing, job, held, [&] {
      MakeComponents(loop, job, body, components);
      std::string failure = OursRun(loop, components, url, job);
      // The child measures what the live components hold at their peak.
      if (held.fd < 0) DropComponents(components);
      return failure;
    });
  } else {
    MakeComponents(loop, job, body, components);
    Measure(state, timing, job, held, [&] { return OursRun(loop, components, url, job); });
  }
  DropComponents(components);
}

// ---- libcurl multi --------------------------------------------------------------------------

struct CurlSide {
  EpollLoop* loop = nullptr;
  CURLM* multi = nullptr;
  bool timerSet = false;
  Clock::time_point timer;
  std::vector<CURL*> easy;
  std::vector<Exchange> exchanges;

  long TimerLeft() const {
    if (!timerSet) return -1;
    const long left = std::chrono::duration_cast<std::chrono::milliseconds>(timer - Clock::now()).count();
    return left < 0 ? 0 : left;
  }
};

size_t CountBody(char*, size_t size, size_t count, void* context) {
  static_cast<Exchange*>(context)->bytes += size * count;
  return size * count;
}

size_t KeepBody(char* data, size_t size, size_t count, void* context) {
  auto& exchange = *static_cast<Exchange*>(context);
  exchange.body.append(data, size * count);
  exchange.bytes += size * count;
  return size * count;
}

int OnSocket(CURL* easy, curl_socket_t fd, int what, void* context, void* socketContext) {
  auto& side = *static_cast<CurlSide*>(context);
  auto* watch = static_cast<EpollLoop::Watch*>(socketContext);
  if (what == CURL_POLL_REMOVE) {
    if (watch != nullptr) side.loop->Remove(watch);
    curl_multi_assign(side.multi, fd, nullptr);
    return 0;
  }
  const bool in = what == CURL_POLL_IN || what == CURL_POLL_INOUT;
  const bool out = what == CURL_POLL_OUT || what == CURL_POLL_INOUT;
  if (watch != nullptr) {
    side.loop->Change(watch, fd, in, out);
  } else {
    int owner = 0;
    for (size_t i = 0; i < side.easy.size(); ++i) {
      if (side.easy[i] == easy) owner = static_cast<int>(i);
    }
    curl_multi_assign(side.multi, fd, side.loop->Add(fd, owner, in, out));
  }
  return 0;
}

int OnTimer(CURLM*, long timeoutMs, void* context) {
  auto& side = *static_cast<CurlSide*>(context);
  side.timerSet = timeoutMs >= 0;
  side.timer = Clock::now() + std::chrono::milliseconds(timeoutMs);
  return 0;
}

void TakeEnded(CurlSide& side) {
  int left = 0;
  while (CURLMsg* message = curl_multi_info_read(side.multi, &left)) {
    if (message->msg != CURLMSG_DONE) continue;
    for (size_t i = 0; i < side.easy.size(); ++i) {
      if (side.easy[i] != message->easy_handle) continue;
      side.exchanges[i].ended = true;
      side.exchanges[i].failed = message->data.result != CURLE_OK;
    }
    curl_multi_remove_handle(side.multi, message->easy_handle);
  }
}

std::string PeerRun(CurlSide& side, const Job& job) {
  for (size_t i = 0; i < side.easy.size(); ++i) {
    side.exchanges[i] = Exchange{};
    if (curl_multi_add_handle(side.multi, side.easy[i]) != CURLM_OK) return "curl_multi_add_handle failed";
  }
  int running = 0;
  const bool finished = side.loop->Run(
      [&] {
        for (const Exchange& e : side.exchanges) {
          if (!e.ended) return false;
        }
        return true;
      },
      [&] { return side.TimerLeft(); },
      [&](int, int fd, bool readable, bool writable) {
        const int mask = (readable ? CURL_CSELECT_IN : 0) | (writable ? CURL_CSELECT_OUT : 0);
        curl_multi_socket_action(side.multi, fd, mask, &running);
        TakeEnded(side);
      },
      [&] {
        side.timerSet = false;
        curl_multi_socket_action(side.multi, CURL_SOCKET_TIMEOUT, 0, &running);
        TakeEnded(side);
      });
  if (!finished) {
    for (CURL* e : side.easy) curl_multi_remove_handle(side.multi, e);
    return "the requests did not end in time";
  }
  for (const Exchange& e : side.exchanges) {
    if (e.failed || e.bytes != job.answer) return "a request failed or its answer came short";
  }
  return "";
}

void MakeEasyHandles(CurlSide& side, const Job& job, const std::string& url, const std::string& body,
                     curl_slist* noExpect) {
  for (int i = 0; i < job.count; ++i) {
    CURL* easy = curl_easy_init();
    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, job.kept ? KeepBody : CountBody);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &side.exchanges[static_cast<size_t>(i)]);
    // As ours without KeepAlive: each request on a connection of its own.
    curl_easy_setopt(easy, CURLOPT_FORBID_REUSE, 1L);
    if (job.h2) {
      curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_2TLS);
      curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 0L);
      curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 0L);
    }
    if (job.upload != 0) {
      curl_easy_setopt(easy, CURLOPT_POSTFIELDS, body.data());
      curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
      curl_easy_setopt(easy, CURLOPT_HTTPHEADER, noExpect);
    }
    side.easy.push_back(easy);
  }
}

void DropEasyHandles(CurlSide& side) {
  for (CURL* e : side.easy) curl_easy_cleanup(e);
  side.easy.clear();
}

void Peer(benchmark::State& state, Timing timing, const Job& job) {
  Held held;
  if (timing == Timing::kRss && !ForkForRss(state, held)) return;
  EpollLoop loop;
  if (!Ready(state, loop, job)) return;
  const Server& server = Server::Get();
  CurlSide side;
  side.loop = &loop;
  side.multi = curl_multi_init();
  curl_multi_setopt(side.multi, CURLMOPT_SOCKETFUNCTION, OnSocket);
  curl_multi_setopt(side.multi, CURLMOPT_SOCKETDATA, &side);
  curl_multi_setopt(side.multi, CURLMOPT_TIMERFUNCTION, OnTimer);
  curl_multi_setopt(side.multi, CURLMOPT_TIMERDATA, &side);
  const std::string url = job.h2 ? server.TlsUrl(job.path) : server.Url(job.path);
  const std::string body(job.upload, 'u');
  // Ours sends no "Expect: 100-continue": nor does curl here, which would
  // otherwise wait for nginx's 100 before each body.
  curl_slist* noExpect = curl_slist_append(nullptr, "Expect:");
  side.exchanges.resize(static_cast<size_t>(job.count));
  if (job.fresh) {
    Measure(state, timing, job, held, [&] {
      MakeEasyHandles(side, job, url, body, noExpect);
      std::string failure = PeerRun(side, job);
      if (held.fd < 0) DropEasyHandles(side);
      return failure;
    });
  } else {
    MakeEasyHandles(side, job, url, body, noExpect);
    Measure(state, timing, job, held, [&] { return PeerRun(side, job); });
  }
  DropEasyHandles(side);
  curl_multi_cleanup(side.multi);
  curl_slist_free_all(noExpect);
}

}  // namespace

BENCHMARK_CAPTURE(Ours, wall, Timing::kWall, kDownload)
    ->Name("HttpLoop20Downloads/ours")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(Peer, wall, Timing::kWall, kDownload)
    ->Name("HttpLoop20Downloads/peer")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(Ours, cpu, Timing::kCpu, kDownload)
    ->Name("HttpLoop20DownloadsCpu/ours")->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK_CAPTURE(Peer, cpu, Timing::kCpu, kDownload)
    ->Name("HttpLoop20DownloadsCpu/peer")->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK_CAPTURE(Ours, wall, Timing::kWall, kUpload)
    ->Name("HttpLoop20Uploads/ours")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(Peer, wall, Timing::kWall, kUpload)
    ->Name("HttpLoop20Uploads/peer")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(Ours, cpu, Timing::kCpu, kUpload)
    ->Name("HttpLoop20UploadsCpu/ours")->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK_CAPTURE(Peer, cpu, Timing::kCpu, kUpload)
    ->Name("HttpLoop20UploadsCpu/peer")->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK_CAPTURE(Ours, cpu, Timing::kCpu, kManyPosts)
    ->Name("HttpLoop1000Posts/ours")->Unit(benchmark::kMicrosecond)->UseManualTime()->Iterations(3);
BENCHMARK_CAPTURE(Peer, cpu, Timing::kCpu, kManyPosts)
    ->Name("HttpLoop1000Posts/peer")->Unit(benchmark::kMicrosecond)->UseManualTime()->Iterations(3);
BENCHMARK_CAPTURE(Ours, rss, Timing::kRss, kManyPosts)->Name("HttpLoop1000PostsRss/ours")->UseManualTime()->Iterations(1);
BENCHMARK_CAPTURE(Peer, rss, Timing::kRss, kManyPosts)->Name("HttpLoop1000PostsRss/peer")->UseManualTime()->Iterations(1);
BENCHMARK_CAPTURE(Ours, cpu, Timing::kCpu, kManyGets)
    ->Name("HttpLoop1000Gets/ours")->Unit(benchmark::kMicrosecond)->UseManualTime()->Iterations(3);
BENCHMARK_CAPTURE(Peer, cpu, Timing::kCpu, kManyGets)
    ->Name("HttpLoop1000Gets/peer")->Unit(benchmark::kMicrosecond)->UseManualTime()->Iterations(3);
BENCHMARK_CAPTURE(Ours, rss, Timing::kRss, kManyGets)->Name("HttpLoop1000GetsRss/ours")->UseManualTime()->Iterations(1);
BENCHMARK_CAPTURE(Peer, rss, Timing::kRss, kManyGets)->Name("HttpLoop1000GetsRss/peer")->UseManualTime()->Iterations(1);
BENCHMARK_CAPTURE(Ours, rss, Timing::kRss, kManyGetsKept)->Name("HttpLoop1000GetsKeptRss/ours")->UseManualTime()->Iterations(1);
BENCHMARK_CAPTURE(Peer, rss, Timing::kRss, kManyGetsKept)->Name("HttpLoop1000GetsKeptRss/peer")->UseManualTime()->Iterations(1);
BENCHMARK_CAPTURE(Ours, cpu, Timing::kCpu, kManyGetsKept)
    ->Name("HttpLoop1000GetsKept/ours")->Unit(benchmark::kMicrosecond)->UseManualTime()->Iterations(3);
BENCHMARK_CAPTURE(Peer, cpu, Timing::kCpu, kManyGetsKept)
    ->Name("HttpLoop1000GetsKept/peer")->Unit(benchmark::kMicrosecond)->UseManualTime()->Iterations(3);
BENCHMARK_CAPTURE(Ours, cpu, Timing::kCpu, kManyGetsDropped)
    ->Name("HttpLoop1000GetsDropped/ours")->Unit(benchmark::kMicrosecond)->UseManualTime()->Iterations(3);
BENCHMARK_CAPTURE(Peer, cpu, Timing::kCpu, kManyGetsDropped)
    ->Name("HttpLoop1000GetsDropped/peer")->Unit(benchmark::kMicrosecond)->UseManualTime()->Iterations(3);
BENCHMARK_CAPTURE(Ours, rss, Timing::kRss, kManyGetsDropped)->Name("HttpLoop1000GetsDroppedRss/ours")->UseManualTime()->Iterations(1);
BENCHMARK_CAPTURE(Peer, rss, Timing::kRss, kManyGetsDropped)->Name("HttpLoop1000GetsDroppedRss/peer")->UseManualTime()->Iterations(1);
BENCHMARK_CAPTURE(Ours, cpu, Timing::kCpu, kManyH2Gets)
    ->Name("HttpLoop1000H2Gets/ours")->Unit(benchmark::kMicrosecond)->UseManualTime()->Iterations(3);
BENCHMARK_CAPTURE(Peer, cpu, Timing::kCpu, kManyH2Gets)
    ->Name("HttpLoop1000H2Gets/peer")->Unit(benchmark::kMicrosecond)->UseManualTime()->Iterations(3);
BENCHMARK_CAPTURE(Ours, rss, Timing::kRss, kManyH2Gets)->Name("HttpLoop1000H2GetsRss/ours")->UseManualTime()->Iterations(1);
BENCHMARK_CAPTURE(Peer, rss, Timing::kRss, kManyH2Gets)->Name("HttpLoop1000H2GetsRss/peer")->UseManualTime()->Iterations(1);

// What a component costs before it does anything: an HTTP component made
// and one property set (its URL), as a host sets up a request, then
// destroyed; beside curl_easy_init, one curl_easy_setopt (CURLOPT_URL) and
// curl_easy_cleanup. A run makes kBatch of them, then destroys them all, as
// a host that runs many requests at once holds many; "ComponentCreate" is
// the CPU time of a create and its destroy. "ComponentCreateRss" and
// "ComponentCreateHeap" are the kilobytes one component holds while it
// lives: the growth of the resident set and of the allocator's bytes in use
// over kBatch creates, measured in a child process of its own so that no
// memory another row freed is reused. "IPPortCreate" is the same for an
// IPPort component (its RemoteHost set), which has no peer.
#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <malloc.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <vector>

#include <tornell/http/HttpEntry.h>
#include <tornell/net/ipport/IPPortEntry.h>

namespace {

constexpr int kBatch = 3000;
constexpr char kUrl[] = "http://127.0.0.1:8080/small.txt";

double ProcessCpuSeconds() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

double ResidentKb() {
  long pages = 0;
  long resident = 0;
  std::FILE* statm = std::fopen("/proc/self/statm", "r");
  if (statm == nullptr) return 0;
  if (std::fscanf(statm, "%ld %ld", &pages, &resident) != 2) resident = 0;
  std::fclose(statm);
  return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / 1024.0;
}

double HeapKb() {
  const struct mallinfo2 info = mallinfo2();
  return static_cast<double>(info.uordblks + info.hblkhd) / 1024.0;
}

// One side: make() answers a new object, drop(object) ends it.
struct Side {
  std::function<void*()> make;
  std::function<void(void*)> drop;
};

int Quiet(void*, int, int, void**, int*) { return 0; }

Side Http() {
  return {[] {
            void* handle = Tornell_HTTP_Create(Quiet, nullptr);
            if (handle != nullptr) Tornell_HTTP_Set(handle, TORNELL_HTTP_PROP_URL, 0, const_cast<char*>(kUrl), 0);
            return handle;
          },
          [](void* handle) { Tornell_HTTP_Destroy(handle); }};
}

Side IPPort() {
  return {[] {
            void* handle = Tornell_IPPort_Create(Quiet, nullptr);
            if (handle != nullptr) {
              Tornell_IPPort_Set(handle, TORNELL_IPPORT_PROP_REMOTE_HOST, 0, const_cast<char*>("127.0.0.1"), 0);
            }
            return handle;
          },
          [](void* handle) { Tornell_IPPort_Destroy(handle); }};
}

Side Curl() {
  return {[] {
            CURL* easy = curl_easy_init();
            if (easy != nullptr) curl_easy_setopt(easy, CURLOPT_URL, kUrl);
            return static_cast<void*>(easy);
          },
          [](void* easy) { curl_easy_cleanup(static_cast<CURL*>(easy)); }};
}

// CPU seconds of kBatch creates and their destroys; false when one failed.
bool Batch(const Side& side, double& seconds) {
  std::vector<void*> made(kBatch, nullptr);
  const double started = ProcessCpuSeconds();
  bool ok = true;
  for (void*& object : made) {
    object = side.make();
    ok = ok && object != nullptr;
  }
  for (void* object : made) {
    if (object != nullptr) side.drop(object);
  }
  seconds = ProcessCpuSeconds() - started;
  return ok;
}

void Create(benchmark::State& state, Side (*side)()) {
  const Side made = side();
  double seconds = 0;
  if (!Batch(made, seconds)) {  // the first batch, untimed, touches the allocator's memory
    state.SkipWithError("a create failed");
    return;
  }
  for (auto _ : state) {
    if (!Batch(made, seconds)) {
      state.SkipWithError("a create failed");
      break;
    }
    state.SetIterationTime(seconds / kBatch);
  }
}

// The kilobytes a live component holds, by RSS (rss 1) or heap bytes in use
// (rss 0), from kBatch of them made in a child; -1 when that failed.
double HeldKb(Side (*side)(), bool rss) {
  int pipeEnds[2];
  if (pipe(pipeEnds) != 0) return -1;
  const pid_t child = fork();
  if (child == 0) {
    close(pipeEnds[0]);
    const Side made = side();
    std::vector<void*> held(kBatch, nullptr);
    // The parent's freed memory, still resident, would serve these
    // allocations unseen: it goes back to the system first.
    malloc_trim(0);
    const double before = rss ? ResidentKb() : HeapKb();
    for (void*& object : held) object = made.make();
    const double grown = ((rss ? ResidentKb() : HeapKb()) - before) / kBatch;
    const ssize_t written = write(pipeEnds[1], &grown, sizeof grown);
    _exit(written == sizeof grown ? 0 : 1);  // no exit handlers: they belong to the parent
  }
  close(pipeEnds[1]);
  double kb = -1;
  if (child < 0 || read(pipeEnds[0], &kb, sizeof kb) != sizeof kb) kb = -1;
  close(pipeEnds[0]);
  if (child > 0) waitpid(child, nullptr, 0);
  return kb;
}

void Held(benchmark::State& state, Side (*side)(), bool rss) {
  const double kb = HeldKb(side, rss);
  if (kb < 0) {
    state.SkipWithError("the measuring child failed");
    return;
  }
  for (auto _ : state) state.SetIterationTime(1e-6);
  state.counters["kB_per_component"] = kb;
}

}  // namespace

BENCHMARK_CAPTURE(Create, http, Http)->Name("ComponentCreate/ours")->Unit(benchmark::kMicrosecond)->UseManualTime()->Iterations(5);
BENCHMARK_CAPTURE(Create, curl, Curl)->Name("ComponentCreate/peer")->Unit(benchmark::kMicrosecond)->UseManualTime()->Iterations(5);
BENCHMARK_CAPTURE(Held, http, Http, true)->Name("ComponentCreateRss/ours")->UseManualTime()->Iterations(1);
BENCHMARK_CAPTURE(Held, curl, Curl, true)->Name("ComponentCreateRss/peer")->UseManualTime()->Iterations(1);
BENCHMARK_CAPTURE(Held, http, Http, false)->Name("ComponentCreateHeap/ours")->UseManualTime()->Iterations(1);
BENCHMARK_CAPTURE(Held, curl, Curl, false)->Name("ComponentCreateHeap/peer")->UseManualTime()->Iterations(1);
BENCHMARK_CAPTURE(Create, ipport, IPPort)->Name("IPPortCreate/ours")->Unit(benchmark::kMicrosecond)->UseManualTime()->Iterations(5);
BENCHMARK_CAPTURE(Held, ipport, IPPort, true)->Name("IPPortCreateRss/ours")->UseManualTime()->Iterations(1);
BENCHMARK_CAPTURE(Held, ipport, IPPort, false)->Name("IPPortCreateHeap/ours")->UseManualTime()->Iterations(1);

// 64 KB written to an echo thread over 127.0.0.1 and read back, repeated up
// to 1 GB, through the IPPort entry points: Send (method 9) with a Timeout
// set, the echo counted in the host's DataIn events, MaxLineLength 65536
// (ours); beside a blocking socket loop (peer).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "LoopbackEcho.h"
#include <tornell/net/ipport/IPPortEntry.h>

namespace {

using loopback::kBlock;
using loopback::kRounds;

// Event callback whose context is EchoOurs' received counter: each event with id 3 adds the length
// of its first argument, so the polling loop can tell how much of the echo has come back; it
// returns 0 for every event.
int CountDataIn(void *context, int id, int, void **, int *lengths) {
  if (id == 3) *static_cast<long *>(context) += lengths[0];
  return 0;
}

void EchoOurs(benchmark::State &state) {
  loopback::EchoServer server;
  if (!loopback::OpenOrSkip(server, state)) return;
  long received = 0;
  void *port = Tornell_IPPort_Create(CountDataIn, &received);
  void *config[2] = {const_cast<char *>("MaxLineLength=65536"), nullptr};
  int configLengths[2] = {0, 0};
  // The port goes through intptr_t into the second pointer slot, beside the host string in the
  // first.
  void *connect[2] = {const_cast<char *>("127.0.0.1"), reinterpret_cast<void *>(static_cast<intptr_t>(server.port))};
  int connectLengths[2] = {0, 0};
  // The component already exists at this point, so a failed config (method 2) or connect (method
  // 3) must destroy it before the row is skipped.
  if (Tornell_IPPort_Do(port, 2, 2, config, configLengths) != 0 ||
      Tornell_IPPort_Do(port, 3, 2, connect, connectLengths) != 0) {
    state.SkipWithError("connect failed");
    Tornell_IPPort_Destroy(port);
    return;
  }
  std::vector<char> block(kBlock, 'x');
  void *send[1] = {block.data()};
  int sendLengths[1] = {kBlock};
  for (auto _ : state) {
    for (int round = 0; round < kRounds; ++round) {
      received = 0;
      // Reset before each send because Do takes the lengths array through a non-const pointer.
      sendLengths[0] = kBlock;
      if (Tornell_IPPort_Do(port, 9, 1, send, sendLengths) != 0) {
        state.SkipWithError("send failed");
        Tornell_IPPort_Destroy(port);
        return;
      }
      // Method 5 is called until this round's 65536 bytes have been counted. The counter was
      // zeroed before the send, so earlier rounds cannot fill it. After 100000 calls the echo is
      // treated as lost.
      for (int steps = 0; received < kBlock; ++steps) {
        if (steps == 100000) {
          state.SkipWithError("echo lost");
          Tornell_IPPort_Destroy(port);
          return;
        }
        Tornell_IPPort_Do(port, 5, 0, nullptr, nullptr);
      }
    }
  }
  // Counts one direction only: 65536 × 16384 bytes, which is 1 GiB per iteration.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kBlock * kRounds);
  // Method 4 runs after timing ends, before the component is destroyed.
  Tornell_IPPort_Do(port, 4, 0, nullptr, nullptr);
  Tornell_IPPort_Destroy(port);
}

void EchoPeer(benchmark::State &state) { loopback::PlainEchoLoop(state, kBlock); }

}  // namespace

BENCHMARK(EchoOurs)->Name("IPPortEcho1GB/ours")->Unit(benchmark::kMillisecond);
BENCHMARK(EchoPeer)->Name("IPPortEcho1GB/peer")->Unit(benchmark::kMillisecond);

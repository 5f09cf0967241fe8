#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <sys/wait.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "SocketTestSupport.h"
#include "TestFiles.h"
#include "TestSupport.h"
#include <tornell/core/socket/SpinBackoff.h>
#include <tornell/core/text/TextUtils.h>

using sockettest::Event;
using sockettest::MillisSince;
using sockettest::TestSocket;
using Clock = std::chrono::steady_clock;

namespace {

constexpr long kConnectMask = 1 | 2 | 16 | 32;

int CountEvents(const std::vector<Event>& events, long low) {
  int n = 0;
  for (const Event& e : events) n += (e.event & 0xFFFF) == low ? 1 : 0;
  return n;
}

// Runs wait steps until the predicate holds, at most count steps and 5 s.
template <typename Pred>
bool StepUntil(TestSocket& s, Pred done, int count = 200) {
  const auto start = Clock::now();
  for (int i = 0; i < count && MillisSince(start) < 5000; ++i) {
    if (done()) return true;
    s.DoEvents(20);
  }
  return done();
}

// Arm the time-out and wait steps until one says stop (bounded by count and
// limitMs); the time taken. The clock is read before the time-out is armed,
// so a preemption between the two cannot shorten the measured wait.
double StartTimeoutAndStepUntilStop(TestSocket& s, double limitMs) {
  const auto start = Clock::now();
  s.StartTimeout();
  for (int steps = 0; steps < 2000 && MillisSince(start) < limitMs; ++steps) {
    if (s.DoEvents() != 1) break;
  }
  return MillisSince(start);
}

struct Fds {
  int a = -1;
  int b = -1;
  ~Fds() {
    if (a >= 0) close(a);
    if (b >= 0) close(b);
  }
};

TEST(SocketWait, RefusedConnectGivesOneConnectEventWithTheErrorThenRead) {
  uint16_t port = 0;
  const int listener = sockettest::Listen(&port);
  ASSERT_GE(listener, 0);
  close(listener);  // nothing listens there now
  Fds fds;
  fds.a = socket(AF_INET, SOCK_STREAM, 0);
  TestSocket s;
  s.AsyncSelect(fds.a, nullptr, 101, kConnectMask);
  sockaddr_in address = sockettest::Loopback(port);
  ASSERT_EQ(connect(fds.a, reinterpret_cast<sockaddr*>(&address), sizeof address), -1);
  ASSERT_EQ(errno, EINPROGRESS);

  ASSERT_TRUE(StepUntil(s, [&] { return !s.events.empty(); }));
  for (int i = 0; i < 5; ++i) s.DoEvents(10);

  ASSERT_EQ(CountEvents(s.events, 16), 1);
  EXPECT_EQ(s.events[0].event, (111L << 16) | 16);
  EXPECT_EQ(s.events[0].message, 101);
  EXPECT_EQ(s.events[0].descriptor, static_cast<unsigned long>(fds.a));
  // In the same pass the failed socket also reads as writable (asked for)
  // and then as readable.
  ASSERT_GE(s.events.size(), 3u);
  EXPECT_EQ(s.events[1].event, 2);
  EXPECT_EQ(s.events[2].event, 1);
  EXPECT_EQ(s.GetEventMask() & 16, 0);
}

TEST(SocketWait, ConnectThenWriteInterestIsOneShot) {
  uint16_t port = 0;
  Fds fds;
  fds.b = sockettest::Listen(&port);
  ASSERT_GE(fds.b, 0);
  fds.a = socket(AF_INET, SOCK_STREAM, 0);
  TestSocket s;
  s.AsyncSelect(fds.a, nullptr, 101, kConnectMask);
  EXPECT_NE(fcntl(fds.a, F_GETFL) & O_NONBLOCK, 0);
  sockaddr_in address = sockettest::Loopback(port);
  connect(fds.a, reinterpret_cast<sockaddr*>(&address), sizeof address);

  ASSERT_TRUE(StepUntil(s, [&] { return CountEvents(s.events, 2) > 0; }));
  for (int i = 0; i < 3; ++i) s.DoEvents(10);
  ASSERT_EQ(s.events.size(), 2u);
  EXPECT_EQ(s.events[0].event, 16);  // connected, error 0
  EXPECT_EQ(s.events[1].event, 2);

  s.AddEventMask(2);
  s.DoEvents(10);
  s.DoEvents(10);
  EXPECT_EQ(CountEvents(s.events, 2), 2);

  // Readable data gives the read event whatever the mask holds.
  const int peer = accept(fds.b, nullptr, nullptr);
  ASSERT_GE(peer, 0);
  s.ClearEventMaskBits(1);
  ASSERT_EQ(send(peer, "x", 1, 0), 1);
  ASSERT_TRUE(StepUntil(s, [&] { return CountEvents(s.events, 1) > 0; }));
  close(peer);
}

TEST(SocketWait, AcceptEventInsteadOfReadWhenAsked) {
  uint16_t port = 0;
  Fds fds;
  fds.a = sockettest::Listen(&port);
  TestSocket s;
  s.AsyncSelect(fds.a, nullptr, 7, 8 | 1);
  fds.b = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address = sockettest::Loopback(port);
  ASSERT_EQ(connect(fds.b, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_TRUE(StepUntil(s, [&] { return !s.events.empty(); }));
  EXPECT_EQ(s.events[0].event, 8);
  EXPECT_EQ(s.events[0].message, 7);
}

TEST(SocketWait, ReadPendingIsDeliveredFirst) {
  Fds fds;
  ASSERT_TRUE(sockettest::ConnectedPair(&fds.a, &fds.b));
  TestSocket s;
  s.AsyncSelect(fds.a, nullptr, 101, 1);
  s.MarkReadPending();
  const auto start = Clock::now();
  EXPECT_EQ(s.DoEvents(50), 1);
  ASSERT_EQ(s.events.size(), 1u);
  EXPECT_EQ(s.events[0].event, 1);
  EXPECT_GE(MillisSince(start), 40);  // then it waited: nothing was there
  s.DoEvents(0);
  EXPECT_EQ(s.events.size(), 1u);
}

// A step whose own read hands bytes on (a line for GetLine, which then holds
// input back; DataIn) has had its event, as a poll that finds the socket
// readable has: it does not sleep out its time, and under the host's loop
// it offers the host no wait. It used to sleep it all, a pending read's step
// and, under the host's loop, one whose first pass read. A pending read that
// hands nothing on still waits (ReadPendingIsDeliveredFirst).
TEST(SocketWait, AStepWhoseReadHandsBytesOnEndsThere) {
  struct Row {
    const char* what;
    bool external;
    bool pending;  // else the peer's byte makes the socket readable
  };
  for (const Row row : {Row{"pending read", false, true}, Row{"pending read, host's loop", true, true},
                        Row{"readable socket, host's loop", true, false}}) {
    SCOPED_TRACE(row.what);
    Fds fds;
    ASSERT_TRUE(sockettest::ConnectedPair(&fds.a, &fds.b));
    TestSocket s;
    if (row.external) s.SetExternalEventLoop(1);
    s.leaveExternalWait = true;  // the component then waits what the host was offered
    s.AsyncSelect(fds.a, nullptr, 101, 1);
    s.onEvent = [fd = fds.a](TestSocket& self, long event) {
      if (event != 1) return;
      char byte = 0;
      static_cast<void>(recv(fd, &byte, 1, MSG_DONTWAIT));
      self.NoteHandedOn();
    };
    if (row.pending) {
      s.MarkReadPending();
    } else {
      ASSERT_EQ(send(fds.b, "x", 1, 0), 1);
    }
    constexpr int kStepMs = 10000;
    const auto start = Clock::now();
    EXPECT_EQ(s.DoEvents(kStepMs), 1);
    EXPECT_EQ(CountEvents(s.events, 1), 1);
    if (row.external) {
      EXPECT_EQ(s.externalWaits, 1);
      EXPECT_EQ(s.offeredWait, 0);
    } else {
      EXPECT_LT(MillisSince(start), kStepMs / 2);
    }
  }
}

TEST(SocketWait, SilentPeerTimesOutInSecondsAndInMilliseconds) {
  uint16_t port = 0;
  Fds fds;
  const int listener = sockettest::Listen(&port);
  ASSERT_GE(listener, 0);
  fds.a = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address = sockettest::Loopback(port);
  ASSERT_EQ(connect(fds.a, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  fds.b = accept(listener, nullptr, nullptr);
  close(listener);

  struct Case {
    const char* unit;
    unsigned timeout;
    double minMs;
  };
  for (const Case& c : {Case{"False", 1, 1000}, Case{"True", 300, 300}}) {
    SCOPED_TRACE(c.unit);
    TestSocket s;
    s.AsyncSelect(fds.a, nullptr, 101, 1);
    const char* answer = nullptr;
    ASSERT_EQ(s.ConfigText((std::string("TimeoutInMilliseconds=") + c.unit).c_str(), answer), 0);
    s.SetTimeout(c.timeout, 1);
    const double took = StartTimeoutAndStepUntilStop(s, 5000);
    EXPECT_STREQ(s.GetLastErrorText(), "Timeout.");
    EXPECT_GE(took, c.minMs);
    EXPECT_LT(took, c.minMs + 1500);
    EXPECT_TRUE(s.events.empty());
  }
}

double CpuMillisSince(std::chrono::nanoseconds start) {
  return std::chrono::duration<double, std::milli>(testsupport::ThreadCpuTime() - start).count();
}

// With no socket to watch a step still takes its time, as the poll of an
// idle socket does: a loop of such steps sleeps instead of spinning. With no
// deadline the steps go on; past a deadline that passed before them (the
// host's DoEvents after a call that ran out) each reports "Timeout." and
// still sleeps, as the host's loop ignores that.
TEST(SocketWait, StepWithoutSocketSleepsItsTime) {
  for (const bool passedDeadline : {false, true}) {
    SCOPED_TRACE(passedDeadline ? "a deadline passed before" : "no deadline");
    TestSocket s;
    if (passedDeadline) {
      ASSERT_EQ(sockettest::Set(s, "TimeoutInMilliseconds=True"), 0);
      s.SetTimeout(1, 1);
      s.StartTimeout();
      const auto armed = Clock::now();
      while (MillisSince(armed) < 10) usleep(1000);  // the tick clock counts milliseconds
    } else {
      s.SetTimeout(0, 1);
      EXPECT_EQ(s.StartTimeout(), 0u);
    }
    constexpr int kSteps = 10;
    constexpr int kStepMs = 30;
    const auto cpu = testsupport::ThreadCpuTime();
    const auto start = Clock::now();
    for (int i = 0; i < kSteps; ++i) ASSERT_EQ(s.DoEvents(kStepMs), passedDeadline ? 0 : 1);
    const double took = MillisSince(start);
    if (passedDeadline) {
      EXPECT_STREQ(s.GetLastErrorText(), "Timeout.");
    }
    EXPECT_GE(took, kSteps * kStepMs - 1);
    EXPECT_LT(CpuMillisSince(cpu), 250 + took / 2);
  }
}

// Steps with no socket wait for the deadline asleep: each sleeps its time
// but the one that reaches the deadline, which ends there (not at its own
// time) and reports "Timeout.".
TEST(SocketWait, StepsWithoutSocketSleepToTheDeadline) {
  struct Case {
    int stepMs;
    double maxMs;  // a bound far below the step's own time; 0: none
  };
  for (const Case& c : {Case{20, 0}, Case{20000, 10000}}) {
    SCOPED_TRACE(c.stepMs);
    TestSocket s;
    ASSERT_EQ(sockettest::Set(s, "TimeoutInMilliseconds=True"), 0);
    s.SetTimeout(600, 1);
    // Read the clock before the deadline is armed: a preemption between the
    // two must not shorten the measured wait.
    const auto cpu = testsupport::ThreadCpuTime();
    const auto start = Clock::now();
    s.StartTimeout();
    int result = 1;
    int steps = 0;
    while (result == 1 && steps < 1000 && MillisSince(start) < 30000) {
      result = s.DoEvents(c.stepMs);
      ++steps;
    }
    const double took = MillisSince(start);
    EXPECT_EQ(result, 0);
    EXPECT_STREQ(s.GetLastErrorText(), "Timeout.");
    EXPECT_GE(took, 590);
    EXPECT_LE(steps, took / c.stepMs + 2);
    if (c.maxMs > 0) {
      EXPECT_LT(took, c.maxMs);
    }
    EXPECT_LT(CpuMillisSince(cpu), 250 + took / 2);
  }
}

// An interrupt stops a step with no socket at once: one asked for before
// it, and one the host's loop asks for inside its wait (leaving the wait as
// it came, as if it had not waited).
TEST(SocketWait, InterruptStopsAStepWithoutSocketAtOnce) {
  for (const bool inHostLoop : {false, true}) {
    SCOPED_TRACE(inHostLoop ? "inside the host's wait" : "before the step");
    TestSocket s;
    if (inHostLoop) {
      s.SetExternalEventLoop(1);
      s.leaveExternalWait = true;
      s.onExternalWait = [](TestSocket& self) { self.RequestInterrupt(); };
    } else {
      s.RequestInterrupt();
    }
    const auto start = Clock::now();
    EXPECT_EQ(s.DoEvents(20000), 0);
    EXPECT_LT(MillisSince(start), 10000);
    EXPECT_STREQ(s.GetLastErrorText(), "Interrupted.");
    EXPECT_EQ(s.WasInterrupted(), 1);
  }
}

// Under the host's loop a step with no socket sleeps what the host left of
// the wait: all of it when the host's handler did not wait, nothing when it
// answers 0, and -1 interrupts.
TEST(SocketWait, ExternalLoopWithoutSocketSleepsWhatTheHostLeft) {
  struct Case {
    const char* what;
    int stepMs;
    bool leave;
    long answer;
    int result;
    double minMs;
    double maxMs;  // 0: none
  };
  const Case cases[] = {
      {"left as it came", 200, true, 0, 1, 199, 0},
      {"answered 0", 20000, false, 0, 1, 0, 10000},
      {"answered -1", 20000, false, -1, 0, 0, 10000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TestSocket s;
    s.SetExternalEventLoop(1);
    s.leaveExternalWait = c.leave;
    s.externalAnswer = c.answer;
    const auto start = Clock::now();
    EXPECT_EQ(s.DoEvents(c.stepMs), c.result);
    const double took = MillisSince(start);
    EXPECT_EQ(s.externalWaits, 1);
    EXPECT_GE(took, c.minMs);
    if (c.maxMs > 0) {
      EXPECT_LT(took, c.maxMs);
    }
  }
}

TEST(SocketWait, InterruptFromAHandlerStopsTheWait) {
  Fds fds;
  ASSERT_TRUE(sockettest::ConnectedPair(&fds.a, &fds.b));
  TestSocket s;
  s.AsyncSelect(fds.a, nullptr, 101, 1);
  s.SetTimeout(10, 1);
  s.StartTimeout();
  s.onEvent = [](TestSocket& self, long event) {
    if (event == 1) self.RequestInterrupt();
  };
  ASSERT_EQ(send(fds.b, "ping", 4, 0), 4);
  int result = 1;
  const auto start = Clock::now();
  for (int i = 0; i < 200 && result == 1 && MillisSince(start) < 5000; ++i) result = s.DoEvents();
  EXPECT_EQ(result, 0);
  EXPECT_STREQ(s.GetLastErrorText(), "Interrupted.");
  EXPECT_EQ(s.WasInterrupted(), 1);
  EXPECT_EQ(s.IsInterruptRequested(), 0);

  // A request made before the step stops it without waiting.
  s.onEvent = nullptr;
  s.ClearError();
  s.RequestInterrupt();
  const auto again = Clock::now();
  EXPECT_EQ(s.DoEvents(2000), 0);
  EXPECT_LT(MillisSince(again), 1000);
  EXPECT_STREQ(s.GetLastErrorText(), "Interrupted.");
}

TEST(SocketWait, ExternalLoopWaitsThroughTheHost) {
  Fds fds;
  ASSERT_TRUE(sockettest::ConnectedPair(&fds.a, &fds.b));
  TestSocket s;
  s.SetExternalEventLoop(1);
  s.AsyncSelect(fds.a, nullptr, 101, 1);
  ASSERT_EQ(send(fds.b, "x", 1, 0), 1);
  s.externalAnswer = 0;
  ASSERT_TRUE(StepUntil(s, [&] { return !s.events.empty(); }));
  EXPECT_GE(s.externalWaits, 1);
  s.externalAnswer = -1;
  EXPECT_EQ(s.DoEvents(10), 0);
  EXPECT_STREQ(s.GetLastErrorText(), "Interrupted.");
}

// Under the host's loop, a step whose connection ends in it (in the events
// of its first pass, or by the host inside its wait) ends there, as a poll
// of that socket does: it does not go on to sleep the wait the host left.
TEST(SocketWait, ExternalLoopStepEndsWithItsConnection) {
  for (const bool byTheHost : {false, true}) {
    SCOPED_TRACE(byTheHost ? "closed inside the host's wait" : "closed by its read event");
    Fds fds;
    ASSERT_TRUE(sockettest::ConnectedPair(&fds.a, &fds.b));
    TestSocket s;
    s.SetExternalEventLoop(1);
    s.AsyncSelect(fds.a, nullptr, 101, 1 | 32);
    s.leaveExternalWait = true;
    const auto letGo = [](TestSocket& self) { self.AsyncSelect(-1, nullptr, 101, 0); };
    if (byTheHost) {
      s.onExternalWait = letGo;
    } else {
      s.onEvent = [&](TestSocket& self, long) { letGo(self); };
      ASSERT_EQ(send(fds.b, "x", 1, 0), 1);
    }
    const auto start = Clock::now();
    for (int i = 0; i < 100 && s.GetEventDescriptor() != -1 && MillisSince(start) < 5000; ++i) {
      ASSERT_EQ(s.DoEvents(20000), 1);
    }
    EXPECT_EQ(s.GetEventDescriptor(), -1);
    EXPECT_LT(MillisSince(start), 10000);
  }
}

TEST(SocketWait, DescriptorAbove1024Works) {
  rlimit limit{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
  const rlimit saved = limit;
  if (limit.rlim_cur < 2048) limit.rlim_cur = limit.rlim_max < 2048 ? limit.rlim_max : 2048;
  setrlimit(RLIMIT_NOFILE, &limit);
  getrlimit(RLIMIT_NOFILE, &limit);
  REQUIRE_OR_SKIP(limit.rlim_cur > 1500, "the descriptor limit cannot be raised above 1500");

  Fds fds;
  int client = -1;
  ASSERT_TRUE(sockettest::ConnectedPair(&client, &fds.b));
  fds.a = dup2(client, 1500);
  close(client);
  ASSERT_EQ(fds.a, 1500);

  TestSocket s;
  s.AsyncSelect(fds.a, nullptr, 101, 1 | 2);
  ASSERT_EQ(send(fds.b, "data", 4, 0), 4);
  ASSERT_TRUE(StepUntil(s, [&] { return CountEvents(s.events, 1) > 0; }));
  EXPECT_EQ(CountEvents(s.events, 2), 1);
  for (const Event& e : s.events) EXPECT_EQ(e.descriptor, 1500u);
  close(fds.a);
  fds.a = -1;
  setrlimit(RLIMIT_NOFILE, &saved);
}

// A mark met wakes the step and stays; bytes below it are read within a
// millisecond's step, not the step's whole wait, and the mark goes. A step
// of no wait leaves it.
TEST(SocketWait, ReceiveLowWaterHoldsTheWakeForOneMillisecondAtMost) {
  Fds fds;
  ASSERT_TRUE(sockettest::ConnectedPair(&fds.a, &fds.b));
  TestSocket s;
  s.descriptor_ = fds.a;
  s.AsyncSelect(fds.a, nullptr, 101, 1);
  ASSERT_EQ(s.SetReceiveLowWater(4096), 0);
  EXPECT_EQ(s.GetReceiveLowWater(), 4096);
  EXPECT_EQ(testsupport::ReceiveLowWater(fds.a), 4096);

  const std::string block(5000, 'b');
  ASSERT_EQ(send(fds.b, block.data(), block.size(), 0), static_cast<ssize_t>(block.size()));
  ASSERT_TRUE(StepUntil(s, [&] { return CountEvents(s.events, 1) > 0; }));
  EXPECT_EQ(testsupport::ReceiveLowWater(fds.a), 4096);
  std::string drain(8192, 0);
  ASSERT_EQ(recv(fds.a, drain.data(), drain.size(), 0), 5000);

  s.events.clear();
  ASSERT_EQ(send(fds.b, "few", 3, 0), 3);
  s.DoEvents(0);
  EXPECT_EQ(CountEvents(s.events, 1), 0);
  EXPECT_EQ(testsupport::ReceiveLowWater(fds.a), 4096);
  const auto start = Clock::now();
  s.DoEvents(2000);
  EXPECT_LT(MillisSince(start), 500);
  EXPECT_EQ(CountEvents(s.events, 1), 1);
  EXPECT_EQ(s.GetReceiveLowWater(), 1);
  EXPECT_EQ(testsupport::ReceiveLowWater(fds.a), 1);
}

// The waits that spin, numbered from 1, of `waits` whose spins all miss.
std::vector<int> SpinningWaits(tornell::SpinBackoff& backoff, int waits) {
  std::vector<int> spun;
  for (int i = 1; i <= waits; ++i) {
    if (!backoff.ShouldSpin()) continue;
    spun.push_back(i);
    backoff.Missed();
  }
  return spun;
}

// A reader whose spins keep missing (a slow sender, or one that needs the
// processor the reader spins on) spins ever more rarely after three misses:
// ten times in 200 waits, then once in 65. A spin that meets the mark ends
// the run of misses.
TEST(SocketWait, MissedSpinsBackOffAndAMetOneEndsThePenalty) {
  tornell::SpinBackoff backoff;
  EXPECT_EQ(SpinningWaits(backoff, 200), (std::vector<int>{1, 2, 3, 6, 11, 20, 37, 70, 135, 200}));
  EXPECT_EQ(SpinningWaits(backoff, 130), (std::vector<int>{65, 130}));

  bool granted = false;
  for (int i = 0; i < 100 && !granted; ++i) granted = backoff.ShouldSpin();
  ASSERT_TRUE(granted);
  backoff.Met();
  EXPECT_EQ(SpinningWaits(backoff, 5), (std::vector<int>{1, 2, 3}));
}

TEST(SocketWait, BadDescriptorReportsTheCloseEvent) {
  TestSocket s;
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  s.AsyncSelect(fd, nullptr, 101, 1 | 32);
  close(fd);
  EXPECT_EQ(s.WaitForEvents(0), -1);
  ASSERT_EQ(s.events.size(), 1u);
  EXPECT_EQ(s.events[0].event, (static_cast<long>(EBADF) << 16) | 32);
}

volatile sig_atomic_t g_signals = 0;
void CountSignal(int) { g_signals = g_signals + 1; }

TEST(SocketWait, ThreeSignalsEndThePassWithoutEvents) {
  Fds fds;
  ASSERT_TRUE(sockettest::ConnectedPair(&fds.a, &fds.b));
  TestSocket s;
  s.AsyncSelect(fds.a, nullptr, 101, 1 | 32);
  struct sigaction action {};
  struct sigaction saved {};
  action.sa_handler = CountSignal;
  sigemptyset(&action.sa_mask);
  ASSERT_EQ(sigaction(SIGALRM, &action, &saved), 0);
  itimerval timer{};
  timer.it_value.tv_usec = 20000;
  timer.it_interval.tv_usec = 20000;
  g_signals = 0;
  setitimer(ITIMER_REAL, &timer, nullptr);
  const auto start = Clock::now();
  const int result = s.WaitForEvents(3000);
  const double took = MillisSince(start);
  itimerval off{};
  setitimer(ITIMER_REAL, &off, nullptr);
  sigaction(SIGALRM, &saved, nullptr);
  EXPECT_EQ(result, 0);
  EXPECT_TRUE(s.events.empty());
  EXPECT_GE(g_signals, 3);
  EXPECT_LT(took, 2000);
}

TEST(SocketWait, DeadlineComparisonFollowsTheClockWrap) {
  constexpr uint32_t P = tornell::kTickPeriodMs;
  struct Case {
    uint32_t armed, deadline, now;
    bool passed;
  };
  const Case cases[] = {
      {1000, 6000, 5999, false},      {1000, 6000, 6000, false},    {1000, 6000, 6001, true},
      {P - 2000, 3000, P - 1, false},  // armed 2 s before the wrap, 5 s span
      {P - 2000, 3000, 10, false},     {P - 2000, 3000, 2999, false}, {P - 2000, 3000, 3001, true},
      {P - 1, P, 0, false},            {P - 1, P, 1, true},  // a deadline on the wrap itself
  };
  for (const Case& c : cases) {
    EXPECT_EQ(tornell::TickDeadlinePassed(c.armed, c.deadline, c.now), c.passed)
        << c.armed << " " << c.deadline << " " << c.now;
  }
}

TEST(SocketWait, RestoredDeadlineKeepsItsMeaning) {
  TestSocket s;
  s.SetTimeout(60, 1);
  const uint32_t saved = s.StartTimeout();
  s.SetTimeout(1, 1);
  s.StartTimeout();
  s.SetDeadline(saved);  // still a minute ahead
  EXPECT_EQ(s.DoEvents(0), 1);
  const uint32_t past = (tornell::MonotonicTickMs() + tornell::kTickPeriodMs - 10) % tornell::kTickPeriodMs;
  s.SetDeadline(past);
  EXPECT_EQ(s.DoEvents(0), 0);
  EXPECT_STREQ(s.GetLastErrorText(), "Timeout.");
}

// Children of the faketime tests below: each runs a three-second time-out
// over an idle socket pair and checks it took three seconds.
void CheckThreeSecondTimeout() {
  Fds fds;
  ASSERT_TRUE(sockettest::ConnectedPair(&fds.a, &fds.b));
  TestSocket s;
  s.AsyncSelect(fds.a, nullptr, 101, 1);
  s.SetTimeout(3, 1);
  const double took = StartTimeoutAndStepUntilStop(s, 8000);
  EXPECT_STREQ(s.GetLastErrorText(), "Timeout.");
  EXPECT_GE(took, 2900);
  EXPECT_LT(took, 6000);
}

// The clocks start two seconds before the tick wraps.
TEST(SocketWaitChild, TimeoutAcrossTheTickWrap) {
  if (std::getenv("SOCKET_FAKETIME_CHILD") == nullptr) return;
  const uint32_t first = tornell::MonotonicTickMs();
  ASSERT_GT(first, tornell::kTickPeriodMs - 10000) << "the fake clock is not near the wrap";
  CheckThreeSecondTimeout();
  EXPECT_LT(tornell::MonotonicTickMs(), first) << "the clock did not wrap during the wait";
}

// The system time is set an hour ahead or back half a second into the wait.
TEST(SocketWaitChild, TimeoutAcrossASetSystemTime) {
  if (std::getenv("SOCKET_FAKETIME_CHILD") == nullptr) return;
  CheckThreeSecondTimeout();
}

// Runs one SocketWaitChild case of this program under libfaketime with the
// given settings; when stepTo is set, writes it to the fake clock's file half
// a second in (the child reads the file at each clock call).
void RunUnderFaketime(const char* test, std::vector<std::pair<const char*, std::string>> settings,
                      const char* stepTo = nullptr) {
  const char* lib = "/usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1";
  REQUIRE_OR_SKIP(access(lib, R_OK) == 0, "libfaketime is not installed");
  char self[4096];
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  ASSERT_GT(n, 0);
  self[n] = 0;
  testsupport::TempFolder dir("socket-faketime");
  const std::string stampFile = (dir.path() / "faketime").string();
  testsupport::WriteFile(stampFile, "+0\n");
  const std::string filter = std::string("--gtest_filter=SocketWaitChild.") + test;
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    setenv("SOCKET_FAKETIME_CHILD", "1", 1);
    setenv("LD_PRELOAD", lib, 1);
    setenv("FAKETIME_TIMESTAMP_FILE", stampFile.c_str(), 1);
    setenv("TZ", "UTC", 1);
    setenv("ASAN_OPTIONS", "verify_asan_link_order=0:detect_leaks=0", 1);
    for (const auto& [name, value] : settings) setenv(name, value.c_str(), 1);
    execl(self, self, filter.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  const auto start = Clock::now();
  pid_t done = 0;
  bool stepped = stepTo == nullptr;
  while ((done = waitpid(child, &status, WNOHANG)) == 0 && MillisSince(start) < 30000) {
    if (!stepped && MillisSince(start) > 500) {
      stepped = true;
      // Renamed into place: the child never reads a half-written file.
      testsupport::WriteFile(stampFile + ".new", std::string(stepTo) + "\n");
      std::filesystem::rename(stampFile + ".new", stampFile);
    }
    usleep(20000);
  }
  if (done == 0) {
    kill(child, SIGKILL);
    waitpid(child, &status, 0);
    FAIL() << "the child did not finish";
  }
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(SocketWait, TimeoutUnderFaketime) {
  // 1700000000 is a multiple of 1000000 seconds: the tick wraps there. Both
  // clocks are faked, so the monotonic one wraps too.
  RunUnderFaketime("TimeoutAcrossTheTickWrap", {{"FAKETIME", "@2023-11-14 22:13:18"}, {"FAKETIME_DONT_RESET", "1"}});
}

// Time-outs measure time passed, whatever the system time is set to meanwhile.
TEST(SocketWait, TimeoutOutlastsASetSystemTime) {
  for (const char* step : {"+3600", "-3600"}) {
    SCOPED_TRACE(step);
    RunUnderFaketime("TimeoutAcrossASetSystemTime",
                     {{"FAKETIME_NO_CACHE", "1"}, {"FAKETIME_DONT_FAKE_MONOTONIC", "1"}}, step);
  }
}

}  // namespace

namespace {

// A socket whose owner holds its input back while `held`, and whose end is
// read and waits behind that input while `spent`.
class HeldSocket : public TestSocket {
 public:
  bool ReadsSocket() const override { return !held; }
  bool SocketSpent() const override { return spent; }
  // What the host's loop is told to watch. Each new watch (no handle
  // given) gets a handle of its own; the handle each event carried is kept.
  int RegisterSocket(long, long mask, void*& handle) override {
    ++registers;
    lastMask = mask;
    registeredWith = handle;
    if (handle == nullptr) handle = &watchHandles[++watches % 4];
    return 0;
  }
  int ExternalUnregisterSocket(void* handle) override {
    ++unregisters;
    unregisteredWith = handle;
    return 0;
  }
  // Tells the host's loop of the owner's change, as the owner does.
  void Changed() { SyncExternalWatch(); }

  bool held = false;
  bool spent = false;
  int registers = 0;
  int unregisters = 0;
  long lastMask = -1;
  char watchHandles[4] = {};
  int watches = 0;
  void* registeredWith = nullptr;
  void* unregisteredWith = nullptr;
};

}  // namespace

// Bytes wait in a socket whose owner holds its input back: a wait step does
// not poll it for reading (a readable socket would end every step at once),
// it sleeps its time, and reads nothing; under the host's loop the watch
// asks for no reading. The steps of 20 ms taken in 400 ms are counted: one
// that polled the socket ended at once, thousands of them.
TEST(SocketWait, AStepWhileInputIsHeldDoesNotPollTheSocketForReading) {
  for (const bool external : {false, true}) {
    SCOPED_TRACE(external ? "the host's loop" : "the component's own wait");
    Fds fds;
    ASSERT_TRUE(sockettest::ConnectedPair(&fds.a, &fds.b));
    HeldSocket s;
    if (external) s.SetExternalEventLoop(1);
    s.leaveExternalWait = true;
    s.held = true;
    s.AsyncSelect(fds.a, nullptr, 101, 1 | 32);
    ASSERT_EQ(send(fds.b, "waiting", 7, 0), 7);
    int steps = 0;
    const auto start = Clock::now();
    while (MillisSince(start) < 400 && steps < 5000) {
      s.DoEvents(20);
      ++steps;
    }
    EXPECT_LT(steps, 60) << "wait steps in 400 ms";
    EXPECT_EQ(CountEvents(s.events, 1), 0);
    if (external) {
      EXPECT_EQ(0, s.lastMask & (1 | 32)) << "the host's loop watches the held socket for reading";
    }
    // Reading on again, the bytes are there at the next step.
    s.held = false;
    s.Changed();
    EXPECT_TRUE(StepUntil(s, [&] { return CountEvents(s.events, 1) > 0; }));
  }
}

// Under the host's loop a held socket whose end is read and waits behind
// the held input (spent), with nothing to send, is let go of: a reset's
// hang-up, which a poll reports whatever it asks for, would wake the host
// at once for ever. Once the owner reads on, the host is given it back,
// watched for reading. Held but not spent, it stays watched (for no
// reading): the host hears of no change. The socket given back is a new
// watch: its 2001 carries no handle (the 2002 ended the old one), and the
// handle the host gives it is the one later events carry.
TEST(SocketWait, ASpentHeldSocketIsLetGoOfUntilReadingResumes) {
  for (const bool spent : {true, false}) {
    SCOPED_TRACE(spent ? "its end read" : "its end not read");
    Fds fds;
    ASSERT_TRUE(sockettest::ConnectedPair(&fds.a, &fds.b));
    HeldSocket s;
    s.SetExternalEventLoop(1);
    s.AsyncSelect(fds.a, nullptr, 101, 1 | 32);
    ASSERT_EQ(s.registers, 1);
    s.held = true;
    s.spent = spent;
    s.Changed();
    EXPECT_EQ(s.unregisters, spent ? 1 : 0);
    EXPECT_EQ(s.registers, spent ? 1 : 2);
    void* const first = &s.watchHandles[1];
    if (spent) {
      EXPECT_EQ(first, s.unregisteredWith) << "the 2002 ended another watch";
    }
    s.held = false;
    s.Changed();
    EXPECT_EQ(s.registers, spent ? 2 : 3);
    EXPECT_EQ(s.lastMask, 1 | 32);
    EXPECT_EQ(spent ? nullptr : first, s.registeredWith) << "the handle the 2001 carried";
    void* const current = spent ? &s.watchHandles[2] : first;
    // A later change and the end carry the watch's own handle.
    s.spent = false;
    s.held = true;
    s.Changed();
    EXPECT_EQ(current, s.registeredWith);
    s.AsyncSelect(fds.a, nullptr, 101, 0);
    EXPECT_EQ(current, s.unregisteredWith);
  }
}

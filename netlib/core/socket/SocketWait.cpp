#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>

#include <tornell/core/socket/SocketCore.h>
#include <tornell/core/text/TextUtils.h>

namespace tornell {

namespace {

constexpr uint32_t kTickModulo = kTickPeriodMs;
constexpr int64_t kNsPerMs = 1000000;

// A span longer than the clock's period cannot be told apart from a shorter
// one after the wrap; such time-outs end after one period (about 11.5 days).
uint32_t SpanOf(int milliseconds) {
  if (milliseconds <= 0) return 0;
  const uint32_t span = static_cast<uint32_t>(milliseconds);
  return span < kTickModulo ? span : kTickModulo - 1;
}

// Deadlines are kept below the period; 0 means "none", so a deadline that
// falls exactly on the wrap is written as the period itself (same tick).
uint32_t DeadlineAt(uint32_t now, uint32_t span) {
  const uint32_t at = (now % kTickModulo + span) % kTickModulo;
  return at != 0 ? at : kTickModulo;
}

// The deadline now + milliseconds (0: none), remembering when it was armed.
uint32_t ArmDeadline(int milliseconds, uint32_t* armedAt) {
  if (milliseconds == 0) return 0;
  *armedAt = MonotonicTickMs();
  return DeadlineAt(*armedAt, SpanOf(milliseconds));
}

// Same unit rule for the Timeout and the idle time-out. The value is the
// caller's int (negative ones carry a meaning of their own); a number of
// seconds too large for the int is held as the longest time-out rather than
// wrapping into a short or negative one.
int ToMilliseconds(unsigned value, uint8_t millisecondsFlag) {
  const int64_t given = static_cast<int32_t>(value);
  const int64_t ms = millisecondsFlag != 0 ? given : given * 1000;
  if (ms > INT32_MAX) return INT32_MAX;
  return ms < INT32_MIN ? INT32_MIN : static_cast<int>(ms);
}

int FromMilliseconds(int value, uint8_t millisecondsFlag) {
  return millisecondsFlag != 0 ? value : value / 1000;
}

}  // namespace

uint32_t TickDistance(uint32_t from, uint32_t to) {
  return (to % kTickModulo + kTickModulo - from % kTickModulo) % kTickModulo;
}

bool TickDeadlinePassed(uint32_t armedAt, uint32_t deadline, uint32_t now) {
  return TickDistance(armedAt, now) > TickDistance(armedAt, deadline);
}

// ---- time-outs ----------------------------------------------------------------

int SocketCore::SetTimeout(unsigned value, int resetDeadline) {
  if (resetDeadline != 0) deadline_ = 0;
  timeout_ = ToMilliseconds(value, millisecondsFlag_);
  return kStatusOk;
}

uint32_t SocketCore::StartTimeout() {
  timeoutDeferred_ = 0;
  RestartIdleTimer();
  return deadline_ = ArmDeadline(timeout_, &deadlineArmedAt_);
}

// A deadline handed back (saved around a wait with another Timeout) lies at
// most half a period away: nearer ahead it is still running, behind it passed.
int SocketCore::SetDeadline(uint32_t deadline) {
  deadline_ = deadline;
  if (deadline == 0) return kStatusOk;
  const uint32_t now = MonotonicTickMs();
  deadlineArmedAt_ = TickDistance(now, deadline) <= kTickModulo / 2
                         ? now
                         : (deadline % kTickModulo + kTickModulo - 1) % kTickModulo;
  return kStatusOk;
}

int SocketCore::SetIdleTimeout(unsigned value, int resetDeadline) {
  if (resetDeadline != 0) idleDeadline_ = 0;
  idleTimeout_ = ToMilliseconds(value, millisecondsFlag_);
  RestartIdleTimer();
  return kStatusOk;
}

int SocketCore::GetIdleTimeout() const { return FromMilliseconds(idleTimeout_, millisecondsFlag_); }

uint32_t SocketCore::RestartIdleTimer() { return idleDeadline_ = ArmDeadline(idleTimeout_, &idleArmedAt_); }

bool SocketCore::DeadlinePassed() const {
  return deadline_ != 0 && TickDeadlinePassed(deadlineArmedAt_, deadline_, MonotonicTickMs());
}

uint32_t SocketCore::MsSinceTimeoutStarted() const { return TickDistance(deadlineArmedAt_, MonotonicTickMs()); }

bool SocketCore::IdleDeadlinePassed() const {
  return idleDeadline_ != 0 && TickDeadlinePassed(idleArmedAt_, idleDeadline_, MonotonicTickMs());
}

// ---- registration ----------------------------------------------------------------

int SocketCore::AsyncSelect(int descriptor, void*, unsigned message, long mask) {
  ++selectSerial_;
  eventDescriptor_ = descriptor;
  eventMessage_ = message;
  eventMask_ = mask;
  if (mask != 0) {
    int flags = fcntl(descriptor, F_GETFL);
    if (flags == -1) flags = 0;
    fcntl(descriptor, F_SETFL, flags | O_NONBLOCK);
  }
  if (externalLoop_ != 0) {
    if (externalHandle_ != nullptr) ExternalUnregisterSocket(externalHandle_);
    externalHandle_ = nullptr;
    registeredMask_ = 0;
    if (mask != 0) RegisterWatch();
  }
  return kStatusOk;
}

int SocketCore::AddEventMask(long bits) {
  eventMask_ |= bits;
  SyncExternalWatch();
  return kStatusOk;
}

int SocketCore::ClearEventMaskBits(long bits) {
  eventMask_ &= ~bits;
  SyncExternalWatch();
  return kStatusOk;
}

int SocketCore::RegisterWatch() {
  registeredMask_ = WatchedMask();
  if (registeredMask_ == 0 && SocketSpent()) {
    // A later mask with anything in it hands the socket back.
    if (externalHandle_ != nullptr) ExternalUnregisterSocket(externalHandle_);
    externalHandle_ = nullptr;
    return kStatusOk;
  }
  return RegisterSocket(eventDescriptor_, registeredMask_, externalHandle_);
}

// A host that watches exactly the registered mask with a level-triggered
// poll would wake at once, for ever, on a write interest nobody has any
// more: it hears of each change, and of nothing else.
void SocketCore::SyncRegisteredWatch() {
  if (eventDescriptor_ == -1 || WatchedMask() == registeredMask_) return;
  RegisterWatch();
}

int SocketCore::MarkReadPending() {
  readPending_ = 1;
  return kDone;
}

int SocketCore::SetExternalEventLoop(int on) {
  externalLoop_ = on != 0 ? 1 : 0;
  // A socket open already is handed to the host at the next wait step.
  registeredMask_ = 0;
  return kStatusOk;
}

int SocketCore::SetReceiveLowWater(int bytes) {
  if (bytes < 1) bytes = 1;
  if (descriptor_ == -1 || bytes == GetReceiveLowWater()) return kStatusOk;
  if (setsockopt(descriptor_, SOL_SOCKET, SO_RCVLOWAT, &bytes, sizeof bytes) != 0) return errno;
  receiveLowWater_ = bytes;
  lowWaterSocket_ = descriptor_;
  return kStatusOk;
}

// ---- wait steps ----------------------------------------------------------------------

bool SocketCore::ConsumeInterrupt() {
  if (interruptRequest_ == 0 && halted_ == 0) return false;
  interruptRequest_ = halted_;
  interrupted_ = 1;
  SetErrorText("Interrupted.");
  return true;
}

int SocketCore::DoEvents(int milliseconds, void*) {
  if (ConsumeInterrupt()) return kWaitStop;
  if (externalLoop_ == 0) {
    WaitForEvents(milliseconds);
  } else {
    // A connection that ends in this step (in its events, or by the host in
    // its wait) ends the step, as it ends a poll of its socket: nothing is
    // left to wait for.
    const int watched = eventDescriptor_;
    const uint32_t handedOn = handedOn_;
    WaitForEvents(0);
    // Bytes handed on in that pass were the step's event: the host is not
    // asked to sleep on (with input held back since, nothing of ours to watch).
    long wait = handedOn_ != handedOn ? 0 : milliseconds;
    static_cast<void>(PushHeldBytes());  // a failing socket fails the next read
    ExternalWait(wait);
    if (wait == -1) {
      interruptRequest_ = 1;
    } else if (watched == -1 || eventDescriptor_ != -1) {
      WaitForEvents(static_cast<int>(wait));
    }
  }
  if (ConsumeInterrupt()) return kWaitStop;
  if (DeadlinePassed()) {
    SetErrorText("Timeout.");
    return kWaitStop;
  }
  return kWaitGoOn;
}

int SocketCore::DoEventsOnce() {
  DoEvents(selectWait_, nullptr);
  return kStatusOk;
}

int SocketCore::PollEvents(long) { return WaitForEvents(0); }

namespace {
// One poll of the entry, tried again when a signal cut it short.
int PollOnce(pollfd& entry, int milliseconds) {
  int ready = -1;
  for (int attempt = 0; attempt < 3; ++attempt) {
    ready = poll(&entry, 1, milliseconds);
    if (ready >= 0 || errno != EINTR) break;
  }
  return ready;
}

// Polls without sleeping until the entry is ready or the monotonic clock
// passes untilNs.
int PollSpinning(pollfd& entry, int64_t untilNs) {
  for (;;) {
    const int ready = PollOnce(entry, 0);
    if (ready != 0 || MonotonicNs() > untilNs) return ready;
  }
}
}  // namespace

// Waking a thread that sleeps in poll costs the sender's processor dearly on
// some systems (an interrupt to a halted virtual processor, for each wake).
// While a bulk's marks come close behind one another, a short spin meets the
// next one awake (markSpin_ keeps it to where spins pay).
int SocketCore::WaitForMark(pollfd& entry, int milliseconds) {
  int ready = PollOnce(entry, 0);
  if (ready != 0) return ready;
  if (markSpin_.ShouldSpin()) {
    ready = PollSpinning(entry, MonotonicNs() + kLowWaterSpinNs);
    if (ready != 0) {
      markSpin_.Met();
      return ready;
    }
    markSpin_.Missed();
  }
  return PollOnce(entry, milliseconds);
}

// poll() rather than select(): an fd_set cannot hold a descriptor of 1024 or
// more. The ready bits are read as select() would see them: readable on
// data, hang-up or error; writable (only when asked) on space or error;
// exceptional on urgent data.
int SocketCore::WaitForEvents(int milliseconds, unsigned message) {
  const int result = PollAndDeliver(milliseconds, message);
  SyncExternalWatch();
  return result;
}

int SocketCore::PollAndDeliver(int milliseconds, unsigned message) {
  int fd = eventDescriptor_;
  if (fd == -1) return SleepWithoutSocket(milliseconds);
  if (readPending_ != 0) {
    const uint32_t handedOn = handedOn_;
    HandleMessage(static_cast<int>(message), static_cast<unsigned long>(fd), kEventRead);
    readPending_ = 0;
    fd = eventDescriptor_;
    if (fd == -1) return kStatusOk;
    // Bytes it handed on were the step's event (a line for GetLine, which
    // then holds input back and leaves nothing to watch): the step looks
    // for others and ends. One that brought nothing still waits, or a loop
    // of them would spin.
    if (handedOn_ != handedOn) milliseconds = 0;
  }
  const bool wantWrite = (eventMask_ & kEventWrite) != 0;
  // A socket held back and with nothing to send is not polled at all: its
  // hang-up or error, which a poll reports whatever it asks for, would end
  // every step at once.
  const bool wantRead = ReadsSocket();
  if (!wantRead && !wantWrite) return SleepWithoutSocket(milliseconds);
  pollfd entry{};
  entry.fd = fd;
  entry.events = static_cast<short>((wantRead ? POLLIN | POLLPRI : 0) | (wantWrite ? POLLOUT : 0));
  const bool lowWater = fd == descriptor_ && GetReceiveLowWater() > 1;
  int wait = milliseconds > 0 ? milliseconds : 0;
  if (lowWater && wait > kLowWaterWaitMs) wait = kLowWaterWaitMs;
  // The pending read above may have written (a handshake's end).
  if (wait > 0) static_cast<void>(PushHeldBytes());
  int ready = lowWater && wait > 0 ? WaitForMark(entry, wait) : PollOnce(entry, wait);
  // The bytes due came slower than that: the mark goes, and what has come
  // is read now.
  if (ready == 0 && lowWater && milliseconds > 0) {
    if (SetReceiveLowWater(1) == kStatusOk) ready = PollOnce(entry, 0);
  }
  int error = ready < 0 ? errno : 0;
  if (ready > 0 && (entry.revents & POLLNVAL) != 0) error = EBADF;
  if (ready < 0 && error == EINTR) return kStatusOk;
  if (error != 0) {
    if ((eventMask_ & kEventClose) != 0) {
      HandleMessage(static_cast<int>(message), static_cast<unsigned long>(fd),
                    static_cast<long>(error) << 16 | kEventClose);
    }
    return kStatusFailed;
  }
  if (ready == 0) return kStatusOk;
  return DeliverReady(fd, message, entry.revents, wantWrite);
}

// Nothing to watch (no connection yet, or one closed under the wait): the
// step still takes its time, as the poll of an idle socket does, or a loop
// that waits for its deadline or for an interrupt would spin through it. It
// sleeps to just past a deadline ahead at most, so that this very step
// reports the time-out, and not at all once an interrupt is asked for (the
// host's loop may have asked inside its wait).
int SocketCore::SleepWithoutSocket(int milliseconds) {
  if (milliseconds <= 0 || interruptRequest_ != 0) return kStatusOk;
  int64_t span = milliseconds;
  const uint32_t now = MonotonicTickMs();
  // A deadline passed before the step began bounds nothing: the caller goes
  // on after the stop it was told of (the host's DoEvents after a call that
  // ran out), and the step sleeps its time as the poll of a socket would.
  if (deadline_ != 0 && !TickDeadlinePassed(deadlineArmedAt_, deadline_, now)) {
    const int64_t left = int64_t{TickDistance(now, deadline_)} + 1;
    if (left < span) span = left;
  }
  const int64_t until = MonotonicNs() + span * kNsPerMs;
  // A signal cuts the sleep short: the rest is slept, three tries at most
  // as for a poll.
  for (int attempt = 0; attempt < 3; ++attempt) {
    const int64_t rest = until - MonotonicNs();
    if (rest <= 0) break;
    if (poll(nullptr, 0, static_cast<int>((rest + kNsPerMs - 1) / kNsPerMs)) == 0 || errno != EINTR) break;
  }
  return kStatusOk;
}

int SocketCore::DeliverReady(int fd, unsigned message, short revents, bool wantWrite) {
  const int msg = static_cast<int>(message);
  const unsigned long descriptor = static_cast<unsigned long>(fd);
  const bool readable = (revents & (POLLIN | POLLRDNORM | POLLRDBAND | POLLHUP | POLLERR)) != 0;
  const bool writable = wantWrite && (revents & (POLLOUT | POLLWRNORM | POLLWRBAND | POLLERR)) != 0;
  const bool exceptional = (revents & POLLPRI) != 0;
  // A handler that closed the socket and opened another (often under the
  // same number) gets none of the old one's readiness: a connect not yet
  // made would be taken as writable, and its connect event never come.
  const uint32_t serial = selectSerial_;
  const auto same = [&] { return selectSerial_ == serial; };
  // Bits are cleared before a handler runs, so one that registers afresh
  // (a connect to the next address) keeps what it asked for.
  if (exceptional && (eventMask_ & kEventConnect) != 0) {
    sockaddr_in peer{};
    socklen_t size = sizeof peer;
    const long error = getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &size) != 0 ? ENOTCONN : 0;
    eventMask_ &= ~kEventConnect;
    HandleMessage(msg, descriptor, error << 16 | kEventConnect);
  }
  if (writable && same()) {
    if ((eventMask_ & kEventConnect) != 0) {
      int error = 0;
      socklen_t size = sizeof error;
      if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0) error = errno;
      eventMask_ &= ~kEventConnect;
      HandleMessage(msg, descriptor, static_cast<long>(error) << 16 | kEventConnect);
    }
    if ((eventMask_ & kEventWrite) != 0 && same()) {
      eventMask_ &= ~kEventWrite;
      HandleMessage(msg, descriptor, kEventWrite);
    }
  }
  if (readable && same()) {
    HandleMessage(msg, descriptor, (eventMask_ & kEventAccept) != 0 ? kEventAccept : kEventRead);
  }
  return kStatusOk;
}

}  // namespace tornell

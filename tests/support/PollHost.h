#pragma once
// A host's own event loop around the components, as an event-driven program
// writes one: a single poll() over the sockets they registered (events 2001
// and 2002), level-triggered and watching exactly the masks they asked for
// (1 and 32: readable, 2 and 16: writable), EXTERNAL_POLL on the component of
// a ready socket and on every component at each 250 ms tick. Every run is
// bounded in time.
#include <poll.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <list>
#include <string>
#include <vector>

#include "TestSupport.h"

namespace testsupport {

using ComponentDo = int (*)(void*, int, int, void**, int*);
using ComponentDestroy = int (*)(void*);

struct LoopEvent {
  int id = 0;
  long code = 0;     // the first parameter, as an int
  std::string text;  // the second, when the event passes a text there
};

class PollHost;

// One component on the loop: its handle, what it raised (the external-loop
// events apart) and a hook the test runs inside each event.
struct LoopComponent {
  PollHost* host = nullptr;
  void* handle = nullptr;
  ComponentDo doCall = nullptr;
  ComponentDestroy destroy = nullptr;
  // Events whose second parameter is a text: Connected and Error, and
  // Disconnected of the one component that has it there.
  std::vector<int> textEvents = {1, 5};
  int bodyEvent = 0;  // HTTP Transfer (14) or IPPort DataIn (3): bytes counted
  std::vector<LoopEvent> events;
  std::string received;
  std::function<void(LoopComponent&, int id, void** argv)> onEvent;
  bool destroyed = false;
  std::chrono::steady_clock::time_point destroyedAt;
  int eventsAfterDestroy = 0;

  int Count(int id) const {
    return static_cast<int>(std::count_if(events.begin(), events.end(), [id](const LoopEvent& e) { return e.id == id; }));
  }
  const LoopEvent* Find(int id) const {
    for (const LoopEvent& e : events) {
      if (e.id == id) return &e;
    }
    return nullptr;
  }
  int Do(int method, void* argument = nullptr) {
    void* argv[2] = {argument, nullptr};
    int lengths[2] = {0, 0};
    return doCall(handle, method, argument != nullptr ? 1 : 0, argv, lengths);
  }
  // The handle is kept only to be told apart: it is freed (now, or when the
  // call that raised the running event returns).
  void Destroy() {
    destroyedAt = std::chrono::steady_clock::now();
    destroy(handle);
    destroyed = true;
  }
  // Seconds from the Destroy to now: once the call that raised the event has
  // returned, how long it ran on.
  double SecondsSinceDestroy() const {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - destroyedAt).count();
  }
};

class PollHost {
 public:
  struct Watch {
    int fd;
    long mask;
    LoopComponent* owner;
  };

  void Add(LoopComponent& component) {
    component.host = this;
    components_.push_back(&component);
  }

  static int Callback(void* context, int id, int, void** argv, int* lengths) {
    auto* component = static_cast<LoopComponent*>(context);
    PollHost& host = *component->host;
    // Destroyed inside the handler of its own 2001, a component can only end
    // that watch once the handler has returned: 2002 may follow Destroy.
    if (component->destroyed && id != 2002) ++component->eventsAfterDestroy;
    switch (id) {
      case 2000:  // argv[0] stays: the component waits that long itself
        if (component->onEvent) component->onEvent(*component, id, argv);
        return 0;
      case 2001:
        host.Register(*component, argv);
        if (component->onEvent) component->onEvent(*component, id, argv);
        return 0;
      case 2002: host.Unregister(argv[0]); return 0;
      default: break;
    }
    LoopEvent event;
    event.id = id;
    event.code = static_cast<long>(reinterpret_cast<intptr_t>(argv[0]));
    const bool hasText = std::find(component->textEvents.begin(), component->textEvents.end(), id) !=
                         component->textEvents.end();
    if (hasText && argv[1] != nullptr) event.text = static_cast<const char*>(argv[1]);
    if (id == component->bodyEvent) {
      const int at = component->bodyEvent == 14 ? 3 : 0;
      if (component->bodyEvent != 14 || event.code == 1) {
        component->received.append(static_cast<const char*>(argv[at]), static_cast<size_t>(lengths[at]));
      }
    }
    component->events.push_back(event);
    if (component->onEvent) component->onEvent(*component, id, argv);
    return 0;
  }

  // Runs the loop until done() holds; false when `milliseconds` ran out first.
  bool Run(const std::function<bool()>& done, int milliseconds) {
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(milliseconds);
    auto tick = Clock::now() + kTick;
    while (!done()) {
      const auto now = Clock::now();
      if (now >= deadline) return false;
      std::vector<pollfd> fds;
      std::vector<Watch*> owners;
      for (Watch& w : watches_) {
        pollfd entry{};
        entry.fd = w.fd;
        entry.events = static_cast<short>(((w.mask & (1 | 32)) != 0 ? POLLIN : 0) |
                                          ((w.mask & (2 | 16)) != 0 ? POLLOUT : 0));
        fds.push_back(entry);
        owners.push_back(&w);
      }
      // Rounded up: a wait cut to 0 ms would spin through the last
      // millisecond before the tick and count as wakes of the host.
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(std::min(tick, deadline) - now);
      const int ready = poll(fds.data(), fds.size(), static_cast<int>(std::max<int64_t>(left.count(), 0)));
      ++pollCalls;
      if (ready > 0) {
        for (size_t i = 0; i < fds.size(); ++i) {
          if (fds[i].revents == 0 || !Holds(owners[i])) continue;
          Poll(*owners[i]->owner);
        }
      }
      if (Clock::now() >= tick) {
        for (LoopComponent* c : components_) Poll(*c);
        tick = Clock::now() + kTick;
      }
    }
    return true;
  }

  // A run with the wall time it took and the processor time this thread
  // spent in it.
  struct Cost {
    bool done;
    double waited;
    double cpu;
  };
  Cost MeasuredRun(const std::function<bool()>& done, int milliseconds) {
    const auto cpu = ThreadCpuTime();
    const auto wall = std::chrono::steady_clock::now();
    const bool finished = Run(done, milliseconds);
    return {finished, std::chrono::duration<double>(std::chrono::steady_clock::now() - wall).count(),
            std::chrono::duration<double>(ThreadCpuTime() - cpu).count()};
  }

  // After a component was destroyed: a while of the loop brings it no event,
  // no socket of it is still watched, and none was let go of twice.
  bool QuietAfter(const LoopComponent& destroyed) {
    Run([] { return false; }, 100);
    return destroyed.eventsAfterDestroy == 0 && watches_.empty() && strayUnregisters_ == 0 && endedHandles == 0;
  }

  const std::list<Watch>& Watches() const { return watches_; }
  long pollCalls = 0;
  long registrations = 0;  // events 2001, first ones and changes alike
  double longestPoll = 0;  // seconds of the longest EXTERNAL_POLL call
  size_t mostEventsInPoll = 0;  // events the busiest EXTERNAL_POLL call raised
  // Events 2001 for a socket already watched that carry the mask it has:
  // the host is told of nothing new.
  long unchangedRegistrations = 0;
  // Events 2001 that carried the handle of a watch a 2002 had ended.
  long endedHandles = 0;

 private:
  static constexpr std::chrono::milliseconds kTick{250};

  void Poll(LoopComponent& c) {
    if (c.destroyed) return;
    void* argv[1] = {nullptr};
    int lengths[1] = {0};
    const auto started = std::chrono::steady_clock::now();
    const size_t before = c.events.size();
    c.doCall(c.handle, 2002, 1, argv, lengths);
    longestPoll = std::max(longestPoll, std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
    if (!c.destroyed && c.events.size() > before) mostEventsInPoll = std::max(mostEventsInPoll, c.events.size() - before);
  }

  bool Holds(const Watch* watch) const {
    return std::any_of(watches_.begin(), watches_.end(), [watch](const Watch& w) { return &w == watch; });
  }

  // A second 2001 for a socket already watched carries its handle: the
  // watch takes the new mask. A 2001 with no handle is a new watch; one
  // whose handle a 2002 ended finds no watch, as in a host that keeps its
  // watches by their handles: the socket is not watched again.
  void Register(LoopComponent& owner, void** argv) {
    ++registrations;
    const int fd = static_cast<int>(reinterpret_cast<intptr_t>(argv[0]));
    const long mask = static_cast<long>(reinterpret_cast<intptr_t>(argv[1]));
    auto* known = static_cast<Watch*>(argv[2]);
    const auto same = std::find_if(watches_.begin(), watches_.end(), [&](const Watch& w) {
      return (&w == known || (w.fd == fd && w.owner == &owner)) && w.mask == mask;
    });
    if (same != watches_.end()) ++unchangedRegistrations;
    if (known != nullptr && Holds(known)) {
      known->fd = fd;
      known->mask = mask;
      return;
    }
    if (known != nullptr) {
      ++endedHandles;
      return;
    }
    watches_.push_back(Watch{fd, mask, &owner});
    argv[2] = &watches_.back();
  }

  void Unregister(void* handle) {
    const size_t before = watches_.size();
    watches_.remove_if([handle](const Watch& w) { return &w == handle; });
    if (watches_.size() == before) ++strayUnregisters_;
  }

  std::list<Watch> watches_;
  std::vector<LoopComponent*> components_;
  // 2002 for a handle not watched (any more): a watch ended twice.
  int strayUnregisters_ = 0;
};

}  // namespace testsupport

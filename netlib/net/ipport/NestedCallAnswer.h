#pragma once
// A call the host makes inside one of the component's events answers the
// host: its status, and the text GetLastError gives until its next call. The
// connection's own last error, and the result that a call waiting on the
// connection will give, stay what they were, unless that call acted on the
// connection (it raised events of its own). So a Set or Config refused in an
// event is no part of the answer of the Connect, StartSSL, GetLine ... that
// raised the event, nor of the description of an event that follows.
#include <cstdint>
#include <optional>

#include <tornell/net/ipport/TcpClientCore.h>

namespace tornell {

// What a call inside an event overwrote, and the answer it left; pending
// until the next call or the event's end settles it.
struct NestedAnswerSlots {
  TcpClientCore::ErrorSlots before;
  TcpClientCore::ErrorSlots answer;
  bool pending = false;
  // Out of line: every event holds the slots' place, and few fill it.
  ~NestedAnswerSlots();
};

class NestedCallAnswer {
 public:
  explicit NestedCallAnswer(TcpClientCore& core) : core_(core) {}
  NestedCallAnswer(const NestedCallAnswer&) = delete;
  NestedCallAnswer& operator=(const NestedCallAnswer&) = delete;

  // Lives while one event is raised to the host.
  class Event {
   public:
    // Raised for every piece of input: what no call inside the event
    // needs is inline.
    explicit Event(NestedCallAnswer& owner) : owner_(owner), outer_(owner.event_) {
      ++owner_.raised_;
      owner_.event_ = this;
    }
    ~Event() {
      owner_.event_ = outer_;
      if (slots_.has_value()) Settle(owner_.core_);
    }
    Event(const Event&) = delete;
    Event& operator=(const Event&) = delete;

   private:
    friend class NestedCallAnswer;
    // What a call's answer overwrote goes back, unless something wrote
    // there since.
    void Settle(TcpClientCore& core);

    NestedCallAnswer& owner_;
    Event* outer_;
    // Made afresh by each call inside the event: most events have none.
    std::optional<NestedAnswerSlots> slots_;
  };

  // Runs `run`, one call of the host's, as a Call would: outside an event
  // that is `run` alone, with no Call to set up (GetLine, once a line).
  template <class Run>
  [[gnu::always_inline]] int Answer(Run run) {
    if (event_ == nullptr) return run();
    return AnswerInEvent(run);
  }

  // Lives while one call of the host's (Get, Set, Do) runs.
  class Call {
   public:
    // Outside an event a call answers as it is: nothing to do.
    explicit Call(NestedCallAnswer& owner) : owner_(owner), event_(owner.event_), raisedAt_(owner.raised_) {
      if (event_ != nullptr) Open();
    }
    ~Call() {
      if (event_ != nullptr) Close();
    }
    Call(const Call&) = delete;
    Call& operator=(const Call&) = delete;

   private:
    void Open();
    void Close();

    NestedCallAnswer& owner_;
    Event* event_;
    uint32_t raisedAt_;
  };

 private:
  // Out of line: the common case keeps its registers.
  template <class Run>
  [[gnu::noinline]] int AnswerInEvent(Run run) {
    Call call(*this);
    return run();
  }

  TcpClientCore& core_;
  // The innermost event being raised; null between events.
  Event* event_ = nullptr;
  uint32_t raised_ = 0;
};

}  // namespace tornell

#include <tornell/net/ipport/NestedCallAnswer.h>

namespace tornell {

NestedCallAnswer::Event::Event(NestedCallAnswer& owner) : owner_(owner), outer_(owner.event_) {
  ++owner_.raised_;
  owner_.event_ = this;
}

NestedCallAnswer::Event::~Event() {
  owner_.event_ = outer_;
  Settle(owner_.core_);
}

void NestedCallAnswer::Event::Settle(TcpClientCore& core) {
  if (!pending_) return;
  pending_ = false;
  if (core.HoldsErrorSlots(*answer_)) core.RestoreErrorSlots(*before_);
}

// The answer of the call before this one is the host's no longer: this
// call starts from the connection's own.
NestedCallAnswer::Call::Call(NestedCallAnswer& owner)
    : owner_(owner), event_(owner.event_), raisedAt_(owner.raised_) {
  if (event_ == nullptr) return;
  event_->Settle(owner_.core_);
  owner_.core_.SaveErrorSlots(event_->before_.emplace());
}

// A call that raised events acted on the connection: what it left stands.
NestedCallAnswer::Call::~Call() {
  if (event_ == nullptr || owner_.raised_ != raisedAt_) return;
  event_->pending_ = true;
  owner_.core_.SaveErrorSlots(event_->answer_.emplace());
}

}  // namespace tornell

#include <tornell/net/ipport/NestedCallAnswer.h>

namespace tornell {

NestedAnswerSlots::~NestedAnswerSlots() = default;

void NestedCallAnswer::Event::Settle(TcpClientCore& core) {
  if (!slots_.has_value() || !slots_->pending) return;
  slots_->pending = false;
  if (core.HoldsErrorSlots(slots_->answer)) core.RestoreErrorSlots(slots_->before);
}

// The answer of the call before this one is the host's no longer: this
// call starts from the connection's own.
void NestedCallAnswer::Call::Open() {
  event_->Settle(owner_.core_);
  owner_.core_.SaveErrorSlots(event_->slots_.emplace().before);
}

// A call that raised events acted on the connection: what it left stands.
void NestedCallAnswer::Call::Close() {
  if (owner_.raised_ != raisedAt_) return;
  event_->slots_->pending = true;
  owner_.core_.SaveErrorSlots(event_->slots_->answer);
}

}  // namespace tornell

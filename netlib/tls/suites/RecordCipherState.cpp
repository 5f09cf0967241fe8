/*
 * Resets, activates and copies one direction's record state; any call that reaches the cipher
 * suite returns the suite's status as its own.
 */
#include <tornell/tls/suites/RecordCipherState.h>

namespace tornell {

// The members' initializers are the state Reset leaves.
RecordCipherState::RecordCipherState() = default;

int RecordCipherState::Reset() {
  compressionMethod = 0;
  sequence = 0;
  active = 0;
  // The plain fields are cleared before the suite is reset, so they stay cleared even when the
  // suite's reset fails.
  return suite.Reset();
}

int RecordCipherState::Activate() {
  active = 1;
  sequence = 0;
  return kStatusOk;
}

int RecordCipherState::CopyFrom(const RecordCipherState& other) {
  // Copying onto itself would only rewrite the same values, so it returns at once.
  if (this == &other) return kStatusOk;
  compressionMethod = other.compressionMethod;
  sequence = other.sequence;
  active = other.active;
  return suite.CopyFrom(other.suite);
}

}  // namespace tornell

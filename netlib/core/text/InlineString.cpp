/*
 * Holds the process-wide wipe and fault-injection settings, the out-of-line wipe, and the one
 * compilation of each InlineString size.
 */
#include <tornell/core/text/InlineString.h>

#include <string.h>

#include <tornell/core/buffer/AllocationFault.h>
#include <tornell/core/secure/SecureWipe.h>

namespace tornell {

int g_zeroMemory = 0;
int g_allocationFaultCountdown = 0;

bool AllocationFaultInjected() {
  // A countdown of 3 makes the third call fault; at zero it stays there, so no later call faults.
  return g_allocationFaultCountdown > 0 && --g_allocationFaultCountdown == 0;
}

namespace detail {

void WipeBytes(void* data, size_t length) { SecureWipe(data, length); }

}  // namespace detail

// The instances the library uses, compiled once here.
template class InlineString<20>;
template class InlineString<30>;
template class InlineString<50>;
template class InlineString<99>;
template class InlineString<1024>;
template class InlineString<16384>;

}  // namespace tornell

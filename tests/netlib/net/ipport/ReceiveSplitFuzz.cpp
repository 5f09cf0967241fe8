// libFuzzer target for the IPPort receive path under mode changes made
// inside DataIn (see ReceiveSplitHarness.h for the input).
#include <cstddef>
#include <cstdint>

#include "../../../support/FuzzRequire.h"
#include "ReceiveSplitHarness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string broken = ipporttest::RunSplit(data, size);
  Require(broken.empty(), broken.c_str());
  return 0;
}

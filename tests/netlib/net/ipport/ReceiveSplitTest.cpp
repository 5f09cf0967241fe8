// The receive path's invariant under mode changes made inside DataIn, over
// a fixed set of generated inputs: every byte delivered once and in order.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "ReceiveSplitHarness.h"

// Inputs that once broke the invariant.
TEST(IPPortReceiveSplit, KnownInputsKeepEveryByte) {
  const std::vector<std::vector<uint8_t>> inputs = {
      // RecordLength back to 0 with more bytes short of a record than
      // MaxLineLength: they came raw, in one piece.
      {0x01, 0x32, 0x88, 0x01, 0x24, 0x01, 0x32, 0x01, 0x30, 0x01, 0x3b},
  };
  for (const auto& input : inputs) EXPECT_EQ("", ipporttest::RunSplit(input.data(), input.size()));
}

TEST(IPPortReceiveSplit, ModeChangesInsideDataInKeepEveryByte) {
  uint32_t state = 12345;
  auto next = [&state] {
    state = state * 1103515245u + 12345u;
    return static_cast<uint8_t>(state >> 16);
  };
  // Bytes drawn mostly from the ones that matter: the terminator, CR, LF,
  // and 'A', which read as a script step holds the input or lets it go.
  const uint8_t kAlphabet[] = {';', ';', 'a', 'b', '\r', '\n', 0, 'z', 'A'};
  for (int run = 0; run < 3000; ++run) {
    std::vector<uint8_t> input;
    input.push_back(next());
    const int steps = 1 + next() % 12;
    for (int s = 0; s < steps; ++s) {
      const uint8_t n = next() % 24;
      input.push_back(n);
      for (int i = 0; i < n; ++i) input.push_back(kAlphabet[next() % sizeof kAlphabet]);
    }
    const std::string broken = ipporttest::RunSplit(input.data(), input.size());
    ASSERT_EQ("", broken) << "run " << run;
  }
}

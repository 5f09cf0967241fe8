#pragma once
// Whether a wait for a socket's low-water mark spins before it sleeps. A
// bulk's spins mostly meet the mark and now and then miss it; a run of
// misses means a slow sender, or one that needs the processor the reader
// spins on, where spinning only wastes it or holds the mark back. From the
// third miss in a row, each miss makes twice as many of the next waits sleep
// at once (2, 4, ... up to 64); a spin that meets the mark ends the run.
#include <cstdint>

namespace tornell {

struct SpinBackoff {
  // Misses counted in a row; the skips stop growing there, at 1 << (8 - 2).
  static constexpr int kCountedMisses = 8;

  bool ShouldSpin() {
    if (skips == 0) return true;
    --skips;
    return false;
  }
  void Met() { missesInRow = 0; }
  void Missed() {
    if (missesInRow < kCountedMisses) ++missesInRow;
    skips = static_cast<uint8_t>(missesInRow < 3 ? 0 : 1 << (missesInRow - 2));
  }

  uint8_t skips = 0;
  uint8_t missesInRow = 0;
};

}  // namespace tornell

#pragma once
// How a call ends, decided once for both modes: open from the call's start
// until its end is settled; the end noted (the first one wins) with its
// code and text; the first failure reported on the way, which need not
// end it.
#include <cstdint>

#include <tornell/core/text/ByteString.h>

namespace tornell {

struct HttpRequestEnd {
  uint8_t open = 0;
  uint8_t ending = 0;
  int code = 0;
  ByteString text;
  int causeCode = 0;
  ShortString causeText;
};

}  // namespace tornell

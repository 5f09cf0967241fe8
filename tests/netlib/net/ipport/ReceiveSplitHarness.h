// The IPPort receive path, fed without a socket, under a handler that
// changes EOL (";" or none) and RecordLength inside DataIn as a script says.
// Whatever it changes, the pieces handed to DataIn, each line given back the
// terminator taken from it, are the bytes fed: once each and in order; and
// under an EOL no piece but a record is longer than MaxLineLength.
//
// The input: a first byte whose low bits give MaxLineLength (1 to 32) and
// whose top bit sets SplitCRLF off or ";" as the first EOL; then steps of a
// length byte and that many stream bytes, each step fed at once. The script
// is the stream itself read backwards, one byte per DataIn, and, while the
// handler holds the input back (ReceiveEnabled 0), one byte more after each
// step fed: a change made then finds the queue holding input (a record
// length set back to 0 puts the bytes short of a record ahead of it); the
// next byte says whether the hold ends there.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include <tornell/net/component/ComponentHandle.h>
#include <tornell/net/ipport/IPPort.h>
#include <tornell/net/ipport/IPPortEntry.h>

namespace ipporttest {

struct SplitRun {
  void* port = nullptr;
  std::string fed;
  std::string got;
  size_t scriptAt = 0;
  bool eolSet = false;
  int recordLength = 0;
  int depth = 0;
  bool nested = false;
  int maxLine = 0;
  bool oversize = false;
  bool held = false;
  // Off for the last pass, which takes out what is held as it is.
  bool scripted = true;

  void SetEol(bool on) {
    eolSet = on;
    static_cast<void>(Tornell_IPPort_Set(port, 5, 0, ";", on ? 1 : 0));
  }
  void SetRecordLength(int n) {
    recordLength = n;
    static_cast<void>(Tornell_IPPort_Set(port, 17, 0, reinterpret_cast<void*>(static_cast<intptr_t>(n)), 0));
  }
  void SetHeld(bool on) {
    held = on;
    static_cast<void>(Tornell_IPPort_Set(port, 1, 0, reinterpret_cast<void*>(static_cast<intptr_t>(on ? 0 : 1)), 0));
  }
  unsigned char NextStep() {
    unsigned char step = 0;
    if (scripted && !fed.empty()) step = static_cast<unsigned char>(fed[fed.size() - 1 - scriptAt % fed.size()]);
    ++scriptAt;
    return step;
  }
  void Act(unsigned char step) {
    switch (step % 5) {
      case 1: SetEol(!eolSet); break;
      case 2: SetRecordLength(step / 5 % 9); break;
      case 3: SetEol(step & 0x80); SetRecordLength(0); break;
      case 4: SetRecordLength(step / 5 % 4 + 1); SetEol(false); break;
      default:
        if (step / 5 % 7 == 6) SetHeld(!held);
        break;
    }
  }
  void OnData(const char* data, int length, int eol) {
    if (depth != 0) nested = true;
    ++depth;
    got.append(data, static_cast<size_t>(length));
    if (eolSet && recordLength < 1 && length > maxLine) oversize = true;
    // A line lost its terminator; pieces, records and what came without an
    // EOL lost nothing.
    if (eol != 0 && eolSet && recordLength < 1) got.push_back(';');
    Act(NextStep());
    --depth;
  }
};

inline int SplitCallback(void* context, int id, int, void** argv, int* lengths) {
  if (id == 3) {
    static_cast<SplitRun*>(context)->OnData(static_cast<const char*>(argv[0]), lengths[0],
                                            static_cast<int>(reinterpret_cast<intptr_t>(argv[1])));
  }
  return 0;
}

// Empty when the run kept every byte once and in order, else what broke.
inline std::string RunSplit(const uint8_t* input, size_t size) {
  if (size == 0) return "";
  SplitRun run;
  // The stream first, so the script can read it.
  for (size_t at = 1; at < size;) {
    const size_t n = input[at];
    const size_t take = n < size - at - 1 ? n : size - at - 1;
    run.fed.append(reinterpret_cast<const char*>(input + at + 1), take);
    at += 1 + take;
  }
  void* handle = Tornell_IPPort_Create(SplitCallback, &run);
  if (handle == nullptr) return "no memory";
  run.port = handle;
  auto& core = static_cast<tornell::IPPort*>(static_cast<tornell::ComponentHandle*>(handle))->Core();
  // The TLS input queue, which decrypted bytes reach, without a handshake.
  static_cast<void>(Tornell_IPPort_Set(handle, 29, 0, reinterpret_cast<void*>(static_cast<intptr_t>(0)), 0));
  run.maxLine = input[0] % 32 + 1;
  const std::string length = "MaxLineLength=" + std::to_string(run.maxLine);
  void* argv[2] = {const_cast<char*>(length.c_str()), nullptr};
  int lengths[2] = {0, 0};
  static_cast<void>(Tornell_IPPort_Do(handle, 2, 2, argv, lengths));
  run.SetEol((input[0] & 0x80) != 0);
  size_t fedSoFar = 0;
  for (size_t at = 1; at < size;) {
    const size_t n = input[at];
    const size_t take = n < size - at - 1 ? n : size - at - 1;
    static_cast<void>(core.DeliverTlsData(run.fed.data() + fedSoFar, static_cast<int>(take)));
    fedSoFar += take;
    at += 1 + take;
    if (run.held) {
      run.Act(run.NextStep());
      if (run.NextStep() % 2 == 0) run.SetHeld(false);
      static_cast<void>(core.DeliverTlsData(nullptr, 0));
    }
  }
  // What is still held comes out as it is.
  run.scripted = false;
  run.SetRecordLength(0);
  run.SetEol(false);
  run.SetHeld(false);
  static_cast<void>(core.DeliverTlsData(nullptr, 0));
  Tornell_IPPort_Destroy(handle);
  if (run.nested) return "DataIn raised inside DataIn";
  if (run.oversize) return "a piece under an EOL longer than MaxLineLength";
  if (run.got != run.fed) return "delivered bytes differ from the bytes fed";
  return "";
}

}  // namespace ipporttest

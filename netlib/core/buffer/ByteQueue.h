#pragma once
// Fixed-capacity receive queue: the socket reads straight into it, and records
// (everything stored, up to a terminator, or a line) are handed out in place.
#include <cstdint>

#include <tornell/core/base/StatusCodes.h>

namespace tornell {

// Most members answer kDone (1) or kNotDone (0): whether the step happened.
class ByteQueue {
 public:
  ByteQueue() { Reset(); }
  ~ByteQueue() { Release(); }
  ByteQueue(const ByteQueue&) = delete;
  ByteQueue& operator=(const ByteQueue&) = delete;

  int Reset();
  int Release();
  [[nodiscard]] int Allocate(unsigned capacity);
  // The capacity alone: the block is made when bytes first go in (a queue
  // of a connection that never reads costs nothing), and a block of this
  // capacity already made is kept. A write that cannot have it fails as one
  // that finds no room; BuildBlock tells the two apart beforehand.
  int Reserve(unsigned capacity);
  // False when the block of the capacity cannot be had.
  [[nodiscard]] bool BuildBlock();
  int Clear();
  int Compact();

  [[nodiscard]] int SetTerminator(const void* bytes, unsigned length);
  // Line mode: a line ends at CR, LF or a pair of them, also one split
  // across reads. A line end handed out at the last byte held leaves its
  // partner pending: it is dropped when it comes, whatever the framing then.
  int SetLineMode(int on) {
    // GetLine sets it at every call: the terminator it has stays.
    if (on != 0 && SplitsCrlf()) return kDone;
    return ChangeLineMode(on);
  }
  int IsLineMode() const { return lineMode_; }
  // Line mode with the CR LF terminator SetLineMode gives it.
  bool SplitsCrlf() const { return splitsCrlf_ != 0; }
  int GetTerminator(char** bytes, int* length) const;
  // While on, ReadRecord hands out everything held whatever the terminator:
  // the reader frames the bytes itself (fixed-length records).
  void SetTakeAll(int on) { takeAll_ = on != 0 ? 1 : 0; }
  int IsTakeAll() const { return takeAll_; }
  unsigned TerminatorLength() const { return terminator_ != nullptr ? terminatorLength_ : 0; }
  // The byte that would complete the last line end, 0 when none is pending.
  int PendingPartner() const { return pendingByte_; }
  // The bytes that come next start a stream of their own.
  void ForgetPendingPartner() { pendingByte_ = 0; }
  // A line end handed out before these bytes (by the reader that kept
  // them) may have its partner at their front.
  void SetPendingPartner(unsigned char partner) { pendingByte_ = partner; }
  // Takes the other queue's framing (terminator and line mode); the pending
  // partner stays with the bytes of each queue.
  [[nodiscard]] int CopyFramingFrom(const ByteQueue& other);

  [[nodiscard]] int Append(const void* bytes, unsigned n);
  // Puts bytes back in front of those held, to be read first.
  [[nodiscard]] int Prepend(const void* bytes, unsigned n);
  int GetWriteSpan(char** at, unsigned* size);
  [[nodiscard]] int CommitWrite(unsigned n);

  // Inline: a reader that takes a line at a time asks it for every line.
  // Each reader below drops a pending line end's partner first.
  int ReadRecord(char** out, unsigned* n) {
    if (takeAll_ != 0 || terminator_ == nullptr) {
      *n = 0;
      return ReadAvailable(out, n);
    }
    if (lineMode_) return ReadLine(out, n);
    return ReadTerminated(out, n);
  }
  int ReadRecord(char*& out, int& n) {
    unsigned count = 0;
    const int result = ReadRecord(&out, &count);
    n = static_cast<int>(count);
    return result;
  }
  // Inline, as ReadRecord: a line at a time costs no call but the scan.
  int ReadLine(char** out, unsigned* n) {
    DropPendingPartner();
    if (length_ == 0) return kNotDone;
    char* first = buffer_ + start_;
    const unsigned i = LineEnd(first, length_);
    if (i == length_) {
      Compact();
      return kNotDone;
    }
    *out = first;
    *n = i;
    unsigned used = i + 1;
    if (i + 1 < length_) {
      if (first[i] + first[i + 1] == '\r' + '\n') ++used;
    } else {
      pendingByte_ = first[i] == '\r' ? '\n' : '\r';
    }
    Consume(used);
    return kDone;
  }
  int ReadAvailable(char** out, unsigned* n);
  static int Find(const void* data, unsigned length, const void* pattern, unsigned patternLength);
  // The index of the first CR or LF, or length when there is none.
  static unsigned LineEnd(const char* bytes, unsigned length);

  unsigned Capacity() const { return capacity_; }
  unsigned Length() const { return length_; }
  unsigned FreeSpace() const { return capacity_ - length_; }
  unsigned TailSpace() const { return capacity_ - length_ - start_; }

 private:
  void Consume(unsigned n) {
    start_ += n;
    length_ -= n;
    if (length_ == 0) start_ = 0;
  }
  void DropPendingPartner() {
    if (pendingByte_ != 0) DropPartnerIfThere();
  }
  void DropPartnerIfThere();
  int ChangeLineMode(int on);
  // Every change of the terminator or the line mode ends here.
  void NoteFraming() {
    splitsCrlf_ = lineMode_ != 0 && terminatorLength_ == 2 && terminator_[0] == '\r' && terminator_[1] == '\n';
  }
  int ReadTerminated(char** out, unsigned* n);

  char* buffer_ = nullptr;
  unsigned capacity_ = 0;
  unsigned start_ = 0;
  unsigned length_ = 0;
  char* terminator_ = nullptr;
  unsigned terminatorLength_ = 0;
  unsigned char lineMode_ = 0;
  unsigned char pendingByte_ = 0;
  unsigned char takeAll_ = 0;
  // What SplitsCrlf answers, asked at every GetLine.
  unsigned char splitsCrlf_ = 0;
};

}  // namespace tornell

#include <tornell/core/buffer/ByteQueue.h>
#include <tornell/core/buffer/AllocationFault.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using namespace tornell;

namespace {

// Feeds the reads one after another and collects every record handed out.
std::vector<std::string> Records(ByteQueue& q, const std::vector<std::string>& reads) {
  std::vector<std::string> out;
  for (const std::string& r : reads) {
    char* at = nullptr;
    unsigned size = static_cast<unsigned>(r.size());
    q.GetWriteSpan(&at, &size);
    EXPECT_GE(size, r.size());
    std::memcpy(at, r.data(), r.size());
    EXPECT_EQ(q.CommitWrite(static_cast<unsigned>(r.size())), 1);
    char* record = nullptr;
    unsigned n = 0;
    while (q.ReadRecord(&record, &n) == 1) out.emplace_back(record, n);
  }
  return out;
}

using Lines = std::vector<std::string>;

}  // namespace

TEST(ByteQueue, LineEndsIncludingPairsSplitAcrossReads) {
  struct Case {
    Lines reads;
    Lines lines;
  } cases[] = {
      {{"ab\r\ncd\n"}, {"ab", "cd"}},
      {{"ab\r", "\ncd\r\n"}, {"ab", "cd"}},           // CR LF split across two reads
      {{"ab\n", "\rcd\n"}, {"ab", "cd"}},             // LF CR split as well
      {{"ab\r", "\n", "\rx\r\n"}, {"ab", "", "x"}},   // a lone CR ends an empty line
      // The LF owed by a CR at the end of a read is owed by the next byte
      // alone: past it, an LF ends a line of its own.
      {{"a\r", "b\n\nc\n"}, {"a", "b", "", "c"}},
      {{"a\r\rb\n"}, {"a", "", "b"}},
      {{"par", "tial", "\n"}, {"partial"}},
  };
  for (const Case& c : cases) {
    ByteQueue q;
    ASSERT_EQ(q.Allocate(64), 1);
    q.SetLineMode(1);
    EXPECT_EQ(Records(q, c.reads), c.lines) << c.reads[0];
  }
}

// The block scan finds the first CR or LF where a byte loop does: at every
// place in and around its blocks of sixteen, in buffers that end within a
// block or past it, and in none; a CR LF or LF CR pair ends at its first byte.
TEST(ByteQueue, TheLineEndScanFindsTheFirstCrOrLf) {
  for (unsigned length = 0; length <= 100; ++length) {
    for (unsigned at = 0; at <= length; ++at) {
      for (const char end : {'\r', '\n'}) {
        std::string bytes(length + 1, 'x');
        if (at < length) bytes[at] = end;
        if (at + 1 < length) bytes[at + 1] = end == '\r' ? '\n' : '\r';
        bytes[length] = '\n';  // past the length: never seen
        ASSERT_EQ(ByteQueue::LineEnd(bytes.data(), length), at) << "length " << length;
      }
    }
  }
}

// The partner of a line end handed out at the last byte belongs to that line
// end, whatever framing is set before it comes: line mode set again (as each
// GetLine does), a terminator, no framing (the raw queue under TLS). A
// cleared queue (a new connection's) owes it nothing: its LF ends an empty
// line.
TEST(ByteQueue, ALineEndsPartnerIsDroppedUnderTheFramingSetAfterIt) {
  struct Case {
    const char* name;
    void (*reframe)(ByteQueue&);
    const char* next;  // the read after it, its LF first
    Lines lines = {"ab", "cd"};
  } cases[] = {
      {"line mode again", [](ByteQueue& q) { q.SetLineMode(1); }, "\ncd\n"},
      {"a terminator", [](ByteQueue& q) { q.SetLineMode(0); static_cast<void>(q.SetTerminator(";", 1)); }, "\ncd;"},
      {"none", [](ByteQueue& q) { q.SetLineMode(0); }, "\ncd"},
      {"cleared", [](ByteQueue& q) { static_cast<void>(q.Clear()); }, "\ncd\r\n", {"ab", "", "cd"}},
  };
  for (const Case& c : cases) {
    ByteQueue q;
    ASSERT_EQ(q.Allocate(64), 1);
    q.SetLineMode(1);
    Lines got = Records(q, {"ab\r"});
    EXPECT_NE(0, q.PendingPartner()) << c.name;
    c.reframe(q);
    for (const std::string& line : Records(q, {c.next})) got.push_back(line);
    EXPECT_EQ(c.lines, got) << c.name;
  }
}

// A reset queue frames as a new one: line mode set again splits at each
// line end, whatever framing it had before. A reset, or a release of its
// block before it is allocated again.
TEST(ByteQueue, LineModeSetAgainAfterAResetSplitsLines) {
  struct Case {
    const char* name;
    void (*reset)(ByteQueue&);
  } cases[] = {
      {"Reset", [](ByteQueue& q) { static_cast<void>(q.Reset()); }},
      {"Release", [](ByteQueue& q) { static_cast<void>(q.Release()); }},
  };
  for (const Case& c : cases) {
    ByteQueue q;
    ASSERT_EQ(q.Allocate(64), 1);
    q.SetLineMode(1);
    c.reset(q);
    ASSERT_EQ(q.Allocate(64), 1);
    q.SetLineMode(1);
    EXPECT_TRUE(q.SplitsCrlf()) << c.name;
    EXPECT_EQ(Records(q, {"x\r\ny\r\n"}), (Lines{"x", "y"})) << c.name;
  }
}

// The framing goes to another queue whole; the partner due stays with the
// bytes it belongs to.
TEST(ByteQueue, FramingCopiedToAnotherQueue) {
  ByteQueue plain;
  ByteQueue secure;
  ASSERT_EQ(plain.Allocate(64), 1);
  ASSERT_EQ(secure.Allocate(64), 1);
  plain.SetLineMode(1);
  EXPECT_EQ(Records(plain, {"ab\r"}), Lines{"ab"});
  ASSERT_EQ(secure.CopyFramingFrom(plain), 1);
  plain.SetLineMode(0);
  EXPECT_EQ(secure.IsLineMode(), 1);
  EXPECT_EQ(secure.PendingPartner(), 0);
  EXPECT_EQ(Records(secure, {"x\ry\n"}), (Lines{"x", "y"}));
  EXPECT_EQ(Records(plain, {"\n\x16\x03"}), Lines{"\x16\x03"});
}

TEST(ByteQueue, TerminatorAndWholeRecords) {
  ByteQueue q;
  EXPECT_EQ(tornell::kDone, q.Allocate(32));
  EXPECT_EQ(q.SetTerminator("||", 2), 1);
  EXPECT_EQ(Records(q, {"x||y"}), Lines{"x"});
  EXPECT_EQ(q.Length(), 1u);  // y waits for its terminator
  EXPECT_EQ(Records(q, {"z||"}), Lines{"yz"});
  char* t = nullptr;
  int tl = 0;
  q.GetTerminator(&t, &tl);
  EXPECT_EQ(std::string(t, tl), "||");

  EXPECT_EQ(tornell::kDone, q.SetTerminator(nullptr, 0));
  EXPECT_EQ(q.TerminatorLength(), 0u);
  EXPECT_EQ(Records(q, {"all of it"}), Lines{"all of it"});
  EXPECT_EQ(q.Length(), 0u);

  EXPECT_EQ(tornell::kDone, q.Append("abcdef", 6));
  char* out = nullptr;
  unsigned n = 3;
  EXPECT_EQ(q.ReadAvailable(&out, &n), 1);
  EXPECT_EQ(std::string(out, n), "abc");
  n = 0;
  EXPECT_EQ(q.ReadAvailable(&out, &n), 1);
  EXPECT_EQ(std::string(out, n), "def");
  EXPECT_EQ(q.ReadAvailable(&out, &n), 0);
  EXPECT_EQ(n, 0u);

  int length = -1;
  EXPECT_EQ(tornell::kDone, q.Append("qq", 2));
  EXPECT_EQ(q.ReadRecord(out, length), 1);
  EXPECT_EQ(length, 2);
}

TEST(ByteQueue, SpaceAndCompaction) {
  ByteQueue q;
  EXPECT_EQ(tornell::kDone, q.Allocate(16));
  EXPECT_EQ(tornell::kDone, q.Append("01234567abcdef", 14));
  char* out = nullptr;
  unsigned n = 8;
  q.ReadAvailable(&out, &n);  // 6 bytes left at start 8
  EXPECT_EQ(q.TailSpace(), 2u);
  EXPECT_EQ(q.Append("0123456789", 10), 1);  // compacts to make room
  EXPECT_EQ(q.Length(), 16u);
  n = 0;
  q.ReadAvailable(&out, &n);
  EXPECT_EQ(std::string(out, n), "abcdef0123456789");

  EXPECT_EQ(tornell::kDone, q.Append("abcdef", 6));
  EXPECT_EQ(q.Append("01234567890", 11), 0);  // too big: nothing stored
  EXPECT_EQ(q.Length(), 6u);
  EXPECT_EQ(q.CommitWrite(11), 0);

  EXPECT_EQ(q.Allocate(16), 1);  // same capacity: same buffer, emptied
  EXPECT_EQ(q.Length(), 0u);

  // The write span: compacted when the wanted size passes the tail.
  ByteQueue s;
  EXPECT_EQ(tornell::kDone, s.Allocate(8));
  EXPECT_EQ(tornell::kDone, s.Append("abcdef", 6));
  n = 4;
  s.ReadAvailable(&out, &n);  // "ef" left at start 4
  char* at = nullptr;
  unsigned size = 5;
  EXPECT_EQ(s.GetWriteSpan(&at, &size), 1);
  EXPECT_EQ(size, 6u);
  std::memcpy(at, "ghijkl", 6);
  EXPECT_EQ(s.CommitWrite(6), 1);
  n = 0;
  s.ReadAvailable(&out, &n);
  EXPECT_EQ(std::string(out, n), "efghijkl");
  EXPECT_EQ(tornell::kDone, s.Append("xy", 2));
  size = 7;  // more than is free: the whole free span and 0
  EXPECT_EQ(s.GetWriteSpan(&at, &size), 0);
  EXPECT_EQ(size, 6u);
  EXPECT_EQ(ByteQueue::Find("abcabd", 6, "abd", 3), 3);
  EXPECT_EQ(ByteQueue::Find("ab", 2, "abc", 3), -1);
  EXPECT_EQ(ByteQueue::Find("ab", 2, "", 0), -1);
}

// A record handed out in place may be terminated for a moment by its reader,
// who reads the byte after it first: where the record ends the bytes held,
// that byte (the spare one past the capacity included) is one no read has
// reached yet, and reads as zero rather than as whatever the heap held.
TEST(ByteQueue, ByteAfterTheHeldBytesIsWritten) {
  struct Case {
    const char* name;
    unsigned capacity;
    std::vector<std::string> reads;
  } cases[] = {
      {"one short read", 64, {"abc"}},
      {"a read that fills the queue", 16, {"0123456789abcdef"}},
      {"two reads", 64, {"abc", "defgh"}},
  };
  // A reserved queue makes its block at the first write; it is zeroed too.
  for (const Case& c : cases) for (const bool reserved : {false, true}) {
    ByteQueue q;
    ASSERT_EQ(reserved ? q.Reserve(c.capacity) : q.Allocate(c.capacity), tornell::kDone);
    unsigned total = 0;
    for (const std::string& r : c.reads) {
      char* at = nullptr;
      unsigned size = static_cast<unsigned>(r.size());
      q.GetWriteSpan(&at, &size);
      std::memcpy(at, r.data(), r.size());
      ASSERT_EQ(q.CommitWrite(static_cast<unsigned>(r.size())), tornell::kDone) << c.name;
      total += static_cast<unsigned>(r.size());
    }
    char* out = nullptr;
    unsigned n = 0;
    ASSERT_EQ(q.ReadAvailable(&out, &n), tornell::kDone) << c.name;
    ASSERT_EQ(n, total) << c.name;
    EXPECT_EQ(out[n], '\0') << c.name << (reserved ? " (reserved)" : "");
  }
}

// A block that cannot be had fails the write as a full queue does, with
// nothing written anywhere; the capacity stays, and the next write makes it.
TEST(ByteQueue, AReservedQueueMakesItsBlockAtItsFirstWrite) {
  ByteQueue q;
  ASSERT_EQ(q.Reserve(16), tornell::kDone);
  EXPECT_EQ(q.Capacity(), 16u);
  EXPECT_EQ(q.FreeSpace(), 16u);
  char* at = nullptr;
  unsigned size = 4;
  tornell::g_allocationFaultCountdown = 1;
  EXPECT_EQ(q.GetWriteSpan(&at, &size), tornell::kNotDone);
  EXPECT_EQ(size, 0u);
  tornell::g_allocationFaultCountdown = 1;
  EXPECT_EQ(q.Append("abcd", 4), tornell::kNotDone);
  tornell::g_allocationFaultCountdown = 1;
  EXPECT_EQ(q.Prepend("abcd", 4), tornell::kNotDone);
  tornell::g_allocationFaultCountdown = 0;
  EXPECT_EQ(q.Length(), 0u);
  EXPECT_EQ(q.Capacity(), 16u);
  ASSERT_EQ(q.Append("abcd", 4), tornell::kDone);
  ASSERT_EQ(q.Reserve(16), tornell::kDone);  // the same capacity keeps the block, emptied
  EXPECT_EQ(q.Length(), 0u);
  tornell::g_allocationFaultCountdown = 1;
  EXPECT_EQ(q.Append("efgh", 4), tornell::kDone);
  tornell::g_allocationFaultCountdown = 0;
  char* out = nullptr;
  unsigned n = 0;
  ASSERT_EQ(q.ReadAvailable(&out, &n), tornell::kDone);
  EXPECT_EQ(std::string(out, n), "efgh");
}

// Take-all hands out everything held whatever the terminator (the partner
// of a line end already handed out excepted); bytes put back in front are
// read first, under the terminator then set.
TEST(ByteQueue, TakeAllAndPutBack) {
  ByteQueue q;
  ASSERT_EQ(q.Allocate(16), 1);
  ASSERT_EQ(q.SetLineMode(1), 1);
  EXPECT_EQ(Records(q, {"ab\r"}), (Lines{"ab"}));
  q.SetTakeAll(1);
  EXPECT_EQ(Records(q, {"\ncd\r\nef"}), (Lines{"cd\r\nef"}));
  q.SetTakeAll(0);
  ASSERT_EQ(q.SetLineMode(0), 1);
  ASSERT_EQ(q.SetTerminator(";", 1), 1);
  ASSERT_EQ(q.Append("c;d", 3), 1);
  ASSERT_EQ(q.Prepend("a;b", 3), 1);
  EXPECT_EQ(Records(q, {";"}), (Lines{"a", "bc", "d"}));
  // Room is what the capacity leaves, wherever the held bytes start.
  ASSERT_EQ(q.Append("0123456789", 10), 1);
  char* record = nullptr;
  unsigned n = 4;
  ASSERT_EQ(q.ReadAvailable(&record, &n), 1);
  EXPECT_EQ(q.Prepend("abcdefghij", 10), 1);
  EXPECT_EQ(q.Prepend("x", 1), 0);
  n = 0;
  ASSERT_EQ(q.ReadAvailable(&record, &n), 1);
  EXPECT_EQ(std::string(record, n), "abcdefghij456789");
}

/*
 * Checks the byte buffer used for wire data. Big-endian puts append at the end and advance a
 * position, and gets and peeks read back from the position or from an absolute offset. Short or
 * out-of-range reads fail without moving or changing anything. Copies made by the copy constructor
 * share bytes with their source but keep their own position, while Assign makes an independent
 * copy. The tests also cover patching at fixed offsets, length- and bit-count-prefixed reads, and
 * the free big-endian helpers.
 */
#include <tornell/core/buffer/WireBuffer.h>

#include <gtest/gtest.h>

#include <string>

#include <tornell/core/buffer/BigEndian.h>

using namespace tornell;

namespace {
// Builds the string from Data and Length rather than from a terminator, so the zero bytes the puts
// write stay in the comparison.
std::string Bytes(const WireBuffer& b) { return std::string(b.Data(), b.Length()); }
}  // namespace

TEST(WireBuffer, PutLayoutAndGetBack) {
  WireBuffer b;
  EXPECT_EQ(b.PutU16(0x1234), 0);
  EXPECT_EQ(b.PutU24(0x102), 0);
  EXPECT_EQ(Bytes(b), std::string("\x12\x34\x00\x01\x02", 5));
  EXPECT_EQ(b.Position(), 5);
  // Each put keeps only as many low bytes as its width, so 0x1FF gives 0xFF and -1 as a 32-bit
  // value gives four 0xFF bytes.
  EXPECT_EQ(0, b.PutU8(0x1FF));
  EXPECT_EQ(0, b.PutU32(-1));
  EXPECT_EQ(0, b.PutU64(0x0102030405060708LL));
  // Offset 1 and length 2 of "xyz" append just "yz", bringing the total to 5 + 1 + 4 + 8 + 2 = 20
  // bytes.
  EXPECT_EQ(0, b.PutBytes("xyz", 1, 2));
  EXPECT_EQ(Bytes(b), std::string("\x12\x34\x00\x01\x02\xFF\xFF\xFF\xFF\xFF\x01\x02\x03\x04\x05\x06\x07\x08yz", 20));
  b.Rewind();
  EXPECT_EQ(b.GetU16(), 0x1234);
  EXPECT_EQ(b.GetU24(), 0x102);
  EXPECT_EQ(b.GetU8(), 0xFF);
  int value = 0;
  // The out-parameter form returns a status and stores the value; after 2 + 3 + 1 + 4 bytes read,
  // the position is 10, so 10 of the 20 bytes remain.
  EXPECT_EQ(b.GetU32(value), 0);
  EXPECT_EQ(value, -1);
  EXPECT_EQ(b.Remaining(), 10);
  // Peeks take absolute offsets, not offsets from the position: bytes 1 to 3 are 34 00 01, whereas
  // from position 10 they would be 02 03 04. A peek that would run past byte 19, or one that
  // starts before 0, yields -1.
  EXPECT_EQ(b.PeekU24(1), 0x340001);
  EXPECT_EQ(b.PeekU16(19), -1);
  EXPECT_EQ(b.PeekU8(-1), -1);
}

TEST(WireBuffer, ShortReads) {
  WireBuffer b("\x7F", 0, 1);
  int value = 5;
  // With one byte available, a 16-bit read fails with 1080 and changes neither the output value
  // nor the position, which is why the next reads still see the byte.
  EXPECT_EQ(b.GetU16(value), 1080);
  EXPECT_EQ(value, 5);
  EXPECT_EQ(b.Position(), 0);
  // The value-returning forms report the same shortage as -1.
  EXPECT_EQ(b.GetU16(), -1);
  EXPECT_EQ(b.GetU8(), 0x7F);
  EXPECT_EQ(b.GetU8(), -1);
  ByteString out("keep");
  // Asking for more bytes than remain returns 1 and leaves the output string untouched, while
  // asking for zero bytes succeeds even at the end.
  EXPECT_EQ(b.GetBytes(3, out), 1);
  EXPECT_STREQ(out.Data(), "keep");
  EXPECT_EQ(b.GetBytes(0, out), 0);
  // Require succeeds for zero and fails with 1080 for any count above what remains, and for a
  // negative count as well.
  EXPECT_EQ(b.Require(0), 0);
  EXPECT_EQ(b.Require(1), 1080);
  EXPECT_EQ(b.Require(-1), 1080);
  // With nothing left, Skip returns null instead of a pointer.
  EXPECT_EQ(b.Skip(1), nullptr);
}

TEST(WireBuffer, PositionOutsideTheBytesReadsNothing) {
  WireBuffer b("abcdef", 0, 6);
  // A position beyond the length is accepted but leaves nothing to read.
  b.SetPosition(10);
  EXPECT_EQ(b.Remaining(), 0);
  ByteString out;
  EXPECT_EQ(b.GetBytes(4, out), 1);
  char buffer[8] = {};
  // The raw-buffer form returns 0 here and writes nothing into the destination, whereas the
  // ByteString form above returns 1.
  EXPECT_EQ(b.GetBytes(buffer, 0, 4), 0);
  EXPECT_EQ(buffer[0], 0);
  // The length prefix itself cannot be read, so the call fails with 1080.
  EXPECT_EQ(b.GetLengthPrefixed(out), 1080);
  b.SetPosition(-3);  // before the start is no better
  EXPECT_EQ(b.Remaining(), 0);
  EXPECT_EQ(b.GetU8(), -1);
  EXPECT_EQ(b.GetBytes(4, out), 1);
  b.SetPosition(4);
  EXPECT_STREQ(b.Skip(5), "");  // past the end: an empty text, never beyond
  EXPECT_EQ(b.GetBytes(buffer, 0, 4), 0);
  EXPECT_EQ(buffer[0], 0);
}

TEST(WireBuffer, CopiesShareBytes) {
  WireBuffer source;
  EXPECT_EQ(0, source.PutU16(0xABCD));
  // The copy shares the source's bytes, so a byte the source appends later shows up in the copy's
  // length, while the copy's position stays at the 2 it had when copied.
  WireBuffer copy(source);
  EXPECT_EQ(0, source.PutU8(0x01));
  EXPECT_EQ(copy.Length(), 3);
  EXPECT_EQ(copy.Position(), 2);
  copy.Rewind();
  EXPECT_EQ(copy.GetU16(), 0xABCD);
  // Reading through the copy leaves the source's position at 3.
  EXPECT_EQ(source.Position(), 3);
  WireBuffer empty;
  WireBuffer emptyCopy(empty);
  EXPECT_EQ(emptyCopy.Length(), 0);
  WireBuffer assigned;
  // Assign takes the bytes and the position as they are at that moment, and no later appends.
  EXPECT_EQ(assigned.Assign(source), 0);
  EXPECT_EQ(0, source.PutU8(0x02));
  EXPECT_EQ(assigned.Length(), 3);  // Assign copies, it does not share
  EXPECT_EQ(assigned.Position(), 3);
  // Appending a buffer to itself doubles its four bytes rather than reading on past them as they
  // grow.
  EXPECT_EQ(source.PutBytes(source), 0);  // its own bytes appended to itself
  EXPECT_EQ(Bytes(source), std::string("\xAB\xCD\x01\x02\xAB\xCD\x01\x02", 8));
}

TEST(WireBuffer, ReservedRoomTakesThePuts) {
  WireBuffer buffer;
  ASSERT_EQ(buffer.PutU16(0x0102), 0);
  // Reserve makes room ahead of time, so appending 900 bytes leaves the block where it was and
  // Data returns the same pointer.
  ASSERT_EQ(buffer.Reserve(1000), 0);
  const char* block = buffer.Data();
  const std::string filler(900, 'f');
  ASSERT_EQ(buffer.PutBytes(filler.data(), int(filler.size())), 0);
  EXPECT_EQ(buffer.Data(), block);
  EXPECT_EQ(Bytes(buffer), std::string("\x01\x02", 2) + filler);
  EXPECT_EQ(buffer.Position(), 902);
}

// A reused buffer refills its own block; one whose bytes a copy still reads
// leaves them to the copy.
TEST(WireBuffer, ReuseKeepsTheBlockButNotACopysBytes) {
  WireBuffer buffer;
  const std::string filler(500, 'r');
  ASSERT_EQ(buffer.PutBytes(filler.data(), int(filler.size())), 0);
  const char* block = buffer.Data();
  // Reuse empties length and position; with no copy sharing the bytes, the next put refills the
  // same block.
  EXPECT_EQ(buffer.Reuse(), 0);
  EXPECT_EQ(buffer.Length(), 0);
  EXPECT_EQ(buffer.Position(), 0);
  ASSERT_EQ(buffer.PutBytes(filler.data(), 300), 0);
  EXPECT_EQ(buffer.Data(), block);
  EXPECT_EQ(Bytes(buffer), filler.substr(0, 300));

  // Once a copy reads these bytes, Reuse leaves them with the copy and later puts go elsewhere, so
  // the copy still reads the 300 filler bytes.
  WireBuffer copy(buffer);
  EXPECT_EQ(buffer.Reuse(), 0);
  EXPECT_EQ(buffer.Length(), 0);
  EXPECT_EQ(Bytes(copy), filler.substr(0, 300));
  ASSERT_EQ(buffer.PutU16(0x0102), 0);
  EXPECT_EQ(Bytes(buffer), std::string("\x01\x02", 2));
  EXPECT_EQ(Bytes(copy), filler.substr(0, 300));
}

TEST(WireBuffer, CopyOutlivesItsSource) {
  auto* source = new WireBuffer();
  EXPECT_EQ(0, source->PutU16(0x1234));
  // The copy keeps the shared bytes alive after the source is deleted.
  WireBuffer copy(*source);
  delete source;
  copy.Rewind();
  EXPECT_EQ(copy.GetU16(), 0x1234);
  EXPECT_EQ(copy.Length(), 2);
}

TEST(WireBuffer, PatchAndPrefixedForms) {
  WireBuffer b("\x00\x00\x00\x00\x00", 0, 5);
  b.SetPosition(5);
  // A patch inside the bytes overwrites in place and moves neither the length nor the position.
  EXPECT_EQ(b.PatchU16(0, 0x0102), 0);
  EXPECT_EQ(b.Length(), 5);
  EXPECT_EQ(b.Position(), 5);
  // A patch at offset 4 runs one byte past the end and grows the length from 5 to 6.
  EXPECT_EQ(b.PatchU16(4, 0x0304), 0);
  EXPECT_EQ(Bytes(b), std::string("\x01\x02\x00\x00\x03\x04", 6));
  EXPECT_EQ(b.PatchU24(8, 0x050607), 0);  // the gap is zero-filled
  EXPECT_EQ(Bytes(b), std::string("\x01\x02\x00\x00\x03\x04\x00\x00\x05\x06\x07", 11));
  // A negative offset fails with 1080.
  EXPECT_EQ(b.PatchU16(-1, 1), 1080);
  char out[4] = {};
  // Copies bytes 8 to 10 into out starting at index 1; starting at 9, the three bytes would need
  // index 11, one past the 11-byte end, so that copy fails.
  EXPECT_EQ(b.CopyOut(8, 3, out, 1), 0);
  EXPECT_EQ(std::string(out + 1, 3), "\x05\x06\x07");
  EXPECT_EQ(b.CopyOut(9, 3, out, 0), 1080);

  ByteString value;
  // The 4-byte prefix announces 3 bytes, but only 2 follow.
  WireBuffer shortBody("\x00\x00\x00\x03\x41\x42", 0, 6);
  EXPECT_EQ(shortBody.GetLengthPrefixed(value), 1080);
  EXPECT_EQ(shortBody.Position(), 4);  // the prefix stays consumed
  WireBuffer whole("\x00\x00\x00\x02\x41\x42", 0, 6);
  EXPECT_EQ(whole.GetBlob(value), 0);
  EXPECT_STREQ(value.Data(), "AB");
  EXPECT_EQ(whole.Position(), 6);
  // Two bytes are too few for the 4-byte prefix, so nothing is consumed.
  WireBuffer cutPrefix("\x00\x00", 0, 2);
  EXPECT_EQ(cutPrefix.GetLengthPrefixed(value), 1080);
  EXPECT_EQ(cutPrefix.Position(), 0);
  // A prefix of 9 bits rounds up to 2 bytes, so the value is AA BB and the position ends at 4 + 2
  // = 6.
  WireBuffer bits("\x00\x00\x00\x09\xAA\xBB\xCC", 0, 7);
  EXPECT_EQ(bits.GetBitCountPrefixed(value), 0);
  EXPECT_EQ(value.Length(), 2);
  EXPECT_EQ(bits.Position(), 6);
  // The prefix 0xFFFFFFF0 has no matching body behind it, and the read fails with 1080.
  WireBuffer negative("\xFF\xFF\xFF\xF0", 0, 4);
  EXPECT_EQ(negative.GetBitCountPrefixed(value), 1080);
}

TEST(WireBuffer, BigEndianHelpers) {
  unsigned char buffer[10] = {};
  // Writes all 8 bytes of the value at offset 1, leaving the bytes before and after at zero.
  BigEndian::Write(0x1122334455667788ULL, buffer, 1, 8);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), 10),
            std::string("\x00\x11\x22\x33\x44\x55\x66\x77\x88\x00", 10));
  // A 3-byte put of 0xABCD gives 00 AB CD at offsets 0 to 2, over the first bytes of the 64-bit
  // value, so the buffer now starts 00 AB CD 33.
  BigEndian::PutUint(0xABCD, buffer, 0, 3);
  EXPECT_EQ(buffer[0], 0x00);
  EXPECT_EQ(buffer[2], 0xCD);
  EXPECT_EQ(BigEndian::Read(buffer, 10, 0, 8), 0x00ABCD33u);  // never more than 4 bytes
  // With a length of 4, only bytes 2 and 3 (CD 33) lie inside, so the 4-byte read gives 0xCD33.
  EXPECT_EQ(BigEndian::GetUint(buffer, 4, 2, 4), 0xCD33u);  // cut at the length
  // A read starting at the length itself gives 0.
  EXPECT_EQ(BigEndian::Read(buffer, 4, 4, 2), 0u);
  // Bit lengths, leading zero bytes skipped.
  EXPECT_EQ(BigEndian::BitLength("\x00\x01\x80", 3), 9);
  EXPECT_EQ(BigEndian::BitLength("\xff", 1), 8);
  EXPECT_EQ(BigEndian::BitLength("\x00\x00", 2), 0);
  EXPECT_EQ(BigEndian::BitLength("", 0), 0);
}

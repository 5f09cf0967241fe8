#pragma once
// Indexed list of byte strings packed into one buffer: each entry is a 3-byte
// big-endian length, the bytes and a NUL, so entries read in place as C strings.
// The list remembers where the last two lookups landed, so walking it by
// rising index (or re-reading a recent entry) costs O(1) per entry; only a
// step back past both starts again from the front. Reads update that memory,
// so one list is not read from two threads at once.
#include <cstdint>

#include <tornell/core/text/ByteString.h>

namespace tornell {

class StringList {
 public:
  static constexpr int kMaxEntry = 0xFFFFFF;

  StringList() = default;
  StringList(const StringList&) = delete;
  StringList& operator=(const StringList&) = delete;

  int Clear();
  int Count() const { return count_; }
  [[nodiscard]] int Assign(const StringList& other);

  [[nodiscard]] int Add(const char* text);
  // A negative length counts as 0; a null source gives zero bytes.
  [[nodiscard]] int Add(const void* bytes, int length);
  [[nodiscard]] int AddInt(long value);      // "%d" of the low 32 bits
  [[nodiscard]] int AddInt64(long value);    // "%lld"

  // Entry i (NUL-terminated, valid until the list changes); "" out of range.
  const char* Get(int i) const;
  int EntryLength(int i) const;
  int64_t GetLong(int i) const;
  int64_t GetInt64(int i) const;

  [[nodiscard]] int Set(int i, const char* text);
  [[nodiscard]] int Set(int i, const void* bytes, int length);
  [[nodiscard]] int SetInt(int i, long value);
  [[nodiscard]] int SetInt64(int i, long value);

  [[nodiscard]] int AppendToLast(const char* text);
  [[nodiscard]] int SetCount(int n);
  [[nodiscard]] int RemoveLast();
  [[nodiscard]] int RemoveAt(int i);
  // Removes entries first .. first + n - 1 in one move of the tail.
  [[nodiscard]] int RemoveRange(int first, int n);
  int IndexOf(const char* text, int start) const;

  static int ReadLength24(const void* at);
  // Writes an entry at offset of the data, which must already be long enough.
  void WriteEntry(int offset, const void* bytes, int length);

  // The packed entries, for callers that hand the whole list on.
  const ByteString& RawData() const { return data_; }

 private:
  // A remembered entry: its index and the offset where it starts (the data's
  // length for the index count_).
  struct Cursor {
    int index = 0;
    int offset = 0;
  };

  // Offset of entry i (0 <= i <= count_), walking from the nearest remembered
  // entry at or before it.
  int OffsetOf(int i) const;
  void ForgetCursors() const;
  // Entries after `index` moved by `entries` places and `bytes` bytes.
  void ShiftCursors(int index, int entries, int bytes) const;

  int count_ = 0;
  ByteString data_;
  mutable Cursor recent_;
  mutable Cursor older_;
};

}  // namespace tornell

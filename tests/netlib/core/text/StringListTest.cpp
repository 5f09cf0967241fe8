/*
 * StringList packs its entries into one buffer. Each entry is a three-byte length with the high
 * byte first, then its bytes, then a NUL. These tests pin that layout through RawData and cover
 * the statuses: 432 for an index or range outside the list, 433 for removing from an empty list,
 * and 200 for an entry over the size limit. A seeded random run checks every change against a
 * std::vector, and a timed loop checks that reading by index in order stays fast.
 */
#include <tornell/core/text/StringList.h>

#include <gtest/gtest.h>

#include <chrono>
#include <random>
#include <string>
#include <vector>

#include "TestSupport.h"

using namespace tornell;

namespace {
// Copies the whole buffer, including length prefixes and terminators.
std::string Raw(const StringList& list) {
  return std::string(list.RawData().Data(), list.RawData().Length());
}
std::string Entry(const StringList& list, int i) { return std::string(list.Get(i), list.EntryLength(i)); }
}  // namespace

TEST(StringList, ExactLayout) {
  StringList list;
  EXPECT_EQ(list.Add("abc"), 0);
  // "abc" takes 00 00 03, then the three bytes, then 00, for seven bytes in all.
  EXPECT_EQ(Raw(list), std::string("\x00\x00\x03" "abc\x00", 7));
  EXPECT_EQ(list.Add("x\0y", 3), 0);
  // A null adds an empty entry of four zero bytes, giving 7 + 7 + 4 = 18.
  EXPECT_EQ(list.Add(nullptr), 0);
  EXPECT_EQ(Raw(list), std::string("\x00\x00\x03" "abc\x00" "\x00\x00\x03" "x\x00y\x00" "\x00\x00\x00\x00", 18));
  EXPECT_EQ(list.Count(), 3);
  EXPECT_EQ(list.EntryLength(1), 3);
  EXPECT_EQ(Entry(list, 1), std::string("x\0y", 3));
  // Reads outside the list give "" and length 0, never null.
  EXPECT_STREQ(list.Get(3), "");
  EXPECT_STREQ(list.Get(-1), "");
  EXPECT_EQ(list.EntryLength(7), 0);
  // The first byte is the highest: 01 02 03 reads as 0x010203.
  EXPECT_EQ(StringList::ReadLength24("\x01\x02\x03"), 0x010203);
}

TEST(StringList, SetMovesLaterEntries) {
  StringList list;
  EXPECT_EQ(0, list.Add("zero"));
  EXPECT_EQ(0, list.Add("one"));
  EXPECT_EQ(0, list.Add("two"));
  EXPECT_EQ(list.Set(1, "a longer entry"), 0);
  EXPECT_STREQ(list.Get(0), "zero");
  EXPECT_STREQ(list.Get(1), "a longer entry");
  EXPECT_STREQ(list.Get(2), "two");
  EXPECT_EQ(list.Set(1, "s"), 0);
  EXPECT_STREQ(list.Get(1), "s");
  EXPECT_STREQ(list.Get(2), "two");
  // Entries take 8, 5 and 7 bytes, so shrinking entry 1 left no gap behind.
  EXPECT_EQ(Raw(list).size(), 4u + 4 + 1 + 4 + 3 + 4);
  EXPECT_EQ(list.Set(3, "x"), 432);
  EXPECT_EQ(list.Set(-1, "x"), 432);
  // The source points into the buffer that Set rewrites, yet entry 2 comes out as the right copy.
  EXPECT_EQ(list.Set(2, list.Get(0)), 0);  // a source inside the list itself
  EXPECT_STREQ(list.Get(2), "zero");
  // 4294967297 is 2^32 + 1; SetInt keeps only the low 32 bits, giving 1, while SetInt64 keeps the
  // whole value.
  EXPECT_EQ(list.SetInt(0, 4294967297L), 0);
  EXPECT_EQ(list.SetInt64(1, 4294967296L), 0);
  EXPECT_EQ(list.GetLong(0), 1);
  EXPECT_EQ(list.GetInt64(1), 4294967296L);
}

TEST(StringList, AddIntWritesTheLow32BitsInDecimal) {
  const struct {
    long value;
    const char* text;
  } kCases[] = {{0, "0"},
                {7, "7"},
                {-5, "-5"},
                {1000000000, "1000000000"},
                {2147483647, "2147483647"},
                {-2147483647L - 1, "-2147483648"},
                {4294967295L, "-1"},
                {4294967296L + 42, "42"}};
  StringList list;
  for (const auto& c : kCases) ASSERT_EQ(0, list.AddInt(c.value));
  for (int i = 0; i < list.Count(); ++i) EXPECT_STREQ(list.Get(i), kCases[i].text) << i;
}

TEST(StringList, NumbersAndSearch) {
  StringList list;
  EXPECT_EQ(0, list.AddInt(4294967296L));
  EXPECT_EQ(0, list.AddInt64(4294967296L));
  EXPECT_EQ(0, list.AddInt(-5));
  EXPECT_STREQ(list.Get(0), "0");
  EXPECT_STREQ(list.Get(1), "4294967296");
  EXPECT_EQ(list.GetLong(2), -5);
  EXPECT_EQ(0, list.Add("dup"));
  EXPECT_EQ(0, list.Add("x"));
  EXPECT_EQ(0, list.Add("dup"));
  // The start index is included in the search; a start past the last match gives -1.
  EXPECT_EQ(list.IndexOf("dup", 0), 3);
  EXPECT_EQ(list.IndexOf("dup", 4), 5);
  EXPECT_EQ(list.IndexOf("dup", 6), -1);
  EXPECT_EQ(list.IndexOf("none", 0), -1);
}

TEST(StringList, CountAndRemoval) {
  StringList list;
  EXPECT_EQ(list.RemoveLast(), 433);
  // On an empty list, AppendToLast creates the first entry.
  EXPECT_EQ(list.AppendToLast("first"), 0);
  EXPECT_EQ(list.Count(), 1);
  EXPECT_EQ(list.AppendToLast("+more"), 0);
  EXPECT_STREQ(list.Get(0), "first+more");
  EXPECT_EQ(list.EntryLength(0), 10);
  // Raising the count adds empty entries; a negative count leaves the list as it was.
  EXPECT_EQ(list.SetCount(3), 0);
  EXPECT_EQ(list.Count(), 3);
  EXPECT_EQ(list.EntryLength(2), 0);
  EXPECT_EQ(list.SetCount(-1), 0);
  EXPECT_EQ(list.Count(), 3);

  // Removal moves later entries as bytes: NULs inside them survive.
  EXPECT_EQ(0, list.Set(1, "a\0b", 3));
  EXPECT_EQ(0, list.Set(2, "c\0\0d", 4));
  EXPECT_EQ(list.RemoveAt(3), 432);
  EXPECT_EQ(list.RemoveAt(0), 0);
  EXPECT_EQ(list.Count(), 2);
  EXPECT_EQ(Entry(list, 0), std::string("a\0b", 3));
  EXPECT_EQ(Entry(list, 1), std::string("c\0\0d", 4));
  // Removing entry 0 leaves only these 15 bytes, with the inner NULs moved intact.
  EXPECT_EQ(Raw(list), std::string("\x00\x00\x03" "a\0b\0" "\x00\x00\x04" "c\0\0d\0", 15));
  EXPECT_EQ(list.RemoveLast(), 0);
  EXPECT_EQ(list.SetCount(0), 0);
  // A count of zero leaves an empty buffer, with no bytes kept.
  EXPECT_EQ(Raw(list), "");

  StringList copy;
  EXPECT_EQ(0, list.Add("k"));
  EXPECT_EQ(copy.Assign(list), 0);
  EXPECT_EQ(copy.Count(), 1);
  EXPECT_STREQ(copy.Get(0), "k");
}

TEST(StringList, EntrySizeLimit) {
  StringList list;
  // The length field holds three bytes, so 0xFFFFFF is the largest entry. One byte more fails with
  // 200, both when adding and when growing the last entry, and the count stays 1.
  std::string big(0xFFFFFF, 'e');
  EXPECT_EQ(list.Add(big.data(), 0xFFFFFF), 0);
  EXPECT_EQ(list.EntryLength(0), 0xFFFFFF);
  EXPECT_EQ(list.Add(big.data(), 0x1000000), 200);
  EXPECT_EQ(list.AppendToLast("x"), 200);
  EXPECT_EQ(list.Count(), 1);
}

namespace {
// The packed layout a list of these entries must have.
std::string Packed(const std::vector<std::string>& entries) {
  // Builds the expected layout independently of StringList, with the length's high byte first.
  std::string raw;
  for (const std::string& e : entries) {
    raw += static_cast<char>(e.size() >> 16);
    raw += static_cast<char>(e.size() >> 8);
    raw += static_cast<char>(e.size());
    raw += e;
    raw += '\0';
  }
  return raw;
}
}  // namespace

// Remembered lookups must stay right through every kind of change: random
// changes and reads in every order, checked against a plain vector.
TEST(StringList, LookupsAgreeWithAModelThroughChanges) {
  // A fixed seed makes any failing step repeat on each run.
  std::mt19937 random(59);
  StringList list;
  std::vector<std::string> model;
  auto text = [&] {
    // Up to five copies of one letter, sometimes followed by a NUL, so entries can be empty or
    // hold a NUL.
    std::string e(random() % 6, static_cast<char>('a' + random() % 26));
    if (random() % 4 == 0) e += '\0';
    return e;
  };
  for (int step = 0; step < 20000; ++step) {
    const int n = static_cast<int>(model.size());
    const int i = n > 0 ? static_cast<int>(random() % n) : 0;
    switch (random() % 9) {
      case 0:
      case 1: {
        const std::string e = text();
        ASSERT_EQ(list.Add(e.data(), static_cast<int>(e.size())), 0);
        model.push_back(e);
        break;
      }
      case 2:
        // An empty list has no entry at index 0 to set, so the step is skipped.
        if (n == 0) break;
        {
          const std::string e = text();
          ASSERT_EQ(list.Set(i, e.data(), static_cast<int>(e.size())), 0);
          model[i] = e;
        }
        break;
      case 3:
        if (n == 0) break;
        ASSERT_EQ(list.AppendToLast("+"), 0);
        model.back() += "+";
        break;
      case 4:
        if (n == 0) break;
        ASSERT_EQ(list.RemoveAt(i), 0);
        model.erase(model.begin() + i);
        break;
      case 5: {
        // The count runs from 0 to n - i, so the range never passes the end. On an empty list,
        // RemoveRange(0, 0) must succeed.
        const int count = n - i > 0 ? static_cast<int>(random() % (n - i + 1)) : 0;
        ASSERT_EQ(list.RemoveRange(i, count), 0);
        model.erase(model.begin() + i, model.begin() + i + count);
        break;
      }
      case 6: {
        // Targets up to n + 2, so SetCount sometimes grows the list. The model's new empty strings
        // match the empty entries it adds.
        const int to = n > 0 ? static_cast<int>(random() % (n + 3)) : 2;
        ASSERT_EQ(list.SetCount(to), 0);
        model.resize(static_cast<size_t>(to));
        break;
      }
      default:
        // Reads at, just before and after the entry, as callers walk rows.
        for (int k : {i, i + 1, i - 2, i + 3, i}) {
          if (k < 0 || k >= n) continue;
          ASSERT_EQ(Entry(list, k), model[k]) << "step " << step << " entry " << k;
        }
        break;
    }
    ASSERT_EQ(list.Count(), static_cast<int>(model.size()));
  }
  // The final bytes must match exactly, which shows no change left stale bytes in the buffer.
  ASSERT_EQ(Raw(list), Packed(model));
  for (int k = 0; k < list.Count(); ++k) ASSERT_EQ(Entry(list, k), model[k]);
  StringList copy;
  ASSERT_EQ(copy.Assign(list), 0);
  // The copy is read backwards in steps of 7.
  for (int k = copy.Count() - 1; k >= 0; k -= 7) ASSERT_EQ(Entry(copy, k), model[k]);
  // A range one past the end and a negative start are both refused with 432.
  EXPECT_EQ(list.RemoveRange(0, list.Count() + 1), 432);
  EXPECT_EQ(list.RemoveRange(-1, 1), 432);
}

// Walking a long list by index costs one step an entry, not a walk from the
// front: a quadratic walk of these 100,000 entries takes minutes.
TEST(StringList, WalkByIndexIsLinear) {
  StringList list;
  for (int i = 0; i < 100000; ++i) ASSERT_EQ(list.AddInt(i), 0);
  // Uses thread CPU time, so time spent waiting on other processes is not counted.
  const auto start = testsupport::ThreadCpuTime();
  int64_t sum = 0;
  // Each index is read for its number and its length; the sum gives the reads a checked result.
  for (int i = 0; i < list.Count(); ++i) sum += list.GetLong(i) + list.EntryLength(i);
  const auto elapsed = testsupport::ThreadCpuTime() - start;
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
  EXPECT_GT(sum, 0);
  EXPECT_LT(ms, 2000) << "100,000 entries walked in " << ms << " ms";
}

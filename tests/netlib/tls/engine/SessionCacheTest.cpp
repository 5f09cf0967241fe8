// Session entries and the bounded server cache with its eviction.
#include <gtest/gtest.h>

#include <string>

#include <tornell/tls/engine/SessionCache.h>

using namespace tornell;

namespace {

// Adds a copy of an entry with that id, secret and time.
int Add(SessionCache& cache, const std::string& id, const std::string& secret, uint64_t time) {
  // Built locally and handed to Add, which must keep its own copy, since the entry dies when this
  // returns.
  SessionCacheEntry entry;
  EXPECT_EQ(entry.sessionId.Set(id.data(), int(id.size())), 0);
  EXPECT_EQ(entry.secret.Set(secret.data(), int(secret.size())), 0);
  entry.time = time;
  return cache.Add(entry);
}

// Fills the cache with valid entries "id0".."idN-1" whose time is 1000 + i.
void Fill(SessionCache& cache, int n) {
  // Times rise with the index, so "id0" at 1000 is the oldest unless a test changes a time.
  for (int i = 0; i < n; ++i) {
    ASSERT_EQ(Add(cache, "id" + std::to_string(i), "secret", 1000 + i), 0);
  }
}

bool Has(SessionCache& cache, const std::string& id) {
  // A linear scan through Get and IdEquals, so it holds whatever order the cache keeps its entries
  // in.
  for (int i = 0; i < cache.Count(); ++i) {
    if (cache.Get(i)->IdEquals(id.data(), int(id.size()))) return true;
  }
  return false;
}

TEST(SessionCacheEntry, SetTouchAndCompare) {
  SessionCacheEntry entry;
  EXPECT_TRUE(entry.IsEmpty());
  EXPECT_FALSE(entry.IsValid());
  ASSERT_EQ(entry.host.Set("Example.com"), 0);
  ASSERT_EQ(entry.Set(ByteString("id"), ByteString("master")), 0);
  EXPECT_TRUE(entry.IsValid());
  EXPECT_STREQ(entry.host.CStr(), "Example.com");  // Set leaves the host
  EXPECT_TRUE(entry.HostMatches("Example.com"));
  // Host matching is case-sensitive and a null host never matches.
  EXPECT_FALSE(entry.HostMatches("example.com"));
  EXPECT_FALSE(entry.HostMatches(nullptr));
  EXPECT_TRUE(entry.IdEquals("id", 2));
  // IdEquals compares the length too: "id" with length 1 is not a match, even though it is a
  // prefix.
  EXPECT_FALSE(entry.IdEquals("id", 1));
  EXPECT_FALSE(entry.IdEquals("ie", 2));

  entry.port = 443;
  entry.acceptedByOwner = 1;
  SessionCacheEntry copy;
  // CopyFrom carries the time, secret, port and owner flag.
  ASSERT_EQ(copy.CopyFrom(entry), 0);
  EXPECT_EQ(copy.time, entry.time);
  EXPECT_STREQ(copy.secret.CStr(), "master");
  EXPECT_EQ(copy.port, 443);
  EXPECT_EQ(copy.acceptedByOwner, 1);
  copy.time = entry.time + 1;
  // IsOlderThan is strict on time: it holds one way only when the times differ by 1.
  EXPECT_TRUE(entry.IsOlderThan(copy));
  EXPECT_FALSE(copy.IsOlderThan(entry));
}

// Resumed only under the host and port it was made with, and only when its
// certificate passed the checks itself.
TEST(SessionCacheEntry, ResumableOnlyUnderItsOwnKey) {
  SessionCacheEntry entry;
  // An entry with no id or secret is not resumable, even when asked with an empty host and port 0.
  EXPECT_FALSE(entry.ResumableWith("", 0));
  ASSERT_EQ(entry.host.Set("example.com"), 0);
  entry.port = 443;
  ASSERT_EQ(entry.Set(ByteString("id"), ByteString("master")), 0);
  EXPECT_TRUE(entry.ResumableWith("example.com", 443));
  EXPECT_FALSE(entry.ResumableWith("example.com", 8443));
  // The host must match exactly, case included.
  EXPECT_FALSE(entry.ResumableWith("Example.com", 443));
  EXPECT_FALSE(entry.ResumableWith(nullptr, 443));
  entry.acceptedByOwner = 1;
  EXPECT_FALSE(entry.ResumableWith("example.com", 443));
}

TEST(SessionCache, FullCacheDropsTheOldest) {
  SessionCache cache;
  // 200 entries fill the cache: the next Add must evict, not grow.
  Fill(cache, 200);
  // Make a middle entry the oldest.
  cache.Get(57)->time = 5;
  // The evicted entry is the one with the smallest time (id57 at 5), not the first one added (id0
  // at 1000).
  ASSERT_EQ(Add(cache, "new", "secret", 9999), 0);
  EXPECT_EQ(cache.Count(), 200);
  EXPECT_FALSE(Has(cache, "id57"));
  EXPECT_TRUE(Has(cache, "id0"));
  EXPECT_TRUE(Has(cache, "new"));
}

TEST(SessionCache, InvalidEntriesGoInsteadOfTheOldest) {
  SessionCache cache;
  Fill(cache, 200);
  // An entry with an empty secret is not valid and is evicted before any valid one, however old.
  ASSERT_EQ(cache.Get(120)->secret.Clear(), 0);  // invalid
  ASSERT_EQ(Add(cache, "new", "secret", 9999), 0);
  EXPECT_EQ(cache.Count(), 200);
  EXPECT_FALSE(Has(cache, "id120"));
  EXPECT_TRUE(Has(cache, "id0"));  // the oldest stays
  // Two invalid entries: both go, and nothing else.
  ASSERT_EQ(cache.Get(3)->secret.Clear(), 0);
  ASSERT_EQ(cache.Get(9)->sessionId.Clear(), 0);
  // Every invalid entry goes on an Add: 200 - 2 + 1 = 199 entries, with the oldest valid one kept.
  ASSERT_EQ(Add(cache, "newer", "secret", 10000), 0);
  EXPECT_EQ(cache.Count(), 199);
  EXPECT_FALSE(Has(cache, "id3"));
  EXPECT_TRUE(Has(cache, "id0"));
}

TEST(SessionCache, EqualOldestTimesDropTheLaterEntry) {
  SessionCache cache;
  Fill(cache, 200);
  cache.Get(10)->time = 1;
  cache.Get(150)->time = 1;
  ASSERT_EQ(Add(cache, "new", "secret", 9999), 0);
  // Of two entries with the same oldest time, the one at the later index (150) is evicted and the
  // earlier (10) stays.
  EXPECT_TRUE(Has(cache, "id10"));
  EXPECT_FALSE(Has(cache, "id150"));
}

TEST(SessionCache, FindRemovesAnInvalidMatch) {
  SessionCache cache;
  ASSERT_EQ(Add(cache, "good", "secret", 1), 0);
  // An empty secret makes this entry invalid from the start; Add still takes it.
  ASSERT_EQ(Add(cache, "bad", "", 2), 0);
  SessionCacheEntry* found = cache.Find("good", 4);
  ASSERT_NE(found, nullptr);
  EXPECT_STREQ(found->secret.CStr(), "secret");
  // Finding an invalid entry removes it and returns null: the count drops from 2 to 1, and a
  // second Find finds nothing to remove.
  EXPECT_EQ(cache.Find("bad", 3), nullptr);
  EXPECT_EQ(cache.Count(), 1);
  EXPECT_EQ(cache.Find("bad", 3), nullptr);
  EXPECT_EQ(cache.Count(), 1);
  // "goo" does not match "good": ids must be equal in length, not only in prefix.
  EXPECT_EQ(cache.Find("goo", 3), nullptr);
}

TEST(SessionCache, CopyAppendsToWhatIsThere) {
  SessionCache source;
  source.SetCapacity(7);
  ASSERT_EQ(Add(source, "a", "s", 1), 0);
  ASSERT_EQ(Add(source, "b", "s", 2), 0);
  SessionCache target;
  ASSERT_EQ(Add(target, "c", "s", 3), 0);
  // The target keeps its own entries and appends the source's after them, in the source's order,
  // and takes the source's capacity; the source is left as it was.
  ASSERT_EQ(target.CopyFrom(source), 0);
  EXPECT_EQ(target.GetCapacity(), 7);
  ASSERT_EQ(target.Count(), 3);
  EXPECT_TRUE(target.Get(0)->IdEquals("c", 1));
  EXPECT_TRUE(target.Get(2)->IdEquals("b", 1));
  EXPECT_EQ(source.Count(), 2);
}

}  // namespace

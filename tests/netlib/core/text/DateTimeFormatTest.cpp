/*
 * Checks DateTimeFormat's pattern expansion, its failure under an injected allocation fault, its
 * calendar names and local offset against Python's datetime under several TZ settings, and its
 * millisecond clock. ZoneScope sets TZ and calls tzset for the length of one loop pass, then puts
 * the old value back when destroyed, so each zone's checks see only that zone. Fmt wraps Format,
 * expects status 0 and returns the text. It takes the fraction in milliseconds and the weekday
 * counted from Sunday as 0, with -1 for none.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

#include "TestSupport.h"
#include "ToolRunner.h"
#include <tornell/core/buffer/AllocationFault.h>
#include <tornell/core/text/DateTimeFormat.h>

using tornell::ByteString;
using tornell::DateTimeFormat;

namespace {

// Runs the body with TZ set, then puts the old zone back.
class ZoneScope {
 public:
  // The old value is copied into a string because a later setenv may invalidate the pointer that
  // getenv returned.
  explicit ZoneScope(const char* zone) {
    const char* old = std::getenv("TZ");
    hadOld_ = old != nullptr;
    if (hadOld_) old_ = old;
    setenv("TZ", zone, 1);
    // tzset makes the C library read TZ again before any local time is computed.
    tzset();
  }
  ~ZoneScope() {
    if (hadOld_) {
      setenv("TZ", old_.c_str(), 1);
    } else {
      // A variable that was absent before is removed, not left set to some value.
      unsetenv("TZ");
    }
    tzset();
  }

 private:
  bool hadOld_ = false;
  std::string old_;
};

std::string Fmt(const char* pattern, int y, int mo, int d, int h, int mi, int s, int f, int wd) {
  ByteString out;
  EXPECT_EQ(0, DateTimeFormat::Format(out, pattern, y, mo, d, h, mi, s, f, wd));
  return out.CStr();
}

// The cases show that a run with no matching token stays literal ("ffff", "yyyyy", "zzzz"). A
// weekday outside 0..6 leaves "ddd" as text, and midnight prints as 00 in twelve-hour form.
TEST(DateTimeFormatTest, PatternTable) {
  struct Case {
    const char* pattern;
    int hour;
    int fraction;
    int weekday;
    const char* expected;
  };
  // The date is 2024-03-05 with minute 8 and second 9 throughout.
  const Case cases[] = {
      {"yyyyMMddHHmmss", 7, 0, -1, "20240305070809"},
      {"yy-M-d H:m:s", 7, 0, -1, "24-3-5 7:8:9"},
      {"y yyy", 7, 0, -1, "24 2024"},
      {"ddd, dd MMM yyyy", 7, 0, 2, "Tue, 05 Mar 2024"},
      {"ddd, dd MMM yyyy", 7, 0, -1, "ddd, 05 Mar 2024"},
      {"ddd", 7, 0, 7, "ddd"},
      {"hh:mm tt", 0, 0, -1, "00:08 AM"},
      {"hh:mm tt", 12, 0, -1, "12:08 PM"},
      {"h:mm t", 13, 0, -1, "1:08 PM"},
      {"fff|f|ff|ffffff", 7, 42, -1, "042|042|042|042000"},
      {"ffff fffff fffffff", 7, 42, -1, "ffff fffff fffffff"},
      {"yyyyy MMMM dddd hhh ttt z zz zzzz", 7, 0, 1, "yyyyy MMMM dddd hhh ttt z zz zzzz"},
      {"T-: Z", 7, 0, -1, "T-: Z"},
      {"", 7, 0, -1, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pattern);
    EXPECT_EQ(c.expected, Fmt(c.pattern, 2024, 3, 5, c.hour, 8, 9, c.fraction, c.weekday));
  }
  ByteString out;
  // With no fraction or weekday arguments, the fraction tokens print as zeros.
  EXPECT_EQ(0, DateTimeFormat::Format(out, "fff ffffff", 2024, 3, 5, 7, 8, 9));
  EXPECT_STREQ("000 000000", out.CStr());
  // A month outside the table is written as its number.
  EXPECT_EQ("13 0 -1", Fmt("MMM", 2024, 13, 1, 0, 0, 0, 0, -1) + " " +
                           Fmt("MMM", 2024, 0, 1, 0, 0, 0, 0, -1) + " " +
                           Fmt("MMM", 2024, -1, 1, 0, 0, 0, 0, -1));
  // RunLength counts how often the first character repeats at the start: "aaab" gives 3 and an
  // empty pattern 0.
  EXPECT_EQ(0, DateTimeFormat::RunLength(""));
  EXPECT_EQ(3, DateTimeFormat::RunLength("aaab"));
}

// A text that cannot grow is a failure, not a shorter date.
TEST(DateTimeFormatTest, FailedGrowthIsReported) {
  std::string pattern;
  for (int i = 0; i < 12; ++i) pattern += "yyyy-MM-dd ";  // 132 bytes: past the inline buffer
  ByteString out;
  // The countdown is set for this one call and cleared right after, so the injected failure cannot
  // reach the retry.
  tornell::g_allocationFaultCountdown = 1;
  const int status = DateTimeFormat::Format(out, pattern.c_str(), 2024, 3, 5, 7, 8, 9);
  tornell::g_allocationFaultCountdown = 0;
  EXPECT_EQ(tornell::kStatusNoMemory, status);
  // The retry reuses the same string, which must still grow. Each "yyyy-MM-dd " expands to 11
  // bytes, so 12 copies give 132.
  ASSERT_EQ(0, DateTimeFormat::Format(out, pattern.c_str(), 2024, 3, 5, 7, 8, 9));
  EXPECT_EQ(132, out.Length());
}

// Calendar names, padding and the local offset against Python's datetime.
TEST(DateTimeFormatTest, AgreesWithPython) {
  REQUIRE_OR_SKIP(basetest::HaveTool("/usr/bin/python3"), "python3 not installed");
  // The script prints five date lines, each with the weekday (Sunday as 0), the long form cut from
  // microseconds to milliseconds, and the compact form. Then it prints the UTC offset in seconds
  // with %z, and the UTC timestamp with its weekday: seven lines in all.
  const char* script = R"(
import datetime, time
for y, mo, d, h, mi, s, us in [(2024,3,5,7,8,9,42000), (1999,12,31,23,59,59,999000),
                               (2000,2,29,0,0,0,0), (2038,1,19,3,14,7,5000), (1970,1,1,12,30,1,100000)]:
    t = datetime.datetime(y, mo, d, h, mi, s, us)
    print(t.isoweekday() % 7, t.strftime('%a, %d %b %Y %H:%M:%S.%f')[:-3], t.strftime('%y%m%d%H%M%S'))
now = datetime.datetime.now().astimezone()
print(int(now.utcoffset().total_seconds()), time.strftime('%z'))
u = datetime.datetime.now(datetime.timezone.utc)
print(int(u.timestamp()), u.isoweekday() % 7)
)";
  // Fractions here are milliseconds, Python's microseconds divided by 1000.
  const int dates[5][7] = {{2024, 3, 5, 7, 8, 9, 42}, {1999, 12, 31, 23, 59, 59, 999},
                           {2000, 2, 29, 0, 0, 0, 0}, {2038, 1, 19, 3, 14, 7, 5},
                           {1970, 1, 1, 12, 30, 1, 100}};
  // The POSIX-style zones give half-hour offsets on both sides of UTC, including one under an
  // hour, where the hour part is 0.
  for (const char* zone : {"UTC", "Asia/Kolkata", "America/St_Johns", "XXX+0:30", "IST-5:30",
                           "America/Los_Angeles"}) {
    SCOPED_TRACE(zone);
    ZoneScope scope(zone);
    std::vector<std::string> lines = basetest::Python(script);
    ASSERT_EQ(7u, lines.size());
    for (int i = 0; i < 5; ++i) {
      const int* t = dates[i];
      const int weekday = std::stoi(lines[i].substr(0, 1));
      // substr(2) drops the weekday digit and the space after it.
      EXPECT_EQ(lines[i].substr(2), Fmt("ddd, dd MMM yyyy HH:mm:ss.fff", t[0], t[1], t[2], t[3], t[4],
                                         t[5], t[6], weekday) + " " +
                                         Fmt("yyMMddHHmmss", t[0], t[1], t[2], t[3], t[4], t[5], 0, -1));
    }
    const long offsetSeconds = std::stol(lines[5].substr(0, lines[5].find(' ')));
    int hours = 0;
    int minutes = 0;
    EXPECT_EQ(0, DateTimeFormat::LocalUtcOffset(hours, minutes));
    // For America/St_Johns in standard time, -12600 seconds is -210 minutes, which -3 hours and
    // -30 minutes match.
    EXPECT_EQ(offsetSeconds / 60, hours * 60 + minutes);
    EXPECT_EQ(offsetSeconds / 60 / 60, hours);  // both parts carry the sign
    EXPECT_EQ(lines[5].substr(lines[5].find(' ') + 1), Fmt("zzz", 2024, 1, 1, 0, 0, 0, 0, -1));

    int y, mo, d, h, mi, s, f, wd;
    EXPECT_EQ(0, DateTimeFormat::NowUtc(y, mo, d, h, mi, s, f, wd));
    struct tm utc = {};
    utc.tm_year = y - 1900;
    utc.tm_mon = mo - 1;
    utc.tm_mday = d;
    utc.tm_hour = h;
    utc.tm_min = mi;
    utc.tm_sec = s;
    // timegm reads the fields as UTC, giving seconds that compare with Python's timestamp, taken
    // moments apart.
    const long long ours = static_cast<long long>(timegm(&utc));
    const long long theirs = std::stoll(lines[6].substr(0, lines[6].find(' ')));
    EXPECT_LE(std::llabs(ours - theirs), 5);
    // NowUtc is expected to report the fraction as 0.
    EXPECT_EQ(0, f);
    if (ours / 86400 == theirs / 86400) {  // not across midnight
      EXPECT_EQ(std::stoi(lines[6].substr(lines[6].find(' ') + 1)), wd);
    }
  }
}

TEST(DateTimeFormatTest, MillisecondClock) {
  // Two time() calls bracket the clock reading, so its whole seconds must fall between them, and
  // no sub-second part is expected.
  const uint64_t before = static_cast<uint64_t>(time(nullptr));
  const uint64_t ms = DateTimeFormat::NowMilliseconds();
  const uint64_t after = static_cast<uint64_t>(time(nullptr));
  EXPECT_EQ(0u, ms % 1000);
  EXPECT_GE(ms / 1000, before);
  EXPECT_LE(ms / 1000, after);
}

}  // namespace

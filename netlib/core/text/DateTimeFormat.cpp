/*
 * Expands a pattern run by run: each run of one repeated character is tried against a fixed token
 * list in order, and the first token whose writer accepts it appends a field of the given date. A
 * run no token takes is copied as it stands. The clock readers fill the fields from the system
 * clock in UTC, and zzz asks LocalUtcOffset for the zone.
 */
#include <tornell/core/text/DateTimeFormat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace tornell {

namespace {

const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                               "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
const char* const kWeekdays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};

struct DateFields {
  int year, month, day, hour, minute, second, fraction, weekday;
};

// The tokens in the order they are tried; a run matches a token it begins.
enum Token { kYy, kYyyy, kM, kMM, kMMM, kD, kDd, kDdd, kH12, kHh12, kH, kHH, kMin, kMinMin,
             kS, kSs, kTt, kZzz, kF6, kF3, kTokenCount };
// Same order as Token, so a token's value indexes its name; shorter names come first, so run "M"
// stops at kM while "MM", too long for "M", goes on to kMM.
const char* const kTokens[kTokenCount] = {"yy", "yyyy", "M", "MM", "MMM", "d", "dd", "ddd",
                                          "h", "hh", "H", "HH", "m", "mm", "s", "ss",
                                          "tt", "zzz", "ffffff", "fff"};

// A run that is a prefix of the name matches, so "y" takes yy and "yyy" takes yyyy; zzz and ffffff
// demand their full length, leaving "ff" to fff and "ffff" to no token.
bool RunMatches(const char* run, int length, int token) {
  const char* name = kTokens[token];
  if (length > static_cast<int>(std::strlen(name)) || std::strncmp(run, name, length) != 0) {
    return false;
  }
  if (token == kZzz) return length == 3;
  if (token == kF6) return length == 6;
  return true;
}

// Writes the token's meaning into *status; false when the run has to go on
// to later tokens.
bool WriteToken(ByteString& out, int token, int length, const DateFields& f, int* status) {
  // Hours from 13 on drop by 12, so hour 15 writes 3 for h and 03 for hh.
  const int hour12 = f.hour >= 13 ? f.hour - 12 : f.hour;
  auto number = [&](int value, int width) {
    *status = DateTimeFormat::AppendNumber(out, value, width);
    return true;
  };
  switch (token) {
    case kYy: return number(f.year % 100, 2);
    case kYyyy: return number(f.year, 4);
    case kM: return number(f.month, 0);
    case kMM: return number(f.month, 2);
    case kMMM:
      // A month outside the table is written as its number rather than read
      // from beyond the table.
      if (f.month < 1 || f.month > 12) return number(f.month, 0);
      *status = out.Append(kMonths[f.month - 1]);
      return true;
    case kD: return number(f.day, 0);
    case kDd: return number(f.day, 2);
    case kDdd:
      // Also refused when no weekday was given (the short Format passes -1); no later token starts
      // with d, so the run is copied as text.
      if (length != 3 || f.weekday < 0 || f.weekday > 6) return false;
      *status = out.Append(kWeekdays[f.weekday]);
      return true;
    case kH12: return number(hour12, 0);
    case kHh12: return number(hour12, 2);
    case kH: return number(f.hour, 0);
    case kHH: return number(f.hour, 2);
    case kMin: return number(f.minute, 0);
    case kMinMin: return number(f.minute, 2);
    case kS: return number(f.second, 0);
    case kSs: return number(f.second, 2);
    case kTt:
      *status = out.Append(f.hour < 12 ? "AM" : "PM");
      return true;
    // The sign comes from either part, then both magnitudes follow in two digits with no colon: -3
    // and -30 write "-0330".
    case kZzz: {
      int hours = 0;
      int minutes = 0;
      *status = DateTimeFormat::LocalUtcOffset(hours, minutes);
      if (*status == kStatusOk) *status = out.AppendByte(hours < 0 || minutes < 0 ? '-' : '+');
      if (*status == kStatusOk) *status = DateTimeFormat::AppendNumber(out, std::abs(hours), 2);
      if (*status == kStatusOk) *status = DateTimeFormat::AppendNumber(out, std::abs(minutes), 2);
      return true;
    }
    // Milliseconds widened to six digits by three zeros: fraction 45 writes "045000".
    case kF6:
      *status = DateTimeFormat::AppendNumber(out, f.fraction, 3);
      if (*status == kStatusOk) *status = out.Append("000");
      return true;
    case kF3: return number(f.fraction, 3);
    default: return false;
  }
}

}  // namespace

int DateTimeFormat::Format(ByteString& out, const char* pattern, int year, int month, int day,
                           int hour, int minute, int second, int fraction, int weekday) {
  out.Clear();
  if (pattern == nullptr) return kStatusOk;
  const DateFields fields{year, month, day, hour, minute, second, fraction, weekday};
  const char* p = pattern;
  int status = kStatusOk;
  // Each pass consumes one run; the end of the pattern or a failed append ends the loop, and out
  // keeps what was written before the failure.
  for (int length = RunLength(p); length > 0 && status == kStatusOk;
       p += length, length = RunLength(p)) {
    bool written = false;
    for (int token = 0; token < kTokenCount && !written; ++token) {
      if (RunMatches(p, length, token)) written = WriteToken(out, token, length, fields, &status);
    }
    // No token took the run, so its bytes go out as literal text, as "ffff" or "-" do.
    if (!written) status = out.Append(p, length);
  }
  return status;
}

int DateTimeFormat::Format(ByteString& out, const char* pattern, int year, int month, int day,
                           int hour, int minute, int second) {
  // With fraction 0 and weekday -1, fff writes 000 and ddd stays literal.
  return Format(out, pattern, year, month, day, hour, minute, second, 0, -1);
}

int DateTimeFormat::NowUtc(int& year, int& month, int& day, int& hour, int& minute, int& second,
                           int& fraction, int& weekday) {
  time_t now = time(nullptr);
  struct tm utc;
  gmtime_r(&now, &utc);
  year = utc.tm_year + 1900;
  month = utc.tm_mon + 1;
  day = utc.tm_mday;
  hour = utc.tm_hour;
  minute = utc.tm_min;
  second = utc.tm_sec;
  // time() gives whole seconds only, so the fraction is always 0.
  fraction = 0;
  weekday = utc.tm_wday;
  return kStatusOk;
}

int DateTimeFormat::NowUtc(int& year, int& month, int& day, int& hour, int& minute, int& second) {
  int fraction = 0;
  int weekday = 0;
  return NowUtc(year, month, day, hour, minute, second, fraction, weekday);
}

int DateTimeFormat::LocalUtcOffset(int& hours, int& minutes) {
  time_t now = time(nullptr);
  struct tm local;
  tzset();  // follow a TZ that changed since the last reading
  localtime_r(&now, &local);
  // tm_gmtoff is seconds east of UTC; division truncates toward zero, so -12600 s gives -210
  // minutes, then -3 hours and -30 minutes.
  const long total = local.tm_gmtoff / 60;
  hours = static_cast<int>(total / 60);
  minutes = static_cast<int>(total % 60);
  return kStatusOk;
}

uint64_t DateTimeFormat::NowMilliseconds() {
  // The resolution is one second: the last three digits are always zero.
  return static_cast<uint64_t>(time(nullptr)) * 1000u;
}

int DateTimeFormat::RunLength(const char* text) {
  if (text == nullptr || *text == '\0') return 0;
  // text[0] is not NUL, so the loop stops at the terminator at the latest; "yyyy-MM" gives 4.
  int n = 1;
  while (text[n] == text[0]) ++n;
  return n;
}

int DateTimeFormat::AppendNumber(ByteString& out, int value, int width) {
  char text[16];
  // A width pads to at least that many digits but never cuts: 12345 at width 4 stays 12345, and 7
  // at width 2 becomes 07.
  const char* format = width == 4 ? "%04d" : width == 3 ? "%03d" : width == 2 ? "%02d" : "%d";
  std::snprintf(text, sizeof text, format, value);
  return out.Append(text);
}

}  // namespace tornell

#pragma once
// Every string is followed by a NUL at its length, whatever grew or shrank
// its storage: a table of the storage changes, run by the string tests and,
// in a build without sanitizers, under memcheck (HttpMemcheckSoak), where a
// terminator never written is also reported as read uninitialised.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include <tornell/core/text/ByteString.h>
#include <tornell/core/text/SecretBytes.h>

namespace terminatorcases {

inline std::string Pattern(int n) {
  std::string text(static_cast<size_t>(n), '\0');
  for (int i = 0; i < n; ++i) text[static_cast<size_t>(i)] = static_cast<char>('a' + i % 26);
  return text;
}

// A body kept as it arrives: room reserved ahead, bytes written in place past
// the length and the length grown over them, the room growing (realloc)
// with what has come. Any step without its terminator answers -1.
inline int KeptInPlace(tornell::ByteString& s) {
  for (int piece : {60, 200, 700, 1500}) {
    if (s.Capacity() - s.Length() < piece) {
      if (int status = s.Reserve(s.Length() + 2 * piece); status != 0) return status;
    }
    const int at = s.Length();
    std::memcpy(s.Data() + at, Pattern(at + piece).data() + at, static_cast<size_t>(piece));
    if (int status = s.GrowUnfilled(at + piece); status != 0) return status;
    if (s.CStr()[s.Length()] != '\0') return -1;
  }
  return 0;
}

struct Case {
  const char* name;
  int start;  // bytes of the pattern held before
  int kept;   // bytes of the pattern held after (the rest is unfilled room)
  int length; // the length after
  int (*run)(tornell::ByteString&);
};

// Sizes stay below 4 KB, where AddressSanitizer fills a new block with
// non-zero bytes, so that a missing terminator shows there too.
inline const Case kCases[] = {
    {"Reserve of inline bytes", 10, 10, 10, [](tornell::ByteString& s) { return s.Reserve(3000); }},
    {"Reserve of a block (realloc)", 150, 150, 150, [](tornell::ByteString& s) { return s.Reserve(3000); }},
    {"Reserve twice", 150, 150, 150,
     [](tornell::ByteString& s) {
       const int status = s.Reserve(400);
       return status != 0 ? status : s.Reserve(3500);
     }},
    {"GrowUnfilled inline", 10, 10, 50, [](tornell::ByteString& s) { return s.GrowUnfilled(50); }},
    {"GrowUnfilled inline to a block", 10, 10, 500, [](tornell::ByteString& s) { return s.GrowUnfilled(500); }},
    {"GrowUnfilled into reserved room", 150, 150, 2000,
     [](tornell::ByteString& s) {
       const int status = s.Reserve(3000);
       return status != 0 ? status : s.GrowUnfilled(2000);
     }},
    {"GrowUnfilled past the room (realloc)", 150, 150, 3000, [](tornell::ByteString& s) { return s.GrowUnfilled(3000); }},
    {"GrowUnfilled of reserved room back inline", 10, 10, 60,
     [](tornell::ByteString& s) {
       const int status = s.Reserve(3000);
       return status != 0 ? status : s.GrowUnfilled(60);
     }},
    {"Append past the room (realloc)", 150, 1150, 1150,
     [](tornell::ByteString& s) { return s.Append(Pattern(1150).data() + 150, 1000); }},
    {"ShrinkToFit of a block", 500, 500, 500,
     [](tornell::ByteString& s) {
       const int status = s.Reserve(3500);
       return status != 0 ? status : s.ShrinkToFit();
     }},
    {"ShrinkToFit back inline", 40, 40, 40,
     [](tornell::ByteString& s) {
       const int status = s.Reserve(3500);
       return status != 0 ? status : s.ShrinkToFit();
     }},
    {"Truncate, then Reserve", 500, 20, 20,
     [](tornell::ByteString& s) {
       s.Truncate(20);
       return s.Reserve(3500);
     }},
    {"kept in place as it arrives", 0, 2460, 2460, KeptInPlace},
};

// Runs every case on a plain and on a wiping string (which moves its bytes
// itself instead of letting realloc do it).
inline void RunAll() {
  for (const Case& c : kCases) {
    tornell::ByteString plain;
    tornell::SecretBytes secret;
    for (tornell::ByteString* s : {&plain, static_cast<tornell::ByteString*>(&secret)}) {
      const char* kind = s == &plain ? "plain" : "wiping";
      ASSERT_EQ(s->Set(Pattern(c.start).data(), c.start), 0);
      ASSERT_EQ(c.run(*s), 0) << c.name << ", " << kind;
      ASSERT_EQ(s->Length(), c.length) << c.name << ", " << kind;
      EXPECT_EQ(s->CStr()[s->Length()], '\0') << c.name << ", " << kind;
      EXPECT_TRUE(std::string(s->Data(), static_cast<size_t>(c.kept)) == Pattern(c.kept)) << c.name << ", " << kind;
    }
  }
}

}  // namespace terminatorcases

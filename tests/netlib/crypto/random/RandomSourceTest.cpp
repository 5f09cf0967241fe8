#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <tornell/crypto/random/RandomSource.h>

namespace {

using namespace tornell;

TEST(RandomSource, FillsOnlyItsRangeAndDiffersPerCall) {
  RandomSource rng;
  std::vector<uint8_t> a(40, 0xAA), b(40, 0xAA);
  rng.Fill(a.data(), 4, 32);
  rng.Fill(b.data(), 4, 32);
  for (int i : {0, 1, 2, 3, 36, 37, 38, 39}) EXPECT_EQ(a[size_t(i)], 0xAA);
  EXPECT_NE(std::memcmp(a.data() + 4, b.data() + 4, 32), 0);
  std::vector<uint8_t> c(8, 0x55);
  rng.Fill(c.data(), 0, 0);
  rng.Fill(static_cast<uint8_t*>(nullptr), 0, 8);
  EXPECT_EQ(c, std::vector<uint8_t>(8, 0x55));
  // Every bit position takes both values (the top bit of words included).
  std::vector<uint8_t> big(4096);
  rng.Fill(big.data(), 0, int(big.size()));
  uint8_t ones = 0, zeros = 0;
  for (uint8_t v : big) {
    ones |= v;
    zeros |= uint8_t(~v);
  }
  EXPECT_EQ(ones, 0xFF);
  EXPECT_EQ(zeros, 0xFF);
}

TEST(RandomSource, DiffersAcrossProcesses) {
  // Bytes drawn before the fork leave a part of a block for both sides to draw from.
  uint8_t before[16];
  RandomSource().Fill(before, 0, 16);
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    uint8_t buf[32];
    RandomSource().Fill(buf, 0, 32);
    ssize_t n = write(fds[1], buf, sizeof buf);
    _exit(n == 32 ? 0 : 1);
  }
  uint8_t mine[32], theirs[32];
  RandomSource().Fill(mine, 0, 32);
  close(fds[1]);
  ASSERT_EQ(read(fds[0], theirs, 32), 32);
  close(fds[0]);
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_NE(std::memcmp(mine, theirs, 32), 0);
}

TEST(RandomSource, SmallAndLargeDrawsNeverRepeat) {
  // Draws of every size around the block's bounds: no 16-byte window of any
  // draw shows up again in another, which a block served twice would do.
  RandomSource rng;
  std::vector<std::vector<uint8_t>> draws;
  for (int round = 0; round < 3; ++round) {
    for (int n : {16, 31, 32, 64, 255, 256, 257, 1000, 1024, 1025}) {
      draws.emplace_back(size_t(n));
      rng.Fill(draws.back().data(), 0, n);
    }
  }
  std::vector<std::string> windows;
  for (const auto& d : draws) {
    for (size_t at = 0; at + 16 <= d.size(); at += 16) windows.emplace_back(reinterpret_cast<const char*>(&d[at]), 16);
  }
  std::sort(windows.begin(), windows.end());
  EXPECT_EQ(std::adjacent_find(windows.begin(), windows.end()), windows.end());
}

TEST(RandomSource, ThreadsDrawApart) {
  uint8_t mine[32], theirs[32];
  RandomSource().Fill(mine, 0, 16);
  std::thread other([&theirs] { RandomSource().Fill(theirs, 0, 32); });
  other.join();
  RandomSource().Fill(mine, 0, 32);
  EXPECT_NE(std::memcmp(mine, theirs, 32), 0);
}

TEST(RandomSource, FillNonZeroLeavesNoZero) {
  RandomSource rng;
  std::vector<uint8_t> buf(65536 + 2, 0);
  rng.FillNonZero(buf.data(), 1, 65536);
  EXPECT_EQ(buf.front(), 0);
  EXPECT_EQ(buf.back(), 0);
  for (size_t i = 1; i <= 65536; ++i) ASSERT_NE(buf[i], 0) << i;
}

}  // namespace

// The test programs' main. CTest runs a suite at a time, so a skip must show
// in the exit status: a run with a skipped case and no failure ends with 77
// (the tests' SKIP_RETURN_CODE), never as a pass.
#include <gtest/gtest.h>

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  const int failed = RUN_ALL_TESTS();
  if (failed != 0) return failed;
  return testing::UnitTest::GetInstance()->skipped_test_count() > 0 ? 77 : 0;
}

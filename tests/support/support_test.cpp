/*
 * Checks the test helpers themselves: Python with its modules, and hex conversion both ways.
 */
#include <gtest/gtest.h>
#include <thread>
#include "test_support.h"

TEST(test_support, python_reference_modules_are_available)
{
  // The reversed text shows that input and output both pass through.
  auto r = kavrel_test::run_python("import Cryptodome, nacl, sys; sys.stdout.write(sys.stdin.read()[::-1])", "abc");
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, "cba");
}

TEST(test_support, hex_round_trip)
{
  auto v = kavrel_test::from_hex("00ff10");
  EXPECT_EQ(kavrel_test::to_hex(v.data(), v.size()), "00ff10");
}

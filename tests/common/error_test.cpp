/*
 * Checks the error category of common/error.h from two sides: which message and generic condition
 * a number gets, and that tools::common_category() hands out one object. The second matters
 * because the standard library compares categories by address.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <thread>

#include "common/error.h"

namespace
{
  TEST(common_category, maps_values_to_messages_and_generic_conditions)
  {
    struct
    {
      int value;
      std::string message;
      bool is_invalid_argument;
    } cases[] = {
      {1, std::strerror(EINVAL), true},
      {2, "expect<T> was given an error value of zero", true},
      {7, "Unknown basic_category() value", false},
      {0, "Unknown basic_category() value", false},
    };
    for (const auto& c : cases)
    {
      SCOPED_TRACE(c.value);
      const std::error_code ec{c.value, tools::common_category()};
      EXPECT_EQ(ec.message(), c.message);
      EXPECT_EQ(ec == std::errc::invalid_argument, c.is_invalid_argument);
      // A number the category does not know keeps a condition in its own category instead of a
      // generic one; 7 and 0 take this path.
      if (!c.is_invalid_argument)
      {
        EXPECT_EQ(ec.default_error_condition().category(), tools::common_category());
        EXPECT_NE(ec.default_error_condition().category(), std::generic_category());
      }
    }
    EXPECT_STREQ(tools::common_category().name(), "common_category()");
    EXPECT_EQ(std::error_code(tools::common_errc::invalid_error_code), std::errc::invalid_argument);
  }

  TEST(common_category, is_one_object_even_when_first_asked_from_two_threads)
  {
    const std::error_category* a = nullptr;
    const std::error_category* b = nullptr;
    std::thread t1([&] { a = &tools::common_category(); });
    std::thread t2([&] { b = &tools::common_category(); });
    // Each thread writes its own pointer, and the joins order both writes before the comparison.
    t1.join();
    t2.join();
    EXPECT_EQ(a, b);
    EXPECT_EQ(a, &tools::common_category());
  }
}

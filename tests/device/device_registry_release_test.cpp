// The registry is released for good at exit; this binary releases it early
// and checks what a late caller gets.
#include <gtest/gtest.h>

#include <stdexcept>

#include "device/device_default.h"

TEST(device_registry_release, lookups_after_the_release_throw)
{
  ASSERT_EQ(hw::get_device("default").get_name(), "default_core_device");
  hw::release_device_registry();
  EXPECT_EQ(hw::device_registry_instance(), nullptr);
  EXPECT_THROW(hw::get_device("default"), std::runtime_error);

  hw::core::device_default* extra = new hw::core::device_default();
  EXPECT_FALSE(hw::add_device("late", extra));
  delete extra;

  // Releasing twice (the exit hook still runs) is harmless.
  hw::release_device_registry();
  EXPECT_EQ(hw::device_registry_instance(true), nullptr);
}

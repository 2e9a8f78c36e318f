/*
 * Checks how the registry turns a descriptor into a device, what it reports for unknown names and
 * who owns a device offered to it. The registry is shared by the whole process, so a device added
 * in one test stays known to those that run after it.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "device/device_default.h"
#include "log_capture.h"

using kavrel_test::log_capture;

namespace
{
  // A second kind of device for the registry; it behaves like the software
  // device apart from its type.
  class other_device : public hw::core::device_default
  {
  public:
    // The differing type is how the tests tell which device a lookup returned.
    device_type get_type() const override { return device_type::ledger; }
  };
}

TEST(device_registry, looks_up_the_name_before_the_first_colon)
{
  hw::device& dev = hw::get_device("default");
  for (const char* descriptor : {"default", "default:", "default:/dev/whatever:1"})
  {
    SCOPED_TRACE(descriptor);
    EXPECT_EQ(&hw::get_device(descriptor), &dev);
  }
  EXPECT_EQ(hw::device_registry_instance(), hw::device_registry_instance(false));
}

TEST(device_registry, unknown_names_log_the_registry_and_throw)
{
  // Names are case-sensitive, and the error quotes the whole descriptor, not just "nano".
  for (const std::string descriptor : {"Default", "", "Ledger", "nano:0001:0002"})
  {
    SCOPED_TRACE(descriptor);
    log_capture capture;
    try
    {
      hw::get_device(descriptor);
      FAIL() << "no exception";
    }
    catch (const std::runtime_error& e)
    {
      EXPECT_EQ(std::string(e.what()), "device not found: " + descriptor);
    }
    const std::vector<kavrel_test::captured_record> records = capture.records();
    // One header record plus at least one known device. Stopping here also protects the records[0]
    // accesses below.
    ASSERT_GE(records.size(), 2u);
    EXPECT_EQ(records[0].message, "Device not found in registry: '" + descriptor + "'. Known devices: ");
    EXPECT_EQ(records[0].category, "default");
    EXPECT_EQ(records[0].level, el::Level::Error);
    EXPECT_TRUE(capture.has(" - default"));
  }
}

TEST(device_registry, a_taken_name_keeps_its_device)
{
  other_device* taken = new other_device();
  EXPECT_FALSE(hw::add_device("default", taken));
  EXPECT_EQ(hw::get_device("default").get_type(), hw::device::software);
  delete taken;  // refused, so still the caller's

  // Accepted this time, so the registry keeps the object and the test must not delete it.
  EXPECT_TRUE(hw::add_device("other", new other_device()));
  EXPECT_EQ(hw::get_device("other:anything").get_type(), hw::device::ledger);

  log_capture capture;
  EXPECT_THROW(hw::get_device("missing"), std::runtime_error);
  // Known names are listed in byte order.
  std::vector<std::string> listed;
  // rfind with start position 0 can match only at the beginning, so this picks the list entries
  // and skips the header.
  for (const auto& r : capture.records())
    if (r.message.rfind(" - ", 0) == 0)
      listed.push_back(r.message);
  EXPECT_EQ(listed, (std::vector<std::string>{" - default", " - other"}));
}

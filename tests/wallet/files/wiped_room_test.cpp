// A copy of records that hold plain secrets, handed to a reader, keeps none
// of them in room it gives back: not when it is filled again or goes, and
// not when a copy of one record fails half-way (the copy constructor of the
// element below gets its secret in before it fails, as a record's would
// before the allocation of its nonces).
#include "wallet/files/wiped_room.h"

#include <array>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "allocation_probe.h"
#include "memwipe.h"

namespace
{
  struct secret_record
  {
    std::array<std::uint8_t, 32> secret{};
    std::uint64_t id = 0;

    // Copies from here on fail once this many have been made; 0 for never.
    static inline int fail_after = 0;
    static inline int copies = 0;

    secret_record() = default;
    secret_record(const secret_record& other) : secret(other.secret), id(other.id)
    {
      if (fail_after != 0 && ++copies > fail_after)
        throw std::runtime_error("no room for the record's lists");
    }
    secret_record(secret_record&&) noexcept = default;
    secret_record& operator=(const secret_record&) = default;
    secret_record& operator=(secret_record&&) noexcept = default;
  };
}

namespace tools
{
  namespace wallet2_records
  {
    template <>
    struct holds_plain_secrets<secret_record> : std::true_type
    {
      static void wipe(secret_record& r) noexcept { memwipe(r.secret.data(), r.secret.size()); }
    };
  }
}

namespace
{
  using tools::wallet2_records::wiped_copy;

  const std::string pattern(32, '\xdb');

  std::vector<secret_record> records(std::size_t count)
  {
    std::vector<secret_record> v(count);
    for (std::size_t i = 0; i < count; ++i)
    {
      v[i].secret.fill(0xdb);
      v[i].id = i;
    }
    return v;
  }
}

TEST(wiped_room, a_copy_filled_again_or_dropped_or_failing_half_way_leaves_no_secret_in_freed_memory)
{
  const std::vector<secret_record> ten = records(10), twenty = records(20), five = records(5);
  {
    kavrel_test::allocation_probe probe;
    probe.watch_freed(pattern);
    {
      wiped_copy<secret_record> copy;
      copy.assign(ten);
      copy.assign(twenty);  // its room grows
      ASSERT_EQ(copy.items().size(), 20u);
      EXPECT_EQ(copy.items()[19].id, 19u);
      copy.assign(five);
      EXPECT_EQ(copy.items().size(), 5u);
    }
    EXPECT_EQ(probe.freed_with_pattern(), 0u);
  }
  {
    kavrel_test::allocation_probe probe;
    probe.watch_freed(pattern);
    {
      wiped_copy<secret_record> copy;
      copy.assign(five);
      secret_record::copies = 0;
      secret_record::fail_after = 7;
      EXPECT_THROW(copy.assign(twenty), std::runtime_error);
      secret_record::fail_after = 0;
      EXPECT_TRUE(copy.items().empty());
    }
    EXPECT_EQ(probe.freed_with_pattern(), 0u);
  }
}

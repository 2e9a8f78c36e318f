/*
 * Feeds hand-written wire bytes to the readers of count-prefixed sets and vectors, then compares
 * what they leave in the container and the archive with what is expected. A varint count comes
 * first, followed by varints for indices or 32 raw bytes for a key. Rewritten indices can be
 * compared byte for byte because they come out sorted, while the unordered key set is checked by
 * reading its output a second time.
 */
#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <unordered_set>
#include <vector>

#include <gtest/gtest.h>

#include "record_fixtures.h"
#include "serialization/container_fields.h"

using namespace record_fixtures;
using kavrel_test::to_hex;

TEST(container_fields, index_set_stores_repeated_values_once_and_writes_them_ascending)
{
  struct case_t
  {
    std::string wire;
    std::set<std::uint32_t> expected;
    std::string rewritten;
  };
  // Varints carry seven bits a byte, low bits first: in the second row ac 02 is 0x2c + 2 * 128 =
  // 300, so the input lists 300 before 1 and the rewrite swaps them.
  const std::vector<case_t> cases = {
    {"03050205", {2, 5}, "020205"},
    {"02ac0201", {1, 300}, "0201ac02"},
    {"01ffffffff0f", {0xffffffffu}, "01ffffffff0f"},
    {"00", {}, "00"},
  };
  for (const auto& c : cases)
  {
    // The 77 must be gone after the read; a reader that only added to the set would fail here,
    // even on the empty row.
    std::set<std::uint32_t> s{77};
    ASSERT_TRUE(read_all(bytes_of(c.wire), s, serialization::read_uint32_set)) << c.wire;
    EXPECT_EQ(s, c.expected) << c.wire;
    EXPECT_EQ(to_hex(write_bytes(s, serialization::write_uint32_set)), c.rewritten);
  }

  // A value past 32 bits is an overflow, not a truncation.
  std::set<std::uint32_t> s;
  // After the count 01, the four 80 bytes add nothing and 10 lands at bit 28: 0x10 << 28 is 2^32,
  // one more than the value accepted in the third row.
  EXPECT_FALSE(read_all(bytes_of("018080808010"), s, serialization::read_uint32_set));
}

TEST(container_fields, readers_refuse_counts_the_input_cannot_hold)
{
  using reader = std::function<bool(binary_archive<false>&)>;
  // The rows share these containers through the reference captures and look only at the result and
  // the archive, not at the elements.
  std::set<std::uint32_t> indices;
  std::vector<crypto::secret_key> secrets;
  std::unordered_set<crypto::public_key> keys;
  std::vector<rct::key> plain;
  const reader read_indices = [&](binary_archive<false>& ar) { return serialization::read_uint32_set(ar, indices); };
  const reader read_secrets = [&](binary_archive<false>& ar) {
    return serialization::read_secret_key_vector(ar, secrets);
  };
  const reader read_keys = [&](binary_archive<false>& ar) {
    return serialization::read_public_key_unordered_set(ar, keys);
  };
  const reader read_plain = [&](binary_archive<false>& ar) { return serialization::read_plain_vector(ar, plain); };

  // Nine ff bytes give 63 set bits and the last 01 gives the 64th, hence 2^64-1.
  const std::string max_count = bytes_of("ffffffffffffffffff01");
  struct case_t
  {
    const char* what;
    const reader* read;
    std::string wire;
    bool ok;
  };
  // An index takes at least one byte, so e8 07 (0x68 + 7 * 128 = 1000) cannot fit in 999 bytes,
  // while e7 07 (999) just does. Two keys need 64 bytes, so 63 is one short.
  const std::vector<case_t> cases = {
    {"1000 indices in 999 bytes", &read_indices, bytes_of("e807") + std::string(999, '\x01'), false},
    {"999 indices in 999 bytes", &read_indices, bytes_of("e707") + std::string(999, '\x01'), true},
    {"2 secret keys in 63 bytes", &read_secrets, bytes_of("02") + std::string(63, '\x11'), false},
    {"2 secret keys in 64 bytes", &read_secrets, bytes_of("02") + std::string(64, '\x11'), true},
    {"2 keys in 63 bytes", &read_keys, bytes_of("02") + std::string(63, '\x11'), false},
    {"2 plain keys in 63 bytes", &read_plain, bytes_of("02") + std::string(63, '\x11'), false},
    {"2^64-1 indices", &read_indices, max_count, false},
    {"2^64-1 secret keys", &read_secrets, max_count + std::string(64, '\x11'), false},
    {"2^64-1 keys", &read_keys, max_count + std::string(64, '\x11'), false},
    {"2^64-1 plain keys", &read_plain, max_count + std::string(64, '\x11'), false},
  };
  for (const auto& c : cases)
  {
    binary_archive<false> ar(c.wire.data(), c.wire.size());
    EXPECT_EQ((*c.read)(ar) && ar.remaining() == 0, c.ok) << c.what;
    if (!c.ok)
    {
      // The result above is also false when bytes are left over; the archive's failed state shows
      // that the reader itself refused.
      EXPECT_FALSE(ar.good()) << c.what;
    }
  }
}

TEST(container_fields, secret_key_vector_is_a_count_then_raw_keys_and_replaces_old_elements)
{
  const std::vector<crypto::secret_key> keys{S(0x11), S(0x22)};
  const std::string wire = write_bytes(keys, serialization::write_secret_key_vector);
  EXPECT_EQ(to_hex(wire), "02" + key_hex(0x11) + key_hex(0x22));

  std::vector<crypto::secret_key> read{S(1), S(2), S(3)};
  ASSERT_TRUE(read_all(wire, read, serialization::read_secret_key_vector));
  // Asserted, since the indexing below would run past a shorter vector.
  ASSERT_EQ(read.size(), 2u);
  EXPECT_TRUE(read[0] == S(0x11));
  EXPECT_TRUE(read[1] == S(0x22));

  // One byte short: refused before any key is read, the old keys gone.
  ASSERT_FALSE(read_all(wire.substr(0, wire.size() - 1), read, serialization::read_secret_key_vector));
  EXPECT_TRUE(read.empty());
}

TEST(container_fields, key_set_stores_a_repeated_key_once)
{
  const std::string wire = bytes_of("03" + key_hex(0x11) + key_hex(0x22) + key_hex(0x11));
  std::unordered_set<crypto::public_key> keys{P(0x99)};
  ASSERT_TRUE(read_all(wire, keys, serialization::read_public_key_unordered_set));
  EXPECT_EQ(keys, (std::unordered_set<crypto::public_key>{P(0x11), P(0x22)}));

  const std::string rewritten = write_bytes(keys, serialization::write_public_key_unordered_set);
  // An unordered set has no fixed order, so no literal can be compared: the size (one count byte
  // and two 32-byte keys), the count and a second read take its place.
  ASSERT_EQ(rewritten.size(), 1u + 64u);
  EXPECT_EQ(rewritten[0], '\x02');
  std::unordered_set<crypto::public_key> again;
  ASSERT_TRUE(read_all(rewritten, again, serialization::read_public_key_unordered_set));
  EXPECT_EQ(again, keys);
}

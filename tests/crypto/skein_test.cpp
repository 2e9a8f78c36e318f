#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "crypto/skein.h"
#include "test_support.h"

using kavrel_test::patterned_bytes;
using kavrel_test::to_hex;

// The published Skein 1.3 digests of the empty message and of the byte FF,
// and Skein-512-512 digests from an independent JavaScript implementation
// (@dashevo/x11-hash-js) over one, two and many blocks.
TEST(skein, digests_match_published_and_independent_values)
{
  const std::map<int, std::vector<kavrel_test::known_answer>> answers = {
    {256,
     {
       {{}, "39ccc4554a8b31853b9de7a1fe638a24cce6b35a55f2431009e18780335d2621"},
     }},
    {512,
     {
       {{}, "bc5b4c50925519c290cc634277ae3d6257212395cba733bbad37a4af0fa06af41fca7903d06564fea7a2d3730dbdb80c1f85562dfcc070334ea4d1d9e72cba7a"},
       {{0xFF}, "71b7bce6fe6452227b9ced6014249e5bf9a9754c3ad618ccc4e0aae16b316cc8ca698d864307ed3e80b6ef1570812ac5272dc409b5a012df2a579102f340617a"},
       {patterned_bytes(1), "fb22dc57c4137d4ab10802bff23474b7286b4e163234e82e18bd8cbf2bc8c82c88969ce30ee01eb3764cb799faf9a076619f0cfecd66074687be157d1fa316cc"},
       {patterned_bytes(64), "c8d53349079c873b07da068fcc6a93881faad94055e4fc9869eaedfe76acdaa7ac034677ac50e13c7dd639dfaab5cd5b2a10c653d718918cec877232c301662f"},
       {patterned_bytes(200), "48f07ac6a6117328137025d66c2ea0520192ab797256960bc9bd824e783b7360ceb23e1ce7fa29175b5c93604729bffef8dd0bfb126e6c3684b5f4eacc8a372c"},
       {patterned_bytes(1000), "09aa1ef1ad2c5d878123c4e0d09da5e112787d897425c6cf2a665d3223791fa8d50b7872bcd433ef820ef6a1484c160a34821c01787e0ef599370bfa71b9652f"},
     }},
  };
  for (const auto& [bits, by_size] : answers)
  {
    SCOPED_TRACE(bits);
    kavrel_test::expect_known_answers(by_size, [n = bits](const std::vector<uint8_t>& msg) {
      std::vector<uint8_t> out(size_t(n / 8));
      EXPECT_EQ(skein_digest(n, msg.data(), 8 * msg.size(), out.data()), SKEIN_SUCCESS);
      return out;
    });
  }
}

// Sizes without a precomputed chaining value go through the configuration
// block; a size above 512 selects Skein-1024, whose output runs over more
// than one output block at 2048 bits.
TEST(skein, other_sizes_write_exactly_their_bytes)
{
  struct size_case
  {
    int bits;
    size_t bytes;
  };
  for (const size_case& c : {size_case{160, 20}, size_case{1, 1}, size_case{1024, 128}, size_case{2048, 256}})
  {
    std::vector<uint8_t> out(c.bytes + 8, 0x5A);
    ASSERT_EQ(skein_digest(c.bits, nullptr, 0, out.data()), SKEIN_SUCCESS);
    for (size_t i = c.bytes; i < out.size(); ++i)
      EXPECT_EQ(out[i], 0x5A) << c.bits;
  }
  // The output of a larger size does not start with that of a smaller one:
  // the size is part of the configuration.
  uint8_t a[64], b[64];
  skein_digest(256, nullptr, 0, a);
  skein_digest(512, nullptr, 0, b);
  EXPECT_NE(to_hex(a, 32), to_hex(b, 32));
}

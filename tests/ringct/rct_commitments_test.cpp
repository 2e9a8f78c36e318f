/*
 * Checks the ringct commitment functions against values worked out separately. sodium_commit
 * rebuilds mask*G + amount*H from the fixture's point helpers, while keccak and reduce rebuild the
 * hash-derived masks and pads. The early tests cover commitments, first with a mask of one through
 * zeroCommit and its table, then with other masks through commit and genC. The later ones hide a
 * mask and an amount under a shared key with ecdhEncode and recover them with ecdhDecode, both of
 * which rewrite their tuple in place.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "key_fixtures.h"
#include "scalar_edges.h"
#include "ringct/rct_commitments.h"
#include "ringct/rct_ops.h"

using namespace device_test;

namespace
{
  const bytes32 G_bytes = hex32("5866666666666666666666666666666666666666666666666666666666666666");
  const bytes32 H_bytes = hex32("8b655970153799af2aeadc9ff1add0ea6c7251d54154cfa92c173a0dd39c1f94");

  // mask*G + amount*H with libsodium.
  bytes32 sodium_commit(const bytes32& mask, uint64_t amount)
  {
    const bytes32 xG = base_mult(mask);
    // 0*H is the identity, the neutral element of the sum, so mask*G is already the whole
    // commitment. libsodium's point multiplication reports an error for an identity result, so the
    // zero case returns before it.
    if (amount == 0)
      return xG;
    return point_add(xG, point_mult(small_scalar(amount), H_bytes));
  }

  bytes32 keccak(const std::string& data)
  {
    bytes32 h;
    qs_fast_hash(data.data(), data.size(), reinterpret_cast<char*>(h.data()));
    return h;
  }

  std::string bytes_of(const bytes32& b) { return std::string(reinterpret_cast<const char*>(b.data()), 32); }
}

TEST(rct_commitments, zero_commit_known_answers)
{
  const uint64_t max = UINT64_MAX;
  struct zero_case
  {
    uint64_t amount;
    bool in_table;
  };
  // Zero and amounts with one nonzero digit are expected in the table; 11, 999 and UINT64_MAX are
  // not. A size of 173 fits zero, the 9 * 19 amounts from 1 to 9 * 10^18, and 10^19, since 2 *
  // 10^19 no longer fits in 64 bits.
  const std::vector<zero_case> cases = {
    {0, true}, {1, true}, {9, true}, {10, true}, {11, false}, {999, false}, {9000000000000000000ull, true},
    {10000000000000000000ull, true}, {max, false}, {2, true}, {12, false}, {123456789012345ull, false},
    {1ull << 63, false}, {0x8888888888888888ull, false}, {max - 1, false},
  };
  EXPECT_EQ(hex(b32(rct::zeroCommit(0))), hex(G_bytes));
  for (const zero_case& c : cases)
  {
    SCOPED_TRACE(c.amount);
    EXPECT_EQ(hex(b32(rct::zeroCommit(c.amount))), hex(sodium_commit(small_scalar(1), c.amount)));
    EXPECT_EQ(hex(b32(rct::detail::compute_zero_commit(c.amount))), hex(b32(rct::zeroCommit(c.amount))));
    bool found = false;
    for (const auto& e : rct::detail::zero_commitments)
      found |= e.amount == c.amount;
    EXPECT_EQ(found, c.in_table);
  }
  EXPECT_EQ(rct::zeroCommit(10000000000000000000ull), rct::detail::zero_commitments[172].commitment);
  for (int i = 0; i < 8; ++i)
  {
    uint64_t amount;
    randombytes_buf(&amount, sizeof(amount));
    SCOPED_TRACE(amount);
    EXPECT_EQ(hex(b32(rct::zeroCommit(amount))), hex(sodium_commit(small_scalar(1), amount)));
  }
}

TEST(rct_commitments, table_is_ascending_and_agrees_with_the_computation)
{
  const auto& table = rct::detail::zero_commitments;
  EXPECT_EQ(table[0].amount, 0u);
  EXPECT_EQ(table[1].amount, 1u);
  EXPECT_EQ(table[172].amount, 10000000000000000000ull);
  for (std::size_t i = 0; i < 173; ++i)
  {
    SCOPED_TRACE(table[i].amount);
    if (i > 0)
    {
      EXPECT_LT(table[i - 1].amount, table[i].amount);
    }
    EXPECT_EQ(table[i].commitment, rct::detail::compute_zero_commit(table[i].amount));
  }
}

TEST(rct_commitments, commit_and_genC_agree_with_libsodium)
{
  for (const uint64_t amount : {uint64_t(0), uint64_t(1), uint64_t(1234567890123), UINT64_MAX})
  {
    SCOPED_TRACE(amount);
    const bytes32 mask = random_scalar();
    rct::key C;
    rct::genC(C, rk_of(mask), amount);
    EXPECT_EQ(hex(b32(C)), hex(sodium_commit(mask, amount)));
    EXPECT_EQ(rct::commit(amount, rk_of(mask)), C);
    // Read as a scalar, the identity's encoding (01 and then zeros) is one, so mask*G becomes G
    // and both calls give the same point.
    EXPECT_EQ(rct::commit(amount, rct::identity), rct::zeroCommit(amount));
  }
}

TEST(rct_commitments, commitments_take_any_mask_bytes)
{
  const std::vector<uint64_t> amounts = {0, 1, 11, 0x8888888888888888ull, UINT64_MAX, 123456789012345ull};
  for (const auto& [what, mask] : kavrel_test::full_scalar_edges())
    for (const uint64_t amount : amounts)
    {
      SCOPED_TRACE(what + ", amount " + std::to_string(amount));
      rct::key C;
      rct::genC(C, rk_of(mask), amount);
      EXPECT_EQ(hex(b32(C)), hex(sodium_commit(mask, amount)));
      EXPECT_EQ(rct::commit(amount, rk_of(mask)), C);
      // Below 2^255 the variable-time sum with H decoded answers as before.
      if (mask[31] < 0x80)
      {
        rct::key before;
        rct::addKeys2(before, rk_of(mask), rct::d2h(amount), rct::H);
        EXPECT_EQ(before, C);
      }
    }
}

TEST(rct_commitments, commitment_mask_hashes_the_domain_and_the_key)
{
  const bytes32 k = random_scalar();
  const rct::key mask = rct::genCommitmentMask(rk_of(k));
  // The label goes in without a terminating zero, so the hash covers 15 + 32 = 47 bytes before the
  // digest is reduced modulo the group order.
  EXPECT_EQ(hex(b32(mask)), hex(reduce(keccak(std::string("commitment_mask") + bytes_of(k)))));
  EXPECT_EQ(sc_check(mask.bytes), 0);
}

TEST(rct_commitments, long_form_hides_and_opens)
{
  const bytes32 k = random_scalar();
  const bytes32 mask = random_scalar();
  const uint64_t amount = 987654321987ull;
  rct::ecdhTuple t{rk_of(mask), rct::d2h(amount)};
  rct::ecdhEncode(t, rk_of(k), false);

  // The two pads form a chain: s1 is the reduced hash of the shared key and hides the mask, s2 is
  // the reduced hash of s1 and hides the amount. Both are added modulo the group order, so
  // decoding can subtract them.
  const bytes32 s1 = reduce(keccak(bytes_of(k)));
  const bytes32 s2 = reduce(keccak(bytes_of(s1)));
  EXPECT_EQ(hex(b32(t.mask)), hex(sc_add_s(mask, s1)));
  EXPECT_EQ(hex(b32(t.amount)), hex(sc_add_s(small_scalar(amount), s2)));

  // Decoding overwrites the tuple, so the wrong key works on a copy. The mismatch shows once the
  // commitment is rebuilt from what came out.
  rct::ecdhTuple wrong = t;
  rct::ecdhDecode(wrong, rk_of(random_scalar()), false);
  EXPECT_NE(rct::commit(rct::h2d(wrong.amount), wrong.mask), rct::commit(amount, rk_of(mask)));

  rct::ecdhDecode(t, rk_of(k), false);
  EXPECT_EQ(hex(b32(t.mask)), hex(mask));
  EXPECT_EQ(t.amount, rct::d2h(amount));
}

TEST(rct_commitments, short_form_hides_eight_bytes_only)
{
  const bytes32 k = random_scalar();
  const uint64_t amount = 0x0123456789abcdefull;
  rct::key amount_field = rct::d2h(amount);
  // Nonzero filler above the amount makes a write past byte 7 visible.
  for (int i = 8; i < 32; ++i)
    amount_field.bytes[i] = static_cast<unsigned char>(i);  // left as they are

  rct::ecdhTuple t{rk_of(random_scalar()), amount_field};
  rct::ecdhEncode(t, rk_of(k), true);
  EXPECT_EQ(t.mask, rct::zero);
  const bytes32 pad = keccak(std::string("amount") + bytes_of(k));
  for (int i = 0; i < 8; ++i)
    EXPECT_EQ(t.amount.bytes[i], amount_field.bytes[i] ^ pad[i]);
  EXPECT_EQ(0, std::memcmp(t.amount.bytes + 8, amount_field.bytes + 8, 24));

  // Encoding again undoes it.
  rct::ecdhTuple twice = t;
  rct::ecdhEncode(twice, rk_of(k), true);
  EXPECT_EQ(twice.amount, amount_field);

  t.mask = rk_of(random_scalar());  // whatever the mask held
  rct::ecdhDecode(t, rk_of(k), true);
  EXPECT_EQ(t.amount, amount_field);
  EXPECT_EQ(t.mask, rct::genCommitmentMask(rk_of(k)));
}

/*
 * Checks how amounts are split into decimal digits and how miner transactions are built from a
 * block reward plus fees. The first test drives the splitter through callbacks and compares the
 * amounts with their dust flags; the later ones call the miner builder with a table of versions,
 * heights and output caps, or with arguments it has to refuse. Accepted transactions are read back
 * twice, from their plain output amounts and by the miner's own scan, so both views must give the
 * same list.
 */
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "log_capture.h"
#include "quillstone_basic/block_reward.h"
#include "quillstone_core/miner_tx.h"
#include "tx_fixtures.h"

using namespace tx_test;
using kavrel_test::log_capture;

namespace
{
  // Both callbacks append to one list, so the result keeps the order in which the splitter reports
  // its parts. When `is_dust` is given, it gains one flag per amount at the same position; it is
  // appended to and not cleared, so callers pass an empty vector.
  std::vector<std::uint64_t> decompose(std::uint64_t amount, std::uint64_t threshold,
                                       std::vector<bool>* is_dust = nullptr)
  {
    std::vector<std::uint64_t> out;
    quillstone::decompose_amount_into_digits(
      amount, threshold,
      [&](std::uint64_t a) {
        out.push_back(a);
        if (is_dust)
          is_dust->push_back(false);
      },
      [&](std::uint64_t a) {
        out.push_back(a);
        if (is_dust)
          is_dust->push_back(true);
      });
    return out;
  }

  // Adds up to 12300500007. The zeros between its digits show that a zero digit produces no
  // output.
  const std::uint64_t pattern = 10000000000ull + 2000000000ull + 300000000ull + 500000ull + 7;
}

TEST(miner_tx, splits_amounts_by_decimal_digits_with_one_dust_amount)
{
  struct split_case
  {
    std::uint64_t amount;
    std::uint64_t threshold;
    std::vector<std::uint64_t> expected;
    std::vector<bool> dust;
  };
  // With a threshold of 2 * 10^9 the low digits 7, 500000 and 300000000 gather into the dust
  // amount 300500007, while the digit 2000000000 stands alone. A threshold of 0 leaves no dust.
  // UINT64_MAX has 20 digits, two of them zero, hence 18 parts.
  const std::vector<split_case> cases = {
    {0, 2000000000ull, {}, {}},
    {pattern, 2000000000ull, {300500007ull, 2000000000ull, 10000000000ull}, {true, false, false}},
    {pattern, 0, {7, 500000, 300000000ull, 2000000000ull, 10000000000ull}, {false, false, false, false, false}},
    {1999999999ull, 2000000000ull, {1999999999ull}, {true}},
    {UINT64_MAX, 0,
     {5, 10, 600, 1000, 50000, 500000, 9000000, 700000000, 3000000000, 70000000000, 4000000000000, 40000000000000,
      700000000000000, 6000000000000000, 40000000000000000, 400000000000000000, 8000000000000000000ull,
      10000000000000000000ull},
     std::vector<bool>(18, false)},
  };
  for (const split_case& sc : cases)
  {
    std::vector<bool> dust;
    EXPECT_EQ(sc.expected, decompose(sc.amount, sc.threshold, &dust)) << sc.amount;
    EXPECT_EQ(sc.dust, dust) << sc.amount;
  }
}

TEST(miner_tx, pays_reward_and_fees_in_digit_outputs_under_the_fork_rules)
{
  // The amount paid is 9 * 10^13 plus the pattern above: the fee makes up
  // what the base reward of each version leaves.
  const std::uint64_t total = 90000000000000ull + pattern;
  struct miner_case
  {
    const char* name;
    std::uint8_t version;
    std::size_t height;
    std::size_t max_outs;
    std::vector<std::uint64_t> expected;
    std::uint64_t tx_version;
    bool tagged;
  };
  // The total has the six digit amounts 7, 500000, 3 * 10^8, 2 * 10^9, 10^10 and 9 * 10^13. A cap
  // of 4 adds the lowest three into 300500007, and a cap of 3 adds 2 * 10^9 to that. In versions 2
  // and 3 the part below 10^8, here 500007, is not paid out at all.
  const std::vector<miner_case> cases = {
    {"version 1 gathers dust below 2 * 10^9", 1, 10, 10,
     {300500007ull, 2000000000ull, 10000000000ull, 90000000000000ull}, 1, false},
    {"version 2 rounds to 10^8", 2, 10, 10, {300000000ull, 2000000000ull, 10000000000ull, 90000000000000ull}, 1, false},
    {"version 3 rounds to 10^8", 3, 10, 4, {300000000ull, 2000000000ull, 10000000000ull, 90000000000000ull}, 1, false},
    {"version 4 merges the lowest digits down to the cap", 4, 10, 4,
     {300500007ull, 2000000000ull, 10000000000ull, 90000000000000ull}, 2, false},
    {"version 4 merges down to the cap", 4, 10, 3, {2300500007ull, 10000000000ull, 90000000000000ull}, 2, false},
    {"version 4 with one output", 4, 10, 1, {total}, 2, false},
    {"version 14 untagged", 14, 10, 30, {7, 500000, 300000000ull, 2000000000ull, 10000000000ull, 90000000000000ull}, 2,
     false},
    {"version 15 tagged", 15, 10, 2, {12300500007ull, 90000000000000ull}, 2, true},
    {"height 0 merges whatever the version", 1, 0, 1, {total}, 1, false},
  };
  for (const miner_case& mc : cases)
  {
    SCOPED_TRACE(mc.name);
    std::uint64_t reward = 0;
    ASSERT_TRUE(quillstone::get_block_reward(0, 0, 0, reward, mc.version));
    // Keeps the unsigned `total - reward` below from wrapping round, which would pass a huge fee
    // to the builder.
    ASSERT_LT(reward, 90000000000000ull);
    wallet miner;
    quillstone::transaction tx;
    const quillstone::blobdata nonce = "pool nonce";
    ASSERT_TRUE(quillstone::construct_miner_tx(mc.height, 0, 0, 0, total - reward, miner.address(), tx, nonce,
                                               mc.max_outs, mc.version));

    std::vector<std::uint64_t> amounts;
    for (const auto& out : tx.vout)
    {
      amounts.push_back(out.amount);
      EXPECT_EQ(mc.tagged, quillstone::get_output_view_tag(out).has_value());
    }
    EXPECT_EQ(mc.expected, amounts);
    EXPECT_EQ(mc.tx_version, tx.version);
    EXPECT_EQ(mc.height + 60, tx.unlock_time);
    ASSERT_EQ(1u, tx.vin.size());
    ASSERT_TRUE(std::holds_alternative<quillstone::txin_gen>(tx.vin[0]));
    EXPECT_EQ(mc.height, std::get<quillstone::txin_gen>(tx.vin[0]).height);
    EXPECT_EQ(rct::rct_type_null, tx.rct_signatures.type);

    // The miner finds every output (through the view tag where there is
    // one), and the extra holds the key and then the nonce.
    std::vector<std::uint64_t> found;
    for (const received& r : scan(miner, tx))
      found.push_back(r.amount);
    EXPECT_EQ(mc.expected, found);
    std::vector<quillstone::tx_extra_field> fields;
    ASSERT_TRUE(quillstone::parse_tx_extra(tx.extra, fields));
    // The count is asserted first because `fields[1]` is read below.
    ASSERT_EQ(2u, fields.size());
    EXPECT_TRUE(std::holds_alternative<quillstone::tx_extra_pub_key>(fields[0]));
    EXPECT_EQ(nonce, std::get<quillstone::tx_extra_nonce>(fields[1]).nonce);
  }
}

TEST(miner_tx, refuses_with_its_reason)
{
  struct refusal
  {
    const char* name;
    std::size_t height, max_outs, block_weight;
    std::uint8_t version;
    std::string nonce;
    const char* log;
    int broken_key;  // 1: the view key, 2: the spend key is no point
  };
  const std::vector<refusal> cases = {
    {"no outputs allowed", 10, 0, 0, 4, "", "max_out must be non-zero", 0},
    {"too many digits before version 4", 10, 3, 0, 1, "", "max_out exceeded", 0},
    {"block heavier than twice the median", 10, 10, 100000000, 4, "", "Block is too big", 0},
    {"nonce too long for the extra", 10, 10, 0, 4, std::string(256, 'n'), nullptr, 0},
    {"view key that is no point", 10, 10, 0, 4, "", "while creating outs: failed to generate_key_derivation(<", 1},
    {"spend key that is no point", 10, 10, 0, 4, "", "while creating outs: failed to derive_public_key(0, <", 2},
  };
  // Counts the first byte of an otherwise zero key upwards until `check_key` refuses it. The
  // increment in the loop header does the work, so the body stays empty and `no_point` is left on
  // the first refused encoding.
  crypto::public_key no_point{};
  for (no_point.data[0] = 2; crypto::check_key(no_point); ++no_point.data[0])
  {
  }
  wallet miner_wallet;
  for (const refusal& r : cases)
  {
    SCOPED_TRACE(r.name);
    // A fresh copy for each case, so a broken key does not carry over to the next one.
    quillstone::account_public_address miner = miner_wallet.address();
    if (r.broken_key == 1)
      miner.m_view_public_key = no_point;
    if (r.broken_key == 2)
      miner.m_spend_public_key = no_point;
    log_capture logs("serialization:WARNING");
    quillstone::transaction tx;
    EXPECT_FALSE(quillstone::construct_miner_tx(r.height, 0, 0, r.block_weight, 12345, miner, tx, r.nonce,
                                                r.max_outs, r.version));
    if (r.log)
      EXPECT_EQ(1u, logs.count("serialization", r.log)) << logs.all_text();
    else
      EXPECT_EQ(0u, logs.count("serialization", "")) << logs.all_text();
  }
}

// Which owned outputs a payment prefers: the relatedness of two outputs, one
// output that covers the need, else the least related pair, and whether a
// second input is worth adding.
#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <vector>

#include "decoy_fixtures.h"
#include "log_capture.h"
#include "test_support.h"
#include "wallet/rules/input_relatedness.h"

namespace rules = tools::rules;
using kavrel_test::bits_of;
using kavrel_test::log_capture;

namespace
{
  // A spendable RingCT output of subaddress (0, 0) in transaction `tx`.
  rules::input_candidate output(std::uint8_t tx, std::uint64_t height, std::uint64_t amount)
  {
    // Fields not set here keep the type's defaults, which the picks below show to be spendable:
    // subaddress (0, 0), neither spent nor frozen, and a whole key image. A test that needs
    // another state changes one field of the returned value.
    rules::input_candidate c;
    c.txid = kavrel_test::filled<crypto::hash>(tx);
    c.block_height = height;
    c.amount = amount;
    c.rct = true;
    return c;
  }

  // The predicate gets an index into the transfers and ignores it, so the lock test decides
  // nothing in the table cases.
  const rules::unlocked_query all_unlocked = [](std::size_t) { return true; };
  // The largest 64-bit value: no amount can exceed it, so it switches the upper limit off.
  constexpr std::uint64_t no_upper = ~std::uint64_t{0};
}

TEST(input_relatedness, relatedness_by_transaction_and_block_distance)
{
  struct
  {
    std::uint8_t tx_b;
    std::uint64_t height_a, height_b;
    // The expected float as its IEEE 754 bit pattern, so a result that is off by one rounding step
    // fails, where a comparison with a tolerance would pass.
    std::uint32_t bits;
  } cases[] = {
    {1, 100, 500, 0x3F800000},   // same transaction: 1.0
    {2, 100, 100, 0x3F666666},   // same block: 0.9
    {2, 101, 100, 0x3F4CCCCD},   // one apart: 0.8
    {2, 100, 109, 0x3E4CCCCD},   // nine apart: 0.2
    {2, 100, 110, 0x00000000},   // ten apart: 0
    {2, 100, 111, 0x00000000},
    // Heights far apart are unrelated, also where their low 32 bits agree.
    {2, (std::uint64_t{1} << 32) + 5, 5, 0x00000000},
  };
  // The first output has transaction byte 1, so tx_b of 1 means a shared transaction. That decides
  // before the heights do: the first case gives 1.0 although its blocks are 400 apart.
  for (const auto& c : cases)
    EXPECT_EQ(bits_of(rules::get_output_relatedness(output(1, c.height_a, 1), output(c.tx_b, c.height_b, 1))), c.bits)
      << c.height_a << " and " << c.height_b;
}

TEST(input_relatedness, preferred_inputs)
{
  const std::set<std::uint32_t> minor0{0};
  rules::input_candidate partial = output(3, 100, 20);
  partial.key_image_partial = true;
  rules::input_candidate partial_small = output(3, 100, 2);
  partial_small.key_image_partial = true;
  rules::input_candidate other_subaddress = output(4, 300, 3);
  other_subaddress.subaddr = {0, 1};
  rules::input_candidate spent = output(5, 900, 50);
  spent.spent = true;
  rules::input_candidate frozen = output(6, 900, 50);
  frozen.frozen = true;
  rules::input_candidate plain = output(7, 900, 50);
  plain.rct = false;

  // In "less related later" the pair 0 and 1 shares a block (0.9), and the pair 0 and 2 is nine
  // blocks apart (0.2) and replaces it. In "unrelated ends the search" outputs 0 and 1 are eleven
  // blocks apart, which is 0 and cannot be beaten, so {0, 1} is returned and output 2 changes
  // nothing.
  struct
  {
    const char* name;
    std::vector<rules::input_candidate> transfers;
    // In "huge amounts" each output holds 2^64 - 2, one short of the need of 2^64 - 1, so neither
    // covers it alone. Their sum wraps to 2^64 - 4, which a plain comparison would take for too
    // little.
    std::uint64_t needed;
    // Being allowed is not enough for a pair. In "different subaddresses" both minors are in the
    // set and 3 + 3 covers 6, yet nothing is picked because the two outputs belong to different
    // subaddresses.
    std::set<std::uint32_t> minors;
    std::uint64_t ignore_above;
    // Indices into transfers, in the order returned. An empty list means that no single output and
    // no pair fits, which is a normal result and not an error.
    std::vector<std::size_t> picks;
  } cases[] = {
    // The first output that covers the need alone, not the closest.
    {"first alone", {output(1, 100, 20), output(2, 200, 5)}, 4, minor0, no_upper, {0}},
    {"above the range", {output(1, 100, 20), output(2, 200, 5)}, 4, minor0, 10, {1}},
    {"partial key image alone", {partial}, 4, minor0, no_upper, {0}},
    {"partial key image never paired", {partial_small, output(2, 500, 3), output(8, 900, 3)}, 6, minor0, no_upper, {1, 2}},
    {"one transaction", {output(1, 100, 3), output(1, 100, 3)}, 6, minor0, no_upper, {}},
    {"same block", {output(1, 100, 3), output(2, 100, 3)}, 6, minor0, no_upper, {0, 1}},
    {"less related later", {output(1, 100, 3), output(2, 100, 3), output(3, 109, 3)}, 6, minor0, no_upper, {0, 2}},
    {"unrelated ends the search", {output(1, 100, 3), output(2, 111, 3), output(3, 200, 3)}, 6, minor0, no_upper, {0, 1}},
    {"nine apart", {output(1, 100, 3), output(2, 109, 3)}, 6, minor0, no_upper, {0, 1}},
    {"different subaddresses", {output(1, 100, 3), other_subaddress}, 6, {0, 1}, no_upper, {}},
    {"minor not allowed", {other_subaddress}, 2, minor0, no_upper, {}},
    {"spent, frozen, pre-RingCT", {spent, frozen, plain}, 4, minor0, no_upper, {}},
    {"not enough together", {output(1, 100, 3), output(2, 200, 2)}, 6, minor0, no_upper, {}},
    // Sums that pass 2^64 still cover the need.
    {"huge amounts", {output(1, 100, no_upper - 1), output(2, 200, no_upper - 1)}, no_upper, minor0, no_upper, {0, 1}},
  };
  for (const auto& c : cases)
  {
    // Made anew for each case, before the call, so that the count below sees the messages of this
    // case alone. The level must include debug messages.
    log_capture logs("wallet.wallet2:DEBUG");
    EXPECT_EQ(rules::pick_preferred_rct_inputs(c.transfers, c.needed, 0, c.minors, c.ignore_above, 0, all_unlocked),
              c.picks)
      << c.name;
    if (std::string(c.name) == "above the range")
      EXPECT_EQ(logs.count("Ignoring output 0 of amount"), 1u) << logs.all_text();
  }

  // Outputs not yet unlocked are passed over, and asked about only once
  // the cheaper tests pass.
  std::vector<rules::input_candidate> transfers{output(1, 100, 20), spent, output(2, 200, 30)};
  // Records each index the predicate is asked about. Index 1 is spent and must not appear; index 0
  // is asked about and refused, and index 2 then covers the need of 10 with its 30.
  std::vector<std::size_t> asked;
  const auto first_locked = [&](std::size_t i) {
    asked.push_back(i);
    return i != 0;
  };
  EXPECT_EQ(rules::pick_preferred_rct_inputs(transfers, 10, 0, minor0, no_upper, 0, first_locked),
            (std::vector<std::size_t>{2}));
  EXPECT_EQ(asked, (std::vector<std::size_t>{0, 2}));
}

TEST(input_relatedness, second_output_only_with_ringct_and_one_input)
{
  // Index 0 is the output without RingCT and index 1 the one with it, so the index lists below
  // choose which kind is on offer.
  rules::input_candidate plain = output(1, 100, 5);
  plain.rct = false;
  const std::vector<rules::input_candidate> transfers{plain, output(2, 100, 5)};
  struct
  {
    bool use_rct;
    std::size_t chosen;
    std::vector<std::size_t> unused, dust;
    // True needs RingCT in use, exactly one input chosen so far, and a RingCT output in either
    // list. Index 1 in the dust list alone is enough, while {true, 1, {}, {}} has nothing left to
    // add.
    bool second;
  } cases[] = {
    {true, 1, {1}, {}, true},  {true, 1, {}, {1}, true},   {true, 0, {0}, {0}, false},
    {true, 2, {1}, {1}, false}, {false, 1, {1}, {1}, false}, {true, 1, {}, {}, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(rules::should_pick_a_second_output(transfers, c.use_rct, c.chosen, c.unused, c.dust), c.second);
}

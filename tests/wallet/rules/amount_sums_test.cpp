// Checked sums of amounts: an add that would pass the largest amount is
// refused and leaves the sum as it was; a version-1 fee from its inputs and
// outputs, refused when either sum would wrap.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <vector>

#include "wallet/rules/amount_sums.h"

namespace rules = tools::rules;

// The addition writes through its first argument and reports success by its return value, so both
// are checked for each case.
TEST(amount_sums, an_add_that_would_wrap_is_refused_and_changes_nothing)
{
  constexpr std::uint64_t max = UINT64_MAX;
  struct
  {
    // On refusal, after repeats the starting sum. The cases sit on the edge: max - 1 plus 1 lands
    // exactly on max and is accepted, while max - 5 plus 6 passes it by one. Twice max / 2 + 1 is
    // 2^64, which would wrap to 0 and look like a valid small sum.
    std::uint64_t sum, amount;
    bool ok;
    std::uint64_t after;
  } cases[] = {
    {0, 0, true, 0},
    {1, 2, true, 3},
    {max - 1, 1, true, max},
    {max, 0, true, max},
    {0, max, true, max},
    {max, 1, false, max},
    {max - 5, 6, false, max - 5},
    {max / 2 + 1, max / 2 + 1, false, max / 2 + 1},
  };
  for (const auto& c : cases)
  {
    // A copy, because the cases are const and the call modifies its argument.
    std::uint64_t sum = c.sum;
    EXPECT_EQ(rules::add_amount(sum, c.amount), c.ok) << c.sum << " + " << c.amount;
    EXPECT_EQ(sum, c.after) << c.sum << " + " << c.amount;
  }
}

TEST(amount_sums, a_version_1_fee_is_the_inputs_less_the_outputs_unless_a_sum_would_wrap)
{
  constexpr std::uint64_t max = UINT64_MAX;
  // Inputs differ just in their amounts; the other two members are the same in each.
  const auto tx = [](const std::vector<std::uint64_t>& inputs, const std::vector<std::uint64_t>& outputs) {
    quillstone::transaction t;
    t.version = 1;
    for (const std::uint64_t a : inputs)
      t.vin.emplace_back(quillstone::txin_to_key{a, {1}, crypto::key_image{}});
    for (const std::uint64_t a : outputs)
    {
      t.vout.emplace_back();
      t.vout.back().amount = a;
    }
    return t;
  };
  struct
  {
    const char* name;
    std::vector<std::uint64_t> inputs, outputs;
    // The two results fail separately: inputs past the maximum leave no fee but still an outputs
    // sum of 1. Outputs above the inputs, 3 against 4, give a fee of 0 and not a wrapped
    // difference.
    std::optional<std::uint64_t> fee, outputs_sum;
  } cases[] = {
    {"inputs less outputs", {10, 5}, {7, 2}, 6, 9},
    {"no fee", {9}, {4, 5}, 0, 9},
    {"outputs above the inputs", {3}, {4}, 0, 4},
    {"inputs summing to the largest amount", {max - 1, 1}, {max}, 0, max},
    {"inputs summing past it", {max, 1}, {1}, std::nullopt, 1},
    {"outputs summing past it", {max}, {max, 1}, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases)
  {
    SCOPED_TRACE(c.name);
    const quillstone::transaction t = tx(c.inputs, c.outputs);
    EXPECT_EQ(rules::v1_fee(t), c.fee);
    EXPECT_EQ(rules::outputs_amount(t), c.outputs_sum);
  }

  // A coinbase input counts nothing.
  quillstone::transaction coinbase = tx({}, {5});
  coinbase.vin.emplace_back(quillstone::txin_gen{3});
  EXPECT_EQ(rules::v1_fee(coinbase), 0u);
}

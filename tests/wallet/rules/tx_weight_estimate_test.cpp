// Size, weight and fee estimates from counts: the worked examples (a
// one-input, two-output transaction of 1536 bytes, the clawbacks of three to
// eight outputs), the per-kilobyte and per-byte fee rules, the engine-level
// estimate's count checks and fork flags, and counts near 2^31, which are
// refused or saturate instead of overflowing.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "log_capture.h"
#include "test_support.h"
#include "wallet/rules/tx_weight_estimate.h"
#include "wallet/errors/wallet_errors.h"

namespace rules = tools::rules;
using kavrel_test::log_capture;
using kavrel_test::what_of;

namespace
{
  // Every fork in force (the rules of fork 15 and later), or none.
  bool all_forks(std::uint8_t, std::int64_t) { return true; }
  bool no_forks(std::uint8_t, std::int64_t) { return false; }
}

TEST(tx_weight_estimate, one_input_two_outputs_under_current_rules)
{
  // 12 + 71 + 76 + 44 + 643 + 576 + 2 + 32 + 16 + 64 bytes; fewer than three
  // outputs, so no clawback.
  log_capture logs("wallet.wallet2:DEBUG");
  EXPECT_EQ(rules::estimate_tx_byte_size(true, 1, 15, 2, 44, false, true, true, true), 1536u);
  EXPECT_EQ(rules::estimate_tx_weight(true, 1, 15, 2, 44, false, true, true, true), 1536u);
  EXPECT_EQ(logs.count("wallet.wallet2",
                       "estimated bulletproof plus rct tx size for 1 inputs with ring size 16 and 2 outputs: 1536 ("),
            2u)
    << logs.all_text();
  EXPECT_EQ(logs.count("clawback on size"), 0u);
}

TEST(tx_weight_estimate, clawback_of_aggregated_proofs_from_three_outputs)
{
  struct
  {
    int outputs;
    bool bulletproof, bulletproof_plus;
    std::uint64_t clawback;
  } cases[] = {
    {3, false, true, 460}, {4, false, true, 460},               // (1280 - 704) * 4 / 5
    {3, true, false, 537}, {4, true, false, 537},               // (1472 - 800) * 4 / 5
    {5, false, true, 1433}, {8, false, true, 1433},             // (2560 - 768) * 4 / 5
    {2, false, true, 0},   {1, true, false, 0},
    {3, false, false, 0},  {8, false, false, 0}, {16, false, false, 0},  // Borromean: never
  };
  for (const auto& c : cases)
  {
    const std::uint64_t size =
      rules::estimate_tx_byte_size(true, 2, 15, c.outputs, 44, c.bulletproof, true, c.bulletproof_plus, true);
    const std::uint64_t weight =
      rules::estimate_tx_weight(true, 2, 15, c.outputs, 44, c.bulletproof, true, c.bulletproof_plus, true);
    EXPECT_EQ(weight - size, c.clawback) << c.outputs << " outputs, bp " << c.bulletproof << ", bp+ "
                                         << c.bulletproof_plus;
  }
}

TEST(tx_weight_estimate, pre_ringct_counts_eighty_bytes_per_ring_member_and_ignores_proofs)
{
  // 10 + 2 inputs * 3 members * 80, plus one byte per output with view tags.
  for (bool proofs : {false, true})
  {
    EXPECT_EQ(rules::estimate_tx_byte_size(false, 2, 2, 3, 10, proofs, proofs, proofs, false), 490u);
    EXPECT_EQ(rules::estimate_tx_byte_size(false, 2, 2, 3, 10, proofs, proofs, proofs, true), 493u);
    EXPECT_EQ(rules::estimate_tx_weight(false, 2, 2, 5, 10, proofs, proofs, proofs, false), 490u);
  }
}

TEST(tx_weight_estimate, fees_per_started_kilobyte_and_per_byte_to_the_mask)
{
  struct
  {
    std::uint64_t size, base_fee, fee;
  } per_kb[] = {{0, 7, 0}, {1, 7, 7}, {1024, 7, 7}, {1025, 7, 14}, {2048, 7, 14}, {2049, 7, 21}};
  for (const auto& c : per_kb)
    EXPECT_EQ(rules::fee_for_size(c.size, c.base_fee), c.fee) << c.size;

  struct
  {
    std::uint64_t weight, base_fee, mask, fee;
  } per_byte[] = {
    {1, 1, 10000, 10000},  // raised to the next multiple of the mask
    {3, 7, 10, 30},
    {10, 1000, 10000, 10000},
    {11, 1000, 10000, 20000},
    {3, 7, 1, 21},
    {3, 7, 0, 21},         // a mask of 0 counts as 1
  };
  for (const auto& c : per_byte)
    EXPECT_EQ(rules::fee_for_weight(c.weight, c.base_fee, c.mask), c.fee) << c.weight << " * " << c.base_fee;

  // The whole rule on the 1536-byte example: two started kilobytes, or the
  // weight times the base fee.
  EXPECT_EQ(rules::estimated_tx_fee(false, true, 1, 15, 2, 44, false, true, true, true, 1000, 1), 2000u);
  EXPECT_EQ(rules::estimated_tx_fee(true, true, 1, 15, 2, 44, false, true, true, true, 20000, 10000), 30720000u);
}

TEST(tx_weight_estimate, engine_estimate_defaults_and_fork_flags)
{
  const auto two = rules::estimate_tx_size_and_weight(true, 1, 16, 2, 44, all_forks);
  EXPECT_EQ(two.first, 1536u);
  EXPECT_EQ(two.second, 1536u);
  // One output is estimated as two; ring size 0 is the fork's minimum, 16.
  EXPECT_EQ(rules::estimate_tx_size_and_weight(true, 1, 16, 1, 44, all_forks), two);
  EXPECT_EQ(rules::estimate_tx_size_and_weight(true, 1, 0, 2, 44, all_forks), two);

  // Before every fork: Borromean proofs and MLSAG, no view tags, and ring
  // size 0 means a ring of none.
  const auto old = rules::estimate_tx_size_and_weight(true, 1, 3, 2, 44, no_forks);
  EXPECT_EQ(old.first, rules::estimate_tx_byte_size(true, 1, 2, 2, 44, false, false, false, false));
  EXPECT_EQ(rules::estimate_tx_size_and_weight(true, 1, 0, 2, 44, no_forks).first,
            rules::estimate_tx_byte_size(true, 1, -1, 2, 44, false, false, false, false));

  // The fork versions asked, each with margin 0.
  std::vector<std::pair<int, std::int64_t>> asked;
  rules::estimate_tx_size_and_weight(true, 1, 16, 2, 44, [&](std::uint8_t v, std::int64_t m) {
    asked.emplace_back(v, m);
    return true;
  });
  const std::vector<std::pair<int, std::int64_t>> expected = {{8, 0}, {15, 0}, {13, 0}, {15, 0}};
  EXPECT_EQ(asked, expected);
}

TEST(tx_weight_estimate, engine_estimate_refuses_bad_and_oversized_counts)
{
  struct
  {
    int inputs, ring_size, outputs;
    const char* message;
    const char* condition;
  } cases[] = {
    {0, 16, 2, "Invalid n_inputs", "n_inputs <= 0"},
    {0, -1, -1, "Invalid n_inputs", "n_inputs <= 0"},  // inputs first
    {-5, 16, 2, "Invalid n_inputs", "n_inputs <= 0"},
    {1, 16, -1, "Invalid n_outputs", "n_outputs < 0"},
    {1, -1, -1, "Invalid n_outputs", "n_outputs < 0"},
    {1, -1, 2, "Invalid ring size", "ring_size < 0"},
    // Counts an RPC client may send: beyond 2^20, up to 2^31 - 1.
    {2147483647, 16, 2, "Too many inputs: at most 1048576", "n_inputs > max_estimate_count"},
    {1048577, 16, 2, "Too many inputs: at most 1048576", "n_inputs > max_estimate_count"},
    {1, 2147483647, 2, "Ring size too large: at most 1048576", "ring_size > max_estimate_count"},
    {1, 16, 2147483647, "Too many outputs: at most 1048576", "n_outputs > max_estimate_count"},
    {2147483646, 2147483647, 2147483647, "Too many inputs: at most 1048576", "n_inputs > max_estimate_count"},
  };
  for (const auto& c : cases)
  {
    log_capture logs("wallet.wallet2:ERROR");
    bool asked = false;
    const std::string what = what_of<tools::error::wallet_internal_error>([&] {
      rules::estimate_tx_size_and_weight(true, c.inputs, c.ring_size, c.outputs, 44,
                                         [&](std::uint8_t, std::int64_t) { return asked = true; });
    });
    EXPECT_EQ(what, c.message) << c.inputs << " " << c.ring_size << " " << c.outputs;
    EXPECT_FALSE(asked);
    EXPECT_TRUE(logs.has(std::string(c.condition) + ". THROW EXCEPTION: tools::error::wallet_internal_error"))
      << logs.all_text();
  }

  // The largest counts accepted give a finite estimate.
  const auto top = rules::estimate_tx_size_and_weight(true, rules::max_estimate_count, rules::max_estimate_count,
                                                      rules::max_estimate_count, 44, all_forks);
  EXPECT_GT(top.first, 0u);
  EXPECT_LT(top.first, std::numeric_limits<std::size_t>::max());
  EXPECT_GT(top.second, top.first);
  EXPECT_LT(top.second, std::numeric_limits<std::uint64_t>::max());
}

TEST(tx_weight_estimate, formulas_saturate_instead_of_overflowing)
{
  const int big = std::numeric_limits<int>::max();
  const std::size_t size_max = std::numeric_limits<std::size_t>::max();
  const std::uint64_t u64_max = std::numeric_limits<std::uint64_t>::max();
  for (bool rct : {true, false})
  {
    EXPECT_EQ(rules::estimate_tx_byte_size(rct, big, big - 1, big, 44, false, false, false, true), size_max);
    EXPECT_EQ(rules::estimate_tx_weight(rct, big, big - 1, big, 44, true, true, true, true), u64_max);
    EXPECT_EQ(rules::estimated_tx_fee(true, rct, big, big - 1, big, 44, true, true, true, true, 1, 1), u64_max);
    EXPECT_EQ(rules::estimated_tx_fee(false, rct, big, big - 1, big, 44, true, true, true, true, 1, 1),
              (u64_max / 1024 + 1));
  }
  // A weight or base fee so large that the fee does not fit: the fee
  // saturates, never wraps round to a small one.
  EXPECT_EQ(rules::fee_for_weight(u64_max / 2, 3, 1), u64_max);
  EXPECT_EQ(rules::fee_for_weight(u64_max - 3, 1, 10), u64_max);
  EXPECT_EQ(rules::fee_for_weight(u64_max - 5, 1, 10), u64_max - 5);  // already a multiple of 10
  EXPECT_EQ(rules::fee_for_size(u64_max, 2000000000), u64_max);
  // Negative counts count as none.
  EXPECT_EQ(rules::estimate_tx_byte_size(false, -3, -3, -3, 5, false, false, false, true), 5u);
}

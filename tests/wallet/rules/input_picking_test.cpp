// Input picking over owned outputs given by height, transaction and amount:
// the relatedness scores, removal from a candidate list, the least related
// pick with its two tie-breaks (scores kept between picks matching a full
// recount), and picking until an amount is covered, with
// a scripted random source in place of the generator.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <deque>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "log_capture.h"
#include "quillstone_basic/tx_destination_entry.h"
#include "test_support.h"
#include "wallet/errors/wallet_errors.h"
#include "wallet/rules/input_picking.h"

namespace rules = tools::rules;
using kavrel_test::filled;
using kavrel_test::log_capture;

namespace
{
  rules::output_facts output(std::uint64_t height, std::uint8_t tx, std::uint64_t amount = 1)
  {
    return {height, filled<crypto::hash>(tx), amount};
  }

  std::uint32_t bits_of(float f)
  {
    std::uint32_t b;
    std::memcpy(&b, &f, sizeof(b));
    return b;
  }

  // Hands out the given 64-bit values as 8 little-endian bytes each, in
  // order; a draw past the end fails the test.
  struct scripted_random
  {
    std::deque<std::uint64_t> values;
    std::size_t draws = 0;

    rules::random_bytes_fn fn()
    {
      return [this](std::size_t n, void* out) {
        ASSERT_EQ(8u, n);
        ASSERT_FALSE(values.empty()) << "unexpected random draw";
        std::uint64_t v = values.front();
        values.pop_front();
        ++draws;
        auto* bytes = static_cast<unsigned char*>(out);
        for (std::size_t i = 0; i < 8; ++i, v >>= 8)
          bytes[i] = static_cast<unsigned char>(v & 0xff);
      };
    }
  };
}

TEST(input_picking, relatedness_by_transaction_and_block_distance)
{
  // Bit patterns of the single-precision scores.
  constexpr std::uint32_t one = 0x3F800000, point9 = 0x3F666666, point8 = 0x3F4CCCCD, point2 = 0x3E4CCCCD,
                          zero = 0x00000000;
  const std::uint64_t two32 = std::uint64_t(1) << 32;
  struct
  {
    rules::output_facts a, b;
    std::uint32_t expected;
  } cases[] = {
    {output(100, 1), output(100, 2), point9},
    {output(100, 1), output(101, 2), point8},
    {output(100, 1), output(109, 2), point2},
    {output(100, 1), output(110, 2), zero},
    {output(102, 1), output(100, 2), point2},
    // One transaction: 1.0 whatever the recorded heights say.
    {output(100, 7), output(5000, 7), one},
    // Heights far apart are unrelated, also where their low 32 bits agree.
    {output(5, 1), output(two32 + 5, 2), zero},
    {output(0, 1), output(std::numeric_limits<std::uint64_t>::max(), 2), zero},
    {output(two32, 1), output(two32 + 1, 2), point8},
  };
  for (const auto& c : cases)
  {
    SCOPED_TRACE(std::to_string(c.a.block_height) + " / " + std::to_string(c.b.block_height));
    EXPECT_EQ(c.expected, bits_of(rules::output_relatedness(c.a, c.b)));
    EXPECT_EQ(c.expected, bits_of(rules::output_relatedness(c.b, c.a)));
  }
}

TEST(input_picking, pop_index_moves_the_last_entry_into_the_gap)
{
  struct
  {
    std::size_t position;
    std::size_t taken;
    std::vector<std::size_t> left;
  } cases[] = {
    {0, 10, {12, 11}},
    {1, 11, {10, 12}},
    {2, 12, {10, 11}},
  };
  for (const auto& c : cases)
  {
    std::vector<std::size_t> list{10, 11, 12};
    EXPECT_EQ(c.taken, rules::pop_index(list, c.position));
    EXPECT_EQ(c.left, list);
  }

  std::vector<quillstone::tx_destination_entry> dsts(3);
  for (std::size_t i = 0; i < dsts.size(); ++i)
    dsts[i].amount = i + 1;
  EXPECT_EQ(1u, rules::pop_index(dsts, 0).amount);
  ASSERT_EQ(2u, dsts.size());
  EXPECT_EQ(3u, dsts[0].amount);
}

TEST(input_picking, pop_index_refuses_bad_positions_without_touching_the_list)
{
  log_capture logs("wallet.wallet2:ERROR");
  std::vector<std::size_t> empty;
  EXPECT_EQ(0u, rules::pop_index(empty, 0));
  EXPECT_TRUE(empty.empty());
  std::vector<std::size_t> two{4, 5};
  EXPECT_EQ(0u, rules::pop_index(two, 2));
  EXPECT_EQ((std::vector<std::size_t>{4, 5}), two);
  EXPECT_EQ(1u, logs.count("wallet.wallet2", "Vector must be non-empty"));
  EXPECT_EQ(1u, logs.count("wallet.wallet2", "idx out of bounds"));
}

TEST(input_picking, takes_a_least_related_candidate)
{
  // Output 0 is the input already chosen (height 100, transaction 1).
  const std::vector<rules::output_facts> transfers{
    output(100, 1), output(100, 1), output(100, 2), output(101, 3), output(105, 4), output(120, 5), output(130, 6),
  };
  const std::vector<std::size_t> selected{0};
  struct
  {
    std::vector<std::size_t> candidates;
    std::size_t expected;
  } cases[] = {
    {{1, 2, 3, 4, 5}, 5},  // 1.0, 0.9, 0.8, 0.2, 0.0
    {{1, 2, 3, 4}, 4},
    {{1, 3, 2}, 3},
    {{1, 2}, 2},
  };
  for (const auto& c : cases)
  {
    std::vector<std::size_t> candidates = c.candidates;
    scripted_random none;
    EXPECT_EQ(c.expected, rules::pop_least_related_input(transfers, candidates, selected, false, none.fn()));
    EXPECT_EQ(c.candidates.size() - 1, candidates.size());
    EXPECT_EQ(0u, none.draws);
  }

  // A candidate of the chosen input's transaction only when all are.
  std::vector<std::size_t> same_tx{1};
  scripted_random none;
  EXPECT_EQ(1u, rules::pop_least_related_input(transfers, same_tx, selected, false, none.fn()));
  EXPECT_TRUE(same_tx.empty());
}

TEST(input_picking, the_strongest_relation_to_any_chosen_input_counts)
{
  // Candidate 2 is far from input 0 but in the block of input 1 (0.9);
  // candidate 3 is 5 blocks from input 0 and far from input 1 (0.2).
  const std::vector<rules::output_facts> transfers{output(100, 1), output(200, 2), output(200, 3), output(105, 4)};
  std::vector<std::size_t> candidates{2, 3};
  scripted_random none;
  EXPECT_EQ(3u, rules::pop_least_related_input(transfers, candidates, {0, 1}, false, none.fn()));
}

TEST(input_picking, smallest_amount_breaks_ties_earliest_first)
{
  const std::vector<rules::output_facts> transfers{output(10, 1, 5), output(20, 2, 3), output(30, 3, 3),
                                                   output(40, 4, 7)};
  std::vector<std::size_t> candidates{0, 1, 2, 3};
  scripted_random none;
  EXPECT_EQ(1u, rules::pop_least_related_input(transfers, candidates, {}, true, none.fn()));
  EXPECT_EQ((std::vector<std::size_t>{0, 3, 2}), candidates);
  EXPECT_EQ(0u, none.draws);
}

TEST(input_picking, random_tie_break_draws_masked_values_until_one_fits)
{
  const std::vector<rules::output_facts> transfers{output(10, 1), output(20, 2), output(30, 3)};
  struct
  {
    std::deque<std::uint64_t> values;
    std::size_t draws;
    std::size_t expected;
  } cases[] = {
    // Three ties: two bits; 3 is out of range and drawn again.
    {{0}, 1, 0},
    {{0xFFFFFFFFFFFFFFFFull, 0x8000000000000006ull}, 2, 2},
    {{3, 3, 1}, 3, 1},
  };
  for (const auto& c : cases)
  {
    std::vector<std::size_t> candidates{0, 1, 2};
    scripted_random random{c.values};
    EXPECT_EQ(c.expected, rules::pop_least_related_input(transfers, candidates, {}, false, random.fn()));
    EXPECT_EQ(c.draws, random.draws);
  }

  // The mask follows the number of ties: k - 1 = 4 needs three bits.
  scripted_random five{{0x0F, 0x0C}};
  EXPECT_EQ(4u, rules::uniform_index(5, five.fn()));
  EXPECT_EQ(2u, five.draws);
  scripted_random two{{0xFE, 0xFF}};
  EXPECT_EQ(0u, rules::uniform_index(2, two.fn()));
  EXPECT_EQ(1u, two.draws);
}

TEST(input_picking, one_candidate_is_taken_without_a_draw)
{
  const std::vector<rules::output_facts> transfers{output(10, 1)};
  std::vector<std::size_t> candidates{0};
  scripted_random none;
  EXPECT_EQ(0u, rules::pop_least_related_input(transfers, candidates, {}, false, none.fn()));
  EXPECT_TRUE(candidates.empty());
  EXPECT_EQ(0u, none.draws);
}

TEST(input_picking, an_empty_candidate_list_is_refused)
{
  const std::vector<rules::output_facts> transfers{output(10, 1)};
  std::vector<std::size_t> candidates;
  scripted_random none;
  EXPECT_THROW(rules::pop_least_related_input(transfers, candidates, {}, false, none.fn()),
               tools::error::wallet_internal_error);
}

TEST(input_picking, picks_until_the_amount_is_covered)
{
  // Amounts 10, 20, 40 from blocks far apart: every pick is a three- or
  // two-way tie resolved by drawing 0, which takes position 0 each time.
  const std::vector<rules::output_facts> transfers{output(100, 1, 10), output(200, 2, 20), output(300, 3, 40)};
  struct
  {
    std::uint64_t needed;
    std::uint64_t picked;
    std::vector<std::size_t> selected;
  } cases[] = {
    {0, 0, {}},
    {10, 10, {0}},
    {11, 50, {0, 2}},
    {1000, 70, {0, 2, 1}},
  };
  for (const auto& c : cases)
  {
    SCOPED_TRACE(c.needed);
    scripted_random zeros{{0, 0, 0}};
    std::vector<std::size_t> selected;
    EXPECT_EQ(c.picked, rules::pick_least_related_inputs(transfers, c.needed, {0, 1, 2}, selected, zeros.fn()));
    EXPECT_EQ(c.selected, selected);
  }

  // Amounts whose sum passes 2^64 - 1 cover any need instead of wrapping.
  const std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
  const std::vector<rules::output_facts> huge{output(100, 1, max - 1), output(200, 2, 5)};
  std::vector<std::size_t> selected;
  scripted_random zero{{0}};
  EXPECT_EQ(max, rules::pick_least_related_inputs(huge, max, {0, 1}, selected, zero.fn()));
  EXPECT_EQ((std::vector<std::size_t>{0, 1}), selected);
}

namespace
{
  // The pick scored from scratch: every candidate against every selected
  // input, as a memo-less picker would.
  std::size_t pick_by_full_recount(const std::vector<rules::output_facts>& transfers,
                                   std::vector<std::size_t>& candidates, const std::vector<std::size_t>& selected,
                                   bool smallest, const rules::random_bytes_fn& random_bytes)
  {
    std::vector<std::size_t> best;
    float best_score = 1.0f;
    for (std::size_t n = 0; n < candidates.size(); ++n)
    {
      float score = 0.0f;
      for (std::size_t s : selected)
        score = std::max(score, rules::output_relatedness(transfers[candidates[n]], transfers[s]));
      if (score < best_score)
      {
        best.clear();
        best_score = score;
      }
      if (score == best_score)
        best.push_back(n);
    }
    std::size_t chosen = best.front();
    if (smallest)
    {
      for (std::size_t n : best)
        if (transfers[candidates[n]].amount < transfers[candidates[chosen]].amount)
          chosen = n;
    }
    else
    {
      chosen = best[rules::uniform_index(best.size(), random_bytes)];
    }
    return rules::pop_index(candidates, chosen);
  }

  // A seeded stream of bytes (splitmix64), the same for both pickers.
  rules::random_bytes_fn seeded_random(std::uint64_t seed)
  {
    auto state = std::make_shared<std::uint64_t>(seed);
    return [state](std::size_t n, void* out) {
      auto* bytes = static_cast<unsigned char*>(out);
      for (std::size_t i = 0; i < n; ++i)
      {
        std::uint64_t z = (*state += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        bytes[i] = static_cast<unsigned char>(z ^ (z >> 31));
      }
    };
  }
}

TEST(input_picking, a_memo_picks_as_a_full_recount_does_over_whole_plans)
{
  // Owned outputs spread as a wallet receives them: `per_tx` outputs a
  // transaction, transactions `gap` blocks apart, amounts cycling through a
  // few values so that smallest-first meets ties.
  struct
  {
    const char* name;
    std::size_t outputs, per_tx;
    std::uint64_t gap;
    bool smallest;
    std::size_t inputs_per_tx;  // a new transaction starts after this many
    std::size_t preset;         // inputs put in without a pick at each start
  } cases[] = {
    {"one block, one output a transaction", 40, 1, 0, false, 7, 0},
    {"neighbouring blocks, shared transactions", 60, 3, 1, false, 9, 0},
    {"spread blocks, smallest first", 50, 2, 4, true, 6, 0},
    {"far blocks, everything in one transaction", 30, 1, 12, false, 100, 0},
    {"mixed gaps with inputs put in up front", 45, 4, 3, false, 8, 2},
    {"coinbase-like pieces, smallest first", 64, 8, 2, true, 5, 1},
  };
  for (const auto& c : cases)
  {
    SCOPED_TRACE(c.name);
    std::vector<rules::output_facts> transfers;
    for (std::size_t i = 0; i < c.outputs; ++i)
    {
      const std::size_t tx = i / c.per_tx;
      transfers.push_back(output(100 + tx * c.gap + (tx % 5 == 3 ? 1 : 0), static_cast<std::uint8_t>(tx + 1),
                                 1 + (i * 7) % 5));
    }
    std::vector<std::size_t> with_memo(c.outputs), recounted;
    for (std::size_t i = 0; i < c.outputs; ++i)
      with_memo[i] = (i * 13) % c.outputs;  // an order unlike the index order
    recounted = with_memo;
    const rules::random_bytes_fn random_a = seeded_random(c.outputs), random_b = seeded_random(c.outputs);

    rules::relatedness_memo memo(transfers);
    std::vector<std::size_t> selected_a, selected_b;
    std::size_t picks = 0;
    while (!with_memo.empty())
    {
      if (selected_a.size() >= c.inputs_per_tx)
      {
        selected_a.clear();
        selected_b.clear();
      }
      if (selected_a.empty())
        for (std::size_t n = 0; n < c.preset && !with_memo.empty(); ++n)
        {
          // Put in from the back, as inputs chosen in advance are.
          selected_a.push_back(rules::pop_index(with_memo, with_memo.size() - 1));
          selected_b.push_back(rules::pop_index(recounted, recounted.size() - 1));
        }
      if (with_memo.empty())
        break;
      const std::size_t a = rules::pop_least_related_input(memo, with_memo, selected_a, c.smallest, random_a);
      const std::size_t b = pick_by_full_recount(transfers, recounted, selected_b, c.smallest, random_b);
      ASSERT_EQ(b, a) << "pick " << picks;
      ASSERT_EQ(recounted, with_memo);
      selected_a.push_back(a);
      selected_b.push_back(b);
      ++picks;
    }
    EXPECT_GT(picks, c.outputs / 2);
  }
}

TEST(input_picking, a_memo_starts_over_for_another_list_of_the_same_length)
{
  // Inputs 0 and 1 are of one block; 2 is far away. After following {0},
  // a list {2} (not {0} grown) must be scored afresh: candidate 1 is then
  // unrelated, candidate 3 (in the block of 2) related.
  const std::vector<rules::output_facts> transfers{output(100, 1), output(100, 2), output(500, 3), output(500, 4)};
  rules::relatedness_memo memo(transfers);
  std::vector<std::size_t> candidates{1, 3};
  scripted_random none;
  EXPECT_EQ(3u, rules::pop_least_related_input(memo, candidates, {0}, false, none.fn()));
  candidates = {3, 1};
  EXPECT_EQ(1u, rules::pop_least_related_input(memo, candidates, {2}, false, none.fn()));
  EXPECT_EQ(0u, none.draws);
}

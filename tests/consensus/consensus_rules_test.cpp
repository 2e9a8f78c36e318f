// The node's pure rules by tables of known answers: medians (plain and
// rolling, against sorting), the timestamp rules, the long-term weight, the
// unlock rule, the coinbase's form and payout made by editing a good
// coinbase, and the transaction rules by fork version (ring sizes,
// transaction versions, RingCT proof kinds).
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <functional>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "consensus/coinbase_rules.h"
#include "consensus/fees.h"
#include "consensus/timestamp_rules.h"
#include "consensus/tx_rules.h"
#include "consensus/unlock_rules.h"
#include "consensus/weight_rules.h"
#include "log_capture.h"
#include "median.h"
#include "quillstone_basic/block_reward.h"
#include "quillstone_core/miner_tx.h"
#include "rolling_median.h"
#include "tx_fixtures.h"

namespace consensus_rules_test
{
  using namespace quillstone;
  // The greatest 64-bit value, used where a sum or an average would wrap.
  constexpr std::uint64_t top = std::numeric_limits<std::uint64_t>::max();

  TEST(consensus_median, known_answers)
  {
    // An even count gives the mean of the two middle values, rounded down: 4 and 3 give 3. The
    // mean of top and top - 2 must be top - 1 although their sum does not fit in 64 bits. No
    // values give 0.
    const struct
    {
      std::vector<std::uint64_t> values;
      std::uint64_t median;
    } cases[] = {
        {{}, 0}, {{5}, 5}, {{4, 3}, 3}, {{7, 5}, 6}, {{top, top - 2}, top - 1}, {{top, top}, top}, {{9, 1, 5}, 5},
    };
    for (const auto& k : cases)
    {
      // The median sorts the vector it is given, so it gets a copy of the constant row.
      std::vector<std::uint64_t> v = k.values;
      EXPECT_EQ(quex::misc_utils::median(v), k.median);
      EXPECT_TRUE(std::is_sorted(v.begin(), v.end())) << "left sorted";
    }
    quex::misc_utils::rolling_median<std::uint64_t> none(5);
    EXPECT_EQ(none.median(), 0u) << "no value";
  }

  // Random sequences drawn from small values and from the top of the range,
  // each window against a sorted copy of its last N values.
  TEST(consensus_median, rolling_median_against_sorting)
  {
    // The fixed seed makes a failure repeatable.
    std::mt19937_64 rng(20261215);
    for (const int window : {1, 2, 3, 10, 101, 256})
      for (const bool edges : {false, true})
      {
        quex::misc_utils::rolling_median<std::uint64_t> m(window);
        std::vector<std::uint64_t> all;
        // Twice the window and 50 more: the window first fills, which also tests it part full, and
        // then all its first values are pushed out again.
        for (int i = 0; i < 2 * window + 50; ++i)
        {
          const std::uint64_t r = rng();
          // Values near the top make the sum of two middle values wrap, and values below 50 repeat
          // often, so one of several equal values has to leave the window.
          all.push_back(edges ? top - r % 4 : r % 50);
          m.insert(all.back());
          // Until the window is full, the expected median is over all the values so far.
          std::vector<std::uint64_t> last(all.end() - std::min<std::size_t>(all.size(), window), all.end());
          ASSERT_EQ(m.median(), quex::misc_utils::median(last)) << "window " << window << " after " << i + 1;
        }
      }
  }

  TEST(consensus_timestamps, future_limit_median_rule_adjusted_time_and_target)
  {
    // The limit is inclusive: exactly 7200 seconds ahead still passes.
    EXPECT_FALSE(consensus::timestamp_too_far_ahead(1000 + 7200, 1000));
    EXPECT_TRUE(consensus::timestamp_too_far_ahead(1000 + 7201, 1000));

    // A timestamp equal to the median passes, one below it fails, and an empty window lets
    // anything through. The rows at the top also fail if the mean of the two middle values wraps.
    const struct
    {
      std::vector<std::uint64_t> window;
      std::uint64_t timestamp, median;
      bool passes;
    } rule[] = {
        {{}, 0, 0, true},
        {{10, 30, 20}, 20, 20, true},
        {{10, 30, 20}, 19, 20, false},
        {{top, top - 2}, top - 2, top - 1, false},
        {{top, top - 2}, top - 1, top - 1, true},
    };
    for (const auto& k : rule)
    {
      std::vector<std::uint64_t> w = k.window;
      // The preset 77 shows that the function writes the median in each case, also 0 for an empty
      // window.
      std::uint64_t median = 77;
      EXPECT_EQ(consensus::timestamp_not_below_median(w, k.timestamp, median), k.passes) << k.timestamp;
      EXPECT_EQ(median, k.median);
    }

    // 60 timestamps 120 s apart, median 1000 + 120 * 29.5 = 4540.
    std::vector<std::uint64_t> spaced;
    for (std::uint64_t i = 0; i < 60; ++i)
      spaced.push_back(1000 + 120 * i);
    std::vector<std::uint64_t> w = spaced;
    // With even spacing both bounds meet: the greatest timestamp plus one target is 8080 + 120 =
    // 8200, and the median bound is 4540 + 3660 = 8200.
    EXPECT_EQ(consensus::adjusted_time(w), std::min<std::uint64_t>(1000 + 120 * 59 + 120, 4540 + 3660));
    // The newest is not the greatest: the greatest counts.
    w = spaced;
    // The order changes but not the set of values, so the answer must stay 8200.
    std::swap(w[10], w[59]);
    EXPECT_EQ(consensus::adjusted_time(w), 1000 + 120 * 59 + 120);
    // A jump far ahead: the median bound wins.
    w = spaced;
    // The changed value was the greatest already, so the median stays 4540 and the bound at 8200,
    // far below 1000000 + 120.
    w[59] = 1000000;
    EXPECT_EQ(consensus::adjusted_time(w), 4540u + 3660);

    EXPECT_EQ(consensus::block_time_target(1), 60u);
    EXPECT_EQ(consensus::block_time_target(2), 120u);
    EXPECT_EQ(consensus::block_time_target(16), 120u);
  }

  TEST(consensus_weights, effective_median_by_version)
  {
    // The answer is the short-term median, held between a floor and 50 times the long-term one. At
    // version 16, 20000000 is cut to 50 * 300000 = 15000000; at version 12 the cap is 50 *
    // 1000000. Versions 1 and 8 show the floors of 20000 and 300000.
    const struct
    {
      std::uint8_t version;
      std::uint64_t short_term, long_term_effective, answer;
    } cases[] = {
        {1, 300, 0, 20000},
        {4, 70000, 0, 70000},
        {8, 1000, 0, 300000},
        {10, 400000, 300000, 400000},
        {16, 20000000, 300000, 15000000},
        {14, 100, 400000, 300000},     // floor 300000 below 15
        {15, 100, 400000, 400000},     // the long-term median from 15
        {12, 90000000, 1000000, 50000000},
    };
    for (const auto& k : cases)
      EXPECT_EQ(consensus::effective_median_weight(k.version, k.short_term, k.long_term_effective,
                                                   get_min_block_weight(k.version)),
                k.answer)
          << "version " << int(k.version);
  }

  TEST(consensus_weights, next_long_term_weight)
  {
    // Before version 10 the weight is taken as it is. From 10 it is capped at 1.4 times the
    // median, with a median of 0 counted as 300000, hence 420000. From 15 the cap is 1.7 times,
    // 510000, and there is a floor of the median divided by 1.7: 300000 * 10 / 17 = 176470.
    // Version 14 has no floor, so 0 stays 0.
    const struct
    {
      std::uint64_t weight, median;
      std::uint8_t version;
      std::uint64_t answer;
    } cases[] = {
        {5000000, 0, 9, 5000000},     {5000000, 0, 10, 420000},    {100, 0, 10, 100},
        {0, 300000, 15, 176470},      {5000000, 300000, 15, 510000}, {5000000, 1000000, 14, 1400000},
        {5000000, 1000000, 16, 1700000}, {0, 0, 14, 0},
    };
    for (const auto& k : cases)
      EXPECT_EQ(consensus::next_long_term_block_weight(k.weight, k.median, k.version), k.answer)
          << k.weight << " at median " << k.median << ", version " << int(k.version);
  }

  TEST(consensus_weights, transaction_weight_limit_by_version)
  {
    // Each limit is 600 below a round figure: 20000, 60000 and 300000 by version, then 150000 from
    // version 8, half of the figure before.
    const std::pair<std::uint8_t, std::uint64_t> cases[] = {
        {0, 19400}, {1, 19400}, {2, 59400}, {4, 59400}, {5, 299400}, {7, 299400}, {8, 149400}, {16, 149400},
    };
    for (const auto& [version, limit] : cases)
      EXPECT_EQ(consensus::get_transaction_weight_limit(version), limit) << "version " << int(version);
  }

  TEST(consensus_unlock, heights_times_and_leeway)
  {
    // Values below 500000000 are heights, reached when the chain height equals them; from there on
    // they are times, compared with now plus the leeway. The last two rows end at the top of the
    // range: top - 120 + 120 just reaches it without wrapping, and one second less does not.
    const struct
    {
      std::uint64_t unlock, chain_height, now, leeway;
      bool unlocked;
    } cases[] = {
        {0, 0, 0, 60, true},
        {499999999, 499999999, 0, 60, true},
        {499999999, 499999998, 0, 60, false},
        {500000000, 499999999, 0, 60, false},  // a time, not a height
        {500000000, 0, 500000000 - 120, 120, true},
        {1700000100, 0, 1700000000, 120, true},  // 100 s ahead
        {1700000100, 0, 1700000000, 60, false},
        {top, 0, top - 120, 120, true},
        {top, 0, top - 121, 120, false},
    };
    for (const auto& k : cases)
      EXPECT_EQ(consensus::is_spendtime_unlocked(k.unlock, k.chain_height, k.now, k.leeway), k.unlocked) << k.unlock;
    // The leeway equals the block time target of the version: 60, then 120 seconds.
    EXPECT_EQ(consensus::unlock_time_leeway(1), 60u);
    EXPECT_EQ(consensus::unlock_time_leeway(2), 120u);
  }

  // A good coinbase at a height and version, paying the full reward plus a
  // fee, and the edits that break one rule each.
  struct coinbase_case
  {
    const char* name;
    std::uint8_t version;
    // May be empty, which leaves the coinbase as built.
    std::function<void(block&)> edit;
    bool form_ok;
    const char* form_message;  // "" when none is checked
  };

  // The weight is far below the median, so the good coinbase pays the full reward without a
  // penalty for size.
  constexpr std::uint64_t cb_height = 100, cb_median = 300000, cb_weight = 1000, cb_coins = 1000000000000ull,
                          cb_fee = 123456789;

  block good_coinbase(std::uint8_t version)
  {
    // One wallet serves all the blocks of a run, so the coinbases pay the same address and its
    // keys are made only once.
    static tx_test::wallet miner;
    block b;
    b.major_version = b.minor_version = version;
    b.timestamp = 1700000000;
    // EXPECT and not ASSERT, since an ASSERT can't be used in a function that returns a value.
    EXPECT_TRUE(construct_miner_tx(cb_height, cb_median, cb_coins, cb_weight, cb_fee, miner.address(),
                                   b.miner_tx, blobdata(), 10, version));
    // Hashes are cached in the block, so they must be dropped after its fields have been filled
    // in.
    b.invalidate_hashes();
    return b;
  }

  TEST(consensus_coinbase, form_of_a_coinbase_edited_one_rule_at_a_time)
  {
    // Exactly one input is allowed; two are refused with the same text as none.
    const auto second_input = [](block& b) { b.miner_tx.vin.push_back(b.miner_tx.vin[0]); };
    // The coinbase of version 3 is a version 1 transaction.
    const auto version_1 = [](block& b) {
      // Only the transaction is swapped. The block keeps its own version, so the rule sees an old
      // transaction in a newer block.
      b.miner_tx = good_coinbase(3).miner_tx;
      ASSERT_EQ(b.miner_tx.version, 1u);
    };
    // The coinbase at height 100 must unlock at 100 + 60 = 160, so 159 and 161 are both refused.
    // Pairs such as v11 and v12 show the same edit on each side of the version that brings the
    // rule in.
    const coinbase_case cases[] = {
        {"good v11", 11, nullptr, true, ""},
        {"good v16", 16, nullptr, true, ""},
        {"no input", 16, [](block& b) { b.miner_tx.vin.clear(); }, false, "coinbase transaction in the block has no inputs"},
        {"two inputs", 16, second_input, false, "coinbase transaction in the block has no inputs"},
        {"key input", 16, [](block& b) { b.miner_tx.vin[0] = txin_to_key{}; }, false,
         "coinbase transaction in the block has the wrong type"},
        {"version 1 at v11", 11, version_1, true, ""},
        {"version 1 at v12", 12, version_1, false, "Invalid coinbase transaction version"},
        {"RingCT at v11", 11, [](block& b) { b.miner_tx.rct_signatures.type = rct::rct_type_clsag; }, true, ""},
        {"RingCT at v12", 12, [](block& b) { b.miner_tx.rct_signatures.type = rct::rct_type_clsag; }, false,
         "RingCT signatures not allowed in coinbase transactions"},
        {"wrong height", 16, [](block& b) { std::get<txin_gen>(b.miner_tx.vin[0]).height = cb_height + 1; }, false,
         "The miner transaction in block has invalid height: 101, expected: 100"},
        {"unlock 59", 16, [](block& b) { b.miner_tx.unlock_time = cb_height + 59; }, false,
         "coinbase transaction transaction has the wrong unlock time=159, expected 160"},
        {"unlock 61", 16, [](block& b) { b.miner_tx.unlock_time = cb_height + 61; }, false,
         "coinbase transaction transaction has the wrong unlock time=161, expected 160"},
        {"overflow", 16,
         [](block& b) {
           // Two outputs of 2^63 each add up to 2^64, which wraps to 0 in 64 bits; the rule must
           // notice this instead of seeing a small sum.
           b.miner_tx.vout.resize(2, b.miner_tx.vout[0]);
           b.miner_tx.vout[0].amount = b.miner_tx.vout[1].amount = top / 2 + 1;
         },
         false, "miner transaction has money overflow in block "},
        {"untagged output at v16", 16, [](block& b) { b.miner_tx.vout[0].target = txout_to_key{}; }, false,
         "miner transaction has invalid output type(s) in block "},
    };
    for (const auto& k : cases)
    {
      // Every case edits a new block, so one edit can't hide or cause the failure of the next.
      block b = good_coinbase(k.version);
      if (k.edit)
      {
        k.edit(b);
        // The edit changed the transaction behind its cached hash, and the block's hash depends on
        // it, so both caches go.
        b.miner_tx.invalidate_hashes();
        b.invalidate_hashes();
      }
      // Without the debug line, which hashes the transaction: a RingCT type
      // set with no RingCT data makes a transaction that cannot be hashed.
      kavrel_test::log_capture log("*:INFO");
      EXPECT_EQ(consensus::check_coinbase_form(b, cb_height, k.version), k.form_ok) << k.name;
      if (*k.form_message)
        EXPECT_EQ(log.count(k.form_message), 1u) << k.name << "\n" << log.all_text();
    }
    block b = good_coinbase(16);
    // The block is built and edited before the log is captured, so the single record expected
    // below can come only from the check.
    std::get<txin_gen>(b.miner_tx.vin[0]).height = 7;
    kavrel_test::log_capture log("blockchain:WARNING");
    EXPECT_FALSE(consensus::check_coinbase_form(b, cb_height, 16));
    ASSERT_EQ(log.records().size(), 1u);
    EXPECT_EQ(log.records()[0].level, el::Level::Warning) << "a wrong height is a warning";
  }

  TEST(consensus_coinbase, payout_against_the_reward_by_version)
  {
    // Paying one unit too little counts as a partial reward at versions 10 and 12 but is an error
    // at 1 and 13. Paying one too much is refused at both versions tried.
    const struct
    {
      std::uint8_t version;
      std::int64_t change;     // added to the first output
      bool ok, partial;
      const char* message;     // "" when none is checked
    } cases[] = {
        {10, 0, true, false, ""},
        {16, 0, true, false, ""},
        {10, -1, true, true, ""},
        {12, -1, true, true, ""},
        {13, -1, false, false, "coinbase transaction doesn't use full amount of block reward:  spent: "},
        {1, -1, false, false, "coinbase transaction doesn't use full amount of block reward:  spent: "},
        {10, 1, false, false, "coinbase transaction spend too much money ("},
        {16, 1, false, false, "coinbase transaction spend too much money ("},
    };
    std::uint64_t full = 0;
    for (const auto& k : cases)
    {
      block b = good_coinbase(k.version);
      // The expected reward is worked out anew for the version of each row, with the same median,
      // weight and coins as the coinbase was built from.
      ASSERT_TRUE(get_block_reward(cb_median, cb_weight, cb_coins, full, k.version));
      // A change of -1 wraps when it is converted to the unsigned amount, and the addition wraps
      // back, so the amount goes down by one.
      b.miner_tx.vout[0].amount += k.change;
      std::uint64_t base = 0;
      // Preset to true, so the rows that expect false show that the check writes it, also when it
      // fails.
      bool partial = true;
      kavrel_test::log_capture log("*:TRACE");
      EXPECT_EQ(consensus::check_coinbase_reward(b, cb_weight, cb_median, cb_fee, cb_coins, base, partial, k.version), k.ok)
          << "v" << int(k.version) << " " << k.change << "\n" << log.all_text();
      EXPECT_EQ(partial, k.partial) << "v" << int(k.version) << " " << k.change;
      if (k.ok)
        EXPECT_EQ(base, full + k.change) << "the base reward is what the block claims";
      if (*k.message)
        EXPECT_EQ(log.count(k.message), 1u) << log.all_text();
    }

    // Outputs below the fee wrap the difference at the versions that allow
    // a partial reward.
    block low = good_coinbase(10);
    low.miner_tx.vout.resize(1);
    // With one unit less than the fee, outputs minus fee is -1, which becomes 2^64 - 1. Without a
    // check of its own it would pass for a huge base reward.
    low.miner_tx.vout[0].amount = cb_fee - 1;
    std::uint64_t base;
    bool partial;
    kavrel_test::log_capture log("*:TRACE");
    EXPECT_FALSE(consensus::check_coinbase_reward(low, cb_weight, cb_median, cb_fee, cb_coins, base, partial, 10));
    EXPECT_EQ(log.count("base reward calculation bug"), 1u);

    // Too heavy for the median.
    block heavy = good_coinbase(16);
    // The limit is twice the median: 600000 is the most allowed, and this block is one over.
    EXPECT_FALSE(consensus::check_coinbase_reward(heavy, 2 * cb_median + 1, cb_median, cb_fee, cb_coins, base, partial, 16));
    EXPECT_EQ(log.count("block weight 600001 is bigger than allowed for this blockchain"), 1u);

    // Version 3 alone wants decomposed amounts: one output of 1200.
    for (const std::uint8_t version : {2, 3, 4})
    {
      block b = good_coinbase(version);
      b.miner_tx.vout.resize(1);
      // 1200 has two significant digits, 1000 and 200, so it is not a single decomposed amount.
      // Versions 2 and 4 take it as a partial reward. The fee is given as 0 below so that the
      // difference does not wrap.
      b.miner_tx.vout[0].amount = 1200;
      // The same capture is used for all three versions, so old lines must go before they are
      // counted.
      log.clear();
      EXPECT_EQ(consensus::check_coinbase_reward(b, cb_weight, cb_median, 0, cb_coins, base, partial, version), version != 3)
          << int(version);
      EXPECT_EQ(log.count("miner tx output 0.000000001200 is not a valid decomposed amount"), version == 3 ? 1u : 0u)
          << log.all_text();
    }
  }

  TEST(consensus_tx_rules, minimum_mixin_and_transaction_versions_by_fork_version)
  {
    // The counter is wider than the version on purpose: an 8-bit one would wrap from 255 to 0 and
    // the loop would not end.
    for (unsigned v = 0; v <= 255; ++v)
    {
      const std::uint8_t version = v;
      // The mixin is the ring size less one: 10 means rings of 11, and 15 means rings of 16.
      const std::uint64_t mixin = v < 2 ? 0 : v < 6 ? 2 : v == 6 ? 4 : v == 7 ? 6 : v < 15 ? 10 : 15;
      EXPECT_EQ(consensus::min_mixin(version), mixin) << v;
      EXPECT_EQ(consensus::max_tx_version(version), v < 4 ? 1u : 2u) << v;
      EXPECT_EQ(consensus::min_tx_version(version, false), v < 6 ? 1u : 2u) << v;
      // With the flag set, version 1 transactions stay allowed at every fork version, although the
      // minimum without it is 2 from version 6.
      EXPECT_EQ(consensus::min_tx_version(version, true), 1u) << v;
    }
  }

  TEST(consensus_tx_rules, ring_size_decisions)
  {
    using verdict = consensus::ring_size_verdict;
    // The sizes are mixins, one less than the rings named in the notes. Without key inputs the
    // smallest stays at its start value, top, and the largest at 0; they differ, so version 12
    // calls that varying. A ring that is too small is excused if an input is unmixable and at most
    // one is mixable: 1 and 1 pass, 2 and 1 do not.
    const struct
    {
      std::uint8_t version;
      std::uint64_t smallest, largest, mixable, unmixable;
      verdict expected;
    } cases[] = {
        {1, 0, 0, 1, 0, verdict::ok},                      // no ring rule before version 2
        {2, 1, 1, 1, 0, verdict::too_low_no_unmixable},
        {2, 2, 7, 2, 0, verdict::ok},                      // sizes may vary, anything from 3
        {6, 3, 3, 1, 0, verdict::too_low_no_unmixable},
        {7, 6, 9, 2, 0, verdict::ok},
        {8, 10, 19, 2, 0, verdict::ok},                    // rings of 11 and 20 below 12
        {11, 11, 11, 1, 0, verdict::invalid_size},         // 12 where 11 is due
        {12, 10, 19, 2, 0, verdict::varying},
        {12, top, 0, 0, 0, verdict::varying},              // no key input at all
        {14, 10, 10, 2, 0, verdict::ok},
        {14, 15, 15, 2, 0, verdict::invalid_size},
        {15, 10, 10, 2, 0, verdict::ok},                   // rings of 11 still pass
        {15, 15, 15, 2, 0, verdict::ok},
        {15, 11, 11, 2, 0, verdict::invalid_size},         // rings of 12 to 15 do not
        {15, 14, 14, 2, 0, verdict::invalid_size},
        {15, 9, 9, 1, 0, verdict::too_low_no_unmixable},
        {16, 15, 15, 2, 0, verdict::ok},
        {16, 16, 16, 2, 0, verdict::invalid_size},
        {16, 10, 10, 2, 0, verdict::too_low_no_unmixable},
        {16, 2, 2, 1, 1, verdict::ok},                     // one unmixable input and one mixable, rings of 3
        {16, 2, 2, 0, 2, verdict::ok},
        {16, 2, 2, 2, 1, verdict::too_low_many_mixable},
    };
    for (const auto& k : cases)
      EXPECT_EQ(consensus::check_ring_sizes(k.version, k.smallest, k.largest, k.mixable, k.unmixable), k.expected)
          << int(k.version) << " " << k.smallest << "-" << k.largest << " " << k.mixable << "/" << k.unmixable;
  }

  // The accepted RingCT types of every fork version, with empty proof
  // lists, for an ordinary and a grandfathered transaction.
  TEST(consensus_tx_rules, ringct_type_windows)
  {
    // A second statement of the rules as a window of types per version, written apart from the
    // rule table so that the two check each other. The order of the tests matters, as each one
    // relies on the versions before it being dealt with.
    const auto accepted = [](unsigned v, unsigned type, bool grandfathered) -> bool {
      if (type == 0)
        return v < 14 || grandfathered;  // no later rule names type 0
      // No rule asks about types from 7 up, so as far as these rules go they pass.
      if (type >= 7)
        return true;
      if (v <= 7)
        return type <= 2;
      if (v == 8)
        return type <= 3;
      if (v == 9)
        return type == 3;
      if (v == 10)
        return type == 3 || type == 4;
      if (v <= 12)
        return type == 4;
      if (v == 13)
        return type == 4 || type == 5;
      // Grandfathering keeps type 4 alive at versions 14 and 15 only. At 16 the rule against
      // Bulletproofs refuses it anyway.
      if (v == 14)
        return type == 5 || (grandfathered && type == 4);
      if (v == 15)
        return type == 5 || type == 6 || (grandfathered && type == 4);
      return type == 6;
    };
    for (unsigned v = 1; v <= 20; ++v)
      for (unsigned type = 0; type <= 8; ++type)
        for (const bool gf : {false, true})
        {
          int asked = 0;
          // The grandfather question is passed as a function so that it is asked only when the
          // answer matters. The counter proves it: once for types 0 and 4 from version 14,
          // otherwise not at all.
          const auto* row = consensus::failed_ringct_rule(std::uint8_t(v), std::uint8_t(type), false, false, [&] {
            ++asked;
            return gf;
          });
          // The function returns the first rule that failed, so a null pointer means accepted.
          EXPECT_EQ(row == nullptr, accepted(v, type, gf)) << "version " << v << " type " << type << " gf " << gf;
          // Types 1 to 3 are refused by earlier rules before the floor.
          EXPECT_EQ(asked, v >= 14 && (type == 0 || type == 4) ? 1 : 0)
              << "the hash is only needed for old types from 14: version " << v << " type " << type;
        }
  }

  TEST(consensus_tx_rules, ringct_refusal_texts_and_proof_lists)
  {
    // Several rows break more than one rule, and the text shows which comes first. A filled proof
    // list is judged apart from the type: type 1 is fine at version 7, but not with Bulletproofs
    // attached.
    const struct
    {
      std::uint8_t version, type;
      bool bulletproofs, bulletproofs_plus, grandfathered;
      const char* message;
    } cases[] = {
        {7, 1, true, false, false, "Bulletproofs are not allowed before v8"},
        {7, 3, false, false, false, "Bulletproofs are not allowed before v8"},
        {9, 2, false, false, false, "Borromean range proofs are not allowed after v8"},
        {14, 2, false, false, true, "Borromean range proofs are not allowed after v8"},  // before the type floor
        {9, 4, false, false, false, "Ringct type 4 is not allowed before v10"},
        {11, 3, false, false, false, "Ringct type 3 is not allowed from v11"},
        {12, 5, false, false, false, "Ringct type 5 is not allowed before v13"},
        {14, 4, false, false, false, "Ringct type 4 is not allowed from v14"},
        {14, 0, false, false, false, "Ringct type 0 is not allowed from v14"},
        {14, 5, false, true, false, "Bulletproofs plus are not allowed before v15"},
        {14, 4, false, true, true, "Bulletproofs plus are not allowed before v15"},  // grandfathered, still later rules
        {13, 6, false, false, false, "Bulletproofs plus are not allowed before v15"},
        {16, 5, false, false, false, "Bulletproof range proofs are not allowed after v15"},
        {16, 4, false, false, true, "Bulletproof range proofs are not allowed after v15"},
        {8, 2, false, false, false, nullptr},
        {8, 3, true, false, false, nullptr},
        {15, 6, false, true, false, nullptr},
        {16, 6, true, true, false, nullptr},  // Bulletproof lists are not looked at from 8
    };
    for (const auto& k : cases)
    {
      const auto* row =
          consensus::failed_ringct_rule(k.version, k.type, k.bulletproofs, k.bulletproofs_plus, [&] { return k.grandfathered; });
      if (k.message == nullptr)
        EXPECT_EQ(row, nullptr) << int(k.version) << " " << int(k.type);
      else
      {
        // This must be an ASSERT, because the next line dereferences the pointer.
        ASSERT_NE(row, nullptr) << k.message;
        // The type is passed along because some texts carry its number.
        EXPECT_EQ(consensus::ringct_rule_message(*row, k.type), k.message);
      }
    }
  }
}


namespace consensus_fees_test
{
  using namespace quillstone;

  // The fee formulas written again in Python from the rules' text, with
  // unbounded integers and a mask where a product is taken in 64 bits (the
  // numerators and the short-term scale; the level divisors are exact).
  const char* const fee_oracle = R"PY(
import sys
M = (1 << 64) - 1
def minw(v): return 20000 if v < 2 else (60000 if v < 5 else 300000)
def base_fee(r, med, v):
    w = minw(v); m = max(med, w)
    if v >= 15:
        q = min(r * 3000 // m // m, M); q -= q // 20
        return q or 1
    if v >= 8: return min(r * 3000 // m // w, M) // 5
    f = 2000000000 if v <= 4 else 400000000
    lo = min(r * ((w * f) // m) // 10**13, M)
    return min((lo + 9999) // 10000 * 10000, M)
def needed(v, wt, rate):
    if v >= 8: return min((wt * rate + 9999) // 10000 * 10000, M)
    return min((wt // 1024 + (1 if wt % 1024 else 0)) * rate, M)
def up2(x):
    s = str(x)
    if len(s) <= 2: return x
    q = 10 ** (len(s) - 2)
    return (x + q - 1) // q * q
def div(n, a, b):
    e = a * b
    return n if e == 0 else n // e
def levels(r, ms, ml):
    m = min(ms, ml)
    l1 = div((r * 3000) & M, m, m); l2 = div((r * 12000) & M, m, m)
    l3 = div((r * 48000) & M, m, 300000)
    sc = (ms * 96000 & M) // 300000
    l4 = max((4 * l3) & M, div((4 * l3 * m) & M, sc, 1))
    return [up2(x) for x in (l1, l2, l3, l4)]
for line in sys.stdin:
    f = line.split()
    if not f: continue
    r, med, v, wt, ms, ml = map(int, f)
    print(base_fee(r, med, v), needed(v, wt, base_fee(r, med, v)), *levels(r, ms, ml))
)PY";

  TEST(consensus_fees, formulas_against_python_integers)
  {
    // One row feeds all three formulas: reward, median and version give the rate, the weight adds
    // the needed fee, and the two medians at the end give the levels.
    struct row
    {
      std::uint64_t reward, median;
      std::uint8_t version;
      std::uint64_t weight, short_term, long_term;
    };
    // Chosen by hand for the edges, such as 1024 and 1025 bytes around a started kilobyte. As an
    // example, a reward of 600000000000 at a median of 300000 gives 20000; version 8 takes a
    // fifth, 4000 per byte, while version 15 takes off a twentieth, 19000.
    std::vector<row> rows = {
        {600000000000, 0, 1, 1025, 300000, 300000},
        {600000000000, 20000, 3, 1024, 300000, 300000},
        {600000000000, 60000, 4, 3000, 600000, 300000},
        {600000000000, 250000, 5, 4097, 15000000, 300000},
        {600000000000, 300000, 7, 1, 300000, 1000000},
        {600000000000, 300000, 8, 1500, 300000, 300000},
        {600000000000, 9000000, 14, 2000, 400000, 300000},
        {600000000000, 300000, 15, 1500, 300000, 300000},
        {600000000000, 1000000000, 16, 150000, 50 * 300000ull, 300000},
        {1, 4000000000, 16, 150000, 300000, 300000},                  // 0 after the cut: 1
        {600000000000, 300000, 16, 1500, 1ull << 32, 1ull << 32},     // m x m is 2^64
        {600000000000, 300000, 16, 1500, (1ull << 32) + 1, (1ull << 32) + 1},  // m x m past 2^64
        {600000000000, 300000, 16, 1500, 3, 3},                       // Ms x 96000 / 300000 is 0
        {18446744073709551ull, 300000, 16, 1500, 300000, 300000},     // R x 48000 wraps
    };
    std::mt19937_64 rng(71);
    // The medians range below and above the version's minimum weight, so both sides of that choice
    // are met.
    for (int i = 0; i < 300; ++i)
      rows.push_back({rng() % 20000000000000ull, rng() % 4000000, std::uint8_t(1 + rng() % 16), rng() % 200000,
                      300000 + rng() % 20000000, 300000 + rng() % 2000000});

    std::string input;
    // The order of the fields must match the order in which the script unpacks them. The version
    // is widened to int, so it is written as a number and not as a character.
    for (const row& r : rows)
      input += std::to_string(r.reward) + " " + std::to_string(r.median) + " " + std::to_string(r.version) + " " +
               std::to_string(r.weight) + " " + std::to_string(r.short_term) + " " + std::to_string(r.long_term) + "\n";
    // All rows go to one Python process, which answers with one line of six numbers for each row,
    // in the same order.
    const auto py = kavrel_test::run_python(fee_oracle, input);
    ASSERT_EQ(py.exit_code, 0) << py.out;
    std::istringstream answers(py.out);
    for (const row& r : rows)
    {
      SCOPED_TRACE(std::to_string(r.reward) + " " + std::to_string(r.median) + " v" +
                   std::to_string(r.version));
      std::uint64_t rate, need;
      std::array<std::uint64_t, 4> expected{};
      // Stops at the first missing number; reading on would compare the remaining rows with stale
      // or shifted answers.
      ASSERT_TRUE(answers >> rate >> need >> expected[0] >> expected[1] >> expected[2] >> expected[3]);
      EXPECT_EQ(consensus::dynamic_base_fee(r.reward, r.median, r.version), rate);
      // Uses the rate from Python and not the one just computed, so a wrong base fee does not also
      // show up as a wrong needed fee.
      EXPECT_EQ(consensus::needed_fee(r.version, r.weight, rate), need);
      EXPECT_EQ(consensus::scaled_fee_levels(r.reward, r.short_term, r.long_term), expected);
    }
  }

  // The four levels where m x m (from a median of 2^32) or m x 300000 (from
  // about 2^45.8) pass 2^64, worked out with Python's exact integers:
  // R*3000//(m*m), R*12000//(m*m), Fl = R*48000//(m*300000),
  // max(4*Fl, 4*Fl*m//(Ms*96000//300000)), each rounded up to two
  // significant digits. The first rows, below 2^32, keep their answers.
  TEST(consensus_fees, scaled_levels_divide_by_the_exact_products)
  {
    // Times 48000 this still fits in 64 bits, so no numerator wraps in these rows and only the
    // divisors are put to the test.
    const std::uint64_t base = 35184372088831;  // 2^45 - 1
    // In the second row 2^45 - 1 times 3000 divided by 300000 * 300000 is 1172812, rounded up to
    // 1200000. At a median of 2^33 level 3 is 655, shown as 660, and level 4 starts from the
    // unrounded value: 4 * 655 = 2620 becomes 2700 when the short-term median is 50 times as
    // great.
    const struct
    {
      std::uint64_t reward, short_term, long_term;
      std::array<std::uint64_t, 4> levels;
    } rows[] = {
        {600000000000, 300000, 300000, {20000, 80000, 320000, 4000000}},
        {base, 300000, 300000, {1200000, 4700000, 19000000, 240000000}},
        {base, 15000000, 300000, {1200000, 4700000, 19000000, 76000000}},
        {base, 4294967295, 4294967295, {0, 0, 1400, 17000}},
        {base, 4294967296, 4294967296, {0, 0, 1400, 17000}},
        // m x m wrapped to 2^33 + 1: 13000000 and 50000000 before.
        {base, 4294967297, 4294967297, {0, 0, 1400, 17000}},
        {4294967297, 4294967297, 4294967297, {0, 0, 0, 0}},
        {base, 8589934592, 8589934592, {0, 0, 660, 8200}},
        {base, 50 * 8589934592ull, 8589934592, {0, 0, 660, 2700}},
        // m x 300000 wrapped to 248384: level 3 was 6800000000000.
        {base, 61489146912366, 61489146912366, {0, 0, 0, 0}},
        {base, 70368744177671, 70368744177671, {0, 0, 0, 0}},
    };
    for (const auto& r : rows)
    {
      SCOPED_TRACE(std::to_string(r.reward) + " " + std::to_string(r.short_term) + " " + std::to_string(r.long_term));
      EXPECT_EQ(consensus::scaled_fee_levels(r.reward, r.short_term, r.long_term), r.levels);
    }
  }

  TEST(consensus_fees, known_answers_and_the_tolerance)
  {
    // Version 3, 1025 bytes: two started kilobytes at the fixed rate.
    const std::uint64_t need = consensus::needed_fee(3, 1025, consensus::fixed_fee_per_kb);
    // 2 * 2000000000: the part of a kilobyte past 1024 bytes is charged in full.
    EXPECT_EQ(need, 4000000000u);
    // The tolerance is a fiftieth of the needed fee, here 80000000, and a fee exactly at that
    // limit is enough.
    EXPECT_TRUE(consensus::fee_is_enough(3920000000, need));
    EXPECT_FALSE(consensus::fee_is_enough(3919999999, need));
    // From version 8 the needed fee is rounded up before the tolerance:
    // 1001 bytes at 10 per byte need 20000, so 19600 is enough.
    EXPECT_EQ(consensus::needed_fee(8, 1001, 10), 20000u);
    EXPECT_TRUE(consensus::fee_is_enough(19600, 20000));
    EXPECT_FALSE(consensus::fee_is_enough(19599, 20000));
    // The division gives 0 for so small a reward, and the result is raised to 1 so that the fee
    // does not vanish.
    EXPECT_EQ(consensus::dynamic_base_fee(1, 300000, 15), 1u);
    EXPECT_EQ(consensus::kilobytes_of(0), 0u);
    EXPECT_EQ(consensus::kilobytes_of(1024), 1u);
    EXPECT_EQ(consensus::kilobytes_of(1025), 2u);
    // A product that does not fit is a fee nobody can pay, not a small one.
    EXPECT_EQ(consensus::fee_per_bytes(1ull << 40, 1ull << 30, 10000), std::numeric_limits<std::uint64_t>::max());
    EXPECT_EQ(consensus::fee_per_kilobytes(1ull << 40, 1ull << 60), std::numeric_limits<std::uint64_t>::max());
  }
}

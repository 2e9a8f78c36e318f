// The arithmetic of the transaction builders over plain destinations and
// amounts: request and balance checks, limits, how destinations fill the
// output slots, fee subtraction and carving, the fee loops over scripted
// build callbacks, the sweep's equal split and input lists, the digit split
// and dust rules, and what the sanity check requires.
#include <gtest/gtest.h>

#include <cstdint>
#include <exception>
#include <limits>
#include <set>
#include <string>
#include <typeinfo>
#include <vector>

#include "log_capture.h"
#include "test_support.h"
#include "wallet/errors/wallet_errors.h"
#include "wallet/rules/tx_planning.h"

namespace rules = tools::rules;
namespace error = tools::error;
using kavrel_test::filled;
using kavrel_test::log_capture;
using quillstone::tx_destination_entry;

namespace
{
  // The largest 64-bit amount, used throughout to check that sums and products are refused or
  // capped instead of wrapping around.
  constexpr std::uint64_t max64 = std::numeric_limits<std::uint64_t>::max();

  // The second key is filled with b ^ 0x55, so the two keys of one address differ (0x01 and 0x54
  // for tag 1), and two different tags share neither key.
  quillstone::account_public_address address(std::uint8_t b)
  {
    return {filled<crypto::public_key>(b), filled<crypto::public_key>(static_cast<std::uint8_t>(b ^ 0x55))};
  }

  tx_destination_entry dest(std::uint8_t addr, std::uint64_t amount, bool is_subaddress = false)
  {
    return tx_destination_entry(amount, address(addr), is_subaddress);
  }

  std::vector<std::uint64_t> amounts_of(const std::vector<tx_destination_entry>& dsts)
  {
    std::vector<std::uint64_t> amounts;
    for (const auto& d : dsts)
      amounts.push_back(d.amount);
    return amounts;
  }

  // The first byte of each destination's spend key: which test address it is.
  std::vector<int> addresses_of(const std::vector<tx_destination_entry>& dsts)
  {
    // The cast to unsigned char keeps a first byte above 127 from turning negative where plain
    // char is signed.
    std::vector<int> tags;
    for (const auto& d : dsts)
      tags.push_back(static_cast<unsigned char>(d.addr.m_spend_public_key.data[0]));
    return tags;
  }

  // The class and text of what `f` throws; no class when it returns.
  struct outcome
  {
    // Points at a type_info object, which lives until the program ends, so it stays valid after
    // the exception itself is gone. Null means that nothing was thrown.
    const std::type_info* type = nullptr;
    std::string what;
  };
  // Catches by reference, so typeid gives the class actually thrown and not std::exception. The
  // text is copied because the exception dies with the handler. Anything not derived from
  // std::exception passes through to the test framework.
  template <class F>
  outcome outcome_of(F&& f)
  {
    try
    {
      f();
    }
    catch (const std::exception& e)
    {
      return {&typeid(e), e.what()};
    }
    return {};
  }
  // The class must match exactly; a class derived from the expected one fails. An empty `what`
  // skips the text comparison, which is how the tables leave a message unchecked.
  void expect_outcome(const outcome& got, const std::type_info* type, const std::string& what = "")
  {
    if (type == nullptr)
    {
      EXPECT_EQ(nullptr, got.type) << "threw " << got.what;
      return;
    }
    // ASSERT leaves this helper when nothing was thrown, so the next line does not dereference a
    // null type. The calling test goes on with its next check.
    ASSERT_NE(nullptr, got.type) << "no exception, expected " << type->name();
    // Compares names rather than type_info addresses, since one class can have more than one
    // type_info object when shared libraries are involved.
    EXPECT_EQ(std::string(type->name()), got.type->name());
    if (!what.empty())
      EXPECT_EQ(what, got.what);
  }

  // Reports weight 0 for any number of outputs, so even a weight target of 1 is not reached and
  // the tests that use it exercise amounts and slots alone.
  const auto no_weight = [](std::size_t) { return std::uint64_t(0); };
}

TEST(tx_planning, planning_constants_and_second_input_minimums)
{
  EXPECT_EQ(15u, rules::max_tx_destinations);
  EXPECT_EQ(2000000000000u, rules::default_min_output_value);
  EXPECT_EQ(5u, rules::default_min_output_count);
  // The defaults replace the pair only when both values are zero. One nonzero setting keeps the
  // other as given, so {7, 0} stays a count of 0 rather than becoming 5.
  struct
  {
    std::uint64_t value, count, expected_value, expected_count;
  } cases[] = {
    {0, 0, 2000000000000, 5},
    {7, 0, 7, 0},
    {0, 3, 0, 3},
    {9, 4, 9, 4},
  };
  for (const auto& c : cases)
  {
    const auto m = rules::second_input_minimums(c.value, c.count);
    EXPECT_EQ(c.expected_value, m.value);
    EXPECT_EQ(c.expected_count, m.count);
  }
}

TEST(tx_planning, weight_limit_follows_the_forks_and_two_thirds_of_it_is_the_target)
{
  // A nonzero configured limit wins over the forks. Otherwise the results fit a base of 20000,
  // 60000 or 300000, halved under fork 8, less 600. The halving comes first: forks 2 and 8 give
  // 60000 / 2 - 600 = 29400, not 59400 / 2 = 29700.
  struct
  {
    std::uint64_t configured;
    std::set<int> forks;
    std::uint64_t expected;
  } cases[] = {
    {12345, {2, 5, 8}, 12345},
    {0, {}, 19400},
    {0, {2}, 59400},
    {0, {2, 5}, 299400},
    {0, {2, 5, 8}, 149400},
    {0, {2, 8}, 29400},
  };
  for (const auto& c : cases)
  {
    const auto forks = c.forks;
    // Stands in for the wallet's fork query: a fork counts as active if the row lists it. It also
    // checks that every query asks with the same margin of 10 blocks.
    const auto use_fork_rules = [&forks](std::uint8_t version, std::int64_t early_blocks) {
      EXPECT_EQ(10, early_blocks);
      return forks.count(version) != 0;
    };
    EXPECT_EQ(c.expected, rules::upper_transaction_weight_limit(c.configured, use_fork_rules));
  }

  // The target rounds down: 2 * 19400 / 3 is 12933.3, giving 12933, and a limit of 1 gives 0. The
  // last two pairs need the exact result although the doubled limit does not fit in 64 bits.
  const std::pair<std::uint64_t, std::uint64_t> targets[] = {
    {0, 0}, {1, 0}, {2, 1}, {3, 2}, {19400, 12933}, {299400, 199600},
    // 2 * limit would wrap here.
    {max64, 12297829382473034410u}, {max64 - 1, 12297829382473034409u},
  };
  for (const auto& t : targets)
    EXPECT_EQ(t.second, rules::tx_weight_target(t.first)) << t.first;
}

TEST(tx_planning, fractional_threshold_is_the_fee_of_one_more_input)
{
  // The weight difference times the fee rate: (2000 - 1000) * 20 = 20000. With the last argument
  // false the rate applies per 1024 units of weight, so 20000 / 1024 rounds down to 19.
  EXPECT_EQ(20000u, rules::fractional_threshold(1000, 2000, 20, true));
  EXPECT_EQ(19u, rules::fractional_threshold(1000, 2000, 20, false));
  EXPECT_EQ(max64, rules::fractional_threshold(0, max64, 2, true));
  // The product is capped before it is divided, so the result is max64 / 1024 and not the larger
  // quotient that a wider multiplication would give.
  EXPECT_EQ(max64 >> 10, rules::fractional_threshold(0, max64, 2, false));
  expect_outcome(outcome_of([] { rules::fractional_threshold(2001, 2000, 20, true); }),
                 &typeid(error::wallet_internal_error),
                 "Estimated tx weight with 1 input is larger than with 2 inputs!");
}

TEST(tx_planning, request_checks_refuse_what_cannot_be_planned)
{
  const std::vector<tx_destination_entry> fifteen(15, dest(1, 1)), sixteen(16, dest(1, 1));
  // Fee indexes count from 0, so index 2 is out of range for two destinations while 14 is valid
  // for fifteen. Sixteen destinations pass as long as none pays the fee, because only then may the
  // request be split over several transactions.
  struct
  {
    const char* name;
    std::vector<tx_destination_entry> dsts;
    rules::unique_index_container subtract;
    const std::type_info* type;
    std::string what;
    std::uint64_t needed;
  } cases[] = {
    {"empty", {}, {}, &typeid(error::zero_destination), "transaction has no destination", 0},
    {"bad index", {dest(1, 5), dest(2, 6)}, {2}, &typeid(error::subtract_fee_from_bad_index),
     "subtractfeefrom: bad index: 2 (indexes are 0-based)", 0},
    {"sixteen paying the fee", sixteen, {0}, &typeid(error::wallet_internal_error),
     "subtractfeefrom transfers cannot be split over multiple transactions yet", 0},
    {"fifteen paying the fee", fifteen, {14}, nullptr, "", 15},
    {"sixteen", sixteen, {}, nullptr, "", 16},
    {"zero amount", {dest(1, 5), dest(2, 0)}, {1}, &typeid(error::zero_amount), "destination amount is zero", 0},
    {"sum past 2^64 - 1", {dest(1, max64), dest(2, 1)}, {}, &typeid(error::tx_sum_overflow), "", 0},
    {"sum at 2^64 - 1", {dest(1, max64 - 1), dest(2, 1)}, {}, nullptr, "", max64},
  };
  for (const auto& c : cases)
  {
    SCOPED_TRACE(c.name);
    // Remains 0 when the check throws, since the assignment is not reached; the refused rows
    // therefore expect 0.
    std::uint64_t needed = 0;
    expect_outcome(outcome_of([&] {
                     needed = rules::check_transfer_request(c.dsts, c.subtract, quillstone::MAINNET);
                   }),
                   c.type, c.what);
    EXPECT_EQ(c.needed, needed);
  }

  log_capture logs;
  EXPECT_THROW(rules::check_transfer_request({dest(1, 5), dest(2, 0)}, {}, quillstone::MAINNET), error::zero_amount);
  // One line for two destinations: the first is logged, and the zero amount stops the second
  // before a line is written for it.
  EXPECT_EQ(1u, logs.count("wallet.wallet2", "transfer: adding "));
  EXPECT_TRUE(logs.has("0 == dt.amount. THROW EXCEPTION: error::zero_amount")) << logs.all_text();
}

TEST(tx_planning, balance_must_cover_the_request_and_the_smallest_fee)
{
  // When the destinations pay the fee, the balance has to reach the larger of the two amounts: 5
  // with a fee of 10 needs 10. Otherwise it has to reach their sum, 110 for 100 and 10. The total
  // balance is judged before the unlocked part, so a row short on both reports not_enough_money.
  struct
  {
    std::uint64_t needed, min_fee;
    bool from_destinations;
    std::uint64_t balance, unlocked;
    const std::type_info* type;
  } cases[] = {
    {100, 10, true, 100, 100, nullptr},
    {100, 10, false, 100, 100, &typeid(error::not_enough_money)},
    {100, 10, false, 110, 110, nullptr},
    {100, 10, false, 110, 109, &typeid(error::not_enough_unlocked_money)},
    {5, 10, true, 9, 9, &typeid(error::not_enough_money)},
    {5, 10, true, 10, 9, &typeid(error::not_enough_unlocked_money)},
    // The request plus the fee passes 2^64 - 1: no balance covers it.
    {max64, 10, false, 100, 100, &typeid(error::not_enough_money)},
    {max64, 10, false, max64, max64, &typeid(error::not_enough_money)},
  };
  for (const auto& c : cases)
  {
    SCOPED_TRACE(std::to_string(c.needed) + " + " + std::to_string(c.min_fee));
    expect_outcome(outcome_of([&] {
                     rules::check_balance_covers(c.needed, c.min_fee, c.from_destinations, c.balance, c.unlocked);
                   }),
                   c.type);
  }
}

TEST(tx_planning, sixteen_destinations_fill_fifteen_slots_and_the_last_goes_to_a_new_transaction)
{
  std::vector<tx_destination_entry> requested;
  std::uint64_t total = 0;
  for (std::uint8_t i = 0; i < 16; ++i)
  {
    // Address i + 1 receives 100 + i, so both the address and the amount identify the request
    // position. Position 1 is address 2 with 101.
    requested.push_back(dest(static_cast<std::uint8_t>(i + 1), 100 + i));
    total += 100 + i;
  }
  rules::unpaid_destinations unpaid(requested);
  rules::planned_outputs first;
  std::uint64_t available = total;
  unsigned original_output_index = 0;
  log_capture logs;
  // True means that the output slots ran out while money and destinations were left, which tells
  // the caller to start another transaction. The input holds the exact total, so what remains must
  // equal the one unpaid amount.
  EXPECT_TRUE(rules::pay_destinations(first, unpaid, available, original_output_index, {}, false, no_weight, 1,
                                      quillstone::MAINNET));
  EXPECT_EQ(1u, logs.count("Didn't pay: ran out of output slots"));
  EXPECT_EQ(15u, first.dsts.size());
  EXPECT_EQ(15u, original_output_index);
  // Each paid destination hands its place to the last unpaid one.
  EXPECT_EQ((std::vector<int>{1, 16, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3}), addresses_of(first.dsts));
  ASSERT_EQ(1u, unpaid.dsts.size());
  EXPECT_EQ(101u, unpaid.dsts[0].amount);
  // The request position moves together with its destination. Fee flags are looked up by that
  // position, so losing it in the reordering would charge the wrong destination.
  EXPECT_EQ(1u, unpaid.request_position[0]);
  EXPECT_EQ(101u, available);

  rules::planned_outputs second;
  // The index counts slots within one transaction, so it starts again with the new, empty one.
  // Left at 15 it would point past the slots, which add() refuses.
  original_output_index = 0;
  EXPECT_FALSE(rules::pay_destinations(second, unpaid, available, original_output_index, {}, false, no_weight, 1,
                                       quillstone::MAINNET));
  EXPECT_EQ((std::vector<int>{2}), addresses_of(second.dsts));
  EXPECT_EQ((std::vector<std::uint64_t>{101}), amounts_of(second.dsts));
  EXPECT_TRUE(unpaid.dsts.empty());
  EXPECT_EQ(0u, available);
}

TEST(tx_planning, paying_in_full_brings_the_last_destination_forward)
{
  // d1 .. d4; d4 pays the fee.
  rules::unpaid_destinations unpaid({dest(1, 10), dest(2, 20), dest(3, 30), dest(4, 40)});
  rules::planned_outputs tx;
  std::uint64_t available = 100;
  unsigned original_output_index = 0;
  // The fee set holds request position 3, which is address 4. That destination is paid second, so
  // its flag must show up in slot 1 and not in slot 3.
  EXPECT_FALSE(rules::pay_destinations(tx, unpaid, available, original_output_index, {3}, false, no_weight, 1,
                                       quillstone::MAINNET));
  EXPECT_EQ((std::vector<int>{1, 4, 3, 2}), addresses_of(tx.dsts));
  EXPECT_EQ((std::vector<std::uint64_t>{10, 40, 30, 20}), amounts_of(tx.dsts));
  EXPECT_EQ((std::vector<bool>{false, true, false, false}), tx.fee_subtractable);
  EXPECT_EQ(4u, original_output_index);
  EXPECT_EQ(0u, available);
  // Nothing is left to pay, so first_unpaid() converts to false.
  EXPECT_FALSE(unpaid.first_unpaid());
}

TEST(tx_planning, a_short_input_pays_part_and_the_weight_target_stops_paying)
{
  {
    rules::unpaid_destinations unpaid({dest(1, 10), dest(2, 20)});
    rules::planned_outputs tx;
    std::uint64_t available = 14;
    unsigned original_output_index = 0;
    EXPECT_FALSE(rules::pay_destinations(tx, unpaid, available, original_output_index, {}, false, no_weight, 1,
                                         quillstone::MAINNET));
    // d1 in full, then 4 of d2, which stays first with the rest.
    EXPECT_EQ((std::vector<std::uint64_t>{10, 4}), amounts_of(tx.dsts));
    EXPECT_EQ((std::vector<std::uint64_t>{16}), amounts_of(unpaid.dsts));
    // The index stays on slot 1 because d2 is only partly paid. The next input can then add to
    // that slot instead of opening another for the same destination.
    EXPECT_EQ(1u, original_output_index);
    EXPECT_EQ(0u, available);
  }
  {
    // Weight 100 per output, target 250: room for two entries.
    rules::unpaid_destinations unpaid({dest(1, 10), dest(2, 20), dest(3, 30)});
    rules::planned_outputs tx;
    std::uint64_t available = 1000;
    unsigned original_output_index = 0;
    // Two outputs weigh 200 and stay below 250; a third would make 300.
    const auto weight = [](std::size_t n_outputs) { return std::uint64_t(100) * n_outputs; };
    // Stopping for weight returns false, unlike running out of slots. d1 and then d3, brought
    // forward from the end, are paid: 1000 - 10 - 30 = 960, with d2 left over.
    EXPECT_FALSE(rules::pay_destinations(tx, unpaid, available, original_output_index, {}, false, weight, 250,
                                         quillstone::MAINNET));
    EXPECT_EQ(2u, tx.dsts.size());
    EXPECT_EQ(1u, unpaid.dsts.size());
    EXPECT_EQ(960u, available);
  }
}

TEST(tx_planning, merging_joins_destinations_of_one_address)
{
  for (bool merge : {true, false})
  {
    SCOPED_TRACE(merge);
    // Two payments to address 1, the second flagged to pay the fee.
    rules::unpaid_destinations unpaid({dest(1, 3), dest(1, 4)});
    rules::planned_outputs tx;
    std::uint64_t available = 7;
    unsigned original_output_index = 0;
    // The fee set names position 1, the second payment. Merged, both payments share the slot that
    // the first one opened, and that slot keeps the first one's flag, so the result is unflagged.
    rules::pay_destinations(tx, unpaid, available, original_output_index, {1}, merge, no_weight, 1,
                            quillstone::MAINNET);
    if (merge)
    {
      EXPECT_EQ((std::vector<std::uint64_t>{7}), amounts_of(tx.dsts));
      EXPECT_EQ((std::vector<bool>{false}), tx.fee_subtractable);
    }
    else
    {
      EXPECT_EQ((std::vector<std::uint64_t>{3, 4}), amounts_of(tx.dsts));
      EXPECT_EQ((std::vector<bool>{false, true}), tx.fee_subtractable);
    }
  }
}

TEST(tx_planning, adding_to_a_slot_checks_the_slot)
{
  // The numbers after the destination are the amount to add, the slot index, whether to merge by
  // address, and the slot limit. The last argument is the fee flag for a new slot.
  rules::planned_outputs tx;
  tx.dsts = {dest(1, 5)};
  tx.fee_subtractable = {false};
  expect_outcome(outcome_of([&] { tx.add(dest(2, 1), 1, 0, false, 15, false); }),
                 &typeid(error::wallet_internal_error), "Mismatched destination address");
  // An index equal to the number of slots opens a new one; anything beyond that would leave a gap
  // and is refused.
  expect_outcome(outcome_of([&] { tx.add(dest(1, 1), 1, 2, false, 15, false); }),
                 &typeid(error::wallet_internal_error), "original_output_index too large: 2 > 1");
  // The limit of one slot is already reached. Address 2 needs a new slot in either mode and gets
  // false, while merging into address 1 still works because its slot exists.
  EXPECT_FALSE(tx.add(dest(2, 1), 1, 1, false, 1, false));
  EXPECT_FALSE(tx.add(dest(2, 1), 1, 0, true, 1, false));
  EXPECT_TRUE(tx.add(dest(1, 1), 2, 0, true, 1, false));
  // 5 + 2 = 7: the separate amount argument is added, not the amount carried in the destination.
  // The refused calls before it left the slots as they were.
  EXPECT_EQ((std::vector<std::uint64_t>{7}), amounts_of(tx.dsts));
}

TEST(tx_planning, fee_is_taken_from_the_flagged_destinations_in_turn)
{
  // Each flagged destination gives fee / n, and the first ones give one more unit until the
  // remainder is used up. A fee of 7 over two flagged ones takes 4 and 3: 50 becomes 46 and 60
  // becomes 57. With none flagged, the amounts come back unchanged whatever the fee.
  struct
  {
    std::vector<std::uint64_t> amounts;
    std::vector<bool> flags;
    std::uint64_t fee;
    std::vector<std::uint64_t> expected;
    const std::type_info* type;
  } cases[] = {
    // 3 from each, then 1 more from the first.
    {{100, 100, 100}, {true, true, true}, 10, {96, 97, 97}, nullptr},
    // 1 from the first and 1 from the second.
    {{100, 100, 100}, {true, true, true}, 2, {99, 99, 100}, nullptr},
    {{50, 100, 60}, {true, false, true}, 7, {46, 100, 57}, nullptr},
    {{50, 100, 60}, {true, false, true}, 0, {50, 100, 60}, nullptr},
    {{50, 100}, {false, false}, 1000, {50, 100}, nullptr},
    {{5}, {true}, 4, {1}, nullptr},
    // The flagged destinations hold exactly the fee: one would drop to 0.
    {{5}, {true}, 5, {}, &typeid(error::zero_amount)},
    {{5, 100}, {true, false}, 6, {}, &typeid(error::tx_not_possible)},
    {{max64, max64}, {true, true}, max64, {max64 - max64 / 2 - 1, max64 - max64 / 2}, nullptr},
  };
  for (const auto& c : cases)
  {
    SCOPED_TRACE(c.fee);
    rules::planned_outputs tx;
    for (std::size_t i = 0; i < c.amounts.size(); ++i)
      tx.dsts.push_back(dest(static_cast<std::uint8_t>(i + 1), c.amounts[i]));
    tx.fee_subtractable = c.flags;
    std::vector<tx_destination_entry> adjusted;
    expect_outcome(outcome_of([&] { adjusted = tx.get_adjusted_dsts(c.fee); }), c.type);
    if (!c.type)
      EXPECT_EQ(c.expected, amounts_of(adjusted));
    // The adjustment works on a copy. The planned amounts must survive, or a second call with a
    // higher fee would subtract on top of the first.
    EXPECT_EQ(c.amounts, amounts_of(tx.dsts));
  }
}

TEST(tx_planning, fee_is_carved_from_a_partly_paid_destination)
{
  // Address 2 was paid in full; address 1 got 60 of 100 in this transaction.
  struct
  {
    const char* name;
    std::uint64_t needed, available, unpaid_amount;
    std::uint8_t unpaid_address;
    unsigned original_output_index;
    std::uint64_t returned, entry_after, unpaid_after, ptx_fee;
    const std::type_info* type;
  } cases[] = {
    {"carved", 5, 2, 40, 1, 1, 5, 55, 45, 5, nullptr},
    {"enough available", 5, 5, 40, 1, 1, 5, 60, 40, 0, nullptr},
    {"first destination paid", 5, 2, 0, 1, 1, 2, 60, 0, 0, nullptr},
    {"no partial entry", 5, 2, 40, 1, 2, 2, 60, 40, 0, nullptr},
    {"part not above the fee", 60, 2, 40, 1, 1, 2, 60, 40, 0, nullptr},
    {"address not paid", 5, 2, 40, 3, 1, 0, 60, 40, 0, &typeid(error::wallet_internal_error)},
    {"rest past 2^64 - 1", 5, 2, max64 - 1, 1, 1, 0, 60, max64 - 1, 0, &typeid(error::tx_sum_overflow)},
  };
  for (const auto& c : cases)
  {
    SCOPED_TRACE(c.name);
    rules::unpaid_destinations unpaid({dest(c.unpaid_address, c.unpaid_amount)});
    rules::planned_outputs tx;
    tx.dsts = {dest(2, 30), dest(1, 60)};
    tx.fee_subtractable = {false, false};
    // Both begin at 0, so the throwing rows also show that no fee was recorded and no value
    // returned.
    std::uint64_t ptx_fee = 0, returned = 0;
    expect_outcome(outcome_of([&] {
                     returned = rules::carve_fee_from_partial_payment(c.needed, c.available, unpaid, tx,
                                                                       c.original_output_index, ptx_fee,
                                                                       quillstone::MAINNET);
                   }),
                   c.type);
    EXPECT_EQ(c.returned, returned);
    // Checked after a throw too: when the rest would overflow, neither the paid entry nor the
    // unpaid amount may have been touched, or money would vanish from the plan.
    EXPECT_EQ(c.entry_after, tx.dsts[1].amount);
    EXPECT_EQ(c.unpaid_after, unpaid.dsts[0].amount);
    EXPECT_EQ(c.ptx_fee, ptx_fee);
  }
}

TEST(tx_planning, fee_loop_rebuilds_at_least_once_and_at_most_ten_times)
{
  struct
  {
    const char* name;
    unsigned builds_short;  // builds that pay less than they need
    unsigned builds;
    bool fails;
  } cases[] = {
    {"paid at once", 0, 1, false},
    {"paid at the second", 1, 2, false},
    {"paid at the tenth", 9, 10, false},
    {"never paid", 1000, 10, true},
  };
  for (const auto& c : cases)
  {
    SCOPED_TRACE(c.name);
    unsigned builds = 0;
    std::vector<std::uint64_t> fees;
    // Each short build needs 7 more than it was given.
    const auto rebuild = [&](std::uint64_t fee) {
      fees.push_back(fee);
      // The pair is the fee paid and the fee needed. The counter rises before the comparison, so
      // builds_short = 1 makes the first build short and the second sufficient.
      return rules::fee_attempt{fee, ++builds <= c.builds_short ? fee + 7 : fee};
    };
    rules::fee_attempt last{0, 0};
    const outcome o = outcome_of([&] { last = rules::settle_fee(100, rebuild); });
    EXPECT_EQ(c.builds, builds);
    EXPECT_EQ(100u, fees.front());
    // Each retry uses the fee that the previous build asked for. Ten builds make nine raises, so
    // the last fee is 100 + 7 * 9 = 163, whether that build succeeds or the loop gives up.
    EXPECT_EQ(100u + 7 * (c.builds - 1), fees.back());
    if (c.fails)
    {
      expect_outcome(o, &typeid(error::wallet_internal_error),
                     "Too many attempts to raise pending tx fee to level of needed fee");
    }
    else
    {
      expect_outcome(o, nullptr);
      EXPECT_EQ(fees.back(), last.fee_paid);
    }
  }
}

TEST(tx_planning, sweep_shares_what_is_left_after_the_fee)
{
  // The first amount % n outputs get one unit more: 7 over 4 is 1 each with 3 left over, giving 2,
  // 2, 2, 1. An amount smaller than the number of outputs leaves zero shares.
  struct
  {
    std::size_t outputs;
    std::uint64_t amount;
    std::vector<std::uint64_t> expected;
  } cases[] = {
    {3, 10, {4, 3, 3}},
    {1, 10, {10}},
    {2, 1, {1, 0}},
    {4, 7, {2, 2, 2, 1}},
    {2, max64, {max64 / 2 + 1, max64 / 2}},
  };
  for (const auto& c : cases)
  {
    std::vector<tx_destination_entry> dsts(c.outputs, dest(1, 1));
    rules::split_equally(dsts, c.amount);
    EXPECT_EQ(c.expected, amounts_of(dsts));
  }
  std::vector<tx_destination_entry> none;
  // With no outputs there is nothing to divide by, so an exception must come before the division.
  EXPECT_THROW(rules::split_equally(none, 10), error::wallet_internal_error);
}

TEST(tx_planning, sweep_fee_loop_is_bounded_and_never_shares_below_zero)
{
  // A first fee above the inputs is refused before anything is built, hence 0 builds. Every retry
  // needs the same check, because a raised fee can pass the inputs later on.
  struct
  {
    const char* name;
    std::uint64_t available, needed;
    std::uint64_t growth;  // what each build needs above its fee
    unsigned builds;
    const std::type_info* type;
    std::string what;
  } cases[] = {
    {"paid at once", 1000, 990, 0, 1, nullptr, ""},
    {"cannot pay for itself", 100, 101, 0, 0, &typeid(error::wallet_internal_error),
     "Transaction cannot pay for itself"},
    // Weight grows with every build: bounded instead of spinning.
    {"growing weight", 1000000, 10, 1, 10, &typeid(error::wallet_internal_error),
     "Too many attempts to raise pending tx fee to level of needed fee"},
    // 90, then 96, then 102 needed out of 100: refused before sharing.
    {"inputs just short", 100, 90, 6, 2, &typeid(error::not_enough_money), ""},
  };
  for (const auto& c : cases)
  {
    SCOPED_TRACE(c.name);
    std::vector<tx_destination_entry> dsts(3, dest(1, 1));
    unsigned builds = 0;
    const auto rebuild = [&](const std::vector<tx_destination_entry>& shares, std::uint64_t fee) {
      ++builds;
      std::uint64_t shared = 0;
      for (const auto& d : shares)
      {
        // The sum check below cannot catch an underflow by itself. With 100 available and a fee of
        // 102, the shares would add up to 2^64 - 2, and adding the fee wraps back to exactly 100.
        EXPECT_LE(d.amount, c.available);
        shared += d.amount;
      }
      EXPECT_EQ(c.available, shared + fee);
      // Reports the fee paid, the fee now needed and the amount available. A growth of 0 ends the
      // loop after one build; with a growth of 1 it would not settle, so the limit of ten has to
      // stop it.
      return rules::sweep_attempt{fee, fee + c.growth, c.available};
    };
    expect_outcome(outcome_of([&] { rules::settle_sweep_fee(c.available, c.needed, dsts, rebuild); }), c.type,
                   c.what);
    EXPECT_EQ(c.builds, builds);
  }

  // Ten atomic units left after the fee over three outputs.
  std::vector<tx_destination_entry> dsts(3, dest(1, 1));
  rules::settle_sweep_fee(1000, 990, dsts, [](const std::vector<tx_destination_entry>&, std::uint64_t fee) {
    return rules::sweep_attempt{fee, fee, 1000};
  });
  // The caller's list is updated in place and holds the shares that match the settled fee.
  EXPECT_EQ((std::vector<std::uint64_t>{4, 3, 3}), amounts_of(dsts));
}

TEST(tx_planning, sweep_takes_dust_when_alone_past_the_threshold_or_after_an_odd_input)
{
  // An empty pool decides first: no dust means false even with the total past the threshold. With
  // both pools filled, an odd input count picks dust, and an even one does so only if the total is
  // strictly above the threshold. A count of 0 is even, so a sweep starts with a non-dust input.
  struct
  {
    bool non_dust_empty, dust_empty;
    std::uint64_t picked_total, threshold;
    std::size_t inputs;
    bool dust;
  } cases[] = {
    {true, false, 0, 100, 0, true},
    {false, true, 1000, 100, 1, false},
    {false, false, 0, 100, 0, false},
    {false, false, 0, 100, 1, true},
    {false, false, 50, 100, 2, false},
    {false, false, 100, 100, 2, false},
    {false, false, 101, 100, 2, true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(c.dust, rules::sweep_picks_dust(c.non_dust_empty, c.dust_empty, c.picked_total, c.threshold, c.inputs));

  EXPECT_EQ(1024u, rules::sweep_dust_threshold_per_kb(1024, 1));
  EXPECT_EQ(0u, rules::sweep_dust_threshold_per_kb(1, 0));
  // The weight is raised by 1023 and the division by 1024 comes last: 2000000000 * 300423 / 1024 =
  // 586763671875. Rounding to whole units of 1024 first would give 293 * 2000000000 instead.
  EXPECT_EQ(586763671875u, rules::sweep_dust_threshold_per_kb(2000000000, 299400));
  // The product passes 2^64 but the threshold fits.
  EXPECT_EQ(std::uint64_t(1) << 60, rules::sweep_dust_threshold_per_kb(std::uint64_t(1) << 60, 1));
  EXPECT_EQ(max64, rules::sweep_dust_threshold_per_kb(max64, max64));
}

TEST(tx_planning, planned_outputs_count_change_and_at_least_two)
{
  // Change counts as one output when the inputs exceed what is paid. A count below two is then
  // raised by one: one destination without change gives 2. With neither destinations nor change
  // the result is 1. Fifteen destinations with change give 16, so the destination limit does not
  // include the change.
  struct
  {
    std::size_t dsts;
    std::uint64_t inputs, paid;
    std::size_t expected;
  } cases[] = {
    {1, 10, 10, 2}, {1, 11, 10, 2}, {2, 5, 5, 2}, {2, 6, 5, 3}, {0, 5, 0, 2}, {0, 0, 0, 1}, {15, 1, 0, 16},
  };
  for (const auto& c : cases)
    EXPECT_EQ(c.expected, rules::planned_output_count(c.dsts, c.inputs, c.paid));
}

TEST(tx_planning, available_for_fee_counts_flagged_destinations_or_change)
{
  rules::planned_outputs tx;
  tx.dsts = {dest(1, 100), dest(2, 50), dest(3, 30)};
  tx.fee_subtractable = {true, false, true};
  // Flagged destinations add their amounts, and the change of 999 is left out: 100 + 30 + 10 + 5 =
  // 145. Setting the flag argument drops the 5, giving 140.
  EXPECT_EQ(145u, rules::available_for_fee_after_build(tx, 10, 5, false, 999));
  EXPECT_EQ(140u, rules::available_for_fee_after_build(tx, 10, 5, true, 999));
  tx.fee_subtractable = {false, false, false};
  // With none flagged, the change takes the place of the destination amounts: 10 + 5 + 999 = 1014.
  EXPECT_EQ(1014u, rules::available_for_fee_after_build(tx, 10, 5, false, 999));
}

TEST(tx_planning, digit_split_cuts_amounts_into_decimal_pieces)
{
  const std::uint64_t threshold = 2000000000;
  // Pieces run from the lowest digit up and zero digits yield none, so 1230 gives 30, 200, 1000.
  // Only change can become dust, judged piece by piece: 2000000001 is above the threshold, yet its
  // pieces 1 and 2000000000 are both at or below it. Destination pieces stay in the split however
  // small they are.
  struct
  {
    std::vector<std::uint64_t> dsts;
    std::uint64_t change;
    std::vector<std::uint64_t> split, dust;
  } cases[] = {
    {{1230}, 0, {30, 200, 1000}, {}},
    {{10}, 0, {10}, {}},
    {{11}, 0, {1, 10}, {}},
    {{1230}, 3000000120, {30, 200, 1000, 3000000000}, {20, 100}},
    {{5}, 2000000000, {5}, {2000000000}},
    {{5}, 2000000001, {5}, {1, 2000000000}},
    {{5}, 30000000000, {5, 30000000000}, {}},
    // Every nonzero place of the largest amount, up to 10^19.
    {{max64},
     0,
     {5, 10, 600, 1000, 50000, 500000, 9000000, 700000000, 3000000000, 70000000000, 4000000000000, 40000000000000,
      700000000000000, 6000000000000000, 40000000000000000, 400000000000000000, 8000000000000000000u,
      10000000000000000000u},
     {}},
  };
  for (const auto& c : cases)
  {
    SCOPED_TRACE(c.change);
    std::vector<tx_destination_entry> dsts;
    for (auto a : c.dsts)
      dsts.push_back(dest(1, a, true));
    const tx_destination_entry change = dest(9, c.change, true);
    // Both lists start with an unrelated entry that no expected result contains, so the split has
    // to clear them rather than append.
    std::vector<tx_destination_entry> split{dest(7, 7)}, dust{dest(7, 7)};
    tools::detail::digit_split_strategy(dsts, change, threshold, split, dust);
    EXPECT_EQ(c.split, amounts_of(split));
    EXPECT_EQ(c.dust, amounts_of(dust));
    for (const auto& d : split)
    {
      const bool is_change = d.addr == address(9);
      EXPECT_TRUE(is_change || d.addr == address(1));
      // Destination pieces keep their flag; change pieces never carry one.
      EXPECT_EQ(!is_change, d.is_subaddress);
    }
    for (const auto& d : dust)
    {
      EXPECT_TRUE(d.addr == address(9));
      EXPECT_FALSE(d.is_subaddress);
    }
  }
}

TEST(tx_planning, dust_joins_the_fee_or_goes_to_the_dust_address)
{
  const auto change_address = address(9), other = address(8);
  // Value is conserved in each row: the split outputs plus the fee equal 10 + change + 1000. Dust
  // of 120 either raises the fee to 1120 or becomes the outputs 20 and 100. Sent to the change
  // address it still counts as change and the reported dust is 0; sent elsewhere it is reported as
  // 120 and leaves the change.
  struct
  {
    const char* name;
    std::uint64_t change;
    tools::tx_dust_policy policy;
    std::vector<std::uint64_t> split;
    std::vector<int> split_addresses;
    std::uint64_t fee, dust;
    bool dust_in_fee;
    std::uint64_t change_after;
  } cases[] = {
    {"to the fee", 3000000120, tools::tx_dust_policy(rules::pre_rct_dust_threshold, true, {}), {10, 3000000000},
     {1, 9}, 1120, 120, true, 3000000000},
    {"change of exactly the threshold", 2000000000, tools::tx_dust_policy(rules::pre_rct_dust_threshold, true, {}),
     {10}, {1}, 2000001000, 2000000000, true, 0},
    {"to the change address", 3000000120, tools::tx_dust_policy(rules::pre_rct_dust_threshold, false, change_address),
     {10, 3000000000, 20, 100}, {1, 9, 9, 9}, 1000, 0, false, 3000000120},
    {"to another address", 3000000120, tools::tx_dust_policy(rules::pre_rct_dust_threshold, false, other),
     {10, 3000000000, 20, 100}, {1, 9, 8, 8}, 1000, 120, false, 3000000000},
    {"no change", 0, tools::tx_dust_policy(rules::pre_rct_dust_threshold, true, {}), {10}, {1}, 1000, 0, true, 0},
  };
  for (const auto& c : cases)
  {
    SCOPED_TRACE(c.name);
    const auto out = rules::split_pre_rct_outputs({dest(1, 10)}, dest(9, c.change), 1000, c.policy);
    EXPECT_EQ(c.split, amounts_of(out.splitted_dsts));
    EXPECT_EQ(c.split_addresses, addresses_of(out.splitted_dsts));
    EXPECT_EQ(c.fee, out.fee);
    EXPECT_EQ(c.dust, out.dust);
    EXPECT_EQ(c.dust_in_fee, out.dust_in_fee);
    EXPECT_EQ(c.change_after, out.change_amount);
  }
}

TEST(tx_planning, sanity_check_requires_each_address_its_amount_less_its_fee_share)
{
  // The share is fee / count + 1, so 1000 over two gives 501. A count of 0 is treated as 1, and
  // the added unit is capped at 2^64 - 1.
  const std::pair<std::pair<std::uint64_t, std::size_t>, std::uint64_t> shares[] = {
    {{1000, 2}, 501}, {{1000, 0}, 1001}, {{10, 3}, 4}, {{max64, 1}, max64},
  };
  for (const auto& s : shares)
    EXPECT_EQ(s.second, rules::sanity_fee_share(s.first.first, s.first.second));

  // Rounding the share up makes the requirement a lower bound: a real share of 500 leaves 9500,
  // which meets the required 9499. A share above the amount requires 0 instead of wrapping: 300
  // against 1001. Repeated addresses are summed in the place where they first appear.
  struct
  {
    const char* name;
    std::vector<tx_destination_entry> dsts;
    rules::unique_index_container subtract;
    std::vector<int> addresses;
    std::vector<std::uint64_t> required;
  } cases[] = {
    {"fee from the first and third", {dest(1, 10000), dest(2, 20000), dest(3, 30000)}, {0, 2}, {1, 2, 3},
     {9499, 20000, 29499}},
    {"below its share", {dest(1, 300)}, {0}, {1}, {0}},
    {"one address twice", {dest(1, 5), dest(2, 7), dest(1, 6)}, {}, {1, 2}, {11, 7}},
  };
  for (const auto& c : cases)
  {
    SCOPED_TRACE(c.name);
    const auto required = rules::sanity_required_amounts(1, 1000, c.dsts, c.subtract);
    std::vector<int> addresses;
    std::vector<std::uint64_t> amounts;
    for (const auto& r : required.entries())
    {
      addresses.push_back(static_cast<unsigned char>(r.addr.m_spend_public_key.data[0]));
      amounts.push_back(r.amount);
    }
    EXPECT_EQ(c.addresses, addresses);
    EXPECT_EQ(c.required, amounts);
  }

  // The flag written last holds; sums saturate.
  rules::sanity_requirements required;
  // Adding 1 to a full sum must leave it at the maximum; wrapped to 0, the requirement would
  // accept a transaction that pays this address nothing.
  required.add(address(1), max64, false);
  required.add(address(1), 1, true);
  ASSERT_EQ(1u, required.entries().size());
  EXPECT_EQ(max64, required.entries()[0].amount);
  EXPECT_TRUE(required.entries()[0].is_subaddress);

  expect_outcome(outcome_of([] { rules::sanity_required_amounts(0, 0, {}, {}); }),
                 &typeid(error::wallet_internal_error), "No transactions");
  // The rule matches check_transfer_request, which refuses sixteen fee-paying destinations: a fee
  // share is defined here for a single transaction only.
  expect_outcome(outcome_of([] { rules::sanity_required_amounts(2, 10, {dest(1, 100)}, {0}); }),
                 &typeid(error::wallet_internal_error),
                 "feature subtractfeefrom not supported for split transactions");
}

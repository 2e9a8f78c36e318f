// The planning loop of a transfer over small sets of owned outputs, with a
// scripted build in place of keys, rings and a daemon: which inputs each
// transaction takes, how the destinations fill them, when the loop builds,
// gathers fee or carves it from a partly paid destination, when a second
// input is worth adding, and what it refuses.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <exception>
#include <functional>
#include <stdexcept>
#include <string>
#include <typeinfo>
#include <vector>

#include "test_support.h"
#include "wallet/errors/wallet_errors.h"
#include "wallet/rules/transfer_plan_loop.h"

namespace rules = tools::rules;
namespace error = tools::error;
using quillstone::tx_destination_entry;

namespace
{
  // Test address `tag`; its spend key starts with the tag byte.
  tx_destination_entry plan_dest(std::uint8_t tag, std::uint64_t amount)
  {
    const quillstone::account_public_address addr{kavrel_test::filled<crypto::public_key>(tag),
                                                  kavrel_test::filled<crypto::public_key>(tag)};
    return tx_destination_entry(amount, addr, false);
  }

  // An owned output: its amount, block height and transaction (by one byte).
  struct owned
  {
    std::uint64_t amount;
    std::uint64_t height;
    std::uint8_t txid;
    bool rct = true;
  };

  std::vector<rules::plan_input> plan_inputs_of(const std::vector<owned>& outputs)
  {
    std::vector<rules::plan_input> inputs;
    for (const owned& o : outputs)
    {
      rules::plan_input in;
      in.facts.amount = o.amount;
      in.facts.block_height = o.height;
      in.facts.txid = kavrel_test::filled<crypto::hash>(o.txid);
      in.rct = o.rct;
      inputs.push_back(in);
    }
    return inputs;
  }

  // One call of the build callback.
  struct build_call
  {
    std::vector<std::size_t> inputs;
    std::vector<std::uint64_t> amounts;
    std::uint64_t fee;
    bool new_inputs;
  };

  // A transaction of i inputs and o outputs weighs 100 i + 10 o and needs a
  // fee of 10 i + o. The scripted build pays the fee it is given, counts
  // change as one more output, and refuses inputs that do not cover what it
  // pays, as a real builder does.
  struct scripted_plan
  {
    std::vector<owned> outputs;
    rules::transfer_plan_terms terms;
    rules::spend_groups groups;
    std::vector<std::size_t> preferred;
    std::vector<tx_destination_entry> dsts;

    std::vector<build_call> builds;
    std::vector<std::size_t> accepted;
    unsigned balance_queries = 0;

    static std::uint64_t fee_for(std::size_t n_inputs, std::size_t n_outputs) { return 10 * n_inputs + n_outputs; }

    scripted_plan(std::vector<owned> outs, std::vector<tx_destination_entry> d)
      : outputs(std::move(outs)), dsts(std::move(d))
    {
      terms.upper_transaction_weight_limit = 1000000;
      terms.tx_weight_target = 1000000;
      std::vector<std::size_t> all;
      for (std::size_t i = 0; i < outputs.size(); ++i)
        all.push_back(i);
      groups.non_dust = {{0, all}};
      groups.dust = {{0, {}}};
    }

    rules::transfer_plan run()
    {
      for (const auto& d : dsts)
        terms.needed_money += d.amount;
      rules::transfer_plan_hooks hooks;
      hooks.weight_estimate = [](std::size_t i, std::size_t o) { return std::uint64_t(100 * i + 10 * o); };
      hooks.fee_from_counts = fee_for;
      hooks.build = [this](const std::vector<std::size_t>& inputs, const std::vector<tx_destination_entry>& paid,
                           std::uint64_t fee, bool new_inputs) {
        build_call call{inputs, {}, fee, new_inputs};
        std::uint64_t in = 0, out = fee;
        for (std::size_t i : inputs)
          in += outputs[i].amount;
        for (const auto& d : paid)
        {
          call.amounts.push_back(d.amount);
          out += d.amount;
        }
        builds.push_back(call);
        if (in < out)
          throw std::runtime_error("the inputs do not cover the outputs and the fee");
        const std::uint64_t change = in - out;
        rules::trial_build built;
        built.fee = fee;
        built.fee_needed = fee_for(inputs.size(), paid.size() + (change ? 1 : 0));
        built.change = change;
        built.weight = 100 * inputs.size() + 10 * paid.size();
        return built;
      };
      hooks.accept = [this](std::size_t n) { accepted.push_back(n); };
      hooks.unlocked_balance = [this] {
        ++balance_queries;
        return std::uint64_t(777);
      };
      hooks.random_bytes = [](std::size_t n, void* bytes) { std::memset(bytes, 0, n); };
      return rules::plan_transfer(terms, plan_inputs_of(outputs), groups, preferred, dsts, hooks);
    }
  };

  // What one planned transaction should hold: its inputs, the tags and
  // amounts of its outputs before the fee is taken out, and its fee.
  struct expected_tx
  {
    std::vector<std::size_t> inputs;
    std::vector<int> tags;
    std::vector<std::uint64_t> amounts;
    std::uint64_t fee;
  };

  void expect_plan(const rules::transfer_plan& plan, const std::vector<expected_tx>& expected, const std::string& name)
  {
    ASSERT_EQ(expected.size(), plan.txes.size()) << name;
    for (std::size_t n = 0; n < expected.size(); ++n)
    {
      const rules::planned_transfer& tx = plan.txes[n];
      std::vector<int> tags;
      std::vector<std::uint64_t> amounts;
      for (const auto& d : tx.outputs.dsts)
      {
        tags.push_back(static_cast<unsigned char>(d.addr.m_spend_public_key.data[0]));
        amounts.push_back(d.amount);
      }
      EXPECT_EQ(expected[n].inputs, tx.selected_transfers) << name << " tx " << n;
      EXPECT_EQ(expected[n].tags, tags) << name << " tx " << n;
      EXPECT_EQ(expected[n].amounts, amounts) << name << " tx " << n;
      EXPECT_EQ(expected[n].fee, tx.needed_fee) << name << " tx " << n;
    }
  }

  std::vector<tx_destination_entry> sixteen_destinations()
  {
    std::vector<tx_destination_entry> dsts;
    for (std::uint8_t tag = 1; tag <= 16; ++tag)
      dsts.push_back(plan_dest(tag, 10));
    return dsts;
  }
}

TEST(transfer_plan_loop, destinations_fill_inputs_and_transactions)
{
  struct plan_case
  {
    std::string name;
    std::vector<owned> outputs;
    std::vector<tx_destination_entry> dsts;
    std::function<void(scripted_plan&)> setup;
    std::vector<expected_tx> expected;
  };
  const auto none = [](scripted_plan&) {};
  // After each destination paid in full the last one moves to the front.
  std::vector<int> first_fifteen{1};
  for (int tag = 16; tag >= 3; --tag)
    first_fifteen.push_back(tag);
  const std::vector<plan_case> cases = {
    {"one input pays four destinations, the last remaining one next",
     {{10000, 100, 1}},
     {plan_dest(1, 100), plan_dest(2, 200), plan_dest(3, 300), plan_dest(4, 400)},
     none,
     {{{0}, {1, 4, 3, 2}, {100, 400, 300, 200}, 15}}},
    {"sixteen destinations: fifteen slots, the sixteenth in a second transaction",
     {{1000000, 100, 1}, {1000000, 300, 2}},
     sixteen_destinations(),
     none,
     {{{0}, first_fifteen, std::vector<std::uint64_t>(15, 10), 26}, {{1}, {2}, {10}, 12}}},
    {"merged destinations of one address become one output",
     {{1000, 100, 1}},
     {plan_dest(1, 100), plan_dest(1, 200)},
     [](scripted_plan& p) { p.terms.merge_destinations = true; },
     {{{0}, {1}, {300}, 12}}},
    {"unmerged destinations of one address stay two outputs",
     {{1000, 100, 1}},
     {plan_dest(1, 100), plan_dest(1, 200)},
     none,
     {{{0}, {1, 1}, {100, 200}, 13}}},
    // 100 pays 95 but not 95 plus its fee of 12: the next input is fee.
    {"an input short of the fee switches to gathering fee",
     {{100, 100, 1}, {50, 200, 2}},
     {plan_dest(1, 95)},
     none,
     {{{0, 1}, {1}, {95}, 22}}},
    {"the fee is taken from the destination that pays it",
     {{100, 100, 1}},
     {plan_dest(1, 95)},
     [](scripted_plan& p) { p.terms.subtract_fee_from_outputs = {0}; },
     {{{0}, {1}, {95}, 12}}},
    // The weight target closes the first transaction after 60 of 100 are
    // paid; its fee of 12 comes out of those 60 and is paid in the second.
    {"a destination split over two transactions pays the first one's fee",
     {{60, 100, 1}, {70, 300, 2}},
     {plan_dest(1, 100)},
     [](scripted_plan& p) { p.terms.tx_weight_target = 120; },
     {{{0}, {1}, {48}, 12}, {{1}, {1}, {52}, 12}}},
    {"preferred inputs go first, from the back, with no build between them",
     {{40, 100, 1}, {100, 300, 2}, {5000, 500, 3}},
     {plan_dest(1, 100)},
     [](scripted_plan& p) { p.preferred = {0, 1}; },
     {{{1, 0}, {1}, {100}, 22}}},
    {"a drained subaddress gives way to the next",
     {{60, 100, 1}, {80, 300, 2}},
     {plan_dest(1, 100)},
     [](scripted_plan& p) { p.groups.non_dust = {{1, {0}}, {2, {1}}}; },
     {{{0, 1}, {1}, {100}, 22}}},
  };
  for (const plan_case& c : cases)
  {
    SCOPED_TRACE(c.name);
    scripted_plan p(c.outputs, c.dsts);
    c.setup(p);
    const rules::transfer_plan plan = p.run();
    expect_plan(plan, c.expected, c.name);
    // Every transaction was kept once at least, in order, and the totals
    // sum what was kept.
    std::vector<std::size_t> kept = p.accepted;
    kept.erase(std::unique(kept.begin(), kept.end()), kept.end());
    std::vector<std::size_t> all;
    for (std::size_t n = 0; n < plan.txes.size(); ++n)
      all.push_back(n);
    EXPECT_EQ(all, kept) << c.name;
    EXPECT_EQ(0u, p.balance_queries) << c.name;
  }
}

TEST(transfer_plan_loop, fee_comes_out_of_the_paying_destination_and_change_is_the_rest)
{
  // 100 in, 95 asked with the fee taken from it: 83 paid, 12 fee, and the
  // change is the inputs less the request.
  scripted_plan p({{100, 100, 1}}, {plan_dest(1, 95)});
  p.terms.subtract_fee_from_outputs = {0};
  p.run();
  ASSERT_FALSE(p.builds.empty());
  const build_call& last = p.builds.back();
  EXPECT_EQ(std::vector<std::uint64_t>{83}, last.amounts);
  EXPECT_EQ(12u, last.fee);
}

TEST(transfer_plan_loop, rings_are_fetched_once_per_input_set_and_each_kept_build_is_a_rebuild)
{
  struct ring_case
  {
    std::string name;
    std::vector<owned> outputs;
    std::vector<tx_destination_entry> dsts;
    std::uint64_t weight_target;
    // (input count, new inputs) of each build, in order.
    std::vector<std::pair<std::size_t, bool>> builds;
    std::vector<std::size_t> accepted;
  };
  const std::vector<ring_case> cases = {
    // The trial already pays enough and is still rebuilt once, on its rings.
    {"one transaction", {{10000, 100, 1}}, {plan_dest(1, 100)}, 1000000, {{1, true}, {1, false}}, {0}},
    // No build with the one input that cannot pay; the second brings new
    // rings.
    {"fee gathered first", {{100, 100, 1}, {50, 200, 2}}, {plan_dest(1, 95)}, 1000000, {{2, true}, {2, false}}, {0}},
    // The first trial of the first transaction pays 12 where 11 would do:
    // its first rebuild pays 11 and needs 12 for the change it then has, the
    // second pays 12 again.
    {"two transactions",
     {{60, 100, 1}, {70, 300, 2}},
     {plan_dest(1, 100)},
     120,
     {{1, true}, {1, false}, {1, false}, {1, true}, {1, false}},
     {0, 1}},
  };
  for (const ring_case& c : cases)
  {
    SCOPED_TRACE(c.name);
    scripted_plan p(c.outputs, c.dsts);
    p.terms.tx_weight_target = c.weight_target;
    p.run();
    std::vector<std::pair<std::size_t, bool>> builds;
    for (const build_call& b : p.builds)
      builds.emplace_back(b.inputs.size(), b.new_inputs);
    EXPECT_EQ(c.builds, builds) << c.name;
    EXPECT_EQ(c.accepted, p.accepted) << c.name;
  }
}

TEST(transfer_plan_loop, second_input_only_when_unrelated_and_large_outputs_remain)
{
  struct second_case
  {
    std::string name;
    owned second;
    rules::second_input_minimum minimum;
    std::vector<std::size_t> inputs;
  };
  const rules::second_input_minimum defaults{rules::default_min_output_value, rules::default_min_output_count};
  const std::vector<second_case> cases = {
    {"same transaction", {1000, 100, 1}, defaults, {0}},
    {"same block", {1000, 100, 2}, defaults, {0}},
    {"one block apart", {1000, 101, 2}, defaults, {0}},
    {"nine blocks apart", {1000, 109, 2}, defaults, {0}},
    {"ten blocks apart", {1000, 110, 2}, defaults, {0, 1}},
    {"ten blocks before", {1000, 90, 2}, defaults, {0, 1}},
    {"not RingCT", {1000, 200, 2, false}, defaults, {0}},
    // The second is large and fewer than five large outputs are left.
    {"large outputs running out", {1000, 200, 2}, {500, 5}, {0}},
    {"enough large outputs", {1000, 200, 2}, {500, 1}, {0, 1}},
  };
  for (const second_case& c : cases)
  {
    // The first input pays; the second is offered afterwards.
    scripted_plan p({{1000, 100, 1}, c.second}, {plan_dest(1, 100)});
    p.terms.second_input = c.minimum;
    const rules::transfer_plan plan = p.run();
    ASSERT_EQ(1u, plan.txes.size()) << c.name;
    EXPECT_EQ(c.inputs, plan.txes[0].selected_transfers) << c.name;
    // A second input means a new build with new rings, kept again.
    EXPECT_EQ(c.inputs.size(), p.accepted.size()) << c.name;
  }
}

TEST(transfer_plan_loop, refuses_plans_that_cannot_be_built)
{
  struct refusal_case
  {
    std::string name;
    std::vector<owned> outputs;
    std::vector<tx_destination_entry> dsts;
    std::function<void(scripted_plan&)> setup;
    std::function<void(const std::exception&)> check;
  };
  const std::vector<refusal_case> cases = {
    {"outputs run out",
     {{50, 100, 1}},
     {plan_dest(1, 100)},
     [](scripted_plan&) {},
     [](const std::exception& e) {
       const auto* err = dynamic_cast<const error::tx_not_possible*>(&e);
       ASSERT_NE(nullptr, err) << typeid(e).name();
       EXPECT_EQ(777u, err->available());
       EXPECT_EQ(100u, err->tx_amount());
       EXPECT_EQ(0u, err->fee());
     }},
    {"outputs run out while gathering fee",
     {{100, 100, 1}},
     {plan_dest(1, 95)},
     [](scripted_plan&) {},
     [](const std::exception& e) {
       const auto* err = dynamic_cast<const error::tx_not_possible*>(&e);
       ASSERT_NE(nullptr, err) << typeid(e).name();
       EXPECT_EQ(95u, err->tx_amount());
       EXPECT_EQ(12u, err->fee());
     }},
    {"weight target reached before any destination",
     {{1000, 100, 1}},
     {plan_dest(1, 100)},
     [](scripted_plan& p) {
       p.terms.tx_weight_target = 100;
       p.terms.upper_transaction_weight_limit = 150;
     },
     [](const std::exception& e) {
       const auto* err = dynamic_cast<const error::tx_too_big*>(&e);
       ASSERT_NE(nullptr, err) << typeid(e).name();
       EXPECT_EQ(110u, err->tx_weight());
       EXPECT_EQ(150u, err->tx_weight_limit());
     }},
    {"a fee equal to the paying destination",
     {{100, 100, 1}},
     {plan_dest(1, 12)},
     [](scripted_plan& p) { p.terms.subtract_fee_from_outputs = {0}; },
     [](const std::exception& e) { EXPECT_NE(nullptr, dynamic_cast<const error::zero_amount*>(&e)); }},
    {"a fee above the paying destination",
     {{100, 100, 1}},
     {plan_dest(1, 5)},
     [](scripted_plan& p) { p.terms.subtract_fee_from_outputs = {0}; },
     [](const std::exception& e) {
       const auto* err = dynamic_cast<const error::tx_not_possible*>(&e);
       ASSERT_NE(nullptr, err) << typeid(e).name();
       EXPECT_EQ(5u, err->available());
       EXPECT_EQ(12u, err->fee());
     }},
    {"a list without a front group",
     {{100, 100, 1}},
     {plan_dest(1, 5)},
     [](scripted_plan& p) { p.groups.dust.clear(); },
     [](const std::exception& e) {
       EXPECT_NE(nullptr, dynamic_cast<const error::wallet_internal_error*>(&e)) << typeid(e).name();
     }},
  };
  for (const refusal_case& c : cases)
  {
    scripted_plan p(c.outputs, c.dsts);
    c.setup(p);
    bool threw = false;
    try
    {
      p.run();
    }
    catch (const std::exception& e)
    {
      threw = true;
      SCOPED_TRACE(c.name);
      c.check(e);
    }
    EXPECT_TRUE(threw) << c.name;
  }
}

TEST(transfer_plan_loop, spend_groups_go_richest_first_with_the_preferred_subaddress_in_front)
{
  rules::spend_groups groups;
  groups.non_dust = {{1, {10}}, {2, {20}}, {3, {30}}};
  groups.dust = {{3, {31}}, {1, {11}}};
  const auto unlocked = [](std::uint32_t minor) -> std::uint64_t { return minor == 2 ? 500 : minor == 3 ? 900 : 100; };
  rules::order_by_unlocked_balance(groups, unlocked);
  const auto minors = [](const std::vector<rules::subaddress_outputs>& list) {
    std::vector<std::uint32_t> m;
    for (const auto& g : list)
      m.push_back(g.first);
    return m;
  };
  EXPECT_EQ((std::vector<std::uint32_t>{3, 2, 1}), minors(groups.non_dust));
  EXPECT_EQ((std::vector<std::uint32_t>{3, 1}), minors(groups.dust));

  // The preferred subaddress swaps with the front; a list without it stays.
  rules::bring_subaddress_to_front(groups, 1);
  EXPECT_EQ((std::vector<std::uint32_t>{1, 2, 3}), minors(groups.non_dust));
  EXPECT_EQ((std::vector<std::uint32_t>{1, 3}), minors(groups.dust));
  rules::bring_subaddress_to_front(groups, 7);
  EXPECT_EQ((std::vector<std::uint32_t>{1, 2, 3}), minors(groups.non_dust));

  struct front_case
  {
    std::size_t non_dust, dust;
    bool has_front;
  };
  for (const front_case& c : std::vector<front_case>{{0, 0, false}, {1, 0, true}, {0, 2, true}, {2, 1, true}})
  {
    rules::spend_groups g;
    for (std::uint32_t i = 0; i < c.non_dust; ++i)
      g.non_dust.push_back({i + 1, {i}});
    for (std::uint32_t i = 0; i < c.dust; ++i)
      g.dust.push_back({i + 1, {i}});
    EXPECT_EQ(c.has_front, rules::give_each_list_a_front_group(g));
    if (!c.has_front)
      continue;
    // An empty list gets one empty group of the main address.
    ASSERT_EQ(std::max<std::size_t>(c.non_dust, 1), g.non_dust.size());
    ASSERT_EQ(std::max<std::size_t>(c.dust, 1), g.dust.size());
    if (c.non_dust == 0)
      EXPECT_EQ((rules::subaddress_outputs{0, {}}), g.non_dust.front());
    if (c.dust == 0)
      EXPECT_EQ((rules::subaddress_outputs{0, {}}), g.dust.front());
  }
}

TEST(transfer_plan_loop, sweep_spends_every_input_in_transactions_up_to_the_weight_target)
{
  struct expected_sweep
  {
    std::vector<std::size_t> inputs;
    std::vector<std::uint64_t> amounts;
    std::uint64_t fee;
  };
  struct sweep_case
  {
    std::string name;
    std::vector<std::uint64_t> amounts;
    std::vector<std::size_t> non_dust, dust;
    std::size_t outputs;
    std::uint64_t weight_target, dust_threshold;
    std::vector<expected_sweep> expected;
  };
  // Fees and weights as in the transfer cases: 10 per input, 1 per output.
  const std::vector<sweep_case> cases = {
    {"one input to one output", {1000}, {0}, {}, 1, 1000000, 0, {{{0}, {988}, 12}}},
    {"two outputs share what is left, the first one unit more", {1001}, {0}, {}, 2, 1000000, 0,
     {{{0}, {495, 494}, 12}}},
    {"nothing to sweep", {}, {}, {}, 1, 1000000, 0, {}},
    // Two inputs weigh 220: the target of 200 closes each transaction at
    // two; a pick moves the last candidate into the gap.
    {"the weight target splits the inputs", {100, 100, 100, 100}, {0, 1, 2, 3}, {}, 1, 200, 0,
     {{{0, 3}, {178}, 22}, {{2, 1}, {178}, 22}}},
    // Picked as above, the last transaction would hold the two small
    // pieces, 6 against a fee of 22: the first trades a large one for one.
    {"the inputs left can pay their own fee", {100, 3, 3, 100}, {0, 1, 2, 3}, {}, 1, 200, 0,
     {{{2, 3}, {81}, 22}, {{0, 1}, {81}, 22}}},
    // Past the threshold the dust goes first; below it dust and non-dust
    // alternate.
    {"dust first past the threshold", {1000, 5, 1000, 5}, {0, 2}, {1, 3}, 1, 1000000, 500,
     {{{0, 1, 3, 2}, {1968}, 42}}},
    {"dust alternates below the threshold", {1000, 5, 1000, 5}, {0, 2}, {1, 3}, 1, 1000000, 1000000000,
     {{{0, 1, 2, 3}, {1968}, 42}}},
  };
  for (const sweep_case& c : cases)
  {
    SCOPED_TRACE(c.name);
    std::vector<owned> outputs;
    for (std::size_t i = 0; i < c.amounts.size(); ++i)
      outputs.push_back(owned{c.amounts[i], 100 + 100 * i, static_cast<std::uint8_t>(i + 1)});
    rules::sweep_plan_terms terms;
    terms.upper_transaction_weight_limit = 1000000;
    terms.tx_weight_target = c.weight_target;
    terms.outputs = c.outputs;
    terms.destination = plan_dest(9, 0);
    std::vector<std::pair<std::size_t, bool>> builds;
    std::vector<std::size_t> accepted;
    rules::sweep_plan_hooks hooks;
    hooks.weight_estimate = [](std::size_t i, std::size_t o) { return std::uint64_t(100 * i + 10 * o); };
    hooks.fee_from_counts = scripted_plan::fee_for;
    hooks.dust_threshold = [&](std::size_t, std::size_t) { return c.dust_threshold; };
    hooks.build = [&](const std::vector<std::size_t>& inputs, const std::vector<tx_destination_entry>& paid,
                      std::uint64_t fee, bool new_inputs) {
      builds.emplace_back(inputs.size(), new_inputs);
      std::uint64_t in = 0, out = fee;
      for (std::size_t i : inputs)
        in += c.amounts[i];
      for (const auto& d : paid)
      {
        EXPECT_EQ(9, d.addr.m_spend_public_key.data[0]);
        out += d.amount;
      }
      if (in < out)
        throw std::runtime_error("the inputs do not cover the outputs and the fee");
      rules::trial_build built;
      built.fee = fee;
      built.change = in - out;
      built.fee_needed = scripted_plan::fee_for(inputs.size(), paid.size() + (built.change ? 1 : 0));
      built.held = in;
      return built;
    };
    hooks.accept = [&](std::size_t n) { accepted.push_back(n); };
    hooks.random_bytes = [](std::size_t n, void* bytes) { std::memset(bytes, 0, n); };
    const rules::sweep_plan plan = rules::plan_sweep(terms, plan_inputs_of(outputs), c.non_dust, c.dust, hooks);

    ASSERT_EQ(c.expected.size(), plan.txes.size());
    std::vector<std::size_t> kept;
    std::vector<std::pair<std::size_t, bool>> expected_builds;
    for (std::size_t n = 0; n < c.expected.size(); ++n)
    {
      std::vector<std::uint64_t> amounts;
      for (const auto& d : plan.txes[n].dsts)
        amounts.push_back(d.amount);
      EXPECT_EQ(c.expected[n].inputs, plan.txes[n].selected_transfers) << "tx " << n;
      EXPECT_EQ(c.expected[n].amounts, amounts) << "tx " << n;
      EXPECT_EQ(c.expected[n].fee, plan.txes[n].needed_fee) << "tx " << n;
      kept.push_back(n);
      // A trial on new rings, then rebuilds on the same rings.
      expected_builds.emplace_back(c.expected[n].inputs.size(), true);
      expected_builds.emplace_back(c.expected[n].inputs.size(), false);
    }
    EXPECT_EQ(kept, accepted);
    EXPECT_EQ(expected_builds, builds);
  }
}

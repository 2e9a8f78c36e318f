// "/sendrawtransaction" checks what it is given as a node does: a transfer
// built by the project's construction is accepted into the pool, and each
// kind of bad transaction is refused with the flags a node sets for it.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "loopback_daemon.h"
#include "loopback_daemon_admission.h"
#include "loopback_daemon_fixtures.h"
#include "net/http_abstract_invoke.h"
#include "quillstone_basic/tx_hashing.h"
#include "quillstone_basic/tx_weight.h"
#include "rpc/core_rpc_server_commands_defs.h"

namespace nu = quex::net_utils;
using namespace quillstone;
using namespace std::chrono_literals;
using kavrel_test::chain_output;
using kavrel_test::daemon_account;
using kavrel_test::loopback_daemon;

namespace
{
  // Outputs picked below must exceed this by more than 100000000. That is also the largest fee a
  // case here asks for, so a transfer can always cover both payment and fee and still have change
  // left.
  constexpr std::uint64_t payment = 10000000000ull;

  // A chain whose first coinbase outputs are unlocked and deep enough to
  // spend and to serve as decoys, and a block paying Bob.
  struct world
  {
    loopback_daemon daemon;
    daemon_account miner, bob;
    transaction mined;

    world()
    {
      // With the genesis block at height 0 these blocks take heights 1 to 70. The transfer to Bob
      // then goes into block 71, which brings daemon.height() to 72.
      kavrel_test::mine(daemon, miner.address(), 70);
      mined = miner.pay(daemon, bob.address(), payment);
      daemon.add_block(miner.address(), {mined});
    }

    // The miner's `skip`-th output that a transfer can spend.
    chain_output spendable(std::size_t skip) const
    {
      // The decrement comes last in the condition, so only outputs that pass the amount and depth
      // tests use up `skip`. At height 72 the newest output that qualifies is from block 11, since
      // 11 + 61 = 72. Skip 0 lands on the output that `mined` already spent, because pay() picks
      // by the same rule.
      for (const chain_output& o : miner.outputs(daemon))
        if (o.amount > payment + 100000000 && o.height + 61 <= daemon.height() && skip-- == 0)
          return o;
      throw std::runtime_error("too few spendable outputs");
    }

    // A fee of 0 leaves the amount to build_transfer, whose default follows the daemon's fee per
    // byte. Tests that need a certain fee pass it after the ring size.
    transaction transfer(std::size_t skip, std::size_t ring_size = 16, std::uint64_t fee = 0) const
    {
      return daemon.build_transfer(miner.keys.get_keys(), miner.subaddresses, {spendable(skip)},
                                   {tx_destination_entry(payment, bob.address(), false)}, miner.address(), ring_size,
                                   fee);
    }
  };

  std::string hex_blob(const transaction& tx) { return kavrel_test::to_hex(tx_to_blob(tx)); }

  // The transaction is taken by value, so the caller's copy stays intact and one `spare` can serve
  // many cases. Nothing is signed again after the change.
  std::string tampered(transaction tx, const std::function<void(transaction&)>& change)
  {
    change(tx);
    return hex_blob(tx);
  }

  // The names of the set flags, in the record's order.
  std::vector<std::string> flags_of(const COMMAND_RPC_SEND_RAW_TX::response_t& res)
  {
    // Expected flags are compared as a vector, so each case must list its flags in this order:
    // "low_mixin" before "invalid_input", and "invalid_input" before "too_few_outputs".
    const std::vector<std::pair<const char*, bool>> all = {
      {"not_relayed", res.not_relayed},       {"low_mixin", res.low_mixin},
      {"double_spend", res.double_spend},     {"invalid_input", res.invalid_input},
      {"invalid_output", res.invalid_output}, {"too_big", res.too_big},
      {"overspend", res.overspend},           {"fee_too_low", res.fee_too_low},
      {"too_few_outputs", res.too_few_outputs}, {"sanity_check_failed", res.sanity_check_failed},
      {"tx_extra_too_big", res.tx_extra_too_big}, {"nonzero_unlock_time", res.nonzero_unlock_time},
    };
    std::vector<std::string> set;
    for (const auto& [name, value] : all)
      if (value)
        set.push_back(name);
    return set;
  }

  // The check covers only the HTTP exchange and the decoding; a refused transaction still arrives
  // as an answer, with its status in `res`. It has to be EXPECT, since a fatal gtest assertion
  // cannot be used in a function that returns a value.
  COMMAND_RPC_SEND_RAW_TX::response submit(const loopback_daemon& daemon, const std::string& hex, bool do_not_relay)
  {
    auto client = kavrel_test::client_for(daemon);
    COMMAND_RPC_SEND_RAW_TX::request req;
    req.tx_as_hex = hex;
    req.do_not_relay = do_not_relay;
    COMMAND_RPC_SEND_RAW_TX::response res;
    EXPECT_TRUE(nu::invoke_http_json("/sendrawtransaction", req, res, *client, 30000ms));
    return res;
  }
}

TEST(loopback_admission, accepts_transfers_and_refuses_each_fault_with_its_flags)
{
  const auto started = std::chrono::steady_clock::now();
  world w;
  const auto built = std::chrono::steady_clock::now();
  // Each transfer that must not clash with another spends an output of its own, by a different
  // skip. Reusing a number makes a double spend, which two of the cases do on purpose.
  const transaction accepted = w.transfer(1);
  const transaction held = w.transfer(2);
  // Spoilt copies of one transfer fail before or instead of its signature.
  const transaction spare = w.transfer(3);
  // The single destination gets the whole amount less this fee, so no change is left over and the
  // transaction ends up with one output.
  const std::uint64_t one_output_fee = 30000000;
  const chain_output whole = w.spendable(7);
  chain_output locked;
  for (const chain_output& o : w.miner.outputs(w.daemon))
    if (o.height == 70 && o.amount > payment + 100000000)
      locked = o;
  // Block 70 is the last one mined in a row by the world, so at chain height 72 its coinbase
  // output is far from the depth of 61 that spending needs.
  ASSERT_EQ(70u, locked.height);

  struct submission_case
  {
    const char* name;
    std::string hex;
    bool do_not_relay;
    std::vector<std::string> flags;
    std::string reason;  // how it starts
  };
  // The order counts: the first transfer must be in the pool before it is sent again and before
  // another spend of its output arrives. All transactions are built here, before the first is
  // submitted, so building never sees a pool that a case has changed.
  const std::vector<submission_case> cases = {
    {"a transfer", hex_blob(accepted), false, {}, ""},
    {"a transfer held back", hex_blob(held), true, {"not_relayed"}, "Not relayed"},
    // Held already: no double spend of its own inputs, and nothing to hand on.
    {"a transfer sent again", hex_blob(accepted), false, {"not_relayed"}, "Not relayed"},
    {"another spend of an output spent in the pool", hex_blob(w.transfer(1, 16, 40000000)), false, {"double_spend"},
     "used already spent key images"},
    {"a spend of an output spent in the chain", hex_blob(w.transfer(0)), false, {"double_spend", "invalid_input"},
     "Key image already spent in blockchain"},
    {"a CLSAG scalar changed",
     tampered(spare, [](transaction& tx) { tx.rct_signatures.p.CLSAGs[0].s[0].bytes[0] ^= 1; }), false,
     {"invalid_input"}, "Failed to check ring signatures"},
    {"a fee below the weight's", hex_blob(w.transfer(4, 16, 1000000)), false, {"fee_too_low"},
     "transaction fee is not enough: 1000000, minimum fee: "},
    {"a ring member that does not exist",
     tampered(spare, [](transaction& tx) { std::get<txin_to_key>(tx.vin[0]).key_offsets.back() += 1000000; }),
     false, {"invalid_input"}, "Output does not exist! amount = 0, absolute_offset = "},
    {"rings of 11", hex_blob(w.transfer(6, 11)), false, {"low_mixin", "invalid_input"},
     "too low ring size (11), and no unmixable inputs"},
    {"one output",
     hex_blob(w.daemon.build_transfer(w.miner.keys.get_keys(), w.miner.subaddresses, {whole},
                                      {tx_destination_entry(whole.amount - one_output_fee, w.bob.address(), false)},
                                      w.miner.address(), 16, one_output_fee)),
     false, {"invalid_input", "too_few_outputs"}, "has fewer than two outputs"},
    {"an unlock time", tampered(spare, [](transaction& tx) { tx.unlock_time = 5; }), false,
     {"nonzero_unlock_time"}, "transaction unlock time is not zero: 5"},
    {"an extra field of 1100 bytes more",
     tampered(w.transfer(9, 16, 100000000), [](transaction& tx) { tx.extra.resize(tx.extra.size() + 1100, 0); }),
     false, {"tx_extra_too_big"}, "transaction tx-extra is too big: "},
    {"a weight above the limit",
     tampered(spare, [](transaction& tx) { tx.extra.resize(tx.extra.size() + 150000, 0); }), false,
     {"too_big"}, "transaction weight "},
    {"a clear amount on a RingCT output", tampered(spare, [](transaction& tx) { tx.vout[0].amount = 1; }),
     false, {"invalid_output"}, "RingCT output with a clear amount"},
    {"a locked coinbase output spent",
     hex_blob(w.daemon.build_transfer(w.miner.keys.get_keys(), w.miner.subaddresses, {locked},
                                      {tx_destination_entry(payment, w.bob.address(), false)}, w.miner.address())),
     false, {"invalid_input"}, "One of outputs for one of inputs has wrong tx.unlock_time = "},
    {"bytes that are no transaction", "00ff", false, {}, "Failed to parse transaction"},
    {"text that is no hex", "zz", false, {"invalid_input"}, "Failed to parse transaction"},
  };
  const auto cases_built = std::chrono::steady_clock::now();
  for (const submission_case& c : cases)
  {
    SCOPED_TRACE(c.name);
    const COMMAND_RPC_SEND_RAW_TX::response res = submit(w.daemon, c.hex, c.do_not_relay);
    // Refusals give a reason, some without a flag; "Not relayed" is no refusal.
    const bool refused = c.flags != std::vector<std::string>{"not_relayed"} && !c.reason.empty();
    // An accepted transfer has no flags and no reason, so "OK" is expected. The unparsable "00ff"
    // has no flags either, but it has a reason and so counts as refused. The held transfer has a
    // reason, but its only flag is "not_relayed", so it is "OK" as well.
    EXPECT_EQ(refused ? "Failed" : "OK", res.status) << res.reason;
    EXPECT_EQ(c.flags, flags_of(res)) << res.reason;
    // Only the start is compared, because some reasons go on with figures that depend on the
    // transaction. An empty expected reason would match any text here, so the next check is needed
    // to catch a reason where none is due.
    EXPECT_EQ(c.reason, res.reason.substr(0, c.reason.size()));
    EXPECT_EQ(c.reason.empty(), res.reason.empty()) << res.reason;
  }
  EXPECT_EQ(cases.size(), w.daemon.calls("/sendrawtransaction"));

  // The two accepted ones wait in the pool, the held one marked not relayed,
  // and go into the next block.
  EXPECT_EQ((std::vector<crypto::hash>{get_transaction_hash(accepted), get_transaction_hash(held)}),
            w.daemon.pool_ids());
  // Mining from the pool takes the held transfer too: being marked as not relayed does not keep it
  // out of a block, as its output indices show below.
  const std::uint64_t height = w.daemon.add_block_from_pool(w.miner.address());
  EXPECT_TRUE(w.daemon.pool_ids().empty());
  EXPECT_FALSE(w.daemon.output_indices(get_transaction_hash(held)).empty());
  std::size_t paid = 0;
  // Each comparison adds 0 or 1. Bob also owns an output from `mined` in block 71, and comparing
  // heights leaves that out, so the count is one output for each of the two pool transfers.
  for (const chain_output& o : w.bob.outputs(w.daemon))
    paid += o.height == height;
  EXPECT_EQ(2u, paid);

  const auto ms = [](auto a, auto b) { return std::chrono::duration_cast<std::chrono::milliseconds>(b - a).count(); };
  std::cout << "[ figures  ] chain of 72 blocks " << ms(started, built) << " ms, " << cases.size()
            << " submissions built " << ms(built, cases_built) << " ms, checked "
            << ms(cases_built, std::chrono::steady_clock::now()) << " ms" << std::endl;
}

// The fee the daemon estimates is the fee it asks.
TEST(loopback_admission, the_fee_estimate_and_the_fee_check_move_together)
{
  world w;
  // The rate is raised only after the world is built, so the transfer inside its constructor still
  // pays by the former rate.
  w.daemon.set_fee_per_byte(40000);
  auto client = kavrel_test::client_for(w.daemon);
  COMMAND_RPC_GET_BASE_FEE_ESTIMATE::request req;
  COMMAND_RPC_GET_BASE_FEE_ESTIMATE::response res;
  ASSERT_TRUE(nu::invoke_http_json_rpc("/json_rpc", "get_fee_estimate", req, res, *client, 10000ms));
  EXPECT_EQ(40000u, res.fee);
  // The four levels are the base fee times 1, 4, 16 and 200.
  EXPECT_EQ((std::vector<std::uint64_t>{40000, 160000, 640000, 8000000}), res.fees);

  // 30000000 no longer covers a transfer's weight; the default fee follows.
  const transaction old_fee = w.transfer(1, 16, 30000000);
  // At 40000 for each unit of weight, 30000000 pays for 750 units, or for 765 with the two percent
  // allowance: 765 * 40000 = 30600000, of which 98% is 29988000. The transfer has to weigh more
  // than that for the refusal below.
  const std::uint64_t weight = get_transaction_weight(old_fee);
  EXPECT_FALSE(kavrel_test::fee_is_enough(30000000, weight, 40000));
  EXPECT_EQ(std::vector<std::string>{"fee_too_low"}, flags_of(submit(w.daemon, hex_blob(old_fee), false)));
  const transaction new_fee = w.transfer(1);
  EXPECT_TRUE(kavrel_test::fee_is_enough(get_tx_fee(new_fee), get_transaction_weight(new_fee), 40000));
  // This spends the same output as `old_fee`, so its acceptance also shows that the refused
  // transaction did not leave that output marked as spent.
  EXPECT_EQ("OK", submit(w.daemon, hex_blob(new_fee), false).status);
}

TEST(loopback_admission, fee_check_rounds_up_then_allows_two_percent)
{
  struct fee_case
  {
    std::uint64_t fee, weight, per_byte;
    std::uint64_t needed;
    bool enough;
  };
  // 1500 * 20000 = 30000000, and two percent less is 29400000: that fee passes and one unit less
  // fails. Likewise 1513 * 20000 = 30260000, of which 98% is 29654800. A weight of 0 needs 0, not
  // the rounding step of 10000. A product too large for 64 bits is held at the maximum, so a fee
  // of 1000000 cannot pass for it.
  const std::vector<fee_case> cases = {
    {30000000, 1500, 20000, 30000000, true},
    {29400000, 1500, 20000, 30000000, true},   // 98%
    {29399999, 1500, 20000, 30000000, false},
    {29654800, 1513, 20000, 30260000, true},
    {9800, 1, 1, 10000, true},                 // one byte at one unit: rounded up to 10000
    {9799, 1, 1, 10000, false},
    {0, 0, 20000, 0, true},
    {~0ull, ~0ull, 2, ~0ull, true},            // no wrap-around to a small fee
    {1000000, ~0ull, 2, ~0ull, false},
  };
  for (const fee_case& c : cases)
  {
    SCOPED_TRACE(std::to_string(c.fee) + " for " + std::to_string(c.weight));
    EXPECT_EQ(c.needed, kavrel_test::needed_fee(c.weight, c.per_byte));
    EXPECT_EQ(c.enough, kavrel_test::fee_is_enough(c.fee, c.weight, c.per_byte));
  }
}

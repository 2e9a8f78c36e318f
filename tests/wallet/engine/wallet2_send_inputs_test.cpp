// Which owned outputs the engine offers for spending: the preferred RingCT
// inputs over the wallet's transfers and chain, and the split into mixable
// and unmixable outputs by the daemon's histogram.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "file_fixtures.h"
#include "rpc/core_rpc_server_commands_defs.h"
#include "wallet2_send_test_support.h"
#include "wallet2_test_access.h"

using peek = tools::wallet2_test_access;

namespace
{
  constexpr std::uint64_t chain_height = 100;

  struct output
  {
    std::uint64_t amount;
    std::uint64_t height = 50;
    std::uint8_t tx = 0;  // 0: a transaction of its own
    bool rct = true;
    bool spent = false;
    bool frozen = false;
    bool partial = false;
    quillstone::subaddress_index subaddr{0, 0};
    std::uint64_t unlock_time = 0;
  };

  void give(tools::wallet2& w, const std::vector<output>& outputs)
  {
    auto& cache = peek::cache(w);
    cache.m_blockchain.clear();
    for (std::uint64_t h = 0; h < chain_height; ++h)
      cache.m_blockchain.push_back(file_fixtures::H(static_cast<std::uint8_t>(h)));
    cache.m_transfers.clear();
    for (const output& o : outputs)
    {
      tools::wallet2::transfer_details td;
      td.m_amount = o.amount;
      td.m_block_height = o.height;
      td.m_txid = file_fixtures::H(o.tx ? o.tx : static_cast<std::uint8_t>(100 + cache.m_transfers.size()));
      td.m_rct = o.rct;
      td.m_spent = o.spent;
      td.m_frozen = o.frozen;
      td.m_key_image_partial = o.partial;
      td.m_subaddr_index = o.subaddr;
      td.m_tx.edit().unlock_time = o.unlock_time;
      cache.m_transfers.push_back(td);
    }
  }
}

TEST(wallet2_inputs, the_preferred_rct_inputs_come_from_the_wallets_own_transfers_and_chain)
{
  kavrel_test::loopback_daemon daemon;
  auto w = kavrel_test::wallet_for(daemon);
  const std::uint64_t H = chain_height;
  struct case_t
  {
    const char* name;
    std::vector<output> outputs;
    std::uint64_t needed;
    std::vector<std::size_t> picked;
    std::set<std::uint32_t> minors = {0};
  };
  const case_t cases[] = {
    {"the first output that covers it, not the closest", {{20}, {5}}, 4, {0}},
    {"spent, frozen, older and locked outputs are passed over",
     {{20, 50, 0, true, true}, {20, 50, 0, true, false, true}, {20, 50, 0, false}, {20, H - 9}, {20}},
     4, {4}},
    {"ten blocks deep is unlocked", {{20, H - 10}}, 4, {0}},
    {"an unlock height not reached yet", {{20, 50, 0, true, false, false, false, {0, 0}, H + 1}}, 4, {}},
    {"an unlock height reached", {{20, 50, 0, true, false, false, false, {0, 0}, H}}, 4, {0}},
    {"only the account's given subaddresses", {{20, 50, 0, true, false, false, false, {0, 1}}, {20, 50, 0, true, false, false, false, {1, 0}}},
     4, {}},
    {"a partial key image alone, never in a pair", {{5, 50, 0, true, false, false, true}, {5, 60}, {3, 70}}, 5, {0}},
    {"two of one transaction are never a pair", {{3, 50, 7}, {3, 50, 7}}, 5, {}},
    {"two of one block are", {{3, 50}, {3, 50}}, 5, {0, 1}},
    {"the least related pair", {{3, 50}, {3, 51}, {3, 58}, {3, 80}}, 5, {0, 3}},
    {"a pair is of one subaddress", {{3, 50, 0, true, false, false, false, {0, 1}}, {3, 80}}, 5, {}, {0, 1}},
  };
  for (const case_t& c : cases)
  {
    SCOPED_TRACE(c.name);
    give(*w, c.outputs);
    EXPECT_EQ(peek::pick_preferred_rct_inputs(*w, c.needed, 0, c.minors), c.picked);
  }

  // Amounts outside the wallet's bounds are never used.
  give(*w, {{50}, {20}});
  peek::settings(*w).m_ignore_outputs_above = 30;
  EXPECT_EQ(peek::pick_preferred_rct_inputs(*w, 4, 0, {0}), std::vector<std::size_t>{1});
  peek::settings(*w).m_ignore_outputs_below = 25;
  EXPECT_EQ(peek::pick_preferred_rct_inputs(*w, 4, 0, {0}), std::vector<std::size_t>{});
}

TEST(wallet2_inputs, mixable_outputs_are_those_the_daemon_has_a_ring_of)
{
  // Four blocks of ten RingCT outputs, under forks that want rings of 16;
  // of an amount of 7 the daemon has none.
  kavrel_test::loopback_daemon daemon;
  kavrel_test::test_account miner;
  for (int i = 0; i < 4; ++i)
    daemon.add_block(miner.address());
  auto w = kavrel_test::wallet_for(daemon);
  give(*w, {{20}, {7, 50, 0, false}, {9, 50, 0, false, true}, {20, chain_height - 5}});
  EXPECT_EQ(peek::get_unspent_amounts_vector(*w, false), (std::vector<std::uint64_t>{0, 7}));
  // Strictly, a spend not tied to a block does not count.
  EXPECT_EQ(peek::get_unspent_amounts_vector(*w, true), (std::vector<std::uint64_t>{0, 7, 9}));

  using request = quex::json_rpc::request<quillstone::COMMAND_RPC_GET_OUTPUT_HISTOGRAM::request>;
  struct case_t
  {
    bool trusted;
    std::vector<std::uint64_t> amounts_asked;
    std::uint64_t cost;
  };
  // A daemon not trusted is not told the wallet's amounts, and is paid for
  // the whole histogram.
  const case_t cases[] = {{true, {0, 7}, 50000}, {false, {}, 5000000}};
  // The fork answers are cached first, so that only the histogram is paid.
  ASSERT_EQ(peek::min_ring_size_for_fork(*w), 16u);
  for (const case_t& c : cases)
  {
    SCOPED_TRACE(c.trusted);
    peek::daemon(*w).m_trusted_daemon = c.trusted;
    auto& payment = peek::daemon(*w).m_rpc_payment_state;
    std::uint64_t spent = payment.expected_spent;
    EXPECT_EQ(peek::select_available_mixable_outputs(*w), std::vector<std::size_t>{0});
    EXPECT_EQ(payment.expected_spent - spent, c.cost);
    request asked;
    ASSERT_TRUE(quex::serialization::load_t_from_json(asked, daemon.last_request("json_rpc:get_output_histogram")));
    EXPECT_EQ(asked.params.amounts, c.amounts_asked);
    EXPECT_EQ(asked.params.min_count, 16u);
    EXPECT_TRUE(asked.params.unlocked);
    EXPECT_EQ(peek::select_available_unmixable_outputs(*w), std::vector<std::size_t>{1});
  }

  peek::discard_unmixable_outputs(*w);
  EXPECT_TRUE(peek::cache(*w).m_transfers[1].m_frozen);
  EXPECT_TRUE(peek::select_available_unmixable_outputs(*w).empty());
}

// The seeds of the node's intake fuzz targets (fuzz/corpus/incoming_tx,
// incoming_block, incoming_block_batch) still reach what they were written
// for, on the intake chain (tests/support/node_intake.h): a signed transfer
// enters the pool, a broken one is refused by the ring signature, blocks
// join the main chain, go beside it, switch it or are refused by the
// coinbase rules, and batches are prepared, scanned and added. The seeds
// are signed over that chain, so it must be the same in every build: its
// top block's id is fixed here. When this fails after a change of the
// chain or the rules, the seeds are written again (fuzz/intake_seeds.cpp).
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>

#include "hex.h"
#include "node_intake_inputs.h"
#include "quillstone_basic/tx_hashing.h"
#include "test_support.h"

namespace quillstone
{
  // Whether the chain still remembers an alternative chain it assembled:
  // after the fixture's reset it must not, as no alternative block is left.
  struct blockchain_test_access
  {
    static bool remembers_alt_chain(const Blockchain& c) { return !c.m_last_alt_chain.chain.empty(); }
  };
}

namespace core_intake_seeds_test
{
  using namespace kavrel_test::intake;

  std::string seed(const std::string& target, const std::string& name)
  {
    const std::string path = kavrel_test::source_dir() + "/fuzz/corpus/" + target + "/" + name;
    std::ifstream in(path, std::ios::binary);
    if (!in)
      throw std::runtime_error("no seed " + path);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }

  const std::uint8_t* bytes(const std::string& s) { return reinterpret_cast<const std::uint8_t*>(s.data()); }

  node& shared_node()
  {
    static node n;
    return n;
  }

  TEST(core_intake_seeds, the_intake_chain_is_the_same_in_every_build)
  {
    node& n = shared_node();
    EXPECT_EQ(n.height(), chain_blocks);
    EXPECT_EQ(quex::hex_of(n.core().get_tail_id()),
              "f9d7c29e60111a9dc92e88263ac85b676d81c58c5d1587eed7fe6ec2c9444941");
    EXPECT_EQ(n.spendable_outputs().size(), 40u);
  }

  TEST(core_intake_seeds, transactions_reach_the_ring_signatures_and_the_pool)
  {
    node& n = shared_node();
    using verdict = quillstone::tx_verification_context;
    const struct
    {
      const char* name;
      // What each blob's verdict must say, alone and in the batch.
      std::vector<std::function<bool(const verdict&)>> expected;
    } cases[] = {
        {"transfer_one_input", {[](const verdict& v) { return v.m_added_to_pool; }}},
        {"transfer_two_inputs", {[](const verdict& v) { return v.m_added_to_pool; }}},
        {"local_submitter", {[](const verdict& v) { return v.m_added_to_pool; }}},
        // Held as local, the second copy goes to the pool again and is not
        // refused.
        {"local_submitter_twice",
         {[](const verdict& v) { return v.m_added_to_pool; },
          [](const verdict& v) { return !v.m_verification_failed && !v.m_verification_impossible; }}},
        {"peer_stem_relayed", {[](const verdict& v) { return v.m_added_to_pool; }}},
        {"peer_local_refused", {[](const verdict& v) { return v.m_verification_failed && !v.m_added_to_pool; }}},
        {"batch_of_three",
         {[](const verdict& v) { return v.m_added_to_pool; }, [](const verdict& v) { return v.m_added_to_pool; },
          [](const verdict& v) { return v.m_added_to_pool; }}},
        {"batch_double_spend",
         {[](const verdict& v) { return v.m_added_to_pool; },
          [](const verdict& v) { return v.m_verification_failed && v.m_double_spend; }}},
        {"batch_joint_check_fallback",
         {[](const verdict& v) { return v.m_added_to_pool; }, [](const verdict& v) { return v.m_verification_failed; },
          [](const verdict& v) { return v.m_added_to_pool; }}},
        {"clsag_broken", {[](const verdict& v) { return v.m_verification_failed && v.m_invalid_input; }}},
        {"ring_member_locked", {[](const verdict& v) { return v.m_verification_failed && v.m_invalid_input; }}},
        {"ring_of_15", {[](const verdict& v) { return v.m_verification_failed && v.m_low_mixin; }}},
        {"fee_too_low", {[](const verdict& v) { return v.m_verification_failed && v.m_fee_too_low; }}},
    };
    for (const auto& c : cases)
    {
      SCOPED_TRACE(c.name);
      const std::string s = seed("incoming_tx", c.name);
      const tx_input in = read_tx_input(bytes(s), s.size());
      ASSERT_EQ(in.blobs.size(), c.expected.size());
      const tx_outcome out = hand_in(n, in);
      for (std::size_t i = 0; i < c.expected.size(); ++i)
      {
        EXPECT_TRUE(c.expected[i](out.one_by_one[i].tvc)) << "alone, blob " << i;
        EXPECT_TRUE(c.expected[i](out.batch[i].tvc)) << "in the batch, blob " << i;
      }
      EXPECT_TRUE(out.foreign.empty());
      EXPECT_EQ(n.core().get_pool_transactions_count(true), 0u);
    }
  }

  TEST(core_intake_seeds, blocks_reach_the_main_chain_the_alternative_chains_and_the_coinbase_rules)
  {
    node& n = shared_node();
    using answer = block_answer;
    const auto main = [](const answer& a) { return a.answer && a.bvc.m_added_to_main_chain; };
    const auto beside = [](const answer& a) {
      return a.answer && !a.bvc.m_added_to_main_chain && !a.bvc.m_verification_failed;
    };
    const auto refused = [](const answer& a) { return a.answer && a.bvc.m_verification_failed; };
    const struct
    {
      const char* name;
      std::vector<std::function<bool(const answer&)>> expected;
      std::uint64_t height;  // at the end
      std::size_t alternative;
    } cases[] = {
        {"next_with_transfers", {main}, chain_blocks + 1, 0},
        {"two_in_a_row", {main, main}, chain_blocks + 2, 0},
        {"double_spend_across_blocks", {main, refused}, chain_blocks + 1, 0},
        {"transaction_missing", {[](const answer& a) { return a.bvc.m_missing_txs; }}, chain_blocks, 0},
        {"alternative", {beside}, chain_blocks, 1},
        {"alternative_with_supplement", {beside}, chain_blocks, 1},
        {"chain_switch", {beside, main}, chain_blocks + 1, 1},
        {"orphan", {[](const answer& a) { return a.bvc.m_marked_as_orphaned; }}, chain_blocks, 0},
        {"coinbase_overpays", {refused}, chain_blocks, 0},
        {"known_block", {[](const answer& a) { return a.bvc.m_already_exists; }}, chain_blocks, 0},
        {"coinbase_among_transactions", {refused}, chain_blocks, 0},
    };
    for (const auto& c : cases)
    {
      SCOPED_TRACE(c.name);
      const std::string s = seed("incoming_block", c.name);
      const block_input in = read_block_input(bytes(s), s.size());
      ASSERT_EQ(in.blocks.size(), c.expected.size());
      const blocks_outcome out = hand_in(n, in);
      for (std::size_t i = 0; i < c.expected.size(); ++i)
        EXPECT_TRUE(c.expected[i](out.blocks[i])) << "block " << i;
      EXPECT_EQ(out.blocks.back().height_after, c.height);
      EXPECT_EQ(out.alternative_blocks, c.alternative);
      EXPECT_TRUE(out.foreign.empty());
      EXPECT_EQ(n.height(), chain_blocks);
      EXPECT_FALSE(quillstone::blockchain_test_access::remembers_alt_chain(n.core().get_blockchain_storage()));
    }
  }

  TEST(core_intake_seeds, batches_are_prepared_scanned_and_added)
  {
    node& n = shared_node();
    const struct
    {
      const char* name;
      bool prepared;
      std::size_t added;
      std::uint64_t height;
    } cases[] = {
        {"run_of_three", true, 3, chain_blocks + 3},
        {"forced_sync_given_parsed", true, 2, chain_blocks + 2},
        {"ring_member_beyond_chain", true, 1, chain_blocks + 1},
        {"known_block_first", true, 1, chain_blocks + 1},
        {"not_on_the_top", true, 1, chain_blocks + 1},
        {"same_transaction_twice", false, 0, chain_blocks},
        {"double_spend_across_blocks", false, 0, chain_blocks},
        {"unparsable_block", false, 0, chain_blocks},
        {"coinbase_among_transactions", false, 0, chain_blocks},
    };
    for (const auto& c : cases)
    {
      SCOPED_TRACE(c.name);
      const std::string s = seed("incoming_block_batch", c.name);
      const batch_outcome out = hand_in(n, read_batch_input(bytes(s), s.size()));
      EXPECT_EQ(out.prepared, c.prepared);
      EXPECT_EQ(out.cleaned_up, c.prepared);
      std::size_t added = 0;
      for (const block_answer& a : out.blocks)
        added += a.bvc.m_added_to_main_chain ? 1 : 0;
      EXPECT_EQ(added, c.added);
      EXPECT_EQ(out.height_after, c.height);
      EXPECT_TRUE(out.foreign.empty());
      EXPECT_EQ(n.height(), chain_blocks);
    }
  }

  // The fuzz targets' guard that nothing unsigned gets in: a transfer
  // signed here, as valid as the seeds' but not one of them, is found in
  // the pool and, once a block carries it, in the main chain.
  TEST(core_intake_seeds, a_transaction_not_among_the_seeds_is_found_in_the_pool_and_the_main_chain)
  {
    node& n = shared_node();
    quillstone::core& c = n.core();
    const auto& seeds = seed_transactions();
    ASSERT_FALSE(seeds.empty());
    const quillstone::transaction tx = n.transfer({n.spendable_outputs().back()}, n.pool_fee());
    const quillstone::blobdata blob = quillstone::tx_to_blob(tx);
    const crypto::hash id = quillstone::get_transaction_hash(tx);
    ASSERT_EQ(seeds.count(blob), 0u);
    EXPECT_TRUE(foreign_transactions(c, seeds).empty());

    quillstone::tx_verification_context tvc;
    ASSERT_TRUE(c.handle_incoming_tx(blob, tvc, quillstone::relay_method::broadcast, false,
                                     quillstone::tx_source::peer));
    ASSERT_TRUE(tvc.m_added_to_pool);
    EXPECT_EQ(foreign_transactions(c, seeds), std::vector<crypto::hash>{id});
    // The same blob counts as signed once it is among them.
    EXPECT_TRUE(foreign_transactions(c, {blob}).empty());
    n.reset();

    quillstone::pool_supplement supplement;
    supplement.txs_by_txid.emplace(id, std::make_pair(tx, blob));
    quillstone::block_verification_context bvc;
    ASSERT_TRUE(c.handle_single_incoming_block(quillstone::block_to_blob(n.next_block({tx})), nullptr, bvc,
                                               supplement, false));
    ASSERT_TRUE(bvc.m_added_to_main_chain);
    EXPECT_EQ(c.get_pool_transactions_count(true), 0u);
    EXPECT_EQ(foreign_transactions(c, seeds), std::vector<crypto::hash>{id});
    n.reset();
    EXPECT_TRUE(foreign_transactions(c, seeds).empty());
  }
}

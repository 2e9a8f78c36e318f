// The seeds of the node's intake fuzz targets (fuzz/corpus/incoming_tx,
// incoming_block, incoming_block_batch) still reach what they were written
// for, on the intake chain (tests/support/node_intake.h): a signed transfer
// enters the pool, a broken one is refused by the ring signature, blocks
// join the main chain, go beside it, switch it or are refused by the
// coinbase rules, and batches are prepared, scanned and added. The seeds
// are signed over that chain, so it must be the same in every build: its
// top block's id is fixed here. When this fails after a change of the
// chain or the rules, the seeds are written again (fuzz/intake_seeds.cpp),
// and with them the lists of the transfers a fresh node admits alone and a
// block on its top accepts, which are checked here too. The targets' guard,
// which lets nothing else in, finds what no fuzzer could sign in the pool,
// among the copies kept aside and in the main chain, and lets a branch
// keep what it lists; the check after each input's reset finds what the
// next input would inherit.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <stdexcept>
#include <string>
#include <unordered_set>

#include "blockchain_db/locked_txn.h"
#include "hex.h"
#include "node_intake_inputs.h"
#include "quillstone_basic/tx_accessors.h"
#include "quillstone_basic/tx_hashing.h"
#include "quillstone_basic/tx_weight.h"
#include "test_support.h"
#include "tx_pool/tx_pool.h"

namespace quillstone
{
  // Whether the chain still remembers an alternative chain it assembled:
  // after the fixture's reset it must not, as no alternative block is left.
  struct blockchain_test_access
  {
    static bool remembers_alt_chain(const Blockchain& c) { return !c.m_last_alt_chain.chain.empty(); }
  };

  // Keeps `blob` aside in the pool as the copy of a transaction a stored
  // alternative block lists, with the pool's own record of `id` when it
  // holds one (an empty record else).
  struct tx_pool_test_access
  {
    static void keep_aside(tx_memory_pool& p, const crypto::hash& id, const blobdata& blob)
    {
      std::lock_guard<quex::critical_section> lock(p.m_transactions_lock);
      branch_copy_store::copy c{};
      if (!p.table().get_meta(id, c.meta))
        c.meta = txpool_tx_meta_t{};
      c.blob = blob;
      if (!p.m_branch_copies.keep(id, std::move(c)))
        throw std::runtime_error("a copy too large to keep aside");
    }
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

  // The first transaction a seed carries, parsed.
  struct seed_tx
  {
    quillstone::transaction tx;
    crypto::hash id;
    quillstone::blobdata blob;
  };

  seed_tx first_transaction(const std::string& target, const std::string& name)
  {
    const std::string s = seed(target, name);
    std::vector<quillstone::blobdata> blobs;
    if (target == "incoming_tx")
      blobs = read_tx_input(bytes(s), s.size()).blobs;
    else
      for (const block_item& b : read_batch_input(bytes(s), s.size()).blocks)
        blobs.insert(blobs.end(), b.txs.begin(), b.txs.end());
    seed_tx t;
    if (blobs.empty() || !quillstone::parse_and_validate_tx_from_blob(blobs[0], t.tx, t.id))
      throw std::runtime_error("no transaction in the seed " + name);
    t.blob = blobs[0];
    return t;
  }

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
    const auto waiting = [](const answer& a) {
      return a.answer && a.bvc.m_missing_txs && !a.bvc.m_verification_failed;
    };
    const struct
    {
      const char* name;
      std::vector<std::function<bool(const answer&)>> expected;
      std::uint64_t height;  // at the end
      std::size_t alternative;
      // Held at the end: pool transactions, copies kept aside.
      std::size_t pool = 0;
      std::size_t aside = 0;
    } cases[] = {
        {"next_with_transfers", {main}, chain_blocks + 1, 0},
        {"two_in_a_row", {main, main}, chain_blocks + 2, 0},
        {"double_spend_across_blocks", {main, refused}, chain_blocks + 1, 0},
        {"double_spend_inside_block", {refused}, chain_blocks, 0},
        // Refused after its intake kept the second transfer as its own:
        // the first stays, an ordinary pool transaction.
        {"alternative_double_spend_inside_block", {refused}, chain_blocks, 0, 1},
        {"alternative_offered_again", {beside, [](const answer& a) { return a.bvc.m_already_exists; }},
         chain_blocks, 1},
        {"transaction_missing", {[](const answer& a) { return a.bvc.m_missing_txs; }}, chain_blocks, 0},
        {"alternative", {beside}, chain_blocks, 1},
        {"alternative_with_supplement", {beside}, chain_blocks, 1, 1},
        {"chain_switch", {beside, main}, chain_blocks + 1, 1},
        // The switch waits for the transfer the first block lacks; the
        // first block offered again with it makes the switch.
        {"switch_waiting_for_a_transfer",
         {beside,
          [](const answer& a) {
            return a.bvc.m_missing_txs && !a.bvc.m_verification_failed && !a.bvc.m_added_to_main_chain;
          },
          main},
         chain_blocks + 1, 1},
        // One block more above them before the first comes again with the
        // transfer: the switch goes to the heaviest stored block above it.
        {"switch_to_the_heaviest_stored_tip", {beside, waiting, waiting, main}, chain_blocks + 2, 1},
        // That block claims one unit too much: the switch is refused there,
        // not for the first block, and goes to the two valid ones.
        {"switch_past_an_invalid_block_above", {beside, waiting, waiting, main}, chain_blocks + 1, 1},
        {"orphan", {[](const answer& a) { return a.bvc.m_marked_as_orphaned; }}, chain_blocks, 0},
        {"coinbase_overpays", {refused}, chain_blocks, 0},
        {"known_block", {[](const answer& a) { return a.bvc.m_already_exists; }}, chain_blocks, 0},
        {"coinbase_among_transactions", {refused}, chain_blocks, 0},
        // What a block legitimately keeps that the pool would not admit
        // alone: a low-fee transfer mined on the top; transfers a branch
        // keeps as its own, unchecked (rings reaching above its fork, a
        // member still locked) or refused by the pool's policy alone; and
        // one kept aside for the branch after an ordinary spender of the
        // same output took its place in the pool.
        {"mined_low_fee", {main}, chain_blocks + 1, 0},
        {"alternative_unchecked_below_fork", {beside}, chain_blocks, 1, 1},
        {"alternative_policy_refused", {beside}, chain_blocks, 1, 1},
        {"alternative_member_locked", {beside}, chain_blocks, 1, 1},
        {"alternative_copy_kept_aside", {beside, beside}, chain_blocks, 2, 1, 1},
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
      EXPECT_EQ(out.pool_transactions, c.pool);
      EXPECT_EQ(out.copies_kept, c.aside);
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
        // The block that spends a second time is refused as it is added;
        // those before it stay.
        {"same_transaction_twice", true, 1, chain_blocks + 1},
        {"double_spend_across_blocks", true, 1, chain_blocks + 1},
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

  // The lists beside the seeds name exactly the transfers among them that
  // a fresh node admits alone, and that a block on its top accepts: the
  // signed ones in both, a low fee (the pool's policy alone) in the
  // second, never a seed broken on purpose nor a coinbase.
  TEST(core_intake_seeds, the_lists_name_what_a_fresh_node_admits_alone_and_a_block_on_its_top_accepts)
  {
    node& n = shared_node();
    const std::unordered_set<std::string> admitted_list = read_id_list(admitted_list_path());
    const std::unordered_set<std::string> in_block_list = read_id_list(in_block_list_path());
    std::size_t admitted = 0, in_block = 0, coinbases = 0;
    for (const seed_transaction& t : corpus_transactions())
    {
      SCOPED_TRACE(t.seed);
      quillstone::transaction tx;
      ASSERT_TRUE(quillstone::parse_and_validate_tx_from_blob(t.blob, tx));
      const bool alone = admitted_alone(n, t.blob);
      const bool mined = accepted_in_block(n, t.blob);
      EXPECT_EQ(admitted_list.count(quex::hex_of(t.id)) != 0, alone);
      EXPECT_EQ(in_block_list.count(quex::hex_of(t.id)) != 0, mined);
      EXPECT_TRUE(mined || !alone);
      coinbases += quillstone::is_coinbase(tx) ? 1 : 0;
      EXPECT_FALSE(mined && quillstone::is_coinbase(tx));
      admitted += alone ? 1 : 0;
      in_block += mined ? 1 : 0;
    }
    EXPECT_EQ(admitted, 10u);
    EXPECT_EQ(in_block, 12u);
    EXPECT_EQ(admitted_list.size(), admitted);
    EXPECT_EQ(in_block_list.size(), in_block);
    EXPECT_EQ(coinbases, 5u);
    for (const char* broken : {"clsag_broken", "ring_member_moved", "ring_member_beyond_chain", "ring_member_locked",
                               "ring_of_15", "key_image_of_another", "unlock_time", "fee_too_low"})
    {
      const std::string id = quex::hex_of(first_transaction("incoming_tx", broken).id);
      EXPECT_EQ(admitted_list.count(id), 0u) << broken;
      EXPECT_EQ(in_block_list.count(id), std::string(broken) == "fee_too_low" ? 1u : 0u) << broken;
    }
    EXPECT_EQ(signed_transfers().admitted.size(), admitted);
    EXPECT_EQ(signed_transfers().in_block.size(), in_block);
  }

  // The guard finds what no fuzzer could sign wherever it lands: a seed
  // broken on purpose in the pool (given back by a block, which skips the
  // checks) or kept aside for an alternative block; and the fixture's
  // reset leaves neither behind.
  TEST(core_intake_seeds, the_guard_finds_a_broken_seed_in_the_pool_or_kept_aside_and_reset_clears_both)
  {
    node& n = shared_node();
    quillstone::core& c = n.core();
    const seed_tx broken = first_transaction("incoming_tx", "clsag_broken");
    const std::vector<crypto::hash> found{broken.id};

    quillstone::pool_tx_details td;
    td.tx = broken.tx;
    td.tx_blob = broken.blob;
    td.weight = quillstone::get_transaction_weight(broken.tx, broken.blob.size());
    td.relayed = true;
    quillstone::tx_verification_context tvc{};
    const std::uint8_t version = c.get_ideal_hard_fork_version();
    ASSERT_TRUE(
        c.get_pool().chain_link().add_tx(broken.id, td, tvc, quillstone::relay_method::block, version, version));
    ASSERT_TRUE(c.get_pool().have_tx(broken.id, quillstone::relay_category::all));
    EXPECT_EQ(foreign_transactions(c, signed_transfers()), found);
    n.reset();
    EXPECT_TRUE(foreign_transactions(c, signed_transfers()).empty());

    quillstone::tx_pool_test_access::keep_aside(c.get_pool(), broken.id, broken.blob);
    EXPECT_EQ(foreign_transactions(c, signed_transfers()), found);
    n.reset();
    EXPECT_TRUE(c.get_pool().get_branch_copies().empty());
    EXPECT_TRUE(foreign_transactions(c, signed_transfers()).empty());
  }

  // A branch's record is judged by what the stored alternative blocks list
  // alone: a seed broken on purpose that an alternative block keeps
  // unchecked (its rings reach above the fork) is no foreign record while
  // the block is stored, and is once the block is gone and the record
  // stays.
  TEST(core_intake_seeds, the_guard_takes_a_branch_record_only_while_a_stored_alternative_block_lists_it)
  {
    node& n = shared_node();
    quillstone::core& c = n.core();
    const std::string s = seed("incoming_block", "alternative_unchecked_below_fork");
    const block_input in = read_block_input(bytes(s), s.size());
    ASSERT_EQ(in.blocks.size(), 1u);
    ASSERT_EQ(in.blocks[0].txs.size(), 1u);
    quillstone::transaction tx;
    crypto::hash id;
    ASSERT_TRUE(quillstone::parse_and_validate_tx_from_blob(in.blocks[0].txs[0], tx, id));
    ASSERT_EQ(signed_transfers().in_block.count(in.blocks[0].txs[0]), 0u);
    quillstone::pool_supplement supplement;
    supplement.txs_by_txid.emplace(id, std::make_pair(tx, in.blocks[0].txs[0]));
    quillstone::block_verification_context bvc{};
    ASSERT_TRUE(c.handle_single_incoming_block(in.blocks[0].block, nullptr, bvc, supplement, false));
    ASSERT_EQ(c.get_alternative_blocks_count(), 1u);
    ASSERT_TRUE(c.get_pool().have_tx(id, quillstone::relay_category::all));

    EXPECT_TRUE(foreign_transactions(c, signed_transfers()).empty());
    c.get_blockchain_storage().drop_alternative_blocks();
    ASSERT_TRUE(c.get_pool().have_tx(id, quillstone::relay_category::all));
    EXPECT_EQ(foreign_transactions(c, signed_transfers()), std::vector<crypto::hash>{id});
    n.reset();
  }

  // The check every input ends with: what the fixture's reset left behind
  // is named (the next input would start from it: a copy kept aside, say,
  // that a later block takes into the main chain), and a reset node shows
  // nothing.
  TEST(core_intake_seeds, the_check_after_a_reset_names_what_an_input_left_behind)
  {
    node& n = shared_node();
    quillstone::core& c = n.core();
    const seed_tx a = first_transaction("incoming_tx", "transfer_one_input");
    const auto hand_in_block = [&c](const char* name) {
      const std::string s = seed("incoming_block", name);
      quillstone::block_verification_context bvc{};
      quillstone::pool_supplement none;
      c.handle_single_incoming_block(read_block_input(bytes(s), s.size()).blocks.at(0).block, nullptr, bvc, none,
                                     false);
    };
    const struct
    {
      std::string left;
      std::function<void()> leave;
    } cases[] = {
        {"1 transaction(s) in the pool",
         [&] {
           quillstone::tx_verification_context tvc{};
           c.handle_incoming_tx(a.blob, tvc, quillstone::relay_method::broadcast, false, quillstone::tx_source::peer);
         }},
        {"1 copy(ies) kept aside", [&] { quillstone::tx_pool_test_access::keep_aside(c.get_pool(), a.id, a.blob); }},
        {"1 alternative block(s)", [&] { hand_in_block("alternative"); }},
        {"height " + std::to_string(chain_blocks + 1), [&] { hand_in_block("next_coinbase_only"); }},
    };
    for (const auto& k : cases)
    {
      SCOPED_TRACE(k.left);
      n.reset();
      EXPECT_EQ(left_after_reset(c), "");
      k.leave();
      EXPECT_EQ(left_after_reset(c), k.left);
      n.reset();
      EXPECT_EQ(left_after_reset(c), "");
    }
  }

  // A coinbase listed among a main-chain block's transactions is foreign,
  // though a seed carries it. The block goes into the database unjudged
  // (the chain refuses it), on a node of the test's own that no reset
  // needs to bring back.
  TEST(core_intake_seeds, the_guard_finds_a_coinbase_a_main_chain_block_lists)
  {
    node n;
    const seed_tx coinbase = first_transaction("incoming_block_batch", "coinbase_among_transactions");
    ASSERT_TRUE(quillstone::is_coinbase(coinbase.tx));
    quillstone::block b = n.next_block();
    b.tx_hashes.push_back(coinbase.id);
    b.invalidate_hashes();
    quillstone::BlockchainDB& db = n.core().get_blockchain_storage().get_db();
    {
      const quillstone::blobdata blob = quillstone::block_to_blob(b);
      quillstone::LockedTXN batch(db);
      db.add_block({b, blob}, blob.size(), blob.size(), db.get_block_cumulative_difficulty(chain_blocks - 1) + 1,
                   db.get_block_already_generated_coins(chain_blocks - 1), {{coinbase.tx, coinbase.blob}});
      ASSERT_TRUE(batch.commit());
    }
    ASSERT_EQ(n.height(), chain_blocks + 1);
    EXPECT_EQ(foreign_transactions(n.core(), signed_transfers()), std::vector<crypto::hash>{coinbase.id});
  }

  // A transfer kept aside before the fixture's reset is not handed to the
  // next input's block that lists it and comes without it: every input
  // starts from the same node.
  TEST(core_intake_seeds, a_copy_kept_aside_before_reset_is_not_handed_to_a_later_block)
  {
    node& n = shared_node();
    quillstone::core& c = n.core();
    const seed_tx a = first_transaction("incoming_tx", "transfer_one_input");
    quillstone::tx_verification_context tvc{};
    ASSERT_TRUE(
        c.handle_incoming_tx(a.blob, tvc, quillstone::relay_method::broadcast, false, quillstone::tx_source::peer));
    quillstone::tx_pool_test_access::keep_aside(c.get_pool(), a.id, a.blob);
    n.reset();

    quillstone::block_verification_context bvc{};
    quillstone::pool_supplement none;
    c.handle_single_incoming_block(quillstone::block_to_blob(n.next_block({a.tx})), nullptr, bvc, none, false);
    EXPECT_FALSE(bvc.m_added_to_main_chain);
    EXPECT_TRUE(bvc.m_missing_txs);
    EXPECT_EQ(n.height(), chain_blocks);
    n.reset();
  }

  // The fuzz targets' guard that nothing unsigned gets in: a transfer
  // signed here, as valid as the seeds' but not one of them, is found in
  // the pool and, once a block carries it, in the main chain.
  TEST(core_intake_seeds, a_transaction_not_among_the_seeds_is_found_in_the_pool_and_the_main_chain)
  {
    node& n = shared_node();
    quillstone::core& c = n.core();
    const signed_transfer_sets& seeds = signed_transfers();
    ASSERT_FALSE(seeds.admitted.empty());
    const quillstone::transaction tx = n.transfer({n.spendable_outputs().back()}, n.pool_fee());
    const quillstone::blobdata blob = quillstone::tx_to_blob(tx);
    const crypto::hash id = quillstone::get_transaction_hash(tx);
    ASSERT_EQ(seeds.in_block.count(blob), 0u);
    EXPECT_TRUE(foreign_transactions(c, seeds).empty());

    quillstone::tx_verification_context tvc;
    ASSERT_TRUE(c.handle_incoming_tx(blob, tvc, quillstone::relay_method::broadcast, false,
                                     quillstone::tx_source::peer));
    ASSERT_TRUE(tvc.m_added_to_pool);
    EXPECT_EQ(foreign_transactions(c, seeds), std::vector<crypto::hash>{id});
    // The same blob counts as signed once it is among them: in the pool,
    // among those admitted alone.
    EXPECT_TRUE(foreign_transactions(c, {{blob}, {}}).empty());
    EXPECT_EQ(foreign_transactions(c, {{}, {blob}}), std::vector<crypto::hash>{id});
    n.reset();

    quillstone::pool_supplement supplement;
    supplement.txs_by_txid.emplace(id, std::make_pair(tx, blob));
    quillstone::block_verification_context bvc;
    ASSERT_TRUE(c.handle_single_incoming_block(quillstone::block_to_blob(n.next_block({tx})), nullptr, bvc,
                                               supplement, false));
    ASSERT_TRUE(bvc.m_added_to_main_chain);
    EXPECT_EQ(c.get_pool_transactions_count(true), 0u);
    EXPECT_EQ(foreign_transactions(c, seeds), std::vector<crypto::hash>{id});
    // In a main-chain block, among those a block accepts.
    EXPECT_TRUE(foreign_transactions(c, {{}, {blob}}).empty());
    EXPECT_EQ(foreign_transactions(c, {{blob}, {}}), std::vector<crypto::hash>{id});
    n.reset();
    EXPECT_TRUE(foreign_transactions(c, seeds).empty());
  }
}

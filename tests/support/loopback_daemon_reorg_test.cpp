// Reorganisations of the loopback daemon's chain: popped blocks leave the
// chain, the output numbering and the spent key images as a daemon's do,
// their transactions go back to the pool or are dropped, and a branch mined
// afterwards is what every block call answers, to a wallet that asks with its
// short chain history too.
#include <gtest/gtest.h>

#include <chrono>
#include <iostream>
#include <string>
#include <vector>

#include "loopback_daemon.h"
#include "loopback_daemon_fixtures.h"
#include "net/http_abstract_invoke.h"
#include "quillstone_basic/block_reward.h"
#include "quillstone_basic/tx_hashing.h"
#include "quillstone_basic/tx_weight.h"
#include "rpc/core_rpc_server_commands_defs.h"

namespace nu = quex::net_utils;
using namespace quillstone;
using namespace std::chrono_literals;
using kavrel_test::daemon_account;
using kavrel_test::loopback_daemon;
using kavrel_test::popped_txs;

namespace
{
  std::vector<std::uint64_t> rct_distribution(loopback_daemon& daemon)
  {
    auto client = kavrel_test::client_for(daemon);
    COMMAND_RPC_GET_OUTPUT_DISTRIBUTION::request req;
    req.amounts = {0};
    req.cumulative = true;
    COMMAND_RPC_GET_OUTPUT_DISTRIBUTION::response res;
    EXPECT_TRUE(nu::invoke_http_bin("/get_output_distribution.bin", req, res, *client, 10000ms));
    return res.distributions.empty() ? std::vector<std::uint64_t>() : res.distributions[0].distribution;
  }

  std::int32_t key_image_status(loopback_daemon& daemon, const transaction& tx)
  {
    auto client = kavrel_test::client_for(daemon);
    COMMAND_RPC_IS_KEY_IMAGE_SPENT::request req;
    req.key_images = {kavrel_test::hex_of(std::get<txin_to_key>(tx.vin[0]).k_image)};
    COMMAND_RPC_IS_KEY_IMAGE_SPENT::response res;
    EXPECT_TRUE(nu::invoke_http_json("/is_key_image_spent", req, res, *client, 10000ms));
    return res.spent_status.empty() ? -1 : res.spent_status[0];
  }
}

// A node counts as new coins the base rewards alone, never the fees a
// coinbase passes on: the block after one holding a fee is rewarded from
// that count, by the emission rule, and a branch mined after the fee's
// block is popped is rewarded as the first was.
TEST(loopback_reorg, rewards_follow_the_coins_generated_without_the_fees_passed_on)
{
  loopback_daemon daemon;
  daemon_account miner, bob;
  kavrel_test::mine(daemon, miner.address(), 4);
  const transaction payment = miner.pay(daemon, bob.address(), 1000000000000ull, 0, 0);
  const std::uint64_t fee = get_tx_fee(payment);
  ASSERT_GT(fee, 0u);
  daemon.add_block(miner.address(), {payment});
  kavrel_test::mine(daemon, miner.address(), 1);
  const auto coinbase = [&](std::uint64_t h) {
    std::uint64_t paid = 0;
    for (const auto& out : daemon.block_at(h).miner_tx.vout)
      paid += out.amount;
    return paid;
  };
  std::uint64_t generated = 0;
  for (std::uint64_t h = 0; h < 6; ++h)
    generated += coinbase(h);
  generated -= fee;
  // Small blocks: no weight penalty whatever the median.
  std::uint64_t due = 0;
  ASSERT_TRUE(get_block_reward(0, 0, generated, due, 16));
  EXPECT_EQ(coinbase(6), due);
  const std::uint64_t with_fee = coinbase(5);

  daemon.pop_blocks(2, popped_txs::to_pool);
  daemon.add_block_from_pool(miner.address());
  kavrel_test::mine(daemon, miner.address(), 1);
  EXPECT_EQ(coinbase(5), with_fee);
  EXPECT_EQ(coinbase(6), due);
}

// Five blocks popped, one of them paying Bob, and six mined in their place
// without the payment: every call answers the new branch.
TEST(loopback_reorg, a_branch_without_a_payment_replaces_the_popped_blocks)
{
  loopback_daemon daemon;
  daemon_account miner, bob;
  kavrel_test::mine(daemon, miner.address(), 4);
  const transaction payment = miner.pay(daemon, bob.address(), 1000000000000ull, 0, 0);
  daemon.add_block(miner.address(), {payment});
  kavrel_test::mine(daemon, miner.address(), 3);
  ASSERT_EQ(9u, daemon.height());
  ASSERT_EQ(1u, bob.outputs(daemon).size());
  const std::vector<crypto::hash> old_ids = kavrel_test::block_ids(daemon);
  const std::vector<std::uint64_t> old_distribution = rct_distribution(daemon);

  daemon.pop_blocks(5, popped_txs::dropped);
  ASSERT_EQ(4u, daemon.height());
  EXPECT_TRUE(daemon.pool_ids().empty());
  EXPECT_TRUE(bob.outputs(daemon).empty());
  EXPECT_EQ(0, key_image_status(daemon, payment));
  EXPECT_TRUE(daemon.output_indices(get_transaction_hash(payment)).empty());
  // Outputs of the popped blocks left the numbering.
  EXPECT_EQ(std::vector<std::uint64_t>(old_distribution.begin(), old_distribution.begin() + 4),
            rct_distribution(daemon));
  auto client = kavrel_test::client_for(daemon);
  for (const std::uint64_t index : {old_distribution[3] - 1, old_distribution[3]})
  {
    COMMAND_RPC_GET_OUTPUTS_BIN::request req;
    req.outputs = {{0, index}};
    COMMAND_RPC_GET_OUTPUTS_BIN::response res;
    ASSERT_TRUE(nu::invoke_http_bin("/get_outs.bin", req, res, *client, 10000ms));
    EXPECT_EQ(index < old_distribution[3] ? "OK" : "Failed", res.status);
  }

  kavrel_test::mine(daemon, miner.address(), 6);
  ASSERT_EQ(10u, daemon.height());
  EXPECT_TRUE(bob.outputs(daemon).empty());
  for (std::uint64_t h = 0; h < 4; ++h)
    EXPECT_EQ(old_ids[h], daemon.block_id(h));
  for (std::uint64_t h = 4; h < 9; ++h)
    EXPECT_NE(old_ids[h], daemon.block_id(h));
  // The first new coinbase output takes the number after the kept ones.
  const block first_new = daemon.block_at(4);
  EXPECT_EQ(old_distribution[3], daemon.output_indices(get_transaction_hash(first_new.miner_tx)).at(0));

  // A wallet that holds the old chain finds where it parts: the newest block
  // its history shares with the daemon's chain, and the new branch after it.
  const std::vector<crypto::hash> history = kavrel_test::short_history(old_ids);
  {
    COMMAND_RPC_GET_BLOCKS_FAST::request req;
    req.block_ids = history;
    req.prune = true;
    COMMAND_RPC_GET_BLOCKS_FAST::response res;
    ASSERT_TRUE(nu::invoke_http_bin("/getblocks.bin", req, res, *client, 10000ms));
    EXPECT_EQ("OK", res.status);
    EXPECT_EQ(3u, res.start_height);
    EXPECT_EQ(10u, res.current_height);
    ASSERT_EQ(7u, res.blocks.size());
    for (std::uint64_t i = 0; i < res.blocks.size(); ++i)
    {
      EXPECT_EQ(daemon.block_blob(3 + i), res.blocks[i].block);
      const block b = daemon.block_at(3 + i);
      EXPECT_EQ(daemon.output_indices(get_transaction_hash(b.miner_tx)), res.output_indices[i].indices.at(0).indices);
    }
  }
  {
    COMMAND_RPC_GET_HASHES_FAST::request req;
    req.block_ids = history;
    COMMAND_RPC_GET_HASHES_FAST::response res;
    ASSERT_TRUE(nu::invoke_http_bin("/gethashes.bin", req, res, *client, 10000ms));
    EXPECT_EQ(3u, res.start_height);
    const std::vector<crypto::hash> ids = kavrel_test::block_ids(daemon);
    EXPECT_EQ(std::vector<crypto::hash>(ids.begin() + 3, ids.end()), res.m_block_ids);
  }
  {
    COMMAND_RPC_GET_BLOCKS_BY_HEIGHT::request req;
    req.heights = {4, 9};
    COMMAND_RPC_GET_BLOCKS_BY_HEIGHT::response res;
    ASSERT_TRUE(nu::invoke_http_bin("/getblocks_by_height.bin", req, res, *client, 10000ms));
    ASSERT_EQ(2u, res.blocks.size());
    EXPECT_EQ(daemon.block_blob(4), res.blocks[0].block);
    EXPECT_EQ(daemon.block_blob(9), res.blocks[1].block);
  }
  {
    COMMAND_RPC_GET_BLOCK_HEADER_BY_HEIGHT::request req;
    req.height = 9;
    COMMAND_RPC_GET_BLOCK_HEADER_BY_HEIGHT::response res;
    ASSERT_TRUE(nu::invoke_http_json_rpc("/json_rpc", "getblockheaderbyheight", req, res, *client, 10000ms));
    EXPECT_EQ(kavrel_test::hex_of(daemon.block_id(9)), res.block_header.hash);
    EXPECT_EQ(kavrel_test::hex_of(daemon.block_id(8)), res.block_header.prev_hash);
    EXPECT_EQ(0u, res.block_header.depth);
  }
}

TEST(loopback_reorg, popped_transactions_go_back_to_the_pool_or_are_dropped)
{
  for (const popped_txs what : {popped_txs::to_pool, popped_txs::dropped})
  {
    const bool kept = what == popped_txs::to_pool;
    SCOPED_TRACE(kept ? "to the pool" : "dropped");
    loopback_daemon daemon;
    daemon_account miner, bob;
    kavrel_test::mine(daemon, miner.address(), 4);
    const transaction payment = miner.pay(daemon, bob.address(), 1000000000000ull, 0, 0);
    const crypto::hash id = get_transaction_hash(payment);
    daemon.add_block(miner.address(), {payment});
    daemon.add_block(miner.address());
    const std::vector<std::uint64_t> indices = daemon.output_indices(id);
    ASSERT_EQ(2u, indices.size());

    daemon.pop_blocks(2, what);
    EXPECT_EQ(5u, daemon.height());
    EXPECT_EQ(kept ? std::vector<crypto::hash>{id} : std::vector<crypto::hash>{}, daemon.pool_ids());
    EXPECT_EQ(kept ? 2 : 0, key_image_status(daemon, payment));

    // Mined again from the pool at the same height, after a coinbase of the
    // same reward and fee, so of as many outputs: the same numbers.
    daemon.add_block_from_pool(miner.address());
    EXPECT_TRUE(daemon.pool_ids().empty());
    EXPECT_EQ(kept ? indices : std::vector<std::uint64_t>{}, daemon.output_indices(id));
    EXPECT_EQ(kept ? 1 : 0, key_image_status(daemon, payment));
    EXPECT_EQ(kept ? 1u : 0u, bob.outputs(daemon).size());
  }
}

// A reorganisation deeper than the wallet's ten newest ids: the wallet finds
// the parting block through the sparse part of its history.
TEST(loopback_reorg, a_reorganisation_of_101_blocks_is_found_from_the_short_history)
{
  loopback_daemon daemon;
  daemon_account miner, other;
  const auto started = std::chrono::steady_clock::now();
  kavrel_test::mine(daemon, miner.address(), 103);
  const std::vector<crypto::hash> old_ids = kavrel_test::block_ids(daemon);
  daemon.pop_blocks(101);
  kavrel_test::mine(daemon, other.address(), 102);
  ASSERT_EQ(105u, daemon.height());
  EXPECT_TRUE(miner.outputs(daemon).size() < other.outputs(daemon).size());

  auto client = kavrel_test::client_for(daemon);
  COMMAND_RPC_GET_HASHES_FAST::request req;
  req.block_ids = kavrel_test::short_history(old_ids);
  COMMAND_RPC_GET_HASHES_FAST::response res;
  ASSERT_TRUE(nu::invoke_http_bin("/gethashes.bin", req, res, *client, 10000ms));
  // Blocks 0 to 2 are shared; of them the history holds the genesis block.
  EXPECT_EQ(0u, res.start_height);
  ASSERT_EQ(105u - res.start_height, res.m_block_ids.size());
  EXPECT_EQ(daemon.block_id(3), res.m_block_ids[3 - res.start_height]);
  EXPECT_NE(old_ids[3], daemon.block_id(3));
  std::cout << "[ figures  ] 103 blocks mined, 101 popped, 102 mined in "
            << std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count()
            << " ms" << std::endl;

  EXPECT_THROW(daemon.pop_blocks(105), std::out_of_range);
  EXPECT_EQ(105u, daemon.height());
}

// A chain copied block by block from another's blobs numbers the outputs
// and serves the blocks as the original does; a block that does not lie on
// its top, or comes without the transactions it names, leaves it as it was.
TEST(loopback_reorg, a_chain_copied_block_by_block_serves_what_the_original_does)
{
  loopback_daemon source, copy;
  daemon_account miner, bob;
  kavrel_test::mine(source, miner.address(), 64);
  const transaction payment = miner.pay(source, bob.address(), 1000000000000ull);
  source.add_block(miner.address(), {payment});
  for (std::uint64_t h = 1; h < source.height(); ++h)
    ASSERT_EQ(h, copy.add_block_as_is(source.block_blob(h), source.block_tx_blobs(h)));

  EXPECT_EQ(kavrel_test::block_ids(source), kavrel_test::block_ids(copy));
  EXPECT_EQ(source.output_indices(get_transaction_hash(payment)), copy.output_indices(get_transaction_hash(payment)));
  EXPECT_EQ(rct_distribution(source), rct_distribution(copy));
  EXPECT_EQ(1, key_image_status(copy, payment));
  ASSERT_EQ(1u, bob.outputs(copy).size());
  EXPECT_EQ(bob.outputs(source)[0].global_index, bob.outputs(copy)[0].global_index);

  const transaction second = miner.pay(source, bob.address(), 1000000000000ull, 1);
  const transaction other = miner.pay(source, bob.address(), 1000000000000ull, 2);
  source.add_block(miner.address(), {second});
  const std::uint64_t top = source.height() - 1;
  const std::vector<crypto::hash> before = kavrel_test::block_ids(copy);
  for (const auto& [height, txs] : std::vector<std::pair<std::uint64_t, std::vector<blobdata>>>{
           {top - 1, source.block_tx_blobs(top - 1)},  // not on the top block
           {top, {}},                                   // its transaction missing
           {top, {tx_to_blob(other)}}})                 // another in its place
  {
    EXPECT_THROW(copy.add_block_as_is(source.block_blob(height), txs), std::runtime_error) << height;
    EXPECT_EQ(before, kavrel_test::block_ids(copy));
  }
  EXPECT_EQ(top, copy.add_block_as_is(source.block_blob(top), source.block_tx_blobs(top)));
}

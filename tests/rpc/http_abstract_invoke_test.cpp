// The call helpers against the loopback daemon: every daemon call the wallet
// makes, answered from a chain of real blocks (coinbase transactions and
// RingCT transfers built by the project), read back into records equal to
// what was served; and each helper facing a 404, an empty body, a body that
// is no JSON, a JSON-RPC error object, a slow daemon and an oversized reply.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "device/device.h"
#include "hex.h"
#include "log_capture.h"
#include "loopback_daemon.h"
#include "net/http_abstract_invoke.h"
#include "net/http_client.h"
#include "quillstone_basic/block_hashing.h"
#include "quillstone_basic/tx_accessors.h"
#include "quillstone_basic/tx_hashing.h"
#include "rpc/core_rpc_server_commands_defs.h"
#include "scripted_server.h"
#include "storages/portable_storage.h"

namespace http = quex::net_utils::http;
namespace nu = quex::net_utils;
namespace kv = quex::serialization;
using namespace quillstone;
using namespace std::chrono_literals;
using kavrel_test::chain_output;
using kavrel_test::daemon_fault;
using kavrel_test::log_capture;
using kavrel_test::loopback_daemon;

namespace
{
  // A party to the test chain: a fresh random key set and the subaddress map that find_outputs
  // takes beside the keys. The map holds one entry, the main address at index {0, 0}.
  struct account
  {
    account_base keys;
    subaddress_map subaddresses;

    // The keys must be generated before the map is filled, since the entry is keyed by the spend
    // public key that generate() produces.
    account()
    {
      keys.generate();
      subaddresses[keys.get_keys().m_account_address.m_spend_public_key] = {0, 0};
    }
    const account_public_address& address() const { return keys.get_keys().m_account_address; }
  };

  // One chain for the whole binary: blocks 1 to 4 mined to the miner, block
  // 5 holding two transfers from the miner to Bob, and a third transfer from
  // the miner waiting in the pool.
  struct world
  {
    // Members are initialised in the order written, so both accounts have keys and the daemon
    // exists before the constructor body starts to mine and pay.
    account miner, bob;
    std::unique_ptr<loopback_daemon> daemon = std::make_unique<loopback_daemon>();
    // Held in the order of paid_to_bob: block_transfers[0] carries the first amount and
    // block_transfers[1] the second. The tests pick them by index.
    std::vector<transaction> block_transfers;
    transaction pool_transfer;
    // Built but not handed to the daemon here. The relay test submits it and expects a refusal, so
    // it must stay out of the pool.
    transaction pool_rival;  // spends the output the pool's transfer spends
    // The amounts in chain order. They are compared as a whole vector with what find_outputs
    // reports for Bob, so the order counts as well as the values.
    std::vector<std::uint64_t> paid_to_bob = {1000000000000ull, 2500000000000ull};

    // Builds the chain step by step: mine, list the miner's outputs, pay Bob twice in block 5,
    // then fill the pool. With the genesis block at height 0 this leaves the daemon's height() at
    // 6 and the top block at 5.
    world()
    {
      for (int i = 0; i < 4; ++i)
        daemon->add_block(miner.address());
      // Taken once, before block 5, so the list holds just the coinbase outputs of the first four
      // mined blocks. Three of them are needed: two for the block's transfers and one for the
      // pool's.
      const std::vector<chain_output> owned = daemon->find_outputs(miner.keys.get_keys(), miner.subaddresses);
      if (owned.size() < 3)
        throw std::runtime_error("too few coinbase outputs");
      // Each transfer spends one coinbase output larger than the payment.
      std::size_t next = 0;
      // Takes the next unused output that covers the amount plus 30000000, the fee that the
      // backlog test later expects. For 1000000000000 the output must exceed 1000030000000.
      // Outputs that are too small are skipped for good, and at() throws if the list runs out.
      const auto spend = [&](std::uint64_t amount) {
        while (owned.at(next).amount <= amount + 30000000)
          ++next;
        // The post-increment moves past the output just taken, so no two calls of spend() use the
        // same one. It also leaves next - 1 pointing at the output of the latest transfer, which
        // the rival below relies on.
        return daemon->build_transfer(miner.keys.get_keys(), miner.subaddresses, {owned.at(next++)},
                                      {tx_destination_entry(amount, bob.address(), false)}, miner.address());
      };
      for (std::uint64_t amount : paid_to_bob)
        block_transfers.push_back(spend(amount));
      // Both transfers go into one block, so the last block holds a coinbase and two transfers.
      // Several tests find them at height() - 1, so a block added after this one would break them.
      daemon->add_block(miner.address(), block_transfers);
      pool_transfer = spend(100000000000ull);
      daemon->add_to_pool(pool_transfer);
      // Index next - 1 is the output that pool_transfer has just spent, so both transactions carry
      // the same key image. The amount is half of the pool's payment, so the same output is sure
      // to cover it. A call of spend() between the two would break the pairing.
      pool_rival = daemon->build_transfer(miner.keys.get_keys(), miner.subaddresses, {owned.at(next - 1)},
                                          {tx_destination_entry(50000000000ull, bob.address(), false)},
                                          miner.address());
    }
  };

  // The static is built at the first call and then shared by the tests of this binary, which
  // spares mining the chain again. Tests must leave its blocks, pool and fault settings as they
  // found them; those that inject faults or count calls from zero make a daemon of their own. If
  // the constructor throws, the next call tries again.
  world& shared_world()
  {
    static world w;
    return w;
  }

  // EXPECT_TRUE does not stop the test, so a client comes back even if the address was refused,
  // and the calls made with it then show the failure. TLS is switched off for the loopback daemon.
  std::unique_ptr<http::http_simple_client> client_for(const loopback_daemon& d)
  {
    auto client = std::make_unique<http::http_simple_client>();
    EXPECT_TRUE(client->set_server(d.url(), boost::none, nu::ssl_options_t{nu::ssl_support_t::disabled}));
    return client;
  }

  // The hash is raw bytes with no terminator, so the length of 32 is given by hand. The result has
  // 64 digits, the form in which the JSON calls carry ids.
  std::string hex(const crypto::hash& h) { return quex::to_hex::string({reinterpret_cast<const std::uint8_t*>(h.data), 32}); }
}

// Runs the same request whole and pruned and checks the answer against the daemon's own copy of
// the chain, block by block. It then checks where an answer starts and what an unknown id gives.
TEST(daemon_calls, getblocks_answers_read_back_into_the_blocks_served)
{
  world& w = shared_world();
  auto client = client_for(*w.daemon);
  for (const bool prune : {false, true})
  {
    SCOPED_TRACE(prune ? "pruned" : "whole");
    COMMAND_RPC_GET_BLOCKS_FAST::request req;
    // Naming just the genesis block makes the answer cover the whole chain, the named block
    // included: start_height is 0 and there are as many blocks as the chain is high.
    req.block_ids = {w.daemon->block_id(0)};
    req.prune = prune;
    COMMAND_RPC_GET_BLOCKS_FAST::response res;
    ASSERT_TRUE(nu::invoke_http_bin("/getblocks.bin", req, res, *client, 210000ms));
    EXPECT_EQ("OK", res.status);
    EXPECT_EQ(0u, res.start_height);
    EXPECT_EQ(w.daemon->height(), res.current_height);
    ASSERT_EQ(w.daemon->height(), res.blocks.size());
    // The loop indexes both vectors with the same h, so their sizes must agree before it starts.
    // ASSERT stops the test here where EXPECT would let it read past the end.
    ASSERT_EQ(res.blocks.size(), res.output_indices.size());
    EXPECT_EQ(0u, res.pool_info_extent);
    for (std::uint64_t h = 0; h < res.blocks.size(); ++h)
    {
      const block_complete_entry& e = res.blocks[h];
      EXPECT_EQ(w.daemon->block_blob(h), e.block);
      EXPECT_EQ(prune, e.pruned);
      block b;
      crypto::hash id;
      ASSERT_TRUE(parse_and_validate_block_from_blob(e.block, b, id));
      EXPECT_EQ(w.daemon->block_id(h), id);
      const std::vector<blobdata> blobs = w.daemon->block_tx_blobs(h);
      ASSERT_EQ(blobs.size(), e.txs.size());
      // One index list per transaction, with the coinbase first. Block 5 has two transfers and so
      // three lists, and transfer i is found at position i + 1.
      ASSERT_EQ(blobs.size() + 1, res.output_indices[h].indices.size());
      EXPECT_EQ(w.daemon->output_indices(get_transaction_hash(b.miner_tx)), res.output_indices[h].indices[0].indices);
      for (std::size_t i = 0; i < blobs.size(); ++i)
      {
        EXPECT_EQ(w.daemon->output_indices(b.tx_hashes[i]), res.output_indices[h].indices[i + 1].indices);
        if (!prune)
        {
          EXPECT_EQ(blobs[i], e.txs[i].blob);
          // A whole transaction needs no separate prunable hash, so the field must hold the
          // default hash. The continue skips the checks that make sense for pruned blobs alone.
          EXPECT_EQ(crypto::hash{}, e.txs[i].prunable_hash);
          continue;
        }
        // The pruned part and the prunable hash give back the id.
        transaction tx;
        ASSERT_TRUE(parse_and_validate_tx_base_from_blob(e.txs[i].blob, tx));
        EXPECT_EQ(b.tx_hashes[i], get_pruned_transaction_hash(tx, e.txs[i].prunable_hash));
        // The pruned blob must be a prefix of the full one: compare() sets the first
        // e.txs[i].blob.size() bytes of the full blob against it and gives 0 when they match.
        EXPECT_EQ(0, blobs[i].compare(0, e.txs[i].blob.size(), e.txs[i].blob));
      }
    }
  }

  // From a later block the answer starts there; an unknown id is refused.
  COMMAND_RPC_GET_BLOCKS_FAST::request req;
  // Ids run from newest to oldest, and the answer starts at block 4 although genesis is named too.
  // With height 6 that leaves two blocks, 4 and 5.
  req.block_ids = {w.daemon->block_id(4), w.daemon->block_id(0)};
  COMMAND_RPC_GET_BLOCKS_FAST::response res;
  ASSERT_TRUE(nu::invoke_http_bin("/getblocks.bin", req, res, *client, 210000ms));
  EXPECT_EQ(4u, res.start_height);
  EXPECT_EQ(w.daemon->height() - 4, res.blocks.size());
  req.block_ids = {crypto::hash{}};
  // The helper returns true because the exchange and the parsing worked; the refusal is in
  // res.status. A caller that looks at the return value alone would miss it.
  ASSERT_TRUE(nu::invoke_http_bin("/getblocks.bin", req, res, *client, 210000ms));
  EXPECT_EQ("Failed", res.status);
}

// What a wallet's scan will do: Bob finds the payments in the served blocks
// with his view key.
TEST(daemon_calls, served_transfers_pay_their_recipient)
{
  world& w = shared_world();
  auto client = client_for(*w.daemon);
  COMMAND_RPC_GET_BLOCKS_BY_HEIGHT::request req;
  // The last block is the one that holds the two transfers to Bob, as the world's constructor
  // leaves it.
  req.heights = {w.daemon->height() - 1};
  COMMAND_RPC_GET_BLOCKS_BY_HEIGHT::response res;
  ASSERT_TRUE(nu::invoke_http_bin("/getblocks_by_height.bin", req, res, *client, 210000ms));
  ASSERT_EQ(1u, res.blocks.size());
  std::vector<std::uint64_t> found;
  hw::device& dev = hw::get_device("default");
  for (const tx_blob_entry& entry : res.blocks[0].txs)
  {
    transaction tx;
    ASSERT_TRUE(parse_and_validate_tx_from_blob(entry.blob, tx));
    std::vector<std::size_t> outs;
    std::uint64_t clear = 0;
    // RingCT amounts are not readable in the transaction itself, so this part checks just that one
    // output per transfer is Bob's. The amounts are compared below, through find_outputs.
    ASSERT_TRUE(lookup_acc_outs(w.bob.keys.get_keys(), tx, outs, clear));
    EXPECT_EQ(1u, outs.size());
  }
  for (const chain_output& o : w.daemon->find_outputs(w.bob.keys.get_keys(), w.bob.subaddresses))
    found.push_back(o.amount);
  // The pool's transfer also pays Bob, but it is in no block, so its 100000000000 must not show up
  // here.
  EXPECT_EQ(w.paid_to_bob, found);
  (void)dev;

  // The ring members of Bob's outputs come back from "/get_outs.bin" as the
  // chain holds them.
  const std::vector<chain_output> owned = w.daemon->find_outputs(w.bob.keys.get_keys(), w.bob.subaddresses);
  COMMAND_RPC_GET_OUTPUTS_BIN::request oreq;
  for (const chain_output& o : owned)
    oreq.outputs.push_back({0, o.global_index});
  COMMAND_RPC_GET_OUTPUTS_BIN::response ores;
  ASSERT_TRUE(nu::invoke_http_bin("/get_outs.bin", oreq, ores, *client, 210000ms));
  ASSERT_EQ(owned.size(), ores.outs.size());
  // The answer carries no index to match by, so replies are paired with requests by position. The
  // size check above keeps the second vector in range.
  for (std::size_t i = 0; i < owned.size(); ++i)
  {
    EXPECT_EQ(owned[i].key, ores.outs[i].key);
    EXPECT_EQ(owned[i].commitment, ores.outs[i].mask);
    EXPECT_EQ(owned[i].txid, ores.outs[i].txid);
    EXPECT_EQ(owned[i].height, ores.outs[i].height);
  }
}

// Asks for the pool twice with one request object. The first answer supplies the time that turns
// the second into an incremental one, so the two calls cannot change places.
TEST(daemon_calls, pool_changes_come_full_then_incremental)
{
  world& w = shared_world();
  auto client = client_for(*w.daemon);
  COMMAND_RPC_GET_BLOCKS_FAST::request req;
  // POOL_ONLY lets the request go without block ids and brings back no blocks.
  req.requested_info = COMMAND_RPC_GET_BLOCKS_FAST::POOL_ONLY;
  req.prune = true;
  COMMAND_RPC_GET_BLOCKS_FAST::response full;
  ASSERT_TRUE(nu::invoke_http_bin("/getblocks.bin", req, full, *client, 210000ms));
  EXPECT_TRUE(full.blocks.empty());
  EXPECT_EQ(COMMAND_RPC_GET_BLOCKS_FAST::FULL, full.pool_info_extent);
  ASSERT_EQ(1u, full.added_pool_txs.size());
  EXPECT_EQ(get_transaction_hash(w.pool_transfer), full.added_pool_txs[0].tx_hash);
  EXPECT_EQ(tx_to_blob(w.pool_transfer), full.added_pool_txs[0].tx_blob);
  EXPECT_NE(0u, full.daemon_time);

  // The daemon's clock is handed back to it, not the local one, so both sides mean the same
  // moment. Nothing enters or leaves the pool between the calls, so the increment lists no
  // additions and no removals.
  req.pool_info_since = full.daemon_time;
  COMMAND_RPC_GET_BLOCKS_FAST::response since;
  ASSERT_TRUE(nu::invoke_http_bin("/getblocks.bin", req, since, *client, 210000ms));
  EXPECT_EQ(COMMAND_RPC_GET_BLOCKS_FAST::INCREMENTAL, since.pool_info_extent);
  EXPECT_TRUE(since.added_pool_txs.empty());
  EXPECT_TRUE(since.removed_pool_txids.empty());

  // The same pool by its id list, sent as JSON to the ".bin" endpoint.
  COMMAND_RPC_GET_TRANSACTION_POOL_HASHES_BIN::request hreq;
  COMMAND_RPC_GET_TRANSACTION_POOL_HASHES_BIN::response hres;
  ASSERT_TRUE(nu::invoke_http_json("/get_transaction_pool_hashes.bin", hreq, hres, *client, 210000ms));
  EXPECT_EQ(w.daemon->pool_ids(), hres.tx_hashes);
}

// Each block below has its own request and response, so no field carries over from one endpoint to
// the next. The relay part expects a refusal and so leaves the shared pool with its single
// transaction.
TEST(daemon_calls, json_endpoints_answer_transactions_key_images_and_relay)
{
  world& w = shared_world();
  auto client = client_for(*w.daemon);
  const crypto::hash in_block = get_transaction_hash(w.block_transfers[0]);
  const crypto::hash in_pool = get_transaction_hash(w.pool_transfer);
  {
    COMMAND_RPC_GET_TRANSACTIONS::request req;
    // Three ids are asked for and two records come back, in the order of the request; the id that
    // matches no transaction is listed in missed_tx. A caller must therefore not pair records with
    // ids by position without looking at missed_tx.
    req.txs_hashes = {hex(in_block), hex(in_pool), std::string(64, '0')};
    COMMAND_RPC_GET_TRANSACTIONS::response res;
    ASSERT_TRUE(nu::invoke_http_json("/gettransactions", req, res, *client, 210000ms));
    EXPECT_EQ("OK", res.status);
    ASSERT_EQ(2u, res.txs.size());
    EXPECT_EQ((std::vector<std::string>{std::string(64, '0')}), res.missed_tx);
    EXPECT_EQ(hex(in_block), res.txs[0].tx_hash);
    EXPECT_EQ(quex::to_hex::string(quex::strspan(tx_to_blob(w.block_transfers[0]))), res.txs[0].as_hex);
    EXPECT_FALSE(res.txs[0].in_pool);
    EXPECT_EQ(w.daemon->height() - 1, res.txs[0].block_height);
    EXPECT_EQ(w.daemon->output_indices(in_block), res.txs[0].output_indices);
    EXPECT_TRUE(res.txs[1].in_pool);
    EXPECT_EQ(0u, res.txs[1].block_height);

    // Pruned, the transaction comes in parts that give back its id.
    req.txs_hashes = {hex(in_block)};
    req.prune = true;
    // The response still holds the two records of the call before, with as_hex filled. One record
    // with an empty as_hex shows that the new answer replaced them and did not add to them.
    ASSERT_TRUE(nu::invoke_http_json("/gettransactions", req, res, *client, 210000ms));
    ASSERT_EQ(1u, res.txs.size());
    EXPECT_TRUE(res.txs[0].as_hex.empty());
    std::string pruned;
    ASSERT_TRUE(quex::from_hex::to_string(pruned, {res.txs[0].pruned_as_hex.data(), res.txs[0].pruned_as_hex.size()}));
    crypto::hash prunable;
    ASSERT_TRUE(quex::from_hex::to_buffer({reinterpret_cast<std::uint8_t*>(prunable.data), 32},
                                          {res.txs[0].prunable_hash.data(), res.txs[0].prunable_hash.size()}));
    transaction tx;
    ASSERT_TRUE(parse_and_validate_tx_base_from_blob(pruned, tx));
    EXPECT_EQ(in_block, get_pruned_transaction_hash(tx, prunable));
  }
  {
    // Reading the first input is enough, since the world's transfers spend one output each.
    // std::get throws if that input is of another type.
    const auto image_of = [](const transaction& tx) {
      return quex::to_hex::string(quex::as_byte_span(std::get<txin_to_key>(tx.vin[0]).k_image));
    };
    COMMAND_RPC_IS_KEY_IMAGE_SPENT::request req;
    req.key_images = {image_of(w.block_transfers[1]), image_of(w.pool_transfer), std::string(64, 'a')};
    COMMAND_RPC_IS_KEY_IMAGE_SPENT::response res;
    ASSERT_TRUE(nu::invoke_http_json("/is_key_image_spent", req, res, *client, 210000ms));
    // Answers come in request order: 1 for an image spent in a block, 2 for one spent in the pool,
    // 0 for one that is unspent.
    EXPECT_EQ((std::vector<std::int32_t>{1, 2, 0}), res.spent_status);
  }
  {
    // Relaying another spend of the pool transaction's output is a double
    // spend.
    COMMAND_RPC_SEND_RAW_TX::request req;
    req.tx_as_hex = quex::to_hex::string(quex::strspan(tx_to_blob(w.pool_rival)));
    COMMAND_RPC_SEND_RAW_TX::response res;
    // The refusal is an ordinary answer, so the call succeeds, and the reason is read from the
    // response with describe_tx_rejection().
    ASSERT_TRUE(nu::invoke_http_json("/sendrawtransaction", req, res, *client, 210000ms));
    EXPECT_EQ("Failed", res.status);
    EXPECT_EQ("double spend", describe_tx_rejection(res));
    kv::portable_storage sent;
    ASSERT_TRUE(sent.load_from_json(w.daemon->last_request("/sendrawtransaction")));
    EXPECT_EQ(2u, sent.root_section()->m_entries.size());  // "client" and "tx_as_hex"
  }
  {
    COMMAND_RPC_GET_HEIGHT::request req;
    COMMAND_RPC_GET_HEIGHT::response res;
    ASSERT_TRUE(nu::invoke_http_json("/getheight", req, res, *client, 15000ms));
    EXPECT_EQ(w.daemon->height(), res.height);
    EXPECT_EQ(hex(w.daemon->block_id(w.daemon->height() - 1)), res.hash);
    kv::portable_storage sent;
    ASSERT_TRUE(sent.load_from_json(w.daemon->last_request("/getheight")));
    // A request without fields still travels as a JSON object: load_from_json must accept the
    // body, and it has no entries.
    EXPECT_TRUE(sent.root_section()->m_entries.empty());
  }
}

// Fetches one cumulative distribution in three ways and compares them: forms[0] is binary and
// uncompressed, forms[1] binary and compressed, forms[2] JSON-RPC. Equal vectors mean the caller
// sees the same numbers whichever way they travelled.
TEST(daemon_calls, distributions_agree_in_every_form)
{
  world& w = shared_world();
  auto client = client_for(*w.daemon);
  std::vector<std::vector<std::uint64_t>> forms;
  for (const bool compress : {false, true})
  {
    COMMAND_RPC_GET_OUTPUT_DISTRIBUTION::request req;
    // Amount 0 selects the RingCT outputs, which are counted together under it.
    req.amounts = {0};
    req.cumulative = true;
    req.compress = compress;
    COMMAND_RPC_GET_OUTPUT_DISTRIBUTION::response res;
    ASSERT_TRUE(nu::invoke_http_bin("/get_output_distribution.bin", req, res, *client, 210000ms));
    ASSERT_EQ(1u, res.distributions.size());
    forms.push_back(res.distributions[0].distribution);
  }
  COMMAND_RPC_GET_OUTPUT_DISTRIBUTION::request req;
  req.amounts = {0};
  req.cumulative = true;
  COMMAND_RPC_GET_OUTPUT_DISTRIBUTION::response res;
  // A deadline of 210000000 ms is a little over 58 hours, a thousand times that of the other
  // calls, so the helper must take a very long timeout without trouble.
  ASSERT_TRUE(nu::invoke_http_json_rpc("/json_rpc", "get_output_distribution", req, res, *client, 210000000ms));
  ASSERT_EQ(1u, res.distributions.size());
  forms.push_back(res.distributions[0].distribution);
  // One entry per block, genesis included. This has to hold before forms[0][0] and forms[0][1] are
  // read below.
  ASSERT_EQ(w.daemon->height(), forms[0].size());
  EXPECT_EQ(forms[0], forms[1]);
  EXPECT_EQ(forms[0], forms[2]);
  // The genesis block has no RingCT output; every later one has some.
  EXPECT_EQ(0u, forms[0][0]);
  // A cumulative count cannot fall from one block to the next. The strict comparison after it
  // rules out a flat series, which would also pass as sorted.
  EXPECT_TRUE(std::is_sorted(forms[0].begin(), forms[0].end()));
  EXPECT_LT(forms[0][1], forms[0].back());
}

// Goes through the JSON-RPC methods one by one, mostly with the helper's short form, which has no
// error argument. The header lookup also uses the full form, to see a daemon's error arrive.
TEST(daemon_calls, json_rpc_methods_answer_the_wallets_questions)
{
  world& w = shared_world();
  auto client = client_for(*w.daemon);
  const std::uint64_t height = w.daemon->height();
  {
    COMMAND_RPC_GET_VERSION::request req;
    COMMAND_RPC_GET_VERSION::response res;
    ASSERT_TRUE(nu::invoke_http_json_rpc("/json_rpc", "get_version", req, res, *client, 210000ms));
    EXPECT_EQ(height, res.current_height);
    ASSERT_EQ(2u, res.hard_forks.size());
    EXPECT_EQ(16, res.hard_forks[1].hf_version);
    // The envelope: "id" the text "0", and an empty "params" object.
    kv::portable_storage sent;
    ASSERT_TRUE(sent.load_from_json(w.daemon->last_request("json_rpc:get_version")));
    std::string id, version;
    ASSERT_TRUE(sent.get_value("id", id, nullptr));
    ASSERT_TRUE(sent.get_value("jsonrpc", version, nullptr));
    EXPECT_EQ("0", id);
    EXPECT_EQ("2.0", version);
    kv::hsection params = sent.open_section("params", nullptr, false);
    ASSERT_NE(params, nullptr);
    EXPECT_TRUE(params->m_entries.empty());
  }
  {
    COMMAND_RPC_GET_INFO::request req;
    COMMAND_RPC_GET_INFO::response res;
    ASSERT_TRUE(nu::invoke_http_json_rpc("/json_rpc", "get_info", req, res, *client, 210000ms));
    EXPECT_EQ("OK", res.status);
    EXPECT_EQ(height, res.height);
    EXPECT_EQ(hex(w.daemon->block_id(height - 1)), res.top_block_hash);
    EXPECT_EQ(600000u, res.block_weight_limit);
  }
  {
    COMMAND_RPC_GET_BASE_FEE_ESTIMATE::request req;
    COMMAND_RPC_GET_BASE_FEE_ESTIMATE::response res;
    ASSERT_TRUE(nu::invoke_http_json_rpc("/json_rpc", "get_fee_estimate", req, res, *client, 210000ms));
    EXPECT_EQ(4u, res.fees.size());
    EXPECT_EQ(10000u, res.quantization_mask);
  }
  {
    COMMAND_RPC_GET_BLOCK_HEADER_BY_HEIGHT::request req;
    req.height = 2;
    COMMAND_RPC_GET_BLOCK_HEADER_BY_HEIGHT::response res;
    ASSERT_TRUE(nu::invoke_http_json_rpc("/json_rpc", "getblockheaderbyheight", req, res, *client, 210000ms));
    EXPECT_EQ(hex(w.daemon->block_id(2)), res.block_header.hash);
    EXPECT_EQ(hex(w.daemon->block_id(1)), res.block_header.prev_hash);
    EXPECT_EQ(w.daemon->block_at(2).timestamp, res.block_header.timestamp);

    // Past the top: the daemon's error reaches the full form's caller.
    req.height = height;
    // Set after the successful call, which wrote a real header into res. The value 77 is no height
    // of this chain, so finding it afterwards shows that the failed call did not touch the
    // response.
    res.block_header.height = 77;
    quex::json_rpc::error error;
    // The capture has to exist before the call, or the record checked below would be missed.
    log_capture log{"net.http:ERROR"};
    EXPECT_FALSE(nu::invoke_http_json_rpc("/json_rpc", "getblockheaderbyheight", req, res, error, *client, 210000ms));
    EXPECT_EQ(-2, error.code);
    EXPECT_EQ("Requested block height: " + std::to_string(height) +
                " greater than current top block height: " + std::to_string(height - 1),
              error.message);
    EXPECT_EQ(77u, res.block_header.height);
    EXPECT_TRUE(log.has("RPC call of \"getblockheaderbyheight\" returned error: -2, message: " + error.message));
  }
  {
    COMMAND_RPC_GET_BLOCK_HEADERS_RANGE::request req;
    req.start_height = 1;
    // Both ends belong to the range: 1 to 3 gives three headers, and the last one, at index 2, has
    // height 3.
    req.end_height = 3;
    COMMAND_RPC_GET_BLOCK_HEADERS_RANGE::response res;
    ASSERT_TRUE(nu::invoke_http_json_rpc("/json_rpc", "getblockheadersrange", req, res, *client, 210000ms));
    ASSERT_EQ(3u, res.headers.size());
    EXPECT_EQ(3u, res.headers[2].height);
  }
  {
    COMMAND_RPC_GET_OUTPUT_HISTOGRAM::request req;
    req.amounts = {0};
    COMMAND_RPC_GET_OUTPUT_HISTOGRAM::response res;
    ASSERT_TRUE(nu::invoke_http_json_rpc("/json_rpc", "get_output_histogram", req, res, *client, 210000ms));
    ASSERT_EQ(1u, res.histogram.size());
    EXPECT_LT(16u, res.histogram[0].total_instances);
  }
  {
    COMMAND_RPC_HARD_FORK_INFO::request req;
    COMMAND_RPC_HARD_FORK_INFO::response res;
    ASSERT_TRUE(nu::invoke_http_json_rpc("/json_rpc", "hard_fork_info", req, res, *client, 210000ms));
    EXPECT_EQ(16, res.version);
    EXPECT_EQ(1u, res.earliest_height);
  }
  {
    COMMAND_RPC_GET_TRANSACTION_POOL_BACKLOG::request req;
    COMMAND_RPC_GET_TRANSACTION_POOL_BACKLOG::response res;
    ASSERT_TRUE(nu::invoke_http_json_rpc("/json_rpc", "get_txpool_backlog", req, res, *client, 210000ms));
    ASSERT_EQ(1u, res.backlog.size());
    // The same 30000000 that spend() in the world's constructor leaves as headroom. If the fee
    // that build_transfer pays changes, both places must change with it.
    EXPECT_EQ(30000000u, res.backlog[0].fee);
    EXPECT_LT(1000u, res.backlog[0].weight);
  }
}

// Each helper against each way a daemon can fail: the result, the log
// record, and the response left as it was.
TEST(daemon_calls, failed_answers_fail_the_call_and_leave_the_response)
{
  // A daemon of its own, so that injected faults do not reach the shared world. No block is added
  // to it, so its chain is genesis alone and the height it reports is 1.
  loopback_daemon daemon;
  auto client = client_for(daemon);
  // The values index the targets array below, so the two must keep the same order.
  enum helper_kind
  {
    json,
    bin,
    json_rpc
  };
  struct fault_case
  {
    helper_kind kind;
    daemon_fault fault;
    bool succeeds;
    // A fragment of the record that must be logged exactly once. An empty text means that the log
    // is not checked for this case.
    const char* logged;
  };
  const std::vector<fault_case> cases = {
    {json, daemon_fault::none, true, ""},
    {json, daemon_fault::not_found, false, "Failed to invoke http request to  /getheight, wrong response code: 404"},
    {json, daemon_fault::empty_body, false, "Failed to parse json"},  // an empty text is no document
    {json, daemon_fault::not_json, false, "Failed to parse json"},
    {json, daemon_fault::rpc_error, true, ""},  // status "Failed": the caller's to judge
    {json, daemon_fault::slow, false, "Failed to invoke http request to  /getheight"},
    {bin, daemon_fault::none, true, ""},
    {bin, daemon_fault::not_found, false, "Failed to invoke http request to  /gethashes.bin, wrong response code: 404"},
    {bin, daemon_fault::empty_body, false, "portable_storage: wrong binary format"},
    {bin, daemon_fault::not_json, false, ""},
    {bin, daemon_fault::slow, false, "Failed to invoke http request to  /gethashes.bin"},
    {json_rpc, daemon_fault::none, true, ""},
    {json_rpc, daemon_fault::not_found, false, "Failed to invoke http request to  /json_rpc, wrong response code: 404"},
    {json_rpc, daemon_fault::empty_body, false, "Failed to parse json"},
    {json_rpc, daemon_fault::not_json, false, "Failed to parse json"},
    {json_rpc, daemon_fault::rpc_error, false, "RPC call of \"get_info\" returned error: -1, message: injected failure"},
    {json_rpc, daemon_fault::slow, false, "Failed to invoke http request to  /json_rpc"},
  };
  // The JSON-RPC entry names the method and not the path, since the daemon keeps its faults and
  // call counts for such calls by method.
  const char* targets[] = {"/getheight", "/gethashes.bin", "json_rpc:get_info"};
  for (const fault_case& c : cases)
  {
    SCOPED_TRACE(std::string(targets[c.kind]) + " fault " + std::to_string(static_cast<int>(c.fault)));
    // The daemon and the client serve the whole table, so the fault of the previous case must go
    // before the next is set.
    daemon.clear_faults();
    daemon.fail(targets[c.kind], c.fault, 1500ms);
    // The counter runs on from case to case, so the check at the end compares the difference and
    // not the total.
    const std::size_t calls_before = daemon.calls(targets[c.kind]);
    log_capture log{"*:INFO"};
    bool ok = false;
    // Short deadlines, so that the slow answer misses them.
    const auto timeout = c.fault == daemon_fault::slow ? 300ms : 10000ms;
    switch (c.kind)
    {
    case json:
    {
      COMMAND_RPC_GET_HEIGHT::request req;
      COMMAND_RPC_GET_HEIGHT::response res;
      // A marker the daemon cannot send, as its height is 1. Finding 77 means untouched and 1
      // means parsed from the answer.
      res.height = 77;
      ok = nu::invoke_http_json("/getheight", req, res, *client, timeout);
      if (!ok)
      {
        EXPECT_EQ(77u, res.height);
      }
      else if (c.fault == daemon_fault::none || c.fault == daemon_fault::rpc_error)
      {
        EXPECT_EQ(1u, res.height);
      }
      if (c.fault == daemon_fault::rpc_error)
      {
        EXPECT_EQ("Failed", res.status);
      }
      break;
    }
    case bin:
    {
      COMMAND_RPC_GET_HASHES_FAST::request req;
      req.block_ids = {daemon.block_id(0)};
      COMMAND_RPC_GET_HASHES_FAST::response res;
      res.current_height = 77;
      ok = nu::invoke_http_bin("/gethashes.bin", req, res, *client, timeout);
      EXPECT_EQ(ok ? 1u : 77u, res.current_height);
      break;
    }
    case json_rpc:
    {
      COMMAND_RPC_GET_INFO::request req;
      COMMAND_RPC_GET_INFO::response res;
      res.height = 77;
      // Filled beforehand to show that a failed call does not leave old values behind: after a
      // transport or parse failure the code is 0, not 5, and after the daemon's own error it is
      // -1.
      quex::json_rpc::error error{5, "old"};
      ok = nu::invoke_http_json_rpc("/json_rpc", "get_info", req, res, error, *client, timeout);
      if (!ok)
      {
        EXPECT_EQ(77u, res.height);
        EXPECT_EQ(c.fault == daemon_fault::rpc_error ? -1 : 0, error.code);
      }
      else
      {
        EXPECT_EQ(1u, res.height);
      }
      break;
    }
    }
    EXPECT_EQ(c.succeeds, ok) << log.all_text();
    if (*c.logged)
    {
      EXPECT_EQ(1u, log.count(c.logged)) << log.all_text();
    }
    // One request per call, also when it fails or times out: the helper does not retry by itself.
    EXPECT_EQ(calls_before + 1, daemon.calls(targets[c.kind]));
    // The client is used again for the next case. Dropping the connection keeps the late answer
    // from being met by the next request.
    if (c.fault == daemon_fault::slow)
      client->disconnect();
  }
}

// An answer beyond the client's cap on a reply body fails before it is read,
// let alone parsed.
TEST(daemon_calls, oversized_answers_fail_before_they_are_parsed)
{
  world& w = shared_world();
  auto client = client_for(*w.daemon);
  http::http_client_limits limits;
  // The two RingCT transfers in block 5 alone take the whole chain's answer past 4096 bytes. The
  // limit has to be set on the client before the call.
  limits.max_body_size = 4096;
  client->set_limits(limits);
  COMMAND_RPC_GET_BLOCKS_FAST::request req;
  req.block_ids = {w.daemon->block_id(0)};
  COMMAND_RPC_GET_BLOCKS_FAST::response res;
  log_capture log{"*:INFO"};
  EXPECT_FALSE(nu::invoke_http_bin("/getblocks.bin", req, res, *client, 210000ms));
  EXPECT_TRUE(res.blocks.empty());
  EXPECT_EQ(1u, log.count("HTTP reply announces a body of")) << log.all_text();
  // A record from the storage parser would mean that the body had been read and handed on, so its
  // absence is part of the check.
  EXPECT_EQ(0u, log.count("portable_storage")) << log.all_text();
}

// What the JSON-RPC call makes of a daemon's envelope, and the status codes
// no helper takes, against a server that answers exactly the bytes given.
TEST(daemon_calls, json_rpc_envelopes_give_the_result_or_the_error)
{
  // Builds a script for one exchange: read the request, then send a fixed reply. Content-Length is
  // computed from the body, so "{}" announces 2 and an empty body 0, and a case fails for its
  // status or content and not for a broken frame.
  const auto answer = [](const std::string& status_line, const std::string& body) {
    return kavrel_test::script{kavrel_test::read_request(),
                               kavrel_test::send_bytes("HTTP/1.1 " + status_line + "\r\nContent-Length: " +
                                                       std::to_string(body.size()) + "\r\n\r\n" + body)};
  };
  struct envelope_case
  {
    const char* name;
    std::string status_line;
    std::string body;
    bool succeeds;
    // Starts as 5 with the message "old". It stays so when the call succeeds, takes the daemon's
    // values when an error object is reported, and becomes 0 with an empty message when the status
    // or the parsing fails.
    std::int64_t code;     // the caller's error afterwards
    const char* message;
    std::uint64_t height;  // the caller's response afterwards (77 untouched)
    const char* logged;
  };
  // The rows fix the rules. No result and no error still succeeds, and the response becomes a
  // default one with height 0. A code of 0 fails if a message is present. An error wins over a
  // result beside it. An "error" that is not an object is ignored. A field that cannot be
  // converted, such as 9223372036854775808, one above the signed maximum, or a height of -1, fails
  // the whole call.
  const std::vector<envelope_case> cases = {
    {"result only", "200 OK", R"({"jsonrpc":"2.0","id":"0","result":{"height":5,"status":"OK"}})", true, 5, "old",
     5, ""},
    {"neither result nor error", "200 OK", R"({"jsonrpc":"2.0","id":"0"})", true, 5, "old", 0, ""},
    {"other id and version, or none", "200 OK", R"({"jsonrpc":"1.0","id":7,"result":{"height":6}})", true, 5, "old",
     6, ""},
    {"code 0 with a message", "200 OK", R"({"error":{"code":0,"message":"m"}})", false, 0, "m", 77,
     "RPC call of \"getheight\" returned error: 0, message: m"},
    {"code without message", "200 OK", R"({"error":{"code":-3}})", false, -3, "", 77,
     "RPC call of \"getheight\" returned error: -3, message: "},
    {"result beside an error", "200 OK", R"({"result":{"height":9},"error":{"code":-32601,"message":"Method not found"}})",
     false, -32601, "Method not found", 77, "returned error: -32601, message: Method not found"},
    {"error that is a text", "200 OK", R"({"result":{"height":4},"error":"bad"})", true, 5, "old", 4, ""},
    {"error that is a number", "200 OK", R"({"result":{"height":4},"error":3})", true, 5, "old", 4, ""},
    {"code above the signed range", "200 OK", R"({"error":{"code":9223372036854775808}})", false, 0, "", 77,
     "uint value overhead: try to set value 9223372036854775808 to type l with max possible value = 9223372036854775807"},
    {"code as a fraction", "200 OK", R"({"error":{"code":1.5}})", false, 0, "", 77,
     "WRONG DATA CONVERSION: from type=d to type l"},
    {"code as a flag", "200 OK", R"({"error":{"code":true}})", false, 0, "", 77,
     "WRONG DATA CONVERSION: from type=b to type l"},
    {"result of the wrong kind", "200 OK", R"({"result":{"height":-1}})", false, 0, "", 77,
     "Exception on unserializing: "},
    {"status 204", "204 No Content", "", false, 0, "", 77,
     "Failed to invoke http request to  /json_rpc, wrong response code: 204"},
    {"status 301", "301 Moved Permanently", "{}", false, 0, "", 77, "wrong response code: 301"},
    {"status 500", "500 Internal Server Error", "{}", false, 0, "", 77, "wrong response code: 500"},
  };
  for (const envelope_case& c : cases)
  {
    SCOPED_TRACE(c.name);
    // A new server and client per case, as the script holds a single answer. It also keeps a
    // connection closed or spoiled by one case from affecting the next.
    kavrel_test::scripted_server server{{answer(c.status_line, c.body)}};
    http::http_simple_client client;
    client.set_server("127.0.0.1", server.port_text(), boost::none, nu::ssl_options_t{nu::ssl_support_t::disabled});
    COMMAND_RPC_GET_HEIGHT::request req;
    COMMAND_RPC_GET_HEIGHT::response res;
    res.height = 77;
    quex::json_rpc::error error{5, "old"};
    log_capture log{"*:INFO"};
    EXPECT_EQ(c.succeeds, nu::invoke_http_json_rpc("/json_rpc", "getheight", req, res, error, client, 5000ms))
      << log.all_text();
    EXPECT_EQ(c.code, error.code);
    EXPECT_EQ(c.message, error.message);
    EXPECT_EQ(c.height, res.height);
    if (*c.logged)
    {
      // At least once, not exactly once as in the fault table: here the fragment may turn up in
      // more than one record.
      EXPECT_LE(1u, log.count(c.logged)) << log.all_text();
    }
    else
    {
      // Cases without an expected record must also be quiet: neither an error report from the call
      // nor a conversion failure from the parser.
      EXPECT_EQ(0u, log.count("net.http", "returned error")) << log.all_text();
      EXPECT_EQ(0u, log.count("Exception on unserializing")) << log.all_text();
    }
  }

  // A binary answer of the header alone, or less, is no document.
  for (const std::string& body : {std::string(), std::string("\x01\x11\x01\x01\x01\x01\x02\x01\x01", 9)})
  {
    // The status is 200, so it is the body that makes the call fail. The size printed on failure,
    // 0 or 9, tells which of the two it was.
    kavrel_test::scripted_server server{{answer("200 OK", body)}};
    http::http_simple_client client;
    client.set_server("127.0.0.1", server.port_text(), boost::none, nu::ssl_options_t{nu::ssl_support_t::disabled});
    COMMAND_RPC_GET_HASHES_FAST::request req;
    COMMAND_RPC_GET_HASHES_FAST::response res;
    res.current_height = 77;
    EXPECT_FALSE(nu::invoke_http_bin("/gethashes.bin", req, res, client, 5000ms)) << body.size();
    EXPECT_EQ(77u, res.current_height);
  }
}

namespace
{
  // A request the binary writer cannot store: an entry name longer than
  // its one-byte length.
  const char* overlong_name()
  {
    // Static, so that the pointer from c_str() stays valid after the return; the serialization map
    // uses it as the entry's name.
    static const std::string name(255, 'n');
    return name.c_str();
  }

  // The value itself is an ordinary string, so the name is the one thing that can make storing
  // fail. The map gives it the members that invoke_http_bin needs from a request.
  struct unstorable_request
  {
    std::string value = "v";

    BEGIN_KV_SERIALIZE_MAP()
      KV_SERIALIZE_N(value, overlong_name())
    END_KV_SERIALIZE_MAP()
  };
}

// A binary request that cannot be stored fails before anything is sent,
// with a record of the call helper's own.
TEST(daemon_calls, a_request_that_cannot_be_stored_fails_with_its_record)
{
  // A fresh daemon, so its call count starts at 0 and the check below can ask for exactly 0.
  loopback_daemon daemon;
  auto client = client_for(daemon);
  unstorable_request req;
  COMMAND_RPC_GET_HASHES_FAST::response res;
  res.current_height = 77;
  log_capture log{"*:INFO"};
  EXPECT_FALSE(nu::invoke_http_bin("/gethashes.bin", req, res, *client, 10000ms));
  EXPECT_EQ(77u, res.current_height);
  // The failure comes before any traffic: the daemon has seen no call, and the response keeps its
  // marker of 77.
  EXPECT_EQ(0u, daemon.calls("/gethashes.bin"));
  EXPECT_EQ(1u, log.count("net.http", "Failed to store the request to  /gethashes.bin")) << log.all_text();
}

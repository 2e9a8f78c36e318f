// Transfers, sweeps, relaying, estimates and frozen outputs over HTTP: a
// funded wallet on one server pays a second wallet that another server
// serves, against the chain of the engine's send tests (made once per test
// program and put back as it was after each case) on both back ends: the
// verifying loopback daemon, and a node core holding the same blocks.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <ctime>
#include <future>
#include <memory>
#include <optional>
#include <tuple>

#include "allocation_probe.h"
#include "hex.h"
#include "log_capture.h"
#include "quillstone_basic/tx_hashing.h"
#include "rpc_json_text.h"
#include "rpc_server_fixture.h"
#include "wallet_rpc_back_ends.h"
#include "storages/portable_storage_template_helper.h"
#include "wallet/errors/wallet_errors.h"
#include "wallet2_send_test_support.h"

using namespace rpc_server_test;
using kavrel_test::shared_chain;

namespace
{
  namespace wrpc = tools::wallet_rpc;

  constexpr std::uint64_t coin = kavrel_test::send_chain::paid;  // each owned output holds one

  // The result of an "ok" answer read back into its response record.
  template <class t_response>
  t_response result_of(const answer& a)
  {
    EXPECT_EQ(a.code, "ok") << a.text;
    t_response res{};
    EXPECT_TRUE(quex::serialization::load_t_from_json(res, a.text)) << a.text;
    return res;
  }

  quillstone::transaction tx_of_hex(const std::string& hex)
  {
    std::string blob;
    EXPECT_TRUE(quex::from_hex::to_string(blob, quex::span<const char>(hex.data(), hex.size())));
    quillstone::transaction tx;
    crypto::hash id;
    EXPECT_TRUE(quillstone::parse_and_validate_tx_from_blob(blob, tx, id));
    return tx;
  }

  std::string destination(std::uint64_t amount, const std::string& address)
  {
    return R"({"amount":)" + std::to_string(amount) + R"(,"address":")" + address + "\"}";
  }

  std::string transfer_params(const std::vector<std::string>& destinations, const std::string& more = "")
  {
    std::string list;
    for (const std::string& d : destinations)
      list += (list.empty() ? "" : ",") + d;
    return R"({"destinations":[)" + list + "]" + (more.empty() ? "" : "," + more) + "}";
  }

  // The owner's wallet of the shared chain on a back end and the key images
  // of its four outputs, in chain order.
  struct owner
  {
    std::unique_ptr<tools::wallet2> wallet;
    std::vector<std::string> key_images;
    explicit owner(back_end on) : wallet(owner_wallet_on(on))
    {
      for (const auto& td : peek::cache(*wallet).m_transfers)
        key_images.push_back(quex::hex_of(td.m_key_image));
    }
  };

  // A wallet of someone else on the same daemon, with its first account.
  std::unique_ptr<tools::wallet2> receiver_wallet(const kavrel_test::served_chain& daemon)
  {
    auto w = kavrel_test::wallet_for(daemon);
    peek::cache(*w).m_blockchain.push_back(daemon.block_id(0));
    // The chain's blocks are dated long before these keys were made.
    peek::identity(*w).m_account.set_createtime(0);
    peek::settings(*w).m_subaddress_lookahead_major = 2;
    peek::settings(*w).m_subaddress_lookahead_minor = 5;
    peek::cache(*w).m_account_public_address = peek::identity(*w).m_account.get_keys().m_account_address;
    w->add_subaddress_account("Primary account");
    return w;
  }

  std::string miner_address() { return quillstone::get_account_address_as_str(quillstone::MAINNET, false, shared_chain().miner.address()); }

  std::vector<std::string> pool_hashes(const kavrel_test::served_chain& daemon)
  {
    std::vector<std::string> ids;
    for (const crypto::hash& id : daemon.pool_ids())
      ids.push_back(quex::hex_of(id));
    return ids;
  }
}

// The cases that send and mine, on both back ends.
class wallet_rpc_on_transfer_sent : public on_both_back_ends
{
};
INSTANTIATE_TEST_SUITE_P(on, wallet_rpc_on_transfer_sent, ::testing::Values(back_end::memory, back_end::node),
                         kavrel_test::back_end_name());

TEST_P(wallet_rpc_on_transfer_sent, pays_a_subaddress_and_an_integrated_address_that_the_receiver_then_sees)
{
  auto& chain = shared_chain();
  kavrel_test::served_chain& daemon = served();
  auto receiver = receiver_wallet(daemon);
  const std::string subaddress = receiver->get_subaddress_as_str({0, 1});
  crypto::hash8 payment_id;
  for (std::size_t i = 0; i < sizeof(payment_id.data); ++i)
    payment_id.data[i] = static_cast<char>(i + 1);
  const std::string integrated = receiver->get_integrated_address_as_str(payment_id);
  owner o(GetParam());
  running_server payer({}, std::move(o.wallet));

  // A subaddress among two payees: one additional key per output, each 64
  // digits after the transaction key's.
  const std::string main_address = receiver->get_account().get_public_address_str(quillstone::MAINNET);
  const auto paid = result_of<wrpc::single_transfer_response>(python_call(
    payer, call("transfer", transfer_params({destination(3 * coin / 10, subaddress), destination(2 * coin / 10, main_address)},
                                            R"("get_tx_key":true,"get_tx_hex":true)"))));
  EXPECT_EQ(paid.amount, 5 * coin / 10);
  EXPECT_EQ(paid.amounts_by_dest.amounts, (std::vector<std::uint64_t>{3 * coin / 10, 2 * coin / 10}));
  EXPECT_GT(paid.fee, 0u);
  EXPECT_GT(paid.weight, 0u);
  EXPECT_TRUE(paid.tx_metadata.empty());  // not asked for
  const quillstone::transaction tx = tx_of_hex(paid.tx_blob);
  EXPECT_EQ(quex::hex_of(quillstone::get_transaction_hash(tx)), paid.tx_hash);
  EXPECT_EQ(paid.tx_key.size(), 64 * (1 + tx.vout.size())) << paid.tx_key;
  ASSERT_EQ(paid.spent_key_images.key_images.size(), tx.vin.size());
  for (const std::string& ki : paid.spent_key_images.key_images)
    EXPECT_NE(std::find(o.key_images.begin(), o.key_images.end(), ki), o.key_images.end()) << ki;

  // The integrated address's id travels as an encrypted payment id nonce:
  // tag 02, length 9, kind 01, then the 8 bytes.
  const auto with_id = result_of<wrpc::single_transfer_response>(python_call(
    payer, call("transfer", transfer_params({destination(2 * coin / 10, integrated)}, R"("get_tx_hex":true)"))));
  const quillstone::transaction id_tx = tx_of_hex(with_id.tx_blob);
  const std::vector<std::uint8_t> nonce_head{0x02, 0x09, 0x01};
  EXPECT_NE(std::search(id_tx.extra.begin(), id_tx.extra.end(), nonce_head.begin(), nonce_head.end()),
            id_tx.extra.end());
  std::vector<std::string> sent{paid.tx_hash, with_id.tx_hash};
  std::sort(sent.begin(), sent.end());
  std::vector<std::string> pool = pool_hashes(daemon);
  std::sort(pool.begin(), pool.end());
  EXPECT_EQ(pool, sent);

  // The payer records them as pending until a refresh sees them mined.
  const auto pending = result_of<wrpc::COMMAND_RPC_GET_TRANSFERS::response_t>(
    python_call(payer, call("get_transfers", R"({"pending":true})")));
  ASSERT_EQ(pending.pending.size(), 2u);

  // Sizes from counts: 12 fixed + 2 * 16 + 39 per input + 38 per output + 44
  // extra + (2 * (6 + 1) + 6) * 32 + 3 for the range proof of two outputs +
  // 32 * 16 + 64 per CLSAG + 1 view tag per output + 32 per input + 40 per
  // output = 1536 bytes, and no clawback under three outputs. One output is
  // priced as two, ring size 0 as the fork's minimum (16); counts past the
  // estimate's bound, near 2^31 and beyond, are refused.
  const auto estimate = [](const std::string& inputs, const std::string& ring, const std::string& outputs) {
    return call("estimate_tx_size_and_weight",
                R"({"n_inputs":)" + inputs + R"(,"ring_size":)" + ring + R"(,"n_outputs":)" + outputs + "}");
  };
  const std::string refused = "Failed to determine size and weight";
  expect_answers(payer, {
    {estimate("1", "16", "2"), "ok", R"({"size":1536,"weight":1536})"},
    {estimate("1", "16", "1"), "ok", R"({"size":1536,"weight":1536})"},
    {estimate("1", "0", "2"), "ok", R"({"size":1536,"weight":1536})"},
    {estimate("1048576", "16", "2"), "ok", R"({"size":)"},
    {estimate("0", "16", "2"), "-1", refused},
    {estimate("1048577", "16", "2"), "-1", refused},
    {estimate("2147483647", "16", "2"), "-1", refused},
    {estimate("2147483648", "16", "2"), "-1", refused},
    {estimate("4294967295", "16", "2"), "-1", refused},
    {estimate("1", "2147483648", "2"), "-1", refused},
    {estimate("1", "16", "2147483648"), "-1", refused},
    {estimate("2147483647", "4294967295", "2147483647"), "-1", refused},
    {call("get_default_fee_priority"), "ok", R"({"priority":1})"},
  });

  // The payer's thread ends before this thread scans with the same
  // software device.
  payer.stop();
  daemon.mine_pool(chain.miner.address());
  std::uint64_t fetched = 0;
  receiver->refresh(true, 0, fetched);
  running_server payee({}, std::move(receiver));
  const auto received = result_of<wrpc::COMMAND_RPC_GET_TRANSFERS::response_t>(
    python_call(payee, call("get_transfers", R"({"in":true})")));
  // The subaddress's output and the main address's in one transaction, the
  // integrated address's in the other with its id.
  std::vector<std::tuple<std::string, std::uint64_t, std::uint32_t>> seen;
  for (const wrpc::transfer_entry& e : received.in)
  {
    EXPECT_EQ(e.type, "in");
    seen.emplace_back(e.txid, e.amount, e.subaddr_index.minor);
    if (e.txid == with_id.tx_hash)
      EXPECT_EQ(e.payment_id, "0102030405060708");
  }
  std::sort(seen.begin(), seen.end());
  std::vector<std::tuple<std::string, std::uint64_t, std::uint32_t>> expected{
    {paid.tx_hash, 2 * coin / 10, 0}, {paid.tx_hash, 3 * coin / 10, 1}, {with_id.tx_hash, 2 * coin / 10, 0}};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(seen, expected);
}

TEST_P(wallet_rpc_on_transfer_sent, kept_back_then_relayed_and_frozen_outputs_left_alone)
{
  kavrel_test::served_chain& daemon = served();
  owner o(GetParam());
  const std::vector<std::string> ki = o.key_images;
  running_server s({}, std::move(o.wallet));
  const auto ki_param = [](const std::string& k) { return R"({"key_image":")" + k + "\"}"; };
  const std::string unknown = std::string(64, '0');
  expect_answers(s, {
    {call("frozen", ki_param(ki[0])), "ok", R"({"frozen":false})"},
    {call("freeze", ki_param(ki[0])), "ok", "{}"},
    {call("freeze", ki_param(ki[0])), "ok", "{}"},
    {call("frozen", ki_param(ki[0])), "ok", R"({"frozen":true})"},
    {call("freeze", ki_param(ki[1])), "ok", "{}"},
    {call("freeze", ki_param(ki[2])), "ok", "{}"},
    {call("freeze", ki_param(unknown)), "-1", "Key image not found"},
    {call("thaw", ki_param(unknown)), "-1", "Key image not found"},
    {call("frozen", ki_param(unknown)), "-1", "Key image not found"},
  });

  // More than the outputs left unfrozen hold: the engine's refusal, mapped,
  // and nothing sent.
  expect_answers(s, {{call("transfer", transfer_params({destination(2 * coin, miner_address())})), "-17",
                      "not enough money"}});
  EXPECT_EQ(daemon.calls("/sendrawtransaction"), 0u);

  // Three of four outputs frozen: the kept-back transfer spends the fourth.
  // Its metadata holds the transaction's secret keys: no log record, at any
  // level, carries it or the key.
  kavrel_test::log_capture log("*:TRACE");
  const auto kept = result_of<wrpc::single_transfer_response>(python_call(
    s, call("transfer", transfer_params({destination(coin / 2, miner_address())},
                                        R"("do_not_relay":true,"get_tx_metadata":true,"get_tx_key":true)"))));
  ASSERT_EQ(kept.tx_key.size(), 64u);
  EXPECT_EQ(kept.spent_key_images.key_images, std::vector<std::string>{ki[3]});
  EXPECT_FALSE(kept.tx_hash.empty());
  EXPECT_TRUE(pool_hashes(daemon).empty());
  EXPECT_EQ(daemon.calls("/sendrawtransaction"), 0u);
  expect_answers(s, {{call("get_transfers", R"({"pending":true})"), "ok", "{}"}});

  std::string odd = kept.tx_metadata;
  odd.pop_back();
  std::string not_hex = kept.tx_metadata;
  not_hex[10] = 'g';
  std::string cut = kept.tx_metadata.substr(0, kept.tx_metadata.size() - 2);
  tools::wallet2::pending_tx record;
  ASSERT_EQ(tools::read_relay_metadata(kept.tx_metadata, false, record), tools::relay_metadata_read::ok);
  record.selected_transfers = {0};
  const std::string forged = tools::pending_tx_to_hex(record);
  // Another transaction spending the same output, kept back too.
  const auto rival = result_of<wrpc::single_transfer_response>(python_call(
    s, call("sweep_single", R"({"key_image":")" + ki[3] + R"(","address":")" + miner_address() +
                              R"(","do_not_relay":true,"get_tx_metadata":true})")));
  ASSERT_NE(rival.tx_hash, kept.tx_hash);
  expect_answers(s, {
    {call("relay_tx", R"({"hex":")" + odd + "\"}"), "-26", "Failed to parse hex."},
    {call("relay_tx", R"({"hex":")" + not_hex + "\"}"), "-26", "Failed to parse hex."},
    {call("relay_tx", R"({"hex":")" + cut + "\"}"), "-27", "Failed to parse tx metadata."},
    {call("relay_tx", R"({"hex":"00"})"), "-27", "Failed to parse tx metadata."},
    // Past the bound nothing is decoded, even valid digits.
    {call("relay_tx", R"({"hex":")" + std::string(2 * tools::max_relay_metadata_bytes + 2, '0') + "\"}"), "-27",
     "Failed to parse tx metadata."},
    // A record naming an output of the wallet that its transaction does not
    // spend is refused before anything is sent.
    {call("relay_tx", R"({"hex":")" + forged + "\"}"), "-4", "Failed to commit tx."},
    {call("relay_tx", R"({"hex":")" + kept.tx_metadata + "\"}"), "ok", R"({"tx_hash":")" + kept.tx_hash + "\"}"},
    // Sent again, it is one the daemon holds already: no double spend of
    // its own inputs.
    {call("relay_tx", R"({"hex":")" + kept.tx_metadata + "\"}"), "ok", R"({"tx_hash":")" + kept.tx_hash + "\"}"},
    // The rival's input is spent now: the daemon refuses it, and the answer
    // says why.
    {call("relay_tx", R"({"hex":")" + rival.tx_metadata + "\"}"), "-4",
     "Failed to commit tx. transaction was rejected by daemon: double spend"},
    {call("get_transfers", R"({"pending":true})"), "ok", kept.tx_hash},
  });
  EXPECT_EQ(pool_hashes(daemon), std::vector<std::string>{kept.tx_hash});
  EXPECT_EQ(daemon.calls("/sendrawtransaction"), 3u);  // the relay, its repeat, the rival
  EXPECT_EQ(log.count(kept.tx_metadata.substr(0, 64)), 0u);
  EXPECT_EQ(log.count(kept.tx_metadata.substr(kept.tx_metadata.size() - 64)), 0u);
  EXPECT_EQ(log.count(kept.tx_key), 0u);
  EXPECT_EQ(log.count(rival.tx_metadata.substr(0, 64)), 0u);
  EXPECT_GT(log.count("wallet.rpc", "relay_tx"), 0u) << log.all_text().substr(0, 2000);

  // A sweep of one output pays everything it holds, less the fee; a frozen
  // one is not there to sweep.
  const std::string sweep_frozen =
    R"({"key_image":")" + ki[0] + R"(","address":")" + miner_address() + R"(","do_not_relay":true})";
  expect_answers(s, {
    {call("sweep_single", sweep_frozen), "-1", "No outputs found"},
    {call("thaw", ki_param(ki[0])), "ok", "{}"},
    {call("frozen", ki_param(ki[0])), "ok", R"({"frozen":false})"},
  });
  const auto single = result_of<wrpc::single_transfer_response>(python_call(
    s, call("sweep_single", R"({"key_image":")" + ki[0] + R"(","address":")" + miner_address() +
                              R"(","do_not_relay":true,"get_tx_key":true})")));
  EXPECT_EQ(single.spent_key_images.key_images, std::vector<std::string>{ki[0]});
  EXPECT_EQ(single.amount + single.fee, coin);
  EXPECT_EQ(single.tx_key.size() % 64, 0u);
  EXPECT_FALSE(single.tx_key.empty());
  expect_answers(s, {
    {call("sweep_single", R"({"key_image":")" + ki[0].substr(1) + R"(","address":")" + miner_address() + "\"}"),
     "-10", "failed to parse key image"},
  });
}

TEST_P(wallet_rpc_on_transfer_sent, a_relay_retried_once_its_transaction_is_mined_is_answered_and_changes_nothing)
{
  auto& chain = shared_chain();
  kavrel_test::served_chain& daemon = served();
  owner o(GetParam());
  const auto ahead = std::make_shared<std::atomic<std::time_t>>(0);
  peek::services(*o.wallet).clock = [ahead] { return std::time(nullptr) + ahead->load(); };
  running_server s({}, std::move(o.wallet));
  const auto balance = [&s] {
    return result_of<wrpc::COMMAND_RPC_GET_BALANCE::response_t>(python_call(s, call("get_balance"))).balance;
  };
  const std::uint64_t unpaid = balance();
  const auto kept = result_of<wrpc::single_transfer_response>(python_call(
    s, call("transfer", transfer_params({destination(coin / 2, miner_address())},
                                        R"("do_not_relay":true,"get_tx_metadata":true)"))));
  const std::string relay = call("relay_tx", R"({"hex":")" + kept.tx_metadata + "\"}");
  // The daemon takes the transaction; its answer never reads.
  const kavrel_test::daemon_front::handler lose_answer = [](const std::string&,
                                                            const std::function<std::string()>& builtin) {
    builtin();
    return std::string("{");
  };
  {
    kavrel_test::scoped_handler lost(daemon, "/sendrawtransaction", lose_answer);
    const answer first = python_call(s, relay);
    EXPECT_EQ(first.code, "-54") << first.text;
  }
  EXPECT_EQ(pool_hashes(daemon), std::vector<std::string>{kept.tx_hash});
  daemon.mine_pool(chain.miner.address());
  ASSERT_EQ(python_call(s, call("refresh")).code, "ok");
  const std::uint64_t paid = balance();
  EXPECT_LT(paid, unpaid);

  // Relayed again, its answer read or lost: the success it was.
  for (const bool lose : {false, true})
  {
    SCOPED_TRACE(lose ? "answer lost" : "answered");
    std::optional<kavrel_test::scoped_handler> lost;
    if (lose)
      lost.emplace(daemon, "/sendrawtransaction", lose_answer);
    // Checked without the request in the message: the metadata holds the
    // transaction's secret keys.
    const answer again = python_call(s, relay);
    EXPECT_EQ(again.code, "ok") << again.text;
    EXPECT_EQ(again.text, R"({"tx_hash":")" + kept.tx_hash + "\"}");
  }
  const auto history = result_of<wrpc::COMMAND_RPC_GET_TRANSFERS::response_t>(
    python_call(s, call("get_transfers", R"({"out":true,"pending":true,"failed":true})")));
  ASSERT_EQ(history.out.size(), 1u);
  EXPECT_EQ(history.out[0].txid, kept.tx_hash);
  EXPECT_TRUE(history.pending.empty());
  EXPECT_TRUE(history.failed.empty());
  EXPECT_EQ(balance(), paid);

  // Past the 500 s an unmined transfer waits, a refresh fails nothing: the
  // outputs the chain spent stay spent.
  ahead->store(501);
  ASSERT_EQ(python_call(s, call("refresh")).code, "ok");
  const auto outputs = result_of<wrpc::COMMAND_RPC_INCOMING_TRANSFERS::response_t>(
    python_call(s, call("incoming_transfers", R"({"transfer_type":"all"})")));
  for (const std::string& ki : kept.spent_key_images.key_images)
  {
    const auto output = std::find_if(outputs.transfers.begin(), outputs.transfers.end(),
                                     [&ki](const wrpc::transfer_details& td) { return td.key_image == ki; });
    ASSERT_NE(output, outputs.transfers.end()) << ki;
    EXPECT_TRUE(output->spent) << ki;
  }
  EXPECT_EQ(balance(), paid);
}

TEST_P(wallet_rpc_on_transfer_sent, split_and_swept_lists_and_a_relay_refused_midway)
{
  kavrel_test::served_chain& daemon = served();
  running_server s({}, owner(GetParam()).wallet);
  // One transaction carries at most 16 outputs, change included: sixteen
  // payees need two.
  std::vector<std::string> payees;
  for (int i = 0; i < 16; ++i)
    payees.push_back(destination(coin / 100, miner_address()));
  expect_answers(s, {{call("transfer", transfer_params(payees)), "-18",
                      "Transaction would be too large.  try /transfer_split."}});
  EXPECT_TRUE(pool_hashes(daemon).empty());

  const auto split = result_of<wrpc::split_transfer_response>(python_call(
    s, call("transfer_split", transfer_params(payees, R"("do_not_relay":true,"get_tx_keys":true,"get_tx_hex":true)"))));
  const std::size_t n = split.tx_hash_list.size();
  EXPECT_EQ(n, 2u);
  EXPECT_EQ(split.tx_key_list.size(), n);
  EXPECT_EQ(split.amount_list.size(), n);
  EXPECT_EQ(split.fee_list.size(), n);
  EXPECT_EQ(split.weight_list.size(), n);
  EXPECT_EQ(split.tx_blob_list.size(), n);
  EXPECT_EQ(split.amounts_by_dest_list.size(), n);
  EXPECT_EQ(split.spent_key_images_list.size(), n);
  EXPECT_TRUE(split.tx_metadata_list.empty());
  std::uint64_t total = 0;
  std::size_t paid_outputs = 0;
  for (std::size_t i = 0; i < n; ++i)
  {
    total += split.amount_list[i];
    paid_outputs += split.amounts_by_dest_list[i].amounts.size();
    EXPECT_EQ(quex::hex_of(quillstone::get_transaction_hash(tx_of_hex(split.tx_blob_list[i]))), split.tx_hash_list[i]);
  }
  EXPECT_EQ(total, 16 * coin / 100);
  EXPECT_EQ(paid_outputs, 16u);
  EXPECT_TRUE(pool_hashes(daemon).empty());

  // The same wallet on a server of its own, whose transactions are light
  // enough to hold one input each, so its sweeps come in several. The first
  // server's thread ends first: both engines use the one software device.
  s.stop();
  owner o(GetParam());
  peek::daemon(*o.wallet).m_upper_tx_weight_limit = 1800;
  const std::vector<std::string> ki = o.key_images;
  running_server sweeper({}, std::move(o.wallet));

  // Three outputs left to sweep, one transaction each (as the last sweep
  // below shows); the daemon takes the first and refuses the second, so the
  // third is never sent.
  expect_answers(sweeper, {{call("freeze", R"({"key_image":")" + ki[3] + "\"}"), "ok", "{}"}});
  std::atomic<std::size_t> sent{0};
  kavrel_test::log_capture info("wallet.rpc:INFO");
  std::string refused;
  {
    kavrel_test::scoped_handler refuse_second(
      daemon, "/sendrawtransaction", [&](const std::string&, const std::function<std::string()>& builtin) {
        return ++sent == 1 ? builtin() : std::string(R"({"status":"Failed","reason":"fee too low","fee_too_low":true})");
      });
    const auto answer = python_call(sweeper, call("sweep_all", R"({"address":")" + miner_address() + "\"}"));
    EXPECT_EQ(answer.code, "-4") << answer.text;
    refused = answer.text;
  }
  EXPECT_EQ(sent, 2u);
  const std::vector<std::string> pool = pool_hashes(daemon);
  ASSERT_EQ(pool.size(), 1u);
  EXPECT_EQ(info.count("wallet.rpc", "already relayed: " + pool[0]), 1u);
  const std::string tail = ", already relayed: " + pool[0];
  ASSERT_GE(refused.size(), tail.size());
  EXPECT_EQ(refused.substr(refused.size() - tail.size()), tail) << refused;
  // The daemon's reason is the client's to see, not only the log's.
  EXPECT_EQ(refused.rfind("transaction was rejected by daemon: fee too low, already relayed: ", 0), 0u) << refused;
  expect_answers(sweeper, {{call("get_transfers", R"({"pending":true})"), "ok", pool[0]}});

  // What is left goes out in as many transactions, each list one entry per
  // transaction, keys only when asked.
  expect_answers(sweeper, {{call("thaw", R"({"key_image":")" + ki[3] + "\"}"), "ok", "{}"}});
  const auto swept = result_of<wrpc::split_transfer_response>(python_call(
    sweeper, call("sweep_all", R"({"address":")" + miner_address() + R"(","do_not_relay":true,"get_tx_metadata":true})")));
  EXPECT_EQ(swept.tx_hash_list.size(), 3u);
  EXPECT_EQ(swept.amount_list.size(), 3u);
  EXPECT_EQ(swept.fee_list.size(), 3u);
  EXPECT_EQ(swept.tx_metadata_list.size(), 3u);
  EXPECT_TRUE(swept.tx_key_list.empty());
  for (std::size_t i = 0; i < swept.amount_list.size(); ++i)
    EXPECT_EQ(swept.amount_list[i] + swept.fee_list[i], coin);
}

TEST(wallet_rpc_on_transfer, while_a_transfer_waits_for_its_daemon_reads_see_the_wallet_as_before_it)
{
  kavrel_test::served_chain& daemon = send_chain_on(back_end::memory);
  running_server s({}, owner(back_end::memory).wallet);
  const answer before = python_call(s, call("get_balance"));
  ASSERT_EQ(before.code, "ok");
  // The daemon holds the relay, the last thing the transfer asks of it
  // before the wallet records the spend, until the reads are done (20 s at
  // most).
  std::atomic<int> relays{0};
  std::promise<void> reads_done;
  const std::shared_future<void> released = reads_done.get_future().share();
  kavrel_test::scoped_handler slow_relay(
    daemon, "/sendrawtransaction",
    [&relays, released](const std::string&, const std::function<std::string()>& builtin) {
      ++relays;
      released.wait_for(std::chrono::seconds(20));
      return builtin();
    });
  std::vector<timed_answer> sent;
  std::atomic<bool> answered{false};
  std::thread sender([&] {
    sent = timed_calls(s, {call("transfer", transfer_params({destination(coin / 2, miner_address())}))});
    answered = true;
  });
  for (int i = 0; i < 6000 && relays == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  const bool relaying = relays > 0;
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  // A read answered at once, from the wallet as it was; a change told the
  // wallet is busy.
  const auto beside = relaying ? timed_calls(s, {call("get_balance"), call("get_height"),
                                                 call("set_attribute", R"({"key":"k","value":"v"})")})
                               : std::vector<timed_answer>{};
  const bool still_waiting = !answered;
  reads_done.set_value();
  sender.join();
  ASSERT_TRUE(relaying) << "the transfer never reached its relay";
  ASSERT_EQ(beside.size(), 3u);
  EXPECT_TRUE(still_waiting) << "the relay was answered before the reads were made";
  EXPECT_EQ(beside[0].got.code, "ok") << beside[0].got.text;
  EXPECT_EQ(beside[0].got.text, before.text);
  EXPECT_EQ(beside[1].got.code, "ok") << beside[1].got.text;
  for (const auto& a : beside)
    EXPECT_LT(a.ms, 1000) << a.got.text;
  EXPECT_EQ(beside[2].got.code, "-53") << beside[2].got.text;
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].got.code, "ok") << sent[0].got.text;
  // Once it is answered, the spend is the wallet's.
  const answer after = python_call(s, call("get_balance"));
  EXPECT_EQ(after.code, "ok");
  EXPECT_NE(after.text, before.text);
}

TEST(wallet_rpc_on_transfer, a_send_a_stop_meets_on_its_way_is_named_and_keeps_its_key_whether_answered_or_cut)
{
  // The daemon holds one send as a daemon behind a proxy would: the request
  // has left the wallet, the server is told to stop (as by a signal), and
  // the daemon takes the transaction 1.2 s later, within the bound the stop
  // leaves a send's answer, or only once the client has its answer, past
  // it. Either way the answer names every transaction the daemon took, and
  // the wallet, stored at the stop and opened again, holds each one's key
  // and destinations.
  auto& chain = shared_chain();
  kavrel_test::served_chain& daemon = send_chain_on(back_end::memory);
  enum class road
  {
    transfer,
    relay_tx,
    sweep_all
  };
  const struct
  {
    const char* what;
    road on;
    int held;  // the send held, counted from 1
    bool cut;
    std::string code;
    std::size_t taken;  // transactions the daemon takes
  } cases[] = {
    {"transfer answered in the bound", road::transfer, 1, false, "ok", 1},
    {"transfer cut", road::transfer, 1, true, "-54", 1},
    {"relay_tx answered in the bound", road::relay_tx, 1, false, "ok", 1},
    {"relay_tx cut", road::relay_tx, 1, true, "-54", 1},
    // Four transactions of one input each: the fourth is never sent.
    {"sweep_all answered in the bound at its third send", road::sweep_all, 3, false, "-38", 3},
    {"sweep_all cut at its third send", road::sweep_all, 3, true, "-54", 3},
  };
  for (const auto& c : cases)
  {
    SCOPED_TRACE(c.what);
    kavrel_test::temp_dir dir;
    owner o(back_end::memory);
    if (c.on == road::sweep_all)
      peek::daemon(*o.wallet).m_upper_tx_weight_limit = 1800;
    peek::cache(*o.wallet).m_account_public_address = o.wallet->get_account().get_keys().m_account_address;
    peek::setup_keys(*o.wallet, quex::wipeable_string());
    peek::store_to(*o.wallet, dir.file("w"), quex::wipeable_string());
    std::atomic<bool> quit{false};
    running_server s({}, std::move(o.wallet), test_services(), digest_binding(), &quit);
    std::string request = call("transfer", transfer_params({destination(coin / 2, miner_address())}));
    if (c.on == road::relay_tx)
    {
      const auto kept = result_of<wrpc::single_transfer_response>(python_call(
        s, call("transfer", transfer_params({destination(coin / 2, miner_address())},
                                            R"("do_not_relay":true,"get_tx_metadata":true)"))));
      request = call("relay_tx", R"({"hex":")" + kept.tx_metadata + "\"}");
    }
    else if (c.on == road::sweep_all)
      request = call("sweep_all", R"({"address":")" + miner_address() + "\"}");

    std::atomic<int> sends{0};
    std::atomic<bool> taken{false};
    std::promise<void> answered;
    const std::shared_future<void> client_answered = answered.get_future().share();
    answer got;
    {
      kavrel_test::scoped_handler hold(
        daemon, "/sendrawtransaction", [&](const std::string&, const std::function<std::string()>& builtin) {
          if (++sends != c.held)
            return builtin();
          quit = true;
          if (c.cut)
            client_answered.wait_for(std::chrono::seconds(30));
          else
            std::this_thread::sleep_for(std::chrono::milliseconds(1200));
          std::string verdict = builtin();
          taken = true;
          return verdict;
        });
      got = python_call(s, request);
      answered.set_value();
      for (int i = 0; i < 3000 && sends >= c.held && !taken; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(got.code, c.code) << got.text;
    if (c.cut)
      EXPECT_NE(got.text.find("outcome unknown"), std::string::npos) << got.text;
    EXPECT_EQ(sends, c.held);
    const std::vector<std::string> pool = pool_hashes(daemon);
    EXPECT_EQ(pool.size(), c.taken);
    for (const std::string& hash : pool)
      EXPECT_NE(got.text.find(hash), std::string::npos) << hash << " not in " << got.text;

    // The server stopped itself; the program stores the wallet as it goes.
    s.stop();
    s.server->release_wallet();
    s.server.reset();
    daemon.mine_pool(chain.miner.address());
    auto reopened = kavrel_test::wallet_for(daemon);
    peek::load(*reopened, dir.file("w"), quex::wipeable_string());
    std::uint64_t fetched = 0;
    reopened->refresh(true, 0, fetched);
    running_server again({}, std::move(reopened));
    for (const std::string& hash : pool)
    {
      const std::string txid = R"({"txid":")" + hash + "\"}";
      const answer key = python_call(again, call("get_tx_key", txid));
      EXPECT_EQ(key.code, "ok") << hash << ": " << key.text;
      const answer transfer = python_call(again, call("get_transfer_by_txid", txid));
      EXPECT_EQ(transfer.code, "ok") << hash << ": " << transfer.text;
      EXPECT_NE(transfer.text.find(R"("destinations":[{"address":")" + miner_address()), std::string::npos)
        << transfer.text;
      EXPECT_NE(transfer.text.find(R"("type":"out")"), std::string::npos) << transfer.text;
    }
    again.stop();
    kavrel_test::loopback_daemon::all_back_to_pristine();
  }
}

TEST(wallet_rpc_on_transfer, answer_keys_are_the_transaction_key_then_each_additional_key)
{
  auto& chain = shared_chain();
  tools::wallet_rpc_server server;
  server.attach_wallet(kavrel_test::owner_wallet());
  tools::wallet2& w = *server_peek::wallet(server);
  std::vector<tools::wallet2::pending_tx> ptx = w.create_transactions_2(
    {quillstone::tx_destination_entry(coin / 10, chain.miner.address(), false)}, 15, 1, {}, 0, {});
  ASSERT_EQ(ptx.size(), 1u);
  crypto::secret_key additional[2];
  for (crypto::secret_key& k : additional)
  {
    crypto::public_key unused;
    crypto::generate_keys(unused, k);
  }
  ptx[0].additional_tx_keys.assign(std::begin(additional), std::end(additional));
  const auto key_hex = [](const crypto::secret_key& k) { return quex::to_hex::string(quex::as_byte_span(k)); };

  wrpc::single_transfer_response res{};
  quex::json_rpc::error er{};
  ASSERT_TRUE(server_peek::fill_response(server, ptx, {true, true, false, true}, res, er)) << er.message;
  EXPECT_EQ(res.tx_key.size(), 192u);
  EXPECT_EQ(res.tx_key, key_hex(ptx[0].tx_key) + key_hex(additional[0]) + key_hex(additional[1]));
  EXPECT_EQ(res.tx_hash, quex::hex_of(quillstone::get_transaction_hash(ptx[0].tx)));
  EXPECT_TRUE(res.tx_blob.empty());
  EXPECT_EQ(chain.daemon->calls("/sendrawtransaction"), 0u);

  // The metadata reads back into the same record.
  tools::wallet2::pending_tx back;
  ASSERT_EQ(tools::read_relay_metadata(res.tx_metadata, false, back), tools::relay_metadata_read::ok);
  EXPECT_EQ(tools::pending_tx_to_hex(back), res.tx_metadata);

  // An input that spends no key stops the answer before anything is sent.
  ptx[0].tx.vin.push_back(quillstone::txin_gen{7});
  wrpc::split_transfer_response list{};
  EXPECT_THROW(server_peek::fill_response(server, ptx, {false, false, false, false}, list, er),
               tools::error::unexpected_txin_type);
  EXPECT_TRUE(list.tx_hash_list.empty());
  EXPECT_EQ(chain.daemon->calls("/sendrawtransaction"), 0u);
}

TEST(wallet_rpc_on_transfer, no_input_mask_or_transaction_key_reaches_freed_memory_once_answered_or_relayed)
{
  // A transfer's metadata carries its inputs' masks and its secret keys,
  // its key text the keys. The answer is the client's, but no copy the
  // server makes on the way (the record's bytes and hex, the answer's text
  // as it is written and given the call's id) may go back to the heap
  // unwiped, nor what a relay reads back from such a text.
  auto& chain = shared_chain();
  tools::wallet_rpc_server server;
  server.attach_wallet(kavrel_test::owner_wallet());
  tools::wallet2& w = *server_peek::wallet(server);
  // Every transaction here spends the first output.
  for (std::size_t i = 1; i < peek::cache(w).m_transfers.size(); ++i)
    w.freeze(i);
  const rct::key mask = peek::cache(w).m_transfers[0].m_mask;
  std::vector<tools::wallet2::pending_tx> built = w.create_transactions_2(
    {quillstone::tx_destination_entry(coin / 10, chain.miner.address(), false)}, 15, 1, {}, 0, {});
  ASSERT_EQ(built.size(), 1u);
  ASSERT_EQ(built[0].construction_data.sources.at(0).mask, mask);
  const std::string metadata = tools::pending_tx_to_hex(built[0]);
  const std::string relay = call("relay_tx", R"({"hex":")" + metadata + "\"}");
  const std::string relay_cut = call("relay_tx", R"({"hex":")" + metadata.substr(0, metadata.size() - 2) + "\"}");

  const auto bytes_of = [](const auto& key) { return std::string(reinterpret_cast<const char*>(&key), sizeof(key)); };
  const auto hex_of = [](const auto& key) { return quex::to_hex::string(quex::as_byte_span(key)); };
  const std::vector<kavrel_test::watched_secret> masks = {{"the input's mask", bytes_of(mask)},
                                                          {"the input's mask in hex", hex_of(mask)}};
  const std::vector<kavrel_test::watched_secret> keys = {{"the transaction key", bytes_of(built[0].tx_key)},
                                                         {"the transaction key in hex", hex_of(built[0].tx_key)}};
  std::vector<kavrel_test::watched_secret> both = masks;
  both.insert(both.end(), keys.begin(), keys.end());

  // Built anew by the handler (so only the input's mask is known before).
  // The ids are longer than the one the answer is first written with.
  const std::string kept = R"("do_not_relay":true,"get_tx_hex":true,"get_tx_metadata":true,)";
  const std::string pay = destination(coin / 10, miner_address());
  const std::string transfer =
    call("transfer", transfer_params({pay}, kept + R"("get_tx_key":true)"), R"("a client's id")");
  const std::string split = call("transfer_split", transfer_params({pay}, kept + R"("get_tx_keys":true)"), "12345");
  kavrel_test::expect_no_step_frees(
    masks, {{"a transfer answered with its key and metadata",
             [&] { EXPECT_TRUE(answered_with(server, transfer, {"tx_key", "tx_metadata"})); }},
            {"a split transfer answered with its keys and metadata",
             [&] { EXPECT_TRUE(answered_with(server, split, {"tx_key_list", "tx_metadata_list"})); }}});

  // The key text of a transaction with additional keys, which a text grown
  // key by key would give back piece by piece.
  tools::wallet2::pending_tx with_additional = built[0];
  with_additional.additional_tx_keys.resize(2);
  for (crypto::secret_key& k : with_additional.additional_tx_keys)
  {
    crypto::public_key unused;
    crypto::generate_keys(unused, k);
  }
  kavrel_test::expect_no_step_frees(
    {{"the first additional key in hex", hex_of(with_additional.additional_tx_keys[0])},
     {"the transaction key in hex", hex_of(with_additional.tx_key)}},
    {{"the key text made",
      [&] {
        std::string text = tools::tx_keys_hex(with_additional);
        EXPECT_EQ(text.size(), 192u);
        tools::wipe_contents(text);
      }}});

  // Answered from the transaction built above, whose keys are known; then
  // relayed from its metadata, twice (the daemon holds it the second time),
  // and refused for a record cut short.
  kavrel_test::expect_no_step_frees(
    both, {{"a single answer filled, then dropped",
            [&] {
              wrpc::single_transfer_response res{};
              quex::json_rpc::error er{};
              EXPECT_TRUE(server_peek::fill_response(server, built, {true, true, true, true}, res, er)) << er.message;
            }},
           {"a list answer filled, then dropped",
            [&] {
              wrpc::split_transfer_response res{};
              quex::json_rpc::error er{};
              EXPECT_TRUE(server_peek::fill_response(server, built, {true, true, true, true}, res, er)) << er.message;
            }},
           {"a relay of the metadata", [&] { EXPECT_TRUE(answered_with(server, relay, {"tx_hash"})); }},
           {"a relay of a record cut short",
            [&] {
              const auto refused = direct_call(server, relay_cut);
              EXPECT_NE(refused.m_body.find("Failed to parse tx metadata."), std::string::npos) << refused.m_body;
            }}});
  EXPECT_EQ(chain.daemon->pool_ids(), std::vector<crypto::hash>{quillstone::get_transaction_hash(built[0].tx)});
}

namespace
{
  // A pending record in the older (portable archive) form, all empty or
  // zero but for its transaction's version, given as the archive writes
  // an integer: its byte count, then its bytes.
  std::string older_pending_record(const std::string& version)
  {
    return quex::to_hex::string(quex::strspan(std::string("\x01\x16serialization::archive"))) + "000000000000" +
           version + "0000000000ffff000000000000000000000000ffff000000000000000000000000ffff0000";
  }
}

TEST(wallet_rpc_on_transfer, relay_metadata_in_the_older_form_is_taken_only_when_the_current_form_writes_it)
{
  using tools::relay_metadata_read;
  const struct
  {
    const char* what;
    std::string hex;
    bool legacy_allowed;
    relay_metadata_read read;
  } cases[] = {
    {"version 2", older_pending_record("0102"), true, relay_metadata_read::ok},
    {"version 0", older_pending_record("00"), true, relay_metadata_read::unwritable},
    {"version 3", older_pending_record("0103"), true, relay_metadata_read::unwritable},
    {"version 2 where the older form is not read", older_pending_record("0102"), false,
     relay_metadata_read::bad_record},
  };
  for (const auto& c : cases)
  {
    SCOPED_TRACE(c.what);
    tools::wallet2::pending_tx ptx;
    ASSERT_EQ(tools::read_relay_metadata(c.hex, c.legacy_allowed, ptx), c.read);
    if (c.read != relay_metadata_read::ok)
      continue;
    // What is taken is handed back in the current form, which reads alone.
    const std::string current = tools::pending_tx_to_hex(ptx);
    tools::wallet2::pending_tx again;
    ASSERT_EQ(tools::read_relay_metadata(current, false, again), relay_metadata_read::ok);
    EXPECT_EQ(again.tx.version, 2u);
    EXPECT_EQ(tools::pending_tx_to_hex(again), current);
  }
}

TEST(wallet_rpc_on_transfer, requests_refused_before_any_work)
{
  auto wallet = test_wallet();
  const std::string own = wallet->get_account().get_public_address_str(quillstone::TESTNET);
  crypto::hash8 id1{}, id2{};
  id1.data[0] = 1;
  id2.data[0] = 2;
  const std::string integrated1 = wallet->get_integrated_address_as_str(id1);
  const std::string integrated2 = wallet->get_integrated_address_as_str(id2);
  running_server s({}, std::move(wallet));
  const std::string mainnet = miner_address();
  const auto transfer = [&](const std::vector<std::string>& destinations, const std::string& more = "") {
    return call("transfer", transfer_params(destinations, more));
  };
  const std::string one_id = "A single payment id is allowed per transaction";
  const std::string ki64 = std::string(64, 'a');
  expect_answers(s, {
    {transfer({destination(1, "nonsense")}, R"("unlock_time":5)"), "-50",
     "Transaction cannot have non-zero unlock time"},
    {transfer({}), "-20", "Transaction has no destination"},
    {call("transfer_split", transfer_params({})), "-20", "Transaction has no destination"},
    {transfer({destination(1, "nonsense")}), "-2", "WALLET_RPC_ERROR_CODE_WRONG_ADDRESS: nonsense"},
    {transfer({destination(1, mainnet)}), "-2", "WALLET_RPC_ERROR_CODE_WRONG_ADDRESS: " + mainnet},
    {transfer({destination(1, integrated1), destination(1, integrated2)}), "-5", one_id},
    {transfer({destination(1, integrated1)}, R"("payment_id":"0102030405060708")"), "-5", one_id},
    {transfer({destination(1, own)}, R"("payment_id":"0102030405060708")"), "-5",
     "Standalone payment IDs are obsolete. Use subaddresses or integrated addresses instead"},
    {call("sweep_all", R"({"address":"nonsense","outputs":0})"), "-2", "WALLET_RPC_ERROR_CODE_WRONG_ADDRESS: nonsense"},
    {call("sweep_all", R"({"address":")" + own + R"(","outputs":0})"), "-16",
     "Amount of outputs should be greater than 0."},
    {call("sweep_single", R"({"address":"nonsense","outputs":0})"), "-16",
     "Amount of outputs should be greater than 0."},
    {call("sweep_single", R"({"address":")" + own + R"(","key_image":")" + ki64.substr(1) + "\"}"), "-10",
     "failed to parse key image"},
    {call("freeze", R"({"key_image":""})"), "-1", "Must specify key image to freeze"},
    {call("thaw"), "-1", "Must specify key image to thaw"},
    {call("frozen"), "-1", "Must specify key image to check if frozen"},
    {call("freeze", R"({"key_image":")" + ki64 + "0\"}"), "-10", "failed to parse key image"},
    {call("frozen", R"({"key_image":")" + ki64 + "\"}"), "-1", "Key image not found"},
    {call("relay_tx", R"({"hex":"abc"})"), "-26", "Failed to parse hex."},
    {call("relay_tx", R"({"hex":")" + older_pending_record("00") + "\"}"), "-27",
     "Failed to parse tx metadata: the record, read in the older form, cannot be written in the current one."},
  });

  // Restricted mode asks but never spends or changes what may be spent.
  running_server restricted({"--restricted-rpc"}, test_wallet());
  const std::string refusal = "Command unavailable in restricted mode.";
  expect_answers(restricted, {
    {transfer({destination(1, own)}), "-7", refusal},
    {call("sweep_dust"), "-7", refusal},
    {call("relay_tx", R"({"hex":"00"})"), "-7", refusal},
    {call("freeze", R"({"key_image":")" + ki64 + "\"}"), "-7", refusal},
    {call("thaw", R"({"key_image":")" + ki64 + "\"}"), "-7", refusal},
    {call("frozen", R"({"key_image":")" + ki64 + "\"}"), "-1", "Key image not found"},
  });

  // A background wallet meets its refusal after the checks before it.
  auto background = test_wallet();
  peek::background(*background).m_is_background_wallet = true;
  running_server bg({}, std::move(background));
  const std::string bg_refusal = "This command is disabled for background wallets.";
  expect_answers(bg, {
    {transfer({destination(1, own)}, R"("unlock_time":1)"), "-50", "Transaction cannot have non-zero unlock time"},
    {transfer({destination(1, own)}), "-51", bg_refusal},
    {call("sweep_dust"), "-51", bg_refusal},
    {call("frozen", R"({"key_image":")" + ki64 + "\"}"), "-51", bg_refusal},
  });
}

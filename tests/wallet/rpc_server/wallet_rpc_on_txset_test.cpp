// The multisig key exchange over HTTP between three servers, each with a
// wallet of its own: prepare, make, then exchange rounds until all three
// answer the same group address; and the refusals of each step. Offline
// signing between a view-only and a cold server of one account against a
// daemon that verifies what it is sent (its chain made once for the
// program): describe, sign, submit, and a submit the daemon stops. Then a
// group's info exchange, a set signed and submitted over HTTP. The cases
// whose transaction is mined run on both back ends: the loopback daemon and
// a node core holding the same blocks.
#include <gtest/gtest.h>

#include <algorithm>
#include <unordered_set>
#include <variant>

#include "allocation_probe.h"
#include "hex.h"
#include "quillstone_basic/address_text.h"
#include "quillstone_basic/tx_hashing.h"
#include "log_capture.h"
#include "rpc_json_text.h"
#include "rpc_server_fixture.h"
#include "node_mirror.h"
#include "wallet_rpc_back_ends.h"
#include "serialization/binary_archive.h"
#include "span.h"
#include "wallet/files/tx_set_format.h"
#include "wallet2_multisig_chain.h"
#include "wallet2_multisig_test_support.h"
#include "wallet2_send_test_support.h"

using namespace rpc_server_test;

namespace
{
  // A wallet with new keys whose secrets are kept in the clear (as an
  // unattended program keeps them), so that the empty password opens them.
  std::unique_ptr<tools::wallet2> kex_wallet()
  {
    auto w = std::make_unique<tools::wallet2>(quillstone::TESTNET, 1, true);
    peek::identity(*w).m_account.generate();
    w->set_subaddress_lookahead(1, 1);
    w->add_subaddress_account("Primary account");
    return w;
  }

  std::vector<std::string> others(const std::vector<std::string>& messages, std::size_t i)
  {
    std::vector<std::string> out = messages;
    out.erase(out.begin() + static_cast<std::ptrdiff_t>(i));
    return out;
  }
}

TEST(wallet_rpc_on_txset, three_servers_make_a_two_of_three_wallet)
{
  std::vector<std::unique_ptr<running_server>> servers;
  for (int i = 0; i < 3; ++i)
    servers.push_back(std::make_unique<running_server>(std::vector<std::string>{}, kex_wallet()));

  std::vector<std::string> messages;
  for (auto& s : servers)
  {
    const auto a = python_call(*s, call("prepare_multisig", R"({"enable_multisig_experimental":true})"));
    ASSERT_EQ(a.code, "ok") << a.text;
    messages.push_back(result_field(a.text, "multisig_info"));
  }
  expect_answers(*servers[0], {
    {call("make_multisig", R"({"threshold":2,"multisig_info":[]})"), "-1",
     "multisig account: tried to set invalid threshold."},
    {call("exchange_multisig_keys", R"({"multisig_info":[]})"), "-31", "This wallet is not multisig"},
  });

  std::vector<std::string> next(3);
  for (std::size_t i = 0; i < 3; ++i)
  {
    const auto a = python_call(*servers[i], call("make_multisig", R"({"threshold":2,"multisig_info":)" +
                                                                    json_list(others(messages, i)) + "}"));
    ASSERT_EQ(a.code, "ok") << a.text;
    next[i] = result_field(a.text, "multisig_info");
  }
  expect_answers(*servers[0], {
    {call("is_multisig"), "ok", R"({"multisig":true,"ready":false,"threshold":2,"total":3})"},
    {call("prepare_multisig"), "-28", "This wallet is already multisig"},
    {call("make_multisig", R"({"threshold":2})"), "-28", "This wallet is already multisig"},
    {call("exchange_multisig_keys", R"({"multisig_info":[")" + next[1] + "\"]}"), "-33",
     "Needs multisig info from more participants"},
  });

  std::vector<std::string> addresses(3);
  for (int round = 0; round < 4 && addresses[0].empty(); ++round)
  {
    std::vector<std::string> answers(3);
    for (std::size_t i = 0; i < 3; ++i)
    {
      const auto a = python_call(*servers[i], call("exchange_multisig_keys",
                                                   R"({"multisig_info":)" + json_list(others(next, i)) + "}"));
      ASSERT_EQ(a.code, "ok") << a.text;
      answers[i] = result_field(a.text, "multisig_info");
      addresses[i] = result_field(a.text, "address");
    }
    next = answers;
  }
  ASSERT_FALSE(addresses[0].empty());
  EXPECT_EQ(addresses[1], addresses[0]);
  EXPECT_EQ(addresses[2], addresses[0]);
  expect_answers(*servers[2], {
    {call("is_multisig"), "ok", R"({"multisig":true,"ready":true,"threshold":2,"total":3})"},
  });
  servers[2]->stop();
  tools::wallet2& last = *server_peek::wallet(*servers[2]->server);
  bool ready = false;
  EXPECT_TRUE(last.multisig(&ready) && ready);
  EXPECT_EQ(last.get_account().get_public_address_str(quillstone::TESTNET), addresses[0]);
}

TEST(wallet_rpc_on_txset, key_exchange_refusals)
{
  auto watch_only = kex_wallet();
  peek::identity(*watch_only).m_watch_only = true;
  running_server w({}, std::move(watch_only));
  expect_answers(w, {
    {call("prepare_multisig", R"({"enable_multisig_experimental":true})"), "-29",
     "wallet is watch-only and cannot be made multisig"},
    {call("make_multisig", R"({"threshold":2})"), "-29", "wallet is watch-only and cannot be made multisig"},
  });
  // The switch was turned on before the refusal.
  w.stop();
  EXPECT_TRUE(server_peek::wallet(*w.server)->is_multisig_enabled());

  running_server r({"--restricted-rpc"}, kex_wallet());
  running_server none({}, nullptr);
  expect_answers(r, {
    {call("prepare_multisig"), "-7", "Command unavailable in restricted mode."},
    {call("is_multisig"), "ok", R"({"multisig":false,"ready":false,"threshold":0,"total":0})"},
  });
  expect_answers(none, {
    {call("is_multisig"), "-13", "No wallet file"},
    {call("exchange_multisig_keys"), "-13", "No wallet file"},
  });
}

namespace
{
  using kavrel_test::shared_chain;

  // The shared chain's owner as a view-only wallet that has not learnt its
  // key images yet (talking to the daemon of `on`), and as a cold wallet
  // that has never seen the chain.
  std::unique_ptr<tools::wallet2> owner_view_only(back_end on = back_end::memory)
  {
    auto& chain = shared_chain();
    kavrel_test::served_chain& daemon = send_chain_on(on);
    if (!daemon.pool_ids().empty())
      daemon.mine_pool(chain.miner.address());
    auto w = kavrel_test::wallet_for(daemon);
    kavrel_test::give_outputs(*w, daemon, chain.owner, chain.owned_outputs);
    const auto& keys = chain.owner.keys.get_keys();
    peek::identity(*w).m_account.create_from_viewkey(keys.m_account_address, keys.m_view_secret_key);
    peek::identity(*w).m_watch_only = true;
    // Outputs an earlier test of this process spent (the pool mined above)
    // stay out of reach.
    std::unordered_set<crypto::key_image> spent;
    for (std::uint64_t h = kavrel_test::send_chain::head_blocks + 1; h < daemon.height(); ++h)
      for (const quillstone::blobdata& blob : daemon.block_tx_blobs(h))
      {
        quillstone::transaction tx;
        crypto::hash id;
        if (quillstone::parse_and_validate_tx_from_blob(blob, tx, id))
          for (const quillstone::txin_v& in : tx.vin)
            if (const auto* to_key = std::get_if<quillstone::txin_to_key>(&in))
              spent.insert(to_key->k_image);
      }
    for (auto& td : peek::cache(*w).m_transfers)
    {
      td.m_frozen = spent.count(td.m_key_image) != 0;
      td.m_key_image_known = false;
      td.m_key_image_request = true;
    }
    peek::cache(*w).m_key_images.clear();
    return w;
  }

  std::unique_ptr<tools::wallet2> owner_cold()
  {
    auto& chain = shared_chain();
    auto w = kavrel_test::wallet_for(*chain.daemon);
    const auto& keys = chain.owner.keys.get_keys();
    peek::identity(*w).m_account.create_from_keys(keys.m_account_address, keys.m_spend_secret_key,
                                                  keys.m_view_secret_key);
    peek::cache(*w).m_subaddresses.clear();
    peek::cache(*w).m_subaddresses[keys.m_account_address.m_spend_public_key] = {0, 0};
    return w;
  }

  // One payment to a stranger, its input then frozen so that the next one
  // spends another.
  tools::wallet2::pending_tx payment(tools::wallet2& w, std::uint64_t amount)
  {
    kavrel_test::test_account stranger;
    auto ptxs = w.create_transactions_2({quillstone::tx_destination_entry(amount, stranger.address(), false)}, 15,
                                        1, {}, 0, {});
    EXPECT_EQ(ptxs.size(), 1u);
    for (std::uint64_t t : ptxs.at(0).selected_transfers)
      w.freeze(t);
    return ptxs.at(0);
  }

  // The servers of these tests do not follow the chain on their own: the
  // signer is an offline wallet (an output import refuses a wallet that
  // ever refreshed), and the view-only wallet is told what it holds.
  tools::wallet_rpc_server_services offline_services()
  {
    tools::wallet_rpc_server_services services = test_services();
    services.refresh = nullptr;
    return services;
  }

  // A text field of a compact JSON result, or the first text of a list
  // field, found without a regular expression: the sets are long texts, and
  // the standard library's matcher recurses once per character.
  std::string text_of(const std::string& json, const std::string& name, bool in_list = false)
  {
    const std::string key = "\"" + name + "\":" + (in_list ? "[\"" : "\"");
    const std::size_t at = json.find(key);
    if (at == std::string::npos)
      return {};
    const std::size_t from = at + key.size();
    return json.substr(from, json.find('"', from) - from);
  }

  bool lower_hex(const std::string& s)
  {
    return !s.empty() && s.find_first_not_of("0123456789abcdef") == std::string::npos;
  }

  // An unsigned set as the view-only wallet would hand it out, after `edit`.
  template <class Edit>
  std::string edited_set(tools::wallet2& view, const std::string& good, Edit&& edit)
  {
    tools::wallet2::unsigned_tx_set set;
    EXPECT_TRUE(view.parse_unsigned_tx_from_str(good, set));
    edit(set.txes.at(0));
    std::string body;
    EXPECT_TRUE(serialization::write_to_blob(body, [&](serialization::binary_archive<true>& ar) {
      return tools::wallet2_records::serialize_unsigned_tx_set(ar, set);
    }));
    return quex::to_hex::string(quex::strspan(std::string("Kavrel unsigned tx set\x05", 23) +
                                              tools::wallet2_test_access::seal_with_view_key(view, body)));
  }
}

class wallet_rpc_on_txset_submitted : public on_both_back_ends
{
};
INSTANTIATE_TEST_SUITE_P(on, wallet_rpc_on_txset_submitted, ::testing::Values(back_end::memory, back_end::node),
                         kavrel_test::back_end_name());

TEST_P(wallet_rpc_on_txset_submitted, an_unsigned_set_is_described_signed_and_submitted_over_http)
{
  auto& chain = shared_chain();
  kavrel_test::served_chain& daemon = served();
  auto view = owner_view_only(GetParam());
  const std::uint64_t amount = 250000000000;
  const tools::wallet2::pending_tx built = payment(*view, amount);
  const std::string good_blob = view->dump_tx_to_str({built});
  const std::string good = quex::to_hex::string(quex::strspan(good_blob));
  const std::string over_paid = edited_set(*view, good_blob, [](tools::wallet2::tx_construction_data& cd) {
    cd.splitted_dsts[0].amount += cd.sources[0].amount;
  });
  const std::string change_elsewhere = edited_set(*view, good_blob, [](tools::wallet2::tx_construction_data& cd) {
    cd.change_dts.addr.m_view_public_key = kavrel_test::filled<crypto::public_key>(0x44);
  });
  const std::string change_too_large = edited_set(*view, good_blob, [](tools::wallet2::tx_construction_data& cd) {
    cd.change_dts.amount += 1;
  });
  // The change output, paid in full, to a wallet that is not the signer's.
  const kavrel_test::test_account other_wallet;
  const std::string change_to_another_wallet =
    edited_set(*view, good_blob, [&](tools::wallet2::tx_construction_data& cd) {
      for (auto& dst : cd.splitted_dsts)
        if (dst.addr == cd.change_dts.addr)
          dst.addr = other_wallet.address();
      cd.change_dts.addr = other_wallet.address();
    });
  const auto& keys = chain.owner.keys.get_keys();
  const std::string change_text = quillstone::get_account_address_as_str(quillstone::MAINNET, false,
                                                                         keys.m_account_address);

  running_server cold{{}, owner_cold(), offline_services()};
  const auto described = python_call(cold, call("describe_transfer", R"({"unsigned_txset":")" + good + "\"}"));
  ASSERT_EQ(described.code, "ok") << described.text;
  const std::string fee = std::to_string(built.fee);
  for (const std::string& part : std::vector<std::string>{R"("ring_size":16)", R"("fee":)" + fee, R"("amount":)" + std::to_string(amount),
        R"("change_address":")" + change_text + "\"", R"("dummy_outputs":0)"})
    EXPECT_NE(described.text.find(part), std::string::npos) << part << " in " << described.text;

  expect_answers(cold, {
    {call("describe_transfer"), "-1", "no txset provided"},
    {call("describe_transfer", R"({"unsigned_txset":"zz"})"), "-26", "Failed to parse hex."},
    {call("describe_transfer", R"({"unsigned_txset":"00"})"), "-39", "cannot load unsigned_txset"},
    {call("describe_transfer", R"({"unsigned_txset":")" + over_paid + "\"}"), "-39",
     "Transaction outputs exceed its inputs"},
    {call("describe_transfer", R"({"unsigned_txset":")" + change_elsewhere + "\"}"), "-39",
     "Claimed change does not go to a paid address"},
    {call("describe_transfer", R"({"unsigned_txset":")" + change_too_large + "\"}"), "-39",
     "Claimed change is larger than payment to the change address"},
    {call("describe_transfer", R"({"unsigned_txset":")" + change_to_another_wallet + "\"}"), "-39",
     "Claimed change does not go to this wallet"},
    {call("sign_transfer", R"({"unsigned_txset":")" + change_to_another_wallet + "\"}"), "-42",
     "Failed to sign unsigned tx: Claimed change does not go to this wallet"},
    {call("sign_transfer", R"({"unsigned_txset":""})"), "-39", "cannot load unsigned_txset"},
    {call("sign_transfer", R"({"unsigned_txset":"0g"})"), "-26", "Failed to parse hex."},
    {call("submit_transfer", R"({"tx_data_hex":"00"})"), "-40", "Failed to parse signed tx data."},
  });

  const auto signed_answer = python_call(
      cold, call("sign_transfer", R"({"unsigned_txset":")" + good + R"(","export_raw":true,"get_tx_keys":true})"));
  ASSERT_EQ(signed_answer.code, "ok") << signed_answer.text;
  const std::string signed_set = text_of(signed_answer.text, "signed_txset");
  const std::string txid = text_of(signed_answer.text, "tx_hash_list", true);
  EXPECT_EQ(txid.size(), 64u);
  EXPECT_TRUE(lower_hex(txid));
  const std::string tx_key = text_of(signed_answer.text, "tx_key_list", true);
  EXPECT_EQ(tx_key.size(), 64u) << "no additional keys for a main address and change";
  EXPECT_TRUE(lower_hex(tx_key));
  EXPECT_TRUE(lower_hex(text_of(signed_answer.text, "tx_raw_list", true)));
  EXPECT_TRUE(lower_hex(signed_set));

  running_server watch{{}, std::move(view), offline_services()};
  expect_answers(watch, {
    {call("sign_transfer", R"({"unsigned_txset":")" + good + "\"}"), "-29",
     "command not supported by watch-only wallet"},
  });
  {
    // The set's count is a warning; the transactions' text, which can run
    // to hundreds of megabytes, is for the debug log only.
    kavrel_test::log_capture log("*:DEBUG");
    expect_answers(watch, {
      {call("submit_transfer", R"({"tx_data_hex":")" + signed_set + "\"}"), "ok", txid},
    });
    std::size_t warned = 0, debugged = 0;
    for (const auto& record : log.records())
      if (record.message.find("\"vin\"") != std::string::npos)
        ++(record.level == el::Level::Debug ? debugged : warned);
    EXPECT_EQ(warned, 0u);
    EXPECT_EQ(debugged, 1u);
    EXPECT_EQ(log.count("Loaded signed tx data from binary: 1 transactions"), 1u);
  }
  // The view-only wallet's own transfer answers a set for its signer, with
  // the hash it will have, and sends nothing.
  const kavrel_test::test_account stranger;
  const auto kept = python_call(
    watch, call("transfer", R"({"destinations":[{"amount":1000000000,"address":")" +
                              quillstone::get_account_address_as_str(quillstone::MAINNET, false, stranger.address()) +
                              "\"}]}"));
  ASSERT_EQ(kept.code, "ok") << kept.text.substr(0, 200);
  EXPECT_TRUE(lower_hex(text_of(kept.text, "unsigned_txset")));
  EXPECT_EQ(text_of(kept.text, "tx_hash").size(), 64u);
  EXPECT_EQ(text_of(kept.text, "multisig_txset"), "");
  EXPECT_EQ(daemon.pool_ids().size(), 1u);
  const std::uint64_t height = daemon.mine_pool(chain.miner.address());
  EXPECT_EQ(daemon.block_tx_blobs(height).size(), 1u);

  // The signed set handed in again once its transaction is mined (the retry
  // of a submission whose answer was lost): the success it was, and the
  // wallet keeps its one record of the transaction, mined.
  ASSERT_EQ(python_call(watch, call("refresh")).code, "ok");
  const std::string history = call("get_transfers", R"({"out":true,"pending":true,"failed":true})");
  const answer mined = python_call(watch, history);
  ASSERT_EQ(mined.code, "ok") << mined.text;
  EXPECT_NE(mined.text.find(R"("out":[{)"), std::string::npos) << mined.text;
  EXPECT_NE(mined.text.find(txid), std::string::npos) << mined.text;
  EXPECT_EQ(mined.text.find(R"("pending")"), std::string::npos) << mined.text;
  const answer balance = python_call(watch, call("get_balance"));
  expect_answers(watch, {
    {call("submit_transfer", R"({"tx_data_hex":")" + signed_set + "\"}"), "ok", txid},
  });
  EXPECT_EQ(python_call(watch, history).text, mined.text);
  EXPECT_EQ(python_call(watch, call("get_balance")).text, balance.text);
}

TEST(wallet_rpc_on_txset, a_submit_stopped_by_the_daemon_names_what_it_relayed)
{
  auto& chain = shared_chain();
  auto view = owner_view_only();
  auto cold = owner_cold();
  const std::string unsigned_blob = view->dump_tx_to_str({payment(*view, 100000000000), payment(*view, 200000000000)});
  tools::wallet2::unsigned_tx_set set;
  ASSERT_TRUE(cold->parse_unsigned_tx_from_str(unsigned_blob, set));
  std::vector<tools::wallet2::pending_tx> ptx;
  tools::wallet2::signed_tx_set signed_set;
  const std::string signed_blob = cold->sign_tx_dump_to_str(set, ptx, signed_set);
  ASSERT_EQ(ptx.size(), 2u);
  const std::string first = quex::hex_of(quillstone::get_transaction_hash(ptx[0].tx));

  running_server watch{{}, std::move(view), offline_services()};
  chain.daemon->fail("/sendrawtransaction", kavrel_test::daemon_fault::rpc_error, std::chrono::milliseconds(0), 1);
  const auto a = python_call(watch, call("submit_transfer", R"({"tx_data_hex":")" +
                                                               quex::to_hex::string(quex::strspan(signed_blob)) + "\"}"));
  chain.daemon->clear_faults();
  EXPECT_EQ(a.code, "-41");
  EXPECT_EQ(a.text.rfind("Failed to submit signed tx: ", 0), 0u) << a.text;
  EXPECT_NE(a.text.find(", already relayed: " + first), std::string::npos) << a.text;
  const std::string submit = call("submit_transfer", R"({"tx_data_hex":")" +
                                                        quex::to_hex::string(quex::strspan(signed_blob)) + "\"}");
  // A daemon's refusal: its reason reaches the answer.
  {
    kavrel_test::scoped_handler refuse(*chain.daemon, "/sendrawtransaction",
                                       [](const std::string&, const std::function<std::string()>&) {
                                         return std::string(R"({"status":"Failed","double_spend":true})");
                                       });
    const auto again = python_call(watch, submit);
    EXPECT_EQ(again.code, "-41");
    EXPECT_EQ(again.text, "Failed to submit signed tx: transaction was rejected by daemon: double spend");
  }
  // Sent again as it is: the daemon holds the first already, which is no
  // double spend of its own inputs, and takes the second now.
  const std::string second = quex::hex_of(quillstone::get_transaction_hash(ptx[1].tx));
  expect_answers(watch, {{submit, "ok", R"({"tx_hash_list":[")" + first + R"(",")" + second + "\"]}"}});
  std::vector<std::string> pool;
  for (const crypto::hash& id : chain.daemon->pool_ids())
    pool.push_back(quex::hex_of(id));
  EXPECT_EQ(pool, (std::vector<std::string>{first, second}));
  watch.stop();
  for (const auto& p : ptx)
    EXPECT_EQ(peek::cache(*server_peek::wallet(*watch.server)).m_unconfirmed_txs.count(
                  quillstone::get_transaction_hash(p.tx)),
              1u);
}

TEST(wallet_rpc_on_txset, no_input_mask_reaches_freed_memory_from_a_set_read_or_answered)
{
  // The sets carry their inputs' masks, sealed, or in the clear in the
  // older plain forms. The signer reads them from the client's hex,
  // describes or signs them, and the view-only wallet reads back the
  // signed set and answers its own transfer with a set and the metadata:
  // none of it may leave a mask in memory given back.
  auto view = owner_view_only();
  auto cold_signer = owner_cold();
  const tools::wallet2::pending_tx built = payment(*view, 100000000000);
  const std::string unsigned_blob = view->dump_tx_to_str({built});
  tools::wallet2::unsigned_tx_set set;
  ASSERT_TRUE(cold_signer->parse_unsigned_tx_from_str(unsigned_blob, set));
  std::vector<tools::wallet2::pending_tx> signed_here;
  tools::wallet2::signed_tx_set signed_set;
  const std::string signed_blob = cold_signer->sign_tx_dump_to_str(set, signed_here, signed_set);
  ASSERT_FALSE(signed_blob.empty());
  const std::string unsigned_hex = quex::to_hex::string(quex::strspan(unsigned_blob));
  const std::string describe = call("describe_transfer", R"({"unsigned_txset":")" + unsigned_hex + "\"}");
  const std::string sign =
    call("sign_transfer", R"({"unsigned_txset":")" + unsigned_hex + R"(","export_raw":true,"get_tx_keys":true})");
  const std::string submit =
    call("submit_transfer", R"({"tx_data_hex":")" + quex::to_hex::string(quex::strspan(signed_blob)) + "\"}");
  // The same sets' bodies in the clear behind the plain forms' headers,
  // which the older archive reader refuses after they were decoded.
  const auto plain_form = [](const std::string& magic, const auto& write) {
    std::string body;
    EXPECT_TRUE(serialization::write_to_blob(body, write));
    return quex::to_hex::string(quex::strspan(magic + '\x03' + body));
  };
  const std::string describe_plain = call(
    "describe_transfer",
    R"({"unsigned_txset":")" + plain_form("Kavrel unsigned tx set", [&](serialization::binary_archive<true>& ar) {
      return tools::wallet2_records::serialize_unsigned_tx_set(ar, set);
    }) + "\"}");
  const std::string submit_plain = call(
    "submit_transfer",
    R"({"tx_data_hex":")" + plain_form("Kavrel signed tx set", [&](serialization::binary_archive<true>& ar) {
      return tools::wallet2_records::serialize_signed_tx_set(ar, signed_set);
    }) + "\"}");

  // The view-only wallet's own transfer spends one output left: the first
  // not frozen, the others frozen too.
  auto& transfers = peek::cache(*view).m_transfers;
  const auto left = std::find_if(transfers.begin(), transfers.end(), [](const auto& td) { return !td.m_frozen; });
  ASSERT_NE(left, transfers.end());
  const rct::key own_mask = left->m_mask;
  for (auto& td : transfers)
    td.m_frozen = &td != &*left;
  const kavrel_test::test_account stranger;
  const std::string transfer = call(
    "transfer", R"({"destinations":[{"amount":1000000000,"address":")" +
                  quillstone::get_account_address_as_str(quillstone::MAINNET, false, stranger.address()) +
                  R"("}],"get_tx_metadata":true})", R"("a client's id")");

  peek::settings(*view).m_load_deprecated_formats = true;
  auto signer = owner_cold();
  peek::settings(*signer).m_load_deprecated_formats = true;
  tools::wallet_rpc_server cold;
  cold.attach_wallet(std::move(signer));
  tools::wallet_rpc_server watch;
  watch.attach_wallet(std::move(view));
  const auto refused = [](tools::wallet_rpc_server& server, const std::string& body, const std::string& message) {
    const auto answer = direct_call(server, body);
    EXPECT_NE(answer.m_body.find(message), std::string::npos) << answer.m_body;
  };
  const auto forms = [](const rct::key& mask) {
    return std::vector<kavrel_test::watched_secret>{
      {"the input's mask", std::string(reinterpret_cast<const char*>(mask.bytes), sizeof(mask.bytes))},
      {"the input's mask in hex", quex::to_hex::string(quex::as_byte_span(mask))}};
  };
  // Submitted twice: the daemon holds the transaction the second time.
  kavrel_test::expect_no_step_frees(
    forms(built.construction_data.sources.at(0).mask),
    {{"an unsigned set described", [&] { EXPECT_TRUE(answered_with(cold, describe, {})); }},
     {"an unsigned set signed", [&] { EXPECT_TRUE(answered_with(cold, sign, {"signed_txset", "tx_key_list"})); }},
     {"a signed set submitted", [&] { EXPECT_TRUE(answered_with(watch, submit, {"tx_hash_list"})); }},
     {"an unsigned set in the plain form refused",
      [&] { refused(cold, describe_plain, "cannot load unsigned_txset"); }},
     {"a signed set in the plain form refused",
      [&] { refused(watch, submit_plain, "Failed to parse signed tx data."); }}});
  kavrel_test::expect_no_step_frees(
    forms(own_mask), {{"a transfer answered with a set and its metadata",
                       [&] { EXPECT_TRUE(answered_with(watch, transfer, {"unsigned_txset", "tx_metadata"})); }}});
}

class wallet_rpc_on_txset_group : public ::testing::TestWithParam<back_end>
{
};
INSTANTIATE_TEST_SUITE_P(on, wallet_rpc_on_txset_group, ::testing::Values(back_end::memory, back_end::node),
                         kavrel_test::back_end_name());

TEST_P(wallet_rpc_on_txset_group, a_two_of_three_group_exchanges_info_signs_and_submits_over_http)
{
  kavrel_test::multisig_chain& chain = kavrel_test::shared_multisig_chain();
  const std::uint64_t start = chain.daemon->height();
  kavrel_test::wallets group;
  for (int i = 0; i < 3; ++i)
  {
    group.push_back(kavrel_test::multisig_chain_wallet(start));
    peek::identity(*group.back()).m_account.generate();
    group.back()->enable_multisig(true);
  }
  kavrel_test::round_messages messages = kavrel_test::make_all(group, 2);
  messages = kavrel_test::exchange_all(group, messages);
  kavrel_test::exchange_all(group, messages);
  chain.pay(tools::wallet2_test_access::get_subaddress(*group[0], {0, 0}), 1);
  // On the node, a copy of the chain with the group paid; the loopback
  // daemon's goes back after the case, this one goes with it.
  std::unique_ptr<kavrel_test::served_chain> daemon;
  if (GetParam() == back_end::memory)
    daemon = std::make_unique<kavrel_test::memory_served>(*chain.daemon);
  else
    daemon = std::make_unique<kavrel_test::node_mirror>(*chain.daemon);
  for (auto& w : group)
  {
    ASSERT_TRUE(w->set_daemon(daemon->url(), boost::none, true,
                              quex::net_utils::ssl_options_t{quex::net_utils::ssl_support_t::disabled}));
    kavrel_test::scan_old_blocks(*w);
    w->refresh(true);
  }

  std::vector<std::unique_ptr<running_server>> servers;
  for (auto& w : group)
    servers.push_back(std::make_unique<running_server>(std::vector<std::string>{}, std::move(w)));
  std::vector<std::string> infos;
  for (auto& s : servers)
  {
    const auto a = python_call(*s, call("export_multisig_info"));
    ASSERT_EQ(a.code, "ok") << a.text;
    infos.push_back(text_of(a.text, "info"));
  }
  expect_answers(*servers[0], {
    {call("import_multisig_info", R"({"info":[]})"), "-33", "Needs multisig export info from more participants"},
    {call("import_multisig_info", R"({"info":["0g"]})"), "-26", "Failed to parse hex."},
    {call("import_multisig_info", R"({"info":["00"]})"), "-1",
     "Error calling import_multisig: Bad multisig info file magic in "},
  });
  for (std::size_t i = 0; i < 3; ++i)
    expect_answers(*servers[i], {{call("import_multisig_info", R"({"info":)" + json_list(others(infos, i)) + "}"),
                                  "ok", R"({"n_outputs":1})"}});

  // The first signer's transfer answers a set for its co-signers: no hash,
  // nothing relayed; any of them can read what it pays.
  const std::string payee = quillstone::get_account_address_as_str(quillstone::MAINNET, false, chain.miner.address());
  const auto made = python_call(
    *servers[0], call("transfer", R"({"destinations":[{"amount":100000000000,"address":")" + payee + "\"}]}"));
  ASSERT_EQ(made.code, "ok") << made.text.substr(0, 200);
  const std::string unsigned_set = text_of(made.text, "multisig_txset");
  ASSERT_TRUE(lower_hex(unsigned_set)) << made.text.substr(0, 200);
  EXPECT_EQ(text_of(made.text, "tx_hash"), "");
  EXPECT_EQ(text_of(made.text, "unsigned_txset"), "");
  EXPECT_TRUE(daemon->pool_ids().empty());
  const auto described =
    python_call(*servers[1], call("describe_transfer", R"({"multisig_txset":")" + unsigned_set + "\"}"));
  ASSERT_EQ(described.code, "ok") << described.text.substr(0, 200);
  EXPECT_NE(described.text.find(R"({"address":")" + payee + R"(","amount":100000000000})"), std::string::npos)
    << described.text;
  expect_answers(*servers[1], {
    {call("describe_transfer", R"({"multisig_txset":"00"})"), "-34", "cannot load multisig_txset"},
  });

  expect_answers(*servers[2], {
    {call("submit_multisig", R"({"tx_data_hex":")" + unsigned_set + "\"}"), "-33",
     "Not enough signers signed this transaction."},
    {call("sign_multisig", R"({"tx_data_hex":"0g"})"), "-26", "Failed to parse hex."},
    {call("sign_multisig", R"({"tx_data_hex":"00"})"), "-34", "Failed to parse multisig tx data."},
    {call("submit_multisig", R"({"tx_data_hex":"00"})"), "-34", "Failed to parse multisig tx data."},
  });
  const auto signed_answer =
    python_call(*servers[1], call("sign_multisig", R"({"tx_data_hex":")" + unsigned_set + "\"}"));
  ASSERT_EQ(signed_answer.code, "ok") << signed_answer.text.substr(0, 200);
  const std::string signed_set = text_of(signed_answer.text, "tx_data_hex");
  const std::size_t list = signed_answer.text.find("\"tx_hash_list\":[\"");
  ASSERT_NE(list, std::string::npos) << signed_answer.text.substr(0, 200);
  const std::string first_id = signed_answer.text.substr(list + 17, 64);

  // The same set again: its nonces are used.
  const auto sign_again =
    python_call(*servers[1], call("sign_multisig", R"({"tx_data_hex":")" + unsigned_set + "\"}"));
  EXPECT_EQ(sign_again.code, "-35");
  EXPECT_EQ(sign_again.text.rfind("Failed to sign multisig tx: ", 0), 0u) << sign_again.text;
  expect_answers(*servers[1], {
    {call("sign_multisig", R"({"tx_data_hex":")" + signed_set + "\"}"), "-35",
     "Failed to sign multisig tx: Transaction already signed by this private key"},
  });
  expect_answers(*servers[2], {
    {call("submit_multisig", R"({"tx_data_hex":")" + signed_set + "\"}"), "ok",
     R"({"tx_hash_list":[")" + first_id + "\"]}"},
  });
  servers[2]->stop();
  ASSERT_EQ(daemon->pool_ids().size(), 1u);
  EXPECT_EQ(quex::hex_of(daemon->pool_ids()[0]), first_id);
  const std::uint64_t height = daemon->mine_pool(chain.miner.address());
  // The daemon verifies the group's signature as it takes it into a block.
  const std::vector<crypto::hash> mined = daemon->block_at(height).tx_hashes;
  ASSERT_EQ(mined.size(), 1u);
  EXPECT_EQ(quex::hex_of(mined[0]), first_id);
}

TEST(wallet_rpc_on_txset, multisig_info_and_set_methods_refuse_a_wallet_that_is_not_a_finished_group)
{
  auto plain = kex_wallet();
  plain->enable_multisig(true);
  running_server not_multisig({}, std::move(plain));
  const std::vector<std::string> methods = {"export_multisig_info", "import_multisig_info", "sign_multisig",
                                            "submit_multisig"};
  std::vector<expected_answer> refusals;
  for (const std::string& m : methods)
    refusals.push_back({call(m), "-31", "This wallet is not multisig"});
  expect_answers(not_multisig, refusals);

  // One round into a 2-of-3 exchange: multisig, not finished.
  kavrel_test::wallets group;
  for (int i = 0; i < 3; ++i)
  {
    group.push_back(kex_wallet());
    group.back()->enable_multisig(true);
  }
  kavrel_test::make_all(group, 2);
  running_server midway({}, std::move(group[0]));
  refusals.clear();
  for (const std::string& m : methods)
    refusals.push_back({call(m), "-31", "This wallet is multisig, but not yet finalized"});
  expect_answers(midway, refusals);
}

// The multisig key exchange over HTTP between three servers, each with a
// wallet of its own: prepare, make, then exchange rounds until all three
// answer the same group address; and the refusals of each step. Then a
// group's info exchange, a set signed and submitted over HTTP against the
// loopback daemon.
#include <gtest/gtest.h>

#include "hex.h"
#include "rpc_json_text.h"
#include "rpc_server_fixture.h"
#include "wallet2_multisig_chain.h"
#include "wallet2_multisig_test_support.h"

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
  // A text field of a result too long for the regular expression.
  std::string long_field(const std::string& json, const std::string& name)
  {
    const std::string key = "\"" + name + "\":\"";
    const std::size_t start = json.find(key);
    if (start == std::string::npos)
      return {};
    const std::size_t from = start + key.size();
    return json.substr(from, json.find('"', from) - from);
  }

  std::string hex(const std::string& bytes)
  {
    return quex::to_hex::string({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
  }
}

TEST(wallet_rpc_on_txset, a_two_of_three_group_exchanges_info_signs_and_submits_over_http)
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
  chain.pay(group[0]->get_subaddress({0, 0}), 1);
  for (auto& w : group)
  {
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
    infos.push_back(long_field(a.text, "info"));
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

  // The first signer makes the set in its engine (the transfer methods are
  // not served here).
  servers[0]->stop();
  tools::wallet2& creator = *server_peek::wallet(*servers[0]->server);
  std::vector<tools::wallet2::pending_tx> ptxs = creator.create_transactions_2(
    {quillstone::tx_destination_entry(100000000000, chain.miner.address(), false)}, 15, 1, {}, 0, {});
  ASSERT_EQ(ptxs.size(), 1u);
  const std::string unsigned_set = hex(creator.save_multisig_tx(ptxs));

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
  const std::string signed_set = long_field(signed_answer.text, "tx_data_hex");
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
  ASSERT_EQ(chain.daemon->pool_ids().size(), 1u);
  EXPECT_EQ(quex::hex_of(chain.daemon->pool_ids()[0]), first_id);
  chain.mine(1);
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

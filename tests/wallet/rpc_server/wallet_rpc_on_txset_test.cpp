// The multisig key exchange over HTTP between three servers, each with a
// wallet of its own: prepare, make, then exchange rounds until all three
// answer the same group address; and the refusals of each step.
#include <gtest/gtest.h>

#include "rpc_json_text.h"
#include "rpc_server_fixture.h"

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

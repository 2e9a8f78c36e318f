#include "wallet2_account_fixtures.h"

#include <gtest/gtest.h>

#include "seeded_chain.h"

namespace account_test
{
  namespace
  {
    kavrel_test::loopback_daemon* the_daemon = nullptr;

    // The genesis block carries no time: one block more gives the daemon an
    // adjusted time of today's kind (2020).
    kavrel_test::chain_recipe account_recipe()
    {
      kavrel_test::chain_recipe r;
      r.name = "account";
      r.net = quillstone::TESTNET;
      r.accounts.resize(1);
      r.steps = {{0, 1, {}}};
      return r;
    }

    // Made before the first test: some tests count what they allocate.
    struct daemon_environment : ::testing::Environment
    {
      void SetUp() override { the_daemon = kavrel_test::seeded_chain_for(account_recipe()).daemon.get(); }
      void TearDown() override { the_daemon = nullptr; }
    };

    const auto* registered = ::testing::AddGlobalTestEnvironment(new daemon_environment);
  }

  kavrel_test::loopback_daemon& daemon()
  {
    return *the_daemon;
  }

  tools::wallet2_services clock_at(std::time_t now)
  {
    tools::wallet2_services services;
    services.clock = [now] { return now; };
    return services;
  }

  std::unique_ptr<tools::wallet2> wallet(bool online, const tools::wallet2_services& services)
  {
    auto w = std::make_unique<tools::wallet2>(quillstone::TESTNET, 1, true, services);
    // The default lookahead derives 10,000 subaddress keys for every new
    // wallet; the tests look at a few.
    tools::wallet2_test_access::settings(*w).m_subaddress_lookahead_major = 2;
    tools::wallet2_test_access::settings(*w).m_subaddress_lookahead_minor = 5;
    namespace nu = quex::net_utils;
    EXPECT_TRUE(tools::wallet2_test_access::init(*w, daemon().url(), boost::none, "", 0, true,
                                                 nu::ssl_options_t{nu::ssl_support_t::disabled}));
    if (!online)
      tools::wallet2_test_access::set_offline(*w, true);
    return w;
  }

  std::unique_ptr<tools::wallet2> keyed_wallet(bool online, const tools::wallet2_services& services)
  {
    auto w = wallet(online, services);
    tools::wallet2_test_access::identity(*w).m_account.generate();
    w->add_subaddress_account("Primary account");
    return w;
  }
}

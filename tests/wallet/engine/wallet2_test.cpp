// The engine object's life: the state right after construction, what
// construction asks of its services, the RPC client key, and deinit.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>

#include "checkpoints/checkpoints.h"
#include "crypto/crypto.h"
#include "net/http.h"
#include "wallet/engine/wallet2.h"
#include "wallet2_test_access.h"

using peek = tools::wallet2_test_access;

namespace
{
  // Makes real daemon clients and counts them.
  struct counting_factory : quex::net_utils::http::http_client_factory
  {
    // The count sits behind a shared pointer so that a test can go on reading it after the factory
    // has been moved into a wallet. The pointer's use count also tells whether the factory still
    // exists.
    std::shared_ptr<std::atomic<int>> made = std::make_shared<std::atomic<int>>(0);
    std::unique_ptr<quex::net_utils::http::abstract_http_client> create() override
    {
      ++*made;
      return net::http::client_factory().create();
    }
  };

  // Compares the key's 32 bytes with a static block of zeros; a single nonzero byte makes it
  // false.
  bool is_zero(const crypto::secret_key& key)
  {
    static const unsigned char zero[32] = {};
    return std::memcmp(key.data, zero, sizeof(zero)) == 0;
  }
}

TEST(wallet2, a_new_object_holds_the_defaults)
{
  // Three rounds and unattended mode differ from the 1 and false the other tests pass, so the
  // identity checks at the end show that the arguments were carried through.
  tools::wallet2 w(quillstone::TESTNET, 3, true);
  const auto& settings = peek::settings(w);
  EXPECT_EQ(settings.m_subaddress_lookahead_major, 50u);
  EXPECT_EQ(settings.m_subaddress_lookahead_minor, 200u);
  EXPECT_EQ(settings.m_max_reorg_depth, 100u);
  EXPECT_EQ(settings.m_inactivity_lock_timeout, 90);
  EXPECT_EQ(settings.m_ignore_outputs_above, std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(settings.m_ignore_outputs_below, 0u);
  EXPECT_EQ(settings.m_refresh_from_block_height, 0u);
  EXPECT_TRUE(settings.m_explicit_refresh_from_block_height);
  EXPECT_EQ(settings.m_refresh_type, 1);
  EXPECT_EQ(settings.m_ask_password, 2);
  EXPECT_TRUE(settings.m_always_confirm_transfers);
  EXPECT_TRUE(settings.m_store_tx_info);
  EXPECT_TRUE(settings.m_auto_refresh);
  EXPECT_TRUE(settings.m_confirm_backlog);
  EXPECT_TRUE(settings.m_segregate_pre_fork_outputs);
  EXPECT_TRUE(settings.m_key_reuse_mitigation2);
  EXPECT_TRUE(settings.m_ignore_fractional_outputs);
  EXPECT_FALSE(settings.m_track_uses);
  EXPECT_EQ(settings.m_export_format, tools::wallet2_test_access::ExportFormat::Binary);
  EXPECT_EQ(settings.m_setup_background_mining, 0);

  EXPECT_EQ(peek::light(w).m_light_wallet_per_kb_fee, 2000000000u);
  EXPECT_FALSE(peek::light(w).m_light_wallet);
  EXPECT_TRUE(peek::cache(w).m_ring_history_saved);
  EXPECT_TRUE(peek::cache(w).m_subaddresses.empty());
  EXPECT_EQ(peek::cache(w).m_account_public_address.m_spend_public_key, crypto::public_key{});
  EXPECT_EQ(peek::background(w).m_background_sync_type, tools::wallet2::BackgroundSyncOff);
  // The flag is atomic, hence the explicit load before the comparison.
  EXPECT_TRUE(peek::sync(w).m_run.load());
  EXPECT_EQ(peek::ring_db(w).m_ringdb, nullptr);
  EXPECT_EQ(peek::tx_notify(w), nullptr);
  EXPECT_EQ(*peek::description_attribute(w), "wallet2.description");

  const auto& daemon = peek::daemon(w);
  EXPECT_TRUE(daemon.m_daemon_address.empty());
  EXPECT_FALSE(daemon.m_is_initialized);
  EXPECT_FALSE(daemon.m_offline);
  EXPECT_TRUE(daemon.m_use_dns);
  EXPECT_FALSE(daemon.m_trusted_daemon);
  EXPECT_EQ(daemon.m_rpc_version, 0u);
  EXPECT_TRUE(daemon.m_rpc_payment_state.stale);
  EXPECT_EQ(daemon.m_rpc_payment_state.credits, 0u);
  EXPECT_FLOAT_EQ(daemon.m_auto_mine_for_rpc_payment_threshold, -1.0f);
  EXPECT_EQ(daemon.m_checkpoints->get_max_height(), 0u);

  const auto& identity = peek::identity(w);
  EXPECT_EQ(identity.m_nettype, quillstone::TESTNET);
  EXPECT_EQ(identity.m_kdf_rounds, 3u);
  EXPECT_TRUE(identity.m_unattended);
  EXPECT_TRUE(is_zero(identity.m_original_view_secret_key));
  EXPECT_FALSE(identity.m_custom_background_key);
  EXPECT_EQ(peek::device(w).m_key_device_type, hw::device::software);
}

TEST(wallet2, construction_makes_two_clients_and_keeps_no_factory)
{
  auto factory = std::make_unique<counting_factory>();
  // Copied before the move below: after it, factory is null and its counter can no longer be
  // reached through it.
  const auto made = factory->made;
  {
    tools::wallet2 w(quillstone::MAINNET, 1, false, std::move(factory));
    EXPECT_EQ(made->load(), 2);  // the daemon's and the message store's
    // The factory held the other reference. A count of 1 while the wallet is still in scope shows
    // that the factory was destroyed during construction, not at the wallet's end.
    EXPECT_EQ(made.use_count(), 1);
  }

  tools::wallet2_services services;
  auto shared = std::make_shared<counting_factory>();
  services.http_client_factory = shared;
  tools::wallet2 w(quillstone::MAINNET, 1, false, services);
  EXPECT_EQ(shared->made->load(), 2);
  // With the bundle's reference dropped, a copy kept by the living wallet would show up as a use
  // count of 2.
  services.http_client_factory.reset();
  EXPECT_EQ(shared.use_count(), 1);
}

TEST(wallet2, each_object_draws_its_rpc_client_key_from_the_random_source)
{
  tools::wallet2 a, b;
  const crypto::secret_key& key_a = peek::cache(a).m_rpc_client_secret_key;
  const crypto::secret_key& key_b = peek::cache(b).m_rpc_client_secret_key;
  EXPECT_FALSE(is_zero(key_a));
  // Both wallets use the default random source, so equal keys would mean that a constant or a
  // shared draw was used.
  EXPECT_NE(key_a, key_b);

  // A source whose first draws are not reduced scalars, then zero: both are
  // drawn again, and the key is the first acceptable draw.
  tools::wallet2_services services;
  // Shared, so that copies of the callable advance one counter and the test can read the total
  // afterwards.
  auto draws = std::make_shared<int>(0);
  services.random_bytes = [draws](std::size_t n, void* bytes) {
    unsigned char* out = static_cast<unsigned char*>(bytes);
    std::memset(out, 0, n);
    // The old value is kept: the calls see 0, 1, 2 in turn, which gives all 0xff, then all zero,
    // then 7.
    const int draw = (*draws)++;
    if (draw == 0)
      std::memset(out, 0xff, n);  // above 15 l
    else if (draw >= 2)
      out[0] = 7;
  };
  tools::wallet2 fixed(quillstone::MAINNET, 1, false, services);
  // Scalars are little-endian, so the number 7 is a 7 in byte 0 with zeros after it.
  crypto::secret_key seven{};
  seven.data[0] = 7;
  EXPECT_EQ(peek::cache(fixed).m_rpc_client_secret_key, seven);
  // Two refusals and one acceptance. A larger count would mean that a good draw was thrown away or
  // that construction drew from this source again.
  EXPECT_EQ(*draws, 3);
}

TEST(wallet2, deinit_acts_only_on_an_initialised_wallet_and_only_once)
{
  tools::wallet2 w;
  EXPECT_TRUE(w.deinit());  // never initialised: nothing to release

  // Real keys are needed here, or the zero checks after deinit would pass without anything having
  // been wiped. Setting the flag by hand replaces an init.
  peek::identity(w).m_account.generate();
  peek::daemon(w).m_is_initialized = true;
  EXPECT_TRUE(w.deinit());
  EXPECT_FALSE(peek::daemon(w).m_is_initialized);
  EXPECT_TRUE(is_zero(peek::identity(w).m_account.get_keys().m_spend_secret_key));
  EXPECT_TRUE(is_zero(peek::identity(w).m_account.get_keys().m_view_secret_key));

  // New keys while the flag is still false: if deinit wiped without looking at the flag, the last
  // check would find a zero key.
  peek::identity(w).m_account.generate();
  EXPECT_TRUE(w.deinit());  // the second time changes nothing
  EXPECT_FALSE(is_zero(peek::identity(w).m_account.get_keys().m_spend_secret_key));
}

// First use from many threads at once: the network records and the device
// registry are each made exactly once, and the software device scans on
// several threads with one shared subaddress table.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "device/device.h"
#include "quillstone_account/account.h"
#include "quillstone_basic/network_config.h"
#include "quillstone_account/output_ownership.h"

TEST(concurrent_use, first_calls_race_and_scans_share_the_device)
{
  constexpr int threads = 8;
  std::atomic<int> ready{0};
  std::vector<const quillstone::config_t*> configs(threads);
  std::vector<hw::device*> devices(threads);
  std::vector<std::thread> pool;
  for (int t = 0; t < threads; ++t)
    pool.emplace_back([&, t] {
      ++ready;
      while (ready < threads)
        std::this_thread::yield();
      configs[t] = &quillstone::get_config(static_cast<quillstone::network_type>(t % 3));
      devices[t] = &hw::get_device("default");
    });
  for (auto& th : pool)
    th.join();
  for (int t = 0; t < threads; ++t)
  {
    EXPECT_EQ(configs[t], &quillstone::get_config(static_cast<quillstone::network_type>(t % 3)));
    EXPECT_EQ(devices[t], devices[0]);
  }

  quillstone::account_base acc;
  acc.generate();
  hw::device& dev = acc.get_device();
  quillstone::subaddress_map table;
  const auto keys = dev.get_subaddress_spend_public_keys(acc.get_keys(), 0, 0, 20);
  for (uint32_t i = 0; i < keys.size(); ++i)
    table[keys[i]] = {0, i};

  // Outputs to subaddresses 0..19, one per thread and index.
  std::atomic<int> found{0};
  pool.clear();
  for (int t = 0; t < threads; ++t)
    pool.emplace_back([&, t] {
      for (uint32_t i = 0; i < 20; ++i)
      {
        crypto::public_key R, unrelated;
        crypto::secret_key r, u;
        crypto::generate_keys(R, r);
        crypto::generate_keys(unrelated, u);
        const quillstone::account_public_address sub = dev.get_subaddress(acc.get_keys(), {0, i});
        crypto::key_derivation sender_side, unrelated_side;
        crypto::generate_key_derivation(sub.m_view_public_key, r, sender_side);
        crypto::public_key P;
        dev.derive_public_key(sender_side, t, sub.m_spend_public_key, P);
        // The receiver's derivation equals the sender's; another transaction
        // key gives one that finds nothing.
        dev.generate_key_derivation(unrelated, acc.get_keys().m_view_secret_key, unrelated_side);
        const auto hit = quillstone::is_out_to_acc_precomp(table, P, sender_side, {}, t, dev);
        const auto miss = quillstone::is_out_to_acc_precomp(table, P, unrelated_side, {}, t, dev);
        if (hit && hit->index.minor == i && !miss)
          ++found;

      }
    });
  for (auto& th : pool)
    th.join();
  EXPECT_EQ(found, threads * 20);
}

// The wallet engine's subaddress table.
//
//   wallet_expand_new_wallet: expanding a new wallet's primary account (50
//     accounts of 200 subaddress keys under the default lookahead: 10,000
//     keys, entered in the table), next to
//   device_batch_same_keys: the key device's batch computation of the same
//     10,000 keys alone. The difference is what the engine adds: the label
//     table, the look-up of keys already held, and the 10,000 table
//     insertions. Each iteration counts 10,000 keys.
//   wallet_expand_nothing_to_derive: one expansion at 0/0 of a wallet that
//     holds its whole window (10,000 keys), as scanning makes for each owned
//     output it finds: nothing is derived. An item is one call.
//   wallet_add_subaddress: one subaddress added to account 0 of the same
//     wallet, which derives the one key its window gains. An item is one
//     call.
//
// Run in the release build, pairs interleaved:
//   wallet_engine_bench --benchmark_repetitions=9 --benchmark_enable_random_interleaving=true
//                       --benchmark_report_aggregates_only=true
#include <cstdint>
#include <memory>
#include <vector>

#include <benchmark/benchmark.h>

#include "quillstone_account/account.h"
#include "wallet/engine/wallet2.h"

namespace tools
{
  // The engine's records are open to its tests and benchmarks.
  struct wallet2_test_access
  {
    static quillstone::account_base& account(wallet2& w) { return w.m_identity.m_account; }
    static std::size_t subaddress_keys(const wallet2& w) { return w.m_cache.m_subaddresses.size(); }
    // account: subaddresses
    static decltype(auto) expand_subaddresses(wallet2& w, const quillstone::subaddress_index& index)
    {
      return w.expand_subaddresses(index);
    }
  };
}

namespace
{
  constexpr std::uint32_t accounts = 50, subaddresses = 200;

  const quillstone::account_base& account()
  {
    static const quillstone::account_base acc = [] {
      quillstone::account_base a;
      a.generate();
      return a;
    }();
    return acc;
  }

  void BM_wallet_expand_new_wallet(benchmark::State& state)
  {
    for (auto _ : state)
    {
      state.PauseTiming();
      auto w = std::make_unique<tools::wallet2>();
      tools::wallet2_test_access::account(*w) = account();
      state.ResumeTiming();

      w->add_subaddress_account("Primary account");

      state.PauseTiming();
      if (tools::wallet2_test_access::subaddress_keys(*w) != accounts * subaddresses)
        state.SkipWithError("the table does not hold the window");
      w.reset();
      state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * accounts * subaddresses);
  }
  BENCHMARK(BM_wallet_expand_new_wallet)->Unit(benchmark::kMillisecond);

  void BM_device_batch_same_keys(benchmark::State& state)
  {
    const quillstone::account_keys& keys = account().get_keys();
    hw::device& device = keys.get_device();
    for (auto _ : state)
    {
      for (std::uint32_t major = 0; major < accounts; ++major)
      {
        std::vector<crypto::public_key> spend_keys =
          device.get_subaddress_spend_public_keys(keys, major, 0, subaddresses);
        benchmark::DoNotOptimize(spend_keys.data());
      }
    }
    state.SetItemsProcessed(state.iterations() * accounts * subaddresses);
  }
  BENCHMARK(BM_device_batch_same_keys)->Unit(benchmark::kMillisecond);

  // A wallet holding the default window, made once.
  tools::wallet2& full_window_wallet()
  {
    static const std::unique_ptr<tools::wallet2> w = [] {
      auto made = std::make_unique<tools::wallet2>();
      tools::wallet2_test_access::account(*made) = account();
      made->add_subaddress_account("Primary account");
      return made;
    }();
    return *w;
  }

  void BM_wallet_expand_nothing_to_derive(benchmark::State& state)
  {
    tools::wallet2& w = full_window_wallet();
    const std::size_t keys = tools::wallet2_test_access::subaddress_keys(w);
    for (auto _ : state)
      tools::wallet2_test_access::expand_subaddresses(w, {0, 0});
    if (tools::wallet2_test_access::subaddress_keys(w) != keys)
      state.SkipWithError("the table grew");
    state.SetItemsProcessed(state.iterations());
  }
  BENCHMARK(BM_wallet_expand_nothing_to_derive)->Unit(benchmark::kMicrosecond);

  void BM_wallet_add_subaddress(benchmark::State& state)
  {
    tools::wallet2& w = full_window_wallet();
    const std::size_t keys = tools::wallet2_test_access::subaddress_keys(w);
    for (auto _ : state)
      w.add_subaddress(0, "");
    if (tools::wallet2_test_access::subaddress_keys(w) != keys + state.iterations())
      state.SkipWithError("not one key per subaddress");
    state.SetItemsProcessed(state.iterations());
  }
  BENCHMARK(BM_wallet_add_subaddress)->Unit(benchmark::kMicrosecond);
}

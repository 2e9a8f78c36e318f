// The multisig info export of one signer, per owned output, next to the
// nonce pairs it draws measured alone: for each of the 2 * C(N - 1, N - M)
// pairs one random scalar k, L = k G and R = k Hp(P) on the output's key.
// The export does the same and adds this signer's partial key images (one
// per multisig key it holds), the entry list and its serialisation. Each
// iteration counts 64 outputs; shapes 2-of-3 (4 pairs, 2 keys per output)
// and 3-of-5 (12 pairs, 6 keys).
//
// Run in the release build, pairs interleaved:
//   wallet_multisig_bench --benchmark_repetitions=9 --benchmark_enable_random_interleaving=true
//                         --benchmark_report_aggregates_only=true
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "multisig/multisig.h"
#include "quillstone_account/keypair.h"
#include "quillstone_basic/tx_extra_utils.h"
#include "ringct/rct_ops.h"
#include "wallet/engine/wallet2.h"

namespace tools
{
  // The engine's records are open to its tests and benchmarks.
  struct wallet2_test_access
  {
    static quillstone::account_base& account(wallet2& w) { return w.m_identity.m_account; }
    static std::vector<wallet2::transfer_details>& transfers(wallet2& w) { return w.m_cache.m_transfers; }
    static std::string export_plaintext(wallet2& w) { return w.make_multisig_export_plaintext(); }
    // account: subaddresses
    static decltype(auto) get_subaddress(const wallet2& w, const quillstone::subaddress_index& index)
    {
      return w.get_subaddress(index);
    }
  };
}

namespace
{
  using peek = tools::wallet2_test_access;
  constexpr std::size_t outputs = 64;

  struct group
  {
    std::vector<std::unique_ptr<tools::wallet2>> wallets;
    std::vector<crypto::public_key> output_keys;

    group(std::uint32_t m, std::size_t n)
    {
      for (std::size_t i = 0; i < n; ++i)
      {
        wallets.push_back(std::make_unique<tools::wallet2>(quillstone::MAINNET, 1, true));
        peek::account(*wallets.back()).generate();
        wallets.back()->set_subaddress_lookahead(1, 1);
      }
      std::vector<std::string> messages;
      for (auto& w : wallets)
        messages.push_back(w->get_multisig_first_kex_msg());
      std::vector<std::string> next;
      for (auto& w : wallets)
        next.push_back(w->make_multisig("", messages, m));
      for (std::size_t round = 0; round < n + 1 - m; ++round)
      {
        messages.swap(next);
        next.clear();
        for (std::size_t i = 0; i < n; ++i)
        {
          std::vector<std::string> others;
          for (std::size_t j = 0; j < n; ++j)
            if (j != i)
              others.push_back(messages[j]);
          next.push_back(wallets[i]->exchange_multisig_keys("", others));
        }
      }

      const quillstone::account_public_address address = peek::get_subaddress(*wallets[0], {0, 0});
      for (std::size_t k = 0; k < outputs; ++k)
      {
        const quillstone::keypair tx_key = quillstone::keypair::generate(hw::get_device("default"));
        crypto::key_derivation derivation;
        crypto::public_key out_key;
        crypto::generate_key_derivation(address.m_view_public_key, tx_key.sec, derivation);
        crypto::derive_public_key(derivation, 0, address.m_spend_public_key, out_key);
        tools::wallet2::transfer_details td;
        td.m_tx.edit().version = 2;
        td.m_tx.edit().vout.push_back({0, quillstone::txout_to_key{out_key}});
        quillstone::add_tx_pub_key_to_extra(td.m_tx.edit(), tx_key.pub);
        peek::transfers(*wallets[0]).push_back(td);
        output_keys.push_back(out_key);
      }
    }
  };

  group& shape(std::uint32_t m, std::size_t n)
  {
    static group g23(2, 3);
    static group g35(3, 5);
    return m == 2 ? g23 : g35;
  }

  void BM_export_multisig(benchmark::State& state)
  {
    group& g = shape(static_cast<std::uint32_t>(state.range(0)), static_cast<std::size_t>(state.range(1)));
    for (auto _ : state)
      benchmark::DoNotOptimize(peek::export_plaintext(*g.wallets[0]));
    state.SetItemsProcessed(state.iterations() * outputs);
  }

  void BM_nonce_pairs_alone(benchmark::State& state)
  {
    group& g = shape(static_cast<std::uint32_t>(state.range(0)), static_cast<std::size_t>(state.range(1)));
    const std::size_t pairs = static_cast<std::size_t>(state.range(2));
    for (auto _ : state)
    {
      for (const crypto::public_key& key : g.output_keys)
        for (std::size_t i = 0; i < pairs; ++i)
        {
          const rct::key scalar = rct::skGen();
          crypto::secret_key k;
          std::memcpy(k.data, scalar.bytes, sizeof(k.data));
          crypto::public_key L, R;
          multisig::generate_multisig_LR(key, k, L, R);
          benchmark::DoNotOptimize(L);
          benchmark::DoNotOptimize(R);
        }
    }
    state.SetItemsProcessed(state.iterations() * outputs);
  }

  BENCHMARK(BM_export_multisig)->Args({2, 3})->Args({3, 5})->Unit(benchmark::kMicrosecond);
  BENCHMARK(BM_nonce_pairs_alone)->Args({2, 3, 4})->Args({3, 5, 12})->Unit(benchmark::kMicrosecond);
}

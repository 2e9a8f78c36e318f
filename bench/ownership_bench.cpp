// The wallet's scanning speed: the ownership test of one output (derivation
// through the key device, view tag, and for outputs that pass the tag the
// subaddress key and the table look-up), next to libsodium's variable-base
// scalar multiplication, the bulk of a derivation, on the same machine.
// libsodium's multiplication also checks subgroup membership, which costs it
// a second multiplication.
//
// Whole transactions: lookup_acc_outs over transactions of other wallets
// (2 or 16 tagged outputs, one transaction key) beside the least work such a
// scan can do, measured here on the same keys: one variable-base
// multiplication of our own (decode R, multiply, encode) per transaction and
// one Keccak of a view-tag input per output. Then the same scan of many
// transactions split over a thread pool of 1, 2 and 4 threads.
//
// What an item is: one output in the benchmarks of single outputs, one
// whole transaction in those of transactions (the label says how many
// outputs it has; outputs_per_second counts them).
#include <array>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <sodium.h>

#include "common/threadpool.h"
#include "crypto/crypto_ops.h"
#include "crypto/hash.h"
#include "device/device.h"
#include "quillstone_account/account.h"
#include "quillstone_account/output_ownership.h"
#include "quillstone_basic/tx_accessors.h"

namespace
{
  using bytes32 = std::array<unsigned char, 32>;
  constexpr std::size_t outputs = 64;

  struct scan_fixture
  {
    quillstone::account_base acc;
    quillstone::subaddress_map table;
    std::vector<crypto::public_key> tx_keys, out_keys;
    std::vector<crypto::view_tag> tags;
    std::vector<bytes32> scalars, points;

    scan_fixture()
    {
      if (sodium_init() < 0)
        std::abort();
      acc.generate();
      hw::device& dev = acc.get_device();
      // A wallet's usual look-ahead: 50 accounts of 200 addresses.
      for (uint32_t major = 0; major < 50; ++major)
      {
        const auto keys = dev.get_subaddress_spend_public_keys(acc.get_keys(), major, 0, 200);
        for (uint32_t minor = 0; minor < keys.size(); ++minor)
          table[keys[minor]] = {major, minor};
      }
      for (std::size_t i = 0; i < outputs; ++i)
      {
        crypto::public_key R, P;
        crypto::secret_key r, p;
        crypto::generate_keys(R, r);
        crypto::generate_keys(P, p);
        tx_keys.push_back(R);
        out_keys.push_back(P);
        crypto::key_derivation D;
        crypto::generate_key_derivation(R, acc.get_keys().m_view_secret_key, D);
        crypto::view_tag tag;
        crypto::derive_view_tag(D, i, tag);
        tags.push_back(tag);

        bytes32 s, q;
        crypto_core_ed25519_scalar_random(s.data());
        crypto_core_ed25519_scalar_random(q.data());
        crypto_scalarmult_ed25519_base_noclamp(q.data(), q.data());
        scalars.push_back(s);
        points.push_back(q);
      }
    }
  };

  scan_fixture& fixture()
  {
    static scan_fixture f;
    return f;
  }

  // One output of another wallet: one derivation and one hash, rejected by
  // its view tag (wrong in 255 of 256 cases; here always).
  void BM_ownership_foreign_output(benchmark::State& state)
  {
    scan_fixture& f = fixture();
    hw::device& dev = f.acc.get_device();
    std::size_t i = 0;
    for (auto _ : state)
    {
      const std::size_t n = i++ % outputs;
      crypto::key_derivation D;
      dev.generate_key_derivation(f.tx_keys[n], f.acc.get_keys().m_view_secret_key, D);
      const crypto::view_tag wrong{static_cast<uint8_t>(f.tags[n].data ^ 1)};
      auto found = quillstone::is_out_to_acc_precomp(f.table, f.out_keys[n], D, {}, n, dev, wrong);
      benchmark::DoNotOptimize(found);
    }
    state.SetItemsProcessed(state.iterations());
  }
  BENCHMARK(BM_ownership_foreign_output);

  // An output whose tag passes: the subaddress key is derived and looked up
  // in a table of 10000 addresses as well.
  void BM_ownership_tag_passes(benchmark::State& state)
  {
    scan_fixture& f = fixture();
    hw::device& dev = f.acc.get_device();
    std::size_t i = 0;
    for (auto _ : state)
    {
      const std::size_t n = i++ % outputs;
      crypto::key_derivation D;
      dev.generate_key_derivation(f.tx_keys[n], f.acc.get_keys().m_view_secret_key, D);
      auto found = quillstone::is_out_to_acc_precomp(f.table, f.out_keys[n], D, {}, n, dev, f.tags[n]);
      benchmark::DoNotOptimize(found);
    }
    state.SetItemsProcessed(state.iterations());
  }
  BENCHMARK(BM_ownership_tag_passes);

  void BM_sodium_scalarmult(benchmark::State& state)
  {
    scan_fixture& f = fixture();
    std::size_t i = 0;
    bytes32 out;
    for (auto _ : state)
    {
      const std::size_t n = i++ % outputs;
      benchmark::DoNotOptimize(crypto_scalarmult_ed25519_noclamp(out.data(), f.scalars[n].data(), f.points[n].data()));
    }
    state.SetItemsProcessed(state.iterations());
  }
  BENCHMARK(BM_sodium_scalarmult);

  // Transactions of another wallet: one transaction key, `outputs` tagged
  // outputs whose tags are all wrong for our account.
  struct tx_fixture
  {
    quillstone::account_base acc;
    std::vector<quillstone::transaction> txs;
    std::vector<crypto::public_key> tx_keys;

    tx_fixture(std::size_t count, std::size_t outputs)
    {
      acc.generate();
      for (std::size_t t = 0; t < count; ++t)
      {
        crypto::public_key R;
        crypto::secret_key r;
        crypto::generate_keys(R, r);
        crypto::key_derivation D;
        crypto::generate_key_derivation(R, acc.get_keys().m_view_secret_key, D);
        quillstone::transaction tx;
        tx.version = 2;
        for (std::size_t i = 0; i < outputs; ++i)
        {
          crypto::public_key P;
          crypto::secret_key p;
          crypto::generate_keys(P, p);
          crypto::view_tag tag;
          crypto::derive_view_tag(D, i, tag);
          tag.data ^= 1;
          quillstone::tx_out out;
          quillstone::set_tx_out(1, P, true, tag, out);
          tx.vout.push_back(out);
        }
        txs.push_back(std::move(tx));
        tx_keys.push_back(R);
      }
    }
  };

  const tx_fixture& tx_fixture_for(std::size_t outputs)
  {
    static const tx_fixture two(64, 2), sixteen(64, 16);
    return outputs == 2 ? two : sixteen;
  }

  // Items are the transactions scanned, of `outputs` outputs each.
  void count_transactions(benchmark::State& state, std::int64_t transactions, std::size_t outputs)
  {
    state.SetItemsProcessed(transactions);
    state.counters["outputs_per_second"] =
        benchmark::Counter(static_cast<double>(transactions) * static_cast<double>(outputs), benchmark::Counter::kIsRate);
    state.SetLabel("items: transactions of " + std::to_string(outputs) + " outputs");
  }

  void BM_lookup_acc_outs(benchmark::State& state)
  {
    const tx_fixture& f = tx_fixture_for(static_cast<std::size_t>(state.range(0)));
    std::size_t t = 0;
    std::vector<std::size_t> outs;
    for (auto _ : state)
    {
      const std::size_t n = t++ % f.txs.size();
      outs.clear();
      uint64_t money = 0;
      if (!quillstone::lookup_acc_outs(f.acc.get_keys(), f.txs[n], f.tx_keys[n], {}, outs, money) || !outs.empty())
        std::abort();
      benchmark::DoNotOptimize(money);
    }
    count_transactions(state, state.iterations(), static_cast<std::size_t>(state.range(0)));
  }
  BENCHMARK(BM_lookup_acc_outs)->Arg(2)->Arg(16);

  // The same transactions through the single-output test, which derives
  // afresh for every output: what a whole-transaction scan costs without
  // sharing the derivation.
  void BM_is_out_to_acc_per_output(benchmark::State& state)
  {
    const tx_fixture& f = tx_fixture_for(static_cast<std::size_t>(state.range(0)));
    std::size_t t = 0;
    for (auto _ : state)
    {
      const std::size_t n = t++ % f.txs.size();
      const quillstone::transaction& tx = f.txs[n];
      for (std::size_t i = 0; i < tx.vout.size(); ++i)
      {
        crypto::public_key key;
        quillstone::get_output_public_key(tx.vout[i], key);
        if (quillstone::is_out_to_acc(f.acc.get_keys(), key, f.tx_keys[n], {}, i,
                                      quillstone::get_output_view_tag(tx.vout[i])))
          std::abort();
      }
    }
    count_transactions(state, state.iterations(), static_cast<std::size_t>(state.range(0)));
  }
  BENCHMARK(BM_is_out_to_acc_per_output)->Arg(2)->Arg(16);

  // The limit: the multiplication a * R of our own group code and one Keccak
  // per output of the bytes a view tag hashes ("view_tag", 32 bytes of
  // derivation, a one-byte index).
  void BM_scan_limit(benchmark::State& state)
  {
    const tx_fixture& f = tx_fixture_for(static_cast<std::size_t>(state.range(0)));
    const std::size_t outputs = static_cast<std::size_t>(state.range(0));
    const unsigned char* a = reinterpret_cast<const unsigned char*>(f.acc.get_keys().m_view_secret_key.data);
    std::size_t t = 0;
    for (auto _ : state)
    {
      const std::size_t n = t++ % f.txs.size();
      ge_p3 point;
      if (ge_frombytes_vartime(&point, reinterpret_cast<const unsigned char*>(f.tx_keys[n].data)) != 0)
        std::abort();
      ge_p2 product;
      ge_scalarmult(&product, a, &point);
      char buf[8 + 32 + 1] = {'v', 'i', 'e', 'w', '_', 't', 'a', 'g'};
      ge_tobytes(reinterpret_cast<unsigned char*>(buf + 8), &product);
      for (std::size_t i = 0; i < outputs; ++i)
      {
        buf[40] = static_cast<char>(i);
        benchmark::DoNotOptimize(crypto::qs_fast_hash(buf, sizeof(buf)));
      }
    }
    count_transactions(state, state.iterations(), outputs);
  }
  BENCHMARK(BM_scan_limit)->Arg(2)->Arg(16);

  // 256 transactions of 16 outputs split into 32 jobs over a pool of 1, 2 or
  // 4 threads (the waiting thread is one of them). "threads_used" counts the
  // threads that ran at least one job, so a figure for 4 threads is one of
  // four threads at work. Wall time shows the speed-up when the cores are
  // free; the CPU time, of all threads together, shows what the split costs
  // (it stays flat when the scan scales with the cores).
  void BM_scan_on_pool(benchmark::State& state)
  {
    constexpr std::size_t outputs_per_tx = 16;
    static const tx_fixture f(256, outputs_per_tx);
    constexpr std::size_t jobs = 32;
    const unsigned int threads = static_cast<unsigned int>(state.range(0));
    tools::threadpool pool(threads);
    std::mutex ids_mutex;
    std::set<std::thread::id> ids;
    for (auto _ : state)
    {
      tools::threadpool::waiter waiter(pool);
      for (std::size_t j = 0; j < jobs; ++j)
        pool.submit(&waiter, [&, j] {
          {
            std::lock_guard<std::mutex> lock(ids_mutex);
            ids.insert(std::this_thread::get_id());
          }
          std::vector<std::size_t> outs;
          for (std::size_t n = j; n < f.txs.size(); n += jobs)
          {
            uint64_t money = 0;
            if (!quillstone::lookup_acc_outs(f.acc.get_keys(), f.txs[n], f.tx_keys[n], {}, outs, money))
              std::abort();
          }
        });
      if (!waiter.wait())
        std::abort();
    }
    state.counters["threads_used"] = static_cast<double>(ids.size());
    count_transactions(state, state.iterations() * static_cast<std::int64_t>(f.txs.size()), outputs_per_tx);
  }
  BENCHMARK(BM_scan_on_pool)
    ->Arg(1)
    ->Arg(2)
    ->Arg(4)
    ->MeasureProcessCPUTime()
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
}

// Refresh speed of the wallet engine against the loopback daemon, in the
// same process, over one chain built once per run: 40 blocks whose
// coinbases fund the transfers, then 2,000 blocks of 10 two-output
// transactions each (one transaction key, view-tagged outputs, one input).
// One transaction in a hundred is a real transfer paying the wallet's main
// address; the others copy a real transfer with a fresh transaction key, a
// fresh key image and outputs for random addresses (real one-time keys and
// view tags; their signatures no longer hold, which the wallet never
// checks, and neither does the loopback daemon).
//
//   refresh: a whole refresh of the chain from the genesis block by a
//     wallet watching its 10,000 default subaddresses: pulling over HTTP,
//     parsing, scanning, recording the 200 owned outputs (key images
//     included). The wallet's chain is cut back to the genesis block
//     between iterations, outside the timing.
//   pull_and_parse: the pulling and parsing of the same batches alone, as
//     the refresh does them, nothing scanned: its share of the refresh.
//   scan_limit: the least scanning work on the same transactions, the
//     coinbases of all 2,040 blocks included: one key derivation (8aR) per
//     transaction key plus one Keccak of a view-tag input per output,
//     spread over the compute pool block by block, so it uses the same
//     cores as the refresh.
// An item is one block of the 2,000.
//
// The compute pool's size is fixed at its first use: run once per thread
// count, on as many cores, pairs interleaved:
//   KAVREL_BENCH_THREADS=1 taskset -c 0 wallet_refresh_bench --benchmark_repetitions=5
//     --benchmark_enable_random_interleaving=true --benchmark_report_aggregates_only=true
//   KAVREL_BENCH_THREADS=4 taskset -c 0-3 wallet_refresh_bench (the same options)
#include <cstdlib>
#include <cstring>
#include <list>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "common/process_settings.h"
#include "common/threadpool.h"
#include "crypto/crypto.h"
#include "loopback_daemon.h"
#include "mlog.h"
#include "net/net_ssl.h"
#include "quillstone_basic/tx_accessors.h"
#include "quillstone_basic/tx_extra_utils.h"
#include "scan_limit.h"
#include "wallet/engine/wallet2.h"

namespace tools
{
  // The engine's records are open to its tests and benchmarks.
  struct wallet2_test_access
  {
    // A type the engine keeps to itself.
    using parsed_block = wallet2::parsed_block;

    static quillstone::account_base& account(wallet2& w) { return w.m_identity.m_account; }
    static auto& cache(wallet2& w) { return w.m_cache; }
    static auto& daemon(wallet2& w) { return w.m_daemon; }
    // scan: detach
    static decltype(auto) detach_blockchain(wallet2& w, std::uint64_t height,
                                            wallet2::output_tracker_cache_t* output_tracker_cache = nullptr)
    {
      return w.detach_blockchain(height, output_tracker_cache);
    }
    // refresh: chain and blocks
    static decltype(auto) get_short_chain_history(const wallet2& w, std::list<crypto::hash>& ids,
                                                  std::uint64_t granularity = 1)
    {
      return w.get_short_chain_history(ids, granularity);
    }
    static decltype(auto) pull_and_parse_next_blocks(wallet2& w, bool first, bool try_incremental,
                                                     std::uint64_t start_height, std::uint64_t& blocks_start_height,
                                                     std::list<crypto::hash>& short_chain_history,
                                                     const std::vector<quillstone::block_complete_entry>& prev_blocks,
                                                     const std::vector<wallet2::parsed_block>& prev_parsed_blocks,
                                                     std::vector<quillstone::block_complete_entry>& blocks,
                                                     std::vector<wallet2::parsed_block>& parsed_blocks, bool& last,
                                                     bool& error, std::exception_ptr& exception)
    {
      return w.pull_and_parse_next_blocks(first, try_incremental, start_height, blocks_start_height,
                                          short_chain_history, prev_blocks, prev_parsed_blocks, blocks, parsed_blocks,
                                          last, error, exception);
    }
  };
}

namespace
{
  using peek = tools::wallet2_test_access;

  constexpr std::size_t funding_blocks = 40;
  constexpr std::size_t blocks = 2000;
  constexpr std::size_t txs_per_block = 10;
  constexpr std::size_t paying_every = 100;  // transactions
  constexpr std::uint64_t kvr = 1000000000000ull;

  // The compute pool takes its size at its first use: set it before
  // anything else of the fixture is made.
  struct thread_count
  {
    thread_count()
    {
      if (const char* threads = std::getenv("KAVREL_BENCH_THREADS"))
        tools::set_max_concurrency(static_cast<unsigned>(std::strtoul(threads, nullptr, 10)));
    }
  };

  struct fixture
  {
    thread_count threads;
    kavrel_test::loopback_daemon daemon;
    quillstone::account_base funder;
    quillstone::subaddress_map funder_addresses;
    std::unique_ptr<tools::wallet2> wallet;
    // Each block's transaction keys and output counts (its coinbase's
    // first), for the scan limit.
    std::vector<std::vector<std::pair<crypto::public_key, std::size_t>>> keys_by_block;
    std::size_t owned = 0;

    fixture()
    {
      mlog_set_log_level(0);  // the program's default: warnings and errors

      wallet = std::make_unique<tools::wallet2>(quillstone::MAINNET, 1, true);
      peek::account(*wallet).generate();
      // Older than the chain's blocks, or it would pass over them.
      peek::account(*wallet).set_createtime(0);
      wallet->add_subaddress_account("Primary account");
      peek::cache(*wallet).m_blockchain.push_back(daemon.block_id(0));
      // The loopback chain runs one fork version from height 1.
      peek::daemon(*wallet).m_allow_mismatched_daemon_version = true;
      if (!wallet->set_daemon(daemon.url(), boost::none, true,
                              quex::net_utils::ssl_options_t{quex::net_utils::ssl_support_t::disabled}))
        throw std::runtime_error("the wallet does not take the loopback daemon");

      funder.generate();
      funder_addresses[funder.get_keys().m_account_address.m_spend_public_key] = {0, 0};
      for (std::size_t i = 0; i < funding_blocks; ++i)
        daemon.add_block(funder.get_keys().m_account_address);
      build_chain();
      add_coinbases();
    }

    // The refresh scans every block's coinbase too, the funding blocks'
    // included: each block's entry gets its coinbase's key first.
    void add_coinbases()
    {
      if (daemon.height() != 1 + funding_blocks + keys_by_block.size())
        throw std::runtime_error("the chain holds other blocks than the scan limit knows");
      std::vector<std::vector<std::pair<crypto::public_key, std::size_t>>> with_coinbases;
      for (std::uint64_t h = 1; h < daemon.height(); ++h)
      {
        auto& keys = with_coinbases.emplace_back();
        const quillstone::transaction miner = daemon.block_at(h).miner_tx;
        keys.emplace_back(quillstone::get_tx_pub_key_from_extra(miner), miner.vout.size());
        if (h > funding_blocks)
        {
          const auto& txs = keys_by_block[h - 1 - funding_blocks];
          keys.insert(keys.end(), txs.begin(), txs.end());
        }
      }
      keys_by_block = std::move(with_coinbases);
    }

    void build_chain()
    {
      const quillstone::account_public_address& to_wallet = peek::account(*wallet).get_keys().m_account_address;
      const quillstone::account_public_address& change = funder.get_keys().m_account_address;
      std::vector<kavrel_test::chain_output> funds;
      for (const auto& o : daemon.find_outputs(funder.get_keys(), funder_addresses))
        if (o.amount > 2 * kvr)
          funds.push_back(o);
      if (funds.size() < 2)
        throw std::runtime_error("the funding blocks hold too few large outputs");
      const auto pay = [&](std::size_t n, const quillstone::account_public_address& to) {
        return daemon.build_transfer(funder.get_keys(), funder_addresses, {funds.at(n % funds.size())},
                                     {quillstone::tx_destination_entry(kvr, to, false)}, change, 16);
      };
      const quillstone::transaction pattern = pay(0, random_address());
      std::vector<quillstone::account_public_address> strangers;
      for (int i = 0; i < 16; ++i)
        strangers.push_back(random_address());

      std::size_t n = 0;
      for (std::size_t b = 0; b < blocks; ++b)
      {
        std::vector<quillstone::transaction> txs;
        auto& keys = keys_by_block.emplace_back();
        for (std::size_t t = 0; t < txs_per_block; ++t, ++n)
        {
          if (n % paying_every == paying_every / 2)
          {
            txs.push_back(pay(1 + owned++, to_wallet));
          }
          else
          {
            quillstone::transaction tx = pattern;
            crypto::public_key R;
            crypto::secret_key r;
            crypto::generate_keys(R, r);
            std::get<quillstone::txin_to_key>(tx.vin[0]).k_image = random_key_image();
            tx.vout.clear();
            for (std::size_t i = 0; i < 2; ++i)
            {
              const quillstone::account_public_address& a = strangers[(n * 2 + i) % strangers.size()];
              crypto::key_derivation D;
              crypto::public_key P;
              crypto::view_tag tag;
              crypto::generate_key_derivation(a.m_view_public_key, r, D);
              crypto::derive_public_key(D, i, a.m_spend_public_key, P);
              crypto::derive_view_tag(D, i, tag);
              quillstone::tx_out out;
              quillstone::set_tx_out(0, P, true, tag, out);
              tx.vout.push_back(out);
            }
            tx.extra.clear();
            quillstone::add_tx_pub_key_to_extra(tx.extra, R);
            txs.push_back(std::move(tx));
          }
          keys.emplace_back(quillstone::get_tx_pub_key_from_extra(txs.back()), txs.back().vout.size());
        }
        daemon.add_block(change, txs);
      }
    }

    static quillstone::account_public_address random_address()
    {
      quillstone::account_base a;
      a.generate();
      return a.get_keys().m_account_address;
    }

    static crypto::key_image random_key_image()
    {
      crypto::public_key p;
      crypto::secret_key unused;
      crypto::generate_keys(p, unused);
      crypto::key_image ki;
      std::memcpy(&ki, &p, sizeof(ki));
      return ki;
    }

    // Back to the genesis block alone, as before the first refresh.
    void rewind() { peek::detach_blockchain(*wallet, 1); }
  };

  fixture& the_fixture()
  {
    static fixture f;
    return f;
  }

  void label(benchmark::State& state)
  {
    state.SetItemsProcessed(state.iterations() * blocks);
    state.SetLabel("items: blocks of 10 two-output transactions; threads " +
                   std::to_string(tools::threadpool::getInstanceForCompute().get_max_concurrency()));
  }

  void BM_refresh(benchmark::State& state)
  {
    fixture& f = the_fixture();
    for (auto _ : state)
    {
      state.PauseTiming();
      f.rewind();
      state.ResumeTiming();
      std::uint64_t fetched = 0;
      bool received = false;
      f.wallet->refresh(true, 0, fetched, received);
      if (fetched != funding_blocks + blocks || peek::cache(*f.wallet).m_transfers.size() != f.owned)
      {
        state.SkipWithError("the refresh did not take the whole chain");
        break;
      }
    }
    label(state);
  }
  BENCHMARK(BM_refresh)->Unit(benchmark::kMillisecond)->UseRealTime();

  void BM_pull_and_parse(benchmark::State& state)
  {
    fixture& f = the_fixture();
    f.rewind();
    const std::uint64_t height = f.daemon.height();
    for (auto _ : state)
    {
      std::list<crypto::hash> history;
      peek::get_short_chain_history(*f.wallet, history);
      std::vector<quillstone::block_complete_entry> prev, next;
      std::vector<tools::wallet2_test_access::parsed_block> prev_parsed, next_parsed;
      std::uint64_t start = 0;
      bool first = true;
      for (;;)
      {
        bool last = false, error = false;
        std::exception_ptr exception;
        peek::pull_and_parse_next_blocks(*f.wallet, first, true, 0, start, history, prev, prev_parsed, next,
                                         next_parsed, last, error, exception);
        if (error)
        {
          state.SkipWithError("a pull failed");
          break;
        }
        first = false;
        const bool top = start + next.size() >= height;
        prev = std::move(next);
        prev_parsed = std::move(next_parsed);
        next.clear();
        next_parsed.clear();
        if (top)
          break;
      }
    }
    label(state);
  }
  BENCHMARK(BM_pull_and_parse)->Unit(benchmark::kMillisecond)->UseRealTime();

  void BM_scan_limit(benchmark::State& state)
  {
    fixture& f = the_fixture();
    const crypto::secret_key& view = peek::account(*f.wallet).get_keys().m_view_secret_key;
    tools::threadpool& pool = tools::threadpool::getInstanceForCompute();
    for (auto _ : state)
    {
      tools::threadpool::waiter waiter(pool);
      for (const auto& block : f.keys_by_block)
        pool.submit(&waiter, [&block, &view] {
          for (const auto& [R, outputs] : block)
            scan_limit_of(R, view, outputs);
        });
      if (!waiter.wait())
      {
        state.SkipWithError("a scan job failed");
        break;
      }
    }
    label(state);
  }
  BENCHMARK(BM_scan_limit)->Unit(benchmark::kMillisecond)->UseRealTime();
}

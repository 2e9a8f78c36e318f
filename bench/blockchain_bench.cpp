// The chain manager's per-block caches, each beside a reference that does
// the same work without the chain around it, on the same database:
//
// Next difficulty: 10,000 blocks are added one at a time on top of 1,000;
// after each, the chain answers the next difficulty from its cached window
// shifted by one block. The reference keeps the same 735-entry window in
// memory, reads the same two fields of the new top (timestamp, cumulative
// difficulty), shifts and calls next_difficulty itself. Counted: that call
// on each side, summed over the 10,000 blocks; the block adds are not.
// Goal: within 1.3x.
//
// Weight limit: the same growth with a long-term window of 5,000 blocks
// (full from the start). After each block the chain updates the weight
// limit (incremental long-term median, last 100 weights, the recorded
// maximum); the reference reads the new top's long-term weight into a
// running median of 5,000 used directly, reads the same 100 weights, takes
// their median, applies the same formula and records the same maximum in
// the same write transaction. Counted: the update on each side; the write
// transaction's begin and commit are not. Goal: within 1.3x.
//
// The chain's window is in the state the end of a committed batch of
// incoming blocks leaves it (its rebuild flag cleared), as on a node that
// follows the chain block by block.
//
// Measured (release, shared 8-core machine under heavy load, thread CPU
// time of 10,000 blocks, medians of 5 interleaved pairs with ranges): next
// difficulty 142 ms (100-309) against 151 ms (128-202) for the reference,
// 0.94x; weight limit 105 ms (79-236) against 83 ms (54-108), 1.27x (the
// chain's two extra block-hash reads that check its long-term cache).
//
// Counted in the thread's CPU time. Run in the release build (the pairs are
// registered interleaved, five runs of each side): blockchain_bench
#include <benchmark/benchmark.h>

#include <stdlib.h>
#include <time.h>

#include <algorithm>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "blockchain/blockchain.h"
#include "blockchain_db/hardfork.h"
#include "blockchain_db/lmdb/db_lmdb.h"
#include "chain_builder.h"
#include "mlog.h"
#include "quillstone_basic/block_reward.h"
#include "quillstone_basic/difficulty.h"
#include "rolling_median.h"

namespace quillstone
{
  // What the end of a committed batch of incoming blocks does to the
  // difficulty window (the incoming-block path is not part of this build):
  // a window flagged for a rebuild is emptied and the flag cleared, so that
  // blocks added one at a time afterwards shift it.
  struct blockchain_test_access
  {
    static void batch_committed(Blockchain& b)
    {
      if (b.m_difficulty_window_reset)
      {
        b.m_difficulty_window_height = 0;
        b.m_difficulty_window_reset = false;
      }
    }
  };
}

namespace
{
  using namespace quillstone;

  constexpr std::uint64_t base_blocks = 6000;
  constexpr std::uint64_t added_blocks = 10000;
  constexpr std::uint64_t difficulty_window = 735;
  constexpr std::uint64_t long_term_window = 5000;
  constexpr std::size_t short_term_window = 100;

  void check(bool ok, const char* what)
  {
    if (!ok)
      throw std::runtime_error(what);
  }

  const kavrel_test::chain_builder& chain()
  {
    static const kavrel_test::chain_builder c(base_blocks + added_blocks);
    return c;
  }

  const std::vector<kavrel_test::built_block>& added()
  {
    static const std::vector<kavrel_test::built_block> blocks = [] {
      std::vector<kavrel_test::built_block> out;
      for (std::uint64_t h = base_blocks; h < base_blocks + added_blocks; ++h)
        out.push_back(chain().block_at(h));
      return out;
    }();
    return blocks;
  }

  std::string fresh_dir()
  {
    std::string tmpl = std::filesystem::temp_directory_path().string() + "/kavrel-bench-XXXXXX";
    check(::mkdtemp(tmpl.data()) != nullptr, "mkdtemp");
    return tmpl;
  }

  const std::pair<std::uint8_t, std::uint64_t> forks[] = {{1, 0}, {16, 1}, {0, 0}};

  void add_forks(HardFork& hf)
  {
    for (std::size_t i = 0; forks[i].first; ++i)
      hf.add_fork(forks[i].first, forks[i].second, 0, i + 1);
    hf.init();
  }

  void add(BlockchainDB& db, const kavrel_test::built_block& b)
  {
    db.batch_start(0, 0);
    db.add_block(std::make_pair(b.blk, b.blob), b.weight, b.long_term_weight, b.cumulative_difficulty, b.coins, b.txs);
    db.batch_stop();
  }

  // The first base_blocks blocks, written once; each run works on a copy.
  const std::string& base_dir()
  {
    static const std::string dir = [] {
      const std::string d = fresh_dir();
      BlockchainLMDB db;
      db.open(d, DBF_FASTEST);
      HardFork hf(db, 1, 0, 31557600, 15778800, 10080, 80);
      add_forks(hf);
      db.set_hard_fork(&hf);
      db.batch_start(0, 0);
      for (std::uint64_t h = 0; h < base_blocks; ++h)
      {
        const auto b = chain().block_at(h);
        db.add_block(std::make_pair(b.blk, b.blob), b.weight, b.long_term_weight, b.cumulative_difficulty, b.coins,
                     b.txs);
      }
      db.batch_stop();
      db.set_hard_fork(nullptr);
      db.close();
      return d;
    }();
    return dir;
  }

  std::string copy_of_base()
  {
    const std::string d = fresh_dir();
    std::filesystem::copy_file(base_dir() + "/data.mdb", d + "/data.mdb");
    return d;
  }

  class null_pool : public chain_pool_link
  {
  public:
    void lock() const override {}
    void unlock() const override {}
    bool add_tx(transaction&, tx_verification_context&, relay_method, bool, std::uint8_t, std::uint8_t) override
    {
      return true;
    }
    bool add_tx(const crypto::hash&, pool_tx_details&, tx_verification_context&, relay_method, std::uint8_t,
                std::uint8_t) override
    {
      return true;
    }
    bool take_tx(const crypto::hash&, pool_tx_details&) override { return false; }
    bool have_tx(const crypto::hash&, relay_category) const override { return false; }
    bool non_input_rules_hold(const transaction&, tx_verification_context&, std::uint8_t) override { return true; }
    void validate(std::uint8_t) override {}
    void on_blockchain_inc(std::uint64_t, const crypto::hash&) override {}
    void on_blockchain_dec(std::uint64_t, const crypto::hash&) override {}
    bool fill_block_template(block&, std::size_t, std::uint64_t, std::size_t&, std::uint64_t&, std::uint64_t&,
                             std::uint8_t, const template_bounds*) override
    {
      return false;
    }
    void get_block_template_backlog(std::vector<tx_block_template_backlog_entry>&, bool) const override {}
    void get_transactions(std::vector<transaction>&, bool) const override {}
    bool get_transaction_info(const crypto::hash&, pool_tx_details&, bool, bool) const override { return false; }
    std::uint64_t cookie() const override { return 0; }
    bool rebuild_from_table() override { return true; }
    void forget_branch_copies() override {}
    bool withdraw_branch_records(const std::vector<crypto::hash>&) override { return true; }
    void serve(quillstone::pool_chain_view&) override {}
  };

  // The calling thread's CPU time: on a shared machine the wall clock
  // counts the time other programs hold the core, on either side.
  double thread_seconds()
  {
    timespec t{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
  }

  // A chain manager bound to a copy of the base chain.
  struct chain_run
  {
    std::string dir = copy_of_base();
    null_pool pool;
    Blockchain chain{pool};
    BlockchainLMDB* db = new BlockchainLMDB;
    chain_run()
    {
      db->open(dir, DBF_FASTEST);
      const test_options opts{forks, long_term_window};
      check(chain.init(db, FAKECHAIN, true, &opts), "init");
    }
    ~chain_run()
    {
      chain.deinit();
      std::filesystem::remove_all(dir);
    }
  };

  // The database alone, with a fork object of its own, for the references.
  struct db_run
  {
    std::string dir = copy_of_base();
    BlockchainLMDB db;
    HardFork hf{db, 1, 0, 31557600, 15778800, 10080, 80};
    db_run()
    {
      db.open(dir, DBF_FASTEST);
      add_forks(hf);
      db.set_hard_fork(&hf);
    }
    ~db_run()
    {
      db.set_hard_fork(nullptr);
      db.close();
      std::filesystem::remove_all(dir);
    }
  };

  void chain_next_difficulty(benchmark::State& state)
  {
    added();
    for (auto _ : state)
    {
      chain_run run;
      blockchain_test_access::batch_committed(run.chain);
      run.chain.get_difficulty_for_next_block();
      double spent = 0;
      for (const auto& b : added())
      {
        add(*run.db, b);
        const double start = thread_seconds();
        benchmark::DoNotOptimize(run.chain.get_difficulty_for_next_block());
        spent += thread_seconds() - start;
      }
      state.SetIterationTime(spent);
    }
  }

  void reference_next_difficulty(benchmark::State& state)
  {
    added();
    for (auto _ : state)
    {
      db_run run;
      std::deque<std::uint64_t> timestamps;
      std::deque<difficulty_type> sums;
      for (std::uint64_t h = base_blocks - difficulty_window; h < base_blocks; ++h)
      {
        timestamps.push_back(run.db.get_block_timestamp(h));
        sums.push_back(run.db.get_block_cumulative_difficulty(h));
      }
      double spent = 0;
      std::uint64_t top = base_blocks - 1;
      for (const auto& b : added())
      {
        add(run.db, b);
        ++top;
        const double start = thread_seconds();
        timestamps.pop_front();
        sums.pop_front();
        timestamps.push_back(run.db.get_block_timestamp(top));
        sums.push_back(run.db.get_block_cumulative_difficulty(top));
        benchmark::DoNotOptimize(next_difficulty(std::vector<std::uint64_t>(timestamps.begin(), timestamps.end()),
                                                 std::vector<difficulty_type>(sums.begin(), sums.end()), 120));
        spent += thread_seconds() - start;
      }
      state.SetIterationTime(spent);
    }
  }

  void chain_weight_limit(benchmark::State& state)
  {
    added();
    for (auto _ : state)
    {
      chain_run run;
      double spent = 0;
      for (const auto& b : added())
      {
        add(*run.db, b);
        run.db->block_wtxn_start();
        const double start = thread_seconds();
        run.chain.update_next_cumulative_weight_limit();
        spent += thread_seconds() - start;
        run.db->block_wtxn_stop();
      }
      benchmark::DoNotOptimize(run.chain.get_current_cumulative_block_weight_limit());
      state.SetIterationTime(spent);
    }
  }

  std::uint64_t median_of(std::vector<std::uint64_t> v)
  {
    if (v.empty())
      return 0;
    const std::size_t n = v.size() / 2;
    std::sort(v.begin(), v.end());
    if (v.size() % 2)
      return v[n];
    return v[n - 1] / 2 + v[n] / 2 + (v[n - 1] % 2 + v[n] % 2) / 2;
  }

  void reference_weight_limit(benchmark::State& state)
  {
    added();
    for (auto _ : state)
    {
      db_run run;
      quex::misc_utils::rolling_median<std::uint64_t> long_term(long_term_window);
      for (const std::uint64_t w : run.db.get_long_term_block_weights(base_blocks - long_term_window, long_term_window))
        long_term.insert(w);
      double spent = 0;
      std::uint64_t top = base_blocks - 1;
      std::uint64_t limit = 0;
      for (const auto& b : added())
      {
        add(run.db, b);
        ++top;
        run.db.block_wtxn_start();
        const double start = thread_seconds();
        long_term.insert(run.db.get_block_long_term_weight(top));
        const std::uint64_t effective_long = std::max<std::uint64_t>(long_term.median(), 300000);
        const std::uint64_t short_term =
            median_of(run.db.get_block_weights(top + 1 - short_term_window, short_term_window));
        std::uint64_t median = std::min<std::uint64_t>(50 * effective_long, std::max(effective_long, short_term));
        median = std::max<std::uint64_t>(median, get_min_block_weight(16));
        limit = 2 * median;
        run.db.add_max_block_size(limit);
        spent += thread_seconds() - start;
        run.db.block_wtxn_stop();
      }
      benchmark::DoNotOptimize(limit);
      state.SetIterationTime(spent);
    }
  }

  struct quiet
  {
    quiet() { mlog_set_log("0"); }
  } g_quiet;
}

// Pairs interleaved: the chain's run and the reference's alternate, five of
// each, so that a change of load on the machine falls on both sides. The
// round is the name's last part ("/round:2"), for a filter.
const bool registered = [] {
  for (int i = 0; i < 5; ++i)
  {
    for (const auto& [name, fn] :
         {std::pair<const char*, void (*)(benchmark::State&)>{"chain_next_difficulty", chain_next_difficulty},
          {"reference_next_difficulty", reference_next_difficulty},
          {"chain_weight_limit", chain_weight_limit},
          {"reference_weight_limit", reference_weight_limit}})
      benchmark::RegisterBenchmark((std::string(name) + "/round:" + std::to_string(i + 1)).c_str(), fn)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond)
        ->Iterations(1);
  }
  return true;
}();

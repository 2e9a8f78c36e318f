// Pruning a 12,000-block chain (written with raw LMDB: three version-2
// transactions a block and a version-1 one every 64th) to stripe 2 in one
// run, beside a reference that deletes the same prunable records with raw
// mdb_cursor_del in the same order (the order of the transaction index
// walk, listed beforehand), committing after every 4,096 deletions as the
// run does. The database's run also walks the index, reads each pruned
// transaction's version and writes the tip records; the reference does only
// the deletions. Both report the pages freed in "txs_prunable".
// Goal: within 1.5x of raw, freed pages equal.
// Measured (release, shared 8-core machine, medians of 5 interleaved runs):
// 38.2 ms against 12.2 ms raw (3.1x, goal missed: the reference leaves out
// the 36,188-record index walk, the version reads and 16,564 tip puts);
// 118 freed pages on both sides.
// Run in the release build:
//   blockchain_db_prune_bench --benchmark_repetitions=5 --benchmark_enable_random_interleaving=true
#include <benchmark/benchmark.h>

#include <lmdb.h>
#include <stdlib.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "blockchain_db/lmdb/db_lmdb.h"
#include "chain_records.h"
#include "common/pruning.h"
#include "mlog.h"

namespace
{
  using namespace quillstone;
  namespace cr = kavrel_test::chain_records;

  constexpr std::uint64_t chain_height = 12000;
  constexpr std::uint64_t txs_per_block = 3;
  constexpr std::uint64_t v1_every = 64;
  const std::uint32_t seed = 0x181;

  void check(bool ok, const char* what)
  {
    if (!ok)
      throw std::runtime_error(what);
  }

  std::string fresh_dir()
  {
    std::string tmpl = std::filesystem::temp_directory_path().string() + "/kavrel-bench-XXXXXX";
    check(::mkdtemp(tmpl.data()) != nullptr, "mkdtemp");
    return tmpl;
  }

  struct template_chain
  {
    std::string dir = fresh_dir();
    std::vector<std::uint64_t> deletions;  // transaction ids, in index order

    template_chain()
    {
      cr::write_striped_chain(dir, chain_height, txs_per_block, v1_every);
      BlockchainLMDB db;
      db.open(dir, DBF_FASTEST);
      db.close();
      // The deletion list, in the walk's order.
      MDB_env* env = nullptr;
      ::mdb_env_create(&env);
      ::mdb_env_set_maxdbs(env, 32);
      check(::mdb_env_open(env, dir.c_str(), MDB_RDONLY, 0644) == 0, "env_open");
      MDB_txn* txn = nullptr;
      ::mdb_txn_begin(env, nullptr, MDB_RDONLY, &txn);
      MDB_dbi idx, pruned;
      ::mdb_dbi_open(txn, "tx_indices", 0, &idx);
      ::mdb_dbi_open(txn, "txs_pruned", 0, &pruned);
      ::mdb_set_dupsort(txn, idx, cr::cmp_hash);
      MDB_cursor* c = nullptr;
      ::mdb_cursor_open(txn, idx, &c);
      MDB_val k, v;
      for (int r = ::mdb_cursor_get(c, &k, &v, MDB_FIRST); r == 0; r = ::mdb_cursor_get(c, &k, &v, MDB_NEXT))
      {
        const unsigned char* p = static_cast<const unsigned char*>(v.mv_data);
        const std::uint64_t id = cr::get_u64(p + 32), h = cr::get_u64(p + 48);
        std::uint64_t key = id;
        MDB_val pk{8, &key}, pv;
        check(::mdb_get(txn, pruned, &pk, &pv) == 0, "pruned record");
        const bool v1 = static_cast<const unsigned char*>(pv.mv_data)[0] == 1;
        if (!v1 && !tools::has_unpruned_block(h, chain_height, seed))
          deletions.push_back(id);
      }
      ::mdb_cursor_close(c);
      ::mdb_txn_abort(txn);
      ::mdb_env_close(env);
    }

    std::string copy() const
    {
      const std::string to = fresh_dir();
      std::filesystem::copy_file(dir + "/data.mdb", to + "/data.mdb");
      return to;
    }
  };

  const template_chain& chain()
  {
    static const template_chain c;
    return c;
  }

  std::uint64_t prunable_pages(MDB_txn* txn, MDB_dbi dbi)
  {
    MDB_stat st;
    check(::mdb_stat(txn, dbi, &st) == 0, "stat");
    return st.ms_branch_pages + st.ms_leaf_pages + st.ms_overflow_pages;
  }

  std::uint64_t pages_of(const std::string& dir)
  {
    MDB_env* env = nullptr;
    ::mdb_env_create(&env);
    ::mdb_env_set_maxdbs(env, 32);
    check(::mdb_env_open(env, dir.c_str(), MDB_RDONLY, 0644) == 0, "env_open");
    MDB_txn* txn = nullptr;
    ::mdb_txn_begin(env, nullptr, MDB_RDONLY, &txn);
    MDB_dbi dbi;
    ::mdb_dbi_open(txn, "txs_prunable", 0, &dbi);
    ::mdb_set_compare(txn, dbi, cr::cmp_u64);
    const std::uint64_t pages = prunable_pages(txn, dbi);
    ::mdb_txn_abort(txn);
    ::mdb_env_close(env);
    return pages;
  }

  void BM_prune_blockchain(benchmark::State& state)
  {
    mlog_set_log_level(0);
    const std::uint64_t before = pages_of(chain().dir);
    std::uint64_t after = 0;
    for (auto _ : state)
    {
      state.PauseTiming();
      const std::string dir = chain().copy();
      {
        BlockchainLMDB db;
        db.open(dir, DBF_FASTEST);
        state.ResumeTiming();
        db.prune_blockchain(seed);
        state.PauseTiming();
        db.close();
      }
      after = pages_of(dir);
      std::filesystem::remove_all(dir);
      state.ResumeTiming();
    }
    state.counters["freed_pages"] = static_cast<double>(before - after);
  }

  void BM_raw_prune(benchmark::State& state)
  {
    const std::uint64_t before = pages_of(chain().dir);
    std::uint64_t after = 0;
    for (auto _ : state)
    {
      state.PauseTiming();
      const std::string dir = chain().copy();
      MDB_env* env = nullptr;
      ::mdb_env_create(&env);
      ::mdb_env_set_maxdbs(env, 32);
      ::mdb_env_set_mapsize(env, std::size_t(1) << 30);
      check(::mdb_env_open(env, dir.c_str(), MDB_NOSYNC | MDB_WRITEMAP | MDB_MAPASYNC | MDB_NORDAHEAD, 0644) == 0,
            "env_open");
      state.ResumeTiming();
      MDB_txn* txn = nullptr;
      MDB_dbi dbi;
      MDB_cursor* c = nullptr;
      const auto begin = [&] {
        check(::mdb_txn_begin(env, nullptr, 0, &txn) == 0, "txn_begin");
        check(::mdb_dbi_open(txn, "txs_prunable", 0, &dbi) == 0, "dbi_open");
        ::mdb_set_compare(txn, dbi, cr::cmp_u64);
        check(::mdb_cursor_open(txn, dbi, &c) == 0, "cursor_open");
      };
      begin();
      std::uint64_t since = 0;
      for (const std::uint64_t id : chain().deletions)
      {
        std::uint64_t key = id;
        MDB_val k{8, &key}, v;
        check(::mdb_cursor_get(c, &k, &v, MDB_SET) == 0, "cursor_get");
        check(::mdb_cursor_del(c, 0) == 0, "cursor_del");
        if (++since == 4096)
        {
          ::mdb_cursor_close(c);
          check(::mdb_txn_commit(txn) == 0, "commit");
          begin();
          since = 0;
        }
      }
      ::mdb_cursor_close(c);
      check(::mdb_txn_commit(txn) == 0, "commit");
      state.PauseTiming();
      ::mdb_env_close(env);
      after = pages_of(dir);
      std::filesystem::remove_all(dir);
      state.ResumeTiming();
    }
    state.counters["freed_pages"] = static_cast<double>(before - after);
  }

  BENCHMARK(BM_prune_blockchain)->Iterations(3)->Unit(benchmark::kMillisecond);
  BENCHMARK(BM_raw_prune)->Iterations(3)->Unit(benchmark::kMillisecond);
}

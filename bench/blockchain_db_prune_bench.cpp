// Pruning a 12,000-block chain (written with raw LMDB: three version-2
// transactions a block and a version-1 one every 64th) to stripe 2 in one
// run, beside two references with raw LMDB calls:
// - BM_raw_prune deletes the same prunable records (12,288) in the same
//   order (listed beforehand the way the run orders them: the transaction
//   index read in chunks, each chunk in id order), committing after every
//   4,096 deletions as the run does, and does nothing else;
// - BM_raw_prune_same_work does the run's whole job: the index walk (36,188
//   records), the ordering by id, the version read of each transaction to
//   prune, the 16,564 tip puts, the deletions and the same commits.
// All report the pages freed in "txs_prunable". Goal: within 1.5x of the
// deletions alone, freed pages equal.
// Measured (release, shared 8-core machine under a load of about 21,
// medians and ranges of 15 interleaved runs): 30.6 ms (16.2-50.8) against
// 8.7 ms (4.6-47.1) for the deletions alone (3.5x, goal missed) and
// 27.5 ms (20.6-464.9) for raw calls doing the same work (1.1x); 118 freed
// pages on every side. Walking the index in hash order, as before, the
// run took 46.1 ms against 20.2 ms for the deletions in that order (92 M
// instructions a run under callgrind, now 60 M): the gap to the deletion
// count is the index walk, the version reads and the tip puts, which the
// deletions alone leave out.
// Run in the release build:
//   blockchain_db_prune_bench --benchmark_repetitions=15 --benchmark_enable_random_interleaving=true
#include <benchmark/benchmark.h>

#include <lmdb.h>
#include <stdlib.h>

#include <algorithm>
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
      // The run collects 262,144 index records at a time (those with work
      // to do: of the tip, or of a block to prune) and handles each such
      // chunk in id order.
      std::vector<std::pair<std::uint64_t, std::uint64_t>> chunk;  // id, height
      const auto list_chunk = [&] {
        std::sort(chunk.begin(), chunk.end());
        for (const auto& [id, h] : chunk)
        {
          std::uint64_t key = id;
          MDB_val pk{8, &key}, pv;
          check(::mdb_get(txn, pruned, &pk, &pv) == 0, "pruned record");
          const bool v1 = static_cast<const unsigned char*>(pv.mv_data)[0] == 1;
          if (!v1 && !tools::has_unpruned_block(h, chain_height, seed))
            deletions.push_back(id);
        }
        chunk.clear();
      };
      MDB_val k, v;
      for (int r = ::mdb_cursor_get(c, &k, &v, MDB_FIRST); r == 0; r = ::mdb_cursor_get(c, &k, &v, MDB_NEXT))
      {
        const unsigned char* p = static_cast<const unsigned char*>(v.mv_data);
        const std::uint64_t h = cr::get_u64(p + 48);
        if (h + tools::PRUNING_TIP_BLOCKS >= chain_height || !tools::has_unpruned_block(h, chain_height, seed))
          chunk.emplace_back(cr::get_u64(p + 32), h);
        if (chunk.size() == 262144)
          list_chunk();
      }
      list_chunk();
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

  // The stored format's order of 8-byte little-endian numbers, read as the
  // database reads them (one load, not byte by byte).
  int cmp_u64(const MDB_val* a, const MDB_val* b)
  {
    std::uint64_t x, y;
    std::memcpy(&x, a->mv_data, sizeof(x));
    std::memcpy(&y, b->mv_data, sizeof(y));
    return x < y ? -1 : x > y ? 1 : 0;
  }

  MDB_env* open_raw(const std::string& dir)
  {
    MDB_env* env = nullptr;
    ::mdb_env_create(&env);
    ::mdb_env_set_maxdbs(env, 32);
    ::mdb_env_set_mapsize(env, std::size_t(1) << 30);
    check(::mdb_env_open(env, dir.c_str(), MDB_NOSYNC | MDB_WRITEMAP | MDB_MAPASYNC | MDB_NORDAHEAD, 0644) == 0,
          "env_open");
    return env;
  }

  // The database's whole job with raw calls and nothing else: the index
  // walk keeping the records with work to do, their ordering by id, the
  // version read of each transaction to prune, the tip puts, the
  // deletions, the commits every 4,096 deletions (the chain is one chunk).
  void BM_raw_prune_same_work(benchmark::State& state)
  {
    const std::uint64_t before = pages_of(chain().dir);
    std::uint64_t after = 0;
    struct work
    {
      std::uint64_t id, height;
    };
    std::vector<work> todo;
    for (auto _ : state)
    {
      state.PauseTiming();
      const std::string dir = chain().copy();
      MDB_env* env = open_raw(dir);
      state.ResumeTiming();
      MDB_txn* txn = nullptr;
      MDB_cursor *pruned = nullptr, *prunable = nullptr, *tip = nullptr;
      const auto begin = [&] {
        check(::mdb_txn_begin(env, nullptr, 0, &txn) == 0, "txn_begin");
        MDB_dbi d_pruned, d_prunable, d_tip;
        check(::mdb_dbi_open(txn, "txs_pruned", 0, &d_pruned) == 0, "dbi_open");
        check(::mdb_dbi_open(txn, "txs_prunable", 0, &d_prunable) == 0, "dbi_open");
        check(::mdb_dbi_open(txn, "txs_prunable_tip", 0, &d_tip) == 0, "dbi_open");
        ::mdb_set_compare(txn, d_pruned, cmp_u64);
        ::mdb_set_compare(txn, d_prunable, cmp_u64);
        ::mdb_set_dupsort(txn, d_tip, cmp_u64);
        check(::mdb_cursor_open(txn, d_pruned, &pruned) == 0, "cursor_open");
        check(::mdb_cursor_open(txn, d_prunable, &prunable) == 0, "cursor_open");
        check(::mdb_cursor_open(txn, d_tip, &tip) == 0, "cursor_open");
      };
      begin();
      {
        MDB_dbi d_index;
        check(::mdb_dbi_open(txn, "tx_indices", 0, &d_index) == 0, "dbi_open");
        ::mdb_set_dupsort(txn, d_index, cr::cmp_hash);
        MDB_cursor* index = nullptr;
        check(::mdb_cursor_open(txn, d_index, &index) == 0, "cursor_open");
        todo.clear();
        MDB_val k, v;
        for (int r = ::mdb_cursor_get(index, &k, &v, MDB_FIRST); r == 0; r = ::mdb_cursor_get(index, &k, &v, MDB_NEXT))
        {
          std::uint64_t id, h;
          std::memcpy(&id, static_cast<const char*>(v.mv_data) + 32, 8);
          std::memcpy(&h, static_cast<const char*>(v.mv_data) + 48, 8);
          if (h + tools::PRUNING_TIP_BLOCKS >= chain_height || !tools::has_unpruned_block(h, chain_height, seed))
            todo.push_back(work{id, h});
        }
        ::mdb_cursor_close(index);
      }
      std::sort(todo.begin(), todo.end(), [](const work& a, const work& b) { return a.id < b.id; });
      std::uint64_t since = 0;
      for (const work& w : todo)
      {
        std::uint64_t key = w.id, h = w.height;
        if (h + tools::PRUNING_TIP_BLOCKS >= chain_height)
        {
          MDB_val k{8, &key}, v{8, &h};
          check(::mdb_cursor_put(tip, &k, &v, 0) == 0, "tip put");
          continue;
        }
        MDB_val k{8, &key}, v;
        check(::mdb_cursor_get(pruned, &k, &v, MDB_SET) == 0, "pruned");
        if (static_cast<const unsigned char*>(v.mv_data)[0] == 1)
          continue;
        k = MDB_val{8, &key};
        check(::mdb_cursor_get(prunable, &k, &v, MDB_SET) == 0, "cursor_get");
        check(::mdb_cursor_del(prunable, 0) == 0, "cursor_del");
        if (++since == 4096)
        {
          check(::mdb_txn_commit(txn) == 0, "commit");
          begin();
          since = 0;
        }
      }
      check(::mdb_txn_commit(txn) == 0, "commit");
      state.PauseTiming();
      ::mdb_env_close(env);
      after = pages_of(dir);
      std::filesystem::remove_all(dir);
      state.ResumeTiming();
    }
    state.counters["freed_pages"] = static_cast<double>(before - after);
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
      MDB_env* env = open_raw(dir);
      state.ResumeTiming();
      MDB_txn* txn = nullptr;
      MDB_dbi dbi;
      MDB_cursor* c = nullptr;
      const auto begin = [&] {
        check(::mdb_txn_begin(env, nullptr, 0, &txn) == 0, "txn_begin");
        check(::mdb_dbi_open(txn, "txs_prunable", 0, &dbi) == 0, "dbi_open");
        ::mdb_set_compare(txn, dbi, cmp_u64);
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
  BENCHMARK(BM_raw_prune_same_work)->Iterations(3)->Unit(benchmark::kMillisecond);
}

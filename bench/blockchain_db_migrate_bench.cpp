// The schema conversions 3 to 4 and 4 to 5 of a 100,000-block chain
// (written with raw LMDB at version 3: a one-byte block blob giving the
// major version, 1 for the first 10 blocks and 16 after, and weights from
// 250,000 to 950,000 so the long-term caps act), run by opening the
// database, beside a raw reference that makes the same records: for each
// conversion it walks "block_info", computes the same long-term weights
// (window copy and nth_element), appends each new record to a new table and
// deletes the old one, committing every 1,000 records, then drops the old
// table and stores the version (its second pass writes back into
// "block_info", so it never renames). The database's run also copies each
// rebuilt table into one made under the final name, checks every record's
// size and opens the environment.
// Both count records converted (2 x 100,000 a run).
// Goal: within 2x of raw.
// Measured (release, shared 8-core machine under a load of about 20, medians
// of 5 interleaved runs, CPU time): 19.5 s (range 16.4 to 20.7) against
// 17.6 s raw (15.2 to 19.9), 1.11x; 10.3k against 11.4k records/s. Wall
// times swung from 16 to 58 s on both sides with the load. Most of either
// side is the median of the 100,000-weight window at every block.
// Run in the release build:
//   blockchain_db_migrate_bench --benchmark_repetitions=5 --benchmark_enable_random_interleaving=true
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
#include "blockchain_db/lmdb/db_lmdb_layouts.h"
#include "chain_records.h"
#include "mlog.h"

namespace
{
  using namespace quillstone;
  namespace cr = kavrel_test::chain_records;

  constexpr std::uint64_t chain_height = 100000;
  constexpr std::uint64_t commit_step = 1000;
  constexpr std::size_t window_size = 100000;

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

  struct raw_env
  {
    MDB_env* env = nullptr;
    explicit raw_env(const std::string& dir)
    {
      ::mdb_env_create(&env);
      ::mdb_env_set_maxdbs(env, 32);
      ::mdb_env_set_mapsize(env, std::size_t(1) << 30);
      check(::mdb_env_open(env, dir.c_str(), MDB_NOSYNC | MDB_WRITEMAP | MDB_MAPASYNC | MDB_NORDAHEAD, 0644) == 0,
            "env_open");
    }
    ~raw_env() { ::mdb_env_close(env); }
  };

  constexpr unsigned dup_flags = MDB_INTEGERKEY | MDB_DUPSORT | MDB_DUPFIXED | MDB_CREATE;

  struct template_chain
  {
    std::string dir = fresh_dir();

    template_chain()
    {
      raw_env e(dir);
      MDB_txn* txn = nullptr;
      check(::mdb_txn_begin(e.env, nullptr, 0, &txn) == 0, "txn_begin");
      MDB_dbi blocks, info, props;
      check(::mdb_dbi_open(txn, "blocks", MDB_INTEGERKEY | MDB_CREATE, &blocks) == 0, "blocks");
      check(::mdb_dbi_open(txn, "block_info", dup_flags, &info) == 0, "block_info");
      check(::mdb_dbi_open(txn, "properties", MDB_CREATE, &props) == 0, "properties");
      ::mdb_set_dupsort(txn, info, cr::cmp_u64);
      ::mdb_set_compare(txn, props, cr::cmp_string);
      std::uint64_t zero = 0;
      for (std::uint64_t h = 0; h < chain_height; ++h)
      {
        const unsigned char major = h < 10 ? 1 : 16;
        std::uint64_t key = h;
        MDB_val k{8, &key}, v{1, const_cast<unsigned char*>(&major)};
        check(::mdb_put(txn, blocks, &k, &v, MDB_APPEND) == 0, "put block");
        block_info_v3 r{};
        r.height = h;
        r.timestamp = 1700000000 + 120 * h;
        r.weight = 250000 + (h * 7919) % 700000;
        r.cumulative_difficulty = 1000 * (h + 1);
        r.cumulative_rct_outputs = 2 * h;
        MDB_val zk{8, &zero}, rv{sizeof(r), &r};
        check(::mdb_put(txn, info, &zk, &rv, MDB_APPENDDUP) == 0, "put info");
      }
      std::uint32_t version = 3;
      MDB_val vk{8, const_cast<char*>("version")}, vv{4, &version};
      check(::mdb_put(txn, props, &vk, &vv, 0) == 0, "put version");
      check(::mdb_txn_commit(txn) == 0, "commit");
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

  void BM_migrate_3_to_5(benchmark::State& state)
  {
    mlog_set_log("*:FATAL");
    for (auto _ : state)
    {
      state.PauseTiming();
      const std::string dir = chain().copy();
      state.ResumeTiming();
      {
        BlockchainLMDB db;
        db.open(dir, DBF_FASTEST);
        check(db.is_open(), "open");
        db.close();
      }
      state.PauseTiming();
      std::filesystem::remove_all(dir);
      state.ResumeTiming();
    }
    state.counters["records/s"] =
        benchmark::Counter(2.0 * chain_height * state.iterations(), benchmark::Counter::kIsRate);
  }

  // The median the long-term rule takes: the middle value, or the rounded
  // down mean of the two middle values.
  std::uint64_t raw_median(std::vector<std::uint64_t>& v)
  {
    if (v.empty())
      return 0;
    const auto mid = v.begin() + v.size() / 2;
    std::nth_element(v.begin(), mid, v.end());
    if (v.size() % 2)
      return *mid;
    const std::uint64_t a = *std::max_element(v.begin(), mid), b = *mid;
    return a / 2 + b / 2 + ((a % 2) + (b % 2)) / 2;
  }

  // One raw rebuild: every record of table `from` converted into table `to`,
  // then `from` dropped and the version stored.
  template <class Convert>
  void raw_rebuild(MDB_env* env, const char* from, const char* to, std::uint32_t new_version, Convert&& convert)
  {
    MDB_txn* txn = nullptr;
    MDB_dbi old_t, new_t, props;
    MDB_cursor *c_old = nullptr, *c_new = nullptr;
    const auto begin = [&] {
      check(::mdb_txn_begin(env, nullptr, 0, &txn) == 0, "txn_begin");
      check(::mdb_dbi_open(txn, from, dup_flags, &old_t) == 0, "old");
      check(::mdb_dbi_open(txn, to, dup_flags, &new_t) == 0, "new");
      ::mdb_set_dupsort(txn, old_t, cr::cmp_u64);
      ::mdb_set_dupsort(txn, new_t, cr::cmp_u64);
      check(::mdb_cursor_open(txn, new_t, &c_new) == 0, "cursor");
      check(::mdb_cursor_open(txn, old_t, &c_old) == 0, "cursor");
    };
    begin();
    std::uint64_t zero = 0;
    std::vector<unsigned char> out(96);
    std::uint64_t n = 0;
    MDB_val k, v;
    while (::mdb_cursor_get(c_old, &k, &v, MDB_NEXT) == 0)
    {
      const std::size_t size = convert(txn, v, out.data());
      MDB_val zk{8, &zero}, nv{size, out.data()};
      check(::mdb_cursor_put(c_new, &zk, &nv, MDB_APPENDDUP) == 0, "append");
      check(::mdb_cursor_del(c_old, 0) == 0, "delete");
      if (++n % commit_step == 0)
      {
        check(::mdb_txn_commit(txn) == 0, "commit");
        begin();
      }
    }
    check(::mdb_txn_commit(txn) == 0, "commit");
    check(::mdb_txn_begin(env, nullptr, 0, &txn) == 0, "txn_begin");
    check(::mdb_dbi_open(txn, from, dup_flags, &old_t) == 0, "old");
    check(::mdb_drop(txn, old_t, 1) == 0, "drop");
    check(::mdb_dbi_open(txn, "properties", 0, &props) == 0, "properties");
    ::mdb_set_compare(txn, props, cr::cmp_string);
    MDB_val vk{8, const_cast<char*>("version")}, vv{4, &new_version};
    check(::mdb_put(txn, props, &vk, &vv, 0) == 0, "version");
    check(::mdb_txn_commit(txn) == 0, "commit");
  }

  void BM_raw_reference(benchmark::State& state)
  {
    for (auto _ : state)
    {
      state.PauseTiming();
      const std::string dir = chain().copy();
      state.ResumeTiming();
      {
        raw_env e(dir);
        std::vector<std::uint64_t> window, scratch;
        window.reserve(window_size);
        std::size_t next = 0;
        bool forked = false;
        MDB_dbi blocks;
        raw_rebuild(e.env, "block_info", "block_infn", 4, [&](MDB_txn* txn, const MDB_val& old, unsigned char* out) {
          block_info_v4 r;
          std::memcpy(&r, old.mv_data, sizeof(block_info_v3));
          std::uint64_t ltw = r.weight;
          if (!forked)
          {
            check(::mdb_dbi_open(txn, "blocks", MDB_INTEGERKEY, &blocks) == 0, "blocks");
            std::uint64_t h = r.height;
            MDB_val bk{8, &h}, bv;
            check(::mdb_get(txn, blocks, &bk, &bv) == 0, "block");
            forked = static_cast<const unsigned char*>(bv.mv_data)[0] >= 10;
          }
          if (forked)
          {
            scratch.assign(window.begin(), window.end());
            const std::uint64_t m = std::max<std::uint64_t>(raw_median(scratch), 300000);
            ltw = std::min(r.weight, m + (2 * m) / 5);
          }
          if (window.size() < window_size)
            window.push_back(ltw);
          else
          {
            window[next] = ltw;
            next = (next + 1) % window_size;
          }
          r.long_term_weight = ltw;
          std::memcpy(out, &r, sizeof(r));
          return sizeof(r);
        });
        // The second pass reads the first one's table, so neither renames.
        raw_rebuild(e.env, "block_infn", "block_info", 5, [&](MDB_txn*, const MDB_val& old, unsigned char* out) {
          block_info_v4 o;
          std::memcpy(&o, old.mv_data, sizeof(o));
          block_info_v5 r{o.height, o.timestamp, o.already_generated_coins, o.weight, o.cumulative_difficulty, 0,
                          o.hash, o.cumulative_rct_outputs, o.long_term_weight};
          std::memcpy(out, &r, sizeof(r));
          return sizeof(r);
        });
      }
      state.PauseTiming();
      std::filesystem::remove_all(dir);
      state.ResumeTiming();
    }
    state.counters["records/s"] =
        benchmark::Counter(2.0 * chain_height * state.iterations(), benchmark::Counter::kIsRate);
  }

  BENCHMARK(BM_migrate_3_to_5)->Iterations(1)->Unit(benchmark::kMillisecond);
  BENCHMARK(BM_raw_reference)->Iterations(1)->Unit(benchmark::kMillisecond);
}

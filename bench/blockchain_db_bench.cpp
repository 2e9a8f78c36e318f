// The chain database's read scope beside raw LMDB doing the same work: one
// scope (a counted wrapper, the thread's read transaction renewed, one
// lookup of the 8-byte key "version" in "properties", the transaction reset
// at the end) against mdb_txn_renew, mdb_get of the same key and
// mdb_txn_reset on a read transaction of its own in the same environment
// (the same tables open, so LMDB's own work per transaction is the same).
// A figure is one scope; each measurement runs 1,000,000 of them. Goal:
// within 1.3x of raw.
//
// The chain's reads over 100,000 block_info records: get_block_weights and
// get_long_term_block_weights of the whole run against a raw walk of the
// same records (renew, the blocks table's count, one MDB_GET_BOTH, then
// MDB_NEXT_MULTIPLE page by page, the field copied into a reserved vector,
// reset). And height() per call against raw renew, mdb_stat, reset.
// Goal: within 1.2x of raw.
//
// Run in the release build, pairs interleaved:
//   blockchain_db_bench --benchmark_repetitions=9 --benchmark_enable_random_interleaving=true
#include <benchmark/benchmark.h>

#include <lmdb.h>
#include <stdlib.h>

#include <cstdint>
#include <cstring>
#include <vector>
#include <stdexcept>
#include <string>

#include <boost/filesystem/operations.hpp>

#include "blockchain_db/lmdb/db_lmdb.h"
#include "blockchain_db/lmdb/db_lmdb_calls.h"
#include "mlog.h"

namespace quillstone
{
  struct blockchain_lmdb_test_access
  {
    static MDB_env* env(const BlockchainLMDB& db) { return db.m_env; }
    static MDB_dbi properties(const BlockchainLMDB& db) { return db.m_properties; }
    static mdb_threadinfo* record(const BlockchainLMDB& db) { return db.thread_record(); }
    static MDB_dbi blocks(const BlockchainLMDB& db) { return db.m_blocks; }
    static MDB_dbi block_info(const BlockchainLMDB& db) { return db.m_block_info; }
  };
}

namespace
{
  using namespace quillstone;
  using access = blockchain_lmdb_test_access;
  constexpr std::int64_t scopes = 1000000;
  char g_key[] = "version";

  void check(bool ok, const char* what)
  {
    if (!ok)
      throw std::runtime_error(what);
  }

  std::string make_temp_dir()
  {
    const char* tmp = getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/chaindb_bench.XXXXXX";
    check(mkdtemp(&pattern[0]) != nullptr, "mkdtemp");
    return pattern;
  }

  constexpr std::uint64_t chain_blocks = 100000;

  void put_u64(unsigned char* p, std::uint64_t v)
  {
    std::memcpy(p, &v, sizeof(v));
  }

  struct fixture
  {
    std::string root = make_temp_dir();
    BlockchainLMDB db;
    MDB_env* raw_env = nullptr;
    MDB_dbi raw_props = 0;
    MDB_txn* raw_txn = nullptr;
    MDB_dbi raw_blocks = 0;
    MDB_dbi raw_info = 0;
    MDB_cursor* raw_cursor = nullptr;

    fixture()
    {
      // The node's default log rules: the trace lines of a scope are
      // decided from the thread's cache, as in a running node.
      mlog_set_log("0");
      db.open(root + "/ours", 0);
      // The reference reads the same environment and table through a read
      // transaction of its own. The two never are live at once, so they
      // share the thread's reader slot as LMDB allows.
      raw_env = access::env(db);
      raw_props = access::properties(db);
      raw_blocks = access::blocks(db);
      raw_info = access::block_info(db);
      // 100,000 blocks: a small blob each and a block_info record with
      // chosen weights, written straight into the tables.
      {
        MDB_txn* w = nullptr;
        check(::mdb_txn_begin(raw_env, nullptr, 0, &w) == 0, "write txn");
        std::uint64_t zero = 0;
        for (std::uint64_t h = 0; h < chain_blocks; ++h)
        {
          std::uint64_t key = h;
          char blob[16] = "block";
          MDB_val k{sizeof(key), &key}, b{sizeof(blob), blob};
          check(::mdb_put(w, raw_blocks, &k, &b, MDB_APPEND) == 0, "put block");
          unsigned char info[96] = {};
          put_u64(info, h);
          put_u64(info + 24, 300000 + h % 1000);
          put_u64(info + 88, 200000 + h % 777);
          MDB_val zk{sizeof(zero), &zero}, iv{sizeof(info), info};
          check(::mdb_put(w, raw_info, &zk, &iv, MDB_APPENDDUP) == 0, "put block_info");
        }
        check(::mdb_txn_commit(w) == 0, "commit");
      }
      check(::mdb_txn_begin(raw_env, nullptr, MDB_RDONLY, &raw_txn) == 0, "txn_begin");
      check(::mdb_cursor_open(raw_txn, raw_info, &raw_cursor) == 0, "cursor_open");
      ::mdb_txn_reset(raw_txn);
    }
    ~fixture()
    {
      ::mdb_cursor_close(raw_cursor);
      ::mdb_txn_abort(raw_txn);
      db.close();
      boost::filesystem::remove_all(root);
    }
  };

  fixture& shared()
  {
    static fixture f;
    return f;
  }

  void BM_read_scope(benchmark::State& state)
  {
    fixture& f = shared();
    const MDB_dbi props = access::properties(f.db);
    std::uint64_t found = 0;
    for (auto _ : state)
    {
      mdb_txn_safe scope;
      MDB_txn* txn;
      mdb_txn_cursors* cursors;
      if (f.db.block_rtxn_start(&txn, &cursors))
        scope.m_read_info = access::record(f.db);
      else
        scope.uncount();
      MDB_val k{sizeof(g_key), g_key}, v;
      found += lmdb_calls::get(txn, props, &k, &v) == 0 && v.mv_size == 4;
    }
    check(found == static_cast<std::uint64_t>(state.iterations()), "lookup failed");
  }

  void BM_raw_lmdb(benchmark::State& state)
  {
    fixture& f = shared();
    std::uint64_t found = 0;
    for (auto _ : state)
    {
      check(::mdb_txn_renew(f.raw_txn) == 0, "renew");
      MDB_val k{sizeof(g_key), g_key}, v;
      found += ::mdb_get(f.raw_txn, f.raw_props, &k, &v) == 0 && v.mv_size == 4;
      ::mdb_txn_reset(f.raw_txn);
    }
    check(found == static_cast<std::uint64_t>(state.iterations()), "lookup failed");
  }

  BENCHMARK(BM_read_scope)->Iterations(scopes)->Unit(benchmark::kNanosecond);
  BENCHMARK(BM_raw_lmdb)->Iterations(scopes)->Unit(benchmark::kNanosecond);

  // The raw walk: what get_block_info_64bit_fields does, without the
  // database object.
  std::vector<std::uint64_t> raw_fields(fixture& f, std::size_t offset)
  {
    check(::mdb_txn_renew(f.raw_txn) == 0, "renew");
    check(::mdb_cursor_renew(f.raw_txn, f.raw_cursor) == 0, "cursor renew");
    MDB_stat st;
    check(::mdb_stat(f.raw_txn, f.raw_blocks, &st) == 0, "stat");
    std::vector<std::uint64_t> out;
    out.reserve(chain_blocks);
    std::uint64_t zero = 0, start = 0;
    MDB_val k{sizeof(zero), &zero}, v{sizeof(start), &start};
    check(::mdb_cursor_get(f.raw_cursor, &k, &v, MDB_GET_BOTH) == 0, "get_both");
    for (;;)
    {
      const char* p = static_cast<const char*>(v.mv_data);
      std::uint64_t first;
      std::memcpy(&first, p, sizeof(first));
      for (std::size_t i = 0; i < v.mv_size / 96; ++i)
      {
        if (first + i < out.size())
          continue;
        std::uint64_t x;
        std::memcpy(&x, p + i * 96 + offset, sizeof(x));
        out.push_back(x);
      }
      if (out.size() >= st.ms_entries || ::mdb_cursor_get(f.raw_cursor, &k, &v, MDB_NEXT_MULTIPLE) != 0)
        break;
    }
    ::mdb_txn_reset(f.raw_txn);
    return out;
  }

  void BM_block_weights(benchmark::State& state)
  {
    fixture& f = shared();
    for (auto _ : state)
    {
      const std::vector<std::uint64_t> w = f.db.get_block_weights(0, chain_blocks);
      check(w.size() == chain_blocks && w[999] == 300999, "weights");
      benchmark::DoNotOptimize(w.data());
    }
  }

  void BM_long_term_block_weights(benchmark::State& state)
  {
    fixture& f = shared();
    for (auto _ : state)
    {
      const std::vector<std::uint64_t> w = f.db.get_long_term_block_weights(0, chain_blocks);
      check(w.size() == chain_blocks && w[776] == 200776, "long term weights");
      benchmark::DoNotOptimize(w.data());
    }
  }

  void BM_raw_weights_walk(benchmark::State& state)
  {
    fixture& f = shared();
    for (auto _ : state)
    {
      const std::vector<std::uint64_t> w = raw_fields(f, 24);
      check(w.size() == chain_blocks && w[999] == 300999, "raw weights");
      benchmark::DoNotOptimize(w.data());
    }
  }

  void BM_height(benchmark::State& state)
  {
    fixture& f = shared();
    std::uint64_t sum = 0;
    for (auto _ : state)
      sum += f.db.height();
    check(sum == chain_blocks * static_cast<std::uint64_t>(state.iterations()), "height");
  }

  void BM_raw_stat(benchmark::State& state)
  {
    fixture& f = shared();
    std::uint64_t sum = 0;
    for (auto _ : state)
    {
      check(::mdb_txn_renew(f.raw_txn) == 0, "renew");
      MDB_stat st;
      check(::mdb_stat(f.raw_txn, f.raw_blocks, &st) == 0, "stat");
      sum += st.ms_entries;
      ::mdb_txn_reset(f.raw_txn);
    }
    check(sum == chain_blocks * static_cast<std::uint64_t>(state.iterations()), "raw stat");
  }

  BENCHMARK(BM_block_weights)->Iterations(200)->Unit(benchmark::kMicrosecond);
  BENCHMARK(BM_long_term_block_weights)->Iterations(200)->Unit(benchmark::kMicrosecond);
  BENCHMARK(BM_raw_weights_walk)->Iterations(200)->Unit(benchmark::kMicrosecond);
  BENCHMARK(BM_height)->Iterations(scopes)->Unit(benchmark::kNanosecond);
  BENCHMARK(BM_raw_stat)->Iterations(scopes)->Unit(benchmark::kNanosecond);
}

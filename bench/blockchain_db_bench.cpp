// The chain database's read scope beside raw LMDB doing the same work: one
// scope (a counted wrapper, the thread's read transaction renewed, one
// lookup of the 8-byte key "version" in "properties", the transaction reset
// at the end) against mdb_txn_renew, mdb_get of the same key and
// mdb_txn_reset on a read transaction of its own in the same environment
// (the same tables open, so LMDB's own work per transaction is the same).
// A figure is one scope; each measurement runs 1,000,000 of them. Goal:
// within 1.3x of raw.
//
// Run in the release build, pairs interleaved:
//   blockchain_db_bench --benchmark_repetitions=9 --benchmark_enable_random_interleaving=true
#include <benchmark/benchmark.h>

#include <lmdb.h>
#include <stdlib.h>

#include <cstdint>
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

  struct fixture
  {
    std::string root = make_temp_dir();
    BlockchainLMDB db;
    MDB_env* raw_env = nullptr;
    MDB_dbi raw_props = 0;
    MDB_txn* raw_txn = nullptr;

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
      check(::mdb_txn_begin(raw_env, nullptr, MDB_RDONLY, &raw_txn) == 0, "txn_begin");
      ::mdb_txn_reset(raw_txn);
    }
    ~fixture()
    {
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
}

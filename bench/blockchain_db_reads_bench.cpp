// Output-index queries and block runs of the chain database on the tests'
// 10,000-block chain (real miner and RingCT transactions, about 37,000
// outputs under amount 0), each beside raw LMDB doing the same reads:
//
// - 100,000 random (amount 0, index) look-ups through the bulk
//   get_output_key, against raw mdb_cursor_get(MDB_GET_BOTH) of the same
//   keys in one read transaction, each output's data copied out (queries
//   per second on both sides). Goal: within 1.3x.
// - get_output_distribution of amount 0 over the whole chain, against a
//   raw walk of "block_info" taking each block's cumulative RingCT output
//   count (the same vector by another road: one record a block instead of
//   one a output), and against a raw walk of the amount-0 duplicates of
//   "output_amounts" counting per block (the database's own road).
//   Goal: within 1.5x of the "block_info" walk.
// - get_blocks_from of 1,000 blocks from height 4,000 with whole
//   transactions, against raw reads of the same block and transaction
//   blobs by cursor into the same vector shape (MB/s of blobs handed out;
//   the database also parses each block for its transaction hashes and
//   miner transaction hash, and checks its id against the one "block_info"
//   stores for its height; a third side does the raw reads plus that
//   parse, hash and check, the same work as the database). Goal: within
//   1.5x.
// - open and close of the chain read-only, against a raw open of the same
//   environment with the same tables in one read transaction, the chain's
//   count and the version record. The database also measures the data
//   file against its pages in use (a throw-away environment) and checks
//   the top 100 blocks (each record parsed, hashed against its stored id,
//   linked to the id below and found by its id in the block index): the
//   difference is what those checks cost, most of it the first touch of
//   each page they read in the freshly mapped file.
//
// The database is closed while a raw side runs and the raw environment
// while the database runs (LMDB allows one open of an environment a
// process).
// Measured (release, shared 8-core machine under a load of about 21,
// medians and ranges of 9 interleaved runs):
// - look-ups: 107.3 ms (98.6-174.0), 933,000 queries/s, against 113.2 ms
//   (88.5-150.9), 888,000 queries/s raw: 0.95x;
// - distribution: 5.69 ms (4.63-8.14) against 0.184 ms (0.109-0.206) for
//   the "block_info" walk (31x, goal missed: the database walks the 37,000
//   output records, one a output, as its read of the outputs prescribes)
//   and 4.91 ms (3.99-6.60) for the raw walk of the same outputs (1.16x);
// - block runs: 9.52 ms (7.09-12.49), 377 MB/s, against 0.98 ms
//   (0.81-1.39), 3,923 MB/s for the raw blob reads (9.7x, goal missed:
//   the parse of each block and the hash of its miner transaction are
//   the difference) and 7.83 ms (6.89-13.01), 531 MB/s, for raw reads
//   with that parse and hash (1.2x). With the id checks on both sides
//   (load about 15): 8.41 ms (7.06-9.44) against 7.94 ms (7.59-10.3), 1.06x.
// - open: 10.4 ms (9.29-13.5) against 1.01 ms (0.93-1.14) raw; of the
//   difference about 7 ms is the top-block check and 1 ms the length check.
// Run in the release build, pairs interleaved:
//   blockchain_db_reads_bench --benchmark_repetitions=9 --benchmark_enable_random_interleaving=true
#include <benchmark/benchmark.h>

#include <lmdb.h>
#include <stdlib.h>

#include <cstdint>
#include <cstring>
#include <iterator>
#include <filesystem>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "blockchain_db/lmdb/db_lmdb.h"
#include "chain_builder.h"
#include "chain_records.h"
#include "mlog.h"

namespace
{
  using namespace quillstone;
  namespace cr = kavrel_test::chain_records;

  constexpr std::uint64_t chain_blocks = 10000;
  constexpr std::size_t lookups = 100000;
  constexpr std::uint64_t run_start = 4000;
  constexpr std::size_t run_blocks = 1000;

  using run_entries = std::vector<std::pair<std::pair<blobdata, crypto::hash>, std::vector<std::pair<crypto::hash, blobdata>>>>;

  void check(bool ok, const char* what)
  {
    if (!ok)
      throw std::runtime_error(what);
  }

  struct bench_chain
  {
    std::string dir;
    std::uint64_t zero_outputs = 0;
    std::vector<std::uint64_t> offsets;  // the random amount-0 indices

    bench_chain()
    {
      mlog_set_log_level(0);
      std::string tmpl = std::filesystem::temp_directory_path().string() + "/kavrel-bench-XXXXXX";
      check(::mkdtemp(tmpl.data()) != nullptr, "mkdtemp");
      dir = tmpl;
      const kavrel_test::chain_builder c(chain_blocks);
      BlockchainLMDB db;
      db.open(dir, DBF_FASTEST);
      for (std::uint64_t h = 0; h < chain_blocks;)
      {
        const std::uint64_t end = std::min(chain_blocks, h + 1000);
        db.batch_start(end - h);
        for (; h < end; ++h)
        {
          const kavrel_test::built_block b = c.block_at(h);
          db.add_block(std::make_pair(b.blk, b.blob), b.weight, b.long_term_weight, b.cumulative_difficulty, b.coins,
                       b.txs);
        }
        db.batch_stop();
      }
      zero_outputs = db.get_num_outputs(0);
      db.close();
      std::mt19937_64 rng(68);
      std::uniform_int_distribution<std::uint64_t> pick(0, zero_outputs - 1);
      offsets.resize(lookups);
      for (std::uint64_t& o : offsets)
        o = pick(rng);
    }
    ~bench_chain() { std::filesystem::remove_all(dir); }
  };

  const bench_chain& chain()
  {
    static const bench_chain c;
    return c;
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

  // The environment opened raw, as a second program would, with the
  // stored format's orders on the tables read here.
  struct raw_env
  {
    MDB_env* env = nullptr;
    MDB_txn* txn = nullptr;
    raw_env()
    {
      check(::mdb_env_create(&env) == 0, "env_create");
      ::mdb_env_set_maxdbs(env, 32);
      check(::mdb_env_open(env, chain().dir.c_str(), MDB_RDONLY | MDB_NORDAHEAD, 0644) == 0, "env_open");
    }
    ~raw_env()
    {
      if (txn)
        ::mdb_txn_abort(txn);
      ::mdb_env_close(env);
    }
    void begin() { check(::mdb_txn_begin(env, nullptr, MDB_RDONLY, &txn) == 0, "txn_begin"); }
    void end()
    {
      ::mdb_txn_abort(txn);
      txn = nullptr;
    }
    MDB_cursor* cursor(const char* table, MDB_cmp_func* dupsort = nullptr)
    {
      MDB_dbi dbi;
      check(::mdb_dbi_open(txn, table, 0, &dbi) == 0, table);
      if (dupsort)
        ::mdb_set_dupsort(txn, dbi, dupsort);
      MDB_cursor* c = nullptr;
      check(::mdb_cursor_open(txn, dbi, &c) == 0, "cursor_open");
      return c;
    }
  };

  void BM_get_output_key_bulk(benchmark::State& state)
  {
    const bench_chain& c = chain();
    BlockchainLMDB db;
    db.open(c.dir, DBF_RDONLY);
    const std::uint64_t zero = 0;
    std::vector<output_data_t> outs;
    for (auto _ : state)
    {
      db.get_output_key(quex::span<const std::uint64_t>(&zero, 1), c.offsets, outs);
      benchmark::DoNotOptimize(outs.data());
    }
    check(outs.size() == lookups, "every output found");
    state.counters["queries_per_s"] = benchmark::Counter(double(lookups) * state.iterations(), benchmark::Counter::kIsRate);
    db.close();
  }

  // The database's 96-byte amount-0 record: index, output id, then the
  // output's data.
  constexpr std::size_t output_data_at = 16;

  void BM_raw_output_get_both(benchmark::State& state)
  {
    const bench_chain& c = chain();
    raw_env raw;
    std::vector<output_data_t> outs;
    for (auto _ : state)
    {
      raw.begin();
      MDB_cursor* cur = raw.cursor("output_amounts", cmp_u64);
      outs.clear();
      outs.reserve(c.offsets.size());
      for (const std::uint64_t offset : c.offsets)
      {
        std::uint64_t amount = 0, index = offset;
        MDB_val k{sizeof(amount), &amount}, v{sizeof(index), &index};
        check(::mdb_cursor_get(cur, &k, &v, MDB_GET_BOTH) == 0, "get_both");
        check(v.mv_size == output_data_at + sizeof(output_data_t), "record size");
        output_data_t d;
        std::memcpy(&d, static_cast<const char*>(v.mv_data) + output_data_at, sizeof(d));
        outs.push_back(d);
      }
      ::mdb_cursor_close(cur);
      raw.end();
      benchmark::DoNotOptimize(outs.data());
    }
    state.counters["queries_per_s"] = benchmark::Counter(double(lookups) * state.iterations(), benchmark::Counter::kIsRate);
  }

  void BM_get_output_distribution(benchmark::State& state)
  {
    BlockchainLMDB db;
    db.open(chain().dir, DBF_RDONLY);
    std::vector<std::uint64_t> dist;
    std::uint64_t base = 0;
    for (auto _ : state)
    {
      check(db.get_output_distribution(0, 0, 0, dist, base), "distribution");
      benchmark::DoNotOptimize(dist.data());
    }
    check(dist.size() == chain_blocks && dist.back() == chain().zero_outputs, "the whole chain counted");
    db.close();
  }

  // block_info: 96-byte duplicates under key 0, the cumulative RingCT
  // output count at bytes 80-87.
  void BM_raw_block_info_walk(benchmark::State& state)
  {
    raw_env raw;
    std::vector<std::uint64_t> dist;
    for (auto _ : state)
    {
      raw.begin();
      MDB_cursor* cur = raw.cursor("block_info", cmp_u64);
      dist.clear();
      dist.reserve(chain_blocks);
      MDB_val k, v;
      for (int rc = ::mdb_cursor_get(cur, &k, &v, MDB_FIRST); rc == 0; rc = ::mdb_cursor_get(cur, &k, &v, MDB_NEXT_DUP))
        dist.push_back(cr::get_u64(static_cast<const char*>(v.mv_data) + 80));
      ::mdb_cursor_close(cur);
      raw.end();
      benchmark::DoNotOptimize(dist.data());
    }
    check(dist.size() == chain_blocks && dist.back() == chain().zero_outputs, "the whole chain counted");
  }

  // The amount-0 duplicates of output_amounts, counted per block and summed
  // up: the database's road with raw calls.
  void BM_raw_output_amounts_walk(benchmark::State& state)
  {
    raw_env raw;
    std::vector<std::uint64_t> dist;
    for (auto _ : state)
    {
      raw.begin();
      MDB_cursor* cur = raw.cursor("output_amounts", cmp_u64);
      dist.assign(chain_blocks, 0);
      std::uint64_t amount = 0;
      MDB_val k{sizeof(amount), &amount}, v;
      for (int rc = ::mdb_cursor_get(cur, &k, &v, MDB_SET); rc == 0; rc = ::mdb_cursor_get(cur, &k, &v, MDB_NEXT_DUP))
        ++dist[cr::get_u64(static_cast<const char*>(v.mv_data) + output_data_at + 32 + 8)];
      for (std::size_t i = 1; i < dist.size(); ++i)
        dist[i] += dist[i - 1];
      ::mdb_cursor_close(cur);
      raw.end();
      benchmark::DoNotOptimize(dist.data());
    }
    check(dist.back() == chain().zero_outputs, "the whole chain counted");
  }

  std::size_t run_bytes(const run_entries& run)
  {
    std::size_t n = 0;
    for (const auto& e : run)
    {
      n += e.first.first.size();
      for (const auto& t : e.second)
        n += t.second.size();
    }
    return n;
  }

  void BM_get_blocks_from(benchmark::State& state)
  {
    BlockchainLMDB db;
    db.open(chain().dir, DBF_RDONLY);
    run_entries run;
    std::size_t bytes = 0;
    for (auto _ : state)
    {
      run.clear();
      check(db.get_blocks_from(run_start, 1, run_blocks, 1u << 30, std::size_t(1) << 40, run, false, true, true), "run");
      bytes = run_bytes(run);
    }
    check(run.size() == run_blocks, "whole run");
    state.SetBytesProcessed(std::int64_t(bytes) * state.iterations());
    db.close();
  }

  // The same blobs with raw cursors: the block by height, then its
  // transactions' two parts by consecutive ids from the block's miner
  // transaction on (its id looked up once, in "tx_indices", by hash).
  template <bool parse>
  void raw_blob_reads(benchmark::State& state)
  {
    raw_env raw;
    BlockchainLMDB probe;  // the first transaction id of the run
    crypto::hash first_coinbase{};
    std::uint64_t first_id = 0;
    {
      probe.open(chain().dir, DBF_RDONLY);
      const block b = probe.get_block_from_height(run_start);
      first_coinbase = get_transaction_hash(b.miner_tx);
      check(probe.tx_exists(first_coinbase, first_id), "miner transaction");
      probe.close();
    }
    run_entries run;
    std::size_t bytes = 0;
    for (auto _ : state)
    {
      raw.begin();
      MDB_cursor* blocks = raw.cursor("blocks");
      MDB_cursor* index = raw.cursor("tx_indices", cr::cmp_hash);
      MDB_cursor* pruned = raw.cursor("txs_pruned");
      MDB_cursor* prunable = raw.cursor("txs_prunable");
      MDB_cursor* info = raw.cursor("block_info", cmp_u64);
      run.clear();
      run.reserve(run_blocks);
      std::uint64_t zero = 0;
      MDB_val ik{sizeof(zero), &zero}, iv{32, &first_coinbase};
      check(::mdb_cursor_get(index, &ik, &iv, MDB_GET_BOTH) == 0, "coinbase index");
      std::uint64_t id = cr::get_u64(static_cast<const char*>(iv.mv_data) + 32);
      check(id == first_id, "coinbase id");
      std::uint64_t h = run_start;
      MDB_val bk{sizeof(h), &h}, bv, pk{sizeof(id), &id}, pv, qk{sizeof(id), &id}, qv;
      check(::mdb_cursor_get(pruned, &pk, &pv, MDB_SET) == 0, "pruned");
      check(::mdb_cursor_get(prunable, &qk, &qv, MDB_SET) == 0, "prunable");
      for (std::size_t i = 0; i < run_blocks; ++i)
      {
        check(::mdb_cursor_get(blocks, &bk, &bv, i == 0 ? MDB_SET : MDB_NEXT) == 0, "block");
        run.emplace_back();
        auto& e = run.back();
        e.first.first.assign(static_cast<const char*>(bv.mv_data), bv.mv_size);
        block b;
        if (parse)
        {
          check(parse_and_validate_block_from_blob(e.first.first, b), "block blob");
          std::uint64_t at = run_start + i;
          MDB_val fk{sizeof(zero), &zero}, fv{sizeof(at), &at};
          check(::mdb_cursor_get(info, &fk, &fv, i == 0 ? MDB_GET_BOTH : MDB_NEXT_DUP) == 0, "block_info");
          check(fv.mv_size == 96 && cr::get_u64(fv.mv_data) == at, "block_info record");
          crypto::hash id;
          check(get_block_hash(b, id) && std::memcmp(&id, static_cast<const char*>(fv.mv_data) + 48, 32) == 0, "id");
          e.first.second = get_transaction_hash(b.miner_tx);
        }
        if (i > 0)
        {
          check(::mdb_cursor_get(pruned, &pk, &pv, MDB_NEXT) == 0, "pruned");
          check(::mdb_cursor_get(prunable, &qk, &qv, MDB_NEXT) == 0, "prunable");
        }
        const std::size_t n = kavrel_test::chain_builder::tx_count(run_start + i);
        for (std::size_t j = 0; j < n; ++j)
        {
          check(::mdb_cursor_get(pruned, &pk, &pv, MDB_NEXT) == 0, "pruned");
          check(::mdb_cursor_get(prunable, &qk, &qv, MDB_NEXT) == 0, "prunable");
          blobdata bd(static_cast<const char*>(pv.mv_data), pv.mv_size);
          bd.append(static_cast<const char*>(qv.mv_data), qv.mv_size);
          e.second.emplace_back(parse ? b.tx_hashes.at(j) : crypto::hash{}, std::move(bd));
        }
      }
      ::mdb_cursor_close(blocks);
      ::mdb_cursor_close(index);
      ::mdb_cursor_close(pruned);
      ::mdb_cursor_close(prunable);
      ::mdb_cursor_close(info);
      raw.end();
      bytes = run_bytes(run);
    }
    state.SetBytesProcessed(std::int64_t(bytes) * state.iterations());
  }

  void BM_raw_blob_reads(benchmark::State& state) { raw_blob_reads<false>(state); }
  void BM_raw_blob_reads_parsed(benchmark::State& state) { raw_blob_reads<true>(state); }

  void BM_open(benchmark::State& state)
  {
    const std::string& dir = chain().dir;
    for (auto _ : state)
    {
      BlockchainLMDB db;
      db.open(dir, DBF_RDONLY);
      check(db.is_open(), "open");
      db.close();
    }
  }

  // What the database's open does without its checks: the environment, the
  // tables opened in one read transaction with their orders, the chain's
  // count and the version record.
  void BM_raw_open(benchmark::State& state)
  {
    static const char* const tables[] = {"blocks", "block_info", "block_heights", "txs", "txs_pruned", "txs_prunable",
                                         "txs_prunable_hash", "tx_indices", "tx_outputs", "output_txs",
                                         "output_amounts", "spent_keys", "txpool_meta", "txpool_blob", "alt_blocks",
                                         "hf_versions", "properties"};
    const std::string& dir = chain().dir;
    for (auto _ : state)
    {
      MDB_env* env = nullptr;
      check(::mdb_env_create(&env) == 0, "env_create");
      ::mdb_env_set_maxdbs(env, 32);
      check(::mdb_env_open(env, dir.c_str(), MDB_RDONLY, 0644) == 0, "env_open");
      MDB_txn* txn = nullptr;
      check(::mdb_txn_begin(env, nullptr, MDB_RDONLY, &txn) == 0, "txn_begin");
      MDB_dbi dbi[std::size(tables)];
      for (std::size_t i = 0; i < std::size(tables); ++i)
      {
        check(::mdb_dbi_open(txn, tables[i], 0, &dbi[i]) == 0, tables[i]);
        ::mdb_set_dupsort(txn, dbi[i], cmp_u64);
      }
      MDB_stat st;
      check(::mdb_stat(txn, dbi[0], &st) == 0 && st.ms_entries == chain_blocks, "height");
      char key[] = "version";
      MDB_val k{sizeof(key), key}, v;
      check(::mdb_get(txn, dbi[std::size(tables) - 1], &k, &v) == 0, "version");
      ::mdb_txn_abort(txn);
      ::mdb_env_close(env);
    }
  }

  BENCHMARK(BM_get_output_key_bulk)->Unit(benchmark::kMillisecond);
  BENCHMARK(BM_raw_output_get_both)->Unit(benchmark::kMillisecond);
  BENCHMARK(BM_get_output_distribution)->Unit(benchmark::kMillisecond);
  BENCHMARK(BM_raw_block_info_walk)->Unit(benchmark::kMillisecond);
  BENCHMARK(BM_raw_output_amounts_walk)->Unit(benchmark::kMillisecond);
  BENCHMARK(BM_get_blocks_from)->Unit(benchmark::kMillisecond);
  BENCHMARK(BM_raw_blob_reads)->Unit(benchmark::kMillisecond);
  BENCHMARK(BM_raw_blob_reads_parsed)->Unit(benchmark::kMillisecond);
  BENCHMARK(BM_open)->Unit(benchmark::kMillisecond);
  BENCHMARK(BM_raw_open)->Unit(benchmark::kMillisecond);
}

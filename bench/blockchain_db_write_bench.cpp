// Adding 10,000 blocks of the tests' chain (real miner and RingCT
// transactions, 1 to 4 per block) to a fresh database in batches of 1,000,
// beside a reference that puts the same key-value bytes into the same
// tables with raw mdb_cursor_put, with the same transaction boundaries. The
// reference makes each block's records inside its timing, as the database
// does: the same serialising and hashing (the miner transaction's blob and
// id, each transaction's prunable hash, the block's id and blob) and the
// miner outputs' zero commitments. The blocks of a batch are made before
// its timing starts, on both sides. A figure is the time to add all 10,000
// blocks. Goal: within 1.5x of raw.
//
// The storage path alone: the same pair in turns, with the cryptography
// both sides share (ids, prunable hashes, zero commitments) timed on its
// own in each round and taken off both. Goal: within 1.5x of raw.
//
// Popping the top 1,000 blocks, one write transaction each, beside raw
// deletes of the same records, one transaction per block. Goal: within 2x.
//
// Both environments use the database's fastest flags (no sync, write map).
// Measured (release, shared 8-core machine under a load of 20 to 24; five
// runs of the storage pair, five rounds each, alternating with the same
// bench built on the generic multiplication by H; medians of the runs'
// medians): adding takes 987 ms against 1140 ms raw, of which the shared
// cryptography is 219 ms; the storage path alone is 0.95x raw (run medians
// 0.78 to 1.08). With the zero commitments made by the generic
// multiplication and point round trips, the same bench showed 1800 ms
// against 1880 ms raw with 877 ms of shared cryptography (storage 0.90x):
// the commitments were about half of adding a block. Pop (earlier, medians
// of 5): 284 ms against 287 ms raw (1.0x).
// Run in the release build, pairs interleaved:
//   blockchain_db_write_bench --benchmark_repetitions=9 --benchmark_enable_random_interleaving=true
#include <benchmark/benchmark.h>

#include <lmdb.h>
#include <stdlib.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "blockchain_db/lmdb/db_lmdb.h"
#include "chain_builder.h"
#include "mlog.h"
#include "paired_figures.h"
#include "quillstone_basic/block_hashing.h"
#include "quillstone_basic/tx_hashing.h"
#include "ringct/rct_commitments.h"

namespace
{
  using namespace quillstone;
  using kavrel_test::built_block;

  constexpr std::uint64_t chain_blocks = 10000;
  constexpr std::uint64_t batch_blocks = 1000;
  constexpr std::uint64_t popped_blocks = 1000;

  void check(bool ok, const char* what)
  {
    if (!ok)
      throw std::runtime_error(what);
  }

  const kavrel_test::chain_builder& chain()
  {
    static const kavrel_test::chain_builder c(chain_blocks);
    return c;
  }

  std::string fresh_dir()
  {
    std::string tmpl = std::filesystem::temp_directory_path().string() + "/kavrel-bench-XXXXXX";
    check(::mkdtemp(tmpl.data()) != nullptr, "mkdtemp");
    return tmpl;
  }

  std::vector<built_block> make_blocks(std::uint64_t from, std::uint64_t to)
  {
    std::vector<built_block> out;
    out.reserve(to - from);
    for (std::uint64_t h = from; h < to; ++h)
      out.push_back(chain().block_at(h));
    return out;
  }

  // One put (or, popping, one delete) of the stored format.
  enum table : unsigned
  {
    t_blocks, t_block_info, t_block_heights, t_txs_pruned, t_txs_prunable, t_txs_prunable_hash, t_tx_indices,
    t_tx_outputs, t_output_txs, t_output_amounts, t_spent_keys, t_count
  };
  struct record
  {
    table t;
    std::string key, value;
    unsigned flags;
    bool dup;  // found with get-both when deleted
  };

  std::string u64(std::uint64_t v) { return std::string(reinterpret_cast<const char*>(&v), 8); }
  template <class T>
  std::string bytes(const T& v)
  {
    return std::string(reinterpret_cast<const char*>(&v), sizeof(T));
  }

  // The records of a block in the order the database writes them, with the
  // running counters of a chain that holds the blocks before it.
  struct recorder
  {
    std::uint64_t tx_id = 0, output_id = 0, rct_total = 0;
    std::map<std::uint64_t, std::uint64_t> per_amount;

    std::vector<record> block(std::uint64_t h, const built_block& b)
    {
      std::vector<record> r;
      const std::string zero = u64(0);
      std::uint64_t rct = 0;
      const auto add_tx = [&](const transaction& tx, const std::string& blob, const crypto::hash& th, bool miner) {
        for (const auto& in : tx.vin)
          if (const auto* k = std::get_if<txin_to_key>(&in))
            r.push_back({t_spent_keys, zero, bytes(k->k_image), MDB_NODUPDATA, true});
        r.push_back({t_tx_indices, zero, bytes(th) + u64(tx_id) + u64(tx.unlock_time) + u64(h), 0, true});
        const std::size_t n = tx.unprunable_size.load();
        r.push_back({t_txs_pruned, u64(tx_id), blob.substr(0, n), MDB_APPEND, false});
        r.push_back({t_txs_prunable, u64(tx_id), blob.substr(n), MDB_APPEND, false});
        if (tx.version > 1)
        {
          const blobdata_ref ref(blob);
          r.push_back({t_txs_prunable_hash, u64(tx_id), bytes(get_transaction_prunable_hash(tx, &ref)), MDB_APPEND, true});
        }
        std::string indices;
        for (std::size_t i = 0; i < tx.vout.size(); ++i)
        {
          const bool rct_out = (miner && tx.version == 2) || tx.vout[i].amount == 0;
          const std::uint64_t amount = rct_out ? 0 : tx.vout[i].amount;
          rct += rct_out;
          r.push_back({t_output_txs, zero, u64(output_id) + bytes(th) + u64(i), MDB_APPENDDUP, true});
          crypto::public_key pk;
          check(get_output_public_key(tx.vout[i], pk), "output key");
          const std::uint64_t index_of_amount = per_amount[amount]++;
          std::string rec = u64(index_of_amount) + u64(output_id) + bytes(pk) + u64(tx.unlock_time) + u64(h);
          if (amount == 0)
            rec += bytes(miner ? rct::zeroCommit(tx.vout[i].amount) : tx.rct_signatures.outPk[i].mask);
          r.push_back({t_output_amounts, u64(amount), rec, MDB_APPENDDUP, true});
          indices += u64(index_of_amount);
          ++output_id;
        }
        r.push_back({t_tx_outputs, u64(tx_id), indices, MDB_APPEND, false});
        ++tx_id;
      };
      add_tx(b.blk.miner_tx, tx_to_blob(b.blk.miner_tx), get_transaction_hash(b.blk.miner_tx), true);
      for (std::size_t j = 0; j < b.txs.size(); ++j)
        add_tx(b.txs[j].first, b.txs[j].second, b.blk.tx_hashes[j], false);
      r.push_back({t_blocks, u64(h), b.blob, MDB_APPEND, false});
      if (b.blk.major_version >= 4)
        rct_total += rct;
      else
        rct_total = rct;
      const std::uint64_t lo = static_cast<std::uint64_t>(b.cumulative_difficulty);
      const std::uint64_t hi = static_cast<std::uint64_t>(b.cumulative_difficulty >> 64);
      r.push_back({t_block_info, zero,
                   u64(h) + u64(b.blk.timestamp) + u64(b.coins) + u64(b.weight) + u64(lo) + u64(hi) + bytes(b.hash) +
                     u64(rct_total) + u64(b.long_term_weight),
                   MDB_APPENDDUP, true});
      r.push_back({t_block_heights, zero, bytes(b.hash) + u64(h), 0, true});
      return r;
    }
  };

  // What the database's block addition computes beside the records the
  // recorder makes: the block's id (cached on the made block, as the
  // database finds it) and its blob.
  void block_work_like_the_database(const built_block& b)
  {
    crypto::hash h;
    check(get_block_hash(b.blk, h), "block hash");
    benchmark::DoNotOptimize(block_to_blob(b.blk));
  }

  // A raw environment laid out as the database lays out its tables.
  struct raw_env
  {
    explicit raw_env(const std::string& dir)
    {
      {
        // The database creates the tables with their flags.
        BlockchainLMDB db;
        db.open(dir, DBF_FASTEST);
        db.close();
      }
      check(::mdb_env_create(&env) == 0, "env");
      ::mdb_env_set_maxdbs(env, 32);
      ::mdb_env_set_mapsize(env, std::size_t(8) << 30);
      check(::mdb_env_open(env, dir.c_str(), MDB_NORDAHEAD | MDB_NOSYNC | MDB_WRITEMAP | MDB_MAPASYNC, 0644) == 0,
            "env open");
      MDB_txn* txn;
      check(::mdb_txn_begin(env, nullptr, 0, &txn) == 0, "txn");
      const char* names[t_count] = {"blocks", "block_info", "block_heights", "txs_pruned", "txs_prunable",
                                    "txs_prunable_hash", "tx_indices", "tx_outputs", "output_txs",
                                    "output_amounts", "spent_keys"};
      for (unsigned i = 0; i < t_count; ++i)
        check(::mdb_dbi_open(txn, names[i], 0, &dbi[i]) == 0, names[i]);
      for (table t : {t_spent_keys, t_block_heights, t_tx_indices})
        ::mdb_set_dupsort(txn, dbi[t], BlockchainLMDB::compare_hash32);
      for (table t : {t_output_amounts, t_output_txs, t_block_info, t_txs_prunable_hash})
        ::mdb_set_dupsort(txn, dbi[t], BlockchainLMDB::compare_uint64);
      ::mdb_set_compare(txn, dbi[t_txs_prunable], BlockchainLMDB::compare_uint64);
      check(::mdb_txn_commit(txn) == 0, "commit");
    }
    ~raw_env() { ::mdb_env_close(env); }

    // One transaction for the batch: each block's records made (their
    // serialising, hashing and the miner outputs' zero commitments, as the
    // database computes them) and put.
    void put(recorder& rec, std::uint64_t first_height, const std::vector<built_block>& made)
    {
      MDB_txn* txn;
      check(::mdb_txn_begin(env, nullptr, 0, &txn) == 0, "txn");
      MDB_cursor* cur[t_count];
      for (unsigned i = 0; i < t_count; ++i)
        ::mdb_cursor_open(txn, dbi[i], &cur[i]);
      for (std::size_t n = 0; n < made.size(); ++n)
      {
        block_work_like_the_database(made[n]);
        for (const record& r : rec.block(first_height + n, made[n]))
        {
          MDB_val k{r.key.size(), const_cast<char*>(r.key.data())}, v{r.value.size(), const_cast<char*>(r.value.data())};
          check(::mdb_cursor_put(cur[r.t], &k, &v, r.flags) == 0, "put");
        }
      }
      check(::mdb_txn_commit(txn) == 0, "commit");
    }

    // The same with records made beforehand (popping's set-up).
    void put(const std::vector<std::vector<record>>& blocks)
    {
      MDB_txn* txn;
      check(::mdb_txn_begin(env, nullptr, 0, &txn) == 0, "txn");
      MDB_cursor* cur[t_count];
      for (unsigned i = 0; i < t_count; ++i)
        ::mdb_cursor_open(txn, dbi[i], &cur[i]);
      for (const std::vector<record>& block : blocks)
        for (const record& r : block)
        {
          MDB_val k{r.key.size(), const_cast<char*>(r.key.data())}, v{r.value.size(), const_cast<char*>(r.value.data())};
          check(::mdb_cursor_put(cur[r.t], &k, &v, r.flags) == 0, "put");
        }
      check(::mdb_txn_commit(txn) == 0, "commit");
    }

    // Deletes one block's records, last written first, in a transaction of
    // its own.
    void remove(const std::vector<record>& recs)
    {
      MDB_txn* txn;
      check(::mdb_txn_begin(env, nullptr, 0, &txn) == 0, "txn");
      MDB_cursor* cur[t_count];
      for (unsigned i = 0; i < t_count; ++i)
        ::mdb_cursor_open(txn, dbi[i], &cur[i]);
      for (auto it = recs.rbegin(); it != recs.rend(); ++it)
      {
        MDB_val k{it->key.size(), const_cast<char*>(it->key.data())};
        MDB_val v{it->value.size(), const_cast<char*>(it->value.data())};
        check(::mdb_cursor_get(cur[it->t], &k, &v, it->dup ? MDB_GET_BOTH : MDB_SET) == 0, "find");
        check(::mdb_cursor_del(cur[it->t], 0) == 0, "del");
      }
      check(::mdb_txn_commit(txn) == 0, "commit");
    }

    MDB_env* env = nullptr;
    MDB_dbi dbi[t_count];
  };

  using bench_clock = std::chrono::steady_clock;
  double ms_since(bench_clock::time_point t0)
  {
    return std::chrono::duration<double, std::milli>(bench_clock::now() - t0).count();
  }

  // Milliseconds to add the whole chain to a fresh database, batch by batch;
  // each batch's blocks are made before its timing starts.
  double db_add_all()
  {
    const std::string dir = fresh_dir();
    double ms = 0;
    {
      BlockchainLMDB db;
      db.open(dir, DBF_FASTEST);
      for (std::uint64_t h = 0; h < chain_blocks; h += batch_blocks)
      {
        const std::vector<built_block> made = make_blocks(h, h + batch_blocks);
        const auto t0 = bench_clock::now();
        db.batch_start(batch_blocks);
        for (const built_block& b : made)
          db.add_block(std::make_pair(b.blk, b.blob), b.weight, b.long_term_weight, b.cumulative_difficulty, b.coins,
                       b.txs);
        db.batch_stop();
        ms += ms_since(t0);
      }
      check(db.height() == chain_blocks, "height");
    }
    std::filesystem::remove_all(dir);
    return ms;
  }

  // The same with raw puts of the same records.
  double raw_add_all()
  {
    const std::string dir = fresh_dir();
    double ms = 0;
    {
      raw_env raw(dir);
      recorder rec;
      for (std::uint64_t h = 0; h < chain_blocks; h += batch_blocks)
      {
        const std::vector<built_block> made = make_blocks(h, h + batch_blocks);
        const auto t0 = bench_clock::now();
        raw.put(rec, h, made);
        ms += ms_since(t0);
      }
    }
    std::filesystem::remove_all(dir);
    return ms;
  }

  // The cryptography both sides compute alike for a block, alone: the ids
  // of the block and of its miner transaction (however much of them the
  // made block has cached, as both sides find it), each version 2
  // transaction's prunable hash and the miner outputs' zero commitments.
  void shared_crypto(const built_block& b, const blobdata& miner_blob)
  {
    crypto::hash h;
    check(get_block_hash(b.blk, h), "block hash");
    const transaction& miner = b.blk.miner_tx;
    benchmark::DoNotOptimize(get_transaction_hash(miner));
    if (miner.version > 1)
    {
      const blobdata_ref ref(miner_blob);
      benchmark::DoNotOptimize(get_transaction_prunable_hash(miner, &ref));
      for (const tx_out& out : miner.vout)
        benchmark::DoNotOptimize(rct::zeroCommit(out.amount));
    }
    for (const auto& [tx, blob] : b.txs)
      if (tx.version > 1)
      {
        const blobdata_ref ref(blob);
        benchmark::DoNotOptimize(get_transaction_prunable_hash(tx, &ref));
      }
  }

  // Milliseconds of that cryptography over the whole chain, on blocks made
  // as the two sides make theirs.
  double shared_crypto_all()
  {
    double ms = 0;
    for (std::uint64_t h = 0; h < chain_blocks; h += batch_blocks)
    {
      const std::vector<built_block> made = make_blocks(h, h + batch_blocks);
      std::vector<blobdata> miner_blobs;
      for (const built_block& b : made)
        miner_blobs.push_back(tx_to_blob(b.blk.miner_tx));
      const auto t0 = bench_clock::now();
      for (std::size_t n = 0; n < made.size(); ++n)
        shared_crypto(made[n], miner_blobs[n]);
      ms += ms_since(t0);
    }
    return ms;
  }

  void BM_add_blocks(benchmark::State& state)
  {
    for (auto _ : state)
      state.SetIterationTime(db_add_all() / 1000);
  }

  void BM_raw_add_blocks(benchmark::State& state)
  {
    for (auto _ : state)
      state.SetIterationTime(raw_add_all() / 1000);
  }

  // The storage path alone: both sides of the pair above in turns, and the
  // cryptography they share timed on its own in every round and taken off
  // both. Counters: db_ms and raw_ms (whole), crypto_ms, and
  // storage_ratio = (db - crypto) / (raw - crypto), medians with their
  // ranges.
  void BM_add_blocks_storage(benchmark::State& state)
  {
    std::vector<double> db_ms, raw_ms, crypto_ms, ratios;
    bool db_first = true;
    for (auto _ : state)
    {
      const auto [db, raw] = bench_pairs::time_in_turn(db_first, db_add_all, raw_add_all);
      const double crypto = shared_crypto_all();
      db_ms.push_back(db);
      raw_ms.push_back(raw);
      crypto_ms.push_back(crypto);
      ratios.push_back((db - crypto) / (raw - crypto));
      state.SetIterationTime((db + raw + crypto) / 1000);
    }
    bench_pairs::report_spread(state, "db_ms", db_ms);
    bench_pairs::report_spread(state, "raw_ms", raw_ms);
    bench_pairs::report_spread(state, "crypto_ms", crypto_ms);
    bench_pairs::report_spread(state, "storage_ratio", ratios);
  }

  void BM_pop_blocks(benchmark::State& state)
  {
    for (auto _ : state)
    {
      state.PauseTiming();
      const std::string dir = fresh_dir();
      auto db = std::make_unique<BlockchainLMDB>();
      db->open(dir, DBF_FASTEST);
      for (std::uint64_t h = 0; h < chain_blocks; h += batch_blocks)
      {
        const std::vector<built_block> made = make_blocks(h, h + batch_blocks);
        db->batch_start(batch_blocks);
        for (const built_block& b : made)
          db->add_block(std::make_pair(b.blk, b.blob), b.weight, b.long_term_weight, b.cumulative_difficulty, b.coins,
                        b.txs);
        db->batch_stop();
      }
      state.ResumeTiming();
      for (std::uint64_t i = 0; i < popped_blocks; ++i)
        db->pop_block();
      state.PauseTiming();
      check(db->height() == chain_blocks - popped_blocks, "height after pops");
      db.reset();
      std::filesystem::remove_all(dir);
      state.ResumeTiming();
    }
  }

  void BM_raw_pop_blocks(benchmark::State& state)
  {
    for (auto _ : state)
    {
      state.PauseTiming();
      const std::string dir = fresh_dir();
      auto raw = std::make_unique<raw_env>(dir);
      recorder rec;
      std::vector<std::vector<record>> top;
      for (std::uint64_t h = 0; h < chain_blocks; h += batch_blocks)
      {
        const std::vector<built_block> made = make_blocks(h, h + batch_blocks);
        std::vector<std::vector<record>> recs;
        for (std::uint64_t i = 0; i < made.size(); ++i)
          recs.push_back(rec.block(h + i, made[i]));
        raw->put(recs);
        if (h + batch_blocks > chain_blocks - popped_blocks)
          for (auto& r : recs)
            top.push_back(std::move(r));
      }
      state.ResumeTiming();
      for (auto it = top.rbegin(); it != top.rend(); ++it)
      {
        // The database reads the top block and each transaction back
        // (whole, then pruned) before removing it; the reference parses
        // the same blobs.
        block b;
        check(parse_and_validate_block_from_blob((*it)[it->size() - 3].value, b), "block parse");
        for (std::size_t i = 0; i + 1 < it->size(); ++i)
          if ((*it)[i].t == t_txs_pruned && (*it)[i + 1].t == t_txs_prunable)
          {
            transaction whole, base;
            check(parse_and_validate_tx_from_blob((*it)[i].value + (*it)[i + 1].value, whole), "tx parse");
            check(parse_and_validate_tx_base_from_blob((*it)[i].value, base), "tx base parse");
          }
        raw->remove(*it);
      }
      state.PauseTiming();
      raw.reset();
      std::filesystem::remove_all(dir);
      state.ResumeTiming();
    }
  }

  struct quiet
  {
    quiet() { mlog_set_log("0"); }
  } g_quiet;

  BENCHMARK(BM_add_blocks)->Iterations(2)->UseManualTime()->Unit(benchmark::kMillisecond);
  BENCHMARK(BM_raw_add_blocks)->Iterations(2)->UseManualTime()->Unit(benchmark::kMillisecond);
  BENCHMARK(BM_add_blocks_storage)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);
  BENCHMARK(BM_pop_blocks)->Iterations(2)->Unit(benchmark::kMillisecond);
  BENCHMARK(BM_raw_pop_blocks)->Iterations(2)->Unit(benchmark::kMillisecond);
}

// The ring database beside raw LMDB doing the same work on the same bytes:
//  - storing the rings of 10,000 key images (16 members each, given as
//    relative offsets) in one call, against one write transaction of 10,000
//    puts of the same records, each record key and value enciphered on the
//    reference side too (Keccak for the IV, ChaCha20, the varints);
//  - reading them back in one call, and one call per key image (as decoy
//    selection asks), against one transaction of 10,000 gets, or one read
//    transaction per get, each deciphering and decoding the value and
//    summing the offsets;
//  - 100,000 blackball queries (half of them marked) one call each, against
//    one read transaction, cursor and exact lookup per query.
// Both environments use the same flags, key orders and file system (the
// system's temporary directory). A figure counts one whole batch; the ratio
// of each pair's medians is the overhead of the store.
//
// Run in the release build, pairs interleaved:
//   wallet_ringdb_bench --benchmark_repetitions=9 --benchmark_enable_random_interleaving=true
#include <benchmark/benchmark.h>

#include <lmdb.h>
#include <stdlib.h>

#include <cstdint>
#include <cstring>
#include <iterator>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <boost/filesystem/operations.hpp>

#include "crypto/chacha.h"
#include "crypto/hash.h"
#include "crypto/varint.h"
#include "wallet/ringdb/ring_record.h"
#include "wallet/ringdb/ringdb.h"

namespace
{
  // Batch sizes shared by the fixture and by the item counts each benchmark reports, so changing
  // one keeps both sides of a pair in step.
  constexpr std::uint32_t key_images = 10000;
  constexpr std::uint64_t ring_size = 16;
  constexpr std::uint64_t queries = 100000;
  const std::string genesis(64, 'b');

  // Xorshift state with a fixed seed, so a run draws the same key, images, offsets and queries
  // every time. It must not be zero: the shifts and xors would then return zero for ever. Data
  // depends on the order of the draws, so an extra call to next() in the fixture changes
  // everything drawn after it.
  std::uint64_t g_state = 0x9e3779b97f4a7c15ull;
  std::uint64_t next()
  {
    g_state ^= g_state << 13;
    g_state ^= g_state >> 7;
    g_state ^= g_state << 17;
    return g_state;
  }

  void check(bool ok, const char* what)
  {
    if (!ok)
      throw std::runtime_error(what);
  }

  // mkdtemp overwrites the trailing X's in place, so it needs a writable string, which then holds
  // the real path. An unset or empty TMPDIR falls back to /tmp.
  std::string make_temp_dir()
  {
    const char* tmp = getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/ringdb_bench.XXXXXX";
    check(mkdtemp(&pattern[0]) != nullptr, "mkdtemp");
    return pattern;
  }

  // ---- the reference: the record forms written out over the primitives

  crypto::chacha_iv reference_iv(const crypto::key_image& ki, const crypto::chacha_key& key, std::uint8_t field)
  {
    // Hash input: 32 bytes of key image, 32 of key, 8 of salt (its written zero included) and 1
    // field byte, 73 in all.
    std::uint8_t buf[73];
    std::memcpy(buf, &ki, 32);
    std::memcpy(buf + 32, key.data, 32);
    std::memcpy(buf + 64, "kavring\0", 8);
    buf[72] = field;
    crypto::hash h;
    // Field 0 leaves its byte out and hashes 72 bytes, any other field hashes all 73, so a
    // record's key and its value get different IVs from the same key image.
    crypto::qs_fast_hash(buf, field ? 73 : 72, h);
    crypto::chacha_iv iv;
    std::memcpy(iv.data, h.data, 8);
    return iv;
  }

  // Output is the 8-byte IV followed by ciphertext as long as the plaintext: a 32-byte key image
  // becomes a 40-byte record key.
  std::string reference_encrypt(const std::string& plain, const crypto::key_image& ki, const crypto::chacha_key& key,
                                std::uint8_t field)
  {
    const crypto::chacha_iv iv = reference_iv(ki, key, field);
    std::string out(8 + plain.size(), '\0');
    std::memcpy(&out[0], iv.data, 8);
    crypto::chacha20(plain.data(), plain.size(), key, iv, &out[8]);
    return out;
  }

  // The IV comes from the key image and key alone, with nothing random, so the same image
  // enciphers to the same bytes each time. Lookup by exact key in raw_get depends on that.
  std::string reference_key(const crypto::key_image& ki, const crypto::chacha_key& key)
  {
    return reference_encrypt(std::string(reinterpret_cast<const char*>(&ki), 32), ki, key, 0);
  }

  // The plaintext is the format tag and then each offset, all as varints with the low seven bits
  // first. An offset of 5 takes the byte 05, and 300 takes AC 02.
  std::string reference_value(const std::vector<std::uint64_t>& relative, const crypto::key_image& ki,
                              const crypto::chacha_key& key)
  {
    std::string plain;
    tools::write_varint(std::back_inserter(plain), tools::ring_record::RING_FORMAT_TAG);
    for (std::uint64_t v : relative)
      tools::write_varint(std::back_inserter(plain), v);
    return reference_encrypt(plain, ki, key, 1);
  }

  // Deciphers a current-form value and sums its offsets into absolute ones.
  std::vector<std::uint64_t> reference_ring(const MDB_val& v, const crypto::key_image& ki,
                                            const crypto::chacha_key& key)
  {
    // Recomputed from the key image, as the store side of the reference did; the copy in the
    // value's first 8 bytes is skipped, not read. The value must hold at least those 8 bytes, or
    // the size below wraps round.
    const crypto::chacha_iv iv = reference_iv(ki, key, 1);
    std::string plain(v.mv_size - 8, '\0');
    crypto::chacha20(static_cast<const char*>(v.mv_data) + 8, plain.size(), key, iv, &plain[0]);
    std::vector<std::uint64_t> ring;
    // `value` and `shift` build up one varint, `sum` runs over the whole ring. AC 02 gives 0x2C +
    // (2 << 7) = 300; offsets 5, 3, 2 come out as 5, 8, 10.
    std::uint64_t value = 0, sum = 0;
    unsigned shift = 0;
    bool tag = true;
    for (unsigned char c : plain)
    {
      value |= std::uint64_t(c & 0x7f) << shift;
      shift += 7;
      if (c & 0x80)
        continue;
      // The first number is the format tag; it is dropped and must not enter the sum.
      if (tag)
        tag = false;
      else
        ring.push_back(sum += value);
      value = 0;
      shift = 0;
    }
    return ring;
  }

  int ring_key_order(const MDB_val* a, const MDB_val* b)
  {
    return tools::ring_record::compare_ring_keys(a->mv_data, a->mv_size, b->mv_data, b->mv_size);
  }

  // Orders the 8-byte values under one blackball key. They are copied out because LMDB does not
  // promise 8-byte alignment for the data it hands over.
  int index_order(const MDB_val* a, const MDB_val* b)
  {
    std::uint64_t x, y;
    std::memcpy(&x, a->mv_data, 8);
    std::memcpy(&y, b->mv_data, 8);
    return tools::ring_record::compare_output_indices(x, y);
  }

  struct raw_store
  {
    MDB_env* env = nullptr;
    MDB_dbi rings = 0, blackballs = 0;

    explicit raw_store(const std::string& dir)
    {
      check(mdb_env_create(&env) == 0, "mdb_env_create");
      // The table limit and map size have to be set before the environment is opened. Two is
      // exactly the number of named tables below; the map is 1 GiB.
      check(mdb_env_set_maxdbs(env, 2) == 0, "maxdbs");
      check(mdb_env_set_mapsize(env, std::size_t(1) << 30) == 0, "mapsize");
      // With no flags LMDB flushes to disk at each commit, so the timed writes include that cost.
      check(mdb_env_open(env, dir.c_str(), 0, 0600) == 0, "mdb_env_open");
      MDB_txn* txn;
      check(mdb_txn_begin(env, nullptr, 0, &txn) == 0, "begin");
      check(mdb_dbi_open(txn, ("rings-" + genesis).c_str(), MDB_CREATE, &rings) == 0, "dbi");
      // A comparator must be in place before the table is first read or written, since the tree's
      // order is built on it.
      mdb_set_compare(txn, rings, &ring_key_order);
      check(mdb_dbi_open(txn, ("blackballs2-" + genesis).c_str(),
                         MDB_CREATE | MDB_INTEGERKEY | MDB_DUPSORT | MDB_DUPFIXED, &blackballs) == 0,
            "dbi");
      mdb_set_dupsort(txn, blackballs, &index_order);
      // The table handles become usable by other transactions once this one commits.
      check(mdb_txn_commit(txn) == 0, "commit");
    }
    ~raw_store() { mdb_env_close(env); }
  };

  struct fixture
  {
    // Declaration order matters: both directories must exist before `db` and `raw` below are
    // constructed from them.
    std::string ringdb_dir = make_temp_dir(), raw_dir = make_temp_dir();
    crypto::chacha_key key;
    std::vector<std::pair<crypto::key_image, std::vector<std::uint64_t>>> rings;  // relative offsets
    std::vector<crypto::key_image> images;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> marked, asked;
    tools::ringdb db{ringdb_dir, genesis};
    raw_store raw{raw_dir};

    fixture()
    {
      for (auto& b : key.data)
        b = static_cast<std::uint8_t>(next());
      for (std::uint32_t i = 0; i < key_images; ++i)
      {
        crypto::key_image ki;
        for (std::size_t b = 0; b < 32; b += 8)
        {
          const std::uint64_t r = next();
          std::memcpy(reinterpret_cast<char*>(&ki) + b, &r, 8);
        }
        std::vector<std::uint64_t> relative;
        // The first offset lies below 90,000,000 and each later one is at least 1, so the absolute
        // ring is strictly increasing and ends at 92,999,999 at most.
        relative.push_back(next() % 90000000);
        for (std::uint64_t m = 1; m < ring_size; ++m)
          relative.push_back(1 + next() % 200000);
        rings.emplace_back(ki, relative);
        images.push_back(ki);
      }
      for (std::uint64_t i = 0; i < queries; ++i)
      {
        // Each query draws from its own block of 1,000 indices (i = 3 gives 3000 to 3999), so no
        // two are equal and an unmarked one can't match a marked one.
        const std::pair<std::uint64_t, std::uint64_t> o{0, 1000 * i + next() % 1000};
        asked.push_back(o);
        if (i % 2 == 0)
          marked.push_back(o);
      }
      // Both stores are filled before any timing, so the read benchmarks don't depend on the
      // storing ones having run. The raw storing benchmark therefore overwrites existing records
      // rather than filling an empty table.
      check(db.set_rings(key, rings, true), "set_rings");
      check(db.blackball(marked), "blackball");
      raw_put_rings();
      MDB_txn* txn;
      check(mdb_txn_begin(raw.env, nullptr, 0, &txn) == 0, "begin");
      for (auto o : marked)
      {
        // Every amount is 0, so all 50,000 marks are duplicates under a single key.
        MDB_val k{8, &o.first}, v{8, &o.second};
        const int r = mdb_put(txn, raw.blackballs, &k, &v, MDB_NODUPDATA);
        check(r == 0 || r == MDB_KEYEXIST, "put");
      }
      check(mdb_txn_commit(txn) == 0, "commit");
    }

    ~fixture()
    {
      // Closed before its directory is removed. The error_code overloads keep a failed removal
      // from throwing out of the destructor.
      db.close();
      boost::system::error_code ec;
      boost::filesystem::remove_all(ringdb_dir, ec);
      boost::filesystem::remove_all(raw_dir, ec);
    }

    void raw_put_rings()
    {
      MDB_txn* txn;
      check(mdb_txn_begin(raw.env, nullptr, 0, &txn) == 0, "begin");
      for (const auto& r : rings)
      {
        const std::string k = reference_key(r.first, key), v = reference_value(r.second, r.first, key);
        MDB_val kv{k.size(), const_cast<char*>(k.data())}, vv{v.size(), const_cast<char*>(v.data())};
        check(mdb_put(txn, raw.rings, &kv, &vv, 0) == 0, "put");
      }
      check(mdb_txn_commit(txn) == 0, "commit");
    }

    // `vv` points into LMDB's map and is valid only while `txn` lives, so the ring is decoded
    // before returning. Any LMDB error counts as not found and leaves `ring` untouched.
    bool raw_get(MDB_txn* txn, const crypto::key_image& ki, std::vector<std::uint64_t>& ring)
    {
      const std::string k = reference_key(ki, key);
      MDB_val kv{k.size(), const_cast<char*>(k.data())}, vv;
      if (mdb_get(txn, raw.rings, &kv, &vv) != 0)
        return false;
      ring = reference_ring(vv, ki, key);
      return true;
    }
  };

  // Built on the first call and shared by all benchmarks. Each calls it ahead of its loop, which
  // keeps the set-up out of the timing.
  fixture& data()
  {
    static fixture f;
    return f;
  }

  void store_rings_ringdb(benchmark::State& state)
  {
    fixture& f = data();
    for (auto _ : state)
      check(f.db.set_rings(f.key, f.rings, true), "set_rings");
    state.SetItemsProcessed(state.iterations() * key_images);
  }

  void store_rings_raw(benchmark::State& state)
  {
    fixture& f = data();
    for (auto _ : state)
      f.raw_put_rings();
    state.SetItemsProcessed(state.iterations() * key_images);
  }

  void read_rings_ringdb(benchmark::State& state)
  {
    fixture& f = data();
    std::vector<std::vector<std::uint64_t>> rings;
    for (auto _ : state)
    {
      check(f.db.get_rings(f.key, f.images, rings), "get_rings");
      benchmark::DoNotOptimize(rings.data());
    }
    state.SetItemsProcessed(state.iterations() * key_images);
  }

  void read_rings_raw(benchmark::State& state)
  {
    fixture& f = data();
    std::vector<std::vector<std::uint64_t>> rings;
    for (auto _ : state)
    {
      rings.clear();
      rings.reserve(f.images.size());
      MDB_txn* txn;
      check(mdb_txn_begin(f.raw.env, nullptr, MDB_RDONLY, &txn) == 0, "begin");
      for (const auto& ki : f.images)
      {
        std::vector<std::uint64_t> ring;
        check(f.raw_get(txn, ki, ring), "get");
        rings.push_back(std::move(ring));
      }
      // A read transaction has nothing to commit; aborting it just releases its snapshot.
      mdb_txn_abort(txn);
      benchmark::DoNotOptimize(rings.data());
    }
    state.SetItemsProcessed(state.iterations() * key_images);
  }

  void read_each_ring_ringdb(benchmark::State& state)
  {
    fixture& f = data();
    std::vector<std::uint64_t> ring;
    for (auto _ : state)
      for (const auto& ki : f.images)
      {
        check(f.db.get_ring(f.key, ki, ring), "get_ring");
        benchmark::DoNotOptimize(ring.data());
      }
    state.SetItemsProcessed(state.iterations() * key_images);
  }

  void read_each_ring_raw(benchmark::State& state)
  {
    fixture& f = data();
    std::vector<std::uint64_t> ring;
    for (auto _ : state)
      for (const auto& ki : f.images)
      {
        MDB_txn* txn;
        check(mdb_txn_begin(f.raw.env, nullptr, MDB_RDONLY, &txn) == 0, "begin");
        check(f.raw_get(txn, ki, ring), "get");
        mdb_txn_abort(txn);
        benchmark::DoNotOptimize(ring.data());
      }
    state.SetItemsProcessed(state.iterations() * key_images);
  }

  void blackball_queries_ringdb(benchmark::State& state)
  {
    fixture& f = data();
    std::uint64_t hits = 0;
    for (auto _ : state)
      for (const auto& o : f.asked)
        hits += f.db.is_blackballed(o);
    // Half the queries are marked, so each iteration must add 50,000 hits. Checked after the loop,
    // this proves the answers without adding to the time.
    check(hits == state.iterations() * f.marked.size(), "hits");
    state.SetItemsProcessed(state.iterations() * queries);
  }

  void blackball_queries_raw(benchmark::State& state)
  {
    fixture& f = data();
    std::uint64_t hits = 0;
    for (auto _ : state)
      for (auto o : f.asked)
      {
        MDB_txn* txn;
        check(mdb_txn_begin(f.raw.env, nullptr, MDB_RDONLY, &txn) == 0, "begin");
        MDB_cursor* cursor;
        check(mdb_cursor_open(txn, f.raw.blackballs, &cursor) == 0, "cursor");
        // `o` is a copy because MDB_val takes non-const pointers. MDB_GET_BOTH matches only this
        // exact key and value pair.
        MDB_val k{8, &o.first}, v{8, &o.second};
        const int r = mdb_cursor_get(cursor, &k, &v, MDB_GET_BOTH);
        check(r == 0 || r == MDB_NOTFOUND, "get");
        hits += r == 0;
        // LMDB does not free a read-only transaction's cursor when the transaction ends, so it is
        // closed explicitly.
        mdb_cursor_close(cursor);
        mdb_txn_abort(txn);
      }
    check(hits == state.iterations() * f.marked.size(), "hits");
    state.SetItemsProcessed(state.iterations() * queries);
  }
}

BENCHMARK(store_rings_ringdb)->Unit(benchmark::kMillisecond);
BENCHMARK(store_rings_raw)->Unit(benchmark::kMillisecond);
BENCHMARK(read_rings_ringdb)->Unit(benchmark::kMillisecond);
BENCHMARK(read_rings_raw)->Unit(benchmark::kMillisecond);
BENCHMARK(read_each_ring_ringdb)->Unit(benchmark::kMillisecond);
BENCHMARK(read_each_ring_raw)->Unit(benchmark::kMillisecond);
BENCHMARK(blackball_queries_ringdb)->Unit(benchmark::kMillisecond);
BENCHMARK(blackball_queries_raw)->Unit(benchmark::kMillisecond);

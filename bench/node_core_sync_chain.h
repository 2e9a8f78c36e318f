// A long chain for the sync benchmarks: 10,240 blocks (version 1 at height
// 0, version 16 from height 1, computed difficulty, 1 per block, 120 s
// apart), coinbase-only but for one transfer every 100 blocks (heights 100,
// 200, ...), each spending a coinbase output 70 blocks older in a ring of
// 16. The benchmarks add heights 1 to 10,000; the chain runs on to the end
// of the 20th group of 512 so that the compiled hash data (group hashes of
// ids and of weights) covers every block they add.
//
// Building takes a while (a block write with its weight limit per block,
// the transfers signed), so the chain is kept under the build folder, in a
// folder named by a hash of the source files that make it: the genesis
// database and every block's record (blob, figures, transaction blobs).
// An unchanged build reads it back in a second or two.
#pragma once

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "compiled_hash_data.h"
#include "crypto/hash.h"
#include "node_core_cache_key.h"
#include "hex.h"
#include "node_fixture.h"
#include "quillstone_basic/block_hashing.h"
#include "quillstone_basic/tx_hashing.h"

#ifndef KAVREL_BENCH_CACHE_DIR
#define KAVREL_BENCH_CACHE_DIR "."
#endif

namespace sync_chain
{
  constexpr std::uint64_t added = 10000;  // heights 1 to 10,000 go through the benchmarks
  constexpr std::uint64_t group = 512;
  constexpr std::uint64_t groups = 20;
  constexpr std::uint64_t built = groups * group;
  constexpr std::uint64_t transfer_every = 100;
  constexpr std::uint64_t spend_depth = 70;
  constexpr std::uint64_t genesis_timestamp = 1700000000;

  namespace fs = std::filesystem;

  inline std::string cache_key() { return node_core_bench_cache::cache_key(__FILE__); }

  // One stored block as the database's writer takes it.
  struct record
  {
    quillstone::block blk;
    quillstone::blobdata blob;
    crypto::hash id{};
    std::uint64_t weight = 0;
    std::uint64_t long_term_weight = 0;
    std::uint64_t coins = 0;
    quillstone::difficulty_type cumulative_difficulty = 0;
    std::vector<std::pair<quillstone::transaction, quillstone::blobdata>> txs;
  };

  namespace io
  {
    inline void put(std::ofstream& out, std::uint64_t v) { out.write(reinterpret_cast<const char*>(&v), sizeof(v)); }
    inline void put(std::ofstream& out, const std::string& s)
    {
      put(out, std::uint64_t(s.size()));
      out.write(s.data(), static_cast<std::streamsize>(s.size()));
    }
    inline bool get(std::ifstream& in, std::uint64_t& v)
    {
      return static_cast<bool>(in.read(reinterpret_cast<char*>(&v), sizeof(v)));
    }
    inline bool get(std::ifstream& in, std::string& s)
    {
      std::uint64_t n = 0;
      if (!get(in, n) || n > (1u << 22))
        return false;
      s.resize(n);
      return static_cast<bool>(in.read(s.data(), static_cast<std::streamsize>(n)));
    }
  }

  struct fixture
  {
    fs::path folder;
    std::vector<record> chain;  // heights 0 to built - 1

    fixture()
    {
      folder = fs::path(KAVREL_BENCH_CACHE_DIR) / ("sync-" + cache_key());
      if (!load())
        build();
    }

    fs::path genesis_db() const { return folder / "genesis" / "data.mdb"; }

    // The compiled hash data of the whole chain, its weights included.
    std::vector<std::uint8_t> compiled_hashes() const
    {
      std::vector<crypto::hash> ids;
      std::vector<std::uint64_t> weights;
      for (const record& r : chain)
      {
        ids.push_back(r.id);
        weights.push_back(r.weight);
      }
      return kavrel_test::compiled_hash_data(ids, weights, groups);
    }

    // What a peer sends for block `h`.
    quillstone::block_complete_entry entry(std::uint64_t h) const
    {
      quillstone::block_complete_entry e{};
      e.block = chain[h].blob;
      for (const auto& tx : chain[h].txs)
        e.txs.push_back({tx.second, crypto::hash{}});
      return e;
    }

  private:
    bool load()
    {
      std::ifstream in(folder / "blocks.bin", std::ios::binary);
      if (!in || !fs::exists(genesis_db()))
        return false;
      std::uint64_t n = 0;
      if (!io::get(in, n) || n != built)
        return false;
      chain.resize(n);
      for (record& r : chain)
      {
        std::uint64_t lo = 0, hi = 0, txs = 0;
        if (!io::get(in, r.blob) || !io::get(in, r.weight) || !io::get(in, r.long_term_weight) ||
            !io::get(in, r.coins) || !io::get(in, lo) || !io::get(in, hi) || !io::get(in, txs) || txs > 16)
          return false;
        r.cumulative_difficulty = (quillstone::difficulty_type(hi) << 64) | lo;
        if (!quillstone::parse_and_validate_block_from_blob(r.blob, r.blk, r.id))
          return false;
        r.txs.resize(txs);
        for (auto& tx : r.txs)
          if (!io::get(in, tx.second) || !quillstone::parse_and_validate_tx_from_blob(tx.second, tx.first))
            return false;
      }
      return true;
    }

    void build()
    {
      kavrel_test::node_fixture node(kavrel_test::node_fixture::default_forks(), genesis_timestamp, 0);
      const fs::path staging = folder.string() + ".partial";
      fs::remove_all(staging);
      fs::create_directories(staging / "genesis");
      node.chain().get_db().sync();
      fs::copy_file(fs::path(node.folder()) / "data.mdb", staging / "genesis" / "data.mdb");

      const auto& w = node.miner();
      while (node.height() < built)
      {
        const std::uint64_t h = node.height();
        if (h % transfer_every != 0)
        {
          node.add_block();
          continue;
        }
        // The largest coinbase output of the block spend_depth below.
        kavrel_test::chain_output in;
        for (const auto& o : node.coinbase_outputs())
          if (o.height == h - spend_depth && o.amount > in.amount)
            in = o;
        const quillstone::transaction tx = node.transfer({in}, {w.destination(in.amount / 4)});
        node.add_block(node.next_block(0, {tx}));
      }

      {
        std::ofstream out(staging / "blocks.bin", std::ios::binary);
        io::put(out, built);
        for (std::uint64_t h = 0; h < built; ++h)
        {
          const kavrel_test::built_block& b = node.block(h);
          io::put(out, b.blob);
          io::put(out, b.weight);
          io::put(out, b.long_term_weight);
          io::put(out, b.coins);
          io::put(out, static_cast<std::uint64_t>(b.cumulative_difficulty));
          io::put(out, static_cast<std::uint64_t>(b.cumulative_difficulty >> 64));
          io::put(out, std::uint64_t(b.txs.size()));
          for (const auto& tx : b.txs)
            io::put(out, tx.second);
        }
        if (!out.flush())
          throw std::runtime_error("the sync chain's blocks were not written");
      }
      // A folder under its final name is always whole.
      fs::remove_all(folder);
      fs::rename(staging, folder);
      if (!load())
        throw std::runtime_error("the sync chain just written does not read back");
    }
  };

  inline const fixture& shared()
  {
    static const fixture f;
    return f;
  }

  // A chain manager over a fresh copy of the genesis database (a node's
  // default flags: no sync at each commit), with a recording pool; with
  // the compiled hash data loaded and every id of it checked in as a
  // peer's announced chain would be.
  struct opened_chain
  {
    kavrel_test::lmdb_dir dir;
    kavrel_test::recording_pool link;
    quillstone::Blockchain chain{link};
    std::vector<std::pair<std::uint8_t, std::uint64_t>> forks;
    std::vector<std::uint8_t> compiled;

    explicit opened_chain(bool with_compiled_hashes)
    {
      const fixture& f = shared();
      fs::copy_file(f.genesis_db(), fs::path(dir.path()) / "data.mdb");
      auto db = std::make_unique<quillstone::BlockchainLMDB>();
      db->open(dir.path(), quillstone::DBF_FAST);
      forks = kavrel_test::node_fixture::default_forks();
      forks.push_back({0, 0});
      const quillstone::test_options options{forks.data(), 0};
      if (!chain.init(db.release(), quillstone::FAKECHAIN, true, &options, 0))
        throw std::runtime_error("the sync chain's genesis did not open");
      if (chain.get_tail_id() != f.chain[0].id)
        throw std::runtime_error("the sync chain's genesis is not the cached chain's");
      chain.set_user_options(4, true, 0, quillstone::sync_none, true);
      if (with_compiled_hashes)
      {
        // The fake chain's initialisation loads no compiled data: handed
        // in here, as a network's would be at its start.
        compiled = f.compiled_hashes();
        chain.load_compiled_in_block_hashes([this](quillstone::network_type) {
          return quex::span<const std::uint8_t>(compiled.data(), compiled.size());
        });
        if (chain.compiled_block_slot_count() != built)
          throw std::runtime_error("the compiled hash data of the sync chain did not load");
        std::vector<crypto::hash> ids;
        std::vector<std::uint64_t> weights;
        for (const record& r : f.chain)
        {
          ids.push_back(r.id);
          weights.push_back(r.weight);
        }
        if (chain.prevalidate_block_hashes(0, ids, weights) != built || !chain.has_block_weights(0, built))
          throw std::runtime_error("the compiled hash data does not match the sync chain");
      }
    }
  };
}

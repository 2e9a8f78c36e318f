// A fan-out chain and 10,000 transfers over it, for the pool's benchmarks.
//
// The chain (version 1 at height 0, version 16 from height 1, difficulty 1)
// has 100 coinbase blocks; 40 transfers spend the largest coinbase output
// of each of heights 1 to 40 into 16 outputs each, then 640 transfers spend
// those into 16 outputs each, every output the miner's, each layer ten
// blocks deep before the next spends it. The 10,000 transfers spend one of the last
// layer's outputs each (distinct key images) in rings of 16 drawn from the
// chain, paying two outputs (a payment and the change); their fees rise
// with their number so the pool's order is fixed.
//
// Building takes minutes of signing, so the chain's database and the
// transfers' blobs are kept under the build folder, in a folder named by a
// hash of the source files that make them: a change to that code builds
// them again, and an unchanged one reads them back in a second. Transfers
// are signed on a thread pool.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/threadpool.h"
#include "node_core_cache_key.h"
#include "crypto/hash.h"
#include "hex.h"
#include "node_fixture.h"
#include "quillstone_basic/tx_extra_utils.h"
#include "quillstone_basic/tx_hashing.h"
#include "rct_sigs/rct_decode.h"
#include "ring_building.h"

#ifndef KAVREL_BENCH_CACHE_DIR
#define KAVREL_BENCH_CACHE_DIR "."
#endif

namespace fanout
{
  constexpr std::size_t transfer_count = 10000;
  constexpr std::uint64_t coinbase_blocks = 100;
  constexpr std::size_t first_layer = 40;
  constexpr std::size_t outputs_per_fan = 16;
  constexpr std::size_t txs_per_block = 20;
  constexpr std::uint64_t payment = 1000000000;

  namespace fs = std::filesystem;

  inline std::string cache_key() { return node_core_bench_cache::cache_key(__FILE__); }

  // The outputs of a stored transfer `tx` of the miner's, with what
  // spending them needs.
  inline std::vector<kavrel_test::chain_output> owned_outputs(kavrel_test::node_fixture& node,
                                                             const quillstone::transaction& tx, std::uint64_t height)
  {
    const crypto::hash txid = quillstone::get_transaction_hash(tx);
    std::vector<std::uint64_t> indices;
    if (!node.chain().get_tx_outputs_gindexs(txid, indices) || indices.size() != tx.vout.size())
      throw std::runtime_error("a stored transfer without output indices");
    const auto& keys = node.miner().keys();
    const crypto::public_key tx_pub = quillstone::get_tx_pub_key_from_extra(tx);
    crypto::key_derivation derivation;
    if (!crypto::generate_key_derivation(tx_pub, keys.m_view_secret_key, derivation))
      throw std::runtime_error("no derivation for a transfer");
    std::vector<kavrel_test::chain_output> outs;
    for (std::size_t i = 0; i < tx.vout.size(); ++i)
    {
      kavrel_test::chain_output o;
      crypto::ec_scalar amount_key;
      crypto::derivation_to_scalar(derivation, i, amount_key);
      o.amount = rct::decodeRctSimple(tx.rct_signatures, quillstone::to_rct(amount_key), static_cast<unsigned>(i),
                                      o.mask, hw::get_device("default"));
      if (!quillstone::get_output_public_key(tx.vout[i], o.key))
        throw std::runtime_error("an output without a key");
      o.global_index = indices[i];
      o.commitment = tx.rct_signatures.outPk[i].mask;
      o.rct = true;
      o.txid = txid;
      o.height = height;
      o.index_in_tx = i;
      o.tx_pub_key = tx_pub;
      outs.push_back(std::move(o));
    }
    return outs;
  }

  // Every output of amount 0 as a ring may take it.
  inline std::vector<kavrel_test::ring_candidate> candidates_of(kavrel_test::node_fixture& node)
  {
    const quillstone::BlockchainDB& db = node.chain().get_db();
    std::vector<kavrel_test::ring_candidate> c;
    const std::uint64_t count = db.get_num_outputs(0);
    c.reserve(count);
    for (std::uint64_t i = 0; i < count; ++i)
    {
      const quillstone::output_data_t d = db.get_output_key(0, i, true);
      c.push_back({d.pubkey, d.commitment, d.height, d.unlock_time});
    }
    return c;
  }

  // make(i) for i in [0, n) on a thread pool of the builder's own; results
  // in order. Not the compute pool: the construction checks what it built
  // on that pool, and a waiting job there would run the next construction
  // on its own stack, and so on until the stack overflows.
  template <class F>
  auto on_pool(std::size_t n, F make) -> std::vector<decltype(make(std::size_t{}))>
  {
    std::vector<decltype(make(std::size_t{}))> out(n);
    tools::threadpool pool(0);
    tools::threadpool::waiter waiter(pool);
    std::mutex lock;
    std::string failure;
    for (std::size_t i = 0; i < n; ++i)
      pool.submit(&waiter, [&, i] {
        try
        {
          out[i] = make(i);
        }
        catch (const std::exception& e)
        {
          std::lock_guard<std::mutex> l(lock);
          failure = e.what();
        }
      });
    if (!waiter.wait() || !failure.empty())
      throw std::runtime_error("a transfer of the fan-out fixture was not built: " + failure);
    return out;
  }

  // One layer of fan-out transfers spending `inputs` (one each), stored
  // txs_per_block to a block, then ten empty blocks; their outputs.
  inline std::vector<kavrel_test::chain_output> fan_out(kavrel_test::node_fixture& node,
                                                        const std::vector<kavrel_test::chain_output>& inputs)
  {
    const auto candidates = candidates_of(node);
    const std::uint64_t height = node.height();
    const auto& w = node.miner();
    const std::uint64_t fee = 1000000000;
    const auto txs = on_pool(inputs.size(), [&](std::size_t i) {
      const kavrel_test::chain_output& in = inputs[i];
      const std::uint64_t each = (in.amount - fee) / outputs_per_fan;
      std::vector<quillstone::tx_destination_entry> dsts(outputs_per_fan - 1, w.destination(each));
      return kavrel_test::ring_transfer(w.keys(), w.subaddresses,
                                        {kavrel_test::ring_source(in, candidates, height, 16)}, in.amount, dsts,
                                        w.address(), fee);
    });
    std::vector<kavrel_test::chain_output> outs;
    for (std::size_t first = 0; first < txs.size(); first += txs_per_block)
    {
      const std::vector<quillstone::transaction> block_txs(
          txs.begin() + first, txs.begin() + std::min(txs.size(), first + txs_per_block));
      const std::uint64_t h = node.height();
      node.add_block(node.next_block(0, block_txs));
      for (const auto& tx : block_txs)
        for (auto& o : owned_outputs(node, tx, h))
          outs.push_back(std::move(o));
    }
    node.add_blocks(10);
    return outs;
  }

  // The chain's database folder and the transfers, built or read back.
  struct fixture
  {
    fs::path folder;
    std::vector<quillstone::blobdata> blobs;

    fixture()
    {
      folder = fs::path(KAVREL_BENCH_CACHE_DIR) / ("fanout-" + cache_key());
      if (!load())
        build();
    }

    fs::path db_folder() const { return folder / "lmdb"; }

  private:
    bool load()
    {
      std::ifstream in(folder / "transfers.bin", std::ios::binary);
      if (!in || !fs::exists(db_folder() / "data.mdb"))
        return false;
      std::uint64_t n = 0;
      in.read(reinterpret_cast<char*>(&n), sizeof(n));
      if (n != transfer_count)
        return false;
      blobs.resize(n);
      for (auto& b : blobs)
      {
        std::uint64_t size = 0;
        in.read(reinterpret_cast<char*>(&size), sizeof(size));
        if (!in || size > (1u << 20))
          return false;
        b.resize(size);
        in.read(b.data(), static_cast<std::streamsize>(size));
      }
      return static_cast<bool>(in);
    }

    void build()
    {
      kavrel_test::node_fixture node;
      node.add_blocks(coinbase_blocks);
      // The largest output of each coinbase (they are split by digits).
      std::vector<kavrel_test::chain_output> coinbase(first_layer);
      for (const auto& o : node.coinbase_outputs())
        if (o.height >= 1 && o.height <= first_layer && o.amount > coinbase[o.height - 1].amount)
          coinbase[o.height - 1] = o;
      const auto layer1 = fan_out(node, coinbase);
      const auto layer2 = fan_out(node, layer1);
      if (layer2.size() < transfer_count)
        throw std::runtime_error("the fan-out gave too few outputs");

      const auto candidates = candidates_of(node);
      const std::uint64_t height = node.height();
      const auto& w = node.miner();
      // The wallet's rate for 3,000 bytes: above what a transfer of about
      // 1,500 bytes needs.
      const std::uint64_t base_fee = node.chain().get_dynamic_base_fee_estimate(0) * 3000;
      const auto txs = on_pool(transfer_count, [&](std::size_t i) {
        const kavrel_test::chain_output& in = layer2[i];
        const std::uint64_t fee = base_fee + 1000 * i;
        return quillstone::tx_to_blob(kavrel_test::ring_transfer(
            w.keys(), w.subaddresses, {kavrel_test::ring_source(in, candidates, height, 16)}, in.amount,
            {w.destination(payment)}, w.address(), fee));
      });

      const fs::path staging = folder.string() + ".partial";
      fs::remove_all(staging);
      fs::create_directories(staging / "lmdb");
      node.chain().get_db().sync();
      fs::copy_file(fs::path(node.folder()) / "data.mdb", staging / "lmdb" / "data.mdb");
      {
        std::ofstream out(staging / "transfers.bin", std::ios::binary);
        const std::uint64_t n = txs.size();
        out.write(reinterpret_cast<const char*>(&n), sizeof(n));
        for (const auto& b : txs)
        {
          const std::uint64_t size = b.size();
          out.write(reinterpret_cast<const char*>(&size), sizeof(size));
          out.write(b.data(), static_cast<std::streamsize>(size));
        }
        if (!out.flush())
          throw std::runtime_error("the transfers were not written");
      }
      // A folder under its final name is always whole.
      fs::remove_all(folder);
      fs::rename(staging, folder);
      blobs = txs;
    }
  };

  inline const fixture& shared()
  {
    static const fixture f;
    return f;
  }

  // The cached chain opened afresh in a folder of its own (the pool writes
  // to it), under a chain manager with a recording pool: the pools the
  // benchmarks make are fresh each time and are not the chain's.
  struct opened_chain
  {
    kavrel_test::lmdb_dir dir;
    kavrel_test::recording_pool link;
    quillstone::Blockchain chain{link};
    std::vector<std::pair<std::uint8_t, std::uint64_t>> forks;

    opened_chain()
    {
      fs::copy_file(shared().db_folder() / "data.mdb", fs::path(dir.path()) / "data.mdb");
      auto db = std::make_unique<quillstone::BlockchainLMDB>();
      // A node's default: no sync at each commit.
      db->open(dir.path(), quillstone::DBF_FAST);
      forks = kavrel_test::node_fixture::default_forks();
      forks.push_back({0, 0});
      const quillstone::test_options options{forks.data(), 0};
      if (!chain.init(db.release(), quillstone::FAKECHAIN, true, &options, 1))
        throw std::runtime_error("the cached fan-out chain did not open");
    }
  };
}

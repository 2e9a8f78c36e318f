// A node core over a small regression-test chain for the fuzz targets of
// what the node takes from outside (transactions, blocks, batches of
// blocks) and for the test that their seeds still reach deep: 100 blocks
// (version 16 from height 1) in LMDB, whose coinbase outputs (indexed
// under amount 0, one per block) all pay one miner of fixed keys, so that
// the outputs of heights 1 to 40 are unlocked and ten blocks deep, enough
// for rings of 16 with real spends among them.
//
// The chain is the same on every machine and every run: the miner's keys,
// each coinbase's transaction key and each block's timestamp follow from
// its height alone (settle_block), the difficulty is fixed at 1 and the
// proof of work is not hashed. Seeds signed once over it stay valid.
//
// Built once per program: the first process of a program (of one build)
// puts the database in the fixture cache ($KAVREL_FIXTURE_CACHE, else
// fixture-cache in the build folder) under a key naming the program's
// files, and later processes copy it from there. Each node works on a copy
// of its own in a temporary folder, and reset() brings it back to the
// fixture's state after every input.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "node_core/core.h"
#include "quillstone_account/account.h"
#include "ring_building.h"

namespace kavrel_test::intake
{
  // Blocks of the fixture chain, the genesis block included.
  constexpr std::uint64_t chain_blocks = 100;
  // Seconds between the blocks' timestamps.
  constexpr std::uint64_t block_spacing = 120;

  // The miner every coinbase pays.
  const quillstone::account_keys& miner_keys();

  // Makes a block that came from the core's template the fixture's own:
  // its coinbase transaction key, output keys and view tags are those of
  // its height and `variant` (0 for the fixture chain, another number for a
  // competing block at the same height), its timestamp that of its height
  // (plus the variant, in seconds), and its nonce 0.
  void settle_block(quillstone::block& b, std::uint32_t variant = 0);

  class node
  {
  public:
    node();
    ~node();
    node(const node&) = delete;
    node& operator=(const node&) = delete;

    quillstone::core& core() { return *m_core; }
    std::uint64_t height() const;

    // Back to the fixture chain: blocks not of it popped (and the fixture's
    // own added again), no alternative or invalid block remembered, an
    // empty pool with nothing kept aside for alternative blocks.
    void reset();

    // The coinbase outputs of heights 1 to 40, spendable now (their owner
    // the miner).
    std::vector<chain_output> spendable_outputs() const;
    // A transfer by the miner of `inputs` in rings of `ring_size` drawn
    // from the chain's outputs (changed by `tweak`, when given, before it
    // is signed), paying `fee` and the rest back to the miner in two
    // outputs.
    using ring_tweak = std::function<void(std::vector<quillstone::tx_source_entry>&)>;
    quillstone::transaction transfer(const std::vector<chain_output>& inputs, std::uint64_t fee,
                                     std::size_t ring_size = 16, const ring_tweak& tweak = nullptr) const;
    // The fee a transfer of one or two inputs pays to enter the pool.
    std::uint64_t pool_fee() const;
    // A block on `parent` (null: the top) carrying `txs` (their fees paid
    // to the miner), settled with `variant`.
    quillstone::block next_block(const std::vector<quillstone::transaction>& txs = {},
                                 const crypto::hash* parent = nullptr, std::uint32_t variant = 0);

  private:
    std::filesystem::path m_dir;
    std::unique_ptr<quillstone::core> m_core;
    // The fixture chain's blocks by height, as blobs, and their ids.
    std::vector<quillstone::blobdata> m_blobs;
    std::vector<crypto::hash> m_ids;
  };
}

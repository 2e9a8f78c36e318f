// A chain for the chain database's tests: blocks with a real miner
// transaction and real RingCT transactions built once by the project's own
// builders, then replayed at every height with fresh key images, extra
// nonces, heights and unlock times, so that every block hash, transaction
// hash and key image is unique. Signatures are left as built (the database
// checks none). A block is rebuilt on demand from its height alone, so a
// long chain costs a vector of hashes, not a copy of every block.
//
// Height 0 has a version 1 block whose version 1 miner transaction pays
// plain amounts; every later block is version 16 (or as a given rule says)
// with a version 2 miner transaction and 0 to 3 RingCT transactions
// (templates of 1 input and 2 outputs, 2 inputs and 3 outputs).
#pragma once

#include <cstdint>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <string>
#include <tuple>
#include <utility>
#include <variant>
#include <vector>

#include "quillstone_basic/block_hashing.h"
#include "quillstone_basic/block_reward.h"
#include "quillstone_basic/difficulty_type.h"
#include "quillstone_basic/tx_hashing.h"
#include "quillstone_basic/tx_weight.h"
#include "quillstone_core/miner_tx.h"
#include "quillstone_core/tx_construction.h"
#include "tx_fixtures.h"

namespace kavrel_test
{
  struct built_block
  {
    quillstone::block blk;
    quillstone::blobdata blob;
    crypto::hash hash{};
    std::vector<std::pair<quillstone::transaction, quillstone::blobdata>> txs;
    std::uint64_t weight = 0;
    std::uint64_t long_term_weight = 0;
    std::uint64_t coins = 0;  // generated up to and including this block
    quillstone::difficulty_type cumulative_difficulty = 0;
  };

  // A block at `height` on top of `prev` carrying `txs` (worth `fee` in
  // fees), with the project's miner transaction for the version paying
  // `miner` the reward of the block's weight at `median_weight` after
  // `coins_before`, plus the fees. Its cumulative difficulty is left for the
  // caller's chain; its coins are those generated up to it.
  inline built_block coinbase_block(std::uint64_t height, const crypto::hash& prev, std::uint64_t timestamp,
                                    std::uint8_t version, std::size_t median_weight, std::uint64_t coins_before,
                                    const quillstone::account_public_address& miner,
                                    std::vector<std::pair<quillstone::transaction, quillstone::blobdata>> txs = {},
                                    std::uint64_t fee = 0)
  {
    built_block b;
    quillstone::block& blk = b.blk;
    std::size_t txs_weight = 0;
    for (const auto& tx : txs)
    {
      txs_weight += quillstone::get_transaction_weight(tx.first, tx.second.size());
      blk.tx_hashes.push_back(quillstone::get_transaction_hash(tx.first));
    }
    b.txs = std::move(txs);
    blk.major_version = blk.minor_version = version;
    blk.timestamp = timestamp;
    blk.prev_id = prev;
    blk.nonce = static_cast<std::uint32_t>(height * 2654435761u);
    // The miner transaction's size depends on the reward it pays and the
    // reward on the block's weight: settled in a few rounds. A transaction
    // made for one weight is the one another weight would get (but for its
    // random key) when both earn the same reward, as its size follows from
    // the amounts alone: most blocks take one round.
    const auto reward_at = [&](std::size_t w, std::uint64_t& reward) {
      return quillstone::get_block_reward(median_weight, w, coins_before, reward, version);
    };
    std::size_t weight = txs_weight;
    for (int round = 0; round < 4; ++round)
    {
      if (!quillstone::construct_miner_tx(height, median_weight, coins_before, weight, fee, miner, blk.miner_tx,
                                          quillstone::blobdata(), 10, version))
        throw std::runtime_error("miner transaction");
      const std::size_t size = quillstone::tx_to_blob(blk.miner_tx).size() + txs_weight;
      if (size == weight)
        break;
      std::uint64_t paid = 0, due = 0;
      const bool same_reward = reward_at(weight, paid) && reward_at(size, due) && paid == due;
      weight = size;
      if (same_reward)
        break;
    }
    blk.invalidate_hashes();
    if (!quillstone::get_block_hash(blk, b.hash))
      throw std::runtime_error("cannot hash a block");
    b.blob = quillstone::block_to_blob(blk);
    b.weight = weight;
    b.long_term_weight = weight;
    b.coins = coins_before - fee;
    for (const auto& out : blk.miner_tx.vout)
      b.coins += out.amount;
    return b;
  }

  class chain_builder
  {
  public:
    // A block's major and minor version by height.
    using version_rule = std::function<std::pair<std::uint8_t, std::uint8_t>(std::uint64_t)>;

    explicit chain_builder(std::uint64_t blocks, version_rule versions = nullptr) : m_versions(std::move(versions))
    {
      make_templates();
      m_hashes.reserve(blocks);
      m_coins.reserve(blocks);
      for (std::uint64_t h = 0; h < blocks; ++h)
      {
        const built_block b = make(h);
        m_hashes.push_back(b.hash);
        m_coins.push_back(b.coins);
      }
    }

    std::uint64_t size() const { return m_hashes.size(); }
    const crypto::hash& hash(std::uint64_t h) const { return m_hashes.at(h); }

    // Non-coinbase transactions of the block at `h`.
    static std::size_t tx_count(std::uint64_t h) { return h == 0 ? 0 : h % 4; }

    built_block block_at(std::uint64_t h) const
    {
      if (h >= m_hashes.size())
        throw std::out_of_range("block beyond the built chain");
      return make(h);
    }

    // The key image a replayed input carries: unique per (height, tx, input).
    static crypto::key_image key_image_of(std::uint64_t h, std::size_t tx, std::size_t input)
    {
      crypto::key_image ki;
      std::memset(&ki, 0xa5, sizeof(ki));
      const std::uint64_t a = h, b = (static_cast<std::uint64_t>(tx) << 8) | input;
      std::memcpy(reinterpret_cast<unsigned char*>(&ki), &a, 8);
      std::memcpy(reinterpret_cast<unsigned char*>(&ki) + 8, &b, 8);
      return ki;
    }

  private:
    static constexpr std::size_t nonce_size = 8;
    static constexpr std::uint64_t marker = 0x6b617672656c2121ull;

    // Where the 8 marker bytes sit in a template's extra.
    static std::size_t nonce_offset(const quillstone::transaction& tx)
    {
      for (std::size_t i = 0; i + nonce_size <= tx.extra.size(); ++i)
        if (std::memcmp(tx.extra.data() + i, &marker, nonce_size) == 0)
          return i;
      throw std::runtime_error("template without its extra nonce");
    }

    void make_templates()
    {
      quillstone::blobdata nonce(reinterpret_cast<const char*>(&marker), nonce_size);
      if (!quillstone::construct_miner_tx(0, 0, 0, 0, 0, m_miner.address(), m_genesis_miner_tx, nonce, 10, 1))
        throw std::runtime_error("genesis miner transaction");
      if (!quillstone::construct_miner_tx(1, 0, 0, 0, 0, m_miner.address(), m_miner_tx, nonce, 10, 16))
        throw std::runtime_error("miner transaction");
      m_genesis_nonce_at = nonce_offset(m_genesis_miner_tx);
      m_miner_nonce_at = nonce_offset(m_miner_tx);

      tx_test::wallet sender;
      tx_test::chain decoys;
      std::vector<std::uint8_t> extra{0x02, static_cast<std::uint8_t>(nonce_size)};
      extra.insert(extra.end(), reinterpret_cast<const std::uint8_t*>(&marker),
                   reinterpret_cast<const std::uint8_t*>(&marker) + nonce_size);
      const struct
      {
        std::size_t inputs, outputs;
      } shapes[] = {{1, 2}, {2, 3}};
      for (const auto& shape : shapes)
      {
        std::vector<quillstone::tx_source_entry> sources;
        std::uint64_t in_sum = 0;
        for (std::size_t i = 0; i < shape.inputs; ++i)
        {
          const tx_test::owned_output o = tx_test::pay_to(sender, {0, 0}, 5000000000000ull, true, i);
          sources.push_back(decoys.source(o, 16, 3));
          in_sum += o.amount;
        }
        const std::uint64_t fee = 30000000;
        std::vector<quillstone::tx_destination_entry> dsts;
        for (std::size_t i = 0; i + 1 < shape.outputs; ++i)
          dsts.push_back(m_miner.destination(1000000000ull * (i + 1)));
        std::uint64_t paid = 0;
        for (const auto& d : dsts)
          paid += d.amount;
        dsts.push_back(sender.destination(in_sum - paid - fee));
        quillstone::transaction tx;
        crypto::secret_key tx_key;
        std::vector<crypto::secret_key> additional;
        if (!quillstone::construct_tx_and_get_tx_key(sender.keys(), sender.subaddresses, sources, dsts,
                                                     std::nullopt, extra, tx, tx_key, additional, true,
                                                     rct::RCTConfig{3, 4}, true))
          throw std::runtime_error("RingCT transaction");
        m_tx_nonce_at.push_back(nonce_offset(tx));
        m_templates.push_back(std::move(tx));
      }
    }

    static void set_nonce(quillstone::transaction& tx, std::size_t at, std::uint64_t value)
    {
      std::memcpy(tx.extra.data() + at, &value, nonce_size);
    }

    // Rewrites the blob (which refreshes the cached part sizes) and the
    // hashes of a changed transaction.
    static quillstone::blobdata seal(quillstone::transaction& tx)
    {
      tx.invalidate_hashes();
      quillstone::blobdata blob;
      if (!quillstone::tx_to_blob(tx, blob))
        throw std::runtime_error("cannot write a replayed transaction");
      return blob;
    }

    built_block make(std::uint64_t h) const
    {
      built_block b;
      quillstone::block& blk = b.blk;
      blk.major_version = h == 0 ? 1 : 16;
      blk.minor_version = blk.major_version;
      if (m_versions)
        std::tie(blk.major_version, blk.minor_version) = m_versions(h);
      blk.timestamp = 1700000000 + 120 * h;
      blk.prev_id = h == 0 ? crypto::hash{} : m_hashes.at(h - 1);
      blk.nonce = static_cast<std::uint32_t>(h * 2654435761u);
      blk.miner_tx = h == 0 ? m_genesis_miner_tx : m_miner_tx;
      std::get<quillstone::txin_gen>(blk.miner_tx.vin[0]).height = h;
      blk.miner_tx.unlock_time = h + quillstone::mined_money_unlock_window;
      set_nonce(blk.miner_tx, h == 0 ? m_genesis_nonce_at : m_miner_nonce_at, h);
      seal(blk.miner_tx);

      std::uint64_t weight = quillstone::tx_to_blob(blk.miner_tx).size();
      for (std::size_t j = 0; j < tx_count(h); ++j)
      {
        const std::size_t t = (h + j) % m_templates.size();
        quillstone::transaction tx = m_templates[t];
        for (std::size_t i = 0; i < tx.vin.size(); ++i)
          std::get<quillstone::txin_to_key>(tx.vin[i]).k_image = key_image_of(h, j, i);
        set_nonce(tx, m_tx_nonce_at[t], (h << 8) | (j + 1));
        quillstone::blobdata blob = seal(tx);
        weight += blob.size();
        blk.tx_hashes.push_back(quillstone::get_transaction_hash(tx));
        b.txs.emplace_back(std::move(tx), std::move(blob));
      }
      blk.invalidate_hashes();
      if (!quillstone::get_block_hash(blk, b.hash))
        throw std::runtime_error("cannot hash a block");
      b.blob = quillstone::block_to_blob(blk);
      b.weight = weight;
      b.long_term_weight = weight / 2 + h;
      std::uint64_t reward = 0;
      for (const auto& out : blk.miner_tx.vout)
        reward += out.amount;
      b.coins = (h == 0 ? 0 : m_coins.size() >= h ? m_coins[h - 1] : 0) + reward;
      b.cumulative_difficulty = quillstone::difficulty_type(1000) * (h + 1);
      return b;
    }

    version_rule m_versions;
    tx_test::wallet m_miner;
    quillstone::transaction m_genesis_miner_tx, m_miner_tx;
    std::size_t m_genesis_nonce_at = 0, m_miner_nonce_at = 0;
    std::vector<quillstone::transaction> m_templates;
    std::vector<std::size_t> m_tx_nonce_at;
    std::vector<crypto::hash> m_hashes;
    std::vector<std::uint64_t> m_coins;
  };
}

// Folding pulled blocks into the wallet. Everything that does not change the
// wallet (parsing the extra fields, one key derivation per transaction key,
// the ownership test of each output) runs on the compute pool first; then
// the blocks are scanned in order on this thread. A block the wallet holds
// under another id means the daemon switched branches: the wallet's state
// above the split is undone before the new block is scanned.
#include <chrono>
#include <cstring>
#include <optional>
#include <variant>

#include "common/threadpool.h"
#include "crypto/crypto.h"
#include "log.h"
#include "quillstone_account/output_ownership.h"
#include "quillstone_basic/tx_accessors.h"
#include "quillstone_basic/tx_hashing.h"
#include "hex.h"
#include "ringct/rct_ops.h"
#include "wallet/engine/wallet2.h"
#include "wallet/errors/wallet_errors.h"
#include "wallet/rules/amount_sums.h"
#include "wallet/rules/sync_rules.h"

#undef QUEX_DEFAULT_LOG_CATEGORY
#define QUEX_DEFAULT_LOG_CATEGORY "wallet.wallet2"

namespace tools
{
  namespace
  {
    // A block the refresh heights or the account's age put out of scope is
    // still appended, not scanned.
    bool skipped_block(std::uint64_t timestamp, std::uint64_t height, std::uint64_t creation_time,
                       std::uint64_t refresh_from, std::uint64_t skip_to)
    {
      return timestamp + 86400 <= creation_time || height < refresh_from || height < skip_to;
    }

    const crypto::hash& held_hash(const hashchain& chain, std::uint64_t height)
    {
      return chain.m_hashes[height - chain.m_offset];
    }
  }

  bool wallet2::is_block_skipped(const quillstone::block& b, std::uint64_t height) const
  {
    return skipped_block(b.timestamp, height, m_identity.m_account.get_createtime(),
                         m_settings.m_refresh_from_block_height, m_settings.m_skip_to_height);
  }

  void wallet2::get_short_chain_history(std::list<crypto::hash>& ids, std::uint64_t granularity) const
  {
    const hashchain& chain = m_cache.m_blockchain;
    const rules::short_history_plan plan = rules::short_chain_history_heights(chain.size(), chain.offset(), granularity);
    for (std::uint64_t h : plan.heights)
      ids.push_back(held_hash(chain, h));
    if (plan.genesis)
      ids.push_back(chain.genesis());
  }

  std::shared_ptr<wallet2::output_tracker_cache_t> wallet2::create_output_tracker_cache() const
  {
    auto cache = std::make_shared<output_tracker_cache_t>();
    for (std::size_t i = 0; i < m_cache.m_transfers.size(); ++i)
    {
      const transfer_details& td = m_cache.m_transfers[i];
      (*cache)[{td.is_rct() ? 0 : td.amount(), td.m_global_output_index}] = i;
    }
    return cache;
  }

  void wallet2::process_parsed_blocks(std::uint64_t start_height,
                                      const std::vector<quillstone::block_complete_entry>& blocks,
                                      const std::vector<parsed_block>& parsed_blocks, std::uint64_t& blocks_added,
                                      output_tracker_cache_t* output_tracker_cache)
  {
    blocks_added = 0;
    RAISE_WALLET_ERROR_IF(blocks.size() != parsed_blocks.size(), error::wallet_internal_error, "size mismatch");
    RAISE_WALLET_ERROR_IF(start_height < m_cache.m_blockchain.offset() || start_height >= m_cache.m_blockchain.size(),
                          error::out_of_hashchain_bounds_error);

    threadpool& tpool = threadpool::getInstanceForCompute();
    threadpool::waiter waiter(tpool);
    const std::uint64_t creation_time = m_identity.m_account.get_createtime();
    const std::uint64_t refresh_from = m_settings.m_refresh_from_block_height;
    const std::uint64_t skip_to = m_settings.m_skip_to_height;
    const auto skipped = [&](std::size_t i) {
      return skipped_block(parsed_blocks[i].block.timestamp, start_height + i, creation_time, refresh_from, skip_to);
    };

    std::size_t num_txes = 0;
    for (const parsed_block& pb : parsed_blocks)
      num_txes += 1 + pb.txes.size();
    std::vector<tx_cache_data> tx_cache_data(num_txes);

    // Phase 1: the extra fields and one record per transaction key.
    std::size_t txidx = 0;
    for (std::size_t i = 0; i < blocks.size(); ++i)
    {
      const parsed_block& pb = parsed_blocks[i];
      RAISE_WALLET_ERROR_IF(pb.txes.size() != pb.block.tx_hashes.size(), error::wallet_internal_error,
                            "Mismatched parsed_blocks[i].txes.size() and parsed_blocks[i].block.tx_hashes.size()");
      if (skipped(i))
      {
        txidx += 1 + pb.block.tx_hashes.size();
        continue;
      }
      if (m_settings.m_refresh_type != RefreshNoCoinbase)
      {
        tools::wallet2::tx_cache_data* entry = &tx_cache_data[txidx];
        tpool.submit(&waiter, [this, &pb, entry]() {
          cache_tx_data(pb.block.miner_tx, quillstone::get_transaction_hash(pb.block.miner_tx), *entry);
        });
      }
      ++txidx;
      for (std::size_t j = 0; j < pb.txes.size(); ++j)
      {
        tools::wallet2::tx_cache_data* entry = &tx_cache_data[txidx++];
        tpool.submit(&waiter, [this, &pb, j, entry]() { cache_tx_data(pb.txes[j], pb.block.tx_hashes[j], *entry); });
      }
    }
    RAISE_WALLET_ERROR_IF(txidx != num_txes, error::wallet_internal_error, "txidx does not match tx_cache_data size");
    RAISE_WALLET_ERROR_IF(!waiter.wait(), error::wallet_internal_error, "Exception in thread pool");

    // Phases 2 and 3 use the device in its scanning mode; it leaves that
    // mode on every exit.
    hw::device& hwdev = m_identity.m_account.get_device();
    hwdev.set_mode(hw::device::parse);
    struct mode_reset
    {
      hw::device& dev;
      ~mode_reset() { dev.set_mode(hw::device::none); }
    } reset{hwdev};

    const crypto::secret_key& view_key = m_identity.m_account.get_keys().m_view_secret_key;
    for (tools::wallet2::tx_cache_data& entry : tx_cache_data)
    {
      if (entry.empty())
        continue;
      tpool.submit(&waiter, [&hwdev, &view_key, &entry]() {
        const auto derive = [&](is_out_data& d) {
          if (!hwdev.generate_key_derivation(d.pkey, view_key, d.derivation))
          {
            MWARNING("Failed to generate key derivation from tx pubkey, skipping");
            static_assert(sizeof(d.derivation) == sizeof(rct::key), "derivation is a group element");
            std::memcpy(&d.derivation, rct::identity.bytes, sizeof(d.derivation));
          }
        };
        for (is_out_data& d : entry.primary)
          derive(d);
        for (is_out_data& d : entry.additional)
          derive(d);
      }, true);
    }
    RAISE_WALLET_ERROR_IF(!waiter.wait(), error::wallet_internal_error, "Exception in thread pool");

    // Phase 3: the ownership test of each output, in jobs of 100
    // transactions (one transaction is too little work for a job).
    struct output_check
    {
      const quillstone::transaction* tx;
      std::size_t n_vouts;
      std::size_t txidx;
    };
    const auto check_outputs = [this, &hwdev, &tx_cache_data](const output_check& c) {
      tools::wallet2::tx_cache_data& entry = tx_cache_data[c.txidx];
      if (entry.primary.empty())
        return;
      for (std::size_t k = 0; k < c.n_vouts; ++k)
      {
        crypto::public_key output_key;
        if (!quillstone::get_output_public_key(c.tx->vout[k], output_key))
          continue;
        std::vector<crypto::key_derivation> additional;
        for (const is_out_data& a : entry.additional)
          additional.push_back(a.derivation);
        for (is_out_data& p : entry.primary)
        {
          RAISE_WALLET_ERROR_IF(p.received.size() != c.n_vouts, error::wallet_internal_error,
                                "Unexpected received array size");
          p.received[k] = quillstone::is_out_to_acc_precomp(m_cache.m_subaddresses, output_key, p.derivation,
                                                            additional, k, hwdev,
                                                            quillstone::get_output_view_tag(c.tx->vout[k]));
          additional.clear();
        }
      }
    };
    std::vector<output_check> checks;
    checks.reserve(num_txes);
    txidx = 0;
    for (std::size_t i = 0; i < blocks.size(); ++i)
    {
      const parsed_block& pb = parsed_blocks[i];
      if (skipped(i))
      {
        txidx += 1 + pb.block.tx_hashes.size();
        continue;
      }
      if (m_settings.m_refresh_type != RefreshNoCoinbase)
      {
        RAISE_WALLET_ERROR_IF(txidx >= tx_cache_data.size(), error::wallet_internal_error, "txidx out of range");
        const std::size_t n_vouts = m_settings.m_refresh_type == RefreshOptimizeCoinbase && pb.block.miner_tx.version < 2
                                      ? 1
                                      : pb.block.miner_tx.vout.size();
        checks.push_back({&pb.block.miner_tx, std::min(n_vouts, pb.block.miner_tx.vout.size()), txidx});
      }
      ++txidx;
      for (const quillstone::transaction& tx : pb.txes)
      {
        RAISE_WALLET_ERROR_IF(txidx >= tx_cache_data.size(), error::wallet_internal_error, "txidx out of range");
        checks.push_back({&tx, tx.vout.size(), txidx++});
      }
    }
    RAISE_WALLET_ERROR_IF(txidx != tx_cache_data.size(), error::wallet_internal_error,
                          "txidx did not reach expected value");
    for (std::size_t batch_start = 0; batch_start < checks.size();)
    {
      const std::size_t batch_end = std::min<std::size_t>(batch_start + 100, checks.size());
      tpool.submit(&waiter, [&checks, &check_outputs, batch_start, batch_end]() {
        for (std::size_t n = batch_start; n < batch_end; ++n)
          check_outputs(checks[n]);
      }, true);
      batch_start = batch_end;
    }
    RAISE_WALLET_ERROR_IF(!waiter.wait(), error::wallet_internal_error, "Exception in thread pool");
    hwdev.set_mode(hw::device::none);

    // Phase 4: block by block, in order, on this thread.
    std::size_t tx_cache_data_offset = 0;
    for (std::size_t i = 0; i < blocks.size(); ++i)
    {
      const std::uint64_t current_index = start_height + i;
      const parsed_block& pb = parsed_blocks[i];
      if (current_index >= m_cache.m_blockchain.size())
      {
        process_new_blockchain_entry(pb.block, blocks[i], pb, pb.hash, current_index, tx_cache_data,
                                     tx_cache_data_offset, output_tracker_cache);
        ++blocks_added;
      }
      else if (pb.hash != held_hash(m_cache.m_blockchain, current_index))
      {
        RAISE_WALLET_ERROR_IF(current_index == start_height, error::wallet_internal_error,
                              "wrong daemon response: split starts from the first block in response " +
                                quex::hex_of(pb.hash) + " (height " + std::to_string(start_height) +
                                "), local block id at this height: " +
                                quex::hex_of(held_hash(m_cache.m_blockchain, current_index)));
        const std::uint64_t reorg_depth = m_cache.m_blockchain.size() - current_index;
        RAISE_WALLET_ERROR_IF(reorg_depth > m_settings.m_max_reorg_depth, error::reorg_depth_error,
                              std::string("reorg exceeds maximum allowed depth, use 'set max-reorg-depth N' to "
                                          "allow it, reorg depth: ") +
                                std::to_string(reorg_depth));
        handle_reorg(current_index, output_tracker_cache);
        process_new_blockchain_entry(pb.block, blocks[i], pb, pb.hash, current_index, tx_cache_data,
                                     tx_cache_data_offset, output_tracker_cache);
      }
      else
        MDEBUG("Block is already in blockchain: " << quex::hex_of(pb.hash));
      tx_cache_data_offset += 1 + pb.txes.size();
    }
  }

  void wallet2::process_new_blockchain_entry(const quillstone::block& b, const quillstone::block_complete_entry& bche,
                                             const parsed_block& parsed_block, const crypto::hash& bl_id,
                                             std::uint64_t height, const std::vector<tx_cache_data>& tx_cache_data,
                                             std::size_t tx_cache_data_offset,
                                             output_tracker_cache_t* output_tracker_cache)
  {
    RAISE_WALLET_ERROR_IF(bche.txs.size() + 1 != parsed_block.o_indices.indices.size(), error::wallet_internal_error,
                          "block transactions=" + std::to_string(bche.txs.size()) +
                            " not match with daemon response size=" +
                            std::to_string(parsed_block.o_indices.indices.size()));
    // Checked before any transaction is scanned (rather than after the
    // coinbase): a block whose parts disagree must leave the wallet as it
    // was, or the next refresh would credit its coinbase a second time.
    RAISE_WALLET_ERROR_IF(bche.txs.size() != b.tx_hashes.size(), error::wallet_internal_error,
                          "Wrong amount of transactions for block");
    RAISE_WALLET_ERROR_IF(bche.txs.size() != parsed_block.txes.size(), error::wallet_internal_error,
                          "Wrong amount of transactions for block");

    const std::optional<std::uint64_t> reward = rules::outputs_amount(b.miner_tx);
    RAISE_WALLET_ERROR_IF(!reward, error::wallet_internal_error,
                          "Overflow in the coinbase outputs of the block at height " + std::to_string(height));

    const std::uint64_t creation_time = m_identity.m_account.get_createtime();
    if (skipped_block(b.timestamp, height, creation_time, m_settings.m_refresh_from_block_height,
                      m_settings.m_skip_to_height))
    {
      if (height % 128 == 0)
        MDEBUG("Skipped block by timestamp, height: " << height << ", block time " << b.timestamp
                                                      << ", account time " << creation_time);
    }
    else
    {
      const auto ms = []() {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
                 std::chrono::steady_clock::now().time_since_epoch())
          .count();
      };
      const auto t0 = ms();
      auto t1 = t0;
      try
      {
        if (m_settings.m_refresh_type != RefreshNoCoinbase)
          process_new_transaction(quillstone::get_transaction_hash(b.miner_tx), b.miner_tx,
                                  parsed_block.o_indices.indices[0].indices, height, b.major_version, b.timestamp,
                                  true, false, false, tx_cache_data[tx_cache_data_offset], output_tracker_cache);
        t1 = ms();
        for (std::size_t j = 0; j < b.tx_hashes.size(); ++j)
          process_new_transaction(b.tx_hashes[j], parsed_block.txes[j],
                                  parsed_block.o_indices.indices[j + 1].indices, height, b.major_version,
                                  b.timestamp, false, false, false, tx_cache_data[tx_cache_data_offset + 1 + j],
                                  output_tracker_cache);
      }
      catch (...)
      {
        // The block's id is not appended, so the next refresh scans it
        // again: what its earlier transactions recorded goes first, or
        // their payments and transfers would be counted twice.
        detached_blockchain_data dbd = detach_blockchain(height, output_tracker_cache);
        return_detached_to_pending(dbd);
        throw;
      }
      const auto t2 = ms();
      MDEBUG("Processed block: <" << quex::hex_of(bl_id) << ">, height " << height << ", "
                                  << (t2 - t0) << "(" << (t1 - t0) << "/" << (t2 - t1) << ")ms");
    }
    m_cache.m_last_block_reward = *reward;
    m_cache.m_blockchain.push_back(bl_id);
  }

  void wallet2::handle_reorg(std::uint64_t height, output_tracker_cache_t* output_tracker_cache)
  {
    RAISE_WALLET_ERROR_IF(height < m_cache.m_blockchain.offset() &&
                            m_cache.m_blockchain.size() > m_cache.m_blockchain.offset(),
                          error::wallet_internal_error, "Daemon claims reorg below last checkpoint");
    detached_blockchain_data dbd = detach_blockchain(height, output_tracker_cache);
    // The switched-out blocks' transactions go back to the pool; the wallet's
    // own keep what only the sender knew until they are mined again.
    return_detached_to_pending(dbd);
    background_sync_data_t& bsd = m_cache.m_background_sync_data;
    if (m_background.m_background_syncing && bsd.start_height > height)
      bsd.start_height = height;
  }
}

// Rescanning transactions named by id, outside the block-by-block refresh:
// the wallet rolls back to the lowest block among them, scans them and
// every transaction it had recorded from there on, in chain order, and puts
// its block ids back.
//
// The daemon's answers are checked before they are used: each answered
// transaction must be one of those asked for, by the id its own data yields,
// and each must be answered once; otherwise a daemon could slip in payments
// the wallet never asked about. Everything is fetched and put in order
// before the wallet changes, and a failure while the transactions are
// scanned puts the wallet back as it was.
#include "wallet/engine/wallet2.h"

#include <algorithm>
#include <chrono>
#include <mutex>
#include <stdexcept>

#include "hex.h"
#include "log.h"
#include "net/http_abstract_invoke.h"
#include "quillstone_basic/block_hashing.h"
#include "quillstone_basic/tx_accessors.h"
#include "wallet/engine/wallet2_pruned_tx.h"
#include "wallet/errors/wallet_errors.h"
#include "wallet/rules/payment_id_choice.h"

#undef QUEX_DEFAULT_LOG_CATEGORY
#define QUEX_DEFAULT_LOG_CATEGORY "wallet.wallet2"

namespace tools
{
  namespace
  {
    constexpr std::size_t ids_per_request = 100;
    constexpr std::chrono::milliseconds daemon_timeout{210000};

    // Whether the wallet holds a transaction at or above the height that was
    // not asked for: rescanning from there would re-process it with what an
    // untrusted daemon says.
    bool has_nonrequested_tx_at_height_or_above_requested(
      std::uint64_t height, const std::unordered_set<crypto::hash>& txids, const wallet2::transfer_container& transfers,
      const std::unordered_multimap<crypto::hash, wallet2::payment_details>& payments,
      const std::unordered_map<crypto::hash, wallet2::confirmed_transfer_details>& confirmed_txs)
    {
      for (const auto& td : transfers)
        if (td.m_block_height >= height && !txids.count(td.m_txid))
          return true;
      for (const auto& entry : payments)
        if (entry.second.m_block_height >= height && !txids.count(entry.second.m_tx_hash))
          return true;
      for (const auto& entry : confirmed_txs)
        if (entry.second.m_block_height >= height && !txids.count(entry.first))
          return true;
      return false;
    }
  }

  wallet2::tx_entry_data wallet2::get_tx_entries(const std::unordered_set<crypto::hash>& txids)
  {
    tx_entry_data result;
    result.entries.reserve(txids.size());
    const std::vector<crypto::hash> ids(txids.begin(), txids.end());
    for (std::size_t start = 0; start < ids.size(); start += ids_per_request)
    {
      const std::size_t count = std::min(ids_per_request, ids.size() - start);
      quillstone::COMMAND_RPC_GET_TRANSACTIONS::request req{};
      quillstone::COMMAND_RPC_GET_TRANSACTIONS::response res{};
      for (std::size_t i = start; i < start + count; ++i)
        req.txs_hashes.push_back(quex::hex_of(ids[i]));
      req.decode_as_json = false;
      req.prune = true;
      req.split = false;
      {
        std::lock_guard<std::recursive_mutex> lock(m_daemon.m_daemon_rpc_mutex);
        req.client = get_client_signature();
        const bool r = quex::net_utils::invoke_http_json("/gettransactions", req, res, *m_daemon.m_http_client,
                                                         daemon_timeout, "POST");
        RAISE_WALLET_ERROR_IF(!r, error::wallet_internal_error, "Failed to get transaction from daemon");
        RAISE_WALLET_ERROR_IF(res.txs.size() != req.txs_hashes.size(), error::wallet_internal_error,
                              "Failed to get transaction from daemon");
      }

      std::unordered_set<crypto::hash> unanswered(ids.begin() + start, ids.begin() + start + count);
      for (auto& tx_info : res.txs)
      {
        process_tx_entry_t entry;
        RAISE_WALLET_ERROR_IF(!get_pruned_tx(tx_info, entry.tx, entry.tx_hash), error::wallet_internal_error,
                              "Failed to get transaction from daemon");
        // The id the data yields names the entry: it must be one asked for
        // here and not answered yet, and the entry must not claim another.
        const bool claims_other = !tx_info.tx_hash.empty() && tx_info.tx_hash != quex::hex_of(entry.tx_hash);
        RAISE_WALLET_ERROR_IF(claims_other || unanswered.erase(entry.tx_hash) == 0, error::wallet_internal_error,
                              "Failed to get transaction from daemon");
        if (!tx_info.in_pool)
        {
          result.lowest_height = std::min(result.lowest_height, tx_info.block_height);
          result.highest_height = std::max(result.highest_height, tx_info.block_height);
        }
        entry.tx_entry = std::move(tx_info);
        result.entries.push_back(std::move(entry));
      }
    }
    return result;
  }

  void wallet2::check_tx_heights(const tx_entry_data& txs)
  {
    if (txs.highest_height == 0 && txs.lowest_height == UINT64_MAX)
      return;  // only pool transactions
    // Asked now rather than taken from the node proxy's cache, which the
    // refresh sets to the wallet's own height.
    quillstone::COMMAND_RPC_GET_HEIGHT::request req{};
    quillstone::COMMAND_RPC_GET_HEIGHT::response res{};
    {
      std::lock_guard<std::recursive_mutex> lock(m_daemon.m_daemon_rpc_mutex);
      const bool r =
        quex::net_utils::invoke_http_json("/getheight", req, res, *m_daemon.m_http_client, daemon_timeout, "POST");
      RAISE_WALLET_ERROR_IF(!r || res.status != quillstone::rpc_status_ok, error::wallet_internal_error,
                            "Failed to get the daemon's height");
    }
    RAISE_WALLET_ERROR_IF(txs.highest_height >= res.height, error::wallet_internal_error,
                          "wrong daemon response: a transaction mined at height " +
                            std::to_string(txs.highest_height) + ", above the daemon's top block at height " +
                            std::to_string(res.height - (res.height != 0)));
  }

  void wallet2::sort_scan_tx_entries(std::vector<process_tx_entry_t>& entries)
  {
    quillstone::COMMAND_RPC_GET_BLOCKS_BY_HEIGHT::request req{};
    quillstone::COMMAND_RPC_GET_BLOCKS_BY_HEIGHT::response res{};
    req.heights = rules::scan_tx_heights_to_fetch(entries);
    {
      std::lock_guard<std::recursive_mutex> lock(m_daemon.m_daemon_rpc_mutex);
      req.client = get_client_signature();
      const bool r = quex::net_utils::invoke_http_bin("/getblocks_by_height.bin", req, res, *m_daemon.m_http_client,
                                                      daemon_timeout, "POST");
      RAISE_WALLET_ERROR_IF(!r, error::wallet_internal_error, "Failed to get blocks by height from daemon");
      RAISE_WALLET_ERROR_IF(res.blocks.size() != req.heights.size(), error::wallet_internal_error,
                            "Failed to get blocks by height from daemon");
    }

    std::map<std::uint64_t, quillstone::block> parsed_blocks;
    for (std::size_t i = 0; i < res.blocks.size(); ++i)
    {
      quillstone::block parsed_block;
      RAISE_WALLET_ERROR_IF(!quillstone::parse_and_validate_block_from_blob(res.blocks[i].block, parsed_block),
                            error::wallet_internal_error, "Failed to parse block");
      parsed_blocks[req.heights[i]] = std::move(parsed_block);
    }
    rules::sort_scan_tx_entries(entries, parsed_blocks);
  }

  void wallet2::process_scan_txs(const std::vector<process_tx_entry_t>& entries, std::size_t requested,
                                 const std::unordered_set<crypto::hash>& reprocess_txids, detached_blockchain_data& dbd)
  {
    const std::size_t reprocessed = entries.size() - requested;
    MWARNING("Processing " << requested << " txs, re-processing " << reprocessed << " txs");
    const tx_cache_data nothing_precomputed;
    for (const process_tx_entry_t& e : entries)
    {
      // The answer names no block version: the payment id is read as a scan
      // of the block would read it.
      const std::uint8_t block_version =
        e.tx_entry.in_pool ? 0 : rules::block_version_floor(m_identity.m_nettype, e.tx_entry.block_height, e.tx);
      process_new_transaction(e.tx_hash, e.tx, e.tx_entry.output_indices, e.tx_entry.block_height, block_version,
                              e.tx_entry.block_timestamp, quillstone::is_coinbase(e.tx), e.tx_entry.in_pool,
                              e.tx_entry.double_spend_seen, nothing_precomputed, nullptr,
                              reprocess_txids.count(e.tx_hash) != 0);
      // Only the sender knew where its transaction went.
      const auto confirmed = m_cache.m_confirmed_txs.find(e.tx_hash);
      const auto dests = dbd.detached_dests.find(e.tx_hash);
      if (confirmed != m_cache.m_confirmed_txs.end() && dests != dbd.detached_dests.end())
        confirmed->second.m_dests = std::move(dests->second);
    }
    MWARNING("Done processing " << requested << " txs and re-processing " << reprocessed << " txs");
  }

  void wallet2::scan_tx(const std::unordered_set<crypto::hash>& txids)
  {
    RAISE_WALLET_ERROR_IF(m_background.m_background_syncing || m_background.m_is_background_wallet,
                          error::wallet_internal_error, "cannot scan tx from background wallet");

    tx_entry_data txs_to_scan = get_tx_entries(txids);
    if (txs_to_scan.entries.empty())
      return;
    check_tx_heights(txs_to_scan);
    if (!is_trusted_daemon())
    {
      // Only the daemon says where these transactions were mined: those
      // above the wallet's chain are left to the refresh, which scans them in
      // their blocks, rather than let the daemon move where the refresh
      // starts scanning.
      const std::uint64_t top = m_cache.m_blockchain.size();
      auto& entries = txs_to_scan.entries;
      entries.erase(std::remove_if(entries.begin(), entries.end(),
                                   [top](const process_tx_entry_t& e) {
                                     return !e.tx_entry.in_pool && e.tx_entry.block_height >= top;
                                   }),
                    entries.end());
      txs_to_scan.highest_height = 0;
      txs_to_scan.lowest_height = UINT64_MAX;
      for (const process_tx_entry_t& e : entries)
        if (!e.tx_entry.in_pool)
        {
          txs_to_scan.lowest_height = std::min(txs_to_scan.lowest_height, e.tx_entry.block_height);
          txs_to_scan.highest_height = std::max(txs_to_scan.highest_height, e.tx_entry.block_height);
        }
    }

    // Some requested transaction lies in a block already scanned: the
    // wallet goes back to it and re-processes what it recorded since.
    const std::uint64_t lowest_height = txs_to_scan.lowest_height;
    const bool detach = lowest_height < m_cache.m_blockchain.size();
    std::unordered_set<crypto::hash> reprocess_txids;
    if (detach)
    {
      RAISE_WALLET_ERROR_IF(!is_trusted_daemon() && has_nonrequested_tx_at_height_or_above_requested(
                                                      lowest_height, txids, m_cache.m_transfers, m_cache.m_payments,
                                                      m_cache.m_confirmed_txs),
                            error::wont_reprocess_recent_txs_via_untrusted_daemon);
      const std::unordered_set<crypto::hash> detached = txids_at_or_above(lowest_height);
      reprocess_txids.reserve(detached.size());
      for (const crypto::hash& id : detached)
        if (!txids.count(id))
          reprocess_txids.insert(id);
    }
    tx_entry_data reprocess_entries = get_tx_entries(reprocess_txids);
    check_tx_heights(reprocess_entries);

    const std::size_t requested = txs_to_scan.entries.size();
    std::vector<process_tx_entry_t> entries;
    entries.reserve(requested + reprocess_entries.entries.size());
    for (auto& e : txs_to_scan.entries)
      entries.push_back(std::move(e));
    for (auto& e : reprocess_entries.entries)
      entries.push_back(std::move(e));
    sort_scan_tx_entries(entries);

    // Keys a password unlocked for the key images of this scan are
    // enciphered again when it ends, as after a refresh.
    const bool keys_were_locked = !m_sync.m_refresh_keys_unlocker;
    struct relock
    {
      wallet2& w;
      bool active;
      ~relock()
      {
        if (active)
          w.m_sync.m_refresh_keys_unlocker.reset();
      }
    } relock_keys{*this, keys_were_locked};

    // Nothing has changed so far. From here on a failure restores the
    // wallet: the detached records would otherwise be lost at the next store.
    wallet2_records::wallet_cache_state saved = m_cache;
    try
    {
      detached_blockchain_data dbd;
      dbd.original_chain_size = m_cache.m_blockchain.size();
      if (detach)
      {
        MWARNING("Re-processing wallet's existing txs (if any) starting from height " << lowest_height);
        dbd = detach_blockchain(lowest_height);
      }
      process_scan_txs(entries, requested, reprocess_txids, dbd);
      reattach_blockchain(m_cache.m_blockchain, dbd);
    }
    catch (...)
    {
      m_cache = std::move(saved);
      drop_subaddress_fill();
      rebuild_balances();
      throw;
    }

    const std::uint64_t skip_height = txs_to_scan.highest_height + 1;
    if (!txs_to_scan.entries.empty() && skip_height > m_cache.m_blockchain.size())
    {
      // Transactions beyond the wallet's chain were scanned: the refresh
      // that brings the chain there need not scan the blocks before them.
      m_settings.m_skip_to_height = skip_height;
      MWARNING("Skipping refresh to height " << skip_height);
      try
      {
        quillstone::block_header_response header{};
        if (m_daemon.m_node_rpc_proxy.get_block_header_by_height(txs_to_scan.highest_height, header))
          throw std::runtime_error("Failed to request block header by height");
        m_cache.m_last_block_reward = header.reward;
      }
      catch (...)
      {
        MERROR("Failed getting block header at height " << txs_to_scan.highest_height);
      }
    }
    // Whatever the scan learnt of spends and payments is followed up to the
    // daemon's top, as a caller of a rescan expects its balance current.
    refresh(is_trusted_daemon());
  }
}

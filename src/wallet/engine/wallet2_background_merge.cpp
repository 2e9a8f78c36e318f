// Merging what a background scan found: the wallet goes back to the height
// the scan started at and processes the recorded transactions again, now
// with the spend key (key images, spends), then takes over the scan's chain.
//
// Everything that can refuse the record (its settings, its order) is
// checked before the wallet changes, and a failure while re-processing puts
// the wallet back as it was: a wallet left cut at the start height would
// lose the detached records (and the destinations only the sender knew) at
// its next store.
#include "wallet/engine/wallet2.h"

#include <algorithm>

#include <boost/filesystem/operations.hpp>

#include "hex.h"
#include "log.h"
#include "quillstone_basic/tx_accessors.h"
#include "wallet/errors/wallet_errors.h"
#include "wallet/rules/background_sync.h"
#include "wallet/rules/payment_id_choice.h"

#undef QUEX_DEFAULT_LOG_CATEGORY
#define QUEX_DEFAULT_LOG_CATEGORY "wallet.wallet2"

namespace tools
{
  void wallet2::process_background_cache_on_open()
  {
    if (m_identity.m_wallet_file.empty() || m_background.m_background_syncing ||
        m_background.m_is_background_wallet || m_background.m_background_sync_type == BackgroundSyncOff)
      return;

    if (m_background.m_background_sync_type == BackgroundSyncReusePassword)
    {
      // The wallet's own cache carried the record.
      const background_sync_data_t background_sync_data = m_cache.m_background_sync_data;
      const hashchain background_synced_chain = m_cache.m_blockchain;
      process_background_cache(background_sync_data, background_synced_chain, m_cache.m_last_block_reward);
      reset_background_sync_data(m_cache.m_background_sync_data);
      return;
    }
    RAISE_WALLET_ERROR_IF(m_background.m_background_sync_type != BackgroundSyncCustomPassword,
                          error::wallet_internal_error, "unknown background sync type");

    const std::string background_wallet_file = m_identity.m_wallet_file + ".background";
    const std::string background_keys_file = background_wallet_file + ".keys";
    const bool background_keys_file_exists = boost::filesystem::exists(background_keys_file);
    const bool background_wallet_file_exists = boost::filesystem::exists(background_wallet_file);
    RAISE_WALLET_ERROR_IF(!lock_background_keys_file(background_keys_file), error::background_wallet_already_open,
                          background_wallet_file);
    RAISE_WALLET_ERROR_IF(!m_identity.m_custom_background_key, error::wallet_internal_error,
                          "Custom background key not set");
    const crypto::chacha_key custom_background_key = *m_identity.m_custom_background_key;

    if (!background_keys_file_exists)
    {
      MDEBUG("Background keys file not found, restoring");
      store_background_keys(custom_background_key);
    }
    if (!background_wallet_file_exists)
    {
      MDEBUG("Background cache not found, restoring");
      store_background_cache(custom_background_key, true);
      return;
    }

    MDEBUG("Loading background cache");
    std::unique_ptr<wallet2> background_w2 = make_background_wallet();
    background_w2->clear();
    background_w2->load_wallet_cache(true);
    process_background_cache(background_w2->m_cache.m_background_sync_data, background_w2->m_cache.m_blockchain,
                             background_w2->m_cache.m_last_block_reward);
    // The background cache starts over from the merged wallet.
    store_background_cache(custom_background_key, true);
  }

  void wallet2::process_background_cache(const background_sync_data_t& background_sync_data,
                                         const hashchain& background_synced_chain, std::uint64_t last_block_reward)
  {
    struct processing_flag
    {
      bool& flag;
      explicit processing_flag(bool& f) : flag(f) { flag = true; }
      ~processing_flag() { flag = false; }
    } processing{m_background.m_processing_background_cache};

    if (m_background.m_background_syncing || m_identity.m_multisig || m_identity.m_watch_only ||
        m_device.m_key_device_type != hw::device::software)
      return;

    const background_sync_data_t& bsd = background_sync_data;
    if (!bsd.first_refresh_done)
    {
      MDEBUG("Skipping processing background cache, background cache has not synced yet");
      return;
    }
    MDEBUG("Background cache height " << background_synced_chain.size() << " , wallet height "
                                      << m_cache.m_blockchain.size());
    if (m_cache.m_blockchain.size() > background_synced_chain.size())
    {
      MWARNING("Skipping processing background cache, synced height is higher than background cache");
      return;
    }

    const rules::background_scan_settings wallet_settings{
      m_settings.m_refresh_from_block_height, m_settings.m_subaddress_lookahead_major,
      m_settings.m_subaddress_lookahead_minor, static_cast<std::int32_t>(m_settings.m_refresh_type)};
    const rules::background_scan_settings scan_settings{
      bsd.wallet_refresh_from_block_height, bsd.subaddress_lookahead_major, bsd.subaddress_lookahead_minor,
      static_cast<std::int32_t>(bsd.wallet_refresh_type)};
    if (!rules::background_scan_covers(wallet_settings, scan_settings))
    {
      MWARNING("Skipping processing background cache, background wallet sync settings did not match main wallet's");
      MDEBUG("Wallet settings: "
             << ", m_refresh_from_block_height: " << wallet_settings.refresh_from_block_height << " vs "
             << scan_settings.refresh_from_block_height
             << ", m_subaddress_lookahead_major: " << wallet_settings.subaddress_lookahead_major << " vs "
             << scan_settings.subaddress_lookahead_major
             << ", m_subaddress_lookahead_minor: " << wallet_settings.subaddress_lookahead_minor << " vs "
             << scan_settings.subaddress_lookahead_minor << ", m_refresh_type: " << wallet_settings.refresh_type
             << " vs " << scan_settings.refresh_type);
      return;
    }

    using synced_tx = std::pair<crypto::hash, background_synced_tx_t>;
    std::vector<synced_tx> txs(bsd.txs.begin(), bsd.txs.end());
    std::sort(txs.begin(), txs.end(), [](const synced_tx& l, const synced_tx& r) {
      return rules::background_synced_tx_before(l.second.index_in_background_sync_data, l.second.height,
                                                r.second.index_in_background_sync_data, r.second.height);
    });
    // A sort compares only some pairs: neighbours must agree too, so that
    // every record out of height order is refused whatever the sort met.
    for (std::size_t i = 1; i < txs.size(); ++i)
      rules::background_synced_tx_before(txs[i - 1].second.index_in_background_sync_data, txs[i - 1].second.height,
                                         txs[i].second.index_in_background_sync_data, txs[i].second.height);

    if (!txs.empty() && txs.front().second.height < bsd.start_height)
      MWARNING("First tx in background cache has height (" << txs.front().second.height
                                                           << ") lower than sync start height (" << bsd.start_height
                                                           << ")");
    MDEBUG("Processing " << txs.size() << " background synced txs starting from height " << bsd.start_height);

    // From here the wallet changes: a failure puts it back whole.
    wallet2_records::wallet_cache_state saved = m_cache;
    try
    {
      detached_blockchain_data dbd = detach_blockchain(bsd.start_height);
      const tx_cache_data nothing_precomputed;
      for (const synced_tx& entry : txs)
      {
        const crypto::hash& txid = entry.first;
        const background_synced_tx_t& btx = entry.second;
        MDEBUG("Processing background synced tx <" << quex::hex_of(txid) << ">");
        // The record keeps no block version: the payment id is read as the
        // scan of the block would read it.
        process_new_transaction(txid, btx.tx, btx.output_indices, btx.height,
                                rules::block_version_floor(m_identity.m_nettype, btx.height, btx.tx),
                                btx.block_timestamp,
                                quillstone::is_coinbase(btx.tx), false, btx.double_spend_seen, nothing_precomputed,
                                nullptr, true);
        // Only the sender knew where its transaction went.
        const auto confirmed = m_cache.m_confirmed_txs.find(txid);
        const auto dests = dbd.detached_dests.find(txid);
        if (confirmed != m_cache.m_confirmed_txs.end() && dests != dbd.detached_dests.end())
          confirmed->second.m_dests = std::move(dests->second);
      }
      m_cache.m_blockchain = background_synced_chain;
      m_cache.m_last_block_reward = last_block_reward;
    }
    catch (...)
    {
      m_cache = std::move(saved);
      drop_subaddress_fill();
      rebuild_balances();
      throw;
    }
    MDEBUG("Finished processing background sync data");
  }
}

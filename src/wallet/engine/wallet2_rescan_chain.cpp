// Scanning the whole chain again, and the digest of the owned outputs that
// tells whether a soft rescan rebuilt the same list (so that the key images
// it kept may be put back on the same indices).
#include "wallet/engine/wallet2.h"

#include <cstring>
#include <stdexcept>

#include "crypto/keccak.h"
#include "log.h"
#include "wallet/errors/wallet_errors.h"

#undef QUEX_DEFAULT_LOG_CATEGORY
#define QUEX_DEFAULT_LOG_CATEGORY "wallet.wallet2"

namespace tools
{
  namespace
  {
    void absorb_le64(keccak_incremental_state& state, std::uint64_t value)
    {
      std::uint8_t bytes[8];
      for (int i = 0; i < 8; ++i)
        bytes[i] = static_cast<std::uint8_t>(value >> (8 * i));
      keccak_update(&state, bytes, sizeof(bytes));
    }

    [[noreturn]] void fail_plainly(const char* what)
    {
      MERROR(what);
      throw std::runtime_error(what);
    }
  }

  void wallet2::hash_transfer_details(const transfer_details& td, crypto::hash& hash) const
  {
    keccak_incremental_state state;
    keccak_init(&state);
    keccak_update(&state, reinterpret_cast<const std::uint8_t*>(td.m_txid.data), sizeof(td.m_txid.data));
    absorb_le64(state, td.m_internal_output_index);
    absorb_le64(state, td.m_global_output_index);
    absorb_le64(state, td.amount());
    keccak_finish(&state, reinterpret_cast<std::uint8_t*>(hash.data));
  }

  std::uint64_t wallet2::hash_m_transfers(boost::optional<std::uint64_t> transfer_height, crypto::hash& hash) const
  {
    const auto& transfers = m_cache.m_transfers;
    if (transfer_height && *transfer_height > transfers.size())
      fail_plainly("Hash height is greater than number of transfers");

    const std::uint64_t count = transfer_height ? *transfer_height : transfers.size();
    keccak_incremental_state state;
    keccak_init(&state);
    for (std::uint64_t i = 0; i < count; ++i)
    {
      const transfer_details& td = transfers[i];
      crypto::hash record{};
      hash_transfer_details(td, record);
      absorb_le64(state, td.m_block_height);
      keccak_update(&state, reinterpret_cast<const std::uint8_t*>(record.data), sizeof(record.data));
    }
    keccak_finish(&state, reinterpret_cast<std::uint8_t*>(hash.data));
    return count;
  }

  void wallet2::finish_rescan_bc_keep_key_images(std::uint64_t transfer_height, const crypto::hash& hash)
  {
    bool same = m_cache.m_transfers.size() >= transfer_height;
    if (same)
    {
      crypto::hash now{};
      hash_m_transfers(transfer_height, now);
      same = now == hash;
    }
    if (!same)
    {
      // The kept key images would land on other outputs: drop them all.
      clear_soft(false);
      RAISE_WALLET_ERROR_IF(true, error::wallet_internal_error,
                            "Transfers changed during rescan, soft or hard rescan is needed");
    }

    for (const auto& entry : m_cache.m_key_images)
    {
      const auto& it = entry;
      RAISE_WALLET_ERROR_IF(it.second >= m_cache.m_transfers.size(), error::wallet_internal_error,
                            "Key images cache contains illegal transfer offset");
      transfer_details& td = m_cache.m_transfers[it.second];
      td.m_key_image = it.first;
      td.m_key_image_known = true;
    }
  }

  void wallet2::rescan_blockchain(bool hard, bool refresh, bool keep_key_images)
  {
    if (hard && keep_key_images)
      fail_plainly("Cannot preserve key images on hard rescan");

    const std::uint64_t transfers_cnt = m_cache.m_transfers.size();
    crypto::hash transfers_hash{};
    if (hard)
    {
      // What the chain cannot give back stays, as in the soft rescan: the
      // transaction secret keys, the address book, the subaddresses and
      // their labels, notes and attributes. Only what was learnt from the
      // chain (and from the key device) goes.
      clear_soft(false);
      m_cache.m_device_last_key_image_sync = 0;
    }
    else
    {
      if (keep_key_images && refresh)
        hash_m_transfers(transfers_cnt, transfers_hash);
      clear_soft(keep_key_images);
    }

    if (refresh)
    {
      std::uint64_t blocks_fetched = 0;
      bool received_money = false;
      this->refresh(false, 0, blocks_fetched, received_money, true, true, UINT64_MAX);
      if (keep_key_images)
        finish_rescan_bc_keep_key_images(transfers_cnt, transfers_hash);
    }
  }
}

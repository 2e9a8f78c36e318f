/*
 * Checks the choices around background synchronisation without keeping any state: which mode a
 * text names, how two found transactions are ordered, whether a scan was wide enough, and whether
 * a wallet may use a mode with the password given. Each function works from its arguments alone
 * and answers by its result or by throwing.
 */
#include "wallet/rules/background_sync.h"

#include <stdexcept>

#include "log.h"
#include "wallet/errors/wallet_errors.h"

#undef QUEX_DEFAULT_LOG_CATEGORY
#define QUEX_DEFAULT_LOG_CATEGORY "wallet.wallet2"

namespace tools
{
  namespace rules
  {
    std::int32_t background_sync_type_from_text(const std::string& text)
    {
      if (text == "off")
        return background_sync_off;
      if (text == "reuse-wallet-password")
        return background_sync_reuse_password;
      if (text == "custom-background-password")
        return background_sync_custom_password;
      throw std::logic_error("Unknown background sync type");
    }

    bool background_synced_tx_before(std::uint64_t left_index, std::uint64_t left_height,
                                     std::uint64_t right_index, std::uint64_t right_height)
    {
      // Index 1 at height 50 against index 2 at height 40 throws, while transactions in the same
      // block, at equal heights, pass.
      RAISE_WALLET_ERROR_IF((left_index < right_index && left_height > right_height) ||
                              (left_index > right_index && left_height < right_height),
                            error::wallet_internal_error, "Unexpected background sync data order");
      // Equal indexes give false both ways round, as a strict ordering for a sort must.
      return left_index < right_index;
    }

    bool background_scan_covers(const background_scan_settings& wallet, const background_scan_settings& scan)
    {
      // A wallet refreshing from 1000 is covered by a scan from 900, but not by one from 1100,
      // which would have missed blocks; look-aheads go the other way, so the scan's must be equal
      // or larger.
      return wallet.refresh_from_block_height >= scan.refresh_from_block_height &&
             wallet.subaddress_lookahead_major <= scan.subaddress_lookahead_major &&
             wallet.subaddress_lookahead_minor <= scan.subaddress_lookahead_minor &&
             wallet.refresh_type >= scan.refresh_type;
    }
  }

  void validate_background_cache_password_usage(std::int32_t background_sync_type,
                                                const boost::optional<quex::wipeable_string>& background_cache_password,
                                                bool multisig, bool watch_only, bool key_on_device)
  {
    // The kind of wallet is checked before the mode, so a multisig wallet gets the multisig
    // message even when the mode is off. Multisig is also named first when several flags are set.
    RAISE_WALLET_ERROR_IF(multisig || watch_only || key_on_device, error::wallet_internal_error,
                          multisig     ? "Background sync not implemented for multisig wallets"
                          : watch_only ? "Background sync not implemented for view only wallets"
                                       : "Background sync not implemented for HW wallets");
    switch (background_sync_type)
    {
      case rules::background_sync_off:
        RAISE_WALLET_ERROR(error::wallet_internal_error, "background sync is not enabled");
      case rules::background_sync_reuse_password:
        // Only presence is tested: a password that is given but empty is refused here too.
        RAISE_WALLET_ERROR_IF(background_cache_password, error::wallet_internal_error,
                              "unexpected custom background cache password");
        return;
      case rules::background_sync_custom_password:
        RAISE_WALLET_ERROR_IF(!background_cache_password, error::wallet_internal_error,
                              "expected custom background cache password");
        if (background_cache_password->empty())
          MWARNING("The background password is empty: the background wallet's files, and with them the "
                   "wallet's view key and incoming history, are protected by nothing but the key derivation");
        return;
      default:
        RAISE_WALLET_ERROR(error::wallet_internal_error, "unknown background sync type");
    }
  }
}

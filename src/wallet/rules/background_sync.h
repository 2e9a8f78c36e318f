// The pure rules of background synchronisation: the modes and their text
// forms, which wallet may use which mode with which password, and the
// order in which the transactions a background scan found are merged.
//
// The mode numbers are stored in keys files ("background_sync_type"), so
// they never change. Failures are wallet errors (error::wallet_internal_error)
// but for an unknown mode text, which is a std::logic_error.
#pragma once

#include <cstdint>
#include <string>

#include <boost/optional/optional.hpp>

#include "wipeable_string.h"

namespace tools
{
  namespace rules
  {
    constexpr std::int32_t background_sync_off = 0;              // "off"
    constexpr std::int32_t background_sync_reuse_password = 1;   // "reuse-wallet-password"
    constexpr std::int32_t background_sync_custom_password = 2;  // "custom-background-password"

    // The exact text forms only (case, blanks and all).
    std::int32_t background_sync_type_from_text(const std::string& text);

    // Whether the found transaction (index, height) on the left is merged
    // before the one on the right: by the order the scan found them. An
    // order that contradicts their heights means the record was not written
    // by a scan, and is refused ("Unexpected background sync data order").
    bool background_synced_tx_before(std::uint64_t left_index, std::uint64_t left_height,
                                     std::uint64_t right_index, std::uint64_t right_height);

    // The wallet settings a background scan ran under, and the wallet's
    // own: the result is merged only when the scan looked at least as
    // widely (from no higher a height, with no smaller look-ahead, and no
    // later-starting refresh type).
    struct background_scan_settings
    {
      std::uint64_t refresh_from_block_height = 0;
      std::uint64_t subaddress_lookahead_major = 0;
      std::uint64_t subaddress_lookahead_minor = 0;
      std::int32_t refresh_type = 0;
    };
    bool background_scan_covers(const background_scan_settings& wallet, const background_scan_settings& scan);
  }

  // Throws unless a wallet of that kind may use the mode with that
  // background password: no multisig, view-only or hardware wallet; the
  // custom-password mode needs a password, the reuse mode refuses one.
  // An empty custom password is accepted, with a warning: it protects the
  // view key by the key derivation of an empty text.
  void validate_background_cache_password_usage(std::int32_t background_sync_type,
                                                const boost::optional<quex::wipeable_string>& background_cache_password,
                                                bool multisig, bool watch_only, bool key_on_device);
}

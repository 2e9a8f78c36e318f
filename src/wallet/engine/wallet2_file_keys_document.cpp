// The keys document's settings as the wallet's members hold them, both ways.
#include "wallet/engine/wallet2.h"

#include "quillstone_basic/amount_text.h"
#include "wallet/files/keys_document.h"

namespace tools
{
  // Takes a by-value snapshot, so callers can change it without touching the wallet.
  // get_keys_file_data fills in key_data, sets watch_only and drops background keys before writing
  // the document. load_keys_buf uses the snapshot as the starting values its reader works on, and
  // hands the result to apply_keys_settings only once the keys have checked. key_data is not set
  // here: it comes from the account record, not from a setting.
  wallet2_records::keys_settings wallet2::current_keys_settings() const
  {
    wallet2_records::keys_settings s;
    s.seed_language = m_identity.m_seed_language;
    s.key_on_device = m_device.m_key_device_type;
    s.watch_only = m_identity.m_watch_only;
    s.multisig = m_identity.m_multisig;
    s.multisig_threshold = m_identity.m_multisig_threshold;
    s.multisig_signers = m_identity.m_multisig_signers;
    s.multisig_derivations = m_identity.m_multisig_derivations;
    s.multisig_rounds_passed = m_identity.m_multisig_rounds_passed;
    s.always_confirm_transfers = m_settings.m_always_confirm_transfers;
    s.print_ring_members = m_settings.m_print_ring_members;
    s.store_tx_info = m_settings.m_store_tx_info;
    s.default_mixin = m_settings.m_default_mixin;
    s.default_priority = m_settings.m_default_priority;
    s.auto_refresh = m_settings.m_auto_refresh;
    s.refresh_type = m_settings.m_refresh_type;
    s.refresh_height = m_settings.m_refresh_from_block_height;
    s.skip_to_height = m_settings.m_skip_to_height;
    s.confirm_non_default_ring_size = m_settings.m_confirm_non_default_ring_size;
    s.ask_password = m_settings.m_ask_password;
    s.max_reorg_depth = m_settings.m_max_reorg_depth;
    s.min_output_count = m_settings.m_min_output_count;
    s.min_output_value = m_settings.m_min_output_value;
    // The decimal point is process-wide state, not a wallet member. On load, load_keys_buf sets it
    // itself, before apply_keys_settings, because that step can still refuse.
    s.default_decimal_point = static_cast<std::int32_t>(quillstone::get_default_decimal_point());
    s.merge_destinations = m_settings.m_merge_destinations;
    s.confirm_backlog = m_settings.m_confirm_backlog;
    s.confirm_backlog_threshold = m_settings.m_confirm_backlog_threshold;
    s.confirm_export_overwrite = m_settings.m_confirm_export_overwrite;
    s.auto_low_priority = m_settings.m_auto_low_priority;
    // Goes one way only: apply_keys_settings never assigns the network type, and a load hands the
    // wallet's own m_nettype to the document reader.
    s.nettype = static_cast<std::uint8_t>(m_identity.m_nettype);
    s.segregate_pre_fork_outputs = m_settings.m_segregate_pre_fork_outputs;
    s.key_reuse_mitigation2 = m_settings.m_key_reuse_mitigation2;
    s.segregation_height = m_settings.m_segregation_height;
    s.ignore_fractional_outputs = m_settings.m_ignore_fractional_outputs;
    s.ignore_outputs_above = m_settings.m_ignore_outputs_above;
    s.ignore_outputs_below = m_settings.m_ignore_outputs_below;
    s.track_uses = m_settings.m_track_uses;
    s.background_sync_type = m_background.m_background_sync_type;
    s.show_wallet_name_when_locked = m_settings.m_show_wallet_name_when_locked;
    // A negative timeout wraps here: -1 is cast to 4294967295, and the signed cast in
    // apply_keys_settings brings it back to -1.
    s.inactivity_lock_timeout = static_cast<std::uint32_t>(m_settings.m_inactivity_lock_timeout);
    s.setup_background_mining = m_settings.m_setup_background_mining;
    s.subaddress_lookahead_major = m_settings.m_subaddress_lookahead_major;
    s.subaddress_lookahead_minor = m_settings.m_subaddress_lookahead_minor;
    s.original_keys_available = m_identity.m_original_keys_available;
    s.export_format = m_settings.m_export_format;
    s.load_deprecated_formats = m_settings.m_load_deprecated_formats;
    // Holds for what gets written because get_keys_file_data enciphers its account copy before
    // storing the record. On load the flag decides whether decrypt_keys runs; if it ends up false,
    // load_keys_buf returns the key and load_keys rewrites the file enciphered.
    s.encrypted_secret_keys = true;
    s.device_name = m_device.m_device_name;
    s.device_derivation_path = m_device.m_device_derivation_path;
    s.original_address = m_identity.m_original_address;
    s.original_view_secret_key = m_identity.m_original_view_secret_key;
    s.persistent_rpc_client_id = m_daemon.m_persistent_rpc_client_id;
    s.auto_mine_for_rpc_payment = m_daemon.m_auto_mine_for_rpc_payment_threshold;
    s.credits_target = m_daemon.m_credits_target;
    s.enable_multisig = m_settings.m_enable_multisig;
    // Copied whatever the sync type; get_keys_file_data resets it unless the type is
    // BackgroundSyncCustomPassword and the file is the main keys file.
    s.custom_background_key = m_identity.m_custom_background_key;
    s.previous_cache_key = m_identity.m_previous_cache_key;
    return s;
  }

  // Runs in the commit part of load_keys_buf, after the password, seal, device and key checks, so
  // a load that fails earlier leaves these members as they were. A setting added to
  // current_keys_settings needs its counterpart here: otherwise the loaded value is dropped and
  // the next store writes the member's old one over it.
  void wallet2::apply_keys_settings(const wallet2_records::keys_settings& s)
  {
    m_identity.m_seed_language = s.seed_language;
    // By now load_keys_buf has let through only software, ledger and cold_signing; another device
    // type raised an error before the commit.
    m_device.m_key_device_type = static_cast<hw::device::device_type>(s.key_on_device);
    // Sticks from here on: get_keys_file_data combines this member with its own argument by "or",
    // so a watch-only wallet cannot write a keys file marked as full.
    m_identity.m_watch_only = s.watch_only;
    m_identity.m_multisig = s.multisig;
    m_identity.m_multisig_threshold = s.multisig_threshold;
    m_identity.m_multisig_signers = s.multisig_signers;
    m_identity.m_multisig_derivations = s.multisig_derivations;
    m_identity.m_multisig_rounds_passed = s.multisig_rounds_passed;
    m_settings.m_always_confirm_transfers = s.always_confirm_transfers;
    m_settings.m_print_ring_members = s.print_ring_members;
    m_settings.m_store_tx_info = s.store_tx_info;
    m_settings.m_default_mixin = s.default_mixin;
    m_settings.m_default_priority = s.default_priority;
    m_settings.m_auto_refresh = s.auto_refresh;
    m_settings.m_refresh_type = static_cast<RefreshType>(s.refresh_type);
    m_settings.m_refresh_from_block_height = s.refresh_height;
    m_settings.m_skip_to_height = s.skip_to_height;
    m_settings.m_confirm_non_default_ring_size = s.confirm_non_default_ring_size;
    m_settings.m_ask_password = static_cast<AskPasswordType>(s.ask_password);
    m_settings.m_max_reorg_depth = s.max_reorg_depth;
    m_settings.m_min_output_count = s.min_output_count;
    m_settings.m_min_output_value = s.min_output_value;
    m_settings.m_merge_destinations = s.merge_destinations;
    m_settings.m_confirm_backlog = s.confirm_backlog;
    m_settings.m_confirm_backlog_threshold = s.confirm_backlog_threshold;
    m_settings.m_confirm_export_overwrite = s.confirm_export_overwrite;
    m_settings.m_auto_low_priority = s.auto_low_priority;
    m_settings.m_segregate_pre_fork_outputs = s.segregate_pre_fork_outputs;
    m_settings.m_key_reuse_mitigation2 = s.key_reuse_mitigation2;
    m_settings.m_segregation_height = s.segregation_height;
    m_settings.m_ignore_fractional_outputs = s.ignore_fractional_outputs;
    m_settings.m_ignore_outputs_above = s.ignore_outputs_above;
    m_settings.m_ignore_outputs_below = s.ignore_outputs_below;
    m_settings.m_track_uses = s.track_uses;
    m_background.m_background_sync_type = static_cast<BackgroundSyncType>(s.background_sync_type);
    m_settings.m_show_wallet_name_when_locked = s.show_wallet_name_when_locked;
    // Undoes the unsigned cast made in current_keys_settings.
    m_settings.m_inactivity_lock_timeout = static_cast<std::int32_t>(s.inactivity_lock_timeout);
    m_settings.m_setup_background_mining = static_cast<BackgroundMiningSetupType>(s.setup_background_mining);
    m_settings.m_subaddress_lookahead_major = s.subaddress_lookahead_major;
    m_settings.m_subaddress_lookahead_minor = s.subaddress_lookahead_minor;
    m_identity.m_original_keys_available = s.original_keys_available;
    // Takes effect with the next file written: write_file armours its output unless this is Binary
    // or the caller passes the bytes as printable. The rewrite load_keys does for plain secret
    // keys already follows the loaded format.
    m_settings.m_export_format = static_cast<ExportFormat>(s.export_format);
    m_settings.m_load_deprecated_formats = s.load_deprecated_formats;
    m_device.m_device_name = s.device_name;
    m_device.m_device_derivation_path = s.device_derivation_path;
    // Without the flag, the address and view key in the settings are not taken, and the members
    // keep their present values.
    if (s.original_keys_available)
    {
      m_identity.m_original_address = s.original_address;
      m_identity.m_original_view_secret_key = s.original_view_secret_key;
    }
    m_daemon.m_persistent_rpc_client_id = s.persistent_rpc_client_id;
    m_daemon.m_auto_mine_for_rpc_payment_threshold = s.auto_mine_for_rpc_payment;
    m_daemon.m_credits_target = s.credits_target;
    m_settings.m_enable_multisig = s.enable_multisig;
    // Must come before load_keys_buf stores the opening key of a background keys file in this same
    // member; applied afterwards, the settings' value would replace that key.
    m_identity.m_custom_background_key = s.custom_background_key;
    m_identity.m_previous_cache_key = s.previous_cache_key;
  }
}

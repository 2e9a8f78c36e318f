// The members of the keys document in the writer's order, each with its
// form: the one list that the document's writer and reader both walk, so
// that a member cannot be written and not read, or read under another name
// or form than it was written.
//
// A plain form says how the member is stored and what it takes when the
// document lacks it (`older`: the name an older writer used, tried when the
// member itself is absent). The members with rules of their own (written
// only in some wallets, checked against the wallet, kept when absent) have
// a form each, handled by the writer and reader in keys_document.cpp.
#pragma once

#include <cstdint>

#include "wallet/files/keys_document.h"

namespace tools
{
  namespace wallet2_records
  {
    namespace keys_members
    {
      // Plain forms.
      struct flag  // 0 or 1, as a signed integer
      {
        bool fallback;
        const char* older = nullptr;
      };
      struct uint_flag  // 0 or 1, as an unsigned integer
      {
        bool fallback;
      };
      struct int32
      {
        std::int32_t fallback;
      };
      struct uint32
      {
        std::uint32_t fallback;
        const char* older = nullptr;
      };
      struct uint64
      {
        std::uint64_t fallback;
      };
      struct uint32_cut  // a 64-bit member stored as its low 32 bits
      {
        std::uint64_t fallback;
      };
      struct text  // always written; empty when absent
      {
      };

      // Forms with rules of their own.
      struct key_record  // the account record: all bytes, required
      {
      };
      struct seed_language  // written when set; kept when absent
      {
      };
      struct device_kind  // kept when absent
      {
      };
      struct multisig_threshold  // required of a multisig wallet
      {
      };
      struct multisig_keys  // a multisig wallet's key list
      {
        bool required;    // else kept when absent
        const char* what;  // for the record of a failed write
      };
      struct multisig_rounds  // written by a multisig wallet only
      {
      };
      struct refresh_kind  // an unknown kind reads as the default
      {
      };
      struct network  // the wallet's network, checked when read
      {
      };
      struct device_name  // a name the wallet was given wins
      {
      };
      struct original_keys  // the address and view key, when available
      {
      };
      struct mining_threshold  // the one real number
      {
      };
      struct background_key  // the custom background key, when present
      {
      };
      struct cache_key  // the previous cache key, when present
      {
      };

      // Calls visit(key, member, form) on each member in document order,
      // until a call returns false; the result is whether none did. `S` is
      // keys_settings, const or not.
      template <class S, class Visit>
      bool for_each_member(S& s, Visit&& visit)
      {
        return visit("key_data", s.key_data, key_record{}) &&
               visit("seed_language", s.seed_language, seed_language{}) &&
               visit("key_on_device", s.key_on_device, device_kind{}) &&
               visit("watch_only", s.watch_only, flag{false}) &&
               visit("multisig", s.multisig, flag{false}) &&
               visit("multisig_threshold", s.multisig_threshold, multisig_threshold{}) &&
               visit("multisig_signers", s.multisig_signers, multisig_keys{true, "signers"}) &&
               visit("multisig_derivations", s.multisig_derivations, multisig_keys{false, "derivations"}) &&
               visit("multisig_rounds_passed", s.multisig_rounds_passed, multisig_rounds{}) &&
               visit("always_confirm_transfers", s.always_confirm_transfers, flag{true}) &&
               visit("print_ring_members", s.print_ring_members, flag{true}) &&
               visit("store_tx_info", s.store_tx_info, flag{true, "store_tx_keys"}) &&
               visit("default_mixin", s.default_mixin, uint32{0}) &&
               visit("default_priority", s.default_priority, uint32{0, "default_fee_multiplier"}) &&
               visit("auto_refresh", s.auto_refresh, flag{true}) &&
               visit("refresh_type", s.refresh_type, refresh_kind{}) &&
               visit("refresh_height", s.refresh_height, uint64{0}) &&
               visit("skip_to_height", s.skip_to_height, uint64{0}) &&
               visit("confirm_non_default_ring_size", s.confirm_non_default_ring_size, flag{true}) &&
               visit("ask_password", s.ask_password, int32{2}) &&
               visit("max_reorg_depth", s.max_reorg_depth, uint64{100}) &&
               visit("min_output_count", s.min_output_count, uint32{0}) &&
               visit("min_output_value", s.min_output_value, uint64{0}) &&
               visit("default_decimal_point", s.default_decimal_point, int32{12}) &&
               visit("merge_destinations", s.merge_destinations, flag{false}) &&
               visit("confirm_backlog", s.confirm_backlog, flag{true}) &&
               visit("confirm_backlog_threshold", s.confirm_backlog_threshold, uint32{0}) &&
               visit("confirm_export_overwrite", s.confirm_export_overwrite, flag{true}) &&
               visit("auto_low_priority", s.auto_low_priority, flag{true}) &&
               visit("nettype", s.nettype, network{}) &&
               visit("segregate_pre_fork_outputs", s.segregate_pre_fork_outputs, flag{true}) &&
               visit("key_reuse_mitigation2", s.key_reuse_mitigation2, flag{true}) &&
               visit("segregation_height", s.segregation_height, uint32_cut{0}) &&
               visit("ignore_fractional_outputs", s.ignore_fractional_outputs, flag{true}) &&
               visit("ignore_outputs_above", s.ignore_outputs_above, uint64{UINT64_MAX}) &&
               visit("ignore_outputs_below", s.ignore_outputs_below, uint64{0}) &&
               visit("track_uses", s.track_uses, flag{false}) &&
               visit("background_sync_type", s.background_sync_type, int32{0}) &&
               visit("show_wallet_name_when_locked", s.show_wallet_name_when_locked, flag{false}) &&
               visit("inactivity_lock_timeout", s.inactivity_lock_timeout, uint32{90}) &&
               visit("setup_background_mining", s.setup_background_mining, int32{0}) &&
               visit("subaddress_lookahead_major", s.subaddress_lookahead_major, uint32_cut{50}) &&
               visit("subaddress_lookahead_minor", s.subaddress_lookahead_minor, uint32_cut{200}) &&
               visit("original_keys_available", s.original_keys_available, flag{false}) &&
               visit("export_format", s.export_format, int32{0}) &&
               visit("load_deprecated_formats", s.load_deprecated_formats, flag{false}) &&
               visit("encrypted_secret_keys", s.encrypted_secret_keys, uint_flag{false}) &&
               visit("device_name", s.device_name, device_name{}) &&
               visit("device_derivation_path", s.device_derivation_path, text{}) &&
               visit("original_address", s.original_address, original_keys{}) &&
               visit("persistent_rpc_client_id", s.persistent_rpc_client_id, flag{false}) &&
               visit("auto_mine_for_rpc_payment", s.auto_mine_for_rpc_payment, mining_threshold{}) &&
               visit("credits_target", s.credits_target, uint64{0}) &&
               visit("enable_multisig", s.enable_multisig, flag{false}) &&
               visit("custom_background_key", s.custom_background_key, background_key{}) &&
               visit("previous_cache_key", s.previous_cache_key, cache_key{});
      }
    }
  }
}

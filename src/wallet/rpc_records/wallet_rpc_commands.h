// Every wallet RPC command record, and the table of the JSON-RPC method
// names: for each, the command record whose `request` and `response` carry
// it and the server handler that answers it. 93 commands, four of which
// answer to a second name, give 97 method names.
//
//   #define ROUTE(name, command, handler) ...
//   KAVREL_WALLET_RPC_METHODS(ROUTE)
//
// The request and result envelopes of every command are compiled once, in
// the wallet library (one unit per group below); this header declares them
// `extern template`, so a unit that loads or writes them compiles none.
// `load_call` reads one call into a request envelope as the server does.
#pragma once

#include "net/jsonrpc_structs.h"
#include "wallet/rpc_records/wallet_rpc_address_commands.h"
#include "wallet/rpc_records/wallet_rpc_daemon_commands.h"
#include "wallet/rpc_records/wallet_rpc_data_commands.h"
#include "wallet/rpc_records/wallet_rpc_history_commands.h"
#include "wallet/rpc_records/wallet_rpc_lifecycle_commands.h"
#include "wallet/rpc_records/wallet_rpc_proof_commands.h"
#include "wallet/rpc_records/wallet_rpc_transfer_commands.h"
#include "wallet/rpc_records/wallet_rpc_txset_commands.h"

// Balances, addresses, accounts and tags.
#define KAVREL_WALLET_RPC_ADDRESS_COMMANDS(X)                                                                 \
  X("get_balance", COMMAND_RPC_GET_BALANCE, on_getbalance)                                                    \
  X("get_address", COMMAND_RPC_GET_ADDRESS, on_getaddress)                                                    \
  X("get_address_index", COMMAND_RPC_GET_ADDRESS_INDEX, on_getaddress_index)                                  \
  X("set_subaddress_lookahead", COMMAND_RPC_SET_SUBADDR_LOOKAHEAD, on_set_subaddr_lookahead)                  \
  X("create_address", COMMAND_RPC_CREATE_ADDRESS, on_create_address)                                          \
  X("label_address", COMMAND_RPC_LABEL_ADDRESS, on_label_address)                                             \
  X("get_accounts", COMMAND_RPC_GET_ACCOUNTS, on_get_accounts)                                                \
  X("create_account", COMMAND_RPC_CREATE_ACCOUNT, on_create_account)                                          \
  X("label_account", COMMAND_RPC_LABEL_ACCOUNT, on_label_account)                                             \
  X("get_account_tags", COMMAND_RPC_GET_ACCOUNT_TAGS, on_get_account_tags)                                    \
  X("tag_accounts", COMMAND_RPC_TAG_ACCOUNTS, on_tag_accounts)                                                \
  X("untag_accounts", COMMAND_RPC_UNTAG_ACCOUNTS, on_untag_accounts)                                          \
  X("set_account_tag_description", COMMAND_RPC_SET_ACCOUNT_TAG_DESCRIPTION, on_set_account_tag_description)   \
  X("get_height", COMMAND_RPC_GET_HEIGHT, on_getheight)                                                       \
  X("make_integrated_address", COMMAND_RPC_MAKE_INTEGRATED_ADDRESS, on_make_integrated_address)               \
  X("split_integrated_address", COMMAND_RPC_SPLIT_INTEGRATED_ADDRESS, on_split_integrated_address)            \
  X("validate_address", COMMAND_RPC_VALIDATE_ADDRESS, on_validate_address)

// Transfers, sweeps, relaying, estimates and frozen outputs.
#define KAVREL_WALLET_RPC_TRANSFER_COMMANDS(X)                                                                \
  X("transfer", COMMAND_RPC_TRANSFER, on_transfer)                                                            \
  X("transfer_split", COMMAND_RPC_TRANSFER_SPLIT, on_transfer_split)                                          \
  X("sweep_dust", COMMAND_RPC_SWEEP_DUST, on_sweep_dust)                                                      \
  X("sweep_all", COMMAND_RPC_SWEEP_ALL, on_sweep_all)                                                         \
  X("sweep_single", COMMAND_RPC_SWEEP_SINGLE, on_sweep_single)                                                \
  X("relay_tx", COMMAND_RPC_RELAY_TX, on_relay_tx)                                                            \
  X("estimate_tx_size_and_weight", COMMAND_RPC_ESTIMATE_TX_SIZE_AND_WEIGHT, on_estimate_tx_size_and_weight)   \
  X("get_default_fee_priority", COMMAND_RPC_GET_DEFAULT_FEE_PRIORITY, on_get_default_fee_priority)            \
  X("freeze", COMMAND_RPC_FREEZE, on_freeze)                                                                  \
  X("thaw", COMMAND_RPC_THAW, on_thaw)                                                                        \
  X("frozen", COMMAND_RPC_FROZEN, on_frozen)

// Payments and history.
#define KAVREL_WALLET_RPC_HISTORY_COMMANDS(X)                                            \
  X("get_payments", COMMAND_RPC_GET_PAYMENTS, on_get_payments)                           \
  X("get_bulk_payments", COMMAND_RPC_GET_BULK_PAYMENTS, on_get_bulk_payments)            \
  X("incoming_transfers", COMMAND_RPC_INCOMING_TRANSFERS, on_incoming_transfers)         \
  X("get_transfers", COMMAND_RPC_GET_TRANSFERS, on_get_transfers)                        \
  X("get_transfer_by_txid", COMMAND_RPC_GET_TRANSFER_BY_TXID, on_get_transfer_by_txid)

// Transaction keys, proofs and message signatures.
#define KAVREL_WALLET_RPC_PROOF_COMMANDS(X)                                           \
  X("get_tx_key", COMMAND_RPC_GET_TX_KEY, on_get_tx_key)                              \
  X("check_tx_key", COMMAND_RPC_CHECK_TX_KEY, on_check_tx_key)                        \
  X("get_tx_proof", COMMAND_RPC_GET_TX_PROOF, on_get_tx_proof)                        \
  X("check_tx_proof", COMMAND_RPC_CHECK_TX_PROOF, on_check_tx_proof)                  \
  X("get_spend_proof", COMMAND_RPC_GET_SPEND_PROOF, on_get_spend_proof)               \
  X("check_spend_proof", COMMAND_RPC_CHECK_SPEND_PROOF, on_check_spend_proof)         \
  X("get_reserve_proof", COMMAND_RPC_GET_RESERVE_PROOF, on_get_reserve_proof)         \
  X("check_reserve_proof", COMMAND_RPC_CHECK_RESERVE_PROOF, on_check_reserve_proof)   \
  X("sign", COMMAND_RPC_SIGN, on_sign)                                                \
  X("verify", COMMAND_RPC_VERIFY, on_verify)

// Exports and imports, notes, attributes, the address book and payment URIs.
#define KAVREL_WALLET_RPC_DATA_COMMANDS(X)                                                  \
  X("export_outputs", COMMAND_RPC_EXPORT_OUTPUTS, on_export_outputs)                        \
  X("import_outputs", COMMAND_RPC_IMPORT_OUTPUTS, on_import_outputs)                        \
  X("export_key_images", COMMAND_RPC_EXPORT_KEY_IMAGES, on_export_key_images)               \
  X("import_key_images", COMMAND_RPC_IMPORT_KEY_IMAGES, on_import_key_images)               \
  X("set_tx_notes", COMMAND_RPC_SET_TX_NOTES, on_set_tx_notes)                              \
  X("get_tx_notes", COMMAND_RPC_GET_TX_NOTES, on_get_tx_notes)                              \
  X("set_attribute", COMMAND_RPC_SET_ATTRIBUTE, on_set_attribute)                           \
  X("get_attribute", COMMAND_RPC_GET_ATTRIBUTE, on_get_attribute)                           \
  X("get_address_book", COMMAND_RPC_GET_ADDRESS_BOOK_ENTRY, on_get_address_book)            \
  X("add_address_book", COMMAND_RPC_ADD_ADDRESS_BOOK_ENTRY, on_add_address_book)            \
  X("edit_address_book", COMMAND_RPC_EDIT_ADDRESS_BOOK_ENTRY, on_edit_address_book)         \
  X("delete_address_book", COMMAND_RPC_DELETE_ADDRESS_BOOK_ENTRY, on_delete_address_book)   \
  X("make_uri", COMMAND_RPC_MAKE_URI, on_make_uri)                                          \
  X("parse_uri", COMMAND_RPC_PARSE_URI, on_parse_uri)

// Wallet lifecycle.
#define KAVREL_WALLET_RPC_LIFECYCLE_COMMANDS(X)                                                                  \
  X("create_wallet", COMMAND_RPC_CREATE_WALLET, on_create_wallet)                                                \
  X("open_wallet", COMMAND_RPC_OPEN_WALLET, on_open_wallet)                                                      \
  X("close_wallet", COMMAND_RPC_CLOSE_WALLET, on_close_wallet)                                                   \
  X("change_wallet_password", COMMAND_RPC_CHANGE_WALLET_PASSWORD, on_change_wallet_password)                     \
  X("generate_from_keys", COMMAND_RPC_GENERATE_FROM_KEYS, on_generate_from_keys)                                 \
  X("restore_deterministic_wallet", COMMAND_RPC_RESTORE_DETERMINISTIC_WALLET, on_restore_deterministic_wallet)   \
  X("store", COMMAND_RPC_STORE, on_store)                                                                        \
  X("stop_wallet", COMMAND_RPC_STOP_WALLET, on_stop_wallet)                                                      \
  X("get_languages", COMMAND_RPC_GET_LANGUAGES, on_get_languages)                                                \
  X("query_key", COMMAND_RPC_QUERY_KEY, on_query_key)

// Transaction sets and multisig.
#define KAVREL_WALLET_RPC_TXSET_COMMANDS(X)                                                    \
  X("sign_transfer", COMMAND_RPC_SIGN_TRANSFER, on_sign_transfer)                              \
  X("describe_transfer", COMMAND_RPC_DESCRIBE_TRANSFER, on_describe_transfer)                  \
  X("submit_transfer", COMMAND_RPC_SUBMIT_TRANSFER, on_submit_transfer)                        \
  X("is_multisig", COMMAND_RPC_IS_MULTISIG, on_is_multisig)                                    \
  X("prepare_multisig", COMMAND_RPC_PREPARE_MULTISIG, on_prepare_multisig)                     \
  X("make_multisig", COMMAND_RPC_MAKE_MULTISIG, on_make_multisig)                              \
  X("export_multisig_info", COMMAND_RPC_EXPORT_MULTISIG, on_export_multisig)                   \
  X("import_multisig_info", COMMAND_RPC_IMPORT_MULTISIG, on_import_multisig)                   \
  X("finalize_multisig", COMMAND_RPC_FINALIZE_MULTISIG, on_finalize_multisig)                  \
  X("exchange_multisig_keys", COMMAND_RPC_EXCHANGE_MULTISIG_KEYS, on_exchange_multisig_keys)   \
  X("sign_multisig", COMMAND_RPC_SIGN_MULTISIG, on_sign_multisig)                              \
  X("submit_multisig", COMMAND_RPC_SUBMIT_MULTISIG, on_submit_multisig)

// Daemon, refresh, mining, logging, version and background sync.
#define KAVREL_WALLET_RPC_DAEMON_COMMANDS(X)                                                \
  X("set_daemon", COMMAND_RPC_SET_DAEMON, on_set_daemon)                                    \
  X("refresh", COMMAND_RPC_REFRESH, on_refresh)                                             \
  X("auto_refresh", COMMAND_RPC_AUTO_REFRESH, on_auto_refresh)                              \
  X("rescan_blockchain", COMMAND_RPC_RESCAN_BLOCKCHAIN, on_rescan_blockchain)               \
  X("rescan_spent", COMMAND_RPC_RESCAN_SPENT, on_rescan_spent)                              \
  X("scan_tx", COMMAND_RPC_SCAN_TX, on_scan_tx)                                             \
  X("start_mining", COMMAND_RPC_START_MINING, on_start_mining)                              \
  X("stop_mining", COMMAND_RPC_STOP_MINING, on_stop_mining)                                 \
  X("set_log_level", COMMAND_RPC_SET_LOG_LEVEL, on_set_log_level)                           \
  X("set_log_categories", COMMAND_RPC_SET_LOG_CATEGORIES, on_set_log_categories)            \
  X("get_version", COMMAND_RPC_GET_VERSION, on_get_version)                                 \
  X("setup_background_sync", COMMAND_RPC_SETUP_BACKGROUND_SYNC, on_setup_background_sync)   \
  X("start_background_sync", COMMAND_RPC_START_BACKGROUND_SYNC, on_start_background_sync)   \
  X("stop_background_sync", COMMAND_RPC_STOP_BACKGROUND_SYNC, on_stop_background_sync)

// The second names of four commands.
#define KAVREL_WALLET_RPC_ALIASES(X)                            \
  X("getbalance", COMMAND_RPC_GET_BALANCE, on_getbalance)       \
  X("getaddress", COMMAND_RPC_GET_ADDRESS, on_getaddress)       \
  X("getheight", COMMAND_RPC_GET_HEIGHT, on_getheight)          \
  X("sweep_unmixable", COMMAND_RPC_SWEEP_DUST, on_sweep_dust)

// The 93 commands, each under its first name.
#define KAVREL_WALLET_RPC_COMMANDS(X) \
  KAVREL_WALLET_RPC_ADDRESS_COMMANDS(X) \
  KAVREL_WALLET_RPC_TRANSFER_COMMANDS(X) \
  KAVREL_WALLET_RPC_HISTORY_COMMANDS(X) \
  KAVREL_WALLET_RPC_PROOF_COMMANDS(X) \
  KAVREL_WALLET_RPC_DATA_COMMANDS(X) \
  KAVREL_WALLET_RPC_LIFECYCLE_COMMANDS(X) \
  KAVREL_WALLET_RPC_TXSET_COMMANDS(X) \
  KAVREL_WALLET_RPC_DAEMON_COMMANDS(X)

// All 97 method names.
#define KAVREL_WALLET_RPC_METHODS(X) KAVREL_WALLET_RPC_COMMANDS(X) KAVREL_WALLET_RPC_ALIASES(X)

// The envelopes of one command: instantiated by `template` in the unit of its
// group, declared by `extern template` everywhere else.
#define KAVREL_WALLET_RPC_ENVELOPES(prefix, name, command, handler)                     \
  prefix template struct quex::json_rpc::request<tools::wallet_rpc::command::request>; \
  prefix template struct quex::json_rpc::response<tools::wallet_rpc::command::response>;
#define KAVREL_WALLET_RPC_EXTERN_ENVELOPES(name, command, handler) \
  KAVREL_WALLET_RPC_ENVELOPES(extern, name, command, handler)
#define KAVREL_WALLET_RPC_INSTANTIATE_ENVELOPES(name, command, handler) \
  KAVREL_WALLET_RPC_ENVELOPES(, name, command, handler)

KAVREL_WALLET_RPC_COMMANDS(KAVREL_WALLET_RPC_EXTERN_ENVELOPES)

namespace tools
{
namespace wallet_rpc
{
  // A call without "params" (or with "params": null, which the JSON reader
  // drops) is given the empty object, so each record's defaults apply to it
  // as they do to "params": {}. "params" that is there but is not an object
  // is left alone: the record is then not read at all and keeps its zeros.
  void insert_missing_params(quex::serialization::portable_storage& call);

  // Reads a parsed call into a command's request envelope the way the server
  // does; false, with a logged reason, when a value cannot be converted or a
  // count is past its bound (the call is then answered "Invalid params").
  template <class t_request>
  bool load_call(quex::serialization::portable_storage& call, quex::json_rpc::request<t_request>& envelope)
  {
    insert_missing_params(call);
    return envelope.load(call);
  }
}
}

// The one list of names of the node core's chain storage, chain manager and
// pool relay vocabulary. The code uses the name on the left; every other
// spelling in use for the same thing is listed beside it so that a search for
// either finds this line. Add a name here before using it in a second place.
//
// Rule: the place that defines a thing owns its name; other spellings are
// aliases in text only, never in code.
//
// BlockchainDB (base of every chain database)
//   m_open                 also: m_db_open
//   m_hardfork             also: the hard-fork pointer
//   m_synchronization_lock also: m_sync_lock (the recursive lock a map resize
//                          and a store of the chain hold)
//   time_tx_exists         also: m_tx_exists_elapsed_ms. Unit: microseconds
//                          here, like every timer of the node core (the
//                          performance timers count microseconds); the
//                          counters of the base are in that unit throughout.
//                          Atomic (relaxed adds): concurrent readers add.
//
// BlockchainLMDB (db_lmdb.h)
//   m_env                  also: m_mdb_env
//   m_folder               also: m_db_folder
//   m_batch_transactions   also: m_batch_enabled
//   m_batch_active         also: m_batch_in_progress
//   m_closing              the flag close raises while it looks for live
//                          read scopes; a scope that begins then waits
//   m_write_batch_txn      also: m_batch_txn (the batch's mdb_txn_safe).
//                          In code m_batch_txn is only the flag of an
//                          mdb_txn_safe that holds the batch transaction.
//   m_writer               also: m_batch_owner_thread, the write owner
//   m_thread_info          also: m_thread_read_info
//   m_cum_size             also: m_added_weight_total
//   m_cum_count            also: m_added_block_count
//   mdb_txn_safe           the owning wrapper of one LMDB transaction;
//                          creation_gate also: the creation lock;
//                          num_active_txns also: the active count
//   get_database_size      also: get_data_file_size (the size of "data.mdb";
//                          0 for a missing file as for an empty one)
//   prune_worker           modes (prune_mode): 0 prune, 1 update, 2 check
//   alt_block_data_t       the 40-byte record ahead of an alternative
//                          block's blob (blockchain_db.h)
//   mdb_threadinfo         also: the thread's read record; m_live: the
//                          record's thread is inside a read scope
//   batch_commit           commits the batch, batch mode stays flagged
//   clear_batch_state      the batch's members back to idle
//
// Records of the tables (db_lmdb_layouts.h)
//   block_info_t           also: block_info_v5 (the current layout; the
//                          migrations name each layout by its version)
//   block_height_t, tx_index_t (with tx_data_t), output_tx_t,
//   output_amount_t, output_amount_pre_rct_t (with output_data_t), zero_key
//
// Relay (relay.h)
//   relay_method: none 0, local 1, delayed 2, private_hop 3, broadcast 4,
//     block 5; also: forward (delayed), stem (private_hop), fluff (broadcast)
//   relay_category: broadcasted 0, relayable 1, broadcasted_or_none 2, all 3;
//     also: visible (broadcasted_or_none)
//   metadata flags: do_not_relay   also: relay_suppressed
//                   is_private_hop also: is_stem, in_stem_phase (bit 3)
//                   is_delayed     also: is_forwarding, is_forwarded (bit 4)
//
// Chain manager (Blockchain)
//   m_chain_lock                 also: m_blockchain_lock
//   m_hard_fork                  also: m_hardfork (the chain's pointer; not
//                                the database base's m_hardfork)
//   m_difficulty_window_height, m_difficulty_window_reset,
//   m_difficulty_window_timestamps, m_difficulty_window_cumulative_difficulties
//                                also: m_difficulty_cache_height,
//                                m_difficulty_cache_reset (the cached window)
//   m_next_difficulty_lock       the lock of the cached next difficulty
//   m_store_service              also: m_async_sync_queue (the store thread's
//                                queue of posted database stores)
//   db_sync_mode: sync_default 0, sync_blocking 1, sync_async 2, sync_none 3
//                                also: the bare numbers of m_db_sync_mode
//                                (0 is stored as 2)
//   m_db_sync_mode_defaulted     also: m_db_default_sync
//   m_prep_blocks_threads        also: m_max_prepare_blocks_threads
//   m_sync_on_blocks             also: m_db_sync_on_blocks
//   m_sync_threshold             also: m_db_sync_threshold
//
// Behaviour shared by every name above
//   open throws DB_OPEN_FAILURE as well as DB_ERROR: callers catch
//   DB_EXCEPTION. A refusal of a stored schema (newer, old and read-only,
//   missing, a version value of another size) is not an exception: the
//   object stays not open. An older schema on a writable open throws
//   DB_ERROR while this build carries no conversions, before any write.
//   Timers and the base's counters are in microseconds.
#pragma once

namespace quillstone
{
  namespace db_names
  {
    // Options of the chain database.
    constexpr const char db_sync_mode_option[] = "db-sync-mode";
    constexpr const char db_salvage_option[] = "db-salvage";

    // Log categories.
    constexpr const char base_log_category[] = "blockchain.db";
    constexpr const char lmdb_log_category[] = "blockchain.db.lmdb";

    // The files of an LMDB environment in its directory.
    constexpr const char data_file[] = "data.mdb";
    constexpr const char lock_file[] = "lock.mdb";
  }
}

// The wallet's view of the daemon's pool: its own transfers waiting to be
// mined (seen there, vanished, or failed), the incoming payments seen there,
// and the new pool transactions, which are scanned once each. What the
// daemon holds decides a transfer's state, the 500 s only when to ask it: an
// overdue transfer stays pending while the daemon's pool spends one of its
// inputs (its transaction, or one in conflict, is there) or its chain does
// in a block the wallet has not scanned yet, and is asked again at the next
// update; otherwise it fails and frees the inputs nothing in the chain or
// the pool spends.
#include <algorithm>
#include <chrono>
#include <mutex>
#include <optional>
#include <unordered_set>
#include <utility>
#include <variant>
#include <vector>

#include "hex.h"
#include "log.h"
#include "net/http_abstract_invoke.h"
#include "quillstone_basic/tx_hashing.h"
#include "wallet/engine/wallet2.h"
#include "wallet/engine/wallet2_daemon_call.h"
#include "wallet/engine/wallet2_pruned_tx.h"
#include "wallet/errors/wallet_errors.h"

#undef QUEX_DEFAULT_LOG_CATEGORY
// Two routes feed the same bookkeeping: a list of changes since the mark in m_pool_query_time, or
// the ids of the whole pool. Either one stores the ids in m_pool_listed before it settles the
// wallet's own transfers, because settling looks each transfer up there. Both then fill
// process_txs with entries the caller hands to process_pool_state, which scans them and remembers
// their ids, so a later update can pass them over. Overdue transfers are gathered during settling
// and judged together afterwards with a single question to the daemon about their key images.
#define QUEX_DEFAULT_LOG_CATEGORY "wallet.wallet2"

namespace tools
{
  namespace
  {
    // A transfer out of the pool this long after it was sent is taken for
    // failed, and its inputs are spendable again.
    constexpr std::time_t failed_after_seconds = 500;
    // Ids of scanned pool transactions kept per generation.
    constexpr std::size_t seen_pool_generation = 5000;

    // Resets the wallet's own handle, held here by reference, when the scope ends. An exception
    // from a daemon call therefore drops the unlocker just as a normal return does.
    struct unlocker_release
    {
      std::shared_ptr<wallet_keys_unlocker>& unlocker;
      ~unlocker_release() { unlocker.reset(); }
    };
  }

  // Fills process_txs with the pool transactions still to be scanned and brings the state of the
  // wallet's own transfers up to date on the way. `refreshed` lets this pass drop vanished
  // payments and judge overdue transfers; without it those steps are left out.
  void wallet2::update_pool_state(std::vector<pool_entry>& process_txs, bool refreshed, bool try_incremental)
  {
    process_txs.clear();
    // The list is already cleared at this point, so a background sync gets an empty result and not
    // entries of an earlier call.
    if (m_background.m_background_syncing)
      return;
    // A mark of zero means there is no earlier answer to count changes from, so the whole pool is
    // read instead.
    if (m_sync.m_pool_query_time != 0 && try_incremental)
    {
      using command = quillstone::COMMAND_RPC_GET_BLOCKS_FAST;
      command::request req{};
      command::response res{};
      req.requested_info = command::POOL_ONLY;
      req.pool_info_since = m_sync.m_pool_query_time;
      daemon_call::bin(
        make_daemon_link(), "/getblocks.bin", "getblocks.bin", req, res,
        [&](const command::response& res) {
          RAISE_WALLET_ERROR_IF(res.status != CORE_RPC_STATUS_OK, error::get_blocks_error,
                                get_rpc_status(res.status));
        },
        [](const command::response& res) {
          // The cast cuts the pool part down to a whole number: 3 added transactions and 20
          // further ids give 1.5 + 0.2 = 1.7, which becomes 1, and the expected cost is 2.0.
          return 1.0 + static_cast<std::uint64_t>(0.5 * res.added_pool_txs.size() +
                                                  0.01 * (res.remaining_added_pool_txids.size() +
                                                          res.removed_pool_txids.size()));
        },
        "/getblocks.bin");
      // The mark moves even if the answer has no pool part. The old mark survives in
      // req.pool_info_since, which the next check needs for its comparison.
      m_sync.m_pool_query_time = res.daemon_time;
      if (res.pool_info_extent != command::NONE && !pool_changes_behind_mark(res, req.pool_info_since))
      {
        process_pool_info_extent(res, process_txs, refreshed);
        return;
      }
    }
    // Reached without a mark, without a pool part in the answer, or when the daemon's clock went
    // back. This query leaves the mark alone, so the next incremental request counts from the
    // daemon_time stored above.
    update_pool_state_by_pool_query(process_txs, refreshed);
  }

  bool wallet2::pool_changes_behind_mark(const quillstone::COMMAND_RPC_GET_BLOCKS_FAST::response& res,
                                         std::uint64_t since)
  {
    // Only a list of changes depends on the mark; a full listing is complete whatever the clock
    // says. With a mark of 1000, an answer at 990 is behind it, while one at exactly 1000 is
    // accepted.
    if (res.pool_info_extent != quillstone::COMMAND_RPC_GET_BLOCKS_FAST::INCREMENTAL || res.daemon_time >= since)
      return false;
    MWARNING("The daemon's time (" << res.daemon_time << ") is behind the mark it gave (" << since
                                   << "): its pool's changes may leave out what entered meanwhile, the whole pool "
                                      "is asked for");
    return true;
  }

  namespace
  {
    // One "/gettransactions" batch of pool transactions into `entries`; a
    // batch that does not answer every id it asked for gives nothing.
    void read_pool_txs(const quillstone::COMMAND_RPC_GET_TRANSACTIONS::request& req,
                       const quillstone::COMMAND_RPC_GET_TRANSACTIONS::response& res, bool ok,
                       const std::vector<crypto::hash>& requested, std::vector<wallet2::pool_entry>& entries)
    {
      // A failed batch is passed over without an exception. Its ids are not recorded as scanned
      // here, so they stay open for a later update.
      if (!ok || res.status != CORE_RPC_STATUS_OK)
        return;
      MDEBUG("Reading pool txs");
      // The count is compared with this batch's request, not with `requested`, which may span
      // several batches.
      if (res.txs.size() != req.txs_hashes.size())
      {
        MWARNING("Expected " << req.txs_hashes.size() << " out of " << requested.size() << " tx(es), got "
                             << res.txs.size());
        return;
      }
      for (const auto& e : res.txs)
      {
        // The transaction left the pool between the listing of its id and this fetch, so it is no
        // longer a pool entry to scan.
        if (!e.in_pool)
        {
          MINFO("Transaction from daemon was in pool, but is no more");
          continue;
        }
        quillstone::transaction tx;
        crypto::hash txid{};
        if (!get_pruned_tx(e, tx, txid))
        {
          MWARNING("Failed to parse transaction from daemon");
          continue;
        }
        // Only what was asked for: a daemon cannot slip other transactions
        // into the wallet's scan.
        if (std::find(requested.begin(), requested.end(), txid) == requested.end())
        {
          MWARNING("Daemon answered a transaction that was not asked for: " << quex::hex_for_log(txid));
          continue;
        }
        // The order is transaction, id, double-spend flag. The std::get<0>, <1> and <2> calls in
        // this file rely on it.
        entries.emplace_back(std::move(tx), txid, e.double_spend_seen);
      }
    }
  }

  // Asks for ids first and fetches data only for those the wallet has yet to look at. The steps
  // depend on each other: the listing is stored, transfers are settled against it, stale payments
  // go, and only then are the remaining ids filtered and fetched.
  void wallet2::update_pool_state_by_pool_query(std::vector<pool_entry>& process_txs, bool refreshed)
  {
    MTRACE("update_pool_state_by_pool_query start");
    process_txs.clear();
    unlocker_release release{m_sync.m_refresh_keys_unlocker};
    quillstone::COMMAND_RPC_GET_TRANSACTION_POOL_HASHES_BIN::request req{};
    quillstone::COMMAND_RPC_GET_TRANSACTION_POOL_HASHES_BIN::response res{};
    {
      // The link's mutex is held for the id request and its credit accounting only. The block ends
      // before the transfers are settled and the transactions fetched.
      const daemon_link link = make_daemon_link();
      std::lock_guard<std::recursive_mutex> lock(link.mutex);
      // Read before the call so that check_rpc_cost can set the balance before it against the
      // balance in the answer. A pool of 250 ids is expected to cost 1.0 + 2.5 = 3.5.
      const std::uint64_t pre_call_credits = link.payment.credits;
      req.client = link.client_signature();
      const bool r = quex::net_utils::invoke_http_json("/get_transaction_pool_hashes.bin", req, res, link.client,
                                                       daemon_call::timeout, "POST");
      if (!r)
        link.client.throw_if_silent("get_transaction_pool_hashes.bin");
      throw_on_rpc_response_error(r, {}, res.status, "get_transaction_pool_hashes.bin");
      RAISE_WALLET_ERROR_IF(res.status != CORE_RPC_STATUS_OK, error::get_tx_pool_error);
      check_rpc_cost(link.payment, "/get_transaction_pool_hashes.bin", res.credits, pre_call_credits,
                     1.0 + res.tx_hashes.size() * 0.01, "wallet.wallet2");
    }
    MTRACE("update_pool_state_by_pool_query got pool");
    // Replaces the earlier listing as a whole. It has to happen before settling, which would
    // otherwise judge transfers by the previous pool.
    m_sync.m_pool_listed = std::unordered_set<crypto::hash>(res.tx_hashes.begin(), res.tx_hashes.end());
    // With `false` and no removed ids, a transfer missing from the listing counts as having left
    // the pool.
    settle_unconfirmed_transfers(false, {}, refreshed);
    MTRACE("update_pool_state_by_pool_query done first loop");
    // Here the ids are those to keep: a payment whose transaction is not among them is dropped.
    // Without a finished refresh it stays, since its transaction may sit in a block not scanned
    // yet.
    if (refreshed)
      remove_obsolete_pool_txs(res.tx_hashes, false);
    MTRACE("update_pool_state_by_pool_query done second loop");
    std::vector<crypto::hash> fetch;
    for (const crypto::hash& id : res.tx_hashes)
      if (accept_pool_tx_for_processing(id))
        fetch.push_back(id);
    // The callback can run once per batch and appends to process_txs each time, which is why the
    // list is cleared at the top and not in the callback.
    if (!fetch.empty())
      m_daemon.m_node_rpc_proxy.get_transactions(
        fetch, [&](const quillstone::COMMAND_RPC_GET_TRANSACTIONS::request& q,
                   const quillstone::COMMAND_RPC_GET_TRANSACTIONS::response& a,
                   bool ok) { read_pool_txs(q, a, ok, fetch, process_txs); });
    MTRACE("update_pool_state_by_pool_query end");
  }

  // Turns a pool answer into one list of entries, whether a transaction came as data or only as an
  // id, and passes it on with the removed ids. The two kinds of bad data are treated differently:
  // a base that does not parse ends the update with an exception, while an id that does not match
  // costs only that entry.
  void wallet2::process_pool_info_extent(const quillstone::COMMAND_RPC_GET_BLOCKS_FAST::response& res,
                                         std::vector<pool_entry>& process_txs, bool refreshed)
  {
    std::vector<pool_entry> added;
    added.reserve(res.added_pool_txs.size() + res.remaining_added_pool_txids.size());
    for (const auto& pool_tx : res.added_pool_txs)
    {
      quillstone::transaction tx;
      RAISE_WALLET_ERROR_IF(!quillstone::parse_and_validate_tx_base_from_blob(pool_tx.tx_blob, tx),
                            error::wallet_internal_error, "Failed to validate transaction base from daemon");
      // The id is the one the whole blob yields, as for "/gettransactions":
      // a daemon cannot have the wallet take a transaction for another.
      quillstone::transaction whole;
      crypto::hash txid{};
      // The whole transaction is parsed only to compute the id. The entry that goes on to the scan
      // carries the base parsed before.
      if (!quillstone::parse_and_validate_tx_from_blob(pool_tx.tx_blob, whole, txid) || txid != pool_tx.tx_hash)
      {
        MWARNING("Daemon answered a pool transaction whose data does not yield its id: "
                 << quex::hex_for_log(pool_tx.tx_hash));
        continue;
      }
      added.emplace_back(std::move(tx), txid, pool_tx.double_spend_seen);
    }
    // The daemon may name some additions by id alone. They are fetched now and join the same list,
    // so the later steps need not tell the two kinds apart.
    if (!res.remaining_added_pool_txids.empty())
      m_daemon.m_node_rpc_proxy.get_transactions(
        res.remaining_added_pool_txids,
        [&](const quillstone::COMMAND_RPC_GET_TRANSACTIONS::request& q,
            const quillstone::COMMAND_RPC_GET_TRANSACTIONS::response& a,
            bool ok) { read_pool_txs(q, a, ok, res.remaining_added_pool_txids, added); });
    update_pool_state_from_pool_data(res.pool_info_extent == quillstone::COMMAND_RPC_GET_BLOCKS_FAST::INCREMENTAL,
                                     res.removed_pool_txids, added, process_txs, refreshed);
  }

  // Does for a delivered pool part what update_pool_state_by_pool_query does for an id listing.
  // `incremental` decides how to read the lists: as changes, `added` holds newcomers and `removed`
  // the ids that left; as a full pool, `added` is everything present.
  void wallet2::update_pool_state_from_pool_data(bool incremental, const std::vector<crypto::hash>& removed_pool_txids,
                                                 const std::vector<pool_entry>& added_pool_txs,
                                                 std::vector<pool_entry>& process_txs, bool refreshed)
  {
    MTRACE("update_pool_state_from_pool_data start");
    unlocker_release release{m_sync.m_refresh_keys_unlocker};
    if (refreshed)
    {
      // For changes the removed ids are the ones to drop. For a full pool the added ids are the
      // ones to keep, hence the opposite flag in the other branch.
      if (incremental)
        remove_obsolete_pool_txs(removed_pool_txids, true);
      else
      {
        std::vector<crypto::hash> ids;
        for (const pool_entry& e : added_pool_txs)
          ids.push_back(std::get<1>(e));
        remove_obsolete_pool_txs(ids, false);
      }
    }
    // After a list of changes this set holds the newcomers only. Absence from it then says nothing
    // about leaving the pool, so settling also gets the removed ids.
    m_sync.m_pool_listed.clear();
    for (const pool_entry& e : added_pool_txs)
      m_sync.m_pool_listed.insert(std::get<1>(e));
    settle_unconfirmed_transfers(incremental, removed_pool_txids, refreshed);
    process_txs.clear();
    // Entries are filtered after settling, and copied because the input list is const.
    for (const pool_entry& e : added_pool_txs)
      if (accept_pool_tx_for_processing(std::get<1>(e)))
        process_txs.push_back(e);
    MTRACE("update_pool_state_from_pool_data end");
  }

  // Scans what the update methods put in process_txs. It is the step that marks ids as scanned, so
  // an entry that never gets here is offered again by a later update.
  void wallet2::process_pool_state(const std::vector<pool_entry>& txs)
  {
    MTRACE("process_pool_state start");
    const std::uint64_t now = m_services.clock();
    auto& seen = m_cache.m_scanned_pool_txs;
    for (const pool_entry& e : txs)
    {
      process_new_transaction(std::get<1>(e), std::get<0>(e), {}, 0, 0, now, false, true, std::get<2>(e), {});
      // Recorded after the scan: if the scan throws, the id stays unknown and the transaction can
      // be scanned again.
      seen[0].insert(std::get<1>(e));
      // Two sets bound the memory. The 5001st id makes the current set full; it becomes the older
      // one and a new one is started. An id is thus remembered for at least 5000 further new ids,
      // and the two sets together keep at most 10001.
      if (seen[0].size() > seen_pool_generation)
      {
        // The swap must come before the clear: it brings the older generation into slot 0, and
        // that is the one emptied. Clearing first would drop the newest ids.
        std::swap(seen[0], seen[1]);
        seen[0].clear();
      }
    }
    MTRACE("process_pool_state end");
  }

  // Reads the key images from the transaction's inputs and falls back to the ring records only
  // when the transaction yields none. The two sources are not mixed, so an image present in both
  // is not returned twice.
  std::vector<crypto::key_image> wallet2::record_key_images(const quillstone::transaction_prefix& tx,
                                                           const std::vector<wallet2_records::ring_record>& rings)
  {
    std::vector<crypto::key_image> key_images;
    for (const quillstone::txin_v& in : tx.vin)
      if (const auto* key_in = std::get_if<quillstone::txin_to_key>(&in))
        key_images.push_back(key_in->k_image);
    if (key_images.empty())
      for (const auto& ring : rings)
        key_images.push_back(ring.first);
    return key_images;
  }

  // Marks the owned outputs behind these key images as spent at height 0, meaning no block is
  // known for the spend. Images the wallet does not know are passed over.
  void wallet2::spend_record_inputs_in_pool(const quillstone::transaction_prefix& tx,
                                            const std::vector<wallet2_records::ring_record>& rings)
  {
    for (const crypto::key_image& key_image : record_key_images(tx, rings))
    {
      const auto owned = m_cache.m_key_images.find(key_image);
      if (owned != m_cache.m_key_images.end() && !m_cache.m_transfers[owned->second].m_spent)
        set_spent(static_cast<std::size_t>(owned->second), 0);
    }
  }

  // Answers from the listing stored by the latest update and does not ask the daemon.
  bool wallet2::listed_in_pool(const crypto::hash& txid) const { return m_sync.m_pool_listed.count(txid) != 0; }

  // Moves a pending or failed transfer to pending_in_pool; one already there returns at once, so
  // repeated sightings change nothing. The state is written last, after a failed transfer's inputs
  // are spent again.
  void wallet2::mark_in_pool(const crypto::hash& txid, unconfirmed_transfer_details& utd)
  {
    if (utd.m_state == unconfirmed_transfer_details::pending_in_pool)
      return;
    if (utd.m_state == unconfirmed_transfer_details::failed)
    {
      // Taken for failed, held by the daemon after all (relayed by someone
      // else, or a retry it took): the failing freed its inputs, and the
      // pool spends them. One marked spent since by something else keeps
      // that mark and the height it may carry.
      MINFO("Failed txid " << quex::hex_for_log(txid) << " seen in pool: pending in pool, its inputs spent again");
      spend_record_inputs_in_pool(utd.m_tx, utd.m_rings);
    }
    else
      MINFO("Pending txid " << quex::hex_for_log(txid) << " seen in pool, marking as pending in pool");
    utd.m_state = unconfirmed_transfer_details::pending_in_pool;
  }

  // Needs m_pool_listed to match the answer being processed. Each transfer first gets its state
  // from the pool; overdue ones are only collected here, so that one request covers them all after
  // the loop.
  void wallet2::settle_unconfirmed_transfers(bool incremental, const std::vector<crypto::hash>& removed_pool_txids,
                                             bool refreshed)
  {
    const std::time_t now = static_cast<std::time_t>(m_services.clock());
    const std::unordered_set<crypto::hash> removed(removed_pool_txids.begin(), removed_pool_txids.end());
    std::vector<crypto::hash> overdue;
    for (auto& [txid, details] : m_cache.m_unconfirmed_txs)
    {
      MDEBUG("Checking m_unconfirmed_txs entry " << quex::hex_for_log(txid));
      // The whole pool lists every transaction it holds; its changes name
      // those that left.
      const bool left = !incremental || removed.count(txid) != 0;
      if (process_unconfirmed_transfer(txid, details, listed_in_pool(txid), left, now, refreshed))
        overdue.push_back(txid);
      MDEBUG("New state of that entry: " << static_cast<int>(details.m_state));
    }
    fail_overdue_transfers(overdue);
  }

  // Updates one transfer's state and returns true only when it is overdue. It does not fail the
  // transfer itself, since that takes the daemon's word on the inputs.
  bool wallet2::process_unconfirmed_transfer(const crypto::hash& txid, unconfirmed_transfer_details& tx_details,
                                             bool seen_in_pool, bool left_pool, std::time_t now, bool refreshed)
  {
    if (seen_in_pool)
    {
      mark_in_pool(txid, tx_details);
      return false;
    }
    // A transfer set back to pending here goes straight on to the time test, so one sent long ago
    // can be overdue in the same pass.
    if (left_pool && tx_details.m_state == unconfirmed_transfer_details::pending_in_pool)
    {
      tx_details.m_state = unconfirmed_transfer_details::pending;
      MINFO("Already seen txid " << quex::hex_for_log(txid) << " vanished from pool, marking as pending");
    }
    // The comparison is strict: sent at 1000, a transfer is not overdue at 1500 but is at 1501. A
    // failed transfer gives false and is not judged a second time.
    return tx_details.m_state == unconfirmed_transfer_details::pending && refreshed &&
           static_cast<std::time_t>(tx_details.m_sent_time) + failed_after_seconds < now;
  }

  // Works in two passes: it collects key images and asks for their statuses, then decides transfer
  // by transfer. A transfer either stays pending with its inputs untouched, or fails and has its
  // inputs looked at one by one.
  void wallet2::fail_overdue_transfers(const std::vector<crypto::hash>& overdue)
  {
    if (overdue.empty())
      return;
    // The key images of every overdue transfer's inputs, asked in one go.
    std::vector<std::vector<crypto::key_image>> spends;
    std::vector<crypto::key_image> key_images;
    for (const crypto::hash& txid : overdue)
    {
      const unconfirmed_transfer_details& details = m_cache.m_unconfirmed_txs.at(txid);
      // Kept per transfer as well as in the flat list, because the second pass walks the same
      // images in the same order to match them with their statuses.
      spends.push_back(record_key_images(details.m_tx, details.m_rings));
      key_images.insert(key_images.end(), spends.back().begin(), spends.back().end());
    }
    std::vector<std::uint64_t> spent_status;
    try
    {
      // If this throws, the whole group stays pending and is collected again at a later update.
      // Freeing inputs without an answer could offer for spending an output that is already spent.
      spent_status = key_images_spent_status(key_images);
    }
    catch (const std::exception& e)
    {
      MWARNING(overdue.size() << " pending transfer(s) out of the pool after " << failed_after_seconds
                              << " seconds stay pending: the daemon did not say whether their inputs are spent ("
                              << e.what() << ")");
      return;
    }

    // The key images the wallet's mined records spend: an output whose spent
    // mark lost its height (a second record of a send sets it at 0) was
    // still seen spent in a block. Made only when a chain spend asks.
    std::optional<std::unordered_set<crypto::key_image>> mined_spends;
    // Tells whether the wallet itself has already met the spend of this output in a block. The
    // recorded height settles it quickly; the search through mined records is built once and then
    // serves all overdue transfers.
    const auto seen_spent_in_block = [&](const transfer_details& td) {
      if (td.m_spent_height != 0)
        return true;
      if (!mined_spends)
      {
        mined_spends.emplace();
        for (const auto& confirmed : m_cache.m_confirmed_txs)
          for (const crypto::key_image& key_image : record_key_images(confirmed.second.m_tx, confirmed.second.m_rings))
            mined_spends->insert(key_image);
      }
      return mined_spends->count(td.m_key_image) != 0;
    };

    // Position in the flat status list, carried on from one transfer to the next. With transfers
    // of 2 and 3 inputs, the first reads statuses 0 and 1, the second 2 to 4.
    std::size_t next = 0;
    for (std::size_t t = 0; t < overdue.size(); ++t)
    {
      const crypto::hash& txid = overdue[t];
      unconfirmed_transfer_details& details = m_cache.m_unconfirmed_txs.at(txid);
      // Each input: its status, and the owned output it spends (none when
      // the wallet does not know the key image).
      std::vector<std::pair<std::uint64_t, std::optional<std::size_t>>> inputs;
      bool held = false;
      // Runs over every input even once `held` is set. Leaving early would put `next` out of step,
      // and the following transfers would read the wrong statuses.
      for (const crypto::key_image& key_image : spends[t])
      {
        const std::uint64_t status = spent_status[next++];
        const auto owned = m_cache.m_key_images.find(key_image);
        std::optional<std::size_t> idx;
        if (owned != m_cache.m_key_images.end())
          idx = static_cast<std::size_t>(owned->second);
        inputs.emplace_back(status, idx);
        // In the pool (or a status the wallet cannot read): this transaction
        // or one in conflict with it, which may yet be mined or leave. In
        // the chain, unseen: a block the wallet is still to scan, which may
        // be this transaction's own.
        if (status == quillstone::COMMAND_RPC_IS_KEY_IMAGE_SPENT::SPENT_IN_BLOCKCHAIN)
          held = held || (idx && !seen_spent_in_block(m_cache.m_transfers[*idx]));
        else if (status != quillstone::COMMAND_RPC_IS_KEY_IMAGE_SPENT::UNSPENT)
          held = true;
      }
      // Nothing has been changed for this transfer so far, so skipping it leaves both its state
      // and its spent marks as they were.
      if (held)
      {
        MINFO("Pending txid " << quex::hex_for_log(txid) << " not in pool after " << failed_after_seconds
                              << " seconds stays pending: the daemon's pool, or a block not scanned yet, spends its "
                                 "inputs");
        continue;
      }
      MINFO("Pending txid " << quex::hex_for_log(txid) << " not in pool after " << failed_after_seconds
                            << " seconds, marking as failed");
      details.m_state = unconfirmed_transfer_details::failed;
      // Past the check above, a status is either unspent or spent in the chain. With input A
      // unspent and input B spent in a block the wallet has scanned, A is freed and B keeps its
      // mark.
      for (std::size_t i = 0; i < inputs.size(); ++i)
      {
        const auto& [status, idx] = inputs[i];
        if (!idx)
          continue;
        const transfer_details& td = m_cache.m_transfers[*idx];
        // The wallet's own record of a mined spend also counts: an output seen spent in a block
        // stays spent even if the daemon reports its image as unspent.
        if (status != quillstone::COMMAND_RPC_IS_KEY_IMAGE_SPENT::UNSPENT || seen_spent_in_block(td))
        {
          MINFO("Keeping spent status for input " << i << ": " << quex::hex_for_log(td.m_key_image)
                                                  << ", spent in a block");
          continue;
        }
        MINFO("Resetting spent status for input " << i << ": " << quex::hex_for_log(td.m_key_image));
        set_unspent(*idx);
      }
    }
  }

  // The flag turns the meaning of the list around: true drops the payments named in it, false
  // drops those not named. An empty list therefore removes nothing with true, and everything with
  // false.
  void wallet2::remove_obsolete_pool_txs(const std::vector<crypto::hash>& txids, bool remove_if_found)
  {
    auto& payments = m_cache.m_unconfirmed_payments;
    for (auto it = payments.begin(); it != payments.end();)
    {
      // A reference into the map entry, so the log line has to come before the erase.
      const crypto::hash& id = it->second.m_pd.m_tx_hash;
      const bool found = std::find(txids.begin(), txids.end(), id) != txids.end();
      if (found == remove_if_found)
      {
        MDEBUG("Removing " << quex::hex_for_log(id) << " from unconfirmed payments");
        it = payments.erase(it);
      }
      else
        ++it;
    }
  }

  // Decides whether a pool transaction is worth scanning. Transactions already scanned or already
  // recorded as payments are refused; one the wallet sent is accepted only if it also pays another
  // of its accounts.
  bool wallet2::accept_pool_tx_for_processing(const crypto::hash& txid)
  {
    const auto& payments = m_cache.m_unconfirmed_payments;
    const bool in_payments = std::any_of(payments.begin(), payments.end(),
                                         [&](const auto& p) { return p.second.m_pd.m_tx_hash == txid; });
    const bool seen = m_cache.m_scanned_pool_txs[0].count(txid) || m_cache.m_scanned_pool_txs[1].count(txid);
    if (seen && !in_payments)
    {
      MDEBUG("Already seen " << quex::hex_for_log(txid) << ", and not for us, skipped");
      return false;
    }
    if (in_payments)
      return false;
    MINFO("Found new pool tx: " << quex::hex_for_log(txid));
    const auto unconfirmed = m_cache.m_unconfirmed_txs.find(txid);
    if (unconfirmed == m_cache.m_unconfirmed_txs.end())
      return true;
    // A transfer from account 0 to a subaddress of account 2 is an incoming payment for account 2,
    // so it is scanned. One that pays only strangers or account 0 itself is not.
    for (const quillstone::tx_destination_entry& d : unconfirmed->second.m_dests)
    {
      const auto sub = m_cache.m_subaddresses.find(d.addr.m_spend_public_key);
      if (sub != m_cache.m_subaddresses.end() && sub->second.major != unconfirmed->second.m_subaddr_account)
        return true;
    }
    MINFO("We sent that one");
    return false;
  }
}

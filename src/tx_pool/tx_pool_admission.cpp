// Admission: the checks in order (timed out, rings that do not ascend,
// rules without inputs, fee, extra size, unlock time, double spends in the
// pool, the chain's input check), then one batch that records the key
// images, stores the record and keys the fee-ordered list; once the batch
// is stored the admitted transaction is kept as the record's parsed form.
// The input cache, the readiness test, the presence test and the small
// accessors live here too.
#include "tx_pool/tx_pool.h"

#include <chrono>
#include <cstring>
#include <mutex>
#include <optional>
#include <stdexcept>

#include "common/perf_timer.h"
#include "debug_lock_sleep.h"
#include "hex.h"
#include "log.h"
#include "quillstone_basic/tx_hashing.h"
#include "quillstone_basic/tx_weight.h"
#include "blockchain/tx_verification_utils.h"

#undef QUEX_DEFAULT_LOG_CATEGORY
#define QUEX_DEFAULT_LOG_CATEGORY "txpool"

namespace quillstone
{
  namespace
  {
    // A zero weight divides by 1.0 instead, so the result is the fee itself and never a division
    // by zero: fee 3000 at weight 1500 gives 2.0, fee 3000 at weight 0 gives 3000.0. The value
    // keys the fee-ordered list as well as the log line.
    double fee_per_weight(std::uint64_t fee, std::size_t weight)
    {
      return double(fee) / (weight ? double(weight) : 1.0);
    }

    // Every record field admission does not set explicitly is zero.
    void clear_unused(txpool_tx_meta_t& meta)
    {
      meta.bits = 0;
      std::memset(meta.padding, 0, sizeof(meta.padding));
    }
  }

  tx_memory_pool::tx_memory_pool(std::function<std::int64_t()> clock, std::function<std::uint64_t()> random)
      : m_clock(std::move(clock)), m_random(std::move(random))
  {
    // The first check is due at once. A clock before the epoch is refused here because admission
    // later casts times to unsigned, where a negative value would turn into a huge one.
    m_next_check.store(now());
    if (m_next_check.load() < 0)
      throw std::runtime_error("Unexpected time_t (system clock) value");
  }

  tx_memory_pool::tx_memory_pool(pool_chain_view& chain, std::function<std::int64_t()> clock,
                                 std::function<std::uint64_t()> random)
      : tx_memory_pool(std::move(clock), std::move(random))
  {
    // Set after the delegated constructor has accepted the clock. Whatever needs the chain goes
    // through served_chain(), which throws instead of following a null pointer.
    m_chain = &chain;
  }

  pool_chain_view& tx_memory_pool::served_chain() const
  {
    if (m_chain == nullptr)
      throw std::logic_error("the pool serves no chain yet");
    return *m_chain;
  }

  std::int64_t tx_memory_pool::now() const
  {
    // An injected clock takes precedence; without one, the system clock is read in whole seconds.
    // Other times in the pool must use the same unit, since delays are added to this value
    // directly.
    if (m_clock)
      return m_clock();
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
  }

  // Moves the next check earlier and never later. A failed exchange reloads `next`, so a
  // concurrent change is judged afresh: with 100 stored and `at` 80, another thread storing 70
  // makes the exchange fail, 70 > 80 is false, and the loop ends with 70 in place.
  void tx_memory_pool::lower_next_check(std::int64_t at) noexcept
  {
    std::int64_t next = m_next_check.load();
    while (next > at && !m_next_check.compare_exchange_weak(next, at))
    {
    }
  }

  // Lets a caller hold the pool still across several calls; each lock() needs its own unlock().
  // Code here takes this lock first and the chain's lock inside it, so a caller that needs both
  // must keep that order or risk a deadlock.
  void tx_memory_pool::lock() const { m_transactions_lock.lock(); }

  void tx_memory_pool::unlock() const { m_transactions_lock.unlock(); }

  // The id, blob and weight are taken as given and stored without being recomputed, so the caller
  // must have derived them from this same `tx`.
  bool tx_memory_pool::add_tx(transaction& tx, const crypto::hash& id, const blobdata& blob, std::size_t tx_weight,
                              tx_verification_context& tvc, relay_method tx_relay, bool relayed, std::uint8_t version,
                              std::uint8_t checked_version)
  {
    if (tx_relay == relay_method::block)
    {
      // Kept-by-block admission skips the fee, size, unlock and double
      // spend checks and stores failed inputs: the chain's alone.
      MERROR("transaction " << quex::hex_for_log(id) << " offered as kept by block from outside the chain, refused");
      tvc.m_verification_failed = true;
      return false;
    }
    return admit(tx, id, blob, tx_weight, tvc, tx_relay, relayed, version, checked_version);
  }

  bool tx_memory_pool::add_tx(transaction& tx, tx_verification_context& tvc, relay_method tx_relay, bool relayed,
                              std::uint8_t version, std::uint8_t checked_version)
  {
    if (tx_relay == relay_method::block)
    {
      // The message carries no id because the transaction has not been hashed at this point.
      MERROR("a transaction offered as kept by block from outside the chain, refused");
      tvc.m_verification_failed = true;
      return false;
    }
    return add_tx_returned_by_chain(tx, tvc, tx_relay, relayed, version, checked_version);
  }

  // Accepts relay_method::block, which both add_tx overloads refuse, and derives the id, blob and
  // weight itself. If the transaction cannot be serialised or hashed, it returns false before tvc
  // is touched, so callers must look at the return value as well.
  bool tx_memory_pool::add_tx_returned_by_chain(transaction& tx, tx_verification_context& tvc, relay_method tx_relay,
                                                bool relayed, std::uint8_t version, std::uint8_t checked_version)
  {
    crypto::hash id;
    const blobdata blob = tx_to_blob(tx);
    if (blob.empty() || !get_transaction_hash(tx, id))
      return false;
    const std::size_t weight = get_transaction_weight(tx, blob.size());
    return admit(tx, id, blob, weight, tvc, tx_relay, relayed, version, checked_version);
  }

  bool tx_memory_pool::admit(transaction& tx, const crypto::hash& id, const blobdata& blob, std::size_t tx_weight,
                             tx_verification_context& tvc, relay_method tx_relay, bool relayed, std::uint8_t version,
                             std::uint8_t checked_version)
  {
    // Held to the end, so the double spend test, the input check, the stored batch and the
    // in-memory lists all see one state of the pool. The helpers below rely on it and do not take
    // it themselves.
    std::lock_guard<quex::critical_section> lock(m_transactions_lock);
    tools::LoggingPerformanceTimer timer("add_tx", "perf.txpool", 1000000, tools::performance_timer_log_level);
    const bool kept_by_block = tx_relay == relay_method::block;

    if (!kept_by_block && m_timed_out_transactions.contains(id))
    {
      tvc.m_verification_failed = true;
      return false;
    }
    // No honest wallet builds a ring whose members do not strictly ascend:
    // refused at every fork version (blocks refuse them from one on), and
    // before the costlier rules.
    if (!kept_by_block && !check_tx_ring_members_order(tx, tvc))
    {
      MINFO("transaction " << quex::hex_for_log(id) << " has a ring whose members do not ascend");
      return false;
    }
    // Equal versions mean the caller has already judged these rules at `version`, so they are not
    // run twice. Passing a `checked_version` equal to `version` without having judged the
    // transaction would skip the rules altogether.
    if (version != checked_version && !cached_ver_non_input_consensus(tx, tvc, version))
    {
      MINFO("transaction " << quex::hex_for_log(id) << " failed non-input consensus rule checks");
      tvc.m_verification_failed = true;
      return false;
    }
    const std::uint64_t fee = get_tx_fee(tx);
    // Records kept by block that this transaction replaces once its inputs
    // verify.
    std::vector<crypto::hash> displaced;
    if (!kept_by_block)
    {
      if (!served_chain().check_fee(tx_weight, fee))
      {
        tvc.m_verification_failed = tvc.m_soft_failure = tvc.m_fee_too_low = true;
        return false;
      }
      if (tx.extra.size() > max_tx_extra_size)
      {
        MINFO("transaction tx-extra is too big: " << tx.extra.size() << " bytes, the limit is: " << max_tx_extra_size);
        tvc.m_verification_failed = tvc.m_soft_failure = tvc.m_tx_extra_too_big = true;
        return false;
      }
      if (tx.unlock_time != 0)
      {
        MINFO("transaction unlock time is not zero: " << tx.unlock_time);
        tvc.m_verification_failed = tvc.m_soft_failure = tvc.m_nonzero_unlock_time = true;
        return false;
      }
      // Besides answering, this fills `displaced`, the block-kept records in conflict over the
      // same key images. They are only collected here; store_verified removes them, after the
      // input check has passed.
      if (spent_by_ordinary_spender(tx, id, displaced))
      {
        mark_double_spend(tx);
        MINFO("Transaction with id= " << quex::hex_for_log(id) << " used already spent key images");
        tvc.m_verification_failed = tvc.m_soft_failure = tvc.m_double_spend = true;
        return false;
      }
    }

    tvc.m_verification_failed = true;
    const std::int64_t receive_time = now();
    txpool_tx_meta_t meta;
    std::memset(&meta, 0, sizeof(meta));
    std::uint64_t max_used_block_height = 0;
    crypto::hash max_used_block_id{};
    const bool inputs_ok = cached_check_tx_inputs([&tx]() -> transaction& { return tx; }, id, max_used_block_height,
                                                  max_used_block_id, tvc, kept_by_block);
    // Failed inputs end admission for an ordinary transaction. One kept by block goes on to be
    // stored unverified, since its inputs may check out on another top.
    if (!inputs_ok && !kept_by_block)
    {
      MINFO("tx used wrong inputs, rejected");
      tvc.m_verification_failed = tvc.m_invalid_input = true;
      return false;
    }
    if (!inputs_ok)
    {
      if (!store_unverified_from_block(tx, id, blob, tx_weight, fee, relayed, receive_time))
        return false;
      tvc.m_verification_impossible = tvc.m_added_to_pool = true;
    }
    else
    {
      bool added = false;
      if (!store_verified(tx, id, blob, tx_weight, fee, tx_relay, relayed, receive_time, max_used_block_height,
                          max_used_block_id, meta, added, displaced))
        return false;
      // False when the id was already stored, even if its relay method was raised. The weight is
      // then not added to the pool's total a second time.
      tvc.m_added_to_pool = added;
      // tx_relay was passed by reference and may have changed from private_hop to broadcast in
      // store_verified, so it is read only now. Delayed transactions wait for their own time, and
      // a record without a fee is not offered for relay.
      if (tx_relay != relay_method::delayed && meta.fee != 0)
        tvc.m_relay = tx_relay;
    }

    // What the rules without inputs said, where they were asked: here, or
    // by a caller that judged it at the version in force. A block's
    // transaction given back without them is judged at its first use.
    if (version != checked_version || !kept_by_block)
      m_parsed_tx_cache.note_rules_verdict(id, version, true);
    tvc.m_verification_failed = false;
    if (tvc.m_added_to_pool)
      m_txpool_weight += tx_weight;
    ++m_cookie;
    MINFO("Transaction added to pool: txid " << quex::hex_for_log(id) << " weight: " << tx_weight
                                             << " fee/byte: " << fee_per_weight(fee, tx_weight)
                                             << ", count: " << m_added_txs_by_id.size());
    // Runs after the new weight has been counted, so the limit is applied to a total that includes
    // this transaction.
    prune(m_txpool_max_weight);
    return true;
  }

  bool tx_memory_pool::store_unverified_from_block(transaction& tx, const crypto::hash& id, const blobdata& blob,
                                                   std::size_t tx_weight, std::uint64_t fee, bool relayed,
                                                   std::int64_t receive_time)
  {
    // Zeroing the record first leaves the highest used block and the last failure marks at zero:
    // the input check did not succeed, so there is no result to record.
    txpool_tx_meta_t meta;
    std::memset(&meta, 0, sizeof(meta));
    meta.weight = tx_weight;
    meta.fee = fee;
    meta.arrival_time = std::uint64_t(receive_time);
    meta.last_relay_time = std::uint64_t(now());
    meta.was_relayed = relayed;
    meta.set_relay_method(relay_method::block);
    meta.double_spend_seen = have_tx_keyimges_as_spent(tx, id);
    meta.is_pruned = tx.pruned;
    clear_unused(meta);

    admission_undo u;
    u.id = id;
    try
    {
      // Declared before the batch, so it is destroyed after it: the chain stays locked until the
      // batch has ended, on the early returns and on an exception too.
      chain_lock_scope chain(served_chain());
      pool_batch batch = table().open_batch();
      if (!insert_key_images(tx, id, relay_method::block, &u.key_images_added))
        return false;
      if (m_branch_copies.find(id) != nullptr)
        table().drop_aside(id);
      table().add(id, blob, meta);
      add_tx_to_transient_lists(id, fee_per_weight(fee, tx_weight), receive_time, &u);
      if (!batch.commit())
      {
        MERROR("Error adding transaction to txpool: the pool batch was not stored");
        undo(u);
        return false;
      }
    }
    catch (const std::exception& e)
    {
      MERROR("Error adding transaction to txpool: " << e.what());
      undo(u);
      return false;
    }
    // The table dropped its set-aside copy inside the batch, but the in-memory entry goes only
    // after the commit. Forgetting it earlier would lose track of a copy that a failed batch
    // leaves stored.
    m_branch_copies.forget(id);
    m_parsed_tx_cache.keep(id, tx);
    return true;
  }

  // Returns true for both a new record and one already there, and `added` tells them apart.
  // `tx_relay` and `meta` are outputs as well: admit reads both to decide what to relay.
  bool tx_memory_pool::store_verified(transaction& tx, const crypto::hash& id, const blobdata& blob,
                                      std::size_t tx_weight, std::uint64_t fee, relay_method& tx_relay, bool relayed,
                                      std::int64_t receive_time, std::uint64_t max_used_block_height,
                                      const crypto::hash& max_used_block_id, txpool_tx_meta_t& meta, bool& added,
                                      const std::vector<crypto::hash>& displaced)
  {
    admission_undo u;
    u.id = id;
    // Minus one means no delayed relay was scheduled; real times are not negative, so the test
    // near the end can use the sign.
    std::int64_t relay_at = -1;
    std::vector<pool_removal> removed;
    branch_listed_ids listed(served_chain());
    branch_copies aside;
    try
    {
      chain_lock_scope chain(served_chain());
      pool_batch batch = table().open_batch();
      // For a known id this loads the stored record into `meta`, so the upgrade below is measured
      // against the relay method already reached. If it succeeds, the other fields are rewritten
      // as for a new arrival.
      const bool existing = table().get_meta(id, meta);
      if (existing)
      {
        // A stem transaction seen again has gone round: broadcast it.
        if (tx_relay == relay_method::private_hop && meta.is_private_hop)
          tx_relay = relay_method::broadcast;
        added = false;
        if (!meta.upgrade_relay_method(tx_relay))
        {
          // Nothing was written and nothing changed in memory: the stored
          // record stands whatever the empty batch's end says.
          (void)batch.commit();
          return true;
        }
      }
      else
      {
        // A new record starts at none and then goes through the same upgrade step as a stored one,
        // so the relay state is set by one set of rules.
        meta.set_relay_method(relay_method::none);
        meta.upgrade_relay_method(tx_relay);
        added = true;
      }

      if (tx_relay == relay_method::delayed)
      {
        // For a delayed transaction, last_relay_time holds a moment still to come: at time 1000
        // with a delay of 40 seconds, 1040 is stored. The same value later pulls the next check
        // forward.
        relay_at = now() + std::int64_t(poisson_seconds(forward_delay_mean));
        meta.last_relay_time = std::uint64_t(relay_at);
      }
      else
        meta.last_relay_time = never_relayed;
      meta.arrival_time = std::uint64_t(receive_time);
      meta.weight = tx_weight;
      meta.fee = fee;
      meta.max_used_block_id = max_used_block_id;
      meta.max_used_block_height = max_used_block_height;
      meta.last_failed_height = 0;
      meta.last_failed_id = crypto::hash{};
      meta.was_relayed = relayed;
      meta.double_spend_seen = 0;
      meta.is_pruned = tx.pruned;
      clear_unused(meta);

      // The copies have to be taken before the next line removes the records they are made from.
      // Removal precedes the new record but shares its batch, so the replacement is stored as a
      // whole or not at all.
      aside = copies_for_branches(displaced, listed);
      remove_stored_records(displaced, removed);
      // The displaced ids are passed along because their key images are still in memory:
      // forget_removed clears them only after the commit. Without the list, the new transaction
      // would collide with the very records it replaces.
      if (!insert_key_images(tx, id, tx_relay, &u.key_images_added, &displaced))
        return false;
      // A re-admitted id already has a record, which must go before the rewritten one is added
      // under the same id.
      table().remove(id);
      if (m_branch_copies.find(id) != nullptr)
        table().drop_aside(id);
      table().add(id, blob, meta);
      add_tx_to_transient_lists(id, fee_per_weight(fee, tx_weight), receive_time, &u);
      if (!batch.commit())
      {
        MERROR("internal error: error adding transaction to txpool: the pool batch was not stored");
        undo(u);
        return false;
      }
    }
    catch (const std::exception& e)
    {
      MERROR("internal error: error adding transaction to txpool: " << e.what());
      undo(u);
      return false;
    }
    // The in-memory side of the displaced records is dropped only once the batch is stored. Had it
    // failed, the records would still be in the table and must still be known here.
    for (const pool_removal& r : removed)
    {
      MINFO("Transaction " << quex::hex_for_log(r.id) << ", kept from a block, replaced by "
                           << quex::hex_for_log(id) << " spending the same outputs");
      forget_removed(r);
    }
    m_branch_copies.forget(id);
    // The earlier chain lock ended with the try block, so it is taken again for keeping the
    // copies.
    if (!aside.empty())
    {
      chain_lock_scope chain(served_chain());
      keep_for_branches(aside, listed);
    }
    // The stored blob is this transaction's now (a re-admission that
    // changed nothing returned above and keeps the form it had).
    m_parsed_tx_cache.keep(id, tx);
    // Only a stored transaction may bring the next check forward, so this waits until no failure
    // path is left.
    if (relay_at >= 0)
      lower_next_check(relay_at);
    return true;
  }

  // Restores the memory side only; the table's side belongs to the batch that was not committed.
  // It relies on `u` having been filled while the changes were made, so a new in-memory change in
  // a store method needs its old value saved there too.
  void tx_memory_pool::undo(const admission_undo& u)
  {
    forget_key_images(u.key_images_added, u.id);
    // Admission stopped before the lists were changed, so the saved list values were never filled
    // and must not be written back.
    if (!u.list_touched)
      return;
    // The entry of the failed attempt goes first, then any earlier one returns under its old fee
    // and time. A re-admission thus gets back its former place, while a new transaction leaves no
    // entry.
    m_txs_by_fee_and_receive_time.erase(u.id);
    if (u.had_list_entry)
      m_txs_by_fee_and_receive_time.insert(u.list_entry.first, u.list_entry.second);
    if (u.had_added_time)
      m_added_txs_by_id[u.id] = u.added_time;
    else
      m_added_txs_by_id.erase(u.id);
    m_added_txs_start_time = u.added_start_time;
  }

  namespace
  {
    // Adds the flags `from` set to `to`: a check sets flags and never
    // clears them.
    void add_flags(tx_verification_context& to, const tx_verification_context& from)
    {
      // The relay method is a value and not a flag, so it is copied only when set; copying none
      // would wipe what the caller already had.
      if (from.m_relay != relay_method::none)
        to.m_relay = from.m_relay;
      to.m_verification_failed |= from.m_verification_failed;
      to.m_soft_failure |= from.m_soft_failure;
      to.m_verification_impossible |= from.m_verification_impossible;
      to.m_added_to_pool |= from.m_added_to_pool;
      to.m_low_mixin |= from.m_low_mixin;
      to.m_double_spend |= from.m_double_spend;
      to.m_invalid_input |= from.m_invalid_input;
      to.m_invalid_output |= from.m_invalid_output;
      to.m_too_big |= from.m_too_big;
      to.m_overspend |= from.m_overspend;
      to.m_fee_too_low |= from.m_fee_too_low;
      to.m_too_few_outputs |= from.m_too_few_outputs;
      to.m_tx_extra_too_big |= from.m_tx_extra_too_big;
      to.m_nonzero_unlock_time |= from.m_nonzero_unlock_time;
    }
  }

  // The key is computed from the transaction and not taken from an id the caller supplies, so a
  // wrong id cannot fetch another transaction's verdict. False means no key could be made, and
  // callers then do without the cache.
  bool tx_memory_pool::non_input_verdict_key(const transaction& tx, crypto::hash& key)
  {
    return calculate_transaction_hash(tx, key);
  }

  // Tells whether a verdict is on record, not whether it was favourable: a stored failure also
  // gives true. Version and blob size must both match, as in cached_ver_non_input_consensus.
  bool tx_memory_pool::has_non_input_verdict(const transaction& tx, std::uint8_t version) const
  {
    crypto::hash key;
    if (!non_input_verdict_key(tx, key))
      return false;
    std::lock_guard<quex::critical_section> lock(m_transactions_lock);
    const auto known = m_non_input_verdicts.find(key);
    return known != m_non_input_verdicts.end() && known->second.version == version &&
           known->second.blob_size == get_transaction_blob_size(tx);
  }

  // Reads and writes the verdict cache without locking, although it is const, so the caller must
  // hold the pool's lock. A transaction that yields no key is judged directly and nothing is
  // remembered.
  bool tx_memory_pool::cached_ver_non_input_consensus(const transaction& tx, tx_verification_context& tvc,
                                                      std::uint8_t version) const
  {
    crypto::hash key;
    if (!non_input_verdict_key(tx, key))
      return ver_non_input_consensus(tx, tvc, version);
    const std::uint64_t blob_size = get_transaction_blob_size(tx);
    const auto known = m_non_input_verdicts.find(key);
    if (known != m_non_input_verdicts.end() && known->second.version == version &&
        known->second.blob_size == blob_size)
    {
      add_flags(tvc, known->second.tvc);
      return known->second.passed;
    }
    // The check runs on a fresh context, so the stored flags are its own and not leftovers from
    // the caller. Only afterwards are they merged into `tvc`, the same way a later hit merges
    // them.
    non_input_verdict verdict{version, blob_size, false, {}};
    verdict.passed = ver_non_input_consensus(tx, verdict.tvc, version);
    add_flags(tvc, verdict.tvc);
    // The key is known but for another version or blob size. The verdict is replaced in place and
    // the order queue left alone, so a key stands in the queue once and eviction cannot drop a
    // renewed entry through a stale duplicate.
    if (known != m_non_input_verdicts.end())
    {
      known->second = verdict;
      return verdict.passed;
    }
    // The oldest key by first insertion makes room; hits and replacements do not move a key back.
    // With a limit of 3 and A, B, C stored, adding D drops A even if A was just used.
    if (m_non_input_verdict_order.size() >= max_non_input_verdicts)
    {
      m_non_input_verdicts.erase(m_non_input_verdict_order.front());
      m_non_input_verdict_order.pop_front();
    }
    m_non_input_verdicts.emplace(key, verdict);
    m_non_input_verdict_order.push_back(key);
    return verdict.passed;
  }

  // Caches the outcome by id alone, with nothing in the key about the top block, so the entries
  // hold only until the chain moves and the on_blockchain hooks clear them. `get_tx` is called
  // only when a real check is needed, which spares a hit the parsing.
  bool tx_memory_pool::cached_check_tx_inputs(const std::function<transaction&()>& get_tx, const crypto::hash& id,
                                              std::uint64_t& max_used_block_height, crypto::hash& max_used_block_id,
                                              tx_verification_context& tvc, bool kept_by_block) const
  {
    // Block-kept checks neither read nor fill the cache: they run under a different flag, and
    // their outcome must not answer for an ordinary check.
    if (kept_by_block)
      return served_chain().check_tx_inputs(get_tx(), max_used_block_height, max_used_block_id, tvc, true);
    const auto it = m_input_cache.find(id);
    if (it != m_input_cache.end())
    {
      max_used_block_height = std::get<2>(it->second);
      max_used_block_id = std::get<3>(it->second);
      tvc = std::get<1>(it->second);
      return std::get<0>(it->second);
    }
    const bool result = served_chain().check_tx_inputs(get_tx(), max_used_block_height, max_used_block_id, tvc, false);
    m_input_cache.emplace(id, input_cache_entry{result, tvc, max_used_block_height, max_used_block_id});
    return result;
  }

  // `tx` is filled only if the input check actually asks for it; after an early return or a cache
  // hit it is as the caller passed it. A blob that does not parse throws, so callers need to
  // catch. Failure marks go into the caller's `meta`, and storing them is up to the caller.
  bool tx_memory_pool::is_transaction_ready_to_go(txpool_tx_meta_t& meta, const crypto::hash& id,
                                                  const blobdata_ref& blob, transaction& tx) const
  {
    // Height counts blocks, so a chain of 100 blocks has its top at 99. At least one block is
    // required, or the subtraction wraps.
    const std::uint64_t top_height = served_chain().get_current_blockchain_height() - 1;
    const crypto::hash top_id = served_chain().get_block_id_by_height(top_height);
    // The inputs already failed on this very top, so the answer cannot have changed. Once another
    // block is on top the ids differ and the check runs again.
    if (meta.last_failed_id == top_id)
      return false;
    bool parsed = false;
    const std::function<transaction&()> get_tx = [&]() -> transaction& {
      if (!parsed)
      {
        // A copy: the input check writes the chain's rings into what it
        // checks, and the kept form stays as parsed.
        const transaction* kept = m_parsed_tx_cache.find(id);
        if (kept != nullptr && !kept->pruned)
          tx = *kept;
        else if (!parse_and_validate_tx_from_blob(blob, tx))
          throw std::runtime_error("failed to parse transaction blob");
        tx.cache_hash(id);
        parsed = true;
      }
      return tx;
    };
    tx_verification_context tvc{};
    // The record is packed: its fields are copied rather than bound.
    std::uint64_t max_used_block_height = meta.max_used_block_height;
    crypto::hash max_used_block_id = meta.max_used_block_id;
    // Passes false for kept_by_block even when the record came from a block, so the inputs get the
    // ordinary check and the result is cached.
    const bool ready = cached_check_tx_inputs(get_tx, id, max_used_block_height, max_used_block_id, tvc, false);
    meta.max_used_block_height = max_used_block_height;
    meta.max_used_block_id = max_used_block_id;
    if (ready)
      return true;
    meta.last_failed_height = top_height;
    meta.last_failed_id = top_id;
    return false;
  }

  bool tx_memory_pool::is_transaction_ready_to_go(txpool_tx_meta_t& meta, const crypto::hash& id,
                                                  const blobdata& blob, transaction& tx) const
  {
    return is_transaction_ready_to_go(meta, id, blobdata_ref(blob), tx);
  }

  bool tx_memory_pool::have_tx(const crypto::hash& id, relay_category category) const
  {
    std::lock_guard<quex::critical_section> lock(m_transactions_lock);
    chain_lock_scope chain(served_chain());
    txpool_tx_meta_t meta;
    if (!table().get_meta(id, meta) || !matches_category(meta.get_relay_method(), category))
      return false;
    // For category all, being stored is enough. Any other category also asks that the transaction
    // hold on the main chain, which can mean running the rules and the input check under both
    // locks.
    return category == relay_category::all || stands_on_main_chain(id, meta);
  }

  bool tx_memory_pool::stands_on_main_chain(const crypto::hash& id, const txpool_tx_meta_t& meta) const
  {
    // A pruned record cannot be judged whole: it stands nowhere.
    return !meta.is_pruned && rules_hold_on_main_chain(id) && block_record_checks_out(id, meta);
  }

  bool tx_memory_pool::block_record_checks_out(const crypto::hash& id, const txpool_tx_meta_t& meta,
                                               const blobdata* blob) const
  {
    // Admission checked an ordinary record's inputs; a block's may have
    // been stored unchecked or checked on another top. The readiness marks
    // stay unstored here: the input cache spares a repeat on this top.
    if (meta.get_relay_method() != relay_method::block)
      return true;
    try
    {
      blobdata read;
      // A caller that already has the blob passes it in; otherwise it is read here, and a record
      // whose blob cannot be read does not check out.
      if (blob == nullptr)
      {
        if (!table().get_blob(id, read, relay_category::all))
          return false;
        blob = &read;
      }
      txpool_tx_meta_t judged = meta;
      transaction tx;
      if (is_transaction_ready_to_go(judged, id, *blob, tx))
        return true;
    }
    catch (const std::exception& e)
    {
      MERROR("Failed to check the inputs of " << quex::hex_for_log(id) << ": " << e.what());
      return false;
    }
    MDEBUG("Transaction " << quex::hex_for_log(id) << ", a block's, does not check out on the main chain");
    return false;
  }

  bool tx_memory_pool::rules_hold_for(const crypto::hash& id, std::uint8_t version) const
  {
    if (const std::optional<bool> noted = m_parsed_tx_cache.rules_verdict(id, version))
      return *noted;
    const transaction* tx = m_parsed_tx_cache.find(id);
    transaction parsed;
    // A pruned form lacks data the rules need, so it is treated like a missing one and the stored
    // blob is parsed instead. Failing to read or parse returns false without noting a verdict, so
    // the next call tries again.
    if (tx == nullptr || tx->pruned)
    {
      blobdata blob;
      if (!table().get_blob(id, blob, relay_category::all) ||
          !parse_and_validate_tx_from_blob(blobdata_ref(blob), parsed))
        return false;
      tx = &parsed;
    }
    tx_verification_context tvc{};
    const bool holds = cached_ver_non_input_consensus(*tx, tvc, version);
    if (!holds)
      MDEBUG("Transaction " << quex::hex_for_log(id) << " breaks the rules of version " << unsigned(version)
                            << " without inputs");
    // Failures are noted as well as passes, so a transaction that breaks the rules is not judged
    // again at this version.
    m_parsed_tx_cache.note_rules_verdict(id, version, holds);
    return holds;
  }

  bool tx_memory_pool::rules_hold_on_main_chain(const crypto::hash& id) const
  {
    const std::uint8_t version = served_chain().get_current_hard_fork_version();
    // At version 0 the rules are not consulted and count as holding.
    return version == 0 || rules_hold_for(id, version);
  }

  bool tx_memory_pool::is_visible(const crypto::hash& id) const
  {
    return table().in_category(id, relay_category::broadcasted_or_none);
  }

  tx_memory_pool::chain_lock_scope::chain_lock_scope(pool_chain_view& chain) : m_chain(chain)
  {
    // Scopes are opened with the pool's lock already held, which fixes the order as pool first,
    // chain second.
    quex::debug::sleep_before_nested_lock();
    m_chain.lock();
  }

  tx_memory_pool::chain_lock_scope::~chain_lock_scope() { m_chain.unlock(); }

  bool tx_memory_pool::on_blockchain_inc(std::uint64_t, const crypto::hash&)
  {
    std::lock_guard<quex::critical_section> lock(m_transactions_lock);
    // A new block can turn a stored verdict either way, for instance by spending a key image, and
    // entries do not say which top they were made on, so all are dropped. Verdicts of the rules
    // without inputs stay, as they depend on the version and not on the top.
    m_input_cache.clear();
    return true;
  }

  bool tx_memory_pool::on_blockchain_dec(std::uint64_t, const crypto::hash&)
  {
    std::lock_guard<quex::critical_section> lock(m_transactions_lock);
    // Removing a block can take away outputs that a ring refers to, and the remembered highest
    // used block may no longer be on the chain.
    m_input_cache.clear();
    return true;
  }

  std::size_t tx_memory_pool::get_txpool_weight() const
  {
    std::lock_guard<quex::critical_section> lock(m_transactions_lock);
    return m_txpool_weight;
  }

  void tx_memory_pool::set_txpool_max_weight(std::size_t bytes)
  {
    std::lock_guard<quex::critical_section> lock(m_transactions_lock);
    // Only the limit changes here; nothing is pruned by this call. Admission passes the new value
    // to prune the next time a transaction gets through.
    m_txpool_max_weight = bytes;
  }
}

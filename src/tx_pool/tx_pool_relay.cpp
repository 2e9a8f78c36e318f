// When pool transactions are relayed: a scan returns what is due (forward
// and embargo times passed, the re-relay gap since the last relay, or a
// relay an earlier run started and never saw reported), the peer
// protocol's report moves each one's method and times on, and a peer may
// ask for the broadcast transactions it lacks. Neither the scan nor that
// answer hands on a record that does not stand on the main chain: one its
// fork version refuses (kept for a branch), a block's whose inputs do not
// check out on its top, or a pruned one; a peer would take any of them
// for an ordinary transaction. A scan is gated by m_next_check, the
// earliest time anything can be due, so a node that asks often pays one
// atomic read between scans.
//
// A scan walks the relayable records once, over one relay_scan, each
// through these phases: whether it may go out at all (unpruned, paying,
// relayable, held by the main chain's version); whether it is due, by a
// relay an earlier run never saw reported or else by its method's
// schedule (a forward or stem one due, or an unreported one, has its next
// turn noted); within its method's age limit; standing on the main chain
// (a block's record's inputs checked, last as the costly step); then its
// blob handed out. The new relay times are stored in the scan's batch;
// when it is not stored, neither the unreported relays nor the next check
// move.
#include "tx_pool/tx_pool.h"

#include <algorithm>
#include <chrono>
#include <limits>
#include <mutex>
#include <random>
#include <unordered_map>

#include "crypto/random.h"
#include "hex.h"
#include "log.h"

#undef QUEX_DEFAULT_LOG_CATEGORY
#define QUEX_DEFAULT_LOG_CATEGORY "txpool"

namespace quillstone
{
  namespace
  {
    // A function of uniform 64-bit draws as a standard bit source.
    struct draw_bits
    {
      using result_type = std::uint64_t;
      const std::function<std::uint64_t()>& draw;
      static constexpr result_type min() { return 0; }
      static constexpr result_type max() { return std::numeric_limits<result_type>::max(); }
      result_type operator()() const { return draw(); }
    };

    std::uint64_t crypto_draw()
    {
      std::uint64_t v;
      crypto::generate_random_bytes_thread_safe(sizeof(v), &v);
      return v;
    }

    // Seconds since receipt; a receipt ahead of the clock is no age.
    std::uint64_t relay_age(std::int64_t now, std::uint64_t received)
    {
      return std::uint64_t(now) > received ? std::uint64_t(now) - received : 0;
    }
  }

  std::uint64_t tx_memory_pool::now_us() const
  {
    if (m_clock)
      return std::uint64_t(m_clock()) * 1000000;
    return std::uint64_t(std::chrono::duration_cast<std::chrono::microseconds>(
                             std::chrono::system_clock::now().time_since_epoch())
                             .count());
  }

  std::uint64_t tx_memory_pool::poisson_seconds(double mean) const
  {
    static const std::function<std::uint64_t()> system_draw = crypto_draw;
    draw_bits bits{m_random ? m_random : system_draw};
    return std::poisson_distribution<std::uint64_t>(mean)(bits);
  }

  std::int64_t tx_memory_pool::relay_delay(std::uint64_t last, std::uint64_t received) noexcept
  {
    // Wrapping differences: a never-relayed `last` (all ones) reads as -1.
    const std::int64_t since = std::int64_t(last - received);
    const std::int64_t d = (since + relay_step) / relay_step * relay_step;
    return d >= relay_gap_cap ? relay_gap_cap : d;
  }

  // The values one relay scan carries from record to record.
  struct tx_memory_pool::relay_scan
  {
    relay_scan(std::int64_t now, std::vector<relayable_tx>& due)
        : t(now), next_check(std::uint64_t(now + relay_scan_horizon)), txs(due)
    {
    }

    const std::int64_t t;
    // The earliest time a record not due now falls due.
    std::uint64_t next_check;
    std::vector<relayable_tx>& txs;
    // Records with new relay times, stored with the scan.
    std::vector<std::pair<crypto::hash, txpool_tx_meta_t>> pushed_on;
    // The unreported relays not due yet.
    std::unordered_map<crypto::hash, std::int64_t> still_unreported;
  };

  bool tx_memory_pool::get_relayable_transactions(std::vector<relayable_tx>& txs)
  {
    const std::int64_t t = now();
    if (t < 0 || t < m_next_check.load(std::memory_order_acquire))
      return false;
    relay_scan s(t, txs);

    std::lock_guard<quex::critical_section> lock(m_transactions_lock);
    chain_lock_scope chain(served_chain());
    pool_batch batch = table().open_batch();
    txs.reserve(txs.size() + table().count(false));
    table().walk(
        [&](const crypto::hash& id, const txpool_tx_meta_t& meta, const blobdata_ref*) {
          if (relay_due(s, id, meta))
            hand_out_for_relay(s, id, meta.get_relay_method());
          return true;
        },
        false, relay_category::relayable);
    store_relay_scan(s, batch);
    return true;
  }

  bool tx_memory_pool::relay_due(relay_scan& s, const crypto::hash& id, const txpool_tx_meta_t& meta)
  {
    if (meta.is_pruned || meta.fee == 0 || meta.do_not_relay || !rules_hold_on_main_chain(id))
      return false;
    const relay_method method = meta.get_relay_method();
    const auto unreported =
        meta.last_relay_time == never_relayed ? m_unreported_relays.find(id) : m_unreported_relays.end();
    const bool due = unreported != m_unreported_relays.end() ? unreported_relay_due(s, *unreported, meta, method)
                                                             : scheduled_relay_due(s, id, meta, method);
    if (!due)
      return false;
    const std::uint64_t limit = method == relay_method::block ? relay_age_limit_block : relay_age_limit;
    if (relay_age(s.t, meta.arrival_time) > limit)
      return false;
    // A block's record's schedule noted nothing above (only forward, stem
    // and unreported ones move on when due), so refusing it here leaves
    // the scan as if it had not been due. The rest of standing on the main
    // chain was checked first.
    return block_record_checks_out(id, meta);
  }

  bool tx_memory_pool::unreported_relay_due(relay_scan& s,
                                            const std::pair<const crypto::hash, std::int64_t>& unreported,
                                            const txpool_tx_meta_t& meta, relay_method method)
  {
    if (unreported.second > s.t)
    {
      s.next_check = std::min<std::uint64_t>(s.next_check, std::uint64_t(unreported.second));
      s.still_unreported.insert(unreported);
      return false;
    }
    // Out now, as its lost report would have had it: a stem one then waits
    // a delay as after its embargo, the others follow the re-relay
    // schedule.
    const bool hop = method == relay_method::private_hop || method == relay_method::delayed;
    txpool_tx_meta_t next = meta;
    next.last_relay_time =
        hop ? std::uint64_t(s.t + relay_delay(std::uint64_t(s.t), meta.arrival_time)) : std::uint64_t(s.t);
    s.pushed_on.emplace_back(unreported.first, next);
    return true;
  }

  bool tx_memory_pool::scheduled_relay_due(relay_scan& s, const crypto::hash& id, const txpool_tx_meta_t& meta,
                                           relay_method method)
  {
    switch (method)
    {
      case relay_method::local:
      case relay_method::broadcast:
      case relay_method::block:
      {
        const std::uint64_t elapsed = std::uint64_t(s.t) - meta.last_relay_time;
        return elapsed > std::uint64_t(relay_delay(meta.last_relay_time, meta.arrival_time));
      }
      case relay_method::delayed:
      case relay_method::private_hop:
      {
        if (meta.last_relay_time > std::uint64_t(s.t))
        {
          s.next_check = std::min<std::uint64_t>(s.next_check, meta.last_relay_time);
          return false;
        }
        txpool_tx_meta_t next = meta;
        next.last_relay_time = std::uint64_t(s.t + relay_delay(meta.last_relay_time, meta.arrival_time));
        s.pushed_on.emplace_back(id, next);
        return true;
      }
      default:
        return false;
    }
  }

  void tx_memory_pool::hand_out_for_relay(relay_scan& s, const crypto::hash& id, relay_method method)
  {
    try
    {
      s.txs.emplace_back(id, table().get_blob(id, relay_category::all), method);
    }
    catch (const std::exception&)
    {
      MERROR("Failed to get transaction blob from db");
    }
  }

  void tx_memory_pool::store_relay_scan(relay_scan& s, pool_batch& batch)
  {
    // The returned transactions keep their method until the protocol
    // reports them relayed; forward and stem ones have their next turn a
    // delay away.
    for (const auto& entry : s.pushed_on)
      table().update(entry.first, entry.second);
    if (!batch.commit())
    {
      // The next scan finds the same transactions due again.
      MERROR("Relay times not stored");
      return;
    }
    // What was not due stays noted; what left the pool or was reported
    // meanwhile is forgotten.
    m_unreported_relays = std::move(s.still_unreported);
    m_next_check.store(std::int64_t(s.next_check), std::memory_order_release);
  }

  void tx_memory_pool::set_relayed(quex::span<const crypto::hash> hashes, relay_method method,
                                   std::vector<bool>& just_broadcasted)
  {
    just_broadcasted.clear();
    const std::int64_t t = now();
    std::uint64_t next_relay = std::uint64_t(std::numeric_limits<std::int64_t>::max());

    std::lock_guard<quex::critical_section> lock(m_transactions_lock);
    chain_lock_scope chain(served_chain());
    pool_batch batch = table().open_batch();
    for (const crypto::hash& id : hashes)
    {
      bool flag = false;
      try
      {
        txpool_tx_meta_t meta;
        if (table().get_meta(id, meta))
        {
          const bool already = matches_category(meta.get_relay_method(), relay_category::broadcasted);
          meta.upgrade_relay_method(method);
          meta.was_relayed = 1;
          if (meta.is_private_hop)
          {
            meta.last_relay_time = std::uint64_t(t) + poisson_seconds(embargo_mean);
            next_relay = std::min<std::uint64_t>(next_relay, meta.last_relay_time);
          }
          else
            meta.last_relay_time = std::uint64_t(t);
          table().update(id, meta);
          if (!already && matches_category(meta.get_relay_method(), relay_category::broadcasted))
          {
            flag = true;
            add_tx_to_transient_lists(id, meta.weight ? double(meta.fee) / double(meta.weight) : double(meta.fee), t);
          }
        }
      }
      catch (const std::exception& e)
      {
        MERROR("Failed to update txpool transaction metadata: " << e.what());
      }
      just_broadcasted.push_back(flag);
    }
    if (!batch.commit())
      MERROR("Relay records not stored");
    else if (std::int64_t(next_relay) < m_next_check.load())
      m_next_check.store(std::int64_t(next_relay), std::memory_order_release);
  }

  bool tx_memory_pool::get_complement(const std::vector<crypto::hash>& hashes, std::vector<blobdata>& txes) const
  {
    std::lock_guard<quex::critical_section> lock(m_transactions_lock);
    chain_lock_scope chain(served_chain());
    table().walk(
        [&](const crypto::hash& id, const txpool_tx_meta_t& meta, const blobdata_ref*) {
          const relay_method method = meta.get_relay_method();
          if (method != relay_method::broadcast && method != relay_method::block)
            return true;
          if (std::find(hashes.begin(), hashes.end(), id) != hashes.end() || meta.is_pruned ||
              !rules_hold_on_main_chain(id))
            return true;
          try
          {
            // Read once, for the check of a block's record and the answer.
            blobdata blob;
            if (!table().get_blob(id, blob, relay_category::broadcasted))
              MERROR("Failed to get blob for txpool transaction " << quex::hex_for_log(id));
            else if (block_record_checks_out(id, meta, &blob))
              txes.push_back(std::move(blob));
          }
          catch (const std::exception& e)
          {
            MERROR("Failed to get blob for txpool transaction " << quex::hex_for_log(id) << ": " << e.what());
          }
          return true;
        },
        false, relay_category::broadcasted);
    return true;
  }

  void tx_memory_pool::on_idle()
  {
    if (now_us() - m_remove_stuck_tx_interval.last_us <= m_remove_stuck_tx_interval.interval_us)
      return;
    remove_stuck_transactions();
    m_remove_stuck_tx_interval.last_us = now_us();
    m_remove_stuck_tx_interval.interval_us = 30000000;
  }
}

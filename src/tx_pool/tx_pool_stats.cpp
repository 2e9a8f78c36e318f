// The pool for monitoring: totals, extremes, the weight median, counters and
// an age histogram; and a text report of every transaction. Ages are taken
// against the wall clock; a receive time ahead of it (the clock was set back
// since) is no age, so no age or bin index ever wraps.
#include "tx_pool/tx_pool.h"

#include <algorithm>
#include <limits>
#include <map>
#include <mutex>
#include <sstream>

#include "hex.h"
#include "log.h"
#include "quillstone_basic/amount_text.h"
#include "quillstone_basic/transaction_json.h"
#include "quillstone_basic/tx_hashing.h"

#undef QUEX_DEFAULT_LOG_CATEGORY
#define QUEX_DEFAULT_LOG_CATEGORY "txpool"

namespace quillstone
{
  namespace
  {
    // Seconds since receipt, at least 1.
    std::uint64_t stats_age(std::uint64_t now, std::uint64_t received)
    {
      const std::uint64_t age = now > received ? now - received : 0;
      // The histogram computes age * factor - 1 in unsigned arithmetic, so an age of 0 would wrap.
      // With now at 1000, a receipt at 940 gives 60, and receipts at 1000 or 1005 both give 1.
      return age == 0 ? 1 : age;
    }

    // The mean of the two middle weights without overflow, fraction dropped.
    std::uint32_t median_of(std::vector<std::uint32_t>& weights)
    {
      if (weights.empty())
        return 0;
      if (weights.size() == 1)
        return weights[0];
      // Sorts the caller's vector in place, so its walk order is lost.
      std::sort(weights.begin(), weights.end());
      const std::size_t mid = weights.size() / 2;
      if (weights.size() % 2 == 1)
        return weights[mid];
      const std::uint32_t a = weights[mid - 1], b = weights[mid];
      // Halving first keeps the sum within 32 bits, and the last term restores the unit lost when
      // both are odd: 3 and 5 give 1 + 2 + 1 = 4, while 3 and 4 give 1 + 2 + 0 = 3.
      return a / 2 + b / 2 + ((a % 2) + (b % 2)) / 2;
    }

    const char* flag_text(bool b) { return b ? "T" : "F"; }
  }

  // Gathers everything in one walk, then builds the histogram from the ages. Totals and counters
  // are added to what `stats` holds, and the minimum and oldest time take 0 as not set yet, so the
  // caller must pass a freshly zeroed structure.
  void tx_memory_pool::get_transaction_stats(txpool_stats& stats, bool include_sensitive) const
  {
    std::lock_guard<quex::critical_section> lock(m_transactions_lock);
    chain_lock_scope chain(served_chain());
    const std::int64_t clock_now = now();
    const std::uint64_t t = clock_now > 0 ? std::uint64_t(clock_now) : 0;

    stats.tx_count = std::uint32_t(table().count(include_sensitive));
    std::vector<std::uint32_t> weights;
    weights.reserve(stats.tx_count);
    // The ordering by age matters: the search for the oldest transactions below walks this map
    // from its end.
    std::map<std::uint64_t, std::pair<std::uint32_t, std::uint64_t>> by_age;  // age: count, weight
    table().walk(
        [&](const crypto::hash&, const txpool_tx_meta_t& meta, const blobdata_ref*) {
          const std::uint32_t weight = std::uint32_t(meta.weight);
          weights.push_back(weight);
          stats.weight_total += meta.weight;
          if (stats.weight_min == 0 || weight < stats.weight_min)
            stats.weight_min = weight;
          if (weight > stats.weight_max)
            stats.weight_max = weight;
          if (!meta.was_relayed)
            ++stats.not_relayed_count;
          stats.fee_total += meta.fee;
          if (stats.oldest_receive_time == 0 || meta.arrival_time < stats.oldest_receive_time)
            stats.oldest_receive_time = meta.arrival_time;
          // The first test keeps t - 600 from wrapping. The limit is strict: at t = 1000 a receipt
          // at 399 counts and one at 400 does not.
          if (t >= 600 && meta.arrival_time < t - 600)
            ++stats.older_than_10m_count;
          if (meta.last_failed_height != 0)
            ++stats.failing_count;
          auto& bin = by_age[stats_age(t, meta.arrival_time)];
          ++bin.first;
          bin.second += meta.weight;
          if (meta.double_spend_seen)
            ++stats.double_spend_count;
          return true;
        },
        false, include_sensitive ? relay_category::all : relay_category::broadcasted);

    stats.weight_median = median_of(weights);
    if (stats.tx_count < 2 || by_age.empty())
      return;

    // Two per cent of the count, rounded down: 49 transactions give 0 and take the plain
    // histogram, 120 give 2.
    const std::size_t cut = std::size_t(double(stats.tx_count) * 0.02);
    std::uint64_t factor, span, split;
    if (cut != 0)
    {
      // The oldest ages, at least `cut` transactions of them, share the
      // last bin; the younger ones spread over the other nine.
      auto it = by_age.end();
      std::size_t oldest = 0;
      while (it != by_age.begin())
      {
        --it;
        // Stopping at the youngest age leaves `it` on a real entry even when the older ages do not
        // add up to `cut`.
        if (it == by_age.begin())
          break;
        oldest += it->second.first;
        if (oldest >= cut)
          break;
      }
      stats.histogram_98pc_age = it->first;
      stats.histogram.resize(10);
      factor = 9;
      // Ages below `span` land in bins 0 to 8. With a span of 500, age 55 gives 494 / 500 = 0, age
      // 56 gives 503 / 500 = 1 and age 499 gives 4490 / 500 = 8.
      span = it->first;
      split = it->first;
    }
    else
    {
      stats.histogram_98pc_age = 0;
      // Fewer than ten transactions get one bin each in number, so four make four bins.
      factor = stats.tx_count < 10 ? stats.tx_count : 10;
      stats.histogram.resize(factor);
      span = t > stats.oldest_receive_time ? t - stats.oldest_receive_time : 0;
      // No age reaches this split, so every age goes through the division below.
      split = std::numeric_limits<std::uint64_t>::max();
    }
    // Happens when the oldest receive time is not behind the clock; the division below needs a
    // nonzero span.
    if (span == 0)
      span = 1;
    const std::size_t last_bin = stats.histogram.size() - 1;
    for (const auto& a : by_age)
    {
      std::size_t index;
      if (a.first >= split)
        index = last_bin;
      else
        index = std::size_t(std::min<std::uint64_t>((a.first * factor - 1) / span, last_bin));
      stats.histogram[index].tx_count += a.second.first;
      stats.histogram[index].weight += a.second.second;
    }
  }

  // Reports all relay categories, private ones included. The short format does not ask the walk
  // for blobs, so nothing on that path may dereference `blob`.
  std::string tx_memory_pool::print_pool(bool short_format) const
  {
    std::lock_guard<quex::critical_section> lock(m_transactions_lock);
    chain_lock_scope chain(served_chain());
    std::ostringstream out;
    table().walk(
        [&](const crypto::hash& id, const txpool_tx_meta_t& meta, const blobdata_ref* blob) {
          out << "id: " << quex::hex_for_log(id) << std::endl;
          if (!short_format)
          {
            transaction tx;
            const bool parsed = meta.is_pruned ? parse_and_validate_tx_base_from_blob(*blob, tx)
                                               : parse_and_validate_tx_from_blob(*blob, tx);
            // The id line is already written by now, so an unreadable transaction still shows its
            // id, without the fields.
            if (!parsed)
            {
              MERROR("Failed to parse tx from txpool");
              return true;
            }
            tx.cache_hash(id);
            out << obj_to_json_str(tx) << std::endl;
          }
          out << "blob_size: " << (short_format ? std::string("-") : std::to_string(blob->size())) << std::endl
              << "weight: " << meta.weight << std::endl
              << "fee: " << print_money(meta.fee) << std::endl
              << "kept_by_block: " << flag_text(meta.kept_by_block != 0) << std::endl
              << "is_local: " << flag_text(meta.is_local) << std::endl
              << "double_spend_seen: " << flag_text(meta.double_spend_seen) << std::endl
              << "max_used_block_height: " << meta.max_used_block_height << std::endl
              << "max_used_block_id: " << quex::hex_for_log(meta.max_used_block_id) << std::endl
              << "last_failed_height: " << meta.last_failed_height << std::endl
              << "last_failed_id: " << quex::hex_for_log(meta.last_failed_id) << std::endl;
          return true;
        },
        !short_format, relay_category::all);
    return out.str();
  }
}

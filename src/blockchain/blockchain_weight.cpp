// The weight limit of the next block: the effective median of recent block
// weights (short- and, from version 10, long-term), kept in the chain and
// recorded in the database as the largest limit seen; and the weight reads
// it stands on, with the long-term median served from a running median.
#include "blockchain/blockchain.h"

#include <algorithm>
#include <stdexcept>

#include "blockchain_db/block_txn_guards.h"
#include "blockchain_db/hardfork.h"
#include "common/perf_timer.h"
#include "consensus/weight_rules.h"
#include "log.h"
#include "median.h"
#include "quillstone_basic/block_reward.h"

#undef QUEX_DEFAULT_LOG_CATEGORY
// Works out how heavy the next block may be and publishes the result in atomics that readers load
// without the chain lock. update_next_cumulative_weight_limit combines a long-term median, served
// by m_long_term_median_cache, with the median of recent block weights and stores twice the
// outcome as the limit. The cache is recognised by its size and the hash of its last block, so
// after a reorganisation it no longer matches and is reloaded. Readers see what the last update
// stored, so the update has to run again once the top has moved.
#define QUEX_DEFAULT_LOG_CATEGORY "blockchain"

namespace quillstone
{
  void Blockchain::update_weight_limit_in_own_txn()
  {
    // On a read-only database the update skips its one write, so a read transaction is enough. On
    // the other branch an exception from the update leaves before commit() is reached.
    if (m_db->is_read_only())
    {
      block_read_guard rtxn(*m_db);
      update_next_cumulative_weight_limit();
    }
    else
    {
      block_write_guard wtxn(*m_db);
      update_next_cumulative_weight_limit();
      wtxn.commit();
    }
  }

  void Blockchain::get_last_n_blocks_weights(std::vector<std::uint64_t>& weights, std::size_t count) const
  {
    MTRACE("Blockchain::get_last_n_blocks_weights");
    std::lock_guard<quex::critical_section> lock(m_chain_lock);
    const std::uint64_t h = m_db->height();
    // An empty chain returns with the caller's vector as it was, so pass one that holds nothing.
    if (h == 0)
      return;
    // No weight asked for is an empty list, not a read from the top that
    // the database refuses.
    if (count == 0)
    {
      weights.clear();
      return;
    }
    // The smaller of count and h keeps the start from wrapping: height 40 with a count of 100
    // starts at block 0.
    weights = m_db->get_block_weights(h - std::min<std::uint64_t>(count, h), count);
  }

  std::uint64_t Blockchain::get_next_long_term_block_weight(std::uint64_t block_weight) const
  {
    tools::LoggingPerformanceTimer timer("get_next_long_term_block_weight", "perf.blockchain", 1000000,
                                         tools::performance_timer_log_level);
    const std::uint64_t h = m_db->height();
    const std::uint64_t n = std::min(h, m_long_term_weights_window);
    const std::uint8_t version = m_hard_fork->get_current_version();
    // Before version 10 a block's long-term weight is simply its own weight, and returning here
    // also avoids the median call, which throws for an empty range.
    if (version < 10)
      return block_weight;
    return consensus::next_long_term_block_weight(block_weight, get_long_term_block_weight_median(h - n, n), version);
  }

  // Returns the median long-term weight of blocks start_height to start_height + count - 1 and
  // moves the cache to that range. Repeated requests at one top, or at a top one block higher,
  // avoid reading the whole range; a request for some unrelated range displaces the cache and
  // makes the next one for the top reload it.
  std::uint64_t Blockchain::get_long_term_block_weight_median(std::uint64_t start_height, std::size_t count) const
  {
    MTRACE("Blockchain::get_long_term_block_weight_median");
    std::lock_guard<quex::critical_section> lock(m_chain_lock);
    tools::LoggingPerformanceTimer timer("get_long_term_block_weights", "perf.blockchain", 1000000,
                                         tools::performance_timer_log_level);
    if (count == 0)
    {
      MERROR("count == 0");
      throw std::runtime_error("count == 0");
    }
    const std::uint64_t h = m_db->height();
    const std::uint64_t tip = start_height + count - 1;
    const std::int64_t held = m_long_term_median_cache.size();
    const bool same_size = static_cast<std::int64_t>(count) == held;
    crypto::hash tip_hash = crypto::hash{};
    if (tip < h)
      tip_hash = m_db->get_block_hash_from_height(tip);
    // Size and last hash together identify the range: each block's hash commits to the block
    // before it, so the same tip means the same blocks below.
    if (tip < h && same_size && tip_hash == m_long_term_median_tip_hash)
    {
      MTRACE("requesting " << count << " from " << start_height << ", cached");
      return m_long_term_median_cache.median();
    }
    // One block on from the cached range: slid by one when the running
    // median is full (its oldest value leaves), grown by one while it has
    // room (the range keeps its start). Anything else would leave the
    // cache holding another range than the one asked for.
    const bool slides = same_size && held == m_long_term_median_cache.window();
    // With a window of 5 holding blocks 0 to 4, a request for 1 to 5 slides; with only blocks 0 to
    // 2 held, a request for 0 to 3 grows. In both cases the cached last block must be the one at
    // tip - 1, which the hash comparison below confirms.
    const bool grows = static_cast<std::int64_t>(count) == held + 1 && held > 0 &&
                       held < m_long_term_median_cache.window();
    if (tip > 0 && tip < h && (slides || grows) &&
        m_db->get_block_hash_from_height(tip - 1) == m_long_term_median_tip_hash)
    {
      MTRACE("requesting " << count << " from " << start_height << ", incremental");
      // Read before either member changes: if the read throws, the hash and the cache still
      // describe the same range. The reload further down keeps this order too.
      const std::uint64_t weight = m_db->get_block_long_term_weight(tip);
      m_long_term_median_tip_hash = tip_hash;
      m_long_term_median_cache.insert(weight);
      return m_long_term_median_cache.median();
    }
    MTRACE("requesting " << count << " from " << start_height << ", uncached");
    const std::vector<std::uint64_t> weights = m_db->get_long_term_block_weights(start_height, count);
    // A range reaching past the top keeps the null hash, which matches no
    // block: the next call reloads.
    m_long_term_median_tip_hash = tip_hash;
    m_long_term_median_cache.clear();
    for (const std::uint64_t w : weights)
      m_long_term_median_cache.insert(w);
    return m_long_term_median_cache.median();
  }

  std::uint64_t Blockchain::get_current_cumulative_block_weight_limit() const
  {
    return m_current_block_weight_limit.load(std::memory_order_acquire);
  }

  std::uint64_t Blockchain::get_current_cumulative_block_weight_median() const
  {
    return m_current_block_weight_median.load(std::memory_order_acquire);
  }

  std::uint64_t Blockchain::get_long_term_effective_median_weight() const
  {
    return m_long_term_effective_median_weight.load(std::memory_order_acquire);
  }

  // Counts only blocks below height and reads them from the database, so another height can be
  // asked about without moving the cache or the published values. At height 0 the long-term part
  // stays at its floor, where get_long_term_block_weight_median would throw.
  std::uint64_t Blockchain::effective_median_at(std::uint64_t height, std::uint8_t version) const
  {
    std::uint64_t long_term_effective = 0;
    if (version >= 10)
    {
      long_term_effective = consensus::long_term_weight_floor;
      const std::uint64_t n = std::min(height, m_long_term_weights_window);
      if (n > 0)
      {
        std::vector<std::uint64_t> weights = m_db->get_long_term_block_weights(height - n, n);
        long_term_effective = std::max(quex::misc_utils::median(weights), long_term_effective);
      }
    }
    const std::uint64_t n = std::min<std::uint64_t>(height, consensus::short_term_weight_window);
    std::vector<std::uint64_t> weights;
    if (n > 0)
      weights = m_db->get_block_weights(height - n, n);
    return consensus::effective_median_weight(version, quex::misc_utils::median(weights), long_term_effective,
                                              get_min_block_weight(version));
  }

  // Ends with a database write, which is why update_weight_limit_in_own_txn wraps it in a write
  // transaction. From version 10 on the chain must hold at least one block, because the long-term
  // median throws for an empty range. The result is true whenever it returns; failures come out as
  // exceptions.
  bool Blockchain::update_next_cumulative_weight_limit(std::uint64_t* long_term_effective_median_block_weight)
  {
    tools::LoggingPerformanceTimer timer("update_next_cumulative_weight_limit", "perf.blockchain", 1000000,
                                         tools::performance_timer_log_level);
    MTRACE("Blockchain::update_next_cumulative_weight_limit");
    const std::uint64_t n = m_db->height();
    const std::uint8_t version = m_hard_fork->get_current_version();
    const std::uint64_t full_reward_zone = get_min_block_weight(version);

    std::uint64_t long_term_effective = 0;
    if (version >= 10)
    {
      const std::uint64_t w = std::min(n, m_long_term_weights_window);
      long_term_effective = std::max(get_long_term_block_weight_median(n - w, w), consensus::long_term_weight_floor);
      m_long_term_effective_median_weight.store(long_term_effective, std::memory_order_release);
    }
    std::vector<std::uint64_t> weights;
    get_last_n_blocks_weights(weights, consensus::short_term_weight_window);
    const std::uint64_t effective_median = consensus::effective_median_weight(
        version, quex::misc_utils::median(weights), long_term_effective, full_reward_zone);
    m_current_block_weight_median.store(effective_median, std::memory_order_release);
    // An effective median of 300000 gives a limit of 600000. check_fee halves the limit to get the
    // median back, so the factor here and that division have to change together.
    m_current_block_weight_limit.store(2 * effective_median, std::memory_order_release);

    // Below version 10 nothing was stored above, so the caller gets the value the member already
    // held.
    if (long_term_effective_median_block_weight)
      *long_term_effective_median_block_weight = m_long_term_effective_median_weight.load(std::memory_order_acquire);
    // On a read-only database the members above are still refreshed; only the record is left out.
    if (!m_db->is_read_only())
      m_db->add_max_block_size(2 * effective_median);
    return true;
  }
}

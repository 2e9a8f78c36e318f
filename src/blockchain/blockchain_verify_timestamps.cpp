// The chain's time rules applied to the stored chain: the timestamp check of
// one block against the local clock and the last 60 blocks, the window an
// alternative chain tops up from the main chain, the adjusted time and the
// target spacing.
#include "blockchain/blockchain.h"

#include <algorithm>
#include <ctime>
#include <mutex>

#include "blockchain_db/hardfork.h"
#include "consensus/coinbase_rules.h"
#include "consensus/timestamp_rules.h"
#include "log.h"

#undef QUEX_DEFAULT_LOG_CATEGORY
// Accepts or refuses a block by its time, first against m_clock and then against the median of the
// timestamps before it. The check that takes only the block gathers its window under the chain
// lock, from m_difficulty_window_timestamps when that belongs to the current height and otherwise
// from the database, and passes it to the overload that takes a ready window. That overload does
// not look at the clock, so a window filled by complete_timestamps_vector and judged there gets
// the median test alone.
#define QUEX_DEFAULT_LOG_CATEGORY "blockchain"

namespace quillstone
{
  void Blockchain::set_clock(std::function<std::uint64_t()> clock)
  {
    // An empty function puts the system clock back, so m_clock is callable after this whatever was
    // passed.
    m_clock = clock ? std::move(clock) : [] { return static_cast<std::uint64_t>(std::time(nullptr)); };
  }

  std::uint64_t Blockchain::get_block_time_target() const
  {
    return consensus::block_time_target(m_hard_fork->get_current_version());
  }

  std::vector<std::uint64_t> Blockchain::get_last_block_timestamps(unsigned int blocks) const
  {
    std::lock_guard<quex::critical_section> lock(m_chain_lock);
    const std::uint64_t h = m_db->height();
    // Clamped so that h - 1 - i cannot wrap: a chain of 5 blocks asked for 10 gives 5 timestamps,
    // heights 4 down to 0, newest first.
    const std::uint64_t n = std::min<std::uint64_t>(blocks, h);
    std::vector<std::uint64_t> timestamps;
    timestamps.reserve(n);
    for (std::uint64_t i = 0; i < n; ++i)
      timestamps.push_back(m_db->get_block_timestamp(h - 1 - i));
    return timestamps;
  }

  bool Blockchain::check_block_timestamp(const block& b, std::uint64_t& median_ts) const
  {
    MTRACE("Blockchain::check_block_timestamp");
    // Needs no chain state, so it runs before the lock is taken; a refusal here leaves median_ts
    // untouched.
    if (consensus::timestamp_too_far_ahead(b.timestamp, m_clock()))
    {
      MCERROR("verify", "Timestamp of block with id: " << consensus::block_hash_for_log(b) << ", " << b.timestamp
              << ", bigger than local time + 2 hours");
      return false;
    }
    std::lock_guard<quex::critical_section> lock(m_chain_lock);
    const std::uint64_t h = m_db->height();
    // With less than a full window below it the block passes without a median test, and median_ts
    // keeps what the caller put in it.
    if (h < consensus::timestamp_check_window)
      return true;
    std::vector<std::uint64_t> timestamps;
    timestamps.reserve(consensus::timestamp_check_window);
    // The difficulty window built or shifted for this height ends with the
    // same blocks' timestamps: as the chain grows block by block, they are
    // taken from it rather than read again. The window is trusted here
    // exactly when the difficulty would trust it.
    const std::vector<std::uint64_t>& window = m_difficulty_window_timestamps;
    // Length alone is not enough: a window kept for another height would give the median of other
    // blocks. When it does not fit, a chain of height 100 reads heights 40 to 99 instead.
    if (!m_difficulty_window_reset && m_difficulty_window_height == h &&
        window.size() >= consensus::timestamp_check_window)
      timestamps.assign(window.end() - static_cast<std::ptrdiff_t>(consensus::timestamp_check_window), window.end());
    else
      for (std::uint64_t i = h - consensus::timestamp_check_window; i < h; ++i)
        timestamps.push_back(m_db->get_block_timestamp(i));
    return check_block_timestamp(timestamps, b, median_ts);
  }

  bool Blockchain::check_block_timestamp(std::vector<std::uint64_t>& timestamps, const block& b,
                                         std::uint64_t& median_ts) const
  {
    MTRACE("Blockchain::check_block_timestamp");
    if (consensus::timestamp_not_below_median(timestamps, b.timestamp, median_ts))
      return true;
    MCERROR("verify", "Timestamp of block with id: " << consensus::block_hash_for_log(b) << ", " << b.timestamp << ", less than median of last "
            << consensus::timestamp_check_window << " blocks, " << median_ts);
    return false;
  }

  bool Blockchain::complete_timestamps_vector(std::uint64_t start_height, std::vector<std::uint64_t>& timestamps) const
  {
    MTRACE("Blockchain::complete_timestamps_vector");
    if (timestamps.size() >= consensus::timestamp_check_window)
      return true;
    std::lock_guard<quex::critical_section> lock(m_chain_lock);
    const std::uint64_t h = m_db->height();
    // The block at start_height is itself read below, so it has to exist already.
    if (start_height >= h)
    {
      MERROR("internal error: passed start_height not < " << " m_db->height() -- " << start_height << " >= " << h);
      return false;
    }
    // With 2 timestamps in hand and start_height 100, need is 58 and stop is 42, so heights 100
    // down to 43 are appended. With start_height 30, stop is 0 and heights 30 down to 1 are
    // appended; block 0 is not read, and the shorter list still counts as success.
    const std::uint64_t need = consensus::timestamp_check_window - timestamps.size();
    const std::uint64_t stop = start_height > need ? start_height - need : 0;
    timestamps.reserve(timestamps.size() + (start_height - stop));
    for (std::uint64_t i = start_height; i > stop; --i)
      timestamps.push_back(m_db->get_block_timestamp(i));
    return true;
  }

  std::uint64_t Blockchain::get_adjusted_time(std::uint64_t height) const
  {
    MTRACE("Blockchain::get_adjusted_time");
    if (height < consensus::timestamp_check_window)
      return m_clock();
    std::vector<std::uint64_t> timestamps;
    timestamps.reserve(consensus::timestamp_check_window);
    // Covers the 60 blocks below height, oldest first; the block at height is not read and need
    // not exist yet.
    for (std::uint64_t i = height - consensus::timestamp_check_window; i < height; ++i)
      timestamps.push_back(m_db->get_block_timestamp(i));
    return consensus::adjusted_time(timestamps);
  }
}

// The difficulty of the next block, from a window of the last 735 blocks
// kept between calls and shifted by one block when the chain grew by one,
// with the answer cached for the current top; and the recalculation of
// stored cumulative difficulties that drifted from the rule.
#include "blockchain/blockchain.h"

#include <cstdio>
#include <stdexcept>

#include "blockchain/blockchain_state_difficulty_progress.h"
#include "blockchain_db/db_exceptions.h"
#include "blockchain_db/hardfork.h"
#include "hex.h"
#include "log.h"
#include "quillstone_basic/difficulty.h"

#undef QUEX_DEFAULT_LOG_CATEGORY
// Turns stored timestamps and cumulative difficulties into the difficulty of the next block, and
// replays the same rule over old blocks to correct sums that differ. get_difficulty_for_next_block
// first tries the answer cached for the top id, then the kept window, then a full read from the
// database. recalculate_difficulties rewrites the sums both of these were built from, so it drops
// them at its end. Where both locks are held, the chain lock is taken before
// m_next_difficulty_lock.
#define QUEX_DEFAULT_LOG_CATEGORY "blockchain"

namespace quillstone
{
  namespace
  {
    // The 720-block window of the rule plus a lag of 15.
    constexpr std::uint64_t chain_difficulty_window = 735;

    std::size_t difficulty_target(std::uint8_t version)
    {
      return version < 2 ? 60 : 120;
    }
  }

  // The first number is the height reached, while the percentage counts from the drift. Height
  // 600000 with a drift at 500000 and a top of 1000000 gives "600000 / 1000000 (20.0%)". height
  // must not be below drift_height, or the unsigned subtraction wraps.
  std::string chain_detail::drift_progress_line(std::uint64_t height, std::uint64_t top_height,
                                                std::uint64_t drift_height)
  {
    char line[96];
    const std::uint64_t done = 100 * (height - drift_height);
    // A drift at the top itself is all done, not 0 / 0.
    const float pct = top_height == drift_height
                          ? 100.0f
                          : static_cast<float>(done) / static_cast<float>(top_height - drift_height);
    std::snprintf(line, sizeof(line), "%llu / %llu (%.1f%%)", static_cast<unsigned long long>(height),
                  static_cast<unsigned long long>(top_height), pct);
    return line;
  }

  difficulty_type Blockchain::get_difficulty_for_next_block()
  {
    // A fixed difficulty bypasses the window and the cache; an empty chain still gets 1 for its
    // first block.
    if (m_fixed_difficulty)
      return m_db->height() ? m_fixed_difficulty : difficulty_type(1);

    MTRACE("Blockchain::get_difficulty_for_next_block");
    {
      // The quick path does not hold the chain lock: the cached answer counts only while the top
      // id is the one it was computed for.
      const crypto::hash top = get_tail_id();
      std::lock_guard<quex::critical_section> diff_lock(m_next_difficulty_lock);
      if (top == m_next_difficulty_top_hash)
        return m_next_difficulty;
    }

    std::lock_guard<quex::critical_section> lock(m_chain_lock);
    std::uint64_t top_height = 0;
    // The top is read again under the chain lock, since it may have moved after the check above.
    // The answer is stored with this id.
    const crypto::hash top = get_tail_id(top_height);
    const std::uint64_t height = top_height + 1;

    if (m_difficulty_window_reset)
      m_difficulty_window_height = 0;

    std::vector<std::uint64_t> timestamps;
    std::vector<difficulty_type> difficulties;
    // Shifts the window when exactly one block was added. A window kept at height 1000 covers
    // blocks 265 to 999; at 1001 block 1000 goes in and 265 drops out. Only heights are compared,
    // so code that replaces blocks inside the window must also reset it. A window that is not yet
    // full is read afresh.
    if (m_difficulty_window_height != 0 && height - m_difficulty_window_height == 1 &&
        m_difficulty_window_timestamps.size() >= chain_difficulty_window)
    {
      const std::uint64_t index = height - 1;
      const std::uint64_t ts = m_db->get_block_timestamp(index);
      const difficulty_type cd = m_db->get_block_cumulative_difficulty(index);
      m_difficulty_window_timestamps.push_back(ts);
      m_difficulty_window_cumulative_difficulties.push_back(cd);
      while (m_difficulty_window_timestamps.size() > chain_difficulty_window)
        m_difficulty_window_timestamps.erase(m_difficulty_window_timestamps.begin());
      while (m_difficulty_window_cumulative_difficulties.size() > chain_difficulty_window)
        m_difficulty_window_cumulative_difficulties.erase(m_difficulty_window_cumulative_difficulties.begin());
      m_difficulty_window_height = height;
      timestamps = m_difficulty_window_timestamps;
      difficulties = m_difficulty_window_cumulative_difficulties;
    }
    else
    {
      // Taking the smaller value keeps the subtraction from wrapping on a short chain. Genesis is
      // left out, so at height 1 the window is empty, and it first holds 735 blocks at height 736.
      std::uint64_t start = height - std::min(height, chain_difficulty_window);
      if (start == 0)
        start = 1;
      if (height > start)
      {
        timestamps.reserve(height - start);
        difficulties.reserve(height - start);
      }
      for (std::uint64_t h = start; h < height; ++h)
      {
        timestamps.push_back(m_db->get_block_timestamp(h));
        difficulties.push_back(m_db->get_block_cumulative_difficulty(h));
      }
      m_difficulty_window_height = height;
      m_difficulty_window_timestamps = timestamps;
      m_difficulty_window_cumulative_difficulties = difficulties;
    }

    const std::size_t target = difficulty_target(m_hard_fork->get_current_version());
    const difficulty_type diff = next_difficulty(timestamps, difficulties, target);

    std::lock_guard<quex::critical_section> diff_lock(m_next_difficulty_lock);
    m_next_difficulty_top_hash = top;
    m_next_difficulty = diff;
    return diff;
  }

  // A missing block is logged and answered with 0, so callers must not take 0 for a real
  // difficulty. Other database errors pass through.
  difficulty_type Blockchain::block_difficulty(std::uint64_t height) const
  {
    MTRACE("Blockchain::block_difficulty");
    try
    {
      return m_db->get_block_difficulty(height);
    }
    catch (const BLOCK_DNE&)
    {
      MERROR("Attempted to get block difficulty for height above blockchain height");
    }
    return 0;
  }

  difficulty_type Blockchain::get_block_cumulative_difficulty(std::uint64_t height) const
  {
    return m_db->get_block_cumulative_difficulty(height);
  }

  // The second value is the last difficulty checkpoint that matched before the first mismatch, or
  // 0 if none did. With points at 100, 200 and 300 and a wrong sum at 200, the answer is {false,
  // 100}. recalculate_difficulties starts from that height by default.
  std::pair<bool, std::uint64_t> Blockchain::verify_difficulty_points() const
  {
    std::uint64_t last_match = 0;
    const std::uint64_t height = m_db->height();
    for (const auto& point : m_checkpoints.get_difficulty_points())
    {
      if (point.first >= height)
        break;
      if (m_db->get_block_cumulative_difficulty(point.first) != point.second)
        return {false, last_match};
      last_match = point.first;
    }
    return {true, last_match};
  }

  // Returns how many stored sums were rewritten: 0 with a fixed difficulty, when nothing drifted,
  // or when the write failed.
  std::size_t Blockchain::recalculate_difficulties(std::optional<std::uint64_t> start_height_opt)
  {
    if (m_fixed_difficulty)
      return 0;
    MTRACE("Blockchain::recalculate_difficulties");
    std::lock_guard<quex::critical_section> lock(m_chain_lock);

    const std::uint64_t start_height = start_height_opt ? *start_height_opt : verify_difficulty_points().second;
    const std::uint64_t top_height = m_db->height() - 1;
    MGINFO("Recalculating difficulties from height " << start_height << " to height " << top_height);

    std::vector<std::uint64_t> timestamps;
    std::vector<difficulty_type> difficulties;
    timestamps.reserve(chain_difficulty_window + 1);
    difficulties.reserve(chain_difficulty_window + 1);
    if (start_height >= 2)
    {
      // Reads backwards from the block below the start and inserts at the front, so the window
      // ends up oldest first. A start of 1000 loads 265 to 999. The condition stops at block 1,
      // before the unsigned height could wrap.
      for (std::uint64_t i = 0; i < chain_difficulty_window && start_height - 1 - i >= 1; ++i)
      {
        const std::uint64_t h = start_height - 1 - i;
        timestamps.insert(timestamps.begin(), m_db->get_block_timestamp(h));
        difficulties.insert(difficulties.begin(), m_db->get_block_cumulative_difficulty(h));
      }
    }
    // From start 2 on, at least block 1 was loaded, so back() is valid. Start 1 takes 1 as the sum
    // up to genesis, and start 0 begins from nothing.
    difficulty_type previous = start_height >= 2 ? difficulties.back() : difficulty_type(start_height);

    using wide = boost::multiprecision::uint256_t;
    static const wide max128 = (wide(1) << 128) - 1;
    std::uint64_t drift_height = 0;
    bool drifted = false;
    std::vector<difficulty_type> new_sums;
    for (std::uint64_t h = start_height; h <= top_height; ++h)
    {
      // Uses the version belonging to height h, not the current one, because old blocks may fall
      // under the other target.
      const std::size_t target = difficulty_target(m_hard_fork->get_ideal_version(h));
      const difficulty_type diff = next_difficulty(timestamps, difficulties, target);
      // Added in 256 bits so that a sum past 128 bits is caught instead of wrapping. The throw
      // comes before anything is written.
      const wide sum = wide(diff) + wide(previous);
      if (sum > max128)
      {
        MERROR("Difficulty overflow!");
        throw std::runtime_error("Difficulty overflow!");
      }
      const difficulty_type recomputed = static_cast<difficulty_type>(sum);
      // Stored sums are compared only up to the first difference. Each sum builds on the one
      // before, so from there to the top all are collected without gaps: a drift at 500 under a
      // top of 999 gives 500 entries.
      if (!drifted)
      {
        const difficulty_type stored = m_db->get_block_cumulative_difficulty(h);
        if (stored != recomputed)
        {
          drifted = true;
          drift_height = h;
          new_sums.reserve(top_height - h + 1);
          MERROR("Difficulty drift found at height:" << h << ", hash:"
                 << quex::hex_for_log(m_db->get_block_hash_from_height(h)) << ", existing:" << stored
                 << ", recalculated:" << recomputed);
        }
      }
      if (drifted)
      {
        new_sums.push_back(recomputed);
        if (h % 100000 == 0)
          MERROR(chain_detail::drift_progress_line(h, top_height, drift_height));
      }
      if (h != 0)
      {
        timestamps.push_back(m_db->get_block_timestamp(h));
        // The recomputed sum goes into the window, not the stored one, so later difficulties do
        // not inherit the drift.
        difficulties.push_back(recomputed);
      }
      if (timestamps.size() > chain_difficulty_window)
      {
        if (timestamps.size() != chain_difficulty_window + 1)
        {
          MERROR("Wrong timestamps size: " << timestamps.size());
          throw std::runtime_error("Wrong timestamps size: " + std::to_string(timestamps.size()));
        }
        timestamps.erase(timestamps.begin());
        difficulties.erase(difficulties.begin());
      }
      previous = recomputed;
    }

    if (!drifted)
      return 0;
    MERROR("Writing to the DB...");
    std::size_t corrected = new_sums.size();
    try
    {
      m_db->correct_block_cumulative_difficulties(drift_height, new_sums);
    }
    catch (const std::exception& e)
    {
      // A failed correction leaves the stored sums as they were: nothing
      // was corrected, and saying otherwise would hide the drift.
      MERROR("Error correcting cumulative difficulties from height " << drift_height << ", what = " << e.what());
      corrected = 0;
    }
    if (corrected)
      MERROR("Corrected difficulties for " << corrected << " blocks");
    {
      std::lock_guard<quex::critical_section> diff_lock(m_next_difficulty_lock);
      m_next_difficulty_top_hash = crypto::hash{};
    }
    // Forces the next uncached call to read the window again, as the kept one may hold the old
    // sums.
    m_difficulty_window_height = 0;
    return corrected;
  }
}

/*
 * Tracks which protocol version is in force by weighing the votes of recent blocks against a
 * schedule of forks. The schedule is filled by add_fork, then init rebuilds the vote window from
 * the stored chain; after that add follows each new block and on_block_popped each removal. The
 * deque of votes and the per-version counters change together, and voted_fork_index turns the
 * counters into an index into the schedule. Methods that index the schedule need it non-empty,
 * which init ensures. The lock is recursive because public methods call one another while holding
 * it.
 */
#include "blockchain_db/hardfork.h"

#include <limits>
#include <mutex>
#include <stdexcept>

#include "blockchain_db/block_txn_guards.h"
#include "blockchain_db/blockchain_db.h"
#include "log.h"

#undef QUEX_DEFAULT_LOG_CATEGORY
#define QUEX_DEFAULT_LOG_CATEGORY "hardfork"

namespace quillstone
{
  HardFork::HardFork(BlockchainDB& db, std::uint8_t original_version, std::uint64_t original_version_till_height,
                     std::time_t forked_time, std::time_t update_time, std::uint64_t window_size,
                     std::uint8_t default_threshold_percent)
    : m_db(db), m_forked_time(forked_time), m_update_time(update_time), m_window_size(window_size),
      m_default_threshold_percent(default_threshold_percent), m_base_version(original_version),
      m_base_version_till_height(original_version_till_height)
  {
    // A window of 0 would make the eviction loop of add pop from an empty deque.
    if (window_size == 0)
      throw std::invalid_argument("window_size needs to be strictly positive");
    // Above 100 percent a fork would need more votes than the window holds.
    if (default_threshold_percent > 100)
      throw std::invalid_argument("default_threshold_percent needs to be between 0 and 100");
  }

  // Keeps the schedule strictly rising in version, height and time, which the searches from its
  // end rely on. A threshold of 0 is allowed and means the fork starts by height alone.
  bool HardFork::add_fork(std::uint8_t version, std::uint64_t height, std::uint8_t threshold, std::time_t time)
  {
    std::lock_guard<boost::recursive_mutex> lock(m_lock);
    if (version == 0 || threshold > 100)
      return false;
    if (!m_forks.empty())
    {
      const fork_params& last = m_forks.back();
      if (version <= last.version || height <= last.height || time <= last.time)
        return false;
    }
    m_forks.push_back(fork_params{version, height, threshold, time});
    return true;
  }

  bool HardFork::add_fork(std::uint8_t version, std::uint64_t height, std::time_t time)
  {
    return add_fork(version, height, m_default_threshold_percent, time);
  }

  // Votes above the schedule count for its newest version, since voted_fork_index reads only the
  // counters of scheduled versions: with 9 as the newest, a vote of 12 counts as 9. The cap is
  // applied when a vote enters the window, so forks are best added before init.
  std::uint8_t HardFork::effective_vote(std::uint8_t vote) const
  {
    if (m_forks.empty())
      return vote;
    return vote <= m_forks.back().version ? vote : m_forks.back().version;
  }

  // The version must be equal, the vote may be higher: with 7 in force, version 7 voting 9 passes,
  // while version 8 voting 8 and version 7 voting 6 fail.
  bool HardFork::matches_current(std::uint8_t version, std::uint8_t vote) const
  {
    const std::uint8_t current = m_forks[m_current_fork_index].version;
    return version == current && vote >= current;
  }

  bool HardFork::matches_for_height(std::uint8_t version, std::uint8_t vote, std::uint64_t height) const
  {
    const std::uint8_t voted = m_forks[voted_fork_index(height)].version;
    return version == voted && vote >= voted;
  }

  // Walks from the newest fork down, adding up votes, so that a vote for a newer fork also
  // supports the older ones. The first fork that has both its height and its votes wins; with
  // none, the current index stands.
  std::uint32_t HardFork::voted_fork_index(std::uint64_t height) const
  {
    std::uint32_t accumulated = 0;
    for (std::size_t n = m_forks.size(); n-- > 0;)
    {
      const fork_params& f = m_forks[n];
      accumulated += m_vote_counts[f.version];
      // Rounds up, and counts against the full window even while it is still filling: 10080 at 80
      // percent needs 8064 votes, and a window of 4 at 70 percent needs 3.
      const std::uint32_t needed = static_cast<std::uint32_t>((m_window_size * f.threshold + 99) / 100);
      if (f.height <= height && accumulated >= needed)
        return static_cast<std::uint32_t>(n);
    }
    return m_current_fork_index;
  }

  void HardFork::clear_window()
  {
    m_window_votes.clear();
    m_vote_counts.fill(0);
  }

  void HardFork::push_vote(std::uint8_t vote)
  {
    m_window_votes.push_back(vote);
    ++m_vote_counts[vote];
  }

  bool HardFork::check(const block& blk) const
  {
    std::lock_guard<boost::recursive_mutex> lock(m_lock);
    return matches_current(blk.major_version, vote_of(blk));
  }

  bool HardFork::check_for_height(const block& blk, std::uint64_t height) const
  {
    std::lock_guard<boost::recursive_mutex> lock(m_lock);
    return matches_for_height(blk.major_version, vote_of(blk), height);
  }

  // Takes the block at `height` as the new top: a block that does not match the fork in force
  // casts no vote and gets no version recorded.
  bool HardFork::add(std::uint8_t block_version, std::uint8_t vote, std::uint64_t height)
  {
    std::lock_guard<boost::recursive_mutex> lock(m_lock);
    if (!matches_current(block_version, vote))
    {
      // The block may be stored all the same: the window no longer follows
      // the chain.
      m_window_top = unknown_window_top;
      return false;
    }
    // Recorded before the block's own vote is counted, because that vote can only affect the
    // blocks after it.
    m_db.set_hard_fork_version(height, m_forks[m_current_fork_index].version);
    vote = effective_vote(vote);
    // A loop rather than a single pop, since a rebuild from a low height can leave more votes than
    // the window size.
    while (m_window_votes.size() >= m_window_size)
    {
      --m_vote_counts[m_window_votes.front()];
      m_window_votes.pop_front();
    }
    push_vote(vote);
    // The window goes on following the chain only when this block is the very next one.
    m_window_top = m_window_top == height ? height + 1 : unknown_window_top;
    // Asked for the next height, so a fork scheduled at 100 comes into force once block 99 is
    // added. The index never moves back here.
    const std::uint8_t voted = static_cast<std::uint8_t>(voted_fork_index(height + 1));
    if (voted > m_current_fork_index)
      m_current_fork_index = voted;
    return true;
  }

  bool HardFork::add(const block& blk, std::uint64_t height)
  {
    return add(blk.major_version, vote_of(blk), height);
  }

  void HardFork::init()
  {
    std::lock_guard<boost::recursive_mutex> lock(m_lock);
    if (m_forks.empty())
      m_forks.push_back(fork_params{m_base_version, 0, 0, 0});
    rebuild_window_of_top();
    MDEBUG("init done");
  }

  void HardFork::rebuild_window_of_top()
  {
    clear_window();
    m_current_fork_index = 0;
    const std::uint64_t h = m_db.height();
    // With a window of 10, a chain of 100 blocks gives 91 and the rebuild reads blocks 90 to 99; a
    // chain of 5 gives 1 and it reads from block 0.
    const std::uint64_t start = h > m_window_size ? h - m_window_size + 1 : 1;
    // Only an empty chain has nothing to rebuild from: its window is empty.
    if (!rebuild_from_block_height(start - 1))
      m_window_top = h == 0 ? 0 : unknown_window_top;
  }

  // Starts again from index 0, so this is how a pop can lower the fork in force. The top block's
  // recorded version sets the floor and the votes can only raise it; a version not in the schedule
  // ends at the newest fork.
  void HardFork::settle_fork_index(std::uint8_t top_version, std::uint64_t chain_height)
  {
    m_current_fork_index = 0;
    while (m_current_fork_index + 1 < m_forks.size() && m_forks[m_current_fork_index].version != top_version)
      ++m_current_fork_index;
    const std::uint8_t voted = static_cast<std::uint8_t>(voted_fork_index(chain_height));
    if (voted > m_current_fork_index)
      m_current_fork_index = voted;
  }

  bool HardFork::rebuild_from_block_height(std::uint64_t height)
  {
    // Taken before the read scope: a thread inside a scope must not wait for this lock, whose
    // holder may be waiting for all scopes to end.
    std::lock_guard<boost::recursive_mutex> lock(m_lock);
    block_read_guard rtxn(m_db);
    if (height >= m_db.height())
      return false;
    clear_window();
    // Set before the reads, so that if one throws, the half-filled window is not taken for a
    // complete one.
    m_window_top = unknown_window_top;
    const std::uint64_t top = m_db.height();
    for (std::uint64_t h = height; h < top; ++h)
      push_vote(effective_vote(vote_of(m_db.get_block_from_height(h))));
    settle_fork_index(m_db.get_hard_fork_version(top - 1), top);
    if (height == (top > m_window_size ? top - m_window_size : 0))
      m_window_top = top;
    return true;
  }

  // A chain height is one more than its top block's height; 0 has no block and must not wrap.
  bool HardFork::rebuild_from_chain_height(std::uint64_t height)
  {
    return height ? rebuild_from_block_height(height - 1) : false;
  }

  // Refills the window with the votes up to block `height`, then replays every later block through
  // add, which rewrites the recorded version of those that match.
  bool HardFork::reorganize_from_block_height(std::uint64_t height)
  {
    std::lock_guard<boost::recursive_mutex> lock(m_lock);
    if (height >= m_db.height())
      return false;
    // False when a batch was already running; that batch is then left to its owner to commit or
    // abort.
    const bool started = m_db.batch_start(0, 0);
    try
    {
      clear_window();
      m_window_top = unknown_window_top;
      // The window ends with block `height` itself: for a window of 10 and height 20 it reads
      // blocks 11 to 20.
      const std::uint64_t rescan = height >= m_window_size - 1 ? height - (m_window_size - 1) : 0;
      const std::uint8_t start_version = height == 0 ? m_base_version : m_db.get_hard_fork_version(height);
      while (m_current_fork_index > 0 && m_forks[m_current_fork_index].version > start_version)
        --m_current_fork_index;
      for (std::uint64_t h = rescan; h <= height; ++h)
        push_vote(effective_vote(vote_of(m_db.get_block_from_height(h))));
      m_window_top = height + 1;
      const std::uint8_t voted = static_cast<std::uint8_t>(voted_fork_index(height + 1));
      if (voted > m_current_fork_index)
        m_current_fork_index = voted;
      const std::uint64_t top = m_db.height();
      for (std::uint64_t h = height + 1; h < top; ++h)
      {
        const block b = m_db.get_block_from_height(h);
        add(b.major_version, vote_of(b), h);
      }
    }
    catch (...)
    {
      if (started)
        m_db.batch_abort();
      throw;
    }
    if (started)
      m_db.batch_stop();
    return true;
  }

  bool HardFork::reorganize_from_chain_height(std::uint64_t height)
  {
    return height ? reorganize_from_block_height(height - 1) : false;
  }

  // The window after a pop is the one a fresh start over the shortened chain
  // builds: the votes of the blocks that re-enter it come from those blocks,
  // and a chain shorter than the window keeps no vote of a popped block.
  void HardFork::on_block_popped(std::uint64_t nblocks)
  {
    if (nblocks == 0)
    {
      MERROR("nblocks must be greater than 0");
      throw std::runtime_error("nblocks must be greater than 0");
    }
    std::lock_guard<boost::recursive_mutex> lock(m_lock);
    const std::uint64_t h = m_db.height();
    // `h` is the height after the removal, so the database must already be shortened when this is
    // called. An empty chain, a window out of step or a pop larger than the window takes the full
    // rebuild.
    if (h == 0 || m_window_top != h + nblocks || nblocks > m_window_votes.size())
    {
      rebuild_window_of_top();
      return;
    }
    // The window followed the chain up to the popped blocks: their votes
    // leave its end and the older blocks that fall back into it come in at
    // its front, which is what the rebuild would read, at the cost of the
    // blocks that move rather than the whole window. Everything is read
    // before anything changes.
    block_read_guard rtxn(m_db);
    // With a window of 10 and 5 blocks popped from 100, the window held blocks 90 to 99 and must
    // hold 85 to 94, so 89 down to 85 enter. A chain that fitted the window gives 0 for both and
    // nothing enters.
    const std::uint64_t first_held = h + nblocks > m_window_size ? h + nblocks - m_window_size : 0;
    const std::uint64_t first_wanted = h > m_window_size ? h - m_window_size : 0;
    std::vector<std::uint8_t> entering;  // newest first
    entering.reserve(first_held - first_wanted);
    for (std::uint64_t b = first_held; b-- > first_wanted;)
      entering.push_back(effective_vote(vote_of(m_db.get_block_from_height(b))));
    const std::uint8_t top_version = m_db.get_hard_fork_version(h - 1);

    for (std::uint64_t i = 0; i < nblocks; ++i)
    {
      --m_vote_counts[m_window_votes.back()];
      m_window_votes.pop_back();
    }
    for (const std::uint8_t vote : entering)
    {
      m_window_votes.push_front(vote);
      ++m_vote_counts[vote];
    }
    settle_fork_index(top_version, h);
    m_window_top = h;
  }

  HardFork::State HardFork::get_state(std::time_t t) const
  {
    std::lock_guard<boost::recursive_mutex> lock(m_lock);
    if (m_forks.size() < 2)
      return Ready;
    const std::time_t last = m_forks.back().time;
    // Tested before the update limit, which by default is half as long and would match as well.
    if (t >= last + m_forked_time)
      return LikelyForked;
    if (t >= last + m_update_time)
      return UpdateNeeded;
    return Ready;
  }

  HardFork::State HardFork::get_state() const
  {
    return get_state(std::time(nullptr));
  }

  // At the chain height itself this is the version the next block must have; 255 marks a height
  // beyond that.
  std::uint8_t HardFork::get(std::uint64_t height) const
  {
    std::lock_guard<boost::recursive_mutex> lock(m_lock);
    const std::uint64_t top = m_db.height();
    if (height > top)
      return 255;
    if (height == top)
      return get_current_version();
    return m_db.get_hard_fork_version(height);
  }

  std::uint8_t HardFork::get_current_version() const
  {
    std::lock_guard<boost::recursive_mutex> lock(m_lock);
    return m_forks[m_current_fork_index].version;
  }

  std::uint8_t HardFork::get_ideal_version() const
  {
    std::lock_guard<boost::recursive_mutex> lock(m_lock);
    return m_forks.back().version;
  }

  // The schedule alone decides, without votes. Index 0 is not examined, as the base version
  // answers for it.
  std::uint8_t HardFork::get_ideal_version(std::uint64_t height) const
  {
    std::lock_guard<boost::recursive_mutex> lock(m_lock);
    for (std::size_t n = m_forks.size(); n-- > 1;)
      if (m_forks[n].height <= height)
        return m_forks[n].version;
    return m_base_version;
  }

  // Finds the newest fork whose height the chain has reached and returns the one after it, or that
  // fork itself when it is the last.
  std::uint8_t HardFork::next_scheduled_version() const
  {
    std::lock_guard<boost::recursive_mutex> lock(m_lock);
    const std::uint64_t h = m_db.height();
    for (std::size_t n = m_forks.size(); n-- > 0;)
      if (m_forks[n].height <= h)
        return n + 1 == m_forks.size() ? m_forks[n].version : m_forks[n + 1].version;
    return m_base_version;
  }

  // Gives the height of the oldest fork at or above `version`: with 7 at 100 and 9 at 200, asking
  // for 8 gives 200. The maximum value means no such fork is scheduled.
  std::uint64_t HardFork::get_earliest_ideal_height_for_version(std::uint8_t version) const
  {
    std::uint64_t height = std::numeric_limits<std::uint64_t>::max();
    for (std::size_t n = m_forks.size(); n-- > 0;)
    {
      if (m_forks[n].version < version)
        break;
      height = m_forks[n].height;
    }
    return height;
  }

  bool HardFork::get_voting_info(std::uint8_t version, std::uint32_t& window, std::uint32_t& votes,
                                 std::uint32_t& threshold, std::uint64_t& earliest_height, std::uint8_t& voting) const
  {
    std::lock_guard<boost::recursive_mutex> lock(m_lock);
    const std::uint8_t current = m_forks[m_current_fork_index].version;
    window = static_cast<std::uint32_t>(m_window_votes.size());
    votes = 0;
    // The counter is wider than a version, since an 8-bit one would wrap at 255 and never end the
    // loop.
    for (unsigned v = version; v < 256; ++v)
      votes += m_vote_counts[v];
    // Taken from the votes held so far and the threshold of the fork in force: 50 votes at 80
    // percent report 40.
    threshold = (window * m_forks[m_current_fork_index].threshold + 99) / 100;
    earliest_height = get_earliest_ideal_height_for_version(version);
    voting = m_forks.back().version;
    return current >= version;
  }

  // Heights up to and including the base limit are answered without reading a block.
  std::uint8_t HardFork::block_version_at(std::uint64_t height) const
  {
    if (height <= m_base_version_till_height)
      return m_base_version;
    return m_db.get_block_from_height(height).major_version;
  }
}

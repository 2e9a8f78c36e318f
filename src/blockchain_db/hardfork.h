// The chain's view of the protocol version: the fork schedule, the votes of
// a rolling window of recent blocks, the version in force at the chain top,
// and the version of every stored block, which it records in the chain
// database. Its state is always derivable from the database (init, the
// rebuilds, the pop), so nothing of it is stored by itself.
//
// A block's vote is its minor version (0 counts as 1); the effective vote is
// capped at the newest scheduled version. A vote for a version counts for
// every older scheduled version too.
#pragma once

#include <array>
#include <cstdint>
#include <ctime>
#include <deque>
#include <vector>

#include <boost/thread/recursive_mutex.hpp>

#include "quillstone_basic/quillstone_basic.h"

namespace quillstone
{
  class BlockchainDB;

  class HardFork
  {
  public:
    enum State
    {
      LikelyForked = 0,
      UpdateNeeded = 1,
      Ready = 2,
    };

    struct fork_params
    {
      std::uint8_t version;
      std::uint64_t height;
      std::uint8_t threshold;
      std::time_t time;
    };

    // Throws std::invalid_argument for a window of 0 or a threshold above
    // 100.
    HardFork(BlockchainDB& db, std::uint8_t original_version = 1, std::uint64_t original_version_till_height = 0,
             std::time_t forked_time = 31557600, std::time_t update_time = 15778800, std::uint64_t window_size = 10080,
             std::uint8_t default_threshold_percent = 80);

    bool add_fork(std::uint8_t version, std::uint64_t height, std::uint8_t threshold, std::time_t time);
    bool add_fork(std::uint8_t version, std::uint64_t height, std::time_t time);
    void init();

    bool check(const block& blk) const;
    bool check_for_height(const block& blk, std::uint64_t height) const;
    bool add(const block& blk, std::uint64_t height);
    bool add(std::uint8_t block_version, std::uint8_t vote, std::uint64_t height);

    bool reorganize_from_block_height(std::uint64_t height);
    bool reorganize_from_chain_height(std::uint64_t height);
    bool rebuild_from_block_height(std::uint64_t height);
    bool rebuild_from_chain_height(std::uint64_t height);
    void on_block_popped(std::uint64_t nblocks);

    State get_state(std::time_t t) const;
    State get_state() const;
    std::uint8_t get(std::uint64_t height) const;
    std::uint8_t get_current_version() const;
    std::uint8_t get_ideal_version() const;
    std::uint8_t get_ideal_version(std::uint64_t height) const;
    std::uint8_t next_scheduled_version() const;
    std::uint64_t get_earliest_ideal_height_for_version(std::uint8_t version) const;
    bool get_voting_info(std::uint8_t version, std::uint32_t& window, std::uint32_t& votes, std::uint32_t& threshold,
                         std::uint64_t& earliest_height, std::uint8_t& voting) const;
    std::uint8_t block_version_at(std::uint64_t height) const;

    // The window's vote counters and its length, and the fork in force: what
    // two trackers over the same chain must agree on.
    const std::array<std::uint32_t, 256>& vote_counts() const { return m_vote_counts; }
    std::size_t window_length() const { return m_window_votes.size(); }
    std::uint32_t current_fork_index() const { return m_current_fork_index; }

  private:
    std::uint8_t effective_vote(std::uint8_t vote) const;
    bool matches_current(std::uint8_t version, std::uint8_t vote) const;
    bool matches_for_height(std::uint8_t version, std::uint8_t vote, std::uint64_t height) const;
    std::uint32_t voted_fork_index(std::uint64_t height) const;
    void clear_window();
    void push_vote(std::uint8_t vote);
    // The window a fresh start over the chain as it stands builds, and the
    // fork index from the top block's recorded version and the votes.
    void rebuild_window_of_top();
    void settle_fork_index(std::uint8_t top_version, std::uint64_t chain_height);
    static std::uint8_t vote_of(const block& blk) { return blk.minor_version ? blk.minor_version : 1; }

    BlockchainDB& m_db;
    std::time_t m_forked_time;
    std::time_t m_update_time;
    std::uint64_t m_window_size;
    std::uint8_t m_default_threshold_percent;
    std::uint8_t m_base_version;
    std::uint64_t m_base_version_till_height;
    std::vector<fork_params> m_forks;
    std::deque<std::uint8_t> m_window_votes;
    std::array<std::uint32_t, 256> m_vote_counts{};
    // The chain height for which the window holds exactly the votes of
    // blocks max(0, height - window) to height - 1, as a fresh start would;
    // unknown after a rebuild from elsewhere or a block left without a vote.
    static constexpr std::uint64_t unknown_window_top = ~std::uint64_t(0);
    std::uint64_t m_window_top = unknown_window_top;
    std::uint32_t m_current_fork_index = 0;
    mutable boost::recursive_mutex m_lock;
  };
}

// The hard-fork tracker: the compiled schedules' known answers, voting over
// a window, and the tracker on a real chain database in a temporary
// directory, where its state after pops and reorganisations must equal that
// of a fresh start over the same chain.
#include <gtest/gtest.h>

#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "blockchain_db/hardfork.h"
#include "blockchain_db/lmdb/db_lmdb.h"
#include "chain_builder.h"
#include "lmdb_dir.h"
#include "quillstone_basic/hard_forks.h"

namespace hardfork_test
{
  using namespace quillstone;

  void add_mainnet_forks(HardFork& hf)
  {
    for (std::size_t i = 0; i < num_mainnet_hard_forks; ++i)
    {
      const hard_fork_table_entry& e = mainnet_hard_forks[i];
      EXPECT_TRUE(hf.add_fork(e.version, e.height, e.threshold, e.time));
    }
  }

  TEST(hardfork, the_schedule_refuses_entries_out_of_order_and_bad_thresholds)
  {
    BlockchainLMDB db;
    HardFork hf(db);
    ASSERT_TRUE(hf.add_fork(1, 0, 0, 100));
    const struct
    {
      std::uint8_t version;
      std::uint64_t height;
      std::uint8_t threshold;
      std::time_t time;
      bool accepted;
    } cases[] = {
      {0, 10, 0, 200, false},    // version 0
      {2, 10, 101, 200, false},  // threshold above 100
      {2, 0, 0, 200, false},     // same height
      {2, 10, 0, 100, false},    // same time
      {1, 10, 0, 200, false},    // same version
      {2, 10, 100, 200, true},   // threshold 100 is allowed
    };
    for (const auto& c : cases)
      EXPECT_EQ(c.accepted, hf.add_fork(c.version, c.height, c.threshold, c.time))
        << int(c.version) << " " << c.height << " " << int(c.threshold) << " " << c.time;
  }

  // Mend: a bad window or threshold is a standard exception that a caller
  // catching std::exception sees; before, bare character strings were
  // thrown past every such handler.
  TEST(hardfork, bad_construction_arguments_throw_standard_exceptions)
  {
    BlockchainLMDB db;
    try
    {
      HardFork hf(db, 1, 0, 1, 1, 0, 80);
      ADD_FAILURE() << "window 0 accepted";
    }
    catch (const std::exception& e)
    {
      EXPECT_STREQ("window_size needs to be strictly positive", e.what());
    }
    EXPECT_THROW(HardFork(db, 1, 0, 1, 1, 10, 101), std::invalid_argument);
  }

  TEST(hardfork, mainnet_schedule_known_answers)
  {
    BlockchainLMDB db;
    HardFork hf(db, 1, mainnet_hard_fork_version_1_till);
    add_mainnet_forks(hf);
    EXPECT_EQ(1, hf.get_ideal_version(1009826));
    EXPECT_EQ(2, hf.get_ideal_version(1009827));
    EXPECT_EQ(1u, hf.get_earliest_ideal_height_for_version(1));
    EXPECT_EQ(2689608u, hf.get_earliest_ideal_height_for_version(16));
    EXPECT_EQ(std::numeric_limits<std::uint64_t>::max(), hf.get_earliest_ideal_height_for_version(17));
    const std::time_t last = mainnet_hard_forks[num_mainnet_hard_forks - 1].time;
    EXPECT_EQ(HardFork::LikelyForked, hf.get_state(last + 31557600));
    EXPECT_EQ(HardFork::UpdateNeeded, hf.get_state(last + 31557599));
    EXPECT_EQ(HardFork::Ready, hf.get_state(last + 15778799));
  }

  // 8064 of 10080 votes (80 percent, rounded up) vote a fork in, 8063 do not.
  TEST(hardfork, a_threshold_80_fork_needs_8064_of_10080_votes)
  {
    kavrel_test::lmdb_dir dir;
    BlockchainLMDB db;
    db.open(dir.path(), DBF_FASTEST);
    HardFork hf(db, 1, 0, 1, 1, 10080, 80);
    ASSERT_TRUE(hf.add_fork(1, 0, 0, 1));
    ASSERT_TRUE(hf.add_fork(2, 1, 2));
    hf.init();
    EXPECT_EQ(HardFork::Ready, hf.get_state(0));
    EXPECT_EQ(255, hf.get(1));
    db.batch_start(10080);
    for (std::uint64_t h = 0; h < 10079; ++h)
      ASSERT_TRUE(hf.add(1, h < 2016 ? 1 : 2, h));
    EXPECT_EQ(1, hf.get_current_version());
    std::uint32_t window = 0, votes = 0, threshold = 0;
    std::uint64_t earliest = 0;
    std::uint8_t voting = 0;
    EXPECT_FALSE(hf.get_voting_info(2, window, votes, threshold, earliest, voting));
    EXPECT_EQ(10079u, window);
    EXPECT_EQ(8063u, votes);
    ASSERT_TRUE(hf.add(1, 2, 10079));
    EXPECT_EQ(2, hf.get_current_version());
    EXPECT_FALSE(hf.add(1, 2, 10080)) << "version 1 blocks are refused once 2 is in force";
    db.batch_stop();
    EXPECT_EQ(1, db.get_hard_fork_version(10079));
  }

  // A chain whose blocks vote for version 2 from the start, are version 2
  // from height 8 on (8 of a window of 10 voted it in) and then vote for a
  // version 3 that is never reached.
  std::pair<std::uint8_t, std::uint8_t> voting_versions(std::uint64_t h)
  {
    if (h < 8)
      return {1, 2};
    return {2, 3};
  }

  struct tracked_chain
  {
    static constexpr std::uint64_t window = 10;

    tracked_chain() : chain(20, voting_versions)
    {
      db.open(dir.path(), DBF_FASTEST);
      db.set_hard_fork(&hf);
      add_forks(hf);
      hf.init();
      for (std::uint64_t h = 0; h < chain.size(); ++h)
      {
        const kavrel_test::built_block b = chain.block_at(h);
        db.block_wtxn_start();
        db.add_block(std::make_pair(b.blk, b.blob), b.weight, b.long_term_weight, b.cumulative_difficulty, b.coins,
                     b.txs);
        db.block_wtxn_stop();
      }
    }
    ~tracked_chain() { db.set_hard_fork(nullptr); }

    static void add_forks(HardFork& tracker)
    {
      tracker.add_fork(1, 0, 0, 1);
      tracker.add_fork(2, 1, 80, 2);
      tracker.add_fork(3, 1000, 100, 3);
    }

    kavrel_test::chain_builder chain;
    kavrel_test::lmdb_dir dir;
    BlockchainLMDB db;
    HardFork hf{db, 1, 0, 1000, 500, window, 80};
  };

  void expect_same_state(const HardFork& fresh, const HardFork& kept)
  {
    EXPECT_EQ(fresh.window_length(), kept.window_length());
    EXPECT_EQ(fresh.vote_counts(), kept.vote_counts());
    EXPECT_EQ(fresh.current_fork_index(), kept.current_fork_index());
  }

  TEST(hardfork, a_voted_fork_on_a_real_database_checks_and_reorganises)
  {
    tracked_chain t;
    for (std::uint64_t h = 0; h < 20; ++h)
      EXPECT_EQ(h < 8 ? 1 : 2, t.db.get_hard_fork_version(h)) << h;
    EXPECT_EQ(2, t.hf.get_current_version());

    block b;
    std::tie(b.major_version, b.minor_version) = std::make_pair(2, 3);
    EXPECT_TRUE(t.hf.check(b));
    b.minor_version = 1;
    EXPECT_FALSE(t.hf.check(b)) << "a vote below the version in force";
    b.major_version = 1;
    b.minor_version = 0;
    EXPECT_FALSE(t.hf.check(b));
    EXPECT_TRUE(t.hf.check_for_height(b, 0)) << "version 1 before the fork's height";
    b.major_version = 2;
    b.minor_version = 2;
    EXPECT_FALSE(t.hf.check_for_height(b, 0));
    EXPECT_TRUE(t.hf.check_for_height(b, 5));

    EXPECT_FALSE(t.hf.reorganize_from_chain_height(0));
    EXPECT_TRUE(t.hf.reorganize_from_chain_height(12));
    HardFork fresh(t.db, 1, 0, 1000, 500, tracked_chain::window, 80);
    tracked_chain::add_forks(fresh);
    fresh.init();
    expect_same_state(fresh, t.hf);
    EXPECT_EQ(2, t.hf.get_current_version());
  }

  // Mend: after a pop the window holds the votes of the blocks now at its
  // end, as a fresh start would; before, the popped blocks' versions were
  // put at its front (and a chain shorter than the window kept the popped
  // blocks' places), so the counts drifted from the chain.
  TEST(hardfork, after_popping_blocks_the_window_equals_a_fresh_start)
  {
    tracked_chain t;
    HardFork wide(t.db, 1, 0, 1000, 500, 40, 80);  // a window longer than the chain
    tracked_chain::add_forks(wide);
    wide.init();
    for (int i = 0; i < 5; ++i)
      t.db.pop_block();
    t.hf.on_block_popped(5);
    wide.on_block_popped(5);
    for (const std::uint64_t window : {tracked_chain::window, std::uint64_t(40)})
    {
      SCOPED_TRACE(window);
      HardFork fresh(t.db, 1, 0, 1000, 500, window, 80);
      tracked_chain::add_forks(fresh);
      fresh.init();
      expect_same_state(fresh, window == 40 ? wide : t.hf);
    }
    EXPECT_THROW(t.hf.on_block_popped(0), std::runtime_error);
  }
}

namespace hardfork_test
{
  // The window kept through single pops, a pop of several, a pop of more
  // than the window, blocks added again, and pops the tracker was not told
  // of, is the one a fresh start over the same chain builds; the additions
  // after the pops agree too, so the votes are also in the same order.
  TEST(hardfork, pops_and_additions_again_keep_the_window_of_a_fresh_start)
  {
    tracked_chain t;
    const auto expect_fresh_state = [&](const char* step) {
      HardFork fresh(t.db, 1, 0, 1000, 500, tracked_chain::window, 80);
      tracked_chain::add_forks(fresh);
      fresh.init();
      SCOPED_TRACE(std::string(step) + " at height " + std::to_string(t.db.height()));
      expect_same_state(fresh, t.hf);
    };
    const auto pop = [&](std::uint64_t n, bool told) {
      for (std::uint64_t i = 0; i < n; ++i)
        t.db.pop_block();
      if (told)
        t.hf.on_block_popped(n);
    };
    const auto add_again = [&](std::uint64_t to) {
      for (std::uint64_t h = t.db.height(); h < to; ++h)
      {
        const kavrel_test::built_block b = t.chain.block_at(h);
        t.db.block_wtxn_start();
        t.db.add_block(std::make_pair(b.blk, b.blob), b.weight, b.long_term_weight, b.cumulative_difficulty, b.coins,
                       b.txs);
        t.db.block_wtxn_stop();
        expect_fresh_state("added");
      }
    };

    for (int i = 0; i < 3; ++i)
    {
      pop(1, true);
      expect_fresh_state("one popped");
    }
    pop(4, true);
    expect_fresh_state("four popped");
    add_again(20);
    pop(13, true);
    expect_fresh_state("more than the window popped");
    EXPECT_EQ(1, t.hf.get_current_version()) << "below the votes that brought version 2 in";
    add_again(20);
    EXPECT_EQ(2, t.hf.get_current_version());
    pop(2, false);
    pop(1, true);
    expect_fresh_state("popped behind the tracker's back, then one more");
  }
}

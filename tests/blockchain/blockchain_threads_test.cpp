// The chain manager's lock order (pool, chain, next difficulty) and its
// lock-free readers under ThreadSanitizer: five readers ask the next
// difficulty, the fee check, the pending and stored block ids, the history
// and the database's top block while one thread adds blocks (publishing
// each as a pending batch first) and pops them again.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "chain_fixtures.h"

// From fork version 12 on, init hands the seed block to the RandomX code,
// which builds its cache in a detached thread: a test program that ends
// while that thread allocates is not a leak of the chain.
extern "C" __attribute__((used)) const char* __lsan_default_suppressions()
{
  return "leak:randomx_alloc_cache\n";
}

namespace blockchain_threads_test
{
  using namespace chain_test;

  TEST(chain_threads, readers_beside_a_thread_that_adds_and_pops)
  {
    coinbase_chain src(120);
    kavrel_test::lmdb_dir dir;
    src.write(dir.path(), 40, v16_forks().list);
    open_chain c(dir.path(), v16_forks());
    ASSERT_TRUE(c.ready);

    std::atomic<bool> done{false};
    std::atomic<std::uint64_t> reads{0};
    std::vector<std::thread> readers;
    std::atomic<std::uint64_t> torn{0};
    for (int r = 0; r < 5; ++r)
      readers.emplace_back([&, r] {
        while (!done.load())
        try
        {
          switch (r)
          {
          case 0:
            EXPECT_NE(c.chain.get_difficulty_for_next_block(), 0);
            break;
          case 1:
            c.chain.check_fee(3000, 1000000000);
            c.chain.get_current_cumulative_block_weight_limit();
            break;
          case 2:
            for (std::uint64_t h = 38; h < 46; ++h)
              c.chain.get_pending_block_id_by_height(h);
            break;
          case 3:
          {
            std::list<crypto::hash> ids;
            c.chain.get_short_chain_history(ids);
            std::uint64_t top;
            c.chain.get_tail_id(top);
            break;
          }
          default:
          {
            // The database's top with no chain lock and no read scope of
            // the caller: the height and the hash belong to one snapshot.
            std::uint64_t top = 0;
            const crypto::hash id = c.db->top_block_hash(&top);
            if (top >= src.size() || id != src.at(top).hash)
              ++torn;
            block blk = c.db->get_top_block();
            if (blk.miner_tx.vin.empty() || std::get<txin_gen>(blk.miner_tx.vin[0]).height >= src.size())
              ++torn;
          }
          }
          ++reads;
        }
        catch (const std::exception& e)
        {
          ADD_FAILURE() << "reader " << r << ": " << e.what();
          return;
        }
      });

    std::uint64_t height = 40;
    for (int round = 0; round < 30; ++round)
    {
      std::vector<block> batch{src.at(height).blk, src.at(height + 1).blk};
      c.pool.lock();
      c.chain.lock();
      c.chain.set_pending_blocks(height, &batch);
      src.add_to(*c.db, height, height + 2);
      c.chain.clear_pending_blocks();
      c.db->block_wtxn_start();
      c.chain.update_next_cumulative_weight_limit();
      c.db->block_wtxn_stop();
      c.chain.unlock();
      c.pool.unlock();
      height += 2;
      if (round % 3 == 2)
      {
        c.chain.pop_blocks(3);
        height -= 3;
      }
      ASSERT_EQ(c.chain.get_current_blockchain_height(), height);
    }
    done = true;
    for (auto& t : readers)
      t.join();
    EXPECT_GT(reads.load(), 0u);
    EXPECT_EQ(torn.load(), 0u);
    EXPECT_EQ(c.chain.get_tail_id(), src.at(height - 1).hash);
  }
}

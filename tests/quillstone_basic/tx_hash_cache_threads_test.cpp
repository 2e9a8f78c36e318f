// Several threads hashing one const transaction (and one block) at once:
// every thread gets the same values and the caches are filled without a data
// race (run under ThreadSanitizer too).
#include <atomic>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "format_fixtures.h"
#include "quillstone_basic/block_hashing.h"
#include "quillstone_basic/tx_hashing.h"
#include "quillstone_basic/tx_weight.h"

using namespace quillstone;

namespace
{
  // Six threads over three call orders put two threads on each order.
  constexpr int thread_count = 6;
  constexpr int rounds = 20;

  // Runs `work(t)` on thread_count threads released together.
  template <class Work>
  void race(Work work)
  {
    // Acts as a starting gate: each thread adds one and spins until the count reaches
    // thread_count, so no thread starts work while others are still being created.
    std::atomic<int> ready{0};
    std::vector<std::thread> threads;
    // The loop variable is captured by value because it changes while earlier threads are running;
    // the rest can be captured by reference since all threads are joined before the function
    // returns.
    for (int t = 0; t < thread_count; ++t)
      threads.emplace_back([&, t] {
        ++ready;
        while (ready.load() < thread_count)
          std::this_thread::yield();
        work(t);
      });
    for (auto& th : threads)
      th.join();
  }

  struct expected_values
  {
    crypto::hash id, prunable;
    std::size_t size;
  };
}

TEST(tx_hash_cache_threads, threads_hashing_one_transaction_agree_and_fill_each_cache_once)
{
  const transaction original = format_fixtures::make_rct_tx(rct::rct_type_bulletproof_plus, 2, 2, 4);
  const blobdata blob = tx_to_blob(original);
  expected_values expected{};
  {
    // Hashing a copy keeps the caches of original unfilled. Assignment carries valid caches along,
    // so hashing original itself would leave the even rounds with little to compute.
    const transaction reference = original;
    expected.id = get_transaction_hash(reference);
    expected.prunable = get_transaction_prunable_hash(reference);
    expected.size = blob.size();
  }

  for (int round = 0; round < rounds; ++round)
  {
    // Half of the rounds on a parsed transaction, whose size is known.
    transaction fresh;
    if (round % 2)
      ASSERT_TRUE(parse_and_validate_tx_from_blob(blob, fresh));
    else
      fresh = original;
    const transaction& tx = fresh;
    // Sized beforehand so that each thread writes only to its own slot and the vectors never
    // reallocate. The checks run on the main thread after the join.
    std::vector<expected_values> seen(thread_count);
    std::vector<std::size_t> sizes(thread_count), weights(thread_count);
    race([&](int t) {
      // Each thread asks in its own order, so that every cache is contended.
      switch (t % 3)
      {
      case 0:
        get_transaction_hash(tx, seen[t].id, &seen[t].size);
        seen[t].prunable = get_transaction_prunable_hash(tx);
        break;
      case 1:
        seen[t].prunable = get_transaction_prunable_hash(tx);
        seen[t].size = get_transaction_blob_size(tx);
        seen[t].id = get_transaction_hash(tx);
        break;
      default:
        seen[t].size = get_transaction_blob_size(tx);
        get_transaction_hash(tx, seen[t].id, seen[t].size);
        seen[t].prunable = get_transaction_prunable_hash(tx);
        break;
      }
      weights[t] = get_transaction_weight(tx);
    });
    for (int t = 0; t < thread_count; ++t)
    {
      EXPECT_EQ(seen[t].id, expected.id) << "round " << round << " thread " << t;
      EXPECT_EQ(seen[t].prunable, expected.prunable);
      EXPECT_EQ(seen[t].size, expected.size);
      // There is no precomputed weight, so the threads are only compared with the first one.
      EXPECT_EQ(weights[t], weights[0]);
    }
    // After the join, the shared transaction itself must hold all three values and be marked
    // valid.
    EXPECT_TRUE(tx.hash_valid && tx.prunable_hash_valid && tx.blob_size_valid);
    EXPECT_EQ(tx.hash, expected.id);
    EXPECT_EQ(tx.prunable_hash, expected.prunable);
    EXPECT_EQ(tx.blob_size, expected.size);
  }
}

TEST(tx_hash_cache_threads, threads_hashing_one_block_agree)
{
  block b;
  b.major_version = 16;
  // The miner transaction needs a generation input for the block to resemble a real one; the five
  // transaction hashes give the tree hash several leaves.
  b.miner_tx.version = 2;
  b.miner_tx.vin.push_back(txin_gen{42});
  b.tx_hashes.resize(5);
  crypto::hash expected;
  {
    const block reference = b;
    ASSERT_TRUE(get_block_hash(reference, expected));
  }
  for (int round = 0; round < rounds; ++round)
  {
    block fresh = b;
    // The block and its miner transaction keep separate caches, so both are cleared to make every
    // round start cold.
    fresh.invalidate_hashes();
    fresh.miner_tx.invalidate_hashes();
    const block& shared = fresh;
    std::vector<crypto::hash> ids(thread_count);
    // Not a vector of bool, which packs several flags into one word: threads writing neighbouring
    // elements would then race.
    std::vector<char> ok(thread_count);
    race([&](int t) { ok[t] = get_block_hash(shared, ids[t]); });
    for (int t = 0; t < thread_count; ++t)
    {
      EXPECT_TRUE(ok[t]);
      EXPECT_EQ(ids[t], expected);
    }
  }
}

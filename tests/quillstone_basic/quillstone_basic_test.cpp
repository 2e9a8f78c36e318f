// Transactions and blocks as values: moves hand over their buffers and their
// valid caches without copying or throwing.
#include <type_traits>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "format_fixtures.h"
#include "quillstone_basic/block_hashing.h"
#include "quillstone_basic/tx_hashing.h"

using namespace quillstone;

// When a vector grows, it moves its elements only if their move constructor cannot throw or they
// cannot be copied; otherwise it copies them. Losing noexcept would therefore still compile but
// copy every buffer, so it is checked at compile time.
static_assert(std::is_nothrow_move_constructible<transaction>::value, "vectors of transactions must move");
static_assert(std::is_nothrow_move_assignable<transaction>::value, "transactions must move");
static_assert(std::is_nothrow_move_constructible<block>::value, "vectors of blocks must move");
static_assert(std::is_nothrow_move_assignable<block>::value, "blocks must move");

namespace
{
  // The heap buffers a copy would replace.
  struct buffers
  {
    const void* vin;
    const void* key_offsets;
    const void* clsags;
    const void* extra;

    // Keeps addresses only, so it stays usable after the transaction has moved. The transaction
    // must have at least one input, and the first must be a txin_to_key, or std::get throws.
    explicit buffers(const transaction& tx)
      : vin(tx.vin.data()),
        key_offsets(std::get<txin_to_key>(tx.vin[0]).key_offsets.data()),
        clsags(tx.rct_signatures.p.CLSAGs.data()),
        extra(tx.extra.data())
    {
    }
    bool operator==(const buffers& o) const
    {
      return vin == o.vin && key_offsets == o.key_offsets && clsags == o.clsags && extra == o.extra;
    }
  };
}

TEST(transaction_type, growing_a_vector_moves_every_transaction_with_its_caches)
{
  std::vector<transaction> txs;
  std::vector<buffers> before;
  std::vector<crypto::hash> ids;
  for (int i = 0; i < 9; ++i)
  {
    // Each push beyond the capacity moves the elements already there.
    txs.push_back(format_fixtures::make_rct_tx(rct::rct_type_bulletproof_plus, 1, 2, 4));
    // Fills the caches before later pushes move the element, so that the loop below can tell
    // whether they survived.
    ids.push_back(get_transaction_hash(txs.back()));
    get_transaction_prunable_hash(txs.back());
    before.emplace_back(txs.back());
    // Checks the oldest element after each push, as it has been through every reallocation so far.
    // The others are compared once at the end.
    EXPECT_EQ(buffers(txs.front()), before.front()) << "after push " << i;
  }
  // The counters are shared by the whole program, so only their change from here on is meaningful.
  const auto hits = tx_hash_cache_hits.load(), misses = tx_hash_cache_misses.load();
  for (std::size_t i = 0; i < txs.size(); ++i)
  {
    EXPECT_EQ(buffers(txs[i]), before[i]);
    EXPECT_TRUE(txs[i].hash_valid && txs[i].prunable_hash_valid);
    EXPECT_EQ(get_transaction_hash(txs[i]), ids[i]);
  }
  // Nine lookups must give nine hits and no miss, which shows that the ids came from the moved
  // caches and were not computed again.
  EXPECT_EQ(tx_hash_cache_hits.load(), hits + txs.size());
  EXPECT_EQ(tx_hash_cache_misses.load(), misses);
}

TEST(transaction_type, moves_carry_valid_caches_and_leave_the_source_without_any)
{
  transaction tx = format_fixtures::make_rct_tx(rct::rct_type_clsag, 2, 2, 3);
  const blobdata blob = tx_to_blob(tx);
  crypto::hash id;
  std::size_t size = 0;
  ASSERT_TRUE(get_transaction_hash(tx, id, size));
  const crypto::hash prunable = get_transaction_prunable_hash(tx);
  // Read before the move, because the source's fields cannot be relied on afterwards.
  const std::uint32_t prefix_size = tx.prefix_size, unprunable_size = tx.unprunable_size;

  transaction moved(std::move(tx));
  EXPECT_TRUE(moved.hash_valid && moved.prunable_hash_valid && moved.blob_size_valid);
  EXPECT_EQ(moved.hash, id);
  EXPECT_EQ(moved.prunable_hash, prunable);
  EXPECT_EQ(moved.blob_size, blob.size());
  EXPECT_EQ(moved.prefix_size, prefix_size);
  EXPECT_EQ(moved.unprunable_size, unprunable_size);
  EXPECT_EQ(tx_to_blob(moved), blob);
  // Reading the moved-from object is intended here. Its contents have gone, so a flag left set
  // would make it report the id of a transaction it no longer holds.
  EXPECT_FALSE(tx.hash_valid || tx.prunable_hash_valid || tx.blob_size_valid);

  // The moved-from object takes new caches normally once refilled.
  tx = format_fixtures::make_rct_tx(rct::rct_type_clsag, 1, 1, 2);
  const crypto::hash other = get_transaction_hash(tx);
  EXPECT_NE(other, id);

  transaction assigned;
  get_transaction_hash(assigned);  // caches of its own, to be replaced
  // The target's own caches must give way to the source's, or it would go on answering with the
  // hash of its old, empty value.
  assigned = std::move(moved);
  EXPECT_TRUE(assigned.hash_valid && assigned.prunable_hash_valid && assigned.blob_size_valid);
  EXPECT_EQ(get_transaction_hash(assigned), id);
  EXPECT_EQ(get_transaction_prunable_hash(assigned), prunable);
  EXPECT_FALSE(moved.hash_valid);
  // Values that no cache holds move along too.
  EXPECT_EQ(tx_to_blob(assigned), blob);

  // A moved-into object whose source had no valid caches computes afresh.
  transaction fresh = format_fixtures::make_rct_tx(rct::rct_type_clsag, 1, 1, 2);
  // The opposite case: the target holds valid caches and the source has none. The cleared flags
  // must be taken over too, otherwise the old id would be returned for the new contents.
  assigned = std::move(fresh);
  EXPECT_FALSE(assigned.hash_valid || assigned.prunable_hash_valid || assigned.blob_size_valid);
  EXPECT_NE(get_transaction_hash(assigned), id);
}

TEST(transaction_type, moved_blocks_keep_their_id)
{
  block b;
  b.major_version = 16;
  b.miner_tx.version = 2;
  b.miner_tx.vin.push_back(txin_gen{7});
  b.tx_hashes.resize(3);
  crypto::hash id;
  ASSERT_TRUE(get_block_hash(b, id));
  // The address of the hash list before any move; finding it again in the new block proves that
  // the list was handed over, not copied.
  const void* hashes = b.tx_hashes.data();

  // Taken after the first get_block_hash, so that its work is not counted.
  const auto hits = block_hash_cache_hits.load(), misses = block_hash_cache_misses.load();
  block moved(std::move(b));
  EXPECT_EQ(moved.tx_hashes.data(), hashes);
  EXPECT_FALSE(b.hash_valid);
  block assigned;
  assigned = std::move(moved);
  EXPECT_FALSE(moved.hash_valid);
  crypto::hash again;
  ASSERT_TRUE(get_block_hash(assigned, again));
  EXPECT_EQ(again, id);
  // Exactly one hit and no miss after a move construction and a move assignment: the id was
  // carried through both.
  EXPECT_EQ(block_hash_cache_hits.load(), hits + 1);
  EXPECT_EQ(block_hash_cache_misses.load(), misses);
  // The miner transaction has a cache of its own inside the block, and it must come through the
  // block's moves as well.
  EXPECT_TRUE(assigned.miner_tx.hash_valid);
}

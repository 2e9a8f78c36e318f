// Reads of blocks and transactions over a chain of 1,000 blocks that an
// independent writer (chain_records.h) put into the directory with raw
// LMDB: lookups by hash and by height, the three ways a missing record is
// told (BLOCK_DNE, false, DB_ERROR), the bulk walks over LMDB pages against
// one read per height, and the transaction look-ups. The chain is built
// once for the program and only read.
#include "db_lmdb_fixtures.h"

#include <functional>
#include <memory>
#include <vector>

#include "chain_records.h"

namespace
{
  using namespace quillstone;
  using namespace db_lmdb_test;
  using kavrel_test::lmdb_dir;
  using kavrel_test::what_of;
  namespace cr = kavrel_test::chain_records;

  // Heights run from 0 to 999, so 1000 is the first missing one. The error texts and range tables
  // below spell these numbers out and must change together with this constant.
  constexpr std::uint64_t chain_blocks = 1000;

  // The chosen values of block h: cumulative difficulty (h + 1) * 2^60
  // crosses 2^64 between heights 14 and 15.
  std::uint64_t weight_of(std::uint64_t h) { return 300000 + (h * 7919) % 1000; }
  // The mask is not zero, so a block's two weights always differ and a reader that returned the
  // wrong one would be caught.
  std::uint64_t long_term_of(std::uint64_t h) { return weight_of(h) ^ 0x5555; }
  difficulty_type cumulative_of(std::uint64_t h)
  {
    // The value is widened before the shift. In 64 bits, height 15 would give 16 * 2^60 = 2^64,
    // which wraps to 0.
    difficulty_type d = h + 1;
    return d << 60;
  }

  // Depends on id alone, so a test can rebuild the expected record instead of keeping a copy of
  // what was written.
  cr::tx_record tx_of(std::uint64_t id)
  {
    cr::tx_record t;
    const std::string seed = "tx " + std::to_string(id);
    t.hash = crypto::qs_fast_hash(seed.data(), seed.size());
    t.unlock_time = 1000 + id;
    t.block_height = id;
    t.pruned = "pruned part of " + std::to_string(id);
    // The length varies with id but is never zero: id 0 gives "0", id 10 gives ten 'p's and then
    // "10".
    t.prunable = std::string(id % 50, 'p') + std::to_string(id);
    // True for ids 3, 10, 17 and so on. With the even/odd rule on the next line, all four mixes of
    // "pruned away" and "has a hash" occur.
    t.pruned_away = id % 7 == 3;
    t.has_prunable_hash = id % 2 == 0;
    const std::string ph = "prunable " + std::to_string(id);
    // Set for odd ids too, and made from a label rather than from the prunable bytes, so a reader
    // has to return the stored hash and cannot pass by computing one.
    t.prunable_hash = crypto::qs_fast_hash(ph.data(), ph.size());
    return t;
  }

  // Member order matters: dir is initialised from tmp, and db, declared last, is destroyed before
  // the directory object it was opened under.
  struct chain
  {
    lmdb_dir tmp;
    std::string dir = tmp.sub("lmdb");
    std::vector<cr::block_record> blocks;
    BlockchainLMDB db;

    chain()
    {
      // LMDB does not create the directory of an environment, so it has to exist before the raw
      // writer opens it.
      std::filesystem::create_directories(dir);
      {
        // The inner block ends the writer's life before db.open below, because LMDB must not have
        // the same environment open twice in one process.
        cr::chain_env env(dir);
        crypto::hash prev{};
        for (std::uint64_t h = 0; h < chain_blocks; ++h)
        {
          cr::block_record b = cr::make_block(h, 1600000000 + 120 * h, prev);
          b.weight = weight_of(h);
          b.long_term_weight = long_term_of(h);
          b.coins = 17000000 * (h + 1);
          const difficulty_type d = cumulative_of(h);
          // The 128-bit value is stored as two words. Height 14 gives low 15 * 2^60 and high 0;
          // height 15 gives low 0 and high 1.
          b.difficulty_low = static_cast<std::uint64_t>(d);
          b.difficulty_high = static_cast<std::uint64_t>(d >> 64);
          b.rct_outputs = 3 * h + 1;
          env.writer().add_block(h, b);
          // One transaction per block, with its id equal to the height; the transaction count and
          // the id checks below rely on this.
          env.writer().add_tx(h, tx_of(h));
          // Has to come before the move in the next line, which gives b's contents away.
          prev = b.hash;
          blocks.push_back(std::move(b));
        }
        env.writer().write_version();
        env.commit();
      }
      db.open(dir, 0);
      // A throw here leaves the static in shared_chain uninitialised, so the next test that asks
      // for the chain builds it again.
      if (!db.is_open())
        throw std::runtime_error("the written chain did not open");
    }
  };

  // Built on the first call, so the tests on an empty and on an unopened database do not need it.
  // The reference is not const: a test that wrote through it would change what later tests see.
  chain& shared_chain()
  {
    static chain c;
    return c;
  }

  TEST(db_lmdb_reads, blocks_by_height_and_hash_match_the_written_records)
  {
    chain& c = shared_chain();
    BlockchainLMDB& db = c.db;
    EXPECT_EQ(chain_blocks, db.height());
    // Both ends of the chain, the pair around the 2^64 crossing of the cumulative difficulty, and
    // the pair near the first page boundary.
    for (const std::uint64_t h : {0ull, 1ull, 14ull, 15ull, 41ull, 42ull, 500ull, 999ull})
    {
      SCOPED_TRACE(h);
      const cr::block_record& b = c.blocks[h];
      EXPECT_EQ(b.timestamp, db.get_block_timestamp(h));
      EXPECT_EQ(weight_of(h), db.get_block_weight(h));
      EXPECT_EQ(long_term_of(h), db.get_block_long_term_weight(h));
      EXPECT_EQ(17000000 * (h + 1), db.get_block_already_generated_coins(h));
      EXPECT_EQ(cumulative_of(h), db.get_block_cumulative_difficulty(h));
      // Both arms equal 2^60. Block 0 has no predecessor to subtract; at height 15 the difference
      // is 2^64 - 15 * 2^60, which needs a borrow from the high word.
      EXPECT_EQ(h == 0 ? cumulative_of(0) : difficulty_type(1) << 60, db.get_block_difficulty(h));
      EXPECT_EQ(b.hash, db.get_block_hash_from_height(h));
      // Not a height of the chain, so an output that was never written would show.
      std::uint64_t found = 12345;
      EXPECT_TRUE(db.block_exists(b.hash, &found));
      EXPECT_EQ(h, found);
      EXPECT_TRUE(db.block_exists(b.hash));
      EXPECT_EQ(h, db.get_block_height(b.hash));
      EXPECT_EQ(b.blob, db.get_block_blob_from_height(h));
      EXPECT_EQ(b.blob, db.get_block_blob(b.hash));
      const block_header hdr = db.get_block_header(b.hash);
      EXPECT_EQ(b.timestamp, hdr.timestamp);
      EXPECT_EQ(h ? c.blocks[h - 1].hash : crypto::hash{}, hdr.prev_id);
    }
    std::uint64_t top = 0;
    EXPECT_EQ(c.blocks.back().hash, db.top_block_hash(&top));
    EXPECT_EQ(chain_blocks - 1, top);
    EXPECT_EQ(c.blocks.back().timestamp, db.get_top_block().timestamp);
    EXPECT_EQ(c.blocks.back().timestamp, db.get_top_block_timestamp());
  }

  // Each reader's way of telling a missing record, with its exact text.
  TEST(db_lmdb_reads, missing_records_are_block_dne_false_or_an_error_as_each_reader_tells)
  {
    BlockchainLMDB& db = shared_chain().db;
    // The first height past the top, which is where an off-by-one in a bounds check would show.
    const std::uint64_t past = chain_blocks;
    struct row
    {
      const char* name;
      std::function<void()> call;
      std::string text;
    };
    // Texts are compared word for word, so rewording a reader's message means changing its row.
    // Some rows show the path taken: block difficulty fails in the cumulative read, and a blob by
    // hash fails in the height lookup. A range that starts on present heights throws instead of
    // returning a short result, and the rct row names 1000, the first missing height in its list.
    const std::vector<row> rows = {
      {"timestamp", [&] { db.get_block_timestamp(past); },
       "Attempt to get timestamp from height 1000 failed -- timestamp not in db"},
      {"weight", [&] { db.get_block_weight(past); }, "Attempt to get block size from height 1000 failed -- block size not in db"},
      {"difficulty", [&] { db.get_block_cumulative_difficulty(past); },
       "Attempt to get cumulative difficulty from height 1000 failed -- difficulty not in db"},
      {"block difficulty", [&] { db.get_block_difficulty(past); },
       "Attempt to get cumulative difficulty from height 1000 failed -- difficulty not in db"},
      {"coins", [&] { db.get_block_already_generated_coins(past); },
       "Attempt to get generated coins from height 1000 failed -- block size not in db"},
      {"long term", [&] { db.get_block_long_term_weight(past); },
       "Attempt to get block long term weight from height 1000 failed -- block info not in db"},
      {"hash", [&] { db.get_block_hash_from_height(past); }, "Attempt to get hash from height 1000 failed -- hash not in db"},
      {"blob", [&] { db.get_block_blob_from_height(past); }, "Attempt to get block from height 1000 failed -- block not in db"},
      {"hashes range", [&] { db.get_hashes_range(998, 1000); }, "Attempt to get hash from height 1000 failed -- hash not in db"},
      {"blocks range", [&] { db.get_blocks_range(999, 1000); }, "Attempt to get block from height 1000 failed -- block not in db"},
      {"unknown hash height", [&] { db.get_block_height(crypto::hash{}); }, "Attempted to retrieve non-existent block height"},
      {"unknown hash blob", [&] { db.get_block_blob(crypto::hash{}); }, "Attempted to retrieve non-existent block height"},
      {"rct at the top", [&] { db.get_block_cumulative_rct_outputs({1, 1000, 2000}); },
       "Attempt to get rct distribution from height 1000 failed -- block size not in db"},
    };
    for (const row& r : rows)
      EXPECT_EQ(r.text, what_of<BLOCK_DNE>(r.call)) << r.name;

    // A failed lookup must leave the caller's variable as it was.
    std::uint64_t untouched = 77;
    EXPECT_FALSE(db.block_exists(crypto::hash{}, &untouched));
    EXPECT_EQ(77u, untouched);
    // The start is checked even when the count is 0. A start inside the chain with count 0 gives
    // an empty result instead, as {5, 0} does in the bulk test.
    EXPECT_EQ("Height 1000 not in blockchain", what_of<DB_ERROR>([&] { db.get_block_weights(past, 0); }));
    EXPECT_EQ("Height 1000 not in blockchain", what_of<DB_ERROR>([&] { db.get_long_term_block_weights(past, 5); }));
  }

  TEST(db_lmdb_reads, ranges_of_hashes_and_blocks_follow_the_heights)
  {
    chain& c = shared_chain();
    BlockchainLMDB& db = c.db;
    // A start above the end is an empty range, not an error. Both ends are inclusive, so (0, 0)
    // below yields one hash.
    EXPECT_TRUE(db.get_hashes_range(5, 4).empty());
    EXPECT_TRUE(db.get_blocks_range(5, 4).empty());
    EXPECT_EQ(std::vector<crypto::hash>{c.blocks[0].hash}, db.get_hashes_range(0, 0));
    const std::vector<crypto::hash> all = db.get_hashes_range(0, chain_blocks - 1);
    ASSERT_EQ(chain_blocks, all.size());
    for (std::uint64_t h = 0; h < chain_blocks; ++h)
      ASSERT_EQ(c.blocks[h].hash, all[h]) << h;
    const std::vector<block> some = db.get_blocks_range(40, 44);
    ASSERT_EQ(5u, some.size());
    for (std::size_t i = 0; i < some.size(); ++i)
      EXPECT_EQ(c.blocks[40 + i].timestamp, some[i].timestamp);
  }

  // Ranges that start and end inside LMDB pages and across them (a page of
  // 96-byte records holds about 42), checked against one read per height.
  TEST(db_lmdb_reads, bulk_weights_over_page_boundaries_equal_per_height_reads)
  {
    BlockchainLMDB& db = shared_chain().db;
    struct range
    {
      std::uint64_t start;
      std::size_t count;
    };
    // A start and a count here, not two inclusive ends. {0, 5000} and {958, 100} run past the top
    // and are cut short, {41, 2} straddles the first boundary, and {500, 499} stops one below the
    // top.
    const std::vector<range> ranges = {{0, 1000}, {0, 5000}, {5, 0}, {37, 1}, {41, 2}, {42, 300}, {83, 85},
                                       {500, 499}, {958, 100}, {999, 1}};
    for (const range& r : ranges)
    {
      SCOPED_TRACE(std::to_string(r.start) + "+" + std::to_string(r.count));
      const std::vector<std::uint64_t> w = db.get_block_weights(r.start, r.count);
      const std::vector<std::uint64_t> lt = db.get_long_term_block_weights(r.start, r.count);
      // Each start is below 1000, so the subtraction cannot wrap. For {958, 100} it gives min(100,
      // 42) = 42.
      const std::uint64_t expected = std::min<std::uint64_t>(r.count, chain_blocks - r.start);
      // The sizes are asserted, not just expected, because the loop below indexes both vectors up
      // to this length.
      ASSERT_EQ(expected, w.size());
      ASSERT_EQ(expected, lt.size());
      for (std::uint64_t i = 0; i < expected; ++i)
      {
        ASSERT_EQ(db.get_block_weight(r.start + i), w[i]) << r.start + i;
        ASSERT_EQ(db.get_block_long_term_weight(r.start + i), lt[i]) << r.start + i;
      }
    }
    std::vector<std::uint64_t> heights;
    for (std::uint64_t h = 0; h < chain_blocks; ++h)
      heights.push_back(h);
    const std::vector<std::uint64_t> rct = db.get_block_cumulative_rct_outputs(heights);
    ASSERT_EQ(chain_blocks, rct.size());
    for (std::uint64_t h = 0; h < chain_blocks; ++h)
      ASSERT_EQ(3 * h + 1, rct[h]) << h;
    // Results follow the order of the request, repeats included and going backwards too: height 5
    // gives 3 * 5 + 1 = 16 both times, and 43 comes before 42.
    EXPECT_EQ((std::vector<std::uint64_t>{16, 10, 16, 49, 130, 127}), db.get_block_cumulative_rct_outputs({5, 3, 5, 16, 43, 42}));
    EXPECT_TRUE(db.get_block_cumulative_rct_outputs({}).empty());
  }

  TEST(db_lmdb_reads, transactions_by_hash_in_every_shape)
  {
    BlockchainLMDB& db = shared_chain().db;
    EXPECT_EQ(chain_blocks, db.get_tx_count());
    // Id 0 and 2 are whole with a prunable hash, 1 and 999 whole without one, 3 pruned away
    // without one, and 10 pruned away with one.
    for (const std::uint64_t id : {0ull, 1ull, 2ull, 3ull, 10ull, 999ull})
    {
      SCOPED_TRACE(id);
      const cr::tx_record t = tx_of(id);
      std::uint64_t got_id = 4242;
      EXPECT_TRUE(db.tx_exists(t.hash));
      EXPECT_TRUE(db.tx_exists(t.hash, got_id));
      EXPECT_EQ(id, got_id);
      EXPECT_EQ(t.unlock_time, db.get_tx_unlock_time(t.hash));
      // The filler shows two things: a successful read replaces the buffer rather than appending,
      // and a read that returns false leaves it alone.
      blobdata pruned = "old", prunable = "old", whole = "old";
      EXPECT_TRUE(db.get_pruned_tx_blob(t.hash, pruned));
      EXPECT_EQ(t.pruned, pruned);
      EXPECT_EQ(!t.pruned_away, db.get_prunable_tx_blob(t.hash, prunable));
      EXPECT_EQ(!t.pruned_away, db.get_tx_blob(t.hash, whole));
      EXPECT_EQ(t.pruned_away ? "old" : t.prunable, prunable);
      EXPECT_EQ(t.pruned_away ? "old" : t.pruned + t.prunable, whole);
      crypto::hash ph{};
      EXPECT_EQ(t.has_prunable_hash, db.get_prunable_tx_hash(t.hash, ph));
      // Without a stored hash the output keeps its zero value.
      EXPECT_EQ(t.has_prunable_hash ? t.prunable_hash : crypto::hash{}, ph);
    }

    const crypto::hash unknown = crypto::qs_fast_hash("none", 4);
    std::uint64_t untouched = 9;
    blobdata bd = "kept";
    EXPECT_FALSE(db.tx_exists(unknown));
    EXPECT_FALSE(db.tx_exists(unknown, untouched));
    EXPECT_EQ(9u, untouched);
    EXPECT_FALSE(db.get_tx_blob(unknown, bd));
    EXPECT_EQ("kept", bd);
    // The tail of the message is taken from LMDB itself, so the test does not depend on the
    // library's wording.
    EXPECT_EQ("tx data with hash " + kavrel_test::to_hex(&unknown, 32) + " not found in db: " + ::mdb_strerror(MDB_NOTFOUND),
              what_of<TX_DNE>([&] { db.get_tx_unlock_time(unknown); }));

    // Runs in id order, appended, short at the end of the table.
    std::vector<blobdata> run{"first"};
    // Transaction 10 has lost its prunable part but still takes its place in the run, since only
    // pruned parts are returned.
    EXPECT_TRUE(db.get_pruned_tx_blobs_from(tx_of(10).hash, 3, run));
    EXPECT_EQ((std::vector<blobdata>{"first", tx_of(10).pruned, tx_of(11).pruned, tx_of(12).pruned}), run);
    run.clear();
    // Only ids 995 to 999 are left, so the call returns false and yet keeps the five blobs it
    // found. A caller must not read false as "nothing added".
    EXPECT_FALSE(db.get_pruned_tx_blobs_from(tx_of(995).hash, 10, run));
    EXPECT_EQ(5u, run.size());
    // A count of 0 succeeds even for an unknown hash; asking for one blob from it fails.
    EXPECT_TRUE(db.get_pruned_tx_blobs_from(unknown, 0, run));
    EXPECT_EQ(5u, run.size());
    EXPECT_FALSE(db.get_pruned_tx_blobs_from(unknown, 1, run));
  }

  TEST(db_lmdb_reads, an_empty_chain_has_no_top)
  {
    lmdb_dir tmp;
    BlockchainLMDB db;
    db.open(tmp.sub("lmdb"), 0);
    std::uint64_t top = 0;
    EXPECT_EQ(crypto::hash{}, db.top_block_hash(&top));
    // With no blocks the top height is reported as UINT64_MAX, the value 0 - 1 wraps to, so it
    // must not be used as a height.
    EXPECT_EQ(UINT64_MAX, top);
    EXPECT_EQ(block{}.timestamp, db.get_top_block().timestamp);
    EXPECT_EQ(0u, db.get_top_block_timestamp());
    EXPECT_EQ(0u, db.height());
    EXPECT_EQ(0u, db.get_tx_count());
    EXPECT_TRUE(db.get_block_cumulative_rct_outputs({}).empty());
    // Height 0 itself is missing in an empty chain, so even a count of 0 throws.
    EXPECT_EQ("Height 0 not in blockchain", what_of<DB_ERROR>([&] { db.get_block_weights(0, 0); }));
  }

  TEST(db_lmdb_reads, every_read_refuses_a_database_that_is_not_open)
  {
    BlockchainLMDB db;
    const crypto::hash h{};
    blobdata bd;
    std::uint64_t n = 0;
    std::vector<blobdata> v;
    crypto::hash ph;
    // Several calls have arguments that leave nothing to read, such as the range (1, 0), a count
    // of 0 or an empty list. They must throw as well, so the open check has to come before any
    // early return. A new reader needs an entry here to be covered.
    const std::vector<std::function<void()>> calls = {
      [&] { db.height(); }, [&] { db.get_tx_count(); }, [&] { db.tx_exists(h); }, [&] { db.tx_exists(h, n); },
      [&] { db.get_tx_unlock_time(h); }, [&] { db.get_tx_blob(h, bd); }, [&] { db.get_pruned_tx_blob(h, bd); },
      [&] { db.get_prunable_tx_blob(h, bd); }, [&] { db.get_prunable_tx_hash(h, ph); },
      [&] { db.get_pruned_tx_blobs_from(h, 0, v); }, [&] { db.block_exists(h); }, [&] { db.get_block_height(h); },
      [&] { db.get_block_blob(h); }, [&] { db.get_block_header(h); }, [&] { db.get_block_blob_from_height(0); },
      [&] { db.get_blocks_range(0, 0); }, [&] { db.get_hashes_range(1, 0); }, [&] { db.top_block_hash(); },
      [&] { db.get_top_block(); }, [&] { db.get_block_timestamp(0); }, [&] { db.get_block_weight(0); },
      [&] { db.get_block_cumulative_difficulty(0); }, [&] { db.get_block_difficulty(0); },
      [&] { db.get_block_already_generated_coins(0); }, [&] { db.get_block_long_term_weight(0); },
      [&] { db.get_block_hash_from_height(0); }, [&] { db.get_top_block_timestamp(); },
      [&] { db.get_block_weights(0, 1); }, [&] { db.get_long_term_block_weights(0, 1); },
      [&] { db.get_block_cumulative_rct_outputs({}); }, [&] { db.correct_block_cumulative_difficulties(0, {}); },
    };
    // The entries have no names, so a failure prints the position in the list, counted from 0.
    for (std::size_t i = 0; i < calls.size(); ++i)
      EXPECT_EQ("DB operation attempted on a not-open DB instance", what_of<DB_ERROR>(calls[i])) << "call " << i;
  }
}

// The pool's tables, the relay flag encoding, output look-ups and the walks
// over a small chain of real blocks; LMDB failures planted through the call
// wrapper and damaged records written with raw LMDB.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "blockchain_db/txpool_tx_meta.h"
#include "chain_builder.h"
#include "db_lmdb_fixtures.h"
#include "quillstone_basic/tx_hashing.h"

namespace db_lmdb_pool_outputs_test
{
  using namespace quillstone;
  using db_lmdb_test::access;
  using kavrel_test::built_block;
  using kavrel_test::chain_builder;

  constexpr std::uint64_t chain_blocks = 12;

  const chain_builder& small_chain()
  {
    static const chain_builder c(chain_blocks);
    return c;
  }

  struct chain_db
  {
    chain_db()
    {
      db.open(dir.path(), DBF_FASTEST);
      const chain_builder& c = small_chain();
      db.batch_start(chain_blocks);
      for (std::uint64_t h = 0; h < chain_blocks; ++h)
      {
        const built_block b = c.block_at(h);
        db.add_block(std::make_pair(b.blk, b.blob), b.weight, b.long_term_weight, b.cumulative_difficulty, b.coins, b.txs);
      }
      db.batch_stop();
    }
    // Runs `edit` in a raw write transaction on table `name`.
    template <class F>
    void raw_edit(const char* name, unsigned flags, F edit)
    {
      MDB_txn* txn;
      ASSERT_EQ(0, ::mdb_txn_begin(access::env(db), nullptr, 0, &txn));
      MDB_dbi dbi;
      ASSERT_EQ(0, ::mdb_dbi_open(txn, name, flags, &dbi));
      edit(txn, dbi);
      ASSERT_EQ(0, ::mdb_txn_commit(txn));
    }
    kavrel_test::lmdb_dir dir;
    BlockchainLMDB db;
  };

  txpool_tx_meta_t meta_with(relay_method m, std::uint8_t byte115 = 0)
  {
    txpool_tx_meta_t meta{};
    reinterpret_cast<unsigned char*>(&meta)[115] = byte115;
    meta.fee = 7;
    meta.set_relay_method(m);
    return meta;
  }

  unsigned char byte_at(const txpool_tx_meta_t& meta, std::size_t i) { return reinterpret_cast<const unsigned char*>(&meta)[i]; }

  TEST(relay_encoding, stored_flags_decode_as_the_stored_format_says)
  {
    struct
    {
      unsigned char b112, b114, b115;
      relay_method want;
    } cases[] = {
        {0, 0, 0, relay_method::broadcast}, {1, 0, 0, relay_method::block},      {0, 1, 0, relay_method::none},
        {0, 0, 4, relay_method::local},     {0, 0, 16, relay_method::delayed},   {0, 0, 8, relay_method::private_hop},
        {1, 0, 4, relay_method::broadcast}, {2, 0, 0, relay_method::none},       {0, 0, 0xe3, relay_method::broadcast},
        {0, 0, 0xe7, relay_method::local},  {0, 1, 16, relay_method::broadcast},
    };
    for (const auto& c : cases)
    {
      txpool_tx_meta_t meta{};
      unsigned char* p = reinterpret_cast<unsigned char*>(&meta);
      p[112] = c.b112;
      p[114] = c.b114;
      p[115] = c.b115;
      EXPECT_EQ(c.want, meta.get_relay_method()) << int(c.b112) << " " << int(c.b114) << " " << int(c.b115);
    }

    // Setting keeps bits 0, 1 and 5-7 of byte 115 and byte 113.
    const relay_method all_methods[] = {relay_method::none, relay_method::local, relay_method::delayed,
                                        relay_method::private_hop, relay_method::broadcast, relay_method::block};
    for (const relay_method m : all_methods)
    {
      txpool_tx_meta_t meta{};
      unsigned char* p = reinterpret_cast<unsigned char*>(&meta);
      p[112] = 1;
      p[113] = 0x5a;
      p[114] = 1;
      p[115] = 0xff;
      meta.set_relay_method(m);
      EXPECT_EQ(m, meta.get_relay_method());
      EXPECT_EQ(0xe3, p[115] & 0xe3);
      EXPECT_EQ(0x5a, p[113]);
    }

    txpool_tx_meta_t meta = meta_with(relay_method::local);
    EXPECT_TRUE(meta.upgrade_relay_method(relay_method::broadcast));
    EXPECT_EQ(0, byte_at(meta, 115) & 0x1c);
    EXPECT_FALSE(meta.upgrade_relay_method(relay_method::local));
    EXPECT_FALSE(meta.upgrade_relay_method(relay_method::broadcast));
    EXPECT_EQ(relay_method::broadcast, meta.get_relay_method());

    struct
    {
      relay_category cat;
      const char* contains;  // one letter per method none..block
    } cats[] = {{relay_category::broadcasted, "....yy"}, {relay_category::relayable, ".yyyyy"},
                {relay_category::broadcasted_or_none, "y...yy"}, {relay_category::all, "yyyyyy"},
                {static_cast<relay_category>(4), "......"}};
    for (const auto& c : cats)
      for (int m = 0; m < 6; ++m)
        EXPECT_EQ(c.contains[m] == 'y', matches_category(static_cast<relay_method>(m), c.cat))
            << int(c.cat) << " " << m;
  }

  TEST(db_lmdb_pool, a_table_of_methods_and_categories_through_every_read)
  {
    kavrel_test::lmdb_dir dir;
    BlockchainLMDB db;
    db.open(dir.path(), DBF_FASTEST);
    const relay_method methods[] = {relay_method::none, relay_method::local, relay_method::delayed,
                                    relay_method::private_hop, relay_method::broadcast, relay_method::block};
    std::vector<crypto::hash> ids;
    db.block_wtxn_start();
    for (int i = 0; i < 6; ++i)
    {
      crypto::hash h{};
      h.data[0] = static_cast<char>(i + 1);
      ids.push_back(h);
      db.add_txpool_tx(h, std::string("blob") + char('0' + i), meta_with(methods[i], i == 2 ? 1 : 0));
    }
    // A duplicate add fails on the metadata and writes no blob.
    EXPECT_THROW(db.add_txpool_tx(ids[0], std::string("other"), meta_with(relay_method::local)), DB_ERROR);
    db.block_wtxn_stop();
    EXPECT_EQ("blob0", db.get_txpool_tx_blob(ids[0], relay_category::all));

    const relay_category cats[] = {relay_category::broadcasted, relay_category::relayable,
                                   relay_category::broadcasted_or_none, relay_category::all,
                                   static_cast<relay_category>(4)};
    for (const relay_category cat : cats)
    {
      std::uint64_t want = 0;
      for (int i = 0; i < 6; ++i)
      {
        const bool in = matches_category(methods[i], cat);
        want += in;
        EXPECT_EQ(in, db.txpool_has_tx(ids[i], cat)) << int(cat) << " " << i;
        blobdata bd = "untouched";
        EXPECT_EQ(in, db.get_txpool_tx_blob(ids[i], bd, cat));
        EXPECT_EQ(in ? std::string("blob") + char('0' + i) : std::string("untouched"), bd);
        if (!in)
          EXPECT_THROW(db.get_txpool_tx_blob(ids[i], cat), DB_ERROR);
      }
      EXPECT_EQ(want, db.get_txpool_tx_count(cat)) << int(cat);
      std::uint64_t seen = 0;
      EXPECT_TRUE(db.for_all_txpool_txes(
          [&](const crypto::hash& h, const txpool_tx_meta_t& m, const blobdata_ref* b) {
            EXPECT_NE(nullptr, b);
            EXPECT_EQ(std::string("blob") + char('0' + h.data[0] - 1), std::string(b->data(), b->size()));
            EXPECT_TRUE(matches_category(m.get_relay_method(), cat));
            ++seen;
            return true;
          },
          true, cat));
      EXPECT_EQ(want, seen);
    }
    txpool_tx_meta_t got = meta_with(relay_method::none);
    ASSERT_TRUE(db.get_txpool_tx_meta(ids[2], got));
    EXPECT_EQ(1, byte_at(got, 115) & 1) << "double_spend_seen kept";
    EXPECT_EQ(relay_method::delayed, got.get_relay_method());

    // A second process sees the same pool.
    const std::string path = dir.path();
    EXPECT_EQ(0, db_lmdb_test::run_in_child([&] {
                BlockchainLMDB other;
                other.open(path, DBF_RDONLY);
                return other.get_txpool_tx_count(relay_category::all) == 6 &&
                               other.get_txpool_tx_blob(ids[5], relay_category::broadcasted) == "blob5"
                           ? 0
                           : 1;
              }));

    db.block_wtxn_start();
    crypto::hash absent{};
    absent.data[0] = 99;
    try
    {
      db.update_txpool_tx(absent, got);
      ADD_FAILURE() << "an absent hash was updated";
    }
    catch (const DB_ERROR& e)
    {
      EXPECT_EQ(std::string("Error finding txpool tx meta to update: ") + ::mdb_strerror(MDB_NOTFOUND), e.what());
    }
    db.remove_txpool_tx(absent);
    db.remove_txpool_tx(ids[0]);
    db.add_txpool_tx(ids[0], std::string("again"), meta_with(relay_method::broadcast));
    db.block_wtxn_stop();
    EXPECT_EQ("again", db.get_txpool_tx_blob(ids[0], relay_category::broadcasted));
  }

  // Mend: a failing duplicate count raised nothing and read as an amount
  // with no outputs.
  TEST(db_lmdb_outputs, a_failing_output_count_is_an_error_not_zero)
  {
    KAVREL_NEEDS_DB_FAULTS();
    chain_db s;
    const std::uint64_t n = s.db.get_num_outputs(0);
    ASSERT_GT(n, 0u);
    db_lmdb_test::fault_scope faults;
    lmdb_calls::fail_call(lmdb_calls::call::cursor_count, MDB_CORRUPTED);
    EXPECT_THROW(s.db.get_num_outputs(0), DB_ERROR);
    EXPECT_EQ(n, s.db.get_num_outputs(0));
  }

  TEST(db_lmdb_outputs, bulk_lookups_match_single_ones_and_refuse_what_is_not_there)
  {
    chain_db s;
    BlockchainLMDB& db = s.db;
    const std::uint64_t n = db.get_num_outputs(0);
    ASSERT_GE(n, 5u);
    const std::uint64_t one[] = {0}, two[] = {0, 0};
    std::vector<output_data_t> outs;
    db.close();
    EXPECT_THROW(db.get_output_key(quex::span<const std::uint64_t>(two, 2), {0, 1, 2}, outs), DB_ERROR);
    db.open(s.dir.path(), DBF_FASTEST);

    db.get_output_key(quex::span<const std::uint64_t>(one, 1), {0, 1, n + 5, 3, 4}, outs, true);
    ASSERT_EQ(2u, outs.size());
    try
    {
      db.get_output_key(quex::span<const std::uint64_t>(one, 1), {0, 1, n + 5, 3, 4}, outs, false);
      ADD_FAILURE() << "a missing output was found";
    }
    catch (const OUTPUT_DNE& e)
    {
      EXPECT_EQ("Attempting to get output pubkey by global index (amount 0, index " + std::to_string(n + 5) + ", count " +
                    std::to_string(n) + "), but key does not exist (current height " + std::to_string(chain_blocks) + ")",
                e.what());
    }
    for (std::uint64_t i = 0; i < n; ++i)
    {
      const output_data_t single = db.get_output_key(0, i);
      std::vector<output_data_t> bulk;
      db.get_output_key(quex::span<const std::uint64_t>(one, 1), {i}, bulk);
      ASSERT_EQ(0, std::memcmp(&single, &bulk.at(0), sizeof(single)));
      std::vector<tx_out_index> twice;
      db.get_output_tx_and_index(0, {i, i}, twice);
      ASSERT_EQ(2u, twice.size());
      EXPECT_EQ(db.get_output_tx_and_index(0, i), twice[0]);
      EXPECT_EQ(twice[0], twice[1]);
    }
    EXPECT_THROW(db.get_output_key(0, n), OUTPUT_DNE);
    EXPECT_THROW(db.get_output_tx_and_index(0, n), OUTPUT_DNE);
  }

  // Hardening: a record of the wrong size is refused, never read past.
  TEST(db_lmdb_outputs, a_short_output_record_is_refused)
  {
    chain_db s;
    const std::uint64_t amount = 1234567;
    s.raw_edit("output_amounts", MDB_INTEGERKEY | MDB_DUPSORT | MDB_DUPFIXED, [&](MDB_txn* txn, MDB_dbi dbi) {
      std::uint64_t k = amount;
      unsigned char rec[16] = {};
      MDB_val key{sizeof(k), &k}, val{sizeof(rec), rec};
      ASSERT_EQ(0, ::mdb_put(txn, dbi, &key, &val, 0));
    });
    EXPECT_THROW(s.db.get_output_key(amount, 0), DB_ERROR);
    EXPECT_THROW(s.db.get_output_tx_and_index(amount, 0), DB_ERROR);
  }

  // Mend: an indexed transaction without its pruned record ended the walk
  // as complete.
  TEST(db_lmdb_walks, a_missing_pruned_record_fails_the_transaction_walk)
  {
    chain_db s;
    std::size_t all = 0;
    EXPECT_TRUE(s.db.for_all_transactions([&](const crypto::hash&, const transaction&) { return ++all, true; }, true));
    EXPECT_EQ(s.db.get_tx_count(), all);
    std::size_t calls = 0;
    EXPECT_FALSE(s.db.for_all_transactions([&](const crypto::hash&, const transaction&) { return ++calls < 2; }, false));
    EXPECT_EQ(2u, calls);

    const crypto::hash victim = get_transaction_hash(small_chain().block_at(5).blk.miner_tx);
    std::uint64_t id = 0;
    ASSERT_TRUE(s.db.tx_exists(victim, id));
    s.raw_edit("txs_pruned", MDB_INTEGERKEY, [&](MDB_txn* txn, MDB_dbi dbi) {
      MDB_val k{sizeof(id), &id};
      ASSERT_EQ(0, ::mdb_del(txn, dbi, &k, nullptr));
    });
    for (const bool pruned : {true, false})
      EXPECT_THROW(s.db.for_all_transactions([](const crypto::hash&, const transaction&) { return true; }, pruned), DB_ERROR);
  }

  TEST(db_lmdb_outputs, distribution_and_block_runs_match_the_stored_chain)
  {
    chain_db s;
    BlockchainLMDB& db = s.db;
    std::vector<std::uint64_t> dist;
    std::uint64_t base = 42;
    EXPECT_FALSE(db.get_output_distribution(0, chain_blocks, 0, dist, base));
    EXPECT_EQ(42u, base);
    ASSERT_TRUE(db.get_output_distribution(0, 0, 0, dist, base));
    ASSERT_EQ(chain_blocks, dist.size());
    EXPECT_EQ(0u, base);
    std::vector<std::uint64_t> per_block(chain_blocks, 0);
    EXPECT_TRUE(db.for_all_outputs(0, [&](std::uint64_t h) { return ++per_block.at(h), true; }));
    std::uint64_t sum = 0;
    for (std::uint64_t h = 0; h < chain_blocks; ++h)
      EXPECT_EQ(sum += per_block[h], dist[h]) << h;
    EXPECT_EQ(db.get_num_outputs(0), dist.back());

    using entries = std::vector<std::pair<std::pair<blobdata, crypto::hash>, std::vector<std::pair<crypto::hash, blobdata>>>>;
    entries run;
    EXPECT_TRUE(db.get_blocks_from(chain_blocks, 1, 10, 100, 1000000, run, false, true, false));
    EXPECT_TRUE(db.get_blocks_from(2, 1, 0, 100, 1000000, run, false, true, false));
    EXPECT_TRUE(run.empty());
    ASSERT_TRUE(db.get_blocks_from(2, 3, 100, 100, 0, run, false, true, true));
    ASSERT_EQ(3u, run.size());
    for (std::size_t i = 0; i < run.size(); ++i)
    {
      const built_block b = small_chain().block_at(2 + i);
      EXPECT_EQ(b.blob, run[i].first.first);
      EXPECT_EQ(get_transaction_hash(b.blk.miner_tx), run[i].first.second);
      ASSERT_EQ(b.txs.size(), run[i].second.size());
      for (const auto& t : run[i].second)
      {
        blobdata full;
        ASSERT_TRUE(db.get_tx_blob(t.first, full));
        EXPECT_EQ(full, t.second);
      }
    }
    entries all;
    ASSERT_TRUE(db.get_blocks_from(0, 1, 1000, 1000000, 1u << 30, all, true, true, false));
    EXPECT_EQ(chain_blocks, all.size());
    for (const auto& e : all)
      for (const auto& t : e.second)
      {
        blobdata pruned;
        ASSERT_TRUE(db.get_pruned_tx_blob(t.first, pruned));
        EXPECT_EQ(pruned, t.second);
      }
  }
}

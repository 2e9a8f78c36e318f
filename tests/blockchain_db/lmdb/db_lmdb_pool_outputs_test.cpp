// The pool's tables, the relay flag encoding, output look-ups and the walks
// over a small chain of real blocks; LMDB failures planted through the call
// wrapper and damaged records written with raw LMDB. Then the shared long
// chain of real transactions read back whole: every output, the amount-0
// distribution and the histogram, block runs for peers, whole-table walks.
#include <gtest/gtest.h>

#include <sodium.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <map>
#include <numeric>
#include <random>
#include <string>
#include <tuple>
#include <unordered_map>
#include <vector>

#include "blockchain_db/txpool_tx_meta.h"
#include "chain_builder.h"
#include "chain_records.h"
#include "db_lmdb_fixtures.h"
#include "db_lmdb_shared_chain.h"
#include "quillstone_basic/tx_hashing.h"

namespace db_lmdb_pool_outputs_test
{
  using namespace quillstone;
  using db_lmdb_test::access;
  using kavrel_test::built_block;
  using kavrel_test::chain_builder;

  // Blocks stored at heights 0 to 11, so height 12 is the first one past the end. The cases below
  // depend on heights 5, 6 and 8 lying inside the chain with blocks above them, so a smaller
  // number breaks them.
  constexpr std::uint64_t chain_blocks = 12;

  // The builder is a function-local static, made on the first call and kept for the rest of the
  // run. The blocks stored by chain_db and the ones the cases compare against therefore come from
  // the same object.
  const chain_builder& small_chain()
  {
    static const chain_builder c(chain_blocks);
    return c;
  }

  // A fresh directory and database filled with the small chain. The cases damage records on disk,
  // so each one, and each row of a damage table, makes its own chain_db instead of sharing one.
  struct chain_db
  {
    chain_db()
    {
      db.open(dir.path(), DBF_FASTEST);
      const chain_builder& c = small_chain();
      // All twelve blocks go in under one batch. It has to be stopped before a case calls
      // raw_edit, because LMDB allows a single write transaction at a time.
      db.batch_start(chain_blocks);
      for (std::uint64_t h = 0; h < chain_blocks; ++h)
      {
        // Blocks must be added in rising height: each one carries its predecessor's id and a
        // cumulative difficulty that builds on it.
        const built_block b = c.block_at(h);
        db.add_block(std::make_pair(b.blk, b.blob), b.weight, b.long_term_weight, b.cumulative_difficulty, b.coins, b.txs);
      }
      db.batch_stop();
    }
    // Runs `edit` in a raw write transaction on table `name`.
    template <class F>
    void raw_edit(const char* name, unsigned flags, F edit)
    {
      // The transaction is opened on the environment that `db` already holds, since LMDB forbids
      // opening one environment twice in a process. The ASSERT macros expand to a plain return, so
      // this method, and an `edit` that uses them, must return void.
      MDB_txn* txn;
      ASSERT_EQ(0, ::mdb_txn_begin(access::env(db), nullptr, 0, &txn));
      MDB_dbi dbi;
      // MDB_CREATE is not passed, so a misspelt table name fails here with MDB_NOTFOUND instead of
      // quietly making a new table. Callers pass the key and duplicate flags the table was made
      // with.
      ASSERT_EQ(0, ::mdb_dbi_open(txn, name, flags, &dbi));
      edit(txn, dbi);
      ASSERT_EQ(0, ::mdb_txn_commit(txn));
    }
    // Declared before `db`, so it is constructed first and destroyed last: the directory outlives
    // the database opened in it.
    kavrel_test::lmdb_dir dir;
    BlockchainLMDB db;
  };

  // Builds a zeroed record and then sets the method. The seed for byte 115 has to go in before
  // set_relay_method, which rewrites bits 2 to 4 of that byte and keeps the others; with 1 and
  // delayed, bit 0 is still set afterwards.
  txpool_tx_meta_t meta_with(relay_method m, std::uint8_t byte115 = 0)
  {
    txpool_tx_meta_t meta{};
    reinterpret_cast<unsigned char*>(&meta)[115] = byte115;
    meta.fee = 7;
    meta.set_relay_method(m);
    return meta;
  }

  // Reads the record by its stored offset and not by a field name, so a change in the layout shows
  // up as a failure. Access through unsigned char is allowed for an object of another type.
  unsigned char byte_at(const txpool_tx_meta_t& meta, std::size_t i) { return reinterpret_cast<const unsigned char*>(&meta)[i]; }

  // Checks the encoding in both directions: raw bytes to method, method to bytes over old
  // contents, then the upgrade rule and the category table. No database is involved.
  TEST(relay_encoding, stored_flags_decode_as_the_stored_format_says)
  {
    // Three bytes decide the method. A lone flag names one, and no flag at all means broadcast.
    // Contradictory flags such as {1, 0, 4} also read as broadcast, while an unexpected 2 in byte
    // 112 reads as none. 0xe3 has bits 2 to 4 clear, so it is still broadcast; 0xe7 adds bit 2 and
    // becomes local.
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
      // The casts to int make a failure print the bytes as numbers and not as characters.
      EXPECT_EQ(c.want, meta.get_relay_method()) << int(c.b112) << " " << int(c.b114) << " " << int(c.b115);
    }

    // Setting keeps bits 0, 1 and 5-7 of byte 115 and byte 113.
    const relay_method all_methods[] = {relay_method::none, relay_method::local, relay_method::delayed,
                                        relay_method::private_hop, relay_method::broadcast, relay_method::block};
    for (const relay_method m : all_methods)
    {
      // The record starts with all the relay flags set, so the setter has to clear the old ones as
      // well as write its own. If it left byte 112 at 1 while storing local, the result would be
      // the {1, 0, 4} row above and decode as broadcast.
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

    // An upgrade moves to a higher method alone. From local to broadcast it returns true and
    // clears 0x1c, which is bits 2, 3 and 4 (4 + 8 + 16). Going back to local, or asking for
    // broadcast again, returns false and leaves the method as it was.
    txpool_tx_meta_t meta = meta_with(relay_method::local);
    EXPECT_TRUE(meta.upgrade_relay_method(relay_method::broadcast));
    EXPECT_EQ(0, byte_at(meta, 115) & 0x1c);
    EXPECT_FALSE(meta.upgrade_relay_method(relay_method::local));
    EXPECT_FALSE(meta.upgrade_relay_method(relay_method::broadcast));
    EXPECT_EQ(relay_method::broadcast, meta.get_relay_method());

    // The letters are indexed by the numeric value of the method, so the table depends on none to
    // block being 0 to 5 in that order. A category value of 4, made by a cast, must match nothing.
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

  // Stores one transaction for each method and asks each read about each category, with
  // matches_category as the reference. The has, get, count and walk calls must agree with it and
  // so with one another.
  TEST(db_lmdb_pool, a_table_of_methods_and_categories_through_every_read)
  {
    kavrel_test::lmdb_dir dir;
    BlockchainLMDB db;
    db.open(dir.path(), DBF_FASTEST);
    // The index in this array ties the data together: method i is stored under an id whose byte 0
    // is i + 1, with the blob "blob" followed by i. The walk's callback uses this to work out the
    // expected blob from the id alone.
    const relay_method methods[] = {relay_method::none, relay_method::local, relay_method::delayed,
                                    relay_method::private_hop, relay_method::broadcast, relay_method::block};
    std::vector<crypto::hash> ids;
    db.block_wtxn_start();
    for (int i = 0; i < 6; ++i)
    {
      crypto::hash h{};
      h.data[0] = static_cast<char>(i + 1);
      ids.push_back(h);
      // The record at index 2 alone gets bit 0 of byte 115, which is looked for again after the
      // walks to show that a neighbouring flag survives storage beside the relay method.
      db.add_txpool_tx(h, std::string("blob") + char('0' + i), meta_with(methods[i], i == 2 ? 1 : 0));
    }
    // A duplicate add fails on the metadata and writes no blob.
    EXPECT_THROW(db.add_txpool_tx(ids[0], std::string("other"), meta_with(relay_method::local)), DB_ERROR);
    // The failed add must not spoil the open write transaction: the six earlier records are still
    // committed here, and the first blob still reads "blob0".
    db.block_wtxn_stop();
    EXPECT_EQ("blob0", db.get_txpool_tx_blob(ids[0], relay_category::all));

    const relay_category cats[] = {relay_category::broadcasted, relay_category::relayable,
                                   relay_category::broadcasted_or_none, relay_category::all,
                                   static_cast<relay_category>(4)};
    for (const relay_category cat : cats)
    {
      // The expected count is built from the same matches_category answers that the single reads
      // are held to. For category 4 it stays 0, and the walk must still return true after visiting
      // nothing.
      std::uint64_t want = 0;
      for (int i = 0; i < 6; ++i)
      {
        const bool in = matches_category(methods[i], cat);
        want += in;
        EXPECT_EQ(in, db.txpool_has_tx(ids[i], cat)) << int(cat) << " " << i;
        // The two forms of the blob read treat a miss differently. The one with an output argument
        // returns false and leaves the argument as it was, which the preset text proves; the one
        // that returns the blob throws.
        blobdata bd = "untouched";
        EXPECT_EQ(in, db.get_txpool_tx_blob(ids[i], bd, cat));
        EXPECT_EQ(in ? std::string("blob") + char('0' + i) : std::string("untouched"), bd);
        if (!in)
          EXPECT_THROW(db.get_txpool_tx_blob(ids[i], cat), DB_ERROR);
      }
      EXPECT_EQ(want, db.get_txpool_tx_count(cat)) << int(cat);
      std::uint64_t seen = 0;
      // The first `true` after the callback asks for blobs, so the blob pointer must be set on
      // each call. The walk returns true when the callback never asked it to stop.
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
    // Index 2 is the delayed record added with bit 0 set. The metadata read here is used again
    // below as the argument of an update that must fail.
    ASSERT_TRUE(db.get_txpool_tx_meta(ids[2], got));
    EXPECT_EQ(1, byte_at(got, 115) & 1) << "double_spend_seen kept";
    EXPECT_EQ(relay_method::delayed, got.get_relay_method());

    // A second process sees the same pool.
    const std::string path = dir.path();
    // The second open happens in a child process because LMDB must not have the same environment
    // open twice in one process. The lambda's 0 stands for success.
    EXPECT_EQ(0, db_lmdb_test::run_in_child([&] {
                BlockchainLMDB other;
                other.open(path, DBF_RDONLY);
                return other.get_txpool_tx_count(relay_category::all) == 6 &&
                               other.get_txpool_tx_blob(ids[5], relay_category::broadcasted) == "blob5"
                           ? 0
                           : 1;
              }));

    // Updating an absent hash is an error, but removing one is not, and neither may end the write
    // transaction, since the removal and the new add below still run in it.
    db.block_wtxn_start();
    crypto::hash absent{};
    absent.data[0] = 99;
    // Written as try and catch instead of EXPECT_THROW so that the message can be compared,
    // including LMDB's own text for MDB_NOTFOUND at its end.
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
    // Adding the same id again works only if the removal took the metadata with it; otherwise the
    // add would throw as the duplicate did above. The method also changes from none to broadcast,
    // so the broadcasted category now finds it.
    db.remove_txpool_tx(ids[0]);
    db.add_txpool_tx(ids[0], std::string("again"), meta_with(relay_method::broadcast));
    db.block_wtxn_stop();
    EXPECT_EQ("again", db.get_txpool_tx_blob(ids[0], relay_category::broadcasted));
  }

  // A walk with blobs whose third record lost its blob: the first two
  // reach the callback, then the walk fails; without blobs it completes.
  TEST(db_lmdb_pool, a_blob_gone_missing_fails_the_walk_after_the_earlier_records)
  {
    chain_db s;
    std::vector<crypto::hash> ids;
    s.db.block_wtxn_start();
    for (int i = 1; i <= 4; ++i)
    {
      crypto::hash h{};
      h.data[31] = static_cast<char>(i);  // the table's order: byte 31 first
      ids.push_back(h);
      s.db.add_txpool_tx(h, std::string("blob") + char('0' + i), meta_with(relay_method::broadcast));
    }
    s.db.block_wtxn_stop();
    // Deletes the third blob and leaves its metadata. The walk goes through the metadata and looks
    // up each blob by hash, so it meets the gap at the third record.
    s.raw_edit("txpool_blob", 0, [&](MDB_txn* txn, MDB_dbi dbi) {
      MDB_val k{sizeof(ids[2]), &ids[2]};
      ASSERT_EQ(0, ::mdb_del(txn, dbi, &k, nullptr));
    });
    // The ids are collected outside the try block, so what the callback saw before the exception
    // can still be compared: the first two, in key order.
    std::vector<crypto::hash> seen;
    try
    {
      s.db.for_all_txpool_txes(
          [&](const crypto::hash& h, const txpool_tx_meta_t&, const blobdata_ref*) {
            seen.push_back(h);
            return true;
          },
          true, relay_category::all);
      ADD_FAILURE() << "the walk passed a record without its blob";
    }
    catch (const DB_ERROR& e)
    {
      EXPECT_EQ(std::string("Failed to find txpool tx blob to match metadata"), e.what());
    }
    EXPECT_EQ(std::vector<crypto::hash>(ids.begin(), ids.begin() + 2), seen);
    // Without blobs the blob table plays no part, so the same damaged pool gives all four records
    // and the walk returns true.
    std::size_t without_blobs = 0;
    EXPECT_TRUE(s.db.for_all_txpool_txes([&](const crypto::hash&, const txpool_tx_meta_t&, const blobdata_ref*) {
      return ++without_blobs, true;
    }, false, relay_category::all));
    EXPECT_EQ(4u, without_blobs);
  }

  // The records kept aside for alternative blocks: one value each, the
  // 192-byte record then the blob (read back by mdb_dump), replaced by a
  // second add, deleted (an absent one is no failure), walked in key order
  // until the callback stops, written only inside a write transaction, and
  // dropped with the alternative blocks in one transaction. The pool's own
  // tables never see them.
  TEST(db_lmdb_pool, records_kept_aside_are_replaced_walked_and_dropped_with_the_alternative_blocks)
  {
    kavrel_test::lmdb_dir dir;
    BlockchainLMDB db;
    db.open(dir.path(), DBF_FASTEST);
    crypto::hash ids[3] = {};
    for (int i = 0; i < 3; ++i)
      ids[i].data[31] = static_cast<char>(i + 1);  // the table's order: byte 31 first
    // Two records that differ both in method and in byte 115, so that a replacement which kept the
    // old metadata would be noticed.
    const txpool_tx_meta_t first = meta_with(relay_method::block, 2), second = meta_with(relay_method::broadcast);
    db.block_wtxn_start();
    // The order of adds is part of the case. ids[1] goes in before ids[0], which shows that the
    // walk follows keys and not insertion. Its second add swaps `second` for `first`, and ids[2]
    // is removed, so both remaining records carry `first`; the callback below counts on that. An
    // empty blob is accepted too.
    db.add_txpool_aside(ids[1], std::string("one"), second);
    db.add_txpool_aside(ids[0], std::string("zero"), first);
    db.add_txpool_aside(ids[1], std::string("uno"), first);
    db.add_txpool_aside(ids[2], std::string(), second);
    db.remove_txpool_aside(ids[2]);
    crypto::hash absent{};
    absent.data[0] = 99;
    db.remove_txpool_aside(absent);
    // Gives drop_alt_blocks something to drop, so the zero from get_alt_block_count at the end
    // means something. Its key is the hash that was just removed from the table of aside records
    // without a failure.
    db.add_alt_block(absent, alt_block_data_t{}, std::string("block"));
    db.block_wtxn_stop();
    EXPECT_THROW(db.add_txpool_aside(ids[2], std::string("x"), first), DB_ERROR) << "outside a write transaction";
    EXPECT_THROW(db.remove_txpool_aside(ids[0]), DB_ERROR);

    // The raw bytes of the metadata, which the stored value must begin with. For ids[0] the whole
    // value is these bytes followed by "zero", with nothing between them.
    const std::string record(reinterpret_cast<const char*>(&first), sizeof(first));
    const kavrel_test::lmdb_dump_result dumped = kavrel_test::lmdb_dump(dir.path(), "txpool_aside");
    ASSERT_EQ(2u, dumped.records.size());
    EXPECT_EQ(std::string(ids[0].data, sizeof(ids[0].data)), dumped.records[0].first);
    EXPECT_EQ(record + "zero", dumped.records[0].second);
    EXPECT_EQ(record + "uno", dumped.records[1].second);
    // The records kept aside must not be counted as pool transactions, even under the widest
    // category.
    EXPECT_EQ(0u, db.get_txpool_tx_count(relay_category::all));

    std::vector<std::pair<crypto::hash, std::string>> walked;
    // The callback returns false once `stop_after` records were seen. With two records stored,
    // walk(3) never reaches its limit and returns true, while walk(1) stops at the first and
    // returns false.
    const auto walk = [&](std::size_t stop_after) {
      walked.clear();
      return db.for_all_txpool_aside(
          [&](const crypto::hash& id, const txpool_tx_meta_t& meta, const blobdata_ref& blob) {
            EXPECT_EQ(0, std::memcmp(&meta, &first, sizeof(meta)));
            walked.emplace_back(id, std::string(blob.data(), blob.size()));
            return walked.size() < stop_after;
          });
    };
    EXPECT_TRUE(walk(3));
    EXPECT_EQ((std::vector<std::pair<crypto::hash, std::string>>{{ids[0], "zero"}, {ids[1], "uno"}}), walked);
    EXPECT_FALSE(walk(1));
    EXPECT_EQ(1u, walked.size());

    db.drop_alt_blocks();
    EXPECT_EQ(0u, db.get_alt_block_count());
    EXPECT_TRUE(walk(3));
    EXPECT_TRUE(walked.empty()) << "gone with the alternative blocks";
  }

  // A database made before the table lacks it: a read-only open finds no
  // copies and creates nothing, a writable one adds the table empty.
  TEST(db_lmdb_pool, a_database_without_the_records_kept_aside_opens_read_only_and_gains_them_writable)
  {
    kavrel_test::lmdb_dir dir;
    {
      // The first database lives in its own scope, so it is gone before the raw environment below
      // opens the same directory. The pooled transaction shows later that the older tables are
      // still read.
      BlockchainLMDB db;
      db.open(dir.path(), 0);
      db.block_wtxn_start();
      db.add_txpool_tx(crypto::hash{}, std::string("pooled"), meta_with(relay_method::broadcast));
      db.block_wtxn_stop();
    }
    {
      MDB_env* env;
      ASSERT_EQ(0, ::mdb_env_create(&env));
      // Named tables need this limit, and LMDB accepts it only between mdb_env_create and
      // mdb_env_open.
      ASSERT_EQ(0, ::mdb_env_set_maxdbs(env, 32));
      ASSERT_EQ(0, ::mdb_env_open(env, dir.path().c_str(), 0, 0644));
      MDB_txn* txn;
      ASSERT_EQ(0, ::mdb_txn_begin(env, nullptr, 0, &txn));
      MDB_dbi dbi;
      ASSERT_EQ(0, ::mdb_dbi_open(txn, "txpool_aside", 0, &dbi));
      // The last argument, 1, removes the table itself. With 0 it would be emptied but still
      // exist, and the opens below would have no missing table to deal with.
      ASSERT_EQ(0, ::mdb_drop(txn, dbi, 1));
      ASSERT_EQ(0, ::mdb_txn_commit(txn));
      ::mdb_env_close(env);
    }
    // Confirms that the table is really gone before the opens are tried. lmdb_tables gives the
    // number of entries by table name, so count is 0 for a missing table, where an empty one would
    // give 1.
    ASSERT_EQ(0u, kavrel_test::lmdb_tables(dir.path()).count("txpool_aside"));
    {
      BlockchainLMDB db;
      // A read-only open cannot create the table, so it has to succeed without it. The walk then
      // behaves as over an empty table: it returns true and never calls back.
      db.open(dir.path(), DBF_RDONLY);
      ASSERT_TRUE(db.is_open());
      EXPECT_EQ("pooled", db.get_txpool_tx_blob(crypto::hash{}, relay_category::all));
      std::size_t seen = 0;
      EXPECT_TRUE(db.for_all_txpool_aside([&](const crypto::hash&, const txpool_tx_meta_t&, const blobdata_ref&) {
        return ++seen, true;
      }));
      EXPECT_EQ(0u, seen);
    }
    EXPECT_EQ(0u, kavrel_test::lmdb_tables(dir.path()).count("txpool_aside")) << "a read-only open writes nothing";
    {
      BlockchainLMDB db;
      // The same directory opened writable gets the table, and an add works at once. The final
      // counts show one record in it and the earlier pool record still in place.
      db.open(dir.path(), 0);
      ASSERT_TRUE(db.is_open());
      db.block_wtxn_start();
      db.add_txpool_aside(crypto::hash{}, std::string("aside"), meta_with(relay_method::block));
      db.block_wtxn_stop();
    }
    const auto tables = kavrel_test::lmdb_tables(dir.path());
    EXPECT_EQ(1u, tables.at("txpool_aside"));
    EXPECT_EQ(1u, tables.at("txpool_meta"));
  }

  // Mend: a failing duplicate count raised nothing and read as an amount
  // with no outputs.
  TEST(db_lmdb_outputs, a_failing_output_count_is_an_error_not_zero)
  {
    KAVREL_NEEDS_DB_FAULTS();
    chain_db s;
    // The count is taken before the fault is planted. It must be above zero, or a failure read as
    // "no outputs" could not be told from the right answer.
    const std::uint64_t n = s.db.get_num_outputs(0);
    ASSERT_GT(n, 0u);
    db_lmdb_test::fault_scope faults;
    // Plants one failure in mdb_cursor_count. The first read after it must throw; the second must
    // give the old number again, so the failed call may leave nothing behind that affects later
    // reads.
    lmdb_calls::fail_call(lmdb_calls::call::cursor_count, MDB_CORRUPTED);
    EXPECT_THROW(s.db.get_num_outputs(0), DB_ERROR);
    EXPECT_EQ(n, s.db.get_num_outputs(0));
  }

  // Holds the bulk reads to the single ones, index by index, and pins down what happens with a
  // closed database, a missing index and a repeated index.
  TEST(db_lmdb_outputs, bulk_lookups_match_single_ones_and_refuse_what_is_not_there)
  {
    chain_db s;
    BlockchainLMDB& db = s.db;
    const std::uint64_t n = db.get_num_outputs(0);
    ASSERT_GE(n, 5u);
    // The amounts given to a bulk read are either one for all the offsets or one for each. Two
    // amounts for three offsets fit neither form.
    const std::uint64_t one[] = {0}, two[] = {0, 0};
    std::vector<output_data_t> outs;
    db.close();
    EXPECT_THROW(db.get_output_key(quex::span<const std::uint64_t>(two, 2), {0, 1, 2}, outs), DB_ERROR);
    db.open(s.dir.path(), DBF_FASTEST);

    // With the last argument true, a missing index ends the read early and does not throw. The
    // result holds indices 0 and 1 and not 3 and 4, although those exist, because they come after
    // the gap.
    db.get_output_key(quex::span<const std::uint64_t>(one, 1), {0, 1, n + 5, 3, 4}, outs, true);
    ASSERT_EQ(2u, outs.size());
    try
    {
      // The same request with the argument false throws. The message must carry the amount, the
      // index asked for, the number of outputs stored and the height, which is the count of
      // blocks, 12.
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
      // Asking for the same index twice gives two equal entries. Repeats are not merged, so
      // callers can match answers to requests by position.
      std::vector<tx_out_index> twice;
      db.get_output_tx_and_index(0, {i, i}, twice);
      ASSERT_EQ(2u, twice.size());
      EXPECT_EQ(db.get_output_tx_and_index(0, i), twice[0]);
      EXPECT_EQ(twice[0], twice[1]);
    }
    // Indices run from 0 to n - 1, so n is the first missing one and the nearest to an off-by-one
    // mistake.
    EXPECT_THROW(db.get_output_key(0, n), OUTPUT_DNE);
    EXPECT_THROW(db.get_output_tx_and_index(0, n), OUTPUT_DNE);
  }

  // Hardening: a record of the wrong size is refused, never read past.
  TEST(db_lmdb_outputs, a_short_output_record_is_refused)
  {
    chain_db s;
    const std::uint64_t amount = 1234567;
    // Plants a 16-byte record under an amount of its own. In an MDB_DUPFIXED table the duplicates
    // of one key share one size, so a short record could not be put beside proper ones. Its bytes
    // are zero, and index 0 is the one looked up.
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
    // The callback returns false on its second call, so the walk must stop there, return false and
    // make no third call.
    std::size_t calls = 0;
    EXPECT_FALSE(s.db.for_all_transactions([&](const crypto::hash&, const transaction&) { return ++calls < 2; }, false));
    EXPECT_EQ(2u, calls);

    const crypto::hash victim = get_transaction_hash(small_chain().block_at(5).blk.miner_tx);
    // tx_exists fills in the number that the transaction tables are keyed by. It has to be asked
    // for before the record is deleted, and the deletion leaves the hash index alone, so the walk
    // still meets this transaction.
    std::uint64_t id = 0;
    ASSERT_TRUE(s.db.tx_exists(victim, id));
    s.raw_edit("txs_pruned", MDB_INTEGERKEY, [&](MDB_txn* txn, MDB_dbi dbi) {
      MDB_val k{sizeof(id), &id};
      ASSERT_EQ(0, ::mdb_del(txn, dbi, &k, nullptr));
    });
    // Both kinds of walk need the pruned part: the whole form puts the prunable part after it. So
    // both must throw.
    for (const bool pruned : {true, false})
      EXPECT_THROW(s.db.for_all_transactions([](const crypto::hash&, const transaction&) { return true; }, pruned), DB_ERROR);
  }

  // Mend: a block record changed on disk below the blocks open checks was
  // served as it was found; a peer or wallet that got it failed with no
  // word of the database. Read under its id or its height for an answer, it
  // is now a database error naming the file and the height, and no answer
  // holds it; its neighbours are still served.
  TEST(db_lmdb_reads, a_damaged_block_is_an_error_naming_its_height_never_an_answer)
  {
    constexpr std::uint64_t victim = 5;
    const built_block b = small_chain().block_at(victim);
    // The offset of the previous id is searched for, so it does not depend on how many bytes the
    // fields before it take.
    const std::size_t prev_at = b.blob.find(std::string(reinterpret_cast<const char*>(&b.blk.prev_id), 32));
    ASSERT_NE(std::string::npos, prev_at);
    const struct
    {
      const char* what;
      std::size_t offset;
      // The two rows need different checks. A record that no longer parses fails on parsing. One
      // with a changed previous id still parses, but its content no longer hashes to the id it is
      // read under.
      bool parses;
    } cases[] = {{"a byte of its timestamp: it does not parse", 3, false}, {"a byte of its previous id", prev_at + 1, true}};
    using entries = std::vector<std::pair<std::pair<blobdata, crypto::hash>, std::vector<std::pair<crypto::hash, blobdata>>>>;
    for (const auto& c : cases)
    {
      SCOPED_TRACE(c.what);
      chain_db s;
      s.raw_edit("blocks", MDB_INTEGERKEY, [&](MDB_txn* txn, MDB_dbi dbi) {
        std::uint64_t h = victim;
        std::string changed = b.blob;
        // Flipping all the bits changes the byte whatever its value was and keeps the length of
        // the record.
        changed[c.offset] = static_cast<char>(~changed[c.offset]);
        MDB_val k{sizeof(h), &h}, v{changed.size(), changed.data()};
        ASSERT_EQ(0, ::mdb_put(txn, dbi, &k, &v, 0));
      });
      // The start of the message that each refused read must contain: the data file's path and the
      // damaged height.
      const std::string where = s.dir.path() + "/data.mdb is damaged at height " + std::to_string(victim) + ":";
      EXPECT_NE(std::string::npos, kavrel_test::what_of<DB_ERROR>([&] { s.db.get_block_blob(b.hash); }).find(where));
      EXPECT_NE(std::string::npos, kavrel_test::what_of<DB_ERROR>([&] { s.db.get_block(b.hash); }).find(where));
      EXPECT_NE(std::string::npos, kavrel_test::what_of<DB_ERROR>([&] { s.db.get_block_header(b.hash); }).find(where));
      // Reads by height (the fork votes of a start) and walks hand out no
      // record that does not parse, and say where it lies.
      if (!c.parses)
        for (const std::string& what :
             {kavrel_test::what_of<DB_ERROR>([&] { s.db.get_block_from_height(victim); }),
              kavrel_test::what_of<DB_ERROR>([&] {
                s.db.for_blocks_range(0, chain_blocks - 1, [](std::uint64_t, const crypto::hash&, const block&) {
                  return true;
                });
              })})
        {
          // rfind with position 0 matches at the very start or not at all, so this checks a
          // prefix. The two checks after it look for their text anywhere in the message.
          EXPECT_EQ(0u, what.rfind("Failed to parse block from blob retrieved from the db: ", 0)) << what;
          EXPECT_NE(std::string::npos, what.find(where)) << what;
          EXPECT_NE(std::string::npos, what.find("delete it and resync")) << what;
        }
      // The run starts at 2 and throws on reaching height 5, but the blocks already handed out
      // stay in `run`: heights 2, 3 and 4, which is victim - 2 = 3 entries. This must hold for
      // pruned and for whole runs.
      for (const bool pruned : {false, true})
      {
        entries run;
        const std::string what = kavrel_test::what_of<DB_ERROR>(
            [&] { s.db.get_blocks_from(2, 1, 100, 1000, 1u << 30, run, pruned, true, true); });
        EXPECT_NE(std::string::npos, what.find(where)) << what;
        ASSERT_EQ(victim - 2, run.size()) << "the blocks below it, and not it";
        for (std::size_t i = 0; i < run.size(); ++i)
          EXPECT_EQ(small_chain().block_at(2 + i).blob, run[i].first.first);
      }
      // Starting just above the damage, the run must reach the end of the chain: heights 6 to 11,
      // which is 12 - 5 - 1 = 6 blocks.
      const built_block above = small_chain().block_at(victim + 1);
      EXPECT_EQ(above.blob, s.db.get_block_blob(above.hash));
      entries run;
      ASSERT_TRUE(s.db.get_blocks_from(victim + 1, 1, 100, 1000, 1u << 30, run, false, true, true));
      EXPECT_EQ(chain_blocks - victim - 1, run.size());
    }
  }

  // Mend: the block run stepped the pruned and prunable tables with "next"
  // and took whatever record it landed on: with one prunable record gone
  // (a pruned database, or damage) every later whole blob paired a
  // transaction with the next one's prunable part, and no error was told.
  // Each record must now be the expected transaction's: a missing prunable
  // part refuses whole blobs (as damage, or as a pruned database when a
  // seed is stored), a missing pruned part is damage, and what was handed
  // out before is right. Pruned runs never read the prunable parts.
  //
  // Mend: a pruned database keeps no prunable part of a coinbase outside
  // its stripe, and whole blobs were refused there for a block whose
  // coinbase alone lost it, though a coinbase is never served. They are
  // served, and the next transaction's record is found by its id.
  TEST(db_lmdb_reads, a_block_run_never_pairs_a_transaction_with_another_ones_record)
  {
    // The rows below need a block with two transfers, so that a removed record has a next one to
    // be mistaken for, and a block that holds its coinbase alone.
    ASSERT_EQ(2u, small_chain().block_at(6).txs.size());
    ASSERT_EQ(0u, small_chain().block_at(8).txs.size());
    // Each row deletes one record from one table, with or without a pruning seed stored, and then
    // asks for a run of whole or pruned blobs. The outcome depends on the mix: the same missing
    // prunable part counts as damage without a seed, as pruning with one, and does not matter to a
    // pruned run.
    const struct
    {
      const char* what;
      std::uint64_t height;
      bool coinbase;  // the coinbase's record goes, else the first transfer's
      const char* table;
      bool seed, pruned_run;
      const char* told;  // empty: the run succeeds
    } cases[] = {
        {"a prunable part gone, whole blobs", 6, false, "txs_prunable", false, false, "is damaged at height 6: transaction "},
        {"a prunable part gone on a pruned database", 6, false, "txs_prunable", true, false, "the database is pruned at height 6 ("},
        {"a pruned part gone", 6, false, "txs_pruned", false, true, "is damaged at height 6: transaction "},
        {"a prunable part gone, pruned blobs", 6, false, "txs_prunable", false, true, ""},
        {"a coinbase's prunable part gone", 6, true, "txs_prunable", false, false, "is damaged at height 6: transaction "},
        {"a coinbase's prunable part gone on a pruned database, before transfers", 6, true, "txs_prunable", true, false, ""},
        {"a coinbase-only block's prunable part gone on a pruned database", 8, true, "txs_prunable", true, false, ""},
    };
    using entries = std::vector<std::pair<std::pair<blobdata, crypto::hash>, std::vector<std::pair<crypto::hash, blobdata>>>>;
    for (const auto& c : cases)
    {
      SCOPED_TRACE(c.what);
      const built_block b = small_chain().block_at(c.height);
      chain_db s;
      // The number of the transaction whose record will go. It is the key for the deletion below
      // and must also appear in the error, which shows that the message names the right
      // transaction.
      std::uint64_t id = 0;
      ASSERT_TRUE(s.db.tx_exists(c.coinbase ? get_transaction_hash(b.blk.miner_tx) : b.blk.tx_hashes[0], id));
      // Each transaction's own parts, read before the record goes.
      std::unordered_map<crypto::hash, std::pair<blobdata, blobdata>> own;
      // Starts at height 2 like the run, so each transfer the run can serve has an entry. In the
      // pair, first is the whole blob and second the pruned one.
      for (std::uint64_t h = 2; h < chain_blocks; ++h)
        for (const auto& t : small_chain().block_at(h).txs)
        {
          const crypto::hash th = get_transaction_hash(t.first);
          ASSERT_TRUE(s.db.get_tx_blob(th, own[th].first));
          ASSERT_TRUE(s.db.get_pruned_tx_blob(th, own[th].second));
        }
      s.raw_edit(c.table, MDB_INTEGERKEY, [&](MDB_txn* txn, MDB_dbi dbi) {
        MDB_val k{sizeof(id), &id};
        ASSERT_EQ(0, ::mdb_del(txn, dbi, &k, nullptr));
      });
      // The stored key includes the terminating zero, because sizeof counts it: 13 bytes for 12
      // letters. A key written without it would be a different key to LMDB.
      if (c.seed)
        s.raw_edit("properties", 0, [&](MDB_txn* txn, MDB_dbi dbi) {
          static char key[] = "pruning_seed";
          std::uint32_t seed = 0x181;
          MDB_val k{sizeof(key), key}, v{sizeof(seed), &seed};
          ASSERT_EQ(0, ::mdb_put(txn, dbi, &k, &v, 0));
        });
      entries run;
      // what_of gives an empty string when nothing was thrown, which the succeeding rows rely on.
      // EXPECT_TRUE inside the lambda is reached only if the run returns.
      const std::string what = kavrel_test::what_of<DB_ERROR>(
          [&] { EXPECT_TRUE(s.db.get_blocks_from(2, 1, 100, 1000, 1u << 30, run, c.pruned_run, true, false)); });
      if (*c.told)
      {
        EXPECT_NE(std::string::npos, what.find(c.told)) << what;
        EXPECT_NE(std::string::npos, what.find("transaction " + std::to_string(id) + " of its block has no")) << what;
      }
      else
      {
        EXPECT_EQ("", what);
        // Heights 2 to 11 give 12 - 2 = 10 blocks.
        EXPECT_EQ(chain_blocks - 2, run.size());
      }
      // This comparison also runs after a refused run, so the blobs handed out before the
      // exception are checked as well. own.at throws if the run names a transaction outside the
      // map.
      std::size_t served = 0, wrong = 0;
      for (const auto& e : run)
        for (const auto& t : e.second)
        {
          ++served;
          const auto& parts = own.at(t.first);
          wrong += t.second != (c.pruned_run ? parts.second : parts.first);
        }
      EXPECT_EQ(0u, wrong) << "of " << served << " blobs served";
    }
  }

  // Rebuilds the distribution from a walk over the amount-0 outputs, then compares block runs with
  // the stored blobs read one at a time.
  TEST(db_lmdb_outputs, distribution_and_block_runs_match_the_stored_chain)
  {
    chain_db s;
    BlockchainLMDB& db = s.db;
    std::vector<std::uint64_t> dist;
    std::uint64_t base = 42;
    // A start height equal to the number of blocks is past the end: the call returns false and
    // must leave `base` at 42.
    EXPECT_FALSE(db.get_output_distribution(0, chain_blocks, 0, dist, base));
    EXPECT_EQ(42u, base);
    // Here an end height of 0 means up to the top block, so the result has one entry for each of
    // the twelve blocks.
    ASSERT_TRUE(db.get_output_distribution(0, 0, 0, dist, base));
    ASSERT_EQ(chain_blocks, dist.size());
    EXPECT_EQ(0u, base);
    // Counts the outputs at each height from the walk. at() throws for a height outside the chain,
    // so a wrong height cannot write past the vector.
    std::vector<std::uint64_t> per_block(chain_blocks, 0);
    EXPECT_TRUE(db.for_all_outputs(0, [&](std::uint64_t h) { return ++per_block.at(h), true; }));
    std::uint64_t sum = 0;
    // The entries are running totals, not counts for one block: if the first blocks held 1, 1 and
    // 3 outputs, the entries would be 1, 2 and 5. The last one therefore equals the number of
    // amount-0 outputs.
    for (std::uint64_t h = 0; h < chain_blocks; ++h)
      EXPECT_EQ(sum += per_block[h], dist[h]) << h;
    EXPECT_EQ(db.get_num_outputs(0), dist.back());

    using entries = std::vector<std::pair<std::pair<blobdata, crypto::hash>, std::vector<std::pair<crypto::hash, blobdata>>>>;
    entries run;
    // Starting at the height of the chain, or allowing no blocks, is not a failure: the call
    // returns true and the run stays empty.
    EXPECT_TRUE(db.get_blocks_from(chain_blocks, 1, 10, 100, 1000000, run, false, true, false));
    EXPECT_TRUE(db.get_blocks_from(2, 1, 0, 100, 1000000, run, false, true, false));
    EXPECT_TRUE(run.empty());
    // The minimum of three blocks outranks a size limit of 0, so exactly heights 2, 3 and 4 come
    // back.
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
    // The whole chain in pruned form, with limits too large to matter, so that each pruned blob in
    // the run can be held against the single read.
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

namespace db_lmdb_long_chain_reads_test
{
  using namespace quillstone;
  using db_lmdb_test::recorded_output;
  using db_lmdb_test::recorded_tx;
  using db_lmdb_test::shared_chain;

  using run_entries = std::vector<std::pair<std::pair<blobdata, crypto::hash>, std::vector<std::pair<crypto::hash, blobdata>>>>;

  // The encoded points G and H of the commitment formula. G serves only to confirm which base
  // point libsodium uses; H is an actual operand.
  const std::string G_hex = "5866666666666666666666666666666666666666666666666666666666666666";
  const std::string H_hex = "8b655970153799af2aeadc9ff1add0ea6c7251d54154cfa92c173a0dd39c1f94";

  // Takes two hex digits for each byte, so "58" becomes 88. It needs 64 digits; a string that ends
  // earlier makes substr or stoi throw.
  std::array<unsigned char, 32> bytes_of(const std::string& hex)
  {
    std::array<unsigned char, 32> out{};
    for (std::size_t i = 0; i < 32; ++i)
      out[i] = static_cast<unsigned char>(std::stoi(hex.substr(2 * i, 2), nullptr, 16));
    return out;
  }

  // amount*H + 1*G with libsodium's ed25519 arithmetic.
  rct::key plain_commitment(std::uint64_t amount)
  {
    // The amount becomes a 32-byte little-endian scalar with its upper 24 bytes zero: 258 gives
    // n[0] = 2 and n[1] = 1.
    std::array<unsigned char, 32> n{}, one{}, aH{}, G{}, sum{};
    for (int i = 0; i < 8; ++i)
      n[i] = static_cast<unsigned char>(amount >> (8 * i));
    one[0] = 1;
    const auto H = bytes_of(H_hex);
    // The noclamp forms are needed because the usual ones alter bits of the scalar and would
    // compute another multiple of the point. libsodium also reports failure when the result is the
    // identity, so an amount of 0 ends in the exception; callers must pass a positive one.
    if (crypto_scalarmult_ed25519_noclamp(aH.data(), n.data(), H.data()) != 0 ||
        crypto_scalarmult_ed25519_base_noclamp(G.data(), one.data()) != 0 ||
        crypto_core_ed25519_add(sum.data(), aH.data(), G.data()) != 0)
      throw std::runtime_error("libsodium refused a point");
    // With a scalar of 1 the product is the base point itself, which makes this a direct check
    // against the constant.
    if (G != bytes_of(G_hex))
      throw std::runtime_error("libsodium's base point is not G");
    rct::key k;
    std::memcpy(k.bytes, sum.data(), 32);
    return k;
  }

  bool same_key(const rct::key& a, const rct::key& b) { return std::memcmp(a.bytes, b.bytes, 32) == 0; }

  // The chain opened read only for one case.
  struct long_chain
  {
    // Read only, so a case cannot change the chain that the others share. The body runs after both
    // members are constructed, so `chain` already refers to the shared chain when its directory is
    // asked for.
    long_chain() : chain(db_lmdb_test::the_shared_chain()) { db.open(chain.dir(), DBF_RDONLY); }
    ~long_chain() { db.close(); }
    const shared_chain& chain;
    BlockchainLMDB db;
  };

  // Every output by (amount, index) and by global id, one at a time and in
  // bulk, against the builder's records; commitments of plain amounts and
  // of miner outputs against libsodium's amount*H + G.
  TEST(db_lmdb_long_chain, every_output_reads_back_as_the_builder_made_it)
  {
    long_chain s;
    BlockchainLMDB& db = s.db;
    // The position in this vector is the output's global id; the loop below uses it both as the
    // index here and as the id in the database.
    const std::vector<recorded_output>& outs = s.chain.outputs();
    for (const auto& [amount, n] : s.chain.per_amount())
      ASSERT_EQ(n, db.get_num_outputs(amount)) << amount;
    // An amount that was never used counts as zero outputs and is not an error.
    EXPECT_EQ(0u, db.get_num_outputs(12345));
    ASSERT_LT(1u, s.chain.per_amount().size()) << "plain amounts from the genesis miner transaction";

    // The commitment is compared only where the builder recorded one. The other outputs are held
    // against plain_commitment instead, some of them by sampling.
    const auto same_output = [](const recorded_output& o, const output_data_t& d) {
      return std::memcmp(&o.key, &d.pubkey, 32) == 0 && o.unlock_time == d.unlock_time && o.height == d.height &&
             (!o.has_commitment || same_key(o.commitment, d.commitment));
    };
    // Keeps one read transaction open across the loop, so its thousands of single reads share one
    // view of the database.
    db.block_rtxn_start();
    std::vector<std::uint64_t> amounts, offsets, ids;
    std::size_t wrong = 0, commitments_checked = 0;
    for (std::uint64_t id = 0; id < outs.size(); ++id)
    {
      const recorded_output& o = outs[id];
      wrong += !same_output(o, db.get_output_key(o.amount, o.amount_index));
      const tx_out_index by_global = db.get_output_tx_and_index_from_global(id);
      wrong += by_global != tx_out_index(o.tx, o.local_index);
      wrong += db.get_output_tx_and_index(o.amount, o.amount_index) != by_global;
      amounts.push_back(o.amount);
      offsets.push_back(o.amount_index);
      ids.push_back(id);
      // Plain amounts, and every 97th miner output stored under amount 0.
      if (o.amount != 0 || (!o.has_commitment && id % 97 == 0))
      {
        const output_data_t d = db.get_output_key(o.amount, o.amount_index, true);
        // Uses the amount paid and not the amount the output is filed under: miner outputs may be
        // stored under 0 while their commitment is to what was really paid.
        wrong += !same_key(plain_commitment(o.paid), d.commitment);
        ++commitments_checked;
      }
    }
    db.block_rtxn_stop();
    EXPECT_EQ(0u, wrong);
    // Shows that the filter in the loop let enough outputs through, since a sample that matched
    // nothing would pass without a word.
    EXPECT_LT(100u, commitments_checked);

    // Bulk, in a shuffled order: amount by amount, and all amounts at once.
    std::mt19937_64 rng(68);
    // The fixed seed gives the generator the same sequence on each run, so a failure can be
    // repeated with the same library. The shuffle mixes amounts and indices, which a sorted
    // request would not.
    std::vector<std::size_t> order(outs.size());
    std::iota(order.begin(), order.end(), 0);
    std::shuffle(order.begin(), order.end(), rng);
    std::vector<std::uint64_t> a2, o2, i2;
    for (const std::size_t i : order)
    {
      a2.push_back(amounts[i]);
      o2.push_back(offsets[i]);
      i2.push_back(ids[i]);
    }
    std::vector<output_data_t> bulk;
    // One amount for each offset. The answers must come back in the order of the request, because
    // entry j is compared with outs[order[j]] below, whatever order the reads were done in.
    db.get_output_key(quex::span<const std::uint64_t>(a2.data(), a2.size()), o2, bulk);
    ASSERT_EQ(outs.size(), bulk.size());
    std::vector<tx_out_index> by_global;
    db.get_output_tx_and_index_from_global(i2, by_global);
    ASSERT_EQ(outs.size(), by_global.size());
    std::vector<std::uint64_t> zero_offsets;
    std::vector<std::size_t> zero_ids;
    for (std::size_t j = 0; j < order.size(); ++j)
    {
      const recorded_output& o = outs[order[j]];
      wrong += !same_output(o, bulk[j]);
      wrong += by_global[j] != tx_out_index(o.tx, o.local_index);
      if (o.amount == 0)
      {
        zero_offsets.push_back(o.amount_index);
        zero_ids.push_back(order[j]);
      }
    }
    const std::uint64_t zero = 0;
    // The other form: a single amount that applies to all the offsets. zero_ids keeps the global
    // id for each offset, so the answers can be traced back to the builder's records.
    db.get_output_key(quex::span<const std::uint64_t>(&zero, 1), zero_offsets, bulk);
    std::vector<tx_out_index> by_amount;
    db.get_output_tx_and_index(0, zero_offsets, by_amount);
    ASSERT_EQ(zero_offsets.size(), bulk.size());
    ASSERT_EQ(zero_offsets.size(), by_amount.size());
    for (std::size_t j = 0; j < zero_ids.size(); ++j)
    {
      const recorded_output& o = outs[zero_ids[j]];
      wrong += !same_output(o, bulk[j]);
      wrong += by_amount[j] != tx_out_index(o.tx, o.local_index);
    }
    EXPECT_EQ(0u, wrong);
  }

  // The amount-0 distribution is the count of the builder's outputs at or
  // below each height; the histogram's unlocked edge lies between H - 10
  // and H - 9; the recent count starts at the cutoff's block.
  TEST(db_lmdb_long_chain, distribution_and_histogram_count_the_builders_outputs)
  {
    long_chain s;
    BlockchainLMDB& db = s.db;
    // The number of blocks, so the top block is at H - 1.
    const std::uint64_t H = s.chain.height();
    std::vector<std::uint64_t> at_height(H, 0);
    for (const recorded_output& o : s.chain.outputs())
      if (o.amount == 0)
        ++at_height[o.height];
    // From the first block, from the middle and from the top block alone, which leaves a single
    // entry.
    for (const std::uint64_t from : {std::uint64_t(0), std::uint64_t(5000), H - 1})
    {
      std::vector<std::uint64_t> dist;
      std::uint64_t base = 99;
      ASSERT_TRUE(db.get_output_distribution(0, from, 0, dist, base));
      EXPECT_EQ(0u, base);
      ASSERT_EQ(H - from, dist.size());
      std::uint64_t sum = 0, wrong = 0;
      // The sum runs from height 0 even when the request starts later, because the first entry
      // already includes the outputs below `from` while `base` stays 0. From H - 1 the one entry
      // is the total.
      for (std::uint64_t h = 0; h < H; ++h)
      {
        sum += at_height[h];
        if (h >= from)
          wrong += dist[h - from] != sum;
      }
      EXPECT_EQ(0u, wrong) << from;
      EXPECT_EQ(s.chain.per_amount().at(0), dist.back());
    }

    // Both ends are included, so count_up_to(H - 10, H - 20) covers eleven blocks.
    const auto count_up_to = [&](std::uint64_t top, std::uint64_t bottom = 0) {
      std::uint64_t n = 0;
      for (std::uint64_t h = bottom; h <= top; ++h)
        n += at_height[h];
      return n;
    };
    // Both blocks beside the unlocked edge must hold outputs; if either were empty, an edge placed
    // one block off would give the same counts.
    ASSERT_GT(at_height[H - 9], 0u);
    ASSERT_GT(at_height[H - 10], 0u);
    const std::uint64_t total = s.chain.per_amount().at(0), unlocked = count_up_to(H - 10);
    EXPECT_EQ(total - unlocked, count_up_to(H - 1, H - 9)) << "outputs from H - 9 up are locked";
    const std::uint64_t cutoff = db.get_block_timestamp(H - 20);
    const std::uint64_t recent = count_up_to(H - 10, H - 20);
    // Leaves the largest nonzero amount and its count, since the loop overwrites them at each step
    // and an ordered map ends with its largest key.
    std::uint64_t plain = 0, plain_count = 0;
    for (const auto& [amount, n] : s.chain.per_amount())
      if (amount != 0)
      {
        plain = amount;
        plain_count = n;
      }
    using entry = std::tuple<std::uint64_t, std::uint64_t, std::uint64_t>;
    // Each wanted entry is (total, unlocked, recent), and parts not asked for stay 0. A cutoff
    // fills in the unlocked count even without the flag, and recent outputs are counted among the
    // unlocked ones. With a minimum of 0 an unused amount is listed with zeros; with plain_count +
    // 1 it drops out together with `plain`.
    const struct
    {
      const char* what;
      std::vector<std::uint64_t> amounts;
      bool unlocked;
      std::uint64_t cutoff, min_count;
      std::map<std::uint64_t, entry> want;
    } cases[] = {
        {"totals only", {0, plain}, false, 0, 0, {{0, {total, 0, 0}}, {plain, {plain_count, 0, 0}}}},
        {"unlocked", {0}, true, 0, 0, {{0, {total, unlocked, 0}}}},
        {"recent from the cutoff's block", {0}, true, cutoff, 0, {{0, {total, unlocked, recent}}}},
        {"recent without the unlocked flag", {0}, false, cutoff, 0, {{0, {total, unlocked, recent}}}},
        {"all unlocked outputs recent", {plain}, true, 1, 0, {{plain, {plain_count, plain_count, plain_count}}}},
        {"an amount without outputs", {12345, plain}, false, 0, 0, {{12345, {0, 0, 0}}, {plain, {plain_count, 0, 0}}}},
        {"below the minimum count", {12345, plain, 0}, false, 0, plain_count + 1, {{0, {total, 0, 0}}}},
    };
    for (const auto& c : cases)
      EXPECT_EQ(c.want, db.get_output_histogram(c.amounts, c.unlocked, c.cutoff, c.min_count)) << c.what;
    // An empty list of amounts asks for all of them, so the answer must match the builder's whole
    // table.
    std::map<std::uint64_t, entry> every;
    for (const auto& [amount, n] : s.chain.per_amount())
      every[amount] = entry{n, 0, 0};
    EXPECT_EQ(every, db.get_output_histogram({}, false, 0, 0));

    // With no blocks there is no height to count back from for the unlocked edge, and the result
    // must be an empty map.
    kavrel_test::lmdb_dir empty_dir;
    BlockchainLMDB empty;
    empty.open(empty_dir.path(), DBF_FASTEST);
    EXPECT_TRUE(empty.get_output_histogram({}, true, 0, 0).empty());
  }

  // Runs for peers under a table of budgets: the expected lengths follow
  // the builder's h % 4 transfers a block; every blob is the one the
  // transaction reads return.
  TEST(db_lmdb_long_chain, block_runs_keep_their_budgets_and_carry_the_stored_blobs)
  {
    long_chain s;
    BlockchainLMDB& db = s.db;
    const std::uint64_t H = s.chain.height();
    // Ties the transfer counts used in the table to the builder: 4001 % 4 is 1, so the blocks from
    // 4001 on hold 1, 2, 3, 0, 1, 2, 3 transfers.
    ASSERT_EQ(1u, kavrel_test::chain_builder::tx_count(4001));
    std::vector<crypto::hash> coinbase(H);
    for (const recorded_tx& t : s.chain.txs())
      if (t.coinbase)
        coinbase[t.height] = t.hash;
    // Bytes of a whole run of `n` blocks from `start`: blocks and their
    // transfers' whole blobs.
    const auto run_bytes = [&](std::uint64_t start, std::uint64_t n) {
      std::size_t bytes = 0;
      for (std::uint64_t h = start; h < start + n; ++h)
      {
        const kavrel_test::built_block b = db_lmdb_test::shared_builder().block_at(h);
        bytes += b.blob.size();
        for (const auto& t : b.txs)
          bytes += t.second.size();
      }
      return bytes;
    };
    // The exact size of heights 100 to 109. The rows with one byte less and one byte more place
    // the size limit on either side of it.
    const std::size_t ten = run_bytes(100, 10);
    constexpr std::size_t big = std::size_t(1) << 40;
    // Limits are checked before a block is taken, and a block is never split. From 4001 six blocks
    // give 9 transfers, below 10, so a seventh is added and the run ends at 12. With coinbases
    // counted the sums are 2, 5, 9 and 10, which makes four blocks. Likewise `ten` - 1 bytes still
    // takes the tenth block, and `ten` + 1 needs an eleventh.
    const struct
    {
      const char* what;
      std::uint64_t start;
      std::size_t min_blocks, max_blocks, max_txs, max_size;
      bool pruned, skip_coinbase;
      std::size_t want;
    } cases[] = {
        {"start at the top", H, 1, 10, 100, big, false, true, 0},
        {"no blocks allowed", 2, 1, 0, 100, big, false, true, 0},
        {"no bytes, three blocks at least", 2, 3, 100, 100, 0, false, true, 3},
        {"ten transfers, coinbase skipped", 4001, 1, 100, 10, big, false, true, 7},
        {"ten transactions, coinbase counted", 4001, 1, 100, 10, big, false, false, 4},
        {"the chain's end", H - 5, 1, 100, 1000, big, true, true, 5},
        {"one byte", 7, 1, 100, 1000, 1, false, true, 1},
        {"exactly ten blocks of bytes", 100, 1, 100, 1000, ten, false, true, 10},
        {"one byte less", 100, 1, 100, 1000, ten - 1, false, true, 10},
        {"one byte more", 100, 1, 100, 1000, ten + 1, false, true, 11},
        {"a thousand blocks", 3000, 1, 1000, 100000, big, false, true, 1000},
        {"a thousand blocks pruned", 3000, 1, 1000, 100000, big, true, false, 1000},
    };
    std::size_t wrong = 0;
    for (const auto& c : cases)
    {
      SCOPED_TRACE(c.what);
      run_entries run;
      ASSERT_TRUE(db.get_blocks_from(c.start, c.min_blocks, c.max_blocks, c.max_txs, c.max_size, run, c.pruned,
                                     c.skip_coinbase, true));
      ASSERT_EQ(c.want, run.size());
      for (std::size_t i = 0; i < run.size(); ++i)
      {
        const std::uint64_t h = c.start + i;
        wrong += run[i].first.first != db.get_block_blob_from_height(h);
        wrong += run[i].first.second != coinbase[h];
        // The expected hashes come from the stored block itself, so the order of its transfers is
        // checked along with their number.
        const std::vector<crypto::hash> hashes = db.get_block_from_height(h).tx_hashes;
        wrong += run[i].second.size() != hashes.size();
        // Bounded by both lengths: a mismatch was counted on the line before and must not become a
        // read past the shorter list.
        for (std::size_t j = 0; j < run[i].second.size() && j < hashes.size(); ++j)
        {
          blobdata stored;
          if (!(c.pruned ? db.get_pruned_tx_blob(hashes[j], stored) : db.get_tx_blob(hashes[j], stored)))
            ++wrong;
          wrong += run[i].second[j].first != hashes[j] || run[i].second[j].second != stored;
        }
      }
    }
    EXPECT_EQ(0u, wrong);
  }

  // Whole-table walks visit every item once, in the table's key order, and
  // stop at the first false from the callback.
  TEST(db_lmdb_long_chain, walks_visit_each_item_once_in_key_order_and_stop_when_told)
  {
    long_chain s;
    BlockchainLMDB& db = s.db;
    const std::uint64_t H = s.chain.height();
    const kavrel_test::chain_builder& builder = db_lmdb_test::shared_builder();

    std::uint64_t next = 0, wrong = 0;
    EXPECT_TRUE(db.for_blocks_range(0, H - 1, [&](std::uint64_t h, const crypto::hash& hash, const block&) {
      // The comparison with `next++` stands first, so the counter advances on each call even when
      // the heights differ. It catches skipped, repeated and out-of-order blocks.
      wrong += h != next++ || hash != builder.hash(h);
      return true;
    }));
    EXPECT_EQ(H, next);
    EXPECT_EQ(0u, wrong);
    // An end beyond the chain is cut at the top block: H - 3 to H + 5 gives three blocks. A start
    // at H visits nothing and still returns true. Stopping after 4 from height 10 gives 10 to 13
    // and false.
    const struct
    {
      std::uint64_t from, to;
      std::uint64_t stop_after;  // 0: never
      bool result;
      std::uint64_t first, count;
    } ranges[] = {
        {0, 0, 0, true, 0, 1},          {5, 9, 0, true, 5, 5},      {H - 3, H + 5, 0, true, H - 3, 3},
        {H - 1, H - 1, 0, true, H - 1, 1}, {H, H + 1, 0, true, 0, 0}, {10, 20, 4, false, 10, 4},
        {0, H - 1, 1, false, 0, 1},
    };
    for (const auto& r : ranges)
    {
      std::vector<std::uint64_t> seen;
      EXPECT_EQ(r.result, db.for_blocks_range(r.from, r.to, [&](std::uint64_t h, const crypto::hash& hash, const block& b) {
        seen.push_back(h);
        // The builder spaces its blocks 120 seconds apart, so height 10 must carry 1700001200.
        // This shows that the callback gets the block belonging to its height.
        wrong += hash != builder.hash(h) || b.timestamp != 1700000000 + 120 * h;
        return r.stop_after == 0 || seen.size() < r.stop_after;
      })) << r.from << "-" << r.to;
      std::vector<std::uint64_t> want(r.count);
      std::iota(want.begin(), want.end(), r.first);
      EXPECT_EQ(want, seen) << r.from << "-" << r.to;
    }
    EXPECT_EQ(0u, wrong);

    // Transactions in the index's order: the hash as a 256-bit
    // little-endian number.
    std::vector<recorded_tx> txs = s.chain.txs();
    std::sort(txs.begin(), txs.end(), [](const recorded_tx& a, const recorded_tx& b) {
      // MDB_val holds a non-const pointer, hence the casts; the comparison only reads. Sorting
      // with the records' own comparison gives the order in which the walk must deliver.
      MDB_val x{32, const_cast<crypto::hash*>(&a.hash)}, y{32, const_cast<crypto::hash*>(&b.hash)};
      return kavrel_test::chain_records::cmp_hash(&x, &y) < 0;
    });
    std::size_t at = 0;
    EXPECT_TRUE(db.for_all_transactions(
        [&](const crypto::hash& h, const transaction& tx) {
          // The bound is tested first, so a walk that hands out too many transactions is counted
          // as wrong and does not read past the vector.
          wrong += at >= txs.size() || h != txs[at].hash || tx.version != txs[at].version;
          ++at;
          return true;
        },
        true));
    EXPECT_EQ(txs.size(), at);
    at = 0;
    EXPECT_FALSE(db.for_all_transactions(
        [&](const crypto::hash& h, const transaction& tx) {
          // This walk asks for whole transactions, so the hash can be recomputed from what was
          // handed out and compared with the key. The callback returns false on its fiftieth call,
          // so `at` ends at exactly 50.
          wrong += h != txs[at].hash || get_transaction_hash(tx) != h;
          return ++at < 50;
        },
        false));
    EXPECT_EQ(50u, at);

    // Outputs by amount, then by their index under it.
    std::vector<recorded_output> outs = s.chain.outputs();
    // Index order under each amount is the order the outputs were added in, so the outputs of one
    // transaction may lie far apart here when their amounts differ.
    std::stable_sort(outs.begin(), outs.end(), [](const recorded_output& a, const recorded_output& b) {
      return a.amount != b.amount ? a.amount < b.amount : a.amount_index < b.amount_index;
    });
    at = 0;
    EXPECT_TRUE(db.for_all_outputs([&](std::uint64_t amount, const crypto::hash& tx, std::uint64_t height, std::size_t i) {
      // The last argument of the callback is the output's position in its own transaction, not its
      // index under the amount.
      wrong += at >= outs.size() || amount != outs[at].amount || tx != outs[at].tx || height != outs[at].height ||
               i != outs[at].local_index;
      ++at;
      return true;
    }));
    EXPECT_EQ(outs.size(), at);
    at = 0;
    // Stopping must count the call that returned false: three calls, and no fourth.
    EXPECT_FALSE(db.for_all_outputs([&](std::uint64_t, const crypto::hash&, std::uint64_t, std::size_t) { return ++at < 3; }));
    EXPECT_EQ(3u, at);
    // The walk over a single amount hands out heights alone. They may repeat, since a block can
    // hold several outputs, but must never fall, and their number must equal the builder's count
    // for amount 0.
    std::uint64_t zero_seen = 0, last_height = 0;
    EXPECT_TRUE(db.for_all_outputs(0, [&](std::uint64_t height) {
      wrong += height < last_height;
      last_height = height;
      return ++zero_seen, true;
    }));
    EXPECT_EQ(s.chain.per_amount().at(0), zero_seen);
    EXPECT_EQ(0u, wrong);
  }
}

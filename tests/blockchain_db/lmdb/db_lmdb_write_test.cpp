// The chain database's write path over real LMDB environments: whole blocks
// with real miner and RingCT transactions added and popped, read back
// through the interface and, record by record, with raw LMDB and lmdb-utils;
// writers killed mid-block; refusals that must leave every table as it was.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sodium.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "chain_builder.h"
#include "db_lmdb_fixtures.h"
#include "db_lmdb_shared_chain.h"
#include "log_capture.h"
#include "quillstone_basic/tx_hashing.h"

namespace db_lmdb_write_test
{
  using namespace quillstone;
  using db_lmdb_test::access;
  using db_lmdb_test::run_in_child;
  using kavrel_test::built_block;
  using kavrel_test::chain_builder;

  constexpr std::uint64_t long_chain = db_lmdb_test::shared_chain_height;

  // The builder the end-to-end cases of other files share.
  const chain_builder& write_chain() { return db_lmdb_test::shared_builder(); }

  crypto::hash hash_of(const block& b)
  {
    crypto::hash h;
    if (!get_block_hash(b, h))
      throw std::runtime_error("cannot hash a block");
    return h;
  }

  // Every table's records as mdb_dump prints them, as a SHA-256 digest: a
  // long chain's dump runs to hundreds of megabytes.
  std::string dump_all(const std::string& dir)
  {
    const std::string out = dir + ".dump";
    kavrel_test::lmdb_tool({"mdb_dump", "-a", "-f", out, dir});
    std::FILE* f = std::fopen(out.c_str(), "rb");
    if (!f)
      throw std::runtime_error("no dump of " + dir);
    crypto_hash_sha256_state st;
    crypto_hash_sha256_init(&st);
    std::vector<unsigned char> buf(1 << 20);
    for (std::size_t n; (n = std::fread(buf.data(), 1, buf.size(), f)) > 0;)
      crypto_hash_sha256_update(&st, buf.data(), n);
    std::fclose(f);
    std::remove(out.c_str());
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256_final(&st, digest);
    return std::string(reinterpret_cast<const char*>(digest), sizeof(digest));
  }

  std::uint64_t add(BlockchainLMDB& db, const built_block& b)
  {
    return db.add_block(std::make_pair(b.blk, b.blob), b.weight, b.long_term_weight, b.cumulative_difficulty, b.coins,
                        b.txs);
  }

  // Adds blocks [from, to) of the shared chain, `per_batch` to a batch, or
  // one block write transaction each when `per_batch` is 0.
  void add_range(BlockchainLMDB& db, std::uint64_t from, std::uint64_t to, std::uint64_t per_batch)
  {
    const chain_builder& c = write_chain();
    for (std::uint64_t h = from; h < to;)
    {
      const std::uint64_t end = per_batch ? std::min(to, h + per_batch) : h + 1;
      if (per_batch)
        db.batch_start(end - h);
      for (; h < end; ++h)
      {
        // As the chain adds a block: the map check, then the block in its
        // own write transaction (or the batch's).
        db.check_map_before_block_write();
        if (!per_batch)
          db.block_wtxn_start();
        add(db, c.block_at(h));
        if (!per_batch)
          db.block_wtxn_stop();
      }
      if (per_batch)
        db.batch_stop();
    }
  }

  // What the first `height` blocks hold, counted from the builder.
  struct expected_counts
  {
    std::uint64_t txs = 0, outputs = 0, key_images = 0;
  };
  expected_counts counts_up_to(std::uint64_t height)
  {
    expected_counts e;
    const chain_builder& c = write_chain();
    for (std::uint64_t h = 0; h < height; ++h)
    {
      const built_block b = c.block_at(h);
      e.txs += 1 + b.txs.size();
      e.outputs += b.blk.miner_tx.vout.size();
      for (const auto& tx : b.txs)
      {
        e.outputs += tx.first.vout.size();
        e.key_images += tx.first.vin.size();
      }
    }
    return e;
  }

  // Raw reads of the records the interface has no reader for yet.
  struct raw_read
  {
    explicit raw_read(const BlockchainLMDB& db) : m_env(access::env(db))
    {
      if (::mdb_txn_begin(m_env, nullptr, MDB_RDONLY, &m_txn))
        throw std::runtime_error("raw read transaction");
    }
    ~raw_read() { ::mdb_txn_abort(m_txn); }

    MDB_dbi table(const char* name)
    {
      MDB_dbi dbi;
      if (::mdb_dbi_open(m_txn, name, 0, &dbi))
        throw std::runtime_error(std::string("no table ") + name);
      return dbi;
    }

    // Every duplicate under `key` in stored order.
    std::vector<std::string> dups(const char* name, std::uint64_t key)
    {
      MDB_dbi dbi = table(name);
      MDB_cursor* cur;
      ::mdb_cursor_open(m_txn, dbi, &cur);
      std::vector<std::string> out;
      MDB_val k{sizeof(key), &key}, v;
      for (int rc = ::mdb_cursor_get(cur, &k, &v, MDB_SET); rc == 0; rc = ::mdb_cursor_get(cur, &k, &v, MDB_NEXT_DUP))
        out.emplace_back(static_cast<const char*>(v.mv_data), v.mv_size);
      ::mdb_cursor_close(cur);
      return out;
    }

    // The first and the last record of a table.
    std::string edges(const char* name)
    {
      MDB_cursor* cur;
      ::mdb_cursor_open(m_txn, table(name), &cur);
      std::string out;
      MDB_val k, v;
      for (MDB_cursor_op op : {MDB_FIRST, MDB_LAST})
        if (::mdb_cursor_get(cur, &k, &v, op) == 0)
          out.append(static_cast<const char*>(v.mv_data), v.mv_size);
      ::mdb_cursor_close(cur);
      return out;
    }

    MDB_env* m_env;
    MDB_txn* m_txn = nullptr;
  };

  std::uint64_t u64_at(const std::string& s, std::size_t at)
  {
    std::uint64_t v;
    std::memcpy(&v, s.data() + at, 8);
    return v;
  }

  // A directory holding the first `blocks` blocks of the shared chain.
  struct small_db
  {
    explicit small_db(std::uint64_t blocks, int flags = DBF_FASTEST)
    {
      db.open(dir.path(), flags);
      add_range(db, 0, blocks, 64);
    }
    kavrel_test::lmdb_dir dir;
    BlockchainLMDB db;
  };

  TEST(db_lmdb_write, a_long_chain_reads_back_and_a_pop_and_readd_gives_the_same_bytes)
  {
    // The shared chain was added in batches of 1,000 blocks; this case
    // reads and changes a copy of it.
    const chain_builder& c = write_chain();
    const db_lmdb_test::shared_chain& added = db_lmdb_test::the_shared_chain();
    EXPECT_EQ(0u, added.resize_checks()) << "no map check inside a batch";
    kavrel_test::lmdb_dir dir;
    added.copy_to(dir.path());
    BlockchainLMDB db;
    db.open(dir.path(), DBF_FASTEST);
    ASSERT_EQ(long_chain, db.height());

    // Every block, transaction and key image through the interface; every
    // output record against the order the builder made them in.
    std::vector<std::pair<crypto::hash, std::uint64_t>> outputs;  // (tx hash, local index) by global id
    std::map<std::uint64_t, std::uint64_t> per_amount;            // next index per amount
    std::vector<std::pair<std::uint64_t, std::string>> by_amount;  // (amount, pubkey) by global id
    std::uint64_t tx_id = 0;
    db.block_rtxn_start();
    for (std::uint64_t h = 0; h < long_chain; ++h)
    {
      const built_block b = c.block_at(h);
      ASSERT_EQ(b.blob, db.get_block_blob_from_height(h)) << h;
      ASSERT_EQ(b.hash, db.get_block_hash_from_height(h)) << h;
      std::vector<const transaction*> all{&b.blk.miner_tx};
      std::vector<const blobdata*> blobs{nullptr};
      for (const auto& t : b.txs)
      {
        all.push_back(&t.first);
        blobs.push_back(&t.second);
      }
      for (std::size_t j = 0; j < all.size(); ++j, ++tx_id)
      {
        const transaction& tx = *all[j];
        const crypto::hash th = j == 0 ? get_transaction_hash(tx) : b.blk.tx_hashes[j - 1];
        blobdata got;
        ASSERT_TRUE(db.get_tx_blob(th, got)) << h;
        ASSERT_EQ(j == 0 ? tx_to_blob(tx) : *blobs[j], got) << h;
        std::uint64_t id = 0;
        ASSERT_TRUE(db.tx_exists(th, id));
        ASSERT_EQ(tx_id, id);
        ASSERT_EQ(h, db.get_tx_block_height(th));
        const bool coinbase_rct = j == 0 && tx.version == 2;
        std::vector<std::uint64_t> expect_indices;
        for (std::size_t i = 0; i < tx.vout.size(); ++i)
        {
          const std::uint64_t amount = coinbase_rct ? 0 : tx.vout[i].amount;
          expect_indices.push_back(per_amount[amount]++);
          outputs.emplace_back(th, i);
          crypto::public_key pk;
          ASSERT_TRUE(get_output_public_key(tx.vout[i], pk));
          by_amount.emplace_back(amount, std::string(reinterpret_cast<const char*>(&pk), sizeof(pk)));
        }
        ASSERT_EQ(expect_indices, db.get_tx_amount_output_indices(id, 1).at(0)) << h;
        for (const auto& in : tx.vin)
          if (const auto* k = std::get_if<txin_to_key>(&in))
            ASSERT_TRUE(db.has_key_image(k->k_image));
      }
    }
    db.block_rtxn_stop();
    EXPECT_EQ(tx_id, db.get_tx_count());
    {
      raw_read raw(db);
      const std::vector<std::string> ots = raw.dups("output_txs", 0);
      ASSERT_EQ(outputs.size(), ots.size());
      for (std::size_t id = 0; id < ots.size(); ++id)
      {
        ASSERT_EQ(id, u64_at(ots[id], 0));
        ASSERT_EQ(0, std::memcmp(ots[id].data() + 8, &outputs[id].first, 32)) << id;
        ASSERT_EQ(outputs[id].second, u64_at(ots[id], 40));
      }
      for (const auto& [amount, n] : per_amount)
      {
        const std::vector<std::string> recs = raw.dups("output_amounts", amount);
        ASSERT_EQ(n, recs.size()) << amount;
        for (std::size_t i = 0; i < recs.size(); ++i)
        {
          ASSERT_EQ(amount == 0 ? 96u : 64u, recs[i].size());
          ASSERT_EQ(i, u64_at(recs[i], 0)) << "per-amount indices are dense";
          const std::uint64_t gid = u64_at(recs[i], 8);
          ASSERT_EQ(by_amount.at(gid).first, amount);
          ASSERT_EQ(by_amount[gid].second, recs[i].substr(16, 32));
        }
      }
    }

    // Pop 100 blocks, then add them again: the same bytes in every table.
    const std::string before = dump_all(dir.path());
    for (std::uint64_t h = long_chain; h-- > long_chain - 100;)
    {
      block popped;
      std::vector<transaction> txs;
      db.pop_block(popped, txs);
      const built_block b = c.block_at(h);
      ASSERT_EQ(b.hash, hash_of(popped));
      ASSERT_EQ(b.txs.size(), txs.size());
      for (std::size_t j = 0; j < txs.size(); ++j)
        ASSERT_EQ(b.blk.tx_hashes[b.txs.size() - 1 - j], get_transaction_hash(txs[j])) << "last first";
      ASSERT_FALSE(db.tx_exists(get_transaction_hash(b.blk.miner_tx)));
    }
    ASSERT_EQ(long_chain - 100, db.height());
    add_range(db, long_chain - 100, long_chain, 0);
    EXPECT_EQ(before, dump_all(dir.path()));

    // A second program reading the directory sees the same chain.
    const crypto::hash top = c.hash(long_chain - 1);
    const std::uint64_t txs = db.get_tx_count();
    const std::string outputs_seen = [&] {
      raw_read raw(db);
      return raw.edges("output_amounts") + raw.edges("output_txs");
    }();
    const int code = run_in_child([&] {
      BlockchainLMDB reader;
      reader.open(dir.path(), DBF_RDONLY);
      if (!reader.is_open() || reader.height() != long_chain || reader.get_tx_count() != txs)
        return 1;
      std::uint64_t h = 0;
      if (reader.top_block_hash(&h) != top || h != long_chain - 1)
        return 2;
      raw_read raw(reader);
      return raw.edges("output_amounts") + raw.edges("output_txs") == outputs_seen ? 0 : 3;
    });
    EXPECT_EQ(0, code);
  }

  // A writer that dies at any moment leaves a chain whose tables all agree
  // with one height: the last one it reported committed, or one more. Each
  // round starts from what the round before left on disk, which may be one
  // commit past what that round reported.
  TEST(db_lmdb_write, a_writer_killed_at_random_moments_leaves_every_table_at_one_height)
  {
    const chain_builder& c = write_chain();
    kavrel_test::lmdb_dir dir;
    std::mt19937 rng(20261215);
    std::uint64_t reported = 0, ever_reported = 0;
    std::map<std::uint64_t, expected_counts> expected;
    ASSERT_EQ(0, run_in_child([&] {
      BlockchainLMDB db;
      db.open(dir.path(), 0);
      return db.is_open() ? 0 : 1;
    }));
    for (int round = 0; round < 20; ++round)
    {
      SCOPED_TRACE(round);
      // The writer starts at the height on disk, whatever the round before
      // reported.
      reported = kavrel_test::lmdb_tables(dir.path()).at("blocks");
      int fds[2];
      ASSERT_EQ(0, ::pipe(fds));
      std::fflush(nullptr);
      const pid_t pid = ::fork();
      ASSERT_GE(pid, 0);
      if (pid == 0)
      {
        ::close(fds[0]);
        BlockchainLMDB db;
        db.open(dir.path(), 0);
        for (std::uint64_t h = db.height(); h < c.size(); ++h)
        {
          const built_block b = c.block_at(h);
          db.block_wtxn_start();
          add(db, b);
          db.block_wtxn_stop();
          const std::uint64_t committed = h + 1;
          if (::write(fds[1], &committed, sizeof(committed)) != sizeof(committed))
            ::_exit(3);
        }
        ::_exit(0);
      }
      ::close(fds[1]);
      // Let it commit a few blocks, then kill it somewhere inside the next.
      const int wait_reports = static_cast<int>(rng() % 4);
      for (int i = 0; i < wait_reports; ++i)
      {
        std::uint64_t h;
        if (::read(fds[0], &h, sizeof(h)) == sizeof(h))
          reported = h;
      }
      ::usleep(rng() % 20000);
      ::kill(pid, SIGKILL);
      int status = 0;
      ::waitpid(pid, &status, 0);
      std::uint64_t h;
      while (::read(fds[0], &h, sizeof(h)) == sizeof(h))
        reported = h;
      ::close(fds[0]);
      ever_reported = std::max(ever_reported, reported);

      const std::map<std::string, std::uint64_t> t = kavrel_test::lmdb_tables(dir.path());
      const std::uint64_t height = t.at("blocks");
      EXPECT_GE(height, reported);
      EXPECT_LE(height, reported + 1);
      if (!expected.count(height))
        expected[height] = counts_up_to(height);
      const expected_counts& e = expected[height];
      EXPECT_EQ(height, t.at("block_info"));
      EXPECT_EQ(height, t.at("block_heights"));
      EXPECT_EQ(e.txs, t.at("txs_pruned"));
      EXPECT_EQ(e.txs, t.at("txs_prunable"));
      EXPECT_EQ(e.txs, t.at("tx_indices"));
      EXPECT_EQ(e.txs, t.at("tx_outputs"));
      EXPECT_EQ(e.outputs, t.at("output_txs"));
      EXPECT_EQ(e.key_images, t.at("spent_keys"));
      if (height > 0)
      {
        const built_block top = c.block_at(height - 1);
        const int code = run_in_child([&] {
          BlockchainLMDB db;
          db.open(dir.path(), DBF_RDONLY);
          if (!db.tx_exists(get_transaction_hash(top.blk.miner_tx)))
            return 1;
          for (const crypto::hash& th : top.blk.tx_hashes)
            if (!db.tx_exists(th))
              return 2;
          return db.top_block_hash() == top.hash ? 0 : 3;
        });
        EXPECT_EQ(0, code);
      }
    }
    EXPECT_GT(ever_reported, 0u) << "the writer never got a block in";
  }

  // Each refusal throws its own error and, once the caller aborts, leaves
  // every record as it was.
  TEST(db_lmdb_write, refusals_leave_every_table_as_it_was)
  {
    const chain_builder& c = write_chain();
    small_db s(10);
    BlockchainLMDB& db = s.db;
    const std::string before = dump_all(s.dir.path());
    const built_block b9 = c.block_at(9), b10 = c.block_at(10), b5 = c.block_at(5);

    struct refusal
    {
      const char* name;
      std::function<void()> run;
      std::function<bool(const std::exception&)> expected;
    };
    const auto is = [](auto* tag) {
      using T = std::remove_pointer_t<decltype(tag)>;
      return [](const std::exception& e) { return dynamic_cast<const T*>(&e) != nullptr; };
    };
    const std::vector<refusal> cases = {
      {"block exists",
       [&] {
         access::add_block_records(db, b9.blk, b9.weight, b9.long_term_weight, b9.cumulative_difficulty, b9.coins, 0,
                                   b9.hash);
       },
       is(static_cast<BLOCK_EXISTS*>(nullptr))},
      {"parent is not the top",
       [&] {
         block blk = b10.blk;
         blk.prev_id = b5.hash;
         crypto::hash fresh{};
         fresh.data[0] = 1;
         access::add_block_records(db, blk, 1, 1, 1, 1, 0, fresh);
       },
       is(static_cast<BLOCK_PARENT_DNE*>(nullptr))},
      {"transaction exists",
       [&] {
         access::add_transaction_data(db, b9.hash, std::make_pair(b9.txs[0].first, blobdata_ref(b9.txs[0].second)),
                                      b9.blk.tx_hashes[0], crypto::hash{});
       },
       is(static_cast<TX_EXISTS*>(nullptr))},
      {"key image spent",
       [&] {
         built_block b = b10;
         b.txs[1] = b9.txs[0];
         b.blk.tx_hashes[1] = b9.blk.tx_hashes[0];
         add(db, b);
       },
       is(static_cast<KEY_IMAGE_EXISTS*>(nullptr))},
      {"input of another kind",
       [&] {
         built_block b = b10;
         b.txs[1].first.vin.push_back(txin_to_script{});
         add(db, b);
       },
       [](const std::exception& e) { return std::string(e.what()) == "Unexpected input type, aborting"; }},
    };
    for (const refusal& r : cases)
    {
      SCOPED_TRACE(r.name);
      db.block_wtxn_start();
      try
      {
        r.run();
        ADD_FAILURE() << "not refused";
      }
      catch (const std::exception& e)
      {
        EXPECT_TRUE(r.expected(e)) << e.what();
      }
      db.block_wtxn_abort();
      EXPECT_EQ(before, dump_all(s.dir.path()));
    }
    EXPECT_EQ(10u, db.height());
  }

  TEST(db_lmdb_write, whole_block_known_answers)
  {
    const chain_builder& c = write_chain();
    small_db s(12);
    BlockchainLMDB& db = s.db;
    const std::string before = dump_all(s.dir.path());

    // A hash list longer than the transactions is refused before any write.
    const std::uint64_t calls = db.num_calls;
    {
      built_block b = c.block_at(12);
      b.blk.tx_hashes.push_back(crypto::hash{});
      db.block_wtxn_start();
      try
      {
        add(db, b);
        ADD_FAILURE() << "not refused";
      }
      catch (const std::runtime_error& e)
      {
        EXPECT_STREQ("Inconsistent tx/hashes sizes", e.what());
      }
      db.block_wtxn_abort();
      EXPECT_EQ(calls, db.num_calls);
      EXPECT_EQ(before, dump_all(s.dir.path()));
    }

    // The block at 11 has three transactions: handed back third, second,
    // first; pop then re-add gives the same height.
    {
      block popped;
      std::vector<transaction> txs;
      db.pop_block(popped, txs);
      const built_block b11 = c.block_at(11);
      ASSERT_EQ(3u, txs.size());
      for (std::size_t j = 0; j < 3; ++j)
        EXPECT_EQ(b11.blk.tx_hashes[2 - j], get_transaction_hash(txs[j]));
      try
      {
        db.get_tx(b11.blk.tx_hashes[0]);
        ADD_FAILURE() << "popped transaction still found";
      }
      catch (const TX_DNE& e)
      {
        EXPECT_EQ("tx with hash " + kavrel_test::hex_of(b11.blk.tx_hashes[0]) + " not found in db", e.what());
      }
      db.block_wtxn_start();
      EXPECT_EQ(12u, add(db, b11));
      db.block_wtxn_stop();
      EXPECT_EQ(before, dump_all(s.dir.path()));
    }

    // The statistics record: two lines of 33 asterisks around the counters.
    {
      kavrel_test::log_capture logs("blockchain.db:INFO");
      db.show_stats();
      const std::string stars(33, '*');
      EXPECT_EQ(1u, logs.count("blockchain.db", "\n" + stars + "\nnum_calls: ")) << logs.all_text();
      EXPECT_EQ(1u, logs.count("blockchain.db", "ms\n" + stars)) << logs.all_text();
      db.reset_stats();
      EXPECT_EQ(0u, db.num_calls);
    }

    // Fixup stays off a chain that is not the main network's.
    db.fixup();
    EXPECT_FALSE(access::batch_active(db));
    EXPECT_EQ(before, dump_all(s.dir.path()));

    // A version 2 coinbase's outputs are RingCT outputs at amount 0 whose
    // commitment is G + a*H, computed here with libsodium.
    {
      ASSERT_GE(sodium_init(), 0);
      const built_block b1 = c.block_at(1);
      const std::uint64_t first_id = db.get_tx_amount_output_indices(0, 1).at(0).size();  // genesis outputs
      raw_read raw(db);
      const std::vector<std::string> rct = raw.dups("output_amounts", 0);
      ASSERT_GE(rct.size(), b1.blk.miner_tx.vout.size());
      static const unsigned char H[32] = {0x8b, 0x65, 0x59, 0x70, 0x15, 0x37, 0x99, 0xaf, 0x2a, 0xea, 0xdc,
                                          0x9f, 0xf1, 0xad, 0xd0, 0xea, 0x6c, 0x72, 0x51, 0xd5, 0x41, 0x54,
                                          0xcf, 0xa9, 0x2c, 0x17, 0x3a, 0x0d, 0xd3, 0x9c, 0x1f, 0x94};
      unsigned char one[32] = {1}, G[32];
      ASSERT_EQ(0, crypto_scalarmult_ed25519_base_noclamp(G, one));
      for (std::size_t i = 0; i < b1.blk.miner_tx.vout.size(); ++i)
      {
        unsigned char a[32] = {}, aH[32], C[32];
        const std::uint64_t amount = b1.blk.miner_tx.vout[i].amount;
        ASSERT_GT(amount, 0u);
        std::memcpy(a, &amount, 8);
        ASSERT_EQ(0, crypto_scalarmult_ed25519_noclamp(aH, a, H));
        ASSERT_EQ(0, crypto_core_ed25519_add(C, G, aH));
        EXPECT_EQ(first_id + i, u64_at(rct[i], 8));
        EXPECT_EQ(0, std::memcmp(C, rct[i].data() + 64, 32)) << i;
      }
    }
  }

  // The map is looked at before the blocks at heights 0 and 1024, never in
  // between, never inside a batch and never under an open write
  // transaction, where it could not grow. A map 93 percent full at height
  // 1024 grows before the block's write transaction opens, and the block
  // is written.
  TEST(db_lmdb_write, the_map_is_checked_every_1024_blocks_outside_a_batch_and_grown_before_the_write)
  {
    kavrel_test::lmdb_dir dir;
    BlockchainLMDB db;
    db.open(dir.path(), DBF_FASTEST);
    add_range(db, 0, 1, 0);
    EXPECT_EQ(1u, db.resize_checks());
    add_range(db, 1, 1023, 1000);
    add_range(db, 1023, 1024, 0);
    EXPECT_EQ(1u, db.resize_checks());

    MDB_env* env = access::env(db);
    MDB_envinfo mei;
    MDB_stat st;
    ::mdb_env_info(env, &mei);
    ::mdb_env_stat(env, &st);
    const std::uint64_t used = std::uint64_t(st.ms_psize) * mei.me_last_pgno;
    const std::uint64_t full = (used * 100 / 93 + st.ms_psize - 1) / st.ms_psize * st.ms_psize;
    ASSERT_EQ(0, ::mdb_env_set_mapsize(env, full));
    ASSERT_TRUE(db.need_resize());

    db.block_wtxn_start();
    db.check_map_before_block_write();
    EXPECT_EQ(full, db_lmdb_test::map_size(db)) << "no growth under a write transaction";
    db.block_wtxn_abort();
    ASSERT_TRUE(db.batch_start(2));
    const std::uint64_t batch_grown = db_lmdb_test::map_size(db);
    db.check_map_before_block_write();
    EXPECT_EQ(batch_grown, db_lmdb_test::map_size(db));
    db.batch_abort();
    EXPECT_EQ(1u, db.resize_checks());

    ASSERT_EQ(0, ::mdb_env_set_mapsize(env, full));
    add_range(db, 1024, 1026, 0);
    EXPECT_EQ(2u, db.resize_checks());
    EXPECT_EQ(full + (1ull << 30), db_lmdb_test::map_size(db));
    EXPECT_EQ(1026u, db.height());
  }

  // Mend: a transaction whose output-index entry is missing gets an empty
  // list, and the lists of the transactions after it stay theirs; before,
  // the cursor stepped on from wherever the failed lookup left it and handed
  // each later transaction its successor's list. Popping the block then
  // refuses (the transaction has outputs) and changes nothing.
  TEST(db_lmdb_write, a_missing_output_index_entry_reads_empty_and_a_pop_deletes_nothing)
  {
    const chain_builder& c = write_chain();
    small_db s(12);
    BlockchainLMDB& db = s.db;
    const built_block top = c.block_at(11);
    std::uint64_t coinbase_id = 0;
    ASSERT_TRUE(db.tx_exists(get_transaction_hash(top.blk.miner_tx), coinbase_id));
    const auto lists = db.get_tx_amount_output_indices(coinbase_id - 1, 3);
    {
      MDB_txn* txn;
      ASSERT_EQ(0, ::mdb_txn_begin(access::env(db), nullptr, 0, &txn));
      MDB_dbi dbi;
      ASSERT_EQ(0, ::mdb_dbi_open(txn, "tx_outputs", MDB_INTEGERKEY, &dbi));
      MDB_val k{sizeof(coinbase_id), &coinbase_id};
      ASSERT_EQ(0, ::mdb_del(txn, dbi, &k, nullptr));
      ASSERT_EQ(0, ::mdb_txn_commit(txn));
    }
    const auto after = db.get_tx_amount_output_indices(coinbase_id - 1, 3);
    ASSERT_EQ(3u, after.size());
    EXPECT_EQ(lists[0], after[0]);
    EXPECT_TRUE(after[1].empty());
    EXPECT_EQ(lists[2], after[2]);

    const std::string before = dump_all(s.dir.path());
    block popped;
    std::vector<transaction> txs;
    EXPECT_THROW(db.pop_block(popped, txs), DB_ERROR);
    EXPECT_EQ(12u, db.height());
    EXPECT_EQ(before, dump_all(s.dir.path()));
  }

  // Mend: only "not found" reads as unspent; before, a failed read said
  // false and let a spent key image through.
  TEST(db_lmdb_write, a_failed_key_image_read_is_an_error_not_unspent)
  {
    KAVREL_NEEDS_DB_FAULTS();
    small_db s(3);
    db_lmdb_test::fault_scope faults;
    const crypto::key_image spent = chain_builder::key_image_of(1, 0, 0);
    EXPECT_TRUE(s.db.has_key_image(spent));
    EXPECT_FALSE(s.db.has_key_image(chain_builder::key_image_of(99, 0, 0)));
#ifdef KAVREL_DB_FAULTS
    lmdb_calls::fail_call(lmdb_calls::call::cursor_get, MDB_CORRUPTED);
#endif
    EXPECT_THROW(s.db.has_key_image(spent), DB_ERROR);
  }

  // Mend: the fork versions are dropped on a writable database, where the
  // open has already deleted the empty starting-heights table; before, the
  // first drop met that deleted table and nothing was dropped.
  TEST(db_lmdb_write, fork_versions_are_stored_replaced_and_dropped)
  {
    kavrel_test::lmdb_dir dir;
    {
      BlockchainLMDB db;
      db.open(dir.path(), DBF_FASTEST);
      db.set_hard_fork_version(0, 1);
      db.set_hard_fork_version(1, 1);
      db.set_hard_fork_version(2, 16);
      db.set_hard_fork_version(1, 7);
      EXPECT_EQ(1, db.get_hard_fork_version(0));
      EXPECT_EQ(7, db.get_hard_fork_version(1));
      EXPECT_EQ(16, db.get_hard_fork_version(2));
      try
      {
        db.get_hard_fork_version(3);
        ADD_FAILURE() << "no version at 3";
      }
      catch (const DB_ERROR& e)
      {
        EXPECT_EQ(0u, std::string(e.what()).rfind("Error attempting to retrieve a hard fork version at height 3 ", 0));
      }
      db.drop_hard_fork_info();
      db.close();
    }
    const std::map<std::string, std::uint64_t> t = kavrel_test::lmdb_tables(dir.path());
    EXPECT_EQ(0u, t.count("hf_versions"));
    EXPECT_EQ(0u, t.count("hf_starting_heights"));
    EXPECT_EQ(1u, t.count("blocks"));
  }

  // Mend: the fork table's check hook does nothing, open or not; before, it
  // threw as an operation this build did not carry.
  TEST(db_lmdb_write, the_fork_table_check_does_nothing)
  {
    BlockchainLMDB never_opened;
    EXPECT_NO_THROW(never_opened.check_hard_fork_info());
    kavrel_test::lmdb_dir dir;
    BlockchainLMDB db;
    db.open(dir.path(), 0);
    db.set_hard_fork_version(0, 1);
    EXPECT_NO_THROW(db.check_hard_fork_info());
    EXPECT_EQ(1, db.get_hard_fork_version(0));
    EXPECT_EQ(0u, mdb_txn_safe::active_txn_count());
  }

  // Inside the thread's own block write transaction the drop is refused at
  // once (it would wait for the writer lock this thread holds), the stored
  // versions stay, and the transaction goes on to commit.
  TEST(db_lmdb_write, dropping_fork_versions_inside_a_block_write_transaction_is_refused_at_once)
  {
    kavrel_test::lmdb_dir dir;
    const int code = run_in_child([&] {
      ::alarm(20);
      BlockchainLMDB db;
      db.open(dir.path(), DBF_FASTEST);
      db.set_hard_fork_version(0, 1);
      int failures = 0;
      db.block_wtxn_start();
      try
      {
        db.drop_hard_fork_info();
        ++failures;
      }
      catch (const DB_ERROR& e)
      {
        failures += std::string(e.what()) != "dropping fork versions inside a write transaction";
      }
      db.block_wtxn_stop();
      failures += db.get_hard_fork_version(0) != 1;
      db.drop_hard_fork_info();
      db.close();
      return failures;
    });
    EXPECT_EQ(0, code) << (code == 128 + SIGALRM ? "the drop hung" : "see the child's failures");
  }

  // Dropping one amount's outputs removes them from both output tables and
  // nothing else; an amount without outputs changes nothing.
  TEST(db_lmdb_write, pruning_an_amount_drops_its_outputs_only)
  {
    const chain_builder& c = write_chain();
    small_db s(3);
    BlockchainLMDB& db = s.db;
    const std::uint64_t amount = c.block_at(0).blk.miner_tx.vout.at(0).amount;
    const auto t0 = kavrel_test::lmdb_tables(s.dir.path());
    std::size_t n = 0;
    for (const auto& out : c.block_at(0).blk.miner_tx.vout)
      n += out.amount == amount;
    db.block_wtxn_start();
    db.prune_outputs(amount + 1);
    db.prune_outputs(amount);
    db.block_wtxn_stop();
    const auto t1 = kavrel_test::lmdb_tables(s.dir.path());
    EXPECT_EQ(t0.at("output_txs") - n, t1.at("output_txs"));
    EXPECT_EQ(t0.at("tx_outputs"), t1.at("tx_outputs"));
    raw_read raw(db);
    EXPECT_TRUE(raw.dups("output_amounts", amount).empty());
  }
}

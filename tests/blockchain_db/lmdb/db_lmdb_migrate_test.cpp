// Schema conversions of the chain database. Old databases are never written
// by the code under test: a 1,200-block chain (past the 1,000-record commit
// step) is written once per run at version 5 by the block write path, and
// make_old_schema.py lays the same chain out in each older schema from the
// record layouts alone; a raw loader here puts its records with the key
// orders of the stored format. Each converted database must equal the
// version 5 one table by table (mdb_dump), survive kills at any moment, and
// old databases this build must not touch must keep their bytes.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <sodium.h>

#include <cerrno>
#include <cstdio>
#include <functional>
#include <cstring>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "blockchain_db/lmdb/db_lmdb_layouts.h"
#include "blockchain_db/lmdb/db_lmdb_migrate.h"
#include "chain_builder.h"
#include "chain_records.h"
#include "db_lmdb_fixtures.h"
#include "log_capture.h"

namespace db_lmdb_migrate_test
{
  using namespace quillstone;
  using db_lmdb_test::access;
  using db_lmdb_test::run_in_child;
  using kavrel_test::lmdb_dir;
  namespace rec = kavrel_test::chain_records;

  constexpr std::uint64_t chain_length = 1200;

  // Writes the first `length` blocks of the test chain at version 5 through
  // the block write path. Their long-term weights are the block weights,
  // which is what the conversion to version 4 works out for blocks this
  // light.
  void write_chain(const std::string& dir, std::uint64_t length)
  {
    // One builder for the run: its keys are random, so the short chain is
    // the long one's first blocks only when both come from it.
    static const kavrel_test::chain_builder c(chain_length);
    BlockchainLMDB db;
    db.open(dir, DBF_FAST);
    for (std::uint64_t h = 0; h < length;)
    {
      const std::uint64_t end = std::min(length, h + 300);
      db.batch_start(end - h);
      for (; h < end; ++h)
      {
        const kavrel_test::built_block b = c.block_at(h);
        db.add_block(std::make_pair(b.blk, b.blob), b.weight, b.weight, b.cumulative_difficulty, b.coins, b.txs);
        db.set_hard_fork_version(h, b.blk.major_version);
      }
      db.batch_stop();
    }
    db.close();
  }

  // The version 5 chain, written once per run.
  const std::string& reference_dir()
  {
    static lmdb_dir tmp;
    static const std::string dir = [] {
      const std::string d = tmp.sub("v5");
      write_chain(d, chain_length);
      return d;
    }();
    return dir;
  }

  // A file of the reference chain laid out in an older schema by
  // make_old_schema.py, with the script's option ("heavy": every block gets
  // a weight the long-term cap acts on; "blocks=K": the first K blocks
  // only); made once per run.
  const std::string& old_schema_file(std::uint32_t version, const std::string& option = {})
  {
    static lmdb_dir files;
    static std::map<std::pair<std::uint32_t, std::string>, std::string> made;
    std::string& path = made[{version, option}];
    if (path.empty())
    {
      const std::string out = files.sub("v" + std::to_string(version) + option + ".load");
      std::vector<std::string> argv = {kavrel_test::python3(),
                                       kavrel_test::source_dir() + "/tests/blockchain_db/make_old_schema.py",
                                       reference_dir(), std::to_string(version), out};
      if (!option.empty())
        argv.push_back(option);
      if (kavrel_test::run_command(argv).exit_code != 0)
        throw std::runtime_error("make_old_schema.py failed");
      path = out;
    }
    return path;
  }

  // The key orders of the stored format, by table and flags (the test's own
  // comparators, not the database's).
  void install_order(MDB_txn* txn, MDB_dbi dbi, const std::string& name, unsigned flags)
  {
    const bool dup = flags & MDB_DUPSORT;
    if (dup && (name == "block_heights" || name == "spent_keys" || name == "tx_indices"))
      ::mdb_set_dupsort(txn, dbi, rec::cmp_hash);
    else if (dup && (name == "output_amounts" || name == "output_txs" || name == "block_info" ||
                     name == "txs_prunable_hash" || name == "txs_prunable_tip"))
      ::mdb_set_dupsort(txn, dbi, rec::cmp_u64);
    else if (name == "txs_prunable")
      ::mdb_set_compare(txn, dbi, rec::cmp_u64);
    else if (name == "txpool_meta" || name == "txpool_blob" || name == "alt_blocks")
      ::mdb_set_compare(txn, dbi, rec::cmp_hash);
    else if (name == "properties")
      ::mdb_set_compare(txn, dbi, rec::cmp_string);
    // Version 0: hash keys in the order of the 32-byte numbers, and heights
    // as numbers without the integer-key flag.
    else if (!(flags & MDB_INTEGERKEY) && (name == "block_heights" || name == "txs"))
      ::mdb_set_compare(txn, dbi, rec::cmp_hash);
    else if (!(flags & MDB_INTEGERKEY) && name == "hf_versions")
      ::mdb_set_compare(txn, dbi, rec::cmp_u64);
  }

  // A load list: 'T', the table's name and LMDB flags, then 'R' and the key
  // and value of each of its records; strings carry their length, and
  // numbers are 4 bytes little-endian.
  class load_list
  {
  public:
    load_list& table(const std::string& name, unsigned flags)
    {
      m_bytes += 'T';
      text(name);
      number(flags);
      return *this;
    }
    load_list& record(const std::string& key, const std::string& value)
    {
      m_bytes += 'R';
      text(key);
      text(value);
      return *this;
    }
    template <class K, class V>
    load_list& record_of(const K& key, const V& value, std::size_t value_bytes = sizeof(V))
    {
      return record(std::string(reinterpret_cast<const char*>(&key), sizeof(K)),
                    std::string(reinterpret_cast<const char*>(&value), value_bytes));
    }
    const std::string& bytes() const { return m_bytes; }

  private:
    void number(std::uint32_t n) { m_bytes.append(reinterpret_cast<const char*>(&n), 4); }
    void text(const std::string& t)
    {
      number(static_cast<std::uint32_t>(t.size()));
      m_bytes += t;
    }
    std::string m_bytes;
  };

  std::string read_file(const std::string& file)
  {
    std::string text(std::filesystem::file_size(file), '\0');
    std::FILE* f = std::fopen(file.c_str(), "rb");
    const bool read = f && std::fread(text.data(), 1, text.size(), f) == text.size();
    if (f)
      std::fclose(f);
    if (!read)
      throw std::runtime_error("cannot read " + file);
    return text;
  }

  // Writes a load list into a new environment at `dir` with raw LMDB.
  void load_schema(const std::string& dir, const std::string& list)
  {
    std::filesystem::create_directories(dir);
    struct env_holder
    {
      MDB_env* env = nullptr;
      MDB_txn* txn = nullptr;
      ~env_holder()
      {
        if (txn)
          ::mdb_txn_abort(txn);
        if (env)
          ::mdb_env_close(env);
      }
    } h;
    rec::check_lmdb(::mdb_env_create(&h.env), "env");
    ::mdb_env_set_maxdbs(h.env, 32);
    ::mdb_env_set_mapsize(h.env, std::size_t(1) << 30);
    rec::check_lmdb(::mdb_env_open(h.env, dir.c_str(), 0, 0644), "env open");
    rec::check_lmdb(::mdb_txn_begin(h.env, nullptr, 0, &h.txn), "txn");
    std::size_t at = 0;
    const auto number = [&] {
      if (at + 4 > list.size())
        throw std::runtime_error("load list cut short");
      std::uint32_t n;
      std::memcpy(&n, list.data() + at, 4);
      at += 4;
      return n;
    };
    const auto text = [&] {
      const std::uint32_t n = number();
      if (at + n > list.size())
        throw std::runtime_error("load list cut short");
      MDB_val v{n, const_cast<char*>(list.data() + at)};
      at += n;
      return v;
    };
    MDB_dbi dbi = 0;
    while (at < list.size())
    {
      const char kind = list[at++];
      if (kind == 'T')
      {
        const MDB_val name = text();
        const std::string table(static_cast<const char*>(name.mv_data), name.mv_size);
        const unsigned flags = number();
        rec::check_lmdb(::mdb_dbi_open(h.txn, table.c_str(), flags | MDB_CREATE, &dbi), table.c_str());
        install_order(h.txn, dbi, table, flags);
        continue;
      }
      if (kind != 'R')
        throw std::runtime_error("bad load list");
      MDB_val k = text(), v = text();
      rec::check_lmdb(::mdb_put(h.txn, dbi, &k, &v, 0), "put");
    }
    const int rc = ::mdb_txn_commit(h.txn);
    h.txn = nullptr;
    rec::check_lmdb(rc, "commit");
  }

  // A directory holding the reference chain in an older schema, loaded once
  // per run; copy_old_schema puts a copy of its file at `dir`.
  void copy_old_schema(const std::string& dir, std::uint32_t version, const std::string& option = {})
  {
    static lmdb_dir loaded;
    static std::map<std::pair<std::uint32_t, std::string>, std::string> made;
    std::string& from = made[{version, option}];
    if (from.empty())
    {
      const std::string d = loaded.sub("v" + std::to_string(version) + option);
      load_schema(d, read_file(old_schema_file(version, option)));
      from = d;
    }
    std::filesystem::create_directories(dir);
    std::filesystem::copy_file(from + "/data.mdb", dir + "/data.mdb");
  }

  // mdb_dump -a of a directory, through a file (a pipe of megabytes is slow
  // to read under the sanitizers).
  std::string dump_text(const std::string& dir)
  {
    const std::string file = dir + ".dump";
    kavrel_test::lmdb_tool({"mdb_dump", "-a", "-f", file, dir});
    std::string text = read_file(file);
    std::filesystem::remove(file);
    return text;
  }

  // The dump of every table, by name.
  std::map<std::string, std::string> dump_tables(const std::string& dir)
  {
    const std::string text = dump_text(dir);
    std::map<std::string, std::string> out;
    for (std::size_t at = text.find("VERSION="); at != std::string::npos;)
    {
      const std::size_t next = text.find("\nVERSION=", at);
      const std::string section = text.substr(at, next == std::string::npos ? std::string::npos : next + 1 - at);
      const std::size_t name_at = section.find("\ndatabase=");
      if (name_at != std::string::npos)
        out[section.substr(name_at + 10, section.find('\n', name_at + 1) - name_at - 10)] = section;
      at = next == std::string::npos ? next : next + 1;
    }
    return out;
  }

  // A read-only transaction on a directory with raw LMDB, as another
  // program would read it.
  struct raw_reader
  {
    MDB_env* env = nullptr;
    MDB_txn* txn = nullptr;
    explicit raw_reader(const std::string& dir)
    {
      rec::check_lmdb(::mdb_env_create(&env), "env");
      ::mdb_env_set_maxdbs(env, 32);
      if (const int rc = ::mdb_env_open(env, dir.c_str(), MDB_RDONLY, 0644))
      {
        ::mdb_env_close(env);
        rec::check_lmdb(rc, "env open");
      }
      if (const int rc = ::mdb_txn_begin(env, nullptr, MDB_RDONLY, &txn))
      {
        ::mdb_env_close(env);
        rec::check_lmdb(rc, "txn");
      }
    }
    ~raw_reader()
    {
      ::mdb_txn_abort(txn);
      ::mdb_env_close(env);
    }
    raw_reader(const raw_reader&) = delete;
    raw_reader& operator=(const raw_reader&) = delete;
  };

  // A digest of every table's name, flags and records in stored order, read
  // with raw LMDB (no comparator is needed to walk a table).
  std::string env_digest(const std::string& dir)
  {
    raw_reader r(dir);
    crypto_hash_sha256_state st;
    crypto_hash_sha256_init(&st);
    const auto feed = [&](const void* p, std::size_t n) {
      const std::uint64_t len = n;
      crypto_hash_sha256_update(&st, reinterpret_cast<const unsigned char*>(&len), sizeof(len));
      crypto_hash_sha256_update(&st, static_cast<const unsigned char*>(p), n);
    };
    MDB_dbi main_dbi;
    rec::check_lmdb(::mdb_dbi_open(r.txn, nullptr, 0, &main_dbi), "main");
    std::vector<std::string> names;
    {
      MDB_cursor* c;
      rec::check_lmdb(::mdb_cursor_open(r.txn, main_dbi, &c), "cursor");
      MDB_val k, v;
      for (MDB_cursor_op op = MDB_FIRST; ::mdb_cursor_get(c, &k, &v, op) == 0; op = MDB_NEXT)
        names.emplace_back(static_cast<const char*>(k.mv_data), k.mv_size);
      ::mdb_cursor_close(c);
    }
    for (const std::string& name : names)
    {
      MDB_dbi dbi;
      rec::check_lmdb(::mdb_dbi_open(r.txn, name.c_str(), 0, &dbi), name.c_str());
      unsigned flags = 0;
      ::mdb_dbi_flags(r.txn, dbi, &flags);
      feed(name.data(), name.size());
      feed(&flags, sizeof(flags));
      MDB_cursor* c;
      rec::check_lmdb(::mdb_cursor_open(r.txn, dbi, &c), "cursor");
      MDB_val k, v;
      for (MDB_cursor_op op = MDB_FIRST; ::mdb_cursor_get(c, &k, &v, op) == 0; op = MDB_NEXT)
      {
        feed(k.mv_data, k.mv_size);
        feed(v.mv_data, v.mv_size);
      }
      ::mdb_cursor_close(c);
    }
    unsigned char d[crypto_hash_sha256_BYTES];
    crypto_hash_sha256_final(&st, d);
    return kavrel_test::to_hex(d, sizeof(d));
  }

  // A value of "properties", read with raw LMDB (empty when missing).
  std::string stored_property(const std::string& dir, const std::string& key)
  {
    raw_reader r(dir);
    MDB_dbi props;
    rec::check_lmdb(::mdb_dbi_open(r.txn, "properties", 0, &props), "properties");
    ::mdb_set_compare(r.txn, props, rec::cmp_string);
    MDB_val k{key.size(), const_cast<char*>(key.data())}, v;
    if (::mdb_get(r.txn, props, &k, &v) != 0)
      return {};
    return std::string(static_cast<const char*>(v.mv_data), v.mv_size);
  }

  std::uint32_t stored_version(const std::string& dir)
  {
    const std::string v = stored_property(dir, std::string("version\0", 8));
    return v.size() == 4 ? static_cast<std::uint32_t>(rec::get_u64((v + std::string(4, '\0')).data())) : ~0u;
  }

  // The resume point of the conversion to version 1 (all ones when absent).
  std::uint64_t stored_txblk(const std::string& dir)
  {
    const std::string v = stored_property(dir, std::string("txblk\0", 6));
    return v.size() == 8 ? rec::get_u64(v.data()) : ~std::uint64_t(0);
  }

  // Opens writable (the conversions run) and closes. Without syncs: a killed
  // process loses nothing the system holds for it.
  void convert(const std::string& dir)
  {
    BlockchainLMDB db;
    db.open(dir, DBF_FAST);
    ASSERT_TRUE(db.is_open());
    db.close();
  }

  TEST(db_lmdb_migrate, median_long_term_cap_and_progress_known_answers)
  {
    const std::uint64_t top = ~std::uint64_t(0);
    const struct
    {
      std::vector<std::uint64_t> values;
      std::uint64_t median;
    } medians[] = {
      {{}, 0}, {{7}, 7}, {{3, 4}, 3}, {{4, 3}, 3}, {{top, top}, top}, {{top - 1, top}, top - 1},
      {{5, 1, 3}, 3}, {{9, 1, 8, 2}, 5}, {{1, 1, 2, 2, 2, 7}, 2},
    };
    for (const auto& m : medians)
    {
      std::vector<std::uint64_t> v = m.values;
      EXPECT_EQ(m.median, lmdb_migrate::median_of(v));
    }
    EXPECT_EQ(420000u, lmdb_migrate::capped_long_term_weight(500000, 0));
    EXPECT_EQ(420000u, lmdb_migrate::capped_long_term_weight(500000, 250000));
    EXPECT_EQ(1400000u, lmdb_migrate::capped_long_term_weight(1500000, 1000000));
    EXPECT_EQ(900000u, lmdb_migrate::capped_long_term_weight(900000, 1000000));
    EXPECT_EQ(top - 5, lmdb_migrate::capped_long_term_weight(top - 5, top - 1)) << "no overflow near 2^64";

    lmdb_migrate::long_term_window w;
    std::vector<std::uint64_t> scratch;
    for (std::uint64_t i = 0; i < lmdb_migrate::long_term_window::capacity + 10; ++i)
      w.push(i < 10 ? 1000000000 : 5);
    EXPECT_EQ(lmdb_migrate::long_term_window::capacity, w.size());
    EXPECT_EQ(5u, w.median(scratch)) << "the oldest values left the window";

    EXPECT_EQ("1000 / 5000  \r", lmdb_migrate::progress_text(1000, 5000));
  }

  // A version 3 database of a few blocks given by major version and weight
  // (stored as `version`, its records cut to `record_bytes`).
  std::string v3_list(const std::vector<std::pair<std::uint8_t, std::uint64_t>>& blocks, std::uint32_t version = 3,
                      std::size_t record_bytes = sizeof(block_info_v3))  // at most sizeof(block_info_v4)
  {
    load_list list;
    list.table("blocks", MDB_INTEGERKEY);
    for (std::uint64_t h = 0; h < blocks.size(); ++h)
      list.record_of(h, blocks[h].first);
    list.table("block_info", MDB_INTEGERKEY | MDB_DUPSORT | MDB_DUPFIXED);
    for (std::uint64_t h = 0; h < blocks.size(); ++h)
    {
      block_info_v4 r{};
      r.height = h;
      r.weight = blocks[h].second;
      r.cumulative_difficulty = 1000 * (h + 1);
      list.record_of(zero_key_value, r, record_bytes);
    }
    list.table("properties", 0).record(std::string("version\0", 8), std::string(reinterpret_cast<const char*>(&version), 4));
    return list.bytes();
  }

  std::vector<block_info_v5> block_infos(const std::string& dir)
  {
    std::vector<block_info_v5> out;
    for (const auto& r : kavrel_test::lmdb_dump(dir, "block_info").records)
    {
      EXPECT_EQ(sizeof(block_info_v5), r.second.size());
      block_info_v5 b;
      std::memcpy(&b, r.second.data(), sizeof(b));
      out.push_back(b);
    }
    return out;
  }

  // Before the first block of major version 10 the long-term weight is the
  // weight; from it on, the weight capped by the median of the earlier
  // long-term weights (at least 300000) plus two fifths; version 5 keeps
  // the difficulty in its low word.
  TEST(db_lmdb_migrate, long_term_weights_follow_the_fork_and_the_cap)
  {
    const struct
    {
      const char* name;
      std::vector<std::pair<std::uint8_t, std::uint64_t>> blocks;
      std::vector<std::uint64_t> expected;
    } cases[] = {
      {"median raised to 300000", {{1, 10}, {1, 20}, {1, 30}, {9, 40}, {9, 50}, {10, 500000}, {16, 100}},
       {10, 20, 30, 40, 50, 420000, 100}},
      {"median 1000000", {{1, 1000000}, {1, 1000000}, {1, 1000000}, {10, 1500000}, {10, 900000}},
       {1000000, 1000000, 1000000, 1400000, 900000}},
      {"heavy blocks before the fork stay uncapped", {{9, 5000000}, {9, 7000000}}, {5000000, 7000000}},
    };
    for (const auto& c : cases)
    {
      SCOPED_TRACE(c.name);
      lmdb_dir tmp;
      const std::string dir = tmp.sub("db");
      load_schema(dir, v3_list(c.blocks));
      convert(dir);
      const std::vector<block_info_v5> infos = block_infos(dir);
      ASSERT_EQ(c.expected.size(), infos.size());
      for (std::size_t h = 0; h < infos.size(); ++h)
      {
        EXPECT_EQ(c.expected[h], infos[h].long_term_weight) << "height " << h;
        EXPECT_EQ(1000 * (h + 1), infos[h].cumulative_difficulty_low);
        EXPECT_EQ(0u, infos[h].cumulative_difficulty_high);
        EXPECT_EQ(c.blocks[h].second, infos[h].weight);
      }
      EXPECT_EQ(5u, stored_version(dir));
    }
  }

  // Every old version of the chain ends equal, table by table, to the chain
  // written at version 5; a second program then reads it read-only.
  TEST(db_lmdb_migrate, every_old_version_ends_equal_to_the_chain_written_at_version_5)
  {
    const std::map<std::string, std::string> reference = dump_tables(reference_dir());
    crypto::hash top;
    {
      BlockchainLMDB ref;
      ref.open(reference_dir(), DBF_RDONLY);
      top = ref.top_block_hash();
    }
    for (std::uint32_t version = 0; version < 5; ++version)
    {
      SCOPED_TRACE("from version " + std::to_string(version));
      lmdb_dir tmp;
      const std::string dir = tmp.sub("db");
      copy_old_schema(dir, version);
      ASSERT_EQ(version, stored_version(dir));
      convert(dir);
      const std::map<std::string, std::string> got = dump_tables(dir);
      for (const auto& t : reference)
      {
        const auto it = got.find(t.first);
        ASSERT_NE(got.end(), it) << t.first << " is missing";
        EXPECT_TRUE(t.second == it->second) << t.first << " differs";
      }
      for (const auto& t : got)
        EXPECT_TRUE(reference.count(t.first)) << t.first << " is left behind";

      const int code = run_in_child([&] {
        BlockchainLMDB reader;
        reader.open(dir, DBF_RDONLY);
        if (!reader.is_open())
          return 1;
        if (reader.height() != chain_length)
          return 2;
        if (reader.top_block_hash() != top)
          return 3;
        return reader.get_block_cumulative_difficulty(chain_length - 1) == difficulty_type(1000) * chain_length ? 0 : 4;
      });
      EXPECT_EQ(0, code);
    }
  }

  // An empty chain at each old version ends at version 5 with an empty
  // "block_info".
  TEST(db_lmdb_migrate, an_empty_chain_converts_from_every_version)
  {
    for (std::uint32_t version = 0; version < 5; ++version)
    {
      SCOPED_TRACE("from version " + std::to_string(version));
      lmdb_dir tmp;
      const std::string dir = tmp.sub("db");
      load_schema(dir, load_list()
                           .table("properties", 0)
                           .record(std::string("version\0", 8), std::string(reinterpret_cast<const char*>(&version), 4))
                           .bytes());
      convert(dir);
      EXPECT_EQ(5u, stored_version(dir));
      const auto tables = kavrel_test::lmdb_tables(dir);
      ASSERT_TRUE(tables.count("block_info"));
      EXPECT_EQ(0u, tables.at("block_info"));
      EXPECT_FALSE(tables.count("block_infn"));
    }
  }

  // A child opens the database and is killed (SIGKILL) at a chosen moment of
  // the conversions, counted from its start.
  pid_t open_and_die_at(const std::string& dir, const std::string& moment, unsigned nth)
  {
    return kavrel_test::start_in_child([dir, moment, nth] {
      static std::string s_moment;
      static unsigned s_left;
      s_moment = moment;
      s_left = nth;
      lmdb_migrate::g_probe = [](const char* m) {
        if (s_moment == m && --s_left == 0)
          ::raise(SIGKILL);
      };
      BlockchainLMDB db;
      db.open(dir, DBF_FAST);
      return 7;  // the conversions ended before the moment came
    });
  }

  // Each conversion killed at ten moments (two pinned: right after a batch
  // commit and right before the version write; the rest at random records):
  // the stored version tells the kill landed inside that conversion, and
  // every reopen resumes and ends with the records of a run that never
  // stopped. From version 3 the blocks are heavy, so the long-term weights
  // depend on the whole window; the others end as the version 5 chain.
  TEST(db_lmdb_migrate, a_conversion_killed_at_any_moment_resumes_to_the_same_records)
  {
    KAVREL_NEEDS_DB_FAULTS();
    const std::string reference_digest = env_digest(reference_dir());
    const std::uint64_t txs = kavrel_test::lmdb_tables(reference_dir()).at("tx_indices");
    for (std::uint32_t version = 0; version < 5; ++version)
    {
      SCOPED_TRACE("from version " + std::to_string(version));
      const bool heavy = version == 3;
      lmdb_dir tmp;
      const std::string option = heavy ? "heavy" : "";
      const auto copy_of_old = [&](const std::string& dir) { copy_old_schema(dir, version, option); };
      std::string expected = reference_digest;
      if (heavy)
      {
        const std::string whole = tmp.sub("whole");
        copy_of_old(whole);
        convert(whole);
        expected = env_digest(whole);
      }

      // Records the first conversion moves: the three early steps and the
      // blocks replayed, the transactions split, or the blocks rebuilt.
      const std::uint64_t records = version == 0 ? 4 * chain_length : version == 1 ? txs : chain_length;
      std::mt19937_64 rng(version * 7919 + 1);
      std::vector<std::pair<std::string, unsigned>> moments = {{"committed", 1}, {"version", 1}};
      // From version 0, also right after the transaction step's first batch
      // of 1000 blocks (the sixteenth commit of the run).
      if (version == 0)
        moments.push_back({"committed", 16});
      while (moments.size() < 10)
        moments.push_back({"record", static_cast<unsigned>(1 + rng() % records)});
      // The kills run side by side, each on its own copy, and so do the
      // reopens after them.
      std::vector<std::string> dirs;
      std::vector<pid_t> killed;
      for (const auto& m : moments)
      {
        dirs.push_back(tmp.sub("killed-" + m.first + std::to_string(m.second)));
        copy_of_old(dirs.back());
        killed.push_back(open_and_die_at(dirs.back(), m.first, m.second));
      }
      std::vector<pid_t> reopened;
      for (std::size_t k = 0; k < moments.size(); ++k)
      {
        SCOPED_TRACE(moments[k].first + " #" + std::to_string(moments[k].second));
        EXPECT_EQ(128 + SIGKILL, kavrel_test::wait_for_child(killed[k])) << "the kill must land mid-run";
        EXPECT_EQ(version, stored_version(dirs[k])) << "killed inside the first conversion";
        if (version == 0 && moments[k].second == 16)
          EXPECT_EQ(1000u, stored_txblk(dirs[k]));
        const std::string dir = dirs[k];
        reopened.push_back(kavrel_test::start_in_child([dir] {
          BlockchainLMDB db;
          db.open(dir, DBF_FAST);
          return db.is_open() ? 0 : 1;
        }));
      }
      for (std::size_t k = 0; k < moments.size(); ++k)
      {
        SCOPED_TRACE(moments[k].first + " #" + std::to_string(moments[k].second));
        EXPECT_EQ(0, kavrel_test::wait_for_child(reopened[k]));
        EXPECT_EQ(expected, env_digest(dirs[k]));
      }
    }
  }

  // The first ten blocks of the chain at version 0 and at version 5.
  struct short_chain
  {
    lmdb_dir tmp;
    std::string reference = tmp.sub("v5");
    std::string old = tmp.sub("v0");
    short_chain()
    {
      write_chain(reference, 10);
      copy_old_schema(old, 0, "blocks=10");
    }
    void expect_converted()
    {
      const std::map<std::string, std::string> want = dump_tables(reference), got = dump_tables(old);
      for (const auto& t : want)
        EXPECT_TRUE(got.count(t.first) && got.at(t.first) == t.second) << t.first << " differs";
      EXPECT_EQ(want.size(), got.size());
    }
  };

  // Mend: a chain shorter than one batch of the transaction step never
  // stores a resume point, and converting it must not ask for one.
  TEST(db_lmdb_migrate, a_chain_shorter_than_one_batch_converts_from_version_0)
  {
    short_chain c;
    convert(c.old);
    c.expect_converted();
    EXPECT_EQ(~std::uint64_t(0), stored_txblk(c.old));
  }

  // Mend: a failure of the test for the old per-block tables is an error,
  // not a table the step goes on with; a failed batch commit ends the batch
  // once. Either way the next open finishes the conversion, and nothing
  // leaks.
  TEST(db_lmdb_migrate, a_failure_in_the_conversion_from_version_0_stops_it_and_the_next_open_finishes)
  {
    KAVREL_NEEDS_DB_FAULTS();
    db_lmdb_test::fault_scope faults;
    const struct
    {
      const char* name;
      lmdb_calls::call call;
      unsigned skip;  // calls made before it, counted from the open
      std::string text;
    } cases[] = {
      // Twenty tables of the open, the temporary and the final heights
      // table, then "block_coins".
      {"opening block_coins", lmdb_calls::call::dbi_open, 22,
       std::string("Failed to open db handle for block_coins: ") + ::mdb_strerror(MDB_CORRUPTED)},
      // The open's commit, fifteen of the early steps, the temporary
      // transaction table's, then the batch of the transaction step.
      {"committing the transaction step's batch", lmdb_calls::call::txn_commit, 16,
       std::string("Failed to commit a transaction to the db: ") + ::mdb_strerror(MDB_CORRUPTED)},
    };
    for (const auto& f : cases)
    {
      SCOPED_TRACE(f.name);
      short_chain c;
      {
        BlockchainLMDB db;
        lmdb_calls::fail_call(f.call, MDB_CORRUPTED, f.skip);
        EXPECT_EQ(f.text, kavrel_test::what_of<DB_ERROR>([&] { db.open(c.old, 0); }));
        EXPECT_EQ(0u, lmdb_calls::pending_faults(f.call));
        EXPECT_FALSE(access::batch_active(db));
      }
      lmdb_calls::clear_faults();
      EXPECT_TRUE(db_lmdb_test::no_leaks_now());
      EXPECT_EQ(0u, stored_version(c.old));
      convert(c.old);
      c.expect_converted();
    }
  }

  // Databases this build must not convert keep their bytes: a newer
  // version, record sizes no version stored, and an old version opened
  // read-only.
  TEST(db_lmdb_migrate, refused_databases_keep_their_bytes)
  {
    const std::string incompatible = "Existing lmdb database is incompatible with this version.";
    const std::string resync = "Please delete the existing database and resync.";
    const std::string read_only = "Existing lmdb database needs to be converted, which cannot be done on a read-only database.";
    const std::string run_once = "Please run kavreld once to convert the database.";
    const struct
    {
      const char* name;
      std::string list;
      int flags;
      std::vector<std::string> fatal_lines;
      int whole_chain_at = -1;  // the test chain at this version in place of `list`
    } cases[] = {
      {"version 6", v3_list({{1, 10}}, 6), 0, {incompatible, resync}},
      {"version 3 with 72-byte records", v3_list({{1, 10}}, 3, sizeof(block_info_v1)), 0,
       {"Existing lmdb database holds block_info records of 72 bytes, which schema version 3 never stored.", resync}},
      {"version 4 with 80-byte records", v3_list({{1, 10}}, 4, sizeof(block_info_v3)), 0,
       {"Existing lmdb database holds block_info records of 80 bytes, which schema version 4 never stored.", resync}},
      // The whole chain, every table present: a read-only open finds them.
      {"version 2 read-only", {}, DBF_RDONLY, {read_only, run_once}, 2},
      {"version 4 read-only", {}, DBF_RDONLY, {read_only, run_once}, 4},
    };
    // The refusals log at fatal level, which would end the program.
    el::Loggers::addFlag(el::LoggingFlag::DisableApplicationAbortOnFatalLog);
    struct restore_abort
    {
      ~restore_abort() { el::Loggers::removeFlag(el::LoggingFlag::DisableApplicationAbortOnFatalLog); }
    } restore;
    for (const auto& c : cases)
    {
      SCOPED_TRACE(c.name);
      lmdb_dir tmp;
      const std::string dir = tmp.sub("db");
      if (c.whole_chain_at >= 0)
        copy_old_schema(dir, static_cast<std::uint32_t>(c.whole_chain_at));
      else
        load_schema(dir, c.list);
      const std::string before = read_file(dir + "/data.mdb");
      kavrel_test::log_capture logs("*:FATAL");
      BlockchainLMDB db;
      EXPECT_NO_THROW(db.open(dir, c.flags));
      EXPECT_FALSE(db.is_open());
      EXPECT_TRUE(before == read_file(dir + "/data.mdb")) << "the files are left as they were";
      for (const std::string& line : c.fatal_lines)
        EXPECT_TRUE(logs.has(line)) << line << "\n" << logs.all_text();
    }
  }
}

// Opening the LMDB chain database: the tables it makes (read back with
// lmdb-utils and Python's lmdb module, not with the code under test), the
// schema versions it accepts and refuses, the failures that must give the
// environment back, a data file cut short, salvage, reader slots and the key
// orders every open installs.
#include "db_lmdb_fixtures.h"

#include <fcntl.h>
#include <linux/falloc.h>
#include <sys/mman.h>
#include <sys/wait.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <vector>

#include "blockchain_db/lmdb/db_lmdb_integrity.h"
#include "blockchain_db/lmdb/db_lmdb_resize_rules.h"
#include "blockchain_db/txpool_tx_meta.h"
#include "chain_records.h"
#include "common/lmdb_space.h"
#include "common/process_settings.h"
#include "log_capture.h"
#include "small_file_system.h"

namespace
{
  using namespace quillstone;
  using namespace db_lmdb_test;
  using kavrel_test::lmdb_dir;

  // Sets a stored state with Python's lmdb module: "version:N" stores N,
  // "noversion" deletes the key, "block" adds a record to "blocks".
  void set_stored_state(const std::string& dir, const std::vector<std::string>& steps)
  {
    static const char script[] = R"(
import struct, sys, lmdb
env = lmdb.open(sys.argv[1], max_dbs=32, map_size=1 << 30)
props = env.open_db(b'properties', create=False)
blocks = env.open_db(b'blocks', create=False, integerkey=True)
with env.begin(write=True) as txn:
    for step in sys.argv[2:]:
        if step.startswith('version:'):
            txn.put(b'version\0', struct.pack('<I', int(step[8:])), db=props)
        elif step == 'shortversion':
            txn.put(b'version\0', b'\x05\x00', db=props)
        elif step == 'noversion':
            txn.delete(b'version\0', db=props)
        elif step == 'block':
            txn.put(struct.pack('<Q', 0), b'\x10block', db=blocks)
print('ok')
)";
    std::vector<std::string> args = {dir};
    args.insert(args.end(), steps.begin(), steps.end());
    const kavrel_test::command_result r = kavrel_test::run_python(script, {}, args);
    ASSERT_EQ(0, r.exit_code);
  }

  namespace cr = kavrel_test::chain_records;

  // A chain of `blocks` linked blocks with one transaction each, written
  // with raw LMDB at schema version 5; its block records.
  std::vector<cr::block_record> write_small_chain(const std::string& dir, std::uint64_t blocks)
  {
    std::filesystem::create_directories(dir);
    cr::chain_env env(dir);
    std::vector<cr::block_record> written;
    crypto::hash prev{};
    for (std::uint64_t h = 0; h < blocks; ++h)
    {
      const cr::block_record b = cr::make_block(h, 1600000000 + 120 * h, prev);
      written.push_back(b);
      env.writer().add_block(h, b);
      cr::tx_record t;
      crypto::qs_fast_hash(&h, sizeof(h), t.hash);
      t.block_height = h;
      t.pruned = "\x02pruned part";
      t.prunable = "prunable part";
      env.writer().add_tx(h, t);
      prev = b.hash;
    }
    env.writer().write_version();
    env.commit();
    return written;
  }

  void make_fresh(const std::string& dir)
  {
    BlockchainLMDB db;
    db.open(dir, 0);
    ASSERT_TRUE(db.is_open());
  }

  TEST(db_lmdb_open, a_new_object_is_closed_with_its_defaults)
  {
    BlockchainLMDB with_batches(true), without(false);
    EXPECT_FALSE(with_batches.is_open());
    EXPECT_EQ("thishsouldnotexistbecauseitisgibberish", access::folder(with_batches));
    EXPECT_FALSE(access::batch_active(with_batches));
    EXPECT_EQ(0u, access::cum_size(with_batches));
    EXPECT_EQ(0u, access::cum_count(with_batches));
    EXPECT_TRUE(access::batch_transactions(with_batches));
    EXPECT_FALSE(access::batch_transactions(without));
    EXPECT_EQ(0u, with_batches.get_indexing_base());
    EXPECT_TRUE(with_batches.can_thread_bulk_indices());
    std::unique_ptr<BlockchainDB> made(new_db());
    EXPECT_TRUE(access::batch_transactions(*static_cast<BlockchainLMDB*>(made.get())));
    for (const auto& op : std::vector<std::function<void()>>{[&] { with_batches.height(); },
                                                             [&] { with_batches.need_resize(); },
                                                             [&] { with_batches.do_resize(); },
                                                             [&] { with_batches.block_wtxn_start(); }})
      EXPECT_EQ("DB operation attempted on a not-open DB instance", kavrel_test::what_of<DB_ERROR>(op));
  }

  TEST(db_lmdb_open, comparators_order_as_the_stored_format_needs)
  {
    auto val = [](const void* p, std::size_t n) { return MDB_val{n, const_cast<void*>(p)}; };
    // compare_hash32: byte 31 ranks highest, whatever byte 0 holds.
    std::array<std::uint8_t, 32> a{}, b{};
    a[0] = 0xff;
    a[31] = 0x01;
    b[0] = 0x00;
    b[31] = 0x02;
    MDB_val va = val(a.data(), 32), vb = val(b.data(), 32);
    EXPECT_LT(BlockchainLMDB::compare_hash32(&va, &vb), 0);
    EXPECT_GT(BlockchainLMDB::compare_hash32(&vb, &va), 0);
    EXPECT_EQ(0, BlockchainLMDB::compare_hash32(&va, &va));
    // compare_uint64: 1 before 256 (a memcmp of the bytes would say the
    // opposite).
    const std::uint64_t one = 1, big = 256;
    MDB_val v1 = val(&one, 8), v256 = val(&big, 8);
    EXPECT_EQ(-1, BlockchainLMDB::compare_uint64(&v1, &v256));
    EXPECT_EQ(1, BlockchainLMDB::compare_uint64(&v256, &v1));
    EXPECT_EQ(0, BlockchainLMDB::compare_uint64(&v1, &v1));
    // compare_string: a prefix first; equal lengths by strncmp.
    struct row { const char* a; std::size_t na; const char* b; std::size_t nb; int sign; };
    const std::vector<row> rows = {
      {"version", 7, "version", 8, -1}, {"version", 8, "version", 7, 1}, {"max_block_size", 15, "pruning_seed", 13, -1},
      {"abc", 3, "abd", 3, -1}, {"pruning_seed", 13, "pruning_seed", 13, 0}};
    for (const row& r : rows)
    {
      MDB_val x = val(r.a, r.na), y = val(r.b, r.nb);
      const int c = BlockchainLMDB::compare_string(&x, &y);
      EXPECT_EQ(r.sign, (c > 0) - (c < 0)) << r.a << " " << r.na << " / " << r.b << " " << r.nb;
    }
  }

  TEST(db_lmdb_open, a_fresh_directory_gets_twenty_tables_their_flags_and_version_5)
  {
    lmdb_dir tmp;
    const std::string dir = tmp.sub("a/b/lmdb");  // made with its parents
    {
      BlockchainLMDB db;
      db.open(dir, 0);
      ASSERT_TRUE(db.is_open());
      EXPECT_EQ(0u, db.height());
      EXPECT_FALSE(db.is_read_only());
      EXPECT_EQ(1ull << 30, map_size(db));
      EXPECT_EQ("Attempted to open db, but it's already open", kavrel_test::what_of<DB_OPEN_FAILURE>([&] { db.open(dir, 0); }));
    }
    // The names, flags and order of the tables, and the version record.
    const std::map<std::string, std::uint64_t> tables = kavrel_test::lmdb_tables(dir);
    const std::vector<std::string> names = {
      "alt_blocks", "block_heights", "block_info", "blocks", "hf_versions", "output_amounts", "output_txs",
      "properties", "spent_keys", "tx_indices", "tx_outputs", "txpool_aside", "txpool_blob", "txpool_meta", "txs",
      "txs_prunable", "txs_prunable_hash", "txs_prunable_tip", "txs_pruned"};
    std::vector<std::string> found;
    for (const auto& t : tables)
      found.push_back(t.first);
    EXPECT_EQ(names, found) << "19 tables remain: hf_starting_heights is made and dropped";
    EXPECT_EQ(1u, tables.at("properties"));
    EXPECT_EQ(1ull << 30, kavrel_test::lmdb_env_value(dir, "Map size"));

    const kavrel_test::lmdb_dump_result props = kavrel_test::lmdb_dump(dir, "properties");
    ASSERT_EQ(1u, props.records.size());
    EXPECT_EQ(std::string("version\0", 8), props.records[0].first);
    EXPECT_EQ(std::string("\x05\0\0\0", 4), props.records[0].second);

    static const char script[] = R"(
import sys, lmdb
env = lmdb.open(sys.argv[1], readonly=True, max_dbs=32, lock=False)
names = sys.argv[2:]
with env.begin() as txn:
    for n in names:
        f = env.open_db(n.encode(), txn=txn, create=False).flags(txn)
        print(n, int(f['dupsort']), int(f['integerkey']), int(f['dupfixed']))
    props = env.open_db(b'properties', txn=txn, create=False)
    print('v8', txn.get(b'version\0', db=props).hex())
    print('v7', txn.get(b'version', db=props))
)";
    std::vector<std::string> args = {dir};
    args.insert(args.end(), names.begin(), names.end());
    const kavrel_test::command_result r = kavrel_test::run_python(script, {}, args);
    ASSERT_EQ(0, r.exit_code);
    // dupsort, integerkey, dupfixed by table.
    const std::map<std::string, std::string> expected = {
      {"blocks", "0 1 0"},           {"block_info", "1 1 1"},        {"block_heights", "1 1 1"},
      {"txs", "0 1 0"},              {"txs_pruned", "0 1 0"},        {"txs_prunable", "0 1 0"},
      {"txs_prunable_hash", "1 1 1"}, {"txs_prunable_tip", "1 1 1"}, {"tx_indices", "1 1 1"},
      {"tx_outputs", "0 1 0"},       {"output_txs", "1 1 1"},        {"output_amounts", "1 1 1"},
      {"spent_keys", "1 1 1"},       {"txpool_meta", "0 0 0"},       {"txpool_blob", "0 0 0"},
      {"alt_blocks", "0 0 0"},       {"hf_versions", "0 1 0"},       {"properties", "0 0 0"},
      {"txpool_aside", "0 0 0"}};
    std::istringstream out(r.out);
    std::string line;
    std::size_t rows = 0;
    while (std::getline(out, line))
    {
      const std::string name = line.substr(0, line.find(' '));
      const std::string rest = line.substr(line.find(' ') + 1);
      if (name == "v8")
        EXPECT_EQ("05000000", rest);
      else if (name == "v7")
        EXPECT_EQ("None", rest) << "the 7-byte key without its zero is another key";
      else
      {
        ++rows;
        EXPECT_EQ(expected.at(name), rest) << name;
      }
    }
    EXPECT_EQ(19u, rows);
  }

  TEST(db_lmdb_open, a_larger_stored_map_is_kept)
  {
    lmdb_dir tmp;
    const std::string dir = tmp.sub("lmdb");
    {
      BlockchainLMDB db;
      db.open(dir, 0);
      db.do_resize();
      // The map size reaches the file with the next commit that writes.
      db.block_wtxn_start();
      MDB_txn* txn;
      mdb_txn_cursors* cursors;
      db.block_rtxn_start(&txn, &cursors);
      const std::uint64_t id = 0;
      MDB_val key{sizeof(id), const_cast<std::uint64_t*>(&id)}, val{1, const_cast<char*>("x")};
      ASSERT_EQ(0, ::mdb_put(txn, access::txs(db), &key, &val, 0));
      db.block_wtxn_stop();
    }
    EXPECT_EQ(2ull << 30, kavrel_test::lmdb_env_value(dir, "Map size"));
    BlockchainLMDB db;
    db.open(dir, 0);
    EXPECT_EQ(2ull << 30, map_size(db));
  }

  TEST(db_lmdb_open, stored_versions_are_accepted_or_refused_without_touching_the_files)
  {
    struct row
    {
      const char* name;
      std::vector<std::string> steps;
      int flags;
      bool opens;
      bool throws;
    };
    const std::vector<row> rows = {
      {"version 5", {}, 0, true, false},
      {"version 6", {"version:6"}, 0, false, false},
      {"version 6 read-only", {"version:6"}, DBF_RDONLY, false, false},
      {"version 4 read-only", {"version:4"}, DBF_RDONLY, false, false},
      {"version 4 writable: converted", {"version:4"}, 0, true, false},
      {"no version, a block stored", {"noversion", "block"}, 0, false, false},
      {"no version, no block", {"noversion"}, 0, true, false},
      {"version 5 read-only", {}, DBF_RDONLY, true, false},
      {"a version value that is not 4 bytes", {"shortversion"}, 0, false, false},
    };
    for (const row& r : rows)
    {
      SCOPED_TRACE(r.name);
      lmdb_dir tmp;
      const std::string dir = tmp.sub("lmdb");
      make_fresh(dir);
      if (!r.steps.empty())
        set_stored_state(dir, r.steps);
      const std::string before = file_bytes(dir + "/data.mdb");
      BlockchainLMDB db;
      bool threw = false;
      try
      {
        db.open(dir, r.flags);
      }
      catch (const DB_EXCEPTION&)
      {
        threw = true;
      }
      EXPECT_EQ(r.throws, threw);
      EXPECT_EQ(r.opens, db.is_open());
      if (!r.opens)
      {
        EXPECT_TRUE(before == file_bytes(dir + "/data.mdb")) << "a refused database is left as it was";
        EXPECT_EQ(nullptr, access::env(db));
      }
      if (r.opens && r.flags == 0)
      {
        db.close();
        const kavrel_test::lmdb_dump_result props = kavrel_test::lmdb_dump(dir, "properties");
        ASSERT_EQ(1u, props.records.size());
        EXPECT_EQ(std::string("\x05\0\0\0", 4), props.records[0].second);
      }
    }
  }

  TEST(db_lmdb_open, a_second_process_opens_the_same_directory_read_only)
  {
    lmdb_dir tmp;
    const std::string dir = tmp.sub("lmdb");
    BlockchainLMDB db;
    db.open(dir, 0);
    ASSERT_TRUE(db.is_open());
    const int code = run_in_child([&] {
      BlockchainLMDB reader;
      reader.open(dir, DBF_RDONLY);
      if (!reader.is_open() || !reader.is_read_only())
        return 1;
      return reader.height() == 0 ? 0 : 2;
    });
    EXPECT_EQ(0, code);
  }

  // Mend: a second object of the process opened a database the first had
  // open, as a second environment, and its close dropped the locks the
  // process held on the lock file (another program then took the first
  // opener's lock and set the file up anew under this process's writer).
  // Now the second open is refused in every mode before LMDB opens
  // anything, and the first keeps its locks.
  TEST(db_lmdb_open, a_second_open_in_the_process_is_refused_and_the_first_keeps_its_locks)
  {
    lmdb_dir tmp;
    const std::string dir = tmp.sub("lmdb");
    BlockchainLMDB db;
    db.open(dir, 0);
    ASSERT_TRUE(db.is_open());
    for (const int flags : {0, DBF_RDONLY, DBF_FASTEST})
    {
      {
        BlockchainLMDB second;
        EXPECT_EQ("The database in " + dir + " is open in this process already: it was not opened a second time",
                  kavrel_test::what_of<DB_OPEN_FAILURE>([&] { second.open(dir, flags); }))
            << flags;
        EXPECT_FALSE(second.is_open());
      }
      EXPECT_EQ(0, kavrel_test::lmdb_first_opener_lock_granted(dir)) << flags;
    }
    EXPECT_EQ(0u, db.height());
    db.close();
    EXPECT_EQ(1, kavrel_test::lmdb_first_opener_lock_granted(dir)) << "closed, the next opener gets the lock";
    BlockchainLMDB again;
    again.open(dir, DBF_RDONLY);
    EXPECT_TRUE(again.is_open());
  }

  // Mend: every failing path of open gives the environment back (its memory
  // and its file descriptors); before, a throw after the environment was
  // made left it behind.
  TEST(db_lmdb_open, a_failed_open_leaves_no_environment_behind)
  {
    fault_scope faults;
    lmdb_dir tmp;
    // A stray data or lock file in the parent directory.
    for (const char* stray : {"data.mdb", "lock.mdb"})
    {
      std::ofstream(tmp.sub(stray)) << "stray";
      BlockchainLMDB db;
      EXPECT_EQ("Database could not be opened", kavrel_test::what_of<DB_ERROR>([&] { db.open(tmp.sub("lmdb"), 0); }))
          << stray;
      EXPECT_FALSE(db.is_open());
      std::filesystem::remove(tmp.sub(stray));
    }
    // A regular file where the directory should be: LMDB refuses it.
    {
      std::ofstream(tmp.sub("plain")) << "not a directory";
      BlockchainLMDB db;
      const std::string what = kavrel_test::what_of<DB_ERROR>([&] { db.open(tmp.sub("plain"), 0); });
      EXPECT_EQ(0u, what.rfind("Failed to open lmdb environment: ", 0)) << what;
      EXPECT_FALSE(db.is_open());
      EXPECT_EQ(nullptr, access::env(db));
    }
    EXPECT_TRUE(no_leaks_now());
#ifdef KAVREL_DB_FAULTS
    // A table LMDB will not open, after the environment holds its files.
    {
      const int fds = open_fd_count();
      BlockchainLMDB db;
      lmdb_calls::fail_call(lmdb_calls::call::dbi_open, MDB_CORRUPTED, 13);  // the 14th table, "txpool_meta"
      const std::string what = kavrel_test::what_of<DB_OPEN_FAILURE>([&] { db.open(tmp.sub("lmdb"), 0); });
      EXPECT_EQ(0u, what.rfind(std::string("Failed to open db handle for m_txpool_meta : ") + ::mdb_strerror(MDB_CORRUPTED), 0))
          << what;
      const std::string tail = tmp.sub("lmdb") + "/data.mdb is damaged. Restore it from a copy, try starting with "
                                                 "--db-salvage (the commit before the last), or delete it and resync.";
      EXPECT_EQ(tail, what.substr(what.size() - std::min(what.size(), tail.size())));
      EXPECT_FALSE(db.is_open());
      EXPECT_EQ(fds, open_fd_count()) << "the data and lock files are closed again";
    }
    EXPECT_TRUE(no_leaks_now());
#endif
  }

  // Mend: this LMDB has no MDB_PREVSNAPSHOT; the salvage bit refuses to open
  // (naming the missing feature) instead of opening the latest snapshot as
  // if it were the previous one, and leaves the files as they were.
  TEST(db_lmdb_open, salvage_without_previous_snapshots_refuses_and_leaves_the_files)
  {
    lmdb_dir tmp;
    const std::string dir = tmp.sub("lmdb");
    make_fresh(dir);
    set_stored_state(dir, {"block"});  // populated: a block beside version 5
    const std::string data = file_bytes(dir + "/data.mdb");
    const std::string lock = file_bytes(dir + "/lock.mdb");
    for (const int flags : {DBF_SALVAGE, DBF_SALVAGE | DBF_RDONLY})
    {
      BlockchainLMDB db;
#ifdef MDB_PREVSNAPSHOT
      db.open(dir, flags);
      EXPECT_TRUE(db.is_open());
#else
      const std::string what = kavrel_test::what_of<DB_OPEN_FAILURE>([&] { db.open(dir, flags); });
      EXPECT_NE(std::string::npos, what.find("MDB_PREVSNAPSHOT")) << what;
      EXPECT_FALSE(db.is_open());
      EXPECT_TRUE(data == file_bytes(dir + "/data.mdb"));
      EXPECT_TRUE(lock == file_bytes(dir + "/lock.mdb"));
#endif
    }
  }

  // Mend: a data file shorter than the pages its last commit uses was
  // mapped as it was and read past its end at the first table open, where
  // the kernel ends the process with SIGBUS (a writable map even lengthened
  // the file first). Each open runs in a child, so a signal shows as its
  // exit code; the refusal names the file and the ways out, and the file is
  // left as it was.
  TEST(db_lmdb_open, a_data_file_cut_short_is_refused_without_a_signal)
  {
    lmdb_dir tmp;
    const std::string dir = tmp.sub("lmdb");
    write_small_chain(dir, 2);
    {
      BlockchainLMDB db;
      db.open(dir, 0);
      ASSERT_TRUE(db.is_open());
      EXPECT_EQ(2u, db.height());
    }
    const std::string data = dir + "/data.mdb";
    constexpr std::uintmax_t cut = 32 * 1024;
    ASSERT_GT(std::filesystem::file_size(data), cut) << "the chain's pages reach past the cut";
    std::filesystem::resize_file(data, cut);
    const struct
    {
      const char* what;
      int flags;
    } cases[] = {{"writable", 0}, {"read-only", DBF_RDONLY}, {"fastest (writable map)", DBF_FASTEST}};
    for (const auto& c : cases)
    {
      SCOPED_TRACE(c.what);
      const int code = run_in_child([&] {
        BlockchainLMDB db;
        try
        {
          db.open(dir, c.flags);
        }
        catch (const DB_ERROR& e)
        {
          const std::string what = e.what();
          for (const std::string& part : {data, std::string("cut short"), std::to_string(cut) + " bytes",
                                          std::string("--db-salvage"), std::string("resync")})
            if (what.find(part) == std::string::npos)
            {
              std::fprintf(stderr, "no \"%s\" in: %s\n", part.c_str(), what.c_str());
              return 2;
            }
          return db.is_open() ? 4 : 0;
        }
        return 3;
      });
      EXPECT_EQ(0, code) << "3: opened, 2: an unclear message, 100: another exception, 135 (1 under "
                            "AddressSanitizer, which reports the signal): SIGBUS";
      EXPECT_EQ(cut, std::filesystem::file_size(data)) << "the file is left as it was";
    }
  }

  // The space a refusal names as needed, in bytes: the figure before
  // " needed" and its unit; 0 when there is none.
  std::uint64_t named_need(const std::string& what)
  {
    const std::size_t end = what.find(" needed");
    const std::size_t unit = what.rfind(' ', end == std::string::npos ? 0 : end - 1);
    const std::size_t number = what.rfind(' ', unit == std::string::npos ? 0 : unit - 1);
    if (end == std::string::npos || unit == std::string::npos || number == std::string::npos)
      return 0;
    const std::string name = what.substr(unit + 1, end - unit - 1);
    const std::uint64_t scale = name == "MiB" ? 1ull << 20 : name == "KiB" ? 1ull << 10 : 1;
    return std::stoull(what.substr(number + 1, unit - number - 1)) * scale;
  }

  // Mend: a fresh folder on a full disk ended the node with SIGBUS inside
  // LMDB (its new lock file is written through a shared map), and so did a
  // writable map (fastest) whose file LMDB lengthens to the whole map at
  // open, both before any log line. The free-space reading is planted: the
  // open refuses naming the folder and the space needed, leaves a fresh
  // folder without LMDB files (and, mended since, an existing data file as
  // long as it found it), and the figure it names is enough.
  TEST(db_lmdb_open, a_disk_too_full_for_what_the_open_writes_through_maps_is_refused_naming_the_folder)
  {
    KAVREL_NEEDS_DB_FAULTS();
#ifdef KAVREL_DB_FAULTS
    constexpr std::uint64_t KiB = 1ull << 10, MiB = 1ull << 20, GiB = 1ull << 30;
    const struct
    {
      const char* what;
      bool existing;  // a database made earlier, with the disk not full
      int flags;
      std::uint64_t available;
      const char* refusal;  // a part of the refusal, or null when it opens
    } cases[] = {
        {"fresh, safe, nothing free", false, DBF_SAFE, 0, "KiB needed, 0 bytes available (for LMDB's new lock and data"},
        {"fresh, fast, a page free", false, DBF_FAST, 4 * KiB, "KiB needed, 4 KiB available"},
        {"fresh, safe, room", false, DBF_SAFE, MiB, nullptr},
        {"fresh, fastest, room for the files", false, DBF_FASTEST, MiB, "MiB needed, 1 MiB available"},
        {"fresh, fastest, room for the map", false, DBF_FASTEST, 2 * GiB, nullptr},
        {"existing, safe, nothing free", true, DBF_SAFE, 0, nullptr},
        {"existing, read-only, nothing free", true, DBF_RDONLY, 0, nullptr},
        {"existing, fastest, half the map free", true, DBF_FASTEST, GiB / 2,
         "1024 MiB needed, 512 MiB available (the writable map of --db-sync-mode fastest holds the disk blocks of "
         "data.mdb up to its whole 1024 MiB map"},
        {"existing, fastest, the map free", true, DBF_FASTEST, GiB, nullptr},
    };
    const std::string no_writable_map = why_no_writable_map_in_tmpdir();
    for (const auto& c : cases)
    {
      SCOPED_TRACE(c.what);
      if ((c.flags & DBF_FASTEST) && !no_writable_map.empty())
        continue;
      fault_scope faults;
      lmdb_dir tmp;
      const std::string dir = tmp.sub("lmdb");
      if (c.existing)
        make_fresh(dir);
      const std::uint64_t length = length_of(dir + "/data.mdb");
      lmdb_calls::plant_available_space(c.available);
      BlockchainLMDB db;
      const std::string what = kavrel_test::what_of<DB_OPEN_FAILURE>([&] { db.open(dir, c.flags); });
      if (!c.refusal)
      {
        EXPECT_EQ("", what);
        EXPECT_TRUE(db.is_open());
        continue;
      }
      EXPECT_FALSE(db.is_open());
      EXPECT_EQ(0u, what.rfind("Not enough free space for the database in " + dir + ": ", 0)) << what;
      EXPECT_NE(std::string::npos, what.find(c.refusal)) << what;
      const bool fastest = c.flags & DBF_FASTEST;
      EXPECT_EQ(fastest, what.find("without --db-sync-mode fastest") != std::string::npos) << what;
      if (!c.existing)
        EXPECT_FALSE(std::filesystem::exists(dir + "/lock.mdb") || std::filesystem::exists(dir + "/data.mdb"));
      else
        EXPECT_EQ(length, length_of(dir + "/data.mdb")) << "a refused open leaves the file as long as it found it";

      // The space named is enough.
      const std::uint64_t needed = named_need(what);
      ASSERT_GT(needed, c.available) << what;
      lmdb_calls::plant_available_space(needed);
      BlockchainLMDB again;
      again.open(dir, c.flags);
      EXPECT_TRUE(again.is_open());
    }
    if (!no_writable_map.empty())
      std::fprintf(stderr, "the cases of fastest were skipped: %s\n", no_writable_map.c_str());
#endif
  }

  // Mend: with a writable map (fastest) the open asked for the whole map's
  // unheld pages to be free while a growth asked only for the growth, and
  // held nothing: a database grown once was refused at its next open on the
  // same disk, and one past 90% of its map was grown by the open and then
  // refused at every start. Now the open and each growth hold the data
  // file's blocks up to the map, and what the file holds needs no room. The
  // free space is planted; the first map is small, since it is held.
  TEST(db_lmdb_open, a_writable_map_is_held_and_a_database_it_grew_opens_again_on_the_same_disk)
  {
    KAVREL_NEEDS_DB_FAULTS();
    KAVREL_NEEDS_WRITABLE_MAP_IN_TMPDIR();
#ifdef KAVREL_DB_FAULTS
    constexpr std::uint64_t MiB = 1ull << 20;
    fault_scope faults;
    first_map_scope small_map(16 * MiB);
    lmdb_dir tmp;
    const std::string dir = tmp.sub("lmdb"), data = dir + "/data.mdb";
    {
      lmdb_calls::plant_available_space(17 * MiB);  // the map and the lock file
      BlockchainLMDB db;
      db.open(dir, DBF_FASTEST);
      ASSERT_EQ(16 * MiB, map_size(db));
      EXPECT_GE(held_bytes(data), 16 * MiB) << "the first map is held";
      // A growth asks for what the file does not hold yet: the growth.
      lmdb_calls::plant_available_space(16 * MiB);
      db.do_resize(16 * MiB);
      ASSERT_EQ(32 * MiB, map_size(db));
      EXPECT_GE(held_bytes(data), 32 * MiB) << "the grown map is held";
      // A commit records the grown map.
      db.block_wtxn_start();
      db.add_txpool_tx(crypto::hash{}, std::string("a pool record"), txpool_tx_meta_t{});
      db.block_wtxn_stop();
    }
    {
      // The database the node grew opens with nothing free.
      lmdb_calls::plant_available_space(0);
      BlockchainLMDB db;
      EXPECT_EQ("", kavrel_test::what_of<DB_OPEN_FAILURE>([&] { db.open(dir, DBF_FASTEST); }));
      ASSERT_TRUE(db.is_open());
      EXPECT_EQ(32 * MiB, map_size(db));
      // Past 90% of its map: a record of 30 MiB, written raw.
      MDB_txn* txn;
      ASSERT_EQ(0, ::mdb_txn_begin(access::env(db), nullptr, 0, &txn));
      const std::uint64_t id = 7;
      MDB_val key{sizeof(id), const_cast<std::uint64_t*>(&id)}, val{30 * MiB, nullptr};
      ASSERT_EQ(0, ::mdb_put(txn, access::txs(db), &key, &val, MDB_RESERVE));
      std::memset(val.mv_data, 0x5a, val.mv_size);
      ASSERT_EQ(0, ::mdb_txn_commit(txn));
      ASSERT_TRUE(db.need_resize());
    }
    // The open's growth is a growth like any other: without room for it,
    // the map stays as it is (held), the log says why, and the open goes on.
    lmdb_calls::plant_available_space(0);
    kavrel_test::log_capture capture("blockchain.db.lmdb:ERROR");
    BlockchainLMDB db;
    EXPECT_EQ("", kavrel_test::what_of<DB_OPEN_FAILURE>([&] { db.open(dir, DBF_FASTEST); }));
    ASSERT_TRUE(db.is_open());
    EXPECT_EQ(32 * MiB, map_size(db));
    EXPECT_EQ(32 * MiB, length_of(data)) << "the file is as long as the map it held";
    EXPECT_EQ(1u, capture.count("Insufficient free space to extend database !!: 0 MB available, 1024 MB needed in " + dir))
        << capture.all_text();
    MDB_txn* txn;
    ASSERT_EQ(0, ::mdb_txn_begin(access::env(db), nullptr, 0, &txn));
    const std::uint64_t id = 7;
    MDB_val key{sizeof(id), const_cast<std::uint64_t*>(&id)}, val;
    EXPECT_EQ(0, ::mdb_get(txn, access::txs(db), &key, &val)) << "the record is still there";
    EXPECT_EQ(30 * MiB, val.mv_size);
    ::mdb_txn_abort(txn);
#endif
  }

  // Mend: the writable map's room is held, not only checked. A hold the
  // disk refuses refuses the open, naming the folder and the space needed,
  // with the data file as long as it was found (a new one keeps its meta
  // pages only); a file system that cannot hold blocks ahead of writes gets
  // the database without the writable map, and the log says so.
  TEST(db_lmdb_open, a_hold_the_disk_refuses_refuses_the_open_and_one_the_file_system_cannot_make_drops_the_map)
  {
    KAVREL_NEEDS_DB_FAULTS();
    KAVREL_NEEDS_WRITABLE_MAP_IN_TMPDIR();
#ifdef KAVREL_DB_FAULTS
    constexpr std::uint64_t MiB = 1ull << 20;
    first_map_scope small_map(16 * MiB);
    const struct
    {
      const char* what;
      bool existing;
      int status;  // planted as the hold's answer
    } cases[] = {
        {"fresh, the disk refuses", false, ENOSPC},
        {"existing, the disk refuses", true, ENOSPC},
        {"fresh, the file system cannot hold", false, EOPNOTSUPP},
        {"existing, the file system cannot hold", true, EOPNOTSUPP},
    };
    for (const auto& c : cases)
    {
      SCOPED_TRACE(c.what);
      fault_scope faults;
      lmdb_dir tmp;
      const std::string dir = tmp.sub("lmdb"), data = dir + "/data.mdb";
      if (c.existing)
        make_fresh(dir);
      const std::uint64_t length = c.existing ? length_of(data) : tools::lmdb_space::meta_pages_bytes();
      lmdb_calls::fail_call(lmdb_calls::call::hold_pages, c.status);
      kavrel_test::log_capture capture("global:WARNING");
      BlockchainLMDB db;
      const std::string what = kavrel_test::what_of<DB_OPEN_FAILURE>([&] { db.open(dir, DBF_FASTEST); });
      EXPECT_EQ(0u, lmdb_calls::pending_faults(lmdb_calls::call::hold_pages)) << "the open held the map";
      if (c.status == ENOSPC)
      {
        EXPECT_FALSE(db.is_open());
        EXPECT_EQ(0u, what.rfind("Not enough free space for the database in " + dir + ": ", 0)) << what;
        EXPECT_NE(std::string::npos, what.find("16 MiB needed, which the disk refused to hold")) << what;
        EXPECT_NE(std::string::npos, what.find("without --db-sync-mode fastest")) << what;
        EXPECT_EQ(length, length_of(data)) << "the file is as long as the open found it";
        continue;
      }
      EXPECT_EQ("", what);
      ASSERT_TRUE(db.is_open());
      unsigned flags = 0;
      ::mdb_env_get_flags(access::env(db), &flags);
      EXPECT_FALSE(flags & MDB_WRITEMAP);
      EXPECT_EQ(1u, capture.count("cannot hold disk blocks ahead of writes")) << capture.all_text();
      EXPECT_EQ(1u, capture.count("the database is opened without it")) << capture.all_text();
      EXPECT_LT(length_of(data), 16 * MiB) << "without the map, nothing lengthened the file to it";
      db.block_wtxn_start();
      db.add_txpool_tx(crypto::hash{}, std::string("a pool record"), txpool_tx_meta_t{});
      db.block_wtxn_stop();
    }
#endif
  }

  // Mend: a fastest open that was refused, or fell back to fast, gave the
  // data file "back" the length it found, although another process may
  // have written there since the writable map lengthened it: a writer in
  // another process lost the pages of its commits (read back as zeros),
  // or died by SIGBUS, and the database was then refused as cut short. A
  // writer in a child process commits records while fastest opens beside
  // it are refused for room, refused a hold by the disk, or fall back to
  // fast, until it has made them all; every record then reads back. The
  // writer keeps pace with the opens (its i-th commit waits for i * 30 /
  // records of them), so the opens fall among its commits however the
  // machine schedules the two.
  TEST(db_lmdb_open, refused_fastest_opens_beside_another_processs_writer_lose_none_of_its_records)
  {
    KAVREL_NEEDS_DB_FAULTS();
    KAVREL_NEEDS_WRITABLE_MAP_IN_TMPDIR();
#ifdef KAVREL_DB_FAULTS
    lmdb_dir tmp;
    const std::string dir = tmp.sub("lmdb");
    make_fresh(dir);
    constexpr std::uint64_t records = 1000;
    constexpr std::size_t record_bytes = 64 << 10;
    const auto record_of = [](std::uint64_t i) { return std::string(record_bytes, static_cast<char>(1 + i % 251)); };
    constexpr std::uint64_t paced_opens = 30;
    // Shared with the writer: its commits so far, and the opens made.
    constexpr std::size_t shared_bytes = 2 * sizeof(std::atomic<std::uint64_t>);
    void* page = ::mmap(nullptr, shared_bytes, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(MAP_FAILED, page);
    auto* commits = new (page) std::atomic<std::uint64_t>(0);
    auto* opens_made = new (commits + 1) std::atomic<std::uint64_t>(0);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // The default mode's writer: its pages are written, not mapped, and
    // each commit lengthens the file.
    const auto open_records = [&](MDB_env*& env, MDB_dbi& dbi, MDB_txn*& txn, unsigned flags) {
      const unsigned create = (flags & MDB_RDONLY) ? 0 : MDB_CREATE;
      return ::mdb_env_create(&env) == 0 && ::mdb_env_set_maxdbs(env, 32) == 0 &&
             ::mdb_env_set_mapsize(env, std::size_t(1) << 30) == 0 &&
             ::mdb_env_open(env, dir.c_str(), flags, 0644) == 0 &&
             ::mdb_txn_begin(env, nullptr, flags & MDB_RDONLY, &txn) == 0 &&
             ::mdb_dbi_open(txn, "records", create | MDB_INTEGERKEY, &dbi) == 0;
    };
    const pid_t writer = kavrel_test::start_in_child([&] {
      MDB_env* env = nullptr;
      MDB_dbi dbi;
      MDB_txn* txn;
      if (!open_records(env, dbi, txn, MDB_NOSYNC) || ::mdb_txn_commit(txn))
        return 1;
      for (std::uint64_t i = 0; i < records; ++i)
      {
        while (opens_made->load() < i * paced_opens / records && std::chrono::steady_clock::now() < deadline)
          std::this_thread::yield();
        const std::string value = record_of(i);
        MDB_val k{sizeof(i), &i}, v{value.size(), const_cast<char*>(value.data())};
        if (::mdb_txn_begin(env, nullptr, 0, &txn) || ::mdb_put(txn, dbi, &k, &v, MDB_APPEND) ||
            ::mdb_txn_commit(txn))
          return 2;
        commits->fetch_add(1);
      }
      ::mdb_env_close(env);
      return 0;
    });
    const struct
    {
      const char* what;
      lmdb_calls::call call;  // planted, or count for the free space planted as none
      int status;
    } refusals[] = {
        {"refused for room", lmdb_calls::call::count, 0},
        {"refused a hold by the disk", lmdb_calls::call::hold_pages, ENOSPC},
        {"fallen back to fast", lmdb_calls::call::hold_pages, EOPNOTSUPP},
    };
    first_map_scope small_map(8ull << 20);
    std::size_t opens = 0, unexpected = 0;
    std::string first_unexpected;
    // Until the writer ends (done, or killed by a signal) or 60 s pass.
    int writer_status = 0;
    bool writer_ended = false;
    while (!(writer_ended = ::waitpid(writer, &writer_status, WNOHANG) == writer) &&
           std::chrono::steady_clock::now() < deadline)
    {
      const auto& r = refusals[opens++ % std::size(refusals)];
      fault_scope faults;
      if (r.call == lmdb_calls::call::count)
        lmdb_calls::plant_available_space(0);
      else
        lmdb_calls::fail_call(r.call, r.status);
      BlockchainLMDB db;
      const std::string what = kavrel_test::what_of<DB_EXCEPTION>([&] { db.open(dir, DBF_FASTEST); });
      const bool as_planned = r.status == EOPNOTSUPP ? what.empty() : what.find("Not enough free space") == 0;
      if (!as_planned && unexpected++ == 0)
        first_unexpected = std::string(r.what) + ": " + what;
      opens_made->store(opens);
    }
    const std::uint64_t committed = commits->load();
    if (!writer_ended)
      EXPECT_EQ(0, kavrel_test::wait_for_child(writer)) << "the writer's exit: 135 for SIGBUS";
    else
      EXPECT_TRUE(WIFEXITED(writer_status) && WEXITSTATUS(writer_status) == 0)
          << "the writer's end: " << (WIFSIGNALED(writer_status) ? "signal " : "exit ")
          << (WIFSIGNALED(writer_status) ? WTERMSIG(writer_status) : WEXITSTATUS(writer_status));
    ::munmap(page, shared_bytes);
    EXPECT_EQ(records, committed) << "the writer's commits within 60 s";
    EXPECT_EQ(0u, unexpected) << first_unexpected;
    EXPECT_GE(opens, paced_opens) << "the opens the writer waited for";

    // Read in a child: a data file cut short is read past its end.
    const int bad = run_in_child([&] {
      MDB_env* env = nullptr;
      MDB_dbi dbi;
      MDB_txn* txn;
      if (!open_records(env, dbi, txn, MDB_RDONLY))
        return 255;
      int lost = 0;
      for (std::uint64_t i = 0; i < records; ++i)
      {
        MDB_val k{sizeof(i), &i}, v;
        lost += ::mdb_get(txn, dbi, &k, &v) != 0 || std::string(static_cast<const char*>(v.mv_data), v.mv_size) !=
                                                          record_of(i);
      }
      return std::min(lost, 254);
    });
    EXPECT_EQ(0, bad) << "records lost of " << records << " (255: the store does not open, 135: SIGBUS) beside "
                      << opens << " fastest opens";
    BlockchainLMDB db;
    EXPECT_EQ("", kavrel_test::what_of<DB_ERROR>([&] { db.open(dir, DBF_SAFE); }));
#endif
  }

  // Mend: on btrfs a page rewritten through a shared map needs new room,
  // whatever was held, and LMDB writes the lock file's reader slots and
  // mutex through one in every mode (with fastest its data pages too): a
  // disk filled after the open ended the process with SIGBUS at its next
  // read or write, in the default mode too. On a btrfs image of the test's
  // own, in each mode: a new database has its files made to rewrite in
  // place (lsattr shows C) and fastest opens as fast, saying so; after
  // another file fills the disk, a hundred readers read, the writes fail
  // with a message and no signal, and the database opens again on the full
  // disk with every record. A database an earlier version made there gets
  // its lock file anew in place, and its copy-on-write data file is named
  // with what to do.
  TEST(db_lmdb_open, on_a_copy_on_write_file_system_a_disk_filled_after_the_open_fails_a_write_in_every_mode)
  {
    constexpr std::uint64_t MiB = 1ull << 20;
    lmdb_dir tmp;
    const std::string mount_point = tmp.sub("disk");
    const int code = kavrel_test::run_on_small_file_system(kavrel_test::small_fs_kind::btrfs, 256 * MiB, mount_point, [&] {
      child_checks check;
      lmdb_calls::plant_first_map_size(8 * MiB);
      {
        // Made as an earlier version made it: LMDB's own files, nothing
        // marked.
        const std::string old = mount_point + "/old";
        std::filesystem::create_directories(old);
        MDB_env* env = nullptr;
        check(::mdb_env_create(&env) == 0 && ::mdb_env_open(env, old.c_str(), 0, 0644) == 0, "an old store");
        ::mdb_env_close(env);
        check(!kavrel_test::shown_in_place(old + "/lock.mdb"), "the old lock file is copy-on-write");
        kavrel_test::log_capture capture("global:WARNING");
        BlockchainLMDB db;
        const std::string what = kavrel_test::what_of<DB_EXCEPTION>([&] { db.open(old, DBF_FAST); });
        check(what.empty(), "the old database opens: " + what);
        check(kavrel_test::shown_in_place(old + "/lock.mdb"), "its lock file is made anew in place");
        check(capture.count(old + "/data.mdb was made with copy-on-write on btrfs") == 1 &&
                  capture.count("run chattr +C on it, copy data.mdb into it") == 1,
              "its data file is named with what to do: " + capture.all_text());
      }
      for (const int flags : {DBF_SAFE, DBF_FAST, DBF_FASTEST})
      {
        kavrel_test::log_capture capture("global:WARNING");
        const std::string dir = mount_point + "/lmdb";
        const int refused = fill_after_open(mount_point, dir, flags, check, [&](BlockchainLMDB& db) {
          unsigned env_flags = 0;
          ::mdb_env_get_flags(access::env(db), &env_flags);
          check(!(env_flags & MDB_WRITEMAP), "no writable map");
          if (flags == DBF_FASTEST)
            check(capture.count("is btrfs, which writes every page rewritten through a shared map to new disk "
                                "blocks") == 1 && capture.count("the database is opened without it") == 1,
                  "fastest opens as fast, saying why: " + capture.all_text());
          check(kavrel_test::shown_in_place(dir + "/data.mdb") && kavrel_test::shown_in_place(dir + "/lock.mdb"),
                "the files rewrite in place");
        });
        check(refused == 0, "every reader reads");
      }
      return check.failures;
    });
    if (code == kavrel_test::small_fs_unavailable)
      GTEST_SKIP() << "this machine makes no btrfs image for a test (it needs root, a loop device and mkfs.btrfs)";
    EXPECT_EQ(0, code) << "the count of failed checks, or 128 + a signal: 135 for SIGBUS (1 under "
                          "AddressSanitizer, which reports it)";
  }

  // Mend: where the file system cannot hold blocks ahead of writes (ext3,
  // FUSE file systems), the lock file's reader slots were left as LMDB
  // leaves them, unwritten: on a disk filled after the open, the 63rd reader
  // ended the process with SIGBUS in every mode. Its unwritten pages are
  // filled with zeros while no other process has the environment open; with
  // another process in it, the readers of this process are bounded to the
  // slots on written pages, and one past them is refused with a message. On
  // a tmpfs behind a double that refuses to hold blocks, and on a real ext3
  // image, in every mode: a hundred readers side by side after the disk
  // filled, and no signal.
  TEST(db_lmdb_open, where_blocks_cannot_be_held_the_reader_slots_are_written_or_bounded_and_a_full_disk_ends_no_reader)
  {
    KAVREL_NEEDS_DB_FAULTS();
#ifdef KAVREL_DB_FAULTS
    constexpr std::uint64_t MiB = 1ull << 20;
    const struct
    {
      kavrel_test::small_fs_kind kind;
      std::uint64_t bytes;
      bool double_refuses;  // the double over the real file system
      bool others;          // the double also tells of another process
    } cases[] = {
        {kavrel_test::small_fs_kind::tmpfs, 32 * MiB, true, false},
        {kavrel_test::small_fs_kind::tmpfs, 32 * MiB, true, true},
        {kavrel_test::small_fs_kind::ext3, 64 * MiB, false, false},
    };
    bool ran = false;
    for (const auto& c : cases)
    {
      SCOPED_TRACE(std::string(kavrel_test::name_of(c.kind)) + (c.others ? ", another process" : ""));
      lmdb_dir tmp;
      const std::string mount_point = tmp.sub("disk");
      const int code = kavrel_test::run_on_small_file_system(c.kind, c.bytes, mount_point, [&] {
        child_checks check;
        no_fallocate refusing;
        refusing.others = c.others;
        std::optional<file_system_scope> facts;
        if (c.double_refuses)
          facts.emplace(refusing);
        lmdb_calls::plant_first_map_size(8 * MiB);
        for (const int flags : {DBF_SAFE, DBF_FAST, DBF_FASTEST})
        {
          kavrel_test::log_capture capture("global:WARNING");
          const int refused = fill_after_open(mount_point, mount_point + "/lmdb", flags, check);
          if (!c.others)
          {
            check(refused == 0, "every reader reads");
            continue;
          }
          check(refused > 0 && refused <= 100 - 50, "the readers past the written slots are refused: " +
                                                       std::to_string(refused));
          check(capture.count("threads of this process read at once") >= 1, "the bound is told: " + capture.all_text());
        }
        return check.failures;
      });
      if (code == kavrel_test::small_fs_unavailable)
        continue;
      ran = true;
      EXPECT_EQ(0, code) << "the count of failed checks, or 128 + a signal: 135 for SIGBUS (1 under "
                            "AddressSanitizer, which reports it)";
    }
    if (!ran)
      GTEST_SKIP() << "this machine mounts no small file system for a test (it needs root and a mount namespace)";
#endif
  }

  // A file system that reserves room for the whole range of every hold,
  // held already or not, as xfs does: a hold larger than `free` bytes is
  // refused.
  struct reserves_whole_range : tools::file_system_facts
  {
    std::uint64_t free = 0;
    int hold(int fd, std::uint64_t from, std::uint64_t to) const override
    {
      return to - from > free ? ENOSPC : file_system_facts::hold(fd, from, to);
    }
  };

  // Mend: the open of a writable map asked the file system to hold the
  // whole map, where xfs reserves room for the whole range first though
  // its blocks are held already: a healthy fastest database, held when it
  // was made or grown, was refused "0 bytes needed, which the disk refused
  // to hold" at every start with less than its map free. Only what lacks
  // blocks is held, and nothing when nothing does. Behind a double that
  // refuses a hold larger than the free space, a database held at its
  // open, one grown at run time, and one whose file lacks a part of its
  // map reopen with 1 MiB free; on a real xfs image, a held database
  // reopens with less free than its map.
  // Mend: on tmpfs, which tells no extents, SEEK_DATA takes the blocks held
  // ahead of writes for holes, so a held map that lacked a part of its
  // blocks was counted as lacking nearly all ("16 MiB needed, 1 MiB
  // available" for 512 KiB missing). Only what the file's blocks leave of
  // it counts: on a real tmpfs, such a database reopens with less free
  // than its map.
  TEST(db_lmdb_open, a_writable_map_held_already_opens_again_with_less_free_space_than_the_map)
  {
    KAVREL_NEEDS_DB_FAULTS();
#ifdef KAVREL_DB_FAULTS
    constexpr std::uint64_t MiB = 1ull << 20;
    const auto punch_the_end = [](const std::string& data, std::uint64_t bytes) {
      const int fd = ::open(data.c_str(), O_RDWR | O_CLOEXEC);
      const off_t length = fd < 0 ? 0 : ::lseek(fd, 0, SEEK_END);
      const bool punched = fd >= 0 && ::fallocate(fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE,
                                                  length - static_cast<off_t>(bytes), static_cast<off_t>(bytes)) == 0;
      if (fd >= 0)
        ::close(fd);
      return punched;
    };
    const struct
    {
      const char* what;
      std::uint64_t grow;    // bytes the map grows by after the open
      std::uint64_t punch;   // bytes of the map's end given back to the disk
    } cases[] = {
        {"held at its open", 0, 0},
        {"grown at run time", 16 * MiB, 0},
        {"a part of its map without blocks", 0, MiB / 2},
    };
    // The double stands for xfs, whose extent map tells which ranges hold
    // blocks: over an ext4 image of the test's own, whatever TMPDIR is on.
    {
      lmdb_dir tmp;
      const std::string mount_point = tmp.sub("disk");
      const int code = kavrel_test::run_on_small_file_system(kavrel_test::small_fs_kind::ext4, 96 * MiB, mount_point, [&] {
        child_checks check;
        lmdb_calls::plant_first_map_size(16 * MiB);
        for (const auto& c : cases)
        {
          const std::string in = std::string(" (") + c.what + ")";
          fault_scope faults;
          const std::string dir = mount_point + "/lmdb-" + std::to_string(&c - cases), data = dir + "/data.mdb";
          {
            BlockchainLMDB db;
            db.open(dir, DBF_FASTEST);
            if (c.grow)
              db.do_resize(c.grow);
            db.block_wtxn_start();
            db.add_txpool_tx(crypto::hash{}, std::string("a pool record"), txpool_tx_meta_t{});
            db.block_wtxn_stop();
          }
          const std::uint64_t map = length_of(data);
          check(map == 16 * MiB + c.grow, "the map is as long as the file" + in);
          if (c.punch)
            check(punch_the_end(data, c.punch), "the map's end given back" + in);
          reserves_whole_range xfs_like;
          xfs_like.free = MiB;
          file_system_scope facts(xfs_like);
          lmdb_calls::plant_available_space(MiB);
          BlockchainLMDB db;
          const std::string what = kavrel_test::what_of<DB_OPEN_FAILURE>([&] { db.open(dir, DBF_FASTEST); });
          check(what.empty() && db.is_open(), "it reopens with 1 MiB free" + in + ": " + what);
          if (!db.is_open())
            continue;
          unsigned flags = 0;
          ::mdb_env_get_flags(access::env(db), &flags);
          check(flags & MDB_WRITEMAP, "with the writable map" + in);
          check(held_bytes(data) >= map, "the whole map is held again" + in);
        }
        return check.failures;
      });
      if (code == kavrel_test::small_fs_unavailable)
        std::fprintf(stderr, "skipped the double of xfs: this machine makes no ext4 image for a test\n");
      else
        EXPECT_EQ(0, code) << "the count of failed checks behind the double of xfs";
    }

    const struct
    {
      kavrel_test::small_fs_kind kind;
      std::uint64_t bytes;
      std::uint64_t punch;
    } real[] = {
        {kavrel_test::small_fs_kind::xfs, 320 * MiB, 0},
        {kavrel_test::small_fs_kind::tmpfs, 96 * MiB, MiB / 2},
    };
    for (const auto& r : real)
    {
      lmdb_dir tmp;
      const std::string mount_point = tmp.sub("disk");
      const int code = kavrel_test::run_on_small_file_system(r.kind, r.bytes, mount_point, [&] {
        child_checks check;
        const std::string dir = mount_point + "/lmdb", data = dir + "/data.mdb";
        lmdb_calls::plant_first_map_size(64 * MiB);
        {
          BlockchainLMDB db;
          db.open(dir, DBF_FASTEST);
        }
        if (r.punch)
          check(punch_the_end(data, r.punch), "the map's end given back");
        check(kavrel_test::fill_disk_leaving(mount_point + "/filler", 16 * MiB), "the disk filled to 16 MiB");
        BlockchainLMDB db;
        const std::string what = kavrel_test::what_of<DB_OPEN_FAILURE>([&] { db.open(dir, DBF_FASTEST); });
        check(what.empty() && db.is_open(), "the held database reopens with 16 MiB free: " + what);
        check(held_bytes(data) >= 64 * MiB, "the whole map is held again");
        return check.failures;
      });
      if (code == kavrel_test::small_fs_unavailable)
        std::fprintf(stderr, "skipped on %s: this machine mounts none for a test\n", kavrel_test::name_of(r.kind));
      else
        EXPECT_EQ(0, code) << "the count of failed checks on " << kavrel_test::name_of(r.kind);
    }
#endif
  }

  // Mend: on a file system that cannot hold blocks ahead of writes, fastest
  // was given the fast mode only once the disk had room for the whole map
  // it would never hold: a new fastest database with less free space than
  // its first map was refused ("1025 MiB needed, 574 MiB available" on
  // ext3). Whether blocks can be held is asked first: behind a double that
  // refuses to hold, with less free space than the map, a new and an
  // existing fastest database open as fast, saying so; on a real ext3
  // image smaller than the first map too.
  // Mend: where the file system makes no unnamed file to ask with either
  // (FUSE: bindfs over a tmpfs), the question went unanswered and a new
  // fastest database was refused for the whole first map's room ("1025 MiB
  // needed, 600 MiB available"). A named file of the open's own asks
  // instead: behind the double that makes no unnamed file, and on a real
  // bindfs mount smaller than the first map, a new fastest database opens
  // as fast, saying so.
  TEST(db_lmdb_open, where_blocks_cannot_be_held_fastest_opens_as_fast_with_the_room_fast_needs)
  {
    KAVREL_NEEDS_DB_FAULTS();
#ifdef KAVREL_DB_FAULTS
    constexpr std::uint64_t MiB = 1ull << 20;
    constexpr char as_fast[] = "cannot hold disk blocks ahead of writes, which the writable map of --db-sync-mode "
                               "fastest needs: the database is opened without it (as --db-sync-mode fast)";
    first_map_scope small_map(16 * MiB);
    const struct
    {
      const char* what;
      bool existing;
      bool no_unnamed_files;
    } cases[] = {
        {"a new database", false, false},
        {"an existing database", true, false},
        {"a new database where no unnamed file is made", false, true},
        {"an existing database where no unnamed file is made", true, true},
    };
    for (const auto& c : cases)
    {
      SCOPED_TRACE(c.what);
      fault_scope faults;
      lmdb_dir tmp;
      const std::string dir = tmp.sub("lmdb");
      if (c.existing)
        make_fresh(dir);
      no_fallocate refusing;
      refusing.no_unnamed_files = c.no_unnamed_files;
      file_system_scope facts(refusing);
      lmdb_calls::plant_available_space(MiB);
      kavrel_test::log_capture capture("global:WARNING");
      BlockchainLMDB db;
      EXPECT_EQ("", kavrel_test::what_of<DB_OPEN_FAILURE>([&] { db.open(dir, DBF_FASTEST); }));
      ASSERT_TRUE(db.is_open());
      unsigned flags = 0;
      ::mdb_env_get_flags(access::env(db), &flags);
      EXPECT_FALSE(flags & MDB_WRITEMAP);
      EXPECT_EQ(1u, capture.count(as_fast)) << capture.all_text();
      EXPECT_LT(length_of(dir + "/data.mdb"), 16 * MiB) << "nothing lengthened the file to the map";
      std::vector<std::string> left;
      for (const auto& entry : std::filesystem::directory_iterator(dir))
        left.push_back(entry.path().filename().string());
      std::sort(left.begin(), left.end());
      EXPECT_EQ((std::vector<std::string>{"data.mdb", "lock.mdb"}), left) << "the question leaves no file behind";
    }

    const struct
    {
      kavrel_test::small_fs_kind kind;
      std::uint64_t bytes;
    } real[] = {{kavrel_test::small_fs_kind::ext3, 32 * MiB}, {kavrel_test::small_fs_kind::fuse, 32 * MiB}};
    for (const auto& r : real)
    {
      lmdb_dir tmp;
      const std::string mount_point = tmp.sub("disk");
      const int code = kavrel_test::run_on_small_file_system(r.kind, r.bytes, mount_point, [&] {
        child_checks check;
        lmdb_calls::plant_first_map_size(64 * MiB);
        kavrel_test::log_capture capture("global:WARNING");
        BlockchainLMDB db;
        const std::string what =
            kavrel_test::what_of<DB_OPEN_FAILURE>([&] { db.open(mount_point + "/lmdb", DBF_FASTEST); });
        check(what.empty() && db.is_open(), std::string("a new fastest database opens: ") + what);
        check(capture.count(as_fast) == 1, "it opens as fast, saying so: " + capture.all_text());
        if (db.is_open())
        {
          db.block_wtxn_start();
          db.add_txpool_tx(crypto::hash{}, std::string("a pool record"), txpool_tx_meta_t{});
          db.block_wtxn_stop();
          check(db.get_txpool_tx_count(relay_category::all) == 1, "it writes");
        }
        return check.failures;
      });
      if (code == kavrel_test::small_fs_unavailable)
        std::fprintf(stderr, "skipped on %s: this machine mounts none for a test\n", kavrel_test::name_of(r.kind));
      else
        EXPECT_EQ(0, code) << "the failed checks of a new fastest database on a 32 MiB " << kavrel_test::name_of(r.kind)
                           << " with a 64 MiB first map";
    }
#endif
  }

  // Mend (beside the writable map's room): LMDB writes a reader's slot
  // through the lock file's map when the reader first comes, and the file's
  // pages past the first were never held, so a reader past the first
  // page's slots on a disk filled since the open ended the node with SIGBUS.
  // Every open holds them; a disk without room for them refuses the open,
  // naming the folder.
  TEST(db_lmdb_open, the_lock_files_reader_slots_are_held_in_every_mode)
  {
    lmdb_dir tmp;
    const std::string dir = tmp.sub("lmdb"), lock = dir + "/lock.mdb";
    make_fresh(dir);
    for (const int flags : {DBF_SAFE, DBF_RDONLY, DBF_FASTEST})
    {
      SCOPED_TRACE(flags);
      ASSERT_EQ(0, ::truncate(lock.c_str(), 0)) << "a lock file LMDB makes anew, holding its first page only";
      first_map_scope small_map(16ull << 20);
      BlockchainLMDB db;
      db.open(dir, flags);
      ASSERT_TRUE(db.is_open());
      EXPECT_GT(length_of(lock), 4096u);
      EXPECT_GE(held_bytes(lock), length_of(lock));
    }
    KAVREL_NEEDS_DB_FAULTS();
#ifdef KAVREL_DB_FAULTS
    fault_scope faults;
    lmdb_calls::fail_call(lmdb_calls::call::hold_lock_pages, ENOSPC);
    BlockchainLMDB db;
    const std::string what = kavrel_test::what_of<DB_OPEN_FAILURE>([&] { db.open(dir, DBF_SAFE); });
    EXPECT_FALSE(db.is_open());
    EXPECT_EQ(0u, what.rfind("Not enough free space for the database in " + dir + ": ", 0)) << what;
    EXPECT_NE(std::string::npos, what.find("which the disk refused to hold")) << what;
    EXPECT_NE(std::string::npos, what.find("reader slots of LMDB's lock file")) << what;
#endif
  }

  // Mend: the length check read the file's length before its meta page, so
  // a commit of another process in between made the pages in use exceed
  // the length read: a healthy database being written was refused, with
  // advice to delete it. Beside a writer committing in a loop (each commit
  // lengthens the file), no check refuses; cut short at rest, the file
  // still is.
  TEST(db_lmdb_open, a_data_file_another_process_writes_is_not_taken_for_one_cut_short)
  {
    lmdb_dir tmp;
    const std::string dir = tmp.sub("lmdb");
    std::filesystem::create_directories(dir);
    // Shared with the writer: whether to stop, and its commits so far.
    void* page = ::mmap(nullptr, 2 * sizeof(std::atomic<std::uint64_t>), PROT_READ | PROT_WRITE,
                        MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(MAP_FAILED, page);
    auto* stop = new (page) std::atomic<std::uint64_t>(0);
    auto* commits = new (stop + 1) std::atomic<std::uint64_t>(0);
    constexpr std::uint64_t most_commits = 5000;  // about 20 MB of records
    const pid_t writer = kavrel_test::start_in_child([&] {
      MDB_env* env = nullptr;
      MDB_dbi dbi;
      MDB_txn* txn;
      if (::mdb_env_create(&env) || ::mdb_env_set_mapsize(env, std::size_t(1) << 30) ||
          ::mdb_env_open(env, dir.c_str(), 0, 0644))
        return 1;
      const std::string value(3000, 'v');
      for (std::uint64_t i = 0; i < most_commits && stop->load() == 0; ++i)
      {
        MDB_val k{sizeof(i), &i}, v{value.size(), const_cast<char*>(value.data())};
        if (::mdb_txn_begin(env, nullptr, 0, &txn) || ::mdb_dbi_open(txn, nullptr, MDB_INTEGERKEY, &dbi) ||
            ::mdb_put(txn, dbi, &k, &v, MDB_APPEND) || ::mdb_txn_commit(txn))
          return 2;
        commits->fetch_add(1);
      }
      ::mdb_env_close(env);
      return 0;
    });
    // The checks run until the writer has made its next hundred commits
    // (before the mend a refusal came every few of them), however slow the
    // disk beside the test: the bound is on time, not on the checks.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (commits->load() == 0 && std::chrono::steady_clock::now() < deadline)
      std::this_thread::yield();
    const std::uint64_t commits_before = commits->load();
    const std::uint64_t commits_wanted = std::min(commits_before + 100, most_commits);
    std::size_t checks = 0, refused = 0;
    std::string first_refusal;
    for (; commits->load() < commits_wanted && std::chrono::steady_clock::now() < deadline; ++checks)
    {
      const std::string what =
          kavrel_test::what_of<DB_ERROR>([&] { lmdb_detail::refuse_short_data_file(dir, false); });
      if (!what.empty() && refused++ == 0)
        first_refusal = what;
    }
    const std::uint64_t commits_beside = commits->load() - commits_before;
    stop->store(1);
    EXPECT_EQ(0, kavrel_test::wait_for_child(writer));
    ::munmap(page, 2 * sizeof(std::atomic<std::uint64_t>));
    EXPECT_EQ(0u, refused) << "of " << checks << " checks beside " << commits_beside << " commits; the first: "
                           << first_refusal;
    EXPECT_GE(commits_before + commits_beside, commits_wanted) << "the writer's commits within 60 s";
    EXPECT_GT(checks, 0u);

    const std::string data = dir + "/data.mdb";
    std::filesystem::resize_file(data, std::filesystem::file_size(data) / 2);
    const std::string what = kavrel_test::what_of<DB_ERROR>([&] { lmdb_detail::refuse_short_data_file(dir, false); });
    EXPECT_NE(std::string::npos, what.find(data + " is cut short")) << what;
  }

  // Mend: LMDB takes an empty data file for a new environment, so a copy
  // cut to nothing opened as a new chain. It is refused, named, with the
  // way to start anew, and left as it was; a missing file still makes a new
  // database.
  TEST(db_lmdb_open, an_empty_data_file_is_refused_naming_it)
  {
    lmdb_dir tmp;
    for (const int flags : {0, DBF_RDONLY, DBF_FASTEST})
    {
      SCOPED_TRACE(flags);
      const std::string dir = tmp.sub("lmdb-" + std::to_string(flags));
      std::filesystem::create_directories(dir);
      const std::string data = dir + "/data.mdb";
      std::ofstream{data};
      BlockchainLMDB db;
      const std::string what = kavrel_test::what_of<DB_ERROR>([&] { db.open(dir, flags); });
      EXPECT_NE(std::string::npos, what.find(data + " is empty")) << what;
      EXPECT_NE(std::string::npos, what.find("delete it to start anew")) << what;
      EXPECT_FALSE(db.is_open());
      EXPECT_EQ(nullptr, access::env(db));
      EXPECT_EQ(0u, std::filesystem::file_size(data));
    }
    make_fresh(tmp.sub("new"));
  }

  // Mend: what LMDB itself finds wrong in the data file while open reads it
  // (a page not found, a page of the wrong kind, a file it does not know)
  // was passed on bare; it names the file and the ways out, as open's own
  // checks do. A version record that cannot be read was taken for a missing
  // one: an empty chain was then given a new version. Other failures keep
  // their text.
  TEST(db_lmdb_open, damage_lmdb_meets_while_opening_names_the_data_file)
  {
    KAVREL_NEEDS_DB_FAULTS();
#ifdef KAVREL_DB_FAULTS
    fault_scope faults;
    lmdb_dir tmp;
    const std::string chain = tmp.sub("chain"), empty = tmp.sub("empty");
    write_small_chain(chain, 2);
    make_fresh(empty);
    using lmdb_calls::call;
    const struct
    {
      call c;
      int status;
      unsigned skip;
      bool on_chain;  // the two-block chain, else an empty database
      const char* text;
      bool damage;
    } cases[] = {
        {call::env_open, MDB_INVALID, 0, true, "Failed to open lmdb environment: ", true},
        {call::dbi_open, MDB_PAGE_NOTFOUND, 0, true, "Failed to open db handle for m_blocks : ", true},
        {call::dbi_open, MDB_CORRUPTED, 4, false, "Failed to open db handle for m_txs_pruned : ", true},
        {call::stat, MDB_CORRUPTED, 0, true, "Failed to query m_blocks: ", true},
        {call::get, MDB_PAGE_NOTFOUND, 0, false, "Failed to read the database version: ", true},
        {call::get, MDB_PAGE_NOTFOUND, 0, true, "Failed to read the database version: ", true},
        {call::cursor_get, MDB_PAGE_NOTFOUND, 0, true, "Failed to read block_info: ", true},
        {call::dbi_open, MDB_DBS_FULL, 2, true, "Failed to open db handle for m_block_heights : ", false},
        {call::txn_begin, MDB_READERS_FULL, 0, true, "Failed to create a transaction for the db: ", false},
    };
    for (const auto& c : cases)
    {
      const std::string dir = c.on_chain ? chain : empty;
      SCOPED_TRACE(c.text + std::string(::mdb_strerror(c.status)) + (c.on_chain ? " on a chain" : " on no blocks"));
      const std::string data = file_bytes(dir + "/data.mdb");
      lmdb_calls::fail_call(c.c, c.status, c.skip);
      BlockchainLMDB db;
      const std::string what = kavrel_test::what_of<DB_EXCEPTION>([&] { db.open(dir, 0); });
      lmdb_calls::clear_faults();
      EXPECT_EQ(0u, what.rfind(c.text + std::string(::mdb_strerror(c.status)), 0)) << what;
      EXPECT_EQ(c.damage, what.find(dir + "/data.mdb is damaged. Restore it from a copy") != std::string::npos) << what;
      EXPECT_EQ(c.damage, what.find("delete it and resync") != std::string::npos) << what;
      EXPECT_FALSE(db.is_open());
      EXPECT_TRUE(data == file_bytes(dir + "/data.mdb")) << "a refused database is left as it was";
    }

    // Real damage: the main table's root, in both meta pages, past the
    // pages in use (the 64-bit meta layout: 16-byte page header, magic,
    // version, address, map size, the free table's record, then the main
    // table's 48-byte record, whose root is its last 8 bytes).
    std::string bytes = file_bytes(chain + "/data.mdb");
    MDB_stat st;
    {
      MDB_env* env = nullptr;
      ASSERT_EQ(0, ::mdb_env_create(&env));
      ASSERT_EQ(0, ::mdb_env_open(env, chain.c_str(), MDB_RDONLY, 0644));
      ::mdb_env_stat(env, &st);
      ::mdb_env_close(env);
    }
    constexpr std::size_t main_root_at = 16 + 4 + 4 + 8 + 8 + 48 + 40;
    for (const std::size_t meta : {std::size_t(0), std::size_t(st.ms_psize)})
    {
      const std::uint64_t far = 0x7fffffff;
      std::memcpy(&bytes[meta + main_root_at], &far, sizeof(far));
    }
    std::ofstream(chain + "/data.mdb", std::ios::binary | std::ios::trunc) << bytes;
    for (const int flags : {0, DBF_RDONLY})
    {
      BlockchainLMDB db;
      const std::string what = kavrel_test::what_of<DB_EXCEPTION>([&] { db.open(chain, flags); });
      EXPECT_EQ(0u, what.rfind("Failed to open db handle for m_blocks : MDB_PAGE_NOTFOUND", 0)) << what;
      EXPECT_NE(std::string::npos, what.find(chain + "/data.mdb is damaged. Restore it from a copy")) << what;
      EXPECT_FALSE(db.is_open());
    }
#endif
  }

  // Mend: LMDB keeps no checksums, and a damaged record was used without a
  // word. Open checks the top blocks: each record parses, hashes to the id
  // stored for its height, names the id below it as its previous block, and
  // the block index leads from its id to it. One byte flipped in every copy
  // of a record in the data file, as a bad disk leaves it: refused, writable
  // or read-only, with the file and the height named, and the file
  // unchanged.
  TEST(db_lmdb_open, a_damaged_top_block_record_is_refused_naming_the_file_and_height)
  {
    constexpr std::uint64_t H = 150;
    lmdb_dir tmp;
    const std::string pristine = tmp.sub("pristine");
    const std::vector<cr::block_record> blocks = write_small_chain(pristine, H);
    {
      BlockchainLMDB db;
      db.open(pristine, 0);
      ASSERT_TRUE(db.is_open());
    }
    const auto info_record = [&](std::uint64_t h) {
      std::string r(96, '\0');
      cr::put_u64(reinterpret_cast<unsigned char*>(&r[0]), h);
      cr::put_u64(reinterpret_cast<unsigned char*>(&r[8]), blocks[h].timestamp);
      std::memcpy(&r[48], &blocks[h].hash, 32);
      return r;
    };
    const auto index_record = [&](std::uint64_t h) {
      std::string r(40, '\0');
      std::memcpy(&r[0], &blocks[h].hash, 32);
      cr::put_u64(reinterpret_cast<unsigned char*>(&r[32]), h);
      return r;
    };
    const struct
    {
      const char* what;
      std::uint64_t height;
      std::string record;
      std::size_t offset;
    } cases[] = {
        {"the top block's timestamp", H - 1, blocks[H - 1].blob, 3},
        {"a byte of a block's previous id", H - 60, blocks[H - 60].blob, 10},
        {"the last byte of the lowest block checked", H - 100, blocks[H - 100].blob, blocks[H - 100].blob.size() - 1},
        {"the id stored for a block", H - 30, info_record(H - 30), 48 + 5},
        {"the height of a block_info record", H - 70, info_record(H - 70), 0},
        {"the id in the block index", H - 5, index_record(H - 5), 0},
        {"the height in the block index", H - 40, index_record(H - 40), 32},
    };
    for (const auto& c : cases)
    {
      SCOPED_TRACE(c.what);
      const std::string dir = tmp.sub(std::string("case-") + std::to_string(&c - cases));
      std::filesystem::create_directories(dir);
      std::filesystem::copy_file(pristine + "/data.mdb", dir + "/data.mdb");
      const std::string data = dir + "/data.mdb";
      ASSERT_LT(0u, flip_in_file(data, c.record, c.offset));
      const std::string damaged = file_bytes(data);
      for (const int flags : {0, DBF_RDONLY})
      {
        BlockchainLMDB db;
        const std::string what = kavrel_test::what_of<DB_ERROR>([&] { db.open(dir, flags); });
        EXPECT_NE(std::string::npos, what.find(data)) << what;
        EXPECT_NE(std::string::npos, what.find("damaged at height " + std::to_string(c.height) + ":")) << what;
        EXPECT_FALSE(db.is_open());
        EXPECT_EQ(nullptr, access::env(db));
      }
      EXPECT_TRUE(damaged == file_bytes(data)) << "a refused database is left as it was";
    }
  }

  // The machine's processors bound the thread count, so the rule is checked
  // alone and the environment with the count this machine gives.
  TEST(db_lmdb_open, more_than_110_threads_get_their_count_plus_16_reader_slots)
  {
    EXPECT_EQ(136u, lmdb_detail::reader_slots_for(120));
    EXPECT_EQ(127u, lmdb_detail::reader_slots_for(111));
    EXPECT_EQ(0u, lmdb_detail::reader_slots_for(110));
    lmdb_dir tmp;
    const std::string dir = tmp.sub("lmdb");
    BlockchainLMDB db;
    db.open(dir, 0);
    const unsigned threads = tools::get_max_concurrency();
    const std::uint64_t expected = threads > 110 ? threads + 16 : 126;
    // Where the file system cannot hold blocks ahead of writes (ext3), the
    // lock file is written with zeros to whole pages before LMDB opens it,
    // and LMDB gives the environment every slot the file's length takes.
    const std::uint64_t slots = kavrel_test::lmdb_env_value(dir, "Max readers");
    if (tools::lmdb_space::hold_probe(tools::file_system_facts::system(), dir) == EOPNOTSUPP)
      EXPECT_LE(expected, slots);
    else
      EXPECT_EQ(expected, slots);
  }

  // Mend: LMDB stores no comparator, so every open installs them before any
  // cursor. A new process finds each key of a table ordered by
  // compare_hash32 and walks them in that order.
  TEST(db_lmdb_open, a_new_process_reads_a_populated_store_in_its_order)
  {
    lmdb_dir tmp;
    const std::string dir = tmp.sub("lmdb");
    std::vector<std::string> keys;
    for (int i = 0; i < 24; ++i)
    {
      std::string k(32, '\0');
      for (int j = 0; j < 32; ++j)
        k[j] = static_cast<char>((i * 37 + j * 11 + (i % 3) * 101) & 0xff);
      keys.push_back(k);
    }
    {
      BlockchainLMDB db;
      db.open(dir, 0);
      db.block_wtxn_start();
      MDB_txn* txn;
      mdb_txn_cursors* cursors;
      EXPECT_FALSE(db.block_rtxn_start(&txn, &cursors));
      for (const std::string& k : keys)
      {
        MDB_val key{k.size(), const_cast<char*>(k.data())}, val{1, const_cast<char*>("v")};
        ASSERT_EQ(0, ::mdb_put(txn, access::txpool_meta(db), &key, &val, 0));
      }
      db.block_wtxn_stop();
    }
    // The order the stored format defines: the 32 bytes as one little-endian
    // number.
    std::vector<std::string> ordered = keys;
    std::sort(ordered.begin(), ordered.end(), [](const std::string& a, const std::string& b) {
      return std::string(a.rbegin(), a.rend()) < std::string(b.rbegin(), b.rend());
    });
    std::vector<std::string> dumped;
    for (const auto& rec : kavrel_test::lmdb_dump(dir, "txpool_meta").records)
      dumped.push_back(rec.first);
    EXPECT_EQ(ordered, dumped);

    const int code = run_in_child([&] {
      BlockchainLMDB db;
      db.open(dir, 0);
      mdb_txn_safe scope;
      MDB_txn* txn;
      mdb_txn_cursors* cursors;
      if (!db.block_rtxn_start(&txn, &cursors))
        return 1;
      scope.m_read_info = access::thread_record(db);
      for (const std::string& k : ordered)
      {
        MDB_val key{k.size(), const_cast<char*>(k.data())}, val;
        if (::mdb_get(txn, access::txpool_meta(db), &key, &val) != 0)
          return 2;
      }
      MDB_cursor* c;
      if (::mdb_cursor_open(txn, access::txpool_meta(db), &c))
        return 3;
      MDB_val key, val;
      std::size_t i = 0;
      for (int op = MDB_FIRST; ::mdb_cursor_get(c, &key, &val, static_cast<MDB_cursor_op>(op)) == 0; op = MDB_NEXT, ++i)
        if (i >= ordered.size() || std::string(static_cast<char*>(key.mv_data), key.mv_size) != ordered[i])
        {
          ::mdb_cursor_close(c);
          return 4;
        }
      ::mdb_cursor_close(c);
      return i == ordered.size() ? 0 : 5;
    });
    EXPECT_EQ(0, code);
  }
}

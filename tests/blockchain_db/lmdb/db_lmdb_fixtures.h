// What the chain database's tests share: a window on the object's LMDB
// handles (the tables' records are not readable through the interface yet),
// a child process that opens a directory as a second node program would,
// the process's open file descriptors, LeakSanitizer's verdict now, and a
// watchdog for cases whose failure is a deadlock.
#pragma once

#include <gtest/gtest.h>

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <atomic>
#include <iterator>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "blockchain_db/lmdb/db_lmdb.h"
#include "blockchain_db/lmdb/db_lmdb_calls.h"
#include "blockchain_db/txpool_tx_meta.h"
#include "common/file_system_facts.h"
#include "common/lmdb_space.h"
#include "lmdb_dir.h"
#include "small_file_system.h"
#include "test_support.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KAVREL_TEST_LSAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define KAVREL_TEST_LSAN 1
#endif
#ifdef KAVREL_TEST_LSAN
#include <sanitizer/lsan_interface.h>
#endif

namespace quillstone
{
  struct blockchain_lmdb_test_access
  {
    static MDB_env* env(const BlockchainLMDB& db) { return db.m_env; }
    static const std::string& folder(const BlockchainLMDB& db) { return db.m_folder; }
    static bool batch_active(const BlockchainLMDB& db) { return db.m_batch_active; }
    static bool batch_transactions(const BlockchainLMDB& db) { return db.m_batch_transactions; }
    static std::uint64_t cum_size(const BlockchainLMDB& db) { return db.m_cum_size; }
    static std::uint32_t cum_count(const BlockchainLMDB& db) { return db.m_cum_count; }
    static MDB_dbi txpool_meta(const BlockchainLMDB& db) { return db.m_txpool_meta; }
    static MDB_dbi txs(const BlockchainLMDB& db) { return db.m_txs; }
    static MDB_dbi alt_blocks(const BlockchainLMDB& db) { return db.m_alt_blocks; }
    static mdb_threadinfo* thread_record(const BlockchainLMDB& db) { return db.m_thread_info.get(); }
    static mdb_threadinfo* cached_record(const BlockchainLMDB& db) { return db.thread_record(); }
    // The write transaction of the calling thread's batch, handed to a
    // raw writer.
    static MDB_txn* batch_txn(const BlockchainLMDB& db) { return db.m_write_txn ? db.m_write_txn->m_txn : nullptr; }
    static bool has_write_txn(const BlockchainLMDB& db) { return db.m_write_txn != nullptr; }
    static MDB_cursor* write_cursor(BlockchainLMDB& db) { return db.write_cursor(cursor_slot::txpool_meta, db.m_txpool_meta); }
    // Raw table writes the whole-block add composes, for the cases that
    // refuse them one at a time.
    template <class... A>
    static void add_block_records(BlockchainLMDB& db, A&&... a)
    {
      db.add_block(std::forward<A>(a)...);
    }
    template <class... A>
    static std::uint64_t add_transaction_data(BlockchainLMDB& db, A&&... a)
    {
      return db.add_transaction_data(std::forward<A>(a)...);
    }
  };
}

namespace db_lmdb_test
{
  using access = quillstone::blockchain_lmdb_test_access;

  inline std::uint64_t map_size(const quillstone::BlockchainLMDB& db)
  {
    MDB_envinfo mei;
    ::mdb_env_info(access::env(db), &mei);
    return mei.me_mapsize;
  }

  using kavrel_test::run_in_child;

  inline int open_fd_count()
  {
    int n = 0;
    if (DIR* d = ::opendir("/proc/self/fd"))
    {
      while (::readdir(d))
        ++n;
      ::closedir(d);
    }
    return n;
  }

  // True when LeakSanitizer finds no leak now (always true without it).
  inline bool no_leaks_now()
  {
#ifdef KAVREL_TEST_LSAN
    return __lsan_do_recoverable_leak_check() == 0;
#else
    return true;
#endif
  }

  inline std::string file_bytes(const std::string& path)
  {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  // Runs `body` on a thread of its own and waits for it at most `limit`. A
  // body still running then is taken for a deadlock: its threads spin for
  // good and cannot be joined, so the case fails and the program ends at
  // once instead of leaving the run waiting for its time-out.
  inline void within_deadline(const char* what, const std::function<void()>& body,
                              std::chrono::seconds limit = std::chrono::seconds(60))
  {
    std::packaged_task<void()> task(body);
    std::future<void> done = task.get_future();
    std::thread runner(std::move(task));
    if (done.wait_for(limit) != std::future_status::ready)
    {
      ADD_FAILURE() << what << ": no progress after " << limit.count() << " s (deadlock)";
      std::fprintf(stderr, "%s: deadlock, ending the test program\n", what);
      std::fflush(nullptr);
      std::_Exit(1);
    }
    runner.join();
    done.get();
  }

  // Damage as a bad disk leaves it: the byte at `offset` of `record`
  // flipped (all its bits) in every copy of the record the data file holds
  // (writes copy pages, so older copies may linger in free pages); the
  // number of copies found.
  inline std::size_t flip_in_file(const std::string& path, const std::string& record, std::size_t offset)
  {
    std::string bytes = file_bytes(path);
    std::size_t copies = 0;
    for (std::size_t at = bytes.find(record); at != std::string::npos; at = bytes.find(record, at + 1), ++copies)
      bytes[at + offset] = static_cast<char>(~bytes[at + offset]);
    std::ofstream out(path, std::ios::binary | std::ios::in | std::ios::out);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return copies;
  }

  // Clears planted LMDB failures when the test ends, however it ends.
  // A first map of `bytes` for the databases opened in the scope: a
  // writable map holds its whole map on disk, which a test keeps small.
  struct first_map_scope
  {
    explicit first_map_scope(std::uint64_t bytes)
    {
#ifdef KAVREL_DB_FAULTS
      quillstone::lmdb_calls::plant_first_map_size(bytes);
#else
      (void)bytes;
#endif
    }
    ~first_map_scope()
    {
#ifdef KAVREL_DB_FAULTS
      quillstone::lmdb_calls::plant_first_map_size(0);
#endif
    }
    first_map_scope(const first_map_scope&) = delete;
    first_map_scope& operator=(const first_map_scope&) = delete;
  };

  // The bytes the disk blocks of `path` hold, and its length.
  inline std::uint64_t held_bytes(const std::string& path)
  {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 ? static_cast<std::uint64_t>(st.st_blocks) * 512 : 0;
  }
  inline std::uint64_t length_of(const std::string& path)
  {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
  }

  struct fault_scope
  {
    fault_scope()
    {
#ifdef KAVREL_DB_FAULTS
      quillstone::lmdb_calls::clear_faults();
#endif
    }
    ~fault_scope()
    {
#ifdef KAVREL_DB_FAULTS
      quillstone::lmdb_calls::clear_faults();
#endif
    }
  };
}

namespace db_lmdb_test
{
  // The checks of a body run in a child, where a failed EXPECT would not
  // reach the test: each failure is told on standard error and counted, and
  // the count is the child's exit code.
  struct child_checks
  {
    int failures = 0;
    void operator()(bool ok, const std::string& what)
    {
      if (ok)
        return;
      std::fprintf(stderr, "FAILED: %s\n", what.c_str());
      ++failures;
    }
  };

  // Writes pool records of 256 KiB into `db`, each in a batch of its own,
  // as a node's writes come: write_one is true when the record committed,
  // and keeps the failure's text otherwise.
  struct record_writer
  {
    explicit record_writer(quillstone::BlockchainLMDB& into) : db(into) {}

    quillstone::BlockchainLMDB& db;
    std::uint64_t committed = 0;
    std::string failure;

    bool write_one()
    {
      static const std::string blob(256 * 1024, 'b');
      crypto::hash id{};
      std::memcpy(&id, &committed, sizeof(committed));
      try
      {
        db.batch_start(0, 0);
        db.add_txpool_tx(id, blob, quillstone::txpool_tx_meta_t{});
        db.batch_stop();
        ++committed;
        return true;
      }
      catch (const quillstone::DB_ERROR& e)
      {
        failure = e.what();
        if (access::batch_active(db))
          db.batch_abort();
        return false;
      }
    }
  };

  // What read_side_by_side saw: the readers the database refused, and the
  // text of one refusal.
  struct side_by_side
  {
    int refused = 0;
    std::string refusal;
  };

  // `count` threads read `db` side by side, each taking a reader slot of
  // its own in LMDB's lock file, all alive until the last has read or been
  // refused.
  inline side_by_side read_side_by_side(const quillstone::BlockchainLMDB& db, int count)
  {
    std::atomic<int> read{0};
    std::atomic<bool> done{false};
    std::mutex lock;
    side_by_side seen;
    std::vector<std::thread> threads;
    for (int t = 0; t < count; ++t)
      threads.emplace_back([&] {
        try
        {
          db.get_txpool_tx_count(quillstone::relay_category::all);
        }
        catch (const quillstone::DB_EXCEPTION& e)
        {
          std::lock_guard<std::mutex> hold(lock);
          ++seen.refused;
          seen.refusal = e.what();
        }
        ++read;
        while (!done)
          std::this_thread::yield();
      });
    while (read < count)
      std::this_thread::yield();
    done = true;
    for (std::thread& t : threads)
      t.join();
    return seen;
  }

  // On the small file system at `mount_point`, in its folder `dir`: a new
  // database opened with `flags` and written, then another file fills the
  // disk; a hundred threads read side by side, and writes go on until one
  // fails with a message; the database then opens again on the full disk
  // with every record, and is removed with the filler, leaving the disk as
  // it was. `after_open` checks the database first; the readers refused.
  inline int fill_after_open(const std::string& mount_point, const std::string& dir, int flags, child_checks& check,
                             const std::function<void(quillstone::BlockchainLMDB&)>& after_open = {})
  {
    const std::string filler = mount_point + "/filler";
    const std::string mode = " (" + dir + ", flags " + std::to_string(flags) + ")";
    std::uint64_t committed = 0;
    side_by_side seen;
    {
      quillstone::BlockchainLMDB db;
      db.open(dir, flags);
      if (after_open)
        after_open(db);
      record_writer writer(db);
      for (int i = 0; i < 4; ++i)
        check(writer.write_one(), "a write before the disk filled" + mode + ": " + writer.failure);
      check(kavrel_test::fill_disk_leaving(filler, 0), "the disk filled" + mode);
      seen = read_side_by_side(db, 100);
      int tries = 0;
      while (tries++ < 256 && writer.write_one())
      {
      }
      check(tries <= 256 && !writer.failure.empty(), "a write fails on the full disk" + mode);
      committed = writer.committed;
    }
    {
      quillstone::BlockchainLMDB again;
      const std::string what = kavrel_test::what_of<quillstone::DB_EXCEPTION>([&] { again.open(dir, flags); });
      check(what.empty() && again.is_open(), "it opens again on the full disk" + mode + ": " + what);
      if (again.is_open())
        check(again.get_txpool_tx_count(quillstone::relay_category::all) == committed, "every committed record" + mode);
    }
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    std::filesystem::remove(filler, ec);
    ::sync();
    return seen.refused;
  }

  // A file system that cannot hold blocks ahead of writes and rewrites in
  // place (ext3, many FUSE file systems), over the real one; with
  // `others`, another process has every environment open, so its sole use
  // is never had; with `no_unnamed_files`, it makes no unnamed file either,
  // as FUSE file systems make none.
  struct no_fallocate : tools::file_system_facts
  {
    bool others = false;
    bool no_unnamed_files = false;
    int hold(int, std::uint64_t, std::uint64_t) const override { return EOPNOTSUPP; }
    int open_unnamed_file(const std::string& folder, int& fd) const override
    {
      fd = -1;
      return no_unnamed_files ? EOPNOTSUPP : file_system_facts::open_unnamed_file(folder, fd);
    }
    const char* copy_on_write(int) const override { return nullptr; }
    bool take_sole_use(int lock_fd) const override { return !others && file_system_facts::take_sole_use(lock_fd); }
  };

  // Why fastest keeps no writable map in the test's temporary folder, or
  // nothing where it keeps one: its file system writes rewritten pages to
  // new blocks (btrfs), or cannot hold disk blocks ahead of writes (ext3,
  // FUSE file systems), and fastest opens as fast there. A case of the
  // writable map asks this and skips, saying why; the tests on small file
  // systems of those kinds show what fastest does there.
  inline std::string why_no_writable_map_in_tmpdir()
  {
    const kavrel_test::lmdb_dir probe;
    const tools::file_system_facts& fs = tools::file_system_facts::system();
    const int folder = ::open(probe.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const char* copy_on_write = folder >= 0 ? fs.copy_on_write(folder) : nullptr;
    if (folder >= 0)
      ::close(folder);
    const std::string tail = ": fastest keeps no writable map there, and opens as fast (the tests on small file "
                             "systems of that kind show it)";
    if (copy_on_write)
      return std::string("TMPDIR is on ") + copy_on_write + ", which writes rewritten pages to new blocks" + tail;
    if (tools::lmdb_space::hold_probe(fs, probe.path()) == EOPNOTSUPP)
      return "the file system of TMPDIR cannot hold disk blocks ahead of writes (ext3 and FUSE file systems cannot)" +
             tail;
    return {};
  }

  // The databases of the scope ask `facts` (a double) of the file system.
  struct file_system_scope
  {
    explicit file_system_scope(const tools::file_system_facts& facts)
    {
#ifdef KAVREL_DB_FAULTS
      quillstone::lmdb_calls::plant_file_system(&facts);
#else
      (void)facts;
#endif
    }
    ~file_system_scope()
    {
#ifdef KAVREL_DB_FAULTS
      quillstone::lmdb_calls::plant_file_system(nullptr);
#endif
    }
    file_system_scope(const file_system_scope&) = delete;
    file_system_scope& operator=(const file_system_scope&) = delete;
  };
}

// Skips the test where fastest keeps no writable map in TMPDIR, saying why.
#define KAVREL_NEEDS_WRITABLE_MAP_IN_TMPDIR()                                                      \
  if (const std::string why_not = db_lmdb_test::why_no_writable_map_in_tmpdir(); !why_not.empty()) \
  GTEST_SKIP() << why_not

#ifdef KAVREL_DB_FAULTS
#define KAVREL_NEEDS_DB_FAULTS()
#else
#define KAVREL_NEEDS_DB_FAULTS() GTEST_SKIP() << "LMDB failures can be planted only in builds with KAVREL_DB_FAULTS"
#endif

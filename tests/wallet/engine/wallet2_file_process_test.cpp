// The wallet's files against other processes: a storing process killed at
// random moments always leaves a wallet that opens whole, and while a wallet
// stores, changes its password and rewrites its keys file no other process
// ever gets its lock; what a killed store leaves behind is cleared. Also the
// lock operations and the rewrite's names.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>

#include <algorithm>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "log_capture.h"
#include "mlog.h"
#include "wallet/errors/wallet_errors.h"
#include "wallet2_file_fixtures.h"

using namespace file_test;
using kavrel_test::log_capture;

namespace
{
  // Rows "row 0", "row 1", ... with the count in an attribute: a complete
  // state has both agree.
  void grow(tools::wallet2& w)
  {
    auto& book = peek::cache(w).m_address_book;
    book.emplace_back();
    book.back().m_description = "row " + std::to_string(book.size() - 1);
    peek::cache(w).m_attributes["rows"] = std::to_string(book.size());
  }

  bool complete(tools::wallet2& w)
  {
    const auto& book = peek::cache(w).m_address_book;
    for (std::size_t i = 0; i < book.size(); ++i)
      if (book[i].m_description != "row " + std::to_string(i))
        return false;
    const auto rows = peek::cache(w).m_attributes.find("rows");
    return book.empty() ? rows == peek::cache(w).m_attributes.end()
                        : rows != peek::cache(w).m_attributes.end() && rows->second == std::to_string(book.size());
  }

  bool read_byte(int fd, int timeout_ms)
  {
    pollfd p{fd, POLLIN, 0};
    char c;
    return ::poll(&p, 1, timeout_ms) == 1 && ::read(fd, &c, 1) == 1;
  }
}

TEST(wallet2_file_process, a_store_killed_at_any_moment_leaves_one_complete_state)
{
  kavrel_test::temp_dir dir;
  const std::string path = dir.file("w");
  auto w = seeded_wallet();
  tools::wallet2_test_access::store_to(*w, path, password());
  w.reset();

  // The child is forked from an open wallet (the last state read back), so
  // that it starts storing at once; it stores the cache only, which needs
  // no lock, and the lock is left to the wallet opened after each kill.
  auto base = opened(path);
  tools::wallet2_test_access::unlock_keys_file(*base);
  std::mt19937 rng(20240611);
  std::size_t highest = 0;
  for (int round = 0; round < 50; ++round)
  {
    int pipe_fds[2];
    ASSERT_EQ(::pipe(pipe_fds), 0);
    const pid_t pid = ::fork();
    if (pid == 0)
    {
      ::close(pipe_fds[0]);
      mlog_set_categories("*:FATAL");
      try
      {
        for (;;)
        {
          grow(*base);
          base->store();
          (void)!::write(pipe_fds[1], "s", 1);
        }
      }
      catch (...)
      {
      }
      ::_exit(1);
    }
    ::close(pipe_fds[1]);
    // Let a few stores complete, then kill somewhere inside the next one.
    const int stores = static_cast<int>(rng() % 4);
    for (int i = 0; i < stores; ++i)
      ASSERT_TRUE(read_byte(pipe_fds[0], 20000)) << "round " << round;
    std::this_thread::sleep_for(std::chrono::microseconds(rng() % 3000));
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    std::size_t acknowledged = static_cast<std::size_t>(stores);
    while (read_byte(pipe_fds[0], 0))
      ++acknowledged;
    ::close(pipe_fds[0]);

    base.reset();
    base = opened(path);
    EXPECT_TRUE(complete(*base)) << "round " << round;
    const std::size_t rows = peek::cache(*base).m_address_book.size();
    // Every acknowledged store is there; at most the one being killed more.
    EXPECT_GE(rows, highest + acknowledged) << "round " << round;
    EXPECT_LE(rows, highest + acknowledged + 1) << "round " << round;
    highest = rows;
    tools::wallet2_test_access::unlock_keys_file(*base);
  }
  EXPECT_GT(highest, 0u);
}

TEST(wallet2_file_process, no_other_process_gets_the_lock_while_the_wallet_writes_its_files)
{
  kavrel_test::temp_dir dir;
  const std::string path = dir.file("w");
  auto w = seeded_wallet();
  tools::wallet2_test_access::store_to(*w, path, password());

  // The prober takes the lock the way a second wallet would, as fast as it
  // can, until told to stop; it reports how often it got it.
  int stop[2], report[2];
  ASSERT_EQ(::pipe(stop), 0);
  ASSERT_EQ(::pipe(report), 0);
  const pid_t pid = ::fork();
  if (pid == 0)
  {
    ::close(stop[1]);
    ::close(report[0]);
    mlog_set_categories("*:FATAL");
    unsigned got = 0, tries = 0;
    (void)!::write(report[1], "r", 1);
    while (!read_byte(stop[0], 0))
    {
      tools::file_locker lock(path + ".keys");
      got += lock.locked() ? 1 : 0;
      ++tries;
    }
    const std::string text = std::to_string(got) + " " + std::to_string(tries);
    (void)!::write(report[1], text.data(), text.size());
    ::_exit(0);
  }
  ::close(stop[0]);
  ::close(report[1]);
  ASSERT_TRUE(read_byte(report[0], 20000));

  const quex::wipeable_string other("other");
  for (int i = 0; i < 200; ++i)
  {
    switch (i % 10)
    {
      case 3: w->change_password(path, i % 20 == 3 ? password() : other, i % 20 == 3 ? other : password()); break;
      case 7: w->rewrite(path, i % 20 < 10 ? other : password()); break;
      default: w->store(); break;
    }
  }
  (void)!::write(stop[1], "x", 1);
  std::string text;
  char buffer[64];
  for (ssize_t n; (n = ::read(report[0], buffer, sizeof(buffer))) > 0;)
    text.append(buffer, static_cast<std::size_t>(n));
  int status = 0;
  ::waitpid(pid, &status, 0);
  EXPECT_EQ(text.substr(0, text.find(' ')), "0") << "locks got and tries: " << text;
  EXPECT_NE(text.substr(text.find(' ') + 1), "0");

  w.reset();
  EXPECT_TRUE(lockable_from_another_process(path + ".keys"));
}

TEST(wallet2_file_process, lock_operations_and_names_commit_only_when_the_keys_file_is_written)
{
  kavrel_test::temp_dir dir;
  auto w = seeded_wallet();
  log_capture logs("wallet.wallet2:DEBUG");
  EXPECT_TRUE(tools::wallet2_test_access::lock_keys_file(*w)) << "a wallet without files needs no lock";
  EXPECT_FALSE(tools::wallet2_test_access::is_keys_file_locked(*w));
  EXPECT_TRUE(tools::wallet2_test_access::lock_background_keys_file(*w, dir.file("absent.background.keys")));
  EXPECT_FALSE(exists(dir.file("absent.background.keys")));

  const std::string path = dir.file("w");
  tools::wallet2_test_access::store_to(*w, path, password());
  EXPECT_TRUE(tools::wallet2_test_access::is_keys_file_locked(*w));
  EXPECT_FALSE(tools::wallet2_test_access::lock_keys_file(*w));
  EXPECT_EQ(logs.count(path + ".keys is already locked."), 1u);
  EXPECT_TRUE(tools::wallet2_test_access::unlock_keys_file(*w));
  EXPECT_TRUE(lockable_from_another_process(path + ".keys"));
  EXPECT_FALSE(tools::wallet2_test_access::unlock_keys_file(*w));
  EXPECT_TRUE(tools::wallet2_test_access::lock_keys_file(*w));
  EXPECT_TRUE(tools::wallet2_test_access::is_keys_file_locked(*w));

  // A rewrite toward a name without a keys file fails and changes no name.
  w->rewrite("", password());
  EXPECT_THROW(w->rewrite(dir.file("elsewhere"), password()), tools::error::file_not_found);
  EXPECT_EQ(tools::wallet2_test_access::get_keys_file(*w), path + ".keys");
  EXPECT_EQ(w->get_wallet_file(), path);
  // A keys file that cannot be written keeps the old one, its lock, and the
  // names: a directory stands where the file's temporary would go... here
  // the keys file name itself is a directory.
  ASSERT_EQ(::mkdir(dir.file("d.keys").c_str(), 0700), 0);
  EXPECT_THROW(w->rewrite(dir.file("d"), password()), tools::error::file_save_error);
  EXPECT_EQ(tools::wallet2_test_access::get_keys_file(*w), path + ".keys");
  EXPECT_FALSE(lockable_from_another_process(path + ".keys"));
  // A password that is not the wallet's writes nothing.
  const std::string before = read_file(path + ".keys");
  EXPECT_THROW(w->rewrite(path, quex::wipeable_string("wrong")), tools::error::invalid_password);
  EXPECT_EQ(read_file(path + ".keys"), before);
  EXPECT_FALSE(lockable_from_another_process(path + ".keys"));

  // A wallet held by another process does not open here.
  const pid_t pid = ::fork();
  if (pid == 0)
  {
    mlog_set_categories("*:FATAL");
    int code = 1;
    try
    {
      opened(path);
    }
    catch (const tools::error::wallet_internal_error& e)
    {
      code = std::string(e.what()) == "internal error: \"" + path + ".keys\" is opened by another wallet program" ? 0 : 2;
    }
    catch (...)
    {
      code = 3;
    }
    ::_exit(code);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

namespace
{
  // Temporaries beside the wallet, by name.
  std::vector<std::string> temporaries_in(const std::string& dir)
  {
    std::vector<std::string> names;
    if (DIR* d = ::opendir(dir.c_str()))
    {
      while (const dirent* e = ::readdir(d))
        if (std::string(e->d_name).find(".tmp") != std::string::npos)
          names.push_back(e->d_name);
      ::closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  // Runs `f` in a child that the file-size limit kills (SIGXFSZ) once it
  // writes past `limit` bytes into one file; true when it died that way.
  template <class F>
  bool killed_by_the_file_size_limit(rlim_t limit, F&& f)
  {
    const pid_t pid = ::fork();
    if (pid == 0)
    {
      mlog_set_categories("*:FATAL");
      const rlimit no_core{0, 0};
      ::setrlimit(RLIMIT_CORE, &no_core);
      const rlimit size{limit, limit};
      ::setrlimit(RLIMIT_FSIZE, &size);
      try
      {
        f();
      }
      catch (...)
      {
      }
      ::_exit(0);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ;
  }
}

TEST(wallet2_file_process, temporaries_of_a_store_that_died_go_when_the_wallet_is_next_opened_or_stored)
{
  kavrel_test::temp_dir dir;
  const std::string path = dir.file("w");
  {
    auto w = seeded_wallet();
    for (int i = 0; i < 2000; ++i)
      grow(*w);
    tools::wallet2_test_access::store_to(*w, path, password());
    // Killed while it writes the cache, larger than the limit: the
    // temporary stays, the cache does not change.
    const std::string cache = read_file(path);
    ASSERT_GT(cache.size(), 32768u);
    grow(*w);
    EXPECT_TRUE(killed_by_the_file_size_limit(16384, [&] { w->store(); }));
    EXPECT_EQ(read_file(path), cache);
    EXPECT_EQ(temporaries_in(dir.path()).size(), 1u);
  }

  auto w = opened(path);
  EXPECT_TRUE(temporaries_in(dir.path()).empty());
  EXPECT_TRUE(complete(*w));
  EXPECT_EQ(peek::cache(*w).m_address_book.size(), 2000u);

  // A store clears what a writer that ended left beside each of the
  // wallet's files; a writer that still runs keeps its own.
  const pid_t ended = ::fork();
  if (ended == 0)
    ::_exit(0);
  ::waitpid(ended, nullptr, 0);
  const std::string gone = ".tmp" + std::to_string(ended) + "-7";
  const std::string running = ".tmp" + std::to_string(::getppid()) + "-7";
  for (const char* file : {"w", "w.keys", "w.address.txt", "w.mms", "w.background", "w.background.keys"})
    write_file(dir.file(file + gone), "half");
  write_file(dir.file("w" + running), "half");
  write_file(dir.file("other" + gone), "not this wallet's");
  w->store();
  EXPECT_EQ(temporaries_in(dir.path()), (std::vector<std::string>{"other" + gone, "w" + running}));
}

TEST(wallet2_file_process, a_large_store_that_fails_midway_leaves_the_old_cache_and_no_temporary)
{
  // Megabytes of a note make a cache that goes to its file while it is
  // made; the file system refuses it part way through.
  kavrel_test::temp_dir dir;
  const std::string path = dir.file("w");
  auto w = seeded_wallet();
  const crypto::hash note_id{};
  peek::cache(*w).m_tx_notes[note_id] = std::string(6 << 20, 'o');
  tools::wallet2_test_access::store_to(*w, path, password());
  const std::string cache = read_file(path);
  const std::string keys = read_file(path + ".keys");
  peek::cache(*w).m_tx_notes[note_id] = std::string(6 << 20, 'n');

  const pid_t pid = ::fork();
  if (pid == 0)
  {
    mlog_set_categories("*:FATAL");
    ::signal(SIGXFSZ, SIG_IGN);
    const rlimit size{3 << 20, 3 << 20};
    ::setrlimit(RLIMIT_FSIZE, &size);
    int code = 3;
    try
    {
      w->store();
      code = 1;
    }
    catch (const tools::error::file_save_error&)
    {
      code = 0;
    }
    catch (...)
    {
      code = 2;
    }
    ::_exit(code);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: told stored, 2: another error";
  EXPECT_TRUE(read_file(path) == cache);
  EXPECT_TRUE(read_file(path + ".keys") == keys);
  EXPECT_TRUE(temporaries_in(dir.path()).empty());

  // With room, the same wallet stores whole.
  w->store();
  w.reset();
  auto back = opened(path);
  EXPECT_TRUE(peek::cache(*back).m_tx_notes[note_id] == std::string(6 << 20, 'n'));
}

TEST(wallet2_file_process, a_password_change_killed_between_its_two_files_opens_with_one_of_the_passwords)
{
  kavrel_test::temp_dir dir;
  const std::string path = dir.file("w");
  const quex::wipeable_string next("battery staple");
  {
    auto w = seeded_wallet();
    for (int i = 0; i < 2000; ++i)
      grow(*w);
    tools::wallet2_test_access::store_to(*w, path, password());
  }
  const std::string keys = read_file(path + ".keys"), cache = read_file(path);
  ASSERT_LT(keys.size(), 8192u);
  ASSERT_GT(cache.size(), 65536u);

  // The child changes the password and the file-size limit kills it while
  // it writes the keys file (nothing changed yet), or while it writes the
  // cache (the keys file already under the new password).
  struct cut
  {
    const char* what;
    rlim_t limit;
    bool keys_changed;
  };
  for (const cut& c : {cut{"within the keys file", 512, false}, cut{"within the cache", 16384, true}})
  {
    SCOPED_TRACE(c.what);
    write_file(path + ".keys", keys);
    write_file(path, cache);
    {
      auto w = opened(path);
      tools::wallet2_test_access::unlock_keys_file(*w);
      EXPECT_TRUE(killed_by_the_file_size_limit(c.limit, [&] { w->change_password(path, password(), next); }));
    }
    EXPECT_EQ(read_file(path + ".keys") != keys, c.keys_changed);
    EXPECT_EQ(read_file(path), cache) << "the cache did not change";
    const quex::wipeable_string& opens_with = c.keys_changed ? next : password();
    const quex::wipeable_string& refused = c.keys_changed ? password() : next;
    {
      log_capture logs;
      EXPECT_THROW(opened(path, refused), tools::error::invalid_password);
    }
    auto w = opened(path, opens_with);
    EXPECT_TRUE(complete(*w));
    EXPECT_EQ(peek::cache(*w).m_address_book.size(), 2000u);
    EXPECT_TRUE(temporaries_in(dir.path()).empty());
    // A store under the new key finishes the change: the next opening
    // needs nothing older, and the next change starts from there.
    grow(*w);
    w->store();
    w.reset();
    w = opened(path, opens_with);
    EXPECT_EQ(peek::cache(*w).m_address_book.size(), 2001u);
    EXPECT_FALSE(peek::identity(*w).m_previous_cache_key) << "read under the current key, no older key is kept";
  }
}

/*
 * Tests private files, file locks, copying, replacing and directory creation on a real file
 * system, in temporary directories. Results are read back through plain system calls and streams,
 * not through the tools functions under test. Whether a lock holds against another process is
 * asked from a forked child, whose answer comes back as its exit code. A log_capture has to be
 * alive before the call whose messages are counted.
 */
#include <gtest/gtest.h>

#include <boost/filesystem/exception.hpp>
#include <cerrno>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <set>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "common/files.h"
#include "log_capture.h"
#include "test_support.h"

namespace
{
  using kavrel_test::log_capture;

  // A file that cannot be opened reads as an empty string, so an empty result alone does not show
  // that the file exists.
  std::string read_all(const std::string& path)
  {
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
  }

  void write_all(const std::string& path, const std::string& data)
  {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f << data;
  }

  mode_t mode_of(const std::string& path)
  {
    struct stat st;
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
  }

  // lstat does not follow links, so a link counts as existing even when its target does not.
  bool exists(const std::string& path)
  {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
  }

  // readdir gives names in no fixed order, so they go into a set that can be compared whole; a
  // directory that cannot be opened gives an empty one.
  std::set<std::string> list_dir(const std::string& dir)
  {
    std::set<std::string> names;
    DIR* d = ::opendir(dir.c_str());
    while (const dirent* e = d ? ::readdir(d) : nullptr)
      if (std::string(e->d_name) != "." && std::string(e->d_name) != "..")
        names.insert(e->d_name);
    if (d)
      ::closedir(d);
    return names;
  }

  // Runs `body` in a child process and returns its exit status (0 to 255),
  // or -1 when it did not exit normally.
  template<typename F>
  int in_child(F body)
  {
    // _exit ends the child without running exit handlers or the destructors of the caller's
    // objects, so the child's copy of a temp_dir does not clean up what the parent still uses.
    const pid_t pid = ::fork();
    if (pid == 0)
      ::_exit(body());
    int status = 0;
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
      return -1;
    return WEXITSTATUS(status);
  }

  // Exit codes of a child that tries to lock.
  enum
  {
    // Starting at 10 keeps these apart from 0 and 1, and from the -1 that in_child returns for a
    // child that died.
    child_locked = 10,
    child_refused_and_logged = 11,
    child_refused_silently = 12
  };

  int try_lock_in_child(const std::string& path)
  {
    return in_child([&] {
      log_capture logs;
      tools::file_locker lock(path);
      if (lock.locked())
        return int(child_locked);
      const bool logged = logs.count("Error locking fd ") == 1 && logs.count("Failed to lock " + path + ": ") == 1;
      return int(logged ? child_refused_and_logged : child_refused_silently);
    });
  }

  TEST(private_file, recreates_an_owner_read_only_file_with_a_writable_handle)
  {
    kavrel_test::temp_dir dir;
    const std::string path = dir.file("login");
    write_all(path, "old secret");
    // Wider than the 0400 expected below, so that mode cannot be left over from the old file.
    ASSERT_EQ(::chmod(path.c_str(), 0644), 0);
    struct stat before;
    ASSERT_EQ(::stat(path.c_str(), &before), 0);
    {
      tools::private_file f = tools::private_file::drop_and_recreate(path);
      ASSERT_NE(f.handle(), nullptr);
      EXPECT_EQ(f.filename(), path);
      EXPECT_EQ(mode_of(path), 0400u);
      EXPECT_EQ(read_all(path), "");
      // Permissions are checked when a file is opened, so the handle still writes although the
      // mode is 0400. The flush moves the bytes out of the stdio buffer before read_all looks.
      ASSERT_GT(std::fputs("user:pass", f.handle()), 0);
      ASSERT_EQ(std::fflush(f.handle()), 0);
      EXPECT_EQ(read_all(path), "user:pass");
      // While it lives, nobody else may lock it, here or in another process.
      EXPECT_FALSE(tools::file_locker(path).locked());
      EXPECT_NE(try_lock_in_child(path), child_locked);

      // The move leaves f without a handle, and the file must survive that. At the end of the
      // block moved is destroyed first and takes the file with it.
      tools::private_file moved = std::move(f);
      EXPECT_EQ(f.handle(), nullptr);
      EXPECT_TRUE(exists(path));
    }
    EXPECT_FALSE(exists(path));
  }

  TEST(private_file, replacing_with_a_recreated_file_of_the_same_name_keeps_it)
  {
    kavrel_test::temp_dir dir;
    const std::string path = dir.file("login");
    tools::private_file held = tools::private_file::drop_and_recreate(path);
    ASSERT_NE(held.handle(), nullptr);
    // The right side is finished before the assignment starts, so the name already belongs to the
    // new file when the old one is given up. Removing by name alone at that point would delete the
    // new file.
    held = tools::private_file::drop_and_recreate(path);
    ASSERT_NE(held.handle(), nullptr);
    EXPECT_TRUE(exists(path));
    const std::string other = dir.file("other");
    held = tools::private_file::drop_and_recreate(other);
    EXPECT_FALSE(exists(path));  // the file given up is not left behind
    EXPECT_TRUE(exists(other));
  }

  TEST(private_file, a_renamed_file_replaces_a_link_not_its_target_and_goes_with_the_object)
  {
    kavrel_test::temp_dir dir;
    const std::string target = dir.file("target");
    write_all(target, "someone's");
    const std::string name = dir.file("login");
    ASSERT_EQ(::symlink(target.c_str(), name.c_str()), 0);
    {
      tools::private_file f = tools::private_file::drop_and_recreate(dir.file("login.tmp"));
      ASSERT_NE(f.handle(), nullptr);
      // Renaming replaces the directory entry itself, so the link goes and its target stays. The
      // open handle follows the file to its new name, which the write below shows.
      ASSERT_TRUE(f.rename_to(name));
      EXPECT_EQ(f.filename(), name);
      ASSERT_GE(std::fputs("secret", f.handle()), 0);
      ASSERT_EQ(std::fflush(f.handle()), 0);
      EXPECT_EQ(read_all(name), "secret");
      EXPECT_FALSE(exists(dir.file("login.tmp")));
      // A refused rename must leave the recorded name as it was, since the file still has that
      // name and is removed with the object.
      EXPECT_FALSE(f.rename_to(dir.file("no/such/folder")));
      EXPECT_EQ(f.filename(), name);
    }
    EXPECT_FALSE(exists(name));
    EXPECT_EQ(read_all(target), "someone's");
  }

  TEST(private_file, reports_a_refused_removal_and_returns_nothing)
  {
    kavrel_test::temp_dir dir;
    // A non-empty directory cannot be removed, even by root.
    const std::string path = dir.file("busy");
    ASSERT_EQ(::mkdir(path.c_str(), 0700), 0);
    write_all(path + "/inside", "x");
    log_capture logs;
    tools::private_file f = tools::private_file::drop_and_recreate(path);
    EXPECT_EQ(f.handle(), nullptr);
    EXPECT_EQ(f.filename(), "");
    EXPECT_EQ(logs.count("Failed to remove " + path + ": "), 1u);
    EXPECT_TRUE(exists(path + "/inside"));
  }

  TEST(private_file, exclusive_creation_fails_on_an_existing_name)
  {
    kavrel_test::temp_dir dir;
    const std::string path = dir.file("taken");
    write_all(path, "keep");
    tools::private_file f = tools::private_file::create(path, O_EXCL);
    EXPECT_EQ(f.handle(), nullptr);
    EXPECT_EQ(read_all(path), "keep");
    // A dangling link: creating through it would make the file "nowhere", so its absence
    // afterwards shows that the link was not followed.
    ASSERT_EQ(::symlink(dir.file("nowhere").c_str(), dir.file("link").c_str()), 0);
    EXPECT_EQ(tools::private_file::drop_and_recreate(dir.file("link")).handle(), nullptr);
    EXPECT_FALSE(exists(dir.file("nowhere")));
  }

  TEST(file_locker, a_second_process_is_refused_while_the_lock_lives)
  {
    kavrel_test::temp_dir dir;
    const std::string path = dir.file("wallet.keys");
    {
      tools::file_locker lock(path);
      ASSERT_TRUE(lock.locked());
      EXPECT_TRUE(exists(path));
      EXPECT_EQ(try_lock_in_child(path), child_refused_and_logged);

      // A classic record lock would be lost here: closing any descriptor of
      // the file drops every such lock the process holds on it.
      const int other = ::open(path.c_str(), O_RDONLY);
      ASSERT_NE(other, -1);
      ::close(other);
      EXPECT_EQ(try_lock_in_child(path), child_refused_and_logged);

      // A second locker in this process is refused as well, so dropping it
      // cannot release the first.
      {
        log_capture logs;
        tools::file_locker second(path);
        EXPECT_FALSE(second.locked());
        EXPECT_EQ(logs.count("Failed to lock " + path), 1u);
      }
      EXPECT_EQ(try_lock_in_child(path), child_refused_and_logged);
    }
    EXPECT_EQ(try_lock_in_child(path), child_locked);
  }

  TEST(file_locker, a_missing_directory_is_reported_and_nothing_is_created)
  {
    kavrel_test::temp_dir dir;
    const std::string path = dir.file("missing/wallet.keys");
    log_capture logs;
    tools::file_locker lock(path);
    EXPECT_FALSE(lock.locked());
    EXPECT_EQ(logs.count("Failed to open " + path + ": "), 1u);
    EXPECT_FALSE(exists(dir.file("missing")));
  }

  TEST(files, copy_replaces_the_destination_whole_and_keeps_permissions)
  {
    kavrel_test::temp_dir dir;
    const std::string from = dir.file("cache");
    const std::string to = dir.file("cache.unportable");
    std::string data;
    // 31 is odd, so i * 31 runs through all 256 byte values, zero and line ends included, before
    // it repeats; a copy that stops at a zero byte would be noticed.
    for (int i = 0; i < 200000; ++i)
      data += static_cast<char>(i * 31);
    write_all(from, data);
    ASSERT_EQ(::chmod(from.c_str(), 0600), 0);
    write_all(to, "a much older and different content");

    tools::copy_file(from, to);
    EXPECT_EQ(read_all(to), data);
    EXPECT_EQ(mode_of(to), 0600u);
    // Exactly two names: no temporary file is left over, here or after the failed copies below.
    EXPECT_EQ(list_dir(dir.path()), (std::set<std::string>{"cache", "cache.unportable"}));

    EXPECT_THROW(tools::copy_file(dir.file("absent"), to), boost::filesystem::filesystem_error);
    EXPECT_EQ(read_all(to), data);
    EXPECT_THROW(tools::copy_file(from, dir.file("no/such/dir")), boost::filesystem::filesystem_error);
    EXPECT_EQ(list_dir(dir.path()), (std::set<std::string>{"cache", "cache.unportable"}));
  }

  TEST(files, replace_renames_over_the_target_or_reports_the_system_error)
  {
    kavrel_test::temp_dir dir;
    write_all(dir.file("new"), "new content");
    write_all(dir.file("keys"), "old content");
    EXPECT_FALSE(tools::replace_file(dir.file("new"), dir.file("keys")));
    EXPECT_EQ(read_all(dir.file("keys")), "new content");
    EXPECT_FALSE(exists(dir.file("new")));

    const std::error_code missing = tools::replace_file(dir.file("new"), dir.file("keys"));
    EXPECT_EQ(missing, std::error_code(ENOENT, std::system_category()));

    // Across file systems, when this machine offers two.
    struct stat a, b;
    // A rename cannot cross file systems, so two different device numbers are needed to get EXDEV;
    // otherwise this part is passed over.
    if (::stat(dir.path().c_str(), &a) == 0 && ::stat("/dev/shm", &b) == 0 && a.st_dev != b.st_dev)
    {
      const std::error_code cross = tools::replace_file(dir.file("keys"), "/dev/shm/kavrel_replace_test");
      EXPECT_EQ(cross, std::error_code(EXDEV, std::system_category()));
    }
  }

  TEST(files, creates_directories_on_demand)
  {
    kavrel_test::temp_dir dir;
    log_capture logs;
    EXPECT_TRUE(tools::create_directories_if_necessary(dir.path()));
    EXPECT_TRUE(logs.records().empty());

    const std::string nested = dir.file("a/b/c");
    EXPECT_TRUE(tools::create_directories_if_necessary(nested));
    struct stat st;
    ASSERT_EQ(::stat(nested.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(logs.count("Created directory: " + nested), 1u);

    write_all(dir.file("plain"), "x");
    // A regular file stands where a parent directory is needed, which fails for root too.
    EXPECT_FALSE(tools::create_directories_if_necessary(dir.file("plain/sub")));
    EXPECT_EQ(logs.count("Can't create directory: " + dir.file("plain/sub") + ", err: "), 1u);
  }

  TEST(files, default_data_dir_follows_home)
  {
    const char* saved = std::getenv("HOME");
    // The text is copied because setenv may invalidate the pointer getenv gave. Later, saved only
    // tells an unset HOME from an empty one.
    const std::string saved_home = saved ? saved : "";
    // An empty and an unset HOME both give the root directory followed by "/.bitkavrel", hence the
    // two slashes.
    struct
    {
      const char* home;  // null: unset
      const char* expected;
    } cases[] = {{"/home/u", "/home/u/.bitkavrel"}, {"", "//.bitkavrel"}, {nullptr, "//.bitkavrel"}};
    for (const auto& c : cases)
    {
      if (c.home)
        ::setenv("HOME", c.home, 1);
      else
        ::unsetenv("HOME");
      EXPECT_EQ(tools::get_default_data_dir(), c.expected);
    }
    if (saved)
      ::setenv("HOME", saved_home.c_str(), 1);
    else
      ::unsetenv("HOME");
  }
}

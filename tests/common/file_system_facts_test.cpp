// The file system's facts as a database asks them: which ranges of a file
// lack blocks (a layout made with fallocate and a punched hole, on an ext4
// image and on a tmpfs, which has no extent map), and whether
// another process has an LMDB environment open (a real one, in a child).
#include "common/file_system_facts.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/falloc.h>
#include <lmdb.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "small_file_system.h"
#include "test_support.h"

namespace
{
  using ranges = tools::file_system_facts::ranges;
  constexpr std::uint64_t KiB = 1024;

  // 64 KiB written, 64 KiB of hole, 64 KiB held ahead of writes (within the
  // length), then 64 KiB held past the end: 192 KiB long.
  int laid_out_file(const std::string& path)
  {
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
    const std::string bytes(64 * KiB, 'w');
    if (fd < 0 || ::pwrite(fd, bytes.data(), bytes.size(), 0) != static_cast<ssize_t>(bytes.size()) ||
        ::ftruncate(fd, 192 * KiB) != 0 || ::fallocate(fd, FALLOC_FL_KEEP_SIZE, 128 * KiB, 128 * KiB) != 0 ||
        ::fsync(fd) != 0)
      return -1;
    return fd;
  }

  // The checks of a body run in a child: each failure told on standard
  // error and counted, the count the child's exit code.
  struct child_checks
  {
    int failures = 0;
    void operator()(bool ok, const std::string& what)
    {
      if (!ok)
      {
        std::fprintf(stderr, "FAILED: %s\n", what.c_str());
        ++failures;
      }
    }
  };

  std::string text_of(const ranges& rs)
  {
    std::string text = "{";
    for (const auto& r : rs)
      text += " [" + std::to_string(r.first) + ", " + std::to_string(r.second) + ")";
    return text + " }";
  }

  // The extent map tells every held block, written or not, past the end
  // too: on an ext4 image of the test's own, whatever TMPDIR is on. Without
  // one (tmpfs), the written pages are held and blocks that cover the
  // length hold it all; the bytes without blocks are no more than the
  // file's blocks leave of it, though SEEK_DATA finds no data in blocks
  // held ahead of writes.
  TEST(file_system_facts, the_holes_are_the_ranges_without_blocks)
  {
    const tools::file_system_facts& fs = tools::file_system_facts::system();
    kavrel_test::temp_dir dir;
    const struct
    {
      std::uint64_t from, to;
      ranges holes;
    } cases[] = {
        {0, 256 * KiB, {{64 * KiB, 128 * KiB}}},
        {0, 320 * KiB, {{64 * KiB, 128 * KiB}, {256 * KiB, 320 * KiB}}},
        {96 * KiB, 112 * KiB, {{96 * KiB, 112 * KiB}}},
        {0, 64 * KiB, {}},
        {128 * KiB, 256 * KiB, {}},
    };
    const std::string ext4 = dir.file("ext4");
    const int on_ext4 = kavrel_test::run_on_small_file_system(kavrel_test::small_fs_kind::ext4, 16 << 20, ext4, [&] {
      child_checks check;
      const int fd = laid_out_file(ext4 + "/laid-out");
      if (fd < 0)
        return 100;
      for (const auto& c : cases)
      {
        const std::string range = std::to_string(c.from) + " to " + std::to_string(c.to);
        const ranges holes = fs.holes(fd, c.from, c.to);
        check(holes == c.holes, "the holes from " + range + ": " + text_of(holes));
        std::uint64_t bytes = 0;
        for (const auto& h : c.holes)
          bytes += h.second - h.first;
        check(fs.unheld(fd, c.from, c.to) == bytes, "the bytes without blocks from " + range);
      }
      ::close(fd);
      return check.failures;
    });
    if (on_ext4 != kavrel_test::small_fs_unavailable)
    {
      EXPECT_EQ(0, on_ext4) << "the failed cases on ext4";
    }

    const std::string tmpfs = dir.file("tmpfs");
    const int on_tmpfs = kavrel_test::run_on_small_file_system(kavrel_test::small_fs_kind::tmpfs, 8 << 20, tmpfs, [&] {
      child_checks check;
      const int t = ::open((tmpfs + "/sparse").c_str(), O_RDWR | O_CREAT, 0600);
      const std::string page(4 * KiB, 'w');
      if (t < 0 || ::pwrite(t, page.data(), page.size(), 8 * KiB) != 4096 || ::ftruncate(t, 16 * KiB) != 0)
        return 100;
      const ranges holes = fs.holes(t, 0, 16 * KiB);
      check(holes == ranges{{0, 8 * KiB}, {12 * KiB, 16 * KiB}}, "the holes around a written page: " + text_of(holes));
      check(fs.unheld(t, 0, 16 * KiB) == 12 * KiB, "the bytes without blocks around a written page");
      // The first page held ahead of writes: no data there, but blocks.
      if (::fallocate(t, FALLOC_FL_KEEP_SIZE, 0, 4 * KiB) != 0)
        return 101;
      check(fs.unheld(t, 0, 16 * KiB) == 8 * KiB, "a page held ahead of writes is not counted as lacking blocks");
      check(fs.unheld(t, 0, 32 * KiB) == 24 * KiB, "nor is it past the end");
      if (::fallocate(t, 0, 0, 16 * KiB) != 0)
        return 102;
      check(fs.holes(t, 0, 16 * KiB) == ranges{}, "blocks that cover the length hold it all");
      check(fs.unheld(t, 0, 16 * KiB) == 0, "and nothing lacks blocks");
      return check.failures;
    });
    if (on_tmpfs != kavrel_test::small_fs_unavailable)
    {
      EXPECT_EQ(0, on_tmpfs) << "the failed cases on tmpfs";
    }
    if (on_ext4 == kavrel_test::small_fs_unavailable && on_tmpfs == kavrel_test::small_fs_unavailable)
      GTEST_SKIP() << "this machine mounts no small file system for a test (it needs root, a mount namespace and a "
                      "loop device)";
  }

  // LMDB's first opener takes a write lock on the lock file's first byte
  // and keeps a read lock there: the sole use is refused while another
  // process has the environment open, and had once it closed it; taken, it
  // keeps another process's open waiting.
  TEST(file_system_facts, the_sole_use_of_an_environment_is_had_only_while_no_other_process_has_it_open)
  {
    const tools::file_system_facts& fs = tools::file_system_facts::system();
    kavrel_test::temp_dir dir;
    int ready[2], go[2];
    ASSERT_EQ(0, ::pipe(ready));
    ASSERT_EQ(0, ::pipe(go));
    const pid_t other = kavrel_test::start_in_child([&] {
      MDB_env* env = nullptr;
      if (::mdb_env_create(&env) || ::mdb_env_open(env, dir.path().c_str(), 0, 0600))
        return 1;
      char c = 1;
      if (::write(ready[1], &c, 1) != 1 || ::read(go[0], &c, 1) != 1)
        return 2;
      ::mdb_env_close(env);
      return 0;
    });
    char c = 0;
    ASSERT_EQ(1, ::read(ready[0], &c, 1));
    const int lock = ::open(dir.file("lock.mdb").c_str(), O_RDWR);
    ASSERT_LE(0, lock);
    EXPECT_FALSE(fs.take_sole_use(lock)) << "another process has it open";
    ASSERT_EQ(1, ::write(go[1], &c, 1));
    EXPECT_EQ(0, kavrel_test::wait_for_child(other));
    EXPECT_TRUE(fs.take_sole_use(lock)) << "it closed it";
    // While it is had, another process's open waits: a child's open without
    // waiting for the lock is refused.
    EXPECT_EQ(0, kavrel_test::run_in_child([&] {
      struct flock probe = {};
      probe.l_type = F_RDLCK;
      probe.l_whence = SEEK_SET;
      probe.l_len = 1;
      return ::fcntl(lock, F_SETLK, &probe) == 0 ? 1 : 0;
    }));
    fs.end_sole_use(lock, false);
    EXPECT_EQ(0, kavrel_test::run_in_child([&] {
      MDB_env* env = nullptr;
      const int res = ::mdb_env_create(&env) || ::mdb_env_open(env, dir.path().c_str(), 0, 0600);
      ::mdb_env_close(env);
      return res;
    }));
    ::close(lock);
    for (int fd : {ready[0], ready[1], go[0], go[1]})
      ::close(fd);
  }
}

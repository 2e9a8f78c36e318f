// The file system's facts as a database asks them: which ranges of a file
// lack blocks (a layout made with fallocate and a punched hole, on the
// machine's disk and on a tmpfs, which has no extent map), and whether
// another process has an LMDB environment open (a real one, in a child).
#include "common/file_system_facts.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/falloc.h>
#include <lmdb.h>
#include <unistd.h>

#include <cstdint>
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

  // The extent map tells every held block, written or not, past the end
  // too; without one (tmpfs), the written pages are held, and blocks that
  // cover the length hold it all.
  TEST(file_system_facts, the_holes_are_the_ranges_without_blocks)
  {
    const tools::file_system_facts& fs = tools::file_system_facts::system();
    kavrel_test::temp_dir dir;
    const int fd = laid_out_file(dir.file("laid-out"));
    ASSERT_LE(0, fd);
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
    for (const auto& c : cases)
      EXPECT_EQ(c.holes, fs.holes(fd, c.from, c.to)) << c.from << " to " << c.to;
    ::close(fd);

    const int code = kavrel_test::run_on_small_file_system(kavrel_test::small_fs_kind::tmpfs, 8 << 20,
                                                           dir.file("tmpfs"), [&] {
      const int t = ::open((dir.file("tmpfs") + "/sparse").c_str(), O_RDWR | O_CREAT, 0600);
      const std::string page(4 * KiB, 'w');
      if (t < 0 || ::pwrite(t, page.data(), page.size(), 8 * KiB) != 4096 || ::ftruncate(t, 16 * KiB) != 0)
        return 10;
      int failures = fs.holes(t, 0, 16 * KiB) != ranges{{0, 8 * KiB}, {12 * KiB, 16 * KiB}};
      if (::fallocate(t, 0, 0, 16 * KiB) != 0)
        return 11;
      failures += fs.holes(t, 0, 16 * KiB) != ranges{};
      return failures;
    });
    if (code != kavrel_test::small_fs_unavailable)
    {
      EXPECT_EQ(0, code) << "the failed cases on tmpfs";
    }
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

// The space figures of LMDB's mapped files, held against the files a real
// LMDB environment makes.
#include "common/lmdb_space.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <lmdb.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <string>

#include "small_file_system.h"
#include "test_support.h"

namespace
{
  using namespace tools::lmdb_space;

  std::uint64_t page() { return static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE)); }

  // Length rounded up to pages, and the bytes its blocks hold.
  std::uint64_t pages_of(const std::string& path)
  {
    struct stat st;
    EXPECT_EQ(0, ::stat(path.c_str(), &st)) << path;
    return (static_cast<std::uint64_t>(st.st_size) + page() - 1) / page() * page();
  }

  // A hold of a file no other process writes.
  int hold_file_pages(int fd, std::uint64_t from, std::uint64_t to)
  {
    file_sharing alone;
    alone.alone = true;
    return tools::lmdb_space::hold_file_pages(tools::file_system_facts::system(), fd, from, to, alone);
  }

  // The bytes of a writable map of `map` bytes over the file `path` that
  // hold no blocks yet.
  std::uint64_t unheld_of(const std::string& path, std::uint64_t map)
  {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    EXPECT_LE(0, fd) << path;
    const std::uint64_t unheld = unheld_bytes(tools::file_system_facts::system(), fd, map);
    ::close(fd);
    return unheld;
  }

  std::uint64_t held_by(const std::string& path)
  {
    struct stat st;
    EXPECT_EQ(0, ::stat(path.c_str(), &st)) << path;
    return static_cast<std::uint64_t>(st.st_blocks) * 512;
  }

  TEST(lmdb_space, the_new_files_figure_covers_what_lmdb_makes_and_nothing_once_made)
  {
    for (const unsigned slots : {126u, 500u, 1000u})
    {
      SCOPED_TRACE(slots);
      kavrel_test::temp_dir dir;
      const std::uint64_t figure = space_for_new_files(dir.path(), slots, meta_pages_bytes());
      MDB_env* env = nullptr;
      ASSERT_EQ(0, ::mdb_env_create(&env));
      ASSERT_EQ(0, ::mdb_env_set_maxreaders(env, slots));
      ASSERT_EQ(0, ::mdb_env_open(env, dir.path().c_str(), 0, 0600));
      const std::uint64_t made = pages_of(dir.file("lock.mdb")) + held_by(dir.file("data.mdb"));
      EXPECT_LE(made, figure);
      EXPECT_EQ(0u, space_for_new_files(dir.path(), slots, meta_pages_bytes()));
      ::mdb_env_close(env);
    }
  }

  // With a writable map LMDB lengthens the data file to the map, holding
  // only the pages written: the rest is what a full disk cannot take.
  TEST(lmdb_space, a_writable_map_leaves_unheld_what_it_has_not_written)
  {
    kavrel_test::temp_dir dir;
    const std::string data = dir.file("data.mdb");
    constexpr std::uint64_t map = 64ull << 20;
    ::close(::open(data.c_str(), O_RDWR | O_CREAT, 0600));
    EXPECT_EQ(map, unheld_of(data, map)) << "an empty file holds nothing";
    MDB_env* env = nullptr;
    ASSERT_EQ(0, ::mdb_env_create(&env));
    ASSERT_EQ(0, ::mdb_env_set_mapsize(env, map));
    ASSERT_EQ(0, ::mdb_env_open(env, dir.path().c_str(), MDB_WRITEMAP, 0600));
    struct stat st;
    ASSERT_EQ(0, ::stat(data.c_str(), &st));
    EXPECT_EQ(map, static_cast<std::uint64_t>(st.st_size));
    EXPECT_EQ(map - held_by(data), unheld_of(data, map));
    EXPECT_LT(unheld_of(data, map), map);
    EXPECT_EQ(0u, unheld_of(data, held_by(data)));
    ::mdb_env_close(env);
  }

  std::uint64_t length_of(const std::string& path)
  {
    struct stat st;
    EXPECT_EQ(0, ::stat(path.c_str(), &st)) << path;
    return static_cast<std::uint64_t>(st.st_size);
  }

  // A hold takes the blocks up to the length asked for and leaves the
  // file's length to the map; a file held to its length leaves nothing
  // unheld, however many blocks the file system's own records of it take.
  TEST(lmdb_space, a_hold_takes_the_blocks_and_leaves_the_length)
  {
    kavrel_test::temp_dir dir;
    if (hold_probe(tools::file_system_facts::system(), dir.path()) == EOPNOTSUPP)
      GTEST_SKIP() << "the file system of TMPDIR cannot hold disk blocks ahead of writes (ext3 and FUSE file systems "
                      "cannot); a_hold_the_disk_cannot_take_is_refused_and_keeps_nothing holds on file systems of its "
                      "own";
    const std::string file = dir.file("data.mdb");
    constexpr std::uint64_t length = 4ull << 20;
    const int fd = ::open(file.c_str(), O_RDWR | O_CREAT, 0600);
    ASSERT_LE(0, fd);
    ASSERT_EQ(0, ::ftruncate(fd, 8192));
    EXPECT_EQ(0, hold_file_pages(fd, 0, length));
    EXPECT_EQ(8192u, length_of(file));
    EXPECT_GE(held_by(file), length);
    ASSERT_EQ(0, ::ftruncate(fd, length));
    EXPECT_GE(held_by(file), length) << "lengthened into the held blocks";
    EXPECT_EQ(0u, unheld_of(file, length));
    EXPECT_EQ(length, unheld_of(file, 2 * length));
    EXPECT_EQ(0, hold_file_pages(fd, 0, length)) << "held again: nothing to do";
    ::close(fd);
  }

  // A hold the disk cannot take answers ENOSPC and keeps nothing of what
  // it took before the disk ran out (ext4 keeps those blocks past the file's
  // end unless given back), and leaves the length; a hold that fits then
  // passes. On file systems of the test's own.
  TEST(lmdb_space, a_hold_the_disk_cannot_take_is_refused_and_keeps_nothing)
  {
    bool ran = false;
    for (const kavrel_test::small_fs_kind kind : {kavrel_test::small_fs_kind::tmpfs, kavrel_test::small_fs_kind::ext4})
    {
      SCOPED_TRACE(kavrel_test::name_of(kind));
      kavrel_test::temp_dir dir;
      const std::string mount_point = dir.file("disk");
      const int code = kavrel_test::run_on_small_file_system(kind, 16ull << 20, mount_point, [&] {
        const std::string file = mount_point + "/data.mdb";
        const int fd = ::open(file.c_str(), O_RDWR | O_CREAT, 0600);
        if (fd < 0 || ::ftruncate(fd, 8192) != 0)
          return 10;
        int failures = 0;
        const auto check = [&](bool ok, const char* what) {
          if (!ok)
          {
            std::fprintf(stderr, "FAILED: %s\n", what);
            ++failures;
          }
        };
        const std::uint64_t free_before = kavrel_test::free_bytes(mount_point);
        check(hold_file_pages(fd, 0, 64ull << 20) == ENOSPC, "the hold too large for the disk answers ENOSPC");
        check(kavrel_test::free_bytes(mount_point) + (64u << 10) >= free_before, "the refused hold keeps nothing");
        struct stat st;
        check(::fstat(fd, &st) == 0 && st.st_size == 8192, "the refused hold leaves the length");
        check(hold_file_pages(fd, 0, 4ull << 20) == 0 && held_by(file) >= (4ull << 20), "a hold that fits passes");
        ::close(fd);
        return failures;
      });
      if (code == kavrel_test::small_fs_unavailable)
        continue;
      ran = true;
      EXPECT_EQ(0, code);
    }
    if (!ran)
      GTEST_SKIP() << "this machine mounts no small file system for a test (it needs root and a mount namespace)";
  }

  TEST(lmdb_space, a_needed_figure_rounds_up_and_an_available_one_down)
  {
    const struct
    {
      std::uint64_t bytes;
      const char* up;
      const char* down;
    } cases[] = {
        {0, "0 bytes", "0 bytes"},
        {1023, "1023 bytes", "1023 bytes"},
        {1024, "1 KiB", "1 KiB"},
        {1025, "2 KiB", "1 KiB"},
        {(1ull << 20) - 1, "1024 KiB", "1023 KiB"},
        {(1ull << 30) + 12288, "1025 MiB", "1024 MiB"},
    };
    for (const auto& c : cases)
    {
      EXPECT_EQ(c.up, size_text(c.bytes, true)) << c.bytes;
      EXPECT_EQ(c.down, size_text(c.bytes, false)) << c.bytes;
    }
  }
}

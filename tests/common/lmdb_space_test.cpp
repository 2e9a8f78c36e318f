// The space figures of LMDB's mapped files, held against the files a real
// LMDB environment makes.
#include "common/lmdb_space.h"

#include <gtest/gtest.h>

#include <lmdb.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <string>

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
    EXPECT_EQ(map, unheld_map_bytes(data, map)) << "a missing file holds nothing";
    MDB_env* env = nullptr;
    ASSERT_EQ(0, ::mdb_env_create(&env));
    ASSERT_EQ(0, ::mdb_env_set_mapsize(env, map));
    ASSERT_EQ(0, ::mdb_env_open(env, dir.path().c_str(), MDB_WRITEMAP, 0600));
    struct stat st;
    ASSERT_EQ(0, ::stat(data.c_str(), &st));
    EXPECT_EQ(map, static_cast<std::uint64_t>(st.st_size));
    EXPECT_EQ(map - held_by(data), unheld_map_bytes(data, map));
    EXPECT_LT(unheld_map_bytes(data, map), map);
    EXPECT_EQ(0u, unheld_map_bytes(data, held_by(data)));
    ::mdb_env_close(env);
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

// LMDB's lock file as the databases hold it: one holder per file in a
// process, asked against a real environment whose locks another process
// looks for (a child, as the next opener of another program does).
#include "common/lmdb_space.h"

#include <gtest/gtest.h>

#include <lmdb.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <string>

#include "lmdb_dir.h"
#include "test_support.h"

namespace
{
  using namespace tools::lmdb_space;
  using kavrel_test::lmdb_first_opener_lock_granted;

  // A file system that cannot hold blocks ahead of writes: the lock file's
  // preparation then writes zeros, under the environment's sole use only.
  struct cannot_hold : tools::file_system_facts
  {
    int hold(int, std::uint64_t, std::uint64_t) const override { return EOPNOTSUPP; }
  };

  // Mend: a second holder of a lock file this process has open (a second
  // copy of an environment) was opened, and its close dropped every lock the
  // process held on the file, the first environment's too; and the sole use
  // asked through it answered yes while the first environment was open in
  // the same process. Now it is refused without a descriptor, however the
  // folder is named, and only this process's own children are free of it.
  TEST(lmdb_space_lock_file, a_second_holder_in_the_process_is_refused_and_the_environments_locks_stay)
  {
    kavrel_test::temp_dir dir;
    const std::string link = dir.file("link");
    const std::string folder = dir.file("env");
    ASSERT_EQ(0, ::mkdir(folder.c_str(), 0700));
    ASSERT_EQ(0, ::symlink(folder.c_str(), link.c_str()));

    lock_file first;
    ASSERT_EQ(0, first.open(folder, 0600));
    MDB_env* env = nullptr;
    ASSERT_EQ(0, ::mdb_env_create(&env));
    ASSERT_EQ(0, ::mdb_env_open(env, folder.c_str(), 0, 0600));
    EXPECT_EQ(0, lmdb_first_opener_lock_granted(folder));

    const cannot_hold facts;
    for (const std::string& spelling : {folder, folder + "/.", link})
    {
      lock_file second;
      EXPECT_EQ(EBUSY, second.open(spelling, 0600)) << spelling;
      EXPECT_EQ(-1, second.fd()) << spelling;
      EXPECT_FALSE(prepare_lock_file(facts, second, 1 << 20, nullptr).sole) << spelling;
    }
    EXPECT_EQ(0, lmdb_first_opener_lock_granted(folder)) << "the environment's locks stay";
    EXPECT_EQ(0, kavrel_test::run_in_child([&] {
      lock_file own;
      return own.open(folder, 0600);
    })) << "a child holds none of this process's locks";

    ::mdb_env_close(env);
    first.close();
    EXPECT_EQ(1, lmdb_first_opener_lock_granted(folder));
    lock_file again;
    EXPECT_EQ(0, again.open(link, 0600)) << "once the first holder closed";
  }
}

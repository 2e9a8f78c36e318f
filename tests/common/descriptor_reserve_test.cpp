// The descriptor reserve in a child process whose descriptors run out under
// a small RLIMIT_NOFILE: what it holds comes back for a write while it is
// lent, and is taken again after.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <vector>

#include "common/descriptor_reserve.h"
#include "test_support.h"

namespace
{
  // Opens /dev/null until the process has no descriptor left: the
  // descriptors, and errno of the refused open.
  std::vector<int> take_all(int& refusal)
  {
    std::vector<int> taken;
    for (;;)
    {
      const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
      if (fd < 0)
      {
        refusal = errno;
        return taken;
      }
      taken.push_back(fd);
    }
  }

  void give_back(std::vector<int>& taken)
  {
    for (const int fd : taken)
      ::close(fd);
    taken.clear();
  }
}

TEST(descriptor_reserve, tells_a_lack_of_descriptors_from_other_failures)
{
  EXPECT_TRUE(tools::out_of_descriptors(std::make_error_code(std::errc::too_many_files_open)));
  EXPECT_TRUE(tools::out_of_descriptors(std::make_error_code(std::errc::too_many_files_open_in_system)));
  EXPECT_TRUE(tools::out_of_descriptors(std::error_code(EMFILE, std::system_category())));
  EXPECT_FALSE(tools::out_of_descriptors(std::make_error_code(std::errc::no_space_on_device)));
  EXPECT_FALSE(tools::out_of_descriptors(std::error_code()));
}

TEST(descriptor_reserve, lends_what_it_holds_when_the_process_has_no_descriptor_left_and_takes_it_again)
{
  const int code = kavrel_test::run_in_child([] {
    const rlimit limit{64, 64};
    if (::setrlimit(RLIMIT_NOFILE, &limit) != 0)
      return 1;
    tools::descriptor_reserve reserve;
    if (reserve.keep(4) != 4 || reserve.held() != 4)
      return 2;
    int refusal = 0;
    std::vector<int> taken = take_all(refusal);
    if (refusal != EMFILE || !tools::out_of_descriptors(std::error_code(refusal, std::generic_category())))
      return 3;
    {
      const tools::descriptor_reserve::lending lent(reserve);
      if (lent.count() != 4 || reserve.held() != 0)
        return 4;
      std::vector<int> written = take_all(refusal);
      // Exactly what the reserve held, and no more.
      if (written.size() != 4)
        return 5;
      give_back(written);
    }
    if (reserve.held() != 4)
      return 6;
    // Taken again only as far as there is room: one slot used meanwhile
    // stays used.
    int refused = 0;
    std::vector<int> lent_slots;
    {
      const tools::descriptor_reserve::lending lent(reserve);
      const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
      if (fd < 0)
        return 7;
      lent_slots.push_back(fd);
    }
    if (reserve.held() != 3)
      return 8;
    if (!take_all(refused).empty() || refused != EMFILE)
      return 9;
    // Room that comes back later fills it again.
    give_back(lent_slots);
    if (reserve.keep(4) != 4)
      return 10;
    // A smaller reserve gives the rest back at once.
    if (reserve.keep(1) != 1 || take_all(refused).size() != 3)
      return 11;
    give_back(taken);
    return 0;
  });
  EXPECT_EQ(code, 0);
}

/*
 * Checks the process-wide settings and platform queries of common/process_settings.h against what
 * the system itself reports: sysconf, file modes, the uname tool and descriptor state. Many of
 * these calls change state that the whole test process shares, such as the umask, the environment
 * or standard output. The tests therefore set a known state first and put things right afterwards,
 * or do the work in a forked child.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "common/process_settings.h"
#include "test_support.h"

namespace
{
  // sysconf returns -1 on failure, which becomes 0 here instead of a huge unsigned number.
  unsigned online()
  {
    const long n = ::sysconf(_SC_NPROCESSORS_ONLN);
    return n > 0 ? static_cast<unsigned>(n) : 0;
  }

  TEST(process_settings, max_concurrency_is_capped_by_the_processors_online)
  {
    // Read before any limit is set in this test, so it expects the uncapped default.
    EXPECT_EQ(tools::get_max_concurrency(), online());
    struct
    {
      unsigned given;
      unsigned expected;
    } cases[] = {{0, online()}, {16, std::min(16u, online())}, {2, std::min(2u, online())},
                 {1, 1}, {100000, online()}};
    // A given 0 means no limit of its own. With 4 processors online, 16 gives 4, 2 stays 2 and
    // 100000 gives 4.
    for (const auto& c : cases)
    {
      tools::set_max_concurrency(c.given);
      EXPECT_EQ(tools::get_max_concurrency(), c.expected) << c.given;
    }
    tools::set_max_concurrency(0);
  }

  TEST(process_settings, strict_permissions_leave_nothing_to_group_or_others)
  {
    kavrel_test::temp_dir dir;
    // A mask of 022 alone would give modes 0644 and 0755, so the 0600 and 0700 below can only come
    // from the strict setting.
    const mode_t saved = ::umask(022);
    tools::set_strict_default_file_permissions(true);
    const std::string file = dir.file("f");
    const int fd = ::open(file.c_str(), O_CREAT | O_WRONLY, 0666);
    ASSERT_NE(fd, -1);
    ::close(fd);
    ASSERT_EQ(::mkdir(dir.file("d").c_str(), 0777), 0);
    struct stat st;
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(dir.file("d").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    tools::set_strict_default_file_permissions(false);
    // umask returns the mask it replaces, so this one call shows that the non-strict setting left
    // a mask of 0 and also restores the mask saved at the start.
    EXPECT_EQ(::umask(saved), 0u);
  }

  TEST(process_settings, locale_check_leaves_a_working_locale_alone)
  {
    ::setenv("LANG", "fr_FR.UTF-8", 1);
    ::setenv("LC_ALL", "de_DE.UTF-8", 1);
    // The two variables hold different values, so copying one over the other would show.
    EXPECT_FALSE(tools::check_locale());
    EXPECT_STREQ(std::getenv("LANG"), "fr_FR.UTF-8");
    EXPECT_STREQ(std::getenv("LC_ALL"), "de_DE.UTF-8");
    ::unsetenv("LANG");
    ::unsetenv("LC_ALL");
  }

  TEST(process_settings, uname_description_is_name_version_release)
  {
    const auto name = kavrel_test::run_command({"uname", "-s"}).out;
    const auto version = kavrel_test::run_command({"uname", "-v"}).out;
    const auto release = kavrel_test::run_command({"uname", "-r"}).out;
    // Each uname output ends in a newline that would otherwise land in the middle of the expected
    // string.
    const auto strip = [](std::string s) {
      while (!s.empty() && s.back() == '\n')
        s.pop_back();
      return s;
    };
    const std::string expected = strip(name) + " " + strip(version) + " " + strip(release);
    EXPECT_EQ(tools::get_uname_description(), expected);
    EXPECT_EQ(tools::get_os_description(), expected);
  }

  TEST(process_settings, platform_queries_have_their_fixed_answers)
  {
    EXPECT_EQ(tools::get_lockable_memory(), -1);
    EXPECT_FALSE(tools::is_rotating_drive("/"));
    EXPECT_TRUE(tools::startup_platform_hook());
    // Debian's libunbound is built with threads.
    EXPECT_TRUE(tools::unbound_built_with_threads());
    EXPECT_TRUE(tools::on_startup());
  }

  TEST(process_settings, closefrom_closes_every_descriptor_from_the_first)
  {
    // Closing descriptors here would take away those the test runner uses, so a child does it and
    // reports through its exit code. It leaves by _exit, which skips the exit handlers and stream
    // buffers inherited from the parent.
    const pid_t pid = ::fork();
    if (pid == 0)
    {
      // open returns the lowest free number, so keep lies below a and has to survive closefrom(a).
      const int keep = ::open("/dev/null", O_RDONLY);
      const int a = ::open("/dev/null", O_RDONLY);
      // The copies at 1000 and 65535 leave wide gaps, so stopping at the first unused number would
      // miss them.
      const int b = ::dup2(a, 1000);
      const int c = ::dup2(a, 65535);
      tools::closefrom(a);
      const bool closed = ::fcntl(a, F_GETFD) == -1 && ::fcntl(b, F_GETFD) == -1 && ::fcntl(c, F_GETFD) == -1;
      const bool kept = ::fcntl(keep, F_GETFD) != -1;
      ::_exit(closed && kept ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
  }

  TEST(process_settings, clear_screen_writes_the_terminal_resets)
  {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    // Text buffered earlier must leave before descriptor 1 points at the pipe, and the second
    // flush must come before it is restored, or the captured bytes would be wrong.
    std::fflush(stdout);
    const int saved = ::dup(1);
    ::dup2(fds[1], 1);
    tools::clear_screen();
    std::fflush(stdout);
    ::dup2(saved, 1);
    ::close(saved);
    ::close(fds[1]);
    std::string out;
    char buf[256];
    ssize_t n;
    // The loop ends only at end of file, which needs both copies of the write end closed: fds[1]
    // by close and descriptor 1 by the dup2 that restores it.
    while ((n = ::read(fds[0], buf, sizeof(buf))) > 0)
      out.append(buf, n);
    ::close(fds[0]);
    EXPECT_EQ(out, "\033[2K\033c\033[2J\033[3J\033[1;1H\r" + std::string(48, ' ') + "\r");
  }
}

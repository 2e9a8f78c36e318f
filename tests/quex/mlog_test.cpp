/*
 * Drives the logging layer against real files in a temporary directory and judges it by the rules
 * text it reports, the text in the log and the names left in the directory. The fixture clears two
 * environment variables and gives a test its own log path; a test sets the variables it needs
 * before it calls configure, because they take effect there. The roll-out tests choose small size
 * limits so that a few records pass them. The console tests do without the fixture, and one starts
 * a probe program to see its output on a terminal and on a pipe.
 */
#include <gtest/gtest.h>

#include <pty.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utime.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <boost/filesystem.hpp>

#include "el/storage.h"
#include "log.h"
#include "mlog.h"
#include "string_tools.h"
#include "test_support.h"

#undef QUEX_DEFAULT_LOG_CATEGORY
// The logging macros below write under this category, which is why the rule "test.mlog:DEBUG" lets
// MDEBUG through.
#define QUEX_DEFAULT_LOG_CATEGORY "test.mlog"

namespace
{
  // Rules expected for numerical level 0, and also after a configure without KAVREL_LOGS. The
  // order of the rules matters here, since the tests compare the text and not its meaning.
  const std::string kPreset0 =
    "*:WARNING,net:FATAL,net.http:FATAL,net.ssl:FATAL,net.p2p:FATAL,net.qs:FATAL,daemon.rpc:FATAL,global:INFO,"
    "verify:FATAL,serialization:FATAL,daemon.rpc.payment:ERROR,stacktrace:INFO,logging:INFO,msgwriter:INFO";

  // A file that can't be opened reads as an empty string, so a log that was never created looks
  // the same as an empty one.
  std::string slurp(const std::string& path)
  {
    std::ifstream f(path);
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
  }

  // Sorted because a directory iterator promises no order. The tests rely on it: "wallet" comes
  // before every name that extends it, and dated names follow by date.
  std::vector<std::string> names_in(const std::string& dir)
  {
    std::vector<std::string> out;
    for (boost::filesystem::directory_iterator it(dir), end; it != end; ++it)
      out.push_back(it->path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }

  // A plain prefix test: "wallet-notes" counts for the base "wallet" as well, so a caller with
  // such files must subtract them.
  std::size_t count_rotated(const std::vector<std::string>& names, const std::string& base)
  {
    return std::count_if(names.begin(), names.end(),
                         [&](const std::string& n) { return n.rfind(base + "-", 0) == 0; });
  }

  class mlog_fixture : public testing::Test
  {
  protected:
    void SetUp() override
    {
      ::unsetenv("KAVREL_LOGS");
      ::unsetenv("KAVREL_LOG_FORMAT");
    }
    void configure(std::size_t max_size = 0, std::size_t max_files = 0, bool console = false)
    {
      mlog_configure(m_log, console, max_size, max_files);
    }
    kavrel_test::temp_dir m_dir;
    // Built from m_dir, so it has to stay declared after it.
    std::string m_log = m_dir.file("wallet");
  };
}

TEST_F(mlog_fixture, log_settings_choose_presets_and_rule_texts)
{
  configure();
  struct Case
  {
    const char* before;
    const char* setting;
    // The whole rules text expected, except for settings that begin with "-", where it is only the
    // start of it.
    std::string after;
    bool invalid;
  };
  // A lone number must be a valid level, but a number followed by rules is cut to 32 bits:
  // 4294967296 becomes 0 and gives preset 0, while 7 has no preset and leaves just ",foo:INFO". A
  // leading "+" appends unless a digit follows it. A leading "-" takes out the first match of its
  // text and leaves the commas, so "-FATAL" turns "net:FATAL" into "net:" and doesn't touch
  // net.http.
  const std::vector<Case> cases = {
    {"a:INFO", "2", "*:DEBUG", false},
    {"a:INFO,logging:ERROR", "5", "", true},
    {"a:INFO,logging:ERROR", "-1", "", true},
    {"a:INFO,logging:ERROR", "4294967296", "", true},
    {"a:INFO", "4294967296,foo:INFO", kPreset0 + ",foo:INFO", false},
    {"a:INFO", "7,foo:INFO", ",foo:INFO", false},
    {"a:INFO", " +3,x:INFO", "*:TRACE,*.dump:DEBUG,x:INFO", false},
    {"a:INFO", "1 ", "1 ", false},
    {"a:INFO", "net:DEBUG", "net:DEBUG", false},
    {"a:INFO", "", "", false},
    {"", "+b:ERROR", "b:ERROR", false},
    {"a:INFO", "+b:ERROR", "a:INFO,b:ERROR", false},
    {"a:INFO", "+", "a:INFO", false},
    {kPreset0.c_str(), "-FATAL", "*:WARNING,net:,net.http:FATAL", false},
    {kPreset0.c_str(), "-net:FATAL", "*:WARNING,,net.http:FATAL", false},
    {"a:INFO,b:INFO", "-b:INFO,zz,", "a:INFO,", false},
  };
  for (const Case& c : cases)
  {
    mlog_set_categories(c.before);
    const std::string before = mlog_get_categories();
    // The log grows from case to case; remembering its size limits the search below to what this
    // setting wrote.
    const std::size_t log_size = slurp(m_log).size();
    mlog_set_log(c.setting);
    const std::string written = slurp(m_log).substr(log_size);
    if (c.invalid)
    {
      EXPECT_EQ(mlog_get_categories(), before) << c.setting;
      EXPECT_NE(written.find(std::string("Invalid numerical log level: ") + c.setting), std::string::npos)
        << c.setting;
    }
    else
    {
      const std::string got = mlog_get_categories();
      EXPECT_EQ(got.substr(0, c.after.size()), c.after) << c.setting;
      // Removal from preset 0 leaves a long tail that the table doesn't repeat, so those cases are
      // held to the prefix alone.
      if (std::string(c.setting).rfind("-", 0) != 0)
        EXPECT_EQ(got, c.after) << c.setting;
    }
  }
  // A level above the presets gives empty rules, not an error.
  mlog_set_log_level(9);
  EXPECT_EQ(mlog_get_categories(), "");
  mlog_set_log_level(4);
  EXPECT_EQ(mlog_get_categories(), "*:TRACE");
}

TEST_F(mlog_fixture, new_categories_go_to_the_file_only)
{
  // The console is switched on here, otherwise the empty capture below would prove nothing.
  configure(0, 0, true);
  testing::internal::CaptureStdout();
  mlog_set_log("1");
  mlog_set_log_level(9);  // empty rules refuse even their own notice
  const std::string console = testing::internal::GetCapturedStdout();
  EXPECT_EQ(console, "");
  const std::string file = slurp(m_log);
  EXPECT_NE(file.find("INFO\tlogging\tcontrib/quex/src/mlog.cpp:"), std::string::npos) << file;
  EXPECT_NE(file.find("\tNew log categories: *:INFO,global:INFO"), std::string::npos) << file;
  EXPECT_EQ(file.find("New log categories: \n"), std::string::npos) << file;
}

TEST_F(mlog_fixture, configure_sets_flags_format_and_environment_rules)
{
  ::setenv("KAVREL_LOGS", "test.mlog:DEBUG", 1);
  ::setenv("KAVREL_LOG_FORMAT", "%level|%msg", 1);
  configure();
  EXPECT_EQ(el::base::getStorage()->flags(), 6250u);
  EXPECT_EQ(mlog_get_categories(), "test.mlog:DEBUG");
  MDEBUG("debug " << 1);
  MTRACE("trace");
  // Compares the whole file: the rules name test.mlog alone at DEBUG, so neither the trace record
  // nor a notice from another category may appear.
  EXPECT_EQ(slurp(m_log), "DEBUG|debug 1\n");
  ::unsetenv("KAVREL_LOGS");
  ::unsetenv("KAVREL_LOG_FORMAT");
  configure();
  EXPECT_EQ(mlog_get_categories(), kPreset0);
}

TEST_F(mlog_fixture, printf_entry_goes_through_the_gate)
{
  ::setenv("KAVREL_LOG_FORMAT", "%logger %msg", 1);
  configure();
  // The return value is true even for a record the rules refuse; that it was refused shows only in
  // the file, checked at the end.
  EXPECT_TRUE(mlog_info("randomx", "refused %d", 1));
  EXPECT_TRUE(mlog_error("randomx", "dataset %s: %d", "init", 42));
  // Long enough to show that a formatted message of 5000 characters arrives uncut.
  const std::string big(5000, 'q');
  EXPECT_TRUE(mlog_warning("randomx", "%s", big.c_str()));
  const std::string file = slurp(m_log);
  const std::string expected = "randomx dataset init: 42\nrandomx " + big + "\n";
  // Must come first: with a shorter file the unsigned subtraction below would wrap and substr
  // would throw. Only the tail is compared, so earlier lines do no harm.
  ASSERT_GE(file.size(), expected.size());
  EXPECT_EQ(file.substr(file.size() - expected.size()), expected);
  EXPECT_EQ(file.find("refused"), std::string::npos);
}

TEST_F(mlog_fixture, default_log_path_follows_the_program_name)
{
  struct Case
  {
    const char* program;
    std::string expected;
  };
  // The extension gives way to ".log". A name that is nothing but an extension, or empty, takes
  // the fallback, in the program's folder if there is one.
  const std::vector<Case> cases = {
    {"/system/bin/kavrel-wallet-rpc", "/system/bin/kavrel-wallet-rpc.log"},
    {"/x/prog.exe", "/x/prog.log"},
    {"/x/.hidden", "/x/fallback.log"},
    {"prog", "prog.log"},
    {"", "fallback.log"},
  };
  for (const Case& c : cases)
  {
    quex::string_tools::set_module_name_and_folder(c.program);
    EXPECT_EQ(mlog_get_default_log_path("fallback.log"), c.expected) << c.program;
  }
}

TEST_F(mlog_fixture, roll_out_keeps_the_configured_number_and_spares_neighbours)
{
  const std::vector<std::string> neighbours = {"wallet.keys", "wallet.address.txt", "wallet-notes",
                                               "wallet-2024-01-01-00-00-00.bak", "wallet-part-x", "walletx"};
  for (const std::string& n : neighbours)
    std::ofstream(m_dir.file(n)) << "keep " << n;
  ::setenv("KAVREL_LOG_FORMAT", "%msg", 1);
  // A record takes about 50 bytes, so the 60 records come to some ten times the maximum and force
  // several roll-outs. The limit of 3 includes the current log, which leaves two rotated files.
  configure(300, 3);
  for (int i = 0; i < 60; ++i)
    MWARNING("record " << i << " " << std::string(40, 'w'));
  const std::vector<std::string> names = names_in(m_dir.path());
  EXPECT_EQ(count_rotated(names, "wallet") - 3, 2u);  // the three lookalikes are not rotated files
  EXPECT_TRUE(boost::filesystem::exists(m_log));
  for (const std::string& n : neighbours)
    EXPECT_EQ(slurp(m_dir.file(n)), "keep " + n) << n;
  EXPECT_EQ(names.size(), neighbours.size() + 3);
}

TEST_F(mlog_fixture, roll_outs_in_one_second_lose_nothing)
{
  ::setenv("KAVREL_LOG_FORMAT", "%msg", 1);
  ::setenv("KAVREL_LOGS", "*:WARNING", 1);
  // A file limit of 0 removes nothing. Two records of about 70 bytes pass 100, so 40 records make
  // many files within moments, and names built from the second alone would collide.
  configure(100, 0);
  const int records = 40;
  for (int i = 0; i < records; ++i)
    MWARNING("record " << i << " " << std::string(60, 'w'));
  std::size_t lines = 0;
  const std::vector<std::string> names = names_in(m_dir.path());
  for (const std::string& n : names)
  {
    const std::string text = slurp(m_dir.file(n));
    lines += static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
  }
  EXPECT_GT(names.size(), 10u);
  // One newline per record: a rotated file overwritten by a later one would lower this sum.
  EXPECT_EQ(lines, static_cast<std::size_t>(records));
}

TEST_F(mlog_fixture, pruning_removes_the_oldest_rotated_files)
{
  ::setenv("KAVREL_LOG_FORMAT", "%msg", 1);
  // Four earlier rotated files, oldest first.
  const std::vector<std::string> old = {"wallet-2020-01-01-00-00-00", "wallet-2020-01-01-00-00-00-1",
                                        "wallet-part-7", "wallet-2021-06-01-10-00-00"};
  for (std::size_t i = 0; i < old.size(); ++i)
  {
    std::ofstream(m_dir.file(old[i])) << "old";
    // Gives the files ages 1000 seconds apart in the order of the list, so "wallet-part-7", which
    // has no date in its name, still has a definite place.
    struct utimbuf times = {static_cast<time_t>(1000000000 + i * 1000), static_cast<time_t>(1000000000 + i * 1000)};
    ASSERT_EQ(::utime(m_dir.file(old[i]).c_str(), &times), 0);
  }
  ::setenv("KAVREL_LOGS", "*:WARNING", 1);  // no notice of the new rules in the file
  configure(100, 3);
  MWARNING(std::string(120, 'z'));  // the file passes its maximum; the roll-out follows
  const std::vector<std::string> names = names_in(m_dir.path());
  // Five rotated files after the move, three removed: the newest old one
  // and the file just moved stay, beside the new current log.
  ASSERT_EQ(names.size(), 3u) << names.size();
  EXPECT_EQ(names[0], "wallet");
  EXPECT_EQ(names[1], "wallet-2021-06-01-10-00-00");
  EXPECT_EQ(slurp(m_dir.file(names[2])), std::string(120, 'z') + "\n");
}

TEST_F(mlog_fixture, zero_and_one_file_limits)
{
  ::setenv("KAVREL_LOG_FORMAT", "%msg", 1);
  // With a limit of 1 the current log is the one file allowed, so what is rolled out doesn't stay.
  configure(50, 1);
  for (int i = 0; i < 5; ++i)
    MWARNING(std::string(60, 'a'));
  EXPECT_EQ(names_in(m_dir.path()), std::vector<std::string>{"wallet"});
}

TEST(mlog_console, colours_need_a_terminal)
{
  testing::internal::CaptureStdout();
  quex::set_console_color(quex::console_color_red, true);
  quex::reset_console_color();
  const std::string out = testing::internal::GetCapturedStdout();
  // Asked after the capture has ended, so this is about the test's own output; on a terminal
  // nothing is checked.
  if (!quex::is_stdout_a_tty())
    EXPECT_EQ(out, "");
}

namespace
{
  // Runs the console probe with its standard output on a new
  // pseudo-terminal and returns what the terminal received.
  std::string probe_on_terminal()
  {
    int master = -1, slave = -1;
    if (::openpty(&master, &slave, nullptr, nullptr, nullptr) != 0)
      return "(openpty failed)";
    const pid_t pid = ::fork();
    // The child leaves by _exit if the probe can't start, so that it doesn't flush buffers or run
    // exit handlers it shares with the test. The caller then finds the probe's text absent.
    if (pid == 0)
    {
      ::close(master);
      ::dup2(slave, STDOUT_FILENO);
      ::close(slave);
      ::execl(CONSOLE_PROBE, CONSOLE_PROBE, static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(slave);
    std::string out;
    char buffer[4096];
    for (;;)
    {
      // Ends only because the parent has closed its own copy of the slave; with that still open
      // the read would wait forever.
      const ssize_t n = ::read(master, buffer, sizeof(buffer));
      if (n > 0)
        out.append(buffer, static_cast<std::size_t>(n));
      else if (n < 0 && errno == EINTR)
        continue;
      else
        break;  // EIO once the probe has closed the terminal
    }
    ::close(master);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return out;
  }

  // Puts an environment variable back when it goes out of scope, also after a failed assertion. It
  // keeps the name as a pointer, so pass a literal.
  class saved_env
  {
  public:
    explicit saved_env(const char* name) : m_name(name)
    {
      const char* value = std::getenv(name);
      // Kept apart from the value, so that an unset variable is unset again and not left as an
      // empty one.
      m_set = value != nullptr;
      m_value = value ? value : "";
    }
    ~saved_env() { m_set ? ::setenv(m_name, m_value.c_str(), 1) : ::unsetenv(m_name); }

  private:
    const char* m_name;
    bool m_set;
    std::string m_value;
  };
}

TEST(mlog_console, log_lines_are_coloured_only_on_a_colour_terminal)
{
  // Has to stand before the changes below, since the constructors record the values to restore.
  saved_env term("TERM"), no_color("NO_COLOR"), logs("KAVREL_LOGS");
  ::unsetenv("NO_COLOR");
  ::unsetenv("KAVREL_LOGS");
  struct
  {
    bool terminal;
    const char* term;
    bool coloured;
  } cases[] = {
    {true, "xterm-256color", true},
    {true, "vt100", false},
    {false, "xterm-256color", false},  // a pipe, as for a file or a log collector
  };
  for (const auto& c : cases)
  {
    ::setenv("TERM", c.term, 1);
    std::string out;
    if (c.terminal)
      out = probe_on_terminal();
    else
    {
      const auto r = kavrel_test::run_command({CONSOLE_PROBE});
      EXPECT_EQ(r.exit_code, 0);
      out = r.out;
    }
    SCOPED_TRACE(std::string(c.terminal ? "terminal, " : "pipe, ") + c.term);
    EXPECT_NE(out.find("console probe"), std::string::npos) << out;
    EXPECT_EQ(out.find("\33[0;33m") != std::string::npos, c.coloured) << out;
    // Beyond the yellow sequence, no escape character of any kind may reach a plain output.
    if (!c.coloured)
      EXPECT_EQ(out.find('\33'), std::string::npos) << out;
  }
}

TEST_F(mlog_fixture, a_full_log_left_by_an_earlier_run_is_kept_at_start)
{
  ::setenv("KAVREL_LOG_FORMAT", "%msg", 1);
  ::setenv("KAVREL_LOGS", "*:WARNING", 1);
  // At 501 bytes it is over the maximum of 300 before the first record, so configure finds a full
  // log.
  const std::string earlier = std::string(500, 'e') + "\n";
  std::ofstream(m_log) << earlier;
  configure(300, 5);
  MWARNING("after restart");
  const std::vector<std::string> names = names_in(m_dir.path());
  ASSERT_EQ(names.size(), 2u);
  EXPECT_EQ(names[0], "wallet");
  EXPECT_EQ(count_rotated(names, "wallet"), 1u);
  EXPECT_EQ(slurp(m_dir.file(names[1])), earlier);
  EXPECT_EQ(slurp(m_log), "after restart\n");
}

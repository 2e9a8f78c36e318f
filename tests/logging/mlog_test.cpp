/*
 * Drives the process-wide logging setup and checks what reaches the disk: category rules, record
 * formats, size limits and the pruning of rotated files. Each fixture test works in its own
 * temporary directory and starts without the two environment variables. A test sets the variables
 * it needs, then calls configure(), which reads them, and then writes records through the macros
 * or the printf-style functions. Results are read back from the log files and from
 * mlog_get_categories().
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <utime.h>

#include <algorithm>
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
// Records that the macros write in this file carry this category, which is why a rule such as
// test.mlog:DEBUG lets MDEBUG through.
#define QUEX_DEFAULT_LOG_CATEGORY "test.mlog"

namespace
{
  // The rule text of level 0. It is also what configure() installs when KAVREL_LOGS is not set.
  const std::string kPreset0 =
    "*:WARNING,net:FATAL,net.http:FATAL,net.ssl:FATAL,net.p2p:FATAL,net.qs:FATAL,daemon.rpc:FATAL,global:INFO,"
    "verify:FATAL,serialization:FATAL,daemon.rpc.payment:ERROR,stacktrace:INFO,logging:INFO,msgwriter:INFO";

  // A file that cannot be opened reads as an empty string, so a missing log and an empty one look
  // the same here.
  std::string slurp(const std::string& path)
  {
    std::ifstream f(path);
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
  }

  // Directory iteration has no fixed order; sorting lets tests compare whole lists and pick names
  // by index.
  std::vector<std::string> names_in(const std::string& dir)
  {
    std::vector<std::string> out;
    for (boost::filesystem::directory_iterator it(dir), end; it != end; ++it)
      out.push_back(it->path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }

  // Counts by prefix alone, so a neighbour such as wallet-notes is counted too, and callers must
  // subtract such names.
  std::size_t count_rotated(const std::vector<std::string>& names, const std::string& base)
  {
    return std::count_if(names.begin(), names.end(),
                         [&](const std::string& n) { return n.rfind(base + "-", 0) == 0; });
  }

  class mlog_fixture : public testing::Test
  {
  protected:
    // The environment belongs to the whole process and tests leave their variables set, so each
    // test clears them before it starts.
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
    // Initialised from m_dir, so it must stay declared after it.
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
    std::string after;
    bool invalid;
  };
  // A lone number without a preset is refused, but one followed by a comma is taken as a level:
  // 4294967296 is 2 to the power of 32 and comes out as level 0, and 7 gives an empty preset
  // before the comma. A blank in front of a number is accepted, while "1 " is used as rule text. A
  // leading plus appends, with a comma unless the rules were empty. A leading minus cuts the first
  // occurrence of the text and leaves the commas around it.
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
    // Measured after the starting rules are set, so that their own notice does not count as output
    // of the setting under test.
    const std::size_t log_size = slurp(m_log).size();
    mlog_set_log(c.setting);
    const std::string written = slurp(m_log).substr(log_size);
    if (c.invalid)
    {
      // The cases that end here start with a logging:ERROR rule, so that the refusal can be found
      // in the file while the rules stay unchanged.
      EXPECT_EQ(mlog_get_categories(), before) << c.setting;
      EXPECT_NE(written.find(std::string("Invalid numerical log level: ") + c.setting), std::string::npos)
        << c.setting;
    }
    else
    {
      const std::string got = mlog_get_categories();
      // The results of a leading minus are spelled out only up to the interesting place, so they
      // are compared as a prefix; the others must match in full.
      EXPECT_EQ(got.substr(0, c.after.size()), c.after) << c.setting;
      if (std::string(c.setting).rfind("-", 0) != 0)
        EXPECT_EQ(got, c.after) << c.setting;
    }
  }
  // Unlike the text "5", an unknown number passed here is not refused: it leaves the rules empty.
  mlog_set_log_level(9);
  EXPECT_EQ(mlog_get_categories(), "");
  mlog_set_log_level(4);
  EXPECT_EQ(mlog_get_categories(), "*:TRACE");
}

TEST_F(mlog_fixture, new_categories_go_to_the_file_only)
{
  // Console output is switched on, so an empty capture shows that the notices are kept off it and
  // not that the console was silent anyway.
  configure(0, 0, true);
  testing::internal::CaptureStdout();
  mlog_set_log("1");
  mlog_set_log_level(9);  // empty rules refuse even their own notice
  const std::string console = testing::internal::GetCapturedStdout();
  EXPECT_EQ(console, "");
  const std::string file = slurp(m_log);
  EXPECT_NE(file.find("INFO\tlogging\tcontrib/quex/src/mlog.cpp:"), std::string::npos) << file;
  EXPECT_NE(file.find("\tNew log categories: *:INFO,global:INFO"), std::string::npos) << file;
  // The line end in the searched text singles out a notice with an empty rule list from the one
  // for level 1.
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
  // The comparison covers the whole file: the trace record lies below the DEBUG rule, and no other
  // category has a rule.
  EXPECT_EQ(slurp(m_log), "DEBUG|debug 1\n");
  ::unsetenv("KAVREL_LOGS");
  ::unsetenv("KAVREL_LOG_FORMAT");
  // Configuring again without the variables must bring back the default rules, not keep those read
  // before.
  configure();
  EXPECT_EQ(mlog_get_categories(), kPreset0);
}

TEST_F(mlog_fixture, printf_entry_goes_through_the_gate)
{
  ::setenv("KAVREL_LOG_FORMAT", "%logger %msg", 1);
  configure();
  // The default rules stop info records of this category, yet the call returns true: being refused
  // is not a failure.
  EXPECT_TRUE(mlog_info("randomx", "refused %d", 1));
  EXPECT_TRUE(mlog_error("randomx", "dataset %s: %d", "init", 42));
  // Long enough to show truncation if the text were formatted into a small fixed buffer.
  const std::string big(5000, 'q');
  EXPECT_TRUE(mlog_warning("randomx", "%s", big.c_str()));
  const std::string file = slurp(m_log);
  const std::string expected = "randomx dataset init: 42\nrandomx " + big + "\n";
  // Guards the subtraction below, which would wrap round for a shorter file. Only the tail is
  // compared, since earlier lines may hold notices.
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
  // An extension is replaced by .log. The name .hidden has nothing before its dot, so the fallback
  // name is used in the same folder; an empty program name gives the bare fallback.
  const std::vector<Case> cases = {
    {"/system/bin/kavrel-wallet-rpc", "/system/bin/kavrel-wallet-rpc.log"},
    {"/x/prog.exe", "/x/prog.log"},
    {"/x/.hidden", "/x/fallback.log"},
    {"prog", "prog.log"},
    {"", "fallback.log"},
  };
  for (const Case& c : cases)
  {
    // The log path is derived from this process-wide name, so it has to be set first.
    quex::string_tools::set_module_name_and_folder(c.program);
    EXPECT_EQ(mlog_get_default_log_path("fallback.log"), c.expected) << c.program;
  }
}

TEST_F(mlog_fixture, roll_out_keeps_the_configured_number_and_spares_neighbours)
{
  // Three of these share the "wallet-" prefix of rotated files without being any, so pruning must
  // look at the rest of the name.
  const std::vector<std::string> neighbours = {"wallet.keys", "wallet.address.txt", "wallet-notes",
                                               "wallet-2024-01-01-00-00-00.bak", "wallet-part-x", "walletx"};
  for (const std::string& n : neighbours)
    std::ofstream(m_dir.file(n)) << "keep " << n;
  ::setenv("KAVREL_LOG_FORMAT", "%msg", 1);
  configure(300, 3);
  // Each record takes 50 or 51 bytes with its line end, about 3050 in all, so the limit of 300 is
  // passed many times.
  for (int i = 0; i < 60; ++i)
    MWARNING("record " << i << " " << std::string(40, 'w'));
  const std::vector<std::string> names = names_in(m_dir.path());
  // The file limit includes the current log: 3 files are the log and 2 rotated ones.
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
  // A file limit of 0 turns pruning off, so each record must still be found in one of the files.
  configure(100, 0);
  const int records = 40;
  // A record takes 70 or 71 bytes, so two pass the limit. The roll-outs follow faster than the
  // seconds in their names change, and a name used twice would overwrite records.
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
    // The temporary stream closes at the end of this statement, before utime runs, so no late
    // write can change the time set below.
    std::ofstream(m_dir.file(old[i])) << "old";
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
  // The moved file is named after the present time, which the test cannot know; it is found by its
  // sorted place after the 2021 name and by its content.
  EXPECT_EQ(slurp(m_dir.file(names[2])), std::string(120, 'z') + "\n");
}

TEST_F(mlog_fixture, zero_and_one_file_limits)
{
  ::setenv("KAVREL_LOG_FORMAT", "%msg", 1);
  configure(50, 1);
  for (int i = 0; i < 5; ++i)
    MWARNING(std::string(60, 'a'));
  // With a limit of 1 the current log uses up the whole allowance, so no rotated file stays,
  // although each 61-byte line passes the maximum.
  EXPECT_EQ(names_in(m_dir.path()), std::vector<std::string>{"wallet"});
}

TEST(mlog_console, colours_need_a_terminal)
{
  testing::internal::CaptureStdout();
  quex::set_console_color(quex::console_color_red, true);
  quex::reset_console_color();
  const std::string out = testing::internal::GetCapturedStdout();
  // On a terminal the test expects nothing, because escape sequences are then allowed.
  if (!quex::is_stdout_a_tty())
    EXPECT_EQ(out, "");
}

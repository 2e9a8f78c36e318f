/*
 * Builds notifiers from spec strings and runs them against a probe program that writes the
 * arguments it was given to a report file. In these specs the first word is the program, the
 * second the report's path, and later words carry the tags to replace. A test calls notify(),
 * reads the report back and compares the whole argument list, so a word split, joined or lost on
 * the way shows up. Bad specs are expected to fail in the constructor, before any notify().
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

#include "common/notify.h"
#include "log_capture.h"
#include "probe_report.h"
#include "test_support.h"

namespace
{
  TEST(notify, refuses_null_blank_and_missing_commands)
  {
    struct
    {
      const char* spec;
      std::string message;
    } cases[] = {
      {nullptr, "Null spec"},
      {"", "Failed to parse spec"},
      {" \t  \t", "Failed to parse spec"},
      {"/nonexistent/notifier %s", "File not found: /nonexistent/notifier"},
      {"  /nonexistent/notifier", "File not found: /nonexistent/notifier"},
    };
    for (const auto& c : cases)
    {
      // A fresh capture for each case, so the count of one belongs to this constructor call alone.
      // The same text is expected in the exception and in the log.
      kavrel_test::log_capture logs("notify:INFO");
      EXPECT_EQ(kavrel_test::what_of<std::runtime_error>([&] { tools::Notify n(c.spec); }), c.message);
      EXPECT_EQ(logs.count("notify", c.message), 1u) << logs.all_text();
    }
  }

  TEST(notify, runs_the_words_of_the_spec_with_tags_replaced)
  {
    kavrel_test::temp_dir dir;
    const std::string probe = ARGV_PROBE;
    // A program whose own path holds a tag: it is executed as named, while
    // the name it is given (the first word) is rewritten like any other.
    const std::string tagged = dir.file("probe%s");
    ASSERT_EQ(::symlink(probe.c_str(), tagged.c_str()), 0);

    struct
    {
      std::string spec;  // "OUT" stands for the report file
      // Tag and value by turns. A case must hold two or four strings, because the calls below
      // spread them by hand and read any size other than two as four.
      std::vector<const char*> pairs;
      // With the pairs %h to %s and then %s to q, the word "%h%s" becomes "%s%s" and then "qq";
      // the pairs in the other order would give "%sq".
      std::vector<std::string> args;  // after the program name and OUT
    } cases[] = {
      // Several blanks and tabs separate words; four words in all.
      {probe + "  \t OUT\t\tfirst   second", {"%s", "v"}, {"first", "second"}},
      {probe + " OUT x%sy%s %s plain", {"%s", "V"}, {"xVyV", "V", "plain"}},
      // Pairs apply in order: a value holding a later tag gets it replaced.
      {probe + " OUT %s %h", {"%s", "a%hb", "%h", "Z"}, {"aZb", "Z"}},
      {probe + " OUT %h%s", {"%h", "%s", "%s", "q"}, {"qq"}},
      {probe + " OUT <%s>", {"%s", ""}, {"<>"}},
    };
    int n = 0;
    for (const auto& c : cases)
    {
      // Each case has a report of its own, so one left by an earlier case cannot pass for this
      // one.
      const std::string out = dir.file("report" + std::to_string(n++));
      std::string spec = c.spec;
      // Replaces the first OUT. A case without it would make replace() throw, as find() then
      // returns npos.
      spec.replace(spec.find("OUT"), 3, out);
      tools::Notify notifier(spec.c_str());
      std::vector<const char*> pairs = c.pairs;
      int result;
      if (pairs.size() == 2)
        result = notifier.notify(pairs[0], pairs[1], nullptr);
      else
        result = notifier.notify(pairs[0], pairs[1], pairs[2], pairs[3], nullptr);
      EXPECT_EQ(result, 0);
      const auto report = kavrel_test::read_probe_report(out);
      ASSERT_TRUE(report.present) << c.spec;
      std::vector<std::string> expected = {probe, out};
      expected.insert(expected.end(), c.args.begin(), c.args.end());
      EXPECT_EQ(report.args, expected) << c.spec;
    }

    const std::string out = dir.file("tagged-report");
    tools::Notify notifier((tagged + " " + out).c_str());
    EXPECT_EQ(notifier.notify("%s", "V", nullptr), 0);
    const auto report = kavrel_test::read_probe_report(out);
    ASSERT_TRUE(report.present);
    // No file called "probeV" exists, so a report can only come from running the path as it was
    // written; the new name appears in the argument list alone.
    EXPECT_EQ(report.args, (std::vector<std::string>{dir.file("probeV"), out}));
  }

  TEST(notify, keeps_quotes_and_backslashes_verbatim_with_one_warning)
  {
    kavrel_test::temp_dir dir;
    const std::string out = dir.file("report");
    // A shell would pass 'a b' as one word. Here the blank still separates, giving "'a" and "b'",
    // and the backslash in "c\d" stays.
    const std::string spec = std::string(ARGV_PROBE) + " " + out + " 'a b' \"c\\d\"";
    kavrel_test::log_capture logs("notify:INFO");
    tools::Notify notifier(spec.c_str());
    // The spec holds four quotes and a backslash, yet one warning is expected, written by the
    // constructor and not by notify().
    EXPECT_EQ(logs.count("notify", "contains a quote or backslash"), 1u) << logs.all_text();
    EXPECT_TRUE(logs.has("A notification spec contains a quote or backslash: note that these are handled "
                         "verbatim, which may not be the intent"));
    EXPECT_EQ(notifier.notify("%s", "x", nullptr), 0);
    const auto report = kavrel_test::read_probe_report(out);
    ASSERT_TRUE(report.present);
    EXPECT_EQ(report.args, (std::vector<std::string>{ARGV_PROBE, out, "'a", "b'", "\"c\\d\""}));
  }

  TEST(notify, every_tag_of_the_wallet_and_the_node_is_replaced)
  {
    kavrel_test::temp_dir dir;
    const std::string out = dir.file("report");
    // The last word holds two tags, which shows that replacement works inside a word and for more
    // than one tag in it.
    const std::string spec = std::string(ARGV_PROBE) + " " + out + " %s %h %n %d %t %b %e [%s|%e]";
    tools::Notify notifier(spec.c_str());
    EXPECT_EQ(notifier.notify("%s", "txid", "%h", "height", "%n", "count", "%d", "depth", "%t", "time", "%b",
                              "blocks", "%e", "expected", nullptr),
              0);
    const auto report = kavrel_test::read_probe_report(out);
    ASSERT_TRUE(report.present);
    EXPECT_EQ(report.args, (std::vector<std::string>{ARGV_PROBE, out, "txid", "height", "count", "depth", "time",
                                                     "blocks", "expected", "[txid|expected]"}));
  }

  TEST(notify, a_value_arrives_as_one_argument_that_no_shell_reads)
  {
    kavrel_test::temp_dir dir;
    const std::string out = dir.file("report");
    const std::string touched = dir.file("touched");
    // Each value but the last would run touch if a shell read it, out of single quotes, double
    // quotes, a substitution or a pipeline. The empty value must still arrive as an argument and
    // not vanish.
    const std::string values[] = {
      "'; /usr/bin/touch " + touched + "; echo '",
      "\"; /usr/bin/touch " + touched + "; echo \"",
      "$(/usr/bin/touch " + touched + ")",
      "`/usr/bin/touch " + touched + "`",
      "a b\tc | /usr/bin/touch " + touched + " > x && y; z\\",
      "",
    };
    tools::Notify notifier((std::string(ARGV_PROBE) + " " + out + " %s").c_str());
    // The report is removed before each run, so a notification that starts nothing fails on the
    // missing file instead of matching old contents.
    for (const std::string& value : values)
    {
      ::unlink(out.c_str());
      ASSERT_EQ(notifier.notify("%s", value.c_str(), nullptr), 0);
      const auto report = kavrel_test::read_probe_report(out);
      ASSERT_TRUE(report.present) << value;
      EXPECT_EQ(report.args, (std::vector<std::string>{ARGV_PROBE, out, value}));
    }
    EXPECT_NE(::access(touched.c_str(), F_OK), 0);
  }

  TEST(notify, waiting_for_children_still_works_after_a_notification)
  {
    kavrel_test::temp_dir dir;
    const std::string out = dir.file("report");
    tools::Notify notifier((std::string(ARGV_PROBE) + " " + out + " %s").c_str());
    ASSERT_EQ(notifier.notify("%s", "x", nullptr), 0);
    ASSERT_TRUE(kavrel_test::read_probe_report(out).present);

    // Nothing of the notification is left to reap, and a child of the
    // program's own can be waited for.
    int status = 0;
    // With WNOHANG a 0 would mean a child still running and a positive value one just reaped; -1
    // with ECHILD means the process has no children at all.
    EXPECT_EQ(::waitpid(-1, &status, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
    // The exit status 3 must reach waitpid(). If SIGCHLD were left ignored, the kernel would
    // discard the status and the wait would fail with ECHILD.
    const pid_t pid = ::fork();
    if (pid == 0)
      ::_exit(3);
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 3);
  }
}

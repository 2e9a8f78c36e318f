/*
 * Registers a set of option descriptors, parses small command lines with them and reads the values
 * back through the command_line helpers. The descriptors cover plain defaults, an option with no
 * default, a required one, a list, switches, and one whose default depends on two switches.
 * parse() takes a command line through registration, storing and notification, and the tests look
 * at the resulting map.
 */
#include <gtest/gtest.h>

#include <boost/any.hpp>
#include <boost/program_options/errors.hpp>
#include <boost/program_options/parsers.hpp>
#include <boost/program_options/variables_map.hpp>

#include "common/command_line.h"
#include "log_capture.h"

namespace po = boost::program_options;

namespace
{
  const command_line::arg_descriptor<std::string> arg_daemon = {"daemon-address", "Daemon", "localhost:18081"};
  // Same name as arg_daemon with other text, so that a test can tell which registration was kept.
  const command_line::arg_descriptor<std::string> arg_daemon_again = {"daemon-address", "Another daemon", "x"};
  const command_line::arg_descriptor<uint64_t> arg_rounds = {"kdf-rounds", "Rounds", 1};
  // The last field keeps the default out of the parsed map: an option not given leaves no entry at
  // all.
  const command_line::arg_descriptor<std::string> arg_proxy = {"proxy", "Proxy", "", true};
  // The second template argument makes the option required.
  const command_line::arg_descriptor<uint32_t, true> arg_port = {"rpc-bind-port", "Port"};
  const command_line::arg_descriptor<std::vector<std::string>> arg_origins = {"origins", "Origins"};
  const command_line::arg_descriptor<bool> arg_testnet = {"testnet", "Testnet", false};
  const command_line::arg_descriptor<bool> arg_stagenet = {"stagenet", "Stagenet", true};
  // The default depends on the two switches listed here. The function gets their values in the
  // same order, so net[0] is testnet and net[1] is stagenet.
  const command_line::arg_descriptor<std::string, false, true, 2> arg_ringdb = {
    "ringdb", "Ring database", "/data/ringdb", {{&arg_testnet, &arg_stagenet}},
    [](std::array<bool, 2> net, bool defaulted, std::string value) -> std::string {
      // A value given by the user is returned as it is, whatever the switches say.
      if (!defaulted)
        return value;
      // Asked first, so testnet wins when both switches are set.
      if (net[0])
        return value + "/testnet";
      if (net[1])
        return value + "/stagenet";
      return value;
    }};

  po::options_description all_options()
  {
    po::options_description d;
    command_line::add_arg(d, arg_daemon);
    command_line::add_arg(d, arg_rounds);
    command_line::add_arg(d, arg_proxy);
    command_line::add_arg(d, arg_port);
    command_line::add_arg(d, arg_origins);
    command_line::add_arg(d, arg_testnet);
    command_line::add_arg(d, arg_stagenet);
    command_line::add_arg(d, arg_ringdb);
    command_line::add_arg(d, command_line::arg_help);
    command_line::add_arg(d, command_line::arg_version);
    return d;
  }

  po::variables_map parse(std::vector<const char*> argv)
  {
    // parse_command_line skips the first entry as the program name; without this the first real
    // argument would be lost.
    argv.insert(argv.begin(), "prog");
    po::options_description d = all_options();
    po::variables_map vm;
    po::store(po::parse_command_line(static_cast<int>(argv.size()), argv.data(), d), vm);
    // Required options are checked here and not in store, so this is the call that throws for a
    // missing one.
    po::notify(vm);
    return vm;
  }

  TEST(command_line, a_second_registration_is_ignored_and_logged_only_when_unique)
  {
    kavrel_test::log_capture logs;
    po::options_description d;
    command_line::add_arg(d, arg_daemon);
    command_line::add_arg(d, arg_daemon_again);
    EXPECT_EQ(logs.count("Argument already exists: daemon-address"), 1u);
    // With false as the last argument the duplicate is skipped silently, so the total below stays
    // at 1.
    command_line::add_arg(d, arg_daemon_again, false);
    EXPECT_EQ(logs.count("Argument already exists: "), 1u);
    ASSERT_EQ(d.options().size(), 1u);
    // The first registration wins; the later description is dropped.
    EXPECT_EQ(d.options()[0]->description(), "Daemon");
  }

  TEST(command_line, values_given_defaulted_and_absent)
  {
    // The port is required, so each parse that is meant to succeed passes it.
    const po::variables_map vm = parse({"--rpc-bind-port", "18083", "--kdf-rounds", "1"});
    EXPECT_EQ(command_line::get_arg(vm, arg_port), 18083u);
    EXPECT_EQ(command_line::get_arg(vm, arg_daemon), "localhost:18081");
    EXPECT_TRUE(command_line::is_arg_defaulted(vm, arg_daemon));
    // Given with the default's own text: not defaulted.
    EXPECT_EQ(command_line::get_arg(vm, arg_rounds), 1u);
    EXPECT_FALSE(command_line::is_arg_defaulted(vm, arg_rounds));

    EXPECT_TRUE(command_line::get_arg(vm, arg_origins).empty());
    EXPECT_TRUE(command_line::is_arg_defaulted(vm, arg_origins));

    // An absent option without a default is neither non-empty nor defaulted, and reading it throws
    // because there is no value to cast. Callers have to test before they read.
    EXPECT_FALSE(command_line::has_nonempty_arg(vm, arg_proxy));
    EXPECT_FALSE(command_line::is_arg_defaulted(vm, arg_proxy));
    EXPECT_THROW(command_line::get_arg(vm, arg_proxy), boost::bad_any_cast);

    // A switch reads false when not given, whatever its default_value says.
    EXPECT_FALSE(command_line::get_arg(vm, arg_stagenet));
    EXPECT_FALSE(command_line::get_arg(vm, command_line::arg_help));
  }

  TEST(command_line, a_missing_required_option_fails_the_parse)
  {
    EXPECT_THROW(parse({}), po::required_option);
  }

  TEST(command_line, dependent_option_shows_and_computes_its_default_from_the_switches)
  {
    // False asks for the exact name and turns off matching by prefix.
    const po::options_description d = all_options();
    const po::option_description& ringdb = d.find("ringdb", false);
    EXPECT_EQ(ringdb.format_parameter(),
              "arg (=/data/ringdb, /data/ringdb/testnet if 'testnet', /data/ringdb/stagenet if 'stagenet')");
    // The default was built with stagenet's default_value, true.
    boost::any stored;
    ASSERT_TRUE(ringdb.semantic()->apply_default(stored));
    EXPECT_EQ(boost::any_cast<std::string>(stored), "/data/ringdb/stagenet");

    // The stored default already ends in /stagenet, and the function runs on it again with the
    // switches as parsed. No switch leaves it unchanged, --testnet appends /testnet to it, and an
    // explicit --ringdb passes through.
    struct
    {
      std::vector<const char*> args;
      std::string expected;
    } cases[] = {
      {{"--rpc-bind-port", "1"}, "/data/ringdb/stagenet"},
      {{"--rpc-bind-port", "1", "--testnet"}, "/data/ringdb/stagenet/testnet"},
      {{"--rpc-bind-port", "1", "--stagenet"}, "/data/ringdb/stagenet/stagenet"},
      {{"--rpc-bind-port", "1", "--testnet", "--ringdb", "/mine"}, "/mine"},
    };
    for (const auto& c : cases)
      EXPECT_EQ(command_line::get_arg(parse(c.args), arg_ringdb), c.expected);
  }

  TEST(command_line, yes_and_no_answers)
  {
    // Only the single letter or the whole word counts, in either case. Prefixes, longer words and
    // leading blanks are neither yes nor no, so a caller must handle a third outcome.
    struct
    {
      const char* answer;
      bool yes, no;
    } cases[] = {
      {"y", true, false},  {"Y", true, false},   {"yes", true, false}, {"YeS", true, false},
      {"n", false, true},  {"N", false, true},   {"no", false, true},  {"nO", false, true},
      {"ye", false, false}, {"yess", false, false}, {"", false, false}, {"yy", false, false},
      {" y", false, false}, {"nope", false, false},
    };
    for (const auto& c : cases)
    {
      EXPECT_EQ(command_line::is_yes(c.answer), c.yes) << c.answer;
      EXPECT_EQ(command_line::is_no(c.answer), c.no) << c.answer;
    }
  }

  TEST(command_line, shared_switches)
  {
    EXPECT_STREQ(command_line::arg_help.name, "help");
    EXPECT_STREQ(command_line::arg_help.description, "Produce help message");
    EXPECT_STREQ(command_line::arg_version.name, "version");
    EXPECT_STREQ(command_line::arg_version.description, "Output version information");
    EXPECT_TRUE(command_line::get_arg(parse({"--rpc-bind-port", "1", "--version"}), command_line::arg_version));
  }
}

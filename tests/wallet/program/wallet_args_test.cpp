// Secret option values are overwritten in the argument vector as the
// option parser saw them, in every form it accepts; other arguments stay.
#include <gtest/gtest.h>

#include <boost/program_options/parsers.hpp>

#include "wallet/program/wallet_args.h"

namespace
{
  namespace po = boost::program_options;

  struct scrubbed
  {
    std::vector<std::string> argv;
    std::vector<std::string> found;
  };

  scrubbed scrub(const std::vector<std::string>& args)
  {
    po::options_description desc;
    desc.add_options()("password", po::value<std::string>())("password-file", po::value<std::string>())(
      "rpc-login", po::value<std::string>())("daemon-login", po::value<std::string>())(
      "rpc-client-secret-key", po::value<std::string>())("wallet-file", po::value<std::string>());
    std::vector<std::string> storage{"prog"};
    storage.insert(storage.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& s : storage)
      argv.push_back(&s[0]);
    const po::parsed_options parsed =
      po::command_line_parser(static_cast<int>(argv.size()), argv.data()).options(desc).run();
    scrubbed result;
    result.found = wallet_args::scrub_secret_arguments(static_cast<int>(argv.size()), argv.data(), parsed.options);
    for (std::size_t i = 1; i < argv.size(); ++i)
      result.argv.push_back(argv[i]);
    return result;
  }
}

TEST(wallet_args, secret_values_are_overwritten_in_every_form_the_parser_accepts)
{
  struct row
  {
    std::vector<std::string> args;
    std::vector<std::string> after;
    std::vector<std::string> found;
  };
  const row rows[] = {
    {{"--password=hunter2"}, {"--password=*******"}, {"password"}},
    {{"--password", "hunter2"}, {"--password", "*******"}, {"password"}},
    {{"--rpc-log=u:pw"}, {"--rpc-log=****"}, {"rpc-login"}},  // an abbreviation the parser takes
    {{"--rpc-login", "u:p", "--wallet-file", "u:p"}, {"--rpc-login", "***", "--wallet-file", "u:p"}, {"rpc-login"}},
    {{"--wallet-file=hunter2", "--daemon-login=a:b", "--rpc-client-secret-key", "ab"},
     {"--wallet-file=hunter2", "--daemon-login=***", "--rpc-client-secret-key", "**"},
     {"daemon-login", "rpc-client-secret-key"}},
    {{"--password-file", "pw.txt"}, {"--password-file", "pw.txt"}, {}},
  };
  for (const row& r : rows)
  {
    const scrubbed s = scrub(r.args);
    EXPECT_EQ(s.argv, r.after) << r.args[0];
    EXPECT_EQ(s.found, r.found) << r.args[0];
  }
}

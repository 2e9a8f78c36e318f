// The common start-up of a wallet program: process set-up, the logging,
// concurrency and configuration-file options, parsing of the command line
// (and of a configuration file, which loses to it), --help and --version,
// logging and thread set-up, the banner. Also the wallet options that
// several modules share.
//
// Secrets given as command-line options (--password, --rpc-login,
// --daemon-login, --rpc-client-secret-key) can be read by every local user
// through the process list: once parsed, their values are overwritten in the
// argument vector and a warning names the option and a safer way to give it.
#pragma once

#include <boost/optional/optional.hpp>
#include <boost/program_options/option.hpp>
#include <boost/program_options/options_description.hpp>
#include <boost/program_options/positional_options.hpp>
#include <boost/program_options/variables_map.hpp>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "common/command_line.h"

namespace wallet_args
{
  command_line::arg_descriptor<std::string> arg_generate_from_json();
  command_line::arg_descriptor<std::string> arg_wallet_file();
  command_line::arg_descriptor<std::string> arg_rpc_client_secret_key();
  command_line::arg_descriptor<std::string> arg_password_file();

  const char* tr(const char* str);

  // Text and emphasis.
  using print_function = std::function<void(const std::string&, bool)>;

  // The parsed options, or nothing after a parse failure; the flag says the
  // program is to end now (help, version, failure). `notice`, what the
  // program is, heads --help and is printed at the start.
  std::pair<boost::optional<boost::program_options::variables_map>, bool>
  parse_options_and_start_logging(int argc, char** argv, const char* usage, const char* notice,
                                  boost::program_options::options_description desc_params,
                                  const boost::program_options::positional_options_description& positional_options,
                                  const print_function& print, const char* default_log_name,
                                  bool log_to_console = false);

  // Overwrites, in place, the values that `parsed` (the parse of `argv`)
  // gives to the secret options, in either form ("--name=value" or "--name"
  // "value", names abbreviated or not); answers the secret options found,
  // once each, in the order met.
  std::vector<std::string> scrub_secret_arguments(int argc, char** argv,
                                                  const std::vector<boost::program_options::option>& parsed);
}

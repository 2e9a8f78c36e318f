// Entry point of kavrel-wallet-rpc: assembles the options, parses them,
// optionally detaches into the background, and runs the server until it
// stops. Exit status 0 after help, version or a normal stop, 1 otherwise.
#include <boost/program_options/options_description.hpp>
#include <boost/program_options/positional_options.hpp>
#include <boost/program_options/variables_map.hpp>
#include <exception>
#include <memory>

#include "common/command_line.h"
#include "common/i18n.h"
#include "common/scoped_message_writer.h"
#include "daemonizer/posix_fork.h"
#include "log.h"
#include "mlog.h"
#include "rpc/rpc_args.h"
#include "wallet/engine/wallet2.h"
#include "wallet/rpc_server/wallet_rpc_server.h"
#include "wallet/program/wallet_args.h"
#include "wallet/program/wallet_rpc_runner.h"

#undef QUEX_DEFAULT_LOG_CATEGORY
#define QUEX_DEFAULT_LOG_CATEGORY "wallet.rpc"

namespace po = boost::program_options;

namespace
{
  const command_line::arg_descriptor<bool> arg_prompt_for_password = {
    "prompt-for-password", "Prompts for password when not provided", false};
  const command_line::arg_descriptor<bool> arg_no_initial_sync = {
    "no-initial-sync", "Skips the initial sync, the refresh to the daemon's height that starts once the server listens",
    false};
  const command_line::arg_descriptor<bool> arg_detach = {"detach", "Run as daemon", false};
  const command_line::arg_descriptor<std::string> arg_pidfile = {
    "pidfile", "File path to write the daemon's PID to (optional, requires --detach)", ""};
  const command_line::arg_descriptor<bool> arg_non_interactive = {"non-interactive", "Run non-interactive", false};

  // Runs the server in the foreground, or detached: then the launching
  // process ends only once the detached one is serving, with status 0, or
  // with status 1 when its start-up fails.
  bool daemonize(const po::variables_map& vm)
  {
    posix::startup_report report;
    const bool detach = command_line::get_arg(vm, arg_detach);
    if (detach)
    {
      tools::success_msg_writer() << "Forking to background...";
      report = posix::daemonize_fork_reporting(command_line::get_arg(vm, arg_pidfile));
    }
    tools::t_daemon runner(vm, std::make_unique<tools::wallet_rpc_server>());
    if (detach)
      runner.on_ready([&report] { report.ready(); });
    return runner.run();
  }
}

int main(int argc, char** argv)
{
  try
  {
    const command_line::arg_descriptor<std::string> arg_wallet_file = wallet_args::arg_wallet_file();
    const command_line::arg_descriptor<std::string> arg_from_json = wallet_args::arg_generate_from_json();
    const command_line::arg_descriptor<std::string> arg_client_key = wallet_args::arg_rpc_client_secret_key();

    po::options_description hidden_options("Hidden", 80, 40);
    po::options_description desc_params(wallet_args::tr("Wallet options"), 80, 40);
    tools::wallet2::init_options(desc_params);
    tools::wallet_rpc_server::init_options(desc_params);
    quillstone::rpc_args::init_options(desc_params);
    command_line::add_arg(desc_params, arg_wallet_file);
    command_line::add_arg(desc_params, arg_from_json);
    command_line::add_arg(desc_params, arg_prompt_for_password);
    command_line::add_arg(desc_params, arg_client_key);
    command_line::add_arg(desc_params, arg_no_initial_sync);
    command_line::add_arg(desc_params, arg_detach);
    command_line::add_arg(desc_params, arg_pidfile);
    command_line::add_arg(desc_params, arg_non_interactive);
    desc_params.add(hidden_options);

    const char* const notice = i18n_translate(
      "kavrel-wallet-rpc is the Kavrel wallet server: it keeps one wallet at a time and serves it to client\n"
      "programs as JSON-RPC 2.0 on /json_rpc, over HTTP or HTTPS with a digest login. It follows a Kavrel\n"
      "daemon (--daemon-address) to keep the wallet in step with the chain and to send transactions, or\n"
      "works without one (--offline) for what needs no chain.",
      "tools::wallet_rpc_server");
    const po::positional_options_description positional_options;
    const auto print = [](const std::string& text, bool emphasis) {
      tools::scoped_message_writer(emphasis ? quex::console_color_white : quex::console_color_default, true)
        << text;
    };
    const auto parsed = wallet_args::parse_options_and_start_logging(
      argc, argv,
      "kavrel-wallet-rpc [--wallet-file=<file>|--generate-from-json=<file>|--wallet-dir=<directory>] "
      "[--rpc-bind-port=<port>]",
      notice, desc_params, positional_options, print, "kavrel-wallet-rpc.log", true);
    if (!parsed.first)
      return 1;
    if (parsed.second)
      return 0;
    return daemonize(*parsed.first) ? 0 : 1;
  }
  catch (const std::exception& e)
  {
    MERROR("Exception at [main], what=" << e.what());
    return 1;
  }
  catch (...)
  {
    MERROR("Exception at [main], generic exception \"...\"");
    return 1;
  }
}

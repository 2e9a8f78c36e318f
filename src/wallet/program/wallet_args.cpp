#include "wallet/program/wallet_args.h"

#include <boost/filesystem/operations.hpp>
#include <boost/format.hpp>
#include <boost/program_options/parsers.hpp>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <sstream>

#include "common/i18n.h"
#include "common/process_settings.h"
#include "log.h"
#include "mlog.h"
#include "string_tools.h"
#include "version.h"

#undef QUEX_DEFAULT_LOG_CATEGORY
#define QUEX_DEFAULT_LOG_CATEGORY "wallet.wallet2"

namespace po = boost::program_options;

namespace wallet_args
{
  namespace
  {
    // The options whose values are secrets, with where else to give them.
    struct secret_option
    {
      const char* name;
      const char* instead;
    };
    const secret_option secret_options[] = {
      {"password", "--password-file or --prompt-for-password"},
      {"rpc-login", "the RPC_LOGIN environment variable, or the user name alone to be asked for the password"},
      {"daemon-login", "the user name alone, to be asked for the password"},
      {"rpc-client-secret-key", "a configuration file readable by you only (--config-file)"},
    };

    const secret_option* find_secret(const std::string& name)
    {
      for (const secret_option& option : secret_options)
        if (name == option.name)
          return &option;
      return nullptr;
    }

    void wipe(char* text, std::size_t length)
    {
      // Visible as asterisks in the process list; the length stays.
      std::memset(text, '*', length);
    }

    std::string banner() { return std::string("Kavrel '") + KAVREL_RELEASE_NAME + "' (v" + KAVREL_VERSION_FULL + ")"; }
  }

  command_line::arg_descriptor<std::string> arg_generate_from_json()
  {
    return {"generate-from-json", tr("Generate wallet from JSON format file"), ""};
  }
  command_line::arg_descriptor<std::string> arg_wallet_file() { return {"wallet-file", tr("Use wallet <arg>"), ""}; }
  command_line::arg_descriptor<std::string> arg_rpc_client_secret_key()
  {
    return {"rpc-client-secret-key", tr("Set RPC client secret key for RPC payments"), ""};
  }
  command_line::arg_descriptor<std::string> arg_password_file()
  {
    return {"password-file", tr("Wallet password file"), ""};
  }

  const char* tr(const char* str) { return i18n_translate(str, "wallet_args"); }

  std::vector<std::string> scrub_secret_arguments(int argc, char** argv, const std::vector<po::option>& parsed)
  {
    std::vector<std::string> found;
    // Tokens are consumed from argv in order: each parsed token is looked
    // for from where the previous one was found.
    int next = 1;
    for (const po::option& option : parsed)
    {
      const secret_option* secret = find_secret(option.string_key);
      for (const std::string& token : option.original_tokens)
      {
        int at = next;
        while (at < argc && token != argv[at])
          ++at;
        if (at >= argc)
          continue;
        next = at + 1;
        if (!secret)
          continue;
        char* text = argv[at];
        const std::size_t length = std::strlen(text);
        if (length > 1 && text[0] == '-')
        {
          // The option's own token: only what follows "=" is the value.
          if (char* equals = std::strchr(text, '='))
            wipe(equals + 1, length - static_cast<std::size_t>(equals + 1 - text));
        }
        else
        {
          wipe(text, length);
        }
      }
      if (secret && std::find(found.begin(), found.end(), secret->name) == found.end())
        found.push_back(secret->name);
    }
    return found;
  }

  std::pair<boost::optional<po::variables_map>, bool>
  parse_options_and_start_logging(int argc, char** argv, const char* usage, const char* notice,
                                  po::options_description desc_params,
                                  const po::positional_options_description& positional_options,
                                  const print_function& print, const char* default_log_name, bool log_to_console)
  {
    const command_line::arg_descriptor<std::string> arg_log_level = {"log-level", "0-4 or categories", ""};
    const command_line::arg_descriptor<std::uint64_t> arg_max_log_file_size = {
      "max-log-file-size", "Specify maximum log file size [B]", 104850000};
    const command_line::arg_descriptor<std::uint64_t> arg_max_log_files = {
      "max-log-files", "Specify maximum number of rotated log files to be saved (no limit by setting to 0)", 50};
    const command_line::arg_descriptor<std::uint32_t> arg_max_concurrency = {
      "max-concurrency", tr("Max number of threads to use for a parallel job"), 0};
    const command_line::arg_descriptor<std::string> arg_log_file = {"log-file", tr("Specify log file"), ""};
    const command_line::arg_descriptor<std::string> arg_config_file = {"config-file", tr("Config file"), "", true};

    const std::string lang = i18n_get_language();

    tools::on_startup();
    tools::set_strict_default_file_permissions(true);
    quex::string_tools::set_module_name_and_folder(argv[0]);

    po::options_description desc_general(tr("General options"), 80, 40);
    command_line::add_arg(desc_general, command_line::arg_help);
    command_line::add_arg(desc_general, command_line::arg_version);

    command_line::add_arg(desc_params, arg_log_file);
    command_line::add_arg(desc_params, arg_log_level);
    command_line::add_arg(desc_params, arg_max_log_file_size);
    command_line::add_arg(desc_params, arg_max_log_files);
    command_line::add_arg(desc_params, arg_max_concurrency);
    command_line::add_arg(desc_params, arg_config_file);

    i18n_set_language("translations", "kavrel", lang);

    po::options_description desc_all(std::string(), 80, 40);
    desc_all.add(desc_general).add(desc_params);

    po::variables_map vm;
    bool should_terminate = false;
    std::vector<std::string> secrets_on_command_line;
    bool parsed_ok = false;
    try
    {
      const po::parsed_options parsed =
        po::command_line_parser(argc, argv).options(desc_all).positional(positional_options).run();
      po::store(parsed, vm);
      secrets_on_command_line = scrub_secret_arguments(argc, argv, parsed.options);

      if (command_line::get_arg(vm, command_line::arg_help))
      {
        std::ostringstream text;
        text << banner() << std::endl;
        // What the program is, in its own words.
        if (notice)
          text << notice << std::endl;
        text << tr("Usage:") << std::endl << "  " << usage;
        text << desc_all;
        print(text.str(), false);
        should_terminate = true;
        parsed_ok = true;
      }
      else if (command_line::get_arg(vm, command_line::arg_version))
      {
        print(banner(), false);
        should_terminate = true;
        parsed_ok = true;
      }
      else
      {
        if (command_line::has_nonempty_arg(vm, arg_config_file))
        {
          const std::string config = command_line::get_arg(vm, arg_config_file);
          boost::system::error_code ec;
          if (!boost::filesystem::exists(config, ec) || ec)
          {
            MERROR(tr("Can't find config file ") << config);
            return {boost::none, true};
          }
          // The command line was stored first: its values win.
          po::store(po::parse_config_file<char>(config.c_str(), desc_params), vm);
        }
        po::notify(vm);
        parsed_ok = true;
      }
    }
    catch (const std::exception& e)
    {
      std::cerr << "Failed to parse arguments: " << e.what() << std::endl;
      std::cerr << desc_all << std::endl;
    }
    catch (...)
    {
      std::cerr << "Failed to parse arguments: unknown exception" << std::endl;
      std::cerr << desc_all << std::endl;
    }
    if (!parsed_ok)
      return {boost::none, true};
    if (should_terminate)
      return {std::move(vm), true};

    std::string log_path;
    if (command_line::is_arg_defaulted(vm, arg_log_file))
      log_path = mlog_get_default_log_path(default_log_name);
    else
      log_path = command_line::get_arg(vm, arg_log_file);

    mlog_configure(log_path, log_to_console, command_line::get_arg(vm, arg_max_log_file_size),
                   command_line::get_arg(vm, arg_max_log_files));
    if (!command_line::is_arg_defaulted(vm, arg_log_level))
      mlog_set_log(command_line::get_arg(vm, arg_log_level).c_str());
    else if (!log_to_console)
      mlog_set_categories("");

    if (notice)
      print(std::string(notice) + "\n", false);

    if (!command_line::is_arg_defaulted(vm, arg_max_concurrency))
      tools::set_max_concurrency(command_line::get_arg(vm, arg_max_concurrency));

    print(banner(), false);

    if (command_line::is_arg_defaulted(vm, arg_log_level))
    {
      const char* env = std::getenv("KAVREL_LOGS");
      MINFO("Setting log levels = " << (env ? env : "<default>"));
    }
    else
    {
      MINFO("Setting log level = " << command_line::get_arg(vm, arg_log_level));
    }
    MINFO(tr("Logging to: ") << log_path);
    print((boost::format(tr("Logging to %s")) % log_path).str(), false);

    for (const std::string& name : secrets_on_command_line)
    {
      const secret_option* secret = find_secret(name);
      MWARNING("--" << name << " was given on the command line, where other local users can read it; its value "
                    << "has been hidden from the process list, but consider " << secret->instead << " instead");
    }

    const ssize_t lockable_memory = tools::get_lockable_memory();
    if (lockable_memory >= 0 && lockable_memory < 1024 * 1024)
      print(std::string(tr("WARNING: You may not have a high enough lockable memory limit")) + ", " +
              tr("see ulimit -l"),
            false);

    return {std::move(vm), false};
  }
}

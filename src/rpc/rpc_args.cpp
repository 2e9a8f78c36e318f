#include "rpc/rpc_args.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <boost/algorithm/string/classification.hpp>
#include <boost/algorithm/string/split.hpp>
#include <boost/algorithm/string/trim.hpp>
#include <cstdlib>
#include <cstring>
#include <locale>

#include "common/i18n.h"
#include "hex.h"
#include "log.h"
#include "span.h"

#undef QUEX_DEFAULT_LOG_CATEGORY
#define QUEX_DEFAULT_LOG_CATEGORY "default"

namespace quillstone
{
  namespace
  {
    const char* const external_bind_warning =
      " permits inbound unencrypted external connections. Consider SSH tunnel or SSL proxy instead. Override with --";

    // "[::1]" -> "::1": any text holding a bracket loses its first and last
    // character.
    void strip_brackets(std::string& address)
    {
      if (address.find('[') != std::string::npos && address.size() >= 2)
        address = address.substr(1, address.size() - 2);
    }

    bool scope_text(const std::string& scope)
    {
      if (scope.empty())
        return false;
      return std::all_of(scope.begin(), scope.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '.' || c == '-' ||
               c == '_';
      });
    }

    // Logs and answers false when `address` is no IP address or, with
    // `loopback_only`, not a loopback one.
    bool check_address(const std::string& address, const char* option, bool loopback_only, bool confirmed)
    {
      bool loopback = false;
      if (!parse_rpc_address(address, loopback))
      {
        MERROR(rpc_args::tr("Invalid IP address given for --") << option);
        return false;
      }
      if (loopback_only && !loopback && !confirmed)
      {
        MERROR("--" << option << rpc_args::tr(external_bind_warning) << "confirm-external-bind");
        return false;
      }
      return true;
    }

    boost::optional<quex::net_utils::ssl_options_t> do_process_ssl(const boost::program_options::variables_map& vm,
                                                                   const rpc_args::descriptors& arg,
                                                                   bool any_cert_option)
    {
      using quex::net_utils::ssl_options_t;
      using quex::net_utils::ssl_support_t;
      using quex::net_utils::ssl_verification_t;

      ssl_options_t ssl_options{ssl_support_t::enabled};
      if (any_cert_option && command_line::get_arg(vm, arg.rpc_ssl_allow_any_cert))
      {
        ssl_options.verification = ssl_verification_t::verify_none;
      }
      else
      {
        const std::string ca_path = command_line::get_arg(vm, arg.rpc_ssl_ca_certificates);
        const std::vector<std::string> fingerprint_texts = command_line::get_arg(vm, arg.rpc_ssl_allowed_fingerprints);
        std::vector<std::vector<std::uint8_t>> fingerprints;
        fingerprints.reserve(fingerprint_texts.size());
        for (const std::string& text : fingerprint_texts)
          fingerprints.push_back(quex::from_hex_locale::to_vector(quex::to_span(text)));
        for (const std::vector<std::uint8_t>& fingerprint : fingerprints)
        {
          if (fingerprint.size() != 32)
          {
            MERROR("SHA-256 fingerprint should be 32 bytes long.");
            return boost::none;
          }
        }

        if (!fingerprints.empty() || !ca_path.empty())
        {
          // A CA file or a fingerprint means TLS is wanted whatever rpc-ssl
          // says.
          ssl_options = ssl_options_t{std::move(fingerprints), ca_path};
          if (command_line::get_arg(vm, arg.rpc_ssl_allow_chained))
            ssl_options.verification = ssl_verification_t::verify_user_ca;
        }
        else if (!quex::net_utils::ssl_support_from_string(ssl_options.support, command_line::get_arg(vm, arg.rpc_ssl)))
        {
          MERROR(rpc_args::tr("Invalid argument for ") << arg.rpc_ssl.name);
          return boost::none;
        }
      }
      ssl_options.auth.private_key_path = command_line::get_arg(vm, arg.rpc_ssl_private_key);
      ssl_options.auth.certificate_path = command_line::get_arg(vm, arg.rpc_ssl_certificate);
      return ssl_options;
    }
  }

  bool parse_rpc_address(const std::string& text, bool& loopback)
  {
    loopback = false;
    if (text.empty() || std::memchr(text.data(), '\0', text.size()) != nullptr)
      return false;
    const std::size_t percent = text.find('%');
    const std::string host = text.substr(0, percent);
    in6_addr v6{};
    if (::inet_pton(AF_INET6, host.c_str(), &v6) == 1)
    {
      if (percent != std::string::npos && !scope_text(text.substr(percent + 1)))
        return false;
      static const in6_addr loopback_v6 = IN6ADDR_LOOPBACK_INIT;
      loopback = std::memcmp(&v6, &loopback_v6, sizeof(v6)) == 0;
      return true;
    }
    in_addr v4{};
    if (percent == std::string::npos && ::inet_pton(AF_INET, text.c_str(), &v4) == 1)
    {
      loopback = (ntohl(v4.s_addr) >> 24) == 127;
      return true;
    }
    return false;
  }

  rpc_args::descriptors::descriptors()
    : rpc_bind_ip({"rpc-bind-ip", rpc_args::tr("Specify IP to bind RPC server"), "127.0.0.1"}),
      rpc_bind_ipv6_address({"rpc-bind-ipv6-address", rpc_args::tr("Specify IPv6 address to bind RPC server"), "::1"}),
      rpc_restricted_bind_ip(
        {"rpc-restricted-bind-ip", rpc_args::tr("Specify IP to bind restricted RPC server"), "127.0.0.1"}),
      rpc_restricted_bind_ipv6_address({"rpc-restricted-bind-ipv6-address",
                                        rpc_args::tr("Specify IPv6 address to bind restricted RPC server"), "::1"}),
      rpc_use_ipv6({"rpc-use-ipv6", rpc_args::tr("Allow IPv6 for RPC"), false}),
      rpc_ignore_ipv4({"rpc-ignore-ipv4", rpc_args::tr("Ignore unsuccessful IPv4 bind for RPC"), false}),
      rpc_login({"rpc-login", rpc_args::tr("Specify username[:password] required for RPC server"), "", true}),
      confirm_external_bind(
        {"confirm-external-bind", rpc_args::tr("Confirm rpc-bind-ip value is NOT a loopback (local) IP"), false}),
      rpc_access_control_origins(
        {"rpc-access-control-origins",
         rpc_args::tr("Specify a comma separated list of origins to allow cross origin resource sharing"), ""}),
      rpc_ssl({"rpc-ssl", rpc_args::tr("Enable SSL on RPC connections: enabled|disabled|autodetect"), "autodetect"}),
      rpc_ssl_private_key({"rpc-ssl-private-key", rpc_args::tr("Path to a PEM format private key"), ""}),
      rpc_ssl_certificate({"rpc-ssl-certificate", rpc_args::tr("Path to a PEM format certificate"), ""}),
      rpc_ssl_ca_certificates(
        {"rpc-ssl-ca-certificates",
         rpc_args::tr("Path to file containing concatenated PEM format certificate(s) to replace system CA(s)."), ""}),
      rpc_ssl_allowed_fingerprints(
        {"rpc-ssl-allowed-fingerprints", rpc_args::tr("List of certificate fingerprints to allow")}),
      rpc_ssl_allow_chained(
        {"rpc-ssl-allow-chained", rpc_args::tr("Allow user (via --rpc-ssl-certificates) chain certificates"), false}),
      rpc_ssl_allow_any_cert({"rpc-ssl-allow-any-cert", rpc_args::tr("Allow any peer certificate"), false}),
      disable_rpc_ban({"disable-rpc-ban", rpc_args::tr("Do not ban hosts on RPC errors"), false})
  {
  }

  const char* rpc_args::tr(const char* str) { return i18n_translate(str, "quillstone::rpc_args"); }

  void rpc_args::init_options(boost::program_options::options_description& desc, bool any_cert_option)
  {
    const descriptors arg{};
    command_line::add_arg(desc, arg.rpc_bind_ip);
    command_line::add_arg(desc, arg.rpc_bind_ipv6_address);
    command_line::add_arg(desc, arg.rpc_restricted_bind_ip);
    command_line::add_arg(desc, arg.rpc_restricted_bind_ipv6_address);
    command_line::add_arg(desc, arg.rpc_use_ipv6);
    command_line::add_arg(desc, arg.rpc_ignore_ipv4);
    command_line::add_arg(desc, arg.rpc_login);
    command_line::add_arg(desc, arg.confirm_external_bind);
    command_line::add_arg(desc, arg.rpc_access_control_origins);
    command_line::add_arg(desc, arg.rpc_ssl);
    command_line::add_arg(desc, arg.rpc_ssl_private_key);
    command_line::add_arg(desc, arg.rpc_ssl_certificate);
    command_line::add_arg(desc, arg.rpc_ssl_ca_certificates);
    command_line::add_arg(desc, arg.rpc_ssl_allowed_fingerprints);
    command_line::add_arg(desc, arg.rpc_ssl_allow_chained);
    command_line::add_arg(desc, arg.disable_rpc_ban);
    if (any_cert_option)
      command_line::add_arg(desc, arg.rpc_ssl_allow_any_cert);
  }

  boost::optional<rpc_args> rpc_args::process(const boost::program_options::variables_map& vm, bool any_cert_option)
  {
    const descriptors arg{};
    rpc_args config{};

    config.bind_ip = command_line::get_arg(vm, arg.rpc_bind_ip);
    config.bind_ipv6_address = command_line::get_arg(vm, arg.rpc_bind_ipv6_address);
    config.restricted_bind_ip = command_line::get_arg(vm, arg.rpc_restricted_bind_ip);
    config.restricted_bind_ipv6_address = command_line::get_arg(vm, arg.rpc_restricted_bind_ipv6_address);
    config.use_ipv6 = command_line::get_arg(vm, arg.rpc_use_ipv6);
    config.ipv4_required = !command_line::get_arg(vm, arg.rpc_ignore_ipv4);
    config.disable_rpc_ban = command_line::get_arg(vm, arg.disable_rpc_ban);
    const bool confirmed = command_line::get_arg(vm, arg.confirm_external_bind);

    if (!config.bind_ip.empty() && !check_address(config.bind_ip, arg.rpc_bind_ip.name, true, confirmed))
      return boost::none;
    if (!config.bind_ipv6_address.empty())
    {
      strip_brackets(config.bind_ipv6_address);
      if (!check_address(config.bind_ipv6_address, arg.rpc_bind_ipv6_address.name, true, confirmed))
        return boost::none;
    }
    if (!config.restricted_bind_ip.empty() &&
        !check_address(config.restricted_bind_ip, arg.rpc_restricted_bind_ip.name, false, confirmed))
      return boost::none;
    if (!config.restricted_bind_ipv6_address.empty())
    {
      strip_brackets(config.restricted_bind_ipv6_address);
      if (!check_address(config.restricted_bind_ipv6_address, arg.rpc_restricted_bind_ipv6_address.name, false,
                         confirmed))
        return boost::none;
    }

    boost::optional<std::string> login_text;
    if (command_line::has_nonempty_arg(vm, arg.rpc_login))
    {
      login_text = command_line::get_arg(vm, arg.rpc_login);
    }
    else if (const char* env = std::getenv("RPC_LOGIN"))
    {
      if (*env != '\0')
        login_text = std::string(env);
    }
    if (login_text)
    {
      config.login = tools::login::parse(std::move(*login_text), true, [](bool verify) {
        return tools::password_container::prompt(verify, "RPC server password");
      });
      if (!config.login)
        return boost::none;
      if (config.login->username.empty())
      {
        MERROR(tr("Username specified with --") << arg.rpc_login.name << tr(" cannot be empty"));
        return boost::none;
      }
    }

    const std::string origins = command_line::get_arg(vm, arg.rpc_access_control_origins);
    if (!origins.empty())
    {
      boost::split(config.access_control_origins, origins, boost::is_any_of(","));
      for (std::string& origin : config.access_control_origins)
        boost::trim(origin, std::locale::classic());
    }

    boost::optional<quex::net_utils::ssl_options_t> ssl_options = do_process_ssl(vm, arg, any_cert_option);
    if (!ssl_options)
      return boost::none;
    config.ssl_options = std::move(*ssl_options);
    return {std::move(config)};
  }

  boost::optional<quex::net_utils::ssl_options_t> rpc_args::process_ssl(const boost::program_options::variables_map& vm,
                                                                       bool any_cert_option)
  {
    const descriptors arg{};
    return do_process_ssl(vm, arg, any_cert_option);
  }
}

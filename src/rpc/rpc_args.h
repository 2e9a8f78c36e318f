// The RPC server's binding options: where it listens (IPv4 and IPv6
// addresses, with a guard against binding a non-loopback address by
// accident), who may call it (login, cross-origin origins) and how TLS is
// used. `init_options` registers them; `process` checks every value in a
// fixed order and yields the record, or nothing after logging why.
#pragma once

#include <boost/optional/optional.hpp>
#include <string>
#include <vector>

#include "common/command_line.h"
#include "common/password.h"
#include "net/ssl_options.h"

namespace quillstone
{
  struct rpc_args
  {
    struct descriptors
    {
      descriptors();
      descriptors(const descriptors&) = delete;
      descriptors& operator=(const descriptors&) = delete;

      const command_line::arg_descriptor<std::string> rpc_bind_ip;
      const command_line::arg_descriptor<std::string> rpc_bind_ipv6_address;
      const command_line::arg_descriptor<std::string> rpc_restricted_bind_ip;
      const command_line::arg_descriptor<std::string> rpc_restricted_bind_ipv6_address;
      const command_line::arg_descriptor<bool> rpc_use_ipv6;
      const command_line::arg_descriptor<bool> rpc_ignore_ipv4;
      const command_line::arg_descriptor<std::string> rpc_login;  // no default: absent unless given
      const command_line::arg_descriptor<bool> confirm_external_bind;
      const command_line::arg_descriptor<std::string> rpc_access_control_origins;
      const command_line::arg_descriptor<std::string> rpc_ssl;
      const command_line::arg_descriptor<std::string> rpc_ssl_private_key;
      const command_line::arg_descriptor<std::string> rpc_ssl_certificate;
      const command_line::arg_descriptor<std::string> rpc_ssl_ca_certificates;
      const command_line::arg_descriptor<std::vector<std::string>> rpc_ssl_allowed_fingerprints;
      const command_line::arg_descriptor<bool> rpc_ssl_allow_chained;
      const command_line::arg_descriptor<bool> rpc_ssl_allow_any_cert;
      const command_line::arg_descriptor<bool> disable_rpc_ban;
    };

    static const char* tr(const char* str);
    // Every option but "rpc-ssl-allow-any-cert", which is added only when
    // `any_cert_option`.
    static void init_options(boost::program_options::options_description& desc, bool any_cert_option = false);

    // Nothing when a value is refused (logged); a malformed fingerprint
    // text throws the hex reader's exception.
    static boost::optional<rpc_args> process(const boost::program_options::variables_map& vm,
                                             bool any_cert_option = false);
    static boost::optional<quex::net_utils::ssl_options_t> process_ssl(const boost::program_options::variables_map& vm,
                                                                       bool any_cert_option = false);

    std::string bind_ip;
    std::string bind_ipv6_address;  // without brackets
    std::string restricted_bind_ip;
    std::string restricted_bind_ipv6_address;
    bool use_ipv6 = false;
    bool ipv4_required = true;
    std::vector<std::string> access_control_origins;
    boost::optional<tools::login> login;
    quex::net_utils::ssl_options_t ssl_options{quex::net_utils::ssl_support_t::enabled};
    bool disable_rpc_ban = false;
  };

  // An IPv6 text (with an optional "%" scope) or else a dotted-quad IPv4
  // text; `loopback` is set for 127.x.x.x and for ::1 only (an IPv4-mapped
  // 127.0.0.1 is not). False for anything else, host names included.
  bool parse_rpc_address(const std::string& text, bool& loopback);
}

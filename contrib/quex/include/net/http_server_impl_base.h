// Base of an HTTP service object: it owns the TCP server, configures it
// (bind addresses, IPv6, CORS origins, login, TLS, connection limits and the
// response soft limit), runs it, and admits incoming connections under the
// per-host and total limits. The derived class answers parsed requests
// (handle_http_request).
//
// Light to include: the server's Asio parts are compiled in the library.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <boost/optional/optional.hpp>

#include "log.h"
#include "net/abstract_tcp_server2.h"
#include "net/http_auth.h"
#include "net/http_protocol_handler.h"
#include "net/http_server_config.h"
#include "net/net_utils_base.h"
#include "net/ssl_options.h"

namespace quex
{
  namespace net_utils
  {
    extern template class boosted_tcp_server<http::http_custom_handler<connection_context_base>>;
  }

  template <class t_child_class, class t_connection_context = net_utils::connection_context_base>
  class http_server_impl_base : public net_utils::http::i_http_server_handler<t_connection_context>,
                                net_utils::i_connection_limit
  {
  public:
    http_server_impl_base() : m_net_server(net_utils::RPC) {}

    // Throws std::invalid_argument when a per-host limit exceeds the total
    // limit; otherwise the result of binding (false: bad port text or no
    // required socket).
    bool init(net_utils::http::random_source rng, const std::string& bind_port = "0",
              const std::string& bind_ip = "0.0.0.0", const std::string& bind_ipv6_address = "::",
              bool use_ipv6 = false, bool require_ipv4 = true, std::vector<std::string> access_control_origins = {},
              boost::optional<net_utils::http::login> user = boost::none,
              net_utils::ssl_options_t ssl_options = net_utils::ssl_options_t{},
              std::size_t max_public_ip_connections = 3, std::size_t max_private_ip_connections = 25,
              std::size_t max_connections = 100, std::size_t response_soft_limit = 26214400)
    {
      if (max_connections < max_public_ip_connections)
        throw std::invalid_argument("Max public IP connections cannot be more than max connections");
      if (max_connections < max_private_ip_connections)
        throw std::invalid_argument("Max private IP connections cannot be more than max connections");

      auto& config = m_net_server.get_config_object();
      config.m_phandler = static_cast<net_utils::http::i_http_server_handler<t_connection_context>*>(this);
      config.m_rng = std::move(rng);
      {
        std::lock_guard<critical_section> guard(config.m_lock);
        config.m_folder.clear();
      }
      // Looked up by bisection for every request with an "Origin".
      std::sort(access_control_origins.begin(), access_control_origins.end());
      config.m_access_control_origins = std::move(access_control_origins);
      config.m_user = std::move(user);
      {
        std::lock_guard<critical_section> guard(config.m_lock);
        config.m_max_public_ip_connections = max_public_ip_connections;
        config.m_max_private_ip_connections = max_private_ip_connections;
        config.m_max_connections = max_connections;
      }
      m_net_server.set_response_soft_limit(response_soft_limit);
      m_net_server.set_connection_limit(static_cast<net_utils::i_connection_limit*>(this));

      MGINFO("Binding on " << bind_ip << " (IPv4):" << bind_port);
      if (use_ipv6)
        MGINFO("Binding on " << bind_ipv6_address << " (IPv6):" << bind_port);

      const bool bound = m_net_server.init_server(bind_port, bind_ip, bind_port, bind_ipv6_address, use_ipv6,
                                                  require_ipv4, std::move(ssl_options));
      if (!bound)
      {
        MCERROR("net.http", "Failed to bind server");
        return false;
      }
      return true;
    }

    // Runs the server's worker threads; with `wait` returns after the stop.
    // False when a worker thread could not be started (threads already
    // started keep running until the stop).
    bool run(std::size_t threads_count, bool wait = true)
    {
      MCINFO("net.http", "Run net_service loop( " << threads_count << " threads)...");
      const bool ran = m_net_server.run_server(threads_count, wait);
      if (!ran)
        MCERROR("net.http", "Failed to run net tcp server!");
      if (wait)
        MCINFO("net.http", "net_service loop stopped.");
      return ran;
    }

    bool server_thread_init() override { return true; }
    bool server_thread_deinit() override { return true; }

  protected:
    // The admission rule, asked for every incoming connection before it
    // starts: the total limit, then the limit of the peer's host.
    bool host_limit_reached(const net_utils::network_address& address) override
    {
      auto& config = m_net_server.get_config_object();
      std::lock_guard<critical_section> guard(config.m_lock);
      if (config.m_connection_count >= config.m_max_connections)
        return true;
      const bool is_private = address.is_loopback() || address.is_local();
      const auto found = config.m_connections.find(address.host_str());
      if (found == config.m_connections.end())
        return false;
      const std::size_t limit = is_private ? config.m_max_private_ip_connections : config.m_max_public_ip_connections;
      return found->second >= limit;
    }

    net_utils::boosted_tcp_server<net_utils::http::http_custom_handler<t_connection_context>> m_net_server;
  };
}

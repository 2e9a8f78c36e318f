/*
 * Turns the callback-driven SOCKS client into a future. The connector creates a client whose
 * handler owns the promise, starts the exchange and arms the caller's timer to close the socket at
 * the deadline. The client is shared by the exchange and the timer wait, so it outlives the
 * connector's call.
 */
#include "net/socks_connect.h"

#include <cstdint>
#include <memory>
#include <system_error>

#include <boost/system/system_error.hpp>

#include "net/error.h"
#include "net/net_utils_base.h"
#include "net/socks.h"
#include "string_tools.h"

namespace net
{
  namespace socks
  {
    namespace
    {
      // Fulfils the connector's promise with the outcome of the exchange.
      struct future_socket
      {
        boost::promise<boost::asio::ip::tcp::socket> result_;

        void operator()(const boost::system::error_code& error, boost::asio::ip::tcp::socket&& socket)
        {
          // On an error the socket is not moved from; it stays in the client, whose destructor
          // closes it if still open.
          if (error)
            result_.set_exception(boost::copy_exception(boost::system::system_error(error)));
          else
            result_.set_value(std::move(socket));
        }
      };
    }

    boost::unique_future<boost::asio::ip::tcp::socket> connector::operator()(const std::string& remote_host,
                                                                            const std::string& remote_port,
                                                                            boost::asio::steady_timer& timeout) const
    {
      std::uint16_t port = 0;
      if (!quex::string_tools::string_to_uint16(port, remote_port))
        throw std::system_error(make_error_code(net::error::invalid_port), "Remote port for socks proxy");

      boost::promise<boost::asio::ip::tcp::socket> result;
      boost::unique_future<boost::asio::ip::tcp::socket> out = result.get_future();
      // The socket uses the timer's executor, so running that one context drives both the exchange
      // and the deadline.
      auto socks = std::make_shared<connect_client<future_socket>>(
        boost::asio::ip::tcp::socket{timeout.get_executor()}, version::v4a, future_socket{std::move(result)});

      // A dotted IPv4 text is sent as an address; other text goes as a name for the proxy to
      // resolve.
      std::uint32_t ip = 0;
      const bool prepared = quex::string_tools::get_ip_int32_from_string(ip, remote_host)
                              ? socks->prepare_connect(quex::net_utils::ipv4_network_address{ip, port})
                              : socks->prepare_connect(remote_host, port);
      if (prepared && client::start_connect(socks, proxy_address))
      {
        // Armed only after a successful start, which received its own copy of the pointer.
        timeout.async_wait(client::async_close{std::move(socks)});
        return out;
      }
      throw std::system_error(make_error_code(net::error::invalid_host), "Address for socks proxy");
    }
  }
}

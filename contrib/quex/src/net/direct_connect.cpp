/*
 * Resolves an address while the caller waits, then starts an asynchronous connect and returns a
 * future for the socket. The caller's timer supplies both the executor and the deadline, so its
 * expiry must be set before the call and the executor must run for the future to become ready. The
 * two handlers share ownership of the promise and socket, which keeps them alive after the call
 * returns.
 */
#include "net/direct_connect.h"

#include <memory>

#include <boost/asio/error.hpp>
#include <boost/system/system_error.hpp>

namespace quex
{
  namespace net_utils
  {
    namespace
    {
      // Shared by the connect and the deadline handlers.
      struct new_connection
      {
        explicit new_connection(const boost::asio::steady_timer::executor_type& executor) : result(), socket(executor) {}

        boost::promise<boost::asio::ip::tcp::socket> result;
        boost::asio::ip::tcp::socket socket;
      };
    }

    boost::unique_future<boost::asio::ip::tcp::socket> direct_connect::operator()(const std::string& addr,
                                                                                 const std::string& port,
                                                                                 boost::asio::steady_timer& timeout) const
    {
      using boost::asio::ip::tcp;
      tcp::resolver resolver(timeout.get_executor());

      boost::system::error_code ec;
      auto results = resolver.resolve(tcp::v4(), addr, port, tcp::resolver::canonical_name, ec);
      if (ec || results.empty())
      {
        // IPv6 is tried just when IPv4 gave an error or no endpoint. This overload takes no error
        // code, so a failed lookup throws from here.
        results = resolver.resolve(tcp::v6(), addr, port, tcp::resolver::canonical_name);
        if (results.empty())
          throw boost::system::system_error(boost::asio::error::fault, "Failed to resolve " + addr);
      }

      const auto shared = std::make_shared<new_connection>(timeout.get_executor());
      timeout.async_wait([shared](const boost::system::error_code& error) {
        // A cancelled timer does nothing. After a successful connect the socket has been moved
        // into the promise and is_open is false here, so a late expiry can't close the caller's
        // connection; before that, closing it makes the pending connect finish with an error.
        if (error != boost::system::errc::operation_canceled && shared->socket.is_open())
        {
          boost::system::error_code ignored;
          shared->socket.shutdown(tcp::socket::shutdown_both, ignored);
          shared->socket.close(ignored);
        }
      });
      // Only the first resolved endpoint is tried.
      shared->socket.async_connect(*results.begin(), [shared](const boost::system::error_code& error) {
        if (error)
          shared->result.set_exception(boost::copy_exception(boost::system::system_error(error)));
        else
          shared->result.set_value(std::move(shared->socket));
      });
      return shared->result.get_future();
    }
  }
}

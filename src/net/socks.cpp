/*
 * Runs one SOCKS exchange through a single buffer: a builder lays out the request there, the
 * handlers send it, and the reply overwrites it. m_buffer_size ties the phases together: zero
 * makes both start functions refuse, and after the exchange it counts the reply bytes received.
 * Control goes from write to read to completed, each moving the shared pointer on, and a branch
 * that starts no further operation ends in finish. A request must therefore be prepared before the
 * start, and the buffer left alone until finish runs.
 */
#include "net/socks.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include "net/i2p_address.h"
#include "net/tor_address.h"

namespace net
{
  namespace socks
  {
    namespace
    {
      constexpr std::uint8_t socks_version = 4;
      constexpr std::uint8_t command_connect = 1;
      constexpr std::uint8_t command_resolve = 0xF0;
      constexpr std::uint8_t reply_granted = 90;
      constexpr std::size_t reply_size = 8;
      constexpr std::size_t header_size = 9;  // version, command, port, address, empty user id

      struct category final : boost::system::error_category
      {
        const char* name() const noexcept override { return "net::socks::error_category"; }

        std::string message(int value) const override
        {
          switch (static_cast<error>(value))
          {
          case error::rejected:
            return "Socks request rejected or failed";
          case error::identd_connection:
            return "Socks request rejected because server cannot connect to identd on the client";
          case error::identd_user:
            return "Socks request rejected because the client program and identd report different user-ids";
          case error::short_read:
            return "Socks boost::async_read read fewer bytes than expected";
          case error::short_write:
            return "Socks boost::async_write wrote fewer bytes than expected";
          case error::unexpected_version:
            return "Socks server returned unexpected version in reply";
          default:
            break;
          }
          return "Unknown net::socks::error";
        }

        // Lets callers test against generic conditions: a short read or write equals io_error, a
        // bad reply version or a proxy code (1 to 256) equals protocol_error. Other values, 0
        // included, stay in this category.
        boost::system::error_condition default_error_condition(int value) const noexcept override
        {
          if (value == int(error::short_read) || value == int(error::short_write))
            return boost::system::errc::io_error;
          if (value == int(error::unexpected_version) || (value >= 1 && value <= 256))
            return boost::system::errc::protocol_error;
          return boost::system::error_condition{value, *this};
        }
      };

      void write_header(std::uint8_t* out, std::uint8_t command, std::uint16_t port, std::uint32_t ip_network_order)
      {
        out[0] = socks_version;
        out[1] = command;
        // The port goes out high byte first whatever the host's byte order: 9050 (0x235A) becomes
        // 0x23, 0x5A. The address is copied as it lies in memory, so it must already be in network
        // order.
        out[2] = static_cast<std::uint8_t>(port >> 8);
        out[3] = static_cast<std::uint8_t>(port);
        std::memcpy(out + 4, &ip_network_order, 4);
        out[8] = 0;
      }
    }

    const boost::system::error_category& error_category() noexcept
    {
      // A single object matters because categories without an id compare by address; codes from
      // two instances would never be equal.
      static const category instance{};
      return instance;
    }

    // The strand is built from m_proxy, not from the parameter, which has been moved from by then;
    // this relies on m_proxy being declared before m_strand.
    client::client(stream_type::socket&& proxy, version ver)
      : m_proxy(std::move(proxy)), m_strand(m_proxy.get_executor()), m_buffer_size(0), m_buffer(), m_version(ver)
    {}

    client::~client()
    {
      boost::system::error_code ignored;
      if (m_proxy.is_open())
        m_proxy.close(ignored);
    }

    bool client::prepare_connect(const quex::net_utils::ipv4_network_address& address)
    {
      if (m_version != version::v4 && m_version != version::v4a && m_version != version::v4a_tor)
        return false;
      // For an IPv4 destination the nine header bytes are the whole request.
      write_header(m_buffer, command_connect, address.port(), address.ip());
      m_buffer_size = header_size;
      return true;
    }

    // Appends the host and its terminating zero to the header. "example.com" (11 bytes) gives 9 +
    // 11 + 1 = 21 bytes.
    bool client::prepare_host_request(std::uint8_t command, std::uint16_t port, boost::string_ref host)
    {
      if (host.size() > sizeof(m_buffer) - header_size - 1)
      {
        // Drops a request prepared earlier too, so a start after this failure cannot send the old
        // one.
        m_buffer_size = 0;
        return false;
      }
      // 0.0.0.1 asks the proxy to resolve the name after the user id.
      const std::uint8_t marker[4] = {0, 0, 0, 1};
      std::uint32_t address = 0;
      std::memcpy(&address, marker, 4);
      write_header(m_buffer, command, port, address);
      std::memcpy(m_buffer + header_size, host.data(), host.size());
      m_buffer[header_size + host.size()] = 0;
      m_buffer_size = static_cast<std::uint16_t>(header_size + host.size() + 1);
      return true;
    }

    bool client::prepare_connect(boost::string_ref host, std::uint16_t port)
    {
      if (m_version != version::v4a && m_version != version::v4a_tor)
        return false;
      return prepare_host_request(command_connect, port, host);
    }

    bool client::prepare_connect(const net::tor_address& address)
    {
      // The unknown address holds a placeholder text, which must not reach the proxy as a host
      // name.
      if (address.is_unknown())
        return false;
      return prepare_connect(address.host_str_ref(), address.port());
    }

    bool client::prepare_connect(const net::i2p_address& address)
    {
      if (address.is_unknown())
        return false;
      return prepare_connect(address.host_str_ref(), address.port());
    }

    bool client::prepare_resolve(boost::string_ref host)
    {
      if (m_version != version::v4a_tor)
        return false;
      // Resolving opens no connection to the host, so the port is 0.
      return prepare_host_request(command_resolve, 0, host);
    }

    // After the connect to the proxy: send the request.
    struct client::write
    {
      // Keeps the client, and with it the buffer and socket in use, alive while the operation is
      // pending.
      std::shared_ptr<client> self_;
      void operator()(const boost::system::error_code& error);
    };

    // After the request went out: read the reply.
    struct client::read
    {
      std::shared_ptr<client> self_;
      void operator()(const boost::system::error_code& error, std::size_t bytes);
    };

    // Reply: version 0, code 90 for a granted request; the port and
    // address that follow are not looked at.
    struct client::completed
    {
      std::shared_ptr<client> self_;
      void operator()(const boost::system::error_code& error, std::size_t bytes);
    };

    // Also called directly by start_send, with a success code, for a socket that is already
    // connected.
    void client::write::operator()(const boost::system::error_code& error)
    {
      // Taken before self_ is moved into the next handler or into finish; afterwards self_ is
      // null, while the reference stays valid through the new owner.
      client& self = *self_;
      if (error)
      {
        self.finish(error, std::move(self_));
        return;
      }
      const boost::asio::const_buffer request{self.m_buffer, self.m_buffer_size};
      boost::asio::async_write(self.m_proxy, request, boost::asio::bind_executor(self.m_strand, read{std::move(self_)}));
    }

    // The length check needs m_buffer_size to hold the request's size still, and the reply then
    // reuses the request's bytes. Exactly 8 bytes are read, so tunnelled data arriving right
    // behind the reply stays in the socket for its next owner.
    void client::read::operator()(const boost::system::error_code& error, std::size_t bytes)
    {
      client& self = *self_;
      if (error)
        self.finish(error, std::move(self_));
      else if (bytes < self.m_buffer_size)
        self.finish(make_error_code(error::short_write), std::move(self_));
      else
        boost::asio::async_read(self.m_proxy, boost::asio::mutable_buffer{self.m_buffer, reply_size},
                                boost::asio::bind_executor(self.m_strand, completed{std::move(self_)}));
    }

    void client::completed::operator()(const boost::system::error_code& error, std::size_t bytes)
    {
      client& self = *self_;
      // Set before the outcome is decided, so that finish sees through buffer() what arrived, even
      // after an error.
      self.m_buffer_size = static_cast<std::uint16_t>(std::min(bytes, sizeof(self.m_buffer)));
      // Bytes of the reply are examined only once all 8 are known to be there. A refusal code is
      // raised by one so that code 0 cannot look like success: 91 becomes 92 (rejected), 255
      // becomes 256.
      if (error)
        self.finish(error, std::move(self_));
      else if (bytes < reply_size)
        self.finish(make_error_code(error::short_read), std::move(self_));
      else if (self.m_buffer[0] != 0)
        self.finish(make_error_code(error::unexpected_version), std::move(self_));
      else if (self.m_buffer[1] == reply_granted)
        self.finish(boost::system::error_code{}, std::move(self_));
      else
        self.finish(boost::system::error_code{int(self.m_buffer[1]) + 1, error_category()}, std::move(self_));
    }

    bool client::start_connect(std::shared_ptr<client> self, const stream_type::endpoint& proxy_address)
    {
      if (!self || !self->m_buffer_size)
        return false;
      // The reference is needed because self is moved away within the same call that uses the
      // socket and the strand.
      client& alias = *self;
      alias.m_proxy.async_connect(proxy_address, boost::asio::bind_executor(alias.m_strand, write{std::move(self)}));
      return true;
    }

    bool client::start_send(std::shared_ptr<client> self)
    {
      if (!self || !self->m_buffer_size)
        return false;
      client& alias = *self;
      // No connect handler exists here to enter the strand, so the first step is dispatched onto
      // it.
      boost::asio::dispatch(alias.m_strand, [self]() mutable { write{std::move(self)}(boost::system::error_code{}); });
      return true;
    }

    void client::async_close::operator()(const boost::system::error_code& error)
    {
      // self_ is null once this handler has run, as the dispatch below moves it out.
      if (error == boost::asio::error::operation_aborted || !self_)
        return;
      client& alias = *self_;
      // Closing on the strand keeps it from overlapping a handler of the exchange that is using
      // the socket.
      boost::asio::dispatch(alias.m_strand, [self = std::move(self_)] {
        // A socket already handed over by finish is no longer open here, so a late deadline leaves
        // the new owner's connection alone. Otherwise closing makes the pending operation fail,
        // and that error reaches finish.
        if (self->m_proxy.is_open())
        {
          boost::system::error_code ignored;
          self->m_proxy.shutdown(stream_type::socket::shutdown_both, ignored);
          self->m_proxy.close(ignored);
        }
      });
    }
  }
}

/*
 * Keeps the state that connections share and paces their uploads. Each connection_basic holds a
 * shared state with the TLS context and socket counters, counts itself in when built and out when
 * destroyed, and moves its plain socket into a TLS stream on demand. The three global throttles
 * are process-wide, each with its own mutex, and sleep_before_packet waits on the upload one until
 * a packet may go. A separate map counts connections per host.
 */
#include "net/connection_basic.h"

#include <chrono>
#include <limits>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "log.h"

#undef QUEX_DEFAULT_LOG_CATEGORY
#define QUEX_DEFAULT_LOG_CATEGORY "net.conn"

namespace quex
{
  namespace net_utils
  {
    namespace
    {
      boost::asio::ssl::context& context_of(const std::shared_ptr<connection_basic_shared_state>& state)
      {
        if (!state)
        {
          MERROR("state shared_ptr cannot be null");
          throw std::runtime_error("state shared_ptr cannot be null");
        }
        return state->ssl_context;
      }
    }

    connection_basic_shared_state::connection_basic_shared_state()
      : ssl_options(), ssl_context(boost::asio::ssl::context::tlsv12), sock_count(0), sock_number(0)
    {}

    void connection_basic_shared_state::configure_ssl(ssl_options_t options)
    {
      // The new context is built before anything is replaced, so if create_context throws, the old
      // options and context both stay. It must also precede the move, which may leave options
      // without its contents.
      boost::asio::ssl::context context = options.create_context();
      ssl_options = std::move(options);
      ssl_context = std::move(context);
    }

    connection_throttles::connection_throttles(const std::string& name)
      : m_in("in/" + name, name + "-DOWNLOAD"),
        m_inreq("inreq/" + name, name + "-DOWNLOAD-REQUESTS"),
        m_out("out/" + name, name + "-UPLOAD")
    {}

    std::int32_t connection_basic_pimpl::m_default_tos = 0;

    connection_basic_pimpl::connection_basic_pimpl(const std::string& name)
      : m_throttle(name), m_throttle_lock(), m_peer_number(0)
    {}

    boost::recursive_mutex network_throttle_manager::m_lock_get_global_throttle_in;
    boost::recursive_mutex network_throttle_manager::m_lock_get_global_throttle_inreq;
    boost::recursive_mutex network_throttle_manager::m_lock_get_global_throttle_out;

    // Built on the first call and shared by the whole process. The accessor takes no lock itself,
    // so hold m_lock_get_global_throttle_in for as long as the reference is used.
    network_throttle& network_throttle_manager::get_global_throttle_in()
    {
      static network_throttle throttle("in/all", "<<< global-IN", 10);
      return throttle;
    }

    network_throttle& network_throttle_manager::get_global_throttle_inreq()
    {
      static network_throttle throttle("inreq/all", "<== global-IN-REQ", 10);
      return throttle;
    }

    network_throttle& network_throttle_manager::get_global_throttle_out()
    {
      static network_throttle throttle("out/all", ">>> global-OUT", 10);
      return throttle;
    }

    connection_basic::connection_basic(boost::asio::io_context& io_context, boost::asio::ip::tcp::socket&& socket,
                                       std::shared_ptr<connection_basic_shared_state> state,
                                       ssl_support_t ssl_support)
      : m_state(std::move(state)),
        m_close_flag(false),
        m_was_shutdown(false),
        m_multithreaded(false),
        m_socket(std::move(socket)),
        m_tls(),
        m_ssl_support(ssl_support),
        m_peer_number(0)
    {
      // Called just for its null check, which must come before count_and_log_birth dereferences
      // the state. A throw here means the destructor won't run, so sock_count isn't lowered for a
      // connection that was never counted.
      context_of(m_state);
      count_and_log_birth();
    }

    connection_basic::connection_basic(boost::asio::io_context& io_context,
                                       std::shared_ptr<connection_basic_shared_state> state,
                                       ssl_support_t ssl_support)
      : connection_basic(io_context, boost::asio::ip::tcp::socket(io_context), std::move(state), ssl_support)
    {}

    // The first call moves m_socket into the stream, so from then on the socket must be reached
    // through m_tls. The context is read at that moment too: a later configure_ssl doesn't change
    // this connection.
    ssl_stream& connection_basic::get_ssl_stream()
    {
      if (!m_tls)
        m_tls.reset(new ssl_stream(std::move(m_socket), m_state->ssl_context));
      return *m_tls;
    }

    void connection_basic::count_and_log_birth()
    {
      ++m_state->sock_count;
      // fetch_add returns the old value, so numbers start at 0; unlike sock_count, sock_number
      // doesn't fall when a connection closes.
      m_peer_number = static_cast<std::int32_t>(m_state->sock_number.fetch_add(1));
      MDEBUG("Spawned connection #" << m_peer_number << " to " << remote_address_text()
                                    << " currently we have sockets count:" << m_state->sock_count);
    }

    connection_basic::~connection_basic()
    {
      --m_state->sock_count;
      MDEBUG("Destructing connection #" << m_peer_number << " to " << remote_address_text());
    }

    std::string connection_basic::remote_address_text() const
    {
      std::string text = "?";
      try
      {
        boost::system::error_code ec;
        const auto& s = m_tls ? m_tls->next_layer() : m_socket;
        const auto endpoint = s.remote_endpoint(ec);
        text = endpoint.address().to_string();
      }
      catch (...)
      {
      }
      return text;
    }

    // Blocks the calling thread until the global upload throttle reports no more delay, then
    // records the packet. Shutdown is checked once per round, so it can't cut a sleep short, and
    // it ends the wait with nothing recorded.
    void connection_basic::sleep_before_packet(std::size_t packet_size, int phase, int q_len)
    {
      for (;;)
      {
        if (m_was_shutdown.load(std::memory_order_acquire))
        {
          MDEBUG("m_was_shutdown - so abort sleep");
          return;
        }
        double delay;
        {
          // The lock covers the question alone and is released before the sleep, so other
          // connections can use the throttle meanwhile.
          std::lock_guard<boost::recursive_mutex> guard(network_throttle_manager::m_lock_get_global_throttle_out);
          delay = network_throttle_manager::get_global_throttle_out().sleep_time_after_tick(packet_size);
        }
        // Half the reported delay, then ask again: the meter catches up
        // with the real rate between questions.
        const double half = delay * 0.5;
        // Zero or a negative delay lets the packet go; written this way, a NaN also ends the loop.
        if (!(half > 0))
        {
          std::lock_guard<boost::recursive_mutex> guard(network_throttle_manager::m_lock_get_global_throttle_out);
          network_throttle_manager::get_global_throttle_out().record_traffic_exact(packet_size);
          return;
        }
        // A delay of 0.5 s is halved to 0.25 and gives a sleep of 250 ms; any fraction of a
        // millisecond is cut off.
        const auto ms = static_cast<long long>(half * 1000.0);
        MTRACE("Sleeping in " << "sleep_before_packet" << " for " << ms << " ms before packet_size=" << packet_size);
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
      }
    }

    void connection_basic::do_send_handler_write(const void*, std::size_t cb)
    {
      MTRACE("handler_write (direct) - before ASIO write, for packet=" << cb << " B (after sleep)");
    }

    void connection_basic::do_send_handler_write_from_queue(const boost::system::error_code&, std::size_t cb, int q_len)
    {
      MTRACE("handler_write (after write, from queue=" << q_len << ") - before ASIO write, for packet=" << cb
                                                       << " B (after sleep)");
    }

    void connection_basic::set_upload_limit(std::uint64_t kbps)
    {
      std::lock_guard<boost::recursive_mutex> guard(network_throttle_manager::m_lock_get_global_throttle_out);
      network_throttle_manager::get_global_throttle_out().set_target_speed(static_cast<double>(kbps));
    }

    // Gives the in and inreq throttles the same speed, which is why get_download_limit reads just
    // one. The inner block frees the first mutex before the second is taken, so this method never
    // holds both.
    void connection_basic::set_download_limit(std::uint64_t kbps)
    {
      {
        std::lock_guard<boost::recursive_mutex> guard(network_throttle_manager::m_lock_get_global_throttle_in);
        network_throttle_manager::get_global_throttle_in().set_target_speed(static_cast<double>(kbps));
      }
      std::lock_guard<boost::recursive_mutex> guard(network_throttle_manager::m_lock_get_global_throttle_inreq);
      network_throttle_manager::get_global_throttle_inreq().set_target_speed(static_cast<double>(kbps));
    }

    std::uint64_t connection_basic::get_upload_limit()
    {
      std::lock_guard<boost::recursive_mutex> guard(network_throttle_manager::m_lock_get_global_throttle_out);
      return static_cast<std::uint64_t>(network_throttle_manager::get_global_throttle_out().get_target_speed_kbps());
    }

    std::uint64_t connection_basic::get_download_limit()
    {
      std::lock_guard<boost::recursive_mutex> guard(network_throttle_manager::m_lock_get_global_throttle_in);
      return static_cast<std::uint64_t>(network_throttle_manager::get_global_throttle_in().get_target_speed_kbps());
    }

    double connection_basic::get_upload_sleep_time(std::size_t packet_size)
    {
      std::lock_guard<boost::recursive_mutex> guard(network_throttle_manager::m_lock_get_global_throttle_out);
      return network_throttle_manager::get_global_throttle_out().sleep_time_for(packet_size);
    }

    void connection_basic::set_default_tos(std::int32_t tos) noexcept { connection_basic_pimpl::m_default_tos = tos; }
    std::int32_t connection_basic::get_default_tos() noexcept { return connection_basic_pimpl::m_default_tos; }

    // Adds delta to the host's count and returns the result; a host not yet in the map starts at
    // 0, and a delta of 0 leaves the count alone. Both range checks run before the write, so a
    // throw leaves the count as it was.
    std::uint32_t connection_host_count(const std::string& host, std::int64_t delta)
    {
      static std::mutex lock;
      static std::map<std::string, std::uint32_t> counts;
      std::lock_guard<std::mutex> guard(lock);
      std::uint32_t& count = counts[host];
      if (delta > 0)
      {
        MCTRACE("net", "New connection from host " << host << ": " << count);
        // Compares delta with the room left, since a 32-bit sum could wrap. At a count of
        // 4294967290 the room is 5: a delta of 5 passes, 6 throws.
        if (static_cast<std::uint64_t>(delta) > std::numeric_limits<std::uint32_t>::max() - count)
        {
          MCERROR("net", "Count would wrap");
          throw std::runtime_error("Count would wrap");
        }
      }
      else if (delta < 0)
      {
        MCTRACE("net", "Closed connection from host " << host << ": " << count);
        if (static_cast<std::uint64_t>(-delta) > count)
        {
          MCERROR("net", "Count would go negative");
          throw std::runtime_error("Count would go negative");
        }
      }
      count = static_cast<std::uint32_t>(static_cast<std::int64_t>(count) + delta);
      return count;
    }
  }
}

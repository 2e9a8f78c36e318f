// The connection of the asynchronous TCP server and the server's own
// definitions. Include this file only where a server is instantiated for a
// new protocol handler.
//
// Every socket operation of a connection (starting reads, writes, the TLS
// handshake and shutdown, cancelling and closing) runs on the connection's
// strand, and every completion takes the connection's state lock first; the
// protocol handler runs on the base's protocol strand without that lock.
#pragma once

#include <algorithm>
#include <array>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cstring>
#include <deque>
#include <limits>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/io_context_strand.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/thread/thread.hpp>
#include <boost/uuid/random_generator.hpp>

#include "el/storage.h"
#include "log.h"
#include "net/abstract_tcp_server2.h"
#include "net/connection_basic.h"

namespace quex
{
  namespace net_utils
  {
    namespace detail
    {
      inline void name_this_thread(const std::string& name)
      {
        if (!name.empty())
          el::base::getStorage()->setThreadName(el::base::currentThreadIdText(), name);
      }

      // The process-wide count of started connections per host text, which
      // shortens idle time-outs under load. A host's entry goes when its
      // count returns to 0, so the table holds only hosts with connections.
      // Adds `delta` and returns the new count; throws std::runtime_error
      // instead of wrapping or going negative.
      struct host_count_table
      {
        std::mutex lock;
        std::map<std::string, std::uint32_t> counts;
      };

      // Never destroyed: a connection that outlives main (its server thread
      // still finishing while the process exits) must still find the table.
      inline host_count_table& host_counts()
      {
        static host_count_table* const table = new host_count_table();
        return *table;
      }

      inline std::uint32_t connection_host_count(const std::string& host, std::int64_t delta)
      {
        host_count_table& table = host_counts();
        std::lock_guard<std::mutex> guard(table.lock);
        auto& counts = table.counts;
        const auto found = counts.find(host);
        const std::uint32_t count = found == counts.end() ? 0 : found->second;
        if (delta > 0)
        {
          MCTRACE("net", "New connection from host " << host << ": " << count);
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
        const auto updated = static_cast<std::uint32_t>(static_cast<std::int64_t>(count) + delta);
        if (updated == 0)
        {
          if (found != counts.end())
            counts.erase(found);
        }
        else if (found == counts.end())
          counts.emplace(host, updated);
        else
          found->second = updated;
        return updated;
      }

      // Hosts with a count now (for tests of the table's growth).
      inline std::size_t connection_host_table_size()
      {
        host_count_table& table = host_counts();
        std::lock_guard<std::mutex> guard(table.lock);
        return table.counts.size();
      }

      // Whether a protocol handler can ask its connection for room in the
      // send queue before it answers another request it holds.
      template <class T, class = void>
      struct has_send_room_check : std::false_type
      {};
      template <class T>
      struct has_send_room_check<T, std::void_t<decltype(std::declval<T&>().set_send_room_check(
                                      std::function<bool()>{}))>> : std::true_type
      {};

      // Whether a protocol handler can hold an answer back for a while
      // (a refused login, for one), during which its connection reads no
      // more.
      template <class T, class = void>
      struct has_held_answer : std::false_type
      {};
      template <class T>
      struct has_held_answer<T, std::void_t<decltype(std::declval<const T&>().held_answer_due())>> : std::true_type
      {};

      inline std::chrono::steady_clock::time_point saturating_deadline(std::chrono::steady_clock::time_point now,
                                                                       std::chrono::steady_clock::duration d)
      {
        const auto max = std::chrono::steady_clock::time_point::max();
        if (d > std::chrono::steady_clock::duration::zero() && max - now < d)
          return max;
        return now + d;
      }
    }

    template <class t_protocol_handler>
    class connection
      : public std::enable_shared_from_this<connection<t_protocol_handler>>,
        public i_service_endpoint,
        public connection_basic
    {
    public:
      typedef typename t_protocol_handler::connection_context t_connection_context;
      typedef std::chrono::steady_clock::duration duration_t;

      struct shared_state : connection_basic_shared_state, t_protocol_handler::config_type
      {
        shared_state()
          : connection_basic_shared_state(),
            t_protocol_handler::config_type(),
            connection_filter(nullptr),
            connection_limit(nullptr),
            response_soft_limit(104857600),
            timeouts()
        {}

        i_connection_filter* connection_filter;
        i_connection_limit* connection_limit;
        std::size_t response_soft_limit;
        connection_timeouts timeouts;
      };

      // Limits of the data paths.
      static constexpr std::size_t read_size = 8192;
      static constexpr std::size_t tls_detection_size = 9;
      static constexpr std::size_t whole_message_limit = 65536;
      static constexpr std::size_t slice_size = 32768;
      static constexpr std::size_t queue_length_limit = 1000;

      connection(boost::asio::io_context& io_context, std::shared_ptr<shared_state> state, connection_type type,
                 ssl_support_t ssl_support, const t_connection_context& initial = t_connection_context{});
      ~connection() override;

      connection(const connection&) = delete;
      connection& operator=(const connection&) = delete;

      // Starts the connection on its accepted socket; without an address the
      // socket's peer is used. False (and nothing started) on a second
      // start, a missing peer, a filtered or over-limit host, or failing
      // socket options.
      bool start(bool is_income, bool is_multithreaded);
      bool start(bool is_income, bool is_multithreaded, network_address real_remote);
      void save_dbg_log();

      // The idle time-out for this peer now: 30 min local, 5 min remote,
      // shortened for hosts with several connections while more than 120
      // sockets are open.
      duration_t idle_timeout();
      std::uint32_t host_count(std::int64_t delta);

      t_connection_context& context() noexcept { return m_context; }
      t_protocol_handler& handler() noexcept { return m_handler; }
      bool is_running();

      // i_service_endpoint
      bool do_send(byte_slice message) override;
      bool close() override;
      bool send_done() override { return true; }
      bool run_io_once() override;
      bool queue_callback() override;
      boost::asio::io_context& get_io_context() override { return m_io_context; }
      bool add_reference() override;
      bool release_reference() override;

    private:
      typedef std::shared_ptr<connection> self_ptr;
      typedef std::unique_lock<std::mutex> lock_t;

      enum status_t
      {
        status_idle = 0,
        status_running = 1,
        status_closing = 2,
        status_aborting = 3,
        status_finished = 4,
      };

      struct timer_flags
      {
        bool waiting = false;
        bool cancelled = false;
        bool rearm = false;
      };

      struct state_t
      {
        state_t()
          : in_meter("speed_in", "throttle_speed_in"), out_meter("speed_out", "throttle_speed_out")
        {}

        std::mutex lock;
        status_t status = status_idle;

        bool connected = false;
        bool handshake_pending = false, handshake_cancelled = false;
        bool read_pending = false, recv_in_progress = false, read_cancelled = false;
        bool write_pending = false, write_cancelled = false;
        bool shutdown_pending = false, shutdown_cancelled = false;

        bool tls_enabled = false, tls_forced = false, tls_detected = false, tls_handshaked = false;

        timer_flags timeout;
        std::chrono::steady_clock::time_point deadline{};  // of the time-out
        timer_flags read_throttle;
        timer_flags write_throttle;

        std::uint64_t references = 0;
        bool released = false, initialized = false, release_pending = false, init_pending = false;
        std::uint64_t callbacks_pending = 0;

        network_throttle in_meter;
        network_throttle out_meter;
        std::array<std::uint8_t, read_size> read_buffer{};
        // Newest slice at the front; the slice being written at the back.
        std::deque<byte_slice> queue;
        std::uint64_t queued_bytes = 0;
        // Reading waits while the send queue is past its limits: a peer that
        // does not read its answers gets no further requests handled.
        bool read_paused = false;
        // The read-throttle timer waits for an answer the handler holds.
        bool handler_hold = false;
      };

      shared_state& state() noexcept { return static_cast<shared_state&>(*m_state); }
      boost::asio::io_context::strand& protocol_strand() noexcept { return connection_basic::m_strand; }

      void arm_timeout(duration_t duration, bool extend);
      void wait_timeout();
      void on_timeout();
      void cancel_timeout();

      void begin_read();
      void on_read(const boost::system::error_code& ec, std::size_t bytes);
      void hand_over(std::size_t bytes);
      void begin_handshake();
      void on_detection(const boost::system::error_code& ec, std::size_t bytes);
      void on_handshake(const boost::system::error_code& ec);
      bool queue_has_room() const;
      void begin_write();
      void on_write(const boost::system::error_code& ec, std::size_t bytes);
      void end_flush();
      void on_read_throttle(const boost::system::error_code& ec);
      bool hold_for_handler();
      void on_write_throttle(const boost::system::error_code& ec);

      void begin_close();
      void force_close();
      void cancel_pending_io(bool writes);
      void finish_close();
      void finish_abort();
      void finish(bool abort);
      void close_socket(bool orderly);
      void release_handler();
      void recheck_status();
      void begin_tls_shutdown();
      void on_tls_shutdown();

      boost::asio::io_context& m_io_context;
      connection_type m_connection_type;
      t_connection_context m_context;
      boost::asio::io_context::strand m_strand;
      boost::asio::steady_timer m_timeout_timer;
      boost::asio::steady_timer m_read_throttle_timer;
      boost::asio::steady_timer m_write_throttle_timer;
      self_ptr m_self;
      bool m_local;
      std::string m_host;
      std::string m_local_endpoint_text;
      std::string m_remote_endpoint_text;
      state_t m_s;
      t_protocol_handler m_handler;
    };

    template <class t_protocol_handler>
    connection<t_protocol_handler>::connection(boost::asio::io_context& io_context, std::shared_ptr<shared_state> state,
                                               connection_type type, ssl_support_t ssl_support,
                                               const t_connection_context& initial)
      : connection_basic(io_context, boost::asio::ip::tcp::socket{io_context}, state, ssl_support),
        m_io_context(io_context),
        m_connection_type(type),
        m_context(initial),
        m_strand(io_context),
        m_timeout_timer(io_context),
        m_read_throttle_timer(io_context),
        m_write_throttle_timer(io_context),
        m_self(),
        m_local(false),
        m_host(),
        m_s(),
        m_handler(this, *state, m_context)
    {
      if constexpr (detail::has_send_room_check<t_protocol_handler>::value)
      {
        // Asked on the protocol strand, without the state lock held.
        m_handler.set_send_room_check([this] {
          lock_t lock(m_s.lock);
          return queue_has_room();
        });
      }
    }

    template <class t_protocol_handler>
    connection<t_protocol_handler>::~connection()
    {
      lock_t lock(m_s.lock);
      if (m_s.status == status_finished)
      {
        try
        {
          host_count(-1);
        }
        catch (...)
        {
        }
      }
    }

    template <class t_protocol_handler>
    std::uint32_t connection<t_protocol_handler>::host_count(std::int64_t delta)
    {
      return detail::connection_host_count(m_host, delta);
    }

    template <class t_protocol_handler>
    typename connection<t_protocol_handler>::duration_t connection<t_protocol_handler>::idle_timeout()
    {
      std::uint32_t count = 0;
      try
      {
        count = host_count(0);
      }
      catch (...)
      {
      }
      unsigned shift = 0;
      if (m_state->sock_count > 120)
        shift = std::min<std::uint32_t>(std::max<std::uint32_t>(count, 1) - 1, 8);
      const connection_timeouts& t = state().timeouts;
      const std::chrono::milliseconds base = m_local ? t.local_idle : t.remote_idle;
      return std::chrono::milliseconds(base.count() >> shift);
    }

    template <class t_protocol_handler>
    bool connection<t_protocol_handler>::is_running()
    {
      lock_t lock(m_s.lock);
      return m_s.status == status_running;
    }

    template <class t_protocol_handler>
    void connection<t_protocol_handler>::arm_timeout(duration_t duration, bool extend)
    {
      const auto now = std::chrono::steady_clock::now();
      duration_t wanted = duration;
      if (extend)
        wanted += m_s.deadline - now;
      // The deadline is never further than one idle time-out away.
      const duration_t effective = std::min(wanted, idle_timeout());
      const auto deadline = detail::saturating_deadline(now, effective);
      m_s.deadline = deadline;
      if (m_s.timeout.waiting)
      {
        // A later deadline leaves the pending wait alone: when it ends it
        // waits again for the rest. Moving the timer on every read and
        // write would cost two handler runs each.
        if (!m_s.timeout.cancelled && deadline >= m_timeout_timer.expiry())
          return;
        m_timeout_timer.expires_at(deadline);
        m_s.timeout.cancelled = true;
        m_s.timeout.rearm = true;
      }
      else
      {
        m_timeout_timer.expires_at(deadline);
        wait_timeout();
      }
    }

    template <class t_protocol_handler>
    void connection<t_protocol_handler>::wait_timeout()
    {
      if (m_s.timeout.waiting)
        return;
      m_s.timeout.waiting = true;
      self_ptr self = this->shared_from_this();
      m_timeout_timer.async_wait([self](const boost::system::error_code&) { self->on_timeout(); });
    }

    template <class t_protocol_handler>
    void connection<t_protocol_handler>::on_timeout()
    {
      lock_t lock(m_s.lock);
      m_s.timeout.waiting = false;
      if (m_s.timeout.cancelled)
      {
        m_s.timeout.cancelled = false;
        if (m_s.timeout.rearm)
        {
          m_s.timeout.rearm = false;
          wait_timeout();
        }
        else if (m_s.status == status_aborting)
          finish_abort();
        else if (m_s.status == status_closing)
          finish_close();
        return;
      }
      if (std::chrono::steady_clock::now() < m_s.deadline)
      {
        // The deadline moved on meanwhile.
        m_timeout_timer.expires_at(m_s.deadline);
        wait_timeout();
        return;
      }
      if (m_s.status == status_running)
        begin_close();
      else if (m_s.status == status_closing)
        force_close();
      else if (m_s.status == status_aborting)
        finish_abort();
    }

    template <class t_protocol_handler>
    void connection<t_protocol_handler>::cancel_timeout()
    {
      if (m_s.timeout.waiting)
      {
        m_s.timeout.cancelled = true;
        m_s.timeout.rearm = false;
        m_timeout_timer.cancel();
      }
    }

    template <class t_protocol_handler>
    bool connection<t_protocol_handler>::start(bool is_income, bool is_multithreaded)
    {
      return start(is_income, is_multithreaded, network_address{});
    }

    template <class t_protocol_handler>
    bool connection<t_protocol_handler>::start(bool is_income, bool is_multithreaded, network_address real_remote)
    {
      lock_t lock(m_s.lock);
      if (m_s.status != status_idle)
        return false;

      boost::system::error_code ec;
      const auto remote = socket().remote_endpoint(ec);
      if (real_remote.empty())
      {
        if (ec)
          return false;
        if (remote.address().is_v4())
        {
          const auto bytes = remote.address().to_v4().to_bytes();
          std::uint32_t ip;
          std::memcpy(&ip, bytes.data(), 4);
          real_remote = ipv4_network_address{ip, remote.port()};
        }
        else
        {
          const auto v6 = remote.address().to_v6();
          real_remote = ipv6_network_address{v6.to_bytes(), v6.scope_id(), remote.port()};
        }
      }
      m_remote_endpoint_text = ec ? "<not connected>" : remote.address().to_string() + ":" + std::to_string(remote.port());
      const auto local = socket().local_endpoint(ec);
      m_local_endpoint_text = ec ? "<not connected>" : local.address().to_string() + ":" + std::to_string(local.port());

      if (state().connection_filter && !state().connection_filter->is_remote_host_allowed(real_remote))
        return false;
      if (is_income && state().connection_limit && state().connection_limit->host_limit_reached(real_remote))
        return false;

      socket().set_option(boost::asio::detail::socket_option::integer<IPPROTO_IP, IP_TOS>(get_default_tos()), ec);
      if (ec)
        return false;
      socket().set_option(boost::asio::ip::tcp::no_delay(false), ec);
      if (ec)
        return false;

      m_multithreaded = is_multithreaded;
      // Version-4 UUID from the system random source.
      const boost::uuids::uuid id = boost::uuids::random_generator()();
      m_context.fill_details(id, real_remote, is_income, m_ssl_support == ssl_support_t::enabled);

      m_host = real_remote.host_str();
      host_count(1);
      m_local = real_remote.is_loopback() || real_remote.is_local();

      m_s.tls_enabled = m_ssl_support != ssl_support_t::disabled;
      m_s.tls_forced = m_ssl_support == ssl_support_t::enabled;
      m_s.connected = true;
      m_s.status = status_running;
      // The first deadline also covers TLS detection and the handshake.
      arm_timeout(m_local ? state().timeouts.local_first : state().timeouts.remote_first, false);

      m_s.init_pending = true;
      lock.unlock();
      m_handler.register_connection();
      lock.lock();
      m_s.init_pending = false;
      m_s.initialized = true;

      if (m_s.status == status_aborting)
        finish_abort();
      else if (m_s.status == status_closing)
        finish_close();
      else if (is_income && m_s.tls_enabled)
        begin_handshake();
      else
        begin_read();
      return true;
    }

    template <class t_protocol_handler>
    void connection<t_protocol_handler>::save_dbg_log()
    {
      lock_t lock(m_s.lock);
      MCDEBUG("net", " connection type " << static_cast<int>(m_connection_type) << " " << m_local_endpoint_text
                                         << " <--> " << m_context.m_peer_address.str() << " (via "
                                         << m_remote_endpoint_text << ")");
    }

    template <class t_protocol_handler>
    void connection<t_protocol_handler>::begin_read()
    {
      if (m_s.read_throttle.waiting || m_s.read_pending || m_s.recv_in_progress)
        return;
      self_ptr self = this->shared_from_this();

      if (m_connection_type == P2P)
      {
        double delay;
        {
          std::lock_guard<boost::recursive_mutex> guard(network_throttle_manager::m_lock_get_global_throttle_in);
          delay = network_throttle_manager::get_global_throttle_in().sleep_time_after_tick(1);
        }
        delay = std::min(delay, 1.0);
        if (delay >= 1e-9)
        {
          m_read_throttle_timer.expires_after(std::chrono::duration_cast<duration_t>(std::chrono::duration<double>(delay)));
          m_s.read_throttle.waiting = true;
          m_read_throttle_timer.async_wait([self](const boost::system::error_code& ec) { self->on_read_throttle(ec); });
          return;
        }
      }

      m_s.read_pending = true;
      const bool tls = m_s.tls_enabled;
      // Started at once when already on the strand (the usual case).
      boost::asio::dispatch(m_strand, [self, tls] {
        auto handler = boost::asio::bind_executor(
          self->m_strand, [self](const boost::system::error_code& ec, std::size_t bytes) { self->on_read(ec, bytes); });
        auto buffer = boost::asio::buffer(self->m_s.read_buffer);
        if (tls)
          self->m_socket_.async_read_some(buffer, std::move(handler));
        else
          self->socket().async_read_some(buffer, std::move(handler));
      });
    }

    template <class t_protocol_handler>
    void connection<t_protocol_handler>::on_read_throttle(const boost::system::error_code& ec)
    {
      lock_t lock(m_s.lock);
      m_s.read_throttle.waiting = false;
      const bool handler_hold = m_s.handler_hold;
      m_s.handler_hold = false;
      if (m_s.read_throttle.cancelled)
      {
        m_s.read_throttle.cancelled = false;
        recheck_status();
      }
      else if (ec)
        begin_close();
      else if (handler_hold)
      {
        m_s.recv_in_progress = true;
        self_ptr self = this->shared_from_this();
        boost::asio::post(protocol_strand(), [self] { self->hand_over(0); });
      }
      else
        begin_read();
    }

    template <class t_protocol_handler>
    void connection<t_protocol_handler>::on_read(const boost::system::error_code& ec, std::size_t bytes)
    {
      lock_t lock(m_s.lock);
      m_s.read_pending = false;
      if (m_s.read_cancelled)
      {
        m_s.read_cancelled = false;
        recheck_status();
        return;
      }
      if (ec)
      {
        // A peer that ends its side after its request still gets the answer.
        const bool end_of_stream = ec == boost::asio::error::eof || ec == boost::asio::ssl::error::stream_truncated;
        if (end_of_stream && (m_s.write_pending || !m_s.queue.empty()))
          begin_close();
        else
          force_close();
        return;
      }

      m_s.in_meter.record_traffic_exact(bytes);
      m_context.m_receive_speed = m_s.in_meter.current_speed();
      m_context.m_max_receive_speed = std::max(m_context.m_max_receive_speed, m_context.m_receive_speed);
      if (m_connection_type == P2P)
      {
        std::lock_guard<boost::recursive_mutex> guard(network_throttle_manager::m_lock_get_global_throttle_in);
        network_throttle_manager::get_global_throttle_in().record_traffic_exact(bytes);
      }
      m_context.m_last_receive_time = std::time(nullptr);
      m_context.m_bytes_received += bytes;
      on_bytes_read(bytes);

      arm_timeout(std::chrono::microseconds(200) * bytes, true);

      // The handler runs here, on this connection's strand, without the
      // lock: `recv_in_progress` keeps every other read and hand-over away
      // until it returns, and no hop to another thread is paid per request.
      m_s.recv_in_progress = true;
      lock.unlock();
      hand_over(bytes);
    }

    template <class t_protocol_handler>
    void connection<t_protocol_handler>::hand_over(std::size_t bytes)
    {
      // The buffer is not reused before the handler returns: no read is
      // started while `recv_in_progress` is set.
      bool accepted = false;
      try
      {
        accepted = m_handler.handle_recv(m_s.read_buffer.data(), bytes);
      }
      catch (const std::exception& e)
      {
        // Left to the worker thread, it would leave `recv_in_progress` set
        // and the connection could never finish.
        MCERROR("net", "Exception in the protocol handler: " << e.what());
      }
      lock_t lock(m_s.lock);
      m_s.recv_in_progress = false;
      if (m_s.status == status_aborting)
        finish_abort();
      else if (m_s.status == status_closing)
        finish_close();
      else if (!accepted)
        begin_close();
      else if (!queue_has_room())
        m_s.read_paused = true;
      else if (hold_for_handler())
        ;
      else
      {
        if constexpr (detail::has_send_room_check<t_protocol_handler>::value)
        {
          // Room came back while the handler held requests: answer them
          // before reading more.
          if (m_handler.is_waiting_for_send_room())
          {
            m_s.recv_in_progress = true;
            self_ptr self = this->shared_from_this();
            boost::asio::post(protocol_strand(), [self] { self->hand_over(0); });
            return;
          }
        }
        begin_read();
      }
    }

    template <class t_protocol_handler>
    bool connection<t_protocol_handler>::hold_for_handler()
    {
      if constexpr (detail::has_held_answer<t_protocol_handler>::value)
      {
        const duration_t due = m_handler.held_answer_due();
        if (due == duration_t::max())
          return false;
        // Nothing is read until the handler's answer is due; then the
        // handler is called again without bytes.
        self_ptr self = this->shared_from_this();
        m_read_throttle_timer.expires_after(due);
        m_s.read_throttle.waiting = true;
        m_s.handler_hold = true;
        m_read_throttle_timer.async_wait([self](const boost::system::error_code& ec) { self->on_read_throttle(ec); });
        return true;
      }
      return false;
    }

    template <class t_protocol_handler>
    void connection<t_protocol_handler>::begin_handshake()
    {
      if (m_s.handshake_pending)
        return;
      self_ptr self = this->shared_from_this();

      if (!m_s.tls_forced && !m_s.tls_detected)
      {
        m_s.read_pending = true;
        boost::asio::post(m_strand, [self] {
          boost::asio::async_read(self->socket(),
                                  boost::asio::buffer(self->m_s.read_buffer.data(), tls_detection_size),
                                  boost::asio::bind_executor(self->m_strand,
                                                             [self](const boost::system::error_code& ec, std::size_t n) {
                                                               self->on_detection(ec, n);
                                                             }));
        });
        return;
      }

      m_s.handshake_pending = true;
      const bool detected = m_s.tls_detected;
      boost::asio::post(m_strand, [self, detected] {
        auto handler = boost::asio::bind_executor(
          self->m_strand, [self](const boost::system::error_code& ec, std::size_t) { self->on_handshake(ec); });
        try
        {
          self->m_state->ssl_options.configure(self->m_socket_, boost::asio::ssl::stream_base::server);
        }
        catch (const boost::system::system_error& e)
        {
          boost::asio::post(self->m_strand, [self, code = e.code()] { self->on_handshake(code); });
          return;
        }
        self->m_socket_.async_handshake(
          boost::asio::ssl::stream_base::server,
          boost::asio::buffer(self->m_s.read_buffer.data(), detected ? tls_detection_size : 0), std::move(handler));
      });
    }

    template <class t_protocol_handler>
    void connection<t_protocol_handler>::on_detection(const boost::system::error_code& ec, std::size_t bytes)
    {
      lock_t lock(m_s.lock);
      m_s.read_pending = false;
      if (m_s.read_cancelled)
      {
        m_s.read_cancelled = false;
        recheck_status();
        return;
      }
      if (ec)
      {
        force_close();
        return;
      }
      if (is_ssl(m_s.read_buffer.data(), bytes))
      {
        m_s.tls_detected = true;
        begin_handshake();
        return;
      }
      // Plain text: the nine bytes are the start of the first request.
      m_s.tls_enabled = false;
      m_s.recv_in_progress = true;
      self_ptr self = this->shared_from_this();
      boost::asio::post(protocol_strand(), [self, bytes] { self->hand_over(bytes); });
    }

    template <class t_protocol_handler>
    void connection<t_protocol_handler>::on_handshake(const boost::system::error_code& ec)
    {
      lock_t lock(m_s.lock);
      m_s.handshake_pending = false;
      if (m_s.handshake_cancelled)
      {
        m_s.handshake_cancelled = false;
        recheck_status();
        return;
      }
      if (ec)
      {
        close_socket(false);
        m_s.connected = false;
        begin_close();
        return;
      }
      m_s.tls_handshaked = true;
      begin_write();
      begin_read();
    }

    template <class t_protocol_handler>
    bool connection<t_protocol_handler>::do_send(byte_slice message)
    {
      // Never waits: the caller is a worker thread that serves every other
      // connection too. A peer that lets its answers pile up has its reading
      // paused (hand_over); one whose queue is still past the limits when a
      // further answer comes is closed in order, what is queued still going
      // out.
      lock_t lock(m_s.lock);
      if (m_s.status != status_running || m_s.handshake_pending)
        return false;
      if (message.size() > std::numeric_limits<std::uint64_t>::max() - m_s.queued_bytes)
        return false;
      if (!queue_has_room())
      {
        MCDEBUG("net", "Send queue full (" << m_s.queue.size() << " messages, " << m_s.queued_bytes
                                           << " bytes), closing the connection");
        begin_close();
        return false;
      }

      if (m_connection_type == RPC || message.size() <= whole_message_limit)
      {
        m_s.queued_bytes += message.size();
        m_s.queue.emplace_front(std::move(message));
      }
      else
      {
        while (!message.empty())
        {
          byte_slice piece = message.take_slice(slice_size);
          m_s.queued_bytes += piece.size();
          m_s.queue.emplace_front(std::move(piece));
        }
      }
      begin_write();
      return true;
    }

    template <class t_protocol_handler>
    bool connection<t_protocol_handler>::queue_has_room() const
    {
      // The message being added is not counted: one answer of any size
      // always passes, only a queue already past a limit refuses.
      return m_s.queue.size() <= queue_length_limit &&
             m_s.queued_bytes <= static_cast<const shared_state&>(*m_state).response_soft_limit;
    }

    template <class t_protocol_handler>
    void connection<t_protocol_handler>::begin_write()
    {
      if (m_s.write_throttle.waiting || m_s.write_pending || m_s.queue.empty() ||
          (m_s.tls_enabled && !m_s.tls_handshaked))
        return;
      self_ptr self = this->shared_from_this();

      if (m_connection_type == P2P)
      {
        double delay;
        {
          std::lock_guard<boost::recursive_mutex> guard(network_throttle_manager::m_lock_get_global_throttle_out);
          delay = network_throttle_manager::get_global_throttle_out().sleep_time_after_tick(m_s.queue.back().size());
        }
        delay = std::min(delay, 1.0);
        if (delay >= 1e-9)
        {
          // Holds back the next write; this one still goes.
          m_write_throttle_timer.expires_after(std::chrono::duration_cast<duration_t>(std::chrono::duration<double>(delay)));
          m_s.write_throttle.waiting = true;
          m_write_throttle_timer.async_wait([self](const boost::system::error_code& ec) { self->on_write_throttle(ec); });
        }
      }

      m_s.write_pending = true;
      const bool tls = m_s.tls_enabled;
      const byte_slice& slice = m_s.queue.back();
      const auto buffer = boost::asio::buffer(slice.data(), slice.size());
      boost::asio::dispatch(m_strand, [self, tls, buffer] {
        auto handler = boost::asio::bind_executor(
          self->m_strand, [self](const boost::system::error_code& ec, std::size_t bytes) { self->on_write(ec, bytes); });
        if (tls)
          boost::asio::async_write(self->m_socket_, buffer, std::move(handler));
        else
          boost::asio::async_write(self->socket(), buffer, std::move(handler));
      });
    }

    template <class t_protocol_handler>
    void connection<t_protocol_handler>::on_write_throttle(const boost::system::error_code& ec)
    {
      lock_t lock(m_s.lock);
      m_s.write_throttle.waiting = false;
      if (m_s.write_throttle.cancelled)
      {
        m_s.write_throttle.cancelled = false;
        recheck_status();
      }
      else if (ec)
        begin_close();
      else
        begin_write();
    }

    template <class t_protocol_handler>
    void connection<t_protocol_handler>::on_write(const boost::system::error_code& ec, std::size_t bytes)
    {
      lock_t lock(m_s.lock);
      m_s.write_pending = false;
      if (m_s.write_cancelled)
      {
        m_s.write_cancelled = false;
        m_s.queue.clear();
        m_s.queued_bytes = 0;
        recheck_status();
        return;
      }
      if (ec)
      {
        m_s.queue.clear();
        m_s.queued_bytes = 0;
        if (m_s.status == status_running)
          begin_close();
        else
          end_flush();
        return;
      }

      m_s.out_meter.record_traffic_exact(bytes);
      m_context.m_send_speed = m_s.out_meter.current_speed();
      m_context.m_max_send_speed = std::max(m_context.m_max_send_speed, m_context.m_send_speed);
      if (m_connection_type == P2P)
      {
        std::lock_guard<boost::recursive_mutex> guard(network_throttle_manager::m_lock_get_global_throttle_out);
        network_throttle_manager::get_global_throttle_out().record_traffic_exact(bytes);
      }
      m_context.m_last_send_time = std::time(nullptr);
      m_context.m_bytes_sent += bytes;
      on_bytes_written(bytes);
      arm_timeout(idle_timeout(), true);

      if (!m_s.queue.empty())
      {
        const std::uint64_t size = m_s.queue.back().size();
        m_s.queue.pop_back();
        m_s.queued_bytes -= std::min(m_s.queued_bytes, size);
      }
      begin_write();
      if (m_s.status != status_running)
        end_flush();
      else if (m_s.read_paused && queue_has_room())
      {
        m_s.read_paused = false;
        if constexpr (detail::has_send_room_check<t_protocol_handler>::value)
        {
          // The handler may hold requests it left unanswered while the
          // queue was full: they go first, then reading resumes.
          m_s.recv_in_progress = true;
          self_ptr self = this->shared_from_this();
          boost::asio::post(protocol_strand(), [self] { self->hand_over(0); });
        }
        else
          begin_read();
      }
    }

    template <class t_protocol_handler>
    void connection<t_protocol_handler>::end_flush()
    {
      // The flush deadline of an orderly close goes once the queue is
      // written, which lets the close proceed.
      if (!m_s.write_pending && m_s.queue.empty())
        cancel_timeout();
      recheck_status();
    }

    template <class t_protocol_handler>
    void connection<t_protocol_handler>::begin_close()
    {
      if (m_s.status != status_running)
        return;
      m_s.status = status_closing;
      cancel_timeout();
      // An orderly close first delivers what is queued (the answer that asked
      // for the close, for one), within one idle time-out; only an abort
      // drops it.
      cancel_pending_io(false);
      if (m_s.write_pending || !m_s.queue.empty())
        arm_timeout(idle_timeout(), false);
      finish_close();
      release_handler();
    }

    template <class t_protocol_handler>
    void connection<t_protocol_handler>::force_close()
    {
      if (m_s.status != status_running && m_s.status != status_closing)
        return;
      m_s.status = status_aborting;
      cancel_timeout();
      cancel_pending_io(true);
      finish_abort();
      release_handler();
    }

    template <class t_protocol_handler>
    void connection<t_protocol_handler>::cancel_pending_io(bool writes)
    {
      bool socket_operation = false;
      if (m_s.handshake_pending)
      {
        m_s.handshake_cancelled = true;
        socket_operation = true;
      }
      if (m_s.read_throttle.waiting)
      {
        m_s.read_throttle.cancelled = true;
        m_read_throttle_timer.cancel();
      }
      if (m_s.read_pending)
      {
        m_s.read_cancelled = true;
        socket_operation = true;
      }
      if (m_s.write_throttle.waiting)
      {
        m_s.write_throttle.cancelled = true;
        m_write_throttle_timer.cancel();
      }
      if (writes && m_s.write_pending)
      {
        m_s.write_cancelled = true;
        socket_operation = true;
      }
      if (m_s.shutdown_pending)
      {
        m_s.shutdown_cancelled = true;
        socket_operation = true;
      }
      if (socket_operation)
      {
        // After every step already posted to the strand, so an operation
        // about to start is cancelled too.
        self_ptr self = this->shared_from_this();
        boost::asio::post(m_strand, [self] {
          boost::system::error_code ignored;
          if (self->socket().is_open())
            self->socket().cancel(ignored);
        });
      }
    }

    template <class t_protocol_handler>
    void connection<t_protocol_handler>::finish_close()
    {
      finish(false);
    }

    template <class t_protocol_handler>
    void connection<t_protocol_handler>::finish_abort()
    {
      finish(true);
    }

    template <class t_protocol_handler>
    void connection<t_protocol_handler>::finish(bool abort)
    {
      if (m_s.timeout.waiting || m_s.handshake_pending || m_s.read_throttle.waiting || m_s.read_pending ||
          m_s.recv_in_progress || m_s.write_throttle.waiting || m_s.shutdown_pending || m_s.init_pending ||
          m_s.callbacks_pending > 0 || m_s.release_pending)
        return;
      // An orderly close waits until the queue is written; an abort does not.
      if (!abort && (m_s.write_pending || !m_s.queue.empty()))
        return;
      if (m_s.status == status_finished)
        return;
      if (m_s.connected)
      {
        if (!abort && m_s.tls_enabled)
        {
          begin_tls_shutdown();
          return;
        }
        close_socket(!abort);
        m_s.connected = false;
      }
      m_s.status = status_finished;
    }

    template <class t_protocol_handler>
    void connection<t_protocol_handler>::close_socket(const bool orderly)
    {
      // An orderly close comes after the queue was written: the sending side
      // ends first, so the peer reads the whole answer and then the end.
      self_ptr self = this->shared_from_this();
      boost::asio::post(m_strand, [self, orderly] {
        boost::system::error_code ignored;
        self->socket().shutdown(
          orderly ? boost::asio::ip::tcp::socket::shutdown_send : boost::asio::ip::tcp::socket::shutdown_both, ignored);
        self->socket().close(ignored);
      });
    }

    template <class t_protocol_handler>
    void connection<t_protocol_handler>::release_handler()
    {
      // The HTTP handler holds nothing to free before its destruction.
      if (m_s.released || m_s.release_pending)
        return;
      m_s.released = true;
      if (m_s.status == status_aborting)
        finish_abort();
      else if (m_s.status == status_closing)
        finish_close();
    }

    template <class t_protocol_handler>
    void connection<t_protocol_handler>::recheck_status()
    {
      if (m_s.status == status_running)
        begin_close();
      else if (m_s.status == status_closing)
        finish_close();
      else if (m_s.status == status_aborting)
        finish_abort();
    }

    template <class t_protocol_handler>
    void connection<t_protocol_handler>::begin_tls_shutdown()
    {
      if (m_s.shutdown_pending)
        return;
      m_s.shutdown_pending = true;
      self_ptr self = this->shared_from_this();
      boost::asio::post(m_strand, [self] {
        self->m_socket_.async_shutdown(
          boost::asio::bind_executor(self->m_strand, [self](const boost::system::error_code&) { self->on_tls_shutdown(); }));
      });
      arm_timeout(idle_timeout(), false);
    }

    template <class t_protocol_handler>
    void connection<t_protocol_handler>::on_tls_shutdown()
    {
      lock_t lock(m_s.lock);
      m_s.shutdown_pending = false;
      if (m_s.shutdown_cancelled)
      {
        m_s.shutdown_cancelled = false;
        if (m_s.status == status_aborting)
          finish_abort();
        else if (m_s.status == status_closing)
          force_close();
        else if (m_s.status == status_running)
          begin_close();
        return;
      }
      // The TLS close went out (or failed): the socket itself is closed by
      // the abort.
      force_close();
    }

    template <class t_protocol_handler>
    bool connection<t_protocol_handler>::close()
    {
      lock_t lock(m_s.lock);
      if (m_s.status != status_running)
        return false;
      force_close();
      return true;
    }

    template <class t_protocol_handler>
    bool connection<t_protocol_handler>::run_io_once()
    {
      if (m_multithreaded)
      {
        if (!m_io_context.poll_one())
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return true;
      }
      return m_io_context.run_one() != 0;
    }

    template <class t_protocol_handler>
    bool connection<t_protocol_handler>::queue_callback()
    {
      lock_t lock(m_s.lock);
      if (m_s.status != status_running)
        return false;
      self_ptr self = this->shared_from_this();
      ++m_s.callbacks_pending;
      boost::asio::post(protocol_strand(), [self] {
        self->m_handler.handle_qued_callback();
        lock_t lock(self->m_s.lock);
        --self->m_s.callbacks_pending;
        if (self->m_s.status == status_aborting)
          self->finish_abort();
        else if (self->m_s.status == status_closing)
          self->finish_close();
      });
      return true;
    }

    template <class t_protocol_handler>
    bool connection<t_protocol_handler>::add_reference()
    {
      self_ptr self = this->weak_from_this().lock();
      if (!self)
        return false;
      lock_t lock(m_s.lock);
      m_self = std::move(self);
      ++m_s.references;
      return true;
    }

    template <class t_protocol_handler>
    bool connection<t_protocol_handler>::release_reference()
    {
      self_ptr last;
      {
        lock_t lock(m_s.lock);
        if (m_s.references == 0)
          return true;
        if (--m_s.references == 0)
          last = std::move(m_self);
      }
      return true;
    }

    // The server.

    template <class t_protocol_handler>
    struct boosted_tcp_server<t_protocol_handler>::impl
    {
      typedef connection<t_protocol_handler> connection_t;
      typedef std::shared_ptr<connection_t> connection_ptr;
      typedef typename connection_t::shared_state shared_state;

      struct io_owner
      {
        io_owner() : io(), work(boost::asio::make_work_guard(io)) {}
        boost::asio::io_context io;
        boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work;
      };

      struct idle_callback_context
      {
        idle_callback_context(boost::asio::io_context& io, std::function<bool()> cb, std::uint64_t period)
          : timer(io), callback(std::move(cb)), period_ms(period)
        {}
        boost::asio::steady_timer timer;
        std::function<bool()> callback;
        std::uint64_t period_ms;
      };

      explicit impl(connection_type type)
        : m_server_types{{"NET", NET}, {"RPC", RPC}, {"P2P", P2P}},
          m_state(std::make_shared<shared_state>()),
          m_io_owner(new io_owner()),
          m_io(m_io_owner->io),
          m_acceptor(m_io),
          m_acceptor_ipv6(m_io),
          m_default_remote(),
          m_stop_requested(false),
          m_port(0),
          m_port_ipv6(0),
          m_use_ipv6(false),
          m_require_ipv4(true),
          m_thread_name_prefix("NET"),
          m_threads_count(0),
          m_thread_index(0),
          m_server_type(type)
      {}

      bool init_server(std::uint32_t port, const std::string& address, std::uint32_t port_ipv6,
                       const std::string& address_ipv6, bool use_ipv6, bool require_ipv4, ssl_options_t ssl_options);
      bool listen(boost::asio::ip::tcp::acceptor& acceptor, connection_ptr& pending, const std::string& address,
                  std::uint32_t port, std::uint32_t& bound_port, bool ipv6);
      void accept_next(connection_ptr& pending, bool ipv6, ssl_support_t ssl_support);
      void handle_accept(const boost::system::error_code& e, bool ipv6);
      bool run_server(std::size_t threads_count, bool wait, const boost::thread::attributes& attrs);
      bool worker_thread();
      void send_stop_signal();
      bool timed_wait_server_stop(std::uint64_t wait_mseconds);
      void on_idle_timer(const std::shared_ptr<idle_callback_context>& context);

      std::map<std::string, connection_type> m_server_types;
      std::shared_ptr<shared_state> m_state;
      std::unique_ptr<io_owner> m_io_owner;
      boost::asio::io_context& m_io;
      boost::asio::ip::tcp::acceptor m_acceptor;
      boost::asio::ip::tcp::acceptor m_acceptor_ipv6;
      network_address m_default_remote;
      std::atomic<bool> m_stop_requested;
      std::uint32_t m_port;
      std::uint32_t m_port_ipv6;
      std::string m_address;
      std::string m_address_ipv6;
      bool m_use_ipv6;
      bool m_require_ipv4;
      std::string m_thread_name_prefix;
      std::size_t m_threads_count;
      std::vector<std::shared_ptr<boost::thread>> m_threads;
      boost::recursive_mutex m_threads_lock;
      std::atomic<std::uint32_t> m_thread_index;
      connection_type m_server_type;
      connection_ptr m_new_connection;
      connection_ptr m_new_connection_ipv6;
    };

    template <class t_protocol_handler>
    boosted_tcp_server<t_protocol_handler>::boosted_tcp_server(connection_type type) : m_impl(new impl(type))
    {}

    template <class t_protocol_handler>
    boosted_tcp_server<t_protocol_handler>::~boosted_tcp_server()
    {
      send_stop_signal();
      timed_wait_server_stop(10000);
    }

    template <class t_protocol_handler>
    void boosted_tcp_server<t_protocol_handler>::set_threads_prefix(const std::string& prefix_name)
    {
      m_impl->m_thread_name_prefix = prefix_name;
      const auto found = m_impl->m_server_types.find(prefix_name);
      if (found == m_impl->m_server_types.end())
        throw std::runtime_error("Unknown prefix/server type:" + prefix_name);
      MCINFO("net", "Set server type to: " << static_cast<int>(found->second) << " from name: "
                                           << m_impl->m_thread_name_prefix << ", prefix_name = " << prefix_name);
    }

    template <class t_protocol_handler>
    bool boosted_tcp_server<t_protocol_handler>::init_server(const std::string& port, const std::string& address,
                                                             const std::string& port_ipv6,
                                                             const std::string& address_ipv6, bool use_ipv6,
                                                             bool require_ipv4, ssl_options_t ssl_options)
    {
      // Decimal digits only, at most 2^32 - 1; the empty text is 0.
      const auto convert = [](const std::string& text, std::uint32_t& out) {
        out = 0;
        if (text.empty())
          return true;
        if (text.find_first_not_of("0123456789") != std::string::npos)
          return false;
        const char* const end = text.data() + text.size();
        const auto result = std::from_chars(text.data(), end, out);
        return result.ec == std::errc() && result.ptr == end;
      };
      std::uint32_t p = 0, p6 = 0;
      if (!convert(port, p))
      {
        MCERROR("net", "Failed to convert port no = " << port);
        return false;
      }
      if (!convert(port_ipv6, p6))
      {
        MCERROR("net", "Failed to convert port no = " << port_ipv6);
        return false;
      }
      return init_server(p, address, p6, address_ipv6, use_ipv6, require_ipv4, std::move(ssl_options));
    }

    template <class t_protocol_handler>
    bool boosted_tcp_server<t_protocol_handler>::init_server(std::uint32_t port, const std::string& address,
                                                             std::uint32_t port_ipv6, const std::string& address_ipv6,
                                                             bool use_ipv6, bool require_ipv4,
                                                             ssl_options_t ssl_options)
    {
      return m_impl->init_server(port, address, port_ipv6, address_ipv6, use_ipv6, require_ipv4,
                                 std::move(ssl_options));
    }

    template <class t_protocol_handler>
    bool boosted_tcp_server<t_protocol_handler>::impl::listen(boost::asio::ip::tcp::acceptor& acceptor,
                                                              connection_ptr& pending, const std::string& address,
                                                              std::uint32_t port, std::uint32_t& bound_port, bool ipv6)
    {
      // Ports beyond 16 bits do not exist; the resolver would wrap them.
      if (port > 65535)
        throw std::runtime_error("Port " + std::to_string(port) + " is out of range");
      boost::asio::ip::tcp::resolver resolver(m_io);
      const auto results =
        resolver.resolve(address, std::to_string(port), boost::asio::ip::tcp::resolver::canonical_name);
      if (results.empty())
        throw std::runtime_error("Failed to resolve " + address);
      const boost::asio::ip::tcp::endpoint endpoint = *results.begin();

      if (acceptor.is_open())
        acceptor.close();
      acceptor.open(endpoint.protocol());
      acceptor.set_option(boost::asio::ip::tcp::acceptor::reuse_address(true));
      if (ipv6)
        acceptor.set_option(boost::asio::ip::v6_only(true));
      acceptor.bind(endpoint);
      acceptor.listen(128);
      bound_port = acceptor.local_endpoint().port();
      MCDEBUG("net", (ipv6 ? "start accept (IPv6)" : "start accept (IPv4)"));
      accept_next(pending, ipv6, m_state->ssl_options.support);
      return true;
    }

    template <class t_protocol_handler>
    void boosted_tcp_server<t_protocol_handler>::impl::accept_next(connection_ptr& pending, bool ipv6,
                                                                   ssl_support_t ssl_support)
    {
      pending = std::make_shared<connection_t>(m_io, m_state, m_server_type, ssl_support);
      auto& acceptor = ipv6 ? m_acceptor_ipv6 : m_acceptor;
      acceptor.async_accept(pending->socket(),
                            [this, ipv6](const boost::system::error_code& e) { handle_accept(e, ipv6); });
    }

    template <class t_protocol_handler>
    bool boosted_tcp_server<t_protocol_handler>::impl::init_server(std::uint32_t port, const std::string& address,
                                                                   std::uint32_t port_ipv6,
                                                                   const std::string& address_ipv6, bool use_ipv6,
                                                                   bool require_ipv4, ssl_options_t ssl_options)
    {
      try
      {
        m_stop_requested = false;
        m_port = port;
        m_port_ipv6 = port_ipv6;
        m_address = address;
        m_address_ipv6 = address_ipv6;
        m_use_ipv6 = use_ipv6;
        m_require_ipv4 = require_ipv4;

        if (ssl_options)
          m_state->configure_ssl(std::move(ssl_options));

        std::string ipv4_failure;
        try
        {
          listen(m_acceptor, m_new_connection, address, port, m_port, false);
        }
        catch (const std::exception& e)
        {
          ipv4_failure = e.what();
        }
        if (!ipv4_failure.empty())
        {
          MCERROR("net", "Failed to bind IPv4: " << ipv4_failure);
          if (require_ipv4)
            throw std::runtime_error("Failed to bind IPv4 (set to required)");
          // A server that listens nowhere has not started.
          if (!use_ipv6)
            throw std::runtime_error("Failed to bind IPv4 and no IPv6 in use");
        }

        if (use_ipv6)
        {
          std::string ipv6_failure;
          try
          {
            listen(m_acceptor_ipv6, m_new_connection_ipv6, address_ipv6, port_ipv6 ? port_ipv6 : port, m_port_ipv6,
                   true);
          }
          catch (const std::exception& e)
          {
            ipv6_failure = e.what();
          }
          if (!ipv6_failure.empty())
          {
            MCERROR("net", "Failed to bind IPv6: " << ipv6_failure);
            if (!ipv4_failure.empty())
              throw std::runtime_error("Failed to bind IPv4 and IPv6");
          }
        }
        return true;
      }
      catch (const std::exception& e)
      {
        MCFATAL("net", "Error starting server: " << e.what());
        return false;
      }
      catch (...)
      {
        MCFATAL("net", "Error starting server");
        return false;
      }
    }

    template <class t_protocol_handler>
    void boosted_tcp_server<t_protocol_handler>::impl::handle_accept(const boost::system::error_code& e, bool ipv6)
    {
      MCDEBUG("net", "handle_accept");
      connection_ptr& pending = ipv6 ? m_new_connection_ipv6 : m_new_connection;
      const ssl_support_t ssl_support = pending ? pending->get_ssl_support() : m_state->ssl_options.support;
      bool next_armed = false;
      boost::system::error_code failure = e;
      try
      {
        if (!e)
        {
          if (m_server_type == RPC)
          {
            const char* mode = "unknown";
            switch (ssl_support)
            {
            case ssl_support_t::disabled:
              mode = "disabled";
              break;
            case ssl_support_t::enabled:
              mode = "enabled";
              break;
            case ssl_support_t::autodetect:
              mode = "autodetection";
              break;
            }
            MCDEBUG("net", "New server for RPC connections, SSL " << mode);
          }

          connection_ptr accepted = std::move(pending);
          accept_next(pending, ipv6, ssl_support);
          next_armed = true;

          accepted->socket().set_option(boost::asio::ip::tcp::socket::keep_alive(true));
          const bool multithreaded = m_threads_count > 1;
          const bool started = m_default_remote.get_type_id() != address_type::invalid
                                 ? accepted->start(true, multithreaded, m_default_remote)
                                 : accepted->start(true, multithreaded);
          if (started)
            accepted->save_dbg_log();
          else
            accepted->close();
          return;
        }
        MCERROR("net", "Error in boosted_tcp_server<t_protocol_handler>::handle_accept: " << e.category().name() << ":"
                                                                                           << e.value());
      }
      catch (const std::exception& ex)
      {
        MCERROR("net", "Exception in boosted_tcp_server<t_protocol_handler>::handle_accept: " << ex.what());
        if (next_armed)
          return;
      }

      MCERROR("net", "Some problems at accept: " << failure.message() << ", connections_count = "
                                                 << m_state->sock_count);
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      try
      {
        accept_next(pending, ipv6, ssl_support);
      }
      catch (const std::exception& ex)
      {
        MCERROR("net", "Exception in boosted_tcp_server<t_protocol_handler>::handle_accept: " << ex.what());
      }
    }

    template <class t_protocol_handler>
    bool boosted_tcp_server<t_protocol_handler>::run_server(std::size_t threads_count, bool wait)
    {
      return m_impl->run_server(threads_count, wait, boost::thread::attributes());
    }

    template <class t_protocol_handler>
    bool boosted_tcp_server<t_protocol_handler>::run_server(std::size_t threads_count, bool wait,
                                                            const boost::thread_attributes& attrs)
    {
      return m_impl->run_server(threads_count, wait, attrs);
    }

    template <class t_protocol_handler>
    bool boosted_tcp_server<t_protocol_handler>::impl::run_server(std::size_t threads_count, bool wait,
                                                                  const boost::thread::attributes& attrs)
    {
      try
      {
        m_threads_count = threads_count;
        detail::name_this_thread("[SRV_MAIN]");
        // Nothing would serve: no accept, read or request would ever run.
        if (threads_count == 0 && !m_stop_requested)
        {
          MCERROR("net", "No worker thread to run the server");
          return false;
        }
        while (!m_stop_requested)
        {
          {
            std::lock_guard<boost::recursive_mutex> guard(m_threads_lock);
            for (std::size_t i = 0; i < threads_count; ++i)
            {
              auto thread = std::make_shared<boost::thread>(attrs, [this] { worker_thread(); });
              MCDEBUG("net", "Run server thread name: " << m_thread_name_prefix);
              m_threads.push_back(std::move(thread));
            }
          }
          if (!wait)
            return true;

          MCDEBUG("net", "JOINING all threads");
          for (const auto& thread : m_threads)
            thread->join();
          MCDEBUG("net", "JOINING all threads - almost");
          m_threads.clear();
          MCDEBUG("net", "JOINING all threads - DONE");

          if (m_stop_requested)
            break;
          MCDEBUG("net", "Net service stopped without stop request, restarting...");
          if (!init_server(m_port, m_address, m_port_ipv6, m_address_ipv6, m_use_ipv6, m_require_ipv4,
                           ssl_options_t{}))
          {
            MCDEBUG("net", "Reiniting service failed, exit.");
            return false;
          }
          MCDEBUG("net", "Reiniting OK.");
        }
        return true;
      }
      catch (const std::exception& e)
      {
        MCERROR("net", "Exception at [boosted_tcp_server<t_protocol_handler>::run_server], what=" << e.what());
        return false;
      }
      catch (...)
      {
        MCERROR("net", "Exception at [boosted_tcp_server<t_protocol_handler>::run_server], generic exception \"...\"");
        return false;
      }
    }

    template <class t_protocol_handler>
    bool boosted_tcp_server<t_protocol_handler>::impl::worker_thread()
    {
      try
      {
        const std::uint32_t number = m_thread_index++;
        detail::name_this_thread("[" + m_thread_name_prefix + std::to_string(number) + "]");
        while (!m_stop_requested)
        {
          try
          {
            m_io.run();
            return true;
          }
          catch (const std::exception& e)
          {
            MCERROR("net", "Exception at server worker thread, what=" << e.what());
          }
          catch (...)
          {
            MCERROR("net", "Exception at server worker thread, unknown execption");
          }
        }
        return true;
      }
      catch (const std::exception& e)
      {
        MCERROR("net", "Exception at [boosted_tcp_server<t_protocol_handler>::worker_thread], what=" << e.what());
        return false;
      }
      catch (...)
      {
        MCERROR("net", "Exception at [boosted_tcp_server<t_protocol_handler>::worker_thread], generic exception \"...\"");
        return false;
      }
    }

    template <class t_protocol_handler>
    bool boosted_tcp_server<t_protocol_handler>::add_idle_callback_function(std::function<bool()> cb,
                                                                            std::uint64_t period_ms)
    {
      auto context = std::make_shared<typename impl::idle_callback_context>(m_impl->m_io, std::move(cb), period_ms);
      context->timer.expires_after(std::chrono::milliseconds(period_ms));
      impl* const self = m_impl.get();
      context->timer.async_wait([self, context](const boost::system::error_code&) { self->on_idle_timer(context); });
      return true;
    }

    template <class t_protocol_handler>
    void boosted_tcp_server<t_protocol_handler>::impl::on_idle_timer(const std::shared_ptr<idle_callback_context>& context)
    {
      if (!context->callback())
        return;
      context->timer.expires_after(std::chrono::milliseconds(context->period_ms));
      context->timer.async_wait([this, context](const boost::system::error_code&) { on_idle_timer(context); });
    }

    template <class t_protocol_handler>
    void boosted_tcp_server<t_protocol_handler>::send_stop_signal()
    {
      m_impl->send_stop_signal();
    }

    template <class t_protocol_handler>
    void boosted_tcp_server<t_protocol_handler>::impl::send_stop_signal()
    {
      try
      {
        m_stop_requested.store(true);
        m_io.stop();
      }
      catch (const std::exception& e)
      {
        MCERROR("net", "Exception at [boosted_tcp_server<t_protocol_handler>::send_stop_signal()], what=" << e.what());
      }
      catch (...)
      {
        MCERROR("net", "Exception at [boosted_tcp_server<t_protocol_handler>::send_stop_signal()], generic exception \"...\"");
      }
    }

    template <class t_protocol_handler>
    bool boosted_tcp_server<t_protocol_handler>::is_stop_signal_sent() const noexcept
    {
      return m_impl->m_stop_requested.load();
    }

    template <class t_protocol_handler>
    bool boosted_tcp_server<t_protocol_handler>::timed_wait_server_stop(std::uint64_t wait_mseconds)
    {
      return m_impl->timed_wait_server_stop(wait_mseconds);
    }

    template <class t_protocol_handler>
    bool boosted_tcp_server<t_protocol_handler>::impl::timed_wait_server_stop(std::uint64_t wait_mseconds)
    {
      try
      {
        for (const auto& thread : m_threads)
        {
          if (!thread->joinable())
            continue;
          if (!thread->try_join_for(boost::chrono::milliseconds(wait_mseconds)))
          {
            MCDEBUG("net", "Interrupting thread " << thread->native_handle());
            thread->interrupt();
          }
        }
        return true;
      }
      catch (const std::exception& e)
      {
        MCERROR("net", "Exception at [boosted_tcp_server<t_protocol_handler>::timed_wait_server_stop], what=" << e.what());
        return false;
      }
      catch (...)
      {
        MCERROR("net", "Exception at [boosted_tcp_server<t_protocol_handler>::timed_wait_server_stop], generic exception \"...\"");
        return false;
      }
    }

    template <class t_protocol_handler>
    std::uint32_t boosted_tcp_server<t_protocol_handler>::get_binded_port() const noexcept
    {
      return m_impl->m_port;
    }

    template <class t_protocol_handler>
    std::uint32_t boosted_tcp_server<t_protocol_handler>::get_binded_port_ipv6() const noexcept
    {
      return m_impl->m_port_ipv6;
    }

    template <class t_protocol_handler>
    std::size_t boosted_tcp_server<t_protocol_handler>::get_threads_count() const noexcept
    {
      return m_impl->m_threads_count;
    }

    template <class t_protocol_handler>
    long boosted_tcp_server<t_protocol_handler>::get_connections_count() const noexcept
    {
      return m_impl->m_state->sock_count.load();
    }

    template <class t_protocol_handler>
    typename boosted_tcp_server<t_protocol_handler>::config_type&
    boosted_tcp_server<t_protocol_handler>::get_config_object() noexcept
    {
      return *m_impl->m_state;
    }

    template <class t_protocol_handler>
    void boosted_tcp_server<t_protocol_handler>::set_connection_filter(i_connection_filter* filter) noexcept
    {
      m_impl->m_state->connection_filter = filter;
    }

    template <class t_protocol_handler>
    void boosted_tcp_server<t_protocol_handler>::set_connection_limit(i_connection_limit* limit) noexcept
    {
      m_impl->m_state->connection_limit = limit;
    }

    template <class t_protocol_handler>
    void boosted_tcp_server<t_protocol_handler>::set_response_soft_limit(std::size_t limit) noexcept
    {
      m_impl->m_state->response_soft_limit = limit;
    }

    template <class t_protocol_handler>
    void boosted_tcp_server<t_protocol_handler>::set_connection_timeouts(const connection_timeouts& timeouts) noexcept
    {
      m_impl->m_state->timeouts = timeouts;
    }

    template <class t_protocol_handler>
    void boosted_tcp_server<t_protocol_handler>::set_default_remote(network_address address)
    {
      m_impl->m_default_remote = std::move(address);
    }
  }
}

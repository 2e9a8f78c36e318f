// The connection of the asynchronous TCP server and the server's own
// definitions. Include this file only where a server is instantiated for a
// new protocol handler.
//
// Each worker thread runs an I/O context of its own, and each connection
// lives on one of them: its socket operations, completions, timers and
// protocol handler all run on that one thread, in order, without a strand.
// Every completion takes the connection's state lock first (sends and
// closes may come from other threads); the protocol handler runs without it.
#pragma once

#include <algorithm>
#include <array>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cstring>
#include <limits>
#include <list>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include <boost/asio/dispatch.hpp>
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
#include "memwipe.h"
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

      // Whether a protocol handler can hand a request over to be answered
      // later from another thread; meanwhile its connection reads no more
      // and keeps no deadline.
      template <class T, class = void>
      struct has_awaited_answer : std::false_type
      {};
      template <class T>
      struct has_awaited_answer<T, std::void_t<decltype(std::declval<const T&>().awaiting_answer())>> : std::true_type
      {};

      // Whether a protocol handler tells where it is in a request: a
      // connection that waits for a head may be closed to make room, and
      // its head has a deadline of its own.
      template <class T, class = void>
      struct has_request_phase : std::false_type
      {};
      template <class T>
      struct has_request_phase<T, std::void_t<decltype(std::declval<const T&>().request_phase())>> : std::true_type
      {};

      // Whether a protocol handler can give its admission count back early
      // (when its connection is closed to make room).
      template <class T, class = void>
      struct has_unregister : std::false_type
      {};
      template <class T>
      struct has_unregister<T, std::void_t<decltype(std::declval<T&>().unregister_connection())>> : std::true_type
      {};

      // Whether a protocol handler has a message for a connection refused
      // for want of room.
      template <class T, class = void>
      struct has_refusal_message : std::false_type
      {};
      template <class T>
      struct has_refusal_message<T, std::void_t<decltype(T::refusal_message())>> : std::true_type
      {};

      inline std::chrono::steady_clock::time_point saturating_deadline(std::chrono::steady_clock::time_point now,
                                                                       std::chrono::steady_clock::duration d)
      {
        const auto max = std::chrono::steady_clock::time_point::max();
        if (d > std::chrono::steady_clock::duration::zero() && max - now < d)
          return max;
        return now + d;
      }

      // Plain connections read into this buffer of their worker thread only
      // once the socket has bytes: an idle connection holds no buffer.
      inline std::array<char, 16384>& thread_read_buffer()
      {
        static thread_local std::array<char, 16384> buffer;
        return buffer;
      }

      // A connection's speed in one direction: bytes counted into one-second
      // slots, the speed being the average over the slots before the current
      // one, up to ten. The same figures as network_throttle's, in a few
      // bytes and without a name.
      class traffic_meter
      {
      public:
        void record(std::size_t bytes, std::chrono::steady_clock::time_point now)
        {
          const std::int64_t second =
            std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
          std::int64_t pushes = m_used == 0 ? 1 : second - m_second;
          pushes = std::min<std::int64_t>(std::max<std::int64_t>(pushes, 0), slots);
          for (std::int64_t i = 0; i < pushes; ++i)
          {
            m_newest = (m_newest + 1) % slots;
            m_slot[m_newest] = 0;
            m_used = static_cast<std::uint8_t>(std::min<int>(m_used + 1, slots));
          }
          if (m_used != 0)
            m_second = std::max(m_second, second);
          const std::uint64_t sum = std::uint64_t(m_slot[m_newest]) + bytes;
          m_slot[m_newest] = static_cast<std::uint32_t>(std::min<std::uint64_t>(sum, UINT32_MAX));
        }

        // Bytes per second.
        double speed() const
        {
          if (m_used < 2)
            return 0;
          std::uint64_t bytes = 0;
          for (int i = 0; i + 1 < m_used; ++i)
            bytes += m_slot[(m_newest + slots - i) % slots];
          return static_cast<double>(bytes) / static_cast<double>(m_used - 1);
        }

      private:
        static constexpr int slots = 10;
        std::array<std::uint32_t, slots> m_slot{};
        std::int64_t m_second = 0;
        std::uint8_t m_newest = 0;
        std::uint8_t m_used = 0;
      };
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
      typedef std::shared_ptr<connection> self_ptr;

      // The connections of one server in the order they started, so that
      // one waiting for a request can be closed to admit a new one.
      struct registry
      {
        std::mutex lock;
        std::list<std::weak_ptr<connection>> started;  // oldest first
      };

      struct shared_state : connection_basic_shared_state, t_protocol_handler::config_type
      {
        shared_state()
          : connection_basic_shared_state(),
            t_protocol_handler::config_type(),
            connection_filter(nullptr),
            connection_limit(nullptr),
            response_soft_limit(104857600),
            timeouts(),
            connections()
        {}

        i_connection_filter* connection_filter;
        i_connection_limit* connection_limit;
        std::size_t response_soft_limit;
        connection_timeouts timeouts;
        registry connections;
      };

      // Limits of the data paths.
      static constexpr std::size_t tls_read_size = 16384;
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
      // start, a missing peer, a filtered host, failing socket options, or a
      // limit reached while every counted connection is busy with a
      // request (the peer then gets the handler's refusal message, when it
      // has one and the connection is not TLS only).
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

      // Closes the connection when it waits for a request (between two, or
      // inside a head) or only for the answer its handler holds back, with
      // nothing to send; true when it did. With `held_only`, only a
      // connection of the second kind.
      bool try_evict(bool held_only = false);
      // Closes the socket at once, from any thread, once no thread runs the
      // connection's context: the steps posted for it never run then.
      void close_socket_after_stop();
      // An answer asked for is not yet written out: it is being made (on
      // another thread too), waits in the queue or is being written.
      bool owes_answer();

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

        // Reading waits while the send queue is past its limits: a peer that
        // does not read its answers gets no further requests handled.
        bool read_paused = false;
        // The read-throttle timer waits for an answer the handler holds.
        bool handler_hold = false;
        // A head is being waited for (the first from the start): its
        // deadline stands, reads do not move it.
        bool in_head = true;
        // Waiting for a request, or for a held answer to be due, with
        // nothing to send: may be closed to make room for a new connection.
        bool evictable = true;

        detail::traffic_meter in_meter;
        detail::traffic_meter out_meter;
        // The first bytes of an autodetecting connection.
        std::array<std::uint8_t, tls_detection_size> detected{};
        // Sends in order from `queue_head` on; emptied once all are written.
        std::vector<byte_slice> queue;
        std::size_t queue_head = 0;
        std::uint64_t queued_bytes = 0;
      };

      shared_state& state() noexcept { return static_cast<shared_state&>(*m_state); }
      std::size_t queued_count() const noexcept { return m_s.queue.size() - m_s.queue_head; }
      void clear_queue();

      bool admit(const network_address& address);
      bool evict_one(const std::string& host);
      void refuse_with_message();

      void arm_timeout(duration_t duration, bool extend);
      void wait_timeout();
      void on_timeout();
      void cancel_timeout();

      void begin_read();
      void try_read();
      void on_read(const boost::system::error_code& ec, std::size_t bytes, const char* data);
      void hand_over(const char* data, std::size_t bytes);
      void follow_request_phase();
      bool hold_for_handler();
      bool handler_awaits_answer() const;
      void begin_handshake();
      void on_detection(const boost::system::error_code& ec, std::size_t bytes);
      void on_handshake(const boost::system::error_code& ec);
      bool queue_has_room() const;
      void begin_write();
      void on_write(const boost::system::error_code& ec, std::size_t bytes);
      void end_flush();
      void on_read_throttle(const boost::system::error_code& ec);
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
      boost::asio::steady_timer m_timeout_timer;
      boost::asio::steady_timer m_read_throttle_timer;
      boost::asio::steady_timer m_write_throttle_timer;
      self_ptr m_self;
      bool m_local;
      bool m_registered;
      std::string m_host;
      typename std::list<std::weak_ptr<connection>>::iterator m_registry_entry;
      // Where TLS records are read to; made when TLS starts.
      std::unique_ptr<std::array<char, tls_read_size>> m_tls_buffer;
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
        m_timeout_timer(io_context),
        m_read_throttle_timer(io_context),
        m_write_throttle_timer(io_context),
        m_self(),
        m_local(false),
        m_registered(false),
        m_host(),
        m_registry_entry(),
        m_tls_buffer(),
        m_s(),
        m_handler(this, *state, m_context)
    {
      if constexpr (detail::has_send_room_check<t_protocol_handler>::value)
      {
        // Asked on the connection's thread, without the state lock held.
        m_handler.set_send_room_check([this] {
          lock_t lock(m_s.lock);
          return queue_has_room();
        });
      }
    }

    template <class t_protocol_handler>
    connection<t_protocol_handler>::~connection()
    {
      if (m_registered)
      {
        registry& connections = state().connections;
        std::lock_guard<std::mutex> guard(connections.lock);
        connections.started.erase(m_registry_entry);
      }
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
    void connection<t_protocol_handler>::clear_queue()
    {
      m_s.queue.clear();
      m_s.queue_head = 0;
      m_s.queued_bytes = 0;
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
      if (m_s.status == status_running && handler_awaits_answer())
      {
        // The answer is being made: the wait is the server's, not the
        // peer's.
        arm_timeout(idle_timeout(), false);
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
      {
        lock_t lock(m_s.lock);
        if (m_s.status != status_idle)
          return false;
      }

      boost::system::error_code ec;
      if (real_remote.empty())
      {
        const auto remote = socket().remote_endpoint(ec);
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

      if (state().connection_filter && !state().connection_filter->is_remote_host_allowed(real_remote))
        return false;
      // Nothing else knows this connection yet: the admission, which may
      // close others, runs without its lock.
      m_host = real_remote.host_str();
      if (is_income && !admit(real_remote))
      {
        refuse_with_message();
        return false;
      }

      lock_t lock(m_s.lock);
      if (m_s.status != status_idle)
        return false;
      socket().set_option(boost::asio::detail::socket_option::integer<IPPROTO_IP, IP_TOS>(get_default_tos()), ec);
      if (ec)
        return false;
      // Each answer goes out in one write; a short last segment must not
      // wait for the peer's acknowledgement of the one before.
      socket().set_option(boost::asio::ip::tcp::no_delay(true), ec);
      if (ec)
        return false;
      socket().non_blocking(true, ec);
      if (ec)
        return false;

      m_multithreaded = is_multithreaded;
      // Version-4 UUID from the system random source.
      const boost::uuids::uuid id = boost::uuids::random_generator()();
      m_context.fill_details(id, real_remote, is_income, m_ssl_support == ssl_support_t::enabled);

      host_count(1);
      m_local = real_remote.is_loopback() || real_remote.is_local();

      m_s.tls_enabled = m_ssl_support != ssl_support_t::disabled;
      m_s.tls_forced = m_ssl_support == ssl_support_t::enabled;
      m_s.connected = true;
      m_s.status = status_running;
      // The first deadline covers TLS detection, the handshake and the
      // first head, the same for every peer: a connection that says
      // nothing holds its place for seconds, not minutes.
      arm_timeout(m_local ? state().timeouts.local_first : state().timeouts.remote_first, false);

      m_s.init_pending = true;
      lock.unlock();
      m_handler.register_connection();
      {
        registry& connections = state().connections;
        std::lock_guard<std::mutex> guard(connections.lock);
        m_registry_entry = connections.started.insert(connections.started.end(), this->weak_from_this());
        m_registered = true;
      }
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
    bool connection<t_protocol_handler>::admit(const network_address& address)
    {
      i_connection_limit* const limit = state().connection_limit;
      if (!limit)
        return true;
      // A connection that only waits for a request gives its place to the
      // new one: idle and half-sent heads cannot keep requests out. Two
      // closes at most: one for the host's limit, one for the total.
      for (int closed = 0; limit->host_limit_reached(address); ++closed)
      {
        if (closed == 2 || !evict_one(m_host))
          return false;
      }
      return true;
    }

    template <class t_protocol_handler>
    bool connection<t_protocol_handler>::evict_one(const std::string& host)
    {
      if constexpr (!detail::has_unregister<t_protocol_handler>::value)
        return false;
      else
      {
        // Taken out under the lock, closed after it: a connection that dies
        // here takes the lock in its destructor.
        std::vector<self_ptr> candidates;
        {
          registry& connections = state().connections;
          std::lock_guard<std::mutex> guard(connections.lock);
          candidates.reserve(connections.started.size());
          for (const auto& entry : connections.started)
            if (self_ptr live = entry.lock())
              candidates.push_back(std::move(live));
        }
        // The same host's oldest first, then anyone's; and first of all one
        // that only waits out the delay of a refused login (a guesser's),
        // so that guessing never takes the places of clients that know the
        // password.
        std::stable_partition(candidates.begin(), candidates.end(),
                              [&host](const self_ptr& c) { return c->m_host == host; });
        for (const bool held_only : {true, false})
        {
          for (const self_ptr& candidate : candidates)
          {
            if (candidate->try_evict(held_only))
            {
              MCDEBUG("net", "Closed a connection of " << candidate->m_host
                                                       << (held_only ? " holding a delayed refusal"
                                                                     : " waiting for a request")
                                                       << ", to admit " << host);
              return true;
            }
          }
        }
        return false;
      }
    }

    template <class t_protocol_handler>
    bool connection<t_protocol_handler>::try_evict(const bool held_only)
    {
      {
        lock_t lock(m_s.lock);
        if (m_s.status != status_running || !m_s.evictable || m_s.recv_in_progress || m_s.write_pending ||
            queued_count() != 0 || m_s.init_pending || (held_only && !m_s.handler_hold))
          return false;
        force_close();
      }
      if constexpr (detail::has_unregister<t_protocol_handler>::value)
        m_handler.unregister_connection();
      return true;
    }

    template <class t_protocol_handler>
    void connection<t_protocol_handler>::close_socket_after_stop()
    {
      lock_t lock(m_s.lock);
      boost::system::error_code ignored;
      socket().close(ignored);
    }

    template <class t_protocol_handler>
    bool connection<t_protocol_handler>::owes_answer()
    {
      // A later answer holds a reference from the request until it is given;
      // giving it queues a callback before the reference goes, and the
      // callback hands over to the handler, which queues the answer, before
      // the count of callbacks falls: one of these holds at every step.
      lock_t lock(m_s.lock);
      if (m_s.status != status_running && m_s.status != status_closing)
        return false;
      return m_s.references != 0 || m_s.callbacks_pending != 0 || m_s.recv_in_progress || m_s.write_pending ||
             queued_count() != 0;
    }

    template <class t_protocol_handler>
    void connection<t_protocol_handler>::refuse_with_message()
    {
      if constexpr (detail::has_refusal_message<t_protocol_handler>::value)
      {
        // Said in plain text only where plain text may be spoken; the socket
        // is new, so the few bytes fit its buffer at once.
        if (m_ssl_support == ssl_support_t::enabled)
          return;
        const std::string message = t_protocol_handler::refusal_message();
        boost::system::error_code ec;
        socket().non_blocking(true, ec);
        if (!ec)
          socket().write_some(boost::asio::buffer(message), ec);
        socket().shutdown(boost::asio::ip::tcp::socket::shutdown_send, ec);
      }
    }

    template <class t_protocol_handler>
    void connection<t_protocol_handler>::save_dbg_log()
    {
      if (!el::Loggers::allowed(el::Level::Debug, "net"))
        return;
      lock_t lock(m_s.lock);
      const auto text = [](const boost::system::error_code& ec, const boost::asio::ip::tcp::endpoint& endpoint) {
        return ec ? std::string("<not connected>")
                  : endpoint.address().to_string() + ":" + std::to_string(endpoint.port());
      };
      boost::system::error_code remote_error, local_error;
      const auto remote = socket().remote_endpoint(remote_error);
      const auto local = socket().local_endpoint(local_error);
      MCDEBUG("net", " connection type " << static_cast<int>(m_connection_type) << " " << text(local_error, local)
                                         << " <--> " << m_context.m_peer_address.str() << " (via "
                                         << text(remote_error, remote) << ")");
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
      if (m_s.tls_enabled)
      {
        // Started at once when already on the connection's thread (the
        // usual case).
        boost::asio::dispatch(m_io_context, [self] {
          self->m_tls->async_read_some(boost::asio::buffer(*self->m_tls_buffer),
                                       [self](const boost::system::error_code& ec, std::size_t bytes) {
                                         self->on_read(ec, bytes, self->m_tls_buffer->data());
                                       });
        });
      }
      else
      {
        // Posted, never run in place: the read completes in the same call
        // when bytes are there, and the caller holds the state lock. On the
        // connection's own thread, too, so that no readiness is missed
        // between a read that found nothing and the wait that follows.
        boost::asio::post(m_io_context, [self] { self->try_read(); });
      }
    }

    template <class t_protocol_handler>
    void connection<t_protocol_handler>::try_read()
    {
      // A plain socket is read only when it has bytes, into the thread's
      // buffer; meanwhile only a wait for readiness is pending. A wait is
      // started only after a read found nothing, so no readiness is missed.
      std::array<char, 16384>& buffer = detail::thread_read_buffer();
      boost::system::error_code ec;
      const std::size_t bytes = socket().read_some(boost::asio::buffer(buffer), ec);
      if (ec == boost::asio::error::would_block || ec == boost::asio::error::try_again)
      {
        self_ptr self = this->shared_from_this();
        socket().async_wait(boost::asio::ip::tcp::socket::wait_read, [self](const boost::system::error_code& e) {
          if (e)
            self->on_read(e, 0, nullptr);
          else
            self->try_read();
        });
        return;
      }
      on_read(ec, bytes, buffer.data());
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
        lock.unlock();
        hand_over(nullptr, 0);
      }
      else
        begin_read();
    }

    template <class t_protocol_handler>
    void connection<t_protocol_handler>::on_read(const boost::system::error_code& ec, std::size_t bytes,
                                                 const char* data)
    {
      lock_t lock(m_s.lock);
      m_s.read_pending = false;
      if (m_s.read_cancelled)
      {
        m_s.read_cancelled = false;
        recheck_status();
        return;
      }
      if (!ec && bytes == 0)
      {
        // A zero-length read of a stream is its end.
        force_close();
        return;
      }
      if (ec)
      {
        // A peer that ends its side after its request still gets the answer.
        const bool end_of_stream = ec == boost::asio::error::eof || ec == boost::asio::ssl::error::stream_truncated;
        if (end_of_stream && (m_s.write_pending || queued_count() != 0))
          begin_close();
        else
          force_close();
        return;
      }

      const auto now = std::chrono::steady_clock::now();
      m_s.in_meter.record(bytes, now);
      m_context.m_receive_speed = m_s.in_meter.speed();
      m_context.m_max_receive_speed = std::max(m_context.m_max_receive_speed, m_context.m_receive_speed);
      if (m_connection_type == P2P)
      {
        std::lock_guard<boost::recursive_mutex> guard(network_throttle_manager::m_lock_get_global_throttle_in);
        network_throttle_manager::get_global_throttle_in().record_traffic_exact(bytes);
      }
      m_context.m_last_receive_time = std::time(nullptr);
      m_context.m_bytes_received += bytes;
      on_bytes_read(bytes);

      // A head has a deadline that its bytes do not move; a body earns time
      // as it arrives.
      if (!m_s.in_head)
        arm_timeout(std::chrono::microseconds(200) * bytes, true);

      // The handler runs here, on this connection's thread, without the
      // lock: `recv_in_progress` keeps every other read and hand-over away
      // until it returns, and no hop to another thread is paid per request.
      m_s.recv_in_progress = true;
      lock.unlock();
      hand_over(data, bytes);
    }

    template <class t_protocol_handler>
    void connection<t_protocol_handler>::hand_over(const char* data, std::size_t bytes)
    {
      // The bytes are not reused before the handler returns: no read is
      // started while `recv_in_progress` is set.
      bool accepted = false;
      try
      {
        accepted = m_handler.handle_recv(data, bytes);
      }
      catch (const std::exception& e)
      {
        // Left to the worker thread, it would leave `recv_in_progress` set
        // and the connection could never finish.
        MCERROR("net", "Exception in the protocol handler: " << e.what());
      }
      // The handler keeps what it needs: the read buffer (the thread's, or
      // the connection's for TLS) holds none of a request afterwards.
      if (bytes != 0)
        memwipe(const_cast<char*>(data), bytes);
      lock_t lock(m_s.lock);
      m_s.recv_in_progress = false;
      if (m_s.status == status_aborting)
        finish_abort();
      else if (m_s.status == status_closing)
        finish_close();
      else if (!accepted)
        begin_close();
      else
      {
        follow_request_phase();
        if (!queue_has_room())
        {
          m_s.read_paused = true;
          m_s.evictable = false;
        }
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
              boost::asio::post(m_io_context, [self] { self->hand_over(nullptr, 0); });
              return;
            }
          }
          begin_read();
        }
      }
    }

    template <class t_protocol_handler>
    void connection<t_protocol_handler>::follow_request_phase()
    {
      if constexpr (detail::has_request_phase<t_protocol_handler>::value)
      {
        const request_phase phase = m_handler.request_phase();
        m_s.evictable = phase != request_phase::busy;
        if (phase == request_phase::head)
        {
          // The first byte of a head starts its deadline.
          if (!m_s.in_head)
          {
            m_s.in_head = true;
            arm_timeout(m_local ? state().timeouts.local_first : state().timeouts.remote_first, false);
          }
        }
        else if (m_s.in_head)
        {
          m_s.in_head = false;
          // A body gets a fresh period, then earns time as it arrives; an
          // answered request leaves the deadline to its answer's write.
          if (phase == request_phase::busy)
            arm_timeout(m_local ? state().timeouts.local_first : state().timeouts.remote_first, false);
        }
      }
      else
      {
        m_s.in_head = false;
        m_s.evictable = false;
      }
    }

    template <class t_protocol_handler>
    bool connection<t_protocol_handler>::handler_awaits_answer() const
    {
      if constexpr (detail::has_awaited_answer<t_protocol_handler>::value)
        return m_handler.awaiting_answer();
      return false;
    }

    template <class t_protocol_handler>
    bool connection<t_protocol_handler>::hold_for_handler()
    {
      // An answer made on another thread: nothing is read until it is
      // there; its giver queues the call that sends it.
      if (handler_awaits_answer())
        return true;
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
        // What is held is a refusal: the connection may be closed in its
        // stead to make room, or a delay meant to slow guessing would keep
        // out every client of the host.
        m_s.evictable = true;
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
        boost::asio::dispatch(m_io_context, [self] {
          boost::asio::async_read(self->socket(), boost::asio::buffer(self->m_s.detected),
                                  [self](const boost::system::error_code& ec, std::size_t n) { self->on_detection(ec, n); });
        });
        return;
      }

      m_s.handshake_pending = true;
      const bool detected = m_s.tls_detected;
      // Posted: the stream is made under the state lock, which the caller
      // holds.
      boost::asio::post(m_io_context, [self, detected] {
        auto handler = [self](const boost::system::error_code& ec, std::size_t) { self->on_handshake(ec); };
        try
        {
          {
            lock_t lock(self->m_s.lock);
            self->get_ssl_stream();
            if (!self->m_tls_buffer)
              self->m_tls_buffer.reset(new std::array<char, tls_read_size>());
          }
          self->m_state->ssl_options.configure(*self->m_tls, boost::asio::ssl::stream_base::server);
        }
        catch (const boost::system::system_error& e)
        {
          boost::asio::post(self->m_io_context, [self, code = e.code()] { self->on_handshake(code); });
          return;
        }
        self->m_tls->async_handshake(boost::asio::ssl::stream_base::server,
                                     boost::asio::buffer(self->m_s.detected.data(), detected ? tls_detection_size : 0),
                                     std::move(handler));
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
      if (is_ssl(m_s.detected.data(), bytes))
      {
        m_s.tls_detected = true;
        begin_handshake();
        return;
      }
      // Plain text: the nine bytes are the start of the first request.
      m_s.tls_enabled = false;
      m_s.recv_in_progress = true;
      self_ptr self = this->shared_from_this();
      boost::asio::post(m_io_context, [self, bytes] {
        self->hand_over(reinterpret_cast<const char*>(self->m_s.detected.data()), bytes);
      });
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
        MCDEBUG("net", "Send queue full (" << queued_count() << " messages, " << m_s.queued_bytes
                                           << " bytes), closing the connection");
        begin_close();
        return false;
      }

      if (m_connection_type == RPC || message.size() <= whole_message_limit)
      {
        m_s.queued_bytes += message.size();
        m_s.queue.emplace_back(std::move(message));
      }
      else
      {
        while (!message.empty())
        {
          byte_slice piece = message.take_slice(slice_size);
          m_s.queued_bytes += piece.size();
          m_s.queue.emplace_back(std::move(piece));
        }
      }
      m_s.evictable = false;
      begin_write();
      return true;
    }

    template <class t_protocol_handler>
    bool connection<t_protocol_handler>::queue_has_room() const
    {
      // The message being added is not counted: one answer of any size
      // always passes, only a queue already past a limit refuses.
      return queued_count() <= queue_length_limit &&
             m_s.queued_bytes <= static_cast<const shared_state&>(*m_state).response_soft_limit;
    }

    template <class t_protocol_handler>
    void connection<t_protocol_handler>::begin_write()
    {
      if (m_s.write_throttle.waiting || m_s.write_pending || queued_count() == 0 ||
          (m_s.tls_enabled && !m_s.tls_handshaked))
        return;
      self_ptr self = this->shared_from_this();

      if (m_connection_type == P2P)
      {
        double delay;
        {
          std::lock_guard<boost::recursive_mutex> guard(network_throttle_manager::m_lock_get_global_throttle_out);
          delay = network_throttle_manager::get_global_throttle_out().sleep_time_after_tick(
            m_s.queue[m_s.queue_head].size());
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
      const byte_slice& slice = m_s.queue[m_s.queue_head];
      const auto buffer = boost::asio::buffer(slice.data(), slice.size());
      boost::asio::dispatch(m_io_context, [self, tls, buffer] {
        auto handler = [self](const boost::system::error_code& ec, std::size_t bytes) { self->on_write(ec, bytes); };
        if (tls)
          boost::asio::async_write(*self->m_tls, buffer, std::move(handler));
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
        clear_queue();
        recheck_status();
        return;
      }
      if (ec)
      {
        clear_queue();
        if (m_s.status == status_running)
          begin_close();
        else
          end_flush();
        return;
      }

      m_s.out_meter.record(bytes, std::chrono::steady_clock::now());
      m_context.m_send_speed = m_s.out_meter.speed();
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

      if (queued_count() != 0)
      {
        const std::uint64_t size = m_s.queue[m_s.queue_head].size();
        // The slice goes now: its answer's memory is given back at once.
        m_s.queue[m_s.queue_head] = byte_slice{};
        ++m_s.queue_head;
        m_s.queued_bytes -= std::min(m_s.queued_bytes, size);
        if (m_s.queue_head == m_s.queue.size())
        {
          m_s.queue.clear();
          m_s.queue_head = 0;
        }
      }
      begin_write();
      if (m_s.status != status_running)
        end_flush();
      else
      {
        if (queued_count() == 0 && !m_s.read_paused && !m_s.recv_in_progress && !m_s.handler_hold)
        {
          if constexpr (detail::has_request_phase<t_protocol_handler>::value)
            m_s.evictable = m_handler.request_phase() != request_phase::busy;
        }
        if (m_s.read_paused && queue_has_room())
        {
          m_s.read_paused = false;
          if constexpr (detail::has_send_room_check<t_protocol_handler>::value)
          {
            // The handler may hold requests it left unanswered while the
            // queue was full: they go first, then reading resumes.
            m_s.recv_in_progress = true;
            self_ptr self = this->shared_from_this();
            boost::asio::post(m_io_context, [self] { self->hand_over(nullptr, 0); });
          }
          else
            begin_read();
        }
      }
    }

    template <class t_protocol_handler>
    void connection<t_protocol_handler>::end_flush()
    {
      // The flush deadline of an orderly close goes once the queue is
      // written, which lets the close proceed.
      if (!m_s.write_pending && queued_count() == 0)
        cancel_timeout();
      recheck_status();
    }

    template <class t_protocol_handler>
    void connection<t_protocol_handler>::begin_close()
    {
      if (m_s.status != status_running)
        return;
      m_s.status = status_closing;
      m_s.evictable = false;
      cancel_timeout();
      // An orderly close first delivers what is queued (the answer that asked
      // for the close, for one), within one idle time-out; only an abort
      // drops it.
      cancel_pending_io(false);
      if (m_s.write_pending || queued_count() != 0)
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
      m_s.evictable = false;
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
        // After every step already posted to the connection's thread, so an
        // operation about to start is cancelled too.
        self_ptr self = this->shared_from_this();
        boost::asio::post(m_io_context, [self] {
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
      if (!abort && (m_s.write_pending || queued_count() != 0))
        return;
      if (m_s.status == status_finished)
        return;
      if (m_s.connected)
      {
        if (!abort && m_s.tls_enabled && m_tls)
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
      boost::asio::post(m_io_context, [self, orderly] {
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
      boost::asio::post(m_io_context, [self] {
        self->m_tls->async_shutdown([self](const boost::system::error_code&) { self->on_tls_shutdown(); });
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
      boost::asio::post(m_io_context, [self] {
        self->m_handler.handle_qued_callback();
        lock_t lock(self->m_s.lock);
        --self->m_s.callbacks_pending;
        if (self->m_s.status == status_aborting)
          self->finish_abort();
        else if (self->m_s.status == status_closing)
          self->finish_close();
        else if constexpr (detail::has_awaited_answer<t_protocol_handler>::value)
        {
          // An answer made on another thread may be there: the handler
          // sends it and goes on with what it holds, as after a read.
          if (self->m_s.status == status_running && !self->m_s.recv_in_progress)
          {
            self->m_s.recv_in_progress = true;
            lock.unlock();
            self->hand_over(nullptr, 0);
          }
        }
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

      // One I/O context per worker thread: each connection stays on the
      // thread of its context, so no two threads contend for one event loop
      // and a connection's steps need no strand. The first one also runs
      // the accepts and the periodic callbacks.
      struct io_owner
      {
        io_owner() : io(1), work(boost::asio::make_work_guard(io)) {}
        boost::asio::io_context io;
        boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work;
      };

      // The connections that owed an answer when a stop after the answers
      // was asked, and when the stop comes anyway.
      struct answers_wait
      {
        explicit answers_wait(boost::asio::io_context& io) : timer(io) {}
        boost::asio::steady_timer timer;
        std::vector<std::weak_ptr<connection_t>> owing;
        std::chrono::steady_clock::time_point deadline;
      };
      // How often they are looked at.
      static constexpr std::chrono::milliseconds answers_poll{10};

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
          m_workers(),
          m_io(add_worker()),
          m_acceptor(m_io),
          m_acceptor_ipv6(m_io),
          m_default_remote(),
          m_stop_requested(false),
          m_stop_after_answers(false),
          m_port(0),
          m_port_ipv6(0),
          m_use_ipv6(false),
          m_require_ipv4(true),
          m_thread_name_prefix("NET"),
          m_threads_count(0),
          m_thread_index(0),
          m_next_worker(0),
          m_server_type(type)
      {}

      boost::asio::io_context& add_worker()
      {
        m_workers.emplace_back(new io_owner());
        return m_workers.back()->io;
      }

      // The context of the next accepted connection, in turn.
      boost::asio::io_context& next_io()
      {
        std::lock_guard<std::mutex> guard(m_workers_lock);
        return m_workers[m_next_worker++ % m_workers.size()]->io;
      }

      bool init_server(std::uint32_t port, const std::string& address, std::uint32_t port_ipv6,
                       const std::string& address_ipv6, bool use_ipv6, bool require_ipv4, ssl_options_t ssl_options);
      bool listen(boost::asio::ip::tcp::acceptor& acceptor, connection_ptr& pending, const std::string& address,
                  std::uint32_t port, std::uint32_t& bound_port, bool ipv6);
      void accept_next(connection_ptr& pending, bool ipv6, ssl_support_t ssl_support);
      void handle_accept(const boost::system::error_code& e, bool ipv6);
      bool run_server(std::size_t threads_count, bool wait, const boost::thread::attributes& attrs);
      bool worker_thread(std::size_t worker);
      void send_stop_signal();
      void send_stop_signal_after_answers(std::chrono::milliseconds bound);
      void wait_for_answers(const std::shared_ptr<answers_wait>& wait);
      bool timed_wait_server_stop(std::uint64_t wait_mseconds);
      bool close_sockets();
      void on_idle_timer(const std::shared_ptr<idle_callback_context>& context);

      std::map<std::string, connection_type> m_server_types;
      std::shared_ptr<shared_state> m_state;
      std::mutex m_workers_lock;  // guards the list, not the contexts
      std::vector<std::unique_ptr<io_owner>> m_workers;
      boost::asio::io_context& m_io;  // the first worker's
      boost::asio::ip::tcp::acceptor m_acceptor;
      boost::asio::ip::tcp::acceptor m_acceptor_ipv6;
      network_address m_default_remote;
      std::atomic<bool> m_stop_requested;
      std::atomic<bool> m_stop_after_answers;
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
      std::size_t m_next_worker;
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
      // A failure names the address and port it was for, and why in the
      // system's words ("Address already in use"), not where in the library.
      const bool bracketed = address.find(':') != std::string::npos && address.front() != '[';
      const std::string where = (bracketed ? "[" + address + "]" : address) + ":" + std::to_string(port);
      try
      {
        // Ports beyond 16 bits do not exist; the resolver would wrap them.
        if (port > 65535)
          throw std::runtime_error("no such port");
        boost::asio::ip::tcp::resolver resolver(m_io);
        const auto results =
          resolver.resolve(address, std::to_string(port), boost::asio::ip::tcp::resolver::canonical_name);
        if (results.empty())
          throw std::runtime_error("the address resolves to nothing");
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
      }
      catch (const boost::system::system_error& e)
      {
        throw std::runtime_error(where + ": " + e.code().message());
      }
      catch (const std::exception& e)
      {
        throw std::runtime_error(where + ": " + e.what());
      }
      MCDEBUG("net", (ipv6 ? "start accept (IPv6)" : "start accept (IPv4)"));
      accept_next(pending, ipv6, m_state->ssl_options.support);
      return true;
    }

    template <class t_protocol_handler>
    void boosted_tcp_server<t_protocol_handler>::impl::accept_next(connection_ptr& pending, bool ipv6,
                                                                   ssl_support_t ssl_support)
    {
      pending = std::make_shared<connection_t>(next_io(), m_state, m_server_type, ssl_support);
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
        m_stop_after_answers = false;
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
          MCERROR("net", "Failed to bind IPv4 " << ipv4_failure);
          if (require_ipv4)
            throw std::runtime_error("Failed to bind IPv4 " + ipv4_failure + " (IPv4 is required)");
          // A server that listens nowhere has not started.
          if (!use_ipv6)
            throw std::runtime_error("Failed to bind IPv4 " + ipv4_failure + ", and no IPv6 in use");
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
            MCERROR("net", "Failed to bind IPv6 " << ipv6_failure);
            if (!ipv4_failure.empty())
              throw std::runtime_error("Failed to bind IPv4 " + ipv4_failure + ", and IPv6 " + ipv6_failure);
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
            std::lock_guard<std::mutex> guard(m_workers_lock);
            while (m_workers.size() < threads_count)
              add_worker();
          }
          {
            std::lock_guard<boost::recursive_mutex> guard(m_threads_lock);
            for (std::size_t i = 0; i < threads_count; ++i)
            {
              auto thread = std::make_shared<boost::thread>(attrs, [this, i] { worker_thread(i); });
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
    bool boosted_tcp_server<t_protocol_handler>::impl::worker_thread(std::size_t worker)
    {
      try
      {
        const std::uint32_t number = m_thread_index++;
        detail::name_this_thread("[" + m_thread_name_prefix + std::to_string(number) + "]");
        boost::asio::io_context* io = nullptr;
        {
          std::lock_guard<std::mutex> guard(m_workers_lock);
          io = &m_workers[worker % m_workers.size()]->io;
        }
        while (!m_stop_requested)
        {
          try
          {
            io->run();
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
        std::lock_guard<std::mutex> guard(m_workers_lock);
        for (const auto& worker : m_workers)
          worker->io.stop();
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
    void boosted_tcp_server<t_protocol_handler>::send_stop_signal_after_answers(std::chrono::milliseconds bound)
    {
      m_impl->send_stop_signal_after_answers(bound);
    }

    template <class t_protocol_handler>
    void boosted_tcp_server<t_protocol_handler>::impl::send_stop_signal_after_answers(std::chrono::milliseconds bound)
    {
      if (m_stop_requested || m_stop_after_answers.exchange(true))
        return;
      try
      {
        auto wait = std::make_shared<answers_wait>(m_io);
        wait->deadline = std::chrono::steady_clock::now() + bound;
        {
          std::lock_guard<std::mutex> guard(m_state->connections.lock);
          wait->owing.assign(m_state->connections.started.begin(), m_state->connections.started.end());
        }
        // Those that owe nothing now leave the list at once, and never come
        // back to it: a request that comes later does not hold the stop.
        wait_for_answers(wait);
      }
      catch (const std::exception& e)
      {
        MCERROR("net", "Stopping without waiting for the answers owed: " << e.what());
        send_stop_signal();
      }
    }

    template <class t_protocol_handler>
    void boosted_tcp_server<t_protocol_handler>::impl::wait_for_answers(const std::shared_ptr<answers_wait>& wait)
    {
      if (m_stop_requested)
        return;
      auto& owing = wait->owing;
      owing.erase(std::remove_if(owing.begin(), owing.end(),
                                 [](const std::weak_ptr<connection_t>& weak) {
                                   const connection_ptr c = weak.lock();
                                   return !c || !c->owes_answer();
                                 }),
                  owing.end());
      const auto now = std::chrono::steady_clock::now();
      if (owing.empty() || now >= wait->deadline)
      {
        if (!owing.empty())
          MCWARNING("net", "Stopping with the answers of " << owing.size() << " connection(s) not written out in time");
        send_stop_signal();
        return;
      }
      wait->timer.expires_after(std::min<std::chrono::steady_clock::duration>(answers_poll, wait->deadline - now));
      wait->timer.async_wait([this, wait](const boost::system::error_code&) { wait_for_answers(wait); });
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
    bool boosted_tcp_server<t_protocol_handler>::close_sockets()
    {
      return m_impl->close_sockets();
    }

    template <class t_protocol_handler>
    bool boosted_tcp_server<t_protocol_handler>::impl::close_sockets()
    {
      std::lock_guard<boost::recursive_mutex> guard(m_threads_lock);
      if (!m_stop_requested)
        return false;
      for (const auto& thread : m_threads)
        if (thread->joinable())
          return false;
      // No thread runs a context now, and none will: what the contexts hold
      // is touched from here alone. A close cancels the operations pending
      // on a socket; their handlers stay queued, never run, and go with the
      // contexts.
      boost::system::error_code ignored;
      m_acceptor.close(ignored);
      m_acceptor_ipv6.close(ignored);
      for (connection_ptr* pending : {&m_new_connection, &m_new_connection_ipv6})
        if (*pending)
          (*pending)->close_socket_after_stop();
      std::vector<connection_ptr> connections;
      {
        std::lock_guard<std::mutex> registry_guard(m_state->connections.lock);
        for (const auto& entry : m_state->connections.started)
          if (connection_ptr live = entry.lock())
            connections.push_back(std::move(live));
      }
      // Closed after the registry's lock: a connection that dies here takes
      // it in its destructor.
      for (const connection_ptr& c : connections)
        c->close_socket_after_stop();
      MCDEBUG("net", "Closed the listening sockets and " << connections.size() << " connection(s) after the stop");
      return true;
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

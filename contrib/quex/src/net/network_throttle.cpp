#include "net/network_throttle.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <fstream>
#include <iomanip>
#include <mutex>
#include <numeric>
#include <sstream>
#include <stdexcept>

#include "log.h"

#undef QUEX_DEFAULT_LOG_CATEGORY
#define QUEX_DEFAULT_LOG_CATEGORY "net.throttle"

namespace quex
{
  namespace net_utils
  {
    namespace
    {
      std::size_t checked_window(int window_size)
      {
        if (window_size == -1)
          return 10;
        // Zero and negative sizes are refused like the history refuses a
        // size beyond its maximum.
        if (window_size < 1)
          throw std::length_error("circular_buffer");
        return static_cast<std::size_t>(window_size);
      }
    }

    network_throttle::network_throttle(const std::string& short_name, const std::string& name, int window_size)
      : m_target_speed(16.0 * 1024),
        m_packet_overhead(128),
        m_min_segment(256),
        m_max_segment(1024 * 1024),
        m_window_size(checked_window(window_size)),
        m_slot_size(1.0),
        m_history(m_window_size, 0),
        m_last_sample_time(0),
        m_start_time(0),
        m_any_packet_seen(false),
        m_total_packets(0),
        m_total_bytes(0),
        m_short_name(short_name)
    {
      set_display_name(name);
    }

    void network_throttle::set_display_name(const std::string& name) { m_name = name; }

    void network_throttle::set_target_speed(network_speed_kbps target)
    {
      m_target_speed = target * 1024;
      MINFO("Setting LIMIT: " << target << " kbps");
    }

    network_speed_kbps network_throttle::get_target_speed_kbps() const { return m_target_speed / 1024; }

    void network_throttle::record_traffic_exact(std::size_t packet_size) { _handle_trafic_exact(packet_size, packet_size); }

    void network_throttle::record_traffic_tcp(std::size_t packet_size)
    {
      const std::uint64_t counted = std::max<std::uint64_t>(m_min_segment, packet_size + m_packet_overhead);
      _handle_trafic_exact(static_cast<std::size_t>(counted), packet_size);
    }

    double network_throttle::now_seconds() const
    {
      const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                        std::chrono::steady_clock::now().time_since_epoch())
                        .count();
      return static_cast<double>(ns / 1000000) / 1000.0;
    }

    double network_throttle::slot_start(double t) const { return std::floor(t); }

    void network_throttle::tick()
    {
      const double now = now_seconds();
      if (!m_any_packet_seen)
        m_start_time = now;

      const double current = slot_start(now);
      double last = slot_start(m_last_sample_time);

      // After a pause longer than the window every slot would be pushed out
      // anyway: skip straight to the last `window` pushes.
      if (m_any_packet_seen && last + static_cast<double>(m_window_size) < current)
      {
        const double skipped = current - last - static_cast<double>(m_window_size);
        m_last_sample_time += skipped;
        last = slot_start(m_last_sample_time);
      }

      while (!m_any_packet_seen || last < current)
      {
        MTRACE("Moving counter buffer by 1 second " << last << " < " << current << " (last time "
                                                    << m_last_sample_time << ")");
        m_history.push_front(0);
        if (!m_any_packet_seen)
          m_last_sample_time = now;
        m_last_sample_time += 1;
        last = slot_start(m_last_sample_time);
        m_any_packet_seen = true;
      }
      m_last_sample_time = now;
    }

    void network_throttle::_handle_trafic_exact(std::size_t counted_size, std::size_t actual_size)
    {
      tick();
      // The two estimates of the record describe the window before this
      // packet; they are only worked out when the record is written.
      const bool trace = el::Loggers::allowed(el::Level::Trace, QUEX_DEFAULT_LOG_CATEGORY);
      calculate_times_struct a{}, b{};
      if (trace)
      {
        calculate_times(counted_size, a, false, -1);
        calculate_times(counted_size, b, false, 5);
      }
      m_history.front() += counted_size;
      ++m_total_packets;
      m_total_bytes += counted_size;

      if (trace)
      {
        std::ostringstream text;
        text << "Throttle " << m_name << ": packet of ~" << counted_size << "b "
             << " (from " << actual_size << " b)"
             << " Speed AVG=" << std::setw(4) << static_cast<long long>(a.average / 1024) << "[w=" << a.window << "]"
             << " " << std::setw(4) << static_cast<long long>(b.average / 1024) << "[w=" << b.window << "]"
             << " / "
             << " Limit=" << static_cast<long long>(m_target_speed / 1024) << " KiB/sec "
             << " " << history_text();
        MTRACE(text.str());
      }
    }

    std::string network_throttle::history_text() const
    {
      std::ostringstream text;
      text << "[";
      for (const auto slot : m_history)
        text << slot << " ";
      text << "]";
      return text.str();
    }

    void network_throttle::calculate_times(std::size_t packet_size, calculate_times_struct& result, bool debug,
                                           double forced_window) const
    {
      const double window = static_cast<double>(m_window_size);
      // A forced window only ever widens the measurement.
      const double W = std::max(window, forced_window > 0 ? forced_window : window);

      if (!m_any_packet_seen)
      {
        result.window = 0;
        result.average = 0;
        result.delay = 0;
        result.recommended_size = static_cast<double>(m_min_segment);
        return;
      }

      const double Wgood = (W - 1) * m_slot_size + (m_last_sample_time - slot_start(m_last_sample_time));
      // A young throttle measures over its own life, never less than a slot.
      result.window = std::max(m_slot_size, std::min(now_seconds() - m_start_time, Wgood));

      const double E = static_cast<double>(std::accumulate(m_history.begin(), m_history.end(), std::uint64_t(0)));
      const double M = m_target_speed;
      const double P = static_cast<double>(packet_size);
      result.average = E / result.window;
      result.delay = 0.8 * (E - M * result.window) / M + 0.2 * (E + P - M * result.window) / M;
      if (E == 0 && result.delay >= 0)
        result.delay = 0;
      result.recommended_size = M * result.window - E;

      if (debug && el::Loggers::allowed(el::Level::Trace, QUEX_DEFAULT_LOG_CATEGORY))
      {
        std::ostringstream text;
        const auto n = [&text](double v) -> std::ostringstream& {
          text << std::setw(8) << v;
          return text;
        };
        text << (result.delay > 0 ? "SLEEP" : "") << "dbg " << m_name << ": "
             << "speed is A=";
        n(result.average) << " vs Max=";
        n(M) << "  so sleep: D=";
        n(result.delay) << " sec E=";
        n(E) << " (Enow=";
        n(E + P) << ") M=";
        n(M) << " W=";
        n(result.window) << " R=";
        n(result.recommended_size) << " Wgood";
        n(W + 1) << " History: " << history_text() << " m_last_sample_time=";
        n(m_last_sample_time);
        MTRACE(text.str());
      }
    }

    double network_throttle::sleep_time_for(std::size_t packet_size) const
    {
      calculate_times_struct result;
      calculate_times(packet_size, result, true, static_cast<double>(m_window_size));
      return result.delay;
    }

    double network_throttle::sleep_time_after_tick(std::size_t packet_size)
    {
      tick();
      return sleep_time_for(packet_size);
    }

    std::size_t network_throttle::recommended_transfer_size_for_window(double forced_window) const
    {
      calculate_times_struct result;
      calculate_times(0, result, true, forced_window);
      double size = result.recommended_size + static_cast<double>(m_packet_overhead);
      size = std::min(std::max(size, 0.0), static_cast<double>(m_max_segment));
      return static_cast<std::size_t>(size);
    }

    std::size_t network_throttle::recommended_transfer_size() const
    {
      const std::size_t r1 = recommended_transfer_size_for_window(-1);
      const std::size_t r2 = recommended_transfer_size_for_window(static_cast<double>(m_window_size / 2));
      const std::size_t r3 = recommended_transfer_size_for_window(5);
      const std::size_t rmin = std::min({r1, r2, r3});
      return (20 * r1 + 10 * r2 + 10 * r3 + 10 * rmin) / 50;
    }

    double network_throttle::current_speed() const
    {
      if (m_history.empty() || m_slot_size == 0 || m_history.size() < 2)
        return 0;
      // Every slot but the oldest; summed wide so that fast links do not
      // wrap the total.
      std::uint64_t bytes = 0;
      for (std::size_t i = 0; i + 1 < m_history.size(); ++i)
        bytes += m_history[i];
      return static_cast<double>(bytes) / (m_slot_size * static_cast<double>(m_history.size() - 1));
    }

    void network_throttle::get_totals(std::uint64_t& packets, std::uint64_t& bytes) const
    {
      packets = m_total_packets;
      bytes = m_total_bytes;
    }

    void network_throttle::logger_handle_net(const std::string& filename, double time, std::size_t size)
    {
      static std::mutex file_lock;
      std::lock_guard<std::mutex> guard(file_lock);
      std::ofstream file(filename, std::ios::app);
      if (!file)
      {
        MWARNING("Can't open file " << filename);
        return;
      }
      file << static_cast<long long>(time) << " " << std::setprecision(6) << static_cast<double>(size / 1024) << "\n";
    }
  }
}

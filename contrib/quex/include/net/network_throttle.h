// A bandwidth meter and limiter for one direction of traffic: bytes are
// counted into one-second slots of a short sliding window, and a sender asks
// how long to wait so that the average over the window stays at or below the
// target speed. A throttle holds no lock; its owner serialises access.
#pragma once

#include <cstdint>
#include <string>

#include <boost/circular_buffer.hpp>

namespace quex
{
  namespace net_utils
  {
    // KiB (1024 bytes) per second.
    using network_speed_kbps = double;

    struct calculate_times_struct
    {
      double average;           // bytes per second over the window
      double window;            // seconds measured
      double delay;             // seconds to wait; zero or less: none
      double recommended_size;  // bytes that would still fit the target
    };

    class network_throttle
    {
    public:
      // A window of -1 selects 10 one-second slots.
      network_throttle(const std::string& short_name, const std::string& name, int window_size = -1);
      virtual ~network_throttle() = default;

      virtual void set_display_name(const std::string& name);
      virtual void set_target_speed(network_speed_kbps target);
      virtual network_speed_kbps get_target_speed_kbps() const;

      // Counts exactly `packet_size` bytes.
      virtual void record_traffic_exact(std::size_t packet_size);
      // Counts a TCP packet: its size plus the per-packet overhead, at least
      // the smallest segment.
      virtual void record_traffic_tcp(std::size_t packet_size);

      virtual void tick();
      virtual void calculate_times(std::size_t packet_size, calculate_times_struct& result, bool debug,
                                   double forced_window) const;
      virtual double sleep_time_for(std::size_t packet_size) const;
      // What a sender asks before each send.
      virtual double sleep_time_after_tick(std::size_t packet_size);
      virtual std::size_t recommended_transfer_size() const;
      virtual std::size_t recommended_transfer_size_for_window(double forced_window) const;
      virtual double current_speed() const;
      virtual void get_totals(std::uint64_t& packets, std::uint64_t& bytes) const;
      // Appends "<time> <KiB>" to a traffic log file.
      virtual void logger_handle_net(const std::string& filename, double time, std::size_t size);

      // Monotonic seconds with millisecond resolution.
      virtual double now_seconds() const;
      virtual double slot_start(double t) const;

      const std::string& name() const noexcept { return m_name; }
      const std::string& short_name() const noexcept { return m_short_name; }
      std::size_t window_size() const noexcept { return m_window_size; }
      // Newest slot first.
      const boost::circular_buffer<std::uint64_t>& history() const noexcept { return m_history; }

    protected:
      // Counts a packet as `counted_size` bytes; `actual_size` is only logged.
      virtual void _handle_trafic_exact(std::size_t counted_size, std::size_t actual_size);

    private:
      std::string history_text() const;

      double m_target_speed;
      std::uint64_t m_packet_overhead;
      std::uint64_t m_min_segment;
      std::uint64_t m_max_segment;
      std::size_t m_window_size;
      double m_slot_size;
      boost::circular_buffer<std::uint64_t> m_history;
      double m_last_sample_time;
      double m_start_time;
      bool m_any_packet_seen;
      std::uint64_t m_total_packets;
      std::uint64_t m_total_bytes;
      std::string m_name;
      std::string m_short_name;
    };
  }
}

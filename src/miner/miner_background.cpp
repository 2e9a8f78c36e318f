#include <algorithm>
#include <boost/filesystem/operations.hpp>
#include <boost/filesystem/path.hpp>
#include <cmath>
#include <fstream>
#include <sstream>
#include <string>

#include "log.h"
#include "miner/miner.h"

#undef QUEX_DEFAULT_LOG_CATEGORY
#define QUEX_DEFAULT_LOG_CATEGORY "miner"

namespace quillstone
{
  std::atomic<bool> miner::s_power_status_reported{false};

  namespace
  {
    namespace fs = boost::filesystem;

    // Each worker count is measured this long before the next is tried.
    constexpr std::uint64_t autodetect_sample_ns = 10000000000ull;
    // A worker more must bring at least this much more hash rate.
    constexpr float autodetect_min_gain = 1.02f;
    // The monitor's sleep while background mining runs.
    constexpr std::uint64_t started_interval_seconds = 10;
    // The per-hash sleep never goes below this many milliseconds.
    constexpr std::int64_t min_extra_sleep_ms = 5;
    // The longest first line of "proc/stat" that is read.
    constexpr std::size_t max_stat_line = 65536;

    bool starts_with(const std::string& s, const char* prefix)
    {
      return s.rfind(prefix, 0) == 0;
    }

    float sample_rate(const std::pair<std::uint64_t, std::uint64_t>& sample)
    {
      return static_cast<float>(sample.second) / (static_cast<float>(sample.first) / 1e9f);
    }

    // The first line of a file, at most `limit` characters of it.
    bool read_first_line(std::ifstream& f, std::string& line, std::size_t limit)
    {
      line.clear();
      char c = 0;
      while (line.size() < limit && f.get(c) && c != '\n')
        line.push_back(c);
      return !f.bad() && (!line.empty() || !f.fail());
    }

    unsigned as_flag(bool b)
    {
      return b ? 1 : 0;
    }
  }

  std::uint8_t miner::percent_of_total(std::uint64_t part, std::uint64_t total)
  {
    // No time between two readings tells nothing: 0.
    if (total == 0)
      return 0;
    const float percent = std::ceil(static_cast<float>(part) / static_cast<float>(total) * 100.0f);
    // A share beyond the whole (counters that went backwards) is the whole.
    return static_cast<std::uint8_t>(std::min(percent, 100.0f));
  }

  bool miner::get_system_times(const miner_platform& platform, std::uint64_t& total_time, std::uint64_t& idle_time)
  {
    const std::string path = (fs::path(platform.root) / "proc/stat").string();
    boost::system::error_code ec;
    if (!fs::exists(path, ec))
    {
      MERROR("'" << path << "' file does not exist");
      return false;
    }
    std::ifstream f(path);
    if (!f)
    {
      MERROR("failed to open '" << path << "'");
      return false;
    }
    std::string line;
    read_first_line(f, line, 2 * max_stat_line);
    if (!parse_processor_times(line, total_time, idle_time))
    {
      MERROR("failed to read '" << path << "'");
      return false;
    }
    return true;
  }

  bool miner::parse_processor_times(const std::string& line, std::uint64_t& total_time, std::uint64_t& idle_time)
  {
    // The aggregate line: "cpu  user nice system idle iowait ...".
    std::istringstream fields(line);
    fields.ignore(max_stat_line, ' ');
    std::uint64_t user = 0, nice = 0, system = 0, idle = 0;
    if (!(fields >> user >> nice >> system >> idle))
      return false;
    total_time = user + nice + system + idle;
    idle_time = idle;
    return true;
  }

  bool miner::get_process_time(const miner_platform& platform, std::uint64_t& total_time)
  {
    return platform.process_time(total_time);
  }

  miner::power_state miner::on_battery_power(const miner_platform& platform)
  {
    const fs::path class_dir = fs::path(platform.root) / "sys/class/power_supply";
    power_state answer = power_state::undetermined;
    // Any file-system error (no such folder, no permission) leaves the
    // answer undetermined; none ends the caller.
    boost::system::error_code ec;
    if (fs::is_directory(class_dir, ec))
    {
      fs::directory_iterator it(class_dir, ec);
      const fs::directory_iterator end;
      for (; !ec && it != end; it.increment(ec))
      {
        const fs::path entry = it->path();
        boost::system::error_code entry_ec;
        if (!fs::is_directory(entry, entry_ec))
          continue;
        const fs::path type_file = entry / "type";
        if (!fs::is_regular_file(type_file, entry_ec))
          continue;
        std::ifstream type_stream(type_file.string());
        if (!type_stream)
        {
          MWARNING("Unable to read from \"" << type_file.string() << "\" to check power supply type");
          continue;
        }
        std::string type;
        read_first_line(type_stream, type, 256);

        if (starts_with(type, "Mains"))
        {
          const fs::path online_file = entry / "online";
          if (!fs::is_regular_file(online_file, entry_ec))
            continue;
          std::ifstream online(online_file.string());
          if (!online)
          {
            MWARNING("Unable to read from \"" << online_file.string() << "\" to check ac power supply status");
            continue;
          }
          char c = 0;
          if (online.get(c) && c == '1')
            return power_state::not_on_battery;
        }
        else if (starts_with(type, "Battery") && answer == power_state::undetermined)
        {
          const fs::path status_file = entry / "status";
          if (!fs::is_regular_file(status_file, entry_ec))
            continue;
          std::ifstream status_stream(status_file.string());
          if (!status_stream)
          {
            MWARNING("Unable to read from \"" << status_file.string()
                                              << "\" to check battery power supply status");
            continue;
          }
          std::string status;
          read_first_line(status_stream, status, 256);
          if (starts_with(status, "Charging") || starts_with(status, "Full"))
            answer = power_state::not_on_battery;
          else if (starts_with(status, "Discharging"))
            answer = power_state::on_battery;
        }
      }
    }
    if (answer == power_state::undetermined && !s_power_status_reported.exchange(true))
      MERROR("couldn't query power status from " << class_dir.string());
    return answer;
  }

  void miner::update_autodetection()
  {
    // Held for the whole step: a stop waits until the workers are replaced
    // and then ends the new ones, and a step after a stop finds no samples.
    std::lock_guard<quex::critical_section> lock(m_threads_lock);
    if (m_autodetect_samples.empty() || !is_mining())
      return;

    const std::uint64_t now = now_ns();
    std::pair<std::uint64_t, std::uint64_t>& last = m_autodetect_samples.back();
    const std::uint64_t elapsed = now - last.first;
    if (elapsed < autodetect_sample_ns)
      return;
    last = {elapsed, m_total_hashes.load() - last.second};
    const float rate = sample_rate(last);
    MGINFO("Mining autodetection: " << m_autodetect_samples.size() << " threads: " << rate << " H/s");

    bool settled = false;
    if (m_autodetect_samples.size() >= 2)
    {
      const float previous_rate = sample_rate(m_autodetect_samples[m_autodetect_samples.size() - 2]);
      if (previous_rate > 0 && rate / previous_rate < autodetect_min_gain)
      {
        m_thread_count.store(static_cast<std::uint32_t>(m_autodetect_samples.size() - 1));
        m_autodetect_samples.clear();
        MGINFO("Optimal number of threads seems to be " << m_thread_count.load());
        settled = true;
      }
    }
    if (!settled)
    {
      m_autodetect_samples.emplace_back(now, m_total_hashes.load());
      m_thread_count.store(static_cast<std::uint32_t>(m_autodetect_samples.size()));
    }

    // The workers leave as for a stop and come back with the new count; the
    // monitor goes on.
    m_restarting.store(true);
    join_workers_locked();
    m_restarting.store(false);
    if (m_stop.load())
    {
      // A stop was requested while the workers left: stay stopped.
      stop_background_locked();
      m_autodetect_samples.clear();
      return;
    }
    if (spawn_workers_locked() == 0)
    {
      stop_background_locked();
      MERROR("Mining has stopped: no miner thread could get the memory to hash");
    }
  }

  bool miner::monitor_sleep(std::uint64_t seconds)
  {
    std::unique_lock<std::mutex> lock(m_sleep_mutex);
    m_sleep_cond.wait_for(lock, m_platform.monitor_second * seconds, [this] { return m_stop.load(); });
    return !m_stop.load();
  }

  bool miner::background_worker_thread()
  {
    m_background_started.store(false);
    background_readings prev;
    if (!get_system_times(m_platform, prev.total, prev.idle))
    {
      MERROR("get_system_times call failed, background mining will NOT work!");
      return false;
    }
    while (!m_stop.load())
    {
      const std::uint64_t seconds =
        m_background_started.load() ? started_interval_seconds : m_idle_interval_seconds.load();
      if (!monitor_sleep(seconds))
      {
        MDEBUG("background miner thread interrupted ");
        continue;
      }
      background_round(prev);
    }
    return true;
  }

  void miner::background_round(background_readings& prev)
  {
    const bool on_ac_power =
      m_ignore_battery.load() || on_battery_power(m_platform) == power_state::not_on_battery;
    if (!m_background_started.load())
      background_try_start(prev, on_ac_power);
    // Right after a start this measures the first second of mining.
    if (m_background_started.load())
      background_tune(prev, on_ac_power);
  }

  void miner::background_try_start(background_readings& prev, bool on_ac_power)
  {
    if (!on_ac_power)
      return;
    std::uint64_t total = 0, idle = 0;
    if (!get_system_times(m_platform, total, idle))
    {
      MERROR("get_system_times call failed");
      return;
    }
    const unsigned idle_percent = percent_of_total(idle - prev.idle, total - prev.total);
    MDEBUG("idle percentage is " << idle_percent);
    if (idle_percent >= m_idle_threshold.load())
    {
      MINFO("cpu is " << idle_percent << "% idle, idle threshold is " << unsigned(m_idle_threshold.load())
                      << "%, ac power : " << as_flag(on_ac_power) << ", background mining started, good luck!");
      {
        std::lock_guard<std::mutex> lock(m_background_started_mutex);
        m_background_started.store(true);
      }
      m_background_started_cond.notify_all();
      monitor_sleep(1);
      if (!get_process_time(m_platform, prev.process))
      {
        m_background_started.store(false);
        MERROR("get_process_time call failed!");
      }
    }
    prev.total = total;
    prev.idle = idle;
  }

  void miner::background_tune(background_readings& prev, bool on_ac_power)
  {
    std::uint64_t total = 0, idle = 0, process = 0;
    if (!get_system_times(m_platform, total, idle))
    {
      MERROR("get_system_times call failed");
      return;
    }
    if (!get_process_time(m_platform, process))
    {
      MERROR("get_process_time call failed!");
      return;
    }
    const unsigned idle_percent = percent_of_total(idle - prev.idle, total - prev.total);
    const unsigned miner_percent = percent_of_total(process - prev.process, total - prev.total);
    MDEBUG("idle percentage is " << idle_percent << "%, miner percentage is " << miner_percent
                                 << "%, ac power : " << as_flag(on_ac_power));
    if (idle_percent + miner_percent < m_idle_threshold.load() || !on_ac_power)
    {
      MINFO("cpu is " << idle_percent << "% idle, idle threshold is " << unsigned(m_idle_threshold.load())
                      << "%, ac power : " << as_flag(on_ac_power)
                      << ", background mining stopping, thanks for your contribution!");
      m_background_started.store(false);
      prev.process = 0;
    }
    else
    {
      prev.process = process;
      const std::int64_t tuned = static_cast<std::int64_t>(m_miner_extra_sleep.load()) +
                                 static_cast<std::int64_t>(miner_percent) -
                                 static_cast<std::int64_t>(m_miner_target.load());
      m_miner_extra_sleep.store(static_cast<std::uint64_t>(std::max(min_extra_sleep_ms, tuned)));
      MDEBUG("m_miner_extra_sleep " << m_miner_extra_sleep.load());
    }
    prev.total = total;
    prev.idle = idle;
  }
}

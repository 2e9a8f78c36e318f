#include <sys/stat.h>

#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "log_capture.h"
#include "miner_test_support.h"
#include "test_support.h"

using quillstone::miner;
using quillstone::miner_test_access;
using power_state = quillstone::miner::power_state;
using namespace miner_testing;

namespace
{
  std::string fixture(const std::string& name)
  {
    return kavrel_test::source_dir() + "/tests/miner/fixtures/" + name;
  }

  // A machine for the monitor: a root folder, a process time the test
  // sets, clocks the test moves, and monitor seconds of one millisecond.
  struct machine
  {
    std::string root;
    std::atomic<std::uint64_t> process_ticks{0};
    std::atomic<bool> process_time_fails{false};
    manual_clock clock;

    quillstone::miner_platform platform()
    {
      quillstone::miner_platform p;
      p.root = root;
      p.process_time = [this](std::uint64_t& t) {
        t = process_ticks.load();
        return !process_time_fails.load();
      };
      p.monotonic_ns = [this] { return clock.ns.load(); };
      p.wall_us = [this] { return clock.us.load(); };
      p.monitor_second = std::chrono::milliseconds(1);
      return p;
    }
  };

  // "proc/stat" of a temporary root, rewritten by the test.
  struct stat_file
  {
    kavrel_test::temp_dir dir;
    stat_file() { ::mkdir(dir.file("proc").c_str(), 0700); }
    void write(std::uint64_t user, std::uint64_t nice, std::uint64_t system, std::uint64_t idle)
    {
      std::ofstream(dir.file("proc/stat")) << "cpu  " << user << " " << nice << " " << system << " " << idle
                                           << " 0 0 0 0 0 0\ncpu0 1 2 3 4\n";
    }
  };
}

TEST(miner_background, percentages_round_up_and_a_zero_total_gives_zero)
{
  struct percent_case
  {
    std::uint64_t part;
    std::uint64_t total;
    unsigned percent;
  };
  const std::vector<percent_case> cases = {
    {900, 1000, 90}, {350, 1000, 35}, {1, 3, 34}, {0, 1000, 0},   {1000, 1000, 100},
    {5, 0, 0},       {0, 0, 0},       {1, 1000000, 1}, {2000, 1000, 100},
  };
  for (const percent_case& c : cases)
  {
    SCOPED_TRACE(std::to_string(c.part) + " of " + std::to_string(c.total));
    EXPECT_EQ(c.percent, miner::percent_of_total(c.part, c.total));
  }
}

TEST(miner_background, processor_times_come_from_the_first_line_of_proc_stat)
{
  machine m;
  m.root = fixture("container");
  std::uint64_t total = 0, idle = 0;
  ASSERT_TRUE(miner::get_system_times(m.platform(), total, idle));
  EXPECT_EQ(1000u, total);  // user 100 + nice 0 + system 100 + idle 800
  EXPECT_EQ(800u, idle);

  struct failing_case
  {
    const char* content;  // null: no file
    const char* logged;
  };
  const std::vector<failing_case> cases = {
    {nullptr, "file does not exist"},
    {"cpu  1 2 3\n4 5 6 7\n", "failed to read '"},
    {"cpu  1 2 x 4\n", "failed to read '"},
    {"", "failed to read '"},
  };
  for (const failing_case& c : cases)
  {
    SCOPED_TRACE(c.content == nullptr ? "none" : c.content);
    stat_file f;
    if (c.content != nullptr)
      std::ofstream(f.dir.file("proc/stat")) << c.content;
    m.root = f.dir.path();
    kavrel_test::log_capture logs("miner:ERROR");
    EXPECT_FALSE(miner::get_system_times(m.platform(), total, idle));
    EXPECT_EQ(1u, logs.count(c.logged)) << logs.all_text();
  }
}

TEST(miner_background, the_power_state_comes_from_the_power_supply_folder)
{
  struct power_case
  {
    const char* folder;
    power_state state;
  };
  const std::vector<power_case> cases = {
    {"container", power_state::undetermined},
    {"mains_online_battery_discharging", power_state::not_on_battery},
    {"on_battery", power_state::on_battery},
    {"battery_charging", power_state::not_on_battery},
    {"battery_full", power_state::not_on_battery},
    {"battery_unknown", power_state::undetermined},
    {"no_usable_entry", power_state::undetermined},
  };
  for (const power_case& c : cases)
  {
    SCOPED_TRACE(c.folder);
    machine m;
    m.root = fixture(c.folder);
    EXPECT_EQ(c.state, miner::on_battery_power(m.platform()));
  }
}

TEST(miner_background, an_undetermined_power_state_is_reported_once)
{
  miner_test_access::forget_power_report();
  machine m;
  m.root = fixture("battery_unknown");
  kavrel_test::log_capture logs("miner:ERROR");
  EXPECT_EQ(power_state::undetermined, miner::on_battery_power(m.platform()));
  EXPECT_EQ(power_state::undetermined, miner::on_battery_power(m.platform()));
  m.root = fixture("container");
  EXPECT_EQ(power_state::undetermined, miner::on_battery_power(m.platform()));
  EXPECT_EQ(1u, logs.count("couldn't query power status from " + fixture("battery_unknown") +
                           "/sys/class/power_supply"))
    << logs.all_text();
  EXPECT_EQ(1u, logs.records().size()) << logs.all_text();
}

TEST(miner_background, mining_starts_once_the_machine_is_idle_enough_on_mains_power)
{
  stat_file f;
  machine mach;
  mach.root = f.dir.path();
  fake_node node;
  miner m(&node, keccak_pow, mach.platform());
  mach.process_ticks = 4321;

  struct start_case
  {
    const char* name;
    std::uint64_t user, system, idle;  // the second reading
    bool on_ac_power;
    bool started;
  };
  // The first reading is user 100, nice 0, system 100, idle 800.
  const std::vector<start_case> cases = {
    {"idle 90 %", 150, 150, 1700, true, true},
    {"idle 89 %", 156, 155, 1689, true, false},
    {"idle 90 % on battery", 150, 150, 1700, false, false},
  };
  for (const start_case& c : cases)
  {
    SCOPED_TRACE(c.name);
    miner_test_access::set_background_started(m, false);
    miner_test_access::readings prev{1000, 800, 0};
    f.write(c.user, 0, c.system, c.idle);
    kavrel_test::log_capture logs("miner:INFO");
    miner_test_access::background_try_start(m, prev, c.on_ac_power);
    EXPECT_EQ(c.started, miner_test_access::background_started(m));
    if (c.started)
    {
      EXPECT_TRUE(logs.has("cpu is 90% idle, idle threshold is 90%, ac power : 1, background mining started, good luck!"))
        << logs.all_text();
      EXPECT_EQ(4321u, prev.process);
    }
    if (c.on_ac_power)
    {
      EXPECT_EQ(c.user + c.system + c.idle, prev.total);
      EXPECT_EQ(c.idle, prev.idle);
    }
    else
    {
      // Nothing measured: the previous reading stays.
      EXPECT_EQ(1000u, prev.total);
      EXPECT_EQ(800u, prev.idle);
    }
  }

  // No process time: not started after all.
  miner_test_access::set_background_started(m, false);
  mach.process_time_fails = true;
  miner_test_access::readings prev{1000, 800, 0};
  kavrel_test::log_capture logs("miner:ERROR");
  miner_test_access::background_try_start(m, prev, true);
  EXPECT_FALSE(miner_test_access::background_started(m));
  EXPECT_TRUE(logs.has("get_process_time call failed!")) << logs.all_text();
}

TEST(miner_background, while_mining_the_per_hash_sleep_follows_the_miner_target)
{
  stat_file f;
  machine mach;
  mach.root = f.dir.path();
  fake_node node;
  miner m(&node, keccak_pow, mach.platform());

  struct tune_case
  {
    const char* name;
    std::uint64_t idle_ticks;     // of 1000
    std::uint64_t process_ticks;  // of 1000
    std::uint64_t sleep_before;
    bool on_ac_power;
    bool still_started;
    std::uint64_t sleep_after;
  };
  const std::vector<tune_case> cases = {
    {"idle 60 %, miner 35 %: 5 ms less", 600, 350, 400, true, true, 395},
    {"idle 60 %, miner 45 %: 5 ms more", 600, 450, 400, true, true, 405},
    {"never below 5 ms", 600, 300, 7, true, true, 5},
    {"idle 50 %, miner 30 %: stop", 500, 300, 400, true, false, 400},
    {"mains power gone: stop", 600, 350, 400, false, false, 400},
  };
  for (const tune_case& c : cases)
  {
    SCOPED_TRACE(c.name);
    miner_test_access::set_background_started(m, true);
    miner_test_access::set_extra_sleep(m, c.sleep_before);
    miner_test_access::readings prev{10000, 5000, 2000};
    // 1000 ticks later.
    f.write(3000, 0, 3000 - c.idle_ticks, 5000 + c.idle_ticks);
    mach.process_ticks = 2000 + c.process_ticks;
    miner_test_access::background_tune(m, prev, c.on_ac_power);
    EXPECT_EQ(c.still_started, miner_test_access::background_started(m));
    EXPECT_EQ(c.sleep_after, miner_test_access::extra_sleep(m));
    EXPECT_EQ(11000u, prev.total);
    EXPECT_EQ(5000 + c.idle_ticks, prev.idle);
    EXPECT_EQ(c.still_started ? 2000 + c.process_ticks : 0u, prev.process);
  }
}

TEST(miner_background, a_round_on_battery_measures_nothing_unless_the_battery_is_ignored)
{
  machine mach;
  mach.root = fixture("on_battery");
  fake_node node;
  miner m(&node, keccak_pow, mach.platform());
  // The fixture has no processor times: a round that measured would fail.
  miner_test_access::readings prev{1000, 800, 0};
  kavrel_test::log_capture logs("miner:ERROR");
  miner_test_access::background_round(m, prev);
  EXPECT_TRUE(logs.empty()) << logs.all_text();
  EXPECT_EQ(1000u, prev.total);

  m.set_ignore_battery(true);
  miner_test_access::background_round(m, prev);
  EXPECT_TRUE(logs.has("get_system_times call failed")) << logs.all_text();
  EXPECT_FALSE(miner_test_access::background_started(m));
}

TEST(miner_background, workers_wait_until_the_monitor_lets_them_mine)
{
  // Readings that never change: idle is 0 %, so with the default threshold
  // mining never starts; with threshold 0 it starts at the first round.
  machine mach;
  mach.root = fixture("container");
  fake_node node;
  node.difficulty = unreachable_difficulty();
  {
    miner m(&node, keccak_pow, mach.platform());
    miner_test_access::set_extra_sleep(m, 5);
    kavrel_test::log_capture logs("global:INFO");
    ASSERT_TRUE(m.start(random_address(), 2, true, true));
    EXPECT_TRUE(miner_test_access::monitor_running(m));
    ASSERT_TRUE(wait_until([&] {
      return logs.count("background mining is enabled, but not started, waiting until start triggers") >= 2;
    }));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(0u, miner_test_access::total_hashes(m));
    // stop wakes the waiting workers and the monitor and joins them.
    EXPECT_TRUE(m.stop());
    EXPECT_FALSE(miner_test_access::monitor_running(m));
    EXPECT_FALSE(m.is_background_enabled());
    EXPECT_EQ(0u, miner_test_access::active_threads(m));
  }
  {
    miner m(&node, keccak_pow, mach.platform());
    ASSERT_TRUE(m.set_idle_threshold(0));
    miner_test_access::set_extra_sleep(m, 5);
    ASSERT_TRUE(m.start(random_address(), 2, true, true));
    ASSERT_TRUE(wait_until([&] { return miner_test_access::total_hashes(m) > 0; }));
    EXPECT_TRUE(miner_test_access::background_started(m));
    EXPECT_TRUE(m.stop());
  }
  {
    // A monitor that cannot read the processor times ends at once; the
    // workers wait until stop.
    machine bare;
    bare.root = fixture("on_battery");
    miner m(&node, keccak_pow, bare.platform());
    kavrel_test::log_capture logs("miner:ERROR");
    ASSERT_TRUE(m.start(random_address(), 1, true, true));
    ASSERT_TRUE(wait_until([&] {
      return logs.count("get_system_times call failed, background mining will NOT work!") == 1;
    }));
    EXPECT_EQ(0u, miner_test_access::total_hashes(m));
    EXPECT_TRUE(m.stop());
  }
}

TEST(miner_background, autodetection_keeps_the_last_count_that_gained_two_percent)
{
  machine mach;
  fake_node node;
  node.difficulty = unreachable_difficulty();
  miner m(&node, keccak_pow, mach.platform());
  m.pause();  // the test sets the hash counts
  ASSERT_TRUE(m.start(random_address(), 0));
  EXPECT_EQ(1u, miner_test_access::thread_handles(m));

  // Just under 10 s: nothing measured yet.
  mach.clock.advance_ms(9999);
  miner_test_access::update_autodetection(m);
  EXPECT_EQ(1u, miner_test_access::autodetect_samples(m));

  kavrel_test::log_capture logs("global:INFO");
  struct step
  {
    std::uint64_t hashes;  // over 10 s
    std::uint32_t threads_after;
  };
  // 100, 190 and 192 hashes per second for 1, 2 and 3 workers.
  const std::vector<step> steps = {{1000, 2}, {1900, 3}, {1920, 2}};
  std::uint64_t total = 0;
  mach.clock.advance_ms(1);
  for (const step& s : steps)
  {
    total += s.hashes;
    miner_test_access::set_total_hashes(m, total);
    miner_test_access::update_autodetection(m);
    EXPECT_EQ(s.threads_after, m.get_thread_count());
    EXPECT_EQ(s.threads_after, miner_test_access::thread_handles(m));
    mach.clock.advance_ms(10000);
  }
  EXPECT_EQ(0u, miner_test_access::autodetect_samples(m));
  EXPECT_TRUE(logs.has("Optimal number of threads seems to be 2")) << logs.all_text();
  EXPECT_EQ(1u, logs.count("Mining autodetection: 3 threads: 192 H/s")) << logs.all_text();

  // Done: later calls change nothing.
  miner_test_access::update_autodetection(m);
  EXPECT_EQ(2u, m.get_thread_count());
  m.resume();
  m.stop();

  // No hashes at all: the 2 % rule never applies; a worker more every 10 s.
  m.pause();
  miner_test_access::set_total_hashes(m, 0);
  ASSERT_TRUE(m.start(random_address(), 0));
  for (std::uint32_t n = 2; n <= 5; ++n)
  {
    mach.clock.advance_ms(10000);
    miner_test_access::update_autodetection(m);
    EXPECT_EQ(n, m.get_thread_count());
  }
  EXPECT_EQ(5u, miner_test_access::thread_handles(m));
  m.resume();
}

TEST(miner_background, a_stop_racing_the_thread_count_restart_leaves_no_worker)
{
  fake_node node;
  node.difficulty = unreachable_difficulty();
  machine mach;
  for (int i = 0; i < 200; ++i)
  {
    miner m(&node, keccak_pow, mach.platform());
    ASSERT_TRUE(m.start(random_address(), 0));
    mach.clock.advance_ms(10000);
    const bool requested = i % 2 == 1;  // the lock-free form every other round
    std::atomic<bool> go{false};
    std::thread restarter([&] {
      while (!go.load())
        std::this_thread::yield();
      m.on_idle();
    });
    std::thread stopper([&] {
      while (!go.load())
        std::this_thread::yield();
      if (requested)
        m.request_stop();
      else
        m.stop();
    });
    go = true;
    restarter.join();
    stopper.join();
    EXPECT_FALSE(m.is_mining());
    ASSERT_TRUE(wait_until([&] { return miner_test_access::active_threads(m) == 0; }));
    if (!requested)
      EXPECT_EQ(0u, miner_test_access::thread_handles(m));
    const std::uint64_t hashes = miner_test_access::total_hashes(m);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(hashes, miner_test_access::total_hashes(m));
  }
}

// The node's CPU miner. It keeps one block template from its handler (the
// node core), runs worker threads that try nonces on copies of it and hand
// solved blocks back, measures its hash rate, can find a good thread count
// by itself, and can mine only while the machine is idle and on mains power.
//
// Files: miner_control.cpp (options, the extra messages and their state
// file, templates, start, stop, pause, the periodic work), miner_workers.cpp
// (the worker loop and the hash rate), miner_background.cpp (background
// mining and thread-count autodetection).
//
// Threads: any thread may call the public operations. Workers are created
// by start and by the autodetection step of on_idle, and joined by stop and
// by that step, all under m_threads_lock. With background mining on, one
// monitor thread decides when the workers may hash. Every sleep of a worker
// or of the monitor is a condition-variable wait that stop cuts short.
//
// Locks: m_threads_lock may be held while m_template_lock is taken (start
// asks for the first template under it) and while m_ready_lock is (a spawn
// waits under it for its workers' scratchpads); no other miner lock nests,
// and the handler is called with at most m_threads_lock held.
//
// Extra messages: each line of the extra-messages file (base64) goes into
// the coinbase of one mined block, in order. The index of the next one is
// kept in "miner_conf.json" beside that file, written after every found
// block the chain accepted.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <list>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <boost/program_options/options_description.hpp>
#include <boost/program_options/variables_map.hpp>

#include "critical_section.h"
#include "crypto/hash.h"
#include "miner/i_miner_handler.h"
#include "miner/miner_platform.h"
#include "quillstone_basic/account_public_address.h"
#include "quillstone_basic/difficulty_type.h"
#include "quillstone_basic/network_type.h"
#include "quillstone_basic/nonce_search.h"
#include "quillstone_basic/quillstone_basic.h"

namespace quillstone
{
  class miner
  {
  public:
    enum class power_state : std::uint8_t
    {
      on_battery,
      not_on_battery,
      undetermined,
    };

    // The handler is not owned and must outlive the miner. Empty services
    // of `platform` are the machine's own.
    miner(i_miner_handler* phandler, const get_pow_hash_t& gethash, miner_platform platform = {});
    miner(const miner&) = delete;
    miner& operator=(const miner&) = delete;
    // Stops mining and joins every thread.
    ~miner();

    // Registers the miner's options; none has a default.
    static void init_options(boost::program_options::options_description& desc);
    // Reads the options: the extra messages with their state file, the
    // address to mine to once synchronised, the background settings. Starts
    // nothing. False, logged, on an unreadable messages or state file or a
    // mining address that is malformed or a subaddress.
    bool init(const boost::program_options::variables_map& vm, network_type nettype);

    // `threads_count` 0 picks the count by measuring (autodetection). False,
    // changing nothing, while mining or while workers of a requested stop
    // still run. A thread that cannot be created leaves the miner stopped
    // and throws the thread library's error. A worker that cannot get the
    // memory to hash leaves at once: mining goes on with those that could,
    // the thread count lowered to theirs (logged), or, when none could,
    // mining is stopped and the start answers false (logged).
    bool start(const account_public_address& adr, std::size_t threads_count, bool do_background = false,
               bool ignore_battery = false);
    // Ends mining and joins the workers and the monitor. Always true.
    bool stop();
    // Asks the workers to leave without waiting; stop joins them later.
    void request_stop();
    bool is_mining() const;
    // Nesting: the workers idle until every pause has its resume.
    void pause();
    void resume();

    // Asks the handler for a template paying the mining address, carrying
    // the current extra message. False, logged, when the handler refuses:
    // the workers keep the previous template.
    bool request_block_template();
    // Hands the workers a new template with a fresh random start nonce.
    bool set_block_template(const block& bl, const difficulty_type& diffic, std::uint64_t height,
                            std::uint64_t block_reward);
    // A new template while mining; true when not mining.
    bool on_block_chain_update();
    // The periodic work: template refresh every 5 s while mining, hash rate
    // every 2 s, thread-count autodetection every second. Always true.
    bool on_idle();
    // Starts mining with the settings of init when it named an address.
    void on_synchronized();

    // The search of quillstone_basic, for callers that name it here.
    static bool find_nonce_for_given_block(const get_pow_hash_t& gethash, block& bl, const difficulty_type& diffic,
                                           std::uint64_t height, const crypto::hash* seed_hash = nullptr);

    // Hashes per second of the last measurement while mining, else 0.
    std::uint64_t get_hash_rate() const;
    std::uint32_t get_thread_count() const { return m_thread_count.load(); }
    // A copy: start may change the address from another thread.
    account_public_address get_mining_address() const;
    std::uint64_t get_block_reward() const { return m_block_reward.load(); }
    void set_print_hash_rate(bool do_print) { m_print_hash_rate.store(do_print); }

    bool is_background_enabled() const { return m_background_enabled.load(); }
    bool set_background_enabled(bool value);
    bool get_ignore_battery() const { return m_ignore_battery.load(); }
    void set_ignore_battery(bool value) { m_ignore_battery.store(value); }
    // Each setter stores a value of its range and answers true, or changes
    // nothing and answers false: the idle interval 10 to 3600 seconds, the
    // idle threshold 0 to 99 %, the miner target 1 to 100 %.
    std::uint64_t get_idle_interval() const { return m_idle_interval_seconds.load(); }
    bool set_idle_interval(std::uint64_t seconds);
    std::uint8_t get_idle_threshold() const { return m_idle_threshold.load(); }
    bool set_idle_threshold(std::uint8_t percent);
    std::uint8_t get_miner_target() const { return m_miner_target.load(); }
    bool set_miner_target(std::uint8_t percent);

    // The extra-messages file's text: one entry per "\n"-separated piece
    // (empty pieces included), trimmed of white space and base64-decoded; a
    // piece that decodes to the single character "0" is an empty message.
    static std::vector<blobdata> parse_extra_messages(const std::string& text);
    // The first line of "proc/stat": a label, then user, nice, system and
    // idle ticks; total is their sum. False when four numbers do not follow.
    static bool parse_processor_times(const std::string& line, std::uint64_t& total_time, std::uint64_t& idle_time);

    // Readings of the machine for background mining. The processor times
    // are the first four fields (user, nice, system, idle) of the first
    // line of "proc/stat": total is their sum. Each logs why it fails.
    static bool get_system_times(const miner_platform& platform, std::uint64_t& total_time,
                                 std::uint64_t& idle_time);
    static bool get_process_time(const miner_platform& platform, std::uint64_t& total_time);
    // ceil(part / total * 100) in single precision; 0 for a total of 0
    // (two readings with no time between them).
    static std::uint8_t percent_of_total(std::uint64_t part, std::uint64_t total);
    // A mains adapter that is online wins; else the first battery that says
    // charging, full or discharging decides. Undetermined otherwise, which
    // is logged once per process.
    static power_state on_battery_power(const miner_platform& platform);

  private:
    struct miner_config;

    // A periodic task's pacing in microseconds of the wall clock: due when
    // more than `interval` passed since `last` (0: due at once).
    struct interval_timer
    {
      std::uint64_t last = 0;
      std::uint64_t interval = 0;
      bool due(std::uint64_t now) const { return now - last > interval; }
    };

    // The monitor's previous readings, in clock ticks.
    struct background_readings
    {
      std::uint64_t total = 0;
      std::uint64_t idle = 0;
      std::uint64_t process = 0;
    };

    // miner_workers.cpp
    bool worker_thread();
    // A new worker's word on its scratchpad, then its wait for the others':
    // true when it is to hash.
    bool report_hashing_memory(bool can_hash);
    void update_hash_rate();
    // Reports a solved block to the handler and keeps the extra-message
    // index in step with what the chain accepted.
    void on_block_solved(block& b, std::uint64_t height, const difficulty_type& diffic);
    // Sleeps of a worker; false when it is to leave its loop.
    bool worker_sleep(std::uint64_t ms);
    bool wait_for_background_start();
    bool workers_should_leave() const { return m_stop.load() || m_restarting.load(); }

    // miner_background.cpp
    void update_autodetection();
    bool background_worker_thread();
    // One measurement of the monitor after its sleep: while not started,
    // start when idle enough on mains power; once started (in the same
    // round too), stop when idle plus miner share falls below the
    // threshold or mains power is gone, else tune the per-hash sleep.
    void background_round(background_readings& prev);
    void background_try_start(background_readings& prev, bool on_ac_power);
    void background_tune(background_readings& prev, bool on_ac_power);
    // False when stop cut the sleep short.
    bool monitor_sleep(std::uint64_t seconds);

    // miner_control.cpp
    bool load_extra_messages(const std::string& path);
    void store_config();
    // Under m_threads_lock: workers for m_thread_count, numbered from 0;
    // when one cannot be created, those made are ended and the error thrown.
    // Answers how many could get the memory to hash, which becomes the
    // thread count; with none, mining is stopped.
    std::uint32_t spawn_workers_locked();
    // Under m_threads_lock: wakes every sleeping worker and joins them all.
    void join_workers_locked();
    // Under m_threads_lock: ends and joins the monitor; background off.
    void stop_background_locked();
    void wake_all();
    std::uint64_t now_ns() const { return m_platform.monotonic_ns(); }

    std::atomic<bool> m_stop{true};
    // Set while the autodetection step replaces the workers: they leave as
    // for a stop, the monitor stays.
    std::atomic<bool> m_restarting{false};
    mutable quex::critical_section m_template_lock;
    block m_template;
    std::atomic<std::uint32_t> m_template_version{0};
    std::atomic<std::uint32_t> m_start_nonce{0};
    difficulty_type m_difficulty = 0;
    std::uint64_t m_height = 0;
    std::atomic<std::uint32_t> m_next_thread_index{0};
    // Workers to run, and the nonce stride.
    std::atomic<std::uint32_t> m_thread_count{0};
    std::atomic<std::uint32_t> m_active_threads{0};
    // A spawn's workers report whether they got their scratchpads, and wait
    // for the spawn's go, under m_ready_lock (taken under m_threads_lock
    // by the spawn, alone by the workers).
    std::mutex m_ready_lock;
    std::condition_variable m_ready_cond;
    std::uint32_t m_workers_reported = 0;
    std::uint32_t m_workers_ready = 0;
    bool m_workers_go = false;
    std::atomic<std::int32_t> m_pause_count{0};
    quex::critical_section m_pause_lock;
    std::vector<std::thread> m_threads;
    quex::critical_section m_threads_lock;
    i_miner_handler* m_handler;
    get_pow_hash_t m_pow_hash;
    miner_platform m_platform;
    // Guarded by m_template_lock.
    account_public_address m_mining_address{};
    interval_timer m_template_interval{0, 5000000};
    interval_timer m_hash_rate_interval{0, 2000000};
    interval_timer m_autodetect_interval{0, 1000000};
    std::vector<blobdata> m_extra_messages;
    // The extra message the next template carries; workers that solve
    // blocks at once move it concurrently.
    std::atomic<std::uint64_t> m_extra_message_index{0};
    // Orders the writes of the state file.
    std::mutex m_config_write_lock;
    std::string m_config_dir;
    std::atomic<std::uint64_t> m_last_rate_time{0};
    std::atomic<std::uint64_t> m_hashes{0};
    std::atomic<std::uint64_t> m_total_hashes{0};
    std::atomic<std::uint64_t> m_hash_rate{0};
    quex::critical_section m_hash_rates_lock;
    std::list<std::uint64_t> m_recent_hash_rates;
    std::atomic<bool> m_print_hash_rate{false};
    bool m_start_on_sync = false;
    // (start in ns, total hashes then) while measured, (duration in ns,
    // hashes in it) once measured; sample k measures k workers. Empty:
    // autodetection off. Guarded by m_threads_lock.
    std::vector<std::pair<std::uint64_t, std::uint64_t>> m_autodetect_samples;
    std::atomic<bool> m_background_enabled{false};
    std::atomic<bool> m_ignore_battery{false};
    std::atomic<bool> m_background_started{false};
    std::mutex m_background_started_mutex;
    std::condition_variable m_background_started_cond;
    // The interruptible sleeps of workers and monitor wait here.
    std::mutex m_sleep_mutex;
    std::condition_variable m_sleep_cond;
    std::thread m_background_thread;
    std::atomic<std::uint64_t> m_idle_interval_seconds{10};
    std::atomic<std::uint8_t> m_idle_threshold{90};
    std::atomic<std::uint8_t> m_miner_target{40};
    // Milliseconds each worker sleeps before each hash in background mode.
    std::atomic<std::uint64_t> m_miner_extra_sleep{400};
    std::atomic<std::uint64_t> m_block_reward{0};
    // Whether the undetermined power state was reported (once per process).
    static std::atomic<bool> s_power_status_reported;

    friend struct miner_test_access;
  };
}

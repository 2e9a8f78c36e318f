#include <chrono>
#include <exception>
#include <iomanip>
#include <iostream>
#include <string>

#include "common/process_settings.h"
#include "crypto/slow_hash.h"
#include "debug_lock_sleep.h"
#include "el/storage.h"
#include "hex.h"
#include "log.h"
#include "miner/miner.h"
#include "quillstone_basic/block_hashing.h"
#include "quillstone_basic/difficulty.h"

#undef QUEX_DEFAULT_LOG_CATEGORY
#define QUEX_DEFAULT_LOG_CATEGORY "miner"

namespace quillstone
{
  namespace
  {
    // The first block version hashed with RandomX, whose machines a worker
    // registers for once.
    constexpr std::uint8_t randomx_major_version = 12;

    // The rates averaged for the printed hash rate.
    constexpr std::size_t recent_rates_kept = 19;

    // The worker's count in m_active_threads and its slow-hash scratchpad
    // (allocated before), released on every way out of its loop.
    class worker_presence
    {
    public:
      explicit worker_presence(std::atomic<std::uint32_t>& active) : m_active(active) { ++m_active; }
      ~worker_presence()
      {
        slow_hash_free_state();
        --m_active;
      }
      worker_presence(const worker_presence&) = delete;
      worker_presence& operator=(const worker_presence&) = delete;

    private:
      std::atomic<std::uint32_t>& m_active;
    };
  }

  bool miner::worker_sleep(std::uint64_t ms)
  {
    std::unique_lock<std::mutex> lock(m_sleep_mutex);
    m_sleep_cond.wait_for(lock, std::chrono::milliseconds(ms), [this] { return workers_should_leave(); });
    return !workers_should_leave();
  }

  bool miner::wait_for_background_start()
  {
    while (m_background_enabled.load() && !m_background_started.load())
    {
      MCINFO("global", "background mining is enabled, but not started, waiting until start triggers");
      std::unique_lock<std::mutex> lock(m_background_started_mutex);
      m_background_started_cond.wait(lock, [this] {
        return m_background_started.load() || !m_background_enabled.load() || workers_should_leave();
      });
      if (workers_should_leave())
        return false;
    }
    return !workers_should_leave();
  }

  void miner::on_block_solved(block& b, std::uint64_t height, const difficulty_type& diffic)
  {
    // Moved before the handler sees the block: adding it asks for the next
    // template, which is to carry the next message.
    m_extra_message_index.fetch_add(1);
    bool accepted = false;
    try
    {
      crypto::hash id{};
      get_block_hash(b, id);
      MGINFO_GREEN("Found block " << quex::hex_for_log(id) << " at height " << height
                                  << " for difficulty: " << diffic);
      block_verification_context bvc{};
      accepted = m_handler->handle_block_found(b, bvc) && bvc.m_added_to_main_chain;
    }
    catch (const std::exception& e)
    {
      MERROR("A found block was lost to an exception: " << e.what());
    }
    if (!accepted)
      m_extra_message_index.fetch_sub(1);
    // Written after every found block, refused ones too: another worker's
    // write may have read the index while it still counted this block, and
    // only a write after the index is back puts the file right. Each write
    // reads the index as it is then, one at a time, so the last one written
    // holds the last index.
    store_config();
  }

  bool miner::report_hashing_memory(bool can_hash)
  {
    std::unique_lock<std::mutex> lock(m_ready_lock);
    ++m_workers_reported;
    if (can_hash)
      ++m_workers_ready;
    m_ready_cond.notify_all();
    if (!can_hash)
      return false;
    m_ready_cond.wait(lock, [this] { return m_workers_go || workers_should_leave(); });
    return !workers_should_leave();
  }

  bool miner::worker_thread()
  {
    // The scratchpad first: a worker that cannot hash leaves before it
    // takes an index, and spawn_workers_locked counts those that stay.
    bool can_hash = false;
    try
    {
      slow_hash_allocate_state();
      can_hash = true;
    }
    catch (const std::exception& e)
    {
      MERROR("A miner thread cannot get the memory to hash and leaves: " << e.what());
    }
    if (!report_hashing_memory(can_hash))
    {
      slow_hash_free_state();
      return false;
    }
    const std::uint32_t index = m_next_thread_index.fetch_add(1);
    el::base::getStorage()->setThreadName(el::base::currentThreadIdText(), "[miner " + std::to_string(index) + "]");
    MGINFO("Miner thread was started [" << index << "]");

    std::uint32_t nonce = m_start_nonce.load() + index;
    std::uint32_t local_template_ver = 0;
    block b;
    difficulty_type local_diff = 0;
    std::uint64_t height = 0;
    bool rx_prepared = false;
    unsigned int threads_hint = tools::get_max_concurrency();
    {
      worker_presence presence(m_active_threads);
      try
      {
        while (!workers_should_leave())
        {
          if (m_pause_count.load() != 0)
          {
            worker_sleep(100);
            continue;
          }
          if (m_background_enabled.load())
          {
            if (!worker_sleep(m_miner_extra_sleep.load()) || !wait_for_background_start())
              break;
          }
          if (local_template_ver != m_template_version.load())
          {
            quex::debug::sleep_before_nested_lock();
            {
              // The version and start nonce are read with the copy, so a
              // template arriving meanwhile is not mistaken for this one.
              std::lock_guard<quex::critical_section> lock(m_template_lock);
              b = m_template;
              local_diff = m_difficulty;
              height = m_height;
              local_template_ver = m_template_version.load();
              nonce = m_start_nonce.load() + index;
            }
            threads_hint = tools::get_max_concurrency();
          }
          if (local_template_ver == 0)
          {
            MDEBUG("Block template not set yet");
            worker_sleep(1000);
            continue;
          }

          b.nonce = nonce;
          // The copy may carry the template's cached id; the id logged and
          // handed on must be this candidate's.
          b.invalidate_hashes();
          if (b.major_version >= randomx_major_version && !rx_prepared)
          {
            m_platform.prepare_randomx(index, tools::get_max_concurrency());
            rx_prepared = true;
          }
          crypto::hash h{};
          m_pow_hash(b, height, nullptr, threads_hint, h);
          if (check_hash(h, local_diff))
            on_block_solved(b, height, local_diff);

          nonce += m_thread_count.load();
          ++m_hashes;
          ++m_total_hashes;
        }
      }
      catch (const std::exception& e)
      {
        // Another worker may hash on: how many do is said with it.
        MERROR("Miner thread [" << index << "] ended by an exception, " << (m_active_threads.load() - 1)
                                << " miner threads hash on: " << e.what());
      }
    }
    MGINFO("Miner thread stopped [" << index << "]");
    return true;
  }

  void miner::update_hash_rate()
  {
    const std::uint64_t now = now_ns() / 1000000;
    const std::uint64_t last = m_last_rate_time.load();
    // Taken and cleared in one step, so no hash counted meanwhile is lost.
    const std::uint64_t hashes = m_hashes.exchange(0);
    if (last != 0 && is_mining())
    {
      const std::uint64_t rate = hashes * 1000 / (now - last + 1);
      m_hash_rate.store(rate);
      std::lock_guard<quex::critical_section> lock(m_hash_rates_lock);
      m_recent_hash_rates.push_back(rate);
      if (m_recent_hash_rates.size() > recent_rates_kept)
        m_recent_hash_rates.pop_front();
      if (m_print_hash_rate.load())
      {
        std::uint64_t total = 0;
        for (std::uint64_t r : m_recent_hash_rates)
          total += r;
        const float average = static_cast<float>(total) / static_cast<float>(m_recent_hash_rates.size());
        const std::ios_base::fmtflags flags = std::cout.flags();
        const std::streamsize precision = std::cout.precision();
        std::cout << "hashrate: " << std::fixed << std::setprecision(4) << average << std::endl;
        std::cout.flags(flags);
        std::cout.precision(precision);
      }
    }
    m_last_rate_time.store(now);
  }
}

// A fake node for the miner's tests: templates at a chosen difficulty
// whose coinbase extra field is the extra nonce asked for, found blocks
// recorded and accepted or refused, and a cheap proof-of-work hash (Keccak
// of the hashing blob) or one the test chooses. Also the miner's private
// state for the tests, and a clock the tests move.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "crypto/crypto.h"
#include "crypto/hash.h"
#include "miner/miner.h"
#include "quillstone_basic/block_hashing.h"

namespace quillstone
{
  struct miner_test_access
  {
    static std::size_t thread_handles(miner& m)
    {
      std::lock_guard<quex::critical_section> lock(m.m_threads_lock);
      return m.m_threads.size();
    }
    static bool monitor_running(miner& m)
    {
      std::lock_guard<quex::critical_section> lock(m.m_threads_lock);
      return m.m_background_thread.joinable();
    }
    static std::uint32_t active_threads(const miner& m) { return m.m_active_threads.load(); }
    static std::uint64_t total_hashes(const miner& m) { return m.m_total_hashes.load(); }
    static void set_total_hashes(miner& m, std::uint64_t n) { m.m_total_hashes.store(n); }
    static void set_hashes(miner& m, std::uint64_t n) { m.m_hashes.store(n); }
    static void set_start_nonce(miner& m, std::uint32_t n) { m.m_start_nonce.store(n); }
    static std::uint32_t template_version(const miner& m) { return m.m_template_version.load(); }
    static std::vector<blobdata> extra_messages(const miner& m) { return m.m_extra_messages; }
    static std::uint64_t extra_message_index(const miner& m) { return m.m_extra_message_index.load(); }
    static const std::string& config_dir(const miner& m) { return m.m_config_dir; }
    static bool start_on_sync(const miner& m) { return m.m_start_on_sync; }
    static std::vector<std::uint64_t> recent_hash_rates(miner& m)
    {
      std::lock_guard<quex::critical_section> lock(m.m_hash_rates_lock);
      return {m.m_recent_hash_rates.begin(), m.m_recent_hash_rates.end()};
    }
    static void update_hash_rate(miner& m) { m.update_hash_rate(); }
    static void update_autodetection(miner& m) { m.update_autodetection(); }
    static std::size_t autodetect_samples(miner& m)
    {
      std::lock_guard<quex::critical_section> lock(m.m_threads_lock);
      return m.m_autodetect_samples.size();
    }
    static std::uint64_t extra_sleep(const miner& m) { return m.m_miner_extra_sleep.load(); }
    static void set_extra_sleep(miner& m, std::uint64_t ms) { m.m_miner_extra_sleep.store(ms); }
    static bool background_started(const miner& m) { return m.m_background_started.load(); }
    static void set_background_started(miner& m, bool v) { m.m_background_started.store(v); }
    static void forget_power_report() { miner::s_power_status_reported.store(false); }

    // The monitor's readings (total, idle, process), and one round or one
    // half of it on them.
    struct readings
    {
      std::uint64_t total = 0;
      std::uint64_t idle = 0;
      std::uint64_t process = 0;
    };
    static void background_round(miner& m, readings& r)
    {
      miner::background_readings prev{r.total, r.idle, r.process};
      m.background_round(prev);
      r = {prev.total, prev.idle, prev.process};
    }
    static void background_try_start(miner& m, readings& r, bool on_ac_power)
    {
      miner::background_readings prev{r.total, r.idle, r.process};
      m.background_try_start(prev, on_ac_power);
      r = {prev.total, prev.idle, prev.process};
    }
    static void background_tune(miner& m, readings& r, bool on_ac_power)
    {
      miner::background_readings prev{r.total, r.idle, r.process};
      m.background_tune(prev, on_ac_power);
      r = {prev.total, prev.idle, prev.process};
    }
  };
}

namespace miner_testing
{
  using quillstone::account_public_address;
  using quillstone::blobdata;
  using quillstone::block;
  using quillstone::difficulty_type;

  // Polls `pred` every millisecond for up to `limit`: long enough for
  // threads that a busy machine or a sanitizer slows down.
  template <class Pred>
  bool wait_until(Pred pred, std::chrono::milliseconds limit = std::chrono::seconds(60))
  {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!pred())
    {
      if (std::chrono::steady_clock::now() > end)
        return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
  }

  // Clocks the test moves by hand.
  struct manual_clock
  {
    std::atomic<std::uint64_t> ns{1000000000000ull};
    std::atomic<std::uint64_t> us{1700000000000000ull};
    void advance_ms(std::uint64_t ms)
    {
      ns += ms * 1000000;
      us += ms * 1000;
    }
  };

  inline account_public_address random_address()
  {
    account_public_address adr{};
    crypto::secret_key sk;
    crypto::generate_keys(adr.m_spend_public_key, sk);
    crypto::generate_keys(adr.m_view_public_key, sk);
    return adr;
  }

  // One found block as the node saw it.
  struct found_record
  {
    std::uint32_t nonce = 0;
    crypto::hash cached_id{};
    crypto::hash computed_id{};
    blobdata extra;
    std::uint64_t height = 0;
  };

  class fake_node final : public quillstone::i_miner_handler
  {
  public:
    // Found blocks are accepted into the main chain unless these say
    // otherwise.
    std::atomic<bool> accept{true};
    std::atomic<bool> alternative{false};
    std::atomic<bool> throw_on_found{false};
    std::atomic<bool> refuse_templates{false};
    // Templates carry their id, cached, when set.
    std::atomic<bool> cache_template_id{false};
    // Every n-th found block is refused (0: none).
    std::atomic<std::uint64_t> refuse_every{0};
    // The templates' block version.
    std::atomic<std::uint8_t> major_version{1};
    difficulty_type difficulty = 1;
    // The miner asks for a new template after each accepted block, as the
    // node core does.
    quillstone::miner* miner = nullptr;

    bool handle_block_found(block& b, quillstone::block_verification_context& bvc) override
    {
      found_record r;
      r.nonce = b.nonce;
      quillstone::get_block_hash(b, r.cached_id);
      quillstone::calculate_block_hash(b, r.computed_id);
      r.extra.assign(b.miner_tx.extra.begin(), b.miner_tx.extra.end());
      // The block's own place among those found: two workers' blocks may
      // both be recorded before either is judged.
      std::uint64_t n = 0;
      {
        std::lock_guard<std::mutex> lock(m_lock);
        r.height = m_height;
        m_found.push_back(r);
        n = m_found.size();
      }
      if (throw_on_found.load())
        throw std::runtime_error("the chain's store failed");
      bool added = false;
      {
        std::lock_guard<std::mutex> lock(m_lock);
        const std::uint64_t every = refuse_every.load();
        if (accept.load() && (every == 0 || n % every != 0))
        {
          ++m_accepted;
          ++m_height;
          added = true;
          if (alternative.load())
            bvc.m_added_to_main_chain = false;
          else
            bvc.m_added_to_main_chain = true;
        }
        else
          bvc.m_verification_failed = true;
      }
      if (added && miner != nullptr)
        miner->on_block_chain_update();
      return added;
    }

    bool create_block_template(block& b, const account_public_address& adr, difficulty_type& diffic,
                               std::uint64_t& height, std::uint64_t& expected_reward, const blobdata& ex_nonce,
                               std::uint64_t& seed_height, crypto::hash& seed_hash) override
    {
      return create_block_template(b, nullptr, adr, diffic, height, expected_reward, ex_nonce, seed_height,
                                   seed_hash);
    }

    bool create_block_template(block& b, const crypto::hash*, const account_public_address& adr,
                               difficulty_type& diffic, std::uint64_t& height, std::uint64_t& expected_reward,
                               const blobdata& ex_nonce, std::uint64_t& seed_height,
                               crypto::hash& seed_hash) override
    {
      std::lock_guard<std::mutex> lock(m_lock);
      m_template_addresses.push_back(adr);
      m_template_extras.push_back(ex_nonce);
      if (refuse_templates.load())
        return false;
      b = block();
      b.major_version = major_version.load();
      b.timestamp = 1700000000 + m_height;
      b.prev_id.data[0] = static_cast<char>(m_height);
      b.miner_tx.version = 2;
      b.miner_tx.vin.push_back(quillstone::txin_gen{m_height});
      b.miner_tx.extra.assign(ex_nonce.begin(), ex_nonce.end());
      if (cache_template_id.load())
      {
        crypto::hash id;
        quillstone::get_block_hash(b, id);  // caches it in the template
      }
      diffic = difficulty;
      height = m_height;
      expected_reward = 600000 + m_height;
      seed_height = 0;
      seed_hash = crypto::hash{};
      return true;
    }

    std::vector<found_record> found() const
    {
      std::lock_guard<std::mutex> lock(m_lock);
      return m_found;
    }
    std::uint64_t accepted() const
    {
      std::lock_guard<std::mutex> lock(m_lock);
      return m_accepted;
    }
    std::vector<blobdata> template_extras() const
    {
      std::lock_guard<std::mutex> lock(m_lock);
      return m_template_extras;
    }
    std::vector<account_public_address> template_addresses() const
    {
      std::lock_guard<std::mutex> lock(m_lock);
      return m_template_addresses;
    }

  private:
    mutable std::mutex m_lock;
    std::uint64_t m_height = 10;
    std::uint64_t m_accepted = 0;
    std::vector<found_record> m_found;
    std::vector<blobdata> m_template_extras;
    std::vector<account_public_address> m_template_addresses;
  };

  // Keccak of the block's hashing blob: cheap, and it depends on the nonce
  // as the real hash does.
  inline bool keccak_pow(const block& b, std::uint64_t, const crypto::hash*, unsigned int, crypto::hash& out)
  {
    const blobdata blob = quillstone::get_block_hashing_blob(b);
    out = crypto::qs_fast_hash(blob.data(), blob.size());
    return true;
  }

  // A difficulty that Keccak of a few blocks does not meet.
  inline difficulty_type unreachable_difficulty()
  {
    return difficulty_type(UINT64_MAX) * difficulty_type(UINT64_MAX);
  }

  // A hash no difficulty above 1 accepts.
  inline crypto::hash hardest_hash()
  {
    crypto::hash h;
    for (char& c : h.data)
      c = static_cast<char>(0xff);
    return h;
  }
}

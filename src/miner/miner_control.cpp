#include <boost/filesystem/operations.hpp>
#include <boost/filesystem/path.hpp>
#include <exception>
#include <limits>

#include "common/command_line.h"
#include "crypto/random.h"
#include "file_io_utils.h"
#include "log.h"
#include "miner/miner.h"
#include "quillstone_basic/address_text.h"
#include "serialization/keyvalue_serialization.h"
#include "storages/portable_storage_template_helper.h"
#include "string_encoding.h"

#undef QUEX_DEFAULT_LOG_CATEGORY
#define QUEX_DEFAULT_LOG_CATEGORY "miner"

namespace quillstone
{
  // The state file's one record.
  struct miner::miner_config
  {
    std::uint64_t current_extra_message_index = 0;

    BEGIN_KV_SERIALIZE_MAP()
      KV_SERIALIZE(current_extra_message_index)
    END_KV_SERIALIZE_MAP()
  };

  namespace
  {
    const char* const miner_config_file_name = "miner_conf.json";

    const command_line::arg_descriptor<std::string> arg_extra_messages = {
      "extra-messages-file", "Specify file for extra messages to include into coinbase transactions", "", true};
    const command_line::arg_descriptor<std::string> arg_start_mining = {
      "start-mining", "Specify wallet address to mining for", "", true};
    const command_line::arg_descriptor<std::uint32_t> arg_mining_threads = {
      "mining-threads", "Specify mining threads count", 0, true};
    const command_line::arg_descriptor<bool> arg_bg_mining_enable = {
      "bg-mining-enable", "enable background mining", true, true};
    const command_line::arg_descriptor<bool> arg_bg_mining_ignore_battery = {
      "bg-mining-ignore-battery", "if true, assumes plugged in when unable to query system power status", false, true};
    const command_line::arg_descriptor<std::uint64_t> arg_bg_mining_min_idle_interval_seconds = {
      "bg-mining-min-idle-interval", "Specify min lookback interval in seconds for determining idle state", 10, true};
    const command_line::arg_descriptor<std::uint16_t> arg_bg_mining_idle_threshold_percentage = {
      "bg-mining-idle-threshold", "Specify minimum avg idle percentage over lookback interval", 90, true};
    const command_line::arg_descriptor<std::uint16_t> arg_bg_mining_miner_target_percentage = {
      "bg-mining-miner-target", "Specify maximum percentage cpu use by miner(s)", 40, true};

    template <class T>
    bool given(const boost::program_options::variables_map& vm, const command_line::arg_descriptor<T>& arg)
    {
      return command_line::has_nonempty_arg(vm, arg);
    }

    bool switched_on(const boost::program_options::variables_map& vm, const command_line::arg_descriptor<bool>& arg)
    {
      return given(vm, arg) && command_line::get_arg(vm, arg);
    }

    // White space of the default locale, "\n" being the line separator.
    std::string trim(const std::string& s)
    {
      const char* const space = " \t\v\f\r\n";
      const std::size_t first = s.find_first_not_of(space);
      if (first == std::string::npos)
        return {};
      return s.substr(first, s.find_last_not_of(space) - first + 1);
    }

    std::string config_path(const std::string& dir)
    {
      return dir + "/" + miner_config_file_name;
    }
  }

  miner::miner(i_miner_handler* phandler, const get_pow_hash_t& gethash, miner_platform platform)
    : m_handler(phandler), m_pow_hash(gethash), m_platform(complete_miner_platform(std::move(platform)))
  {
  }

  miner::~miner()
  {
    try
    {
      stop();
    }
    catch (const std::exception& e)
    {
      MERROR("Exception while stopping the miner: " << e.what());
    }
  }

  void miner::init_options(boost::program_options::options_description& desc)
  {
    command_line::add_arg(desc, arg_extra_messages);
    command_line::add_arg(desc, arg_start_mining);
    command_line::add_arg(desc, arg_mining_threads);
    command_line::add_arg(desc, arg_bg_mining_enable);
    command_line::add_arg(desc, arg_bg_mining_ignore_battery);
    command_line::add_arg(desc, arg_bg_mining_min_idle_interval_seconds);
    command_line::add_arg(desc, arg_bg_mining_idle_threshold_percentage);
    command_line::add_arg(desc, arg_bg_mining_miner_target_percentage);
  }

  std::vector<blobdata> miner::parse_extra_messages(const std::string& text)
  {
    // Entry i is line i of the file, so the index in the state file names
    // the same line whatever the lines hold.
    std::vector<blobdata> messages;
    std::size_t begin = 0;
    for (;;)
    {
      const std::size_t end = text.find('\n', begin);
      const std::string piece = trim(text.substr(begin, end == std::string::npos ? std::string::npos : end - begin));
      blobdata message;
      if (!piece.empty())
      {
        message = quex::string_encoding::base64_decode(piece);
        if (message == "0")
          message.clear();
      }
      messages.push_back(std::move(message));
      if (end == std::string::npos)
        break;
      begin = end + 1;
    }
    return messages;
  }

  bool miner::load_extra_messages(const std::string& path)
  {
    std::string buff;
    if (!quex::file_io_utils::load_file_to_string(path, buff))
    {
      MERROR("Failed to load file with extra messages: " << path);
      return false;
    }
    m_extra_messages = parse_extra_messages(buff);

    // A bare file name has its state file beside it in the current folder.
    m_config_dir = boost::filesystem::path(path).parent_path().string();
    if (m_config_dir.empty())
      m_config_dir = ".";

    const std::string state_file = config_path(m_config_dir);
    miner_config config;
    // The state file is written after the first block found: before that
    // the messages start from the first.
    boost::system::error_code ignored;
    if (boost::filesystem::status(state_file, ignored).type() == boost::filesystem::file_not_found)
    {
      m_extra_message_index.store(0);
      MINFO("Loaded " << m_extra_messages.size() << " extra messages, no " << state_file << " yet: index 0");
      return true;
    }
    bool loaded = false;
    try
    {
      loaded = quex::serialization::load_t_from_json_file(config, state_file);
    }
    catch (const std::exception& e)
    {
      MERROR("Exception on unserializing: " << e.what());
    }
    if (!loaded)
    {
      MERROR("Failed to load data from " << state_file);
      return false;
    }
    m_extra_message_index.store(config.current_extra_message_index);
    MINFO("Loaded " << m_extra_messages.size() << " extra messages, current index "
                    << config.current_extra_message_index);
    return true;
  }

  void miner::store_config()
  {
    if (m_config_dir.empty())
      return;
    // Writers go one at a time, each with the index as it is then, so the
    // last write carries the latest index.
    std::lock_guard<std::mutex> lock(m_config_write_lock);
    miner_config config;
    config.current_extra_message_index = m_extra_message_index.load();
    std::string text;
    if (!quex::serialization::store_t_to_json(config, text))
      return;
    // A failed write is not fatal to mining; the next found block retries.
    if (!quex::file_io_utils::save_string_to_file(config_path(m_config_dir), text))
      MDEBUG("Failed to store " << config_path(m_config_dir));
  }

  bool miner::init(const boost::program_options::variables_map& vm, network_type nettype)
  {
    if (given(vm, arg_extra_messages) && !load_extra_messages(command_line::get_arg(vm, arg_extra_messages)))
      return false;

    if (given(vm, arg_start_mining))
    {
      const std::string text = command_line::get_arg(vm, arg_start_mining);
      address_parse_info info{};
      if (!get_account_address_from_str(info, nettype, text) || info.is_subaddress)
      {
        MERROR("Target account address " << text << " has wrong format, starting daemon canceled");
        return false;
      }
      {
        std::lock_guard<quex::critical_section> lock(m_template_lock);
        m_mining_address = info.address;
      }
      m_thread_count.store(1);
      m_start_on_sync = true;
      if (given(vm, arg_mining_threads))
        m_thread_count.store(command_line::get_arg(vm, arg_mining_threads));
    }

    if (switched_on(vm, arg_bg_mining_enable))
      set_background_enabled(true);
    if (switched_on(vm, arg_bg_mining_ignore_battery))
      set_ignore_battery(true);
    // A value out of range is ignored: the setting keeps its value.
    if (given(vm, arg_bg_mining_min_idle_interval_seconds))
      set_idle_interval(command_line::get_arg(vm, arg_bg_mining_min_idle_interval_seconds));
    if (given(vm, arg_bg_mining_idle_threshold_percentage))
    {
      const std::uint16_t v = command_line::get_arg(vm, arg_bg_mining_idle_threshold_percentage);
      if (v <= std::numeric_limits<std::uint8_t>::max())
        set_idle_threshold(static_cast<std::uint8_t>(v));
    }
    if (given(vm, arg_bg_mining_miner_target_percentage))
    {
      const std::uint16_t v = command_line::get_arg(vm, arg_bg_mining_miner_target_percentage);
      if (v <= std::numeric_limits<std::uint8_t>::max())
        set_miner_target(static_cast<std::uint8_t>(v));
    }
    return true;
  }

  bool miner::request_block_template()
  {
    block bl;
    difficulty_type di = 0;
    std::uint64_t height = 0;
    std::uint64_t expected_reward = 0;
    std::uint64_t seed_height = 0;
    crypto::hash seed_hash{};
    blobdata extra_nonce;
    const std::uint64_t index = m_extra_message_index.load();
    if (index < m_extra_messages.size())
      extra_nonce = m_extra_messages[index];

    if (!m_handler->create_block_template(bl, get_mining_address(), di, height, expected_reward, extra_nonce,
                                          seed_height, seed_hash))
    {
      MERROR("Failed to get_block_template(), stopping mining");
      return false;
    }
    set_block_template(bl, di, height, expected_reward);
    return true;
  }

  bool miner::set_block_template(const block& bl, const difficulty_type& diffic, std::uint64_t height,
                                 std::uint64_t block_reward)
  {
    std::lock_guard<quex::critical_section> lock(m_template_lock);
    m_template = bl;
    m_difficulty = diffic;
    m_height = height;
    m_block_reward.store(block_reward);
    std::uint32_t start_nonce = 0;
    crypto::generate_random_bytes_thread_safe(sizeof(start_nonce), &start_nonce);
    m_start_nonce.store(start_nonce);
    // Last: a worker that sees the new version finds the rest in place.
    ++m_template_version;
    return true;
  }

  bool miner::on_block_chain_update()
  {
    if (!is_mining())
      return true;
    return request_block_template();
  }

  bool miner::start(const account_public_address& adr, std::size_t threads_count, bool do_background,
                    bool ignore_battery)
  {
    std::lock_guard<quex::critical_section> lock(m_threads_lock);
    // A refused start changes nothing: the running miner keeps its address
    // and thread count.
    if (is_mining())
    {
      MERROR("Starting miner but it's already started");
      return false;
    }
    if (!m_threads.empty())
    {
      MERROR("Unable to start miner because there are active mining threads");
      return false;
    }

    m_block_reward.store(0);
    {
      std::lock_guard<quex::critical_section> template_lock(m_template_lock);
      m_mining_address = adr;
    }
    m_thread_count.store(static_cast<std::uint32_t>(threads_count));
    if (threads_count == 0)
    {
      m_autodetect_samples.clear();
      m_autodetect_samples.emplace_back(now_ns(), m_total_hashes.load());
      m_thread_count.store(1);
    }
    std::uint32_t start_nonce = 0;
    crypto::generate_random_bytes_thread_safe(sizeof(start_nonce), &start_nonce);
    m_start_nonce.store(start_nonce);

    request_block_template();

    m_stop.store(false);
    m_background_enabled.store(do_background);
    m_ignore_battery.store(ignore_battery);
    // Until the new monitor has measured, background workers wait.
    m_background_started.store(false);
    if (spawn_workers_locked() == 0)
    {
      m_background_enabled.store(false);
      MERROR("Mining has not started: no miner thread could get the memory to hash");
      return false;
    }

    if (threads_count == 0)
      MINFO("Mining has started, autodetecting optimal number of threads, good luck!");
    else
      MINFO("Mining has started with " << m_thread_count.load() << " threads, good luck!");

    if (m_background_enabled.load())
    {
      try
      {
        m_background_thread = std::thread([this] { background_worker_thread(); });
      }
      catch (...)
      {
        m_stop.store(true);
        join_workers_locked();
        m_autodetect_samples.clear();
        m_background_enabled.store(false);
        throw;
      }
      MINFO("Background mining controller thread started");
    }
    if (m_ignore_battery.load())
      MINFO("Ignoring battery");
    return true;
  }

  std::uint32_t miner::spawn_workers_locked()
  {
    m_next_thread_index.store(0);
    const std::uint32_t count = m_thread_count.load();
    {
      std::lock_guard<std::mutex> lock(m_ready_lock);
      m_workers_reported = 0;
      m_workers_ready = 0;
      m_workers_go = false;
    }
    try
    {
      for (std::uint32_t i = 0; i < count; ++i)
        m_threads.emplace_back([this] { worker_thread(); });
    }
    catch (...)
    {
      // Mining is all or nothing: the workers made so far leave again.
      m_stop.store(true);
      join_workers_locked();
      m_autodetect_samples.clear();
      throw;
    }

    // Every worker says whether it got its scratchpad before any hashes,
    // so that those that stay are numbered from 0 and step by their count.
    std::unique_lock<std::mutex> lock(m_ready_lock);
    m_ready_cond.wait(lock, [this, count] { return m_workers_reported == count; });
    const std::uint32_t ready = m_workers_ready;
    if (ready == 0)
    {
      lock.unlock();
      m_stop.store(true);
      join_workers_locked();
      m_autodetect_samples.clear();
      return 0;
    }
    if (ready < count)
    {
      m_thread_count.store(ready);
      // A count that cannot be reached is not measured further.
      m_autodetect_samples.clear();
      MERROR("Only " << ready << " of " << count << " miner threads could get the memory to hash: mining goes on with "
                     << ready);
    }
    m_workers_go = true;
    lock.unlock();
    m_ready_cond.notify_all();
    return ready;
  }

  void miner::wake_all()
  {
    // Taking each mutex before notifying closes the gap between a waiter's
    // check of its condition and its wait.
    {
      std::lock_guard<std::mutex> lock(m_background_started_mutex);
    }
    m_background_started_cond.notify_all();
    {
      std::lock_guard<std::mutex> lock(m_sleep_mutex);
    }
    m_sleep_cond.notify_all();
    {
      std::lock_guard<std::mutex> lock(m_ready_lock);
    }
    m_ready_cond.notify_all();
  }

  void miner::join_workers_locked()
  {
    wake_all();
    const std::thread::id self = std::this_thread::get_id();
    for (std::thread& t : m_threads)
    {
      if (!t.joinable())
        continue;
      // A worker that stops the miner from inside the handler cannot wait
      // for itself; it leaves its loop right after.
      if (t.get_id() == self)
        t.detach();
      else
        t.join();
    }
    m_threads.clear();
  }

  void miner::stop_background_locked()
  {
    if (m_background_thread.joinable())
    {
      wake_all();
      if (m_background_thread.get_id() == std::this_thread::get_id())
        m_background_thread.detach();
      else
        m_background_thread.join();
    }
    m_background_enabled.store(false);
  }

  bool miner::stop()
  {
    MTRACE("Miner has received stop signal");
    std::lock_guard<quex::critical_section> lock(m_threads_lock);
    if (m_threads.empty() && !m_background_thread.joinable())
    {
      MTRACE("Not mining - nothing to stop");
      return true;
    }
    m_stop.store(true);
    const std::size_t finished = m_threads.size();
    join_workers_locked();
    stop_background_locked();
    MINFO("Mining has been stopped, " << finished << " finished");
    m_autodetect_samples.clear();
    return true;
  }

  void miner::request_stop()
  {
    m_stop.store(true);
    wake_all();
  }

  bool miner::is_mining() const
  {
    return !m_stop.load();
  }

  void miner::pause()
  {
    std::lock_guard<quex::critical_section> lock(m_pause_lock);
    MDEBUG("miner::pause: " << m_pause_count.load() << " -> " << (m_pause_count.load() + 1));
    if (++m_pause_count == 1 && is_mining())
      MDEBUG("MINING PAUSED");
  }

  void miner::resume()
  {
    std::lock_guard<quex::critical_section> lock(m_pause_lock);
    MDEBUG("miner::resume: " << m_pause_count.load() << " -> " << (m_pause_count.load() - 1));
    if (--m_pause_count < 0)
    {
      m_pause_count.store(0);
      MERROR("Unexpected miner::resume() called");
    }
    if (m_pause_count.load() == 0 && is_mining())
      MDEBUG("MINING RESUMED");
  }

  bool miner::on_idle()
  {
    if (m_template_interval.due(m_platform.wall_us()))
    {
      if (is_mining())
        request_block_template();
      m_template_interval.last = m_platform.wall_us();
    }
    if (m_hash_rate_interval.due(m_platform.wall_us()))
    {
      update_hash_rate();
      m_hash_rate_interval.last = m_platform.wall_us();
    }
    if (m_autodetect_interval.due(m_platform.wall_us()))
    {
      update_autodetection();
      m_autodetect_interval.last = m_platform.wall_us();
    }
    return true;
  }

  void miner::on_synchronized()
  {
    if (m_start_on_sync)
      start(get_mining_address(), m_thread_count.load(), m_background_enabled.load(), m_ignore_battery.load());
  }

  bool miner::find_nonce_for_given_block(const get_pow_hash_t& gethash, block& bl, const difficulty_type& diffic,
                                         std::uint64_t height, const crypto::hash* seed_hash)
  {
    return ::quillstone::find_nonce_for_given_block(gethash, bl, diffic, height, seed_hash);
  }

  std::uint64_t miner::get_hash_rate() const
  {
    return is_mining() ? m_hash_rate.load() : 0;
  }

  account_public_address miner::get_mining_address() const
  {
    std::lock_guard<quex::critical_section> lock(m_template_lock);
    return m_mining_address;
  }

  bool miner::set_background_enabled(bool value)
  {
    m_background_enabled.store(value);
    // Workers waiting for background mining to start go on when it is off.
    wake_all();
    return true;
  }

  bool miner::set_idle_interval(std::uint64_t seconds)
  {
    if (seconds < 10 || seconds > 3600)
      return false;
    m_idle_interval_seconds.store(seconds);
    return true;
  }

  bool miner::set_idle_threshold(std::uint8_t percent)
  {
    if (percent > 99)
      return false;
    m_idle_threshold.store(percent);
    return true;
  }

  bool miner::set_miner_target(std::uint8_t percent)
  {
    if (percent < 1 || percent > 100)
      return false;
    m_miner_target.store(percent);
    return true;
  }
}

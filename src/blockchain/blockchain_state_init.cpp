// Binding a chain manager to an opened database: network and settings, the
// genesis block (written into an empty database, or checked against the
// network's in a stored one), the fork schedule, the repair pass,
// the store thread, the compiled-in hashes, the popping of top blocks whose
// version the schedule disagrees with, the difficulty drift check, the
// weight limit and the RandomX seed.
#include "blockchain/blockchain.h"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <mutex>

#include "blockchain_db/block_txn_guards.h"
#include "blockchain_db/hardfork.h"
#include "common/process_settings.h"
#include "crypto/rx_slow_hash.h"
#include "hex.h"
#include "log.h"
#include "quillstone_basic/block_hashing.h"
#include "quillstone_basic/hard_forks.h"
#include "quillstone_basic/network_config.h"
#include "quillstone_core/genesis_block.h"

#undef QUEX_DEFAULT_LOG_CATEGORY
#define QUEX_DEFAULT_LOG_CATEGORY "blockchain"

namespace quillstone
{
  namespace
  {
    // Taken as the top block's time when it has none (the genesis block).
    constexpr std::int64_t genesis_age_origin = 1397818133;

    // Holds the pool's lock and then the chain's, released in reverse.
    class pool_then_chain_lock
    {
    public:
      pool_then_chain_lock(chain_pool_link& pool, quex::critical_section& chain) : m_pool(pool), m_chain(chain)
      {
        m_pool.lock();
        m_chain.lock();
      }
      ~pool_then_chain_lock()
      {
        m_chain.unlock();
        m_pool.unlock();
      }
      pool_then_chain_lock(const pool_then_chain_lock&) = delete;
      pool_then_chain_lock& operator=(const pool_then_chain_lock&) = delete;

    private:
      chain_pool_link& m_pool;
      quex::critical_section& m_chain;
    };

    const char* network_name(network_type nettype)
    {
      switch (nettype)
      {
      case MAINNET:
        return "mainnet";
      case TESTNET:
        return "testnet";
      case STAGENET:
        return "stagenet";
      default:
        return "the fake chain";
      }
    }

    void add_table_forks(HardFork& hf, const hard_fork_table_entry* table, std::size_t count)
    {
      for (std::size_t i = 0; i < count; ++i)
        hf.add_fork(table[i].version, table[i].height, table[i].threshold, table[i].time);
    }
  }

  void Blockchain::set_up_hard_forks(network_type nettype, const test_options* options)
  {
    if (!m_hard_fork)
    {
      std::uint64_t version_1_till = mainnet_hard_fork_version_1_till;
      if (nettype == STAGENET || nettype == FAKECHAIN)
        version_1_till = 0;
      else if (nettype == TESTNET)
        version_1_till = testnet_hard_fork_version_1_till;
      m_hard_fork = new HardFork(*m_db, 1, version_1_till, 31557600, 15778800, 10080, 80);
    }
    if (nettype == TESTNET)
      add_table_forks(*m_hard_fork, testnet_hard_forks, num_testnet_hard_forks);
    else if (nettype == STAGENET)
      add_table_forks(*m_hard_fork, stagenet_hard_forks, num_stagenet_hard_forks);
    else if (nettype == FAKECHAIN)
    {
      for (std::size_t n = 0; options->hard_forks[n].first; ++n)
        m_hard_fork->add_fork(options->hard_forks[n].first, options->hard_forks[n].second, 0, n + 1);
    }
    else
      add_table_forks(*m_hard_fork, mainnet_hard_forks, num_mainnet_hard_forks);
    m_hard_fork->init();
    m_db->set_hard_fork(m_hard_fork);
  }

  bool Blockchain::add_genesis_block()
  {
    MINFO("Blockchain not loaded, generating genesis block.");
    block bl;
    block_verification_context bvc{};
    generate_genesis_block(bl, get_config(m_nettype).genesis_tx, get_config(m_nettype).genesis_nonce);
    // The block addition opens and ends its own write transaction.
    add_new_block(bl, bvc);
    if (bvc.m_verification_failed)
    {
      MERROR("Failed to add genesis block to blockchain");
      return false;
    }
    return true;
  }

  bool Blockchain::stored_genesis_block_matches() const
  {
    block genesis;
    crypto::hash id;
    if (!assemble_genesis_block(genesis, get_config(m_nettype).genesis_tx, get_config(m_nettype).genesis_nonce) ||
        !get_block_hash(genesis, id))
    {
      MERROR("The genesis block of " << network_name(m_nettype) << " cannot be built");
      return false;
    }
    const crypto::hash stored = m_db->get_block_hash_from_height(0);
    const blobdata blob = m_db->get_block_blob_from_height(0);
    if (stored == id && blob == block_to_blob(genesis))
      return true;
    const std::vector<std::string> files = m_db->get_filenames();
    const std::string file = files.empty() ? std::string("the database") : files.front();
    // A whole chain of another network holds another block under that
    // block's own id; anything else is a damaged record.
    block other;
    crypto::hash other_id;
    if (stored != id && parse_and_validate_block_from_blob(blob, other, other_id) && other_id == stored)
      MERROR("The database " << file << " belongs to another network: its block at height 0 is "
             << quex::hex_of(stored) << ", not the genesis block of " << network_name(m_nettype) << ", "
             << quex::hex_of(id) << ". Start with the database of this network, or delete it and resync.");
    else
      MERROR("The database " << file << " is damaged at height 0: its block record or the id stored for it is not "
             << "the genesis block of " << network_name(m_nettype) << ", " << quex::hex_of(id)
             << ". Restore it from a copy, or delete it and resync.");
    return false;
  }

  void Blockchain::start_store_thread()
  {
    // A service stopped by an earlier deinit runs again only after a
    // restart; a thread still running from an earlier init is kept, with a
    // fresh guard so that it keeps waiting for work.
    if (!m_store_thread)
      m_store_service.restart();
    m_store_service_work.reset(
        new boost::asio::executor_work_guard<boost::asio::io_context::executor_type>(m_store_service.get_executor()));
    if (!m_store_thread)
      m_store_thread = m_store_threads.create_thread([this] { m_store_service.run(); });
  }

  void Blockchain::stop_store_thread()
  {
    m_store_service_work.reset();
    m_store_threads.join_all();
    m_store_service.stop();
    // The joined thread leaves the group, so that a later init starts one.
    if (m_store_thread)
    {
      m_store_threads.remove_thread(m_store_thread);
      delete m_store_thread;
      m_store_thread = nullptr;
    }
  }

  void Blockchain::pop_blocks_of_wrong_version()
  {
    std::uint64_t popped = 0;
    while (!m_db->is_read_only())
    {
      std::uint64_t top_height = 0;
      const crypto::hash top_id = m_db->top_block_hash(&top_height);
      const block top = m_db->get_top_block();
      const std::uint8_t ideal = m_hard_fork->get_ideal_version(top_height);
      if (ideal <= 1 || ideal == top.major_version)
      {
        if (popped > 0)
          MGINFO("Initial popping done, top block: " << quex::hex_for_log(top_id) << ", top height: " << top_height
                 << ", block version: " << unsigned(top.major_version));
        break;
      }
      if (popped == 0)
        MGINFO("Current top block " << quex::hex_for_log(top_id) << " at height " << top_height << " has version "
               << unsigned(top.major_version) << " which disagrees with the ideal version " << unsigned(ideal));
      if (popped % 100 == 0)
        MGINFO("Popping blocks... " << top_height);
      ++popped;
      try
      {
        m_db->pop_block();
      }
      catch (const std::exception& e)
      {
        MERROR("Error popping block from blockchain: " << e.what());
        throw;
      }
      catch (...)
      {
        MERROR("Error popping block from blockchain, throwing!");
        throw;
      }
    }
    if (popped)
    {
      m_difficulty_window_height = 0;
      m_difficulty_window_reset = true;
      m_hard_fork->reorganize_from_chain_height(get_current_blockchain_height());
      std::uint64_t top_height;
      const crypto::hash top_id = get_tail_id(top_height);
      m_tx_pool.on_blockchain_dec(top_height, top_id);
    }
  }

  void Blockchain::set_main_seed_hash()
  {
    if (m_hard_fork->get_current_version() < 12)
      return;
    const std::uint64_t seed_height = rx_seedheight(m_db->height());
    const crypto::hash seed = get_block_id_by_height(seed_height);
    if (seed != crypto::hash{})
      use_main_seed(seed);
  }

  void Blockchain::use_main_seed(const crypto::hash& seed) const
  {
    if (!m_pow_hash)
      rx_set_main_seedhash(seed.data, tools::get_max_concurrency());
  }

  bool Blockchain::init(BlockchainDB* db, network_type nettype, bool offline, const test_options* options,
                        difficulty_type fixed_difficulty, const GetCheckpointsCallback& get_checkpoints)
  {
    MTRACE("Blockchain::init");
    if (nettype == FAKECHAIN && !options)
    {
      MERROR("fake chain network type used without options");
      return false;
    }
    pool_then_chain_lock locks(m_tx_pool, m_chain_lock);
    if (!db)
    {
      MERROR("Attempted to init Blockchain with null DB");
      return false;
    }
    if (!db->is_open())
    {
      MERROR("Attempted to init Blockchain with unopened DB");
      delete db;
      return false;
    }
    const network_type effective = options ? FAKECHAIN : nettype;
    m_db = db;
    // Versions are the database object's: what another one listed goes.
    m_alt_listed = alt_store_view{};
    m_offline = offline;
    m_nettype = effective;
    m_fixed_difficulty = fixed_difficulty;

    // A fake chain starts from whatever block its test made first.
    if (effective != FAKECHAIN && m_db->height() > 0 && !stored_genesis_block_matches())
      return false;

    set_up_hard_forks(effective, options);

    if (m_db->height() == 0 && !add_genesis_block())
      return false;
    if (effective != FAKECHAIN)
      m_db->fixup();

    std::int64_t age;
    {
      block_read_guard rtxn(*m_db);
      const std::int64_t now = static_cast<std::int64_t>(std::time(nullptr));
      const std::uint64_t timestamp = m_db->get_top_block_timestamp();
      age = now - (timestamp ? static_cast<std::int64_t>(timestamp) : genesis_age_origin);
      start_store_thread();
      if (effective != FAKECHAIN)
        load_compiled_in_block_hashes(get_checkpoints);
      if (el::Loggers::allowed(el::Level::Info, QUEX_DEFAULT_LOG_CATEGORY))
      {
        char age_text[64];
        std::snprintf(age_text, sizeof(age_text), "d%d.h%d.m%d.s%d", static_cast<int>(age / 86400),
                      static_cast<int>(age % 86400 / 3600), static_cast<int>(age % 3600 / 60), static_cast<int>(age % 60));
        MINFO("Blockchain initialized. last block: " << m_db->height() - 1 << ", " << age_text
              << " time ago, current difficulty: " << get_difficulty_for_next_block());
      }
    }

    pop_blocks_of_wrong_version();

    if (options && options->long_term_block_weight_window)
    {
      m_long_term_weights_window = options->long_term_block_weight_window;
      m_long_term_median_cache =
          quex::misc_utils::rolling_median<std::uint64_t>(static_cast<std::int32_t>(m_long_term_weights_window));
    }

    std::uint64_t last_good = 0;
    for (const auto& point : m_checkpoints.get_difficulty_points())
    {
      if (point.first >= m_db->height())
        break;
      if (m_db->get_block_cumulative_difficulty(point.first) != point.second)
      {
        MERROR("Difficulty drift detected!");
        recalculate_difficulties(last_good);
        break;
      }
      last_good = point.first;
    }

    update_weight_limit_in_own_txn();

    set_main_seed_hash();
    return true;
  }

  bool Blockchain::init(BlockchainDB* db, HardFork*& hf, network_type nettype, bool offline)
  {
    if (hf)
      m_hard_fork = hf;
    const bool res = init(db, nettype, offline, nullptr, 0, nullptr);
    if (!hf)
      hf = m_hard_fork;
    return res;
  }
}

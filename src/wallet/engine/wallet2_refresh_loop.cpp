// The refresh loop: while batch k is scanned on this thread, batch k + 1 is
// pulled and parsed on the compute pool. A daemon that fails is asked again
// from the wallet's own chain of ids, three times per call; the failures no
// retry can mend (a password needed, payment required, a reorganisation too
// deep, a fork version the wallet or daemon does not know) end the call.
#include "common/threadpool.h"
#include "log.h"
#include "quillstone_basic/amount_text.h"
#include "quillstone_basic/network_config.h"
#include "ringct/rct_ops.h"
#include "quillstone_basic/block_hashing.h"
#include "quillstone_core/genesis_block.h"
#include "wallet/engine/wallet2.h"
#include "wallet/errors/wallet_errors.h"

#undef QUEX_DEFAULT_LOG_CATEGORY
#define QUEX_DEFAULT_LOG_CATEGORY "wallet.wallet2"

namespace tools
{
  namespace
  {
    // Whatever else the refresh does, the device leaves its key-image mode
    // and then the keys a scan unlocked are locked again.
    struct refresh_exit_guard
    {
      std::shared_ptr<wallet_keys_unlocker>& unlocker;
      hw::device& device;
      ~refresh_exit_guard()
      {
        try
        {
          device.key_image_mode(false);
        }
        catch (...)
        {
        }
        unlocker.reset();
      }
    };
  }

  wallet2::shared_reads::shared_reads(const refresh_sharing& sharing) : m_sharing(sharing)
  {
    if (m_sharing.reads)
      m_sharing.reads(true);
  }

  wallet2::shared_reads::~shared_reads()
  {
    if (m_sharing.reads)
      m_sharing.reads(false);
  }

  bool wallet2::refresh_paused() const
  {
    return m_sync.m_sharing.pause && m_sync.m_sharing.pause();
  }

  void wallet2::refresh(bool trusted_daemon)
  {
    std::uint64_t blocks_fetched = 0;
    refresh(trusted_daemon, 0, blocks_fetched);
  }

  void wallet2::refresh(bool trusted_daemon, std::uint64_t start_height, std::uint64_t& blocks_fetched)
  {
    bool received_money = false;
    refresh(trusted_daemon, start_height, blocks_fetched, received_money);
  }

  bool wallet2::refresh(bool trusted_daemon, std::uint64_t& blocks_fetched, bool& received_money, bool& ok)
  {
    try
    {
      refresh(trusted_daemon, 0, blocks_fetched, received_money);
      ok = true;
    }
    catch (...)
    {
      ok = false;
    }
    return ok;
  }

  void wallet2::refresh(bool trusted_daemon, std::uint64_t start_height, std::uint64_t& blocks_fetched,
                        bool& received_money, bool check_pool, bool try_incremental, std::uint64_t block_limit)
  {
    if (m_daemon.m_offline)
    {
      blocks_fetched = 0;
      received_money = false;
      return;
    }
    if (m_light.m_light_wallet)
    {
      // The light-wallet server scans for the wallet: only its heights and
      // the account's history are asked for.
      COMMAND_RPC_GET_ADDRESS_INFO::response info{};
      RAISE_WALLET_ERROR_IF(!light_wallet_get_address_info(info), error::no_connection_to_daemon, "get_address_info");
      m_light.m_light_wallet_scanned_block_height = info.scanned_block_height;
      const std::uint64_t previous_height = m_light.m_light_wallet_blockchain_height;
      m_light.m_light_wallet_blockchain_height = info.blockchain_height;
      if (previous_height != info.blockchain_height)
        MDEBUG("new block since last time!");
      m_light.m_light_wallet_connected = true;
      MDEBUG("lw scanned block height: " << info.scanned_block_height);
      MDEBUG("lw blockchain height: " << info.blockchain_height);
      MDEBUG(info.blockchain_height - info.scanned_block_height << " blocks behind");
      light_wallet_get_address_txs();
      return;
    }
    if (!m_sync.m_first_refresh_done)
    {
      m_sync.m_pool_query_time = 0;
      m_cache.m_scanned_pool_txs[0].clear();
      m_cache.m_scanned_pool_txs[1].clear();
      m_cache.m_unconfirmed_payments.clear();
    }
    received_money = false;
    blocks_fetched = 0;
    const crypto::hash last_tx_at_entry =
      m_cache.m_transfers.empty() ? crypto::hash{} : m_cache.m_transfers.back().m_txid;

    threadpool& tpool = threadpool::getInstanceForCompute();
    threadpool::waiter waiter(tpool);
    hw::device& hwdev = m_identity.m_account.get_device();
    const auto granularity = [&]() -> std::uint64_t {
      return m_sync.m_first_refresh_done || trusted_daemon ? 1 : 1024;
    };
    std::list<crypto::hash> short_chain_history;
    get_short_chain_history(short_chain_history, granularity());
    m_sync.m_run.store(true, std::memory_order_relaxed);

    std::uint64_t blocks_start_height = 0;
    std::vector<quillstone::block_complete_entry> blocks;
    std::vector<parsed_block> parsed_blocks;

    const std::uint64_t size = m_cache.m_blockchain.size();
    if (start_height > size || m_settings.m_refresh_from_block_height > size || m_settings.m_skip_to_height > size)
    {
      if (start_height == 0)
        start_height = std::max(m_settings.m_refresh_from_block_height, m_settings.m_skip_to_height);
      fast_refresh(start_height, blocks_start_height, short_chain_history);
      short_chain_history.clear();
      get_short_chain_history(short_chain_history, granularity());
    }
    if (!m_sync.m_run.load(std::memory_order_relaxed))
      return;
    start_height = 0;

    refresh_exit_guard guard{m_sync.m_refresh_keys_unlocker, hwdev};
    m_sync.m_pending_pool_txs.clear();
    m_sync.m_pull_limit = block_limit == UINT64_MAX ? 0 : block_limit;
    m_sync.m_pulled_pool.reset();

    // The batch the pull job fills; its start height stays when no new
    // pull is made, which ends the loop after a batch that reached the top.
    std::uint64_t next_blocks_start_height = 0;
    std::vector<quillstone::block_complete_entry> next_blocks;
    std::vector<parsed_block> next_parsed_blocks;
    std::shared_ptr<output_tracker_cache_t> output_tracker_cache;
    bool first = true, last = false;
    unsigned int try_count = 0;
    while (m_sync.m_run.load(std::memory_order_relaxed) && blocks_fetched < block_limit && !refresh_paused())
    {
      next_blocks.clear();
      next_parsed_blocks.clear();
      bool error = false;
      std::exception_ptr exception;
      std::exception_ptr processing_failure;
      std::uint64_t added = 0;
      try
      {
        if (!first && blocks.empty())
        {
          m_daemon.m_node_rpc_proxy.set_height(m_cache.m_blockchain.size());
          break;
        }
        if (!last)
          tpool.submit(&waiter, [&, first, start_height]() {
            pull_and_parse_next_blocks(first, try_incremental, start_height, next_blocks_start_height,
                                       short_chain_history, blocks, parsed_blocks, next_blocks, next_parsed_blocks,
                                       last, error, exception);
          });
        if (!first)
        {
          try
          {
            process_parsed_blocks(blocks_start_height, blocks, parsed_blocks, added, output_tracker_cache.get());
            prune_balances();
          }
          catch (const error::out_of_hashchain_bounds_error&)
          {
            // Neither the chain nor the history may change while the pull
            // job reads them.
            waiter.wait();
            refetch_ids_below_offset(blocks_start_height, short_chain_history);
          }
          catch (const std::exception& e)
          {
            MERROR("Error parsing blocks: " << e.what());
            processing_failure = std::current_exception();
          }
          blocks_fetched += added;
        }
        {
          // Whatever the batch changed is done; until the pull is, others
          // may read the wallet.
          const shared_reads reads(m_sync.m_sharing);
          RAISE_WALLET_ERROR_IF(!waiter.wait(), error::wallet_internal_error, "Exception in thread pool");
        }
        take_pulled_pool();
        if (processing_failure)
          std::rethrow_exception(processing_failure);
        if (error)
        {
          if (exception)
            std::rethrow_exception(exception);
          throw std::runtime_error("proxy exception in refresh thread");
        }
        m_cache.m_has_ever_refreshed_from_node = true;
        if (!first && blocks_start_height == next_blocks_start_height)
        {
          m_daemon.m_node_rpc_proxy.set_height(m_cache.m_blockchain.size());
          break;
        }
        first = false;
        if (m_settings.m_track_uses && (!output_tracker_cache || output_tracker_cache->empty()) &&
            next_blocks.size() >= 10)
          output_tracker_cache = create_output_tracker_cache();
        blocks_start_height = next_blocks_start_height;
        blocks = std::move(next_blocks);
        parsed_blocks = std::move(next_parsed_blocks);
      }
      catch (const error::password_needed&)
      {
        RAISE_WALLET_ERROR_IF(!waiter.wait(), error::wallet_internal_error, "Exception in thread pool");
        throw;
      }
      catch (const error::payment_required&)
      {
        RAISE_WALLET_ERROR_IF(!waiter.wait(), error::wallet_internal_error, "Exception in thread pool");
        throw;
      }
      catch (const error::reorg_depth_error&)
      {
        RAISE_WALLET_ERROR_IF(!waiter.wait(), error::wallet_internal_error, "Exception in thread pool");
        throw;
      }
      catch (const error::incorrect_fork_version&)
      {
        RAISE_WALLET_ERROR_IF(!waiter.wait(), error::wallet_internal_error, "Exception in thread pool");
        throw;
      }
      catch (const std::exception&)
      {
        RAISE_WALLET_ERROR_IF(!waiter.wait(), error::wallet_internal_error, "Exception in thread pool");
        m_sync.m_pulled_pool.reset();
        if (try_count >= 3)
        {
          MERROR("pull_blocks failed, try_count=" << try_count);
          throw;
        }
        // Someone waits for the wallet: the next refresh tries again.
        if (refresh_paused())
          throw;
        MINFO("Another try pull_blocks (try_count=" << try_count << ")...");
        first = true;
        last = false;
        start_height = 0;
        blocks.clear();
        parsed_blocks.clear();
        short_chain_history.clear();
        get_short_chain_history(short_chain_history, 1);
        ++try_count;
      }
    }

    received_money = (m_cache.m_transfers.empty() ? crypto::hash{} : m_cache.m_transfers.back().m_txid) !=
                     last_tx_at_entry;
    if (check_pool && m_sync.m_run.load(std::memory_order_relaxed) && !m_sync.m_pending_pool_txs.empty())
    {
      try
      {
        process_pool_state(m_sync.m_pending_pool_txs);
      }
      catch (...)
      {
        MINFO("Failed to check pending transactions");
      }
    }
    m_sync.m_first_refresh_done = true;
    if (m_background.m_background_syncing || m_background.m_is_background_wallet)
      m_cache.m_background_sync_data.first_refresh_done = true;
    m_sync.m_multisig_rescan_info.clear();
    for (auto& keys : m_sync.m_multisig_rescan_k)
      for (rct::key& k : keys)
        k = rct::zero;
    m_sync.m_multisig_rescan_k.clear();
    m_sync.m_multisig_rescan_k.shrink_to_fit();
    try
    {
      MINFO("Refresh done, blocks received: " << blocks_fetched << ", balance (all accounts): "
                                              << quillstone::print_money(balance_all(false)) << ", unlocked: "
                                              << quillstone::print_money(unlocked_balance_all(false)));
    }
    catch (const std::exception& e)
    {
      // A balance the wallet refuses to sum does not undo the refresh.
      MINFO("Refresh done, blocks received: " << blocks_fetched << ", balance: " << e.what());
    }
  }

  void wallet2::refetch_ids_below_offset(std::uint64_t blocks_start_height,
                                         std::list<crypto::hash>& short_chain_history)
  {
    const hashchain& chain = m_cache.m_blockchain;
    // The daemon answers from the highest id of the history it knows, which
    // is at most the wallet's top: a batch from above it is no answer to
    // what was asked.
    RAISE_WALLET_ERROR_IF(blocks_start_height >= chain.size(), error::wallet_internal_error,
                          "wrong daemon response: blocks start at height " + std::to_string(blocks_start_height) +
                            ", above the wallet's top block at height " + std::to_string(chain.size() - 1));

    MINFO("Daemon claims next refresh block is out of hash chain bounds, resetting hash chain");
    const std::uint64_t stop_height = chain.offset();
    quillstone::block genesis;
    const quillstone::config_t& config = quillstone::get_config(m_identity.m_nettype);
    quillstone::generate_genesis_block(genesis, config.genesis_tx, config.genesis_nonce);
    crypto::hash genesis_id{};
    quillstone::get_block_hash(genesis, genesis_id);
    hashchain rebuilt;
    rebuilt.push_back(genesis_id);
    std::list<crypto::hash> history{genesis_id};
    std::uint64_t unused = 0;
    append_block_ids(rebuilt, stop_height, unused, history);
    RAISE_WALLET_ERROR_IF(rebuilt.size() != stop_height, error::wallet_internal_error,
                          "the daemon's blocks start at height " + std::to_string(blocks_start_height) +
                            ", below the wallet's first block id held (height " + std::to_string(stop_height) +
                            "), and the block ids below it could not be fetched (" + std::to_string(rebuilt.size()) +
                            " of " + std::to_string(stop_height) + ")");

    // The ids held go on from where the rebuilt chain ends; none it holds is
    // appended twice.
    for (std::uint64_t h = rebuilt.size(); h < chain.size(); ++h)
      rebuilt.push_back(chain.m_hashes[h - chain.offset()]);
    m_cache.m_blockchain = std::move(rebuilt);
    short_chain_history.clear();
    get_short_chain_history(short_chain_history);
    throw std::runtime_error("block ids below height " + std::to_string(stop_height) + " fetched again");
  }
}

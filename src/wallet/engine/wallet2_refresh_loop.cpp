// The refresh loop: while batch k is scanned on this thread, batch k + 1 is
// pulled and parsed on the compute pool. A daemon that fails is asked again
// from the wallet's own chain of ids, three times per call; the failures no
// retry can mend (a password needed, payment required, a reorganisation too
// deep, a fork version the wallet or daemon does not know) end the call, and
// so does a daemon that gave no answer within its time-out: asking a quiet
// daemon again would only hold the caller for another time-out each time.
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

  wallet2::shared_reads::shared_reads(wallet2& wallet) : m_wallet(wallet) { m_wallet.lend_reads(true); }

  wallet2::shared_reads::~shared_reads() { m_wallet.lend_reads(false); }

  void wallet2::lend_reads(bool lent)
  {
    if (lent)
    {
      m_sync.m_reads_lender.store(std::this_thread::get_id());
      m_sync.m_reads_lent.store(true);
      if (m_sync.m_sharing.reads)
        m_sync.m_sharing.reads(true);
      return;
    }
    if (m_sync.m_sharing.reads)
      m_sync.m_sharing.reads(false);
    m_sync.m_reads_lent.store(false);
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

  // The refresh's batches: the one being scanned on this thread and the next
  // one, which the pull job on the compute pool fills. The job writes the
  // next batch, `last` and its failure; it is waited for before any of them
  // is read, and before this record goes.
  struct wallet2::refresh_batches
  {
    refresh_batches(threadpool& tpool, threadpool::waiter& waiter) : tpool(tpool), waiter(waiter) {}

    threadpool& tpool;
    threadpool::waiter& waiter;
    std::list<crypto::hash> short_chain_history;
    std::uint64_t start_height = 0;
    std::uint64_t blocks_start_height = 0;
    std::vector<quillstone::block_complete_entry> blocks;
    std::vector<parsed_block> parsed_blocks;
    // The batch the pull job fills; its start height stays when no new
    // pull is made, which ends the loop after a batch that reached the top.
    std::uint64_t next_blocks_start_height = 0;
    std::vector<quillstone::block_complete_entry> next_blocks;
    std::vector<parsed_block> next_parsed_blocks;
    bool pull_error = false;
    std::exception_ptr pull_exception;
    std::shared_ptr<output_tracker_cache_t> output_tracker_cache;
    bool first = true, last = false;
    unsigned int try_count = 0;

    void wait_for_pull()
    {
      RAISE_WALLET_ERROR_IF(!waiter.wait(), error::wallet_internal_error, "Exception in thread pool");
    }
  };

  void wallet2::refresh_light_wallet()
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
  }

  void wallet2::catch_up_block_ids(bool trusted_daemon, std::uint64_t start_height, refresh_batches& batches)
  {
    const auto granularity = [&]() -> std::uint64_t {
      return m_sync.m_first_refresh_done || trusted_daemon ? 1 : 1024;
    };
    get_short_chain_history(batches.short_chain_history, granularity());
    m_sync.m_run.store(true, std::memory_order_relaxed);

    const std::uint64_t size = m_cache.m_blockchain.size();
    if (start_height > size || m_settings.m_refresh_from_block_height > size || m_settings.m_skip_to_height > size)
    {
      if (start_height == 0)
        start_height = std::max(m_settings.m_refresh_from_block_height, m_settings.m_skip_to_height);
      fast_refresh(start_height, batches.blocks_start_height, batches.short_chain_history);
      batches.short_chain_history.clear();
      get_short_chain_history(batches.short_chain_history, granularity());
    }
  }

  bool wallet2::refresh_next_batch(refresh_batches& b, bool try_incremental, std::uint64_t& blocks_fetched)
  {
    b.next_blocks.clear();
    b.next_parsed_blocks.clear();
    b.pull_error = false;
    b.pull_exception = nullptr;
    std::exception_ptr processing_failure;
    std::uint64_t added = 0;
    if (!b.first && b.blocks.empty())
    {
      m_daemon.m_node_rpc_proxy.set_height(m_cache.m_blockchain.size());
      return false;
    }
    if (!b.last)
      b.tpool.submit(&b.waiter, [this, &b, try_incremental, first = b.first, start_height = b.start_height]() {
        pull_and_parse_next_blocks(first, try_incremental, start_height, b.next_blocks_start_height,
                                   b.short_chain_history, b.blocks, b.parsed_blocks, b.next_blocks,
                                   b.next_parsed_blocks, b.last, b.pull_error, b.pull_exception);
      });
    if (!b.first)
    {
      try
      {
        process_parsed_blocks(b.blocks_start_height, b.blocks, b.parsed_blocks, added, b.output_tracker_cache.get());
        prune_balances();
      }
      catch (const error::out_of_hashchain_bounds_error&)
      {
        // Neither the chain nor the history may change while the pull
        // job reads them.
        b.waiter.wait();
        refetch_ids_below_offset(b.blocks_start_height, b.short_chain_history);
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
      const shared_reads reads(*this);
      b.wait_for_pull();
    }
    take_pulled_pool();
    if (processing_failure)
      std::rethrow_exception(processing_failure);
    if (b.pull_error)
    {
      if (b.pull_exception)
        std::rethrow_exception(b.pull_exception);
      throw std::runtime_error("proxy exception in refresh thread");
    }
    m_cache.m_has_ever_refreshed_from_node = true;
    if (!b.first && b.blocks_start_height == b.next_blocks_start_height)
    {
      m_daemon.m_node_rpc_proxy.set_height(m_cache.m_blockchain.size());
      return false;
    }
    b.first = false;
    if (m_settings.m_track_uses && (!b.output_tracker_cache || b.output_tracker_cache->empty()) &&
        b.next_blocks.size() >= 10)
      b.output_tracker_cache = create_output_tracker_cache();
    b.blocks_start_height = b.next_blocks_start_height;
    b.blocks = std::move(b.next_blocks);
    b.parsed_blocks = std::move(b.next_parsed_blocks);
    return true;
  }

  void wallet2::retry_refresh_pull(refresh_batches& b)
  {
    b.wait_for_pull();
    m_sync.m_pulled_pool.reset();
    if (b.try_count >= 3)
    {
      MERROR("pull_blocks failed, try_count=" << b.try_count);
      throw;
    }
    // Someone waits for the wallet: the next refresh tries again.
    if (refresh_paused())
      throw;
    MINFO("Another try pull_blocks (try_count=" << b.try_count << ")...");
    b.first = true;
    b.last = false;
    b.start_height = 0;
    b.blocks.clear();
    b.parsed_blocks.clear();
    b.short_chain_history.clear();
    get_short_chain_history(b.short_chain_history, 1);
    ++b.try_count;
  }

  void wallet2::finish_refresh(bool check_pool, std::uint64_t blocks_fetched)
  {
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
      refresh_light_wallet();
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
    refresh_batches batches(tpool, waiter);
    catch_up_block_ids(trusted_daemon, start_height, batches);
    if (!m_sync.m_run.load(std::memory_order_relaxed))
      return;

    refresh_exit_guard guard{m_sync.m_refresh_keys_unlocker, hwdev};
    m_sync.m_pending_pool_txs.clear();
    m_sync.m_pool_listed.clear();
    m_sync.m_pull_limit = block_limit == UINT64_MAX ? 0 : block_limit;
    m_sync.m_pulled_pool.reset();

    while (m_sync.m_run.load(std::memory_order_relaxed) && blocks_fetched < block_limit && !refresh_paused())
    {
      try
      {
        if (!refresh_next_batch(batches, try_incremental, blocks_fetched))
          break;
      }
      // Failures no retry mends end the refresh.
      catch (const error::password_needed&)
      {
        batches.wait_for_pull();
        throw;
      }
      catch (const error::payment_required&)
      {
        batches.wait_for_pull();
        throw;
      }
      catch (const error::reorg_depth_error&)
      {
        batches.wait_for_pull();
        throw;
      }
      catch (const error::incorrect_fork_version&)
      {
        batches.wait_for_pull();
        throw;
      }
      catch (const error::daemon_timeout&)
      {
        batches.wait_for_pull();
        throw;
      }
      catch (const std::exception&)
      {
        retry_refresh_pull(batches);
      }
    }

    received_money = (m_cache.m_transfers.empty() ? crypto::hash{} : m_cache.m_transfers.back().m_txid) !=
                     last_tx_at_entry;
    finish_refresh(check_pool, blocks_fetched);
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

// Incoming block batches: the preparation before a peer's blocks are added
// one by one (locks, one database batch, the blocks parsed, their proof of
// work computed ahead on the compute pool) and the cleanup after them (the
// batch committed or aborted, the chain's memory brought back to the
// database whenever the batch's blocks do not reach it, the store policy,
// the locks released).
#include "blockchain/blockchain.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <mutex>

#include <boost/asio/post.hpp>

#include "common/threadpool.h"
#include "crypto/slow_hash.h"
#include "debug_lock_sleep.h"
#include "hex.h"
#include "log.h"
#include "quillstone_basic/block_hashing.h"
#include "sleep_no_w.h"

#undef QUEX_DEFAULT_LOG_CATEGORY
#define QUEX_DEFAULT_LOG_CATEGORY "blockchain"

namespace quillstone
{
  namespace
  {
    // Unpublishes a batch's blocks from the pending look-up on every exit.
    class pending_blocks_publication
    {
    public:
      pending_blocks_publication(Blockchain& chain, std::uint64_t first_height, const std::vector<block>& blocks)
        : m_chain(chain)
      {
        m_chain.set_pending_blocks(first_height, &blocks);
      }
      ~pending_blocks_publication() { m_chain.clear_pending_blocks(); }
      pending_blocks_publication(const pending_blocks_publication&) = delete;
      pending_blocks_publication& operator=(const pending_blocks_publication&) = delete;

    private:
      Blockchain& m_chain;
    };
  }

  std::size_t Blockchain::pow_key_hash::operator()(const std::pair<crypto::hash, std::uint64_t>& k) const noexcept
  {
    std::size_t h;
    std::memcpy(&h, k.first.data, sizeof(h));
    return h ^ (k.second * 0x9e3779b97f4a7c15ull);
  }

  std::vector<std::pair<std::uint64_t, std::size_t>> Blockchain::split_pow_batch(std::uint64_t first_height,
                                                                                 std::size_t blocks,
                                                                                 std::size_t threads)
  {
    std::vector<std::pair<std::uint64_t, std::size_t>> shares;
    if (threads == 0)
      return shares;
    const std::size_t each = blocks / threads;
    const std::size_t extra = blocks % threads;
    std::uint64_t height = first_height;
    for (std::size_t k = 0; k < threads; ++k)
    {
      const std::size_t count = each + (k < extra ? 1 : 0);
      if (count == 0)
        break;
      shares.emplace_back(height, count);
      height += count;
    }
    return shares;
  }

  void Blockchain::block_longhash_worker(std::uint64_t height, quex::span<const block> blocks,
                                         pow_hash_table& table) const
  {
    // The thread's scratch state is made once and kept until the thread
    // ends: the compute pool's threads live as long as the process, and the
    // syncing thread runs jobs too while it waits. Freeing it after every
    // job would cost each batch a new scratchpad per thread and take the
    // syncing thread's hashing machines with it.
    slow_hash_allocate_state();
    for (const block& b : blocks)
    {
      if (m_cancel)
        break;
      crypto::hash id;
      get_block_hash(b, id);
      const crypto::hash pow = block_pow_hash(b, height);
      table.emplace(std::make_pair(id, height), pow);
      ++height;
    }
  }

  bool Blockchain::prepare_handle_incoming_blocks(const std::vector<block_complete_entry>& blocks_entry,
                                                  std::vector<block>& blocks)
  {
    MTRACE("Blockchain::prepare_handle_incoming_blocks");
    const std::uint64_t start = clock_ms();
    blocks.clear();

    std::unique_lock<chain_pool_link> pool_lock(m_tx_pool);
    quex::debug::sleep_before_nested_lock();
    std::unique_lock<quex::critical_section> lock(m_chain_lock);

    // On an exception the guards release both locks; a batch this call
    // opened is aborted (nothing was written to it yet) so that nothing
    // stays open for a cleanup that may never come.
    bool opened_here = false;
    try
    {
      const std::size_t n = blocks_entry.size();
      if (n == 0)
      {
        pool_lock.release();
        ++m_batch_pool_holds;
        return false;
      }
      // The pool lock is the batch's from here on, for the cleanup to release.
      const auto keep_pool_lock = [&] {
        pool_lock.release();
        ++m_batch_pool_holds;
      };

      std::uint64_t bytes = 0;
      std::size_t total_txs = 0;
      for (const block_complete_entry& entry : blocks_entry)
      {
        bytes += entry.block.size();
        for (const tx_blob_entry& tx : entry.txs)
          bytes += tx.blob.size();
        total_txs += entry.txs.size();
      }
      m_bytes_since_sync += bytes;

      if (m_batch_open)
      {
        MERROR("A batch of incoming blocks is still open: its cleanup has not run");
        keep_pool_lock();
        return false;
      }
      while (!m_db->batch_start(n, bytes))
      {
        lock.unlock();
        pool_lock.unlock();
        quex::misc_utils::sleep_no_w(1000);
        pool_lock.lock();
        quex::debug::sleep_before_nested_lock();
        lock.lock();
        if (m_cancel)
        {
          keep_pool_lock();
          return false;
        }
      }
      opened_here = true;
      m_batch_open = true;
      m_batch_ok = true;
      keep_pool_lock();

      const std::uint64_t height = m_db->height();
      if (height + n < m_blocks_hash_check.size())
        return true;

      tools::threadpool& tpool = tools::threadpool::getInstanceForCompute();
      const std::size_t threads =
          static_cast<std::size_t>(std::min<std::uint64_t>(m_prep_blocks_threads, tpool.get_max_concurrency()));
      MDEBUG("block_batches: " << (threads ? n / threads : 0));

      blocks.resize(n);
      std::vector<crypto::hash> ids(n);
      for (std::size_t i = 0; i < n; ++i)
      {
        if (!parse_and_validate_block_from_blob(blocks_entry[i].block, blocks[i], ids[i]))
        {
          MERROR("Failed to parse block " << i << " of a batch of incoming blocks");
          blocks.clear();
          return false;
        }
      }

      // Each block's proof of work depends on its height: the batch must
      // continue the top block by block, or heights would be guessed.
      const crypto::hash top = m_db->top_block_hash();
      for (std::size_t i = 0; i < n; ++i)
      {
        if (blocks[i].prev_id != (i == 0 ? top : ids[i - 1]))
        {
          MDEBUG("Skipping prepare blocks. New blocks don't belong to chain.");
          blocks.clear();
          return true;
        }
      }

      bool blocks_exist = false;
      for (std::size_t i = 0; i < n && !blocks_exist; ++i)
        blocks_exist = have_block_unlocked(ids[i]);

      if (!blocks_exist && threads > 0)
      {
        m_pow_hash_table.clear();
        const auto shares = split_pow_batch(height, n, threads);
        std::vector<pow_hash_table> tables(shares.size());
        bool jobs_ok = false;
        {
          pending_blocks_publication published(*this, height, blocks);
          tools::threadpool::waiter waiter(tpool);
          std::size_t first = 0;
          for (std::size_t k = 0; k < shares.size(); ++k)
          {
            const quex::span<const block> part(blocks.data() + first, shares[k].second);
            const std::uint64_t part_height = shares[k].first;
            pow_hash_table* table = &tables[k];
            tpool.submit(&waiter, [this, part_height, part, table] { block_longhash_worker(part_height, part, *table); },
                         true);
            first += shares[k].second;
          }
          jobs_ok = waiter.wait();
        }
        if (!jobs_ok)
        {
          MERROR("A proof-of-work job of the incoming blocks failed");
          return false;
        }
        if (m_cancel)
          return false;
        for (pow_hash_table& table : tables)
          m_pow_hash_table.insert(table.begin(), table.end());
      }

      if (m_cancel)
        return false;

      if (blocks_exist)
      {
        MDEBUG("Skipping remainder of prepare blocks. Blocks exist.");
        return true;
      }

      m_extra_pow_time = 0;
      m_scan_table_time_per_tx = 0;
      m_output_key_table.clear();

      const std::uint64_t elapsed = clock_ms() - start;
      m_extra_pow_time = elapsed / n;
      if (threads >= 2 && n >= 2 && m_show_time_stats)
        MDEBUG("Prepare blocks took: " << elapsed << " ms");

      return prepare_scan_table(blocks_entry, total_txs);
    }
    catch (...)
    {
      if (opened_here && m_batch_open)
      {
        m_batch_open = false;
        try
        {
          m_db->batch_abort();
        }
        catch (const std::exception& e)
        {
          MERROR("The batch of incoming blocks could not be aborted: " << e.what());
        }
      }
      m_pow_hash_table.clear();
      m_output_key_table.clear();
      if (!pool_lock.owns_lock() && m_batch_pool_holds > 0)
      {
        // Taken back from the batch, for the guard to release.
        --m_batch_pool_holds;
        pool_lock = std::unique_lock<chain_pool_link>(m_tx_pool, std::adopt_lock);
      }
      throw;
    }
  }

  void Blockchain::prepare_handle_incoming_block_no_preprocess(std::size_t bytes)
  {
    MTRACE("Blockchain::prepare_handle_incoming_block_no_preprocess");
    std::unique_lock<chain_pool_link> pool_lock(m_tx_pool);
    quex::debug::sleep_before_nested_lock();
    std::unique_lock<quex::critical_section> lock(m_chain_lock);
    m_bytes_since_sync += bytes;
    if (m_batch_open)
    {
      MERROR("A batch of incoming blocks is still open: its cleanup has not run");
    }
    else
    {
      while (!m_db->batch_start(1, bytes))
      {
        lock.unlock();
        pool_lock.unlock();
        quex::misc_utils::sleep_no_w(1000);
        pool_lock.lock();
        quex::debug::sleep_before_nested_lock();
        lock.lock();
      }
      m_batch_open = true;
      m_batch_ok = true;
    }
    pool_lock.release();
    ++m_batch_pool_holds;
  }

  bool Blockchain::cleanup_handle_incoming_blocks(bool force_sync)
  {
    MTRACE("Blockchain::cleanup_handle_incoming_blocks");
    bool ended = true;
    {
      // The pool lock a preparation left held, released last.
      std::unique_lock<chain_pool_link> pool_lock;
      if (m_batch_pool_holds > 0)
      {
        --m_batch_pool_holds;
        pool_lock = std::unique_lock<chain_pool_link>(m_tx_pool, std::adopt_lock);
      }
      quex::debug::sleep_before_nested_lock();
      std::lock_guard<quex::critical_section> lock(m_chain_lock);

      if (m_batch_open)
        ended = end_incoming_batch();

      if (m_blocks_since_sync > 0)
      {
        if (force_sync)
        {
          if (m_db_sync_mode != sync_none)
            store_blockchain();
          m_blocks_since_sync = 0;
        }
        else if (m_sync_threshold != 0 &&
                 (m_sync_on_blocks ? m_blocks_since_sync : m_bytes_since_sync) >= m_sync_threshold)
        {
          MDEBUG("Sync threshold met, syncing");
          if (m_db_sync_mode == sync_blocking)
          {
            store_blockchain();
            m_blocks_since_sync = 0;
            m_bytes_since_sync = 0;
          }
          else if (m_db_sync_mode == sync_async)
          {
            m_blocks_since_sync = 0;
            m_bytes_since_sync = 0;
            boost::asio::post(m_store_service, [this] { store_blockchain(); });
          }
        }
      }

      m_pow_hash_table.clear();
      m_output_key_table.clear();

      if (!m_blocks_hash_check.empty() && m_db->height() > m_blocks_hash_check.size() + 4096)
      {
        MINFO("Dumping block hashes, we're now 4k past " << m_blocks_hash_check.size());
        m_blocks_hash_check.clear();
        m_blocks_hash_check.shrink_to_fit();
      }
    }
    update_blockchain_pruning();
    return ended;
  }

  bool Blockchain::end_incoming_batch()
  {
    m_batch_open = false;
    bool ended = true;
    try
    {
      if (m_batch_ok)
      {
        m_db->batch_stop();
        if (m_difficulty_window_reset)
        {
          m_difficulty_window_height = 0;
          m_difficulty_window_reset = false;
        }
        return true;
      }
      m_db->batch_abort();
    }
    catch (const std::exception& e)
    {
      // A commit that fails has ended the batch as an abort does.
      MERROR("The batch of incoming blocks could not be " << (m_batch_ok ? "committed: " : "aborted: ") << e.what());
      ended = false;
    }
    // Blocks the batch announced are gone with it: the fork state, the
    // caches and the pool follow the database back.
    sync_memory_after_abort();
    return ended;
  }
}

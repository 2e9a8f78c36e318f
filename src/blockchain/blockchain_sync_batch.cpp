// Incoming block batches: the preparation before a peer's blocks are added
// one by one, and the cleanup after them.
//
// The preparation takes the pool lock, then the chain lock, and runs its
// phases over one batch_preparation: the database batch opened for the
// whole batch, sized by its bytes; the blocks parsed and checked to
// continue the top one after another; their proof of work computed on the
// compute pool; the scan table of their ring members
// (blockchain_sync_scan_table.cpp). An empty list, a batch still open and
// a cancel while the database batch waits to begin end it with no batch
// opened; every later end leaves the batch open, empty, for the cleanup. It
// answers true with nothing computed ahead inside the compiled-hash area,
// for blocks that do not continue the top (`blocks` then empty) and when
// one of them is known; false for a block that does not parse, a failed
// job or a cancel. Whatever it answers, the pool lock stays held for the
// cleanup; a throw aborts the batch the preparation opened and releases
// both locks.
//
// The cleanup commits the batch, or aborts it whole after a write refused
// inside it: what the refused block wrote before the refusal cannot be
// taken out of the batch alone (LMDB's writable map allows no transaction
// inside another, and a refused write may leave LMDB's transaction good
// only for an abort). Whenever the batch's blocks do not reach the
// database it brings the chain's memory back to it, answering false when
// blocks the batch reported stored are lost (aborted with it, or a failed
// commit of them, the commit a switch made inside the batch of the blocks
// before it included); it then applies the store policy, drops what was
// computed ahead, releases the locks and updates the pruning. A store
// that fails after a good commit leaves the blocks committed: it is logged
// and answered (false), and the steps after it run all the same.
//
// Both preparations open the database batch and hand the pool lock over
// to it through one routine. The one-block preparation takes the same
// locks and opens a one-block batch; a cancel while it waits for the
// database takes the pool lock back and throws, with nothing opened or
// held.
#include "blockchain/blockchain.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <mutex>
#include <stdexcept>

#include <boost/asio/post.hpp>

#include "blockchain/blockchain_sync_state.h"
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
    // Begins the database batch. While the database cannot (it is resizing
    // its map, say) both locks are let go for a second and taken again in
    // the lock order, so that readers and the pool go on meanwhile. False
    // when `stop` answers true after such a wait.
    template <typename stop_fn>
    bool begin_db_batch(BlockchainDB& db, std::unique_lock<chain_pool_link>& pool_lock,
                        std::unique_lock<quex::critical_section>& chain_lock, std::uint64_t blocks,
                        std::uint64_t bytes, const stop_fn& stop)
    {
      while (!db.batch_start(blocks, bytes))
      {
        chain_lock.unlock();
        pool_lock.unlock();
        quex::misc_utils::sleep_no_w(1000);
        pool_lock.lock();
        quex::debug::sleep_before_nested_lock();
        chain_lock.lock();
        if (stop())
          return false;
      }
      return true;
    }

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
    batch_preparation p(blocks_entry, blocks);
    p.start_ms = clock_ms();
    blocks.clear();
    p.pool_lock = std::unique_lock<chain_pool_link>(m_tx_pool);
    quex::debug::sleep_before_nested_lock();
    p.chain_lock = std::unique_lock<quex::critical_section>(m_chain_lock);
    try
    {
      if (!open_incoming_batch(p) || !parse_incoming_blocks(p) || !compute_batch_pow(p))
        return p.answer;
      note_preparation_time(p);
      return prepare_scan_table(blocks_entry, p.total_txs);
    }
    catch (...)
    {
      unwind_batch_preparation(p);
      throw;
    }
  }

  Blockchain::batch_opening Blockchain::open_batch_and_hand_over_pool(
      std::unique_lock<chain_pool_link>& pool_lock, std::unique_lock<quex::critical_section>& chain_lock,
      std::uint64_t blocks, std::uint64_t bytes)
  {
    m_bytes_since_sync += bytes;
    batch_opening opening = batch_opening::not_opened;
    if (blocks > 0 && m_batch_open)
      MERROR("A batch of incoming blocks is still open: its cleanup has not run");
    else if (blocks > 0)
      opening = begin_db_batch(*m_db, pool_lock, chain_lock, blocks, bytes, [this] { return m_cancel.load(); })
                    ? batch_opening::opened
                    : batch_opening::cancelled;
    if (opening == batch_opening::opened)
    {
      m_batch_open = true;
      m_batch_ok = true;
      m_batch_lost = false;
      mark_batch_begun();
    }
    // The pool lock is the batch's from here on, whatever the answer, for
    // the cleanup to release; a throw above leaves it with the caller.
    pool_lock.release();
    ++m_batch_pool_holds;
    return opening;
  }

  void Blockchain::take_pool_lock_from_batch(std::unique_lock<chain_pool_link>& pool_lock)
  {
    if (pool_lock.owns_lock() || m_batch_pool_holds == 0)
      return;
    --m_batch_pool_holds;
    pool_lock = std::unique_lock<chain_pool_link>(m_tx_pool, std::adopt_lock);
  }

  bool Blockchain::open_incoming_batch(batch_preparation& p)
  {
    std::uint64_t bytes = 0;
    for (const block_complete_entry& entry : p.entries)
    {
      bytes += entry.block.size();
      for (const tx_blob_entry& tx : entry.txs)
        bytes += tx.blob.size();
      p.total_txs += entry.txs.size();
    }
    p.opened_here =
        open_batch_and_hand_over_pool(p.pool_lock, p.chain_lock, p.entries.size(), bytes) == batch_opening::opened;
    return p.opened_here;
  }

  bool Blockchain::parse_incoming_blocks(batch_preparation& p)
  {
    const std::size_t n = p.entries.size();
    p.height = m_db->height();
    // Inside the compiled-hash area the blocks are taken by id as they are
    // added: nothing to compute ahead.
    if (p.height + n < m_blocks_hash_check.size())
    {
      p.answer = true;
      return false;
    }

    tools::threadpool& tpool = tools::threadpool::getInstanceForCompute();
    p.threads = static_cast<std::size_t>(std::min<std::uint64_t>(m_prep_blocks_threads, tpool.get_max_concurrency()));
    MDEBUG("block_batches: " << (p.threads ? n / p.threads : 0));

    p.blocks.resize(n);
    std::vector<crypto::hash> ids(n);
    for (std::size_t i = 0; i < n; ++i)
    {
      if (!parse_and_validate_block_from_blob(p.entries[i].block, p.blocks[i], ids[i]))
      {
        MERROR("Failed to parse block " << i << " of a batch of incoming blocks");
        p.blocks.clear();
        return false;
      }
    }

    // Each block's proof of work depends on its height: the batch must
    // continue the top block by block, or heights would be guessed.
    const crypto::hash top = m_db->top_block_hash();
    for (std::size_t i = 0; i < n; ++i)
    {
      if (p.blocks[i].prev_id != (i == 0 ? top : ids[i - 1]))
      {
        MDEBUG("Skipping prepare blocks. New blocks don't belong to chain.");
        p.blocks.clear();
        p.answer = true;
        return false;
      }
    }

    for (std::size_t i = 0; i < n && !p.blocks_exist; ++i)
      p.blocks_exist = have_block_unlocked(ids[i]);
    return true;
  }

  bool Blockchain::compute_batch_pow(batch_preparation& p)
  {
    if (!p.blocks_exist && p.threads > 0)
    {
      m_pow_hash_table.clear();
      tools::threadpool& tpool = tools::threadpool::getInstanceForCompute();
      const auto shares = split_pow_batch(p.height, p.blocks.size(), p.threads);
      // One table per job, so that the jobs share nothing they write.
      std::vector<pow_hash_table> tables(shares.size());
      bool jobs_ok = false;
      {
        pending_blocks_publication published(*this, p.height, p.blocks);
        tools::threadpool::waiter waiter(tpool);
        std::size_t first = 0;
        for (std::size_t k = 0; k < shares.size(); ++k)
        {
          const quex::span<const block> part(p.blocks.data() + first, shares[k].second);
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
    // A known block is judged as it is added; so are the blocks after it.
    if (p.blocks_exist)
    {
      MDEBUG("Skipping remainder of prepare blocks. Blocks exist.");
      p.answer = true;
      return false;
    }
    return true;
  }

  void Blockchain::note_preparation_time(const batch_preparation& p)
  {
    const std::size_t n = p.entries.size();
    const std::uint64_t elapsed = clock_ms() - p.start_ms;
    m_extra_pow_time = elapsed / n;
    if (p.threads >= 2 && n >= 2 && m_show_time_stats)
      MDEBUG("Prepare blocks took: " << elapsed << " ms");
  }

  void Blockchain::unwind_batch_preparation(batch_preparation& p)
  {
    // Nothing was written to the batch yet: aborting it loses nothing, and
    // nothing stays open for a cleanup that may never come.
    if (p.opened_here && m_batch_open)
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
    take_pool_lock_from_batch(p.pool_lock);
  }

  void Blockchain::prepare_handle_incoming_block_no_preprocess(std::size_t bytes)
  {
    MTRACE("Blockchain::prepare_handle_incoming_block_no_preprocess");
    std::unique_lock<chain_pool_link> pool_lock(m_tx_pool);
    quex::debug::sleep_before_nested_lock();
    std::unique_lock<quex::critical_section> lock(m_chain_lock);
    if (open_batch_and_hand_over_pool(pool_lock, lock, 1, bytes) == batch_opening::cancelled)
    {
      // A stop must not wait on a batch held elsewhere, and the database may
      // be closed as soon as the locks are let go: after a cancel nothing is
      // opened and both locks go with the throw, as when the database throws.
      take_pool_lock_from_batch(pool_lock);
      const char* const message = "The node is stopping: no batch is opened for the incoming block";
      MERROR(message);
      throw std::runtime_error(message);
    }
  }

  // Every phase runs whatever the one before it did, and none throws: a
  // commit that succeeded is not undone by a failed store or pruning update,
  // and the locks, the counters and the tables are the batch's to settle.
  bool Blockchain::cleanup_handle_incoming_blocks(bool force_sync)
  {
    MTRACE("Blockchain::cleanup_handle_incoming_blocks");
    bool ok = true;
    {
      // The pool lock a preparation left held, released last.
      std::unique_lock<chain_pool_link> pool_lock;
      take_pool_lock_from_batch(pool_lock);
      quex::debug::sleep_before_nested_lock();
      std::lock_guard<quex::critical_section> lock(m_chain_lock);

      if (m_batch_open)
        ok = end_incoming_batch();
      if (m_batch_lost)
      {
        // A commit inside the batch failed (a switch's of the blocks before
        // it): what the batch reported added up to there is not stored.
        m_batch_lost = false;
        ok = false;
      }
      ok = store_by_sync_policy(force_sync) && ok;
      drop_batch_tables();
    }
    ok = update_pruning_after_batch() && ok;
    return ok;
  }

  bool Blockchain::store_by_sync_policy(bool force_sync)
  {
    if (m_blocks_since_sync == 0)
      return true;
    bool stored = true;
    if (force_sync)
    {
      if (m_db_sync_mode != sync_none)
        stored = store_after_batch();
      m_blocks_since_sync = 0;
    }
    else if (m_sync_threshold != 0 &&
             (m_sync_on_blocks ? m_blocks_since_sync : m_bytes_since_sync) >= m_sync_threshold)
    {
      MDEBUG("Sync threshold met, syncing");
      if (m_db_sync_mode == sync_blocking)
      {
        stored = store_after_batch();
        m_blocks_since_sync = 0;
        m_bytes_since_sync = 0;
      }
      else if (m_db_sync_mode == sync_async)
      {
        m_blocks_since_sync = 0;
        m_bytes_since_sync = 0;
        // Nothing may leave the store thread's job: it would end the process.
        boost::asio::post(m_store_service, [this] { store_after_batch(); });
      }
    }
    return stored;
  }

  bool Blockchain::store_after_batch()
  {
    try
    {
      return store_blockchain();
    }
    catch (...)
    {
      // store_blockchain has logged why. The batch's blocks were committed
      // and stay: the next store flushes them with whatever comes after.
      return false;
    }
  }

  void Blockchain::drop_batch_tables()
  {
    m_pow_hash_table.clear();
    m_output_key_table.clear();
    if (m_blocks_hash_check.empty())
      return;
    try
    {
      if (m_db->height() > m_blocks_hash_check.size() + 4096)
      {
        MINFO("Dumping block hashes, we're now 4k past " << m_blocks_hash_check.size());
        m_blocks_hash_check.clear();
        m_blocks_hash_check.shrink_to_fit();
      }
    }
    catch (const std::exception& e)
    {
      // Kept for a later cleanup: it only costs memory.
      MERROR("The chain's height could not be read after a batch of incoming blocks: " << e.what());
    }
  }

  bool Blockchain::update_pruning_after_batch()
  {
    try
    {
      // A failed update throws; what it answers otherwise is not the
      // batch's concern.
      update_blockchain_pruning();
      return true;
    }
    catch (const std::exception& e)
    {
      MERROR("The pruning could not be updated after a batch of incoming blocks: " << e.what());
      return false;
    }
  }

  Blockchain::batch_mark Blockchain::read_batch_mark() const
  {
    batch_mark mark;
    try
    {
      mark.height = m_db->height();
      mark.top = m_db->top_block_hash();
      mark.alt_count = m_db->get_alt_block_count();
      mark.known = true;
    }
    catch (const std::exception& e)
    {
      MERROR("What the batch of incoming blocks holds could not be read: " << e.what());
    }
    return mark;
  }

  bool Blockchain::batch_holds_blocks() const { return !(read_batch_mark() == m_batch_mark); }

  void Blockchain::mark_batch_begun()
  {
    m_batch_mark = read_batch_mark();
    m_batch_reported = 0;
    m_batch_failure.clear();
  }

  void Blockchain::note_batch_write_refused(const std::exception& e)
  {
    m_batch_ok = false;
    if (m_batch_open && m_batch_failure.empty())
      m_batch_failure = e.what();
  }

  bool Blockchain::end_incoming_batch()
  {
    m_batch_open = false;
    bool ended = true;
    // Read before the commit: a failed one puts the database back.
    const bool holds_blocks = m_batch_ok && batch_holds_blocks();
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
      // A commit that fails has ended the batch as an abort does. It lost
      // what the batch reported only when the batch held blocks since it
      // was opened (again, after a switch).
      MERROR("The batch of incoming blocks could not be " << (m_batch_ok ? "committed: " : "aborted: ") << e.what());
      ended = m_batch_ok && !holds_blocks;
    }
    if (!m_batch_ok && m_batch_reported > 0)
    {
      // The abort succeeded or not, the blocks reported stored before the
      // refused write are gone with the batch: their verdicts do not hold.
      MERROR("The batch of incoming blocks was aborted after a failed write ("
             << m_batch_failure << "): the " << m_batch_reported
             << " block(s) it reported stored before it are lost and may be offered again");
      ended = false;
    }
    // Blocks the batch announced are gone with it: the fork state, the
    // caches and the pool follow the database back.
    sync_memory_after_abort();
    return ended;
  }
}

// Map growth. With the writable map (fastest) the data file's disk blocks
// are held up to the map before LMDB maps it, at open and at each growth by
// one rule (what the file holds needs no room), so no write into the map
// meets a full disk. A growth without room leaves the map as it is, held,
// and logs why naming the folder; a write that then finds the map full
// fails with MDB_MAP_FULL, told as a full disk.
#include "blockchain_db/lmdb/db_lmdb.h"

#include <algorithm>
#include <mutex>
#include <optional>
#include <thread>

#include "blockchain_db/lmdb/db_lmdb_calls.h"
#include "blockchain_db/lmdb/db_lmdb_gate.h"
#include "blockchain_db/lmdb/db_lmdb_resize_rules.h"
#include "blockchain_db/lmdb/db_lmdb_throw.h"
#include "common/lmdb_space.h"

#undef QUEX_DEFAULT_LOG_CATEGORY
#define QUEX_DEFAULT_LOG_CATEGORY "blockchain.db.lmdb"

namespace quillstone
{
  using lmdb_detail::lmdb_error;
  using lmdb_detail::throw0;

  namespace lmdb_detail
  {
    std::uint64_t round_up_to_page(std::uint64_t size, std::uint64_t page_size)
    {
      const std::uint64_t rem = size % page_size;
      return rem ? size + (page_size - rem) : size;
    }

    std::uint64_t space_for_growth(std::uint64_t growth) { return std::min(growth, default_growth); }

    std::uint64_t estimated_batch_bytes(std::uint64_t batch_num_blocks, std::uint64_t average_block_size)
    {
      if (average_block_size < min_block_size)
        average_block_size = min_block_size;
      float batch_factor = batch_safety_factor * static_cast<float>(batch_num_blocks);
      if (batch_factor < min_batch_factor)
        batch_factor = min_batch_factor;
      const float threshold = batch_factor * (static_cast<float>(average_block_size) * storage_expansion_factor);
      return static_cast<std::uint64_t>(threshold);
    }

    std::uint64_t batch_growth(std::uint64_t estimate) { return std::min(estimate, max_batch_growth); }
  }

  bool BlockchainLMDB::need_resize(std::uint64_t threshold_size) const
  {
    MTRACE("BlockchainLMDB::need_resize");
    if (!m_env)
      throw0(DB_ERROR("DB operation attempted on a not-open DB instance"));
    MDB_envinfo mei;
    lmdb_calls::env_info(m_env, &mei);
    MDB_stat mst;
    ::mdb_env_stat(m_env, &mst);
    const std::uint64_t size_used = static_cast<std::uint64_t>(mst.ms_psize) * mei.me_last_pgno;
    MDEBUG("DB map size:     " << mei.me_mapsize);
    MDEBUG("Space used:      " << size_used);
    MDEBUG("Space remaining: " << mei.me_mapsize - size_used);
    MDEBUG("Size threshold:  " << threshold_size);
    const float resize_percent = lmdb_detail::resize_percent;
    if (threshold_size > 0)
    {
      if (mei.me_mapsize - size_used < threshold_size)
      {
        MINFO("Threshold met (size-based)");
        return true;
      }
      return false;
    }
    if (static_cast<double>(size_used) / mei.me_mapsize > resize_percent)
    {
      MINFO("Threshold met (percent-based)");
      return true;
    }
    return false;
  }

  void BlockchainLMDB::refuse_resize_under_write() const
  {
    if (m_batch_active)
      throw0(DB_ERROR("lmdb resizing not yet supported when batch transactions enabled!"));
    throw0(DB_ERROR("attempting resize with write transaction in progress, this should not happen!"));
  }

  namespace
  {
    void log_refused_growth(std::uint64_t available, std::uint64_t needed, const std::string& folder,
                            const std::string& why)
    {
      MERROR("!! WARNING: Insufficient free space to extend database !!: "
             << (available >> 20L) << " MB available, " << (needed >> 20L) << " MB needed in " << folder << why);
    }
  }

  bool BlockchainLMDB::grow_room_held(std::uint64_t new_mapsize, std::uint64_t old_mapsize, bool writable_map)
  {
    // With a writable map what the data file holds already needs no room,
    // as at open: the growth asks for the rest of the new map, and holds it
    // before LMDB lengthens the file into it.
    mdb_filehandle_t fd = -1;
    const std::uint64_t needed =
        writable_map && ::mdb_env_get_fd(m_env, &fd) == 0
            ? tools::lmdb_space::unheld_bytes(lmdb_calls::file_system(), fd, new_mapsize)
            : lmdb_detail::space_for_growth(new_mapsize - old_mapsize);
    std::optional<std::uint64_t> available;
    try
    {
      available = lmdb_calls::available_space(m_folder);
    }
    catch (...)
    {
      MWARNING("Unable to query free disk space.");
    }
    if (available && *available < needed)
    {
      log_refused_growth(*available, needed, m_folder, "");
      lmdb_detail::g_growth_refused_for_space = true;
      return false;
    }
    // The map so far was held at open and by the growths before.
    const int res = writable_map ? lmdb_calls::hold_pages(m_env, old_mapsize, new_mapsize) : 0;
    if (res == 0)
    {
      lmdb_detail::g_growth_refused_for_space = false;
      return true;
    }
    if (res == ENOSPC || res == EDQUOT)
    {
      lmdb_detail::g_growth_refused_for_space = true;
      std::uint64_t now = 0;
      try
      {
        now = lmdb_calls::available_space(m_folder);
      }
      catch (...)
      {
      }
      log_refused_growth(now, needed, m_folder, " (the disk could not hold the grown map)");
    }
    else
      MERROR("The LMDB map was not grown: the disk blocks of " << m_folder << "/" << db_names::data_file << " up to "
                                                               << (new_mapsize >> 20) << " MiB could not be held: "
                                                               << lmdb_detail::status_text(res));
    return false;
  }

  void BlockchainLMDB::do_resize(std::uint64_t increase_size)
  {
    MTRACE("BlockchainLMDB::do_resize");
    // Also called by open before the object counts as open: the environment
    // is what it needs.
    if (!m_env)
      throw0(DB_ERROR("DB operation attempted on a not-open DB instance"));
    // The change waits until no transaction of the process is live: inside
    // one of its own thread it would wait for itself, so that is refused
    // before anything is held (another change may be waiting for this
    // thread's count).
    if (mdb_txn_safe::held_by_this_thread() > 0)
    {
      if (m_write_owner.load(std::memory_order_acquire) == std::this_thread::get_id())
        refuse_resize_under_write();
      throw0(DB_ERROR("Cannot grow the map inside a transaction of the same thread"));
    }
    std::lock_guard<boost::recursive_mutex> lock(m_synchronization_lock);
    MDB_envinfo mei;
    lmdb_calls::env_info(m_env, &mei);
    MDB_stat mst;
    ::mdb_env_stat(m_env, &mst);
    // A map that is not a whole number of pages leaves LMDB a partial page
    // at its end: the new size is rounded up to the page size.
    const std::uint64_t new_mapsize = lmdb_detail::round_up_to_page(
        static_cast<std::uint64_t>(mei.me_mapsize) + (increase_size > 0 ? increase_size : lmdb_detail::default_growth),
        mst.ms_psize);

    unsigned env_flags = 0;
    ::mdb_env_get_flags(m_env, &env_flags);
    if (!grow_room_held(new_mapsize, mei.me_mapsize, (env_flags & MDB_WRITEMAP) != 0))
      return;

    lmdb_detail::creation_gate_hold gate;
    if (m_write_txn)
      refuse_resize_under_write();
    mdb_txn_safe::wait_no_active_txns();
    if (const int res = lmdb_calls::env_set_mapsize(m_env, new_mapsize))
      throw0(DB_ERROR(lmdb_error("Failed to set new mapsize: ", res)));
    MGINFO("LMDB Mapsize increased." << "  Old: " << mei.me_mapsize / (1024 * 1024) << "MiB"
                                     << ", New: " << new_mapsize / (1024 * 1024) << "MiB");
  }

  void BlockchainLMDB::check_and_resize_for_batch(std::uint64_t batch_num_blocks, std::uint64_t batch_bytes)
  {
    MTRACE("BlockchainLMDB::check_and_resize_for_batch");
    MTRACE("[" << __func__ << "] " << "checking DB size");
    std::uint64_t threshold_size = 0;
    std::uint64_t increase_size = 0;
    if (batch_num_blocks > 0)
    {
      const std::uint64_t estimate = get_estimated_batch_size(batch_num_blocks, batch_bytes);
      MDEBUG("calculated batch size: " << estimate);
      threshold_size = lmdb_detail::batch_growth(estimate);
      increase_size = threshold_size > lmdb_detail::min_batch_increase ? threshold_size : lmdb_detail::min_batch_increase;
      MDEBUG("increase size: " << increase_size);
    }
    if (need_resize(threshold_size))
    {
      MGINFO("[batch] DB resize needed");
      do_resize(increase_size);
    }
  }

  std::uint64_t BlockchainLMDB::get_estimated_batch_size(std::uint64_t batch_num_blocks, std::uint64_t batch_bytes) const
  {
    MTRACE("BlockchainLMDB::get_estimated_batch_size");
    const std::uint64_t m_height = height();
    const std::uint64_t block_stop = m_height > 1 ? m_height - 1 : 0;
    const std::uint64_t block_start =
        block_stop >= lmdb_detail::recent_blocks ? block_stop - (lmdb_detail::recent_blocks - 1) : 0;
    MDEBUG("[" << __func__ << "] " << "m_height: " << m_height << "  block_start: " << block_start
               << "  block_stop: " << block_stop);
    std::uint64_t avg_block_size = 0;
    if (batch_bytes)
    {
      avg_block_size = batch_bytes / batch_num_blocks;
    }
    else if (m_height == 0)
    {
      MDEBUG("No existing blocks to check for average block size");
    }
    else if (m_cum_count >= lmdb_detail::recent_blocks)
    {
      avg_block_size = m_cum_size / m_cum_count;
      MDEBUG("average block size across recent " << m_cum_count << " blocks: " << avg_block_size);
      m_cum_size = 0;
      m_cum_count = 0;
    }
    else
    {
      mdb_txn_safe scope;
      MDB_txn* txn;
      mdb_txn_cursors* cursors;
      if (block_rtxn_start(&txn, &cursors))
        scope.m_read_info = thread_record();
      else
        scope.uncount();
      std::uint64_t total = 0;
      std::uint64_t count = 0;
      for (std::uint64_t h = block_start; h <= block_stop; ++h, ++count)
        total += get_block_weight(h);
      avg_block_size = total / (count ? count : 1);
      MDEBUG("average block size across recent " << count << " blocks: " << avg_block_size);
    }
    if (avg_block_size < lmdb_detail::min_block_size)
      avg_block_size = lmdb_detail::min_block_size;
    MDEBUG("estimated average block size for batch: " << avg_block_size);
    return lmdb_detail::estimated_batch_bytes(batch_num_blocks, avg_block_size);
  }
}

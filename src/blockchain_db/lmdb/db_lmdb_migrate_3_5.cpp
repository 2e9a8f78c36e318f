// The conversions to schema versions 4 and 5: each rewrites every
// "block_info" record in a longer layout. Version 4 adds the long-term
// weight, worked out here from the block weights the way the chain does
// from the block of major version 10 on; version 5 widens the cumulative
// difficulty to 128 bits.
#include <algorithm>
#include <cstring>
#include <limits>

#include "blockchain_db/lmdb/db_lmdb_calls.h"
#include "blockchain_db/lmdb/db_lmdb_layouts.h"
#include "blockchain_db/lmdb/db_lmdb_migrate.h"
#include "blockchain_db/lmdb/db_lmdb_throw.h"

#undef QUEX_DEFAULT_LOG_CATEGORY
// Turns stored block records into the next layout one at a time, while rebuild_block_info drives
// the loop, the transactions and the table swap. to_v4 carries state from record to record: the
// median of a window of recent long-term weights caps the next one, so records must come in chain
// order and a restarted run must refill the window first. to_v5 converts each record by itself and
// keeps no state.
#define QUEX_DEFAULT_LOG_CATEGORY "blockchain.db.lmdb"

namespace quillstone
{
  using lmdb_detail::lmdb_error;
  using lmdb_detail::throw0;

  namespace lmdb_migrate
  {
    // Reorders `values`, so callers pass a copy they can spare. An empty vector gives 0, an even
    // count the mean of the two middle values, rounded down.
    std::uint64_t median_of(std::vector<std::uint64_t>& values)
    {
      const std::size_t n = values.size();
      if (n == 0)
        return 0;
      const auto mid = values.begin() + n / 2;
      std::nth_element(values.begin(), mid, values.end());
      const std::uint64_t b = *mid;
      if (n % 2)
        return b;
      // Everything before `mid` is no greater than it: the lower middle value
      // is their largest.
      const std::uint64_t a = *std::max_element(values.begin(), mid);
      // Halving before adding keeps the sum from overflowing; the last term gives back the 1 lost
      // when both are odd. For 3 and 5 this is 1 + 2 + 1 = 4, for 3 and 6 it is 1 + 3 + 0 = 4.
      return a / 2 + b / 2 + ((a % 2) + (b % 2)) / 2;
    }

    void long_term_window::push(std::uint64_t v)
    {
      if (m_ring.size() < capacity)
      {
        m_ring.push_back(v);
        return;
      }
      m_ring[m_next] = v;
      m_next = (m_next + 1) % capacity;
    }

    // Works on a copy, since finding the median reorders the values and push needs the ring in
    // order of age. A scratch vector kept by the caller spares an allocation for each block.
    std::uint64_t long_term_window::median(std::vector<std::uint64_t>& scratch) const
    {
      scratch.assign(m_ring.begin(), m_ring.end());
      return median_of(scratch);
    }

    // Limits a weight to 1.4 times the window's median, taken as at least 300000. An empty window
    // thus gives 300000 + 120000 = 420000: a weight of 500000 becomes 420000, while 400000 stays.
    std::uint64_t capped_long_term_weight(std::uint64_t weight, std::uint64_t window_median)
    {
      const std::uint64_t m = std::max<std::uint64_t>(window_median, 300000);
      // m + floor(2m / 5) without forming 2m.
      const std::uint64_t extra = (m / 5) * 2 + ((m % 5) * 2) / 5;
      // Where the sum would wrap, the limit is the largest 64-bit value, which leaves the weight
      // as it is.
      const std::uint64_t limit = extra > std::numeric_limits<std::uint64_t>::max() - m
                                      ? std::numeric_limits<std::uint64_t>::max()
                                      : m + extra;
      return std::min(weight, limit);
    }
  }

  namespace
  {
    using lmdb_migrate::block_info_converter;
    using lmdb_migrate::block_info_size_fits;
    using lmdb_migrate::long_term_window;

    class to_v4 final : public block_info_converter
    {
    public:
      explicit to_v4(MDB_dbi blocks) : m_blocks(blocks) {}
      std::size_t new_size() const override { return sizeof(block_info_v4); }
      bool accepts(std::size_t size) const override { return block_info_size_fits(3, size); }
      // The commit between batches ends the transaction the earlier cursor belonged to, so each
      // batch needs its own.
      void begin_batch(MDB_txn* txn) override { m_blocks_cursor = lmdb_migrate::open_cursor(txn, m_blocks, "blocks"); }

      // A resumed run goes on with the long-term weights the earlier runs
      // stored, so its caps are those of a run that never stopped.
      void resume(MDB_txn*, MDB_cursor* new_table, std::uint64_t moved) override
      {
        // The newest `want` records are read backwards from the end, then pushed oldest first,
        // because a full window overwrites in the order of pushing.
        const std::uint64_t want = std::min<std::uint64_t>(moved, long_term_window::capacity);
        std::vector<std::uint64_t> last;
        last.reserve(want);
        MDB_val k, v;
        for (MDB_cursor_op op = MDB_LAST; last.size() < want; op = MDB_PREV)
        {
          const int res = lmdb_calls::cursor_get(new_table, &k, &v, op);
          if (res)
            throw0(DB_ERROR(lmdb_error("Failed to get a record from block_infn: ", res)));
          if (v.mv_size != sizeof(block_info_v4))
            throw0(DB_ERROR("Unexpected block_infn record of " + std::to_string(v.mv_size) + " bytes"));
          std::uint64_t w;
          std::memcpy(&w, static_cast<const unsigned char*>(v.mv_data) + offsetof(block_info_v4, long_term_weight),
                      sizeof(w));
          last.push_back(w);
        }
        for (auto it = last.rbegin(); it != last.rend(); ++it)
          m_window.push(*it);
      }

      void convert(const MDB_val& old_record, unsigned char* out) override
      {
        block_info_v4 rec;
        // Only the fields both layouts share are taken: a record already of version 4 size gets
        // its long-term weight worked out anew.
        std::memcpy(&rec, old_record.mv_data, sizeof(block_info_v3));
        rec.long_term_weight = long_term_weight(rec.height, rec.weight);
        // Pushed after the weight is worked out, as a block must not count in the median that caps
        // it.
        m_window.push(rec.long_term_weight);
        std::memcpy(out, &rec, sizeof(rec));
      }

    private:
      // Before the fork the weight is returned unchanged, though convert still puts it in the
      // window. The version is the first byte of the block stored at this height. Once it reaches
      // 10, m_forked ends the lookups for the rest of the run, which relies on versions not
      // dropping again.
      std::uint64_t long_term_weight(std::uint64_t height, std::uint64_t weight)
      {
        if (!m_forked)
        {
          MDB_val k{sizeof(height), &height}, v;
          if (const int res = lmdb_calls::cursor_get(m_blocks_cursor, &k, &v, MDB_SET))
            throw0(DB_ERROR(lmdb_error("Failed to query m_blocks: ", res)));
          if (v.mv_size == 0)
            throw0(DB_ERROR("Invalid data from m_blocks"));
          if (static_cast<const unsigned char*>(v.mv_data)[0] < 10)
            return weight;
          m_forked = true;
        }
        return lmdb_migrate::capped_long_term_weight(weight, m_window.median(m_scratch));
      }

      MDB_dbi m_blocks;
      MDB_cursor* m_blocks_cursor = nullptr;  // freed by its transaction's end
      long_term_window m_window;
      std::vector<std::uint64_t> m_scratch;
      bool m_forked = false;
    };

    class to_v5 final : public block_info_converter
    {
    public:
      std::size_t new_size() const override { return sizeof(block_info_v5); }
      bool accepts(std::size_t size) const override { return block_info_size_fits(4, size); }

      void convert(const MDB_val& old_record, unsigned char* out) override
      {
        // A record already in the new layout was rebuilt by a run that
        // stopped before its version write: kept as it is.
        if (old_record.mv_size == sizeof(block_info_v5))
        {
          std::memcpy(out, old_record.mv_data, sizeof(block_info_v5));
          return;
        }
        block_info_v4 old;
        std::memcpy(&old, old_record.mv_data, sizeof(old));
        block_info_v5 rec;
        rec.height = old.height;
        rec.timestamp = old.timestamp;
        rec.already_generated_coins = old.already_generated_coins;
        rec.weight = old.weight;
        rec.cumulative_difficulty_low = old.cumulative_difficulty;
        // The old total fits in 64 bits, so a zero upper half keeps its value.
        rec.cumulative_difficulty_high = 0;
        rec.hash = old.hash;
        rec.cumulative_rct_outputs = old.cumulative_rct_outputs;
        rec.long_term_weight = old.long_term_weight;
        std::memcpy(out, &rec, sizeof(rec));
      }
    };
  }

  void BlockchainLMDB::migrate_3_4()
  {
    lmdb_migrate::start_lines("migrate_3_4", "Migrating blockchain from DB version 3 to 4 - this may take a while:",
                "migrating block info:");
    to_v4 conv(m_blocks);
    rebuild_block_info(conv, 4);
  }

  void BlockchainLMDB::migrate_4_5()
  {
    lmdb_migrate::start_lines("migrate_4_5", "Migrating blockchain from DB version 4 to 5 - this may take a while:",
                "migrating block info:");
    to_v5 conv;
    rebuild_block_info(conv, 5);
  }
}

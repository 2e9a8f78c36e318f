// Counts over "output_amounts": per-amount totals with their unlocked and
// recent parts, and one amount's cumulative output count block by block.
#include "blockchain_db/lmdb/db_lmdb.h"

#include <cstring>

#include "blockchain_db/lmdb/db_lmdb_calls.h"
#include "blockchain_db/lmdb/db_lmdb_layouts.h"
#include "blockchain_db/lmdb/db_lmdb_scope.h"
#include "blockchain_db/lmdb/db_lmdb_throw.h"

#undef QUEX_DEFAULT_LOG_CATEGORY
#define QUEX_DEFAULT_LOG_CATEGORY "blockchain.db.lmdb"

namespace quillstone
{
  using lmdb_detail::lmdb_error;
  using lmdb_detail::table_read;
  using lmdb_detail::throw0;

  namespace lmdb_histogram_detail
  {
    // An output's block is spendable this many blocks below the chain height.
    constexpr std::uint64_t histogram_unlock_blocks = 10;

    std::uint64_t amount_key(const MDB_val& k)
    {
      if (k.mv_size != sizeof(std::uint64_t))
        throw0(DB_ERROR("Invalid output amount key size in the db"));
      std::uint64_t a;
      // Copied, as bytes in the map need not be aligned for a 64-bit read.
      std::memcpy(&a, k.mv_data, sizeof(a));
      return a;
    }

    // Records of amount 0 have a layout of their own, and the size check tells a mismatch. The
    // height is read at the same offset for both, so the two layouts must keep that field in the
    // same place.
    std::uint64_t output_height(std::uint64_t amount, const MDB_val& v)
    {
      if (v.mv_size != (amount == 0 ? sizeof(output_amount_t) : sizeof(output_amount_pre_rct_t)))
        throw0(DB_ERROR("Invalid output record size in the db for amount " + std::to_string(amount)));
      std::uint64_t h;
      std::memcpy(&h, static_cast<const char*>(v.mv_data) + offsetof(output_amount_pre_rct_t, height), sizeof(h));
      return h;
    }

    // Counts the records under the key the cursor stands on, so the cursor must have been placed
    // by a successful read.
    std::uint64_t dup_count(MDB_cursor* cur)
    {
      std::size_t n = 0;
      if (const int res = lmdb_calls::cursor_count(cur, &n))
        throw0(DB_ERROR(lmdb_error("Failed to enumerate outputs: ", res)));
      return n;
    }
  }
  using namespace lmdb_histogram_detail;

  // Works in two passes: the first takes each amount's total from LMDB's duplicate count, the
  // second walks back from the newest output to fill in the unlocked and recent parts. Each tuple
  // is total, unlocked, recent; min_count is held against the total only.
  std::map<std::uint64_t, std::tuple<std::uint64_t, std::uint64_t, std::uint64_t>> BlockchainLMDB::get_output_histogram(
      const std::vector<std::uint64_t>& amounts, bool unlocked, std::uint64_t recent_cutoff, std::uint64_t min_count) const
  {
    MTRACE("BlockchainLMDB::get_output_histogram");
    check_open();
    table_read scope(*this);
    MDB_cursor* cur = read_cursor(scope.txn(), scope.cursors(), cursor_slot::output_amounts, m_output_amounts);
    std::map<std::uint64_t, std::tuple<std::uint64_t, std::uint64_t, std::uint64_t>> histogram;
    MDB_val k, v;
    if (amounts.empty())
    {
      // MDB_NEXT_NODUP steps from amount to amount without visiting the outputs of each.
      for (MDB_cursor_op op = MDB_FIRST;; op = MDB_NEXT_NODUP)
      {
        const int res = lmdb_calls::cursor_get(cur, &k, &v, op);
        if (res == MDB_NOTFOUND)
          break;
        if (res)
          throw0(DB_ERROR(lmdb_error("Failed to enumerate outputs: ", res)));
        const std::uint64_t n = dup_count(cur);
        if (n >= min_count)
          histogram[amount_key(k)] = std::make_tuple(n, 0, 0);
      }
    }
    else
    {
      for (std::uint64_t amount : amounts)
      {
        k = MDB_val{sizeof(amount), &amount};
        const int res = lmdb_calls::cursor_get(cur, &k, &v, MDB_SET);
        if (res == MDB_NOTFOUND)
        {
          // A requested amount with no outputs is listed with zeros only if no minimum was asked
          // for.
          if (min_count == 0)
            histogram[amount] = std::make_tuple(0, 0, 0);
          continue;
        }
        if (res)
          throw0(DB_ERROR(lmdb_error("Failed to enumerate outputs: ", res)));
        const std::uint64_t n = dup_count(cur);
        if (n >= min_count)
          histogram[amount] = std::make_tuple(n, 0, 0);
      }
    }

    // Recent outputs are counted among the unlocked ones, so a cutoff alone also fills the
    // unlocked part. With neither asked for, both stay 0.
    if (unlocked || recent_cutoff > 0)
    {
      const std::uint64_t chain_height = height();
      for (auto& entry : histogram)
      {
        const std::uint64_t amount = entry.first;
        std::uint64_t n = std::get<0>(entry.second);
        while (n > 0)
        {
          const tx_out_index toi = get_output_tx_and_index(amount, n - 1);
          // At chain height 100 an output in block 90 is unlocked and one in block 91 is not. The
          // walk ends at the first unlocked output, so with 50 outputs of which the last 3 are too
          // young, n ends at 47. This relies on output indexes following chain order.
          if (get_tx_block_height(toi.first) + histogram_unlock_blocks <= chain_height)
            break;
          --n;
        }
        std::get<1>(entry.second) = n;
        if (recent_cutoff > 0)
        {
          std::uint64_t recent = 0;
          // Starts below the locked outputs and ends at the first one older than the cutoff, so it
          // counts an unbroken run of the newest unlocked outputs.
          for (std::uint64_t i = n; i > 0; --i)
          {
            const tx_out_index toi = get_output_tx_and_index(amount, i - 1);
            if (get_block_timestamp(get_tx_block_height(toi.first)) < recent_cutoff)
              break;
            ++recent;
          }
          std::get<2>(entry.second) = recent;
        }
      }
    }
    return histogram;
  }

  // Counts the amount's outputs per block first, then turns the counts into running totals. Entry
  // i belongs to block from_height + i, and the vector reaches up to the chain's top.
  bool BlockchainLMDB::get_output_distribution(std::uint64_t amount, std::uint64_t from_height, std::uint64_t to_height,
                                               std::vector<std::uint64_t>& distribution, std::uint64_t& base) const
  {
    MTRACE("BlockchainLMDB::get_output_distribution");
    check_open();
    table_read scope(*this);
    MDB_cursor* cur = read_cursor(scope.txn(), scope.cursors(), cursor_slot::output_amounts, m_output_amounts);
    distribution.clear();
    const std::uint64_t chain_height = height();
    // Keeps the subtraction below from wrapping and makes sure that distribution[0] exists; the
    // vector is left empty.
    if (from_height >= chain_height)
      return false;
    distribution.resize(chain_height - from_height, 0);
    base = 0;
    MDB_val k{sizeof(amount), &amount}, v;
    for (MDB_cursor_op op = MDB_SET;; op = MDB_NEXT_DUP)
    {
      const int res = lmdb_calls::cursor_get(cur, &k, &v, op);
      // Ends the duplicates, or means at once that the amount has no outputs: the result is then
      // all zeros and still true.
      if (res == MDB_NOTFOUND)
        break;
      if (res)
        throw0(DB_ERROR("Failed to enumerate outputs"));
      const std::uint64_t h = output_height(amount, v);
      if (h < from_height)
        ++base;
      else if (h - from_height < distribution.size())
        ++distribution[h - from_height];
      else
        // An output above the chain's top is a damaged store; counting it
        // would write past the vector.
        throw0(DB_ERROR("Output height beyond the chain in the db for amount " + std::to_string(amount)));
      // A to_height of 0 sets no limit. The test is strict because more outputs of block to_height
      // may follow. The vector is not shortened, so entries above to_height are incomplete.
      if (to_height > 0 && h > to_height)
        break;
    }
    // Outputs before from_height go into the first entry and so into all totals. With from_height
    // 100, chain height 103, base 5 and block counts 2, 0, 3, the result is 7, 7, 10.
    distribution[0] += base;
    for (std::size_t i = 1; i < distribution.size(); ++i)
      distribution[i] += distribution[i - 1];
    // The earlier outputs are already in the totals; a caller adding a nonzero base would count
    // them twice.
    base = 0;
    return true;
  }
}

/*
 * Judges a chain data file from two sides: by its length against the pages a commit uses, and by
 * whether its top blocks agree with the tables that index them. The length probes open an
 * environment of their own and return quietly when they cannot read one. The record helpers each
 * check one height and throw a DB_ERROR built by damage_text or read_error_text.
 * BlockchainLMDB::check_top_blocks strings them together inside its caller's transaction, moving a
 * blocks cursor and a block_info cursor up the heights in step and handing each height's id to the
 * next as the expected previous id.
 */
#include "blockchain_db/lmdb/db_lmdb_integrity.h"

#include <lmdb.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

#include <boost/filesystem/operations.hpp>

#include "blockchain_db/lmdb/db_lmdb.h"
#include "blockchain_db/lmdb/db_lmdb_calls.h"
#include "blockchain_db/lmdb/db_lmdb_keys.h"
#include "blockchain_db/lmdb/db_lmdb_layouts.h"
#include "blockchain_db/lmdb/db_lmdb_throw.h"
#include "hex.h"
#include "quillstone_basic/block_hashing.h"

#undef QUEX_DEFAULT_LOG_CATEGORY
#define QUEX_DEFAULT_LOG_CATEGORY "blockchain.db.lmdb"

namespace quillstone
{
  namespace lmdb_detail
  {
    namespace
    {
      // Closes the environment on each way out of a probe, early returns and throws included. LMDB
      // wants a handle closed even when mdb_env_open failed on it, but one that mdb_env_create did
      // not make must not be, so callers put env back to null then.
      struct probe_env
      {
        MDB_env* env = nullptr;
        ~probe_env()
        {
          if (env)
            ::mdb_env_close(env);
        }
      };

      std::string data_file_of(const std::string& folder)
      {
        return (boost::filesystem::path(folder) / db_names::data_file).string();
      }

      const char* const ways_out =
          "Restore it from a copy, try starting with --db-salvage (the commit before the last), or delete it and "
          "resync.";
    }

    // The full stop after `what` is added here, so callers pass a phrase without one.
    std::string damage_text(const std::string& folder, std::uint64_t height, const std::string& what)
    {
      return "The database file " + data_file_of(folder) + " is damaged at height " + std::to_string(height) + ": " +
             what + ". " + ways_out;
    }

    // Other failures, such as a full reader table, say nothing about the file's contents, and so
    // must not lead to advice to restore or delete it.
    bool status_tells_damage(int status)
    {
      return status == MDB_PAGE_NOTFOUND || status == MDB_CORRUPTED || status == MDB_INVALID;
    }

    std::string read_error_text(const std::string& folder, const std::string& text, int status)
    {
      std::string out = lmdb_error(text, status);
      if (status_tells_damage(status))
        out += ". The database file " + data_file_of(folder) + " is damaged. " + ways_out;
      return out;
    }

    void check_block_id(const std::string& folder, std::uint64_t height, const block& b, const crypto::hash& id)
    {
      crypto::hash found;
      // `found` holds no usable value when hashing fails, so that case has to end before the
      // comparison.
      if (!get_block_hash(b, found))
        throw0(DB_ERROR(damage_text(folder, height, "its block cannot be hashed")));
      if (found != id)
        throw0(DB_ERROR(damage_text(folder, height, "its block hashes to " + quex::hex_of(found) +
                                                        ", not to the id stored for it, " + quex::hex_of(id))));
    }

    block block_with_id(const std::string& folder, std::uint64_t height, const blobdata_ref& blob,
                        const crypto::hash& id)
    {
      block b;
      if (!parse_and_validate_block_from_blob(blob, b))
        throw0(DB_ERROR(damage_text(folder, height, "its block record does not parse")));
      check_block_id(folder, height, b, id);
      return b;
    }

    // The records are duplicates of one key ordered by height, so the 8-byte height is enough to
    // search with; on success LMDB points v at the whole 96-byte record. With `next` the contents
    // of k and v are not used for the search, and the cursor must already stand on the record for
    // height - 1.
    crypto::hash stored_block_id(MDB_cursor* block_info, const std::string& folder, std::uint64_t height, bool next)
    {
      std::uint64_t h = height;
      MDB_val k = zero_key_val(), v{sizeof(h), &h};
      const int res = lmdb_calls::cursor_get(block_info, &k, &v, next ? MDB_NEXT_DUP : MDB_GET_BOTH);
      if (res == MDB_NOTFOUND)
        throw0(DB_ERROR(damage_text(folder, height, "it has no block_info record")));
      if (res)
        throw0(DB_ERROR(read_error_text(folder, "Failed to read block_info: ", res)));
      block_info_t bi;
      // Tested before the copy, which would read past the end of a shorter record.
      if (v.mv_size != sizeof(bi))
        throw0(DB_ERROR(damage_text(folder, height, "its block_info record holds " + std::to_string(v.mv_size) +
                                                        " bytes")));
      std::memcpy(&bi, v.mv_data, sizeof(bi));
      // Catches a gap in a walk: with 42 missing, the step from 41 lands on the record for 43, and
      // the error names 42.
      if (bi.height != height)
        throw0(DB_ERROR(damage_text(folder, height, "its block_info record is for height " + std::to_string(bi.height))));
      return bi.hash;
    }

    std::optional<std::uint64_t> last_commit_of(const std::string& folder)
    {
      probe_env probe;
      if (::mdb_env_create(&probe.env))
      {
        probe.env = nullptr;
        return std::nullopt;
      }
      MDB_envinfo info;
      // The info call runs only if the open succeeded; after either failure the probe still closes
      // the handle.
      if (::mdb_env_open(probe.env, folder.c_str(), MDB_RDONLY | MDB_NOLOCK | MDB_NORDAHEAD, 0644) ||
          ::mdb_env_info(probe.env, &info))
        return std::nullopt;
      return static_cast<std::uint64_t>(info.me_last_txnid);
    }

    void refuse_short_data_file(const std::string& folder, bool previous_snapshot)
    {
      const boost::filesystem::path data = data_file_of(folder);
      boost::system::error_code ec;
      if (!boost::filesystem::is_regular_file(data, ec))
        return;
      // LMDB takes an empty file for a new environment and would write a
      // new chain over what was a copy cut to nothing.
      const std::uintmax_t file_length = boost::filesystem::file_size(data, ec);
      // On an error file_size returns the largest value of its type, so ec decides before the
      // length is looked at.
      if (ec)
        return;
      if (file_length == 0)
        throw0(DB_ERROR("The database file " + data.string() + " is empty: it holds no commit, not even a new "
                        "chain's. It was not opened and is unchanged. Restore it from a copy, or delete it to start "
                        "anew and resync."));

      // Read-only and without the lock file: the probe begins no
      // transaction, so it neither waits for nor disturbs another process
      // that has the environment open, and it writes nothing (a writable
      // map would even lengthen the file to the map's size).
      probe_env probe;
      if (::mdb_env_create(&probe.env))
      {
        probe.env = nullptr;
        return;
      }
      unsigned flags = MDB_RDONLY | MDB_NOLOCK | MDB_NORDAHEAD;
#ifdef MDB_PREVSNAPSHOT
      // The probe must measure the commit that will be used: a file too short for the newest one
      // can still hold all of the one before.
      if (previous_snapshot)
        flags |= MDB_PREVSNAPSHOT;
#else
      (void)previous_snapshot;
#endif
      if (::mdb_env_open(probe.env, folder.c_str(), flags, 0644))
        return;
      // The meta pages are read through the map, as they are now, and the
      // length after them: a writer in another process writes a commit's
      // pages, which lengthen the file, before the meta page that counts
      // them, so a length read first may predate a commit whose meta page is
      // then seen. A second reading must agree before the file is refused.
      std::uint64_t length = 0, needed = 0;
      for (int reading = 0; reading < 2; ++reading)
      {
        MDB_envinfo info;
        MDB_stat st;
        if (::mdb_env_info(probe.env, &info) || ::mdb_env_stat(probe.env, &st))
          return;
        // Pages count from 0, hence the 1 added: a last page of 9 with 4096-byte pages needs 10 *
        // 4096 = 40960 bytes. The cast comes first so that the product is 64 bits wide where
        // size_t is not.
        needed = (static_cast<std::uint64_t>(info.me_last_pgno) + 1) * st.ms_psize;
        length = boost::filesystem::file_size(data, ec);
        if (ec || length >= needed)
          return;
      }
      throw0(DB_ERROR("The database file " + data.string() + " is cut short: it holds " + std::to_string(length) +
                      " bytes, but the pages its last commit uses need " + std::to_string(needed) +
                      ". It was not opened and is unchanged. " + ways_out));
    }
  }
}

namespace quillstone
{
  using lmdb_detail::damage_text;
  using lmdb_detail::lmdb_error;
  using lmdb_detail::throw0;

  namespace
  {
    // Cursors of the opening transaction, closed however the check ends.
    struct check_cursor
    {
      MDB_cursor* c = nullptr;
      check_cursor(MDB_txn* txn, MDB_dbi dbi, const char* table)
      {
        // A throw here skips the destructor, which is right, since a failed open leaves no cursor
        // to close.
        if (const int res = ::mdb_cursor_open(txn, dbi, &c))
          throw0(DB_ERROR(lmdb_error(std::string("Failed to open a cursor for ") + table + ": ", res)));
      }
      // LMDB itself closes the cursors of a write transaction when that ends, so this object must
      // go first.
      ~check_cursor() { ::mdb_cursor_close(c); }
      // A copy would close the same cursor twice.
      check_cursor(const check_cursor&) = delete;
      check_cursor& operator=(const check_cursor&) = delete;
    };

    // LMDB counts each duplicate as an entry, so 500 records under the single zero key give 500,
    // which can be compared with a number of blocks.
    std::uint64_t entries_of(MDB_txn* txn, MDB_dbi dbi, const char* table, const std::string& folder)
    {
      MDB_stat st;
      if (const int res = lmdb_calls::stat(txn, dbi, &st))
        throw0(DB_ERROR(lmdb_detail::read_error_text(folder, std::string("Failed to query ") + table + ": ", res)));
      return st.ms_entries;
    }
  }

  void BlockchainLMDB::check_top_blocks(MDB_txn* txn, std::uint64_t chain_height) const
  {
    const std::uint64_t infos = entries_of(txn, m_block_info, "m_block_info", m_folder);
    const std::uint64_t ids = entries_of(txn, m_block_heights, "m_block_heights", m_folder);
    // The smallest count is the height reported: with 500 blocks, 498 infos and 500 ids it is 498,
    // the first height without a record if the top ones are gone.
    if (infos != chain_height || ids != chain_height)
      throw0(DB_ERROR(damage_text(m_folder, std::min({chain_height, infos, ids}),
                                  "it holds " + std::to_string(chain_height) + " blocks, but " + std::to_string(infos) +
                                      " block_info and " + std::to_string(ids) + " block_heights records")));
    if (chain_height == 0)
      return;

    check_cursor blocks(txn, m_blocks, "blocks"), infos_cur(txn, m_block_info, "block_info"),
        heights(txn, m_block_heights, "block_heights");
    // A chain of 250 blocks is checked from 150 to 249, one of 60 from 0. The comparison keeps the
    // unsigned subtraction from wrapping on a short chain.
    const std::uint64_t first =
        chain_height > lmdb_detail::checked_top_blocks ? chain_height - lmdb_detail::checked_top_blocks : 0;

    const auto stored_id = [&](std::uint64_t h, bool next) {
      return lmdb_detail::stored_block_id(infos_cur.c, m_folder, h, next);
    };

    // Besides fetching the id, this search leaves the cursor on first - 1, which the loop's first
    // step relies on. Block 0 has nothing below it and must name a default hash.
    crypto::hash below = first > 0 ? stored_id(first - 1, false) : crypto::hash{};
    for (std::uint64_t h = first; h < chain_height; ++h)
    {
      // Only height 0 is searched for here. With first at 150 the cursor already stands on 149, so
      // 150 is a step too.
      const crypto::hash id = stored_id(h, h > first || first > 0);
      std::uint64_t key = h;
      MDB_val k{sizeof(key), &key}, v;
      int res = lmdb_calls::cursor_get(blocks.c, &k, &v, h == first ? MDB_SET : MDB_NEXT);
      // MDB_NEXT takes whatever key follows and puts it in k, so a missing height shows up as a
      // different key, not as MDB_NOTFOUND, unless it was the last.
      if (res == MDB_NOTFOUND || (res == 0 && (k.mv_size != sizeof(key) || std::memcmp(k.mv_data, &key, sizeof(key)))))
        throw0(DB_ERROR(damage_text(m_folder, h, "it has no block record")));
      if (res)
        throw0(DB_ERROR(lmdb_detail::read_error_text(m_folder, "Failed to read blocks: ", res)));
      const block b = lmdb_detail::block_with_id(
          m_folder, h, blobdata_ref(static_cast<const char*>(v.mv_data), v.mv_size), id);
      if (b.prev_id != below)
        throw0(DB_ERROR(damage_text(m_folder, h,
                                    "its block names " + quex::hex_of(b.prev_id) + " as its previous block, but the id "
                                        "stored below it is " + quex::hex_of(below))));
      // Searches by the 32-byte id alone, as the table is ordered by hash; a hit points hv at the
      // whole 40-byte record.
      MDB_val hk = lmdb_detail::zero_key_val(), hv{sizeof(id), const_cast<crypto::hash*>(&id)};
      res = lmdb_calls::cursor_get(heights.c, &hk, &hv, MDB_GET_BOTH);
      if (res && res != MDB_NOTFOUND)
        throw0(DB_ERROR(lmdb_detail::read_error_text(m_folder, "Failed to read block_heights: ", res)));
      block_height_t bh{};
      if (res == 0 && hv.mv_size == sizeof(bh))
        std::memcpy(&bh, hv.mv_data, sizeof(bh));
      // The size is tested again because bh stays zeroed when nothing was copied, and its height
      // would then match block 0.
      if (res || hv.mv_size != sizeof(bh) || bh.height != h)
        throw0(DB_ERROR(damage_text(m_folder, h, "the block index does not lead from its id to it")));
      below = id;
    }
  }
}

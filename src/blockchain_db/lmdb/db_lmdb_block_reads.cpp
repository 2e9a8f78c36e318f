// Blocks of the main chain by hash and by height, the fields of their
// "block_info" records one at a time and over runs of heights, and the
// rewrite of the cumulative difficulties after a recalculation.
#include "blockchain_db/lmdb/db_lmdb.h"

#include <cstring>

#include "blockchain_db/block_txn_guards.h"
#include "blockchain_db/lmdb/db_lmdb_calls.h"
#include "blockchain_db/lmdb/db_lmdb_integrity.h"
#include "blockchain_db/lmdb/db_lmdb_layouts.h"
#include "blockchain_db/lmdb/db_lmdb_scope.h"
#include "blockchain_db/lmdb/db_lmdb_throw.h"
#include "hex.h"
#include "quillstone_basic/block_hashing.h"

#undef QUEX_DEFAULT_LOG_CATEGORY
#define QUEX_DEFAULT_LOG_CATEGORY "blockchain.db.lmdb"

namespace quillstone
{
  using lmdb_detail::lmdb_error;
  using lmdb_detail::table_read;
  using lmdb_detail::throw0;
  using lmdb_detail::throw1;

  namespace
  {
    // One key for the whole table: block_info and block_heights keep their records as sorted
    // duplicates under it, and a lookup selects among the duplicates. Not const, because MDB_val
    // needs a writable pointer.
    std::uint64_t g_block_zero_key = zero_key_value;

    MDB_val block_zero_key() { return MDB_val{sizeof(g_block_zero_key), &g_block_zero_key}; }

    // Records are read in place from the map, which need not align them.
    std::uint64_t u64_at(const void* record, std::size_t offset)
    {
      std::uint64_t v;
      std::memcpy(&v, static_cast<const char*>(record) + offset, sizeof(v));
      return v;
    }

    // The 96-byte record of `height`; the duplicate comparator reads the
    // leading height only, so 8 bytes find it.
    int find_block_info(MDB_cursor* cur, std::uint64_t& height, MDB_val& v)
    {
      MDB_val k = block_zero_key();
      // v goes in pointing at the caller's height and, on a hit, comes out pointing at the whole
      // record in the map. That double use is why height is a non-const reference.
      v = MDB_val{sizeof(height), &height};
      return lmdb_calls::cursor_get(cur, &k, &v, MDB_GET_BOTH);
    }

    // The same kind of search in block_heights, with the hash as the probe: it works because that
    // table's duplicates compare by their leading hash. On success v is the whole record, from
    // which the callers take the height.
    int find_block_height(MDB_cursor* cur, const crypto::hash& h, MDB_val& v)
    {
      MDB_val k = block_zero_key();
      v = MDB_val{sizeof(h), const_cast<crypto::hash*>(&h)};
      return lmdb_calls::cursor_get(cur, &k, &v, MDB_GET_BOTH);
    }

    // The two halves stored in block_info make one wide number: high 1 and low 5 give 2^64 + 5.
    // The shift has to be done on difficulty_type, since shifting a 64-bit integer by 64 is
    // undefined.
    difficulty_type join_difficulty(std::uint64_t low, std::uint64_t high)
    {
      difficulty_type d = high;
      d <<= 64;
      d += low;
      return d;
    }

    // Wording for block_info_at, so that the readers share one lookup and still report in their
    // own words. The height goes between not_found_before and not_found_after.
    struct field_texts
    {
      const char* not_found_before;
      const char* not_found_after;
      const char* other_failure;
      // True passes the status to lmdb_error, and other_failure then ends in ": " itself, as in
      // hash_texts. False uses the bare text, and the record size message adds the ": ".
      bool other_with_lmdb_text;
    };

    // The shared shape of the single-field readers: the record of one
    // height, BLOCK_DNE when it is not stored.
    block_info_t block_info_at(MDB_cursor* cur, std::uint64_t height, const field_texts& texts)
    {
      MDB_val v;
      std::uint64_t h = height;
      const int res = find_block_info(cur, h, v);
      if (res == MDB_NOTFOUND)
        throw0(BLOCK_DNE(std::string(texts.not_found_before) + std::to_string(height) + texts.not_found_after));
      if (res)
        throw0(DB_ERROR(texts.other_with_lmdb_text ? lmdb_error(texts.other_failure, res)
                                                   : std::string(texts.other_failure)));
      // A record of another size is not one this build can read: refused
      // rather than read past its end.
      if (v.mv_size != sizeof(block_info_t))
        throw0(DB_ERROR(std::string(texts.other_failure) + (texts.other_with_lmdb_text ? "" : ": ") +
                        "unexpected record size " + std::to_string(v.mv_size)));
      // Copied out whole, so the result does not depend on the transaction and its fields can be
      // read without regard to the record's alignment in the map.
      block_info_t bi;
      std::memcpy(&bi, v.mv_data, sizeof(bi));
      return bi;
    }

    const field_texts timestamp_texts{"Attempt to get timestamp from height ", " failed -- timestamp not in db",
                                      "Error attempting to retrieve a timestamp from the db", false};
    const field_texts weight_texts{"Attempt to get block size from height ", " failed -- block size not in db",
                                   "Error attempting to retrieve a block size from the db", false};
    const field_texts difficulty_texts{"Attempt to get cumulative difficulty from height ",
                                       " failed -- difficulty not in db",
                                       "Error attempting to retrieve a cumulative difficulty from the db", false};
    const field_texts coins_texts{"Attempt to get generated coins from height ", " failed -- block size not in db",
                                  "Error attempting to retrieve a total generated coins from the db", false};
    const field_texts long_term_texts{"Attempt to get block long term weight from height ",
                                      " failed -- block info not in db",
                                      "Error attempting to retrieve a long term block weight from the db", false};
    const field_texts hash_texts{"Attempt to get hash from height ", " failed -- hash not in db",
                                 "Error attempting to retrieve a block hash from the db: ", true};

    // A page of block_info records: [start, end) and the first record.
    struct info_range
    {
      // Half-open, so the initial 0 to 0 holds no height and the first lookup has to fetch.
      std::uint64_t start = 0;
      std::uint64_t end = 0;
      const char* first = nullptr;
      bool holds(std::uint64_t h) const { return h >= start && h < end; }
      std::uint64_t field(std::uint64_t h, std::size_t offset) const
      {
        // Finds the record by arithmetic, which needs the heights on a page to be consecutive and
        // holds(h) to be true. With start 42, height 45 is record 3, at byte 288 for 96-byte
        // records.
        return u64_at(first + (h - start) * sizeof(block_info_t), offset);
      }
    };

    // Fetches the range holding `h`: the next page (MDB_NEXT_MULTIPLE hands
    // out a whole page of the fixed-size duplicates) or one record found by
    // search. False with the LMDB status in `res` when LMDB refuses.
    bool fetch_range(MDB_cursor* cur, std::uint64_t h, bool next_page, info_range& r, int& res)
    {
      MDB_val k = block_zero_key(), v;
      std::uint64_t probe = h;
      if (next_page)
      {
        // LMDB steps to the next duplicate, hands out the page it lies on from that page's first
        // record, and leaves the cursor on the page's last. After a search for 50 the page may
        // thus be 42 to 83, starting below the height asked for; the call after it gives the page
        // from 84.
        res = lmdb_calls::cursor_get(cur, &k, &v, MDB_NEXT_MULTIPLE);
      }
      else
      {
        v = MDB_val{sizeof(probe), &probe};
        res = lmdb_calls::cursor_get(cur, &k, &v, MDB_GET_BOTH);
        // One record is expected here. Another size is turned into an LMDB status, so that both
        // callers report it through their usual error path.
        if (res == 0 && v.mv_size != sizeof(block_info_t))
          res = MDB_BAD_VALSIZE;
      }
      if (res)
        return false;
      r.first = static_cast<const char*>(v.mv_data);
      // Taken from the record rather than from h, since a page may begin at a lower height. The
      // callers test holds(h) afterwards.
      r.start = u64_at(r.first, 0);
      // 4032 bytes of 96-byte records make 42, so a page starting at 42 ends at 84; a searched
      // record gives a range of one.
      r.end = r.start + v.mv_size / sizeof(block_info_t);
      return true;
    }
  }

  // ---- Single records by hash and by height.

  bool BlockchainLMDB::block_exists(const crypto::hash& h, std::uint64_t* height) const
  {
    MTRACE("BlockchainLMDB::block_exists");
    check_open();
    table_read scope(*this);
    MDB_cursor* cur = read_cursor(scope.txn(), scope.cursors(), cursor_slot::block_heights, m_block_heights);
    MDB_val v;
    const int res = find_block_height(cur, h, v);
    if (res == MDB_NOTFOUND)
    {
      MTRACE("Block with hash " << quex::hex_of(h) << " not found in db");
      return false;
    }
    if (res)
      throw0(DB_ERROR(lmdb_error("DB error attempting to fetch block index from hash", res)));
    // Written on a hit alone, so the caller's variable keeps its old value when the block is
    // unknown. A null pointer asks for just the yes or no.
    if (height)
      *height = u64_at(v.mv_data, offsetof(block_height_t, height));
    return true;
  }

  // The lookup of block_exists, for callers that count on the hash being there: an unknown one is
  // BLOCK_DNE instead of false.
  std::uint64_t BlockchainLMDB::get_block_height(const crypto::hash& h) const
  {
    MTRACE("BlockchainLMDB::get_block_height");
    check_open();
    table_read scope(*this);
    MDB_cursor* cur = read_cursor(scope.txn(), scope.cursors(), cursor_slot::block_heights, m_block_heights);
    MDB_val v;
    const int res = find_block_height(cur, h, v);
    if (res == MDB_NOTFOUND)
      throw1(BLOCK_DNE("Attempted to retrieve non-existent block height"));
    if (res)
      throw0(DB_ERROR("Error attempting to retrieve a block height from the db"));
    return u64_at(v.mv_data, offsetof(block_height_t, height));
  }

  blobdata BlockchainLMDB::get_block_blob_from_height(const std::uint64_t& height) const
  {
    MTRACE("BlockchainLMDB::get_block_blob_from_height");
    check_open();
    table_read scope(*this);
    MDB_cursor* cur = read_cursor(scope.txn(), scope.cursors(), cursor_slot::blocks, m_blocks);
    std::uint64_t h = height;
    // The blocks table is keyed by the height itself, unlike block_info and block_heights, so a
    // plain MDB_SET finds the record.
    MDB_val k{sizeof(h), &h}, v;
    const int res = lmdb_calls::cursor_get(cur, &k, &v, MDB_SET);
    if (res == MDB_NOTFOUND)
      throw0(BLOCK_DNE("Attempt to get block from height " + std::to_string(height) + " failed -- block not in db"));
    if (res)
      throw0(DB_ERROR("Error attempting to retrieve a block from the db"));
    return blobdata(static_cast<const char*>(v.mv_data), v.mv_size);
  }

  // Blocks below the ones open checks are read by height (the fork votes
  // at start-up): one that does not parse names the file and the way out.
  block BlockchainLMDB::get_block_from_height(const std::uint64_t& height)
  {
    // A height that is not stored leaves from this call as BLOCK_DNE; the error below is for a
    // block that is stored but does not parse.
    const blobdata blob = get_block_blob_from_height(height);
    block b;
    if (!parse_and_validate_block_from_blob(blob, b))
      throw0(DB_ERROR("Failed to parse block from blob retrieved from the db: " +
                      lmdb_detail::damage_text(m_folder, height, "its block record does not parse")));
    return b;
  }

  blobdata BlockchainLMDB::get_block_blob(const crypto::hash& h) const
  {
    MTRACE("BlockchainLMDB::get_block_blob");
    check_open();
    // The height and the record from one snapshot: a pop and a new block
    // between two separate reads would look like a damaged record.
    table_read scope(*this);
    const std::uint64_t height = get_block_height(h);
    blobdata blob = get_block_blob_from_height(height);
    lmdb_detail::block_with_id(m_folder, height, blob, h);
    return blob;
  }

  // The base's block parsers change nothing; they are not const only
  // because the interface declares them so.
  block_header BlockchainLMDB::get_block_header(const crypto::hash& h) const
  {
    MTRACE("BlockchainLMDB::get_block_header");
    check_open();
    return const_cast<BlockchainLMDB*>(this)->get_block(h);
  }

  std::vector<block> BlockchainLMDB::get_blocks_range(const std::uint64_t& h1, const std::uint64_t& h2) const
  {
    MTRACE("BlockchainLMDB::get_blocks_range");
    check_open();
    std::vector<block> v;
    // Both ends are included, and h1 above h2 gives an empty vector. A height that is not stored
    // throws BLOCK_DNE out of the loop, and the blocks gathered so far are lost.
    for (std::uint64_t height = h1; height <= h2; ++height)
    {
      v.push_back(const_cast<BlockchainLMDB*>(this)->get_block_from_height(height));
      // With h2 at the largest 64-bit value, height <= h2 is true for every height and ++height
      // would wrap to 0, so the condition could not end the loop by itself.
      if (height == UINT64_MAX)
        break;
    }
    return v;
  }

  std::vector<crypto::hash> BlockchainLMDB::get_hashes_range(const std::uint64_t& h1, const std::uint64_t& h2) const
  {
    MTRACE("BlockchainLMDB::get_hashes_range");
    check_open();
    std::vector<crypto::hash> v;
    // The same inclusive range, and the same guard against wrapping, as in get_blocks_range.
    for (std::uint64_t height = h1; height <= h2; ++height)
    {
      v.push_back(get_block_hash_from_height(height));
      if (height == UINT64_MAX)
        break;
    }
    return v;
  }

  crypto::hash BlockchainLMDB::top_block_hash(std::uint64_t* block_height) const
  {
    MTRACE("BlockchainLMDB::top_block_hash");
    check_open();
    // The height and the hash from one snapshot: a pop committed between
    // two separate reads would leave the height naming no block.
    table_read scope(*this);
    const std::uint64_t n = height();
    // n - 1 wraps to 2^64 - 1 on an empty chain, so that the stored value
    // plus one is always the chain height.
    if (block_height)
      *block_height = n - 1;
    if (n != 0)
      return get_block_hash_from_height(n - 1);
    return crypto::hash{};
  }

  block BlockchainLMDB::get_top_block() const
  {
    MTRACE("BlockchainLMDB::get_top_block");
    check_open();
    table_read scope(*this);
    const std::uint64_t n = height();
    if (n != 0)
      return const_cast<BlockchainLMDB*>(this)->get_block_from_height(n - 1);
    // A default-built block stands for the empty chain, so the caller has to tell it from a real
    // one by other means, such as the chain height.
    return block{};
  }

  // ---- Per-block fields.

  std::uint64_t BlockchainLMDB::get_block_timestamp(const std::uint64_t& height) const
  {
    MTRACE("BlockchainLMDB::get_block_timestamp");
    check_open();
    table_read scope(*this);
    MDB_cursor* cur = read_cursor(scope.txn(), scope.cursors(), cursor_slot::block_info, m_block_info);
    // The pattern of the field readers: the scope is opened first, then the cursor in its
    // transaction, then block_info_at yields a copy of the record, from which the field is taken.
    // A height that is not stored is BLOCK_DNE with that reader's texts.
    return block_info_at(cur, height, timestamp_texts).timestamp;
  }

  std::size_t BlockchainLMDB::get_block_weight(const std::uint64_t& height) const
  {
    MTRACE("BlockchainLMDB::get_block_weight");
    check_open();
    table_read scope(*this);
    MDB_cursor* cur = read_cursor(scope.txn(), scope.cursors(), cursor_slot::block_info, m_block_info);
    return block_info_at(cur, height, weight_texts).weight;
  }

  difficulty_type BlockchainLMDB::get_block_cumulative_difficulty(const std::uint64_t& height) const
  {
    MTRACE("BlockchainLMDB::get_block_cumulative_difficulty  height: " << height);
    check_open();
    table_read scope(*this);
    MDB_cursor* cur = read_cursor(scope.txn(), scope.cursors(), cursor_slot::block_info, m_block_info);
    const block_info_t bi = block_info_at(cur, height, difficulty_texts);
    return join_difficulty(bi.cumulative_difficulty_low, bi.cumulative_difficulty_high);
  }

  std::uint64_t BlockchainLMDB::get_block_already_generated_coins(const std::uint64_t& height) const
  {
    MTRACE("BlockchainLMDB::get_block_already_generated_coins");
    check_open();
    table_read scope(*this);
    MDB_cursor* cur = read_cursor(scope.txn(), scope.cursors(), cursor_slot::block_info, m_block_info);
    return block_info_at(cur, height, coins_texts).already_generated_coins;
  }

  std::uint64_t BlockchainLMDB::get_block_long_term_weight(const std::uint64_t& height) const
  {
    MTRACE("BlockchainLMDB::get_block_long_term_weight");
    check_open();
    table_read scope(*this);
    MDB_cursor* cur = read_cursor(scope.txn(), scope.cursors(), cursor_slot::block_info, m_block_info);
    return block_info_at(cur, height, long_term_texts).long_term_weight;
  }

  crypto::hash BlockchainLMDB::get_block_hash_from_height(const std::uint64_t& height) const
  {
    MTRACE("BlockchainLMDB::get_block_hash_from_height");
    check_open();
    table_read scope(*this);
    MDB_cursor* cur = read_cursor(scope.txn(), scope.cursors(), cursor_slot::block_info, m_block_info);
    return block_info_at(cur, height, hash_texts).hash;
  }

  difficulty_type BlockchainLMDB::get_block_difficulty(const std::uint64_t& height) const
  {
    MTRACE("BlockchainLMDB::get_block_difficulty");
    check_open();
    // Cumulative values differ by the block's own difficulty: 1000 at height 5 and 940 at height 4
    // give 60. Height 0 has no block before it, so its cumulative value is its own.
    difficulty_type d = get_block_cumulative_difficulty(height);
    if (height != 0)
      d -= get_block_cumulative_difficulty(height - 1);
    return d;
  }

  std::uint64_t BlockchainLMDB::get_top_block_timestamp() const
  {
    MTRACE("BlockchainLMDB::get_top_block_timestamp");
    check_open();
    const std::uint64_t n = height();
    // An empty chain answers 0 rather than throwing; n - 1 would otherwise wrap.
    if (n == 0)
      return 0;
    return get_block_timestamp(n - 1);
  }

  void BlockchainLMDB::correct_block_cumulative_difficulties(const std::uint64_t& start_height,
                                                             const std::vector<difficulty_type>& new_cumulative_difficulties)
  {
    MTRACE("BlockchainLMDB::correct_block_cumulative_difficulties");
    check_open();
    // Whatever fails from here on, the scope aborts the transaction it
    // began, so the next writer (a batch included) finds none left.
    block_write_guard wtxn(*this);
    MDB_cursor* cur = write_cursor(cursor_slot::block_info, m_block_info);
    // The new values have to run exactly to the top: from height 100, 50 values need a chain of
    // 150 blocks. A mismatch throws before a record is touched.
    const std::uint64_t top = height();
    if (top != start_height + new_cumulative_difficulties.size())
      throw0(DB_ERROR("Incorrect new_cumulative_difficulties size"));
    for (std::uint64_t h = start_height; h < top; ++h)
    {
      MDB_val k = block_zero_key();
      std::uint64_t probe = h;
      MDB_val v{sizeof(probe), &probe};
      int res = lmdb_calls::cursor_get(cur, &k, &v, MDB_GET_BOTH);
      if (res)
        throw1(BLOCK_DNE(lmdb_error("Failed to get block info: ", res)));
      if (v.mv_size != sizeof(block_info_t))
        throw0(DB_ERROR("Failed to get block info: unexpected record size " + std::to_string(v.mv_size)));
      block_info_t bi;
      // Starts from the stored record, so that the fields other than the two difficulty halves are
      // written back unchanged.
      std::memcpy(&bi, v.mv_data, sizeof(bi));
      const difficulty_type& d = new_cumulative_difficulties[h - start_height];
      bi.cumulative_difficulty_low = static_cast<std::uint64_t>(d);
      bi.cumulative_difficulty_high = static_cast<std::uint64_t>(d >> 64);
      MDB_val nv{sizeof(bi), &bi};
      // MDB_CURRENT replaces the record the search left the cursor on. That requires the same size
      // and the same place in the sort order, which hold because the leading height is unchanged.
      res = lmdb_calls::cursor_put(cur, &k, &nv, MDB_CURRENT);
      if (res)
        throw0(DB_ERROR(lmdb_error("Failed to overwrite block info to db transaction: ", res)));
    }
    wtxn.commit();
  }

  // ---- Runs of block_info records: one search, then one call per page.

  std::vector<std::uint64_t> BlockchainLMDB::get_block_info_64bit_fields(std::uint64_t start_height, std::size_t count,
                                                                        std::size_t offset) const
  {
    MTRACE("BlockchainLMDB::get_block_info_64bit_fields");
    check_open();
    table_read scope(*this);
    MDB_cursor* cur = read_cursor(scope.txn(), scope.cursors(), cursor_slot::block_info, m_block_info);
    const std::uint64_t top = height();
    if (start_height >= top)
      throw0(DB_ERROR("Height " + std::to_string(start_height) + " not in blockchain"));
    std::vector<std::uint64_t> out;
    out.reserve(count);
    info_range r;
    // A count that reaches past the top is cut short without an error: with 100 blocks, start 98
    // and count 5 give two values, so the caller has to look at the size of the result. Starting
    // at 100 or above throws instead.
    for (std::uint64_t h = start_height; h < top && count > 0; ++h, --count)
    {
      if (!r.holds(h))
      {
        int res = 0;
        // r.end is 0 just before the first fetch, so that one is a search and the later ones take
        // the next page. This works because h rises by one and the cursor stands on the last
        // record of r. From 50 the ranges might be 50 alone, then 42 to 83, then 84 to 125.
        if (!fetch_range(cur, h, r.end > 0, r, res))
          throw0(DB_ERROR(lmdb_error("Error attempting to retrieve block_info from the db: ", res)));
        // A range without h would make field() compute an address outside the page, so it is
        // refused.
        if (!r.holds(h))
          throw0(DB_ERROR("Height " + std::to_string(h) + " not included in multiple record range: " +
                          std::to_string(r.start) + "-" + std::to_string(r.end)));
      }
      // offset must name an 8-byte field inside block_info_t, as eight bytes are read there.
      out.push_back(r.field(h, offset));
    }
    return out;
  }

  std::vector<std::uint64_t> BlockchainLMDB::get_block_weights(std::uint64_t start_height, std::size_t count) const
  {
    return get_block_info_64bit_fields(start_height, count, offsetof(block_info_t, weight));
  }

  std::vector<std::uint64_t> BlockchainLMDB::get_long_term_block_weights(std::uint64_t start_height,
                                                                        std::size_t count) const
  {
    return get_block_info_64bit_fields(start_height, count, offsetof(block_info_t, long_term_weight));
  }

  std::vector<std::uint64_t> BlockchainLMDB::get_block_cumulative_rct_outputs(const std::vector<std::uint64_t>& heights) const
  {
    MTRACE("BlockchainLMDB::get_block_cumulative_rct_outputs");
    check_open();
    std::vector<std::uint64_t> out;
    if (heights.empty())
      return out;
    out.reserve(heights.size());
    table_read scope(*this);
    MDB_cursor* cur = read_cursor(scope.txn(), scope.cursors(), cursor_slot::block_info, m_block_info);
    MDB_stat st;
    if (const int res = lmdb_calls::stat(scope.txn(), m_blocks, &st))
      throw0(DB_ERROR(lmdb_error("Failed to query m_blocks: ", res)));
    // The heights are checked in full first, so one bad height fails the call before a record is
    // fetched. The number of records in m_blocks serves as the chain height.
    for (const std::uint64_t h : heights)
      if (h >= st.ms_entries)
        throw0(BLOCK_DNE("Attempt to get rct distribution from height " + std::to_string(h) +
                         " failed -- block size not in db"));
    // Equal to the first h, so h == prev + 1 is false on the first pass and the cursor is placed
    // by a search.
    std::uint64_t prev = heights.front();
    info_range r;
    for (const std::uint64_t h : heights)
    {
      if (!r.holds(h))
      {
        // A page fetch continues from where the cursor stands, which is
        // right after the previous height only.
        int res = 0;
        // For 10, 11, 12, 500: 10 is searched, 11 takes the next page, 12 is found there if the
        // page reaches that far, and 500 is searched again. The order is free and a repeated
        // height is served from the held range, but ascending neighbours cost the fewest calls.
        if (!fetch_range(cur, h, h == prev + 1, r, res))
          throw0(DB_ERROR(lmdb_error("Error attempting to retrieve rct distribution from the db: ", res)));
        if (!r.holds(h))
          throw0(DB_ERROR("Height " + std::to_string(h) + " not included in multuple record range: " +
                          std::to_string(r.start) + "-" + std::to_string(r.end)));
      }
      out.push_back(r.field(h, offsetof(block_info_t, cumulative_rct_outputs)));
      prev = h;
    }
    return out;
  }
}

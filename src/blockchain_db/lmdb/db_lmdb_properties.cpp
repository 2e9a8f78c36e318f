// The largest block size limit the chain manager has reported, kept in
// "properties" under "max_block_size" (the key with its terminating zero, 15
// bytes) as 8 little-endian bytes, so that it survives restarts. It only
// ever grows; an absent key reads as 2^64 - 1 (no recorded limit).
#include "blockchain_db/lmdb/db_lmdb.h"

#include <cstdint>
#include <cstring>
#include <limits>

#include "blockchain_db/lmdb/db_lmdb_calls.h"
#include "blockchain_db/lmdb/db_lmdb_scope.h"
#include "blockchain_db/lmdb/db_lmdb_throw.h"

#undef QUEX_DEFAULT_LOG_CATEGORY
#define QUEX_DEFAULT_LOG_CATEGORY "blockchain.db.lmdb"

namespace quillstone
{
  using lmdb_detail::lmdb_error;
  using lmdb_detail::table_read;
  using lmdb_detail::throw0;

  namespace
  {
    const char max_block_size_key[] = "max_block_size";

    MDB_val max_block_size_key_val()
    {
      return MDB_val{sizeof(max_block_size_key), const_cast<char*>(max_block_size_key)};
    }

    // The stored value, copied out byte-wise: LMDB does not align values.
    std::uint64_t max_block_size_value(const MDB_val& v)
    {
      if (v.mv_size != sizeof(std::uint64_t))
        throw0(DB_ERROR("Failed to retrieve or create max block size: unexpected value size"));
      const unsigned char* p = static_cast<const unsigned char*>(v.mv_data);
      std::uint64_t value = 0;
      for (int i = 7; i >= 0; --i)
        value = (value << 8) | p[i];
      return value;
    }
  }

  std::uint64_t BlockchainLMDB::get_max_block_size()
  {
    MTRACE("BlockchainLMDB::get_max_block_size");
    check_open();
    table_read scope(*this);
    MDB_cursor* cur = read_cursor(scope.txn(), scope.cursors(), cursor_slot::properties, m_properties);
    MDB_val k = max_block_size_key_val(), v;
    const int res = lmdb_calls::cursor_get(cur, &k, &v, MDB_SET);
    if (res == MDB_NOTFOUND)
      return std::numeric_limits<std::uint64_t>::max();
    if (res)
      throw0(DB_ERROR(lmdb_error("Failed to retrieve max block size: ", res)));
    return max_block_size_value(v);
  }

  void BlockchainLMDB::add_max_block_size(std::uint64_t sz)
  {
    MTRACE("BlockchainLMDB::add_max_block_size");
    check_open();
    // Needs the caller's write transaction and starts none: the raise
    // commits or aborts with the block it belongs to.
    MDB_cursor* cur = write_cursor(cursor_slot::properties, m_properties);
    MDB_val k = max_block_size_key_val(), v;
    const int res = lmdb_calls::cursor_get(cur, &k, &v, MDB_SET);
    if (res && res != MDB_NOTFOUND)
      throw0(DB_ERROR(lmdb_error("Failed to retrieve max block size: ", res)));
    const std::uint64_t current = res == MDB_NOTFOUND ? 0 : max_block_size_value(v);
    const std::uint64_t value = sz > current ? sz : current;
    unsigned char bytes[sizeof(std::uint64_t)];
    for (int i = 0; i < 8; ++i)
      bytes[i] = static_cast<unsigned char>(value >> (8 * i));
    MDB_val nv{sizeof(bytes), bytes};
    k = max_block_size_key_val();
    if (const int put = lmdb_calls::cursor_put(cur, &k, &nv, 0))
      throw0(DB_ERROR(lmdb_error("Failed to set max_block_size: ", put)));
  }
}

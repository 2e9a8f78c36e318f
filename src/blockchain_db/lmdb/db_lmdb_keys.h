// Keys the table writers share: the one key of the zero-key tables and an
// 8-byte integer key, as LMDB values. LMDB never writes through a key it is
// handed, so pointing at a constant is safe.
#pragma once

#include <lmdb.h>

#include <cstdint>

#include "blockchain_db/lmdb/db_lmdb_layouts.h"

namespace quillstone
{
  namespace lmdb_detail
  {
    inline MDB_val zero_key_val()
    {
      static const std::uint64_t key = zero_key_value;
      return MDB_val{sizeof(key), const_cast<std::uint64_t*>(&key)};
    }

    inline MDB_val u64_val(std::uint64_t& v) { return MDB_val{sizeof(v), &v}; }

    template <class T>
    MDB_val record_val(const T& rec)
    {
      return MDB_val{sizeof(T), const_cast<T*>(&rec)};
    }
  }
}

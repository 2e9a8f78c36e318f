// Holds the transaction creation gate for a map change and opens it again on
// every way out, a throw included: a gate left closed would make every later
// transaction of the process wait forever. The protocol it is part of is
// stated at mdb_txn_safe (db_lmdb.h).
#pragma once

#include <cstdint>

#include "blockchain_db/lmdb/db_lmdb.h"

namespace quillstone
{
  namespace lmdb_detail
  {
    class creation_gate_hold
    {
    public:
      // `park_own_counts`: an adopter's hold, which takes the calling
      // thread's counts out before it waits for the gate and puts them back
      // before it opens it. Without it the calling thread holds none.
      explicit creation_gate_hold(bool park_own_counts = false);
      ~creation_gate_hold();
      creation_gate_hold(const creation_gate_hold&) = delete;
      creation_gate_hold& operator=(const creation_gate_hold&) = delete;

    private:
      std::int64_t m_parked = 0;
    };

    // Begin and renew under the retry rule: MDB_MAP_RESIZED adopts the map
    // another process grew and tries once more. `own_read` is the calling
    // thread's read record of the same database object, if it has one: a
    // live transaction in it (an outer scope's) is reset before the map
    // moves, and renewed by that scope's next read.
    int txn_begin_retry(MDB_env* env, MDB_txn* parent, unsigned flags, MDB_txn** txn,
                        mdb_threadinfo* own_read = nullptr);
    int txn_renew_retry(MDB_txn* txn);
  }
}

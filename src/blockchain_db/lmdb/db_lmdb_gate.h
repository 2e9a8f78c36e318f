// Holds the transaction creation gate for a map change and opens it again on
// every way out, a throw included: a gate left closed would make every later
// transaction of the process wait forever.
#pragma once

#include "blockchain_db/lmdb/db_lmdb.h"

namespace quillstone
{
  namespace lmdb_detail
  {
    class creation_gate_hold
    {
    public:
      creation_gate_hold() { mdb_txn_safe::prevent_new_txns(); }
      ~creation_gate_hold() { mdb_txn_safe::allow_new_txns(); }
      creation_gate_hold(const creation_gate_hold&) = delete;
      creation_gate_hold& operator=(const creation_gate_hold&) = delete;
    };

    int txn_begin_retry(MDB_env* env, MDB_txn* parent, unsigned flags, MDB_txn** txn);
    int txn_renew_retry(MDB_txn* txn);
  }
}

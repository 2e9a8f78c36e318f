// The one LMDB environment of a ring store folder in a process, which every
// tools::ringdb of the process opened on that folder uses.
//
// LMDB keeps POSIX record locks on the store's lock file, and those belong
// to the process: the close of any descriptor of that file, a second
// environment's included, drops all of them, and with them what tells other
// processes that this one has the store open (the next opener would set the
// lock file up anew under this process's writer). So the environment is
// opened by the first user of the folder, joined by the others, and closed
// with its lock file when the last one lets go. Users are found by the lock
// file's device and inode, however the folder's path is spelled.
//
// The users may be on several threads: each operation takes the store's
// turn for its whole transaction, since a map growth needs no transaction
// of the process open, and tables are opened only by one transaction at a
// time. A child made by fork starts with no store: its parent's
// environments are not its to use or to close.
#pragma once

#include <lmdb.h>

#include <mutex>
#include <string>

#include "wallet/ringdb/ringdb.h"

namespace tools
{
namespace ringdb_detail
{
  class shared_store;

  // A user's place in the store of `dir` (the folder itself, existing)
  // with the tables of the network named `genesis`: opens the environment
  // when this process has none of the folder (refused, naming `dir`, when
  // its new files would not fit in `free_space`), else joins it. Throws
  // wallet_internal_error, after which nothing is held.
  struct store_place
  {
    shared_store* store = nullptr;
    MDB_env* env = nullptr;
    MDB_dbi rings = 0;
    MDB_dbi blackballs = 0;
  };
  store_place join_store(const std::string& dir, const std::string& genesis, const ringdb::free_space_fn& free_space);

  // Lets the place go; the environment closes when it was the last one.
  void leave_store(shared_store* store);

  // The store's turn, taken by an operation before its transaction begins
  // and kept until the transaction ended. None for a closed user (null).
  class store_turn
  {
  public:
    explicit store_turn(shared_store* store);
    store_turn(const store_turn&) = delete;
    store_turn& operator=(const store_turn&) = delete;

  private:
    std::unique_lock<std::mutex> m_turn;
  };
}
}

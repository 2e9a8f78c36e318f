// What the ring and blackball operations of tools::ringdb share below LMDB:
// growing the map before a transaction, and the guard that aborts a
// transaction which did not commit.
#pragma once

#include <lmdb.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "common/lmdb_space.h"
#include "wallet/ringdb/ringdb.h"

namespace tools
{
namespace ringdb_detail
{
  // The smallest growth of the map, so that growth (a remap) stays rare.
  constexpr std::uint64_t min_map_growth = 104857600;  // 100 MiB

  // The map size that holds `used` bytes plus `extra`: the current size when
  // it does, else the larger of the current size and `used`, plus `extra`
  // (the data of other processes sharing the store may lie past this
  // process's map).
  std::uint64_t next_map_size(std::uint64_t used, std::uint64_t map_size, std::uint64_t extra);

  // Grows the map of `env` for an operation that needs about `needed` bytes
  // (at least min_map_growth), when the file system holding `path` has room.
  // 0, an LMDB status, ENOSPC (after an Error record naming the MiB
  // available) or EINVAL for a closed store. Call with no transaction open.
  int resize_env(MDB_env* env, const std::string& path, std::size_t needed, const ringdb::free_space_fn& free_space);

  // The file system's answer for `path`: space available to this process.
  std::optional<std::uint64_t> filesystem_free_space(const std::string& path);

  // Before mdb_env_open of `env` in the directory `dir`: throws, naming
  // `dir` and the space needed, when the file system cannot take the files
  // the open makes there (LMDB writes a new lock file through a shared map,
  // and a page a full disk cannot hold ends the process with SIGBUS). Only
  // warns when the free space cannot be told.
  void refuse_new_files_without_space(MDB_env* env, const std::string& dir, const ringdb::free_space_fn& free_space);

  // Before mdb_env_open of `env` in the directory `dir`: on a copy-on-write
  // file system, makes a missing data file empty and marked to rewrite in
  // place (LMDB sets up an empty one as new) and names one an earlier
  // version made copy-on-write; opens `lock` and holds its pages on disk
  // (marked in place first where it must be). Throws, naming `dir`, when
  // the disk has no room for them.
  void prepare_store_files(MDB_env* env, const std::string& dir, lmdb_space::lock_file& lock);

  // mdb_strerror's text (the system's text for system errors).
  std::string status_text(int status);

  class txn_guard;
  // The start of every operation: grows the map for `needed` bytes, then
  // begins a read-write transaction in `txn`. Throws on failure; the map
  // growth's message carries the status text when `map_status_text` is set.
  void begin_operation(MDB_env* env, const std::string& path, std::size_t needed,
                       const ringdb::free_space_fn& free_space, bool map_status_text, txn_guard& txn);

  // Aborts the transaction when it leaves scope uncommitted. commit() ends
  // the transaction either way: LMDB frees it also when the commit fails, so
  // it must not be aborted after that.
  class txn_guard
  {
  public:
    txn_guard() = default;
    ~txn_guard();
    txn_guard(const txn_guard&) = delete;
    txn_guard& operator=(const txn_guard&) = delete;

    // mdb_txn_begin (read-write unless `flags` says otherwise); its status.
    int begin(MDB_env* env, unsigned int flags = 0);
    int commit();
    MDB_txn* get() const { return m_txn; }

  private:
    MDB_txn* m_txn = nullptr;
    bool m_active = false;
  };
}
}

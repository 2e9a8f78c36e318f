// Every LMDB call of the chain database goes through these thin inline
// forwarders, so that a test build can make a chosen call fail with a chosen
// status (fail_call) and show how the database behaves when LMDB refuses.
// Built with KAVREL_DB_FAULTS (the builds with tests); without it each
// forwarder is the bare call. With it, a call costs one relaxed load of the
// armed flag until a fault is planted. The free-space query of an open and
// of a map growth, and the holding of the lock file's and a writable map's
// disk blocks, go through here too, so that a test can make the disk look
// full or refuse a hold; a test can plant a smaller first map, and a double
// of the file system's facts (tools::file_system_facts).
#pragma once

#include <lmdb.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

#include "blockchain_db/lmdb/db_lmdb_resize_rules.h"
#include "common/lmdb_space.h"

namespace quillstone
{
  namespace lmdb_calls
  {
    enum class call : unsigned
    {
      env_create,
      env_set_maxdbs,
      env_set_maxreaders,
      env_open,
      env_set_mapsize,
      env_info,
      txn_begin,
      txn_renew,
      txn_commit,
      dbi_open,
      drop,
      stat,
      get,
      put,
      cursor_get,
      cursor_put,
      env_sync,
      cursor_del,
      cursor_count,
      del,
      hold_pages,
      hold_lock_pages,
      count
    };

#ifdef KAVREL_DB_FAULTS
    constexpr bool faults_built = true;
    extern std::atomic<bool> g_faults_armed;
    // The status to fail this call with, or 0 to make it.
    int planted_status(call c) noexcept;
    // The next `times` calls of `c` after `skip` successful ones fail with
    // `status`. Planted faults stay until they are used or cleared.
    void fail_call(call c, int status, unsigned skip = 0, unsigned times = 1);
    // `watcher` runs at every call of `c`, just before the call is made,
    // until it is replaced, cleared (nullptr) or clear_faults is called:
    // a test follows a long run's progress with it.
    void watch_call(call c, void (*watcher)() noexcept);
    void clear_faults();
    // How many planted failures of `c` are still to come.
    unsigned pending_faults(call c);
    // available_space answers `bytes` without asking the file system, until
    // clear_faults.
    void plant_available_space(std::uint64_t bytes);
    // Databases opened from now on in this process get a first map of
    // `bytes` instead of min_map_size (0 restores it); clear_faults keeps
    // it. A writable map holds its whole map on disk: test programs that
    // open many such databases keep it small.
    void plant_first_map_size(std::uint64_t bytes);
    // The map a database whose map is smaller is given at open.
    std::uint64_t first_map_size();
#define KAVREL_LMDB_FAULT(c)                                                  \
    if (g_faults_armed.load(std::memory_order_relaxed))                      \
      if (const int planted = planted_status(call::c))                        \
        return planted;
#else
    constexpr bool faults_built = false;
#define KAVREL_LMDB_FAULT(c)
    inline std::uint64_t first_map_size() { return lmdb_detail::min_map_size; }
#endif

    // The facts of the file system under the database: the system's, or a
    // double a test planted.
#ifdef KAVREL_DB_FAULTS
    const tools::file_system_facts& file_system();
    // Databases ask `facts` from now on (nullptr: the system's again), until
    // replaced; clear_faults keeps it. `facts` outlives its use.
    void plant_file_system(const tools::file_system_facts* facts);
#else
    inline const tools::file_system_facts& file_system() { return tools::file_system_facts::system(); }
#endif

    // The bytes available to this process on the file system that holds
    // `path`; throws as boost::filesystem::space does when it cannot tell.
    std::uint64_t available_space(const std::string& path);

    inline int env_create(MDB_env** env) { KAVREL_LMDB_FAULT(env_create) return ::mdb_env_create(env); }
    inline int env_set_maxdbs(MDB_env* env, MDB_dbi n) { KAVREL_LMDB_FAULT(env_set_maxdbs) return ::mdb_env_set_maxdbs(env, n); }
    inline int env_set_maxreaders(MDB_env* env, unsigned n)
    {
      KAVREL_LMDB_FAULT(env_set_maxreaders)
      return ::mdb_env_set_maxreaders(env, n);
    }
    inline int env_open(MDB_env* env, const char* path, unsigned flags, mdb_mode_t mode)
    {
      KAVREL_LMDB_FAULT(env_open)
      return ::mdb_env_open(env, path, flags, mode);
    }
    inline int env_set_mapsize(MDB_env* env, std::size_t size)
    {
      KAVREL_LMDB_FAULT(env_set_mapsize)
      return ::mdb_env_set_mapsize(env, size);
    }
    inline int env_info(MDB_env* env, MDB_envinfo* info) { KAVREL_LMDB_FAULT(env_info) return ::mdb_env_info(env, info); }
    inline int txn_begin(MDB_env* env, MDB_txn* parent, unsigned flags, MDB_txn** txn)
    {
      KAVREL_LMDB_FAULT(txn_begin)
      return ::mdb_txn_begin(env, parent, flags, txn);
    }
    inline int txn_renew(MDB_txn* txn) { KAVREL_LMDB_FAULT(txn_renew) return ::mdb_txn_renew(txn); }
    // A planted commit failure aborts the transaction, as a failed commit
    // leaves nothing to abort.
    inline int txn_commit(MDB_txn* txn)
    {
#ifdef KAVREL_DB_FAULTS
      if (g_faults_armed.load(std::memory_order_relaxed))
        if (const int planted = planted_status(call::txn_commit))
        {
          ::mdb_txn_abort(txn);
          return planted;
        }
#endif
      return ::mdb_txn_commit(txn);
    }
    inline int dbi_open(MDB_txn* txn, const char* name, unsigned flags, MDB_dbi* dbi)
    {
      KAVREL_LMDB_FAULT(dbi_open)
      return ::mdb_dbi_open(txn, name, flags, dbi);
    }
    inline int drop(MDB_txn* txn, MDB_dbi dbi, int del) { KAVREL_LMDB_FAULT(drop) return ::mdb_drop(txn, dbi, del); }
    inline int stat(MDB_txn* txn, MDB_dbi dbi, MDB_stat* st) { KAVREL_LMDB_FAULT(stat) return ::mdb_stat(txn, dbi, st); }
    inline int get(MDB_txn* txn, MDB_dbi dbi, MDB_val* key, MDB_val* data)
    {
      KAVREL_LMDB_FAULT(get)
      return ::mdb_get(txn, dbi, key, data);
    }
    inline int put(MDB_txn* txn, MDB_dbi dbi, MDB_val* key, MDB_val* data, unsigned flags)
    {
      KAVREL_LMDB_FAULT(put)
      return ::mdb_put(txn, dbi, key, data, flags);
    }
    inline int cursor_get(MDB_cursor* c, MDB_val* key, MDB_val* data, MDB_cursor_op op)
    {
      KAVREL_LMDB_FAULT(cursor_get)
      return ::mdb_cursor_get(c, key, data, op);
    }
    inline int cursor_put(MDB_cursor* c, MDB_val* key, MDB_val* data, unsigned flags)
    {
      KAVREL_LMDB_FAULT(cursor_put)
      return ::mdb_cursor_put(c, key, data, flags);
    }
    inline int env_sync(MDB_env* env, int force) { KAVREL_LMDB_FAULT(env_sync) return ::mdb_env_sync(env, force); }
    inline int cursor_del(MDB_cursor* c, unsigned flags) { KAVREL_LMDB_FAULT(cursor_del) return ::mdb_cursor_del(c, flags); }
    inline int del(MDB_txn* txn, MDB_dbi dbi, MDB_val* key, MDB_val* data)
    {
      KAVREL_LMDB_FAULT(del)
      return ::mdb_del(txn, dbi, key, data);
    }
    inline int cursor_count(MDB_cursor* c, std::size_t* n)
    {
      KAVREL_LMDB_FAULT(cursor_count)
      return ::mdb_cursor_count(c, n);
    }
    // Holds the disk blocks of the environment's data file from `from` to
    // `to` (tools::lmdb_space::hold_file_pages): 0, or the
    // system's error. The environment's user context is its lock file
    // (BlockchainLMDB::start_environment), through which a refused hold
    // asks whether it may give back what it took past the file's end.
    inline int hold_pages(MDB_env* env, std::uint64_t from, std::uint64_t to)
    {
      KAVREL_LMDB_FAULT(hold_pages)
      mdb_filehandle_t fd;
      if (const int res = ::mdb_env_get_fd(env, &fd))
        return res;
      const auto* lock = static_cast<const tools::lmdb_space::lock_file*>(::mdb_env_get_userctx(env));
      tools::lmdb_space::file_sharing sharing;
      sharing.lock_fd = lock ? lock->fd() : -1;
      sharing.environment_open = true;
      return tools::lmdb_space::hold_file_pages(file_system(), fd, from, to, sharing);
    }
    // Makes the pages of the lock file hold disk blocks before the
    // environment opens it (tools::lmdb_space::prepare_lock_file); a planted
    // status is the state's error.
    inline tools::lmdb_space::lock_file_state hold_lock_pages(const tools::lmdb_space::lock_file& lock,
                                                              std::uint64_t length, const char* copy_on_write)
    {
#ifdef KAVREL_DB_FAULTS
      if (g_faults_armed.load(std::memory_order_relaxed))
        if (const int planted = planted_status(call::hold_lock_pages))
        {
          tools::lmdb_space::lock_file_state state;
          state.error = planted;
          return state;
        }
#endif
      return tools::lmdb_space::prepare_lock_file(file_system(), lock, length, copy_on_write);
    }
  }
}

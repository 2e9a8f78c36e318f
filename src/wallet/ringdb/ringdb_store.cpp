#include "wallet/ringdb/ringdb_store.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <utility>

#include "common/lmdb_space.h"
#include "log.h"
#include "wallet/ringdb/ring_record.h"
#include "wallet/ringdb/ringdb_env.h"
#include "wallet/errors/wallet_errors.h"

#undef QUEX_DEFAULT_LOG_CATEGORY
#define QUEX_DEFAULT_LOG_CATEGORY "wallet.ringdb"

namespace tools
{
namespace ringdb_detail
{
  namespace
  {
    constexpr mode_t store_file_mode = 0600;
    // Two tables for each network whose wallets share the folder.
    constexpr MDB_dbi max_tables = 16;

    using lmdb_space::file_id;
    using lmdb_space::file_identity;

    int compare_ring_keys(const MDB_val* a, const MDB_val* b)
    {
      return ring_record::compare_ring_keys(a->mv_data, a->mv_size, b->mv_data, b->mv_size);
    }

    // Values are 8 bytes (MDB_DUPFIXED) and may sit unaligned in a page.
    int compare_output_indices(const MDB_val* a, const MDB_val* b)
    {
      std::uint64_t va = 0, vb = 0;
      std::memcpy(&va, a->mv_data, a->mv_size < sizeof(va) ? a->mv_size : sizeof(va));
      std::memcpy(&vb, b->mv_data, b->mv_size < sizeof(vb) ? b->mv_size : sizeof(vb));
      return ring_record::compare_output_indices(va, vb);
    }
  }

  class shared_store
  {
  public:
    MDB_env* env = nullptr;
    lmdb_space::lock_file lock;
    std::mutex turn;
    file_id id;
    pid_t process = ::getpid();
    std::size_t users = 0;
    // By genesis text: the rings and blackballs tables.
    std::map<std::string, std::pair<MDB_dbi, MDB_dbi>> tables;
  };

  namespace
  {
    // The stores open in this process, by their lock file. Made once and
    // never destroyed: a wallet may let its store go during static
    // destruction.
    struct registry
    {
      std::mutex lock;
      pid_t process = 0;
      std::map<file_id, shared_store*> stores;

      std::map<file_id, shared_store*>& of_this_process()
      {
        if (process != ::getpid())
        {
          stores.clear();
          process = ::getpid();
        }
        return stores;
      }
    };

    registry& open_stores()
    {
      static registry* const stores = new registry;
      return *stores;
    }

    // The environment first, its lock file after: a close of the lock file
    // before LMDB's would drop LMDB's locks while the environment is open.
    void close_store(shared_store* store)
    {
      if (store->env)
        mdb_env_close(store->env);
      store->env = nullptr;
      store->lock.close();
      delete store;
    }

    // The environment of a folder no user of this process has open.
    std::unique_ptr<shared_store, void (*)(shared_store*)> open_store(const std::string& dir,
                                                                      const ringdb::free_space_fn& free_space)
    {
      std::unique_ptr<shared_store, void (*)(shared_store*)> store(new shared_store, &close_store);
      int dbr = mdb_env_create(&store->env);
      if (dbr)
        store->env = nullptr;
      RAISE_WALLET_ERROR_IF(dbr, tools::error::wallet_internal_error,
                            "Failed to create LDMB environment: " + status_text(dbr));
      dbr = mdb_env_set_maxdbs(store->env, max_tables);
      RAISE_WALLET_ERROR_IF(dbr, tools::error::wallet_internal_error, "Failed to set max env dbs: " + status_text(dbr));
      refuse_new_files_without_space(store->env, dir, free_space);
      prepare_store_files(store->env, dir, store->lock);
      dbr = mdb_env_open(store->env, dir.c_str(), 0, store_file_mode);
      RAISE_WALLET_ERROR_IF(dbr, tools::error::wallet_internal_error,
                            "Failed to open rings database file '" + dir + "': " + status_text(dbr));
      // LMDB has made the lock file by now, where this process could not.
      const std::optional<file_id> id =
        store->lock.fd() >= 0 ? file_identity(store->lock.fd()) : file_identity(dir + "/lock.mdb");
      RAISE_WALLET_ERROR_IF(!id, tools::error::wallet_internal_error,
                            "Failed to tell the lock file of the rings database in '" + dir + "'");
      store->id = *id;
      return store;
    }

    // The tables of the network named `genesis`, opened in the store at its
    // first user of that network.
    std::pair<MDB_dbi, MDB_dbi> open_tables(shared_store& store, const std::string& genesis)
    {
      const auto found = store.tables.find(genesis);
      if (found != store.tables.end())
        return found->second;

      const std::lock_guard<std::mutex> turn(store.turn);
      txn_guard txn;
      int dbr = txn.begin(store.env);
      RAISE_WALLET_ERROR_IF(dbr, tools::error::wallet_internal_error,
                            "Failed to create LMDB transaction: " + status_text(dbr));
      // The orders are installed in the transaction that opens the tables,
      // before anything is read: LMDB keeps them in this process only.
      MDB_dbi rings = 0, blackballs = 0;
      dbr = mdb_dbi_open(txn.get(), ("rings-" + genesis).c_str(), MDB_CREATE, &rings);
      if (!dbr)
        dbr = mdb_set_compare(txn.get(), rings, &compare_ring_keys);
      RAISE_WALLET_ERROR_IF(dbr, tools::error::wallet_internal_error, "Failed to open LMDB dbi: " + status_text(dbr));
      dbr = mdb_dbi_open(txn.get(), ("blackballs2-" + genesis).c_str(),
                         MDB_CREATE | MDB_INTEGERKEY | MDB_DUPSORT | MDB_DUPFIXED, &blackballs);
      if (!dbr)
        dbr = mdb_set_dupsort(txn.get(), blackballs, &compare_output_indices);
      RAISE_WALLET_ERROR_IF(dbr, tools::error::wallet_internal_error, "Failed to open LMDB dbi: " + status_text(dbr));
      dbr = txn.commit();
      RAISE_WALLET_ERROR_IF(dbr, tools::error::wallet_internal_error,
                            "Failed to commit txn creating/opening database: " + status_text(dbr));
      return store.tables[genesis] = {rings, blackballs};
    }
  }

  store_place join_store(const std::string& dir, const std::string& genesis, const ringdb::free_space_fn& free_space)
  {
    registry& r = open_stores();
    // Held while a store opens: two threads opening one folder at once
    // make one environment.
    const std::lock_guard<std::mutex> hold(r.lock);
    std::map<file_id, shared_store*>& stores = r.of_this_process();
    shared_store* store = nullptr;
    if (const std::optional<file_id> id = file_identity(dir + "/lock.mdb"))
    {
      const auto found = stores.find(*id);
      if (found != stores.end())
        store = found->second;
    }
    std::unique_ptr<shared_store, void (*)(shared_store*)> made(nullptr, &close_store);
    if (!store)
    {
      made = open_store(dir, free_space);
      store = made.get();
    }
    const std::pair<MDB_dbi, MDB_dbi> tables = open_tables(*store, genesis);
    if (made)
    {
      stores.emplace(made->id, made.get());
      made.release();
    }
    ++store->users;
    return {store, store->env, tables.first, tables.second};
  }

  void leave_store(shared_store* store)
  {
    if (!store)
      return;
    registry& r = open_stores();
    const std::lock_guard<std::mutex> hold(r.lock);
    // A parent's store, seen by a child made by fork: its parent closes it.
    if (store->process != ::getpid())
      return;
    if (--store->users > 0)
      return;
    r.of_this_process().erase(store->id);
    close_store(store);
  }

  store_turn::store_turn(shared_store* store)
  {
    if (store)
      m_turn = std::unique_lock<std::mutex>(store->turn);
  }
}
}

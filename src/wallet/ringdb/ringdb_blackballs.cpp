/*
 * Marks, unmarks, looks up and clears outputs in the blackballs table, all through one worker; the
 * public calls differ only in the list and the operation code they hand it. The worker takes the
 * store's turn, has begin_operation grow the map and start a write transaction, walks the outputs
 * with one cursor, then commits. An error on one output throws before the commit, so nothing of
 * the list is kept.
 */
#include <lmdb.h>

#include "log.h"
#include "wallet/ringdb/ringdb.h"
#include "wallet/ringdb/ringdb_env.h"
#include "wallet/ringdb/ringdb_store.h"
#include "wallet/errors/wallet_errors.h"

#undef QUEX_DEFAULT_LOG_CATEGORY
#define QUEX_DEFAULT_LOG_CATEGORY "wallet.ringdb"

namespace tools
{
  namespace
  {
    using ringdb_detail::begin_operation;
    using ringdb_detail::status_text;
    using ringdb_detail::txn_guard;

    // Room asked of the map per output.
    constexpr std::size_t bytes_per_output = 64;

    // Closes the cursor before its transaction ends, whichever way it ends.
    struct cursor_closer
    {
      MDB_cursor* cursor = nullptr;
      ~cursor_closer()
      {
        if (cursor)
          mdb_cursor_close(cursor);
      }
    };
  }

  bool ringdb::blackball_worker(const std::vector<std::pair<std::uint64_t, std::uint64_t>>& outputs, int op)
  {
    RAISE_WALLET_ERROR_IF(outputs.size() > 1 && op == BLACKBALL_QUERY, tools::error::wallet_internal_error,
                          "Blackball query only makes sense for a single output");

    // Saturates, since a wrapped product would ask for too little room. Three outputs ask for 192
    // bytes, which resize_env raises to min_map_growth.
    const std::size_t needed =
      outputs.size() > static_cast<std::size_t>(-1) / bytes_per_output ? static_cast<std::size_t>(-1)
                                                                      : bytes_per_output * outputs.size();
    // Declared first so that it is released last: on a throw the cursor closes, the transaction
    // aborts, and only then may another thread resize the map or begin.
    const ringdb_detail::store_turn turn(store);
    txn_guard txn;
    begin_operation(env, filename, needed, free_space, true, txn);
    int dbr = 0;
    cursor_closer cursor;
    dbr = mdb_cursor_open(txn.get(), dbi_blackballs, &cursor.cursor);
    RAISE_WALLET_ERROR_IF(dbr, tools::error::wallet_internal_error,
                          "Failed to create cursor for blackballs table: " + status_text(dbr));

    bool result = true;
    for (const std::pair<std::uint64_t, std::uint64_t>& output : outputs)
    {
      std::uint64_t amount = output.first, index = output.second;
      MDB_val key{sizeof(amount), &amount}, data{sizeof(index), &index};
      switch (op)
      {
        case BLACKBALL_ADD:
          MDEBUG("Marking output " << output.first << "/" << output.second << " as spent");
          dbr = mdb_cursor_put(cursor.cursor, &key, &data, MDB_NODUPDATA);
          // The pair is there already: marking an output twice succeeds and changes nothing.
          if (dbr == MDB_KEYEXIST)
            dbr = 0;
          break;
        case BLACKBALL_REMOVE:
          MDEBUG("Marking output " << output.first << "/" << output.second << " as unspent");
          // Finds the exact pair, so the delete with flags 0 takes this index and leaves the
          // amount's others. MDB_NOTFOUND stays in dbr and throws after the switch, which also
          // undoes removals made earlier in the list.
          dbr = mdb_cursor_get(cursor.cursor, &key, &data, MDB_GET_BOTH);
          if (dbr == 0)
            dbr = mdb_cursor_del(cursor.cursor, 0);
          break;
        case BLACKBALL_QUERY:
          dbr = mdb_cursor_get(cursor.cursor, &key, &data, MDB_GET_BOTH);
          RAISE_WALLET_ERROR_IF(dbr && dbr != MDB_NOTFOUND, tools::error::wallet_internal_error,
                                "Failed to lookup in blackballs table: " + status_text(dbr));
          result = dbr != MDB_NOTFOUND;
          break;
        case BLACKBALL_CLEAR:
          break;
        default:
          RAISE_WALLET_ERROR(tools::error::wallet_internal_error, "Invalid blackball op");
      }
      if (op == BLACKBALL_ADD || op == BLACKBALL_REMOVE)
        RAISE_WALLET_ERROR_IF(dbr, tools::error::wallet_internal_error,
                              "Failed to query blackballs table: " + status_text(dbr));
    }
    // LMDB frees a write transaction's cursors when it ends, so the close comes before the commit;
    // the null keeps cursor_closer from closing it again.
    mdb_cursor_close(cursor.cursor);
    cursor.cursor = nullptr;

    if (op == BLACKBALL_CLEAR)
    {
      // The 0 empties the table but keeps it and its handle, which other objects on this store use
      // too; a 1 would delete both.
      dbr = mdb_drop(txn.get(), dbi_blackballs, 0);
      RAISE_WALLET_ERROR_IF(dbr, tools::error::wallet_internal_error,
                            "Failed to clear blackballs table: " + status_text(dbr));
    }

    dbr = txn.commit();
    RAISE_WALLET_ERROR_IF(dbr, tools::error::wallet_internal_error,
                          "Failed to commit txn blackballing output to database: " + status_text(dbr));
    return result;
  }

  bool ringdb::blackball(const std::vector<std::pair<std::uint64_t, std::uint64_t>>& outputs)
  {
    return blackball_worker(outputs, BLACKBALL_ADD);
  }

  bool ringdb::blackball(const std::pair<std::uint64_t, std::uint64_t>& output)
  {
    return blackball_worker({output}, BLACKBALL_ADD);
  }

  bool ringdb::unblackball(const std::pair<std::uint64_t, std::uint64_t>& output)
  {
    return blackball_worker({output}, BLACKBALL_REMOVE);
  }

  bool ringdb::is_blackballed(const std::pair<std::uint64_t, std::uint64_t>& output)
  {
    return blackball_worker({output}, BLACKBALL_QUERY);
  }

  bool ringdb::clear_blackballs()
  {
    // The empty list asks for 0 bytes, yet the map may still grow by min_map_growth first.
    return blackball_worker({}, BLACKBALL_CLEAR);
  }
}

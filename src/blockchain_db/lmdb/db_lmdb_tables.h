// The chain database's twenty tables, listed once (db_lmdb_tables.cpp), in
// the order open opens them: each one's LMDB name, the member that holds
// its handle, its flags and what orders it. LMDB stores no comparator, so
// whoever opens a handle installs the order with it: open does so for every
// table, and the schema conversions make their temporary and rebuilt tables
// by the same rows. The records the tables hold are laid out in
// db_lmdb_layouts.h.
#pragma once

#include <lmdb.h>

namespace quillstone
{
  class BlockchainLMDB;

  struct lmdb_table
  {
    // Whose order `compare` sets: none (LMDB's own, bytewise or as integer
    // keys), the keys', or the duplicates' of a key.
    enum class sorted
    {
      by_lmdb,
      keys,
      duplicates
    };
    // Which opens open it: every one, or a writable one only
    // ("txs_prunable_tip"; "txpool_aside", which databases made before it
    // lack until their first writable open; and the obsolete
    // "hf_starting_heights", which a writable open deletes again).
    enum class opened
    {
      always,
      when_writable
    };

    const char* name;
    MDB_dbi BlockchainLMDB::*handle;
    // The handle's name, as the open's error texts give it.
    const char* handle_name;
    // Without MDB_CREATE, which a writable open adds.
    unsigned flags;
    sorted sorts;
    MDB_cmp_func* compare;
    opened opens;
  };
}

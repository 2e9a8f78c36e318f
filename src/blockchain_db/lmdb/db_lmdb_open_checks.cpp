#include "blockchain_db/lmdb/db_lmdb_open_checks.h"

#include <lmdb.h>

#include <cstdint>

#include <boost/filesystem/operations.hpp>

#include "blockchain_db/lmdb/db_lmdb_throw.h"

#undef QUEX_DEFAULT_LOG_CATEGORY
#define QUEX_DEFAULT_LOG_CATEGORY "blockchain.db.lmdb"

namespace quillstone
{
  namespace lmdb_detail
  {
    namespace
    {
      struct probe_env
      {
        MDB_env* env = nullptr;
        ~probe_env()
        {
          if (env)
            ::mdb_env_close(env);
        }
      };
    }

    void refuse_short_data_file(const std::string& folder, bool previous_snapshot)
    {
      const boost::filesystem::path data = boost::filesystem::path(folder) / db_names::data_file;
      boost::system::error_code ec;
      if (!boost::filesystem::is_regular_file(data, ec))
        return;
      const std::uintmax_t length = boost::filesystem::file_size(data, ec);
      if (ec || length == 0)
        return;

      // Read-only and without the lock file: the probe begins no
      // transaction, so it neither waits for nor disturbs another process
      // that has the environment open, and it writes nothing (a writable
      // map would even lengthen the file to the map's size).
      probe_env probe;
      if (::mdb_env_create(&probe.env))
      {
        probe.env = nullptr;
        return;
      }
      unsigned flags = MDB_RDONLY | MDB_NOLOCK | MDB_NORDAHEAD;
#ifdef MDB_PREVSNAPSHOT
      if (previous_snapshot)
        flags |= MDB_PREVSNAPSHOT;
#else
      (void)previous_snapshot;
#endif
      if (::mdb_env_open(probe.env, folder.c_str(), flags, 0644))
        return;
      MDB_envinfo info;
      MDB_stat st;
      if (::mdb_env_info(probe.env, &info) || ::mdb_env_stat(probe.env, &st))
        return;
      const std::uint64_t needed = (static_cast<std::uint64_t>(info.me_last_pgno) + 1) * st.ms_psize;
      if (length >= needed)
        return;
      throw0(DB_ERROR("The database file " + data.string() + " is cut short: it holds " + std::to_string(length) +
                      " bytes, but the pages its last commit uses need " + std::to_string(needed) +
                      ". It was not opened and is unchanged. Restore it from a copy, try starting with --db-salvage "
                      "(the commit before the last), or delete it and resync."));
    }
  }
}

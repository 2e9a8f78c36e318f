// The LMDB implementation's throwing helpers, shared by its concern files:
// throw0 logs the text at warning level first, throw1 at info level.
#pragma once

#include <lmdb.h>

#include <atomic>
#include <cerrno>
#include <string>

#include "blockchain_db/db_exceptions.h"
#include "blockchain_db/db_names.h"
#include "log.h"

namespace quillstone
{
  namespace lmdb_detail
  {
    template <class E>
    [[noreturn]] void throw0(const E& e)
    {
      MCWARNING(db_names::lmdb_log_category, e.what());
      throw e;
    }

    template <class E>
    [[noreturn]] void throw1(const E& e)
    {
      MCINFO(db_names::lmdb_log_category, e.what());
      throw e;
    }

    // Whether the last growth of the map was refused for want of disk
    // space (set by the growth, cleared by a growth that holds its room and
    // by each open): a write that then finds the map full meets a full disk.
    // Process-wide, as a node has one environment.
    inline std::atomic<bool> g_growth_refused_for_space{false};

    // LMDB's text for a status. A write a full disk cut short reaches
    // LMDB as an I/O error, and one that finds a map full that could not
    // grow as a full map, whose texts alone would not say so.
    inline std::string status_text(int status)
    {
      std::string text = ::mdb_strerror(status);
      if (status == EIO)
        text += " (the disk may be full)";
      else if (status == MDB_MAP_FULL && g_growth_refused_for_space.load(std::memory_order_relaxed))
        text += " (the map could not grow: the disk has no room for it)";
      return text;
    }

    // A fixed text followed by LMDB's text for a status.
    inline std::string lmdb_error(const std::string& text, int status) { return text + status_text(status); }
  }
}

// Opening the environment: the folder and its neighbours, the data file's
// length, the environment and its map (after checking the free space for
// what LMDB writes through maps, where a full disk is SIGBUS and not an
// error: new files; a writable map's pages are held on disk before it
// writes them), the tables from the one list, the schema version
// (accepted, converted, refused or written for a new database) and the
// check of the top blocks, in one transaction that commits only when
// everything holds. A refused open closes the environment and gives the
// data file back the length it found, where no other process can have
// written past it meanwhile (another process's commits may lie there).
#include "blockchain_db/lmdb/db_lmdb.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <functional>
#include <optional>

#include <boost/filesystem/operations.hpp>

#include "blockchain_db/lmdb/db_lmdb_calls.h"
#include "blockchain_db/lmdb/db_lmdb_integrity.h"
#include "blockchain_db/lmdb/db_lmdb_migrate.h"
#include "blockchain_db/lmdb/db_lmdb_resize_rules.h"
#include "blockchain_db/lmdb/db_lmdb_tables.h"
#include "blockchain_db/lmdb/db_lmdb_throw.h"
#include "common/lmdb_space.h"
#include "common/process_settings.h"

#undef QUEX_DEFAULT_LOG_CATEGORY
#define QUEX_DEFAULT_LOG_CATEGORY "blockchain.db.lmdb"

namespace quillstone
{
  using lmdb_detail::lmdb_error;
  using lmdb_detail::throw0;

  namespace
  {
    constexpr std::uint32_t current_version = 5;
    // Stored with its terminating zero: 8 bytes.
    constexpr char version_key[] = "version";

    std::atomic<std::uint64_t> g_open_serials{0};

    // Runs `undo` unless open got to the end: every failing path of open,
    // thrown or refused, closes the environment it made.
    struct unless_kept
    {
      std::function<void()> undo;
      bool keep = false;
      ~unless_kept()
      {
        if (!keep)
          undo();
      }
    };
  }

  void BlockchainLMDB::close_giving_back(const std::optional<std::uint64_t>& length_before)
  {
    if (m_env)
    {
      ::mdb_env_close(m_env);
      m_env = nullptr;
    }
    const std::uint64_t mapped = m_open_map_length;
    m_open_map_length = 0;
    const std::uint64_t length = length_before ? *length_before : tools::lmdb_space::meta_pages_bytes();
    const std::string data = m_folder + "/" + db_names::data_file;
    const tools::file_system_facts& fs = lmdb_calls::file_system();
    // Another process may have the environment open, or have had it since
    // this open lengthened the file, and written its commits' pages inside
    // that length: the length is given back only under the environment's
    // sole use (no other process gets in meanwhile) and when the last
    // commit is still the one this open found.
    const std::optional<std::uint64_t> found = tools::lmdb_space::file_length(data);
    if (mapped > length && found && *found == mapped && m_lock_file.fd() >= 0 && fs.take_sole_use(m_lock_file.fd()))
    {
      const std::optional<std::uint64_t> last = lmdb_detail::last_commit_of(m_folder);
      if (last && *last == m_open_txnid && tools::lmdb_space::file_length(data) == mapped)
        (void)::truncate(data.c_str(), static_cast<off_t>(length));
      fs.end_sole_use(m_lock_file.fd(), false);
    }
    // After LMDB closed it: a close before would drop LMDB's locks.
    m_lock_file.close();
  }

  void BlockchainLMDB::refuse_open(mdb_txn_safe& txn)
  {
    txn.abort();
    m_open = false;
  }

  namespace
  {
    // The directory made when missing; LMDB files one level up (a database
    // copied to the wrong place) stop the open; a rotating drive is worth a
    // warning. On a copy-on-write file system the folder is marked so that
    // the files made in it rewrite in place: its name.
    const char* prepare_folder(const std::string& filename)
    {
      boost::filesystem::path direc(filename);
      boost::system::error_code ec;
      if (!boost::filesystem::exists(direc, ec) && !boost::filesystem::create_directories(direc, ec))
        throw0(DB_OPEN_FAILURE(std::string("Failed to create directory ") + filename +
                               (ec ? ": " + ec.message() : std::string())));

      const boost::filesystem::path parent = direc.parent_path();
      const char* stray = nullptr;
      if (boost::filesystem::exists(parent / db_names::data_file, ec))
        stray = db_names::data_file;
      else if (boost::filesystem::exists(parent / db_names::lock_file, ec))
        stray = db_names::lock_file;
      if (stray)
      {
        MWARNING("Found existing LMDB files in " << parent.string());
        MWARNING("Move " << db_names::data_file << " and/or " << db_names::lock_file << " to " << filename
                         << ", or delete them, and then restart");
        throw DB_ERROR("Database could not be opened");
      }

      const boost::optional<bool> rotating = tools::is_rotating_drive(filename.c_str());
      if (rotating && *rotating)
        MCWARNING("global", "The blockchain is on a rotating drive: this will be very slow, use an SSD if possible");
      return tools::lmdb_space::mark_folder_in_place(lmdb_calls::file_system(), filename);
    }

    unsigned environment_flags(int db_flags)
    {
      unsigned mdb_flags = MDB_NORDAHEAD;
      if (db_flags & DBF_FAST)
        mdb_flags |= MDB_NOSYNC;
      if (db_flags & DBF_FASTEST)
        mdb_flags = MDB_NORDAHEAD | MDB_NOSYNC | MDB_WRITEMAP | MDB_MAPASYNC;
      if (db_flags & DBF_RDONLY)
        mdb_flags = MDB_RDONLY;
#ifdef MDB_PREVSNAPSHOT
      if (db_flags & DBF_SALVAGE)
        mdb_flags |= MDB_PREVSNAPSHOT;
#endif
      return mdb_flags;
    }

    // The free space of the file system holding `folder`, or none (after a
    // warning) when it cannot be told.
    std::optional<std::uint64_t> free_space_of(const std::string& folder)
    {
      try
      {
        return lmdb_calls::available_space(folder);
      }
      catch (...)
      {
        MWARNING("Unable to query free disk space.");
        return std::nullopt;
      }
    }

    // `refused_hold`: the free space sufficed by its reading, but the disk
    // refused to hold the blocks (another writer took them, or a quota).
    [[noreturn]] void refuse_for_space(const std::string& folder, std::uint64_t needed,
                                       const std::optional<std::uint64_t>& available, bool writable_map,
                                       const std::string& what, bool refused_hold = false)
    {
      using tools::lmdb_space::size_text;
      const std::string free_text = available ? size_text(*available, false) : std::string("an unknown amount");
      throw0(DB_OPEN_FAILURE("Not enough free space for the database in " + folder + ": " + size_text(needed, true) +
                             " needed, " +
                             (refused_hold ? "which the disk refused to hold (" + free_text + " available)"
                                           : free_text + " available") +
                             " (" + what + "). Free some space" +
                             (writable_map ? ", or open it without --db-sync-mode fastest" : "") + "."));
    }

    // Refuses the open when the file system holding `folder` has less than
    // `needed` bytes free: LMDB would write pages of a shared map the disk
    // cannot hold, and the first of them ends the process with SIGBUS.
    void refuse_without_space(const std::string& folder, std::uint64_t needed, bool writable_map,
                              const std::string& what)
    {
      if (needed == 0)
        return;
      const std::optional<std::uint64_t> available = free_space_of(folder);
      if (!available || *available >= needed)
        return;
      refuse_for_space(folder, needed, available, writable_map, what);
    }

    void log_without_writable_map(const std::string& folder, const std::string& why)
    {
      MCWARNING("global", "The file system of " << folder << " " << why << ", which the writable map of "
                          "--db-sync-mode fastest needs: the database is opened without it (as --db-sync-mode fast)");
    }

    std::string writable_map_text(std::uint64_t map_size)
    {
      return "the writable map of --db-sync-mode fastest holds the disk blocks of " + std::string(db_names::data_file) +
             " up to its whole " + tools::lmdb_space::size_text(map_size, true) +
             " map before it writes there, so that a disk that fills later cannot end the process";
    }
  }

  // LMDB writes a reader's slot through the lock file's map as the reader
  // first comes, in every mode: the file's pages are held before the
  // environment opens it (marked to rewrite in place first on a
  // copy-on-write file system), or the open is refused when the disk has no
  // room for them. A file this process cannot write, or a file system that
  // cannot hold, is left as LMDB leaves it. A database this process has
  // open already is refused: a second environment of it would drop the
  // first's locks when it closes.
  tools::lmdb_space::lock_file_state BlockchainLMDB::hold_lock_file(const std::string& folder, unsigned reader_slots,
                                                                     bool writable_map, const char* copy_on_write)
  {
    if (const int res = m_lock_file.open(folder, 0644))
    {
      if (res == EBUSY)
        throw0(DB_OPEN_FAILURE("The database in " + folder + " is open in this process already: it was not opened "
                               "a second time"));
      return {};
    }
    const std::uint64_t length = tools::lmdb_space::lock_file_bytes(reader_slots);
    const tools::lmdb_space::lock_file_state state = lmdb_calls::hold_lock_pages(m_lock_file, length, copy_on_write);
    if (state.rewrites_to_new_blocks)
      MCWARNING("global", "The lock file " << m_lock_file.path() << " was made with copy-on-write on " << copy_on_write
                          << " (by an earlier version), and LMDB writes it through a shared map: on a full disk a "
                             "write there ends the process. It is made anew without copy-on-write at an open while "
                             "no other process has the database open.");
    if (state.error != ENOSPC && state.error != EDQUOT)
      return state;
    const std::optional<std::uint64_t> found = tools::lmdb_space::file_length(m_lock_file.path());
    refuse_for_space(folder,
                     tools::lmdb_space::unheld_bytes(lmdb_calls::file_system(), m_lock_file.fd(),
                                                     std::max(length, found ? *found : 0)),
                     free_space_of(folder), writable_map,
                     "for the reader slots of LMDB's lock file, which LMDB writes through a shared map as readers "
                     "come",
                     true);
  }

  void BlockchainLMDB::bound_readers(const tools::lmdb_space::lock_file_state& lock)
  {
    const auto set_bound = [&](std::size_t bound) {
      std::lock_guard<std::mutex> hold(m_thread_records->m_lock);
      m_thread_records->m_bound = bound;
    };
    set_bound(0);
    if (!lock.unheld || m_lock_file.fd() < 0)
      return;
    // LMDB has written the file's header page by now; a slot is 64 bytes
    // after a header of at most 256.
    const std::optional<std::uint64_t> length = tools::lmdb_space::file_length(m_lock_file.path());
    const tools::file_system_facts::ranges holes = lmdb_calls::file_system().holes(m_lock_file.fd(), 0, length ? *length : 0);
    if (holes.empty())
      return;
    const std::uint64_t held = holes.front().first;
    const std::size_t bound = held > 256 ? static_cast<std::size_t>((held - 256) / 64) : 1;
    set_bound(bound);
    MCWARNING("global", "The file system of " << m_folder << " cannot hold disk blocks ahead of writes, and another "
                        "process has the database open: the reader slots of " << m_lock_file.path() << " past the "
                        "first " << bound << " could not be made safe from a full disk, so at most " << bound
                        << " threads of this process read at once.");
  }

  bool BlockchainLMDB::hold_open_map(const std::string& filename)
  {
    MDB_envinfo mei{};
    lmdb_calls::env_info(m_env, &mei);
    const std::uint64_t map_size = mei.me_mapsize;
    mdb_filehandle_t fd;
    if (const int res = ::mdb_env_get_fd(m_env, &fd))
      throw0(DB_OPEN_FAILURE(lmdb_error("Failed to get the data file of the environment: ", res)));
    // What the file holds already needs no room, nor is it asked for: a map
    // held when it was made or grown opens again on the same disk.
    const std::uint64_t needed = tools::lmdb_space::unheld_bytes(lmdb_calls::file_system(), fd, map_size);
    refuse_without_space(filename, needed, true, writable_map_text(map_size));
    const int res = lmdb_calls::hold_pages(m_env, 0, map_size);
    if (res == 0)
      return true;
    if (res == EOPNOTSUPP)
      return false;
    if (res == ENOSPC || res == EDQUOT)
      refuse_for_space(filename, needed, free_space_of(filename), true, writable_map_text(map_size), true);
    throw0(DB_OPEN_FAILURE("Failed to hold the disk blocks of " + filename + "/" + db_names::data_file + " for the " +
                           tools::lmdb_space::size_text(map_size, true) +
                           " writable map of --db-sync-mode fastest: " + lmdb_detail::status_text(res) +
                           ". Open it without --db-sync-mode fastest."));
  }

  unsigned BlockchainLMDB::make_environment_handle()
  {
    if (const int res = lmdb_calls::env_create(&m_env))
    {
      m_env = nullptr;
      throw0(DB_ERROR(lmdb_error("Failed to create lmdb environment: ", res)));
    }
    ::mdb_env_set_userctx(m_env, &m_lock_file);
    if (const int res = lmdb_calls::env_set_maxdbs(m_env, 32))
      throw0(DB_ERROR(lmdb_error("Failed to set max number of dbs: ", res)));
    if (const unsigned readers = lmdb_detail::reader_slots_for(tools::get_max_concurrency()))
      if (const int res = lmdb_calls::env_set_maxreaders(m_env, readers))
        throw0(DB_ERROR(lmdb_error("Failed to set max number of readers: ", res)));
    unsigned reader_slots = 0;
    ::mdb_env_get_maxreaders(m_env, &reader_slots);
    return reader_slots;
  }

  void BlockchainLMDB::start_environment(const std::string& filename, unsigned flags)
  {
    if (!m_env)
      make_environment_handle();
    if (const int res = lmdb_calls::env_open(m_env, filename.c_str(), flags, 0644))
      throw0(DB_ERROR(lmdb_detail::read_error_text(filename, "Failed to open lmdb environment: ", res)));

    MDB_envinfo mei{};
    lmdb_calls::env_info(m_env, &mei);
    m_open_txnid = mei.me_last_txnid;
    const std::uint64_t first_map = lmdb_calls::first_map_size();
    if (mei.me_mapsize < first_map)
    {
      if (const int res = lmdb_calls::env_set_mapsize(m_env, first_map))
        throw0(DB_ERROR(lmdb_error("Failed to set max memory map size: ", res)));
      lmdb_calls::env_info(m_env, &mei);
      MINFO("LMDB memory map size: " << mei.me_mapsize);
    }
    if (flags & MDB_WRITEMAP)
      m_open_map_length = mei.me_mapsize;
  }

  void BlockchainLMDB::create_environment(const std::string& filename, int db_flags,
                                          const std::optional<std::uint64_t>& length_before, const char* copy_on_write)
  {
    unsigned flags = environment_flags(db_flags);
    const unsigned reader_slots = make_environment_handle();
    const auto drop_writable_map = [&](const std::string& why) {
      log_without_writable_map(filename, why);
      flags &= ~static_cast<unsigned>(MDB_WRITEMAP | MDB_MAPASYNC);
    };
    // A copy-on-write file system writes every page rewritten through a
    // shared map to new blocks, whatever was held, and one that cannot hold
    // blocks ahead of writes leaves the map's pages to meet a full disk:
    // either way as SIGBUS. Decided before any file is touched, so that the
    // room asked for is what the mode used needs.
    if ((flags & MDB_WRITEMAP) && copy_on_write)
      drop_writable_map(std::string("is ") + copy_on_write +
                        ", which writes every page rewritten through a shared map to new disk blocks: a full disk "
                        "would end the process at such a write, whatever was held");
    else if ((flags & MDB_WRITEMAP) && tools::lmdb_space::hold_probe(lmdb_calls::file_system(), filename) == EOPNOTSUPP)
      drop_writable_map("cannot hold disk blocks ahead of writes");
    const bool writable_map = flags & MDB_WRITEMAP;
    // A new data file written through the map takes the whole first map.
    const std::uint64_t new_data = (flags & MDB_RDONLY) ? 0
                                   : writable_map      ? lmdb_calls::first_map_size()
                                                       : tools::lmdb_space::meta_pages_bytes();
    refuse_without_space(filename, tools::lmdb_space::space_for_new_files(filename, reader_slots, new_data),
                         writable_map,
                         writable_map ? "for LMDB's new lock file, and the new data file that the writable map of "
                                        "--db-sync-mode fastest holds up to its whole first map"
                                      : "for LMDB's new lock and data files");
    tools::lmdb_space::lock_file_state lock = hold_lock_file(filename, reader_slots, writable_map, copy_on_write);
    // Where the file system could not be asked before any file existed.
    if (writable_map && lock.cannot_hold)
      drop_writable_map("cannot hold disk blocks ahead of writes");
    start_environment(filename, flags);
    // The map so far only lengthened the file: its pages are held before
    // the first write transaction writes into them. A file system that
    // cannot hold them gets the database without the writable map, which
    // writes its pages as commits use them and meets a full disk as a
    // failed commit: the node keeps running, and no faster than it safely
    // can.
    if ((flags & MDB_WRITEMAP) && !hold_open_map(filename))
    {
      log_without_writable_map(filename, "cannot hold disk blocks ahead of writes");
      close_giving_back(length_before);
      flags &= ~static_cast<unsigned>(MDB_WRITEMAP | MDB_MAPASYNC);
      make_environment_handle();
      lock = hold_lock_file(filename, reader_slots, false, copy_on_write);
      start_environment(filename, flags);
    }
    bound_readers(lock);
    // Written by an earlier version: its pages are written, not mapped, in
    // the modes used here, so a full disk fails a commit, but every commit
    // needs new room.
    if (copy_on_write &&
        tools::lmdb_space::rewrites_to_new_blocks(lmdb_calls::file_system(), filename + "/" + db_names::data_file))
      MCWARNING("global", "The database file " << filename << "/" << db_names::data_file << " was made with "
                          "copy-on-write on " << copy_on_write << " (by an earlier version): every commit writes its "
                          "pages to new disk blocks, so it fragments and needs free space even to rewrite. To have "
                          "it without, stop the node, make a new folder on the same disk, run chattr +C on it, copy "
                          << db_names::data_file << " into it, and open that folder.");
    // A map grown here follows the rule of every growth: the room is held
    // first, and a disk without room for it leaves the map as it is (held),
    // with the refusal in the log.
    if (need_resize())
    {
      MWARNING("LMDB memory map needs to be resized, doing that now.");
      do_resize();
      if (m_open_map_length)
      {
        MDB_envinfo mei{};
        lmdb_calls::env_info(m_env, &mei);
        m_open_map_length = mei.me_mapsize;
      }
    }
  }

  void BlockchainLMDB::open_tables(MDB_txn* txn, bool read_only)
  {
    // Read-only, tables are only found, never created. LMDB stores no
    // comparator: every open installs them, in the opening transaction,
    // before any cursor of any later transaction exists.
    const lmdb_table* list = tables();
    for (std::size_t i = 0; i < table_count; ++i)
      if (!read_only || list[i].opens == lmdb_table::opened::always)
        this->*list[i].handle = open_table(txn, list[i], !read_only);

    if (!read_only)
    {
      const int res = lmdb_calls::drop(txn, m_hf_starting_heights, 1);
      if (res && res != MDB_NOTFOUND)
        throw0(DB_ERROR(lmdb_detail::read_error_text(m_folder, "Failed to drop m_hf_starting_heights: ", res)));
    }
  }

  BlockchainLMDB::version_step BlockchainLMDB::weigh_version(MDB_txn* txn, std::uint64_t chain_height, bool read_only,
                                                             std::uint32_t& stored)
  {
    MDB_val k = {sizeof(version_key), const_cast<char*>(version_key)};
    MDB_val v;
    const int found = lmdb_calls::get(txn, m_properties, &k, &v);
    // A version that cannot be read is no missing one: an empty chain would
    // be taken for a new database and given a version.
    if (found != MDB_SUCCESS && found != MDB_NOTFOUND)
      throw0(DB_ERROR(lmdb_detail::read_error_text(m_folder, "Failed to read the database version: ", found)));
    if (found == MDB_NOTFOUND)
    {
      // No version: a new database, or one whose version record is lost.
      stored = current_version;
      if (chain_height == 0)
        return version_step::go_on;
      MFATAL("Existing lmdb database is incompatible with this version.");
      MFATAL("Please delete the existing database and resync.");
      return version_step::refuse;
    }
    if (v.mv_size == sizeof(stored))
      std::memcpy(&stored, v.mv_data, sizeof(stored));
    else
      stored = current_version + 1;  // not a version this build wrote: refused as unknown
    if (stored == current_version)
      return version_step::go_on;
    if (stored > current_version)
    {
      MWARNING("Existing lmdb database was made by a later version (" << stored
                                                                      << "). We don't know how it will change yet.");
      MFATAL("Existing lmdb database is incompatible with this version.");
      MFATAL("Please delete the existing database and resync.");
      return version_step::refuse;
    }
    if (read_only)
    {
      MFATAL("Existing lmdb database needs to be converted, which cannot be done on a read-only database.");
      MFATAL("Please run kavreld once to convert the database.");
      return version_step::refuse;
    }
    // Records of a size the stored version never wrote would be read with
    // the wrong layout: refused with the files untouched.
    std::size_t record_size = 0;
    if (!block_info_layout_known(txn, stored, record_size))
    {
      MFATAL("Existing lmdb database holds block_info records of " << record_size << " bytes, which schema version "
                                                                    << stored << " never stored.");
      MFATAL("Please delete the existing database and resync.");
      return version_step::refuse;
    }
    return version_step::convert;
  }

  void BlockchainLMDB::open(const std::string& filename, const int db_flags)
  {
    MTRACE("BlockchainLMDB::open");
    if (m_open)
      throw0(DB_OPEN_FAILURE("Attempted to open db, but it's already open"));

#ifndef MDB_PREVSNAPSHOT
    // This LMDB cannot open the previous snapshot: refused before anything
    // on disk is touched, rather than opening the damaged latest one.
    if (db_flags & DBF_SALVAGE)
      throw0(DB_OPEN_FAILURE("Salvage was asked for, but this build's LMDB lacks MDB_PREVSNAPSHOT (opening the previous "
                             "snapshot); the database was not opened and is unchanged"));
#endif

    const char* copy_on_write = prepare_folder(filename);
    m_folder = filename;
    const bool read_only = db_flags & DBF_RDONLY;
    lmdb_detail::refuse_short_data_file(filename, db_flags & DBF_SALVAGE);

    const std::optional<std::uint64_t> length_before =
        tools::lmdb_space::file_length(filename + "/" + db_names::data_file);
    m_open_map_length = 0;
    lmdb_detail::g_growth_refused_for_space = false;
    unless_kept closer{[&] { close_giving_back(length_before); }};
    create_environment(filename, db_flags, length_before, copy_on_write);
    auto txn = std::make_unique<mdb_txn_safe>();
    if (const int res = lmdb_calls::txn_begin(m_env, nullptr, read_only ? MDB_RDONLY : 0, &txn->m_txn))
    {
      txn->m_txn = nullptr;
      throw0(DB_ERROR(lmdb_detail::read_error_text(filename, "Failed to create a transaction for the db: ", res)));
    }
    open_tables(*txn, read_only);

    MDB_stat db_stats;
    if (const int res = lmdb_calls::stat(*txn, m_blocks, &db_stats))
      throw0(DB_ERROR(lmdb_detail::read_error_text(filename, "Failed to query m_blocks: ", res)));
    const std::uint64_t chain_height = db_stats.ms_entries;
    MDEBUG("Setting m_height to: " << chain_height);

    m_read_only = read_only;
    m_open_serial = ++g_open_serials;
    std::uint32_t stored = 0;
    switch (weigh_version(*txn, chain_height, read_only, stored))
    {
    case version_step::refuse:
      refuse_open(*txn);
      return;
    case version_step::convert:
      // No counted transaction of open may live on: a conversion can grow
      // the map, which waits for every counted transaction to end. The
      // converted records are checked at the next open, like every
      // database that needs no conversion.
      txn->commit();
      txn.reset();
      closer.keep = true;
      m_open = true;
      migrate(stored);
      return;
    case version_step::go_on:
      break;
    }

    if (!read_only && chain_height == 0)
    {
      MDB_val k = {sizeof(version_key), const_cast<char*>(version_key)};
      std::uint32_t version = current_version;
      MDB_val vv = {sizeof(version), &version};
      if (lmdb_calls::put(*txn, m_properties, &k, &vv, 0))
      {
        refuse_open(*txn);
        MERROR("Failed to write version to database.");
        return;
      }
    }
    // A damaged database is refused before the transaction that would have
    // stored anything commits.
    check_top_blocks(*txn, chain_height);
    txn->commit();
    closer.keep = true;
    m_open = true;
  }

  bool BlockchainLMDB::block_info_layout_known(MDB_txn* txn, std::uint32_t version, std::size_t& record_size)
  {
    MDB_cursor* cur = lmdb_migrate::open_cursor(txn, m_block_info, "block_info");
    MDB_val k, v;
    const int res = lmdb_calls::cursor_get(cur, &k, &v, MDB_FIRST);
    ::mdb_cursor_close(cur);
    if (res == MDB_NOTFOUND)
      return true;
    if (res)
      throw0(DB_ERROR(lmdb_detail::read_error_text(m_folder, "Failed to get a record from block_info: ", res)));
    record_size = v.mv_size;
    return lmdb_migrate::block_info_size_fits(version, record_size);
  }
}

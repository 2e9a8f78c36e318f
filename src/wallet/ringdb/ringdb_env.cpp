/*
 * Readies an LMDB environment at two moments. Before it is opened, refuse_new_files_without_space
 * checks the disk, then prepare_store_files sees to the data file and the lock file. Before an
 * operation, begin_operation has resize_env grow the map where next_map_size asks for it, then
 * starts the transaction in a txn_guard. LMDB allows a resize only while this process has no
 * transaction open on the environment; nothing here takes a lock, so the caller must hold the
 * store's turn.
 */
#include "wallet/ringdb/ringdb_env.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include <boost/filesystem/operations.hpp>

#include "common/lmdb_space.h"
#include "log.h"
#include "wallet/errors/wallet_errors.h"

#undef QUEX_DEFAULT_LOG_CATEGORY
#define QUEX_DEFAULT_LOG_CATEGORY "wallet.ringdb"

namespace tools
{
namespace ringdb_detail
{
  // Sums that would overflow stop at the largest 64-bit value. With extra at 100 MiB: 10 used in a
  // map of 200 keeps 200; 30 used in a map of 100 gives 200; 250 used in a map of 100 gives 350.
  std::uint64_t next_map_size(std::uint64_t used, std::uint64_t map_size, std::uint64_t extra)
  {
    const std::uint64_t top = ~std::uint64_t(0);
    const std::uint64_t wanted = used > top - extra ? top : used + extra;
    if (wanted <= map_size)
      return map_size;
    // `used` exceeds the map when another process has grown the data; a map left smaller than the
    // data would make the next begin fail with MDB_MAP_RESIZED.
    const std::uint64_t base = used > map_size ? used : map_size;
    return base > top - extra ? top : base + extra;
  }

  std::optional<std::uint64_t> filesystem_free_space(const std::string& path)
  {
    // With an error code passed in, boost reports a failure here instead of throwing, and it
    // becomes an empty answer.
    boost::system::error_code ec;
    const boost::filesystem::space_info si = boost::filesystem::space(path, ec);
    if (ec)
      return std::nullopt;
    return static_cast<std::uint64_t>(si.available);
  }

  int resize_env(MDB_env* env, const std::string& path, std::size_t needed, const ringdb::free_space_fn& free_space)
  {
    if (!env)
      return EINVAL;
    const std::uint64_t extra = needed > min_map_growth ? needed : min_map_growth;

    MDB_envinfo mei;
    int ret = mdb_env_info(env, &mei);
    if (ret)
      return ret;
    MDB_stat mst;
    ret = mdb_env_stat(env, &mst);
    if (ret)
      return ret;
    // The last page number is a high-water mark: pages freed inside the file still count as used.
    // With 4096-byte pages, page 2560 means 10 MiB.
    const std::uint64_t used = static_cast<std::uint64_t>(mst.ms_psize) * mei.me_last_pgno;
    const std::uint64_t map_size = mei.me_mapsize;
    const std::uint64_t new_size = next_map_size(used, map_size, extra);
    // Remapping costs a munmap and an mmap and the page faults after them:
    // done only when the map must grow.
    if (new_size == map_size)
      return 0;

    // An unknown amount of free space only warns and the map still grows; a known one must cover
    // `extra`, not the whole new map.
    const std::optional<std::uint64_t> available = free_space ? free_space(path) : filesystem_free_space(path);
    if (!available)
      MWARNING("Unable to query free disk space.");
    else if (*available < extra)
    {
      MERROR("!! WARNING: Insufficient free space to extend database !!: " << (*available >> 20) << " MB available");
      return ENOSPC;
    }
    // Where size_t has 32 bits the cast below would cut the size: 5 GiB would become 1 GiB.
    if (new_size > static_cast<std::uint64_t>(static_cast<std::size_t>(-1)))
      return ENOMEM;
    return mdb_env_set_mapsize(env, static_cast<std::size_t>(new_size));
  }

  void refuse_new_files_without_space(MDB_env* env, const std::string& dir, const ringdb::free_space_fn& free_space)
  {
    // The lock file holds a table of reader slots, so its size follows from the environment's
    // reader limit.
    unsigned int reader_slots = 0;
    mdb_env_get_maxreaders(env, &reader_slots);
    const std::uint64_t needed =
      lmdb_space::space_for_new_files(dir, reader_slots, lmdb_space::meta_pages_bytes());
    if (needed == 0)
      return;
    const std::optional<std::uint64_t> available = free_space ? free_space(dir) : filesystem_free_space(dir);
    if (!available)
    {
      MWARNING("Unable to query free disk space.");
      return;
    }
    RAISE_WALLET_ERROR_IF(*available < needed, tools::error::wallet_internal_error,
                          "Not enough free space for the rings database in '" + dir + "': " +
                            lmdb_space::size_text(needed, true) + " needed for its new files, " +
                            lmdb_space::size_text(*available, false) + " available. Free some space.");
  }

  void prepare_store_files(MDB_env* env, const std::string& dir, lmdb_space::lock_file& lock)
  {
    const file_system_facts& fs = file_system_facts::system();
    // Both a flag and a name for the log: null means no copy-on-write was found, also when the
    // folder could not be opened.
    const char* copy_on_write = nullptr;
    const int folder = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder >= 0)
    {
      copy_on_write = fs.copy_on_write(folder);
      ::close(folder);
    }
    const std::string data = dir + "/data.mdb";
    if (copy_on_write)
    {
      // The mark takes only on an empty file, and is set on the file rather
      // than on a folder the store may share with other files.
      const int fd = ::open(data.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
      // O_EXCL makes the open succeed only for a file created just now, hence empty; an existing
      // file fails it and is merely checked below.
      if (fd >= 0)
      {
        (void)fs.mark_in_place(fd);
        ::close(fd);
      }
      else if (lmdb_space::rewrites_to_new_blocks(fs, data))
        MWARNING("The rings database file " << data << " was made with copy-on-write on " << copy_on_write
                 << " (by an earlier version): every commit writes its pages to new disk blocks. To have it without, "
                    "close the wallets that use it, make a new folder, run chattr +C on it, and copy the file into it "
                    "in its place.");
    }
    // The descriptor stays open in `lock` beyond this call: closing it while the environment is
    // open would drop the locks LMDB holds on the same file.
    const int opened = lock.open(dir, 0600);
    RAISE_WALLET_ERROR_IF(opened == EBUSY, tools::error::wallet_internal_error,
                          "The rings database in '" + dir + "' is open in this process already, outside this store");
    if (opened != 0)
      return;  // a store this process cannot write: LMDB's open says so
    unsigned int reader_slots = 0;
    mdb_env_get_maxreaders(env, &reader_slots);
    const lmdb_space::lock_file_state state =
      lmdb_space::prepare_lock_file(fs, lock, lmdb_space::lock_file_bytes(reader_slots), copy_on_write);
    if (state.rewrites_to_new_blocks)
      MWARNING("The rings database lock file " << lock.path() << " was made with copy-on-write on " << copy_on_write
               << " (by an earlier version), and LMDB writes it through a shared map: on a full disk a write there "
                  "ends the process. It is made anew without copy-on-write at an open while no other process has "
                  "the store open.");
    // Only a full disk or a used-up quota stops the open here; after other errors mdb_env_open
    // still gets its try.
    RAISE_WALLET_ERROR_IF(state.error == ENOSPC || state.error == EDQUOT, tools::error::wallet_internal_error,
                          "Not enough free space for the rings database in '" + dir +
                            "': the disk refused to hold the pages of its lock file, which LMDB writes through a "
                            "shared map. Free some space.");
  }

  std::string status_text(int status) { return mdb_strerror(status); }

  void begin_operation(MDB_env* env, const std::string& path, std::size_t needed,
                       const ringdb::free_space_fn& free_space, bool map_status_text, txn_guard& txn)
  {
    // Has to come before the begin, as the new transaction would itself block the resize. If it
    // fails, `txn` is still inactive and has nothing to abort.
    int dbr = resize_env(env, path, needed, free_space);
    RAISE_WALLET_ERROR_IF(dbr, tools::error::wallet_internal_error,
                          map_status_text ? "Failed to set env map size: " + status_text(dbr)
                                          : std::string("Failed to set env map size"));
    dbr = txn.begin(env);
    RAISE_WALLET_ERROR_IF(dbr, tools::error::wallet_internal_error,
                          "Failed to create LMDB transaction: " + status_text(dbr));
  }

  txn_guard::~txn_guard()
  {
    if (m_active)
      mdb_txn_abort(m_txn);
  }

  int txn_guard::begin(MDB_env* env, unsigned int flags)
  {
    if (!env)
      return EINVAL;
    const int ret = mdb_txn_begin(env, nullptr, flags, &m_txn);
    // A failed begin leaves no transaction, so the destructor must not abort. One guard holds one
    // transaction at a time: a second begin would overwrite the pointer to the first.
    m_active = ret == 0;
    return ret;
  }

  int txn_guard::commit()
  {
    // Cleared before the commit, whose result does not matter to the destructor. get() still
    // returns the old pointer afterwards, which must not be used.
    m_active = false;
    return mdb_txn_commit(m_txn);
  }
}
}

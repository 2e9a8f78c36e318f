// The disk space an LMDB environment writes through shared memory maps.
//
// LMDB lengthens its lock file, and with a writable map (MDB_WRITEMAP) its
// data file to the whole map, and then writes them through shared maps.
// Lengthening a file holds no disk blocks: a page the file system cannot
// hold is found only at its first write, which the kernel answers with
// SIGBUS, ending the process without a word. An open compares these figures
// with the free space first, and refuses with a message instead; a writable
// map's pages are then held (hold_file_pages) before the map takes them, and
// so are the lock file's (prepare_lock_file), so a disk that fills later
// cannot reach them. What each file system promises of this is asked
// through tools::file_system_facts; a refusal undoes only what no other
// process can have used.
//
// In the figures of new files, a lock file that exists with a length is
// left out: LMDB made it and wrote its header.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "common/file_system_facts.h"

namespace tools
{
  namespace lmdb_space
  {
    // The bytes LMDB writes into the two meta pages of a new data file.
    std::uint64_t meta_pages_bytes();

    // The space a new lock file of `reader_slots` slots takes on disk,
    // rounded up to whole pages: a header (192 bytes on 64-bit Linux, up to
    // 256 allowed) and 64 bytes per slot.
    std::uint64_t lock_file_bytes(unsigned reader_slots);

    // The space opening an environment in the directory `folder` needs for
    // its new files before LMDB can report a failure: a lock file that is
    // missing or empty, and `new_data_bytes` when "data.mdb" is missing (its
    // meta pages; with a writable map the whole map). 0 when both exist.
    std::uint64_t space_for_new_files(const std::string& folder, unsigned reader_slots, std::uint64_t new_data_bytes);

    // Who else may write a file a hold is for: the files of an LMDB
    // environment are shared through its lock file. By default another
    // process may write it, and nothing tells when it cannot.
    struct file_sharing
    {
      // No other process writes the file.
      bool alone = false;
      // The environment's lock file (lock_file::fd), through which its
      // sole use is asked, or -1.
      int lock_fd = -1;
      // This process has that environment open.
      bool environment_open = false;
    };

    // Holds disk blocks for the bytes from `from` to `to` of the open file
    // `fd` that hold none yet, without changing its length, so that later
    // writes there through a shared map cannot meet a full disk; nothing
    // is asked of the file system when nothing is missing (xfs would
    // reserve room for blocks it already has). 0 when held; otherwise the
    // error of tools::file_system_facts::hold. Blocks a refused attempt took
    // past the file's end are given back by truncating the file to its own
    // length, only while no other process can write it (`sharing`).
    int hold_file_pages(const file_system_facts& fs, int fd, std::uint64_t from, std::uint64_t to,
                        const file_sharing& sharing);

    // The bytes from 0 to `to` of the open file `fd` that hold no blocks
    // yet, which a hold would ask the disk for (file_system_facts::unheld).
    std::uint64_t unheld_bytes(const file_system_facts& fs, int fd, std::uint64_t to);

    // A file's identity, its device and inode, the same however its path
    // is spelled; none when it cannot be asked (a missing file).
    using file_id = std::pair<std::uint64_t, std::uint64_t>;
    std::optional<file_id> file_identity(const std::string& path);
    std::optional<file_id> file_identity(int fd);

    // LMDB's lock file of an environment, "lock.mdb" in its folder, opened
    // (and made, empty, when missing) by the database before LMDB opens
    // the environment, and closed only after LMDB closed it: the facts of
    // the environment (another process in it, the file's blocks) are asked
    // through this descriptor, and a close of any other descriptor of the
    // file would drop the locks LMDB holds. Never removed: another process
    // may have opened it already.
    //
    // One per file in a process: an open of a lock file that another
    // lock_file of this process holds open is refused (EBUSY) without a
    // descriptor, since the environment it is for would be a second copy of
    // one this process has open, whose close drops the first's locks. So
    // the sole use asked through a lock_file answers for every user in this
    // process at once, never yes for a second one. A child made by fork
    // starts with none: the locks of its parent's are not its own.
    class lock_file
    {
    public:
      lock_file() = default;
      ~lock_file() { close(); }
      lock_file(const lock_file&) = delete;
      lock_file& operator=(const lock_file&) = delete;

      // 0, EBUSY when this process has it open already, or the error of
      // opening it for writing.
      int open(const std::string& folder, unsigned mode);
      void close();
      int fd() const { return m_fd; }
      const std::string& path() const { return m_path; }

    private:
      int m_fd = -1;
      std::string m_path;
      // The file's identity while this object counts as its holder.
      file_id m_id{};
      long m_holder = 0;  // the process that holds it; 0 when none
    };

    // What prepare_lock_file made of the lock file.
    struct lock_file_state
    {
      // 0; ENOSPC or EDQUOT when the disk had no room for its pages;
      // another errno when they could not be held otherwise.
      int error = 0;
      // The file system cannot hold blocks ahead of writes (it was asked).
      bool cannot_hold = false;
      // The bytes of its pages still without blocks: neither held nor
      // written, since another process has the environment open.
      std::uint64_t unheld = 0;
      // This process took the environment's sole use, kept until LMDB's
      // open in this process shares it or the file is closed.
      bool sole = false;
      // The file is copy-on-write on a copy-on-write file system
      // (`copy_on_write`): made before it could be marked, and another
      // process has the environment open.
      bool rewrites_to_new_blocks = false;
    };

    // Holds the disk blocks of the open lock file up to its length, and at
    // least `length`, before LMDB opens the environment: LMDB writes a
    // reader's slot through a shared map when the reader first comes, in
    // every mode, so a slot on a page the disk has no room for by then ends
    // the process with SIGBUS. Where the file system cannot hold blocks
    // ahead of writes, the unwritten ranges are filled with zeros instead,
    // under the environment's sole use (zeros are what LMDB finds there
    // anyway, and no other process writes a slot meanwhile). On a
    // copy-on-write file system
    // (`copy_on_write`, its name) the file is first marked to rewrite in
    // place, or no held block would keep that promise: an empty one at
    // once, one with bytes only under the environment's sole use, emptied
    // first (LMDB's first opener sets it up anew in any case, and an empty
    // one is what LMDB makes).
    lock_file_state prepare_lock_file(const file_system_facts& fs, const lock_file& lock, std::uint64_t length,
                                      const char* copy_on_write);

    // Whether the file system holding the folder `folder` can hold blocks
    // ahead of writes, asked of a file of its own there that no one else
    // uses and that vanishes with the answer (an unnamed one, or where the
    // file system makes none, one under a name of its own removed at once),
    // before any file of an environment exists: 0 when it can, EOPNOTSUPP
    // when it cannot, another error when it could not be asked (the lock
    // file's hold then tells).
    int hold_probe(const file_system_facts& fs, const std::string& folder);

    // On a copy-on-write file system, marks the folder `folder` so that the
    // files made in it from now on rewrite in place (an LMDB environment's
    // files must be new to take the mark); the file system's name, or null
    // where it is not copy-on-write. A folder the mark cannot be set on is
    // left as it is.
    const char* mark_folder_in_place(const file_system_facts& fs, const std::string& folder);

    // Whether the file `path` exists and rewrites to new blocks on a
    // copy-on-write file system.
    bool rewrites_to_new_blocks(const file_system_facts& fs, const std::string& path);

    // The length of the file `path`, or none when it is missing.
    std::optional<std::uint64_t> file_length(const std::string& path);

    // `bytes` for a message: "512 bytes", "20 KiB", "1024 MiB", rounded up
    // (a space needed) or down (a space available) to the unit.
    std::string size_text(std::uint64_t bytes, bool round_up);
  }
}

// What a database writing through shared maps relies on of the file system
// under it, asked through one interface so that a test can put any file
// system's answers behind it (a double that refuses to hold blocks, or that
// holds only what fits in the free space) while the rest stays real.
//
// The answers differ by file system, and each one decides what a full disk
// does to a write through a shared map (SIGBUS, where the page found no
// block) or to a write call (an error):
// - holding blocks ahead of writes (fallocate): tmpfs takes the memory at
//   once, xfs reserves room for the whole range asked even where blocks are
//   already allocated, ext3 and many FUSE file systems cannot;
// - copy-on-write (btrfs): a page rewritten through a shared map needs new
//   room whatever was held, unless its file was marked no-copy-on-write
//   while still empty (new files inherit the mark from their folder);
// - which ranges of a file hold blocks (the extent map, or SEEK_HOLE);
// - whether another process has an LMDB environment open: LMDB's first
//   opener takes a write lock on the lock file's first byte and keeps a read
//   lock there while it has the environment open. These are POSIX record
//   locks, which belong to the process: a close of any descriptor of the
//   file drops all of them, so a database keeps the descriptor it asks
//   through open from before LMDB opens the file until after LMDB closed it.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace tools
{
  class file_system_facts
  {
  public:
    // [first, second) byte ranges of a file.
    using ranges = std::vector<std::pair<std::uint64_t, std::uint64_t>>;

    virtual ~file_system_facts() = default;

    // The facts of the file system this process runs on.
    static const file_system_facts& system();

    // Holds disk blocks for the bytes from `from` to `to` of the open file
    // `fd` without changing its length. 0 when held; otherwise the system's
    // error: ENOSPC (or EDQUOT) when the disk has no room for them,
    // EOPNOTSUPP when the file system (or this system) cannot hold blocks
    // ahead of writes. Blocks the attempt took before it failed may stay
    // held past the file's end (ext4 keeps them).
    virtual int hold(int fd, std::uint64_t from, std::uint64_t to) const;

    // Opens for writing a new file in the folder `folder` that has no name
    // and vanishes when closed (O_TMPFILE): 0 with its descriptor in `fd`,
    // or the system's error (EOPNOTSUPP where the file system makes none,
    // as FUSE file systems make none).
    virtual int open_unnamed_file(const std::string& folder, int& fd) const;

    // The ranges within [from, to) of the open file `fd` that hold no
    // blocks, in order; blocks held ahead of writes (unwritten extents, and
    // those past the file's end) count as held. Where the file system tells
    // no extents, a file whose blocks cover its length is taken to hold
    // everything up to its end; otherwise the ranges SEEK_DATA finds no
    // data in are told (the whole range without it), which on tmpfs take in
    // blocks held ahead of writes: holding them again takes no room there,
    // and unheld does not count them.
    virtual ranges holes(int fd, std::uint64_t from, std::uint64_t to) const;

    // The bytes within [from, to) of the open file `fd` that hold no
    // blocks, which a hold asks the disk for: what the holes cover, and
    // where the file system tells no extents, no more than its count of the
    // file's blocks leaves of the larger of its length and `to`.
    virtual std::uint64_t unheld(int fd, std::uint64_t from, std::uint64_t to) const;

    // The name of the file system holding the open file or folder `fd` when
    // it writes a rewritten page to new blocks ("btrfs"), else null.
    virtual const char* copy_on_write(int fd) const;

    // Whether the open file or folder `fd` is marked no-copy-on-write (its
    // pages are rewritten in place); false where no such mark exists.
    virtual bool in_place(int fd) const;

    // Marks the open folder, or empty file, `fd` no-copy-on-write: 0, or the
    // system's error. A file with bytes keeps its mode without an error: ask
    // in_place afterwards.
    virtual int mark_in_place(int fd) const;

    // Takes, for this process, the write lock LMDB's first opener takes on
    // the lock file open as `lock_fd`: true when no other process has the
    // environment open (nor can open it until the lock ends: its open waits),
    // false when one has. Never waits. While this process has the
    // environment open, its own shared lock becomes the write lock.
    virtual bool take_sole_use(int lock_fd) const;

    // Ends what take_sole_use took: back to the shared lock LMDB keeps while
    // this process has the environment open (`environment_open`), or none.
    virtual void end_sole_use(int lock_fd, bool environment_open) const;
  };
}

// The disk space an LMDB environment writes through shared memory maps.
//
// LMDB lengthens its lock file, and with a writable map (MDB_WRITEMAP) its
// data file to the whole map, and then writes them through shared maps.
// Lengthening a file holds no disk blocks: a page the file system cannot
// hold is found only at its first write, which the kernel answers with
// SIGBUS, ending the process without a word. An open compares these figures
// with the free space first, and refuses with a message instead; a writable
// map's pages are then held (hold_file_pages) before the map takes them, so
// a disk that fills later cannot reach them.
//
// A lock file that exists with a length is left out: LMDB made it and wrote
// its header, and its reader slots are only written as readers come.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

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

    // The bytes of a writable map of `map_size` bytes over `data_file` that
    // the file system does not hold yet: the file's allocated blocks within
    // its length hold the rest (blocks past its end, and the file system's
    // own records of the file, are not counted).
    std::uint64_t unheld_map_bytes(const std::string& data_file, std::uint64_t map_size);

    // Holds disk blocks for the bytes from `from` to `to` of the open file
    // `fd` without changing its length, so that later writes there through
    // a shared map cannot meet a full disk. 0 when held; otherwise the
    // system's error: ENOSPC when the disk has no room for them (nothing of
    // the attempt stays held), EOPNOTSUPP when the file system (or this
    // system) cannot hold blocks ahead of writes. Linux's fallocate, which
    // allocates without writing: glibc's posix_fallocate would write every
    // block where the file system cannot, slow on a map of gigabytes.
    int hold_file_pages(int fd, std::uint64_t from, std::uint64_t to);

    // Holds the disk blocks of the lock file "lock.mdb" in `folder` up to
    // its length, and at least `length` (made empty when missing, which
    // LMDB then sets up as a new one). LMDB writes a reader's slot through a
    // shared map when the reader first comes, so a slot on a page the disk
    // has no room for by then ends the process with SIGBUS. Called before
    // the environment is opened: closing a descriptor of the lock file
    // would drop the locks LMDB holds through its own. 0 when held; otherwise
    // the system's error, as hold_file_pages answers it, or the error of
    // opening the file for writing (then LMDB writes no slot either); a file
    // it made is removed again when it fails.
    int hold_lock_file(const std::string& folder, std::uint64_t length);

    // Truncates `data_file` back to `length` when it is exactly `mapped`
    // bytes long and longer than `length`: a writable map lengthened it to
    // `mapped`, and a refused open gives that back. A file of any other
    // length (another process's map lengthened it further) is left alone.
    void give_back_length(const std::string& data_file, std::uint64_t mapped, std::uint64_t length);

    // The length of the file `path`, or none when it is missing.
    std::optional<std::uint64_t> file_length(const std::string& path);

    // `bytes` for a message: "512 bytes", "20 KiB", "1024 MiB", rounded up
    // (a space needed) or down (a space available) to the unit.
    std::string size_text(std::uint64_t bytes, bool round_up);
  }
}

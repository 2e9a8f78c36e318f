// A small file system of a test's own, for what a full disk does to code
// that writes through shared maps: a tmpfs, an ext4, ext3, xfs or btrfs
// image on a loop device, or a FUSE file system (bindfs over a tmpfs),
// mounted in a child process's private mount namespace, so that it
// vanishes with the child however the child ends and nothing outside the
// child ever sees it. Mounting needs root (the test machines run tests as
// root in a sandbox), and FUSE its device; a machine that refuses makes the
// caller skip, naming why.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace kavrel_test
{
  enum class small_fs_kind
  {
    tmpfs,
    ext4,
    ext3,  // no fallocate: blocks cannot be held ahead of writes
    xfs,   // fallocate reserves room for the whole range asked; at least 300 MiB
    btrfs,  // copy-on-write; at least 120 MiB
    fuse    // bindfs over a tmpfs: no fallocate, no unnamed files (O_TMPFILE)
  };

  const char* name_of(small_fs_kind kind);

  // The exit code of a child that could not mount its file system; why is
  // on standard error.
  constexpr int small_fs_unavailable = 77;

  // Runs `body` in a child process with a file system of `kind` and `bytes`
  // mounted at `mount_point` (made when missing; an image is made beside
  // it, without blocks kept back for root). Answers the child's exit code as
  // run_in_child does, or small_fs_unavailable.
  int run_on_small_file_system(small_fs_kind kind, std::uint64_t bytes, const std::string& mount_point,
                               const std::function<int()>& body);

  // Whether lsattr shows the no-copy-on-write attribute (C) on `path`.
  bool shown_in_place(const std::string& path);

  // The bytes free for this process on the file system holding `path`.
  std::uint64_t free_bytes(const std::string& path);

  // Makes the file `path` hold disk blocks until the file system has at
  // most `leave` bytes and a page free; false when it could not.
  bool fill_disk_leaving(const std::string& path, std::uint64_t leave);
}

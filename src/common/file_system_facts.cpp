#include "common/file_system_facts.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#if defined(__linux__)
#include <linux/falloc.h>
#include <linux/fiemap.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/vfs.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace tools
{
  namespace
  {
    // Appends [from, to) to `out`, joined to the range before it when they
    // touch.
    void add_range(file_system_facts::ranges& out, std::uint64_t from, std::uint64_t to)
    {
      if (to <= from)
        return;
      if (!out.empty() && out.back().second >= from)
        out.back().second = std::max(out.back().second, to);
      else
        out.emplace_back(from, to);
    }

    // What [from, to) lacks of the held ranges `held` (in order).
    file_system_facts::ranges gaps(const file_system_facts::ranges& held, std::uint64_t from, std::uint64_t to)
    {
      file_system_facts::ranges out;
      std::uint64_t at = from;
      for (const auto& h : held)
      {
        if (h.second <= at)
          continue;
        if (h.first >= to)
          break;
        add_range(out, at, std::min(h.first, to));
        at = std::max(at, h.second);
        if (at >= to)
          break;
      }
      add_range(out, at, to);
      return out;
    }

#if defined(__linux__) && defined(FS_IOC_FIEMAP)
    // The extents of [from, to) that hold blocks, written or not, by the
    // file system's extent map; false where it has none (tmpfs).
    bool extents(int fd, std::uint64_t from, std::uint64_t to, file_system_facts::ranges& held)
    {
      constexpr unsigned batch = 64;
      alignas(struct fiemap) unsigned char buffer[sizeof(struct fiemap) + batch * sizeof(struct fiemap_extent)];
      std::uint64_t at = from;
      while (at < to)
      {
        std::memset(buffer, 0, sizeof(buffer));
        struct fiemap* map = reinterpret_cast<struct fiemap*>(buffer);
        map->fm_start = at;
        map->fm_length = to - at;
        map->fm_extent_count = batch;
        if (::ioctl(fd, FS_IOC_FIEMAP, map) != 0)
          return false;
        if (map->fm_mapped_extents == 0)
          break;
        bool last = false;
        for (unsigned i = 0; i < map->fm_mapped_extents; ++i)
        {
          const struct fiemap_extent& e = map->fm_extents[i];
          const std::uint64_t start = e.fe_logical, end = start + e.fe_length;
          add_range(held, start, end);
          at = std::max(at, end);
          last = last || (e.fe_flags & FIEMAP_EXTENT_LAST);
        }
        if (last)
          break;
      }
      return true;
    }
#endif

    // Whether the file system of `fd` tells the extents of its files
    // (tmpfs and FUSE file systems tell none).
    bool tells_extents(int fd)
    {
#if defined(__linux__) && defined(FS_IOC_FIEMAP)
      struct fiemap map;
      std::memset(&map, 0, sizeof(map));
      map.fm_length = 1;  // asked of one byte: the answer is whether it is told
      return ::ioctl(fd, FS_IOC_FIEMAP, &map) == 0;
#else
      (void)fd;
      return false;
#endif
    }

    // The written ranges of [from, to) by SEEK_DATA and SEEK_HOLE; false
    // where the system has neither.
    bool data_ranges(int fd, std::uint64_t from, std::uint64_t to, file_system_facts::ranges& held)
    {
#if defined(SEEK_DATA) && defined(SEEK_HOLE)
      std::uint64_t at = from;
      while (at < to)
      {
        const off_t data = ::lseek(fd, static_cast<off_t>(at), SEEK_DATA);
        if (data < 0)
          return errno == ENXIO;  // no data from here to the end
        const off_t hole = ::lseek(fd, data, SEEK_HOLE);
        if (hole < 0)
          return false;
        add_range(held, static_cast<std::uint64_t>(data), static_cast<std::uint64_t>(hole));
        at = static_cast<std::uint64_t>(hole);
      }
      return true;
#else
      (void)fd;
      (void)from;
      (void)to;
      (void)held;
      return false;
#endif
    }

#if defined(__linux__) && defined(FS_IOC_GETFLAGS) && defined(FS_NOCOW_FL)
    bool file_flags(int fd, int& flags) { return ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0; }
#endif

    bool lock_first_byte(int lock_fd, short type)
    {
      struct flock lock;
      std::memset(&lock, 0, sizeof(lock));
      lock.l_type = type;
      lock.l_whence = SEEK_SET;
      lock.l_start = 0;
      lock.l_len = 1;
      int res;
      do
        res = ::fcntl(lock_fd, F_SETLK, &lock);
      while (res != 0 && errno == EINTR);
      return res == 0;
    }
  }

  const file_system_facts& file_system_facts::system()
  {
    static const file_system_facts facts;
    return facts;
  }

  int file_system_facts::hold(int fd, std::uint64_t from, std::uint64_t to) const
  {
    if (to <= from)
      return 0;
#if defined(__linux__) && defined(FALLOC_FL_KEEP_SIZE)
    // Linux's fallocate allocates without writing: glibc's posix_fallocate
    // would write every block where the file system cannot, slow on a map
    // of gigabytes, and would lengthen the file.
    int res;
    do
      res = ::fallocate(fd, FALLOC_FL_KEEP_SIZE, static_cast<off_t>(from), static_cast<off_t>(to - from));
    while (res != 0 && errno == EINTR);
    if (res == 0)
      return 0;
    return errno == ENOSYS ? EOPNOTSUPP : errno;
#else
    (void)fd;
    return EOPNOTSUPP;
#endif
  }

  int file_system_facts::open_unnamed_file(const std::string& folder, int& fd) const
  {
#if defined(O_TMPFILE)
    do
      fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    while (fd < 0 && errno == EINTR);
    return fd < 0 ? errno : 0;
#else
    (void)folder;
    fd = -1;
    return EOPNOTSUPP;
#endif
  }

  file_system_facts::ranges file_system_facts::holes(int fd, std::uint64_t from, std::uint64_t to) const
  {
    if (to <= from)
      return {};
    ranges held;
#if defined(__linux__) && defined(FS_IOC_FIEMAP)
    if (extents(fd, from, to, held))
      return gaps(held, from, to);
    held.clear();
#endif
    struct stat st;
    if (::fstat(fd, &st) != 0)
      return {{from, to}};
    const std::uint64_t length = static_cast<std::uint64_t>(st.st_size);
    // Without an extent map (tmpfs), blocks that cover the length hold it:
    // SEEK_DATA would take pages held ahead of writes for holes, which a
    // hold takes again without asking for room. Otherwise the written
    // ranges, or nothing.
    if (static_cast<std::uint64_t>(st.st_blocks) * 512 >= length)
      add_range(held, 0, length);
    else if (!data_ranges(fd, from, std::min(to, length), held))
      held.clear();
    return gaps(held, from, to);
  }

  std::uint64_t file_system_facts::unheld(int fd, std::uint64_t from, std::uint64_t to) const
  {
    std::uint64_t told = 0;
    for (const auto& hole : holes(fd, from, to))
      told += hole.second - hole.first;
    if (told == 0 || tells_extents(fd))
      return told;
    // SEEK_DATA told the ranges without data, which on tmpfs take in the
    // blocks held ahead of writes: no more lacks blocks than what the
    // file's blocks leave of it. Blocks past it make the figure short: the
    // hold that follows still meets a disk without room as ENOSPC.
    struct stat st;
    if (::fstat(fd, &st) != 0)
      return told;
    const std::uint64_t end = std::max(to, static_cast<std::uint64_t>(st.st_size));
    const std::uint64_t held = static_cast<std::uint64_t>(st.st_blocks) * 512;
    return std::min(told, end > held ? end - held : 0);
  }

  const char* file_system_facts::copy_on_write(int fd) const
  {
#if defined(__linux__)
    struct statfs st;
    if (::fstatfs(fd, &st) != 0)
      return nullptr;
    // The f_type magic numbers of the copy-on-write file systems Linux
    // mounts (kept here: not every system's headers name them all).
    const struct
    {
      unsigned long magic;
      const char* name;
    } known[] = {{0x9123683EUL, "btrfs"}, {0xCA451A4EUL, "bcachefs"}, {0x2FC12FC1UL, "zfs"}};
    for (const auto& k : known)
      if (static_cast<unsigned long>(st.f_type) == k.magic)
        return k.name;
#else
    (void)fd;
#endif
    return nullptr;
  }

  bool file_system_facts::in_place(int fd) const
  {
#if defined(__linux__) && defined(FS_IOC_GETFLAGS) && defined(FS_NOCOW_FL)
    int flags = 0;
    return file_flags(fd, flags) && (flags & FS_NOCOW_FL);
#else
    (void)fd;
    return false;
#endif
  }

  int file_system_facts::mark_in_place(int fd) const
  {
#if defined(__linux__) && defined(FS_IOC_SETFLAGS) && defined(FS_NOCOW_FL)
    int flags = 0;
    if (!file_flags(fd, flags))
      return errno;
    if (flags & FS_NOCOW_FL)
      return 0;
    flags |= FS_NOCOW_FL;
    return ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0 ? 0 : errno;
#else
    (void)fd;
    return EOPNOTSUPP;
#endif
  }

  bool file_system_facts::take_sole_use(int lock_fd) const { return lock_first_byte(lock_fd, F_WRLCK); }

  void file_system_facts::end_sole_use(int lock_fd, bool environment_open) const
  {
    (void)lock_first_byte(lock_fd, environment_open ? F_RDLCK : F_UNLCK);
  }
}

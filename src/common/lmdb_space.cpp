#include "common/lmdb_space.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#if defined(__linux__)
#include <linux/falloc.h>
#endif

#include <algorithm>
#include <cerrno>

namespace tools
{
  namespace lmdb_space
  {
    namespace
    {
      std::uint64_t page_size()
      {
        const long size = ::sysconf(_SC_PAGESIZE);
        return size > 0 ? static_cast<std::uint64_t>(size) : 4096;
      }

      std::uint64_t round_up(std::uint64_t bytes, std::uint64_t unit) { return (bytes + unit - 1) / unit * unit; }

      // The length of the file and the bytes its allocated blocks hold
      // (st_blocks counts 512-byte units); false when it is missing.
      bool file_space(const std::string& path, std::uint64_t& length, std::uint64_t& held)
      {
        struct stat st;
        if (::stat(path.c_str(), &st) != 0)
          return false;
        length = static_cast<std::uint64_t>(st.st_size);
        held = static_cast<std::uint64_t>(st.st_blocks) * 512;
        return true;
      }
    }

    std::uint64_t meta_pages_bytes() { return 2 * page_size(); }

    std::uint64_t lock_file_bytes(unsigned reader_slots)
    {
      constexpr std::uint64_t header = 256;
      constexpr std::uint64_t slot = 64;
      return round_up(header + slot * reader_slots, page_size());
    }

    std::uint64_t space_for_new_files(const std::string& folder, unsigned reader_slots, std::uint64_t new_data_bytes)
    {
      std::uint64_t length = 0, held = 0, needed = 0;
      if (!file_space(folder + "/lock.mdb", length, held) || length == 0)
        needed += lock_file_bytes(reader_slots);
      if (!file_space(folder + "/data.mdb", length, held))
        needed += new_data_bytes;
      return needed;
    }

    std::uint64_t unheld_map_bytes(const std::string& data_file, std::uint64_t map_size)
    {
      std::uint64_t length = 0, held = 0;
      if (!file_space(data_file, length, held))
        return map_size;
      // st_blocks also counts the file system's extent records of the file:
      // a whole held file would otherwise seem to hold more than its length.
      if (held > length)
        held = length;
      return held < map_size ? map_size - held : 0;
    }

    int hold_file_pages(int fd, std::uint64_t from, std::uint64_t to)
    {
      if (to <= from)
        return 0;
#if defined(__linux__) && defined(FALLOC_FL_KEEP_SIZE)
      struct stat before;
      if (::fstat(fd, &before) != 0)
        return errno;
      // The length is left to the map: LMDB lengthens the file into the
      // held blocks when it maps them, and a refused attempt leaves the
      // file as it was.
      int res;
      do
        res = ::fallocate(fd, FALLOC_FL_KEEP_SIZE, static_cast<off_t>(from), static_cast<off_t>(to - from));
      while (res != 0 && errno == EINTR);
      if (res == 0)
        return 0;
      const int error = errno;
      // ext4 keeps the blocks it took before the disk ran out, past the
      // file's end: truncating the file to its own length gives them back.
      // Only when the length is still the one found, so as never to shorten
      // a file another process lengthened meanwhile.
      struct stat now;
      if (::fstat(fd, &now) == 0 && now.st_size == before.st_size &&
          static_cast<std::uint64_t>(now.st_blocks) > static_cast<std::uint64_t>(before.st_blocks))
        (void)::ftruncate(fd, now.st_size);
      return error == ENOSYS ? EOPNOTSUPP : error;
#else
      (void)fd;
      return EOPNOTSUPP;
#endif
    }

    int hold_lock_file(const std::string& folder, std::uint64_t length)
    {
      const std::string path = folder + "/lock.mdb";
      bool made = false;
      int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
      if (fd < 0 && errno == ENOENT)
      {
        fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        made = fd >= 0;
      }
      if (fd < 0)
        return errno;
      struct stat st;
      int res = ::fstat(fd, &st) != 0 ? errno : 0;
      if (res == 0)
        res = hold_file_pages(fd, 0, std::max<std::uint64_t>(static_cast<std::uint64_t>(st.st_size), length));
      ::close(fd);
      if (res != 0 && made)
        ::unlink(path.c_str());
      return res;
    }

    void give_back_length(const std::string& data_file, std::uint64_t mapped, std::uint64_t length)
    {
      std::uint64_t now = 0, held = 0;
      if (mapped > length && file_space(data_file, now, held) && now == mapped)
        (void)::truncate(data_file.c_str(), static_cast<off_t>(length));
    }

    std::optional<std::uint64_t> file_length(const std::string& path)
    {
      std::uint64_t length = 0, held = 0;
      if (!file_space(path, length, held))
        return std::nullopt;
      return length;
    }

    std::string size_text(std::uint64_t bytes, bool round_up)
    {
      const struct
      {
        std::uint64_t size;
        const char* name;
      } units[] = {{1ull << 20, " MiB"}, {1ull << 10, " KiB"}};
      for (const auto& u : units)
        if (bytes >= u.size)
          return std::to_string(bytes / u.size + (round_up && bytes % u.size ? 1 : 0)) + u.name;
      return std::to_string(bytes) + " bytes";
    }
  }
}

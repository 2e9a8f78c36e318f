#include "common/lmdb_space.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <mutex>
#include <set>
#include <utility>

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

    std::uint64_t unheld_bytes(const file_system_facts& fs, int fd, std::uint64_t to) { return fs.unheld(fd, 0, to); }

    int hold_file_pages(const file_system_facts& fs, int fd, std::uint64_t from, std::uint64_t to,
                        const file_sharing& sharing)
    {
      if (to <= from)
        return 0;
      struct stat before;
      if (::fstat(fd, &before) != 0)
        return errno;
      // The length is left to the map: LMDB lengthens the file into the
      // held blocks when it maps them, and a refused attempt leaves the
      // length as it was.
      int error = 0;
      for (const auto& hole : fs.holes(fd, from, to))
        if ((error = fs.hold(fd, hole.first, hole.second)) != 0)
          break;
      if (error == 0)
        return 0;
      // ext4 keeps the blocks it took before the disk ran out, past the
      // file's end: truncating the file to its own length gives them back.
      // Only while no other process can lengthen the file meanwhile, whose
      // pages the truncation would cut.
      struct stat now;
      if (::fstat(fd, &now) != 0 || now.st_size != before.st_size ||
          static_cast<std::uint64_t>(now.st_blocks) <= static_cast<std::uint64_t>(before.st_blocks))
        return error;
      const bool sole = !sharing.alone && sharing.lock_fd >= 0 && fs.take_sole_use(sharing.lock_fd);
      if (!sharing.alone && !sole)
        return error;
      if (::fstat(fd, &now) == 0 && now.st_size == before.st_size)
        (void)::ftruncate(fd, now.st_size);
      if (sole)
        fs.end_sole_use(sharing.lock_fd, sharing.environment_open);
      return error;
    }

    namespace
    {
      file_id identity_of(const struct stat& st)
      {
        return {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
      }
    }

    std::optional<file_id> file_identity(const std::string& path)
    {
      struct stat st;
      return ::stat(path.c_str(), &st) == 0 ? std::optional<file_id>(identity_of(st)) : std::nullopt;
    }

    std::optional<file_id> file_identity(int fd)
    {
      struct stat st;
      return ::fstat(fd, &st) == 0 ? std::optional<file_id>(identity_of(st)) : std::nullopt;
    }

    namespace
    {
      // The lock files the lock_file objects of this process hold open, by
      // device and inode. Made once and never destroyed: a lock_file may
      // close after static destruction began.
      struct held_lock_files
      {
        std::mutex lock;
        pid_t process = 0;
        std::set<file_id> files;

        // Those of this process: a child made by fork holds none of its
        // parent's locks, nor is it kept from opening its own copies.
        std::set<file_id>& of_this_process()
        {
          if (process != ::getpid())
          {
            files.clear();
            process = ::getpid();
          }
          return files;
        }
      };

      held_lock_files& held()
      {
        static held_lock_files* const files = new held_lock_files;
        return *files;
      }
    }

    int lock_file::open(const std::string& folder, unsigned mode)
    {
      close();
      m_path = folder + "/lock.mdb";
      held_lock_files& h = held();
      // The look and the open under one lock: no other thread of this
      // process opens or closes a lock file between them.
      std::lock_guard<std::mutex> hold(h.lock);
      auto& files = h.of_this_process();
      if (const std::optional<file_id> there = file_identity(m_path); there && files.count(*there))
        return EBUSY;
      m_fd = ::open(m_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, static_cast<mode_t>(mode));
      if (m_fd < 0)
        return errno;
      if (const std::optional<file_id> opened = file_identity(m_fd); opened && files.insert(*opened).second)
      {
        m_id = *opened;
        m_holder = static_cast<long>(::getpid());
      }
      return 0;
    }

    void lock_file::close()
    {
      if (m_fd < 0)
        return;
      held_lock_files& h = held();
      // Closed before another thread can open the file again: this close
      // drops whatever locks the process holds on it.
      std::lock_guard<std::mutex> hold(h.lock);
      ::close(m_fd);
      m_fd = -1;
      if (m_holder && m_holder == static_cast<long>(::getpid()))
        h.of_this_process().erase(m_id);
      m_holder = 0;
    }

    namespace
    {
      std::uint64_t size_of(int fd)
      {
        struct stat st;
        return ::fstat(fd, &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
      }

      // Writes zeros over `holes` of `fd` and waits for them to reach the
      // disk: 0, or the system's error.
      int write_zeros(int fd, const file_system_facts::ranges& holes)
      {
        static const char zeros[4096] = {};
        for (const auto& hole : holes)
          for (std::uint64_t at = hole.first; at < hole.second;)
          {
            const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(sizeof(zeros), hole.second - at));
            const ssize_t wrote = ::pwrite(fd, zeros, n, static_cast<off_t>(at));
            if (wrote < 0 && errno == EINTR)
              continue;
            if (wrote <= 0)
              return wrote < 0 ? errno : EIO;
            at += static_cast<std::uint64_t>(wrote);
          }
        return ::fdatasync(fd) == 0 ? 0 : errno;
      }
    }

    lock_file_state prepare_lock_file(const file_system_facts& fs, const lock_file& lock, std::uint64_t length,
                                      const char* copy_on_write)
    {
      lock_file_state state;
      const int fd = lock.fd();
      if (copy_on_write && !fs.in_place(fd))
      {
        if (size_of(fd) > 0 && (state.sole = fs.take_sole_use(fd)))
          (void)::ftruncate(fd, 0);
        if (size_of(fd) == 0)
          (void)fs.mark_in_place(fd);
        state.rewrites_to_new_blocks = !fs.in_place(fd);
      }
      // Under the sole use already taken, no other process can lengthen it.
      file_sharing sharing;
      sharing.alone = state.sole;
      sharing.lock_fd = fd;
      const std::uint64_t to = std::max(size_of(fd), length);
      int res = hold_file_pages(fs, fd, 0, to, sharing);
      if (res == EOPNOTSUPP)
      {
        state.cannot_hold = true;
        const file_system_facts::ranges holes = fs.holes(fd, 0, to);
        res = 0;
        if (!holes.empty() && (state.sole || (state.sole = fs.take_sole_use(fd))))
          res = write_zeros(fd, holes);
        state.unheld = res == 0 ? unheld_bytes(fs, fd, to) : 0;
      }
      state.error = res;
      return state;
    }

    namespace
    {
      // A new empty file in `folder` under a name no other file has (made
      // with O_EXCL, never through a link), removed at once: 0 with its
      // descriptor in `fd`, or the system's error.
      int open_named_probe_file(const std::string& folder, int& fd)
      {
        static std::atomic<unsigned> serial{0};
        int error = EEXIST;
        for (int tries = 0; tries < 16 && error == EEXIST; ++tries)
        {
          const std::string path =
              folder + "/.hold-probe-" + std::to_string(::getpid()) + "-" + std::to_string(serial++);
          fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
          if (fd >= 0)
          {
            (void)::unlink(path.c_str());
            return 0;
          }
          error = errno;
        }
        return error;
      }
    }

    int hold_probe(const file_system_facts& fs, const std::string& folder)
    {
      // A file system that makes no unnamed file (FUSE) is asked through a
      // named one: the answer is of holding, not of unnamed files.
      int fd = -1;
      if (fs.open_unnamed_file(folder, fd) != 0)
        if (const int error = open_named_probe_file(folder, fd))
          return error;
      const int res = fs.hold(fd, 0, 1);
      ::close(fd);
      return res == EOPNOTSUPP ? EOPNOTSUPP : 0;
    }

    const char* mark_folder_in_place(const file_system_facts& fs, const std::string& folder)
    {
      const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      if (fd < 0)
        return nullptr;
      const char* name = fs.copy_on_write(fd);
      if (name)
        (void)fs.mark_in_place(fd);
      ::close(fd);
      return name;
    }

    bool rewrites_to_new_blocks(const file_system_facts& fs, const std::string& path)
    {
      const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
      if (fd < 0)
        return false;
      const bool cow = fs.copy_on_write(fd) && !fs.in_place(fd);
      ::close(fd);
      return cow;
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

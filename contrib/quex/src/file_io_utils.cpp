#include "file_io_utils.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <fstream>
#include <functional>

#include <boost/filesystem/operations.hpp>
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include "memwipe.h"

namespace
{
  std::atomic<unsigned> temp_counter{0};

  // The file the data is meant for: writing through a symbolic link
  // replaces the file it points to, not the link.
  std::string resolve_target(const std::string& path)
  {
    struct stat st;
    if (lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode))
    {
      char* real = realpath(path.c_str(), nullptr);
      if (real)
      {
        std::string resolved(real);
        std::free(real);
        return resolved;
      }
    }
    return path;
  }

  std::string directory_of(const std::string& path)
  {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos)
      return ".";
    if (slash == 0)
      return "/";
    return path.substr(0, slash);
  }

  bool write_all_at(int fd, const char* data, std::size_t size, std::uint64_t offset)
  {
    while (size != 0)
    {
      const ssize_t n = ::pwrite(fd, data, size, static_cast<off_t>(offset));
      if (n < 0)
      {
        if (errno == EINTR)
          continue;
        return false;
      }
      data += n;
      size -= static_cast<std::size_t>(n);
      offset += static_cast<std::uint64_t>(n);
    }
    return true;
  }

  void sync_directory(const std::string& dir)
  {
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
      return;
    ::fsync(fd);  // some file systems refuse it; the rename has happened anyway
    ::close(fd);
  }

  std::string file_name_of(const std::string& path)
  {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
  }

  constexpr char temp_marker[] = ".tmp";

  // A fresh temporary file beside `target`, created with `mode` (set
  // exactly when `keep_mode`), named "<target>.tmp<pid>-<n>": its
  // descriptor, or -1 with errno telling why and nothing left behind.
  int create_temporary(const std::string& target, mode_t mode, bool keep_mode, std::string& temp)
  {
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt)
    {
      temp = target + temp_marker + std::to_string(::getpid()) + "-" + std::to_string(temp_counter.fetch_add(1));
      fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
      if (fd < 0 && errno != EEXIST)
        return -1;
    }
    if (fd < 0)
      return -1;
    if (keep_mode && ::fchmod(fd, mode) != 0)
    {
      const int err = errno;
      ::close(fd);
      ::unlink(temp.c_str());
      errno = err;
      return -1;
    }
    return fd;
  }

  // The temporary file `fd` is complete when `ok`: synced and closed, then
  // offered to `before_publish`. On failure it is removed and errno tells
  // why; `fd` is closed either way.
  bool finish_temporary(int fd, bool ok, const std::string& temp,
                        const std::function<bool(const std::string&)>& before_publish)
  {
    ok = ok && ::fsync(fd) == 0;
    int err = errno;
    if (::close(fd) != 0 && ok)
    {
      ok = false;
      err = errno;
    }
    errno = err;
    if (ok && before_publish)
    {
      try
      {
        ok = before_publish(temp);
      }
      catch (...)
      {
        ok = false;
      }
    }
    if (!ok)
    {
      err = errno;
      ::unlink(temp.c_str());
      errno = err;
    }
    return ok;
  }

  // The whole of `str` in a fresh temporary file beside `target` (as
  // create_temporary makes it), synced and closed, then offered to
  // `before_publish`. On failure nothing is left behind and errno tells why.
  bool write_temporary(const std::string& target, const std::string& str, mode_t mode, bool keep_mode,
                       const std::function<bool(const std::string&)>& before_publish, std::string& temp)
  {
    const int fd = create_temporary(target, mode, keep_mode, temp);
    if (fd < 0)
      return false;
    return finish_temporary(fd, write_all_at(fd, str.data(), str.size(), 0), temp, before_publish);
  }

  // Hands pages just written to the disk without waiting for them: the
  // sync that makes the file durable then finds most of them clean. Only
  // a head start: where the call is missing, or fails, that sync does all
  // the work, as it would have anyway.
  void start_writeback(int fd, std::uint64_t offset, std::size_t size)
  {
#if defined(__linux__) && defined(SYNC_FILE_RANGE_WRITE)
    ::sync_file_range(fd, static_cast<off64_t>(offset), static_cast<off64_t>(size), SYNC_FILE_RANGE_WRITE);
#else
    (void)fd;
    (void)offset;
    (void)size;
#endif
  }

  // "<pid>-<n>", both decimal and neither empty: the pid, else 0.
  pid_t pid_of_temporary_suffix(const char* suffix)
  {
    long long pid = 0;
    std::size_t digits = 0;
    for (; *suffix >= '0' && *suffix <= '9'; ++suffix)
    {
      if (++digits > 10)
        return 0;
      pid = pid * 10 + (*suffix - '0');
    }
    if (digits == 0 || *suffix != '-' || !suffix[1])
      return 0;
    for (++suffix; *suffix; ++suffix)
      if (*suffix < '0' || *suffix > '9')
        return 0;
    return pid > 0 && pid <= std::numeric_limits<pid_t>::max() ? static_cast<pid_t>(pid) : 0;
  }
}

namespace quex
{
  namespace file_io_utils
  {
    bool is_file_exist(const std::string& path)
    {
      return boost::filesystem::exists(boost::filesystem::path(path));
    }

    bool save_string_to_file(const std::string& path_to_file, const std::string& str)
    {
      return save_string_to_file(path_to_file, str, nullptr);
    }

    bool save_string_to_file(const std::string& path_to_file, const std::string& str,
                             const std::function<bool(const std::string& temp_path)>& before_rename)
    {
      file_replacement replacement(path_to_file);
      return replacement.opened() && replacement.write_at(0, str.data(), str.size()) &&
             replacement.commit(str.size(), before_rename);
    }

    file_replacement::file_replacement(const std::string& path_to_file) : m_target(resolve_target(path_to_file))
    {
      // An existing file keeps its mode; the temporary file is created with
      // it (or, for a new file, with what the creation mask allows), so it
      // is never more open than the file it becomes.
      mode_t mode = 0666;
      bool keep_mode = false;
      struct stat st;
      if (::stat(m_target.c_str(), &st) == 0)
      {
        if (S_ISDIR(st.st_mode))
        {
          errno = EISDIR;
          return;
        }
        mode = st.st_mode & 07777;
        keep_mode = true;
      }
      m_fd = create_temporary(m_target, mode, keep_mode, m_temp);
    }

    file_replacement::~file_replacement() { abandon(); }

    bool file_replacement::write_at(std::uint64_t offset, const char* data, std::size_t size)
    {
      if (m_fd < 0 || m_error != 0)
      {
        errno = m_fd < 0 ? EBADF : m_error;
        return false;
      }
      if (!write_all_at(m_fd, data, size, offset))
      {
        m_error = errno != 0 ? errno : EIO;
        return false;
      }
      if (size != 0)
        start_writeback(m_fd, offset, size);
      m_extent = std::max(m_extent, offset + size);
      return true;
    }

    bool file_replacement::commit(std::uint64_t size,
                                  const std::function<bool(const std::string& temp_path)>& before_rename)
    {
      if (m_fd < 0)
      {
        errno = EBADF;
        return false;
      }
      bool ok = m_error == 0;
      if (!ok)
        errno = m_error;
      // A size past every write would read as zeros: only ever a cut.
      if (ok && size > m_extent)
      {
        ok = false;
        errno = EINVAL;
      }
      else if (ok && size < m_extent)
        ok = ::ftruncate(m_fd, static_cast<off_t>(size)) == 0;
      const int fd = m_fd;
      m_fd = -1;
      if (!finish_temporary(fd, ok, m_temp, before_rename))
        return false;
      if (::rename(m_temp.c_str(), m_target.c_str()) != 0)
      {
        const int err = errno;
        ::unlink(m_temp.c_str());
        errno = err;
        return false;
      }
      sync_directory(directory_of(m_target));
      return true;
    }

    void file_replacement::abandon() noexcept
    {
      if (m_fd < 0)
        return;
      const int err = errno;
      ::close(m_fd);
      ::unlink(m_temp.c_str());
      m_fd = -1;
      errno = err;
    }

    bool save_string_to_new_file(const std::string& path_to_file, const std::string& str,
                                 const std::function<bool(const std::string& temp_path)>& before_publish)
    {
      // The name itself, never what a link there points to: a link planted
      // under a new wallet's name must not steer where the file goes.
      struct stat st;
      if (::lstat(path_to_file.c_str(), &st) == 0)
      {
        errno = EEXIST;
        return false;
      }
      std::string temp;
      if (!write_temporary(path_to_file, str, 0666, false, before_publish, temp))
        return false;
      bool published = ::link(temp.c_str(), path_to_file.c_str()) == 0;
      int err = errno;
      if (!published && (err == EPERM || err == ENOTSUP || err == EOPNOTSUPP || err == ENOSYS))
      {
        // No hard links here: the name is taken exclusively, empty, then
        // the complete file replaces that reservation.
        const int fd = ::open(path_to_file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
        err = errno;
        if (fd >= 0)
        {
          ::close(fd);
          published = ::rename(temp.c_str(), path_to_file.c_str()) == 0;
          err = errno;
          if (!published)
            ::unlink(path_to_file.c_str());
        }
      }
      ::unlink(temp.c_str());
      if (!published)
      {
        errno = err;
        return false;
      }
      sync_directory(directory_of(path_to_file));
      return true;
    }

    std::size_t remove_stale_temporaries(const std::string& path)
    {
      const std::string target = resolve_target(path);
      const std::string prefix = file_name_of(target) + temp_marker;
      DIR* dir = ::opendir(directory_of(target).c_str());
      if (!dir)
        return 0;
      std::size_t removed = 0;
      const int dir_fd = ::dirfd(dir);
      while (const dirent* entry = ::readdir(dir))
      {
        const char* name = entry->d_name;
        if (std::strncmp(name, prefix.data(), prefix.size()) != 0)
          continue;
        const pid_t pid = pid_of_temporary_suffix(name + prefix.size());
        // A writer that still runs (or that cannot be asked) may be about
        // to rename it; this process's own are in flight by definition.
        if (pid == 0 || pid == ::getpid() || ::kill(pid, 0) == 0 || errno != ESRCH)
          continue;
        struct stat st;
        if (::fstatat(dir_fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid())
          continue;
        if (::unlinkat(dir_fd, name, 0) == 0)
          ++removed;
      }
      ::closedir(dir);
      return removed;
    }

    bool load_file_to_string(const std::string& path_to_file, std::string& target_str, std::size_t max_size)
    {
      // The stream reads through a buffer of ours, wiped once the stream is
      // closed: the file may hold secrets (a keys file, a password file, an
      // older wallet cache), which a buffer of the library's own would give
      // back to the heap as they are.
      struct wiped_buffer
      {
        char bytes[8192];
        ~wiped_buffer() { memwipe(bytes, sizeof(bytes)); }
      } buffer;
      try
      {
        std::ifstream file;
        file.rdbuf()->pubsetbuf(buffer.bytes, sizeof(buffer.bytes));
        file.open(path_to_file, std::ios::binary | std::ios::in | std::ios::ate);
        if (!file)
          return false;
        const std::streamoff size = file.tellg();
        if (size < 0 || static_cast<std::uint64_t>(size) > max_size)
          return false;
        file.seekg(0, std::ios::beg);
        if (!file)
          return false;
        target_str.resize(static_cast<std::size_t>(size));
        if (size != 0)
          file.read(&target_str[0], size);
        if (!file || file.gcount() != size)
          return false;
        return true;
      }
      catch (...)
      {
        return false;
      }
    }
  }
}

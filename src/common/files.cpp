#include "common/files.h"

#include <boost/filesystem/operations.hpp>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "file_io_utils.h"
#include "log.h"

#undef QUEX_DEFAULT_LOG_CATEGORY
#define QUEX_DEFAULT_LOG_CATEGORY "util"

int flock_exnb(int fd)
{
  // An open-file-description lock: unlike a classic fcntl record lock it is
  // not dropped when the process closes any other descriptor of the file,
  // and a second open of the file in this same process conflicts with it.
  int r = -1;
#ifdef F_OFD_SETLK
  struct flock fl;
  std::memset(&fl, 0, sizeof(fl));
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = 0;
  fl.l_len = 0;  // to the end, whatever the size
  r = ::fcntl(fd, F_OFD_SETLK, &fl);
  if (r == -1 && errno == EINVAL)
#endif
  {
    // Kernels without such locks: flock has the same ownership rules.
    r = ::flock(fd, LOCK_EX | LOCK_NB);
  }
  if (r == -1)
  {
    const int err = errno;
    MERROR("Error locking fd " << fd << ": " << err << " (" << std::strerror(err) << ")");
    errno = err;
    return -1;
  }
  return 0;
}

namespace tools
{
  private_file::private_file() noexcept : m_handle(nullptr), m_filename() {}

  private_file::private_file(std::FILE* handle, std::string filename) noexcept
    : m_handle(handle), m_filename(std::move(filename))
  {}

  private_file::private_file(private_file&& rhs) noexcept
    : m_handle(rhs.m_handle), m_filename(std::move(rhs.m_filename))
  {
    rhs.m_handle = nullptr;
    rhs.m_filename.clear();
  }

  private_file& private_file::operator=(private_file&& rhs) noexcept
  {
    if (this != &rhs)
    {
      close_handle();
      if (!m_filename.empty() && m_filename != rhs.m_filename)
        ::unlink(m_filename.c_str());
      m_handle = rhs.m_handle;
      m_filename = std::move(rhs.m_filename);
      rhs.m_handle = nullptr;
      rhs.m_filename.clear();
    }
    return *this;
  }

  private_file::~private_file() noexcept
  {
    if (!m_filename.empty())
      ::unlink(m_filename.c_str());
    close_handle();
  }

  bool private_file::rename_to(const std::string& filename) noexcept
  {
    if (m_filename.empty() || ::rename(m_filename.c_str(), filename.c_str()) != 0)
      return false;
    try
    {
      m_filename = filename;
    }
    catch (...)
    {
      // Out of memory for the name: the file goes rather than outlive us.
      ::unlink(filename.c_str());
      m_filename.clear();
      return false;
    }
    return true;
  }

  void private_file::close_handle() noexcept
  {
    if (m_handle)
      std::fclose(m_handle);
    m_handle = nullptr;
  }

  private_file private_file::drop_and_recreate(const std::string& filename)
  {
    try
    {
      if (quex::file_io_utils::is_file_exist(filename))
      {
        boost::system::error_code ec;
        boost::filesystem::remove(filename, ec);
        if (ec)
        {
          MERROR("Failed to remove " << filename << ": " << ec.message());
          return {};
        }
      }
    }
    catch (const std::exception& e)
    {
      MERROR("Failed to remove " << filename << ": " << e.what());
      return {};
    }
    // Exclusive creation: anything put at the name since the removal makes
    // the creation fail.
    return create(filename, O_EXCL);
  }

  private_file private_file::create(const std::string& filename, int extra_flags)
  {
    // Created owner-read-only, so that no other process can open it for
    // writing, then opened a second time for writing by us alone.
    const int fdr = ::open(filename.c_str(), O_RDONLY | O_CREAT | extra_flags, S_IRUSR);
    if (fdr == -1)
      return {};

    struct stat rstats;
    if (::fstat(fdr, &rstats) != 0)
    {
      ::close(fdr);
      return {};
    }
    ::fchmod(fdr, S_IRUSR | S_IWUSR);
    const int fdw = ::open(filename.c_str(), O_RDWR);
    ::fchmod(fdr, rstats.st_mode & 07777);
    ::close(fdr);
    if (fdw == -1)
      return {};

    struct stat wstats;
    // The second open must reach the very file created above, not something
    // swapped in at the name between the two opens.
    const bool ok = ::fstat(fdw, &wstats) == 0 && rstats.st_dev == wstats.st_dev && rstats.st_ino == wstats.st_ino
                    && flock_exnb(fdw) == 0 && ::ftruncate(fdw, 0) == 0;
    std::FILE* handle = ok ? ::fdopen(fdw, "w") : nullptr;
    if (!handle)
    {
      ::close(fdw);
      return {};
    }
    return private_file(handle, filename);
  }

  file_locker::file_locker(const std::string& filename) : m_fd(-1)
  {
    // A file replaced by a rename keeps its lock on the old inode: a lock
    // taken on a file that has meanwhile been renamed away guards nothing,
    // so the lock counts only once the name still leads to the locked file.
    // The owner of a replaced file locks the new one before the rename
    // (wallet keys files), so a few tries settle it.
    constexpr int tries = 8;
    for (int attempt = 0; attempt < tries; ++attempt)
    {
      m_fd = ::open(filename.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
      if (m_fd == -1)
      {
        const int err = errno;
        m_open_error = err;
        MERROR("Failed to open " << filename << ": " << std::strerror(err));
        return;
      }
      if (flock_exnb(m_fd) == -1)
      {
        const int err = errno;
        MERROR("Failed to lock " << filename << ": " << std::strerror(err));
        ::close(m_fd);
        m_fd = -1;
        return;
      }
      struct stat held, named;
      if (::fstat(m_fd, &held) == 0 && ::stat(filename.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
          held.st_ino == named.st_ino)
        return;
      ::close(m_fd);
      m_fd = -1;
    }
    MERROR("Failed to lock " << filename << ": the file keeps being replaced");
  }

  file_locker::~file_locker()
  {
    if (m_fd != -1)
      ::close(m_fd);
  }

  namespace
  {
    [[noreturn]] void throw_copy_error(const char* what, const std::string& from, const std::string& to, int err)
    {
      throw boost::filesystem::filesystem_error(
        std::string("copy_file: ") + what, from, to, boost::system::error_code(err, boost::system::system_category()));
    }

    bool write_all(int fd, const char* data, size_t size)
    {
      while (size > 0)
      {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0)
        {
          if (errno == EINTR)
            continue;
          return false;
        }
        data += n;
        size -= static_cast<size_t>(n);
      }
      return true;
    }
  }

  void copy_file(const std::string& from, const std::string& to)
  {
    const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (in == -1)
      throw_copy_error("cannot open source", from, to, errno);
    struct stat st;
    if (::fstat(in, &st) != 0)
    {
      const int err = errno;
      ::close(in);
      throw_copy_error("cannot read source status", from, to, err);
    }

    std::string tmp = to + ".XXXXXX";
    const int out = ::mkstemp(&tmp[0]);
    if (out == -1)
    {
      const int err = errno;
      ::close(in);
      throw_copy_error("cannot create temporary file", from, to, err);
    }

    int err = 0;
    const char* step = nullptr;
    char buffer[65536];
    for (;;)
    {
      const ssize_t n = ::read(in, buffer, sizeof(buffer));
      if (n == 0)
        break;
      if (n < 0)
      {
        if (errno == EINTR)
          continue;
        err = errno;
        step = "cannot read source";
        break;
      }
      if (!write_all(out, buffer, static_cast<size_t>(n)))
      {
        err = errno;
        step = "cannot write destination";
        break;
      }
    }
    ::close(in);
    if (!step && ::fchmod(out, st.st_mode & 07777) != 0)
    {
      err = errno;
      step = "cannot set permissions";
    }
    if (!step && ::fsync(out) != 0)
    {
      err = errno;
      step = "cannot flush destination";
    }
    if (::close(out) != 0 && !step)
    {
      err = errno;
      step = "cannot close destination";
    }
    if (!step && ::rename(tmp.c_str(), to.c_str()) != 0)
    {
      err = errno;
      step = "cannot replace destination";
    }
    if (step)
    {
      ::unlink(tmp.c_str());
      throw_copy_error(step, from, to, err);
    }
  }

  std::error_code replace_file(const std::string& old_name, const std::string& new_name)
  {
    if (std::rename(old_name.c_str(), new_name.c_str()) != 0)
      return std::error_code(errno, std::system_category());
    return {};
  }

  bool create_directories_if_necessary(const std::string& path)
  {
    namespace fs = boost::filesystem;
    boost::system::error_code ec;
    if (fs::is_directory(fs::path(path), ec) && !ec)
      return true;

    ec.clear();
    fs::create_directories(fs::path(path), ec);
    if (!ec)
    {
      MDEBUG("Created directory: " << path);
      return true;
    }
    MDEBUG("Can't create directory: " << path << ", err: " << ec.message());
    return false;
  }

  std::string get_default_data_dir()
  {
    const char* home = std::getenv("HOME");
    std::string dir = (home && *home) ? home : "/";
    return dir + "/." + "bitkavrel";
  }
}

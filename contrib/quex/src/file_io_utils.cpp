#include "file_io_utils.h"

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <functional>

#include <boost/filesystem/operations.hpp>
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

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

  bool write_all(int fd, const char* data, std::size_t size)
  {
    while (size != 0)
    {
      const ssize_t n = ::write(fd, data, size);
      if (n < 0)
      {
        if (errno == EINTR)
          continue;
        return false;
      }
      data += n;
      size -= static_cast<std::size_t>(n);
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
      const std::string target = resolve_target(path_to_file);

      // An existing file keeps its mode; the temporary file is created with
      // it (or, for a new file, with what the creation mask allows), so it
      // is never more open than the file it becomes.
      mode_t mode = 0666;
      bool keep_mode = false;
      struct stat st;
      if (::stat(target.c_str(), &st) == 0)
      {
        if (S_ISDIR(st.st_mode))
          return false;
        mode = st.st_mode & 07777;
        keep_mode = true;
      }

      std::string temp;
      int fd = -1;
      for (int attempt = 0; attempt < 100 && fd < 0; ++attempt)
      {
        temp = target + ".tmp" + std::to_string(::getpid()) + "-" + std::to_string(temp_counter.fetch_add(1));
        fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
        if (fd < 0 && errno != EEXIST)
          return false;
      }
      if (fd < 0)
        return false;

      bool ok = (!keep_mode || ::fchmod(fd, mode) == 0) && write_all(fd, str.data(), str.size()) &&
                ::fsync(fd) == 0;
      if (::close(fd) != 0)
        ok = false;
      if (ok && before_rename)
      {
        try
        {
          ok = before_rename(temp);
        }
        catch (...)
        {
          ok = false;
        }
      }
      if (ok && ::rename(temp.c_str(), target.c_str()) != 0)
        ok = false;
      if (!ok)
      {
        const int err = errno;
        ::unlink(temp.c_str());
        errno = err;
        return false;
      }
      sync_directory(directory_of(target));
      return true;
    }

    bool load_file_to_string(const std::string& path_to_file, std::string& target_str, std::size_t max_size)
    {
      try
      {
        std::ifstream file(path_to_file, std::ios::binary | std::ios::in | std::ios::ate);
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

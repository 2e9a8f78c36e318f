#include "wallet/rpc_server/wallet_rpc_login_file.h"
#include "wallet/rpc_server/wallet_rpc_text.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "crypto/random.h"
#include "log.h"

#undef QUEX_DEFAULT_LOG_CATEGORY
#define QUEX_DEFAULT_LOG_CATEGORY "wallet.rpc"

namespace tools
{
  namespace
  {
    using rpc_text::tr;

    // A temporary is the login file's name, a dot and six letters or digits.
    constexpr std::size_t temporary_letters = 6;
    const char temporary_alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

    bool is_login_temporary(const std::string& entry, const std::string& prefix)
    {
      if (entry.size() != prefix.size() + temporary_letters || entry.compare(0, prefix.size(), prefix) != 0)
        return false;
      return std::all_of(entry.begin() + prefix.size(), entry.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
      });
    }

    // A file of this user's runs: plain, owned by this user, with no other name.
    bool own_plain_file(const struct stat& st)
    {
      return S_ISREG(st.st_mode) && st.st_uid == ::geteuid() && st.st_nlink == 1;
    }

    bool same_file(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

    // Holds the directory locked for one step. Another start holds it for a
    // few system calls only; one stopped in the middle of its step (under a
    // debugger, say) holds this one up for two seconds at most.
    class directory_step
    {
    public:
      explicit directory_step(int directory) : m_directory(directory)
      {
        for (int attempt = 0; directory != -1 && attempt < 2000; ++attempt)
        {
          if (::flock(directory, LOCK_EX | LOCK_NB) == 0)
          {
            m_locked = true;
            return;
          }
          if (errno != EWOULDBLOCK && errno != EINTR)
            return;
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
      }
      ~directory_step()
      {
        if (m_locked)
          ::flock(m_directory, LOCK_UN);
      }
      directory_step(const directory_step&) = delete;
      directory_step& operator=(const directory_step&) = delete;

    private:
      const int m_directory;
      bool m_locked = false;
    };

    enum class holder
    {
      none,     // no such name
      removed,  // a dead server's, removed now
      dead,     // a dead server's, left in place
      live,     // a live server holds it
      foreign,  // a link, another user's, a second name, not a plain file
    };

    // Whose the name is; a dead server's file is removed when `remove_dead`.
    // Called within a directory step, so that the file judged is the one
    // removed.
    holder judge(int directory, const std::string& name, bool remove_dead)
    {
      // Never through a link, never waiting on a FIFO.
      const int fd = ::openat(directory, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
      if (fd == -1)
        return errno == ENOENT ? holder::none : holder::foreign;
      holder found = holder::foreign;
      struct stat st{};
      if (::fstat(fd, &st) == 0 && own_plain_file(st))
      {
        // A file system that cannot lock cannot say who lives: its files
        // count as dead, as they did before servers held them locked.
        if (::flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK)
        {
          found = holder::live;
        }
        else
        {
          found = holder::dead;
          struct stat named{};
          if (remove_dead && ::fstatat(directory, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
              same_file(st, named) && ::unlinkat(directory, name.c_str(), 0) == 0)
            found = holder::removed;
        }
      }
      ::close(fd);
      return found;
    }

    // The dead servers' login file of that name and the temporaries dead
    // starts left beside it; within a directory step.
    void remove_dead_within(int directory, const std::string& name)
    {
      if (judge(directory, name, true) == holder::removed)
        MWARNING(tr("Removed the login file of a server that no longer runs: ") << name);
      const std::string prefix = name + ".";
      std::vector<std::string> found;
      const int listed = ::dup(directory);
      if (listed == -1)
        return;
      if (DIR* dir = ::fdopendir(listed))
      {
        ::rewinddir(dir);
        while (const dirent* entry = ::readdir(dir))
          if (is_login_temporary(entry->d_name, prefix))
            found.emplace_back(entry->d_name);
        ::closedir(dir);
      }
      else
      {
        ::close(listed);
      }
      for (const std::string& leftover : found)
        if (judge(directory, leftover, true) == holder::removed)
          MWARNING(tr("Removed the login file a start that never served left: ") << leftover);
    }

    int open_directory() { return ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC); }

    // A new temporary beside `name`, created, owner-only and locked within
    // the step; -1 when none can be made.
    int create_temporary(int directory, const std::string& name, std::string& temporary)
    {
      for (int attempt = 0; attempt < 64; ++attempt)
      {
        std::uint8_t random[temporary_letters];
        crypto::generate_random_bytes_thread_safe(sizeof(random), random);
        temporary = name + ".";
        for (const std::uint8_t r : random)
          temporary += temporary_alphabet[r % (sizeof(temporary_alphabet) - 1)];
        const int fd = ::openat(directory, temporary.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                                S_IRUSR | S_IWUSR);
        if (fd != -1)
        {
          ::flock(fd, LOCK_EX | LOCK_NB);
          return fd;
        }
        if (errno != EEXIST)
          return -1;
      }
      return -1;
    }

    bool write_all(int fd, const char* data, std::size_t size)
    {
      while (size > 0)
      {
        const ssize_t written = ::write(fd, data, size);
        if (written < 0 && errno == EINTR)
          continue;
        if (written <= 0)
          return false;
        data += written;
        size -= static_cast<std::size_t>(written);
      }
      return true;
    }
  }

  wallet_rpc_login_file::~wallet_rpc_login_file() { remove(); }

  std::string wallet_rpc_login_file::name_for(const std::string& port)
  {
    // "039406" serves port 39406: its clients and the next start on it look
    // for the one name of that port.
    std::size_t first = port.find_first_not_of('0');
    if (first == std::string::npos)
      first = port.empty() ? 0 : port.size() - 1;
    return "kavrel-wallet-rpc." + port.substr(first) + ".login";
  }

  void wallet_rpc_login_file::remove_dead(const std::string& port)
  {
    const int directory = open_directory();
    if (directory == -1)
      return;
    {
      const directory_step step(directory);
      remove_dead_within(directory, name_for(port));
    }
    ::close(directory);
  }

  bool wallet_rpc_login_file::write(const std::string& port, const std::string& where, const std::string& password)
  {
    remove();
    m_port = port;
    m_where = where;
    m_name = name_for(port);
    m_directory = open_directory();
    bool refused = false;
    if (m_directory != -1)
    {
      const directory_step step(m_directory);
      remove_dead_within(m_directory, m_name);
      refused = !may_take_name();
      if (!refused)
        m_fd = create_temporary(m_directory, m_name, m_current);
    }
    // The directory is let go of after the step that holds it.
    if (refused)
    {
      remove();
      return false;
    }
    if (m_fd == -1)
    {
      MERROR(tr("Failed to create file ") << m_name << tr(". Check permissions or remove file"));
      remove();
      return false;
    }
    ::fchmod(m_fd, S_IRUSR | S_IWUSR);
    const std::string user = "kavrel:";
    if (!write_all(m_fd, user.data(), user.size()) || !write_all(m_fd, password.data(), password.size()))
    {
      MERROR(tr("Error writing to file ") << m_name);
      remove();
      return false;
    }
    return true;
  }

  bool wallet_rpc_login_file::may_take_name() const
  {
    switch (judge(m_directory, m_name, false))
    {
    case holder::none:
    case holder::removed:
    case holder::dead:
      return true;
    case holder::live:
      MERROR("Another server for port " << m_port << " holds the login file " << m_name << ": this one, for "
                                         << m_where << ", does not start. Stop that server first, or give this one "
                                         << "another --rpc-bind-port");
      return false;
    case holder::foreign:
      break;
    }
    MERROR(tr("Failed to create file ") << m_name << tr(". Check permissions or remove file"));
    return false;
  }

  bool wallet_rpc_login_file::publish()
  {
    if (m_fd == -1)
      return true;
    {
      const directory_step step(m_directory);
      if (!may_take_name())
      {
        drop_within_step();
      }
      else if (::renameat(m_directory, m_current.c_str(), m_directory, m_name.c_str()) != 0)
      {
        const int error = errno;
        MERROR(tr("Failed to create file ") << m_name << ": " << std::strerror(error));
        drop_within_step();
      }
      else
      {
        m_current = m_name;
      }
    }
    if (m_fd == -1)
    {
      remove();
      return false;
    }
    MWARNING(tr("RPC username/password is stored in file ") << m_name);
    return true;
  }

  void wallet_rpc_login_file::drop_within_step()
  {
    if (m_fd == -1)
      return;
    // The name goes before the lock: no one may see it unlocked while this
    // server lives, nor lose a file of another server that took the name.
    struct stat held{}, named{};
    if (::fstat(m_fd, &held) == 0 &&
        ::fstatat(m_directory, m_current.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 && same_file(held, named))
      ::unlinkat(m_directory, m_current.c_str(), 0);
    ::close(m_fd);
    m_fd = -1;
    m_current.clear();
  }

  void wallet_rpc_login_file::remove()
  {
    if (m_fd != -1)
    {
      const directory_step step(m_directory);
      drop_within_step();
    }
    if (m_directory != -1)
      ::close(m_directory);
    m_directory = -1;
    m_current.clear();
  }
}

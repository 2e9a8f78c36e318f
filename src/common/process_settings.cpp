#include "common/process_settings.h"

#include <boost/filesystem/path.hpp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <openssl/ssl.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unbound.h>
#include <unistd.h>

#include "log.h"
#include "mlog.h"

#undef QUEX_DEFAULT_LOG_CATEGORY
#define QUEX_DEFAULT_LOG_CATEGORY "util"

namespace tools
{
  namespace
  {
    unsigned processors_online()
    {
      const long n = ::sysconf(_SC_NPROCESSORS_ONLN);
      return n > 0 ? static_cast<unsigned>(n) : 0;
    }

    struct concurrency_setting
    {
      std::mutex mutex;
      unsigned value = processors_online();
    };

    // Built on first use, so a pool constructed during another unit's static
    // initialisation still finds it ready.
    concurrency_setting& concurrency()
    {
      static concurrency_setting setting;
      return setting;
    }

    // Built at static initialisation, as the setting is meant to be.
    [[maybe_unused]] const bool concurrency_ready = (concurrency(), true);
  }

  bool on_startup()
  {
    mlog_configure("", true, 104850000, 50);
    check_locale();
    OPENSSL_init_ssl(0, nullptr);
    if (!unbound_built_with_threads())
      MCLOG_RED(el::Level::Warning, "global", "libunbound was not built with threads enabled - crashes may occur");
    return true;
  }

  bool unbound_built_with_threads()
  {
    ub_ctx* ctx = ub_ctx_create();
    if (!ctx)
      return false;
    // Adding a zone finalises the configuration; a library built with
    // threads then refuses to switch to threaded resolution.
    char* zone = ::strdup("kavrel");
    char* type = ::strdup("unbound");
    if (zone && type)
      ub_ctx_zone_add(ctx, zone, type);
    std::free(zone);
    std::free(type);
    const int refused = ub_ctx_async(ctx, 1);
    ub_ctx_delete(ctx);
    MINFO("libunbound was built " << (refused ? "with" : "without") << " threads");
    return refused != 0;
  }

  bool check_locale()
  {
    try
    {
      boost::filesystem::path p{std::string("test")};
      p /= std::string("test");
    }
    catch (...)
    {
      ::setenv("LC_ALL", "C", 1);
      ::setenv("LANG", "C", 1);
      return true;
    }
    return false;
  }

  bool startup_platform_hook()
  {
    return true;
  }

  void set_strict_default_file_permissions(bool strict)
  {
    ::umask(strict ? 077 : 0);
  }

  void set_max_concurrency(unsigned n)
  {
    const unsigned online = processors_online();
    if (n == 0)
      n = online;
    if (n > online)
      n = online;
    concurrency_setting& s = concurrency();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.value = n;
  }

  unsigned get_max_concurrency()
  {
    concurrency_setting& s = concurrency();
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.value;
  }

  ssize_t get_lockable_memory()
  {
    return -1;
  }

  boost::optional<bool> is_rotating_drive(const char*)
  {
    return boost::none;
  }

  std::string get_os_description()
  {
    return get_uname_description();
  }

  std::string get_uname_description()
  {
    struct utsname un;
    if (::uname(&un) < 0)
      return "*nix: failed to get os version";
    return std::string(un.sysname) + " " + un.version + " " + un.release;
  }

  void closefrom(int fd)
  {
    for (; fd <= 65535; ++fd)
      ::close(fd);
  }

  void clear_screen()
  {
    static const char* const sequences[] = {
      "\033[2K",  // erase the line
      "\033c",    // reset the terminal
      "\033[2J",  // erase the screen
      "\033[3J",  // erase the scroll-back
      "\033[1;1H" // cursor to the top left
    };
    for (const char* s : sequences)
    {
      std::fputs(s, stdout);
      std::fflush(stdout);
    }
    std::fputs("\r                                                \r", stdout);
    std::fflush(stdout);
  }
}

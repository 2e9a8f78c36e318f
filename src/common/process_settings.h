// Process-wide settings applied at start-up (logging before options are
// parsed, locale repair, TLS library initialisation, the file-creation mask,
// the maximum concurrency that sizes the compute pool) and small platform
// queries asked later.
#pragma once

#include <boost/optional/optional.hpp>
#include <cstdint>
#include <string>
#include <sys/types.h>

namespace tools
{
  // Early logging, locale repair, TLS initialisation and a check of the DNS
  // library. Always true.
  bool on_startup();

  // Whether libunbound refuses a late switch to threaded resolution, which
  // only a library built with threads does.
  bool unbound_built_with_threads();

  // Sets LC_ALL and LANG to "C" when the file-system library cannot work
  // under the current locale; true when it did.
  bool check_locale();

  // Nothing to do on this platform; true.
  bool startup_platform_hook();

  // umask 077 when strict (no group or other access to anything created
  // later), 0 otherwise.
  void set_strict_default_file_permissions(bool strict);

  // 0 means the number of processors online; never more than that number.
  void set_max_concurrency(unsigned n);
  unsigned get_max_concurrency();

  // -1: unknown on this platform.
  ssize_t get_lockable_memory();

  // Unknown on this platform.
  boost::optional<bool> is_rotating_drive(const char* path);

  std::string get_os_description();

  // "<system> <version> <release>" as uname reports them.
  std::string get_uname_description();

  // Closes every descriptor from `fd` to 65535, for a child between fork and
  // exec.
  void closefrom(int fd);

  // Resets the terminal, erases the screen and the scroll-back.
  void clear_screen();
}

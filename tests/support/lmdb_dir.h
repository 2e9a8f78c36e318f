// A fresh directory for one test's LMDB environments under TMPDIR, removed
// with everything in it at the end (kept, and its path printed, when
// KAVREL_KEEP_TMP is set), and lmdb-utils' view of an environment from
// outside: the named tables with their entry counts (mdb_stat -a), the map
// size and reader slots (mdb_stat -e), and a table's records in stored order
// with its header flags (mdb_dump). The 1 GiB maps of the chain database are
// sparse files, a few pages of disk, except with the writable map (fastest),
// which holds its whole map on disk while the test runs. Whether a process
// has an environment open is asked from another one, as LMDB's next opener
// asks it.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "test_support.h"

namespace kavrel_test
{
  class lmdb_dir
  {
  public:
    lmdb_dir()
    {
      const char* base = std::getenv("TMPDIR");
      std::string tmpl = std::string(base && *base ? base : "/tmp") + "/kavrel-lmdb-XXXXXX";
      if (!::mkdtemp(tmpl.data()))
        throw std::runtime_error("mkdtemp failed");
      m_path = tmpl;
    }
    ~lmdb_dir()
    {
      const char* keep = std::getenv("KAVREL_KEEP_TMP");
      if (keep && *keep)
      {
        std::fprintf(stderr, "kept %s\n", m_path.c_str());
        return;
      }
      std::error_code ec;
      std::filesystem::remove_all(m_path, ec);
    }
    lmdb_dir(const lmdb_dir&) = delete;
    lmdb_dir& operator=(const lmdb_dir&) = delete;

    const std::string& path() const { return m_path; }
    // A path inside the directory (not created).
    std::string sub(const std::string& name) const { return m_path + "/" + name; }

  private:
    std::string m_path;
  };

  inline std::string lmdb_tool(const std::vector<std::string>& argv)
  {
    if (::access(("/usr/bin/" + argv[0]).c_str(), X_OK) != 0)
      throw std::runtime_error(argv[0] + " is missing: install the Debian package lmdb-utils (scripts/install-deps)");
    const command_result r = run_command(argv);
    if (r.exit_code != 0)
      throw std::runtime_error(argv[0] + " failed on " + argv.back());
    return r.out;
  }

  // Entries of every named table.
  inline std::map<std::string, std::uint64_t> lmdb_tables(const std::string& dir)
  {
    std::map<std::string, std::uint64_t> entries;
    std::istringstream in(lmdb_tool({"mdb_stat", "-a", dir}));
    std::string line, table;
    while (std::getline(in, line))
    {
      if (line.rfind("Status of ", 0) == 0)
        table = line.substr(10);
      else if (line.find("Entries: ") != std::string::npos && table != "Main DB")
        entries[table] = std::stoull(line.substr(line.find("Entries: ") + 9));
    }
    return entries;
  }

  // A number of mdb_stat -e ("Map size", "Max readers").
  inline std::uint64_t lmdb_env_value(const std::string& dir, const std::string& label)
  {
    std::istringstream in(lmdb_tool({"mdb_stat", "-e", dir}));
    std::string line;
    const std::string key = label + ": ";
    while (std::getline(in, line))
      if (line.find(key) != std::string::npos)
        return std::stoull(line.substr(line.find(key) + key.size()));
    throw std::runtime_error("mdb_stat -e shows no " + label);
  }

  struct lmdb_dump_result
  {
    std::map<std::string, std::string> header;  // "duplicates" -> "1" ...
    std::vector<std::pair<std::string, std::string>> records;
  };

  inline lmdb_dump_result lmdb_dump(const std::string& dir, const std::string& table)
  {
    std::istringstream in(lmdb_tool({"mdb_dump", "-s", table, dir}));
    lmdb_dump_result out;
    std::string line;
    bool data = false;
    std::vector<std::string> items;
    while (std::getline(in, line))
    {
      if (line == "HEADER=END")
        data = true;
      else if (line == "DATA=END")
        break;
      else if (data && !line.empty() && line[0] == ' ')
      {
        const std::vector<unsigned char> b = from_hex(line.substr(1));
        items.emplace_back(b.begin(), b.end());
      }
      else if (!data && line.find('=') != std::string::npos)
        out.header[line.substr(0, line.find('='))] = line.substr(line.find('=') + 1);
    }
    for (std::size_t i = 0; i + 1 < items.size(); i += 2)
      out.records.emplace_back(items[i], items[i + 1]);
    return out;
  }

  // Whether another process would be granted LMDB's first opener's lock on
  // the environment in `dir`, the write lock on the first byte of its lock
  // file (asked from a child process without waiting: record locks are the
  // process's, so this one's own would always be granted): 1 when it would,
  // 0 when a process holds the environment open, another number when the
  // child could not ask. The child makes only system calls, so the threads
  // of the process that forked it (a server's) cannot hold it up.
  inline int lmdb_first_opener_lock_granted(const std::string& dir)
  {
    const std::string lock = dir + "/lock.mdb";
    const pid_t pid = ::fork();
    if (pid < 0)
      throw std::runtime_error("fork failed");
    if (pid == 0)
    {
      const int fd = ::open(lock.c_str(), O_RDWR | O_CLOEXEC);
      if (fd < 0)
        ::_exit(2);
      struct flock probe = {};
      probe.l_type = F_WRLCK;
      probe.l_whence = SEEK_SET;
      probe.l_len = 1;
      if (::fcntl(fd, F_SETLK, &probe) == 0)
        ::_exit(1);
      ::_exit(errno == EAGAIN || errno == EACCES ? 0 : 3);
    }
    return wait_for_child(pid);
  }
}

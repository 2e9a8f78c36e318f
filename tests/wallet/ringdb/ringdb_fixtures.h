// What the ring database's tests share: made-up key images and ring keys,
// a child process that opens a store as a second wallet program would,
// libsodium's ChaCha20 to read stored bytes, and lmdb-utils' mdb_stat and
// mdb_dump to look at an environment from outside (table names, entry counts,
// map size, the stored bytes in stored order).
#pragma once

#include <gtest/gtest.h>

#include <sodium.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "crypto/chacha.h"
#include "crypto/crypto.h"
#include "test_support.h"
#include "wallet/ringdb/ringdb.h"

namespace ringdb_test
{
  // The genesis text of a made-up network.
  inline const std::string genesis = "3c0f8e9d2a1b4c5d6e7f8091a2b3c4d5e6f708192a3b4c5d6e7f8091a2b3c4d5";
  inline const std::string rings_table = "rings-" + genesis;
  inline const std::string blackballs_table = "blackballs2-" + genesis;

  inline crypto::key_image key_image(std::uint32_t n)
  {
    crypto::key_image ki;
    for (std::size_t i = 0; i < sizeof(ki); ++i)
      reinterpret_cast<std::uint8_t*>(&ki)[i] = static_cast<std::uint8_t>((n >> (8 * (i % 4))) + 13 * i);
    return ki;
  }

  inline void fill_key(crypto::chacha_key& key, std::uint8_t seed)
  {
    for (std::size_t i = 0; i < sizeof(key.data); ++i)
      key.data[i] = static_cast<std::uint8_t>(seed * 31 + 7 * i);
  }

  inline std::string raw(const crypto::key_image& ki)
  {
    return std::string(reinterpret_cast<const char*>(&ki), sizeof(ki));
  }

  // libsodium's original ChaCha20 (64-bit nonce) over `in`.
  inline std::string sodium_chacha20(const std::string& in, const std::string& iv, const crypto::chacha_key& key)
  {
    std::string out(in.size(), '\0');
    crypto_stream_chacha20_xor(reinterpret_cast<unsigned char*>(&out[0]),
                               reinterpret_cast<const unsigned char*>(in.data()), in.size(),
                               reinterpret_cast<const unsigned char*>(iv.data()), key.data);
    return out;
  }

  // Runs `body` in a child process (its own LMDB environment, as a second
  // wallet program would have) and answers its exit code: 0 when the body
  // returned 0, 100 when it threw, 128 + n when signal n ended it.
  inline int run_in_child(const std::function<int()>& body)
  {
    const pid_t pid = ::fork();
    if (pid < 0)
      throw std::runtime_error("fork failed");
    if (pid == 0)
    {
      int code = 100;
      try
      {
        code = body();
      }
      catch (const std::exception& e)
      {
        std::fprintf(stderr, "child: %s\n", e.what());
      }
      std::fflush(nullptr);
      ::_exit(code);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (WIFSIGNALED(status))
      return 128 + WTERMSIG(status);
    return WEXITSTATUS(status);
  }

  inline std::string lmdb_tool(const std::vector<std::string>& argv)
  {
    if (::access(("/usr/bin/" + argv[0]).c_str(), X_OK) != 0)
      throw std::runtime_error(argv[0] + " is missing: install the Debian package lmdb-utils (scripts/install-deps)");
    std::vector<std::string> args = argv;
    args[0] = "/usr/bin/" + argv[0];
    const kavrel_test::command_result r = kavrel_test::run_command(args);
    if (r.exit_code != 0)
      throw std::runtime_error(argv[0] + " failed on " + argv.back());
    return r.out;
  }

  // "Entries" of every named table, from mdb_stat -a.
  inline std::map<std::string, std::uint64_t> table_entries(const std::string& dir)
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

  // The map size the environment last committed, from mdb_stat -e.
  inline std::uint64_t map_size(const std::string& dir)
  {
    std::istringstream in(lmdb_tool({"mdb_stat", "-e", dir}));
    std::string line;
    while (std::getline(in, line))
      if (line.find("Map size: ") != std::string::npos)
        return std::stoull(line.substr(line.find("Map size: ") + 10));
    throw std::runtime_error("mdb_stat -e shows no map size");
  }

  // The records of a table in stored order, as (key, value) byte strings
  // (one per duplicate value in a table of duplicates).
  inline std::vector<std::pair<std::string, std::string>> dump(const std::string& dir, const std::string& table)
  {
    std::istringstream in(lmdb_tool({"mdb_dump", "-s", table, dir}));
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
        const std::vector<unsigned char> b = kavrel_test::from_hex(line.substr(1));
        items.emplace_back(b.begin(), b.end());
      }
    }
    std::vector<std::pair<std::string, std::string>> records;
    for (std::size_t i = 0; i + 1 < items.size(); i += 2)
      records.emplace_back(items[i], items[i + 1]);
    return records;
  }
}

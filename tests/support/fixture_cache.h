// Test fixtures kept between runs: chains and transactions that take
// seconds to build live in a folder of their own under the cache root,
// named by a key that follows what could change them (a hash of the
// sources, or of the program's own files), so that every program of a run
// (and the next run of an unchanged tree) reads them back instead of
// building them again. The root is $KAVREL_FIXTURE_CACHE when set
// (the test script points both of its builds at one), else fixture-cache in
// the build folder.
//
// A fixture folder is built under a staging name and renamed into place
// once whole: a folder found under its final name is complete, and a
// crash or a failed build leaves only a staging folder nobody reads. A
// lock file per fixture (under .locks) lets one program build while the
// others that need the fixture wait for its folder.
// A fixture's files hold test keys of the fake chain, nothing else.
#pragma once

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace kavrel_test
{
  std::filesystem::path fixture_cache_root();

  // 16 hex digits of BLAKE2b over `recipe` and every file under `paths`
  // (relative to the source root, or absolute; folders walked in name
  // order, each file's path and bytes hashed).
  std::string fixture_key(const std::vector<std::string>& paths, const std::string& recipe = {});

  // The sources a chain fixture of the node's tests follows from: the
  // libraries, the vendored code and the test support.
  std::vector<std::string> chain_fixture_sources();

  // The folder <root>/<name>-<key>, built first when missing: `build` fills
  // the empty folder it is given, which is then renamed into place (and
  // the folders of the same name under other keys are removed). When
  // `build` throws, its folder is removed and the exception passes on.
  std::filesystem::path cached_fixture(const std::string& name, const std::string& key,
                                       const std::function<void(const std::filesystem::path&)>& build);

  // Numbers (64-bit little-endian) and length-prefixed byte strings, the
  // record format of the cached files.
  class fixture_writer
  {
  public:
    explicit fixture_writer(const std::filesystem::path& file);
    fixture_writer& u64(std::uint64_t v);
    fixture_writer& bytes(const std::string& s);
    template <class T>
    fixture_writer& pod(const T& v)
    {
      return bytes(std::string(reinterpret_cast<const char*>(&v), sizeof(T)));
    }
    template <class T>
    fixture_writer& pods(const std::vector<T>& v)
    {
      u64(v.size());
      for (const T& x : v)
        pod(x);
      return *this;
    }
    // Flushes and throws when anything failed to be written.
    void finish();

  private:
    std::ofstream m_out;
    std::filesystem::path m_file;
  };

  // Throws std::runtime_error on a short or malformed file: a cached file
  // is whole by construction, so a reader that fails points at a bug.
  class fixture_reader
  {
  public:
    explicit fixture_reader(const std::filesystem::path& file);
    std::uint64_t u64();
    std::string bytes();
    template <class T>
    T pod()
    {
      const std::string b = bytes();
      if (b.size() != sizeof(T))
        fail();
      T v;
      std::memcpy(static_cast<void*>(&v), b.data(), sizeof(T));
      return v;
    }
    template <class T>
    std::vector<T> pods()
    {
      std::vector<T> v(static_cast<std::size_t>(u64()));
      for (T& x : v)
        x = pod<T>();
      return v;
    }

  private:
    [[noreturn]] void fail() const;
    std::ifstream m_in;
    std::filesystem::path m_file;
  };
}

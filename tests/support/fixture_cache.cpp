/*
 * Turns source paths and a recipe into a short hash key, then uses that key to name a folder that
 * outlives the program. A caller gets the key from fixture_key and passes it to cached_fixture,
 * which returns the finished folder or builds it under a per-fixture lock and renames it into
 * place. The builder callback can store its data through fixture_writer, and later runs read it
 * with fixture_reader, making the same calls in the same order because the records carry no type
 * tags.
 */
#include "fixture_cache.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <random>
#include <stdexcept>
#include <system_error>

#include "source_tree.h"

namespace fs = std::filesystem;

namespace kavrel_test
{
  fs::path fixture_cache_root()
  {
    // A variable that is set but empty counts as unset.
    if (const char* root = std::getenv("KAVREL_FIXTURE_CACHE"); root && *root)
      return root;
#ifdef KAVREL_BINARY_ROOT
    return fs::path(KAVREL_BINARY_ROOT) / "fixture-cache";
#else
    return fs::temp_directory_path() / "kavrel-fixture-cache";
#endif
  }

  namespace
  {
    void hash_file(crypto_generichash_state& st, const fs::path& file, const std::string& name)
    {
      std::ifstream in(file, std::ios::binary);
      if (!in)
        throw std::runtime_error("fixture source unreadable: " + file.string());
      // The length ahead of the name marks where the name stops and the contents begin, so name
      // "ab" with contents "c" hashes differently from name "a" with contents "bc".
      const std::uint64_t n = name.size();
      crypto_generichash_update(&st, reinterpret_cast<const unsigned char*>(&n), sizeof(n));
      crypto_generichash_update(&st, reinterpret_cast<const unsigned char*>(name.data()), name.size());
      std::vector<char> buf(1 << 16);
      std::uint64_t total = 0;
      // The last, short read sets the fail state but still delivers bytes, which the gcount test
      // lets through. A file of 70000 bytes gives 65536, then 4464, then 0, which ends the loop.
      while (in.read(buf.data(), static_cast<std::streamsize>(buf.size())) || in.gcount() > 0)
      {
        crypto_generichash_update(&st, reinterpret_cast<const unsigned char*>(buf.data()),
                                  static_cast<std::size_t>(in.gcount()));
        total += static_cast<std::uint64_t>(in.gcount());
      }
      // The length follows the bytes because it is counted while reading; it keeps the end of one
      // file apart from the next one's name.
      crypto_generichash_update(&st, reinterpret_cast<const unsigned char*>(&total), sizeof(total));
    }
  }

  std::string fixture_key(const std::vector<std::string>& paths, const std::string& recipe)
  {
    if (sodium_init() < 0)
      throw std::runtime_error("libsodium did not start");
    crypto_generichash_state st;
    // The digest length given here is part of BLAKE2b's own parameters and must equal the size of
    // `out` passed to the final call.
    crypto_generichash_init(&st, nullptr, 0, 8);
    const std::uint64_t n = recipe.size();
    crypto_generichash_update(&st, reinterpret_cast<const unsigned char*>(&n), sizeof(n));
    crypto_generichash_update(&st, reinterpret_cast<const unsigned char*>(recipe.data()), recipe.size());
    const fs::path root = source_dir();
    // Paths are hashed in the order given, so reordering the list changes the key.
    for (const std::string& p : paths)
    {
      // An absolute `p` replaces `root` in this join, which is how paths outside the source tree
      // work.
      const fs::path top = root / p;
      if (fs::is_regular_file(top))
      {
        hash_file(st, top, p);
        continue;
      }
      if (!fs::is_directory(top))
        throw std::runtime_error("fixture source missing: " + top.string());
      std::vector<fs::path> files;
      for (const auto& e : fs::recursive_directory_iterator(top))
        if (e.is_regular_file())
          files.push_back(e.path());
      // Directory iteration has no fixed order, so the list is sorted to keep the key stable.
      // Paths compare component by component: "a/z" comes before "a.b", although plain string
      // order would reverse them.
      std::sort(files.begin(), files.end());
      for (const fs::path& f : files)
        hash_file(st, f, fs::relative(f, root).generic_string());
    }
    unsigned char out[8];
    crypto_generichash_final(&st, out, sizeof(out));
    // Eight bytes make 16 hex digits, plus one place for the terminating null.
    char hex[2 * sizeof(out) + 1];
    return sodium_bin2hex(hex, sizeof(hex), out, sizeof(out));
  }

  std::vector<std::string> chain_fixture_sources() { return {"src", "contrib", "external", "tests/support"}; }

  fs::path cached_fixture(const std::string& name, const std::string& key,
                          const std::function<void(const fs::path&)>& build)
  {
    const fs::path root = fixture_cache_root();
    const fs::path folder = root / (name + "-" + key);
    if (fs::is_directory(folder))
      return folder;
    fs::create_directories(root / ".locks");
    // One builder at a time: the others wait here and then find its folder.
    // The lock goes with the process, so a builder that dies frees it.
    struct held_lock
    {
      int fd;
      // Closing the descriptor releases the lock on every way out, exceptions included. O_CLOEXEC
      // keeps a program executed during the build from inheriting the descriptor and holding the
      // lock longer.
      ~held_lock()
      {
        if (fd >= 0)
          ::close(fd);
      }
    } lock{::open((root / ".locks" / (name + "-" + key)).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644)};
    if (lock.fd >= 0)
      while (::flock(lock.fd, LOCK_EX) != 0 && errno == EINTR)
        ;
    // Looks again now that the lock is held: the first look may predate another builder's rename,
    // and without this one each waiter would build the fixture again.
    if (fs::is_directory(folder))
      return folder;
    std::random_device rd;
    // Staging lies under the same root as the final folder so that the rename is a move within one
    // directory. The process id and random number keep builders apart even when the lock could not
    // be opened.
    const fs::path staging =
        root / (".staging-" + name + "-" + key + "-" + std::to_string(::getpid()) + "-" + std::to_string(rd()));
    fs::create_directories(staging);
    try
    {
      build(staging);
    }
    catch (...)
    {
      // The non-throwing overload keeps a failed removal from replacing the build's own exception.
      std::error_code ec;
      fs::remove_all(staging, ec);
      throw;
    }
    std::error_code ec;
    fs::rename(staging, folder, ec);
    if (ec)
    {
      // Another program put its folder there first (where the lock could
      // not be taken): that one is used.
      std::error_code ignored;
      fs::remove_all(staging, ignored);
      if (!fs::is_directory(folder))
        throw std::system_error(ec, "cannot put the fixture " + folder.string() + " in place");
      return folder;
    }
    // What older sources left under this name is never read again.
    const std::string prefix = name + "-";
    for (const auto& e : fs::directory_iterator(root, ec))
    {
      const std::string other = e.path().filename().string();
      // For "chain" and a 16-digit key only names of 22 characters match, which spares
      // "chain-notes" (11) and "chainz-" plus a key (23). The hex test spares names of the right
      // length whose tail is not a key.
      if (other != folder.filename().string() && other.size() == prefix.size() + key.size() &&
          e.is_directory() &&
          other.compare(0, prefix.size(), prefix) == 0 &&
          other.find_first_not_of("0123456789abcdef", prefix.size()) == std::string::npos)
      {
        std::error_code ignored;
        fs::remove_all(e.path(), ignored);
      }
    }
    return folder;
  }

  fixture_writer::fixture_writer(const fs::path& file) : m_out(file, std::ios::binary), m_file(file)
  {
    if (!m_out)
      throw std::runtime_error("cannot write " + file.string());
  }

  fixture_writer& fixture_writer::u64(std::uint64_t v)
  {
    // Shifts fix the byte order whatever the host's: 0x0102 is stored as 02 01 and six zero bytes.
    unsigned char b[8];
    for (int i = 0; i < 8; ++i)
      b[i] = static_cast<unsigned char>(v >> (8 * i));
    m_out.write(reinterpret_cast<const char*>(b), sizeof(b));
    return *this;
  }

  fixture_writer& fixture_writer::bytes(const std::string& s)
  {
    u64(s.size());
    m_out.write(s.data(), static_cast<std::streamsize>(s.size()));
    return *this;
  }

  void fixture_writer::finish()
  {
    // Single writes go unchecked because a stream's error state sticks; the test after close also
    // catches what fails while the last buffered bytes go out.
    m_out.flush();
    m_out.close();
    if (!m_out)
      throw std::runtime_error("cannot write " + m_file.string());
  }

  fixture_reader::fixture_reader(const fs::path& file) : m_in(file, std::ios::binary), m_file(file)
  {
    if (!m_in)
      fail();
  }

  std::uint64_t fixture_reader::u64()
  {
    unsigned char b[8];
    if (!m_in.read(reinterpret_cast<char*>(b), sizeof(b)))
      fail();
    std::uint64_t v = 0;
    for (int i = 0; i < 8; ++i)
      v |= std::uint64_t(b[i]) << (8 * i);
    return v;
  }

  std::string fixture_reader::bytes()
  {
    const std::uint64_t n = u64();
    // The length is checked before the string is allocated, so a corrupt prefix cannot ask for a
    // huge buffer. Exactly 2^30 still passes.
    if (n > (std::uint64_t(1) << 30))
      fail();
    std::string s(n, '\0');
    if (n && !m_in.read(s.data(), static_cast<std::streamsize>(n)))
      fail();
    return s;
  }

  void fixture_reader::fail() const { throw std::runtime_error("cached fixture file cut short or malformed: " + m_file.string()); }
}

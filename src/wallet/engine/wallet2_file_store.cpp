// Storing the wallet to its files or moving it to a new path, rewriting the
// keys file under a name and password, and writing a watch-only copy.
#include "wallet/engine/wallet2.h"

#include <boost/filesystem/operations.hpp>
#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "file_io_utils.h"
#include "log.h"
#include "string_tools.h"
#include "wallet/errors/wallet_errors.h"

#undef QUEX_DEFAULT_LOG_CATEGORY
#define QUEX_DEFAULT_LOG_CATEGORY "wallet.wallet2"

namespace tools
{
  namespace
  {
    namespace fs = boost::filesystem;

    void remove_file(const std::string& name)
    {
      if (!fs::remove(name))
        MERROR("error removing file: " << name);
    }

    bool exists_quietly(const std::string& name)
    {
      boost::system::error_code ec;
      return fs::exists(name, ec) && !ec;
    }

    // A write of `file` that failed: the system's reason (a full disk says
    // so) when the write left one in `err`, else the name alone.
    [[noreturn]] void raise_save_error(const std::string& file, int err)
    {
      if (err != 0)
        RAISE_WALLET_ERROR(error::file_save_error, file, std::error_code(err, std::generic_category()));
      RAISE_WALLET_ERROR(error::file_save_error, file);
    }

    // The wallet's file names, put back unless the change they were part of
    // completes.
    class file_names_guard
    {
    public:
      explicit file_names_guard(std::string& keys, std::string& wallet, std::string& mms)
        : m_keys(keys), m_wallet(wallet), m_mms(mms), m_old_keys(keys), m_old_wallet(wallet), m_old_mms(mms)
      {
      }
      ~file_names_guard()
      {
        if (m_commit)
          return;
        m_keys = m_old_keys;
        m_wallet = m_old_wallet;
        m_mms = m_old_mms;
      }
      void commit() { m_commit = true; }

    private:
      std::string &m_keys, &m_wallet, &m_mms;
      const std::string m_old_keys, m_old_wallet, m_old_mms;
      bool m_commit = false;
    };
  }

  std::string wallet2::make_background_keys_file_name(const std::string& wallet_file)
  {
    return wallet_file + ".background.keys";
  }

  void wallet2::remove_stale_temporaries() const
  {
    const std::string& wallet_file = m_identity.m_wallet_file;
    if (wallet_file.empty() || m_identity.m_files_read_only)
      return;
    // The wallet holds its lock: no other program writes these names now,
    // so a temporary of a writer that no longer runs is a store that died.
    std::size_t removed = 0;
    for (const std::string& file : {wallet_file, m_identity.m_keys_file, wallet_file + ".address.txt",
                                    m_identity.m_mms_file, wallet_file + ".background",
                                    make_background_keys_file_name(wallet_file)})
      removed += quex::file_io_utils::remove_stale_temporaries(file);
    if (removed != 0)
      MWARNING("Removed " << removed << " temporary files left by an interrupted store of " << wallet_file);
  }

  void wallet2::store()
  {
    if (!m_identity.m_wallet_file.empty())
      store_to("", quex::wipeable_string(), false);
  }

  void wallet2::store_to(const std::string& path, const quex::wipeable_string& password, bool force_rewrite_keys)
  {
    store_files(path, force_rewrite_keys, [&](const std::string& keys_file) {
      return store_keys(keys_file, password, m_identity.m_watch_only);
    });
  }

  void wallet2::store_files(const std::string& path, bool force_rewrite_keys,
                            const std::function<bool(const std::string& keys_file)>& write_keys)
  {
    RAISE_WALLET_ERROR_IF(m_identity.m_open_failed, error::wallet_internal_error,
                          "the wallet did not open whole from \"" + m_identity.m_wallet_file +
                            "\": its files are left as they are");
    RAISE_WALLET_ERROR_IF(m_identity.m_files_read_only, error::wallet_internal_error,
                          "the wallet \"" + m_identity.m_wallet_file +
                            "\" is open for reading only: its files are left as they are");
    remove_stale_temporaries();
    trim_hashchain();

    const bool had_old_wallet_files = !m_identity.m_wallet_file.empty();
    RAISE_WALLET_ERROR_IF(!had_old_wallet_files && path.empty(), error::wallet_internal_error,
                          "Cannot resave wallet to current file since wallet was not loaded from file to begin with");

    // A path naming a keys file stands for its wallet: "w.keys" is the
    // wallet "w", whose keys file a move must not delete after writing it.
    std::string target_keys, target_wallet, target_mms;
    file_names_of(path, target_keys, target_wallet, target_mms);
    bool same_file = true;
    if (!path.empty())
      same_file = had_old_wallet_files && fs::canonical(m_identity.m_wallet_file).string() ==
                                            fs::weakly_canonical(target_wallet).string();
    RAISE_WALLET_ERROR_IF(!path.empty() && m_background.m_is_background_wallet && !same_file,
                          error::wallet_internal_error, "Cannot save background wallet files to a different location");

    if (same_file && m_background.m_background_sync_type == BackgroundSyncCustomPassword &&
        m_background.m_background_syncing && !m_background.m_is_background_wallet)
    {
      // Memory holds neither the user data nor the cache key now: the
      // wallet's own files keep what was stored at the start, and only the
      // background cache is written. Its failure is the store's failure: a
      // caller told "stored" must find the scan on disk.
      RAISE_WALLET_ERROR_IF(!m_identity.m_custom_background_key, error::wallet_internal_error,
                            "Custom background key not set");
      store_background_cache(*m_identity.m_custom_background_key, false);
      return;
    }

    if (!same_file)
    {
      const fs::path parent = fs::path(target_wallet).parent_path();
      if (!parent.empty() && !fs::exists(parent))
      {
        boost::system::error_code ec;
        if (!fs::create_directories(parent, ec) && ec)
          throw std::logic_error(ec.message());
      }
    }

    // Most of a large cache goes to its temporary file while it is
    // serialized, so that the disk works beside the serializing and the
    // sync at the end waits only for the last of it; the rest is written
    // where the whole cache was, after the keys file. Nothing has the
    // cache's name before the rename below, and a store that stops short
    // of it takes the temporary file away with it.
    quex::file_io_utils::file_replacement cache_file(same_file ? m_identity.m_wallet_file : target_wallet);
    int cache_file_error = cache_file.opened() ? 0 : errno;
    const auto put_cache = [&](std::uint64_t at, const char* bytes, std::size_t size) {
      if (cache_file.write_at(at, bytes, size))
        return true;
      cache_file_error = errno;
      return false;
    };
    std::string& cache_bytes = m_cache_file_buffer;
    wallet2_records::cache_file_range put_early;
    const bool cache_built = cache_file.opened() ? cache_file_bytes(cache_bytes, put_cache, &put_early)
                                                 : cache_file_bytes(cache_bytes);
    RAISE_WALLET_ERROR_IF(!cache_built, error::wallet_internal_error, "failed to generate wallet cache data");

    const std::string old_file = m_identity.m_wallet_file;
    const std::string old_keys_file = m_identity.m_keys_file;
    const std::string old_address_file = old_file + ".address.txt";
    const std::string old_mms_file = m_identity.m_mms_file;

    // The names move with the keys file: only once it has been written at
    // the new place do they point there.
    file_names_guard names(m_identity.m_keys_file, m_identity.m_wallet_file, m_identity.m_mms_file);
    if (!same_file || force_rewrite_keys)
    {
      if (!same_file)
        prepare_file_names(path);
      errno = 0;
      if (!write_keys(m_identity.m_keys_file))
        raise_save_error(m_identity.m_keys_file, errno);
    }
    names.commit();

    if (!same_file && had_old_wallet_files)
    {
      if (exists_quietly(old_address_file))
      {
        const std::string address = m_identity.m_account.get_public_address_str(m_identity.m_nettype);
        const std::string address_file = m_identity.m_wallet_file + ".address.txt";
        errno = 0;
        if (!write_file(address_file, address, true, nullptr))
          raise_save_error(address_file, errno);
        remove_file(old_address_file);
      }
      remove_file(old_keys_file);
      if (exists_quietly(old_mms_file))
        remove_file(old_mms_file);
    }

    // The cache, like every file, goes through a synced temporary file and
    // a rename: a crash leaves the old cache or the new one.
    const bool written = cache_file_error == 0 && put_cache(0, cache_bytes.data(), put_early.from) &&
                         put_cache(put_early.to, cache_bytes.data() + put_early.to,
                                   cache_bytes.size() - put_early.to) &&
                         cache_file.commit(cache_bytes.size(), nullptr);
    if (!written)
    {
      const int err = cache_file_error != 0 ? cache_file_error : errno;
      MERROR("Failed to write wallet file: " << m_identity.m_wallet_file << ": " << std::strerror(err));
      raise_save_error(m_identity.m_wallet_file, err);
    }
    // A store that fails to write its state file fails the wallet's store.
    if (m_message_store.get_active())
      m_message_store.write_to_file(get_multisig_wallet_state(), m_identity.m_mms_file);
    // The cache is under the current key now: the key of a password before
    // it is no longer needed, and the next keys file leaves it out.
    m_identity.m_previous_cache_key.reset();
    if (!same_file && had_old_wallet_files)
      remove_file(old_file);

    // The background cache follows the wallet. The wallet itself is stored
    // by now; a failure here leaves the background wallet at its older
    // state, which the next store or open brings up to date.
    if (m_background.m_background_sync_type == BackgroundSyncCustomPassword && !m_background.m_background_syncing &&
        !m_background.m_is_background_wallet)
    {
      try
      {
        RAISE_WALLET_ERROR_IF(!m_identity.m_custom_background_key, error::wallet_internal_error,
                              "Custom background key not set");
        store_background_cache(*m_identity.m_custom_background_key, true);
      }
      catch (const std::exception& e)
      {
        MERROR("Failed to update background cache: " << e.what());
      }
    }
  }

  void wallet2::rewrite(const std::string& wallet_name, const quex::wipeable_string& password)
  {
    if (wallet_name.empty())
      return;
    RAISE_WALLET_ERROR_IF(m_background.m_background_syncing || m_background.m_is_background_wallet,
                          error::wallet_internal_error, "cannot change wallet settings from background wallet");

    file_names_guard names(m_identity.m_keys_file, m_identity.m_wallet_file, m_identity.m_mms_file);
    prepare_file_names(wallet_name);
    const std::string& m_keys_file = m_identity.m_keys_file;  // the name the raise logs
    boost::system::error_code ignored_ec;
    RAISE_WALLET_ERROR_IF(!boost::filesystem::exists(m_keys_file, ignored_ec), error::file_not_found, m_keys_file);
    const bool r = store_keys(m_keys_file, password, m_identity.m_watch_only);
    RAISE_WALLET_ERROR_IF(!r, error::file_save_error, m_keys_file);
    names.commit();
  }

  void wallet2::write_watch_only_wallet(const std::string& wallet_name, const quex::wipeable_string& password,
                                        std::string& new_keys_filename)
  {
    // A copy beside the wallet: the wallet itself keeps its names and lock.
    std::string keys_file, wallet_file, mms_file;
    file_names_of(wallet_name, keys_file, wallet_file, mms_file);
    new_keys_filename = wallet_file + "-watchonly.keys";
    const bool watch_only_keys_file_exists = exists_quietly(new_keys_filename);
    RAISE_WALLET_ERROR_IF(watch_only_keys_file_exists, error::file_save_error, new_keys_filename);
    const bool r = store_keys(new_keys_filename, password, true);
    RAISE_WALLET_ERROR_IF(!r, error::file_save_error, new_keys_filename);
  }
}

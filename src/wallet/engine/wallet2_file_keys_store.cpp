// The keys file on disk: building the enciphered document, replacing the
// file in one step with the wallet's lock handed over to the new file, the
// ASCII armour of every file the wallet writes whole, and reading them back.
#include "wallet/engine/wallet2.h"

#include <cerrno>
#include <cstring>
#include <memory>

#include <openssl/bio.h>
#include <openssl/crypto.h>
#include <openssl/pem.h>

#include "file_io_utils.h"
#include "log.h"
#include "memwipe.h"
#include "wallet/errors/wallet_errors.h"
#include "wallet/files/keys_document.h"

#undef QUEX_DEFAULT_LOG_CATEGORY
#define QUEX_DEFAULT_LOG_CATEGORY "wallet.wallet2"

namespace tools
{
  namespace
  {
    constexpr char ascii_armour_label[] = "KavrelAsciiDataV1";

    struct bio_deleter
    {
      void operator()(BIO* bio) const { BIO_free(bio); }
    };
    using bio_ptr = std::unique_ptr<BIO, bio_deleter>;

    // One PEM block with an empty header: a begin line, the base64 in lines
    // of 64 characters, an end line.
    bool armour(const std::string& binary, std::string& text)
    {
      bio_ptr bio(BIO_new(BIO_s_mem()));
      if (!bio)
        return false;
      if (PEM_write_bio(bio.get(), ascii_armour_label, "", reinterpret_cast<const unsigned char*>(binary.data()),
                        static_cast<long>(binary.size())) <= 0)
        return false;
      char* data = nullptr;
      const long size = BIO_get_mem_data(bio.get(), &data);
      if (size < 0)
        return false;
      text.assign(data, static_cast<std::size_t>(size));
      return true;
    }

    // The first PEM block of the text, whatever its label.
    bool unarmour(const std::string& text, std::string& binary)
    {
      bio_ptr bio(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())));
      if (!bio)
        return false;
      char* name = nullptr;
      char* header = nullptr;
      unsigned char* data = nullptr;
      long size = 0;
      const int ok = PEM_read_bio(bio.get(), &name, &header, &data, &size);
      bool result = false;
      if (ok > 0 && size >= 0)
      {
        try
        {
          binary.assign(reinterpret_cast<const char*>(data), static_cast<std::size_t>(size));
          result = true;
        }
        catch (const std::bad_alloc&)
        {
          binary.clear();
        }
      }
      else
        binary.clear();
      OPENSSL_free(name);
      OPENSSL_free(header);
      if (data)
        OPENSSL_clear_free(data, static_cast<std::size_t>(size));
      return result;
    }
  }

  boost::optional<wallet2::keys_file_data> wallet2::get_keys_file_data(const crypto::chacha_key& key, bool watch_only,
                                                                      bool background_keys_file) const
  {
    quillstone::account_base account = m_identity.m_account;
    if (keys_encrypted_in_memory())
    {
      // The view key is readable while the spend key is enciphered: give it
      // its key stream back, then decipher all alike.
      account.decrypt_viewkey(key);
      account.decrypt_keys(key);
    }
    if (watch_only || background_keys_file)
      account.forget_spend_key();
    account.encrypt_keys(key);

    wallet2_records::keys_settings settings = current_keys_settings();
    if (!wallet2_records::store_account_record(account, settings.key_data))
    {
      MERROR("failed to serialize wallet keys");
      return boost::none;
    }
    settings.watch_only = watch_only || m_identity.m_watch_only;
    if (m_background.m_background_sync_type != BackgroundSyncCustomPassword || background_keys_file)
      settings.custom_background_key.reset();
    if (background_keys_file)
      settings.previous_cache_key.reset();

    std::string json;
    wipe_contents_on_exit<std::string> wipe_json(json);
    if (!wallet2_records::write_keys_document(settings, m_identity.m_nettype, json))
      return boost::none;
    // Sealed under a key of its own, derived from the document's key: a
    // reader tells a damaged keys file from a wrong password.
    crypto::chacha_key digest_key;
    derive_domain_key(key, keys_document_digest_key_domain, digest_key);
    if (!wallet2_records::seal_keys_document(json, digest_key))
    {
      MERROR("failed to seal wallet keys");
      return boost::none;
    }

    keys_file_data data;
    m_services.random_bytes(sizeof(data.iv.data), data.iv.data);
    data.account_data.resize(json.size());
    crypto::chacha20(json.data(), json.size(), key, data.iv, &data.account_data[0]);
    return data;
  }

  boost::optional<wallet2::keys_file_data> wallet2::get_keys_file_data(const quex::wipeable_string& password,
                                                                      bool watch_only)
  {
    crypto::chacha_key key;
    derive_password_key(password, key);
    verify_password_with_cached_key(key);
    return get_keys_file_data(key, watch_only, false);
  }

  bool wallet2::store_keys(const std::string& keys_file_name, const quex::wipeable_string& password,
                           bool watch_only)
  {
    const boost::optional<keys_file_data> data = get_keys_file_data(password, watch_only);
    if (!data)
    {
      MERROR("failed to generate wallet keys data");
      return false;
    }
    return store_keys_file_data(keys_file_name, *data, false);
  }

  bool wallet2::store_keys(const std::string& keys_file_name, const crypto::chacha_key& key, bool watch_only,
                           bool background_keys_file)
  {
    const boost::optional<keys_file_data> data = get_keys_file_data(key, watch_only, background_keys_file);
    if (!data)
    {
      MERROR("failed to generate wallet keys data");
      return false;
    }
    return store_keys_file_data(keys_file_name, *data, background_keys_file);
  }

  bool wallet2::store_keys_file_data(const std::string& keys_file_name, const keys_file_data& keys_file_data,
                                     bool background_keys_file)
  {
    std::string bytes;
    if (!wallet2_records::dump_keys_file_data_to_str(keys_file_data, bytes))
    {
      MERROR("failed to generate wallet keys file " << keys_file_name);
      return false;
    }
    return replace_keys_file(keys_file_name, bytes, false, background_keys_file);
  }

  bool wallet2::replace_keys_file(const std::string& keys_file_name, const std::string& bytes, bool as_stored,
                                  bool background_keys_file)
  {
    if (m_identity.m_open_failed)
    {
      MERROR("The wallet did not open whole: " << keys_file_name << " is not written");
      return false;
    }
    if (m_identity.m_files_read_only)
    {
      MERROR("The wallet is open for reading only: " << keys_file_name << " is not written");
      return false;
    }
    // The file that carries the wallet's lock gets it before it takes the
    // name: the new file is locked first, renamed over the old one, and only
    // then is the old lock (on the file now gone) released. Another program
    // opening the name meets a lock at every moment. A copy under another
    // name (a watch-only copy) leaves the wallet's own lock alone.
    const bool carries_lock = background_keys_file ||
                              (!m_identity.m_wallet_file.empty() && keys_file_name == m_identity.m_keys_file);
    std::unique_ptr<file_locker> new_lock;
    const auto lock_new_file = [&](const std::string& temp) {
      if (!carries_lock)
        return true;
      new_lock = std::make_unique<file_locker>(temp);
      if (!new_lock->locked())
      {
        MERROR("failed to lock the new wallet keys file for " << keys_file_name);
        return false;
      }
      return true;
    };
    // A wallet being created takes its keys file's name only while it is
    // free: another creator of the same name that got there first keeps it.
    const bool new_file =
      m_identity.m_creating_files && !m_identity.m_created_keys_file && carries_lock && !background_keys_file;
    if (!write_file(keys_file_name, bytes, as_stored, lock_new_file, new_file))
    {
      // The caller reads why from errno.
      const int err = errno;
      RAISE_WALLET_ERROR_IF(new_file && err == EEXIST, error::file_exists, keys_file_name);
      MERROR("failed to update wallet keys file " << keys_file_name);
      errno = err;
      return false;
    }
    if (new_file)
      m_identity.m_created_keys_file = true;
    if (carries_lock)
    {
      if (background_keys_file)
        m_background.m_background_keys_file_locker = std::move(new_lock);
      else
        m_background.m_keys_file_locker = std::move(new_lock);
    }
    return true;
  }

  bool wallet2::write_file(const std::string& path, const std::string& binary, bool is_printable,
                           const std::function<bool(const std::string&)>& before_rename, bool new_file) const
  {
    std::string armoured;
    wipe_contents_on_exit<std::string> wipe_armoured(armoured);
    const bool ascii = !is_printable && m_settings.m_export_format != Binary;
    if (ascii && !armour(binary, armoured))
    {
      MERROR("Failed to armour wallet file: " << path);
      return false;
    }
    const std::string& bytes = ascii ? armoured : binary;
    const bool written = new_file ? quex::file_io_utils::save_string_to_new_file(path, bytes, before_rename)
                                  : quex::file_io_utils::save_string_to_file(path, bytes, before_rename);
    if (!written)
    {
      const int err = errno;
      MERROR("Failed to write wallet file: " << path << ": " << std::strerror(err));
      errno = err;
      return false;
    }
    return true;
  }

  bool wallet2::save_to_file(const std::string& path_to_file, const std::string& binary, bool is_printable) const
  {
    return write_file(path_to_file, binary, is_printable, nullptr);
  }

  bool wallet2::load_from_file(const std::string& path_to_file, std::string& target_str, std::size_t max_size,
                               const std::function<bool(const std::string&)>& binary_as_read)
  {
    std::string contents;
    if (!quex::file_io_utils::load_file_to_string(path_to_file, contents, max_size))
      return false;
    // The label anywhere in the file decides that it is armoured: a binary
    // file holding the same bytes by chance does not decode, and says so.
    // The search costs a pass over the file, as long as deciphering it: a
    // caller whose binary form tells itself apart (text never has it)
    // spares a file of that form the search.
    if ((binary_as_read && binary_as_read(contents)) || contents.find(ascii_armour_label) == std::string::npos)
    {
      target_str = std::move(contents);
      return true;
    }
    const bool ok = unarmour(contents, target_str);
    wipe_contents(contents);
    return ok;
  }

  bool wallet2::load_keys(const std::string& keys_file_name, const quex::wipeable_string& password)
  {
    std::string keys_file_buf;
    wipe_contents_on_exit<std::string> wipe_buf(keys_file_buf);
    const bool read = load_from_file(keys_file_name, keys_file_buf);
    RAISE_WALLET_ERROR_IF(!read, error::file_read_error, keys_file_name);

    // A file that is no keys file at all is named as such.
    wallet2_records::keys_file_data envelope;
    RAISE_WALLET_ERROR_IF(!wallet2_records::parse_keys_file_data(quex::strspan(keys_file_buf), envelope),
                          error::wallet_internal_error, "internal error: failed to deserialize \"" + keys_file_name + '"');
    boost::optional<crypto::chacha_key> key;
    const bool loaded = load_keys_buf(keys_file_buf, password, key);
    if (loaded && key && !m_identity.m_files_read_only)
    {
      // The file held its secret keys plain: write them enciphered (unless
      // the wallet is only read: the older form loads as well). The
      // loader has already set the keys up as the wallet keeps them in
      // memory (enciphered once, in ask-password mode 2), which is the state
      // the writer expects; the wallet's lock passes to the rewritten file.
      if (!store_keys(keys_file_name, password, m_identity.m_watch_only))
        MERROR("Error saving keys file with encrypted keys, not fatal");
    }
    return loaded;
  }

  bool wallet2::load_keys_buf(const std::string& keys_buf, const quex::wipeable_string& password)
  {
    boost::optional<crypto::chacha_key> key;
    return load_keys_buf(keys_buf, password, key);
  }
}

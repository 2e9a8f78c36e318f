// Loading a keys file: deciphering it in whichever form it has (the current
// document, a background-sync keys file, the oldest form with a bare account
// record), checking the keys, binding a key device, and only then taking the
// result into the wallet; and checking a password against a keys file.
#include "wallet/engine/wallet2.h"

#include <cstring>

#include "log.h"
#include "memwipe.h"
#include "quillstone_basic/address_text.h"
#include "quillstone_basic/amount_text.h"
#include "wallet/errors/wallet_errors.h"
#include "wallet/files/keys_document.h"

#undef QUEX_DEFAULT_LOG_CATEGORY
#define QUEX_DEFAULT_LOG_CATEGORY "wallet.wallet2"

namespace tools
{
  namespace
  {
    // A keys file's payload in the clear, with the key that opened it.
    struct deciphered_keys
    {
      std::string plain;
      crypto::chacha_key key;
      bool background = false;  // opened with the background keys-file key

      ~deciphered_keys() { wipe_contents(plain); }
    };

    void apply_stream(bool chacha8, const wallet2_records::keys_file_data& envelope, const crypto::chacha_key& key,
                      std::string& plain)
    {
      const std::string& cipher = envelope.account_data;
      plain.assign(cipher.size(), '\0');
      if (cipher.empty())
        return;
      if (chacha8)
        crypto::chacha8(cipher.data(), cipher.size(), key, envelope.iv, &plain[0]);
      else
        crypto::chacha20(cipher.data(), cipher.size(), key, envelope.iv, &plain[0]);
    }

    // Whether a plaintext is the keys document, whatever is wrong with it
    // inside: an object, a text nesting deeper than any document (which the
    // reader then refuses), or a text that ends as a sealed document does
    // (which the seal check then refuses when it is damaged). Noise from a
    // wrong key is none of them.
    bool is_document(const std::string& plain)
    {
      const wallet2_records::json_text form = wallet2_records::classify_json(plain);
      return form == wallet2_records::json_text::object || form == wallet2_records::json_text::too_deep ||
             wallet2_records::ends_as_sealed_document(plain);
    }

    // A sealed document whose seal fails is refused whole, by the file's
    // name; one from before seals reads as it is.
    void check_seal(const deciphered_keys& opened, const std::string& keys_file)
    {
      crypto::chacha_key digest_key;
      derive_domain_key(opened.key, keys_document_digest_key_domain, digest_key);
      const bool damaged = wallet2_records::check_keys_document_seal(opened.plain, digest_key) ==
                           wallet2_records::document_seal::damaged;
      RAISE_WALLET_ERROR_IF(damaged, error::file_damaged, keys_file);
    }

    // The document under ChaCha20 and the password key; else the oldest
    // form (ChaCha8, a bare account record); else a background-sync keys
    // file (ChaCha20 under the background key). Under a wrong password all
    // three are noise, which the caller finds when the account record does
    // not load.
    void decipher(const wallet2_records::keys_file_data& envelope, const quex::wipeable_string& password,
                  std::uint64_t kdf_rounds, deciphered_keys& out)
    {
      crypto::generate_chacha_key(password.data(), password.size(), out.key, kdf_rounds);
      apply_stream(false, envelope, out.key, out.plain);
      if (is_document(out.plain))
        return;
      apply_stream(true, envelope, out.key, out.plain);
      wallet2_records::account_key_record probe;
      if (wallet2_records::load_account_record(quex::strspan(out.plain), probe))
        return;
      derive_background_keys_file_key(password, out.key, kdf_rounds);
      apply_stream(false, envelope, out.key, out.plain);
      out.background = is_document(out.plain);
    }

    bool keys_match(const quillstone::account_keys& keys, bool check_spend_key, hw::device& hwdev)
    {
      if (!hwdev.verify_keys(keys.m_view_secret_key, keys.m_account_address.m_view_public_key))
        return false;
      return !check_spend_key ||
             hwdev.verify_keys(keys.m_spend_secret_key, keys.m_account_address.m_spend_public_key);
    }
  }

  void wallet2::bind_keys_device(quillstone::account_base& account, std::int32_t device_type,
                                 const std::string& device_name, const std::string& derivation_path)
  {
    MWARNING("Account on device. Initing device...");
    hw::device& hwdev = find_device(device_name);
    RAISE_WALLET_ERROR_IF(!hwdev.set_name(device_name), error::wallet_internal_error,
                          "Could not set device name " + device_name);
    hwdev.set_network_type(m_identity.m_nettype);
    hwdev.set_derivation_path(derivation_path);
    hwdev.set_callback(get_device_callback());
    RAISE_WALLET_ERROR_IF(!hwdev.init(), error::wallet_internal_error,
                          "Could not initialize the device " + device_name);
    RAISE_WALLET_ERROR_IF(!hwdev.connect(), error::wallet_internal_error,
                          "Could not connect to the device " + device_name);
    account.set_device(hwdev);

    const quillstone::account_public_address& wallet_address = account.get_keys().m_account_address;
    quillstone::account_public_address device_address{};
    bool have_address = false;
    if (device_type == hw::device::cold_signing)
    {
      if (hw::device_cold* cold = dynamic_cast<hw::device_cold*>(&hwdev))
      {
        RAISE_WALLET_ERROR_IF(!cold->get_public_address_with_no_passphrase(device_address),
                              error::wallet_internal_error, "Cannot get a device address");
        if (device_address == wallet_address)
        {
          MWARNING("Wallet opened with an empty passphrase");
          cold->set_use_empty_passphrase(true);
          have_address = true;
        }
        else
        {
          MWARNING("Wallet opening with an empty passphrase failed. Retry again: " << 1);
          cold->reset_session();
        }
      }
    }
    if (!have_address)
      RAISE_WALLET_ERROR_IF(!hwdev.get_public_address(device_address), error::wallet_internal_error,
                            "Cannot get a device address");
    RAISE_WALLET_ERROR_IF(
      !(device_address == wallet_address), error::wallet_internal_error,
      "Device wallet does not match wallet address. If the device uses the passphrase feature, please check whether "
      "the passphrase was entered correctly (it may have been misspelled - different passphrases generate different "
      "wallets, passphrase is case-sensitive). Device address: " +
        quillstone::get_account_address_as_str(m_identity.m_nettype, false, device_address) +
        ", wallet address: " + quillstone::get_account_address_as_str(m_identity.m_nettype, false, wallet_address));
    MWARNING("Device inited...");
  }

  bool wallet2::load_keys_buf(const std::string& keys_buf, const quex::wipeable_string& password,
                              boost::optional<crypto::chacha_key>& key_out)
  {
    wallet2_records::keys_file_data envelope;
    RAISE_WALLET_ERROR_IF(!wallet2_records::parse_keys_file_data(quex::strspan(keys_buf), envelope),
                          error::wallet_internal_error, "internal error: failed to deserialize keys buffer");

    deciphered_keys opened;
    decipher(envelope, password, m_identity.m_kdf_rounds, opened);
    check_seal(opened, m_identity.m_keys_file);

    // Everything is read into temporaries and taken into the wallet only
    // once the keys have loaded and checked: a wrong password or a damaged
    // file leaves the wallet (and the process's decimal point) as it was.
    wallet2_records::keys_settings settings = current_keys_settings();
    bool oldest_form = false;
    const wallet2_records::json_text form = wallet2_records::classify_json(opened.plain);
    if (form == wallet2_records::json_text::not_json)
    {
      settings = wallet2_records::oldest_form_settings(settings);
      settings.key_data = opened.plain;
      oldest_form = true;
    }
    else
    {
      RAISE_WALLET_ERROR_IF(form == wallet2_records::json_text::other_value, error::wallet_internal_error,
                            "invalid password");
      // A document nesting too deep is refused here, unparsed.
      if (!wallet2_records::read_keys_document(opened.plain, m_identity.m_nettype, opened.background, settings))
        return false;
    }

    wallet2_records::account_key_record record;
    const bool record_loaded = wallet2_records::load_account_record(quex::strspan(settings.key_data), record);
    RAISE_WALLET_ERROR_IF(!record_loaded, error::invalid_password);
    quillstone::account_base account;
    account.set_keys(record.m_keys);
    account.set_createtime(record.m_creation_timestamp);

    switch (settings.key_on_device)
    {
      case hw::device::software:
        break;
      case hw::device::ledger:
      case hw::device::cold_signing:
        bind_keys_device(account, settings.key_on_device, settings.device_name, settings.device_derivation_path);
        break;
      default:
        RAISE_WALLET_ERROR(error::wallet_internal_error, "hardware device not supported");
    }

    if (settings.encrypted_secret_keys)
      account.decrypt_keys(opened.key);

    hw::device& hwdev = account.get_device();
    const bool check_spend_key = !settings.watch_only && !settings.multisig &&
                                 hwdev.get_protocol() != hw::device::cold_protocol && !opened.background;
    const bool matching = keys_match(account.get_keys(), check_spend_key, hwdev);
    RAISE_WALLET_ERROR_IF(!matching, error::wallet_files_doesnt_correspond, m_identity.m_keys_file,
                          m_identity.m_wallet_file);

    // Commit. The decimal point goes first: it is the one step that can
    // still refuse, and it refuses before anything changed.
    quillstone::set_default_decimal_point(static_cast<unsigned int>(settings.default_decimal_point));
    apply_keys_settings(settings);
    m_identity.m_account = account;
    m_background.m_is_background_wallet = opened.background;
    m_background.m_background_syncing = opened.background;
    if (oldest_form)
    {
      m_identity.m_is_old_file_format = true;
      m_daemon.m_allow_mismatched_daemon_version = false;
    }
    if (opened.background)
      m_identity.m_custom_background_key = opened.key;
    else
      setup_keys_from_password_key(opened.key);
    if (!settings.encrypted_secret_keys)
      key_out = opened.key;
    return true;
  }

  bool wallet2::verify_password(const std::string& keys_file_name, const quex::wipeable_string& password,
                                bool no_spend_key, hw::device& hwdev, std::uint64_t kdf_rounds,
                                crypto::secret_key& spend_key)
  {
    std::memset(spend_key.data, 0, sizeof(spend_key.data));
    std::string contents;
    wipe_contents_on_exit<std::string> wipe_contents(contents);
    RAISE_WALLET_ERROR_IF(!load_from_file(keys_file_name, contents), error::file_read_error, keys_file_name);
    wallet2_records::keys_file_data envelope;
    RAISE_WALLET_ERROR_IF(!wallet2_records::parse_keys_file_data(quex::strspan(contents), envelope),
                          error::wallet_internal_error, "internal error: failed to deserialize \"" + keys_file_name + '"');

    deciphered_keys opened;
    decipher(envelope, password, kdf_rounds, opened);
    check_seal(opened, keys_file_name);
    if (opened.background)
      no_spend_key = true;  // a background-sync keys file has none

    std::string blob;
    wipe_contents_on_exit<std::string> wipe_blob(blob);
    bool encrypted = false;
    if (wallet2_records::classify_json(opened.plain) == wallet2_records::json_text::not_json)
      blob = opened.plain;
    else if (!wallet2_records::read_key_data(opened.plain, blob, encrypted))
      return false;

    wallet2_records::account_key_record record;
    if (!wallet2_records::load_account_record(quex::strspan(blob), record))
      return false;
    if (encrypted)
      record.m_keys.decrypt(opened.key);
    if (!keys_match(record.m_keys, !no_spend_key, hwdev))
      return false;
    if (!no_spend_key)
      spend_key = record.m_keys.m_spend_secret_key;
    return true;
  }
}

// Creating and restoring wallets: a new or seed-restored wallet, a
// view-only wallet, a wallet from both secret keys, a multisig signer's
// wallet from its multisig seed, and a wallet whose keys live on a key
// device; the chain start they share; and which device a keys file was made
// with.
//
// Every form runs the same skeleton: clear the state, name the files,
// refuse files that exist, make the account, set the wallet type, derive
// the password keys, write the keys file (and the address file), start the
// chain, store the cache. An empty wallet name makes a wallet in memory:
// no file is looked for or written.
#include "wallet/engine/wallet2.h"

#include <algorithm>
#include <cstring>

#include <boost/filesystem/operations.hpp>

#include "common/i18n.h"
#include "crypto/chacha.h"
#include "file_io_utils.h"
#include "log.h"
#include "memwipe.h"
#include "mnemonics/electrum-words.h"
#include "multisig/multisig_account.h"
#include "wallet/engine/wiping_json.h"
#include "wallet/errors/wallet_errors.h"
#include "wallet/files/keys_file_format.h"
#include "wallet/rules/unlock_rules.h"

#undef QUEX_DEFAULT_LOG_CATEGORY
#define QUEX_DEFAULT_LOG_CATEGORY "wallet.wallet2"

namespace tools
{
  namespace
  {
    std::string address_file_of(const std::string& wallet_file)
    {
      return wallet_file + ".address.txt";
    }

    // A path exists when the file system's status query finds it; a query
    // that fails counts as not existing.
    bool exists(const std::string& path)
    {
      boost::system::error_code ec;
      return boost::filesystem::exists(path, ec) && !ec;
    }

    std::uint32_t read_le32(const char* p)
    {
      const auto* b = reinterpret_cast<const unsigned char*>(p);
      return static_cast<std::uint32_t>(b[0]) | static_cast<std::uint32_t>(b[1]) << 8 |
             static_cast<std::uint32_t>(b[2]) << 16 | static_cast<std::uint32_t>(b[3]) << 24;
    }

    template <class T>
    void read_key(const char* p, T& key)
    {
      static_assert(sizeof(T) == 32, "a 32-byte key");
      std::memcpy(static_cast<void*>(&key), p, sizeof(T));
    }

    // Keys given to a creating form are checked before anything is
    // written: an address whose keys are no points, or a secret key that is
    // no scalar, makes no wallet. Whether they belong together is the
    // caller's question.
    void check_given_keys(const quillstone::account_public_address& address, const crypto::secret_key* spendkey,
                          const crypto::secret_key& viewkey)
    {
      const bool address_keys_valid =
        crypto::check_key(address.m_spend_public_key) && crypto::check_key(address.m_view_public_key);
      RAISE_WALLET_ERROR_IF(!address_keys_valid, error::wallet_internal_error, "invalid address");
      crypto::public_key ignored;
      RAISE_WALLET_ERROR_IF(!crypto::secret_key_to_public_key(viewkey, ignored), error::wallet_internal_error,
                            "invalid view secret key");
      RAISE_WALLET_ERROR_IF(spendkey && !crypto::secret_key_to_public_key(*spendkey, ignored),
                            error::wallet_internal_error, "invalid spend secret key");
    }
  }

  void wallet2::prepare_new_wallet(const std::string& wallet)
  {
    clear();
    m_identity.m_open_failed = false;
    m_identity.m_previous_cache_key.reset();
    prepare_file_names(wallet);
    if (wallet.empty())
      return;
    // The names the raises log.
    const std::string& m_wallet_file = m_identity.m_wallet_file;
    const std::string& m_keys_file = m_identity.m_keys_file;
    boost::system::error_code ignored_ec;
    RAISE_WALLET_ERROR_IF(boost::filesystem::exists(m_wallet_file, ignored_ec), error::file_exists, m_wallet_file);
    RAISE_WALLET_ERROR_IF(boost::filesystem::exists(m_keys_file, ignored_ec), error::file_exists, m_keys_file);
  }

  void wallet2::write_new_wallet(const std::string& wallet, const std::function<void()>& steps)
  {
    // The wallet and keys files were just found absent, but another creator
    // of the same name may be on the way: the keys file is published only
    // under a free name, and a failure removes the files only when this
    // call took the name. An address file may be left from an earlier
    // wallet of that name: it gets its text back, and only one this call
    // made is removed.
    const std::string address_file = address_file_of(m_identity.m_wallet_file);
    const bool address_file_existed = !wallet.empty() && exists(address_file);
    std::string old_address_text;
    const bool old_address_read = address_file_existed &&
                                  quex::file_io_utils::load_file_to_string(address_file, old_address_text, 4096);
    struct creating_scope
    {
      identity_state& identity;
      creating_scope(identity_state& id, bool files) : identity(id)
      {
        identity.m_creating_files = files;
        identity.m_created_keys_file = false;
      }
      ~creating_scope() { identity.m_creating_files = false; }
    } creating(m_identity, !wallet.empty());
    try
    {
      steps();
    }
    catch (...)
    {
      if (!wallet.empty() && m_identity.m_created_keys_file)
      {
        if (m_background.m_keys_file_locker)
          unlock_keys_file();
        boost::system::error_code ec;
        for (const std::string* file : {&m_identity.m_keys_file, &m_identity.m_wallet_file})
          if (boost::filesystem::remove(*file, ec))
            MWARNING("Removed " << *file << " of the wallet that could not be created");
        if (!address_file_existed)
          boost::filesystem::remove(address_file, ec);
        else if (old_address_read)
          quex::file_io_utils::save_string_to_file(address_file, old_address_text);
      }
      throw;
    }
  }

  void wallet2::init_type(hw::device::device_type device_type)
  {
    m_cache.m_account_public_address = m_identity.m_account.get_keys().m_account_address;
    m_identity.m_watch_only = false;
    m_identity.m_multisig = false;
    m_identity.m_multisig_threshold = 0;
    m_identity.m_multisig_signers.clear();
    m_identity.m_original_keys_available = false;
    m_device.m_key_device_type = device_type;
  }

  void wallet2::setup_new_blockchain()
  {
    std::uint64_t reward = 0;
    m_cache.m_blockchain.push_back(genesis_hash(&reward));
    m_cache.m_last_block_reward = reward;
    add_subaddress_account(i18n_translate("Primary account", "tools::wallet2"));
  }

  void wallet2::create_keys_file(const std::string& wallet, bool watch_only, const quex::wipeable_string& password,
                                 bool create_address_file)
  {
    if (wallet.empty())
      return;
    const std::string& m_keys_file = m_identity.m_keys_file;  // the name the raise logs
    const bool r = store_keys(m_keys_file, password, watch_only);
    RAISE_WALLET_ERROR_IF(!r, error::file_save_error, m_keys_file);

    if (create_address_file)
    {
      const std::string address_file = address_file_of(m_identity.m_wallet_file);
      if (!save_to_file(address_file, m_identity.m_account.get_public_address_str(m_identity.m_nettype), true))
      {
        // The address file only spares reading the keys for the address:
        // the wallet is whole without it.
        MERROR("String with address text not saved");
        MWARNING("The wallet was created without its address file " << address_file);
      }
    }
  }

  std::uint64_t wallet2::estimate_blockchain_height()
  {
    const std::uint64_t approximate = get_approximate_blockchain_height();
    std::string err;
    const std::uint64_t target = get_daemon_blockchain_target_height(err);
    const std::optional<std::uint64_t> target_height = err.empty() ? std::optional<std::uint64_t>(target) : std::nullopt;
    const std::uint64_t height = get_daemon_blockchain_height(err);
    const std::optional<std::uint64_t> daemon_height = err.empty() ? std::optional<std::uint64_t>(height) : std::nullopt;
    return rules::new_wallet_refresh_height(approximate, target_height, daemon_height);
  }

  crypto::secret_key wallet2::generate(const std::string& wallet, const quex::wipeable_string& password,
                                       const crypto::secret_key& recovery_param, bool recover, bool two_random,
                                       bool create_address_file)
  {
    // A seed language the words cannot be written in would leave a wallet
    // without a seed to show.
    const std::string& m_seed_language = m_identity.m_seed_language;  // the name the raise logs
    RAISE_WALLET_ERROR_IF(!m_seed_language.empty() && !crypto::ElectrumWords::is_valid_language(m_seed_language),
                          error::wallet_internal_error, "Invalid seed language: " + m_seed_language);
    prepare_new_wallet(wallet);
    const crypto::secret_key retval = m_identity.m_account.generate(recovery_param, recover, two_random);
    init_type(hw::device::software);
    write_new_wallet(wallet, [&] {
      setup_keys(password);
      // A restored wallet scans from where its caller says, or from the
      // start; a new one has nothing older than today's chain.
      if (m_settings.m_refresh_from_block_height == 0 && !recover)
        m_settings.m_refresh_from_block_height = estimate_blockchain_height();
      create_keys_file(wallet, false, password, m_identity.m_nettype != quillstone::MAINNET || create_address_file);
      setup_new_blockchain();
      if (!wallet.empty())
        store();
    });
    return retval;
  }

  void wallet2::generate(const std::string& wallet, const quex::wipeable_string& password,
                         const quillstone::account_public_address& account_public_address,
                         const crypto::secret_key& viewkey, bool create_address_file)
  {
    check_given_keys(account_public_address, nullptr, viewkey);
    prepare_new_wallet(wallet);
    m_identity.m_account.create_from_viewkey(account_public_address, viewkey);
    init_type(hw::device::software);
    m_identity.m_watch_only = true;
    m_cache.m_account_public_address = account_public_address;
    write_new_wallet(wallet, [&] {
      setup_keys(password);
      create_keys_file(wallet, true, password, m_identity.m_nettype != quillstone::MAINNET || create_address_file);
      setup_new_blockchain();
      if (!wallet.empty())
        store();
    });
  }

  void wallet2::generate(const std::string& wallet, const quex::wipeable_string& password,
                         const quillstone::account_public_address& account_public_address,
                         const crypto::secret_key& spendkey, const crypto::secret_key& viewkey,
                         bool create_address_file)
  {
    check_given_keys(account_public_address, &spendkey, viewkey);
    prepare_new_wallet(wallet);
    m_identity.m_account.create_from_keys(account_public_address, spendkey, viewkey);
    init_type(hw::device::software);
    m_cache.m_account_public_address = account_public_address;
    write_new_wallet(wallet, [&] {
      setup_keys(password);
      create_keys_file(wallet, false, password, create_address_file);
      setup_new_blockchain();
      if (!wallet.empty())
        store();
    });
  }

  void wallet2::generate(const std::string& wallet, const quex::wipeable_string& password,
                         const quex::wipeable_string& multisig_data, bool create_address_file)
  {
    prepare_new_wallet(wallet);
    // A placeholder key set with the restored wallets' creation time; the
    // seed's keys replace the keys below, not the time.
    m_identity.m_account.generate(crypto::secret_key(), true, false);

    RAISE_WALLET_ERROR_IF(multisig_data.size() < 32, error::invalid_multisig_seed);
    const char* data = multisig_data.data();
    const std::uint32_t threshold = read_le32(data);
    const std::uint32_t signers = read_le32(data + 4);
    {
      const std::uint32_t total = signers;  // the name the raise logs
      RAISE_WALLET_ERROR_IF(threshold < 1, error::invalid_multisig_seed);
      RAISE_WALLET_ERROR_IF(total < threshold, error::invalid_multisig_seed);
      RAISE_WALLET_ERROR_IF(threshold > 16, error::invalid_multisig_seed);
    }
    {
      // In 128 bits: a count from a malformed seed cannot wrap the sum
      // into a length the blob happens to have.
      const unsigned __int128 n_multisig_keys = num_priv_multisig_keys_post_setup(threshold, signers);
      const unsigned __int128 total = signers;
      RAISE_WALLET_ERROR_IF(multisig_data.size() != 8 + 32 * (4 + n_multisig_keys + total),
                            error::invalid_multisig_seed);
    }
    const std::size_t n_multisig_keys = (multisig_data.size() - 8) / 32 - 4 - signers;

    crypto::secret_key spend_secret_key, view_secret_key;
    crypto::public_key spend_public_key, view_public_key;
    std::size_t offset = 8;
    read_key(data + offset, spend_secret_key);
    read_key(data + (offset += 32), spend_public_key);
    read_key(data + (offset += 32), view_secret_key);
    read_key(data + (offset += 32), view_public_key);
    offset += 32;
    std::vector<crypto::secret_key> multisig_keys(n_multisig_keys);
    for (crypto::secret_key& k : multisig_keys)
    {
      read_key(data + offset, k);
      offset += 32;
    }
    std::vector<crypto::public_key> multisig_signers(signers);
    for (crypto::public_key& k : multisig_signers)
    {
      read_key(data + offset, k);
      offset += 32;
    }

    crypto::public_key calculated_view_public_key;
    RAISE_WALLET_ERROR_IF(!crypto::secret_key_to_public_key(view_secret_key, calculated_view_public_key),
                          error::invalid_multisig_seed);
    RAISE_WALLET_ERROR_IF(view_public_key != calculated_view_public_key, error::invalid_multisig_seed);
    crypto::public_key local_signer;
    RAISE_WALLET_ERROR_IF(!crypto::secret_key_to_public_key(spend_secret_key, local_signer),
                          error::invalid_multisig_seed);
    RAISE_WALLET_ERROR_IF(std::find(multisig_signers.begin(), multisig_signers.end(), local_signer) ==
                            multisig_signers.end(),
                          error::invalid_multisig_seed);

    m_identity.m_account.make_multisig(view_secret_key, spend_secret_key, spend_public_key, multisig_keys);
    init_type(hw::device::software);
    m_identity.m_multisig = true;
    m_identity.m_multisig_threshold = threshold;
    m_identity.m_multisig_signers = multisig_signers;
    m_identity.m_multisig_rounds_passed = multisig::multisig_setup_rounds_required(signers, threshold);

    write_new_wallet(wallet, [&] {
      setup_keys(password);
      create_keys_file(wallet, false, password, m_identity.m_nettype != quillstone::MAINNET || create_address_file);
      setup_new_blockchain();
      if (!wallet.empty())
        store();
    });
  }

  void wallet2::restore(const std::string& wallet, const quex::wipeable_string& password,
                        const std::string& device_name, bool create_address_file)
  {
    prepare_new_wallet(wallet);
    hw::device& hwdev = find_device(device_name);
    hwdev.set_name(device_name);
    hwdev.set_network_type(m_identity.m_nettype);
    hwdev.set_derivation_path(m_device.m_device_derivation_path);
    hwdev.set_callback(get_device_callback());
    m_identity.m_account.create_from_device(hwdev);
    init_type(m_identity.m_account.get_device().get_type());

    write_new_wallet(wallet, [&] {
      setup_keys(password);
      m_device.m_device_name = device_name;
      create_keys_file(wallet, false, password, m_identity.m_nettype != quillstone::MAINNET || create_address_file);
      // A device derives every key it is asked for, slowly: a device
      // wallet looks ahead less. The keys file was written with the
      // defaults, and records them.
      if (m_settings.m_subaddress_lookahead_major == 50 && m_settings.m_subaddress_lookahead_minor == 200)
      {
        m_settings.m_subaddress_lookahead_major = 5;
        m_settings.m_subaddress_lookahead_minor = 20;
      }
      setup_new_blockchain();
      if (!wallet.empty())
        store();
    });
  }

  bool wallet2::query_device(hw::device::device_type& device_type, const std::string& keys_file_name,
                             const quex::wipeable_string& password, std::uint64_t kdf_rounds)
  {
    std::string keys_file_buf;
    bool r = load_from_file(keys_file_name, keys_file_buf);
    RAISE_WALLET_ERROR_IF(!r, error::file_read_error, keys_file_name);

    wallet2_records::keys_file_data keys_file_data;
    r = wallet2_records::parse_keys_file_data(
      {reinterpret_cast<const std::uint8_t*>(keys_file_buf.data()), keys_file_buf.size()}, keys_file_data);
    RAISE_WALLET_ERROR_IF(!r, error::wallet_internal_error,
                          "internal error: failed to deserialize \"" + keys_file_name + '\"');

    crypto::chacha_key key;
    crypto::generate_chacha_key(password.data(), password.size(), key, kdf_rounds);
    std::string account_data(keys_file_data.account_data.size(), '\0');
    const wipe_contents_on_exit<std::string> wipe(account_data);
    crypto::chacha20(keys_file_data.account_data.data(), keys_file_data.account_data.size(), key, keys_file_data.iv,
                     &account_data[0]);

    wiping_json_document json;
    auto parse = [&] {
      json.Parse<rapidjson::kParseIterativeFlag>(account_data.data(), account_data.size());
      return !json.HasParseError();
    };
    // Keys files of the older 8-round cipher decipher to noise under 20.
    if (!parse() || !json.IsObject())
    {
      crypto::chacha8(keys_file_data.account_data.data(), keys_file_data.account_data.size(), key,
                      keys_file_data.iv, &account_data[0]);
      parse();
    }

    device_type = hw::device::software;
    std::string key_data;
    const wipe_contents_on_exit<std::string> wipe_key_data(key_data);
    const std::string* record = &account_data;
    if (!json.HasParseError())
    {
      if (!json.IsObject())
        return false;
      const auto found_key_data = json.FindMember("key_data");
      if (found_key_data != json.MemberEnd())
      {
        if (!found_key_data->value.IsString())
          return false;
        key_data.assign(found_key_data->value.GetString(), found_key_data->value.GetStringLength());
      }
      const auto found_device = json.FindMember("key_on_device");
      if (found_device != json.MemberEnd())
      {
        if (!found_device->value.IsInt())
        {
          MERROR("Field key_on_device found in JSON, but not Int");
          return false;
        }
        device_type = static_cast<hw::device::device_type>(found_device->value.GetInt());
      }
      record = &key_data;
    }

    wallet2_records::account_key_record account;
    return wallet2_records::load_account_record(
      {reinterpret_cast<const std::uint8_t*>(record->data()), record->size()}, account);
  }
}

// The key-operation device: every operation that needs an account's secret
// keys, or that a hardware wallet would want to perform itself, goes through
// an hw::device. The interface is shaped so that a device could keep the
// secrets inside; the only implementation here is the software device
// (device_default.h), which computes everything in memory.
//
// Devices are found by name in the process-wide registry. A device is
// lockable (lock, unlock, try_lock) so that callers can hold it with a scoped
// guard for a whole scan or build.
//
// Operations answer false on failure and leave the message to the caller; an
// operation a device does not offer throws std::runtime_error.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "crypto/chacha.h"
#include "crypto/crypto.h"
#include "crypto/hash.h"
#include "quillstone_basic/account_public_address.h"
#include "quillstone_basic/network_type.h"
#include "quillstone_basic/subaddress_index.h"
#include "ringct/rct_types.h"
#include "wipeable_string.h"

namespace quillstone
{
  struct account_keys;
  struct tx_destination_entry;
  class transaction_prefix;
  struct keypair;
}

namespace hw
{
  // Progress of a long device operation.
  struct device_progress
  {
    double progress = 0;
    bool indeterminate = false;
  };

  // What a device asks of the user: button presses, a PIN, a passphrase.
  class i_device_callback
  {
  public:
    virtual void on_button_request(uint64_t code = 0) {}
    virtual void on_button_pressed() {}
    virtual std::optional<quex::wipeable_string> on_pin_request() { return std::nullopt; }
    virtual std::optional<quex::wipeable_string> on_passphrase_request(bool& on_device)
    {
      on_device = true;
      return std::nullopt;
    }
    virtual void on_progress(const device_progress& event) {}
    virtual ~i_device_callback() = default;
  };

  class device
  {
  protected:
    std::string name;

  public:
    // Stored with a wallet's account: the values are fixed.
    enum device_type
    {
      software = 0,
      ledger = 1,
      cold_signing = 2
    };

    enum device_mode
    {
      none = 0,
      create_real = 1,  // building a transaction that will be signed and sent
      create_dummy = 2, // building one only for its shape and size
      parse = 3         // scanning received transactions
    };

    enum device_protocol
    {
      default_protocol = 0,
      cold_protocol = 2
    };

    device() : mode(none) {}
    device(const device&) = delete;
    device& operator=(const device&) = delete;
    virtual ~device() = default;

    // Setup, identity and locking.
    explicit virtual operator bool() const = 0;
    virtual bool set_name(const std::string& name) = 0;
    virtual std::string get_name() const = 0;
    virtual bool init() = 0;
    virtual bool release() = 0;
    virtual bool connect() = 0;
    virtual bool disconnect() = 0;
    virtual bool set_mode(device_mode m)
    {
      mode = m;
      return true;
    }
    virtual device_mode get_mode() const { return mode; }
    virtual device_type get_type() const = 0;
    virtual device_protocol get_protocol() { return default_protocol; }
    virtual void set_callback(i_device_callback* callback) {}
    virtual void set_derivation_path(const std::string& derivation_path) {}
    // Kept for devices that take further settings; nothing calls them.
    virtual void reserved_setter_1(const std::string& value) {}
    virtual void reserved_setter_2(const std::string& value) {}
    virtual void lock() = 0;
    virtual void unlock() = 0;
    virtual bool try_lock() = 0;

    // Wallet keys, subaddresses and key checks.
    virtual bool get_public_address(quillstone::account_public_address& pubkey) = 0;
    virtual bool get_secret_keys(crypto::secret_key& viewkey, crypto::secret_key& spendkey) = 0;
    virtual bool generate_chacha_key(const quillstone::account_keys& keys, crypto::chacha_key& key,
                                     uint64_t kdf_rounds) = 0;
    virtual bool derive_subaddress_public_key(const crypto::public_key& pub, const crypto::key_derivation& derivation,
                                              const std::size_t output_index, crypto::public_key& derived_pub) = 0;
    virtual crypto::public_key get_subaddress_spend_public_key(const quillstone::account_keys& keys,
                                                               const quillstone::subaddress_index& index) = 0;
    // One key per minor index in [begin, end).
    virtual std::vector<crypto::public_key> get_subaddress_spend_public_keys(const quillstone::account_keys& keys,
                                                                             uint32_t account, uint32_t begin,
                                                                             uint32_t end) = 0;
    virtual quillstone::account_public_address get_subaddress(const quillstone::account_keys& keys,
                                                              const quillstone::subaddress_index& index) = 0;
    virtual crypto::secret_key get_subaddress_secret_key(const crypto::secret_key& sec,
                                                         const quillstone::subaddress_index& index) = 0;
    // The subaddress's secret scalar m (its spend key is B + m G), in
    // page-locked memory wiped on release: the key above under the name the
    // wallet asks by.
    crypto::secret_key subaddress_secret_offset(const crypto::secret_key& view_secret_key,
                                                const quillstone::subaddress_index& index)
    {
      return get_subaddress_secret_key(view_secret_key, index);
    }
    // Whether the secret key belongs to the public key.
    virtual bool verify_keys(const crypto::secret_key& secret_key, const crypto::public_key& public_key) = 0;

    // Scalar and derivation operations.
    virtual bool scalarmultKey(rct::key& aP, const rct::key& P, const rct::key& a) = 0;
    virtual bool scalarmultBase(rct::key& aG, const rct::key& a) = 0;
    virtual bool sc_secret_add(crypto::secret_key& r, const crypto::secret_key& a, const crypto::secret_key& b) = 0;
    virtual crypto::secret_key generate_keys(crypto::public_key& pub, crypto::secret_key& sec,
                                             const crypto::secret_key& recovery_key, bool recover) = 0;
    virtual bool generate_key_derivation(const crypto::public_key& pub, const crypto::secret_key& sec,
                                         crypto::key_derivation& derivation) = 0;
    virtual bool adjust_derivation(crypto::key_derivation& derivation, const crypto::public_key& tx_public_key,
                                   const std::vector<crypto::public_key>& additional_tx_public_keys,
                                   const crypto::key_derivation& main_derivation,
                                   const std::vector<crypto::key_derivation>& additional_derivations) = 0;
    virtual bool derivation_to_scalar(const crypto::key_derivation& derivation, const std::size_t output_index,
                                      crypto::ec_scalar& res) = 0;
    virtual bool derive_secret_key(const crypto::key_derivation& derivation, const std::size_t output_index,
                                   const crypto::secret_key& sec, crypto::secret_key& derived_sec) = 0;
    virtual bool derive_public_key(const crypto::key_derivation& derivation, const std::size_t output_index,
                                   const crypto::public_key& pub, crypto::public_key& derived_pub) = 0;
    virtual bool secret_key_to_public_key(const crypto::secret_key& sec, crypto::public_key& pub) = 0;
    virtual bool generate_key_image(const crypto::public_key& pub, const crypto::secret_key& sec,
                                    crypto::key_image& image) = 0;
    virtual bool derive_view_tag(const crypto::key_derivation& derivation, const std::size_t output_index,
                                 crypto::view_tag& view_tag) = 0;
    virtual void generate_tx_proof(const crypto::hash& prefix_hash, const crypto::public_key& R,
                                   const crypto::public_key& A, const std::optional<crypto::public_key>& B,
                                   const crypto::public_key& D, const crypto::secret_key& r,
                                   crypto::signature& sig) = 0;

    // Transaction building and ring-signature steps.
    virtual bool open_tx(crypto::secret_key& tx_key) = 0;
    virtual void get_transaction_prefix_hash(const quillstone::transaction_prefix& tx, crypto::hash& h) = 0;
    // In place; the same call decrypts.
    virtual bool encrypt_payment_id(crypto::hash8& payment_id, const crypto::public_key& public_key,
                                    const crypto::secret_key& secret_key) = 0;
    virtual rct::key genCommitmentMask(const rct::key& amount_key) = 0;
    virtual bool ecdhEncode(rct::ecdhTuple& unmasked, const rct::key& sharedSec, bool short_amount) = 0;
    virtual bool ecdhDecode(rct::ecdhTuple& masked, const rct::key& sharedSec, bool short_amount) = 0;
    virtual bool generate_output_ephemeral_keys(
      const std::size_t tx_version, const quillstone::account_keys& sender_account_keys,
      const crypto::public_key& txkey_pub, const crypto::secret_key& tx_key,
      const quillstone::tx_destination_entry& dst_entr,
      const std::optional<quillstone::account_public_address>& change_addr, const std::size_t output_index,
      const bool& need_additional_txkeys, const std::vector<crypto::secret_key>& additional_tx_keys,
      std::vector<crypto::public_key>& additional_tx_public_keys, std::vector<rct::key>& amount_keys,
      crypto::public_key& out_eph_public_key, const bool use_view_tags, crypto::view_tag& view_tag) = 0;
    virtual bool mlsag_prehash(const std::string& blob, std::size_t inputs_size, std::size_t outputs_size,
                               const rct::keyV& hashes, const rct::ctkeyV& outPk, rct::key& prehash) = 0;
    virtual bool mlsag_prepare(const rct::key& H, const rct::key& xx, rct::key& a, rct::key& aG, rct::key& aHP,
                               rct::key& rvII) = 0;
    virtual bool mlsag_prepare(rct::key& a, rct::key& aG) = 0;
    virtual bool mlsag_hash(const rct::keyV& long_message, rct::key& c) = 0;
    virtual bool mlsag_sign(const rct::key& c, const rct::keyV& xx, const rct::keyV& alpha, const std::size_t rows,
                            const std::size_t dsRows, rct::keyV& ss) = 0;
    virtual bool clsag_prepare(const rct::key& p, const rct::key& z, rct::key& I, rct::key& D, const rct::key& H,
                               rct::key& a, rct::key& aG, rct::key& aH) = 0;
    virtual bool clsag_hash(const rct::keyV& data, rct::key& hash) = 0;
    virtual bool clsag_sign(const rct::key& c, const rct::key& a, const rct::key& p, const rct::key& z,
                            const rct::key& mu_P, const rct::key& mu_C, rct::key& s) = 0;
    virtual bool close_tx() = 0;

    // Cold signing, key images and display.
    virtual bool has_cold_key_image_sync() { return false; }
    virtual bool has_cold_tx_signing() { return false; }
    // The names the wallet asks by; the capability itself is the one above.
    bool supports_cold_key_image_sync() { return has_cold_key_image_sync(); }
    bool supports_cold_signing() { return has_cold_tx_signing(); }
    virtual bool reserved_capability() { return true; }
    // True when the device computed the one-time keys and key image itself;
    // the caller computes them otherwise.
    virtual bool compute_key_image(const quillstone::account_keys& ack, const crypto::public_key& out_key,
                                   const crypto::key_derivation& recv_derivation, std::size_t real_output_index,
                                   const quillstone::subaddress_index& received_index,
                                   quillstone::keypair& in_ephemeral, crypto::key_image& ki)
    {
      return false;
    }
    virtual void notify_key_image_computation(bool started) {}
    // The same operation under the name the wallet's refresh uses: a device
    // that computes key images in a mode of its own leaves it with false.
    void key_image_mode(bool started) { notify_key_image_computation(started); }
    virtual void set_network_type(quillstone::network_type network_type) {}
    virtual void display_address(const quillstone::subaddress_index& index,
                                 const std::optional<crypto::hash8>& payment_id)
    {
    }

  protected:
    device_mode mode;
  };

  // Implemented, besides hw::device, by devices that sign offline; the wallet
  // finds it with a run-time type check. The wallet never sees the secret
  // keys of a transaction such a device signed: it keeps the aux data the
  // device returned and asks the device to rebuild the keys from it.
  class device_cold
  {
  public:
    // What the device needs to rebuild a transaction's keys: three fields
    // only the device reads and writes, then the transaction's prefix hash
    // (32 raw bytes), which the wallet fills from the chain when the device
    // left it empty.
    struct tx_key_record
    {
      std::string device_data[3];
      std::string tx_prefix_hash;
    };

    // The address as the device shows it without a passphrase.
    virtual bool get_public_address_with_no_passphrase(quillstone::account_public_address& pubkey) = 0;
    // Starts a new session, so that the address is asked for again (with a
    // passphrase this time).
    virtual void reset_session() = 0;
    // True: the device keeps using the empty passphrase for this session.
    virtual void set_use_empty_passphrase(bool use_empty_passphrase) = 0;
    virtual bool is_tx_key_recovery_supported() = 0;
    virtual void load_tx_key_record(tx_key_record& record, const std::string& aux_data) = 0;
    // The transaction secret key first, then the additional keys in output
    // order.
    virtual void recover_tx_keys(std::vector<crypto::secret_key>& tx_keys, const tx_key_record& record,
                                 const crypto::secret_key& view_secret_key) = 0;
    virtual ~device_cold() = default;
  };

  class device_registry
  {
  public:
    device_registry();
    // False, leaving the table and `device` alone, when the name is taken;
    // otherwise the registry owns the device.
    bool add_device(const std::string& device_name, device* hw_device);
    // Looks up the descriptor's text before its first ':'. Throws
    // std::runtime_error "device not found: <descriptor>" for an unknown
    // name.
    device& get_device(const std::string& device_descriptor);

  private:
    std::map<std::string, std::unique_ptr<device>> devices;
  };

  // The process registry, made on the first call; `clear` destroys it (and
  // every device) for good. Run at exit.
  device_registry* device_registry_instance(bool clear = false);
  void release_device_registry();

  // Throws std::runtime_error for an unknown name, and once the registry has
  // been released at exit.
  device& get_device(const std::string& device_descriptor);
  // False once the registry has been released.
  bool add_device(const std::string& device_name, device* hw_device);

  // Registers the devices other than the software one. This build has none:
  // the call only marks the registration as done, once per process, so that
  // callers need not know which devices a build carries.
  void register_all();
}

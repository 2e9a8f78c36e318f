// The software key device: every operation in memory, with the keys the
// caller passes in. It holds no keys of its own and no state but its name, so
// any number of threads may use it at once; its lock does nothing. One
// instance serves every wallet in the process, so its mode (scanning, a
// shape-only build, a real build) belongs to the instance and the thread
// that set it: one wallet's refresh cannot turn another wallet's real build
// into a dummy one.
#pragma once

#include <cstdint>

#include "device/device.h"

namespace hw
{
  namespace core
  {
    class device_default : public hw::device
    {
    public:
      device_default();
      ~device_default() override = default;

      explicit operator bool() const override { return false; }

      bool set_name(const std::string& name) override;
      std::string get_name() const override;
      bool init() override;
      bool release() override;
      bool connect() override;
      bool disconnect() override;
      bool set_mode(device_mode mode) override;
      device_mode get_mode() const override;
      device_type get_type() const override { return device_type::software; }
      void lock() override;
      void unlock() override;
      bool try_lock() override;

      // Both throw: the software device has no keys to show.
      bool get_public_address(quillstone::account_public_address& pubkey) override;
      bool get_secret_keys(crypto::secret_key& viewkey, crypto::secret_key& spendkey) override;
      bool generate_chacha_key(const quillstone::account_keys& keys, crypto::chacha_key& key,
                               uint64_t kdf_rounds) override;
      bool derive_subaddress_public_key(const crypto::public_key& pub, const crypto::key_derivation& derivation,
                                        const std::size_t output_index, crypto::public_key& derived_pub) override;
      crypto::public_key get_subaddress_spend_public_key(const quillstone::account_keys& keys,
                                                         const quillstone::subaddress_index& index) override;
      // Throws std::runtime_error when begin > end or the spend public key
      // does not decode.
      std::vector<crypto::public_key> get_subaddress_spend_public_keys(const quillstone::account_keys& keys,
                                                                       uint32_t account, uint32_t begin,
                                                                       uint32_t end) override;
      quillstone::account_public_address get_subaddress(const quillstone::account_keys& keys,
                                                        const quillstone::subaddress_index& index) override;
      crypto::secret_key get_subaddress_secret_key(const crypto::secret_key& sec,
                                                   const quillstone::subaddress_index& index) override;
      bool verify_keys(const crypto::secret_key& secret_key, const crypto::public_key& public_key) override;

      bool scalarmultKey(rct::key& aP, const rct::key& P, const rct::key& a) override;
      bool scalarmultBase(rct::key& aG, const rct::key& a) override;
      bool sc_secret_add(crypto::secret_key& r, const crypto::secret_key& a, const crypto::secret_key& b) override;
      crypto::secret_key generate_keys(crypto::public_key& pub, crypto::secret_key& sec,
                                       const crypto::secret_key& recovery_key, bool recover) override;
      bool generate_key_derivation(const crypto::public_key& pub, const crypto::secret_key& sec,
                                   crypto::key_derivation& derivation) override;
      bool adjust_derivation(crypto::key_derivation& derivation, const crypto::public_key& tx_public_key,
                             const std::vector<crypto::public_key>& additional_tx_public_keys,
                             const crypto::key_derivation& main_derivation,
                             const std::vector<crypto::key_derivation>& additional_derivations) override;
      bool derivation_to_scalar(const crypto::key_derivation& derivation, const std::size_t output_index,
                                crypto::ec_scalar& res) override;
      bool derive_secret_key(const crypto::key_derivation& derivation, const std::size_t output_index,
                             const crypto::secret_key& sec, crypto::secret_key& derived_sec) override;
      bool derive_public_key(const crypto::key_derivation& derivation, const std::size_t output_index,
                             const crypto::public_key& pub, crypto::public_key& derived_pub) override;
      bool secret_key_to_public_key(const crypto::secret_key& sec, crypto::public_key& pub) override;
      bool generate_key_image(const crypto::public_key& pub, const crypto::secret_key& sec,
                              crypto::key_image& image) override;
      bool derive_view_tag(const crypto::key_derivation& derivation, const std::size_t output_index,
                           crypto::view_tag& view_tag) override;
      void generate_tx_proof(const crypto::hash& prefix_hash, const crypto::public_key& R,
                             const crypto::public_key& A, const std::optional<crypto::public_key>& B,
                             const crypto::public_key& D, const crypto::secret_key& r,
                             crypto::signature& sig) override;

      bool open_tx(crypto::secret_key& tx_key) override;
      void get_transaction_prefix_hash(const quillstone::transaction_prefix& tx, crypto::hash& h) override;
      bool encrypt_payment_id(crypto::hash8& payment_id, const crypto::public_key& public_key,
                              const crypto::secret_key& secret_key) override;
      rct::key genCommitmentMask(const rct::key& amount_key) override;
      bool ecdhEncode(rct::ecdhTuple& unmasked, const rct::key& sharedSec, bool short_amount) override;
      bool ecdhDecode(rct::ecdhTuple& masked, const rct::key& sharedSec, bool short_amount) override;
      // False, after an error record, when a derivation fails or, with
      // additional keys needed, when additional_tx_keys has no key for
      // output_index.
      bool generate_output_ephemeral_keys(
        const std::size_t tx_version, const quillstone::account_keys& sender_account_keys,
        const crypto::public_key& txkey_pub, const crypto::secret_key& tx_key,
        const quillstone::tx_destination_entry& dst_entr,
        const std::optional<quillstone::account_public_address>& change_addr, const std::size_t output_index,
        const bool& need_additional_txkeys, const std::vector<crypto::secret_key>& additional_tx_keys,
        std::vector<crypto::public_key>& additional_tx_public_keys, std::vector<rct::key>& amount_keys,
        crypto::public_key& out_eph_public_key, const bool use_view_tags, crypto::view_tag& view_tag) override;
      bool mlsag_prehash(const std::string& blob, std::size_t inputs_size, std::size_t outputs_size,
                         const rct::keyV& hashes, const rct::ctkeyV& outPk, rct::key& prehash) override;
      bool mlsag_prepare(const rct::key& H, const rct::key& xx, rct::key& a, rct::key& aG, rct::key& aHP,
                         rct::key& rvII) override;
      bool mlsag_prepare(rct::key& a, rct::key& aG) override;
      bool mlsag_hash(const rct::keyV& long_message, rct::key& c) override;
      // Throws std::runtime_error when the sizes disagree with `rows`.
      bool mlsag_sign(const rct::key& c, const rct::keyV& xx, const rct::keyV& alpha, const std::size_t rows,
                      const std::size_t dsRows, rct::keyV& ss) override;
      bool clsag_prepare(const rct::key& p, const rct::key& z, rct::key& I, rct::key& D, const rct::key& H,
                         rct::key& a, rct::key& aG, rct::key& aH) override;
      bool clsag_hash(const rct::keyV& data, rct::key& hash) override;
      bool clsag_sign(const rct::key& c, const rct::key& a, const rct::key& p, const rct::key& z,
                      const rct::key& mu_P, const rct::key& mu_C, rct::key& s) override;
      bool close_tx() override;

    private:
      const std::uint64_t instance;  // keys this device's mode per thread
    };

    // Creates the process's software device on the first call and registers
    // it as "default"; the map takes ownership.
    void register_software_device(std::map<std::string, std::unique_ptr<device>>& registry);
  }
}

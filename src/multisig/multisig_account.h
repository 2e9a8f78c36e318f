// One signer's side of an M-of-N multisig wallet: the group configuration,
// the signer's base keys, its shares of the group keys, and the state of the
// key exchange that makes them.
//
// The exchange runs R = N - M + 1 main rounds and one verification round.
// In every round each signer sends one message to all others and feeds
// everybody's messages of that round to its account; a round runs on a copy
// of the account that is assigned back only when the whole round succeeded,
// so a failed round leaves the account as it was. Not thread-safe: one
// operation at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "crypto/crypto.h"
#include "multisig/multisig_kex_msg.h"
#include "multisig/public_key_memsafe.h"

namespace multisig
{
  // A recommended key -> the other signers' base public keys that hold it.
  using multisig_keyset_map_memsafe_t =
    std::unordered_map<crypto::public_key_memsafe, std::unordered_set<crypto::public_key>>;

  class multisig_account
  {
  public:
    // A fresh account whose next message is its round-1 message. Throws
    // std::runtime_error on keys that cannot sign or travel in a message.
    multisig_account(const crypto::secret_key& base_privkey, const crypto::secret_key& base_common_privkey);

    // An account whose exchange has started, from the state a wallet keeps.
    // Throws std::runtime_error on a configuration or round count that does
    // not hold together. After the main rounds the next message is rebuilt
    // from the group keys, whatever text is passed.
    multisig_account(std::uint32_t threshold, std::vector<crypto::public_key> signers,
                     const crypto::secret_key& base_privkey, const crypto::secret_key& base_common_privkey,
                     std::vector<crypto::secret_key> multisig_privkeys, const crypto::secret_key& common_privkey,
                     const crypto::public_key& multisig_pubkey, const crypto::public_key& common_pubkey,
                     std::uint32_t kex_rounds_complete, multisig_keyset_map_memsafe_t kex_origins_map,
                     std::string next_round_kex_message);

    multisig_account(const multisig_account&) = default;
    multisig_account& operator=(const multisig_account&) = default;
    multisig_account(multisig_account&&) = default;
    multisig_account& operator=(multisig_account&&) = default;

    // Throws std::runtime_error, changing nothing, unless the threshold and
    // the signers (own base public key included, each a valid key of the
    // prime-order subgroup, no duplicates) make a valid group. Keeps the
    // signers sorted.
    void set_multisig_config(std::size_t threshold, std::vector<crypto::public_key> signers);

    // The first round, on a fresh account, with every signer's base public
    // key (own included) and the round-1 messages.
    void initialize_kex(std::uint32_t threshold, std::vector<crypto::public_key> signers,
                        const std::vector<multisig_kex_msg>& expanded_msgs_rnd1);
    // Every later round. The flag lets a main round go on without some
    // signers' messages.
    void kex_update(const std::vector<multisig_kex_msg>& expanded_msgs, bool force_update_use_with_caution = false);

    bool account_is_active() const;
    bool main_kex_rounds_done() const;
    bool multisig_is_ready() const;

    std::uint32_t get_threshold() const { return m_threshold; }
    const std::vector<crypto::public_key>& get_signers() const { return m_signers; }
    const crypto::secret_key& get_base_privkey() const { return m_base_privkey; }
    const crypto::public_key& get_base_pubkey() const { return m_base_pubkey; }
    const std::vector<crypto::secret_key>& get_multisig_privkeys() const { return m_multisig_privkeys; }
    const crypto::secret_key& get_common_privkey() const { return m_common_privkey; }
    const crypto::public_key& get_multisig_pubkey() const { return m_multisig_pubkey; }
    const crypto::public_key& get_common_pubkey() const { return m_common_pubkey; }
    std::uint32_t get_kex_rounds_complete() const { return m_kex_rounds_complete; }
    const multisig_keyset_map_memsafe_t& get_kex_keys_to_origins_map() const { return m_kex_keys_to_origins_map; }
    const std::string& get_next_round_kex_message() const { return m_next_round_kex_message.text; }

  private:
    // A message text carries the round-1 share of the view key or the
    // round's shared secrets: every buffer it leaves is zeroed first.
    struct wiped_text
    {
      std::string text;

      wiped_text() = default;
      explicit wiped_text(std::string s) noexcept : text(std::move(s)) {}
      wiped_text(const wiped_text& other) : text(other.text) {}
      wiped_text(wiped_text&& other) noexcept : text(std::move(other.text)) {}
      wiped_text& operator=(const wiped_text& other);
      wiped_text& operator=(wiped_text&& other) noexcept;
      wiped_text& operator=(std::string s) noexcept;
      ~wiped_text() { wipe(); }
      void wipe() noexcept;
    };

    void kex_update_impl(const std::vector<multisig_kex_msg>& expanded_msgs, bool force_update_use_with_caution);
    void initialize_kex_update(const std::vector<multisig_kex_msg>& expanded_msgs, std::uint32_t kex_rounds_required,
                               std::vector<crypto::public_key>& exclude_pubkeys_out);
    void finalize_kex_update(std::uint32_t kex_rounds_required, multisig_keyset_map_memsafe_t result_keys_to_origins_map);

    std::uint32_t m_threshold = 0;
    std::vector<crypto::public_key> m_signers;
    crypto::secret_key m_base_privkey;
    crypto::public_key m_base_pubkey{};
    crypto::secret_key m_base_common_privkey;
    std::vector<crypto::secret_key> m_multisig_privkeys;
    crypto::secret_key m_common_privkey;
    crypto::public_key m_multisig_pubkey{};
    crypto::public_key m_common_pubkey{};
    std::uint32_t m_kex_rounds_complete = 0;
    multisig_keyset_map_memsafe_t m_kex_keys_to_origins_map;
    wiped_text m_next_round_kex_message;
  };

  // Main key-exchange rounds of an M-of-N group: N - M + 1. Throws
  // std::runtime_error when M is 0 or above N.
  std::uint32_t multisig_kex_rounds_required(std::uint32_t num_signers, std::uint32_t threshold);
  // The main rounds and the verification round.
  std::uint32_t multisig_setup_rounds_required(std::uint32_t num_signers, std::uint32_t threshold);
}

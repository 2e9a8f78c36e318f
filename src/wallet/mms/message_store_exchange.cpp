// Sending stored messages to their signers and taking received ones in.
//
// Wire: the content is ChaCha20-encrypted under one slow hash of the key
// derivation between a fresh key pair and the receiver's key (its view key,
// or for auto-config data the token's key), with a random IV; `hash` is the
// Keccak hash of the ciphertext and `signature` the sender's view-key
// signature over it. Auto-config data travel in the token's chan.
#include "wallet/mms/message_store.h"

#include <cstring>
#include <ctime>
#include <exception>

#include "common/formatting.h"
#include "crypto/random.h"
#include "log.h"
#include "wallet/errors/wallet_errors.h"

#undef QUEX_DEFAULT_LOG_CATEGORY
// Moves messages between the store and the transporter. send_message encrypts a stored message for
// its receiver, hashes and signs the ciphertext, hands it over and marks it sent.
// check_for_messages goes the other way: sender_of picks the signer and the decryption key, then
// hash and signature are checked, the content is decrypted and the message stored. Signer 0 is
// this wallet in both directions. For auto-config data the token's chan and key pair stand in for
// the receiver's address and view key.
#define QUEX_DEFAULT_LOG_CATEGORY "wallet.mms"

namespace mms
{
  namespace
  {
    bool same_address(const quillstone::account_public_address& a, const quillstone::account_public_address& b)
    {
      return std::memcmp(&a.m_spend_public_key, &b.m_spend_public_key, 32) == 0 &&
             std::memcmp(&a.m_view_public_key, &b.m_view_public_key, 32) == 0;
    }

    void content_key(const crypto::key_derivation& derivation, crypto::chacha_key& key)
    {
      crypto::generate_chacha_key(&derivation, sizeof(derivation), key, 1);
    }

    // ChaCha20 XORs a key stream onto the input, so the same call encrypts and decrypts, and the
    // length does not change.
    std::string chacha20_of(const std::string& in, const crypto::chacha_key& key, const crypto::chacha_iv& iv)
    {
      std::string out(in.size(), '\0');
      if (!in.empty())
        crypto::chacha20(in.data(), in.size(), key, iv, &out[0]);
      return out;
    }
  }

  std::string message_store::message_subject(std::uint64_t timestamp)
  {
    return "MMS V0 " + tools::get_human_readable_timestamp(timestamp);
  }

  // `public_key` is taken by value, so generate_keys cannot change it even if a caller passes one
  // object for both keys. The fresh secret key ends with this call; the receiver reaches the same
  // derivation from `encryption_public_key` and its own secret key, so that key and `iv` must
  // travel with the ciphertext.
  void message_store::encrypt(crypto::public_key public_key, const std::string& plaintext, std::string& ciphertext,
                              crypto::public_key& encryption_public_key, crypto::chacha_iv& iv)
  {
    crypto::secret_key encryption_secret_key;
    crypto::generate_keys(encryption_public_key, encryption_secret_key);
    crypto::key_derivation derivation;
    const bool success = crypto::generate_key_derivation(public_key, encryption_secret_key, derivation);
    RAISE_WALLET_ERROR_IF(!success, tools::error::wallet_internal_error,
                          "Failed to generate key derivation for message encryption");
    crypto::chacha_key key;
    content_key(derivation, key);
    memwipe(&derivation, sizeof(derivation));
    crypto::generate_random_bytes_thread_safe(sizeof(iv), &iv);
    ciphertext = chacha20_of(plaintext, key, iv);
  }

  // A wrong key is not reported: it gives other bytes of the same length. The error raised here
  // means that no derivation could be made from the public key; check_for_messages catches it and
  // skips the message.
  void message_store::decrypt(const std::string& ciphertext, const crypto::public_key& encryption_public_key,
                              const crypto::chacha_iv& iv, const crypto::secret_key& view_secret_key,
                              std::string& plaintext)
  {
    crypto::key_derivation derivation;
    const bool success = crypto::generate_key_derivation(encryption_public_key, view_secret_key, derivation);
    RAISE_WALLET_ERROR_IF(!success, tools::error::wallet_internal_error,
                          "Failed to generate key derivation for message decryption");
    crypto::chacha_key key;
    content_key(derivation, key);
    memwipe(&derivation, sizeof(derivation));
    plaintext = chacha20_of(ciphertext, key, iv);
  }

  void message_store::send_message(const multisig_wallet_state& state, std::uint32_t id)
  {
    message& m = m_messages[get_message_index_by_id(id)];
    const authorized_signer& me = get_signer(0);
    const authorized_signer& receiver = get_signer(m.signer_index);

    transport_message dm{};
    dm.timestamp = static_cast<std::uint64_t>(std::time(nullptr));
    dm.subject = message_subject(dm.timestamp);
    dm.source_transport_address = me.transport_address;
    dm.source_kavrel_address = me.kavrel_address;
    crypto::public_key key;
    // The destination kavrel address is not filled in for this type: the receiving side recognises
    // such a message by its chan alone and decrypts it with the secret key it keeps for that
    // token.
    if (m.type == message_type::auto_config_data)
    {
      key = me.auto_config_public_key;
      dm.destination_transport_address = me.auto_config_transport_address;
    }
    else
    {
      key = receiver.kavrel_address.m_view_public_key;
      dm.destination_transport_address = receiver.transport_address;
      dm.destination_kavrel_address = receiver.kavrel_address;
      // During auto-configuration the receiver reads its configuration in
      // the chan of its token: only the token's holder can write there.
      if (m.type == message_type::signer_config && !receiver.auto_config_transport_address.empty())
        dm.destination_transport_address = receiver.auto_config_transport_address;
    }
    encrypt(key, m.content, dm.content, dm.encryption_public_key, dm.iv);
    dm.type = static_cast<std::uint32_t>(m.type);
    dm.hash = crypto::qs_fast_hash(dm.content.data(), dm.content.size());
    dm.round = m.round;
    crypto::generate_signature(dm.hash, me.kavrel_address.m_view_public_key, state.view_secret_key, dm.signature);

    // The state changes after the transporter returns, so if it throws, the message keeps its old
    // state and can be sent again. The state file is not written here; that is left to the caller.
    m_transporter.transmit_message(dm);
    m.state = message_state::sent;
    m.sent_time = static_cast<std::uint64_t>(std::time(nullptr));
  }

  // Returns true, with `sender` set, for a message this wallet should take in. `key` is replaced
  // for auto-config data only, so the caller must preset it with the view secret key. The store
  // must have at least one signer.
  bool message_store::sender_of(const transport_message& rm, const multisig_wallet_state& state,
                                std::uint32_t& sender, crypto::secret_key& key) const
  {
    const authorized_signer& me = m_signers[0];
    // Tested before the cast: auto_config_data (7) is the highest enumerator, so 8 and above stop
    // here. A type added after it has to move this bound.
    if (rm.type > static_cast<std::uint32_t>(message_type::auto_config_data))
    {
      MWARNING("Skipping message " << rm.transport_id << " of unknown type " << rm.type);
      return false;
    }
    const auto type = static_cast<message_type>(rm.type);
    if (type == message_type::auto_config_data)
    {
      // Starts at 1 because entry 0 holds this wallet's own token. The test for an empty address
      // keeps signers without a token from matching a message with an empty destination.
      for (std::uint32_t i = 1; i < m_signers.size(); ++i)
        if (!m_signers[i].auto_config_transport_address.empty() &&
            m_signers[i].auto_config_transport_address == rm.destination_transport_address)
        {
          sender = i;
          key = m_signers[i].auto_config_secret_key;
          return true;
        }
      return false;
    }
    if (!same_address(rm.destination_kavrel_address, me.kavrel_address))
      return false;
    if (type == message_type::signer_config)
    {
      // A configuration replaces the co-signers: it is taken from a signer
      // already known, or from this wallet's own auto-config chan.
      std::uint32_t known = 0;
      const bool in_own_chan =
        !me.auto_config_transport_address.empty() && rm.destination_transport_address == me.auto_config_transport_address;
      // Index 0 is this wallet, so a match there does not count as a known co-signer. In the own
      // chan the source is not looked up, as a joining wallet may not know its co-signers yet.
      if (!in_own_chan && !(get_signer_index_by_kavrel_address(rm.source_kavrel_address, known) && known != 0))
      {
        MWARNING("Skipping a signer config from " << kavrel_address_text(rm.source_kavrel_address)
                                                  << ", which is no signer of this wallet");
        return false;
      }
      // The source may have no index here, so the configuration is filed under this wallet's own
      // entry.
      sender = 0;
      return true;
    }
    return get_signer_index_by_kavrel_address(rm.source_kavrel_address, sender);
  }

  bool message_store::check_for_messages(const multisig_wallet_state& state, std::vector<message>& messages)
  {
    // Set again after an earlier stop(), which would otherwise make every later check drop what it
    // receives.
    m_run.store(true, std::memory_order_relaxed);
    if (m_signers.empty())
      return false;
    std::vector<std::string> addresses{m_signers[0].transport_address};
    // A joining wallet reads its configuration in its own token's chan.
    if (m_signers[0].auto_config_running && !m_signers[0].auto_config_transport_address.empty())
      addresses.push_back(m_signers[0].auto_config_transport_address);
    for (std::size_t i = 1; i < m_signers.size(); ++i)
      if (m_signers[i].auto_config_running)
        addresses.push_back(m_signers[i].auto_config_transport_address);

    std::vector<transport_message> received;
    if (!m_transporter.receive_messages(addresses, received) || !m_run.load(std::memory_order_relaxed) ||
        received.empty())
      return false;

    bool stored = false;
    for (const transport_message& rm : received)
    {
      if (has_message_with_hash(rm.hash))
        continue;
      // Copied anew for each message, so that a token key set by sender_of does not carry over to
      // the next one.
      crypto::secret_key key = state.view_secret_key;
      std::uint32_t sender = 0;
      if (!sender_of(rm, state, sender, key))
        continue;
      // A bad message is skipped rather than thrown: it would stay in the
      // inbox and block every later check.
      const crypto::hash actual_hash = crypto::qs_fast_hash(rm.content.data(), rm.content.size());
      if (std::memcmp(&actual_hash, &rm.hash, sizeof(actual_hash)) != 0)
      {
        MWARNING("Message hash mismatch: skipping message " << rm.transport_id);
        continue;
      }
      // The key comes from the message itself, so a valid signature shows that the holder of the
      // claimed address signed; tying the address or chan to a signer is the part of sender_of.
      if (!crypto::check_signature(actual_hash, rm.source_kavrel_address.m_view_public_key, rm.signature))
      {
        MWARNING("Message signature not valid: skipping message " << rm.transport_id);
        continue;
      }
      std::string plaintext;
      try
      {
        decrypt(rm.content, rm.encryption_public_key, rm.iv, key, plaintext);
      }
      catch (const std::exception&)
      {
        MWARNING("Message not decryptable: skipping message " << rm.transport_id);
        continue;
      }
      message m = make_message(state, sender, static_cast<message_type>(rm.type), message_direction::in, plaintext);
      // Set before the save, so that a stop right after it never takes the
      // same message in again.
      m.hash = rm.hash;
      m.transport_id = rm.transport_id;
      m.sent_time = rm.timestamp;
      m.round = rm.round;
      m.signature_count = rm.signature_count;
      const std::size_t index = store_message(state, std::move(m));
      // `m` has been moved from, so the caller's copy is taken from the store.
      messages.push_back(m_messages[index]);
      stored = true;
    }
    return stored;
  }
}

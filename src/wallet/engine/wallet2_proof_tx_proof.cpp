// Transaction proofs: that an address received funds in a transaction,
// shown without a secret key. The sender proves it from the transaction's
// secret keys (an out proof), the recipient from its view key (an in proof).
//
// Text: "OutProofV2" or "InProofV2", then for each transaction public key
// (the main one, then the additional ones) the shared secret D_i (44 base58
// characters) and a signature (88), bound to the hash of the transaction id
// followed by the message. Each signature proves knowledge of one secret x
// with R = x·G (x·S for a subaddress) and D_i = x·A: for an out proof x =
// r_i, R = r_i·G or r_i·S, A = V; for an in proof x = a (the view key), R =
// V, A = T_i. A verifier scans the outputs with the derivations 8·D_i.
// Version 1 signatures (checked, never made) commit to less of the data.
#include "wallet/engine/wallet2.h"

#include <cstring>

#include "common/base58.h"
#include "common/i18n.h"
#include "crypto/hash.h"
#include "log.h"
#include "quillstone_basic/tx_extra_utils.h"
#include "quillstone_basic/tx_hashing.h"
#include "quillstone_core/key_conversions.h"
#include "ringct/rct_ops.h"
#include "wallet/engine/wallet2_proof_prefix.h"
#include "wallet/errors/wallet_errors.h"

#undef QUEX_DEFAULT_LOG_CATEGORY
#define QUEX_DEFAULT_LOG_CATEGORY "wallet.wallet2"

namespace tools
{
  namespace
  {
    // This base58 turns each 8-byte block into 11 characters: 32 bytes are 4 blocks, so 44, and 64
    // bytes are 8 blocks, so 88. The fixed widths let check_tx_proof cut the text by offset, with
    // no separators.
    constexpr std::size_t pk_len = 44;   // base58 of 32 bytes
    constexpr std::size_t sig_len = 88;  // base58 of 64 bytes

    // Encodes the object's bytes as they lie in memory, so T must be a plain type without pointers
    // or padding. check_tx_proof reverses it with memcpy.
    template <class T>
    std::string base58_of(const T& value)
    {
      return tools::base58::encode(std::string(reinterpret_cast<const char*>(&value), sizeof(value)));
    }

    // 8·D, the derivation a shared secret stands for.
    crypto::key_derivation derivation_of(const crypto::public_key& shared_secret)
    {
      crypto::key_derivation derivation;
      // The identity's bytes, read as a scalar, are the number 1. generate_key_derivation
      // multiplies by the scalar and by the cofactor 8, so the result is 8·1·D.
      const bool r =
        crypto::generate_key_derivation(shared_secret, quillstone::to_secret_key(rct::identity), derivation);
      // In a check, the shared secret comes from the proof's text and may not be a point on the
      // curve.
      RAISE_WALLET_ERROR_IF(!r, error::wallet_internal_error, "Failed to generate key derivation");
      return derivation;
    }

    // Plain a·P without the factor 8. The signature speaks about this exact product, so the factor
    // must stay out here and is added by derivation_of for the scan.
    crypto::public_key scalarmult(hw::device& hwdev, const crypto::public_key& P, const crypto::secret_key& a)
    {
      tools::scrubbed<rct::key> a_key;
      static_cast<rct::key&>(a_key) = quillstone::to_rct(a);
      rct::key aP;
      hwdev.scalarmultKey(aP, quillstone::to_rct(P), a_key);
      return quillstone::to_public_key(aP);
    }
  }

  // Picks the kind of proof, makes one shared secret and one signature per transaction key, runs
  // the verifier's scan over them, and only then builds the text. For an in proof the transaction
  // secret keys passed in are not read.
  std::string wallet2::get_tx_proof(const quillstone::transaction& tx, const crypto::secret_key& tx_key,
                                    const std::vector<crypto::secret_key>& additional_tx_keys,
                                    const quillstone::account_public_address& address, bool is_subaddress,
                                    const std::string& message) const
  {
    hw::device& hwdev = m_identity.m_account.get_device();
    // If the spend key is one of the wallet's own, the wallet is the recipient and proves with its
    // view key; otherwise it proves as the sender.
    const bool in_proof = m_cache.m_subaddresses.count(address.m_spend_public_key) != 0;
    const crypto::hash prefix_hash = proof_prefix_hash(quillstone::get_transaction_hash(tx), message);
    // Tells the signature which base R was made with: the spend key for a subaddress, or G when
    // empty. The verifier has to be given the same choice, or the check fails.
    const std::optional<crypto::public_key> B =
      is_subaddress ? std::optional<crypto::public_key>(address.m_spend_public_key) : std::nullopt;

    std::vector<crypto::public_key> shared_secret;
    std::vector<crypto::signature> sig;
    std::string header;
    if (in_proof)
    {
      const crypto::public_key tx_pub_key = quillstone::get_tx_pub_key_from_extra(tx, 0);
      RAISE_WALLET_ERROR_IF(tx_pub_key == crypto::null_pkey, error::wallet_internal_error, "Tx pubkey was not found");
      // The main key goes first and the additional ones follow in the order of the extra field.
      // check_tx_proof pairs entries with keys by position, so this order is part of the format.
      std::vector<crypto::public_key> tx_pub_keys{tx_pub_key};
      for (const crypto::public_key& k : quillstone::get_additional_tx_pub_keys_from_extra(tx))
        tx_pub_keys.push_back(k);
      const crypto::secret_key& a = m_identity.m_account.get_keys().m_view_secret_key;
      for (const crypto::public_key& T : tx_pub_keys)
      {
        shared_secret.push_back(scalarmult(hwdev, T, a));
        // Added empty, then filled in place through back(), so sig and shared_secret keep equal
        // lengths and matching indexes.
        sig.emplace_back();
        hwdev.generate_tx_proof(prefix_hash, address.m_view_public_key, T, B, shared_secret.back(), a, sig.back());
      }
      header = "InProofV2";
    }
    else
    {
      // Runs one past the number of additional keys because round 0 is the main key. With 2
      // additional keys, i takes 0, 1 and 2, and rounds 1 and 2 use elements 0 and 1.
      for (std::size_t i = 0; i <= additional_tx_keys.size(); ++i)
      {
        const crypto::secret_key& r = i == 0 ? tx_key : additional_tx_keys[i - 1];
        shared_secret.push_back(scalarmult(hwdev, address.m_view_public_key, r));
        // Must equal the public key found in the transaction, since the verifier takes R from
        // there: r·S for a subaddress, r·G otherwise.
        crypto::public_key R;
        if (is_subaddress)
          R = scalarmult(hwdev, address.m_spend_public_key, r);
        else
          hwdev.secret_key_to_public_key(r, R);
        sig.emplace_back();
        hwdev.generate_tx_proof(prefix_hash, R, address.m_view_public_key, B, shared_secret.back(), r, sig.back());
      }
      header = "OutProofV2";
    }

    // A proof for an address the transaction pays nothing would prove
    // nothing.
    const crypto::key_derivation derivation = derivation_of(shared_secret.front());
    std::vector<crypto::key_derivation> additional_derivations;
    // Starts at 1, past the main entry, so the secret at i becomes the additional derivation i -
    // 1, the one tried for output i - 1.
    for (std::size_t i = 1; i < shared_secret.size(); ++i)
      additional_derivations.push_back(derivation_of(shared_secret[i]));
    std::uint64_t received = 0;
    check_tx_key_helper(tx, derivation, additional_derivations, address, received);
    RAISE_WALLET_ERROR_IF(!received, error::wallet_internal_error,
                          i18n_translate("No funds received in this tx.", "tools::wallet2"));

    std::string sig_str = header;
    // Each entry takes 44 + 88 = 132 characters. After the 10 of "OutProofV2", one key gives a
    // text of 142, and a main key with 2 additional ones gives 406.
    for (std::size_t i = 0; i < shared_secret.size(); ++i)
      sig_str += base58_of(shared_secret[i]) + base58_of(sig[i]);
    return sig_str;
  }

  // Fetches the transaction and finds the keys, then leaves the work to the overload above. It is
  // not const because get_tx_key is not.
  std::string wallet2::get_tx_proof(const crypto::hash& txid, const quillstone::account_public_address& address,
                                    bool is_subaddress, const std::string& message)
  {
    const fetched_tx fetched = fetch_tx_from_daemon(txid);
    crypto::secret_key tx_key = crypto::null_skey;
    std::vector<crypto::secret_key> additional_tx_keys;
    // The secret keys matter just for an out proof. For an address of this wallet they stay null
    // and empty, and a missing key is no error.
    if (m_cache.m_subaddresses.count(address.m_spend_public_key) == 0)
      RAISE_WALLET_ERROR_IF(!get_tx_key(txid, tx_key, additional_tx_keys), error::wallet_internal_error,
                            "Tx secret key wasn't found in the wallet file.");
    return get_tx_proof(fetched.tx, tx_key, additional_tx_keys, address, is_subaddress, message);
  }

  // Throws when the text is malformed or does not fit the transaction, and returns false when it
  // is well formed but no signature verifies. `received` is written on success alone. True means
  // that at least one entry verified, so the amount has to be read as well.
  bool wallet2::check_tx_proof(const quillstone::transaction& tx, const quillstone::account_public_address& address,
                               bool is_subaddress, const std::string& message, const std::string& sig_str,
                               std::uint64_t& received) const
  {
    // Anything that does not start with "Out" is taken for an in proof here; the header comparison
    // below then rejects other text.
    const bool is_out = sig_str.substr(0, 3) == "Out";
    const std::string header = is_out ? "OutProof" : "InProof";
    // The two extra characters are the version mark: 8 + 2 = 10 for an out proof, 7 + 2 = 9 for an
    // in proof.
    const std::size_t header_len = header.size() + 2;
    // Guarded by the length, as substr throws std::out_of_range when the start lies past the end.
    // A short text gets an empty mark and fails with the header error instead.
    const std::string mark = sig_str.size() < header_len ? std::string() : sig_str.substr(header.size(), 2);
    RAISE_WALLET_ERROR_IF(sig_str.size() < header_len || sig_str.compare(0, header.size(), header) != 0 ||
                            (mark != "V1" && mark != "V2"),
                          error::wallet_internal_error, "Signature header check error");
    const int version = mark == "V1" ? 1 : 2;

    // The header check has shown that the size is at least header_len, so the unsigned subtraction
    // cannot wrap. The division rounds down and the next test multiplies back: an out proof of 150
    // characters gives 140 / 132 = 1, and 10 + 132 is not 150, so it throws.
    const std::size_t num_sigs = (sig_str.size() - header_len) / (pk_len + sig_len);
    RAISE_WALLET_ERROR_IF(sig_str.size() != header_len + num_sigs * (pk_len + sig_len), error::wallet_internal_error,
                          "Wrong signature size");

    std::vector<crypto::public_key> shared_secret(num_sigs);
    std::vector<crypto::signature> sig(num_sigs);
    for (std::size_t i = 0, offset = header_len; i < num_sigs; ++i, offset += pk_len + sig_len)
    {
      std::string pk_decoded;
      std::string sig_decoded;
      // The decoded size is tested as well as the decoding, because the memcpy below reads exactly
      // that many bytes.
      RAISE_WALLET_ERROR_IF(!tools::base58::decode(sig_str.substr(offset, pk_len), pk_decoded) ||
                              pk_decoded.size() != sizeof(crypto::public_key),
                            error::wallet_internal_error, "Signature decoding error");
      RAISE_WALLET_ERROR_IF(!tools::base58::decode(sig_str.substr(offset + pk_len, sig_len), sig_decoded) ||
                              sig_decoded.size() != sizeof(crypto::signature),
                            error::wallet_internal_error, "Signature decoding error");
      std::memcpy(&shared_secret[i], pk_decoded.data(), sizeof(crypto::public_key));
      std::memcpy(&sig[i], sig_decoded.data(), sizeof(crypto::signature));
    }

    const crypto::public_key tx_pub_key = quillstone::get_tx_pub_key_from_extra(tx, 0);
    RAISE_WALLET_ERROR_IF(tx_pub_key == crypto::null_pkey, error::wallet_internal_error, "Tx pubkey was not found");
    const std::vector<crypto::public_key> additional_tx_pub_keys = quillstone::get_additional_tx_pub_keys_from_extra(tx);
    // One entry for the main key and one per additional key. This also turns away a bare header,
    // which passes the size test with num_sigs 0, so entry 0 exists below and num_sigs - 1 cannot
    // wrap.
    RAISE_WALLET_ERROR_IF(additional_tx_pub_keys.size() + 1 != num_sigs, error::wallet_internal_error,
                          "Signature size mismatch with additional tx pubkeys");

    // Must be built from the same transaction id and message as in get_tx_proof; a different
    // message gives another hash and the signatures do not verify.
    const crypto::hash prefix_hash = proof_prefix_hash(quillstone::get_transaction_hash(tx), message);
    const std::optional<crypto::public_key> B =
      is_subaddress ? std::optional<crypto::public_key>(address.m_spend_public_key) : std::nullopt;
    std::vector<bool> good(num_sigs);
    bool any_good = false;
    for (std::size_t i = 0; i < num_sigs; ++i)
    {
      const crypto::public_key& T = i == 0 ? tx_pub_key : additional_tx_pub_keys[i - 1];
      // The two kinds of proof swap roles. An out proof shows the secret behind the transaction
      // key T, applied to the view key; an in proof shows the secret behind the view key, applied
      // to T.
      const crypto::public_key& R = is_out ? T : address.m_view_public_key;
      const crypto::public_key& A = is_out ? address.m_view_public_key : T;
      // The version selects what the signature is taken to commit to, so a version 1 text is
      // checked by the version 1 rule.
      good[i] = crypto::check_tx_proof(prefix_hash, R, A, B, shared_secret[i], sig[i], version);
      any_good = any_good || good[i];
    }
    if (!any_good)
      return false;

    // Only outputs reached through a verified entry count.
    const crypto::key_derivation derivation = good[0] ? derivation_of(shared_secret[0]) : crypto::key_derivation{};
    // One slot per additional entry, verified or not, so that positions still match the outputs.
    // With num_sigs 3 and just entries 0 and 2 verified, entry 2 still goes to slot 1 and serves
    // output 1.
    std::vector<crypto::key_derivation> additional_derivations(num_sigs - 1);
    for (std::size_t i = 1; i < num_sigs; ++i)
      if (good[i])
        additional_derivations[i - 1] = derivation_of(shared_secret[i]);
    check_tx_key_helper(tx, derivation, additional_derivations, address, received);
    return true;
  }

  // Adds the transaction's standing on the chain to the check above. After false, in_pool and
  // confirmations keep the caller's values.
  bool wallet2::check_tx_proof(const crypto::hash& txid, const quillstone::account_public_address& address,
                               bool is_subaddress, const std::string& message, const std::string& sig_str,
                               std::uint64_t& received, bool& in_pool, std::uint64_t& confirmations)
  {
    const fetched_tx fetched = fetch_tx_from_daemon(txid);
    if (!check_tx_proof(fetched.tx, address, is_subaddress, message, sig_str, received))
      return false;
    // An answer that carried the transaction as hex text alone tells
    // neither: it is reported as not in the pool and unconfirmed.
    in_pool = fetched.entry && fetched.entry->in_pool;
    confirmations = 0;
    // Counted with confirmations_of whatever the daemon's version, which is not asked for here;
    // the key check does ask, and can take the daemon's own count.
    if (fetched.entry && !in_pool)
      confirmations = confirmations_of(*fetched.entry);
    return true;
  }
}

// Spend proofs: for every key input of one of the wallet's own
// transactions, a fresh ring signature over the same ring and key image by
// the wallet's real output, bound to the transaction id and a message.
// Anyone with a daemon checks it; no wallet key is needed.
//
// Text: "SpendProofV1", then for each key input in order and each ring
// member in ring order the 88-character base58 text of one signature.
#include "wallet/engine/wallet2.h"

#include <cstring>

#include "common/base58.h"
#include "hex.h"
#include "log.h"
#include "quillstone_account/output_ownership.h"
#include "quillstone_basic/tx_accessors.h"
#include "quillstone_basic/tx_extra_utils.h"
#include "wallet/engine/wallet2_daemon_call.h"
#include "wallet/engine/wallet2_pruned_tx.h"
#include "wallet/errors/wallet_errors.h"

#undef QUEX_DEFAULT_LOG_CATEGORY
// Builds and checks proofs that the wallet made a given transaction. Both directions fetch the
// transaction from the daemon, hash its id with the message, and walk its key inputs in order,
// fetching each ring's public keys. The prover rederives the one-time secret of each spent output
// and signs over the ring; the checker slices the text back into signatures and verifies each
// ring. The text carries no counts or separators, so both sides must walk inputs and ring members
// in the same order.
#define QUEX_DEFAULT_LOG_CATEGORY "wallet.wallet2"

namespace tools
{
  namespace
  {
    const char* const CORE_RPC_STATUS_OK = quillstone::rpc_status_ok;
    constexpr char spend_proof_header[] = "SpendProofV1";
    constexpr std::size_t spend_proof_header_len = sizeof(spend_proof_header) - 1;
    constexpr std::size_t signature_text_len = 88;  // base58 of 64 bytes: eight full blocks

    // The id followed directly by the message: no length, no separator.
    crypto::hash proof_prefix_hash(const crypto::hash& txid, const std::string& message)
    {
      // The id has a fixed size, so the boundary with the message is unambiguous without a
      // separator.
      std::string data(reinterpret_cast<const char*>(&txid), sizeof(txid));
      data += message;
      return crypto::qs_fast_hash(data.data(), data.size());
    }

    // The pointers refer into keys, so that vector must outlive the result and must not be resized
    // meanwhile. Both callers keep the ring in a named local for this reason.
    std::vector<const crypto::public_key*> pointers_to(const std::vector<crypto::public_key>& keys)
    {
      std::vector<const crypto::public_key*> p;
      p.reserve(keys.size());
      for (const crypto::public_key& k : keys)
        p.push_back(&k);
      return p;
    }
  }

  // Fetches one transaction by id and returns it only if its computed hash matches. Failures
  // throw; parse_error lets each caller supply its own text for a transaction that cannot be
  // parsed.
  quillstone::transaction wallet2::fetch_proof_transaction(const crypto::hash& txid, const char* parse_error)
  {
    quillstone::COMMAND_RPC_GET_TRANSACTIONS::request req{};
    quillstone::COMMAND_RPC_GET_TRANSACTIONS::response res{};
    req.txs_hashes.push_back(quex::hex_of(txid));
    req.decode_as_json = false;
    req.prune = true;
    req.split = false;
    {
      // The block ends before parsing, so the daemon lock is not held while the transaction is
      // decoded and hashed.
      const daemon_link link = make_daemon_link();
      std::lock_guard<std::recursive_mutex> lock(link.mutex);
      // Read under the lock and before the call, so that check_rpc_cost below gets the balance as
      // it stood beforehand.
      const std::uint64_t pre_call_credits = link.payment.credits;
      req.client = link.client_signature();
      const bool r = quex::net_utils::invoke_http_json("/gettransactions", req, res, link.client,
                                                       daemon_call::timeout, "POST");
      throw_on_rpc_response_error(r, {}, res.status, "gettransactions");
      RAISE_WALLET_ERROR_IF(res.status != CORE_RPC_STATUS_OK, tools::error::wallet_generic_rpc_error,
                            "gettransactions", res.status);
      // Exactly one entry is required before txs[0] is read further down.
      RAISE_WALLET_ERROR_IF(res.txs.size() != 1, error::wallet_internal_error,
                            "daemon returned wrong response for gettransactions, wrong txs count = " +
                              std::to_string(res.txs.size()) + ", expected 1");
      check_rpc_cost(link.payment, "/gettransactions", res.credits, pre_call_credits, 0.5, "wallet.wallet2");
    }
    quillstone::transaction tx;
    crypto::hash tx_hash;
    RAISE_WALLET_ERROR_IF(!get_pruned_tx(res.txs[0], tx, tx_hash), error::wallet_internal_error, parse_error);
    // A daemon answering another transaction would have the proof made or
    // checked over that transaction's rings.
    RAISE_WALLET_ERROR_IF(tx_hash != txid, error::wallet_internal_error,
                          "Failed to get the right transaction from daemon");
    return tx;
  }

  // Returns the public keys of the outputs at the given absolute indices, all under the same
  // amount. Keys are matched to indices by position, so the result keeps the order of the request,
  // which is the ring order signatures depend on.
  std::vector<crypto::public_key> wallet2::fetch_ring_keys(std::uint64_t amount,
                                                           const std::vector<std::uint64_t>& absolute)
  {
    quillstone::COMMAND_RPC_GET_OUTPUTS_BIN::request req{};
    quillstone::COMMAND_RPC_GET_OUTPUTS_BIN::response res{};
    for (std::uint64_t index : absolute)
      req.outputs.push_back({amount, index});
    req.get_txid = false;
    daemon_call::bin(
      make_daemon_link(), "/get_outs.bin", "get_outs.bin", req, res,
      [&](const quillstone::COMMAND_RPC_GET_OUTPUTS_BIN::response& res) {
        RAISE_WALLET_ERROR_IF(res.status != CORE_RPC_STATUS_OK, error::get_outs_error, res.status);
        // An equal count guarantees one key per ring member, which both callers rely on when they
        // pair keys with signatures.
        RAISE_WALLET_ERROR_IF(res.outs.size() != req.outputs.size(), error::wallet_internal_error,
                              "daemon returned wrong response for get_outs.bin, wrong amounts count = " +
                                std::to_string(res.outs.size()) + ", expected " +
                                std::to_string(req.outputs.size()));
      },
      [](const quillstone::COMMAND_RPC_GET_OUTPUTS_BIN::response& res) { return static_cast<double>(res.outs.size()); },
      "/get_outs.bin");
    std::vector<crypto::public_key> keys;
    keys.reserve(res.outs.size());
    for (const auto& out : res.outs)
      keys.push_back(out.key);
    return keys;
  }

  // Throws unless every key input was spent by this wallet, so no partial proof is returned.
  std::string wallet2::get_spend_proof(const crypto::hash& txid, const std::string& message)
  {
    RAISE_WALLET_ERROR_IF(m_identity.m_watch_only, error::wallet_internal_error,
                          "get_spend_proof requires spend secret key and is not available for a watch-only wallet");
    const quillstone::transaction tx = fetch_proof_transaction(txid, "Failed to get tx from daemon");
    const crypto::hash prefix_hash = proof_prefix_hash(txid, message);
    const quillstone::account_keys& keys = m_identity.m_account.get_keys();
    // Converted once before the loop, as each input's key derivation uses the same map.
    const quillstone::subaddress_map subaddresses(m_cache.m_subaddresses.begin(), m_cache.m_subaddresses.end());

    std::string proof = spend_proof_header;
    for (std::size_t i = 0; i < tx.vin.size(); ++i)
    {
      const quillstone::txin_to_key* const in = std::get_if<quillstone::txin_to_key>(&tx.vin[i]);
      // Inputs of other kinds have no ring or key image. The checker skips them too, which keeps
      // the signature order aligned.
      if (!in)
        continue;
      const auto found = m_cache.m_key_images.find(in->k_image);
      if (found == m_cache.m_key_images.end())
      {
        // With i at 0 the transaction is taken as foreign; at a later input, the odd case of a
        // partly owned transaction gets its own message.
        RAISE_WALLET_ERROR_IF(i > 0, error::wallet_internal_error, "subset of key images belong to us, very weird!");
        RAISE_WALLET_ERROR_IF(true, error::wallet_internal_error, "This tx wasn't generated by this wallet!");
      }
      const transfer_details& td = m_cache.m_transfers.at(found->second);

      // The one-time key pair is rederived from the transaction that created the output: its
      // public keys and the output's position in it.
      quillstone::keypair ephemeral;  // its secret half is wiped with it
      crypto::key_image image;
      const crypto::public_key out_key = td.get_public_key();
      RAISE_WALLET_ERROR_IF(!quillstone::generate_key_image_helper(
                              keys, subaddresses, out_key,
                              quillstone::get_tx_pub_key_from_extra(td.m_tx, td.m_tx_pub_key_index),
                              quillstone::get_additional_tx_pub_keys_from_extra(td.m_tx), td.m_internal_output_index,
                              ephemeral, image, keys.get_device()),
                            error::wallet_internal_error, "failed to generate key image");
      // Confirms that the derived secret belongs to the output this input spends, before it is
      // used to sign.
      RAISE_WALLET_ERROR_IF(in->k_image != image, error::wallet_internal_error, "key image mismatch");

      // Key offsets are stored as differences, each from the previous one: 100, 5, 20 stand for
      // outputs 100, 105 and 125.
      const std::vector<crypto::public_key> ring =
        fetch_ring_keys(in->amount, quillstone::relative_output_offsets_to_absolute(in->key_offsets));
      // The real output's position is found by searching the ring for its public key. The bound is
      // tested first, so a ring without that key ends the loop and raises the error below.
      std::size_t sec_index = 0;
      while (sec_index < ring.size() && ring[sec_index] != ephemeral.pub)
        ++sec_index;
      RAISE_WALLET_ERROR_IF(sec_index >= ring.size(), error::wallet_internal_error, "secret index not found");

      // A ring signature has one element per member, so the buffer must hold ring.size() entries.
      std::vector<crypto::signature> sigs(ring.size());
      const std::vector<const crypto::public_key*> ring_ptrs = pointers_to(ring);
      crypto::generate_ring_signature(prefix_hash, in->k_image, ring_ptrs.data(), ring.size(), ephemeral.sec,
                                      sec_index, sigs.data());
      for (const crypto::signature& sig : sigs)
        proof += base58::encode(std::string(reinterpret_cast<const char*>(&sig), sizeof(sig)));
    }
    return proof;
  }

  // Malformed text, such as a wrong header or undecodable signature, throws, while a wrong length
  // or a signature that does not verify returns false.
  bool wallet2::check_spend_proof(const crypto::hash& txid, const std::string& message, const std::string& sig_str)
  {
    RAISE_WALLET_ERROR_IF(sig_str.size() < spend_proof_header_len ||
                            sig_str.compare(0, spend_proof_header_len, spend_proof_header) != 0,
                          error::wallet_internal_error, "Signature header check error");
    const quillstone::transaction tx = fetch_proof_transaction(txid, "failed to get tx from daemon");

    // Counts ring members over the key inputs, which is the number of signatures the text must
    // hold.
    std::size_t count = 0;
    for (const auto& in : tx.vin)
      if (const auto* key_in = std::get_if<quillstone::txin_to_key>(&in))
        count += key_in->key_offsets.size();
    // Two inputs with rings of 16 need 12 + 32 * 88 = 2828 characters. The exact match also keeps
    // every substr below within the text.
    if (sig_str.size() != spend_proof_header_len + count * signature_text_len)
      return false;

    // All signatures are decoded before any ring is fetched, so undecodable text costs no ring
    // requests.
    std::vector<std::vector<crypto::signature>> signatures;
    std::size_t offset = spend_proof_header_len;
    for (const auto& in : tx.vin)
    {
      const auto* key_in = std::get_if<quillstone::txin_to_key>(&in);
      if (!key_in)
        continue;
      signatures.emplace_back(key_in->key_offsets.size());
      for (crypto::signature& sig : signatures.back())
      {
        std::string decoded;
        RAISE_WALLET_ERROR_IF(!base58::decode(sig_str.substr(offset, signature_text_len), decoded) ||
                                decoded.size() != sizeof(sig),
                              error::wallet_internal_error, "Signature decoding error");
        std::memcpy(&sig, decoded.data(), sizeof(sig));
        offset += signature_text_len;
      }
    }

    const crypto::hash prefix_hash = proof_prefix_hash(txid, message);
    // Counts key inputs only, as signatures has no entry for skipped ones; an index into tx.vin
    // would drift after a skip.
    std::size_t input = 0;
    for (const auto& in : tx.vin)
    {
      const auto* key_in = std::get_if<quillstone::txin_to_key>(&in);
      if (!key_in)
        continue;
      const std::vector<crypto::public_key> ring =
        fetch_ring_keys(key_in->amount, quillstone::relative_output_offsets_to_absolute(key_in->key_offsets));
      const std::vector<const crypto::public_key*> ring_ptrs = pointers_to(ring);
      // The ring and its signatures have equal sizes: fetch_ring_keys returns one key per offset,
      // and the signatures were sized from the same offsets. The first ring that fails settles the
      // result.
      if (!crypto::check_ring_signature(prefix_hash, key_in->k_image, ring_ptrs.data(), ring.size(),
                                        signatures[input++].data()))
        return false;
    }
    return true;
  }
}

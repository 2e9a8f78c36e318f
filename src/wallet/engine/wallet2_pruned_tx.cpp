/*
 * Turns one entry of a daemon's answer into a transaction and its id, and builds the request that
 * asks for such an entry. A whole transaction is preferred, and its id is computed from the data
 * and compared with the one claimed. If just the pruned part came, the id is computed from that
 * part and the hash of the rest, or for version 1 taken from the entry. Callers can then compare
 * the id with the one they asked for.
 */
#include "wallet/engine/wallet2_pruned_tx.h"

#include <string>

#include "hex.h"
#include "log.h"
#include "quillstone_basic/tx_hashing.h"

#undef QUEX_DEFAULT_LOG_CATEGORY
#define QUEX_DEFAULT_LOG_CATEGORY "wallet.wallet2"

namespace tools
{
  namespace
  {
    bool hash_from_hex(const std::string& text, crypto::hash& h)
    {
      // The length is tested first, so the text must fill the hash exactly: 64 digits for 32
      // bytes.
      return text.size() == 2 * sizeof(h) &&
             quex::from_hex::to_buffer({reinterpret_cast<std::uint8_t*>(h.data), sizeof(h)}, {text.data(), text.size()});
    }
  }

  bool get_pruned_tx(const quillstone::COMMAND_RPC_GET_TRANSACTIONS::entry& entry, quillstone::transaction& tx,
                     crypto::hash& tx_hash)
  {
    std::string bytes;
    if (!entry.as_hex.empty() || (!entry.prunable_as_hex.empty() && !entry.pruned_as_hex.empty()))
    {
      // as_hex wins when it is there. Otherwise the two halves are joined, pruned part first,
      // which is the order of the whole blob.
      const std::string hex = entry.as_hex.empty() ? entry.pruned_as_hex + entry.prunable_as_hex : entry.as_hex;
      if (!quex::from_hex::to_string(bytes, {hex.data(), hex.size()}))
      {
        MERROR("Failed to parse tx data");
        return false;
      }
      if (!quillstone::parse_and_validate_tx_from_blob(bytes, tx))
      {
        MERROR("Invalid tx data");
        return false;
      }
      tx_hash = quillstone::get_transaction_hash(tx);
      // Compared as text: the daemon writes ids in lower-case hex.
      if (!entry.tx_hash.empty() &&
          entry.tx_hash != quex::to_hex::string({reinterpret_cast<const std::uint8_t*>(tx_hash.data), sizeof(tx_hash)}))
      {
        MERROR("Response claims a different hash than the data yields");
        return false;
      }
      return true;
    }

    // Without the prunable part, its hash has to stand in for it in the id, so both fields are
    // needed from here on.
    if (entry.pruned_as_hex.empty() || entry.prunable_hash.empty())
      return false;
    crypto::hash prunable_hash;
    if (!hash_from_hex(entry.prunable_hash, prunable_hash))
    {
      MERROR("Failed to parse prunable hash");
      return false;
    }
    if (!quex::from_hex::to_string(bytes, {entry.pruned_as_hex.data(), entry.pruned_as_hex.size()}))
    {
      MERROR("Failed to parse pruned data");
      return false;
    }
    // Parses the base alone: the full parser would look for the prunable data that this blob
    // lacks.
    if (!quillstone::parse_and_validate_tx_base_from_blob(bytes, tx))
    {
      MERROR("Invalid base tx data");
      return false;
    }
    // The version varint is the first byte: a version 1 transaction has no
    // prunable part, and its id is the one the daemon names.
    if (!bytes.empty() && static_cast<unsigned char>(bytes[0]) >= 2)
    {
      tx_hash = quillstone::get_pruned_transaction_hash(tx, prunable_hash);
      return true;
    }
    if (!hash_from_hex(entry.tx_hash, tx_hash))
    {
      MERROR("Failed to parse tx hash");
      return false;
    }
    return true;
  }

  quillstone::COMMAND_RPC_GET_TRANSACTIONS::request pruned_tx_request(const crypto::hash& txid)
  {
    quillstone::COMMAND_RPC_GET_TRANSACTIONS::request req{};
    // Written in hex, the form in which the entry's own tx_hash comes back.
    req.txs_hashes.push_back(quex::to_hex::string({reinterpret_cast<const std::uint8_t*>(txid.data), sizeof(txid)}));
    req.decode_as_json = false;
    req.prune = true;
    req.split = false;
    return req;
  }
}

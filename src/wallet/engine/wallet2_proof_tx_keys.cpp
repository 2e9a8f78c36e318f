// Transaction secret keys: those the wallet kept for its own transactions,
// those a cold-signing device rebuilds for the transactions it signed, keys
// for other transactions accepted after a check against the chain, and the
// transaction public key through which the wallet received an output.
#include "wallet/engine/wallet2.h"

#include <mutex>
#include <stdexcept>
#include <string>

#include "hex.h"
#include "log.h"
#include "memwipe.h"
#include "net/http_abstract_invoke.h"
#include "quillstone_account/output_ownership.h"
#include "quillstone_basic/tx_accessors.h"
#include "quillstone_basic/tx_extra_utils.h"
#include "quillstone_basic/tx_hashing.h"
#include "quillstone_core/key_conversions.h"
#include "ringct/rct_ops.h"
#include "rpc/rpc_payment_costs.h"
#include "wallet/engine/wallet2_daemon_call.h"
#include "wallet/engine/wallet2_pruned_tx.h"
#include "wallet/errors/wallet_errors.h"

#undef QUEX_DEFAULT_LOG_CATEGORY
#define QUEX_DEFAULT_LOG_CATEGORY "wallet.wallet2"

namespace tools
{
  // Reads the cache alone, asking neither device nor daemon. After false, additional_tx_keys is
  // empty, but tx_key may have been overwritten with a stored null key.
  bool wallet2::lookup_stored_tx_keys(const crypto::hash& txid, crypto::secret_key& tx_key,
                                      std::vector<crypto::secret_key>& additional_tx_keys) const
  {
    additional_tx_keys.clear();
    const auto i = m_cache.m_tx_keys.find(txid);
    if (i == m_cache.m_tx_keys.end())
      return false;
    tx_key = i->second;
    // A stored null key counts as no key at all, so get_tx_key goes on to ask the device.
    if (tx_key == crypto::null_skey)
      return false;
    // A transaction without an entry here just has no additional keys; that is still a success.
    const auto j = m_cache.m_additional_tx_keys.find(txid);
    if (j != m_cache.m_additional_tx_keys.end())
      additional_tx_keys = j->second;
    return true;
  }

  // Looks in the cache first, then asks a cold-signing device to rebuild the keys from the data
  // stored at signing. Rebuilt keys are handed to the caller and not put into the cache here, so
  // the next call goes to the device again. False means no key can be had; a device that breaks
  // its interface throws.
  bool wallet2::get_tx_key(const crypto::hash& txid, crypto::secret_key& tx_key,
                           std::vector<crypto::secret_key>& additional_tx_keys)
  {
    if (lookup_stored_tx_keys(txid, tx_key, additional_tx_keys))
    {
      MDEBUG("tx key cached for txid: " << quex::hex_for_log(txid));
      return true;
    }

    hw::device& hwdev = m_identity.m_account.get_device();
    if (hwdev.get_type() != hw::device::cold_signing)
      return false;
    // The device rebuilds keys from this per-transaction data; for a transaction without it there
    // is nothing to start from.
    const auto aux = m_cache.m_tx_device.find(txid);
    if (aux == m_cache.m_tx_device.end())
    {
      MDEBUG("Aux data not found for txid: " << quex::hex_for_log(txid));
      return false;
    }
    // The type reported by the device and the class it implements are separate facts. A mismatch
    // is a broken device and not a missing key, hence an exception where the cases around it
    // return false.
    auto* dev_cold = dynamic_cast<hw::device_cold*>(&hwdev);
    if (!dev_cold)
    {
      MERROR("Device does not implement cold signing interface");
      throw std::runtime_error("Device does not implement cold signing interface");
    }
    if (!dev_cold->is_tx_key_recovery_supported())
    {
      MDEBUG("get_tx_key not supported by the device");
      return false;
    }

    hw::device_cold::tx_key_record record;
    dev_cold->load_tx_key_record(record, aux->second);
    // The stored data may lack the prefix hash. It can be computed from the transaction itself, at
    // the price of a daemon call, so that call is made in this case alone.
    if (record.tx_prefix_hash.empty())
    {
      const fetched_tx fetched = fetch_tx_from_daemon(txid);
      const crypto::hash prefix_hash = quillstone::get_transaction_prefix_hash(fetched.tx);
      // The length is given because the hash is raw bytes: a zero byte among them would end a copy
      // made as a C string.
      record.tx_prefix_hash.assign(prefix_hash.data, sizeof(prefix_hash.data));
    }

    std::vector<crypto::secret_key> tx_keys;
    dev_cold->recover_tx_keys(tx_keys, record, m_identity.m_account.get_keys().m_view_secret_key);
    if (tx_keys.empty())
    {
      MDEBUG("Empty tx keys for txid: " << quex::hex_for_log(txid));
      return false;
    }
    // Has to follow the empty test, since front() on an empty vector is undefined. A null main key
    // is treated like none, as in lookup_stored_tx_keys.
    if (tx_keys.front() == crypto::null_skey)
      return false;
    tx_key = tx_keys.front();
    // The first key is the main one and the rest keep their order: from {k0, k1, k2}, tx_key
    // becomes k0 and additional_tx_keys {k1, k2}.
    additional_tx_keys.assign(tx_keys.begin() + 1, tx_keys.end());
    return true;
  }

  // Fetches the transaction, checks the keys against the public keys in its extra field, and only
  // then writes to the cache. Each failed check throws, so a rejected call leaves the stored keys
  // as they were.
  void wallet2::set_tx_key(const crypto::hash& txid, const crypto::secret_key& tx_key,
                           const std::vector<crypto::secret_key>& additional_tx_keys,
                           const std::optional<quillstone::account_public_address>& single_destination)
  {
    quillstone::COMMAND_RPC_GET_TRANSACTIONS::request req = pruned_tx_request(txid);
    quillstone::COMMAND_RPC_GET_TRANSACTIONS::response res{};
    {
      // Held over the request and the cost check, because both use the shared HTTP client or
      // payment state. The credits have to be read before the call, as check_rpc_cost compares
      // them with those in the answer.
      std::lock_guard<std::recursive_mutex> lock(m_daemon.m_daemon_rpc_mutex);
      const std::uint64_t pre_call_credits = m_daemon.m_rpc_payment_state.credits;
      req.client = get_client_signature();
      bool r = false;
      // In offline mode no request goes out and r stays false, so the call is handled below like
      // one that failed.
      if (!m_daemon.m_offline)
        r = quex::net_utils::invoke_http_json("/gettransactions", req, res, *m_daemon.m_http_client,
                                              daemon_call::timeout, "POST");
      if (!r)
        m_daemon.m_http_client->throw_if_silent("/gettransactions");
      throw_on_rpc_response_error(r, {}, res.status, "/gettransactions");
      RAISE_WALLET_ERROR_IF(res.status != quillstone::rpc_status_ok, error::wallet_generic_rpc_error,
                            "/gettransactions", get_rpc_status(res.status));
      // One id was asked for, so one entry is due. The front() below depends on this.
      RAISE_WALLET_ERROR_IF(res.txs.size() != 1, error::wallet_internal_error,
                            "daemon returned wrong response for gettransactions, wrong txs count = " +
                              std::to_string(res.txs.size()) + ", expected 1");
      check_rpc_cost(m_daemon.m_rpc_payment_state, "/gettransactions", res.credits, pre_call_credits,
                     rpc_cost::per_tx, "wallet.wallet2");
    }

    quillstone::transaction tx;
    crypto::hash tx_hash;
    RAISE_WALLET_ERROR_IF(!get_pruned_tx(res.txs.front(), tx, tx_hash), error::wallet_internal_error,
                          "Failed to get transaction from daemon");
    // An answer for some other transaction stops here, before its public keys are compared with
    // the given key.
    RAISE_WALLET_ERROR_IF(tx_hash != txid, error::wallet_internal_error, "txid mismatch");
    std::vector<quillstone::tx_extra_field> tx_extra_fields;
    // Stricter than get_tx_pub_key_from_received_outs, which works with whatever fields were read:
    // here a malformed extra refuses the key.
    RAISE_WALLET_ERROR_IF(!quillstone::parse_tx_extra(tx.extra, tx_extra_fields), error::wallet_internal_error,
                          "Transaction extra has unsupported format");

    // r·G, or r·D for a transaction to the single subaddress D; any of the
    // transaction public keys may be the one.
    crypto::public_key tx_pub_key_of_key;
    // False when tx_key is not a valid scalar. tx_pub_key_of_key then holds nothing usable, which
    // is why the search tests this flag before comparing.
    const bool key_is_scalar = crypto::secret_key_to_public_key(tx_key, tx_pub_key_of_key);
    std::optional<crypto::public_key> tx_pub_key_of_destination;
    if (single_destination)
    {
      // With D as the destination's spend key, this computes r·D. A transaction to a single
      // subaddress publishes that point in place of r·G, so without single_destination its key
      // would not be recognised.
      tools::scrubbed<rct::key> r_key;
      static_cast<rct::key&>(r_key) = quillstone::to_rct(tx_key);
      tx_pub_key_of_destination =
        quillstone::to_public_key(rct::scalarmultKey(quillstone::to_rct(single_destination->m_spend_public_key), r_key));
    }
    bool found = false;
    quillstone::tx_extra_pub_key pub_key_field;
    // The index i picks the i-th public key field in the extra. The loop ends at the first match
    // or when no further field exists.
    for (std::size_t i = 0; !found && quillstone::find_tx_extra_field_by_type(tx_extra_fields, pub_key_field, i); ++i)
      found = (key_is_scalar && pub_key_field.pub_key == tx_pub_key_of_key) ||
              (tx_pub_key_of_destination && pub_key_field.pub_key == *tx_pub_key_of_destination);
    RAISE_WALLET_ERROR_IF(!found, error::wallet_internal_error,
                          "Given tx secret key doesn't agree with the tx public key in the blockchain");

    quillstone::tx_extra_additional_pub_keys additional_tx_pub_keys;
    // The result can be ignored: without such a field the list stays empty, and the size test then
    // demands that no additional keys were given.
    quillstone::find_tx_extra_field_by_type(tx_extra_fields, additional_tx_pub_keys);
    RAISE_WALLET_ERROR_IF(additional_tx_keys.size() != additional_tx_pub_keys.keys.size(),
                          error::wallet_internal_error,
                          "The number of additional tx secret keys doesn't agree with the number of additional tx "
                          "public keys in the blockchain");
    // Both maps are written together and replace earlier entries. An empty list is stored too, so
    // additional keys from a previous call do not linger beside a new main key.
    m_cache.m_tx_keys[txid] = tx_key;
    m_cache.m_additional_tx_keys[txid] = additional_tx_keys;
  }

  // Usually there is one public key and it is returned at once. With several, each is tried
  // against the outputs with the view key, and the first that leads to an output of the wallet
  // wins.
  crypto::public_key wallet2::get_tx_pub_key_from_received_outs(const transfer_details& td) const
  {
    // Fields read before a malformed one still count.
    std::vector<quillstone::tx_extra_field> tx_extra_fields;
    quillstone::parse_tx_extra(td.m_tx->extra, tx_extra_fields);
    quillstone::tx_extra_pub_key pub_key_field;
    RAISE_WALLET_ERROR_IF(!quillstone::find_tx_extra_field_by_type(tx_extra_fields, pub_key_field, 0),
                          error::wallet_internal_error, "Public key wasn't found in the transaction extra");
    // Copied before the probe for a second key, which reuses pub_key_field. It is also the
    // fallback at the end.
    const crypto::public_key first = pub_key_field.pub_key;
    if (!quillstone::find_tx_extra_field_by_type(tx_extra_fields, pub_key_field, 1))
      return first;

    // Several keys: the one that derives an output of the wallet.
    hw::device& hwdev = m_identity.m_account.get_device();
    const crypto::secret_key& view_secret_key = m_identity.m_account.get_keys().m_view_secret_key;
    for (std::size_t i = 0; quillstone::find_tx_extra_field_by_type(tx_extra_fields, pub_key_field, i); ++i)
    {
      tools::scrubbed<crypto::key_derivation> derivation;
      // Goes through the device interface, so the view key operation can be done by hardware. The
      // derivation is scrubbed at the end of each round.
      const bool r = hwdev.generate_key_derivation(pub_key_field.pub_key, view_secret_key, derivation);
      RAISE_WALLET_ERROR_IF(!r, error::wallet_internal_error, "Failed to generate key derivation");
      // All outputs are tried, not just the one td describes: a single hit shows that this public
      // key reaches the wallet.
      for (std::size_t j = 0; j < td.m_tx->vout.size(); ++j)
      {
        crypto::public_key out_key;
        if (!quillstone::get_output_public_key(td.m_tx->vout[j], out_key))
        {
          MERROR("wrong type id in transaction out");
          continue;
        }
        // Looks for the recovered spend key among the wallet's subaddresses, so one pass covers
        // them all. The additional derivations are left empty because just the main public keys
        // are being told apart.
        if (quillstone::is_out_to_acc_precomp(m_cache.m_subaddresses, out_key, derivation, {}, j, hwdev,
                                              quillstone::get_output_view_tag(td.m_tx->vout[j])))
          return pub_key_field.pub_key;
      }
    }
    // No key led to an output of the wallet; the caller gets the first one and no error.
    return first;
  }
}

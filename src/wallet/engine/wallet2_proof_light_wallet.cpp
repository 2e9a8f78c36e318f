// Light-wallet mode: a light-wallet server scans the chain with the
// wallet's view key and answers the account summary, the history, the
// unspent outputs and random decoys. Its answers are untrusted: every
// output it reports is checked against the wallet's own keys (and its
// commitment against its amount), and its totals are checked before they
// become balances. Requests carrying the view key go only to a loopback
// address or over TLS with a verified peer (light_wallet_requests.h).
#include "wallet/engine/wallet2.h"

#include <algorithm>
#include <numeric>
#include <unordered_set>

#include "crypto/crypto_ops.h"
#include "hex.h"
#include "log.h"
#include "memwipe.h"
#include "net/http_abstract_invoke.h"
#include "quillstone_basic/amount_text.h"
#include "quillstone_basic/network_config.h"
#include "quillstone_basic/tx_extra_utils.h"
#include "quillstone_core/genesis_block.h"
#include "quillstone_core/key_conversions.h"
#include "ringct/rct_commitments.h"
#include "ringct/rct_ops.h"
#include "wallet/errors/wallet_errors.h"
#include "wallet/node_proxy/light_wallet_requests.h"
#include "wallet/rules/gamma_picker.h"

#undef QUEX_DEFAULT_LOG_CATEGORY
// Drives the light-wallet exchanges and turns the replies into wallet records. Account requests
// are filled with address and view key, sent under the daemon mutex and then wiped. The history
// call must run before the unspent-output call, because each new transfer takes its unlock time
// and coinbase flag from the history records. Both share a cache of derived key images that
// decides which reported spends are the wallet's own. Decoys come from a separate request without
// the view key and are joined with the real output into rings sorted by global index.
#define QUEX_DEFAULT_LOG_CATEGORY "wallet.wallet2"

namespace tools
{
  namespace
  {
    // Exactly 2 * sizeof(T) hex digits.
    template <class T>
    bool pod_from_hex(const std::string& text, T& out)
    {
      // The length is tested first, so to_buffer is never given a text that does not fill `out`
      // exactly. For a 32-byte key only 64 digits pass; 63 or 66 are refused. `out` should be read
      // only after a true return.
      return text.size() == 2 * sizeof(T) &&
             quex::from_hex::to_buffer({reinterpret_cast<std::uint8_t*>(&out), sizeof(T)}, {text.data(), text.size()});
    }

    bool status_is_success(const std::string& status) { return status.empty() || status == "success"; }

    // The request's hex view key is wiped once the exchange is over.
    template <class t_request>
    struct view_key_wiper
    {
      t_request& req;
      ~view_key_wiper() { memwipe(&req.view_key[0], req.view_key.size()); }
    };

    // The output's own one-time public key and key image, from the wallet's
    // main keys, cached per (transaction key, index); nothing when the key
    // arithmetic fails. No secret value is logged.
    using key_image_cache = std::unordered_map<crypto::public_key, std::map<std::uint64_t, crypto::key_image>>;
    struct own_output
    {
      crypto::public_key key;
      crypto::key_image image;
    };
    // View key and transaction key give a shared derivation. From it and the index come the
    // one-time public key, using the spend public key, and the one-time secret key, using the
    // spend secret key. The secret must lead back to the same public key before the key image is
    // made from it. Only the main address's spend key enters.
    std::optional<own_output> derive_own_output(const quillstone::account_keys& keys,
                                                const crypto::public_key& tx_public_key, std::uint64_t out_index)
    {
      crypto::key_derivation derivation;
      if (!crypto::generate_key_derivation(tx_public_key, keys.m_view_secret_key, derivation))
      {
        MERROR("failed to generate_key_derivation(" << quex::hex_for_log(tx_public_key) << ")");
        return std::nullopt;
      }
      own_output out;
      const bool derived =
        crypto::derive_public_key(derivation, out_index, keys.m_account_address.m_spend_public_key, out.key);
      if (!derived)
      {
        memwipe(&derivation, sizeof(derivation));
        MERROR("failed to derive_public_key (" << out_index << ", "
                                               << quex::hex_for_log(keys.m_account_address.m_spend_public_key) << ")");
        return std::nullopt;
      }
      crypto::secret_key secret;
      crypto::derive_secret_key(derivation, out_index, keys.m_spend_secret_key, secret);
      // Last use of the derivation; wiping this shared secret here covers the three ways out
      // below.
      memwipe(&derivation, sizeof(derivation));
      crypto::public_key check;
      if (!crypto::secret_key_to_public_key(secret, check))
      {
        MERROR("failed to secret_key_to_public_key()");
        return std::nullopt;
      }
      // This fails when the spend secret key does not belong to the spend public key of the
      // address. Without the test the key image would be that of another key, and comparisons
      // against it would mean nothing.
      if (check != out.key)
      {
        MERROR("derived secret key doesn't match derived public key");
        return std::nullopt;
      }
      crypto::generate_key_image(out.key, secret, out.image);
      return out;
    }

    // The amount of money the history moves, as two figures the server
    // supplies: checked so that a server cannot make a balance wrap.
    std::uint64_t minus_sent(std::uint64_t received, std::uint64_t total_sent)
    {
      // The test must precede the subtraction, since the figures are unsigned: 5 received and 7
      // sent would otherwise give 2^64 - 2.
      RAISE_WALLET_ERROR_IF(total_sent > received, error::wallet_internal_error,
                            "Lightwallet: total sent is negative!");
      return received - total_sent;
    }
  }

  // Shared by the request types that carry `address` and `view_key`. It leaves the view key as hex
  // in an ordinary string, so each filled request should go on to light_wallet_exchange, whose
  // guard wipes it.
  template <class t_request>
  void wallet2::fill_light_wallet_account(t_request& req) const
  {
    req.address = m_identity.m_account.get_public_address_str(m_identity.m_nettype);
    const quex::wipeable_string view_key =
      quex::to_hex::wipeable_string(quex::as_byte_span(m_identity.m_account.get_keys().m_view_secret_key));
    req.view_key.assign(view_key.data(), view_key.size());
  }

  namespace
  {
    // One light-wallet exchange under the daemon mutex; false when offline
    // or when the server did not answer. A connection the view key may not
    // take is refused before anything is sent.
    template <class t_request, class t_response>
    bool light_wallet_exchange(quex::net_utils::http::abstract_http_client& client, std::recursive_mutex& mutex,
                               bool offline, t_request& req, t_response& res)
    {
      // Declared before the lock and the offline test, so the key is wiped on each way out:
      // offline, answered, failed or thrown. The request cannot be sent again without being filled
      // anew.
      view_key_wiper<t_request> wipe{req};
      std::lock_guard<std::recursive_mutex> lock(mutex);
      if (offline)
        return false;
      return post_light_wallet_request(client, req, res);
    }
  }

  bool wallet2::light_wallet_login(bool& new_address)
  {
    MDEBUG("Light wallet login request");
    // Cleared first, so an exception during the exchange leaves the wallet marked as not
    // connected.
    m_light.m_light_wallet_connected = false;
    COMMAND_RPC_LOGIN::request req{};
    COMMAND_RPC_LOGIN::response res{};
    fill_light_wallet_account(req);
    req.create_account = true;
    const bool ok = light_wallet_exchange(*m_daemon.m_http_client, m_daemon.m_daemon_rpc_mutex, m_daemon.m_offline,
                                          req, res);
    m_light.m_light_wallet_connected = ok && status_is_success(res.status);
    new_address = res.new_address;
    MDEBUG("Status: " << res.status);
    MDEBUG("Reason: " << res.reason);
    MDEBUG("New wallet: " << res.new_address);
    return m_light.m_light_wallet_connected;
  }

  // A failed exchange throws, so the result is never false. The server's own verdict stays in
  // `response` for the caller to examine.
  bool wallet2::light_wallet_import_wallet_request(COMMAND_RPC_IMPORT_WALLET_REQUEST::response& response)
  {
    MDEBUG("Light wallet import wallet request");
    COMMAND_RPC_IMPORT_WALLET_REQUEST::request req{};
    fill_light_wallet_account(req);
    const bool ok = light_wallet_exchange(*m_daemon.m_http_client, m_daemon.m_daemon_rpc_mutex, m_daemon.m_offline,
                                          req, response);
    RAISE_WALLET_ERROR_IF(!ok, error::no_connection_to_daemon, "import_wallet_request");
    return true;
  }

  bool wallet2::light_wallet_get_address_info(COMMAND_RPC_GET_ADDRESS_INFO::response& response)
  {
    MTRACE("light_wallet_get_address_info");
    COMMAND_RPC_GET_ADDRESS_INFO::request req{};
    fill_light_wallet_account(req);
    const bool ok = light_wallet_exchange(*m_daemon.m_http_client, m_daemon.m_daemon_rpc_mutex, m_daemon.m_offline,
                                          req, response);
    RAISE_WALLET_ERROR_IF(!ok, error::no_connection_to_daemon, "get_address_info");
    return true;
  }

  // Merges the reported history into the wallet's records. For each transaction it takes out
  // spends that are not the wallet's, nets received against sent, and files the result as incoming
  // or outgoing, pooled or mined. A malformed field or an impossible total throws midway, and
  // records filed for earlier transactions then stay.
  void wallet2::light_wallet_get_address_txs()
  {
    MDEBUG("Refreshing light wallet");
    COMMAND_RPC_GET_ADDRESS_TXS::request req{};
    COMMAND_RPC_GET_ADDRESS_TXS::response res{};
    fill_light_wallet_account(req);
    const bool ok = light_wallet_exchange(*m_daemon.m_http_client, m_daemon.m_daemon_rpc_mutex, m_daemon.m_offline,
                                          req, res);
    RAISE_WALLET_ERROR_IF(!ok || !status_is_success(res.status), error::no_connection_to_daemon, "get_address_txs");
    if (res.transactions.empty())
      return;

    // Hashes the wallet already held before this reply. Payments are compared by transaction hash,
    // so that a repeated refresh does not file the same one twice.
    std::unordered_set<crypto::hash> payments_seen, pool_payments_seen;
    for (const auto& p : m_cache.m_payments)
      payments_seen.insert(p.second.m_tx_hash);
    for (const auto& p : m_cache.m_unconfirmed_payments)
      pool_payments_seen.insert(p.second.m_pd.m_tx_hash);
    std::unordered_set<crypto::hash> pool_txs;
    std::uint64_t total_sent = 0;

    for (const auto& t : res.transactions)
    {
      // The server lists the spends it attributes to the wallet; only those
      // of the wallet's own outputs are the wallet's.
      std::uint64_t received = t.total_received;
      // Reduced below for each spend that is not ours. With total_sent 10 and listed spends of 6
      // and 4, where the 4 has a foreign key image, `sent` ends at 6; against 2 received the
      // transaction is outgoing for 4.
      std::uint64_t sent = t.total_sent;
      for (const auto& so : t.spent_outputs)
      {
        crypto::public_key tx_public_key;
        crypto::key_image key_image;
        RAISE_WALLET_ERROR_IF(!pod_from_hex(so.tx_pub_key, tx_public_key), error::wallet_internal_error,
                              "Invalid tx_pub_key field");
        RAISE_WALLET_ERROR_IF(!pod_from_hex(so.key_image, key_image), error::wallet_internal_error,
                              "Invalid key_image field");
        if (!light_wallet_key_image_is_ours(key_image, tx_public_key, so.out_index))
        {
          RAISE_WALLET_ERROR_IF(so.amount > sent, error::wallet_internal_error, "Lightwallet: total sent is negative!");
          sent -= so.amount;
        }
      }
      if (received == 0 && sent == 0)
        continue;

      crypto::hash payment_id, tx_hash;
      RAISE_WALLET_ERROR_IF(!pod_from_hex(t.payment_id, payment_id), error::wallet_internal_error,
                            "Invalid payment_id field");
      RAISE_WALLET_ERROR_IF(!pod_from_hex(t.hash, tx_hash), error::wallet_internal_error, "Invalid hash field");

      // Equal figures take the outgoing path with amount 0, as with 5 received and 5 sent.
      const bool incoming = received > sent;
      const std::uint64_t amount = incoming ? received - sent : sent - received;
      if (m_light.m_light_wallet_address_txs.count(tx_hash) == 0)
      {
        light_wallet_address_tx address_tx;
        address_tx.m_tx_hash = tx_hash;
        address_tx.m_amount = amount;
        address_tx.m_block_height = t.height;
        address_tx.m_unlock_time = t.unlock_time;
        address_tx.m_timestamp = t.timestamp;
        address_tx.m_coinbase = t.coinbase;
        address_tx.m_mempool = t.mempool;
        address_tx.m_incoming = incoming;
        m_light.m_light_wallet_address_txs.emplace(tx_hash, address_tx);
      }

      if (incoming)
      {
        payment_details payment;
        payment.m_tx_hash = tx_hash;
        payment.m_amount = amount;
        payment.m_block_height = t.height;
        payment.m_unlock_time = t.unlock_time;
        payment.m_timestamp = t.timestamp;
        payment.m_coinbase = t.coinbase;
        // A pooled payment waits in m_unconfirmed_payments. Once mined it goes to m_payments, and
        // as its hash is then not put in pool_txs, the pool entry is erased after the loop.
        if (t.mempool)
        {
          pool_txs.insert(tx_hash);
          if (pool_payments_seen.count(tx_hash) == 0)
            insert_or_update_payment(m_cache.m_unconfirmed_payments, payment_id, pool_payment_details{payment, false});
        }
        else if (payments_seen.count(tx_hash) == 0)
          m_cache.m_payments.emplace(tx_hash, payment);
        continue;
      }

      if (t.mempool)
      {
        if (m_cache.m_unconfirmed_txs.count(tx_hash) == 0)
        {
          // The reply has no transaction body, so the record holds an empty version 1 transaction
          // and the net amount as both input and output, which makes their difference zero.
          unconfirmed_transfer_details utd;
          utd.m_tx.version = 1;
          utd.m_amount_in = utd.m_amount_out = amount;
          utd.m_payment_id = payment_id;
          utd.m_state = unconfirmed_transfer_details::pending;
          utd.m_timestamp = t.timestamp;
          m_cache.m_unconfirmed_txs.emplace(tx_hash, utd);
        }
      }
      else if (const auto confirmed = m_cache.m_confirmed_txs.find(tx_hash); confirmed != m_cache.m_confirmed_txs.end())
      {
        confirmed_transfer_details& ctd = confirmed->second;
        if (ctd.m_amount_in != amount || ctd.m_amount_out != amount)
        {
          MDEBUG("Adjusting amount sent/received for tx: <" << t.hash << ">. Is tx sent to own wallet? "
                                                           << quillstone::print_money(amount)
                                                           << " != " << quillstone::print_money(ctd.m_amount_in));
          ctd.m_amount_in = ctd.m_amount_out = amount;
          ctd.m_change = 0;
        }
      }
      else if (m_cache.m_unconfirmed_txs.count(tx_hash) != 0)
      {
        // The pending record was mined: it becomes a confirmed one.
        process_unconfirmed(tx_hash, quillstone::transaction(), t.height);
      }
      else
      {
        confirmed_transfer_details ctd;
        ctd.m_tx.version = 1;
        ctd.m_amount_in = ctd.m_amount_out = amount;
        ctd.m_block_height = t.height;
        ctd.m_payment_id = payment_id;
        ctd.m_timestamp = t.timestamp;
        ctd.m_subaddr_account = 0xffffffff;  // no account: the server names none
        m_cache.m_confirmed_txs.emplace(tx_hash, std::move(ctd));
      }
      total_sent += sent;
    }

    // The server's figures are checked before anything of them is kept.
    const std::uint64_t balance = minus_sent(res.total_received, total_sent);
    // A zero total_received_unlocked is read as not supplied, and the full received total is used
    // for it. With 100 received, 0 unlocked and 30 sent, both balances come out as 70.
    const std::uint64_t unlocked_balance =
      minus_sent(res.total_received_unlocked ? res.total_received_unlocked : res.total_received, total_sent);
    // erase returns the next iterator, so the loop advances in either branch without using an
    // erased one. It runs after both totals have passed, so a bad total removes no pool payment
    // and changes no balance.
    for (auto it = m_cache.m_unconfirmed_payments.begin(); it != m_cache.m_unconfirmed_payments.end();)
      it = pool_txs.count(it->second.m_pd.m_tx_hash) ? std::next(it) : m_cache.m_unconfirmed_payments.erase(it);
    m_light.m_light_wallet_balance = balance;
    m_light.m_light_wallet_unlocked_balance = unlocked_balance;
  }

  // Compares the image with the one the wallet's own keys give for that transaction key and index.
  // The expected image is cached, since the history and unspent-output calls can ask about the
  // same output again. A failed derivation is not cached and answers false.
  bool wallet2::light_wallet_key_image_is_ours(const crypto::key_image& key_image,
                                               const crypto::public_key& tx_public_key, std::uint64_t out_index)
  {
    auto& cache = m_light.m_light_wallet_key_images;
    const auto found = cache.find(tx_public_key);
    if (found != cache.end())
    {
      const auto image = found->second.find(out_index);
      if (image != found->second.end())
        return image->second == key_image;
    }
    const std::optional<own_output> own = derive_own_output(m_identity.m_account.get_keys(), tx_public_key, out_index);
    if (!own)
      return false;
    cache[tx_public_key][out_index] = own->image;
    return own->image == key_image;
  }

  // The string is hex: 64 digits of commitment, then 64 of encrypted mask; anything beyond 128 is
  // ignored. Empty input returns false with the outputs untouched, while a malformed part throws,
  // even the mask when `decrypt` is false. decrypted_mask is written only when `decrypt` is true.
  bool wallet2::light_wallet_parse_rct_str(const std::string& rct_string, const crypto::public_key& tx_pub_key,
                                           std::uint64_t internal_output_index, rct::key& decrypted_mask,
                                           rct::key& rct_commit, bool decrypt) const
  {
    if (rct_string.empty())
      return false;
    // A string too short for the commitment is refused as a bad commitment,
    // with the wallet's error rather than the string's range error.
    const std::string commit_str = rct_string.substr(0, 64);
    // The length test keeps substr from throwing on short text. A 100-character string yields 64
    // and 36 digits, and the 36 are refused below as a bad mask.
    const std::string mask_str = rct_string.size() > 64 ? rct_string.substr(64, 64) : std::string();
    rct::key commitment, encrypted_mask;
    RAISE_WALLET_ERROR_IF(!pod_from_hex(commit_str, commitment), error::wallet_internal_error,
                          "Invalid rct commit hash: " + commit_str);
    RAISE_WALLET_ERROR_IF(!pod_from_hex(mask_str, encrypted_mask), error::wallet_internal_error,
                          "Invalid rct mask: " + mask_str);
    rct_commit = commitment;
    if (decrypt)
    {
      crypto::key_derivation derivation;
      const bool r =
        crypto::generate_key_derivation(tx_pub_key, m_identity.m_account.get_keys().m_view_secret_key, derivation);
      RAISE_WALLET_ERROR_IF(!r, error::wallet_internal_error, "Failed to generate key derivation");
      crypto::secret_key scalar;
      crypto::derivation_to_scalar(derivation, internal_output_index, scalar);
      memwipe(&derivation, sizeof(derivation));
      tools::scrubbed<rct::key> pad;
      static_cast<rct::key&>(pad) = rct::hash_to_scalar(quillstone::to_rct(scalar));
      // Takes the pad off the mask modulo the group order. The pad depends on the output index, so
      // a wrong index gives a wrong mask, which the commitment test in
      // light_wallet_get_unspent_outs catches.
      sc_sub(decrypted_mask.bytes, encrypted_mask.bytes, pad.bytes);
    }
    return true;
  }

  // Replaces the transfer list with what the server reports, keeping only outputs whose keys the
  // wallet can derive. An empty reply returns before the clearing and leaves the list alone. After
  // the clearing, a bad field throws and leaves the part rebuilt so far.
  void wallet2::light_wallet_get_unspent_outs()
  {
    MDEBUG("Getting unspent outs");
    COMMAND_RPC_GET_UNSPENT_OUTS::request req{};
    COMMAND_RPC_GET_UNSPENT_OUTS::response res{};
    req.amount = "0";
    fill_light_wallet_account(req);
    req.mixin = 0;
    req.use_dust = true;
    req.dust_threshold = "2000000000";
    const bool ok = light_wallet_exchange(*m_daemon.m_http_client, m_daemon.m_daemon_rpc_mutex, m_daemon.m_offline,
                                          req, res);
    RAISE_WALLET_ERROR_IF(!ok, error::no_connection_to_daemon, "get_unspent_outs");
    RAISE_WALLET_ERROR_IF(res.status == "error", error::wallet_internal_error, res.reason);

    m_light.m_light_wallet_per_kb_fee = res.per_kb_fee;
    MDEBUG("FOUND " << res.outputs.size() << " outputs");
    if (res.outputs.empty())
      return;

    // The indices are rebuilt with the list, so none names a transfer that
    // is gone; the balances follow the list as it stands when this ends.
    struct balances_follow
    {
      // Set up before the clearing, so that the destructor also runs when the loop throws and the
      // balances match the shortened list.
      wallet2& w;
      ~balances_follow() { w.rebuild_balances(); }
    } const follow{*this};
    m_cache.owned_outputs().clear_transfers();
    const quillstone::account_keys& keys = m_identity.m_account.get_keys();

    for (const auto& o : res.outputs)
    {
      crypto::public_key tx_pub_key, public_key;
      crypto::hash tx_hash;
      RAISE_WALLET_ERROR_IF(!pod_from_hex(o.tx_pub_key, tx_pub_key), error::wallet_internal_error,
                            "Invalid tx_pub_key field");
      RAISE_WALLET_ERROR_IF(!pod_from_hex(o.tx_hash, tx_hash), error::wallet_internal_error, "Invalid tx_hash field");
      RAISE_WALLET_ERROR_IF(!pod_from_hex(o.public_key, public_key), error::wallet_internal_error,
                            "Invalid public_key field");

      // An output the wallet's keys do not open cannot be spent: a server
      // listing one is wrong, and it is left out.
      const std::optional<own_output> own = derive_own_output(keys, tx_pub_key, o.index);
      // A successful derivation alone proves nothing, as keys can be derived for other people's
      // transactions too; the match with the reported public key is what shows ownership.
      if (!own || own->key != public_key)
      {
        MWARNING("Output " << o.public_key << " is not the wallet's; dropped");
        continue;
      }
      m_light.m_light_wallet_key_images[tx_pub_key][o.index] = own->image;

      bool spent = false;
      for (const std::string& text : o.spend_key_images)
      {
        crypto::key_image candidate;
        RAISE_WALLET_ERROR_IF(!pod_from_hex(text, candidate), error::wallet_internal_error, "Invalid key image");
        // The listed images can belong to other spends that merely used this output as a decoy.
        // Only one equal to the wallet's own image marks it as spent.
        if (light_wallet_key_image_is_ours(candidate, tx_pub_key, o.index))
        {
          MTRACE("Output " << o.public_key << " is spent. Key image: " << text);
          spent = true;
          break;
        }
        MTRACE("Unspent output found. " << o.public_key);
      }

      // The list was cleared before the loop, so a hit means this reply named the same key
      // earlier. The later entry only updates the spent flag, and no second transfer is added.
      if (const std::optional<std::size_t> listed = m_cache.owned_outputs().find_output(public_key))
      {
        m_cache.m_transfers[*listed].m_spent = spent;
        continue;
      }

      const auto address_tx = m_light.m_light_wallet_address_txs.find(tx_hash);
      // This is where the call order shows: without a record from light_wallet_get_address_txs
      // there is no unlock time or coinbase flag to take, so the call fails instead of guessing
      // them.
      RAISE_WALLET_ERROR_IF(address_tx == m_light.m_light_wallet_address_txs.end(), error::wallet_internal_error,
                            "Lightwallet: tx not found in m_light_wallet_address_txs");

      transfer_details td;
      td.m_block_height = o.height;
      td.m_tx.version = 1;
      td.m_tx.unlock_time = address_tx->second.m_unlock_time;
      quillstone::add_tx_pub_key_to_extra(td.m_tx, tx_pub_key);
      // Sized so that m_internal_output_index points at the real entry: index 2 gives three
      // outputs, of which the first two stay blank and the last gets amount and key.
      td.m_tx.vout.resize(o.index + 1);
      td.m_tx.vout.back().amount = o.amount;
      td.m_tx.vout.back().target = quillstone::txout_to_key{public_key};
      td.m_txid = tx_hash;
      td.m_internal_output_index = o.index;
      td.m_global_output_index = o.global_index;
      td.m_spent = spent;
      td.m_frozen = false;
      td.m_key_image = own->image;
      td.m_key_image_known = !m_identity.m_watch_only && !m_identity.m_multisig;
      td.m_key_image_request = false;
      td.m_key_image_partial = m_identity.m_multisig;
      td.m_amount = o.amount;
      td.m_tx_pub_key_index = 0;
      // The identity mask stays for coinbase outputs and for those without rct data; the branch
      // below replaces it for the rest.
      td.m_mask = rct::identity;
      td.m_rct = !o.rct.empty();
      if (td.m_rct && !address_tx->second.m_coinbase)
      {
        rct::key commitment;
        light_wallet_parse_rct_str(o.rct, tx_pub_key, o.index, td.m_mask, commitment, true);
        // Ties the claimed amount to the commitment, which is recomputed from the amount and the
        // decrypted mask. A server reporting 7 for an output of 5 gets a different point and is
        // refused.
        const rct::key computed = rct::commit(td.m_amount, td.m_mask);
        if (!rct::equalKeys(computed, commitment))
        {
          MDEBUG("output index: " << o.global_index);
          MDEBUG("calculated commit: " << quex::hex_of(computed));
          MDEBUG("expected commit: " << quex::hex_of(commitment));
          MDEBUG("amount: " << td.m_amount);
          RAISE_WALLET_ERROR_IF(true, error::wallet_internal_error, "Lightwallet: rct commit hash mismatch!");
        }
      }
      if (!spent)
        td.m_spent_height = 0;

      m_cache.owned_outputs().add_transfer(std::move(td), public_key, true);
    }
  }

  void wallet2::light_wallet_get_outs(std::vector<std::vector<get_outs_entry>>& outs,
                                      const std::vector<std::size_t>& selected_transfers,
                                      std::size_t fake_outputs_count)
  {
    MDEBUG("LIGHTWALLET - Getting random outs");
    // Asks for about half as many again as a ring holds, since candidates can be refused. With 15
    // decoys, (15 + 1) * 1.5 + 1 gives 25 for a ring of 16.
    const std::size_t requested = static_cast<std::size_t>((fake_outputs_count + 1) * 1.5 + 1);
    COMMAND_RPC_GET_RANDOM_OUTS::request req{};
    COMMAND_RPC_GET_RANDOM_OUTS::response res{};
    for (std::size_t idx : selected_transfers)
    {
      const transfer_details& td = m_cache.m_transfers.at(idx);
      req.amounts.push_back(std::to_string(td.is_rct() ? 0 : td.amount()));
    }
    req.count = static_cast<std::uint32_t>(requested);
    bool ok;
    {
      // No view key goes out here, so no transport check beyond the
      // daemon connection's own.
      std::lock_guard<std::recursive_mutex> lock(m_daemon.m_daemon_rpc_mutex);
      ok = quex::net_utils::invoke_http_json("/get_random_outs", req, res, *m_daemon.m_http_client,
                                             light_wallet_timeout, "POST");
    }
    RAISE_WALLET_ERROR_IF(!ok, error::no_connection_to_daemon, "get_random_outs");
    RAISE_WALLET_ERROR_IF(res.amount_outs.empty(), error::wallet_internal_error,
                          "No outputs received from light wallet node. Error: " + res.Error);
    for (const auto& amount_out : res.amount_outs)
    {
      // Makes order[j] a valid index later on: the shuffled values run from 0 to requested - 1.
      RAISE_WALLET_ERROR_IF(amount_out.outputs.size() < requested, error::wallet_internal_error,
                            "Not enough outputs for amount: " + std::to_string(amount_out.amount));
      MDEBUG(amount_out.outputs.size() << " outputs for amount " << amount_out.amount
                                       << " received from light wallet node");
    }
    MDEBUG("selected transfers size: " << selected_transfers.size());

    const random_words rng = buffered_random_words(m_services.random_bytes);
    std::unordered_set<crypto::public_key> valid_public_keys_cache;
    for (std::size_t idx : selected_transfers)
    {
      const transfer_details& td = m_cache.m_transfers.at(idx);
      outs.emplace_back();
      outs.back().reserve(fake_outputs_count + 1);
      const std::uint64_t amount = td.is_rct() ? 0 : td.amount();
      const crypto::public_key real_key = td.get_public_key();
      // The real output enters first and counts towards the ring size, so the loop below has to
      // find only fake_outputs_count more.
      outs.back().emplace_back(td.m_global_output_index, real_key, rct::commit(td.amount(), td.m_mask));
      MDEBUG("added real output " << quex::hex_of(real_key));

      std::vector<std::size_t> order(requested);
      std::iota(order.begin(), order.end(), 0);
      // A Fisher-Yates shuffle: slot i - 1 is swapped with a slot drawn among the first i. Walking
      // the reply in random order keeps the server's ordering from deciding which candidates are
      // used.
      for (std::size_t i = order.size(); i > 1; --i)
        std::swap(order[i - 1], order[uniform_below(i, rng)]);

      MDEBUG("Looking for " << (fake_outputs_count + 1) << " outputs with amounts " << quillstone::print_money(amount));
      MDEBUG("OUTS SIZE: " << outs.back().size());
      // Stops when the ring is full or the candidates run out. A refused candidate uses up a `j`
      // but adds nothing, which is what the surplus is for.
      for (std::size_t j = 0; j < requested && outs.back().size() < fake_outputs_count + 1; ++j)
      {
        const auto found = std::find_if(res.amount_outs.begin(), res.amount_outs.end(),
                                        [&](const auto& a) { return a.amount == amount; });
        RAISE_WALLET_ERROR_IF(found == res.amount_outs.end(), error::wallet_internal_error,
                              "Outputs for amount " + std::to_string(amount) + " not found");
        const auto& candidate = found->outputs[order[j]];
        MDEBUG("Index " << j << "/" << requested << ": idx " << candidate.global_index << " (real "
                        << td.m_global_output_index << "), unlocked (always in light), key " << candidate.public_key);
        crypto::public_key key;
        RAISE_WALLET_ERROR_IF(!pod_from_hex(candidate.public_key, key), error::wallet_internal_error,
                              "Invalid public_key");
        rct::key mask, commitment;
        // With `decrypt` false the key argument is not used and `mask` stays unwritten. An empty
        // rct string gives no commitment, so one is built from the transfer's amount.
        if (!light_wallet_parse_rct_str(candidate.rct, key, 0, mask, commitment, false))
          commitment = rct::zeroCommit(td.amount());
        if (tx_add_fake_output(outs, candidate.global_index, key, commitment, td.m_global_output_index, true,
                               valid_public_keys_cache))
        {
          MDEBUG("added fake output " << candidate.public_key);
          MDEBUG("index " << candidate.global_index);
        }
      }
      RAISE_WALLET_ERROR_IF(outs.back().size() < fake_outputs_count + 1, error::wallet_internal_error,
                            "Not enough fake outputs found");
      MTRACE(outs.back().size() << " outputs added. Sorting outputs by index:");
      // Sorting by global index also removes the sign that the real output was put in first.
      std::sort(outs.back().begin(), outs.back().end(),
                [](const get_outs_entry& a, const get_outs_entry& b) { return std::get<0>(a) < std::get<0>(b); });
      for (const get_outs_entry& entry : outs.back())
        MTRACE(std::get<0>(entry));
    }
  }

  // The block is computed from the network's configured constants, so no server is asked and the
  // wallet's network type alone selects them.
  bool wallet2::make_genesis_block(quillstone::block& b) const
  {
    const quillstone::config_t& config = quillstone::get_config(m_identity.m_nettype);
    return quillstone::generate_genesis_block(b, config.genesis_tx, config.genesis_nonce);
  }
}

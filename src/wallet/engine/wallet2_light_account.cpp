// Light-wallet mode: a light-wallet server scans the chain with the
// wallet's view key and answers the account summary, the history, the
// unspent outputs and random decoys. Its answers are untrusted: every
// output it reports is checked against the wallet's own keys (and its
// commitment against its amount), and its totals are checked before they
// become balances. Requests carrying the view key go only to a loopback
// address or over TLS with a verified peer (light_wallet_requests.h).
//
// This file: the account at the server (login, import request, address
// summary) and the history it reports.
#include "wallet/engine/wallet2.h"
#include "wallet/engine/wallet2_light_exchange.h"

#include <algorithm>
#include <numeric>
#include <unordered_set>

#include "crypto/crypto_ops.h"
#include "net/http_abstract_invoke.h"
#include "quillstone_basic/amount_text.h"
#include "quillstone_basic/tx_extra_utils.h"
#include "wallet/errors/wallet_errors.h"

#undef QUEX_DEFAULT_LOG_CATEGORY
// Each call here fills a request with the wallet's address and view key, runs the exchange under
// the daemon mutex and then acts on the result. Login keeps a connected flag, the import and
// address-summary calls hand the response to their caller, and the history call merges
// transactions into the cache's payment and transfer maps. The history call also fills
// m_light_wallet_address_txs, which light_wallet_get_unspent_outs looks up, so it has to run
// before that one. Its balances are the server's received totals less the spends left after those
// with a foreign key image are taken out.
#define QUEX_DEFAULT_LOG_CATEGORY "wallet.wallet2"

namespace tools
{
  using namespace light_wallet_detail;

  namespace
  {
    // The amount of money the history moves, as two figures the server
    // supplies: checked so that a server cannot make a balance wrap.
    std::uint64_t minus_sent(std::uint64_t received, std::uint64_t total_sent)
    {
      // Equal figures pass and give 0. Without the check, 5 received and 7 sent would wrap to a
      // number near 2^64.
      RAISE_WALLET_ERROR_IF(total_sent > received, error::wallet_internal_error,
                            "Lightwallet: total sent is negative!");
      return received - total_sent;
    }
  }

  bool wallet2::light_wallet_login(bool& new_address)
  {
    MDEBUG("Light wallet login request");
    // Cleared before the request, so the flag stays false if anything below raises.
    m_light.m_light_wallet_connected = false;
    COMMAND_RPC_LOGIN::request req{};
    COMMAND_RPC_LOGIN::response res{};
    fill_light_wallet_account(req);
    req.create_account = true;
    const bool ok = light_wallet_exchange(*m_daemon.m_http_client, m_daemon.m_daemon_rpc_mutex, m_daemon.m_offline,
                                          req, res);
    // Both the transport and the server's own status must succeed. An empty status counts as
    // success, so a server that leaves the field out still connects.
    m_light.m_light_wallet_connected = ok && status_is_success(res.status);
    // Set on a failed login too, so a caller should look at the return value first.
    new_address = res.new_address;
    MDEBUG("Status: " << res.status);
    MDEBUG("Reason: " << res.reason);
    MDEBUG("New wallet: " << res.new_address);
    return m_light.m_light_wallet_connected;
  }

  bool wallet2::light_wallet_import_wallet_request(COMMAND_RPC_IMPORT_WALLET_REQUEST::response& response)
  {
    MDEBUG("Light wallet import wallet request");
    COMMAND_RPC_IMPORT_WALLET_REQUEST::request req{};
    fill_light_wallet_account(req);
    const bool ok = light_wallet_exchange(*m_daemon.m_http_client, m_daemon.m_daemon_rpc_mutex, m_daemon.m_offline,
                                          req, response);
    // Only a failed exchange raises. The status inside the response is not looked at here, so
    // judging it is left to the caller; the return value is true whenever the call returns.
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
    // As with the import request, a refusal the server puts in the response body does not raise.
    RAISE_WALLET_ERROR_IF(!ok, error::no_connection_to_daemon, "get_address_info");
    return true;
  }

  void wallet2::light_wallet_get_address_txs()
  {
    MDEBUG("Refreshing light wallet");
    COMMAND_RPC_GET_ADDRESS_TXS::request req{};
    COMMAND_RPC_GET_ADDRESS_TXS::response res{};
    fill_light_wallet_account(req);
    const bool ok = light_wallet_exchange(*m_daemon.m_http_client, m_daemon.m_daemon_rpc_mutex, m_daemon.m_offline,
                                          req, res);
    RAISE_WALLET_ERROR_IF(!ok || !status_is_success(res.status), error::no_connection_to_daemon, "get_address_txs");
    // An empty history ends the call here, before the balances and the pool payments are touched.
    if (res.transactions.empty())
      return;

    // Payments are matched by the transaction hash inside each record, not by map key, because the
    // unconfirmed map is keyed by payment id. Both sets are taken before the loop and show what
    // the wallet held when the call began.
    std::unordered_set<crypto::hash> payments_seen, pool_payments_seen;
    for (const auto& p : m_cache.m_payments)
      payments_seen.insert(p.second.m_tx_hash);
    for (const auto& p : m_cache.m_unconfirmed_payments)
      pool_payments_seen.insert(p.second.m_pd.m_tx_hash);
    // Hashes of the incoming transactions this answer still places in the pool; the pruning after
    // the loop keeps just those.
    std::unordered_set<crypto::hash> pool_txs;
    std::uint64_t total_sent = 0;

    for (const auto& t : res.transactions)
    {
      // The server lists the spends it attributes to the wallet; only those
      // of the wallet's own outputs are the wallet's.
      std::uint64_t received = t.total_received;
      // Starts as the server's claim and shrinks below. With 9 claimed as spends of 4 and 5, and
      // the 5 carrying a key image that is not the wallet's, 4 remains.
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
          // Checked before the subtraction, since listed spends that add up to more than the
          // claimed total would wrap the unsigned value.
          RAISE_WALLET_ERROR_IF(so.amount > sent, error::wallet_internal_error, "Lightwallet: total sent is negative!");
          sent -= so.amount;
        }
      }
      // Tested after the foreign spends are taken out, so a transaction in which the wallet's
      // output was only a decoy leaves no record.
      if (received == 0 && sent == 0)
        continue;

      crypto::hash payment_id, tx_hash;
      // The hex must have exactly the length of a hash, so an empty payment id raises as well.
      RAISE_WALLET_ERROR_IF(!pod_from_hex(t.payment_id, payment_id), error::wallet_internal_error,
                            "Invalid payment_id field");
      RAISE_WALLET_ERROR_IF(!pod_from_hex(t.hash, tx_hash), error::wallet_internal_error, "Invalid hash field");

      // The amount is the net movement: 7 received and 10 sent is outgoing with amount 3. Equal
      // figures count as outgoing with amount 0.
      const bool incoming = received > sent;
      const std::uint64_t amount = incoming ? received - sent : sent - received;
      // The first report of a transaction is the one kept. light_wallet_get_unspent_outs later
      // takes the unlock time and the coinbase flag from this record, and raises if there is none.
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
        if (t.mempool)
        {
          // Noted before the test for a known payment; otherwise the pruning below would erase a
          // pool payment that an earlier call had added.
          pool_txs.insert(tx_hash);
          if (pool_payments_seen.count(tx_hash) == 0)
            insert_or_update_payment(m_cache.m_unconfirmed_payments, payment_id, pool_payment_details{payment, false});
        }
        else if (payments_seen.count(tx_hash) == 0)
          m_cache.m_payments.emplace(tx_hash, payment);
        // An incoming transaction is finished here; the rest of the loop body handles outgoing
        // ones alone.
        continue;
      }

      if (t.mempool)
      {
        if (m_cache.m_unconfirmed_txs.count(tx_hash) == 0)
        {
          unconfirmed_transfer_details utd;
          utd.m_tx.version = 1;
          // The server gives only a net figure, so amount in and amount out are the same and their
          // difference shows no fee.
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
        // A record the wallet already holds is brought into line with the server's net figure
        // rather than added twice.
        if (ctd.m_amount_in != amount || ctd.m_amount_out != amount)
        {
          MDEBUG("Adjusting amount sent/received for tx: <" << t.hash << ">. Is tx sent to own wallet? "
                                                           << quillstone::print_money(amount)
                                                           << " != " << quillstone::print_money(ctd.m_amount_in));
          ctd.m_amount_in = ctd.m_amount_out = amount;
          // The net amount already leaves out what came back to the wallet, so no separate change
          // may remain beside it.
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
      // Adds the gross spend, not the net amount, to match a received total that counts change.
      // Receiving 10, then spending it with 6 back, gives 16 - 10 = 6; subtracting the net 4 would
      // give 12.
      total_sent += sent;
    }

    // The server's figures are checked before anything of them is kept.
    const std::uint64_t balance = minus_sent(res.total_received, total_sent);
    // Either subtraction can raise, so both results wait in locals and the two stored balances
    // change together at the end.
    const std::uint64_t unlocked_balance =
      minus_sent(res.total_received_unlocked ? res.total_received_unlocked : res.total_received, total_sent);
    // A pool payment missing from this answer's pool entries was mined or dropped, so it goes. The
    // iterator comes from erase when an entry is removed, because the old one is then invalid.
    for (auto it = m_cache.m_unconfirmed_payments.begin(); it != m_cache.m_unconfirmed_payments.end();)
      it = pool_txs.count(it->second.m_pd.m_tx_hash) ? std::next(it) : m_cache.m_unconfirmed_payments.erase(it);
    m_light.m_light_wallet_balance = balance;
    m_light.m_light_wallet_unlocked_balance = unlocked_balance;
  }
}

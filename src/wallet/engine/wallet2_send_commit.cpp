// Sending a built transaction to the daemon (or the light-wallet server) and,
// once it is accepted, recording it: an unconfirmed outgoing transaction,
// its inputs spent, its keys kept, the spent outputs' multisig nonces
// destroyed. A pending transaction can come from outside (a client's hex, a
// signed set), so its inputs are checked against the wallet before anything
// is sent: one the wallet could not record is never broadcast. A
// transaction handed in again (the safe retry of a send whose answer was
// lost) is the same transaction: the wallet keeps the one record it has.
#include "wallet/engine/wallet2.h"

#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <unordered_set>
#include <variant>

#include "hex.h"
#include "log.h"
#include "memwipe.h"
#include "net/http_abstract_invoke.h"
#include "quillstone_basic/amount_text.h"
#include "quillstone_basic/tx_hashing.h"
#include "rpc/core_rpc_server_commands_defs.h"
#include "rpc/wallet_light_rpc.h"
#include "wallet/engine/wallet2_daemon_call.h"
#include "wallet/errors/wallet_errors.h"
#include "wallet/rules/fee_rules.h"

#undef QUEX_DEFAULT_LOG_CATEGORY
#define QUEX_DEFAULT_LOG_CATEGORY "wallet.wallet2"

namespace tools
{
  namespace
  {
    bool light_wallet_accepted(const std::string& status) { return status == "OK" || status == "success"; }

    // While it lives, the client's calls are ones whose answer is owed: a
    // stop lets the send's answer come within its bound rather than cut
    // it once the request has left.
    struct owed_answer
    {
      daemon_client& client;
      explicit owed_answer(daemon_client& c) : client(c) { client.owe_answers(true); }
      ~owed_answer() { client.owe_answers(false); }
      owed_answer(const owed_answer&) = delete;
      owed_answer& operator=(const owed_answer&) = delete;
    };

    // Why a send has no verdict although the daemon may hold the
    // transaction, read right after the call (`answered`: the call gave a
    // reply that read; `accepted`: it is no refusal; `no_status`: the reply
    // said nothing of it): a whole request left and nothing that reads as
    // the daemon's verdict came back, or a refusal came after an earlier
    // attempt had left unseen (the refusal may be of the daemon holding
    // it). Nothing when the verdict stands, or when no whole request left
    // (no connection, a call interrupted before it wrote, a write cut short).
    std::optional<std::string> lost_verdict(const daemon_client& client, bool answered, bool accepted, bool no_status)
    {
      const unsigned delivered = client.last_call_requests_delivered();
      if (answered)
      {
        if (no_status)
          return std::string("the daemon's answer said nothing of it");
        if (!accepted && delivered > 1)
          return std::string("the daemon refused it after an earlier request for it went unanswered");
        return std::nullopt;
      }
      if (delivered == 0)
        return std::nullopt;
      if (client.calls_interrupted())
        return std::string("the wallet stopped waiting for the daemon's answer");
      if (const std::optional<daemon_client::silence> quiet = client.last_silence())
        return error::daemon_timeout::describe(quiet->daemon, quiet->timeout);
      return std::string("the daemon's answer did not come back whole, or did not read");
    }
  }

  void wallet2::check_commit_inputs(const pending_tx& ptx) const
  {
    const transfer_container& transfers = m_cache.m_transfers;
    std::unordered_set<crypto::key_image> tx_key_images;
    for (const quillstone::txin_v& in : ptx.tx.vin)
      if (const auto* to_key = std::get_if<quillstone::txin_to_key>(&in))
        tx_key_images.insert(to_key->k_image);

    std::set<std::uint64_t> seen;
    for (std::uint64_t idx : ptx.selected_transfers)
    {
      RAISE_WALLET_ERROR_IF(idx >= transfers.size(), error::wallet_internal_error,
                            "Bad output index in selected transfers: " + std::to_string(idx));
      RAISE_WALLET_ERROR_IF(!seen.insert(idx).second, error::wallet_internal_error,
                            "Output index twice in selected transfers: " + std::to_string(idx));
      const transfer_details& td = transfers[idx];
      // A partial key image (multisig, before the others' shares) is not
      // the one the transaction shows.
      const bool spent_by_tx = tx_key_images.count(td.m_key_image) != 0;
      RAISE_WALLET_ERROR_IF(td.m_key_image_known && !td.m_key_image_partial && !spent_by_tx,
                            error::wallet_internal_error,
                            "Selected transfer " + std::to_string(idx) + " is not spent by the transaction");
    }
    RAISE_WALLET_ERROR_IF(ptx.selected_transfers.size() != ptx.tx.vin.size(), error::wallet_internal_error,
                          "Selected transfers do not match the transaction's inputs");
  }

  void wallet2::commit_tx(pending_tx& ptx)
  {
    using quillstone::print_money;
    check_commit_inputs(ptx);
    // Summed before anything is sent: a total that cannot be recorded
    // stops the transaction here, not after the daemon has it.
    std::uint64_t inputs_total = 0;
    for (std::uint64_t idx : ptx.selected_transfers)
      RAISE_WALLET_ERROR_IF(__builtin_add_overflow(inputs_total, m_cache.m_transfers[idx].amount(), &inputs_total),
                            error::wallet_internal_error, "Input amounts overflow");

    // A record from outside (a transaction set, an older form of the
    // relay metadata) may hold a transaction no writer carries, a version
    // other than 1 or 2 say: what would go out is no transaction at all.
    quillstone::blobdata blob;
    RAISE_WALLET_ERROR_IF(!quillstone::tx_to_blob(ptx.tx, blob), error::wallet_internal_error,
                          "The transaction cannot be written: it is not sent");
    const std::string tx_hex = quex::to_hex::string(quex::strspan(blob));
    const crypto::hash txid = quillstone::get_transaction_hash(ptx.tx);
    // Handed in again once mined (a client retrying a send whose answer it
    // never had): the chain has it and the wallet has seen it there, so it
    // is committed as it was and there is nothing to send or record.
    if (m_cache.m_confirmed_txs.count(txid) != 0)
    {
      MINFO("Transaction " << quex::hex_for_log(txid) << " is mined already: committed, nothing sent again");
      return;
    }
    // Until the daemon has it, the wallet is as it was: others may read it
    // while the daemon is asked.
    std::optional<lent_daemon_waits> lent(std::in_place, *this);
    // Why no verdict came back for a request the daemon may hold.
    std::optional<std::string> unknown;
    if (m_light.m_light_wallet)
    {
      quillstone::COMMAND_RPC_SUBMIT_RAW_TX::request req{};
      req.address = m_identity.m_account.get_public_address_str(m_identity.m_nettype);
      const quex::wipeable_string view_key =
        quex::to_hex::wipeable_string(quex::as_byte_span(m_identity.m_account.get_keys().m_view_secret_key));
      req.view_key.assign(view_key.data(), view_key.size());
      req.tx = tx_hex;
      quillstone::COMMAND_RPC_SUBMIT_RAW_TX::response res{};
      bool r = false;
      daemon_client& client = *m_daemon.m_http_client;
      {
        std::lock_guard<std::recursive_mutex> lock(m_daemon.m_daemon_rpc_mutex);
        const owed_answer owed(client);
        r = quex::net_utils::invoke_http_json("/submit_raw_tx", req, res, client, daemon_call::timeout, "POST");
        unknown = lost_verdict(client, r, !r || light_wallet_accepted(res.status), res.status.empty());
      }
      if (!unknown)
      {
        if (!r)
          client.throw_if_silent("submit_raw_tx");
        RAISE_WALLET_ERROR_IF(!r, error::no_connection_to_daemon, "submit_raw_tx");
        RAISE_WALLET_ERROR_IF(!light_wallet_accepted(res.status), error::tx_rejected, ptx.tx,
                              get_rpc_status(res.status), res.error);
      }
    }
    else
    {
      quillstone::COMMAND_RPC_SEND_RAW_TX::request req{};
      req.tx_as_hex = tx_hex;
      req.do_not_relay = false;
      req.do_sanity_checks = true;
      quillstone::COMMAND_RPC_SEND_RAW_TX::response daemon_send_resp{};
      const daemon_link link = make_daemon_link();
      std::lock_guard<std::recursive_mutex> lock(link.mutex);
      const std::uint64_t pre_call_credits = link.payment.credits;
      req.client = link.client_signature();
      bool r = false;
      {
        const owed_answer owed(link.client);
        r = quex::net_utils::invoke_http_json("/sendrawtransaction", req, daemon_send_resp, link.client,
                                              daemon_call::timeout, "POST");
      }
      unknown = lost_verdict(link.client, r, !r || daemon_send_resp.status == quillstone::rpc_status_ok,
                             daemon_send_resp.status.empty());
      if (!unknown)
      {
        if (!r)
          link.client.throw_if_silent("sendrawtransaction");
        throw_on_rpc_response_error(r, {}, daemon_send_resp.status, "sendrawtransaction");
        RAISE_WALLET_ERROR_IF(daemon_send_resp.status != quillstone::rpc_status_ok, error::tx_rejected, ptx.tx,
                              get_rpc_status(daemon_send_resp.status),
                              quillstone::describe_tx_rejection(daemon_send_resp));
        check_rpc_cost(link.payment, "/sendrawtransaction", daemon_send_resp.credits, pre_call_credits, 100,
                       "wallet.wallet2");
      }
    }

    lent.reset();
    m_sync.m_changed_while_shared = true;
    const auto held = m_cache.m_unconfirmed_txs.find(txid);
    if (held == m_cache.m_unconfirmed_txs.end())
      record_sent_tx(ptx, txid, inputs_total);
    else
      record_sent_again(ptx, txid, held->second);
    if (unknown)
    {
      MWARNING("Transaction " << quex::hex_for_log(txid) << " went to the daemon without a verdict (" << *unknown
                              << "): kept as sent, key_images: [" << ptx.key_images << "]");
      RAISE_WALLET_ERROR(error::tx_outcome_unknown, txid, *unknown);
    }
    MDEBUG("transaction " << quex::hex_for_log(txid) << " generated ok and sent to daemon, key_images: ["
                          << ptx.key_images << "]");

    const std::uint32_t account = ptx.construction_data.subaddr_account;
    std::uint64_t balance_now = 0, unlocked_now = 0;
    if (m_light.m_light_wallet)
    {
      balance_now = m_light.m_light_wallet_balance;
      unlocked_now = m_light.m_light_wallet_unlocked_balance;
    }
    else
    {
      for (const auto& entry : balance_per_subaddress(account, false))
        balance_now = rules::saturating_add(balance_now, entry.second);
      for (const auto& entry : unlocked_balance_per_subaddress(account, false))
        unlocked_now = rules::saturating_add(unlocked_now, entry.second.first);
    }
    MINFO("Transaction successfully sent. <" << quex::hex_for_log(txid) << ">" << '\n'
                                             << "Commission: " << print_money(ptx.fee)
                                             << " (dust sent to dust addr: "
                                             << print_money(ptx.dust_added_to_fee ? 0 : ptx.dust) << ")" << '\n'
                                             << "Balance: " << print_money(balance_now) << '\n'
                                             << "Unlocked: " << print_money(unlocked_now) << '\n'
                                             << "Please, wait for confirmation for your balance to be unlocked.");
  }

  void wallet2::record_sent_tx(const pending_tx& ptx, const crypto::hash& txid, std::uint64_t inputs_total)
  {
    crypto::hash payment_id{};
    std::vector<quillstone::tx_destination_entry> dests;
    std::uint64_t amount_in = 0;
    if (m_settings.m_store_tx_info)
    {
      payment_id = get_payment_id(ptx);
      dests = ptx.dests;
      amount_in = inputs_total;
    }
    add_unconfirmed_tx(txid, ptx.tx, amount_in, dests, payment_id, ptx.change_dts.amount,
                       ptx.construction_data.subaddr_account, ptx.construction_data.subaddr_indices);
    if (m_settings.m_store_tx_info && ptx.tx_key != crypto::null_skey)
    {
      m_cache.m_tx_keys[txid] = ptx.tx_key;
      m_cache.m_additional_tx_keys[txid] = ptx.additional_tx_keys;
    }
    for (std::uint64_t idx : ptx.selected_transfers)
      set_spent(idx, 0);
    for (std::uint64_t idx : ptx.selected_transfers)
      wipe_contents(m_cache.m_transfers[idx].m_multisig_k);
  }

  void wallet2::record_sent_again(const pending_tx& ptx, const crypto::hash& txid, unconfirmed_transfer_details& utd)
  {
    // The daemon's word is newer than the first send's: it holds the
    // transaction now (or may), perhaps out of its pool lists until it has
    // relayed it, so the wait before it is asked about starts again. The
    // record and its rings stay the first send's.
    utd.m_sent_time = static_cast<std::uint64_t>(m_services.clock());
    if (utd.m_state == unconfirmed_transfer_details::failed)
    {
      // Taken for failed: pending again. Its inputs are spent again, but
      // for those that something else has marked spent since: that mark,
      // and the height it may carry, stays.
      MINFO("Failed transaction " << quex::hex_for_log(txid) << " handed to the daemon again: pending once more");
      utd.m_state = unconfirmed_transfer_details::pending;
      for (std::uint64_t idx : ptx.selected_transfers)
        if (!m_cache.m_transfers[idx].m_spent)
          set_spent(idx, 0);
    }
    for (std::uint64_t idx : ptx.selected_transfers)
      wipe_contents(m_cache.m_transfers[idx].m_multisig_k);
  }

  void wallet2::commit_tx(std::vector<pending_tx>& ptx_vector)
  {
    for (pending_tx& ptx : ptx_vector)
      commit_tx(ptx);
  }
}

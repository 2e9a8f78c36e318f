// What the open wallet has received, owns and sent: payments by payment id,
// owned outputs and the transfer history, and the history entries made of
// the engine's records. The requests' ids are checked here; the records
// themselves come from the engine.
#include <algorithm>
#include <cstring>
#include <ctime>
#include <list>
#include <limits>
#include <map>
#include <memory>

#include "hex.h"
#include "quillstone_basic/address_text.h"
#include "wallet/engine/wallet2.h"
#include "wallet/rpc_server/wallet_rpc_server.h"

namespace tools
{
  namespace
  {
    // Unlock times below this are heights, from it on Unix times.
    constexpr std::uint64_t unlock_time_is_timestamp = 500000000;
    // Seconds of one block, for a time lock counted in blocks.
    constexpr std::uint64_t block_seconds = 120;

    // A payment id of 16 hex digits is the 8-byte form, widened with zeros;
    // one of 64 is the whole id. False for text that is not hex.
    bool decode_payment_id(const std::string& text, std::string& bytes)
    {
      return quex::from_hex::to_string(bytes, quex::span<const char>(text.data(), text.size()));
    }
  }

  std::string payment_id_text(const crypto::hash& payment_id)
  {
    // An id whose last 24 bytes are zero is an 8-byte one.
    static const char zeros[sizeof(payment_id) - sizeof(crypto::hash8)] = {};
    if (std::memcmp(payment_id.data + sizeof(crypto::hash8), zeros, sizeof(zeros)) == 0)
      return quex::to_hex::string({reinterpret_cast<const std::uint8_t*>(payment_id.data), sizeof(crypto::hash8)});
    return quex::hex_of(payment_id);
  }

  void set_confirmations(wallet_rpc::transfer_entry& entry, std::uint64_t blockchain_height,
                         std::uint64_t block_reward, std::uint64_t unlock_time, std::uint64_t now)
  {
    const bool unmined = entry.type == "pending" || entry.type == "failed" || entry.type == "pool";
    if (entry.height >= blockchain_height || (entry.height == 0 && unmined))
      entry.confirmations = 0;
    else
      entry.confirmations = blockchain_height - entry.height;

    if (block_reward == 0)
      entry.suggested_confirmations_threshold = 0;
    else
      entry.suggested_confirmations_threshold = entry.amount / block_reward + (entry.amount % block_reward != 0);

    if (unlock_time < unlock_time_is_timestamp)
    {
      if (unlock_time > blockchain_height)
        entry.suggested_confirmations_threshold =
          std::max(entry.suggested_confirmations_threshold, unlock_time - blockchain_height);
    }
    else if (unlock_time > now)
    {
      const std::uint64_t left = unlock_time - now;
      entry.suggested_confirmations_threshold =
        std::max(entry.suggested_confirmations_threshold, left / block_seconds + (left % block_seconds != 0));
    }
  }

  std::string destination_address_text(const quillstone::tx_destination_entry& destination,
                                       quillstone::network_type nettype, const crypto::hash& payment_id)
  {
    if (!destination.original.empty())
      return destination.original;
    if (destination.is_integrated)
    {
      crypto::hash8 short_id;
      std::memcpy(&short_id, &payment_id, sizeof(short_id));
      return quillstone::get_account_integrated_address_as_str(nettype, destination.addr, short_id);
    }
    return quillstone::get_account_address_as_str(nettype, destination.is_subaddress, destination.addr);
  }

  namespace
  {
    // Amount sent: what went in less the fee and the change (a change the
    // wallet did not learn, all ones, counts as none).
    template <class t_transfer>
    std::uint64_t amount_sent(const t_transfer& pd)
    {
      const std::uint64_t change = pd.m_change == std::numeric_limits<std::uint64_t>::max() ? 0 : pd.m_change;
      // In less the fee (in less out) is out.
      return pd.m_amount_out - change;
    }

    // The fields an outgoing transfer's entry shares, mined or not.
    template <class t_transfer>
    void fill_outgoing(wallet_rpc::transfer_entry& entry, const crypto::hash& txid, const t_transfer& pd,
                       const transfer_entry_context& context)
    {
      entry.txid = quex::hex_of(txid);
      entry.payment_id = payment_id_text(pd.m_payment_id);
      entry.timestamp = pd.m_timestamp;
      entry.amount = amount_sent(pd);
      entry.fee = pd.m_amount_in - pd.m_amount_out;
      entry.note = context.note(txid);
      for (const quillstone::tx_destination_entry& d : pd.m_dests)
        entry.destinations.push_back({d.amount, destination_address_text(d, context.nettype, pd.m_payment_id)});
      entry.subaddr_index = {pd.m_subaddr_account, 0};
      for (const std::uint32_t minor : pd.m_subaddr_indices)
        entry.subaddr_indices.push_back({pd.m_subaddr_account, minor});
      entry.address = context.address(entry.subaddr_index);
    }

    void fill_incoming(wallet_rpc::transfer_entry& entry, const crypto::hash& payment_id,
                       const wallet2_records::payment_details& pd, const transfer_entry_context& context)
    {
      entry.txid = quex::hex_of(pd.m_tx_hash);
      entry.payment_id = payment_id_text(payment_id);
      entry.timestamp = pd.m_timestamp;
      entry.amount = pd.m_amount;
      entry.amounts = pd.m_amounts;
      entry.fee = pd.m_fee;
      entry.note = context.note(pd.m_tx_hash);
      entry.unlock_time = pd.m_unlock_time;
      entry.subaddr_index = pd.m_subaddr_index;
      entry.subaddr_indices.push_back(pd.m_subaddr_index);
      entry.address = context.address(pd.m_subaddr_index);
    }
  }

  void fill_transfer_entry(wallet_rpc::transfer_entry& entry, const crypto::hash& payment_id,
                           const wallet2_records::payment_details& pd, const transfer_entry_context& context)
  {
    fill_incoming(entry, payment_id, pd, context);
    entry.height = pd.m_block_height;
    entry.type = pd.m_coinbase ? "block" : "in";
    entry.locked = !context.unlocked(pd.m_unlock_time, pd.m_block_height);
    entry.double_spend_seen = false;
    set_confirmations(entry, context.blockchain_height, context.block_reward, pd.m_unlock_time, context.now);
  }

  void fill_transfer_entry_out(wallet_rpc::transfer_entry& entry, const crypto::hash& txid,
                               const wallet2_records::confirmed_transfer_details& pd,
                               const transfer_entry_context& context)
  {
    fill_outgoing(entry, txid, pd, context);
    entry.height = pd.m_block_height;
    entry.type = "out";
    entry.unlock_time = pd.m_unlock_time;
    entry.locked = !context.unlocked(pd.m_unlock_time, pd.m_block_height);
    set_confirmations(entry, context.blockchain_height, context.block_reward, pd.m_unlock_time, context.now);
  }

  void fill_transfer_entry_pending(wallet_rpc::transfer_entry& entry, const crypto::hash& txid,
                                   const wallet2_records::unconfirmed_transfer_details& pd,
                                   const transfer_entry_context& context)
  {
    fill_outgoing(entry, txid, pd, context);
    entry.height = 0;
    entry.type = pd.m_state == wallet2_records::unconfirmed_transfer_details::failed ? "failed" : "pending";
    entry.unlock_time = pd.m_tx.unlock_time;
    entry.locked = true;
    set_confirmations(entry, context.blockchain_height, context.block_reward, pd.m_tx.unlock_time, context.now);
  }

  void fill_transfer_entry_pool(wallet_rpc::transfer_entry& entry, const crypto::hash& payment_id,
                                const wallet2_records::pool_payment_details& ppd,
                                const transfer_entry_context& context)
  {
    fill_incoming(entry, payment_id, ppd.m_pd, context);
    entry.height = 0;
    entry.type = "pool";
    entry.locked = true;
    entry.double_spend_seen = ppd.m_double_spend_seen;
    set_confirmations(entry, context.blockchain_height, context.block_reward, ppd.m_pd.m_unlock_time, context.now);
  }

  transfer_entry_context wallet_rpc_server::entry_context()
  {
    transfer_entry_context context;
    wallet2& w = *m_wallet;
    context.nettype = w.nettype();
    context.blockchain_height = w.get_blockchain_current_height();
    context.block_reward = w.get_last_block_reward();
    context.now = static_cast<std::uint64_t>(std::time(nullptr));
    context.note = [&w](const crypto::hash& txid) { return w.get_tx_note(txid); };
    context.unlocked = [&w](std::uint64_t unlock_time, std::uint64_t block_height) {
      return w.is_transfer_unlocked(unlock_time, block_height);
    };
    // A history lists many entries of few subaddresses: each address text
    // (a key derivation and a checksum) is made once per answer.
    auto texts = std::make_shared<std::map<std::pair<std::uint32_t, std::uint32_t>, std::string>>();
    context.address = [&w, texts](const quillstone::subaddress_index& index) {
      auto found = texts->find({index.major, index.minor});
      if (found == texts->end())
        found = texts->emplace(std::make_pair(index.major, index.minor), w.get_subaddress_as_str(index)).first;
      return found->second;
    };
    return context;
  }

  void wallet_rpc_server::update_pool()
  {
    if (m_services.pool_update)
      m_services.pool_update(*m_wallet);
  }

  namespace
  {
    wallet_rpc::payment_details payment_entry(wallet2& w, const std::string& payment_id,
                                              const wallet2::payment_details& payment)
    {
      wallet_rpc::payment_details rpc_payment{};
      rpc_payment.payment_id = payment_id;
      rpc_payment.tx_hash = quex::hex_of(payment.m_tx_hash);
      rpc_payment.amount = payment.m_amount;
      rpc_payment.block_height = payment.m_block_height;
      rpc_payment.unlock_time = payment.m_unlock_time;
      rpc_payment.locked = !w.is_transfer_unlocked(payment.m_unlock_time, payment.m_block_height);
      rpc_payment.subaddr_index = payment.m_subaddr_index;
      rpc_payment.address = w.get_subaddress_as_str(payment.m_subaddr_index);
      return rpc_payment;
    }

    // The 32-byte id of a decoded 8- or 32-byte payment id.
    crypto::hash widened_payment_id(const std::string& bytes)
    {
      crypto::hash id{};
      std::memcpy(&id, bytes.data(), std::min(bytes.size(), sizeof(id)));
      return id;
    }
  }

  bool wallet_rpc_server::on_get_payments(const wallet_rpc::COMMAND_RPC_GET_PAYMENTS::request& req,
                                          wallet_rpc::COMMAND_RPC_GET_PAYMENTS::response& res,
                                          quex::json_rpc::error& er, const connection_context*)
  {
    if (refused(er, "get_payments", {guard::wallet}))
      return false;
    std::string bytes;
    if (!decode_payment_id(req.payment_id, bytes))
      return fail(er, WALLET_RPC_ERROR_CODE_BAD_PAYMENT_ID, "Payment ID has invalid format");
    if (bytes.size() != sizeof(crypto::hash8) && bytes.size() != sizeof(crypto::hash))
      return fail(er, WALLET_RPC_ERROR_CODE_BAD_PAYMENT_ID, "Payment ID has invalid size: " + req.payment_id);
    res.payments.clear();
    std::list<wallet2::payment_details> payments;
    m_wallet->get_payments(widened_payment_id(bytes), payments);
    if (answer_too_large(er, payments.size(), "get_bulk_payments with a min_block_height"))
      return false;
    for (const auto& payment : payments)
      res.payments.push_back(payment_entry(*m_wallet, req.payment_id, payment));
    return true;
  }

  bool wallet_rpc_server::on_get_bulk_payments(const wallet_rpc::COMMAND_RPC_GET_BULK_PAYMENTS::request& req,
                                               wallet_rpc::COMMAND_RPC_GET_BULK_PAYMENTS::response& res,
                                               quex::json_rpc::error& er, const connection_context*)
  {
    res.payments.clear();
    if (refused(er, "get_bulk_payments", {guard::wallet}))
      return false;
    if (req.payment_ids.empty())
    {
      std::list<std::pair<crypto::hash, wallet2::payment_details>> payments;
      m_wallet->get_payments(payments, req.min_block_height);
      if (answer_too_large(er, payments.size(), "a later min_block_height"))
        return false;
      for (const auto& payment : payments)
        res.payments.push_back(payment_entry(*m_wallet, quex::hex_of(payment.first), payment.second));
      return true;
    }
    for (const std::string& id : req.payment_ids)
    {
      if (id.size() != 2 * sizeof(crypto::hash) && id.size() != 2 * sizeof(crypto::hash8))
        return fail(er, WALLET_RPC_ERROR_CODE_BAD_PAYMENT_ID, "Payment ID has invalid size: " + id);
      std::string bytes;
      if (!decode_payment_id(id, bytes))
        return fail(er, WALLET_RPC_ERROR_CODE_BAD_PAYMENT_ID, "Payment ID has invalid format: " + id);
      std::list<wallet2::payment_details> payments;
      m_wallet->get_payments(widened_payment_id(bytes), payments, req.min_block_height);
      if (answer_too_large(er, res.payments.size() + payments.size(), "fewer payment ids or a later min_block_height"))
        return false;
      for (const auto& payment : payments)
        res.payments.push_back(payment_entry(*m_wallet, id, payment));
    }
    return true;
  }

  bool wallet_rpc_server::on_incoming_transfers(const wallet_rpc::COMMAND_RPC_INCOMING_TRANSFERS::request& req,
                                                wallet_rpc::COMMAND_RPC_INCOMING_TRANSFERS::response& res,
                                                quex::json_rpc::error& er, const connection_context*)
  {
    if (refused(er, "incoming_transfers", {guard::wallet}))
      return false;
    if (req.transfer_type != "all" && req.transfer_type != "available" && req.transfer_type != "unavailable")
      return fail(er, WALLET_RPC_ERROR_CODE_BAD_TRANSFER_TYPE,
                  "Transfer type must be one of: all, available, or unavailable");
    const auto wanted = [&](const wallet2::transfer_details& td) {
      if ((req.transfer_type == "available" && td.m_spent) || (req.transfer_type == "unavailable" && !td.m_spent))
        return false;
      return td.m_subaddr_index.major == req.account_index &&
             (req.subaddr_indices.empty() || req.subaddr_indices.count(td.m_subaddr_index.minor) != 0);
    };
    // Counted before anything is made: the answer is refused whole or made
    // once.
    std::size_t entries = 0;
    for (std::size_t n = 0; n < m_wallet->get_num_transfer_details(); ++n)
      entries += wanted(m_wallet->get_transfer_details(n)) ? 1 : 0;
    if (answer_too_large(er, entries, "a transfer_type or subaddr_indices that select fewer"))
      return false;
    res.transfers.reserve(entries);
    for (std::size_t n = 0; n < m_wallet->get_num_transfer_details(); ++n)
    {
      const wallet2::transfer_details& td = m_wallet->get_transfer_details(n);
      if (!wanted(td))
        continue;
      wallet_rpc::transfer_details rpc_transfer{};
      rpc_transfer.amount = td.m_amount;
      rpc_transfer.spent = td.m_spent;
      rpc_transfer.global_index = td.m_global_output_index;
      rpc_transfer.tx_hash = quex::hex_of(td.m_txid);
      rpc_transfer.subaddr_index = td.m_subaddr_index;
      // Key images tell which outputs are spent: restricted mode refuses
      // their export, and so leaves them out here.
      rpc_transfer.key_image =
        td.m_key_image_known && !m_restricted_mode ? quex::hex_of(td.m_key_image) : std::string();
      rpc_transfer.pubkey = quex::hex_of(td.get_public_key());
      rpc_transfer.block_height = td.m_block_height;
      rpc_transfer.frozen = td.m_frozen;
      rpc_transfer.unlocked = m_wallet->is_transfer_unlocked(td);
      res.transfers.push_back(std::move(rpc_transfer));
    }
    return true;
  }

  bool wallet_rpc_server::on_get_transfers(const wallet_rpc::COMMAND_RPC_GET_TRANSFERS::request& req,
                                           wallet_rpc::COMMAND_RPC_GET_TRANSFERS::response& res,
                                           quex::json_rpc::error& er, const connection_context*)
  {
    if (refused(er, "get_transfers", {guard::wallet, guard::restricted}))
      return false;
    std::uint64_t min_height = 0;
    std::uint64_t max_height = unlock_time_is_timestamp;
    if (req.filter_by_height)
    {
      min_height = req.min_height;
      max_height = std::min<std::uint64_t>(req.max_height, unlock_time_is_timestamp);
    }
    boost::optional<std::uint32_t> account_filter = req.account_index;
    std::set<std::uint32_t> subaddr_indices = req.subaddr_indices;
    if (req.all_accounts)
    {
      account_filter = boost::none;
      subaddr_indices.clear();
    }
    const transfer_entry_context context = entry_context();
    const char* const narrower = "a height range (filter_by_height) or fewer kinds of transfer";
    const auto entries = [&res] {
      return res.in.size() + res.out.size() + res.pending.size() + res.failed.size() + res.pool.size();
    };

    if (req.in)
    {
      std::list<std::pair<crypto::hash, wallet2::payment_details>> payments;
      m_wallet->get_payments(payments, min_height, max_height, account_filter, subaddr_indices);
      if (answer_too_large(er, entries() + payments.size(), narrower))
        return false;
      res.in.reserve(payments.size());
      for (const auto& payment : payments)
      {
        res.in.push_back(wallet_rpc::transfer_entry{});
        fill_transfer_entry(res.in.back(), payment.first, payment.second, context);
      }
    }
    if (req.out)
    {
      std::list<std::pair<crypto::hash, wallet2::confirmed_transfer_details>> payments;
      m_wallet->get_payments_out(payments, min_height, max_height, account_filter, subaddr_indices);
      if (answer_too_large(er, entries() + payments.size(), narrower))
        return false;
      res.out.reserve(payments.size());
      for (const auto& payment : payments)
      {
        res.out.push_back(wallet_rpc::transfer_entry{});
        fill_transfer_entry_out(res.out.back(), payment.first, payment.second, context);
      }
    }
    if (req.pending || req.failed)
    {
      std::list<std::pair<crypto::hash, wallet2::unconfirmed_transfer_details>> upayments;
      m_wallet->get_unconfirmed_payments_out(upayments, account_filter, subaddr_indices);
      if (answer_too_large(er, entries() + upayments.size(), narrower))
        return false;
      for (const auto& payment : upayments)
      {
        const bool is_failed = payment.second.m_state == wallet2::unconfirmed_transfer_details::failed;
        auto* list = is_failed ? (req.failed ? &res.failed : nullptr) : (req.pending ? &res.pending : nullptr);
        if (!list)
          continue;
        list->push_back(wallet_rpc::transfer_entry{});
        fill_transfer_entry_pending(list->back(), payment.first, payment.second, context);
      }
    }
    if (req.pool)
    {
      update_pool();
      std::list<std::pair<crypto::hash, wallet2::pool_payment_details>> payments;
      m_wallet->get_unconfirmed_payments(payments, account_filter, subaddr_indices);
      if (answer_too_large(er, entries() + payments.size(), narrower))
        return false;
      res.pool.reserve(payments.size());
      for (const auto& payment : payments)
      {
        res.pool.push_back(wallet_rpc::transfer_entry{});
        fill_transfer_entry_pool(res.pool.back(), payment.first, payment.second, context);
      }
    }
    return true;
  }

  bool wallet_rpc_server::on_get_transfer_by_txid(const wallet_rpc::COMMAND_RPC_GET_TRANSFER_BY_TXID::request& req,
                                                  wallet_rpc::COMMAND_RPC_GET_TRANSFER_BY_TXID::response& res,
                                                  quex::json_rpc::error& er, const connection_context*)
  {
    if (refused(er, "get_transfer_by_txid", {guard::wallet, guard::restricted}))
      return false;
    std::string bytes;
    if (!quex::from_hex::to_string(bytes, quex::span<const char>(req.txid.data(), req.txid.size())))
      return fail(er, WALLET_RPC_ERROR_CODE_WRONG_TXID, "Transaction ID has invalid format");
    if (bytes.size() != sizeof(crypto::hash))
      return fail(er, WALLET_RPC_ERROR_CODE_WRONG_TXID, "Transaction ID has invalid size: " + req.txid);
    if (req.account_index >= m_wallet->get_num_subaddress_accounts())
      return fail(er, WALLET_RPC_ERROR_CODE_ACCOUNT_INDEX_OUT_OF_BOUND, "Account index is out of bound");
    crypto::hash txid;
    std::memcpy(&txid, bytes.data(), sizeof(txid));
    const transfer_entry_context context = entry_context();
    const auto append = [&res]() -> wallet_rpc::transfer_entry& {
      res.transfers.push_back(wallet_rpc::transfer_entry{});
      return res.transfers.back();
    };

    std::list<std::pair<crypto::hash, wallet2::payment_details>> payments;
    m_wallet->get_payments(payments, 0, UINT64_MAX, req.account_index);
    for (const auto& payment : payments)
      if (payment.second.m_tx_hash == txid)
        fill_transfer_entry(append(), payment.first, payment.second, context);

    std::list<std::pair<crypto::hash, wallet2::confirmed_transfer_details>> payments_out;
    m_wallet->get_payments_out(payments_out, 0, UINT64_MAX, req.account_index);
    for (const auto& payment : payments_out)
      if (payment.first == txid)
        fill_transfer_entry_out(append(), payment.first, payment.second, context);

    std::list<std::pair<crypto::hash, wallet2::unconfirmed_transfer_details>> upayments;
    m_wallet->get_unconfirmed_payments_out(upayments, req.account_index);
    for (const auto& payment : upayments)
      if (payment.first == txid)
        fill_transfer_entry_pending(append(), payment.first, payment.second, context);

    update_pool();
    std::list<std::pair<crypto::hash, wallet2::pool_payment_details>> pool_payments;
    m_wallet->get_unconfirmed_payments(pool_payments, req.account_index);
    for (const auto& payment : pool_payments)
      if (payment.second.m_pd.m_tx_hash == txid)
        fill_transfer_entry_pool(append(), payment.first, payment.second, context);

    if (res.transfers.empty())
      return fail(er, WALLET_RPC_ERROR_CODE_WRONG_TXID, "Transaction not found.");
    res.transfer = res.transfers.front();
    return true;
  }
}

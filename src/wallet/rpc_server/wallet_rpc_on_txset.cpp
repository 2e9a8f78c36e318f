// Unsigned and signed transaction sets and the multisig methods.
//
// Offline signing between a view-only and a full wallet, and the multisig
// key exchange, info exchange and set signing.

#include <algorithm>
#include <cstring>
#include <exception>
#include <limits>
#include <optional>
#include <unordered_map>

#include "hex.h"
#include "memwipe.h"
#include "quillstone_basic/address_text.h"
#include "quillstone_basic/tx_extra_utils.h"
#include "quillstone_basic/tx_hashing.h"
#include "span.h"
#include "wallet/engine/wallet2.h"
#include "wallet/rpc_server/wallet_rpc_server.h"
#include "wipeable_string.h"

#undef QUEX_DEFAULT_LOG_CATEGORY
#define QUEX_DEFAULT_LOG_CATEGORY "wallet.rpc"

namespace tools
{
  namespace
  {
    bool refuse(quex::json_rpc::error& er, std::int64_t code, std::string message)
    {
      er.code = code;
      er.message = std::move(message);
      return false;
    }

    bool from_hex(const std::string& text, std::string& bytes)
    {
      return quex::from_hex::to_string(bytes, quex::span<const char>(text.data(), text.size()));
    }

    // A set's bytes decoded from the client's hex, wiped when they go: a
    // set holds its transactions' construction data, and one in the older
    // plain form holds the inputs' masks in the clear.
    struct decoded_set
    {
      std::string bytes;
      bool decoded;
      explicit decoded_set(const std::string& hex) : decoded(from_hex(hex, bytes)) {}
      ~decoded_set() { wipe_contents(bytes); }
      decoded_set(const decoded_set&) = delete;
      decoded_set& operator=(const decoded_set&) = delete;
    };

    std::string hex_of(const std::string& bytes) { return quex::to_hex::string(quex::strspan(bytes)); }

    template <class T>
    std::string hex_of_pod(const T& value)
    {
      return quex::to_hex::string({reinterpret_cast<const std::uint8_t*>(&value), sizeof(value)});
    }

    struct address_hash
    {
      std::size_t operator()(const quillstone::account_public_address& a) const
      {
        std::size_t h;
        std::memcpy(&h, &a.m_spend_public_key, sizeof(h));
        return h;
      }
    };
    struct address_equal
    {
      bool operator()(const quillstone::account_public_address& a, const quillstone::account_public_address& b) const
      {
        return std::memcmp(&a, &b, sizeof(a)) == 0;
      }
    };
    // Address -> (text of its first occurrence, amount).
    using address_amounts = std::unordered_map<quillstone::account_public_address, std::pair<std::string, std::uint64_t>,
                                               address_hash, address_equal>;

    // A sum the set claims, refused rather than wrapped: a wrapped total
    // would show a payer a fee or an amount it does not pay.
    bool add_checked(std::uint64_t& total, std::uint64_t amount)
    {
      if (amount > std::numeric_limits<std::uint64_t>::max() - total)
        return false;
      total += amount;
      return true;
    }

    using describe = wallet_rpc::COMMAND_RPC_DESCRIBE_TRANSFER;

    // One transaction of a set, described into `desc`; false with the
    // refusal set.
    bool describe_one(const wallet2& wallet, const wallet2::tx_construction_data& cd,
                      const wallet2::tx_construction_data& first, quillstone::network_type nettype, int& first_change,
                      std::size_t n, const std::vector<wallet2::tx_construction_data>& all, address_amounts& set_table,
                      describe::transfer_description& desc, quex::json_rpc::error& er)
    {
      desc.ring_size = std::numeric_limits<std::uint32_t>::max();
      std::optional<crypto::hash8> short_id;
      std::vector<quillstone::tx_extra_field> fields;
      quillstone::parse_tx_extra(cd.extra, fields);  // what parsed is enough
      quillstone::tx_extra_nonce nonce;
      if (quillstone::find_tx_extra_field_by_type(fields, nonce))
      {
        crypto::hash8 id8;
        crypto::hash id32;
        if (quillstone::get_encrypted_payment_id_from_tx_extra_nonce(nonce.nonce, id8))
        {
          if (id8 != crypto::hash8{})
          {
            desc.payment_id = hex_of_pod(id8);
            short_id = id8;
          }
        }
        else if (quillstone::get_payment_id_from_tx_extra_nonce(nonce.nonce, id32))
          desc.payment_id = hex_of_pod(id32);
      }

      for (const quillstone::tx_source_entry& src : cd.sources)
      {
        if (!add_checked(desc.amount_in, src.amount))
          return refuse(er, WALLET_RPC_ERROR_CODE_BAD_UNSIGNED_TX_DATA, "Input amounts overflow");
        if (src.outputs.size() < desc.ring_size)
          desc.ring_size = static_cast<std::uint32_t>(src.outputs.size());
      }

      address_amounts dests;
      for (const quillstone::tx_destination_entry& dst : cd.splitted_dsts)
      {
        std::string address = quillstone::get_account_address_as_str(nettype, dst.is_subaddress, dst.addr);
        if (short_id && !dst.is_subaddress && address != dst.original)
          address = quillstone::get_account_integrated_address_as_str(nettype, dst.addr, *short_id);
        auto it = dests.find(dst.addr);
        if (it == dests.end())
          it = dests.emplace(dst.addr, std::make_pair(address, std::uint64_t{0})).first;
        if (!add_checked(it->second.second, dst.amount) || !add_checked(desc.amount_out, dst.amount))
          return refuse(er, WALLET_RPC_ERROR_CODE_BAD_UNSIGNED_TX_DATA, "Output amounts overflow");
      }
      // Outputs above inputs would make the fee wrap round to a huge number.
      if (desc.amount_out > desc.amount_in)
        return refuse(er, WALLET_RPC_ERROR_CODE_BAD_UNSIGNED_TX_DATA, "Transaction outputs exceed its inputs");

      if (cd.change_dts.amount > 0)
      {
        const auto it = dests.find(cd.change_dts.addr);
        if (it == dests.end())
          return refuse(er, WALLET_RPC_ERROR_CODE_BAD_UNSIGNED_TX_DATA, "Claimed change does not go to a paid address");
        if (it->second.second < cd.change_dts.amount)
          return refuse(er, WALLET_RPC_ERROR_CODE_BAD_UNSIGNED_TX_DATA,
                        "Claimed change is larger than payment to the change address");
        // Shown as change, a payment to someone else would pass unseen.
        if (!wallet.is_own_address(cd.change_dts.addr))
          return refuse(er, WALLET_RPC_ERROR_CODE_BAD_UNSIGNED_TX_DATA, "Claimed change does not go to this wallet");
        if (first_change == -1)
          first_change = static_cast<int>(n);
        if (!address_equal()(cd.change_dts.addr, all[static_cast<std::size_t>(first_change)].change_dts.addr))
          return refuse(er, WALLET_RPC_ERROR_CODE_BAD_UNSIGNED_TX_DATA, "Change goes to more than one address");
        desc.change_amount += cd.change_dts.amount;
        it->second.second -= cd.change_dts.amount;
        if (it->second.second == 0)
          dests.erase(it);
      }

      for (const auto& e : dests)
      {
        if (e.second.second == 0)
        {
          ++desc.dummy_outputs;
          continue;
        }
        desc.recipients.push_back({e.second.first, e.second.second});
        auto s = set_table.find(e.first);
        if (s == set_table.end())
          set_table.emplace(e.first, e.second);
        else if (!add_checked(s->second.second, e.second.second))
          return refuse(er, WALLET_RPC_ERROR_CODE_BAD_UNSIGNED_TX_DATA, "Output amounts overflow");
      }

      if (desc.change_amount > 0)
        desc.change_address =
            quillstone::get_account_address_as_str(nettype, first.subaddr_account > 0, first.change_dts.addr);
      desc.fee = desc.amount_in - desc.amount_out;
      desc.unlock_time = cd.unlock_time;
      desc.extra = quex::to_hex::string({cd.extra.data(), cd.extra.size()});
      return true;
    }
  }

  bool wallet_rpc_server::read_unsigned_txset(const std::string& hex, wallet2_records::unsigned_tx_set& txs,
                                              quex::json_rpc::error& er)
  {
    const decoded_set blob(hex);
    if (!blob.decoded)
      return fail(er, WALLET_RPC_ERROR_CODE_BAD_HEX, "Failed to parse hex.");
    if (!m_wallet->parse_unsigned_tx_from_str(blob.bytes, txs))
      return fail(er, WALLET_RPC_ERROR_CODE_BAD_UNSIGNED_TX_DATA, "cannot load unsigned_txset");
    return true;
  }

  bool wallet_rpc_server::on_sign_transfer(const wallet_rpc::COMMAND_RPC_SIGN_TRANSFER::request& req,
                                           wallet_rpc::COMMAND_RPC_SIGN_TRANSFER::response& res,
                                           quex::json_rpc::error& er, const connection_context*)
  {
    if (refused(er, "sign_transfer",
                {guard::wallet, guard::restricted, guard::hardware, guard::watch_only, guard::multisig_enabled,
                 guard::background}))
      return false;
    wallet2::unsigned_tx_set exported_txs;
    if (!read_unsigned_txset(req.unsigned_txset, exported_txs, er))
      return false;

    std::vector<wallet2::pending_tx> ptxs;
    try
    {
      wallet2::signed_tx_set signed_txs;
      std::string ciphertext = m_wallet->sign_tx_dump_to_str(exported_txs, ptxs, signed_txs);
      const wipe_contents_on_exit<std::string> wipe_ciphertext(ciphertext);
      if (ciphertext.empty())
        return fail(er, WALLET_RPC_ERROR_CODE_SIGN_UNSIGNED, "Failed to sign unsigned tx");
      res.signed_txset = hex_of(ciphertext);
    }
    catch (const std::exception& e)
    {
      return fail(er, WALLET_RPC_ERROR_CODE_SIGN_UNSIGNED, std::string("Failed to sign unsigned tx: ") + e.what());
    }

    for (const wallet2::pending_tx& ptx : ptxs)
    {
      res.tx_hash_list.push_back(hex_of_pod(quillstone::get_transaction_hash(ptx.tx)));
      // Secret keys, given only to a caller who asks for them.
      if (req.get_tx_keys)
        res.tx_key_list.push_back(tx_keys_hex(ptx));
    }
    if (req.export_raw)
      for (const wallet2::pending_tx& ptx : ptxs)
        res.tx_raw_list.push_back(hex_of(quillstone::tx_to_blob(ptx.tx)));
    return true;
  }

  bool wallet_rpc_server::on_describe_transfer(const wallet_rpc::COMMAND_RPC_DESCRIBE_TRANSFER::request& req,
                                               wallet_rpc::COMMAND_RPC_DESCRIBE_TRANSFER::response& res,
                                               quex::json_rpc::error& er, const connection_context*)
  {
    if (refused(er, "describe_transfer",
                {guard::wallet, guard::restricted, guard::hardware, guard::watch_only, guard::background}))
      return false;

    std::vector<wallet2::tx_construction_data> txes;
    if (!req.unsigned_txset.empty())
    {
      try
      {
        wallet2::unsigned_tx_set exported_txs;
        if (!read_unsigned_txset(req.unsigned_txset, exported_txs, er))
          return false;
        txes = std::move(exported_txs.txes);
      }
      catch (const std::exception& e)
      {
        return fail(er, WALLET_RPC_ERROR_CODE_BAD_UNSIGNED_TX_DATA,
                    std::string("failed to parse unsigned transfers: ") + e.what());
      }
    }
    else if (!req.multisig_txset.empty())
    {
      try
      {
        decoded_set blob(req.multisig_txset);
        if (!blob.decoded)
          return fail(er, WALLET_RPC_ERROR_CODE_BAD_HEX, "Failed to parse hex.");
        wallet2::multisig_tx_set exported_txs;
        if (!m_wallet->parse_multisig_tx_from_str(std::move(blob.bytes), exported_txs))
          return fail(er, WALLET_RPC_ERROR_CODE_BAD_MULTISIG_TX_DATA, "cannot load multisig_txset");
        for (wallet2::pending_tx& ptx : exported_txs.m_ptx)
          txes.push_back(std::move(ptx.construction_data));
      }
      catch (const std::exception& e)
      {
        return fail(er, WALLET_RPC_ERROR_CODE_BAD_MULTISIG_TX_DATA,
                    std::string("failed to parse multisig transfers: ") + e.what());
      }
    }
    else
      return fail(er, WALLET_RPC_ERROR_CODE_UNKNOWN_ERROR, "no txset provided");

    try
    {
      auto& summary = res.summary;
      summary.amount_in = summary.amount_out = summary.change_amount = summary.fee = 0;
      int first_change = -1;
      address_amounts set_table;
      const quillstone::network_type nettype = m_wallet->nettype();
      for (std::size_t n = 0; n < txes.size(); ++n)
      {
        res.desc.emplace_back();
        describe::transfer_description& desc = res.desc.back();
        desc = describe::transfer_description{};
        if (!describe_one(*m_wallet, txes[n], txes[0], nettype, first_change, n, txes, set_table, desc, er))
          return false;
        if (desc.change_amount > 0)
          summary.change_address = desc.change_address;
        if (!add_checked(summary.amount_in, desc.amount_in) || !add_checked(summary.amount_out, desc.amount_out) ||
            !add_checked(summary.change_amount, desc.change_amount) || !add_checked(summary.fee, desc.fee))
          return fail(er, WALLET_RPC_ERROR_CODE_BAD_UNSIGNED_TX_DATA, "Set amounts overflow");
      }
      for (const auto& e : set_table)
        summary.recipients.push_back({e.second.first, e.second.second});
    }
    catch (const std::exception&)
    {
      return fail(er, WALLET_RPC_ERROR_CODE_BAD_UNSIGNED_TX_DATA, "failed to parse unsigned transfers");
    }
    return true;
  }

  bool wallet_rpc_server::on_submit_transfer(const wallet_rpc::COMMAND_RPC_SUBMIT_TRANSFER::request& req,
                                             wallet_rpc::COMMAND_RPC_SUBMIT_TRANSFER::response& res,
                                             quex::json_rpc::error& er, const connection_context*)
  {
    if (refused(er, "submit_transfer", {guard::wallet, guard::restricted, guard::hardware}))
      return false;
    const decoded_set blob(req.tx_data_hex);
    if (!blob.decoded)
      return fail(er, WALLET_RPC_ERROR_CODE_BAD_HEX, "Failed to parse hex.");

    std::vector<wallet2::pending_tx> ptx_vector;
    try
    {
      if (!m_wallet->parse_tx_from_str(blob.bytes, ptx_vector, nullptr))
        return fail(er, WALLET_RPC_ERROR_CODE_BAD_SIGNED_TX_DATA, "Failed to parse signed tx data.");
    }
    catch (const std::exception& e)
    {
      return fail(er, WALLET_RPC_ERROR_CODE_BAD_SIGNED_TX_DATA, std::string("Failed to parse signed tx: ") + e.what());
    }

    for (wallet2::pending_tx& ptx : ptx_vector)
    {
      try
      {
        m_wallet->commit_tx(ptx);
      }
      catch (const std::exception& e)
      {
        fail(er, WALLET_RPC_ERROR_CODE_SIGNED_SUBMISSION, "Failed to submit signed tx: " + failure_text(e));
        // Those sent already are in the daemon's pool and recorded: a client
        // retrying the whole set without knowing would be refused for them,
        // or, rebuilt, pay twice.
        commit_failed(std::current_exception(), res.tx_hash_list, ptx_vector.size(), "Submitting", er);
        return false;
      }
      res.tx_hash_list.push_back(hex_of_pod(quillstone::get_transaction_hash(ptx.tx)));
    }
    return true;
  }

  bool wallet_rpc_server::refused_multisig_making(quex::json_rpc::error& er, const char* method)
  {
    if (m_wallet->multisig())
      return !fail(er, WALLET_RPC_ERROR_CODE_ALREADY_MULTISIG, "This wallet is already multisig");
    if (m_wallet->watch_only())
      return !fail(er, WALLET_RPC_ERROR_CODE_WATCH_ONLY, "wallet is watch-only and cannot be made multisig");
    return refused(er, method, {guard::background});
  }

  bool wallet_rpc_server::on_prepare_multisig(const wallet_rpc::COMMAND_RPC_PREPARE_MULTISIG::request& req,
                                              wallet_rpc::COMMAND_RPC_PREPARE_MULTISIG::response& res,
                                              quex::json_rpc::error& er, const connection_context*)
  {
    if (refused(er, "prepare_multisig", {guard::wallet, guard::restricted}))
      return false;
    if (m_wallet->multisig())
      return fail(er, WALLET_RPC_ERROR_CODE_ALREADY_MULTISIG, "This wallet is already multisig");
    // The switch is kept even when the wallet is refused below; it is
    // written with the keys file the next time that is stored.
    if (req.enable_multisig_experimental)
      m_wallet->enable_multisig(true);
    if (refused_multisig_making(er, "prepare_multisig"))
      return false;
    res.multisig_info = m_wallet->get_multisig_first_kex_msg();
    return true;
  }

  bool wallet_rpc_server::on_make_multisig(const wallet_rpc::COMMAND_RPC_MAKE_MULTISIG::request& req,
                                           wallet_rpc::COMMAND_RPC_MAKE_MULTISIG::response& res,
                                           quex::json_rpc::error& er, const connection_context*)
  {
    if (refused(er, "make_multisig", {guard::wallet, guard::restricted}) ||
        refused_multisig_making(er, "make_multisig"))
      return false;
    try
    {
      res.multisig_info =
        m_wallet->make_multisig(quex::wipeable_string(req.password), req.multisig_info, req.threshold);
      res.address = m_wallet->get_account().get_public_address_str(m_wallet->nettype());
    }
    catch (const std::exception& e)
    {
      return fail(er, WALLET_RPC_ERROR_CODE_UNKNOWN_ERROR, e.what());
    }
    return true;
  }

  namespace
  {
    // A multisig set as a co-signer receives it: 0, or the refusal's code
    // (bad hex or a bad set).
    std::int64_t read_multisig_set(wallet2& wallet, const std::string& hex, wallet2::multisig_tx_set& txs)
    {
      decoded_set blob(hex);
      if (!blob.decoded)
        return WALLET_RPC_ERROR_CODE_BAD_HEX;
      return wallet.load_multisig_tx(std::move(blob.bytes), txs) ? 0 : WALLET_RPC_ERROR_CODE_BAD_MULTISIG_TX_DATA;
    }

    bool multisig_set_refused(quex::json_rpc::error& er, std::int64_t code)
    {
      er.code = code;
      er.message = code == WALLET_RPC_ERROR_CODE_BAD_HEX ? "Failed to parse hex." : "Failed to parse multisig tx data.";
      return false;
    }
  }

  bool wallet_rpc_server::on_export_multisig(const wallet_rpc::COMMAND_RPC_EXPORT_MULTISIG::request&,
                                             wallet_rpc::COMMAND_RPC_EXPORT_MULTISIG::response& res,
                                             quex::json_rpc::error& er, const connection_context*)
  {
    if (refused(er, "export_multisig_info",
                {guard::wallet, guard::restricted, guard::multisig, guard::multisig_ready, guard::multisig_enabled}))
      return false;
    std::string info;
    try
    {
      info = m_wallet->export_multisig();
    }
    catch (const std::exception& e)
    {
      return fail(er, WALLET_RPC_ERROR_CODE_UNKNOWN_ERROR, e.what());
    }
    res.info = hex_of(info);
    return true;
  }

  bool wallet_rpc_server::on_import_multisig(const wallet_rpc::COMMAND_RPC_IMPORT_MULTISIG::request& req,
                                             wallet_rpc::COMMAND_RPC_IMPORT_MULTISIG::response& res,
                                             quex::json_rpc::error& er, const connection_context*)
  {
    if (refused(er, "import_multisig_info",
                {guard::wallet, guard::restricted, guard::multisig, guard::multisig_ready, guard::multisig_enabled}))
      return false;
    std::uint32_t threshold = 0;
    m_wallet->multisig(nullptr, &threshold);
    if (req.info.size() + 1 < threshold)
      return fail(er, WALLET_RPC_ERROR_CODE_THRESHOLD_NOT_REACHED, "Needs multisig export info from more participants");
    std::vector<std::string> blobs(req.info.size());
    for (std::size_t i = 0; i < req.info.size(); ++i)
      if (!from_hex(req.info[i], blobs[i]))
        return fail(er, WALLET_RPC_ERROR_CODE_BAD_HEX, "Failed to parse hex.");
    try
    {
      res.n_outputs = m_wallet->import_multisig(std::move(blobs));
    }
    catch (const std::exception& e)
    {
      return fail(er, WALLET_RPC_ERROR_CODE_UNKNOWN_ERROR, std::string("Error calling import_multisig: ") + e.what());
    }
    return true;
  }

  bool wallet_rpc_server::on_exchange_multisig_keys(const wallet_rpc::COMMAND_RPC_EXCHANGE_MULTISIG_KEYS::request& req,
                                                    wallet_rpc::COMMAND_RPC_EXCHANGE_MULTISIG_KEYS::response& res,
                                                    quex::json_rpc::error& er, const connection_context*)
  {
    if (refused(er, "exchange_multisig_keys", {guard::wallet, guard::restricted, guard::multisig, guard::multisig_enabled}))
      return false;
    std::uint32_t total = 0;
    m_wallet->multisig(nullptr, nullptr, &total);
    if (req.multisig_info.size() + 1 < total)
      return fail(er, WALLET_RPC_ERROR_CODE_THRESHOLD_NOT_REACHED, "Needs multisig info from more participants");
    try
    {
      res.multisig_info = m_wallet->exchange_multisig_keys(quex::wipeable_string(req.password), req.multisig_info,
                                                           req.force_update_use_with_caution);
      bool ready = false;
      if (m_wallet->multisig(&ready) && ready)
        res.address = m_wallet->get_account().get_public_address_str(m_wallet->nettype());
    }
    catch (const std::exception& e)
    {
      return fail(er, WALLET_RPC_ERROR_CODE_UNKNOWN_ERROR,
                  std::string("Error calling exchange_multisig_info: ") + e.what());
    }
    return true;
  }

  bool wallet_rpc_server::on_sign_multisig(const wallet_rpc::COMMAND_RPC_SIGN_MULTISIG::request& req,
                                           wallet_rpc::COMMAND_RPC_SIGN_MULTISIG::response& res,
                                           quex::json_rpc::error& er, const connection_context*)
  {
    if (refused(er, "sign_multisig",
                {guard::wallet, guard::restricted, guard::multisig, guard::multisig_ready, guard::multisig_enabled}))
      return false;
    wallet2::multisig_tx_set txs;
    if (const std::int64_t refusal = read_multisig_set(*m_wallet, req.tx_data_hex, txs))
      return multisig_set_refused(er, refusal);
    std::vector<crypto::hash> txids;
    try
    {
      if (!m_wallet->sign_multisig_tx(txs, txids))
        return fail(er, WALLET_RPC_ERROR_CODE_MULTISIG_SIGNATURE, "Failed to sign multisig tx");
    }
    catch (const std::exception& e)
    {
      return fail(er, WALLET_RPC_ERROR_CODE_MULTISIG_SIGNATURE, std::string("Failed to sign multisig tx: ") + e.what());
    }
    std::string set = m_wallet->save_multisig_tx(txs);
    const wipe_contents_on_exit<std::string> wipe_set(set);
    res.tx_data_hex = hex_of(set);
    for (const crypto::hash& txid : txids)
      res.tx_hash_list.push_back(quex::hex_of(txid));
    return true;
  }

  bool wallet_rpc_server::on_submit_multisig(const wallet_rpc::COMMAND_RPC_SUBMIT_MULTISIG::request& req,
                                             wallet_rpc::COMMAND_RPC_SUBMIT_MULTISIG::response& res,
                                             quex::json_rpc::error& er, const connection_context*)
  {
    if (refused(er, "submit_multisig",
                {guard::wallet, guard::restricted, guard::multisig, guard::multisig_ready, guard::multisig_enabled}))
      return false;
    wallet2::multisig_tx_set txs;
    if (const std::int64_t refusal = read_multisig_set(*m_wallet, req.tx_data_hex, txs))
      return multisig_set_refused(er, refusal);
    std::uint32_t threshold = 0;
    m_wallet->multisig(nullptr, &threshold);
    if (txs.m_signers.size() < threshold)
      return fail(er, WALLET_RPC_ERROR_CODE_THRESHOLD_NOT_REACHED, "Not enough signers signed this transaction.");
    for (wallet2::pending_tx& ptx : txs.m_ptx)
    {
      try
      {
        m_wallet->commit_tx(ptx);
      }
      catch (const std::exception& e)
      {
        fail(er, WALLET_RPC_ERROR_CODE_MULTISIG_SUBMISSION, "Failed to submit multisig tx: " + failure_text(e));
        commit_failed(std::current_exception(), res.tx_hash_list, txs.m_ptx.size(), "Submitting", er);
        return false;
      }
      res.tx_hash_list.push_back(quex::hex_of(quillstone::get_transaction_hash(ptx.tx)));
    }
    return true;
  }
}

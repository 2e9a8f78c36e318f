// Unsigned and signed transaction sets and the multisig methods.
//
// The multisig methods are served; the offline-set methods wait for their
// engine operations: each of those applies its guards and answers that it is
// not available.

#include <exception>

#include "hex.h"
#include "quillstone_basic/tx_hashing.h"
#include "wallet/engine/wallet2.h"
#include "wallet/rpc_server/wallet_rpc_server.h"
#include "wipeable_string.h"

namespace tools
{
  bool wallet_rpc_server::on_sign_transfer(const wallet_rpc::COMMAND_RPC_SIGN_TRANSFER::request&, wallet_rpc::COMMAND_RPC_SIGN_TRANSFER::response&,
                                 quex::json_rpc::error& er, const connection_context*)
  {
    return stub(er, "sign_transfer", {guard::wallet, guard::restricted, guard::hardware, guard::watch_only, guard::multisig_enabled, guard::background});
  }

  bool wallet_rpc_server::on_describe_transfer(const wallet_rpc::COMMAND_RPC_DESCRIBE_TRANSFER::request&, wallet_rpc::COMMAND_RPC_DESCRIBE_TRANSFER::response&,
                                 quex::json_rpc::error& er, const connection_context*)
  {
    return stub(er, "describe_transfer", {guard::wallet, guard::restricted, guard::hardware, guard::watch_only, guard::background});
  }

  bool wallet_rpc_server::on_submit_transfer(const wallet_rpc::COMMAND_RPC_SUBMIT_TRANSFER::request&, wallet_rpc::COMMAND_RPC_SUBMIT_TRANSFER::response&,
                                 quex::json_rpc::error& er, const connection_context*)
  {
    return stub(er, "submit_transfer", {guard::wallet, guard::restricted, guard::hardware});
  }

  bool wallet_rpc_server::refused_multisig_making(quex::json_rpc::error& er, const char* method)
  {
    if (m_wallet->multisig())
      return !fail(er, -28, "This wallet is already multisig");
    if (m_wallet->watch_only())
      return !fail(er, -29, "wallet is watch-only and cannot be made multisig");
    return refused(er, method, {guard::background});
  }

  bool wallet_rpc_server::on_prepare_multisig(const wallet_rpc::COMMAND_RPC_PREPARE_MULTISIG::request& req,
                                              wallet_rpc::COMMAND_RPC_PREPARE_MULTISIG::response& res,
                                              quex::json_rpc::error& er, const connection_context*)
  {
    if (refused(er, "prepare_multisig", {guard::wallet, guard::restricted}))
      return false;
    if (m_wallet->multisig())
      return fail(er, -28, "This wallet is already multisig");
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
      return fail(er, -1, e.what());
    }
    return true;
  }

  namespace
  {
    // Blobs travel as hex text.
    bool blob_of_hex(const std::string& text, std::string& blob)
    {
      return quex::from_hex::to_string(blob, quex::span<const char>(text.data(), text.size()));
    }

    std::string hex_of_blob(const std::string& blob)
    {
      return quex::to_hex::string(
        quex::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(blob.data()), blob.size()));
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
      return fail(er, -1, e.what());
    }
    res.info = hex_of_blob(info);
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
      return fail(er, -33, "Needs multisig export info from more participants");
    std::vector<std::string> blobs(req.info.size());
    for (std::size_t i = 0; i < req.info.size(); ++i)
      if (!blob_of_hex(req.info[i], blobs[i]))
        return fail(er, -26, "Failed to parse hex.");
    try
    {
      res.n_outputs = m_wallet->import_multisig(std::move(blobs));
    }
    catch (const std::exception& e)
    {
      return fail(er, -1, std::string("Error calling import_multisig: ") + e.what());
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
      return fail(er, -33, "Needs multisig info from more participants");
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
      return fail(er, -1, std::string("Error calling exchange_multisig_info: ") + e.what());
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
    std::string blob;
    if (!blob_of_hex(req.tx_data_hex, blob))
      return fail(er, -26, "Failed to parse hex.");
    wallet2::multisig_tx_set txs;
    if (!m_wallet->load_multisig_tx(std::move(blob), txs))
      return fail(er, -34, "Failed to parse multisig tx data.");
    std::vector<crypto::hash> txids;
    try
    {
      if (!m_wallet->sign_multisig_tx(txs, txids))
        return fail(er, -35, "Failed to sign multisig tx");
    }
    catch (const std::exception& e)
    {
      return fail(er, -35, std::string("Failed to sign multisig tx: ") + e.what());
    }
    res.tx_data_hex = hex_of_blob(m_wallet->save_multisig_tx(txs));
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
    std::string blob;
    if (!blob_of_hex(req.tx_data_hex, blob))
      return fail(er, -26, "Failed to parse hex.");
    wallet2::multisig_tx_set txs;
    if (!m_wallet->load_multisig_tx(std::move(blob), txs))
      return fail(er, -34, "Failed to parse multisig tx data.");
    std::uint32_t threshold = 0;
    m_wallet->multisig(nullptr, &threshold);
    if (txs.m_signers.size() < threshold)
      return fail(er, -33, "Not enough signers signed this transaction.");
    try
    {
      for (wallet2::pending_tx& ptx : txs.m_ptx)
      {
        m_wallet->commit_tx(ptx);
        res.tx_hash_list.push_back(quex::hex_of(quillstone::get_transaction_hash(ptx.tx)));
      }
    }
    catch (const std::exception& e)
    {
      return fail(er, -36, std::string("Failed to submit multisig tx: ") + e.what());
    }
    return true;
  }
}

// Transaction keys, payment and spend proofs, reserve proofs and message
// signatures. The proofs and their formats are the engine's; these handlers
// check the request's texts, call it and copy the result.

#include <exception>
#include <string>
#include <vector>

#include "hex.h"
#include "quillstone_basic/address_text.h"
#include "wallet/engine/wallet2.h"
#include "wallet/rpc_server/wallet_rpc_confirm.h"
#include "wallet/rpc_server/wallet_rpc_server.h"
#include "wipeable_string.h"

namespace tools
{
  namespace
  {
    // Exactly 64 hex digits, either case.
    bool parse_txid(const std::string& text, crypto::hash& txid)
    {
      // The length test comes before the decoding, so a text of 63 or 66 characters is refused
      // before anything is written. The digits are decoded straight into txid's own bytes, so txid
      // means something only when this returns true.
      return text.size() == 2 * sizeof(txid) &&
             quex::from_hex::to_buffer(quex::span<std::uint8_t>(reinterpret_cast<std::uint8_t*>(&txid), sizeof(txid)),
                                       quex::span<const char>(text.data(), text.size()));
    }

    // Fills in the error and returns false, which lets a handler refuse with a single return
    // statement. bad_address works the same way.
    bool bad_txid(quex::json_rpc::error& er)
    {
      er.code = WALLET_RPC_ERROR_CODE_WRONG_TXID;
      er.message = "TX ID has invalid format";
      return false;
    }

    bool bad_address(quex::json_rpc::error& er)
    {
      er.code = WALLET_RPC_ERROR_CODE_WRONG_ADDRESS;
      er.message = "Invalid address";
      return false;
    }

    // The transaction id and the address of a transaction proof, made or
    // checked: each refused with its own answer.
    bool parse_txid_and_address(quex::json_rpc::error& er, quillstone::network_type nettype,
                                const std::string& txid_text, const std::string& address_text, crypto::hash& txid,
                                quillstone::address_parse_info& info)
    {
      // The id is tested before the address, so a request with both wrong is answered with the
      // txid code. On false, er is already filled and the caller only has to return.
      if (!parse_txid(txid_text, txid))
        return bad_txid(er);
      // The address is read for the network type the caller passes in, which for the proof
      // handlers is the open wallet's own.
      if (!quillstone::get_account_address_from_str(info, nettype, address_text))
        return bad_address(er);
      return true;
    }

    // The engine call of a handler that answers any of its failures with -1
    // and the failure's own text, whatever its class.
    template <class F>
    bool engine_call(quex::json_rpc::error& er, F&& f)
    {
      // The callable hands its results back by writing to res through its captures; a value it
      // returns is ignored. Returning normally counts as success, so a proof that does not hold is
      // a successful call with good set to false, and an error answer means that the engine threw.
      try
      {
        f();
        return true;
      }
      catch (const std::exception& e)
      {
        er.code = WALLET_RPC_ERROR_CODE_UNKNOWN_ERROR;
        er.message = e.what();
        return false;
      }
    }
  }

  bool wallet_rpc_server::on_get_tx_key(const wallet_rpc::COMMAND_RPC_GET_TX_KEY::request& req,
                                        wallet_rpc::COMMAND_RPC_GET_TX_KEY::response& res, quex::json_rpc::error& er,
                                        const connection_context*)
  {
    // The guards are asked before the request is read and before m_wallet is dereferenced, so this
    // has to stay the first step of the handler. refused fills in er itself.
    if (refused(er, "get_tx_key", {guard::wallet, guard::restricted, guard::background}))
      return false;
    crypto::hash txid;
    if (!parse_txid(req.txid, txid))
      return bad_txid(er);

    crypto::secret_key tx_key;
    std::vector<crypto::secret_key> additional_tx_keys;  // each wipes itself
    if (!m_wallet->get_tx_key(txid, tx_key, additional_tx_keys))
      return fail(er, WALLET_RPC_ERROR_CODE_NO_TX_KEY, "No tx secret key is stored for this tx");

    // The main key comes first and the additional keys follow in their stored order, with no
    // separator. A transaction with two additional keys gives 3 * 64 = 192 digits, which is the
    // layout on_check_tx_key cuts apart again.
    quex::wipeable_string text = quex::to_hex::wipeable_string(quex::as_byte_span(tx_key));
    for (const crypto::secret_key& key : additional_tx_keys)
      text += quex::to_hex::wipeable_string(quex::as_byte_span(key));
    res.tx_key.assign(text.data(), text.size());
    return true;
  }

  // Takes the joined key text that on_get_tx_key gives out, splits it into keys of equal length
  // and lets the engine work out what the address received. The checks run in the order txid,
  // keys, address, and the first that fails decides the answer.
  bool wallet_rpc_server::on_check_tx_key(const wallet_rpc::COMMAND_RPC_CHECK_TX_KEY::request& req,
                                          wallet_rpc::COMMAND_RPC_CHECK_TX_KEY::response& res,
                                          quex::json_rpc::error& er, const connection_context*)
  {
    if (refused(er, "check_tx_key", {guard::wallet}))
      return false;
    crypto::hash txid;
    if (!parse_txid(req.txid, txid))
      return bad_txid(er);

    // Every key takes two digits per byte, 64 for a 32-byte key. A text of 192 digits holds three
    // keys; one of 100 leaves a remainder and is refused. The empty text needs its own test
    // because 0 % 64 is 0.
    constexpr std::size_t key_digits = 2 * sizeof(crypto::secret_key);
    if (req.tx_key.empty() || req.tx_key.size() % key_digits != 0)
      return fail(er, WALLET_RPC_ERROR_CODE_BAD_TX_KEY, "Tx key has invalid format");
    crypto::secret_key tx_key;
    std::vector<crypto::secret_key> additional_tx_keys;
    for (std::size_t at = 0; at < req.tx_key.size(); at += key_digits)
    {
      // Offset 0 fills the main key; offsets 64, 128 and so on each append an additional one. The
      // reference from emplace_back is used only within this pass, because the next append may
      // move the vector's elements.
      crypto::secret_key& key = at == 0 ? tx_key : additional_tx_keys.emplace_back();
      // One group that is not hex refuses the whole text, so the engine never sees a partly read
      // set of keys.
      if (!quex::hex_to_pod(quex::wipeable_string(req.tx_key.data() + at, key_digits), key))
        return fail(er, WALLET_RPC_ERROR_CODE_BAD_TX_KEY, "Tx key has invalid format");
    }

    quillstone::address_parse_info info;
    if (!quillstone::get_account_address_from_str(info, m_wallet->nettype(), req.address))
      return bad_address(er);

    return engine_call(er, [&] {
      m_wallet->check_tx_key(txid, tx_key, additional_tx_keys, info.address, res.received, res.in_pool,
                             res.confirmations);
    });
  }

  bool wallet_rpc_server::on_get_tx_proof(const wallet_rpc::COMMAND_RPC_GET_TX_PROOF::request& req,
                                          wallet_rpc::COMMAND_RPC_GET_TX_PROOF::response& res,
                                          quex::json_rpc::error& er, const connection_context*)
  {
    if (refused(er, "get_tx_proof", {guard::wallet, guard::restricted, guard::background}))
      return false;
    crypto::hash txid;
    quillstone::address_parse_info info;
    if (!parse_txid_and_address(er, m_wallet->nettype(), req.txid, req.address, txid, info))
      return false;
    // Whether the address is a subaddress is passed along with it, since info.address alone does
    // not carry that flag. on_check_tx_proof hands over the same pair.
    return engine_call(
      er, [&] { res.signature = m_wallet->get_tx_proof(txid, info.address, info.is_subaddress, req.message); });
  }

  bool wallet_rpc_server::on_check_tx_proof(const wallet_rpc::COMMAND_RPC_CHECK_TX_PROOF::request& req,
                                            wallet_rpc::COMMAND_RPC_CHECK_TX_PROOF::response& res,
                                            quex::json_rpc::error& er, const connection_context*)
  {
    // Checking asks only for the wallet guard, while making the proof in on_get_tx_proof is also
    // subject to the restricted and background guards.
    if (refused(er, "check_tx_proof", {guard::wallet}))
      return false;
    crypto::hash txid;
    quillstone::address_parse_info info;
    if (!parse_txid_and_address(er, m_wallet->nettype(), req.txid, req.address, txid, info))
      return false;
    // The verdict is the return value, while the received amount, the pool flag and the
    // confirmations are written into res by reference. All of them are set inside the callable, so
    // an exception turns into an error answer.
    return engine_call(er, [&] {
      res.good = m_wallet->check_tx_proof(txid, info.address, info.is_subaddress, req.message, req.signature,
                                          res.received, res.in_pool, res.confirmations);
    });
  }

  bool wallet_rpc_server::on_get_spend_proof(const wallet_rpc::COMMAND_RPC_GET_SPEND_PROOF::request& req,
                                             wallet_rpc::COMMAND_RPC_GET_SPEND_PROOF::response& res,
                                             quex::json_rpc::error& er, const connection_context*)
  {
    if (refused(er, "get_spend_proof", {guard::wallet, guard::restricted}))
      return false;
    crypto::hash txid;
    if (!parse_txid(req.txid, txid))
      return bad_txid(er);
    return engine_call(er, [&] { res.signature = m_wallet->get_spend_proof(txid, req.message); });
  }

  bool wallet_rpc_server::on_check_spend_proof(const wallet_rpc::COMMAND_RPC_CHECK_SPEND_PROOF::request& req,
                                               wallet_rpc::COMMAND_RPC_CHECK_SPEND_PROOF::response& res,
                                               quex::json_rpc::error& er, const connection_context*)
  {
    if (refused(er, "check_spend_proof", {guard::wallet}))
      return false;
    crypto::hash txid;
    if (!parse_txid(req.txid, txid))
      return bad_txid(er);
    return engine_call(er, [&] { res.good = m_wallet->check_spend_proof(txid, req.message, req.signature); });
  }

  bool wallet_rpc_server::on_get_reserve_proof(const wallet_rpc::COMMAND_RPC_GET_RESERVE_PROOF::request& req,
                                               wallet_rpc::COMMAND_RPC_GET_RESERVE_PROOF::response& res,
                                               quex::json_rpc::error& er, const connection_context*)
  {
    if (refused(er, "get_reserve_proof", {guard::wallet, guard::restricted, guard::background}))
      return false;
    // Left unset, this asks the engine for a proof over the whole wallet. Otherwise it holds the
    // account and the amount to prove; with req.all set, the request's account_index and amount
    // are not looked at.
    boost::optional<std::pair<std::uint32_t, std::uint64_t>> account_minreserve;
    if (!req.all)
    {
      // Indices start at 0, so a wallet with three accounts accepts 0 to 2 and refuses 3.
      if (req.account_index >= m_wallet->get_num_subaddress_accounts())
        return fail(er, WALLET_RPC_ERROR_CODE_UNKNOWN_ERROR, "Account index is out of bound");
      account_minreserve = std::make_pair(req.account_index, req.amount);
    }
    return engine_call(er, [&] { res.signature = m_wallet->get_reserve_proof(account_minreserve, req.message); });
  }

  bool wallet_rpc_server::on_check_reserve_proof(const wallet_rpc::COMMAND_RPC_CHECK_RESERVE_PROOF::request& req,
                                                 wallet_rpc::COMMAND_RPC_CHECK_RESERVE_PROOF::response& res,
                                                 quex::json_rpc::error& er, const connection_context*)
  {
    if (refused(er, "check_reserve_proof", {guard::wallet}))
      return false;
    quillstone::address_parse_info info;
    if (!quillstone::get_account_address_from_str(info, m_wallet->nettype(), req.address))
      return bad_address(er);
    // The engine call below takes no subaddress flag, unlike check_tx_proof, so a subaddress has
    // to be refused here, where info still tells the two apart.
    if (info.is_subaddress)
      return fail(er, WALLET_RPC_ERROR_CODE_UNKNOWN_ERROR, "Address must not be a subaddress");
    return engine_call(er, [&] {
      res.good = m_wallet->check_reserve_proof(info.address, req.message, req.signature, res.total, res.spent);
    });
  }

  bool wallet_rpc_server::on_sign(const wallet_rpc::COMMAND_RPC_SIGN::request& req,
                                  wallet_rpc::COMMAND_RPC_SIGN::response& res, quex::json_rpc::error& er,
                                  const connection_context*)
  {
    if (refused(er, "sign", {guard::wallet, guard::restricted, guard::background}))
      return false;
    // Left uninitialised because the branches below either assign it or return. The names are
    // matched exactly, so "View" is refused, and an empty text means the spend key.
    wallet2::message_signature_type_t type;
    if (req.signature_type.empty() || req.signature_type == "spend")
      type = wallet2::spend;
    else if (req.signature_type == "view")
      type = wallet2::view;
    else
      return fail(er, WALLET_RPC_ERROR_CODE_BAD_SIGNATURE_TYPE, "Invalid signature type requested");
    // The braces build the index pair with the account first and the address within it second.
    // Both are plain numbers, so swapping them would still compile and would sign for another
    // address.
    res.signature = m_wallet->sign(req.data, type, {req.account_index, req.address_index});
    return true;
  }

  bool wallet_rpc_server::on_verify(const wallet_rpc::COMMAND_RPC_VERIFY::request& req,
                                    wallet_rpc::COMMAND_RPC_VERIFY::response& res, quex::json_rpc::error& er,
                                    const connection_context*)
  {
    if (refused(er, "verify", {guard::wallet, guard::restricted}))
      return false;
    // A refused alias leaves its reason here; a text that is neither an
    // address nor an alias leaves it empty.
    er.message.clear();
    quillstone::address_parse_info info;
    if (!quillstone::get_account_address_from_str_or_url(info, m_wallet->nettype(), req.address,
                                                         rpc_alias_confirm(er)))
    {
      // Only the code is set here. The message is left as the lookup made it, so a reason written
      // by the alias callback reaches the client.
      er.code = WALLET_RPC_ERROR_CODE_WRONG_ADDRESS;
      return false;
    }
    const wallet2::message_signature_result_t result = m_wallet->verify(req.data, info.address, req.signature);
    res.good = result.good;
    res.version = result.version;
    res.old = result.old;
    // Whatever is not the view type is reported as "spend", also for a signature that failed, so a
    // client has to read this field together with good.
    res.signature_type = result.signature_type == wallet2::view ? "view" : "spend";
    return true;
  }
}

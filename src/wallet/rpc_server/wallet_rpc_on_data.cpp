// Output and key-image exports and imports, transaction notes, attributes,
// the address book and payment URIs. The formats (the sealed output export,
// signed key images, URIs, the book's rows) are the engine's; these handlers
// carry binary values as hex, check indices and texts before any change, and
// map failures to codes.

#include <exception>
#include <string>
#include <vector>

#include "hex.h"
#include "quillstone_basic/address_text.h"
#include "wallet/engine/wallet2.h"
#include "wallet/rpc_server/wallet_rpc_confirm.h"
#include "wallet/rpc_server/wallet_rpc_server.h"

namespace tools
{
  namespace
  {
    // Exactly the value's size in hex digits, either case.
    template <class T>
    bool parse_pod(const std::string& text, T& value)
    {
      return quex::from_hex::to_buffer(
        quex::span<std::uint8_t>(reinterpret_cast<std::uint8_t*>(&value), sizeof(value)),
        quex::span<const char>(text.data(), text.size()));
    }

    // The transaction ids of a request, in order; false at the first one
    // that is not 64 hex digits.
    bool parse_txids(const std::vector<std::string>& texts, std::vector<crypto::hash>& txids)
    {
      txids.reserve(texts.size());
      for (const std::string& text : texts)
        if (!parse_pod(text, txids.emplace_back()))
          return false;
      return true;
    }

    bool index_out_of_range(quex::json_rpc::error& er, std::uint64_t index)
    {
      er.code = WALLET_RPC_ERROR_CODE_BAD_INDEX;
      er.message = "Index out of range: " + std::to_string(index);
      return false;
    }

    // An address text of the wallet's network, or an alias name whose
    // validated records give one. On failure the error record holds -2 and
    // the alias rule's reason, or the text when there is none.
    bool parse_book_address(quex::json_rpc::error& er, quillstone::network_type nettype, const std::string& text,
                            quillstone::address_parse_info& info)
    {
      er.message.clear();
      if (quillstone::get_account_address_from_str_or_url(info, nettype, text, rpc_alias_confirm(er)))
        return true;
      er.code = WALLET_RPC_ERROR_CODE_WRONG_ADDRESS;
      if (er.message.empty())
        er.message = "WALLET_RPC_ERROR_CODE_WRONG_ADDRESS: " + text;
      return false;
    }

    std::string book_address_text(quillstone::network_type nettype, const wallet2::address_book_row& row)
    {
      if (row.m_has_payment_id)
        return quillstone::get_account_integrated_address_as_str(nettype, row.m_address, row.m_payment_id);
      return quillstone::get_account_address_as_str(nettype, row.m_is_subaddress, row.m_address);
    }
  }

  bool wallet_rpc_server::on_export_outputs(const wallet_rpc::COMMAND_RPC_EXPORT_OUTPUTS::request& req,
                                            wallet_rpc::COMMAND_RPC_EXPORT_OUTPUTS::response& res,
                                            quex::json_rpc::error& er, const connection_context*)
  {
    if (refused(er, "export_outputs", {guard::wallet, guard::restricted, guard::hardware, guard::background}))
      return false;
    try
    {
      // The outputs it would carry, as the engine picks them.
      std::size_t first = 0;
      const std::size_t outputs = m_wallet->get_num_transfer_details();
      if (req.all)
        first = req.start;
      else
        while (first < outputs && m_wallet->get_transfer_details(first).m_key_image_known &&
               !m_wallet->get_transfer_details(first).m_key_image_request)
          ++first;
      if (answer_too_large(er, std::min<std::size_t>(outputs - std::min(first, outputs), req.count),
                           "all with start and count, a page at a time"))
        return false;
      const std::string blob = m_wallet->export_outputs_to_str(req.all, req.start, req.count);
      res.outputs_data_hex = quex::to_hex::string(quex::strspan(blob));
      return true;
    }
    catch (const std::exception&)
    {
      handle_rpc_exception(std::current_exception(), er, WALLET_RPC_ERROR_CODE_UNKNOWN_ERROR);
      return false;
    }
  }

  bool wallet_rpc_server::on_import_outputs(const wallet_rpc::COMMAND_RPC_IMPORT_OUTPUTS::request& req,
                                            wallet_rpc::COMMAND_RPC_IMPORT_OUTPUTS::response& res,
                                            quex::json_rpc::error& er, const connection_context*)
  {
    if (refused(er, "import_outputs", {guard::wallet, guard::restricted, guard::hardware, guard::background}))
      return false;
    std::string blob;
    if (!quex::from_hex::to_string(blob, quex::to_span(req.outputs_data_hex)))
      return fail(er, WALLET_RPC_ERROR_CODE_BAD_HEX, "Failed to parse hex.");
    try
    {
      res.num_imported = m_wallet->import_outputs_from_str(blob);
      return true;
    }
    catch (const std::exception&)
    {
      handle_rpc_exception(std::current_exception(), er, WALLET_RPC_ERROR_CODE_UNKNOWN_ERROR);
      return false;
    }
  }

  bool wallet_rpc_server::on_export_key_images(const wallet_rpc::COMMAND_RPC_EXPORT_KEY_IMAGES::request& req,
                                               wallet_rpc::COMMAND_RPC_EXPORT_KEY_IMAGES::response& res,
                                               quex::json_rpc::error& er, const connection_context*)
  {
    if (refused(er, "export_key_images", {guard::wallet, guard::restricted, guard::background}))
      return false;
    try
    {
      // Each key image is signed: the count is checked before any is.
      std::size_t first = 0;
      const std::size_t outputs = m_wallet->get_num_transfer_details();
      if (!req.all)
        while (first < outputs && !m_wallet->get_transfer_details(first).m_key_image_request)
          ++first;
      if (answer_too_large(er, outputs - first, "all set to false, once the earlier ones are imported"))
        return false;
      const auto exported = m_wallet->export_key_images(req.all);
      res.offset = static_cast<std::uint32_t>(exported.first);
      res.signed_key_images.reserve(exported.second.size());
      for (const auto& pair : exported.second)
        res.signed_key_images.push_back({quex::hex_of(pair.first), quex::hex_of(pair.second)});
      return true;
    }
    catch (const std::exception&)
    {
      handle_rpc_exception(std::current_exception(), er, WALLET_RPC_ERROR_CODE_UNKNOWN_ERROR);
      return false;
    }
  }

  bool wallet_rpc_server::on_import_key_images(const wallet_rpc::COMMAND_RPC_IMPORT_KEY_IMAGES::request& req,
                                               wallet_rpc::COMMAND_RPC_IMPORT_KEY_IMAGES::response& res,
                                               quex::json_rpc::error& er, const connection_context*)
  {
    if (refused(er, "import_key_images",
                {guard::wallet, guard::restricted, guard::trusted_daemon, guard::background}))
      return false;
    try
    {
      std::vector<std::pair<crypto::key_image, crypto::signature>> signed_key_images(req.signed_key_images.size());
      for (std::size_t i = 0; i < req.signed_key_images.size(); ++i)
      {
        if (!parse_pod(req.signed_key_images[i].key_image, signed_key_images[i].first))
          return fail(er, WALLET_RPC_ERROR_CODE_BAD_KEY_IMAGE, "failed to parse key image");
        if (!parse_pod(req.signed_key_images[i].signature, signed_key_images[i].second))
          return fail(er, WALLET_RPC_ERROR_CODE_BAD_SIGNATURE, "failed to parse signature");
      }
      std::uint64_t spent = 0, unspent = 0;
      res.height = m_wallet->import_key_images(signed_key_images, req.offset, spent, unspent, true);
      res.spent = spent;
      res.unspent = unspent;
      return true;
    }
    catch (const std::exception&)
    {
      handle_rpc_exception(std::current_exception(), er, WALLET_RPC_ERROR_CODE_UNKNOWN_ERROR);
      return false;
    }
  }

  bool wallet_rpc_server::on_set_tx_notes(const wallet_rpc::COMMAND_RPC_SET_TX_NOTES::request& req,
                                          wallet_rpc::COMMAND_RPC_SET_TX_NOTES::response&,
                                          quex::json_rpc::error& er, const connection_context*)
  {
    if (refused(er, "set_tx_notes", {guard::wallet, guard::restricted, guard::background}))
      return false;
    if (req.txids.size() != req.notes.size())
      return fail(er, WALLET_RPC_ERROR_CODE_UNKNOWN_ERROR, "Different amount of txids and notes");
    for (const std::string& note : req.notes)
      if (not_utf8(er, "notes", note))
        return false;
    std::vector<crypto::hash> txids;
    if (!parse_txids(req.txids, txids))
      return fail(er, WALLET_RPC_ERROR_CODE_WRONG_TXID, "TX ID has invalid format");
    for (std::size_t i = 0; i < txids.size(); ++i)
      m_wallet->set_tx_note(txids[i], req.notes[i]);
    return true;
  }

  bool wallet_rpc_server::on_get_tx_notes(const wallet_rpc::COMMAND_RPC_GET_TX_NOTES::request& req,
                                          wallet_rpc::COMMAND_RPC_GET_TX_NOTES::response& res,
                                          quex::json_rpc::error& er, const connection_context*)
  {
    res.notes.clear();
    if (refused(er, "get_tx_notes", {guard::wallet}))
      return false;
    std::vector<crypto::hash> txids;
    if (!parse_txids(req.txids, txids))
      return fail(er, WALLET_RPC_ERROR_CODE_WRONG_TXID, "TX ID has invalid format");
    res.notes.reserve(txids.size());
    for (const crypto::hash& txid : txids)
      res.notes.push_back(m_wallet->get_tx_note(txid));
    return true;
  }

  bool wallet_rpc_server::on_set_attribute(const wallet_rpc::COMMAND_RPC_SET_ATTRIBUTE::request& req,
                                           wallet_rpc::COMMAND_RPC_SET_ATTRIBUTE::response&,
                                           quex::json_rpc::error& er, const connection_context*)
  {
    if (refused(er, "set_attribute", {guard::wallet, guard::restricted, guard::background}) ||
        not_utf8(er, "key", req.key) || not_utf8(er, "value", req.value))
      return false;
    m_wallet->set_attribute(req.key, req.value);
    return true;
  }

  bool wallet_rpc_server::on_get_address_book(const wallet_rpc::COMMAND_RPC_GET_ADDRESS_BOOK_ENTRY::request& req,
                                              wallet_rpc::COMMAND_RPC_GET_ADDRESS_BOOK_ENTRY::response& res,
                                              quex::json_rpc::error& er, const connection_context*)
  {
    if (refused(er, "get_address_book", {guard::wallet, guard::background}))
      return false;
    const quillstone::network_type nettype = m_wallet->nettype();
    const std::vector<wallet2::address_book_row> book = m_wallet->get_address_book();
    if (req.entries.empty())
    {
      for (std::size_t i = 0; i < book.size(); ++i)
        res.entries.push_back({i, book_address_text(nettype, book[i]), book[i].m_description});
      return true;
    }
    for (const std::uint64_t index : req.entries)
    {
      if (index >= book.size())
        return index_out_of_range(er, index);
      res.entries.push_back({index, book_address_text(nettype, book[index]), book[index].m_description});
    }
    return true;
  }

  bool wallet_rpc_server::on_add_address_book(const wallet_rpc::COMMAND_RPC_ADD_ADDRESS_BOOK_ENTRY::request& req,
                                              wallet_rpc::COMMAND_RPC_ADD_ADDRESS_BOOK_ENTRY::response& res,
                                              quex::json_rpc::error& er, const connection_context*)
  {
    if (refused(er, "add_address_book", {guard::wallet, guard::restricted, guard::background}) ||
        not_utf8(er, "description", req.description))
      return false;
    quillstone::address_parse_info info{};
    if (!parse_book_address(er, m_wallet->nettype(), req.address, info))
      return false;
    if (!m_wallet->add_address_book_row(info.address, info.has_payment_id ? &info.payment_id : nullptr,
                                        req.description, info.is_subaddress))
      return fail(er, WALLET_RPC_ERROR_CODE_UNKNOWN_ERROR, "Failed to add address book entry");
    res.index = m_wallet->get_address_book().size() - 1;
    return true;
  }

  bool wallet_rpc_server::on_edit_address_book(const wallet_rpc::COMMAND_RPC_EDIT_ADDRESS_BOOK_ENTRY::request& req,
                                               wallet_rpc::COMMAND_RPC_EDIT_ADDRESS_BOOK_ENTRY::response&,
                                               quex::json_rpc::error& er, const connection_context*)
  {
    if (refused(er, "edit_address_book", {guard::wallet, guard::restricted, guard::background}) ||
        (req.set_description && not_utf8(er, "description", req.description)))
      return false;
    const std::vector<wallet2::address_book_row> book = m_wallet->get_address_book();
    if (req.index >= book.size())
      return index_out_of_range(er, req.index);
    wallet2::address_book_row row = book[req.index];
    if (req.set_address)
    {
      quillstone::address_parse_info info{};
      if (!parse_book_address(er, m_wallet->nettype(), req.address, info))
        return false;
      // A payment id belongs to the address it came with: a new address
      // without one must not inherit the old row's, or payments to the new
      // recipient would carry an id meant for someone else.
      row.m_address = info.address;
      row.m_is_subaddress = info.is_subaddress;
      row.m_has_payment_id = info.has_payment_id;
      row.m_payment_id = info.has_payment_id ? info.payment_id : crypto::hash8{};
    }
    if (req.set_description)
      row.m_description = req.description;
    if (!m_wallet->set_address_book_row(req.index, row.m_address, row.m_has_payment_id ? &row.m_payment_id : nullptr,
                                        row.m_description, row.m_is_subaddress))
      return fail(er, WALLET_RPC_ERROR_CODE_UNKNOWN_ERROR, "Failed to edit address book entry");
    return true;
  }

  bool wallet_rpc_server::on_delete_address_book(
    const wallet_rpc::COMMAND_RPC_DELETE_ADDRESS_BOOK_ENTRY::request& req,
    wallet_rpc::COMMAND_RPC_DELETE_ADDRESS_BOOK_ENTRY::response&, quex::json_rpc::error& er,
    const connection_context*)
  {
    if (refused(er, "delete_address_book", {guard::wallet, guard::restricted, guard::background}))
      return false;
    if (req.index >= m_wallet->get_address_book().size())
      return index_out_of_range(er, req.index);
    if (!m_wallet->delete_address_book_row(req.index))
      return fail(er, WALLET_RPC_ERROR_CODE_UNKNOWN_ERROR, "Failed to delete address book entry");
    return true;
  }

  bool wallet_rpc_server::on_make_uri(const wallet_rpc::COMMAND_RPC_MAKE_URI::request& req,
                                      wallet_rpc::COMMAND_RPC_MAKE_URI::response& res, quex::json_rpc::error& er,
                                      const connection_context*)
  {
    if (refused(er, "make_uri", {guard::wallet}))
      return false;
    std::string reason;
    res.uri = m_wallet->make_uri(req.address, req.payment_id, req.amount, req.tx_description, req.recipient_name,
                                 reason);
    if (!res.uri.empty())
      return true;
    er.code = WALLET_RPC_ERROR_CODE_BAD_URI;
    er.message = "Cannot make URI from supplied parameters: " + reason;
    return false;
  }

  bool wallet_rpc_server::on_parse_uri(const wallet_rpc::COMMAND_RPC_PARSE_URI::request& req,
                                       wallet_rpc::COMMAND_RPC_PARSE_URI::response& res, quex::json_rpc::error& er,
                                       const connection_context*)
  {
    if (refused(er, "parse_uri", {guard::wallet}))
      return false;
    std::string reason;
    if (m_wallet->parse_uri(req.uri, res.uri.address, res.uri.payment_id, res.uri.amount, res.uri.tx_description,
                            res.uri.recipient_name, res.unknown_parameters, reason))
      return true;
    er.code = WALLET_RPC_ERROR_CODE_BAD_URI;
    er.message = "Error parsing URI: " + reason;
    return false;
  }
}

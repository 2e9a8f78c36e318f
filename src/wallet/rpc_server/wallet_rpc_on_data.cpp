// Output and key-image exports and imports, transaction notes, attributes,
// the address book and payment URIs.
//
// Payment URIs are made and read by the engine. The other engine operations
// are not offered yet: each of those handlers applies its guards and answers
// that it is not available.

#include "wallet/engine/wallet2.h"
#include "wallet/rpc_server/wallet_rpc_server.h"

namespace tools
{
  bool wallet_rpc_server::on_export_outputs(const wallet_rpc::COMMAND_RPC_EXPORT_OUTPUTS::request&, wallet_rpc::COMMAND_RPC_EXPORT_OUTPUTS::response&,
                                 quex::json_rpc::error& er, const connection_context*)
  {
    return stub(er, "export_outputs", {guard::wallet, guard::restricted, guard::hardware, guard::background});
  }

  bool wallet_rpc_server::on_import_outputs(const wallet_rpc::COMMAND_RPC_IMPORT_OUTPUTS::request&, wallet_rpc::COMMAND_RPC_IMPORT_OUTPUTS::response&,
                                 quex::json_rpc::error& er, const connection_context*)
  {
    return stub(er, "import_outputs", {guard::wallet, guard::restricted, guard::hardware, guard::background});
  }

  bool wallet_rpc_server::on_export_key_images(const wallet_rpc::COMMAND_RPC_EXPORT_KEY_IMAGES::request&, wallet_rpc::COMMAND_RPC_EXPORT_KEY_IMAGES::response&,
                                 quex::json_rpc::error& er, const connection_context*)
  {
    return stub(er, "export_key_images", {guard::wallet, guard::restricted, guard::background});
  }

  bool wallet_rpc_server::on_import_key_images(const wallet_rpc::COMMAND_RPC_IMPORT_KEY_IMAGES::request&, wallet_rpc::COMMAND_RPC_IMPORT_KEY_IMAGES::response&,
                                 quex::json_rpc::error& er, const connection_context*)
  {
    return stub(er, "import_key_images", {guard::wallet, guard::restricted, guard::trusted_daemon, guard::background});
  }

  bool wallet_rpc_server::on_set_tx_notes(const wallet_rpc::COMMAND_RPC_SET_TX_NOTES::request&, wallet_rpc::COMMAND_RPC_SET_TX_NOTES::response&,
                                 quex::json_rpc::error& er, const connection_context*)
  {
    return stub(er, "set_tx_notes", {guard::wallet, guard::restricted, guard::background});
  }

  bool wallet_rpc_server::on_get_tx_notes(const wallet_rpc::COMMAND_RPC_GET_TX_NOTES::request&, wallet_rpc::COMMAND_RPC_GET_TX_NOTES::response&,
                                 quex::json_rpc::error& er, const connection_context*)
  {
    return stub(er, "get_tx_notes", {guard::wallet});
  }

  bool wallet_rpc_server::on_set_attribute(const wallet_rpc::COMMAND_RPC_SET_ATTRIBUTE::request&, wallet_rpc::COMMAND_RPC_SET_ATTRIBUTE::response&,
                                 quex::json_rpc::error& er, const connection_context*)
  {
    return stub(er, "set_attribute", {guard::wallet, guard::restricted, guard::background});
  }

  bool wallet_rpc_server::on_get_address_book(const wallet_rpc::COMMAND_RPC_GET_ADDRESS_BOOK_ENTRY::request&, wallet_rpc::COMMAND_RPC_GET_ADDRESS_BOOK_ENTRY::response&,
                                 quex::json_rpc::error& er, const connection_context*)
  {
    return stub(er, "get_address_book", {guard::wallet, guard::background});
  }

  bool wallet_rpc_server::on_add_address_book(const wallet_rpc::COMMAND_RPC_ADD_ADDRESS_BOOK_ENTRY::request&, wallet_rpc::COMMAND_RPC_ADD_ADDRESS_BOOK_ENTRY::response&,
                                 quex::json_rpc::error& er, const connection_context*)
  {
    return stub(er, "add_address_book", {guard::wallet, guard::restricted, guard::background});
  }

  bool wallet_rpc_server::on_edit_address_book(const wallet_rpc::COMMAND_RPC_EDIT_ADDRESS_BOOK_ENTRY::request&, wallet_rpc::COMMAND_RPC_EDIT_ADDRESS_BOOK_ENTRY::response&,
                                 quex::json_rpc::error& er, const connection_context*)
  {
    return stub(er, "edit_address_book", {guard::wallet, guard::restricted, guard::background});
  }

  bool wallet_rpc_server::on_delete_address_book(const wallet_rpc::COMMAND_RPC_DELETE_ADDRESS_BOOK_ENTRY::request&, wallet_rpc::COMMAND_RPC_DELETE_ADDRESS_BOOK_ENTRY::response&,
                                 quex::json_rpc::error& er, const connection_context*)
  {
    return stub(er, "delete_address_book", {guard::wallet, guard::restricted, guard::background});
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
    er.code = -11;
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
    er.code = -11;
    er.message = "Error parsing URI: " + reason;
    return false;
  }
}

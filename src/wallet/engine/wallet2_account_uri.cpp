// Payment URIs and payment ids for the wallet's network.
#include "wallet/engine/wallet2.h"

#include "wallet/rules/payment_uri.h"

namespace tools
{
  // Only the network type comes from the wallet: the address is the caller's and is not compared
  // here with the wallet's own. The return value and the error text are passed on as the rules
  // function gives them.
  std::string wallet2::make_uri(const std::string& address, const std::string& payment_id, std::uint64_t amount,
                                const std::string& tx_description, const std::string& recipient_name,
                                std::string& error) const
  {
    return rules::make_payment_uri(m_identity.m_nettype, address, payment_id, amount, tx_description, recipient_name,
                                   error);
  }

  // Nothing is kept in the wallet: what the URI holds goes into the caller's references, and using
  // it for a transfer is left to the caller.
  bool wallet2::parse_uri(const std::string& uri, std::string& address, std::string& payment_id, std::uint64_t& amount,
                          std::string& tx_description, std::string& recipient_name,
                          std::vector<std::string>& unknown_parameters, std::string& error)
  {
    return rules::parse_payment_uri(m_identity.m_nettype, uri, address, payment_id, amount, tx_description,
                                    recipient_name, unknown_parameters, error);
  }

  // Unlike the URI calls, the payment id parsers need no network type and read no wallet state.
  bool wallet2::parse_long_payment_id(const std::string& payment_id_str, crypto::hash& payment_id)
  {
    return rules::parse_long_payment_id(payment_id_str, payment_id);
  }

  bool wallet2::parse_short_payment_id(const std::string& payment_id_str, crypto::hash8& payment_id)
  {
    return rules::parse_short_payment_id(payment_id_str, payment_id);
  }

  // The result has the same type as the long form's, so the type alone does not tell a caller
  // which form was read.
  bool wallet2::parse_payment_id(const std::string& payment_id_str, crypto::hash& payment_id)
  {
    return rules::parse_payment_id(payment_id_str, payment_id);
  }
}

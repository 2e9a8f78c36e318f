/*
 * Builds the wallet exceptions' longer texts. Each to_string() here starts from its base class's
 * text and appends the data the object kept, so what() stays a short message while the log record
 * that throw_wallet_ex writes carries the amounts, addresses or whole transaction. The describe()
 * functions and the two constructors run earlier, while the exception is being made, and settle
 * what what() returns. The amounts and addresses in to_string() are formatted only when it is
 * called.
 */
#include "wallet/errors/wallet_errors.h"

#include <limits>

#include "hex.h"

#include "quillstone_basic/address_text.h"
#include "quillstone_basic/amount_text.h"
#include "quillstone_basic/transaction_json.h"
#include "quillstone_basic/tx_weight.h"

namespace tools
{
namespace error
{
  namespace
  {
    // Amounts at the decimal point in force when the text is made.
    std::string money(std::uint64_t amount) { return quillstone::print_money(amount); }

    // The text depends on the network as well as the entry, so the exceptions that list
    // destinations keep a network type beside them.
    std::string address(quillstone::network_type nettype, const quillstone::tx_destination_entry& d)
    {
      return quillstone::get_account_address_as_str(nettype, d.is_subaddress, d.addr);
    }
  }

  std::string daemon_timeout::describe(const std::string& daemon, std::chrono::milliseconds timeout)
  {
    const long long ms = static_cast<long long>(timeout.count());
    // 30000 ms reads "30 s", while 1500 ms stays "1500 ms" rather than being rounded to a second.
    const std::string bound = ms % 1000 == 0 ? std::to_string(ms / 1000) + " s" : std::to_string(ms) + " ms";
    return "the daemon at " + daemon + " did not answer within " + bound;
  }

  // Called from the constructor's base initialiser, before m_txid is set, so it is static and
  // works from its arguments alone.
  std::string tx_outcome_unknown::describe(const crypto::hash& txid, const std::string& cause)
  {
    return "transaction " + quex::hex_of(txid) + " was sent, outcome unknown (" + cause +
           "): the wallet keeps it as sent, with its key; a refresh finds it in the daemon's pool or chain, or "
           "takes it for failed once it stays out of them";
  }

  std::string unexpected_txin_type::to_string() const
  {
    // The base must be named: an unqualified to_string() would call this function again without
    // end.
    return wallet_internal_error::to_string() + ", tx:\n" + quillstone::obj_to_json_str(m_tx);
  }

  std::string acc_outs_lookup_error::to_string() const
  {
    return refresh_error::to_string() + ", tx: " + quillstone::obj_to_json_str(m_tx);
  }

  std::string tx_rejected::to_string() const
  {
    std::string s = transfer_error::to_string() + ", status = " + m_status + ", tx:\n" + quillstone::obj_to_json_str(m_tx);
    // An empty reason adds nothing, not even the parentheses.
    if (!m_reason.empty())
      s += " (" + m_reason + ")";
    return s;
  }

  std::string tx_not_constructed::to_string() const
  {
    std::ostringstream ss;
    ss << transfer_error::to_string();
    ss << "\nSources:";
    // Only the index and amount of a source are written; its ring and the real member's position
    // stay out of the text.
    for (std::size_t i = 0; i < m_sources.size(); ++i)
      ss << "\n  source " << i << ":\n    amount: " << money(m_sources[i].amount);
    ss << "\nDestinations:";
    for (std::size_t i = 0; i < m_destinations.size(); ++i)
      ss << "\n  " << i << ": " << address(m_nettype, m_destinations[i]) << ' ' << money(m_destinations[i].amount);
    return ss.str();
  }

  std::string not_enough_outs_to_mix::to_string() const
  {
    std::ostringstream ss;
    // The ring counts the real output too: a mixin count of 15 prints as ring size 16.
    ss << transfer_error::to_string() << ", ring size = " << (m_mixin_count + 1) << ", scanty_outs:";
    // The map is unordered, so the amounts come in no fixed order.
    for (const auto& out : m_scanty_outs)
      ss << '\n' << money(out.first) << " - " << out.second;
    return ss.str();
  }

  tx_sum_overflow::tx_sum_overflow(std::string&& loc, const destinations_t& destinations, std::uint64_t fee,
                                   quillstone::network_type nettype)
    : transfer_error(std::move(loc),
                     "transaction sum + fee exceeds " + money(std::numeric_limits<std::uint64_t>::max())),
      m_destinations(destinations), m_fee(fee), m_nettype(nettype)
  {
  }

  std::string tx_sum_overflow::to_string() const
  {
    std::ostringstream ss;
    ss << transfer_error::to_string() << ", fee = " << money(m_fee) << ", destinations:";
    for (const auto& d : m_destinations)
      ss << '\n' << money(d.amount) << " -> " << address(m_nettype, d);
    return ss.str();
  }

  std::string not_enough_unlocked_money::to_string() const
  {
    return transfer_error::to_string() + ", available = " + money(m_available) + ", tx_amount = " + money(m_tx_amount);
  }

  std::string not_enough_money::to_string() const
  {
    return transfer_error::to_string() + ", available = " + money(m_available) + ", tx_amount = " + money(m_tx_amount);
  }

  std::string tx_not_possible::to_string() const
  {
    return transfer_error::to_string() + ", available = " + money(m_available) + ", tx_amount = " +
           money(m_tx_amount) + ", fee = " + money(m_fee);
  }

  // The weight is taken from the member copy, which relies on m_tx being declared before
  // m_tx_weight.
  tx_too_big::tx_too_big(std::string&& loc, const quillstone::transaction& tx, std::uint64_t tx_weight_limit)
    : transfer_error(std::move(loc), "transaction is too big"), m_tx(tx), m_tx_valid(true),
      m_tx_weight(quillstone::get_transaction_weight(m_tx)), m_tx_weight_limit(tx_weight_limit)
  {
  }

  std::string tx_too_big::to_string() const
  {
    std::ostringstream ss;
    ss << transfer_error::to_string() << ", tx_weight_limit = " << m_tx_weight_limit << ", tx weight = " << m_tx_weight;
    // An exception made from an estimate holds only a default-constructed m_tx, which must not be
    // printed as the transaction.
    if (m_tx_valid)
      ss << ", tx:\n" << quillstone::obj_to_json_str(m_tx);
    return ss.str();
  }
}
}
